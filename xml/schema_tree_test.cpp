#include "xml/schema_tree.h"

#include <gtest/gtest.h>

#include "xml/testing/schema_tree_fixture.h"

namespace qz {
namespace {

using testing::ErrorOf;
using Tree = testing::SchemaTreeTest;
using NT = TQZXMLSchemaTreeNodeType;
using Strings = std::vector<std::string>;

// ---- Naming and paths (nodes made by hand)

TEST_F(Tree, RootPathsCarryBracesAndStayUnique) {
  fTree = NewOwned<TQZXMLSchemaTree>();
  auto* plain = fTree->Root()->AddChild();
  plain->SetNameAndNamespace("a", "");
  auto* qualified = fTree->Root()->AddChild();
  qualified->SetNameAndNamespace("a", "urn:x");
  EXPECT_EQ(plain->Path, "/a{}");
  EXPECT_EQ(qualified->Path, "/a{urn:x}");
  auto* d1 = fTree->CreateDuplicateRootNode(plain);
  auto* d2 = fTree->CreateDuplicateRootNode(plain);
  EXPECT_EQ(d1->Path, "/a_1{}");
  EXPECT_EQ(d2->Path, "/a_2{}");
  EXPECT_EQ(d2->Origin, plain);
  fTree->Root()->ClearChildren();
  EXPECT_EQ(fTree->NodeCount(), 0);
  // Removed root paths are free again.
  auto* again = fTree->Root()->AddChild();
  again->SetNameAndNamespace("a", "");
  EXPECT_EQ(again->Path, "/a{}");
}

TEST_F(Tree, ChildStepsAndTheIndex) {
  fTree = NewOwned<TQZXMLSchemaTree>();
  auto* root = fTree->Root()->AddChild();
  root->SetNameAndNamespace("r", "urn:x");
  auto* same = root->AddChild();
  same->SetNameAndNamespace("b", "urn:x");
  auto* attr = root->AddChild();
  attr->SetNameAndNamespace("name", "");
  attr->SetNodeType(NT::ntAttribute);
  auto* twin = root->AddChild();
  twin->SetNameAndNamespace("b", "urn:x");
  auto* nameless = root->AddChild();
  nameless->SetNamespaceURI("urn:y");
  EXPECT_EQ(same->Path, "/r{urn:x}/b");
  EXPECT_EQ(attr->Path, "/r{urn:x}/@name{}");
  EXPECT_EQ(attr->MaxOcc, 1);
  EXPECT_TRUE(attr->IsValueField);
  EXPECT_EQ(twin->Path, same->Path);
  EXPECT_EQ(fTree->FindNodeByPath("/r{urn:x}/b"), same);  // the first node with a path wins
  EXPECT_EQ(nameless->Path, "/r{urn:x}/{urn:y}");
  EXPECT_EQ(fTree->FindNodeByPath(nameless->Path), nullptr);
  // Renaming the root moves every descendant's path and index entry.
  root->SetName("s");
  EXPECT_EQ(fTree->FindNodeByPath("/s{urn:x}/@name{}"), attr);
  EXPECT_EQ(fTree->FindNodeByPath("/r{urn:x}/@name{}"), nullptr);
  EXPECT_EQ(root->get_ParentNode(), nullptr);
  EXPECT_EQ(root->get_Level(), 1);
  EXPECT_EQ(ErrorOf([&] { fTree->FindNodeByPath("/"); }),
            "Attempt to get the schema root element path for the tree root node");
  EXPECT_EQ(ErrorOf([&] { fTree->FindNodeByPath("/s{urn:x/b"); }), "Invalid node path: /s{urn:x/b");
}

// A child found by name: the first of that name, elements and attributes alike, compared
// exactly; nil for none and in an empty collection.
TEST_F(Tree, ChildrenByName) {
  fTree = NewOwned<TQZXMLSchemaTree>();
  auto* root = fTree->Root()->AddChild();
  root->SetNameAndNamespace("r", "urn:x");
  auto* first = root->AddChild();
  first->SetNameAndNamespace("b", "urn:x");
  auto* attr = root->AddChild();
  attr->SetNameAndNamespace("name", "");
  attr->SetNodeType(NT::ntAttribute);
  auto* twin = root->AddChild();
  twin->SetNameAndNamespace("b", "urn:y");
  auto* upper = root->AddChild();
  upper->SetNameAndNamespace("Name", "");
  Ref<IQZXMLSchemaTreeNodes> children = root->get_SubNodes();
  const struct {
    const char* Name;
    TQZXMLSchemaTreeNode* Found;
  } cases[] = {
      {"b", first},      {"name", attr},  {"Name", upper}, {"B", nullptr},
      {"NAME", nullptr}, {"b ", nullptr}, {"r", nullptr},  // not a child of itself
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(children->getNode(c.Name).get(), static_cast<IQZXMLSchemaTreeNode*>(c.Found));
  }
  EXPECT_EQ(first->get_SubNodes()->getNode("b"), nullptr);
  EXPECT_NE(twin, first);  // the second "b", of another namespace, is not the one found
}

TEST_F(Tree, GroupNamesCountPerParentAndKind) {
  fTree = NewOwned<TQZXMLSchemaTree>();
  auto* root = fTree->Root()->AddChild();
  root->SetNameAndNamespace("r", "");
  Strings names;
  for (TQZXSDAggregateType t : {atSequence, atChoice, atSequence, atAll}) {
    auto* g = root->AddChild();
    g->AggregateType = t;
    g->SetNodeType(NT::ntGroup);
    names.push_back(g->Name);
  }
  EXPECT_EQ(names, (Strings{"Sequence #1", "Choice #1", "Sequence #2", "All #1"}));
}

TEST_F(Tree, NodeLimit) {
  fTree = NewOwned<TQZXMLSchemaTree>();
  fTree->SetNodeCountForTesting(kMaxSchemaTreeNodes - 1);
  EXPECT_NE(fTree->Root()->AddChild(), nullptr);  // the 1,048,576th node
  EXPECT_EQ(ErrorOf([&] { fTree->Root()->AddChild(); }),
            "Maximum allowable number of (1048576) tree nodes exceeded");
  EXPECT_EQ(fTree->get_RootNodesCount(), 1);
  EXPECT_EQ(ErrorOf([&] { fTree->RootNodes(1); }),
            "Value 1 of \"Index\" parameter is out of [0; 0] range");
}

// ---- Building

TEST_F(Tree, ContentModels) {
  Shapes({"/one{}", "/two{}", "/five{}", "/groups{}", "/empty{}"});
  EXPECT_EQ(ChildNames(N("/one{}")), (Strings{"(b) index", "id", "a", "b"}));
  EXPECT_EQ(N("/one{}/(b) index")->NodeType, NT::ntGroupIdx);
  EXPECT_EQ(N("/one{}/@id")->NodeType, NT::ntAttribute);
  EXPECT_TRUE(N("/one{}/@id")->ValueRequired);
  EXPECT_TRUE(N("/one{}/a")->ValueRequired);
  EXPECT_TRUE(N("/one{}/a")->IsValueField);
  EXPECT_FALSE(N("/one{}/b")->IsValueField);
  EXPECT_EQ(N("/one{}/b")->MaxOcc, 1 << 30);  // "unbounded" as the schema model reads it
  EXPECT_EQ(ChildNames(N("/two{}")), (Strings{"a", "Sequence #1", "Sequence #2"}));
  EXPECT_EQ(ChildNames(N("/two{}/Sequence #1")), (Strings{"(b) index", "b"}));
  EXPECT_EQ(ChildNames(N("/two{}/Sequence #2")), (Strings{"(c) index", "c"}));
  EXPECT_EQ(N("/two{}/Sequence #2")->MinOcc, 0);  // c may be absent
  EXPECT_EQ(ChildNames(N("/five{}")), (Strings{"(Sequence #1) index", "Sequence #1"}));
  EXPECT_EQ(ChildNames(N("/five{}/Sequence #1")), (Strings{"x", "y"}));  // nested sequence joined
  EXPECT_EQ(N("/five{}/Sequence #1")->MaxOcc, 5);
  EXPECT_EQ(ChildNames(N("/groups{}")),
            (Strings{"(Sequence #1) index", "Sequence #1", "Choice #1", "Sequence #2"}));
  EXPECT_EQ(N("/groups{}/Choice #1")->AggregateType, atChoice);
  EXPECT_FALSE(N("/empty{}")->IsAggregator);
  EXPECT_TRUE(ChildNames(N("/empty{}")).empty());
}

TEST_F(Tree, LazyRootsAndReferences) {
  Shapes({"/holder{}/v"});  // builds the whole of /holder{}
  auto* one = fTree->FindNodeByPath("/one{}");
  ASSERT_NE(one, nullptr);
  EXPECT_TRUE(one->Children().empty());
  EXPECT_TRUE(fTree->IsUnbuiltRoot(one));
  auto* ref = N("/holder{}/one");
  EXPECT_TRUE(ref->IsReference);
  EXPECT_TRUE(ref->Children().empty());
  EXPECT_TRUE(ref->get_CanExpand());  // while /one{} is unbuilt too
  EXPECT_FALSE(ref->get_Selectable());
  EXPECT_EQ(ref->get_Reference().get(), static_cast<IQZXMLSchemaTreeNode*>(one));
  // A look-up below an unbuilt root builds it.
  EXPECT_NE(fTree->FindNodeByPath("/one{}/a"), nullptr);
  EXPECT_FALSE(fTree->IsUnbuiltRoot(one));
  Ref<IQZXMLSchemaTreeNodeEnumerator> e = ref->Expand();
  ASSERT_TRUE(e);
  EXPECT_EQ(ChildNames(ref), (Strings{"(b) index", "id", "a", "b"}));
  EXPECT_EQ(N("/holder{}/one/@id")->NodeType, NT::ntAttribute);
  EXPECT_FALSE(ref->get_CanExpand());
  EXPECT_EQ(ref->Expand(), nullptr);
  // A selected path whose root names no global element changes nothing; a bad one raises.
  Shapes({"/nothing{}/x"});
  EXPECT_TRUE(fTree->IsUnbuiltRoot(N("/one{}")));
  EXPECT_EQ(ErrorOf([&] { Shapes({"/a{x/b"}); }), "Invalid node path: /a{x/b");
  EXPECT_EQ(ErrorOf([&] { Shapes({"/"}); }),
            "Attempt to get the schema root element path for the tree root node");
}

TEST_F(Tree, RecursionExpandsOnceAndExpandDeepStopsAtTheSameType) {
  Shapes({"/tree{}"});
  auto* folder = N("/tree{}/folder");
  EXPECT_TRUE(folder->IsRecursive);
  EXPECT_TRUE(folder->Children().empty());
  EXPECT_TRUE(folder->get_CanExpand());
  EXPECT_EQ(folder->RecursionSource(), N("/tree{}"));
  // Resolvable without expanding: the steps below the recursion source are folded.
  EXPECT_TRUE(fTree->IsPathResolvable("/tree{}/folder/folder/title"));
  EXPECT_FALSE(fTree->IsPathResolvable("/tree{}/folder/nothing"));
  EXPECT_TRUE(folder->Children().empty());
  folder->Expand();
  EXPECT_EQ(ChildNames(folder), (Strings{"id", "title", "folder"}));
  EXPECT_TRUE(N("/tree{}/folder/folder")->IsRecursive);
  EXPECT_TRUE(N("/tree{}/folder/folder")->Children().empty());

  Shapes({"/tree{}"});
  bool exceeded = true;
  auto list = N("/tree{}/folder")->ExpandDeep(0, exceeded);
  EXPECT_FALSE(exceeded);
  // The folder type is being expanded above, so the inner folder stays collapsed.
  EXPECT_EQ(list->get_Count(), 3);
  EXPECT_TRUE(N("/tree{}/folder/folder")->Children().empty());

  // FindNodeExpanding expands on the way down.
  Shapes({"/tree{}"});
  auto* deep = fTree->FindNodeExpanding("/tree{}/folder/folder/folder/title");
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(deep->Path, "/tree{}/folder/folder/folder/title");
}

TEST_F(Tree, ExpandDeepLimits) {
  Shapes({"/tree{}"});
  bool exceeded = false;
  // Limit 1: the first expansion happens (the counter is 0), the next one is refused.
  auto list = N("/tree{}")->ExpandDeep(1, exceeded);
  EXPECT_FALSE(exceeded);  // only one collapsed node: nothing further to refuse
  EXPECT_EQ(list->get_Count(), 3);
  EXPECT_EQ(list->getNode(0)->get_Path(), "/tree{}/folder/@id");
  EXPECT_EQ(list->getNode(2)->get_Path(), "/tree{}/folder/folder");
  // Two collapsed references side by side: the second expansion crosses limit 1.
  Shapes({"/holder{}"});
  auto* holder = N("/holder{}");
  auto* second = holder->AddChild();
  second->SetNameAndNamespace("one", "");
  second->SetIsReference(true);
  list = holder->ExpandDeep(1, exceeded);
  EXPECT_TRUE(exceeded);
  EXPECT_EQ(list->get_Count(), 4);  // more nodes than the limit: tested before each expansion
}

TEST_F(Tree, SubstitutionGroupMembersFollowTheirHead) {
  Shapes({"/shop{}"});
  Strings names = ChildNames(N("/shop{}"));
  std::sort(names.begin() + 3, names.end());  // members in the schema model's order
  EXPECT_EQ(names, (Strings{"(item) index", "owner", "item", "book", "disc"}));
  auto* item = N("/shop{}/item");
  auto* book = N("/shop{}/book");
  EXPECT_TRUE(item->IsAbstract);
  EXPECT_EQ(item->SubstituteCount(), 2);
  EXPECT_EQ(book->SubstitutionHead, item);
  EXPECT_TRUE(book->IsReference);
  EXPECT_EQ(book->MaxOcc, 2);
  EXPECT_TRUE(item->get_Selectable());  // abstract, but with substitutes
  // Root nodes get no member siblings.
  EXPECT_EQ(N("/book{}")->SubstitutionHead, nullptr);
  EXPECT_EQ(N("/item{}")->SubstituteCount(), 0);
}

// Levels of global elements e0, e1, ..., each holding two references to the next one: every
// expansion of a reference adds exactly two collapsed references, and a full expansion would
// add about 2^(levels + 1) nodes.
std::string DoublingSchema(int levels) {
  std::string s = R"(<?xml version="1.0"?><xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">)";
  for (int i = 0; i < levels; ++i) {
    std::string n = std::to_string(i), next = "e" + std::to_string(i + 1);
    s += "<xs:complexType name=\"T" + n + "\"><xs:sequence><xs:element ref=\"" + next +
         "\"/><xs:element ref=\"" + next + "\"/></xs:sequence></xs:complexType>";
    s += "<xs:element name=\"e" + n + "\" type=\"T" + n + "\"/>";
  }
  s += "<xs:element name=\"e" + std::to_string(levels) + "\" type=\"xs:string\"/></xs:schema>";
  return s;
}

TEST_F(Tree, ExpandDeepDefaultAndMaximumLimits) {
  const std::string schema = DoublingSchema(17);
  struct TCase {
    int32_t Limit;
    int32_t Added;  // the limit in force + 2: the counter is tested before each expansion
  };
  const TCase cases[] = {{0, 8194}, {-3, 8194}, {5, 6}, {100000, 32770}};
  for (const TCase& c : cases) {
    Build(schema, {"/e0{}"});
    bool exceeded = false;
    auto list = N("/e0{}")->ExpandDeep(c.Limit, exceeded);
    EXPECT_TRUE(exceeded) << c.Limit;
    EXPECT_EQ(list->get_Count(), c.Added) << c.Limit;
  }
}

// ---- Open, unordered and mixed content

TEST_F(Tree, WildcardsMatchTheirNamespaces) {
  struct TCase {
    Strings Namespaces;
    bool Other;
    const char* URI;
    bool Match;
  };
  const TCase cases[] = {
      {{}, false, "urn:any", true},  // no namespaces: any namespace, whatever Other says
      {{}, true, "", true},
      {{"urn:a", "urn:b"}, false, "urn:b", true},
      {{"urn:a", "urn:b"}, false, "urn:c", false},
      {{"urn:t"}, true, "urn:t", false},
      {{"urn:t"}, true, "", true},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(TQZXMLSchemaWildcard(c.Namespaces, c.Other).Match(c.URI), c.Match) << c.URI;

  Open({"/note{urn:t}", "/open{urn:t}"});
  EXPECT_EQ(ChildNames(N("/note{urn:t}")), (Strings{"(any) index", "k", "any"}));
  auto* other = N("/note{urn:t}/any{}");
  ASSERT_TRUE(other->Wildcard);
  EXPECT_TRUE(other->Wildcard->Other);  // ##other: anything but the target namespace
  EXPECT_FALSE(other->Wildcard->Match("urn:t"));
  EXPECT_TRUE(other->Wildcard->Match("urn:x"));
  EXPECT_EQ(other->NodeType, NT::ntElement);
  EXPECT_EQ(other->get_ValueType(), dtString);  // the schema model types wildcards so
  EXPECT_EQ(other->get_ValueTypeRefinement(), xmlAny);
  EXPECT_FALSE(other->IsValueField);
  EXPECT_FALSE(other->ValueRequired);  // may be absent
  EXPECT_FALSE(other->get_CanExpand());
  EXPECT_TRUE(other->get_Selectable());
  auto* listed = N("/open{urn:t}/any{}");
  ASSERT_TRUE(listed->Wildcard);
  EXPECT_FALSE(listed->Wildcard->Other);
  EXPECT_TRUE(listed->Wildcard->Match("urn:a"));
  EXPECT_FALSE(listed->Wildcard->Match("urn:t"));
  EXPECT_TRUE(listed->Children().empty());
  EXPECT_TRUE(listed->ValueRequired);  // a typed wildcard that must occur
  // A copy owns a wildcard of its own with the same namespaces.
  fTree->CreateDuplicateRootNode(N("/note{urn:t}"));
  auto* copied = N("/note_1{urn:t}/any{}");
  ASSERT_TRUE(copied->Wildcard);
  EXPECT_NE(copied->Wildcard.get(), other->Wildcard.get());
  EXPECT_EQ(copied->Wildcard->Namespaces, other->Wildcard->Namespaces);
  EXPECT_TRUE(copied->Wildcard->Other);
}

TEST_F(Tree, MixedContentIsAValueField) {
  Open({"/note{urn:t}", "/open{urn:t}"});
  auto* note = N("/note{urn:t}");
  EXPECT_TRUE(note->IsValueField);
  EXPECT_EQ(note->get_ValueType(), dtString);
  EXPECT_TRUE(note->IsAggregator);
  EXPECT_FALSE(note->ValueRequired);
  auto* plain = N("/open{urn:t}");
  EXPECT_FALSE(plain->IsValueField);
  EXPECT_EQ(plain->get_ValueType(), dtNone);
  // Deselecting the last child leaves a mixed element selected: it carries a value.
  N("/note{urn:t}/k{}")->set_Selected(true);
  N("/note{urn:t}/k{}")->set_Selected(false);
  EXPECT_TRUE(note->Selected);
}

TEST_F(Tree, AllAndChoiceContentLookups) {
  Open({"/card{urn:t}", "/pick{urn:t}"});
  auto* card = N("/card{urn:t}");
  EXPECT_TRUE(card->IsAggregator);
  EXPECT_EQ(card->AggregateType, atAll);
  EXPECT_EQ(ChildNames(card), (Strings{"p", "q", "r"}));  // the element stands for the group
  fTree->PrepareReading(card);
  EXPECT_EQ(Paths(card->FirstElements),
            (Strings{"/card{urn:t}/p{}", "/card{urn:t}/q{}", "/card{urn:t}/r{}"}));
  // Any other element of an all group may follow, in any order.
  EXPECT_EQ(Paths(N("/card{urn:t}/p{}")->FollowingElements),
            (Strings{"/card{urn:t}/q{}", "/card{urn:t}/r{}"}));
  EXPECT_EQ(Paths(N("/card{urn:t}/q{}")->FollowingElements),
            (Strings{"/card{urn:t}/p{}", "/card{urn:t}/r{}"}));
  EXPECT_EQ(card->AllChildren.size(), 3u);
  EXPECT_EQ(card->AllChildren.at(XSDItemKey("q", "")), N("/card{urn:t}/q{}"));
  EXPECT_TRUE(card->AllSubstitutes.empty());
  EXPECT_TRUE(card->ChoiceChildren.empty());

  auto* pick = N("/pick{urn:t}");
  fTree->PrepareReading(pick);
  EXPECT_EQ(pick->AggregateType, atChoice);
  EXPECT_EQ(Paths(pick->FirstElements), (Strings{"/pick{urn:t}/x{}", "/pick{urn:t}/y{}"}));
  EXPECT_TRUE(N("/pick{urn:t}/x{}")->FollowingElements.empty());  // one element of a choice
  EXPECT_EQ(pick->ChoiceChildren.size(), 2u);
  EXPECT_TRUE(pick->AllChildren.empty());
}

// ---- Selection

TEST_F(Tree, SelectionPropagates) {
  Shapes({"/one{}", "/two{}"});
  int changes = 0;
  fTree->OnSelectionChanged = [&](TQZXMLSchemaTree*) { ++changes; };
  N("/one{}/a")->set_Selected(true);
  EXPECT_TRUE(N("/one{}")->Selected);
  EXPECT_EQ(fTree->SelectedRoot(), N("/one{}"));
  EXPECT_EQ(changes, 1);
  N("/one{}/(b) index")->set_Selected(true);  // an index node selects the repeated siblings
  EXPECT_TRUE(N("/one{}/b")->Selected);
  EXPECT_EQ(fTree->GetSelectedPaths(),
            (Strings{"/one{}/(b) index", "/one{}/a", "/one{}/b", "/one{}"}));
  N("/one{}/b")->set_Selected(false);  // a repeated element clears its index node
  EXPECT_FALSE(N("/one{}/(b) index")->Selected);
  N("/one{}/a")->set_Selected(false);  // the last selected child: the element follows
  EXPECT_FALSE(N("/one{}")->Selected);
  EXPECT_EQ(fTree->SelectedRoot(), nullptr);

  N("/two{}/a")->set_Selected(true);
  N("/one{}/a")->set_Selected(true);  // single-root selection deselects the other root
  EXPECT_FALSE(N("/two{}")->Selected);
  EXPECT_FALSE(N("/two{}/a")->Selected);
  // An ancestor carrying a value stops the upward walk.
  auto* one = N("/one{}");
  one->Value.DataType = dtString;
  N("/one{}/a")->set_Selected(false);
  EXPECT_TRUE(one->Selected);
}

TEST_F(Tree, ToggleReturnsEveryNodeWhoseFlagWasSet) {
  Shapes({"/groups{}"});
  auto list = N("/groups{}/Choice #1/c1")->ToggleSelection();
  Strings paths;
  for (int32_t i = 0; i < list->get_Count(); ++i) paths.push_back(list->getNode(i)->get_Path());
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (Strings{"/groups{}", "/groups{}/Choice #1", "/groups{}/Choice #1/c1"}));
  EXPECT_EQ(ErrorOf([&] {
              fTree->StartSelectionRegistering();
              fTree->StartSelectionRegistering();
            }),
            "Node selection registering already on");
  fTree->StopSelectionRegistering();
  EXPECT_EQ(ErrorOf([&] { fTree->StopSelectionRegistering(); }), "Node selection registering off");
  EXPECT_EQ(ErrorOf([&] { fTree->EndUpdateSelection(true); }),
            "EndUpdateSelection method called without BeginUpdateSelection method");
}

TEST_F(Tree, SelectedPathsSurviveARebuild) {
  Shapes({"/holder{}"});
  N("/holder{}/one")->Expand();
  N("/holder{}/one/a")->set_Selected(true);
  N("/holder{}/v")->set_Selected(true);
  Strings saved = fTree->GetSelectedPaths();
  EXPECT_EQ(saved, (Strings{"/holder{}/v", "/holder{}/one/a", "/holder{}/one", "/holder{}"}));
  Shapes(saved);  // a new tree: the reference is collapsed again
  EXPECT_TRUE(fTree->ArePathsResolvable(saved));
  EXPECT_FALSE(fTree->ArePathsResolvable({"/holder{}/one/zzz"}));
  EXPECT_TRUE(fTree->ArePathsResolvable({"/*", "/holder{}/zzz"}));
  fTree->ApplySelectedPaths(saved);
  EXPECT_EQ(fTree->GetSelectedPaths(), saved);
  EXPECT_EQ(fTree->SelectedRoot(), N("/holder{}"));
  fTree->ClearSelection();
  EXPECT_TRUE(fTree->GetSelectedPaths().empty());
  fTree->ApplySelectedPaths({"/holder{}/*"});
  EXPECT_TRUE(N("/holder{}/v")->Selected);
}

TEST_F(Tree, SeveralRootsAndWatchedNodes) {
  Open({}, /*multiRoot=*/true);
  Strings fired;
  fTree->OnNodeSelectionChanged = [&](TQZXMLSchemaTreeNode* n) { fired.push_back(n->Path); };
  N("/note{urn:t}/k{}")->set_Selected(true);  // nothing watched: no event
  fTree->WatchedPaths.insert("/card{urn:t}/p{}");
  N("/card{urn:t}/p{}")->set_Selected(true);
  N("/card{urn:t}/q{}")->set_Selected(true);
  EXPECT_TRUE(N("/note{urn:t}")->Selected);  // both roots stay selected
  EXPECT_TRUE(N("/card{urn:t}")->Selected);
  EXPECT_EQ(fTree->SelectedRoot(), nullptr);
  N("/card{urn:t}/p{}")->set_Selected(false);
  EXPECT_EQ(fired, (Strings{"/card{urn:t}/p{}", "/card{urn:t}/p{}"}));

  // "/*" selects every root node; entries after it are not read.
  fTree->ApplySelectedPaths({"/*", "/card{urn:t}/p{}"});
  for (TQZXMLSchemaTreeNode* r : fTree->Root()->Children()) EXPECT_TRUE(r->Selected) << r->Path;
  EXPECT_TRUE(N("/orders{urn:t}/order{}/line")->Selected);  // with their subtrees
  EXPECT_EQ(fTree->SelectedRoot(), nullptr);

  Open();  // one selected root at a time: the last root node keeps the selection
  fTree->ApplySelectedPaths({"/*"});
  TQZXMLSchemaTreeNode* last = fTree->RootNode(fTree->get_RootNodesCount() - 1);
  for (TQZXMLSchemaTreeNode* r : fTree->Root()->Children())
    EXPECT_EQ(r->Selected, r == last) << r->Path;
  EXPECT_EQ(fTree->SelectedRoot(), last);
}

TEST_F(Tree, RootPathLookUpWithoutGlobalElements) {
  const std::string empty =
      R"(<?xml version="1.0"?><xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"/>)";
  Build(empty);  // nothing was ever indexed
  EXPECT_EQ(fTree->get_RootNodesCount(), 0);
  EXPECT_EQ(fTree->FindNodeByPath("/"), nullptr);
  EXPECT_EQ(fTree->FindNodeByPath("/a{}/b"), nullptr);
  // A tree that held nodes keeps its emptied index: "/" names no indexed node.
  Shapes({"/one{}"});
  auto xsd = Make<TQZXSD>();
  xsd->LoadFromString(nullptr, empty, {});
  Ref<IQZXSD> schema(xsd);
  fTree->OnGetXSD = [schema] { return schema; };
  fTree->Rebuild();
  EXPECT_EQ(fTree->get_RootNodesCount(), 0);
  EXPECT_EQ(ErrorOf([&] { fTree->FindNodeByPath("/"); }),
            "Attempt to get the schema root element path for the tree root node");
  EXPECT_EQ(fTree->FindNodeByPath("/one{}/a"), nullptr);
  EXPECT_EQ(ErrorOf([&] { fTree->FindNodeByPath("one"); }), "Invalid node path: one");
}

// ---- Enumeration

TEST_F(Tree, EnumeratorsWalkPreOrder) {
  Shapes({"/two{}"});
  Ref<IQZEnumerator> e = N("/two{}")->GetEnumerator();
  Strings paths;
  while (e->MoveNext())
    paths.push_back(e.As<IQZXMLSchemaTreeNodeEnumerator>()->get_CurrentNode()->get_Path());
  EXPECT_EQ(paths, SubtreePaths(N("/two{}")));
  EXPECT_EQ(paths.size(), 8u);
  auto leaf = GetXMLSchemaTreeNodeEnumerator(N("/two{}/a"));
  EXPECT_TRUE(leaf->MoveNext());
  EXPECT_FALSE(leaf->MoveNext());
  EXPECT_EQ(leaf->get_CurrentNode()->get_Path(), "/two{}/a");
  EXPECT_EQ(ErrorOf([] { GetXMLSchemaTreeNodeEnumerator(nullptr); }),
            "ANode parameter of GetXMLSchemaTreeNodeEnumerator method must be initialized");
  EXPECT_EQ(ErrorOf([] { Make<TQZXMLSchemaTreeNodeEnumerator>(nullptr); }),
            "ARoot parameter of TQZXMLSchemaTreeNodeEnumerator.Create method must be initialized");
}

TEST_F(Tree, BuildSchemaTreeHookAndRemovedNodes) {
  auto xsd = Make<TQZXSD>();
  xsd->LoadFromString(nullptr, testing::SchemaText("shapes.xsd"), {});
  Ref<IQZXMLSchemaTree> tree;
  BuildSchemaTree(tree, [xsd] { return Ref<IQZXSD>(xsd); });
  ASSERT_TRUE(tree);
  Ref<IQZXMLSchemaTreeNode> one = tree->FindRootNode("one", "");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->get_SubNodes()->get_Count(), 4);  // built on first access
  Ref<IQZXMLSchemaTreeNode> a = one->get_SubNodes()->getItem(2);
  EXPECT_EQ(a->get_Path(), "/one{}/a");
  tree = nullptr;  // the interface owned the tree: nodes held outside become shells
  EXPECT_EQ(a->get_Tree(), nullptr);
  EXPECT_EQ(a->get_ParentNode(), nullptr);
  EXPECT_FALSE(a->get_Selectable());
  a->set_Selected(true);
  EXPECT_FALSE(a->get_Selected());
}

TEST_F(Tree, RemovedRootNodesLeaveNoKeyBehind) {
  Shapes({"/one{}"});
  N("/one{}")->SetName("uno");  // keyed under its schema name, now named otherwise
  EXPECT_EQ(fTree->FindRootNode("one", "").get(), static_cast<IQZXMLSchemaTreeNode*>(N("/uno{}")));
  fTree->Root()->ClearChildren();
  EXPECT_EQ(fTree->FindRootNode("one", ""), nullptr);
  EXPECT_EQ(fTree->FindRootNode("uno", ""), nullptr);
}

TEST_F(Tree, BuildSchemaTreeHookMustBeInstalled) {
  TBuildSchemaTreeFunc installed = SetBuildSchemaTree(nullptr);
  Ref<IQZXMLSchemaTree> tree;
  std::string error = ErrorOf([&] { BuildSchemaTree(tree, nullptr); });
  SetBuildSchemaTree(installed);
  EXPECT_EQ(error, "Reference to BuildSchemaTree function must be initialized");
  EXPECT_FALSE(tree);
  EXPECT_NE(installed, nullptr);
}

}  // namespace
}  // namespace qz
