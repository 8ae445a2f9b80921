// Deleting a prompt with its version history, and flipping its pinned flag.
#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "store/database.h"
#include "store/sql.h"
#include "store/transaction.h"
#include "util/try.h"

namespace quillcase::store {

namespace {

constexpr std::string_view kDeleteVersions = "DELETE FROM versions WHERE prompt_id = ?1";
constexpr std::string_view kDeletePrompt = "DELETE FROM prompts WHERE id = ?1";
constexpr std::string_view kTogglePin =
    "UPDATE prompts SET pinned = NOT pinned, updated_at = ?1 WHERE id = ?2";
constexpr const char* kDeletedLine = "Successfully deleted prompt with id: {}, rows affected: {}\n";

}  // namespace

DbResult<void> Database::delete_prompt(std::int64_t id) {
  sqlite3* db = connection();
  auto transaction = Transaction::begin(db, Transaction::Begin::deferred);
  QUILLCASE_TRY(transaction);

  QUILLCASE_TRY(execute(db, kDeleteVersions, {id}));
  QUILLCASE_TRY(execute(db, kDeletePrompt, {id}));
  const auto rows = static_cast<std::uint64_t>(changes(db));
  QUILLCASE_TRY(transaction->commit());

  std::fputs(fmt::format(kDeletedLine, id, rows).c_str(), stdout);
  std::fflush(stdout);
  return {};
}

DbResult<void> Database::toggle_pin(std::int64_t id) {
  sqlite3* db = connection();
  auto transaction = Transaction::begin(db, Transaction::Begin::immediate);
  QUILLCASE_TRY(transaction);
  // Read once the write lock is held: a write that waited for the lock cannot stamp the prompt
  // with a time older than the writes that went before it.
  const std::string timestamp = now_timestamp();
  QUILLCASE_TRY(execute(db, kTogglePin, {std::string_view(timestamp), id}));
  return transaction->commit();
}

}  // namespace quillcase::store
