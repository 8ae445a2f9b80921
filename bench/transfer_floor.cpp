// The floors of the window benchmarks' export and import: the commands alone, each a whole
// `dispatch_command` run inline with its reply kept, on the library under HOME (its
// XDG_DATA_HOME), without the page, the bridge or the window.
//   quillcase_transfer_floor export HOME RUNS      export_data_to_file (a new file in HOME each
//                                                   run), then export_data
//   quillcase_transfer_floor document HOME FILE    writes the library's export file to FILE (the
//                                                   document the import figures import)
//   quillcase_transfer_floor import HOME FILE RUNS import_data of the document in FILE, its
//                                                   argument object {"data": document} parsed
//                                                   before the clock starts, as a command's
//                                                   caller hands it over; then, for comparison,
//                                                   the same from the argument text as the page
//                                                   writes it (parsed in the clock, or handed
//                                                   over as text where the call interface
//                                                   takes argument text)
// Prints one line "RESULT {json}" with each run's milliseconds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands/call.h"
#include "support/call_doubles.h"

namespace fs = std::filesystem;
using namespace quillcase;

namespace {

constexpr const char* kIdentifier = "com.norvelle.quillcase";

// Runs one command and returns its wall time in ms; a failed reply ends the program.
double timed(const char* name, commands::Arguments args) {
  static const auto runtime = std::make_shared<testing::InlineRuntime>();
  const auto start = std::chrono::steady_clock::now();
  auto done = testing::dispatch_call(name, std::move(args), {kIdentifier, runtime});
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const testing::Outcome reply = done ? std::move(done->outcome) : testing::rejected("not found");
  if (!reply.resolved) {
    std::fprintf(stderr, "%s failed: %s\n", name, reply.text.c_str());
    std::exit(1);
  }
  return ms;
}

// The command from the argument text: as text where the call interface has an alternative for
// it (its fourth), else parsed first, as the bridge did.
template <typename Args = commands::Arguments>
double timed_from_text(const std::string& text) {
  if constexpr (std::variant_size_v < Args >> 3) {
    return timed("import_data", Args(std::variant_alternative_t<3, Args>{text}));
  } else {
    const auto start = std::chrono::steady_clock::now();
    timed("import_data", nlohmann::json::parse(text));
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
  }
}

std::string list(const std::vector<double>& values) {
  std::string out = "[";
  for (double v : values) out += (out.size() > 1 ? "," : "") + std::to_string(v);
  return out + "]";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (!((mode == "export" && argc == 4) || (mode == "document" && argc == 4) ||
        (mode == "import" && argc == 5))) {
    std::fprintf(stderr,
                 "usage: %s export HOME RUNS | document HOME FILE | import HOME FILE RUNS\n",
                 argv[0]);
    return 2;
  }
  const fs::path home = argv[2];
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);
  if (mode == "document") {
    timed("export_data_to_file", nlohmann::json{{"filePath", argv[3]}});
    return 0;
  }
  const int runs = std::atoi(argv[argc - 1]);
  if (mode == "export") {
    std::vector<double> file_ms, data_ms;
    for (int i = 0; i < runs; ++i) {
      const fs::path target = home / ("floor-export-" + std::to_string(i) + ".json");
      file_ms.push_back(
          timed("export_data_to_file", nlohmann::json{{"filePath", target.string()}}));
      data_ms.push_back(timed("export_data", nlohmann::json::object()));
      fs::remove(target);
    }
    std::printf("RESULT {\"file\":%s,\"data\":%s}\n", list(file_ms).c_str(), list(data_ms).c_str());
    return 0;
  }
  std::ifstream in(argv[3], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const nlohmann::json data = nlohmann::json::parse(text.str());
  const std::string args_text = nlohmann::json{{"data", data}}.dump();
  std::vector<double> import_ms, from_text_ms;
  for (int i = 0; i < runs; ++i) {
    import_ms.push_back(timed("import_data", nlohmann::json{{"data", data}}));
    from_text_ms.push_back(timed_from_text(args_text));
  }
  std::printf("RESULT {\"import\":%s,\"from_text\":%s}\n", list(import_ms).c_str(),
              list(from_text_ms).c_str());
  return 0;
}
