// A fixed pool of worker threads on which the page's commands run.
// Thread rule: spawn, shutdown and the destructor may be called from any thread, one of the
// pool's own threads included (a task may drop the last reference to the pool). The threads
// share only the queue's state with the pool, never the pool object, so a thread that is still
// running its task when the pool ends is detached and finishes safely on its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ipc/call.h"

namespace quillcase::host {

// The host's asynchronous run time of the call interface.
class WorkerPool final : public ipc::TaskRuntime {
 public:
  // How long the end of the pool waits for running tasks by default.
  static constexpr std::chrono::milliseconds kExitWait{2000};

  explicit WorkerPool(std::size_t threads);
  // shutdown(kExitWait), unless shutdown ran before.
  ~WorkerPool() override;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues the task and returns at once; after shutdown the task is dropped unrun.
  void spawn(std::move_only_function<void()> task) override;

  // Takes no more tasks, drops the queued ones (destroying them here) and waits up to `wait`
  // for the running ones. Threads that ended are joined, the others detached; the calling
  // thread, when it is one of the pool's, is detached and not waited for. True when no other
  // thread was still running a task. Later calls return the first call's answer.
  bool shutdown(std::chrono::milliseconds wait);

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable wake;   // a task was queued, or the pool stops
    std::condition_variable ended;  // a thread left its loop
    std::deque<std::move_only_function<void()>> queue;
    bool stopping = false;
    std::vector<std::thread::id> finished;
  };

  static void work(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
  std::mutex shutdown_mutex_;
  bool shut_down_ = false;
  bool drained_ = true;
  std::vector<std::thread> threads_;
};

}  // namespace quillcase::host
