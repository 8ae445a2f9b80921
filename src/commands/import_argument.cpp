#include "commands/import_argument.h"

#include <fmt/format.h>

#include "util/try.h"

namespace quillcase::commands {

ArgResult<store::ExportData> read_export_data_argument(const Arguments& args) {
  constexpr std::string_view kCommand = "import_data";
  constexpr std::string_view kKey = "data";
  auto value = lookup_argument(args, kCommand, kKey);
  QUILLCASE_TRY(value);
  if (*value == nullptr) {
    return std::unexpected(invalid_args(
        kKey, kCommand, fmt::format("command {} missing required key {}", kCommand, kKey)));
  }
  auto document = store::ExportData::from_json(**value);
  if (!document) return std::unexpected(invalid_args(kKey, kCommand, document.error()));
  return std::move(*document);
}

}  // namespace quillcase::commands
