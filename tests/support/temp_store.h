// A fresh "prompts.db" in a scratch folder, opened by the store itself.
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

#include "store/database.h"
#include "support/scratch_dir.h"

namespace quillcase::testing {

// Opens a new store (with its eight sample prompts) in a temp folder; the line that the first
// open prints is swallowed. A failed open is thrown with its text, which fails the calling test
// (or fixture) with that text.
inline store::Database open_temp_store(const ScratchDir& folder) {
  ::testing::internal::CaptureStdout();
  auto db = store::Database::open(folder.path() / "prompts.db");
  ::testing::internal::GetCapturedStdout();
  if (!db) throw std::runtime_error("the store cannot be opened: " + db.error().text());
  return std::move(*db);
}

}  // namespace quillcase::testing
