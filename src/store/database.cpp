#include "store/database.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

#include "store/ids.h"
#include "store/samples.h"
#include "store/sql.h"
#include "store/transaction.h"
#include "store/utf8.h"
#include "store/version_history.h"
#include "util/try.h"

namespace quillcase::store {

void CloseConnection::operator()(sqlite3* db) const noexcept { sqlite3_close(db); }

namespace {

constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
static_assert(kOpenFlags == 0x8046);

// A statement that meets a lock held by another connection waits up to this long.
constexpr std::chrono::milliseconds kBusyTimeout{5000};
constexpr std::chrono::milliseconds kBusyPoll{1};

constexpr std::string_view kCreatePrompts =
    "CREATE TABLE IF NOT EXISTS prompts (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    name TEXT NOT NULL,\n"
    "    source TEXT,\n"
    "    notes TEXT,\n"
    "    tags TEXT,\n"
    "    pinned INTEGER DEFAULT 0,\n"
    "    created_at TEXT NOT NULL,\n"
    "    updated_at TEXT NOT NULL,\n"
    "    current_version_id INTEGER\n"
    ")";

constexpr std::string_view kCreateVersions =
    "CREATE TABLE IF NOT EXISTS versions (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    prompt_id INTEGER NOT NULL,\n"
    "    version TEXT NOT NULL,\n"
    "    content TEXT NOT NULL,\n"
    "    created_at TEXT NOT NULL,\n"
    "    parent_version_id INTEGER,\n"
    "    FOREIGN KEY(prompt_id) REFERENCES prompts(id) ON DELETE CASCADE\n"
    ")";

constexpr std::string_view kCreateSettings =
    "CREATE TABLE IF NOT EXISTS settings (\n"
    "    key TEXT PRIMARY KEY,\n"
    "    value TEXT NOT NULL\n"
    ")";

constexpr std::string_view kTables[] = {
    "PRAGMA foreign_keys = ON",
    kCreatePrompts,
    kCreateVersions,
    kCreateSettings,
};

// Looked up first, so that an open that finds the row (every open but the first) writes
// nothing and takes no write lock.
constexpr std::string_view kHasDefaultSetting =
    "SELECT COUNT(*) FROM settings WHERE key = 'version_cleanup_threshold'";
constexpr std::string_view kInsertDefaultSetting =
    "INSERT OR IGNORE INTO settings (key, value) VALUES ('version_cleanup_threshold', '200')";

constexpr std::string_view kIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_prompts_updated_at ON prompts(updated_at)",
    "CREATE INDEX IF NOT EXISTS idx_versions_prompt_id ON versions(prompt_id)",
};

constexpr std::string_view kCountPrompts = "SELECT COUNT(*) FROM prompts";

constexpr std::string_view kInsertSamplePrompt =
    "INSERT INTO prompts (name, source, notes, tags, pinned, created_at, updated_at)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";

// SQLite must allow use from several threads: built thread-safe and not configured for
// single-thread mode (where it hands out the marker mutex 8).
bool sqlite_is_multithreaded() {
  if (sqlite3_threadsafe() == 0) return false;
  if (sqlite3_libversion_number() >= 3007000) {
    sqlite3_mutex* mutex = sqlite3_mutex_alloc(SQLITE_MUTEX_FAST);
    bool single = mutex == reinterpret_cast<sqlite3_mutex*>(8);
    sqlite3_mutex_free(mutex);
    if (single) return false;
  }
  return true;
}

// Inserts the default clean-up threshold when its row is missing. A failed look-up goes on to
// the insert, whose own failure is then the open's.
DbResult<void> ensure_default_setting(sqlite3* db) {
  auto stmt = Statement::prepare(db, kHasDefaultSetting);
  if (stmt) {
    auto found = stmt->query_one([](const Row& row) { return row.i64(0); });
    stmt->reset();
    if (found && *found > 0) return {};
  }
  return execute(db, kInsertDefaultSetting);
}

// The busy handler: looks for the lock again every millisecond until the busy timeout has
// passed since the first refusal, then gives up ("database is locked"). SQLite's own timeout
// handler looks ever more rarely (every 100 ms after the first quarter second), so with several
// writers at once a command that has waited long kept losing the lock to newer ones and failed;
// at one pace every waiter has the same chance. A connection is used on one thread only, and a
// wait ends before its thread starts another, so the start can live in a thread-local.
int wait_for_lock(void*, int attempt) noexcept {
  thread_local std::chrono::steady_clock::time_point started;
  const auto now = std::chrono::steady_clock::now();
  if (attempt == 0) started = now;
  if (now - started >= kBusyTimeout) return 0;
  std::this_thread::sleep_for(kBusyPoll);
  return 1;
}

DbResult<std::int32_t> count_prompts(sqlite3* db) {
  auto stmt = Statement::prepare(db, kCountPrompts);
  QUILLCASE_TRY(stmt);
  return stmt->query_one([](const Row& row) { return row.i32(0); });
}

}  // namespace

std::string format_timestamp(std::chrono::sys_time<std::chrono::nanoseconds> instant) {
  using namespace std::chrono;
  auto day = floor<days>(instant);
  year_month_day date{day};
  hh_mm_ss<nanoseconds> time{instant - day};
  auto nanos = static_cast<long long>(time.subseconds().count());
  std::string fraction;
  if (nanos != 0) {
    if (nanos % 1000000 == 0) {
      fraction = fmt::format(".{:03}", nanos / 1000000);
    } else if (nanos % 1000 == 0) {
      fraction = fmt::format(".{:06}", nanos / 1000);
    } else {
      fraction = fmt::format(".{:09}", nanos);
    }
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count(),
                     fraction);
}

std::string now_timestamp() {
  return format_timestamp(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

std::string encode_tags(const std::vector<std::string>& tags) {
  Json array = Json::array();
  for (const auto& tag : tags) array.push_back(tag);
  return compact_text(array);
}

DbResult<Database> Database::open(std::filesystem::path path) {
  if (path.has_parent_path()) {
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
  }
  const std::string& text = path.native();
  if (!utf8::is_valid(text)) return db_error("Invalid path: " + text);
  if (auto nul = text.find('\0'); nul != std::string::npos) {
    return db_error(fmt::format("nul byte found in provided data at position: {}", nul));
  }
  if (!sqlite_is_multithreaded()) return db_error(kSingleThreaded);

  Handle<sqlite3*, CloseConnection> connection;
  int rc = sqlite3_open_v2(text.c_str(), connection.out(), kOpenFlags, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = connection ? connection_message(connection.get()) : sqlite3_errstr(rc);
    if ((rc & 0xFF) == SQLITE_CANTOPEN) message += ": " + text;
    return db_error(std::move(message));
  }
  sqlite3* raw = connection.get();
  Database db(connection.release());
  sqlite3_extended_result_codes(raw, 1);
  if (sqlite3_busy_handler(raw, wait_for_lock, nullptr) != SQLITE_OK) {
    return db_error(connection_message(raw));
  }

  for (std::string_view statement : kTables) {
    QUILLCASE_TRY(execute(raw, statement));
  }
  QUILLCASE_TRY(ensure_default_setting(raw));
  for (std::string_view statement : kIndexes) {
    QUILLCASE_TRY(execute(raw, statement));
  }

  auto count = count_prompts(raw);
  if (!count || *count <= 0) {
    QUILLCASE_TRY(db.add_sample_prompts());
  }
  return db;
}

std::filesystem::path Database::file_path() const {
  const char* name = sqlite3_db_filename(db_.get(), "main");
  return std::filesystem::path(name != nullptr ? name : "");
}

// Adds the sample prompts when the library is empty. The count is taken again inside a write
// transaction, so two first opens at the same moment add them only once.
DbResult<void> Database::add_sample_prompts() {
  sqlite3* raw = db_.get();
  auto transaction = Transaction::begin(raw, Transaction::Begin::immediate);
  QUILLCASE_TRY(transaction);
  auto count = count_prompts(raw);
  if (count && *count > 0) return transaction->commit();
  // All of them or none: when the ids run out, the library stays empty and the open goes on,
  // so the commands (the import above all) still work on it.
  const auto samples = static_cast<std::int64_t>(sample_prompts().size());
  auto taken = highest_taken_ids(raw);
  QUILLCASE_TRY(taken);
  if (!check_ids_after(taken->prompts, samples) || !check_ids_after(taken->versions, samples)) {
    return transaction->commit();
  }

  auto insert_all = [&]() -> DbResult<void> {
    const std::string timestamp = now_timestamp();
    for (const SamplePrompt& sample : sample_prompts()) {
      std::vector<std::string> tags(sample.tags.begin(), sample.tags.end());
      const std::string tags_text = encode_tags(tags);
      QUILLCASE_TRY(execute(raw, kInsertSamplePrompt,
                            {sample.name, sample.source, sample.notes, std::string_view(tags_text),
                             std::int64_t{sample.pinned ? 1 : 0}, std::string_view(timestamp),
                             std::string_view(timestamp)}));
      std::int64_t prompt_id = last_insert_rowid(raw);
      QUILLCASE_TRY(add_first_version(raw, prompt_id, sample.content, timestamp));
    }
    return {};
  };

  auto result = insert_all();
  // What was stored before a failure stays, as it would without the transaction; a failed
  // commit rolls back as the transaction's scope ends.
  auto committed = transaction->commit();
  QUILLCASE_TRY(result);
  QUILLCASE_TRY(committed);
  std::fputs(fmt::format("✅ 已初始化 {} 个默认提示词\n", sample_prompts().size()).c_str(), stdout);
  std::fflush(stdout);
  return {};
}

}  // namespace quillcase::store
