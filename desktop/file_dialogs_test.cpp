#include "desktop/file_dialogs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/testing/scoped_env.h"
#include "storage/testing/temp_folder.h"

namespace qz::desktop {
namespace {

TEST(RelativeDialog, ABaseFolderAndARelativeName) {
  qz::testing::TTempFolder data;
  data.MakeDir("in");
  data.MakeDir("out");
  TQZRelativeDialog d = SetFileNames("in/sales.csv", data.Path(), kPageFileNames);
  EXPECT_TRUE(d.BaseFolderUsable);
  EXPECT_TRUE(d.InitialNameRelative);
  EXPECT_TRUE(d.RelativeSelected);
  EXPECT_EQ(d.InitialDir, data / "in");
  EXPECT_EQ(d.FileName, "sales.csv");
  EXPECT_EQ(GetResultPath(d, data / "out/x.csv"), "out/x.csv");
  EXPECT_EQ(GetResultPath(d, data / "out"), "");  // a folder is no choice
  // "Absolute path" chosen in the dialog.
  d.RelativeSelected = false;
  EXPECT_EQ(GetResultPath(d, data / "out/x.csv"), data / "out/x.csv");
  // The base folder with a trailing separator, backslashes from the page.
  TQZRelativeDialog slashed = SetFileNames("in\\sales.csv", data.Path() + "/", kPageFileNames);
  EXPECT_EQ(slashed.InitialDir, data / "in");
  EXPECT_EQ(GetResultPath(slashed, data / "out/x.csv"), "out/x.csv");
}

TEST(RelativeDialog, WithoutAUsableBaseTheResultIsAbsolute) {
  qz::testing::TTempFolder data;
  data.MakeDir("in");
  for (const char* base : {"", "relative/base"}) {
    TQZRelativeDialog d = SetFileNames(data / "in/sales.csv", base, kPageFileNames);
    EXPECT_FALSE(d.BaseFolderUsable) << base;
    EXPECT_FALSE(d.RelativeSelected) << base;
    EXPECT_EQ(d.InitialDir, data / "in");
    d.RelativeSelected = true;  // a disabled choice changes nothing
    EXPECT_EQ(GetResultPath(d, data / "x.csv"), data / "x.csv") << base;
  }
  // A name whose folder does not exist keeps its whole text and no folder.
  TQZRelativeDialog missing = SetFileNames("gone/sales.csv", data.Path(), kPageFileNames);
  EXPECT_EQ(missing.InitialDir, "");
  EXPECT_EQ(missing.FileName, data / "gone/sales.csv");
  // An absolute name under a base folder is not "relative" at first.
  TQZRelativeDialog absolute = SetFileNames(data / "in/a.csv", data.Path(), kPageFileNames);
  EXPECT_TRUE(absolute.BaseFolderUsable);
  EXPECT_FALSE(absolute.RelativeSelected);
}

TEST(RelativeDialog, EachNameOptionOnItsOwn) {
  qz::testing::TTempFolder data;
  data.MakeDir("in");
  struct TCase {
    TQZFileNamesOptions Options;
    bool SlashMode;
    std::string InitialDir;
    std::string FileName;
  };
  const std::string base = data.Path();
  const TCase cases[] = {
      // Backslashes kept: the whole text is a relative name below the base folder.
      {{}, false, "", base + "/in\\sales.csv"},
      {{fnSlashMode}, true, "", base + "/in/sales.csv"},
      // Split, but the folder of a name with backslashes is the base folder itself.
      {{fnSplitName}, false, base, "in\\sales.csv"},
      {kPageFileNames, true, base + "/in", "sales.csv"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Options.Bits()));
    const TQZRelativeDialog d = SetFileNames("in\\sales.csv", base, c.Options);
    EXPECT_EQ(d.SlashMode, c.SlashMode);
    EXPECT_TRUE(d.InitialNameRelative);
    EXPECT_EQ(d.InitialDir, c.InitialDir);
    EXPECT_EQ(d.FileName, c.FileName);
  }
}

TEST(RelativeDialog, AFolderChosenBelowTheBaseFolder) {
  qz::testing::TTempFolder data;
  data.MakeDir("out/dumps");
  const std::string base = data.Path();
  struct TCase {
    std::string FolderName, BaseFolder;
    std::string InitialDir, FileName;
    bool RelativeSelected;
  };
  const TCase cases[] = {
      // Preset in its parent, below the base folder.
      {"out/dumps", base, base + "/out", "dumps", true},
      {"out\\dumps\\", base, base + "/out", "dumps", true},
      // No folder yet: the dialog starts in the base folder.
      {"", base, base, "", true},
      {"", base + "/", base + "/", "", true},
      // Without a usable base folder: where the page says, the result absolute.
      {"", "", "", "", false},
      {"", "relative/base", "", "", false},
      {base + "/out/dumps", "", base + "/out", "dumps", false},
      // A base folder that is not there: no folder to start in.
      {"", base + "/gone", "", "", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.FolderName + " | " + c.BaseFolder);
    const TQZRelativeDialog d = SetFolderNames(c.FolderName, c.BaseFolder);
    EXPECT_TRUE(d.Folder);
    EXPECT_EQ(d.InitialDir, c.InitialDir);
    EXPECT_EQ(d.FileName, c.FileName);
    EXPECT_EQ(d.RelativeSelected, c.RelativeSelected);
  }
  // The chosen folder is the result: relative below the base, "." for the base itself.
  TQZRelativeDialog d = SetFolderNames("", base);
  EXPECT_EQ(GetResultPath(d, data / "out/dumps"), "out/dumps");
  EXPECT_EQ(GetResultPath(d, base), ".");
  d.RelativeSelected = false;
  EXPECT_EQ(GetResultPath(d, data / "out/dumps"), data / "out/dumps");
  // Only an existing folder is taken.
  data.Write("out/x.csv", "x");
  EXPECT_TRUE(DialogAcceptsPath(data / "out/dumps", 0, true));
  EXPECT_FALSE(DialogAcceptsPath(data / "out/x.csv", 0, true));
  EXPECT_FALSE(DialogAcceptsPath(data / "out/new", kDialogOverwritePrompt, true));
  EXPECT_FALSE(DialogAcceptsPath("", 0, true));
  EXPECT_EQ(DefaultDialogTitle(false, true), "Select Folder");
}

TEST(RelativeDialog, Filters) {
  using P = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(ParseDialogFilter("Text files|*.txt|All files|*.*"),
            (P{{"Text files", "*.txt"}, {"All files", "*.*"}}));
  EXPECT_EQ(ParseDialogFilter("CSV | *.csv;*.tsv |Odd"), (P{{"CSV", "*.csv;*.tsv"}}));
  EXPECT_EQ(ParseDialogFilter(""), P{});
  using L = std::vector<std::string>;
  EXPECT_EQ(FilterPatterns("*.csv; *.tsv ;*.txt"), (L{"*.csv", "*.tsv", "*.txt"}));
  EXPECT_EQ(FilterPatterns(" *.* "), L{"*.*"});
  EXPECT_EQ(FilterPatterns(";; ;"), L{});
}

TEST(RelativeDialog, ThePathChoiceSpeaksTheUsersLanguage) {
  struct Case {
    const char* Locale;
    std::string_view Absolute, Relative;
  } cases[] = {
      {"ru_RU.UTF-8", "Абсолютный путь", "Относительный путь"},
      {"RU", "Абсолютный путь", "Относительный путь"},
      {"ru_UA@x", "Абсолютный путь", "Относительный путь"},
      {"en_US.UTF-8", "Absolute path", "Relative path"},
      {"rue_UA", "Absolute path", "Relative path"},  // Rusyn
      {"", "Absolute path", "Relative path"},
      {"C", "Absolute path", "Relative path"},
  };
  for (const Case& c : cases) {
    const TQZPathChoiceCaptions captions = PathChoiceCaptions(c.Locale);
    EXPECT_EQ(captions.Absolute, c.Absolute) << c.Locale;
    EXPECT_EQ(captions.Relative, c.Relative) << c.Locale;
  }
}

TEST(RelativeDialog, TheRequestAndTheAnswer) {
  TQZDialogRequest r;
  r.Save = true;
  r.FileName = "x.csv";
  r.Filter = "CSV|*.csv";
  r.DefaultExt = ".csv";
  r.InitialDir = "/data";
  r.Options = 0xFF;
  const TQZRelativeDialog d = SetFileNames(r.FileName, r.InitialDir, kPageFileNames);
  const std::string json = DialogRequestJson(r, d, "Tavrelo Vessa");
  EXPECT_NE(json.find("\"defaultExt\":\"csv\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"options\":7"), std::string::npos) << json;
  EXPECT_NE(json.find("\"filters\":[[\"CSV\",\"*.csv\"]]"), std::string::npos) << json;
  TQZDialogAnswer a;
  ASSERT_TRUE(
      ParseDialogAnswer("{\"chosen\":true,\"path\":\"/data/out/x.csv\",\"relative\":true}", a));
  EXPECT_TRUE(a.Chosen);
  EXPECT_EQ(a.FullPath, "/data/out/x.csv");
  EXPECT_FALSE(ParseDialogAnswer("", a));
}

TEST(RelativeDialog, TheOptionsDecideWhatMayBeReturned) {
  qz::testing::TTempFolder dir;
  dir.Write("rw.csv", "x");
  dir.Write("ro.csv", "x");
  dir.Write("locked/in.csv", "x");
  ASSERT_EQ(::chmod((dir / "ro.csv").c_str(), 0444), 0);
  ASSERT_EQ(::chmod((dir / "locked").c_str(), 0555), 0);
  const struct {
    std::string path;
    int32_t options;
    bool accepted;
  } cases[] = {
      {dir / "rw.csv", 0, true},
      {dir / "rw.csv", kDialogFileMustExist | kDialogNoReadOnlyReturn, true},
      {dir / "new.csv", 0, true},
      {dir / "new.csv", kDialogFileMustExist, false},
      {dir / "new.csv", kDialogNoReadOnlyReturn, true},
      {dir / "ro.csv", kDialogFileMustExist, true},
      {dir / "ro.csv", kDialogNoReadOnlyReturn, false},
      {dir / "locked/in.csv", kDialogNoReadOnlyReturn, false},  // a read-only folder
      {dir / "locked/new.csv", kDialogNoReadOnlyReturn, false},
      {dir / "locked/in.csv", kDialogFileMustExist, true},
      {"", 0, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DialogAcceptsPath(c.path, c.options), c.accepted) << c.path << " " << c.options;
  ::chmod((dir / "locked").c_str(), 0755);
  EXPECT_EQ(DefaultDialogTitle(false), "Open");
  EXPECT_EQ(DefaultDialogTitle(true), "Save As");
}

// A stand-in dialog process "pick" in dir: keeps the request in request.json and answers
// that dir/path was chosen with "Relative path".
void WritePickingDialog(qz::testing::TTempFolder& dir, const std::string& path) {
  dir.Write("pick", "#!/bin/sh\ncat > \"" + dir.Path() +
                        "/request.json\"\nprintf '%s' '{\"chosen\":true,\"path\":\"" + dir.Path() +
                        "/" + path + "\",\"relative\":true}'\n");
  ::chmod((dir / "pick").c_str(), 0755);
}

// A stand-in dialog process: answers with a fixed choice, or as cancelled.
TEST(RelativeDialog, RunsTheDialogProcess) {
  qz::testing::TTempFolder dir;
  dir.MakeDir("data/in");
  WritePickingDialog(dir, "data/out/x.csv");
  dir.Write("cancel", "#!/bin/sh\ncat > /dev/null\nprintf '%s' '{\"chosen\":false}'\n");
  ::chmod((dir / "cancel").c_str(), 0755);
  TQZDialogRequest r;
  r.FileName = "in/sales.csv";
  r.InitialDir = dir / "data";
  std::string chosen = "unchanged";
  ASSERT_TRUE(RunFileDialog(dir / "pick", r, "Tavrelo Vessa", chosen));
  EXPECT_EQ(chosen, "out/x.csv");
  const std::string request = dir.Read("request.json");
  EXPECT_NE(request.find("\"initialDir\":\"" + dir.Path() + "/data/in\""), std::string::npos)
      << request;
  EXPECT_NE(request.find("\"relativeSelected\":true"), std::string::npos) << request;
  chosen = "unchanged";
  EXPECT_FALSE(RunFileDialog(dir / "cancel", r, "Tavrelo Vessa", chosen));
  EXPECT_EQ(chosen, "unchanged");
  EXPECT_FALSE(RunFileDialog(dir / "missing", r, "Tavrelo Vessa", chosen));
}

// The folder dialog through the same process: asked for a folder, its answer a folder.
TEST(RelativeDialog, RunsTheFolderDialogProcess) {
  qz::testing::TTempFolder dir;
  dir.MakeDir("data/out/dumps");
  WritePickingDialog(dir, "data/out/dumps");
  TQZDialogRequest r;
  r.Folder = true;
  r.FileName = "out/dumps";
  r.InitialDir = dir / "data";
  std::string chosen;
  ASSERT_TRUE(RunFileDialog(dir / "pick", r, "", chosen));
  EXPECT_EQ(chosen, "out/dumps");
  const std::string request = dir.Read("request.json");
  for (const std::string& part :
       {std::string("\"folder\":true"), "\"initialDir\":\"" + dir.Path() + "/data/out\"",
        std::string("\"fileName\":\"dumps\""), std::string("\"relativeSelected\":true")})
    EXPECT_NE(request.find(part), std::string::npos) << part << " in " << request;
}

// A dialog left open does not keep the program from ending, also when it is started from a
// thread that blocks the ending signals (every thread of the program does: one thread takes
// them with sigwait): the dialog starts with no signal blocked.
TEST(RelativeDialog, TheProgramsEndEndsARunningDialog) {
  for (const bool blocked : {false, true}) {
    SCOPED_TRACE(blocked ? "started with the ending signals blocked" : "started unblocked");
    qz::testing::TTempFolder dir;
    // Not a shell: the shell clears the signal mask it was started with.
    dir.Write("hang",
              "#!/usr/bin/env python3\nimport os, sys, time\nopen('" + dir.Path() +
                  "/pid', 'w').write(str(os.getpid()))\nsys.stdin.read()\ntime.sleep(600)\n");
    dir.Write("pick", "#!/bin/sh\ncat > \"" + dir.Path() +
                          "/request.json\"\nprintf '%s' '{\"chosen\":true,\"path\":\"/x\"}'\n");
    ::chmod((dir / "hang").c_str(), 0755);
    ::chmod((dir / "pick").c_str(), 0755);
    TQZDialogProcesses processes;
    TQZDialogRequest r;
    std::string chosen = "unchanged";
    bool result = true;
    std::atomic<bool> done{false};
    std::thread dialog([&] {
      if (blocked) {
        sigset_t set;
        sigemptyset(&set);
        for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, signal);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
      }
      result = RunFileDialog(dir / "hang", r, "Tavrelo Vessa", chosen, &processes);
      done = true;
    });
    for (int i = 0; i < 500 && (processes.Count() == 0 || !dir.Exists("pid")); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(processes.Count(), 1u);
    processes.EndAll();
    for (int i = 0; i < 1000 && !done; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(done) << "the dialog did not end";
    if (!done) ::kill(std::atoi(dir.Read("pid").c_str()), SIGKILL);
    dialog.join();
    EXPECT_FALSE(result);
    EXPECT_EQ(chosen, "unchanged");
    EXPECT_EQ(processes.Count(), 0u);
    // After the end no dialog shows.
    EXPECT_FALSE(RunFileDialog(dir / "pick", r, "Tavrelo Vessa", chosen, &processes));
    EXPECT_EQ(chosen, "unchanged");
  }
}

}  // namespace
}  // namespace qz::desktop
