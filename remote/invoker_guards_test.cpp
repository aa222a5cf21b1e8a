// The guards of derived collection items, through the generated proxies and invokers of the
// data layer's real collections: a guarded call that would touch a derived item comes back as
// the guard's error and leaves the target as it was; the same call on plain items goes through.
#include "remote/invoker_guards.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "config/collection.h"
#include "core/testing/error_of.h"
#include "data/data_intf_ids.h"
#include "data/data_module.h"
#include "data/table/column_defs.h"
#include "data/tree/node_infos.h"
#include "data/variables/variables.h"
#include "remote/testing/loop_session.h"

namespace qz {

// Runs guarded calls against three small local collections and checks both the error that comes
// back and what the collections hold afterwards. The table test builds a fresh TWorld for each
// case, calls through the client proxies and then reads the names from the local objects, so a
// refused call that still changed something fails. The other two tests call guard functions
// directly, for the range a move covers and for the sender in the exception. Suite setup registers
// the data module and the proxies once, before any world is built.
void RegisterDataProxies();

namespace {

using testing::ClassAndErrorOf;
using testing::kNoError;

void MarkDerived(IUnknown* item) {
  auto* ci = dynamic_cast<TQZCustomCollectionItem*>(item);
  // A fatal gtest assertion returns from the function it stands in, which must therefore return
  // void; a constructor cannot hold one. It ends only this helper: the TWorld constructor goes on
  // with the failure recorded.
  ASSERT_NE(ci, nullptr);
  ci->SetDerived(true);
}

// The comma goes before every name but the first, and an empty list gives an empty string. Three
// cleared collections therefore read as "||" in State.
std::string Names(IQZList* list) {
  std::string out;
  for (int32_t i = 0; i < list->get_Count(); ++i) {
    Ref<IQZNamedItem> item = list->getItem(i).As<IQZNamedItem>();
    out += (i ? "," : "") + item->get_Name();
  }
  return out;
}

// Three columns, variables and tree nodes A, B, C of Integer type each, B derived; reached by
// the client through proxies of the collections and of B.
struct TWorld {
  TWorld() {
    // The order of the names fixes the indexes the cases use: A is 0, B is 1 and C is 2 in each
    // collection.
    for (std::string_view name : {"A", "B", "C"}) {
      Ref<IQZColumnDef> column = Columns->AddColumnDef();
      column->set_Name(name);
      column->set_DataType(dtInteger);
      Ref<IQZEditableVariable> variable = Variables->AddEditableVariable();
      variable->set_Name(name);
      variable->set_DataType(dtInteger);
      Ref<IQZDataTreeNodeDef> node = Nodes()->AddNodeDef();
      node->set_Name(name);
      node->set_DataType(dtInteger);
    }
    // The flag is set on the local objects, not through a proxy. The static_cast names the
    // interface through which the item converts to IUnknown.
    MarkDerived(static_cast<IQZColumnDef*>(Columns->ColumnDefAtIndex(1)));
    MarkDerived(static_cast<IQZEditableVariable*>(Variables->VariableAt(1)));
    MarkDerived(static_cast<IQZDataTreeNodeDef*>(Nodes()->NodeDefAtIndex(1)));
    // Each call names its interface twice, as the template argument and as the id. The two must
    // agree, because the result is used as a reference to the template's type.
    RemoteColumns = Loop.Connect<IQZColumnDefs>(ColumnsIntf(), IQZColumnDefs_InterfaceID);
    RemoteVariables = Loop.Connect<IQZEditableVariableItems>(VariablesIntf(),
                                                             IQZEditableVariableItems_InterfaceID);
    RemoteNodes = Loop.Connect<IQZDataTreeNodeDefs>(NodesIntf(), IQZDataTreeNodeDefs_InterfaceID);
  }
  TQZDataTreeNodeDefs* Nodes() const { return Tree->RootDef()->SubNodeDefs(); }
  IQZColumnDefs* ColumnsIntf() const { return static_cast<IQZColumnDefs*>(Columns.get()); }
  IQZEditableVariableItems* VariablesIntf() const {
    return static_cast<IQZEditableVariableItems*>(Variables.get());
  }
  IQZDataTreeNodeDefs* NodesIntf() const { return static_cast<IQZDataTreeNodeDefs*>(Nodes()); }
  // The names of the three collections, "|" between them.
  std::string State() {
    // Reads the local collections rather than the proxies, so the result shows what the target of
    // the call really holds.
    return Names(ColumnsIntf()) + "|" + Names(VariablesIntf()) + "|" + Names(NodesIntf());
  }
  // Expects exactly three items in each collection, so it has to run before a call that deletes
  // any. It may run after the proxies are connected, since the guards see the flag as it is at the
  // time of the call.
  void MakePlain() {
    for (int32_t i = 0; i < 3; ++i) {
      Columns->ColumnDefAtIndex(i)->SetDerived(false);
      Variables->VariableAt(i)->SetDerived(false);
      Nodes()->NodeDefAtIndex(i)->SetDerived(false);
    }
  }

  Owned<TQZColumnDefs> Columns = NewOwned<TQZColumnDefs>();
  Owned<TQZVariableItems> Variables = NewOwned<TQZVariableItems>();
  Owned<TQZDataTreeNodeDefTree> Tree = NewOwned<TQZDataTreeNodeDefTree>();
  testing::TLoopSession Loop;  // goes before the collections
  // Members are destroyed in reverse order, so these proxies, declared last, are released while
  // the session still exists.
  Ref<IQZColumnDefs> RemoteColumns;
  Ref<IQZEditableVariableItems> RemoteVariables;
  Ref<IQZDataTreeNodeDefs> RemoteNodes;
};

struct TInvokerGuards : ::testing::Test {
  static void SetUpTestSuite() {
    RegisterDataModule();
    RegisterDataProxies();
  }
  // Runs once after the last test. Each world is a local of its test, so none is left when the
  // module is finalized.
  static void TearDownTestSuite() { FinalizeDataModule(); }
};

// These texts start with the exception class because ClassAndErrorOf reports it. The move test
// uses ErrorOf and compares the message alone.
constexpr std::string_view kDelete =
    "EQZException: It is not possible to delete the derived collection items";
constexpr std::string_view kRename =
    "EQZException: It is not possible to change the derived collection item name";
constexpr std::string_view kRetype =
    "EQZException: It is not possible to change the derived field data type";
// The state of an untouched world. It also fits calls that succeed without changing a name, such
// as setting a data type.
constexpr std::string_view kAll = "A,B,C|A,B,C|A,B,C";

TEST_F(TInvokerGuards, GuardedCallsOnDerivedItemsAreRefusedAndPlainOnesPass) {
  struct Case {
    const char* Label;
    bool Plain;  // every item plain first
    std::function<void(TWorld&)> Call;
    std::string_view Error;                               // kNoError when the call goes through
    std::string_view State;                               // the names afterwards
    // Needed where State cannot show the effect: a changed data type leaves all names as they
    // were. Without a Check, Expected is not looked at.
    std::function<std::string(TWorld&)> Check = nullptr;  // another effect to compare
    std::string_view Expected = "";
  };
  // Joins the types of all three B items, so a case on one collection also shows that the other
  // two kept theirs.
  auto typeOfB = [](TWorld& w) {
    return std::to_string(w.Columns->ColumnDefAtIndex(1)->get_DataType()) + "," +
           std::to_string(w.Variables->VariableAt(1)->get_DataType()) + "," +
           std::to_string(w.Nodes()->NodeDefAtIndex(1)->get_DataType());
  };
  const std::string integer = std::to_string(dtInteger);
  // Expected is only a view, so this string and the one below must be named locals that outlive
  // the loop over the cases.
  const std::string integers = integer + "," + integer + "," + integer;
  const std::string strings =
      std::to_string(dtString) + "," + std::to_string(dtString) + "," + std::to_string(dtString);
  // Unless Plain is set, B is derived in every collection. Deleting A or C must still pass, which
  // shows that Delete judges the one item, while Clear is refused because of B alone.
  const Case cases[] = {
      // Delete by index: the item at the index.
      {"columns: delete a plain item", false, [](TWorld& w) { w.RemoteColumns->Delete(0); },
       kNoError, "B,C|A,B,C|A,B,C"},
      {"columns: delete the derived item", false, [](TWorld& w) { w.RemoteColumns->Delete(1); },
       kDelete, kAll},
      {"columns: an index outside is the target's own error", false,
       [](TWorld& w) { w.RemoteColumns->Delete(7); }, "EQZException: List index (7) out of bounds",
       kAll},
      {"variables: delete the derived item", false, [](TWorld& w) { w.RemoteVariables->Delete(1); },
       kDelete, kAll},
      {"variables: delete a plain item", false, [](TWorld& w) { w.RemoteVariables->Delete(2); },
       kNoError, "A,B,C|A,B|A,B,C"},
      {"nodes: delete the derived item", false, [](TWorld& w) { w.RemoteNodes->Delete(1); },
       kDelete, kAll},
      {"nodes: delete a plain item", false, [](TWorld& w) { w.RemoteNodes->Delete(0); }, kNoError,
       "A,B,C|A,B,C|B,C"},
      // Delete by item: the item given.
      {"columns: delete the derived item by item", false,
       [](TWorld& w) { w.RemoteColumns->DeleteColumnDef(w.RemoteColumns->ColumnDefAt(1).get()); },
       kDelete, kAll},
      {"columns: delete a plain item by item", false,
       [](TWorld& w) { w.RemoteColumns->DeleteColumnDef(w.RemoteColumns->ColumnDefAt(2).get()); },
       kNoError, "A,B|A,B,C|A,B,C"},
      {"variables: delete the derived item by item", false,
       [](TWorld& w) {
         // The item given is itself a proxy obtained from the remote collection. The temporary
         // reference lives until the end of the full expression, so the raw pointer stays valid
         // during the call.
         w.RemoteVariables->DeleteEditableVariable(w.RemoteVariables->EditableVariableAt(1).get());
       },
       kDelete, kAll},
      {"nodes: delete a plain item by item", false,
       [](TWorld& w) { w.RemoteNodes->DeleteNodeDef(w.RemoteNodes->NodeDefAt(0).get()); }, kNoError,
       "A,B,C|A,B,C|B,C"},
      {"nodes: delete the derived item by item", false,
       [](TWorld& w) { w.RemoteNodes->DeleteNodeDef(w.RemoteNodes->NodeDefAt(1).get()); }, kDelete,
       kAll},
      // Clear: any item derived; one derived column keeps them all.
      {"columns: clear with one derived item", false, [](TWorld& w) { w.RemoteColumns->Clear(); },
       kDelete, kAll},
      {"variables: clear with one derived item", false,
       [](TWorld& w) { w.RemoteVariables->Clear(); }, kDelete, kAll},
      {"nodes: clear with one derived item", false, [](TWorld& w) { w.RemoteNodes->Clear(); },
       kDelete, kAll},
      {"clear plain collections", true,
       [](TWorld& w) {
         // If one of these calls threw, the rest would be skipped and the state would not be "||".
         w.RemoteColumns->Clear();
         w.RemoteVariables->Clear();
         w.RemoteNodes->Clear();
       },
       kNoError, "||"},
      // Rename: only to another name, only a derived item.
      {"columns: rename the derived item to its own name", false,
       [](TWorld& w) { w.RemoteColumns->ColumnDefAt(1)->set_Name("B"); }, kNoError, kAll},
      {"columns: rename the derived item", false,
       [](TWorld& w) { w.RemoteColumns->ColumnDefAt(1)->set_Name("X"); }, kRename, kAll},
      {"columns: rename a plain item", false,
       [](TWorld& w) { w.RemoteColumns->ColumnDefAt(0)->set_Name("X"); }, kNoError,
       "X,B,C|A,B,C|A,B,C"},
      {"variables: rename the derived item", false,
       [](TWorld& w) { w.RemoteVariables->EditableVariableAt(1)->set_Name("X"); }, kRename, kAll},
      {"variables: rename the derived item to its own name", false,
       [](TWorld& w) { w.RemoteVariables->EditableVariableAt(1)->set_Name("B"); }, kNoError, kAll},
      {"nodes: rename the derived item", false,
       [](TWorld& w) { w.RemoteNodes->NodeDefAt(1)->set_Name("X"); }, kRename, kAll},
      {"rename plain items", true,
       [](TWorld& w) {
         // Three different names, so a rename that reached the wrong collection would show in the
         // state.
         w.RemoteColumns->ColumnDefAt(1)->set_Name("X");
         w.RemoteVariables->EditableVariableAt(1)->set_Name("Y");
         w.RemoteNodes->NodeDefAt(1)->set_Name("Z");
       },
       kNoError, "A,X,C|A,Y,C|A,Z,C"},
      // Data type: only another type, only a derived item.
      {"columns: the derived item's own data type", false,
       [](TWorld& w) { w.RemoteColumns->ColumnDefAt(1)->set_DataType(dtInteger); }, kNoError, kAll,
       typeOfB, integers},
      {"columns: another data type of the derived item", false,
       [](TWorld& w) { w.RemoteColumns->ColumnDefAt(1)->set_DataType(dtString); }, kRetype, kAll,
       typeOfB, integers},
      {"variables: another data type of the derived item", false,
       [](TWorld& w) { w.RemoteVariables->EditableVariableAt(1)->set_DataType(dtString); }, kRetype,
       kAll, typeOfB, integers},
      {"nodes: another data type of the derived item", false,
       [](TWorld& w) { w.RemoteNodes->NodeDefAt(1)->set_DataType(dtString); }, kRetype, kAll,
       typeOfB, integers},
      {"nodes: the derived item's own data type", false,
       [](TWorld& w) { w.RemoteNodes->NodeDefAt(1)->set_DataType(dtInteger); }, kNoError, kAll,
       typeOfB, integers},
      {"another data type of plain items", true,
       [](TWorld& w) {
         // These are the same B items whose retyping is refused while they are derived; here only
         // the flag differs.
         w.RemoteColumns->ColumnDefAt(1)->set_DataType(dtString);
         w.RemoteVariables->EditableVariableAt(1)->set_DataType(dtString);
         w.RemoteNodes->NodeDefAt(1)->set_DataType(dtString);
       },
       kNoError, kAll, typeOfB, strings},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    // A new world for each case keeps the cases independent of their order: a delete or rename
    // never reaches the next one.
    TWorld world;
    if (c.Plain) world.MakePlain();
    EXPECT_EQ(ClassAndErrorOf([&] { c.Call(world); }), c.Error);
    EXPECT_EQ(world.State(), c.State);
    if (c.Check) {
      EXPECT_EQ(c.Check(world), c.Expected);
    }
  }
}

// Calls the guard alone on the local interface, so nothing is moved and only its verdict is
// compared.
TEST_F(TInvokerGuards, TheMoveGuardLooksAtEveryPositionBetweenFromAndTo) {
  const std::string_view move =
      "It is not possible to change position of the derived collection items";
  struct Case {
    int32_t From, To;
    int Derived;  // the index of the one derived column, -1 for none
    std::string_view Error;
  };
  // Moving A from 0 to 2 shifts B from 1 to 0, so a derived B refuses the move although A is
  // plain. Moving A from 0 to 1 leaves a derived C at 2. For 1 to 5 the target lies past the last
  // index, yet the derived item at 2 is still in the range and refuses it.
  const Case cases[] = {
      {1, 1, 1, kNoError},                    // to its own position, though derived
      {0, 2, 1, move},                        // a derived item between: the moved one is plain
      {2, 0, 1, move},                        // the other way round
      {0, 1, 2, kNoError},                    // the derived item outside the range
      {0, 2, -1, kNoError}, {1, 5, 2, move},  // positions beyond the list are left to the target
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.From) + "->" + std::to_string(c.To));
    TWorld world;
    // The constructor marks B as derived. Without this reset the case 0 to 1 with C derived would
    // be refused because of B.
    world.MakePlain();
    if (c.Derived >= 0) world.Columns->ColumnDefAtIndex(c.Derived)->SetDerived(true);
    EXPECT_EQ(testing::ErrorOf([&] { GuardMoveDerivedItems(world.ColumnsIntf(), c.From, c.To); }),
              c.Error);
  }
}

TEST_F(TInvokerGuards, TheSenderIsTheObjectBehindTheGuardedInterface) {
  TWorld world;
  try {
    GuardDeleteDerivedItemAt(world.ColumnsIntf(), 1);
    // Reached only if the guard did not throw. The failure is not fatal, so the second guard is
    // still tried.
    ADD_FAILURE() << "the guard passed";
  } catch (const EQZException& e) {
    // The sender is the collection, not the item at the index. Both sides are compared as
    // TQZObject pointers, because an interface pointer to the same object can hold another
    // address.
    EXPECT_EQ(e.Sender().get(), static_cast<TQZObject*>(world.Columns.get()));
  }
  try {
    // The new name must differ from "B", since renaming a derived item to its own name passes the
    // guard.
    GuardRenameDerivedItem(static_cast<IQZColumnDef*>(world.Columns->ColumnDefAtIndex(1)), "X");
    ADD_FAILURE() << "the guard passed";
  } catch (const EQZException& e) {
    // For a rename the guarded interface belongs to the item, so the sender is the item and not
    // its collection.
    EXPECT_EQ(e.Sender().get(), static_cast<TQZObject*>(world.Columns->ColumnDefAtIndex(1)));
  }
}

}  // namespace
}  // namespace qz
