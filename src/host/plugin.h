// A host plugin: a namespace of "plugin:<name>|<command>" commands, plus scripts it injects
// into the application's pages.
// Thread rule: every member runs on the GTK main thread.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "host/promise_channel.h"

typedef struct _GtkWindow GtkWindow;

namespace quillcase::host {

struct AppContext;

// What the host offers its plugins.
class PluginHost {
 public:
  virtual ~PluginHost() = default;
  virtual const AppContext& context() const = 0;
  virtual GtkWindow* main_window() const = 0;  // null before the window exists
};

struct PluginCall {
  std::string command;       // the name after "|"
  nlohmann::json arguments;  // a byte payload arrives as null
  std::shared_ptr<PromiseChannel> promise;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Scripts injected at document start into the top frame of the application's pages.
  virtual std::vector<std::string> page_scripts() const { return {}; }
  // Handles the call and answers through its promise channel; false when the plugin has no such
  // command.
  virtual bool handle(PluginCall& call, PluginHost& host) = 0;
};

}  // namespace quillcase::host
