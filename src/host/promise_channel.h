// The channel back to one page call's promise. Exactly one answer gets through: the first
// resolve or reject wins, later ones are ignored, and a channel dropped unanswered rejects.
// Thread rule: resolve, reject and the destructor may run on any thread; the sink always runs
// on the GTK main thread (the default main context's loop).
#pragma once

#include <atomic>
#include <functional>
#include <string>

namespace quillcase::host {

inline constexpr const char* kNoReplyText = "the call ended without a reply";

class PromiseChannel {
 public:
  // ok = true: `text` is a compact JSON text; ok = false: `text` is the rejection text.
  using Sink = std::move_only_function<void(bool ok, std::string text)>;

  explicit PromiseChannel(Sink sink) : sink_(std::move(sink)) {}
  ~PromiseChannel();
  PromiseChannel(const PromiseChannel&) = delete;
  PromiseChannel& operator=(const PromiseChannel&) = delete;

  void resolve(std::string json_text) { settle(true, std::move(json_text)); }
  void reject(std::string message) { settle(false, std::move(message)); }

 private:
  void settle(bool ok, std::string text);

  std::atomic<bool> settled_{false};
  Sink sink_;
};

}  // namespace quillcase::host
