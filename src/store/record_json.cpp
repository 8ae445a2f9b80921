/*
 * Builds the messages that the import readers give for a value of the wrong type or range, and the
 * typed readers that check a JSON value and return it or such a message. describe_json_value names
 * a value's kind and, for a leaf, its value. Floats are written by exact_decimal or
 * shortest_decimal, as the FloatText argument chooses. invalid_type_message sets that text beside
 * the expected type. Each reader takes the float form as a template argument, and both forms are
 * instantiated at the end, so other files can call them while the definitions stay here.
 */
#include "store/record_json.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>
#include <limits>

#include "store/utf8.h"
#include "util/try.h"

namespace quillcase::store {

namespace {

// A string as the message quotes it: quotation marks, backslashes and control characters
// escaped with a backslash (\0, \t, \n, \r, others as \u{hex}).
std::string quote_text(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t code = 0;
    std::size_t length = utf8::decode_at(text, i, code);
    switch (code) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) {
          out += fmt::format("\\u{{{:x}}}", code);
        } else {
          // Copies the code point's own bytes, so a multi-byte character stays as it was written.
          out.append(text.substr(i, length));
        }
    }
    i += length;
  }
  out += '"';
  return out;
}

// Every digit of the exact value, without exponent; whole values keep ".0" (1.0, 1e20 ->
// 100000000000000000000.0).
std::string exact_decimal(double value) {
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  // A text with a point, or inf or nan (which hold an n or an i), is kept; a whole number gains
  // ".0", so "1" becomes "1.0".
  if (text.find_first_of(".ni") == std::string::npos) text += ".0";
  return text;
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
  // Drops the sign and the point: "-1.5e+00" leaves the digits "15".
  for (char c : text.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
    if (c != '.') digits += c;
  }
  // atoi reads the exponent's sign as well, "+19" as 19 and "-03" as -3.
  const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  const int count = static_cast<int>(digits.size());

  std::string out = negative ? "-" : "";
  // Three layouts by the exponent of the first digit. 1.8446744073709552e+19 (17 digits, exponent
  // 19) gains three zeros: 18446744073709552000.0. 1.5e+00 splits after one digit: 1.5. 1e-03
  // gives "0.", two zeros, then 1: 0.001. -0e+00 gives -0.0.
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

}  // namespace

// Arrays are "sequence", objects "map", and the remaining kinds, binary among them, "bytes". A
// boolean, integer, float or string also shows its value, as in boolean `true` or string "a".
std::string describe_json_value(const nlohmann::json& value, FloatText floats) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
    case nlohmann::json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    // An unsigned integer prints like a signed one: 5 is integer `5` either way.
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", floats == FloatText::exact
                                                    ? exact_decimal(value.get<double>())
                                                    : shortest_decimal(value.get<double>()));
    case nlohmann::json::value_t::string:
      return "string " + quote_text(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "bytes";
  }
}

std::string invalid_type_message(const nlohmann::json& value, std::string_view expected,
                                 FloatText floats) {
  // A string x where a boolean was wanted gives: invalid type: string "x", expected a boolean.
  return fmt::format("invalid type: {}, expected {}", describe_json_value(value, floats), expected);
}

template <FloatText kFloats>
ReadResult<std::int64_t> read_json_i64(const nlohmann::json& value) {
  // The parser keeps non-negative integers unsigned and negative ones signed; a number with a
  // fraction or an exponent is a float even when whole.
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    // Values above 9223372036854775807 do not fit, so 9223372036854775808 is reported as an
    // invalid value, not an invalid type.
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected(
          fmt::format("invalid value: integer `{}`, expected {}", number, kI64TypeName));
    }
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  // Floats, strings, booleans, null and containers land here; 1.0 gives floating point `1.0` in
  // either float form.
  return std::unexpected(invalid_type_message(value, kI64TypeName, kFloats));
}

template <FloatText kFloats>
ReadResult<std::optional<std::int64_t>> read_json_opt_i64(const nlohmann::json& value) {
  // Null is an absent value; anything else must pass read_json_i64, and its message is the one
  // returned.
  if (value.is_null()) return std::optional<std::int64_t>{};
  auto number = read_json_i64<kFloats>(value);
  QUILLCASE_TRY(number);
  return std::optional<std::int64_t>(*number);
}

template <FloatText kFloats>
ReadResult<std::string> read_json_string(const nlohmann::json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type_message(value, "a string", kFloats));
  return value.get<std::string>();
}

template <FloatText kFloats>
ReadResult<std::optional<std::string>> read_json_opt_string(const nlohmann::json& value) {
  // As with the integer form, null is absent and any other value must be a string.
  if (value.is_null()) return std::optional<std::string>{};
  auto text = read_json_string<kFloats>(value);
  QUILLCASE_TRY(text);
  return std::optional<std::string>(std::move(*text));
}

template <FloatText kFloats>
ReadResult<bool> read_json_bool(const nlohmann::json& value) {
  if (!value.is_boolean()) {
    return std::unexpected(invalid_type_message(value, "a boolean", kFloats));
  }
  return value.get<bool>();
}

template <FloatText kFloats>
ReadResult<std::vector<std::string>> read_json_string_list(const nlohmann::json& value) {
  return read_json_list<std::string, kFloats>(value, read_json_string<kFloats>);
}

// Both message forms of each field reader.
#define QUILLCASE_FIELD_READERS(FLOATS)                                             \
  template ReadResult<std::int64_t> read_json_i64<FLOATS>(const nlohmann::json&);   \
  template ReadResult<std::optional<std::int64_t>> read_json_opt_i64<FLOATS>(       \
      const nlohmann::json&);                                                       \
  template ReadResult<std::string> read_json_string<FLOATS>(const nlohmann::json&); \
  template ReadResult<std::optional<std::string>> read_json_opt_string<FLOATS>(     \
      const nlohmann::json&);                                                       \
  template ReadResult<bool> read_json_bool<FLOATS>(const nlohmann::json&);          \
  template ReadResult<std::vector<std::string>> read_json_string_list<FLOATS>(      \
      const nlohmann::json&);
// Instantiates every reader for both float forms, so callers in other files link to these
// definitions.
QUILLCASE_FIELD_READERS(FloatText::exact)
QUILLCASE_FIELD_READERS(FloatText::shortest)
#undef QUILLCASE_FIELD_READERS

}  // namespace quillcase::store
