#include "commands/args.h"

#include <fmt/format.h>

#include <charconv>

namespace quillcase::commands {

namespace {

// A string as the refusal quotes it: quotation marks, backslashes and controls escaped.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// Shortest decimal form of a float without exponent, e.g. 1.5; whole values keep ".0".
std::string shortest(double value) {
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  if (text.find_first_of(".n") == std::string::npos) text += ".0";
  return text;
}

template <typename T>
ArgResult<T> refuse(std::string_view key, std::string_view command, std::string_view detail) {
  return std::unexpected(invalid_args(key, command, detail));
}

}  // namespace

std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

std::string describe_json_value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
    case nlohmann::json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", shortest(value.get<double>()));
    case nlohmann::json::value_t::string: return "string " + quoted(value.get<std::string>());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "bytes";
  }
}

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected);
}

ArgResult<const nlohmann::json*> lookup_argument(const Arguments& args, std::string_view command,
                                                 std::string_view key) {
  if (std::holds_alternative<Bytes>(args)) {
    return refuse<const nlohmann::json*>(
        key, command,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                    command, key));
  }
  const auto& object = std::get<nlohmann::json>(args);
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  if (found == object.end()) return nullptr;
  return &*found;
}

namespace {

template <typename T>
ArgResult<T> missing(std::string_view command, std::string_view key) {
  return refuse<T>(key, command, fmt::format("command {} missing required key {}", command, key));
}

}  // namespace

ArgResult<std::int64_t> read_i64(const Arguments& args, std::string_view command,
                                 std::string_view key) {
  auto value = lookup_argument(args, command, key);
  if (!value) return std::unexpected(value.error());
  if (*value == nullptr) return missing<std::int64_t>(command, key);
  const nlohmann::json& json = **value;
  if (json.is_number_integer() && !json.is_number_unsigned()) return json.get<std::int64_t>();
  if (json.is_number_unsigned()) {
    auto number = json.get<std::uint64_t>();
    if (number <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(number);
    return refuse<std::int64_t>(
        key, command, fmt::format("invalid value: integer `{}`, expected {}", number, kI64Name));
  }
  return refuse<std::int64_t>(key, command, invalid_type(json, kI64Name));
}

ArgResult<std::string> read_text(const Arguments& args, std::string_view command,
                                 std::string_view key) {
  auto value = lookup_argument(args, command, key);
  if (!value) return std::unexpected(value.error());
  if (*value == nullptr) return missing<std::string>(command, key);
  if ((*value)->is_string()) return (*value)->get<std::string>();
  return refuse<std::string>(key, command, invalid_type(**value, "a string"));
}

ArgResult<std::optional<std::string>> read_opt_text(const Arguments& args,
                                                    std::string_view command,
                                                    std::string_view key) {
  auto value = lookup_argument(args, command, key);
  if (!value) return std::unexpected(value.error());
  if (*value == nullptr || (*value)->is_null()) return std::optional<std::string>{};
  if ((*value)->is_string()) return std::optional<std::string>((*value)->get<std::string>());
  return refuse<std::optional<std::string>>(key, command, invalid_type(**value, "a string"));
}

ArgResult<std::optional<bool>> read_opt_bool(const Arguments& args, std::string_view command,
                                             std::string_view key) {
  auto value = lookup_argument(args, command, key);
  if (!value) return std::unexpected(value.error());
  if (*value == nullptr || (*value)->is_null()) return std::optional<bool>{};
  if ((*value)->is_boolean()) return std::optional<bool>((*value)->get<bool>());
  return refuse<std::optional<bool>>(key, command, invalid_type(**value, "a boolean"));
}

ArgResult<std::vector<std::string>> read_text_list(const Arguments& args,
                                                   std::string_view command,
                                                   std::string_view key) {
  auto value = lookup_argument(args, command, key);
  if (!value) return std::unexpected(value.error());
  if (*value == nullptr) return missing<std::vector<std::string>>(command, key);
  const nlohmann::json& json = **value;
  if (!json.is_array()) {
    return refuse<std::vector<std::string>>(key, command, invalid_type(json, "a sequence"));
  }
  std::vector<std::string> texts;
  texts.reserve(json.size());
  for (const auto& element : json) {
    if (!element.is_string()) {
      return refuse<std::vector<std::string>>(key, command, invalid_type(element, "a string"));
    }
    texts.push_back(element.get<std::string>());
  }
  return texts;
}

}  // namespace quillcase::commands
