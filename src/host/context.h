// The application context the host is started with: product, window, update feed settings,
// permission grant, embedded assets and window icon. Built once by the application, then owned
// by the host for the life of the process.
// Thread rule: built on the context thread, moved to the main thread, read-only afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/acl.h"
#include "host/asset_table.h"

namespace quillcase::host {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;
  std::string build;
};

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "Quillcase host";
  int width = 800;
  int height = 600;
  std::optional<int> min_width;
  std::optional<int> min_height;
  bool center = false;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool maximized = false;
  bool fullscreen = false;
};

struct UpdaterConfig {
  bool active = false;
  bool dialog = false;
  std::vector<std::string> endpoints;
  std::string pubkey;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;  // "quillcase"
};

struct AppContext {
  std::string product_name;
  std::string version_text;
  SemVer version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  bool global_script_interface = false;
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  PackageInfo package;
  UpdaterConfig updater;
  Grant grant;
  AssetTable assets;
  std::span<const std::uint8_t> window_icon;  // 32 x 32 RGBA, rows from the top
  int window_icon_size = 32;
};

}  // namespace quillcase::host
