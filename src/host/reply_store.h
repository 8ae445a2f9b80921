// Large replies on their way to the page. Handing a reply of many megabytes to the page as a
// script value costs a conversion to a script string in this process, a copy of it into the
// message and another in the web process, and the strings stay here until a garbage collection;
// so the bridge answers such a call with the reply's id instead, and the page reads the reply's
// bytes from the app scheme (kReplyPath + id) and parses them there. Each reply is served once;
// one that is not fetched in time (a minute) is dropped.
// Thread rule: GTK main thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quillcase::host {

inline constexpr std::string_view kReplyPath = "/.bridge/reply/";
// Replies from this size on are fetched by the page.
inline constexpr std::size_t kFetchedReplyBytes = std::size_t{1} << 20;

class ReplyStore : public std::enable_shared_from_this<ReplyStore> {
 public:
  explicit ReplyStore(std::chrono::milliseconds keep = std::chrono::minutes(1)) : keep_(keep) {}

  // Keeps `text` and returns its id: 32 random hexadecimal digits.
  std::string hold(std::string text);
  // The reply of that id, taken out of the store; none for an id it does not hold.
  std::optional<std::string> take(std::string_view id);
  std::size_t size() const { return held_.size(); }

 private:
  std::chrono::milliseconds keep_;
  std::unordered_map<std::string, std::string> held_;
};

}  // namespace quillcase::host
