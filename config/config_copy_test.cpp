#include "config/config_copy.h"

#include <gtest/gtest.h>

#include "config/config_binary.h"
#include "config/config_xml.h"
#include "config/testing/config_test_types.h"
#include "storage/intf_stream.h"
#include "storage/plain_stream.h"

namespace qz {
namespace {

using testing::TypeMaker;

class ConfigCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    item = TypeMaker("ItemT").Int32("X").StringEx("S", "def").Get();
    plain = TypeMaker("PlainT").Get();
    node = TypeMaker("Node").Int32Ex("N", 3).Seq("Item", item).Elem("Child", item).Get();
    scheme = testing::SchemeWith({{"Root", node}, {"Plain", plain}, {"Other", node}});
  }

  Ref<IQZConfigWriterElement> NewRoot(Ref<IQZConfig>& doc) {
    doc = CreateConfig(scheme.get());
    return doc->get_Elements()->Add("Root", nullptr);
  }

  // Root with N, two sequence items, a child and a third item after the child.
  Ref<IQZConfigWriterElement> Filled(Ref<IQZConfig>& doc) {
    auto root = NewRoot(doc);
    root->WriteInt32("N", 9);
    auto seq = root->get_Elements()->GetSequence("Item");
    seq->Add(nullptr)->WriteInt32("X", 1);
    seq->Add(nullptr)->WriteInt32("X", 2);
    root->get_Elements()->Add("Child", nullptr)->WriteString("S", "c");
    seq->Add(nullptr)->WriteInt32("X", 3);
    return root;
  }

  static std::vector<std::string> Names(IQZConfigWriterElement* e) {
    std::vector<std::string> names;
    auto list = e->get_Elements();
    for (int32_t i = 0; i < list->get_Count(); ++i) names.push_back(list->getItem(i)->get_Name());
    return names;
  }

  Ref<IQZConfigSchemeType> item, plain, node;
  Ref<TQZInterfacedConfigScheme> scheme;
};

TEST_F(ConfigCopyTest, SaveCopiesAssignedValuesAndChildrenInOrder) {
  Ref<IQZConfig> a, b;
  auto src = Filled(a);
  auto dst = NewRoot(b);
  src.As<IQZConfigPersist>()->Save(dst.get());
  EXPECT_EQ(Names(dst.get()), (std::vector<std::string>{"Item", "Item", "Child", "Item"}));
  auto r = dst.As<IQZConfigReaderElement>();
  EXPECT_EQ(r->ReadInt32("N"), 9);
  EXPECT_FALSE(r->get_Elements()->getItem(0)->IsAssigned("S"));  // defaults are not copied
  EXPECT_EQ(r->get_Elements()->getItem(3)->ReadInt32("X"), 3);
  EXPECT_TRUE(testing::Elem(dst.get())->IsEqual(src.As<IQZConfigReaderElement>().get()));
  EXPECT_TRUE(a->Equals(b.get()));
}

TEST_F(ConfigCopyTest, LoadSkipsEmptyAttributesAndAppendsChildren) {
  Ref<IQZConfig> a, b;
  auto src = NewRoot(a);
  src->WriteInt32("N", 3);  // the default: stays unassigned
  src->get_Elements()->Add("Child", nullptr);
  auto dst = NewRoot(b);
  dst->get_Elements()->Add("Item", nullptr);
  dst.As<IQZConfigPersist>()->Load(src.As<IQZConfigReaderElement>().get());
  auto r = dst.As<IQZConfigReaderElement>();
  EXPECT_FALSE(r->IsAssigned("N"));
  EXPECT_EQ(r->ReadInt32("N"), 3);
  EXPECT_EQ(Names(dst.get()), (std::vector<std::string>{"Item", "Child"}));
  EXPECT_FALSE(r->get_Elements()->getItem(1)->IsAssigned("X"));
}

TEST_F(ConfigCopyTest, DocumentsCopyTheirRootElements) {
  Ref<IQZConfigSchemeType> holder = TypeMaker("Holder").Elem("Root", node).Elem("Plain", plain);
  scheme->AddRootElement("Holder", holder, "");
  Ref<IQZConfig> a;
  Filled(a);
  a->get_Elements()->Add("Plain", nullptr);
  // A document saves its root elements into a writer's children and loads them back.
  auto store = CreateConfig(scheme.get());
  auto h = store->get_Elements()->Add("Holder", nullptr);
  a.As<IQZConfigPersist>()->Save(h.get());
  EXPECT_EQ(Names(h.get()), (std::vector<std::string>{"Root", "Plain"}));
  auto c = CreateConfig(scheme.get());
  c.As<IQZConfigPersist>()->Load(h.As<IQZConfigReaderElement>().get());
  EXPECT_TRUE(a->Equals(c.get()));
  EXPECT_TRUE(c->Equals(a.get()));
  c->Clear();
  EXPECT_FALSE(a->Equals(c.get()));
}

TEST_F(ConfigCopyTest, Equality) {
  Ref<IQZConfig> a, b;
  auto x = Filled(a);
  auto y = Filled(b);
  auto* ex = testing::Elem(x.get());
  EXPECT_TRUE(ex->IsEqual(y.As<IQZConfigReaderElement>().get()));
  y->get_Elements()->getItem(3)->WriteInt32("X", 4);
  EXPECT_FALSE(ex->IsEqual(y.As<IQZConfigReaderElement>().get()));
  EXPECT_FALSE(a->Equals(b.get()));

  // Storage never created equals storage never created; an element whose type has attributes
  // and whose storage exists differs from one without storage even with nothing assigned.
  Ref<IQZConfig> c, d;
  auto p = CreateConfig(scheme.get());
  auto q = CreateConfig(scheme.get());
  auto e1 = testing::Elem(p->get_Elements()->Add("Other", nullptr).get());
  auto e2 = testing::Elem(q->get_Elements()->Add("Other", nullptr).get());
  EXPECT_TRUE(e1->IsEqual(e2));
  e2->Attributes();
  EXPECT_FALSE(e1->IsEqual(e2));
  // A type without attributes: storage or not makes no difference.
  auto f1 = testing::Elem(p->get_Elements()->Add("Plain", nullptr).get());
  auto f2 = testing::Elem(q->get_Elements()->Add("Plain", nullptr).get());
  f2->Attributes();
  EXPECT_TRUE(f1->IsEqual(f2));
}

// Against a reader of another class: attributes through the reads (defaults included), the
// children by position, and the scheme type by instance.
TEST_F(ConfigCopyTest, EqualityWithAnotherImplementation) {
  Ref<IQZConfig> a, b;
  auto x = Filled(a);
  auto y = Filled(b);
  auto* ex = testing::Elem(x.get());
  auto yr = y.As<IQZConfigReaderElement>();
  EXPECT_TRUE(ex->IsEqual(Make<testing::ForwardingReader>(yr).get()));
  // A different type instance with the same name and layout: unequal.
  Ref<IQZConfigSchemeType> twin =
      TypeMaker("Node").Int32Ex("N", 3).Seq("Item", item).Elem("Child", item).Get();
  EXPECT_FALSE(ex->IsEqual(Make<testing::ForwardingReader>(yr, twin).get()));
  // The same type instance again, content changed: in an attribute, then in a child.
  y->WriteInt32("N", 10);
  EXPECT_FALSE(ex->IsEqual(Make<testing::ForwardingReader>(yr).get()));
  y->WriteInt32("N", 9);
  y->get_Elements()->getItem(3)->WriteInt32("X", 4);
  EXPECT_FALSE(ex->IsEqual(Make<testing::ForwardingReader>(yr).get()));
  // A written value equal to the declared default equals an unwritten one through the reads.
  Ref<IQZConfig> c, d;
  auto p = NewRoot(c);
  auto q = NewRoot(d);
  p->WriteInt32("N", 3);
  EXPECT_TRUE(testing::Elem(q.get())->IsEqual(
      Make<testing::ForwardingReader>(p.As<IQZConfigReaderElement>()).get()));
}

TEST_F(ConfigCopyTest, DetachedChildrenOutliveTheFreedDocument) {
  Ref<IQZConfig> doc;
  auto root = Filled(doc);
  Ref<IQZConfigReaderElement> detached =
      root.As<IQZConfigReaderDetach>()->Detach();  // the root leaves its document
  auto child = root->get_Elements()->FindItem("Child");
  Ref<IQZConfigReaderElement> detachedChild = child.As<IQZConfigReaderDetach>()->Detach();
  root = nullptr;
  child = nullptr;
  doc = nullptr;  // the document and its lists are gone
  auto kids = detached->get_Elements();
  ASSERT_EQ(kids->get_Count(), 4);
  EXPECT_EQ(kids->getItem(0)->ReadInt32("X"), 1);
  EXPECT_EQ(kids->getItem(3)->ReadInt32("X"), 3);
  EXPECT_EQ(kids->getItem(2)->get_Name(), "Child");  // the placeholder
  EXPECT_EQ(detached->ReadInt32("N"), 9);
  EXPECT_EQ(detachedChild->ReadString("S"), "c");
  EXPECT_FALSE(detachedChild->get_Parent());
}

TEST_F(ConfigCopyTest, DetachedElementOutlivesItsTree) {
  Ref<IQZConfig> doc;
  auto root = Filled(doc);
  auto child = root->get_Elements()->FindItem("Child");
  Ref<IQZConfigReaderElement> detached = child.As<IQZConfigReaderDetach>()->Detach();
  EXPECT_EQ(detached.get(), child.As<IQZConfigReaderElement>().get());
  EXPECT_FALSE(detached->get_Parent());
  // The list shows a placeholder with the same, shared content.
  auto placeholder = root->get_Elements()->getItem(2);
  EXPECT_NE(placeholder.As<IQZConfigReaderElement>().get(), detached.get());
  EXPECT_EQ(placeholder->get_Name(), "Child");
  placeholder->WriteString("S", "changed");
  EXPECT_EQ(detached->ReadString("S"), "changed");
  // Detach of the placeholder gives the element; of an element outside a list, itself.
  EXPECT_EQ(placeholder.As<IQZConfigReaderDetach>()->Detach().get(), detached.get());
  EXPECT_EQ(detached.As<IQZConfigReaderDetach>()->Detach().get(), detached.get());
  root = nullptr;
  child = nullptr;
  placeholder = nullptr;
  doc = nullptr;
  EXPECT_EQ(detached->get_Name(), "Child");
  EXPECT_EQ(detached->ReadString("S"), "changed");
}

TEST_F(ConfigCopyTest, UndeclaredChildCannotBeSaved) {
  Ref<IQZConfig> a, b;
  auto src = NewRoot(a);
  // Created without a declaration search, as a reader of a foreign form would.
  testing::Elem(src.get())->Elements()->CreateElement("Stray", item.get(), nullptr);
  auto dst = NewRoot(b);
  try {
    src.As<IQZConfigPersist>()->Save(dst.get());
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Schema element with \"Stray\" name was not found.");
  }
}

// ---------------------------------------------------------------------------------------
// Children written under a type other than their declared one.

std::string XmlOf(IQZConfig* config) {
  auto* mem = new TQZMemoryStream();
  Ref<IQZStream> stream = TQZInterfacedStreamAdapter::CreateIntf(mem, false, true);
  WriteConfigXML(config, stream.get(), false);
  return std::string(mem->Data().begin(), mem->Data().end());
}

std::vector<uint8_t> StreamOf(IQZConfig* config) {
  auto* mem = new TQZMemoryStream();
  Ref<IQZStream> stream = TQZInterfacedStreamAdapter::CreateIntf(mem, false, true);
  WriteConfigStream(config, stream.get());
  return mem->Data();
}

class ConfigCopyExplicitTypeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    leaf = TypeMaker("LeafT").String("");
    leafX = TypeMaker("LeafX").Base(leaf).Int32("Extra");
    Ref<IQZConfigSchemeType> root = TypeMaker("RootT").Elem("Leaf", leaf).Seq("Item", leaf);
    scheme = testing::SchemeWith({{"Root", root}});
    scheme->AddType(leafX);
    source = CreateConfig(scheme.get());
    auto r = source->get_Elements()->Add("Root", nullptr);
    auto child = r->get_Elements()->AddEx("Leaf", true, leafX.get(), false);
    child->WriteString("", "v");
    child->WriteInt32("Extra", 4);
    r->get_Elements()->GetSequence("Item")->Add(leafX.get())->WriteInt32("Extra", 5);
    sourceRoot = testing::Elem(r.get());
  }

  // An empty document with its root, and the root's tree element.
  TQZConfigElement* NewRoot(Ref<IQZConfig>& doc) {
    doc = CreateConfig(scheme.get());
    return testing::Elem(doc->get_Elements()->Add("Root", nullptr).get());
  }

  Ref<IQZConfigSchemeType> leaf, leafX;
  Ref<TQZInterfacedConfigScheme> scheme;
  Ref<IQZConfig> source;
  TQZConfigElement* sourceRoot = nullptr;
};

TEST_F(ConfigCopyExplicitTypeTest, SavedCopyWritesTheSameFormsAsTheOriginal) {
  Ref<IQZConfig> copy;
  sourceRoot->Save(NewRoot(copy));
  const std::string xml = XmlOf(source.get());
  EXPECT_NE(xml.find("<Leaf xsi:type=\"LeafX\" Extra=\"4\">v</Leaf>"), std::string::npos);
  EXPECT_NE(xml.find("<Item xsi:type=\"LeafX\" Extra=\"5\"/>"), std::string::npos);
  EXPECT_EQ(XmlOf(copy.get()), xml);
  EXPECT_EQ(StreamOf(copy.get()), StreamOf(source.get()));
}

// A loaded child of another type than its declaration keeps that type as its explicit type,
// so the copy writes the same forms as the original (without the mark its own attributes
// could not be read back from the XML form).
TEST_F(ConfigCopyExplicitTypeTest, LoadedCopyKeepsTheExplicitType) {
  Ref<IQZConfig> copy;
  TQZConfigElement* root = NewRoot(copy);
  root->Load(sourceRoot);
  ASSERT_EQ(root->Elements()->Count(), 2);
  for (int32_t i = 0; i < 2; ++i) {
    TQZConfigElement* child = root->Elements()->ItemAt(i);
    SCOPED_TRACE(child->Name());
    EXPECT_EQ(child->get_SchemeType().get(), leafX.get());
    EXPECT_EQ(child->ExplicitSchemeType(), leafX.get());
    EXPECT_EQ(child->ReadInt32("Extra"), i == 0 ? 4 : 5);
  }
  EXPECT_TRUE(source->Equals(copy.get()));
  EXPECT_EQ(XmlOf(copy.get()), XmlOf(source.get()));
  EXPECT_EQ(StreamOf(copy.get()), StreamOf(source.get()));
}

}  // namespace
}  // namespace qz
