#include "store/database.h"
#include "store/export.h"
#include "store/ids.h"
#include "store/record_json.h"
#include "store/sql.h"
#include "store/transaction.h"
#include "util/try.h"

namespace quillcase::store {

namespace {

constexpr std::string_view kInsertPromptSql =
    "INSERT INTO prompts (id, name, source, notes, tags, pinned, created_at, updated_at, "
    "current_version_id)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
constexpr std::string_view kInsertVersionSql =
    "INSERT INTO versions (id, prompt_id, version, content, created_at, parent_version_id)\n"
    "                     VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
constexpr std::string_view kNoCacheSpill = "PRAGMA cache_spill = OFF";
constexpr std::string_view kInsertSettingSql =
    "INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)";

SqlValue sql_opt_i64(const std::optional<std::int64_t>& value) {
  if (!value) return std::monostate{};
  return *value;
}

// Replaces the whole library: deletes and inserts inside the open transaction.
DbResult<void> replace_library(sqlite3* db, const ExportData& data) {
  QUILLCASE_TRY(execute(db, "DELETE FROM versions"));
  QUILLCASE_TRY(execute(db, "DELETE FROM prompts"));
  for (const auto& prompt : data.prompts) {
    const std::string tags = encode_tags(prompt.tags);
    QUILLCASE_TRY(
        execute(db, kInsertPromptSql,
                {prompt.id, std::string_view(prompt.name), sql_opt(prompt.source),
                 sql_opt(prompt.notes), std::string_view(tags), std::int64_t{prompt.pinned ? 1 : 0},
                 std::string_view(prompt.created_at), std::string_view(prompt.updated_at),
                 sql_opt_i64(prompt.current_version_id)}));
    for (const auto& version : prompt.versions) {
      // Each version keeps its own prompt_id, not the enclosing prompt's id.
      QUILLCASE_TRY(
          execute(db, kInsertVersionSql,
                  {version.id, version.prompt_id, std::string_view(version.version),
                   std::string_view(version.content), std::string_view(version.created_at),
                   sql_opt_i64(version.parent_version_id)}));
    }
  }
  for (const auto& [key, value] : data.settings) {
    QUILLCASE_TRY(execute(db, kInsertSettingSql, {std::string_view(key), std::string_view(value)}));
  }
  return {};
}

}  // namespace

DbResult<void> check_id_range(const ExportData& data) {
  auto refuse = [](std::int64_t id) -> DbResult<void> {
    return std::unexpected(id_out_of_range(id));
  };
  auto safe_opt = [](const std::optional<std::int64_t>& id) { return !id || is_safe_id(*id); };
  for (const auto& prompt : data.prompts) {
    if (!is_safe_id(prompt.id)) return refuse(prompt.id);
    if (!safe_opt(prompt.current_version_id)) return refuse(*prompt.current_version_id);
    for (const auto& version : prompt.versions) {
      if (!is_safe_id(version.id)) return refuse(version.id);
      if (!is_safe_id(version.prompt_id)) return refuse(version.prompt_id);
      if (!safe_opt(version.parent_version_id)) return refuse(*version.parent_version_id);
    }
  }
  return {};
}

DbResult<void> Database::import_data(ExportData data) {
  QUILLCASE_TRY(check_id_range(data));
  sqlite3* db = connection();
  // Without spilling, the deletes and inserts stay in this connection's page cache until the
  // commit, however large the document: a spill would take the exclusive lock at once and keep
  // every reader waiting until the commit. The connection serves this one import.
  (void)execute(db, kNoCacheSpill);
  auto transaction = Transaction::begin(db, Transaction::Begin::deferred);
  QUILLCASE_TRY(transaction);
  QUILLCASE_TRY(replace_library(db, data));
  // A failed commit can leave the transaction open (for instance while the database is locked);
  // then it is rolled back as the scope ends, so the library stays as it was.
  return transaction->commit();
}

}  // namespace quillcase::store
