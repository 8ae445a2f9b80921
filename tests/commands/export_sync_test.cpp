// What reaches the disk, and in which order, when export_data_to_file writes its file: this
// executable defines fsync and rename itself, so the command's calls come here first (then go
// on to the C library), and the test reads the order of the calls on the test's own files.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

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
std::vector<std::string> calls;  // "fsync <path>" and "rename <from> <to>"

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
  // folder written as "~" and the command's temporary file as "<new>".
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
    for (std::string call : calls) {
      if (call.find((folder_ / "data").string()) != std::string::npos) continue;
      for (std::size_t at; (at = call.find(folder_.string())) != std::string::npos;) {
        call.replace(at, folder_.string().size(), "~");
      }
      seen.push_back(std::regex_replace(call, temporary, "<new>"));
    }
    return seen;
  }

  fs::path folder_;
};

// The new file is synced before it is renamed over the target, and the target's folder after.
TEST_F(ExportSyncTest, TheNewFileThenItsRenameThenTheFolderReachTheDisk) {
  struct Case {
    const char* label;
    fs::path path;
    std::vector<std::string> calls;
  };
  const std::vector<std::string> into_out = {"fsync ~/out/<new>",
                                             "rename ~/out/<new> ~/out/export.json", "fsync ~/out"};
  std::ofstream(root() / "out" / "earlier.json") << "earlier";
  fs::create_symlink("out/linked.json", root() / "link.json");
  const Case cases[] = {
      {"a new file", root() / "out" / "export.json", into_out},
      {"a file replaced", root() / "out" / "export.json", into_out},
      {"a file there before",
       root() / "out" / "earlier.json",
       {"fsync ~/out/<new>", "rename ~/out/<new> ~/out/earlier.json", "fsync ~/out"}},
      {"a link to a file not there yet",
       root() / "link.json",
       {"fsync ~/out/<new>", "rename ~/out/<new> ~/out/linked.json", "fsync ~/out"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(export_calls(c.path), c.calls);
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
