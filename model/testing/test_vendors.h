// Test vendors of the node model: component, engine and connection vendors of test kinds, and
// a component vendor list of a test's own whose locator finds the registered groups.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/errors/except_utils.h"
#include "core/platform/sysutils.h"
#include "model/testing/stub_members.h"
#include "model/vendors/model_vendors.h"
#include "model/vendors/vendor_groups.h"

namespace qz::testing {

// Test kinds. The GUIDs of A and B sort against their registration order, so an enumeration
// in GUID order would show B before A.
struct IQZTestAComponentVendor : IQZModelBaseComponentVendor {
  QZ_INTERFACE(IQZTestAComponentVendor, IQZModelBaseComponentVendor,
               "{F1000000-0000-4000-8000-00000000000A}", "QZ_Test")
};
struct IQZTestBComponentVendor : IQZModelBaseComponentVendor {
  QZ_INTERFACE(IQZTestBComponentVendor, IQZModelBaseComponentVendor,
               "{01000000-0000-4000-8000-00000000000B}", "QZ_Test")
};
struct IQZTestCComponentVendor : IQZModelBaseComponentVendor {
  // The leading field 81 lies between B's 01 and A's F1, so GUID order would be B, C, A, which
  // differs from an A, B, C registration at every position.
  QZ_INTERFACE(IQZTestCComponentVendor, IQZModelBaseComponentVendor,
               "{81000000-0000-4000-8000-00000000000C}", "QZ_Test")
};
struct IQZTestAEngineVendor : IQZModelComponentEngineVendor {
  QZ_INTERFACE(IQZTestAEngineVendor, IQZModelComponentEngineVendor,
               "{F2000000-0000-4000-8000-00000000000A}", "QZ_Test")
};
struct IQZTestBEngineVendor : IQZModelComponentEngineVendor {
  // Leads with 02 against F2 for the A engine vendor, which keeps the engine kinds inverted in the
  // same way as the component kinds.
  QZ_INTERFACE(IQZTestBEngineVendor, IQZModelComponentEngineVendor,
               "{02000000-0000-4000-8000-00000000000B}", "QZ_Test")
};
struct IQZTestConnectionVendor : IQZConnectionVendor {
  QZ_INTERFACE(IQZTestConnectionVendor, IQZConnectionVendor,
               "{F3000000-0000-4000-8000-00000000000A}", "QZ_Test")
};
struct IQZTestEngine : IQZModelComponentEngine {
  QZ_INTERFACE(IQZTestEngine, IQZModelComponentEngine, "{F4000000-0000-4000-8000-00000000000A}",
               "QZ_Test")
};
// An interface no model object answers.
struct IQZTestInputDefs : IUnknown {
  QZ_INTERFACE(IQZTestInputDefs, IUnknown, "{F5000000-0000-4000-8000-00000000000A}", "QZ_Test")
};

// The object that TTestEngineVendor creates. Its engine members all come from the stub macro, so
// its ports, brackets and notifier are nil.
class TTestEngine : public TQZImplements<TQZCustomInterfacedObject, IQZTestEngine> {
  QZ_CLASS(TTestEngine, TQZCustomInterfacedObject)

 public:
  QZ_TEST_ENGINE_STUB_MEMBERS
};

class TTestInputDefs : public TQZImplements<TQZCustomInterfacedObject, IQZTestInputDefs> {
  QZ_CLASS(TTestInputDefs, TQZCustomInterfacedObject)
};

// What a test component vendor reports: its groups and its caption.
struct TVendorSetup {
  std::vector<const TQZTypeInfo*> GroupTypes;
  std::vector<TGUID> GroupGuids;
  std::string Caption;
};

// One template serves all component kinds; VendorIntf is what tells them apart. Each instantiation
// is a class of its own, with its own static Setup.
template <Interface VendorIntf>
class TTestComponentVendor
    : public TQZModelComponentVendorOf<TQZGroupedLabeledModelComponentVendor, VendorIntf> {
  QZ_CLASS(TTestComponentVendor, TQZGroupedLabeledModelComponentVendor)

 public:
  // Static, so a test can describe a vendor through its class, without holding the instance that
  // registration brings about. The value outlives a test, which is why ComponentVendorList::SetUp
  // clears it for A, B and C.
  static inline TVendorSetup Setup;
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZModelComponent>();
  }
  // Creates nothing: these vendors serve tests of lists, groups and captions, and a caller that
  // asks for a component gets nil.
  Ref<IUnknown> DoCreateInstance(const TGUID&) override { return nullptr; }
  Ref<IQZModelInputSocketDefItems> GetInputSocketDefs() override { return nullptr; }
  Ref<IQZModelOutputSocketDefItems> GetOutputSocketDefs() override { return nullptr; }
  Ref<IQZModelElementCouplerDefItems> GetCouplerDefs() override { return nullptr; }
  Ref<IQZModelComponentSocketCouplerDefItems> GetSocketCouplerDefs() override { return nullptr; }
  // Appends and keeps what the caller's vector already holds: one entry there plus two in Setup
  // gives three. Duplicates in Setup are passed on as they are.
  void GetGroupTypes(std::vector<const TQZTypeInfo*>& types) override {
    types.insert(types.end(), Setup.GroupTypes.begin(), Setup.GroupTypes.end());
  }
  // The second way to name groups, by bare GUID where no type info is at hand. It appends like
  // GetGroupTypes.
  void GetGroupGuids(std::vector<TGUID>& guids) override {
    guids.insert(guids.end(), Setup.GroupGuids.begin(), Setup.GroupGuids.end());
  }
  std::string GetCaption() override { return Setup.Caption; }
};

using TAComponentVendor = TTestComponentVendor<IQZTestAComponentVendor>;
using TBComponentVendor = TTestComponentVendor<IQZTestBComponentVendor>;
using TCComponentVendor = TTestComponentVendor<IQZTestCComponentVendor>;

// Reports A's vendor interface too: a duplicate of TAComponentVendor.
class TADuplicateVendor : public TTestComponentVendor<IQZTestAComponentVendor> {
  // Setup is inherited as well, so this vendor and TAComponentVendor share one set of groups and
  // one caption; a change for one shows in both.
  QZ_CLASS(TADuplicateVendor, TAComponentVendor)
};

// Ties an engine vendor kind to the component vendor kind it serves: ComponentIntf is what
// ComponentVendorType reports. Counters are kept per instantiation, so A and B count apart.
template <Interface VendorIntf, Interface ComponentIntf>
class TTestEngineVendor
    : public TQZModelComponentEngineVendorOf<TQZModelComponentEngineVendor, VendorIntf> {
  QZ_CLASS(TTestEngineVendor, TQZModelComponentEngineVendor)

 public:
  // Counts the calls of BuildSocketDefs, failed ones included. ComponentVendorList::SetUp does not
  // touch the counters, so a test sets them itself or compares with a value read beforehand.
  static inline int Builds = 0;
  static inline int FailingBuilds = 0;  // builds that raise before one succeeds
  const TQZTypeInfo* ObjectInterfaceType() const override { return TypeInfoOf<IQZTestEngine>(); }
  const TQZTypeInfo* ComponentVendorType() const override { return TypeInfoOf<ComponentIntf>(); }
  // The engine made here is held by a temporary that ends with the statement; the reference that
  // QueryInterface puts into r keeps it alive. The result carries the pointer for the requested
  // iid, though its static type is IUnknown.
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override {
    Ref<IUnknown> r;
    Make<TTestEngine>()->QueryInterface(iid, r.put_void());
    return r;
  }

 protected:
  void BuildSocketDefs(IQZModelInputSocketDefItemsBuilder* inputs,
                       IQZModelOutputSocketDefItemsBuilder*,
                       IQZModelComponentSocketCouplerDefItemsBuilder*) override {
    // Counted before the possible raise. With FailingBuilds at 2, three calls leave Builds at 3:
    // the first two raise and the third completes.
    ++Builds;
    // Added ahead of the raise, so a failing build leaves a builder that already holds "Input". A
    // caller that reused that builder for its next attempt would show the input twice.
    inputs->get_Add()->set_Name("Input");
    if (FailingBuilds > 0) {
      // Lowered before raising, since nothing after Raise runs; otherwise each later build would
      // fail too.
      --FailingBuilds;
      CreateError("definitions failed")->Raise();
    }
  }
};

using TAEngineVendor = TTestEngineVendor<IQZTestAEngineVendor, IQZTestAComponentVendor>;
using TBEngineVendor = TTestEngineVendor<IQZTestBEngineVendor, IQZTestBComponentVendor>;

class TTestConnectionVendor
    : public TQZConnectionVendorOf<TQZConnectionVendor, IQZTestConnectionVendor> {
  QZ_CLASS(TTestConnectionVendor, TQZConnectionVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override { return TypeInfoOf<IQZConnection>(); }
  Ref<IUnknown> DoCreateInstance(const TGUID&) override { return nullptr; }
  // The group is fixed here, unlike in the component vendors, where Setup decides.
  void GetGroupTypes(std::vector<const TQZTypeInfo*>& types) override {
    types.push_back(TypeInfoOf<IQZDatabaseConnectionVendorGroup>());
  }
};

inline std::string Braced(const TGUID& guid) { return GuidToString(guid); }

// A component vendor list of the test's own, its locator joined with the groups locator.
class ComponentVendorList : public ::testing::Test {
 protected:
  ComponentVendorList() : fList("component") {}
  ~ComponentVendorList() override {
    // Each registration leaves the list before it is finalized, and the locator is released last,
    // when the list no longer holds any of them.
    for (TQZRegisteredSingletonRegistration* reg : fRegs) {
      fList.RemoveRegistration(reg);
      reg->Finalize();
    }
    fList.ReleaseLocator();
  }
  void SetUp() override {
    TAComponentVendor::Setup = {};
    TBComponentVendor::Setup = {};
    TCComponentVendor::Setup = {};
  }
  template <class T>
  void Register() {
    // Allocated on the heap so that its address stays the same when the vectors grow; the list
    // works with the registration by reference. fRegs keeps the order of registration, fOwned the
    // ownership.
    auto* reg = fRegs.emplace_back(new TQZRegisteredSingletonRegistration);
    fOwned.emplace_back(reg);
    RegisterVendorClass<T>(fList, *reg);
  }
  // The way to reach the locator in these tests: the first call adds the groups locator to its
  // scope, and fJoined keeps later calls from adding it again. Going to fList.GetLocator()
  // directly before that would give a locator without the groups.
  TQZVendorsLocator* Raw() {
    TQZVendorsLocator* l = fList.GetLocator();
    if (!fJoined) {
      fJoined = true;
      l->Scope()->Add(CreateJoinedVendorGroupsLocator().get());
    }
    return l;
  }
  Ref<IQZModelComponentVendorsLocator> Locator() {
    // Called for its side effect, the joining of the groups locator; the returned pointer is not
    // needed.
    Raw();
    return fList.Locator();
  }
  // Finds the vendor by its GUID and returns the groups it is a member of. A vendor that does not
  // answer IQZVendorGroupsMember raises here, which fails the test at the look-up.
  Ref<IQZVendorGroupList> GroupsOf(const TGUID& vendorGuid) {
    Ref<IQZClassVendor> v;
    Locator()->GetObject(vendorGuid, v);
    return QueryInterfaceOrRaise<IQZVendorGroupsMember>(v)->get_Groups();
  }
  // Returns the GUIDs in the order the enumerator yields them, unsorted, so a test can compare
  // them with its order of registration.
  std::vector<TGUID> EnumeratedGuids() {
    std::vector<TGUID> guids;
    Ref<IQZEnumerator> e = Raw()->GetEnumerator();
    while (e->MoveNext())
      guids.push_back(QueryInterfaceOrRaise<IQZVendorInfo>(e->get_Current())->get_Guid());
    return guids;
  }

  TQZModelComponentVendorsList fList;
  std::vector<TQZRegisteredSingletonRegistration*> fRegs;
  // Declared after fList and so destroyed before it: the registrations are freed while the list
  // still exists, after the destructor body has taken them out.
  std::vector<std::unique_ptr<TQZRegisteredSingletonRegistration>> fOwned;
  bool fJoined = false;
};

}  // namespace qz::testing
