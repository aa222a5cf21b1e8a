// The stored form of extension lists and the chaining of extensions to a source list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "config/config_file.h"
#include "config/config_tree.h"
#include "core/errors/queued_exceptions.h"
#include "core/testing/error_of.h"
#include "core/threads/execution_context.h"
#include "data/extensions/extensions.h"
#include "data/extensions/testing/extension_fixtures.h"
#include "data/variables/testing/mapping_fixtures.h"
#include "data/variables/variable_infos.h"

namespace qz {
namespace {

using testing::ErrorOf;
using ::testing::HasSubstr;
using testing::IQZTestChained;
using testing::IQZTestChainedVendor;
using testing::IQZTestRequiredVendor;
using testing::IQZTestSettingsVendor;
using testing::RegisteredExtensionVendor;
using testing::TTestChainedExtension;
using testing::TTestRequiredExtension;
using testing::TTestSettingsExtension;

// A vendor of settings extensions that is not registered: what a file written by another
// installation may name.
struct IQZTestForeignVendor : IQZExtensionVendor {
  // The warning expected in UnknownVendorIsReportedAndTheOtherItemsLoad quotes this identifier, so
  // the two texts have to change together.
  QZ_INTERFACE(IQZTestForeignVendor, IQZExtensionVendor, "{B5D3F0A2-6E41-4C8D-9A7B-2F1E0C3D4A5F}",
               "QZ_Test")
};
using TForeignVendor = testing::TTestStoredVendor<IQZTestForeignVendor, TTestSettingsExtension>;

// Gives each test a folder of its own, one variable to act as owner and two slots for lists. The
// usual round trip is Build into fSlot, Save, Build into fSlot2, Load, then a comparison; both
// lists stay alive side by side, so nothing the second one shows can come from reusing the first.
class ExtensionsPersistTest : public ::testing::Test {
 protected:
  // The pair of suite functions is inherited by ChainedExtensionsTest, so the vendors are
  // registered anew for that suite. Deleting and nulling sVendors at the end of one suite lets the
  // next one start from a fresh registration.
  static void SetUpTestSuite() { sVendors = new testing::TTestExtensionVendorsRegistration(); }
  static void TearDownTestSuite() {
    delete sVendors;
    sVendors = nullptr;
  }

  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal. The unique name also keeps test processes running at the same
    // time out of each other's file.
    char folder[] = "/tmp/ext-persist-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    fFolder = folder;
    // A bare pointer to an item that the collection owns; it stays valid because no test removes
    // this first item from fInfos.
    fOwner = static_cast<TQZVariableInfo*>(fInfos->Add());
  }
  void TearDown() override {
    // A slot is a plain atomic pointer holding one counted reference, which nothing gives back by
    // itself. Exchanging before releasing leaves the slot null, and a slot that a test already
    // emptied is skipped. This runs before the members are destroyed, so the lists' slot
    // references go before fInfos, which owns their owner.
    for (auto* slot : {&fSlot, &fSlot2})
      if (IQZExtensions* list = slot->exchange(nullptr)) list->Release();
    // The overload with an error code does not throw on a file system error, so a failed cleanup
    // cannot turn a passing test into a failing one.
    std::error_code ec;
    std::filesystem::remove_all(fFolder, ec);
  }

  // The lambda captures the access reference by value, so the provider stays usable after this
  // function has returned. It hands out the access reference and not the variable itself.
  TQZExtensionOwnerProvider Owner() {
    Ref<IQZVariableInfoAccessReference> access = fOwner->GetVariableInfoAccessReference();
    return [access]() -> Ref<IUnknown> { return Ref<IUnknown>(access.get()); };
  }
  // A user-extensible list built from the registered vendors of guids (or from vendors).
  TQZCustomExtensionsEx* Build(std::atomic<IQZExtensions*>& slot,
                               std::vector<Ref<IQZExtensionVendor>> held) {
    // BuildExtensions takes bare pointers. They borrow from held, which is passed by value and
    // therefore keeps the vendors alive until the build has returned.
    std::vector<IQZExtensionVendor*> vendors;
    for (const auto& v : held) vendors.push_back(v.get());
    // The slot must be null on entry: a build into a filled slot returns false and leaves the
    // published list in place, which would fail here. The null argument means that no further
    // vendor list is appended.
    EXPECT_TRUE(BuildExtensions(true, Owner(), vendors, nullptr, slot, &fScheme));
    // The caller gets a bare pointer and no reference of its own. It is good for as long as the
    // slot keeps its reference, so it must not be used after the slot has been released.
    return dynamic_cast<TQZCustomExtensionsEx*>(InterfaceToObject(slot.load()));
  }
  static Ref<IQZExtensionVendor> V(const TGUID& guid) { return RegisteredExtensionVendor(guid); }

  std::string File() const { return fFolder + "/Extensions.cfg"; }
  void Save(TQZExtensions* list) {
    // ASSERT_TRUE needs a function returning void and leaves just this helper when it fails; the
    // calling test goes on with its next statement.
    ASSERT_TRUE(SaveConfigFileDefault(
        File(), [&](IQZConfigWriterElement* w) { list->SaveConfig(w); }, fScheme.ListType().get(),
        "Extensions", false));
  }
  void Load(TQZExtensions* list) {
    // Any result other than cflLoaded fails, so a test cannot pass by comparing the defaults of a
    // list that read nothing.
    ASSERT_EQ(LoadConfigFileDefault(
                  File(),
                  [&](IQZConfigReaderElement* r) {
                    // The locator finds the vendor of an item for which the list has no entry yet,
                    // and Owner() supplies the owner of the extension created for it.
                    list->LoadConfig(
                        r, [] { return ExtensionVendorsLocator(); }, Owner());
                  },
                  fScheme.ListType().get(), "Extensions", false, llError),
              cflLoaded);
  }
  std::string FileText() const {
    // Reads to the end of the stream, the empty braces being the end iterator. A file that cannot
    // be opened gives an empty string and no error.
    std::ifstream in(File());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  static inline testing::TTestExtensionVendorsRegistration* sVendors = nullptr;
  // Save and Load both take the list type from this one scheme, and Build passes it to the list,
  // so what is written and what is read back agree on the type.
  TQZExtensionListScheme fScheme{"TQZTestExtensionsEx"};
  Owned<TQZVariableInfos> fInfos = NewOwned<TQZVariableInfos>();
  TQZVariableInfo* fOwner = nullptr;
  std::atomic<IQZExtensions*> fSlot{nullptr}, fSlot2{nullptr};
  std::string fFolder;
};

template <class T>
T* As(TQZExtensions* list, int32_t index) {
  // The reference returned by ExtensionAt ends with this statement, so the pointer relies on the
  // list's own hold on the entry. The result is null when the entry is of another class, while an
  // index out of range raises.
  return dynamic_cast<T*>(InterfaceToObject(list->ExtensionAt(index).get()));
}

// The second list is built with the settings vendor alone, so its entry 1 can come from nowhere
// but the file.
TEST_F(ExtensionsPersistTest, UserAddedExtensionComesBackFromTheFile) {
  TQZCustomExtensionsEx* saved = Build(fSlot, {V(IQZTestSettingsVendor::IID)});
  As<TTestSettingsExtension>(saved, 0)->Note = "built";
  // Added entries follow the built ones, which puts this one at index 1.
  saved->AddByGuid(IQZTestRequiredVendor::IID);
  As<TTestRequiredExtension>(saved, 1)->Code = 7;
  Save(saved);
  const std::string text = FileText();
  // The file stores the identifier in lower case without braces, whereas messages show it in upper
  // case with braces.
  EXPECT_THAT(text, HasSubstr("Guid=\"b5d3f0a2-6e41-4c8d-9a7b-2f1e0c3d4a52\""));
  EXPECT_THAT(text, HasSubstr("TTestRequiredExtension"));

  TQZCustomExtensionsEx* loaded = Build(fSlot2, {V(IQZTestSettingsVendor::IID)});
  Load(loaded);
  ASSERT_EQ(loaded->get_Count(), 2);
  EXPECT_EQ(As<TTestSettingsExtension>(loaded, 0)->Note, "built");
  auto* added = As<TTestRequiredExtension>(loaded, 1);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->Code, 7);
  // The created extension must have been initialized with the provider given to Load; comparing
  // the unknown entries compares object identity.
  EXPECT_EQ(added->GetOwnerValue().get(), fOwner->GetUnknownEntry());
  // The added entry stays user-added: it may be deleted, the built one may not.
  EXPECT_EQ(loaded->FixedCount(), 1);
  // Index 1 is not below FixedCount() of 1, so deletion is allowed. Had the load counted the entry
  // as built, this call would raise.
  loaded->Delete(1);
  EXPECT_EQ(loaded->get_Count(), 1);
}

// A file holding two items of one vendor loads both into the one entry of that vendor: the
// list never holds two entries of a vendor (lookups by interface would find neither).
TEST_F(ExtensionsPersistTest, RepeatedItemsOfOneVendorLoadIntoOneEntry) {
  TQZCustomExtensionsEx* saved = Build(fSlot, {});
  saved->AddByGuid(IQZTestSettingsVendor::IID);
  As<TTestSettingsExtension>(saved, 0)->Note = "first";
  Save(saved);
  {
    // Copies the first item, changes its note and inserts the copy right behind the original, as
    // AddByGuid refuses a second entry of a vendor and so cannot produce such a file.
    std::string text = FileText();
    const size_t begin = text.find("<Item");
    // Adding the length of the closing tag moves end just past it, so the substring covers the
    // whole item and the insertion below lands between elements.
    const size_t end = text.find("</Item>") + std::string("</Item>").size();
    std::string second = text.substr(begin, end - begin);
    // If the note were not stored as plain text, find would return npos and replace would throw,
    // so a changed file format shows up here instead of passing unnoticed.
    second.replace(second.find("first"), 5, "again");
    text.insert(end, "\n\t" + second);
    // The stream is a temporary, closed at the end of this statement; the text is therefore
    // completely written before Load opens the file.
    std::ofstream(File(), std::ios::binary | std::ios::trunc) << text;
  }
  TQZCustomExtensionsEx* loaded = Build(fSlot2, {});
  Load(loaded);
  ASSERT_EQ(loaded->get_Count(), 1);
  // The items are applied in file order to the same entry: "first" is read, then "again" replaces
  // it.
  EXPECT_EQ(As<TTestSettingsExtension>(loaded, 0)->Note, "again");
}

TEST_F(ExtensionsPersistTest, UnknownVendorIsReportedAndTheOtherItemsLoad) {
  // The outer reference takes its own count on the interface, so the vendor survives the temporary
  // returned by Make.
  Ref<IQZExtensionVendor> foreign(static_cast<IQZTestForeignVendor*>(Make<TForeignVendor>().get()));
  // Build takes vendor objects and needs no registration, which is how an item of an unregistered
  // vendor gets into the file. It comes first, so that the known item is read after the failure.
  TQZCustomExtensionsEx* saved = Build(fSlot, {foreign, V(IQZTestSettingsVendor::IID)});
  As<TTestSettingsExtension>(saved, 0)->Note = "foreign";
  As<TTestSettingsExtension>(saved, 1)->Note = "known";
  Save(saved);
  const std::string warning =
      "Extension not loaded as {B5D3F0A2-6E41-4C8D-9A7B-2F1E0C3D4A5F} extension vendor not found";

  struct TCase {
    const char* What;
    bool InBlock;
  };
  // The same problem takes two routes. Outside a block Load must return normally; inside RunQueued
  // with qeaRaise the message reaches the caller as an exception once the body has run, and by
  // then the known item has been loaded too.
  for (const TCase& c : {TCase{"outside a block: logged", false}, TCase{"in a block", true}}) {
    std::atomic<IQZExtensions*> slot{nullptr};
    TQZCustomExtensionsEx* loaded = Build(slot, {V(IQZTestSettingsVendor::IID)});
    if (c.InBlock) {
      // Stays empty if nothing is raised, so a silent load fails the check on the message.
      std::string reported;
      try {
        RunQueued(qeaRaise, "", [&] { Load(loaded); });
      } catch (const Exception& e) {
        reported = e.Message();
      }
      EXPECT_THAT(reported, HasSubstr(warning)) << c.What;
    } else {
      EXPECT_NO_THROW(Load(loaded)) << c.What;
    }
    // The unknown item creates no entry, and the second item of the file lands in entry 0: items
    // are matched by vendor and not by position.
    ASSERT_EQ(loaded->get_Count(), 1) << c.What;
    EXPECT_EQ(As<TTestSettingsExtension>(loaded, 0)->Note, "known") << c.What;
    slot.exchange(nullptr)->Release();
  }
}

TEST_F(ExtensionsPersistTest, EntriesWithoutAnItemTakeDefaultsOrReportTheMissingConfiguration) {
  TQZCustomExtensionsEx* empty = Build(fSlot, {});
  Save(empty);  // no items

  // An optional form: the defaults come back.
  TQZCustomExtensionsEx* optional = Build(fSlot2, {V(IQZTestSettingsVendor::IID)});
  As<TTestSettingsExtension>(optional, 0)->Note = "changed";
  Load(optional);
  // The load does not leave an entry without an item as it was; "changed" is put back to the empty
  // default.
  EXPECT_EQ(As<TTestSettingsExtension>(optional, 0)->Note, "");

  // A required attribute: the hint is raised outside a queued-exceptions block.
  std::atomic<IQZExtensions*> slot{nullptr};
  TQZCustomExtensionsEx* required = Build(slot, {V(IQZTestRequiredVendor::IID)});
  Ref<IQZConfig> doc = CreateConfig(CreateScheme("Extensions", fScheme.ListType().get()).get());
  // The document is built in memory with an empty root element, which is then read through its
  // reader interface; no file is involved.
  Ref<IQZConfigWriterElement> root = doc->get_Elements()->Add("Extensions", nullptr);
  EXPECT_EQ(ErrorOf([&] {
              // The locator may be null because there is no item whose vendor would have to be
              // looked up.
              required->LoadConfig(root.As<IQZConfigReaderElement>().get(), nullptr, Owner());
            }),
            "{B5D3F0A2-6E41-4C8D-9A7B-2F1E0C3D4A52} extension not loaded as configuration not "
            "found");
  slot.exchange(nullptr)->Release();
}

// Only extensions with settings are written; a list without any writes no element.
TEST_F(ExtensionsPersistTest, OnlyListsWithSettingsAreWritten) {
  Ref<IQZExtensionVendor> plain = testing::MakeTestVariablePlainVendor();
  struct TCase {
    const char* What;
    std::vector<Ref<IQZExtensionVendor>> Vendors;
    bool Stored;
  };
  // A plain vendor alone stores nothing, yet it must not suppress the element when a settings
  // extension stands beside it, hence the last row.
  const std::vector<TCase> cases = {
      {"no extensions", {}, false},
      {"an extension without settings", {plain}, false},
      {"a settings extension", {V(IQZTestSettingsVendor::IID)}, true},
      {"both", {plain, V(IQZTestSettingsVendor::IID)}, true},
  };
  for (const TCase& c : cases) {
    std::atomic<IQZExtensions*> slot{nullptr};
    TQZCustomExtensionsEx* list = Build(slot, c.Vendors);
    // Three answers have to agree for each row: HasStoredData, the result of SaveExtensionsElement
    // and the presence of the element under the root.
    EXPECT_EQ(list->HasStoredData(), c.Stored) << c.What;
    Ref<IQZConfigSchemeType> type = TQZVariableInfo::PublishedSchemeType();
    Ref<IQZConfig> doc = CreateConfig(CreateScheme("Item", type.get()).get());
    Ref<IQZConfigWriterElement> root = doc->get_Elements()->Add("Item", nullptr);
    EXPECT_EQ(SaveExtensionsElement(static_cast<IQZExtensionsEx*>(list), root.get(), "Extensions"),
              c.Stored)
        << c.What;
    EXPECT_EQ(root->get_Elements()->FindWriter("Extensions") != nullptr, c.Stored) << c.What;
    slot.exchange(nullptr)->Release();
  }
  // The writer is null in both calls, so the function has to decide that there is nothing to store
  // before it touches the writer.
  EXPECT_FALSE(SaveExtensionsElement(DummyExtensions().get(), nullptr, "Extensions"));
  EXPECT_FALSE(SaveExtensionsElement(nullptr, nullptr, "Extensions"));
}

// An owner's load without the element drops its list, so that the next use builds the defaults.
TEST_F(ExtensionsPersistTest, MissingElementDropsTheCachedList) {
  // The returned pointer is not needed, as the test looks at the slot alone.
  Build(fSlot, {V(IQZTestSettingsVendor::IID)});
  Ref<IQZConfigSchemeType> type = TQZVariableInfo::PublishedSchemeType();
  Ref<IQZConfig> doc = CreateConfig(CreateScheme("Item", type.get()).get());
  Ref<IQZConfigWriterElement> root = doc->get_Elements()->Add("Item", nullptr);
  // Counts calls of the function that could supply a list. With the element missing it must stay
  // at 0: the list is dropped, not built again on the spot.
  int asked = 0;
  EXPECT_FALSE(LoadExtensionsElement(
      fSlot,
      [&] {
        ++asked;
        return Ref<IQZExtensions>();
      },
      nullptr, Owner(), root.As<IQZConfigReaderElement>().get(), "Extensions"));
  EXPECT_EQ(fSlot.load(), nullptr);
  EXPECT_EQ(asked, 0);
}

// ---------------------------------------------------------------------------------------
// Chained extensions

class ChainedExtensionsTest : public ExtensionsPersistTest {
 protected:
  // A variable of a collection whose vendor lists the chained test vendor.
  TQZVariableInfo* AddVariable(TQZVariableInfos* infos) {
    // The vendor is set once, before the first Add, and later variables of the same collection
    // share it. A collection filled without this helper has no chained extension in its lists.
    if (!infos->Vendor())
      infos->SetVendor(testing::MakeTestVariablesVendor({V(IQZTestChainedVendor::IID)}).get());
    return static_cast<TQZVariableInfo*>(infos->Add());
  }
  // Gives null when the list has no chained test extension, or several, since the lookup by
  // interface then finds none. The pointer outlives the local references because the variable
  // keeps its list.
  static TTestChainedExtension* Chained(TQZVariableInfo* v) {
    Ref<IQZExtensions> list = v->GetExtensions();
    Ref<IQZTestChained> e = FindExtensionAs<IQZTestChained>(list.get());
    return e ? dynamic_cast<TTestChainedExtension*>(InterfaceToObject(e.get())) : nullptr;
  }
  // Sources and targets live in separate collections, so a test can delete a source and leave its
  // followers in place.
  Owned<TQZVariableInfos> fSources = NewOwned<TQZVariableInfos>();
  Owned<TQZVariableInfos> fTargets = NewOwned<TQZVariableInfos>();
};

TEST_F(ChainedExtensionsTest, FollowsTheSourceUntilChanged) {
  TTestChainedExtension* source = Chained(AddVariable(fSources.get()));
  TQZVariableInfo* target = AddVariable(fTargets.get());
  TTestChainedExtension* chained = Chained(target);
  ASSERT_TRUE(source && chained);
  EXPECT_TRUE(chained->get_Overridden());  // a new extension follows nothing
  source->SetValue(4);

  target->AssignChainedExtensions(fSources->VariableInfoAt(0).get(), ecmSynchronize);
  EXPECT_FALSE(chained->get_Overridden());
  EXPECT_EQ(chained->Value(), 4);
  EXPECT_EQ(chained->get_Source().get(), static_cast<IQZChainedExtension*>(source));
  // No second assignment is made: the change from 4 to 5 has to arrive by itself.
  source->SetValue(5);  // followed through the source's OnChange
  EXPECT_EQ(chained->Value(), 5);
  EXPECT_FALSE(chained->get_Overridden());

  chained->SetValue(9);  // the user's change
  EXPECT_TRUE(chained->get_Overridden());
  // Once overridden, the target ignores its source: 6 does not arrive and the 9 stays.
  source->SetValue(6);
  EXPECT_EQ(chained->Value(), 9);

  // The source gone: the weak reference answers nil.
  fSources->Delete(0);
  EXPECT_EQ(chained->get_Source(), nullptr);
}

// A source that goes away while followed: the follower keeps its values, sees no source and
// outlives the source's notifications safely.
TEST_F(ChainedExtensionsTest, SourceGoneWhileFollowed) {
  TTestChainedExtension* source = Chained(AddVariable(fSources.get()));
  source->SetValue(3);
  TQZVariableInfo* target = AddVariable(fTargets.get());
  target->AssignChainedExtensions(fSources->VariableInfoAt(0).get(), ecmSynchronize);
  TTestChainedExtension* chained = Chained(target);
  ASSERT_FALSE(chained->get_Overridden());
  // From here on the pointer named source must not be used, as the variable that held the
  // extension is gone.
  fSources->Delete(0);
  EXPECT_EQ(chained->get_Source(), nullptr);
  EXPECT_EQ(chained->Value(), 3);
  Ref<IQZChainedExtensionsAccess> access =
      CreateChainedExtensionHelper(target->GetExtensions().get());
  std::vector<Ref<IQZExtension>> differing;
  // With a null source list nothing counts as differing, although the extension is still not
  // overridden and has lost its source.
  access->GetUnsynchronizedExtensions(nullptr, differing);
  EXPECT_TRUE(differing.empty());
  // A lost source under ecmChange makes it overridden.
  access->UpdateExtensions(DummyExtensions().get(), ecmChange);
  EXPECT_TRUE(chained->get_Overridden());
  // Deletes the follower after its source, so its teardown has to cope with a source that no
  // longer exists.
  fTargets->Delete(0);
}

// A source item that counts the reads of its extension list.
struct TCountingSource {
  IQZVariableInfo* Item;
  int Reads = 0;
  Ref<IQZExtensions> get_Extensions() {
    ++Reads;
    return Item->get_Extensions();
  }
};

// The chained extensions follow a source item's; without an access its list is not read.
TEST_F(ChainedExtensionsTest, ExtensionsFollowASourceItem) {
  TTestChainedExtension* source = Chained(AddVariable(fSources.get()));
  source->SetValue(4);
  TQZVariableInfo* target = AddVariable(fTargets.get());
  TTestChainedExtension* chained = Chained(target);
  Ref<IQZVariableInfo> sourceItem = fSources->VariableInfoAt(0);
  TCountingSource counting{sourceItem.get()};
  // Starts as true so that the check below proves the call wrote false even though it had no
  // access to work on.
  bool cancelled = true;
  UpdateExtensionsFrom(nullptr, &counting, ecmSynchronize);
  SyncExtensionsFrom(nullptr, &counting, nullptr, cancelled);
  EXPECT_FALSE(cancelled);
  EXPECT_EQ(counting.Reads, 0);

  Ref<IQZChainedExtensionsAccess> access =
      CreateChainedExtensionHelper(target->GetExtensions().get());
  UpdateExtensionsFrom(access.get(), &counting, ecmSynchronize);
  EXPECT_EQ(counting.Reads, 1);
  EXPECT_FALSE(chained->get_Overridden());
  EXPECT_EQ(chained->Value(), 4);
  // Equal values: the prompting form follows without asking (a query would cancel).
  Ref<IQZMessageQueryDelegate> cancel =
      testing::MakeTestMessageQuery([](const std::string&) { return mqrCancel; });
  // Both sides hold 4. Had the question been put, the answer mqrCancel would have set cancelled to
  // true.
  SyncExtensionsFrom(access.get(), &counting, cancel.get(), cancelled);
  EXPECT_FALSE(cancelled);
  EXPECT_EQ(counting.Reads, 2);
  EXPECT_FALSE(chained->get_Overridden());
  fTargets->Delete(0);
}

TEST_F(ChainedExtensionsTest, SetSourceModes) {
  TTestChainedExtension* a = Chained(AddVariable(fSources.get()));
  TTestChainedExtension* b = Chained(AddVariable(fSources.get()));
  a->SetValue(1);
  b->SetValue(2);
  auto* ia = static_cast<IQZChainedExtension*>(a);
  auto* ib = static_cast<IQZChainedExtension*>(b);
  struct TCase {
    const char* What;
    bool StartFollowing;  // linked to a with ecmSynchronize first
    IQZChainedExtension* Source;
    uint8_t Mode;
    IQZChainedExtension* ExpectedSource;
    bool ExpectedOverridden;
    int32_t ExpectedValue;
  };
  // Values tell who wrote last: 7 is the target's own, 1 comes from a and 2 from b. In "change to
  // another" the value goes from 7 to 1 when the link to a is made and then to 2. In "change to
  // nil" the 1 stays and the extension becomes overridden. The revive and ignore rows link to b
  // without copying, since the extension was overridden and remains so.
  const std::vector<TCase> cases = {
      {"synchronize", false, ib, ecmSynchronize, ib, false, 2},
      {"synchronize to nil", true, nullptr, ecmSynchronize, nullptr, true, 1},
      {"change to another", true, ib, ecmChange, ib, false, 2},
      {"change to the current one", true, ia, ecmChange, ia, false, 1},
      {"change to nil", true, nullptr, ecmChange, nullptr, true, 1},
      {"change to nil without source", false, nullptr, ecmChange, nullptr, true, 7},
      {"revive keeps overridden", false, ib, ecmRevive, ib, true, 7},
      {"revive to nil does nothing", true, nullptr, ecmRevive, ia, false, 1},
      {"ignore relinks overridden", false, ib, ecmIgnore, ib, true, 7},
      {"unknown mode", true, ib, 9, ia, false, 1},
  };
  for (const TCase& c : cases) {
    // A new target for each row, since links and flags left by one row would alter the next.
    TQZVariableInfo* target = AddVariable(fTargets.get());
    TTestChainedExtension* e = Chained(target);
    e->SetValue(7);
    if (c.StartFollowing) e->SetSource(ia, ecmSynchronize);
    e->SetSource(c.Source, c.Mode);
    EXPECT_EQ(e->get_Source().get(), c.ExpectedSource) << c.What;
    EXPECT_EQ(e->get_Overridden(), c.ExpectedOverridden) << c.What;
    EXPECT_EQ(e->Value(), c.ExpectedValue) << c.What;
  }
  // Following without a source cannot copy.
  TTestChainedExtension* lost = Chained(AddVariable(fTargets.get()));
  lost->SetSource(ia, ecmSynchronize);
  // ecmIgnore leaves the flag alone. An overridden extension is just relinked, as in the table,
  // but a follower has to copy from its new source, and with nil there is nothing to copy from.
  EXPECT_THAT(ErrorOf([&] { lost->SetSource(nullptr, ecmIgnore); }),
              HasSubstr("Failed to assign property values of TTestChainedExtension object"));
}

TEST_F(ChainedExtensionsTest, UpdateAddsTheSourcesChainedKindsToAUserList) {
  TTestChainedExtension* source = Chained(AddVariable(fSources.get()));
  source->SetValue(3);
  // A target list without the chained vendor gets its own extension, following the source.
  TQZVariableInfo* target = static_cast<TQZVariableInfo*>(fInfos->Add());
  // fInfos has no vendor set, so the target starts with an empty list and the extension found
  // later must have been added by the update.
  ASSERT_EQ(target->GetExtensions()->get_Count(), 0);
  target->AssignChainedExtensions(fSources->VariableInfoAt(0).get(), ecmChange);
  TTestChainedExtension* added = Chained(target);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->Value(), 3);
  EXPECT_FALSE(added->get_Overridden());
  // Cancel adds nothing.
  TQZVariableInfo* other = static_cast<TQZVariableInfo*>(fInfos->Add());
  CreateChainedExtensionHelper(other->GetExtensions().get())
      ->UpdateExtensions(fSources->VariableInfoAt(0)->get_Extensions().get(), ecqmCancel);
  // The same update with ecqmCancel must not leave a new entry behind.
  EXPECT_EQ(other->GetExtensions()->get_Count(), 0);
}

TEST_F(ChainedExtensionsTest, PromptDecidesHowDifferingExtensionsAreSynchronised) {
  TTestChainedExtension* source = Chained(AddVariable(fSources.get()));
  source->SetValue(5);
  Ref<IQZExtensions> sources = fSources->VariableInfoAt(0)->get_Extensions();
  struct TCase {
    const char* What;
    bool Differ;  // the target holds a value of its own
    std::function<TQZMessageQueryResult(const std::string&)> Answer;
    bool Cancelled;
    int32_t Value;
    bool Overridden;
    int Asked;
  };
  std::string asked;
  int askedCount = 0;
  // Makes an answer function that records the question. The result r is captured by value because
  // the parameter is gone when the function runs; the text and the counter are shared by
  // reference.
  auto answer = [&](TQZMessageQueryResult r) {
    return [&, r](const std::string& text) {
      asked = text;
      ++askedCount;
      return r;
    };
  };
  // The source holds 5 and a differing target 8, so a final value of 5 means synchronised and 8
  // means kept. In the last row the answer would cancel, but equal values never lead to the
  // question.
  const std::vector<TCase> cases = {
      {"yes synchronises", true, answer(mqrYes), false, 5, false, 1},
      {"no keeps the value", true, answer(mqrNo), false, 8, true, 1},
      {"cancel changes nothing", true, answer(mqrCancel), true, 8, true, 1},
      {"no query keeps the value", true, nullptr, false, 8, true, 0},
      {"equal values follow without asking", false, answer(mqrCancel), false, 5, false, 0},
  };
  for (const TCase& c : cases) {
    askedCount = 0;
    TTestChainedExtension* e = Chained(AddVariable(fTargets.get()));
    e->SetValue(c.Differ ? 8 : 5);
    // Targets pile up in the collection, so the one just added is at the last index.
    Ref<IQZChainedExtensionsAccess> access = CreateChainedExtensionHelper(
        fTargets->VariableInfoAt(fTargets->GetCount() - 1)->get_Extensions().get());
    // Starts as the opposite of the expected result; a call that leaves it unwritten fails.
    bool cancelled = !c.Cancelled;
    Ref<IQZMessageQueryDelegate> query = testing::MakeTestMessageQuery(c.Answer);
    SyncExtensionsWithPrompt(access.get(), sources.get(), query.get(), cancelled);
    EXPECT_EQ(cancelled, c.Cancelled) << c.What;
    EXPECT_EQ(e->Value(), c.Value) << c.What;
    EXPECT_EQ(e->get_Overridden(), c.Overridden) << c.What;
    EXPECT_EQ(askedCount, c.Asked) << c.What;
  }
  // Holds the text of the last question put, the one of the cancel row, because the two rows after
  // it ask nothing.
  EXPECT_EQ(asked,
            "The following configured extensions differ from the original ones:\r\nChained "
            "test.\r\n\r\nDo you want to sync all extensions?");
}

// A following chained extension is left out of an output list's save; an overridden one is
// written with its flag and comes back overridden.
TEST_F(ChainedExtensionsTest, OnlyOverriddenExtensionsAreSavedWithoutStoreAll) {
  TTestChainedExtension* source = Chained(AddVariable(fSources.get()));
  source->SetValue(2);
  TQZCustomExtensionsEx* list = Build(fSlot, {V(IQZTestChainedVendor::IID)});
  list->SetStoreAll(false);
  auto* chained = As<TTestChainedExtension>(list, 0);
  chained->SetSource(source, ecmSynchronize);
  // True even though the single entry is following: the list itself is still saved, just without
  // that entry.
  EXPECT_TRUE(list->HasStoredData());
  Save(list);
  EXPECT_THAT(FileText(), ::testing::Not(HasSubstr("TTestChainedExtension")));

  chained->SetValue(6);
  Save(list);
  EXPECT_THAT(FileText(), HasSubstr("TTestChainedExtension"));
  TQZCustomExtensionsEx* loaded = Build(fSlot2, {V(IQZTestChainedVendor::IID)});
  auto* back = As<TTestChainedExtension>(loaded, 0);
  // Gives the extension the value 2 and clears its flag, so the 6 and the overridden state checked
  // below can come from nowhere but the file.
  back->SetSource(source, ecmSynchronize);  // following before the load
  Load(loaded);
  EXPECT_EQ(back->Value(), 6);
  EXPECT_TRUE(back->get_Overridden());
}

}  // namespace
}  // namespace qz
