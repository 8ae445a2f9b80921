#include "store/export.h"

#include <array>
#include <functional>

#include "store/database.h"
#include "store/record_json.h"
#include "store/sql.h"
#include "util/try.h"

namespace quillcase::store {

namespace {

constexpr std::string_view kExportPromptsSql =
    "SELECT id, name, source, notes, tags, pinned, created_at, updated_at, current_version_id\n"
    "             FROM prompts ORDER BY id";
constexpr std::string_view kExportSettingsSql = "SELECT key, value FROM settings";

// Fills `settings` in place (an object whose members are all strings); the error is the message.
ReadResult<void> read_settings(const nlohmann::json& value, Settings& settings) {
  if (!value.is_object()) return std::unexpected(invalid_type_message(value, "a map"));
  settings.clear();
  for (const auto& [key, member] : value.items()) {
    if (!member.is_string()) return std::unexpected(invalid_type_message(member, "a string"));
    settings[key] = member.get<std::string>();
  }
  return {};
}

ReadResult<std::vector<Version>> read_versions(const nlohmann::json& value) {
  return read_json_list<Version>(value, Version::from_json);
}

ReadResult<std::vector<PromptWithVersions>> read_prompts(const nlohmann::json& value) {
  return read_json_list<PromptWithVersions>(value, PromptWithVersions::from_json);
}

DbResult<PromptWithVersions> prompt_with_versions_from_row(const Row& row) {
  PromptWithVersions prompt;
  QUILLCASE_TRY(read_prompt_fields(row, prompt));
  return prompt;
}

}  // namespace

std::expected<PromptWithVersions, std::string> PromptWithVersions::from_json(
    const nlohmann::json& value) {
  PromptWithVersions prompt;
  const std::array<RecordField, 10> fields{{
      {"id", true, store_into(prompt.id, read_json_i64<>)},
      {"name", true, store_into(prompt.name, read_json_string<>)},
      {"source", false, store_into(prompt.source, read_json_opt_string<>)},
      {"notes", false, store_into(prompt.notes, read_json_opt_string<>)},
      {"tags", true, store_into(prompt.tags, read_json_string_list<>)},
      {"pinned", true, store_into(prompt.pinned, read_json_bool<>)},
      {"created_at", true, store_into(prompt.created_at, read_json_string<>)},
      {"updated_at", true, store_into(prompt.updated_at, read_json_string<>)},
      {"current_version_id", false, store_into(prompt.current_version_id, read_json_opt_i64<>)},
      {"versions", true, store_into(prompt.versions, read_versions)},
  }};
  QUILLCASE_TRY(read_json_record(value, "PromptWithVersions", fields));
  return prompt;
}

std::expected<ExportData, std::string> ExportData::from_json(const nlohmann::json& value) {
  ExportData data;
  const std::array<RecordField, 3> fields{{
      {"prompts", true, store_into(data.prompts, read_prompts)},
      {"settings", true, [&](const nlohmann::json& v) { return read_settings(v, data.settings); }},
      {"export_time", true, store_into(data.export_time, read_json_string<>)},
  }};
  QUILLCASE_TRY(read_json_record(value, "ExportData", fields));
  return data;
}

ExportWriter::ExportWriter(std::string& out, int indent) : json_(out, indent) {
  json_.begin_object();
  json_.key("prompts");
  json_.begin_array();
}

void ExportWriter::finish(const Settings& settings, std::string_view export_time) {
  json_.end_array();
  json_.key("settings");
  json_.begin_object();
  for (const auto& [key, value] : settings) json_.member(key, value);
  json_.end_object();
  json_.member("export_time", std::string(export_time));
  json_.end_object();
}

void ExportData::write_json(std::string& out, int indent) const {
  ExportWriter writer(out, indent);
  for (const PromptWithVersions& prompt : prompts) writer.add_prompt(prompt);
  writer.finish(settings, export_time);
}

std::string ExportData::to_json() const {
  std::string out;
  write_json(out, kCompact);
  return out;
}

DbResult<Settings> Database::read_export(
    const std::function<void(PromptWithVersions&&)>& on_prompt) {
  {
    auto stmt = Statement::prepare(connection(), kExportPromptsSql);
    QUILLCASE_TRY(stmt);
    // The prompt statement stays open while each prompt's versions are read, so prompts and
    // versions come from one read of the database.
    for (;;) {
      auto has_row = stmt->step();
      QUILLCASE_TRY(has_row);
      if (!*has_row) break;
      auto prompt = prompt_with_versions_from_row(stmt->row());
      QUILLCASE_TRY(prompt);
      auto versions = get_prompt_versions(prompt->id);
      QUILLCASE_TRY(versions);
      prompt->versions = std::move(*versions);
      on_prompt(std::move(*prompt));
    }
    stmt->reset();
  }
  auto stmt = Statement::prepare(connection(), kExportSettingsSql);
  QUILLCASE_TRY(stmt);
  Settings settings;
  for (;;) {
    auto has_row = stmt->step();
    QUILLCASE_TRY(has_row);
    if (!*has_row) break;
    auto key = stmt->row().text(0);
    QUILLCASE_TRY(key);
    auto value = stmt->row().text(1);
    QUILLCASE_TRY(value);
    settings[std::move(*key)] = std::move(*value);
  }
  return settings;
}

DbResult<ExportData> Database::export_data() {
  ExportData data;
  auto settings =
      read_export([&](PromptWithVersions&& prompt) { data.prompts.push_back(std::move(prompt)); });
  QUILLCASE_TRY(settings);
  data.settings = std::move(*settings);
  data.export_time = now_timestamp();
  return data;
}

DbResult<void> Database::write_export(std::string& out, int indent) {
  ExportWriter writer(out, indent);
  auto settings = read_export([&](PromptWithVersions&& prompt) { writer.add_prompt(prompt); });
  QUILLCASE_TRY(settings);
  writer.finish(*settings, now_timestamp());
  return {};
}

}  // namespace quillcase::store
