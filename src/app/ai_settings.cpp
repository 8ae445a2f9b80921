/*
 * Builds the AI settings from a JSON file in the user's configuration folder, lets two environment
 * variables override each value, and shapes the result for the page. A symbolic link, a
 * non-regular file or a file that others can read yields no values from the file.
 */
#include "app/ai_settings.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "util/handle.h"

namespace quillcase::app {
namespace {

// An empty variable counts as unset, so it never clears a value that came from the file.
std::optional<std::string> non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// The file's members, when the file is a regular file readable by its owner alone.
std::optional<nlohmann::json> read_private_json(const std::string& path) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link. The checks
  // below run on this descriptor, so they judge the same file that is then read.
  const Handle<int, ReleaseWith<::close>, -1> fd(
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return std::nullopt;
  struct stat info {};
  const bool private_file =
      ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
      (info.st_mode & (S_IRWXG | S_IRWXO)) == 0 && (info.st_mode & S_IRUSR) != 0;
  if (!private_file) return std::nullopt;
  std::string text;
  char buffer[4096];
  ssize_t n;
  // Reading stops once the text reaches 1 MiB or more, and the chunk read during that last test is
  // dropped.
  while ((n = ::read(fd.get(), buffer, sizeof buffer)) > 0 && text.size() < (1u << 20)) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  return doc;
}

}  // namespace

AiSettings load_ai_settings(std::string_view identifier) {
  AiSettings settings;
  std::string path =
      std::string(g_get_user_config_dir()) + "/" + std::string(identifier) + "/ai.json";
  if (auto doc = read_private_json(path)) {
    auto key = doc->find("apiKey");
    if (key != doc->end() && key->is_string() && !key->get<std::string>().empty())
      settings.api_key = key->get<std::string>();
    auto base = doc->find("baseUrl");
    if (base != doc->end() && base->is_string() && !base->get<std::string>().empty())
      settings.base_url = base->get<std::string>();
  }
  if (auto key = non_empty_env("QUILLCASE_AI_API_KEY")) settings.api_key = std::move(key);
  if (auto base = non_empty_env("QUILLCASE_AI_BASE_URL")) settings.base_url = std::move(*base);
  return settings;
}

nlohmann::json ai_page_value(const AiSettings& settings) {
  return {{"apiKey", settings.api_key ? nlohmann::json(*settings.api_key) : nlohmann::json()},
          {"baseUrl", settings.base_url}};
}

}  // namespace quillcase::app
