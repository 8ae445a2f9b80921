// Reading the nine prompt-row columns shared by the listing query and the export query
// (id, name, source, notes, tags, pinned, created_at, updated_at, current_version_id).
#pragma once

#include <utility>

#include "store/prompt.h"
#include "store/sql.h"
#include "util/try.h"

namespace quillcase::store {

// Fills the shared fields of a Prompt or PromptWithVersions. Tags are read first, so with
// several bad columns the error names the tags column.
template <typename Record>
DbResult<void> read_prompt_columns(const Row& row, Record& record) {
  auto tags = row.text(4);
  QUILLCASE_TRY(tags);
  record.tags = decode_tags(*tags);
  auto id = row.i64(0);
  QUILLCASE_TRY(id);
  record.id = *id;
  auto name = row.text(1);
  QUILLCASE_TRY(name);
  record.name = std::move(*name);
  auto source = row.opt_text(2);
  QUILLCASE_TRY(source);
  record.source = std::move(*source);
  auto notes = row.opt_text(3);
  QUILLCASE_TRY(notes);
  record.notes = std::move(*notes);
  auto pinned = row.i32(5);
  QUILLCASE_TRY(pinned);
  record.pinned = *pinned != 0;
  auto created_at = row.text(6);
  QUILLCASE_TRY(created_at);
  record.created_at = std::move(*created_at);
  auto updated_at = row.text(7);
  QUILLCASE_TRY(updated_at);
  record.updated_at = std::move(*updated_at);
  auto current = row.opt_i64(8);
  QUILLCASE_TRY(current);
  record.current_version_id = *current;
  return {};
}

}  // namespace quillcase::store
