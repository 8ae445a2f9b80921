/*
 * Turns a JSON permission grant into a Grant and answers the checks made against it: whether a
 * "plugin:" command may run for a given window and page, and whether an opener URL or file path
 * falls inside its scope. parse_grant fills every list once and the checks only read them, with
 * each pattern test going through glob_match. In both scopes a deny pattern wins over any allow
 * pattern, and an empty allow list admits nothing.
 */
#include "host/acl.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

namespace quillcase::host {

namespace {

// The `key` members of the entries in scopes[plugin][list] ("allow" or "deny").
std::vector<std::string> scope_patterns(const nlohmann::json& scopes, const char* plugin,
                                        const char* list, const char* key) {
  std::vector<std::string> patterns;
  // A plugin missing from "scopes" gives an empty list, and value() treats a missing "allow" or
  // "deny" list as empty; an entry without `key` throws, which parse_grant reports as a bad grant.
  if (!scopes.contains(plugin)) return patterns;
  for (const auto& entry : scopes[plugin].value(list, nlohmann::json::array()))
    patterns.push_back(entry.at(key).get<std::string>());
  return patterns;
}

bool matches_any(const std::vector<std::string>& patterns, std::string_view text) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [text](const std::string& pattern) { return glob_match(pattern, text); });
}

}  // namespace

std::expected<Grant, HostError> parse_grant(std::string_view json_text) {
  try {
    const nlohmann::json doc = nlohmann::json::parse(json_text);
    Grant grant;
    // "windows", "allow" and "scopes" are required, since at() throws when one is missing; only
    // "local" has a default, true.
    grant.window_patterns = doc.at("windows").get<std::vector<std::string>>();
    grant.local_only = doc.value("local", true);
    for (const auto& [space, commands] : doc.at("allow").items()) {
      for (const auto& command : commands) {
        // Each command is stored under its full name, so namespace "dialog" with command "save"
        // becomes "plugin:dialog|save", the exact text check_command looks up.
        grant.allowed.insert(
            fmt::format("{}{}|{}", kPluginPrefix, space, command.get<std::string>()));
      }
    }
    const auto& scopes = doc.at("scopes");
    grant.opener_allow = scope_patterns(scopes, "opener", "allow", "url");
    grant.opener_deny = scope_patterns(scopes, "opener", "deny", "url");
    grant.fs_allow = scope_patterns(scopes, "fs", "allow", "path");
    grant.fs_deny = scope_patterns(scopes, "fs", "deny", "path");
    return grant;
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(
        HostError{"BadGrant", fmt::format("bad permission grant: {}", e.what())});
  }
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative match with backtracking to the last "*".
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string not_allowed_text(std::string_view command) {
  return fmt::format("Command {} not allowed by ACL", command);
}

std::string not_found_text(std::string_view command) {
  return fmt::format("Command {} not found", command);
}

std::expected<void, HostError> check_command(const Grant& grant, std::string_view command,
                                             std::string_view window_label, bool local_page) {
  // Commands outside the "plugin:" namespace are left to the router's other checks.
  if (!command.starts_with(kPluginPrefix)) return {};
  const bool window_granted = matches_any(grant.window_patterns, window_label);
  // A page the app does not serve itself is granted only when the grant is not local-only.
  const bool page_granted = local_page || !grant.local_only;
  if (window_granted && page_granted && grant.allowed.contains(command)) return {};
  return std::unexpected(HostError{"NotAllowedByAcl", not_allowed_text(command)});
}

std::expected<void, HostError> check_opener_url(const Grant& grant, std::string_view url) {
  if (!matches_any(grant.opener_deny, url) && matches_any(grant.opener_allow, url)) return {};
  return std::unexpected(
      HostError{"NotAllowedToOpen", fmt::format("Not allowed to open url {}", url)});
}

bool fs_path_allowed(const Grant& grant, std::string_view path) {
  return !matches_any(grant.fs_deny, path) && matches_any(grant.fs_allow, path);
}

}  // namespace quillcase::host
