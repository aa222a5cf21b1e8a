#include "storage/plain_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "core/log/log.h"
#include "core/testing/error_of.h"
#include "core/testing/failing_file_system.h"
#include "core/testing/scoped_logger.h"
#include "storage/file_storage_engine.h"
#include "storage/intf_stream.h"
#include "storage/local_files.h"
#include "storage/testing/temp_folder.h"

namespace qz {
namespace {

using testing::TTempFolder;

using testing::ErrorOf;
using testing::ScopedFailingFileSystem;
using testing::TFault;
using testing::TFaultOp;
using testing::TFaultPlan;

bool StartsWith(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

void WriteText(IQZStream& s, std::string_view text) {
  s.WriteBuffer(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// The names in a folder, temporary files included.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class FileRewriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    storage = Make<TQZSimpleRootFileStorage>();
    storage->SetRootPath(dir.Path());
    storage->Connect();
    dir.Write("doc.txt", "old content");
  }
  IQZFileStorage& fs() {
    return *static_cast<IQZFileStorage*>(static_cast<IQZRootFileStorage*>(storage.get()));
  }
  TTempFolder dir;
  Ref<TQZSimpleRootFileStorage> storage;
};

TEST_F(FileRewriteTest, ReleasingACompleteWriterReplacesTheFile) {
  {
    Ref<IQZStream> f = fs().CreateFile("doc.txt");
    WriteText(*f, "new");
    EXPECT_EQ(dir.Read("doc.txt"), "old content");  // readers see the old file meanwhile
  }
  EXPECT_EQ(dir.Read("doc.txt"), "new");
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"doc.txt"});
}

TEST_F(FileRewriteTest, AbandonedOrAbortedWritersKeepTheOldFile) {
  {
    // A plain stream freed without Commit: the writer never finished.
    TQZFileStream s(dir / "doc.txt", TQZFileStreamMode::Create);
    ASSERT_TRUE(s.Replacing());
    EXPECT_EQ(s.Write("half", 4), 4);
  }
  EXPECT_EQ(dir.Read("doc.txt"), "old content");
  {
    Ref<IQZStream> f = fs().CreateFile("doc.txt");
    WriteText(*f, "discarded");
    AbortStream(f.get());
  }
  EXPECT_EQ(dir.Read("doc.txt"), "old content");
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"doc.txt"});  // no temporary file left
}

TEST_F(FileRewriteTest, ExplicitCommitPublishesAtOnceAndReportsFailure) {
  Ref<IQZStream> f = fs().CreateFile("doc.txt");
  WriteText(*f, "committed");
  CommitStream(f.get());
  EXPECT_EQ(dir.Read("doc.txt"), "committed");
  f = nullptr;  // releasing a committed stream changes nothing more
  EXPECT_EQ(dir.Read("doc.txt"), "committed");

  // The rename over the old file fails (a folder took its place): the error reaches the caller.
  Ref<IQZStream> g = fs().CreateFile("doc.txt");
  WriteText(*g, "lost");
  ASSERT_EQ(::unlink((dir / "doc.txt").c_str()), 0);
  dir.MakeDir("doc.txt");
  EXPECT_TRUE(StartsWith(ErrorOf([&] { CommitStream(g.get()); }), "System error, (OS Code 21)"));
  g = nullptr;
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"doc.txt"});
}

// Writes fail as they do past the size limit of a file (4096 bytes here, with 3000 written):
// the next `passing` writes go through, the one after moves the 1096 bytes that still fit and
// fails with EFBIG, and so does every later one.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(int64_t passing)
      : fFiles(fPlan.FailAfter(TFaultOp::Write, passing, TFault::Raising({}, 1096, EFBIG))) {}

 private:
  TFaultPlan fPlan;
  ScopedFailingFileSystem fFiles;
};

TEST_F(FileRewriteTest, AWriteThatFailsHalfWayKeepsTheOldFile) {
  const std::string chunk(3000, 'x');
  {
    Ref<IQZStream> f = fs().CreateFile("doc.txt");
    TFileSizeLimit limit(1);
    WriteText(*f, chunk);
    EXPECT_TRUE(StartsWith(ErrorOf([&] { WriteText(*f, chunk); }), "System error, (OS Code 27)"));
    // An explicit commit after the failure refuses, naming the write's error.
    EXPECT_TRUE(StartsWith(ErrorOf([&] { CommitStream(f.get()); }), "System error, (OS Code 27)"));
  }
  EXPECT_EQ(dir.Read("doc.txt"), "old content");
  {
    // Released after the failure without an explicit commit: the old file stays as well.
    Ref<IQZStream> f = fs().CreateFile("doc.txt");
    TFileSizeLimit limit(1);
    WriteText(*f, chunk);
    EXPECT_NE(ErrorOf([&] { WriteText(*f, chunk); }), "(no error)");
  }
  EXPECT_EQ(dir.Read("doc.txt"), "old content");
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"doc.txt"});
}

// A commit whose flush or rename fails reports the call's error and keeps the old file (or no
// file at all); the temporary file goes, and a later save works again.
TEST_F(FileRewriteTest, ACommitThatFailsKeepsTheOldFile) {
  const struct {
    const char* What;
    TFaultOp Op;
    int Error;
    const char* Message;
  } cases[] = {
      {"flush", TFaultOp::Commit, EIO, "System error, (OS Code 5)"},
      {"rename", TFaultOp::Rename, ENOSPC, "System error, (OS Code 28)"},
  };
  for (const auto& c : cases) {
    for (const char* name : {"doc.txt", "new.txt"}) {
      SCOPED_TRACE(std::string(c.What) + " " + name);
      TFaultPlan plan;
      plan.FailAll(c.Op, TFault::Raising({}, 0, c.Error));
      {
        ScopedFailingFileSystem files(plan);
        Ref<IQZStream> f = fs().CreateFile(name);
        WriteText(*f, "lost");
        EXPECT_TRUE(StartsWith(ErrorOf([&] { CommitStream(f.get()); }), c.Message));
        f = nullptr;
        TQZFileStream s(dir / name, TQZFileStreamMode::CreateReplacing);
        EXPECT_EQ(s.Write("lost", 4), 4);
        EXPECT_TRUE(StartsWith(ErrorOf([&] { s.Commit(); }), c.Message));
      }
      EXPECT_EQ(plan.Count(c.Op), 2);
      EXPECT_EQ(dir.Read("doc.txt"), "old content");
      EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"doc.txt"});
    }
  }
  Ref<IQZStream> f = fs().CreateFile("doc.txt");
  WriteText(*f, "saved");
  CommitStream(f.get());
  EXPECT_EQ(dir.Read("doc.txt"), "saved");
}

TEST_F(FileRewriteTest, LongNamesGetATemporaryNameThatFits) {
  const std::string name(250, 'n');
  dir.Write(name, "old");
  {
    TQZFileStream s(dir / name, TQZFileStreamMode::Create);
    ASSERT_TRUE(s.Replacing());
    s.Write("new", 3);
    s.Commit();
  }
  EXPECT_EQ(dir.Read(name), "new");
  std::string templ = TemporaryFileTemplate(dir / name);
  EXPECT_LE(templ.size() - dir.Path().size() - 1, static_cast<size_t>(NAME_MAX));
  EXPECT_TRUE(IsTemporaryFileName(templ.substr(dir.Path().size() + 1)));
  EXPECT_TRUE(IsTemporaryFileName(".doc.txt.~tmpAbC123"));
  EXPECT_FALSE(IsTemporaryFileName("doc.~txt"));
  EXPECT_FALSE(IsTemporaryFileName(".~tmp"));

  // A temporary file left by a crash is not listed.
  dir.Write(".doc.txt.~tmpQ1w2E3", "leftover");
  Ref<IQZFileInfoEnumerator> e = fs().get_FileInfoList()->GetFileInfos(dir.Path(), fiaAnyFile);
  std::vector<std::string> names;
  while (e->MoveNext()) names.push_back(e->get_CurrentInfo()->get_FileName());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"doc.txt", name}));
}

// Create shows a new name at once; CreateReplacing only on Commit, whole, with the
// permissions any new file gets.
TEST_F(FileRewriteTest, ReplacingModeShowsANewFileOnlyOnCommit) {
  struct Case {
    TQZFileStreamMode Mode;
    bool VisibleBeforeCommit;
  };
  const Case cases[] = {{TQZFileStreamMode::Create, true},
                        {TQZFileStreamMode::CreateReplacing, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Mode));
    std::filesystem::remove(dir / "new.txt");
    const mode_t savedMask = ::umask(027);
    TQZFileStream s(dir / "new.txt", c.Mode);
    ::umask(savedMask);
    EXPECT_EQ(s.Replacing(), !c.VisibleBeforeCommit);
    EXPECT_EQ(s.Write("fresh", 5), 5);
    EXPECT_EQ(dir.Exists("new.txt"), c.VisibleBeforeCommit);
    if (!c.VisibleBeforeCommit) {
      // Only a temporary file beside it, which is no readable copy under the name.
      std::vector<std::string> names = Entries(dir.Path());
      ASSERT_EQ(names.size(), 2u);
      EXPECT_TRUE(IsTemporaryFileName(names[0])) << names[0];
      EXPECT_EQ(names[1], "doc.txt");
    }
    s.Commit();
    EXPECT_FALSE(s.Replacing());
    EXPECT_EQ(dir.Read("new.txt"), "fresh");
    EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"doc.txt", "new.txt"}));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "new.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
}

// An existing file replaced in CreateReplacing mode keeps its permission bits; a link is
// rewritten at its target and stays a link.
TEST_F(FileRewriteTest, ReplacingModeKeepsModeAndLinks) {
  ASSERT_EQ(::chmod((dir / "doc.txt").c_str(), 0604), 0);
  ASSERT_EQ(::symlink("doc.txt", (dir / "link.txt").c_str()), 0);
  {
    TQZFileStream s(dir / "link.txt", TQZFileStreamMode::CreateReplacing);
    ASSERT_TRUE(s.Replacing());
    EXPECT_EQ(s.Write("via link", 8), 8);
    EXPECT_EQ(dir.Read("doc.txt"), "old content");
    s.Commit();
  }
  EXPECT_EQ(dir.Read("doc.txt"), "via link");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.txt"));
  EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"doc.txt", "link.txt"}));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "doc.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
}

// A replaced file of any size (the large ones are released after the rename) gives way to the
// new content, directly and through a link, keeping its permission bits, while a reader that
// opened it before keeps reading the old bytes; a failed rename keeps it whole.
TEST_F(FileRewriteTest, ReplacingFilesOfEverySizeKeepsReadersAndMode) {
  struct Case {
    size_t OldSize;
    bool ThroughLink;
    bool RenameFails;
  };
  const Case cases[] = {
      {0, false, false},       {100, false, false},     {(1 << 20) - 1, false, false},
      {1 << 20, false, false}, {3 << 20, false, false}, {3 << 20, true, false},
      {3 << 20, false, true},  {100, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.OldSize << (c.ThroughLink ? " link" : "")
                                      << (c.RenameFails ? " failing" : ""));
    std::string old(c.OldSize, 'o');
    for (size_t i = 0; i < old.size(); i += 4099) old[i] = static_cast<char>('a' + i % 26);
    dir.Write("big.bin", old);
    ASSERT_EQ(::chmod((dir / "big.bin").c_str(), 0640), 0);
    std::filesystem::remove(dir / "to.bin");
    if (c.ThroughLink) {
      ASSERT_EQ(::symlink("big.bin", (dir / "to.bin").c_str()), 0);
    }
    const std::string name = c.ThroughLink ? "to.bin" : "big.bin";
    const int reader = ::open((dir / "big.bin").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    {
      TQZFileStream s(dir / name, TQZFileStreamMode::CreateReplacing);
      EXPECT_EQ(s.Write("new", 3), 3);
      if (c.RenameFails) {
        TFaultPlan plan;
        plan.FailAll(TFaultOp::Rename, TFault::Raising({}, 0, EIO));
        ScopedFailingFileSystem files(plan);
        EXPECT_TRUE(StartsWith(ErrorOf([&] { s.Commit(); }), "System error, (OS Code 5)"));
      } else {
        s.Commit();
      }
    }
    EXPECT_EQ(dir.Read("big.bin"), c.RenameFails ? old : "new");
    std::string seen(old.size() + 1, '\0');
    const ssize_t n = ::pread(reader, seen.data(), seen.size(), 0);
    ::close(reader);
    ASSERT_EQ(n, static_cast<ssize_t>(old.size()));
    seen.resize(static_cast<size_t>(n));
    EXPECT_TRUE(seen == old);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "big.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Entries(dir.Path()), c.ThroughLink
                                       ? (std::vector<std::string>{"big.bin", "doc.txt", "to.bin"})
                                       : (std::vector<std::string>{"big.bin", "doc.txt"}));
  }
}

// Without a successful Commit nothing appears under a new name and an old file keeps its
// content; no temporary file is left either.
TEST_F(FileRewriteTest, ReplacingModeWithoutCommitLeavesNothing) {
  const std::string chunk(3000, 'x');
  struct Case {
    const char* What;
    std::function<void(TQZFileStream&)> End;
  };
  const Case cases[] = {
      {"destroyed", [](TQZFileStream&) {}},
      {"aborted", [](TQZFileStream& s) { s.Abort(); }},
      {"finished after a failed write",
       [&](TQZFileStream& s) {
         TFileSizeLimit limit(0);
         EXPECT_TRUE(StartsWith(ErrorOf([&] { s.Write(chunk.data(), 3000); }),
                                "System error, (OS Code 27)"));
         s.Finish();
       }},
      {"committed after a failed write",
       [&](TQZFileStream& s) {
         TFileSizeLimit limit(0);
         EXPECT_TRUE(StartsWith(ErrorOf([&] { s.Write(chunk.data(), 3000); }),
                                "System error, (OS Code 27)"));
         EXPECT_TRUE(s.Failed());
         // The commit refuses, naming the write's error.
         EXPECT_TRUE(StartsWith(ErrorOf([&] { s.Commit(); }), "System error, (OS Code 27)"));
       }},
  };
  for (const Case& c : cases) {
    for (const char* name : {"new.txt", "doc.txt"}) {
      SCOPED_TRACE(std::string(c.What) + " " + name);
      {
        TQZFileStream s(dir / name, TQZFileStreamMode::CreateReplacing);
        EXPECT_EQ(s.Write(chunk.data(), 3000), 3000);
        c.End(s);
      }
      EXPECT_FALSE(dir.Exists("new.txt"));
      EXPECT_EQ(dir.Read("doc.txt"), "old content");
      EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"doc.txt"});
    }
  }
}

// What CreateReplacing refuses, with the error code; nothing is created.
TEST_F(FileRewriteTest, ReplacingModeRefusals) {
  dir.MakeDir("folder");
  dir.Write("readonly.txt", "fixed");
  ASSERT_EQ(::chmod((dir / "readonly.txt").c_str(), 0444), 0);
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("gone.txt", (dir / "dangling").c_str()), 0);
  const std::vector<std::string> before = Entries(dir.Path());
  const std::pair<const char*, const char*> cases[] = {
      {"folder", "System error, (OS Code 21)"},        // EISDIR
      {"readonly.txt", "System error, (OS Code 13)"},  // EACCES, also for root
      {"pipe", "System error, (OS Code 22)"},          // EINVAL
      {"dangling", "System error, (OS Code 2)"},       // ENOENT: nothing created through it
      {"missing/new.txt", "System error, (OS Code 2)"},
      {"readonly.txt/new.txt", "System error, (OS Code 20)"},  // ENOTDIR from the look-up
  };
  for (const auto& [name, error] : cases) {
    SCOPED_TRACE(name);
    std::string message =
        ErrorOf([&] { TQZFileStream s(dir / name, TQZFileStreamMode::CreateReplacing); });
    EXPECT_TRUE(StartsWith(message, error)) << message;
  }
  EXPECT_EQ(Entries(dir.Path()), before);
  EXPECT_FALSE(dir.Exists("gone.txt"));
  EXPECT_EQ(dir.Read("readonly.txt"), "fixed");
}

// Finish cannot raise: a failed commit is logged with the file's name and the cause.
TEST_F(FileRewriteTest, ReplacingModeFinishLogsAFailedCommit) {
  Ref<TQZMemoryLogger> log = Make<TQZMemoryLogger>();
  {
    ScopedLogger logScope(log);
    TQZFileStream s(dir / "new.txt", TQZFileStreamMode::CreateReplacing);
    s.Write("lost", 4);
    dir.MakeDir("new.txt");  // the rename over it fails
    s.Finish();
  }
  std::vector<TQZLogRecord> records = log->Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Level, llError);
  EXPECT_TRUE(StartsWith(records[0].Message, "Failed to write file " + (dir / "new.txt") +
                                                 ": System error, (OS Code 21)"))
      << records[0].Message;
  EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"doc.txt", "new.txt"}));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "new.txt"));
}

// A stream dropped without Commit says so, in words that fit a new or a replaced file.
TEST_F(FileRewriteTest, AnUncommittedStreamIsReported) {
  Ref<TQZMemoryLogger> log = Make<TQZMemoryLogger>();
  {
    ScopedLogger logScope(log);
    { TQZFileStream s(dir / "fresh.txt", TQZFileStreamMode::CreateReplacing); }
    { TQZFileStream s(dir / "doc.txt", TQZFileStreamMode::CreateReplacing); }
  }
  std::vector<std::string> messages;
  for (const TQZLogRecord& r : log->Records()) messages.push_back(r.Message);
  EXPECT_EQ(messages,
            (std::vector<std::string>{
                "File " + (dir / "fresh.txt") + " was not written: its content was never committed",
                "File " + (dir / "doc.txt") +
                    " was not rewritten: its new content was never committed"}));
  EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"doc.txt"}));
}

TEST(MemoryStream, ReadBeforeTheStartReadsNothing) {
  TQZMemoryStream m(std::vector<uint8_t>{1, 2, 3});
  uint8_t buf[4] = {9, 9, 9, 9};
  for (int64_t pos : {-1, -3, -100}) {
    m.Seek(pos, soBeginning);
    EXPECT_EQ(m.Read(buf, 4), 0) << pos;
  }
  EXPECT_EQ(buf[0], 9);
  EXPECT_EQ(m.Write(buf, 2), 0);  // nor is anything written there
  EXPECT_EQ(m.GetSize(), 3);
  m.Seek(-1, soEnd);
  EXPECT_EQ(m.Read(buf, 4), 1);
  EXPECT_EQ(buf[0], 3);
}

}  // namespace
}  // namespace qz
