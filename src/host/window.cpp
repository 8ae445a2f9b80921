#include "host/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "glib_util/glib_handle.h"
#include "host/acl.h"
#include "host/bridge.h"

namespace quillcase::host {

GtkWidget* create_window(const WindowConfig& config, const AppContext& context,
                         WebKitWebView* view) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gtk_window = GTK_WINDOW(window);
  gtk_window_set_title(gtk_window, config.title.c_str());
  gtk_window_set_role(gtk_window, config.label.c_str());
  gtk_window_set_default_size(gtk_window, config.width, config.height);
  if (config.min_width || config.min_height) {
    GdkGeometry hints{};
    hints.min_width = config.min_width.value_or(0);
    hints.min_height = config.min_height.value_or(0);
    gtk_window_set_geometry_hints(gtk_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (config.center) gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(gtk_window, config.resizable);
  gtk_window_set_decorated(gtk_window, config.decorations);
  gtk_window_set_accept_focus(gtk_window, config.focus);
  if (config.maximized) gtk_window_maximize(gtk_window);
  if (config.fullscreen) gtk_window_fullscreen(gtk_window);

  const int side = context.window_icon_size;
  if (context.window_icon.size() == static_cast<std::size_t>(side * side * 4)) {
    const GObjectHandle<GdkPixbuf> icon(gdk_pixbuf_new_from_data(context.window_icon.data(),
                                                                 GDK_COLORSPACE_RGB, TRUE, 8, side,
                                                                 side, side * 4, nullptr, nullptr));
    gtk_window_set_icon(gtk_window, icon.get());
  }

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // window.close() from the page, or the automation session closing it.
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
  return window;
}

std::expected<void, HostError> open_with_system(const std::string& uri) {
  GErrorHandle error;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, error.out())) return {};
  return std::unexpected(HostError{"CannotOpen", error ? error.get()->message : "failed to open"});
}

namespace {

std::string scheme_of(const char* uri) {
  std::string s = take_text(g_uri_parse_scheme(uri));
  for (char& c : s) c = static_cast<char>(g_ascii_tolower(c));
  return s;
}

bool is_browser_scheme(const char* uri) {
  const std::string s = scheme_of(uri);
  return s == "http" || s == "https" || s == "mailto" || s == "tel";
}

bool is_web_scheme(const char* uri) {
  const std::string s = scheme_of(uri);
  return s == "http" || s == "https";
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer user_data) {
  const auto* policy = static_cast<const NavigationPolicy*>(user_data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // A document of another origin never replaces the app in the main frame.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* uri =
        webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (webkit_response_policy_decision_is_main_frame_main_resource(response) &&
        !is_app_uri(uri, policy->dev_url)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const bool redirect = webkit_navigation_action_is_redirect(action);
  // The app's own pages; a redirect from elsewhere into the app's scheme is not one of them.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(uri, policy->dev_url) &&
      !(redirect && !is_web_scheme(uri))) {
    return FALSE;
  }

  // A user's click on a link to an outside address goes to the system browser, when the
  // opener scope allows the address, and the view stays where it is.
  const bool link_click =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
      webkit_navigation_action_is_user_gesture(action);
  if (link_click && is_browser_scheme(uri) && check_opener_url(*policy->grant, uri)) {
    open_with_system(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Any other address outside http and https (about:blank, another host of the app's scheme,
  // data:, blob:, file:) is refused before any request: in the main frame it would replace the
  // app with a page that fails or has no bridge, and no frame of the app's page needs one.
  if (!is_web_scheme(uri)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // An outside http(s) address may be a frame inside the page: the decision does not say which
  // frame it is for. In the main frame the response check above stops it before its document
  // replaces the app, and a failure before any response is kept off the screen (on_load_failed).
  return FALSE;
}

// A main-frame load that failed (refused by the checks above, or failed before any response)
// leaves the app's document as it is: no error page takes its place and nothing is reloaded.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError*,
                        gpointer user_data) {
  const auto* policy = static_cast<const NavigationPolicy*>(user_data);
  return failing_uri == nullptr || !is_app_uri(failing_uri, policy->dev_url) ? TRUE : FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace

void install_navigation_lock(WebKitWebView* view, const NavigationPolicy* policy) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy),
                   const_cast<NavigationPolicy*>(policy));
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed),
                   const_cast<NavigationPolicy*>(policy));
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
}

}  // namespace quillcase::host
