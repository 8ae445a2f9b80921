/*
 * Keeps the version history of prompts in SQLite. It lists a prompt's versions newest first, works
 * out the next dotted three-part number, and trims the oldest versions beyond a threshold kept in
 * the settings table. It also rolls back by copying an old version's content into a new current
 * version. rollback_to_version does all its steps inside one immediate transaction: read the old
 * content, derive the new number from the current version, insert a row whose parent is the
 * restored version, point the prompt at it, trim, and only then commit. The threshold and number
 * readers fall back to fixed defaults rather than failing.
 */
#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/database.h"
#include "store/ids.h"
#include "store/sql.h"
#include "store/transaction.h"
#include "store/version.h"
#include "store/version_history.h"
#include "util/try.h"

namespace quillcase::store {

namespace {

// Joins through prompts.current_version_id, so a missing prompt, or a prompt with no current
// version, yields no row.
constexpr std::string_view kCurrentVersionNumber =
    "SELECT v.version FROM versions v\n"
    "JOIN prompts p ON p.current_version_id = v.id\n"
    "WHERE p.id = ?1";

// The threshold is stored as text in the settings table and is parsed by parse_decimal in
// cleanup_old_versions.
constexpr std::string_view kCleanupThreshold =
    "SELECT value FROM settings WHERE key = 'version_cleanup_threshold'";
constexpr std::string_view kCountVersions = "SELECT COUNT(*) FROM versions WHERE prompt_id = ?1";
// The current version is excluded, so a clean-up can never leave the prompt without it.
constexpr std::string_view kDeleteOldestVersions =
    "DELETE FROM versions WHERE prompt_id = ?1 AND id IN (\n"
    "SELECT id FROM versions WHERE prompt_id = ?1\n"
    "AND id IS NOT (SELECT current_version_id FROM prompts WHERE id = ?1)\n"
    "ORDER BY created_at ASC LIMIT ?2\n"
    ")";

// Columns are listed in the order version_from_row reads them by index; newest first by the
// created_at text.
constexpr std::string_view kListVersions =
    "SELECT id, prompt_id, version, content, created_at, parent_version_id\n"
    "FROM versions WHERE prompt_id = ?1 ORDER BY created_at DESC";

// Matching on prompt_id as well means a version id that belongs to another prompt finds no row.
constexpr std::string_view kRollbackContent =
    "SELECT content FROM versions WHERE id = ?1 AND prompt_id = ?2";
// ?5 receives the id of the version being restored, stored as the new row's parent_version_id.
constexpr std::string_view kInsertRollbackVersion =
    "INSERT INTO versions (prompt_id, version, content, created_at, parent_version_id)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5)";
constexpr std::string_view kMakeRollbackCurrent =
    "UPDATE prompts SET current_version_id = ?1, updated_at = ?2 WHERE id = ?3";

constexpr std::string_view kFirstVersion = "1.0.0";
// Text and number form of one default: the text when the setting cannot be read, the number when
// it does not parse.
constexpr std::string_view kDefaultThreshold = "200";
constexpr std::int32_t kDefaultThresholdValue = 200;

// Reads an integer of type T: an optional sign ('+' always, '-' only when `allow_minus`), then
// one or more ASCII digits, nothing else, within T's range.
template <typename T>
std::optional<T> parse_decimal(std::string_view text, bool allow_minus) {
  bool negative = false;
  // At most one leading sign is taken. '+7' gives 7, and '-7' gives -7 only when allow_minus is
  // set; otherwise the '-' stays and fails the digit check.
  if (!text.empty() && (text.front() == '+' || (allow_minus && text.front() == '-'))) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A bare sign or an empty text leaves nothing to parse and is refused.
  if (text.empty()) return std::nullopt;
  // Every remaining character must be a digit, so spaces, a second sign or a suffix such as '12a'
  // are refused.
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parse the magnitude wide so that the most negative value of T still fits.
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  // A digit run too long for 64 bits makes from_chars report out of range, and the text is
  // refused.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  if (negative) {
    // For int32 the limit is 2147483648, so '-2147483648' parses and '-2147483649' is refused.
    auto limit = static_cast<std::uint64_t>(std::numeric_limits<T>::max()) + 1;
    if (magnitude > limit) return std::nullopt;
    // Negating in int64 before narrowing turns 2147483648 into -2147483648, which fits int32.
    return static_cast<T>(-static_cast<std::int64_t>(magnitude));
  }
  // For uint32, '4294967296' exceeds the maximum and is refused.
  if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
  return static_cast<T>(magnitude);
}

// A failure to prepare the query or read its row both give the default text, so clean-up goes on
// with 200.
std::string cleanup_threshold_text(sqlite3* db) {
  auto stmt = Statement::prepare(db, kCleanupThreshold);
  if (!stmt) return std::string(kDefaultThreshold);
  auto value = stmt->query_one([](const Row& row) { return row.text(0); });
  if (!value) return std::string(kDefaultThreshold);
  return std::move(*value);
}

}  // namespace

// Splits at every dot, then bumps the part named by version_type and zeroes the parts after it.
std::string next_version(std::string_view current, std::string_view version_type) {
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    std::size_t dot = current.find('.', start);
    if (dot == std::string_view::npos) {
      pieces.push_back(current.substr(start));
      break;
    }
    pieces.push_back(current.substr(start, dot - start));
    start = dot + 1;
  }
  // '1.2' gives two pieces, '1..2.3' four and an empty text one, so each restarts at 1.0.0
  // whatever type is asked.
  if (pieces.size() != 3) return std::string(kFirstVersion);

  // A piece that is not plain digits, or that overflows uint32, takes its fallback; 'x.2.3' with
  // patch gives '1.2.4'.
  std::uint32_t major = parse_decimal<std::uint32_t>(pieces[0], false).value_or(1);
  std::uint32_t minor = parse_decimal<std::uint32_t>(pieces[1], false).value_or(0);
  std::uint32_t patch = parse_decimal<std::uint32_t>(pieces[2], false).value_or(0);

  // Unsigned arithmetic: the largest value wraps round to 0.
  if (version_type == "major") return fmt::format("{}.0.0", static_cast<std::uint32_t>(major + 1));
  // '1.2.3' with minor gives '1.3.0'; the patch goes back to zero.
  if (version_type == "minor") {
    return fmt::format("{}.{}.0", major, static_cast<std::uint32_t>(minor + 1));
  }
  // Any other type, including an empty one, bumps the patch: '1.2.3' gives '1.2.4'.
  return fmt::format("{}.{}.{}", major, minor, static_cast<std::uint32_t>(patch + 1));
}

// Every failure, from preparing to a missing row, answers 1.0.0, so a patch rollback then numbers
// the new row 1.0.1.
std::string current_version_number(sqlite3* db, std::int64_t prompt_id) {
  auto stmt = Statement::prepare(db, kCurrentVersionNumber);
  if (!stmt) return std::string(kFirstVersion);
  if (!stmt->bind({prompt_id})) return std::string(kFirstVersion);
  auto number = stmt->query_one([](const Row& row) { return row.text(0); });
  if (!number) return std::string(kFirstVersion);
  return std::move(*number);
}

// Counts the prompt's versions and deletes the oldest count minus threshold of them.
DbResult<void> Database::cleanup_old_versions(std::int64_t prompt_id) {
  sqlite3* db = connection();
  // A negative setting such as '-5' parses and is raised to 1 below; text that does not parse
  // gives 200.
  std::int32_t threshold = parse_decimal<std::int32_t>(cleanup_threshold_text(db), true)
                               .value_or(kDefaultThresholdValue);
  // The current version always stays, so at least one version is kept.
  if (threshold < 1) threshold = 1;

  auto count_stmt = Statement::prepare(db, kCountVersions);
  QUILLCASE_TRY(count_stmt);
  QUILLCASE_TRY(count_stmt->bind({prompt_id}));
  auto count = count_stmt->query_one([](const Row& row) { return row.i32(0); });
  // Reset runs before the error check, so the statement is reset whether or not the query
  // succeeded.
  count_stmt->reset();
  QUILLCASE_TRY(count);

  // At or under the threshold nothing is deleted; 200 versions with threshold 200 return at once.
  if (*count <= threshold) return {};
  // With 203 versions and threshold 200, this deletes the 3 oldest by created_at. If the current
  // version is among the oldest, the query skips it and takes the next one.
  return execute(db, kDeleteOldestVersions,
                 {prompt_id, static_cast<std::int64_t>(*count) - threshold});
}

// Prepares, binds and maps each row through version_from_row; the first error is returned to the
// caller.
DbResult<std::vector<Version>> Database::get_prompt_versions(std::int64_t prompt_id) {
  auto stmt = Statement::prepare(connection(), kListVersions);
  QUILLCASE_TRY(stmt);
  QUILLCASE_TRY(stmt->bind({prompt_id}));
  return stmt->query_all<Version>(version_from_row);
}

DbResult<void> Database::rollback_to_version(std::int64_t prompt_id, std::int64_t version_id,
                                             const std::string& version_type) {
  sqlite3* db = connection();
  // The immediate transaction takes the write lock before any read. Every early return below
  // leaves before commit.
  auto transaction = Transaction::begin(db, Transaction::Begin::immediate);
  QUILLCASE_TRY(transaction);
  // Read with the write lock held, like the content and the current number below.
  const std::string timestamp = now_timestamp();

  auto content_stmt = Statement::prepare(db, kRollbackContent);
  QUILLCASE_TRY(content_stmt);
  QUILLCASE_TRY(content_stmt->bind({version_id, prompt_id}));
  auto content = content_stmt->query_one([](const Row& row) { return row.text(0); });
  // Reset before checking the result, as in cleanup_old_versions.
  content_stmt->reset();
  QUILLCASE_TRY(content);

  // Numbering goes on from the current version, not from the one restored.
  const std::string number = next_version(current_version_number(db, prompt_id), version_type);

  // The insert goes ahead only when check_ids_after reports no error for one more version id above
  // those already taken.
  auto taken = highest_taken_ids(db);
  QUILLCASE_TRY(taken);
  QUILLCASE_TRY(check_ids_after(taken->versions, 1));
  QUILLCASE_TRY(execute(db, kInsertRollbackVersion,
                        {prompt_id, std::string_view(number), std::string_view(*content),
                         std::string_view(timestamp), version_id}));
  // Read right after the insert on the same connection, this id becomes the prompt's current
  // version.
  std::int64_t new_id = last_insert_rowid(db);
  QUILLCASE_TRY(
      execute(db, kMakeRollbackCurrent, {new_id, std::string_view(timestamp), prompt_id}));
  // Trimming runs after the new row is current, so the current-version exclusion protects it; a
  // failure returns before commit.
  QUILLCASE_TRY(cleanup_old_versions(prompt_id));
  // The result of the commit is the result of the whole rollback.
  return transaction->commit();
}

}  // namespace quillcase::store
