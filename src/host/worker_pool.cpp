#include "host/worker_pool.h"

#include <algorithm>

namespace quillcase::host {

WorkerPool::WorkerPool(std::size_t threads) : state_(std::make_shared<State>()) {
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back(work, state_);
}

WorkerPool::~WorkerPool() { shutdown(kExitWait); }

void WorkerPool::spawn(std::move_only_function<void()> task) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;  // the task is destroyed unrun, outside the lock
    state_->queue.push_back(std::move(task));
  }
  state_->wake.notify_one();
}

bool WorkerPool::shutdown(std::chrono::milliseconds wait) {
  std::lock_guard once(shutdown_mutex_);
  if (shut_down_) return drained_;
  shut_down_ = true;

  std::deque<std::move_only_function<void()>> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    dropped.swap(state_->queue);
  }
  state_->wake.notify_all();
  // Queued tasks end here without running; whatever they own (a page call's reply) is
  // released outside the state's lock.
  dropped.clear();

  const std::thread::id self = std::this_thread::get_id();
  const bool on_pool_thread = std::any_of(threads_.begin(), threads_.end(),
                                          [&](const std::thread& t) { return t.get_id() == self; });
  const std::size_t others = threads_.size() - (on_pool_thread ? 1 : 0);

  std::vector<std::thread::id> finished;
  {
    std::unique_lock lock(state_->mutex);
    const auto others_finished = [&] {
      return static_cast<std::size_t>(
                 std::count_if(state_->finished.begin(), state_->finished.end(),
                               [&](std::thread::id id) { return id != self; })) >= others;
    };
    drained_ = state_->ended.wait_for(lock, wait, others_finished);
    finished = state_->finished;
  }
  for (std::thread& thread : threads_) {
    const bool ended =
        std::find(finished.begin(), finished.end(), thread.get_id()) != finished.end();
    // Never join the calling thread, nor wait on one still stuck in its task.
    if (thread.get_id() != self && ended) {
      thread.join();
    } else {
      thread.detach();
    }
  }
  threads_.clear();
  return drained_;
}

void WorkerPool::work(std::shared_ptr<State> state) {
  for (;;) {
    std::move_only_function<void()> task;
    {
      std::unique_lock lock(state->mutex);
      state->wake.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
      if (state->stopping) break;
      task = std::move(state->queue.front());
      state->queue.pop_front();
    }
    task();
    // Destroyed before the lock is taken again: it may hold the last reference to the pool.
    task = nullptr;
  }
  std::lock_guard lock(state->mutex);
  state->finished.push_back(std::this_thread::get_id());
  state->ended.notify_all();
}

}  // namespace quillcase::host
