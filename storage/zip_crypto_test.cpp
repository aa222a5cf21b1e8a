/*
 * Exercises the AES encryption of ZIP entries at three levels: the byte routines, the encrypt and
 * decrypt streams, and whole archives exchanged with 7z and bsdtar. The stream tests share one
 * path: EncryptEntry turns data into salt, verifier, ciphertext and authentication code, and
 * DecryptEntry or a hand-made decrypt stream turns those bytes back. Several tests derive the keys
 * again with PBKDF2 and rebuild the ciphertext or code from AES and HMAC, so a mistake shared by
 * both streams would still show. The interoperability tests run shell commands in a temporary
 * folder and depend on which tools are installed. One TQZZipCrypt serves one entry at a time, and
 * it has to outlive the stream that uses it.
 */
#include "storage/zip_crypto.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/platform/lib_binding.h"
#include "storage/testing/temp_folder.h"
#include "storage/zip_archive.h"
#include "storage/zip_streams.h"

namespace qz {
namespace {

using Bytes = std::vector<uint8_t>;

// The i >> 8 term shifts the sequence by one after 256 bytes, which would otherwise repeat
// exactly: with seed 1, byte 0 is 1 and byte 256 is 7936 + 1 + 1, or 2 after truncation. Data
// misplaced by 256 bytes therefore shows up in a comparison.
Bytes Pattern(size_t n, uint8_t seed = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 31 + seed + (i >> 8));
  return b;
}

// Passes when fn throws an Exception whose text equals the message exactly. Anything not caught as
// Exception leaves the helper and fails the test through the framework.
template <class Fn>
void ExpectError(const char* message, Fn fn) {
  try {
    fn();
    ADD_FAILURE() << "no exception, expected \"" << message << "\"";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), message);
  }
}

// Stored bytes of one encrypted entry written through the encrypt stream.
Bytes EncryptEntry(TQZZipCrypt& crypt, std::string_view password, const Bytes& data,
                   const std::vector<int32_t>& pieces = {}) {
  // Declared outside the inner block so that it outlives the encrypt stream, which holds a pointer
  // to it. The bytes are taken after that stream is gone.
  TQZMemoryStream out;
  {
    TQZZipEncryptStream enc(&out, crypt, password);
    EXPECT_EQ(enc.Strength(), 2);
    if (pieces.empty()) {
      enc.Write(data.data(), static_cast<int32_t>(data.size()));
    } else {
      size_t at = 0;
      // The piece sizes repeat in a cycle and the last piece is cut to what remains. For 4097
      // bytes and {1, 15, 16, 17, 4096} the writes are 1, 15, 16, 17 and then 4048. The sizes must
      // be positive, or the loop would not advance.
      for (size_t i = 0; at < data.size(); ++i) {
        const auto n = std::min<size_t>(pieces[i % pieces.size()], data.size() - at);
        enc.Write(data.data() + at, static_cast<int32_t>(n));
        at += n;
      }
    }
    enc.Commit();
    // At strength code 2 the overhead is 28 bytes: a 16-byte salt, a 2-byte verifier and a 10-byte
    // code. The full size is known only after Commit has appended the code.
    EXPECT_EQ(enc.StoredSize(), static_cast<int64_t>(data.size() + ZipAESOverhead(2)));
  }
  return out.Data();
}

// Reads until the stream returns zero or less. An exception from the code check at the end of an
// entry passes through to the caller, so a returned result means that no read failed.
Bytes ReadAll(TQZPlainStream& s, int32_t chunk = 1000) {
  Bytes out;
  std::vector<uint8_t> buf(chunk);
  for (;;) {
    const int32_t n = s.Read(buf.data(), chunk);
    if (n <= 0) break;
    out.insert(out.end(), buf.begin(), buf.begin() + n);
  }
  return out;
}

// Opens the entry with a fresh TQZZipCrypt, so nothing carries over from the encrypting side
// except the stored bytes. The strength is the code 0 to 2, not the value 1 to 3 kept in the
// archive's AES field.
Bytes DecryptEntry(const Bytes& stored, std::string_view password, uint8_t strength = 2,
                   int32_t chunk = 1000) {
  TQZMemoryStream in(stored);
  TQZZipCrypt crypt;
  TQZZipDecryptStream dec(&in, crypt, password, strength, static_cast<int64_t>(stored.size()));
  Bytes out = ReadAll(dec, chunk);
  // Verified can be expected here because ReadAll went to the end of the data, where the code is
  // compared.
  EXPECT_TRUE(dec.Verified());
  return out;
}

// A wrong password whose verifier differs from the stored one (one wrong password in 65,536
// matches by chance and then fails only at the code check).
std::string WrongPasswordFor(const Bytes& stored, uint8_t strength) {
  // Both lengths follow from the strength code. They decide where the verifier lies, in the
  // derived bytes as well as in the stored ones.
  const uint32_t keyLength = ZipAESKeyLength(strength), saltLength = ZipAESSaltLength(strength);
  for (int i = 0;; ++i) {
    const std::string candidate = "wrong" + std::to_string(i);
    // Room for the longest case, strength code 2: a 32-byte AES key, a 32-byte HMAC key and the
    // 2-byte verifier make 66.
    uint8_t derived[66];
    QZ_HMAC::PBKDF2DeriveSHA1(candidate.data(), static_cast<uint32_t>(candidate.size()),
                              stored.data(), saltLength, 1000, derived, 2 * keyLength + 2);
    // In the derived bytes the verifier follows the two keys, in the stored entry it follows the
    // salt. A candidate that happens to match is skipped and the next number is tried.
    if (std::memcmp(derived + 2 * keyLength, stored.data() + saltLength, 2) != 0) return candidate;
  }
}

// Besides plain increments, the cases cover a carry, where FF 01 becomes 00 02, and a full wrap,
// where eight FF bytes become zero without carrying into byte 8.
TEST(ZipCryptRoutines, CounterIsLittleEndianInTheLowEightBytes) {
  struct Case {
    Bytes before, after;
  };
  Bytes a(16, 0), b(16, 0), c(16, 0xFF), d(16, 0);
  a[0] = 0;
  b[0] = 0xFF;
  b[1] = 0x01;
  d[0] = 0x05;
  Bytes a1 = a, b1 = b, c1(16, 0xFF), d1 = d;
  a1[0] = 1;
  b1[0] = 0;
  b1[1] = 2;
  for (int i = 0; i < 8; ++i) c1[i] = 0;  // bytes 8..15 untouched by the wrap
  d1[0] = 6;
  const Case cases[] = {{a, a1}, {b, b1}, {c, c1}, {d, d1}};
  for (const auto& t : cases) {
    Bytes x = t.before;
    QZ_ZipCrypt::IncrementCounter(x.data());
    EXPECT_EQ(x, t.after);
  }
}

// The expected classes are 0 for pure ASCII, including the empty string, 1 for valid UTF-8 with at
// least one non-ASCII character, and 2 for bytes that are not valid UTF-8. A lead byte followed by
// a letter, a lone continuation byte and a sequence cut off at the end all fall into class 2.
TEST(ZipCryptRoutines, ByteStringChecks) {
  struct Case {
    std::string bytes;
    int classify;
  };
  const Case cases[] = {
      {"abc", 0},      {"\xC3\xA9", 1}, {"\xE9", 2},
      {"\xC3\x41", 2}, {"abc\xC3", 2},  {"x\xE2\x82\xAC y", 1},
      {"\x80", 2},     {"", 0},         {"\xF0\x9F\x98\x80", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QZ_ZipCrypt::ClassifyText(c.bytes), c.classify) << c.bytes;
    EXPECT_EQ(QZ_ZipCrypt::IsUTF8Text(c.bytes), c.classify == 1);
    EXPECT_EQ(QZ_ZipCrypt::HasNonAsciiChars(c.bytes), c.classify != 0);
  }
  // A three-byte character that lacks its last byte. The third argument decides whether such an
  // unfinished tail is accepted, so the same bytes give 0 and then 1.
  const uint8_t cut[] = {'a', 0xE2, 0x82};
  EXPECT_EQ(QZ_ZipCrypt::ScanUTF8Run(cut, 3, false), 0);
  EXPECT_EQ(QZ_ZipCrypt::ScanUTF8Run(cut, 3, true), 1);
  // The high byte at every offset of the word-wide scan, and none past the view's end.
  for (size_t at = 0; at < 20; ++at) {
    std::string s(20, 'a');
    s[at] = '\xFF';
    EXPECT_TRUE(QZ_ZipCrypt::HasNonAsciiChars(s)) << at;
    EXPECT_FALSE(QZ_ZipCrypt::HasNonAsciiChars(std::string_view(s).substr(0, at))) << at;
  }
  // A request for zero items yields null rather than an empty block.
  EXPECT_EQ(QZ_ZipCrypt::ZAlloc(nullptr, 0, 16), nullptr);
  void* block = QZ_ZipCrypt::ZAlloc(nullptr, 4, 16);
  ASSERT_NE(block, nullptr);
  QZ_ZipCrypt::ZFree(nullptr, block);
  EXPECT_EQ(QZ_ZipCrypt::ChooseStrength(0), 2);
  EXPECT_EQ(QZ_ZipCrypt::ChooseStrength(1000), 2);
}

// Without a begun entry there are no keys, so Update leaves the data as it is, FinishEntry
// succeeds without touching the code buffer, and RestartEntry has nothing to go back to.
TEST(ZipCrypt, FinishWithoutBeginWritesNothingAndAnswersTrue) {
  TQZZipCrypt crypt;
  uint8_t code[10] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
  uint8_t data[3] = {1, 2, 3};
  crypt.Update(data, 3);
  EXPECT_EQ(data[2], 3);
  EXPECT_TRUE(crypt.FinishEntry(code));
  EXPECT_EQ(code[0], 7);
  EXPECT_FALSE(crypt.RestartEntry());
  EXPECT_EQ(crypt.Mode(), cmNone);
}

TEST(ZipCrypt, EmptyEntryHoldsSaltVerifierAndTheCodeOfNoData) {
  TQZZipCrypt crypt;
  const Bytes stored = EncryptEntry(crypt, "secret", {});
  ASSERT_EQ(stored.size(), 16u + 2 + 10);
  // Keys derived independently: AES key, HMAC key, verifier.
  uint8_t derived[66];
  // The 66 bytes split into the AES key at 0, the HMAC key at 32 and the verifier at 64. The salt
  // is the first 16 bytes of the stored entry, so the derivation needs nothing but the password
  // and the entry itself.
  ASSERT_TRUE(QZ_HMAC::PBKDF2DeriveSHA1("secret", 6, stored.data(), 16, 1000, derived, 66));
  EXPECT_EQ(stored[16], derived[64]);
  EXPECT_EQ(stored[17], derived[65]);
  uint8_t code[20];
  // HMAC-SHA1 yields 20 bytes, of which the entry keeps the first 10. With no data the HMAC runs
  // over an empty message, so the salt and verifier are not part of it.
  QZ_HMAC::Compute(hhSHA1, derived + 32, 32, "", 0, code, 20);
  EXPECT_EQ(Bytes(stored.begin() + 18, stored.end()), Bytes(code, code + 10));
  EXPECT_TRUE(DecryptEntry(stored, "secret").empty());
}

TEST(ZipCrypt, EncryptedDataIsAESCounterModeFromOneWithLittleEndianCounter) {
  TQZZipCrypt crypt;
  // 4805 bytes make 300 full blocks and one of 5 bytes.
  const Bytes data = Pattern(16 * 300 + 5);  // past the first counter byte's wrap
  const Bytes stored = EncryptEntry(crypt, "pw", data);
  uint8_t derived[66];
  ASSERT_TRUE(QZ_HMAC::PBKDF2DeriveSHA1("pw", 2, stored.data(), 16, 1000, derived, 66));
  TQZAESContext aes;
  ASSERT_EQ(QZ_AES::SetEncryptKey(derived, 32, aes), 0);
  // Blocks 0 and 1 check the start value, 255 and 256 lie around the carry into the second counter
  // byte, and 300 is the short last block.
  for (size_t block : {size_t{0}, size_t{1}, size_t{255}, size_t{256}, size_t{300}}) {
    uint8_t counter[16] = {};
    // The counter starts at 1, so block 255 is encrypted with the value 256, stored as 00 01
    // followed by zeros.
    const uint64_t value = block + 1;
    for (int i = 0; i < 8; ++i) counter[i] = static_cast<uint8_t>(value >> (8 * i));
    uint8_t keystream[16];
    QZ_AES::EncryptBlock(counter, keystream, aes);
    // For block 300 this gives 4805 - 4800 = 5. The rest of that block's keystream goes unused.
    const size_t n = std::min<size_t>(16, data.size() - block * 16);
    for (size_t i = 0; i < n; ++i)
      ASSERT_EQ(stored[18 + block * 16 + i], data[block * 16 + i] ^ keystream[i]) << block;
  }
  uint8_t code[20];
  // The code is computed over the encrypted bytes, not the plain ones. They start at offset 18,
  // after the salt and verifier, and are as long as the data because counter mode adds no padding.
  QZ_HMAC::Compute(hhSHA1, derived + 32, 32, stored.data() + 18, static_cast<uint32_t>(data.size()),
                   code, 20);
  EXPECT_EQ(Bytes(stored.end() - 10, stored.end()), Bytes(code, code + 10));
}

TEST(ZipCrypt, ChunkingDoesNotChangeTheStoredBytes) {
  const Bytes data = Pattern(10000);
  TQZZipCrypt crypt;
  uint8_t strength = 0;
  uint8_t salt[16], verifier[2];
  crypt.BeginEncrypt("pw", strength, salt, verifier);
  Bytes reference = data;
  // Update encrypts in place, so the copy turns into the reference ciphertext while data stays
  // plain for the later rounds.
  crypt.Update(reference.data(), static_cast<uint32_t>(reference.size()));
  uint8_t refCode[10];
  ASSERT_TRUE(crypt.FinishEntry(refCode));

  // Sizes below, at and just above the 16-byte block force the unused part of a keystream block to
  // be carried from one call to the next.
  for (uint32_t chunk : {1u, 15u, 16u, 17u, 4096u}) {
    ASSERT_TRUE(crypt.RestartEntry());  // same keys, counter 1, fresh HMAC
    Bytes copy = data;
    for (uint32_t at = 0; at < copy.size(); at += chunk) {
      // A call with length zero must not consume keystream or change the HMAC. If it did, the
      // comparison below would fail.
      crypt.Update(copy.data() + at, 0);
      crypt.Update(copy.data() + at, std::min<uint32_t>(chunk, copy.size() - at));
    }
    uint8_t code[10];
    ASSERT_TRUE(crypt.FinishEntry(code));
    EXPECT_EQ(copy, reference) << chunk;
    EXPECT_EQ(Bytes(code, code + 10), Bytes(refCode, refCode + 10)) << chunk;
  }
}

TEST(ZipCrypt, RoundTripsThroughTheStreams) {
  struct Case {
    std::string password;
    size_t size;
    std::vector<int32_t> pieces;
    int32_t readChunk;
  };
  // The third case writes 131075 bytes and then the remaining 68925, so the large writes do not
  // end on a block boundary. The last case reads one byte at a time, taking the keystream apart
  // within a block.
  const Case cases[] = {
      {"secret", 1, {}, 1000},
      {"", 4097, {1, 15, 16, 17, 4096}, 17},                    // an empty password
      {std::string(100, 'p'), 200000, {65536 * 2 + 3}, 65536},  // hashed HMAC key
      {"p\xC3\xA4sswort", 31, {}, 1},                           // UTF-8 bytes as they are
  };
  TQZZipCrypt crypt;  // one encryptor for every entry
  for (const auto& c : cases) {
    const Bytes data = Pattern(c.size, static_cast<uint8_t>(c.size));
    const Bytes stored = EncryptEntry(crypt, c.password, data, c.pieces);
    EXPECT_EQ(DecryptEntry(stored, c.password, 2, c.readChunk), data) << c.size;
  }
}

TEST(ZipCrypt, WrongPasswordFailsBeforeAnyDataIsRead) {
  TQZZipCrypt crypt;
  const Bytes stored = EncryptEntry(crypt, "right", Pattern(100));
  TQZMemoryStream in(stored);
  TQZZipCrypt reader;
  try {
    TQZZipDecryptStream dec(&in, reader, WrongPasswordFor(stored, 2), 2,
                            static_cast<int64_t>(stored.size()));
    FAIL() << "opened with a wrong password";
  } catch (const EStackLess& e) {
    EXPECT_STREQ(e.what(), "Wrong password");
  }
  // The stream has advanced by 16 + 2 bytes, so the password is refused from the verifier alone,
  // without decrypting or reading through the entry.
  EXPECT_EQ(in.GetPosition(), 18);  // salt and verifier only
  EXPECT_EQ(reader.Mode(), cmNone);
}

TEST(ZipCrypt, WrongPasswordCarriesNoStackTraceWhileTracingIsOn) {
  struct TTracingOn {
    // The member initializer runs before the constructor body, so Saved holds the setting from
    // before tracing is switched on. The destructor puts it back even when an assertion leaves the
    // test early.
    bool Saved = TraceExceptionsFlag.load();
    TTracingOn() { SetTraceExceptions(true); }
    ~TTracingOn() { SetTraceExceptions(Saved); }
  } tracing;
  TQZZipCrypt crypt;
  const Bytes stored = EncryptEntry(crypt, "right", Pattern(100));
  {
    TQZMemoryStream in(stored);
    TQZZipCrypt reader;
    try {
      TQZZipDecryptStream dec(&in, reader, WrongPasswordFor(stored, 2), 2,
                              static_cast<int64_t>(stored.size()));
      ADD_FAILURE() << "opened with a wrong password";
    } catch (const EStackLess& e) {
      EXPECT_STREQ(e.what(), "Wrong password");
      // The trace stays empty although tracing is on. The second half shows that this goes with
      // the wrong-password error and not with the decrypt stream as a whole.
      EXPECT_EQ(e.StackTrace(), "");
    }
  }
  // Other errors of the same layer are traced as usual.
  TQZMemoryStream in(stored);
  TQZZipCrypt reader;
  try {
    TQZZipDecryptStream dec(&in, reader, "right", 3, static_cast<int64_t>(stored.size()));
    ADD_FAILURE() << "strength 3 accepted";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Data encryption error");
    EXPECT_NE(e.StackTrace(), "");
  }
}

TEST(ZipCrypt, AlteredCodeOrDataFailsAtTheEndOfTheEntry) {
  TQZZipCrypt crypt;
  const Bytes data = Pattern(500);
  const Bytes stored = EncryptEntry(crypt, "pw", data);
  // The four positions are the first data byte, one in the middle of the data, and the first and
  // last byte of the 10-byte code.
  for (size_t flip : {size_t{18}, size_t{18 + 250}, stored.size() - 10, stored.size() - 1}) {
    Bytes bad = stored;
    bad[flip] ^= 0x04;
    TQZMemoryStream in(bad);
    TQZZipCrypt reader;
    TQZZipDecryptStream dec(&in, reader, "pw", 2, static_cast<int64_t>(bad.size()));
    uint8_t buf[100];
    // The entry has 500 bytes, so the first four reads stay clear of its end and succeed even when
    // byte 0 was altered. The code covers the whole entry and is compared by the read that reaches
    // the end, which means earlier reads hand out data not yet verified.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(dec.Read(buf, 100), 100);
    ExpectError("Data encryption error", [&] { dec.Read(buf, 100); });
    // Asking again does not read further or pass.
    ExpectError("Data encryption error", [&] { dec.Read(buf, 100); });
    EXPECT_FALSE(dec.Verified());
  }
}

TEST(ZipCrypt, DamagedStoredDataIsRefused) {
  TQZZipCrypt crypt;
  const Bytes stored = EncryptEntry(crypt, "pw", Pattern(50));
  TQZZipCrypt reader;
  {  // strength codes outside 0..2 are refused before anything is read
    TQZMemoryStream in(stored);
    ExpectError("Data encryption error", [&] {
      TQZZipDecryptStream dec(&in, reader, "pw", 3, static_cast<int64_t>(stored.size()));
    });
    EXPECT_EQ(in.GetPosition(), 0);
    // BeginDecrypt itself reports a bad strength by returning false. The exception above comes
    // from the stream's constructor.
    EXPECT_FALSE(reader.BeginDecrypt("pw", 3, stored.data(), stored.data() + 16));
  }
  {  // a stored size too small for salt, verifier and code
    TQZMemoryStream in(stored);
    // 27 is one byte less than the 16 + 2 + 10 that even an empty entry needs.
    ExpectError("Data encryption error",
                [&] { TQZZipDecryptStream dec(&in, reader, "pw", 2, 27); });
  }
  {  // data that ends early
    // Of the 78 stored bytes 40 remain, which leaves 22 bytes after the salt and verifier where
    // the stated size promises 50 of data and the code.
    Bytes cut(stored.begin(), stored.begin() + 40);
    TQZMemoryStream in(cut);
    TQZZipDecryptStream dec(&in, reader, "pw", 2, static_cast<int64_t>(stored.size()));
    ExpectError("Data encryption error", [&] { ReadAll(dec); });
  }
}

TEST(ZipCrypt, RestartingAReadStreamDeliversTheSameData) {
  TQZZipCrypt crypt;
  const Bytes data = Pattern(3000);
  const Bytes stored = EncryptEntry(crypt, "pw", data);
  TQZMemoryStream in(stored);
  TQZZipCrypt reader;
  TQZZipDecryptStream dec(&in, reader, "pw", 2, static_cast<int64_t>(stored.size()));
  uint8_t buf[1234];
  // 1234 is 77 blocks of 16 and 2 bytes more. The seek back must drop the rest of that block's
  // keystream along with the counter and HMAC state.
  ASSERT_EQ(dec.Read(buf, 1234), 1234);  // stops inside a keystream block
  EXPECT_EQ(dec.Seek(0, soBeginning), 0);
  EXPECT_EQ(ReadAll(dec, 777), data);
  EXPECT_TRUE(dec.Verified());
  // After the end as well; and forward moves skip without losing the code check.
  EXPECT_EQ(dec.Seek(0, soBeginning), 0);
  EXPECT_EQ(dec.Seek(100, soCurrent), 100);
  EXPECT_EQ(dec.Seek(0, soCurrent), 100);
  ASSERT_EQ(dec.Read(buf, 10), 10);
  EXPECT_EQ(Bytes(buf, buf + 10), Bytes(data.begin() + 100, data.begin() + 110));
  // Moving to the end has to decrypt what lies between, since the HMAC needs those bytes. That is
  // why the entry counts as verified afterwards.
  EXPECT_EQ(dec.Seek(0, soEnd), 3000);
  EXPECT_TRUE(dec.Verified());
  // Going back is possible to position 0, which restarts the entry, but not to any position in
  // between, such as 5 here.
  ExpectError("It is possible to move only forward in the data stream",
              [&] { dec.Seek(5, soBeginning); });
  // The size is that of the plain data: the stored size less the 28 bytes of salt, verifier and
  // code.
  EXPECT_EQ(dec.GetSize(), 3000);
}

TEST(ZipCrypt, ReadStreamRefusesWhenItsEncryptorWasTakenByAnotherEntry) {
  TQZZipCrypt crypt;
  const Bytes first = EncryptEntry(crypt, "pw", Pattern(100));
  TQZMemoryStream in(first);
  TQZZipDecryptStream dec(&in, crypt, "pw", 2, static_cast<int64_t>(first.size()));
  uint8_t buf[10];
  ASSERT_EQ(dec.Read(buf, 10), 10);
  EncryptEntry(crypt, "other", Pattern(10));  // the shared encryptor moves on
  // The keys now belong to the other entry. Refusing the read keeps the stream from returning
  // bytes decrypted with the wrong keystream.
  ExpectError("Data encryption error", [&] { dec.Read(buf, 10); });
}

TEST(ZipCrypt, WriteStreamRefusesReadsMovesAndLateWrites) {
  TQZMemoryStream out;
  TQZZipCrypt crypt;
  TQZZipEncryptStream enc(&out, crypt, "pw");
  // The position counts stored bytes, so it is already 18 before any data is written.
  EXPECT_EQ(enc.Seek(0, soCurrent), 18);
  ExpectError("Failed to move along the data stream", [&] { enc.Seek(0, soBeginning); });
  uint8_t b[4] = {};
  ExpectError("Stream read error", [&] { enc.Read(b, 4); });
  enc.Write(b, 4);
  enc.Commit();
  // Completing the entry again must not append a second code. The size below, 18 + 4 + 10, would
  // otherwise be larger.
  enc.Commit();
  enc.Finish();
  EXPECT_EQ(out.GetSize(), 18 + 4 + 10);
  ExpectError("Stream already completed", [&] { enc.Write(b, 4); });
}

bool FailingGenerator(void*, int32_t) noexcept { return false; }

bool FailingStep(uint64_t&) noexcept { return false; }

TEST(ZipCrypt, NoSaltIsWrittenWithoutRandomBytes) {
  // Both generators fail, on every processor.
  QZ_CryptoRandom::SetHardwareStepProc(&FailingStep);
  QZ_CryptoRandom::SetSystemRandomProc(&FailingGenerator);
  TQZMemoryStream out;
  TQZZipCrypt crypt;
  ExpectError("Failed to generate random bytes",
              [&] { TQZZipEncryptStream enc(&out, crypt, "pw"); });
  // The replaced procs are not tied to an object of this test, so they are cleared by hand. Later
  // tests that encrypt would fail if they were left in place.
  QZ_CryptoRandom::SetSystemRandomProc(nullptr);
  QZ_CryptoRandom::SetHardwareStepProc(nullptr);
  EXPECT_EQ(out.GetSize(), 0);
  EXPECT_EQ(crypt.Mode(), cmNone);
}

TEST(ZipCrypt, UnfinishedWriteStreamAppendsItsCodeWhenDestroyed) {
  TQZMemoryStream out;
  TQZZipCrypt crypt;
  const Bytes data = Pattern(40);
  {
    // No Commit follows: leaving the block runs the destructor, which has to append the code.
    // Without it the decryption below could not verify the entry.
    TQZZipEncryptStream enc(&out, crypt, "pw");
    enc.Write(data.data(), 40);
  }
  EXPECT_EQ(DecryptEntry(out.Data(), "pw"), data);
}

// ---------------------------------------------------------------------------------------
// Interoperability with 7-Zip and libarchive: single-entry archives, stored data inside the
// encryption (method 99, actual method 0).

bool HaveTool(const char* name) {
  // Lets the shell look the name up without running the tool. The name goes into the command
  // unquoted, so it must be a plain command word.
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// On a CI machine (CI set) a missing tool fails the test; locally it skips it.
bool OnCI() {
  // Unset, empty, "0" and "false" all count as a local machine.
  const char* ci = std::getenv("CI");
  return ci && *ci && std::string(ci) != "0" && std::string(ci) != "false";
}

// FAIL and GTEST_SKIP return from the enclosing function, so this belongs directly in the test
// body, ahead of the work that needs the tool. Inside a helper it would end the helper and let the
// test go on.
#define REQUIRE_TOOL(name)                                                     \
  if (!HaveTool(name)) {                                                       \
    if (OnCI()) FAIL() << name << " is not installed (p7zip-full), CI is set"; \
    GTEST_SKIP() << name << " is not installed";                               \
  }

// A file that cannot be opened yields an empty string, so a tool that produced no output fails the
// comparison with the expected text.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Appends the low 16 bits, low byte first; higher bits are dropped. Put32 builds on this order, so
// 0x04034B50 goes out as 50 4B 03 04.
void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
uint32_t Get16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t Get32(const uint8_t* p) { return Get16(p) | (Get16(p + 2) << 16); }

// An archive with one AE-2 entry whose stored data is given.
Bytes MakeAesZip(const std::string& name, const Bytes& stored, uint32_t size, uint8_t strength) {
  // The AES extra field: ID 0x9901, length 7, version 2, the letters AE, the strength as 1 to 3,
  // and method 0 for data stored uncompressed inside the encryption.
  const Bytes extra{0x01, 0x99, 7, 0, 2, 0, 'A', 'E', static_cast<uint8_t>(strength + 1), 0, 0};
  // Local and central headers share the run of fields from the version needed to the extra length.
  // The central one puts the creator's version before it and five more fields after it.
  auto header = [&](Bytes& b, bool central) {
    Put32(b, central ? 0x02014B50 : 0x04034B50);
    if (central) Put16(b, 51);
    Put16(b, 51);  // version needed
    Put16(b, 1);   // encrypted
    Put16(b, 99);
    Put16(b, 0);
    Put16(b, 0x21);  // 1980-01-01
    Put32(b, 0);     // no CRC in AE-2
    // The compressed size counts salt, verifier and code as well, while the size after it is that
    // of the plain data.
    Put32(b, static_cast<uint32_t>(stored.size()));
    Put32(b, size);
    Put16(b, static_cast<uint32_t>(name.size()));
    Put16(b, static_cast<uint32_t>(extra.size()));
    if (central) {
      Put16(b, 0);  // comment
      Put16(b, 0);  // disk
      Put16(b, 0);  // internal attributes
      Put32(b, 0x20);
      Put32(b, 0);  // local header offset
    }
    b.insert(b.end(), name.begin(), name.end());
    b.insert(b.end(), extra.begin(), extra.end());
  };
  Bytes zip;
  header(zip, false);
  zip.insert(zip.end(), stored.begin(), stored.end());
  // The directory begins right after the stored data. The end record repeats this offset and the
  // directory's length, so both are measured while the archive grows.
  const auto dirStart = static_cast<uint32_t>(zip.size());
  header(zip, true);
  const auto dirSize = static_cast<uint32_t>(zip.size()) - dirStart;
  Put32(zip, 0x06054B50);
  Put16(zip, 0);
  Put16(zip, 0);
  Put16(zip, 1);
  Put16(zip, 1);
  Put32(zip, dirSize);
  Put32(zip, dirStart);
  Put16(zip, 0);
  return zip;
}

TEST(ZipCryptInterop, SevenZipAndBsdtarReadOurEntries) {
  REQUIRE_TOOL("7z");
  testing::TTempFolder temp;
  const Bytes data = Pattern(70000);
  const std::string text(data.begin(), data.end());
  TQZZipCrypt crypt;
  const Bytes stored = EncryptEntry(crypt, "pa ss", data, {4096, 17});
  const Bytes zip = MakeAesZip("data.bin", stored, static_cast<uint32_t>(data.size()), 2);
  temp.Write("ours.zip", std::string(zip.begin(), zip.end()));
  const std::string zipPath = temp / "ours.zip";

  EXPECT_EQ(std::system(("7z t -p'pa ss' '" + zipPath + "' >/dev/null 2>&1").c_str()), 0);
  EXPECT_EQ(
      std::system(("7z x -so -p'pa ss' '" + zipPath + "' > '" + (temp / "7z.out") + "' 2>/dev/null")
                      .c_str()),
      0);
  // Compared inside EXPECT_TRUE so that a mismatch does not print 70000 bytes of binary data.
  EXPECT_TRUE(ReadFile(temp / "7z.out") == text);
  // 7z refuses a wrong password.
  EXPECT_NE(std::system(("7z t -pwrong '" + zipPath + "' >/dev/null 2>&1").c_str()), 0);

  if (HaveTool("bsdtar") || OnCI()) {
    EXPECT_EQ(std::system(("bsdtar -xOf '" + zipPath + "' --passphrase 'pa ss' > '" +
                           (temp / "bsdtar.out") + "' 2>/dev/null")
                              .c_str()),
              0);
    EXPECT_TRUE(ReadFile(temp / "bsdtar.out") == text);
  }
}

TEST(ZipCryptInterop, WeReadSevenZipEntriesOfEveryStrength) {
  REQUIRE_TOOL("7z");
  testing::TTempFolder temp;
  const Bytes data = Pattern(33333, 9);
  temp.Write("plain.bin", std::string(data.begin(), data.end()));
  // The position in this list is the strength code, so methods[strength] and the expected field
  // value strength + 1 belong together.
  const char* methods[] = {"AES128", "AES192", "AES256"};
  for (uint8_t strength = 0; strength <= 2; ++strength) {
    const std::string zipPath = temp / (std::string(methods[strength]) + ".zip");
    // Changing into the folder first makes 7z store the name plain.bin without a path. The -mx=0
    // switch turns compression off, so the decrypted bytes can be compared with the data directly.
    const std::string cmd = "cd '" + temp.Path() +
                            "' && 7z a -tzip -mx=0 -mem=" + methods[strength] + " -p'g3heim!' '" +
                            zipPath + "' plain.bin >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::string zip = ReadFile(zipPath);
    const auto* p = reinterpret_cast<const uint8_t*>(zip.data());
    ASSERT_GE(zip.size(), 30u);
    ASSERT_EQ(Get32(p), 0x04034B50u);
    ASSERT_EQ(Get16(p + 8), 99u);
    const uint32_t nameLength = Get16(p + 26), extraLength = Get16(p + 28);
    uint32_t compressed = Get32(p + 18);
    // The AES field: the strength and the method inside the encryption.
    const uint8_t* extra = p + 30 + nameLength;
    int storedStrength = -1;
    // Walks ID and length pairs. The field's data starts at at + 4, where two bytes of version and
    // two letters come first, which puts the strength at at + 8 and the inner method at at + 9.
    for (uint32_t at = 0; at + 4 <= extraLength;) {
      const uint32_t id = Get16(extra + at), size = Get16(extra + at + 2);
      if (id == 0x9901 && size >= 7) {
        storedStrength = extra[at + 8];
        EXPECT_EQ(Get16(extra + at + 9), 0u);  // stored inside
      }
      at += 4 + size;
    }
    ASSERT_EQ(storedStrength, strength + 1);
    if (compressed == 0 || compressed == 0xFFFFFFFF) {  // sizes in the central directory
      // The length is passed to the string constructor explicitly. The search runs from the end
      // because the directory follows the data; with one entry the last match is its header, and
      // the compressed size lies at offset 20.
      const size_t dir = zip.rfind(std::string("PK\x01\x02", 4));
      ASSERT_NE(dir, std::string::npos);
      compressed = Get32(p + dir + 20);
    }
    const size_t dataStart = 30 + nameLength + extraLength;
    const Bytes stored(p + dataStart, p + dataStart + compressed);
    EXPECT_EQ(DecryptEntry(stored, "g3heim!", strength, 4000), data) << methods[strength];

    TQZMemoryStream in(stored);
    TQZZipCrypt reader;
    EXPECT_THROW(TQZZipDecryptStream(&in, reader, WrongPasswordFor(stored, strength), strength,
                                     static_cast<int64_t>(stored.size())),
                 EStackLess);
  }
}

// Whole archives: deflated data inside the encryption, several entries.
TEST(ZipCryptInterop, ToolsReadEncryptedEntriesOfOurArchives) {
  REQUIRE_TOOL("7z");
  testing::TTempFolder temp;
  const Bytes first = Pattern(150000, 3);
  const std::string second = "short text, encrypted\n";
  TQZMemoryStream stream;
  {
    TQZZipArchive archive;
    archive.SetCompressionLevel(1);
    archive.CreateNew(&stream);
    TQZZipWriteOptions options;
    options.Encrypt = true;
    options.Password = "gr\xC3\xBCn";
    auto w = archive.CreateWriteStream("dir/first.bin", options);
    w->Write(first.data(), static_cast<int32_t>(first.size()));
    // Releases the first stream before the second is created. A plain assignment would build the
    // new stream while the old one was still alive.
    w.reset();
    w = archive.CreateWriteStream("second.txt", options);
    w->Write(second.data(), static_cast<int32_t>(second.size()));
    w.reset();
    // The archive is closed before its bytes are taken from the memory stream, which was declared
    // outside this block to outlive it.
    archive.Deactivate();
  }
  const Bytes zip = stream.Data();
  temp.Write("ours.zip", std::string(zip.begin(), zip.end()));
  const std::string zipPath = temp / "ours.zip";
  // The tools take the password's bytes through the locale: a UTF-8 one, whatever the
  // environment names.
  EXPECT_EQ(std::system(
                ("LC_ALL=C.UTF-8 7z t -p'gr\xC3\xBCn' '" + zipPath + "' >/dev/null 2>&1").c_str()),
            0);
  EXPECT_EQ(std::system(("cd '" + temp.Path() +
                         "' && mkdir x && cd x && LC_ALL=C.UTF-8 7z x -p'gr\xC3\xBCn' '" + zipPath +
                         "' >/dev/null 2>&1")
                            .c_str()),
            0);
  EXPECT_TRUE(ReadFile(temp / "x/dir/first.bin") == std::string(first.begin(), first.end()));
  EXPECT_EQ(ReadFile(temp / "x/second.txt"), second);
  if (HaveTool("bsdtar") || OnCI()) {
    EXPECT_EQ(std::system(("LC_ALL=C.UTF-8 bsdtar -xOf '" + zipPath +
                           "' --passphrase 'gr\xC3\xBCn' second.txt > '" + (temp / "bsdtar.out") +
                           "' 2>/dev/null")
                              .c_str()),
              0);
    EXPECT_EQ(ReadFile(temp / "bsdtar.out"), second);
  }
}

TEST(ZipCryptInterop, OurArchiveReadsSevenZipDeflatedEntriesOfEveryStrength) {
  REQUIRE_TOOL("7z");
  testing::TTempFolder temp;
  std::string text;
  // Since 7919 and 1000 share no factor, the numbers run through all 1000 values before they
  // repeat, starting 0, 919, 838. The text repeats enough for deflate to have an effect.
  for (int i = 0; i < 4000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + "\n";
  temp.Write("notes.txt", text);
  for (const char* method : {"AES128", "AES192", "AES256"}) {
    const std::string zipPath = temp / (std::string(method) + ".zip");
    const std::string cmd = "cd '" + temp.Path() + "' && 7z a -tzip -mem=" + std::string(method) +
                            " -p'k3y' '" + zipPath + "' notes.txt >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::string bytes = ReadFile(zipPath);
    TQZMemoryStream stream(Bytes(bytes.begin(), bytes.end()));
    TQZZipArchive archive;
    archive.Open(&stream);
    std::unique_ptr<TQZZipInputStream> r;
    ASSERT_TRUE(archive.OpenReadStream("notes.txt", r, "k3y")) << method;
    const Bytes got = ReadAll(*r, 4096);
    EXPECT_TRUE(std::string(got.begin(), got.end()) == text) << method;
    r.reset();
    // A wrong password matches the 2-byte verifier once in 65,536; three never all do.
    int refused = 0;
    for (const char* wrong : {"K3Y", "k3Y", "K3y"}) {
      std::unique_ptr<TQZZipInputStream> bad;
      try {
        archive.OpenReadStream("notes.txt", bad, wrong);
      } catch (const EStackLess& e) {
        EXPECT_STREQ(e.what(), "Wrong password");
        ++refused;
      } catch (const Exception&) {
        // a chance verifier match fails later in the data
      }
    }
    // One refusal is enough, because a wrong password that matches the verifier by chance is not
    // reported as wrong when the entry is opened.
    EXPECT_GE(refused, 1) << method;
  }
}

}  // namespace
}  // namespace qz
