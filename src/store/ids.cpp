#include "store/ids.h"

#include <fmt/format.h>

#include <string_view>

#include "store/sql.h"
#include "util/try.h"

namespace quillcase::store {

namespace {

constexpr const char* kOutOfRange = "id {} is out of range (-{} to {})";

// sqlite_sequence exists once any AUTOINCREMENT table does; a library whose tables were made
// without AUTOINCREMENT may lack it.
constexpr std::string_view kHasSequence =
    "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'sqlite_sequence'";

// SQLite takes the counter as an integer and never gives an AUTOINCREMENT table an id at or
// below it, nor at or below the largest id present.
constexpr std::string_view kHighestPrompt =
    "SELECT max(coalesce((SELECT max(rowid) FROM prompts), 0),\n"
    "           coalesce((SELECT CAST(seq AS INTEGER) FROM sqlite_sequence\n"
    "                     WHERE name = 'prompts'), 0))";
constexpr std::string_view kHighestVersion =
    "SELECT max(coalesce((SELECT max(rowid) FROM versions), 0),\n"
    "           coalesce((SELECT CAST(seq AS INTEGER) FROM sqlite_sequence\n"
    "                     WHERE name = 'versions'), 0))";
constexpr std::string_view kLargestPrompt = "SELECT coalesce(max(rowid), 0) FROM prompts";
constexpr std::string_view kLargestVersion = "SELECT coalesce(max(rowid), 0) FROM versions";

DbResult<std::int64_t> read_one_i64(sqlite3* db, std::string_view sql) {
  auto stmt = Statement::prepare(db, sql);
  QUILLCASE_TRY(stmt);
  return stmt->query_one([](const Row& row) { return row.i64(0); });
}

}  // namespace

DbError id_out_of_range(std::int64_t id) {
  return DbError{fmt::format(kOutOfRange, id, kMaxSafeId, kMaxSafeId)};
}

DbError id_out_of_range(std::uint64_t id) {
  return DbError{fmt::format(kOutOfRange, id, kMaxSafeId, kMaxSafeId)};
}

DbResult<std::int64_t> highest_taken_id(sqlite3* db, IdTable table) {
  auto has_sequence = read_one_i64(db, kHasSequence);
  QUILLCASE_TRY(has_sequence);
  const bool prompts = table == IdTable::prompts;
  if (*has_sequence > 0) return read_one_i64(db, prompts ? kHighestPrompt : kHighestVersion);
  return read_one_i64(db, prompts ? kLargestPrompt : kLargestVersion);
}

DbResult<void> check_ids_after(std::int64_t highest, std::int64_t count) {
  // Compared without adding, so the largest 64-bit id does not overflow.
  if (count < 1 || highest <= kMaxSafeId - count) return {};
  if (highest < kMaxSafeId) return std::unexpected(id_out_of_range(kMaxSafeId + 1));
  return std::unexpected(id_out_of_range(static_cast<std::uint64_t>(highest) + 1));
}

DbResult<void> check_next_id(sqlite3* db, IdTable table) {
  auto highest = highest_taken_id(db, table);
  QUILLCASE_TRY(highest);
  return check_ids_after(*highest, 1);
}

}  // namespace quillcase::store
