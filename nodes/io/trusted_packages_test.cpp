/*
 * Checks the trust record from its digest up to the installed policy, using real files in a
 * temporary folder. Most tests share a fixture whose record writes to that folder, then ask
 * IsTrusted or read the file's text directly. Because the record goes back to the file for each
 * question, a test can write that file by hand or open a second record on it. The last test
 * replaces the process-wide policy and puts the old one back.
 */
#include "nodes/io/trusted_packages.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/testing/error_of.h"
#include "storage/testing/temp_folder.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::TTempFolder;

// The two GUIDs differ in their last digit only, so a match on part of the GUID would show up.
const TGUID kPackage = Guid("{3F2A1C4D-5B6E-4F70-8A91-B2C3D4E5F601}");
const TGUID kOther = Guid("{3F2A1C4D-5B6E-4F70-8A91-B2C3D4E5F602}");

TEST(ExecTemplatesDigest, IsTheSHA256OfTheSortedTemplates) {
  // SHA-256 of "" (no templates) and of "a\0b\0".
  EXPECT_EQ(ExecTemplatesDigest({}),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(ExecTemplatesDigest({"b", "a"}), ExecTemplatesDigest({"a", "b"}));
  // The NUL after each template keeps these apart: "ab" hashes as "ab\0", the pair as "a\0b\0".
  // Without it both would hash as "ab".
  EXPECT_NE(ExecTemplatesDigest({"ab"}), ExecTemplatesDigest({"a", "b"}));
  // Templates are hashed as written, so one extra space makes a different command.
  EXPECT_NE(ExecTemplatesDigest({"tool.sh x"}), ExecTemplatesDigest({"tool.sh  x"}));
}

class TrustedPackages : public ::testing::Test {
 protected:
  std::filesystem::path File() const {
    return std::filesystem::path(fFolder.Path()) / kTrustedPackagesFileName;
  }
  // Has to be declared before fRecord, whose initialiser calls File() and so needs the folder's
  // path.
  TTempFolder fFolder;
  TQZTrustedPackages fRecord{File()};
};

TEST_F(TrustedPackages, ATrustedPackageStaysTrustedUntilATemplateChanges) {
  EXPECT_FALSE(fRecord.IsTrusted(kPackage, {"run.sh %A%"}));  // no file yet
  fRecord.Trust(kPackage, {"run.sh %A%", "\"/opt/x y/tool\" -q"});
  // The same templates in the opposite order still match, since the digest sorts them.
  EXPECT_TRUE(fRecord.IsTrusted(kPackage, {"\"/opt/x y/tool\" -q", "run.sh %A%"}));
  EXPECT_FALSE(fRecord.IsTrusted(kOther, {"run.sh %A%", "\"/opt/x y/tool\" -q"}));
  // A template changed outside the program, one added, one taken away.
  EXPECT_FALSE(fRecord.IsTrusted(kPackage, {"run.sh %A% && rm -rf /", "\"/opt/x y/tool\" -q"}));
  EXPECT_FALSE(fRecord.IsTrusted(kPackage, {"run.sh %A%", "\"/opt/x y/tool\" -q", "evil"}));
  EXPECT_FALSE(fRecord.IsTrusted(kPackage, {"run.sh %A%"}));
  // The program records its own change again.
  fRecord.Trust(kPackage, {"run.sh %B%"});
  EXPECT_TRUE(fRecord.IsTrusted(kPackage, {"run.sh %B%"}));
  // Trust replaces the entry rather than adding to it, so the earlier pair of templates no longer
  // counts.
  EXPECT_FALSE(fRecord.IsTrusted(kPackage, {"run.sh %A%", "\"/opt/x y/tool\" -q"}));
  // A package with no templates can be recorded as well; its entry also shows that Revoke removes
  // only the package named.
  fRecord.Trust(kOther, {});
  fRecord.Revoke(kPackage);
  EXPECT_FALSE(fRecord.IsTrusted(kPackage, {"run.sh %B%"}));
  EXPECT_TRUE(fRecord.IsTrusted(kOther, {}));
}

TEST_F(TrustedPackages, TheFileIsPlainTextWrittenWhole) {
  fRecord.Trust(kPackage, {"a"});
  fRecord.Trust(kOther, {"b"});
  const std::string text = fFolder.Read(std::string(kTrustedPackagesFileName));
  EXPECT_NE(text.find(GuidToString(kPackage) + " " + ExecTemplatesDigest({"a"}) + "\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(GuidToString(kOther) + " " + ExecTemplatesDigest({"b"}) + "\n"),
            std::string::npos)
      << text;
  // Nothing but the record is left in the folder.
  int files = 0;
  // A temporary file left behind by the save would fail the name check and raise the count above
  // 1.
  for (const auto& e : std::filesystem::directory_iterator(fFolder.Path())) {
    ++files;
    EXPECT_EQ(e.path().filename(), kTrustedPackagesFileName);
  }
  EXPECT_EQ(files, 1);
  // Another record object of the same folder (another process) sees it.
  TQZTrustedPackages again(File());
  EXPECT_TRUE(again.IsTrusted(kOther, {"b"}));
}

// Lines of the wrong shape trust nothing; the others still count; a GUID in lower case is
// the same package; the digest must be the exact lower-case form.
TEST_F(TrustedPackages, AHandEditedFileIsReadLineByLine) {
  const std::string digest = ExecTemplatesDigest({"a"});
  std::string upper = digest;
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  fFolder.Write(std::string(kTrustedPackagesFileName),
                "# comment\r\n\r\n"
                "{3f2a1c4d-5b6e-4f70-8a91-b2c3d4e5f601} " +
                    digest +
                    "\r\n"
                    "{3F2A1C4D-5B6E-4F70-8A91-B2C3D4E5F602} " +
                    upper + "\nnot a line\n" + GuidToString(kOther) + "\n");
  // This line ends in CR LF, so the CR must not be taken as part of the digest.
  EXPECT_TRUE(fRecord.IsTrusted(kPackage, {"a"}));
  // Neither line for kOther counts: one has an upper-case digest, the other has none.
  EXPECT_FALSE(fRecord.IsTrusted(kOther, {"a"}));
  // A change keeps the good entries only.
  fRecord.Trust(kOther, {"c"});
  // Trusting kOther rewrites the whole file, so the entry read for kPackage has to be carried
  // over.
  EXPECT_TRUE(fRecord.IsTrusted(kPackage, {"a"}));
  EXPECT_TRUE(fRecord.IsTrusted(kOther, {"c"}));
  EXPECT_EQ(fFolder.Read(std::string(kTrustedPackagesFileName)).find("not a line"),
            std::string::npos);
}

TEST_F(TrustedPackages, AFolderThatCannotBeWrittenRaisesAndTrustsNothing) {
  // The folder "missing" is never created, so the save has nowhere to write.
  TQZTrustedPackages nowhere(std::filesystem::path(fFolder.Path()) / "missing" /
                             kTrustedPackagesFileName);
  const std::string error = ErrorOf([&] { nowhere.Trust(kPackage, {"a"}); });
  // rfind with position 0 finds the text only at the very start, which makes this a prefix test.
  EXPECT_EQ(error.rfind("Cannot write the trusted packages record ", 0), 0u) << error;
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
  EXPECT_FALSE(nowhere.IsTrusted(kPackage, {"a"}));
}

TEST_F(TrustedPackages, ThePolicyAsksForTheNodesPackage) {
  fRecord.Trust(kPackage, {"tool"});
  std::vector<std::string> templates = {"tool"};
  bool known = true;
  // The lambda captures by reference, so the test can change the node's templates between
  // questions; the policy must ask again each time.
  TQZExecCmdTrustPolicy policy =
      fRecord.Policy([&](IUnknown*, TGUID& package, std::vector<std::string>& out) {
        package = kPackage;
        out = templates;
        return known;
      });
  EXPECT_TRUE(policy(nullptr));
  templates = {"tool --changed"};
  EXPECT_FALSE(policy(nullptr));
  templates = {"tool"};
  known = false;  // a node whose package is not known
  // GUID and templates match the record here, so only the false answer can cause the refusal.
  EXPECT_FALSE(policy(nullptr));
  // An empty packageOf must give a policy that refuses, not one that throws when called.
  EXPECT_FALSE(fRecord.Policy(nullptr)(nullptr));
}

TEST_F(TrustedPackages, InstallingMakesTheWorkFoldersRecordThePolicy) {
  // SetExecCmdTrustPolicy returns the policy it replaces. The test uses this to save the old one
  // and, further down, to get hold of the installed one.
  TQZExecCmdTrustPolicy saved = SetExecCmdTrustPolicy(nullptr);
  std::shared_ptr<TQZTrustedPackages> record = InstallTrustedPackages(
      fFolder.Path(), [](IUnknown*, TGUID& package, std::vector<std::string>& templates) {
        package = kPackage;
        templates = {"tool"};
        return true;
      });
  EXPECT_EQ(record->FileName(), File());
  TQZExecCmdTrustPolicy installed = SetExecCmdTrustPolicy(nullptr);
  ASSERT_TRUE(installed);
  EXPECT_FALSE(installed(nullptr));
  record->Trust(kPackage, {"tool"});
  record.reset();  // the policy keeps the record
  EXPECT_TRUE(installed(nullptr));
  // The policy belongs to the whole process, so later tests would otherwise inherit this one.
  SetExecCmdTrustPolicy(saved);
}

}  // namespace
}  // namespace qz
