// Reading the library into the export document and writing its compact and indented forms.
#include "store/export.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "store/database.h"
#include "support/store_fixture_read.h"

namespace quillcase::store {
namespace {

// True when no blank, tab, line feed or carriage return stands outside a JSON string.
bool no_white_space_outside_strings(const std::string& text) {
  // The scan keeps one flag for whether it is inside a string, so a blank inside "a b" is allowed
  // while a blank between two members is not.
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // Stepping over the character after a backslash keeps an escaped quote from ending the
      // string: in "a\"b" the second quote is skipped and the scan stays inside.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      return false;
    }
  }
  return true;
}

class ExportTest : public testing::StoreReadFixture {
 protected:
  // Reads the whole library through the fixture's database.
  ExportData exported() {
    auto data = db().export_data();
    // A failed read records a non-fatal failure that carries the store's error text.
    EXPECT_TRUE(data) << data.error().text();
    // On failure an empty ExportData comes back, so the test goes on and fails at its size checks
    // instead of reading through an empty result.
    return data ? std::move(*data) : ExportData{};
  }
};

// A fresh library exports the eight samples with ids 1 to 8. Each sample has one parentless
// version "1.0.0", which is also its current version, and four tags.
TEST_F(ExportTest, NewLibraryHoldsTheEightSamplesAndTheDefaultSetting) {
  ExportData data = exported();
  ASSERT_EQ(data.prompts.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    const auto& prompt = data.prompts[i];
    EXPECT_EQ(prompt.id, static_cast<std::int64_t>(i + 1));
    ASSERT_EQ(prompt.versions.size(), 1u);
    EXPECT_EQ(prompt.versions[0].version, "1.0.0");
    EXPECT_EQ(prompt.versions[0].prompt_id, prompt.id);
    EXPECT_FALSE(prompt.versions[0].parent_version_id.has_value());
    EXPECT_EQ(prompt.current_version_id, prompt.versions[0].id);
    EXPECT_EQ(prompt.tags.size(), 4u);
  }
  EXPECT_EQ(data.settings,
            (std::unordered_map<std::string, std::string>{{"version_cleanup_threshold", "200"}}));
  // The export time carries the UTC offset written as +00:00, not a Z.
  EXPECT_TRUE(data.export_time.ends_with("+00:00")) << data.export_time;

  const std::string compact = data.to_json();
  EXPECT_TRUE(no_white_space_outside_strings(compact));
  EXPECT_TRUE(
      compact.starts_with(R"({"prompts":[{"id":1,"name":"专业邮件撰写助手","source":"内部整理",)"))
      << compact.substr(0, 80);
  EXPECT_NE(compact.find(R"(,"settings":{"version_cleanup_threshold":"200"},"export_time":")"),
            std::string::npos);
  std::string pretty;
  data.to_pretty_json(pretty);
  // The indented form differs from the compact one only in layout, so both parse to the same tree.
  EXPECT_EQ(nlohmann::json::parse(pretty), nlohmann::json::parse(compact));
}

TEST_F(ExportTest, PromptsByIdWithNullsAndVersionsNewestFirst) {
  clear();
  // Prompts come out in id order, whatever their pinned value or updated_at. The first one is
  // pinned and was updated latest but still leads only because its id is lowest.
  const std::int64_t first = add({.name = "old pinned",
                                  .tags = "a, b",
                                  .pinned = 5,
                                  .updated_at = "2024-01-09T00:00:00+00:00",
                                  .content = "v1"});
  add_version(first, "1.0.1", "v2", "2024-01-02T00:00:00+00:00", first);
  const std::int64_t second = add({.name = "bare", .tags = "", .pinned = 0});
  exec("UPDATE prompts SET current_version_id = 999 WHERE id = " + std::to_string(second));
  const std::int64_t third =
      add({.name = "newest", .tags = "[]", .pinned = 1, .updated_at = "2025-01-01T00:00:00+00:00"});

  ExportData data = exported();
  ASSERT_EQ(data.prompts.size(), 3u);
  EXPECT_EQ(data.prompts[0].id, first);
  EXPECT_EQ(data.prompts[1].id, second);
  EXPECT_EQ(data.prompts[2].id, third);
  EXPECT_EQ(data.prompts[0].tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(data.prompts[0].pinned);
  ASSERT_EQ(data.prompts[0].versions.size(), 2u);
  // Versions are listed newest first, so the added 1.0.1 comes before the original 1.0.0.
  EXPECT_EQ(data.prompts[0].versions[0].version, "1.0.1");
  EXPECT_EQ(data.prompts[0].versions[1].version, "1.0.0");
  EXPECT_EQ(data.prompts[1].current_version_id, 999);  // names no version; kept as it is

  // The braces are doubled because fmt reads single braces as fields. Unset source and notes come
  // out as null, and the "[]" tag text becomes an empty list.
  EXPECT_EQ(compact_text(data.prompts[2].to_json()),
            fmt::format(R"({{"id":{},"name":"newest","source":null,"notes":null,"tags":[],)"
                        R"("pinned":true,"created_at":"2024-01-01T00:00:00+00:00",)"
                        R"("updated_at":"2025-01-01T00:00:00+00:00","current_version_id":null,)"
                        R"("versions":[]}})",
                        third));
}

TEST_F(ExportTest, IndentedTextByteForByte) {
  clear();
  // The default setting is removed so that only k appears in the expected text.
  exec("DELETE FROM settings");
  exec("INSERT INTO settings (key, value) VALUES ('k', 'v')");
  // Tags may be given as JSON array text. A pinned value of 5 exports as true, and the expected
  // ids 9 and 10 show that numbering goes on after the cleared samples.
  add({.name = "中文\t名",
       .notes = "a\nb",
       .tags = R"(["标签","x"])",
       .pinned = 5,
       .created_at = "c1",
       .updated_at = "u1",
       .content = "line1\nline2\x01"});
  add({.name = "empty", .source = "s", .tags = "", .created_at = "c2", .updated_at = "u2"});
  ExportData data = exported();
  // The export time is fixed so the expected text is stable.
  data.export_time = "T";

  std::string pretty = "";
  data.to_pretty_json(pretty);
  EXPECT_EQ(pretty, R"json({
  "prompts": [
    {
      "id": 9,
      "name": "中文\t名",
      "source": null,
      "notes": "a\nb",
      "tags": [
        "标签",
        "x"
      ],
      "pinned": true,
      "created_at": "c1",
      "updated_at": "u1",
      "current_version_id": 9,
      "versions": [
        {
          "id": 9,
          "prompt_id": 9,
          "version": "1.0.0",
          "content": "line1\nline2\u0001",
          "created_at": "c1",
          "parent_version_id": null
        }
      ]
    },
    {
      "id": 10,
      "name": "empty",
      "source": "s",
      "notes": null,
      "tags": [],
      "pinned": false,
      "created_at": "c2",
      "updated_at": "u2",
      "current_version_id": null,
      "versions": []
    }
  ],
  "settings": {
    "k": "v"
  },
  "export_time": "T"
})json");

  // The compact form holds the same members in the same order, with no whitespace between tokens.
  EXPECT_EQ(
      data.to_json(),
      R"json({"prompts":[{"id":9,"name":"中文\t名","source":null,"notes":"a\nb",)json"
      R"json("tags":["标签","x"],"pinned":true,"created_at":"c1","updated_at":"u1",)json"
      R"json("current_version_id":9,"versions":[{"id":9,"prompt_id":9,"version":"1.0.0",)json"
      R"json("content":"line1\nline2\u0001","created_at":"c1","parent_version_id":null}]},)json"
      R"json({"id":10,"name":"empty","source":"s","notes":null,"tags":[],"pinned":false,)json"
      R"json("created_at":"c2","updated_at":"u2","current_version_id":null,"versions":[]}],)json"
      R"json("settings":{"k":"v"},"export_time":"T"})json");
}

// With no prompts and no settings, the empty array and object stay on their key's line even in
// indented form.
TEST_F(ExportTest, EmptyLibraryAndSettingsInline) {
  clear();
  exec("DELETE FROM settings");
  ExportData data = exported();
  data.export_time = "T";
  std::string pretty;
  data.to_pretty_json(pretty);
  EXPECT_EQ(pretty, "{\n  \"prompts\": [],\n  \"settings\": {},\n  \"export_time\": \"T\"\n}");
  EXPECT_EQ(data.to_json(), R"({"prompts":[],"settings":{},"export_time":"T"})");
}

// At depth zero a version takes eight lines: the two braces plus its six members, each indented by
// two spaces.
TEST(VersionJson, IndentedFormAtDepthZeroTakesEightLines) {
  Version version{.id = 1,
                  .prompt_id = 2,
                  .version = "1.0.0",
                  .content = "c",
                  .created_at = "t",
                  .parent_version_id = std::nullopt};
  std::string out;
  JsonWriter writer(out, kIndented);
  version.write_json(writer);
  EXPECT_EQ(out,
            "{\n  \"id\": 1,\n  \"prompt_id\": 2,\n  \"version\": \"1.0.0\",\n"
            "  \"content\": \"c\",\n  \"created_at\": \"t\",\n  \"parent_version_id\": null\n}");
}

// The streamed writer gives exactly the bytes of the JSON library's own dump() of the same
// document, in both forms: escapes, invalid UTF-8, non-ASCII, empty and nested containers,
// extreme integers and member names that need escaping. Run again on any other version of the
// JSON library, whose internal serializer the writer uses.
TEST(JsonWriterTest, WritesTheBytesOfTheLibrarysOwnDump) {
  // The prompt mixes extreme ids, escapes, non-ASCII text and invalid UTF-8. The second prompt
  // keeps its default fields and has no versions.
  PromptWithVersions prompt;
  prompt.id = std::numeric_limits<std::int64_t>::min();
  prompt.name = "quote \" backslash \\ controls \x01\x1f\b\f\n\r\t del \x7f";
  prompt.source = "non-ASCII 提示词 é \xF0\x9F\x98\x80";
  prompt.notes = std::nullopt;
  prompt.tags = {"", "bad UTF-8 \xC3\x28 \xFF", "/slash"};
  prompt.pinned = true;
  prompt.created_at = "c";
  prompt.updated_at = "u";
  prompt.current_version_id = std::numeric_limits<std::int64_t>::max();
  prompt.versions.push_back({1, -2, "1.0.0", "line\nline", "t", std::nullopt});
  prompt.versions.push_back({3, 4, "", "", "", 5});
  PromptWithVersions empty;
  empty.name = "no versions";

  ExportData data;
  data.prompts = {prompt, empty};
  // The expected text comes from the library's own tree, so the writer has to put settings keys in
  // that tree's order, whatever order the unordered_map iterates in.
  data.settings = {{"plain", "v"}, {"key \"quoted\" \x02 键", "\xE2\x82"}};
  data.export_time = "T";

  Json tree = Json::object();
  tree["prompts"] = Json::array({prompt.to_json(), empty.to_json()});
  tree["settings"] = Json::object();
  for (const auto& [key, value] : data.settings) tree["settings"][key] = value;
  tree["export_time"] = "T";

  // Each form is compared against dump() called with the same indent value, with the indent shown
  // in the trace.
  for (int indent : {kCompact, kIndented}) {
    SCOPED_TRACE(indent);
    std::string written;
    data.write_json(written, indent);
    // The false argument keeps non-ASCII characters unescaped. The replace handler writes U+FFFD
    // for invalid UTF-8 instead of throwing, and the writer must do the same.
    EXPECT_EQ(written, tree.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace));
  }
}

TEST_F(ExportTest, BadColumnsFailTheExport) {
  struct Case {
    std::string update, message;
  };
  // When several columns are bad, the first one read decides the message: the first case nulls
  // both tags and pinned, yet the error names tags at index 4. 1099511627776 is 2^40, beyond what
  // the reader accepts for pinned.
  const std::vector<Case> cases{
      {"UPDATE prompts SET tags = NULL, pinned = NULL WHERE id = 3",
       "Invalid column type Null at index: 4, name: tags"},
      {"UPDATE prompts SET pinned = 1099511627776 WHERE id = 3",
       "Integer 1099511627776 out of range at index 5"},
      {"UPDATE versions SET content = X'00' WHERE id = 3",
       "Invalid column type Blob at index: 3, name: content"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.update);
    // Each update runs inside a transaction that is rolled back, so the next case reads the
    // unchanged library.
    exec("BEGIN");
    exec(c.update);
    auto data = db().export_data();
    ASSERT_FALSE(data);
    EXPECT_EQ(data.error().text(), c.message);
    exec("ROLLBACK");
  }
}

}  // namespace
}  // namespace quillcase::store
