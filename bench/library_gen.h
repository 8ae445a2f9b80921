// Builds benchmark libraries: a "prompts.db" in the store's own schema holding a given number of
// prompts, each with a given number of versions, filled with mixed Chinese and English texts.
// The texts come from a fixed seed, so every run measures the same library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace quillcase::bench {

struct LibraryShape {
  int prompts = 8;
  int versions = 1;
};

// Writes the library into `file` (replacing whatever was there) and returns an empty text, or
// the failure text.
std::string build_library(const std::filesystem::path& file, LibraryShape shape);

// Sends standard output to /dev/null for its lifetime (the store prints a line when it adds
// the sample prompts or deletes one; the benchmark tables should stay readable).
class QuietStdout {
 public:
  QuietStdout();
  ~QuietStdout();
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_ = -1;
};

// A prompt text of about `length` bytes made from the same sentence pool, for new prompts.
std::string sample_content(std::uint64_t seed, std::size_t length);

}  // namespace quillcase::bench
