// The page's file dialogs. The dialog itself runs in a process of its own (the program
// started with --file-dialog, a GTK 3 file chooser), so that the host never loads a toolkit;
// the request goes to it on stdin and the choice comes back on stdout, one JSON text each.
//
// The relative-path choice: the page names a base folder (the file storage it works in).
// When the base folder is given and absolute it is usable: a relative file name is taken
// below it (and "Relative path" is preselected), the dialog lists it among its places, and the
// choice "Absolute path" / "Relative path" decides the form of the result. Without a usable
// base folder the choice is shown disabled and the result is absolute.
//
// The folder dialog (Dialogs.FolderDialog) takes a folder the same way: the page's folder
// name stands for the file name, and the chosen folder is the result.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/values/sets.h"
#include "desktop/host_objects.h"

namespace qz::desktop {

inline constexpr std::string_view SAbsolutePath = "Absolute path";
inline constexpr std::string_view SRelativePath = "Relative path";
inline constexpr std::string_view SAbsolutePathRu = "Абсолютный путь";
inline constexpr std::string_view SRelativePathRu = "Относительный путь";

// The captions of the path choice for a user locale ("ru_RU.UTF-8": Russian ones, else
// English), and for the process's own (LC_ALL, LC_MESSAGES or LANG, decided once).
struct TQZPathChoiceCaptions {
  std::string_view Absolute, Relative;
};
TQZPathChoiceCaptions PathChoiceCaptions(std::string_view posixLocale);
TQZPathChoiceCaptions UserPathChoiceCaptions();

// Option bits of the page.
enum : int32_t {
  kDialogOverwritePrompt = 1,
  kDialogFileMustExist = 2,
  kDialogNoReadOnlyReturn = 4,
};

struct TQZRelativeDialog {
  bool SlashMode = true;
  bool BaseFolderUsable = false;
  bool InitialNameRelative = false;
  std::string BaseFolder;
  std::string InitialDir;  // "" when the name's folder does not exist
  std::string FileName;    // the preset name (without its folder when InitialDir is set)
  bool RelativeSelected = false;
  // A folder is chosen: the result is a folder (the base folder itself: ".").
  bool Folder = false;
};

// How SetFileNames takes the names: fnSlashMode turns backslashes into slashes, fnSplitName
// splits the name into its folder (the initial folder, when it exists) and its name.
enum TQZFileNamesOption : uint8_t { fnSlashMode, fnSplitName };
using TQZFileNamesOptions = qz::TQZSet<TQZFileNamesOption, uint8_t>;
TQZFileNamesOptions operator|(TQZFileNamesOption, TQZFileNamesOption) = delete;
TQZFileNamesOptions operator&(TQZFileNamesOption, TQZFileNamesOption) = delete;
// The page's dialogs take both.
inline constexpr TQZFileNamesOptions kPageFileNames{fnSlashMode, fnSplitName};

TQZRelativeDialog SetFileNames(std::string_view fileName, std::string_view baseFolder,
                               TQZFileNamesOptions options);
// The folder dialog's names: as the page's file names, the folder name preset in its parent;
// without a folder name the dialog starts in a usable base folder with "Relative path"
// selected (the page keeps its folders below it).
TQZRelativeDialog SetFolderNames(std::string_view folderName, std::string_view baseFolder);
// The result for a chosen full path ("" for an existing folder, unless the dialog chooses
// folders): relative to the base folder when "Relative path" is selected, else the full path.
std::string GetResultPath(const TQZRelativeDialog& dialog, const std::string& fullPath);

// "Text files|*.txt|All files|*.*" -> {("Text files", "*.txt"), ("All files", "*.*")}; a blank
// right before or after a "|" is ignored.
std::vector<std::pair<std::string, std::string>> ParseDialogFilter(std::string_view filter);
// The patterns of one file type: "*.csv; *.tsv" -> {"*.csv", "*.tsv"} (blanks around a ";"
// and empty patterns dropped).
std::vector<std::string> FilterPatterns(std::string_view patterns);

// Whether the dialog may return path under the page's options: with kDialogFileMustExist
// only an existing file; with kDialogNoReadOnlyReturn no read-only file (not writable, or
// without any write permission bit) and none in a read-only folder. The folder dialog accepts
// an existing folder only, whatever the options.
bool DialogAcceptsPath(const std::string& path, int32_t options, bool folder = false);

// The dialog's own title when the page gives none: "Open", "Save As" or "Select Folder".
std::string_view DefaultDialogTitle(bool save, bool folder = false);

// The request the dialog process gets, and what it answers. title: "" for the dialog's own.
std::string DialogRequestJson(const TQZDialogRequest& request, const TQZRelativeDialog& dialog,
                              std::string_view title);
struct TQZDialogAnswer {
  bool Chosen = false;
  std::string FullPath;
  bool RelativeSelected = false;
};
bool ParseDialogAnswer(std::string_view text, TQZDialogAnswer& answer);

// The dialog processes that run, so that the program's end can end them: a dialog that
// the user leaves open must not keep the program from ending.
class TQZDialogProcesses {
 public:
  // Registers a started dialog; false once the dialogs have been ended (the caller ends it).
  bool Add(pid_t pid);
  void Remove(pid_t pid);
  size_t Count() const;
  bool Ended() const;
  // Ends every running dialog (each answers as cancelled); no dialog starts afterwards.
  void EndAll();

 private:
  mutable std::mutex fLock;
  std::set<pid_t> fRunning;
  bool fEnded = false;
};

// Runs the dialog process (program --file-dialog --dialog-parent=<pid>), waiting for it; false
// when cancelled, when it could not run or when processes ended it. title: "" for the dialog's
// own. The dialog starts with no signal blocked and the ending signals at their defaults.
bool RunFileDialog(const std::string& program, const TQZDialogRequest& request,
                   std::string_view title, std::string& chosen,
                   TQZDialogProcesses* processes = nullptr);

// The dialog process's entry (gtk/gtk_file_dialog.cc): reads the request from stdin, shows
// the dialog, writes the answer to stdout; the exit code is 0 also when cancelled. The
// program's id comes as "--dialog-parent=<pid>": the dialog ends with the program, however
// the program ends.
int FileDialogMain(int argc, char** argv);
inline constexpr std::string_view kDialogParentSwitch = "--dialog-parent=";

}  // namespace qz::desktop
