#include "store/ids.h"

#include <fmt/format.h>

#include <string_view>

#include "store/sql.h"
#include "util/try.h"

namespace quillcase::store {

namespace {

constexpr const char* kOutOfRange = "id {} is out of range (-{} to {})";

// SQLite takes the counter as an integer and never gives an AUTOINCREMENT table an id at or
// below it, nor at or below the largest id present.
constexpr std::string_view kHighestTaken =
    "SELECT max(coalesce((SELECT max(rowid) FROM prompts), 0),\n"
    "           coalesce((SELECT CAST(seq AS INTEGER) FROM sqlite_sequence\n"
    "                     WHERE name = 'prompts'), 0)),\n"
    "       max(coalesce((SELECT max(rowid) FROM versions), 0),\n"
    "           coalesce((SELECT CAST(seq AS INTEGER) FROM sqlite_sequence\n"
    "                     WHERE name = 'versions'), 0))";
// A library whose tables were made without AUTOINCREMENT may have no sqlite_sequence; its
// next ids follow the largest ids present.
constexpr std::string_view kLargestPresent =
    "SELECT coalesce((SELECT max(rowid) FROM prompts), 0),\n"
    "       coalesce((SELECT max(rowid) FROM versions), 0)";

}  // namespace

DbError id_out_of_range(std::int64_t id) {
  return DbError{fmt::format(kOutOfRange, id, kMaxSafeId, kMaxSafeId)};
}

DbError id_out_of_range(std::uint64_t id) {
  return DbError{fmt::format(kOutOfRange, id, kMaxSafeId, kMaxSafeId)};
}

DbResult<TakenIds> highest_taken_ids(sqlite3* db) {
  auto stmt = Statement::prepare(db, kHighestTaken);
  if (!stmt) stmt = Statement::prepare(db, kLargestPresent);
  QUILLCASE_TRY(stmt);
  return stmt->query_one([](const Row& row) -> DbResult<TakenIds> {
    TakenIds ids;
    QUILLCASE_TRY(row.read_into(0, ids.prompts));
    QUILLCASE_TRY(row.read_into(1, ids.versions));
    return ids;
  });
}

DbResult<void> check_ids_after(std::int64_t highest, std::int64_t count) {
  // Compared without adding, so the largest 64-bit id does not overflow.
  if (count < 1 || highest <= kMaxSafeId - count) return {};
  if (highest < kMaxSafeId) return std::unexpected(id_out_of_range(kMaxSafeId + 1));
  return std::unexpected(id_out_of_range(static_cast<std::uint64_t>(highest) + 1));
}

}  // namespace quillcase::store
