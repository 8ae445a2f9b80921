// Store-internal helpers shared by the writers that add a version (create, samples, update and
// roll-back).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "store/db_error.h"

struct sqlite3;

namespace quillcase::store {

// The number of the prompt's current version; "1.0.0" when it cannot be read (no such prompt,
// no current version, or any failure of the query).
std::string current_version_number(sqlite3* db, std::int64_t prompt_id);

// Inserts a new prompt's first version "1.0.0" (no parent) and makes it current; runs inside the
// caller's transaction.
DbResult<void> add_first_version(sqlite3* db, std::int64_t prompt_id, std::string_view content,
                                 std::string_view timestamp);

}  // namespace quillcase::store
