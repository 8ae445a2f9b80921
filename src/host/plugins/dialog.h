// The dialog plugin: the GTK file chooser for save and open, and message dialogs for ask,
// confirm and message. Options come as {"options": {...}} or as the top-level object.
// Thread rule: GTK main thread; each dialog answers its call when the user closes it.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "host/plugin.h"

namespace quillcase::host::plugins {

// The texts of a save or open dialog: the call's title, else one in the page's language
// ("保存文件", "打开文件"); the buttons from GTK's own translations of "_Cancel", "_Save" and
// "_Open", in the user's language.
struct FileDialogTexts {
  std::string title;
  std::string cancel;
  std::string accept;
};
FileDialogTexts file_dialog_texts(bool saving, const nlohmann::json& options);

std::unique_ptr<Plugin> make_dialog();

}  // namespace quillcase::host::plugins
