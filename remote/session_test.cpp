/*
 * Exercises sessions end to end, mostly through a linked server and client in one process: object
 * identifiers, calls in both directions, releases, forwarding between clients, idle time-outs,
 * damaged input and load. The helpers build a request, dispatch it and read the int32 result, and
 * error answers come back as exceptions. Steps that may block run inside Guarded, and effects that
 * another thread brings about are polled with Eventually. The time-out tests use a manual clock:
 * they first wait until the session thread waits on it, then advance it, so no test depends on
 * real time. Many tests use literal owner numbers, which follow from the order in which sessions
 * are added.
 */
#include "remote/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <random>
#include <thread>

#include "core/core_intf_ids.h"
#include "core/log/log.h"
#include "core/testing/error_of.h"
#include "core/testing/scoped_logger.h"
#include "remote/session_intf_ids.h"
#include "remote/testing/session_testing.h"
#include "remote/testing/transport_testing.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::Eventually;
using testing::Guarded;
using testing::kEchoMethod;
using testing::kNoteMethod;
using testing::kPingPongMethod;
using testing::kRaiseMethod;
using testing::NewTestRequest;
using testing::TManualSessionClock;
using testing::TSessionLink;
using testing::TTestObject;

// A request has 32 header bytes, so the value sits at 32 and the size is 36. The reply header ends
// at 20; the static size is set to 24 before the one int32 at 20 is read. The test object answers
// with the value plus one: 41 gives 42.
int32_t Echo(TQZSession& session, TQZRemoteObjectRef target, int32_t value) {
  auto m = NewTestRequest(session, target, kEchoMethod, 36);
  m->SetSlot<int32_t>(32, value);
  const auto reply = session.DispatchMessage(*m);
  reply->set_StaticDataSize(24);
  return reply->GetSlot<int32_t>(20);
}

// The two arguments take 12 bytes after the header: depth at 32 and the 8-byte reference at 36,
// hence size 44. The test object calls the object named by back in turn, and a depth of zero or
// more comes back as the result. A negative depth ends in an exception: -5 gives "Test failure 5".
int32_t PingPong(TQZSession& session, TQZRemoteObjectRef target, int32_t depth,
                 TQZRemoteObjectRef back) {
  auto m = NewTestRequest(session, target, kPingPongMethod, 44);
  m->SetSlot<int32_t>(32, depth);
  m->SetSlotRef(36, back);
  const auto reply = session.DispatchMessage(*m);
  reply->set_StaticDataSize(24);
  return reply->GetSlot<int32_t>(20);
}

// Gives back count references of one exported object. The reply carries no value that is used
// here, but the call still waits for it, so a refusal by the other side is raised here and the
// counts can be checked as soon as this returns.
void Release(TQZSession& session, TQZRemoteObjectRef target, int32_t count) {
  auto m = NewTestRequest(session, target, ReleaseMethodID, 36);
  m->SetSlot<int32_t>(32, count);
  session.DispatchMessage(*m);
}

// ---------------------------------------------------------------------------------------
// Identifiers and the main object

TEST(Session, AFreshClientLearnsHostOneAndAddressesTheServerWithOwnerZero) {
  TSessionLink link;
  EXPECT_EQ(link.ServerSession->ID(), 1);
  const auto server = Make<TTestObject>();
  // The client gets its host number while connecting, so its ID is checked only after this call.
  // Objects that it exports afterwards carry that number as their owner.
  const TQZRemoteObjectRef main = Guarded([&] { return link.ConnectMain(server); });
  EXPECT_EQ(link.Client.ID(), 1);
  EXPECT_EQ(link.ClientSession->ID(), 0);
  EXPECT_EQ(main.OwnerID, 0);
  EXPECT_EQ(main.ObjectID, 0x40000000 | (1 << 23));  // the first export, check 1
  EXPECT_EQ(Guarded([&] { return Echo(*link.ClientSession, main, 41); }), 42);

  // The server names the client's objects with owner 1, the client's session on the server.
  const auto client = Make<TTestObject>();
  // The number 20 is the interface id under which the object is exported. Each call of
  // GetRemoteObjectId for the same object adds one remote reference, which a release must give
  // back later.
  const TQZRemoteObjectRef back = link.ClientSession->GetRemoteObjectId(client.get(), 20, false);
  EXPECT_EQ(back.OwnerID, 1);
  EXPECT_EQ(link.Client.GetSession(0), link.ClientSession);
  EXPECT_EQ(link.Server.GetSession(1), link.ServerSession);
}

// The first request runs before a main object is registered and the second after it, because each
// order leads to a different error. The second asks with an identifier other than the registered
// one and must not receive the object.
TEST(Session, MainObjectErrors) {
  TSessionLink link;
  EXPECT_EQ(Guarded([&] {
              return ErrorOf([&] { link.ClientSession->RequestMainObject(testing::kTestIID); });
            }),
            "The main server object is not registered");
  link.Server.RegisterMainObject(Make<TTestObject>(), testing::kTestIID, 20);
  const TGUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(Guarded([&] { return ErrorOf([&] { link.ClientSession->RequestMainObject(other); }); }),
            "Invalid interface identifier of the main server object received");
}

TEST(SessionHost, GetSessionFindsByIndexAndAfterRemovals) {
  TQZSessionHost host;
  std::vector<Ref<TQZSession>> sessions;
  // Session IDs start at 1 and follow the order of adding, so the session with ID 7 is
  // sessions[6], and ID 9 is beyond the eight that exist.
  for (int i = 0; i < 8; ++i)
    sessions.push_back(
        host.AddSession(Make<TQZBinaryMessage>(), Make<TQZEmbeddedMessageTransport>()));
  EXPECT_EQ(host.GetSession(7), sessions[6]);
  EXPECT_EQ(host.GetSession(9), nullptr);
  sessions[2]->Close();
  // The host drops a closed session a little later, so the test polls for it. Once ID 3 is gone
  // the later sessions no longer stand at the place their ID tells: a lookup by index alone would
  // give the wrong session for ID 7.
  ASSERT_TRUE(Eventually([&] { return host.GetSession(3) == nullptr; }));
  EXPECT_EQ(host.GetSession(7), sessions[6]);  // now found by the search
  int open = 0;
  {
    // The enumerator visits the sessions still in the host: eight were added and one was closed,
    // which leaves seven.
    TQZSessionHostEnumerator e(host);
    while (e.MoveNext()) ++open;
  }
  EXPECT_EQ(open, 7);
}

// Registering the same function pointer twice is accepted, so set-up code may run again. Only a
// different pointer is refused, and the handler already registered is not replaced silently.
TEST(SessionHost, ASecondRpcExceptionHandlerIsRefused) {
  TQZSessionHost host;
  static void (*const a)(const Exception&) = [](const Exception&) {};
  static void (*const b)(const Exception&) = [](const Exception&) {};
  host.RegisterRpcExceptionDelegate(a);
  host.RegisterRpcExceptionDelegate(a);
  EXPECT_EQ(ErrorOf([&] { host.RegisterRpcExceptionDelegate(b); }),
            "Another RPC exception handler already registered");
}

// ---------------------------------------------------------------------------------------
// Calls, exceptions and nested calls

TEST(Session, ExceptionsCountTheSessionsTheyPassed) {
  TSessionLink link;
  const auto server = Make<TTestObject>();
  const TQZRemoteObjectRef main = Guarded([&] { return link.ConnectMain(server); });
  const auto client = Make<TTestObject>();
  const TQZRemoteObjectRef back = link.ClientSession->GetRemoteObjectId(client.get(), 20, false);

  // Turns a call into the pair of crossings and message, so that both are compared at once. A call
  // that does not raise gives 0 and "(no error)", which shows up as a mismatch. Only EQZException
  // is caught here; other exceptions go on to the caller.
  auto passCount = [&](auto&& call) -> std::pair<int32_t, std::string> {
    return Guarded([&]() -> std::pair<int32_t, std::string> {
      try {
        call();
      } catch (const EQZException& e) {
        return {e.RpcPassCount(), e.Message()};
      }
      return {0, "(no error)"};
    });
  };
  // Raised on the server: one crossing.
  EXPECT_EQ(passCount([&] {
              auto m = NewTestRequest(*link.ClientSession, main, kRaiseMethod, 36);
              m->SetSlot<int32_t>(32, 7);
              link.ClientSession->DispatchMessage(*m);
            }),
            std::make_pair(1, std::string("Test failure 7")));
  // Raised on the client in a nested call from the server, passed on by the server: two.
  EXPECT_EQ(passCount([&] { PingPong(*link.ClientSession, main, -5, back); }),
            std::make_pair(2, std::string("Test failure 5")));
  // The session serves on afterwards.
  EXPECT_EQ(Guarded([&] { return PingPong(*link.ClientSession, main, 6, back); }), 6);
}

// With false as its second argument DispatchMessage hands the exception reply to the caller
// instead of raising it, so the caller has to check the message type before it reads a result.
// Method 999 is one the test invoker does not know.
TEST(Session, AnExceptionReplyIsReturnedWhenNotRaised) {
  TSessionLink link;
  const TQZRemoteObjectRef main = Guarded([&] { return link.ConnectMain(Make<TTestObject>()); });
  auto m = NewTestRequest(*link.ClientSession, main, 999, 32);
  const auto reply = Guarded([&] { return link.ClientSession->DispatchMessage(*m, false); });
  ASSERT_EQ(reply->get_MessageType(), mtException);
  EXPECT_EQ(ReadExceptionMessage(*reply, nullptr)->Message(), "Unknown method identifier: 999");
}

TEST(Session, CallsFromOtherThreadsThanTheSessionThreadGoOneWay) {
  TSessionLink link;
  const TQZRemoteObjectRef main = Guarded([&] { return link.ConnectMain(Make<TTestObject>()); });
  const auto client = Make<TTestObject>();
  const TQZRemoteObjectRef back = link.ClientSession->GetRemoteObjectId(client.get(), 20, false);
  // The server's transport is served by its session thread: this thread does not wait.
  auto m = NewTestRequest(*link.ServerSession, back, kNoteMethod, 36);
  // DispatchMessage turns the request itself into a notification and returns null, so a caller on
  // a foreign thread must not read a reply. That is why the effect is seen through the Notes
  // counter of the client's object and is polled.
  m->SetSlot<int32_t>(32, 5);
  EXPECT_EQ(link.ServerSession->DispatchMessage(*m), nullptr);
  EXPECT_EQ(m->get_MessageType(), mtNotification);
  ASSERT_TRUE(Eventually([&] { return client->Notes.load() == 1; }));
  // On the session thread itself the same call waits for its reply.
  std::promise<int32_t> answer;
  // The procedure uses locals of this test by reference, so the test has to wait for the promise
  // before it leaves. The expected answer is 2, the number of notes so far: one from the
  // notification above and one from this call.
  ASSERT_TRUE(link.ServerSession->RunInSessionThread([&] {
    auto call = NewTestRequest(*link.ServerSession, back, kNoteMethod, 36);
    call->SetSlot<int32_t>(32, 6);
    const auto reply = link.ServerSession->DispatchMessage(*call);
    reply->set_StaticDataSize(24);
    answer.set_value(reply->GetSlot<int32_t>(20));
  }));
  EXPECT_EQ(Guarded([&] { return answer.get_future().get(); }), 2);
  (void)main;
}

TEST(Session, TheOnDisconnectProcedureRunsOnceOnClose) {
  TSessionLink link;
  int runs = 0;
  bool closedWhileRunning = true;
  // The procedure reads Closed() from within the close, which pins the order: the session counts
  // as closed before its procedure runs. The counter tells that the second Close() does not run it
  // again.
  link.ServerSession->SetOnDisconnect([&] {
    ++runs;
    closedWhileRunning = link.ServerSession->Closed();
  });
  link.ServerSession->Close();
  link.ServerSession->Close();
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(closedWhileRunning);
  // A procedure set after the close never runs; neither does the first one again at the end.
  link.ServerSession->SetOnDisconnect([&] { runs += 10; });
  link.ServerSession->Close();
  // Drops the link's own reference, so that the end of the session object is covered too: neither
  // the procedure that has run nor the one set after the close may run then.
  link.ServerSession = nullptr;
  EXPECT_EQ(runs, 1);
}

// ---------------------------------------------------------------------------------------
// Releases

TEST(Session, AReleaseRequestIsAnsweredAlsoWhenTheObjectIsGone) {
  TSessionLink link;
  const TQZRemoteObjectRef main = Guarded([&] { return link.ConnectMain(Make<TTestObject>()); });
  const auto extra = Make<TTestObject>();
  const int32_t id = link.ServerSession->GetRemoteObjectId(extra.get(), 20, false).ObjectID;
  // The client addresses exports of the server with owner 0, so the reference is built by hand
  // from the object id alone. The count of 2 below is the main object and this one.
  const TQZRemoteObjectRef ref{0, id};
  EXPECT_EQ(link.ServerSession->Objects().ExportedCount(), 2);
  Guarded([&] {
    Release(*link.ClientSession, ref, 1);
    return 0;
  });
  EXPECT_EQ(link.ServerSession->Objects().ExportedCount(), 1);
  // The slot is empty now: an identifier without check bits changes nothing and is answered
  // (the call returns instead of waiting for ever) ...
  const int32_t bare = id & 0x7FFFFF;
  EXPECT_EQ(Guarded([&] { return ErrorOf([&] {
                            Release(*link.ClientSession, {0, bare}, 1);
                          }); }),
            testing::kNoError);
  // ... while one with check bits fails the check.
  EXPECT_EQ(Guarded([&] { return ErrorOf([&] { Release(*link.ClientSession, ref, 1); }); }),
            "Invalid object identifier: " + std::to_string(id));
  EXPECT_EQ(Guarded([&] { return Echo(*link.ClientSession, main, 1); }), 2);
}

TEST(Session, AReleaseOfMoreReferencesThanHeldIsRefusedAndChangesNothing) {
  TSessionLink link;
  const TQZRemoteObjectRef main = Guarded([&] { return link.ConnectMain(Make<TTestObject>()); });
  const auto extra = Make<TTestObject>();
  const int32_t id = link.ServerSession->GetRemoteObjectId(extra.get(), 20, false).ObjectID;
  // The second export of the same object raises its count to 2 and adds no entry. The id taken
  // above therefore stays valid for both references.
  link.ServerSession->GetRemoteObjectId(extra.get(), 20, false);  // two references
  const TQZRemoteObjectRef ref{0, id};
  // Reads the count straight from the server's table. Find must still give an entry here, which
  // holds because a refused release leaves the export in place.
  auto count = [&] { return link.ServerSession->Objects().Find(id, false)->RemoteRefCount(); };
  const std::string refused = "Cannot release %d references of an object that holds 2";
  // One more than the count, a negative count that would raise the number if it were subtracted,
  // and the smallest int32, whose negation does not fit into an int32. All three must be refused
  // before the count is touched.
  for (int32_t n : {3, -1, INT32_MIN}) {
    SCOPED_TRACE(n);
    std::string expected = refused;
    expected.replace(expected.find("%d"), 2, std::to_string(n));
    EXPECT_EQ(Guarded([&] { return ErrorOf([&] { Release(*link.ClientSession, ref, n); }); }),
              expected);
    EXPECT_EQ(count(), 2);
  }
  // In a multiple release a refused entry does not keep the others from being released; the
  // requester does not raise but logs the answered error.
  const auto other = Make<TTestObject>();
  const int32_t otherId = link.ServerSession->GetRemoteObjectId(other.get(), 20, false).ObjectID;
  // An entry is owner, object id and count. The first asks for 5 of 2 references and is refused;
  // the second takes the only reference of the other object, whose export ends. So two exports
  // remain of three.
  const TQZReleaseEntry entries[] = {{0, id, 5}, {0, otherId, 1}};
  auto log = Make<TQZMemoryLogger>(llWarn);
  {
    ScopedLogger scoped(log);
    Guarded([&] {
      link.ClientSession->RequestReleaseMultipleObjects(entries, false);
      return 0;
    });
  }
  ASSERT_EQ(log->RecordCount(), 1u);
  EXPECT_EQ(log->Records()[0].Level, llWarn);
  EXPECT_EQ(log->Records()[0].Message, "Cannot release 5 references of an object that holds 2");
  EXPECT_EQ(link.ServerSession->Objects().ExportedCount(), 2);  // the main object and extra
  EXPECT_EQ(count(), 2);
  Guarded([&] {
    // Releasing exactly the two references held is the upper limit that is still accepted. It ends
    // the export, and only the main object remains.
    Release(*link.ClientSession, ref, 2);
    return 0;
  });
  EXPECT_EQ(link.ServerSession->Objects().ExportedCount(), 1);
  EXPECT_EQ(Guarded([&] { return Echo(*link.ClientSession, main, 1); }), 2);
}

TEST(Session, ReleaseMultipleObjectsSkipsNullOwners) {
  TSessionLink link;
  Guarded([&] { return link.ConnectMain(Make<TTestObject>()); });
  const auto a = Make<TTestObject>();
  const auto b = Make<TTestObject>();
  const int32_t ida = link.ServerSession->GetRemoteObjectId(a.get(), 20, false).ObjectID;
  link.ServerSession->GetRemoteObjectId(a.get(), 20, false);  // a: count 2
  const int32_t idb = link.ServerSession->GetRemoteObjectId(b.get(), 20, false).ObjectID;
  EXPECT_EQ(link.ServerSession->Objects().ExportedCount(), 3);
  // The entry for a takes both of its references, so its export ends. Owner -1 marks a null
  // reference: that entry is skipped without an error, and b keeps its count of 1 although its
  // object id is valid.
  const TQZReleaseEntry entries[] = {{0, ida, 2}, {-1, idb, 1}};
  Guarded([&] {
    link.ClientSession->RequestReleaseMultipleObjects(entries, false);
    return 0;
  });
  EXPECT_EQ(link.ServerSession->Objects().ExportedCount(), 2);  // the main object and b
  EXPECT_EQ(link.ServerSession->Objects().Find(idb, false)->RemoteRefCount(), 1);
  // After the session ended there is nothing to release, and nothing to tell.
  link.ClientSession->Close();
  // The logger records from llTrace here, not only from llWarn, so a quieter line about the ended
  // session would be found as well.
  auto log = Make<TQZMemoryLogger>(llTrace);
  ScopedLogger scoped(log);
  link.ClientSession->RequestReleaseMultipleObjects(entries, false);
  EXPECT_EQ(log->RecordCount(), 0u);
}

TEST(Session, CustomInterfaceTablesAreExchanged) {
  TSessionLink link;
  Guarded([&] { return link.ConnectMain(Make<TTestObject>()); });
  // The server's table is set before the exchange, because one exchange carries both tables: the
  // client learns that 30 supports 31 and 32, and the server learns that 40 supports 41. Each side
  // then answers only from its peer's table, so 30 with 41 is false.
  link.Server.SetCustomInterfaces({{30, {31, 32}}});
  Guarded([&] {
    link.ClientSession->ExchangeCustomInterfaces({{40, {41}}});
    return 0;
  });
  EXPECT_TRUE(link.ClientSession->RemoteInvokerSupportsCustomInterface(30, 32));
  EXPECT_FALSE(link.ClientSession->RemoteInvokerSupportsCustomInterface(30, 41));
  EXPECT_TRUE(link.ServerSession->RemoteInvokerSupportsCustomInterface(40, 41));
  EXPECT_EQ(link.ServerSession->PeerCustomInterfaces(),
            (std::vector<TQZCustomInterfaceMapping>{{40, {41}}}));
}

TEST(Session, GetObjectProxyResolvesOwnObjects) {
  TSessionLink link;
  Guarded([&] { return link.ConnectMain(Make<TTestObject>()); });
  auto& session = *link.ClientSession;
  const auto object = Make<TTestObject>();
  const int32_t id = session.GetRemoteObjectId(object.get(), 20, false).ObjectID;
  session.GetRemoteObjectId(object.get(), 20, false);
  EXPECT_EQ(session.Objects().Find(id, false)->RemoteRefCount(), 2);
  // The release flag hands one reference back.
  EXPECT_EQ(session.GetObjectProxy({1, static_cast<int32_t>(id | ReleaseFlag)}, 20).get(),
            static_cast<IUnknown*>(object.get()));
  EXPECT_EQ(session.Objects().Find(id, false)->RemoteRefCount(), 1);
  EXPECT_EQ(session.GetObjectProxy({1, id}, 20).get(), static_cast<IUnknown*>(object.get()));
  EXPECT_EQ(session.GetObjectProxy(NullRemoteObject, 20), nullptr);
  // Owner 0 is the server, so this reference would need a proxy for a remote object, and none can
  // be made in this test program.
  EXPECT_EQ(ErrorOf([&] {
              session.GetObjectProxy({0, 5}, 20);
            }),
            "Remote object proxies are not available in this process");
  EXPECT_EQ(session.GetRemoteObjectId(nullptr, 20, false), NullRemoteObject);
  session.Close();
  EXPECT_EQ(ErrorOf([&] { session.GetObjectProxy({1, id}, 20); }), "Connection lost");
  // The transport is gone: a reply cannot be sent, a notification is dropped.
  const uint8_t bytes[20] = {'Q', 'Z', mtResponse};
  EXPECT_EQ(ErrorOf([&] { session.SendMessage(bytes, 20, kRequestChannel); }), "FTransport = nil");
  EXPECT_EQ(ErrorOf([&] { session.SendMessage(bytes, 20, kNotificationChannel); }),
            testing::kNoError);
  // There is no session thread left to run the procedure. The result false is the only sign of
  // that, so callers who wait for the procedure's effect have to check it.
  EXPECT_FALSE(session.RunInSessionThread([] {}));
}

TEST(Session, AVariantHoldingAnOwnObjectWithTheReleaseFlagResolvesIt) {
  TSessionLink link;
  Guarded([&] { return link.ConnectMain(Make<TTestObject>()); });
  auto& session = *link.ClientSession;
  const auto object = Make<TTestObject>();
  const int32_t id = session.GetRemoteObjectId(object.get(), 20, false).ObjectID;
  session.GetRemoteObjectId(object.get(), 20, false);
  // What the peer writes when it hands back one of its references in a variant.
  Ref<TQZMessageDynamicData> m = NewMessageData();
  // The variant is followed by the object reference in the same message, and reading takes both.
  // The session is passed to ReadVariantValue because only it can turn the reference into the
  // object. The flag gives back one of the two references, as it does for a plain argument.
  m->WriteVariant(Variant(Ref<IUnknown>(static_cast<IUnknown*>(object.get()))));
  m->WriteRef({1, static_cast<int32_t>(id | ReleaseFlag)});
  Variant value;
  ReadVariantValue(*m, 0, value, &session);
  EXPECT_EQ(value.RawInterface().get(), static_cast<IUnknown*>(object.get()));
  EXPECT_EQ(session.Objects().Find(id, false)->RemoteRefCount(), 1);
  session.Close();
}

TEST(Session, AClientGetsANewExecutionContext) {
  TSessionLink link;
  Guarded([&] { return link.ConnectMain(Make<TTestObject>()); });
  // A null factory makes the host fall back to the registered invoker classes. The test invoker
  // set by the link serves only the test object's methods, not those of an execution context.
  link.Server.SetInvokerFactory(nullptr);  // the registered invoker classes
  auto request = [&] {
    // No context exists yet that could be addressed, so the request goes to a fixed reference with
    // the same special number as owner and object id. The reply holds one 8-byte reference at 20,
    // hence a static size of 28.
    auto m = NewTestRequest(*link.ClientSession, {ExecutionContextOwnerID, ExecutionContextOwnerID},
                            GetExecutionContextMethodID, 32);
    const auto reply = Guarded([&] { return link.ClientSession->DispatchMessage(*m); });
    reply->set_StaticDataSize(28);
    return reply->GetSlotRef(20);
  };
  const TQZRemoteObjectRef first = request();
  EXPECT_EQ(first.OwnerID, 0);
  const TQZRemoteObjectRef second = request();
  EXPECT_NE(second.ObjectID, first.ObjectID);
  // The main object and two contexts: the second request made a new one and did not end the export
  // of the first, which lives until the peer releases it.
  EXPECT_EQ(link.ServerSession->Objects().ExportedCount(), 3);
}

// What the peer pushes into a context it was handed is let go once nobody holds the context:
// when the peer releases it (after taking a newer one), or when the session ends from either
// side.
TEST(Session, WhatThePeerPutsInAContextEndsWithTheContext) {
  // The three ways in which a context can end: a release by the peer, a close on the server's
  // side, and a connection that the peer drops. Each gets a fresh link, so that the counts start
  // anew.
  enum TEnd { kPeerReleases, kServerCloses, kPageGoes };
  for (const TEnd end : {kPeerReleases, kServerCloses, kPageGoes}) {
    SCOPED_TRACE(end);
    TSessionLink link;
    Guarded([&] { return link.ConnectMain(Make<TTestObject>()); });
    // A server object the peer knows, pushed by the peer into its context.
    const auto value = Make<TTestObject>();
    const TQZRemoteObjectRef valueRef =
        link.ServerSession->GetRemoteObjectId(value.get(), 20, false);
    // Taken after the export, so it includes the test's own reference and what the export holds.
    // The pushed value must raise the count by exactly one above this, and the release of the
    // context must bring it back here.
    const int32_t unheld = value->RefCount();
    link.Server.SetInvokerFactory(nullptr);  // the registered invoker classes
    const auto newContext = [&] {
      auto m =
          NewTestRequest(*link.ClientSession, {ExecutionContextOwnerID, ExecutionContextOwnerID},
                         GetExecutionContextMethodID, 32);
      const auto reply = Guarded([&] { return link.ClientSession->DispatchMessage(*m); });
      reply->set_StaticDataSize(28);
      return reply->GetSlotRef(20);
    };
    const TQZRemoteObjectRef context = newContext();
    // The arguments are a 16-byte interface identifier at 32 and an 8-byte reference at 48, which
    // makes 56 bytes. The reference names an object of the server, so the server resolves it to
    // the object itself and the context holds that.
    auto push = NewTestRequest(*link.ClientSession, context, IQZExecutionContext_Push_MethodID, 56);
    push->SetSlot(32, testing::kTestIID);
    push->SetSlotRef(48, valueRef);
    Guarded([&] { return link.ClientSession->DispatchMessage(*push); });
    // The reply can reach the page before the serving thread has let go of the call's arguments.
    ASSERT_TRUE(Eventually([&] { return value->RefCount() == unheld + 1; })) << value->RefCount();
    switch (end) {
      case kPeerReleases:
        // The session keeps the context it handed out last, so releasing the first one alone would
        // not end it. Asking for a newer one first lets go of that hold, and the peer's release
        // then removes the last one.
        newContext();
        Guarded([&] {
          Release(*link.ClientSession, context, 1);
          return 0;
        });
        EXPECT_TRUE(Eventually([&] { return value->RefCount() == unheld; }))
            << "the released context still holds the value";
        break;
      case kServerCloses:
        link.ServerSession->Close();
        break;
      case kPageGoes:
        link.ClientSession->Close();
        // Closing the client's session is followed by closing its sockets, which is how the server
        // notices that the page has gone. Only then does its host drop session 1, so the test
        // waits for that before it looks at the counts.
        link.PageTransport->Dispose();  // the page's sockets close
        ASSERT_TRUE(Eventually([&] { return link.Server.GetSession(1) == nullptr; }));
        break;
    }
    if (end != kPeerReleases) {
      // The end of the session drops the export as well as the context, so the count must fall to
      // 1, the test's own reference, and not just to unheld as after a release.
      EXPECT_TRUE(Eventually([&] { return value->RefCount() == 1; }))
          << "the context outlived its session";
    }
  }
}

TEST(Session, DisposedObjectsAreListed) {
  TSessionLink link;
  const TQZRemoteObjectRef main = Guarded([&] { return link.ConnectMain(Make<TTestObject>()); });
  const auto a = Make<TTestObject>();
  const auto b = Make<TTestObject>();
  link.ServerSession->GetRemoteObjectId(a.get(), 20, false);
  // The object is exported under interface 21, so that the expected answer, owner 0, object id and
  // interface id, shows that each export's own interface is reported. The object a is exported but
  // not disposed, and so it must not be listed.
  const int32_t idb = link.ServerSession->GetRemoteObjectId(b.get(), 21, false).ObjectID;
  b->Dispose();
  const auto disposed = Guarded([&] { return link.ClientSession->RequestDisposedObjects(); });
  EXPECT_EQ(disposed, (std::vector<std::array<int32_t, 3>>{{0, idb, 21}}));
  (void)main;
}

// ---------------------------------------------------------------------------------------
// Forwarding to another session of the host

TEST(Session, ARequestForAnotherSessionsOwnerIsForwarded) {
  TQZSessionHost server(0);
  testing::UseTestInvokers(server);
  server.RegisterMainObject(Make<TTestObject>(), testing::kTestIID, 20);
  struct TClient {
    TQZSessionHost Host{0};
    Ref<TQZEmbeddedMessageTransport> Transport;
    Ref<TQZSession> Session;
  };
  // Adds the server's end before the client's end and then requests the main object, since only
  // that tells the client its host number. The order of the two connects makes a number 1 and b
  // number 2.
  auto connect = [&](TClient& c) {
    c.Transport = Make<TQZEmbeddedMessageTransport>();
    testing::UseTestInvokers(c.Host);
    server.AddSession(Make<TQZBinaryMessage>(), c.Transport);
    c.Session =
        c.Host.AddSession(Make<TQZBinaryMessage>(), Make<testing::TPageTransport>(*c.Transport));
    Guarded([&] { return c.Session->RequestMainObject(testing::kTestIID); });
  };
  TClient a, b;
  connect(a);
  connect(b);
  EXPECT_EQ(a.Host.ID(), 1);
  EXPECT_EQ(b.Host.ID(), 2);
  const auto bObject = Make<TTestObject>();
  const TQZRemoteObjectRef ref = b.Session->GetRemoteObjectId(bObject.get(), 20, false);
  EXPECT_EQ(ref.OwnerID, 2);
  // a's session to the server carries the call to b's object; the server forwards it.
  EXPECT_EQ(Guarded([&] { return Echo(*a.Session, ref, 9); }), 10);
  EXPECT_EQ(Guarded([&] { return Echo(*a.Session, ref, 19); }), 20);
  // Ends the server's session to b while a stays connected. The forwarded call now fails at the
  // server, and that error reaches a as the answer instead of leaving it waiting.
  server.GetSession(2)->Close();
  EXPECT_EQ(Guarded([&] { return ErrorOf([&] { Echo(*a.Session, ref, 1); }); }), "Connection lost");
  a.Session = nullptr;
  b.Session = nullptr;
}

TEST(Session, AMultipleReleaseTakesOnlyOwnEntriesAndPassesOnThoseOfOtherSessions) {
  TQZSessionHost server(0);
  testing::UseTestInvokers(server);
  server.RegisterMainObject(Make<TTestObject>(), testing::kTestIID, 20);
  struct TClient {
    TQZSessionHost Host{0};
    Ref<TQZEmbeddedMessageTransport> Transport;
    Ref<TQZSession> Session;
    TQZRemoteObjectRef Main;
  };
  // Keeps the reference to the main object as well, because the test later compares its object id
  // with that of an export of b. The connects run in the order a, b, c, which gives owners 1, 2
  // and 3.
  auto connect = [&](TClient& c) {
    c.Transport = Make<TQZEmbeddedMessageTransport>();
    testing::UseTestInvokers(c.Host);
    server.AddSession(Make<TQZBinaryMessage>(), c.Transport);
    c.Session =
        c.Host.AddSession(Make<TQZBinaryMessage>(), Make<testing::TPageTransport>(*c.Transport));
    c.Main = Guarded([&] { return c.Session->RequestMainObject(testing::kTestIID); });
  };
  TClient a, b;
  connect(a);
  connect(b);
  const auto bObject = Make<TTestObject>();
  const TQZRemoteObjectRef ref = b.Session->GetRemoteObjectId(bObject.get(), 20, false);
  ASSERT_EQ(ref.OwnerID, 2);
  // b's first export and the server's export for a have the same object id: only the owner
  // tells them apart.
  ASSERT_EQ(ref.ObjectID, a.Main.ObjectID);
  // Held in a reference of its own so that the server's export table for a can be checked
  // throughout. Its count has to stay 1, the main object, whatever entries a sends.
  const Ref<TQZSession> serverForA = server.GetSession(1);
  const TQZRemoteObjectRef mainA{a.Main.OwnerID, a.Main.ObjectID};
  auto log = Make<TQZMemoryLogger>(llWarn);
  {
    ScopedLogger scoped(log);
    // An owner that is no session of the server is refused; the server's own entry with the
    // same object id stays exported; b's entry goes on to b.
    const TQZReleaseEntry entries[] = {{7, mainA.ObjectID, 1}, {2, ref.ObjectID, 1}};
    Guarded([&] {
      a.Session->RequestReleaseMultipleObjects(entries, false);
      return 0;
    });
    // The entries for b are passed on to another session and take effect there later than the
    // answer to a, so the count on b's side is polled.
    ASSERT_TRUE(Eventually([&] { return b.Session->Objects().ExportedCount() == 0; }));
  }
  // The refusal tells the entry's object id.
  ASSERT_EQ(log->RecordCount(), 1u);
  EXPECT_EQ(log->Records()[0].Message,
            "Invalid object identifier: " + std::to_string(mainA.ObjectID));
  EXPECT_EQ(serverForA->Objects().ExportedCount(), 1);
  EXPECT_EQ(Guarded([&] { return Echo(*a.Session, mainA, 1); }), 2);
  // The peer's own owner id is no export of the server either.
  const TQZReleaseEntry own[] = {{1, mainA.ObjectID, 1}};
  log = Make<TQZMemoryLogger>(llWarn);
  {
    ScopedLogger scoped(log);
    Guarded([&] {
      a.Session->RequestReleaseMultipleObjects(own, false);
      return 0;
    });
  }
  ASSERT_EQ(log->RecordCount(), 1u);
  EXPECT_EQ(log->Records()[0].Message,
            "Invalid object identifier: " + std::to_string(mainA.ObjectID));
  EXPECT_EQ(serverForA->Objects().ExportedCount(), 1);
  // The negative owners other than the null owner are no session's: refused, the first
  // raised; b's two entries among them go on together.
  const auto bSecond = Make<TTestObject>();
  const TQZRemoteObjectRef ref2 = b.Session->GetRemoteObjectId(bSecond.get(), 20, false);
  ASSERT_EQ(b.Session->Objects().ExportedCount(), 1);
  const auto bThird = Make<TTestObject>();
  const TQZRemoteObjectRef ref3 = b.Session->GetRemoteObjectId(bThird.get(), 20, false);
  ASSERT_EQ(b.Session->Objects().ExportedCount(), 2);
  // Four entries with bad owners surround the two for b, so an early stop at the first error would
  // leave b's references held. Only the first refusal is reported, which gives one log record with
  // object id 41 and none with 42, 43 or 44.
  const TQZReleaseEntry negatives[] = {{-2, 41, 1}, {2, ref2.ObjectID, 1}, {-3, 42, 1},
                                       {-6, 43, 1}, {2, ref3.ObjectID, 1}, {-100, 44, 1}};
  log = Make<TQZMemoryLogger>(llWarn);
  {
    ScopedLogger scoped(log);
    Guarded([&] {
      a.Session->RequestReleaseMultipleObjects(negatives, false);
      return 0;
    });
    ASSERT_TRUE(Eventually([&] { return b.Session->Objects().ExportedCount() == 0; }));
  }
  ASSERT_EQ(log->RecordCount(), 1u);
  EXPECT_EQ(log->Records()[0].Message, "Invalid object identifier: 41");
  EXPECT_EQ(serverForA->Objects().ExportedCount(), 1);
  // The entries of two other sessions in one request: each session gets its own.
  TClient c;
  connect(c);
  const auto cObject = Make<TTestObject>();
  const TQZRemoteObjectRef refC = c.Session->GetRemoteObjectId(cObject.get(), 20, false);
  ASSERT_EQ(refC.OwnerID, 3);
  const auto bFifth = Make<TTestObject>();
  const TQZRemoteObjectRef ref5 = b.Session->GetRemoteObjectId(bFifth.get(), 20, false);
  // The owners come in falling order, 3 before 2, so the split into one request for each session
  // does not depend on sorted entries.
  const TQZReleaseEntry both[] = {{3, refC.ObjectID, 1}, {2, ref5.ObjectID, 1}};
  Guarded([&] {
    a.Session->RequestReleaseMultipleObjects(both, false);
    return 0;
  });
  EXPECT_TRUE(Eventually([&] { return b.Session->Objects().ExportedCount() == 0; }));
  EXPECT_TRUE(Eventually([&] { return c.Session->Objects().ExportedCount() == 0; }));
  EXPECT_EQ(serverForA->Objects().ExportedCount(), 1);
  // A session that has ended leaves the host with it: an entry of its owner is refused like
  // any other owner's, and nothing waits on the ended session.
  const auto bFourth = Make<TTestObject>();
  const TQZRemoteObjectRef ref4 = b.Session->GetRemoteObjectId(bFourth.get(), 20, false);
  server.GetSession(2)->Close();
  log = Make<TQZMemoryLogger>(llWarn);
  {
    ScopedLogger scoped(log);
    // Owner 2 no longer exists and owner 1 is the requester itself, so both entries are refused.
    // The record names the object id of the first, which also shows that the request was answered
    // rather than left waiting for b.
    const TQZReleaseEntry late[] = {{2, ref4.ObjectID, 1}, {1, 45, 1}};
    Guarded([&] {
      a.Session->RequestReleaseMultipleObjects(late, false);
      return 0;
    });
  }
  ASSERT_EQ(log->RecordCount(), 1u);
  EXPECT_EQ(log->Records()[0].Message,
            "Invalid object identifier: " + std::to_string(ref4.ObjectID));
  EXPECT_EQ(Guarded([&] { return Echo(*a.Session, mainA, 1); }), 2);
  a.Session = nullptr;
  b.Session = nullptr;
  c.Session = nullptr;
}

// ---------------------------------------------------------------------------------------
// Idle lock and idle disconnect (manual clock)

struct TIdleCase {
  // -1 switches this time-out off; the same holds for Disconnect.
  int32_t Lock;
  int32_t Disconnect;
  uint64_t Advance;
  bool Locked;
  bool Closed;
  // Null means that no log line at all may appear.
  const char* Line;
};

TEST(Session, IdleRules) {
  const TIdleCase cases[] = {
      {60000, -1, 60000, true, false, "Session was locked by idle timeout: 60 seconds"},
      {60000, -1, 59999, false, false, nullptr},
      {-1, 300000, 300000, false, true, "Connection was closed by idle timeout: 300 seconds"},
      {600000, 300000, 300000, false, true, "Connection was closed by idle timeout: 300 seconds"},
      {-1, -1, 100000000, false, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Lock) + " / " + std::to_string(c.Disconnect));
    auto log = Make<TQZMemoryLogger>(llInfo);
    ScopedLogger scoped(log);
    auto clock = std::make_shared<TManualSessionClock>();
    const TQZSessionParameters p{c.Lock, c.Disconnect};
    // The link is declared after the logger, so it is destroyed first and the session thread
    // cannot outlive the logger's scope.
    TSessionLink link(&p, clock);
    std::atomic<int> locks{0}, disconnects{0};
    link.ServerSession->SetIdleCallbacks([&] { ++locks; }, [&] { ++disconnects; });
    // The session thread must already be waiting on the clock before it is advanced; otherwise it
    // could take the later time as its start and never reach the time-out.
    clock->WaitForWaits(1);
    const int waits = clock->Waits();
    clock->Advance(c.Advance);
    if (c.Closed) {
      ASSERT_TRUE(Eventually([&] { return link.ServerSession->Closed(); }));
    } else {
      // One more wait means that the thread woke, compared the times and went back to waiting.
      // Only then does "not locked" say something; checked earlier, it could be true just because
      // the thread had not run yet. A closed session waits no more, hence the other branch.
      clock->WaitForWaits(waits + 1);
    }
    EXPECT_EQ(link.ServerSession->Locked(), c.Locked);
    EXPECT_EQ(locks.load(), c.Locked ? 1 : 0);
    EXPECT_EQ(disconnects.load(), c.Closed ? 1 : 0);
    std::vector<std::string> lines;
    for (const auto& r : log->Records()) lines.push_back(r.Message);
    if (c.Line)
      EXPECT_EQ(lines, std::vector<std::string>{c.Line});
    else
      EXPECT_TRUE(lines.empty());
  }
}

TEST(Session, ALockedSessionRefusesCallsUntilUnlocked) {
  auto clock = std::make_shared<TManualSessionClock>();
  const TQZSessionParameters p{60000, -1};
  TSessionLink link(&p, clock);
  const auto server = Make<TTestObject>();
  const TQZRemoteObjectRef main = Guarded([&] { return link.ConnectMain(server); });
  const auto client = Make<TTestObject>();
  const TQZRemoteObjectRef back = link.ClientSession->GetRemoteObjectId(client.get(), 20, false);
  // Calls alone do not restart the idle timer.
  EXPECT_EQ(Guarded([&] { return Echo(*link.ClientSession, main, 1); }), 2);
  clock->Advance(60000);
  ASSERT_TRUE(Eventually([&] { return link.ServerSession->Locked(); }));
  EXPECT_EQ(Guarded([&] { return ErrorOf([&] { Echo(*link.ClientSession, main, 1); }); }),
            "Failed to perform the operation because the session is locked");
  // Releases still pass.
  const auto extra = Make<TTestObject>();
  // The server can still export objects while it is locked; only calls from the peer are refused.
  // The release is let through because the peer could otherwise not give back references until the
  // unlock.
  const int32_t id = link.ServerSession->GetRemoteObjectId(extra.get(), 20, false).ObjectID;
  Guarded([&] {
    Release(*link.ClientSession, {0, id}, 1);
    return 0;
  });
  EXPECT_EQ(link.ServerSession->Objects().ExportedCount(), 1);
  // Notifications from worker threads wait while the session is locked ...
  for (int32_t v : {1, 2, 3}) {
    auto m = NewTestRequest(*link.ServerSession, back, kNoteMethod, 36, mtNotification);
    m->SetSlot<int32_t>(32, v);
    link.ServerSession->DispatchMessage(*m);
  }
  EXPECT_EQ(client->Notes.load(), 0);
  // ... and go out in order once it is unlocked; calls are served again.
  link.ServerSession->Unlock();
  ASSERT_TRUE(Eventually([&] { return client->Notes.load() == 3; }));
  {
    // The notes are appended on another thread, so the list is read under the object's lock. The
    // atomic counter used for polling does not protect the list itself.
    std::lock_guard g(client->Lock);
    EXPECT_EQ(client->NoteValues, (std::vector<int32_t>{1, 2, 3}));
  }
  EXPECT_EQ(Guarded([&] { return Echo(*link.ClientSession, main, 4); }), 5);
  // The idle timer restarted at the unlock: the lock comes again 60 s later.
  const int again = clock->Waits();
  clock->Advance(59999);
  // At 59999 ms after the unlock the thread has looked at the clock again and found one
  // millisecond missing. The next advance reaches exactly 60000, so the limit itself already
  // locks.
  clock->WaitForWaits(again + 1);
  EXPECT_FALSE(link.ServerSession->Locked());
  clock->Advance(1);
  ASSERT_TRUE(Eventually([&] { return link.ServerSession->Locked(); }));
}

TEST(Session, ALockedSessionServesItsUnlockAndUnadvise) {
  EXPECT_TRUE(IsAllowedMethodWhenLocked(IQZRemoteOrmelinServerSession_UnLock_MethodID));
  EXPECT_TRUE(IsAllowedMethodWhenLocked(IQZConnectionCookie_Unadvise_MethodID));
  EXPECT_TRUE(IsSkippedMethodWhenLocked(IQZProgressNotifyDelegate_Invoke_MethodID));
  auto clock = std::make_shared<TManualSessionClock>();
  const TQZSessionParameters p{60000, -1};
  TSessionLink link(&p, clock);
  // The unlock object gets its generated invoker, the test objects theirs.
  link.Server.SetInvokerFactory(
      [](const Ref<IUnknown>& target, int32_t interfaceId) -> TQZRemoteInvoker* {
        if (interfaceId == IQZRemoteOrmelinServerSession_InterfaceID)
          return CreateRemoteInvoker(target, interfaceId);
        return New<testing::TTestInvoker>(target, interfaceId);
      });
  const TQZRemoteObjectRef main = Guarded([&] { return link.ConnectMain(Make<TTestObject>()); });
  // The unlock object is exported before the session locks and knows the session it has to unlock.
  // The cast picks the interface that belongs to the interface id given with it.
  const auto unlock = Make<TQZSessionUnlock>(link.ServerSession);
  const TQZRemoteObjectRef unlockRef = link.ServerSession->GetRemoteObjectId(
      static_cast<IQZRemoteOrmelinServerSession*>(unlock.get()),
      IQZRemoteOrmelinServerSession_InterfaceID, false);
  clock->Advance(60000);
  ASSERT_TRUE(Eventually([&] { return link.ServerSession->Locked(); }));
  EXPECT_EQ(Guarded([&] { return ErrorOf([&] { Echo(*link.ClientSession, main, 1); }); }),
            "Failed to perform the operation because the session is locked");
  // Unadvise passes the lock (the test object's invoker does not know it).
  EXPECT_EQ(Guarded([&] {
              return ErrorOf([&] {
                link.ClientSession->DispatchMessage(*NewTestRequest(
                    *link.ClientSession, main, IQZConnectionCookie_Unadvise_MethodID,
                    IQZConnectionCookie_Unadvise_RequestSize));
              });
            }),
            "Unknown method identifier: " + std::to_string(IQZConnectionCookie_Unadvise_MethodID));
  EXPECT_TRUE(link.ServerSession->Locked());
  // UnLock passes and lifts the lock: calls are served again.
  EXPECT_EQ(Guarded([&] {
              return ErrorOf([&] {
                link.ClientSession->DispatchMessage(*NewTestRequest(
                    *link.ClientSession, unlockRef, IQZRemoteOrmelinServerSession_UnLock_MethodID,
                    IQZRemoteOrmelinServerSession_UnLock_RequestSize));
              });
            }),
            testing::kNoError);
  EXPECT_FALSE(link.ServerSession->Locked());
  EXPECT_EQ(Guarded([&] { return Echo(*link.ClientSession, main, 4); }), 5);
}

TEST(Session, ResetIdleTimeoutRestartsTheTimer) {
  auto clock = std::make_shared<TManualSessionClock>();
  const TQZSessionParameters p{60000, -1};
  TSessionLink link(&p, clock);
  Guarded([&] { return link.ConnectMain(Make<TTestObject>()); });
  clock->WaitForWaits(1);
  clock->Advance(50000);
  Guarded([&] {
    // A call of its own is needed to restart the timer. The reset happens at 50000; the next
    // advance reaches 100000, only 50000 after it, so the session stays open. With 10000 more the
    // full 60000 are reached and it locks.
    link.ClientSession->RequestResetIdleTimeout();
    return 0;
  });
  int waits = clock->Waits();
  clock->Advance(50000);
  clock->WaitForWaits(waits + 1);
  EXPECT_FALSE(link.ServerSession->Locked());
  clock->Advance(10000);
  ASSERT_TRUE(Eventually([&] { return link.ServerSession->Locked(); }));
}

// The host's time-outs reach a live session (its thread measures its wait again) and the
// sessions added later without parameters of their own.
TEST(Session, TheHostsParametersReachLiveAndLaterSessions) {
  auto clock = std::make_shared<TManualSessionClock>();
  // No parameters are given, so the session follows those of the host, which sets no time-outs at
  // first: 100000 ms pass without a lock.
  TSessionLink link(nullptr, clock);
  clock->WaitForWaits(1);
  int waits = clock->Waits();
  clock->Advance(100000);
  clock->WaitForWaits(waits + 1);
  EXPECT_FALSE(link.ServerSession->Locked());  // no time-outs yet
  waits = clock->Waits();
  link.Server.SetSessionParameters(TQZSessionParameters{60000, -1});
  // The wait count rises although the clock stands still: the new parameters themselves wake the
  // thread. The time before the change does not count, for the session locks 60000 ms after it and
  // not at once, despite the 100000 ms already passed.
  clock->WaitForWaits(waits + 1);
  waits = clock->Waits();
  clock->Advance(59999);
  clock->WaitForWaits(waits + 1);
  EXPECT_FALSE(link.ServerSession->Locked());
  clock->Advance(1);
  ASSERT_TRUE(Eventually([&] { return link.ServerSession->Locked(); }));

  auto later = std::make_shared<TManualSessionClock>();
  Ref<TQZSession> session = link.Server.AddSession(
      Make<TQZBinaryMessage>(), Make<TQZEmbeddedMessageTransport>(), nullptr, later);
  later->WaitForWaits(1);
  later->Advance(60000);
  EXPECT_TRUE(Eventually([&] { return session->Locked(); }));
  // Parameters of its own win over the host's.
  auto own = std::make_shared<TManualSessionClock>();
  // Default parameters have no time-outs. What matters is that a pointer is passed at all: null
  // means "use the host's", while these stand on their own even though they switch everything off.
  const TQZSessionParameters none;
  Ref<TQZSession> other = link.Server.AddSession(Make<TQZBinaryMessage>(),
                                                 Make<TQZEmbeddedMessageTransport>(), &none, own);
  own->WaitForWaits(1);
  waits = own->Waits();
  own->Advance(60000);
  own->WaitForWaits(waits + 1);
  EXPECT_FALSE(other->Locked());
  session->Close();
  other->Close();
}

// ---------------------------------------------------------------------------------------
// Received messages from a raw page

TEST(Session, DamagedHeadersAreRefusedOnReceiptAndTheSessionServesOn) {
  auto log = Make<TQZMemoryLogger>(llError);
  ScopedLogger scoped(log);
  TQZSessionHost host;
  testing::UseTestInvokers(host);
  auto transport = Make<TQZEmbeddedMessageTransport>();
  auto session = host.AddSession(Make<TQZBinaryMessage>(), transport);
  host.RegisterMainObject(Make<TTestObject>(), testing::kTestIID, 20);
  auto page = transport->Socket();
  // The buffer is 32 header bytes and the 16-byte interface identifier at 32. The owner is written
  // as the object id too, which suits the special targets, where both numbers are the same.
  auto request = [&](uint8_t type, int32_t owner, int32_t method, int32_t messageId) {
    testing::Bytes m(48, 0);
    m[0] = 'Q';
    m[1] = 'Z';
    m[2] = type;
    std::memcpy(&m[16], &messageId, 4);
    std::memcpy(&m[20], &owner, 4);
    std::memcpy(&m[24], &owner, 4);
    std::memcpy(&m[28], &method, 4);
    std::memcpy(&m[32], &testing::kTestIID, 16);
    return m;
  };
  // Only the signature is wrong and the rest is a proper request, so the refusal can come only
  // from the header check. It is logged and not answered, as the message cannot be relied on to
  // name a caller.
  auto bad = request(mtRequest, -2, 3, 1);
  bad[0] = 'X';
  testing::PageSend(*page, testing::PageFrame(bad));
  // A notification that fails is logged, never answered.
  testing::PageSend(*page, testing::PageFrame(request(mtNotification, 0, 999, 3)));
  // The proper request goes last, so its reply also tells that the two messages before it have
  // been dealt with, and the log can be checked without polling. That this reply is the first
  // frame the page reads shows that neither of the others was answered.
  testing::PageSend(*page, testing::PageFrame(request(mtRequest, -8, 11, 2)));
  const testing::Bytes reply = Guarded([&] { return testing::PageReadFrame(*page); });
  ASSERT_GE(reply.size(), 20u);
  int32_t messageId = 0;
  std::memcpy(&messageId, &reply[16], 4);
  EXPECT_EQ(reply[2], mtResponse);
  EXPECT_EQ(messageId, 2);
  ASSERT_EQ(log->RecordCount(), 2u);
  EXPECT_NE(log->Records()[0].Message.find("Invalid message signature"), std::string::npos);
  EXPECT_NE(log->Records()[1].Message.find("Items"), std::string::npos);
  EXPECT_FALSE(page->CanRead());
}

TEST(Session, AWaitingCallSkipsRepliesOfOtherTypesAndServesNestedCalls) {
  TQZSessionHost host;
  testing::UseTestInvokers(host);
  auto server = Make<TQZEmbeddedMessageTransport>();
  auto transport = Make<testing::TPageTransport>(*server);
  auto session = host.AddSession(Make<TQZBinaryMessage>(), transport);
  const auto object = Make<TTestObject>();
  const int32_t id = session->GetRemoteObjectId(object.get(), 20, false).ObjectID;
  // Owner 5 is no session of this host, so the call goes out to the peer, whose answers the test
  // writes by hand. It runs on a thread of its own because it blocks until the reply is sent
  // below.
  auto call = std::async(std::launch::async, [&] { return Echo(*session, {5, 77}, 1); });
  // The raw server end: read the call, send a type 4 message, a nested request, the reply.
  auto read = [&] {
    std::vector<uint8_t> bytes;
    Guarded([&] {
      server->ReceiveMessage(MessageSinkOf(bytes), false);
      return 0;
    });
    return bytes;
  };
  server->StartDelivery();
  const auto sent = read();
  int32_t messageId = 0;
  std::memcpy(&messageId, &sent[16], 4);
  // The buffer always has 36 bytes, enough for a request with one int32. The size given to
  // SendMessage decides how much of it goes out: 20 for a bare header, 24 for a reply with a
  // result, 36 for the nested request.
  auto header = [&](uint8_t type, int32_t mid) {
    std::vector<uint8_t> m(36, 0);
    m[0] = 'Q';
    m[1] = 'Z';
    m[2] = type;
    std::memcpy(&m[16], &mid, 4);
    return m;
  };
  // It carries the very message id the call is waiting for, so only its type tells that it is not
  // the reply. Matching by id alone would end the call with a message that holds no result.
  auto other = header(mtRemoveThread, messageId);
  server->SendMessage(other.data(), 20, false);
  auto nested = header(mtRequest, 900);
  const int32_t owner = 0, method = kEchoMethod, value = 30;
  std::memcpy(&nested[20], &owner, 4);
  std::memcpy(&nested[24], &id, 4);
  std::memcpy(&nested[28], &method, 4);
  std::memcpy(&nested[32], &value, 4);
  server->SendMessage(nested.data(), 36, false);
  // The nested answer is read before the reply to the outer call is sent, which proves that the
  // nested request is served while the outer call still waits. It has its own id 900, and 30 gives
  // 31.
  const auto nestedReply = read();
  int32_t answer = 0, answerId = 0;
  std::memcpy(&answerId, &nestedReply[16], 4);
  std::memcpy(&answer, &nestedReply[20], 4);
  EXPECT_EQ(answerId, 900);
  EXPECT_EQ(answer, 31);
  auto reply = header(mtResponse, messageId);
  const int32_t result = 2;
  std::memcpy(&reply[20], &result, 4);
  server->SendMessage(reply.data(), 24, false);
  EXPECT_EQ(Guarded([&] { return call.get(); }), 2);

  // A peer that goes away while a call waits: the call fails, it does not hang.
  auto lost = std::async(std::launch::async, [&] {
    return ErrorOf([&] { Echo(*session, {5, 77}, 1); });
  });
  // Reading the request first makes sure that the call is really under way and waiting. If the
  // socket closed earlier, the call could fail while sending, which is another case.
  read();
  server->SocketOf(false).Close();
  EXPECT_EQ(Guarded([&] { return lost.get(); }), "Remote host connection lost");
  EXPECT_TRUE(Eventually([&] { return session->Closed(); }));
}

// ---------------------------------------------------------------------------------------
// Stress: many client threads, nested calls both ways, exports and releases.

TEST(SessionStress, ManyThreadsWithNestedCallsOverTheInMemoryTransport) {
  TSessionLink link;
  const auto server = Make<TTestObject>();
  const TQZRemoteObjectRef main = Guarded([&] { return link.ConnectMain(server); });
  constexpr int kThreads = 8;
  constexpr int kCalls = 60;
  std::atomic<int> failures{0};
  Guarded(
      [&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
          threads.emplace_back([&, t] {
            // Seeded with the thread number, so each thread draws the same depths in every run and
            // only the interleaving differs. Depths go from 0 to 6, so some calls have no nesting
            // and others go back and forth several times.
            std::mt19937 random(static_cast<uint32_t>(t));
            const auto mine = Make<TTestObject>();
            for (int i = 0; i < kCalls; ++i) {
              // An exception that left a thread function would end the whole process, so it is
              // caught, counted and printed here. The atomic counter is checked once after the
              // threads are joined; a single failed round does not stop the others.
              try {
                const TQZRemoteObjectRef back =
                    link.ClientSession->GetRemoteObjectId(mine.get(), 20, false);
                const int32_t depth = static_cast<int32_t>(random() % 7);
                if (PingPong(*link.ClientSession, main, depth, back) != depth) ++failures;
                if (random() % 3 == 0) {
                  // The server gives back the one reference that the export at the top of this
                  // round added. This happens in about one round of three, so exports and releases
                  // of the same object meet while other threads are calling.
                  const TQZReleaseEntry e[] = {{1, back.ObjectID, 1}};
                  link.ServerSession->RequestReleaseMultipleObjects(e, true);
                }
                // Notifications from a worker thread of the server meanwhile.
                auto note =
                    NewTestRequest(*link.ServerSession, back, kNoteMethod, 36, mtNotification);
                note->SetSlot<int32_t>(32, i);
                link.ServerSession->DispatchMessage(*note);
              } catch (const std::exception& e) {
                ++failures;
                std::fprintf(stderr, "%s\n", testing::MessageOf(e).c_str());
              }
            }
          });
        }
        // All threads are joined before the lambda returns, since they use the link, the reference
        // and the counter of this test by reference. With 8 threads of 60 rounds that is 480
        // calls, hence the longer limit passed after the lambda.
        for (auto& th : threads) th.join();
        return 0;
      },
      std::chrono::seconds(120));
  EXPECT_EQ(failures.load(), 0);
  // One plain call after the load shows that no thread left the session locked up or with a stray
  // reply: 1 must still give 2.
  EXPECT_EQ(Guarded([&] { return Echo(*link.ClientSession, main, 1); }), 2);
}

}  // namespace
}  // namespace qz
