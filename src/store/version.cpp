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
  if (auto problem = read_json_record(value, "Version", fields)) {
    return std::unexpected(std::move(*problem));
  }
  return version;
}

DbResult<Version> version_from_row(const Row& row) {
  Version version;
  auto id = row.i64(0);
  QUILLCASE_TRY(id);
  version.id = *id;
  auto prompt_id = row.i64(1);
  QUILLCASE_TRY(prompt_id);
  version.prompt_id = *prompt_id;
  auto number = row.text(2);
  QUILLCASE_TRY(number);
  version.version = std::move(*number);
  auto content = row.text(3);
  QUILLCASE_TRY(content);
  version.content = std::move(*content);
  auto created_at = row.text(4);
  QUILLCASE_TRY(created_at);
  version.created_at = std::move(*created_at);
  auto parent = row.opt_i64(5);
  QUILLCASE_TRY(parent);
  version.parent_version_id = *parent;
  return version;
}

}  // namespace quillcase::store
