#include "commands/args.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>

#include "store/record_json.h"
#include "util/try.h"

namespace quillcase::commands {

namespace {

template <typename T>
ArgResult<T> refuse(std::string_view key, std::string_view command, std::string_view detail) {
  return std::unexpected(invalid_args(key, command, detail));
}

// The fewest significant digits that read back as `value`, written in plain decimal notation
// (zeros instead of an exponent); a whole number keeps ".0": 1.5, -0.0, 18446744073709552000.0.
std::string shortest_decimal(double value) {
  char buffer[64];
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (error != std::errc()) return "NaN";
  const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  // "-d.ddde+XX": sign, digits without the point, decimal exponent of the first digit.
  const bool negative = text.front() == '-';
  const std::size_t e = text.find('e');
  if (e == std::string_view::npos) return std::string(text);  // inf or nan: never from JSON
  std::string digits;
  for (char c : text.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
    if (c != '.') digits += c;
  }
  const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  const int count = static_cast<int>(digits.size());

  std::string out = negative ? "-" : "";
  if (exponent >= count - 1) {
    out += digits;
    out.append(static_cast<std::size_t>(exponent - (count - 1)), '0');
    out += ".0";
  } else if (exponent >= 0) {
    out += digits.substr(0, static_cast<std::size_t>(exponent + 1));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(exponent + 1));
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  }
  return out;
}

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_argument_value(value), expected);
}

}  // namespace

std::string describe_argument_value(const nlohmann::json& value) {
  if (value.is_number_float()) {
    return fmt::format("floating point `{}`", shortest_decimal(value.get<double>()));
  }
  return store::describe_json_value(value);
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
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
  QUILLCASE_TRY(value);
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
  QUILLCASE_TRY(value);
  if (*value == nullptr) return missing<std::string>(command, key);
  if ((*value)->is_string()) return (*value)->get<std::string>();
  return refuse<std::string>(key, command, invalid_type(**value, "a string"));
}

ArgResult<std::optional<std::string>> read_opt_text(const Arguments& args, std::string_view command,
                                                    std::string_view key) {
  auto value = lookup_argument(args, command, key);
  QUILLCASE_TRY(value);
  if (*value == nullptr || (*value)->is_null()) return std::optional<std::string>{};
  if ((*value)->is_string()) return std::optional<std::string>((*value)->get<std::string>());
  return refuse<std::optional<std::string>>(key, command, invalid_type(**value, "a string"));
}

ArgResult<std::optional<bool>> read_opt_bool(const Arguments& args, std::string_view command,
                                             std::string_view key) {
  auto value = lookup_argument(args, command, key);
  QUILLCASE_TRY(value);
  if (*value == nullptr || (*value)->is_null()) return std::optional<bool>{};
  if ((*value)->is_boolean()) return std::optional<bool>((*value)->get<bool>());
  return refuse<std::optional<bool>>(key, command, invalid_type(**value, "a boolean"));
}

ArgResult<std::vector<std::string>> read_text_list(const Arguments& args, std::string_view command,
                                                   std::string_view key) {
  auto value = lookup_argument(args, command, key);
  QUILLCASE_TRY(value);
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
