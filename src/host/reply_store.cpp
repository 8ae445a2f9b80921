#include "host/reply_store.h"

#include <glib.h>

#include <utility>

#include "glib_util/user_data.h"
#include "host/random_id.h"

namespace quillcase::host {

namespace {

struct Expiry {
  std::weak_ptr<ReplyStore> store;
  std::string id;
};

}  // namespace

std::string ReplyStore::hold(std::string text) {
  std::string id = random_hex();
  held_.insert_or_assign(id, std::move(text));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(keep_.count()),
      [](gpointer data) {
        const Expiry& expiry = UserData<Expiry>::of(data);
        if (auto store = expiry.store.lock()) store->take(expiry.id);
        return G_SOURCE_REMOVE;
      },
      UserData<Expiry>::make({weak_from_this(), id}), UserData<Expiry>::destroy);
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
