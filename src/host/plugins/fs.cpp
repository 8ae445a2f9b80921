/*
 * Serves the page's "fs" commands. Each of the six path commands is checked against the
 * file-system scope of the host's grant before anything touches the disk, and the line-reader
 * follow-up is refused outright. Once a path passes, only exists and read_text_file do work; the
 * other path commands get the same refusal text as an out-of-scope path.
 */
#include "host/plugins/fs.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>

#include "host/acl.h"
#include "host/context.h"

namespace quillcase::host::plugins {
namespace {

class FileSystem final : public Plugin {
 public:
  std::string_view name() const override { return "fs"; }

  bool handle(PluginCall& call, PluginHost& host) override {
    static constexpr std::array<std::string_view, 6> path_commands{
        "exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines"};
    if (call.command == "read_text_file_lines_next") {
      // Line readers are opened by read_text_file_lines, which no path in scope reaches.
      call.promise->reject("invalid resource id");
      return true;
    }
    // Returning false leaves any other command to the caller, since this plugin does not own it.
    if (std::find(path_commands.begin(), path_commands.end(), call.command) == path_commands.end())
      return false;

    // A missing or non-string path stays empty and goes through the same scope check as any other.
    std::string path;
    if (call.arguments.is_object() && call.arguments.contains("path") &&
        call.arguments["path"].is_string())
      path = call.arguments["path"].get<std::string>();
    if (!fs_path_allowed(host.context().grant, path)) {
      call.promise->reject("forbidden path: " + path);
      return true;
    }
    // Reached only if a grant puts paths in scope; the read commands answer plainly then.
    if (call.command == "exists") {
      call.promise->resolve(g_file_test(path.c_str(), G_FILE_TEST_EXISTS) ? "true" : "false");
    } else if (call.command == "read_text_file") {
      std::ifstream in(path, std::ios::binary);
      if (!in) {
        call.promise->reject("failed to open file at path: " + path);
      } else {
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Invalid UTF-8 in the file is replaced instead of making dump throw, so a binary file
        // still resolves as one JSON string.
        call.promise->resolve(
            nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      }
    } else {
      call.promise->reject("forbidden path: " + path);
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_fs() { return std::make_unique<FileSystem>(); }

}  // namespace quillcase::host::plugins
