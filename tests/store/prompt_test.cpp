/*
 * Tests decode_tags on its own, then the prompt listing against a temporary store. The listing
 * fixture opens the store in a scratch directory, deletes every prompt, and inserts rows by plain
 * SQL with `add`, which can give each prompt a current version sharing its id. The listing tests
 * cover order, how pinned is read, defaults for a missing version, the exact error for a bad
 * column, and the JSON rendering.
 */
#include "store/prompt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/database.h"
#include "store/sql.h"
#include "support/scratch_dir.h"
#include "support/temp_store.h"

namespace quillcase::store {
namespace {

using quillcase::testing::open_temp_store;
using quillcase::testing::ScratchDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Tags = std::vector<std::string>;

// Text that is a JSON array of strings, allowing surrounding whitespace, is taken as is. Anything
// else, including an array of numbers or one followed by more text, is split at every comma, and
// each piece is trimmed of spaces including U+3000 and U+00A0. Empty text gives no tags, but blank
// text gives one empty tag.
TEST(DecodeTags, JsonArraysAreTakenAndEverythingElseIsSplitAtCommas) {
  struct Case {
    std::string text;
    Tags expected;
  };
  const Case cases[] = {
      {"", {}},
      {"[]", {}},
      {R"(["a","b"])", {"a", "b"}},
      {" [ \"a\" ,\t\"b\" ]\r\n ", {"a", "b"}},
      {R"(["say \"hi\"","\u4e2d"])", {"say \"hi\"", "中"}},
      {" a , b ,c", {"a", "b", "c"}},
      {"a,,b", {"a", "", "b"}},
      {"a,b,", {"a", "b", ""}},
      {"   ", {""}},
      {"[1,2]", {"[1", "2]"}},
      {R"(["a"] x)", {R"(["a"] x)"}},
      {"\u3000甲\u00a0,\t乙\u3000", {"甲", "乙"}},
      {"single", {"single"}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_tags(c.text), c.expected) << "text: " << c.text;
}

class PromptListing : public ::testing::Test {
 protected:
  void SetUp() override {
    // dir_ is declared before db_, so db_ is destroyed first and the store closes before the
    // scratch directory goes.
    db_.emplace(open_temp_store(dir_));
    ASSERT_TRUE(run("DELETE FROM prompts"));
  }

  DbResult<void> run(const std::string& sql) { return execute(db_->connection(), sql); }

  // Inserts a prompt row (and, with content, its current version).
  void add(std::int64_t id, std::int64_t pinned, const std::string& updated_at,
           const char* content = "text") {
    // The version row reuses the prompt's id and has number 1.2.3, so a listed 1.0.0 can only come
    // from the listing's default.
    ASSERT_TRUE(
        run("INSERT INTO prompts (id, name, tags, pinned, created_at, updated_at) VALUES (" +
            std::to_string(id) + ", 'p" + std::to_string(id) + "', '[]', " +
            std::to_string(pinned) + ", 'c', '" + updated_at + "')"));
    if (content != nullptr) {
      ASSERT_TRUE(run(
          "INSERT INTO versions (id, prompt_id, version, content, created_at) VALUES (" +
          std::to_string(id) + ", " + std::to_string(id) + ", '1.2.3', '" + content + "', 'c')"));
      ASSERT_TRUE(run("UPDATE prompts SET current_version_id = " + std::to_string(id) +
                      " WHERE id = " + std::to_string(id)));
    }
  }

  std::vector<std::int64_t> listed_ids() {
    auto prompts = db_->get_all_prompts();
    EXPECT_TRUE(prompts) << prompts.error().text();
    std::vector<std::int64_t> ids;
    // On failure the listing contributes no ids, and the EXPECT above reports the error.
    for (const auto& prompt : prompts.value_or(std::vector<Prompt>{})) ids.push_back(prompt.id);
    return ids;
  }

  ScratchDir dir_;
  std::optional<Database> db_;
};

// Pinned rows come first, then updated_at compared as text in descending order. "00:01.5+" sorts
// above "00:01+" because '.' is greater than '+', so the unpinned order is 3, 5, 1.
TEST_F(PromptListing, PinnedFirstThenNewestUpdated) {
  add(1, 0, "2024-01-01T00:00:01+00:00");
  add(2, 1, "2024-01-01T00:00:02+00:00");
  add(3, 0, "2024-01-01T00:00:03+00:00");
  add(4, 1, "2024-01-01T00:00:01+00:00");
  add(5, 0, "2024-01-01T00:00:01.5+00:00");
  EXPECT_THAT(listed_ids(), ElementsAre(2, 4, 3, 5, 1));
}

// Any nonzero pinned value, such as 2 or -1, is listed as pinned.
TEST_F(PromptListing, PinnedValuesOtherThanZeroReadAsTrue) {
  add(1, 1, "a");
  add(2, 2, "a");
  add(3, -1, "a");
  add(4, 0, "a");
  auto prompts = db_->get_all_prompts();
  ASSERT_TRUE(prompts);
  for (const auto& prompt : *prompts) EXPECT_EQ(prompt.pinned, prompt.id != 4) << prompt.id;
}

// Prompt 1 has no current version, and prompt 2's points at id 99, which does not exist. Both list
// empty content and 1.0.0, not the stored 1.2.3.
TEST_F(PromptListing, MissingCurrentVersionListsEmptyContentAndFirstNumber) {
  add(1, 0, "a", nullptr);
  add(2, 0, "b");
  ASSERT_TRUE(run("UPDATE prompts SET current_version_id = 99 WHERE id = 2"));
  auto prompts = db_->get_all_prompts();
  ASSERT_TRUE(prompts);
  ASSERT_EQ(prompts->size(), 2u);
  for (const auto& prompt : *prompts) {
    EXPECT_EQ(prompt.content, "");
    EXPECT_EQ(prompt.version, "1.0.0");
  }
}

TEST_F(PromptListing, BadColumnsFailTheWholeListingNamingTheFirstInReadOrder) {
  struct Case {
    const char* change;
    const char* message;
  };
  // In the first case both tags (index 4) and source (index 2) are bad, yet tags is named, so read
  // order is not column order. A pinned of 4294967296 is out of range, while 2 and -1 above pass.
  const Case cases[] = {
      {"UPDATE prompts SET tags = NULL, source = x'41'",
       "Invalid column type Null at index: 4, name: tags"},
      {"UPDATE prompts SET name = x'41'", "Invalid column type Blob at index: 1, name: name"},
      {"UPDATE prompts SET pinned = 4294967296", "Integer 4294967296 out of range at index 5"},
      {"UPDATE prompts SET pinned = NULL", "Invalid column type Null at index: 5, name: pinned"},
      {"UPDATE prompts SET source = x'00'", "Invalid column type Blob at index: 2, name: source"},
  };
  for (const auto& c : cases) {
    // Each case starts from two fresh rows, so one change cannot spill into the next.
    ASSERT_TRUE(run("DELETE FROM prompts"));
    add(1, 0, "a");
    add(2, 0, "b");
    ASSERT_TRUE(run(c.change));
    auto prompts = db_->get_all_prompts();
    ASSERT_FALSE(prompts) << c.change;
    EXPECT_EQ(prompts.error().text(), c.message);
  }
}

TEST_F(PromptListing, JsonKeepsElevenKeysInOrderWithNulls) {
  add(7, 1, "2024-05-06T01:02:03+00:00", nullptr);
  // SQL does not treat a backslash as an escape, so the name ends in one backslash, which the JSON
  // then doubles.
  ASSERT_TRUE(run(R"(UPDATE prompts SET tags = '["x","<b>"]', name = 'say "hi"\')"));
  auto prompts = db_->get_all_prompts();
  ASSERT_TRUE(prompts);
  // All eleven keys appear in fixed order, absent values are written as null, and "<b>" is left
  // unescaped.
  EXPECT_EQ(compact_text(prompts_to_json(*prompts)),
            R"([{"id":7,"name":"say \"hi\"\\","source":null,"notes":null,"tags":["x","<b>"],)"
            R"("pinned":true,"content":"","version":"1.0.0","created_at":"c",)"
            R"("updated_at":"2024-05-06T01:02:03+00:00","current_version_id":null}])");
  EXPECT_EQ(compact_text(prompts_to_json({})), "[]");
}

}  // namespace
}  // namespace quillcase::store
