/*
 * Runs the store functions and the certificate list on real folders. The fixture points the roots
 * of the current user and the machine at temporary folders and collects log warnings, so a test
 * can compare both what a store serves and what it tells of the files left out. Stores are read by
 * name, by hash or through the list, and generated certificates give the expected hashes and
 * names.
 */
#include "nodes/io/certificate_stores.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "core/log/log.h"
#include "core/testing/error_of.h"
#include "core/testing/scoped_env.h"
#include "core/testing/scoped_logger.h"
#include "core/text/date_periods.h"
#include "nodes/io/testing/config_text.h"
#include "nodes/io/testing/test_pki.h"
#include "storage/testing/temp_folder.h"

namespace qz {
namespace {

using testing::LoadConfigXml;
using testing::MakePrivate;
using testing::SaveConfigXml;
using testing::TestPki;
using testing::TTempFolder;

std::string Text(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// A data folder of its own ($XDG_DATA_HOME), a machine folder of its own, and the warnings.
class CertificateFolders : public ::testing::Test {
 protected:
  // Only the machine's root is replaced; the current user's follows XDG_DATA_HOME, which fXdg
  // sets. The replaced root is global state, so TearDown gives the default back for the next test.
  void SetUp() override { SetCertificateStoreRoot(cslLocalMachine, fMachine.Path()); }
  void TearDown() override { SetCertificateStoreRoot(cslLocalMachine, {}); }

  // A file of a store of the current user.
  void Put(const std::string& store, const std::string& file, const std::string& content) {
    fData.Write("Tavrelo/certs/" + store + "/" + file, content);
    // A file with a key is served from these stores only when its group and others have no access,
    // so the mode cannot be left to the umask.
    MakePrivate(PathOf(store, file));
  }
  std::string PathOf(const std::string& store, const std::string& file) const {
    return fData.Path() + "/Tavrelo/certs/" + store + "/" + file;
  }
  std::vector<std::string> Warnings() {
    std::vector<std::string> out;
    for (const TQZLogRecord& r : fLog->Records())
      if (r.Level == llWarn) out.push_back(r.Message);
    // Each call returns only what was logged since the last one.
    fLog->Clear();
    return out;
  }
  // The client certificates of the tests in the store "My": the CA's certificate alone, the
  // first client (CA first, then its certificate and key), the second client as a PKCS#12
  // archive without a password, and files that are left out.
  void FillMyStore() {
    const auto& pki = TestPki();
    // The upper-case ending is accepted, and the upper-case "A" sorts this file before a-one.pem.
    Put("My", "A-ca.PEM", pki.CA.CertPem());
    Put("My", "a-one.pem", pki.CA.CertPem() + pki.ClientOne.CertPem() + pki.ClientOne.KeyPem());
    Put("My", "b-two.p12", Text(pki.ClientTwo.Pkcs12()));
    Put("My", "c-locked.p12", Text(pki.ClientOne.Pkcs12("secret")));
    Put("My", "d-empty.pem", "no certificate here\n");
    // A readable certificate, but the ending keeps it out; the folder after it has the right
    // ending but is no regular file. Neither gives a warning.
    Put("My", "e-notes.txt", pki.ClientOne.CertPem());
    fData.MakeDir("Tavrelo/certs/My/f-folder.pem");
  }

  // The order of the members matters: fXdg takes its value from fData's path and fLogger uses
  // fLog. Members are destroyed in reverse, so fXdg goes before the folder it names.
  TTempFolder fData;
  TTempFolder fMachine;
  ScopedEnv fXdg{"XDG_DATA_HOME", fData.Path().c_str()};
  Ref<TQZMemoryLogger> fLog = Make<TQZMemoryLogger>(llWarn);
  ScopedLogger fLogger{static_cast<IQZLogger*>(fLog.get())};
};

TEST_F(CertificateFolders, TheFoldersOfTheCollections) {
  EXPECT_EQ(CertificateStoreRoot(cslCurrentUser), fData.Path() + "/Tavrelo/certs/");
  EXPECT_EQ(CertificateStoreRoot(cslLocalMachine), fMachine.Path() + "/");
  EXPECT_EQ(CertificateStoreRoot(cslServices), "");
  SetCertificateStoreRoot(cslLocalMachine, {});
  EXPECT_EQ(CertificateStoreRoot(cslLocalMachine), "/etc/Tavrelo/certs/");
  {
    ScopedEnv noXdg("XDG_DATA_HOME", nullptr);
    ScopedEnv home("HOME", fMachine.Path().c_str());
    EXPECT_EQ(CertificateStoreRoot(cslCurrentUser),
              fMachine.Path() + "/.local/share/Tavrelo/certs/");
  }
}

TEST_F(CertificateFolders, TheCertificatesOfAStore) {
  FillMyStore();
  const auto& pki = TestPki();
  const std::vector<TQZStoreCertificateFile> files = ReadCertificateStore(cslCurrentUser, "My");
  // Six files and a folder were put in place; two files give no certificate, and the .txt file and
  // the folder are not looked at.
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].Path, PathOf("My", "A-ca.PEM"));
  EXPECT_EQ(files[1].Path, PathOf("My", "a-one.pem"));
  EXPECT_EQ(files[2].Path, PathOf("My", "b-two.p12"));

  const TQZCertificateFields& ca = files[0].Fields;
  EXPECT_EQ(ca.Subject, "CN=Tavrelo Test CA, O=Tavrelo Test, C=RU");
  EXPECT_EQ(ca.Issuer, ca.Subject);
  EXPECT_FALSE(ca.HasPrivateKey);
  // The certificate of the key, not the first one of the file.
  const TQZCertificateFields& one = files[1].Fields;
  EXPECT_EQ(one.Subject, "CN=Client One, O=Tavrelo Test, C=RU");
  EXPECT_EQ(one.Issuer, "CN=Tavrelo Test CA, O=Tavrelo Test, C=RU");
  EXPECT_TRUE(one.HasPrivateKey);
  EXPECT_EQ(std::vector<uint8_t>(one.MD5Hash.begin(), one.MD5Hash.end()), pki.ClientOne.DerMD5());
  // 8A 01 ... 11 with the sign byte, least significant first.
  EXPECT_EQ(one.SerialNumber, "11 10 0f 0e 0d 0c 0b 0a  09 08 07 06 05 04 03 02\r\n01 8a 00\r\n");
  const TDateTime now = NowUtc();
  // Times are counted in days: 1.0 / 24 is one hour, and the tolerance 5.0 / 24 / 60 is five
  // minutes, room for the time between making the certificate and this check.
  EXPECT_LT(std::fabs(one.Start - (now - 1.0 / 24)), 5.0 / 24 / 60);
  EXPECT_LT(std::fabs(one.Expiry - (now + 30)), 5.0 / 24 / 60);
  const TQZCertificateFields& two = files[2].Fields;
  EXPECT_EQ(two.Subject, "CN=\"Client, Two\", O=Tavrelo Test, C=RU");
  EXPECT_TRUE(two.HasPrivateKey);
  EXPECT_EQ(two.SerialNumber, "31\r\n");
  EXPECT_EQ(std::vector<uint8_t>(two.MD5Hash.begin(), two.MD5Hash.end()), pki.ClientTwo.DerMD5());

  EXPECT_EQ(Warnings(), (std::vector<std::string>{
                            Format(SStoreCertificateUnreadable, {PathOf("My", "c-locked.p12"), "My",
                                                                 SCertificateNeedsPassword.Text()}),
                            Format(SStoreCertificateUnreadable, {PathOf("My", "d-empty.pem"), "My",
                                                                 SCertificateMissing.Text()})}));
}

TEST_F(CertificateFolders, FilesThatAreNotReadAtAll) {
  Put("My", "big.pem", std::string(kMaxCertificateFileSize + 1, 'x'));
  fData.MakeDir("Tavrelo/certs/My");
  const std::string fifo = PathOf("My", "fifo.pem");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // opening it must not wait for a writer
  EXPECT_TRUE(ReadCertificateStore(cslCurrentUser, "My").empty());
  // The pipe is not a file of the store; read by name, it is refused.
  EXPECT_EQ(
      Warnings(),
      (std::vector<std::string>{Format(
          SStoreCertificateUnreadable,
          {PathOf("My", "big.pem"), "My",
           Format(SCertificateFileTooLarge, {static_cast<int32_t>(kMaxCertificateFileSize)})})}));
  std::vector<uint8_t> data;
  std::string error;
  EXPECT_FALSE(ReadCertificateFile(fifo, data, error));
  EXPECT_EQ(error, SCertificateFileNotRegular.Text());
}

// A file with an unencrypted private key is served only when others cannot read or change it;
// a certificate without a key may be readable by everybody.
TEST_F(CertificateFolders, KeyFilesOthersCanReadAreLeftOut) {
  const auto& pki = TestPki();
  const std::string withKey = pki.ClientOne.BundlePem();
  struct Case {
    TQZCertStoreCollection Collection;
    mode_t Mode;
    bool HasKey;
    bool Served;
  };
  // The group's bits count in the user's stores only: 0640 is refused there and served in the
  // machine's. Write access alone, as in 0620 or 0602, is enough to refuse. Without a key, 0644
  // passes in both.
  const Case cases[] = {
      {cslCurrentUser, 0600, true, true},   {cslCurrentUser, 0400, true, true},
      {cslCurrentUser, 0644, true, false},  {cslCurrentUser, 0640, true, false},
      {cslCurrentUser, 0620, true, false},  {cslCurrentUser, 0604, true, false},
      {cslCurrentUser, 0644, false, true},  {cslLocalMachine, 0640, true, true},
      {cslLocalMachine, 0644, true, false}, {cslLocalMachine, 0602, true, false},
      {cslLocalMachine, 0644, false, true},
  };
  for (const Case& c : cases) {
    const std::string folder = c.Collection == cslCurrentUser ? fData.Path() + "/Tavrelo/certs/My/"
                                                              : fMachine.Path() + "/My/";
    // copy_file fails when its target exists, and the row before left one.pem there.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string path = folder + "one.pem";
    {
      TTempFolder scratch;
      scratch.Write("one.pem", c.HasKey ? withKey : pki.ClientOne.CertPem());
      std::filesystem::copy_file(scratch / "one.pem", path);
    }
    // Set after the copy, since copy_file carries over the mode of the source.
    ASSERT_EQ(::chmod(path.c_str(), c.Mode), 0);
    const size_t served = ReadCertificateStore(c.Collection, "My").size();
    EXPECT_EQ(served, c.Served ? 1u : 0u) << c.Collection << " " << std::oct << c.Mode;
    const std::vector<std::string> expected =
        c.Served ? std::vector<std::string>{}
                 : std::vector<std::string>{Format(SStoreCertificateUnreadable,
                                                   {path, "My", SStoreKeyFileReadable.Text()})};
    // Warnings() empties the log, so a row sees only its own.
    EXPECT_EQ(Warnings(), expected) << c.Collection << " " << std::oct << c.Mode;
  }
}

TEST_F(CertificateFolders, AStoreNameNamesOneFolder) {
  const auto& pki = TestPki();
  // Certificates outside the stores that names climbing out of them would reach.
  fData.Write("Tavrelo/certs/root.pem", pki.ClientOne.CertPem());
  fData.Write("Tavrelo/outside.pem", pki.ClientOne.CertPem());
  Put("My", "one.pem", pki.ClientOne.CertPem());
  // As plain paths, "", "." and "My/.." would lead to root.pem, ".." to outside.pem and
  // "../certs/My" to one.pem, so an empty result means the name itself was refused. The length 4
  // keeps the NUL and the x after it in the last name.
  for (const std::string& name :
       std::vector<std::string>{"", ".", "..", "My/..", "../certs/My", std::string("My\0x", 4)})
    EXPECT_TRUE(ReadCertificateStore(cslCurrentUser, name).empty()) << name;
  EXPECT_EQ(ReadCertificateStore(cslCurrentUser, "My").size(), 1u);
  EXPECT_TRUE(ReadCertificateStore(cslCurrentUser, "Missing").empty());
  EXPECT_TRUE(ReadCertificateStore(cslServices, "My").empty());
  EXPECT_TRUE(Warnings().empty());
  // A backslash is an ordinary character in a file name here, and a leading dot is valid although
  // the enumeration skips such folders.
  for (const char* name : {"My", "Service\\My", ".hidden", "a b"})
    EXPECT_TRUE(IsValidCertificateStoreName(name)) << name;
}

TEST_F(CertificateFolders, TheStoresOfEveryCollection) {
  fData.MakeDir("Tavrelo/certs/Other");
  fData.MakeDir("Tavrelo/certs/My");
  fData.MakeDir("Tavrelo/certs/.hidden");
  fData.Write("Tavrelo/certs/file.pem", "x");
  fMachine.MakeDir("Root");
  Ref<IQZCertificateStoreList> stores = EnumerateCertificateStores();
  std::vector<std::tuple<TQZCertStoreCollection, std::string, std::string>> found;
  for (int32_t i = 0; i < stores->get_Count(); ++i) {
    Ref<IQZCertificateStore> s = stores->StoreAt(i);
    found.emplace_back(s->get_StoreCollection(), s->get_Name(), s->get_DisplayName());
  }
  // The known names "My" and "Root" get a display name of their own; "Other" shows its folder
  // name.
  EXPECT_EQ(found, (std::vector<std::tuple<TQZCertStoreCollection, std::string, std::string>>{
                       {cslCurrentUser, "My", "Personal"},
                       {cslCurrentUser, "Other", "Other"},
                       {cslLocalMachine, "Root", "Trusted Root Certification Authorities"}}));
  EXPECT_TRUE(stores->getItem(2));
  EXPECT_EQ(testing::ErrorOf([&] { stores->getItem(3); }),
            "Index value 3 of \"Items\" parameter is out of [0; 2] range");
}

TEST_F(CertificateFolders, TheCertificateOfASelection) {
  FillMyStore();
  const auto& pki = TestPki();
  // The collection is left at its default, which the look-ups below need to be the current user's.
  TQZStoreCertificateID id;
  id.StoreName = "My";
  id.MD5Hash = pki.ClientTwo.DerMD5();
  TQZTLSClientCertificate cert;
  ASSERT_TRUE(FindStoreCertificate(id, cert));
  EXPECT_EQ(cert.CertType, "P12");
  EXPECT_EQ(cert.CertBlob, fData.Read("Tavrelo/certs/My/b-two.p12"));
  EXPECT_TRUE(cert.KeyBlob.empty());
  EXPECT_TRUE(cert.KeyPassword.empty());

  id.MD5Hash = pki.ClientOne.DerMD5();
  // The file starts with the CA's certificate, but it is found by the hash of the one its key
  // belongs to.
  ASSERT_TRUE(FindStoreCertificate(id, cert));
  EXPECT_EQ(cert.CertType, "PEM");
  EXPECT_EQ(cert.CertBlob, fData.Read("Tavrelo/certs/My/a-one.pem"));
  EXPECT_EQ(cert.KeyType, "PEM");
  EXPECT_EQ(cert.KeyBlob, cert.CertBlob);

  TQZTLSClientCertificate none;
  id.MD5Hash = pki.Stranger.DerMD5();
  EXPECT_FALSE(FindStoreCertificate(id, none));
  id.MD5Hash = pki.ClientOne.DerMD5();
  // Fifteen bytes of a right hash: a prefix is no match.
  id.MD5Hash.pop_back();
  EXPECT_FALSE(FindStoreCertificate(id, none));
  id.MD5Hash = pki.ClientOne.DerMD5();
  // A right hash in the wrong collection: the machine's folder has no store "My" here.
  id.StoreCollection = cslLocalMachine;
  EXPECT_FALSE(FindStoreCertificate(id, none));
  EXPECT_TRUE(none.Empty());
  // The list told of the files it left out; the look-ups do not again.
  EXPECT_TRUE(Warnings().empty());
  EXPECT_EQ(ReadCertificateStore(cslCurrentUser, "My", false).size(), 3u);
  EXPECT_TRUE(Warnings().empty());
}

// A selection saved with its hash is found again, and a selection whose file went away is
// neither selected nor saved again.
TEST_F(CertificateFolders, ASelectionFollowsItsCertificate) {
  FillMyStore();
  Owned<TQZHTTPClientCertificateList> list(CreateCertificateList(nullptr));
  ASSERT_EQ(list->get_Count(), 3);
  EXPECT_EQ(list->get_Store()->get_DisplayName(), "Personal");
  list->set_Selected(2);
  const std::string saved = SaveConfigXml(static_cast<IQZConfigPersistEx*>(list.get()));
  list.reset();

  list.reset(CreateCertificateList(nullptr));
  // The list that made the selection is gone, so it can only come from the saved text.
  LoadConfigXml(static_cast<IQZConfigPersistEx*>(list.get()), saved);
  EXPECT_EQ(list->get_Selected(), 2);
  EXPECT_EQ(list->GetSelectedCertificate()->Subject, "CN=\"Client, Two\", O=Tavrelo Test, C=RU");
  list.reset();

  std::filesystem::remove(PathOf("My", "b-two.p12"));
  list.reset(CreateCertificateList(nullptr));
  LoadConfigXml(static_cast<IQZConfigPersistEx*>(list.get()), saved);
  // The selection does not slip to a neighbour: the two remaining certificates stay unselected.
  EXPECT_EQ(list->get_Selected(), -1);
  EXPECT_EQ(SaveConfigXml(static_cast<IQZConfigPersistEx*>(list.get())).find("CertEncodedMD5"),
            std::string::npos);
}

}  // namespace
}  // namespace qz
