// The router behind the bridge: the permission check first, then a plugin or the command
// handler, and exactly one reply per call.
#include "host/bridge.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "host/plugins/opener.h"
#include "host/worker_pool.h"
#include "support/host_context.h"

namespace {

using namespace quillcase::host;

// Holds the one reply a call gets; settled stays false until the channel's callback has run.
struct Answer {
  bool settled = false;
  bool ok = false;
  std::string text;
};

// Runs what the replies queued for the main loop.
void drain() {
  // Runs pending sources without blocking until none are left, since replies are queued on the
  // default main context rather than delivered at once.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// The callback keeps a reference to answer, so answer must outlive every reply; the check fails
// the test if a second reply arrives.
std::shared_ptr<PromiseChannel> promise_into(Answer& answer) {
  return std::make_shared<PromiseChannel>([&answer](bool ok, std::string text) {
    EXPECT_FALSE(answer.settled) << "second reply";
    answer = {true, ok, std::move(text)};
  });
}

// Registered as "dialog": it answers only "save", echoing its parsed arguments as JSON text, and
// returns false for anything else, which the router reports as "not found". calls records every
// command that reached it.
class RecordingPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }
  bool handle(PluginCall& call, PluginHost&) override {
    calls.push_back(call.command);
    if (call.command != "save") return false;
    call.promise->resolve(call.arguments.dump());
    return true;
  }
  std::vector<std::string> calls;
};

class NoHost final : public PluginHost {
 public:
  explicit NoHost(const AppContext& c) : context_(c) {}
  const AppContext& context() const override { return context_; }
  GtkWindow* main_window() const override { return nullptr; }
  const AppContext& context_;
};

class RouterTest : public testing::Test {
 protected:
  // context_ is declared before host_, so it is built first and the reference host_ keeps stays
  // valid; plugin_ takes the raw pointer before ownership moves into the vector.
  RouterTest() : context_(quillcase::testing::host_test_context()), host_(context_) {
    auto plugin = std::make_unique<RecordingPlugin>();
    plugin_ = plugin.get();
    plugins_.push_back(std::move(plugin));
    // The second plugin is the real opener, built with open_links false.
    plugins_.push_back(plugins::make_opener(/*open_links=*/false));
  }

  // A fresh Router for each call over the same plugins, handler, pool and host; the drain lets the
  // queued reply reach answer before it is returned.
  Answer route(const std::string& command, Arguments args = nlohmann::json::object()) {
    Answer answer;
    Router router(context_, plugins_, handler_, pool_, host_);
    router.route(command, std::move(args), "main", true, promise_into(answer));
    drain();
    return answer;
  }

  AppContext context_;
  NoHost host_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  RecordingPlugin* plugin_ = nullptr;
  // A single worker thread.
  std::shared_ptr<WorkerPool> pool_ = std::make_shared<WorkerPool>(1);
  std::vector<quillcase::ipc::Call> taken_;
  // Takes only get_all_prompts: it resolves with "[]" and keeps the call so tests can inspect what
  // the router passed in; for any other name it returns false, which gives "not found".
  CommandHandler handler_ = [this](quillcase::ipc::Call call) {
    if (call.command != "get_all_prompts") return false;
    call.responder->resolve("[]");
    taken_.push_back(std::move(call));
    return true;
  };
};

TEST_F(RouterTest, AppCommandsGoToTheHandler) {
  // A byte payload goes through unchanged, and the call's runtime is the same pool pointer the
  // router was given.
  Answer answer = route("get_all_prompts", quillcase::host::Bytes{1, 2});
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.text, "[]");
  ASSERT_EQ(taken_.size(), 1u);
  EXPECT_EQ(taken_[0].command, "get_all_prompts");
  EXPECT_EQ(taken_[0].app.identifier, "com.norvelle.quillcase");
  EXPECT_EQ(std::get<quillcase::host::Bytes>(taken_[0].arguments), (quillcase::host::Bytes{1, 2}));
  EXPECT_EQ(taken_[0].app.runtime, pool_);
}

// The call's run time is the host's worker pool, and the call's responder answers the page from
// the worker thread, through the main loop; a responder dropped unanswered rejects.
TEST_F(RouterTest, ATaskOnTheCallsRunTimeAnswersThePage) {
  // The handler returns at once, and the answer, or its absence, comes later from the pool thread.
  handler_ = [](quillcase::ipc::Call call) {
    auto runtime = call.app.runtime;
    runtime->spawn([call = std::move(call)]() mutable {
      if (call.command == "answered") call.responder->resolve("\"from the pool\"");
    });
    return true;
  };
  for (const auto& [command, ok, text] :
       {std::tuple{"answered", true, "\"from the pool\""}, {"dropped", false, kNoReplyText}}) {
    Answer answer;
    Router router(context_, plugins_, handler_, pool_, host_);
    router.route(command, nlohmann::json::object(), "main", true, promise_into(answer));
    while (!answer.settled) g_main_context_iteration(nullptr, TRUE);
    EXPECT_EQ(answer.ok, ok) << command;
    EXPECT_EQ(answer.text, text) << command;
  }
}

TEST_F(RouterTest, RefusalsAndUnknownNames) {
  struct Case {
    const char* command;
    const char* text;
  };
  // Unknown names, including a different case, are "not found". Ungranted plugin commands are
  // refused by the ACL before any lookup, and a granted command with no plugin to take it (window)
  // or one its plugin declines (dialog open) is "not found".
  for (const Case& c :
       {Case{"nope", "Command nope not found"},
        Case{"Get_all_prompts", "Command Get_all_prompts not found"},
        Case{"plugin:updater|check", "Command plugin:updater|check not allowed by ACL"},
        Case{"plugin:process|restart", "Command plugin:process|restart not allowed by ACL"},
        Case{"plugin:window|title", "Command plugin:window|title not found"},
        Case{"plugin:dialog|open", "Command plugin:dialog|open not found"}}) {
    Answer answer = route(c.command);
    EXPECT_TRUE(answer.settled) << c.command;
    EXPECT_FALSE(answer.ok) << c.command;
    EXPECT_EQ(answer.text, c.text);
  }
  EXPECT_EQ(plugin_->calls, std::vector<std::string>{"open"});  // refused calls never reach it
}

TEST_F(RouterTest, GrantedPluginCommandsReachThePlugin) {
  Answer answer =
      route("plugin:dialog|save", nlohmann::json{{"options", {{"defaultPath", "a.json"}}}});
  EXPECT_TRUE(answer.ok);
  // The echo shows the arguments were re-serialised compactly.
  EXPECT_EQ(answer.text, R"({"options":{"defaultPath":"a.json"}})");
}

// The bridge hands argument text over unparsed: a plugin gets it parsed (null when it is not
// JSON), the command handler gets the text itself.
TEST_F(RouterTest, ArgumentTextIsParsedForPluginsAndPassedOnToCommands) {
  using quillcase::ipc::ArgumentText;
  EXPECT_EQ(route("plugin:dialog|save", ArgumentText{R"({"options": {"defaultPath": "a"}})"}).text,
            R"({"options":{"defaultPath":"a"}})");
  // A lone surrogate and a number out of double range make the text fail to parse, so the plugin
  // receives null and echoes "null".
  EXPECT_EQ(route("plugin:dialog|save", ArgumentText{R"({"x": "\ud800"})"}).text, "null");
  EXPECT_EQ(route("plugin:dialog|save", ArgumentText{R"({"x": 1e400})"}).text, "null");
  EXPECT_TRUE(route("get_all_prompts", ArgumentText{R"({"a": 1})"}).ok);
  ASSERT_EQ(taken_.size(), 1u);
  // The command handler receives the original text, spacing included.
  EXPECT_EQ(std::get<ArgumentText>(taken_[0].arguments).text, R"({"a": 1})");
}

// Argument text holding a number no double holds does not parse: a plugin refuses it as it
// refuses any argument object without its key (here the real opener, which opens nothing), and
// the next call is answered.
TEST_F(RouterTest, APluginRefusesArgumentTextWithANumberNoDoubleHolds) {
  using quillcase::ipc::ArgumentText;
  // A 400-digit number lies beyond the largest double, so every text here fails to parse as a
  // whole, even one whose url is a valid string.
  const std::string digits(400, '9');
  for (const std::string& text :
       {std::string(R"({"url": 1e400})"), std::string(R"({"url": -1e309})"),
        R"({"url": )" + digits + "}", std::string(R"({"url": "https://example.com/", "n": 1e400})"),
        R"({"url": "https://example.com/", "n": [[{"m": -)" + digits + "}]]}", digits}) {
    EXPECT_EQ(route("plugin:opener|open_url", ArgumentText{text}).text,
              "invalid args `url` for command `open_url`: command open_url missing required key "
              "url")
        << text;
  }
  // After those refusals the opener still answers, refusing a file: url as its scope requires.
  const Answer next = route("plugin:opener|open_url", ArgumentText{R"({"url": "file:///etc/x"})"});
  EXPECT_FALSE(next.ok);
  EXPECT_EQ(next.text, "Not allowed to open url file:///etc/x");
}

// A reject after a resolve is ignored, and the channel is destroyed inside the scope before the
// drain delivers the first answer.
TEST(PromiseChannel, FirstAnswerWinsAndADroppedChannelRejects) {
  Answer first;
  {
    auto promise = promise_into(first);
    promise->resolve("1");
    promise->reject("late");
  }
  drain();
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.text, "1");

  Answer dropped;
  { auto promise = promise_into(dropped); }
  drain();
  EXPECT_FALSE(dropped.ok);
  EXPECT_EQ(dropped.text, kNoReplyText);
}

TEST(PromiseChannel, AnswersFromAWorkerArriveOnTheMainContext) {
  Answer answer;
  auto promise = promise_into(answer);
  std::thread worker([promise] { promise->resolve("\"done\""); });
  worker.join();
  // A resolve on another thread does not call back directly; the reply waits on the main context
  // until it is iterated.
  EXPECT_FALSE(answer.settled);  // queued for the main context
  drain();
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.text, "\"done\"");
}

// The app's host is compared whole and without regard to case, so a longer host ending in another
// domain fails; the development origin counts only when dev_url is given, and only on its own
// port.
TEST(AppUri, OwnOriginAndDevelopmentServerOnly) {
  const std::string dev = "http://localhost:1420/";
  struct Case {
    std::string uri;
    std::string dev_url;
    bool is_app;
  };
  for (const Case& c :
       {Case{"quillcase://app.localhost/index.html", "", true},
        Case{"quillcase://APP.localhost/", "", true},
        Case{"quillcase://app.localhost.evil.com/", "", false},
        Case{"http://localhost:1420/", "", false},
        Case{"http://localhost:1420/index.html", dev, true},
        Case{"http://localhost:1421/", dev, false}, Case{"about:blank", dev, false}}) {
    EXPECT_EQ(is_app_uri(c.uri, c.dev_url), c.is_app) << c.uri << " with " << c.dev_url;
  }
}

// Settings are written into the script as JSON text, quotes escaped, beside the token and the dev
// flag.
TEST(BridgeScript, CarriesTheSettingsAsData) {
  const BridgeSettings settings{
      "abc",
      {{"ai", {{"apiKey", "k\"</script>"}, {"baseUrl", "https://x"}}}, {"bad", "x\xFFy"}},
      true};
  const std::string script = bridge_script(settings);
  EXPECT_NE(script.find(R"("apiKey":"k\"</script>")"), std::string::npos);
  // Text that is not UTF-8 reaches the page with U+FFFD in its place.
  EXPECT_NE(script.find("\"bad\":\"x\xEF\xBF\xBDy\""), std::string::npos);
  EXPECT_NE(script.find("dev: true"), std::string::npos);
  EXPECT_NE(script.find("const token = \"abc\""), std::string::npos);
}

}  // namespace
