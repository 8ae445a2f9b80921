#include "host/host.h"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "glib_util/glib_handle.h"
#include "host/asset_protocol.h"
#include "host/bridge.h"
#include "host/random_id.h"
#include "host/window.h"
#include "host/worker_pool.h"
#include "util/try.h"

namespace quillcase::host {

Builder::Builder() = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

namespace {

// The process's arguments after the program name, as the kernel holds them.
std::vector<std::string> process_arguments() {
  std::vector<std::string> arguments;
  GMemHandle<gchar> contents;
  gsize length = 0;
  if (!g_file_get_contents("/proc/self/cmdline", contents.out(), &length, nullptr))
    return arguments;
  std::string_view all(contents.get(), length);
  bool first = true;
  while (!all.empty()) {
    const auto end = all.find('\0');
    if (!first) arguments.emplace_back(all.substr(0, end));
    first = false;
    if (end == std::string_view::npos) break;
    all.remove_prefix(end + 1);
  }
  return arguments;
}

// Everything the running application owns; lives on run's stack until the main loop ends.
class Application final : public PluginHost {
 public:
  Application(AppContext context, std::vector<std::unique_ptr<Plugin>> plugins,
              CommandHandler handler, RunOptions options)
      : context_(std::move(context)),
        plugins_(std::move(plugins)),
        options_(std::move(options)),
        runtime_(
            std::make_shared<WorkerPool>(std::clamp(std::thread::hardware_concurrency(), 2u, 8u))),
        router_(context_, plugins_, std::move(handler), runtime_, *this) {}

  // The window, and with it the view it holds, goes before the web context is released.
  ~Application() override {
    if (window_ != nullptr) gtk_widget_destroy(window_);
  }

  // Stops taking commands and waits a bounded time for the running ones; false when one is
  // still running (stuck, say, in a system call) after the wait.
  bool stop_commands() { return runtime_->shutdown(WorkerPool::kExitWait); }

  const AppContext& context() const override { return context_; }
  GtkWindow* main_window() const override {
    return window_ != nullptr ? GTK_WINDOW(window_) : nullptr;
  }

  std::expected<void, HostError> start() {
    const auto& args = options_.arguments;
    automation_ = std::find(args.begin(), args.end(), "--automation") != args.end();
    const auto main_config = std::find_if(context_.windows.begin(), context_.windows.end(),
                                          [](const WindowConfig& w) { return w.label == "main"; });
    if (main_config == context_.windows.end())
      return std::unexpected(HostError{"Setup", "no window \"main\""});
    window_label_ = main_config->label;

    GObjectHandle<WebKitWebsiteDataManager> data_manager;
    if (automation_) {
      data_manager.reset(webkit_website_data_manager_new_ephemeral());
    } else {
      const std::string data_dir =
          fmt::format("{}/{}/webview", g_get_user_state_dir(), context_.identifier);
      const std::string cache_dir =
          fmt::format("{}/{}", g_get_user_cache_dir(), context_.identifier);
      data_manager.reset(WEBKIT_WEBSITE_DATA_MANAGER(
          g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_dir.c_str(),
                       "base-cache-directory", cache_dir.c_str(), nullptr)));
    }
    web_context_.reset(webkit_web_context_new_with_website_data_manager(data_manager.get()));
    webkit_web_context_set_sandbox_enabled(web_context_.get(), TRUE);
    // The bridge's token: the page's messages carry it, and so do its fetches of held replies.
    const std::string token = random_hex();
    register_asset_protocol(web_context_.get(), &context_.assets, replies_, token);

    if (automation_) {
      webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
      g_signal_connect(web_context_.get(), "automation-started", G_CALLBACK(on_automation_started),
                       this);
    }

    const GObjectHandle<WebKitUserContentManager> content(webkit_user_content_manager_new());
    // A floating widget until the window takes it.
    view_ = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(), "user-content-manager",
        content.get(), "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));

    const std::string dev_url = options_.development ? context_.dev_url : std::string();
    std::vector<std::string> plugin_scripts;
    for (const auto& plugin : plugins_) {
      for (std::string& script : plugin->page_scripts())
        plugin_scripts.push_back(std::move(script));
    }
    const BridgeSettings settings{token, options_.page_values, options_.development};
    attach_bridge(content.get(), view_, &router_, replies_, settings, plugin_scripts, dev_url,
                  window_label_);

    policy_ = NavigationPolicy{dev_url, &context_.grant};
    install_navigation_lock(view_, &policy_);

    window_ = create_window(*main_config, context_, view_);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_window_destroyed), this);

    const std::string start_url = options_.development
                                      ? context_.dev_url
                                      : fmt::format("{}/{}", kAppOrigin, main_config->url);
    webkit_web_view_load_uri(view_, start_url.c_str());
    if (main_config->visible) gtk_widget_show_all(window_);
    if (main_config->focus) gtk_window_present(GTK_WINDOW(window_));
    return {};
  }

 private:
  static void on_window_destroyed(GtkWidget*, gpointer data) {
    auto* self = static_cast<Application*>(data);
    self->window_ = nullptr;
    gtk_main_quit();
  }

  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<Application*>(data);
    // One window: every request of the session gets the main view.
    return self->window_ != nullptr ? self->view_ : nullptr;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer data) {
    auto* self = static_cast<Application*>(data);
    const Handle<WebKitApplicationInfo*, ReleaseWith<webkit_application_info_unref>> info(
        webkit_application_info_new());
    const SemVer& version = self->context_.version;
    webkit_application_info_set_name(info.get(), self->context_.product_name.c_str());
    webkit_application_info_set_version(info.get(), static_cast<guint64>(version.major),
                                        static_cast<guint64>(version.minor),
                                        static_cast<guint64>(version.patch));
    webkit_automation_session_set_application_info(session, info.get());
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
  }

  AppContext context_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  RunOptions options_;
  std::shared_ptr<WorkerPool> runtime_;
  Router router_;
  std::shared_ptr<ReplyStore> replies_ = std::make_shared<ReplyStore>();
  NavigationPolicy policy_{};
  bool automation_ = false;
  std::string window_label_;
  GObjectHandle<WebKitWebContext> web_context_;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
};

}  // namespace

std::expected<void, HostError> Builder::run(AppContext context, RunOptions options) && {
  // The program name and class (X11 WM_CLASS, Wayland app id) are the identifier, so that a
  // desktop groups the window under the installed entry and its icon.
  g_set_prgname(context.identifier.c_str());
  g_set_application_name(context.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return std::unexpected(HostError{"CannotOpenDisplay", display != nullptr ? display : ""});
  }
  // Set after start-up, which would otherwise capitalise it from the program name.
  gdk_set_program_class(context.identifier.c_str());
  if (options.arguments.empty()) options.arguments = process_arguments();
  bool drained = true;
  {
    Application app(std::move(context), std::move(plugins_), std::move(handler_),
                    std::move(options));
    QUILLCASE_TRY(app.start());
    gtk_main();
    drained = app.stop_commands();
  }
  if (!drained) {
    // A command is still running after the bounded wait: end the process here rather than let
    // it meet the program's static destructors. Every store write is one transaction, so the
    // library stays whole.
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return {};
}

}  // namespace quillcase::host
