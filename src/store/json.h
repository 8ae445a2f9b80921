// JSON types of the store: ordered objects for everything it writes (fields in record order),
// the compact text form, and the two sinks a record writes itself into: a text
// written piece by piece (JsonWriter) and a value tree (JsonTree).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// JsonWriter drives nlohmann's serializer class (nlohmann::detail::serializer), which is not part
// of the library's stable interface. It was checked against 3.11.2: the same bytes as dump(),
// and about 12 % faster on the export than writing every value through dump(). Before another
// version is allowed here, check it again (JsonWriterTest in tests/store/export_test.cpp
// compares the two, and bench/store_bench.cpp has the export figures).
static_assert(NLOHMANN_JSON_VERSION_MAJOR == 3 && NLOHMANN_JSON_VERSION_MINOR == 11 &&
                  NLOHMANN_JSON_VERSION_PATCH == 2,
              "JsonWriter uses nlohmann::detail::serializer, checked only against nlohmann_json "
              "3.11.2: check the writer against this version (see store/json.h) and update the "
              "version here");

namespace quillcase::store {

using Json = nlohmann::ordered_json;

// Compact text: no white space outside strings; only '"', '\\' and controls escaped.
inline std::string compact_text(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// An optional value as JSON: none is null.
template <typename T>
Json json_or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// The indent argument of the writers: the compact form, or two blanks a level.
inline constexpr int kCompact = -1;
inline constexpr int kIndented = 2;

// Appends one JSON document to a text as it is walked: objects and arrays opened and closed,
// members named, values written as they come, so no tree of the whole document is built. The
// bytes are those of the whole document's dump with the same indent (-1 compact, otherwise that
// many blanks a level), since every name and value is written by nlohmann's own serializer.
class JsonWriter {
 public:
  JsonWriter(std::string& out, int indent);
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // Names the next member of the open object; its value follows.
  void key(std::string_view name);
  // One whole value: a leaf, or an array or object written in one piece.
  void value(const Json& value);
  void member(std::string_view name, const Json& member_value) {
    key(name);
    value(member_value);
  }

 private:
  // The separator and line break before a value in an array; nothing after a key.
  void begin_value();
  void break_line();

  std::string& out_;
  int indent_;
  // One entry per open object or array: true while it has no element yet.
  std::vector<bool> empty_;
  bool after_key_ = false;
  nlohmann::detail::serializer<Json> serializer_;
};

// The same calls as JsonWriter, building a value tree instead (a record's Json form).
class JsonTree {
 public:
  void begin_object() { open(Json::object()); }
  void end_object() { open_.pop_back(); }
  void begin_array() { open(Json::array()); }
  void end_array() { open_.pop_back(); }
  void key(std::string_view name) { key_.assign(name); }
  void value(Json value) { place(std::move(value)); }
  void member(std::string_view name, Json member_value) {
    key(name);
    value(std::move(member_value));
  }
  Json take() { return std::move(root_); }

 private:
  Json* place(Json value);
  void open(Json value) { open_.push_back(place(std::move(value))); }

  Json root_;
  // The open objects and arrays, outermost first; only the innermost one grows, so the
  // pointers to its enclosing ones stay valid.
  std::vector<Json*> open_;
  std::string key_;
};

// A record's Json form, from its write_json(sink).
template <typename Record>
Json to_json_tree(const Record& record) {
  JsonTree tree;
  record.write_json(tree);
  return tree.take();
}

}  // namespace quillcase::store
