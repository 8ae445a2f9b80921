// The command frame every command runs: arguments, application data folder, store, one
// operation, release, one reply.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "commands/call.h"
#include "store/database.h"
#include "store/json.h"
#include "util/try.h"

namespace quillcase::commands {

// A command's outcome: a compact JSON text, or one failure text.
using Reply = std::expected<std::string, std::string>;

inline constexpr std::string_view kDataDirPrefix = "Failed to get app data dir: ";
inline constexpr std::string_view kDatabasePrefix = "Database error: ";
inline constexpr std::string_view kDatabaseFile = "prompts.db";

// The per-user data folder ($XDG_DATA_HOME, else ~/.local/share) joined with the identifier;
// "unknown path" when no such folder can be had. Neither tests nor creates it.
std::expected<std::filesystem::path, std::string> app_data_dir(const AppHandle& app);

// Opens "prompts.db" in the application data folder; the failure text carries its prefix.
std::expected<store::Database, std::string> open_database(const AppHandle& app);

// Opens the store, runs `operation` on it and releases the store before returning. The
// operation returns DbResult<Json>; a failure gets `prefix` before its text.
template <typename Operation>
Reply run_with_store(const AppHandle& app, std::string_view prefix, Operation&& operation) {
  std::expected<std::string, std::string> reply;
  {
    auto db = open_database(app);
    QUILLCASE_TRY(db);
    auto value = operation(*db);
    if (!value) return std::unexpected(std::string(prefix) + value.error().text());
    reply = store::compact_text(*value);
  }
  return reply;
}

// The value of an operation that returns nothing, written as null.
inline store::DbResult<store::Json> null_value(store::DbResult<void> done) {
  QUILLCASE_TRY(done);
  return store::Json(nullptr);
}

// Settles the page's promise with the reply.
void send_reply(Responder& responder, Reply reply);

}  // namespace quillcase::commands

// Reads one argument into `var`; the first refused argument ends the command with its text.
#define QUILLCASE_READ_ARG(var, reader) \
  auto var = (reader);                  \
  QUILLCASE_TRY(var)
