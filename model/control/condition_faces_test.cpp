// The remote faces of a condition, its branches and items and of the condition node's input
// items: in process and through the generated proxies and invokers of a loop session.
#include "model/control/condition_faces.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/testing/error_of.h"
#include "model/control/condition_component.h"
#include "model/control/condition_intf_ids.h"
#include "model/testing/socket_fixtures.h"
#include "remote/remote_module.h"
#include "remote/testing/loop_session.h"

namespace qz {

// Each proxy the remote tests use comes from this registration, which SetUpTestSuite calls once
// after RegisterRemoteModule.
void RegisterGeneratedRemoteProxies();

namespace {

using testing::ClassAndErrorOf;
using testing::ErrorOf;
using testing::kNoError;

// Spelled out rather than taken from SConditionElementGone, so a change to that message makes the
// tests fail.
constexpr char kGone[] = "The condition element no longer exists";

// Counts the changes the condition reports.
class TCountingOwner : public IQZConditionOwner {
 public:
  int Changes = 0;
  void ConditionChanged() override { ++Changes; }
  const TQZLocaleSettings* ConditionFormatSettings() override { return nullptr; }
  // AddDefault does not need an input: with this empty list it still makes a branch with one item,
  // as the first test checks.
  std::vector<TQZConditionInput> ConditionInputs() override { return {}; }
};

// Reads the names through the faces and not from the condition, so the order compared is the one a
// client of the list sees.
std::vector<std::string> BranchNames(IQZConditionBranchItems* branches) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < branches->get_Count(); ++i)
    names.push_back(branches->ConditionBranchItemAt(i)->get_DisplayName());
  return names;
}

// Edits made on the faces are read back from the condition's own objects, since both must show one
// state.
TEST(ConditionFaces, EditTheConditionAsItsObjectsDo) {
  TCountingOwner owner;
  TQZCondition condition(&owner);
  Ref<IQZCondition> face = ConditionFace(condition);
  EXPECT_EQ(face.get(), ConditionFace(condition).get());  // one face per object
  Ref<IQZConditionBranchItems> branches = face->get_Conditions();
  Ref<IQZConditionBranchItem> a = branches->AddConditionBranchItem();
  Ref<IQZConditionBranchItem> b = branches->AddDefault();
  EXPECT_EQ(BranchNames(branches.get()), (std::vector<std::string>{"Branch1", "Branch2"}));
  EXPECT_EQ(b->get_Conditions()->get_Count(), 1);  // the default item
  a->set_DisplayName("A");
  EXPECT_EQ(condition.Branch(0)->DisplayName(), "A");
  // Moving b from 1 to 0 pushes a from 0 to 1. The faces stay bound to their objects, not to
  // positions, so a answers its new index.
  b->set_Index(0);
  EXPECT_EQ(BranchNames(branches.get()), (std::vector<std::string>{"Branch2", "A"}));
  EXPECT_EQ(a->get_Index(), 1);
  EXPECT_EQ(a->GetCustomCollectionDef().get(),
            static_cast<IQZCustomCollectionDef*>(branches.get()));

  // An item: the setters' checks hold through the face.
  Ref<IQZConditionItem> item = a->get_Conditions()->AddConditionItem();
  // An item without a field can only count, so its compare type is integer as well.
  EXPECT_EQ(item->get_AggregationType(), atCount);
  EXPECT_EQ(item->GetValidAggregations(), TQZAggregationTypes{atCount});
  item->set_AggregationType(atSum);  // not allowed for a field of no type: ignored
  EXPECT_EQ(item->get_AggregationType(), atCount);
  EXPECT_EQ(item->get_CompareDataType(), dtInteger);
  item->set_RelationType(rtGreater);
  // The text "12" is converted to the compare type and comes back as the integer 12.
  item->set_CompareValue(Variant(std::string("12")));
  EXPECT_EQ(item->get_RelationType(), rtGreater);
  EXPECT_EQ(item->get_CompareValue(), Variant(int64_t{12}));
  // A text that does not convert raises, and the 12 set before must survive the failed call.
  EXPECT_NE(ErrorOf([&] { item->set_CompareValue(Variant(std::string("twelve"))); }), kNoError);
  EXPECT_EQ(item->get_CompareValue(), Variant(int64_t{12}));
  item->set_ConcatenationType(ctOr);
  item->set_CaseSensitive(true);
  // Index 1 is the branch of a, because b was moved in front of it.
  TQZConditionItem* plain = condition.Branch(1)->Item(0);
  EXPECT_EQ(plain->ConcatenationType(), ctOr);
  EXPECT_TRUE(plain->CaseSensitive());
  EXPECT_EQ(item->get_FieldLink().get(),
            static_cast<IQZSocketFieldInfoLinkDef*>(plain->FieldLink()));

  // Debug settings.
  face->set_DebugMode(true);
  EXPECT_TRUE(condition.DebugMode());
  // The second argument becomes the flag of the else branch; the first marks a and leaves the
  // other branch unmarked.
  face->SetSingleDebugCondition(a.get(), true);
  EXPECT_TRUE(condition.Branch(1)->ActiveInDebug());
  EXPECT_FALSE(condition.Branch(0)->ActiveInDebug());
  EXPECT_TRUE(face->get_DebugElseBranch());
  EXPECT_EQ(face->GetFirstDebugCondition().get(), a.get());
  // A null branch marks none, so afterwards there is no first debug condition to answer.
  face->SetSingleDebugCondition(nullptr, false);
  EXPECT_EQ(face->GetFirstDebugCondition(), nullptr);
  // Only the arrival of reports is checked here; EditsReachTheOwnerOncePerBracket checks how many
  // an edit makes.
  EXPECT_GT(owner.Changes, 0);
}

// Indexes outside the lists and items of other lists are refused with the lists' errors; a
// face whose object went raises instead of reaching freed memory.
TEST(ConditionFaces, RefuseBadIndexesForeignItemsAndGoneObjects) {
  TQZCondition condition;
  TQZCondition other;
  Ref<IQZConditionBranchItems> branches = ConditionFace(condition)->get_Conditions();
  Ref<IQZConditionBranchItem> a = branches->AddConditionBranchItem();
  Ref<IQZConditionBranchItem> foreign = ConditionFace(other)->get_Conditions()->AddDefault();
  struct Case {
    const char* Name;
    std::function<void()> Call;
    std::string Error;
  };
  // The list holds one branch, so 1 is the first index past its end. Move(0, 1) has a valid source
  // and is refused for its target alone.
  const std::vector<Case> cases = {
      {"Delete", [&] { branches->Delete(3); }, "List index (3) out of bounds"},
      {"Delete negative", [&] { branches->Delete(-1); }, "List index (-1) out of bounds"},
      {"Move", [&] { branches->Move(0, 1); }, "List index (1) out of bounds"},
      {"Items", [&] { branches->ConditionBranchItemAt(1); }, "List index (1) out of bounds"},
      {"Item Delete", [&] { a->get_Conditions()->Delete(0); }, "List index (0) out of bounds"},
      {"plain DeleteBranch", [&] { condition.DeleteBranch(5); }, "List index (5) out of bounds"},
      {"plain DeleteItem", [&] { condition.Branch(0)->DeleteItem(0); },
       "List index (0) out of bounds"},
      {"DeleteItem", [&] { branches->DeleteItem(foreign.get()); },
       "The processed item does not belong to the specified list"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.Call), c.Error) << c.Name;
  // The refused calls must have changed nothing, so the one branch is still there.
  EXPECT_EQ(condition.BranchCount(), 1);

  // Deleting through the face; the face of the deleted branch and of its item list are gone.
  Ref<IQZConditionItems> items = a->get_Conditions();
  // The references taken before the deletion keep the faces alive, while the item and its list go
  // with the branch. The three calls after the deletion therefore reach faces whose objects are
  // gone.
  Ref<IQZConditionItem> item = items->AddConditionItem();
  branches->DeleteItem(a.get());
  EXPECT_EQ(condition.BranchCount(), 0);
  EXPECT_EQ(ErrorOf([&] { a->get_DisplayName(); }), kGone);
  EXPECT_EQ(ErrorOf([&] { items->get_Count(); }), kGone);
  EXPECT_EQ(ErrorOf([&] { item->set_CaseSensitive(true); }), kGone);
  Ref<IQZCondition> face;
  {
    // The condition ends with this block while its face is still referenced, which is the case the
    // face has to survive.
    TQZCondition shortLived;
    face = ConditionFace(shortLived);
  }
  EXPECT_EQ(ErrorOf([&] { face->get_DebugMode(); }), kGone);
  // The same null argument gives two errors: a face whose condition is gone raises for that first,
  // while a live condition gets as far as looking for the column.
  EXPECT_EQ(ErrorOf([&] { face->GetAggregateCountColumn(nullptr); }), kGone);
  EXPECT_EQ(ErrorOf([&] { ConditionFace(condition)->GetAggregateCountColumn(nullptr); }),
            "No row count aggregation column found for the specified data set");
}

class ConditionFacesRemote : public testing::SocketItemsFixture {
 protected:
  // Both registrations are made once for the suite and before SetUp creates the first session.
  static void SetUpTestSuite() {
    RegisterRemoteModule();
    RegisterGeneratedRemoteProxies();
  }
  void SetUp() override {
    SocketItemsFixture::SetUp();
    Loop = std::make_unique<testing::TLoopSession>();
  }
  // Runs in the reverse order of SetUp. A test may already have closed the session itself;
  // resetting the empty pointer again does nothing.
  void TearDown() override {
    Loop.reset();
    SocketItemsFixture::TearDown();
  }
  std::unique_ptr<testing::TLoopSession> Loop;  // goes before the objects it exported
};

TEST_F(ConditionFacesRemote, TheConditionIsEditedThroughTheProxies) {
  // This local ends before TearDown closes the session. That is allowed because what is exported
  // is a face, which is told when its condition goes.
  TQZCondition condition;
  Ref<IQZCondition> remote =
      Loop->Connect(ConditionFace(condition).get(), IQZCondition_InterfaceID);
  Ref<IQZConditionBranchItem> branch = remote->get_Conditions()->AddConditionBranchItem();
  branch->set_DisplayName("Big");
  branch->set_ActiveInDebug(true);
  Ref<IQZConditionItem> item = branch->get_Conditions()->AddConditionItem();
  item->set_RelationType(rtGreaterOrEqual);
  item->set_CompareValue(Variant(int64_t{3}));
  ASSERT_EQ(condition.BranchCount(), 1);
  EXPECT_EQ(condition.Branch(0)->DisplayName(), "Big");
  EXPECT_TRUE(condition.Branch(0)->ActiveInDebug());
  ASSERT_EQ(condition.Branch(0)->ItemCount(), 1);
  EXPECT_EQ(condition.Branch(0)->Item(0)->RelationType(), rtGreaterOrEqual);
  EXPECT_EQ(item->get_CompareValue(), Variant(int64_t{3}));
  EXPECT_EQ(item->get_CompareDataType(), dtInteger);
  // A row count is an integer, so the ordering and equality relations are valid, without the null
  // and truth tests.
  EXPECT_EQ(item->GetValidRelations(), (TQZRelationTypes{rtLess, rtLessOrEqual, rtGreater,
                                                         rtGreaterOrEqual, rtEqual, rtNotEqual}));
  EXPECT_EQ(remote->get_Conditions()->get_Count(), 1);
  EXPECT_EQ(remote->GetFirstDebugCondition()->get_DisplayName(), "Big");
  // Errors come back as the server raised them.
  EXPECT_EQ(ClassAndErrorOf([&] { remote->get_Conditions()->Delete(4); }),
            "EQZException: List index (4) out of bounds");
  // The proxy in branch is still held when its branch is deleted. The next call on it crosses the
  // session, and the error of the face comes back with its class and text.
  remote->get_Conditions()->Delete(0);
  EXPECT_EQ(condition.BranchCount(), 0);
  EXPECT_EQ(ClassAndErrorOf([&] { branch->get_DisplayName(); }),
            std::string("EQZException: ") + kGone);
}

TEST_F(ConditionFacesRemote, InputItemsPassTheirFlagThroughTheProxies) {
  auto inputs = NewOwned<TQZConditionInputSocketItems>(nullptr, fScope->AsScope());
  Ref<IQZConditionInputSocketItems> remote =
      Loop->Connect(static_cast<IQZConditionInputSocketItems*>(inputs.get()),
                    IQZConditionInputSocketItems_InterfaceID);
  Ref<IQZConditionInputSocketItem> item = remote->AddConditionInputSocketItem();
  ASSERT_EQ(inputs->GetCount(), 1);
  // A new input item passes its input on until told otherwise.
  EXPECT_TRUE(item->get_PassToOutput());
  item->set_PassToOutput(false);
  EXPECT_FALSE(inputs->ConditionItemAt(0)->PassToOutput());
  EXPECT_FALSE(remote->ConditionInputSocketItemAt(0)->get_PassToOutput());
  item->set_DisplayName("T1");  // the generic item's members answer on the derived entry
  EXPECT_EQ(inputs->ConditionItemAt(0)->GetDisplayName(), "T1");
  // The list itself is exported here, not a face that would learn of its end. The proxies and the
  // session therefore have to go while inputs still exists; left to TearDown, the session would
  // close after the list was destroyed.
  item = nullptr;
  remote = nullptr;
  Loop.reset();
}

}  // namespace
}  // namespace qz
