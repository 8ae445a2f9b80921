// The window permission set: which "plugin:" commands a window may call, and the scopes of the
// opener and file-system plugins. Commands without the "plugin:" prefix are never checked.
// Thread rule: immutable after parsing; any thread may read it.
#pragma once

#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/error.h"

namespace quillcase::host {

inline constexpr std::string_view kPluginPrefix = "plugin:";

struct Grant {
  std::vector<std::string> window_patterns;    // window labels the grant applies to
  bool local_only = true;                      // only pages the application serves itself
  std::set<std::string, std::less<>> allowed;  // full names, "plugin:dialog|save"
  std::vector<std::string> opener_allow;       // url patterns
  std::vector<std::string> opener_deny;
  std::vector<std::string> fs_allow;  // path patterns
  std::vector<std::string> fs_deny;
};

// Reads the grant written as data: {"windows": [...], "local": bool, "allow": {namespace:
// [command, ...]}, "scopes": {"fs": {...}, "opener": {"allow": [{"url": ...}], ...}}}.
std::expected<Grant, HostError> parse_grant(std::string_view json_text);

// Whole-text match of a pattern where "*" stands for any run of characters.
bool glob_match(std::string_view pattern, std::string_view text);

std::string not_allowed_text(std::string_view command);
std::string not_found_text(std::string_view command);

// The check before any handler runs: a "plugin:" command that no rule grants to this window and
// page fails with not_allowed_text(command); any other call may go on.
std::expected<void, HostError> check_command(const Grant& grant, std::string_view command,
                                             std::string_view window_label, bool local_page);

// The opener's address check: fails with "Not allowed to open url " + url.
std::expected<void, HostError> check_opener_url(const Grant& grant, std::string_view url);

// The file-system scope: whether a path may be touched at all.
bool fs_path_allowed(const Grant& grant, std::string_view path);

}  // namespace quillcase::host
