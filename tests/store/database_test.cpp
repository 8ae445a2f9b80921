/*
 * Tests how Database::open sets up a store and what it prints while doing so. It creates missing
 * folders, the file, the three tables and two indexes, the cleanup-threshold setting and the
 * sample prompts, and it prints one line when it adds the samples. The helpers capture stdout
 * around open and run queries straight on the raw sqlite connection. Later tests reopen one file
 * to check that open only adds what is missing, check the failure texts, and race four first opens
 * against each other. The file also covers timestamp formatting and tag encoding.
 */
#include "store/database.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <set>
#include <thread>

#include "store/samples.h"
#include "store/sql.h"
#include "support/scratch_dir.h"

namespace quillcase::store {
namespace {

using quillcase::testing::ScratchDir;
using ::testing::HasSubstr;

// This is the whole output of an open that inserts the samples. Tests compare the full captured
// text, so an open that adds nothing must print nothing at all.
constexpr const char* kSampleLine = "✅ 已初始化 8 个默认提示词\n";

// Opens with stdout captured; returns the handle and what it printed.
std::pair<DbResult<Database>, std::string> open_capturing(const std::filesystem::path& path) {
  ::testing::internal::CaptureStdout();
  // Capture starts before open so that anything open prints lands in the returned text;
  // GetCapturedStdout ends that same capture.
  auto db = Database::open(path);
  return {std::move(db), ::testing::internal::GetCapturedStdout()};
}

// Reads column 0 of the first row as an integer. A failed query is recorded as a test failure and
// gives -1, so the count check that follows fails with a visible number.
std::int64_t scalar(sqlite3* db, const std::string& sql) {
  auto stmt = Statement::prepare(db, sql);
  EXPECT_TRUE(stmt) << sql;
  auto value = stmt->query_one([](const Row& row) { return row.i64(0); });
  EXPECT_TRUE(value) << sql << ": " << value.error().text();
  return value.value_or(-1);
}

// Collects column 0 of every row as text, in the order the query gives; a failure gives an empty
// list.
std::vector<std::string> names(sqlite3* db, const std::string& sql) {
  auto stmt = Statement::prepare(db, sql);
  EXPECT_TRUE(stmt);
  auto rows = stmt->query_all<std::string>([](const Row& row) { return row.text(0); });
  EXPECT_TRUE(rows);
  return rows.value_or(std::vector<std::string>{});
}

TEST(DatabaseOpen, NewFolderGetsSchemaSettingAndSamples) {
  ScratchDir dir;
  // The a/b folders do not exist yet, so this also checks that open creates parent folders.
  auto path = dir / "a/b/prompts.db";
  auto [db, out] = open_capturing(path);
  ASSERT_TRUE(db) << db.error().text();
  EXPECT_EQ(out, kSampleLine);
  EXPECT_TRUE(std::filesystem::exists(path));
  sqlite3* raw = db->connection();

  // Filtering out sqlite_ names leaves exactly the three tables the store makes.
  EXPECT_THAT(names(raw,
                    "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE "
                    "'sqlite_%' ORDER BY name"),
              ::testing::ElementsAre("prompts", "settings", "versions"));
  EXPECT_THAT(names(raw,
                    "SELECT name FROM sqlite_master WHERE type='index' AND name LIKE 'idx_%' "
                    "ORDER BY name"),
              ::testing::ElementsAre("idx_prompts_updated_at", "idx_versions_prompt_id"));
  EXPECT_THAT(names(raw, "SELECT value FROM settings WHERE key='version_cleanup_threshold'"),
              ::testing::ElementsAre("200"));

  auto samples = sample_prompts();
  // Each sample gets exactly one version, so the join yields one row per sample, in the order the
  // samples were inserted.
  auto stmt = Statement::prepare(raw,
                                 "SELECT p.id, p.name, p.pinned, p.current_version_id, v.id, "
                                 "v.version, v.parent_version_id IS NULL, v.content, p.tags FROM "
                                 "prompts p JOIN versions v ON v.prompt_id = p.id ORDER BY p.id");
  ASSERT_TRUE(stmt);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    ASSERT_TRUE(*stmt->step());
    Row row = stmt->row();
    // Ids count from 1 in sample order. The first three samples are pinned, current_version_id
    // points at the only version, and that version is "1.0.0" with no parent (column 6 is the IS
    // NULL test).
    EXPECT_EQ(*row.i64(0), static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(*row.text(1), samples[i].name);
    EXPECT_EQ(*row.i64(2), i < 3 ? 1 : 0);
    EXPECT_EQ(*row.i64(3), *row.i64(4));
    EXPECT_EQ(*row.i64(4), static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(*row.text(5), "1.0.0");
    EXPECT_EQ(*row.i64(6), 1);
    EXPECT_EQ(*row.text(7), samples[i].content);
  }
  EXPECT_FALSE(*stmt->step());

  // All stamps of one open share a single value. There are 8 prompts × 2 stamps + 8 versions = 24
  // values, and only 1 distinct one.
  EXPECT_EQ(scalar(raw,
                   "SELECT COUNT(DISTINCT ts) FROM (SELECT created_at AS ts FROM prompts "
                   "UNION ALL SELECT updated_at FROM prompts UNION ALL SELECT created_at "
                   "FROM versions)"),
            1);
  EXPECT_EQ(scalar(raw,
                   "SELECT COUNT(*) FROM (SELECT created_at FROM prompts UNION ALL SELECT "
                   "updated_at FROM prompts UNION ALL SELECT created_at FROM versions)"),
            24);
  // Tags are stored as compact JSON array text.
  EXPECT_THAT(names(raw, "SELECT tags FROM prompts WHERE id = 4"),
              ::testing::ElementsAre(R"(["学习","教育","计划","个性化"])"));
}

TEST(DatabaseOpen, SecondOpenChangesNothingAndAfterEmptyingSamplesReturnWithNewIds) {
  ScratchDir dir;
  auto path = dir / "prompts.db";
  {
    auto [db, out] = open_capturing(path);
    ASSERT_TRUE(db);
    // The threshold becomes 7 so the reopen below can show that open does not rewrite an existing
    // setting.
    ASSERT_TRUE(execute(db->connection(),
                        "UPDATE settings SET value = '7' WHERE key = 'version_cleanup_threshold'"));
  }
  {
    auto [db, out] = open_capturing(path);
    ASSERT_TRUE(db);
    EXPECT_EQ(out, "");
    EXPECT_EQ(scalar(db->connection(), "SELECT COUNT(*) FROM prompts"), 8);
    EXPECT_EQ(scalar(db->connection(), "SELECT COUNT(*) FROM versions"), 8);
    EXPECT_THAT(names(db->connection(), "SELECT value FROM settings"), ::testing::ElementsAre("7"));
    // Emptying prompts is what makes the next open add the samples again.
    ASSERT_TRUE(execute(db->connection(), "DELETE FROM prompts"));
  }
  auto [db, out] = open_capturing(path);
  ASSERT_TRUE(db);
  EXPECT_EQ(out, kSampleLine);
  // The new samples get ids 9..16, so ids 1..8 of the deleted rows are not reused.
  EXPECT_EQ(scalar(db->connection(), "SELECT MIN(id) FROM prompts"), 9);
  EXPECT_EQ(scalar(db->connection(), "SELECT MAX(id) FROM prompts"), 16);
}

TEST(DatabaseOpen, RemovedSettingComesBackWithDefault) {
  ScratchDir dir;
  auto path = dir / "prompts.db";
  {
    auto [db, out] = open_capturing(path);
    ASSERT_TRUE(db);
    // After every setting is deleted, the reopen restores the default of 200.
    ASSERT_TRUE(execute(db->connection(), "DELETE FROM settings"));
  }
  auto [db, out] = open_capturing(path);
  ASSERT_TRUE(db);
  EXPECT_THAT(names(db->connection(), "SELECT value FROM settings"), ::testing::ElementsAre("200"));
}

TEST(DatabaseOpen, Failures) {
  ScratchDir dir;
  {
    auto path = dir / "not-a-db";
    // 4096 bytes of 'x' give a file that exists but is not a database; the message comes from
    // SQLite.
    std::ofstream(path) << std::string(4096, 'x');
    auto [db, out] = open_capturing(path);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().text(), "file is not a database");
  }
  {
    // A folder below a plain file cannot be created.
    std::ofstream(dir / "plain") << "x";
    // The parent path runs through a regular file, so the folder cannot be made; the error text
    // ends with the full path.
    auto path = dir / "plain/sub/prompts.db";
    auto [db, out] = open_capturing(path);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().text(), "unable to open database file: " + path.string());
  }
  {
    // Byte 0xff is not valid UTF-8, so the path is refused with a message that begins with its
    // readable prefix.
    auto [db, out] = open_capturing(std::filesystem::path(std::string("bad\xff.db")));
    ASSERT_FALSE(db);
    EXPECT_THAT(db.error().text(), HasSubstr("Invalid path: bad"));
  }
  {
    // The explicit length 7 keeps the embedded NUL, which sits at index 2 after 'a' and 'b'.
    auto [db, out] = open_capturing(std::filesystem::path(std::string("ab\0c.db", 7)));
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().text(), "nul byte found in provided data at position: 2");
  }
}

// Four threads open one new file at once, over five rounds with fresh folders. Every open must
// succeed and the samples must appear once: 8 prompts, not 16 or 32.
TEST(DatabaseOpen, TwoFirstOpensAtOnceAddSamplesOnce) {
  for (int round = 0; round < 5; ++round) {
    ScratchDir dir;
    auto path = dir / "prompts.db";
    std::vector<std::string> errors(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        auto db = Database::open(path);
        // Each thread writes only its own slot, so the vector needs no lock.
        if (!db) errors[t] = db.error().text();
      });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& error : errors) EXPECT_EQ(error, "");
    auto db = Database::open(path);
    ASSERT_TRUE(db);
    EXPECT_EQ(scalar(db->connection(), "SELECT COUNT(*) FROM prompts"), 8);
  }
}

TEST(Timestamp, FractionDigitsFollowTheSubSecondPart) {
  using namespace std::chrono;
  const sys_time<nanoseconds> base = sys_days{2024y / March / 5} + 7h + 8min + 9s;
  struct Case {
    nanoseconds offset;
    const char* expected;
  };
  // The fraction digits depend on the sub-second part. Zero prints none, whole milliseconds print
  // 3 (.250), whole microseconds print 6 (.000002), and anything finer prints 9 (.000001500).
  const Case cases[] = {
      {0ns, "2024-03-05T07:08:09+00:00"},
      {250ms, "2024-03-05T07:08:09.250+00:00"},
      {2us, "2024-03-05T07:08:09.000002+00:00"},
      {1500ns, "2024-03-05T07:08:09.000001500+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_timestamp(base + c.offset), c.expected);
  // The current time is checked only for its shape: 'T' at index 10, right after YYYY-MM-DD, and a
  // +00:00 suffix.
  const std::string now = now_timestamp();
  EXPECT_EQ(now.substr(now.size() - 6), "+00:00");
  EXPECT_EQ(now[10], 'T');
}

TEST(EncodeTags, CompactArrayWithMinimalEscapes) {
  struct Case {
    std::vector<std::string> tags;
    std::string expected;
  };
  const Case cases[] = {
      {{}, "[]"},
      {{"a", "b"}, R"(["a","b"])"},
      {{"say \"hi\"", "back\\slash"}, R"(["say \"hi\"","back\\slash"])"},
      {{"\b\t\n\f\r", std::string("\x01\x1f", 2)}, R"(["\b\t\n\f\r","\u0001\u001f"])"},
      {{"", " 中文 "}, R"([""," 中文 "])"},
      {{"/<>\x7f"}, "[\"/<>\x7f\"]"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode_tags(c.tags), c.expected);
}

}  // namespace
}  // namespace quillcase::store
