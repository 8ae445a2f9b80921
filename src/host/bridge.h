// The command bridge: the script that gives the application's pages
// `window.__QUILLCASE__.invoke`, the router that takes each call through the permission check
// to a plugin or to the command handler, and the WebKit message handler between the two.
// Thread rule: everything here runs on the GTK main thread; answers may be sent from any
// thread through the call's `PromiseChannel`.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "host/promise_channel.h"
#include "host/reply_store.h"

typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebView WebKitWebView;

namespace quillcase::host {

inline constexpr const char* kBridgeHandlerName = "quillcase";
inline constexpr const char* kForeignPageText =
    "the command bridge answers only the application's own pages";

struct BridgeSettings {
  std::string token;  // known only to the bridge script of the application's pages
  nlohmann::json page_values = nlohmann::json::object();  // RunOptions::page_values
  bool development = false;
};

// The document-start script for the top frame of the application's pages.
std::string bridge_script(const BridgeSettings& settings);

// Whether `uri` belongs to the application: its own origin, or the development server's origin
// when `dev_url` is not empty.
bool is_app_uri(std::string_view uri, std::string_view dev_url);

class Router {
 public:
  Router(const AppContext& context, const std::vector<std::unique_ptr<Plugin>>& plugins,
         CommandHandler handler, std::shared_ptr<ipc::TaskRuntime> runtime, PluginHost& host)
      : context_(context),
        plugins_(plugins),
        handler_(std::move(handler)),
        runtime_(std::move(runtime)),
        host_(host) {}

  // Exactly one answer reaches `promise`, now or later. A command call goes to the handler as
  // an ipc::Call with the context's identifier, this router's run time and a responder that
  // answers `promise`.
  void route(std::string command, Arguments arguments, std::string_view window_label,
             bool local_page, std::shared_ptr<PromiseChannel> promise);

 private:
  const AppContext& context_;
  const std::vector<std::unique_ptr<Plugin>>& plugins_;
  CommandHandler handler_;
  std::shared_ptr<ipc::TaskRuntime> runtime_;
  PluginHost& host_;
};

// Registers the message handler on `manager` and adds the bridge and plugin scripts for the
// app origin (and `dev_url`'s origin when not empty). `router` must outlive the manager; large
// replies to the app origin's page wait in `replies` until the page fetches them.
void attach_bridge(WebKitUserContentManager* manager, WebKitWebView* view, Router* router,
                   std::shared_ptr<ReplyStore> replies, const BridgeSettings& settings,
                   const std::vector<std::string>& plugin_scripts, std::string dev_url,
                   std::string window_label);

}  // namespace quillcase::host
