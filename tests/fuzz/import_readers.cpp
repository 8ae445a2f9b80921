/*
 * Three entry points name the import's readers for the reader fuzz target: the fast reader on the
 * document's `data` member, the tree reader on fully parsed argument text, and the import's own
 * combined path.
 */
#include "fuzz/import_readers.h"

#include "commands/import_argument.h"
#include "store/document_reader.h"

namespace quillcase::fuzzing {

std::optional<store::ExportData> read_with_fast_reader(std::string_view argument_text) {
  return store::read_plain_export_member(argument_text, "data");
}

ReadDocument read_with_tree_reader(std::string_view argument_text) {
  return commands::read_export_data_argument(commands::parse_argument_text(argument_text));
}

ReadDocument read_as_import(std::string_view argument_text) {
  return commands::read_export_data_argument(commands::ArgumentText{std::string(argument_text)});
}

}  // namespace quillcase::fuzzing
