// The import's two readers of an export document, as the reader fuzz target calls them: the one
// place that names their entry points.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "store/export.h"

namespace quillcase::fuzzing {

// A document read from argument text, or the refusal the import would answer with.
using ReadDocument = std::expected<store::ExportData, std::string>;

// The fast reader the import command tries first: the records, or none when it leaves the text to
// the tree reader.
std::optional<store::ExportData> read_with_fast_reader(std::string_view argument_text);

// The tree reader: the text parsed whole into a JSON value, then its `data` read from that value.
ReadDocument read_with_tree_reader(std::string_view argument_text);

// What the import command reads from its argument text: the fast reader, else the tree reader.
ReadDocument read_as_import(std::string_view argument_text);

}  // namespace quillcase::fuzzing
