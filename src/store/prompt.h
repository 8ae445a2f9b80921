// The prompt record as the store hands it to the commands, and the reading of the tags column.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/db_error.h"
#include "store/json.h"

namespace quillcase::store {

class Row;

struct Prompt {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> source;
  std::optional<std::string> notes;
  std::vector<std::string> tags;
  bool pinned = false;
  std::string content;
  std::string version;
  std::string created_at;
  std::string updated_at;
  std::optional<std::int64_t> current_version_id;

  // The eleven keys in field order, absent values as null.
  Json to_json() const;
};

Json prompts_to_json(const std::vector<Prompt>& prompts);

// The first five lines of the listing statement; search and category listing reuse them.
extern const std::string_view kPromptQueryBase;
// The whole six-line listing statement.
extern const std::string_view kListPromptsSql;

// One row of the prompt query to a record; columns are read tags first, so a bad tags value
// is the error reported.
DbResult<Prompt> prompt_from_row(const Row& row);

// The tags column text to a list: "" is empty, a JSON array of strings is taken as it is,
// anything else is split at commas.
std::vector<std::string> decode_tags(std::string_view text);
// Splits at every ASCII comma, keeps empty pieces and trims Unicode white space from each.
std::vector<std::string> split_tag_text(std::string_view text);

}  // namespace quillcase::store
