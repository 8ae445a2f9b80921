/*
 * Writes JSON text piece by piece, and builds JSON trees. JsonWriter keeps a stack `empty_` with
 * one flag per open container, true until its first element, which decides the commas and whether
 * a line break comes before the closing bracket; after_key_ lets the value after key() go without
 * a comma or break. A negative indent gives compact text; otherwise each element starts a new line
 * indented by depth times indent. JsonTree::place puts a value at the root, onto an open array, or
 * under key_ in an open object.
 */
#include "store/json.h"

#include <algorithm>

namespace quillcase::store {

JsonWriter::JsonWriter(std::string& out, int indent)
    : out_(out),
      indent_(indent),
      serializer_(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                  nlohmann::json::error_handler_t::replace) {}

void JsonWriter::break_line() {
  if (indent_ < 0) return;
  out_ += '\n';
  // Indent 2 at depth 3 gives six blanks.
  out_.append(empty_.size() * static_cast<std::size_t>(indent_), ' ');
}

void JsonWriter::begin_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // No open container means a top-level value, which needs no separator.
  if (empty_.empty()) return;
  if (!empty_.back()) out_ += ',';
  empty_.back() = false;
  break_line();
}

void JsonWriter::begin_object() {
  begin_value();
  out_ += '{';
  empty_.push_back(true);
}

void JsonWriter::begin_array() {
  begin_value();
  out_ += '[';
  empty_.push_back(true);
}

void JsonWriter::end_object() {
  const bool empty = empty_.back();
  empty_.pop_back();
  // An empty container closes on its own line, as {} or [].
  if (!empty) break_line();
  out_ += '}';
}

void JsonWriter::end_array() {
  const bool empty = empty_.back();
  empty_.pop_back();
  if (!empty) break_line();
  out_ += ']';
}

void JsonWriter::key(std::string_view name) {
  if (!empty_.back()) out_ += ',';
  empty_.back() = false;
  break_line();
  // Printable ASCII other than '"' and '\\' stands for itself, as the serializer would write
  // it; any other name is written by the serializer (escapes, bad UTF-8 replaced).
  const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
    return c >= 0x20 && c <= 0x7E && c != '"' && c != '\\';
  });
  if (plain) {
    out_ += '"';
    out_ += name;
    out_ += '"';
  } else {
    serializer_.dump(Json(std::string(name)), false, false, 0);
  }
  out_ += indent_ < 0 ? ":" : ": ";
  after_key_ = true;
}

void JsonWriter::value(const Json& value) {
  begin_value();
  const auto depth = static_cast<unsigned int>(empty_.size());
  if (indent_ < 0) {
    serializer_.dump(value, false, false, 0);
  } else {
    const auto step = static_cast<unsigned int>(indent_);
    // The current indent of depth times step lines up a nested value's inner lines: at depth 2
    // with step 2, its members start at six blanks.
    serializer_.dump(value, true, false, step, depth * step);
  }
}

Json* JsonTree::place(Json value) {
  if (open_.empty()) {
    root_ = std::move(value);
    return &root_;
  }
  Json& parent = *open_.back();
  if (parent.is_array()) {
    parent.push_back(std::move(value));
    return &parent.back();
  }
  // operator[] makes the member or finds an existing one of that name, which the assignment then
  // overwrites.
  Json& member = parent[key_];
  member = std::move(value);
  return &member;
}

}  // namespace quillcase::store
