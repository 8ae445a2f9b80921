// The AI settings read from the private settings file: a file that is not JSON, or that holds a
// number no double holds, is passed over like a missing one, and the next read goes on.
#include "app/ai_settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/scratch_dir.h"

namespace {

using quillcase::app::AiSettings;
using quillcase::app::kDefaultAiBaseUrl;
using quillcase::app::load_ai_settings;

// The configuration folder of this test process; GLib reads $XDG_CONFIG_HOME once, on first use,
// so it is set before any read.
const std::filesystem::path& config_home() {
  static const quillcase::testing::ScratchDir dir;
  static const bool set = [] {
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    ::unsetenv("QUILLCASE_AI_API_KEY");
    ::unsetenv("QUILLCASE_AI_BASE_URL");
    return true;
  }();
  static_cast<void>(set);
  return dir.path();
}

// The settings read with `text` as the identifier's private settings file.
AiSettings read_with_file(const std::string& identifier, const std::string& text) {
  const std::filesystem::path folder = config_home() / identifier;
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / "ai.json";
  std::ofstream(file, std::ios::binary) << text;
  ::chmod(file.c_str(), 0600);
  return load_ai_settings(identifier);
}

struct FileCase {
  const char* label;
  std::string text;
  std::optional<std::string> api_key;
  std::string base_url;
};

TEST(AiSettings, AFileThatDoesNotParseIsPassedOverAndTheNextIsRead) {
  const std::string digits(400, '9');
  const std::string fallback(kDefaultAiBaseUrl);
  const FileCase cases[] = {
      {"plain", R"({"apiKey": "k", "baseUrl": "http://127.0.0.1:9/"})", "k", "http://127.0.0.1:9/"},
      {"not_json", R"({"apiKey": "k",)", std::nullopt, fallback},
      {"overflow", R"({"apiKey": "k", "baseUrl": 1e400})", std::nullopt, fallback},
      {"overflow_elsewhere", R"({"apiKey": "k", "n": -1e309})", std::nullopt, fallback},
      {"long_integer", R"({"apiKey": "k", "n": )" + digits + "}", std::nullopt, fallback},
      {"nested", R"({"apiKey": "k", "n": [{"m": [)" + digits + "]}]}", std::nullopt, fallback},
      {"number_alone", "1e400", std::nullopt, fallback},
      {"next", R"({"apiKey": "next", "baseUrl": "http://127.0.0.1:9/next"})", "next",
       "http://127.0.0.1:9/next"},
  };
  for (const FileCase& c : cases) {
    const AiSettings settings = read_with_file(c.label, c.text);
    EXPECT_EQ(settings.api_key, c.api_key) << c.label;
    EXPECT_EQ(settings.base_url, c.base_url) << c.label;
  }
}

}  // namespace
