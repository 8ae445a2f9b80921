/*
 * Wraps the SQLite C API. prepare compiles a statement and reports syntax errors with their
 * offset, bind checks the value count before binding by position, step and execute advance the
 * statement, and Row reads typed columns of the current row with strict type checks. Each failure
 * becomes a DbError carrying either a text built here or the connection's current message, so that
 * message must be read right after the call that failed.
 */
#include "store/sql.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <limits>
#include <utility>

#include "util/try.h"

namespace quillcase::store {

namespace {

// Names SQLite's fundamental column types for type_error; Blob is the only code left for the
// default.
const char* type_name(int type) {
  switch (type) {
    case SQLITE_NULL:
      return "Null";
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    default:
      return "Blob";
  }
}

}  // namespace

std::string connection_message(sqlite3* db) {
  const char* message = sqlite3_errmsg(db);
  return message != nullptr ? message : "unknown error";
}

std::int64_t last_insert_rowid(sqlite3* db) noexcept { return sqlite3_last_insert_rowid(db); }
std::int64_t changes(sqlite3* db) noexcept { return sqlite3_changes64(db); }

// Example: reading a NULL column 2 named notes as text gives "Invalid column type Null at index:
// 2, name: notes".
DbError Row::type_error(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return DbError{fmt::format("Invalid column type {} at index: {}, name: {}",
                             type_name(sqlite3_column_type(stmt_, index)), index,
                             name != nullptr ? name : "")};
}

DbResult<std::string> Row::text(int index) const {
  // No conversion is attempted: an INTEGER or NULL column is an error, not a text.
  if (sqlite3_column_type(stmt_, index) != SQLITE_TEXT) return std::unexpected(type_error(index));
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  // The length is asked for after the text pointer, as SQLite requires, and keeps any NUL bytes
  // inside the value.
  return std::string(bytes != nullptr ? bytes : "",
                     static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
}

DbResult<std::optional<std::string>> Row::opt_text(int index) const {
  if (sqlite3_column_type(stmt_, index) == SQLITE_NULL) return std::optional<std::string>{};
  auto value = text(index);
  QUILLCASE_TRY(value);
  return std::optional<std::string>(std::move(*value));
}

DbResult<std::int64_t> Row::i64(int index) const {
  if (sqlite3_column_type(stmt_, index) != SQLITE_INTEGER)
    return std::unexpected(type_error(index));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

DbResult<std::int32_t> Row::i32(int index) const {
  auto value = i64(index);
  QUILLCASE_TRY(value);
  // Example: 2147483648 in column 1 gives "Integer 2147483648 out of range at index 1".
  if (*value < std::numeric_limits<std::int32_t>::min() ||
      *value > std::numeric_limits<std::int32_t>::max()) {
    return db_error(fmt::format("Integer {} out of range at index {}", *value, index));
  }
  return static_cast<std::int32_t>(*value);
}

DbResult<std::optional<std::int64_t>> Row::opt_i64(int index) const {
  // Only NULL maps to none; a REAL or TEXT value still fails as it does in i64.
  if (sqlite3_column_type(stmt_, index) == SQLITE_NULL) return std::optional<std::int64_t>{};
  auto value = i64(index);
  QUILLCASE_TRY(value);
  return std::optional<std::int64_t>(*value);
}

DbResult<Statement> Statement::prepare(sqlite3* db, std::string_view sql) {
  Handle<sqlite3_stmt*, Finalize> stmt;
  // sqlite3_prepare_v2 compiles only the first statement of sql; any text after it is ignored.
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), stmt.out(), nullptr);
  if (rc != SQLITE_OK) {
    std::string message = connection_message(db);
    // The message is taken before the offset is asked for; the offset is -1 when the error has no
    // position in the text.
    int offset = sqlite3_error_offset(db);
    if (rc == SQLITE_ERROR && offset >= 0) {
      return db_error(fmt::format("{} in {} at offset {}", message, sql, offset));
    }
    return db_error(std::move(message));
  }
  return Statement(db, stmt.release());
}

void Statement::Finalize::operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }

DbError Statement::last_error() const { return DbError{connection_message(db_)}; }

// SQLITE_TRANSIENT makes SQLite copy the text, so the viewed string only has to live until this
// call returns.
DbResult<void> Statement::bind_one(int index, const SqlValue& value) {
  int rc = SQLITE_OK;
  if (std::holds_alternative<std::monostate>(value)) {
    rc = sqlite3_bind_null(stmt_.get(), index);
  } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
    rc = sqlite3_bind_int64(stmt_.get(), index, *number);
  } else {
    const auto& text = std::get<std::string_view>(value);
    rc = sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT,
                             SQLITE_UTF8);
  }
  if (rc != SQLITE_OK) return std::unexpected(last_error());
  return {};
}

DbResult<void> Statement::bind(std::initializer_list<SqlValue> values) {
  // SQLite reports the largest parameter index, so a ?1 used five times counts once; for a
  // statement using ?1 and ?2, three values give "Got 3, needed 2" and nothing is bound.
  int needed = sqlite3_bind_parameter_count(stmt_.get());
  if (static_cast<int>(values.size()) != needed) {
    return db_error(fmt::format("Wrong number of parameters passed to query. Got {}, needed {}",
                                values.size(), needed));
  }
  int index = 1;
  for (const auto& value : values) {
    QUILLCASE_TRY(bind_one(index++, value));
  }
  return {};
}

DbResult<void> Statement::bind(const std::vector<SqlValue>& values) {
  int needed = sqlite3_bind_parameter_count(stmt_.get());
  if (static_cast<int>(values.size()) != needed) {
    return db_error(fmt::format("Wrong number of parameters passed to query. Got {}, needed {}",
                                values.size(), needed));
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    QUILLCASE_TRY(bind_one(static_cast<int>(i) + 1, values[i]));
  }
  return {};
}

DbResult<bool> Statement::step() {
  int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Any other code, such as a busy or constraint failure, is reported with the connection's
  // message.
  return std::unexpected(last_error());
}

DbResult<void> Statement::execute() {
  int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_DONE) return {};
  if (rc == SQLITE_ROW) return db_error(kExecuteReturnedResults);
  return std::unexpected(last_error());
}

// The return code is ignored; the bound values stay in place for the next run.
void Statement::reset() noexcept { sqlite3_reset(stmt_.get()); }

DbResult<void> execute(sqlite3* db, std::string_view sql, std::initializer_list<SqlValue> values) {
  auto stmt = Statement::prepare(db, sql);
  QUILLCASE_TRY(stmt);
  QUILLCASE_TRY(stmt->bind(values));
  // The statement is finalized when stmt leaves scope, whichever way the function returns.
  return stmt->execute();
}

}  // namespace quillcase::store
