#include "store/transaction.h"

#include <sqlite3.h>

#include <string_view>
#include <utility>

#include "store/sql.h"
#include "util/try.h"

namespace quillcase::store {

namespace {

constexpr std::string_view kBeginDeferred = "BEGIN DEFERRED";
constexpr std::string_view kBeginImmediate = "BEGIN IMMEDIATE";
constexpr std::string_view kCommit = "COMMIT";
// Run with sqlite3_exec, which allocates nothing of ours, so the destructor cannot throw.
constexpr const char* kRollback = "ROLLBACK";

}  // namespace

DbResult<Transaction> Transaction::begin(sqlite3* db, Begin kind) {
  QUILLCASE_TRY(execute(db, kind == Begin::immediate ? kBeginImmediate : kBeginDeferred));
  return Transaction(db);
}

Transaction::Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Transaction::~Transaction() {
  // SQLite may have rolled back by itself already (some I/O and full-disk errors do); then
  // there is nothing left to undo.
  if (db_ != nullptr && sqlite3_get_autocommit(db_) == 0) {
    (void)sqlite3_exec(db_, kRollback, nullptr, nullptr, nullptr);
  }
}

DbResult<void> Transaction::commit() {
  auto committed = execute(db_, kCommit);
  if (committed) db_ = nullptr;
  return committed;
}

}  // namespace quillcase::store
