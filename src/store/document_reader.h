// Reading an export document straight from JSON text into its records, without a JSON tree of
// the whole text: the way a large import's argument is read.
#pragma once

#include <optional>
#include <string_view>

#include "store/export.h"

namespace quillcase::store {

// The document under the member `key` of the object that `text` holds, when the text is valid
// JSON, holds `key` once, and that document is one ExportData::from_json reads without a
// problem, given in the object form throughout (every record an object, every required field
// present, every value of its field's type). Members of other names are skipped, at every level.
// Anything else gives none, and the caller reads the parsed text with ExportData::from_json,
// which gives the refusal; so for every text this gives either none or what that read gives.
std::optional<ExportData> read_plain_export_member(std::string_view text, std::string_view key);

}  // namespace quillcase::store
