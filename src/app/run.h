// Process start-up: sets up the host with its plugins and the command handler, builds the
// application context on its own thread and runs the application until its window closes.
// Thread rule: main thread.
#pragma once

#include <string_view>

namespace quillcase::app {

// Ends the process with exit code 101 after writing the thread's report to standard error.
[[noreturn]] void fatal_stop(std::string_view thread_name, std::string_view message);

void run();

}  // namespace quillcase::app
