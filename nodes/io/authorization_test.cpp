#include "nodes/io/authorization.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "config/testing/golden_file.h"
#include "config/testing/scheme_dump.h"
#include "core/log/log.h"
#include "core/platform/cmdline.h"
#include "core/platform/file_utils.h"
#include "core/testing/error_of.h"
#include "core/testing/scoped_env.h"
#include "core/testing/scoped_logger.h"
#include "nodes/io/certificate_stores.h"
#include "nodes/io/password_cipher.h"
#include "nodes/io/testing/config_text.h"
#include "nodes/io/testing/legacy_password_writer.h"
#include "nodes/io/testing/test_pki.h"
#include "storage/file_storage_engine.h"
#include "storage/testing/temp_folder.h"

namespace qz {
namespace {

using testing::EncryptLegacyPassword;
using testing::ErrorOf;
using testing::kNoError;
using testing::LoadConfigBinary;
using testing::LoadConfigXml;
using testing::MakePrivate;
using testing::SaveConfigBinary;
using testing::SaveConfigXml;
using testing::TestPki;
using testing::TTempFolder;

// The owner's end of an authorisation: counts the changes and hands out a root file storage.
class TAuthOwner : public TQZImplements<TQZCustomInterfacedObject, IQZWSDLAuthController> {
  QZ_CLASS(TAuthOwner, TQZCustomInterfacedObject)

 public:
  // Compared with exact totals or with a value taken earlier, so an extra notification fails a
  // test just as a missing one does.
  int32_t Changes = 0;
  // Null until a test assigns it. A null storage handed out is what makes GetCertificateFiles
  // raise "No reference to file storage".
  Ref<IQZFileStorage> Storage;
  void Changed() override { ++Changes; }
  void GetRootFileStorage(Ref<IQZFileStorage>& storage) override { storage = Storage; }
};

// A storage that has its files but cannot name them locally.
class TNoLocalPathsStorage : public TQZSimpleRootFileStorage {
  QZ_CLASS(TNoLocalPathsStorage, TQZSimpleRootFileStorage)

 protected:
  // Leaves localPath untouched and reports failure, which GetCertificateFiles turns into "file
  // unavailable". A file that has a local name but does not exist gives "file not found" instead.
  bool DoTryGetLocalPath(const std::string& /*target*/, std::string& /*localPath*/) override {
    return false;
  }
};

// Builds a connected storage of type T over a folder. The root path is set before Connect, and the
// upcast goes by way of IQZRootFileStorage, so the result is the file-storage interface of that
// base.
template <class T = TQZSimpleRootFileStorage>
Ref<IQZFileStorage> StorageAt(const std::string& root) {
  Ref<T> storage = Make<T>();
  storage->SetRootPath(root);
  storage->Connect();
  return Ref<IQZFileStorage>(
      static_cast<IQZFileStorage*>(static_cast<IQZRootFileStorage*>(storage.get())));
}

// Gives the rest of an opening tag and the element's content, so the caller writes the element
// name and a space before it and the closing tag after it. The bytes 7 and 255 give Count="2", the
// bracket that ends the tag, and one item each for 7 and 255.
std::string Bytes(const std::vector<uint8_t>& bytes) {
  std::string items;
  for (uint8_t b : bytes) items += "<I>" + std::to_string(b) + "</I>";
  return "Count=\"" + std::to_string(bytes.size()) + "\">" + items;
}

// The XML of an authorisation of one mode whose credentials element holds `inner`.
std::string StoredAuth(std::string_view mode, std::string_view credentialsType,
                       std::string_view attributes, std::string_view inner) {
  // The arguments are pasted in without XML escaping, so they must already be valid markup. Empty
  // attributes leave only a space in the tag.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Root xmlns:xsi=\"http://www.w3.org/2001/"
         "XMLSchema-instance\" Mode=\"" +
         std::string(mode) + "\"><Credentials xsi:type=\"" + std::string(credentialsType) + "\" " +
         std::string(attributes) + ">" + std::string(inner) + "</Credentials></Root>";
}

// The member order matters. The environment override reads the path of fData, and the scoped
// logger reads fLog, so both come after what they use and are destroyed before it.
class Authorization : public ::testing::Test {
 protected:
  void SetUp() override {
    // Sealing a password raises without a work folder, so it is set before a test body runs.
    ConfigureSecrets({fWork.Path()});
    // Keeps certificates installed on the host's machine-wide store out of the counts and indexes
    // that the tests expect.
    SetCertificateStoreRoot(cslLocalMachine, fData / "machine");
  }
  // Both settings are process-wide. Restoring them here happens while the temporary folders still
  // exist, and it lets the next fixture read the program's own secret settings into fSavedSecrets.
  void TearDown() override {
    SetCertificateStoreRoot(cslLocalMachine, {});
    ConfigureSecrets(fSavedSecrets);
  }
  // Every authorisation of a test reports to the same fOwner, so Changes is a sum over all of
  // them.
  Owned<TQZWSDLAuthorization> NewAuth() { return NewOwned<TQZWSDLAuthorization>(fOwner.get()); }
  static IQZConfigPersistEx* PersistOf(TQZWSDLAuthorization* auth) {
    return static_cast<IQZConfigPersistEx*>(auth);
  }
  // Takes the warnings and empties the log, so a second call returns only what was logged since
  // the first.
  std::vector<std::string> Warnings() {
    std::vector<std::string> out;
    for (const TQZLogRecord& r : fLog->Records())
      if (r.Level == llWarn) out.push_back(r.Message);
    fLog->Clear();
    return out;
  }

  TTempFolder fWork;
  TTempFolder fData;
  // The per-user certificate stores are looked up below this folder, which is why the store test
  // writes its files under fData.
  ScopedEnv fXdg{"XDG_DATA_HOME", fData.Path().c_str()};
  // Read while the fixture is constructed, before SetUp replaces the settings, so it holds what
  // the library's initialisation left.
  TQZSecretSettings fSavedSecrets = GetSecretSettings();
  Ref<TAuthOwner> fOwner = Make<TAuthOwner>();
  Ref<TQZMemoryLogger> fLog = Make<TQZMemoryLogger>(llWarn);
  ScopedLogger fLogger{static_cast<IQZLogger*>(fLog.get())};
};

TEST_F(Authorization, PasswordsAreNeverShown) {
  Owned<TQZWSDLAuthorization> auth = NewAuth();
  Ref<IQZWSDLNamePassAuthCredentials> namePass = auth->get_NamePassCredentials();
  Ref<IQZWSDLCertFileAuthCredentials> files = auth->get_CertFileCredentials();
  // The mask is returned even while nothing has been entered, so the answer does not tell whether
  // a password exists.
  EXPECT_EQ(namePass->get_Password(), "********");
  EXPECT_EQ(files->get_SSLKeyPassword(), "********");
  namePass->set_UserName("alice");
  namePass->set_Password("s3cret");
  files->set_SSLKeyPassword("key pass");
  EXPECT_EQ(namePass->get_Password(), "********");
  EXPECT_EQ(files->get_SSLKeyPassword(), "********");
  // The plain values reach the in-process access interfaces only.
  EXPECT_EQ(namePass.As<IQZWSDLAuthCredentialsNamePassAccess>()->GetPassword(), "s3cret");
  std::string cert = "x", key = "x", password;
  // Needed although both paths are empty, because GetCertificateFiles asks for the storage before
  // it looks at the paths.
  fOwner->Storage = StorageAt(fData.Path());
  files.As<IQZWSDLCertFileAuthAccess>()->GetCertificateFiles(cert, key, password);
  EXPECT_EQ(password, "key pass");
}

// The library's initialisation gives the secrets the program's work folder: passwords are set
// and saved with no further set-up.
TEST_F(Authorization, TheProgramsWorkFolderHoldsTheSecretKey) {
  EXPECT_EQ(fSavedSecrets.WorkFolder, GetWorkDirectory()) << "set by RegisterNodesIoModule";
  const std::vector<std::string> params = GetCmdLineParams();
  SetCmdLineParams({"-workdir=" + fWork.Path()});
  // Drops the folder set by SetUp, so the one found below can come only from the command line.
  ConfigureSecrets({});
  ConfigureProgramSecrets();
  // The real parameters come back before the first check that depends on the new folder, so a
  // failing check cannot leave the process with the replaced ones.
  SetCmdLineParams(params);
  // The configured folder ends in a slash even though the parameter was given without one.
  EXPECT_EQ(GetSecretSettings().WorkFolder, fWork.Path() + "/");
  Owned<TQZWSDLAuthorization> auth = NewAuth();
  TQZWSDLNamePassAuthCredentials* credentials = auth->NamePassCredentials();
  credentials->set_UserName("alice");
  EXPECT_EQ(ErrorOf([&] { credentials->set_Password("s3cret"); }), kNoError);
  EXPECT_EQ(GetPasswordForm(credentials->PasswordBytes()), TQZPasswordForm::Sealed);
  EXPECT_EQ(credentials->GetPassword(), "s3cret");
  EXPECT_TRUE(std::filesystem::exists(fWork / std::string(kSecretKeyFileName)));
}

// Credentials handed out keep their memory after the authorisation is freed (disposed shells).
TEST_F(Authorization, CredentialsOutliveTheirAuthorization) {
  Owned<TQZWSDLAuthorization> auth = NewAuth();
  Ref<IQZWSDLNamePassAuthCredentials> namePass = auth->get_NamePassCredentials();
  Ref<IQZHTTPClientCertificateList> list = auth->get_CertCredentials()->get_Certificates();
  namePass->set_UserName("alice");
  // Taken after the rename above, which still counted, so that only calls made after the release
  // are measured.
  const int32_t changes = fOwner->Changes;
  // Frees the authorisation while namePass and list still hold references to its parts. Those
  // parts must stay callable but have lost their way to the controller.
  auth.reset();
  EXPECT_EQ(namePass->get_Password(), "********");
  namePass->set_UserName("bob");  // tells nobody
  EXPECT_EQ(fOwner->Changes, changes);
  // -1 is the index for no selection. The call also shows that the list, owned by the certificate
  // credentials, is still usable.
  EXPECT_EQ(list->get_Selected(), -1);
}

TEST_F(Authorization, ThePasswordIsKeptSealedUnderTheUserName) {
  Owned<TQZWSDLAuthorization> auth = NewAuth();
  TQZWSDLNamePassAuthCredentials* credentials = auth->NamePassCredentials();
  credentials->set_UserName("alice");
  credentials->set_Password("s3cret");
  credentials->set_Password("s3cret");  // the same bytes: no change
  // One change for the name and one for the password. The repeated password seals to the same
  // bytes under the same name, and the setter compares bytes, so it adds none. A seal that
  // differed on each call would break this count.
  EXPECT_EQ(fOwner->Changes, 2);
  const std::vector<uint8_t> alice = credentials->PasswordBytes();
  EXPECT_EQ(GetPasswordForm(alice), TQZPasswordForm::Sealed);
  EXPECT_EQ(std::string(alice.begin(), alice.end()).find("s3cret"), std::string::npos);

  // Renaming keeps the password: it is sealed again under the new name.
  credentials->set_UserName("bob");
  // A rename replaces both the name and the password bytes but notifies once, taking the count
  // from 2 to 3.
  EXPECT_EQ(fOwner->Changes, 3);
  EXPECT_EQ(credentials->GetPassword(), "s3cret");
  EXPECT_EQ(DecryptPassword("bob", credentials->PasswordBytes()), "s3cret");
  // The name takes part in the sealing, so the former name no longer opens the bytes.
  // DecryptPassword then returns an empty text and logs the single warning checked next.
  EXPECT_EQ(DecryptPassword("alice", credentials->PasswordBytes()), "");
  EXPECT_EQ(Warnings(), std::vector<std::string>{std::string(SSecretDoesNotOpen.Text())});
  credentials->set_UserName("bob");
  EXPECT_EQ(fOwner->Changes, 3);

  // An empty password has no bytes, also after a rename.
  credentials->set_Password("");
  EXPECT_TRUE(credentials->PasswordBytes().empty());
  credentials->set_UserName("carol");
  EXPECT_TRUE(credentials->PasswordBytes().empty());
  // Clearing the password made the fourth change and the rename to "carol" the fifth. With no
  // password there is nothing to seal, so the rename only replaces the name.
  EXPECT_EQ(fOwner->Changes, 5);

  // A rename that cannot seal the password changes nothing.
  credentials->set_Password("pw");
  const int32_t changes = fOwner->Changes;
  // Without a work folder sealing raises. Each setter must therefore finish sealing before it
  // stores anything or notifies; storing the name first would leave the name "dave" beside bytes
  // sealed for "carol".
  ConfigureSecrets({});
  EXPECT_EQ(ErrorOf([&] { credentials->set_UserName("dave"); }), SSecretsNoWorkFolder.Text());
  EXPECT_EQ(ErrorOf([&] { credentials->set_Password("other"); }), SSecretsNoWorkFolder.Text());
  // Restored before the checks, as GetPassword has to open the bytes again.
  ConfigureSecrets({fWork.Path()});
  EXPECT_EQ(credentials->get_UserName(), "carol");
  EXPECT_EQ(credentials->GetPassword(), "pw");
  EXPECT_EQ(fOwner->Changes, changes);
}

TEST_F(Authorization, EachModeKeepsItsCredentials) {
  Owned<TQZWSDLAuthorization> auth = NewAuth();
  EXPECT_EQ(auth->get_Mode(), waAbsent);
  EXPECT_TRUE(auth->get_Credentials());
  // In waAbsent the credentials object is the plain base, which lacks the name and password
  // interface, so the query gives null.
  EXPECT_FALSE(auth->get_Credentials().As<IQZWSDLNamePassAuthCredentials>());
  auth->set_Mode(waNamePass);
  auth->get_NamePassCredentials()->set_UserName("alice");
  auth->get_NamePassCredentials()->set_Password("pw");
  auth->set_Mode(waOAuth);
  auth->get_OAuthCredentials()->set_Token("tok");
  EXPECT_TRUE(auth->get_Credentials().As<IQZWSDLOAuthCredentials>());
  auth->set_Mode(waNamePass);
  auth->set_Mode(waNamePass);
  // Traced: mode 1, user name 2, password 3, mode 4, token 5, mode 6. The second set_Mode with the
  // same value adds nothing.
  EXPECT_EQ(fOwner->Changes, 6);
  EXPECT_EQ(auth->get_Credentials().As<IQZWSDLNamePassAuthCredentials>()->get_UserName(), "alice");
  EXPECT_EQ(auth->NamePassCredentials()->GetPassword(), "pw");
  EXPECT_EQ(auth->get_OAuthCredentials()->get_Token(), "tok");
  EXPECT_TRUE(auth->get_CertCredentials());
  EXPECT_TRUE(auth->get_CertFileCredentials());

  // 5 is the first value past the end, as the modes run from 0 to 4 and index the array of five
  // credentials objects. The check must come before the mode is stored, or get_Credentials would
  // read beyond that array.
  EXPECT_EQ(ErrorOf([&] { auth->set_Mode(static_cast<TQZWSDLAuthorizationMode>(5)); }),
            "Value 5 of \"Mode\" parameter is out of [0; 4] range");
  EXPECT_EQ(auth->get_Mode(), waNamePass);
  EXPECT_EQ(fOwner->Changes, 6);
}

TEST_F(Authorization, OnlyTheCurrentModeIsStored) {
  Owned<TQZWSDLAuthorization> auth = NewAuth();
  auth->get_NamePassCredentials()->set_UserName("alice");
  auth->get_NamePassCredentials()->set_Password("s3cret");
  auth->get_OAuthCredentials()->set_Token("tok-123");
  auth->get_CertFileCredentials()->set_SSLCert("certs/client.pem");
  auth->get_CertFileCredentials()->set_SSLKey("certs/client.key");
  auth->get_CertFileCredentials()->set_SSLKeyPassword("key pass");
  // GetCertificateFiles checks that both files exist, so the file-certificate case needs them even
  // though only paths are stored.
  fData.Write("certs/client.pem", "certificate");
  fData.Write("certs/client.key", "key");
  fOwner->Storage = StorageAt(fData.Path());
  // Holds lists fragments the saved XML must contain, Lacks those it must not: the plain secret
  // and values of the other modes.
  struct Case {
    TQZWSDLAuthorizationMode Mode;
    std::vector<std::string> Holds, Lacks;
  };
  // The sealed form is 41 bytes longer than the text: "s3cret" gives 41 + 6 = 47, "tok-123" gives
  // 48 and "key pass" gives 49. The OAuth case forbids "Token=" because that would be the plain
  // attribute, while the sealed token is an element. The store certificate mode has a test of its
  // own further down.
  const Case cases[] = {
      {waAbsent, {"<Root>\n\t<Credentials/>\n</Root>"}, {"Mode=", "alice", "Token", "SSL"}},
      {waNamePass,
       {"Mode=\"waNamePass\"", "xsi:type=\"TQZWSDLNamePassAuthCredentials\"", "Username=\"alice\"",
        "<Password Count=\"47\">"},
       {"s3cret", "Token", "SSL"}},
      {waOAuth,
       {"Mode=\"waOAuth\"", "<Token Count=\"48\">"},
       {"tok-123", "Token=", "alice", "SSL"}},
      {waFileCert,
       {"SSLCert=\"certs/client.pem\"", "SSLKey=\"certs/client.key\"",
        "<SSLKeyPassword Count=\"49\">"},
       {"key pass", "alice", "Token"}},
  };
  for (const Case& c : cases) {
    // The values entered above stay in their objects while the mode changes, so each save could
    // leak another mode's values if it wrote more than the current one.
    auth->set_Mode(c.Mode);
    const std::string text = SaveConfigXml(PersistOf(auth.get()));
    for (const std::string& s : c.Holds) EXPECT_NE(text.find(s), std::string::npos) << s << text;
    for (const std::string& s : c.Lacks) EXPECT_EQ(text.find(s), std::string::npos) << s << text;

    // Loaded into a fresh authorisation (XML and binary forms), the mode has its values.
    for (bool xml : {true, false}) {
      // A new object for each form, so that no value can be left over from an earlier load.
      Owned<TQZWSDLAuthorization> loaded = NewAuth();
      if (xml) {
        LoadConfigXml(PersistOf(loaded.get()), text);
      } else {
        LoadConfigBinary(PersistOf(loaded.get()), SaveConfigBinary(PersistOf(auth.get())));
      }
      EXPECT_EQ(loaded->get_Mode(), c.Mode);
      const bool namePass = c.Mode == waNamePass;
      // For modes other than waNamePass the name must be empty, since the saved text never held
      // it.
      EXPECT_EQ(loaded->NamePassCredentials()->GetUserName(), namePass ? "alice" : "");
      EXPECT_EQ(loaded->NamePassCredentials()->GetPassword(), namePass ? "s3cret" : "");
      EXPECT_EQ(loaded->get_OAuthCredentials()->get_Token(), c.Mode == waOAuth ? "tok-123" : "");
      if (c.Mode == waFileCert) {
        EXPECT_EQ(loaded->get_CertFileCredentials()->get_SSLCert(), "certs/client.pem");
        EXPECT_EQ(loaded->get_CertFileCredentials()->get_SSLKey(), "certs/client.key");
        std::string cert, key, password;
        loaded->CertFileCredentials()->GetCertificateFiles(cert, key, password);
        EXPECT_EQ(password, "key pass");
        EXPECT_EQ(cert, fData / "certs/client.pem");
      }
    }
  }
}

// A load first makes every credentials object forget its values (the certificate files
// excepted), then reads the stored mode's.
TEST_F(Authorization, ALoadReplacesWhatWasEntered) {
  Owned<TQZWSDLAuthorization> auth = NewAuth();
  auth->get_NamePassCredentials()->set_UserName("alice");
  auth->get_NamePassCredentials()->set_Password("pw");
  auth->get_OAuthCredentials()->set_Token("old token");
  auth->get_CertFileCredentials()->set_SSLCert("a.pem");
  auth->get_CertFileCredentials()->set_SSLKeyPassword("old key pass");
  const int32_t changes = fOwner->Changes;
  LoadConfigXml(PersistOf(auth.get()),
                StoredAuth("waOAuth", "TQZWSDLOAuthCredentials", "Token=\"plain token\"", ""));
  EXPECT_EQ(auth->get_Mode(), waOAuth);
  // Clearing the old values and loading the new ones notify nobody, so a load that changes the
  // mode counts exactly once.
  EXPECT_EQ(fOwner->Changes, changes + 1);  // the mode, through its setter
  EXPECT_EQ(auth->get_NamePassCredentials()->get_UserName(), "");
  EXPECT_EQ(auth->NamePassCredentials()->GetPassword(), "");
  EXPECT_EQ(auth->get_OAuthCredentials()->get_Token(), "plain token");
  // The certificate file credentials do not override Clear, so their values survive a load of
  // another mode. A maintainer who adds an override there has to change this expectation.
  EXPECT_EQ(auth->get_CertFileCredentials()->get_SSLCert(), "a.pem");

  // A stored file-certificate mode without a key password loads an empty one.
  LoadConfigXml(PersistOf(auth.get()), StoredAuth("waFileCert", "TQZWSDLCertFileAuthCredentials",
                                                  "SSLCert=\"b.pem\" SSLKey=\"\"", ""));
  EXPECT_EQ(auth->get_CertFileCredentials()->get_SSLCert(), "b.pem");
  fOwner->Storage = StorageAt(fData.Path());
  // Starts as "x", so the empty result below must have been written by the call. It also replaces
  // "old key pass", which the first load had left in place.
  std::string cert, key, password = "x";
  fData.Write("b.pem", "certificate");
  auth->CertFileCredentials()->GetCertificateFiles(cert, key, password);
  EXPECT_EQ(password, "");
  // "plain token" came from the previous load. This load stores another mode, so clearing is what
  // removed it.
  EXPECT_EQ(auth->get_OAuthCredentials()->get_Token(), "");

  // Without the element, the mode's credentials are simply empty.
  LoadConfigXml(PersistOf(auth.get()),
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Root Mode=\"waNamePass\"/>");
  EXPECT_EQ(auth->get_Mode(), waNamePass);
  EXPECT_EQ(auth->get_NamePassCredentials()->get_UserName(), "");
}

// Secrets of the old form are read, and written again only in the sealed form.
TEST_F(Authorization, OldFormsAreReadAndSealedWhenSaved) {
  // Each secret is encrypted under the text its class uses as key: the user name, the empty text
  // and the path of the key file. Any other key text would make the load give an empty secret.
  const std::string stored[] = {
      StoredAuth("waNamePass", "TQZWSDLNamePassAuthCredentials", "Username=\"alice\"",
                 "<Password " + Bytes(EncryptLegacyPassword("alice", "old pw")) + "</Password>"),
      StoredAuth("waOAuth", "TQZWSDLOAuthCredentials", "",
                 "<Token " + Bytes(EncryptLegacyPassword("", "old token")) + "</Token>"),
      StoredAuth("waFileCert", "TQZWSDLCertFileAuthCredentials",
                 "SSLCert=\"c.pem\" SSLKey=\"keys/c.key\"",
                 "<SSLKeyPassword " + Bytes(EncryptLegacyPassword("keys/c.key", "old key pass")) +
                     "</SSLKeyPassword>"),
  };
  fData.Write("c.pem", "certificate");
  fData.Write("keys/c.key", "key");
  fOwner->Storage = StorageAt(fData.Path());
  // Reads the secret of the current mode. The default branch serves the file-certificate mode and
  // needs a storage with both files, or GetCertificateFiles raises.
  auto secretOf = [](TQZWSDLAuthorization* auth) -> std::string {
    switch (auth->get_Mode()) {
      case waNamePass:
        return auth->NamePassCredentials()->GetPassword();
      case waOAuth:
        return auth->get_OAuthCredentials()->get_Token();
      default: {
        std::string cert, key, password;
        auth->CertFileCredentials()->GetCertificateFiles(cert, key, password);
        return password;
      }
    }
  };
  // Matched to the stored forms by index, so both arrays must keep the same order.
  const char* secrets[] = {"old pw", "old token", "old key pass"};
  for (size_t i = 0; i < std::size(stored); ++i) {
    Owned<TQZWSDLAuthorization> auth = NewAuth();
    LoadConfigXml(PersistOf(auth.get()), stored[i]);
    EXPECT_EQ(secretOf(auth.get()), secrets[i]);
    // Saving is the step that converts: loading keeps an old password's bytes as they are, and the
    // save seals them again.
    const std::string saved = SaveConfigXml(PersistOf(auth.get()));
    Owned<TQZWSDLAuthorization> again = NewAuth();
    LoadConfigXml(PersistOf(again.get()), saved);
    EXPECT_EQ(secretOf(again.get()), secrets[i]);
    // The old bytes are gone: the element now has the sealed form's length.
    EXPECT_EQ(saved.find(Bytes(EncryptLegacyPassword(i == 0   ? "alice"
                                                     : i == 1 ? ""
                                                              : "keys/c.key",
                                                     secrets[i]))),
              std::string::npos);
    // "old pw" must give 41 + 6 = 47, "old token" 41 + 9 = 50 and "old key pass" 41 + 12 = 53.
    EXPECT_NE(saved.find("Count=\"" + std::to_string(41 + std::string(secrets[i]).size()) + "\""),
              std::string::npos)
        << saved;
  }
  // Reading the old form counts as normal and must log no warning, in contrast to bytes that
  // cannot be opened.
  EXPECT_TRUE(Warnings().empty());
}

// Sealed secrets belong to the user and work folder that sealed them.
TEST_F(Authorization, SecretsDoNotTravel) {
  Owned<TQZWSDLAuthorization> auth = NewAuth();
  auth->set_Mode(waNamePass);
  auth->get_NamePassCredentials()->set_UserName("alice");
  auth->get_NamePassCredentials()->set_Password("s3cret");
  const std::string saved = SaveConfigXml(PersistOf(auth.get()));

  TTempFolder elsewhere;
  ConfigureSecrets({elsewhere.Path()});
  // Called only for its effect on the folder. The later decryption then meets a different key
  // rather than none at all.
  EncryptPassword("", "x");  // a key file of its own
  Owned<TQZWSDLAuthorization> there = NewAuth();
  LoadConfigXml(PersistOf(there.get()), saved);
  // The user name is stored as plain text, so it loads anywhere; only the secret is lost.
  EXPECT_EQ(there->NamePassCredentials()->get_UserName(), "alice");
  EXPECT_EQ(there->NamePassCredentials()->GetPassword(), "");
  // This message differs from the one for a wrong user name, so the log tells the two causes
  // apart.
  EXPECT_EQ(Warnings(), std::vector<std::string>{std::string(SSecretFromElsewhere.Text())});
  // What cannot be opened here is not carried over to another name.
  there->NamePassCredentials()->set_UserName("bob");
  // The rename decrypts under the old name, gets an empty text and keeps no bytes for it. After
  // that, the password cannot be recovered from this object even in its original folder.
  EXPECT_TRUE(there->NamePassCredentials()->PasswordBytes().empty());
}

TEST_F(Authorization, TheCertificateFiles) {
  Owned<TQZWSDLAuthorization> auth = NewAuth();
  TQZWSDLCertFileAuthCredentials* files = auth->CertFileCredentials();
  std::string cert = "x", key = "x", password = "x";
  // The storage is required before anything else, even though all three settings are still empty.
  EXPECT_EQ(ErrorOf([&] { files->GetCertificateFiles(cert, key, password); }),
            "No reference to file storage");
  // Empty paths give empty names without consulting the storage.
  fOwner->Storage = StorageAt<TNoLocalPathsStorage>(fData.Path());
  // This storage can name no file locally, so any lookup of an empty path would raise "file
  // unavailable" here.
  files->GetCertificateFiles(cert, key, password);
  EXPECT_EQ(cert, "");
  EXPECT_EQ(key, "");
  EXPECT_EQ(password, "");

  fData.Write("certs/a.pem", "certificate");
  files->set_SSLCert("certs/a.pem");
  files->set_SSLKey("certs/a.key");
  files->set_SSLKeyPassword("pw");
  // Both paths would fail on this storage, and the message names the certificate, so the
  // certificate is resolved before the key.
  EXPECT_EQ(ErrorOf([&] { files->GetCertificateFiles(cert, key, password); }),
            "\"certs/a.pem\" file unavailable");
  // With local names available the certificate passes, and the missing key file is now what stops
  // the call.
  fOwner->Storage = StorageAt(fData.Path());
  EXPECT_EQ(ErrorOf([&] { files->GetCertificateFiles(cert, key, password); }),
            "\"certs/a.key\" file not found");
  fData.Write("certs/a.key", "key");
  files->GetCertificateFiles(cert, key, password);
  EXPECT_EQ(cert, fData / "certs/a.pem");
  EXPECT_EQ(key, fData / "certs/a.key");
  EXPECT_EQ(password, "pw");

  // Each setter notifies once per change; the key's path does not touch the password.
  const int32_t changes = fOwner->Changes;
  files->set_SSLCert("certs/a.pem");
  files->set_SSLKeyPassword("pw");
  files->set_SSLKey("certs/b.key");
  // Only the key path differs from what was set. Repeating the certificate path and the password
  // adds nothing.
  EXPECT_EQ(fOwner->Changes, changes + 1);
  fData.Write("certs/b.key", "key");
  files->GetCertificateFiles(cert, key, password);
  // The password is held in plain form and sealed under the key's path only when saved, so a new
  // path does not invalidate it.
  EXPECT_EQ(password, "pw");
}

TEST_F(Authorization, ACertificateFromAStore) {
  const auto& pki = TestPki();
  fData.Write("Tavrelo/certs/My/one.pem", pki.ClientOne.BundlePem());
  MakePrivate(fData / "Tavrelo/certs/My/one.pem");
  fData.Write("Tavrelo/certs/My/two.pem", pki.ClientTwo.BundlePem());
  MakePrivate(fData / "Tavrelo/certs/My/two.pem");
  // An empty folder still counts as a store, which gives the two stores below, but it adds no
  // certificate to the list.
  fData.MakeDir("Tavrelo/certs/Other");
  Owned<TQZWSDLAuthorization> auth = NewAuth();
  auth->set_Mode(waCert);
  Ref<IQZWSDLCertAuthCredentials> credentials = auth->get_CertCredentials();
  Ref<IQZHTTPClientCertificateList> list = credentials->get_Certificates();
  EXPECT_EQ(list->get_Count(), 2);
  EXPECT_EQ(credentials->GetSelectedCertificate(), nullptr);
  const int32_t changes = fOwner->Changes;
  // The index starts at 0, so this picks the certificate of two.pem. The list reports to its
  // credentials object, which passes the change on through the authorisation to the owner.
  list->set_Selected(1);  // a selection counts as a change
  EXPECT_EQ(fOwner->Changes, changes + 1);
  EXPECT_EQ(credentials->GetSelectedCertificate()->get_Subject(),
            "CN=\"Client, Two\", O=Tavrelo Test, C=RU");
  TQZStoreCertificateID ref;
  ASSERT_TRUE(credentials->GetSelectedCertificateRef(ref));
  // The reference identifies the certificate by the MD5 hash of its DER form, not by file name or
  // position.
  EXPECT_EQ(ref.MD5Hash, pki.ClientTwo.DerMD5());

  Ref<IQZCertificateStoreList> stores = credentials->AvailableStores();
  ASSERT_EQ(stores->get_Count(), 2);
  // The store kept in the folder My is listed first and shown under a friendlier name; the saved
  // XML below still calls it "My".
  EXPECT_EQ(stores->StoreAt(0)->get_DisplayName(), "Personal");
  EXPECT_EQ(stores->StoreAt(1)->get_Name(), "Other");

  // The selection travels by its hash; a certificate that left the store is neither selected
  // nor saved again.
  const std::string saved = SaveConfigXml(PersistOf(auth.get()));
  EXPECT_NE(saved.find("<HTTPClientCertificate Store=\"My\">"), std::string::npos) << saved;
  Owned<TQZWSDLAuthorization> loaded = NewAuth();
  LoadConfigXml(PersistOf(loaded.get()), saved);
  // The index is found again by comparing hashes with the certificates now in the store.
  EXPECT_EQ(loaded->get_CertCredentials()->get_Certificates()->get_Selected(), 1);

  std::filesystem::remove(fData / "Tavrelo/certs/My/two.pem");
  Owned<TQZWSDLAuthorization> gone = NewAuth();
  LoadConfigXml(PersistOf(gone.get()), saved);
  // The order of these three calls matters. The first answers from the pending stored selection,
  // the second opens the list and finds no certificate with that hash, and the third sees that the
  // selection has been dropped.
  EXPECT_TRUE(gone->get_CertCredentials()->GetSelectedCertificateRef(ref));  // not opened yet
  EXPECT_EQ(gone->get_CertCredentials()->GetSelectedCertificate(), nullptr);
  EXPECT_FALSE(gone->get_CertCredentials()->GetSelectedCertificateRef(ref));
  const std::string again = SaveConfigXml(PersistOf(gone.get()));
  EXPECT_EQ(again.find("HTTPClientCertificate"), std::string::npos) << again;
  EXPECT_EQ(again.find("CertEncodedMD5"), std::string::npos) << again;

  // A load forgets the selection (the list is reset) when the file holds none.
  LoadConfigXml(PersistOf(loaded.get()), again);
  // This object had index 1 selected before the load, so the -1 shows that the list was really
  // reset.
  EXPECT_EQ(loaded->get_CertCredentials()->get_Certificates()->get_Selected(), -1);

  // Withdraws the registrations for the whole process. Although this credentials object has listed
  // its stores before, AvailableStores must consult the registration again and raise.
  FinalizeCertificateStores();
  EXPECT_EQ(ErrorOf([&] { credentials->AvailableStores(); }),
            "Reference to CertificateStoresFunc function must be initialized");
  // An authorisation creates all five credentials objects at once, so it cannot be built without a
  // registered list, even in a mode that uses no certificate.
  EXPECT_EQ(ErrorOf([&] { NewAuth(); }), "Certificate list implementation not registered");
  // Later tests in the same process could not create an authorisation without this.
  RegisterCertificateStores();
}

// The OAuth mode's stored form pinned: the XML (the sealed token's items left out, as they hold
// the machine's key id and a fresh key's cipher) and the scheme types behind it.
TEST_F(Authorization, OAuthStoredFormMatchesItsGoldens) {
  Owned<TQZWSDLAuthorization> auth = NewAuth();
  auth->set_Mode(waOAuth);
  auth->get_OAuthCredentials()->set_Token("tok-123");
  const std::string text = SaveConfigXml(PersistOf(auth.get()));
  // Only the byte items go. The element and its Count stay in the compared text, at 41 + 7 = 48
  // for this token, so a change in the sealed length still shows.
  const std::string shown = std::regex_replace(text, std::regex("<I>[0-9]+</I>"), "");
  EXPECT_TRUE(testing::MatchesGolden("nodes/io/testdata/golden/authorization_oauth.xml", shown));
  EXPECT_TRUE(testing::MatchesGolden(
      "nodes/io/testdata/golden/authorization_oauth_scheme.txt",
      testing::DumpSchemeTypes({TQZWSDLOAuthCredentials::PublishedSchemeType()})));
}

}  // namespace
}  // namespace qz
