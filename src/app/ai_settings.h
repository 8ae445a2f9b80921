// The AI service settings of this installation, handed to the page: the API key (none when not
// configured) and the service's base address. The key is never logged or stored.
// Thread rule: a plain function of the environment and the file system; call it anywhere.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quillcase::app {

inline constexpr std::string_view kDefaultAiBaseUrl = "https://open.bigmodel.cn";
// The member of `window.__QUILLCASE__` that carries them.
inline constexpr const char* kAiPageValue = "ai";

struct AiSettings {
  std::optional<std::string> api_key;
  std::string base_url{kDefaultAiBaseUrl};
};

// QUILLCASE_AI_API_KEY / QUILLCASE_AI_BASE_URL win; otherwise the members "apiKey" / "baseUrl"
// of $XDG_CONFIG_HOME/<identifier>/ai.json, read only when no one but its owner may read it.
AiSettings load_ai_settings(std::string_view identifier);

// As the page reads them: {"apiKey": <key or null>, "baseUrl": <address>}.
nlohmann::json ai_page_value(const AiSettings& settings);

}  // namespace quillcase::app
