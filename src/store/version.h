// One stored version of a prompt, its JSON forms and the version numbering rule.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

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

  // The six keys in field order.
  Json to_json() const;
  // The indented form for an object nested inside `depth` enclosing arrays and objects of a
  // document indented by two blanks a level; appended to `out`.
  void to_pretty_json(std::string& out, int depth) const;
  // Reads a version from an import document (object or array form).
  static std::expected<Version, std::string> from_json(const nlohmann::json& value);
};

// Columns in field order: id, prompt_id, version, content, created_at, parent_version_id.
DbResult<Version> version_from_row(const Row& row);

// The next version number for a version type: "major", "minor", anything else bumps patch.
std::string next_version(std::string_view current, std::string_view version_type);

}  // namespace quillcase::store
