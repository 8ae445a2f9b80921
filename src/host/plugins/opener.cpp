/*
 * Handles open_url and reveal_item_in_dir, and supplies the click script that routes outside links
 * to open_url. Each command reads one string argument and refuses the call with a missing-key text
 * when it is absent. Otherwise it runs a step returning std::expected, which answer() turns into a
 * null resolve or a rejection with the error's detail. open_url passes the opener-scope check
 * before the system launch. reveal_item_in_dir asks only for an existing absolute path.
 */
#include "host/plugins/opener.h"

#include <fmt/format.h>
#include <gio/gio.h>
#include <glib.h>

#include "glib_util/glib_handle.h"
#include "host/acl.h"
#include "host/context.h"
#include "host/window.h"
#include "util/try.h"

namespace quillcase::host::plugins {

// The script acts only on a plain primary click, without meta or alt, on an a or area with href
// that opens elsewhere (target _blank, ctrl or shift). The link must resolve to another origin
// with an http, https, mailto or tel scheme. composedPath also finds links inside shadow roots,
// and a refused address fails quietly because the rejection is caught.
const char* link_click_script() {
  return R"JS((function () {
  'use strict';
  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    let link = null;
    for (const node of event.composedPath()) {
      if (node instanceof Element && (node.localName === 'a' || node.localName === 'area') && node.hasAttribute('href')) {
        link = node;
        break;
      }
    }
    if (!link || !link.href) return;
    if (!(link.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    let url;
    try { url = new URL(link.href, window.location.href); } catch (e) { return; }
    if (url.origin === window.location.origin || !schemes.includes(url.protocol)) return;
    event.preventDefault();
    if (window.__QUILLCASE__) window.__QUILLCASE__.invoke('plugin:opener|open_url', { url: url.href }).catch(function () {});
  });
})();
)JS";
}

namespace {

// Empty for a non-object argument set, an absent key or a value of another type, so a number under
// "url" counts as missing.
std::optional<std::string> string_arg(const nlohmann::json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The refusal of a call whose required text argument is missing.
void refuse_missing_key(PromiseChannel& promise, std::string_view command, std::string_view key) {
  // The command and key each appear twice, e.g. "invalid args `url` for command `open_url`:
  // command open_url missing required key url".
  promise.reject(
      fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key,
                  command, command, key));
}

std::expected<void, HostError> open_url(const Grant& grant, const std::string& url) {
  QUILLCASE_TRY(check_opener_url(grant, url));
  return open_with_system(url);
}

// Opens the folder that holds `path`.
std::expected<void, HostError> reveal_item_in_dir(const std::string& path) {
  if (!g_path_is_absolute(path.c_str()) || !g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
    return std::unexpected(HostError{"NoSuchPath", "path does not exist: " + path});
  }
  const GMemHandle<char> folder(g_path_get_dirname(path.c_str()));
  const GMemHandle<char> uri(g_filename_to_uri(folder.get(), nullptr, nullptr));
  if (!uri) return std::unexpected(HostError{"BadPath", "bad path"});
  return open_with_system(uri.get());
}

void answer(PromiseChannel& promise, std::expected<void, HostError> done) {
  if (done) {
    // "null" is JSON text, so the page's promise resolves to null.
    promise.resolve("null");
  } else {
    promise.reject(std::move(done.error().detail));
  }
}

class Opener final : public Plugin {
 public:
  explicit Opener(bool open_links) : open_links_(open_links) {}
  std::string_view name() const override { return "opener"; }

  std::vector<std::string> page_scripts() const override {
    // With link handling off the page gets no click interception, and outside links fall to the
    // navigation policy alone.
    if (!open_links_) return {};
    return {link_click_script()};
  }

  bool handle(PluginCall& call, PluginHost& host) override {
    if (call.command == "open_url") {
      auto url = string_arg(call.arguments, "url");
      if (!url) {
        refuse_missing_key(*call.promise, call.command, "url");
        return true;
      }
      answer(*call.promise, open_url(host.context().grant, *url));
      return true;
    }
    if (call.command == "reveal_item_in_dir") {
      auto path = string_arg(call.arguments, "path");
      if (!path) {
        refuse_missing_key(*call.promise, call.command, "path");
        return true;
      }
      answer(*call.promise, reveal_item_in_dir(*path));
      return true;
    }
    return false;
  }

 private:
  bool open_links_;
};

}  // namespace

std::unique_ptr<Plugin> make_opener(bool open_links) {
  return std::make_unique<Opener>(open_links);
}

}  // namespace quillcase::host::plugins
