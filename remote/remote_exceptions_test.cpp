// Remote exceptions: records by family, rebuilt classes, pass counts, owners, the limits on
// what a peer may send.
#include "remote/remote_exceptions.h"

#include <gtest/gtest.h>

#include "core/errors/standard_exceptions.h"
#include "core/testing/error_of.h"
#include "remote/interface_registry.h"
#include "remote/testing/wire_samples.h"

namespace qz {
namespace {

using testing::ErrorOf;

// Sends e across one session: the exception message of a request, read back.
OwnedException Cross(const Exception& e, TQZRemoteResolver* resolver = nullptr) {
  Ref<TQZMessageDynamicData> out = NewMessageData();
  WriteExceptionMessage(*out, e, 3, 0x99, 17, resolver);
  Ref<TQZMessageDynamicData> in = NewMessageData();
  in->AssignReceived(out->Data(), out->DataSize());
  in->CheckReceivedHeader();
  EXPECT_EQ(in->get_MessageType(), mtException);
  EXPECT_EQ(in->get_MessageID(), 17);
  return ReadExceptionMessage(*in, resolver);
}

std::vector<uint8_t> Record(const Exception& e) {
  Ref<TQZMessageDynamicData> m = NewMessageData();
  WriteRemoteException(*m, e, nullptr);
  return {m->Data(), m->Data() + m->DataSize()};
}

TEST(RemoteExceptions, RecordOfEachFamily) {
  // id 1, pass count, message, no inner, the type.
  EXPECT_EQ(Record(EQZException("ab", etWarning)),
            (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0xE9, 0xFD, 'a', 'b', 0, 1}));
  // The base form: no type byte; an unregistered class goes under -1.
  class ELocal : public Exception {
    QZ_EXCEPTION(ELocal, Exception)

   public:
    explicit ELocal(std::string m) : Exception(std::move(m)) {}
  };
  EXPECT_EQ(Record(ELocal("")),
            (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // A property error: type, owner (nil without resolver), property name.
  const std::vector<uint8_t> prop = Record(EQZPropertyException("m"));
  EXPECT_EQ(prop.size(), 4u + 4 + 7 + 1 + 1 + 8 + 4);
  EXPECT_EQ(prop[0], 3);
  EXPECT_EQ(std::vector<uint8_t>(prop.end() - 12, prop.end()),
            (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));
}

TEST(RemoteExceptions, RebuiltWithClassTypeAndInnerExceptions) {
  EQZException outer("outer", std::make_shared<EConvertError>("inner"), etHint);
  OwnedException e = Cross(outer);
  auto* q = dynamic_cast<EQZException*>(e.get());
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(e->ClassName(), "EQZException");
  EXPECT_EQ(q->Message(), "outer");
  EXPECT_EQ(q->ExceptionType(), etHint);
  ASSERT_TRUE(q->InnerException());
  EXPECT_EQ(q->InnerException()->ClassName(), "EConvertErrorRpc");
  EXPECT_EQ(q->InnerException()->Message(), "inner");

  // An aggregate keeps its items in order.
  EQZAggregateException agg("three",
                            {std::make_shared<EQZException>("a"), std::make_shared<EAbort>("b"),
                             std::make_shared<EQZSecurityException>("c", etWarning)},
                            etWarning);
  e = Cross(agg);
  auto* a = dynamic_cast<EQZAggregateException*>(e.get());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->ExceptionType(), etWarning);
  ASSERT_EQ(a->Count(), 3);
  EXPECT_EQ(a->GetItem(0)->ClassName(), "EQZException");
  EXPECT_EQ(a->GetItem(1)->ClassName(), "EAbortRpc");
  EXPECT_EQ(a->GetItem(2)->Message(), "c");
  EXPECT_EQ(dynamic_cast<const EQZException&>(*a->GetItem(2)).ExceptionType(), etWarning);

  // An unregistered class arrives as the generic exception with its message and inner one.
  class ELocal : public EQZException {
    QZ_EXCEPTION(ELocal, EQZException)

   public:
    using EQZException::EQZException;
  };
  e = Cross(ELocal("local", std::make_shared<EQZException>("why")));
  EXPECT_EQ(e->ClassName(), "Exception");
  EXPECT_EQ(e->Message(), "local");
  ASSERT_TRUE(e->InnerException());
  EXPECT_EQ(e->InnerException()->Message(), "why");
}

TEST(RemoteExceptions, EveryRegisteredKindArrivesAsItsTwin) {
  for (int32_t id = 19; id <= 70; ++id) {
    const TExceptClass cls = GetExtendedExceptionClass(id);
    if (cls.Is(Exception::StaticClass())) continue;  // ids the web client alone registers
    SCOPED_TRACE(id);
    const std::string name(cls.Info()->Name);
    ASSERT_EQ(name.substr(name.size() - 3), "Rpc");
    OwnedException sent = cls.CreateFn("x");
    EXPECT_EQ(GetExceptionID(sent->ClassType()), id);  // a twin is sent under its kind's id
    OwnedException back = Cross(*sent);
    EXPECT_EQ(back->ClassName(), name);
    ASSERT_NE(RpcPassCountOf(*back), nullptr);
    EXPECT_EQ(RpcPassCountOf(*back)->RpcPassCount(), 1);
  }
  for (int32_t id : {26, 46, 48, 49, 51, 54})
    EXPECT_TRUE(GetExtendedExceptionClass(id).Is(Exception::StaticClass())) << id;
  EXPECT_EQ(Cross(Exception("base"))->ClassName(), "ExceptionRpc");
  // The session errors.
  EXPECT_EQ(GetExceptionID(EQZDisconnectException::StaticClass()), 4);
  EXPECT_EQ(GetExceptionID(EQZDisconnectedSessionException::StaticClass()), 5);
  EXPECT_EQ(GetExceptionID(EQZDisconnectedProxyException::StaticClass()), 6);
  EXPECT_EQ(GetExceptionID(EQZLockedSessionException::StaticClass()), 7);
  for (int32_t id : {72, 73})
    EXPECT_TRUE(GetExtendedExceptionClass(id).InheritsFrom(EQZException::StaticClass())) << id;
  EXPECT_EQ(Cross(EQZDisconnectedSessionException("Connection lost"))->ClassName(),
            "EQZDisconnectedSessionException");
}

TEST(RemoteExceptions, PassCountGrowsWithEachCrossing) {
  OwnedException once = Cross(EQZException("hop"));
  EXPECT_EQ(RpcPassCountOf(*once)->RpcPassCount(), 1);
  OwnedException twice = Cross(*once);
  EXPECT_EQ(RpcPassCountOf(*twice)->RpcPassCount(), 2);
  // A class without the count sends 0 and receives none.
  EXPECT_EQ(RpcPassCountOf(EConvertError("x")), nullptr);
  // A count at its end wraps instead of overflowing.
  EQZException worn("worn");
  worn.SetRpcPassCount(2147483647);
  EXPECT_EQ(RpcPassCountOf(*Cross(worn))->RpcPassCount(), -2147483647 - 1);
}

TEST(RemoteExceptions, PropertyOwnerThroughTheResolver) {
  testing::TStandInResolver resolver;
  const Ref<IUnknown> owner = resolver.GetObjectProxy({0, 0x40000021}, 0);
  EQZPropertyException sent(owner.get(), "Caption", "bad caption", etWarning);
  OwnedException e = Cross(sent, &resolver);
  auto* p = dynamic_cast<EQZPropertyException*>(e.get());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->PropertyName(), "Caption");
  EXPECT_EQ(p->ExceptionType(), etWarning);
  EXPECT_EQ(p->Owner().get(), owner.get());
  EXPECT_EQ(resolver.LastInterfaceId, 0);
  // Without a resolver there is no owner.
  e = Cross(sent);
  EXPECT_FALSE(dynamic_cast<EQZPropertyException&>(*e).Owner());
  EXPECT_EQ(dynamic_cast<EQZPropertyException&>(*e).PropertyName(), "Caption");
}

// A record as a peer might send it.
struct TRecordWriter {
  Ref<TQZMessageDynamicData> m = NewMessageData();
  TRecordWriter() {
    m->set_StaticDataSize(20);
    m->WriteReplyHeader(mtException, 0, 0, 1);
  }
  void Head(int32_t id, std::string_view message, bool inner) {
    m->Write(id);
    m->Write<int32_t>(0);
    m->WriteAnsiString(message);
    m->Write<uint8_t>(inner);
  }
  OwnedException Read() {
    Ref<TQZMessageDynamicData> in = NewMessageData();
    in->AssignReceived(m->Data(), m->DataSize());
    return ReadExceptionMessage(*in, nullptr);
  }
};

TEST(RemoteExceptions, DamagedRecordsRaiseTheCodecsError) {
  {
    TRecordWriter w;  // a code page the codec refuses: that error replaces the remote one
    w.m->Write<int32_t>(1);
    w.m->Write<int32_t>(0);
    w.m->WriteAnsiString("x", 1251);
    EXPECT_EQ(ErrorOf<EQZException>([&] { w.Read(); }),
              "The string has unsupported codepage 1251. Only UTF-8 and UTF-16 are supported.");
  }
  {
    TRecordWriter w;  // inner records nested without end
    for (int i = 0; i < 100; ++i) w.Head(0, "n", true);
    EXPECT_EQ(ErrorOf<EQZException>([&] { w.Read(); }),
              "Remote exception nested deeper than 64 levels");
  }
  {
    TRecordWriter w;  // an aggregate claiming more items than the message holds
    w.Head(2, "agg", false);
    w.m->Write<uint8_t>(0);
    w.m->Write<int32_t>(1000000);
    EXPECT_EQ(ErrorOf<EQZException>([&] { w.Read(); }),
              "Array element count 1000000 exceeds the message data");
  }
  {
    TRecordWriter w;  // an unknown id and a type byte beyond the known types
    w.Head(5000, "far", false);
    EXPECT_EQ(w.Read()->ClassName(), "Exception");
    TRecordWriter t;
    t.Head(1, "typed", false);
    t.m->Write<uint8_t>(9);
    EXPECT_EQ(dynamic_cast<EQZException&>(*t.Read()).ExceptionType(), etError);
  }
  {
    TRecordWriter w;  // cut short
    w.Head(1, "cut", false);
    EXPECT_EQ(ErrorOf<EQZException>([&] { w.Read(); }),
              "Message data out of bounds: 1 bytes at position 18 of 18 bytes");
  }
}

}  // namespace
}  // namespace qz
