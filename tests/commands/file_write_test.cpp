// The file write of export_data_to_file under what ends it early: a process killed while it
// exports, and a pipe whose reader stops reading.
#include "commands/file_write.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/command_harness.h"
#include "support/fifo_reader.h"

namespace quillcase::commands {
namespace {

using namespace quillcase::testing;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

// A library of `count` prompts with three versions each, about 1.2 kB of document a prompt.
Json large_library(int count) {
  Json prompts = Json::array();
  std::int64_t version_id = 0;
  for (std::int64_t id = 1; id <= count; ++id) {
    Json versions = Json::array();
    for (int v = 0; v < 3; ++v) {
      versions.push_back(
          {{"id", ++version_id},
           {"prompt_id", id},
           {"version", fmt::format("1.0.{}", v)},
           {"content", fmt::format("内容 {} {} \"quoted\"\n{}", id, v, std::string(200, 'a' + v))},
           {"created_at", "2024-01-01T00:00:00+00:00"},
           {"parent_version_id", v == 0 ? Json(nullptr) : Json(version_id - 1)}});
    }
    prompts.push_back({{"id", id},
                       {"name", fmt::format("提示词 {}", id)},
                       {"source", nullptr},
                       {"notes", nullptr},
                       {"tags", {"a"}},
                       {"pinned", false},
                       {"created_at", "2024-01-01T00:00:00+00:00"},
                       {"updated_at", "2024-01-02T00:00:00+00:00"},
                       {"current_version_id", version_id},
                       {"versions", versions}});
  }
  return {{"prompts", prompts}, {"settings", {{"k", "v"}}}, {"export_time", "t"}};
}

// The indented export document `text` with its export time set to `time`.
std::string with_export_time(const std::string& text, const std::string& time) {
  const std::string key = "\"export_time\": \"";
  const std::size_t start = text.rfind(key) + key.size();
  return text.substr(0, start) + time + text.substr(text.find('"', start));
}

std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  return files;
}

// Runs `work` in a child process, which then ends with 0 for success.
template <typename Work>
pid_t start_child(Work work) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(work() ? 0 : 1);
  EXPECT_GT(pid, 0);
  return pid;
}

// What kills left in the folder, counted over a run of kills.
struct KillCounts {
  int kills = 0, absent = 0, earlier = 0, renewed = 0, named_left = 0;
};

// Kills `kills` children that start_child(work) starts, each at a moment drawn from `moments`
// in [0, the shorter of two whole runs]. Before each, `prepare(kill, current)` is handed what
// the target holds (nullopt: no file), may remove it (and reset `current`), and answers which
// content a whole write gives. After each kill the folder holds
// the target alone, with the earlier content or the new one, whole; only a new file named for
// the rename, holding the new content whole, may be left beside it (a kill in the instant
// between the link and the rename), and only rarely.
template <typename Prepare, typename Work>
void kill_at_random_moments(const fs::path& target, int kills, std::mt19937& moments,
                            KillCounts& counts, Prepare prepare, Work work) {
  using std::chrono::microseconds;
  Clock::duration shortest = Clock::duration::max();
  std::optional<std::string> current;
  for (int run = 0; run < 2; ++run) {
    prepare(run, current);
    // Timed from where a kill's delay starts: the fork has returned.
    const pid_t pid = start_child(work);
    const auto started = Clock::now();
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    shortest = std::min(shortest, Clock::now() - started);
  }
  std::uniform_int_distribution<std::int64_t> delay(
      0, std::chrono::duration_cast<microseconds>(shortest).count());
  const std::regex temporary_name(R"(\.quillcase-[0-9a-f]{16}\.tmp)");
  current = read_file(target);
  for (int kill = 0; kill < kills; ++kill) {
    SCOPED_TRACE(kill);
    const auto is_new = prepare(kill, current);
    const std::optional<std::string> before = std::move(current);
    const pid_t pid = start_child(work);
    std::this_thread::sleep_for(microseconds(delay(moments)));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ++counts.kills;
    for (const fs::path& file : files_in(target.parent_path())) {
      if (file == target) continue;
      ASSERT_TRUE(std::regex_match(file.filename().string(), temporary_name)) << file;
      EXPECT_TRUE(is_new(read_file(file))) << file << " holds a part of the document";
      ++counts.named_left;
      fs::remove(file);
    }
    if (!fs::exists(target)) {
      EXPECT_FALSE(before) << "the earlier file is gone";
      ++counts.absent;
      continue;
    }
    current = read_file(target);
    if (before && *current == *before) {
      ++counts.earlier;
    } else {
      EXPECT_TRUE(is_new(*current)) << "the target holds " << current->size() << " bytes";
      ++counts.renewed;
    }
  }
  // That instant (the link and the rename, which may wait for the journal or free the old
  // file's blocks) is a few per cent of the write: a kill falls into it now and then, not in one
  // kill of four, as where the new file has its name while it is written.
  EXPECT_LE(counts.named_left, std::max(1, kills / 4));
}

class FileWriteTest : public CommandTest {};

// A process killed at any moment of an export leaves nothing in the folder but the target: not
// there yet, the earlier file or the new one, whole. Most kills fall into the file write itself
// (the export's own call with the export's bytes), as the library is read before any file is
// opened; a few more kill the whole command at moments across all of it.
TEST_F(FileWriteTest, AKilledExportLeavesNothingButTheTarget) {
  ASSERT_EQ(run("import_data", Arguments(nlohmann::json{{"data", large_library(2000)}})),
            resolved("null"));
  const fs::path folder = root() / "out";
  fs::create_directory(folder);
  const fs::path target = folder / "export.json";
  const fs::path database = data_dir() / "prompts.db";
  auto export_to_target = [&] {
    return run("export_data_to_file", Arguments(nlohmann::json{{"filePath", target.string()}})) ==
           resolved("null");
  };
  ASSERT_TRUE(export_to_target());
  // Two whole exports of the library that differ in their export time only.
  const std::string first = read_file(target);
  ASSERT_GT(first.size(), std::size_t{2} << 20);
  ASSERT_EQ(Json::parse(first).dump(2), first);
  const std::string second = with_export_time(first, "later");
  ASSERT_NE(first, second);
  // A whole export of the unchanged library: the first one up to its export time, a time, the end.
  const std::string key = "\"export_time\": \"";
  const std::string head = first.substr(0, first.rfind(key) + key.size());
  auto whole_export = [&](const std::string& text) {
    if (!text.starts_with(head) || !text.ends_with("\"\n}")) return false;
    const std::string_view time(text.data() + head.size(), text.size() - head.size() - 3);
    return time.find_first_of("\"\n") == std::string_view::npos;
  };
  std::mt19937 moments(20250611);

  // The file write: a new file each fifth kill, else the other content over the one there.
  KillCounts writes;
  std::string next;
  kill_at_random_moments(
      target, 40, moments, writes,
      [&](int kill, std::optional<std::string>& current) {
        if (kill % 5 == 0 && fs::remove(target)) current.reset();
        next = current == first ? second : first;
        return [&](const std::string& text) { return text == next; };
      },
      [&] { return bool(write_file_replacing(target, next, database)); });

  // The whole command, which writes the library with a time of its own.
  KillCounts commands;
  kill_at_random_moments(
      target, 6, moments, commands,
      [&](int kill, std::optional<std::string>& current) {
        if (kill % 3 == 0 && fs::remove(target)) current.reset();
        return whole_export;
      },
      export_to_target);

  for (const auto& [label, counts] : {std::pair{"file write", writes}, {"command", commands}}) {
    std::cout << fmt::format(
        "{}: {} kills; target absent {}, earlier {}, new {}; named new files left {}\n", label,
        counts.kills, counts.absent, counts.earlier, counts.renewed, counts.named_left);
  }
}

// A pipe whose reader keeps it open but stops reading fails the write once nothing has moved
// for the limit, with the timeout's system text; a reader that reads slowly but steadily gets
// the whole document although the write takes several times the limit.
TEST_F(FileWriteTest, APipeWhoseReaderStopsFailsAfterTheLimitWithoutProgress) {
  const fs::path pipe = root() / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::string bytes;
  for (int i = 0; bytes.size() < 400 * 1024; ++i) bytes += fmt::format("line {}\n", i);
  const fs::path database = root() / "prompts.db";
  const std::string kTimedOut = "Connection timed out (os error 110)";
  struct Case {
    const char* label;
    FifoReader::Pace pace;
  };
  const Case stopping[] = {
      {"a reader that reads nothing", {.limit = 0, .hold_after_limit = true}},
      {"a reader that stops part-way", {.limit = 100 * 1024, .hold_after_limit = true}},
  };
  constexpr std::chrono::milliseconds kLimit{300};
  for (const Case& c : stopping) {
    SCOPED_TRACE(c.label);
    FifoReader reader(pipe, c.pace);
    const auto written = write_file_replacing(pipe, bytes, database, kLimit);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), kTimedOut);
    EXPECT_EQ(reader.finish(), bytes.substr(0, c.pace.limit));
  }

  // 4 kB every 10 ms: about a second for the document, each wait far below the limit.
  FifoReader steady(pipe, {.chunk = 4096, .pause = std::chrono::milliseconds(10)});
  const auto started = Clock::now();
  EXPECT_TRUE(write_file_replacing(pipe, bytes, database, kLimit));
  EXPECT_GT(Clock::now() - started, kLimit);  // so the limit is not on the whole write
  EXPECT_EQ(steady.finish(), bytes);
  EXPECT_TRUE(fs::is_fifo(pipe));
}

}  // namespace
}  // namespace quillcase::commands
