// The dispatcher's name matching, the argument readers' refusals and the argument-less frame.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/command_harness.h"

namespace quillcase::commands {
namespace {

using nlohmann::json;
using namespace quillcase::testing;

class DispatcherTest : public CommandTest {};

// Each name misses a real command by letter case, a trailing space or newline, a missing letter or
// a plugin-style prefix, so matching must be exact; for every one, dispatch_command returns false
// and no reply is sent.
TEST_F(DispatcherTest, NamesOtherThanTheSeventeenAreDeclinedWithoutAReply) {
  for (const char* name : {"Get_all_prompts", "get_all_prompts ", "get_prompt", "", "toggle_pin\n",
                           "get_all_prompt", "TOGGLE_PIN", "plugin:dialog|save"}) {
    // A fresh slot per name keeps a reply to one name from being counted against the next.
    auto slot = std::make_shared<ReplySlot>();
    Call call{name, json::object(), app(), std::make_unique<CapturingResponder>(slot)};
    // The quotes around the name make an empty name, a trailing space or a trailing newline
    // visible in the failure output.
    EXPECT_FALSE(dispatch_command(std::move(call))) << '"' << name << '"';
    EXPECT_EQ(slot->count(), 0) << name;
  }
  // A declined name touches no storage, so the data folder is never created.
  EXPECT_FALSE(std::filesystem::exists(data_dir()));
}

// One table row: the command, its argument object as JSON text, and the exact refusal text
// expected; the label names the generated test.
struct Refusal {
  const char* label;
  const char* command;
  const char* args;  // JSON text of the argument object
  const char* reply;
};

// Lets gtest print the row's label in failure output instead of the struct's raw bytes.
void PrintTo(const Refusal& c, std::ostream* out) { *out << c.label; }

class ArgumentRefusalTest : public CommandTest, public ::testing::WithParamInterface<Refusal> {};

// A refusal must come before the store is opened, so neither the data folder nor its parent exists
// afterwards.
TEST_P(ArgumentRefusalTest, IsRefusedBeforeAnyFolderIsMade) {
  const Refusal& c = GetParam();
  EXPECT_EQ(run(c.command, c.args), rejected(c.reply));
  EXPECT_FALSE(std::filesystem::exists(data_dir()));
  EXPECT_FALSE(std::filesystem::exists(data_dir().parent_path()));
}

// Every refusal reads "invalid args `key` for command `cmd`: cause". Key lookup is case-sensitive
// ("ID" counts as missing), and a non-object reads as a missing key. 2.0 is refused like 1.5, and
// 9223372036854775808, one past the i64 maximum, is an invalid value rather than an invalid type.
// An escaped string is quoted with its escapes written again. When two keys fail, only the first
// read is named.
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
     "invalid args `id` for command `toggle_pin`: invalid type: floating point `1.5`, expected "
     "i64"},
    {"whole_fraction", "toggle_pin", R"({"id": 2.0})",
     "invalid args `id` for command `toggle_pin`: invalid type: floating point `2.0`, expected "
     "i64"},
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

// The label becomes the test-name suffix, so labels must be unique and valid as identifiers.
INSTANTIATE_TEST_SUITE_P(Table, ArgumentRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.label); });

// A bytes payload is not read as JSON at all; the first key the command reads is refused with its
// own cause.
TEST_F(DispatcherTest, ABytesPayloadIsRefusedForTheFirstKeyOptionalOrNot) {
  EXPECT_EQ(run("toggle_pin", Arguments(Bytes{0x7b, 0x7d})),
            rejected("invalid args `id` for command `toggle_pin`: command toggle_pin expected a "
                     "value for key id but the IPC call used a bytes payload"));
  EXPECT_FALSE(std::filesystem::exists(data_dir()));
}

// A floating-point value as sent, paired with its expected spelling in the refusal.
struct NumberText {
  const char* json;       // the number as the page's JSON text writes it
  const char* described;  // as the refusal describes it
};

// A number with a fraction or an exponent is written with the fewest significant digits that read
// back as the same number, in plain decimal notation, a whole number with ".0".
TEST_F(DispatcherTest, AFloatingPointIdIsDescribedInItsShortestDecimalForm) {
  // These build the plain-decimal forms of 1e300 ("1", 300 zeros, ".0") and 5e-324 ("0.", 323
  // zeros, "5"), since the refusal never uses exponent notation.
  const std::string zeros_300(300, '0');
  const std::string zeros_323(323, '0');
  const std::string one_e300 = "1" + zeros_300 + ".0";
  const std::string five_e_minus_324 = "0." + zeros_323 + "5";
  // For example, 18446744073709551616 reads as the double 2**64, whose shortest round-tripping
  // digits are 18446744073709552000, shown with ".0" because it is whole.
  const NumberText cases[] = {
      {"1.5", "1.5"},
      {"18446744073709552000", "18446744073709552000.0"},  // 2**64 as JSON.stringify writes it
      {"18446744073709551616", "18446744073709552000.0"},
      {"1e21", "1000000000000000000000.0"},
      {"-0.0", "-0.0"},
      {"123456789.125", "123456789.125"},
      {"1e300", one_e300.c_str()},
      {"5e-324", five_e_minus_324.c_str()},
      {"0.1", "0.1"},
      {"-2.5e-3", "-0.0025"},
      {"1E2", "100.0"},
  };
  // Each number is placed as the id of toggle_pin, which expects an i64.
  for (const NumberText& c : cases) {
    const std::string args = std::string(R"({"id": )") + c.json + "}";
    EXPECT_EQ(run("toggle_pin", args.c_str()),
              rejected(std::string("invalid args `id` for command `toggle_pin`: invalid type: "
                                   "floating point `") +
                       c.described + "`, expected i64"))
        << c.json;
  }
  // A list element and an optional value are described the same way.
  EXPECT_EQ(run("search_prompts", R"({"query": "", "tags": [1e21], "sources": []})"),
            rejected("invalid args `tags` for command `search_prompts`: invalid type: floating "
                     "point `1000000000000000000000.0`, expected a string"));
  // An optional string argument given 0.5 describes the number the same way.
  EXPECT_EQ(run("create_prompt", R"({"name": "n", "source": 0.5})"),
            rejected("invalid args `source` for command `create_prompt`: invalid type: floating "
                     "point `0.5`, expected a string"));
  EXPECT_FALSE(std::filesystem::exists(data_dir()));
}

// Argument text the bridge could not parse: the first key the command reads names the real
// cause; a command that reads no argument answers as for any argument object.
TEST_F(DispatcherTest, UnparsableArgumentTextIsRefusedForTheFirstKey) {
  // The parser's message is carried through verbatim after "the arguments are not valid JSON: ".
  const UnparsedArguments unparsed{"parse error at line 1, column 10: invalid string"};
  EXPECT_EQ(run("create_prompt", Arguments(unparsed)),
            rejected("invalid args `name` for command `create_prompt`: the arguments are not valid "
                     "JSON: parse error at line 1, column 10: invalid string"));
  // import_data reads `data` first, so that key carries the cause.
  EXPECT_EQ(run("import_data", Arguments(unparsed)),
            rejected("invalid args `data` for command `import_data`: the arguments are not valid "
                     "JSON: parse error at line 1, column 10: invalid string"));
  // The first key in reading order, whatever follows it.
  EXPECT_EQ(run("update_prompt", Arguments(unparsed)),
            rejected("invalid args `id` for command `update_prompt`: the arguments are not valid "
                     "JSON: parse error at line 1, column 10: invalid string"));
  // None of these refusals creates the data folder.
  EXPECT_FALSE(std::filesystem::exists(data_dir()));

  // get_all_prompts reads no key, so unparsable text is never looked at; the fresh store's eight
  // prompts are listed.
  const Outcome listed = run("get_all_prompts", Arguments(unparsed));
  ASSERT_TRUE(listed.resolved) << listed.text;
  EXPECT_EQ(json::parse(listed.text).size(), 8u);
}

// One case of argument text holding a number too large for a double.
struct OverflowText {
  const char* label;
  std::string text;   // argument text as a script in the page may send it
  std::string token;  // the number the refusal names
};

// Argument text holding a number that no double holds is handled like text that does not parse,
// wherever in the text the number is: a command that reads arguments refuses it at its first
// key, the import (which reads the text itself) refuses its `data` and changes nothing, a command
// without arguments answers as usual; and the next call is answered.
TEST_F(DispatcherTest, ANumberNoDoubleHoldsIsRefusedLikeTextThatDoesNotParse) {
  // 400 nines exceeds the largest double, so parsing the number overflows.
  const std::string digits(400, '9');
  const std::string document =
      R"({"prompts": [{"id": 1, "name": "n", "source": null, "notes": null, "tags": [],
          "pinned": false, "created_at": "c", "updated_at": "u", "current_version_id": null,
          "versions": []}], "settings": {}, "export_time": "t"})";
  // The 7 characters of `"id": 1` in the first record become 1e999, hiding the overflow deep
  // inside an otherwise valid document.
  std::string in_record = document;
  in_record.replace(in_record.find(R"("id": 1)"), 7, R"("id": 1e999)");
  // The token is the number exactly as written, keeping its sign, digits and "E+" form, because
  // the refusal quotes it unchanged.
  const OverflowText cases[] = {
      {"exponent", R"({"id": 1e400, "data": 1e400})", "1e400"},
      {"just_past_the_largest", R"({"id": 1e309})", "1e309"},
      {"negative", R"({"id": -1e400})", "-1e400"},
      {"long_integer", R"({"id": )" + digits + "}", digits},
      {"long_negative_integer", R"({"id": -)" + digits + "}", "-" + digits},
      {"long_with_fraction", R"({"id": )" + digits + ".5}", digits + ".5"},
      {"nested_after_good_keys", R"({"id": 1, "x": [[{"y": [1e400]}]]})", "1e400"},
      {"beside_a_plain_document", R"({"data": )" + document + R"(, "n": 1e400})", "1e400"},
      {"in_a_record_of_a_plain_document", R"({"data": )" + in_record + "}", "1e999"},
      {"alone", "1E+400", "1E+400"},
  };
  // A baseline listing, compared after each refused import to show that nothing changed.
  const Outcome before = run("get_all_prompts", "{}");
  ASSERT_TRUE(before.resolved) << before.text;
  for (const OverflowText& c : cases) {
    const std::string cause =
        "the arguments are not valid JSON: number overflow parsing '" + c.token + "'";
    EXPECT_EQ(run("toggle_pin", Arguments(ArgumentText{c.text})),
              rejected("invalid args `id` for command `toggle_pin`: " + cause))
        << c.label;
    EXPECT_EQ(run("import_data", Arguments(ArgumentText{c.text})),
              rejected("invalid args `data` for command `import_data`: " + cause))
        << c.label;
    // Arguments are ignored here, and an identical listing shows the refused import left the store
    // untouched.
    EXPECT_EQ(run("get_all_prompts", Arguments(ArgumentText{c.text})), before) << c.label;
    // The following call still gets its normal answer, the default threshold "200", so a refusal
    // leaves the dispatcher usable.
    EXPECT_EQ(run("get_setting", R"({"key": "version_cleanup_threshold"})"), resolved(R"("200")"))
        << c.label;
  }
  // The plain document itself is read and imported.
  EXPECT_EQ(run("import_data", Arguments(ArgumentText{R"({"data": )" + document + "}"})),
            resolved("null"));
  // After the import only the imported record is listed, where eight were listed before.
  EXPECT_EQ(value("get_all_prompts", "{}").size(), 1u);
}

// -1, 0 and both i64 extremes pass the reader, and an extra key (appHandle) is ignored.
TEST_F(DispatcherTest, IdsAtTheEdgesOfTheRangePassTheReaders) {
  for (const char* args : {R"({"id": -1})", R"({"id": 0})", R"({"id": -9223372036854775808})",
                           R"({"id": 9223372036854775807, "appHandle": 5})"}) {
    EXPECT_EQ(run("toggle_pin", args), resolved("null")) << args;
  }
}

// The listing is the same whatever arrives as arguments: unrelated keys, a JSON null, a bytes
// payload or an empty bytes payload.
TEST_F(DispatcherTest, GetAllPromptsIgnoresItsArgumentObject) {
  const Outcome first = run("get_all_prompts", "{}");
  ASSERT_TRUE(first.resolved) << first.text;
  // The first listing, taken with an empty object, is the reference the other calls must equal
  // exactly.
  EXPECT_EQ(json::parse(first.text).size(), 8u);
  EXPECT_EQ(run("get_all_prompts", R"({"id": "x", "query": null})"), first);
  EXPECT_EQ(run("get_all_prompts", "null"), first);
  EXPECT_EQ(run("get_all_prompts", Arguments(Bytes{1, 2, 3})), first);
  EXPECT_EQ(run("get_all_prompts", Arguments(Bytes{})), first);
}

}  // namespace
}  // namespace quillcase::commands
