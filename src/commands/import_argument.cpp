#include "commands/import_argument.h"

#include "store/document_reader.h"

namespace quillcase::commands {

ArgResult<store::ExportData> read_export_data_argument(const Arguments& args) {
  if (const auto* text = std::get_if<ArgumentText>(&args)) {
    // A plain document is read straight from the text; any other text is parsed whole and
    // read as below, which gives the refusal.
    if (auto document = store::read_plain_export_member(text->text, "data")) {
      return std::move(*document);
    }
    return read_export_data_argument(parse_argument_text(text->text));
  }
  return read_argument(args, "import_data", "data", store::ExportData::from_json, false);
}

}  // namespace quillcase::commands
