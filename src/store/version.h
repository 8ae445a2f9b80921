// One stored version of a prompt: the record, its JSON forms, its reader from an import
// document and from a versions row, and the version numbering rule.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "store/db_error.h"
#include "store/json.h"

namespace quillcase::store {

class Row;

struct Version {
  std::int64_t id = 0;
  std::int64_t prompt_id = 0;
  std::string version;
  std::string content;
  std::string created_at;
  std::optional<std::int64_t> parent_version_id;

  // The six keys in field order. `Sink` is a JsonWriter or a JsonTree.
  template <typename Sink>
  void write_json(Sink& sink) const {
    sink.begin_object();
    sink.member("id", id);
    sink.member("prompt_id", prompt_id);
    sink.member("version", version);
    sink.member("content", content);
    sink.member("created_at", created_at);
    sink.member("parent_version_id", json_or_null(parent_version_id));
    sink.end_object();
  }
  Json to_json() const { return to_json_tree(*this); }
  // Reads a version from an import document (object or array form).
  static std::expected<Version, std::string> from_json(const nlohmann::json& value);
};

// Columns in field order: id, prompt_id, version, content, created_at, parent_version_id.
DbResult<Version> version_from_row(const Row& row);

// The next version number for a version type: "major", "minor", anything else bumps patch.
std::string next_version(std::string_view current, std::string_view version_type);

}  // namespace quillcase::store
