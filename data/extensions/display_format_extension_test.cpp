// The display-format extension on column definitions: its change notices, copy and compare,
// stored form, vendor and following of a source definition.
#include "data/extensions/display_format_extension.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/base/interfaces.h"
#include "core/events/delegates.h"
#include "core/registry/service_wrappers.h"
#include "core/testing/error_of.h"
#include "core/threads/execution_context.h"
#include "data/table/column_defs.h"
#include "data/table/testing/column_defs_file.h"

namespace qz {
namespace {

using testing::ErrorOf;
using ::testing::HasSubstr;

class TNoticeCount : public TQZImplements<TQZInterfacedObject, IQZNotifyDelegate> {
  QZ_CLASS(TNoticeCount, TQZInterfacedObject)

 public:
  explicit TNoticeCount(int* count) noexcept : fCount(count) {}
  void Invoke() override { ++*fCount; }

 private:
  int* fCount;
};

const std::string kNotSupported =
    "Interface with {A622FF22-E485-4E5C-A4EC-9017DDD6567A} identifier not supported by the object";

class DisplayFormatExtensionTest : public ::testing::Test {
 protected:
  // A new definition of defs named name carrying the extension, added through its list as a
  // user adds it.
  static Ref<IQZEditableDisplayFormatExtension> AddWithFormat(TQZColumnDefs* defs,
                                                              const std::string& name) {
    Ref<IQZColumnDef> def = defs->AddColumnDef();
    def->set_Name(name);
    Ref<IQZExtensionsEx> list = def->get_Extensions().As<IQZExtensionsEx>();
    EXPECT_TRUE(list);
    Ref<IQZExtension> added = list->AddByGuid(IQZEditableDisplayFormatExtensionVendor::IID);
    return added.As<IQZEditableDisplayFormatExtension>();
  }
  static Ref<IQZEditableDisplayFormatExtension> FormatOf(IQZColumnDef* def) {
    return FindExtensionAs<IQZEditableDisplayFormatExtension>(def->get_Extensions().get());
  }
  static TQZEditableDisplayFormatExtension* ObjectOf(IQZEditableDisplayFormatExtension* e) {
    return dynamic_cast<TQZEditableDisplayFormatExtension*>(InterfaceToObject(e));
  }

  std::string File() const { return fFile.Path(); }
  void Save(TQZColumnDefs* defs) { fFile.Save(defs); }
  void Load(TQZColumnDefs* defs) { fFile.Load(defs); }
  std::string FileText() const { return fFile.Text(); }

  testing::TColumnDefsFile fFile;
};

// Each changed string is stored and notified once, whether set on the extension or on its
// settings; an equal string (exact comparison) changes nothing and notifies nobody.
TEST_F(DisplayFormatExtensionTest, OnlyAChangedStringIsNotified) {
  struct Case {
    std::vector<std::string> Steps;
    bool ThroughSettings;
    std::string Final;
    int Notices;
  };
  const Case cases[] = {
      {{"0.00", "0.00"}, false, "0.00", 1},
      {{"0.00", "0.00"}, true, "0.00", 1},
      {{"", ""}, false, "", 0},
      {{"a", "A"}, true, "A", 2},
      {{"0.00", "0.00 ", "0.00"}, false, "0.00", 3},
      {{"#,##0", ""}, true, "", 2},
      {{"dd.mm.yyyy", "dd.mm.yyyy", "dd.mm.yyyy"}, false, "dd.mm.yyyy", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Steps.front() + (c.ThroughSettings ? " (settings)" : " (extension)"));
    Owned<TQZColumnDefs> defs = NewOwned<TQZColumnDefs>();
    Ref<IQZEditableDisplayFormatExtension> e = AddWithFormat(defs.get(), "Amount");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->get_DisplayFormat(), "");
    int notices = 0;
    Ref<IQZDelegateConnectionCookie> cookie =
        e->get_OnChange()->Advise(Make<TNoticeCount>(&notices).get());
    for (const std::string& step : c.Steps) {
      if (c.ThroughSettings)
        e->GetDisplayFormatSettingsDef()->set_DisplayFormat(step);
      else
        e->set_DisplayFormat(step);
    }
    EXPECT_EQ(notices, c.Notices);
    EXPECT_EQ(e->get_DisplayFormat(), c.Final);
    EXPECT_EQ(e->get_DisplayFormatSettings()->get_DisplayFormat(), c.Final);
    // The read-only face of the same extension answers the same.
    Ref<IQZDisplayFormatExtension> read =
        FindExtensionAs<IQZDisplayFormatExtension>(defs->ColumnDefAt(0)->get_Extensions().get());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->get_DisplayFormat(), c.Final);
    EXPECT_EQ(DisplayFormatOf(defs->ColumnDefAt(0)->get_Extensions().get()), c.Final);
    UnadviseCookie(cookie, true);
  }
}

// Assign takes the other extension's format; EqualTo compares the two strings exactly; both
// refuse an object without the extension's interface with the interface-cast error.
TEST_F(DisplayFormatExtensionTest, AssignAndCompareTakeTheOtherExtensionsFormat) {
  struct Case {
    std::string Mine, Theirs;
    bool Equal;
  };
  const Case cases[] = {
      {"", "", true},      {"0.00", "0.00", true},    {"0.00", "0.000", false}, {"", "0.00", false},
      {"0.00", "", false}, {"hh:nn", "HH:NN", false}, {"0.00 ", "0.00", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.Mine + "\" / \"" + c.Theirs + "\"");
    Owned<TQZColumnDefs> defs = NewOwned<TQZColumnDefs>();
    Ref<IQZEditableDisplayFormatExtension> mine = AddWithFormat(defs.get(), "A");
    Ref<IQZEditableDisplayFormatExtension> theirs = AddWithFormat(defs.get(), "B");
    mine->set_DisplayFormat(c.Mine);
    theirs->set_DisplayFormat(c.Theirs);
    TQZEditableDisplayFormatExtension* m = ObjectOf(mine.get());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->EqualTo(theirs.get()), c.Equal);
    EXPECT_EQ(ObjectOf(theirs.get())->EqualTo(mine.get()), c.Equal);
    int notices = 0;
    Ref<IQZDelegateConnectionCookie> cookie =
        mine->get_OnChange()->Advise(Make<TNoticeCount>(&notices).get());
    m->Assign(theirs.get());
    EXPECT_EQ(mine->get_DisplayFormat(), c.Theirs);
    EXPECT_EQ(notices, c.Equal ? 0 : 1);
    EXPECT_TRUE(m->EqualTo(theirs.get()));
    UnadviseCookie(cookie, true);

    // A column definition answers no display-format interface itself.
    Ref<IQZColumnDef> other = defs->ColumnDefAt(1);
    EXPECT_EQ(ErrorOf([&] { m->EqualTo(other.get()); }), kNotSupported);
    EXPECT_EQ(ErrorOf([&] { m->Assign(other.get()); }), kNotSupported);
    EXPECT_EQ(ErrorOf([&] { m->Assign(nullptr); }), "Null object reference");
    EXPECT_EQ(mine->get_DisplayFormat(), c.Theirs);
  }
}

// The format is stored as "DisplayFormat" with its column definition and read back; an
// element without the key leaves the format empty.
TEST_F(DisplayFormatExtensionTest, TheFormatComesBackWithItsColumn) {
  struct Case {
    std::string Format;
    bool Written;
  };
  const Case cases[] = {
      {"0.00", true},
      {"#,##0.###;-#,##0.###;zero", true},
      {"dd.mm.yyyy hh:nn:ss", true},
      {"\"quoted\" <&>", true},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Format);
    Owned<TQZColumnDefs> defs = NewOwned<TQZColumnDefs>();
    AddWithFormat(defs.get(), "Amount")->set_DisplayFormat(c.Format);
    defs->AddColumnDef()->set_Name("Plain");
    Save(defs.get());
    const std::string text = FileText();
    EXPECT_EQ(text.find(" DisplayFormat=\"") != std::string::npos, c.Written) << text;

    Owned<TQZColumnDefs> loaded = NewOwned<TQZColumnDefs>();
    Load(loaded.get());
    ASSERT_EQ(loaded->GetCount(), 2);
    Ref<IQZEditableDisplayFormatExtension> back = FormatOf(loaded->ColumnDefAt(0).get());
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(back->get_DisplayFormat(), c.Format);
    EXPECT_EQ(DisplayFormatOf(loaded->ColumnDefAt(1)->get_Extensions().get()), "");
    EXPECT_FALSE(FormatOf(loaded->ColumnDefAt(1).get()));
  }
}

// SetDisplayFormatOf: a list without the extension gets one for a format, none for an empty
// one; a list with it keeps that one extension, which takes the format (empty too).
TEST_F(DisplayFormatExtensionTest, SettingAFormatAddsTheExtensionOnlyForAFormat) {
  struct Case {
    const char* Name;
    std::optional<std::string> Before;  // the extension's format before (none: no extension)
    std::string Set;
    std::optional<std::string> After;  // the same after
  };
  const Case cases[] = {
      {"a format on a plain column", std::nullopt, "0.00", "0.00"},
      {"no format on a plain column", std::nullopt, "", std::nullopt},
      {"another format", "0.0", "0.00", "0.00"},
      {"the format cleared", "0.0", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Owned<TQZColumnDefs> defs = NewOwned<TQZColumnDefs>();
    Ref<IQZColumnDef> def;
    if (c.Before) {
      AddWithFormat(defs.get(), "Amount")->set_DisplayFormat(*c.Before);
      def = defs->ColumnDefAt(0);
    } else {
      def = defs->AddColumnDef();
      def->set_Name("Amount");
    }
    SetDisplayFormatOf(def->get_Extensions().get(), c.Set);
    Ref<IQZExtensions> list = def->get_Extensions();
    std::vector<Ref<IUnknown>> found;
    list->FindExtensions(IQZDisplayFormatExtension::IID, found);
    EXPECT_EQ(found.size(), c.After ? 1u : 0u);
    if (c.After) {
      EXPECT_EQ(DisplayFormatOf(list.get()), *c.After);
    }
  }
  // Without a list nothing happens.
  SetDisplayFormatOf(nullptr, "0.00");
}

// The vendor is registered under its interface's GUID with the caption "Display Format";
// both factory faces create new extensions of it.
TEST_F(DisplayFormatExtensionTest, TheVendorIsRegisteredAndCreatesTheExtension) {
  Ref<IQZExtensionVendor> found;
  ASSERT_TRUE(
      ExtensionVendorsLocator()->FindObject(IQZEditableDisplayFormatExtensionVendor::IID, found));
  Ref<IQZEditableDisplayFormatExtensionVendor> vendor =
      found.As<IQZEditableDisplayFormatExtensionVendor>();
  ASSERT_TRUE(vendor);
  EXPECT_TRUE(SameInterfaceInstance(vendor.get(), DisplayFormatExtensionVendor().get()));
  EXPECT_EQ(GetCaption(vendor.get()), "Display Format");
  EXPECT_TRUE(vendor->get_Common());

  Ref<IQZEditableDisplayFormatExtensionFactory> editable =
      vendor->GetEditableDisplayFormatExtensionFactory();
  Ref<IQZDisplayFormatExtensionFactory> plain = vendor->GetDisplayFormatExtensionFactory();
  ASSERT_TRUE(editable);
  ASSERT_TRUE(plain);
  EXPECT_EQ(editable->get_ObjectType()->get_Guid(), IQZEditableDisplayFormatExtension::IID);
  Ref<IQZEditableDisplayFormatExtension> a = editable->CreateEditableDisplayFormatExtension();
  Ref<IQZDisplayFormatExtension> b = plain->CreateDisplayFormatExtension();
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_FALSE(SameInterfaceInstance(a.get(), b.get()));
  EXPECT_EQ(a->get_DisplayFormat(), "");
  EXPECT_EQ(b->get_DisplayFormat(), "");
  EXPECT_TRUE(b.As<IQZEditableDisplayFormatExtension>());

  // A second one on the same column is refused.
  Owned<TQZColumnDefs> defs = NewOwned<TQZColumnDefs>();
  AddWithFormat(defs.get(), "Amount");
  Ref<IQZExtensionsEx> list = defs->ColumnDefAt(0)->get_Extensions().As<IQZExtensionsEx>();
  EXPECT_EQ(ErrorOf([&] { list->AddByGuid(IQZEditableDisplayFormatExtensionVendor::IID); }),
            "\"Display Format\" extension already exists");
}

// Chained to the like extension of a source definition, the format follows the source until
// the user sets one of its own.
TEST_F(DisplayFormatExtensionTest, AChainedFormatFollowsItsSourceUntilTheUserSetsOne) {
  Owned<TQZColumnDefs> defs = NewOwned<TQZColumnDefs>();
  Ref<IQZEditableDisplayFormatExtension> source = AddWithFormat(defs.get(), "Source");
  Ref<IQZEditableDisplayFormatExtension> target = AddWithFormat(defs.get(), "Target");
  source->set_DisplayFormat("0.0");
  Ref<IQZExtensions> targetList = defs->ColumnDefAt(1)->get_Extensions();
  Ref<IQZChainedExtensionAccessReference> access =
      ExtensionAccessOf(targetList.get(), target.get()).As<IQZChainedExtensionAccessReference>();
  ASSERT_TRUE(access);
  access->SynchronizeWith(defs->ColumnDefAt(0)->get_Extensions().get(), ecmSynchronize);
  EXPECT_EQ(target->get_DisplayFormat(), "0.0");
  EXPECT_FALSE(target->get_Overridden());
  EXPECT_TRUE(access->IsSynchronizedWith(defs->ColumnDefAt(0)->get_Extensions().get()));
  source->set_DisplayFormat("0.000");
  EXPECT_EQ(target->get_DisplayFormat(), "0.000");
  target->set_DisplayFormat("#");
  EXPECT_TRUE(target->get_Overridden());
  source->set_DisplayFormat("0");
  EXPECT_EQ(target->get_DisplayFormat(), "#");
  EXPECT_FALSE(access->IsSynchronizedWith(defs->ColumnDefAt(0)->get_Extensions().get()));
}

// A following extension is stored with its format and comes back still following: loading the
// format is no change of the user's.
TEST_F(DisplayFormatExtensionTest, ALoadedFollowingFormatStaysFollowing) {
  for (bool userSet : {false, true}) {
    SCOPED_TRACE(userSet ? "set by the user" : "following");
    Owned<TQZColumnDefs> defs = NewOwned<TQZColumnDefs>();
    Ref<IQZEditableDisplayFormatExtension> source = AddWithFormat(defs.get(), "Source");
    Ref<IQZEditableDisplayFormatExtension> target = AddWithFormat(defs.get(), "Target");
    source->set_DisplayFormat("0.0");
    Ref<IQZExtensions> targetList = defs->ColumnDefAt(1)->get_Extensions();
    ExtensionAccessOf(targetList.get(), target.get())
        .As<IQZChainedExtensionAccessReference>()
        ->SynchronizeWith(defs->ColumnDefAt(0)->get_Extensions().get(), ecmSynchronize);
    if (userSet) target->set_DisplayFormat("0.00");
    ASSERT_EQ(target->get_Overridden(), userSet);
    Save(defs.get());
    Owned<TQZColumnDefs> loaded = NewOwned<TQZColumnDefs>();
    Load(loaded.get());
    ASSERT_EQ(loaded->GetCount(), 2);
    Ref<IQZEditableDisplayFormatExtension> back = FormatOf(loaded->ColumnDefAt(1).get());
    ASSERT_TRUE(back) << FileText();
    EXPECT_EQ(back->get_DisplayFormat(), userSet ? "0.00" : "0.0");
    EXPECT_EQ(back->get_Overridden(), userSet) << FileText();
  }
}

}  // namespace
}  // namespace qz
