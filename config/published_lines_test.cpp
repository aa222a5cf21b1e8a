// The table's element lines (groups, children, sequences, parts, inline parts), GUID properties,
// attribute priorities, interface accessors, declared keys, defaults taken from the table, the
// load that reads every attribute before it assigns one, and a chain's lines in one flat type.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "config/config_tree.h"
#include "config/persist_object.h"
#include "config/scheme_class.h"
#include "config/scheme_service.h"
#include "core/errors/except_utils.h"
#include "core/testing/error_of.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::kNoError;

// Any value other than TGUID{} would serve, as the tests need to tell it from an unset one.
constexpr TGUID kSomeGuid = Guid("{0D7E3A51-6B64-4C0B-9D43-3F9B1A2C7E10}");

class TQZLinesLeaf : public TQZConfigPersistInterfacedObject {
  QZ_CLASS(TQZLinesLeaf, TQZConfigPersistInterfacedObject)
  QZ_PUBLISHED(TQZLinesLeaf)

 public:
  // The table is the one place that states the default: the field starts at 0 and
  // InitPublishedDefaults makes it 7.
  TQZLinesLeaf() { InitPublishedDefaults(this); }
  int32_t GetValue() const { return fValue; }
  void SetValue(int32_t v) { fValue = v; }

 private:
  int32_t fValue{};
};
QZ_PUBLISHED_PROPERTIES(TQZLinesLeaf, QZ_PROP(Value).Default(7).Caption("Value"))

// Accessors in the interface style: the loads go through the setter.
class TQZLinesNode : public TQZConfigPersistInterfacedObject {
  QZ_CLASS(TQZLinesNode, TQZConfigPersistInterfacedObject)
  QZ_PUBLISHED(TQZLinesNode)

 public:
  TQZLinesNode() { InitPublishedDefaults(this); }
  TGUID GetId() const { return fId; }
  void SetId(const TGUID& v) { fId = v; }
  int32_t get_Level() { return fLevel; }
  void set_Level(int32_t v) {
    // Counting the calls lets a test tell a load through the setter from a value written straight
    // to the field.
    ++fLevelSets;
    fLevel = v;
  }
  std::string get_Label() { return fLabel; }
  void set_Label(std::string_view v) { fLabel = v; }
  int32_t LevelSets() const { return fLevelSets; }
  // Hands out the list itself, so a test can add leaves to the node before saving it.
  std::vector<Ref<TQZLinesLeaf>>& Leaves() { return fLeaves; }

 private:
  TGUID fId{};
  int32_t fLevel{};
  std::string fLabel;
  int32_t fLevelSets = 0;
  std::vector<Ref<TQZLinesLeaf>> fLeaves;
};
// Level and Label name the group "Common", so they are attributes of that child element and not of
// the node. The group has its own line, as registration refuses an attribute whose group is not
// declared.
QZ_PUBLISHED_PROPERTIES(TQZLinesNode, QZ_PROP(Id).Priority(7).Caption("Id"),
                        Group("Common").Caption("Common settings"),
                        QZ_PROP_INTF(Level).Default(3).In("Common").Caption("Level"),
                        QZ_PROP_INTF(Label).Default("node").In("Common").Caption("Label"),
                        Sequence<&TQZLinesNode::fLeaves>("Leaf").Caption("Leaf"))

// A host whose table takes in a contained node's lines.
class TQZLinesHost : public TQZConfigPersistInterfacedObject {
  QZ_CLASS(TQZLinesHost, TQZConfigPersistInterfacedObject)
  QZ_PUBLISHED(TQZLinesHost)

 public:
  // The node is made in the initialiser list, so Node() has an object to answer when the body
  // works through the table, which has a Part line.
  TQZLinesHost() : fNode(Make<TQZLinesNode>()) { InitPublishedDefaults(this); }
  TQZLinesNode* Node() const { return fNode.get(); }
  int32_t GetSize() const { return fSize; }
  void SetSize(int32_t v) { fSize = v; }

 private:
  Ref<TQZLinesNode> fNode;
  int32_t fSize{};
};
// The order of the lines is the order in the scheme: Size comes first, then the node's Id, because
// the part stands second.
QZ_PUBLISHED_PROPERTIES(TQZLinesHost, QZ_PROP(Size).Default(1).Caption("Size"),
                        Part<&TQZLinesHost::Node>("Node"))

// The second attribute refuses large values.
void RefuseLarge(const TQZObject*, int64_t v) {
  // The limit itself passes: 100 is accepted, while 101 or the 500 used below raises.
  if (v > 100) CreateError("too large")->Raise();
}
class TQZLinesChecked : public TQZConfigPersistInterfacedObject {
  QZ_CLASS(TQZLinesChecked, TQZConfigPersistInterfacedObject)
  QZ_PUBLISHED(TQZLinesChecked)

 public:
  int32_t GetFirst() const { return fFirst; }
  void SetFirst(int32_t v) { fFirst = v; }
  int32_t GetSecond() const { return fSecond; }
  void SetSecond(int32_t v) { fSecond = v; }

 private:
  int32_t fFirst = 0;
  int32_t fSecond = 0;
};
// First is read without a check and Second may be refused after it. That order is what shows
// whether a load assigns while it is still reading.
QZ_PUBLISHED_PROPERTIES(TQZLinesChecked, QZ_PROP(First).Caption("First"),
                        QZ_PROP(Second).Check(&RefuseLarge).Caption("Second"))

// Children streamed by member functions of the class: an optional "Memo" element and the items
// of a list as the sequence "Item".
class TQZLinesList : public TQZConfigPersistInterfacedObject {
  QZ_CLASS(TQZLinesList, TQZConfigPersistInterfacedObject)
  QZ_PUBLISHED(TQZLinesList)

 public:
  std::vector<int32_t> Values;
  std::string Memo;
  // Collects into a local list and assigns at the end, so an item that fails to read leaves Values
  // alone. With no sequence to walk, Values becomes empty.
  void LoadItems(IQZConfigReaderElement* parent) {
    std::vector<int32_t> values;
    if (auto seq = parent->get_Elements()->GetSequence("Item"))
      while (seq->MoveNext()) values.push_back(seq->get_Current()->ReadInt32("Value"));
    Values = values;
  }
  void SaveItems(IQZConfigWriterElement* parent) {
    auto seq = parent->get_Elements()->GetSequence("Item");
    // Each number becomes an element of the leaf's type with its Value attribute; no leaf object
    // is made. Written directly, a 7 is stored too, although it is the leaf's default.
    for (int32_t v : Values)
      seq->Add(TQZLinesLeaf::PublishedSchemeType().get())->WriteInt32("Value", v);
  }
  void LoadMemo(IQZConfigReaderElement* parent) {
    auto memo = parent->get_Elements()->FindItem("Memo");
    // A missing element reads as an empty memo, the counterpart of SaveMemo, which adds no element
    // for an empty one.
    Memo = memo ? memo->ReadString("Value") : std::string();
  }
  void SaveMemo(IQZConfigWriterElement* parent) {
    if (!Memo.empty()) parent->get_Elements()->Add("Memo", nullptr)->WriteString("Value", Memo);
  }
  // Gives out the scheme type of a private nested class; the table of TQZLinesStaged uses it as
  // well.
  static Ref<IQZConfigSchemeType> MemoType() { return TQZLinesMemo::PublishedSchemeType(); }

 private:
  // Serves for its scheme type alone. Its accessors hold nothing, and the text passes through
  // LoadMemo and SaveMemo instead.
  class TQZLinesMemo : public TQZConfigPersistInterfacedObject {
    QZ_CLASS(TQZLinesMemo, TQZConfigPersistInterfacedObject)
    QZ_PUBLISHED(TQZLinesMemo)

   public:
    std::string GetValue() const { return {}; }
    void SetValue(std::string_view) {}
  };
  // The function names the private class TQZLinesMemo as a template argument, which takes a
  // friend.
  friend void RegisterLinesList();
};
QZ_PUBLISHED_PROPERTIES(TQZLinesList::TQZLinesMemo, QZ_PROP(Value).Caption("Value"))
QZ_PUBLISHED_PROPERTIES(
    TQZLinesList,
    CollectionItems<&TQZLinesList::LoadItems, &TQZLinesList::SaveItems>(
        []() -> Ref<IQZConfigSchemeType> { return TQZLinesLeaf::PublishedSchemeType(); }),
    ChildElement<&TQZLinesList::LoadMemo, &TQZLinesList::SaveMemo>("Memo", &TQZLinesList::MemoType,
                                                                   false, true)
        .Caption("Memo"))
void RegisterLinesList() { RegisterPublishedClasses<TQZLinesList::TQZLinesMemo, TQZLinesList>(); }

// Child lines that read before anything is assigned: a child element whose loader answers what
// assigns it, and a sequence of items whose second attribute refuses large values.
class TQZLinesStaged : public TQZConfigPersistInterfacedObject {
  QZ_CLASS(TQZLinesStaged, TQZConfigPersistInterfacedObject)
  QZ_PUBLISHED(TQZLinesStaged)

 public:
  int32_t GetSize() const { return fSize; }
  void SetSize(int32_t v) { fSize = v; }
  // Unlike TQZLinesList::LoadMemo, this assigns nothing itself. It reads the text now and returns
  // a function that sets Memo later, once the other lines have been read too. The text is captured
  // by value, but the object by pointer, so the function must run while the object lives.
  std::function<void()> ReadMemo(IQZConfigReaderElement* parent) {
    auto memo = parent->get_Elements()->FindItem("Memo");
    std::string value = memo ? memo->ReadString("Value") : std::string();
    return [this, value] { Memo = value; };
  }
  void SaveMemo(IQZConfigWriterElement* parent) {
    if (!Memo.empty()) parent->get_Elements()->Add("Memo", nullptr)->WriteString("Value", Memo);
  }
  std::string Memo;
  // An item here can be refused by the check on its Second, which gives the table a child line
  // that fails in the middle of a load.
  std::vector<Ref<TQZLinesChecked>> Checked;

 private:
  int32_t fSize = 0;
};
// Checked stands last on purpose: when one of its items is refused, Size and Memo have already
// been read, and a load that assigned early would show it.
QZ_PUBLISHED_PROPERTIES(TQZLinesStaged, QZ_PROP(Size).Caption("Size"),
                        ChildElement<&TQZLinesStaged::ReadMemo, &TQZLinesStaged::SaveMemo>(
                            "Memo", &TQZLinesList::MemoType, false, true)
                            .Caption("Memo"),
                        Sequence<&TQZLinesStaged::Checked>("Checked").Caption("Checked"))

class PublishedLines : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterPublishedClasses<TQZLinesLeaf, TQZLinesNode, TQZLinesHost, TQZLinesChecked>();
    // A separate call because the memo class is private to TQZLinesList and cannot be named in the
    // list above.
    RegisterLinesList();
    RegisterPublishedClass<TQZLinesStaged>();
  }
  Ref<IQZConfigWriterElement> NewElement(IQZConfigSchemeType* type) {
    // Holds the tree of the latest element. A second call in the same test replaces it, and
    // earlier elements then rest on the references the test itself holds.
    fConfig = CreateConfig(CreateScheme("Root", type).get());
    return fConfig->get_Elements()->Add("Root", type);
  }
  Ref<IQZConfig> fConfig;
};

TEST_F(PublishedLines, ConstructorsTakeTheTablesDefaults) {
  auto node = Make<TQZLinesNode>();
  EXPECT_EQ(node->get_Level(), 3);
  EXPECT_EQ(node->get_Label(), "node");
  EXPECT_EQ(Make<TQZLinesHost>()->GetSize(), 1);
  EXPECT_EQ(Make<TQZLinesLeaf>()->GetValue(), 7);
  // The scheme carries the same defaults.
  auto common = TQZLinesNode::PublishedSchemeType()->FindElement("Common")->get_SchemeType();
  EXPECT_EQ(common->FindAttribute("Label").As<IQZConfigSchemeAttributeString>()->get_Default(),
            "node");
  EXPECT_EQ(common->FindAttribute("Level").As<IQZConfigSchemeAttributeInt32>()->get_Default(), 3);
}

TEST_F(PublishedLines, SchemeFollowsTheLines) {
  auto type = TQZLinesNode::PublishedSchemeType();
  auto id = type->FindAttribute("Id");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->get_DataType(), sdtGuid);
  EXPECT_EQ(id->get_Priority(), 7u);
  EXPECT_FALSE(type->FindAttribute("Level"));  // in the group's element
  auto common = type->FindElement("Common");
  ASSERT_TRUE(common);
  EXPECT_EQ(common->get_Caption(), "Common settings");
  // A group declared without the optional flag is a required element. It is written even when all
  // its values are defaults, which the round trip below relies on when it looks inside "Common".
  EXPECT_FALSE(common->get_Optional());
  EXPECT_TRUE(common->get_SchemeType()->FindAttribute("Level"));
  auto leaf = type->FindElement("Leaf");
  ASSERT_TRUE(leaf);
  EXPECT_TRUE(leaf->get_IsSequence());
  EXPECT_TRUE(leaf->get_SchemeType()->IsSameAs(TQZLinesLeaf::PublishedSchemeType().get()));
  // A part's lines join the host's type where the part stands.
  auto host = TQZLinesHost::PublishedSchemeType();
  EXPECT_EQ(host->get_Attributes()->getItem(0)->get_Name(), "Size");
  EXPECT_EQ(host->get_Attributes()->getItem(1)->get_Name(), "Id");
  EXPECT_TRUE(host->FindElement("Common"));
  EXPECT_TRUE(host->FindElement("Leaf"));
}

TEST_F(PublishedLines, EveryLineRoundTrips) {
  auto src = Make<TQZLinesHost>();
  src->SetSize(4);
  TQZLinesNode* n = src->Node();
  n->SetId(kSomeGuid);
  n->set_Level(9);
  n->set_Label("relabelled");
  // 7 is the leaf's default and 11 is not, so the sequence has one leaf whose value is left out
  // and one whose value is written. Both must come back, in order.
  for (int32_t v : {7, 11}) {
    auto leaf = Make<TQZLinesLeaf>();
    leaf->SetValue(v);
    n->Leaves().push_back(leaf);
  }
  auto w = NewElement(TQZLinesHost::PublishedSchemeType().get());
  src->Save(w.get());
  auto r = w.As<IQZConfigReaderElement>();
  EXPECT_TRUE(r->IsAssigned("Id"));
  ASSERT_TRUE(r->get_Elements()->FindItem("Common"));
  EXPECT_EQ(r->get_Elements()->FindItem("Common")->ReadString("Label"), "relabelled");

  auto dst = Make<TQZLinesHost>();
  // Taken after construction, so calls made while the defaults were set do not count; the load
  // must add exactly one.
  const int32_t setsBefore = dst->Node()->LevelSets();
  dst->Load(r.get());
  EXPECT_EQ(dst->GetSize(), 4);
  EXPECT_EQ(dst->Node()->GetId(), kSomeGuid);
  EXPECT_EQ(dst->Node()->get_Level(), 9);
  EXPECT_EQ(dst->Node()->LevelSets(), setsBefore + 1);  // through the setter
  EXPECT_EQ(dst->Node()->get_Label(), "relabelled");
  ASSERT_EQ(dst->Node()->Leaves().size(), 2u);
  EXPECT_EQ(dst->Node()->Leaves()[0]->GetValue(), 7);
  EXPECT_EQ(dst->Node()->Leaves()[1]->GetValue(), 11);

  // Defaults are not stored and come back on loading.
  auto fresh = Make<TQZLinesHost>();
  auto w2 = NewElement(TQZLinesHost::PublishedSchemeType().get());
  fresh->Save(w2.get());
  auto r2 = w2.As<IQZConfigReaderElement>();
  EXPECT_FALSE(r2->IsAssigned("Size"));
  EXPECT_FALSE(r2->get_Elements()->FindItem("Common")->IsAssigned("Level"));
  // Moved away from the defaults first, so that 3 and "node" after the load can come from nothing
  // but the table.
  dst->Node()->set_Level(1);
  dst->Node()->set_Label("x");
  dst->Load(r2.get());
  EXPECT_EQ(dst->GetSize(), 1);
  EXPECT_EQ(dst->Node()->get_Level(), 3);
  EXPECT_EQ(dst->Node()->get_Label(), "node");
}

TEST_F(PublishedLines, ChildElementsAndCollectionItemsAreOneLineEach) {
  auto type = TQZLinesList::PublishedSchemeType();
  auto items = type->FindElement("Item");
  ASSERT_TRUE(items);
  EXPECT_TRUE(items->get_IsSequence());
  // The table's line gives neither a name nor a caption, so "Item" and this text are what
  // CollectionItems itself supplies.
  EXPECT_EQ(items->get_Caption(), "Элемент");
  auto memo = type->FindElement("Memo");
  ASSERT_TRUE(memo);
  EXPECT_FALSE(memo->get_IsSequence());
  EXPECT_TRUE(memo->get_Optional());
  EXPECT_EQ(memo->get_Caption(), "Memo");

  auto src = Make<TQZLinesList>();
  src->Values = {4, 5, 6};
  src->Memo = "note";
  auto w = NewElement(type.get());
  src->Save(w.get());
  auto dst = Make<TQZLinesList>();
  dst->Load(w.As<IQZConfigReaderElement>().get());
  EXPECT_EQ(dst->Values, (std::vector<int32_t>{4, 5, 6}));
  EXPECT_EQ(dst->Memo, "note");
}

TEST_F(PublishedLines, ARefusedAttributeLeavesEveryPropertyUnassigned) {
  auto w = NewElement(TQZLinesChecked::PublishedSchemeType().get());
  w->WriteInt32("First", 5);
  // First is valid and stands before Second, so a load that assigned as it read would leave 5
  // behind.
  w->WriteInt32("Second", 500);
  auto obj = Make<TQZLinesChecked>();
  EXPECT_EQ(ErrorOf([&] { obj->Load(w.As<IQZConfigReaderElement>().get()); }), "too large");
  EXPECT_EQ(obj->GetFirst(), 0);
  EXPECT_EQ(obj->GetSecond(), 0);
  // The same element with 50 in place of 500 loads in full, which shows that the check alone
  // stopped it.
  w->WriteInt32("Second", 50);
  obj->Load(w.As<IQZConfigReaderElement>().get());
  EXPECT_EQ(obj->GetFirst(), 5);
  EXPECT_EQ(obj->GetSecond(), 50);
}

TEST_F(PublishedLines, AChildThatFailsToReadLeavesTheAttributesAndEarlierChildrenUnassigned) {
  auto w = NewElement(TQZLinesStaged::PublishedSchemeType().get());
  w->WriteInt32("Size", 5);
  w->get_Elements()->Add("Memo", nullptr)->WriteString("Value", "note");
  auto seq = w->get_Elements()->GetSequence("Checked");
  auto checkedType = TQZLinesChecked::PublishedSchemeType();
  auto first = seq->Add(checkedType.get());
  first->WriteInt32("First", 1);
  first->WriteInt32("Second", 2);
  auto second = seq->Add(checkedType.get());
  second->WriteInt32("First", 3);
  // 500 is above the limit, so the failure comes at the second item, after Size, Memo and the
  // whole first item have been read.
  second->WriteInt32("Second", 500);
  auto r = w.As<IQZConfigReaderElement>();

  auto obj = Make<TQZLinesStaged>();
  EXPECT_EQ(ErrorOf([&] { obj->Load(r.get()); }), "too large");
  EXPECT_EQ(obj->GetSize(), 0);
  EXPECT_EQ(obj->Memo, "");
  EXPECT_TRUE(obj->Checked.empty());

  // Only the refused value changes. The reader taken earlier is a view of the same element, so it
  // sees the 50 without being fetched again.
  second->WriteInt32("Second", 50);
  obj->Load(r.get());
  EXPECT_EQ(obj->GetSize(), 5);
  EXPECT_EQ(obj->Memo, "note");
  ASSERT_EQ(obj->Checked.size(), 2u);
  EXPECT_EQ(obj->Checked[1]->GetSecond(), 50);
}

// Properties without a default whose absence in a file stands for zero: a GUID written only
// when set, a number and a flag always written (a file of an older version lacks them).
class TQZLinesAbsentZero : public TQZConfigPersistInterfacedObject {
  QZ_CLASS(TQZLinesAbsentZero, TQZConfigPersistInterfacedObject)
  QZ_PUBLISHED(TQZLinesAbsentZero)

 public:
  TGUID Source{};
  int32_t Seed = 0;
  bool Fixed = false;
  // The counterpart of the other three: its line does not say that absence means zero, so an
  // absent value leaves the field as it was.
  int32_t Kept = 0;
  // Decides whether Source is written. The null GUID is left out, and AbsentMeansDefault turns
  // that absence back into the null GUID on loading, so clearing the value survives a round trip.
  bool HasSource() const { return Source != TGUID{}; }
};
QZ_PUBLISHED_PROPERTIES(TQZLinesAbsentZero,
                        QZ_PROP_FIELD(Source, Source)
                            .StoredIf<&TQZLinesAbsentZero::HasSource>()
                            .AbsentMeansDefault()
                            .Caption("Source"),
                        QZ_PROP_FIELD(Seed, Seed).AbsentMeansDefault().Caption("Seed"),
                        QZ_PROP_FIELD(Fixed, Fixed).AbsentMeansDefault().Caption("Fixed"),
                        QZ_PROP_FIELD(Kept, Kept).Caption("Kept"))

TEST_F(PublishedLines, AnAbsentAttributeWithoutDefaultLoadsAsZeroWhereTheLineSaysSo) {
  RegisterPublishedClass<TQZLinesAbsentZero>();
  auto src = Make<TQZLinesAbsentZero>();
  src->Seed = 5;
  auto w = NewElement(TQZLinesAbsentZero::PublishedSchemeType().get());
  src->Save(w.get());
  auto r = w.As<IQZConfigReaderElement>();
  EXPECT_FALSE(r->IsAssigned("Source"));  // the null GUID is not written
  EXPECT_TRUE(r->IsAssigned("Seed"));
  EXPECT_TRUE(r->IsAssigned("Fixed"));

  auto dst = Make<TQZLinesAbsentZero>();
  // Source must be cleared because it is absent, Fixed because a stored false is read. Starting
  // both from other values tells the two ways apart from doing nothing.
  dst->Source = kSomeGuid;
  dst->Fixed = true;
  dst->Load(r.get());
  EXPECT_EQ(dst->Source, TGUID{});
  EXPECT_EQ(dst->Seed, 5);
  EXPECT_FALSE(dst->Fixed);

  // An element of an older version without the attributes: zero where the line says so, the
  // others keep their values.
  auto empty = NewElement(TQZLinesAbsentZero::PublishedSchemeType().get());
  dst->Source = kSomeGuid;
  dst->Fixed = true;
  dst->Kept = 9;
  dst->Load(empty.As<IQZConfigReaderElement>().get());
  EXPECT_EQ(dst->Source, TGUID{});
  // Seed still held 5 from the load before, so the 0 is the work of this one.
  EXPECT_EQ(dst->Seed, 0);
  EXPECT_FALSE(dst->Fixed);
  EXPECT_EQ(dst->Kept, 9);
}

// Has no table of its own. The test builds one by hand, so the line meant to be refused stays out
// of the ordinary registration; the accessors are there to be named and hold nothing. The other
// TQZLinesBad classes below work the same way.
class TQZLinesBadGroup : public TQZConfigPersistInterfacedObject {
  QZ_CLASS(TQZLinesBadGroup, TQZConfigPersistInterfacedObject)

 public:
  int32_t GetValue() const { return 0; }
  void SetValue(int32_t) {}
};

TEST_F(PublishedLines, RegistrationRefusesAnAttributeOfAnUndeclaredGroup) {
  static const TQZPublishedProperty lines[] = {
      Prop<&TQZLinesBadGroup::GetValue, &TQZLinesBadGroup::SetValue>("Value").In("Nowhere")};
  static const TQZPublishedClass cls(&TQZLinesBadGroup::StaticClass, lines);
  EXPECT_EQ(ErrorOf([&] { RegisterPublishedClass(cls); }),
            "Published property TQZLinesBadGroup.Value: inline element not declared in the table");
}

class TQZLinesBadCheck : public TQZConfigPersistInterfacedObject {
  QZ_CLASS(TQZLinesBadCheck, TQZConfigPersistInterfacedObject)

 public:
  std::string GetText() const { return {}; }
  void SetText(std::string_view) {}
};

// A check function takes an int64_t, and a text property has no ordinal value to give it. The
// mismatch is caught at registration and not at the first load.
TEST_F(PublishedLines, RegistrationRefusesAValueCheckOfATextProperty) {
  static const TQZPublishedProperty lines[] = {
      Prop<&TQZLinesBadCheck::GetText, &TQZLinesBadCheck::SetText>("Text").Check(&RefuseLarge)};
  static const TQZPublishedClass cls(&TQZLinesBadCheck::StaticClass, lines);
  EXPECT_EQ(ErrorOf([&] { RegisterPublishedClass(cls); }),
            "Published property TQZLinesBadCheck.Text: value check of a value that is not ordinal");
}

// Needs no members, because the refused line is a group and names no accessor.
class TQZLinesBadKey : public TQZConfigPersistInterfacedObject {
  QZ_CLASS(TQZLinesBadKey, TQZConfigPersistInterfacedObject)
};

// A key comes before the other lines because items are matched by it; an element is no key.
TEST_F(PublishedLines, RegistrationRefusesAKeyThatIsNotAnAttribute) {
  static const TQZPublishedProperty lines[] = {Group("Box").Key()};
  static const TQZPublishedClass cls(&TQZLinesBadKey::StaticClass, lines);
  EXPECT_EQ(ErrorOf([&] { RegisterPublishedClass(cls); }),
            "Published property TQZLinesBadKey.Box: key that is not an attribute");
}

// The named values are 0 to 2, so 3 and -1, which the tests store, are the nearest numbers outside
// the range on either side.
QZ_ENUM(QZ_PublishedLinesTest, TQZLinesLevel, uint8_t, llLow, llMiddle, llHigh)

// A class whose setters report each change unless inside its update bracket, with a secret
// stored as bytes sealed under its owner's name (here: each byte added to the name's length).
class TQZLinesSealed : public TQZConfigPersistInterfacedObject {
  QZ_CLASS(TQZLinesSealed, TQZConfigPersistInterfacedObject)
  QZ_PUBLISHED(TQZLinesSealed)

 public:
  TQZLinesSealed() { InitPublishedDefaults(this); }
  std::string GetOwner() const { return fOwner; }
  void SetOwner(std::string_view v) { Change(fOwner, std::string(v)); }
  TQZLinesLevel GetLevel() const { return fLevel; }
  void SetLevel(TQZLinesLevel v) { Change(fLevel, v); }
  TQZLinesLevel GetPlainLevel() const { return fPlainLevel; }
  void SetPlainLevel(TQZLinesLevel v) { Change(fPlainLevel, v); }
  int32_t GetCount() const { return fCount; }
  void SetCount(int32_t v) {
    // Refuses at assignment, unlike a Check, which refuses while the attributes are being read. A
    // load can therefore fail here with the properties before Count already changed.
    if (v < 0) CreateError("negative count")->Raise();
    Change(fCount, v);
  }
  // An empty secret answers nullopt, which stands for writing no element at all, and not for an
  // element without bytes.
  std::optional<std::vector<uint8_t>> SealedSecret() const {
    if (fSecret.empty()) return std::nullopt;
    std::vector<uint8_t> bytes;
    // Under the owner "ann" each byte goes up by 3, so 'o' is stored as 'o' + 3. The cast keeps
    // the low eight bits; a sum that wraps is brought back by the subtraction in UnsealSecret.
    for (char c : fSecret) bytes.push_back(static_cast<uint8_t>(c + fOwner.size()));
    return bytes;
  }
  // The result depends on the owner at the time of the call: the owner has to be set first, or the
  // bytes are shifted back by the wrong length.
  void UnsealSecret(std::span<const uint8_t> bytes) {
    std::string secret;
    for (uint8_t b : bytes) secret += static_cast<char>(b - fOwner.size());
    Change(fSecret, secret);
  }
  const std::string& Secret() const { return fSecret; }
  void BeginUpdate() { ++fUpdating; }
  void EndUpdate() {
    // Brackets may nest. The outermost end alone reports, once, and just when something changed
    // inside.
    if (--fUpdating == 0 && fPending) {
      fPending = false;
      ++Notified;
    }
  }
  int32_t Notified = 0;

 private:
  template <class V>
  void Change(V& field, V value) {
    // Setting the value a field already has is no change and reports nothing, so loading the same
    // file twice reports once.
    if (field == value) return;
    field = std::move(value);
    // Inside a bracket a change is merely noted, which is how several of them become one report in
    // EndUpdate.
    if (fUpdating > 0)
      fPending = true;
    else
      ++Notified;
  }
  std::string fOwner;
  TQZLinesLevel fLevel{}, fPlainLevel{};
  int32_t fCount{};
  std::string fSecret;
  int32_t fUpdating = 0;
  bool fPending = false;
};
// Owner stands before Secret because unsealing needs the owner's length. Level and PlainLevel
// differ just in OutOfRangeAsDefault, so the same stored number shows what that modifier does.
// LoadBracket names the two calls a load puts around its assignments.
QZ_PUBLISHED_PROPERTIES(
    TQZLinesSealed, LoadBracket<&TQZLinesSealed::BeginUpdate, &TQZLinesSealed::EndUpdate>(),
    QZ_PROP(Owner).Default("").Caption("Owner"),
    QZ_PROP(Level).Default(llMiddle).OutOfRangeAsDefault().Caption("Level"),
    QZ_PROP(PlainLevel).Default(llMiddle).Caption("Plain level"),
    QZ_PROP(Count).Default(0).Caption("Count"),
    Bytes<&TQZLinesSealed::SealedSecret, &TQZLinesSealed::UnsealSecret>("Secret").Caption("Secret"))

TEST_F(PublishedLines, AnEnumerationOutOfItsRangeLoadsAsTheDefaultWhereTheLineSaysSo) {
  RegisterPublishedClass<TQZLinesSealed>();
  auto w = NewElement(TQZLinesSealed::PublishedSchemeType().get());
  w->WriteEnum("Level", 3);
  w->WriteEnum("PlainLevel", 3);
  auto obj = Make<TQZLinesSealed>();
  // Neither the default llMiddle nor a neutral start: if the load kept the old value, or cut 3
  // down to the highest name, the result would be llHigh and the test would fail.
  obj->SetLevel(llHigh);
  LoadPublished(w.As<IQZConfigReaderElement>().get(), *obj);
  EXPECT_EQ(obj->GetLevel(), llMiddle);
  EXPECT_EQ(static_cast<int32_t>(obj->GetPlainLevel()), 3);  // as stored
  // Every named value loads as stored, the first and the last too.
  for (TQZLinesLevel level : {llLow, llHigh}) {
    w->WriteEnum("Level", level);
    LoadPublished(w.As<IQZConfigReaderElement>().get(), *obj);
    EXPECT_EQ(obj->GetLevel(), level);
  }
  w->WriteEnum("Level", -1);
  LoadPublished(w.As<IQZConfigReaderElement>().get(), *obj);
  EXPECT_EQ(obj->GetLevel(), llMiddle);
}

TEST_F(PublishedLines, BytesAreAnOptionalElementAssignedAfterTheAttributesBeforeThem) {
  RegisterPublishedClass<TQZLinesSealed>();
  Ref<IQZConfigSchemeType> type = TQZLinesSealed::PublishedSchemeType();
  Ref<IQZConfigSchemeElement> element = type->get_Elements()->FindItem("Secret");
  ASSERT_TRUE(element);
  EXPECT_TRUE(element->get_Optional());

  auto src = Make<TQZLinesSealed>();
  {
    // A new object has no secret, so the save must leave no trace of the element.
    auto none = NewElement(type.get());
    SavePublished(none.get(), *src);
    EXPECT_FALSE(none.As<IQZConfigReaderElement>()->GetReaderElements()->FindReader("Secret"));
  }

  src->SetOwner("ann");
  // The owner is set first, since its three letters are what is taken off each byte to give "ok".
  src->UnsealSecret(std::vector<uint8_t>{'o' + 3, 'k' + 3});
  ASSERT_EQ(src->Secret(), "ok");
  auto w = NewElement(type.get());
  SavePublished(w.get(), *src);
  auto r = w.As<IQZConfigReaderElement>();
  EXPECT_EQ(r->ReadByteArray("Secret"), (std::vector<uint8_t>{'o' + 3, 'k' + 3}));

  // The secret unseals under the owner the same load assigns.
  auto dst = Make<TQZLinesSealed>();
  // This owner has 18 characters. Unsealing before the load assigns "ann" would take 18 off each
  // byte in place of 3, and the secret would not come out as "ok".
  dst->SetOwner("a much longer name");
  LoadPublished(r.get(), *dst);
  EXPECT_EQ(dst->GetOwner(), "ann");
  EXPECT_EQ(dst->Secret(), "ok");
  // Without the element the setter gets no bytes.
  auto empty = NewElement(type.get());
  LoadPublished(empty.As<IQZConfigReaderElement>().get(), *dst);
  EXPECT_EQ(dst->Secret(), "");
}

TEST_F(PublishedLines, ALoadAssignsInsideItsBracketAndClosesItWhenAnAssignmentFails) {
  RegisterPublishedClass<TQZLinesSealed>();
  Ref<IQZConfigSchemeType> type = TQZLinesSealed::PublishedSchemeType();
  auto w = NewElement(type.get());
  // Three values that differ from what the object holds: "", llMiddle and 0. PlainLevel and Secret
  // are not written and load as what they already are, so they add no change.
  w->WriteString("Owner", "ann");
  w->WriteEnum("Level", llHigh);
  w->WriteInt32("Count", 5);
  auto obj = Make<TQZLinesSealed>();
  obj->Notified = 0;  // the defaults the constructor took
  LoadPublished(w.As<IQZConfigReaderElement>().get(), *obj);
  EXPECT_EQ(obj->Notified, 1);  // three changes, one report
  LoadPublished(w.As<IQZConfigReaderElement>().get(), *obj);
  EXPECT_EQ(obj->Notified, 1);  // nothing changed

  // The setter of Count refuses: the assignments before it stay, the bracket closes.
  w->WriteString("Owner", "bob");
  // Count has no Check, so -1 is read without complaint and is refused by the setter, after Owner
  // has been assigned.
  w->WriteInt32("Count", -1);
  EXPECT_EQ(ErrorOf([&] { LoadPublished(w.As<IQZConfigReaderElement>().get(), *obj); }),
            "negative count");
  EXPECT_EQ(obj->GetOwner(), "bob");
  EXPECT_EQ(obj->GetCount(), 5);
  // The new owner was the one change before the failure. Closing the bracket reports it, which
  // takes the number from 1 to 2; a bracket left open would have held it back.
  EXPECT_EQ(obj->Notified, 2);
  obj->SetCount(6);  // outside any bracket again: reported at once
  EXPECT_EQ(obj->Notified, 3);
}

class TQZLinesBadRange : public TQZConfigPersistInterfacedObject {
  QZ_CLASS(TQZLinesBadRange, TQZConfigPersistInterfacedObject)

 public:
  TQZLinesLevel GetLevel() const { return {}; }
  void SetLevel(TQZLinesLevel) {}
};

// Out of its range the value loads as the line's default: a line without one cannot say so.
TEST_F(PublishedLines, RegistrationRefusesOutOfRangeAsDefaultWithoutADefault) {
  static const TQZPublishedProperty lines[] = {
      Prop<&TQZLinesBadRange::GetLevel, &TQZLinesBadRange::SetLevel>("Level")
          .OutOfRangeAsDefault()};
  static const TQZPublishedClass cls(&TQZLinesBadRange::StaticClass, lines);
  EXPECT_EQ(ErrorOf([&] { RegisterPublishedClass(cls); }),
            "Published property TQZLinesBadRange.Level: out-of-range values loaded as a default, "
            "without an enumeration's default");
}

class TQZLinesOrdered : public TQZConfigPersistInterfacedObject {
  QZ_CLASS(TQZLinesOrdered, TQZConfigPersistInterfacedObject)
  QZ_PUBLISHED(TQZLinesOrdered)

 public:
  int32_t Method = 0;
  TQZLinesLevel Order = llMiddle;
  // The order belongs to the method 3.
  bool IsOrderStored() const { return Method == 3; }
};
// Three modifiers work together on Order. UndeclaredDefault keeps llMiddle out of the scheme, so
// even that value is written; StoredIf writes it for method 3 alone; DefaultWhereNotStored applies
// the same condition to a load and puts llMiddle in place of what the file holds. Method stands
// first because the condition reads it.
QZ_PUBLISHED_PROPERTIES(TQZLinesOrdered, QZ_PROP_FIELD(Method, Method).Default(0).Caption("Method"),
                        QZ_PROP_FIELD(Order, Order)
                            .Default(llMiddle)
                            .UndeclaredDefault()
                            .StoredIf<&TQZLinesOrdered::IsOrderStored>()
                            .AbsentMeansDefault()
                            .DefaultWhereNotStored()
                            .Caption("Order"))

// A default the attribute does not declare is written as any value; a value stored beside
// another method, or none, loads the default.
TEST_F(PublishedLines, AnUndeclaredDefaultIsWrittenAndLoadsWhereTheValueIsNotStored) {
  RegisterPublishedClass<TQZLinesOrdered>();
  auto order = TQZLinesOrdered::PublishedSchemeType()->FindAttribute("Order");
  ASSERT_TRUE(order);
  EXPECT_FALSE(order->get_HasDefault());
  EXPECT_TRUE(order->get_Optional());

  auto src = Make<TQZLinesOrdered>();
  src->Method = 3;
  auto w = NewElement(TQZLinesOrdered::PublishedSchemeType().get());
  src->Save(w.get());
  EXPECT_TRUE(w.As<IQZConfigReaderElement>()->IsAssigned("Order"));  // the default too
  src->Method = 1;
  auto other = NewElement(TQZLinesOrdered::PublishedSchemeType().get());
  src->Save(other.get());
  EXPECT_FALSE(other.As<IQZConfigReaderElement>()->IsAssigned("Order"));

  struct TCase {
    int32_t Method;
    // Empty when the file has no Order attribute.
    std::optional<TQZLinesLevel> Stored;
    TQZLinesLevel Loaded;
  };
  // With method 3 the stored order loads, or the default where none is stored. With methods 1 and
  // 0 a stored llHigh or llLow is passed over for llMiddle.
  const TCase cases[] = {
      {3, llHigh, llHigh},   {3, llLow, llLow},    {3, std::nullopt, llMiddle},
      {1, llHigh, llMiddle}, {0, llLow, llMiddle}, {1, std::nullopt, llMiddle},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Method);
    auto e = NewElement(TQZLinesOrdered::PublishedSchemeType().get());
    e->WriteInt32("Method", c.Method);
    if (c.Stored) e->WriteEnum("Order", *c.Stored);
    auto dst = Make<TQZLinesOrdered>();
    // Starts from a value other than the expected one: llLow where llHigh is due, llHigh
    // otherwise. A load that left Order untouched would fail each case.
    dst->Order = c.Loaded == llHigh ? llLow : llHigh;
    dst->Load(e.As<IQZConfigReaderElement>().get());
    EXPECT_EQ(dst->Method, c.Method);
    EXPECT_EQ(dst->Order, c.Loaded);
  }
}

class TQZLinesBadDefaults : public TQZConfigPersistInterfacedObject {
  QZ_CLASS(TQZLinesBadDefaults, TQZConfigPersistInterfacedObject)

 public:
  int32_t GetValue() const { return 0; }
  void SetValue(int32_t) {}
  bool IsValueStored() const { return true; }
};

// Both modifiers are about a default: lines without one (or without a stored condition to
// judge by) are refused.
TEST_F(PublishedLines, RegistrationRefusesDefaultModifiersWithoutWhatTheyNeed) {
  using T = TQZLinesBadDefaults;
  // The base of the three tables below. It is constant, so each modifier yields a new line and
  // value itself stays without a default or a condition.
  constexpr auto value = Prop<&T::GetValue, &T::SetValue>("Value");
  static const TQZPublishedProperty undeclared[] = {value.UndeclaredDefault()};
  static const TQZPublishedProperty unconditional[] = {value.Default(1).DefaultWhereNotStored()};
  // Has the stored condition but no default, where the table before it has the default but no
  // condition. DefaultWhereNotStored needs both, so the two get the same message.
  static const TQZPublishedProperty noDefault[] = {
      value.StoredIf<&T::IsValueStored>().DefaultWhereNotStored()};
  const std::string undeclaredError =
      "Published property TQZLinesBadDefaults.Value: undeclared default without a default";
  const std::string notStoredError =
      "Published property TQZLinesBadDefaults.Value: default where not stored without a stored "
      "condition and a default";
  const std::pair<std::span<const TQZPublishedProperty>, std::string> cases[] = {
      {undeclared, undeclaredError},
      {unconditional, notStoredError},
      {noDefault, notStoredError},
  };
  for (const auto& [lines, error] : cases) {
    // The cases use the same class in turn, so a refused registration must leave nothing behind
    // that would change the message of the next.
    const TQZPublishedClass cls(&T::StaticClass, lines);
    EXPECT_EQ(ErrorOf([&] { RegisterPublishedClass(cls); }), error);
  }
}

class TQZLinesTwoForms : public TQZConfigPersistInterfacedObject {
  QZ_CLASS(TQZLinesTwoForms, TQZConfigPersistInterfacedObject)

 public:
  std::string GetToken() const { return {}; }
  void SetToken(std::string_view) {}
  std::optional<std::vector<uint8_t>> SealedToken() const { return std::nullopt; }
  void UnsealToken(std::span<const uint8_t>) {}
};

// An older version's plain attribute and the sealed element may share their name; two
// elements may not.
TEST_F(PublishedLines, AnAttributeAndBytesMayShareTheirNameTwoBytesMayNot) {
  using T = TQZLinesTwoForms;
  constexpr auto sealed = Bytes<&T::SealedToken, &T::UnsealToken>("Token");
  static const TQZPublishedProperty twice[] = {sealed, sealed};
  static const TQZPublishedClass twiceClass(&T::StaticClass, twice);
  EXPECT_EQ(ErrorOf([&] { RegisterPublishedClass(twiceClass); }),
            "Published property TQZLinesTwoForms.Token: declared twice");
  // Stored(false) keeps the plain attribute out of a save, while a load can still take it from a
  // file that has it; the bytes are the form that is written. An attribute and an element are told
  // apart by kind, so the shared name is no clash.
  static const TQZPublishedProperty forms[] = {
      Prop<&T::GetToken, &T::SetToken>("Token").Stored(false), sealed};
  static const TQZPublishedClass formsClass(&T::StaticClass, forms);
  // The class was refused just above with another table and is accepted now, so a refusal does not
  // block it.
  EXPECT_EQ(ErrorOf([&] { RegisterPublishedClass(formsClass); }), kNoError);
}

// A contained object kept in an inline element of its host: a label and a sealed note.
class TQZLinesInlined : public TQZConfigPersistInterfacedObject {
  QZ_CLASS(TQZLinesInlined, TQZConfigPersistInterfacedObject)
  QZ_PUBLISHED(TQZLinesInlined)

 public:
  TQZLinesInlined() { InitPublishedDefaults(this); }
  std::string GetLabel() const { return fLabel; }
  void SetLabel(std::string_view v) { fLabel = v; }
  // The bytes are the characters of the note unchanged, so the tests can compare them directly; an
  // empty note writes no element.
  std::optional<std::vector<uint8_t>> SealedNote() const {
    if (fNote.empty()) return std::nullopt;
    return std::vector<uint8_t>(fNote.begin(), fNote.end());
  }
  // An empty span clears the note, which is how a file without the element empties it on loading.
  void UnsealNote(std::span<const uint8_t> bytes) { fNote.assign(bytes.begin(), bytes.end()); }
  const std::string& Note() const { return fNote; }

 private:
  std::string fLabel, fNote;
};
QZ_PUBLISHED_PROPERTIES(TQZLinesInlined, QZ_PROP(Label).Default("plain").Caption("Label"),
                        Bytes<&TQZLinesInlined::SealedNote, &TQZLinesInlined::UnsealNote>("Note"))

// Settings that other versions wrote differently: a key this one ignores, a level that keeps
// its value when stored out of range, options kept when their element is absent (extras take
// their defaults then), and a part in an inline element.
class TQZLinesVersioned : public TQZConfigPersistInterfacedObject {
  QZ_CLASS(TQZLinesVersioned, TQZConfigPersistInterfacedObject)
  QZ_PUBLISHED(TQZLinesVersioned)

 public:
  // The part is made before the body runs, because the table reaches it through Inlined() when the
  // defaults are set.
  TQZLinesVersioned() : fInlined(Make<TQZLinesInlined>()) { InitPublishedDefaults(this); }
  TQZLinesLevel GetLevel() const { return fLevel; }
  void SetLevel(TQZLinesLevel v) { fLevel = v; }
  int32_t GetWidth() const { return fWidth; }
  void SetWidth(int32_t v) { fWidth = v; }
  int32_t GetDepth() const { return fDepth; }
  void SetDepth(int32_t v) { fDepth = v; }
  TQZLinesInlined* Inlined() const { return fInlined.get(); }

 private:
  TQZLinesLevel fLevel{};
  int32_t fWidth{}, fDepth{};
  Ref<TQZLinesInlined> fInlined;
};
// Options and Extras differ just in KeptWhereAbsent: when both elements are missing, a Width of 9
// stays 9 while a Depth of 3 goes back to 2. Legacy is declared without accessors, so the scheme
// knows the key but no value stands behind it. OutOfRangeKept leaves Level as it was when the
// stored number has no name.
QZ_PUBLISHED_PROPERTIES(TQZLinesVersioned,
                        Declared<TQZLinesLevel>("Legacy").Default(llHigh).Caption("Legacy"),
                        QZ_PROP(Level).Default(llMiddle).OutOfRangeKept().Caption("Level"),
                        Group("Options", true).KeptWhereAbsent().Caption("Options"),
                        QZ_PROP(Width).Default(5).In("Options").Caption("Width"),
                        Group("Extras", true).Caption("Extras"),
                        QZ_PROP(Depth).Default(2).In("Extras").Caption("Depth"),
                        InlinePart<&TQZLinesVersioned::Inlined>("Inlined").Caption("Inlined"))

// The same settings, the level restated with another default, and a line of its own.
class TQZLinesVersionedAgain : public TQZLinesVersioned {
  QZ_CLASS(TQZLinesVersionedAgain, TQZLinesVersioned)
  QZ_PUBLISHED(TQZLinesVersionedAgain)

 public:
  bool GetExtra() const { return fExtra; }
  void SetExtra(bool v) { fExtra = v; }

 private:
  bool fExtra = false;
};
// Level is written after Extra here, but Restated puts it where the base class has it. The
// attributes of the whole chain run Legacy, Level, Extra.
QZ_PUBLISHED_PROPERTIES(TQZLinesVersionedAgain, QZ_PROP(Extra).Default(false).Caption("Extra"),
                        Prop<&TQZLinesVersioned::GetLevel, &TQZLinesVersioned::SetLevel>("Level")
                            .Default(llHigh)
                            .OutOfRangeKept()
                            .Caption("Level again")
                            .Restated())

// The owner restated with a default of its own: the secret sealed under the owner still opens
// under the owner the same load gives.
class TQZLinesSealedAgain : public TQZLinesSealed {
  QZ_CLASS(TQZLinesSealedAgain, TQZLinesSealed)
  QZ_PUBLISHED(TQZLinesSealedAgain)
};
// This line belongs to a derived class, whose lines follow those of the base. Assigned there,
// Owner would come after Secret; taking the place of the base's line keeps it before the bytes
// that depend on it.
QZ_PUBLISHED_PROPERTIES(TQZLinesSealedAgain,
                        Prop<&TQZLinesSealed::GetOwner, &TQZLinesSealed::SetOwner>("Owner")
                            .Default("guest")
                            .Caption("Owner")
                            .Restated())

TEST_F(PublishedLines, DeclaredAttributesAndInlinePartsAreWhatTheSchemeSays) {
  RegisterPublishedClass<TQZLinesVersioned>();
  Ref<IQZConfigSchemeType> type = TQZLinesVersioned::PublishedSchemeType();
  Ref<IQZConfigSchemeAttribute> legacy = type->FindAttribute("Legacy");
  ASSERT_TRUE(legacy);
  EXPECT_TRUE(legacy->get_Optional());
  EXPECT_EQ(legacy->get_DataType(), sdtEnum);
  EXPECT_EQ(legacy.As<IQZConfigSchemeAttributeEnum>()->get_Default(), llHigh);
  EXPECT_EQ(legacy->get_Caption(), "Legacy");
  // The part's lines are the inline element's, not the host's.
  EXPECT_FALSE(type->FindAttribute("Label"));
  Ref<IQZConfigSchemeElement> inlined = type->FindElement("Inlined");
  ASSERT_TRUE(inlined);
  EXPECT_TRUE(inlined->get_Optional());
  EXPECT_EQ(inlined->get_Caption(), "Inlined");
  EXPECT_TRUE(inlined->get_SchemeType()->FindAttribute("Label"));
  EXPECT_TRUE(inlined->get_SchemeType()->FindElement("Note"));

  // Saved: never the declared key; the part's element always, its values inside it.
  auto src = Make<TQZLinesVersioned>();
  {
    // Nothing has been changed in the object, yet the part's element is written. The note inside
    // it is missing because an empty note answers nullopt.
    auto fresh = NewElement(type.get());
    SavePublished(fresh.get(), *src);
    auto r = fresh.As<IQZConfigReaderElement>();
    EXPECT_FALSE(r->IsAssigned("Legacy"));
    ASSERT_TRUE(r->GetReaderElements()->FindReader("Inlined"));
    EXPECT_FALSE(
        r->GetReaderElements()->FindReader("Inlined")->GetReaderElements()->FindReader("Note"));
  }
  // Level, Width, Depth, the label and the note are all moved off their defaults, so a new object
  // can match them after loading just by reading them.
  src->SetLevel(llLow);
  src->SetWidth(9);
  src->SetDepth(3);
  src->Inlined()->SetLabel("boxed");
  src->Inlined()->UnsealNote(std::vector<uint8_t>{'n', 'b'});
  auto w = NewElement(type.get());
  SavePublished(w.get(), *src);
  auto r = w.As<IQZConfigReaderElement>();
  EXPECT_FALSE(r->IsAssigned("Legacy"));
  Ref<IQZConfigReaderElement> part = r->GetReaderElements()->FindReader("Inlined");
  ASSERT_TRUE(part);
  EXPECT_EQ(part->ReadString("Label"), "boxed");
  EXPECT_EQ(part->ReadByteArray("Note"), (std::vector<uint8_t>{'n', 'b'}));
  auto dst = Make<TQZLinesVersioned>();
  LoadPublished(r.get(), *dst);
  EXPECT_EQ(dst->GetLevel(), llLow);
  EXPECT_EQ(dst->GetWidth(), 9);
  EXPECT_EQ(dst->GetDepth(), 3);
  EXPECT_EQ(dst->Inlined()->GetLabel(), "boxed");
  EXPECT_EQ(dst->Inlined()->Note(), "nb");
}

// What a file of another version holds, and what the loaded object keeps or takes.
TEST_F(PublishedLines, KeptValuesDeclaredKeysAndAbsentPartsLoadAsTheLinesSay) {
  RegisterPublishedClass<TQZLinesVersioned>();
  Ref<IQZConfigSchemeType> type = TQZLinesVersioned::PublishedSchemeType();
  struct TCase {
    // Write fills the element as a file would; the fields after it are what the object must hold
    // once loaded.
    const char* Name;
    std::function<void(IQZConfigWriterElement*)> Write;
    TQZLinesLevel Level;
    int32_t Width, Depth;
    const char* Label;
    const char* Note;
  };
  // Loaded into an object holding llHigh, 9, 3, "boxed" and "nb".
  const TCase cases[] = {
      {"nothing stored: the options kept, the rest their defaults", [](IQZConfigWriterElement*) {},
       llMiddle, 9, 2, "plain", ""},
      {"a level out of range is kept, a declared key ignored",
       [](IQZConfigWriterElement* e) {
         // 7 is past the last name, so the object's llHigh stays. Legacy carries a valid llLow,
         // which must not find its way into Level.
         e->WriteEnum("Level", 7);
         e->WriteEnum("Legacy", llLow);
       },
       llHigh, 9, 2, "plain", ""},
      {"a level below the range is kept too",
       [](IQZConfigWriterElement* e) { e->WriteEnum("Level", -1); }, llHigh, 9, 2, "plain", ""},
      {"a level in range loads", [](IQZConfigWriterElement* e) { e->WriteEnum("Level", llLow); },
       llLow, 9, 2, "plain", ""},
      {"the options' element present without the width: its default",
       [](IQZConfigWriterElement* e) { e->get_Elements()->Add("Options", nullptr); }, llMiddle, 5,
       2, "plain", ""},
      {"the options and extras stored",
       [](IQZConfigWriterElement* e) {
         // 4 and 8 are neither the starting values 9 and 3 nor the defaults 5 and 2, so they can
         // only have come from the file.
         e->get_Elements()->Add("Options", nullptr)->WriteInt32("Width", 4);
         e->get_Elements()->Add("Extras", nullptr)->WriteInt32("Depth", 8);
       },
       llMiddle, 4, 8, "plain", ""},
      {"the part's element with a label, without a note",
       [](IQZConfigWriterElement* e) {
         // The element is present, so its label loads, while the note missing inside it is cleared
         // and does not stay "nb".
         e->get_Elements()->Add("Inlined", nullptr)->WriteString("Label", "other");
       },
       llMiddle, 9, 2, "other", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto e = NewElement(type.get());
    c.Write(e.get());
    auto obj = Make<TQZLinesVersioned>();
    // The starting values all differ from the defaults, so a kept value cannot be taken for a
    // reset one: a Width of 9 means kept, 5 means the default.
    obj->SetLevel(llHigh);
    obj->SetWidth(9);
    obj->SetDepth(3);
    obj->Inlined()->SetLabel("boxed");
    obj->Inlined()->UnsealNote(std::vector<uint8_t>{'n', 'b'});
    LoadPublished(e.As<IQZConfigReaderElement>().get(), *obj);
    EXPECT_EQ(obj->GetLevel(), c.Level);
    EXPECT_EQ(obj->GetWidth(), c.Width);
    EXPECT_EQ(obj->GetDepth(), c.Depth);
    EXPECT_EQ(obj->Inlined()->GetLabel(), c.Label);
    EXPECT_EQ(obj->Inlined()->Note(), c.Note);
  }
  // A reset leaves the declared key alone (it has no value) and resets the part.
  auto obj = Make<TQZLinesVersioned>();
  obj->Inlined()->SetLabel("boxed");
  ResetPublished(*obj);
  EXPECT_EQ(obj->Inlined()->GetLabel(), "plain");
}

// A chain's lines in one type without a base: the ancestors' first, a restated line where its
// ancestor's stands; a load assigns it there too, so a line after it sees the loaded value.
TEST_F(PublishedLines, AClassChainDefinesOneFlatTypeWithRestatedLinesInTheirPlace) {
  RegisterPublishedClasses<TQZLinesVersioned, TQZLinesVersionedAgain>();
  static TQZSchemeTypeCell cell;
  Ref<IQZConfigSchemeType> flat =
      GetClassSchemeType(cell, TQZSchemeBuildProc([](IQZPublishedConfigSchemeTypeBuilder* b) {
                           b->SetName("TQZLinesFlat");
                           DefinePublishedClassChain(b, TQZLinesVersionedAgain::PublishedClass());
                         }));
  EXPECT_FALSE(flat->get_BaseType());
  Ref<IQZConfigSchemeAttributes> attributes = flat->get_Attributes();
  std::vector<std::string> names;
  for (int32_t i = 0; i < attributes->get_Count(); ++i)
    names.push_back(attributes->getItem(i)->get_Name());
  // Width and Depth are not in the list because they belong to the group elements, nor is Label,
  // which belongs to the inline part.
  EXPECT_EQ(names, (std::vector<std::string>{"Legacy", "Level", "Extra"}));
  Ref<IQZConfigSchemeAttribute> level = flat->FindAttribute("Level");
  EXPECT_EQ(level.As<IQZConfigSchemeAttributeEnum>()->get_Default(), llHigh);
  EXPECT_EQ(level->get_Caption(), "Level again");
  EXPECT_TRUE(flat->FindElement("Options"));
  EXPECT_TRUE(flat->FindElement("Inlined"));

  // An absent level loads as the restated default.
  auto e = NewElement(flat.get());
  auto obj = Make<TQZLinesVersionedAgain>();
  // llLow is neither the base's default, llMiddle, nor the restated llHigh, so the result shows
  // which of the two was applied and that the old value was not kept.
  obj->SetLevel(llLow);
  LoadPublished(e.As<IQZConfigReaderElement>().get(), *obj);
  EXPECT_EQ(obj->GetLevel(), llHigh);

  // The secret sealed under "ann" opens under the owner the load assigns before it.
  RegisterPublishedClasses<TQZLinesSealed, TQZLinesSealedAgain>();
  auto sealed = NewElement(TQZLinesSealedAgain::PublishedSchemeType().get());
  auto src = Make<TQZLinesSealedAgain>();
  src->SetOwner("ann");
  src->UnsealSecret(std::vector<uint8_t>{'o' + 3, 'k' + 3});
  SavePublished(sealed.get(), *src);
  auto dst = Make<TQZLinesSealedAgain>();
  // The length differs from that of "ann" again, so the secret opens only if the restated Owner is
  // assigned before Secret.
  dst->SetOwner("a much longer name");
  LoadPublished(sealed.As<IQZConfigReaderElement>().get(), *dst);
  EXPECT_EQ(dst->GetOwner(), "ann");
  EXPECT_EQ(dst->Secret(), "ok");
}

class TQZLinesBadKinds : public TQZConfigPersistInterfacedObject {
  QZ_CLASS(TQZLinesBadKinds, TQZConfigPersistInterfacedObject)

 public:
  TQZLinesLevel GetLevel() const { return {}; }
  void SetLevel(TQZLinesLevel) {}
};

// A declared attribute is never stored; a value out of range is either kept or the default.
TEST_F(PublishedLines, RegistrationRefusesAStoredDeclaredKeyAndTwoOutOfRangeRules) {
  using T = TQZLinesBadKinds;
  // Even a condition that is constantly true is refused: a declared key has no accessor and so no
  // value that could be saved.
  static const TQZPublishedProperty stored[] = {Declared<bool>("Flag").Stored(true)};
  // Level is an enumeration with a default, so either rule would be accepted alone, as other
  // tables here show. The two together are refused, since a value out of range cannot be both kept
  // and replaced.
  static const TQZPublishedProperty both[] = {Prop<&T::GetLevel, &T::SetLevel>("Level")
                                                  .Default(llLow)
                                                  .OutOfRangeAsDefault()
                                                  .OutOfRangeKept()};
  const std::pair<std::span<const TQZPublishedProperty>, std::string> cases[] = {
      {stored,
       "Published property TQZLinesBadKinds.Flag: declared attribute with a stored condition"},
      {both,
       "Published property TQZLinesBadKinds.Level: out-of-range values kept, but not an "
       "enumeration's or also a default"},
  };
  for (const auto& [lines, error] : cases) {
    const TQZPublishedClass cls(&T::StaticClass, lines);
    EXPECT_EQ(ErrorOf([&] { RegisterPublishedClass(cls); }), error);
  }
}

}  // namespace
}  // namespace qz
