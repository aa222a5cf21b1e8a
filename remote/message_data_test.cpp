// The message buffer: value encodings, growth, bounds and the received-message checks.
#include "remote/message_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "core/testing/error_of.h"
#include "remote/invoker_codec.h"
#include "remote/message_factory.h"
#include "remote/testing/wire_samples.h"

namespace qz {
namespace {

using testing::ErrorOf;

std::vector<uint8_t> Dynamic(const TQZMessageDynamicData& m) {
  return {m.Data() + m.StaticDataSize(), m.Data() + m.DataSize()};
}

Ref<TQZMessageDynamicData> Received(const std::vector<uint8_t>& bytes, int32_t staticSize = 0) {
  Ref<TQZMessageDynamicData> m = NewMessageData();
  m->AssignReceived(bytes.data(), static_cast<int32_t>(bytes.size()));
  m->set_StaticDataSize(staticSize);
  return m;
}

// A byte buffer: the count and the bytes; a caller's view takes back only as many bytes as it
// sent, and a count is believed only when its bytes follow.
TEST(MessageData, ByteBuffers) {
  struct Case {
    std::vector<uint8_t> Bytes;
  };
  for (const Case& c : {Case{{}}, Case{{7}}, Case{{0, 255, 128, 1, 2}}}) {
    Ref<TQZMessageDynamicData> m = NewMessageData();
    m->set_StaticDataSize(24);
    wire::TContext ctx{*m, nullptr, false};
    wire::Bytes::Put(ctx, 20, std::span<const uint8_t>(c.Bytes));
    std::vector<uint8_t> expected{static_cast<uint8_t>(c.Bytes.size()), 0, 0, 0};
    expected.insert(expected.end(), c.Bytes.begin(), c.Bytes.end());
    EXPECT_EQ(Dynamic(*m), expected);
    EXPECT_EQ(m->GetSlot<int32_t>(20), 0);
    std::vector<uint8_t> held;
    wire::Bytes::Get(ctx, 20, held);
    EXPECT_EQ(held, c.Bytes);
    std::vector<uint8_t> mine(c.Bytes.size(), 0xEE);
    std::span<uint8_t> view(mine);
    wire::Bytes::Get(ctx, 20, view);
    EXPECT_EQ(mine, c.Bytes);
    std::vector<uint8_t> longer(c.Bytes.size() + 1, 0xEE);
    std::span<uint8_t> other(longer);
    EXPECT_EQ(ErrorOf([&] { wire::Bytes::Get(ctx, 20, other); }),
              "The buffer of " + std::to_string(longer.size()) + " bytes came back with " +
                  std::to_string(c.Bytes.size()) + " bytes");
    EXPECT_EQ(longer, std::vector<uint8_t>(c.Bytes.size() + 1, 0xEE));  // left as it was
  }
  // A count of more bytes than follow.
  Ref<TQZMessageDynamicData> m = Received({5, 0, 0, 0, 1, 2, 3, 4});
  wire::TContext ctx{*m, nullptr, false};
  std::vector<uint8_t> held;
  EXPECT_EQ(ErrorOf([&] { wire::Bytes::Read(ctx, 0, held); }),
            "Array element count 5 exceeds the message data");
  EXPECT_TRUE(held.empty());
}

TEST(MessageData, StringRecords) {
  Ref<TQZMessageDynamicData> m = NewMessageData();
  m->set_StaticDataSize(20);
  EXPECT_EQ(m->WriteString(""), 0);  // the first dynamic value is at position 0
  EXPECT_EQ(Dynamic(*m), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(m->WriteAnsiString(""), 4);
  EXPECT_EQ(m->DataSize(), 28);

  m->set_DataSize(20);
  m->WriteUtf16(u"a\u0416b");  // three UTF-16 units
  EXPECT_EQ(Dynamic(*m),
            (std::vector<uint8_t>{6, 0, 0, 0, 0xB0, 0x04, 'a', 0, 0x16, 0x04, 'b', 0}));
  std::string text;
  EXPECT_EQ(m->ReadString(0, text), 12);
  EXPECT_EQ(text,
            "a\xD0\x96"
            "b");
  // UTF-8 text written as a Unicode string gives the same bytes.
  m->set_DataSize(20);
  m->WriteString(
      "a\xD0\x96"
      "b");
  EXPECT_EQ(Dynamic(*m)[0], 6);

  // An 8-bit string goes with UTF-8 unless it names its code page; 1251 is refused on reading.
  m->set_DataSize(20);
  m->WriteAnsiString("\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(Dynamic(*m),
            (std::vector<uint8_t>{5, 0, 0, 0, 0xE9, 0xFD, 0xC3, 0xA9, 't', 0xC3, 0xA9}));
  EXPECT_EQ(m->ReadString(0, text), 11);
  EXPECT_EQ(text, "\xC3\xA9t\xC3\xA9");
  std::u16string units;
  m->ReadUtf16(0, units);
  EXPECT_EQ(units, u"\u00E9t\u00E9");
  const int32_t at = m->WriteAnsiString("\xC0\xC1", 1251);
  EXPECT_EQ(ErrorOf<EQZException>([&] { m->ReadString(at, text); }),
            "The string has unsupported codepage 1251. Only UTF-8 and UTF-16 are supported.");
}

TEST(MessageData, IllFormedTextFromAPeer) {
  struct Case {
    std::vector<uint8_t> record;
    std::string text;  // "" for an error
    std::string error;
  };
  const Case cases[] = {
      // Ill-formed UTF-8 becomes U+FFFD; unpaired surrogates too.
      {{2, 0, 0, 0, 0xE9, 0xFD, 'a', 0xFF}, "a\xEF\xBF\xBD", ""},
      {{2, 0, 0, 0, 0xB0, 0x04, 0x00, 0xD8}, "\xEF\xBF\xBD", ""},
      {{3, 0, 0, 0, 0xB0, 0x04, 'a', 0, 'b'}, "", "UTF-16 string of odd byte length 3"},
      // A length beyond the message is refused before anything is allocated.
      {{0xFF, 0xFF, 0xFF, 0x7F, 0xE9, 0xFD, 'a'},
       "",
       "Message data out of bounds: 2147483647 bytes at position 6 of 7 bytes"},
      {{5, 0, 0, 0}, "", "Message data out of bounds: 2 bytes at position 4 of 4 bytes"},
      // A negative length is the empty string.
      {{0xFF, 0xFF, 0xFF, 0xFF}, "", ""},
  };
  for (const Case& c : cases) {
    Ref<TQZMessageDynamicData> m = Received(c.record);
    std::string text;
    EXPECT_EQ(ErrorOf<EQZException>([&] { m->ReadString(0, text); }),
              c.error.empty() ? testing::kNoError : c.error);
    if (c.error.empty()) {
      EXPECT_EQ(text, c.text);
    }
  }
}

TEST(MessageData, Characters) {
  Ref<TQZMessageDynamicData> m = NewMessageData();
  m->WriteAnsiChar('\xE9');
  m->WriteAnsiChar('z');
  m->WriteWideChar(u'\u00E9');
  EXPECT_EQ(Dynamic(*m), (std::vector<uint8_t>{0xFD, 0xFF, 'z', 0, 0xE9, 0}));
  char c;
  EXPECT_EQ(m->ReadAnsiChar(4, c), 6);  // the unit 0x00E9 read into an AnsiChar
  EXPECT_EQ(c, '\x1A');
  m->ReadAnsiChar(2, c);
  EXPECT_EQ(c, 'z');
  char16_t w;
  m->ReadWideChar(0, w);
  EXPECT_EQ(w, u'\uFFFD');
}

TEST(MessageData, VariantsRoundTrip) {
  struct Case {
    Variant value;
    uint16_t wireType;
    size_t size;
  };
  const Case cases[] = {
      {Variant(), 0, 10},
      {Variant::Null(), 1, 10},
      {Variant(static_cast<int16_t>(-2)), 2, 10},
      {Variant(static_cast<int32_t>(-70000)), 3, 10},
      {Variant(1.5f), 4, 10},
      {Variant(2.25), 5, 10},
      {Variant(TCurrency{123456}), 6, 10},
      {Variant::Date(45000.75), 7, 10},
      {Variant::Error(-5), 10, 10},
      {Variant(true), 11, 10},
      {Variant(static_cast<int8_t>(-3)), 16, 10},
      {Variant(static_cast<uint8_t>(200)), 17, 10},
      {Variant(static_cast<uint16_t>(65000)), 18, 10},
      {Variant(static_cast<uint32_t>(4000000000u)), 19, 10},
      {Variant(static_cast<int64_t>(-1) << 40), 20, 10},
      {Variant(~uint64_t{0}), 21, 10},
      // String kinds all go as type 8: 8-bit text as UTF-8, Unicode text as UTF-16.
      {Variant(std::string("ab")), 8, 10 + 4 + 2 + 2},
      {Variant::String("ab", varUString), 8, 10 + 4 + 2 + 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(VarTypeAsText(c.value.VarType()));
    Ref<TQZMessageDynamicData> m = NewMessageData();
    m->WriteVariant(c.value);
    const std::vector<uint8_t> bytes = Dynamic(*m);
    ASSERT_EQ(bytes.size(), c.size);
    EXPECT_EQ(bytes[0] | bytes[1] << 8, c.wireType);
    Variant back;
    EXPECT_EQ(m->ReadVariant(0, back), static_cast<int32_t>(c.size));
    EXPECT_TRUE(back == c.value);
  }
  // A boolean reads back from any non-zero byte.
  Ref<TQZMessageDynamicData> m = Received({11, 0, 7, 0, 0, 0, 0, 0, 0, 0});
  Variant b;
  m->ReadVariant(0, b);
  EXPECT_TRUE(b == Variant(true));
}

TEST(MessageData, InterfaceVariantsAndReferences) {
  testing::TStandInResolver resolver;
  const Ref<IUnknown> obj = resolver.GetObjectProxy({5, 0x40000009}, 0);
  Ref<TQZMessageDynamicData> m = NewMessageData();
  EXPECT_EQ(WriteVariantValue(*m, Variant(obj), &resolver), 0);
  EXPECT_EQ(resolver.LastInterfaceId, 0);  // resolved as IUnknown
  // Type 13, the unused cell, owner, object: 18 bytes.
  EXPECT_EQ(Dynamic(*m),
            (std::vector<uint8_t>{13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 9, 0, 0, 0x40}));
  Variant back;
  EXPECT_EQ(ReadVariantValue(*m, 0, back, &resolver), 18);
  EXPECT_TRUE(back == Variant(obj));
  // Without a resolver (or for a nil interface) the pair is nil: (-1, -1).
  m->set_DataSize(0);
  WriteVariantValue(*m, Variant(Ref<IUnknown>()), &resolver);
  m->WriteRef(NullRemoteObject);
  EXPECT_EQ(m->GetSlotRef(10), NullRemoteObject);
  EXPECT_EQ(m->GetSlotRef(18), NullRemoteObject);
  EXPECT_EQ(m->GetSlot<int32_t>(18), -1);
  ReadVariantValue(*m, 0, back, nullptr);
  EXPECT_EQ(back.VarType(), varUnknown);
  EXPECT_FALSE(back.RawInterface());
}

TEST(MessageData, UnsupportedVariants) {
  Ref<TQZMessageDynamicData> m = NewMessageData();
  Variant target(1);
  for (const Variant& v : {Variant::Array(varVariant, {Variant(1)}), Variant::Dispatch(nullptr),
                           Variant::ByRef(&target)}) {
    EXPECT_EQ(ErrorOf<EQZException>([&] { m->WriteVariant(v); }), "Unsupported argument type");
    EXPECT_EQ(m->DataSize(), 0);  // the buffer keeps its state
  }
  Ref<TQZMessageDynamicData> r = Received({9, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  Variant v;
  EXPECT_EQ(ErrorOf<EQZException>([&] { r->ReadVariant(0, v); }), "Unsupported argument type");
}

TEST(MessageData, SizesAndGrowth) {
  Ref<TQZMessageDynamicData> m = NewMessageData();
  m->set_StaticDataSize(48);
  EXPECT_EQ(m->DataSize(), 48);
  EXPECT_EQ(m->Capacity(), 96);
  for (int i = 0; i < 48; ++i) EXPECT_EQ(m->Data()[i], 0);
  EXPECT_EQ(m->Write<int32_t>(7), 0);
  EXPECT_EQ(TQZMessageDynamicData::GrowCapacity(1), 60);
  EXPECT_EQ(TQZMessageDynamicData::GrowCapacity(1000), 2000);
  EXPECT_EQ(TQZMessageDynamicData::GrowCapacity(1073741823), 2147483646);
  EXPECT_EQ(TQZMessageDynamicData::GrowCapacity(1073741824), 2147483647);
  EXPECT_EQ(ErrorOf<EQZException>([&] { m->set_DataSize(-1); }), "Message size cannot be negative");
  EXPECT_EQ(ErrorOf<EQZException>([&] { m->Append(-1); }),
            "Message size increment cannot be negative");
  EXPECT_EQ(ErrorOf<EQZException>([&] { m->Append(2147483647 - 52 + 1); }),
            "Maximum message size exceeded");
  EXPECT_EQ(m->DataSize(), 52);
  // A smaller DataSize drops bytes; growing again shows zeros, not the old bytes.
  m->set_DataSize(48);
  m->set_DataSize(52);
  EXPECT_EQ(m->GetSlot<int32_t>(48), 0);
}

TEST(MessageData, HeadersAndReceivedChecks) {
  Ref<TQZMessageDynamicData> m = NewMessageData();
  m->set_StaticDataSize(36);
  m->WriteRequestHeader(mtRequest, 0, 0x40000001, 2);
  m->SetProcessID(-2);
  m->SetThreadID(0xFFFFFFFFFFFFFFFEull);
  m->SetMessageID(77);
  m->SetSlot<int32_t>(32, 3);
  EXPECT_TRUE(m->IsSignatureValid());
  EXPECT_EQ(m->Data()[0], 'Q');
  EXPECT_EQ(m->Data()[1], 'Z');
  EXPECT_EQ(m->get_MessageType(), mtRequest);
  EXPECT_EQ(m->get_ProcessID(), -2);
  EXPECT_EQ(m->get_ThreadID(), 0xFFFFFFFFFFFFFFFEull);
  EXPECT_EQ(m->get_MessageID(), 77);
  EXPECT_EQ(m->ObjectID(), 0x40000001);
  EXPECT_EQ(m->MethodID(), 2);

  std::vector<uint8_t> bytes(m->Data(), m->Data() + m->DataSize());
  Ref<TQZMessageDynamicData> r = Received(bytes, 36);
  r->CheckReceivedHeader();
  EXPECT_EQ(r->GetSlot<int32_t>(32), 3);
  // The sender's parameter area must be there: a received message does not grow.
  EXPECT_EQ(ErrorOf<EQZException>([&] { r->set_StaticDataSize(40); }),
            "Message of 36 bytes is shorter than its parameter area of 40 bytes");
  EXPECT_EQ(ErrorOf<EQZException>([&] { r->GetSlot<int32_t>(34); }),
            "Message data out of bounds: 4 bytes at position 34 of 36 bytes");

  struct Case {
    size_t at;
    uint8_t byte;
    size_t size;
    std::string error;
  };
  const Case cases[] = {
      {0, 'X', 36, "Invalid message signature"},
      {2, 5, 36, "Invalid message type 5"},
      {2, mtRequest, 28, "Message of 28 bytes is shorter than its parameter area of 32 bytes"},
      {2, mtResponse, 28, testing::kNoError},
      {2, mtResponse, 12, "Message of 12 bytes is shorter than its parameter area of 20 bytes"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(c.size));
    b[c.at] = c.byte;
    Ref<TQZMessageDynamicData> x = Received(b);
    EXPECT_EQ(ErrorOf<EQZException>([&] { x->CheckReceivedHeader(); }), c.error);
  }
  EXPECT_EQ(ErrorOf<EQZException>([&] {
              NewMessageData()->AssignReceived(bytes.data(), MaxReceivedMessageSize + 1);
            }),
            "Maximum message size exceeded");
}

TEST(MessageData, CountsAreCheckedBothWays) {
  EXPECT_EQ(RemoteArgumentRangeCheck(2147483647), 2147483647);
  EXPECT_EQ(RemoteArgumentRangeCheck(-2147483648LL), -2147483647 - 1);
  EXPECT_EQ(ErrorOf<EQZException>([] { RemoteArgumentRangeCheck(2147483648LL); }),
            "2147483648 value is not in the range of allowable values Integer");
  Ref<TQZMessageDynamicData> m = NewMessageData();
  EXPECT_EQ(ErrorOf<EQZException>([&] { m->WriteCount(-2147483649LL); }),
            "-2147483649 value is not in the range of allowable values Integer");
  // A received count must fit what follows, however small each element is.
  struct Case {
    std::vector<uint8_t> bytes;
    int32_t minElement;
    std::string error;
  };
  const Case cases[] = {
      {{2, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}, 4, testing::kNoError},
      {{3, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}, 4, "Array element count 3 exceeds the message data"},
      {{0xFF, 0xFF, 0xFF, 0x7F, 0}, 0, "Array element count 2147483647 exceeds the message data"},
      {{0xFF, 0xFF, 0xFF, 0xFF}, 1, "Array element count -1 exceeds the message data"},
  };
  for (const Case& c : cases) {
    int32_t n = -1;
    Ref<TQZMessageDynamicData> r = Received(c.bytes);
    EXPECT_EQ(ErrorOf<EQZException>([&] { r->ReadCount(0, c.minElement, n); }), c.error);
  }
}

TEST(MessageData, ObjectIdentifiers) {
  EXPECT_EQ(EncodeObjectId(0, 5), 0x40000000 | (5 << 23));
  EXPECT_EQ(EncodeObjectId(0x7FFFFF, 0xFF), 0x7FFFFFFF);
  EXPECT_EQ(EncodeObjectId(0x800000, 9), 0x800000);  // no check beyond 8,388,607
  EXPECT_EQ(EncodeObjectId(0x3FFFFFFF, 9), 0x3FFFFFFF);
  EXPECT_EQ(EncodeObjectId(0x40000000, 9), -1);
  const TQZDecodedObjectId d = DecodeObjectId(EncodeObjectId(1234, 77));
  EXPECT_EQ(d.Index, 1234);
  EXPECT_TRUE(d.Checked);
  EXPECT_EQ(d.Check, 77);
  EXPECT_FALSE(DecodeObjectId(0x800000).Checked);
  EXPECT_EQ(DecodeObjectId(-1).Index, -1);
  // The generation runs through 1..127 and never gives 0 (left for an empty slot).
  uint8_t c = 0;
  for (int i = 1; i <= 300; ++i) {
    c = NextObjectIdCheck(c);
    EXPECT_EQ(c, (i - 1) % 127 + 1);
  }
}

TEST(MessageFactory, PoolsUpToTenBuffers) {
  Ref<TQZBinaryMessage> factory = Make<TQZBinaryMessage>();
  std::vector<Ref<TQZMessageDynamicData>> held;
  for (int i = 0; i < 12; ++i) {
    held.push_back(factory->GetMessageData());
    held.back()->set_StaticDataSize(32);
    held.back()->WriteString("text");
  }
  const TQZMessageDynamicData* first = held[0].get();
  held[1]->set_DataSize(2 * 1048576);  // too large to be kept
  held.clear();
  EXPECT_EQ(factory->PooledCount(), 10u);
  // Pooled buffers come back empty; the large one without its bytes.
  for (int i = 0; i < 10; ++i) {
    held.push_back(factory->GetMessageData());
    EXPECT_EQ(held.back()->DataSize(), 0);
    EXPECT_EQ(held.back()->StaticDataSize(), 0);
    EXPECT_LE(held.back()->Capacity(), TQZBaseRemoteMessage::KeptCapacity);
  }
  EXPECT_NE(std::find_if(held.begin(), held.end(), [&](auto& b) { return b.get() == first; }),
            held.end());
  EXPECT_EQ(factory->PooledCount(), 0u);
  // After closing, released buffers are freed, not pooled; the factory lives while they do.
  factory->Close();
  Ref<IQZMessageDynamicData> intf = factory->GetDynamicData();
  factory = nullptr;
  intf->set_DataSize(100);
  held.clear();
  intf = nullptr;
}

TEST(MessageFactory, ManyThreadsTakeAndReturn) {
  Ref<TQZBinaryMessage> factory = Make<TQZBinaryMessage>();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        Ref<TQZMessageDynamicData> m = factory->GetMessageData();
        m->set_StaticDataSize(20);
        m->Write<int32_t>(t * 10000 + i);
        int32_t back;
        m->Read(0, back);
        ASSERT_EQ(back, t * 10000 + i);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_LE(factory->PooledCount(), TQZBaseRemoteMessage::PoolCapacity);
}

}  // namespace
}  // namespace qz
