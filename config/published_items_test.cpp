// The typed item lines of a table: the items of a data type one element each, the attribute that
// states their number, and the load that reads the items aside and checks that number first.
#include "config/published_items.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "config/config_tree.h"
#include "config/persist_object.h"
#include "config/scheme_service.h"
#include "config/testing/config_forms.h"
#include "core/errors/except_utils.h"
#include "core/testing/error_of.h"
#include "core/values/variant.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::kNoError;

// A label before the items, and the items in the slots the last load handed over.
class TQZItemsHolder : public TQZConfigPersistInterfacedObject {
  QZ_CLASS(TQZItemsHolder, TQZConfigPersistInterfacedObject)

 public:
  explicit TQZItemsHolder(TQZDataType dataType)
      : fManager(VariableManagerClass(dataType)),
        fItems(std::make_unique<TQZTypedItems>(fManager, 0)) {}
  std::string GetLabel() const { return fLabel; }
  void SetLabel(std::string_view v) { fLabel = v; }
  // At(0) is null when there is no buffer. SaveTypedItems never reads through it then, because the
  // count or the value size is 0.
  TQZTypedItemsView StoredItems() const noexcept { return {fItems->At(0), fItems->Count()}; }
  void AdoptItems(TQZTypedItems&& items) {
    // The buffer changes hands without touching the slots; the holder's former items are finalized
    // when the old object is replaced.
    fItems = std::make_unique<TQZTypedItems>(std::move(items));
  }

  // The new slots are filled aside and put in place last, so a value the manager refuses leaves
  // the former items. A type without a value has no slot to set and takes just the count.
  void SetValues(const std::vector<Variant>& values) {
    auto items = std::make_unique<TQZTypedItems>(fManager, static_cast<int64_t>(values.size()));
    if (fManager->GetValueSize() > 0)
      for (size_t i = 0; i < values.size(); ++i)
        fManager->SetAsVariant(items->At(static_cast<int64_t>(i)), values[i]);
    fItems = std::move(items);
  }
  // Each item as text with its Variant type ("8:x"); the slots' count for items without a value.
  std::vector<std::string> Seen() const {
    std::vector<std::string> seen;
    for (int64_t i = 0; i < fItems->Count(); ++i) {
      // One "none" for each item, so comparing two results still compares the counts.
      if (fManager->GetValueSize() == 0) {
        seen.push_back("none");
        continue;
      }
      const Variant v = fManager->GetAsVariant(fItems->At(i));
      // The type number in front tells the string "7" from the integer 7, which print alike.
      // Comparing text also lets a NaN match its reloaded copy, which == on doubles would not.
      seen.push_back(std::to_string(v.VarType()) + ":" + (v.IsNullOrEmpty() ? "" : VarToStr(v)));
    }
    return seen;
  }

 private:
  // Declared before fItems because the constructor builds fItems from it, and members are
  // initialised in the order of declaration.
  TQZTypedVariableManagerClass fManager;
  std::unique_ptr<TQZTypedItems> fItems;
  std::string fLabel;
};

// Defines a holder class and its table for one data type. The accessors belong to TQZItemsHolder,
// so the tables differ in DT alone and each test can treat the holders through their base class.
#define QZ_ITEMS_HOLDER(Name, DT)                                                                 \
  class Name : public TQZItemsHolder {                                                            \
    QZ_CLASS(Name, TQZItemsHolder)                                                                \
    QZ_PUBLISHED(Name)                                                                            \
                                                                                                  \
   public:                                                                                        \
    Name() : TQZItemsHolder(DT) {}                                                                \
  };                                                                                              \
  QZ_PUBLISHED_PROPERTIES(                                                                        \
      Name, Prop<&TQZItemsHolder::GetLabel, &TQZItemsHolder::SetLabel>("Label").Caption("Label"), \
      ItemCount<&TQZItemsHolder::StoredItems>("Count").Caption("Count"),                          \
      TypedItems<DT, &TQZItemsHolder::StoredItems, &TQZItemsHolder::AdoptItems, "Count">("I")     \
          .Caption("Item"))

QZ_ITEMS_HOLDER(TQZNoneItems, dtNone)
QZ_ITEMS_HOLDER(TQZFloatItems, dtFloat)
QZ_ITEMS_HOLDER(TQZStringItems, dtString)
QZ_ITEMS_HOLDER(TQZVariantItems, dtVariant)
#undef QZ_ITEMS_HOLDER

class PublishedItems : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs before each test, so registering the same classes again has to be harmless.
    RegisterPublishedClasses<TQZNoneItems, TQZFloatItems, TQZStringItems, TQZVariantItems>();
  }
  Ref<IQZConfigWriterElement> NewElement(IQZConfigSchemeType* type) {
    // The fixture keeps a reference to the tree because the caller gets just its root element; the
    // next call replaces it.
    fConfig = CreateConfig(CreateScheme("Root", type).get());
    return fConfig->get_Elements()->Add("Root", nullptr);
  }
  Ref<IQZConfig> fConfig;
};

template <class Holder>
Ref<TQZItemsHolder> Holding(const std::vector<Variant>& values, std::string_view label = "") {
  Ref<Holder> h = Make<Holder>();
  h->SetValues(values);
  h->SetLabel(label);
  return h;
}

TEST_F(PublishedItems, TheSchemeDeclaresARequiredCountAndASequenceOfTheValueType) {
  struct Case {
    Ref<IQZConfigSchemeType> Type;
    TQZDataType DataType;
  };
  const std::vector<Case> cases = {
      {TQZNoneItems::PublishedSchemeType(), dtNone},
      {TQZFloatItems::PublishedSchemeType(), dtFloat},
      {TQZStringItems::PublishedSchemeType(), dtString},
      {TQZVariantItems::PublishedSchemeType(), dtVariant},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Type->get_Name());
    Ref<IQZConfigSchemeAttribute> count = c.Type->get_Attributes()->FindItem("Count");
    ASSERT_TRUE(count);
    EXPECT_EQ(count->get_DataType(), sdtNativeInt);
    EXPECT_FALSE(count->get_Optional());
    EXPECT_EQ(count->get_Caption(), "Count");
    Ref<IQZConfigSchemeElement> item = c.Type->get_Elements()->FindItem("I");
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->get_IsSequence());
    EXPECT_EQ(item->get_SchemeType()->get_Name(), ValueSchemeType(c.DataType)->get_Name());
    EXPECT_EQ(item->get_Caption(), "Item");
  }
}

// Every item comes back with its type and value from every stored form, the count written
// beside them.
TEST_F(PublishedItems, ItemsComeBackFromEveryStoredForm) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* Name;
    Ref<TQZItemsHolder> Source;
    Ref<TQZItemsHolder> Target;
  };
  // The values sit at the edges of what a form must carry: NaN and a very large float, an empty
  // list, an empty string, text with quotes, markup characters, non-ASCII letters and a line
  // break, and variants that differ in type but not in text.
  const std::vector<Case> cases = {
      {"none", Holding<TQZNoneItems>({Variant(), Variant()}), Make<TQZNoneItems>()},
      {"floats", Holding<TQZFloatItems>({Variant(nan), Variant(-0.125), Variant(1e300)}, "f"),
       Make<TQZFloatItems>()},
      {"no floats", Holding<TQZFloatItems>({}, "empty"), Make<TQZFloatItems>()},
      {"strings", Holding<TQZStringItems>({Variant(""), Variant("Größe <&\">"), Variant("a\nb")}),
       Make<TQZStringItems>()},
      {"variants",
       Holding<TQZVariantItems>({Variant(2.5), Variant::Null(), Variant("x"), Variant(int64_t{7}),
                                 Variant("7"), Variant::Date(45000.25), Variant(true)}),
       Make<TQZVariantItems>()},
  };
  for (const Case& c : cases) {
    for (const testing::TConfigForm& form : testing::kConfigForms) {
      SCOPED_TRACE(std::string(c.Name) + " " + form.Ext);
      Ref<IQZConfigSchemeType> type = c.Source->GetConfigSchemeType();
      Ref<IQZConfigWriterElement> w = NewElement(type.get());
      c.Source->SaveConfig(w.get());
      EXPECT_EQ(w.As<IQZConfigReaderElement>()->ReadNativeInt("Count"),
                static_cast<int64_t>(c.Source->Seen().size()));
      const std::string bytes = form.Write(fConfig.get());
      // The bytes go into a new config of the same scheme, so nothing can be taken over from the
      // tree that was written.
      Ref<IQZConfig> read = CreateConfig(CreateScheme("Root", type.get()).get());
      form.Read(read.get(), bytes);
      // The target serves all the forms in turn. Emptying it and giving it a label no source uses
      // keeps the result of the last form from passing for this one.
      c.Target->SetValues({});
      c.Target->SetLabel("before");
      EXPECT_EQ(ErrorOf([&] {
                  c.Target->LoadConfig(
                      read->get_Elements()->FindWriter("Root").As<IQZConfigReaderElement>().get());
                }),
                kNoError);
      EXPECT_EQ(c.Target->Seen(), c.Source->Seen());
      EXPECT_EQ(c.Target->GetLabel(), c.Source->GetLabel());
    }
  }
}

// A count that is not the number of items stored refuses the load before an item is read: the
// attributes and the items stay as they were. Without a count the items load as they are.
TEST_F(PublishedItems, ACountOtherThanTheItemsStoredLeavesTheObjectAsItWas) {
  struct Case {
    int64_t Count;
    int64_t Items;
    bool Written;  // the count attribute is there
  };
  // Too many, too few, negative, the largest int64 and no count at all. The largest value also
  // shows that the slots are sized by the elements found, since that many could not be allocated.
  const std::vector<Case> cases = {
      {5, 2, true},  {1, 3, true}, {-1, 0, true}, {std::numeric_limits<int64_t>::max(), 1, true},
      {0, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Count) + " of " + std::to_string(c.Items));
    std::vector<Variant> values;
    for (int64_t i = 0; i < c.Items; ++i) values.push_back(Variant(i + 0.5));
    Ref<TQZItemsHolder> src = Holding<TQZFloatItems>(values, "stored");
    Ref<IQZConfigWriterElement> w = NewElement(src->GetConfigSchemeType().get());
    if (c.Written) {
      src->SaveConfig(w.get());
      // Replaces the right count that SaveConfig has just written; the items stay as they are.
      w->WriteNativeInt("Count", c.Count);
    } else {
      w->WriteString("Label", "stored");
      // SaveConfig would write the count as well, so the label and the items are written one by
      // one to leave it out.
      detail::SaveTypedItems(w.get(), "I", dtFloat, src->StoredItems());
    }
    Ref<TQZItemsHolder> dst = Holding<TQZFloatItems>({Variant(42.0)}, "kept");
    const std::string error =
        ErrorOf([&] { dst->LoadConfig(w.As<IQZConfigReaderElement>().get()); });
    if (!c.Written) {
      EXPECT_EQ(error, kNoError);
      EXPECT_EQ(dst->Seen(), src->Seen());
      continue;
    }
    EXPECT_EQ(error, "The stored \"Count\" value " + std::to_string(c.Count) +
                         " differs from the " + std::to_string(c.Items) + " items stored");
    // 5 is the Variant type of a double, so "5:42" is the single item dst held before the load.
    EXPECT_EQ(dst->Seen(), std::vector<std::string>{"5:42"});
    EXPECT_EQ(dst->GetLabel(), "kept");
  }
}

// An item that does not read as the data type refuses the load: nothing is assigned.
TEST_F(PublishedItems, AnItemThatDoesNotReadLeavesTheObjectAsItWas) {
  Ref<TQZItemsHolder> src = Holding<TQZStringItems>({Variant("1.5"), Variant("x")}, "stored");
  // The element has the float type but is filled from string items, so the load meets "x" where a
  // number is due. The count of 2 matches, which takes the load past the count check and on to the
  // items.
  Ref<IQZConfigWriterElement> w = NewElement(TQZFloatItems::PublishedSchemeType().get());
  src->SaveConfig(w.get());
  Ref<TQZItemsHolder> dst = Holding<TQZFloatItems>({Variant(7.0), Variant(8.0)}, "kept");
  EXPECT_NE(ErrorOf([&] { dst->LoadConfig(w.As<IQZConfigReaderElement>().get()); }), kNoError);
  // The slots being filled were local to the read and ended with it; AdoptItems was not reached.
  EXPECT_EQ(dst->Seen(), (std::vector<std::string>{"5:7", "5:8"}));
  EXPECT_EQ(dst->GetLabel(), "kept");
}

}  // namespace
}  // namespace qz
