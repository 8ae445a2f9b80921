// Settings, lists, export to a file and import, through the commands.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/command_harness.h"
#include "support/fifo_reader.h"
#include "support/no_write.h"

namespace quillcase::commands {
namespace {

using namespace quillcase::testing;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Reads the whole file as raw bytes; if the file cannot be opened the stream yields nothing and
// the result is an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates or truncates `path` and writes `text` with no newline translation; the unnamed stream is
// closed at the end of the statement, so the bytes are in the file before the next line runs.
void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Lists only the top level of `folder`, sorted so the comparisons below do not depend on the order
// the directory returns its entries.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class LibraryCommandsTest : public CommandTest {
 protected:
  // Sends the path as text, so links, relative names and embedded NULs reach the command exactly
  // as written.
  Outcome export_to(const fs::path& path) {
    return run("export_data_to_file", Arguments(nlohmann::json{{"filePath", path.string()}}));
  }
  // Removing the export time lets two exports taken at different moments be compared field by
  // field.
  Json document_without_time(Json document) {
    document.erase("export_time");
    return document;
  }
};

// Values are kept as the strings given: "50" comes back as "50", "007" keeps its leading zeros,
// and an empty key with an empty value is stored and read back. The threshold starts at "200", and
// an unset key answers null.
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
  // A number or a null as the value is rejected, and the key is still unset afterwards, so a
  // refused call leaves no row behind.
  EXPECT_FALSE(run("set_setting", R"({"key": "k", "value": 5})").resolved);
  EXPECT_FALSE(run("set_setting", R"({"key": "k", "value": null})").resolved);
  EXPECT_EQ(run("get_setting", R"({"key": "k"})"), resolved("null"));
}

TEST_F(LibraryCommandsTest, ALibraryWithoutTagsAnswersEmptyListsAndZeroCounts) {
  // One prompt with no tags and no versions: the tag list and the category search are both empty.
  ASSERT_EQ(run("import_data", R"({"data": {"prompts": [{"id": 1, "name": "n", "tags": [],
              "pinned": false, "created_at": "c", "updated_at": "u", "versions": []}],
              "settings": {}, "export_time": "t"}})"),
            resolved("null"));
  EXPECT_EQ(run("get_all_tags", "{}"), resolved("[]"));
  EXPECT_EQ(run("get_prompts_by_category", R"({"category": "编程"})"), resolved("[]"));
  const Json counts = value("get_category_counts", Arguments(Bytes{}));
  // The count map still has all 15 keys when nothing matches, each with zero.
  EXPECT_EQ(counts.size(), 15u);
  for (const auto& [key, count] : counts.items()) EXPECT_EQ(count, 0) << key;
}

TEST_F(LibraryCommandsTest, TheFileHoldsTheIndentedFormOfTheExportDocument) {
  const fs::path file = root() / "export.json";
  // The export must re-dump byte for byte with two-space indents and LF line ends, ending on "}"
  // with no final newline. Apart from the time, its content must match export_data.
  ASSERT_EQ(export_to(file), resolved("null"));
  const std::string text = read_file(file);
  ASSERT_TRUE(text.starts_with("{\n  \"prompts\": [\n"));
  EXPECT_TRUE(text.ends_with("\n}"));
  EXPECT_EQ(text.find('\r'), std::string::npos);
  const Json from_file = Json::parse(text);
  EXPECT_EQ(from_file.dump(2), text);  // two blanks a level, nothing else
  const Json compact = value("export_data", "{}");
  EXPECT_EQ(document_without_time(from_file), document_without_time(compact));
  // The fresh store holds 8 prompts, which is why create_prompt answers 9 in later tests.
  EXPECT_EQ(from_file["prompts"].size(), 8u);
}

TEST_F(LibraryCommandsTest, ALongerEarlierFileIsReplacedWhole) {
  const fs::path file = root() / "export.json";
  // The earlier file is much longer than the export, so a write that kept the old tail would leave
  // invalid JSON.
  write_file(file, std::string(200000, 'x'));
  ASSERT_EQ(export_to(file), resolved("null"));
  const std::string text = read_file(file);
  EXPECT_LT(text.size(), 200000u);
  EXPECT_TRUE(Json::accept(text));
  // "data" is the store's folder. No temporary file may remain beside the target.
  EXPECT_EQ(names_in(root()), (std::vector<std::string>{"data", "export.json"}));
}

TEST_F(LibraryCommandsTest, AMissingFolderFailsAfterReadingTheLibraryAndCreatesNothing) {
  // The missing parent folder is not created. The answer carries the system text for errno 2.
  EXPECT_EQ(export_to(root() / "missing" / "export.json"),
            rejected("Failed to write file: No such file or directory (os error 2)"));
  EXPECT_FALSE(fs::exists(root() / "missing"));
  // The store file exists afterwards, which shows the library was opened before the write was
  // tried.
  EXPECT_TRUE(fs::exists(data_dir() / "prompts.db"));  // the store was opened first
}

TEST_F(LibraryCommandsTest, AnUnopenableStoreIsReportedBeforeThePathIsLookedAt) {
  // A regular file where the data folder should be makes the store fail to open. The answer is the
  // database error, not the missing-folder error this path would also give.
  write_file(root() / "data", "not a folder");
  const std::string db_path = (data_dir() / "prompts.db").string();
  EXPECT_EQ(export_to(root() / "missing" / "export.json"),
            rejected("Database error: unable to open database file: " + db_path));
}

TEST_F(LibraryCommandsTest, AFailedWriteLeavesTheEarlierFileAsItWas) {
  // Creates the store while no size limit applies, so the limit can only hit the export file.
  ASSERT_TRUE(run("get_all_prompts", "{}").resolved);  // the store exists before the limit
  const fs::path file = root() / "export.json";
  write_file(file, "earlier");
  // A file size limit makes the write of the new content fail part-way.
  rlimit saved{};
  // Saves the current limits so they can be restored right after the export.
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the test
  // process.
  auto* previous = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered, so raising it back later is allowed. The export is larger than
  // 1000 bytes, so its write fails part-way.
  small.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The limit and the signal handler are restored before any assertion that could return early.
  const Outcome outcome = export_to(file);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);

  EXPECT_EQ(outcome, rejected("Failed to write file: File too large (os error 27)"));
  // The earlier content is unchanged, and the partly written new file is gone.
  EXPECT_EQ(read_file(file), "earlier");
  EXPECT_EQ(names_in(root()), (std::vector<std::string>{"data", "export.json"}));
}

TEST_F(LibraryCommandsTest, AReplacedFileKeepsItsModeAndANewOneGetsTheUmaskDefault) {
  const fs::path earlier = root() / "earlier.json";
  write_file(earlier, "x");
  // A mode that differs from any umask default shows whether the mode is carried over.
  ASSERT_EQ(::chmod(earlier.c_str(), 0640), 0);
  ASSERT_EQ(export_to(earlier), resolved("null"));
  struct stat info {};
  ASSERT_EQ(::stat(earlier.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);

  // `umask` returns the old mask so it can be restored. With 022, a new file created with 0666
  // ends up 0644.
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
  // The link stays a link, and the file it points to gets the document.
  ASSERT_EQ(export_to(link), resolved("null"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(read_file(target).starts_with("{\n"));
}

// A link that leads to no file yet is followed as an open for writing follows it: the file it
// names is created and the link stays; where that fails, the system's reason is the answer and
// nothing is created.
TEST_F(LibraryCommandsTest, ALinkToAFileNotThereYetCreatesThatFile) {
  fs::create_directory(root() / "out");
  fs::create_directory(root() / "links");
  struct Case {
    const char* label;
    fs::path link;
    std::vector<fs::path> chain;  // each link's text, the last one naming the target
    fs::path target;              // the file that gets the document, or empty
    // Empty when the export should succeed; otherwise the exact rejection text.
    std::string refusal;
  };
  // The same text the own-files test below expects for the database itself.
  const std::string kOwn = "Failed to write file: the library's own database cannot be overwritten";
  // A relative link text is resolved from the link's own folder, "links", hence the "../out"
  // prefixes. In the loop case, e.json points to e2.json and e2.json points back, giving ELOOP
  // (40).
  const Case cases[] = {
      {"an absolute link",
       root() / "links" / "a.json",
       {root() / "out" / "a.json"},
       root() / "out" / "a.json",
       ""},
      {"a relative link",
       root() / "links" / "b.json",
       {"../out/b.json"},
       root() / "out" / "b.json",
       ""},
      {"a link to a link",
       root() / "links" / "c.json",
       {"c2.json", "../out/c.json"},
       root() / "out" / "c.json",
       ""},
      {"a link into a missing folder",
       root() / "links" / "d.json",
       {"../missing/d.json"},
       "",
       "Failed to write file: No such file or directory (os error 2)"},
      {"a loop of links",
       root() / "links" / "e.json",
       {"e2.json", "e.json"},
       "",
       "Failed to write file: Too many levels of symbolic links (os error 40)"},
      {"a link to the library's journal",
       root() / "links" / "f.json",
       {data_dir() / "prompts.db-journal"},
       "",
       kOwn},
  };
  // Creates the store first, so the journal case refers to a path inside an existing data folder.
  // The journal is refused even though no journal file exists.
  ASSERT_TRUE(run("get_all_prompts", "{}").resolved);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The first link sits at the path; each further one beside it, named by the one before.
    fs::path at = c.link;
    // Each text is stored at `at`, and the next link goes where that text points. For the
    // link-to-a-link case: links/c.json gets "c2.json", then links/c2.json gets "../out/c.json".
    // An absolute text replaces the whole path in operator/.
    for (const fs::path& text : c.chain) {
      fs::create_symlink(text, at);
      at = at.parent_path() / text;
    }
    const Outcome outcome = export_to(c.link);
    if (c.refusal.empty()) {
      EXPECT_EQ(outcome, resolved("null"));
      EXPECT_TRUE(read_file(c.target).starts_with("{\n  \"prompts\": ["));
    } else {
      EXPECT_EQ(outcome, rejected(c.refusal));
    }
    // Whatever the outcome, the link at the path is left in place and keeps its text.
    EXPECT_TRUE(fs::is_symlink(c.link));
    EXPECT_EQ(fs::read_symlink(c.link), c.chain.front());
  }
  // Only the three successful cases created files. The failing cases left nothing in out, in root
  // or in the data folder.
  EXPECT_EQ(names_in(root() / "out"), (std::vector<std::string>{"a.json", "b.json", "c.json"}));
  EXPECT_EQ(names_in(root()), (std::vector<std::string>{"data", "links", "out"}));
  // No journal appeared, although a link pointed at its path.
  EXPECT_EQ(names_in(data_dir()), std::vector<std::string>{"prompts.db"});
}

// A document larger than the pipe's buffer reaches a reader whole; without a reader the command
// answers at once; a reader that leaves early fails the write without ending the process.
TEST_F(LibraryCommandsTest, APipeAtThePathIsWrittenIntoWhileItHasAReader) {
  // At 300 KiB the document is far larger than a pipe buffer, so the write has to wait on the
  // reader many times.
  const std::string large(300 * 1024, 'x');
  // Eight prompts already exist, so the new one gets id 9.
  ASSERT_EQ(run("create_prompt",
                Arguments(nlohmann::json{
                    {"name", "large"}, {"tags", nlohmann::json::array()}, {"content", large}})),
            resolved("9"));
  const fs::path pipe = root() / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

  // With no reader, the command fails with errno 6 (ENXIO). A non-blocking open for writing gives
  // that when the pipe has no reader, so the command answers instead of waiting.
  EXPECT_EQ(export_to(pipe),
            rejected("Failed to write file: No such device or address (os error 6)"));

  // The reader is started before the export, so the export finds the pipe open for reading.
  FifoReader whole(pipe);
  EXPECT_EQ(export_to(pipe), resolved("null"));
  const std::string received = whole.finish();
  ASSERT_TRUE(Json::accept(received)) << received.size();
  EXPECT_EQ(document_without_time(Json::parse(received)),
            document_without_time(value("export_data", "{}")));

  // This reader takes 10 bytes and leaves. The next write then gets EPIPE (32), and the test
  // process is still running to check the answer.
  FifoReader early(pipe, {.limit = 10});
  EXPECT_EQ(export_to(pipe), rejected("Failed to write file: Broken pipe (os error 32)"));
  // The 10 bytes are the start of the indented document.
  EXPECT_EQ(early.finish(), "{\n  \"promp");
  // The pipe is written into, not replaced by a regular file.
  EXPECT_TRUE(fs::is_fifo(pipe));
}

TEST_F(LibraryCommandsTest, AFolderAtThePathIsNotReplaced) {
  fs::create_directory(root() / "folder");
  // A directory at the path gives EISDIR (21) and is neither removed nor replaced.
  EXPECT_EQ(export_to(root() / "folder"),
            rejected("Failed to write file: Is a directory (os error 21)"));
  EXPECT_TRUE(fs::is_directory(root() / "folder"));
  EXPECT_EQ(names_in(root()), (std::vector<std::string>{"data", "folder"}));
}

// The library's own file and its side files are never written, however the path names them;
// nor is a file named by the part of a path before a NUL.
TEST_F(LibraryCommandsTest, TheLibrarysOwnFilesAndNamesWithANulAreRefused) {
  // The listing before the attempts, used below to show that no case changed the store.
  const std::string before = run("get_all_prompts", "{}").text;
  const fs::path database = data_dir() / "prompts.db";
  // A symbolic link and a hard link to the database, plus a linked data folder. These name the
  // store without its path, so a check by name alone would miss them.
  fs::create_symlink(database, root() / "link.json");
  fs::create_hard_link(database, root() / "hard.json");
  fs::create_directory_symlink(data_dir(), root() / "folder-link");
  const std::string kOwn = "Failed to write file: the library's own database cannot be overwritten";
  struct Case {
    const char* label;
    fs::path path;
    std::string reply;
  };
  // The NUL case builds an 11-byte name with an embedded NUL. It must be refused, not written as
  // "a.json".
  const Case cases[] = {
      {"the database", database, kOwn},
      {"a relative name", fs::relative(database), kOwn},
      {"a link to it", root() / "link.json", kOwn},
      {"a hard link to it", root() / "hard.json", kOwn},
      {"its journal", data_dir() / "prompts.db-journal", kOwn},
      {"its write-ahead log", data_dir() / "prompts.db-wal", kOwn},
      {"its shared memory", data_dir() / "prompts.db-shm", kOwn},
      {"its journal through a linked folder", root() / "folder-link" / "prompts.db-journal", kOwn},
      {"a NUL", root() / std::string("a.json\0.txt", 11),
       "Failed to write file: file name contained an unexpected NUL byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(export_to(c.path), rejected(c.reply));
  }
  // No journal, write-ahead log or shared-memory file was created by any case.
  EXPECT_EQ(names_in(data_dir()), std::vector<std::string>{"prompts.db"});
  EXPECT_EQ(names_in(root()),
            (std::vector<std::string>{"data", "folder-link", "hard.json", "link.json"}));
  // The store's content is the same as before the attempts.
  EXPECT_EQ(run("get_all_prompts", "{}").text, before);
}

// The new file beside the target has a short name of its own, so the longest names a folder
// takes work too (80 Chinese characters are 240 bytes).
TEST_F(LibraryCommandsTest, ALongFileNameIsWritten) {
  std::string name;
  // Each of these characters is three bytes in UTF-8, so the name is 245 bytes, close to the
  // common 255-byte limit for a single name.
  for (int i = 0; i < 80; ++i) name += "导";
  name += ".json";
  ASSERT_EQ(export_to(root() / name), resolved("null"));
  EXPECT_TRUE(read_file(root() / name).starts_with("{\n"));
  // Nothing but the target is left beside it.
  EXPECT_EQ(names_in(root()), (std::vector<std::string>{"data", name}));
}

// Where the folder takes no new file, a file there that may be written is written in place; a
// new file there is refused with the system's reason and nothing is created.
TEST_F(LibraryCommandsTest, AWritableFileInAFolderThatTakesNoNewFileIsWrittenInPlace) {
  // Creates the store before the folder is locked.
  ASSERT_TRUE(run("get_all_prompts", "{}").resolved);
  const fs::path folder = root() / "locked";
  fs::create_directory(folder);
  // The in-place write must truncate this content, or the parse below would fail on leftover x's.
  write_file(folder / "export.json", std::string(50000, 'x'));
  quillcase::testing::NoWrite locked(folder);
  // If the lock cannot take effect, the test is skipped rather than passing without checking
  // anything.
  if (!locked.active()) GTEST_SKIP() << "the folder still takes new files";

  ASSERT_EQ(export_to(folder / "export.json"), resolved("null"));
  const Json written = Json::parse(read_file(folder / "export.json"));
  EXPECT_EQ(document_without_time(written), document_without_time(value("export_data", "{}")));

  const Outcome fresh = export_to(folder / "new.json");
  EXPECT_FALSE(fresh.resolved);
  // The system's reason varies, so only the shape is checked: the prefix, an "(os error N)" part
  // and the closing parenthesis.
  EXPECT_TRUE(fresh.text.starts_with("Failed to write file: ") && fresh.text.ends_with(")") &&
              fresh.text.find("(os error ") != std::string::npos)
      << fresh.text;
  // The refused new file was not created, and no temporary file was left either.
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"export.json"});
}

TEST_F(LibraryCommandsTest, AnExportImportedBackGivesTheSameLibrary) {
  // A new prompt and setting make the round trip cover more than the default library.
  ASSERT_EQ(run("create_prompt", R"({"name": "n", "tags": ["a"], "content": "c"})"), resolved("9"));
  ASSERT_EQ(run("set_setting", R"({"key": "k", "value": "v"})"), resolved("null"));
  const Json before = value("export_data", "{}");
  ASSERT_EQ(
      run("import_data", Arguments(nlohmann::json{{"data", nlohmann::json::parse(before.dump())}})),
      resolved("null"));
  EXPECT_EQ(document_without_time(value("export_data", "{}")), document_without_time(before));
}

TEST_F(LibraryCommandsTest, AFailedImportIsRolledBack) {
  // Prompt 2's version names prompt 3, which is inserted later, so the foreign key fails and the
  // whole import is undone.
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
  // The settings in the same document were not applied either.
  EXPECT_EQ(run("get_setting", R"({"key": "version_cleanup_threshold"})"), resolved(R"("200")"));
}

// Ids the page cannot name exactly are refused with the import's prefix, before the store is
// opened; the first in document order is named.
TEST_F(LibraryCommandsTest, AnImportWithAnIdOutOfRangeOpensNoStore) {
  // 9007199254740992 is 2^53, one past the largest integer a double holds exactly. The prompt_id
  // of -2^63 is also out of range, but it comes later in document order, so only the first is
  // named.
  EXPECT_EQ(run("import_data", R"({"data": {"prompts": [{"id": 1, "name": "n", "tags": [],
              "pinned": false, "created_at": "c", "updated_at": "u", "current_version_id": null,
              "versions": [{"id": 9007199254740992, "prompt_id": -9223372036854775808,
              "version": "1.0.0", "content": "x", "created_at": "c"}]}],
              "settings": {}, "export_time": "t"}})"),
            rejected("Failed to import data: id 9007199254740992 is out of range "
                     "(-9007199254740991 to 9007199254740991)"));
  // The data folder does not exist, so the check ran before the store was opened.
  EXPECT_FALSE(fs::exists(data_dir()));
}

TEST_F(LibraryCommandsTest, ARefusedImportDocumentOpensNoStore) {
  // A number as a setting value fails argument decoding, which happens before the store is opened.
  EXPECT_EQ(run("import_data", R"({"data": {"prompts": [], "settings": {"a": 50},
              "export_time": "t"}})"),
            rejected("invalid args `data` for command `import_data`: invalid type: integer `50`, "
                     "expected a string"));
  EXPECT_FALSE(fs::exists(data_dir()));
}

// A large import as the bridge hands it over, its argument text unparsed: read straight into
// the records, it gives the library the same document gives as a parsed argument; a failing one
// is refused and rolled back with the same texts.
TEST_F(LibraryCommandsTest, ALargeImportFromItsArgumentTextGivesTheLibraryOfTheDocument) {
  // 2000 prompts of three versions each, with version ids from 101. The content mixes quotes,
  // backslashes, newlines and Chinese text, so reading straight from the text must handle escapes
  // and multi-byte characters.
  Json prompts = Json::array();
  std::int64_t version_id = 100;
  for (std::int64_t id = 1; id <= 2000; ++id) {
    Json versions = Json::array();
    for (int v = 0; v < 3; ++v) {
      versions.push_back({{"id", ++version_id},
                          {"prompt_id", id},
                          {"version", fmt::format("1.0.{}", v)},
                          {"content", fmt::format("内容 {} \"quoted\" \\ line\nnext {}", id, v)},
                          {"created_at", fmt::format("2024-01-0{}T00:00:00+00:00", 3 - v)},
                          {"parent_version_id", v == 0 ? Json(nullptr) : Json(version_id - 1)}});
    }
    prompts.push_back({{"id", id},
                       {"name", fmt::format("提示词 {}", id)},
                       {"source", id % 3 == 0 ? Json(nullptr) : Json("src")},
                       {"notes", nullptr},
                       {"tags", {"a", fmt::format("t{}", id % 7)}},
                       {"pinned", id % 5 == 0},
                       {"created_at", "2024-01-01T00:00:00+00:00"},
                       {"updated_at", "2024-01-02T00:00:00+00:00"},
                       {"current_version_id", version_id},
                       {"versions", versions}});
  }
  const Json document = {{"prompts", prompts},
                         {"settings", {{"version_cleanup_threshold", "7"}, {"k", "v"}}},
                         {"export_time", "t"}};
  // The compact dump of {"data": document} is the argument text as the bridge hands it over.
  const std::string text = Json{{"data", document}}.dump();
  // Over 1 MiB, so the text path is tried at a real size.
  ASSERT_GT(text.size(), std::size_t{1} << 20);

  ASSERT_EQ(run("import_data", Arguments(ArgumentText{text})), resolved("null"));
  const Json imported = value("export_data", "{}");
  // The prompts come back as written, including their version ids and parent links.
  EXPECT_EQ(imported["prompts"], document["prompts"]);
  // The imported threshold replaces the default "200", and the new key is added.
  EXPECT_EQ(imported["settings"]["version_cleanup_threshold"], "7");
  EXPECT_EQ(imported["settings"]["k"], "v");

  // A version naming a later prompt fails in the store, a huge id before it: as for the parsed
  // argument, and the library stays as it was.
  Json later = document;
  // The first prompt's first version names prompt 2, which is not inserted yet, so the store's
  // foreign key fails.
  later["prompts"][0]["versions"][0]["prompt_id"] = 2;
  Json huge = document;
  // The last prompt's current version is 2^53, so this document fails the range check before the
  // store is opened.
  huge["prompts"][1999]["current_version_id"] = 9007199254740992;
  for (const Json& bad : {later, huge}) {
    const std::string bad_text = Json{{"data", bad}}.dump();
    const Outcome from_text = run("import_data", Arguments(ArgumentText{bad_text}));
    EXPECT_FALSE(from_text.resolved);
    EXPECT_TRUE(from_text.text.starts_with("Failed to import data: ")) << from_text.text;
    // The text path and the parsed-argument path give the same outcome, with the same text.
    EXPECT_EQ(from_text, run("import_data", Arguments(nlohmann::json::parse(bad_text))));
    // After each failure the library still holds the document imported above.
    EXPECT_EQ(value("export_data", "{}")["prompts"], document["prompts"]);
  }
}

}  // namespace
}  // namespace quillcase::commands
