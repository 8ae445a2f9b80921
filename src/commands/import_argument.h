// Reading the whole export document that import_data takes as its `data` argument.
#pragma once

#include "commands/args.h"
#include "commands/call.h"
#include "store/export.h"

namespace quillcase::commands {

// The document under `data`, or the refusal "invalid args `data` for command `import_data`: ..."
// with the missing-key, bytes-payload or document reader's message. Argument text (unparsed) is
// read straight into the records when it is plain, else parsed and read as a JSON value.
ArgResult<store::ExportData> read_export_data_argument(const Arguments& args);

}  // namespace quillcase::commands
