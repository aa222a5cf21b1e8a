// The file dialog process (tavrelo --file-dialog): a GTK 3 file chooser (opening or saving a
// file, or choosing a folder) with the "Absolute path" / "Relative path" choice; the title
// shows the path that will be returned.
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "desktop/file_dialogs.h"

namespace qz::desktop {

namespace {

using json = nlohmann::json;

// Lives on the stack of FileDialogMain, and the signal handlers get its address as their data. It
// must therefore outlive the chooser, which FileDialogMain destroys before it ends.
struct TDialogState {
  GtkWidget* Chooser = nullptr;
  GtkWidget* Choice = nullptr;
  std::string Title;
  TQZRelativeDialog Relative;
};

// GTK hands over a newly allocated name, freed here, or null when nothing is chosen, which becomes
// an empty path.
std::string ChosenPath(TDialogState* s) {
  gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(s->Chooser));
  std::string path = name ? name : "";
  g_free(name);
  return path;
}

void UpdateTitle(TDialogState* s) {
  // Entry 1 is "Relative path", by the order in which FileDialogMain appends the two captions.
  // Without a usable base folder the result counts as absolute whatever the box shows.
  s->Relative.RelativeSelected =
      gtk_combo_box_get_active(GTK_COMBO_BOX(s->Choice)) == 1 && s->Relative.BaseFolderUsable;
  std::string path = ChosenPath(s);
  // With nothing chosen yet, the preset name stands in, so the title can show a result from the
  // start.
  if (path.empty()) path = s->Relative.FileName;
  const std::string shown = path.empty() ? std::string() : GetResultPath(s->Relative, path);
  const std::string title = shown.empty() ? s->Title : s->Title + " - " + shown;
  gtk_window_set_title(GTK_WINDOW(s->Chooser), title.c_str());
}

void OnChanged(GtkWidget*, gpointer data) { UpdateTitle(static_cast<TDialogState*>(data)); }

// The chooser widget inside the dialog.
GtkWidget* FindChooserWidget(GtkWidget* widget) {
  if (GTK_IS_FILE_CHOOSER_WIDGET(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* c = children; c && !found; c = c->next)
    found = FindChooserWidget(GTK_WIDGET(c->data));
  // Frees the list cells only; the widgets in them still belong to the container.
  g_list_free(children);
  return found;
}

// An open dialog has no name field: the name goes into its location entry once shown.
void PresetLocation(GtkWidget*, gpointer data) {
  auto* s = static_cast<TDialogState*>(data);
  // "location-popup" is a signal of the inner chooser widget, not of the dialog around it, hence
  // the search.
  if (GtkWidget* widget = FindChooserWidget(s->Chooser))
    g_signal_emit_by_name(widget, "location-popup", s->Relative.FileName.c_str());
}

}  // namespace

// Reads one JSON request from standard input up to its end, so the caller must close its side
// before the dialog can show. Returns 2 when the input is no JSON object, and 1 when the parent is
// gone or there is no display; otherwise it prints one answer and leaves through _Exit.
int FileDialogMain(int argc, char** argv) {
  // Ends with the program: the kernel sends SIGTERM when the program goes, and a program gone
  // before this point is seen at once.
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.substr(0, kDialogParentSwitch.size()) != kDialogParentSwitch) continue;
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Compared after prctl, not before: a parent that ended between an earlier check and prctl
    // would go unnoticed, and no signal would come.
    if (std::to_string(::getppid()) != arg.substr(kDialogParentSwitch.size())) return 1;
  }
  argc = 1;  // the rest is the program's, not GTK's
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  // With exceptions off, malformed text yields a discarded value, which the is_object test then
  // refuses.
  json request = json::parse(input, nullptr, false);
  if (!request.is_object()) return 2;
  if (!gtk_init_check(&argc, &argv)) {
    std::cout << json{{"chosen", false}, {"error", "no display"}}.dump() << std::endl;
    return 1;
  }
  TDialogState state;
  const bool folder = request.value("folder", false);
  // A folder request wins over "save" when both are set.
  const bool save = !folder && request.value("save", false);
  state.Title = request.value("title", std::string());
  if (state.Title.empty()) state.Title = DefaultDialogTitle(save, folder);
  state.Relative.Folder = folder;
  state.Relative.BaseFolder = request.value("baseFolder", std::string());
  state.Relative.BaseFolderUsable = request.value("baseFolderUsable", false);
  state.Relative.RelativeSelected = request.value("relativeSelected", false);
  state.Relative.FileName = request.value("fileName", std::string());
  const int options = request.value("options", 0);

  const GtkFileChooserAction action = folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                      : save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                             : GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* accept = folder ? "_Select" : save ? "_Save" : "_Open";
  state.Chooser =
      gtk_file_chooser_dialog_new(state.Title.c_str(), nullptr, action, "_Cancel",
                                  GTK_RESPONSE_CANCEL, accept, GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(state.Chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, (options & kDialogOverwritePrompt) != 0);
  const std::string initialDir = request.value("initialDir", std::string());
  if (!initialDir.empty()) gtk_file_chooser_set_current_folder(chooser, initialDir.c_str());
  if (!state.Relative.FileName.empty()) {
    // A name to save under may not exist yet, so it is set as plain text; for the other actions
    // the chooser is pointed at a full path.
    if (save)
      gtk_file_chooser_set_current_name(chooser, state.Relative.FileName.c_str());
    else if (!initialDir.empty())
      gtk_file_chooser_set_filename(chooser, (initialDir + "/" + state.Relative.FileName).c_str());
    else
      // No folder to open it in: the name stands in the location entry, to be edited.
      g_signal_connect(state.Chooser, "map", G_CALLBACK(PresetLocation), &state);
  }
  if (state.Relative.BaseFolderUsable)
    gtk_file_chooser_add_shortcut_folder(chooser, state.Relative.BaseFolder.c_str(), nullptr);
  if (!folder && request.contains("filters") && request["filters"].is_array()) {
    int index = 0;
    // Counts from 1. With two well-formed pairs and filterIndex 2, index reaches 2 at the second
    // pair and selects it. Malformed entries are skipped and not counted.
    const int wanted = request.value("filterIndex", 1);
    for (const json& f : request["filters"]) {
      if (!f.is_array() || f.size() != 2) continue;
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f[0].get<std::string>().c_str());
      for (const std::string& p : FilterPatterns(f[1].get<std::string>()))
        gtk_file_filter_add_pattern(filter, p.c_str());
      gtk_file_chooser_add_filter(chooser, filter);
      if (++index == wanted) gtk_file_chooser_set_filter(chooser, filter);
    }
  }
  state.Choice = gtk_combo_box_text_new();
  // The order matters: "Absolute path" becomes entry 0 and "Relative path" entry 1, the number
  // that UpdateTitle and the answer test for.
  gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(state.Choice),
                                 std::string(UserPathChoiceCaptions().Absolute).c_str());
  gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(state.Choice),
                                 std::string(UserPathChoiceCaptions().Relative).c_str());
  gtk_combo_box_set_active(GTK_COMBO_BOX(state.Choice), state.Relative.RelativeSelected ? 1 : 0);
  gtk_widget_set_sensitive(state.Choice, state.Relative.BaseFolderUsable);
  // GTK 3 widgets start hidden, and running the dialog does not show an extra widget by itself.
  gtk_widget_show(state.Choice);
  gtk_file_chooser_set_extra_widget(chooser, state.Choice);
  g_signal_connect(state.Chooser, "selection-changed", G_CALLBACK(OnChanged), &state);
  g_signal_connect(state.Choice, "changed", G_CALLBACK(OnChanged), &state);
  // The choice was set before its "changed" handler was connected, so the first title is made by
  // hand.
  UpdateTitle(&state);

  json answer = {{"chosen", false}};
  // A path that DialogAcceptsPath refuses brings the same dialog up again. Cancelling, closing the
  // window or an empty path leaves the answer at "chosen": false.
  for (;;) {
    if (gtk_dialog_run(GTK_DIALOG(state.Chooser)) != GTK_RESPONSE_ACCEPT) break;
    const std::string path = ChosenPath(&state);
    if (path.empty()) break;
    if (!DialogAcceptsPath(path, options, folder)) continue;
    // The path goes out as the chooser gave it, with the choice beside it as a flag; it is not
    // made relative here.
    answer = {{"chosen", true},
              {"path", path},
              {"relative", gtk_combo_box_get_active(GTK_COMBO_BOX(state.Choice)) == 1 &&
                               state.Relative.BaseFolderUsable}};
    break;
  }
  gtk_widget_destroy(state.Chooser);
  // File names need not be valid UTF-8: bad bytes are replaced, where dump would otherwise throw.
  // endl must flush here because _Exit does not flush the streams.
  std::cout << answer.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
  // The toolkit keeps its caches until the process goes; nothing is left to release.
  std::_Exit(0);
}

}  // namespace qz::desktop
