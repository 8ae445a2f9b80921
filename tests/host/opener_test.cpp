// The opener's refusals of a call without its text argument, each naming the call's own
// command and key.
#include "host/plugins/opener.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>

#include "host/context.h"

namespace {

using namespace quillcase::host;

// A minimal host with a default AppContext of its own and no window.
class NoWindowHost final : public PluginHost {
 public:
  const AppContext& context() const override { return context_; }
  GtkWindow* main_window() const override { return nullptr; }

 private:
  AppContext context_;
};

TEST(Opener, ACallWithoutItsTextArgumentIsRefusedWithTheMissingKeyText) {
  struct Case {
    const char* command;
    nlohmann::json arguments;
    const char* refusal;
  };
  const std::string url_missing =
      "invalid args `url` for command `open_url`: command open_url missing required key url";
  const std::string path_missing =
      "invalid args `path` for command `reveal_item_in_dir`: command reveal_item_in_dir missing "
      "required key path";
  // An empty object, a url that is not a string, null, and the other command's key under the wrong
  // name: each refusal names the command and the key it lacks.
  const Case cases[] = {
      {"open_url", nlohmann::json::object(), url_missing.c_str()},
      {"open_url", nlohmann::json{{"url", 1}}, url_missing.c_str()},
      {"open_url", nullptr, url_missing.c_str()},  // a byte payload arrives as null
      {"reveal_item_in_dir", nlohmann::json{{"url", "/tmp"}}, path_missing.c_str()},
  };
  NoWindowHost host;
  const auto opener = plugins::make_opener(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + (" " + c.arguments.dump()));
    bool settled = false;
    bool ok = true;
    std::string text;
    PluginCall call{c.command, c.arguments,
                    std::make_shared<PromiseChannel>([&](bool answer_ok, std::string answer) {
                      settled = true;
                      ok = answer_ok;
                      text = std::move(answer);
                    })};
    // The opener claims the call even when it refuses it.
    EXPECT_TRUE(opener->handle(call, host));
    // The test drops its own reference first, so a channel the opener left unanswered would reject
    // on being destroyed instead of staying open; the drain then runs whichever reply was queued.
    call.promise.reset();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_TRUE(settled);
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, c.refusal);
  }
}

}  // namespace
