// The thin SQL layer every store operation runs its statements through. It fixes how statements
// are prepared, bound, stepped and read, and the exact error texts of each check.
// Thread rule: a Statement belongs to the connection's thread and never outlives its operation.
// The SQL texts of the operations (the constants beside each one) are kept exactly as they are
// written, blanks and line breaks included, on purpose: do not reflow or tidy them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "store/db_error.h"
#include "util/handle.h"
#include "util/try.h"

struct sqlite3;
struct sqlite3_stmt;

namespace quillcase::store {

// A value bound to one numbered parameter: NULL, a 64-bit integer or a UTF-8 text.
using SqlValue = std::variant<std::monostate, std::int64_t, std::string_view>;

// An optional text as a bound value: none binds NULL.
inline SqlValue sql_opt(const std::optional<std::string>& text) {
  if (!text) return std::monostate{};
  return std::string_view(*text);
}

// One row of a stepped statement; valid until the statement steps again.
class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) noexcept : stmt_(stmt) {}

  DbResult<std::string> text(int index) const;                     // TEXT only
  DbResult<std::optional<std::string>> opt_text(int index) const;  // TEXT or NULL
  DbResult<std::int32_t> i32(int index) const;                     // INTEGER in i32 range
  DbResult<std::int64_t> i64(int index) const;                     // INTEGER
  DbResult<std::optional<std::int64_t>> opt_i64(int index) const;  // INTEGER or NULL

  // Reads column `index` into `target` with the reader its type names (text, opt_text, i64,
  // opt_i64); `target` is left as it was on failure.
  template <typename T>
  DbResult<void> read_into(int index, T& target) const {
    auto value = read_as(index, target);
    QUILLCASE_TRY(value);
    target = std::move(*value);
    return {};
  }

 private:
  DbError type_error(int index) const;
  DbResult<std::string> read_as(int index, const std::string&) const { return text(index); }
  DbResult<std::optional<std::string>> read_as(int index, const std::optional<std::string>&) const {
    return opt_text(index);
  }
  DbResult<std::int64_t> read_as(int index, const std::int64_t&) const { return i64(index); }
  DbResult<std::optional<std::int64_t>> read_as(int index,
                                                const std::optional<std::int64_t>&) const {
    return opt_i64(index);
  }
  sqlite3_stmt* stmt_;
};

class Statement {
 public:
  static DbResult<Statement> prepare(sqlite3* db, std::string_view sql);

  // Binds the values to ?1, ?2, ... in order; their number must equal the parameter count.
  DbResult<void> bind(std::initializer_list<SqlValue> values);
  DbResult<void> bind(const std::vector<SqlValue>& values);

  // Run for its effect: one step that must finish without a row.
  DbResult<void> execute();

  // Steps once: true with a row ready for `row()`, false when done.
  DbResult<bool> step();
  Row row() const noexcept { return Row(stmt_.get()); }

  // Read exactly one row: "Query returned no rows" when there is none.
  template <typename Map>
  auto query_one(Map&& map) -> decltype(map(std::declval<const Row&>())) {
    auto has_row = step();
    QUILLCASE_TRY(has_row);
    if (!*has_row) return db_error(kNoRows);
    return map(row());
  }

  // Read all rows in SQLite's order, mapping each; the first failure ends the read.
  template <typename T, typename Map>
  DbResult<std::vector<T>> query_all(Map&& map) {
    std::vector<T> out;
    for (;;) {
      auto has_row = step();
      QUILLCASE_TRY(has_row);
      if (!*has_row) return out;
      DbResult<T> item = map(row());
      QUILLCASE_TRY(item);
      out.push_back(std::move(*item));
    }
  }

  void reset() noexcept;
  sqlite3_stmt* raw() const noexcept { return stmt_.get(); }

 private:
  struct Finalize {
    void operator()(sqlite3_stmt* stmt) const noexcept;
  };
  Statement(sqlite3* db, sqlite3_stmt* stmt) noexcept : db_(db), stmt_(stmt) {}
  DbResult<void> bind_one(int index, const SqlValue& value);
  DbError last_error() const;

  sqlite3* db_ = nullptr;
  Handle<sqlite3_stmt*, Finalize> stmt_;
};

// Connection-level helpers used by every operation.
// The current error message of a connection.
std::string connection_message(sqlite3* db);
// Prepare, bind and run one statement for its effect.
DbResult<void> execute(sqlite3* db, std::string_view sql,
                       std::initializer_list<SqlValue> values = {});
// The connection's last inserted row id and change count.
std::int64_t last_insert_rowid(sqlite3* db) noexcept;
std::int64_t changes(sqlite3* db) noexcept;

}  // namespace quillcase::store
