// Ids the page can name: the page holds every id as a JavaScript number, which is exact only
// up to 2^53 - 1. The range, the one refusal text of an id outside it, and the check of the ids
// SQLite would hand out next.
// Thread rule: the checks run on the connection's thread, inside the caller's write transaction.
#pragma once

#include <cstdint>

#include "store/db_error.h"

struct sqlite3;

namespace quillcase::store {

// The largest id a prompt or version may hold, and its negative the smallest.
inline constexpr std::int64_t kMaxSafeId = 9007199254740991;

inline constexpr bool is_safe_id(std::int64_t id) noexcept {
  return id >= -kMaxSafeId && id <= kMaxSafeId;
}

// "id {} is out of range (-9007199254740991 to 9007199254740991)". The unsigned form names an id
// past the signed range (one above the largest 64-bit id).
DbError id_out_of_range(std::int64_t id);
DbError id_out_of_range(std::uint64_t id);

// The largest id SQLite counts as taken in each of the two tables whose ids it gives: the
// table's largest id and, for an AUTOINCREMENT table, the largest it ever held (kept in
// sqlite_sequence, which never goes down); 0 for a table that never held a row. The next row
// inserted gets one above it.
struct TakenIds {
  std::int64_t prompts = 0;
  std::int64_t versions = 0;
};
// Read inside the write transaction of the inserts, so no other writer moves the counters
// between the check and the insert.
DbResult<TakenIds> highest_taken_ids(sqlite3* db);

// Refuses when any of the `count` ids after `highest` (highest + 1, ..., highest + count) lies
// beyond kMaxSafeId, naming the first that does.
DbResult<void> check_ids_after(std::int64_t highest, std::int64_t count);

}  // namespace quillcase::store
