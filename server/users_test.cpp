/*
 * Exercises the account list through logins, rights checks, deletion, auditing, loading and
 * saving, against a list built anew for each test. The fixture stands in for the server: its
 * callbacks count changes, collect failed logins and answer for shared directory names, and the
 * tests read those members back after a call. Calls that check rights need a TQZCurrentUserGuard
 * in scope, so tests first add an administrator with AddUser, which checks none, and then make it
 * current. Stored forms pass through XML text, written by SaveText and read by LoadText, often
 * into a second list that shares the fixture's lock and counters.
 */
#include "server/users.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "config/config_file.h"
#include "config/testing/config_forms.h"
#include "core/log/log.h"
#include "core/testing/error_of.h"
#include "core/testing/scoped_logger.h"

namespace qz {
namespace {

using qz::testing::ErrorOf;
using qz::testing::kNoError;

const TQZApplicationModes kBothModes{amDesign, amRun};

class UsersTest : public ::testing::Test {
 protected:
  // The hash cost is a static setting that outlives a test, so the old value is kept here and put
  // back in TearDown. The low cost must be set before the first account is added, because AddUser
  // hashes its password at once.
  void SetUp() override {
    fSavedIterations = TQZPasswordHash::Iterations();
    TQZPasswordHash::SetIterations(1000);  // the cost is stored with each hash
    fUsers.reset(New<TQZOrmelinUsers>(Owner()));
  }
  void TearDown() override {
    // The list goes first, while the members its callbacks use still exist. fDirectories and
    // fFailed are declared after fUsers, so without this reset they would be destroyed before it.
    fUsers.reset();
    TQZPasswordHash::SetIterations(fSavedIterations);
  }

  // Every callback captures the fixture, so a second list made from this owner reports into the
  // same fChanges and fFailed. CheckLoginAllowed and CreateUserFileStorage stay empty, which the
  // list accepts: no name is locked out and no storage is created.
  TQZOrmelinUsersOwner Owner() {
    TQZOrmelinUsersOwner owner;
    owner.Lock = &fLock;
    owner.Changed = [this] { ++fChanges; };
    owner.FindSharedDirectory = [this](std::string_view name) {
      return fDirectories.count(std::string(name)) > 0;
    };
    owner.RegisterFailedLogin = [this](TQZOrmelinUser* user) {
      fFailed.push_back(user ? user->NameText() : "(null)");
    };
    return owner;
  }

  // Gives an administrator with each right except full scheduler access, in both modes. It works
  // without a current user, which is what lets a test create the account that will act in the
  // later calls.
  TQZOrmelinUser* AddAdmin(std::string_view name, std::string_view password = "") {
    return fUsers->AddUser(name, password, true, true, true, true, false, true, kBothModes);
  }

  // Builds a new document from the list's published scheme on each call, so two saves do not share
  // elements. The result is a whole XML document that LoadText takes as it is.
  std::string SaveText() {
    Ref<IQZConfig> doc = CreateConfig(kUsersRootName, TQZOrmelinUsers::PublishedSchemeType().get());
    fUsers->SaveConfig(doc->get_Elements()->Add(kUsersRootName, nullptr).get());
    return qz::testing::WriteConfigXmlBytes(doc.get(), false);
  }

  // Loads into the list given, not necessarily fUsers. Errors from parsing or from the list's own
  // checks pass through to the caller, which is how the tests of damaged forms see them.
  void LoadText(TQZOrmelinUsers* users, std::string_view text) {
    Ref<IQZConfig> doc = CreateConfig(kUsersRootName, TQZOrmelinUsers::PublishedSchemeType().get());
    qz::testing::ReadConfigXmlBytes(doc.get(), text);
    Ref<IQZConfigReaderElement> root =
        doc->get_Elements()->FindWriter(kUsersRootName).As<IQZConfigReaderElement>();
    users->LoadConfig(root.get());
  }

  static std::string Doc(std::string_view body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + std::string(body) + "\n";
  }

  // Declared ahead of fUsers so that it outlives the list, which keeps a plain pointer to it.
  TQZAccountsLock fLock;
  Owned<TQZOrmelinUsers> fUsers;
  // Compared with exact letter case, unlike account names.
  std::set<std::string> fDirectories;
  // One entry per failed login, in order: the account's stored name, or "(null)" when the login
  // name matched no account.
  std::vector<std::string> fFailed;
  int fChanges = 0;
  uint32_t fSavedIterations = 0;
};

TEST_F(UsersTest, LocalUserLogsInWithAnEmptyPassword) {
  TQZOrmelinUser* local = AddAdmin("ann");
  Ref<TQZOrmelinUser> user = fUsers->CheckLogin("ANN", "", amDesign);  // case does not count
  EXPECT_EQ(user.get(), local);
  EXPECT_EQ(local->SessionCount(), 1);
  EXPECT_TRUE(local->PasswordHash().Text().starts_with("PBKDF2-SHA256$1000$"));
  // A single space is not trimmed to the empty password, so it counts as wrong. It is also the one
  // failure registered, since the successful login before it adds no entry.
  EXPECT_EQ(ErrorOf([&] { fUsers->CheckLogin("ann", " ", amDesign); }),
            "Invalid username or password");
  EXPECT_EQ(fFailed, std::vector<std::string>{"ann"});
}

TEST_F(UsersTest, FailedLoginsAllLookAlike) {
  AddAdmin("admin");
  // Needed from here on: adding a group, blocking and changing the authentication mode all check
  // the rights of the current user.
  TQZCurrentUserGuard current(fUsers->FindUser("admin"));
  fUsers->AddUser("user", "pw", false, false, false, false, false, false, {amDesign});
  fUsers->Add("staff", dukGroup);
  TQZOrmelinUser* blocked =
      fUsers->AddUser("blocked", "pw", false, false, false, false, false, false, {amDesign});
  blocked->set_Blocked(true);
  TQZOrmelinUser* none =
      fUsers->AddUser("none", "pw", false, false, false, false, false, false, {amDesign});
  none->set_AuthMode(uamNone);
  TQZOrmelinUser* openId =
      fUsers->AddUser("openid", "pw", false, false, false, false, false, false, {amDesign});
  openId->set_AuthMode(uamOpenID);
  // Apart from "user" and "nobody", the rows are refused for the account's state: "blocked",
  // "none" and "openid" give the password they were created with. The caller sees one message for
  // all six, while the limiter still learns which account was meant.
  struct TCase {
    const char* Name;
    const char* Password;
    const char* Registered;  // the account given to the limiter
  };
  const TCase cases[] = {
      {"user", "wrong", "user"},    {"nobody", "pw", "(null)"}, {"staff", "", "staff"},
      {"blocked", "pw", "blocked"}, {"none", "pw", "none"},     {"openid", "pw", "openid"},
  };
  for (const TCase& c : cases) {
    // Cleared per row, so the comparison below also shows that a refused login is registered
    // exactly once.
    fFailed.clear();
    EXPECT_EQ(ErrorOf([&] { fUsers->CheckLogin(c.Name, c.Password, amDesign); }),
              "Invalid username or password")
        << c.Name;
    EXPECT_EQ(fFailed, std::vector<std::string>{c.Registered}) << c.Name;
  }
  // The same account as in the first row now gets in, so its refusal came from the password and
  // not from its setup.
  EXPECT_EQ(ErrorOf([&] { fUsers->CheckLogin("user", "pw", amDesign); }), kNoError);
}

TEST_F(UsersTest, ModeNotAllowedLeavesTheSessionCount) {
  // The account is an administrator on purpose: that right does not open a mode missing from its
  // set.
  TQZOrmelinUser* runner =
      fUsers->AddUser("runner", "pw", true, false, false, false, false, false, {amRun});
  EXPECT_EQ(ErrorOf([&] { fUsers->CheckLogin("runner", "pw", amDesign); }),
            "Connection in \"Interactive\" mode not allowed");
  // The password was right, yet a login refused for its mode must not leave a session counted, or
  // the account could not be deleted later.
  EXPECT_EQ(runner->SessionCount(), 0);
  fUsers->CheckLogin("runner", "pw", amRun);
  EXPECT_EQ(runner->SessionCount(), 1);
}

TEST_F(UsersTest, LoginAllowanceIsAskedFirst) {
  AddAdmin("ann");
  TQZOrmelinUsersOwner owner = Owner();
  // Replaces the empty callback with one that refuses every name, as a limiter would after too
  // many failures.
  owner.CheckLoginAllowed = [](std::string_view) {
    CreateError("Maximum number of account login attempts was exceeded")->Raise();
  };
  Owned<TQZOrmelinUsers> users(New<TQZOrmelinUsers>(owner));
  users->AddUser("ann", "", true, true, true, true, false, true, kBothModes);
  EXPECT_EQ(ErrorOf([&] { users->CheckLogin("ann", "", amDesign); }),
            "Maximum number of account login attempts was exceeded");
  // The password given is correct, so the error can come only from the limiter. Its refusal ends
  // the login before anything is registered as a failure, so a lockout does not feed itself.
  EXPECT_TRUE(fFailed.empty());
}

TEST_F(UsersTest, PasswordsAreCheckedAndReplaced) {
  TQZOrmelinUser* ann = AddAdmin("ann");
  TQZCurrentUserGuard current(ann);
  // The tab case shows that the rule covers more than the space character its message names.
  for (const char* bad : {" ", " pw", "pw ", "\tpw"})
    EXPECT_EQ(ErrorOf([&] { ann->SetPassword(bad); }),
              "Password must not begin or end with a space")
        << bad;
  ann->SetPassword("in side");
  EXPECT_EQ(ErrorOf([&] { fUsers->CheckLogin("ann", "in side", amDesign); }), kNoError);
  // The account was created with the empty password; setting a new one must end the old one.
  EXPECT_NE(ErrorOf([&] { fUsers->CheckLogin("ann", "", amDesign); }), kNoError);
}

TEST_F(UsersTest, OlderHashFormIsReadAndReplacedAtLogin) {
  const uint8_t salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const std::string legacy = TQZPasswordHash::Legacy("secret", salt).Text();
  ASSERT_EQ(legacy.size(), 72u);
  LoadText(fUsers.get(), Doc("<Users ApplicationVersion=\"6.5.0\"><Item Name=\"ann\" Password=\"" +
                             legacy + "\" IsAdmin=\"true\"/></Users>"));
  TQZOrmelinUser* ann = fUsers->FindUser("ann");
  ASSERT_TRUE(ann);
  EXPECT_TRUE(ann->PasswordHash().IsLegacy());
  // A failed login must leave the old form in place, because the new hash can be computed only
  // from a password that has just been proved right.
  EXPECT_NE(ErrorOf([&] { fUsers->CheckLogin("ann", "wrong", amDesign); }), kNoError);
  EXPECT_TRUE(ann->PasswordHash().IsLegacy());
  // Taken after loading and the failed login, so the comparison below measures the successful
  // login alone.
  const int changes = fChanges;
  fUsers->CheckLogin("ann", "secret", amDesign);
  EXPECT_FALSE(ann->PasswordHash().IsLegacy());
  EXPECT_GT(fChanges, changes);  // the list is stored again
  // The second login checks against the replaced hash, which shows that the new form was made from
  // the same password.
  EXPECT_EQ(ErrorOf([&] { fUsers->CheckLogin("ann", "secret", amDesign); }), kNoError);
}

// A damaged stored hash names the list as the sender of its error.
TEST_F(UsersTest, ADamagedHashIsRaisedByTheList) {
  // Three ways to be damaged: 70 characters where the older form has 72, the right length with a
  // letter that is not a hexadecimal digit, and the versioned form with a salt that is not
  // hexadecimal.
  const std::string damaged[] = {
      std::string(70, 'A'), std::string(72, 'G'),
      "PBKDF2-SHA256$1000$" + std::string(32, 'x') + "$" + std::string(64, '0')};
  for (const std::string& text : damaged) {
    Owned<TQZOrmelinUsers> users(New<TQZOrmelinUsers>(Owner()));
    // The checks inside the handler are skipped when nothing is thrown, so the flag turns a load
    // that wrongly succeeds into a failure.
    bool raised = false;
    try {
      LoadText(users.get(), Doc("<Users ApplicationVersion=\"6.5.0\"><Item Name=\"a\" "
                                "IsAdmin=\"true\" Password=\"" +
                                text + "\"/></Users>"));
    } catch (const EQZException& e) {
      raised = true;
      EXPECT_STREQ(e.what(), "Configuration file contains invalid password hash") << text;
      // The list implements interfaces besides its base class, so its pointer is converted to
      // TQZObject before the addresses are compared.
      EXPECT_EQ(e.Sender().get(), static_cast<TQZObject*>(users.get())) << text;
    }
    EXPECT_TRUE(raised) << text;
  }
}

TEST_F(UsersTest, DamagedStoredFormsFailToLoad) {
  struct TCase {
    const char* Item;
    const char* Error;
  };
  const std::string hex70(70, 'A');
  // Paired by index with errors below, so a row added to one needs its partner in the other. Mode
  // value 256 is bit 8, one past the highest bit of an 8-bit set. In the last row the first
  // account is an administrator, so the clash of "a" and "A" is what fails and not the lack of an
  // administrator.
  const std::string items[] = {
      "<Item Name=\"a\" IsAdmin=\"true\" Password=\"" + hex70 + "\"/>",
      "<Item Name=\"a\" IsAdmin=\"true\" Password=\"PBKDF2-SHA256$0$00$00\"/>",
      // A cost beyond the bound would make every login of the account hang.
      "<Item Name=\"a\" IsAdmin=\"true\" Password=\"PBKDF2-SHA256$6000001$" + std::string(32, '0') +
          "$" + std::string(64, '0') + "\"/>",
      "<Item Name=\"a\" IsAdmin=\"true\" AllowedApplicationModes=\"256\"/>",
      "<Item Name=\"a\"/>",
      "<Item ID=\"0\" Name=\"a\" IsAdmin=\"true\"/><Item ID=\"1\" Name=\"A\"/>",
  };
  const char* errors[] = {
      "Configuration file contains invalid password hash",
      "Configuration file contains invalid password hash",
      "Configuration file contains invalid password hash",
      "Failed to convert number 256 of 32 bits to the set of 8 bits",
      "There are no users with admin privileges",
      "User with \"A\" name already exists",
  };
  for (size_t i = 0; i < std::size(items); ++i) {
    // A list of its own for each row keeps a load that stopped halfway from affecting the next
    // one.
    Owned<TQZOrmelinUsers> users(New<TQZOrmelinUsers>(Owner()));
    EXPECT_EQ(ErrorOf([&] {
                LoadText(users.get(),
                         Doc("<Users ApplicationVersion=\"6.5.0\">" + items[i] + "</Users>"));
              }),
              errors[i])
        << items[i];
  }
}

// A stored cost up to the bound is read; one below the current cost is raised at the next
// successful login, and a wrong password changes nothing.
TEST_F(UsersTest, StoredCostsAreBoundedAndRaisedAtLogin) {
  TQZPasswordHash::SetIterations(kMaxPasswordHashIterations);
  // The highest cost still accepted; 6000001, one more, is refused in the test above.
  EXPECT_FALSE(TQZPasswordHash::Parse("PBKDF2-SHA256$6000000$" + std::string(32, '0') + "$" +
                                      std::string(64, '0'))
                   .IsEmpty());
  // The hash is made at cost 500 and the current cost is then raised to 1000, so the loaded hash
  // is readable but due for renewal.
  TQZPasswordHash::SetIterations(500);
  const std::string weak = TQZPasswordHash::Create("secret").Text();
  TQZPasswordHash::SetIterations(1000);
  LoadText(fUsers.get(), Doc("<Users ApplicationVersion=\"6.5.0\"><Item Name=\"ann\" Password=\"" +
                             weak + "\" IsAdmin=\"true\"/></Users>"));
  TQZOrmelinUser* ann = fUsers->FindUser("ann");
  ASSERT_TRUE(ann);
  EXPECT_TRUE(ann->PasswordHash().NeedsRehash());
  EXPECT_NE(ErrorOf([&] { fUsers->CheckLogin("ann", "wrong", amDesign); }), kNoError);
  EXPECT_EQ(ann->PasswordHash().Text(), weak);
  const int changes = fChanges;
  fUsers->CheckLogin("ann", "secret", amDesign);
  EXPECT_FALSE(ann->PasswordHash().NeedsRehash());
  // The cost stands between dollar signs in the stored text, so finding "$1000$" proves that the
  // hash was made again at the current cost, where the old text had "$500$".
  EXPECT_NE(ann->PasswordHash().Text().find("$1000$"), std::string::npos)
      << ann->PasswordHash().Text();
  EXPECT_GT(fChanges, changes);
  EXPECT_EQ(ErrorOf([&] { fUsers->CheckLogin("ann", "secret", amDesign); }), kNoError);
}

// The rights come before the slow hash: with a cost the hash cannot be computed for, a caller
// without them gets "Access denied", not the hash's failure (and a password the caller may set
// is refused for its spaces first).
TEST_F(UsersTest, SetPasswordChecksTheRightsBeforeItHashes) {
  AddAdmin("admin");
  TQZOrmelinUser* ann =
      fUsers->AddUser("ann", "", false, false, false, false, false, false, {amDesign});
  TQZOrmelinUser* bob =
      fUsers->AddUser("bob", "", false, false, false, false, false, false, {amDesign});
  // Set after the accounts are added, since AddUser hashes too and would fail at this cost.
  TQZPasswordHash::SetIterations(4000000000u);
  TQZCurrentUserGuard current(ann);
  EXPECT_EQ(ErrorOf([&] { bob->SetPassword("guess"); }), "Access denied");
  EXPECT_EQ(ErrorOf([&] { ann->SetPassword(" x"); }),
            "Password must not begin or end with a space");
  // Ann may change her own password and this one has no outer spaces, so both earlier checks pass
  // and the call gets as far as the hash.
  EXPECT_NE(ErrorOf([&] { ann->SetPassword("mine"); }), kNoError);  // the hash itself fails
  // Must come before the login below: bob's hash was stored at cost 1000, so with the huge cost
  // still in force it would be due for a new hash that cannot be computed.
  TQZPasswordHash::SetIterations(1000);
  EXPECT_EQ(ErrorOf([&] { fUsers->CheckLogin("bob", "", amDesign); }), kNoError);
}

// The program's own login needs no password and ignores the authentication mode; the block,
// the kind and the modes still count, and failures are registered as for any login.
TEST_F(UsersTest, TheProgramsOwnLoginAsksForNoPassword) {
  TQZOrmelinUser* ann = AddAdmin("ann");
  // A second administrator is needed because an account may not change its own authentication mode
  // or block itself.
  TQZOrmelinUser* root = AddAdmin("root", "pw");
  {
    TQZCurrentUserGuard current(ann);
    ann->SetPassword("secret");  // the user's own password does not lock the program out
  }
  EXPECT_EQ(ErrorOf([&] { fUsers->CheckLocalLogin("ANN", amDesign); }), kNoError);
  // The ordinary login still compares passwords: the empty one stopped working when ann set her
  // own.
  EXPECT_EQ(ErrorOf([&] { fUsers->CheckLogin("ann", "", amDesign); }),
            "Invalid username or password");
  {
    TQZCurrentUserGuard current(root);
    ann->set_AuthMode(uamNone);
  }
  EXPECT_EQ(ErrorOf([&] { fUsers->CheckLocalLogin("ann", amDesign); }), kNoError);
  TQZOrmelinUser* runner =
      fUsers->AddUser("runner", "", false, false, false, false, false, false, {amRun});
  TQZOrmelinUser* blocked = AddAdmin("blocked");
  {
    TQZCurrentUserGuard current(root);
    blocked->set_Blocked(true);
    fUsers->Add("staff", dukGroup);
  }
  (void)runner;
  // A null Registered means that nothing may reach the limiter: a mode that is not allowed is
  // refused without counting as a failed login, while the other rows do count.
  struct TCase {
    const char* Name;
    const char* Error;
    const char* Registered;
  };
  const TCase cases[] = {
      {"runner", "Connection in \"Interactive\" mode not allowed", nullptr},
      {"blocked", "Invalid username or password", "blocked"},
      {"staff", "Invalid username or password", "staff"},
      {"nobody", "Invalid username or password", "(null)"},
  };
  for (const TCase& c : cases) {
    fFailed.clear();
    EXPECT_EQ(ErrorOf([&] { fUsers->CheckLocalLogin(c.Name, amDesign); }), c.Error) << c.Name;
    EXPECT_EQ(fFailed,
              c.Registered ? std::vector<std::string>{c.Registered} : std::vector<std::string>{})
        << c.Name;
  }
  EXPECT_EQ(fUsers->FindUser("runner")->SessionCount(), 0);
}

// The local user's start-up form: added when missing; a stored account of that name (a user
// with a password, another authentication mode, a block and fewer rights, or a group) becomes
// that user again, keeping its display name.
TEST_F(UsersTest, EnsureUserGivesTheStoredAccountItsFormBack) {
  const std::string hash = TQZPasswordHash::Create("pw").Text();
  // Root is there because a list without an administrator does not load; neither ann nor team is
  // one in this stored form.
  LoadText(fUsers.get(), Doc("<Users ApplicationVersion=\"6.5.0\">"
                             "<Item ID=\"0\" Name=\"root\" Password=\"" +
                             hash +
                             "\" IsAdmin=\"true\"/>"
                             "<Item ID=\"1\" DisplayName=\"Ann\" Name=\"ann\" AuthMode=\"uamNone\" "
                             "Blocked=\"true\" AllowedApplicationModes=\"amRun\"/>"
                             "<Item ID=\"2\" Name=\"team\" UserKind=\"dukGroup\"/></Users>"));
  ASSERT_TRUE(fUsers->FindUser("ann"));
  ASSERT_TRUE(fUsers->FindUser("ann")->get_Blocked());
  // One name for each path: "ANN" finds the stored ann despite its case, "team" turns a group into
  // a user, and "carl" is missing and gets added.
  for (const char* name : {"ANN", "team", "carl"}) {
    TQZOrmelinUser* user =
        fUsers->EnsureUser(name, "", true, true, true, true, false, true, kBothModes);
    ASSERT_EQ(user, fUsers->FindUser(name)) << name;
    EXPECT_EQ(user->get_UserKind(), dukUser) << name;
    EXPECT_EQ(user->get_AuthMode(), uamLocal) << name;
    EXPECT_FALSE(user->get_Blocked()) << name;
    EXPECT_TRUE(user->get_IsAdmin() && user->get_IsDesigner() && user->get_IsViewer()) << name;
    EXPECT_EQ(user->get_AllowedApplicationModes(), kBothModes) << name;
    Ref<TQZOrmelinUser> login;
    // The empty password works for all three, so ann and team received the hash of this call along
    // with the rights.
    EXPECT_EQ(ErrorOf([&] { login = fUsers->CheckLogin(name, "", amDesign); }), kNoError) << name;
    EXPECT_EQ(login.get(), user) << name;
  }
  EXPECT_EQ(fUsers->FindUser("ann")->get_DisplayName(), "Ann");
  // Three accounts loaded plus carl. A count of 5 or more would mean that ann or team had been
  // added again instead of reused.
  EXPECT_EQ(fUsers->GetCount(), 4);
}

// With the acting administrator not of local authentication, blocking the only local one hits
// the single-administrator rule; the failed check leaves the account as it was.
TEST_F(UsersTest, BlockingTheOnlyLocalAdministratorFails) {
  TQZOrmelinUser* local = AddAdmin("local");
  TQZOrmelinUser* ops = AddAdmin("ops");
  {
    TQZCurrentUserGuard current(local);
    // Allowed because local itself remains an administrator with local authentication. Afterwards
    // ops can still administer but no longer counts for the single-administrator rule.
    ops->set_AuthMode(uamNone);
  }
  TQZCurrentUserGuard current(ops);
  EXPECT_EQ(ErrorOf([&] { local->set_Blocked(true); }),
            "Failed to delete or change the single local admin account with local "
            "authentication");
  EXPECT_FALSE(local->get_Blocked());
  // The rule on the single administrator would apply here as well; the answer shows that LDAP is
  // refused before that rule is reached.
  EXPECT_EQ(ErrorOf([&] { local->set_AuthMode(uamLDAP); }), "LDAP authentication not supported");
  EXPECT_EQ(local->get_AuthMode(), uamLocal);
}

TEST_F(UsersTest, TheRemainingMessagesOfTheList) {
  TQZOrmelinUser* admin = AddAdmin("admin");
  EXPECT_EQ(ErrorOf([&] { fUsers->RaiseUserNotFound(); }), "User not found");
  // PrepareFileStorages has not been called, so the account has no storage to give.
  EXPECT_EQ(ErrorOf([&] { admin->GetFileStorage(); }), "User file storage is still being prepared");
  TQZCurrentUserGuard current(admin);
  auto logger = Make<TQZMemoryLogger>(llTrace);
  ScopedLogger scoped(logger.get());
  fUsers->Delete(fUsers->Add("ann").get());
  fUsers->Delete(fUsers->Add("staff", dukGroup).get());
  // Adding and deleting write one record each, so the hints alternate: 0 and 2 are the additions,
  // 1 and 3 the deletions. The size is asserted before the indexes are used.
  std::vector<std::pair<std::string, std::string>> records;
  for (const TQZLogRecord& r : logger->Records())
    if (r.Level == llHint) records.emplace_back(r.Message, r.Extra);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[1].first, "ann user deleted");
  EXPECT_NE(records[1].second.find("USER_NAME"), std::string::npos) << records[1].second;
  EXPECT_EQ(records[3].first, "staff group deleted");
  EXPECT_NE(records[3].second.find("GROUP_NAME"), std::string::npos) << records[3].second;
}

TEST_F(UsersTest, ListsOfOlderVersionsAreUpgraded) {
  // No ApplicationVersion is stored, which counts as an older list. Admin names no modes and so
  // keeps the default amDesign, while the other two accounts have amRun alone.
  const char* body =
      "<Users><Item ID=\"0\" Name=\"admin\" IsAdmin=\"true\"/>"
      "<Item ID=\"1\" Name=\"designer\" IsDesigner=\"true\" AllowedApplicationModes=\"amRun\"/>"
      "<Item ID=\"2\" Name=\"runner\" AllowedApplicationModes=\"amRun\"/></Users>";
  LoadText(fUsers.get(), Doc(body));
  TQZOrmelinUser* admin = fUsers->FindUser("admin");
  TQZOrmelinUser* designer = fUsers->FindUser("designer");
  TQZOrmelinUser* runner = fUsers->FindUser("runner");
  TQZCurrentUserGuard current(admin);
  // Every account with amDesign loads as designer and viewer, every designer may publish.
  EXPECT_TRUE(admin->get_IsDesigner());
  EXPECT_TRUE(admin->get_IsViewer());
  EXPECT_TRUE(admin->get_AllowPublish());
  EXPECT_TRUE(designer->get_AllowPublish());
  // Designer lacks amDesign, so the first upgrade rule passes it by and it does not become a
  // viewer. It may publish because it was stored as a designer; runner is neither and gains
  // nothing.
  EXPECT_FALSE(designer->get_IsViewer());
  EXPECT_FALSE(runner->get_AllowPublish());
  EXPECT_TRUE(fUsers->Upgraded());
  const int changes = fChanges;
  // Called twice to show that the upgrade is reported once: the count rises by 1, not 2.
  fUsers->ApplyUpgrade();
  fUsers->ApplyUpgrade();
  EXPECT_EQ(fChanges, changes + 1);

  // A publishing right taken away survives the next start.
  designer->set_AllowPublish(false);
  const std::string text = SaveText();
  Owned<TQZOrmelinUsers> again(New<TQZOrmelinUsers>(Owner()));
  LoadText(again.get(), text);
  // The saved text carries a version, so the upgrade rules do not run again. If they did, designer
  // would get back the publishing right just taken away.
  EXPECT_FALSE(again->Upgraded());
  EXPECT_FALSE(again->FindUser("designer")->PasswordHash().IsLegacy());
  TQZCurrentUserGuard current2(again->FindUser("admin"));
  EXPECT_FALSE(again->FindUser("designer")->get_AllowPublish());
}

TEST_F(UsersTest, SavedFormRoundTrips) {
  TQZOrmelinUser* admin = AddAdmin("admin", "pw");
  TQZCurrentUserGuard current(admin);
  fUsers->Add("staff", dukGroup);
  fUsers->EnableEveryoneGroup();
  auto user = fUsers->Add("ann").As<IQZOrmelinUser>();
  ASSERT_TRUE(user);
  user->set_SchedulerFullAccess(true);
  user->set_AllowedApplicationModes(kBothModes);
  const std::string text = SaveText();
  // The standard group is left out of the stored form because StoreItem is false for its kind, and
  // GetUserNames omits it too.
  EXPECT_EQ(text.find("Everyone"), std::string::npos) << text;
  EXPECT_EQ(fUsers->GetUserNames(), (std::vector<std::string>{"admin", "staff", "ann"}));

  Owned<TQZOrmelinUsers> loaded(New<TQZOrmelinUsers>(Owner()));
  LoadText(loaded.get(), text);
  EXPECT_EQ(loaded->GetUserNames(), (std::vector<std::string>{"admin", "staff", "ann"}));
  TQZCurrentUserGuard current2(loaded->FindUser("admin"));
  EXPECT_EQ(loaded->FindUser("staff")->get_UserKind(), dukGroup);
  EXPECT_TRUE(loaded->FindUser("ann")->get_SchedulerFullAccess());
  EXPECT_EQ(loaded->FindUser("ann")->get_AllowedApplicationModes(), kBothModes);
  EXPECT_EQ(ErrorOf([&] { loaded->CheckLogin("admin", "pw", amRun); }), kNoError);
  EXPECT_EQ(SaveText().size(), text.size());
}

TEST_F(UsersTest, RightsOfAnAdministratorOverHimself) {
  TQZOrmelinUser* admin = AddAdmin("admin");
  TQZCurrentUserGuard current(admin);
  // Refused although the current user is an administrator: these three changes must come from
  // another one. The display name and password below need just the account itself or an
  // administrator.
  EXPECT_EQ(ErrorOf([&] { admin->set_IsAdmin(false); }), "Access denied");
  EXPECT_EQ(ErrorOf([&] { admin->set_Blocked(true); }), "Access denied");
  EXPECT_EQ(ErrorOf([&] { admin->set_AuthMode(uamNone); }), "Access denied");
  admin->set_DisplayName("The admin");
  EXPECT_EQ(admin->get_DisplayName(), "The admin");
  admin->SetPassword("new");
  EXPECT_EQ(ErrorOf([&] { fUsers->CheckLogin("admin", "new", amDesign); }), kNoError);
}

TEST_F(UsersTest, ANonAdministratorMayChangeOnlyHimself) {
  AddAdmin("admin");
  TQZOrmelinUser* ann =
      fUsers->AddUser("ann", "", false, false, false, false, false, false, {amDesign});
  TQZOrmelinUser* bob =
      fUsers->AddUser("bob", "", false, false, false, false, false, false, {amDesign});
  TQZCurrentUserGuard current(ann);
  EXPECT_EQ(ErrorOf([&] { ann->set_IsViewer(true); }), "Access denied");
  EXPECT_EQ(ErrorOf([&] { bob->SetPassword("x"); }), "Access denied");
  EXPECT_EQ(ErrorOf([&] { fUsers->Add("carl"); }), "Access denied");
  EXPECT_EQ(ErrorOf([&] { fUsers->CheckAdministrator(); }), "Access denied");
  ann->SetPassword("mine");
  ann->set_DisplayName("Ann");
  // The refused call at the start left the right unchanged.
  EXPECT_FALSE(ann->get_IsViewer());
}

// A thread that works for no user gets the context's message from every rights check.
TEST_F(UsersTest, AThreadWithoutAUserGetsTheContextMessage) {
  TQZOrmelinUser* admin = AddAdmin("admin");
  const std::string message = "No element with " + GuidToString(IQZOrmelinUserReference::IID) +
                              " key in the execution "
                              "context";
  // No guard is in scope in this test, so each call fails while looking up the current user,
  // before it can judge any rights.
  EXPECT_EQ(ErrorOf([&] { fUsers->Add("ann"); }), message);
  EXPECT_EQ(ErrorOf([&] { fUsers->CheckAdministrator(); }), message);
  EXPECT_EQ(ErrorOf([&] { admin->set_IsViewer(false); }), message);
  EXPECT_EQ(ErrorOf([&] { admin->SetPassword("x"); }), message);
  EXPECT_EQ(ErrorOf([&] { fUsers->Delete(admin->BaseIntf()); }), message);
  EXPECT_TRUE(admin->get_IsViewer());
}

TEST_F(UsersTest, TheSingleLocalAdministratorStays) {
  TQZOrmelinUser* first = AddAdmin("first");
  TQZOrmelinUser* second = AddAdmin("second");
  {
    TQZCurrentUserGuard current(second);
    first->set_Blocked(true);  // two administrators: one may go
  }
  TQZCurrentUserGuard current(second);
  // Blocking first left second as the one active administrator with local authentication, so even
  // its own request to be deleted is refused.
  EXPECT_EQ(ErrorOf([&] { fUsers->Delete(second->BaseIntf()); }),
            "Failed to delete or change the single second admin account with local "
            "authentication");
  {
    // IsActiveAdmin needs the right and no block. First still has IsAdmin set, but being blocked
    // it may not act. The inner guard ends with this scope and second is current again for the
    // calls below.
    TQZCurrentUserGuard asFirst(first);  // blocked: no longer an administrator
    EXPECT_EQ(ErrorOf([&] { second->set_Blocked(true); }), "Access denied");
  }
  first->set_Blocked(false);
  fUsers->Delete(first->BaseIntf());
  EXPECT_EQ(fUsers->FindUser("first"), nullptr);
}

TEST_F(UsersTest, DeletedAccountsAnswerThatTheyAreGone) {
  TQZOrmelinUser* admin = AddAdmin("admin");
  TQZCurrentUserGuard current(admin);
  // This reference keeps the object alive after its deletion from the list, so the later calls
  // reach a valid object that can answer that it is gone.
  Ref<IQZOrmelinUser> ann = fUsers->Add("ann").As<IQZOrmelinUser>();
  Ref<IQZOrmelinUserReference> reference = ann.As<IQZOrmelinUserReference>();
  ASSERT_TRUE(reference);
  EXPECT_TRUE(reference->GetUserTarget());
  // Gives admin an open session. The deletion below still names the single-administrator rule, so
  // that rule is checked before the sessions.
  fUsers->CheckLogin("admin", "", amDesign);
  EXPECT_EQ(ErrorOf([&] { fUsers->Delete(admin->BaseIntf()); }),
            "Failed to delete or change the single admin admin account with local "
            "authentication");
  fUsers->Delete(ann.get());
  EXPECT_EQ(ErrorOf([&] { ann->get_Name(); }), "User already deleted");
  EXPECT_EQ(ErrorOf([&] { ann->set_IsViewer(true); }), "User already deleted");
  // The weak reference loses its target when the account leaves the list, even though ann still
  // holds the object.
  EXPECT_FALSE(reference->GetUserTarget());
  EXPECT_EQ(ErrorOf([&] { fUsers->Delete(nullptr); }),
            "AUser parameter of TQZOrmelinUsers.Delete method must be initialized");
  fUsers->EnableEveryoneGroup();
  EXPECT_EQ(ErrorOf([&] { fUsers->Delete(fUsers->FindUser("Everyone")->BaseIntf()); }),
            "Failed to delete the standard group");
  EXPECT_EQ(fUsers->FindUser("Everyone")->get_DisplayName(), "All");
}

TEST_F(UsersTest, SessionsKeepAnAccount) {
  TQZOrmelinUser* admin = AddAdmin("admin");
  TQZCurrentUserGuard current(admin);
  TQZOrmelinUser* ann =
      fUsers->AddUser("ann", "", false, false, false, false, false, false, {amDesign});
  // The returned reference is dropped at once, yet the session stays counted. The count falls only
  // through DecSessionCount, which the server has to call when a session ends.
  fUsers->CheckLogin("ann", "", amDesign);
  EXPECT_EQ(ErrorOf([&] { fUsers->Delete(ann->BaseIntf()); }), "ann user has active sessions");
  ann->DecSessionCount();
  fUsers->Delete(ann->BaseIntf());
}

TEST_F(UsersTest, NamesShareTheNameSpaceOfDirectories) {
  TQZOrmelinUser* admin = AddAdmin("admin");
  TQZCurrentUserGuard current(admin);
  fDirectories.insert("Reports");
  EXPECT_EQ(ErrorOf([&] { fUsers->Add("Reports"); }),
            "Username conflicts with Reports shared directory name");
  // The message quotes the name as it was given, not the stored "admin" that it clashes with.
  EXPECT_EQ(ErrorOf([&] { fUsers->Add("ADMIN"); }), "User with \"ADMIN\" name already exists");
  EXPECT_EQ(ErrorOf([&] { fUsers->GetUserByName("zed"); }), "User with \"zed\" name not found");
  // The two refused additions left nothing behind in the list.
  EXPECT_EQ(fUsers->GetUserNames(), std::vector<std::string>{"admin"});
}

TEST_F(UsersTest, ChangesAreAudited) {
  TQZOrmelinUser* admin = AddAdmin("admin");
  TQZCurrentUserGuard current(admin);
  auto logger = Make<TQZMemoryLogger>(llTrace);
  // Installed before the first change, so that the record of adding ann is caught as well.
  ScopedLogger scoped(logger.get());
  Ref<IQZOrmelinUser> ann = fUsers->Add("ann").As<IQZOrmelinUser>();
  ann->set_IsViewer(true);
  ann->set_IsViewer(true);  // unchanged: no record
  ann->set_AllowedApplicationModes(kBothModes);
  ann->SetPassword("secret");
  fUsers->Add("staff", dukGroup);
  const auto records = logger->Records();
  // Six calls give four records: the repeated right changes nothing, and SetPassword writes no
  // record here.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].Message, "ann user added");
  EXPECT_EQ(records[1].Message, "ann account change");
  EXPECT_EQ(records[1].Level, llHint);
  EXPECT_NE(records[1].Extra.find("View reports"), std::string::npos) << records[1].Extra;
  EXPECT_NE(records[2].Extra.find("Interactive, Execution"), std::string::npos) << records[2].Extra;
  EXPECT_EQ(records[3].Message, "staff group added");
  for (const TQZLogRecord& r : records) EXPECT_EQ(r.Extra.find("secret"), std::string::npos);
}

TEST_F(UsersTest, EnumeratorsHoldNoLock) {
  TQZOrmelinUser* admin = AddAdmin("admin");
  TQZCurrentUserGuard current(admin);
  fUsers->Add("staff", dukGroup);
  fUsers->Add("ann");
  // The snapshot is taken at this call. Staff is filtered out by kind, and bob, added afterwards,
  // does not appear in the names.
  Ref<IQZOrmelinUserEnumerator> users = fUsers->GetEnumerator(TQZOrmelinUserKinds{dukUser});
  fUsers->Add("bob");  // a writer is not blocked by a live enumerator
  std::vector<std::string> names;
  while (users->MoveNext()) names.push_back(users->get_CurrentUser()->get_Name());
  EXPECT_EQ(names, (std::vector<std::string>{"admin", "ann"}));
  // Past the end there is no current account. Reset then goes back to the start of the same
  // snapshot.
  EXPECT_FALSE(users->get_CurrentUser());
  users->Reset();
  EXPECT_TRUE(users->MoveNext());
}

}  // namespace
}  // namespace qz
