// Reading one argument of a command from the argument object, with the host's refusal texts.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/call.h"
#include "store/record_json.h"

namespace quillcase::commands {

// A refusal is the whole reply text: "invalid args `{key}` for command `{command}`: {detail}".
template <typename T>
using ArgResult = std::expected<T, std::string>;

// Refusals write a float found by its shortest round-trip digits in plain decimal.
inline constexpr store::FloatText kArgumentFloats = store::FloatText::shortest;

std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail);

// The value of `key` in the argument object: nullptr when the key is missing or the object is no
// JSON object; a refusal for a byte payload and for argument text that is not JSON.
ArgResult<const nlohmann::json*> lookup_argument(const Arguments& args, std::string_view command,
                                                 std::string_view key);

// The detail of a refused argument whose key is missing.
std::string missing_key_detail(std::string_view command, std::string_view key);

// The value of `key` read by `read`, a reader of one JSON value whose failure text becomes the
// refusal's detail. A missing key is refused, or with `optional` taken as no value (T{}).
template <typename T>
ArgResult<T> read_argument(const Arguments& args, std::string_view command, std::string_view key,
                           store::ReadResult<T> (*read)(const nlohmann::json&), bool optional) {
  auto value = lookup_argument(args, command, key);
  if (!value) return std::unexpected(std::move(value.error()));
  if (*value == nullptr) {
    if (optional) return T{};
    return std::unexpected(invalid_args(key, command, missing_key_detail(command, key)));
  }
  auto read_value = read(**value);
  if (!read_value) return std::unexpected(invalid_args(key, command, read_value.error()));
  return std::move(*read_value);
}

ArgResult<std::int64_t> read_i64(const Arguments& args, std::string_view command,
                                 std::string_view key);
ArgResult<std::string> read_text(const Arguments& args, std::string_view command,
                                 std::string_view key);
ArgResult<std::optional<std::string>> read_opt_text(const Arguments& args, std::string_view command,
                                                    std::string_view key);
ArgResult<std::optional<bool>> read_opt_bool(const Arguments& args, std::string_view command,
                                             std::string_view key);
ArgResult<std::vector<std::string>> read_text_list(const Arguments& args, std::string_view command,
                                                   std::string_view key);

}  // namespace quillcase::commands
