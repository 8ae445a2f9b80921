// Reading an import document and applying it to a real database file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <string_view>

#include "store/database.h"
#include "store/document_reader.h"
#include "store/export.h"
#include "support/store_fixture_read.h"

namespace quillcase::store {
namespace {

using nlohmann::json;

// One prompt in the object form, with one version; `patch` replaces or adds members. The
// version's id is ten times the prompt's, or the prompt's own where that product does not fit.
json prompt_object(std::int64_t id, json patch = json::object()) {
  // The bound keeps id * 10 from overflowing: kLargest is 922337203685477580, so
  // 9223372036854775807 and -9223372036854775808 both fall outside it and their versions share the
  // prompt's own id, while 2 gives version 20.
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max() / 10;
  const std::int64_t version_id = id > kLargest || id < -kLargest ? id : id * 10;
  json prompt = {{"id", id},
                 {"name", "n" + std::to_string(id)},
                 {"source", nullptr},
                 {"notes", "note"},
                 {"tags", {"t"}},
                 {"pinned", false},
                 {"created_at", "c"},
                 {"updated_at", "u"},
                 {"current_version_id", version_id},
                 {"versions",
                  {{{"id", version_id},
                    {"prompt_id", id},
                    {"version", "1.0.0"},
                    {"content", "body"},
                    {"created_at", "c"},
                    {"parent_version_id", nullptr}}}}};
  // merge_patch follows JSON Merge Patch, so a null in `patch` removes that member instead of
  // storing null, and an array such as `versions` replaces the old one whole. The "no tags" case
  // below relies on this.
  prompt.merge_patch(patch);
  return prompt;
}

// Settings default to an empty object and export_time is always "T", so a case only spells out the
// part it is about.
json document(json prompts, json settings = json::object()) {
  return {{"prompts", std::move(prompts)}, {"settings", std::move(settings)}, {"export_time", "T"}};
}

// Each case must fail to read, and the message must match exactly. In the case with two problems,
// the expected message names created_at, which sorts before id among the object's keys, and not
// id.
TEST(ImportReader, MessagesNameTheFirstProblem) {
  // The array form of a prompt takes ten elements, so this one falls short by one; `eleven` adds
  // two more and goes one past.
  json nine = json::array({1, "n", nullptr, nullptr, json::array(), false, "c", "u", nullptr});
  json eleven = nine;
  eleven.push_back(json::array());
  eleven.push_back(0);
  json version_short = prompt_object(1);
  // A version in the array form takes six elements, and this one has only three.
  version_short["versions"] = json::array({json::array({1, 1, "1.0.0"})});

  struct Case {
    std::string label;
    json value;
    std::string message;
  };
  const std::vector<Case> cases{
      {"no export_time",
       {{"prompts", json::array()}, {"settings", json::object()}},
       "missing field `export_time`"},
      {"null document", nullptr, "invalid type: null, expected struct ExportData"},
      {"pinned 1", document({prompt_object(1, {{"pinned", 1}})}),
       "invalid type: integer `1`, expected a boolean"},
      {"id as string", document({prompt_object(1, {{"id", "7"}})}),
       "invalid type: string \"7\", expected i64"},
      {"id above i64", document({prompt_object(1, {{"id", 9223372036854775808ull}})}),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"id with a fraction", document({prompt_object(1, {{"id", 1.0}})}),
       "invalid type: floating point `1.0`, expected i64"},
      {"bad id and bad created_at", document({prompt_object(1, {{"id", "x"}, {"created_at", 5}})}),
       "invalid type: integer `5`, expected a string"},
      {"no tags", document({prompt_object(1, {{"tags", nullptr}})}), "missing field `tags`"},
      {"tag not a string", document({prompt_object(1, {{"tags", {1}}})}),
       "invalid type: integer `1`, expected a string"},
      {"array form with 9", document({nine}),
       "invalid length 9, expected struct PromptWithVersions with 10 elements"},
      {"array form with 11", document({eleven}),
       "invalid length 11, expected fewer elements in array"},
      {"version array too short", document({version_short}),
       "invalid length 3, expected struct Version with 6 elements"},
      {"version as a string", document({prompt_object(1, {{"versions", {"v"}}})}),
       "invalid type: string \"v\", expected struct Version"},
      {"settings value 50", document(json::array(), {{"version_cleanup_threshold", 50}}),
       "invalid type: integer `50`, expected a string"},
      {"settings as array",
       {{"prompts", json::array()}, {"settings", json::array()}, {"export_time", "T"}},
       "invalid type: sequence, expected a map"},
      {"prompts as object",
       {{"prompts", json::object()}, {"settings", json::object()}, {"export_time", "T"}},
       "invalid type: map, expected a sequence"},
      {"document array too short", json::array({json::array(), json::object()}),
       "invalid length 2, expected struct ExportData with 3 elements"},
      {"quoted controls", document({prompt_object(1, {{"id", "a\"\\\n\x01"}})}),
       "invalid type: string \"a\\\"\\\\\\n\\u{1}\", expected i64"},
  };
  // SCOPED_TRACE puts the label on every failure, so a broken case can be told apart from the
  // others that share a message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto read = ExportData::from_json(c.value);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.message);
  }
}

// A prompt may leave out source, notes and current_version_id, may carry members the reader does
// not know, and may be given as a positional array, all in one document.
TEST(ImportReader, OptionalFieldsUnknownMembersAndArrayForm) {
  // content and version are not prompt fields in the object form. A number and a null here are
  // accepted, which shows that unknown members are not type-checked.
  json prompt = prompt_object(4, {{"content", 1}, {"version", nullptr}});
  prompt.erase("source");
  prompt.erase("notes");
  prompt.erase("current_version_id");
  // Positions run id, name, source, notes, tags, pinned, created_at, updated_at,
  // current_version_id, versions; the inner version array runs id, prompt_id, version, content,
  // created_at, parent_version_id.
  json as_array = json::array({5,
                               "n",
                               "s",
                               nullptr,
                               {"a"},
                               true,
                               "c",
                               "u",
                               7,
                               {json::array({7, 5, "1.0.0", "x", "c", nullptr})}});
  // The whole document is also a positional array here: prompts, settings, export_time.
  auto read = ExportData::from_json(json::array({{prompt, as_array}, {{"k", "v"}}, "T"}));
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->prompts.size(), 2u);
  const auto& first = read->prompts[0];
  EXPECT_FALSE(first.source || first.notes || first.current_version_id);
  EXPECT_EQ(first.tags, (std::vector<std::string>{"t"}));
  const auto& second = read->prompts[1];
  EXPECT_EQ(second.source, "s");
  EXPECT_TRUE(second.pinned);
  EXPECT_EQ(second.current_version_id, 7);
  ASSERT_EQ(second.versions.size(), 1u);
  EXPECT_EQ(second.versions[0].content, "x");
  EXPECT_EQ(read->settings.at("k"), "v");
}

// A document as comparable text: its prompts (compact), its settings as a sorted map, its time.
std::string document_text(const ExportData& data) {
  // The settings are copied into a std::map so that two reads holding the same settings compare
  // equal whatever order their own container keeps.
  std::map<std::string, std::string> settings(data.settings.begin(), data.settings.end());
  // The prompts are rendered through to_json and parsed again, so the comparison covers every
  // field the export writes.
  return json::parse(data.to_json())["prompts"].dump() + json(settings).dump() + data.export_time;
}

// The reader straight from the text takes what a plain export holds, in every variation the
// object form allows, and gives exactly what the parsed text read with from_json gives; every
// text that from_json reads with a problem, or in another form, it leaves to that read.
TEST(PlainDocumentReader, ReadsPlainDocumentsAsFromJsonDoesAndLeavesTheRestToIt) {
  // This prompt carries nested unknown members, a version without parent_version_id, and a second
  // version whose content holds quotes, a backslash, a control character and non-ASCII text.
  json spare = prompt_object(2, {{"content", "old field"}, {"extra", {{"a", {1, 2.5, nullptr}}}}});
  spare.erase("source");
  spare.erase("notes");
  spare.erase("current_version_id");
  spare["versions"][0].erase("parent_version_id");
  spare["versions"][0]["note"] = json::array({json::object(), json::array()});
  spare["versions"].push_back({{"id", 21},
                               {"prompt_id", 2},
                               {"version", "1.0.1"},
                               {"content", "é\n\"\\ \u0001 混合"},
                               {"created_at", "c"},
                               {"parent_version_id", 20}});
  // The smallest and largest i64 ids take the prompt's own id for their versions, and the empty
  // settings key checks that an empty name survives the fast read.
  const json plain =
      document({prompt_object(1, {{"pinned", true}, {"tags", json::array()}}), spare,
                prompt_object(-9223372036854775807 - 1), prompt_object(9223372036854775807)},
               {{"version_cleanup_threshold", "50"}, {"", ""}});
  json with_members = plain;
  // The ignored member itself holds a "prompts" name and nested arrays, so the reader must skip
  // whole values and not match names at any depth.
  with_members["ignored"] = {{"prompts", 1}, {"deep", {{{"x", {true, false, "s"}}}}}};
  const std::string good = json{{"data", plain}}.dump();
  // These fragments wrap one prompt into a complete document, so each problem case differs from a
  // plain one in a single spot.
  const std::string wrapped = R"({"data": {"prompts": [)";
  const std::string rest = R"(], "settings": {}, "export_time": "t"}})";
  const std::string fields =
      R"("name": "n", "pinned": false, "created_at": "c", "updated_at": "u", "versions": [])";

  struct Case {
    std::string label;
    std::string text;
    bool plain;
  };
  const std::vector<Case> cases = {
      {"an export", good, true},
      {"members nobody reads, at every level",
       R"({"before": {"data": [1, {"data": null}]}, )" +
           json{{"data", with_members}}.dump().substr(1),
       true},
      {"a settings name given twice keeps the last",
       R"({"data": {"prompts": [], "settings": {"k": "1", "k": "2"}, "export_time": "t"}})", true},
      {"no prompts, members in another order",
       R"({"data": {"export_time": "", "settings": {}, "prompts": []}})", true},
      {"indented", json{{"data", plain}}.dump(2), true},
      // Left to the parsed read: other forms, problems, and names given twice.
      {"a prompt in the array form",
       wrapped + R"([1, "n", null, null, [], false, "c", "u", null, []])" + rest, false},
      {"the document in the array form", R"({"data": [[], {}, "t"]})", false},
      {"pinned as 1",
       wrapped +
           R"({"id": 1, "tags": [], "name": "n", "pinned": 1, "created_at": "c", "updated_at": "u", "versions": []})" +
           rest,
       false},
      {"an id with a fraction", wrapped + R"({"id": 1.0, "tags": [], )" + fields + "}" + rest,
       false},
      {"an id above i64",
       wrapped + R"({"id": 9223372036854775808, "tags": [], )" + fields + "}" + rest, false},
      {"an id as text", wrapped + R"({"id": "1", "tags": [], )" + fields + "}" + rest, false},
      {"a prompt without tags", wrapped + R"({"id": 1, )" + fields + "}" + rest, false},
      {"a tag that is a number", wrapped + R"({"id": 1, "tags": [1], )" + fields + "}" + rest,
       false},
      {"a prompt field given twice",
       wrapped + R"({"id": 1, "id": 2, "tags": [], )" + fields + "}" + rest, false},
      {"a version without content",
       wrapped +
           R"({"id": 1, "name": "n", "tags": [], "pinned": false, "created_at": "c", "updated_at": "u", "versions": [{"id": 1, "prompt_id": 1, "version": "v", "created_at": "c"}]})" +
           rest,
       false},
      {"data given twice",
       R"({"data": {"prompts": [], "settings": {}, "export_time": "t"}, "data": {"prompts": [], "settings": {}, "export_time": "u"}})",
       false},
      {"no export_time", R"({"data": {"prompts": [], "settings": {}}})", false},
      {"a setting that is a number",
       R"({"data": {"prompts": [], "settings": {"a": 50}, "export_time": "t"}})", false},
      {"data null", R"({"data": null})", false},
      {"no data", R"({"prompts": [], "settings": {}, "export_time": "t"})", false},
      {"arguments that are an array",
       R"([{"data": {"prompts": [], "settings": {}, "export_time": "t"}}])", false},
      {"a lone surrogate",
       R"({"data": {"prompts": [], "settings": {"k": "\ud800"}, "export_time": "t"}})", false},
      {"text after the value", good + " x", false},
      {"cut short", good.substr(0, good.size() / 2), false},
  };
  // A case that is not plain must come back empty. A plain one must then equal the parsed read of
  // the same "data" member, which both checks agreement and confirms that json::parse accepts the
  // text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::optional<ExportData> read = read_plain_export_member(c.text, "data");
    ASSERT_EQ(read.has_value(), c.plain);
    if (!read) continue;
    auto parsed = ExportData::from_json(json::parse(c.text)["data"]);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(document_text(*read), document_text(*parsed));
  }
}

class ImportTest : public testing::StoreReadFixture {
 protected:
  // Both the read and the import must succeed; an assertion failure stops only this helper, so
  // callers continue after it.
  void import_ok(const json& value) {
    auto data = ExportData::from_json(value);
    ASSERT_TRUE(data) << data.error();
    auto done = db().import_data(std::move(*data));
    ASSERT_TRUE(done) << done.error().text();
  }

  // Expects the read to succeed and the import to fail, and returns the import's message. It
  // returns an empty string on either unexpected outcome, so the caller's comparison also fails.
  std::string import_error(const json& value) {
    auto data = ExportData::from_json(value);
    EXPECT_TRUE(data) << data.error();
    if (!data) return {};
    auto done = db().import_data(std::move(*data));
    EXPECT_FALSE(done);
    return done ? std::string() : done.error().text();
  }

  // The library as a comparable text: prompts with versions, and the settings as a sorted map.
  std::string snapshot() {
    // The fixture's database is exported in full, so a snapshot covers both versions and settings.
    auto data = db().export_data();
    EXPECT_TRUE(data) << data.error().text();
    if (!data) return {};
    std::map<std::string, std::string> settings(data->settings.begin(), data->settings.end());
    json prompts = json::parse(data->to_json())["prompts"];
    return prompts.dump() + json(settings).dump();
  }

  // The insert names no id, so AUTOINCREMENT picks it; the row stays, so each call changes the
  // table it measures.
  std::int64_t next_prompt_id() {
    exec(
        "INSERT INTO prompts (name, tags, created_at, updated_at) VALUES ('next', '[]', 't', 't')");
    return last_insert_rowid(raw());
  }
};

TEST_F(ImportTest, ConstraintFailuresRollEverythingBack) {
  // This prompt's version points at prompt 3, which comes later in the document.
  json later_prompt = prompt_object(2);
  later_prompt["versions"][0]["prompt_id"] = 3;
  struct Case {
    std::string label;
    json value;
    std::string message;
  };
  // In the first case, the failure shows that the reference is checked as the version is inserted,
  // before prompt 3 exists. The second duplicate has no versions, so the prompt id clashes before
  // version id 10 would. In the third, prompt 1's version is already 10.
  const std::vector<Case> cases{
      {"version of a later prompt",
       document({prompt_object(1), later_prompt, prompt_object(3)}, {{"k", "v"}}),
       "FOREIGN KEY constraint failed"},
      {"prompt id twice",
       document({prompt_object(1), prompt_object(1, {{"versions", json::array()}})}),
       "UNIQUE constraint failed: prompts.id"},
      {"version id twice",
       document({prompt_object(1), prompt_object(2, {{"versions",
                                                      {{{"id", 10},
                                                        {"prompt_id", 2},
                                                        {"version", "v"},
                                                        {"content", "c"},
                                                        {"created_at", "c"}}}}})}),
       "UNIQUE constraint failed: versions.id"},
  };
  // One snapshot, taken before any case, must still hold after each one, including the settings
  // that the first case tries to write.
  const std::string before = snapshot();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(import_error(c.value), c.message);
    EXPECT_EQ(snapshot(), before);
  }
}

TEST_F(ImportTest, VersionsKeepTheirOwnPromptIdAndSettingsMerge) {
  // A setting that the document does not name must survive the import.
  exec("INSERT INTO settings (key, value) VALUES ('other', 'kept')");
  json second = prompt_object(2);
  // The version is attached to prompt 1 by its own prompt_id and not by where it sits, so prompt 1
  // ends with two versions and prompt 2 with none.
  second["versions"][0]["prompt_id"] = 1;
  import_ok(document({prompt_object(1), second}, {{"version_cleanup_threshold", "50"}}));

  auto versions = db().get_prompt_versions(1);
  ASSERT_TRUE(versions) << versions.error().text();
  EXPECT_EQ(versions->size(), 2u);
  auto threshold = Statement::prepare(
      raw(), "SELECT value FROM settings WHERE key = 'version_cleanup_threshold'");
  EXPECT_EQ(*threshold->query_one([](const Row& row) { return row.text(0); }), "50");
  auto other = Statement::prepare(raw(), "SELECT value FROM settings WHERE key = 'other'");
  EXPECT_EQ(*other->query_one([](const Row& row) { return row.text(0); }), "kept");

  // An empty settings object changes no setting.
  const std::string before = snapshot();
  auto current = db().export_data();
  ASSERT_TRUE(current);
  // Importing the library's own prompts with no settings must leave the snapshot unchanged,
  // settings included.
  import_ok(document(json::parse(current->to_json())["prompts"]));
  EXPECT_EQ(snapshot(), before);
}

TEST_F(ImportTest, AutoincrementRisesToTheLargestImportedId) {
  // After ids 100 and 101, the next automatic id is 102.
  import_ok(document({prompt_object(100), prompt_object(101)}));
  EXPECT_EQ(next_prompt_id(), 102);
}

TEST_F(ImportTest, AutoincrementAfterASmallImportIntoAnOnceLargerTable) {
  clear();
  // Row 20 sets the AUTOINCREMENT high mark. The import of ids 1 to 3 does not lower it, so the
  // next id is 21 and not 4.
  exec(
      "INSERT INTO prompts (id, name, tags, created_at, updated_at) VALUES (20, 'x', '[]', 't', "
      "'t')");
  import_ok(document({prompt_object(1), prompt_object(2), prompt_object(3)}));
  EXPECT_EQ(next_prompt_id(), 21);
}

TEST_F(ImportTest, EmptyPromptsEmptiesTheLibraryAndSamplesReturnWithNewIds) {
  // An empty prompts array is taken as a full replacement, so both tables end empty and not
  // untouched.
  import_ok(document(json::array()));
  EXPECT_EQ(count("prompts"), 0);
  EXPECT_EQ(count("versions"), 0);
  // Reopening an empty library brings the sample prompts back. The expected ids 9 to 16 show they
  // are numbered after ids handed out earlier, not from 1.
  reopen();
  auto prompts = db().export_data();
  ASSERT_TRUE(prompts);
  ASSERT_EQ(prompts->prompts.size(), 8u);
  EXPECT_EQ(prompts->prompts.front().id, 9);
  EXPECT_EQ(prompts->prompts.back().id, 16);
}

TEST_F(ImportTest, ExportImportExportKeepsThePrompts) {
  // Tags given as comma text and pinned as 5 are stored forms that the round trip must normalise
  // without changing what the export shows.
  const std::int64_t extra = add({.name = "extra",
                                  .notes = "n",
                                  .tags = "a, b",
                                  .pinned = 5,
                                  .created_at = "2024-01-01T00:00:00+00:00",
                                  .content = "one"});
  add_version(extra, "1.0.1", "two\n\"quoted\"", "2024-02-01T00:00:00+00:00", extra);
  auto first = db().export_data();
  ASSERT_TRUE(first);
  const std::string text = first->to_json();
  auto read = ExportData::from_json(json::parse(text));
  ASSERT_TRUE(read) << read.error();
  ASSERT_TRUE(db().import_data(std::move(*read)));
  auto second = db().export_data();
  ASSERT_TRUE(second);
  // Only the prompts are compared; export_time may differ between the two exports.
  EXPECT_EQ(json::parse(second->to_json())["prompts"], json::parse(text)["prompts"]);

  // The tags column now holds the JSON array text and pinned holds 1.
  auto row = Statement::prepare(
      raw(), "SELECT tags, pinned FROM prompts WHERE id = " + std::to_string(extra));
  // The lambda joins the tags text and pinned into one string, so one comparison checks both
  // columns.
  auto stored = row->query_one([](const Row& r) -> DbResult<std::string> {
    auto tags = r.text(0);
    if (!tags) return tags;
    return *tags + "|" + std::to_string(*r.i64(1));
  });
  EXPECT_EQ(*stored, R"(["a","b"]|1)");
}

// Ids the page cannot name exactly, or that would leave AUTOINCREMENT no room, are refused
// before anything is written; the first in document order is named.
TEST_F(ImportTest, IdsBeyondTheExactJavaScriptRangeAreRefusedFirstInDocumentOrder) {
  // This is 2^53 - 1, the largest integer a JavaScript number holds exactly; both it and its
  // negative must be accepted.
  constexpr std::int64_t kMax = 9007199254740991;
  auto with_version = [](std::int64_t id, json version_patch) {
    json prompt = prompt_object(id);
    prompt["versions"][0].merge_patch(version_patch);
    return prompt;
  };
  // Every id field sits at one edge or the other, and this case must import.
  json edges =
      with_version(kMax, {{"id", -kMax}, {"prompt_id", kMax}, {"parent_version_id", kMax}});
  edges["current_version_id"] = -kMax;
  struct Case {
    std::string label;
    json value;
    std::string refused;  // the id named; empty: accepted
  };
  // The last three refusal cases fix the order of checks: current_version_id before the ids of its
  // own versions, and an earlier prompt's version before a later prompt's id.
  const std::vector<Case> cases{
      {"prompt id", document({prompt_object(kMax + 1)}), std::to_string(kMax + 1)},
      {"negative prompt id", document({prompt_object(-kMax - 1)}), std::to_string(-kMax - 1)},
      {"largest i64", document({prompt_object(INT64_MAX)}), std::to_string(INT64_MAX)},
      {"current version", document({prompt_object(1, {{"current_version_id", kMax + 1}})}),
       std::to_string(kMax + 1)},
      {"version id", document({with_version(1, {{"id", kMax + 2}})}), std::to_string(kMax + 2)},
      {"version's prompt", document({with_version(1, {{"prompt_id", -kMax - 2}})}),
       std::to_string(-kMax - 2)},
      {"parent", document({with_version(1, {{"parent_version_id", kMax + 3}})}),
       std::to_string(kMax + 3)},
      {"current version before its versions",
       document({prompt_object(1, {{"current_version_id", kMax + 4},
                                   {"versions",
                                    {{{"id", kMax + 5},
                                      {"prompt_id", 1},
                                      {"version", "v"},
                                      {"content", "c"},
                                      {"created_at", "c"}}}}})}),
       std::to_string(kMax + 4)},
      {"a later prompt after an earlier version",
       document({with_version(1, {{"parent_version_id", kMax + 6}}), prompt_object(kMax + 7)}),
       std::to_string(kMax + 6)},
      {"the edges", document({edges}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case resets setting k to "before" and asks the import to write "after", so any write by
    // a refused import shows up in the snapshot.
    exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('k', 'before')");
    const std::string before = snapshot();
    // The value is read after a round trip through text, as a document from a file would be.
    auto data = ExportData::from_json(json::parse(c.value.dump()));
    ASSERT_TRUE(data) << data.error();
    data->settings["k"] = "after";
    auto done = db().import_data(std::move(*data));
    // An accepted case only checks success; it comes last because it changes the library.
    if (c.refused.empty()) {
      EXPECT_TRUE(done) << done.error().text();
      continue;
    }
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text(),
              "id " + c.refused + " is out of range (-9007199254740991 to 9007199254740991)");
    EXPECT_EQ(snapshot(), before);
  }
}

// A reader on another connection gets its answer while a large import is still open, as its
// commit starts: until then the import holds only the lock that lets others read, although its
// changes are far larger than SQLite's default page cache (about 2 MB).
TEST_F(ImportTest, ALargeImportLetsReadersReadUntilItCommits) {
  ExportData data;
  const std::string content(8 * 1024, 'x');
  // A thousand versions of 8 KiB each make the import's changes far larger than the default page
  // cache.
  for (std::int64_t id = 1; id <= 1000; ++id) {  // about 8 MB of content
    PromptWithVersions prompt;
    prompt.id = id;
    prompt.name = "p" + std::to_string(id);
    prompt.created_at = prompt.updated_at = "2024-01-01T00:00:00+00:00";
    prompt.current_version_id = id;
    // Each version shares its prompt's id, and current_version_id points at it.
    prompt.versions.push_back({id, id, "1.0.0", content, prompt.created_at, std::nullopt});
    data.prompts.push_back(std::move(prompt));
  }

  // Runs as the import's COMMIT starts, before the commit itself takes the exclusive lock.
  struct Reader {
    std::filesystem::path path;
    bool ran = false;
    std::string outcome;
  } reader{path(), false, {}};
  // SQLITE_TRACE_STMT calls back as each statement starts. The callback acts only on the first
  // statement whose text is exactly "COMMIT", opening a second connection and listing its prompts.
  // It returns 0 on every path.
  sqlite3_trace_v2(
      raw(), SQLITE_TRACE_STMT,
      [](unsigned, void* state, void* statement, void*) {
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
        auto* r = static_cast<Reader*>(state);
        // The `ran` guard keeps any later COMMIT from opening another connection.
        if (sql == nullptr || std::string_view(sql) != "COMMIT" || r->ran) return 0;
        r->ran = true;
        auto other = Database::open(r->path);
        // A failure to open or to read is recorded as text, so the final comparison shows which
        // step failed.
        if (!other) {
          r->outcome = "open: " + other.error().text();
          return 0;
        }
        auto prompts = other->get_all_prompts();
        r->outcome = prompts ? std::to_string(prompts->size()) + " prompts"
                             : "read: " + prompts.error().text();
        return 0;
      },
      &reader);
  auto done = db().import_data(std::move(data));
  // Tracing is switched off straight after the import so that the later count query does not enter
  // the callback.
  sqlite3_trace_v2(raw(), 0, nullptr, nullptr);

  ASSERT_TRUE(done) << done.error().text();
  EXPECT_TRUE(reader.ran);
  EXPECT_EQ(reader.outcome, "8 prompts");  // the library as it was before the import
  EXPECT_EQ(count("prompts"), 1000);
}

}  // namespace
}  // namespace quillcase::store
