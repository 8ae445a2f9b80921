// Version numbering, the version record and its reading, clean-up, listing and roll-back.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "store/database.h"
#include "store/json.h"
#include "store/version.h"
#include "support/raw_sql.h"
#include "support/scratch_dir.h"
#include "support/temp_store.h"

namespace quillcase::store {
namespace {

using namespace quillcase::testing;

struct NextVersionCase {
  const char* current;
  const char* type;
  const char* next;
};

// The rows trace the rules. Leading zeros and one '+' per piece parse. A piece that fails to
// parse, whether negative (even "-0"), spaced, mixed with letters or past 32 bits, takes its
// default: 1 for major, 0 for the others. "1..2" patch gives 1.0.3. "3.5a.5" minor gives 3.1.0.
// 4294967295 plus one wraps to 0.
TEST(NextVersion, FollowsTheNumberingRule) {
  const NextVersionCase cases[] = {
      {"1.0.0", "patch", "1.0.1"},
      {"1.2.3", "minor", "1.3.0"},
      {"1.2.3", "major", "2.0.0"},
      {"01.002.3", "patch", "1.2.4"},
      {"+1.0.0", "patch", "1.0.1"},
      {"+1.+2.+3", "minor", "1.3.0"},
      // Not three pieces: always the first version.
      {"1.0", "major", "1.0.0"},
      {"1.0", "patch", "1.0.0"},
      {"1.0.0.0", "minor", "1.0.0"},
      {"", "major", "1.0.0"},
      {"", "patch", "1.0.0"},
      // Failed pieces count as 1, 0, 0.
      {"x.y.z", "major", "2.0.0"},
      {"x.y.z", "minor", "1.1.0"},
      {"x.y.z", "patch", "1.0.1"},
      {"1..2", "patch", "1.0.3"},
      {"..", "patch", "1.0.1"},
      {"+.5.5", "major", "2.0.0"},
      {"-1.5.5", "major", "2.0.0"},
      {"-0.5.5", "minor", "1.6.0"},
      {" 3.5.5", "major", "2.0.0"},
      {"3.5.5 ", "patch", "3.5.1"},
      {"3.5a.5", "minor", "3.1.0"},
      {"++3.5.5", "major", "2.0.0"},
      // Unsigned 32-bit range, increments modulo 2^32.
      {"4294967295.0.0", "major", "0.0.0"},
      {"1.4294967295.7", "minor", "1.0.0"},
      {"1.2.4294967295", "patch", "1.2.0"},
      {"1.2.4294967296", "patch", "1.2.1"},
      {"99999999999999999999.1.1", "major", "2.0.0"},
      // Only the exact lower-case words pick major or minor.
      {"1.2.3", "Major", "1.2.4"},
      {"1.2.3", "MINOR", "1.2.4"},
      {"1.2.3", "", "1.2.4"},
      {"1.2.3", "major ", "1.2.4"},
      {"1.2.3", "anything", "1.2.4"},
  };
  // The current and type values are printed on failure, since a row has no label of its own.
  for (const auto& c : cases) {
    EXPECT_EQ(next_version(c.current, c.type), c.next)
        << "current \"" << c.current << "\" type \"" << c.type << "\"";
  }
}

// Keys follow the Version field order. An absent parent is written as null, and string escapes are
// kept in the compact form.
TEST(VersionJson, CompactFormHasSixKeysInFieldOrder) {
  Version first{7, 3, "1.0.0", "a \"b\"\n", "2024-01-02T03:04:05+00:00", std::nullopt};
  EXPECT_EQ(compact_text(first.to_json()),
            R"({"id":7,"prompt_id":3,"version":"1.0.0","content":"a \"b\"\n",)"
            R"("created_at":"2024-01-02T03:04:05+00:00","parent_version_id":null})");
  Version child = first;
  child.parent_version_id = 6;
  EXPECT_TRUE(compact_text(child.to_json()).ends_with(R"("parent_version_id":6})"));
}

class VersionStoreTest : public ::testing::Test {
 protected:
  // Creates a prompt with no source or notes, so its first version holds the given content as
  // 1.0.0.
  std::int64_t create(const std::string& content = "v0") {
    auto id = db.create_prompt({"name", std::nullopt, std::nullopt, {}, content});
    EXPECT_TRUE(id) << id.error().text();
    return id.value_or(-1);
  }
  // Adds a patch version, which also runs the clean-up with the current threshold.
  void add_version(std::int64_t id, const std::string& content) {
    auto done =
        db.update_prompt(id, {"name", std::nullopt, std::nullopt, {}, content, "patch", true});
    ASSERT_TRUE(done) << done.error().text();
  }
  // An empty list is returned on failure, so the size checks that follow fail as well.
  std::vector<Version> versions(std::int64_t id) {
    auto list = db.get_prompt_versions(id);
    EXPECT_TRUE(list) << list.error().text();
    return list.value_or(std::vector<Version>{});
  }
  std::int64_t current_id(std::int64_t id) {
    return query_int(db, "SELECT current_version_id FROM prompts WHERE id = ?1", {id});
  }

  ScratchDir folder;
  Database db = open_temp_store(folder);
};

// Each version's parent is the version before it. A prompt that does not exist gives an empty
// list, not an error.
TEST_F(VersionStoreTest, ListingIsNewestFirstAndEmptyForUnknownPrompt) {
  std::int64_t id = create("v0");
  add_version(id, "v1");
  add_version(id, "v2");
  auto list = versions(id);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].content, "v2");
  EXPECT_EQ(list[1].content, "v1");
  EXPECT_EQ(list[2].content, "v0");
  EXPECT_EQ(list[1].parent_version_id, list[2].id);
  EXPECT_EQ(list[0].parent_version_id, list[1].id);
  EXPECT_TRUE(versions(999).empty());
}

// A blob in content, at column index 3, makes the whole listing fail, even though the prompt's own
// version is readable.
TEST_F(VersionStoreTest, ListingFailsWholeOnABadColumn) {
  std::int64_t id = create();
  exec_sql(db,
           "INSERT INTO versions (prompt_id, version, content, created_at) "
           "VALUES (?1, '9.9.9', X'00', '2000-01-01T00:00:00+00:00')",
           {id});
  auto list = db.get_prompt_versions(id);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().text(), "Invalid column type Blob at index: 3, name: content");
}

// Clean-up: a prompt holding 199 old versions plus its current 1.0.0 gets one more version by
// an update, so it has 201 before the clean-up runs.
struct CleanupCase {
  // nullopt stands for a deleted settings row, not a value.
  std::optional<std::string> threshold;  // none: the settings row is removed
  std::size_t kept;
};

// Thresholds parse as signed 32-bit integers. Values that do not parse ("abc", spaces, empty, out
// of range) and a missing row all fall back to 200. With 201 versions that keeps 200. Values of 1
// or below, including "0", "-5" and INT_MIN, keep only the new current version.
TEST_F(VersionStoreTest, CleanupKeepsTheNewestVersionsUpToTheThreshold) {
  const CleanupCase cases[] = {
      {"3", 3},    {"+4", 4}, {"200", 200},        {"abc", 200},         {" 5", 200},
      {"5 ", 200}, {"", 200}, {"2147483648", 200}, {"-2147483649", 200}, {std::nullopt, 200},
      {"1", 1},    {"0", 1},  {"-5", 1},           {"-2147483648", 1},
  };
  // All cases share one store; each gets a fresh prompt, so earlier cases do not affect the
  // counts.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.threshold.value_or("<no row>"));
    if (c.threshold) {
      ASSERT_TRUE(db.set_setting("version_cleanup_threshold", *c.threshold));
    } else {
      exec_sql(db, "DELETE FROM settings WHERE key = 'version_cleanup_threshold'");
    }
    std::int64_t id = create("current");
    // Inserts 199 versions dated in 2000, with minute and second taken from i (i=75 gives
    // 00:01:15). They are all older than the current version and ordered by i.
    exec_sql(
        db,
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 199) "
        "INSERT INTO versions (prompt_id, version, content, created_at) "
        "SELECT ?1, '0.0.' || i, 'old', printf('2000-01-01T00:%02d:%02d+00:00', i / 60, i % 60) "
        "FROM n",
        {id});
    // Listed before the update: before[0] is the current 1.0.0, then the old rows from i=199 down.
    auto before = versions(id);  // newest first
    add_version(id, "newest");

    auto after = versions(id);
    ASSERT_EQ(after.size(), c.kept);
    EXPECT_EQ(after[0].content, "newest");
    EXPECT_EQ(after[0].id, current_id(id));
    // The rest kept are the newest of the earlier versions, in order.
    for (std::size_t i = 1; i < after.size(); ++i) EXPECT_EQ(after[i].id, before[i - 1].id);
  }
}

// current_version_id is pointed at the oldest version, so age alone would pick it for deletion.
TEST_F(VersionStoreTest, CleanupNeverRemovesTheCurrentVersionEvenWhenItIsTheOldest) {
  std::int64_t id = create("v0");
  add_version(id, "v1");
  add_version(id, "v2");
  add_version(id, "v3");
  auto list = versions(id);
  const std::int64_t oldest = list.back().id;
  exec_sql(db, "UPDATE prompts SET current_version_id = ?1 WHERE id = ?2", {oldest, id});

  // Threshold "2" keeps the newest (v3) plus the current oldest (v0). Then "0" keeps only the
  // current v0.
  for (const char* threshold : {"2", "0"}) {
    SCOPED_TRACE(threshold);
    ASSERT_TRUE(db.set_setting("version_cleanup_threshold", threshold));
    ASSERT_TRUE(db.cleanup_old_versions(id));
    auto kept = versions(id);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.back().id, oldest);
    EXPECT_EQ(kept.front().content, threshold == std::string("2") ? "v3" : "v0");
  }
  EXPECT_EQ(versions(id).size(), 1u);
  EXPECT_EQ(current_id(id), oldest);
}

TEST_F(VersionStoreTest, RollbackCopiesOldContentIntoANewCurrentVersion) {
  std::int64_t id = create("v0");
  add_version(id, "v1");
  add_version(id, "v2");
  add_version(id, "v3");
  // Three patches after the create put the current version at 1.0.3.
  auto before = versions(id);
  ASSERT_EQ(before.front().version, "1.0.3");
  const Version& target = before.back();
  ASSERT_EQ(target.version, "1.0.0");

  // The new number comes from the current 1.0.3, not from the target's 1.0.0.
  ASSERT_TRUE(db.rollback_to_version(id, target.id, "patch"));

  auto after = versions(id);
  ASSERT_EQ(after.size(), 5u);
  const Version& added = after.front();
  EXPECT_EQ(added.version, "1.0.4");
  EXPECT_EQ(added.content, "v0");
  // The new version's parent is the version rolled back to, not the previous current one.
  EXPECT_EQ(added.parent_version_id, target.id);
  EXPECT_EQ(added.id, current_id(id));
  EXPECT_EQ(query_texts(db, "SELECT updated_at FROM prompts WHERE id = ?1", {id}),
            std::vector<std::string>{added.created_at});
  // Every earlier version stays, unchanged, one place further down the list.
  for (std::size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(after[i + 1].id, before[i].id);
    EXPECT_EQ(after[i + 1].content, before[i].content);
  }
}

TEST_F(VersionStoreTest, RollbackRunsTheCleanup) {
  std::int64_t id = create("v0");
  add_version(id, "v1");
  add_version(id, "v2");
  const std::int64_t first = versions(id).back().id;
  // After the roll-back there are four versions, so a threshold of 3 deletes the oldest.
  ASSERT_TRUE(db.set_setting("version_cleanup_threshold", "3"));
  ASSERT_TRUE(db.rollback_to_version(id, first, "minor"));
  auto after = versions(id);
  ASSERT_EQ(after.size(), 3u);
  // The current 1.0.2 with a minor step gives 1.1.0.
  EXPECT_EQ(after.front().version, "1.1.0");
  EXPECT_EQ(after.front().content, "v0");
  // The version rolled back to was the oldest and went; its child still names it.
  EXPECT_EQ(after.back().content, "v1");
  EXPECT_EQ(after.front().parent_version_id, first);
}

TEST_F(VersionStoreTest, RollbackToAVersionOfAnotherPromptOrNoneFailsAndWritesNothing) {
  std::int64_t mine = create("mine");
  std::int64_t other = create("other");
  const std::int64_t other_version = versions(other).front().id;
  const std::int64_t my_version = versions(mine).front().id;
  struct Case {
    std::int64_t prompt_id;
    std::int64_t version_id;
  };
  // Cases: another prompt's version, a missing version and a missing prompt. Each finds no row to
  // copy and fails.
  for (const Case& c : {Case{mine, other_version}, Case{mine, 99999}, Case{99999, my_version}}) {
    auto before = snapshot(db);
    auto rolled = db.rollback_to_version(c.prompt_id, c.version_id, "patch");
    ASSERT_FALSE(rolled);
    EXPECT_EQ(rolled.error().text(), "Query returned no rows");
    EXPECT_EQ(snapshot(db), before);
  }
}

// Eight writers at once, each command on a connection of its own, as the host runs them: every
// new version gets its own number, one above the version it was made from, in time order.
TEST_F(VersionStoreTest, ConcurrentNewVersionsGetConsecutiveNumbersInTimeOrder) {
  // 8 threads of 100 updates each give 800 new versions. The threshold of 1000 keeps all of them
  // plus the first.
  constexpr int kThreads = 8;
  constexpr int kUpdates = 100;
  const std::int64_t id = create();
  ASSERT_TRUE(db.set_setting("version_cleanup_threshold", "1000"));

  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // A thread stops after its first error, which is then reported once by the check below.
      for (int i = 0; i < kUpdates && errors[t].empty(); ++i) {
        // Each update opens its own connection to the store file, so the writes race through the
        // database, not through one shared object.
        auto writer = Database::open(folder.path() / "prompts.db");
        if (!writer) {
          errors[t] = writer.error().text();
          break;
        }
        const std::string content = std::to_string(t) + "/" + std::to_string(i);
        auto done = writer->update_prompt(
            id, {"name", std::nullopt, std::nullopt, {}, content, "patch", true});
        if (!done) errors[t] = done.error().text();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& error : errors) EXPECT_EQ(error, "");

  std::vector<Version> history = versions(id);
  // All 800 updates succeeded if the count is 801; none were lost or merged.
  ASSERT_EQ(history.size(), std::size_t{kThreads * kUpdates + 1});
  std::sort(history.begin(), history.end(),
            [](const Version& a, const Version& b) { return a.id < b.id; });
  // In the order of their ids, which is the order of the writes.
  for (std::size_t i = 1; i < history.size(); ++i) {
    SCOPED_TRACE(i);
    // Version i is 1.0.i, and its parent is the version with the next lower id. So each writer
    // built on the latest current version, with no number repeated or skipped.
    ASSERT_EQ(history[i].version, "1.0." + std::to_string(i));
    ASSERT_EQ(history[i].parent_version_id, history[i - 1].id);
    // ISO timestamps in one format compare correctly as text.
    ASSERT_LE(history[i - 1].created_at, history[i].created_at);
  }
  EXPECT_EQ(current_id(id), history.back().id);
}

}  // namespace
}  // namespace quillcase::store
