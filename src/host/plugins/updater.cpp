#include "host/plugins/updater.h"

#include <algorithm>
#include <array>

namespace quillcase::host::plugins {
namespace {

class Updater final : public Plugin {
 public:
  std::string_view name() const override { return "updater"; }

  bool handle(PluginCall& call, PluginHost&) override {
    static constexpr std::array<std::string_view, 4> commands{"check", "download", "install",
                                                              "download_and_install"};
    if (std::find(commands.begin(), commands.end(), call.command) == commands.end()) return false;
    // No grant of this application lets a page reach these; a grant that did would meet this.
    call.promise->reject("the updater is not available in this build");
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_updater() { return std::make_unique<Updater>(); }

}  // namespace quillcase::host::plugins
