/*
 * Commands for tags, sources, category counts, settings, export and import. Each one reads its
 * arguments first, so a refused argument is the reply before any store is opened. Most then hand
 * run_with_store a lambda that turns a DbResult into Json, and the store is released before the
 * compact reply is made. The export commands open the store themselves because the store writes
 * the export text into a string, not into a Json value.
 */
#include <nlohmann/json.hpp>

#include "commands/args.h"
#include "commands/commands.h"
#include "commands/file_write.h"
#include "commands/import_argument.h"
#include "util/try.h"

namespace quillcase::commands {

namespace {

// Passes a store failure through unchanged; otherwise wraps the texts as a JSON array, which is
// empty when there are none.
store::DbResult<store::Json> text_list(store::DbResult<std::vector<std::string>> texts) {
  QUILLCASE_TRY(texts);
  return store::Json(*texts);
}

constexpr std::string_view kExportPrefix = "Failed to export data: ";
constexpr std::string_view kWritePrefix = "Failed to write file: ";
constexpr std::string_view kImportPrefix = "Failed to import data: ";

}  // namespace

Reply get_all_tags(const AppHandle& app, const Arguments&) {
  // The arguments are ignored; any value is accepted.
  return run_with_store(app, "Failed to get tags: ", [](store::Database& db) {
    return text_list(db.get_all_tags());
  });
}

Reply get_all_sources(const AppHandle& app, const Arguments&) {
  return run_with_store(app, "Failed to get sources: ", [](store::Database& db) {
    return text_list(db.get_all_sources());
  });
}

Reply get_prompts_by_category(const AppHandle& app, const Arguments& args) {
  QUILLCASE_READ_ARG(category, read_text(args, "get_prompts_by_category", "category"));
  return run_with_store(app, "Failed to get prompts by category: ",
                        [&](store::Database& db) -> store::DbResult<store::Json> {
                          auto prompts = db.get_prompts_by_category(*category);
                          QUILLCASE_TRY(prompts);
                          return store::prompts_to_json(*prompts);
                        });
}

Reply get_category_counts(const AppHandle& app, const Arguments&) {
  return run_with_store(app, "Failed to get category counts: ",
                        [](store::Database& db) -> store::DbResult<store::Json> {
                          auto counts = db.get_category_counts();
                          QUILLCASE_TRY(counts);
                          return counts->to_json();
                        });
}

Reply get_setting(const AppHandle& app, const Arguments& args) {
  QUILLCASE_READ_ARG(key, read_text(args, "get_setting", "key"));
  return run_with_store(
      app, "Failed to get setting: ", [&](store::Database& db) -> store::DbResult<store::Json> {
        auto value = db.get_setting(*key);
        QUILLCASE_TRY(value);
        // A key with no stored value replies null rather than failing.
        if (!*value) return store::Json(nullptr);
        // The first dereference takes the optional out of the result; the second takes the text
        // out of the optional.
        return store::Json(**value);
      });
}

Reply set_setting(const AppHandle& app, const Arguments& args) {
  constexpr std::string_view kCommand = "set_setting";
  QUILLCASE_READ_ARG(key, read_text(args, kCommand, "key"));
  QUILLCASE_READ_ARG(value, read_text(args, kCommand, "value"));
  return run_with_store(app, "Failed to set setting: ", [&](store::Database& db) {
    return null_value(db.set_setting(*key, *value));
  });
}

namespace {

// The export document in the form `indent` asks for, written while the store reads it.
Reply export_text(store::Database& db, int indent) {
  std::string text;
  // The store writes the document into `text` as it reads. On failure, the partly filled text is
  // dropped and only the prefixed error is returned.
  if (auto written = db.write_export(text, indent); !written) {
    return std::unexpected(std::string(kExportPrefix) + written.error().text());
  }
  return text;
}

}  // namespace

Reply export_data(const AppHandle& app, const Arguments&) {
  auto db = open_database(app);
  QUILLCASE_TRY(db);
  // Compact form for a reply that goes back to the page.
  return export_text(*db, store::kCompact);
}

Reply export_data_to_file(const AppHandle& app, const Arguments& args) {
  QUILLCASE_READ_ARG(file_path, read_text(args, "export_data_to_file", "filePath"));
  // The store stays open through writing the file.
  auto db = open_database(app);
  QUILLCASE_TRY(db);
  // Indented form for a file meant to be read by people.
  auto text = export_text(*db, store::kIndented);
  QUILLCASE_TRY(text);
  // Passing the store's own path lets the writer refuse to overwrite the database or its -journal,
  // -wal and -shm files.
  if (auto written =
          write_file_replacing(std::filesystem::path(*file_path), *text, db->file_path());
      !written) {
    return std::unexpected(std::string(kWritePrefix) + written.error());
  }
  // Success replies the JSON text null, the same reply null_value gives to the other commands.
  return std::string("null");
}

Reply import_data(const AppHandle& app, const Arguments& args) {
  // The whole document is read before the store is opened: a refused one touches nothing.
  auto document = read_export_data_argument(args);
  QUILLCASE_TRY(document);
  // So are ids the page could not name exactly.
  if (auto ids = store::check_id_range(*document); !ids) {
    return std::unexpected(std::string(kImportPrefix) + ids.error().text());
  }
  return run_with_store(app, kImportPrefix, [&](store::Database& db) {
    // The document is moved into the store; it is not used again after this call.
    return null_value(db.import_data(std::move(*document)));
  });
}

}  // namespace quillcase::commands
