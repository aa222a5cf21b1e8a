/*
 * Exercises the shared directory list against a real account list, with both wired to one lock and
 * to each other through callbacks. The fixture builds accounts and directories with an
 * administrator as the current user, and a test that needs fewer rights puts a nested guard on
 * top. Expected failures are compared as error text, audit behaviour is read back from an
 * in-memory logger, and the stored form goes through an XML document held in memory. A logger is
 * installed only after the setup whose records should not be counted.
 */
#include "server/shared_directories.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_file.h"
#include "config/testing/config_forms.h"
#include "core/errors/except_utils.h"
#include "core/log/log.h"
#include "core/testing/error_of.h"
#include "core/testing/scoped_logger.h"

namespace qz {
namespace {

using qz::testing::ErrorOf;
using qz::testing::kNoError;

class SharedDirectoriesTest : public ::testing::Test {
 protected:
  // The order matters. The iteration count is lowered before accounts are made, to keep password
  // hashing cheap, and the administrator must exist before the guard can make it the current user.
  void SetUp() override {
    fSavedIterations = TQZPasswordHash::Iterations();
    TQZPasswordHash::SetIterations(1000);
    TQZOrmelinUsersOwner usersOwner;
    usersOwner.Lock = &fLock;
    // Called for name conflicts, and looks at fDirectories at call time. The null test covers the
    // span in which the account list exists but the directory list does not, both here and in
    // TearDown.
    usersOwner.FindSharedDirectory = [this](std::string_view name) {
      return fDirectories && fDirectories->FindByName(name) != nullptr;
    };
    fUsers.reset(New<TQZOrmelinUsers>(usersOwner));
    fDirectories.reset(New<TQZSharedDirectories>(Owner()));
    fAdmin = fUsers->AddUser("admin", "", true, true, true, true, false, true, {amDesign});
    fAnn = fUsers->AddUser("ann", "", false, false, false, false, false, false, {amDesign});
    fCurrent = std::make_unique<TQZCurrentUserGuard>(fAdmin);
    fStaff = InterfaceToObject<TQZOrmelinUser>(fUsers->Add("staff", dukGroup).get());
  }
  // Takes things down in reverse dependency order: the guard refers to an account, and the
  // directories refer to accounts through their callbacks and permission entries, so the account
  // list goes last of the three. The iteration count is a process-wide setting, hence restored for
  // later tests.
  void TearDown() override {
    fCurrent.reset();
    fDirectories.reset();
    fUsers.reset();
    TQZPasswordHash::SetIterations(fSavedIterations);
  }

  // The callbacks read fUsers when they run, so a second list built from another Owner() call
  // resolves names against the same accounts and shares the same lock.
  TQZSharedDirectoriesOwner Owner() {
    TQZSharedDirectoriesOwner owner;
    owner.Lock = &fLock;
    owner.Changed = [this] { ++fChanges; };
    owner.FindUser = [this](std::string_view name) { return fUsers->FindUser(name); };
    owner.CheckAdmin = [this] { fUsers->CheckAdministrator(); };
    return owner;
  }

  std::string SaveText(TQZSharedDirectories* dirs) {
    Ref<IQZConfig> doc =
        CreateConfig(kSharedDirectoriesRootName, TQZSharedDirectories::PublishedSchemeType().get());
    dirs->SaveConfig(doc->get_Elements()->Add(kSharedDirectoriesRootName, nullptr).get());
    return qz::testing::WriteConfigXmlBytes(doc.get(), false);
  }
  // The document must be created with the same root name and scheme as in SaveText, since
  // LoadConfig is handed the root element found under that name.
  void LoadText(TQZSharedDirectories* dirs, std::string_view text) {
    Ref<IQZConfig> doc =
        CreateConfig(kSharedDirectoriesRootName, TQZSharedDirectories::PublishedSchemeType().get());
    qz::testing::ReadConfigXmlBytes(doc.get(), text);
    dirs->LoadConfig(doc->get_Elements()
                         ->FindWriter(kSharedDirectoriesRootName)
                         .As<IQZConfigReaderElement>()
                         .get());
  }
  // Wraps an account in a counted reference, which can outlive the account's place in the list. A
  // null account gives a null reference.
  static Ref<IQZBaseOrmelinUser> U(TQZOrmelinUser* user) {
    return Ref<IQZBaseOrmelinUser>(user ? user->BaseIntf() : nullptr);
  }

  // Declared before the two lists that hold its address, so it is destroyed after them.
  TQZAccountsLock fLock;
  Owned<TQZOrmelinUsers> fUsers;
  Owned<TQZSharedDirectories> fDirectories;
  // The account pointers are borrowed from fUsers; a test that deletes an account must not use its
  // pointer afterwards.
  TQZOrmelinUser* fAdmin = nullptr;
  TQZOrmelinUser* fAnn = nullptr;
  TQZOrmelinUser* fStaff = nullptr;
  std::unique_ptr<TQZCurrentUserGuard> fCurrent;
  int fChanges = 0;
  uint32_t fSavedIterations = 0;
};

TEST_F(SharedDirectoriesTest, NamesFollowTheCharacterRule) {
  const std::string kBadChars =
      "Shared directory name can consist of Latin letters, digits, _ - . characters and "
      "space,\r\nbut it cannot end with a dot or space.";
  struct TCase {
    const char* Name;
    std::string Error;
  };
  // The cases share one list and run in order: "REPORTS" is refused only because the first case
  // has already added "Reports". "@" is accepted inside a name, as in "me@host", but not at its
  // end, as in "x@". Both spellings of "system" are reserved, and the message repeats the spelling
  // given.
  const TCase cases[] = {
      {"Reports", kNoError},
      {"my.dir", kNoError},
      {"a b", kNoError},
      {"me@host", kNoError},
      {"x-_", kNoError},
      {"x.", kBadChars},
      {"x ", kBadChars},
      {"x@", kBadChars},
      {"", kBadChars},
      {"a/b", kBadChars},
      {"Отчёты", kBadChars},
      {"system",
       "system identifier has already been reserved and it cannot be used as a shared "
       "directory name"},
      {"System",
       "System identifier has already been reserved and it cannot be used as a shared "
       "directory name"},
      {"ann", "Username conflicts with ann shared directory name"},
      {"REPORTS", "Shared directory with \"REPORTS\" name already exists"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(ErrorOf([&] { fDirectories->Add(c.Name); }), c.Error) << c.Name;
  // Exactly the five accepted names remain, in order of adding, so a refused name leaves no entry
  // behind.
  EXPECT_EQ(fDirectories->GetDirectoryNames(),
            (std::vector<std::string>{"Reports", "my.dir", "a b", "me@host", "x-_"}));
  // And the other way round: an account named after a directory.
  EXPECT_EQ(ErrorOf([&] { fUsers->Add("my.dir"); }),
            "Username conflicts with my.dir shared directory name");
}

TEST_F(SharedDirectoriesTest, PermissionsAnswerTheRefusedPositions) {
  Ref<IQZSharedDirectory> reports = fDirectories->Add("Reports");
  Ref<IQZAccessPermissions> permissions = reports->get_Permissions();
  // Installed after the directory is created, so its creation record does not shift the indexes
  // used below.
  auto logger = Make<TQZMemoryLogger>(llTrace);
  ScopedLogger scoped(logger.get());
  // Position 1 is the null element. Position 2 repeats ann, who is already granted by then, and a
  // repeat is skipped without being reported as refused.
  EXPECT_EQ(permissions->Add({U(fAnn), nullptr, U(fAnn)}), std::vector<int32_t>{1});
  EXPECT_EQ(permissions->Add({U(fStaff)}), std::vector<int32_t>{});
  // Not in the list: refused, and nothing is logged.
  EXPECT_EQ(permissions->Delete({U(fAdmin)}), std::vector<int32_t>{0});
  EXPECT_EQ(permissions->Delete({U(fStaff), nullptr}), std::vector<int32_t>{1});
  const auto records = logger->Records();
  // Four calls give three records: ann granted, staff granted, staff revoked. The refused removal
  // of the administrator adds none.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].Message, "Access permissions for shared directory Reports granted");
  // Users and groups are listed under separate headings, and a heading with nobody to list is left
  // out: ann gives only USERS, while the group staff gives GROUPS.
  EXPECT_NE(records[0].Extra.find("USERS"), std::string::npos);
  EXPECT_EQ(records[0].Extra.find("GROUPS"), std::string::npos);
  EXPECT_NE(records[1].Extra.find("GROUPS"), std::string::npos);
  EXPECT_EQ(records[2].Message, "Access permissions for shared directory Reports revoked");

  std::vector<std::string> names;
  Ref<IQZOrmelinUserEnumerator> e = permissions->GetEnumerator();
  while (e->MoveNext()) names.push_back(e->get_CurrentUser()->get_Name());
  EXPECT_EQ(names, std::vector<std::string>{"ann"});
}

// Only accounts of this server's own list are granted: one deleted meanwhile, or one of another
// account list (even under a name this list knows), is refused like a foreign object.
TEST_F(SharedDirectoriesTest, PermissionsRefuseDeletedAndForeignAccounts) {
  Ref<IQZSharedDirectory> reports = fDirectories->Add("Reports");
  Ref<IQZAccessPermissions> permissions = reports->get_Permissions();
  TQZOrmelinUser* bob =
      fUsers->AddUser("bob", "", false, false, false, false, false, false, {amDesign});
  Ref<IQZBaseOrmelinUser> bobRef = U(bob);  // keeps the object alive after its deletion
  fUsers->Delete(bobRef.get());

  // Declared before the second account list, which keeps its address and so must be destroyed
  // first.
  TQZAccountsLock otherLock;
  TQZOrmelinUsersOwner otherOwner;
  otherOwner.Lock = &otherLock;
  Owned<TQZOrmelinUsers> others(New<TQZOrmelinUsers>(otherOwner));
  TQZOrmelinUser* otherAnn =
      others->AddUser("ann", "", false, false, false, false, false, false, {amDesign});

  // Position 0 is the deleted bob and position 1 the other list's ann. The own ann at position 2
  // is still granted, so a refusal does not stop the rest, and a matching name alone is not
  // enough.
  EXPECT_EQ(permissions->Add({bobRef, U(otherAnn), U(fAnn)}), (std::vector<int32_t>{0, 1}));
  std::vector<std::string> names;
  Ref<IQZOrmelinUserEnumerator> e = permissions->GetEnumerator();
  while (e->MoveNext()) names.push_back(e->get_CurrentUser()->get_Name());
  EXPECT_EQ(names, std::vector<std::string>{"ann"});
}

TEST_F(SharedDirectoriesTest, ChangesNeedAnAdministrator) {
  Ref<IQZSharedDirectory> reports = fDirectories->Add("Reports");
  // The directory is made first, while the administrator is current; from here to the end of the
  // test ann is the current user.
  TQZCurrentUserGuard asAnn(fAnn);
  EXPECT_EQ(ErrorOf([&] { fDirectories->Add("Other"); }), "Access denied");
  EXPECT_EQ(ErrorOf([&] { reports->get_Permissions()->Add({U(fAnn)}); }), "Access denied");
  EXPECT_EQ(ErrorOf([&] { fDirectories->Delete(reports.get()); }), "Access denied");
  // Reading the name needs no administrator, and its success also shows that the refused deletion
  // left the directory in the list.
  EXPECT_EQ(reports->get_Name(), "Reports");
}

// Creating and deleting a directory are audit records at hint level with the name as DIRECTORY;
// a refused change writes none.
TEST_F(SharedDirectoriesTest, CreatingAndDeletingAreAudited) {
  auto logger = Make<TQZMemoryLogger>(llTrace);
  ScopedLogger scoped(logger.get());
  Ref<IQZSharedDirectory> reports = fDirectories->Add("Reports");
  {
    // The inner block limits ann's turn: when the guard ends, the administrator is current again
    // and the second deletion succeeds.
    TQZCurrentUserGuard asAnn(fAnn);
    EXPECT_EQ(ErrorOf([&] { fDirectories->Delete(reports.get()); }), "Access denied");
  }
  fDirectories->Delete(reports.get());
  const auto records = logger->Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].Message, "Reports shared directory created");
  EXPECT_EQ(records[1].Message, "Reports shared directory deleted");
  for (const TQZLogRecord& r : records) {
    EXPECT_EQ(r.Level, llHint) << r.Message;
    EXPECT_NE(r.Extra.find("DIRECTORY"), std::string::npos) << r.Extra;
    EXPECT_NE(r.Extra.find("Reports"), std::string::npos) << r.Extra;
  }
}

TEST_F(SharedDirectoriesTest, StoredFormRoundTrips) {
  Ref<IQZSharedDirectory> reports = fDirectories->Add("Reports");
  fDirectories->Add("Empty");
  reports->get_Permissions()->Add({U(fAnn), U(fStaff)});
  const std::string text = SaveText(fDirectories.get());
  EXPECT_NE(text.find("<Item User=\"ann\"/>"), std::string::npos) << text;
  // The search starts at "Empty", the second item, so the Permissions element of "Reports" before
  // it is not met.
  EXPECT_EQ(text.find("Permissions", text.find("Empty")), std::string::npos) << text;

  // Stored entries hold only account names, so the second list needs the same accounts to turn
  // them back into grants.
  Owned<TQZSharedDirectories> loaded(New<TQZSharedDirectories>(Owner()));
  LoadText(loaded.get(), text);
  EXPECT_EQ(loaded->GetDirectoryNames(), (std::vector<std::string>{"Reports", "Empty"}));
  EXPECT_EQ(loaded->GetDirectoryNames(fAnn), std::vector<std::string>{"Reports"});
  // Being an administrator gives no implied grant: the filter looks at entries only. Passing staff
  // as a principal, as on the next line, is what lets "Reports" through.
  EXPECT_EQ(loaded->GetDirectoryNames(fAdmin), std::vector<std::string>{});
  EXPECT_EQ(loaded->GetDirectoryNames(fAdmin, {fStaff}), std::vector<std::string>{"Reports"});
  // The lookup ignores case, so "empty" finds "Empty".
  EXPECT_TRUE(loaded->FindByName("empty")->Permissions()->Accounts().empty());
}

TEST_F(SharedDirectoriesTest, DeletedAccountsAreSkippedAndDeletedDirectoriesAnswerSo) {
  Ref<IQZSharedDirectory> reports = fDirectories->Add("Reports");
  reports->get_Permissions()->Add({U(fAnn), U(fStaff)});
  fUsers->Delete(fAnn->BaseIntf());
  // The grant to ann was never revoked; her entry is passed over because the account is gone,
  // which leaves staff alone.
  EXPECT_EQ(fDirectories->FindByName("Reports")->Permissions()->Accounts(),
            std::vector<TQZOrmelinUser*>{fStaff});
  EXPECT_EQ(SaveText(fDirectories.get()).find("ann"), std::string::npos);
  fDirectories->Delete(reports.get());
  // The reference keeps the object alive after it has left the list, so the call ends in a defined
  // error instead of touching freed memory.
  EXPECT_EQ(ErrorOf([&] { reports->get_Name(); }), "Shared directory already deleted");
  EXPECT_EQ(fDirectories->FindByName("Reports"), nullptr);
}

TEST_F(SharedDirectoriesTest, SyncMakesTheGrantsMatch) {
  fDirectories->Add("A");
  fDirectories->Add("B");
  const std::vector<std::string> wanted = {"B", "Missing"};
  // Ann has no grants yet and "B" is wanted, so the check finds a difference and answers true.
  EXPECT_TRUE(fDirectories->SyncUserDirectories(fAnn, &wanted, true));
  EXPECT_TRUE(fDirectories->GetDirectoryNames(fAnn).empty());  // check only: nothing changed
  auto logger = Make<TQZMemoryLogger>(llTrace);
  ScopedLogger scoped(logger.get());
  // The applying call answers false even though it grants "B"; true is the answer of a check that
  // found a difference.
  EXPECT_FALSE(fDirectories->SyncUserDirectories(fAnn, &wanted, false));
  EXPECT_EQ(fDirectories->GetDirectoryNames(fAnn), std::vector<std::string>{"B"});
  bool warned = false;
  // Searches all the records, since the grant of "B" may be logged beside the warning. The unknown
  // name is reported without stopping the other changes.
  for (const TQZLogRecord& r : logger->Records())
    warned |= r.Message == "No permissions can be granted for missing shared directory Missing";
  EXPECT_TRUE(warned);
  // A null list means no directories at all, so the grant of "B" is withdrawn.
  EXPECT_FALSE(fDirectories->SyncUserDirectories(fAnn, nullptr, false));
  EXPECT_TRUE(fDirectories->GetDirectoryNames(fAnn).empty());
}

TEST_F(SharedDirectoriesTest, EnumeratorTakesASnapshot) {
  fDirectories->Add("A");
  Ref<IQZSharedDirectoryEnumerator> e = fDirectories->GetEnumerator();
  fDirectories->Add("B");  // not blocked by the live enumerator
  ASSERT_TRUE(e->MoveNext());
  EXPECT_EQ(e->get_CurrentDirectory()->get_Name(), "A");
  // "B" joined the list after the snapshot, so the walk ends after "A", and past the end the
  // current directory is null.
  EXPECT_FALSE(e->MoveNext());
  EXPECT_FALSE(e->get_CurrentDirectory());
}

}  // namespace
}  // namespace qz
