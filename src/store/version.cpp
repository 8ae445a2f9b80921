#include "store/version.h"

#include <array>

#include "store/record_json.h"
#include "store/sql.h"
#include "util/try.h"

namespace quillcase::store {

std::expected<Version, std::string> Version::from_json(const nlohmann::json& value) {
  Version version;
  const std::array<RecordField, 6> fields{{
      {"id", true, store_into(version.id, read_json_i64<>)},
      {"prompt_id", true, store_into(version.prompt_id, read_json_i64<>)},
      {"version", true, store_into(version.version, read_json_string<>)},
      {"content", true, store_into(version.content, read_json_string<>)},
      {"created_at", true, store_into(version.created_at, read_json_string<>)},
      {"parent_version_id", false, store_into(version.parent_version_id, read_json_opt_i64<>)},
  }};
  QUILLCASE_TRY(read_json_record(value, "Version", fields));
  return version;
}

DbResult<Version> version_from_row(const Row& row) {
  Version version;
  QUILLCASE_TRY(row.read_into(0, version.id));
  QUILLCASE_TRY(row.read_into(1, version.prompt_id));
  QUILLCASE_TRY(row.read_into(2, version.version));
  QUILLCASE_TRY(row.read_into(3, version.content));
  QUILLCASE_TRY(row.read_into(4, version.created_at));
  QUILLCASE_TRY(row.read_into(5, version.parent_version_id));
  return version;
}

}  // namespace quillcase::store
