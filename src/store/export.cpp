/*
 * Reads and writes the export document. The tree reader turns a parsed JSON value into a Version,
 * PromptWithVersions or ExportData by walking the record's field description and sending each
 * member to read_value by the member's C++ type, recursing through read_json_list for lists of
 * records. ExportWriter opens the document and the prompt array when built, takes prompts one at a
 * time, and closes everything in finish, which must come last. Database::read_export hands prompts
 * from the database to a callback one by one, so export_data gathers them in memory while
 * write_export streams them straight into text.
 */
#include "store/export.h"

#include <fmt/format.h>

#include <functional>
#include <optional>
#include <type_traits>

#include "store/database.h"
#include "store/record_fields.h"
#include "store/record_json.h"
#include "store/sql.h"
#include "util/try.h"

namespace quillcase::store {

namespace {

// Ordered by id, so every export lists the prompts in the same order.
constexpr std::string_view kExportPromptsSql =
    "SELECT id, name, source, notes, tags, pinned, created_at, updated_at, current_version_id\n"
    "             FROM prompts ORDER BY id";
// No ORDER BY is needed: the rows land in an unordered map, so their order is lost anyway.
constexpr std::string_view kExportSettingsSql = "SELECT key, value FROM settings";

// The tree reader: a record from a parsed JSON value, field by field as its description says.

template <document::Described Record>
ReadResult<Record> read_record(const nlohmann::json& value);

// Fills `settings` (an object whose members are all strings); the error is the message.
ReadResult<void> read_settings(const nlohmann::json& value, Settings& settings) {
  if (!value.is_object()) return std::unexpected(invalid_type_message(value, "a map"));
  // Cleared first, so members from an earlier fill of the same map do not survive into this read.
  settings.clear();
  for (const auto& [key, member] : value.items()) {
    if (!member.is_string()) return std::unexpected(invalid_type_message(member, "a string"));
    settings[key] = member.get<std::string>();
  }
  return {};
}

template <typename T>
ReadResult<void> assign(T& target, ReadResult<T>&& read) {
  // On an error this returns early, so the target keeps its old value.
  QUILLCASE_TRY(read);
  target = std::move(*read);
  return {};
}

// One field's value into its member, by the member's type.
template <typename T>
ReadResult<void> read_value(const nlohmann::json& value, T& target) {
  // The last branch takes any other type as a vector of described records (prompts or versions); a
  // type that matches none fails to compile at value_type or read_record.
  if constexpr (std::is_same_v<T, std::int64_t>) {
    return assign(target, read_json_i64<>(value));
  } else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>) {
    return assign(target, read_json_opt_i64<>(value));
  } else if constexpr (std::is_same_v<T, std::string>) {
    return assign(target, read_json_string<>(value));
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    return assign(target, read_json_opt_string<>(value));
  } else if constexpr (std::is_same_v<T, bool>) {
    return assign(target, read_json_bool<>(value));
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    return assign(target, read_json_string_list<>(value));
  } else if constexpr (std::is_same_v<T, Settings>) {
    return read_settings(value, target);
  } else {
    using Record = typename T::value_type;
    return assign(target, read_json_list<Record>(value, read_record<Record>));
  }
}

// A record given as an object (members in ascending byte order of their names, which is the
// order nlohmann::json keeps them in; other members skipped; then the required fields checked
// in field order) or as an array of all fields in field order. The error is the first problem's
// message.
template <document::Described Record>
ReadResult<Record> read_record(const nlohmann::json& value) {
  using document::Description;
  constexpr std::size_t kCount = document::kFieldCount<Record>;
  Record record;
  // with_field turns the runtime index into that field's member pointer, so one lambda reads every
  // field type.
  auto read_field = [&](std::size_t index, const nlohmann::json& member) {
    return document::with_field<Record>(
        index, [&](const auto& field) { return read_value(member, record.*field.member); });
  };
  if (value.is_object()) {
    unsigned given = 0;
    for (const auto& [name, member] : value.items()) {
      const std::size_t index = document::field_index<Record>(name);
      // kCount is the not-a-field answer: such members are skipped without being read.
      if (index == kCount) continue;
      QUILLCASE_TRY(read_field(index, member));
      // One bit per field index, so a record needs fewer than 32 fields; PromptWithVersions has
      // ten.
      given |= 1u << index;
    }
    const unsigned missing = document::kRequiredMask<Record> & ~given;
    // Walked in field order, so the message names the first missing field in description order: a
    // PromptWithVersions object holding only "id" fails with "missing field `name`".
    for (std::size_t i = 0; i < kCount; ++i) {
      if (missing & (1u << i)) {
        return std::unexpected(fmt::format("missing field `{}`", document::kFieldNames<Record>[i]));
      }
    }
    return record;
  }
  if (value.is_array()) {
    const std::size_t length = value.size();
    // In the array form every field needs an element, optional ones included (as null); two
    // elements for an ExportData fail with "invalid length 2, expected struct ExportData with 3
    // elements".
    for (std::size_t i = 0; i < kCount; ++i) {
      if (i >= length) {
        return std::unexpected(fmt::format("invalid length {}, expected struct {} with {} elements",
                                           length, Description<Record>::name, kCount));
      }
      QUILLCASE_TRY(read_field(i, value[i]));
    }
    // Checked only after every field is read, so in an overlong array a bad element reports its
    // own error first.
    if (length > kCount) {
      return std::unexpected(
          fmt::format("invalid length {}, expected fewer elements in array", length));
    }
    return record;
  }
  return std::unexpected(
      invalid_type_message(value, fmt::format("struct {}", Description<Record>::name)));
}

// The versions stay empty here; read_export fills them with a separate query.
DbResult<PromptWithVersions> prompt_with_versions_from_row(const Row& row) {
  PromptWithVersions prompt;
  QUILLCASE_TRY(read_prompt_fields(row, prompt));
  return prompt;
}

}  // namespace

std::expected<Version, std::string> Version::from_json(const nlohmann::json& value) {
  return read_record<Version>(value);
}

std::expected<PromptWithVersions, std::string> PromptWithVersions::from_json(
    const nlohmann::json& value) {
  return read_record<PromptWithVersions>(value);
}

std::expected<ExportData, std::string> ExportData::from_json(const nlohmann::json& value) {
  return read_record<ExportData>(value);
}

ExportWriter::ExportWriter(std::string& out, int indent) : json_(out, indent) {
  // The document and the "prompts" array are opened here, so add_prompt can append elements at
  // once.
  json_.begin_object();
  json_.key("prompts");
  json_.begin_array();
}

void ExportWriter::finish(const Settings& settings, std::string_view export_time) {
  json_.end_array();
  json_.key("settings");
  json_.begin_object();
  // Written in the map's iteration order, so the settings' order in the text is not fixed.
  for (const auto& [key, value] : settings) json_.member(key, value);
  json_.end_object();
  // The keys come out as prompts, settings, export_time, the field order of ExportData's
  // description.
  json_.member("export_time", std::string(export_time));
  json_.end_object();
}

void ExportData::write_json(std::string& out, int indent) const {
  // Going through ExportWriter makes the in-memory and the streamed export write the same text.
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
    // The braces destroy the prompt statement before the settings statement is prepared.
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
  // Stamped after the read, so the time is when the library was read, not when it began.
  data.export_time = now_timestamp();
  return data;
}

DbResult<void> Database::write_export(std::string& out, int indent) {
  ExportWriter writer(out, indent);
  // On an error, `out` keeps whatever was appended before it.
  auto settings = read_export([&](PromptWithVersions&& prompt) { writer.add_prompt(prompt); });
  QUILLCASE_TRY(settings);
  writer.finish(*settings, now_timestamp());
  return {};
}

}  // namespace quillcase::store
