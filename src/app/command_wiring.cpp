/*
 * Adapts a host command call into the command layer's Call. The host's worker pool becomes the
 * task runtime and its promise channel becomes the responder, each held through a shared or unique
 * pointer inside the Call. The dispatcher's answer is returned unchanged.
 */
#include "app/command_wiring.h"

#include "commands/call.h"

namespace quillcase::app {
namespace {

class PoolRuntime final : public ipc::TaskRuntime {
 public:
  explicit PoolRuntime(std::shared_ptr<host::WorkerPool> pool) : pool_(std::move(pool)) {}
  void spawn(std::move_only_function<void()> task) override { pool_->spawn(std::move(task)); }

 private:
  std::shared_ptr<host::WorkerPool> pool_;
};

class PromiseResponder final : public ipc::Responder {
 public:
  explicit PromiseResponder(std::shared_ptr<host::PromiseChannel> promise)
      : promise_(std::move(promise)) {}
  void resolve(std::string json_text) override { promise_->resolve(std::move(json_text)); }
  void reject(std::string message) override { promise_->reject(std::move(message)); }

 private:
  std::shared_ptr<host::PromiseChannel> promise_;
};

}  // namespace

// Returns false only when dispatch_command does not know the command's name.
bool handle_command(host::CommandCall call) {
  ipc::Call command{std::move(call.command), std::move(call.arguments),
                    ipc::AppHandle{std::move(call.identifier),
                                   std::make_shared<PoolRuntime>(std::move(call.runtime))},
                    std::make_unique<PromiseResponder>(std::move(call.promise))};
  return commands::dispatch_command(std::move(command));
}

}  // namespace quillcase::app
