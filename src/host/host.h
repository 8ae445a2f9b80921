// Our web-view host: the builder that collects plugins and the command handler, and `run`,
// which opens the window of the application context and runs the GTK main loop.
// Thread rule: the builder and run belong to the main thread; the command handler is called on
// the main thread and must not block.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/context.h"
#include "host/error.h"
#include "host/plugin.h"
#include "ipc/call.h"

namespace quillcase::host {

// What the host hands to the command handler: one page call of a command without the "plugin:"
// prefix, in the call interface's form (the host knows no command): the command name and the
// arguments as the page sent them, the application handle (the identifier and the host's
// worker pool as the run time) and a responder that answers the page's promise.
using ipc::Arguments;
using ipc::Bytes;

// Takes the call and returns true when it answers it; false when it declines and released the
// call, and the host answers "Command {} not found".
using CommandHandler = std::function<bool(ipc::Call call)>;

struct RunOptions {
  bool development = false;            // may load the development server; its origin may call
  std::vector<std::string> arguments;  // the process's arguments after the program name
  // Values the application hands its pages: each member becomes a read-only member of
  // `window.__QUILLCASE__` beside `invoke` and `dev`.
  nlohmann::json page_values = nlohmann::json::object();
};

class Builder {
 public:
  Builder();
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& invoke_handler(CommandHandler handler);

  // Builds the application from the context and runs it until its window closes.
  std::expected<void, HostError> run(AppContext context, RunOptions options) &&;

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  CommandHandler handler_;
};

}  // namespace quillcase::host
