// Deleting a prompt with its history, toggling the pin and reading and writing settings.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "store/database.h"
#include "support/raw_sql.h"
#include "support/scratch_dir.h"
#include "support/temp_store.h"

namespace quillcase::store {
namespace {

using namespace quillcase::testing;

// Each test gets its own store in a scratch folder.
class DeletePinSettingsTest : public ::testing::Test {
 protected:
  // A prompt with three versions.
  std::int64_t create_with_history() {
    // One create plus two updates with new content gives three version rows for the prompt.
    auto id = db.create_prompt({"name", "web", std::nullopt, {"t"}, "v0"});
    EXPECT_TRUE(id) << id.error().text();
    for (const char* content : {"v1", "v2"}) {
      EXPECT_TRUE(
          db.update_prompt(*id, {"name", "web", std::nullopt, {"t"}, content, "patch", true}));
    }
    return *id;
  }
  // Runs the delete, returning its result and what it printed.
  std::pair<DbResult<void>, std::string> delete_printing(std::int64_t id) {
    ::testing::internal::CaptureStdout();
    auto result = db.delete_prompt(id);
    return {result, ::testing::internal::GetCapturedStdout()};
  }
  // Every row not belonging to the prompt.
  std::vector<std::string> rows_except(std::int64_t id) {
    // quote() renders each column as an SQL literal, so NULL, numbers and text stay distinct when
    // whole rows are compared. The other prompts come first, then the other prompts' versions.
    auto rows = query_texts(db,
                            "SELECT quote(id) || quote(name) || quote(pinned) || quote(updated_at) "
                            "|| quote(current_version_id) FROM prompts WHERE id != ?1 ORDER BY id",
                            {id});
    auto versions =
        query_texts(db,
                    "SELECT quote(id) || quote(prompt_id) || quote(content) FROM versions "
                    "WHERE prompt_id != ?1 ORDER BY id",
                    {id});
    rows.insert(rows.end(), versions.begin(), versions.end());
    return rows;
  }
  std::string prompt_row(std::int64_t id) {
    // Leaves out pinned and updated_at, the two columns toggle_pin changes. A missing id gives
    // "<no row>", so a comparison against it fails visibly.
    auto rows =
        query_texts(db,
                    "SELECT quote(name) || quote(source) || quote(notes) || quote(tags) || "
                    "quote(created_at) || quote(current_version_id) FROM prompts WHERE id = ?1",
                    {id});
    return rows.size() == 1 ? rows[0] : "<no row>";
  }

  std::optional<std::string> setting(const std::string& key) {
    auto value = db.get_setting(key);
    EXPECT_TRUE(value) << value.error().text();
    // A read error is recorded as a failure above and then reads as nullopt, the same as a key
    // that is not set.
    return value.value_or(std::nullopt);
  }

  // folder is declared before db, so it is created first and outlives the database that uses its
  // file.
  ScratchDir folder;
  Database db = open_temp_store(folder);
};

TEST_F(DeletePinSettingsTest, DeleteRemovesThePromptAndItsHistoryOnly) {
  std::int64_t id = create_with_history();
  ASSERT_EQ(query_int(db, "SELECT COUNT(*) FROM versions WHERE prompt_id = ?1", {id}), 3);
  auto others = rows_except(id);

  auto [result, printed] = delete_printing(id);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(printed,
            "Successfully deleted prompt with id: " + std::to_string(id) + ", rows affected: 1\n");
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM prompts WHERE id = ?1", {id}), 0);
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM versions WHERE prompt_id = ?1", {id}), 0);
  // Every other prompt and version row must be unchanged, column for column.
  EXPECT_EQ(rows_except(id), others);

  // Deleting an id that is already gone still succeeds and reports 0 rows affected.
  auto [again, printed_again] = delete_printing(id);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(printed_again,
            "Successfully deleted prompt with id: " + std::to_string(id) + ", rows affected: 0\n");
}

TEST_F(DeletePinSettingsTest, DeleteOfANegativeIdPrintsItSigned) {
  auto [result, printed] = delete_printing(-3);
  ASSERT_TRUE(result);
  EXPECT_EQ(printed, "Successfully deleted prompt with id: -3, rows affected: 0\n");
}

TEST_F(DeletePinSettingsTest, FailingPromptDeleteRollsBackTheVersionDelete) {
  std::int64_t id = create_with_history();
  // The TEMP trigger makes the prompt delete abort. The versions already removed in the same
  // transaction must come back, and nothing is printed.
  exec_sql(db,
           "CREATE TEMP TRIGGER refuse BEFORE DELETE ON prompts BEGIN SELECT RAISE(ABORT, "
           "'refused'); END");
  auto before = snapshot(db);

  auto [result, printed] = delete_printing(id);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "refused");
  EXPECT_EQ(printed, "");
  EXPECT_EQ(snapshot(db), before);
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM versions WHERE prompt_id = ?1", {id}), 3);
  // No transaction is left open on the connection.
  EXPECT_NE(sqlite3_get_autocommit(db.connection()), 0);
}

// delete_prompt issues its own BEGIN, so a transaction already open makes it fail with SQLite's
// message before anything is removed.
TEST_F(DeletePinSettingsTest, DeleteFailsWhenATransactionIsAlreadyOpen) {
  std::int64_t id = create_with_history();
  exec_sql(db, "BEGIN");
  auto [result, printed] = delete_printing(id);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "cannot start a transaction within a transaction");
  EXPECT_EQ(printed, "");
  // The test rolls back its own transaction so the count below reads committed rows.
  exec_sql(db, "ROLLBACK");
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM versions WHERE prompt_id = ?1", {id}), 3);
}

TEST_F(DeletePinSettingsTest, ToggleFlipsTheFlagAndStampsUpdatedAt) {
  std::int64_t id = create_with_history();
  const std::string untouched = prompt_row(id);
  // A new prompt starts unpinned, so toggling twice gives 1 and then 0.
  for (std::int64_t expected : {1, 0}) {
    // Setting updated_at to 'earlier' before each toggle makes a fresh stamp detectable.
    exec_sql(db, "UPDATE prompts SET updated_at = 'earlier' WHERE id = ?1", {id});
    ASSERT_TRUE(db.toggle_pin(id));
    EXPECT_EQ(query_int(db, "SELECT pinned FROM prompts WHERE id = ?1", {id}), expected);
    auto stamp = query_texts(db, "SELECT updated_at FROM prompts WHERE id = ?1", {id});
    ASSERT_EQ(stamp.size(), 1u);
    EXPECT_NE(stamp[0], "earlier");
    EXPECT_TRUE(stamp[0].ends_with("+00:00")) << stamp[0];
    // All columns other than pinned and updated_at must stay as they were.
    EXPECT_EQ(prompt_row(id), untouched);
  }
}

TEST_F(DeletePinSettingsTest, ToggleTurnsAnyNonZeroFlagOffAndIgnoresUnknownIds) {
  std::int64_t id = create_with_history();
  // With pinned = 2, the toggle gives 0, so any nonzero value counts as pinned rather than being
  // subtracted from 1.
  exec_sql(db, "UPDATE prompts SET pinned = 2 WHERE id = ?1", {id});
  ASSERT_TRUE(db.toggle_pin(id));
  EXPECT_EQ(query_int(db, "SELECT pinned FROM prompts WHERE id = ?1", {id}), 0);

  auto before = snapshot(db);
  // An unknown id still succeeds and changes nothing.
  ASSERT_TRUE(db.toggle_pin(999));
  EXPECT_EQ(snapshot(db), before);
}

// Toggles beside writers that add versions, each on a connection of its own: every toggle
// stamps the prompt with a time no older than its newest version, as a toggle that waited for
// the lock must. Looked at from another connection right after each toggle.
TEST_F(DeletePinSettingsTest, ToggleBesideNewVersionsNeverStampsAnOlderTime) {
  // Three writers make 100 updates each on their own connections, while one thread toggles 100
  // times and checks each toggle from a separate watcher connection.
  constexpr int kUpdaters = 3;
  constexpr int kWrites = 100;
  const std::int64_t id = create_with_history();
  const std::filesystem::path file = folder.path() / "prompts.db";

  // There is one error slot per writer, and the last slot belongs to the toggler thread.
  std::vector<std::string> errors(kUpdaters + 1);
  std::atomic<int> older{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kUpdaters; ++t) {
    threads.emplace_back([&, t] {
      auto writer = Database::open(file);
      if (!writer) {
        errors[t] = writer.error().text();
        return;
      }
      // Each writer stops at its first error.
      for (int i = 0; i < kWrites && errors[t].empty(); ++i) {
        auto done = writer->update_prompt(
            id, {"name", "web", std::nullopt, {"t"}, std::to_string(i), "patch", true});
        if (!done) errors[t] = done.error().text();
      }
    });
  }
  threads.emplace_back([&] {
    auto toggler = Database::open(file);
    auto watcher = Database::open(file);
    if (!toggler || !watcher) {
      errors[kUpdaters] = "open failed";
      return;
    }
    for (int i = 0; i < kWrites && errors[kUpdaters].empty(); ++i) {
      auto done = toggler->toggle_pin(id);
      if (!done) {
        errors[kUpdaters] = done.error().text();
        break;
      }
      // One statement, so one consistent reading of both tables.
      if (query_int(*watcher,
                    "SELECT p.updated_at >= (SELECT MAX(v.created_at) FROM versions v "
                    "WHERE v.prompt_id = p.id) FROM prompts p WHERE p.id = ?1",
                    {id}) != 1) {
        // Counts each toggle after which the prompt's updated_at compares, as text in SQLite,
        // below the newest created_at among its versions.
        ++older;
      }
    }
  });
  for (auto& thread : threads) thread.join();
  for (const auto& error : errors) EXPECT_EQ(error, "");
  EXPECT_EQ(older.load(), 0) << "toggles that left the prompt older than its newest version";
}

TEST_F(DeletePinSettingsTest, SettingsStoreAnyTextUnderAnyKey) {
  // Keys match exactly, including case. An unset key reads as nullopt, which is different from a
  // stored empty string.
  EXPECT_EQ(setting("version_cleanup_threshold"), std::optional<std::string>("200"));
  EXPECT_EQ(setting("never_set"), std::optional<std::string>());
  EXPECT_EQ(setting("Version_Cleanup_Threshold"), std::optional<std::string>());
  EXPECT_EQ(setting(""), std::optional<std::string>());

  ASSERT_TRUE(db.set_setting("", "empty key"));
  ASSERT_TRUE(db.set_setting("blank", ""));
  // Setting an existing key replaces its value in place, so one row remains, as the count below
  // checks.
  ASSERT_TRUE(db.set_setting("version_cleanup_threshold", "5"));
  EXPECT_EQ(setting(""), std::optional<std::string>("empty key"));
  EXPECT_EQ(setting("blank"), std::optional<std::string>(""));
  EXPECT_EQ(setting("version_cleanup_threshold"), std::optional<std::string>("5"));
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM settings WHERE key = 'version_cleanup_threshold'"),
            1);
}

TEST_F(DeletePinSettingsTest, SettingThatIsNotTextFailsTheRead) {
  // A blob value is not converted: the read fails and names the column and its type.
  exec_sql(db, "INSERT INTO settings (key, value) VALUES ('blob', X'01')");
  auto value = db.get_setting("blob");
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().text(), "Invalid column type Blob at index: 0, name: value");
}

}  // namespace
}  // namespace quillcase::store
