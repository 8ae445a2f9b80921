// Creating prompts and updating them in place or as a new version, on a real store file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store/database.h"
#include "support/raw_sql.h"
#include "support/scratch_dir.h"
#include "support/temp_store.h"
#include "util/try.h"

namespace quillcase::store {
namespace {

using namespace quillcase::testing;

// Fixture for the prompt write tests: each test gets its own scratch folder and a store opened in
// it. The folder is declared before the store, so it is built first and destroyed last.
class PromptWriteTest : public ::testing::Test {
 protected:
  // Creates a prompt with the given fields and the fixed name "name". It uses EXPECT rather than
  // ASSERT, so a failed create is reported and -1 is returned; later column lookups on -1 then
  // read "<no row>" and fail visibly.
  std::int64_t create(std::optional<std::string> source = "web",
                      std::optional<std::string> notes = "n",
                      std::vector<std::string> tags = {"a", "b"}, std::string content = "text") {
    auto id = db.create_prompt(
        {"name", std::move(source), std::move(notes), std::move(tags), std::move(content)});
    EXPECT_TRUE(id) << id.error().text();
    return id.value_or(-1);
  }
  // One column of a prompt row through SQL's quote().
  std::string prompt_column(std::int64_t id, const std::string& column) {
    // quote() keeps NULL, empty text and numbers apart: NULL comes back as NULL, text as 'x' or
    // '', and integers bare. The column name is pasted into the SQL, so callers pass only fixed
    // column names.
    auto rows = query_texts(db, "SELECT quote(" + column + ") FROM prompts WHERE id = ?1", {id});
    // Any count other than exactly one row, such as an unknown id, gives the marker instead of a
    // value.
    return rows.size() == 1 ? rows[0] : "<no row>";
  }

  // Declared before db, so it is constructed before open_temp_store uses it.
  ScratchDir folder;
  Database db = open_temp_store(folder);
};

TEST_F(PromptWriteTest, CreateStoresAbsentSourceAndNotesAsNullAndEmptyOnesAsText) {
  struct Case {
    std::optional<std::string> value;
    std::string stored;
  };
  // Traces all three cases: nullopt is stored as NULL, "" as the empty text '', and "x" as 'x'.
  // Source and notes follow the same rule.
  for (const Case& c : {Case{std::nullopt, "NULL"}, Case{"", "''"}, Case{"x", "'x'"}}) {
    std::int64_t id = create(c.value, c.value);
    EXPECT_EQ(prompt_column(id, "source"), c.stored);
    EXPECT_EQ(prompt_column(id, "notes"), c.stored);
  }
}

TEST_F(PromptWriteTest, CreateAddsUnpinnedRowLinkedToItsFirstVersion) {
  std::int64_t id = create("web", "n", {}, "hello");
  EXPECT_EQ(prompt_column(id, "name"), "'name'");
  // An empty tag vector is still written as a JSON array, '[]', and not as NULL or empty text.
  EXPECT_EQ(prompt_column(id, "tags"), "'[]'");
  EXPECT_EQ(prompt_column(id, "pinned"), "0");
  // At creation both timestamps come from the same moment, so they compare equal.
  EXPECT_EQ(prompt_column(id, "created_at"), prompt_column(id, "updated_at"));

  auto versions = db.get_prompt_versions(id);
  ASSERT_TRUE(versions);
  ASSERT_EQ(versions->size(), 1u);
  const Version& first = versions->front();
  // The prompt row points at its single version through current_version_id, printed bare because
  // it is an integer.
  EXPECT_EQ(prompt_column(id, "current_version_id"), std::to_string(first.id));
  EXPECT_EQ(first.prompt_id, id);
  EXPECT_EQ(first.version, "1.0.0");
  EXPECT_EQ(first.content, "hello");
  // first.created_at is plain text, so it is wrapped in quotes to match quote()'s output.
  EXPECT_EQ("'" + first.created_at + "'", prompt_column(id, "created_at"));
  EXPECT_EQ(first.parent_version_id, std::nullopt);
}

TEST_F(PromptWriteTest, CreateStoresTagsAsCompactJson) {
  std::int64_t id = create("web", "n", {"a b", "", "\"q\""});
  // Tags are kept in order, the empty tag is kept, and there is no space after commas. Inner
  // quotation marks are escaped as \".
  EXPECT_EQ(prompt_column(id, "tags"), R"('["a b","","\"q\""]')");
}

TEST_F(PromptWriteTest, CreateNeverReusesTheIdOfADeletedPrompt) {
  std::int64_t first = create();
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(db.delete_prompt(first));
  ::testing::internal::GetCapturedStdout();
  std::int64_t second = create();
  // The second id is above the deleted one, so the freed id is not handed out again.
  EXPECT_GT(second, first);
}

// Each write runs whole or not at all: a trigger refuses one of its later statements, and the
// library, the id counters and the connection's transaction state are as before.
TEST(PromptWriteFailure, ALaterStatementFailingLeavesTheLibraryAsItWas) {
  using Operation =
      std::function<DbResult<void>(Database&, std::int64_t prompt, std::int64_t first)>;
  // Each operation takes the prompt id and its first version id; create ignores both and only
  // reports whether create_prompt failed.
  const Operation create = [](Database& db, std::int64_t, std::int64_t) -> DbResult<void> {
    auto id = db.create_prompt({"new", "s", "n", {"t"}, "c"});
    QUILLCASE_TRY(id);
    return {};
  };
  // The in-place update (last flag false) keeps the current version row and rewrites it.
  const Operation in_place = [](Database& db, std::int64_t id, std::int64_t) {
    return db.update_prompt(id,
                            {"renamed", std::nullopt, std::nullopt, {"x"}, "c", "patch", false});
  };
  // The same update with the flag true adds a version and may run the clean-up.
  const Operation new_version = [](Database& db, std::int64_t id, std::int64_t) {
    return db.update_prompt(id, {"renamed", std::nullopt, std::nullopt, {"x"}, "c", "patch", true});
  };
  // Rolls back to the first version, the one that is not current after the setup below.
  const Operation rollback = [](Database& db, std::int64_t id, std::int64_t first) {
    return db.rollback_to_version(id, first, "minor");
  };
  // Each clause is spliced into CREATE TEMP TRIGGER, so the trigger fires on that kind of
  // statement, which the operation issues after an earlier write of its own.
  constexpr const char* kVersionInsert = "BEFORE INSERT ON versions";
  constexpr const char* kLink = "BEFORE UPDATE OF current_version_id ON prompts";
  constexpr const char* kVersionUpdate = "BEFORE UPDATE ON versions";
  constexpr const char* kVersionDelete = "BEFORE DELETE ON versions";
  struct Case {
    const char* label;
    Operation operation;
    const char* trigger;
    bool cleanup = false;  // a threshold of 1, so the clean-up deletes
  };
  // Each case pairs an operation with the statement kind the trigger refuses.
  const Case cases[] = {
      {"create, first version", create, kVersionInsert},
      {"create, link", create, kLink},
      {"update in place, content", in_place, kVersionUpdate},
      {"update as version, insert", new_version, kVersionInsert},
      {"update as version, link", new_version, kLink},
      {"update as version, clean-up", new_version, kVersionDelete, true},
      {"roll-back, insert", rollback, kVersionInsert},
      {"roll-back, link", rollback, kLink},
      {"roll-back, clean-up", rollback, kVersionDelete, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir folder;
    Database db = open_temp_store(folder);
    // The setup gives the prompt two versions, so the first is no longer current. That gives
    // roll-back a target, and with a threshold of 1 the clean-up has an older version to delete.
    auto id = db.create_prompt({"name", "web", "n", {"a"}, "first"});
    ASSERT_TRUE(id);
    const std::int64_t first =
        query_int(db, "SELECT current_version_id FROM prompts WHERE id = ?1", {*id});
    ASSERT_TRUE(db.update_prompt(*id, {"name", "web", "n", {"a"}, "second", "patch", true}));
    if (c.cleanup) {
      // The threshold is lowered only after the setup's update, so that update does not prune
      // anything.
      exec_sql(db, "UPDATE settings SET value = '1' WHERE key = 'version_cleanup_threshold'");
    }
    // A TEMP trigger lives only on this connection. RAISE(ABORT, 'refused') fails the statement
    // with the text 'refused', which the operation must pass back as its error.
    exec_sql(db, std::string("CREATE TEMP TRIGGER refuse ") + c.trigger +
                     " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // The snapshot and the counters are taken after the trigger exists, so only the failed
    // operation can differ from them.
    auto before = snapshot(db);
    auto counters = query_texts(db, "SELECT name || '=' || seq FROM sqlite_sequence ORDER BY name");

    auto result = c.operation(db, *id, first);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "refused");
    EXPECT_TRUE(same_rows(before, snapshot(db)));
    // sqlite_sequence holds the last id handed out per table. If it is unchanged, the ids used by
    // rolled-back inserts were undone too.
    EXPECT_EQ(query_texts(db, "SELECT name || '=' || seq FROM sqlite_sequence ORDER BY name"),
              counters);
    // sqlite3_get_autocommit returns nonzero only when no transaction is open on the connection.
    EXPECT_NE(sqlite3_get_autocommit(db.connection()), 0) << "a transaction was left open";
  }
}

TEST_F(PromptWriteTest, InPlaceUpdateRewritesFieldsAndCurrentContentOnly) {
  std::int64_t id = create("web", "n", {"a"}, "old");
  // The pin is set and updated_at is forced to a marker, so the test can see the pin kept and
  // updated_at rewritten.
  ASSERT_TRUE(db.toggle_pin(id));
  exec_sql(db, "UPDATE prompts SET updated_at = 'earlier' WHERE id = ?1", {id});
  auto before = db.get_prompt_versions(id);
  ASSERT_TRUE(before);
  const std::string created_at = prompt_column(id, "created_at");

  // A nullopt source clears the column to NULL (checked below). The "major" type has no effect in
  // place: the version stays 1.0.0.
  ASSERT_TRUE(
      db.update_prompt(id, {"renamed", std::nullopt, "notes", {"x", "y"}, "new", "major", false}));

  EXPECT_EQ(prompt_column(id, "name"), "'renamed'");
  EXPECT_EQ(prompt_column(id, "source"), "NULL");
  EXPECT_EQ(prompt_column(id, "notes"), "'notes'");
  EXPECT_EQ(prompt_column(id, "tags"), R"('["x","y"]')");
  EXPECT_EQ(prompt_column(id, "pinned"), "1");
  EXPECT_EQ(prompt_column(id, "created_at"), created_at);
  EXPECT_NE(prompt_column(id, "updated_at"), "'earlier'");

  auto after = db.get_prompt_versions(id);
  ASSERT_TRUE(after);
  ASSERT_EQ(after->size(), 1u);
  const Version& kept = before->front();
  // The same version row is kept, with its id, number and created_at; only its content is
  // replaced.
  EXPECT_EQ(after->front().id, kept.id);
  EXPECT_EQ(after->front().version, "1.0.0");
  EXPECT_EQ(after->front().created_at, kept.created_at);
  EXPECT_EQ(after->front().content, "new");
  EXPECT_EQ(prompt_column(id, "current_version_id"), std::to_string(kept.id));
}

TEST_F(PromptWriteTest, InPlaceUpdateOfUnknownIdSucceedsAndChangesNothing) {
  auto before = snapshot(db);
  // An in-place update of a missing id matches no rows and still reports success.
  ASSERT_TRUE(db.update_prompt(999, {"n", "s", "t", {}, "c", "patch", false}));
  EXPECT_EQ(snapshot(db), before);
}

TEST_F(PromptWriteTest, NewVersionUpdateAddsCurrentChildVersion) {
  std::int64_t id = create("web", "n", {}, "first");
  auto first = db.get_prompt_versions(id);
  ASSERT_TRUE(first);

  ASSERT_TRUE(db.update_prompt(id, {"name", "web", "n", {}, "second", "patch", true}));

  auto versions = db.get_prompt_versions(id);
  ASSERT_TRUE(versions);
  ASSERT_EQ(versions->size(), 2u);
  // Versions are listed newest first, so the added one is at index 0.
  const Version& added = (*versions)[0];
  EXPECT_EQ(added.version, "1.0.1");
  EXPECT_EQ(added.content, "second");
  EXPECT_EQ(added.parent_version_id, first->front().id);
  EXPECT_EQ(prompt_column(id, "current_version_id"), std::to_string(added.id));
  // The prompt's updated_at takes the new version's created_at exactly.
  EXPECT_EQ(prompt_column(id, "updated_at"), "'" + added.created_at + "'");
  // The former version stays as it was.
  EXPECT_EQ((*versions)[1].id, first->front().id);
  EXPECT_EQ((*versions)[1].content, "first");
}

TEST_F(PromptWriteTest, NewVersionNumbersFollowTheVersionType) {
  std::int64_t id = create();
  // Traced from 1.0.0: minor gives 1.1.0, major gives 2.0.0, and "Patch" is not the exact word, so
  // it counts as a patch and gives 2.0.1.
  for (auto [type, number] :
       {std::pair{"minor", "1.1.0"}, {"major", "2.0.0"}, {"Patch", "2.0.1"}}) {
    ASSERT_TRUE(db.update_prompt(id, {"name", std::nullopt, std::nullopt, {}, "c", type, true}));
    auto versions = db.get_prompt_versions(id);
    ASSERT_TRUE(versions);
    EXPECT_EQ(versions->front().version, number) << type;
  }
}

TEST_F(PromptWriteTest, NewVersionUpdateOfUnknownIdFailsOnForeignKeyAndWritesNothing) {
  auto before = snapshot(db);
  // Adding a version for a prompt that does not exist fails on the versions row's foreign key, and
  // everything is rolled back.
  auto updated = db.update_prompt(999, {"n", "s", "t", {}, "c", "patch", true});
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().text(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(snapshot(db), before);
}

}  // namespace
}  // namespace quillcase::store
