// Every command once on a new library: a good call and the shape of its reply; and the
// refusals of each command's arguments.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/command_harness.h"

namespace quillcase::commands {
namespace {

using namespace quillcase::testing;
using Json = nlohmann::ordered_json;

// Keys in stored order; with ordered_json that is the order the reply wrote them, so key order is
// checked too.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// The fields a prompt object must carry in replies, in this order.
const std::vector<std::string> kPromptKeys{"id",
                                           "name",
                                           "source",
                                           "notes",
                                           "tags",
                                           "pinned",
                                           "content",
                                           "version",
                                           "created_at",
                                           "updated_at",
                                           "current_version_id"};
// The fields of a version reply, in the same order as the listing query's columns.
const std::vector<std::string> kVersionKeys{"id",      "prompt_id",  "version",
                                            "content", "created_at", "parent_version_id"};

// Checks the list's length and every prompt's key order; the ASSERT leaves only this helper, and
// the test goes on.
void expect_prompt_list(const Json& list, std::size_t size) {
  ASSERT_TRUE(list.is_array());
  EXPECT_EQ(list.size(), size);
  for (const Json& prompt : list) EXPECT_EQ(keys_of(prompt), kPromptKeys);
}

// One command, its argument text and a check run on the raw reply text.
struct GoodCall {
  const char* command;
  std::string args;  // JSON text; "{root}" is replaced by the test's own folder
  std::function<void(const std::string& reply)> check;
};

// Prints only the command name in gtest failure output.
void PrintTo(const GoodCall& c, std::ostream* out) { *out << c.command; }

// Compares the reply literally, so spacing, quoting and key order all count.
std::function<void(const std::string&)> exactly(std::string expected) {
  return [expected](const std::string& reply) { EXPECT_EQ(reply, expected); };
}

// Parses the reply first; a reply that is not JSON makes parse throw, which fails the test.
std::function<void(const std::string&)> json_check(std::function<void(const Json&)> check) {
  return [check](const std::string& reply) { check(Json::parse(reply)); };
}

// One good call per command. The expected counts (8 prompts, 27 tags, one source, prompt 2 with
// one version) are those of the data each test starts with.
const std::vector<GoodCall>& good_calls() {
  static const std::vector<GoodCall> table{
      {"get_all_prompts", "{}", json_check([](const Json& v) { expect_prompt_list(v, 8); })},
      {"search_prompts", R"({"query": "代码", "tags": ["编程"], "sources": ["内部整理"]})",
       json_check([](const Json& v) {
         // A search reply holds the matches, their total, and the tag and source lists, in that
         // key order.
         EXPECT_EQ(keys_of(v), (std::vector<std::string>{"prompts", "total", "tags", "sources"}));
         expect_prompt_list(v["prompts"], 3);
         EXPECT_EQ(v["total"], 3);
         EXPECT_EQ(v["sources"], Json::array({"内部整理"}));
         // The tag list here has 27 entries, the same count that get_all_tags answers below.
         EXPECT_EQ(v["tags"].size(), 27u);
       })},
      {"create_prompt", R"({"name": "n", "tags": ["t"], "content": "c"})", exactly("9")},
      {"update_prompt", R"({"id": 1, "name": "n", "tags": [], "content": "c"})", exactly("null")},
      {"delete_prompt", R"({"id": 1})", exactly("null")},
      {"toggle_pin", R"({"id": 1})", exactly("null")},
      {"get_prompt_versions", R"({"promptId": 2})", json_check([](const Json& v) {
         // Prompt 2 has a single version, numbered 1.0.0, with no parent.
         ASSERT_EQ(v.size(), 1u);
         EXPECT_EQ(keys_of(v[0]), kVersionKeys);
         EXPECT_EQ(v[0]["id"], 2);
         EXPECT_EQ(v[0]["prompt_id"], 2);
         EXPECT_EQ(v[0]["version"], "1.0.0");
         EXPECT_TRUE(v[0]["parent_version_id"].is_null());
       })},
      {"rollback_to_version", R"({"promptId": 1, "versionId": 1, "versionType": "minor"})",
       exactly("null")},
      {"get_all_tags", "{}", json_check([](const Json& v) {
         ASSERT_EQ(v.size(), 27u);
         // get_all_tags answers in sorted order.
         EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
         EXPECT_NE(std::find(v.begin(), v.end(), "代码审查"), v.end());
       })},
      {"get_all_sources", "{}", exactly(R"(["内部整理"])")},
      {"get_prompts_by_category", R"({"category": "编程"})",
       json_check([](const Json& v) { expect_prompt_list(v, 3); })},
      {"get_category_counts", "{}", json_check([](const Json& v) {
         std::vector<std::string> keys = keys_of(v);
         std::sort(keys.begin(), keys.end());
         // The keys are sorted before comparing, so only the set of categories is checked, not the
         // reply's order.
         EXPECT_EQ(keys, (std::vector<std::string>{"academic", "business", "creative", "design",
                                                   "education", "emotion", "entertainment",
                                                   "general", "language", "office", "programming",
                                                   "tech", "tools", "work", "writing"}));
         for (const auto& [key, count] : v.items()) EXPECT_TRUE(count.is_number_integer()) << key;
         // Every category is present with an integer count, including zero for an empty one.
         EXPECT_EQ(v["programming"], 3);
         EXPECT_EQ(v["emotion"], 0);
       })},
      {"get_setting", R"({"key": "version_cleanup_threshold"})", exactly(R"("200")")},
      {"set_setting", R"({"key": "k", "value": "v"})", exactly("null")},
      {"export_data", R"({"filePath": "{root}/ignored.json"})", json_check([](const Json& v) {
         // An export answers its prompts, settings and time, in that key order.
         EXPECT_EQ(keys_of(v), (std::vector<std::string>{"prompts", "settings", "export_time"}));
         ASSERT_EQ(v["prompts"].size(), 8u);
         // Each exported prompt carries its own versions; the first has exactly one.
         EXPECT_EQ(v["prompts"][0]["versions"].size(), 1u);
         // Settings are exported as an object of key to text value.
         EXPECT_EQ(v["settings"], Json::parse(R"({"version_cleanup_threshold": "200"})"));
       })},
      {"export_data_to_file", R"({"filePath": "{root}/out.json"})", exactly("null")},
      {"import_data", R"({"data": {"prompts": [], "settings": {"a": "b"}, "export_time": "t"}})",
       exactly("null")},
  };
  return table;
}

class GoodCallTest : public CommandTest, public ::testing::WithParamInterface<GoodCall> {};

// Fills in the folder, runs the command, requires it to resolve and hands the reply text to the
// case's own check.
TEST_P(GoodCallTest, AnswersCompactJsonOfItsShape) {
  const GoodCall& c = GetParam();
  std::string args = c.args;
  // Only the first '{root}' is replaced; 6 is its length.
  if (auto at = args.find("{root}"); at != std::string::npos) args.replace(at, 6, root().string());
  // Here the arguments arrive already parsed; the refusal test below also tries the raw text.
  Outcome outcome = run(c.command, Arguments(nlohmann::json::parse(args)));
  ASSERT_TRUE(outcome.resolved) << outcome.text;
  // Compact: re-writing the parsed value compactly gives the same text.
  EXPECT_EQ(Json::parse(outcome.text).dump(), outcome.text);
  c.check(outcome.text);
}

// Each instance is named after its command.
INSTANTIATE_TEST_SUITE_P(EveryCommand, GoodCallTest, ::testing::ValuesIn(good_calls()),
                         [](const auto& info) { return std::string(info.param.command); });

// A refusal case: label names the instance, reply is the exact refusal text, and a null args
// stands for a byte payload.
struct Refusal {
  const char* label;
  const char* command;
  const char* args;
  const char* reply;
};

void PrintTo(const Refusal& c, std::ostream* out) { *out << c.label; }

class CommandRefusalTest : public CommandTest, public ::testing::WithParamInterface<Refusal> {};

// Each bad call must be refused with exactly the expected text and must leave the disk untouched.
TEST_P(CommandRefusalTest, IsRefusedAndTouchesNoFile) {
  const Refusal& c = GetParam();
  // No argument text stands for a byte payload.
  Arguments args =
      c.args != nullptr ? Arguments(nlohmann::json::parse(c.args)) : Arguments(Bytes{'{', '}'});
  // The whole outcome is compared, so the refusal text must match exactly.
  EXPECT_EQ(run(c.command, std::move(args)), rejected(c.reply));
  // The same arguments as the bridge hands them over: the text, unparsed.
  if (c.args != nullptr) {
    // ArgumentText carries the raw JSON, and the refusal must read the same as for the parsed
    // form.
    EXPECT_EQ(run(c.command, Arguments(ArgumentText{c.args})), rejected(c.reply)) << "as text";
  }
  // A refused call creates neither the data folder nor any file in the test's own root.
  EXPECT_FALSE(std::filesystem::exists(data_dir()));
  EXPECT_TRUE(std::filesystem::is_empty(root()));
}

// Each reply names the key in backticks, then the reason: a missing required key, or the type
// found against the type expected.
const Refusal kRefusals[] = {
    // Each command's first key missing.
    {"search_prompts", "search_prompts", "{}",
     "invalid args `query` for command `search_prompts`: command search_prompts missing required "
     "key query"},
    {"create_prompt", "create_prompt", R"({"tags": [], "content": "c"})",
     "invalid args `name` for command `create_prompt`: command create_prompt missing required key "
     "name"},
    {"update_prompt", "update_prompt", R"({"name": "n", "tags": [], "content": "c"})",
     "invalid args `id` for command `update_prompt`: command update_prompt missing required key "
     "id"},
    {"delete_prompt", "delete_prompt", "{}",
     "invalid args `id` for command `delete_prompt`: command delete_prompt missing required key "
     "id"},
    {"toggle_pin", "toggle_pin", "{}",
     "invalid args `id` for command `toggle_pin`: command toggle_pin missing required key id"},
    {"get_prompt_versions", "get_prompt_versions", R"({"prompt_id": 1})",
     "invalid args `promptId` for command `get_prompt_versions`: command get_prompt_versions "
     "missing required key promptId"},
    {"rollback_to_version", "rollback_to_version", R"({"versionId": 1, "versionType": "patch"})",
     "invalid args `promptId` for command `rollback_to_version`: command rollback_to_version "
     "missing required key promptId"},
    {"get_prompts_by_category", "get_prompts_by_category", "{}",
     "invalid args `category` for command `get_prompts_by_category`: command "
     "get_prompts_by_category missing required key category"},
    {"get_setting", "get_setting", "{}",
     "invalid args `key` for command `get_setting`: command get_setting missing required key key"},
    {"set_setting", "set_setting", R"({"value": 5})",
     "invalid args `key` for command `set_setting`: command set_setting missing required key key"},
    {"export_data_to_file", "export_data_to_file", R"({"path": "x"})",
     "invalid args `filePath` for command `export_data_to_file`: command export_data_to_file "
     "missing required key filePath"},
    {"import_data", "import_data", R"({"prompts": [], "settings": {}, "export_time": "t"})",
     "invalid args `data` for command `import_data`: command import_data missing required key "
     "data"},
    // Later keys and other types.
    {"create_prompt_tags_null", "create_prompt", R"({"name": "n", "tags": null, "content": "c"})",
     "invalid args `tags` for command `create_prompt`: invalid type: null, expected a sequence"},
    {"create_prompt_content_missing", "create_prompt", R"({"name": "n", "tags": []})",
     "invalid args `content` for command `create_prompt`: command create_prompt missing required "
     "key content"},
    {"update_prompt_save_as_version_text", "update_prompt",
     R"({"id": 1, "name": "n", "tags": [], "content": "c", "saveAsVersion": "true"})",
     "invalid args `saveAsVersion` for command `update_prompt`: invalid type: string \"true\", "
     "expected a boolean"},
    {"update_prompt_version_type_number", "update_prompt",
     R"({"id": 1, "name": "n", "tags": [], "content": "c", "versionType": 1})",
     "invalid args `versionType` for command `update_prompt`: invalid type: integer `1`, expected "
     "a string"},
    {"rollback_without_version_type", "rollback_to_version", R"({"promptId": 1, "versionId": 1})",
     "invalid args `versionType` for command `rollback_to_version`: command rollback_to_version "
     "missing required key versionType"},
    {"rollback_version_type_null", "rollback_to_version",
     R"({"promptId": 1, "versionId": 1, "versionType": null})",
     "invalid args `versionType` for command `rollback_to_version`: invalid type: null, expected "
     "a string"},
    {"search_sources_missing", "search_prompts", R"({"query": "", "tags": []})",
     "invalid args `sources` for command `search_prompts`: command search_prompts missing "
     "required key sources"},
    {"delete_prompt_digits", "delete_prompt", R"({"id": "5"})",
     "invalid args `id` for command `delete_prompt`: invalid type: string \"5\", expected i64"},
    {"set_setting_value_number", "set_setting", R"({"key": "k", "value": 5})",
     "invalid args `value` for command `set_setting`: invalid type: integer `5`, expected a "
     "string"},
    {"set_setting_value_missing", "set_setting", R"({"key": "k"})",
     "invalid args `value` for command `set_setting`: command set_setting missing required key "
     "value"},
    {"set_setting_value_null", "set_setting", R"({"key": "k", "value": null})",
     "invalid args `value` for command `set_setting`: invalid type: null, expected a string"},
    {"import_data_null", "import_data", R"({"data": null})",
     "invalid args `data` for command `import_data`: invalid type: null, expected struct "
     "ExportData"},
    {"import_data_without_settings", "import_data",
     R"({"data": {"prompts": [], "export_time": "t"}})",
     "invalid args `data` for command `import_data`: missing field `settings`"},
    {"import_data_bad_prompt", "import_data",
     R"({"data": {"prompts": [{"id": 1, "pinned": 1}], "settings": {}, "export_time": "t"}})",
     "invalid args `data` for command `import_data`: invalid type: integer `1`, expected a "
     "boolean"},
    {"import_data_bytes", "import_data", nullptr,
     "invalid args `data` for command `import_data`: command import_data expected a value for "
     "key data but the IPC call used a bytes payload"},
};

// Each instance is named by its label, as several cases share a command.
INSTANTIATE_TEST_SUITE_P(Table, CommandRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.label); });

// A byte payload and argument text that is not JSON (or holds a number no double holds) stop
// every command that reads arguments at its first key; the commands without arguments answer as
// for any argument object.
TEST_F(CommandTest, PayloadsThatAreNoJsonObjectMeetEachCommandsFirstKey) {
  struct FirstKey {
    const char* command;
    const char* key;
  };
  // The first key each argument-reading command reads; every refusal below names it.
  const FirstKey readers[] = {
      {"search_prompts", "query"},
      {"create_prompt", "name"},
      {"update_prompt", "id"},
      {"delete_prompt", "id"},
      {"toggle_pin", "id"},
      {"get_prompt_versions", "promptId"},
      {"rollback_to_version", "promptId"},
      {"get_prompts_by_category", "category"},
      {"get_setting", "key"},
      {"set_setting", "key"},
      {"export_data_to_file", "filePath"},
      {"import_data", "data"},
  };
  // UnparsedArguments carries this message, and the reply must quote it after 'the arguments are
  // not valid JSON: '.
  const std::string parse_error = "parse error at line 1, column 12: invalid string";
  for (const FirstKey& c : readers) {
    // The shared prefix of every refusal for this command, naming its first key.
    const std::string start = fmt::format("invalid args `{}` for command `{}`: ", c.key, c.command);
    // A byte payload is refused at the first key, naming both the command and the key.
    EXPECT_EQ(run(c.command, Arguments(Bytes{1, 2})),
              rejected(start + fmt::format("command {} expected a value for key {} but the IPC "
                                           "call used a bytes payload",
                                           c.command, c.key)));
    EXPECT_EQ(run(c.command, Arguments(UnparsedArguments{parse_error})),
              rejected(start + "the arguments are not valid JSON: " + parse_error));
    // Argument text that is not JSON, as the bridge hands it over: the parser's own message.
    EXPECT_EQ(
        run(c.command, Arguments(ArgumentText{R"({"data": "\ud800 lone"})"})),
        rejected(start +
                 "the arguments are not valid JSON: parse error at line 1, column 17: "
                 "syntax error while parsing value - invalid string: surrogate U+D800..U+DBFF "
                 "must be followed by U+DC00..U+DFFF; last read: '\"\\ud800 '"));
    // So is argument text holding a number no double holds.
    EXPECT_EQ(
        run(c.command, Arguments(ArgumentText{R"({"data": [1e400]})"})),
        rejected(start + "the arguments are not valid JSON: number overflow parsing '1e400'"));
  }
  // None of these refusals may create the data folder.
  EXPECT_FALSE(std::filesystem::exists(data_dir()));

  // Commands that read no arguments must resolve whatever payload they receive.
  for (const char* command : {"get_all_prompts", "get_all_tags", "get_all_sources",
                              "get_category_counts", "export_data"}) {
    const Outcome plain = run(command, "{}");
    ASSERT_TRUE(plain.resolved) << command << ": " << plain.text;
    // The same three kinds of payload that stopped the argument-reading commands above.
    for (Arguments args : {Arguments(Bytes{1, 2}), Arguments(UnparsedArguments{parse_error}),
                           Arguments(ArgumentText{R"({"data": [1e400]})"})}) {
      // Each Arguments is copied out of the initializer list into args, then moved into run.
      const Outcome other = run(command, std::move(args));
      EXPECT_TRUE(other.resolved) << command << ": " << other.text;
      // export_data carries its own time; the others answer exactly the same.
      if (std::string_view(command) != "export_data") {
        EXPECT_EQ(other, plain) << command;
      }
    }
  }
}

}  // namespace
}  // namespace quillcase::commands
