// Large replies held for the page: each served once under an id nobody can guess, dropped when
// the page does not come for it, and bounded in number and bytes without ever dropping one
// being fetched.
#include "host/reply_store.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using quillcase::host::ReplyBounds;
using quillcase::host::ReplyStore;

// The text a take gives, if any.
std::optional<std::string> taken(ReplyStore& store, const std::string& id) {
  auto fetch = store.take(id);
  if (!fetch) return std::nullopt;
  return std::string(fetch->data(), fetch->size());
}

TEST(ReplyStore, EachReplyIsServedOnceUnderItsOwnRandomId) {
  auto store = std::make_shared<ReplyStore>();
  const std::string large(3u << 20, 'x');
  const std::string first = store->hold(large);
  const std::string second = store->hold("[2]");
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
  EXPECT_NE(first, second);

  EXPECT_EQ(taken(*store, second), "[2]");
  EXPECT_EQ(taken(*store, second), std::nullopt) << "served once";
  EXPECT_EQ(taken(*store, ""), std::nullopt);
  EXPECT_EQ(taken(*store, first.substr(0, 31)), std::nullopt);
  EXPECT_EQ(taken(*store, first), large);
  EXPECT_EQ(store->replies(), 0u);
  EXPECT_EQ(store->bytes(), 0u);

  std::set<std::string> ids;
  for (int i = 0; i < 10; ++i) ids.insert(store->hold("r"));
  EXPECT_EQ(ids.size(), 10u);
}

// A reply the page never fetches goes when its time is up (a timer on the main context), and
// its bytes with it; a store that has gone before its timers, or before a fetch ends, leaves
// them nothing to do.
TEST(ReplyStore, AReplyNotFetchedInTimeIsDroppedWithItsBytes) {
  using std::chrono::milliseconds;
  auto store = std::make_shared<ReplyStore>(milliseconds(50));
  store->hold(std::string(2u << 20, 'k'));
  const std::string fetched = store->hold("fetched in time");
  std::optional<ReplyStore::Fetch> outliving;
  {
    auto gone = std::make_shared<ReplyStore>(milliseconds(10));
    gone->hold("its store goes first");
    outliving.emplace(std::move(*gone->take(gone->hold("its fetch ends after the store"))));
  }
  EXPECT_EQ(taken(*store, fetched), "fetched in time");
  EXPECT_EQ(store->bytes(), 2u << 20);
  const gint64 end = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
  while (store->waiting() > 0 && g_get_monotonic_time() < end)
    g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(store->waiting(), 0u);
  EXPECT_EQ(store->bytes(), 0u);
  // The fetched reply's timer and the gone store's timers find nothing and change nothing.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(store->replies(), 0u);
  ASSERT_TRUE(outliving);
  EXPECT_EQ(std::string(outliving->data(), outliving->size()), "its fetch ends after the store");
}

// Steps on a store: hold a reply of `bytes` bytes (the replies are numbered in the order held),
// start the fetch of reply `reply`, or end it (the engine lets the bytes go).
struct Step {
  enum Kind { kHold, kFetch, kEnd } kind;
  std::size_t value;
};
Step hold(std::size_t bytes) { return {Step::kHold, bytes}; }
Step fetch(std::size_t reply) { return {Step::kFetch, reply}; }
Step end(std::size_t reply) { return {Step::kEnd, reply}; }

struct BoundCase {
  const char* what;
  ReplyBounds bounds;
  std::vector<Step> steps;
  std::vector<std::size_t> waiting;  // the replies still held for their fetch, in order
  std::size_t replies;               // waiting or being fetched
  std::size_t bytes;
};

TEST(ReplyStore, PastItsBoundsTheOldestWaitingReplyGoesNeverOneBeingFetched) {
  const std::vector<BoundCase> cases{
      {"within both bounds nothing goes",
       {3, 100},
       {hold(10), hold(20), hold(30)},
       {0, 1, 2},
       3,
       60},
      {"one past the count drops the oldest",
       {3, 100},
       {hold(10), hold(10), hold(10), hold(10)},
       {1, 2, 3},
       3,
       30},
      {"past the bytes the oldest go until it fits",
       {10, 100},
       {hold(40), hold(40), hold(30), hold(50)},
       {2, 3},
       2,
       80},
      {"exactly at both bounds nothing goes", {2, 100}, {hold(50), hold(50)}, {0, 1}, 2, 100},
      {"a reply being fetched stays; the oldest waiting one goes",
       {3, 100},
       {hold(10), hold(10), hold(10), fetch(0), hold(10)},
       {2, 3},
       3,
       30},
      {"a reply being fetched stays past the bytes too",
       {10, 100},
       {hold(60), hold(20), fetch(0), hold(30)},
       {2},
       2,
       90},
      {"a fetch counts until its bytes are let go",
       {2, 100},
       {hold(10), fetch(0), hold(10), hold(10)},
       {2},
       2,
       20},
      {"an ended fetch leaves its room",
       {2, 100},
       {hold(10), fetch(0), hold(10), end(0), hold(10)},
       {1, 2},
       2,
       20},
      {"a reply that cannot fit beside the fetches is not held, and the others stay",
       {10, 100},
       {hold(30), hold(60), fetch(1), hold(50)},
       {0},
       2,
       90},
      {"fetches filling the count leave no room for a new reply",
       {2, 100},
       {hold(10), hold(10), fetch(0), fetch(1), hold(10)},
       {},
       2,
       20},
      {"a reply larger than the whole bound is never held",
       {4, 100},
       {hold(10), hold(101), hold(10)},
       {0, 2},
       2,
       20},
  };
  for (const BoundCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto store = std::make_shared<ReplyStore>(std::chrono::minutes(1), c.bounds);
    std::vector<std::string> ids;
    std::vector<std::string> texts;
    std::map<std::size_t, ReplyStore::Fetch> fetches;
    for (const Step& step : c.steps) {
      switch (step.kind) {
        case Step::kHold:
          texts.push_back(std::string(step.value, static_cast<char>('a' + texts.size())));
          ids.push_back(store->hold(texts.back()));
          break;
        case Step::kFetch: {
          auto started = store->take(ids.at(step.value));
          ASSERT_TRUE(started) << "reply " << step.value << " was not held";
          fetches.emplace(step.value, std::move(*started));
          break;
        }
        case Step::kEnd:
          fetches.erase(step.value);
          break;
      }
    }
    EXPECT_EQ(store->waiting(), c.waiting.size());
    EXPECT_EQ(store->replies(), c.replies);
    EXPECT_EQ(store->bytes(), c.bytes);
    // Every fetch started is whole, and every reply is either still held or gone for good.
    for (const auto& [reply, started] : fetches) {
      EXPECT_EQ(std::string(started.data(), started.size()), texts[reply]) << "reply " << reply;
    }
    const std::set<std::size_t> held(c.waiting.begin(), c.waiting.end());
    for (std::size_t reply = 0; reply < ids.size(); ++reply) {
      if (fetches.contains(reply)) continue;
      const auto text = taken(*store, ids[reply]);
      if (held.contains(reply)) {
        EXPECT_EQ(text, texts[reply]) << "reply " << reply << " should be held";
      } else {
        EXPECT_EQ(text, std::nullopt) << "reply " << reply << " should be gone";
      }
    }
  }
}

}  // namespace
