// TEMPORARY: stands in for versions.cpp until it lands on main; delete then.
#include "store/database.h"
#include "store/sql.h"
#include "store/version.h"

namespace quillcase::store {

// Writes each field under the key the commands reply with; a version without a parent gets JSON
// null rather than a missing key.
Json Version::to_json() const {
  Json object = Json::object();
  object["id"] = id;
  object["prompt_id"] = prompt_id;
  object["version"] = version;
  object["content"] = content;
  object["created_at"] = created_at;
  object["parent_version_id"] = parent_version_id ? Json(*parent_version_id) : Json(nullptr);
  return object;
}

// Reads columns by index in the order of the listing query's SELECT: id, prompt_id, version,
// content, created_at, parent_version_id. The first column that fails to read ends the conversion
// with its error.
DbResult<Version> version_from_row(const Row& row) {
  Version v;
  auto id = row.i64(0);
  if (!id) return std::unexpected(id.error());
  v.id = *id;
  auto prompt_id = row.i64(1);
  if (!prompt_id) return std::unexpected(prompt_id.error());
  v.prompt_id = *prompt_id;
  auto version = row.text(2);
  if (!version) return std::unexpected(version.error());
  v.version = *version;
  auto content = row.text(3);
  if (!content) return std::unexpected(content.error());
  v.content = *content;
  auto created = row.text(4);
  if (!created) return std::unexpected(created.error());
  v.created_at = *created;
  // opt_i64 accepts SQL NULL, which is how a first version without a parent is stored.
  auto parent = row.opt_i64(5);
  if (!parent) return std::unexpected(parent.error());
  v.parent_version_id = *parent;
  return v;
}

// Lists a prompt's versions newest first, passing on the first error from preparing, binding or
// reading rows.
DbResult<std::vector<Version>> Database::get_prompt_versions(std::int64_t prompt_id) {
  auto stmt = Statement::prepare(connection(),
                                 "SELECT id, prompt_id, version, content, created_at, parent_version_id\n"
                                 "FROM versions WHERE prompt_id = ?1 ORDER BY created_at DESC");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind({prompt_id}); !bound) return std::unexpected(bound.error());
  return stmt->query_all<Version>(version_from_row);
}

}  // namespace quillcase::store
