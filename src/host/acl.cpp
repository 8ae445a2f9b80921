#include "host/acl.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace quillcase::host {

std::expected<Grant, std::string> parse_grant(std::string_view json_text) {
  try {
    const nlohmann::json doc = nlohmann::json::parse(json_text);
    Grant grant;
    grant.window_patterns = doc.at("windows").get<std::vector<std::string>>();
    grant.local_only = doc.value("local", true);
    for (const auto& [space, commands] : doc.at("allow").items()) {
      for (const auto& command : commands) {
        grant.allowed.insert(fmt::format("{}{}|{}", kPluginPrefix, space, command.get<std::string>()));
      }
    }
    const auto& scopes = doc.at("scopes");
    if (scopes.contains("opener")) {
      for (const auto& entry : scopes["opener"].value("allow", nlohmann::json::array()))
        grant.opener_allow.push_back(entry.at("url").get<std::string>());
      for (const auto& entry : scopes["opener"].value("deny", nlohmann::json::array()))
        grant.opener_deny.push_back(entry.at("url").get<std::string>());
    }
    if (scopes.contains("fs")) {
      for (const auto& entry : scopes["fs"].value("allow", nlohmann::json::array()))
        grant.fs_allow.push_back(entry.at("path").get<std::string>());
      for (const auto& entry : scopes["fs"].value("deny", nlohmann::json::array()))
        grant.fs_deny.push_back(entry.at("path").get<std::string>());
    }
    return grant;
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(fmt::format("bad permission grant: {}", e.what()));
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

std::optional<std::string> check_command(const Grant& grant, std::string_view command,
                                         std::string_view window_label, bool local_page) {
  if (!command.starts_with(kPluginPrefix)) return std::nullopt;
  bool window_granted = false;
  for (const std::string& pattern : grant.window_patterns) {
    if (glob_match(pattern, window_label)) window_granted = true;
  }
  const bool page_granted = local_page || !grant.local_only;
  if (window_granted && page_granted && grant.allowed.contains(command)) return std::nullopt;
  return not_allowed_text(command);
}

std::optional<std::string> check_opener_url(const Grant& grant, std::string_view url) {
  for (const std::string& pattern : grant.opener_deny) {
    if (glob_match(pattern, url)) return fmt::format("Not allowed to open url {}", url);
  }
  for (const std::string& pattern : grant.opener_allow) {
    if (glob_match(pattern, url)) return std::nullopt;
  }
  return fmt::format("Not allowed to open url {}", url);
}

bool fs_path_allowed(const Grant& grant, std::string_view path) {
  for (const std::string& pattern : grant.fs_deny) {
    if (glob_match(pattern, path)) return false;
  }
  for (const std::string& pattern : grant.fs_allow) {
    if (glob_match(pattern, path)) return true;
  }
  return false;
}

}  // namespace quillcase::host
