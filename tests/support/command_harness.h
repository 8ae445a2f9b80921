// Running commands in tests: a fresh data folder per test (in a scratch folder), task run times
// (on the calling thread or on threads of their own) and a responder that records the one reply.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "commands/call.h"
#include "support/scratch_dir.h"

namespace quillcase::testing {

inline constexpr const char* kIdentifier = "com.norvelle.quillcase";

// One reply as the page would see it: resolved with a JSON text, or rejected with a text.
struct Outcome {
  bool resolved = false;
  std::string text;
  bool operator==(const Outcome&) const = default;
};

inline void PrintTo(const Outcome& outcome, std::ostream* out) {
  *out << (outcome.resolved ? "resolved " : "rejected ") << outcome.text;
}

inline Outcome resolved(std::string text) { return {true, std::move(text)}; }
inline Outcome rejected(std::string text) { return {false, std::move(text)}; }

// Records the reply; fails the test when a second one arrives.
class ReplySlot {
 public:
  void put(Outcome outcome) {
    std::lock_guard lock(mutex_);
    ++count_;
    outcome_ = std::move(outcome);
    ready_.notify_all();
  }
  Outcome wait() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return outcome_.has_value(); });
    return *outcome_;
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<Outcome> outcome_;
  int count_ = 0;
};

class CapturingResponder : public commands::Responder {
 public:
  explicit CapturingResponder(std::shared_ptr<ReplySlot> slot) : slot_(std::move(slot)) {}
  void resolve(std::string json_text) override { slot_->put(resolved(std::move(json_text))); }
  void reject(std::string message) override { slot_->put(rejected(std::move(message))); }

 private:
  std::shared_ptr<ReplySlot> slot_;
};

// Runs each task at once on the calling thread.
class InlineRuntime : public commands::TaskRuntime {
 public:
  void spawn(std::move_only_function<void()> task) override { task(); }
};

// Runs each task on a thread of its own; the threads are joined on destruction.
class ThreadRuntime : public commands::TaskRuntime {
 public:
  ~ThreadRuntime() override {
    for (auto& thread : threads_) thread.join();
  }
  void spawn(std::move_only_function<void()> task) override {
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(task));
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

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
    auto slot = std::make_shared<ReplySlot>();
    commands::Call call{command, std::move(args), app(runtime),
                        std::make_unique<CapturingResponder>(slot)};
    if (!commands::dispatch_command(std::move(call))) {
      ADD_FAILURE() << command << " was not dispatched";
      return rejected("not dispatched");
    }
    Outcome outcome = slot->wait();
    EXPECT_EQ(slot->count(), 1) << command;
    return outcome;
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
