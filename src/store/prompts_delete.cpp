// Deleting a prompt with its version history, and flipping its pinned flag.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <sqlite3.h>

#include "store/database.h"
#include "store/sql.h"

namespace quillcase::store {

namespace {

constexpr std::string_view kBegin = "BEGIN DEFERRED";
constexpr std::string_view kCommit = "COMMIT";
constexpr std::string_view kRollback = "ROLLBACK";
constexpr std::string_view kDeleteVersions = "DELETE FROM versions WHERE prompt_id = ?1";
constexpr std::string_view kDeletePrompt = "DELETE FROM prompts WHERE id = ?1";
constexpr std::string_view kTogglePin =
    "UPDATE prompts SET pinned = NOT pinned, updated_at = ?1 WHERE id = ?2";
constexpr const char* kDeletedLine = "Successfully deleted prompt with id: {}, rows affected: {}\n";

// A deferred transaction that rolls back unless committed; a failing roll-back is ignored.
class Transaction {
 public:
  static DbResult<Transaction> begin(sqlite3* db) {
    if (auto begun = execute(db, kBegin); !begun) return std::unexpected(begun.error());
    return Transaction(db);
  }
  Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction() {
    if (db_ != nullptr && sqlite3_get_autocommit(db_) == 0) (void)execute(db_, kRollback);
  }

  DbResult<void> commit() {
    auto committed = execute(db_, kCommit);
    if (committed) db_ = nullptr;
    return committed;
  }

 private:
  explicit Transaction(sqlite3* db) noexcept : db_(db) {}
  sqlite3* db_;
};

}  // namespace

DbResult<void> Database::delete_prompt(std::int64_t id) {
  sqlite3* db = connection();
  auto transaction = Transaction::begin(db);
  if (!transaction) return std::unexpected(transaction.error());

  if (auto removed = execute(db, kDeleteVersions, {id}); !removed) return removed;
  if (auto removed = execute(db, kDeletePrompt, {id}); !removed) return removed;
  const auto rows = static_cast<std::uint64_t>(changes(db));
  if (auto committed = transaction->commit(); !committed) return committed;

  std::fputs(fmt::format(kDeletedLine, id, rows).c_str(), stdout);
  std::fflush(stdout);
  return {};
}

DbResult<void> Database::toggle_pin(std::int64_t id) {
  const std::string timestamp = now_timestamp();
  return execute(connection(), kTogglePin, {std::string_view(timestamp), id});
}

}  // namespace quillcase::store
