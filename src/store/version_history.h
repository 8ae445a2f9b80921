// Store-internal helpers shared by the writers that add a version (update and roll-back).
#pragma once

#include <cstdint>
#include <string>

struct sqlite3;

namespace quillcase::store {

// The number of the prompt's current version; "1.0.0" when it cannot be read (no such prompt,
// no current version, or any failure of the query).
std::string current_version_number(sqlite3* db, std::int64_t prompt_id);

}  // namespace quillcase::store
