// A transaction as a scope object: it begins in its constructor function, and rolls back when it
// goes out of scope without a successful commit. Every multi-statement write of the store runs
// in one.
// Thread rule: a Transaction lives on the thread of its connection, within one store operation.
#pragma once

#include "store/db_error.h"

struct sqlite3;

namespace quillcase::store {

class Transaction {
 public:
  // "BEGIN DEFERRED" takes the write lock at the first write; "BEGIN IMMEDIATE" takes it at once
  // (waiting up to the busy timeout), so what the transaction reads cannot change before it
  // writes.
  enum class Begin { deferred, immediate };

  static DbResult<Transaction> begin(sqlite3* db, Begin kind);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  // Rolls back a transaction that is still open; a failing roll-back is ignored. Never throws.
  ~Transaction();

  // "COMMIT". On success the scope owns nothing more; on failure a transaction still open is
  // rolled back when the scope ends.
  DbResult<void> commit();

 private:
  explicit Transaction(sqlite3* db) noexcept : db_(db) {}
  sqlite3* db_;
};

}  // namespace quillcase::store
