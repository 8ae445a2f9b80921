// The fixed category table of the sidebar and the per-category counts.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "store/json.h"

namespace quillcase::store {

struct CategoryRow {
  std::string_view key;
  std::span<const std::string_view> keywords;
};

// The 15 categories in their fixed order.
std::span<const CategoryRow> category_keywords();

// A tag and a keyword match when, both lower-cased, either contains the other.
bool tag_matches_keyword(std::string_view tag, std::string_view keyword);

// Every one of the 15 keys, 0 where nothing matched.
struct CategoryCounts {
  std::unordered_map<std::string, std::int32_t> counts;

  Json to_json() const;
};

}  // namespace quillcase::store
