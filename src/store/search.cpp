/*
 * Builds and runs the prompt search. The text query, the tag filters and the source filters each
 * become one parenthesized group, the groups are joined with AND, and each value is bound to a
 * numbered parameter in the order its group was added. The result also carries every tag and every
 * source of the library, read by two separate listings that ignore the filters, and a failure of
 * any of the three queries fails the whole search. get_prompts_by_category reuses the tag pattern
 * for a single tag.
 */
#include "store/search.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>

#include "store/database.h"
#include "store/sql.h"
#include "util/try.h"

namespace quillcase::store {

namespace {

// Every column tests the same ?1, so the query pattern is bound once; this works only because the
// text group is always the first group and its pattern the first text.
constexpr std::string_view kTextGroup =
    "(p.name LIKE ?1 OR p.source LIKE ?1 OR p.notes LIKE ?1 OR p.tags LIKE ?1 OR v.content LIKE "
    "?1)";
// DISTINCT compares whole stored texts, so one tag held by two differently tagged prompts comes
// back in two rows and is merged by get_all_tags.
constexpr std::string_view kTagsListing =
    "SELECT DISTINCT tags FROM prompts WHERE tags IS NOT NULL AND tags != ''";
constexpr std::string_view kSourcesListing =
    "SELECT DISTINCT source FROM prompts WHERE source IS NOT NULL AND source != ''";

// Joins the clauses with OR inside one pair of parentheses, so the group is a single operand of
// the AND; search_prompts calls it only with at least one clause.
std::string group(const std::vector<std::string>& clauses) {
  std::string out = "(";
  for (std::size_t i = 0; i < clauses.size(); ++i) {
    if (i > 0) out += " OR ";
    out += clauses[i];
  }
  out += ")";
  return out;
}

std::vector<std::string> numbered_clauses(std::string_view head, std::size_t count,
                                          std::size_t values_so_far) {
  std::vector<std::string> clauses;
  clauses.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    clauses.push_back(fmt::format("{}{}", head, values_so_far + i + 1));
  }
  return clauses;
}

}  // namespace

std::string tag_like_pattern(std::string_view tag) {
  // The tag as encode_tags stores it (a JSON string, escapes included), so tags holding a
  // quotation mark or a backslash are found too.
  return "%" + compact_text(Json(std::string(tag))) + "%";
}

Json SearchResult::to_json() const {
  Json object = Json::object();
  object["prompts"] = prompts_to_json(prompts);
  object["total"] = total;
  object["tags"] = tags;
  object["sources"] = sources;
  return object;
}

std::vector<std::string> tag_filter_clauses(const std::vector<std::string>& tags,
                                            std::size_t values_so_far) {
  return numbered_clauses("p.tags LIKE ?", tags.size(), values_so_far);
}

std::vector<std::string> source_filter_clauses(const std::vector<std::string>& sources,
                                               std::size_t values_so_far) {
  return numbered_clauses("p.source = ?", sources.size(), values_so_far);
}

DbResult<SearchResult> Database::search_prompts(const std::string& query,
                                                const std::vector<std::string>& tags,
                                                const std::vector<std::string>& sources) {
  std::string sql(kPromptQueryBase);
  std::vector<std::string> groups;
  // The texts the bound values point into; filled completely before any view is taken.
  std::vector<std::string> texts;
  texts.reserve(1 + tags.size());

  if (!query.empty()) {
    groups.emplace_back(kTextGroup);
    texts.push_back("%" + query + "%");
  }
  if (!tags.empty()) {
    groups.push_back(group(tag_filter_clauses(tags, texts.size())));
    for (const auto& tag : tags) texts.push_back(tag_like_pattern(tag));
  }
  // Sources are numbered after all text patterns, matching the binding order below: for query
  // "draft", tags {a, b} and sources {x} the parameters are ?1 "%draft%", ?2 and ?3 the two tag
  // patterns, and ?4 "x".
  std::size_t values_so_far = texts.size();
  if (!sources.empty()) groups.push_back(group(source_filter_clauses(sources, values_so_far)));

  if (!groups.empty()) {
    sql += " WHERE ";
    for (std::size_t i = 0; i < groups.size(); ++i) {
      if (i > 0) sql += " AND ";
      sql += groups[i];
    }
  }
  sql += ' ';
  sql += kListingOrder;

  std::vector<SqlValue> values;
  values.reserve(texts.size() + sources.size());
  for (const auto& text : texts) values.emplace_back(std::string_view(text));
  // Sources bind as views into the caller's vector; bind_one has SQLite copy each text, so these
  // views only have to last until the bind returns.
  for (const auto& source : sources) values.emplace_back(std::string_view(source));

  auto stmt = Statement::prepare(connection(), sql);
  QUILLCASE_TRY(stmt);
  QUILLCASE_TRY(stmt->bind(values));
  auto prompts = stmt->query_all<Prompt>(prompt_from_row);
  QUILLCASE_TRY(prompts);

  SearchResult result;
  result.prompts = std::move(*prompts);
  // total counts the rows this query returned, so it equals the number of prompts in the result.
  result.total = result.prompts.size();
  auto all_tags = get_all_tags();
  QUILLCASE_TRY(all_tags);
  result.tags = std::move(*all_tags);
  auto all_sources = get_all_sources();
  QUILLCASE_TRY(all_sources);
  result.sources = std::move(*all_sources);
  return result;
}

DbResult<std::vector<std::string>> Database::get_all_tags() {
  auto stmt = Statement::prepare(connection(), kTagsListing);
  QUILLCASE_TRY(stmt);
  // std::set orders std::string by unsigned bytes, which is UTF-8 byte order.
  std::set<std::string> distinct;
  for (;;) {
    auto has_row = stmt->step();
    QUILLCASE_TRY(has_row);
    if (!*has_row) break;
    auto text = stmt->row().text(0);
    QUILLCASE_TRY(text);
    // Rows that are not a JSON array of strings add nothing; there is no comma split here.
    if (auto tags = read_tag_array(*text)) {
      for (auto& tag : *tags) distinct.insert(std::move(tag));
    }
  }
  return std::vector<std::string>(distinct.begin(), distinct.end());
}

DbResult<std::vector<std::string>> Database::get_all_sources() {
  auto stmt = Statement::prepare(connection(), kSourcesListing);
  QUILLCASE_TRY(stmt);
  // A source stored as anything but TEXT fails row.text, and with it the whole listing.
  auto sources = stmt->query_all<std::string>([](const Row& row) { return row.text(0); });
  QUILLCASE_TRY(sources);
  // Sorted here because the query has no ORDER BY to give the rows an order.
  std::sort(sources->begin(), sources->end());
  return sources;
}

DbResult<std::vector<Prompt>> Database::get_prompts_by_category(const std::string& category) {
  const std::string sql =
      fmt::format("{}\nWHERE p.tags LIKE ?1\n{}", kPromptQueryBase, kListingOrder);
  auto stmt = Statement::prepare(connection(), sql);
  QUILLCASE_TRY(stmt);
  // The category is matched as one stored tag, in the same escaped form the search's tag filters
  // use.
  const std::string pattern = tag_like_pattern(category);
  QUILLCASE_TRY(stmt->bind({std::string_view(pattern)}));
  return stmt->query_all<Prompt>(prompt_from_row);
}

}  // namespace quillcase::store
