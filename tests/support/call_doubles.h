// The host's side of a call for code that calls dispatch_command itself (the command tests and
// the benchmarks): task run times (on the calling thread or on threads of their own), a
// responder that records the reply, and one call dispatched and its reply awaited.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "commands/call.h"

namespace quillcase::testing {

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

// Records the replies of one call; a caller checks that there was exactly one.
class ReplySlot {
 public:
  void put(Outcome outcome) {
    std::lock_guard lock(mutex_);
    ++count_;
    outcome_ = std::move(outcome);
    ready_.notify_all();
  }
  // Waits for the reply and takes it out of the slot (a reply may be a whole library: it is
  // moved, not copied).
  Outcome take() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return outcome_.has_value(); });
    return std::move(*outcome_);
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

class CapturingResponder final : public commands::Responder {
 public:
  explicit CapturingResponder(std::shared_ptr<ReplySlot> slot) : slot_(std::move(slot)) {}
  void resolve(std::string json_text) override { slot_->put(resolved(std::move(json_text))); }
  void reject(std::string message) override { slot_->put(rejected(std::move(message))); }

 private:
  std::shared_ptr<ReplySlot> slot_;
};

// Runs each task at once on the calling thread.
class InlineRuntime final : public commands::TaskRuntime {
 public:
  void spawn(std::move_only_function<void()> task) override { task(); }
};

// Runs each task on a thread of its own; the threads are joined on destruction.
class ThreadRuntime final : public commands::TaskRuntime {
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

// A dispatched call's reply and the number of replies the call had sent when it came.
struct Dispatched {
  Outcome outcome;
  int replies = 0;
};

// Hands the call to dispatch_command with a responder that records its reply and waits for that
// reply; none when dispatch_command declines the name.
inline std::optional<Dispatched> dispatch_call(std::string command, commands::Arguments args,
                                               commands::AppHandle app) {
  auto slot = std::make_shared<ReplySlot>();
  commands::Call call{std::move(command), std::move(args), std::move(app),
                      std::make_unique<CapturingResponder>(slot)};
  if (!commands::dispatch_command(std::move(call))) return std::nullopt;
  Outcome outcome = slot->take();
  return Dispatched{std::move(outcome), slot->count()};
}

}  // namespace quillcase::testing
