// The dispatcher's name matching, the argument readers' refusals and the argument-less frame.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/command_harness.h"

namespace quillcase::commands::testing {
namespace {

using nlohmann::json;

class DispatcherTest : public CommandTest {};

TEST_F(DispatcherTest, NamesOtherThanTheSeventeenAreDeclinedWithoutAReply) {
  for (const char* name : {"Get_all_prompts", "get_all_prompts ", "get_prompt", "", "toggle_pin\n",
                           "get_all_prompt", "TOGGLE_PIN", "plugin:dialog|save"}) {
    auto slot = std::make_shared<ReplySlot>();
    Call call{name, json::object(), app(), std::make_unique<CapturingResponder>(slot)};
    EXPECT_FALSE(dispatch_command(std::move(call))) << '"' << name << '"';
    EXPECT_EQ(slot->count(), 0) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(data_dir()));
}

struct Refusal {
  const char* label;
  const char* command;
  const char* args;  // JSON text of the argument object
  const char* reply;
};

void PrintTo(const Refusal& c, std::ostream* out) { *out << c.label; }

class ArgumentRefusalTest : public CommandTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ArgumentRefusalTest, IsRefusedBeforeAnyFolderIsMade) {
  const Refusal& c = GetParam();
  EXPECT_EQ(run(c.command, c.args), rejected(c.reply));
  EXPECT_FALSE(std::filesystem::exists(data_dir()));
  EXPECT_FALSE(std::filesystem::exists(data_dir().parent_path()));
}

const Refusal kRefusals[] = {
    {"missing", "toggle_pin", "{}",
     "invalid args `id` for command `toggle_pin`: command toggle_pin missing required key id"},
    {"other_case", "toggle_pin", R"({"ID": 1})",
     "invalid args `id` for command `toggle_pin`: command toggle_pin missing required key id"},
    {"not_an_object", "toggle_pin", "[1]",
     "invalid args `id` for command `toggle_pin`: command toggle_pin missing required key id"},
    {"null", "toggle_pin", R"({"id": null})",
     "invalid args `id` for command `toggle_pin`: invalid type: null, expected i64"},
    {"boolean", "toggle_pin", R"({"id": true})",
     "invalid args `id` for command `toggle_pin`: invalid type: boolean `true`, expected i64"},
    {"fraction", "toggle_pin", R"({"id": 1.5})",
     "invalid args `id` for command `toggle_pin`: invalid type: floating point `1.5`, expected i64"},
    {"whole_fraction", "toggle_pin", R"({"id": 2.0})",
     "invalid args `id` for command `toggle_pin`: invalid type: floating point `2.0`, expected i64"},
    {"digits", "toggle_pin", R"({"id": "5"})",
     "invalid args `id` for command `toggle_pin`: invalid type: string \"5\", expected i64"},
    {"array", "toggle_pin", R"({"id": [1]})",
     "invalid args `id` for command `toggle_pin`: invalid type: sequence, expected i64"},
    {"object", "toggle_pin", R"({"id": {"id": 1}})",
     "invalid args `id` for command `toggle_pin`: invalid type: map, expected i64"},
    {"above_i64", "toggle_pin", R"({"id": 9223372036854775808})",
     "invalid args `id` for command `toggle_pin`: invalid value: integer `9223372036854775808`, "
     "expected i64"},
    {"integer_for_text", "get_setting", R"({"key": 5})",
     "invalid args `key` for command `get_setting`: invalid type: integer `5`, expected a string"},
    {"negative_for_text", "get_setting", R"({"key": -5})",
     "invalid args `key` for command `get_setting`: invalid type: integer `-5`, expected a string"},
    {"escaped_string", "toggle_pin", R"({"id": "a\"b\\c\nd"})",
     "invalid args `id` for command `toggle_pin`: invalid type: string \"a\\\"b\\\\c\\nd\", "
     "expected i64"},
    {"number_for_optional_text", "create_prompt", R"({"name": "n", "source": 5})",
     "invalid args `source` for command `create_prompt`: invalid type: integer `5`, expected a "
     "string"},
    {"list_element", "search_prompts", R"({"query": "", "tags": ["a", 1], "sources": []})",
     "invalid args `tags` for command `search_prompts`: invalid type: integer `1`, expected a "
     "string"},
    {"list_not_array", "search_prompts", R"({"query": "", "tags": "a", "sources": []})",
     "invalid args `tags` for command `search_prompts`: invalid type: string \"a\", expected a "
     "sequence"},
    {"first_of_two_refused", "rollback_to_version", R"({"promptId": "1", "versionId": "2"})",
     "invalid args `promptId` for command `rollback_to_version`: invalid type: string \"1\", "
     "expected i64"},
    {"bool_for_optional_bool", "update_prompt",
     R"({"id": 1, "name": "n", "tags": [], "content": "c", "saveAsVersion": 1})",
     "invalid args `saveAsVersion` for command `update_prompt`: invalid type: integer `1`, "
     "expected a boolean"},
};

INSTANTIATE_TEST_SUITE_P(Table, ArgumentRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(DispatcherTest, ABytesPayloadIsRefusedForTheFirstKeyOptionalOrNot) {
  EXPECT_EQ(run("toggle_pin", Arguments(Bytes{0x7b, 0x7d})),
            rejected("invalid args `id` for command `toggle_pin`: command toggle_pin expected a "
                     "value for key id but the IPC call used a bytes payload"));
  EXPECT_FALSE(std::filesystem::exists(data_dir()));
}

TEST_F(DispatcherTest, IdsAtTheEdgesOfTheRangePassTheReaders) {
  for (const char* args : {R"({"id": -1})", R"({"id": 0})", R"({"id": -9223372036854775808})",
                           R"({"id": 9223372036854775807, "appHandle": 5})"}) {
    EXPECT_EQ(run("toggle_pin", args), resolved("null")) << args;
  }
}

TEST_F(DispatcherTest, GetAllPromptsIgnoresItsArgumentObject) {
  const Outcome first = run("get_all_prompts", "{}");
  ASSERT_TRUE(first.resolved) << first.text;
  EXPECT_EQ(json::parse(first.text).size(), 8u);
  EXPECT_EQ(run("get_all_prompts", R"({"id": "x", "query": null})"), first);
  EXPECT_EQ(run("get_all_prompts", "null"), first);
  EXPECT_EQ(run("get_all_prompts", Arguments(Bytes{1, 2, 3})), first);
  EXPECT_EQ(run("get_all_prompts", Arguments(Bytes{})), first);
}

}  // namespace
}  // namespace quillcase::commands::testing
