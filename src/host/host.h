// Our web-view host: the builder that collects plugins and the command handler, and `run`,
// which opens the window of the application context and runs the GTK main loop.
// Thread rule: the builder and run belong to the main thread; the command handler is called on
// the main thread and must not block.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "host/context.h"
#include "host/plugin.h"
#include "host/reply.h"
#include "host/worker_pool.h"

namespace quillcase::host {

using Bytes = std::vector<std::uint8_t>;
// Argument text from the page that is not JSON, with the parser's message.
struct UnparsedPayload {
  std::string parse_error;
};
// A call's arguments: parsed JSON, raw bytes, or text the parser refused.
using Payload = std::variant<nlohmann::json, Bytes, UnparsedPayload>;

// One page call of a command without the "plugin:" prefix.
struct CommandCall {
  std::string command;
  Payload arguments;
  std::string window_label;
  std::string identifier;               // the application identifier
  std::shared_ptr<WorkerPool> runtime;  // where the command's task runs
  std::shared_ptr<Reply> reply;
};

// Takes the call and returns true when it answers it, false to let the host answer
// "Command {} not found".
using CommandHandler = std::function<bool(CommandCall call)>;

struct HostError {
  std::string kind;
  std::string detail;
  std::string debug_text() const;  // e.g. `Runtime(CannotOpenDisplay("..."))`
};

struct RunOptions {
  bool development = false;            // may load the development server; its origin may call
  std::vector<std::string> arguments;  // the process's arguments after the program name
};

class Builder {
 public:
  Builder();
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& invoke_handler(CommandHandler handler);
  const std::vector<std::unique_ptr<Plugin>>& plugins() const { return plugins_; }

  // Builds the application from the context and runs it until its window closes.
  std::expected<void, HostError> run(AppContext context, RunOptions options) &&;

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  CommandHandler handler_;
};

}  // namespace quillcase::host
