#include "host/plugins/dialog.h"

#include <gtk/gtk.h>

#include "glib_util/glib_handle.h"
#include "glib_util/user_data.h"

// The file chooser's accept button. It answers as soon as it is activated: a GtkButton that is
// activated (by Return, or by the file chooser itself once it has checked the chosen name) first
// shows itself pressed for a quarter of a second, and a save answered with Return is activated
// twice, so the dialog would answer half a second after the key.
struct QuillcaseAnswerButton {
  GtkButton parent;
};
struct QuillcaseAnswerButtonClass {
  GtkButtonClass parent_class;
};

G_DEFINE_TYPE(QuillcaseAnswerButton, quillcase_answer_button, GTK_TYPE_BUTTON)

static void quillcase_answer_button_class_init(QuillcaseAnswerButtonClass* klass) {
  GTK_BUTTON_CLASS(klass)->activate = [](GtkButton* button) { gtk_button_clicked(button); };
}

static void quillcase_answer_button_init(QuillcaseAnswerButton*) {}

namespace quillcase::host::plugins {
namespace {

// GTK 3's gettext domain, which holds the translations of its stock button labels.
constexpr const char* kGtkDomain = "gtk30";
constexpr const char* kSaveTitle = "保存文件";
constexpr const char* kOpenTitle = "打开文件";

const nlohmann::json& options_of(const nlohmann::json& args) {
  static const nlohmann::json empty = nlohmann::json::object();
  if (!args.is_object()) return empty;
  auto it = args.find("options");
  if (it != args.end() && it->is_object()) return *it;
  return args;
}

std::string text_option(const nlohmann::json& options, std::initializer_list<const char*> keys,
                        std::string fallback = {}) {
  for (const char* key : keys) {
    auto it = options.find(key);
    if (it != options.end() && it->is_string()) return it->get<std::string>();
  }
  return fallback;
}

bool bool_option(const nlohmann::json& options, const char* key) {
  auto it = options.find(key);
  return it != options.end() && it->is_boolean() && it->get<bool>();
}

void add_filters(GtkFileChooser* chooser, const nlohmann::json& options) {
  auto it = options.find("filters");
  if (it == options.end() || !it->is_array()) return;
  for (const auto& entry : *it) {
    if (!entry.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_option(entry, {"name"}).c_str());
    if (auto ext = entry.find("extensions"); ext != entry.end() && ext->is_array()) {
      for (const auto& e : *ext) {
        if (!e.is_string()) continue;
        const std::string pattern = e.get<std::string>() == "*" ? "*" : "*." + e.get<std::string>();
        gtk_file_filter_add_pattern(filter, pattern.c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

void apply_default_path(GtkFileChooser* chooser, const std::string& path, bool saving) {
  if (path.empty()) return;
  if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  const bool absolute = g_path_is_absolute(path.c_str());
  if (absolute) {
    gtk_file_chooser_set_current_folder(chooser,
                                        take_text(g_path_get_dirname(path.c_str())).c_str());
  }
  if (saving)
    gtk_file_chooser_set_current_name(chooser,
                                      take_text(g_path_get_basename(path.c_str())).c_str());
  else if (absolute)
    gtk_file_chooser_set_filename(chooser, path.c_str());
}

// A dialog button with that behaviour, its label's underline marking the mnemonic.
GtkWidget* answer_button(const std::string& label) {
  GtkWidget* button = GTK_WIDGET(g_object_new(quillcase_answer_button_get_type(), "label",
                                              label.c_str(), "use-underline", TRUE, nullptr));
  gtk_widget_set_can_default(button, TRUE);
  gtk_widget_show(button);
  return button;
}

// The call a dialog answers when the user closes it; the dialog's response handler owns it.
struct PendingDialog {
  std::shared_ptr<PromiseChannel> promise;
  std::string command;
};

void connect_response(GtkWidget* dialog, GCallback on_response, const PluginCall& call) {
  connect_owned(dialog, "response", on_response, PendingDialog{call.promise, call.command});
}

// A GSList of file names from GTK, freed with its names.
struct FreeNameList {
  void operator()(GSList* names) const noexcept { g_slist_free_full(names, g_free); }
};

void on_chooser_response(GtkDialog* dialog, gint response, gpointer data) {
  const PendingDialog& pending = UserData<PendingDialog>::of(data);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  nlohmann::json answer;  // null when cancelled
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gtk_file_chooser_get_select_multiple(chooser)) {
      answer = nlohmann::json::array();
      const Handle<GSList*, FreeNameList> names(gtk_file_chooser_get_filenames(chooser));
      for (GSList* n = names.get(); n != nullptr; n = n->next)
        answer.push_back(static_cast<char*>(n->data));
    } else if (const GMemHandle<char> name(gtk_file_chooser_get_filename(chooser)); name) {
      answer = name.get();
    }
  }
  pending.promise->resolve(answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  // The chooser may still be inside its own handler that asked for this response (it adds the
  // file to the recent list after it): the dialog goes away now and is destroyed once that has
  // returned, after the page's next calls (the export's commands) have been taken. Destroying it
  // also ends the response handler, and with it the pending call.
  gtk_widget_hide(GTK_WIDGET(dialog));
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer widget) {
        gtk_widget_destroy(GTK_WIDGET(widget));
        return G_SOURCE_REMOVE;
      },
      g_object_ref(dialog), g_object_unref);
}

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  const PendingDialog& pending = UserData<PendingDialog>::of(data);
  if (pending.command == "message") {
    pending.promise->resolve("null");
  } else {
    const bool yes = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
    pending.promise->resolve(yes ? "true" : "false");
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

class Dialog final : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }

  bool handle(PluginCall& call, PluginHost& host) override {
    const nlohmann::json& options = options_of(call.arguments);
    GtkWindow* parent = host.main_window();
    if (call.command == "save" || call.command == "open") {
      const bool saving = call.command == "save";
      const bool folder = !saving && bool_option(options, "directory");
      const FileDialogTexts texts = file_dialog_texts(saving, call.arguments);
      GtkWidget* dialog = gtk_file_chooser_dialog_new(
          texts.title.c_str(), parent,
          saving ? GTK_FILE_CHOOSER_ACTION_SAVE
                 : (folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN),
          texts.cancel.c_str(), GTK_RESPONSE_CANCEL, nullptr);
      gtk_dialog_add_action_widget(GTK_DIALOG(dialog), answer_button(texts.accept),
                                   GTK_RESPONSE_ACCEPT);
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, saving);
      gtk_file_chooser_set_select_multiple(chooser, !saving && bool_option(options, "multiple"));
      add_filters(chooser, options);
      apply_default_path(chooser, text_option(options, {"defaultPath"}), saving);
      gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
      connect_response(dialog, G_CALLBACK(on_chooser_response), call);
      gtk_widget_show(dialog);
      return true;
    }
    if (call.command == "message" || call.command == "ask" || call.command == "confirm") {
      const std::string kind = text_option(options, {"kind"}, "info");
      const GtkMessageType type = kind == "error"             ? GTK_MESSAGE_ERROR
                                  : kind == "warning"         ? GTK_MESSAGE_WARNING
                                  : call.command == "message" ? GTK_MESSAGE_INFO
                                                              : GTK_MESSAGE_QUESTION;
      const std::string message = text_option(options, {"message"});
      GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE,
                                                 "%s", message.c_str());
      const std::string title = text_option(options, {"title"});
      if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
      if (call.command == "message") {
        gtk_dialog_add_button(GTK_DIALOG(dialog),
                              text_option(options, {"okLabel", "okButtonLabel"}, "_OK").c_str(),
                              GTK_RESPONSE_OK);
      } else if (call.command == "ask") {
        gtk_dialog_add_button(
            GTK_DIALOG(dialog),
            text_option(options, {"noLabel", "noButtonLabel", "cancelLabel"}, "_No").c_str(),
            GTK_RESPONSE_NO);
        gtk_dialog_add_button(
            GTK_DIALOG(dialog),
            text_option(options, {"yesLabel", "yesButtonLabel", "okLabel"}, "_Yes").c_str(),
            GTK_RESPONSE_YES);
      } else {
        gtk_dialog_add_button(
            GTK_DIALOG(dialog),
            text_option(options, {"cancelLabel", "cancelButtonLabel"}, "_Cancel").c_str(),
            GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(GTK_DIALOG(dialog),
                              text_option(options, {"okLabel", "okButtonLabel"}, "_OK").c_str(),
                              GTK_RESPONSE_OK);
      }
      connect_response(dialog, G_CALLBACK(on_message_response), call);
      gtk_widget_show(dialog);
      return true;
    }
    return false;
  }
};

}  // namespace

FileDialogTexts file_dialog_texts(bool saving, const nlohmann::json& args) {
  const nlohmann::json& options = options_of(args);
  std::string title = text_option(options, {"title"});
  if (title.empty()) title = saving ? kSaveTitle : kOpenTitle;
  return FileDialogTexts{std::move(title), g_dgettext(kGtkDomain, "_Cancel"),
                         g_dgettext(kGtkDomain, saving ? "_Save" : "_Open")};
}

std::unique_ptr<Plugin> make_dialog() { return std::make_unique<Dialog>(); }

}  // namespace quillcase::host::plugins
