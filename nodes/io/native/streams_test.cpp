/*
 * Checks the stream wrappers by the bytes that arrive and by the calls that reach the inner
 * stream. Most wrappers here borrow a memory stream that records request sizes or fails at a
 * planned call; the file tests hand over an owned file stream and then reopen the file by name. A
 * borrowed inner stream is declared before its wrapper, because the wrapper's destructor may still
 * flush to it or wait for a thread using it. Results that depend on destruction are therefore
 * checked after an inner scope has closed.
 */
#include "nodes/io/native/streams.h"

#include <gtest/gtest.h>

#include <numeric>

#include "core/testing/error_of.h"
#include "core/testing/fault_plan.h"
#include "storage/testing/failing_stream.h"
#include "storage/testing/temp_folder.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::TFault;
using testing::TFaultOp;
using testing::TFaultPlan;

// A memory stream that records the size of every read and write it is asked for.
class TRecordingStream : public TQZMemoryStream {
 public:
  using TQZMemoryStream::TQZMemoryStream;
  // Records the count asked for, not the count delivered, so a read at the end of the data still
  // shows the full request.
  int32_t Read(void* buffer, int32_t count) override {
    Reads.push_back(count);
    return TQZMemoryStream::Read(buffer, count);
  }
  int32_t Write(const void* buffer, int32_t count) override {
    Writes.push_back(count);
    return TQZMemoryStream::Write(buffer, count);
  }
  // No lock guards these. Under an asynchronous wrapper another thread appends to them, so a test
  // may look at them only once no fill or write can still be running.
  std::vector<int32_t> Reads, Writes;
};

// The i / 251 term breaks the 256-byte period that i * 7 alone would have: bytes 256 apart differ
// by 1 or 2. A block delivered twice, dropped or swapped with its neighbour therefore shows up in
// a comparison.
std::vector<uint8_t> Bytes(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return v;
}

TEST(BufferedOutputStream, WithoutBufferWritesEveryCallThroughAndNothingAtDestruction) {
  TRecordingStream inner;
  {
    // The default buffer size of 0 also leaves FlushOnDestroy off, so the destructor has nothing
    // to send and the count of writes stays at 2 after the scope.
    TQZBufferedOutputStream s(inner);
    EXPECT_FALSE(s.FlushOnDestroy());
    EXPECT_EQ(s.Write("abc", 3), 3);
    EXPECT_EQ(s.Write("de", 2), 2);
    EXPECT_EQ(inner.Writes, (std::vector<int32_t>{3, 2}));
  }
  EXPECT_EQ(inner.Writes.size(), 2u);
}

TEST(BufferedOutputStream, AFullBufferStaysUntilTheNextByte) {
  TRecordingStream inner;
  const auto data = Bytes(17);
  TQZBufferedOutputStream s(inner, 16);
  EXPECT_EQ(s.Write(data.data(), 16), 16);
  EXPECT_TRUE(inner.Writes.empty());
  EXPECT_EQ(s.Count(), 16);
  // The 17th byte finds the buffer full, sends its 16 bytes as one write and then becomes the only
  // byte waiting.
  EXPECT_EQ(s.Write(data.data() + 16, 1), 1);
  EXPECT_EQ(inner.Writes, (std::vector<int32_t>{16}));
  EXPECT_EQ(s.Count(), 1);
  s.SyncBuffer();
  EXPECT_EQ(inner.Data(), data);
}

TEST(BufferedOutputStream, ARemainderOfABufferOrMoreBypassesTheBuffer) {
  TRecordingStream inner;
  const auto data = Bytes(40);
  TQZBufferedOutputStream s(inner, 16);
  EXPECT_EQ(s.Write(data.data(), 4), 4);
  EXPECT_EQ(s.Write(data.data() + 4, 36), 36);
  // 12 fill the buffer, which goes out, then the 24 left go straight through.
  EXPECT_EQ(inner.Writes, (std::vector<int32_t>{16, 24}));
  // No flush is needed before this comparison: 16 + 24 covers all 40 bytes, so none is left in the
  // buffer.
  EXPECT_EQ(inner.Data(), data);
}

TEST(BufferedOutputStream, AShortFlushRaisesAndTheDestructorDoesNotFlushAgain) {
  TFaultPlan plan;
  // The fault covers all writes, not just the first, so a second attempt by the destructor would
  // reach the plan and raise its count to 2.
  plan.FailAll(TFaultOp::Write, TFault::ShortCount(3));
  testing::TFailingStream inner(plan);
  {
    TQZBufferedOutputStream s(inner, 16);
    s.Write("0123456789", 10);
    EXPECT_EQ(ErrorOf([&] { s.SyncBuffer(); }), "Stream write error");
    EXPECT_TRUE(s.WriteError());
  }
  // Counted after the scope so that the destructor has run. The recorded write error outweighs
  // FlushOnDestroy, which the buffer size of 16 had turned on.
  EXPECT_EQ(plan.Count(TFaultOp::Write), 1);
}

// A failure on the write-behind thread is learned one hand-off late. Writes 1 and 2 fill the first
// buffer, write 3 hands it over, write 5 hands over the second, whose inner write raises. Writes 5
// and 6 still succeed because they only fill a buffer; write 7 needs the third hand-off and gets
// 0.
TEST(AsyncOutputStream, AFailedSecondBufferRefusesTheThirdHandOffAndTheFlushRaises) {
  TFaultPlan plan;
  plan.Fail(TFaultOp::Write, 2, TFault::Raising("disk full"));
  testing::TFailingStream inner(plan);
  const auto data = Bytes(4);
  TQZAsyncOutputStream s(inner, 8);
  // Writes of half a buffer: every second one hands a full buffer over.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(s.Write(data.data(), 4), 4) << i;
  // Buffer 1 was written, buffer 2's write failed: the third hand-off is refused.
  EXPECT_EQ(s.Write(data.data(), 4), 0);
  EXPECT_TRUE(s.WriteError());
  EXPECT_EQ(ErrorOf([&] { s.SyncBuffer(); }), "Stream write error");
  // The failed flush has already waited for the thread, so the inner data can be read here. It
  // holds the first buffer's 8 bytes alone.
  EXPECT_EQ(static_cast<TQZMemoryStream&>(inner.Inner()).Data().size(), 8u);
}

TEST(AsyncOutputStream, KeepsTheOrderOfManyWritesAndFlushes) {
  TRecordingStream inner;
  const auto data = Bytes(100000);
  {
    TQZAsyncOutputStream s(inner, 4096);
    size_t pos = 0;
    // The steps run 1, 4, 13, 40, ... 3280, 840, 2521, 7564 and stay at or below 9001. They fall
    // on both sides of the 4096-byte buffer, mixing buffered pieces with ones large enough to
    // bypass it, which must not overtake a buffer still being written.
    for (size_t step = 1; pos < data.size(); step = step * 3 % 9001 + 1) {
      const size_t n = std::min(step, data.size() - pos);
      ASSERT_EQ(s.Write(data.data() + pos, static_cast<int32_t>(n)), static_cast<int32_t>(n));
      pos += n;
    }
  }
  // The stream was closed without an explicit flush, so the tail of the data is here only because
  // the destructor sent it and waited for the thread.
  EXPECT_EQ(inner.Data(), data);
}

TEST(AsyncOutputStream, CommitWritesTheFileAndADestroyedStreamKeepsTheOldOne) {
  testing::TTempFolder dir;
  const std::string name = dir / "out.bin";
  {
    TQZFileStream f(name, TQZFileStreamMode::Create);
    f.Write("old", 3);
    f.Commit();
  }
  const auto data = Bytes(300000);
  {
    TQZAsyncOutputStream s(
        std::make_unique<TQZFileStream>(name, TQZFileStreamMode::CreateReplacing), 65536);
    // Two buffers hold at most 131072 bytes, so part of these 200000 has already gone to the file
    // stream. The old file must survive even though the replacement was partly written.
    s.Write(data.data(), 200000);
    // Destroyed without Commit: the old file stays.
  }
  {
    TQZFileStream f(name, TQZFileStreamMode::OpenRead);
    EXPECT_EQ(f.GetSize(), 3);
  }
  {
    TQZAsyncOutputStream s(
        std::make_unique<TQZFileStream>(name, TQZFileStreamMode::CreateReplacing), 65536);
    s.Write(data.data(), static_cast<int32_t>(data.size()));
    // Without this call the outcome would be that of the block above: bytes written, but the old
    // file still in place.
    s.Commit();
  }
  TQZFileStream f(name, TQZFileStreamMode::OpenRead);
  std::vector<uint8_t> back(data.size());
  EXPECT_EQ(f.GetSize(), static_cast<int64_t>(data.size()));
  ReadStreamExact(f, back.data(), static_cast<int64_t>(back.size()));
  EXPECT_EQ(back, data);
}

TEST(AsyncOutputStream, AbortDropsTheBufferedBytesAndKeepsTheOldFile) {
  testing::TTempFolder dir;
  const std::string name = dir / "out.bin";
  {
    TQZFileStream f(name, TQZFileStreamMode::Create);
    f.Write("old", 3);
    f.Commit();
  }
  const auto data = Bytes(100000);
  {
    TQZAsyncOutputStream s(
        std::make_unique<TQZFileStream>(name, TQZFileStreamMode::CreateReplacing), 65536);
    s.Write(data.data(), static_cast<int32_t>(data.size()));
    s.Abort();
    // Finish normally commits, so calling it after Abort checks that the abort is remembered and
    // the chain is not committed after all.
    s.Finish();
  }
  TQZFileStream f(name, TQZFileStreamMode::OpenRead);
  EXPECT_EQ(f.GetSize(), 3);
}

// Past several starts of the file's writeback, in buffered and direct writes: the committed
// file holds exactly the bytes, and one aborted after them keeps the old file.
TEST(AsyncOutputStream, AFileWrittenPastItsWritebackStartsHoldsExactlyItsBytes) {
  testing::TTempFolder dir;
  const std::string name = dir / "out.bin";
  // Three writeback marks of 2097152 bytes plus 12345 make 6303801 bytes, so the writing goes on
  // past the third mark and ends between two marks.
  const auto data = Bytes(static_cast<size_t>(3 * AsyncOutputWritebackBytes + 12345));
  // ASSERT_EQ leaves only this lambda when it fails, not the test, and it needs a function that
  // returns void. After a failed write the caller still goes on to Commit or Abort.
  auto write = [&](TQZAsyncOutputStream& s) {
    size_t pos = 0;
    // The steps run 1000, 5001, 25006, 125031, 25142 and so on, so that both buffered writes and
    // writes larger than the 65536-byte buffer pass the marks.
    for (size_t step = 1000; pos < data.size(); step = step * 5 % 300007 + 1) {
      const size_t n = std::min(step, data.size() - pos);
      ASSERT_EQ(s.Write(data.data() + pos, static_cast<int32_t>(n)), static_cast<int32_t>(n));
      pos += n;
    }
  };
  {
    TQZAsyncOutputStream s(
        std::make_unique<TQZFileStream>(name, TQZFileStreamMode::CreateReplacing), 65536);
    write(s);
    s.Commit();
  }
  auto content = [&] {
    TQZFileStream f(name, TQZFileStreamMode::OpenRead);
    // Sized from the file rather than from the expected data, so surplus bytes in the file also
    // make the comparison fail.
    std::vector<uint8_t> back(static_cast<size_t>(f.GetSize()));
    ReadStreamExact(f, back.data(), static_cast<int64_t>(back.size()));
    return back;
  };
  EXPECT_EQ(content(), data);
  {
    TQZAsyncOutputStream s(
        std::make_unique<TQZFileStream>(name, TQZFileStreamMode::CreateReplacing), 65536);
    // These five bytes make the aborted file differ from the committed one in length and content.
    // Without them, a wrongly committed replacement would pass the last check.
    s.Write("other", 5);
    write(s);
    s.Abort();
  }
  EXPECT_EQ(content(), data);
}

TEST(BufferedInputStream, AReadLargerThanTheBufferGoesStraightToTheInnerStream) {
  TRecordingStream inner(Bytes(100));
  TQZBufferedInputStream s(inner, 16);
  std::vector<uint8_t> out(17);
  EXPECT_EQ(s.Read(out.data(), 17), 17);
  EXPECT_EQ(inner.Reads, (std::vector<int32_t>{17}));
  // The direct read left the buffer empty, so this small read fills it whole: 16 bytes are asked
  // for although 2 are wanted. They start at byte 17, which is what the last check compares.
  EXPECT_EQ(s.Read(out.data(), 2), 2);
  EXPECT_EQ(inner.Reads, (std::vector<int32_t>{17, 16}));
  EXPECT_EQ(out[0], Bytes(100)[17]);
}

TEST(BufferedInputStream, PositionGivesTheUnreadBytesBack) {
  TRecordingStream inner(Bytes(100));
  TQZBufferedInputStream s(inner, 16);
  uint8_t b[3];
  EXPECT_EQ(s.Read(b, 3), 3);
  EXPECT_EQ(inner.GetPosition(), 16);
  // The fill took the inner stream to 16 while the caller has used 3 bytes. Giving the 13 unread
  // ones back moves it to 3 and empties the buffer, so the next read fills again from byte 3.
  EXPECT_EQ(s.GetPosition(), 3);
  EXPECT_EQ(s.Count(), 0);
  EXPECT_EQ(s.Read(b, 1), 1);
  EXPECT_EQ(b[0], Bytes(100)[3]);
}

TEST(AsyncInputStream, TwoFullBuffersEndWithAnEmptyReadAhead) {
  TRecordingStream inner(Bytes(32));
  TQZAsyncInputStream s(inner, 16);
  std::vector<uint8_t> out(40);
  uint8_t b;
  EXPECT_EQ(s.Read(&b, 1), 1);  // first fill: synchronous, full: a read-ahead starts
  EXPECT_TRUE(s.ReadAheadPending());
  EXPECT_EQ(s.Read(out.data(), 15), 15);  // second fill: full again, another read-ahead
  EXPECT_TRUE(s.ReadAheadPending());
  // A full fill does not tell whether more data follows. Only a fill that brings less than a
  // buffer marks the end, which is why 32 bytes need a third request.
  EXPECT_FALSE(s.EndReached());
  EXPECT_EQ(s.Read(out.data(), 40), 16);  // third fill: the read-ahead gave 0 bytes
  EXPECT_TRUE(s.EndReached());
  EXPECT_EQ(inner.Reads, (std::vector<int32_t>{16, 16, 16}));
  EXPECT_EQ(s.Read(out.data(), 1), 0);
}

TEST(AsyncInputStream, DeliversEveryByteInOrderAndSeeksToTheLogicalPosition) {
  const auto data = Bytes(100003);
  TQZMemoryStream inner(data);
  TQZAsyncInputStream s(inner, 4096);
  std::vector<uint8_t> out(data.size());
  EXPECT_EQ(s.Read(out.data(), 5000), 5000);
  EXPECT_EQ(s.GetPosition(), 5000);
  // Asks for more than is left: 100003 - 5000 = 95003 bytes come back, gathered over many buffers
  // in one call, since a read here is short only at the end.
  EXPECT_EQ(s.Read(out.data() + 5000, 100003), 95003);
  EXPECT_EQ(out, data);
  // The end has been reached by now, so the seek must also clear that state, or the following read
  // would give 0.
  s.Seek(10, soBeginning);
  uint8_t b;
  EXPECT_EQ(s.Read(&b, 1), 1);
  EXPECT_EQ(b, data[10]);
}

TEST(AsyncInputStream, AReadAheadErrorIsRaisedAtTheNextBufferSwitch) {
  TFaultPlan plan;
  plan.Fail(TFaultOp::Read, 2, TFault::Raising("device gone"));
  testing::TFailingStream inner(plan, std::make_unique<TQZMemoryStream>(Bytes(64)));
  TQZAsyncInputStream s(inner, 16);
  std::vector<uint8_t> out(16);
  // One byte is left unread on purpose. A read of 16 would end with its buffer and meet the failed
  // fill itself; with 15, the next read takes the last byte, needs the second fill and raises
  // instead of returning 1.
  EXPECT_EQ(s.Read(out.data(), 15), 15);
  EXPECT_EQ(ErrorOf([&] { s.Read(out.data(), 2); }), "device gone");
}

TEST(AsyncInputStream, AReadEndingWithItsBufferGivesItsBytesThenTheFailedFill) {
  // The fill after a read that its buffer answered whole fails: the read hands its bytes over,
  // the next read raises the failure.
  TFaultPlan plan;
  plan.Fail(TFaultOp::Read, 3, TFault::Raising("device gone"));
  testing::TFailingStream inner(plan, std::make_unique<TQZMemoryStream>(Bytes(64)));
  TQZAsyncInputStream s(inner, 16);
  EXPECT_EQ(s.Buffered(), 0);
  std::vector<uint8_t> out(32);
  EXPECT_EQ(s.Read(out.data(), 10), 10);
  EXPECT_EQ(s.Buffered(), 6);
  EXPECT_EQ(s.Read(out.data() + 10, 6), 6);
  // The switch to the next buffer happens at the end of the read that empties the current one, so
  // 16 bytes are ready here rather than 0.
  EXPECT_EQ(s.Buffered(), 16);
  // This read empties the second buffer and meets the failed third fill while it has 16 bytes to
  // hand over. It returns them and keeps the failure for the next read.
  EXPECT_EQ(s.Read(out.data() + 16, 16), 16);
  const auto data = Bytes(64);
  EXPECT_EQ(out, std::vector<uint8_t>(data.begin(), data.begin() + 32));
  EXPECT_EQ(ErrorOf([&] { s.Read(out.data(), 1); }), "device gone");
}

TEST(AsyncInputStream, FillsAheadInTheirOrderAtEveryDepth) {
  const auto data = Bytes(100003);
  for (const int32_t depth : {1, 2, 3, 5}) {
    for (const int32_t size : {16, 4096, 100003}) {
      TRecordingStream inner(data);
      TQZAsyncInputStream s(inner, size);
      s.SetReadAheadDepth(depth);
      std::vector<uint8_t> out(data.size() + 10);
      size_t got = 0;
      for (int32_t piece = 1; got < data.size(); piece = piece * 3 % 9973 + 1) {
        const int32_t n = s.Read(out.data() + got, piece);
        ASSERT_GT(n, 0) << depth << " " << size;
        got += static_cast<size_t>(n);
      }
      EXPECT_EQ(s.Read(out.data(), 1), 0);
      out.resize(data.size());
      EXPECT_EQ(out, data) << depth << " " << size;
      // Every read of the inner stream asks a whole buffer, the last one after the end.
      EXPECT_EQ(std::accumulate(inner.Reads.begin(), inner.Reads.end(), int64_t{0}),
                static_cast<int64_t>(inner.Reads.size()) * size);
      // For 100003 bytes this gives 6251 requests at size 16, 25 at 4096 and 2 at 100003, where
      // the second one finds nothing. The count is the same at every depth, because fills queued
      // behind a short one do not read.
      EXPECT_EQ(inner.Reads.size(), data.size() / static_cast<size_t>(size) + 1);
    }
  }
}

TEST(AsyncInputStream, AShortFirstFillDeliversEveryByteAndThenReadsWholeBuffers) {
  // Sizes around the first fill's and the buffer's ends; reads of one, of a few and of more
  // than a buffer; a seek back after the first fill.
  struct TCase {
    size_t Size;
    int32_t FirstFill;
    int32_t ReadSize;
  };
  // With 21 bytes, for example, the fills bring 5, 16 and 0; with 6 they bring 5 and 1; with 3 the
  // first fill is itself short and ends the data. A first fill of 40 is cut to the 16-byte buffer,
  // and 0 means an ordinary start.
  const TCase cases[] = {{0, 5, 3},   {3, 5, 1},   {5, 5, 2},    {6, 5, 1},    {21, 5, 7},
                         {37, 5, 40}, {100, 5, 3}, {100, 16, 3}, {100, 40, 9}, {100, 0, 3}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.Size << " bytes, first fill " << c.FirstFill << ", reads of " << c.ReadSize);
    const auto data = Bytes(c.Size);
    TRecordingStream inner(data);
    TQZAsyncInputStream s(inner, 16);
    s.SetFirstFill(c.FirstFill);
    std::vector<uint8_t> out;
    std::vector<uint8_t> piece(static_cast<size_t>(c.ReadSize));
    for (;;) {
      const int32_t n = s.Read(piece.data(), c.ReadSize);
      out.insert(out.end(), piece.begin(), piece.begin() + n);
      // A short read means the end. Where the size is a multiple of the read size, as with 21
      // bytes in reads of 7, one more read returning 0 ends the loop.
      if (n < c.ReadSize) break;
    }
    EXPECT_EQ(out, data);
    EXPECT_EQ(s.Read(piece.data(), 1), 0);
    // The first fill as asked (a whole buffer at most), every later one whole.
    const int32_t first = c.FirstFill > 0 ? std::min(c.FirstFill, 16) : 16;
    ASSERT_FALSE(inner.Reads.empty());
    EXPECT_EQ(inner.Reads[0], first);
    for (size_t i = 1; i < inner.Reads.size(); ++i) EXPECT_EQ(inner.Reads[i], 16);
    if (c.Size >= 3) {
      s.Seek(1, soBeginning);
      uint8_t b[2];
      EXPECT_EQ(s.Read(b, 2), 2);
      EXPECT_EQ(b[0], data[1]);
      EXPECT_EQ(b[1], data[2]);
    }
  }
}

TEST(AsyncInputStream, SeeksBackOverEveryFillReadAhead) {
  const auto data = Bytes(50000);
  for (const int32_t depth : {1, 2, 4}) {
    // These lengths end just inside the first buffer, further into it, exactly at its end, and in
    // the fifth buffer with 905 bytes unread.
    for (const int32_t first : {1, 100, 1000, 4095}) {
      TQZMemoryStream inner(data);
      TQZAsyncInputStream s(inner, 1000);
      s.SetReadAheadDepth(depth);
      std::vector<uint8_t> out(first);
      ASSERT_EQ(s.Read(out.data(), first), first);
      // The pending fills move the inner stream, so they must end before the position is worked
      // out. At depth 2 after 100 bytes, the inner stream stands at 3000 with 900 + 2000 bytes
      // unread, which gives 100 again.
      EXPECT_EQ(s.Seek(0, soCurrent), first) << depth;
      uint8_t b = 0;
      ASSERT_EQ(s.Read(&b, 1), 1);
      EXPECT_EQ(b, data[static_cast<size_t>(first)]) << depth << " " << first;
      s.Seek(7, soBeginning);
      ASSERT_EQ(s.Read(&b, 1), 1);
      EXPECT_EQ(b, data[7]) << depth << " " << first;
    }
  }
}

TEST(AsyncInputStream, AFailedFillIsRaisedAfterTheBytesBeforeItAndNothingIsReadAfterIt) {
  for (const int32_t depth : {1, 2, 4}) {
    for (const int failing : {2, 3, 5}) {
      TFaultPlan plan;
      plan.Fail(TFaultOp::Read, failing, TFault::Raising("device gone"));
      testing::TFailingStream inner(plan, std::make_unique<TQZMemoryStream>(Bytes(160)));
      TQZAsyncInputStream s(inner, 16);
      s.SetReadAheadDepth(depth);
      std::vector<uint8_t> out(160);
      int32_t got = 0;
      std::string error;
      while ((error = ErrorOf([&] {
                const int32_t n = s.Read(out.data() + got, 5);
                // Ends the loop if the data runs out without the planned failure; the check on the
                // error text then fails instead of the loop running forever.
                if (n == 0) throw std::runtime_error("end");
                got += n;
              })) == testing::kNoError) {
      }
      EXPECT_EQ(error, "device gone") << depth << " " << failing;
      // Fills queued behind the failed one must not touch the inner stream, so even at depth 4 the
      // failing read is the last one counted.
      EXPECT_EQ(plan.Count(TFaultOp::Read), failing) << depth << " " << failing;
      // The read that reaches into the failed fill raises (its first bytes are not handed over).
      EXPECT_EQ(got, 16 * (failing - 1) / 5 * 5) << depth << " " << failing;
      const auto data = Bytes(160);
      EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + got),
                std::vector<uint8_t>(data.begin(), data.begin() + got));
    }
  }
}

TEST(AsyncInputStream, AShortFirstFillStartsNoReadAheadAndASyncBufferGivesItsRestBack) {
  const auto data = Bytes(64);
  TRecordingStream inner(data);
  TQZAsyncInputStream s(inner, 16);
  s.SetFirstFill(4);
  uint8_t b[8];
  EXPECT_EQ(s.Read(b, 1), 1);
  EXPECT_FALSE(s.ReadAheadPending());
  // The first fill brought the 4 bytes it asked for. Being smaller than a buffer does not make it
  // the end of the data.
  EXPECT_FALSE(s.EndReached());
  s.SyncBuffer();
  // The 3 unread bytes of the short fill go back, taking the inner stream from 4 to 1. The next
  // fill is then a whole one covering bytes 1 to 16.
  EXPECT_EQ(inner.GetPosition(), 1);
  EXPECT_EQ(s.Read(b, 8), 8);
  EXPECT_EQ(b[0], data[1]);
  EXPECT_EQ(b[7], data[8]);
  EXPECT_TRUE(s.ReadAheadPending());
  // Once the read-ahead is waited for: the short fill, the whole one and the one read ahead.
  s.SyncBuffer();
  EXPECT_EQ(inner.Reads, (std::vector<int32_t>{4, 16, 16}));
  // The two whole fills took the inner stream to 33. Giving back 8 unread bytes of the current
  // buffer and the 16 read ahead leaves it at 9, the number of bytes delivered.
  EXPECT_EQ(inner.GetPosition(), 9);
}

TEST(CachedUnidirectStream, ReturnsToTheStartWithinItsLimitOnly) {
  const auto data = Bytes(70000);
  TQZMemoryStream inner(data);
  TQZCachedUnidirectStream s(inner);
  s.SetMaxCacheSize(65536);
  std::vector<uint8_t> out(70000);
  EXPECT_EQ(s.Read(out.data(), 65536), 65536);
  // The offset and origin are ignored: the result is 0, not 65636. Having read exactly as much as
  // the limit still allows the return.
  EXPECT_EQ(s.Seek(100, soCurrent), 0);
  // The first 65536 bytes come from the cache and one more from the inner stream. That single byte
  // takes the total over the limit and rules out another return.
  EXPECT_EQ(s.Read(out.data(), 65537), 65537);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 65537),
            std::vector<uint8_t>(data.begin(), data.begin() + 65537));
  EXPECT_EQ(ErrorOf([&] { s.Seek(0, soBeginning); }),
            "It is not possible to move to the stream start as 65537 bytes already are read and "
            "it exceeds 65536 cache size");
  // The refused seek leaves the position where it was.
  EXPECT_EQ(s.CachePosition(), 65537);
}

TEST(CachedUnidirectStream, WithoutLimitServesTheCacheThenTheInnerStream) {
  const auto data = Bytes(1000);
  TQZMemoryStream inner(data);
  TQZCachedUnidirectStream s(inner);
  std::vector<uint8_t> out(1000);
  EXPECT_EQ(s.Read(out.data(), 300), 300);
  s.Seek(0, soBeginning);
  // One read crosses from the cache to the inner stream: 300 remembered bytes, then the 700 not
  // yet read.
  EXPECT_EQ(s.Read(out.data(), 1000), 1000);
  EXPECT_EQ(out, data);
}

}  // namespace
}  // namespace qz
