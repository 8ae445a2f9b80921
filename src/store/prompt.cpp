/*
 * Reads prompts from the listing query into Prompt records and turns the tags column text into a
 * list. get_all_prompts prepares the base query followed by the listing order, and maps each row
 * through prompt_from_row. prompt_from_row fills the nine shared columns through
 * read_prompt_fields before content and version. A tags text is first tried as a JSON array of
 * strings; otherwise it is split at commas, and Unicode white space is trimmed from each piece.
 */
#include "store/prompt.h"

#include <fmt/format.h>

#include "store/database.h"
#include "store/sql.h"
#include "store/utf8.h"
#include "util/try.h"

namespace quillcase::store {

const std::string_view kPromptQueryBase =
    "SELECT p.id, p.name, p.source, p.notes, p.tags, p.pinned, \n"
    "       p.created_at, p.updated_at, p.current_version_id,\n"
    "       v.content, v.version\n"
    "FROM prompts p\n"
    "LEFT JOIN versions v ON v.id = p.current_version_id";

const std::string_view kListingOrder = "ORDER BY p.pinned DESC, p.updated_at DESC";

namespace {

// White space as Unicode defines it (the White_Space property).
bool is_unicode_space(std::uint32_t code) {
  // Covers tab to carriage return, space, next line, no-break space and the listed higher blanks;
  // zero-width space (0x200B) falls outside every range.
  return (code >= 0x09 && code <= 0x0D) || code == 0x20 || code == 0x85 || code == 0xA0 ||
         code == 0x1680 || (code >= 0x2000 && code <= 0x200A) || code == 0x2028 || code == 0x2029 ||
         code == 0x202F || code == 0x205F || code == 0x3000;
}

// Skips leading blanks one code point at a time, then keeps the end of the last non-blank, so "  a
// b " becomes "a b" (start 2, end 5), and a text of blanks only becomes empty.
std::string_view trim_unicode(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::uint32_t code = 0;
    std::size_t length = utf8::decode_at(text, start, code);
    if (!is_unicode_space(code)) break;
    start += length;
  }
  std::size_t end = start;
  // Walk forwards remembering where the last non-space code point ended.
  for (std::size_t i = start; i < text.size();) {
    std::uint32_t code = 0;
    std::size_t length = utf8::decode_at(text, i, code);
    i += length;
    if (!is_unicode_space(code)) end = i;
  }
  return text.substr(start, end - start);
}

}  // namespace

Json prompts_to_json(const std::vector<Prompt>& prompts) {
  Json array = Json::array();
  for (const auto& prompt : prompts) array.push_back(prompt.to_json());
  return array;
}

DbResult<void> read_prompt_fields(const Row& row, PromptFields& fields) {
  auto tags = row.text(4);
  QUILLCASE_TRY(tags);
  fields.tags = decode_tags(*tags);
  QUILLCASE_TRY(row.read_into(0, fields.id));
  QUILLCASE_TRY(row.read_into(1, fields.name));
  QUILLCASE_TRY(row.read_into(2, fields.source));
  QUILLCASE_TRY(row.read_into(3, fields.notes));
  auto pinned = row.i32(5);
  QUILLCASE_TRY(pinned);
  // Any nonzero value counts as pinned, so a stored 2 reads as true.
  fields.pinned = *pinned != 0;
  QUILLCASE_TRY(row.read_into(6, fields.created_at));
  QUILLCASE_TRY(row.read_into(7, fields.updated_at));
  QUILLCASE_TRY(row.read_into(8, fields.current_version_id));
  return {};
}

DbResult<Prompt> prompt_from_row(const Row& row) {
  Prompt prompt;
  QUILLCASE_TRY(read_prompt_fields(row, prompt));
  auto content = row.opt_text(9);
  QUILLCASE_TRY(content);
  // The left join gives NULL content and version when the prompt has no current version id or that
  // id names no version row.
  prompt.content = content->value_or("");
  auto version = row.opt_text(10);
  QUILLCASE_TRY(version);
  prompt.version = version->value_or("1.0.0");
  return prompt;
}

std::vector<std::string> decode_tags(std::string_view text) {
  // Without this check the split would give one empty tag, [""], for an empty column.
  if (text.empty()) return {};
  if (auto tags = read_tag_array(text)) return std::move(*tags);
  return split_tag_text(text);
}

std::optional<std::vector<std::string>> read_tag_array(std::string_view text) {
  // With exceptions off, text that is not JSON parses to a discarded value, which is not an array
  // and so gives nullopt.
  auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_array()) return std::nullopt;
  std::vector<std::string> tags;
  tags.reserve(parsed.size());
  for (const auto& element : parsed) {
    // One non-string element rejects the whole array: ["a",1] gives nullopt, and decode_tags then
    // splits the raw text into `["a"` and `1]`.
    if (!element.is_string()) return std::nullopt;
    tags.push_back(element.get<std::string>());
  }
  return tags;
}

std::vector<std::string> split_tag_text(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    // For "a, ,b" the pieces are "a", "" and "b"; a trailing comma adds a last empty piece.
    std::size_t comma = text.find(',', start);
    std::string_view piece = text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    pieces.emplace_back(trim_unicode(piece));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return pieces;
}

DbResult<std::vector<Prompt>> Database::get_all_prompts() {
  // Formatted once, on the first call, and reused by later ones.
  static const std::string listing = fmt::format("{}\n{}", kPromptQueryBase, kListingOrder);
  auto stmt = Statement::prepare(connection(), listing);
  QUILLCASE_TRY(stmt);
  return stmt->query_all<Prompt>(prompt_from_row);
}

}  // namespace quillcase::store
