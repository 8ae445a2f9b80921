// Passing a failure on: the one way a function hands the error of a failed std::expected result
// to its own caller (g++ 12's std::expected has no and_then). The caller's error type must be
// constructible from the result's.
//
//   QUILLCASE_TRY(stmt.execute());      // a result of its own
//   auto rows = stmt.query_all<Row>(read_row);
//   QUILLCASE_TRY(rows);                // a result kept for its value
#pragma once

#include <expected>
#include <utility>

#define QUILLCASE_TRY(...)                                                    \
  do {                                                                        \
    if (auto&& quillcase_try_result_ = (__VA_ARGS__); !quillcase_try_result_) \
      return std::unexpected(std::move(quillcase_try_result_.error()));       \
  } while (false)
