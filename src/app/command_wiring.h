// The wiring between the host and the command layer: the host's command handler that hands
// each call to `dispatch_command`, with the host's promise channel and worker pool behind the
// command layer's responder and run time.
// Thread rule: the handler runs on the GTK main thread and never blocks.
#pragma once

#include "host/host.h"

namespace quillcase::app {

bool handle_command(host::CommandCall call);

}  // namespace quillcase::app
