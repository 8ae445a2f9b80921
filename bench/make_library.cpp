// Writes one benchmark library: make_library PROMPTS VERSIONS FILE
#include <cstdio>
#include <cstdlib>
#include <string>

#include "library_gen.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PROMPTS VERSIONS FILE\n", argv[0]);
    return 2;
  }
  quillcase::bench::LibraryShape shape{std::atoi(argv[1]), std::atoi(argv[2])};
  std::filesystem::path file = argv[3];
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  if (std::string failure = quillcase::bench::build_library(file, shape); !failure.empty()) {
    std::fprintf(stderr, "cannot build %s: %s\n", argv[3], failure.c_str());
    return 1;
  }
  return 0;
}
