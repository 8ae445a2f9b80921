// The save and open dialogs' texts: the call's title or one in the page's language, and the
// buttons in the user's language from GTK's own translations.
#include "host/plugins/dialog.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <clocale>
#include <cstdlib>
#include <string>

namespace {

using quillcase::host::plugins::file_dialog_texts;
using quillcase::host::plugins::FileDialogTexts;

// GTK binds its message domain while it starts, display or not. The zh_CN locale need not be
// installed: with a UTF-8 locale other than "C", gettext follows LANGUAGE.
class DialogTexts : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("LC_ALL", "C.UTF-8", 1);
    gtk_init_check(nullptr, nullptr);
  }
  void TearDown() override { ::unsetenv("LANGUAGE"); }
};

void expect_texts(const FileDialogTexts& texts, const char* title, const char* cancel,
                  const char* accept) {
  EXPECT_EQ(texts.title, title);
  EXPECT_EQ(texts.cancel, cancel);
  EXPECT_EQ(texts.accept, accept);
}

TEST_F(DialogTexts, ChineseButtonsComeFromGtkAndTheTitleFromThePageLanguage) {
  ::setenv("LANGUAGE", "zh_CN", 1);
  const nlohmann::json export_options = {
      {"options",
       {{"defaultPath", "quillcase-export-2024-12-14.json"},
        {"filters", {{{"name", "JSON文件"}, {"extensions", {"json"}}}}}}}};
  expect_texts(file_dialog_texts(true, export_options), "保存文件", "取消(_C)", "保存(_S)");
  expect_texts(file_dialog_texts(false, nlohmann::json::object()), "打开文件", "取消(_C)",
               "打开(_O)");
  // A title the call gives is used as it is; an empty one counts as none.
  expect_texts(file_dialog_texts(true, {{"options", {{"title", "导出"}}}}), "导出", "取消(_C)",
               "保存(_S)");
  expect_texts(file_dialog_texts(false, {{"title", ""}}), "打开文件", "取消(_C)", "打开(_O)");
}

TEST_F(DialogTexts, WithoutATranslationTheButtonsKeepGtksOwnTexts) {
  ::setenv("LANGUAGE", "xx", 1);
  expect_texts(file_dialog_texts(true, nullptr), "保存文件", "_Cancel", "_Save");
  expect_texts(file_dialog_texts(false, nullptr), "打开文件", "_Cancel", "_Open");
}

}  // namespace
