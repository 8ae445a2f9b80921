// Search, the tag and source listings and the category listing on a real database file.
#include "store/search.h"

#include <gtest/gtest.h>

#include "store/database.h"
#include "support/store_fixture_read.h"

namespace quillcase::store {
namespace {

using testing::names_of;
using testing::RowSpec;

// Builds the timestamp for the given second. Only 0 to 7 are used, so the values sort as text in
// the same order as the seconds.
std::string at(int second) { return "2024-01-01T00:00:0" + std::to_string(second) + "+00:00"; }

// A library whose rows each exercise one matching rule; listed (pinned, then newest first) as
// ab-tag, quoted, csv, Éclair, x-ray, Upper, abcdef, and the empty name last.
class SearchTest : public testing::StoreReadFixture {
 protected:
  // clear() empties the library first, so only the eight rows below take part in searches and
  // listings.
  void SetUp() override {
    StoreReadFixture::SetUp();
    clear();
    // Every text field is empty, so only patterns that match the empty string find this row.
    add({.name = "", .tags = "", .updated_at = at(0)});
    add({.name = "abcdef",
         .source = "web",
         .tags = R"(["a"])",
         .updated_at = at(1),
         .content = "first"});
    add({.name = "Upper",
         .source = "Web",
         .notes = "two words",
         .tags = R"(["A"])",
         .updated_at = at(2),
         .content = "second"});
    add({.name = "ab-tag", .tags = R"(["ab"])", .pinned = 1, .updated_at = at(3)});
    add({.name = "x-ray",
         .source = "s",
         .tags = R"(["b","c"])",
         .updated_at = at(4),
         .content = "plain"});
    add({.name = "Éclair", .tags = "[]", .updated_at = at(5), .content = "nospace"});
    // The tags are plain text, not JSON, and the source is empty text, not NULL.
    add({.name = "csv", .source = "", .tags = "p, q", .updated_at = at(6), .content = "text"});
    add({.name = "quoted",
         .source = "web",
         .tags = encode_tags({"say \"hi\"", "back\\slash"}),
         .updated_at = at(7),
         .content = "c"});
  }
};

struct SearchCase {
  std::string label;
  std::string query;
  std::vector<std::string> tags;
  std::vector<std::string> sources;
  std::vector<std::string> expected;  // names in listing order
};

// Query matching looks in name, notes, tags and content. One space finds csv's tags, quoted's tags
// and Upper's notes. % and _ act as LIKE wildcards. Case is folded for ASCII only. Tags combine
// with OR and match the quoted JSON string, so "a" finds "A" but not "ab". Sources must match
// exactly, case included. All filters combine with AND.
TEST_F(SearchTest, FiltersFollowLikeAndEqualityRules) {
  const std::vector<std::string> all{"ab-tag", "quoted", "csv",    "Éclair",
                                     "x-ray",  "Upper",  "abcdef", ""};
  const std::vector<SearchCase> cases{
      {"no filters", "", {}, {}, all},
      {"one space", " ", {}, {}, {"quoted", "csv", "Upper"}},
      {"percent is a wildcard", "%", {}, {}, all},
      {"underscore needs one character",
       "_",
       {},
       {},
       {"ab-tag", "quoted", "csv", "Éclair", "x-ray", "Upper", "abcdef"}},
      {"bracket finds JSON tag texts",
       "[",
       {},
       {},
       {"ab-tag", "quoted", "Éclair", "x-ray", "Upper", "abcdef"}},
      {"lone quote finds string tags",
       "\"",
       {},
       {},
       {"ab-tag", "quoted", "x-ray", "Upper", "abcdef"}},
      {"ASCII case ignored", "ABC", {}, {}, {"abcdef"}},
      {"non-ASCII case kept", "éclair", {}, {}, {}},
      {"non-ASCII exact", "Éclair", {}, {}, {"Éclair"}},
      {"tags a or b", "", {"a", "b"}, {}, {"x-ray", "Upper", "abcdef"}},
      {"source is exact", "", {}, {"Web"}, {"Upper"}},
      {"source lower", "", {}, {"web"}, {"quoted", "abcdef"}},
      {"query alone", "x", {}, {}, {"csv", "x-ray"}},
      {"query, tags and source numbered in turn", "x", {"a", "b"}, {"s"}, {"x-ray"}},
      {"tag with a quotation mark", "", {"say \"hi\""}, {}, {"quoted"}},
      {"tag with a backslash", "", {"back\\slash"}, {}, {"quoted"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto result = db().search_prompts(c.query, c.tags, c.sources);
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(names_of(result->prompts), c.expected);
    EXPECT_EQ(result->total, c.expected.size());
    // Tags and sources always cover the whole library.
    EXPECT_EQ(result->tags,
              (std::vector<std::string>{"A", "a", "ab", "b", "back\\slash", "c", "say \"hi\""}));
    EXPECT_EQ(result->sources, (std::vector<std::string>{"Web", "s", "web"}));
  }
}

// The second argument is the number of values already bound, so placeholders continue from it: an
// offset of 1 with two tags gives ?2 and ?3.
TEST(SearchClauses, NumberedAfterTheValuesSoFar) {
  EXPECT_EQ(tag_filter_clauses({"a", "b"}, 1),
            (std::vector<std::string>{"p.tags LIKE ?2", "p.tags LIKE ?3"}));
  EXPECT_EQ(tag_filter_clauses({"a"}, 0), (std::vector<std::string>{"p.tags LIKE ?1"}));
  EXPECT_EQ(source_filter_clauses({"s"}, 3), (std::vector<std::string>{"p.source = ?4"}));
  EXPECT_TRUE(source_filter_clauses({}, 2).empty());
}

TEST(SearchResultJson, KeysInOrderEvenWhenEmpty) {
  // Even an empty result writes all four keys, in this fixed order.
  EXPECT_EQ(compact_text(SearchResult{}.to_json()),
            R"({"prompts":[],"total":0,"tags":[],"sources":[]})");
}

class ListingTest : public testing::StoreReadFixture {};

// Duplicates appear once and the empty tag is kept. Spaces around the JSON are allowed. Rows that
// are not JSON arrays of strings add nothing. Byte order puts "" first and "é" last, since its
// UTF-8 bytes lie above ASCII.
TEST_F(ListingTest, TagsOnceSortedByBytesFromJsonRowsOnly) {
  clear();
  add({.name = "1", .tags = R"(["y","x"])"});
  add({.name = "2", .tags = R"(["y",""])"});
  add({.name = "3", .tags = "x, z"});   // not JSON: no comma split here
  add({.name = "4", .tags = "[1,2]"});  // not an array of strings
  add({.name = "5", .tags = R"(  [ "é" , "Z" ] )"});
  add({.name = "6", .tags = ""});
  auto tags = db().get_all_tags();
  ASSERT_TRUE(tags) << tags.error().text();
  EXPECT_EQ(*tags, (std::vector<std::string>{"", "Z", "x", "y", "é"}));
}

TEST_F(ListingTest, TagsFailOnANonTextValue) {
  clear();
  // A blob in tags makes the whole listing fail with the column error instead of skipping the row.
  exec("INSERT INTO prompts (name, tags, created_at, updated_at) VALUES ('b', X'00', 't', 't')");
  auto tags = db().get_all_tags();
  ASSERT_FALSE(tags);
  EXPECT_EQ(tags.error().text(), "Invalid column type Blob at index: 0, name: tags");
}

TEST_F(ListingTest, SourcesDistinctSortedWithoutNullOrEmpty) {
  clear();
  // NULL and the empty text are left out, "b" is listed once, and byte order puts "Z" before "a".
  for (std::optional<std::string> source :
       {std::optional<std::string>("b"), {"é"}, {"a"}, {"b"}, {}, {""}, {"Z"}}) {
    add({.name = "p", .source = source});
  }
  auto sources = db().get_all_sources();
  ASSERT_TRUE(sources) << sources.error().text();
  EXPECT_EQ(*sources, (std::vector<std::string>{"Z", "a", "b", "é"}));
}

// The fixture is not cleared here, so the sample rows are present at first. A match needs the
// whole tag in any ASCII case, so "homework" is left out. The order is newest first: upper (second
// 2) comes before lower (second 1).
TEST_F(ListingTest, CategoryListsTheTagInAnyAsciiCase) {
  auto samples = db().get_prompts_by_category("work");
  ASSERT_TRUE(samples) << samples.error().text();
  EXPECT_TRUE(samples->empty());  // the sample tags are Chinese

  add({.name = "lower", .tags = R"(["work"])", .updated_at = at(1)});
  add({.name = "upper", .tags = R"(["x","WORK"])", .updated_at = at(2)});
  add({.name = "longer", .tags = R"(["homework"])", .updated_at = at(3)});
  add({.name = "quoted", .tags = encode_tags({"a \"b\""}), .updated_at = at(4)});
  auto work = db().get_prompts_by_category("work");
  ASSERT_TRUE(work) << work.error().text();
  EXPECT_EQ(names_of(*work), (std::vector<std::string>{"upper", "lower"}));

  // A tag with quotation marks is found despite the JSON escaping of its stored form.
  auto quoted = db().get_prompts_by_category("a \"b\"");
  ASSERT_TRUE(quoted) << quoted.error().text();
  EXPECT_EQ(names_of(*quoted), (std::vector<std::string>{"quoted"}));
}

}  // namespace
}  // namespace quillcase::store
