#include "commands/import_argument.h"

namespace quillcase::commands {

ArgResult<store::ExportData> read_export_data_argument(const Arguments& args) {
  return read_argument(args, "import_data", "data", store::ExportData::from_json, false);
}

}  // namespace quillcase::commands
