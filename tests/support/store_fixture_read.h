// A store on a real SQLite file in a scratch folder, with raw-SQL helpers that lay out exactly
// the rows a read test needs (bypassing the store's own writers on purpose).
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "store/database.h"
#include "store/sql.h"
#include "support/raw_sql.h"
#include "support/scratch_dir.h"
#include "support/temp_store.h"

namespace quillcase::testing {

struct RowSpec {
  std::string name{};
  std::optional<std::string> source{};
  std::optional<std::string> notes{};
  std::string tags = "[]";  // the raw tags column text
  std::int64_t pinned = 0;
  std::string created_at = "2024-01-01T00:00:00+00:00";
  std::string updated_at = "2024-01-01T00:00:00+00:00";
  std::optional<std::string> content{};  // none: no version, current_version_id NULL
};

class StoreReadFixture : public ::testing::Test {
 protected:
  void SetUp() override { reopen(); }

  void reopen() {
    db_.reset();
    db_.emplace(open_temp_store(folder_));
  }

  std::filesystem::path path() const { return folder_ / "prompts.db"; }
  store::Database& db() { return *db_; }
  sqlite3* raw() { return db_->connection(); }

  void exec(const std::string& sql) { exec_sql(db(), sql); }

  // Empties the library (the handle stays open, so no sample prompts come back).
  void clear() {
    exec("DELETE FROM versions");
    exec("DELETE FROM prompts");
  }

  std::int64_t add(const RowSpec& spec) {
    exec_sql(db(),
             "INSERT INTO prompts (name, source, notes, tags, pinned, created_at, updated_at) "
             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
             {std::string_view(spec.name), store::sql_opt(spec.source), store::sql_opt(spec.notes),
              std::string_view(spec.tags), spec.pinned, std::string_view(spec.created_at),
              std::string_view(spec.updated_at)});
    if (HasFatalFailure()) return -1;
    std::int64_t id = store::last_insert_rowid(raw());
    if (spec.content) {
      std::int64_t version = add_version(id, "1.0.0", *spec.content, spec.created_at);
      exec_sql(db(), "UPDATE prompts SET current_version_id = ?1 WHERE id = ?2", {version, id});
    }
    return id;
  }

  std::int64_t add_version(std::int64_t prompt_id, const std::string& number,
                           const std::string& content, const std::string& created_at,
                           std::optional<std::int64_t> parent = std::nullopt) {
    store::SqlValue parent_value = std::monostate{};
    if (parent) parent_value = *parent;
    exec_sql(db(),
             "INSERT INTO versions (prompt_id, version, content, created_at, "
             "parent_version_id) VALUES (?1, ?2, ?3, ?4, ?5)",
             {prompt_id, std::string_view(number), std::string_view(content),
              std::string_view(created_at), parent_value});
    if (HasFatalFailure()) return -1;
    return store::last_insert_rowid(raw());
  }

  std::int64_t count(const std::string& table) {
    return query_int(db(), "SELECT COUNT(*) FROM " + table);
  }

 private:
  ScratchDir folder_;  // declared first, so the store closes before its folder goes
  std::optional<store::Database> db_;
};

inline std::vector<std::string> names_of(const std::vector<store::Prompt>& prompts) {
  std::vector<std::string> names;
  for (const auto& prompt : prompts) names.push_back(prompt.name);
  return names;
}

}  // namespace quillcase::testing
