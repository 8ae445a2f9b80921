// The search result and the pieces its statement is built from.
#pragma once

#include <cstdint>
#include <string>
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

}  // namespace quillcase::store
