#include "host/reply.h"

#include <glib.h>

namespace quillcase::host {
namespace {

struct Settlement {
  Reply::Sink sink;
  bool ok;
  std::string text;
};

gboolean deliver(gpointer data) {
  auto* settlement = static_cast<Settlement*>(data);
  if (settlement->sink) settlement->sink(settlement->ok, std::move(settlement->text));
  delete settlement;
  return G_SOURCE_REMOVE;
}

}  // namespace

Reply::~Reply() {
  if (!settled_.load()) settle(false, kNoReplyText);
}

void Reply::settle(bool ok, std::string text) {
  if (settled_.exchange(true)) return;
  auto* settlement = new Settlement{std::move(sink_), ok, std::move(text)};
  // Runs at once when called on the main thread, otherwise queued to it.
  g_main_context_invoke(nullptr, deliver, settlement);
}

}  // namespace quillcase::host
