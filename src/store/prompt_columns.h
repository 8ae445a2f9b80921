// Reading the nine prompt-row columns shared by the listing query and the export query
// (id, name, source, notes, tags, pinned, created_at, updated_at, current_version_id).
#pragma once

#include <utility>

#include "store/prompt.h"
#include "store/sql.h"

namespace quillcase::store {

// Fills the shared fields of a Prompt or PromptWithVersions. Tags are read first, so with
// several bad columns the error names the tags column.
template <typename Record>
DbResult<void> read_prompt_columns(const Row& row, Record& record) {
  auto tags = row.text(4);
  if (!tags) return std::unexpected(tags.error());
  record.tags = decode_tags(*tags);
  auto id = row.i64(0);
  if (!id) return std::unexpected(id.error());
  record.id = *id;
  auto name = row.text(1);
  if (!name) return std::unexpected(name.error());
  record.name = std::move(*name);
  auto source = row.opt_text(2);
  if (!source) return std::unexpected(source.error());
  record.source = std::move(*source);
  auto notes = row.opt_text(3);
  if (!notes) return std::unexpected(notes.error());
  record.notes = std::move(*notes);
  auto pinned = row.i32(5);
  if (!pinned) return std::unexpected(pinned.error());
  record.pinned = *pinned != 0;
  auto created_at = row.text(6);
  if (!created_at) return std::unexpected(created_at.error());
  record.created_at = std::move(*created_at);
  auto updated_at = row.text(7);
  if (!updated_at) return std::unexpected(updated_at.error());
  record.updated_at = std::move(*updated_at);
  auto current = row.opt_i64(8);
  if (!current) return std::unexpected(current.error());
  record.current_version_id = *current;
  return {};
}

}  // namespace quillcase::store
