/*
 * Tests for the proxy node tree: naming, required state, targets, weak references, extensions and
 * the born connection point. Most tests add nodes through the fixture's builder or straight to the
 * level below the root, then read them back through a cookie, an interface or the node object.
 * Names carry a trailing "#" until NormalizeProxyDataTreeNodeNames runs, so lookups and expected
 * texts before that step use "Order#", not "Order". Nodes belong to their level: clearing it ends
 * them, while cookies, access references and extensions held by a test live on and answer nil or
 * false.
 */
#include "data/tree/proxy_node_infos.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "config/component.h"
#include "core/testing/error_of.h"
#include "data/data_module.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::kNoError;

// The owner of a proxy tree that maps output definitions onto proxy nodes by name.
class TLocatorOwner : public TQZImplements<TQZIntfComponent, IQZProxyNodeDefLocator> {
  QZ_CLASS(TLocatorOwner, TQZIntfComponent)

 public:
  // Searches by the name the node has at the moment of the call, so renaming a node also changes
  // which definition it finds. A name without an entry gives null, which the node reports as
  // having no target.
  Ref<IQZDataTreeNodeDef> FindNodeDef(IQZProxyDataTreeNodeInfo* proxyNode) override {
    auto it = Targets.find(proxyNode->get_Name());
    return it == Targets.end() ? nullptr : Ref<IQZDataTreeNodeDef>(it->second);
  }
  // The map holds plain pointers and keeps no definition alive, so the definition tree must exist
  // for as long as targets are looked up. For a newborn that is not yet normalized the key
  // includes the "#", as in "Order#".
  std::map<std::string, IQZDataTreeNodeDef*> Targets;
};

// "name:type" per node of the level, recursively "name{...}".
std::string Describe(TQZProxyDataTreeNodeInfos* level) {
  // Indexed by the numeric value of the derive type, so the letters must stay in the order of the
  // enum, and a new derive type needs an entry of its own here.
  static const char* kTypes[] = {"o", "p", "c", "n"};
  std::string text;
  for (int32_t i = 0; i < level->GetCount(); ++i) {
    TQZProxyDataTreeNodeInfo* node = level->ProxyAt(i);
    if (i) text += ",";
    text += node->Name() + ":" + kTypes[node->DeriveType()];
    // Recursion ends at nodes without sub nodes. A container with two lines reads
    // "Order:n{Line:n,Line_1:n}", so one string compare checks names, derive types, order and
    // nesting together.
    if (node->HasSubNodes()) text += "{" + Describe(node->ProxySubNodeInfos()) + "}";
  }
  return text;
}

struct ProxyNodeInfosTest : ::testing::Test {
  // The data module is registered before any node is made. The builder comes last because it needs
  // the level that belongs to the root.
  void SetUp() override {
    RegisterDataModule();
    fRoot = fTree->ProxyRoot();
    fBuilder = Make<TQZProxyDataTreeNodeInfosBuilder>(fRoot->ProxySubNodeInfos());
  }
  TQZProxyDataTreeNodeInfos* Level() { return fRoot->ProxySubNodeInfos(); }
  // Goes from the cookie over the interface to the node object, for members that the interface
  // does not offer, such as Satisfied. The returned pointer is not counted and is valid only until
  // the node is removed from its level.
  TQZProxyDataTreeNodeInfo* Node(IQZProxyDataTreeNodeInfoCookie* cookie) {
    return dynamic_cast<TQZProxyDataTreeNodeInfo*>(
        DataTreeNodeObjectOf(cookie->get_ProxyNodeInfo().get()));
  }
  // Members are destroyed in reverse order, so the builder, which holds on to a level of this
  // tree, is released before the tree itself. Keep the tree declared first.
  Owned<TQZProxyDataTreeNodeInfoTree> fTree = NewOwned<TQZProxyDataTreeNodeInfoTree>();
  TQZProxyDataTreeNodeInfo* fRoot = nullptr;
  Ref<TQZProxyDataTreeNodeInfosBuilder> fBuilder;
};

// ---------------------------------------------------------------------------------------
// Attributes

TEST_F(ProxyNodeInfosTest, NameBaseRenamesByDeriveType) {
  struct Case {
    TQZProxyDeriveType type;
    const char* base;
    const char* name;
  };
  const Case cases[] = {
      {pdtOriginal, "Amount", "Amount"},
      {pdtParent, "Amount", "Amount"},
      {pdtNewborn, "Amount", "Amount#"},
      {pdtNewborn, "", "#"},
  };
  for (const Case& c : cases) {
    // The derive type is given at creation because SetNameBase reads it to decide whether "#" is
    // appended. Each node lives for one pass of the loop only.
    Owned<TQZProxyDataTreeNodeInfo> node(Level()->AddNode(c.type));
    node->SetNameBase(c.base);
    EXPECT_EQ(node->Name(), c.name) << c.base;
    EXPECT_EQ(node->NameBase(), c.base);
  }
  // A child outside a derived tree must have an identifier name.
  TQZProxyDataTreeNodeInfo* child = Level()->AddNode(pdtChild);
  // Children get the "#" just as newborns do, but only newborns have the name check that accepts
  // it. So "Amount" becomes "Amount#" and fails the plain identifier check.
  EXPECT_EQ(ErrorOf([&] { child->SetNameBase("Amount"); }),
            "\"Amount#\" is not a valid identifier");
}

TEST_F(ProxyNodeInfosTest, RequiredAndRequiredTypeFollowEachOther) {
  struct Case {
    bool useFlag;
    bool flag;
    TQZProxyRequiredType type;
    TQZProxyRequiredType expectedType;
    bool expectedRequired;
  };
  const Case cases[] = {
      {true, true, prtDefault, prtRequired, true},
      {true, false, prtDefault, prtOptional, false},  // not prtDefault
      {false, false, prtRequired, prtRequired, true},
      {false, false, prtDefault, prtDefault, false},
      {false, false, prtOptional, prtOptional, false},
  };
  Ref<IQZProxyDataTreeNodeDefBuilder> def = fBuilder->AddNodeDef();
  for (const Case& c : cases) {
    // All cases share one node, so each pass first brings it to the same state and no case depends
    // on the result of the one before.
    def->set_RequiredType(prtRequired);
    def->set_RequiredType(prtOptional);  // a known start: optional
    if (c.useFlag)
      def->set_Required(c.flag);
    else
      def->set_RequiredType(c.type);
    EXPECT_EQ(def->get_RequiredType(), c.expectedType);
    EXPECT_EQ(def->get_Required(), c.expectedRequired);
  }
}

TEST_F(ProxyNodeInfosTest, AddNodeFormsInitialiseTheNewborn) {
  struct Case {
    const char* form;
    TQZDataType type;
    TQZDataKind expectedKind;
    TQZUsageType expectedUsage;
  };
  // The plain form derives the data kind from the type: undefined for none and variant, discrete
  // for boolean and string, continuous for dates and numbers. The "kind" rows pass dkDiscrete for
  // an integer, which would otherwise become continuous, so they show that the argument wins over
  // the derived kind.
  const Case cases[] = {
      {"plain", dtNone, dkUndefined, utUnspecified},
      {"plain", dtVariant, dkUndefined, utUnspecified},
      {"plain", dtBoolean, dkDiscrete, utUnspecified},
      {"plain", dtString, dkDiscrete, utUnspecified},
      {"plain", dtDateTime, dkContinuous, utUnspecified},
      {"plain", dtFloat, dkContinuous, utUnspecified},
      {"plain", dtInteger, dkContinuous, utUnspecified},
      {"kind", dtInteger, dkDiscrete, utUnspecified},
      {"usage", dtFloat, dkContinuous, utKey},
      {"kindusage", dtInteger, dkDiscrete, utKey},
  };
  // Counts from 1 and serves as token, as name suffix and as expected position, which works
  // because the level starts empty and each case adds exactly one node.
  int32_t token = 0;
  for (const Case& c : cases) {
    const std::string form = c.form;
    const std::string name = "N" + std::to_string(++token);
    Ref<IQZProxyDataTreeNodeInfoCookie> cookie;
    if (form == "plain")
      cookie = fBuilder->AddNode(token, name, "", true, false, c.type, prtOptional);
    else if (form == "kind")
      cookie =
          fBuilder->AddNodeKind(token, name, "", true, false, c.type, c.expectedKind, prtOptional);
    else if (form == "usage")
      cookie = fBuilder->AddNodeUsage(token, name, "", true, false, c.type, c.expectedUsage,
                                      prtOptional);
    else
      cookie = fBuilder->AddNodeKindUsage(token, name, "", true, false, c.type, c.expectedKind,
                                          c.expectedUsage, prtOptional);
    Ref<IQZProxyDataTreeNodeInfo> node = cookie->get_ProxyNodeInfo();
    ASSERT_TRUE(node);
    EXPECT_EQ(node->get_Name(), name + "#");
    EXPECT_EQ(node->get_NameBase(), name);
    EXPECT_EQ(node->get_DisplayName(), name);  // empty display name: the name
    EXPECT_EQ(node->get_DeriveType(), pdtNewborn);
    EXPECT_EQ(node->get_Token(), token);
    EXPECT_EQ(node->get_RequiredType(), prtOptional);
    EXPECT_FALSE(node->get_Required());
    EXPECT_TRUE(node->get_IsArray());
    EXPECT_EQ(node->get_DataType(), c.type) << form << " " << int(c.type);
    EXPECT_EQ(node->get_DataKind(), c.expectedKind) << form << " " << int(c.type);
    EXPECT_EQ(node->get_DefaultUsageType(), c.expectedUsage) << form;
    // The first node is "N1" with token 1 at index 0.
    EXPECT_EQ(node->get_Index(), token - 1);  // at the end of the level
  }
  Ref<IQZProxyDataTreeNodeInfoCookie> record =
      fBuilder->AddNode(7, "Order", "The order", false, true, dtNone, prtRequired);
  Ref<IQZProxyDataTreeNodeInfo> node = record->get_ProxyNodeInfo();
  EXPECT_EQ(node->get_DisplayName(), "The order");
  EXPECT_TRUE(node->get_IsContainer());
  EXPECT_TRUE(node->get_Required());
  // A refused description (a container with a value type, a name the check refuses) leaves no
  // node behind.
  const int32_t count = Level()->GetCount();
  // Initialize sets the container flag before the data type, so the node is already a container
  // when dtFloat arrives. That is why the message speaks of changing the data type.
  EXPECT_EQ(ErrorOf([&] { fBuilder->AddNode(9, "Box", "", false, true, dtFloat, prtRequired); }),
            "Failed to change the data type of the node that is a container");
  // The name is checked with its "#" already appended, hence "9x#" in the message. The refusal is
  // due to the leading digit, since a newborn may end in "#".
  EXPECT_EQ(ErrorOf([&] { fBuilder->AddNode(9, "9x", "", false, false, dtFloat, prtRequired); }),
            "\"9x#\" is not a valid identifier");
  EXPECT_EQ(Level()->GetCount(), count);
  // A value node takes no sub nodes.
  Ref<IQZProxyDataTreeNodeInfoCookie> value =
      fBuilder->AddNode(8, "Value", "", false, false, dtFloat, prtRequired);
  // A value node still has a sub node collection, and a builder can be made for it. The refusal
  // comes only when a node is added.
  auto values = Make<TQZProxyDataTreeNodeInfosBuilder>(Node(value.get())->ProxySubNodeInfos());
  EXPECT_EQ(ErrorOf([&] { values->AddNode(9, "Sub", "", false, false, dtFloat, prtRequired); }),
            "Only container node can have subnodes");
}

TEST_F(ProxyNodeInfosTest, NewbornNameCheck) {
  struct Case {
    const char* name;
    bool valid;
  };
  // A valid newborn name starts with a letter or underscore, goes on with letters, digits or
  // underscores and may end in a single "#". The "#" alone also passes, because it is the
  // provisional name of a node without a base name. "a#b" fails for the position of the "#" and
  // "a##" for the second one.
  const Case cases[] = {
      {"a", true},    {"_", true},    {"#", true},     {"1", false},  {"-", false},
      {"ab#", true},  {"a1", true},   {"_1#", true},   {"a_b", true}, {"a#b", false},
      {"1a#", false}, {"ab-", false}, {"a b#", false}, {"Ab9", true}, {"a##", false},
  };
  TQZProxyDataTreeNodeInfo* node = Level()->AddNode(pdtNewborn);
  for (const Case& c : cases) {
    const std::string error = ErrorOf([&] { node->SetName(c.name); });
    EXPECT_EQ(error == kNoError, c.valid) << c.name << ": " << error;
  }
  // Other derive types: the identifier check of node infos.
  TQZProxyDataTreeNodeInfo* original = Level()->AddNode(pdtOriginal);
  // The same text passes for the newborn above, so the derive type alone decides which check
  // applies.
  EXPECT_EQ(ErrorOf([&] { original->SetName("ab#"); }), "\"ab#\" is not a valid identifier");
  EXPECT_EQ(ErrorOf([&] { original->SetName("ab"); }), kNoError);
}

// ---------------------------------------------------------------------------------------
// Names after a generation

TEST_F(ProxyNodeInfosTest, NormalizationJoinsNumbersAndPrefersPriority) {
  struct Case {
    const char* what;
    std::vector<std::tuple<TQZProxyDeriveType, const char*, int32_t>>
        nodes;  // type, base, priority
    std::string expected;
  };
  // Normalization changes names and leaves positions alone. With priorities 1 and 5 the second
  // "Total" keeps the plain name and the first becomes "Total_1", still listed first. Priority
  // does not beat an original: the newborn "X" gives way with 9 against 0.
  const std::vector<Case> cases = {
      {"newborns keep their plain names", {{pdtNewborn, "A", 0}, {pdtNewborn, "B", 0}}, "A:n,B:n"},
      {"equal priorities: the first wins",
       {{pdtNewborn, "Total", 0}, {pdtNewborn, "Total", 0}},
       "Total:n,Total_1:n"},
      {"the higher priority keeps the name",
       {{pdtNewborn, "Total", 1}, {pdtNewborn, "Total", 5}},
       "Total_1:n,Total:n"},
      {"an original keeps its name", {{pdtNewborn, "X", 9}, {pdtOriginal, "X", 0}}, "X_1:n,X:o"},
  };
  for (const Case& c : cases) {
    // Leftover nodes would take part in the next case's numbering and appear in its description.
    Level()->Clear();
    for (const auto& [type, base, priority] : c.nodes) {
      TQZProxyDataTreeNodeInfo* node = Level()->AddNode(type);
      // Two newborns of one base both hold "Total#" at this point. The level allows this because
      // it keeps no name index before the names are made final.
      node->SetNameBase(base);
      node->SetPriority(priority);
    }
    NormalizeProxyDataTreeNodeNames(Level());
    EXPECT_EQ(Describe(Level()), c.expected) << c.what;
  }
}

TEST_F(ProxyNodeInfosTest, NormalizationNamesEveryLevelAndUnnamedNodes) {
  Ref<IQZProxyDataTreeNodeDefBuilder> order = fBuilder->AddNodeDef();
  // The flag has to be set before the lines are added, since a node that is not a container
  // refuses sub nodes.
  order->set_IsContainer(true);
  order->set_NameBase("Order");
  Ref<IQZProxyDataTreeNodeInfosBuilder> lines = order->get_SubNodesBuilder();
  // Both lines start as "Line#" with equal priority, so the first ends as "Line" and the second as
  // "Line_1". The parent's own level is named separately.
  lines->AddNode(1, "Line", "", true, false, dtString, prtRequired);
  lines->AddNode(2, "Line", "", true, false, dtString, prtRequired);
  Ref<IQZProxyDataTreeNodeInfoCookie> unnamed =
      fBuilder->AddNode(3, "", "", false, false, dtFloat, prtOptional);
  EXPECT_EQ(Node(unnamed.get())->Name(), "#");
  NormalizeProxyDataTreeNodeNames(Level());
  // A node without a base name gets the default "Node" followed by its ID, so an ID of 4 would
  // give "Node4". The expected text is built from the actual ID rather than a fixed number.
  const std::string unnamedName = "Node" + std::to_string(Node(unnamed.get())->ID());
  EXPECT_EQ(Describe(Level()), "Order:n{Line:n,Line_1:n}," + unnamedName + ":n");
}

// ---------------------------------------------------------------------------------------
// Targets and satisfaction

TEST_F(ProxyNodeInfosTest, RequiredNodesNeedATargetAndSatisfiedSubNodes) {
  auto owner = NewOwned<TLocatorOwner>();
  // The tree has to be created with the locator as its owner, because nodes ask the owner of their
  // tree for targets.
  auto* tree = New<TQZProxyDataTreeNodeInfoTree>(owner.get());
  auto builder = Make<TQZProxyDataTreeNodeInfosBuilder>(tree->ProxyRoot()->ProxySubNodeInfos());
  Ref<IQZProxyDataTreeNodeDefBuilder> order = builder->AddNodeDef();
  order->set_IsContainer(true);
  order->set_NameBase("Order");
  Ref<IQZProxyDataTreeNodeInfoCookie> line =
      order->get_SubNodesBuilder()->AddNode(1, "Line", "", false, false, dtFloat, prtRequired);
  Ref<IQZProxyDataTreeNodeInfoCookie> note =
      order->get_SubNodesBuilder()->AddNode(2, "Note", "", false, false, dtString, prtOptional);
  auto* orderNode = dynamic_cast<TQZProxyDataTreeNodeInfo*>(
      DataTreeNodeObjectOf(order->get_Cookie()->get_ProxyNodeInfo().get()));

  // The definitions only serve as distinct targets. Both sit directly below the root although the
  // proxy line lies below the proxy order, as the locator matches by name and not by place in the
  // tree.
  auto defs = NewOwned<TQZDataTreeNodeDefTree>();
  TQZDataTreeNodeDef* orderDef = defs->RootDef()->SubNodeDefs()->AddDef();
  TQZDataTreeNodeDef* lineDef = defs->RootDef()->SubNodeDefs()->AddDef();
  EXPECT_EQ(order->get_Target(), nullptr);
  // The order is required, as AddNodeDef makes it, and the locator has no entry yet, so the
  // missing target alone makes it unsatisfied.
  EXPECT_FALSE(orderNode->Satisfied());

  owner->Targets["Order#"] = static_cast<IQZDataTreeNodeDef*>(orderDef);
  EXPECT_TRUE(SameInstance(order->get_Target().get(), orderDef->GetUnknownEntry()));
  // The required line has no target: neither it nor its required parent is satisfied; the
  // optional note is.
  EXPECT_FALSE(Node(line.get())->Satisfied());
  // The note has no target either, but an optional node needs none.
  EXPECT_TRUE(Node(note.get())->Satisfied());
  EXPECT_FALSE(orderNode->Satisfied());
  owner->Targets["Line#"] = static_cast<IQZDataTreeNodeDef*>(lineDef);
  EXPECT_TRUE(Node(line.get())->Satisfied());
  // Satisfied is worked out anew from the current targets: the order has its own target, the line
  // has just received one and the note is optional, so the same node that failed above now passes.
  EXPECT_TRUE(orderNode->Satisfied());
  // An optional parent is satisfied whatever its sub nodes are.
  owner->Targets.erase("Line#");
  // The line has lost its target again, so the result below rests on the order no longer being
  // required.
  order->set_Required(false);
  EXPECT_TRUE(orderNode->Satisfied());

  // A tree without an owner has no targets.
  Ref<IQZProxyDataTreeNodeInfoCookie> lone =
      fBuilder->AddNode(1, "Order", "", false, false, dtFloat, prtRequired);
  // Without an owner there is no locator to ask, so the target is nil, and a required node without
  // a target is not satisfied.
  EXPECT_EQ(lone->get_ProxyNodeInfo()->get_Target(), nullptr);
  EXPECT_FALSE(Node(lone.get())->Satisfied());
}

// ---------------------------------------------------------------------------------------
// References, extensions, builders

TEST_F(ProxyNodeInfosTest, TheCookieIsTheWeakItemReference) {
  Ref<IQZProxyDataTreeNodeInfoCookie> cookie =
      fBuilder->AddNode(1, "A", "", false, false, dtFloat, prtRequired);
  TQZProxyDataTreeNodeInfo* node = Node(cookie.get());
  ASSERT_TRUE(node);
  EXPECT_EQ(node->GetProxyNodeInfoCookie().get(), cookie.get());  // one per node
  // Asking the node itself for its item reference leads to the same object as the cookie that
  // AddNode returned.
  Ref<IQZItemReference> item = Ref<IUnknown>(node->ProxyIntf()).As<IQZItemReference>();
  ASSERT_TRUE(item);
  // The two sides have different interface types, whose pointers into one object may differ, so
  // the instances are compared and not the addresses.
  EXPECT_TRUE(SameInstance(item.get(), cookie.get()));
  EXPECT_TRUE(SameInstance(cookie->GetNodeInfoTarget().get(), node->GetUnknownEntry()));
  EXPECT_TRUE(SameInstance(node->GetProxyRoot().get(), fRoot->GetUnknownEntry()));
  EXPECT_TRUE(SameInstance(node->GetProxyParentNode().get(), fRoot->GetUnknownEntry()));
  EXPECT_TRUE(SameInstance(fRoot->GetProxySubNodes()->FindProxyNodeInfo("A#").get(),
                           node->GetUnknownEntry()));
  // Lookup takes the full current name. The base name "A" finds nothing until normalization has
  // removed the "#".
  EXPECT_EQ(fRoot->GetProxySubNodes()->FindProxyNodeInfo("A"), nullptr);
  // From here on the node pointer must not be used. The cookie is still held by the test, but it
  // does not keep the node alive.
  Level()->Clear();
  EXPECT_EQ(cookie->get_ProxyNodeInfo(), nullptr);
  EXPECT_EQ(cookie->GetNodeInfoTarget(), nullptr);
}

TEST_F(ProxyNodeInfosTest, EveryNodeCarriesTheRequiredExtension) {
  EXPECT_EQ(ProxyDataTreeNodeInfoRequiredExtensionVendor().get(),
            ProxyDataTreeNodeInfoRequiredExtensionVendor().get());
  Ref<IQZProxyDataTreeNodeInfoRequiredExtensionVendor> vendor =
      ProxyDataTreeNodeInfoRequiredExtensionVendor()
          .As<IQZProxyDataTreeNodeInfoRequiredExtensionVendor>();
  ASSERT_TRUE(vendor);
  // The factory method is inherited from the base vendor, while the object it creates comes from
  // the required vendor's own DoCreateInstance, so the result answers the required interface as
  // well.
  EXPECT_TRUE(Ref<IUnknown>(
                  vendor->GetProxyNodeInfoExtensionFactory()->CreateProxyNodeInfoExtension().get())
                  .As<IQZProxyDataTreeNodeInfoRequiredExtension>());
  TQZProxyDataTreeNodeInfo* node = Level()->AddNode(pdtNewborn);
  Ref<IQZProxyDataTreeNodeInfoRequiredExtension> required =
      FindExtensionAs<IQZProxyDataTreeNodeInfoRequiredExtension>(node->GetExtensions().get());
  ASSERT_TRUE(required);
  EXPECT_FALSE(required->get_Required());
  // The extension was fetched before this change and still reports it, because it asks its owner
  // on each call and keeps no copy of the flag.
  node->SetRequired(true);
  EXPECT_TRUE(required->get_Required());
  EXPECT_TRUE(SameInstance(required->GetProxyNodeInfoValue().get(), node->GetUnknownEntry()));

  Ref<IQZProxyDataTreeNodeInfoAccessReference> access = node->GetProxyNodeInfoAccessReference();
  // The general and the proxy access reference are one object. The cast brings both sides to the
  // same interface type so that the pointers can be compared.
  EXPECT_EQ(node->GetAccessReference().get(),
            static_cast<IQZDataTreeNodeInfoAccessReference*>(access.get()));
  EXPECT_TRUE(access->get_Required());
  EXPECT_TRUE(SameInstance(access->GetProxyNodeInfo().get(), node->GetUnknownEntry()));

  // The base vendor's extension answers its owner the same way.
  Ref<IQZProxyDataTreeNodeInfoExtension> plainProxy =
      Make<TQZProxyDataTreeNodeInfoExtensionVendor>()
          ->GetProxyNodeInfoExtensionFactory()
          ->CreateProxyNodeInfoExtension();
  ASSERT_TRUE(plainProxy);
  // An extension learns its owner only through this call, by way of the access reference. Before
  // it, the owner is nil.
  plainProxy->Initialize(access.get());
  EXPECT_TRUE(SameInstance(plainProxy->GetProxyNodeInfoValue().get(), node->GetUnknownEntry()));

  Level()->Clear();
  EXPECT_EQ(plainProxy->GetProxyNodeInfoValue(), nullptr);
  EXPECT_FALSE(required->get_Required());
  EXPECT_EQ(required->GetProxyNodeInfoValue(), nullptr);
  EXPECT_FALSE(access->get_Required());
  EXPECT_EQ(access->GetProxyNodeInfo(), nullptr);
}

TEST_F(ProxyNodeInfosTest, ProxyExtensionsAreNodeInfoExtensions) {
  // Whoever looks at a node's extensions as node-info extensions (the required question of a
  // node, the owner of an extension) finds the proxy extensions.
  TQZProxyDataTreeNodeInfo* node = Level()->AddNode(pdtNewborn);
  node->SetRequired(true);
  Ref<IQZExtensionsEx> extensions = node->GetExtensions();
  Ref<IQZDataTreeNodeInfoRequiredExtension> required =
      FindExtensionAs<IQZDataTreeNodeInfoRequiredExtension>(extensions.get());
  ASSERT_TRUE(required);
  EXPECT_TRUE(required->get_Required());
  // Reused as the output of several calls below. It still holds the node when the level is
  // cleared, so the final null shows that GetNodeInfo overwrites the variable when there is no
  // owner left.
  Ref<IQZDataTreeNodeInfo> owner;
  required->GetNodeInfo(owner);
  EXPECT_TRUE(SameInstance(owner.get(), node->GetUnknownEntry()));
  // One extension object answers both required interfaces and the node-info extension.
  Ref<IQZProxyDataTreeNodeInfoRequiredExtension> proxyRequired =
      required.As<IQZProxyDataTreeNodeInfoRequiredExtension>();
  ASSERT_TRUE(proxyRequired);
  EXPECT_TRUE(SameInstance(proxyRequired.get(), required.get()));
  Ref<IQZDataTreeNodeInfoExtension> asInfoExtension = required.As<IQZDataTreeNodeInfoExtension>();
  ASSERT_TRUE(asInfoExtension);

  // The base proxy extension answers the node-info extension's owner too.
  Ref<IQZProxyDataTreeNodeInfoExtension> plain = Make<TQZProxyDataTreeNodeInfoExtensionVendor>()
                                                     ->GetProxyNodeInfoExtensionFactory()
                                                     ->CreateProxyNodeInfoExtension();
  Ref<IQZDataTreeNodeInfoExtension> plainInfo = plain.As<IQZDataTreeNodeInfoExtension>();
  ASSERT_TRUE(plainInfo);
  plain->Initialize(node->GetProxyNodeInfoAccessReference().get());
  plainInfo->GetNodeInfo(owner);
  EXPECT_TRUE(SameInstance(owner.get(), node->GetUnknownEntry()));
  // Only the required extension adds this interface. The base proxy extension knows its owner but
  // does not answer the required question.
  EXPECT_EQ(plain.As<IQZDataTreeNodeInfoRequiredExtension>(), nullptr);

  node->SetRequired(false);
  EXPECT_FALSE(required->get_Required());
  Level()->Clear();
  required->GetNodeInfo(owner);
  EXPECT_EQ(owner, nullptr);
  EXPECT_FALSE(required->get_Required());
}

TEST_F(ProxyNodeInfosTest, DefinitionBuilderKeepsItsCookieAndSubBuilder) {
  Ref<IQZProxyDataTreeNodeDefBuilder> def = fBuilder->AddNodeDef();
  EXPECT_EQ(def->get_DeriveType(), pdtNewborn);
  EXPECT_EQ(def->get_RequiredType(), prtRequired);
  // Both temporaries live until the end of the expression, so equal pointers mean one kept object
  // and not an address that was used again.
  EXPECT_EQ(def->get_Cookie().get(), def->get_Cookie().get());
  EXPECT_EQ(def->get_SubNodesBuilder().get(), def->get_SubNodesBuilder().get());
  def->set_NameBase("Rec");
  def->set_DisplayName("Record");
  def->set_IsContainer(true);
  def->set_Token(4);
  def->set_Priority(3);
  // The object is read directly to show that the builder stores nothing of its own: its setters
  // write straight to the node, including the rename from base "Rec" to "Rec#".
  TQZProxyDataTreeNodeInfo* node = Node(def->get_Cookie().get());
  EXPECT_EQ(node->Name(), "Rec#");
  EXPECT_EQ(node->GetDisplayName(), "Record");
  EXPECT_TRUE(node->IsContainer());
  EXPECT_EQ(node->Token(), 4);
  EXPECT_EQ(node->Priority(), 3);
  Ref<IQZProxyDataTreeNodeInfoCookie> sub =
      def->get_SubNodesBuilder()->AddNode(1, "Item", "", false, false, dtString, prtRequired);
  EXPECT_TRUE(
      SameInstance(sub->get_ProxyNodeInfo()->GetProxyParentNode().get(), node->GetUnknownEntry()));
  EXPECT_EQ(def->GetProxySubNodes()->get_Count(), 1);
}

// Plays the producing node: it adds one newborn below whatever node the builder stands for and
// records each mode it was called with.
class TBornSink : public TQZImplements<TQZInterfacedObject, IQZProxyDataTreeNodesBornDelegate> {
  QZ_CLASS(TBornSink, TQZInterfacedObject)

 public:
  void Invoke(IQZProxyDataTreeNodeDefBuilder* builder, TQZGenerateProxyMode mode,
              bool& changed) override {
    builder->get_SubNodesBuilder()->AddNode(1, "Born", "", false, false, dtFloat, prtRequired);
    Modes.push_back(mode);
    // The flag is passed by reference, and the test starts it as false, so a true afterwards can
    // only come from this delegate.
    changed = true;
  }
  std::vector<TQZGenerateProxyMode> Modes;
};

TEST_F(ProxyNodeInfosTest, BornPointNeedsItsOneDelegate) {
  auto born = NewOwned<TQZProxyDataTreeNodesBornConnectionPoint>();
  // The builder wraps the fixture's root, so the sub nodes that the delegate adds appear in
  // Level().
  auto rootBuilder = Make<TQZProxyDataTreeNodeDefBuilder>(fRoot);
  bool changed = false;
  EXPECT_EQ(ErrorOf([&] { born->Fire(rootBuilder.get(), gpmGenerate, changed); }),
            "Connection point has no connection");
  auto sink = Make<TBornSink>();
  auto cookie = born->Advise(sink.get());
  EXPECT_EQ(born->get_ConnectionInterfaceGuid(), IQZProxyDataTreeNodesBornDelegate::IID);
  // The failed call above reached no delegate, so the sink ends with exactly one recorded mode,
  // the one given here.
  born->Fire(rootBuilder.get(), gpmFastGenerate, changed);
  EXPECT_TRUE(changed);
  EXPECT_EQ(sink->Modes, (std::vector<TQZGenerateProxyMode>{gpmFastGenerate}));
  // Firing does not normalize names, so the newborn still carries its "#".
  EXPECT_EQ(Describe(Level()), "Born#:n");
}

}  // namespace
}  // namespace qz
