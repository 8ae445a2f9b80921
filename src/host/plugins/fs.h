// The file-system plugin: the granted read commands, each refused for a path outside the
// file-system scope (which, as granted, holds no path at all).
// Thread rule: GTK main thread.
#pragma once

#include <memory>

#include "host/plugin.h"

namespace quillcase::host::plugins {

std::unique_ptr<Plugin> make_fs();

}  // namespace quillcase::host::plugins
