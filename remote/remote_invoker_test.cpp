// Dispatch of requests on exported objects: the reserved methods and a generated invoker.
#include "remote/remote_invoker.h"

#include <gtest/gtest.h>

#include "core/core_intf_ids.h"
#include "core/testing/error_of.h"
#include "remote/message_services.h"

namespace qz {
namespace {

// A target with a single getter that answers true, so the reply of the generated invoker must
// carry 1.
class TDisposedTarget final : public TQZImplements<TQZInterfacedObject, IQZDisposed> {
  QZ_CLASS(TDisposedTarget, TQZInterfacedObject)

 public:
  bool get_Disposed() override { return true; }
};

// A session that records what the invoker sends and releases.
class TRecordingSession final : public TQZInvokerSession {
 public:
  TQZRemoteObjectRef GetRemoteObjectId(IUnknown* obj, int32_t interfaceId, bool) override {
    LastExported = interfaceId;
    return obj ? TQZRemoteObjectRef{1, 0x40000007} : NullRemoteObject;
  }
  Ref<IUnknown> GetObjectProxy(TQZRemoteObjectRef, int32_t) override { return nullptr; }
  Ref<TQZMessageDynamicData> GetDynamicData() override { return NewMessageData(); }
  // The bytes are copied, because the message may be gone when the test looks at them.
  void SendMessage(TQZMessageDynamicData& message) override {
    Sent.emplace_back(message.Data(), message.Data() + message.DataSize());
  }
  // No object table here: the count is lowered on the invoker itself, which is not freed at 0.
  int32_t ReleaseInvoker(TQZRemoteInvoker& invoker, int32_t count) override {
    Released += count;
    return invoker.SubtractRemoteRefCount(count);
  }
  std::vector<std::vector<uint8_t>> Sent;
  int32_t Released = 0;
  int32_t LastExported = -1;
};

Ref<TQZMessageDynamicData> Request(uint8_t type, int32_t methodId, int32_t size) {
  Ref<TQZMessageDynamicData> m = NewMessageData();
  m->set_StaticDataSize(size);
  m->WriteRequestHeader(type, 1, 0x40000003, methodId);
  // A fixed number, so that a test can see a reply carry the message id of its request.
  m->SetMessageID(77);
  return m;
}

// Takes the recorded bytes through the path of a received message, so that tests read them as a
// peer would.
Ref<TQZMessageDynamicData> Received(const std::vector<uint8_t>& bytes) {
  Ref<TQZMessageDynamicData> m = NewMessageData();
  m->AssignReceived(bytes.data(), static_cast<int32_t>(bytes.size()));
  return m;
}

struct TInvokerFixture : ::testing::Test {
  Ref<TDisposedTarget> Target = Make<TDisposedTarget>();
  TRecordingSession Session;
  // The target is cast to IQZDisposed before IUnknown, because an invoker expects the pointer of
  // its declared interface and the generated code casts it back to that.
  Owned<TQZRemoteInvoker> Invoker{CreateRemoteInvoker(
      Ref<IUnknown>(static_cast<IUnknown*>(static_cast<IQZDisposed*>(Target.get()))),
      IQZDisposed_InterfaceID)};
  // Disposing an invoker with a count above 0 raises. Members are destroyed after this body, so
  // the count is brought to 0 here.
  ~TInvokerFixture() override { Invoker->SubtractRemoteRefCount(Invoker->RemoteRefCount()); }
};

// The GUID has no registered description, so the target is not queried and the fixed answer for
// unknown GUIDs comes back.
TEST_F(TInvokerFixture, QueryInterfaceOfAnUnknownGuidAnswersNilAndInvalidArg) {
  auto request = Request(mtRequest, QueryInterface_MethodID, QueryInterfaceRequestSize);
  request->SetSlot(32, Guid("{11111111-2222-3333-4444-555555555555}"));
  Invoke(*Invoker, Session, *request);
  ASSERT_EQ(Session.Sent.size(), 1u);
  auto reply = Received(Session.Sent[0]);
  const TQZQueryInterfaceAnswer answer = ReadQueryInterfaceReply(*reply);
  EXPECT_EQ(answer.Ref, NullRemoteObject);
  EXPECT_EQ(answer.Result, static_cast<HRESULT>(0x80070057));
  EXPECT_EQ(reply->get_MessageID(), 77);
}

TEST_F(TInvokerFixture, ReleaseAnswersARequestAndNotANotification) {
  Invoker->IncrementRemoteRefCount();
  Invoker->IncrementRemoteRefCount();
  // Each of the two messages gives back one of the two references. Both are counted, but only the
  // request gets a reply, and that reply is the bare 20-byte header.
  for (uint8_t type : {mtRequest, mtNotification}) {
    auto request = Request(type, Release_MethodID, ReleaseRequestSize);
    request->SetSlot<int32_t>(32, 1);
    Invoke(*Invoker, Session, *request);
  }
  EXPECT_EQ(Session.Released, 2);
  ASSERT_EQ(Session.Sent.size(), 1u);
  EXPECT_EQ(Session.Sent[0].size(), 20u);
}

TEST_F(TInvokerFixture, AddRefChangesNothingAndAnswersOnlyARequest) {
  // The count is compared before and after, since the request must be answered without adding a
  // reference.
  const int32_t held = Invoker->RemoteRefCount();
  for (uint8_t type : {mtRequest, mtNotification})
    Invoke(*Invoker, Session, *Request(type, AddRef_MethodID, CommonHeaderSize));
  EXPECT_EQ(Invoker->RemoteRefCount(), held);
  ASSERT_EQ(Session.Sent.size(), 1u);
  EXPECT_EQ(Session.Sent[0].size(), 20u);
  EXPECT_EQ(Received(Session.Sent[0])->get_MessageID(), 77);
}

TEST_F(TInvokerFixture, GeneratedGetterAndUnknownMethod) {
  auto request = Request(mtRequest, IQZDisposed_get_Disposed_MethodID, 32);
  Invoke(*Invoker, Session, *request);
  ASSERT_EQ(Session.Sent.size(), 1u);
  auto reply = Received(Session.Sent[0]);
  // The result is the single byte at offset 20, which makes the static part 21 bytes long.
  reply->set_StaticDataSize(21);
  EXPECT_EQ(reply->GetSlot<uint8_t>(20), 1);

  // Neither the invoker nor a custom provider knows this id, so Invoke gets as far as its final
  // error.
  auto unknown = Request(mtRequest, 999999, 32);
  EXPECT_EQ(testing::ErrorOf([&] { Invoke(*Invoker, Session, *unknown); }),
            "Unknown method identifier: 999999");
}

TEST_F(TInvokerFixture, GetObjectIdAnswersTheModuleAndAddress) {
  auto request = Request(mtRequest, GetObjectId_MethodID, 32);
  Invoke(*Invoker, Session, *request);
  ASSERT_EQ(Session.Sent.size(), 1u);
  auto reply = Received(Session.Sent[0]);
  reply->set_StaticDataSize(GetObjectIdReplySize);
  // The module in the reply must be the one this process reports for itself, as the target lives
  // here.
  EXPECT_EQ(reply->GetSlot<TGUID>(20), ProcessModuleIdentity());
  EXPECT_NE(reply->GetSlot<int64_t>(36), 0);
  EXPECT_EQ(reply->GetSlot<uint8_t>(44), 1);
}

// An implementer outside the system's object hierarchy.
class TForeignUnknown final : public IUnknown {
 public:
  HRESULT QueryInterface(const TGUID& iid, void** obj) noexcept override {
    *obj = iid == IUnknown::IID ? static_cast<IUnknown*>(this) : nullptr;
    return *obj ? S_OK : E_NOINTERFACE;
  }
  // The test object lives on the stack, so counting has no effect and Release does not delete it.
  int32_t AddRef() noexcept override { return 1; }
  int32_t Release() noexcept override { return 1; }
};

TEST(InvokerIdentity, AnObjectOutsideTheHierarchyAnswersZerosAndFalse) {
  TForeignUnknown foreign;
  const TQZRemoteObjectIdentity id = LocalObjectIdentity(&foreign);
  EXPECT_FALSE(id.Found);
  EXPECT_EQ(id.Module, TGUID{});
  EXPECT_EQ(id.Instance, 0);
  TRecordingSession session;
  {
    Owned<TQZRemoteInvoker> invoker(CreateRemoteInvoker(Ref<IUnknown>(&foreign), 0));
    // The reply still goes out at its full size when no identity is found, with the found byte at
    // 0.
    Invoke(*invoker, session, *Request(mtRequest, GetObjectId_MethodID, 32));
  }
  ASSERT_EQ(session.Sent.size(), 1u);
  auto reply = Received(session.Sent[0]);
  EXPECT_EQ(reply->DataSize(), GetObjectIdReplySize);
  reply->set_StaticDataSize(GetObjectIdReplySize);
  EXPECT_EQ(reply->GetSlot<TGUID>(20), TGUID{});
  EXPECT_EQ(reply->GetSlot<int64_t>(36), 0);
  EXPECT_EQ(reply->GetSlot<uint8_t>(44), 0);
}

}  // namespace
}  // namespace qz
