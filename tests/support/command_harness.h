// Running commands in tests: a fresh data folder per test (in a scratch folder), with the call
// doubles of support/call_doubles.h.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "commands/call.h"
#include "support/call_doubles.h"
#include "support/scratch_dir.h"

namespace quillcase::testing {

inline constexpr const char* kIdentifier = "com.norvelle.quillcase";

// A fresh XDG_DATA_HOME for every test, inside a scratch folder that goes with the test.
class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1); }
  void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

  // A folder for the test's own files, outside the data folder.
  const std::filesystem::path& root() const { return root_.path(); }
  std::filesystem::path data_dir() const { return root_ / "data" / kIdentifier; }

  commands::AppHandle app(
      std::shared_ptr<commands::TaskRuntime> runtime = std::make_shared<InlineRuntime>()) const {
    return commands::AppHandle{kIdentifier, std::move(runtime)};
  }

  // Dispatches the call and waits for its reply; a name that is not dispatched fails the test.
  Outcome run(const std::string& command, commands::Arguments args,
              std::shared_ptr<commands::TaskRuntime> runtime = std::make_shared<InlineRuntime>()) {
    auto done = dispatch_call(command, std::move(args), app(std::move(runtime)));
    if (!done) {
      ADD_FAILURE() << command << " was not dispatched";
      return rejected("not dispatched");
    }
    EXPECT_EQ(done->replies, 1) << command;
    return std::move(done->outcome);
  }
  Outcome run(const std::string& command, const char* json_args) {
    return run(command, commands::Arguments(nlohmann::json::parse(json_args)));
  }

  // The JSON value of a resolved reply; fails the test for a rejection.
  nlohmann::ordered_json value(const std::string& command, const char* json_args) {
    return value(command, commands::Arguments(nlohmann::json::parse(json_args)));
  }
  nlohmann::ordered_json value(const std::string& command, commands::Arguments args) {
    Outcome outcome = run(command, std::move(args));
    EXPECT_TRUE(outcome.resolved) << command << ": " << outcome.text;
    if (!outcome.resolved) return nullptr;
    return nlohmann::ordered_json::parse(outcome.text);
  }

 private:
  ScratchDir root_;
};

}  // namespace quillcase::testing
