// The opener plugin: opens addresses in the system's default program within the opener scope,
// shows a file in its folder, and (when switched on) injects the link-click script that sends
// outside links of the page to "plugin:opener|open_url".
// Thread rule: GTK main thread.
#pragma once

#include <memory>

#include "host/plugin.h"

namespace quillcase::host::plugins {

std::unique_ptr<Plugin> make_opener(bool open_links);

// The script injected into the application's pages when link handling is on.
const char* link_click_script();

}  // namespace quillcase::host::plugins
