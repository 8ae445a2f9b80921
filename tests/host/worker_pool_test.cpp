// The worker pool's end: from one of its own threads, with a task still running, and after it.
#include "host/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace {

using quillcase::host::WorkerPool;
using namespace std::chrono_literals;

// Sets its flag when destroyed, so a test sees when a task object ends.
struct EndMark {
  explicit EndMark(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
  EndMark(EndMark&& other) noexcept = default;
  ~EndMark() {
    if (flag_) *flag_ = true;
  }
  std::shared_ptr<std::atomic<bool>> flag_;
};

// The last reference to the pool dropped inside a task, on one of the pool's threads: the pool
// ends there without joining that thread (joining it would abort the process).
TEST(WorkerPool, TheLastReferenceMayDropOnAPoolThread) {
  auto pool = std::make_shared<WorkerPool>(3);
  std::promise<void> gate;
  std::promise<void> pool_ended;
  struct Holder {
    std::shared_ptr<WorkerPool> pool;
    std::promise<void>* ended = nullptr;
    ~Holder() {
      if (!pool) return;
      pool.reset();  // runs the pool's destructor on this pool thread
      ended->set_value();
    }
  };
  auto holder = std::make_shared<Holder>();
  holder->pool = pool;
  holder->ended = &pool_ended;
  std::shared_future<void> open = gate.get_future().share();
  // The task object, and with it the holder, ends on the pool thread after the task has run.
  pool->spawn([holder = std::move(holder), open] { open.wait(); });
  pool.reset();
  gate.set_value();
  EXPECT_EQ(pool_ended.get_future().wait_for(30s), std::future_status::ready);
}

// A task that does not end in time: the wait is bounded, the queued task is dropped unrun, and
// the running one still finishes on its own thread afterwards.
TEST(WorkerPool, ShutdownWaitsForARunningTaskOnlyUpToItsBound) {
  auto pool = std::make_shared<WorkerPool>(1);
  std::promise<void> started;
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto queued_ran = std::make_shared<std::atomic<bool>>(false);
  auto queued_dropped = std::make_shared<std::atomic<bool>>(false);

  pool->spawn([&started, open, finished] {
    started.set_value();
    open.wait();
    *finished = true;
  });
  started.get_future().wait();
  pool->spawn([queued_ran, mark = EndMark(queued_dropped)] { *queued_ran = true; });

  EXPECT_FALSE(pool->shutdown(50ms));
  EXPECT_TRUE(*queued_dropped);
  EXPECT_FALSE(*queued_ran);
  EXPECT_FALSE(*finished);
  EXPECT_FALSE(pool->shutdown(50ms));  // the first answer stands
  pool.reset();                        // the detached thread keeps what it needs

  gate.set_value();
  for (int i = 0; i < 3000 && !*finished; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(*finished);
  EXPECT_FALSE(*queued_ran);
}

TEST(WorkerPool, ShutdownLetsTasksThatEndInTimeFinishAndRefusesLaterOnes) {
  WorkerPool pool(2);
  std::promise<void> ran;
  pool.spawn([&ran] { ran.set_value(); });
  ran.get_future().wait();
  EXPECT_TRUE(pool.shutdown(30s));

  auto late_ran = std::make_shared<std::atomic<bool>>(false);
  auto late_dropped = std::make_shared<std::atomic<bool>>(false);
  pool.spawn([late_ran, mark = EndMark(late_dropped)] { *late_ran = true; });
  EXPECT_TRUE(*late_dropped);
  EXPECT_FALSE(*late_ran);
}

}  // namespace
