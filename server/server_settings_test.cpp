/*
 * Checks the server settings object in process: its defaults, its stored XML form, its change
 * reports and the wrapper that guards it. The helpers save an object to XML text and load text
 * into an existing object, so a test can compare exact text or see which old values a load
 * replaces. Change reports are collected as "caption=value" lines through the owner passed at
 * construction. The last test puts the wrapper in front of a settings object and counts the
 * permission checks.
 */
#include "server/server_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "config/config_file.h"
#include "config/testing/config_forms.h"
#include "core/errors/except_utils.h"
#include "core/testing/error_of.h"
#include "core/values/value_convert.h"

namespace qz {
namespace {

using qz::testing::ErrorOf;

// Writes the object into a fresh config built on the published scheme, under the same root name
// LoadText reads, so the output of one can be fed to the other.
std::string SaveText(TQZOrmelinServerSettings* settings) {
  Ref<IQZConfig> config =
      CreateConfig(kServerSettingsRootName, TQZOrmelinServerSettings::PublishedSchemeType().get());
  config->WriteObjectEx(kServerSettingsRootName, settings);
  return qz::testing::WriteConfigXmlBytes(config.get(), false);
}

// Reads into the object it is given instead of making a new one, so whatever the object held
// before the call is part of the test.
void LoadText(TQZOrmelinServerSettings* settings, std::string_view text) {
  Ref<IQZConfig> config =
      CreateConfig(kServerSettingsRootName, TQZOrmelinServerSettings::PublishedSchemeType().get());
  qz::testing::ReadConfigXmlBytes(config.get(), text);
  config->ReadObject(kServerSettingsRootName, settings);
}

std::string Doc(std::string_view body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + std::string(body) + "\n";
}

// The callback keeps a pointer to this object, so it must stay in place and outlive the settings
// that report to it. The tests declare it before the settings, which are therefore destroyed
// first.
struct TReports {
  std::vector<std::string> Lines;
  TQZOrmelinServerSettingsOwner Owner() {
    TQZOrmelinServerSettingsOwner owner;
    owner.Changed = [this](std::string_view caption, const Variant& value) {
      Lines.push_back(std::string(caption) + "=" + VarToStr(value));
    };
    return owner;
  }
};

TEST(ServerSettings, DefaultsAreSavedWithoutTheirElements) {
  auto settings = Make<TQZOrmelinServerSettings>();
  settings->SetDefaults();
  EXPECT_EQ(settings->get_UserStorageDirectory(), "UserStorage");
  EXPECT_EQ(settings->get_SessionBackupDirectory(), "SessionBackup");
  EXPECT_EQ(settings->get_StopTimeout(), 10000);
  EXPECT_EQ(settings->get_PackagePoolSize(), 10);
  EXPECT_EQ(settings->get_ThreadPoolSize(), -1);
  EXPECT_EQ(settings->get_PublishedPackagesUpdatePeriod(), 60000);
  EXPECT_EQ(settings->get_MaxSchedulerHistoryDays(), -1);
  EXPECT_EQ(settings->get_IdleLockTimeout(), -1);
  EXPECT_EQ(settings->get_FailedLoginTimeout(), -1);
  const std::string text = SaveText(settings.get());
  EXPECT_EQ(text.find("Directories"), std::string::npos) << text;
  EXPECT_EQ(text.find("Security"), std::string::npos) << text;
  EXPECT_EQ(text.find("PackagePoolSize"), std::string::npos) << text;
  // A float property has no default form: it is always written.
  EXPECT_NE(text.find("RAMLimitRatio=\"0\""), std::string::npos) << text;

  auto loaded = Make<TQZOrmelinServerSettings>();
  // SetDefaults was not called on this object, so the defaults checked below come from the load
  // alone, although the text does not mention them.
  LoadText(loaded.get(), text);
  EXPECT_EQ(SaveText(loaded.get()), text);
  EXPECT_EQ(loaded->get_SessionBackupDirectory(), "SessionBackup");
  EXPECT_EQ(loaded->get_FailedLoginCountLimit(), -1);
}

// Compares the whole text, so a change in attribute order, indentation or omitted defaults shows
// up here. The order does not follow the setter calls: StopTimeout is set third but written first,
// and the attributes of the root come before its child elements.
TEST(ServerSettings, StoredFormIsPinned) {
  auto settings = Make<TQZOrmelinServerSettings>();
  settings->SetDefaults();
  settings->set_UserStorageDirectory("U");
  settings->set_IdleLockTimeout(5);
  settings->set_StopTimeout(1);
  settings->set_TraceExceptions(true);
  settings->get_Locale()->set_LocaleName("de_DE");
  EXPECT_EQ(SaveText(settings.get()),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<Settings StopTimeout=\"1\" RAMLimitRatio=\"0\" TraceExceptions=\"true\" "
            "Locale=\"de_DE\">\n"
            "\t<Directories UserStorage=\"U\"/>\n"
            "\t<Security IdleLockTimeout=\"5\"/>\n"
            "</Settings>\n");
}

TEST(ServerSettings, ChangedValuesRoundTrip) {
  auto settings = Make<TQZOrmelinServerSettings>();
  settings->SetDefaults();
  settings->set_SessionBackupDirectory("/var/backups");
  settings->set_FailedLoginCountLimit(3);
  settings->set_PackagePoolSize(20);
  settings->set_TraceExceptions(true);
  const std::string text = SaveText(settings.get());
  // Only the changed key is in the element. UserStorage is left out and has to come back as its
  // default after loading.
  EXPECT_NE(text.find("<Directories SessionBackup=\"/var/backups\"/>"), std::string::npos) << text;
  EXPECT_NE(text.find("<Security FailedLoginCountLimit=\"3\"/>"), std::string::npos) << text;
  auto loaded = Make<TQZOrmelinServerSettings>();
  LoadText(loaded.get(), text);
  EXPECT_EQ(loaded->get_SessionBackupDirectory(), "/var/backups");
  EXPECT_EQ(loaded->get_UserStorageDirectory(), "UserStorage");
  EXPECT_EQ(loaded->get_FailedLoginCountLimit(), 3);
  EXPECT_EQ(loaded->get_FailedLoginTimeout(), -1);
  EXPECT_EQ(loaded->get_PackagePoolSize(), 20);
  EXPECT_TRUE(loaded->get_TraceExceptions());
}

// Loading replaces the whole state and does not merge into it. In the third case PackagePoolSize
// goes from 99 to 10, IdleLockTimeout from 7 to the stored 0, and FailedLoginCountLimit from 7 to
// -1. The empty Directories element still turns "before" into "UserStorage".
TEST(ServerSettings, LoadingResetsWhatTheFileLacks) {
  struct TCase {
    const char* Body;
    int32_t PoolSize, IdleLock, FailedLimit;
    const char* UserStorage;
  };
  const TCase cases[] = {
      // No "Directories": every setting takes its default, the keys present still win.
      {"<Settings PackagePoolSize=\"5\"/>", 5, -1, -1, "UserStorage"},
      // No "Security": the four values are -1.
      {"<Settings><Directories UserStorage=\"U\"/></Settings>", 10, -1, -1, "U"},
      // A "Security" element lacking keys: -1 for those.
      {"<Settings><Directories/><Security IdleLockTimeout=\"0\"/></Settings>", 10, 0, -1,
       "UserStorage"},
  };
  for (const TCase& c : cases) {
    auto settings = Make<TQZOrmelinServerSettings>();
    settings->SetDefaults();
    // These values are neither defaults nor present in any case's text, so one that survives the
    // load is noticed.
    settings->set_PackagePoolSize(99);
    settings->set_IdleLockTimeout(7);
    settings->set_FailedLoginCountLimit(7);
    settings->set_UserStorageDirectory("before");
    LoadText(settings.get(), Doc(c.Body));
    EXPECT_EQ(settings->get_PackagePoolSize(), c.PoolSize) << c.Body;
    EXPECT_EQ(settings->get_IdleLockTimeout(), c.IdleLock) << c.Body;
    EXPECT_EQ(settings->get_FailedLoginCountLimit(), c.FailedLimit) << c.Body;
    EXPECT_EQ(settings->get_UserStorageDirectory(), c.UserStorage) << c.Body;
    EXPECT_EQ(settings->get_RAMLimitRatio(), 0.0) << c.Body;
  }
}

// The settings' own get_LocaleName gives the locale in force, while the object from get_Locale
// holds the configured one. They agree after a load and part after a change: xx_YY stays in force
// while de_DE is what gets saved.
TEST(ServerSettings, LocaleIsHeldWithUnderscoresAndLoadedWithoutReport) {
  TReports reports;
  auto settings = Make<TQZOrmelinServerSettings>(reports.Owner());
  LoadText(settings.get(), Doc("<Settings Locale=\"en-US\"/>"));
  EXPECT_EQ(settings->get_LocaleName(), "en_US");
  EXPECT_EQ(settings->get_Locale()->get_LocaleName(), "en_US");
  // Loading never checks the locale.
  LoadText(settings.get(), Doc("<Settings Locale=\"xx-YY\"/>"));
  EXPECT_EQ(settings->get_LocaleName(), "xx_YY");
  EXPECT_TRUE(reports.Lines.empty());
  // A change through the configurator is reported, saved, and not yet in force.
  settings->get_Locale()->set_LocaleName("de_DE");
  EXPECT_EQ(reports.Lines, std::vector<std::string>{"Locale=de_DE"});
  EXPECT_EQ(settings->get_LocaleName(), "xx_YY");
  EXPECT_NE(SaveText(settings.get()).find("Locale=\"de_DE\""), std::string::npos);
  // The configurator does check its argument, unlike a load, which accepted xx-YY above.
  EXPECT_EQ(ErrorOf([&] { settings->get_Locale()->set_LocaleName("zz_QQ"); }),
            "\"zz_QQ\" locale not supported");
}

// A report carries the caption, not the property name, and the new value as text, so true becomes
// "True". SetDefaults adds no line although the owner is already attached. Strings are compared
// exactly, so "userstorage" counts as a change from "UserStorage".
TEST(ServerSettings, SettersReportOnlyChanges) {
  TReports reports;
  auto settings = Make<TQZOrmelinServerSettings>(reports.Owner());
  settings->SetDefaults();
  settings->set_PackagePoolSize(10);  // equal: nothing
  settings->set_PackagePoolSize(12);
  settings->set_UserStorageDirectory("UserStorage");  // equal: nothing
  settings->set_UserStorageDirectory("userstorage");  // differs in case: a change
  settings->set_TraceExceptions(true);
  settings->set_IdleLockTimeout(0);
  settings->set_FailedLoginTimeout(60000);
  // Both memory limit setters are ignored without an error, and neither may leave a line in the
  // reports.
  settings->set_RAMLimitKB(1024);  // not supported: nothing changes
  settings->set_RAMLimitRatio(0.5);
  EXPECT_EQ(settings->get_RAMLimitKB(), 0);
  EXPECT_EQ(settings->get_RAMLimitRatio(), 0.0);
  EXPECT_FALSE(settings->IsMemLimitSupported());
  const std::vector<std::string> expected = {"Package pool size=12", "Users data=userstorage",
                                             "Trace exceptions=True", "Session lock timeout=0",
                                             "Password entry timeout=60000"};
  EXPECT_EQ(reports.Lines, expected);
}

// With no owner the two owner-supplied objects are empty references and asking for them raises
// nothing. The memory information still gives a RAM size above zero.
TEST(ServerSettings, OwnerObjectsAreNilWithoutOwner) {
  auto settings = Make<TQZOrmelinServerSettings>();
  EXPECT_FALSE(settings->get_LoggerConfigurator());
  EXPECT_FALSE(settings->get_ComponentSettings());
  const TQZMemoryInfo info = settings->get_MemoryInfo();
  EXPECT_GT(info.RAM, 0);
  EXPECT_EQ(info.VmUsedData, 0);
  EXPECT_EQ(info.Limit, 0);
}

// The wrapper must ask before it touches the settings, on getters as well as setters.
TEST(ServerSettings, WrapperChecksTheCallerFirst) {
  auto settings = Make<TQZOrmelinServerSettings>();
  settings->SetDefaults();
  bool admin = false;
  int checks = 0;
  TQZServerSettingsController controller;
  controller.CheckAdministrator = [&] {
    ++checks;
    if (!admin) CreateError("Access denied")->Raise();
  };
  controller.GetServerSettings = [&] {
    return Ref<IQZOrmelinServerSettings>(static_cast<IQZOrmelinServerSettings*>(settings.get()));
  };
  auto wrapper = Make<TQZOrmelinServerSettingsWrapper>(std::move(controller));
  EXPECT_EQ(ErrorOf([&] { wrapper->set_PackagePoolSize(3); }), "Access denied");
  EXPECT_EQ(ErrorOf([&] { wrapper->get_StopTimeout(); }), "Access denied");
  // Refused even though the setter would change nothing: the check comes before the question of
  // support.
  EXPECT_EQ(ErrorOf([&] { wrapper->set_RAMLimitKB(5); }), "Access denied");
  EXPECT_EQ(settings->get_PackagePoolSize(), 10);
  admin = true;
  wrapper->set_PackagePoolSize(3);
  EXPECT_EQ(settings->get_PackagePoolSize(), 3);
  EXPECT_EQ(wrapper->get_PackagePoolSize(), 3);
  wrapper->set_RAMLimitKB(5);
  EXPECT_EQ(wrapper->get_RAMLimitKB(), 0);
  EXPECT_FALSE(wrapper->IsMemLimitSupported());
  // Three refused calls and five allowed ones, IsMemLimitSupported included, make 8. Each wrapper
  // call checks exactly once, and the direct reads of settings do not count.
  EXPECT_EQ(checks, 8);
}

}  // namespace
}  // namespace qz
