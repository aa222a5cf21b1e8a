// Port kinds against small stand-in ports: each fake answers exactly the interfaces it lists.
#include "model/ports/port_kinds.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace qz {
namespace {

// Only the identity of the data objects matters here: every table member is unreachable.
class TFakeData : public TQZImplements<TQZInterfacedObject, IQZDataSource> {
  QZ_CLASS(TFakeData, TQZInterfacedObject)

  [[noreturn]] static void Unused() { throw std::logic_error("not a table"); }

 public:
  // A throw here would escape the routine under test and fail the case, so passing shows that the
  // data object is handed on without being read.
  bool get_Active() override { Unused(); }
  TQZDataSourceState get_State() override { Unused(); }
  Ref<IQZColumnInfos> get_ColumnDefs() override { Unused(); }
  Ref<IQZColumns> get_Columns() override { Unused(); }
  int64_t get_RowCount() override { Unused(); }
  void GetColumnReader(int32_t, Ref<IQZValuesReader>&) override { Unused(); }
  Ref<IQZNotifyDelegateConnectionPoint> get_AfterOpen() override { Unused(); }
  Ref<IQZNotifyDelegateConnectionPoint> get_BeforeClose() override { Unused(); }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnStateChange() override { Unused(); }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnDataChange() override { Unused(); }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnChange() override { Unused(); }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnItemCountChange() override { Unused(); }
  bool GetValueAsBoolean(int64_t, int32_t, bool&) override { Unused(); }
  bool GetValueAsDateTime(int64_t, int32_t, double&) override { Unused(); }
  bool GetValueAsFloat(int64_t, int32_t, double&) override { Unused(); }
  bool GetValueAsInteger(int64_t, int32_t, int64_t&) override { Unused(); }
  bool GetValueAsString(int64_t, int32_t, std::string&) override { Unused(); }
  Variant AsVariant(int64_t, int32_t) override { Unused(); }
  bool IsNull(int64_t, int32_t) override { Unused(); }
  bool AsBoolean(int64_t, int32_t) override { Unused(); }
  double AsDateTime(int64_t, int32_t) override { Unused(); }
  double AsFloat(int64_t, int32_t) override { Unused(); }
  int64_t AsInteger(int64_t, int32_t) override { Unused(); }
  std::string AsString(int64_t, int32_t) override { Unused(); }
  TQZConfigurableObjectState GetConfigurableState() override { Unused(); }
  int64_t GetKnownRowCount() override { Unused(); }
  bool IsRowCountKnown() override { Unused(); }
};

// Stands for a data tree by identity alone. Its own message tells a stray call on a tree from one
// on a table or on variables.
class TFakeDataTree : public TQZImplements<TQZInterfacedObject, IQZDataTree> {
  QZ_CLASS(TFakeDataTree, TQZInterfacedObject)

  [[noreturn]] static void Unused() { throw std::logic_error("not a tree"); }

 public:
  bool get_Active() override { Unused(); }
  TQZDataTreeState get_State() override { Unused(); }
  Ref<IQZDataTreeNodeDef> get_RootNodeDef() override { Unused(); }
  Ref<IQZDataTreeReader> GetReader(const std::vector<Ref<IQZDataTreeNodeInfo>>&) override {
    Unused();
  }
  Ref<IQZDataTreeReader> GetReaderEx(const std::vector<Ref<IQZDataTreeNodeInfo>>&,
                                     IQZDataTreeNodeInfo*) override {
    Unused();
  }
  Ref<IQZNotifyDelegateConnectionPoint> get_AfterOpen() override { Unused(); }
  Ref<IQZNotifyDelegateConnectionPoint> get_BeforeClose() override { Unused(); }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnStateChange() override { Unused(); }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnDataChange() override { Unused(); }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnChange() override { Unused(); }
  TQZConfigurableObjectState GetConfigurableState() override { Unused(); }
};

// Also used by identity alone: ReferenceChains compares the pointer it gets back with the one
// stored in the port, so no member has to answer.
class TFakeVariables : public TQZImplements<TQZInterfacedObject, IQZVariables> {
  QZ_CLASS(TFakeVariables, TQZInterfacedObject)

  [[noreturn]] static void Unused() { throw std::logic_error("not variables"); }

 public:
  bool get_Active() override { Unused(); }
  TQZVariablesState get_State() override { Unused(); }
  int32_t get_Count() override { Unused(); }
  Ref<IQZVariable> VariableItemAt(int32_t) override { Unused(); }
  Variant Values(int32_t) override { Unused(); }
  Ref<IQZVariableItems> get_Elements() override { Unused(); }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnStateChange() override { Unused(); }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnChange() override { Unused(); }
  TQZVariablesState GetConfigurableState() override { Unused(); }
  std::string Substitute(std::string_view) override { Unused(); }
};

// Settings of the fake ports, kept in a base class outside the interfaces so that a test holding
// only an interface pointer can reach them with a dynamic_cast. A port whose Params are left alone
// counts as visible in the tests.
struct TFakeParams {
  TQZSocketParameters Params;
  // Makes get_SocketParameters throw std::runtime_error in place of returning Params, which lets a
  // test check what a routine holds when a port fails halfway.
  bool ThrowOnParams = false;
};

// Throws logic_error, while the deliberate failures of the fakes throw runtime_error. Neither type
// derives from the other, so an EXPECT_THROW for runtime_error cannot be satisfied by a stray call
// that lands here.
[[noreturn]] inline void NotAPortMember() { throw std::logic_error("not used by the routines"); }

// The port members the routines do not use.
#define QZ_FAKE_SOCKET_MEMBERS                                                                   \
  Ref<IQZModelSocketDef> get_SocketDef() override { NotAPortMember(); }                          \
  Ref<IQZModelSocketDefVendor> get_SocketDefVendor() override { NotAPortMember(); }              \
  TQZModelSocketType get_SocketType() override { NotAPortMember(); }                             \
  TQZSocketStatus get_Status() override { NotAPortMember(); }                                    \
  Ref<IQZBooleanDelegateConnectionPoint> get_OnChange() override { NotAPortMember(); }           \
  Ref<IQZNotifyExDelegateConnectionPoint> get_OnStatusChange() override { NotAPortMember(); }    \
  Ref<IQZNotifyExDelegateConnectionPoint> get_OnItemCountChange() override { NotAPortMember(); } \
  bool get_Marked() override { NotAPortMember(); }                                               \
  void SetMarked() override { NotAPortMember(); }                                                \
  void ClearMarked() override { NotAPortMember(); }                                              \
  void Verify() override { NotAPortMember(); }                                                   \
  void Invalidate() override { NotAPortMember(); }                                               \
  TQZSocketParameters get_SocketParameters() override {                                          \
    if (ThrowOnParams) throw std::runtime_error("params");                                       \
    return Params;                                                                               \
  }

// An input port that answers the interfaces given as I. These have to derive from
// IQZModelInputSocket, because the overrides below need its virtual members to override.
template <class... I>
class TFakeInPort : public TQZImplements<TQZInterfacedObject, I...>, public TFakeParams {
  QZ_CLASS(TFakeInPort, TQZInterfacedObject)

 public:
  QZ_FAKE_SOCKET_MEMBERS
  Ref<IQZModelSocketConstraintItems> get_Constraints() override { NotAPortMember(); }
  Ref<IQZModelInputSocketDef> GetInputSocketDef() override { NotAPortMember(); }
  Ref<IQZModelInputSocketDefVendor> GetInputSocketDefVendor() override { NotAPortMember(); }
  // Throws like the rest: asking for a port's kind must not change its input.
  void set_Input(IUnknown*) override { NotAPortMember(); }
  Ref<IQZModelInputSocketAccessReference> Initialize(IQZModelInputSocketDef*, bool) override {
    NotAPortMember();
  }
};

// The output counterpart of TFakeInPort. With several interfaces in I, one override serves the
// same member of each of them, which is what TBothPort builds on. get_Output throws too, so the
// data has to come from the typed getter of the port's kind.
template <class... I>
class TFakePort : public TQZImplements<TQZInterfacedObject, I...>, public TFakeParams {
  QZ_CLASS(TFakePort, TQZInterfacedObject)

 public:
  QZ_FAKE_SOCKET_MEMBERS
  Ref<IUnknown> get_Output() override { NotAPortMember(); }
  Ref<IQZModelOutputSocketDef> GetOutputSocketDef() override { NotAPortMember(); }
  Ref<IQZModelOutputSocketDefVendor> GetOutputSocketDefVendor() override { NotAPortMember(); }
  Ref<IQZModelOutputSocketAccessReference> Initialize(IQZModelOutputSocketDef*, bool) override {
    NotAPortMember();
  }
};

// Left nil, Data gives a port that has the data source kind but no data, the case in which
// GetOutputSocketData still returns true.
class TDataSourcePort : public TFakePort<IQZCustomDataSourceOutputSocket> {
  QZ_CLASS(TDataSourcePort, TQZInterfacedObject)

 public:
  Ref<IQZDataSource> Data;
  Ref<IQZDataSource> get_DataSource() override { return Data; }
  TQZFieldProperties get_EditableColumnProperties() override { NotAPortMember(); }
};
// Carries variables and no other kind, so it also serves as the end of the chain in
// ReferenceChains.
class TVariablesPort : public TFakePort<IQZCustomVariablesOutputSocket> {
  QZ_CLASS(TVariablesPort, TQZInterfacedObject)

 public:
  Ref<IQZVariables> Data;
  Ref<IQZVariables> get_Variables() override { return Data; }
  TQZFieldProperties get_EditableVariableProperties() override { NotAPortMember(); }
};
class TDataTreePort : public TFakePort<IQZCustomDataTreeOutputSocket> {
  QZ_CLASS(TDataTreePort, TQZInterfacedObject)

 public:
  Ref<IQZDataTree> Data;
  Ref<IQZDataTree> get_DataTree() override { return Data; }
};
// Answers two data kinds at once. Variables are listed first on purpose of contrast: the data
// source must still win, so the preference has to come from the routine and not from the order of
// the interfaces.
class TBothPort
    : public TFakePort<IQZCustomVariablesOutputSocket, IQZCustomDataSourceOutputSocket> {
  QZ_CLASS(TBothPort, TQZInterfacedObject)

 public:
  Ref<IQZDataSource> Source;
  Ref<IQZVariables> Vars;
  Ref<IQZDataSource> get_DataSource() override { return Source; }
  TQZFieldProperties get_EditableColumnProperties() override { NotAPortMember(); }
  Ref<IQZVariables> get_Variables() override { return Vars; }
  TQZFieldProperties get_EditableVariableProperties() override { NotAPortMember(); }
};
// Stands for another output port. Tests link these into chains by assigning Source directly, and
// an unset Source is a reference that leads nowhere.
class TReferencePort : public TFakePort<IQZReferenceNodeOutputSocket> {
  QZ_CLASS(TReferencePort, TQZInterfacedObject)

 public:
  // A counted reference, so a chain keeps its later ports alive, and two ports that point at each
  // other keep both alive until one link is cleared.
  Ref<IQZModelOutputSocket> Source;
  // Fails the walk at this port, after the ports before it in the chain have already been
  // followed.
  bool ThrowOnSource = false;
  Ref<IQZModelOutputSocket> get_SourceSocket() override {
    if (ThrowOnSource) throw std::runtime_error("source");
    return Source;
  }
  void InitializeSourceSocket(IQZModelOutputSocket*) override { NotAPortMember(); }
};
using TPlainOutputPort = TFakePort<IQZModelOutputSocket>;
using TPlainInputPort = TFakeInPort<IQZModelInputSocket>;

// The tune ports differ from TPlainInputPort only in the interface they answer. Their getters
// throw, so IsTuneSocket has to decide from that interface and the socket parameters.
class TTuneVariablesPort : public TFakeInPort<IQZTuneVariablesSocket> {
  QZ_CLASS(TTuneVariablesPort, TQZInterfacedObject)

 public:
  Ref<IQZTuneVariables> get_Variables() override { NotAPortMember(); }
  Ref<IQZTuneVariablesVendor> get_VariablesVendor() override { NotAPortMember(); }
  TQZFieldProperties get_EditableVariableProperties() override { NotAPortMember(); }
};

class TTuneDataSourcePort : public TFakeInPort<IQZTuneDataSourceSocket> {
  QZ_CLASS(TTuneDataSourcePort, TQZInterfacedObject)

 public:
  Ref<IQZTuneColumnDefsVendor> get_ColumnDefsVendor() override { NotAPortMember(); }
  Ref<IQZTuneDataSource> get_TuneDataSource() override { NotAPortMember(); }
  TQZFieldProperties get_EditableColumnProperties() override { NotAPortMember(); }
};

class TTuneDataTreePort : public TFakeInPort<IQZTuneDataTreeSocket> {
  QZ_CLASS(TTuneDataTreePort, TQZInterfacedObject)

 public:
  Ref<IQZTuneDataTreeNodeDefsVendor> get_NodeDefsVendor() override { NotAPortMember(); }
  Ref<IQZTuneDataTree> get_TuneDataTree() override { NotAPortMember(); }
};

// Gives a counted reference. In a call such as Out(ds).get() the temporary lives to the end of the
// full expression, so the raw pointer stays valid while the routine runs.
template <class T>
Ref<IQZModelOutputSocket> Out(const Ref<T>& p) {
  return p.template As<IQZModelOutputSocket>();
}
template <class T>
Ref<IQZModelSocket> Sock(const Ref<T>& p) {
  return p.template As<IQZModelSocket>();
}

// The port's socket entry without taking a reference.
template <class T>
IQZModelSocket* SocketOf(const Ref<T>& p) {
  // The step through IQZModelInputSocket names the base path to IQZModelSocket, so this works for
  // input ports only. Unlike Sock it leaves the reference count alone, which the count check in
  // TuneSockets needs.
  return static_cast<IQZModelSocket*>(static_cast<IQZModelInputSocket*>(p.get()));
}

constexpr TQZSocketParameters kHidden = TQZSocketParameters{spHidden};
constexpr TQZSocketParameters kService = TQZSocketParameters{spService};
// Flags that say nothing about visibility: alone they must not hide a port, and next to spHidden
// they must not reveal it.
constexpr TQZSocketParameters kOther = TQZSocketParameters{spOptional, spMultiple};

// Runs tune ports and a plain input port through flag combinations. The plain port is visible and
// still expected to give false, since it answers no tune interface.
TEST(PortKinds, TuneSockets) {
  auto ds = Make<TTuneDataSourcePort>();
  auto vars = Make<TTuneVariablesPort>();
  auto tree = Make<TTuneDataTreePort>();
  auto input = Make<TPlainInputPort>();
  struct Case {
    Ref<IQZModelSocket> Port;
    TQZSocketParameters Params;
    bool Expected;
  } cases[] = {
      {Sock(ds), {}, true},
      {Sock(ds), kOther, true},
      {Sock(ds), kHidden, false},
      {Sock(ds), kService, false},
      {Sock(vars), kOther, true},
      {Sock(tree), {}, true},
      {Sock(tree), kHidden | kOther, false},
      {Sock(input), {}, false},
  };
  for (const Case& c : cases) {
    // Several rows share one port, so the parameters are written afresh for each row. Without this
    // the third row's kHidden would stay on ds and hide what kService does in the fourth. The cast
    // goes sideways from the interface to the TFakeParams base of the same object.
    dynamic_cast<TFakeParams&>(*c.Port).Params = c.Params;
    EXPECT_EQ(IsTuneSocket(c.Port.get()), c.Expected) << c.Params.Bits();
  }
  EXPECT_FALSE(IsTuneSocket(nullptr));
  ds->ThrowOnParams = true;
  // The rows of cases still hold four references to ds besides the local one, so the count is
  // compared with a value read here and not with 1.
  const int32_t refs = ds->RefCount();
  EXPECT_THROW(IsTuneSocket(SocketOf(ds)), std::runtime_error);
  // Whatever reference the routine took before the exception must have been given back while the
  // stack unwound.
  EXPECT_EQ(ds->RefCount(), refs);
}

// Keeps the three out-parameters from one call to the next, so a test can see whether a later call
// clears what an earlier one left.
struct OutParams {
  Ref<IQZDataSource> Source;
  Ref<IQZVariables> Vars;
  Ref<IQZDataTree> Tree;
  bool Call(IQZModelOutputSocket* port) { return GetOutputSocketData(port, Source, Vars, Tree); }
};

class PortDataTest : public ::testing::Test {
 protected:
  Ref<TFakeData> fData = Make<TFakeData>();
  // Built from fData, so it has to stay declared after it: members are initialized in order of
  // declaration.
  Ref<IQZDataSource> fSource = fData.As<IQZDataSource>();
  Ref<IQZVariables> fVars = Make<TFakeVariables>().As<IQZVariables>();
  Ref<IQZDataTree> fTree = Make<TFakeDataTree>().As<IQZDataTree>();
};

TEST_F(PortDataTest, DataKindsOfVisiblePorts) {
  auto ds = Make<TDataSourcePort>();
  ds->Data = fSource;
  auto vars = Make<TVariablesPort>();
  vars->Data = fVars;
  auto tree = Make<TDataTreePort>();
  tree->Data = fTree;
  auto both = Make<TBothPort>();
  both->Source = fSource;
  both->Vars = fVars;
  // Data stays nil here, unlike in ds.
  auto empty = Make<TDataSourcePort>();
  auto plain = Make<TPlainOutputPort>();

  struct Case {
    const char* Name;
    Ref<IQZModelOutputSocket> Port;
    bool Result;
    bool Source, Vars, Tree;
  } cases[] = {
      {"data source", Out(ds), true, true, false, false},
      {"variables", Out(vars), true, false, true, false},
      {"data tree", Out(tree), true, false, false, true},
      {"both kinds", Out(both), true, true, false, false},
      {"nil data", Out(empty), true, false, false, false},
      {"no data kind", Out(plain), false, false, false, false},
      {"nil port", nullptr, false, false, false, false},
  };
  for (const Case& c : cases) {
    OutParams out{fSource, fVars, fTree};  // stale values are cleared
    // The result and the objects are checked apart, because they can differ: the row with nil data
    // expects true with all three out-parameters nil, while the row without a data kind expects
    // false with the same three nils.
    EXPECT_EQ(out.Call(c.Port.get()), c.Result) << c.Name;
    EXPECT_EQ(out.Source.get() != nullptr, c.Source) << c.Name;
    EXPECT_EQ(out.Vars.get() != nullptr, c.Vars) << c.Name;
    EXPECT_EQ(out.Tree.get() != nullptr, c.Tree) << c.Name;
  }
  // Both ports gave their data in the rows above, so the false results below can come only from
  // the flags set here.
  ds->Params = kHidden;
  vars->Params = kService;
  OutParams out{fSource, fVars, fTree};
  EXPECT_FALSE(out.Call(Out(ds).get()));
  EXPECT_FALSE(out.Call(Out(vars).get()));
  EXPECT_EQ(out.Source, nullptr);
  EXPECT_EQ(out.Vars, nullptr);
  EXPECT_EQ(out.Tree, nullptr);
}

// Builds the chain ref2 to ref1 to vars step by step: first open at ref1, then complete, then
// closed into a cycle, and last with a port that throws.
TEST_F(PortDataTest, ReferenceChains) {
  auto vars = Make<TVariablesPort>();
  vars->Data = fVars;
  auto ref1 = Make<TReferencePort>();
  auto ref2 = Make<TReferencePort>();
  ref2->Source = Out(ref1);
  OutParams out;

  // Unset reference.
  EXPECT_EQ(ResolveReferenceSocket(Out(ref2).get()), nullptr);
  EXPECT_FALSE(out.Call(Out(ref2).get()));

  // Completes the chain, so two steps now lead from ref2 to vars.
  ref1->Source = Out(vars);
  EXPECT_EQ(ResolveReferenceSocket(Out(ref2).get()), Out(vars));
  EXPECT_EQ(ResolveReferenceSocket(Out(vars).get()), Out(vars));  // no reference port
  EXPECT_EQ(ResolveReferenceSocket(nullptr), nullptr);
  EXPECT_TRUE(out.Call(Out(ref2).get()));
  EXPECT_EQ(out.Vars, fVars);

  // Visibility is decided by the given port only.
  vars->Params = kHidden;
  EXPECT_TRUE(out.Call(Out(ref2).get()));
  EXPECT_EQ(out.Vars, fVars);
  vars->Params = {};
  ref2->Params = kHidden;
  // out.Vars still holds fVars from the call before, so the nil checked next shows that a false
  // result clears it.
  EXPECT_FALSE(out.Call(Out(ref2).get()));
  EXPECT_EQ(out.Vars, nullptr);
  // Makes ref2 visible again. Otherwise the false expected for the cycle would come from the
  // hidden flag, and the walk would not be tested.
  ref2->Params = {};

  // A cycle of reference ports ends the walk with nil.
  ref1->Source = Out(ref2);
  // The walk goes from ref2 to ref1 and back to ref2, a port it has passed, and must stop there
  // instead of running on.
  EXPECT_EQ(ResolveReferenceSocket(Out(ref2).get()), nullptr);
  EXPECT_FALSE(out.Call(Out(ref2).get()));
  ref1->Source = nullptr;  // break the cycle of counted references

  // An error of a port passes through; nothing taken during the call is kept.
  ref1->Source = Out(vars);
  ref1->ThrowOnSource = true;
  // Read after ref1 took its reference to vars, so that one is part of the count to be found
  // again.
  const int32_t varsRefs = vars->RefCount();
  // ref2 answers with ref1 before ref1 throws, so the error comes when the walk has already
  // obtained a reference that it must release.
  EXPECT_THROW(out.Call(Out(ref2).get()), std::runtime_error);
  EXPECT_EQ(vars->RefCount(), varsRefs);
  EXPECT_EQ(ref1->RefCount(), 2);  // the test's and ref2's
  // Only the local variable is left: ref1 points at vars again, and the temporary made by Out
  // ended with its statement.
  EXPECT_EQ(ref2->RefCount(), 1);
}

}  // namespace
}  // namespace qz
