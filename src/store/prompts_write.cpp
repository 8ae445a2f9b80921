// Creating a prompt with its first version, and updating one in place or as a new version.
// Each runs in one write transaction: a failure part-way leaves the library as it was. A write
// whose new row would get an id the page cannot name is refused before it writes anything.
#include <cstdint>
#include <string>
#include <string_view>

#include "store/database.h"
#include "store/ids.h"
#include "store/sql.h"
#include "store/transaction.h"
#include "store/version.h"
#include "store/version_history.h"
#include "util/try.h"

namespace quillcase::store {

namespace {

constexpr std::string_view kInsertPrompt =
    "INSERT INTO prompts (name, source, notes, tags, created_at, updated_at)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
constexpr std::string_view kInsertFirstVersion =
    "INSERT INTO versions (prompt_id, version, content, created_at, parent_version_id)\n"
    "VALUES (?1, '1.0.0', ?2, ?3, NULL)";
constexpr std::string_view kLinkCurrentVersion =
    "UPDATE prompts SET current_version_id = ?1 WHERE id = ?2";

constexpr std::string_view kRewritePrompt =
    "UPDATE prompts SET name = ?1, source = ?2, notes = ?3, tags = ?4, updated_at = ?5\n"
    "WHERE id = ?6";
constexpr std::string_view kOverwriteCurrentContent =
    "UPDATE versions SET content = ?1\n"
    "WHERE id = (SELECT current_version_id FROM prompts WHERE id = ?2)";
// The parent is read inside the insert: the version that was current until now.
constexpr std::string_view kInsertNextVersion =
    "INSERT INTO versions (prompt_id, version, content, created_at, parent_version_id)\n"
    "VALUES (?1, ?2, ?3, ?4, (SELECT current_version_id FROM prompts WHERE id = ?1))";

}  // namespace

DbResult<void> add_first_version(sqlite3* db, std::int64_t prompt_id, std::string_view content,
                                 std::string_view timestamp) {
  QUILLCASE_TRY(execute(db, kInsertFirstVersion, {prompt_id, content, timestamp}));
  const std::int64_t version_id = last_insert_rowid(db);
  return execute(db, kLinkCurrentVersion, {version_id, prompt_id});
}

DbResult<std::int64_t> Database::create_prompt(CreatePromptRequest request) {
  sqlite3* db = connection();
  const std::string tags = encode_tags(request.tags);
  auto transaction = Transaction::begin(db, Transaction::Begin::immediate);
  QUILLCASE_TRY(transaction);
  // Read once the write lock is held, so creation times follow the order of the writes.
  const std::string timestamp = now_timestamp();
  auto taken = highest_taken_ids(db);
  QUILLCASE_TRY(taken);
  QUILLCASE_TRY(check_ids_after(taken->prompts, 1));
  QUILLCASE_TRY(check_ids_after(taken->versions, 1));

  QUILLCASE_TRY(
      execute(db, kInsertPrompt,
              {std::string_view(request.name), sql_opt(request.source), sql_opt(request.notes),
               std::string_view(tags), std::string_view(timestamp), std::string_view(timestamp)}));
  const std::int64_t prompt_id = last_insert_rowid(db);

  QUILLCASE_TRY(add_first_version(db, prompt_id, request.content, timestamp));
  QUILLCASE_TRY(transaction->commit());
  return prompt_id;
}

DbResult<void> Database::update_prompt(std::int64_t id, UpdatePromptRequest request) {
  sqlite3* db = connection();
  const std::string tags = encode_tags(request.tags);
  auto transaction = Transaction::begin(db, Transaction::Begin::immediate);
  QUILLCASE_TRY(transaction);
  // The clock and the current number are read with the write lock held: no other writer can
  // come between them and this update's own writes.
  const std::string timestamp = now_timestamp();
  if (request.save_as_version) {
    auto taken = highest_taken_ids(db);
    QUILLCASE_TRY(taken);
    QUILLCASE_TRY(check_ids_after(taken->versions, 1));
  }

  QUILLCASE_TRY(
      execute(db, kRewritePrompt,
              {std::string_view(request.name), sql_opt(request.source), sql_opt(request.notes),
               std::string_view(tags), std::string_view(timestamp), id}));

  if (!request.save_as_version) {
    QUILLCASE_TRY(execute(db, kOverwriteCurrentContent, {std::string_view(request.content), id}));
    return transaction->commit();
  }

  const std::string number = next_version(current_version_number(db, id), request.version_type);
  QUILLCASE_TRY(execute(db, kInsertNextVersion,
                        {id, std::string_view(number), std::string_view(request.content),
                         std::string_view(timestamp)}));
  const std::int64_t version_id = last_insert_rowid(db);

  QUILLCASE_TRY(execute(db, kLinkCurrentVersion, {version_id, id}));
  QUILLCASE_TRY(cleanup_old_versions(id));
  return transaction->commit();
}

}  // namespace quillcase::store
