// The generate-on-demand stream over builders of known chunks: every byte read once and in
// order whatever the piece size, the end of the build, progress, stops and failures.
#include "views/export/export_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/errors/except_utils.h"
#include "core/log/log.h"
#include "core/testing/error_of.h"
#include "core/testing/scoped_logger.h"

namespace qz {
namespace {

using testing::ErrorOf;

// Chunks given in advance; optionally fails at one chunk or at its end.
class TChunkBuilder : public TQZSequentialDataBuilder {
  QZ_CLASS(TChunkBuilder, TQZSequentialDataBuilder)

 public:
  explicit TChunkBuilder(std::vector<std::string> chunks) : fChunks(std::move(chunks)) {}
  int Begun = 0;
  int Ended = 0;
  // Index starts at 0, so -1 matches no chunk and nothing fails.
  int64_t FailAt = -1;
  bool FailOnEnd = false;
  void EndBuild() override {
    ++Ended;
    TQZSequentialDataBuilder::EndBuild();
    // Raised after the count and the base call, so a failing end is still counted and OnEndBuild
    // has already fired.
    if (FailOnEnd) CreateError("end failed")->Raise();
  }
  void BeginBuild() override {
    ++Begun;
    TQZSequentialDataBuilder::BeginBuild();
  }

 protected:
  int64_t GetChunkCount() override { return static_cast<int64_t>(fChunks.size()); }
  int32_t BuildChunk(std::string& chunk) override {
    // Checked before the chunk is handed over, so a failing chunk gives no bytes and the index
    // stays on it.
    if (Index() == FailAt) CreateError("chunk failed")->Raise();
    chunk = fChunks[static_cast<size_t>(Index())];
    return static_cast<int32_t>(chunk.size());
  }

 private:
  std::vector<std::string> fChunks;
};

// The test keeps its own reference to the builder and can read its counters after the stream is
// gone.
Ref<TQZGenerateOnDemandSynchronizedStream> StreamOf(const Ref<TChunkBuilder>& b) {
  return Make<TQZGenerateOnDemandSynchronizedStream>(Ref<TQZSequentialDataBuilder>(b.get()));
}

// Everything read in pieces of size, through ReadEx until it answers false.
std::string ReadAll(TQZGenerateOnDemandStream* s, int32_t size, std::vector<double>* progress) {
  std::string all;
  std::vector<uint8_t> buf(static_cast<size_t>(size));
  for (;;) {
    double p = -1;
    int32_t n = -1;
    // A count of -1 asks for as much as the span holds, as the full-size check below relies on.
    bool more = s->ReadEx(p, n, TQZByteSpan(buf.data(), buf.size()), -1);
    all.append(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(n));
    if (progress) progress->push_back(p);
    if (!more) break;
    // Only the last read may come up short; before it, the stream must join chunks until the piece
    // is full.
    EXPECT_EQ(n, size) << "a short read before the end";
  }
  return all;
}

TEST(GenerateOnDemandStream, PiecesOfAnySizeGiveEveryByteOnceInOrder) {
  // The empty chunk must not be taken for the end, and the two-byte letters get cut by odd piece
  // sizes, which a stream of bytes must allow.
  const std::vector<std::string> chunks{
      "<head>\r\n",       "",           "a", "bcdefghijklmnopqrstuvwxyz", "0123456789",
      "\xD0\x96\xD0\x96", "</html>\r\n"};
  std::string whole;
  for (const auto& c : chunks) whole += c;
  // The chunks hold 8 + 0 + 1 + 25 + 10 + 4 + 9 = 57 bytes. Sizes 57, 58 and 59 therefore take the
  // whole document exactly, then with one and two bytes to spare, while 8 ends its first piece
  // right at a chunk's edge.
  for (int32_t size : {1, 2, 3, 5, 7, 8, 26, 57, 58, 59, 1000}) {
    auto b = Make<TChunkBuilder>(chunks);
    auto s = StreamOf(b);
    EXPECT_EQ(ReadAll(s.get(), size, nullptr), whole) << "pieces of " << size;
    EXPECT_TRUE(s->Finished());
    EXPECT_EQ(b->Begun, 1);
    EXPECT_EQ(b->Ended, 1);
    // After the end a read gives nothing.
    uint8_t one[4];
    EXPECT_EQ(s->Read(TQZByteSpan(one, 4), 4), 0);
  }
}

TEST(GenerateOnDemandStream, NoChunksEndsOnTheFirstRead) {
  auto b = Make<TChunkBuilder>(std::vector<std::string>{});
  auto s = StreamOf(b);
  EXPECT_EQ(s->get_Progress(), 0.0);
  uint8_t buf[16];
  double p = -1;
  int32_t n = -1;
  // With nothing to build, the first read both begins and ends the build, so it answers false with
  // zero bytes and full progress.
  EXPECT_FALSE(s->ReadEx(p, n, TQZByteSpan(buf, 16)));
  EXPECT_EQ(n, 0);
  EXPECT_EQ(p, 1.0);
  EXPECT_EQ(b->Begun, 1);
  EXPECT_EQ(b->Ended, 1);
}

TEST(GenerateOnDemandStream, ProgressBeforeDuringAfter) {
  auto b = Make<TChunkBuilder>(std::vector<std::string>{"aa", "bb", "cc", "dd"});
  auto s = StreamOf(b);
  // Asked before any read, when the chunk count is not yet known.
  EXPECT_EQ(s->get_Progress(), 0.0);
  std::vector<double> progress;
  EXPECT_EQ(ReadAll(s.get(), 2, &progress), "aabbccdd");
  // Two bytes take one chunk each; the last read ends the build.
  EXPECT_EQ(progress, (std::vector<double>{0.25, 0.5, 0.75, 1.0}));
}

TEST(GenerateOnDemandStream, EndBuildNotifiesOnce) {
  auto b = Make<TChunkBuilder>(std::vector<std::string>{"x"});
  int fired = 0;
  b->OnEndBuild = [&] { ++fired; };
  auto s = StreamOf(b);
  EXPECT_EQ(ReadAll(s.get(), 8, nullptr), "x");
  // A second EndBuild reaches the base again, but the handler was cleared by the first call and
  // must not fire.
  b->EndBuild();
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(b->OnEndBuild);
}

TEST(GenerateOnDemandStream, StopTexts) {
  struct Case {
    const char* Message;
    const char* Expected;
  };
  for (const Case& c : {Case{"Export deactivated due to node deactivation",
                             "Export deactivated due to node deactivation"},
                        Case{"", "Failed to read: stream was forcedly stopped."}}) {
    auto b = Make<TChunkBuilder>(std::vector<std::string>{"abc", "def"});
    auto s = StreamOf(b);
    uint8_t buf[2];
    // Takes two bytes of "abc" and leaves "c" held, so the reads below show that a stop also
    // withholds bytes already built.
    EXPECT_EQ(s->Read(TQZByteSpan(buf, 2), 2), 2);
    std::thread other([&] { s->Stop(c.Message); });
    // Joining before the next read makes the order certain, so the test does not hang on timing.
    other.join();
    EXPECT_EQ(ErrorOf([&] { s->Read(TQZByteSpan(buf, 2), 2); }), c.Expected);
    // Repeated because a stop lasts: the message is not used up by the first error.
    EXPECT_EQ(ErrorOf([&] { s->Read(TQZByteSpan(buf, 2), 2); }), c.Expected);
  }
}

TEST(GenerateOnDemandStream, BuilderErrorEndsTheBuildAndReachesTheReader) {
  auto log = Make<TQZMemoryLogger>();
  ScopedLogger scope(log);
  for (bool failOnEnd : {false, true}) {
    auto b = Make<TChunkBuilder>(std::vector<std::string>{"ab", "cd", "ef"});
    // The first chunk builds and the second fails, both within one read of 8 bytes, so the reader
    // gets the error and not the "ab" gathered before it.
    b->FailAt = 1;
    // In the second round the end fails as well. The reader must still see the chunk's error,
    // while the end's error goes to the log.
    b->FailOnEnd = failOnEnd;
    auto s = StreamOf(b);
    uint8_t buf[8];
    EXPECT_EQ(ErrorOf([&] { s->Read(TQZByteSpan(buf, 8), 8); }), "chunk failed");
    EXPECT_TRUE(s->Failed());
    EXPECT_TRUE(s->Finished());
    // Zero although Finished is true, because failure is tested before the end.
    EXPECT_EQ(s->get_Progress(), 0.0);
    EXPECT_EQ(b->Ended, 1);
    // A later read is no end of the document and no more of it: the build's error again, the
    // builder untouched (though it would now give its chunk).
    b->FailAt = -1;
    double progress = -1;
    int32_t read = -1;
    EXPECT_EQ(ErrorOf([&] { s->ReadEx(progress, read, TQZByteSpan(buf, 8), 8); }), "chunk failed");
    EXPECT_EQ(ErrorOf([&] { s->Read(TQZByteSpan(buf, 8), 8); }), "chunk failed");
    // One chunk was built; the failed one did not advance the index, and the later reads did not
    // ask for it again.
    EXPECT_EQ(b->Index(), 1);
    EXPECT_EQ(b->Ended, 1);
  }
  std::vector<TQZLogRecord> records = log->Records();
  // Two rounds leave one record, since only the round with a failing end has anything to log.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Level, llError);
  EXPECT_EQ(records[0].Message, "Error occurred while closing the data generator: end failed");
}

TEST(GenerateOnDemandStream, DestroyingAStartedStreamEndsTheBuild) {
  auto b = Make<TChunkBuilder>(std::vector<std::string>{"ab", "cd"});
  {
    auto s = StreamOf(b);
    uint8_t buf[1];
    // One byte of four leaves the build open, so ending it falls to the destructor when the block
    // releases the stream.
    EXPECT_EQ(s->Read(TQZByteSpan(buf, 1), 1), 1);
  }
  EXPECT_EQ(b->Ended, 1);
  // A stream that was never read has not begun its build, so there is none to end.
  auto unread = Make<TChunkBuilder>(std::vector<std::string>{"ab"});
  { auto s = StreamOf(unread); }
  EXPECT_EQ(unread->Begun, 0);
  EXPECT_EQ(unread->Ended, 0);
}

TEST(GenerateOnDemandStream, OnlyReadingIsSupported) {
  auto s = StreamOf(Make<TChunkBuilder>(std::vector<std::string>{"ab"}));
  const uint8_t data[2] = {1, 2};
  // The methods belong to the base class, yet the error names the class of the actual object.
  const std::string cls = "TQZGenerateOnDemandSynchronizedStream";
  EXPECT_EQ(ErrorOf([&] { s->Write(TQZConstByteSpan(data, 2), 2); }),
            "Abstract method calling " + cls + ".DoWrite");
  EXPECT_EQ(ErrorOf([&] { s->get_Size(); }), "Abstract method calling " + cls + ".GetSize");
  EXPECT_EQ(ErrorOf([&] { s->get_Position(); }), "Abstract method calling " + cls + ".GetPosition");
  EXPECT_EQ(ErrorOf([&] { s->set_Size(1); }), "Abstract method calling " + cls + ".SetSize");
  EXPECT_EQ(ErrorOf([&] { s->set_Position(1); }),
            "Abstract method calling " + cls + ".SetPosition");
  EXPECT_EQ(ErrorOf([&] { s->Seek(0, ssoBegin); }), "Abstract method calling " + cls + ".Seek");
  // The stream answers the progress interface (the client's reads).
  EXPECT_TRUE(s.As<IQZSequentialProgressStream>());
}

}  // namespace
}  // namespace qz
