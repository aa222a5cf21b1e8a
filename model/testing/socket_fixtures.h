// Test port kinds and a stand-in for a node's component: the fixture registers an input and an
// output port kind (definition vendors and port vendors) in the process-wide lists, makes
// engine vendors whose port definitions a test describes, and owns the scope and the owner
// callback that a component hands to its port items.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/base/interfaces.h"
#include "core/registry/scopes.h"
#include "model/model_module.h"
#include "model/ports/ports.h"
#include "model/ports/socket_def_items.h"
#include "model/ports/socket_items.h"
#include "model/testing/model_scope.h"
#include "model/vendors/model_vendors.h"

namespace qz::testing {

// A port kind here is a pair of interfaces, a definition vendor and a port vendor, whose GUIDs
// lead from a TPortSpec to its definition and from the definition to the port class serving it.
// SocketItemsFixture registers the implementing classes first, then chains the scopes in which
// definitions and port items find their locators. A TSpecEngineVendor turns its specs into
// definitions by asking the process-wide locators, so the registrations must be in place before
// its definitions are requested. Input collections answer to a TTestSocketItemsOwner, output
// collections have no owner, and TearDown releases collections, owners and vendors before the
// registrations are removed.
struct IQZItemsTestInputDefVendor : IQZModelInputSocketDefVendor {
  QZ_INTERFACE(IQZItemsTestInputDefVendor, IQZModelInputSocketDefVendor,
               "{E7000000-0000-4000-8000-000000000001}", "QZ_Test")
};
struct IQZItemsTestOutputDefVendor : IQZModelOutputSocketDefVendor {
  QZ_INTERFACE(IQZItemsTestOutputDefVendor, IQZModelOutputSocketDefVendor,
               "{E7000000-0000-4000-8000-000000000002}", "QZ_Test")
};
struct IQZItemsTestInputVendor : IQZModelInputSocketVendor {
  QZ_INTERFACE(IQZItemsTestInputVendor, IQZModelInputSocketVendor,
               "{E7000000-0000-4000-8000-000000000003}", "QZ_Test")
};
struct IQZItemsTestOutputVendor : IQZModelOutputSocketVendor {
  QZ_INTERFACE(IQZItemsTestOutputVendor, IQZModelOutputSocketVendor,
               "{E7000000-0000-4000-8000-000000000004}", "QZ_Test")
};
// Definition kinds whose definitions carry spIndependent (a port a node makes itself), alone
// or with spService, and the port vendors serving them.
struct IQZItemsTestIndependentInputDefVendor : IQZModelInputSocketDefVendor {
  // The IID doubles as the lookup key: a test puts it in TPortSpec::DefVendor to get a definition
  // of this kind.
  QZ_INTERFACE(IQZItemsTestIndependentInputDefVendor, IQZModelInputSocketDefVendor,
               "{E7000000-0000-4000-8000-000000000011}", "QZ_Test")
};
struct IQZItemsTestIndependentServiceInputDefVendor : IQZModelInputSocketDefVendor {
  QZ_INTERFACE(IQZItemsTestIndependentServiceInputDefVendor, IQZModelInputSocketDefVendor,
               "{E7000000-0000-4000-8000-000000000012}", "QZ_Test")
};
struct IQZItemsTestIndependentOutputDefVendor : IQZModelOutputSocketDefVendor {
  QZ_INTERFACE(IQZItemsTestIndependentOutputDefVendor, IQZModelOutputSocketDefVendor,
               "{E7000000-0000-4000-8000-000000000013}", "QZ_Test")
};
struct IQZItemsTestIndependentInputVendor : IQZModelInputSocketVendor {
  QZ_INTERFACE(IQZItemsTestIndependentInputVendor, IQZModelInputSocketVendor,
               "{E7000000-0000-4000-8000-000000000014}", "QZ_Test")
};
struct IQZItemsTestIndependentServiceInputVendor : IQZModelInputSocketVendor {
  QZ_INTERFACE(IQZItemsTestIndependentServiceInputVendor, IQZModelInputSocketVendor,
               "{E7000000-0000-4000-8000-000000000015}", "QZ_Test")
};
struct IQZItemsTestIndependentOutputVendor : IQZModelOutputSocketVendor {
  QZ_INTERFACE(IQZItemsTestIndependentOutputVendor, IQZModelOutputSocketVendor,
               "{E7000000-0000-4000-8000-000000000016}", "QZ_Test")
};
// Implemented by every TSpecEngineVendor, whatever its specs. The fixture keeps those vendors
// itself and adds none of them to a registration list.
struct IQZItemsTestEngineVendor : IQZModelComponentEngineVendor {
  QZ_INTERFACE(IQZItemsTestEngineVendor, IQZModelComponentEngineVendor,
               "{E7000000-0000-4000-8000-000000000005}", "QZ_Test")
};

class TItemsTestInputDef : public TQZModelInputSocketDef {
  QZ_CLASS(TItemsTestInputDef, TQZModelInputSocketDef)

 public:
  using TQZModelInputSocketDef::TQZModelInputSocketDef;
  // The input side asks for the same interface that TSpecEngineVendor names as its object
  // interface. Both the plain and the independent input kinds use this definition class.
  const TQZTypeInfo* InputIntfType() const override {
    return TypeInfoOf<IQZModelComponentEngine>();
  }
};

// The template base ties the interface a lookup asks for to the definition class its factory
// makes, so nothing is left to override.
class TItemsTestInputDefVendor
    : public TQZModelInputSocketDefVendorOf<IQZItemsTestInputDefVendor, TItemsTestInputDef> {
  QZ_CLASS(TItemsTestInputDefVendor, TQZModelInputSocketDefVendor)
};

// Outputs need no definition class of their own; the model's general one is used as it is.
class TItemsTestOutputDefVendor
    : public TQZModelOutputSocketDefVendorOf<IQZItemsTestOutputDefVendor, TQZModelOutputSocketDef> {
  QZ_CLASS(TItemsTestOutputDefVendor, TQZModelOutputSocketDefVendor)
};

class TItemsTestInputPort : public TQZModelInputSocket {
  QZ_CLASS(TItemsTestInputPort, TQZModelInputSocket)

 public:
  using TQZModelInputSocket::TQZModelInputSocket;
  // The same general interface for all test input kinds, so their ports differ by definition and
  // vendor, not by port interface.
  const TQZTypeInfo* SocketIntfType() const override { return TypeInfoOf<IQZModelInputSocket>(); }
  // What the port reports of its configuration (configured unless a test says otherwise).
  std::atomic<TQZModelSocketConfigState> ConfigState{TQZModelSocketConfigState::Configured};

 protected:
  // The atomic lets a test store a new state while another thread asks for it. Storing announces
  // nothing by itself; it only changes what the next call here answers.
  TQZModelSocketConfigState GetConfigState() override { return ConfigState.load(); }
  // Nothing is done with the object, so ConfigState alone decides what GetConfigState answers,
  // whether or not an input is set.
  void SetInputInternal(IUnknown*) override {}
};

class TItemsTestOutputPort : public TQZModelOutputSocket {
  QZ_CLASS(TItemsTestOutputPort, TQZModelOutputSocket)

 public:
  using TQZModelOutputSocket::TQZModelOutputSocket;
  const TQZTypeInfo* SocketIntfType() const override { return TypeInfoOf<IQZModelOutputSocket>(); }
  // Null although the port reports itself configured below. An input meant to take such a source
  // needs TPortSpec::Optional.
  Ref<IUnknown> get_Output() override { return nullptr; }

 protected:
  // Fixed, unlike the input port's state: a test cannot make an output port look unconfigured.
  TQZModelSocketConfigState GetConfigState() override {
    return TQZModelSocketConfigState::Configured;
  }
};

// The second argument names the definition vendor this port vendor serves. The mapping locator is
// asked with the definition vendor's GUID and answers with the port vendor, so a wrong interface
// here would leave that definition kind without its port.
class TItemsTestInputVendor
    : public TQZModelInputSocketVendorOf<IQZItemsTestInputVendor, IQZItemsTestInputDefVendor,
                                         TItemsTestInputPort> {
  QZ_CLASS(TItemsTestInputVendor, TQZModelInputSocketVendor)
};

class TItemsTestOutputVendor
    : public TQZModelOutputSocketVendorOf<IQZItemsTestOutputVendor, IQZItemsTestOutputDefVendor,
                                          TItemsTestOutputPort> {
  QZ_CLASS(TItemsTestOutputVendor, TQZModelOutputSocketVendor)
};

// The parameter set is passed as its bits, a plain integer template argument, and turned back into
// a set by FromBits. The subclasses compute the bits with Bits(), which therefore has to be usable
// in a constant expression.
template <Interface VendorIntf, class Def, uint16_t Params>
class TItemsTestIndependentInputDefVendor : public TQZModelInputSocketDefVendorOf<VendorIntf, Def> {
  QZ_CLASS(TItemsTestIndependentInputDefVendor, TQZModelInputSocketDefVendor)

 public:
  // This is the whole answer; the base class's parameters are not merged in. spOptional is present
  // only because the subclasses list it next to spIndependent.
  TQZSocketParameters GetSocketParameters() const override {
    return TQZSocketParameters::FromBits(Params);
  }
};
class TItemsTestIndependentPlainInputDefVendor
    : public TItemsTestIndependentInputDefVendor<
          IQZItemsTestIndependentInputDefVendor, TItemsTestInputDef,
          TQZSocketParameters{spOptional, spIndependent}.Bits()> {
  QZ_CLASS(TItemsTestIndependentPlainInputDefVendor, TQZModelInputSocketDefVendor)
};
// Differs from the plain independent kind by spService and by its interface, so a test can compare
// the two with everything else equal.
class TItemsTestIndependentServiceInputDefVendor
    : public TItemsTestIndependentInputDefVendor<
          IQZItemsTestIndependentServiceInputDefVendor, TItemsTestInputDef,
          TQZSocketParameters{spOptional, spIndependent, spService}.Bits()> {
  QZ_CLASS(TItemsTestIndependentServiceInputDefVendor, TQZModelInputSocketDefVendor)
};

class TItemsTestIndependentOutputDefVendor
    : public TQZModelOutputSocketDefVendorOf<IQZItemsTestIndependentOutputDefVendor,
                                             TQZModelOutputSocketDef> {
  QZ_CLASS(TItemsTestIndependentOutputDefVendor, TQZModelOutputSocketDefVendor)

 public:
  // Only spIndependent here, without the spOptional that both independent input kinds carry.
  TQZSocketParameters GetSocketParameters() const override { return {spIndependent}; }
};

// Makes the same port class as the ordinary input kind; what sets an independent port apart comes
// from its definition alone.
class TItemsTestIndependentInputVendor
    : public TQZModelInputSocketVendorOf<IQZItemsTestIndependentInputVendor,
                                         IQZItemsTestIndependentInputDefVendor,
                                         TItemsTestInputPort> {
  QZ_CLASS(TItemsTestIndependentInputVendor, TQZModelInputSocketVendor)
};
// A separate vendor although the port class is the same, because a port vendor names exactly one
// definition vendor interface as the one it serves.
class TItemsTestIndependentServiceInputVendor
    : public TQZModelInputSocketVendorOf<IQZItemsTestIndependentServiceInputVendor,
                                         IQZItemsTestIndependentServiceInputDefVendor,
                                         TItemsTestInputPort> {
  QZ_CLASS(TItemsTestIndependentServiceInputVendor, TQZModelInputSocketVendor)
};
class TItemsTestIndependentOutputVendor
    : public TQZModelOutputSocketVendorOf<IQZItemsTestIndependentOutputVendor,
                                          IQZItemsTestIndependentOutputDefVendor,
                                          TItemsTestOutputPort> {
  QZ_CLASS(TItemsTestIndependentOutputVendor, TQZModelOutputSocketVendor)
};

// One port definition of a test engine vendor. Multiple definitions carry Min and Max (an
// output definition only the flag);
// DefVendor names the definition's vendor (null: the test kind of the port's direction; the
// independent kinds above: a port the node makes itself, see model/workflow/model_node.h).
// Optional marks an input definition optional: its constraints then accept a source that
// publishes nothing (as the test outputs do).
struct TPortSpec {
  std::string Name;
  // Passed on only when not empty; otherwise the definition item keeps whatever display name it
  // has by itself.
  std::string DisplayName;
  bool Multiple = false;
  // Min and Max are read only for an input spec with Multiple set, and are handed on as given,
  // without being checked against each other. With Multiple false, a Min of 2 has no effect.
  int32_t Min = 1;
  int32_t Max = -1;
  TGUID DefVendor{};
  // Read by NewInputDef only, so setting it on an output spec changes nothing.
  bool Optional = false;
};

// An engine vendor whose port definitions are those of its specs.
class TSpecEngineVendor : public TQZModelComponentEngineVendorOf<TQZModelComponentEngineVendor,
                                                                 IQZItemsTestEngineVendor> {
  QZ_CLASS(TSpecEngineVendor, TQZModelComponentEngineVendor)

 public:
  // Only stores the specs. The definition vendors are looked up when BuildSocketDefs runs, which
  // is when the registrations must exist.
  TSpecEngineVendor(std::vector<TPortSpec> inputs, std::vector<TPortSpec> outputs)
      : fInputs(std::move(inputs)), fOutputs(std::move(outputs)) {}
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZModelComponentEngine>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZModelBaseComponentVendor>();
  }
  // No engine is ever made; this vendor serves for its port definitions.
  Ref<IUnknown> DoCreateInstance(const TGUID&) override { return nullptr; }

  // Makes a definition from the spec's kind, switches and counts; the names belong to the item and
  // are set in BuildSocketDefs. DefVendor, when given, must be the IID of a registered input
  // definition vendor, since the result of the lookup is used at once.
  static Ref<IQZModelInputSocketDefBuilder> NewInputDef(const TPortSpec& spec) {
    Ref<IQZModelInputSocketDefVendor> vendor;
    ModelInputSocketDefVendorsLocator()->GetObject(
        spec.DefVendor.IsEmpty() ? IQZItemsTestInputDefVendor::IID : spec.DefVendor, vendor);
    Ref<IQZModelInputSocketDefBuilder> def = vendor->GetInputSocketDefFactory()->CreateBuilder();
    // The switches are only ever turned on: false leaves what the factory gave the new definition
    // instead of clearing it.
    if (spec.Optional) def->set_Optional(true);
    if (spec.Multiple) {
      def->set_Multiple(true);
      // A second interface of the same definition, so the counts land on def itself. A Multiple
      // spec with Min 2 and Max 5 returns a definition with MinOccurs 2 and MaxOccurs 5.
      Ref<IQZModelMultipleSocketDefBuilder> counts = def.As<IQZModelMultipleSocketDefBuilder>();
      counts->set_MinOccurs(spec.Min);
      counts->set_MaxOccurs(spec.Max);
    }
    return def;
  }
  // Static and usable without a spec, so a test can make a loose output definition. It returns the
  // plain definition interface, which is why BuildSocketDefs has to query the builder to set
  // Multiple.
  static Ref<IQZModelOutputSocketDef> NewOutputDef(const TGUID& defVendor = TGUID{}) {
    Ref<IQZModelOutputSocketDefVendor> vendor;
    ModelOutputSocketDefVendorsLocator()->GetObject(
        defVendor.IsEmpty() ? IQZItemsTestOutputDefVendor::IID : defVendor, vendor);
    return vendor->GetOutputSocketDefFactory()->CreateOutputSocketDef();
  }

 protected:
  // Adds one item per spec, in the order of the specs, inputs before outputs. Names are not
  // checked for duplicates, and no coupler definitions are added, hence the unnamed last
  // parameter.
  void BuildSocketDefs(IQZModelInputSocketDefItemsBuilder* inputs,
                       IQZModelOutputSocketDefItemsBuilder* outputs,
                       IQZModelComponentSocketCouplerDefItemsBuilder*) override {
    for (const TPortSpec& spec : fInputs) {
      // Reading get_Add appends an item, so it is read once per spec and the result kept.
      Ref<IQZModelInputSocketDefItemBuilder> item = inputs->get_Add();
      item->set_Name(spec.Name);
      if (!spec.DisplayName.empty()) item->set_DisplayName(spec.DisplayName);
      item->set_SocketDef(NewInputDef(spec).get());
    }
    for (const TPortSpec& spec : fOutputs) {
      Ref<IQZModelOutputSocketDefItemBuilder> item = outputs->get_Add();
      item->set_Name(spec.Name);
      if (!spec.DisplayName.empty()) item->set_DisplayName(spec.DisplayName);
      Ref<IQZModelOutputSocketDef> def = NewOutputDef(spec.DefVendor);
      // Set before the definition is handed to the item, so the item receives it complete. Min and
      // Max of an output spec are not used.
      if (spec.Multiple) QueryInterfaceOrRaise<IQZModelSocketDefBuilder>(def)->set_Multiple(true);
      item->set_SocketDef(def.get());
    }
  }

 private:
  std::vector<TPortSpec> fInputs;
  std::vector<TPortSpec> fOutputs;
};

// The component's callback for its input port items, over a vendor's input definitions;
// records what the items report.
class TTestSocketItemsOwner
    : public TQZImplements<TQZCustomInterfacedObject, IQZModelSocketItemsOwner> {
  QZ_CLASS(TTestSocketItemsOwner, TQZCustomInterfacedObject)

 public:
  // Null definitions are accepted: both lookups below then answer null.
  explicit TTestSocketItemsOwner(Ref<IQZModelInputSocketDefItems> defs) noexcept
      : Defs(std::move(defs)) {}
  // Entries are kept in the order of the calls, under the display name the item has at that
  // moment; a later rename does not alter them.
  void SocketAdded(IQZModelSocketItem* Item) override {
    Log.push_back("added " + Item->get_DisplayName());
  }
  // The index is written as received: a call with 1 logs "deleted 1".
  void SocketDeleted(IQZModelSocketItems*, int32_t Index) override {
    Log.push_back("deleted " + std::to_string(Index));
  }
  Ref<IQZModelInputSocketDefItem> FindSocketDefItem(IQZModelSocketDef* SocketDef) override {
    // Besides null arguments this turns away definitions that are not input definitions, so an
    // output definition gets null and never reaches the input lookup.
    if (!Defs || !SocketDef || !Ref<IQZModelSocketDef>(SocketDef).As<IQZModelInputSocketDef>())
      return nullptr;
    return Defs->FindInputSocketDefItem(SocketDef);
  }
  Ref<IQZModelInputSocketDefItem> FindSocketDefItemByGuid(const TGUID& Guid) override {
    return Defs ? Defs->FindInputSocketDefItemByGuid(Guid) : nullptr;
  }
  Ref<IQZModelInputSocketDefItems> GetSocketDefItems() override { return Defs; }

  // Public, so a test can put other definitions in place; the next lookup then uses those.
  Ref<IQZModelInputSocketDefItems> Defs;
  // Grows until a test clears it; nothing in this class empties it.
  std::vector<std::string> Log;
};

// Registers the test port kinds for the time of a test and stands in for the component: its
// scope holds the two port mapping locators.
class SocketItemsFixture : public ::testing::Test {
 protected:
  // The order matters: registrations first, then the root scope serving the definition vendor
  // lists, then the component's scope placed beneath that root.
  void SetUp() override {
    // Runs before each test and is not undone by TearDown, so it has to bear repeated calls within
    // one process.
    RegisterModelModule();
    // Each definition vendor is registered before the port vendor that names it. As TearDown goes
    // backwards, the port vendor leaves before the definition vendor it serves.
    Register<TItemsTestInputDefVendor>(ModelInputSocketDefVendors());
    Register<TItemsTestOutputDefVendor>(ModelOutputSocketDefVendors());
    Register<TItemsTestInputVendor>(ModelInputSocketVendors());
    Register<TItemsTestOutputVendor>(ModelOutputSocketVendors());
    Register<TItemsTestIndependentPlainInputDefVendor>(ModelInputSocketDefVendors());
    Register<TItemsTestIndependentServiceInputDefVendor>(ModelInputSocketDefVendors());
    Register<TItemsTestIndependentOutputDefVendor>(ModelOutputSocketDefVendors());
    Register<TItemsTestIndependentInputVendor>(ModelInputSocketVendors());
    Register<TItemsTestIndependentServiceInputVendor>(ModelInputSocketVendors());
    Register<TItemsTestIndependentOutputVendor>(ModelOutputSocketVendors());
    fRoot = std::make_unique<TModelRootScope>();
    // Only the two definition vendor lists are served. The port items reach the root through
    // fScope instead.
    fRoot->Serve(ModelInputSocketDefVendors());
    fRoot->Serve(ModelOutputSocketDefVendors());
    // Created without a parent because Place makes it a child of the root. The two mapping
    // locators are added to it directly; the other locators are reached through the root.
    fScope.reset(TQZInterfacesScope::Create(nullptr));
    fScope->Add(ModelInputSocketMappingVendorsLocator().get());
    fScope->Add(ModelOutputSocketMappingVendorsLocator().get());
    fRoot->Place(fScope->AsScope());
  }
  // Users go before what they use: the collections were given pointers to their owners and to
  // fScope, and fScope is a child of the root. The root must end before the registrations are
  // undone, as its destructor takes its locators back out of the served lists' scopes.
  void TearDown() override {
    fCollections.clear();
    fOwners.clear();
    fVendors.clear();
    fScope.reset();
    fRoot.reset();
    for (auto it = fRegs.rbegin(); it != fRegs.rend(); ++it) {
      // Taken off the list first, so no lookup through the list can find a registration that is
      // being finalised.
      it->List->RemoveRegistration(it->Reg.get());
      it->Reg->Finalize();
    }
  }
  template <class T>
  void Register(TQZRegisteredVendorsList& list) {
    // The registration lives on the heap because RegisterVendorClass is given a reference to it:
    // when fRegs grows, the entries move but the registration keeps its address.
    fRegs.push_back({&list, std::make_unique<TQZRegisteredSingletonRegistration>()});
    RegisterVendorClass<T>(list, *fRegs.back().Reg);
  }

  // An engine vendor with those port definitions (kept for the test).
  Ref<TSpecEngineVendor> Vendor(std::vector<TPortSpec> inputs,
                                std::vector<TPortSpec> outputs = {}) {
    fVendors.push_back(Make<TSpecEngineVendor>(std::move(inputs), std::move(outputs)));
    return fVendors.back();
  }
  // The component's input port items over the vendor's input definitions (not built yet).
  TQZModelInputSocketItems* NewInputs(const Ref<TSpecEngineVendor>& vendor, bool dynamic = true,
                                      bool customizable = false) {
    // Asks the vendor for its definitions, so the registrations must already be there. The owner
    // is stored in fOwners first, which keeps it alive while the collection holds on to the
    // pointer passed below.
    fOwners.push_back(Make<TTestSocketItemsOwner>(vendor->get_InputSocketDefs()));
    auto* items = New<TQZModelInputSocketItems>(nullptr, fScope->AsScope(), dynamic, customizable,
                                                fOwners.back().get());
    // The fixture owns the collection; the returned pointer is valid until TearDown and must not
    // be deleted by the test.
    fCollections.emplace_back(items);
    return items;
  }
  // As NewInputs, built.
  TQZModelInputSocketItems* BuiltInputs(const Ref<TSpecEngineVendor>& vendor, bool dynamic = true,
                                        bool customizable = false) {
    TQZModelInputSocketItems* items = NewInputs(vendor, dynamic, customizable);
    items->BuildSockets(vendor->get_InputSocketDefs().get());
    return items;
  }
  // Outputs get no owner callback, so nothing is logged for them and OwnerOf does not apply. They
  // are also not dynamic by default, unlike the inputs.
  TQZModelOutputSocketItems* BuiltOutputs(const Ref<TSpecEngineVendor>& vendor,
                                          bool dynamic = false, bool customizable = false) {
    auto* items =
        New<TQZModelOutputSocketItems>(nullptr, fScope->AsScope(), dynamic, customizable, nullptr);
    fCollections.emplace_back(items);
    items->BuildSockets(vendor->get_OutputSocketDefs().get());
    return items;
  }
  // The owner callback of input port items made by NewInputs.
  static TTestSocketItemsOwner& OwnerOf(const TQZModelInputSocketItems* items) {
    // Valid only for collections from NewInputs or BuiltInputs, as the cast result is dereferenced
    // unchecked. The reference stays good until TearDown clears fOwners.
    return *dynamic_cast<TTestSocketItemsOwner*>(items->Callback());
  }
  // The definition of the input definition item of that name.
  static Ref<IQZModelInputSocketDef> InputDef(const Ref<TSpecEngineVendor>& vendor,
                                              std::string_view name) {
    // Looks up by TPortSpec::Name, not by the display name; the name must be one of the vendor's
    // input specs.
    return vendor->get_InputSocketDefs()->InputSocketDefItemByName(name)->GetInputSocketDef();
  }

  // The root chain the processing server builds: definitions and ports find the constraint
  // locators through it.
  std::unique_ptr<TModelRootScope> fRoot;
  // The scope handed to every collection the fixture makes, standing for that of the component.
  Owned<TQZInterfacesScope> fScope;

 private:
  // Remembers the list along with the registration, since TearDown needs both to undo it.
  struct TReg {
    TQZRegisteredVendorsList* List;
    std::unique_ptr<TQZRegisteredSingletonRegistration> Reg;
  };
  // In order of registration, which TearDown walks backwards. It is not cleared there: googletest
  // makes a new fixture object for each test, so it starts empty.
  std::vector<TReg> fRegs;
  std::vector<Ref<TSpecEngineVendor>> fVendors;
  std::vector<Ref<TTestSocketItemsOwner>> fOwners;
  // Held by the common base type, so input and output collections share one list.
  std::vector<Owned<TQZModelSocketItems>> fCollections;
};

}  // namespace qz::testing
