// The application window: a GTK window holding the web view, with the navigation lock that
// keeps the main frame on the application's origin.
// Thread rule: GTK main thread only.
#pragma once

#include <expected>
#include <string>

#include "host/context.h"
#include "host/error.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace quillcase::host {

struct NavigationPolicy {
  std::string dev_url;  // empty outside a development build
  const Grant* grant;   // the opener scope, for links sent to the system browser
};

// Creates the top-level window for `config` around `view` (not yet shown).
GtkWidget* create_window(const WindowConfig& config, const AppContext& context,
                         WebKitWebView* view);

// Main frame stays on the app's origin; link clicks to other origins open in the system
// browser when the opener scope allows the address; new windows are refused.
void install_navigation_lock(WebKitWebView* view, const NavigationPolicy* policy);

// Opens `uri` with the desktop's default handler; fails with the desktop's error text.
std::expected<void, HostError> open_with_system(const std::string& uri);

}  // namespace quillcase::host
