// A store opened on a real SQLite file in a fresh temp folder, with raw-SQL helpers that lay out
// exactly the rows a read test needs (bypassing the store's own writers on purpose).
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "store/database.h"
#include "store/sql.h"

namespace quillcase::store::testing {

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
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quillcase-read-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    reopen();
  }

  void TearDown() override {
    db_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  void reopen() {
    db_.reset();
    auto opened = Database::open(path());
    ASSERT_TRUE(opened) << opened.error().text();
    db_.emplace(std::move(*opened));
  }

  std::filesystem::path path() const { return dir_ / "prompts.db"; }
  Database& db() { return *db_; }
  sqlite3* raw() { return db_->connection(); }

  void exec(const std::string& sql) {
    char* message = nullptr;
    int rc = sqlite3_exec(raw(), sql.c_str(), nullptr, nullptr, &message);
    ASSERT_EQ(rc, SQLITE_OK) << (message != nullptr ? message : "") << " in " << sql;
  }

  // Empties the library (the handle stays open, so no sample prompts come back).
  void clear() {
    exec("DELETE FROM versions");
    exec("DELETE FROM prompts");
  }

  std::int64_t add(const RowSpec& spec) {
    auto inserted = execute(
        raw(),
        "INSERT INTO prompts (name, source, notes, tags, pinned, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        {std::string_view(spec.name), sql_opt(spec.source), sql_opt(spec.notes),
         std::string_view(spec.tags), spec.pinned, std::string_view(spec.created_at),
         std::string_view(spec.updated_at)});
    EXPECT_TRUE(inserted) << inserted.error().text();
    std::int64_t id = last_insert_rowid(raw());
    if (spec.content) {
      std::int64_t version = add_version(id, "1.0.0", *spec.content, spec.created_at);
      auto linked = execute(raw(), "UPDATE prompts SET current_version_id = ?1 WHERE id = ?2",
                            {version, id});
      EXPECT_TRUE(linked) << linked.error().text();
    }
    return id;
  }

  std::int64_t add_version(std::int64_t prompt_id, const std::string& number,
                           const std::string& content, const std::string& created_at,
                           std::optional<std::int64_t> parent = std::nullopt) {
    SqlValue parent_value = std::monostate{};
    if (parent) parent_value = *parent;
    auto inserted = execute(raw(),
                            "INSERT INTO versions (prompt_id, version, content, created_at, "
                            "parent_version_id) VALUES (?1, ?2, ?3, ?4, ?5)",
                            {prompt_id, std::string_view(number), std::string_view(content),
                             std::string_view(created_at), parent_value});
    EXPECT_TRUE(inserted) << inserted.error().text();
    return last_insert_rowid(raw());
  }

  std::int64_t count(const std::string& table) {
    auto stmt = Statement::prepare(raw(), "SELECT COUNT(*) FROM " + table);
    EXPECT_TRUE(stmt);
    auto value = stmt->query_one([](const Row& row) { return row.i64(0); });
    EXPECT_TRUE(value);
    return value ? *value : -1;
  }

 private:
  std::filesystem::path dir_;
  std::optional<Database> db_;
};

inline std::vector<std::string> names_of(const std::vector<Prompt>& prompts) {
  std::vector<std::string> names;
  for (const auto& prompt : prompts) names.push_back(prompt.name);
  return names;
}

}  // namespace quillcase::store::testing
