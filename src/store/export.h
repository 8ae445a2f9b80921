// The export document: the whole library with every version, and its JSON forms and readers.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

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

}  // namespace quillcase::store
