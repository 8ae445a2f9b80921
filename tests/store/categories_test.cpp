// The category table, the matching rule and the counts over a real database file.
#include "store/categories.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "store/database.h"
#include "store/json.h"
#include "support/store_fixture_read.h"

namespace quillcase::store {
namespace {

// Every key of the store's own table.
std::set<std::string> every_key() {
  std::set<std::string> keys;
  for (const auto& row : category_keywords()) keys.emplace(row.key);
  return keys;
}

TEST(CategoryMatching, FullUnicodeLowerCaseBothWays) {
  struct Case {
    std::string tag, keyword;
    bool match;
  };
  const std::vector<Case> cases{
      {"Code Review", "code", true},
      {"c", "code", true},       // the keyword contains the tag
      {"", "anything", true},    // the empty tag is in every text
      {"ÉCOLE", "école", true},  // Latin-1
      {"ŁÓDŹ", "łódź", true},    // Latin Extended
      // Final sigma: the last Σ of a word lowers to ς (U+03C2), an inner one to σ (U+03C3).
      {"ΟΔΟΣ", "\u03bf\u03b4\u03bf\u03c2", true},
      {"ΟΔΟΣ", "\u03bf\u03b4\u03bf\u03c3", false},
      {"ΣΟΦΙΑ", "\u03c3\u03bf\u03c6\u03b9\u03b1", true},
      {"МОСКВА", "москва", true},  // Cyrillic
      {"ＡＢＣ", "ａｂｃ", true},  // full-width Latin
      {"ＡＢＣ", "abc", false},    // not folded to ASCII
      {"İY", "i\u0307y", true},    // U+0130 lowers to i + U+0307 (full mapping)
      {"编程", "编程", true},
      {"编", "代码", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tag_matches_keyword(c.tag, c.keyword), c.match) << c.tag << " / " << c.keyword;
  }
}

class CategoryCountsTest : public testing::StoreReadFixture {
 protected:
  std::map<std::string, std::int32_t> counts() {
    auto result = db().get_category_counts();
    EXPECT_TRUE(result) << result.error().text();
    if (!result) return {};
    EXPECT_EQ(result->counts.size(), 15u);
    return {result->counts.begin(), result->counts.end()};
  }
};

TEST_F(CategoryCountsTest, EachTagListCountsWhereItMatches) {
  struct Case {
    std::string tags;  // raw tags column text
    std::set<std::string> categories;
  };
  const std::vector<Case> cases{
      // One tag for each category, in table order.
      {R"(["career"])", {"work"}},
      {R"(["marketing"])", {"business"}},
      {R"(["productivity"])", {"tools"}},
      {R"(["translate"])", {"language"}},
      {R"(["EXCEL"])", {"office"}},
      {R"(["日常"])", {"general"}},
      {R"(["文案"])", {"writing"}},
      {R"(["Code Review"])", {"programming"}},
      {R"(["心理"])", {"emotion"}},
      {R"(["teaching"])", {"education"}},
      {R"(["创新"])", {"creative"}},
      {R"(["论文"])", {"academic"}},
      {R"(["UX"])", {"design"}},
      {R"(["人工智能"])", {"tech"}},
      {R"(["游戏"])", {"entertainment"}},
      // Several categories, or none.
      {R"(["编程","代码"])", {"programming"}},
      {R"(["设计"])", {"design", "creative"}},
      {R"(["文"])", {"office", "writing", "academic"}},
      {R"(["email"])", {"tech"}},
      {R"([""])", every_key()},
      {"编程, 代码", {}},  // comma text: no fallback here
      {"[]", {}},
      {"[1]", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tags);
    clear();
    add({.name = "p", .tags = c.tags});
    for (const auto& [key, count] : counts()) {
      EXPECT_EQ(count, c.categories.contains(key) ? 1 : 0) << key;
    }
  }
}

// The store's table holds fifteen distinct keys; each keyword of a row, stored as a tag, counts
// for that row.
TEST_F(CategoryCountsTest, EveryKeywordOfTheTableCountsForItsOwnCategory) {
  auto rows = category_keywords();
  EXPECT_EQ(rows.size(), 15u);
  EXPECT_EQ(every_key().size(), rows.size());
  for (const auto& row : rows) {
    EXPECT_FALSE(row.keywords.empty()) << row.key;
    for (const auto keyword : row.keywords) {
      SCOPED_TRACE(keyword);
      clear();
      add({.name = "p", .tags = compact_text(Json::array({std::string(keyword)}))});
      EXPECT_EQ(counts()[std::string(row.key)], 1) << row.key;
    }
  }
}

TEST_F(CategoryCountsTest, CountsPromptsAndAlwaysHoldsFifteenKeys) {
  clear();
  auto empty = counts();
  EXPECT_EQ(empty.size(), 15u);
  for (const auto& [key, count] : empty) EXPECT_EQ(count, 0) << key;
  // The page reads the counts as one object, its keys in the table's order.
  EXPECT_EQ(compact_text(db().get_category_counts()->to_json()),
            R"({"work":0,"business":0,"tools":0,"language":0,"office":0,"general":0,)"
            R"("writing":0,"programming":0,"emotion":0,"education":0,"creative":0,)"
            R"("academic":0,"design":0,"tech":0,"entertainment":0})");

  add({.name = "a", .tags = R"(["code","CODE review"])"});
  add({.name = "b", .tags = R"(["开发"])"});
  add({.name = "c", .tags = ""});
  auto some = counts();
  EXPECT_EQ(some["programming"], 2);
  EXPECT_EQ(some["tech"], 0);

  auto json = db().get_category_counts()->to_json();
  EXPECT_EQ(json.size(), 15u);
  EXPECT_EQ(json["programming"], 2);
}

TEST_F(CategoryCountsTest, SampleLibrary) {
  std::map<std::string, std::int32_t> expected;
  for (const auto& key : every_key()) expected[key] = 0;
  expected["work"] = 1;         // 工作
  expected["business"] = 3;     // 商务, 商业 twice
  expected["office"] = 1;       // 技术文档 holds 文档
  expected["writing"] = 2;      // 文案 / 写作, 写作
  expected["programming"] = 3;  // 编程 (with 代码审查), 编程, 编程
  expected["education"] = 1;    // 学习, 教育
  expected["tech"] = 1;         // 技术文档 holds 技术
  EXPECT_EQ(counts(), expected);
}

TEST_F(CategoryCountsTest, NonTextTagsFailTheCount) {
  clear();
  exec("INSERT INTO prompts (name, tags, created_at, updated_at) VALUES ('b', X'00', 't', 't')");
  auto result = db().get_category_counts();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "Invalid column type Blob at index: 0, name: tags");
}

}  // namespace
}  // namespace quillcase::store
