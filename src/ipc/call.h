// The call interface between the host and the command layer: what the host hands over for one
// page call, and the host services a command uses (the responder that settles the page's promise
// and the run time that runs tasks). Both layers build on it; neither includes the other.
// Thread rule: a Call is created on the host's main thread and moved whole into one task on a
// worker thread; the responder may be used from that worker thread exactly once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillcase::ipc {

// Raw bytes sent by the page (an ArrayBuffer or typed array).
using Bytes = std::vector<std::uint8_t>;

// Argument text that does not parse as JSON (or holds a number no double holds), with the
// parser's message.
struct UnparsedArguments {
  std::string parse_error;
};

// The argument text as the page's script wrote it, handed over unparsed: the command layer parses
// it on the command's worker thread (with parse_argument_text), or reads it straight into the
// records it needs.
struct ArgumentText {
  std::string text;
};

// The argument object: normally a JSON object, or a byte payload, or text that is not JSON, or
// argument text not parsed yet.
using Arguments = std::variant<nlohmann::json, Bytes, UnparsedArguments, ArgumentText>;

// Argument text parsed: its JSON value, or the parser's message, without the library's own
// "[json.exception...] " tag, when it is not JSON (e.g. a string holding a lone surrogate) or
// holds a number no double holds (1e400, a 400-digit integer), which the library refuses with an
// exception of another kind. Nothing the library throws leaves here.
inline Arguments parse_argument_text(std::string_view text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& error) {
    std::string_view message = error.what();
    if (message.starts_with('[')) {
      if (const auto end = message.find("] "); end != std::string_view::npos)
        message.remove_prefix(end + 2);
    }
    return UnparsedArguments{std::string(message)};
  }
}

// The channel back to the page's promise. Exactly one of the two is called, once.
class Responder {
 public:
  virtual ~Responder() = default;
  // Success: a compact JSON text; the promise resolves with its parsed value.
  virtual void resolve(std::string json_text) = 0;
  // Failure: the promise rejects with this text as a plain string.
  virtual void reject(std::string message) = 0;
};

// The host's asynchronous run time: runs a task on a worker thread and returns at once.
class TaskRuntime {
 public:
  virtual ~TaskRuntime() = default;
  virtual void spawn(std::move_only_function<void()> task) = 0;
};

// The host's application handle: the application identifier (joined to the per-user data
// folder) and the run time commands are started on.
struct AppHandle {
  std::string identifier;
  std::shared_ptr<TaskRuntime> runtime;
};

struct Call {
  std::string command;
  Arguments arguments;
  AppHandle app;
  std::unique_ptr<Responder> responder;
};

}  // namespace quillcase::ipc
