#include "app/command_wiring.h"

#include "commands/call.h"

namespace quillcase::app {
namespace {

class PoolRuntime final : public commands::TaskRuntime {
 public:
  explicit PoolRuntime(std::shared_ptr<host::WorkerPool> pool) : pool_(std::move(pool)) {}
  void spawn(std::move_only_function<void()> task) override { pool_->spawn(std::move(task)); }

 private:
  std::shared_ptr<host::WorkerPool> pool_;
};

class ReplyResponder final : public commands::Responder {
 public:
  explicit ReplyResponder(std::shared_ptr<host::Reply> reply) : reply_(std::move(reply)) {}
  void resolve(std::string json_text) override { reply_->resolve(std::move(json_text)); }
  void reject(std::string message) override { reply_->reject(std::move(message)); }

 private:
  std::shared_ptr<host::Reply> reply_;
};

commands::Arguments to_arguments(host::Payload payload) {
  if (auto* bytes = std::get_if<host::Bytes>(&payload)) return commands::Bytes(std::move(*bytes));
  if (auto* unparsed = std::get_if<host::UnparsedPayload>(&payload)) {
    return commands::UnparsedArguments{std::move(unparsed->parse_error)};
  }
  return std::move(std::get<nlohmann::json>(payload));
}

}  // namespace

bool handle_command(host::CommandCall call) {
  commands::Call command{
      std::move(call.command), to_arguments(std::move(call.arguments)),
      commands::AppHandle{std::move(call.identifier),
                          std::make_shared<PoolRuntime>(std::move(call.runtime))},
      std::make_unique<ReplyResponder>(std::move(call.reply))};
  return commands::dispatch_command(std::move(command));
}

}  // namespace quillcase::app
