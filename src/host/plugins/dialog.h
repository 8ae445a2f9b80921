// The dialog plugin: the GTK file chooser for save and open, and message dialogs for ask,
// confirm and message. Options come as {"options": {...}} or as the top-level object.
// Thread rule: GTK main thread; each dialog answers its call when the user closes it.
#pragma once

#include <memory>

#include "host/plugin.h"

namespace quillcase::host::plugins {

std::unique_ptr<Plugin> make_dialog();

}  // namespace quillcase::host::plugins
