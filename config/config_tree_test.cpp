/*
 * Checks the configuration tree against a small schema built in code: adding and finding child
 * elements, their positions, parents and explicit types, detaching, child values, loading and
 * saving objects, and the nesting limit. A shared fixture builds the types, the scheme, a document
 * and one Root element before each test. The tests then drive the tree through the writer, reader
 * and persist interfaces of the same objects, and reach the implementing class where an interface
 * does not show enough. Several refusals are compared by their exact message text, so rewording a
 * message breaks them.
 */
#include "config/config_tree.h"

#include <gtest/gtest.h>

#include "config/load_config_context.h"
#include "config/testing/config_test_types.h"
#include "core/errors/exceptions.h"
#include "core/testing/error_of.h"

namespace qz {
namespace {

using testing::ErrorOf;

using testing::TypeMaker;

class ConfigTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    leaf = TypeMaker("Leaf").Int32("X").String("S").Get();
    other = TypeMaker("Other").Int32("X").Get();
    value = testing::ValueType();
    // The types are built bottom up, as a maker takes finished types: Leaf goes into BaseNode, and
    // both go into Node. Node declares A, B and V itself and has FromBase only through its base.
    base = TypeMaker("BaseNode").Elem("FromBase", leaf).Get();
    node = TypeMaker("Node").Base(base).Elem("A", leaf).Elem("B", leaf).Elem("V", value).Get();
    scheme = testing::SchemeWith({{"Root", node}, {"Other", other}});
    config = CreateConfig(scheme.get());
    root = config->get_Elements()->Add("Root", nullptr);
  }

  Ref<IQZConfigSchemeType> leaf, other, value, base, node;
  Ref<TQZInterfacedConfigScheme> scheme;
  Ref<IQZConfig> config;
  Ref<IQZConfigWriterElement> root;
};

TEST_F(ConfigTreeTest, NameSearchStartsAtThePreviousSuccess) {
  auto list = root->get_Elements();
  auto a1 = list->Add("A", nullptr);
  auto b = list->Add("B", nullptr);
  auto a2 = list->Add("A", nullptr);
  a1->WriteInt32("X", 1);
  a2->WriteInt32("X", 2);
  // The children stand as A, B, A at positions 0, 1 and 2. A search includes the position of the
  // last hit, so asking for A twice gives position 0 both times; only finding B at 1 moves the
  // start past the first A.
  auto reader = root.As<IQZConfigReaderElement>()->get_Elements();
  EXPECT_EQ(reader->FindItem("A")->ReadInt32("X"), 1);
  EXPECT_EQ(reader->FindItem("A")->ReadInt32("X"), 1);  // starts at the first A again
  ASSERT_TRUE(reader->FindItem("B"));
  EXPECT_EQ(reader->FindItem("A")->ReadInt32("X"), 2);  // after B: the second A
  EXPECT_EQ(reader->FindItem("A")->ReadInt32("X"), 2);
  EXPECT_FALSE(reader->FindItem("a"));  // byte for byte
  EXPECT_EQ(ErrorOf([&] { reader->ItemByName("Z"); }),
            "Configuration element with Z name not found");
  EXPECT_EQ(reader->get_Count(), 3);
}

// An element's position answers as a scan of its list would, through appends, a detach (its
// placeholder takes the place) and the end of the list.
TEST_F(ConfigTreeTest, IndexIsThePositionInTheList) {
  auto list = root->get_Elements();
  std::vector<Ref<IQZConfigWriterElement>> children;
  // The names alternate as B, A, B, A, B, so a position counted per name would not pass.
  for (int i = 0; i < 5; ++i) children.push_back(list->Add(i % 2 ? "A" : "B", nullptr));
  auto* elements = dynamic_cast<TQZConfigElement*>(root.get())->Elements();
  auto scan = [&](const TQZConfigElement* e) {
    for (int32_t i = 0; i < elements->Count(); ++i)
      if (elements->ItemAt(i) == e) return i;
    return -1;
  };
  auto element = [](const Ref<IQZConfigWriterElement>& w) {
    return dynamic_cast<TQZConfigElement*>(w.get());
  };
  for (int i = 0; i < 5; ++i) EXPECT_EQ(element(children[i])->Index(), i);
  Ref<IQZConfigReaderElement> detached =
      children[2].As<IQZConfigReaderDetach>()->Detach();  // a placeholder takes its place
  EXPECT_EQ(element(children[2])->Index(), -1);
  EXPECT_EQ(elements->IndexOf(element(children[2])), -1);
  EXPECT_EQ(elements->ItemAt(2)->Index(), 2);
  EXPECT_EQ(elements->ItemAt(2)->Detached(), element(children[2]));
  // The placeholder still counts as an item, so this append lands at position 5 and the positions
  // before it stay as they were.
  children.push_back(list->Add("A", nullptr));
  for (int32_t i = 0; i < elements->Count(); ++i) {
    EXPECT_EQ(elements->ItemAt(i)->Index(), i);
    EXPECT_EQ(scan(elements->ItemAt(i)), i);
  }
  // The raw pointer stays usable after the document is released, because children still holds a
  // reference to the element.
  TQZConfigElement* last = element(children.back());
  config = nullptr;  // the document goes: its elements leave their lists
  root = nullptr;
  EXPECT_EQ(last->Index(), -1);
}

TEST_F(ConfigTreeTest, ParentIsTheOwnerOfTheList) {
  auto child = root->get_Elements()->Add("A", nullptr);
  // Root sits in the document's own list, which no element owns, so it has no parent.
  EXPECT_FALSE(root.As<IQZConfigReaderElement>()->get_Parent());
  auto parent = child.As<IQZConfigReaderElement>()->get_Parent();
  ASSERT_TRUE(parent);
  EXPECT_EQ(parent->get_Name(), "Root");
}

TEST_F(ConfigTreeTest, UndeclaredChildIsRefused) {
  auto list = root->get_Elements();
  EXPECT_EQ(ErrorOf([&] { list->Add("Nope", nullptr); }),
            "Schema element with \"Nope\" name was not found.");
  EXPECT_EQ(ErrorOf([&] { config->get_Elements()->Add("Nope", nullptr); }),
            "Schema element with \"Nope\" name was not found.");
  // A refused Add must not leave a half-made element behind in the list.
  EXPECT_EQ(list->get_Count(), 0);
  // A declaration of a base type is found.
  EXPECT_TRUE(list->Add("FromBase", nullptr));
}

TEST_F(ConfigTreeTest, ExplicitTypeOnlyWhereItDiffersFromTheDeclaration) {
  auto list = root->get_Elements();
  // No type and the declared type both count as not explicit. Only Other, which differs from the
  // Leaf declared for A, is kept as the element's own type.
  struct Case {
    IQZConfigSchemeType* given;
    bool explicitType;
  } cases[] = {{nullptr, false}, {leaf.get(), false}, {other.get(), true}};
  for (const Case& c : cases) {
    auto e = list->Add("A", c.given);
    auto* elem = testing::Elem(e.get());
    EXPECT_EQ(elem->ExplicitSchemeType() != nullptr, c.explicitType);
    EXPECT_EQ(e->get_SchemeType().get(), c.explicitType ? other.get() : leaf.get());
    EXPECT_EQ(e->get_SchemeElement()->get_Name(), "A");
  }
  TQZConfigElements* roots = testing::Elem(root.get())->Collection();
  // The flag decides whether the search goes below the list's own elements. Root has no explicit
  // type, but one of its three children has, so the answers differ.
  EXPECT_FALSE(roots->HasExplicitTypes(false));
  EXPECT_TRUE(roots->HasExplicitTypes(true));
  EXPECT_TRUE(testing::Elem(root.get())->Elements()->HasExplicitTypes(false));
}

TEST_F(ConfigTreeTest, AddByTypeName) {
  auto* list = testing::Elem(root.get())->Elements();
  // The empty name and the two names with a leading dot all select the type declared for A,
  // without marking it as explicit.
  for (std::string_view t : {"", ".DerivedSchemeType", ".SequenceDerivedSchemeType"}) {
    TQZConfigElement* e = list->AddByTypeName("A", t);
    EXPECT_EQ(e->SchemeType(), leaf.get());
    EXPECT_EQ(e->ExplicitSchemeType(), nullptr);
    EXPECT_NE(e->AttributesIfAny(), nullptr);
  }
  // Without a global scheme the types stay empty; with one, a named type is explicit even when
  // it is the declared one.
  const TQZGlobalSchemeGetter previous =
      SetGlobalConfigSchemeGetter([] { return Ref<IQZConfigScheme>(); });
  TQZConfigElement* none = list->AddByTypeName("A", "Leaf");
  EXPECT_EQ(none->SchemeType(), nullptr);
  scheme->AddType(leaf);
  // The getter is a lambda without captures, so it reaches the scheme through a static variable,
  // which needs no capture.
  static Ref<IQZConfigScheme> global;
  global = Ref<IQZConfigScheme>(scheme.get());
  SetGlobalConfigSchemeGetter([] { return global; });
  TQZConfigElement* named = list->AddByTypeName("A", "Leaf");
  EXPECT_EQ(named->SchemeType(), leaf.get());
  EXPECT_EQ(named->ExplicitSchemeType(), leaf.get());
  EXPECT_EQ(ErrorOf([&] { list->AddByTypeName("A", "Missing"); }),
            "Type with \"Missing\" name not found.");
  // The getter is shared by the whole process, so it is put back here, and the static reference is
  // cleared so that it does not keep the scheme alive after the test.
  SetGlobalConfigSchemeGetter(previous);
  global = nullptr;
  EXPECT_EQ(ErrorOf([&] { list->AddByTypeName("Nope", ""); }),
            "Schema element with \"Nope\" name was not found.");
}

TEST_F(ConfigTreeTest, ChildValues) {
  // An empty child name is ignored: no child is created for it.
  root->WriteChildValue("", Variant(int32_t{5}));
  EXPECT_EQ(root->get_Elements()->get_Count(), 0);
  root->WriteChildValue("V", Variant(int32_t{5}));
  auto reader = root.As<IQZConfigReaderElement>();
  Variant v = reader->ReadChildValue("V");
  EXPECT_EQ(v.VarType(), varInteger);
  EXPECT_EQ(v.RawInt64(), 5);
  EXPECT_TRUE(reader->ReadChildValue("A").IsNull());
  // No A child exists. The Try form returns false and also resets its output to Empty, dropping
  // the 1 it held.
  Variant out = Variant(1);
  EXPECT_FALSE(reader->TryReadChildValue("A", out));
  EXPECT_TRUE(out.IsEmpty());
}

// A minimal persistable object that stores one number. Its Load can also register a handler that
// sets a flag through Ran; the handler captures this, so the object and the flag must both live
// until the handlers have run.
struct TSizePersist : TQZImplements<TQZInterfacedObject, IQZConfigPersist> {
  QZ_CLASS(TSizePersist, TQZInterfacedObject)

 public:
  int32_t Size = 0;
  bool AddHandler = false;
  bool* Ran = nullptr;
  void Load(IQZConfigReaderElement* r) override {
    Size = r->ReadInt32("X");
    if (AddHandler) AddConfigLoadedHandler([this] { *Ran = true; }, epPriority0);
  }
  void Save(IQZConfigWriterElement* w) override { w->WriteInt32("X", Size); }
};

TEST_F(ConfigTreeTest, DocumentObjectsInsideALoadContext) {
  auto doc = CreateConfig(scheme.get());
  auto p = Make<TSizePersist>();
  p->Size = 7;
  doc->WriteObject("Other", p.get());
  EXPECT_TRUE(doc->Exists("Other"));
  auto q = Make<TSizePersist>();
  bool ran = false;
  q->AddHandler = true;
  q->Ran = &ran;
  doc->ReadObject("Other", q.get());
  EXPECT_EQ(q->Size, 7);
  EXPECT_TRUE(ran);
  // This document is a fresh one that holds only Other. The fixture's Root belongs to config, so
  // the lookup fails here.
  EXPECT_EQ(ErrorOf([&] { doc->ReadObject("Root", q.get()); }),
            "Configuration element with Root name not found");
  // The context ended although the load failed: no load is in progress.
  EXPECT_ANY_THROW(AddConfigLoadedHandler([] {}, epPriority0));
  doc->Clear();
  EXPECT_FALSE(doc->Exists("Other"));
}

TEST_F(ConfigTreeTest, ElementAndListAnswerForEachOther) {
  auto child = root->get_Elements()->Add("A", nullptr);
  Ref<IQZConfigReaderElements> list = root.As<IQZConfigReaderElements>();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->get_Count(), 1);
  Ref<IQZConfigWriterElement> owner = list.As<IQZConfigWriterElement>();
  EXPECT_EQ(owner.get(), root.get());
  // A root list has no owner to answer for.
  EXPECT_FALSE(config->get_Elements().As<IQZConfigWriterElement>());
}

TEST_F(ConfigTreeTest, ElementsOfAFreedDocumentAreSafeShells) {
  auto child = root->get_Elements()->Add("A", nullptr);
  child->WriteInt32("X", 3);
  config = nullptr;
  root = nullptr;
  // The reference in child keeps the object alive, but it has lost its link to the schema, so its
  // name reads as empty.
  EXPECT_EQ(child->get_Name(), "");
  EXPECT_FALSE(child.As<IQZConfigReaderElement>()->get_Parent());
  EXPECT_ANY_THROW(child->WriteInt32("X", 4));  // no scheme type any more
}

// Stored configurations may not nest deeper than the limit: a hostile file cannot make the
// copies, comparisons and destruction recurse without bound.
TEST_F(ConfigTreeTest, NestingDepthIsLimited) {
  auto* list = testing::Elem(root.get())->Elements();
  TQZConfigElement* e = nullptr;
  // Root stands at depth 1, so with a limit of 512 the loop adds 511 elements. Leaf declares no
  // children, so the chain uses CreateElement, which is given the type directly, instead of Add,
  // which would refuse the name.
  for (int depth = 2; depth <= kConfigMaxDepth; ++depth) {
    e = list->CreateElement("A", leaf.get(), nullptr);
    list = e->Elements();
  }
  EXPECT_EQ(e->Depth(), kConfigMaxDepth);
  EXPECT_EQ(ErrorOf([&] { list->CreateElement("A", leaf.get(), nullptr); }),
            "Configuration elements are nested deeper than 512 levels");
  EXPECT_EQ(list->Count(), 0);
  // The deep tree copies and compares within the limit.
  auto doc = CreateConfig(scheme.get());
  auto copy = doc->get_Elements()->Add("Root", nullptr);
  copy.As<IQZConfigPersist>()->Load(root.As<IQZConfigReaderElement>().get());
  EXPECT_TRUE(testing::Elem(copy.get())->IsEqual(root.As<IQZConfigReaderElement>().get()));
}

}  // namespace
}  // namespace qz
