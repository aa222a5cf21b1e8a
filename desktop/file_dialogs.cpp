/*
 * Prepares a file or folder dialog, runs it in a child process and turns the answer into the path
 * the caller gets. RunFileDialog drives this: SetFileNames or SetFolderNames resolves the preset
 * name against the base folder, DialogRequestJson builds the child's stdin, ParseDialogAnswer
 * reads its stdout, and GetResultPath shapes the chosen path with the same TQZRelativeDialog. The
 * call blocks its thread until the child exits, so TQZDialogProcesses, guarded by a mutex, lets
 * another thread end running dialogs. The other functions handle filters, captions, titles and the
 * check of a path against the options.
 */
#include "desktop/file_dialogs.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/platform/file_utils.h"

extern char** environ;

namespace qz::desktop {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

bool IsFolder(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a folder counts as a folder; a missing path gives
  // false.
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

TQZRelativeDialog SetFileNames(std::string_view fileName, std::string_view baseFolder,
                               TQZFileNamesOptions options) {
  TQZRelativeDialog d;
  d.SlashMode = options.Contains(fnSlashMode);
  std::string name(fileName), base(baseFolder);
  if (d.SlashMode) {
    for (char& c : name)
      if (c == '\\') c = '/';
    for (char& c : base)
      if (c == '\\') c = '/';
  }
  d.BaseFolder = base;
  d.BaseFolderUsable = !base.empty() && !IsRelativePath(base);
  // Name "a\b.txt" with base "/data" becomes "/data/a/b.txt" here. An absolute name stays as it
  // is, and so does a relative one without a usable base.
  if (d.BaseFolderUsable && !name.empty() && IsRelativePath(name)) {
    name = (base.back() == '/' ? base : base + "/") + name;
    d.InitialNameRelative = true;
  }
  d.RelativeSelected = d.BaseFolderUsable && d.InitialNameRelative;
  // Continuing the example: if "/data/a" exists, InitialDir is "/data/a" and FileName "b.txt". If
  // it does not, InitialDir stays empty and FileName keeps the whole "/data/a/b.txt".
  if (options.Contains(fnSplitName)) {
    const size_t slash = name.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
    // A name without a slash leaves full empty, which IsFolder rejects, so the current directory
    // is not taken as the initial folder.
    std::string full =
        folder.empty() ? std::string() : fs::absolute(folder).lexically_normal().string();
    while (full.size() > 1 && full.back() == '/') full.pop_back();
    if (IsFolder(full)) {
      d.InitialDir = full;
      d.FileName = slash == std::string::npos ? name : name.substr(slash + 1);
      return d;
    }
  }
  d.FileName = name;
  return d;
}

TQZRelativeDialog SetFolderNames(std::string_view folderName, std::string_view baseFolder) {
  // With a trailing slash the split would put the whole path into InitialDir and leave FileName
  // empty; "/data/sub/" has to become "/data/sub" to give "/data" and "sub". The size check keeps
  // the root "/".
  std::string name(folderName);
  while (name.size() > 1 && (name.back() == '/' || name.back() == '\\')) name.pop_back();
  TQZRelativeDialog d = SetFileNames(name, baseFolder, kPageFileNames);
  d.Folder = true;
  if (name.empty() && d.BaseFolderUsable && IsFolder(d.BaseFolder)) {
    d.InitialDir = d.BaseFolder;
    d.RelativeSelected = true;
  }
  return d;
}

std::string GetResultPath(const TQZRelativeDialog& dialog, const std::string& fullPath) {
  // A file dialog turns an existing folder into an empty result; a folder dialog keeps it.
  const std::string full = !dialog.Folder && IsFolder(fullPath) ? std::string() : fullPath;
  if (!dialog.RelativeSelected || !dialog.BaseFolderUsable || full.empty()) return full;
  std::error_code ec;
  // Works on the text of the paths only. With base "/data", "/data/sub/a.txt" gives "sub/a.txt",
  // "/other/a.txt" gives "../other/a.txt", and "/data" itself gives ".".
  fs::path relative = fs::path(full).lexically_relative(fs::path(dialog.BaseFolder));
  // Empty means no relative form exists, for instance when only one of the two paths is absolute;
  // the full path is returned then.
  if (relative.empty()) return full;
  return relative.string();
}

std::vector<std::pair<std::string, std::string>> ParseDialogFilter(std::string_view filter) {
  std::vector<std::string> items;
  size_t start = 0;
  // The "<=" lets a text that ends in "|" yield a last empty item, so "A|" gives the pair ("A",
  // ""). An empty filter gives no items at all.
  while (start <= filter.size() && !filter.empty()) {
    size_t bar = filter.find('|', start);
    if (bar == std::string_view::npos) bar = filter.size();
    items.push_back(Trim(filter.substr(start, bar - start)));
    start = bar + 1;
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  // Items are taken two at a time; a last caption without a pattern is dropped.
  for (size_t i = 0; i + 1 < items.size(); i += 2) pairs.emplace_back(items[i], items[i + 1]);
  return pairs;
}

std::vector<std::string> FilterPatterns(std::string_view patterns) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= patterns.size()) {
    size_t end = patterns.find(';', start);
    if (end == std::string_view::npos) end = patterns.size();
    std::string p = Trim(patterns.substr(start, end - start));
    if (!p.empty()) out.push_back(std::move(p));
    start = end + 1;
  }
  return out;
}

TQZPathChoiceCaptions PathChoiceCaptions(std::string_view posixLocale) {
  // The primary language: the letters before "_", "-", "." or "@".
  const std::string_view language = posixLocale.substr(0, posixLocale.find_first_of("_-.@"));
  // Setting bit 0x20 lowers an ASCII letter, so "RU" matches too, while "rus" fails the length
  // check and gets the English captions.
  if (language.size() == 2 && (language[0] | 0x20) == 'r' && (language[1] | 0x20) == 'u')
    return {SAbsolutePathRu, SRelativePathRu};
  return {SAbsolutePath, SRelativePath};
}

TQZPathChoiceCaptions UserPathChoiceCaptions() {
  // Initialised on the first call, once even with several threads; later changes to the
  // environment have no effect. The first variable that is set and not empty decides, even if a
  // later one names another language.
  static const TQZPathChoiceCaptions captions = [] {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
      if (const char* value = std::getenv(name); value && *value) return PathChoiceCaptions(value);
    return PathChoiceCaptions("");
  }();
  return captions;
}

bool TQZDialogProcesses::Add(pid_t pid) {
  std::lock_guard guard(fLock);
  // Tested under the same lock in which EndAll sets the flag: a dialog is either in fRunning when
  // EndAll signals, or refused here. No pid slips between the two.
  if (fEnded) return false;
  fRunning.insert(pid);
  return true;
}

void TQZDialogProcesses::Remove(pid_t pid) {
  std::lock_guard guard(fLock);
  fRunning.erase(pid);
}

bool TQZDialogProcesses::Ended() const {
  std::lock_guard guard(fLock);
  return fEnded;
}

size_t TQZDialogProcesses::Count() const {
  std::lock_guard guard(fLock);
  return fRunning.size();
}

void TQZDialogProcesses::EndAll() {
  std::lock_guard guard(fLock);
  fEnded = true;
  // Not yet waited for (Remove comes after the wait): the ids are still the dialogs'.
  for (pid_t pid : fRunning) ::kill(pid, SIGTERM);
}

namespace {

// Read-only: this process may not write it, or it has no write permission bit at all (which
// the superuser's access check does not see).
bool ReadOnly(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return ::access(path.c_str(), W_OK) != 0 || (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

bool DialogAcceptsPath(const std::string& path, int32_t options, bool folder) {
  if (folder) return IsFolder(path);
  if (path.empty()) return false;
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if ((options & kDialogFileMustExist) != 0 && !exists) return false;
  // This applies to a file yet to be created as well: its own check is skipped, but its folder is
  // still tested. The folder is "." for "x", "/" for "/x" and "/data" for "/data/x".
  if ((options & kDialogNoReadOnlyReturn) != 0) {
    if (exists && ReadOnly(path)) return false;
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                                          : path.substr(0, slash);
    if (ReadOnly(folder)) return false;
  }
  return true;
}

std::string_view DefaultDialogTitle(bool save, bool folder) {
  return folder ? "Select Folder" : save ? "Save As" : "Open";
}

std::string DialogRequestJson(const TQZDialogRequest& request, const TQZRelativeDialog& dialog,
                              std::string_view title) {
  // Starts as an array so that an empty filter is sent as [] and not as null.
  json filters = json::array();
  for (const auto& [caption, pattern] : ParseDialogFilter(request.Filter))
    filters.push_back({caption, pattern});
  json j = {{"save", request.Save},
            {"folder", request.Folder},
            {"title", std::string(title)},
            {"fileName", dialog.FileName},
            {"initialDir", dialog.InitialDir},
            {"defaultExt", request.DefaultExt.rfind('.', 0) == 0 ? request.DefaultExt.substr(1)
                                                                 : request.DefaultExt},
            {"filters", filters},
            {"filterIndex", request.FilterIndex},
            {"options", request.Options & 7},
            {"baseFolder", dialog.BaseFolder},
            {"baseFolderUsable", dialog.BaseFolderUsable},
            {"relativeSelected", dialog.RelativeSelected}};
  // Bytes that are not valid UTF-8, which file names may contain, are replaced; the default
  // handler would throw.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool ParseDialogAnswer(std::string_view text, TQZDialogAnswer& answer) {
  // Parsing without exceptions yields a discarded value for bad text, which is not an object.
  // Empty output, as from a dialog that was ended, therefore returns false. Missing keys take the
  // defaults below.
  json j = json::parse(text, nullptr, false);
  if (!j.is_object()) return false;
  answer.Chosen = j.value("chosen", false);
  answer.FullPath = j.value("path", std::string());
  answer.RelativeSelected = j.value("relative", false);
  return true;
}

bool RunFileDialog(const std::string& program, const TQZDialogRequest& request,
                   std::string_view title, std::string& chosen, TQZDialogProcesses* processes) {
  if (processes && processes->Ended()) return false;
  TQZRelativeDialog dialog =
      request.Folder ? SetFolderNames(request.FileName, request.InitialDir)
                     : SetFileNames(request.FileName, request.InitialDir, kPageFileNames);
  const std::string input = DialogRequestJson(request, dialog, title);
  int toChild[2], fromChild[2];
  // Close-on-exec keeps these pipe ends out of other spawned processes, where an inherited write
  // end would hold back the end of file. The copies made by adddup2 on 0 and 1 stay open in the
  // dialog.
  if (::pipe2(toChild, O_CLOEXEC) != 0) return false;
  if (::pipe2(fromChild, O_CLOEXEC) != 0) {
    ::close(toChild[0]);
    ::close(toChild[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  std::vector<std::string> argv = {program, "--file-dialog",
                                   std::string(kDialogParentSwitch) + std::to_string(::getpid())};
  // These pointers refer to the strings in argv, which must stay unchanged until posix_spawn
  // returns.
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  // The dialog starts clean: the program's threads block the ending signals (one thread takes
  // them with sigwait) and the web server ignores SIGPIPE and SIGCHLD; a dialog that kept
  // them could not be ended.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(toChild[0]);
  ::close(fromChild[1]);
  if (rc != 0) {
    ::close(toChild[1]);
    ::close(fromChild[0]);
    return false;
  }
  // Started after the dialogs were ended: it goes at once (and answers nothing).
  if (processes && !processes->Add(pid)) ::kill(pid, SIGTERM);
  // A write may take only part of the text, so done tracks the rest. An error other than EINTR
  // ends the loop, and the outcome is then left to the answer.
  size_t done = 0;
  while (done < input.size()) {
    const ssize_t n = ::write(toChild[1], input.data() + done, input.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(toChild[1]);
  // Reads until end of file, which can come only because the parent has closed its own copy of
  // fromChild[1]. The request is written in full and its pipe closed first, so the dialog sees the
  // end of its input.
  std::string output;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fromChild[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buffer, static_cast<size_t>(n));
  }
  ::close(fromChild[0]);
  int status = 0;
  // Collects the child so that no zombie remains. The exit status is not examined; the answer
  // alone decides the result.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (processes) processes->Remove(pid);
  TQZDialogAnswer answer;
  if (!ParseDialogAnswer(output, answer) || !answer.Chosen) return false;
  // The user's choice replaces the preset one, though GetResultPath still needs a usable base
  // folder to return a relative path.
  dialog.RelativeSelected = answer.RelativeSelected;
  chosen = GetResultPath(dialog, answer.FullPath);
  return true;
}

}  // namespace qz::desktop
