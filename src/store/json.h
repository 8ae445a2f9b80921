// JSON types of the store: ordered objects for everything it writes (fields in record order),
// and the compact and indented text forms.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace quillcase::store {

using Json = nlohmann::ordered_json;

// Compact text: no white space outside strings; only '"', '\\' and controls escaped.
inline std::string compact_text(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Indented text with two blanks a level, "key": value, no final line feed.
inline std::string pretty_text(const Json& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace quillcase::store
