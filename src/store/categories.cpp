/*
 * Counts how many prompts fall into each of a fixed table of 15 sidebar categories, each category
 * being a key with a list of keywords. A tag matches a keyword when, after ICU lower-casing,
 * either text contains the other. get_category_counts lowers the keywords once per call and reads
 * every non-empty tags column, taking only those that parse as an array of strings. It lowers each
 * tag and adds one to every category that any of the prompt's tags matches. to_json then reports
 * every key of the table, 0 where nothing was counted.
 */
#include "store/categories.h"

#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include <array>
#include <vector>

#include "store/database.h"
#include "store/prompt.h"
#include "store/sql.h"
#include "util/handle.h"
#include "util/try.h"

namespace quillcase::store {

namespace {

constexpr std::array<std::string_view, 5> kWork{"职业", "工作", "职场", "career", "job"};
constexpr std::array<std::string_view, 5> kBusiness{"商业", "商务", "business", "marketing",
                                                    "销售"};
constexpr std::array<std::string_view, 4> kTools{"工具", "tool", "效率", "productivity"};
constexpr std::array<std::string_view, 5> kLanguage{"语言", "翻译", "language", "translate",
                                                    "英语"};
constexpr std::array<std::string_view, 5> kOffice{"办公", "office", "文档", "excel", "ppt"};
constexpr std::array<std::string_view, 4> kGeneral{"通用", "general", "日常", "常用"};
constexpr std::array<std::string_view, 5> kWriting{"写作", "文案", "writing", "content", "创作"};
constexpr std::array<std::string_view, 5> kProgramming{"编程", "代码", "programming", "code",
                                                       "开发"};
constexpr std::array<std::string_view, 4> kEmotion{"情感", "心理", "emotion", "情绪"};
constexpr std::array<std::string_view, 5> kEducation{"教育", "学习", "education", "teaching",
                                                     "培训"};
constexpr std::array<std::string_view, 4> kCreative{"创意", "创新", "creative", "设计思维"};
constexpr std::array<std::string_view, 4> kAcademic{"学术", "研究", "academic", "论文"};
constexpr std::array<std::string_view, 5> kDesign{"设计", "UI", "UX", "design", "视觉"};
constexpr std::array<std::string_view, 5> kTech{"技术", "科技", "tech", "AI", "人工智能"};
constexpr std::array<std::string_view, 4> kEntertainment{"娱乐", "游戏", "entertainment", "fun"};

// This order is the one category_keywords hands out, and get_category_counts pairs kCategories[c]
// with keywords[c] by index, so both depend on it.
constexpr std::array<CategoryRow, 15> kCategories{{
    {"work", kWork},
    {"business", kBusiness},
    {"tools", kTools},
    {"language", kLanguage},
    {"office", kOffice},
    {"general", kGeneral},
    {"writing", kWriting},
    {"programming", kProgramming},
    {"emotion", kEmotion},
    {"education", kEducation},
    {"creative", kCreative},
    {"academic", kAcademic},
    {"design", kDesign},
    {"tech", kTech},
    {"entertainment", kEntertainment},
}};

// NULL and empty tag columns are left out by the query itself, so they are never parsed.
constexpr std::string_view kTagsQuery =
    "SELECT tags FROM prompts WHERE tags IS NOT NULL AND tags != ''";

struct CloseCaseMap {
  void operator()(UCaseMap* map) const noexcept { ucasemap_close(map); }
};

// Unicode default full lower-case mapping (root locale, so no Turkish or Lithuanian rules; final
// sigma and the multi-character mappings such as U+0130 included) through ICU's UTF-8 case map.
// A text ICU cannot map (invalid UTF-8) is compared as it is.
std::string lower_case(std::string_view text) {
  // An empty text returns at once, without opening a case map.
  if (text.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  Handle<UCaseMap*, CloseCaseMap> map(ucasemap_open("", 0, &status));
  if (U_FAILURE(status)) return std::string(text);
  // Lower-casing can lengthen UTF-8 (U+0130, two bytes, becomes "i" plus a combining dot, three
  // bytes), hence the 8 spare bytes for a first try.
  std::string out(text.size() + 8, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    int32_t length = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                          text.data(), static_cast<int32_t>(text.size()), &status);
    // On overflow ICU reports the needed length; the buffer is resized to exactly that, so the
    // second attempt fits and two attempts are enough.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    // Any other failure, such as invalid UTF-8, ends the loop and the text is returned unchanged.
    if (U_FAILURE(status)) break;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::string(text);
}

// Plain substring containment either way: tag "email" contains keyword "ai", so it counts toward
// tech. An empty tag is contained in every keyword, so it matches all of them.
bool lowered_match(std::string_view tag, std::string_view keyword) {
  return tag.find(keyword) != std::string_view::npos || keyword.find(tag) != std::string_view::npos;
}

}  // namespace

std::span<const CategoryRow> category_keywords() { return kCategories; }

// Lowers both sides on every call; get_category_counts lowers in advance and calls lowered_match
// directly.
bool tag_matches_keyword(std::string_view tag, std::string_view keyword) {
  return lowered_match(lower_case(tag), lower_case(keyword));
}

Json CategoryCounts::to_json() const {
  Json object = Json::object();
  for (const auto& row : kCategories) {
    auto found = counts.find(std::string(row.key));
    object[std::string(row.key)] = found != counts.end() ? found->second : 0;
  }
  return object;
}

DbResult<CategoryCounts> Database::get_category_counts() {
  CategoryCounts result;
  // Keywords lowered once per call, in table order.
  std::vector<std::vector<std::string>> keywords;
  keywords.reserve(kCategories.size());
  for (const auto& row : kCategories) {
    // Seeding each key with 0 keeps all 15 in counts even when no prompt matches.
    result.counts[std::string(row.key)] = 0;
    auto& lowered = keywords.emplace_back();
    for (auto keyword : row.keywords) lowered.push_back(lower_case(keyword));
  }

  auto stmt = Statement::prepare(connection(), kTagsQuery);
  QUILLCASE_TRY(stmt);
  for (;;) {
    auto has_row = stmt->step();
    QUILLCASE_TRY(has_row);
    if (!*has_row) break;
    auto text = stmt->row().text(0);
    // A failed step or read ends the whole count with that error, and the partial counts are
    // dropped.
    QUILLCASE_TRY(text);
    // No comma split here: only a JSON array of strings counts.
    auto tags = read_tag_array(*text);
    // A column that is not a JSON array of strings is skipped, not reported.
    if (!tags) continue;
    for (auto& tag : *tags) tag = lower_case(tag);
    // A prompt adds at most one per category, yet can add to several: tags ["code", "AI"] add one
    // to programming and one to tech.
    for (std::size_t c = 0; c < kCategories.size(); ++c) {
      bool matched = false;
      for (const auto& tag : *tags) {
        for (const auto& keyword : keywords[c]) {
          if (lowered_match(tag, keyword)) {
            matched = true;
            break;
          }
        }
        if (matched) break;
      }
      if (matched) ++result.counts[std::string(kCategories[c].key)];
    }
  }
  return result;
}

}  // namespace quillcase::store
