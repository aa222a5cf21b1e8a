/*
 * Checks the locale list, the name checks, the settings container and the configurator against
 * real ICU data. The container tests keep references to earlier records while the settings change,
 * to show that those records stay as they were. The configurator test records its change reports
 * through a small subclass and runs once for each way of reporting.
 */
#include "core/text/locales.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors/exceptions.h"
#include "core/testing/error_of.h"
#include "core/text/collation.h"
#include "core/values/value_convert.h"
#include "core/values/variant.h"

namespace qz {
namespace {

using testing::ErrorOf;

TEST(Locales, SupportedListStartsWithRootAndHoldsRegionsOnly) {
  const std::vector<TQZLocaleName> list = GetSupportedLocales();
  // The exact count depends on the ICU data, so a lower bound is enough.
  ASSERT_GT(list.size(), 100u);
  EXPECT_EQ(list[0], (TQZLocaleName{"root", "Invariant"}));
  bool hasEnUs = false;
  // Starts behind root, which has no underscore and would fail IsSupportedLocaleName.
  for (size_t i = 1; i < list.size(); ++i) {
    const std::string& n = list[i].Name;
    EXPECT_TRUE(IsSupportedLocaleName(n)) << n;
    EXPECT_EQ(n.find_first_of("0123456789"), std::string::npos) << n;
    EXPECT_FALSE(list[i].DisplayName.empty()) << n;
    if (n == "en_US") {
      hasEnUs = true;
      EXPECT_EQ(list[i].DisplayName, "English (United States)");
    }
    // The first pair compared is entries 1 and 2, because root stands outside the order.
    // std::string compares chars as unsigned bytes, which matches the order used for the list once
    // ASCII capitals are lowered.
    if (i > 1) {
      std::string a = list[i - 1].DisplayName, b = list[i].DisplayName;
      for (auto* s : {&a, &b})
        for (char& c : *s)
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      EXPECT_LE(a, b) << "order at " << i;
    }
  }
  EXPECT_TRUE(hasEnUs);
  std::vector<TQZLocaleName> again;
  GetSupportedLocales(again);
  EXPECT_EQ(again, list);
}

// The underscore must lie between index 2 and length - 3: in "a_bc" it comes too early, and "ab_"
// is too short to have such an index. "sr_Latn" shows that a script after the underscore qualifies
// too.
TEST(Locales, CandidateNames) {
  struct Case {
    const char* Name;
    bool Supported;
  } cases[] = {
      {"en_US", true},           {"zh_Hans_CN", true}, {"en", false},
      {"es_419", false},         {"a_bc", false},      {"ab_", false},
      {"ca_ES_VALENCIA", false},  // 14 characters cannot be packed
      {"sr_Latn", true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSupportedLocaleName(c.Name), c.Supported) << c.Name;
}

// Being known differs from being selectable: "ca_ES_VALENCIA" is known although it cannot be
// packed, while "en_XX" fails for its region in spite of a known language.
TEST(Locales, KnownNames) {
  struct Case {
    const char* Name;
    bool Known;
  } cases[] = {{"en_US", true},  {"de", true},  {"ca_ES_VALENCIA", true},
               {"xx_YY", false}, {"qq", false}, {"en_XX", false}};
  for (const Case& c : cases) EXPECT_EQ(IsLocaleKnown(c.Name), c.Known) << c.Name;
}

TEST(LocaleSettingsContainer, SetsNamesAndKeepsHandedOutRecords) {
  Ref<TQZLocaleSettingsContainer> c = Make<TQZLocaleSettingsContainer>();
  TQZLocaleSettings s;
  c->get_LocaleSettings(s);
  EXPECT_EQ(s, DefaultLocaleSettings());

  // Held across the changes below, to be compared with the defaults afterwards.
  const TQZSharedLocaleSettingsRef before = c->GetLocaleSettings();
  // Set before the name, to show that a change of locale keeps the flag.
  c->SetBinaryCmpUniqValues(true);
  c->SetLocaleName("de_DE");
  EXPECT_EQ(c->get_LocaleName(), "de_DE");
  EXPECT_EQ(c->get_LocaleFullName(), "German (Germany)");
  EXPECT_TRUE(c->get_BinaryCmpUniqValues());
  const TQZSharedLocaleSettingsRef de = c->GetLocaleSettings();
  EXPECT_EQ(de->Settings.LocaleId, PackLocaleName("de_DE"));
  EXPECT_EQ(de->Settings.FormatSettings.DecimalSeparator, ',');
  EXPECT_EQ(de->Settings.AnsiCodePage, 1252);
  EXPECT_EQ(before->Settings, DefaultLocaleSettings());  // the earlier record is untouched

  c->SetLocaleName("ru_RU");
  EXPECT_EQ(c->GetLocaleSettings()->Settings.AnsiCodePage, 1251);
  c->SetLocaleName("root");
  EXPECT_EQ(c->get_LocaleName(), "root");
  EXPECT_EQ(c->get_LocaleFullName(), "Invariant");

  c->SetLocaleName("");
  // The default locale differs between machines, so the expected code is worked out here, with
  // root for a name that cannot be packed.
  const TQZLocaleId defaultId = PackLocaleName(DefaultLocaleBaseName());
  EXPECT_EQ(c->GetLocaleSettings()->Settings.LocaleId, defaultId ? defaultId : LocaleIdRoot);
}

TEST(LocaleSettingsContainer, RejectsNamesThatCannotBePacked) {
  Ref<TQZLocaleSettingsContainer> c = Make<TQZLocaleSettingsContainer>();
  // A name other than the default lets the loop tell a kept record from one that was reset.
  c->SetLocaleName("fr_FR");
  for (const char* name : {"ca_ES_VALENCIA", "es_419", "x"}) {
    EXPECT_EQ(ErrorOf([&] { c->SetLocaleName(name); }),
              std::string("\"") + name + "\" locale not supported");
    EXPECT_EQ(c->get_LocaleName(), "fr_FR");
  }
  TQZLocaleSettings s = InvariantLocaleSettings();
  s.BinaryCmpUniqValues = true;
  c->SetLocaleSettings(s);
  TQZLocaleSettings got;
  c->get_LocaleSettings(got);
  EXPECT_EQ(got, s);
  // The container answers the locale interfaces.
  Ref<IQZLocaleSettingsInfoEx> info =
      Ref<IUnknown>(c->GetUnknownEntry()).As<IQZLocaleSettingsInfoEx>();
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->get_BinaryCmpUniqValues());
  // Compares pointers: both ways must hand out the same shared record, not equal copies.
  EXPECT_EQ(GetFormatSettings(c->GetUnknownEntry()).get(), c->GetLocaleSettings().get());
}

// Collects both kinds of report in one list, so that a report through the wrong hook shows up as
// well.
class TTestConfigurator : public TQZLocaleSettingsConfigurator {
  QZ_CLASS(TTestConfigurator, TQZLocaleSettingsConfigurator)

 public:
  using TQZLocaleSettingsConfigurator::TQZLocaleSettingsConfigurator;
  std::vector<std::string> Reports;

 protected:
  void SettingChanged(std::string_view caption, const Variant& value) override {
    Reports.push_back(std::string(caption) + "=" + VarToStr(value));
  }
  void Changed() override { Reports.push_back("changed"); }
};

TEST(LocaleSettingsConfigurator, ChecksAndReportsChanges) {
  // Declared before the configurators, so it outlives the objects contained in it.
  Ref<TQZInterfacedObject> owner = Make<TQZInterfacedObject>();
  for (bool withValue : {true, false}) {
    Owned<TTestConfigurator> c = NewOwned<TTestConfigurator>(owner->GetUnknownEntry(), withValue);
    EXPECT_EQ(c->get_LocaleName(), "");
    c->set_LocaleName("de_DE");
    c->set_LocaleName("de_DE");  // unchanged: no report
    c->set_LocaleName("root");
    c->set_LocaleName("Root");  // not taken as root, but ICU knows it
    c->set_LocaleName("");
    EXPECT_EQ(ErrorOf([&] { c->set_LocaleName("xx_YY"); }), "\"xx_YY\" locale not supported");
    EXPECT_EQ(c->get_LocaleName(), "");
    // Six calls give four reports: the repeated "de_DE" and the refused "xx_YY" add none.
    const std::vector<std::string> expected =
        withValue
            ? std::vector<std::string>{"Locale=de_DE", "Locale=root", "Locale=Root", "Locale="}
            : std::vector<std::string>(4, "changed");
    EXPECT_EQ(c->Reports, expected);
    EXPECT_EQ(c->get_LocaleNameDefault(), GetLocaleName(&DefaultLocaleSettings()));
    EXPECT_FALSE(c->IsDefaultLocaleModified());
    EXPECT_EQ(c->get_SupportedLocales(), GetSupportedLocales());
  }
}

}  // namespace
}  // namespace qz
