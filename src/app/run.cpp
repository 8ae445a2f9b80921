#include "app/run.h"

#include <fmt/format.h>
#include <malloc.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "app/ai_settings.h"
#include "app/app_context.h"
#include "commands/call.h"
#include "host/host.h"
#include "host/plugins/dialog.h"
#include "host/plugins/fs.h"
#include "host/plugins/opener.h"
#include "host/plugins/updater.h"

namespace quillcase::app {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
// Free heap at the top of an arena beyond this goes back to the system.
constexpr int kTrimThresholdBytes = 4 * 1024 * 1024;
// Thread names hold at most 15 characters on Linux.
constexpr const char* kContextThreadName = "gen-app-context";

#ifdef QUILLCASE_DEV_BUILD
constexpr bool kDevelopmentBuild = true;
#else
constexpr bool kDevelopmentBuild = false;
#endif

void write_fatal_report(std::string_view thread_name, std::string_view message) {
  std::fputs(fmt::format("fatal error in thread '{}': {}\n", thread_name, message).c_str(), stderr);
  std::fflush(stderr);
}

struct ContextSlot {
  std::optional<host::AppContext> context;
};

void* context_thread(void* data) {
  pthread_setname_np(pthread_self(), kContextThreadName);
  auto* slot = static_cast<ContextSlot*>(data);
  auto context = build_app_context();
  if (!context) {
    // The builder's stop, reported here; the joiner sees an empty slot.
    write_fatal_report(kContextThreadName, context.error().detail);
    return nullptr;
  }
  slot->context = std::move(*context);
  return nullptr;
}

}  // namespace

void fatal_stop(std::string_view thread_name, std::string_view message) {
  write_fatal_report(thread_name, message);
  std::exit(101);
}

void run() {
  // Whole-library commands (export, import, the list) allocate tens of megabytes on worker
  // threads. With the allocator's adaptive thresholds, a freed block that large raises them, and
  // the freed heap then stays resident in each worker's arena, export after export (about 35 MB
  // each at 10,000 prompts). Fixed thresholds give large blocks back when they are freed.
  mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes);
  host::Builder builder;
  builder.plugin(host::plugins::make_opener(/*open_links=*/true))
      .plugin(host::plugins::make_dialog())
      .plugin(host::plugins::make_fs())
      .plugin(host::plugins::make_updater());
  builder.invoke_handler(commands::dispatch_command);

  ContextSlot slot;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackBytes);
  pthread_t thread;
  const int created = pthread_create(&thread, &attributes, context_thread, &slot);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    fatal_stop("main", fmt::format("unable to create thread with 8MiB stack: {} (os error {})",
                                   std::strerror(created), created));
  }
  pthread_join(thread, nullptr);
  if (!slot.context) {
    std::fputs("the generated application context failed during its creation\n", stderr);
    std::fflush(stderr);
    std::exit(101);
  }

  host::RunOptions options;
  options.development = kDevelopmentBuild;
  options.page_values[kAiPageValue] = ai_page_value(load_ai_settings(slot.context->identifier));
  auto ran = std::move(builder).run(std::move(*slot.context), std::move(options));
  if (!ran)
    fatal_stop("main", fmt::format("running the application failed: {}", ran.error().debug_text()));
}

}  // namespace quillcase::app
