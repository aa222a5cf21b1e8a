/*
 * Tests that settings objects check names and types, ask a controller before a change and report
 * it afterwards, and that collection items tie those objects to their vendors and to a server.
 * TController plays the server: it is given either straight to a settings object or to a
 * collection, whose items then sit in between and pass checks and reports on. The fixture fills a
 * locator with vendors and swaps the process-wide engine vendor getter, which has to happen before
 * AddComponent, because an item looks up its settings through them. Stored forms are covered
 * through in-memory configurations and through a real file in a temporary folder.
 */
#include "config/component_settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/config_file.h"
#include "config/scheme_service.h"
#include "config/testing/component_vendors.h"
#include "core/errors/except_utils.h"

namespace qz {
namespace {

// The server's side: counts access checks, may refuse them, records changes.
class TController
    : public TQZImplements<TQZCustomInterfacedObject, IQZComponentSettingsController> {
  QZ_CLASS(TController, TQZCustomInterfacedObject)

 public:
  // Holds its own copies of both texts, since SettingChanged receives views that need not outlive
  // the call.
  struct Change {
    std::string Component, Caption;
    Variant Value;
  };
  // Counts before it refuses, so a denied attempt still shows in Checks. That lets a test tell a
  // check that was refused from one that never ran.
  void CheckAccess() override {
    ++Checks;
    if (Refuse) CreateError("Access denied")->Raise();
  }
  // May be called from several threads at once: the counter is atomic and the list grows under the
  // lock. The tests read Changes without the lock, so they do it where no other thread is running;
  // the threaded tests compare ChangeCount instead.
  void SettingChanged(std::string_view component, std::string_view caption,
                      const Variant& value) override {
    ++ChangeCount;
    std::lock_guard lock(fLock);
    Changes.push_back({std::string(component), std::string(caption), value});
  }
  std::atomic<int> Checks{0};
  std::atomic<int> ChangeCount{0};
  // A plain bool, so it has to be set before a thread starts that can reach CheckAccess.
  bool Refuse = false;
  std::vector<Change> Changes;

 private:
  std::mutex fLock;
};

using TVendor = qz::testing::TTestComponentVendor;

using TVendorsLocator = qz::testing::TVendorsLocatorOf<TVendor>;

// Gets to the concrete vendor by asking for an interface it implements and casting across from
// there. An object of another class gives null, and so does a vendor whose EngineVendor is not
// set, which means that there is no engine vendor to fall back to.
Ref<IUnknown> EngineVendorOf(IUnknown* vendor) {
  Ref<IQZCaptionInfo> caption = Ref<IUnknown>(vendor).As<IQZCaptionInfo>();
  auto* v = dynamic_cast<TVendor*>(caption.get());
  return v ? v->EngineVendor : nullptr;
}

// The kinds differ in the last digit alone, which the file test uses to look for a kind in the
// saved text by its final group of digits.
const TGUID kPython = Guid("{11111111-0000-0000-0000-000000000001}");
const TGUID kExec = Guid("{11111111-0000-0000-0000-000000000002}");
const TGUID kPlain = Guid("{11111111-0000-0000-0000-000000000003}");
const TGUID kRetired = Guid("{11111111-0000-0000-0000-000000000004}");
// Is not registered with the locator, so an item made for it finds no vendor.
const TGUID kUnknown = Guid("{11111111-0000-0000-0000-000000000005}");

// The message must match in full. If f returns normally, the failure is recorded and the test goes
// on; anything thrown that is not an Exception passes through to the caller.
void ExpectError(const std::function<void()>& f, const std::string& message) {
  try {
    f();
    ADD_FAILURE() << "no exception, expected: " << message;
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), message);
  }
}

// ---------------------------------------------------------------------------------------
// The settings object.

TEST(ComponentSettings, DisabledSwitchDescribesItself) {
  auto settings = Make<TQZComponentDisableSettings>(nullptr, "Python");
  const auto infos = settings->GetInfos();
  // Stops the test on a wrong size, because the lines below index the list and would read past the
  // end of an empty one.
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].Name, "Disabled");
  EXPECT_EQ(infos[0].DisplayName, "Execution forbidden");
  EXPECT_EQ(infos[0].DataType, dtBoolean);
  EXPECT_EQ(infos[0].Value.VarType(), varBoolean);
  EXPECT_FALSE(infos[0].Value.RawBoolean());

  settings->set_Disabled(true);
  const Variant v = settings->GetValue("Disabled");
  EXPECT_EQ(v.VarType(), varBoolean);
  EXPECT_TRUE(v.RawBoolean());
  // Asks for the list anew, as infos was taken before the change.
  EXPECT_TRUE(settings->GetInfos()[0].Value.RawBoolean());
}

TEST(ComponentSettings, NamesAndValuesAreChecked) {
  auto settings = Make<TQZComponentDisableSettings>(nullptr, "Python");
  IQZComponentSettings* s = settings.get();
  // Names must match exactly, case included: "disabled" misses although "Disabled" exists. Reading
  // and writing raise the same message, which quotes the name as it was passed.
  for (const char* name : {"disabled", "DISABLED", "Other", ""}) {
    SCOPED_TRACE(name);
    const std::string missing = "\"" + std::string(name) + "\" setting does not exist";
    ExpectError([&] { s->GetValue(name); }, missing);
    ExpectError([&] { s->SetValue(name, Variant(true)); }, missing);
  }
  // Nothing is converted: the integer 1 and the text "true" are refused although both could be
  // read as true, and so are an empty and a Null Variant.
  const Variant notBoolean[] = {Variant(int32_t{1}), Variant("true"), Variant(), Variant::Null()};
  for (const Variant& value : notBoolean) {
    ExpectError([&] { s->SetValue("Disabled", value); },
                "Value of incompatible type was passed to \"Disabled\" setting");
  }
  // False is the starting value and the misspelt names were written with true, so this shows that
  // no refused write got through.
  EXPECT_FALSE(settings->get_Disabled());
  // A by-reference Variant is followed to its target.
  Variant target(true);
  s->SetValue("Disabled", Variant::ByRef(&target));
  EXPECT_TRUE(settings->get_Disabled());
}

TEST(ComponentSettings, ErrorsNameTheSettingsObject) {
  auto settings = Make<TQZComponentDisableSettings>(nullptr, "Python");
  // ExpectError cannot serve here, as it looks at the message alone, while this test needs the
  // sender that EQZException carries.
  try {
    settings->GetValue("Other");
    ADD_FAILURE() << "no exception";
  } catch (const EQZException& e) {
    EXPECT_EQ(e.Sender().get(), static_cast<TQZObject*>(settings.get()));
  }
}

TEST(ComponentSettings, ControllerIsRegisteredOnce) {
  auto settings = Make<TQZComponentDisableSettings>(nullptr, "Python");
  auto first = Make<TController>();
  auto second = Make<TController>();
  settings->Initialize(first.get());
  settings->Initialize(first.get());  // the same again: accepted
  // Once a controller is registered, no other is accepted. Null counts as another one, so
  // Initialize(nullptr) is no way to unregister.
  ExpectError([&] { settings->Initialize(second.get()); }, "Settings already initialized");
  ExpectError([&] { settings->Initialize(nullptr); }, "Settings already initialized");
  EXPECT_EQ(settings->Controller().get(), first.get());
}

TEST(ComponentSettings, ConcurrentRegistrationsAgreeOnOneController) {
  // Repeated because a single race may come out right by luck. Each thread needs a controller of
  // its own: registering the same one twice is accepted, so a shared controller would count four
  // successes instead of one.
  for (int round = 0; round < 50; ++round) {
    auto settings = Make<TQZComponentDisableSettings>(nullptr, "Python");
    std::vector<Ref<TController>> controllers;
    for (int i = 0; i < 4; ++i) controllers.push_back(Make<TController>());
    std::atomic<int> accepted{0};
    std::vector<std::thread> threads;
    for (auto& c : controllers) {
      // The Ref is captured by copy, so each thread holds its own controller whatever the loop
      // variable moves on to.
      threads.emplace_back([&, c] {
        // The three losers raise, and the exception has to be caught inside the thread: one that
        // left the thread function would end the process through std::terminate.
        try {
          settings->Initialize(c.get());
          ++accepted;
        } catch (const Exception&) {
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(accepted.load(), 1);
  }
}

TEST(ComponentSettings, ChangesAreAuthorisedAndReported) {
  auto settings = Make<TQZComponentDisableSettings>(nullptr, "Program Execution");
  // Without a controller values change silently.
  settings->set_Disabled(true);
  // Puts the value back to false, so that writing true after Initialize is a real change. Without
  // this the write would be checked but not reported, and Changes would stay empty.
  settings->set_Disabled(false);

  auto controller = Make<TController>();
  settings->Initialize(controller.get());
  settings->SetValue("Disabled", Variant(true));
  EXPECT_TRUE(settings->get_Disabled());
  EXPECT_EQ(controller->Checks.load(), 1);
  ASSERT_EQ(controller->Changes.size(), 1u);
  EXPECT_EQ(controller->Changes[0].Component, "Program Execution");
  EXPECT_EQ(controller->Changes[0].Caption, "Execution forbidden");  // the caption, not the key
  EXPECT_EQ(controller->Changes[0].Value.VarType(), varBoolean);
  EXPECT_TRUE(controller->Changes[0].Value.RawBoolean());

  // The current value again: checked, not reported.
  settings->set_Disabled(true);
  EXPECT_EQ(controller->Checks.load(), 2);
  EXPECT_EQ(controller->Changes.size(), 1u);

  // A refused change leaves the value and reports nothing.
  controller->Refuse = true;
  // Tries both ways in, the typed setter and SetValue by name. The switch is true at this point,
  // so each call asks for a real change that the refusal alone stops.
  ExpectError([&] { settings->set_Disabled(false); }, "Access denied");
  ExpectError([&] { settings->SetValue("Disabled", Variant(false)); }, "Access denied");
  EXPECT_TRUE(settings->get_Disabled());
  EXPECT_EQ(controller->Changes.size(), 1u);
}

TEST(ComponentSettings, OneOfConcurrentChangesIsReported) {
  for (int round = 0; round < 50; ++round) {
    auto settings = Make<TQZComponentDisableSettings>(nullptr, "Python");
    auto controller = Make<TController>();
    settings->Initialize(controller.get());
    std::vector<std::thread> threads;
    // All four threads write true over the initial false. One of them makes the change and the
    // other three find the value already current, which gives four checks but one report.
    // Comparing and storing must therefore be a single step; if two threads both saw false, two
    // changes would be reported.
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { settings->set_Disabled(true); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(controller->ChangeCount.load(), 1);
    EXPECT_EQ(controller->Checks.load(), 4);
  }
}

TEST(ComponentSettings, SchemeTypeIsNamedAfterTheInterface) {
  Ref<IQZConfigSchemeType> type = TQZComponentSettings::PublishedSchemeType();
  EXPECT_EQ(type->get_Name(), "IQZComponentSettings");
  ASSERT_EQ(type->get_Attributes()->get_Count(), 1);
  Ref<IQZConfigSchemeAttribute> disabled = type->get_Attributes()->getItem(0);
  EXPECT_EQ(disabled->get_Name(), "Disabled");
  EXPECT_EQ(disabled->get_DataType(), sdtBoolean);
  EXPECT_EQ(disabled->get_Caption(), "Execution forbidden");
  EXPECT_TRUE(disabled->get_HasDefault());
  EXPECT_FALSE(disabled.As<IQZConfigSchemeAttributeBoolean>()->get_Default());
  // The subclass stores the same form; the global scheme knows the type by its name.
  auto settings = Make<TQZComponentDisableSettings>(nullptr, "Python");
  // Compares pointers, so an equal copy would not do: the subclass, the global scheme and the
  // Settings element of an item must all share one type object.
  EXPECT_EQ(settings->GetConfigSchemeType().get(), type.get());
  EXPECT_EQ(GetScheme()->get_Types()->FindType("IQZComponentSettings").get(), type.get());

  // An item's stored form nests the settings type as the element Settings and keeps the Guid
  // beside it as an attribute.
  Ref<IQZConfigSchemeType> item =
      TQZCustomCollectionItem::ClassSchemeType(TQZComponentSettingsItem::StaticClass());
  Ref<IQZConfigSchemeElement> element = item->FindElement("Settings");
  ASSERT_TRUE(element);
  EXPECT_EQ(element->get_SchemeType().get(), type.get());
  EXPECT_EQ(element->get_Caption(), "Настройки");
  EXPECT_TRUE(item->FindAttribute("Guid"));
}

TEST(ComponentSettings, StoredFormLoadsWithoutReports) {
  auto source = Make<TQZComponentDisableSettings>(nullptr, "Python");
  source->set_Disabled(true);
  Ref<IQZConfigSchemeType> type = TQZComponentSettings::PublishedSchemeType();
  Ref<IQZConfig> config = CreateConfig(CreateScheme("S", type.get()).get());
  config->WriteObjectEx("S", source.get());
  Ref<IQZConfigReaderElement> stored =
      config->get_Elements()->FindItem("S").As<IQZConfigReaderElement>();
  // Makes sure that there is a stored value to load; otherwise the checks on target below would
  // say nothing about loading.
  EXPECT_TRUE(stored->IsAssigned("Disabled"));

  auto target = Make<TQZComponentDisableSettings>(nullptr, "Python");
  auto controller = Make<TController>();
  controller->Refuse = true;  // a load is no change of the user's: not checked
  target->Initialize(controller.get());
  target->Load(stored.get());
  // target started at false, so true can have come from the stored form alone, in spite of the
  // refusing controller.
  EXPECT_TRUE(target->get_Disabled());
  EXPECT_EQ(controller->Checks.load(), 0);
  EXPECT_TRUE(controller->Changes.empty());
  // Checks and reports come back after the load.
  ExpectError([&] { target->set_Disabled(false); }, "Access denied");
}

// Settings whose load runs a hook in the middle (from the setter of a property of their own).
class THookedSettings : public TQZComponentDisableSettings {
  QZ_CLASS(THookedSettings, TQZComponentDisableSettings)
  QZ_PUBLISHED(THookedSettings)

 public:
  using TQZComponentDisableSettings::TQZComponentDisableSettings;
  int32_t GetLevel() const { return fLevel; }
  // Stores the level first and then runs the hook, on the thread that called the setter. During a
  // load that is the loading thread. With no hook set it is an ordinary setter.
  void SetLevel(int32_t value) {
    fLevel = value;
    if (DuringLoad) DuringLoad();
  }
  std::function<void()> DuringLoad;

 private:
  int32_t fLevel = 0;
};

// Publishing Level brings it into the class's scheme, and so makes Load call SetLevel and with it
// the hook.
QZ_PUBLISHED_PROPERTIES(THookedSettings, QZ_PROP(Level))

// A load stores silently, but a change made meanwhile on another thread is still the user's:
// checked (and refused when the controller refuses) and reported.
TEST(ComponentSettings, ChangeOnAnotherThreadDuringALoadIsCheckedAndReported) {
  RegisterPublishedClass<THookedSettings>();
  auto source = Make<THookedSettings>(nullptr, "Python");
  Ref<IQZConfig> config =
      CreateConfig(CreateScheme("S", THookedSettings::PublishedSchemeType().get()).get());
  config->WriteObjectEx("S", source.get());
  Ref<IQZConfigReaderElement> stored =
      config->get_Elements()->FindItem("S").As<IQZConfigReaderElement>();
  // The load reaches SetLevel through this stored value. Level is still 0 here but is written all
  // the same.
  ASSERT_TRUE(stored->IsAssigned("Level"));

  for (const bool refuse : {true, false}) {
    SCOPED_TRACE(refuse ? "refused" : "allowed");
    auto target = Make<THookedSettings>(nullptr, "Python");
    auto controller = Make<TController>();
    controller->Refuse = refuse;
    target->Initialize(controller.get());
    // Needs no atomic: the other thread writes it, and the join puts that write before the read
    // below.
    bool raised = false;
    target->DuringLoad = [&] {
      std::thread other([&] {
        try {
          target->set_Disabled(true);
        } catch (const Exception&) {
          raised = true;
        }
      });
      // Joining inside the hook keeps the load in progress during the whole of the other thread's
      // change. It also means that Load must not hold a lock that set_Disabled waits for, or the
      // two threads would block each other for good.
      other.join();
    };
    target->Load(stored.get());
    // The one check belongs to the other thread. Silence during a load must therefore apply to the
    // loading thread and not to the whole settings object.
    EXPECT_EQ(controller->Checks.load(), 1);
    EXPECT_EQ(raised, refuse);
    EXPECT_EQ(controller->ChangeCount.load(), refuse ? 0 : 1);
    // The final value is tested in the refused round alone; in the allowed one the load may write
    // the switch as well, before or after the hook.
    if (refuse) {
      EXPECT_FALSE(target->get_Disabled());
    }
  }
}

// Settings without the switch: the scheme's "Disabled" is not theirs to load or save.
class TPlainSettings : public TQZComponentSettings {
  QZ_CLASS(TPlainSettings, TQZComponentSettings)

 public:
  using TQZComponentSettings::TQZComponentSettings;
};

TEST(ComponentSettings, SettingsWithoutTheSwitchStoreNothing) {
  // This scheme type has the Disabled attribute although TPlainSettings has no such property, so
  // saving and loading both have to pass over it.
  Ref<IQZConfigSchemeType> type = TQZComponentSettings::PublishedSchemeType();
  Ref<IQZConfig> config = CreateConfig(CreateScheme("S", type.get()).get());
  auto plain = Make<TPlainSettings>(nullptr, "Plain");
  config->WriteObjectEx("S", plain.get());
  Ref<IQZConfigWriterElement> w = config->get_Elements()->FindItem("S");
  EXPECT_FALSE(w.As<IQZConfigReaderElement>()->IsAssigned("Disabled"));
  // Puts the attribute in by hand, so that Load meets a stored value with no property to take it.
  // The test passes if that does not throw.
  w->WriteBoolean("Disabled", true);
  plain->Load(w.As<IQZConfigReaderElement>().get());  // nothing of its own to set
}

// ---------------------------------------------------------------------------------------
// The collection.

class ComponentSettingsItemsTest : public ::testing::Test {
 protected:
  // The locator is filled and then offered through the scope, which NewItems hands to each
  // collection. The old getter is kept so that TearDown can put it back.
  void SetUp() override {
    fSavedGetter = SetEngineVendorGetter(&EngineVendorOf);
    RegisterVendors(true);
    IUnknown* intfs[] = {fLocator->GetUnknownEntry()};
    fScope.reset(TQZInterfacesScope::CreateWithInterfaces(nullptr, intfs));
    fServer = Make<TController>();
  }
  // The collections go first, while the scope they were given still exists. The getter is shared
  // by the process, so leaving it in place would affect later tests.
  void TearDown() override {
    fCollections.clear();
    fScope.reset();
    SetEngineVendorGetter(fSavedGetter);
  }
  // The vendors as a start of the server registers them (with fresh settings objects).
  void RegisterVendors(bool withRetired) {
    // Drops the earlier vendors, so after a second call SettingsOf answers with new objects whose
    // switches are false again. A settings pointer taken before the call must not be mixed with
    // one taken after it.
    fLocator->Vendors.clear();
    AddVendor(kPython, "Python", true);
    // A common component vendor whose engine vendor carries the settings.
    Ref<TVendor> exec = AddVendor(kExec, "Program Execution", false);
    // The fixture keeps this one itself, because SettingsOf needs the concrete type, which
    // EngineVendor hides behind IUnknown.
    fEngine = Make<TVendor>("Program Execution engine", true);
    exec->EngineVendor = Ref<IUnknown>(fEngine->GetUnknownEntry());
    AddVendor(kPlain, "Plain", false);
    if (withRetired) AddVendor(kRetired, "Retired", true);
  }
  // A vendor already stored under the guid is replaced. The map and the caller each hold a
  // reference, so the caller can go on setting the vendor up after it has been added.
  Ref<TVendor> AddVendor(const TGUID& guid, std::string caption, bool configurable) {
    Ref<TVendor> v = Make<TVendor>(std::move(caption), configurable);
    fLocator->Vendors[guid] = v;
    return v;
  }
  // The fixture owns the collection. The returned pointer stays good when the vector grows, since
  // growth moves the owning handles and not the collections. A null controller is allowed.
  TQZComponentSettingsItems* NewItems(IQZComponentSettingsController* controller) {
    return fCollections
        .emplace_back(NewOwned<TQZComponentSettingsItems>(controller, fScope->AsScope()))
        .get();
  }
  // The switch of kExec sits on the engine vendor, hence the special case. Pass a registered guid:
  // for another one the map would insert an empty Ref, and Settings would be called through null.
  TQZComponentDisableSettings* SettingsOf(const TGUID& guid) {
    return guid == kExec ? fEngine->Settings() : fLocator->Vendors[guid]->Settings();
  }

  TQZEngineVendorGetter fSavedGetter = nullptr;
  qz::testing::TTestComponentVendorFinder fFinder;
  Ref<TVendorsLocator> fLocator = Make<TVendorsLocator>();
  Ref<TVendor> fEngine;
  Owned<TQZInterfacesScope> fScope;
  Ref<TController> fServer;
  std::vector<Owned<TQZComponentSettingsItems>> fCollections;
};

TEST_F(ComponentSettingsItemsTest, ItemsFindTheirVendorsSettings) {
  TQZComponentSettingsItems* items = NewItems(fServer.get());
  TQZComponentSettingsItem* python = items->AddComponent(kPython);
  TQZComponentSettingsItem* exec = items->AddComponent(kExec);
  TQZComponentSettingsItem* plain = items->AddComponent(kPlain);
  TQZComponentSettingsItem* unknown = items->AddComponent(kUnknown);

  EXPECT_EQ(python->GetDisplayName(), "Python");
  // Compares addresses: the item refers to the vendor's own object and does not make another, so a
  // change made through either is seen by both.
  EXPECT_EQ(python->Settings().get(), static_cast<IQZComponentSettings*>(SettingsOf(kPython)));
  // Not configurable itself: the engine vendor's settings.
  EXPECT_EQ(exec->GetDisplayName(), "Program Execution");
  EXPECT_EQ(exec->Settings().get(), static_cast<IQZComponentSettings*>(SettingsOf(kExec)));
  EXPECT_EQ(plain->GetDisplayName(), "Plain");
  // Plain has a vendor without settings, and kUnknown has no vendor at all. Both end in null
  // settings and not in an exception, so callers must test for null.
  EXPECT_FALSE(plain->Settings());
  EXPECT_FALSE(unknown->Settings());
  // Every settings object has its item as controller; a second look-up is accepted.
  EXPECT_EQ(SettingsOf(kPython)->Controller().get(),
            static_cast<IQZComponentSettingsController*>(python));
  EXPECT_NO_THROW(python->InitSettings());

  // The interface face of the collection.
  IQZComponentSettingsItems* face = items;
  EXPECT_EQ(face->get_Count(), 4);
  // Indexes follow the order of the AddComponent calls, so 1 is the second kind added.
  EXPECT_EQ(face->SettingsItemAt(1)->get_Guid(), kExec);
  EXPECT_EQ(face->FindItemByGuid(kPlain)->get_Settings().get(), nullptr);
  // kRetired has a registered vendor, but no item was added for it. FindItemByGuid answers null in
  // that case, while ItemByGuid raises.
  EXPECT_FALSE(face->FindItemByGuid(kRetired));
  EXPECT_THROW(face->ItemByGuid(kRetired), Exception);
  EXPECT_EQ(face->ItemByGuid(kPython)->get_Settings().get(), python->Settings().get());
}

TEST_F(ComponentSettingsItemsTest, ChangesReachTheServerThroughTheItem) {
  TQZComponentSettingsItems* items = NewItems(fServer.get());
  TQZComponentSettingsItem* python = items->AddComponent(kPython);
  std::vector<TQZCustomCollectionItem*> updates;
  // Records the item of each notification, so the test sees both how many came and which item they
  // name.
  items->OnUpdate = [&](TQZCustomCollection*, TQZCustomCollectionItem* item) {
    updates.push_back(item);
  };

  // The check and the report go from the settings object to its item, which is its controller, and
  // from the item to fServer.
  python->Settings()->SetValue("Disabled", Variant(true));
  EXPECT_EQ(fServer->Checks.load(), 1);
  ASSERT_EQ(fServer->Changes.size(), 1u);
  EXPECT_EQ(fServer->Changes[0].Component, "Python");
  EXPECT_EQ(fServer->Changes[0].Caption, "Execution forbidden");
  EXPECT_EQ(updates, std::vector<TQZCustomCollectionItem*>{python});  // the item alone

  // Setting the current value: checked, no report, no change of the item.
  python->Settings()->SetValue("Disabled", Variant(true));
  EXPECT_EQ(fServer->Checks.load(), 2);
  EXPECT_EQ(fServer->Changes.size(), 1u);
  EXPECT_EQ(updates.size(), 1u);

  // The server refuses: nothing changes.
  fServer->Refuse = true;
  ExpectError([&] { python->Settings()->SetValue("Disabled", Variant(false)); }, "Access denied");
  EXPECT_TRUE(SettingsOf(kPython)->get_Disabled());
  EXPECT_EQ(updates.size(), 1u);
}

// A settings object is its vendor's, one per process: the items of a second server share it
// without the reports while the first server's item is registered, and register once that item
// has gone; a server made after the others have gone registers at once.
TEST_F(ComponentSettingsItemsTest, ASecondServerSharesTheSettingsAndTakesThemOver) {
  // Destroys one collection early by erasing its owner. The pointer must still be in the list, as
  // erasing end() is undefined, and the collection and its items must not be used afterwards.
  const auto drop = [this](TQZComponentSettingsItems* items) {
    fCollections.erase(std::find_if(fCollections.begin(), fCollections.end(),
                                    [items](const auto& o) { return o.get() == items; }));
  };
  const auto controllerOf = [this](const TGUID& guid) { return SettingsOf(guid)->Controller(); };
  TQZComponentSettingsItems* first = NewItems(fServer.get());
  TQZComponentSettingsItem* firstPython = first->AddComponent(kPython);
  auto secondServer = Make<TController>();
  TQZComponentSettingsItems* second = NewItems(secondServer.get());
  TQZComponentSettingsItem* secondPython = nullptr;
  ASSERT_NO_THROW(secondPython = second->AddComponent(kPython));
  // The first server has no item for this kind, so the second one registers at once, and dropping
  // it later has something to release here.
  ASSERT_NO_THROW(second->AddComponent(kExec));
  EXPECT_EQ(secondPython->Settings().get(), firstPython->Settings().get());
  EXPECT_EQ(controllerOf(kPython).get(), static_cast<IQZComponentSettingsController*>(firstPython));
  // The change is made through the second server's item, yet the first server gets the report,
  // because the first item is still the registered controller.
  secondPython->get_Settings()->SetValue("Disabled", Variant(true));
  EXPECT_EQ(fServer->ChangeCount.load(), 1);
  EXPECT_EQ(secondServer->ChangeCount.load(), 0);

  drop(first);
  // Dropping the first item frees the place but does not pass it on. The settings have no
  // controller until the second item is asked for them again.
  EXPECT_FALSE(controllerOf(kPython));
  // This look-up registers the second item, now that the place is free.
  Ref<IQZComponentSettings> settings = secondPython->get_Settings();
  EXPECT_EQ(controllerOf(kPython).get(),
            static_cast<IQZComponentSettingsController*>(secondPython));
  // The switch is still true from the change above, so writing false is a real change and gets
  // reported.
  settings->SetValue("Disabled", Variant(false));
  EXPECT_EQ(secondServer->ChangeCount.load(), 1);
  EXPECT_EQ(fServer->ChangeCount.load(), 1);
  // Gives up the test's own reference, so that the release tested next depends on the collection
  // alone.
  settings = nullptr;

  drop(second);
  EXPECT_FALSE(controllerOf(kPython));
  EXPECT_FALSE(controllerOf(kExec));
  auto thirdServer = Make<TController>();
  TQZComponentSettingsItem* thirdPython = nullptr;
  ASSERT_NO_THROW(thirdPython = NewItems(thirdServer.get())->AddComponent(kPython));
  EXPECT_EQ(controllerOf(kPython).get(), static_cast<IQZComponentSettingsController*>(thirdPython));
}

TEST_F(ComponentSettingsItemsTest, CollectionWithoutControllerAllowsEverything) {
  TQZComponentSettingsItems* items = NewItems(nullptr);
  TQZComponentSettingsItem* python = items->AddComponent(kPython);
  // A collection without a server is no error: the item's check passes and the change goes
  // through.
  EXPECT_NO_THROW(python->CheckAccess());
  python->Settings()->SetValue("Disabled", Variant(true));
  EXPECT_TRUE(SettingsOf(kPython)->get_Disabled());
}

// Components.cfg: stored settings are applied to the registered kinds only; an entry of a
// kind that is no longer registered is skipped and vanishes at the next save.
TEST_F(ComponentSettingsItemsTest, ComponentsFileKeepsOnlyRegisteredKinds) {
  // mkdtemp replaces the six X in place, so this has to be a writable array and not a pointer to a
  // literal.
  char folder[] = "/tmp/cfgfile-components-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  // Removes the folder on every return from the test, including the early return of a failed
  // ASSERT. The error_code overload reports a failure without throwing, which matters in a
  // destructor.
  struct TRemove {
    std::string Path;
    ~TRemove() {
      std::error_code ec;
      std::filesystem::remove_all(Path, ec);
    }
  } cleanup{folder};
  const std::string file = std::string(folder) + "/Components.cfg";
  // The load further down must pass the same root name and the collection's scheme type, so that
  // both sides agree on the form.
  auto save = [&](TQZComponentSettingsItems* items) {
    return SaveConfigFileDefault(
        file, [&](IQZConfigWriterElement* w) { items->SaveItems(w); },
        items->GetConfigSchemeType().get(), "ComponentSettings", true);
  };

  TQZComponentSettingsItems* before = NewItems(fServer.get());
  for (const TGUID& g : {kPython, kExec, kPlain, kRetired}) before->AddComponent(g);
  // One disabled kind stays and one retires, so the load gets one value to apply and one to pass
  // over.
  SettingsOf(kPython)->set_Disabled(true);
  SettingsOf(kRetired)->set_Disabled(true);
  ASSERT_TRUE(save(before));

  // The next start: the retired kind is gone, the settings objects start afresh.
  RegisterVendors(false);
  // fServer serves both collections and has already counted the two changes above, so the load is
  // judged by the difference.
  const int changesBefore = fServer->ChangeCount.load();
  TQZComponentSettingsItems* after = NewItems(fServer.get());
  // The order differs from that of the saved collection, so a load that took its order from the
  // file would be noticed.
  for (const TGUID& g : {kExec, kPython, kPlain}) after->AddComponent(g);
  ASSERT_EQ(LoadConfigFileDefault(
                file, [&](IQZConfigReaderElement* r) { after->LoadItemsEx(r, clmMatchOnly); },
                after->GetConfigSchemeType().get(), "ComponentSettings", false, llError),
            cflLoaded);
  EXPECT_EQ(after->GetCount(), 3);
  EXPECT_FALSE(after->ExistsGuid(kRetired));
  EXPECT_EQ(after->GuidedItemAt(0)->Guid(), kExec);  // the registration order stays
  EXPECT_TRUE(SettingsOf(kPython)->get_Disabled());
  EXPECT_FALSE(SettingsOf(kExec)->get_Disabled());
  EXPECT_EQ(fServer->ChangeCount.load(), changesBefore);  // loading reports nothing

  ASSERT_TRUE(save(after));
  std::string text;
  {
    std::ifstream in(file);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_EQ(text.find("000000000004"), std::string::npos) << text;  // the retired kind
  // Guards the check above, which an empty file would pass as well.
  EXPECT_NE(text.find("000000000001"), std::string::npos) << text;
  EXPECT_NE(text.find("<ComponentSettings"), std::string::npos) << text;
}

}  // namespace
}  // namespace qz
