/*
 * Gives Version its indented JSON text, built from to_json, and its reader from an import
 * document. The reader is a table of six entries, each binding a field name to a reader that
 * writes straight into the local version, and any problem read_json_record reports becomes the
 * error text.
 */
#include <array>

#include "store/record_json.h"
#include "store/version.h"

namespace quillcase::store {

void Version::to_pretty_json(std::string& out, int depth) const {
  append_indented_json(out, to_json(), depth);
}

std::expected<Version, std::string> Version::from_json(const nlohmann::json& value) {
  Version version;
  // The one entry flagged false, parent_version_id, is read with read_json_opt_i64 into an
  // optional integer.
  const std::array<RecordField, 6> fields{{
      {"id", true, store_into(version.id, read_json_i64)},
      {"prompt_id", true, store_into(version.prompt_id, read_json_i64)},
      {"version", true, store_into(version.version, read_json_string)},
      {"content", true, store_into(version.content, read_json_string)},
      {"created_at", true, store_into(version.created_at, read_json_string)},
      {"parent_version_id", false, store_into(version.parent_version_id, read_json_opt_i64)},
  }};
  if (auto problem = read_json_record(value, "Version", fields)) {
    return std::unexpected(std::move(*problem));
  }
  return version;
}

}  // namespace quillcase::store
