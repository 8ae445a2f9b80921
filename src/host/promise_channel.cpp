/*
 * Settles a PromiseChannel once and carries the result to its sink on the default main context's
 * thread. settle claims the channel with an atomic exchange, moves the sink out, and either calls
 * it at once or queues it as an idle source. ChannelResponder lets the call interface answer
 * through a shared channel.
 */
#include "host/promise_channel.h"

#include <glib.h>

#include "glib_util/user_data.h"
#include "util/handle.h"

namespace quillcase::host {
namespace {

struct Settlement {
  PromiseChannel::Sink sink;
  bool ok;
  std::string text;
};

void deliver(Settlement& settlement) {
  if (settlement.sink) settlement.sink(settlement.ok, std::move(settlement.text));
}

class ChannelResponder final : public ipc::Responder {
 public:
  explicit ChannelResponder(std::shared_ptr<PromiseChannel> channel)
      : channel_(std::move(channel)) {}
  void resolve(std::string json_text) override { channel_->resolve(std::move(json_text)); }
  void reject(std::string message) override { channel_->reject(std::move(message)); }

 private:
  std::shared_ptr<PromiseChannel> channel_;
};

}  // namespace

std::unique_ptr<ipc::Responder> PromiseChannel::responder(std::shared_ptr<PromiseChannel> channel) {
  return std::make_unique<ChannelResponder>(std::move(channel));
}

PromiseChannel::~PromiseChannel() {
  if (!settled_.load()) settle(false, kNoReplyText);
}

void PromiseChannel::settle(bool ok, std::string text) {
  // The sink is moved out only after winning the exchange, so a racing settle never touches sink_.
  if (settled_.exchange(true)) return;
  Settlement settlement{std::move(sink_), ok, std::move(text)};
  // Runs at once on the thread that runs the main loop, otherwise queued to that loop, which
  // owns the settlement until it has run.
  GMainContext* main_context = g_main_context_default();
  if (g_main_context_is_owner(main_context)) {
    deliver(settlement);
    return;
  }
  // The handle drops this function's reference after attaching; the context keeps its own until
  // the callback returns G_SOURCE_REMOVE, and the settlement is then destroyed.
  Handle<GSource*, ReleaseWith<g_source_unref>> source(g_idle_source_new());
  g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source.get(),
      [](gpointer data) {
        deliver(UserData<Settlement>::of(data));
        return G_SOURCE_REMOVE;
      },
      UserData<Settlement>::make(std::move(settlement)), UserData<Settlement>::destroy);
  g_source_attach(source.get(), main_context);
}

}  // namespace quillcase::host
