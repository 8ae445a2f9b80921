// Creating prompts and updating them in place or as a new version, on a real store file.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "store/database.h"
#include "support/temp_store.h"

namespace quillcase::store {
namespace {

using test_support::exec_sql;
using test_support::query_int;
using test_support::query_texts;
using test_support::snapshot;

class PromptWriteTest : public ::testing::Test {
 protected:
  std::int64_t create(std::optional<std::string> source = "web",
                      std::optional<std::string> notes = "n",
                      std::vector<std::string> tags = {"a", "b"}, std::string content = "text") {
    auto id = db.create_prompt({"name", std::move(source), std::move(notes), std::move(tags),
                                std::move(content)});
    EXPECT_TRUE(id) << id.error().text();
    return id.value_or(-1);
  }
  // One column of a prompt row through SQL's quote().
  std::string prompt_column(std::int64_t id, const std::string& column) {
    auto rows = query_texts(db, "SELECT quote(" + column + ") FROM prompts WHERE id = ?1", {id});
    return rows.size() == 1 ? rows[0] : "<no row>";
  }

  quillcase::testing::ScratchDir folder;
  Database db = test_support::open_temp_store(folder);
};

TEST_F(PromptWriteTest, CreateStoresAbsentSourceAndNotesAsNullAndEmptyOnesAsText) {
  struct Case {
    std::optional<std::string> value;
    std::string stored;
  };
  for (const Case& c : {Case{std::nullopt, "NULL"}, Case{"", "''"}, Case{"x", "'x'"}}) {
    std::int64_t id = create(c.value, c.value);
    EXPECT_EQ(prompt_column(id, "source"), c.stored);
    EXPECT_EQ(prompt_column(id, "notes"), c.stored);
  }
}

TEST_F(PromptWriteTest, CreateAddsUnpinnedRowLinkedToItsFirstVersion) {
  std::int64_t id = create("web", "n", {}, "hello");
  EXPECT_EQ(prompt_column(id, "name"), "'name'");
  EXPECT_EQ(prompt_column(id, "tags"), "'[]'");
  EXPECT_EQ(prompt_column(id, "pinned"), "0");
  EXPECT_EQ(prompt_column(id, "created_at"), prompt_column(id, "updated_at"));

  auto versions = db.get_prompt_versions(id);
  ASSERT_TRUE(versions);
  ASSERT_EQ(versions->size(), 1u);
  const Version& first = versions->front();
  EXPECT_EQ(prompt_column(id, "current_version_id"), std::to_string(first.id));
  EXPECT_EQ(first.prompt_id, id);
  EXPECT_EQ(first.version, "1.0.0");
  EXPECT_EQ(first.content, "hello");
  EXPECT_EQ("'" + first.created_at + "'", prompt_column(id, "created_at"));
  EXPECT_EQ(first.parent_version_id, std::nullopt);
}

TEST_F(PromptWriteTest, CreateStoresTagsAsCompactJson) {
  std::int64_t id = create("web", "n", {"a b", "", "\"q\""});
  EXPECT_EQ(prompt_column(id, "tags"), R"('["a b","","\"q\""]')");
}

TEST_F(PromptWriteTest, CreateNeverReusesTheIdOfADeletedPrompt) {
  std::int64_t first = create();
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(db.delete_prompt(first));
  ::testing::internal::GetCapturedStdout();
  std::int64_t second = create();
  EXPECT_GT(second, first);
}

TEST_F(PromptWriteTest, CreateKeepsThePromptRowWhenTheVersionInsertFails) {
  exec_sql(db,
           "CREATE TEMP TRIGGER refuse BEFORE INSERT ON versions BEGIN SELECT RAISE(ABORT, "
           "'refused'); END");
  std::int64_t before = query_int(db, "SELECT COUNT(*) FROM prompts");
  auto id = db.create_prompt({"orphan", std::nullopt, std::nullopt, {}, "text"});
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().text(), "refused");
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM prompts"), before + 1);
  EXPECT_EQ(query_texts(db, "SELECT quote(current_version_id) FROM prompts WHERE name = 'orphan'"),
            std::vector<std::string>{"NULL"});
}

TEST_F(PromptWriteTest, InPlaceUpdateRewritesFieldsAndCurrentContentOnly) {
  std::int64_t id = create("web", "n", {"a"}, "old");
  ASSERT_TRUE(db.toggle_pin(id));
  exec_sql(db, "UPDATE prompts SET updated_at = 'earlier' WHERE id = ?1", {id});
  auto before = db.get_prompt_versions(id);
  ASSERT_TRUE(before);
  const std::string created_at = prompt_column(id, "created_at");

  ASSERT_TRUE(db.update_prompt(id, {"renamed", std::nullopt, "notes", {"x", "y"}, "new", "major", false}));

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
  EXPECT_EQ(after->front().id, kept.id);
  EXPECT_EQ(after->front().version, "1.0.0");
  EXPECT_EQ(after->front().created_at, kept.created_at);
  EXPECT_EQ(after->front().content, "new");
  EXPECT_EQ(prompt_column(id, "current_version_id"), std::to_string(kept.id));
}

TEST_F(PromptWriteTest, InPlaceUpdateOfUnknownIdSucceedsAndChangesNothing) {
  auto before = snapshot(db);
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
  const Version& added = (*versions)[0];
  EXPECT_EQ(added.version, "1.0.1");
  EXPECT_EQ(added.content, "second");
  EXPECT_EQ(added.parent_version_id, first->front().id);
  EXPECT_EQ(prompt_column(id, "current_version_id"), std::to_string(added.id));
  EXPECT_EQ(prompt_column(id, "updated_at"), "'" + added.created_at + "'");
  // The former version stays as it was.
  EXPECT_EQ((*versions)[1].id, first->front().id);
  EXPECT_EQ((*versions)[1].content, "first");
}

TEST_F(PromptWriteTest, NewVersionNumbersFollowTheVersionType) {
  std::int64_t id = create();
  for (auto [type, number] : {std::pair{"minor", "1.1.0"}, {"major", "2.0.0"}, {"Patch", "2.0.1"}}) {
    ASSERT_TRUE(db.update_prompt(id, {"name", std::nullopt, std::nullopt, {}, "c", type, true}));
    auto versions = db.get_prompt_versions(id);
    ASSERT_TRUE(versions);
    EXPECT_EQ(versions->front().version, number) << type;
  }
}

TEST_F(PromptWriteTest, NewVersionUpdateOfUnknownIdFailsOnForeignKeyAndWritesNothing) {
  auto before = snapshot(db);
  auto updated = db.update_prompt(999, {"n", "s", "t", {}, "c", "patch", true});
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().text(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(snapshot(db), before);
}

}  // namespace
}  // namespace quillcase::store
