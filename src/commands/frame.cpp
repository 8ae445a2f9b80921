/*
 * Finds the per-user application data folder and opens the store inside it, and settles the page's
 * promise with a reply. home_dir backs app_data_dir, and app_data_dir backs open_database. Each
 * step adds its own prefix to a failure, so the reply shows whether the folder or the store
 * failed.
 */
#include "commands/frame.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "util/try.h"

namespace quillcase::commands {

namespace {

constexpr std::string_view kUnknownPath = "unknown path";

std::expected<std::filesystem::path, std::string> home_dir() {
  // An empty HOME counts as unset, so the password database is asked instead.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::filesystem::path(home);
  }
  // If the entry does not fit in these bytes, getpwuid_r returns nonzero and the result is
  // "unknown path".
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::filesystem::path(found->pw_dir);
  }
  return std::unexpected(std::string(kUnknownPath));
}

}  // namespace

std::expected<std::filesystem::path, std::string> app_data_dir(const AppHandle& app) {
  std::filesystem::path base;
  // An empty XDG_DATA_HOME is treated like an unset one.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data != '\0') {
    base = data;
  } else {
    auto home = home_dir();
    QUILLCASE_TRY(home);
    base = *home / ".local" / "share";
  }
  return base / app.identifier;
}

std::expected<store::Database, std::string> open_database(const AppHandle& app) {
  auto folder = app_data_dir(app);
  // A folder failure reads, for example, "Failed to get app data dir: unknown path".
  if (!folder) return std::unexpected(std::string(kDataDirPrefix) + folder.error());
  auto db = store::Database::open(*folder / kDatabaseFile);
  if (!db) return std::unexpected(std::string(kDatabasePrefix) + db.error().text());
  return std::move(*db);
}

void send_reply(Responder& responder, Reply reply) {
  if (reply) {
    responder.resolve(std::move(*reply));
  } else {
    responder.reject(std::move(reply.error()));
  }
}

}  // namespace quillcase::commands
