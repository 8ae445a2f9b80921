#include "host/reply_store.h"

#include <fmt/format.h>
#include <glib.h>

#include <utility>

namespace quillcase::host {

namespace {

struct Expiry {
  std::weak_ptr<ReplyStore> store;
  std::string id;
};

}  // namespace

std::string ReplyStore::hold(std::string text) {
  std::string id;
  for (int i = 0; i < 4; ++i) id += fmt::format("{:08x}", g_random_int());
  held_.insert_or_assign(id, std::move(text));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(keep_.count()),
      [](gpointer data) {
        const auto* expiry = static_cast<const Expiry*>(data);
        if (auto store = expiry->store.lock()) store->take(expiry->id);
        return G_SOURCE_REMOVE;
      },
      new Expiry{weak_from_this(), id}, [](gpointer data) { delete static_cast<Expiry*>(data); });
  return id;
}

std::optional<std::string> ReplyStore::take(std::string_view id) {
  auto found = held_.find(std::string(id));
  if (found == held_.end()) return std::nullopt;
  std::string text = std::move(found->second);
  held_.erase(found);
  return text;
}

}  // namespace quillcase::host
