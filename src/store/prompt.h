// The prompt record as the store hands it to the commands: the fields every prompt row holds
// (shared with the export's prompt), its JSON form, its row reader and the reading of the tags
// column.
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

// The nine columns of a prompts row: id, name, source, notes, tags, pinned, created_at,
// updated_at, current_version_id.
struct PromptFields {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> source;
  std::optional<std::string> notes;
  std::vector<std::string> tags;
  bool pinned = false;
  std::string created_at;
  std::string updated_at;
  std::optional<std::int64_t> current_version_id;

  // The members id to pinned, then those from created_at on: a record's own members stand
  // between them or after them. `Sink` is a JsonWriter or a JsonTree.
  template <typename Sink>
  void write_leading_members(Sink& sink) const {
    sink.member("id", id);
    sink.member("name", name);
    sink.member("source", json_or_null(source));
    sink.member("notes", json_or_null(notes));
    sink.member("tags", tags);
    sink.member("pinned", pinned);
  }
  template <typename Sink>
  void write_trailing_members(Sink& sink) const {
    sink.member("created_at", created_at);
    sink.member("updated_at", updated_at);
    sink.member("current_version_id", json_or_null(current_version_id));
  }
};

struct Prompt : PromptFields {
  std::string content;
  std::string version;

  // The eleven keys: the prompt fields with content and version after pinned.
  template <typename Sink>
  void write_json(Sink& sink) const {
    sink.begin_object();
    write_leading_members(sink);
    sink.member("content", content);
    sink.member("version", version);
    write_trailing_members(sink);
    sink.end_object();
  }
  Json to_json() const { return to_json_tree(*this); }
};

Json prompts_to_json(const std::vector<Prompt>& prompts);

// The first five lines of the listing statement; search and category listing reuse them.
extern const std::string_view kPromptQueryBase;
// The listing's order, its sixth line: pinned first, then the newest change first. Search and
// category listing end with it too.
extern const std::string_view kListingOrder;

// Reads the nine prompt columns (in that order, from index 0) of the listing or the export
// query. Tags are read first, so with several bad columns the error names the tags column.
DbResult<void> read_prompt_fields(const Row& row, PromptFields& fields);

// One row of the prompt query to a record: the prompt columns, then content and version
// (defaults "" and "1.0.0" without a current version).
DbResult<Prompt> prompt_from_row(const Row& row);

// The tags column text to a list: "" is empty, a JSON array of strings is taken as it is
// (read_tag_array), anything else is split at commas.
std::vector<std::string> decode_tags(std::string_view text);
// A tags column text read strictly as a JSON array of strings (white space around tokens
// allowed); nullopt for anything else. The listing falls back to a comma split on nullopt; the
// tag listing and the category counts skip the row.
std::optional<std::vector<std::string>> read_tag_array(std::string_view text);
// Splits at every ASCII comma, keeps empty pieces and trims Unicode white space from each.
std::vector<std::string> split_tag_text(std::string_view text);

}  // namespace quillcase::store
