// Large replies on their way to the page. Handing a reply of many megabytes to the page as a
// script value costs a conversion to a script string in this process, a copy of it into the
// message and another in the web process, and the strings stay here until a garbage collection;
// so the bridge answers such a call with the reply's id instead, and the page reads the reply's
// bytes from the app scheme (kReplyPath + id, with the bridge's token in kReplyTokenHeader) and
// parses them there. Each reply is served once; one that is not fetched in time (a minute) is
// dropped.
//
// The store holds a bounded number and size of replies, counting those waiting for their fetch
// and those being fetched (until the engine has read and released their bytes). Past the bound
// the oldest reply whose fetch has not started is dropped; a reply being fetched never is. A
// dropped or expired reply's bytes are freed at once, and the heap its command left is given
// back (heap_trim.h), as it is once a fetch ends.
// Thread rule: hold, take and the counts on the GTK main thread; a Fetch may end on any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quillcase::host {

inline constexpr std::string_view kReplyPath = "/.bridge/reply/";
// The request header in which the page's own fetch of a reply sends the bridge's token.
inline constexpr std::string_view kReplyTokenHeader = "Quillcase-Token";
// What a fetch of a reply the store does not hold (or will not serve) fails with, and what the
// page's `invoke` then rejects with.
inline constexpr std::string_view kReplyNotFoundText = "reply not found";
// Replies from this size on are fetched by the page.
inline constexpr std::size_t kFetchedReplyBytes = std::size_t{1} << 20;

struct ReplyBounds {
  std::size_t replies;
  std::size_t bytes;
};
// A get_all_prompts reply at 10,000 prompts is about 9.4 MiB; the page's own reloads have at
// most 6 large replies at once when pins are toggled 150 ms apart, and 16 when a script toggles
// 20 at once (bench/held_replies.mjs). 16 such replies fit in both bounds.
inline constexpr ReplyBounds kReplyBounds{16, std::size_t{192} << 20};

class ReplyStore : public std::enable_shared_from_this<ReplyStore> {
 public:
  // A reply whose fetch has started. It owns the reply's bytes; the store counts them against
  // its bounds, and never drops them, until the Fetch is destroyed.
  class Fetch {
   public:
    Fetch(Fetch&& other) noexcept;
    Fetch& operator=(Fetch&&) = delete;
    ~Fetch();
    const char* data() const { return text_.data(); }
    std::size_t size() const { return text_.size(); }

   private:
    friend class ReplyStore;
    Fetch(std::weak_ptr<ReplyStore> store, std::string text)
        : store_(std::move(store)), text_(std::move(text)) {}
    std::weak_ptr<ReplyStore> store_;
    std::string text_;
  };

  explicit ReplyStore(std::chrono::milliseconds keep = std::chrono::minutes(1),
                      ReplyBounds bounds = kReplyBounds)
      : keep_(keep), bounds_(bounds) {}

  // Keeps `text` and returns its id: 32 random hexadecimal digits. Past the bounds the oldest
  // replies waiting go; a reply that would not fit beside the ones being fetched is not kept
  // at all (its id is then one the store does not hold).
  std::string hold(std::string text);
  // The reply of that id, taken out of the waiting ones; none for an id the store does not hold.
  std::optional<Fetch> take(std::string_view id);

  std::size_t waiting() const;  // replies whose fetch has not started
  std::size_t replies() const;  // waiting or being fetched
  std::size_t bytes() const;    // their bytes

 private:
  struct Waiting {
    std::string id;
    std::string text;
  };
  std::deque<Waiting>::iterator find(std::string_view id);
  void expire(std::string_view id);
  void fetched(std::size_t bytes);

  std::chrono::milliseconds keep_;
  ReplyBounds bounds_;
  mutable std::mutex mutex_;
  std::deque<Waiting> waiting_;  // oldest first
  std::size_t waiting_bytes_ = 0;
  std::size_t fetching_ = 0;  // replies being fetched
  std::size_t fetching_bytes_ = 0;
};

}  // namespace quillcase::host
