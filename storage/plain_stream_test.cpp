#include "storage/plain_stream.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "storage/file_storage_engine.h"
#include "storage/intf_stream.h"
#include "storage/local_files.h"
#include "storage/testing/temp_folder.h"

namespace qz {
namespace {

using testing::TTempFolder;

template <class F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no error)";
}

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

// Limits the size of files this process writes, so a write fails half-way as on a full disk.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &fSaved);
    fHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit r = fSaved;
    r.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &r);
  }
  ~TFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &fSaved);
    ::signal(SIGXFSZ, fHandler);
  }

 private:
  struct rlimit fSaved {};
  sighandler_t fHandler;
};

TEST_F(FileRewriteTest, AWriteThatFailsHalfWayKeepsTheOldFile) {
  const std::string chunk(3000, 'x');
  {
    Ref<IQZStream> f = fs().CreateFile("doc.txt");
    TFileSizeLimit limit(4096);
    WriteText(*f, chunk);
    EXPECT_TRUE(StartsWith(ErrorOf([&] { WriteText(*f, chunk); }), "System error, (OS Code 27)"));
    // An explicit commit after the failure refuses, naming the write's error.
    EXPECT_TRUE(StartsWith(ErrorOf([&] { CommitStream(f.get()); }), "System error, (OS Code 27)"));
  }
  EXPECT_EQ(dir.Read("doc.txt"), "old content");
  {
    // Released after the failure without an explicit commit: the old file stays as well.
    Ref<IQZStream> f = fs().CreateFile("doc.txt");
    TFileSizeLimit limit(4096);
    WriteText(*f, chunk);
    EXPECT_NE(ErrorOf([&] { WriteText(*f, chunk); }), "(no error)");
  }
  EXPECT_EQ(dir.Read("doc.txt"), "old content");
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"doc.txt"});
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
