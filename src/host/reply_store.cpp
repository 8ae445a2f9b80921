/*
 * Keeps large replies under random ids until the page fetches each once. hold files a reply as
 * waiting and arms a main-loop timeout that expires it. take moves it into a Fetch, whose
 * destruction reports its bytes back through fetched. The counts change only under mutex_, while
 * the bytes of any reply let go are freed outside it. Expiry and Fetch hold weak references, so
 * outliving the store does nothing.
 */
#include "host/reply_store.h"

#include <glib.h>

#include <algorithm>
#include <utility>

#include "glib_util/user_data.h"
#include "host/heap_trim.h"
#include "host/random_id.h"

namespace quillcase::host {

namespace {

struct Expiry {
  std::weak_ptr<ReplyStore> store;
  std::string id;
};

// A large reply leaves the command's freed heap behind in the worker's arena as well as its own
// bytes: once it is done with, that goes back to the system too.
void done_with(std::size_t bytes) {
  if (bytes >= kFetchedReplyBytes) trim_heap_soon();
}

}  // namespace

// Clearing the source's store means the moved-from Fetch's destructor reports nothing, so fetched
// runs once per taken reply.
ReplyStore::Fetch::Fetch(Fetch&& other) noexcept
    : store_(std::move(other.store_)), text_(std::move(other.text_)) {
  other.store_.reset();
  other.text_.clear();
}

ReplyStore::Fetch::~Fetch() {
  const std::size_t bytes = text_.size();
  if (auto store = store_.lock()) store->fetched(bytes);
  // Assigning a fresh string frees the buffer now, before the trim; clear would keep its capacity.
  text_ = std::string();
  done_with(bytes);
}

std::string ReplyStore::hold(std::string text) {
  std::string id = random_hex();
  // Dropped replies are freed after the lock is let go.
  std::deque<Waiting> dropped;
  {
    const std::lock_guard lock(mutex_);
    // One that would not fit beside the replies being fetched is not held, and takes no room
    // from the others.
    if (fetching_ + 1 > bounds_.replies || fetching_bytes_ + text.size() > bounds_.bytes) {
      dropped.push_back({id, std::move(text)});
    } else {
      waiting_bytes_ += text.size();
      waiting_.push_back({id, std::move(text)});
    }
    // Oldest first; the loop never reaches the reply just added, because the check above admitted
    // it only if it fits beside the fetching ones alone.
    while (waiting_.size() + fetching_ > bounds_.replies ||
           waiting_bytes_ + fetching_bytes_ > bounds_.bytes) {
      waiting_bytes_ -= waiting_.front().text.size();
      dropped.push_back(std::move(waiting_.front()));
      waiting_.pop_front();
    }
  }
  std::size_t dropped_bytes = 0;
  for (Waiting& reply : dropped) {
    // Only the largest matters, as done_with compares one size with kFetchedReplyBytes.
    dropped_bytes = std::max(dropped_bytes, reply.text.size());
    reply.text = std::string();
  }
  done_with(dropped_bytes);
  // The timer is armed even for a reply that was not kept; expire then finds no id and returns.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(keep_.count()),
      [](gpointer data) {
        const Expiry& expiry = UserData<Expiry>::of(data);
        if (auto store = expiry.store.lock()) store->expire(expiry.id);
        return G_SOURCE_REMOVE;
      },
      UserData<Expiry>::make({weak_from_this(), id}), UserData<Expiry>::destroy);
  return id;
}

std::optional<ReplyStore::Fetch> ReplyStore::take(std::string_view id) {
  const std::lock_guard lock(mutex_);
  const auto found = find(id);
  if (found == waiting_.end()) return std::nullopt;
  std::string text = std::move(found->text);
  waiting_.erase(found);
  // The bytes move to the fetching counts, so the reply still counts against the bounds but can no
  // longer be dropped.
  waiting_bytes_ -= text.size();
  fetching_bytes_ += text.size();
  ++fetching_;
  return Fetch(weak_from_this(), std::move(text));
}

std::deque<ReplyStore::Waiting>::iterator ReplyStore::find(std::string_view id) {
  return std::find_if(waiting_.begin(), waiting_.end(),
                      [&](const Waiting& w) { return w.id == id; });
}

void ReplyStore::expire(std::string_view id) {
  std::string text;
  {
    const std::lock_guard lock(mutex_);
    const auto found = find(id);
    // Already taken, dropped or expired: nothing to free.
    if (found == waiting_.end()) return;
    text = std::move(found->text);
    waiting_bytes_ -= text.size();
    waiting_.erase(found);
  }
  const std::size_t bytes = text.size();
  text = std::string();
  done_with(bytes);
}

void ReplyStore::fetched(std::size_t bytes) {
  const std::lock_guard lock(mutex_);
  --fetching_;
  fetching_bytes_ -= bytes;
}

std::size_t ReplyStore::waiting() const {
  const std::lock_guard lock(mutex_);
  return waiting_.size();
}

std::size_t ReplyStore::replies() const {
  const std::lock_guard lock(mutex_);
  return waiting_.size() + fetching_;
}

std::size_t ReplyStore::bytes() const {
  const std::lock_guard lock(mutex_);
  return waiting_bytes_ + fetching_bytes_;
}

}  // namespace quillcase::host
