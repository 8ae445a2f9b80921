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
#include "store/record_fields.h"

namespace quillcase::store {

class Row;

struct Version {
  std::int64_t id = 0;
  std::int64_t prompt_id = 0;
  std::string version;
  std::string content;
  std::string created_at;
  std::optional<std::int64_t> parent_version_id;

  // The six keys in field order (its description below). `Sink` is a JsonWriter or a JsonTree.
  template <typename Sink>
  void write_json(Sink& sink) const {
    document::write_record(sink, *this);
  }
  Json to_json() const { return to_json_tree(*this); }
  // Reads a version from an import document (object or array form).
  static std::expected<Version, std::string> from_json(const nlohmann::json& value);
};

}  // namespace quillcase::store

namespace quillcase::store::document {

// A version's fields, in the export document and in the versions reply.
template <>
struct Description<Version> {
  static constexpr std::string_view name = "Version";
  static constexpr std::tuple fields{
      Field{"id", &Version::id, kRequired},
      Field{"prompt_id", &Version::prompt_id, kRequired},
      Field{"version", &Version::version, kRequired},
      Field{"content", &Version::content, kRequired},
      Field{"created_at", &Version::created_at, kRequired},
      Field{"parent_version_id", &Version::parent_version_id, kOptional},
  };
};

static_assert(well_formed<Version>());

}  // namespace quillcase::store::document

namespace quillcase::store {

// Columns in field order: id, prompt_id, version, content, created_at, parent_version_id.
DbResult<Version> version_from_row(const Row& row);

// The next version number for a version type: "major", "minor", anything else bumps patch.
std::string next_version(std::string_view current, std::string_view version_type);

}  // namespace quillcase::store
