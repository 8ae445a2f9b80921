// Large replies held for the page: each served once under an id nobody can guess, and dropped
// when the page does not come for it.
#include "host/reply_store.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>

namespace {

using quillcase::host::ReplyStore;

TEST(ReplyStore, EachReplyIsServedOnceUnderItsOwnRandomId) {
  auto store = std::make_shared<ReplyStore>();
  const std::string large(3u << 20, 'x');
  const std::string first = store->hold(large);
  const std::string second = store->hold("[2]");
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
  EXPECT_NE(first, second);

  EXPECT_EQ(store->take(second), "[2]");
  EXPECT_EQ(store->take(second), std::nullopt) << "served once";
  EXPECT_EQ(store->take(""), std::nullopt);
  EXPECT_EQ(store->take(first.substr(0, 31)), std::nullopt);
  EXPECT_EQ(store->take(first), large);
  EXPECT_EQ(store->size(), 0u);

  std::set<std::string> ids;
  for (int i = 0; i < 1000; ++i) ids.insert(store->hold("r"));
  EXPECT_EQ(ids.size(), 1000u);
}

// A reply the page never fetches goes when its time is up (a timer on the main context); a
// store that has gone before its timers leaves them nothing to do.
TEST(ReplyStore, AReplyNotFetchedInTimeIsDropped) {
  using std::chrono::milliseconds;
  auto store = std::make_shared<ReplyStore>(milliseconds(50));
  store->hold("kept until the timer");
  const std::string fetched = store->hold("fetched in time");
  {
    auto gone = std::make_shared<ReplyStore>(milliseconds(10));
    gone->hold("its store goes first");
  }
  EXPECT_EQ(store->take(fetched), "fetched in time");
  const gint64 end = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
  while (store->size() > 0 && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(store->size(), 0u);
  // The fetched reply's timer and the gone store's timer find nothing and change nothing.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(store->size(), 0u);
}

}  // namespace
