#include "nodes/io/password_cipher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "core/base/object.h"
#include "core/log/log.h"
#include "core/testing/error_of.h"
#include "core/testing/failing_file_system.h"
#include "core/testing/scoped_logger.h"
#include "core/text/strutils.h"
#include "nodes/io/testing/legacy_password_writer.h"
#include "storage/testing/temp_folder.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using testing::EncryptLegacyPassword;
using testing::ErrorOf;
using testing::kNoError;
using testing::TTempFolder;

std::string Hex(const std::vector<uint8_t>& v) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : v) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

std::vector<uint8_t> Bytes(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

class TWarnings : public TQZImplements<TQZCustomInterfacedObject, IQZLogger> {
  QZ_CLASS(TWarnings, TQZCustomInterfacedObject)

 public:
  TQZLogLevels get_LogLevels() override { return llAll; }
  void Log(TQZLogLevel level, std::string_view msg) override {
    std::lock_guard g(fLock);
    if (level == llWarn) fLines.emplace_back(msg);
  }
  void LogFmt(TQZLogLevel level, std::string_view fmt, TQZLogArgs) override { Log(level, fmt); }
  void LogFmtEx(TQZLogLevel level, std::string_view fmt, TQZLogArgNames, TQZLogArgs) override {
    Log(level, fmt);
  }
  void LogException(TQZLogLevel level, std::string_view msg, const std::exception*) override {
    Log(level, msg);
  }
  void Flush() override {}
  // The warnings so far, forgotten.
  std::vector<std::string> Take() {
    std::lock_guard g(fLock);
    return std::exchange(fLines, {});
  }

 private:
  std::mutex fLock;
  std::vector<std::string> fLines;
};

// A work folder of its own per test, with the settings restored afterwards.
class PasswordCipher : public ::testing::Test {
 protected:
  void SetUp() override { Use(fFolder.Path()); }
  void TearDown() override { ConfigureSecrets(fSaved); }
  void Use(const std::string& folder, uint32_t seed = kLegacyPasswordFillerSeed) {
    ConfigureSecrets({folder, seed});
  }
  std::string KeyFile() const { return fFolder / std::string(kSecretKeyFileName); }
  // The decrypted value and the warnings it gave.
  std::pair<std::string, std::vector<std::string>> Read(std::string_view keyText,
                                                        const std::vector<uint8_t>& bytes) {
    fWarnings->Take();
    std::string value = DecryptPassword(keyText, bytes);
    return {value, fWarnings->Take()};
  }

  TTempFolder fFolder;
  TQZSecretSettings fSaved = GetSecretSettings();
  Ref<TWarnings> fWarnings = Make<TWarnings>();
  ScopedLogger fLogger{static_cast<IQZLogger*>(fWarnings.get())};
};

using Warnings = std::vector<std::string>;
Warnings W(std::string_view warning) { return {std::string(warning)}; }

// ---- The old form (read only)

TEST_F(PasswordCipher, OldFormLengthsAndValues) {
  struct Case {
    std::string Value;
    size_t Length;
  };
  const Case cases[] = {
      {"", 32},
      {"secret", 32},
      {std::string(31, 'x'), 32},
      {std::string(32, 'x'), 32},  // exactly the target: no terminator
      {std::string(33, 'x'), 40},
      {std::string(40, 'y'), 40},  // 40 bytes stay 40 and are read whole
      {std::string(41, 'z'), 48},
      {"p\xC3\xA4ssw\xC3\xB6rd \xE2\x82\xAC", 32},
  };
  for (const char* keyText : {"", "admin", "exactly16bytes!!", "a key text longer than sixteen"}) {
    for (const Case& c : cases) {
      const std::vector<uint8_t> bytes = EncryptLegacyPassword(keyText, c.Value);
      EXPECT_EQ(bytes.size(), c.Length) << keyText << " / " << c.Value;
      EXPECT_EQ(GetPasswordForm(bytes), TQZPasswordForm::Legacy);
      EXPECT_EQ(Read(keyText, bytes), std::make_pair(c.Value, Warnings{})) << keyText;
      EXPECT_EQ(EncryptLegacyPassword(keyText, c.Value), bytes);  // deterministic
    }
  }
}

// Whole DES blocks shorter than the old form's 32 bytes are damaged bytes, not a password:
// they read as empty with a warning, and are not sealed as a garbage password on save.
TEST_F(PasswordCipher, OldFormShorterThan32BytesIsDamaged) {
  const std::vector<uint8_t> whole = EncryptLegacyPassword("admin", "secret");
  ASSERT_EQ(whole.size(), 32u);
  for (size_t length : {8u, 16u, 24u}) {
    const std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(length));
    EXPECT_EQ(GetPasswordForm(cut), TQZPasswordForm::Damaged) << length;
    EXPECT_EQ(Read("admin", cut), std::make_pair(std::string(), W(SSecretDamaged))) << length;
    EXPECT_EQ(UpgradePassword("admin", cut), cut) << length;
  }
  EXPECT_EQ(GetPasswordForm(whole), TQZPasswordForm::Legacy);
  EXPECT_EQ(GetPasswordForm(std::vector<uint8_t>(whole.begin(), whole.begin() + 31)),
            TQZPasswordForm::Damaged);
}

// The old bytes as an independent implementation of the derivation (filler, terminator,
// reversal) over the openssl tool's DES-CBC gives them.
TEST_F(PasswordCipher, OldFormKnownBytes) {
  uint8_t filler[8];
  QZ_LegacyPasswordCipher::Fill(filler, 8, kLegacyPasswordFillerSeed);
  EXPECT_EQ(Hex(std::vector<uint8_t>(filler, filler + 8)), "f7457e4a40a47aba");
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"admin", "secret", "c540d17894d656af7984d472ccefb473202f90a52c2b7d1975d2ae74ef7d18eb"},
      {"a key text longer than sixteen", "p\xC3\xA4ssw\xC3\xB6rd",
       "30a382235f490451968b8f5b9afe2d788a1384f1b6a90f0cea9299a1cb45bfd8"},
      {"", "token-value-0123456789-abcdefghijklmnop",
       "4555da53045b69e41238e33e3c5ac80aafc596852ee06d13800cc1a89d6a9fefe988a10ae69ec622"},
  };
  for (const auto& [keyText, value, hex] : cases) {
    EXPECT_EQ(Hex(EncryptLegacyPassword(keyText, value)), hex);
    EXPECT_EQ(Read(keyText, Bytes(hex)).first, value);
  }
}

TEST_F(PasswordCipher, OldFormKeyTexts) {
  // Key texts that share their first 16 bytes give the same key.
  EXPECT_EQ(EncryptLegacyPassword("0123456789abcdef-one", "v"),
            EncryptLegacyPassword("0123456789abcdef-two", "v"));
  EXPECT_NE(EncryptLegacyPassword("0123456789abcde", "v"),
            EncryptLegacyPassword("0123456789abcdf", "v"));
  // Another key text reads another text, without an error or a warning.
  const std::vector<uint8_t> bytes = EncryptLegacyPassword("alice", "her password");
  const auto [other, warnings] = Read("bob", bytes);
  EXPECT_NE(other, "her password");
  EXPECT_EQ(warnings, Warnings{});
  // Whatever the bytes decrypt to, the text is well-formed UTF-8.
  const std::u16string wide = Utf8ToUtf16(other, TQZUtfInvalid::Reject);
  EXPECT_TRUE(other.empty() || !wide.empty());
  // Another terminator byte.
  const std::vector<uint8_t> t = EncryptLegacyPassword("k", "value", 0x7F);
  EXPECT_EQ(DecryptPassword("k", t, 0x7F), "value");
}

// The filler seed takes part in the key of short key texts: bytes written with another seed
// open once the setting names that seed.
TEST_F(PasswordCipher, OldFormFillerSeedSetting) {
  const std::vector<uint8_t> shortKey = EncryptLegacyPassword("bob", "pw", 0, 12345);
  EXPECT_NE(Read("bob", shortKey).first, "pw");
  const std::vector<uint8_t> longKey =
      EncryptLegacyPassword("a key text longer than sixteen", "pw", 0, 12345);
  EXPECT_EQ(Read("a key text longer than sixteen", longKey).first, "pw");
  Use(fFolder.Path(), 12345);
  EXPECT_EQ(Read("bob", shortKey).first, "pw");
}

// ---- The sealed form

TEST_F(PasswordCipher, SealedRoundTripsAndLayout) {
  const std::string values[] = {"", "secret", std::string(40, 'y'), std::string("a\0b", 3),
                                "\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C"};
  for (const char* keyText : {"", "admin", "a key text longer than sixteen"}) {
    for (const std::string& value : values) {
      const std::vector<uint8_t> bytes = EncryptPassword(keyText, value);
      ASSERT_EQ(bytes.size(), 41 + value.size());
      EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 5), std::string("QZSE\x01"));
      EXPECT_EQ(GetPasswordForm(bytes), TQZPasswordForm::Sealed);
      EXPECT_EQ(Read(keyText, bytes), std::make_pair(value, Warnings{})) << keyText;
      // The same value under the same key text gives the same bytes.
      EXPECT_EQ(EncryptPassword(keyText, value), bytes);
    }
  }
  // The IV follows value and key text, and the value does not show.
  const std::vector<uint8_t> a = EncryptPassword("k", "password1"),
                             b = EncryptPassword("k", "password2"),
                             c = EncryptPassword("k2", "password1");
  EXPECT_NE(std::vector<uint8_t>(a.begin() + 13, a.begin() + 25),
            std::vector<uint8_t>(b.begin() + 13, b.begin() + 25));
  EXPECT_NE(a, c);
  EXPECT_EQ(std::string(a.begin(), a.end()).find("password"), std::string::npos);
}

TEST_F(PasswordCipher, SealedBytesDoNotOpenUnderAnotherKeyTextOrChanged) {
  const std::vector<uint8_t> bytes = EncryptPassword("alice", "her password");
  EXPECT_EQ(Read("bob", bytes), std::make_pair(std::string(), W(SSecretDoesNotOpen)));
  for (size_t i = 5; i < bytes.size(); ++i) {
    std::vector<uint8_t> changed = bytes;
    changed[i] ^= 0x20;
    const Warnings expected = W(i < 13 ? SSecretFromElsewhere : SSecretDoesNotOpen);
    EXPECT_EQ(Read("alice", changed), std::make_pair(std::string(), expected)) << i;
  }
  std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 1);
  EXPECT_EQ(Read("alice", cut).second, W(SSecretDoesNotOpen));
  std::vector<uint8_t> newer = bytes;
  newer[4] = 2;
  EXPECT_EQ(GetPasswordForm(newer), TQZPasswordForm::Newer);
  EXPECT_EQ(Read("alice", newer),
            std::make_pair(std::string(), Warnings{Format(SSecretNewerForm, {2})}));
  const std::vector<uint8_t> shortSealed(bytes.begin(), bytes.begin() + 40);
  EXPECT_EQ(GetPasswordForm(shortSealed), TQZPasswordForm::Damaged);
  const std::vector<uint8_t> odd = {1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(GetPasswordForm(odd), TQZPasswordForm::Damaged);
  EXPECT_EQ(Read("alice", odd), std::make_pair(std::string(), W(SSecretDamaged)));
  EXPECT_EQ(Read("alice", {}), std::make_pair(std::string(), Warnings{}));
}

// Sealed secrets stay with the user and work folder that sealed them.
TEST_F(PasswordCipher, SealedSecretsDoNotTravel) {
  const std::vector<uint8_t> bytes = EncryptPassword("admin", "pw");
  TTempFolder elsewhere;
  Use(elsewhere.Path());
  EXPECT_EQ(Read("admin", bytes), std::make_pair(std::string(), W(SSecretFromElsewhere)));
  EXPECT_FALSE(fs::exists(elsewhere / std::string(kSecretKeyFileName)));  // reading makes none
  // Sealing there makes that folder's own key, under which the first bytes still do not open.
  const std::vector<uint8_t> there = EncryptPassword("admin", "pw");
  EXPECT_NE(there, bytes);
  EXPECT_EQ(Read("admin", bytes).second, W(SSecretFromElsewhere));
  Use("");
  EXPECT_EQ(Read("admin", bytes), std::make_pair(std::string(), W(SSecretFromElsewhere)));
  EXPECT_EQ(ErrorOf([] { EncryptPassword("admin", "pw"); }), SSecretsNoWorkFolder.Text());
  // Back home the key is read again from its file.
  Use(fFolder.Path());
  EXPECT_EQ(Read("admin", bytes).first, "pw");
}

TEST_F(PasswordCipher, KeyFileIsMadeOnceWithMode0600) {
  EXPECT_EQ(Read("k", EncryptLegacyPassword("k", "old")).first, "old");
  EXPECT_FALSE(fs::exists(KeyFile()));  // nothing sealed yet
  const std::vector<uint8_t> bytes = EncryptPassword("k", "v");
  struct stat st {};
  ASSERT_EQ(::stat(KeyFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_size, 37);
  const std::string content = fFolder.Read(std::string(kSecretKeyFileName));
  EXPECT_EQ(content.substr(0, 5), std::string("QZSK\x01"));
  // Only the key file is left in the folder (no temporary file).
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(fFolder.Path())) ++entries;
  EXPECT_EQ(entries, 1u);
  // Configured again, the same file is read, never replaced.
  Use(fFolder.Path());
  EXPECT_EQ(EncryptPassword("k", "v"), bytes);
  EXPECT_EQ(fFolder.Read(std::string(kSecretKeyFileName)), content);
  // A missing work folder is made.
  Use(fFolder / "sub/work");
  EncryptPassword("k", "v");
  EXPECT_TRUE(fs::exists(fFolder / ("sub/work/" + std::string(kSecretKeyFileName))));
}

TEST_F(PasswordCipher, UnusableKeyFiles) {
  const std::vector<uint8_t> bytes = EncryptPassword("k", "v");
  const std::string key = KeyFile();
  const std::string content = fFolder.Read(std::string(kSecretKeyFileName));
  auto expectRefused = [&](const std::string& message) {
    Use(fFolder.Path());  // forget the key kept in memory
    EXPECT_EQ(ErrorOf([] { EncryptPassword("k", "v"); }), message);
    EXPECT_EQ(Read("k", bytes),
              std::make_pair(std::string(), Warnings{Format(SSecretKeyUnavailable, {message})}));
  };
  for (mode_t mode : {0644, 0640, 0602, 0660}) {
    ASSERT_EQ(::chmod(key.c_str(), mode), 0);
    expectRefused(Format(SSecretKeyUnsafe, {key}));
  }
  ASSERT_EQ(::chmod(key.c_str(), 0600), 0);
  Use(fFolder.Path());
  EXPECT_EQ(Read("k", bytes).first, "v");

  fs::remove(key);
  fFolder.Write(std::string(kSecretKeyFileName), content.substr(0, 36));
  ASSERT_EQ(::chmod(key.c_str(), 0600), 0);
  expectRefused(Format(SSecretKeyDamaged, {key}));
  std::string otherMarker = content;
  otherMarker[4] = 2;
  fFolder.Write(std::string(kSecretKeyFileName), otherMarker);
  expectRefused(Format(SSecretKeyDamaged, {key}));

  // A link is not followed, a folder is not a key file.
  fs::remove(key);
  fFolder.Write("real.key", content);
  ASSERT_EQ(::chmod((fFolder / "real.key").c_str(), 0600), 0);
  fs::create_symlink(fFolder / "real.key", key);
  expectRefused(Format(SSecretKeyFailed, {key, std::strerror(EINVAL)}));
  fs::remove(key);
  fs::create_directory(key);
  expectRefused(Format(SSecretKeyFailed, {key, std::strerror(EINVAL)}));
}

// A key file that cannot be written completely is not left behind, nor its temporary file.
TEST_F(PasswordCipher, FailedKeyFileWritesLeaveNothing) {
  for (testing::TFaultOp op :
       {testing::TFaultOp::Write, testing::TFaultOp::Commit, testing::TFaultOp::Create}) {
    testing::TFaultPlan plan;
    plan.FailAll(op, testing::TFault::Raising({}, 0, ENOSPC));
    {
      testing::ScopedFailingFileSystem failing(plan);
      EXPECT_EQ(ErrorOf([] { EncryptPassword("k", "v"); }),
                Format(SSecretKeyFailed, {KeyFile(), std::strerror(ENOSPC)}));
    }
    EXPECT_TRUE(fs::is_empty(fFolder.Path())) << static_cast<int>(op);
  }
  EXPECT_EQ(ErrorOf([] { EncryptPassword("k", "v"); }), kNoError);
}

TEST_F(PasswordCipher, UpgradingTheOldForm) {
  const std::vector<uint8_t> old = EncryptLegacyPassword("admin", "pw");
  const std::vector<uint8_t> sealed = UpgradePassword("admin", old);
  EXPECT_EQ(GetPasswordForm(sealed), TQZPasswordForm::Sealed);
  EXPECT_EQ(sealed, EncryptPassword("admin", "pw"));
  EXPECT_EQ(UpgradePassword("admin", sealed), sealed);
  EXPECT_EQ(UpgradePassword("admin", {}), std::vector<uint8_t>{});
}

}  // namespace
}  // namespace qz
