#include "store/export.h"

#include "store/database.h"
#include "store/prompt_columns.h"
#include "store/record_json.h"
#include "store/sql.h"
#include "util/try.h"

namespace quillcase::store {

namespace {

constexpr std::string_view kExportPromptsSql =
    "SELECT id, name, source, notes, tags, pinned, created_at, updated_at, current_version_id\n"
    "             FROM prompts ORDER BY id";
constexpr std::string_view kExportSettingsSql = "SELECT key, value FROM settings";

template <typename T>
Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

std::string indent(int depth) { return std::string(static_cast<std::size_t>(2 * depth), ' '); }

// Starts the next member of an indented object at `depth` + 1: ",", line feed, indent, key, ": ".
void begin_member(std::string& out, std::string_view key, int depth, bool first) {
  if (!first) out += ',';
  out += '\n';
  out += indent(depth + 1);
  out += compact_text(Json(std::string(key)));
  out += ": ";
}

DbResult<PromptWithVersions> prompt_with_versions_from_row(const Row& row) {
  PromptWithVersions prompt;
  QUILLCASE_TRY(read_prompt_columns(row, prompt));
  return prompt;
}

}  // namespace

Json PromptWithVersions::to_json() const {
  Json object = Json::object();
  object["id"] = id;
  object["name"] = name;
  object["source"] = optional_json(source);
  object["notes"] = optional_json(notes);
  object["tags"] = tags;
  object["pinned"] = pinned;
  object["created_at"] = created_at;
  object["updated_at"] = updated_at;
  object["current_version_id"] = optional_json(current_version_id);
  Json list = Json::array();
  for (const auto& version : versions) list.push_back(version.to_json());
  object["versions"] = std::move(list);
  return object;
}

void PromptWithVersions::to_pretty_json(std::string& out, int depth) const {
  out += '{';
  begin_member(out, "id", depth, true);
  append_indented_json(out, id, depth + 1);
  begin_member(out, "name", depth, false);
  append_indented_json(out, name, depth + 1);
  begin_member(out, "source", depth, false);
  append_indented_json(out, optional_json(source), depth + 1);
  begin_member(out, "notes", depth, false);
  append_indented_json(out, optional_json(notes), depth + 1);
  begin_member(out, "tags", depth, false);
  append_indented_json(out, tags, depth + 1);
  begin_member(out, "pinned", depth, false);
  append_indented_json(out, pinned, depth + 1);
  begin_member(out, "created_at", depth, false);
  append_indented_json(out, created_at, depth + 1);
  begin_member(out, "updated_at", depth, false);
  append_indented_json(out, updated_at, depth + 1);
  begin_member(out, "current_version_id", depth, false);
  append_indented_json(out, optional_json(current_version_id), depth + 1);
  begin_member(out, "versions", depth, false);
  if (versions.empty()) {
    out += "[]";
  } else {
    out += '[';
    for (std::size_t i = 0; i < versions.size(); ++i) {
      if (i > 0) out += ',';
      out += '\n';
      out += indent(depth + 2);
      versions[i].to_pretty_json(out, depth + 2);
    }
    out += '\n';
    out += indent(depth + 1);
    out += ']';
  }
  out += '\n';
  out += indent(depth);
  out += '}';
}

std::string ExportData::to_json() const {
  Json document = Json::object();
  Json prompt_list = Json::array();
  for (const auto& prompt : prompts) prompt_list.push_back(prompt.to_json());
  document["prompts"] = std::move(prompt_list);
  Json settings_object = Json::object();
  for (const auto& [key, value] : settings) settings_object[key] = value;
  document["settings"] = std::move(settings_object);
  document["export_time"] = export_time;
  return compact_text(document);
}

void ExportData::to_pretty_json(std::string& out) const {
  out += '{';
  begin_member(out, "prompts", 0, true);
  if (prompts.empty()) {
    out += "[]";
  } else {
    out += '[';
    for (std::size_t i = 0; i < prompts.size(); ++i) {
      if (i > 0) out += ',';
      out += '\n';
      out += indent(2);
      prompts[i].to_pretty_json(out, 2);
    }
    out += '\n';
    out += indent(1);
    out += ']';
  }
  begin_member(out, "settings", 0, false);
  Json settings_object = Json::object();
  for (const auto& [key, value] : settings) settings_object[key] = value;
  append_indented_json(out, settings_object, 1);
  begin_member(out, "export_time", 0, false);
  append_indented_json(out, export_time, 1);
  out += "\n}";
}

DbResult<ExportData> Database::export_data() {
  ExportData data;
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
      data.prompts.push_back(std::move(*prompt));
    }
    stmt->reset();
  }
  auto settings = Statement::prepare(connection(), kExportSettingsSql);
  QUILLCASE_TRY(settings);
  for (;;) {
    auto has_row = settings->step();
    QUILLCASE_TRY(has_row);
    if (!*has_row) break;
    auto key = settings->row().text(0);
    QUILLCASE_TRY(key);
    auto value = settings->row().text(1);
    QUILLCASE_TRY(value);
    data.settings[std::move(*key)] = std::move(*value);
  }
  data.export_time = now_timestamp();
  return data;
}

}  // namespace quillcase::store
