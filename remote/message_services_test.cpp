// The reserved methods' message forms and the chunk stream of batched reads.
#include "remote/message_services.h"

#include <gtest/gtest.h>

#include "core/testing/error_of.h"

namespace qz {
namespace {

TEST(MessageServices, QueryInterfaceOfAnUnknownGuid) {
  Ref<TQZMessageDynamicData> request = NewMessageData();
  request->set_StaticDataSize(QueryInterfaceRequestSize);
  request->WriteRequestHeader(mtRequest, 0, 0x40000003, 0);
  request->SetProcessID(9);
  request->SetThreadID(1);
  request->SetMessageID(123);
  request->SetSlot(32, Guid("{11111111-2222-3333-4444-555555555555}"));
  EXPECT_EQ(request->DataSize(), 48);

  Ref<TQZMessageDynamicData> reply = NewMessageData();
  WriteQueryInterfaceReply(*reply, *request, QueryInterfaceUnknownAnswer);
  const std::vector<uint8_t> bytes(reply->Data(), reply->Data() + reply->DataSize());
  EXPECT_EQ(bytes, (std::vector<uint8_t>{'Q',  'Z',  1,    0,    9,    0,    0,    0, 1, 0,    0,
                                         0,    0,    0,    0,    0,    123,  0,    0, 0, 0xFF, 0xFF,
                                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x57, 0, 7, 0x80}));
  const TQZQueryInterfaceAnswer back = ReadQueryInterfaceReply(*reply);
  EXPECT_EQ(back.Ref, NullRemoteObject);
  EXPECT_EQ(back.Result, E_INVALIDARG);
}

TEST(MessageServices, ShortChunkStreamsEndWithMinusOne) {
  Ref<TQZMessageDynamicData> m = NewMessageData();
  m->set_StaticDataSize(20);
  m->WriteReplyHeader(mtResponse, 0, 1, 5);
  const int32_t zero = 0;
  EXPECT_EQ(AppendChunk(*m, &zero, 4), 0);  // a selector list that could not be applied
  EXPECT_EQ(m->DataSize(), 28);
  FinishChunkStream(*m);
  EXPECT_EQ(m->DataSize(), 32);
  EXPECT_EQ(m->GetSlot<int32_t>(28), -1);
  // The receiver reads one chunk and stops at the -1, never at the frame's padding.
  std::vector<uint8_t> framed(m->Data(), m->Data() + m->DataSize());
  framed.resize(60, 0xCC);
  Ref<TQZMessageDynamicData> in = NewMessageData();
  in->AssignReceived(framed.data(), 60);
  in->set_StaticDataSize(20);
  TQZChunkReader reader(*in);
  int32_t at, size;
  ASSERT_TRUE(reader.Next(at, size));
  EXPECT_EQ(at, 4);
  EXPECT_EQ(size, 4);
  EXPECT_FALSE(reader.Next(at, size));

  // A long enough reply gets nothing appended; a chunk running past the end raises.
  Ref<TQZMessageDynamicData> full = NewMessageData();
  full->set_StaticDataSize(20);
  full->WriteReplyHeader(mtResponse, 0, 1, 5);
  const std::vector<uint8_t> body(40, 7);
  AppendChunk(*full, body.data(), 40);
  FinishChunkStream(*full);
  EXPECT_EQ(full->DataSize(), 64);
  Ref<TQZMessageDynamicData> cut = NewMessageData();
  cut->AssignReceived(full->Data(), 63);
  cut->set_StaticDataSize(20);
  TQZChunkReader broken(*cut);
  EXPECT_EQ(testing::ErrorOf<EQZException>([&] { broken.Next(at, size); }),
            "Message data out of bounds: 40 bytes at position 4 of 43 bytes");
}

}  // namespace
}  // namespace qz
