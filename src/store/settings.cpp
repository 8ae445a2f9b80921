// Reading and writing one row of the settings table; keys and values are any texts.
#include <optional>
#include <string>
#include <string_view>

#include "store/database.h"
#include "store/sql.h"
#include "util/try.h"

namespace quillcase::store {

namespace {

constexpr std::string_view kGetSetting = "SELECT value FROM settings WHERE key = ?1";
constexpr std::string_view kSetSetting =
    "INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)";

}  // namespace

DbResult<std::optional<std::string>> Database::get_setting(const std::string& key) {
  auto stmt = Statement::prepare(connection(), kGetSetting);
  QUILLCASE_TRY(stmt);
  QUILLCASE_TRY(stmt->bind({std::string_view(key)}));
  auto has_row = stmt->step();
  QUILLCASE_TRY(has_row);
  // No row is not a failure: the key was never set.
  if (!*has_row) return std::optional<std::string>{};
  auto value = stmt->row().text(0);
  QUILLCASE_TRY(value);
  return std::optional<std::string>(std::move(*value));
}

DbResult<void> Database::set_setting(const std::string& key, const std::string& value) {
  return execute(connection(), kSetSetting, {std::string_view(key), std::string_view(value)});
}

}  // namespace quillcase::store
