// The export document: the whole library with every version, its JSON forms and readers, and
// the writer that writes it as the library is read.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/db_error.h"
#include "store/ids.h"
#include "store/json.h"
#include "store/prompt.h"
#include "store/record_fields.h"
#include "store/version.h"

namespace quillcase::store {

using Settings = std::unordered_map<std::string, std::string>;

struct PromptWithVersions : PromptFields {
  std::vector<Version> versions;

  // The ten keys in field order (its description below). `Sink` is a JsonWriter or a JsonTree.
  template <typename Sink>
  void write_json(Sink& sink) const {
    document::write_record(sink, *this);
  }
  Json to_json() const { return to_json_tree(*this); }
  static std::expected<PromptWithVersions, std::string> from_json(const nlohmann::json& value);
};

// Writes the export document piece by piece into a text: the prompts one at a time as they
// come, then the settings and the export time. `indent` is kCompact or kIndented.
class ExportWriter {
 public:
  ExportWriter(std::string& out, int indent);
  void add_prompt(const PromptWithVersions& prompt) { prompt.write_json(json_); }
  // Closes the prompt list and the document.
  void finish(const Settings& settings, std::string_view export_time);

 private:
  JsonWriter json_;
};

struct ExportData {
  std::vector<PromptWithVersions> prompts;
  Settings settings;
  std::string export_time;

  // The document text (kCompact or kIndented), appended to `out`.
  void write_json(std::string& out, int indent) const;
  // Compact document text.
  std::string to_json() const;
  // Indented document text (two blanks a level, no final line feed), appended to `out`.
  void to_pretty_json(std::string& out) const { write_json(out, kIndented); }
  // Reads a document; the error is the reader's message.
  static std::expected<ExportData, std::string> from_json(const nlohmann::json& value);
};

}  // namespace quillcase::store

namespace quillcase::store::document {

// A prompt with its history, one element of the document's `prompts`.
template <>
struct Description<PromptWithVersions> {
  static constexpr std::string_view name = "PromptWithVersions";
  static constexpr std::tuple fields{
      Field{"id", &PromptWithVersions::id, kRequired},
      Field{"name", &PromptWithVersions::name, kRequired},
      Field{"source", &PromptWithVersions::source, kOptional},
      Field{"notes", &PromptWithVersions::notes, kOptional},
      Field{"tags", &PromptWithVersions::tags, kRequired},
      Field{"pinned", &PromptWithVersions::pinned, kRequired},
      Field{"created_at", &PromptWithVersions::created_at, kRequired},
      Field{"updated_at", &PromptWithVersions::updated_at, kRequired},
      Field{"current_version_id", &PromptWithVersions::current_version_id, kOptional},
      Field{"versions", &PromptWithVersions::versions, kRequired},
  };
};

static_assert(well_formed<PromptWithVersions>());

// The whole document. Its writer (ExportWriter) writes the prompts as they are read.
template <>
struct Description<ExportData> {
  static constexpr std::string_view name = "ExportData";
  static constexpr std::tuple fields{
      Field{"prompts", &ExportData::prompts, kRequired},
      Field{"settings", &ExportData::settings, kRequired},
      Field{"export_time", &ExportData::export_time, kRequired},
  };
};
static_assert(well_formed<ExportData>());

}  // namespace quillcase::store::document

namespace quillcase::store {

// Checks every id of the document (each prompt's id and current version, then each of its
// versions' id, prompt and parent, in document order); the first outside the safe range
// (is_safe_id) fails with id_out_of_range.
DbResult<void> check_id_range(const ExportData& data);

}  // namespace quillcase::store
