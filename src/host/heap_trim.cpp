#include "host/heap_trim.h"

#include <malloc.h>

#include <atomic>
#include <system_error>
#include <thread>

namespace quillcase::host {

namespace {

enum : int { kIdle, kRunning, kRunAgain };
std::atomic<int> trim_state{kIdle};

void trim_until_asked_no_more() {
  for (;;) {
    malloc_trim(0);
    int expected = kRunning;
    if (trim_state.compare_exchange_strong(expected, kIdle)) return;
    // Asked again while it trimmed: once more.
    trim_state.store(kRunning);
  }
}

}  // namespace

void trim_heap_soon() {
  int state = trim_state.load();
  for (;;) {
    if (state == kRunAgain) return;
    if (state == kRunning) {
      if (trim_state.compare_exchange_weak(state, kRunAgain)) return;
      continue;
    }
    if (!trim_state.compare_exchange_weak(state, kRunning)) continue;
    try {
      std::thread(trim_until_asked_no_more).detach();
    } catch (const std::system_error&) {
      trim_state.store(kIdle);  // no thread now; the next large reply tries again
    }
    return;
  }
}

}  // namespace quillcase::host
