// The engine's own floor for the window benchmarks: the least a GTK 3 + WebKitGTK 4.1 program
// needs to show a page. One 1200 x 800 window whose web view shows an empty page served from a
// custom scheme, with the engine's defaults everywhere else (default web context and website
// data, no sandbox, no user scripts, no message handlers).
//   quillcase_engine_floor [--automation]
// With --automation (as WebKitWebDriver starts a browser) it allows automation and hands the
// session its one view, so the window benchmarks can drive it like the app.
// Env: QUILLCASE_FLOOR_SANDBOX=1 turns the web process sandbox on, to tell its share apart.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace {

constexpr const char* kScheme = "floor";
constexpr const char* kPageUri = "floor://page/index.html";
constexpr const char kPage[] =
    "<!DOCTYPE html>\n<html><head><meta "
    "charset=\"utf-8\"><title>floor</title></head><body></body></html>\n";

WebKitWebView* the_view = nullptr;

void serve_page(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr);
  webkit_uri_scheme_request_finish(request, stream, sizeof kPage - 1, "text/html");
  g_object_unref(stream);
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer) { return the_view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  // The name the window benchmarks' driver session asks for (it drives the app by that name).
  webkit_application_info_set_name(info, "Quillcase");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  bool automation = false;
  for (int i = 1; i < argc; ++i)
    automation = automation || std::strcmp(argv[i], "--automation") == 0;
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_get_default();
  const char* sandbox = g_getenv("QUILLCASE_FLOOR_SANDBOX");
  if (sandbox != nullptr && std::strcmp(sandbox, "1") == 0)
    webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_register_uri_scheme(context, kScheme, serve_page, nullptr, nullptr);
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }

  the_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                          "is-controlled-by-automation", automation ? TRUE : FALSE,
                                          nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(the_view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect_swapped(the_view, "close", G_CALLBACK(gtk_widget_destroy), window);

  webkit_web_view_load_uri(the_view, kPageUri);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
