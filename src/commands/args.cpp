#include "commands/args.h"

#include <fmt/format.h>

#include "store/record_json.h"

namespace quillcase::commands {

namespace {

template <typename T>
ArgResult<T> refuse(std::string_view key, std::string_view command, std::string_view detail) {
  return std::unexpected(invalid_args(key, command, detail));
}

}  // namespace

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
  return refuse<std::int64_t>(key, command, store::invalid_type_message(json, kI64Name));
}

ArgResult<std::string> read_text(const Arguments& args, std::string_view command,
                                 std::string_view key) {
  auto value = lookup_argument(args, command, key);
  if (!value) return std::unexpected(value.error());
  if (*value == nullptr) return missing<std::string>(command, key);
  if ((*value)->is_string()) return (*value)->get<std::string>();
  return refuse<std::string>(key, command, store::invalid_type_message(**value, "a string"));
}

ArgResult<std::optional<std::string>> read_opt_text(const Arguments& args,
                                                    std::string_view command,
                                                    std::string_view key) {
  auto value = lookup_argument(args, command, key);
  if (!value) return std::unexpected(value.error());
  if (*value == nullptr || (*value)->is_null()) return std::optional<std::string>{};
  if ((*value)->is_string()) return std::optional<std::string>((*value)->get<std::string>());
  return refuse<std::optional<std::string>>(key, command, store::invalid_type_message(**value, "a string"));
}

ArgResult<std::optional<bool>> read_opt_bool(const Arguments& args, std::string_view command,
                                             std::string_view key) {
  auto value = lookup_argument(args, command, key);
  if (!value) return std::unexpected(value.error());
  if (*value == nullptr || (*value)->is_null()) return std::optional<bool>{};
  if ((*value)->is_boolean()) return std::optional<bool>((*value)->get<bool>());
  return refuse<std::optional<bool>>(key, command, store::invalid_type_message(**value, "a boolean"));
}

ArgResult<std::vector<std::string>> read_text_list(const Arguments& args,
                                                   std::string_view command,
                                                   std::string_view key) {
  auto value = lookup_argument(args, command, key);
  if (!value) return std::unexpected(value.error());
  if (*value == nullptr) return missing<std::vector<std::string>>(command, key);
  const nlohmann::json& json = **value;
  if (!json.is_array()) {
    return refuse<std::vector<std::string>>(key, command, store::invalid_type_message(json, "a sequence"));
  }
  std::vector<std::string> texts;
  texts.reserve(json.size());
  for (const auto& element : json) {
    if (!element.is_string()) {
      return refuse<std::vector<std::string>>(key, command, store::invalid_type_message(element, "a string"));
    }
    texts.push_back(element.get<std::string>());
  }
  return texts;
}

}  // namespace quillcase::commands
