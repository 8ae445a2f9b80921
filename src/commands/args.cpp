/*
 * Reads single command arguments from an Arguments variant and phrases every refusal in the host's
 * format. lookup_argument finds a key's JSON value or refuses a payload it cannot use.
 * read_argument in the header then applies a store reader, and the read_* functions here choose
 * that reader and whether a missing key is allowed.
 */
#include "commands/args.h"

#include <fmt/format.h>

#include "store/record_json.h"
#include "util/try.h"

namespace quillcase::commands {

namespace {

// Wraps the composed refusal as the error of any ArgResult type, so lookup_argument can refuse
// with its own pointer type.
template <typename T>
ArgResult<T> refuse(std::string_view key, std::string_view command, std::string_view detail) {
  return std::unexpected(invalid_args(key, command, detail));
}

}  // namespace

std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

// For key "id" of "delete_prompt", the whole refusal reads: invalid args `id` for command
// `delete_prompt`: command delete_prompt missing required key id.
std::string missing_key_detail(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

ArgResult<const nlohmann::json*> lookup_argument(const Arguments& args, std::string_view command,
                                                 std::string_view key) {
  if (std::holds_alternative<Bytes>(args)) {
    return refuse<const nlohmann::json*>(
        key, command,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                    command, key));
  }
  if (const auto* unparsed = std::get_if<UnparsedArguments>(&args)) {
    return refuse<const nlohmann::json*>(
        key, command, fmt::format("the arguments are not valid JSON: {}", unparsed->parse_error));
  }
  // Argument text reaches the readers parsed (dispatch_command parses it), so the argument
  // object here is a JSON value.
  const auto* object = std::get_if<nlohmann::json>(&args);
  // A parsed value that is not an object, such as an array or a number, counts as holding no keys
  // rather than being refused. Argument text that was never parsed gets the same nullptr answer.
  if (object == nullptr || !object->is_object()) return nullptr;
  auto found = object->find(key);
  if (found == object->end()) return nullptr;
  return &*found;
}

namespace {

// A boolean that may be missing or null.
store::ReadResult<std::optional<bool>> read_opt_bool_value(const nlohmann::json& value) {
  // Null counts as no value, as a missing key does in read_opt_bool.
  if (value.is_null()) return std::optional<bool>{};
  auto flag = store::read_json_bool<kArgumentFloats>(value);
  QUILLCASE_TRY(flag);
  return std::optional<bool>(*flag);
}

}  // namespace

ArgResult<std::int64_t> read_i64(const Arguments& args, std::string_view command,
                                 std::string_view key) {
  // Integers, text and text lists are required, so a missing key is refused. The two optional
  // readers below take a missing key as no value.
  return read_argument(args, command, key, store::read_json_i64<kArgumentFloats>, false);
}

ArgResult<std::string> read_text(const Arguments& args, std::string_view command,
                                 std::string_view key) {
  return read_argument(args, command, key, store::read_json_string<kArgumentFloats>, false);
}

ArgResult<std::optional<std::string>> read_opt_text(const Arguments& args, std::string_view command,
                                                    std::string_view key) {
  return read_argument(args, command, key, store::read_json_opt_string<kArgumentFloats>, true);
}

ArgResult<std::optional<bool>> read_opt_bool(const Arguments& args, std::string_view command,
                                             std::string_view key) {
  return read_argument(args, command, key, read_opt_bool_value, true);
}

ArgResult<std::vector<std::string>> read_text_list(const Arguments& args, std::string_view command,
                                                   std::string_view key) {
  return read_argument(args, command, key, store::read_json_string_list<kArgumentFloats>, false);
}

}  // namespace quillcase::commands
