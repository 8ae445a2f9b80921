// The store handle: one open SQLite connection to "prompts.db" and every store operation.
// Thread rule: a Database is opened, used and released by one command on one worker thread;
// it is never shared between threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/categories.h"
#include "store/db_error.h"
#include "store/export.h"
#include "store/prompt.h"
#include "store/requests.h"
#include "store/search.h"
#include "store/version.h"
#include "util/handle.h"

struct sqlite3;

namespace quillcase::store {

struct CloseConnection {
  void operator()(sqlite3* db) const noexcept;
};

class Database {
 public:
  // Opens (creating when missing) the database file, makes sure the schema and the default
  // setting exist and adds the sample prompts to an empty library, unless one of them or of
  // their versions would get an id beyond kMaxSafeId: then none is added and the open succeeds.
  static DbResult<Database> open(std::filesystem::path path);

  Database(Database&&) noexcept = default;
  Database& operator=(Database&&) noexcept = default;

  // Listing.
  DbResult<std::vector<Prompt>> get_all_prompts();

  // Search, tags, sources and category listing.
  DbResult<SearchResult> search_prompts(const std::string& query,
                                        const std::vector<std::string>& tags,
                                        const std::vector<std::string>& sources);
  DbResult<std::vector<std::string>> get_all_tags();
  DbResult<std::vector<std::string>> get_all_sources();
  DbResult<std::vector<Prompt>> get_prompts_by_category(const std::string& category);

  // Creating and updating. A create, an update as a new version and a roll-back whose new row
  // would get an id beyond kMaxSafeId are refused with id_out_of_range, writing nothing; an
  // update in place adds no row.
  DbResult<std::int64_t> create_prompt(CreatePromptRequest request);
  DbResult<void> update_prompt(std::int64_t id, UpdatePromptRequest request);

  // Version history. The clean-up runs inside the transaction of the update or roll-back that
  // calls it.
  DbResult<void> cleanup_old_versions(std::int64_t prompt_id);
  DbResult<std::vector<Version>> get_prompt_versions(std::int64_t prompt_id);
  DbResult<void> rollback_to_version(std::int64_t prompt_id, std::int64_t version_id,
                                     const std::string& version_type);

  // Deleting, pinning and settings.
  DbResult<void> delete_prompt(std::int64_t id);
  DbResult<void> toggle_pin(std::int64_t id);
  DbResult<std::optional<std::string>> get_setting(const std::string& key);
  DbResult<void> set_setting(const std::string& key, const std::string& value);

  // Category counts.
  DbResult<CategoryCounts> get_category_counts();

  // Export and import. The export holds every prompt by id with its versions newest first,
  // then the settings and the time of the export, all from one read of the database.
  DbResult<ExportData> export_data();
  // The export document's text (kCompact or kIndented), appended to `out` prompt by prompt as
  // the library is read, without holding the whole document. On failure `out` holds a part.
  DbResult<void> write_export(std::string& out, int indent);
  // Refuses a document with an id out of range (check_id_range) before touching the library.
  DbResult<void> import_data(ExportData data);

  // The database file as SQLite opened it (an absolute path).
  std::filesystem::path file_path() const;

  // The raw connection, for the store's own statement helpers and for tests.
  sqlite3* connection() const noexcept { return db_.get(); }

 private:
  explicit Database(sqlite3* db) noexcept : db_(db) {}
  DbResult<void> add_sample_prompts();
  // Reads the library in export order, handing each prompt with its versions to `on_prompt`
  // as it is read; then the settings.
  DbResult<Settings> read_export(const std::function<void(PromptWithVersions&&)>& on_prompt);

  Handle<sqlite3*, CloseConnection> db_;
};

// UTC RFC 3339 text with "+00:00"; the fraction has 0, 3, 6 or 9 digits.
std::string format_timestamp(std::chrono::sys_time<std::chrono::nanoseconds> instant);
// One reading of the clock in that form.
std::string now_timestamp();

// The tags column text: a compact JSON array of strings.
std::string encode_tags(const std::vector<std::string>& tags);

}  // namespace quillcase::store
