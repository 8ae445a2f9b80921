// What the prompt commands do to the library: unknown ids, the defaults of update_prompt,
// versions and roll-back, two commands at once and a store locked by another connection.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "support/command_harness.h"
#include "support/no_write.h"

namespace quillcase::commands {
namespace {

using namespace quillcase::testing;
using Json = nlohmann::ordered_json;

// The helpers read the library back only through the commands the page sends, so every check goes
// through dispatch and the store's own queries.
class PromptCommandsTest : public CommandTest {
 protected:
  // The prompt of that id from the listing, or null.
  Json prompt(std::int64_t id) {
    // Each call fetches and scans the whole listing, so a lookup always sees the state after the
    // latest command.
    for (Json& entry : value("get_all_prompts", "{}")) {
      if (entry["id"] == id) return entry;
    }
    return nullptr;
  }
  // The raw reply text, not a parsed value, so comparing two listings catches any change in
  // content or order.
  std::string listing() { return run("get_all_prompts", "{}").text; }
  Json versions(std::int64_t id) {
    // The temporary string from dump() lives until the end of this full expression, so the pointer
    // stays valid for the whole call.
    return value("get_prompt_versions", Json{{"promptId", id}}.dump().c_str());
  }
};

// `before` is taken after the fixture's sample library exists, so the final comparison proves that
// none of the calls below wrote anything.
TEST_F(PromptCommandsTest, UnknownIdsAnswerNullAndChangeNothing) {
  const std::string before = listing();
  EXPECT_EQ(run("delete_prompt", R"({"id": 99})"), resolved("null"));
  EXPECT_EQ(run("toggle_pin", R"({"id": 99})"), resolved("null"));
  // The in-place update is tested with saveAsVersion absent, false and null; all three must
  // resolve null for an unknown id.
  for (const char* save : {"", R"(, "saveAsVersion": false)", R"(, "saveAsVersion": null)"}) {
    std::string args =
        std::string(R"({"id": 99, "name": "n", "tags": [], "content": "c")") + save + "}";
    // Streaming `args` names which of the three variants failed.
    EXPECT_EQ(run("update_prompt", args.c_str()), resolved("null")) << args;
  }
  // An unknown prompt has an empty history, not a null one.
  EXPECT_EQ(run("get_prompt_versions", R"({"promptId": 99})"), resolved("[]"));
  EXPECT_EQ(listing(), before);
}

// A rejected reply is the command's own prefix followed by the store's error text unchanged.
TEST_F(PromptCommandsTest, FailedStoreOperationsAnswerPrefixAndStoreText) {
  const std::string before = listing();
  // Saving a version for an unknown id is refused by the store's foreign key, while the in-place
  // forms in the test above resolve null.
  EXPECT_EQ(run("update_prompt",
                R"({"id": 99, "name": "n", "tags": [], "content": "c", "saveAsVersion": true})"),
            rejected("Failed to update prompt: FOREIGN KEY constraint failed"));
  // Version 2 belongs to prompt 2.
  EXPECT_EQ(
      run("rollback_to_version", R"({"promptId": 1, "versionId": 2, "versionType": "patch"})"),
      rejected("Failed to rollback: Query returned no rows"));
  // Neither failure left a trace: the listing is byte-identical and prompt 1 still has only its
  // starting version.
  EXPECT_EQ(listing(), before);
  EXPECT_EQ(versions(1).size(), 1u);
}

TEST_F(PromptCommandsTest, CreateGivesTheNextIdAndStoresAbsentTextsAsNull) {
  // The sample library holds ids 1 to 8, so the first new prompt gets 9 and the next one 10.
  EXPECT_EQ(run("create_prompt", R"({"name": "a", "tags": [], "content": "x"})"), resolved("9"));
  EXPECT_EQ(run("create_prompt",
                R"({"name": "b", "source": "", "notes": null, "tags": ["t"], "content": "y"})"),
            resolved("10"));
  // An absent source stays null while an explicit empty source is kept as "", and an explicit null
  // notes stays null.
  const Json first = prompt(9);
  EXPECT_TRUE(first["source"].is_null());
  EXPECT_TRUE(first["notes"].is_null());
  EXPECT_EQ(first["tags"], Json::array());
  EXPECT_EQ(first["content"], "x");
  const Json second = prompt(10);
  EXPECT_EQ(second["source"], "");
  EXPECT_TRUE(second["notes"].is_null());
  EXPECT_EQ(second["tags"], Json::array({"t"}));
}

TEST_F(PromptCommandsTest, UpdateInPlaceClearsOptionalTextsAndAddsNoVersion) {
  // Prompt 1 starts with a source, so the null checks below show that the update clears it rather
  // than leaving it unset.
  ASSERT_FALSE(prompt(1)["source"].is_null());
  EXPECT_EQ(run("update_prompt", R"({"id": 1, "name": "n", "tags": ["a"], "content": "new"})"),
            resolved("null"));
  const Json updated = prompt(1);
  EXPECT_EQ(updated["name"], "n");
  EXPECT_TRUE(updated["source"].is_null());
  EXPECT_TRUE(updated["notes"].is_null());
  EXPECT_EQ(updated["content"], "new");
  // No version is added, so the number stays 1.0.0 and the single version row carries the new
  // content.
  EXPECT_EQ(updated["version"], "1.0.0");
  const Json history = versions(1);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["content"], "new");
}

// `label` names the instantiation, `extra` is spliced into the argument object, and `version` is
// the number the new version must get.
struct VersionTypeCase {
  const char* label;
  const char* extra;  // members after saveAsVersion
  const char* version;
};

// Makes gtest print the label instead of the struct's raw bytes when a case fails.
void PrintTo(const VersionTypeCase& c, std::ostream* out) { *out << c.label; }

class UpdateVersionTypeTest : public PromptCommandsTest,
                              public ::testing::WithParamInterface<VersionTypeCase> {};

TEST_P(UpdateVersionTypeTest, SavesANewVersionNumberedByItsType) {
  const VersionTypeCase& c = GetParam();
  std::string args = std::string(R"({"id": 1, "name": "n", "tags": [], "content": "v2", )") +
                     R"("saveAsVersion": true)" + c.extra + "}";
  EXPECT_EQ(run("update_prompt", args.c_str()), resolved("null"));
  // Prompt 1 starts with one version at 1.0.0, so exactly two entries are expected after the
  // update.
  const Json history = versions(1);
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0]["version"], c.version);  // newest first
  EXPECT_EQ(history[0]["content"], "v2");
  // The new version's parent is prompt 1's starting version, whose id is 1.
  EXPECT_EQ(history[0]["parent_version_id"], 1);
  EXPECT_EQ(history[1]["version"], "1.0.0");
  // The prompt now points at the version just saved, not at the old one.
  EXPECT_EQ(prompt(1)["current_version_id"], history[0]["id"]);
}

// Only the exact lowercase "major" and "minor" change the bump. Absent, null, empty and "Major"
// all give a patch bump: from 1.0.0, patch gives 1.0.1, minor 1.1.0 and major 2.0.0.
const VersionTypeCase kVersionTypes[] = {
    {"absent", "", "1.0.1"},
    {"null", R"(, "versionType": null)", "1.0.1"},
    {"empty", R"(, "versionType": "")", "1.0.1"},
    {"capital_major", R"(, "versionType": "Major")", "1.0.1"},
    {"major", R"(, "versionType": "major")", "2.0.0"},
    {"minor", R"(, "versionType": "minor")", "1.1.0"},
};

// Each label becomes the test name's suffix, so labels must be unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, UpdateVersionTypeTest, ::testing::ValuesIn(kVersionTypes),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(PromptCommandsTest, RollbackCopiesTheOldContentIntoANewCurrentVersion) {
  const std::string original = prompt(3)["content"];
  // Prompt 3's sample version has id 3; this update adds a second version with the changed
  // content.
  ASSERT_EQ(
      run("update_prompt",
          R"({"id": 3, "name": "n", "tags": [], "content": "changed", "saveAsVersion": true})"),
      resolved("null"));
  EXPECT_EQ(
      run("rollback_to_version", R"({"promptId": 3, "versionId": 3, "versionType": "minor"})"),
      resolved("null"));
  const Json history = versions(3);
  // The rollback adds a third version instead of moving the current pointer back: its content is
  // copied from version 3, its parent is version 3, and the minor bump gives 1.1.0.
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[0]["version"], "1.1.0");
  EXPECT_EQ(history[0]["content"], original);
  EXPECT_EQ(history[0]["parent_version_id"], 3);
  EXPECT_EQ(prompt(3)["content"], original);
}

TEST_F(PromptCommandsTest, DeletingTheLastPromptBringsTheSamplesBackOnTheNextCommand) {
  // The samples hold ids 1 to 8, so this loop empties the library.
  for (int id = 1; id <= 8; ++id) {
    ASSERT_EQ(run("delete_prompt", Json{{"id", id}}.dump().c_str()), resolved("null"));
  }
  // This listing is the next command: it finds the library empty, adds the samples again, and
  // gives them ids 9 to 16 because ids continue after the deleted ones.
  const Json list = value("get_all_prompts", "{}");
  ASSERT_EQ(list.size(), 8u);
  for (const Json& entry : list) {
    EXPECT_GE(entry["id"].get<int>(), 9);
    EXPECT_LE(entry["id"].get<int>(), 16);
  }
}

TEST_F(PromptCommandsTest, SearchWithNoConditionsAnswersTheWholeListing) {
  // With an empty query and no tag or source filters, each part of the reply must equal what its
  // own command answers.
  const Json result = value("search_prompts", R"({"query": "", "tags": [], "sources": []})");
  EXPECT_EQ(result["prompts"], value("get_all_prompts", "{}"));
  EXPECT_EQ(result["total"], 8);
  EXPECT_EQ(result["tags"], value("get_all_tags", "{}"));
  EXPECT_EQ(result["sources"], value("get_all_sources", "{}"));
}

TEST_F(PromptCommandsTest, TwoTogglesAtOnceBothComplete) {
  ASSERT_EQ(prompt(1)["pinned"], true);  // also makes the library before the two race
  ASSERT_EQ(prompt(4)["pinned"], false);
  // Both calls are dispatched before either reply is taken, so on the thread runtime the two
  // toggles may run at once. Each must still resolve and flip only its own prompt.
  auto runtime = std::make_shared<ThreadRuntime>();
  auto first = std::make_shared<ReplySlot>();
  auto second = std::make_shared<ReplySlot>();
  // The slot is shared with the responder, so the test can read the reply after the responder has
  // been moved into the call.
  ASSERT_TRUE(dispatch_command(Call{"toggle_pin", nlohmann::json{{"id", 1}}, app(runtime),
                                    std::make_unique<CapturingResponder>(first)}));
  ASSERT_TRUE(dispatch_command(Call{"toggle_pin", nlohmann::json{{"id", 4}}, app(runtime),
                                    std::make_unique<CapturingResponder>(second)}));
  EXPECT_EQ(first->take(), resolved("null"));
  EXPECT_EQ(second->take(), resolved("null"));
  EXPECT_EQ(prompt(1)["pinned"], false);
  EXPECT_EQ(prompt(4)["pinned"], true);
}

// A library imported with the largest ids the page can name: the writes that would hand out the
// next id answer their prefix and the store's refusal and change nothing; an update in place
// still works. Emptied by an import, the library opens without its sample prompts, and an
// import still brings prompts back.
TEST_F(PromptCommandsTest, WritesPastTheLargestIdThePageCanNameAnswerTheRefusal) {
  // 9007199254740991 is 2^53−1, the largest integer a double holds exactly. Prompt, version and
  // current version all use it, so the next id the store would hand out is out of range.
  constexpr const char* kLargest = R"({"data": {"prompts": [{"id": 9007199254740991,
      "name": "n", "tags": [], "pinned": false, "created_at": "c", "updated_at": "u",
      "current_version_id": 9007199254740991, "versions": [{"id": 9007199254740991,
      "prompt_id": 9007199254740991, "version": "1.0.0", "content": "body", "created_at": "c"}]}],
      "settings": {}, "export_time": "T"}})";
  ASSERT_EQ(run("import_data", kLargest), resolved("null"));
  // The refusal names the id the write would have used, one past the limit, and the allowed range,
  // which is symmetric around zero.
  const std::string refusal =
      "id 9007199254740992 is out of range (-9007199254740991 to 9007199254740991)";
  struct Case {
    const char* command;
    const char* args;
    std::string reply;
  };
  const Case cases[] = {
      {"create_prompt", R"({"name": "a", "tags": [], "content": "x"})",
       "Failed to create prompt: " + refusal},
      {"update_prompt", R"({"id": 9007199254740991, "name": "n", "tags": [], "content": "x",
                            "saveAsVersion": true})",
       "Failed to update prompt: " + refusal},
      {"rollback_to_version",
       R"({"promptId": 9007199254740991, "versionId": 9007199254740991, "versionType": "patch"})",
       "Failed to rollback: " + refusal},
  };
  // Each failing write is checked against a full export taken just before it, so a partial write
  // to any table would show.
  for (const Case& c : cases) {
    const std::string before = run("export_data", "{}").text;
    EXPECT_EQ(run(c.command, c.args), rejected(c.reply)) << c.command;
    const std::string after = run("export_data", "{}").text;
    // The documents differ only in their export time, which comes last.
    EXPECT_EQ(after.substr(0, after.rfind("\"export_time\"")),
              before.substr(0, before.rfind("\"export_time\"")))
        << c.command;
  }
  // An update in place hands out no new id, so it still succeeds on the prompt with the largest
  // id.
  EXPECT_EQ(run("update_prompt",
                R"({"id": 9007199254740991, "name": "renamed", "tags": [], "content": "edited"})"),
            resolved("null"));
  EXPECT_EQ(prompt(9007199254740991)["content"], "edited");

  ASSERT_EQ(run("import_data", R"({"data": {"prompts": [], "settings": {}, "export_time": "T"}})"),
            resolved("null"));
  // Once an import has emptied the library, no sample prompts come back, unlike after deleting the
  // last prompt.
  EXPECT_EQ(run("get_all_prompts", "{}"), resolved("[]"));
  // The refusal still names 9007199254740992, so the next id is still past the limit even though
  // the import removed every prompt.
  EXPECT_EQ(run("create_prompt", R"({"name": "a", "tags": [], "content": "x"})"),
            rejected("Failed to create prompt: " + refusal));
  ASSERT_EQ(run("import_data", kLargest), resolved("null"));
  EXPECT_EQ(prompt(9007199254740991)["content"], "body");
}

// Another connection takes the write lock just as the command's own write transaction begins,
// after the command's open. A trace callback on every new connection of this process finds that
// moment.
sqlite3* lock_holder = nullptr;
bool lock_taken = false;

// Called as each statement on a watched connection starts. At the first BEGIN IMMEDIATE, the
// holder takes the write lock itself, so the command's own begin meets a locked file and waits out
// its busy timeout. `lock_taken` makes this happen only once.
int take_lock_at_begin(unsigned, void*, void* statement, void*) {
  const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
  if (!lock_taken && sql != nullptr && std::string_view(sql).starts_with("BEGIN IMMEDIATE")) {
    lock_taken =
        sqlite3_exec(lock_holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  return 0;
}

// Registered as an auto extension, this runs for each connection opened afterwards and installs
// the trace on it.
int watch_connection(sqlite3* db, const char**, const sqlite3_api_routines*) {
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT, take_lock_at_begin, nullptr);
  return SQLITE_OK;
}

TEST_F(PromptCommandsTest, AWriteLockHeldPastTheBusyTimeoutAnswersPrefixAndDatabaseIsLocked) {
  // The first command creates the library and its file, so the holder below opens an existing
  // store.
  ASSERT_TRUE(run("get_all_prompts", "{}").resolved);
  // The holder is opened before the auto extension is registered, so its own statements are never
  // traced.
  ASSERT_EQ(sqlite3_open((data_dir() / "prompts.db").c_str(), &lock_holder), SQLITE_OK);
  // Closes the holder even when an assertion below ends the test early.
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> holder(lock_holder, sqlite3_close);
  lock_taken = false;
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(watch_connection));
  const Outcome outcome = run("toggle_pin", R"({"id": 1})");
  // The extension is removed straight after the command, so connections opened by later reads and
  // tests are not watched.
  sqlite3_reset_auto_extension();
  EXPECT_TRUE(lock_taken);
  EXPECT_EQ(outcome, rejected("Failed to toggle pin: database is locked"));
  // Releasing the holder's lock lets the final read see the committed state, where prompt 1 is
  // still pinned.
  ASSERT_EQ(sqlite3_exec(lock_holder, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(prompt(1)["pinned"], true);
}

// Opens a connection of the test's own to the library's file.
std::unique_ptr<sqlite3, decltype(&sqlite3_close)> own_connection(
    const std::filesystem::path& file) {
  // EXPECT rather than ASSERT, because gtest's fatal assertions need a void function and this one
  // returns the handle.
  sqlite3* raw = nullptr;
  EXPECT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
  return {raw, sqlite3_close};
}

// The error message comes from SQLite's allocator, so it is released with sqlite3_free, which also
// accepts the null left by a successful call.
void exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK)
      << sql << ": " << (message != nullptr ? message : "");
  sqlite3_free(message);
}

// `command` and `args` are the write under test, and `reply` is its expected refusal: the
// command's prefix and the trigger's message.
struct FailingWriteCase {
  const char* label;
  const char* trigger;    // the statement a trigger stored in the library refuses
  const char* threshold;  // the clean-up threshold set before
  const char* command;
  const char* args;
  const char* reply;
};

void PrintTo(const FailingWriteCase& c, std::ostream* out) { *out << c.label; }

class FailingWriteTest : public PromptCommandsTest,
                         public ::testing::WithParamInterface<FailingWriteCase> {};

// A later statement of a write fails: the command answers its prefix and the failure's text,
// and the library is as it was, down to the ids it hands out next.
TEST_P(FailingWriteTest, LeavesTheLibraryAsItWas) {
  const FailingWriteCase& c = GetParam();
  // This gives prompt 1 a second version. With threshold 1, the update_cleanup case's third
  // version then makes the update delete older versions, which is where its DELETE trigger
  // refuses.
  ASSERT_EQ(run("update_prompt", R"({"id": 1, "name": "n", "tags": [], "content": "second",
                                     "saveAsVersion": true})"),
            resolved("null"));
  ASSERT_EQ(run("set_setting",
                Json{{"key", "version_cleanup_threshold"}, {"value", c.threshold}}.dump().c_str()),
            resolved("null"));
  // The trigger is created through the test's own connection but is stored in the file's schema,
  // so the command's connection meets it too.
  auto library = own_connection(data_dir() / "prompts.db");
  // RAISE(ABORT, 'refused') fails the statement with the message "refused", which becomes the
  // reply's text.
  exec(library.get(), (std::string("CREATE TRIGGER refuse ") + c.trigger +
                       " BEGIN SELECT RAISE(ABORT, 'refused'); END")
                          .c_str());
  // Only export_time differs between two exports, so it is removed before the two are compared.
  Json before = value("export_data", "{}");
  before.erase("export_time");

  EXPECT_EQ(run(c.command, c.args), rejected(c.reply));

  Json after = value("export_data", "{}");
  after.erase("export_time");
  EXPECT_EQ(after, before);
  exec(library.get(), "DROP TRIGGER refuse");
  // With the trigger gone, the next prompt still gets id 9, the one after the samples 1 to 8, so
  // the failed write used up no id.
  EXPECT_EQ(run("create_prompt", R"({"name": "next", "tags": [], "content": "c"})"), resolved("9"));
}

const FailingWriteCase kFailingWrites[] = {
    {"create", "BEFORE INSERT ON versions", "200", "create_prompt",
     R"({"name": "a", "tags": ["t"], "content": "x"})", "Failed to create prompt: refused"},
    {"update_in_place", "BEFORE UPDATE ON versions", "200", "update_prompt",
     R"({"id": 1, "name": "renamed", "tags": [], "content": "x"})",
     "Failed to update prompt: refused"},
    {"update_as_version", "BEFORE INSERT ON versions", "200", "update_prompt",
     R"({"id": 1, "name": "renamed", "tags": [], "content": "x", "saveAsVersion": true})",
     "Failed to update prompt: refused"},
    {"update_cleanup", "BEFORE DELETE ON versions", "1", "update_prompt",
     R"({"id": 1, "name": "renamed", "tags": [], "content": "x", "saveAsVersion": true})",
     "Failed to update prompt: refused"},
    {"rollback", "BEFORE UPDATE OF current_version_id ON prompts", "200", "rollback_to_version",
     R"({"promptId": 1, "versionId": 1, "versionType": "patch"})", "Failed to rollback: refused"},
};

INSTANTIATE_TEST_SUITE_P(Table, FailingWriteTest, ::testing::ValuesIn(kFailingWrites),
                         [](const auto& info) { return std::string(info.param.label); });

// Opening the store writes nothing when the library exists, so reads need no write lock: they
// answer while another connection is in the middle of a write, with the library as committed.
TEST_F(PromptCommandsTest, ReadsAnswerWhileAnotherConnectionIsWriting) {
  const std::string before = listing();
  const Outcome threshold = run("get_setting", R"({"key": "version_cleanup_threshold"})");
  auto writer = own_connection(data_dir() / "prompts.db");
  // The writer holds the write lock with an uncommitted rename of every prompt, and keeps it until
  // the ROLLBACK at the end.
  exec(writer.get(), "BEGIN IMMEDIATE");
  exec(writer.get(), "UPDATE prompts SET name = 'uncommitted'");

  const Outcome listed = run("get_all_prompts", "{}");
  EXPECT_TRUE(listed.resolved) << listed.text;
  // The listing must show the committed names, not the writer's pending 'uncommitted' ones.
  EXPECT_TRUE(listed.text == before) << "the listing is not the committed one";
  EXPECT_EQ(run("get_setting", R"({"key": "version_cleanup_threshold"})"), threshold);
  EXPECT_TRUE(run("get_category_counts", "{}").resolved);
  exec(writer.get(), "ROLLBACK");
}

TEST_F(PromptCommandsTest, AReadOnlyLibraryCanBeReadAndRefusesWrites) {
  const std::string before = listing();
  quillcase::testing::NoWrite read_only(data_dir() / "prompts.db");
  // If the harness cannot make the file unwritable, the test is skipped rather than passing with
  // nothing checked.
  if (!read_only.active()) GTEST_SKIP() << "the file can still be written";

  const Outcome listed = run("get_all_prompts", "{}");
  EXPECT_TRUE(listed.resolved) << listed.text;
  EXPECT_TRUE(listed.text == before) << "the listing changed";
  EXPECT_TRUE(run("export_data", "{}").resolved);
  // Both writes are refused with SQLite's read-only message after the command's prefix, while the
  // reads above still answer.
  EXPECT_EQ(run("toggle_pin", R"({"id": 1})"),
            rejected("Failed to toggle pin: attempt to write a readonly database"));
  EXPECT_EQ(run("create_prompt", R"({"name": "a", "tags": [], "content": "x"})"),
            rejected("Failed to create prompt: attempt to write a readonly database"));
}

}  // namespace
}  // namespace quillcase::commands
