// Host stand-ins for the benchmarks that call dispatch_command directly: a run time that runs
// the task at once on the calling thread and a responder that keeps the reply.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "commands/call.h"

namespace quillcase::bench {

class InlineRuntime final : public commands::TaskRuntime {
 public:
  void spawn(std::move_only_function<void()> task) override { task(); }
};

struct ReplySlot {
  std::string text;
  bool failed = false;
};

class CapturingResponder final : public commands::Responder {
 public:
  explicit CapturingResponder(ReplySlot* slot) : slot_(slot) {}
  void resolve(std::string json_text) override { *slot_ = {std::move(json_text), false}; }
  void reject(std::string message) override { *slot_ = {std::move(message), true}; }

 private:
  ReplySlot* slot_;
};

}  // namespace quillcase::bench
