/*
 * Checks derive-proxy nodes and their builders against a small input tree with one container among
 * its top nodes. The fixture builds the input, copies it into a proxy tree as originals and makes
 * a root builder over both roots. The tests then change the proxy level through the builders and
 * compare it with the compact text that Describe gives. A level's builder pairs input and proxy
 * nodes by position when it is first asked for, so the copy has to be complete before the first
 * call of Top.
 */
#include "data/tree/derive_proxy_node_infos.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/testing/error_of.h"
#include "data/data_module.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::kNoError;

// "name:type" per node of the level, recursively "name{...}".
std::string Describe(TQZProxyDataTreeNodeInfos* level) {
  // Indexed by the numeric value of the derive type, so the letters must keep the order original,
  // parent, child, newborn.
  static const char* kTypes[] = {"o", "p", "c", "n"};
  std::string text;
  for (int32_t i = 0; i < level->GetCount(); ++i) {
    TQZProxyDataTreeNodeInfo* node = level->ProxyAt(i);
    if (i) text += ",";
    text += node->Name() + ":" + kTypes[node->DeriveType()];
    // Braces appear only around existing sub nodes, so an empty container reads "Order:o" and not
    // "Order:o{}".
    if (node->HasSubNodes()) text += "{" + Describe(node->ProxySubNodeInfos()) + "}";
  }
  return text;
}

// The copy a generation starts from: every input node as an original, in input order.
void CopyLevel(TQZDeriveProxyDataTreeNodeInfos* proxy, TQZDataTreeNodeInfos* input) {
  for (int32_t i = 0; i < input->GetCount(); ++i) {
    TQZDataTreeNodeInfo* source = input->NodeInfoAtIndex(i);
    // Appending in index order makes proxy node i stand for input node i, which is what the
    // builders rely on when they pair the two levels.
    TQZDeriveProxyDataTreeNodeInfo* node = proxy->AddDeriveNode(
        0, pdtOriginal, source, "", "", source->IsArray(), source->IsContainer(),
        source->get_DataType(), source->get_DataKind(), source->DefaultUsageType(), prtOptional);
    if (source->HasSubNodes()) CopyLevel(node->DeriveSubNodeInfos(), source->SubNodeInfos());
  }
}

// Input Root{Amount: Float, Order{Qty: Integer, Note: String}, Flag: Boolean} and its copy.
struct DeriveProxyNodeInfosTest : ::testing::Test {
  void SetUp() override {
    RegisterDataModule();
    TQZDataTreeNodeDefs* top = fInput->RootDef()->SubNodeDefs();
    // This is the one leaf given a display name of its own, so a test can tell a change of the
    // display name from a change of the name.
    AddLeaf(top, "Amount", dtFloat)->SetDisplayName("The amount");
    TQZDataTreeNodeDef* order = top->AddDef();
    order->SetName("Order");
    // Both flags are set so that the children test can see them copied from the input node to a
    // child.
    order->SetIsContainer(true);
    order->SetIsArray(true);
    AddLeaf(order->SubNodeDefs(), "Qty", dtInteger);
    AddLeaf(order->SubNodeDefs(), "Note", dtString);
    AddLeaf(top, "Flag", dtBoolean);
    // Copied before the root builder is used, because a level builder pairs up to the shorter
    // level and would find no proxy nodes to pair with.
    CopyLevel(Level(), top);
    fRootBuilder = Make<TQZDeriveProxyDataTreeRootNodeInfoBuilder>(
        fProxy->DeriveRoot(), static_cast<IQZDataTreeNodeDef*>(fInput->RootDef()));
  }
  static TQZDataTreeNodeDef* AddLeaf(TQZDataTreeNodeDefs* level, std::string_view name,
                                     TQZDataType type) {
    TQZDataTreeNodeDef* node = level->AddDef();
    node->SetName(name);
    node->SetDataType(type);
    return node;
  }
  TQZDeriveProxyDataTreeNodeInfos* Level() { return fProxy->DeriveRoot()->DeriveSubNodeInfos(); }
  Ref<IQZDeriveProxyDataTreeNodeInfosBuilder> Top() { return fRootBuilder->get_SubNodesBuilder(); }
  // Goes from the builder to its cookie, from there to the node's interface and then to the object
  // behind it. The pointer is borrowed: the node belongs to its level and is gone after a Clear.
  TQZDeriveProxyDataTreeNodeInfo* NodeOf(IQZDeriveProxyDataTreeNodeDefBuilder* def) {
    return dynamic_cast<TQZDeriveProxyDataTreeNodeInfo*>(
        DataTreeNodeObjectOf(def->GetDeriveCookie()->GetDeriveProxyNodeInfo().get()));
  }
  Owned<TQZDataTreeNodeDefTree> fInput = NewOwned<TQZDataTreeNodeDefTree>();
  Owned<TQZDeriveProxyDataTreeNodeInfoTree> fProxy = NewOwned<TQZDeriveProxyDataTreeNodeInfoTree>();
  // Declared after the two trees and therefore destroyed before them, so the builder lets go of
  // its nodes while the trees still exist.
  Ref<TQZDeriveProxyDataTreeRootNodeInfoBuilder> fRootBuilder;
};

TEST_F(DeriveProxyNodeInfosTest, TheCopyPassesEveryInputNodeThrough) {
  EXPECT_EQ(Describe(Level()), "Amount:o,Order:o{Qty:o,Note:o},Flag:o");
  TQZDeriveProxyDataTreeNodeInfo* amount = Level()->DeriveAt(0);
  EXPECT_EQ(amount->NameBase(), "Amount");
  EXPECT_EQ(amount->GetDisplayName(), "The amount");
  EXPECT_EQ(amount->get_DataType(), dtFloat);
  // The two sides are pointers to different interfaces, so the test asks whether they belong to
  // one object instead of comparing addresses.
  EXPECT_TRUE(SameInstance(amount->get_Source().get(),
                           fInput->RootDef()->SubNodeDefs()->NodeDefAtIndex(0)->GetUnknownEntry()));
  // Originals and parents answer their source's extensions, other nodes their own.
  Ref<IQZExtensionsEx> sourceExtensions = amount->Source()->get_Extensions();
  EXPECT_EQ(amount->get_Extensions().get(), sourceExtensions.get());
  TQZDeriveProxyDataTreeNodeInfo* newborn =
      Level()->AddDeriveNode(1, pdtNewborn, nullptr, "Total", "Total sum", false, false, dtFloat,
                             dkContinuous, utUnspecified, prtRequired);
  // With no source there is no base name to put in front, so the postfix is the whole name,
  // without "#".
  EXPECT_EQ(newborn->Name(), "Total");
  EXPECT_EQ(newborn->GetDisplayName(), "Total sum");
  // A refused description leaves no node behind.
  EXPECT_EQ(ErrorOf([&] {
              // A container cannot carry a data type, so asking for one with dtFloat is refused
              // after the node has been started.
              Level()->AddDeriveNode(1, pdtNewborn, nullptr, "Box", "", false, true, dtFloat,
                                     dkContinuous, utUnspecified, prtRequired);
            }),
            "Failed to change the data type of the node that is a container");
  // Three copies and the newborn "Total"; the refused "Box" would have made it five.
  EXPECT_EQ(Level()->GetCount(), 4);
  Ref<IQZExtensionsEx> own = newborn->get_Extensions();
  ASSERT_TRUE(own);
  EXPECT_NE(own.get(), sourceExtensions.get());
  EXPECT_TRUE(FindExtensionAs<IQZProxyDataTreeNodeInfoRequiredExtension>(own.get()));
}

TEST_F(DeriveProxyNodeInfosTest, BuildersPairInputAndProxyNodesLevelByLevel) {
  EXPECT_TRUE(SameInstance(fRootBuilder->get_Source().get(), fInput->RootDef()->GetUnknownEntry()));
  Ref<IQZDeriveProxyDataTreeNodeInfosBuilder> top = Top();
  // The same builder must come back on later calls, since a new one would pair the level again
  // after nodes had been inserted.
  EXPECT_EQ(top.get(), Top().get());  // created once
  ASSERT_EQ(top->get_Count(), 3);
  const char* names[] = {"Amount", "Order", "Flag"};
  for (int32_t i = 0; i < 3; ++i)
    EXPECT_EQ(top->NodeBuilderAt(i)->get_Source()->get_Name(), names[i]);
  // The two values next to the valid range: with three builders the valid indexes are 0 to 2.
  for (int32_t bad : {-1, 3})
    EXPECT_EQ(
        ErrorOf([&] { top->NodeBuilderAt(bad); }),
        "Index value " + std::to_string(bad) + " of \"Items\" parameter is out of [0; 2] range")
        << bad;
  EXPECT_TRUE(SameInstance(top->getItem(2).get(), top->NodeBuilderAt(2).get()));
  EXPECT_EQ(top->FindNodeBuilder("Order").get(), top->NodeBuilderAt(1).get());
  EXPECT_EQ(top->FindNodeBuilder("Missing"), nullptr);
  EXPECT_EQ(top->FindNodeBuilder("order"), nullptr);  // names compare exactly
  Ref<IQZDeriveProxyDataTreeNodeInfosBuilder> lines = top->NodeBuilderAt(1)->get_SubNodesBuilder();
  ASSERT_EQ(lines->get_Count(), 2);
  EXPECT_EQ(lines->NodeBuilderAt(1)->get_Source()->get_Name(), "Note");
  // A leaf answers an empty level builder, not nil, so callers can walk down without a check.
  EXPECT_EQ(top->NodeBuilderAt(0)->get_SubNodesBuilder()->get_Count(), 0);
}

TEST_F(DeriveProxyNodeInfosTest, ChildrenFollowTheirInputNodeInCallOrder) {
  Ref<IQZDeriveProxyDataTreeNodeInfosBuilder> top = Top();
  Ref<IQZDeriveProxyDataTreeNodeInfoBuilder> amount = top->NodeBuilderAt(0);
  Ref<IQZDeriveProxyDataTreeNodeDefBuilder> sum = amount->AddChildNodeDef();
  // The first child also turns its input's node from original to parent; the other nodes keep
  // their type.
  EXPECT_EQ(Describe(Level()), "Amount:p,Amount#:c,Order:o{Qty:o,Note:o},Flag:o");
  Ref<IQZDeriveProxyDataTreeNodeDefBuilder> avg = amount->AddChildNodeDef();
  // A later input node's child follows that node, not the first node's children.
  Ref<IQZDeriveProxyDataTreeNodeDefBuilder> flagged = top->NodeBuilderAt(2)->AddChildNodeDef();
  // Flag moved from index 2 to 4 through the inserts before it, and its child still lands directly
  // behind it.
  EXPECT_EQ(Describe(Level()), "Amount:p,Amount#:c,Amount#:c,Order:o{Qty:o,Note:o},Flag:p,Flag#:c");
  // The builders paired at creation still address their nodes after the inserts.
  Ref<IQZDeriveProxyDataTreeNodeDefBuilder> third = amount->AddChildNodeDef();
  // The place is the node's own index plus the children already added plus one: 0 + 2 + 1 = 3, in
  // front of Order.
  EXPECT_EQ(Describe(Level()),
            "Amount:p,Amount#:c,Amount#:c,Amount#:c,Order:o{Qty:o,Note:o},Flag:p,Flag#:c");

  TQZDeriveProxyDataTreeNodeInfo* child = NodeOf(sum.get());
  EXPECT_EQ(child->GetIndex(), 1);
  EXPECT_EQ(NodeOf(avg.get())->GetIndex(), 2);
  EXPECT_EQ(NodeOf(third.get())->GetIndex(), 3);
  EXPECT_EQ(child->NameBase(), "Amount");
  EXPECT_EQ(child->Token(), 0);
  EXPECT_EQ(child->RequiredType(), prtRequired);
  EXPECT_EQ(child->get_DataType(), dtFloat);
  EXPECT_EQ(child->get_DataKind(), dkContinuous);
  EXPECT_EQ(child->GetDisplayName(), "The amount");
  // Child and parent share one input node as their source; the child does not derive from the
  // proxy node beside it.
  EXPECT_TRUE(SameInstance(child->get_Source().get(), Level()->DeriveAt(0)->Source()));
  // Asking twice gives one cookie, so references taken at different times compare equal.
  EXPECT_EQ(sum->GetDeriveCookie().get(), sum->GetDeriveCookie().get());

  sum->set_NamePostfix("Sum");
  sum->set_DisplayNamePostfix(" (sum)");
  // A postfix may start with a digit because it follows the "#"; "2" alone would not pass as a
  // name.
  avg->set_NamePostfix("2");
  EXPECT_EQ(child->Name(), "Amount#Sum");
  EXPECT_EQ(child->GetDisplayName(), "The amount (sum)");
  EXPECT_EQ(sum->get_NamePostfix(), "Sum");
  EXPECT_EQ(NodeOf(avg.get())->Name(), "Amount#2");
  // Children of a container input copy its container flag.
  Ref<IQZDeriveProxyDataTreeNodeDefBuilder> orders = top->NodeBuilderAt(1)->AddChildNodeDef();
  EXPECT_TRUE(orders->get_IsContainer());
  EXPECT_TRUE(orders->get_IsArray());

  NormalizeProxyDataTreeNodeNames(Level());
  // Normalising drops the "#": "Amount#Sum" becomes "AmountSum". The child without a postfix would
  // become "Amount", which its parent already has, so it gets "Amount_1".
  EXPECT_EQ(Describe(Level()),
            "Amount:p,AmountSum:c,Amount2:c,Amount_1:c,Order:p{Qty:o,Note:o},Order_1:c,Flag:p,"
            "Flag_1:c");
}

TEST_F(DeriveProxyNodeInfosTest, DeriveNodeDefConvertsTheNodeInPlace) {
  Ref<IQZDeriveProxyDataTreeNodeDefBuilder> flag = Top()->NodeBuilderAt(2)->DeriveNodeDef();
  TQZDeriveProxyDataTreeNodeInfo* node = NodeOf(flag.get());
  // The same object at the same index: converting inserts nothing, unlike AddChildNodeDef, which
  // leaves the original as a parent beside the child.
  EXPECT_EQ(node, Level()->DeriveAt(2));
  EXPECT_EQ(node->DeriveType(), pdtChild);
  EXPECT_EQ(node->RequiredType(), prtRequired);
  EXPECT_EQ(node->Name(), "Flag");  // until a postfix is set
  EXPECT_EQ(Describe(Level()), "Amount:o,Order:o{Qty:o,Note:o},Flag:c");
  // A child has its own extensions, no longer the source's.
  EXPECT_NE(node->get_Extensions().get(), node->Source()->get_Extensions().get());
  flag->set_NamePostfix("Yes");
  EXPECT_EQ(node->Name(), "Flag#Yes");
  EXPECT_EQ(node->GetIndex(), 2);
}

TEST_F(DeriveProxyNodeInfosTest, ChildNameCheck) {
  struct Case {
    const char* name;
    bool valid;
  };
  // "A#" has to pass because a new child carries that name until its postfix is set. A second "#",
  // as in "A#b#", fails, and so does a first part that is no identifier, as in "1#b".
  const Case cases[] = {
      {"A", true},      {"A#", true},    {"A#b", true},  {"A#1", true},   {"A#_9x", true},
      {"#", false},     {"1", false},    {"1#b", false}, {"#b", false},   {"A#b#", false},
      {"A#b-c", false}, {"A-b#", false}, {"A b", false}, {"A1#B2", true},
  };
  // The node is converted first, since the wider rule for "#" applies to children only.
  TQZDeriveProxyDataTreeNodeInfo* node = NodeOf(Top()->NodeBuilderAt(0)->DeriveNodeDef().get());
  for (const Case& c : cases) {
    const std::string error = ErrorOf([&] { node->SetName(c.name); });
    // The name and the message are printed on failure, because the loop hides which case was
    // running.
    EXPECT_EQ(error == kNoError, c.valid) << c.name << ": " << error;
  }
  // An original keeps the identifier check.
  EXPECT_EQ(ErrorOf([&] { Level()->DeriveAt(2)->SetName("Flag#"); }),
            "\"Flag#\" is not a valid identifier");
}

TEST_F(DeriveProxyNodeInfosTest, NewbornsGoToTheEndOfTheLevel) {
  Ref<IQZDeriveProxyDataTreeNodeInfosBuilder> top = Top();
  Ref<IQZProxyDataTreeNodeInfoCookie> total =
      top->AddNode(5, "Total", "", false, false, dtFloat, prtRequired);
  top->NodeBuilderAt(0)->AddChildNodeDef();  // pairing is unchanged by the newborn
  // The child goes in at index 1 and pushes the newborn from index 3 to 4, so the newborn stays
  // last.
  EXPECT_EQ(Describe(Level()), "Amount:p,Amount#:c,Order:o{Qty:o,Note:o},Flag:o,Total#:n");
  Ref<IQZDeriveProxyDataTreeNodeInfoCookie> cookie =
      total.As<IQZDeriveProxyDataTreeNodeInfoCookie>();
  ASSERT_TRUE(cookie);
  EXPECT_EQ(cookie->GetDeriveProxyNodeInfo()->get_Source(), nullptr);
  EXPECT_EQ(cookie->GetDeriveProxyNodeInfo()->get_Token(), 5);
  Level()->Clear();
  // The cookie does not keep its node alive: once the level is cleared it answers nil instead of a
  // dangling node.
  EXPECT_EQ(cookie->GetDeriveProxyNodeInfo(), nullptr);
}

// Stands in for a transforming node: it changes the proxy level through the builder it is handed
// and reports that through the changed argument.
class TBornSink
    : public TQZImplements<TQZInterfacedObject, IQZDeriveProxyDataTreeNodesBornDelegate> {
  QZ_CLASS(TBornSink, TQZInterfacedObject)

 public:
  void Invoke(IQZDeriveProxyDataTreeRootNodeInfoBuilder* builder, TQZGenerateProxyMode,
              bool& changed) override {
    builder->get_SubNodesBuilder()->FindNodeBuilder("Amount")->AddChildNodeDef();
    changed = true;
  }
};

TEST_F(DeriveProxyNodeInfosTest, BornPointNeedsItsOneDelegate) {
  auto born = NewOwned<TQZDeriveProxyDataTreeNodesBornConnectionPoint>();
  bool changed = false;
  // The error is raised before a delegate could run, so the level is still the plain copy when the
  // sink is connected.
  EXPECT_EQ(ErrorOf([&] { born->Fire(fRootBuilder.get(), gpmGenerate, changed); }),
            "Connection point has no connection");
  auto sink = Make<TBornSink>();
  auto cookie = born->Advise(sink.get());
  born->Fire(fRootBuilder.get(), gpmGenerate, changed);
  EXPECT_TRUE(changed);
  EXPECT_EQ(Describe(Level()), "Amount:p,Amount#:c,Order:o{Qty:o,Note:o},Flag:o");
}

}  // namespace
}  // namespace qz
