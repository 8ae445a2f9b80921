// The updater plugin: registered with its commands and the update feed settings of the
// application context. The window's grant does not allow these commands, so the host refuses
// them before they arrive here.
// Thread rule: GTK main thread.
#pragma once

#include <memory>

#include "host/plugin.h"

namespace quillcase::host::plugins {

// The updater with its default settings; the feed comes from the application context.
std::unique_ptr<Plugin> make_updater();

}  // namespace quillcase::host::plugins
