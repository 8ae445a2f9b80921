// The export document: the whole library with every version, and its JSON forms and readers.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/db_error.h"
#include "store/json.h"
#include "store/version.h"

namespace quillcase::store {

struct PromptWithVersions {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> source;
  std::optional<std::string> notes;
  std::vector<std::string> tags;
  bool pinned = false;
  std::string created_at;
  std::string updated_at;
  std::optional<std::int64_t> current_version_id;
  std::vector<Version> versions;

  Json to_json() const;
  void to_pretty_json(std::string& out, int depth) const;
  static std::expected<PromptWithVersions, std::string> from_json(const nlohmann::json& value);
};

struct ExportData {
  std::vector<PromptWithVersions> prompts;
  std::unordered_map<std::string, std::string> settings;
  std::string export_time;

  // Compact document text.
  std::string to_json() const;
  // Indented document text (two blanks a level, no final line feed), appended to `out`.
  void to_pretty_json(std::string& out) const;
  // Reads a document; the error is the reader's message.
  static std::expected<ExportData, std::string> from_json(const nlohmann::json& value);
};

// The largest id an import may hold, and its negative the smallest: the page names prompts and
// versions by JavaScript numbers, which hold integers exactly only up to this size.
inline constexpr std::int64_t kMaxSafeId = 9007199254740991;

// Checks every id of the document (each prompt's id and current version, then each of its
// versions' id, prompt and parent, in document order); the first outside the range fails with
// "id {} is out of range (-9007199254740991 to 9007199254740991)".
DbResult<void> check_id_range(const ExportData& data);

}  // namespace quillcase::store
