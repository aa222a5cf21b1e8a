// Saves that die half-way (the writing process killed with SIGKILL): what stays on disk.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/platform/file_utils.h"
#include "storage/file_storage_engine.h"
#include "storage/testing/temp_folder.h"

namespace qz {
namespace {

using testing::TTempFolder;

Ref<IQZFileStorage> RootStorage(const std::string& rootPath) {
  Ref<TQZSimpleRootFileStorage> s = Make<TQZSimpleRootFileStorage>();
  s->SetRootPath(rootPath);
  s->Connect();
  return Ref<IQZFileStorage>(
      static_cast<IQZFileStorage*>(static_cast<IQZRootFileStorage*>(s.get())));
}

void WriteAll(IQZStream& s, std::string_view text) {
  s.WriteBuffer(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// A save of one file in a forked child: the child creates the file through the storage,
// writes a first part, reports that over a pipe and goes on writing (without ever finishing)
// until it is killed. Kill() sends SIGKILL, as a crash or an out-of-memory kill would.
class TChildSave {
 public:
  TChildSave(IQZFileStorage& fs, const std::string& name) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    fPid = ::fork();
    if (fPid == 0) {
      ::close(fds[0]);
      try {
        Ref<IQZStream> f = fs.CreateFile(name);
        const std::string chunk(16 * 1024, 'x');
        WriteAll(*f, chunk);
        const char c = 1;
        if (::write(fds[1], &c, 1) == 1) {
          // Bounded, in case the parent is gone: about a minute.
          for (int i = 0; i < 60000; ++i) {
            WriteAll(*f, "y");
            ::usleep(1000);
          }
        }
      } catch (...) {
      }
      ::_exit(0);
    }
    ::close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    fWriting = fPid > 0 && ::poll(&p, 1, 20000) == 1 && ::read(fds[0], &c, 1) == 1;
    ::close(fds[0]);
  }
  ~TChildSave() { Kill(); }
  bool Writing() const noexcept { return fWriting; }
  void Kill() {
    if (fPid <= 0) return;
    ::kill(fPid, SIGKILL);
    int status = 0;
    ::waitpid(fPid, &status, 0);
    fPid = -1;
  }

 private:
  pid_t fPid = -1;
  bool fWriting = false;
};

std::vector<std::string> Temporaries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d))
      if (IsTemporaryFileName(e->d_name)) names.emplace_back(e->d_name);
    ::closedir(d);
  }
  return names;
}

// Sets the last-write time of every temporary file in folder an hour back (the saves that
// left them died a while ago) or, with young, to now (they died just now).
void AgeTemporaries(const std::string& folder, bool young = false) {
  for (const std::string& name : Temporaries(folder)) {
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    if (!young) times[0].tv_sec -= 3600;
    times[1] = times[0];
    ::utimensat(AT_FDCWD, (folder + "/" + name).c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
}

class KilledSaveTest : public ::testing::Test {
 protected:
  TTempFolder dir;
  Ref<IQZFileStorage> fs = RootStorage(dir.Path());
};

TEST_F(KilledSaveTest, AKilledSaveLeavesTheOldFileOrNone) {
  dir.Write("old.txt", "whole");
  for (int i = 0; i < 6; ++i) {
    for (const char* name : {"first-save.pkg", "old.txt"}) {
      TChildSave save(*fs, name);
      ASSERT_TRUE(save.Writing()) << name;
      save.Kill();
    }
    // A first save is not visible under its name until it is complete.
    EXPECT_FALSE(dir.Exists("first-save.pkg")) << "torn after kill " << i + 1;
    EXPECT_EQ(dir.Read("old.txt"), "whole");
  }
  // A save that completes publishes the whole content.
  {
    Ref<IQZStream> f = fs->CreateFile("first-save.pkg");
    WriteAll(*f, "complete");
    EXPECT_FALSE(dir.Exists("first-save.pkg"));
  }
  EXPECT_EQ(dir.Read("first-save.pkg"), "complete");
}

TEST_F(KilledSaveTest, TemporariesOfDeadSavesGoWhenTheFileIsReplacedOrItsFolderRemoved) {
  dir.Write("doc.txt", "v1");
  dir.MakeDir("sub");
  for (int i = 0; i < 3; ++i) TChildSave(*fs, "doc.txt").Kill();
  for (int i = 0; i < 2; ++i) TChildSave(*fs, "sub/new.txt").Kill();
  ASSERT_EQ(Temporaries(dir.Path()).size(), 3u);
  ASSERT_EQ(Temporaries(dir / "sub").size(), 2u);
  // A folder holding only leftovers lists as empty.
  EXPECT_FALSE(fs->get_FileInfoList()->GetFileInfos(dir / "sub", fiaAnyFile)->MoveNext());

  // Saves at work, one in another process and one here, each with an old last-write time:
  // their locks keep them.
  TChildSave other(*fs, "doc.txt");
  ASSERT_TRUE(other.Writing());
  Ref<IQZStream> own = fs->CreateFile("doc.txt");
  WriteAll(*own, "own");
  AgeTemporaries(dir.Path());
  AgeTemporaries(dir / "sub");
  {
    Ref<IQZStream> f = fs->CreateFile("doc.txt");
    WriteAll(*f, "v2");
  }
  EXPECT_EQ(dir.Read("doc.txt"), "v2");
  EXPECT_EQ(Temporaries(dir.Path()).size(), 2u);  // the two saves at work
  other.Kill();
  AgeTemporaries(dir.Path(), true);
  own = nullptr;
  EXPECT_EQ(dir.Read("doc.txt"), "own");
  // The save killed now is young: it may still be taken for one at work.
  EXPECT_EQ(Temporaries(dir.Path()).size(), 1u);

  EXPECT_TRUE(fs->RemoveDirectory(dir / "sub", false, true, true));
  EXPECT_FALSE(dir.Exists("sub"));
}

// Backup copies killed half-way (a save makes one of the old file before it writes): their
// temporary files go with the next backup of the same file, as a save's own do.
TEST_F(KilledSaveTest, TemporariesOfDeadBackupCopiesGoWithTheNextBackup) {
  dir.Write("big.tvp", std::string(64 * 1024 * 1024, 'p'));
  int left = 0;
  for (int attempt = 0; attempt < 40 && left < 3; ++attempt) {
    const size_t before = Temporaries(dir.Path()).size();
    const pid_t child = ::fork();
    if (child == 0) {
      for (int i = 0; i < 10000; ++i) fs->CreateBackupFile("big.tvp");
      ::_exit(0);
    }
    // Killed as soon as a copy is under way.
    for (int i = 0; i < 20000 && Temporaries(dir.Path()).size() == before; ++i) ::usleep(100);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    left = static_cast<int>(Temporaries(dir.Path()).size());
  }
  ASSERT_GE(left, 1) << "no copy was caught half-way";
  AgeTemporaries(dir.Path());
  EXPECT_EQ(fs->CreateBackupFile("big.tvp"), dir / "big.~tvp");
  EXPECT_EQ(Temporaries(dir.Path()), std::vector<std::string>{});
  EXPECT_EQ(dir.Read("big.~tvp").size(), 64u * 1024 * 1024);
}

TEST_F(KilledSaveTest, AFolderWithASaveAtWorkIsNotRemoved) {
  dir.MakeDir("sub");
  TChildSave save(*fs, "sub/a.txt");
  ASSERT_TRUE(save.Writing());
  AgeTemporaries(dir / "sub");
  EXPECT_FALSE(fs->RemoveDirectory(dir / "sub", false, true, true));
  EXPECT_EQ(Temporaries(dir / "sub").size(), 1u);
  save.Kill();
  AgeTemporaries(dir / "sub");
  EXPECT_TRUE(fs->RemoveDirectory(dir / "sub", false, true, true));
}

}  // namespace
}  // namespace qz
