// Store and command benchmarks. Every command is measured as a full `dispatch_command` round
// trip (run inline, reply captured) beside its floor: the same store operation on a connection
// that is already open, with the same JSON encoding. The per-command open is measured on its
// own. At the end a table prints every figure as a ratio to its floor from the same run.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "commands/call.h"
#include "library_gen.h"
#include "store/database.h"
#include "store/document_reader.h"
#include "store/export.h"
#include "store/json.h"
#include "support/call_doubles.h"

namespace fs = std::filesystem;
using namespace quillcase;
using bench::build_library;
using quillcase::bench::LibraryShape;
using quillcase::bench::QuietStdout;
using quillcase::bench::sample_content;

namespace {

constexpr const char* kIdentifier = "com.norvelle.quillcase";

// ---- libraries

struct Library {
  LibraryShape shape;
  fs::path home;  // XDG_DATA_HOME for the commands
  fs::path file;  // home / identifier / prompts.db
  std::string label;
};

fs::path bench_root() {
  if (const char* dir = std::getenv("QUILLCASE_BENCH_DIR"); dir != nullptr && *dir != '\0') {
    return dir;
  }
  return fs::temp_directory_path() / "quillcase-bench-libraries";
}

std::vector<Library>& libraries() {
  static std::vector<Library> all;
  return all;
}

// A copy of a library in its own data folder, for the benchmarks that write.
Library scratch_copy(const Library& lib, const std::string& tag) {
  Library copy = lib;
  copy.home = bench_root() / ("scratch-" + tag + "-" + lib.label);
  copy.file = copy.home / kIdentifier / "prompts.db";
  std::error_code ignored;
  fs::remove_all(copy.home, ignored);
  fs::create_directories(copy.file.parent_path());
  fs::copy_file(lib.file, copy.file);
  return copy;
}

void remove_copy(const Library& copy) {
  std::error_code ignored;
  fs::remove_all(copy.home, ignored);
}

store::Database open_or_die(const fs::path& file) {
  QuietStdout quiet;
  auto db = store::Database::open(file);
  if (!db) {
    std::fprintf(stderr, "cannot open %s: %s\n", file.c_str(), db.error().text().c_str());
    std::exit(1);
  }
  return std::move(*db);
}

// ---- one command round trip

struct CommandRunner {
  std::shared_ptr<commands::TaskRuntime> runtime = std::make_shared<testing::InlineRuntime>();
  testing::Outcome reply;

  explicit CommandRunner(const Library& lib) { ::setenv("XDG_DATA_HOME", lib.home.c_str(), 1); }

  void run(const char* name, commands::Arguments args) {
    auto done = testing::dispatch_call(name, std::move(args), {kIdentifier, runtime});
    reply = done ? std::move(done->outcome)
                 : testing::rejected(std::string("Command ") + name + " not found");
    benchmark::DoNotOptimize(reply.text.data());
  }

  // After the loop: a failed reply marks the benchmark as failed instead of timing an error.
  void check(benchmark::State& state) {
    if (!reply.resolved) state.SkipWithError(reply.text.c_str());
  }
};

template <typename T>
bool check_result(benchmark::State& state, const store::DbResult<T>& result) {
  if (result) return true;
  state.SkipWithError(result.error().text().c_str());
  return false;
}

nlohmann::json create_arguments(std::uint64_t n) {
  return {{"name", "基准测试提示词 Benchmark prompt " + std::to_string(n)},
          {"source", "ChatGPT"},
          {"notes", nullptr},
          {"tags", {"编程", "AI", "code review"}},
          {"content", sample_content(n, 600)}};
}

store::CreatePromptRequest create_request(std::uint64_t n) {
  return {"基准测试提示词 Benchmark prompt " + std::to_string(n),
          "ChatGPT",
          std::nullopt,
          {"编程", "AI", "code review"},
          sample_content(n, 600)};
}

// The search the page's users type most: one Chinese word, no tag or source filter.
constexpr const char* kSearchQuery = "周报";

// ---- benchmarks

void cmd_get_all_prompts(benchmark::State& state, const Library* lib) {
  CommandRunner runner(*lib);
  for (auto _ : state) runner.run("get_all_prompts", nlohmann::json::object());
  runner.check(state);
  state.counters["reply_bytes"] = static_cast<double>(runner.reply.text.size());
}

void floor_get_all_prompts(benchmark::State& state, const Library* lib) {
  auto db = open_or_die(lib->file);
  std::string text;
  for (auto _ : state) {
    auto prompts = db.get_all_prompts();
    if (!check_result(state, prompts)) break;
    text = store::compact_text(store::prompts_to_json(*prompts));
    benchmark::DoNotOptimize(text.data());
  }
}

void cmd_search_prompts(benchmark::State& state, const Library* lib) {
  CommandRunner runner(*lib);
  const nlohmann::json args = {{"query", kSearchQuery},
                               {"tags", nlohmann::json::array()},
                               {"sources", nlohmann::json::array()}};
  for (auto _ : state) runner.run("search_prompts", args);
  runner.check(state);
}

void floor_search_prompts(benchmark::State& state, const Library* lib) {
  auto db = open_or_die(lib->file);
  std::string text;
  for (auto _ : state) {
    auto found = db.search_prompts(kSearchQuery, {}, {});
    if (!check_result(state, found)) break;
    text = store::compact_text(found->to_json());
    benchmark::DoNotOptimize(text.data());
  }
}

void cmd_get_category_counts(benchmark::State& state, const Library* lib) {
  CommandRunner runner(*lib);
  for (auto _ : state) runner.run("get_category_counts", nlohmann::json::object());
  runner.check(state);
}

void floor_get_category_counts(benchmark::State& state, const Library* lib) {
  auto db = open_or_die(lib->file);
  std::string text;
  for (auto _ : state) {
    auto counts = db.get_category_counts();
    if (!check_result(state, counts)) break;
    text = store::compact_text(counts->to_json());
    benchmark::DoNotOptimize(text.data());
  }
}

void cmd_export_data(benchmark::State& state, const Library* lib) {
  CommandRunner runner(*lib);
  for (auto _ : state) runner.run("export_data", nlohmann::json::object());
  runner.check(state);
  state.counters["reply_bytes"] = static_cast<double>(runner.reply.text.size());
}

void floor_export_data(benchmark::State& state, const Library* lib) {
  auto db = open_or_die(lib->file);
  std::string text;
  for (auto _ : state) {
    text.clear();
    auto written = db.write_export(text, store::kCompact);
    if (!check_result(state, written)) break;
    benchmark::DoNotOptimize(text.data());
  }
}

void cmd_create_prompt(benchmark::State& state, const Library* lib) {
  Library copy = scratch_copy(*lib, "create-cmd");
  CommandRunner runner(copy);
  std::uint64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    nlohmann::json args = create_arguments(++n);
    state.ResumeTiming();
    runner.run("create_prompt", std::move(args));
  }
  runner.check(state);
  remove_copy(copy);
}

void floor_create_prompt(benchmark::State& state, const Library* lib) {
  Library copy = scratch_copy(*lib, "create-floor");
  {
    auto db = open_or_die(copy.file);
    std::uint64_t n = 0;
    std::string text;
    for (auto _ : state) {
      state.PauseTiming();
      store::CreatePromptRequest request = create_request(++n);
      state.ResumeTiming();
      auto id = db.create_prompt(std::move(request));
      if (!check_result(state, id)) break;
      text = store::compact_text(store::Json(*id));
      benchmark::DoNotOptimize(text.data());
    }
  }
  remove_copy(copy);
}

nlohmann::json update_arguments(std::int64_t id, std::uint64_t n) {
  nlohmann::json args = create_arguments(n);
  args["id"] = id;
  args["saveAsVersion"] = true;
  return args;
}

store::UpdatePromptRequest update_request(std::uint64_t n) {
  store::CreatePromptRequest fields = create_request(n);
  return {std::move(fields.name),
          std::move(fields.source),
          std::move(fields.notes),
          std::move(fields.tags),
          std::move(fields.content),
          "patch",
          true};
}

// Saves a new version of the library's middle prompt each call (the clean-up runs each time and
// trims once the prompt passes the default threshold of 200 versions).
void cmd_update_prompt(benchmark::State& state, const Library* lib) {
  Library copy = scratch_copy(*lib, "update-cmd");
  CommandRunner runner(copy);
  const std::int64_t id = (lib->shape.prompts + 1) / 2;
  std::uint64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    nlohmann::json args = update_arguments(id, ++n);
    state.ResumeTiming();
    runner.run("update_prompt", std::move(args));
  }
  runner.check(state);
  remove_copy(copy);
}

void floor_update_prompt(benchmark::State& state, const Library* lib) {
  Library copy = scratch_copy(*lib, "update-floor");
  {
    auto db = open_or_die(copy.file);
    const std::int64_t id = (lib->shape.prompts + 1) / 2;
    std::uint64_t n = 0;
    std::string text;
    for (auto _ : state) {
      state.PauseTiming();
      store::UpdatePromptRequest request = update_request(++n);
      state.ResumeTiming();
      auto done = db.update_prompt(id, std::move(request));
      if (!check_result(state, done)) break;
      text = store::compact_text(store::Json(nullptr));
      benchmark::DoNotOptimize(text.data());
    }
  }
  remove_copy(copy);
}

// Toggles the pin of the library's middle prompt; two calls leave it as it was.
void cmd_toggle_pin(benchmark::State& state, const Library* lib) {
  Library copy = scratch_copy(*lib, "pin-cmd");
  CommandRunner runner(copy);
  const nlohmann::json args = {{"id", (lib->shape.prompts + 1) / 2}};
  for (auto _ : state) runner.run("toggle_pin", args);
  runner.check(state);
  remove_copy(copy);
}

void floor_toggle_pin(benchmark::State& state, const Library* lib) {
  Library copy = scratch_copy(*lib, "pin-floor");
  {
    auto db = open_or_die(copy.file);
    const std::int64_t id = (lib->shape.prompts + 1) / 2;
    std::string text;
    for (auto _ : state) {
      auto done = db.toggle_pin(id);
      if (!check_result(state, done)) break;
      text = store::compact_text(store::Json(nullptr));
      benchmark::DoNotOptimize(text.data());
    }
  }
  remove_copy(copy);
}

// The argument text the page sends for an import of the library's own export document:
// {"data": document}, the document compact, as JSON.stringify writes it.
std::string import_argument_text(const Library& lib) {
  auto db = open_or_die(lib.file);
  auto data = db.export_data();
  if (!data) return "{}";
  return "{\"data\":" + data->to_json() + "}";
}

// The command as the page calls it: the argument text handed over unparsed, read by the
// document reader that reads it straight into the records.
void cmd_import_data(benchmark::State& state, const Library* lib) {
  Library copy = scratch_copy(*lib, "import-cmd");
  const std::string text = import_argument_text(copy);
  CommandRunner runner(copy);
  for (auto _ : state) {
    state.PauseTiming();
    commands::Arguments call_args = commands::ArgumentText{text};
    state.ResumeTiming();
    runner.run("import_data", std::move(call_args));
  }
  runner.check(state);
  remove_copy(copy);
}

// Its floor: the same reader and the same store operation on a connection that is already open.
void floor_import_data(benchmark::State& state, const Library* lib) {
  Library copy = scratch_copy(*lib, "import-floor");
  {
    const std::string text = import_argument_text(copy);
    auto db = open_or_die(copy.file);
    std::string reply;
    for (auto _ : state) {
      auto data = store::read_plain_export_member(text, "data");
      if (!data) {
        state.SkipWithError("the document reader did not read the export");
        break;
      }
      auto done = db.import_data(std::move(*data));
      if (!check_result(state, done)) break;
      reply = store::compact_text(store::Json(nullptr));
      benchmark::DoNotOptimize(reply.data());
    }
  }
  remove_copy(copy);
}

// The per-command open: Database::open on an existing library (schema statements, default
// setting, prompt count) and the close.
void open_store(benchmark::State& state, const Library* lib) {
  for (auto _ : state) {
    auto db = store::Database::open(lib->file);
    if (!check_result(state, db)) break;
  }
}

// Its floor: the least any command needs on a new connection, opening the file and reading
// one row (which loads the schema), then closing.
bool bare_read(const Library& lib, const char* sql) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open_v2(lib.file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                            nullptr) == SQLITE_OK;
  sqlite3_stmt* stmt = nullptr;
  if (ok) ok = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK;
  if (ok) ok = sqlite3_step(stmt) == SQLITE_ROW;
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return ok;
}

void floor_open_store(benchmark::State& state, const Library* lib) {
  for (auto _ : state) {
    if (!bare_read(*lib, "SELECT id FROM prompts LIMIT 1")) {
      state.SkipWithError("bare read failed");
      break;
    }
  }
}

// The prompt count alone on a new connection: the part of the open that grows with the library.
void open_count_only(benchmark::State& state, const Library* lib) {
  for (auto _ : state) {
    if (!bare_read(*lib, "SELECT COUNT(*) FROM prompts")) {
      state.SkipWithError("count failed");
      break;
    }
  }
}

// ---- the ratio table

struct Figure {
  double seconds = 0;
  bool failed = false;
  std::string error;
};

class RatioReporter final : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      Figure figure;
      figure.seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      figure.failed = run.error_occurred;
      figure.error = run.error_message;
      std::string name = run.benchmark_name();
      // The library adds "/min_time:N" and "/real_time" to the registered name.
      if (auto cut = name.find("/min_time:"); cut != std::string::npos) name.resize(cut);
      if (name.ends_with("/real_time")) name.resize(name.size() - 10);
      figures[name] = figure;
    }
  }
  std::map<std::string, Figure> figures;
};

std::string human(double seconds) {
  char buffer[32];
  if (seconds >= 1)
    std::snprintf(buffer, sizeof buffer, "%.2f s", seconds);
  else if (seconds >= 1e-3)
    std::snprintf(buffer, sizeof buffer, "%.2f ms", seconds * 1e3);
  else
    std::snprintf(buffer, sizeof buffer, "%.1f us", seconds * 1e6);
  return buffer;
}

void print_ratios(const RatioReporter& reporter, const std::vector<std::string>& operations) {
  auto find = [&](const std::string& name) -> const Figure* {
    auto it = reporter.figures.find(name);
    return it == reporter.figures.end() ? nullptr : &it->second;
  };
  std::printf("\n== Ratios to floors measured in this run (command / floor) ==\n");
  std::printf("%-22s %-9s %10s %12s %12s %12s\n", "figure", "library", "ratio", "floor",
              "open share", "excess/open");
  for (const std::string& op : operations) {
    for (const Library& lib : libraries()) {
      const Figure* cmd = find("command:" + op + "/" + lib.label);
      const Figure* floor = find("floor:" + op + "/" + lib.label);
      const Figure* open = find("open:store/" + lib.label);
      if (cmd == nullptr || floor == nullptr) continue;
      if (cmd->failed || floor->failed) {
        std::printf("%-22s %-9s %10s  (%s)\n", op.c_str(), lib.label.c_str(), "failed",
                    (cmd->failed ? cmd->error : floor->error).c_str());
        continue;
      }
      double ratio = cmd->seconds / floor->seconds;
      std::string share = "-", excess = "-";
      if (open != nullptr && !open->failed) {
        share = std::to_string(static_cast<int>(100 * open->seconds / cmd->seconds + 0.5)) + "%";
        char buf[16];
        std::snprintf(buf, sizeof buf, "%.2f", (cmd->seconds - floor->seconds) / open->seconds);
        excess = buf;
      }
      std::printf("%-22s %-9s %9.2fx %12s %12s %12s%s\n", op.c_str(), lib.label.c_str(), ratio,
                  human(floor->seconds).c_str(), share.c_str(), excess.c_str(),
                  ratio > 3 ? "  > 3x" : "");
    }
  }
  std::printf(
      "\n== Per-command open (Database::open + close) / bare connection reading one row ==\n");
  std::printf("%-22s %-9s %10s %12s\n", "figure", "library", "ratio", "floor");
  for (const Library& lib : libraries()) {
    const Figure* floor = find("floor:open/" + lib.label);
    for (const char* name : {"open:store/", "open:count-only/"}) {
      const Figure* fig = find(name + lib.label);
      if (fig == nullptr || floor == nullptr || fig->failed || floor->failed) continue;
      std::string label = std::string(name).substr(5);
      label.pop_back();
      std::printf("%-22s %-9s %9.2fx %12s\n", label.c_str(), lib.label.c_str(),
                  fig->seconds / floor->seconds, human(floor->seconds).c_str());
    }
  }
  std::fflush(stdout);
}

// `--export-once compact|file HOME`: one export command on the library under HOME (its
// XDG_DATA_HOME), then the process ends; for measuring an export's peak memory from outside
// (e.g. /usr/bin/time -v). `file` writes HOME/export.json; QUILLCASE_KEEP_REPLY names a file
// that gets the reply text.
int export_once(const std::string& form, const fs::path& home) {
  Library lib;
  lib.home = home;
  CommandRunner runner(lib);
  if (form == "compact") {
    runner.run("export_data", nlohmann::json::object());
  } else {
    runner.run("export_data_to_file",
               nlohmann::json{{"filePath", (home / "export.json").string()}});
  }
  if (!runner.reply.resolved) {
    std::fprintf(stderr, "%s\n", runner.reply.text.c_str());
    return 1;
  }
  if (const char* keep = std::getenv("QUILLCASE_KEEP_REPLY"); keep != nullptr) {
    if (std::FILE* out = std::fopen(keep, "wb")) {
      std::fwrite(runner.reply.text.data(), 1, runner.reply.text.size(), out);
      std::fclose(out);
    }
  }
  std::printf("%s reply: %zu bytes\n", form.c_str(), runner.reply.text.size());
  return 0;
}

// `--import-once text|tree HOME FILE`: one import command of the document in FILE on the library
// under HOME, its argument {"data": document} handed over as the page sends it (`text`: argument
// text, read by the document reader) or parsed first (`tree`: a JSON value, read by
// ExportData::from_json); then the process ends. Prints the process's peak resident memory
// before and after the command (the same figure /usr/bin/time -v gives).
int import_once(const std::string& form, const fs::path& home, const fs::path& file) {
  std::string text;
  {
    std::ifstream in(file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    text = "{\"data\":" + buffer.str() + "}";
  }
  auto peak_mib = [] {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024;
  };
  commands::Arguments args = commands::ArgumentText{};
  if (form == "text") {
    args = commands::ArgumentText{std::move(text)};
  } else {
    args = nlohmann::json::parse(text);
    text = std::string();
  }
  const double before = peak_mib();
  Library lib;
  lib.home = home;
  CommandRunner runner(lib);
  runner.run("import_data", std::move(args));
  if (!runner.reply.resolved) {
    std::fprintf(stderr, "%s\n", runner.reply.text.c_str());
    return 1;
  }
  std::printf("import from %s: peak %.1f MiB before the command, %.1f MiB after\n", form.c_str(),
              before, peak_mib());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--export-once")
    return export_once(argv[2], argv[3]);
  if (argc == 5 && std::string_view(argv[1]) == "--import-once")
    return import_once(argv[2], argv[3], argv[4]);
  benchmark::Initialize(&argc, argv);

  const std::vector<LibraryShape> shapes = {{8, 1},     {8, 10},    {1000, 1},
                                            {1000, 10}, {10000, 1}, {10000, 10}};
  fs::create_directories(bench_root());
  for (LibraryShape shape : shapes) {
    Library lib;
    lib.shape = shape;
    lib.label = std::to_string(shape.prompts) + "x" + std::to_string(shape.versions);
    lib.home = bench_root() / ("library-" + lib.label);
    lib.file = lib.home / kIdentifier / "prompts.db";
    fs::create_directories(lib.file.parent_path());
    if (std::string failure = build_library(lib.file, shape); !failure.empty()) {
      std::fprintf(stderr, "cannot build library %s: %s\n", lib.label.c_str(), failure.c_str());
      return 1;
    }
    libraries().push_back(lib);
  }
  std::fprintf(stderr, "libraries built under %s\n", bench_root().c_str());

  using Fn = void (*)(benchmark::State&, const Library*);
  struct Pair {
    const char* op;
    Fn command;
    Fn floor;
  };
  const std::vector<Pair> pairs = {
      {"get_all_prompts", cmd_get_all_prompts, floor_get_all_prompts},
      {"search_prompts", cmd_search_prompts, floor_search_prompts},
      {"get_category_counts", cmd_get_category_counts, floor_get_category_counts},
      {"create_prompt", cmd_create_prompt, floor_create_prompt},
      {"update_prompt", cmd_update_prompt, floor_update_prompt},
      {"toggle_pin", cmd_toggle_pin, floor_toggle_pin},
      {"export_data", cmd_export_data, floor_export_data},
      {"import_data", cmd_import_data, floor_import_data},
  };
  std::vector<std::string> operations;
  for (const Library& lib : libraries()) {
    const Library* p = &lib;
    benchmark::RegisterBenchmark(("open:store/" + lib.label).c_str(), open_store, p)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("open:count-only/" + lib.label).c_str(), open_count_only, p)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("floor:open/" + lib.label).c_str(), floor_open_store, p)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
  }
  for (const Pair& pair : pairs) {
    operations.push_back(pair.op);
    for (const Library& lib : libraries()) {
      const Library* p = &lib;
      // The largest documents take over a second a call; one call says little on a shared
      // machine (heap growth, page faults), so those figures get at least three.
      const bool heavy = lib.shape.prompts * lib.shape.versions >= 100000;
      for (auto [kind, fn] :
           {std::pair{"command:", pair.command}, std::pair{"floor:", pair.floor}}) {
        auto* registered = benchmark::RegisterBenchmark(
                               (kind + std::string(pair.op) + "/" + lib.label).c_str(), fn, p)
                               ->Unit(benchmark::kMicrosecond)
                               ->UseRealTime();
        if (heavy) registered->MinTime(5);
      }
    }
  }

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios(reporter, operations);
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(bench_root(), ignored);
  return 0;
}
