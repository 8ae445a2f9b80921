// The channel back to one page call's promise. Exactly one answer gets through: the first
// resolve or reject wins, later ones are ignored, and a channel dropped unanswered rejects.
// Thread rule: resolve, reject and the destructor may run on any thread; the sink always runs
// on the GTK main thread (the default main context's loop).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "ipc/call.h"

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

  // The call interface's responder for a call handed to the command handler: it answers through
  // this channel, which the host keeps too, so that the host can still answer a call the handler
  // declined (and released).
  static std::unique_ptr<ipc::Responder> responder(std::shared_ptr<PromiseChannel> channel);

 private:
  void settle(bool ok, std::string text);

  std::atomic<bool> settled_{false};
  Sink sink_;
};

}  // namespace quillcase::host
