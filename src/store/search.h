// The search result and the pieces its statement is built from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/json.h"
#include "store/prompt.h"

namespace quillcase::store {

struct SearchResult {
  std::vector<Prompt> prompts;
  std::uint64_t total = 0;
  std::vector<std::string> tags;
  std::vector<std::string> sources;

  // Keys prompts, total, tags, sources in this order.
  Json to_json() const;
};

// One clause per entry, numbered from `values_so_far + 1` upwards.
std::vector<std::string> tag_filter_clauses(const std::vector<std::string>& tags,
                                            std::size_t values_so_far);
std::vector<std::string> source_filter_clauses(const std::vector<std::string>& sources,
                                               std::size_t values_so_far);

// The LIKE pattern that finds a tag as one element of a stored tags text: "%", the tag as a JSON
// string escaped as the tags column stores it, "%".
std::string tag_like_pattern(std::string_view tag);

}  // namespace quillcase::store
