#include "storage/intf_stream.h"

#include <gtest/gtest.h>

#include <numeric>

#include "core/testing/error_of.h"
#include "storage/testing/failing_stream.h"

namespace qz {
namespace {

using testing::ErrorOf;

Ref<IQZStream> MemoryStream(std::vector<uint8_t> data = {}, bool readOnly = false) {
  return TQZInterfacedStreamAdapter::CreateIntf(new TQZMemoryStream(std::move(data)), readOnly,
                                                true);
}

std::vector<uint8_t> Bytes(size_t n) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), uint8_t{1});
  return v;
}

// Counts DoRead calls to show that Count 0 never reaches the stream.
class TCountingStream : public TQZInterfacedStreamAdapter {
  QZ_CLASS(TCountingStream, TQZInterfacedStreamAdapter)

 public:
  using TQZInterfacedStreamAdapter::TQZInterfacedStreamAdapter;
  int Reads = 0;

 protected:
  int32_t DoRead(uint8_t* b, int32_t l, int32_t c, int32_t o) override {
    ++Reads;
    return TQZInterfacedStreamAdapter::DoRead(b, l, c, o);
  }
};

TEST(InterfacedStream, ReadCountRules) {
  TQZMemoryStream plain(Bytes(10));
  Ref<TCountingStream> s = Make<TCountingStream>(&plain, false);
  std::vector<uint8_t> buf(4);
  EXPECT_EQ(s->Read(buf, 0), 0);
  EXPECT_EQ(s->Reads, 0);
  EXPECT_EQ(s->Read(std::span<uint8_t>(), -1), 0);
  EXPECT_EQ(s->Read(buf, -1), 4);
  EXPECT_EQ(buf[3], 4);
  EXPECT_EQ(ErrorOf<EQZInterfacedStreamException>([&] { s->Read(buf, 10); }),
            "When reading from the data stream, the resulting buffer size of 4 is less than the "
            "number of bytes 10 required for reading");
  s->Seek(7, ssoBegin);
  std::vector<uint8_t> big(10);
  EXPECT_EQ(s->Read(big, 10), 3);  // a short read passes back unchanged
}

TEST(InterfacedStream, WriteParameterErrors) {
  Ref<IQZStream> s = MemoryStream();
  std::vector<uint8_t> buf = Bytes(10);
  struct Case {
    int32_t count, offset;
    const char* message;
  } cases[] = {
      {-1, 2,
       "When writing to the data stream, the initial buffer size of 8 is less than the number of "
       "bytes 10 required for writing"},
      {-1, -1,
       "Invalid parameter values when writing to the data stream: Length = 10; Count = -1; "
       "Offset = -1"},
      {5, 6,
       "When writing to the data stream, the initial buffer size of 4 is less than the number of "
       "bytes 5 required for writing"},
      {1, -3,
       "Invalid parameter values when writing to the data stream: Length = 10; Count = 1; "
       "Offset = -3"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ErrorOf<EQZInterfacedStreamException>([&] { s->Write(buf, c.count, c.offset); }),
              c.message)
        << c.count << "," << c.offset;
  EXPECT_EQ(s->Write(buf, 0, -5), 0);  // Count 0: no check
  EXPECT_EQ(s->Write(buf, 4, 6), 4);
  EXPECT_EQ(s->get_Size(), 4);
  std::vector<uint8_t> back(4);
  s->set_Position(0);
  s->ReadBuffer(back);
  EXPECT_EQ(back, (std::vector<uint8_t>{7, 8, 9, 10}));
}

TEST(InterfacedStream, StrictReadAndWriteReportCounts) {
  Ref<IQZStream> s = MemoryStream(Bytes(10));
  s->Seek(-3, ssoEnd);
  std::vector<uint8_t> buf(10);
  EXPECT_EQ(ErrorOf<EQZInterfacedStreamException>([&] { s->ReadBuffer(buf, 10); }),
            "When reading bytes from the data stream, 3 was read instead of 10");
  EXPECT_EQ(s->get_Position(), 10);  // nothing is rolled back

  // A plain stream that accepts only part of a write.
  testing::TFaultPlan plan;
  plan.FailAll(testing::TFaultOp::Write, testing::TFault::ShortCount(3));
  Ref<IQZStream> half =
      TQZInterfacedStreamAdapter::CreateIntf(new testing::TFailingStream(plan), false, true);
  EXPECT_EQ(ErrorOf<EQZInterfacedStreamException>([&] { half->WriteBuffer(buf, 6); }),
            "When writing bytes to the data stream, 3 was written instead of 6");
}

TEST(InterfacedStream, CopiesUseChunksAndSetSizes) {
  const size_t n = StreamCopyChunkSize * 2 + 123;  // several chunks
  std::vector<uint8_t> data(n);
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i * 7);
  Ref<IQZStream> src = MemoryStream(data);
  Ref<IQZStream> dst = MemoryStream(Bytes(n + 50));  // longer: CopyFrom sets the size first
  src->Seek(100, ssoBegin);
  EXPECT_EQ(dst->CopyFrom(src.get()), static_cast<int64_t>(n));
  EXPECT_EQ(dst->get_Size(), static_cast<int64_t>(n));
  auto* plain =
      static_cast<TQZMemoryStream*>(static_cast<TQZInterfacedStreamAdapter*>(dst.get())->Stream());
  EXPECT_EQ(plain->Data(), data);

  // CopyToEx copies from the current positions, sizes untouched.
  Ref<IQZStream> part = MemoryStream(Bytes(10));
  src->Seek(5, ssoBegin);
  part->Seek(2, ssoBegin);
  EXPECT_EQ(src->CopyToEx(part.get(), 3), 3);
  EXPECT_EQ(part->get_Size(), 10);
  std::vector<uint8_t> got(10);
  part->set_Position(0);
  part->ReadBuffer(got);
  EXPECT_EQ(got, (std::vector<uint8_t>{1, 2, data[5], data[6], data[7], 6, 7, 8, 9, 10}));

  // CopyTo rewinds this stream and replaces the target's content.
  Ref<IQZStream> small = MemoryStream(Bytes(3));
  small->Seek(0, ssoEnd);
  Ref<IQZStream> target = MemoryStream(Bytes(20));
  EXPECT_EQ(small->CopyTo(target.get()), 3);
  EXPECT_EQ(target->get_Size(), 3);
}

TEST(InterfacedStream, EmptySourceAndPersistence) {
  Ref<IQZStream> empty = MemoryStream();
  Ref<IQZStream> dst = MemoryStream(Bytes(8));
  EXPECT_EQ(dst->CopyFrom(empty.get()), 0);
  EXPECT_EQ(dst->get_Size(), 0);
  EXPECT_EQ(ErrorOf<EQZInterfacedStreamException>([&] { dst->CopyFromEx(empty.get(), 5); }),
            "When reading bytes from the data stream, 0 was read instead of 5");

  // SaveToStream writes everything even from the end; LoadFromStream reads the rest only.
  Ref<IQZStream> src = MemoryStream(Bytes(6));
  src->Seek(0, ssoEnd);
  Ref<IQZStream> out = MemoryStream();
  src.As<IQZStreamPersist>()->SaveToStream(out.get());
  EXPECT_EQ(out->get_Size(), 6);
  Ref<IQZStream> in = MemoryStream();
  src->Seek(4, ssoBegin);
  in.As<IQZStreamPersist>()->LoadFromStream(src.get());
  EXPECT_EQ(in->get_Size(), 2);
  in.As<IQZStreamPersist>()->LoadFromStream(nullptr);
  EXPECT_EQ(in->get_Size(), 2);
}

TEST(InterfacedStream, ReadOnlyAdapterGuardsOnlyTheSize) {
  Ref<IQZStream> s = MemoryStream(Bytes(4), true);
  std::vector<uint8_t> buf = Bytes(2);
  EXPECT_EQ(s->Write(buf), 2);
  EXPECT_EQ(ErrorOf<EQZInterfacedStreamException>([&] { s->set_Size(1); }),
            "The data stream is open in the read-only mode");
  Ref<IQZStream> src = MemoryStream(Bytes(3));
  EXPECT_EQ(ErrorOf<EQZInterfacedStreamException>([&] { s->CopyFrom(src.get()); }),
            "The data stream is open in the read-only mode");
  EXPECT_EQ(s->get_Size(), 4);  // nothing copied
}

TEST(InterfacedStream, InterfacesAndOwnership) {
  Ref<IQZStream> s = MemoryStream();
  EXPECT_TRUE(s.As<IQZSequentialStream>());
  EXPECT_TRUE(s.As<IQZStreamPersist>());
  EXPECT_FALSE(s.As<IQZSequentialProgressStream>());

  // Without OwnsStream the plain stream outlives the adapter.
  TQZMemoryStream plain(Bytes(3));
  {
    Ref<IQZStream> a = TQZInterfacedStreamAdapter::CreateIntf(&plain, false, false);
    EXPECT_EQ(a->get_Size(), 3);
  }
  EXPECT_EQ(plain.GetSize(), 3);
  EXPECT_EQ(plain.Write("x", 1), 1);
}

// A plain stream reporting a size beyond 2 GB without holding the bytes.
class THugeStream : public TQZPlainStream {
 public:
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t offset, TQZSeekOrigin origin) override {
    fPos = origin == soBeginning ? offset : origin == soCurrent ? fPos + offset : kSize + offset;
    return fPos;
  }
  void SetSize(int64_t) override {}
  static constexpr int64_t kSize = 3'000'000'000;

 private:
  int64_t fPos = 0;
};

TEST(StreamAdapter, SeekAndNilStream) {
  Ref<IQZStream> huge = TQZInterfacedStreamAdapter::CreateIntf(new THugeStream, false, true);
  TQZStreamAdapter a(huge);
  EXPECT_EQ(a.Seek(2147483648LL, soBeginning), 2147483648LL);
  a.Seek(0, soBeginning);
  EXPECT_EQ(a.Seek32(INT32_MAX, soBeginning), INT32_MAX);
  try {
    a.Seek32(1, soCurrent);
    FAIL();
  } catch (const EQZInterfacedStreamException& e) {
    EXPECT_STREQ(e.what(),
                 "When moving, the cursor of the data stream went beyond 2 GB, it is required to "
                 "use the 64-bit version of the function");
  }
  EXPECT_EQ(a.GetSize(), THugeStream::kSize);
  try {
    TQZStreamAdapter bad(nullptr);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(),
                 "AStream parameter of TQZStreamAdapter.Create method must be initialized");
  }
}

TEST(InterfacedStream, ErrorsNameTheStreamAsSender) {
  Ref<IQZStream> s = MemoryStream(Bytes(3));
  const TQZObject* object = dynamic_cast<const TQZObject*>(s.get());
  std::vector<uint8_t> buf(10);
  try {
    s->ReadBuffer(buf);
    FAIL();
  } catch (const EQZInterfacedStreamException& e) {
    EXPECT_EQ(e.Sender().get(), object);
  }
  try {
    s->Write(buf, 20);
    FAIL();
  } catch (const EQZInterfacedStreamException& e) {
    EXPECT_EQ(e.Sender().get(), object);
  }
  Ref<IQZStream> huge = TQZInterfacedStreamAdapter::CreateIntf(new THugeStream, false, true);
  TQZStreamAdapter a(huge);
  try {
    a.Seek32(0, soEnd);
    FAIL();
  } catch (const EQZInterfacedStreamException& e) {
    EXPECT_EQ(e.Sender().get(), dynamic_cast<const TQZObject*>(huge.get()));
  }
}

TEST(StreamAdapter, ReadWriteAndDispose) {
  Ref<IQZStream> s = MemoryStream();
  {
    TQZStreamAdapter a(s, true);
    EXPECT_EQ(a.Write("abcdef", 6), 6);
    EXPECT_EQ(a.Write("x", -1), 0);
    a.SetPosition(2);
    char buf[8] = {};
    EXPECT_EQ(a.Read(buf, 8), 4);  // short count passed back
    EXPECT_STREQ(buf, "cdef");
  }
  // DisposeStream disposed the interfaced stream: its shell answers defaults.
  EXPECT_TRUE(IsDisposed(s.get()));
  EXPECT_EQ(s->get_Size(), 0);
}

}  // namespace
}  // namespace qz
