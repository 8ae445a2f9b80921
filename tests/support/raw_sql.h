// Raw SQL for store tests: statements run and rows read past the store's own code, to lay out a
// case or to look at the tables directly.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "store/database.h"
#include "store/sql.h"

namespace quillcase::testing {

// Runs a statement for its effect; a failure fails the test.
inline void exec_sql(store::Database& db, std::string_view sql,
                     std::initializer_list<store::SqlValue> values = {}) {
  auto done = store::execute(db.connection(), sql, values);
  ASSERT_TRUE(done) << sql << ": " << done.error().text();
}

// Reads the first column of every row as text (values through SQL's quote(), so NULL reads
// "NULL" and a text reads with its single quotes).
inline std::vector<std::string> query_texts(store::Database& db, std::string_view sql,
                                            std::initializer_list<store::SqlValue> values = {}) {
  auto stmt = store::Statement::prepare(db.connection(), sql);
  if (!stmt) {
    ADD_FAILURE() << sql << ": " << stmt.error().text();
    return {};
  }
  if (auto bound = stmt->bind(values); !bound) {
    ADD_FAILURE() << sql << ": " << bound.error().text();
    return {};
  }
  auto rows = stmt->query_all<std::string>([](const store::Row& row) { return row.text(0); });
  if (!rows) {
    ADD_FAILURE() << sql << ": " << rows.error().text();
    return {};
  }
  return *rows;
}

// The single integer a query returns.
inline std::int64_t query_int(store::Database& db, std::string_view sql,
                              std::initializer_list<store::SqlValue> values = {}) {
  auto stmt = store::Statement::prepare(db.connection(), sql);
  if (!stmt) {
    ADD_FAILURE() << sql << ": " << stmt.error().text();
    return -1;
  }
  if (auto bound = stmt->bind(values); !bound) {
    ADD_FAILURE() << sql << ": " << bound.error().text();
    return -1;
  }
  auto value = stmt->query_one([](const store::Row& row) { return row.i64(0); });
  if (!value) {
    ADD_FAILURE() << sql << ": " << value.error().text();
    return -1;
  }
  return *value;
}

// Every row of the three tables as text, to check that an operation wrote nothing.
inline std::vector<std::string> snapshot(store::Database& db) {
  std::vector<std::string> rows;
  for (std::string_view sql : {
           "SELECT 'p' || quote(id) || quote(name) || quote(source) || quote(notes) || quote(tags)"
           " || quote(pinned) || quote(created_at) || quote(updated_at) || "
           "quote(current_version_id)"
           " FROM prompts ORDER BY id",
           "SELECT 'v' || quote(id) || quote(prompt_id) || quote(version) || quote(content)"
           " || quote(created_at) || quote(parent_version_id) FROM versions ORDER BY id",
           "SELECT 's' || quote(key) || quote(value) FROM settings ORDER BY key",
       }) {
    auto part = query_texts(db, sql);
    rows.insert(rows.end(), part.begin(), part.end());
  }
  return rows;
}

// Passes when two snapshots hold the same rows; otherwise names only the rows that went and
// the rows that came.
inline ::testing::AssertionResult same_rows(const std::vector<std::string>& before,
                                            const std::vector<std::string>& after) {
  if (before == after) return ::testing::AssertionSuccess();
  auto result = ::testing::AssertionFailure();
  for (const auto& row : before) {
    if (std::find(after.begin(), after.end(), row) == after.end()) result << "\n  went: " << row;
  }
  for (const auto& row : after) {
    if (std::find(before.begin(), before.end(), row) == before.end()) result << "\n  came: " << row;
  }
  return result;
}

}  // namespace quillcase::testing
