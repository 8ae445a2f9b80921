// Ids the page cannot name: writes whose new row SQLite would give an id beyond 2^53 - 1 are
// refused and write nothing, and the sample prompts are not added when their ids would be.
#include "store/ids.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "store/database.h"
#include "store/export.h"
#include "support/raw_sql.h"
#include "support/scratch_dir.h"
#include "support/temp_store.h"
#include "util/try.h"

namespace quillcase::store {
namespace {

using namespace quillcase::testing;

constexpr std::int64_t kMax = 9007199254740991;
constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();

std::string refusal(const std::string& id) {
  return "id " + id + " is out of range (-9007199254740991 to 9007199254740991)";
}

PromptWithVersions imported_prompt(std::int64_t id, std::int64_t version_id) {
  PromptWithVersions prompt;
  prompt.id = id;
  prompt.name = "p" + std::to_string(id);
  prompt.created_at = prompt.updated_at = "2024-01-01T00:00:00+00:00";
  prompt.current_version_id = version_id;
  prompt.versions.push_back({version_id, id, "1.0.0", "body", prompt.created_at, std::nullopt});
  return prompt;
}

// The AUTOINCREMENT counters, which a refused write must leave as they are.
std::vector<std::string> counters(Database& db) {
  return query_texts(db, "SELECT name || '=' || seq FROM sqlite_sequence ORDER BY name");
}

// Prompt 1 with its version 1, and a second prompt with the given ids; then `after`, raw SQL
// that moves the counters or removes rows.
struct Library {
  std::int64_t prompt_id;
  std::int64_t version_id;
  const char* after = "";
};

// The write under test on prompt 1 (whose only version is 1); a create answers its new id.
using Write = std::function<DbResult<std::int64_t>(Database&)>;

const Write kCreate = [](Database& db) { return db.create_prompt({"new", "s", "n", {"t"}, "c"}); };
const Write kAsVersion = [](Database& db) -> DbResult<std::int64_t> {
  QUILLCASE_TRY(
      db.update_prompt(1, {"renamed", std::nullopt, std::nullopt, {}, "c", "patch", true}));
  return 0;
};
const Write kRollback = [](Database& db) -> DbResult<std::int64_t> {
  QUILLCASE_TRY(db.rollback_to_version(1, 1, "patch"));
  return 0;
};
const Write kInPlace = [](Database& db) -> DbResult<std::int64_t> {
  QUILLCASE_TRY(
      db.update_prompt(1, {"renamed", std::nullopt, std::nullopt, {}, "c", "patch", false}));
  return 0;
};

TEST(IdRange, WritesThatWouldHandOutAnIdBeyondTheRangeAreRefusedAndWriteNothing) {
  struct Case {
    const char* label;
    Library library;
    Write write;
    std::string refused;      // the id named, or empty when the write goes through
    std::int64_t new_id = 0;  // a create that goes through answers this id
  };
  const std::string next = std::to_string(kMax + 1);
  const Case cases[] = {
      {"create, prompt ids used up", {kMax, 2}, kCreate, next},
      {"create, version ids used up", {2, kMax}, kCreate, next},
      {"create, both used up, names the prompt's",
       {2, 2,
        "UPDATE sqlite_sequence SET seq = 9223372036854775807 WHERE name = 'versions';"
        "UPDATE sqlite_sequence SET seq = 9007199254740991 WHERE name = 'prompts'"},
       kCreate,
       next},
      {"create, at the largest 64-bit id",
       {2, 2, "UPDATE sqlite_sequence SET seq = 9223372036854775807 WHERE name = 'prompts'"},
       kCreate,
       "9223372036854775808"},
      {"create, the row gone but the counter kept",
       {kMax, 2, "DELETE FROM versions WHERE prompt_id != 1; DELETE FROM prompts WHERE id != 1"},
       kCreate,
       next},
      {"create, the counter behind the largest row",
       {kMax, 2, "UPDATE sqlite_sequence SET seq = 0"},
       kCreate,
       next},
      {"create, one id left", {kMax - 1, kMax - 1}, kCreate, "", kMax},
      {"update as a new version", {2, kMax}, kAsVersion, next},
      {"roll-back", {2, kMax}, kRollback, next},
      {"update as a new version, one id left", {2, kMax - 1}, kAsVersion, ""},
      {"update in place", {kMax, kMax}, kInPlace, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir folder;
    Database db = open_temp_store(folder);
    ExportData data;
    data.prompts.push_back(imported_prompt(1, 1));
    data.prompts.push_back(imported_prompt(c.library.prompt_id, c.library.version_id));
    ASSERT_TRUE(db.import_data(std::move(data)));
    if (*c.library.after != '\0') {
      char* message = nullptr;
      ASSERT_EQ(sqlite3_exec(db.connection(), c.library.after, nullptr, nullptr, &message),
                SQLITE_OK)
          << message;
    }
    const auto before = snapshot(db);
    const auto counted = counters(db);

    auto written = c.write(db);
    EXPECT_NE(sqlite3_get_autocommit(db.connection()), 0) << "a transaction was left open";
    if (c.refused.empty()) {
      ASSERT_TRUE(written) << written.error().text();
      EXPECT_EQ(*written, c.new_id);
      continue;
    }
    if (written) {
      ADD_FAILURE() << "written, with the id " << *written;
      continue;
    }
    EXPECT_EQ(written.error().text(), refusal(c.refused));
    EXPECT_TRUE(same_rows(before, snapshot(db)));
    EXPECT_EQ(counters(db), counted);
  }
}

// An empty library whose counters stand where a case puts them, opened again by the store.
class SampleIdsTest : public ::testing::Test {
 protected:
  void empty_library_with_counters(std::int64_t prompts, std::int64_t versions) {
    Database db = open_temp_store(folder);
    exec_sql(db, "DELETE FROM versions");
    exec_sql(db, "DELETE FROM prompts");
    exec_sql(db, "UPDATE sqlite_sequence SET seq = ?1 WHERE name = 'prompts'", {prompts});
    exec_sql(db, "UPDATE sqlite_sequence SET seq = ?1 WHERE name = 'versions'", {versions});
  }
  // Opens the library; the open must succeed. Returns what it printed.
  std::string reopen() {
    ::testing::internal::CaptureStdout();
    auto db = Database::open(folder.path() / "prompts.db");
    std::string printed = ::testing::internal::GetCapturedStdout();
    if (!db) {
      ADD_FAILURE() << "open failed: " << db.error().text();
      return printed;
    }
    opened.emplace(std::move(*db));
    return printed;
  }
  std::int64_t prompt_count() { return query_int(*opened, "SELECT COUNT(*) FROM prompts"); }

  ScratchDir folder;
  std::optional<Database> opened;
};

TEST_F(SampleIdsTest, AllEightSamplesAreAddedOrNoneAndTheOpenSucceedsEitherWay) {
  struct Case {
    const char* label;
    std::int64_t prompts;
    std::int64_t versions;
    bool added;
  };
  for (const Case& c : {
           Case{"eight ids left for both", kMax - 8, kMax - 8, true},
           Case{"seven prompt ids left", kMax - 7, 8, false},
           Case{"seven version ids left", 8, kMax - 7, false},
           Case{"at the largest 64-bit id", kLargest, 8, false},
       }) {
    SCOPED_TRACE(c.label);
    opened.reset();
    empty_library_with_counters(c.prompts, c.versions);
    const std::string printed = reopen();
    ASSERT_TRUE(opened);
    if (c.added) {
      EXPECT_EQ(printed, "✅ 已初始化 8 个默认提示词\n");
      EXPECT_EQ(prompt_count(), 8);
      EXPECT_EQ(query_int(*opened, "SELECT MAX(id) FROM prompts"), kMax);
      EXPECT_EQ(query_int(*opened, "SELECT MAX(id) FROM versions"), kMax);
      continue;
    }
    EXPECT_EQ(printed, "");
    EXPECT_EQ(prompt_count(), 0);
    EXPECT_EQ(counters(*opened),
              (std::vector<std::string>{"prompts=" + std::to_string(c.prompts),
                                        "versions=" + std::to_string(c.versions)}));
    // Checked again at the next open, with the same outcome.
    opened.reset();
    EXPECT_EQ(reopen(), "");
    ASSERT_TRUE(opened);
    EXPECT_EQ(prompt_count(), 0);
  }
}

// The case as a user meets it: a library imported with the largest id the page can name, then
// emptied by importing a document without prompts. Every open still succeeds, the list is
// empty, and an import brings a library back.
TEST_F(SampleIdsTest, ALibraryWhoseIdsRanOutStillOpensAndImports) {
  {
    Database db = open_temp_store(folder);
    ExportData largest;
    largest.prompts.push_back(imported_prompt(kMax, kMax));
    ASSERT_TRUE(db.import_data(std::move(largest)));
    ASSERT_TRUE(db.import_data(ExportData{}));
  }
  EXPECT_EQ(reopen(), "");
  ASSERT_TRUE(opened);
  auto listed = opened->get_all_prompts();
  ASSERT_TRUE(listed) << listed.error().text();
  EXPECT_TRUE(listed->empty());

  ExportData document;
  document.prompts.push_back(imported_prompt(5, 7));
  auto imported = opened->import_data(std::move(document));
  ASSERT_TRUE(imported) << imported.error().text();
  opened.reset();
  EXPECT_EQ(reopen(), "");
  ASSERT_TRUE(opened);
  listed = opened->get_all_prompts();
  ASSERT_TRUE(listed) << listed.error().text();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().id, 5);
  EXPECT_EQ(listed->front().content, "body");
}

// A library whose tables were made without AUTOINCREMENT has no counters: its next ids follow
// the largest ids present, and the writes work and refuse by those.
TEST(IdRange, ALibraryWithoutCountersGoesByTheLargestIdsPresent) {
  ScratchDir folder;
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open((folder.path() / "prompts.db").c_str(), &raw), SQLITE_OK);
  const int made = sqlite3_exec(
      raw,
      "CREATE TABLE prompts (id INTEGER PRIMARY KEY, name TEXT NOT NULL, source TEXT, notes TEXT,"
      " tags TEXT, pinned INTEGER DEFAULT 0, created_at TEXT NOT NULL, updated_at TEXT NOT NULL,"
      " current_version_id INTEGER);"
      "CREATE TABLE versions (id INTEGER PRIMARY KEY, prompt_id INTEGER NOT NULL,"
      " version TEXT NOT NULL, content TEXT NOT NULL, created_at TEXT NOT NULL,"
      " parent_version_id INTEGER, FOREIGN KEY(prompt_id) REFERENCES prompts(id));",
      nullptr, nullptr, nullptr);
  sqlite3_close(raw);
  ASSERT_EQ(made, SQLITE_OK);

  Database db = open_temp_store(folder);
  ASSERT_EQ(query_int(db, "SELECT COUNT(*) FROM prompts"), 8);
  auto id = db.create_prompt({"new", "s", "n", {}, "c"});
  ASSERT_TRUE(id) << id.error().text();
  EXPECT_EQ(*id, 9);

  exec_sql(db, "UPDATE versions SET id = 9007199254740991 WHERE id = 9");
  const auto before = snapshot(db);
  auto refused = db.create_prompt({"new", "s", "n", {}, "c"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), refusal(std::to_string(kMax + 1)));
  EXPECT_TRUE(same_rows(before, snapshot(db)));
}

}  // namespace
}  // namespace quillcase::store
