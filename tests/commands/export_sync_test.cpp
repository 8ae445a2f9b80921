// What reaches the disk, and in which order, when export_data_to_file writes its file: this
// executable defines fsync, linkat and rename itself, so the command's calls come here first
// (then go on to the C library), and the test reads the order of the calls on the test's own
// files. A test may also make linkat fail, as it does without /proc and without the right to
// link a descriptor.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "support/command_harness.h"
#include "support/no_write.h"

namespace {

std::mutex calls_mutex;
std::vector<std::string> calls;  // "fsync <path>", "link <from> <to>" and "rename <from> <to>"
std::atomic<bool> refuse_links{false};

void record(std::string call) {
  std::lock_guard lock(calls_mutex);
  calls.push_back(std::move(call));
}

std::string path_of(int fd) {
  char path[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t size = ::readlink(link.c_str(), path, sizeof path);
  return size < 0 ? "?" : std::string(path, static_cast<std::size_t>(size));
}

template <typename Fn>
Fn next_definition(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
  static const auto real = next_definition<int (*)(int)>("fsync");
  record("fsync " + path_of(fd));
  return real(fd);
}

extern "C" int linkat(int from_folder, const char* from, int to_folder, const char* to,
                      int flags) noexcept {
  static const auto real =
      next_definition<int (*)(int, const char*, int, const char*, int)>("linkat");
  if (refuse_links) {
    errno = ENOENT;
    return -1;
  }
  // The unnamed file is linked through its /proc/self/fd entry or by its descriptor.
  std::string source = from;
  int fd = -1;
  if ((flags & AT_EMPTY_PATH) != 0 && source.empty()) {
    fd = from_folder;
  } else if (source.starts_with("/proc/self/fd/")) {
    fd = std::stoi(source.substr(14));
  }
  const int result = real(from_folder, from, to_folder, to, flags);
  if (result == 0) record("link " + (fd >= 0 ? path_of(fd) : source) + " " + to);
  return result;
}

extern "C" int rename(const char* from, const char* to) noexcept {
  static const auto real = next_definition<int (*)(const char*, const char*)>("rename");
  record(std::string("rename ") + from + " " + to);
  return real(from, to);
}

namespace quillcase::commands {
namespace {

using namespace quillcase::testing;
namespace fs = std::filesystem;

class ExportSyncTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    ASSERT_TRUE(run("get_all_prompts", "{}").resolved);  // the store exists before the export
    fs::create_directory(root() / "out");
    folder_ = fs::canonical(root());
  }

  // Exports to `path` and returns the calls on files outside the data folder, the scratch
  // folder written as "~", the command's unnamed file as "<unnamed>" and its named temporary
  // file as "<new>".
  std::vector<std::string> export_calls(const fs::path& path) {
    {
      std::lock_guard lock(calls_mutex);
      calls.clear();
    }
    const Outcome outcome =
        run("export_data_to_file", Arguments(nlohmann::json{{"filePath", path.string()}}));
    EXPECT_EQ(outcome, resolved("null"));
    std::lock_guard lock(calls_mutex);
    std::vector<std::string> seen;
    const std::regex temporary(R"(\.quillcase-[0-9a-f]{16}\.tmp)");
    const std::regex unnamed(R"(#[0-9]+ \(deleted\))");
    for (std::string call : calls) {
      if (call.find((folder_ / "data").string()) != std::string::npos) continue;
      for (std::size_t at; (at = call.find(folder_.string())) != std::string::npos;) {
        call.replace(at, folder_.string().size(), "~");
      }
      seen.push_back(
          std::regex_replace(std::regex_replace(call, temporary, "<new>"), unnamed, "<unnamed>"));
    }
    return seen;
  }

  fs::path folder_;
};

// The new file is synced while it has no name yet, then named beside the target and renamed
// over it, and the target's folder is synced after. Where the unnamed file cannot be linked,
// a named new file takes its place, in the same order.
TEST_F(ExportSyncTest, TheNewFileThenItsRenameThenTheFolderReachTheDisk) {
  struct Case {
    const char* label;
    fs::path path;
    bool links_refused;
    std::vector<std::string> calls;
  };
  const std::vector<std::string> into_out = {"fsync ~/out/<unnamed>",
                                             "link ~/out/<unnamed> ~/out/<new>",
                                             "rename ~/out/<new> ~/out/export.json", "fsync ~/out"};
  std::ofstream(root() / "out" / "earlier.json") << "earlier";
  fs::create_symlink("out/linked.json", root() / "link.json");
  const Case cases[] = {
      {"a new file", root() / "out" / "export.json", false, into_out},
      {"a file replaced", root() / "out" / "export.json", false, into_out},
      {"a file there before",
       root() / "out" / "earlier.json",
       false,
       {"fsync ~/out/<unnamed>", "link ~/out/<unnamed> ~/out/<new>",
        "rename ~/out/<new> ~/out/earlier.json", "fsync ~/out"}},
      {"a link to a file not there yet",
       root() / "link.json",
       false,
       {"fsync ~/out/<unnamed>", "link ~/out/<unnamed> ~/out/<new>",
        "rename ~/out/<new> ~/out/linked.json", "fsync ~/out"}},
      {"no way to link the unnamed file",
       root() / "out" / "export.json",
       true,
       {"fsync ~/out/<unnamed>", "fsync ~/out/<new>", "rename ~/out/<new> ~/out/export.json",
        "fsync ~/out"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    refuse_links = c.links_refused;
    EXPECT_EQ(export_calls(c.path), c.calls);
    refuse_links = false;
    for (const auto& entry : fs::directory_iterator(root() / "out")) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".quillcase-")) << entry.path();
    }
  }
}

// Written in place (the folder takes no new file), the file itself is synced; its entry in the
// folder is not new.
TEST_F(ExportSyncTest, AFileWrittenInPlaceIsSynced) {
  std::ofstream(root() / "out" / "export.json") << "earlier";
  NoWrite locked(root() / "out");
  if (!locked.active()) GTEST_SKIP() << "the folder still takes new files";
  EXPECT_EQ(export_calls(root() / "out" / "export.json"),
            std::vector<std::string>{"fsync ~/out/export.json"});
}

}  // namespace
}  // namespace quillcase::commands
