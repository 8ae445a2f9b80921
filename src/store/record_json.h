// Reading the values of fields from parsed JSON: the import document's fields and the commands'
// arguments. The reader's messages are the texts the refusals carry.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/json.h"
#include "util/try.h"

namespace quillcase::store {

template <typename T>
using ReadResult = std::expected<T, std::string>;

// The short name of the signed 64-bit integer type in the reader's messages.
inline constexpr std::string_view kI64TypeName = "i64";

// How a message writes a floating-point number found: the import document's reader gives every
// digit of its exact value in plain decimal (18446744073709551616.0); the command argument
// readers give its shortest round-trip digits, padded with zeros instead of an exponent
// (18446744073709552000.0). A whole number keeps ".0" in both.
enum class FloatText { exact, shortest };

// How a message describes the JSON value found: "null", "boolean `true`", "integer `1`",
// "floating point `1.5`", "string \"...\"", "sequence", "map".
std::string describe_json_value(const nlohmann::json& value, FloatText floats = FloatText::exact);
// "invalid type: {found}, expected {expected}".
std::string invalid_type_message(const nlohmann::json& value, std::string_view expected,
                                 FloatText floats = FloatText::exact);

// The field readers; `kFloats` says how their messages write a float found.
template <FloatText kFloats = FloatText::exact>
ReadResult<std::int64_t> read_json_i64(const nlohmann::json& value);
template <FloatText kFloats = FloatText::exact>
ReadResult<std::optional<std::int64_t>> read_json_opt_i64(const nlohmann::json& value);
template <FloatText kFloats = FloatText::exact>
ReadResult<std::string> read_json_string(const nlohmann::json& value);
template <FloatText kFloats = FloatText::exact>
ReadResult<std::optional<std::string>> read_json_opt_string(const nlohmann::json& value);
template <FloatText kFloats = FloatText::exact>
ReadResult<bool> read_json_bool(const nlohmann::json& value);
template <FloatText kFloats = FloatText::exact>
ReadResult<std::vector<std::string>> read_json_string_list(const nlohmann::json& value);

// A list field: a JSON array whose elements are read in order with `read_element`.
template <typename T, FloatText kFloats = FloatText::exact, typename ReadElement>
ReadResult<std::vector<T>> read_json_list(const nlohmann::json& value, ReadElement&& read_element) {
  if (!value.is_array()) {
    return std::unexpected(invalid_type_message(value, "a sequence", kFloats));
  }
  std::vector<T> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    ReadResult<T> item = read_element(element);
    QUILLCASE_TRY(item);
    out.push_back(std::move(*item));
  }
  return out;
}

}  // namespace quillcase::store
