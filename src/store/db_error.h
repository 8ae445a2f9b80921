// The failure of every store operation: one display text, SQLite's own message or a fixed text
// of the SQL layer. Commands put it after their prefix.
#pragma once

#include <expected>
#include <string>

namespace quillcase::store {

struct DbError {
  std::string message;

  const std::string& text() const noexcept { return message; }
  bool operator==(const DbError&) const = default;
};

template <typename T>
using DbResult = std::expected<T, DbError>;

inline std::unexpected<DbError> db_error(std::string message) {
  return std::unexpected<DbError>(DbError{std::move(message)});
}

// Fixed texts of the SQL layer.
inline constexpr const char* kNoRows = "Query returned no rows";
inline constexpr const char* kExecuteReturnedResults =
    "Execute returned results - did you mean to call query?";
inline constexpr const char* kSingleThreaded =
    "SQLite was compiled or configured for single-threaded use only";

}  // namespace quillcase::store
