#include "host/reply.h"

#include <glib.h>
#include <malloc.h>

namespace quillcase::host {
namespace {

struct Settlement {
  Reply::Sink sink;
  bool ok;
  std::string text;
};

// A reply of this size or more (the whole library of a large store) leaves megabytes of freed
// heap behind on the command's worker thread and here; they go back to the system after it.
constexpr std::size_t kLargeReplyBytes = std::size_t{1} << 20;

gboolean deliver(gpointer data) {
  auto* settlement = static_cast<Settlement*>(data);
  const bool large = settlement->text.size() >= kLargeReplyBytes;
  if (settlement->sink) settlement->sink(settlement->ok, std::move(settlement->text));
  delete settlement;
  if (large) malloc_trim(0);
  return G_SOURCE_REMOVE;
}

}  // namespace

Reply::~Reply() {
  if (!settled_.load()) settle(false, kNoReplyText);
}

void Reply::settle(bool ok, std::string text) {
  if (settled_.exchange(true)) return;
  auto* settlement = new Settlement{std::move(sink_), ok, std::move(text)};
  // Runs at once on the thread that runs the main loop, otherwise queued to that loop.
  GMainContext* main_context = g_main_context_default();
  if (g_main_context_is_owner(main_context)) {
    deliver(settlement);
    return;
  }
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, deliver, settlement, nullptr);
  g_source_attach(source, main_context);
  g_source_unref(source);
}

}  // namespace quillcase::host
