// The native dialogs on GTK 3: GtkMessageDialog for messages and questions,
// GtkFileChooserNative for opening and saving (the desktop's own chooser
// where a portal offers one).

#include <gtk/gtk.h>

#include <cctype>
#include <filesystem>

#include "shell/context.h"
#include "shell/window_dialogs.h"

namespace shell::window::dialogs {

namespace json = platform::json;
using platform::err;
using platform::Result;

namespace {

// Holds the window that dialogs open over. The reference lets set_parent assign through it; until
// then it is null, which GTK accepts as no parent. It is a plain pointer with no GObject reference
// taken, so the window must outlive its use here.
GtkWindow*& parent() {
  static GtkWindow* w = nullptr;
  return w;
}

// A missing kind counts as info. Matching is exact and case-sensitive, so "Warning" gives the
// error.
Result<GtkMessageType> message_type(const std::optional<std::string>& kind) {
  if (!kind || *kind == "info") return GTK_MESSAGE_INFO;
  if (*kind == "warning") return GTK_MESSAGE_WARNING;
  if (*kind == "error") return GTK_MESSAGE_ERROR;
  return err("unknown dialog kind `" + *kind + "`: expected info, warning or error");
}

// Runs a message dialog with these buttons and answers its response.
Result<int> run_message(const std::string& text, const std::optional<std::string>& title,
                        const std::optional<std::string>& kind, GtkButtonsType buttons) {
  // The kind is checked before any widget exists, so the early return leaves nothing to destroy.
  auto type = message_type(kind);
  if (!type) return type.take_error();
  // The text goes in as an argument to "%s" because GTK treats this parameter as a printf format;
  // a message such as "100% done" would otherwise be misread.
  GtkWidget* dialog = gtk_message_dialog_new(parent(), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), *type,
                                             buttons, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title ? title->c_str() : context::app_context().product_name.c_str());
  // Blocks in a nested main loop until the user answers, so other GTK callbacks can still run
  // meanwhile. Closing the window yields GTK_RESPONSE_DELETE_EVENT rather than a button's
  // response.
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  // GTK holds its own reference to a toplevel, so the dialog stays until it is destroyed
  // explicitly.
  gtk_widget_destroy(dialog);
  return response;
}

// A glob that matches the extension in any letter case: "pdf" -> "*.[pP][dD][fF]".
std::string any_case_pattern(const std::string& extension) {
  std::string pattern = "*.";
  // The unsigned type matters: std::isalpha is undefined for negative values, which a plain char
  // can hold for non-ASCII bytes.
  for (unsigned char c : extension) {
    if (std::isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(c));
      pattern += static_cast<char>(std::toupper(c));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      // A wildcard inside brackets stands for itself, so "a?" becomes "*.[aA][?]" and the question
      // mark matches only a question mark.
      pattern += '[';
      pattern += static_cast<char>(c);
      pattern += ']';
    } else {
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

GtkFileChooserNative* make_chooser(const std::string& title, GtkFileChooserAction action, const char* accept,
                                   const std::optional<std::vector<DialogFilter>>& filters,
                                   const std::optional<std::string>& default_path) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.c_str(), parent(), action, accept, "_Cancel");
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  if (filters) {
    for (const DialogFilter& f : *filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      // The patterns of one filter are alternatives: with "jpg" and "png", a file matching either
      // is shown.
      for (const std::string& ext : f.extensions) gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
      gtk_file_chooser_add_filter(fc, filter);  // takes the filter
    }
  }
  if (default_path && !default_path->empty()) {
    const std::filesystem::path p(*default_path);
    std::error_code ec;
    // The error_code overload returns false for a missing or unreadable path instead of throwing,
    // so such a path is handled as a file name below.
    if (std::filesystem::is_directory(p, ec)) {
      gtk_file_chooser_set_current_folder(fc, p.c_str());
    } else {
      // For "/home/a/report.pdf" the chooser starts in "/home/a", and only a save dialog also
      // prefills "report.pdf". A bare "report.pdf" has no parent path, so the folder is left
      // alone.
      if (p.has_parent_path()) gtk_file_chooser_set_current_folder(fc, p.parent_path().c_str());
      if (action == GTK_FILE_CHOOSER_ACTION_SAVE && p.has_filename())
        gtk_file_chooser_set_current_name(fc, p.filename().c_str());
    }
  }
  return chooser;
}

// Takes ownership of a GLib-allocated name: the string is copied before g_free releases it. Null
// gives a default-constructed Value, and g_free ignores null.
json::Value path_value(gchar* name) {
  json::Value v = name != nullptr ? json::Value(std::string(name)) : json::Value();
  g_free(name);
  return v;
}

}  // namespace

void set_parent(GtkWindow* window) { parent() = window; }

// The pointer parameter is unnamed and never read; only its type plays a part, in overload
// selection.
Result<DialogFilter> decode_json(const json::Value& v, DialogFilter*) {
  json::RecordReader r("struct DialogFilter", {"name", "extensions"});
  if (auto ok = r.read(v); !ok) return ok.take_error();
  DialogFilter f;
  // The numbers 0 and 1 follow the order of the names given to the reader, so both places must
  // change together.
  if (auto ok = r.required(0, f.name); !ok) return ok.take_error();
  if (auto ok = r.required(1, f.extensions); !ok) return ok.take_error();
  return f;
}

Result<void> message(std::string text, std::optional<std::string> title, std::optional<std::string> kind) {
  auto response = run_message(text, title, kind, GTK_BUTTONS_OK);
  if (!response) return response.take_error();
  return {};
}

Result<bool> ask(std::string text, std::optional<std::string> title, std::optional<std::string> kind) {
  auto response = run_message(text, title, kind, GTK_BUTTONS_YES_NO);
  if (!response) return response.take_error();
  // Anything but Yes counts as false, including closing the dialog.
  return *response == GTK_RESPONSE_YES;
}

Result<bool> confirm(std::string text, std::optional<std::string> title, std::optional<std::string> kind) {
  auto response = run_message(text, title, kind, GTK_BUTTONS_OK_CANCEL);
  if (!response) return response.take_error();
  return *response == GTK_RESPONSE_OK;
}

Result<json::Value> open(std::optional<std::string> title, std::optional<bool> directory,
                         std::optional<bool> multiple, std::optional<std::vector<DialogFilter>> filters,
                         std::optional<std::string> default_path) {
  const bool folder = directory.value_or(false);
  GtkFileChooserNative* chooser =
      make_chooser(title.value_or(folder ? "Open Folder" : "Open File"),
                   folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", filters,
                   default_path);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(fc, multiple.value_or(false));
  // Stays default-constructed unless the user accepts, so cancelling is a successful result and
  // not an error.
  json::Value answer;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    // The shape follows the request, not the number picked: with multiple set, one chosen file
    // still comes back as an array of one.
    if (multiple.value_or(false)) {
      answer = json::Value::array();
      GSList* names = gtk_file_chooser_get_filenames(fc);
      for (GSList* n = names; n != nullptr; n = n->next) answer.push(path_value(static_cast<gchar*>(n->data)));
      // Frees only the list nodes, since path_value has already freed each string.
      g_slist_free(names);
    } else {
      answer = path_value(gtk_file_chooser_get_filename(fc));
    }
  }
  // The native chooser is a plain GObject owned by the caller, so this unref releases it; the
  // names must be read first.
  g_object_unref(chooser);
  return answer;
}

Result<json::Value> save(std::optional<std::string> title, std::optional<std::vector<DialogFilter>> filters,
                         std::optional<std::string> default_path) {
  GtkFileChooserNative* chooser =
      make_chooser(title.value_or("Save File"), GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", filters, default_path);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  // Makes the chooser ask before accepting the name of an existing file, so it has to be set
  // before the dialog runs.
  gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  json::Value answer;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT)
    answer = path_value(gtk_file_chooser_get_filename(fc));
  g_object_unref(chooser);
  return answer;
}

}  // namespace shell::window::dialogs
