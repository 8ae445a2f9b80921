// A fresh "prompts.db" in a scratch folder, opened by the store itself.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>

#include "store/database.h"
#include "support/scratch_dir.h"

namespace quillcase::testing {

// Opens a new store (with its eight sample prompts) in a temp folder; the line that the first
// open prints is swallowed.
inline store::Database open_temp_store(const ScratchDir& folder) {
  ::testing::internal::CaptureStdout();
  auto db = store::Database::open(folder.path() / "prompts.db");
  ::testing::internal::GetCapturedStdout();
  if (!db) {
    ADD_FAILURE() << "open failed: " << db.error().text();
    std::abort();
  }
  return std::move(*db);
}

}  // namespace quillcase::testing
