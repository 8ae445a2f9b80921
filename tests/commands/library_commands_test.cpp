// Settings, lists, export to a file and import, through the commands.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/command_harness.h"

namespace quillcase::commands::testing {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class LibraryCommandsTest : public CommandTest {
 protected:
  Outcome export_to(const fs::path& path) {
    return run("export_data_to_file", Arguments(nlohmann::json{{"filePath", path.string()}}));
  }
  Json document_without_time(Json document) {
    document.erase("export_time");
    return document;
  }
};

TEST_F(LibraryCommandsTest, SettingsKeepTheirTextsExactly) {
  EXPECT_EQ(run("get_setting", R"({"key": "version_cleanup_threshold"})"), resolved(R"("200")"));
  EXPECT_EQ(run("get_setting", R"({"key": "missing"})"), resolved("null"));
  EXPECT_EQ(run("set_setting", R"({"key": "version_cleanup_threshold", "value": "50"})"),
            resolved("null"));
  EXPECT_EQ(run("get_setting", R"({"key": "version_cleanup_threshold"})"), resolved(R"("50")"));
  EXPECT_EQ(run("set_setting", R"({"key": "code", "value": "007"})"), resolved("null"));
  EXPECT_EQ(run("get_setting", R"({"key": "code"})"), resolved(R"("007")"));
  EXPECT_EQ(run("set_setting", R"({"key": "", "value": ""})"), resolved("null"));
  EXPECT_EQ(run("get_setting", R"({"key": ""})"), resolved(R"("")"));
}

TEST_F(LibraryCommandsTest, ARefusedSetSettingWritesNothing) {
  ASSERT_EQ(run("get_setting", R"({"key": "k"})"), resolved("null"));
  EXPECT_FALSE(run("set_setting", R"({"key": "k", "value": 5})").resolved);
  EXPECT_FALSE(run("set_setting", R"({"key": "k", "value": null})").resolved);
  EXPECT_EQ(run("get_setting", R"({"key": "k"})"), resolved("null"));
}

TEST_F(LibraryCommandsTest, ALibraryWithoutTagsAnswersEmptyListsAndZeroCounts) {
  ASSERT_EQ(run("import_data", R"({"data": {"prompts": [{"id": 1, "name": "n", "tags": [],
              "pinned": false, "created_at": "c", "updated_at": "u", "versions": []}],
              "settings": {}, "export_time": "t"}})"),
            resolved("null"));
  EXPECT_EQ(run("get_all_tags", "{}"), resolved("[]"));
  EXPECT_EQ(run("get_prompts_by_category", R"({"category": "编程"})"), resolved("[]"));
  const Json counts = value("get_category_counts", Arguments(Bytes{}));
  EXPECT_EQ(counts.size(), 15u);
  for (const auto& [key, count] : counts.items()) EXPECT_EQ(count, 0) << key;
}

TEST_F(LibraryCommandsTest, TheFileHoldsTheIndentedFormOfTheExportDocument) {
  const fs::path file = root() / "export.json";
  ASSERT_EQ(export_to(file), resolved("null"));
  const std::string text = read_file(file);
  ASSERT_TRUE(text.starts_with("{\n  \"prompts\": [\n"));
  EXPECT_TRUE(text.ends_with("\n}"));
  EXPECT_EQ(text.find('\r'), std::string::npos);
  const Json from_file = Json::parse(text);
  EXPECT_EQ(from_file.dump(2), text);  // two blanks a level, nothing else
  const Json compact = value("export_data", "{}");
  EXPECT_EQ(document_without_time(from_file), document_without_time(compact));
  EXPECT_EQ(from_file["prompts"].size(), 8u);
}

TEST_F(LibraryCommandsTest, ALongerEarlierFileIsReplacedWhole) {
  const fs::path file = root() / "export.json";
  write_file(file, std::string(200000, 'x'));
  ASSERT_EQ(export_to(file), resolved("null"));
  const std::string text = read_file(file);
  EXPECT_LT(text.size(), 200000u);
  EXPECT_TRUE(Json::accept(text));
  EXPECT_EQ(names_in(root()), (std::vector<std::string>{"data", "export.json"}));
}

TEST_F(LibraryCommandsTest, AMissingFolderFailsAfterReadingTheLibraryAndCreatesNothing) {
  EXPECT_EQ(export_to(root() / "missing" / "export.json"),
            rejected("Failed to write file: No such file or directory (os error 2)"));
  EXPECT_FALSE(fs::exists(root() / "missing"));
  EXPECT_TRUE(fs::exists(data_dir() / "prompts.db"));  // the store was opened first
}

TEST_F(LibraryCommandsTest, AnUnopenableStoreIsReportedBeforeThePathIsLookedAt) {
  write_file(root() / "data", "not a folder");
  const std::string db_path = (data_dir() / "prompts.db").string();
  EXPECT_EQ(export_to(root() / "missing" / "export.json"),
            rejected("Database error: unable to open database file: " + db_path));
}

TEST_F(LibraryCommandsTest, AFailedWriteLeavesTheEarlierFileAsItWas) {
  ASSERT_TRUE(run("get_all_prompts", "{}").resolved);  // the store exists before the limit
  const fs::path file = root() / "export.json";
  write_file(file, "earlier");
  // A file size limit makes the write of the new content fail part-way.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* previous = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const Outcome outcome = export_to(file);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);

  EXPECT_EQ(outcome, rejected("Failed to write file: File too large (os error 27)"));
  EXPECT_EQ(read_file(file), "earlier");
  EXPECT_EQ(names_in(root()), (std::vector<std::string>{"data", "export.json"}));
}

TEST_F(LibraryCommandsTest, AReplacedFileKeepsItsModeAndANewOneGetsTheUmaskDefault) {
  const fs::path earlier = root() / "earlier.json";
  write_file(earlier, "x");
  ASSERT_EQ(::chmod(earlier.c_str(), 0640), 0);
  ASSERT_EQ(export_to(earlier), resolved("null"));
  struct stat info {};
  ASSERT_EQ(::stat(earlier.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);

  const mode_t mask = ::umask(022);
  const fs::path fresh = root() / "fresh.json";
  ASSERT_EQ(export_to(fresh), resolved("null"));
  ::umask(mask);
  ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
}

TEST_F(LibraryCommandsTest, ALinkAtThePathIsWrittenThrough) {
  const fs::path target = root() / "target.json";
  const fs::path link = root() / "link.json";
  write_file(target, "old");
  fs::create_symlink(target, link);
  ASSERT_EQ(export_to(link), resolved("null"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(read_file(target).starts_with("{\n"));
}

TEST_F(LibraryCommandsTest, APipeAtThePathIsWrittenIntoNotReplaced) {
  const fs::path pipe = root() / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] { received = read_file(pipe); });
  const Outcome outcome = export_to(pipe);
  reader.join();
  EXPECT_EQ(outcome, resolved("null"));
  EXPECT_TRUE(fs::is_fifo(pipe));
  EXPECT_TRUE(received.starts_with("{\n") && received.ends_with("\n}")) << received.size();
}

TEST_F(LibraryCommandsTest, AFolderAtThePathIsNotReplaced) {
  fs::create_directory(root() / "folder");
  EXPECT_EQ(export_to(root() / "folder"),
            rejected("Failed to write file: Is a directory (os error 21)"));
  EXPECT_TRUE(fs::is_directory(root() / "folder"));
  EXPECT_EQ(names_in(root()), (std::vector<std::string>{"data", "folder"}));
}

TEST_F(LibraryCommandsTest, AnExportImportedBackGivesTheSameLibrary) {
  ASSERT_EQ(run("create_prompt", R"({"name": "n", "tags": ["a"], "content": "c"})"),
            resolved("9"));
  ASSERT_EQ(run("set_setting", R"({"key": "k", "value": "v"})"), resolved("null"));
  const Json before = value("export_data", "{}");
  ASSERT_EQ(run("import_data", Arguments(nlohmann::json{{"data", nlohmann::json::parse(
                                                                       before.dump())}})),
            resolved("null"));
  EXPECT_EQ(document_without_time(value("export_data", "{}")), document_without_time(before));
}

TEST_F(LibraryCommandsTest, AFailedImportIsRolledBack) {
  const std::string before = run("get_all_prompts", "{}").text;
  // The version names prompt 3, which comes later in the document.
  EXPECT_EQ(run("import_data", R"({"data": {"prompts": [
              {"id": 2, "name": "n", "tags": [], "pinned": false, "created_at": "c",
               "updated_at": "u", "versions": [{"id": 1, "prompt_id": 3, "version": "1.0.0",
               "content": "x", "created_at": "c"}]},
              {"id": 3, "name": "m", "tags": [], "pinned": false, "created_at": "c",
               "updated_at": "u", "versions": []}],
              "settings": {"version_cleanup_threshold": "5"}, "export_time": "t"}})"),
            rejected("Failed to import data: FOREIGN KEY constraint failed"));
  EXPECT_EQ(run("get_all_prompts", "{}").text, before);
  EXPECT_EQ(run("get_setting", R"({"key": "version_cleanup_threshold"})"), resolved(R"("200")"));
}

TEST_F(LibraryCommandsTest, ARefusedImportDocumentOpensNoStore) {
  EXPECT_EQ(run("import_data", R"({"data": {"prompts": [], "settings": {"a": 50},
              "export_time": "t"}})"),
            rejected("invalid args `data` for command `import_data`: invalid type: integer `50`, "
                     "expected a string"));
  EXPECT_FALSE(fs::exists(data_dir()));
}

}  // namespace
}  // namespace quillcase::commands::testing
