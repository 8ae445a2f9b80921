// The window permission set as configured: which plugin commands pass, the refusal texts and
// the opener and file-system scopes.
#include "host/acl.h"

#include <gtest/gtest.h>

#include <expected>
#include <optional>
#include <string>

#include "support/host_context.h"

namespace {

using quillcase::host::Grant;
using quillcase::host::HostError;

// What a check answers: nothing when the call may go on, else the text the page sees.
std::optional<std::string> refusal(const std::expected<void, HostError>& checked) {
  // A pass converts to true and maps to nullopt; on a refusal only the error's detail text is
  // kept, so these tests compare what the page would read and no other field of HostError.
  if (checked) return std::nullopt;
  return checked.error().detail;
}

// The configured grant is built once, on the first call, and every test in the file shares it;
// tests that never call grant() never build it.
const Grant& grant() {
  static const Grant g = quillcase::testing::configured_grant();
  return g;
}

// One row of the suite: the command sent from window "main" with the last flag true, and whether
// it passes. PrintTo makes a failing row print its command instead of raw bytes.
struct CommandCase {
  friend void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.command; }
  const char* command;
  bool allowed;
};

class CommandCheck : public testing::TestWithParam<CommandCase> {};

TEST_P(CommandCheck, MainWindowOfTheApp) {
  const CommandCase& c = GetParam();
  // Window "main" with the flag true is the combination under which granted plugin commands pass;
  // the count test below shows that changing either refuses them.
  const auto refused = refusal(quillcase::host::check_command(grant(), c.command, "main", true));
  if (c.allowed) {
    EXPECT_EQ(refused, std::nullopt);
  } else {
    // A refusal reads "Command " + name + " not allowed by ACL", e.g. "Command
    // plugin:updater|check not allowed by ACL".
    EXPECT_EQ(refused, std::optional<std::string>(std::string("Command ") + c.command +
                                                  " not allowed by ACL"));
  }
}

// Near misses show the match is exact and case-sensitive: "Save", a trailing space, a bare
// "plugin:" and an unknown plugin are all refused, while the capitalised "Plugin:" prefix falls
// among the unchecked app commands and passes.
INSTANTIATE_TEST_SUITE_P(
    Grant, CommandCheck,
    testing::Values(
        CommandCase{"plugin:dialog|save", true}, CommandCase{"plugin:dialog|open", true},
        CommandCase{"plugin:opener|open_url", true}, CommandCase{"plugin:fs|read_text_file", true},
        CommandCase{"plugin:window|title", true}, CommandCase{"plugin:app|version", true},
        CommandCase{"plugin:updater|check", false},
        CommandCase{"plugin:updater|download_and_install", false},
        CommandCase{"plugin:process|restart", false}, CommandCase{"plugin:opener|open_path", false},
        CommandCase{"plugin:fs|write_text_file", false}, CommandCase{"plugin:fs|scope-app", false},
        CommandCase{"plugin:dialog|Save", false}, CommandCase{"plugin:dialog|save ", false},
        CommandCase{"plugin:", false}, CommandCase{"plugin:nothing", false},
        // Commands of the app itself are never checked.
        CommandCase{"get_all_prompts", true}, CommandCase{"toggle_pin", true},
        CommandCase{"nope", true}, CommandCase{"Plugin:updater|check", true}),
    [](const testing::TestParamInfo<CommandCase>& info) {
      // Rows are named by index because the command strings hold ':' and '|', which gtest does not
      // take in test names.
      return "case" + std::to_string(info.index);
    });

TEST(CommandCheck, GrantHolds102CommandsForTheMainWindowOnly) {
  // Pins the configured grant at 102 names, each with the "plugin:" prefix, so no app command is
  // listed in it.
  EXPECT_EQ(grant().allowed.size(), 102u);
  for (const auto& name : grant().allowed) EXPECT_TRUE(name.starts_with("plugin:")) << name;
  EXPECT_TRUE(grant().allowed.contains("plugin:fs|scope-app-recursive"));
  EXPECT_FALSE(grant().allowed.contains("plugin:updater|check"));
  // A granted command is refused from window "other" and when the last flag is false; an app
  // command passes even with both.
  EXPECT_EQ(refusal(quillcase::host::check_command(grant(), "plugin:dialog|save", "other", true)),
            std::optional<std::string>("Command plugin:dialog|save not allowed by ACL"));
  EXPECT_EQ(refusal(quillcase::host::check_command(grant(), "plugin:dialog|save", "main", false)),
            std::optional<std::string>("Command plugin:dialog|save not allowed by ACL"));
  EXPECT_EQ(refusal(quillcase::host::check_command(grant(), "get_all_prompts", "other", false)),
            std::nullopt);
}

TEST(OpenerScope, AllowsTheFourSchemesOnly) {
  for (const char* url : {"https://github.com/norvelle", "http://example.com/a?b=c",
                          "mailto:someone@example.com", "tel:+123456"}) {
    EXPECT_EQ(refusal(quillcase::host::check_opener_url(grant(), url)), std::nullopt) << url;
  }
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.com",
                          "quillcase://app.localhost/", "httpsx://a"}) {
    EXPECT_EQ(refusal(quillcase::host::check_opener_url(grant(), url)),
              std::optional<std::string>(std::string("Not allowed to open url ") + url));
  }
}

// The configured grant has no file-system scope that matches any path, including the empty and
// relative ones.
TEST(FsScope, GrantsNoPath) {
  for (const char* path : {"/", "/home/user/prompts.json", "", "relative/file"}) {
    EXPECT_FALSE(quillcase::host::fs_path_allowed(grant(), path)) << path;
  }
}

// '*' matches any run, the empty one too ("*" matches ""), and a match must cover the whole text:
// "main" misses "main2" and "a*c" misses "abcd".
TEST(GlobMatch, StarStandsForAnyRun) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  for (const Case& c :
       {Case{"main", "main", true}, Case{"main", "main2", false}, Case{"a*c*e", "abcde", true},
        Case{"*", "", true}, Case{"a*c", "abcd", false}}) {
    EXPECT_EQ(quillcase::host::glob_match(c.pattern, c.text), c.matches)
        << c.pattern << " ~ " << c.text;
  }
}

// parse_grant fails both on text that is not JSON and on JSON holding only a windows list.
TEST(ParseGrant, ReportsBadData) {
  EXPECT_FALSE(quillcase::host::parse_grant("{").has_value());
  EXPECT_FALSE(quillcase::host::parse_grant(R"({"windows": ["main"]})").has_value());
}

}  // namespace
