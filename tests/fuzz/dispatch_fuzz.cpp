// Fuzz target: argument text through dispatch_command, for each of the 17 commands, on a real
// SQLite file in a scratch XDG_DATA_HOME. The first byte picks the command, and whether the rest
// comes as argument text (as the page's calls do) or as a byte payload; the rest is the argument.
// Every call must send exactly one reply, and a resolved reply must be JSON. The library starts
// afresh every so often and whenever its file grows, so runs stay fast and an input's outcome
// depends little on the ones before it. The target works in its scratch folder, so the corpus
// folders and the artifact prefix are given as absolute paths.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "support/call_doubles.h"
#include "support/scratch_dir.h"

namespace quillcase::fuzzing {
namespace {

constexpr std::string_view kCommands[] = {
    "get_all_prompts",
    "search_prompts",
    "create_prompt",
    "update_prompt",
    "delete_prompt",
    "toggle_pin",
    "get_prompt_versions",
    "rollback_to_version",
    "get_all_tags",
    "get_all_sources",
    "get_prompts_by_category",
    "get_category_counts",
    "get_setting",
    "set_setting",
    "export_data",
    "export_data_to_file",
    "import_data",
};
constexpr std::size_t kCommandCount = std::size(kCommands);
static_assert(kCommandCount == 17);
// A first byte from here on sends the rest as a byte payload.
constexpr unsigned kFirstBytePayload = kCommandCount * 14;
// The library starts afresh after this many calls, or once its file is larger than this.
constexpr int kCallsPerLibrary = 400;
constexpr std::uintmax_t kLargestLibrary = 512 * 1024;

// The scratch folder: the data folder (XDG_DATA_HOME) and the working folder, where relative
// export paths land.
struct Workspace {
  testing::ScratchDir root;
  std::filesystem::path data = root / "data";
  std::filesystem::path files = root / "files";
  std::filesystem::path database = data / "com.norvelle.quillcase" / "prompts.db";
  int calls = 0;
};

// Made at start-up; removed with everything in it when the fuzzer ends.
Workspace* workspace = nullptr;

// Only an export path that stays inside the working folder is let through: a relative one
// without a step up (no call creates a link there).
bool export_path_stays_inside(std::string_view argument_text) {
  const commands::Arguments parsed = commands::parse_argument_text(argument_text);
  const auto* value = std::get_if<nlohmann::json>(&parsed);
  if (value == nullptr || !value->is_object()) return true;
  const auto found = value->find("filePath");
  if (found == value->end() || !found->is_string()) return true;
  const std::filesystem::path path(found->get<std::string>());
  if (path.is_absolute()) return false;
  for (const auto& part : path) {
    if (part == "..") return false;
  }
  return true;
}

void start_afresh() {
  std::error_code ignored;
  std::filesystem::remove_all(workspace->data, ignored);
  for (const auto& entry : std::filesystem::directory_iterator(workspace->files, ignored)) {
    std::filesystem::remove_all(entry.path(), ignored);
  }
  workspace->calls = 0;
}

[[noreturn]] void fail(const char* what, std::string_view command, std::string_view argument,
                       const std::string& reply) {
  std::fprintf(stderr, "%s\n  command: %.*s\n  argument (%zu bytes): %.*s\n  reply: %s\n", what,
               static_cast<int>(command.size()), command.data(), argument.size(),
               static_cast<int>(argument.size()), argument.data(), reply.c_str());
  std::abort();
}

}  // namespace
}  // namespace quillcase::fuzzing

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  using namespace quillcase::fuzzing;
  for (int i = 1; i < *argc; ++i) {
    std::string_view arg = (*argv)[i];
    for (std::string_view flag : {"-artifact_prefix=", "-exact_artifact_path="}) {
      if (arg.starts_with(flag)) arg.remove_prefix(flag.size());
    }
    if (!arg.empty() && arg[0] != '-' && arg[0] != '/') {
      std::fprintf(stderr, "give paths as absolute paths (the target changes its folder): %s\n",
                   (*argv)[i]);
      std::exit(2);
    }
  }
  static Workspace folders;
  workspace = &folders;
  std::filesystem::create_directories(workspace->files);
  ::setenv("XDG_DATA_HOME", workspace->data.c_str(), 1);
  if (::chdir(workspace->files.c_str()) != 0) std::abort();
  // The store prints a line to stdout when it adds the sample prompts; libFuzzer reports on
  // stderr.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillcase;
  using namespace quillcase::fuzzing;
  if (size == 0) return -1;
  const std::string_view command = kCommands[data[0] % kCommandCount];
  const bool payload = data[0] >= kFirstBytePayload;
  const std::string_view argument(reinterpret_cast<const char*>(data + 1), size - 1);
  if (command == "export_data_to_file" && !export_path_stays_inside(argument)) return -1;

  std::error_code no_file;
  const std::uintmax_t library_size = std::filesystem::file_size(workspace->database, no_file);
  if (++workspace->calls > kCallsPerLibrary || (!no_file && library_size > kLargestLibrary)) {
    start_afresh();
  }
  commands::Arguments arguments;
  if (payload) {
    arguments = commands::Bytes(data + 1, data + size);
  } else {
    arguments = commands::ArgumentText{std::string(argument)};
  }
  auto runtime = std::make_shared<testing::InlineRuntime>();
  const auto dispatched = testing::dispatch_call(std::string(command), std::move(arguments),
                                                 {"com.norvelle.quillcase", runtime});
  if (!dispatched) fail("the command was declined", command, argument, "");
  if (dispatched->replies != 1) fail("not exactly one reply", command, argument, "");
  const testing::Outcome& outcome = dispatched->outcome;
  if (outcome.resolved && !nlohmann::json::accept(outcome.text)) {
    fail("a resolved reply that is not JSON", command, argument, outcome.text);
  }
  if (!outcome.resolved && outcome.text.empty()) {
    fail("a refusal without a text", command, argument, outcome.text);
  }
  return 0;
}
