// The updater plugin: registered with its commands and the update feed settings of the
// application context. The window's grant does not allow these commands, so the host refuses
// them before they arrive here.
// Thread rule: GTK main thread.
#pragma once

#include <memory>

#include "host/plugin.h"

namespace quillcase::host::plugins {

struct UpdaterBuilder {
  std::unique_ptr<Plugin> build() const;
};

}  // namespace quillcase::host::plugins
