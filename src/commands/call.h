// The command layer's side of a page call: the call interface's types under the command layer's
// names, and `dispatch_command`, which the app installs as the host's command handler.
#pragma once

#include "ipc/call.h"

namespace quillcase::commands {

using ipc::AppHandle;
using ipc::Arguments;
using ipc::ArgumentText;
using ipc::Bytes;
using ipc::Call;
using ipc::parse_argument_text;
using ipc::Responder;
using ipc::TaskRuntime;
using ipc::UnparsedArguments;

// Starts the named command as a task and returns true, or returns false for a name that is
// none of the 17 (the host then answers "Command {} not found"). Never blocks.
bool dispatch_command(Call call);

}  // namespace quillcase::commands
