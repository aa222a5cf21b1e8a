// The port base against a small port kind whose configuration the test sets; a recorder logs
// the events in the order they fire.
#include "model/ports/ports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/config_file.h"
#include "config/guided_collection.h"
#include "core/registry/registries.h"
#include "core/testing/error_of.h"
#include "core/values/name_guid.h"
#include "model/model_module.h"

namespace qz {
namespace {

using TLog = std::vector<std::string>;

// Writes one "status" entry per event and ignores the argument. The log pointer is borrowed, so
// the log must outlive the time the sink is connected.
class TStatusSink : public TImplements<TCustomInterfacedObject, IQZNotifyExDelegate> {
  QZ_CLASS(TStatusSink, TCustomInterfacedObject)

 public:
  explicit TStatusSink(TLog* log) noexcept : fLog(log) {}
  void Invoke(IUnknown*) override { fLog->push_back("status"); }

 private:
  TLog* fLog;
};

// Keeps the marker in the entry text: "change+" for a marked port, "change" otherwise. Comparisons
// and std::count match whole strings, so a count of "change" leaves the marked ones out.
class TChangeSink : public TImplements<TCustomInterfacedObject, IQZBooleanDelegate> {
  QZ_CLASS(TChangeSink, TCustomInterfacedObject)

 public:
  explicit TChangeSink(TLog* log) noexcept : fLog(log) {}
  void Invoke(bool marked) override { fLog->push_back(marked ? "change+" : "change"); }

 private:
  TLog* fLog;
};

// The public fields stand where a real kind would work out its answers. They are plain data, so
// assigning one fires no event; the port meets the new value when it next calls the matching
// override.
class TTestInputSocket : public TQZModelInputSocket {
  QZ_CLASS(TTestInputSocket, TQZModelInputSocket)

 public:
  TTestInputSocket() noexcept : TQZModelInputSocket(nullptr) {}

  TQZModelSocketConfigState State = TQZModelSocketConfigState::NotConfigured;
  Ref<IUnknown> Input;
  // While this is true, even a successful end of a configuration bracket leaves the virgin flag
  // set.
  bool ConfigEmpty = true;
  bool RaiseOnPrepare = false;
  bool MarkedDuringPrepare = false;

  const TQZTypeInfo* SocketIntfType() const override { return TypeInfoOf<IQZModelInputSocket>(); }

 protected:
  TQZModelSocketConfigState GetConfigState() override { return State; }
  void SetInputInternal(IUnknown* AInput) override { Input = Ref<IUnknown>(AInput); }
  bool IsConfigEmpty() override { return ConfigEmpty; }
  // The marker is recorded before the possible throw, so the test can read it after a begin that
  // failed as well.
  void DoActivationPrepare() override {
    MarkedDuringPrepare = get_Marked();
    if (RaiseOnPrepare) throw std::runtime_error("prepare");
  }
};

// An output port kind that does not answer its product.
class TProductlessOutputSocket : public TQZModelOutputSocket {
  QZ_CLASS(TProductlessOutputSocket, TQZModelOutputSocket)

 public:
  TProductlessOutputSocket() noexcept : TQZModelOutputSocket(nullptr) {}
  const TQZTypeInfo* SocketIntfType() const override { return TypeInfoOf<IQZModelOutputSocket>(); }

 protected:
  // Configured throughout, so a missing product is the one thing that sets this kind apart;
  // get_Output is left as the base has it.
  TQZModelSocketConfigState GetConfigState() override {
    return TQZModelSocketConfigState::Configured;
  }
};

// Members are destroyed in reverse order: the cookies, then the log, and the port last. The port
// therefore outlives the log its sinks write to, which is why TearDown has to disconnect them
// first. Nothing is recorded before SetUp, because the sinks are connected there.
class PortFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterModelModule();
    fStatusCookie = fPort->get_OnStatusChange()->Advise(Make<TStatusSink>(&fLog).get());
    fChangeCookie = fPort->get_OnChange()->Advise(Make<TChangeSink>(&fLog).get());
  }
  void TearDown() override {
    // GoogleTest runs TearDown even when SetUp failed, so either cookie may still be null here.
    if (fStatusCookie) fStatusCookie->Unadvise();
    if (fChangeCookie) fChangeCookie->Unadvise();
  }
  // The log so far, then emptied.
  TLog Take() { return std::exchange(fLog, {}); }
  // Asks the access reference anew on each call. After the port is disposed the answer is null, so
  // a test must not open a bracket through this then.
  Ref<IQZOperationBrackets> Brackets() { return fAccess->get_OperationBrackets(); }

  Ref<TTestInputSocket> fPort = Make<TTestInputSocket>();
  Ref<IQZModelInputSocketAccessReference> fAccess = fPort->GetInputSocketAccessReference();
  // A plain object with no content; the tests only compare its identity.
  Ref<IUnknown> fSource = Make<TQZInterfacedObject>().As<IUnknown>();
  TLog fLog;
  Ref<IQZDelegateConnectionCookie> fStatusCookie, fChangeCookie;
};

// The events of one set_Input: status events first, then exactly one change.
void ExpectStatusThenOneChange(const TLog& log, const char* name) {
  // front() and back() are undefined on an empty vector, so this check has to stop the helper. An
  // ASSERT leaves only the function it stands in; the calling test goes on.
  ASSERT_GE(log.size(), 2u) << name;
  EXPECT_EQ(log.front(), "status") << name;
  EXPECT_EQ(log.back(), "change") << name;
  EXPECT_EQ(std::count(log.begin(), log.end(), "change"), 1) << name;
}

TEST_F(PortFixture, InputOutsideABracketFiresStatusThenOneChange) {
  fPort->State = TQZModelSocketConfigState::Configured;
  // The port must stand above inactive before it is linked, since an inactive one logs the change
  // alone, as the end of this test shows.
  ASSERT_EQ(fPort->get_Status(), ssConfigured);
  fPort->set_Input(fSource.get());
  ExpectStatusThenOneChange(Take(), "link");
  EXPECT_EQ(fPort->Input, fSource);
  EXPECT_EQ(fPort->get_Status(), ssConfigured);
  fPort->set_Input(nullptr);
  ExpectStatusThenOneChange(Take(), "unlink");
  EXPECT_EQ(fPort->Input, nullptr);
  // An inactive port has no status to leave: only the change fires.
  fPort->State = TQZModelSocketConfigState::NotConfigured;
  ASSERT_EQ(fPort->get_Status(), ssInactive);
  fPort->set_Input(fSource.get());
  // Compares the whole log, so a stray status event would fail here too.
  EXPECT_EQ(Take(), (TLog{"change"}));
}

// Two links and one Changed inside the bracket ask for three changes. None fires before the end; a
// successful end then fires one for all three, and a failed end drops them.
TEST_F(PortFixture, InputInsideAConfigurationBracketFiresOnlyAtASuccessfulEnd) {
  fPort->State = TQZModelSocketConfigState::Configured;
  struct Case {
    const char* Name;
    bool Failed;
    int Changes;
  } cases[] = {
      {"successful end", false, 1},
      {"failed end", true, 0},
  };
  // Both cases use the same port, so the second also depends on the first having left the bracket
  // closed and the input null.
  for (const Case& c : cases) {
    Ref<IQZOperationBracketsCookie> cookie;
    Brackets()->BeginOperation(cookie);
    EXPECT_EQ(fPort->get_Status(), ssConfiguring) << c.Name;
    fPort->set_Input(fSource.get());
    fPort->set_Input(nullptr);
    fPort->Changed();
    // Taking the log here empties it, so that atEnd holds just the events fired by EndOperation.
    const TLog inside = Take();
    EXPECT_EQ(std::count(inside.begin(), inside.end(), "change"), 0) << c.Name;
    Brackets()->EndOperation(cookie, c.Failed);
    const TLog atEnd = Take();
    EXPECT_EQ(std::count(atEnd.begin(), atEnd.end(), "change"), c.Changes) << c.Name;
    // A failed end may leave the log empty, and back() needs at least one entry.
    if (c.Changes) {
      EXPECT_EQ(atEnd.back(), "change") << c.Name;
    }
    // The bracket is closed either way: the next change fires at once.
    fPort->Changed();
    const TLog after = Take();
    // Exactly one, so the changes dropped by a failed end are not delivered late with this one.
    EXPECT_EQ(std::count(after.begin(), after.end(), "change"), 1) << c.Name;
  }
}

// Setting a null input does not count as use of the port; the first real object clears the flag.
TEST_F(PortFixture, VirginFollowsTheInput) {
  EXPECT_TRUE(fPort->GetVirgin());
  fPort->set_Input(nullptr);
  EXPECT_TRUE(fPort->GetVirgin());
  fPort->set_Input(fSource.get());
  EXPECT_FALSE(fPort->GetVirgin());
}

// The three brackets share one port, and the one that clears the flag comes last because the first
// two checks need it still set.
TEST_F(PortFixture, ConfigurationEndClearsVirginOnlyForAPortWithConfiguration) {
  Ref<IQZOperationBracketsCookie> cookie;
  Brackets()->BeginOperation(cookie);
  Brackets()->EndOperation(cookie, false);
  EXPECT_TRUE(fPort->GetVirgin());  // the kind holds no configuration of its own
  fPort->ConfigEmpty = false;
  Brackets()->BeginOperation(cookie);
  Brackets()->EndOperation(cookie, true);
  EXPECT_TRUE(fPort->GetVirgin());  // a failed end changes nothing
  Brackets()->BeginOperation(cookie);
  Brackets()->EndOperation(cookie, false);
  EXPECT_FALSE(fPort->GetVirgin());
}

// A begin that raises still has to be closed through its cookie. The port here is unconfigured by
// default, and the preparation hook runs before the begin fails.
TEST_F(PortFixture, ActivatingAnUnconfiguredPortRaises) {
  Ref<IQZBracketedActivatable> activatable = fAccess->get_Activatable();
  Ref<IQZOperationBracketsCookie> cookie;
  try {
    // A try block rather than EXPECT_THROW, because the message is checked as well as the type.
    activatable->BeginOperation(cookie);
    FAIL() << "no error";
  } catch (const EQZModelSocketNotConfiguredException& e) {
    EXPECT_EQ(e.Message(), "Port not configured");
  }
  activatable->EndOperation(cookie, true);  // the owner ends a failed begin as failed
  // Proves that the hook was reached, and that the port was already marked at that moment.
  EXPECT_TRUE(fPort->MarkedDuringPrepare);
  EXPECT_FALSE(fPort->get_Marked());
  EXPECT_EQ(fPort->get_Status(), ssInactive);

  fPort->RaiseOnPrepare = true;
  EXPECT_THROW(activatable->BeginOperation(cookie), std::runtime_error);
  // Checked before EndOperation this time: the failed begin itself must take the marker off, not
  // the end that follows.
  EXPECT_FALSE(fPort->get_Marked());
  activatable->EndOperation(cookie, true);
}

// A partly configured port may be activated. The second activation starts from ssActive, and its
// failure leads to ssPartlyConfigured rather than back to ssActive.
TEST_F(PortFixture, ActivationOfAConfiguredPort) {
  fPort->State = TQZModelSocketConfigState::PartlyConfigured;
  Ref<IQZBracketedActivatable> activatable = fAccess->get_Activatable();
  Ref<IQZOperationBracketsCookie> cookie;
  activatable->BeginOperation(cookie);
  EXPECT_EQ(fPort->get_Status(), ssOpening);
  activatable->EndOperation(cookie, false);
  EXPECT_EQ(fPort->get_Status(), ssActive);
  // A failed activation falls back to the configuration-derived status.
  activatable->BeginOperation(cookie);
  activatable->EndOperation(cookie, true);
  EXPECT_EQ(fPort->get_Status(), ssPartlyConfigured);
}

// One table is run in four situations: idle, in a configuration bracket, during an activation and
// after it. Only the idle port follows State; the others keep ssConfiguring, ssOpening and
// ssActive through all three rows.
TEST_F(PortFixture, StatusesBelowActiveFollowTheConfigurationAndTheOthersStick) {
  struct Case {
    TQZModelSocketConfigState State;
    TQZSocketStatus Expected;
  } cases[] = {
      {TQZModelSocketConfigState::Configured, ssConfigured},
      {TQZModelSocketConfigState::PartlyConfigured, ssPartlyConfigured},
      {TQZModelSocketConfigState::NotConfigured, ssInactive},
  };
  for (const Case& c : cases) {
    fPort->State = c.State;
    EXPECT_EQ(fPort->get_Status(), c.Expected);
  }
  Ref<IQZOperationBracketsCookie> cookie;
  Brackets()->BeginOperation(cookie);
  for (const Case& c : cases) {
    fPort->State = c.State;
    EXPECT_EQ(fPort->get_Status(), ssConfiguring);
  }
  Brackets()->EndOperation(cookie, false);
  // An open activation reads ssOpening, a successful one ssActive, whatever the
  // configuration does meanwhile.
  fPort->State = TQZModelSocketConfigState::Configured;
  Ref<IQZBracketedActivatable> activatable = fAccess->get_Activatable();
  activatable->BeginOperation(cookie);
  for (const Case& c : cases) {
    fPort->State = c.State;
    EXPECT_EQ(fPort->get_Status(), ssOpening);
  }
  // The loop above ended on NotConfigured, so the configuration is put back before the activation
  // is closed as successful.
  fPort->State = TQZModelSocketConfigState::Configured;
  activatable->EndOperation(cookie, false);
  for (const Case& c : cases) {
    fPort->State = c.State;
    EXPECT_EQ(fPort->get_Status(), ssActive);
  }
}

// The test's own reference keeps the object in memory after disposal, so its status can still be
// read, while the access reference no longer leads to it.
TEST_F(PortFixture, DisposeRequestedInsideABracketWaitsForItsEnd) {
  Ref<IQZOperationBracketsCookie> cookie;
  Brackets()->BeginOperation(cookie);
  fAccess->RequestDispose();
  EXPECT_FALSE(fPort->IsDisposed());
  Brackets()->EndOperation(cookie, false);
  EXPECT_TRUE(fPort->IsDisposed());
  EXPECT_EQ(fPort->get_Status(), ssInactive);
  EXPECT_EQ(fAccess->GetSocketTarget(), nullptr);
}

TEST_F(PortFixture, DisposeRequestOutsideABracketDisposesAtOnce) {
  fAccess->RequestDispose();
  EXPECT_TRUE(fPort->IsDisposed());
  // Disposal takes the brackets away too, so callers must check for null before opening one.
  EXPECT_EQ(fAccess->get_OperationBrackets(), nullptr);
  // A disposed port ignores its input.
  Take();
  fPort->set_Input(fSource.get());
  // Input is written by SetInputInternal alone, so null here means the port dropped the call
  // before it reached the kind.
  EXPECT_EQ(fPort->Input, nullptr);
  EXPECT_TRUE(Take().empty());
}

// The order of the cases matters. The "status" entry in the second row appears only if the port is
// still above inactive, so it also shows that the marked change before it left the status alone.
TEST_F(PortFixture, AMarkedPortKeepsItsStatusAndReportsTheMarker) {
  fPort->State = TQZModelSocketConfigState::Configured;
  ASSERT_EQ(fPort->get_Status(), ssConfigured);
  struct Case {
    bool Marked;
    TLog Expected;
  } cases[] = {
      {true, {"change+"}},
      {false, {"status", "change"}},
  };
  for (const Case& c : cases) {
    if (c.Marked) {
      fPort->SetMarked();
    } else {
      fPort->ClearMarked();
    }
    fPort->Changed();
    // The log covers both the marker call and Changed, and must match the row exactly.
    EXPECT_EQ(Take(), c.Expected) << c.Marked;
  }
}

// An unmatched close must not upset the nesting: the Changed after it is neither held back nor
// doubled.
TEST_F(PortFixture, ClosingAnUpdateThatIsNotOpenDoesNothing) {
  fPort->EndUpdate(true);
  EXPECT_TRUE(Take().empty());
  fPort->Changed();
  EXPECT_EQ(Take(), (TLog{"change"}));
}

// The loaded port starts with the opposite flag, so a load that left it untouched would fail. Both
// values are tried, as a load that could only set or only clear the flag would pass one of them.
TEST(PortPersistence, NeverConfiguredFlagRoundTrips) {
  RegisterModelModule();
  Ref<IQZConfigSchemeType> type = TQZModelInputSocket::PublishedSchemeType();
  for (bool virgin : {false, true}) {
    auto saved = Make<TTestInputSocket>();
    saved->SetVirgin(virgin);
    Ref<IQZConfig> config = CreateConfig("Socket", type.get());
    Ref<IQZConfigWriterElement> root = config->get_Elements()->Add("Socket", type.get());
    saved->SaveConfig(root.get());
    auto loaded = Make<TTestInputSocket>();
    loaded->SetVirgin(!virgin);
    // The element just written is read back through its reader interface, without going through a
    // file.
    loaded->LoadConfig(root.As<IQZConfigReaderElement>().get());
    EXPECT_EQ(loaded->GetVirgin(), virgin);
  }
}

// The three port classes have their own configuration types; the output port's adds nothing
// to the port's.
TEST(PortPersistence, TheThreePortClassesHaveTheirSchemes) {
  for (const TClassInfo* cls : {TQZModelSocket::StaticClass(), TQZModelInputSocket::StaticClass(),
                                TQZModelOutputSocket::StaticClass()}) {
    const TQZPublishedClass* published = FindPublishedClass(cls);
    ASSERT_TRUE(published) << cls->Name;
    // The entry found must belong to the class itself and not to an ancestor.
    EXPECT_EQ(published->Class(), cls) << cls->Name;
  }
  Ref<IQZConfigSchemeType> output = TQZModelOutputSocket::PublishedSchemeType();
  EXPECT_EQ(output->get_Name(), "TQZModelOutputSocket");
  EXPECT_TRUE(output->get_BaseType()->IsSameAs(TQZModelSocket::PublishedSchemeType().get()));
  EXPECT_EQ(output->get_Attributes()->get_Count(), 0);
  EXPECT_EQ(output->get_Elements()->get_Count(), 0);
  EXPECT_TRUE(TQZModelInputSocket::PublishedSchemeType()->FindElement("Constraints"));
}

// The output port base leaves the product to the kinds: a kind that does not answer it raises
// the abstract-method error naming its class, through the port interface as well.
TEST(OutputPorts, AKindWithoutAProductRaisesTheAbstractMethodError) {
  Ref<TProductlessOutputSocket> port = Make<TProductlessOutputSocket>();
  // The call goes through the interface, as a linked input would see the port, yet the error must
  // still name the concrete class.
  Ref<IQZModelOutputSocket> intf(static_cast<IQZModelOutputSocket*>(port.get()));
  EXPECT_EQ(testing::ErrorOf([&] { intf->get_Output(); }),
            "Abstract method calling TProductlessOutputSocket.get_Output");
  // The kind of socket is answered even though the product is not.
  EXPECT_EQ(intf->get_SocketType(), stOutput);
}

TEST(PortInfo, PortInterfacesAnswerThePortInformation) {
  RegisterModelModule();
  for (const TQZTypeInfo* type : {TypeInfoOf<IQZModelSocket>(), TypeInfoOf<IQZModelInputSocket>(),
                                  TypeInfoOf<IQZTuneDataSourceSocket>()}) {
    Ref<IQZInterfaceInfo> info = GetInterfaceInfo(type);
    // An ASSERT, because the lines below dereference the information.
    ASSERT_TRUE(info);
    EXPECT_TRUE(info.As<IQZModelSocketInfo>()) << info->get_Name();
    EXPECT_EQ(info->get_Guid(), type->Guid);
  }
  // The counterexample: a definition interface describes a port but is not one, so it has no port
  // information.
  EXPECT_FALSE(GetInterfaceInfo(TypeInfoOf<IQZModelSocketDef>()).As<IQZModelSocketInfo>());
}

// The same name gives different GUIDs under different namespaces: "DataSource" starts with
// 9DC72A3F under the input namespace and with 4BA0E2C2 under the output one. The third group of
// each expected value begins with 3, the version digit.
TEST(PortNames, NameGuidsOfItems) {
  // Version 3 GUIDs over the name in ASCII upper case (pinned with Python's
  // uuid.uuid3(namespace, name.upper())).
  constexpr TGUID kInput = Guid("{73EE55B3-5DA1-3ED1-825C-EB44995D75F5}");
  constexpr TGUID kOutput = Guid("{D2DEFA2E-DE04-348E-8953-B5B9F17D1C08}");
  constexpr TGUID kBaseNode = Guid("{788EAFF0-2204-354D-B04E-6CB9F5D6566B}");
  struct Case {
    TGUID Namespace;
    const char* Name;
    TGUID Expected;
  } cases[] = {
      {kInput, "DataSource", Guid("{9DC72A3F-56BF-3BFC-84EC-F979DAF4DA6B}")},
      {kOutput, "DataSource", Guid("{4BA0E2C2-69AD-3A32-BBDC-75714EFE7A51}")},
      {kInput, "Variables", Guid("{D252E390-F72D-36C4-97FC-60D86186C3C6}")},
      {kOutput, "Variables", Guid("{B671426B-642B-3E7C-B9A9-9653573F3199}")},
      {kInput, "DataTree", Guid("{A739E211-C6DA-3491-A88D-16770536D7E9}")},
      {kOutput, "DataTree", Guid("{F78F5144-F8A0-30A4-8323-ED7B6402665F}")},
      {kBaseNode, "BaseNode", Guid("{77A933BC-F423-303C-B25F-1CAEBD2B687E}")},
      {kInput, "BaseNode", Guid("{02B08273-6303-3203-BEAD-AC7B27B8B79C}")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NameGuid(c.Name, {coIdentifiers}, c.Namespace), c.Expected) << c.Name;
  }
  // The case of the name matters to the hash: the upper-casing is part of the rule.
  EXPECT_NE(CreateNameBasedGuid("DataSource", kInput), cases[0].Expected);
}

}  // namespace
}  // namespace qz
