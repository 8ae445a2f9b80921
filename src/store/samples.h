// The eight sample prompts added to an empty library, in insertion order.
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace quillcase::store {

struct SamplePrompt {
  std::string_view name;
  std::string_view source;
  std::array<std::string_view, 4> tags;
  std::string_view notes;
  bool pinned;
  std::string_view content;
};

std::span<const SamplePrompt> sample_prompts();

}  // namespace quillcase::store
