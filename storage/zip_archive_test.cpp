#include "storage/zip_archive.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <vector>

#include "core/log/log.h"
#include "core/testing/error_of.h"
#include "core/testing/fault_plan.h"
#include "core/testing/scoped_logger.h"
#include "storage/random_bytes.h"
#include "storage/testing/failing_stream.h"
#include "storage/testing/temp_folder.h"
#include "storage/zip_crypto.h"
#include "storage/zip_streams.h"

namespace qz {
namespace {

uint16_t Get16(const std::vector<uint8_t>& v, size_t at) { return v.at(at) | (v.at(at + 1) << 8); }
uint32_t Get32(const std::vector<uint8_t>& v, size_t at) {
  return Get16(v, at) | (static_cast<uint32_t>(Get16(v, at + 2)) << 16);
}
uint64_t Get64(const std::vector<uint8_t>& v, size_t at) {
  return Get32(v, at) | (static_cast<uint64_t>(Get32(v, at + 4)) << 32);
}
uint32_t Crc(std::string_view s) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

using testing::ErrorOf;
using testing::TFailingStream;
using testing::TFault;
using testing::TFaultOp;
using testing::TFaultPlan;

void Put(TQZZipArchive& zip, std::string_view name, const std::string& data,
         const TQZZipWriteOptions& options = {}) {
  auto s = zip.CreateWriteStream(name, options);
  if (!data.empty()) s->Write(data.data(), static_cast<int32_t>(data.size()));
  s.reset();
}

std::string Get(TQZZipArchive& zip, std::string_view name, std::string_view password = {}) {
  std::unique_ptr<TQZZipInputStream> s;
  if (!zip.OpenReadStream(name, s, password)) return "(missing)";
  std::string out;
  char buf[4096];
  for (int32_t n; (n = s->Read(buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

// Every entry of a copy of the bytes, read by a fresh archive: name -> content.
std::map<std::string, std::string> ReadAll(const std::vector<uint8_t>& bytes) {
  TQZMemoryStream s(bytes);
  TQZZipArchive zip;
  zip.Open(&s);
  std::map<std::string, std::string> out;
  for (int32_t i = 0; i < zip.EntryCount(); ++i) {
    const TQZDirItem* e = zip.GetEntry(i);
    out[e->Name] = e->IsFolder() ? "<dir>" : Get(zip, e->Name);
  }
  zip.Deactivate();
  return out;
}

// Central header of the entry at index i (walks the directory).
size_t CentralHeaderAt(const std::vector<uint8_t>& b, int i) {
  size_t end = b.size() - 22;
  while (Get32(b, end) != ZipEndRecordSig) --end;
  size_t at = Get32(b, end + 16);
  if (at == 0xFFFFFFFFu) at = Get64(b, Get64(b, end - 20 + 8) + 48);  // via the ZIP64 records
  for (; i > 0; --i) at += 46 + Get16(b, at + 28) + Get16(b, at + 30) + Get16(b, at + 32);
  return at;
}

// Writes that fail come up short (return 0), as on a full disk.
const TFault kShortWrite = TFault::ShortCount();

std::string ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// What python's zipfile makes of an archive: the sorted names after a full test, or the error.
// Printed in UTF-8 whatever locale the environment names.
std::string PythonListing(const std::string& path) {
  const std::string cmd =
      "LC_ALL=C.UTF-8 /usr/bin/python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
      "bad = z.testzip(); print(bad if bad else ' '.join(sorted(z.namelist())))\" '" +
      path + "' 2>&1";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[1024];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

bool FailingGenerator(void*, int32_t) noexcept { return false; }
bool FailingStep(uint64_t&) noexcept { return false; }

// Makes every random source fail while alive.
struct TNoRandomBytes {
  TNoRandomBytes() {
    QZ_CryptoRandom::SetHardwareStepProc(&FailingStep);
    QZ_CryptoRandom::SetSystemRandomProc(&FailingGenerator);
  }
  ~TNoRandomBytes() {
    QZ_CryptoRandom::SetHardwareStepProc(nullptr);
    QZ_CryptoRandom::SetSystemRandomProc(nullptr);
  }
};

TQZZipWriteOptions Encrypted(const std::string& password) {
  TQZZipWriteOptions o;
  o.Encrypt = true;
  o.Password = password;
  return o;
}

// ---------------------------------------------------------------------------------------

TEST(ZipArchive, OneDeflatedEntryHasMatchingHeaders) {
  for (bool folder : {false, true}) {
    TQZMemoryStream ms;
    TQZZipArchive zip;
    zip.SetCompressionLevel(1);
    zip.CreateNew(&ms);
    TQZZipWriteOptions o;
    o.CreateFolder = folder;
    Put(zip, "a\\b.txt", "0123456789", o);
    zip.FinishWriteStream();
    const auto& b = ms.Data();
    size_t local = 0;
    if (folder) {
      EXPECT_EQ(std::string(b.begin() + 30, b.begin() + 32), "a/");
      local = 32;
    }
    EXPECT_EQ(Get32(b, local), ZipLocalHeaderSig);
    EXPECT_EQ(Get16(b, local + 4), 20);
    EXPECT_EQ(Get16(b, local + 8), 8);
    EXPECT_EQ(Get32(b, local + 14), Crc("0123456789"));
    EXPECT_EQ(Get32(b, local + 22), 10u);
    EXPECT_EQ(std::string(b.begin() + static_cast<long>(local) + 30,
                          b.begin() + static_cast<long>(local) + 37),
              "a/b.txt");
    const size_t c = CentralHeaderAt(b, folder ? 1 : 0);
    EXPECT_EQ(Get32(b, c), ZipCentralHeaderSig);
    EXPECT_EQ(Get16(b, c + 10), 8);
    EXPECT_EQ(Get32(b, c + 16), Crc("0123456789"));
    EXPECT_EQ(Get32(b, c + 20), Get32(b, local + 18));  // compressed sizes agree
    EXPECT_EQ(Get32(b, c + 24), 10u);
    EXPECT_EQ(Get32(b, c + 38), ZipAttrArchive);
    EXPECT_EQ(Get32(b, c + 42), local);
    if (folder) {
      EXPECT_EQ(Get32(b, CentralHeaderAt(b, 0) + 38), ZipAttrDirectory);
    }
    auto all = ReadAll(b);
    EXPECT_EQ(all["a/b.txt"], "0123456789");
    EXPECT_EQ(all.count("a/"), folder ? 1u : 0u);
  }
}

TEST(ZipArchive, EmptyEntriesAreStoredWithoutDescriptor) {
  for (bool dd : {false, true}) {
    TQZMemoryStream ms;
    TQZZipArchive zip;
    zip.CreateNew(&ms, dd);
    Put(zip, "empty", "");
    zip.FinishWriteStream();
    const auto& b = ms.Data();
    EXPECT_EQ(Get16(b, 8), 0);  // method stored, local
    EXPECT_EQ(Get32(b, 14), 0u);
    EXPECT_EQ(Get16(b, 6) & ZipFlagDataDescriptor, 0);
    const size_t c = CentralHeaderAt(b, 0);
    EXPECT_EQ(c, 30u + 5u);  // no descriptor between
    EXPECT_EQ(Get16(b, c + 10), 0);
    EXPECT_EQ(Get32(b, c + 16), 0u);
    EXPECT_EQ(Get32(b, c + 20), 0u);
    EXPECT_EQ(Get32(b, c + 24), 0u);
    EXPECT_EQ(ReadAll(b)["empty"], "");
  }
}

TEST(ZipArchive, DataDescriptorModeWritesDescriptors) {
  TQZMemoryStream ms;
  TQZZipArchive zip;
  zip.CreateNew(&ms, true);
  Put(zip, "x.txt", std::string(1000, 'x'));
  Put(zip, "y.txt", "yy");
  zip.FinishWriteStream();
  const auto& b = ms.Data();
  EXPECT_EQ(Get16(b, 6) & ZipFlagDataDescriptor, ZipFlagDataDescriptor);
  EXPECT_EQ(Get32(b, 14), 0u);  // CRC and sizes live in the descriptor
  EXPECT_EQ(Get32(b, 18), 0u);
  const size_t c = CentralHeaderAt(b, 0);
  const size_t dd = 30 + 5 + Get32(b, c + 20);
  EXPECT_EQ(Get32(b, dd), ZipDataDescriptorSig);
  EXPECT_EQ(Get32(b, dd + 4), Crc(std::string(1000, 'x')));
  EXPECT_EQ(Get32(b, dd + 8), Get32(b, c + 20));
  EXPECT_EQ(Get32(b, dd + 12), 1000u);
  EXPECT_EQ(Get32(b, CentralHeaderAt(b, 1) + 42), dd + 16);
  auto all = ReadAll(b);
  EXPECT_EQ(all["y.txt"], "yy");
  // Reopened, the archive keeps writing descriptors.
  TQZMemoryStream again(b);
  zip.Open(&again);
  EXPECT_TRUE(zip.UseDataDescriptor());
  zip.Deactivate();
}

TEST(ZipArchive, ValidArchiveAfterEveryFlush) {
  TQZMemoryStream ms;
  TQZZipArchive zip;
  zip.CreateNew(&ms);
  std::map<std::string, std::string> expected;
  for (int i = 0; i < 5; ++i) {
    std::string name = "dir" + std::to_string(i % 2) + "/f" + std::to_string(i);
    std::string data(static_cast<size_t>(i) * 300, static_cast<char>('a' + i));
    TQZZipWriteOptions o;
    o.ComputeMD5 = i % 2 == 0;
    Put(zip, name, data, o);  // freeing the stream completes the entry
    expected[name] = data;
    zip.FinishWriteStream();  // and this writes the directory
    EXPECT_EQ(ReadAll(ms.Data()), expected) << i;
  }
  zip.AddFolder("empty dir");
  expected["empty dir/"] = "<dir>";
  zip.FinishWriteStream();
  EXPECT_EQ(ReadAll(ms.Data()), expected);
  zip.Deactivate();
}

TEST(ZipArchive, WriteStreamsOneAtATime) {
  TQZMemoryStream ms;
  TQZZipArchive zip;
  zip.CreateNew(&ms);
  auto first = zip.CreateWriteStream("first");
  first->Write("1234", 4);
  std::unique_ptr<TQZZipInputStream> r;
  EXPECT_EQ(ErrorOf([&] { zip.OpenReadStream("first", r); }),
            "Failed to create a read stream until the write stream is finished");
  EXPECT_EQ(first->Seek(0, soCurrent), 4);
  auto second = zip.CreateWriteStream("second");  // completes the first
  EXPECT_TRUE(first->Finished());
  EXPECT_EQ(ErrorOf([&] { first->Write("x", 1); }), "Stream already completed");
  second->Write("56", 2);
  second.reset();
  first.reset();
  EXPECT_EQ(Get(zip, "first"), "1234");
  EXPECT_EQ(Get(zip, "second"), "56");
  zip.Deactivate();
}

TEST(ZipArchive, ReplacingAnEntryDropsItsOldData) {
  for (bool dd : {false, true}) {
    TQZMemoryStream ms;
    TQZZipArchive zip;
    zip.SetCompressionLevel(0);
    zip.CreateNew(&ms, dd);
    Put(zip, "a", std::string(500, 'A'));
    Put(zip, "b", std::string(700, 'B'));
    Put(zip, "c", std::string(300, 'C'));
    const size_t before = ms.Data().size();
    Put(zip, "B", std::string(20, 'N'));  // names ignore case
    zip.FinishWriteStream();
    const auto& bytes = ms.Data();
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()).find(std::string(700, 'B')),
              std::string::npos);
    EXPECT_LT(bytes.size(), before);
    auto all = ReadAll(bytes);
    EXPECT_EQ(all.size(), 3u);
    EXPECT_EQ(all["a"], std::string(500, 'A'));
    EXPECT_EQ(all["c"], std::string(300, 'C'));
    EXPECT_EQ(all["B"], std::string(20, 'N'));
    zip.Deactivate();
  }
}

TEST(ZipArchive, EntryInfoAndNames) {
  TQZMemoryStream ms;
  TQZZipArchive zip;
  zip.CreateNew(&ms);
  TQZZipWriteOptions o;
  o.DateTime = 45351 + 0.5;  // 2024-02-29 12:00 local
  o.Comment = "note";
  Put(zip, "\xC3\xA9t\xC3\xA9/", "data", o);  // a file name loses its trailing slash
  zip.AddFolder("folder\\");
  zip.AddFolder("folder");  // exists: nothing happens
  TQZZipEntryInfo info;
  ASSERT_TRUE(zip.GetEntryInfo("\xC3\xA9t\xC3\xA9", info));
  EXPECT_EQ(info.FileName, "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(info.UncompressedSize, 4);
  EXPECT_FALSE(info.IsFolder);
  std::tm tm{};
  tm.tm_year = 124;
  tm.tm_mon = 1;
  tm.tm_mday = 29;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  EXPECT_EQ(info.ModifiedTime, static_cast<int64_t>(mktime(&tm)) * 1000);
  ASSERT_TRUE(zip.GetEntryInfo(1, info));
  EXPECT_TRUE(info.IsFolder);
  EXPECT_EQ(zip.EntryCount(), 2);
  EXPECT_TRUE(zip.FileExists("\xC3\x89T\xC3\x89"));
  EXPECT_FALSE(zip.FileExists("folder"));
  EXPECT_FALSE(zip.GetEntryInfo(5, info));
  EXPECT_EQ(zip.GetEntry(-1), nullptr);
  zip.FinishWriteStream();

  // The non-ASCII name carries flag bit 11 and a Unicode Path field over the header name.
  const auto& b = ms.Data();
  EXPECT_EQ(Get16(b, 6) & ZipFlagUTF8, ZipFlagUTF8);
  EXPECT_EQ(Get16(b, 28), 9 + 5);
  EXPECT_EQ(Get16(b, 30 + 5), ZipExtraUnicodePath);
  EXPECT_EQ(Get32(b, 30 + 5 + 5), Crc("\xC3\xA9t\xC3\xA9"));
  const size_t folder = CentralHeaderAt(b, 1);
  EXPECT_EQ(Get16(b, folder + 8) & ZipFlagUTF8, 0);  // ASCII: no flag, no field
  EXPECT_EQ(Get16(b, folder + 30), 0);
  zip.Deactivate();
}

TEST(ZipArchive, FailedWriteLeavesDirectoryAsBefore) {
  TQZMemoryStream ms;
  TQZZipArchive zip;
  zip.CreateNew(&ms);
  Put(zip, "keep", "k");
  try {
    zip.CreateWriteStream("/");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Failed to create the write stream");
    ASSERT_TRUE(e.InnerException());
    EXPECT_EQ(e.InnerException()->Message(), "Out of range index");
  }
  EXPECT_EQ(zip.EntryCount(), 1);
  Put(zip, "next", "n");
  zip.FinishWriteStream();
  EXPECT_EQ(ReadAll(ms.Data()).size(), 2u);
  zip.Deactivate();
}

TEST(ZipArchive, AbortedEntryDisappears) {
  TQZMemoryStream ms;
  TQZZipArchive zip;
  zip.CreateNew(&ms);
  Put(zip, "keep", "k");
  auto s = zip.CreateWriteStream("dropped");
  s->Write("zzz", 3);
  s->Abort();
  s.reset();
  zip.FinishWriteStream();
  auto all = ReadAll(ms.Data());
  EXPECT_EQ(all.size(), 1u);
  EXPECT_EQ(all["keep"], "k");
  zip.Deactivate();
}

TEST(ZipArchive, OpenAndCloseOfEmptyStreams) {
  auto* ms = new TQZMemoryStream;
  TQZZipArchive zip;
  zip.Open(ms);
  EXPECT_TRUE(zip.Active());
  EXPECT_EQ(zip.EntryCount(), 0);
  zip.Close();  // frees the stream; nothing was written
  EXPECT_FALSE(zip.Active());
  std::unique_ptr<TQZZipInputStream> r;
  EXPECT_EQ(ErrorOf([&] { zip.OpenReadStream("x", r); }), "Archive not open");
  EXPECT_EQ(ErrorOf([&] { zip.CreateWriteStream("x"); }), "Failed to constantly open archive");
}

TEST(ZipArchive, DeactivatedArchiveReopensForWriting) {
  TQZMemoryStream ms;
  TQZZipArchive zip;
  zip.CreateNew(&ms);
  Put(zip, "one", "1");
  zip.Deactivate();
  Put(zip, "two", "2");
  zip.FinishWriteStream();
  EXPECT_EQ(ReadAll(ms.Data()).size(), 2u);
  zip.Deactivate();
}

// Local and central headers of every entry of a ZIP64 archive, checked against each other.
TEST(ZipArchive, Zip64EntriesCarryTheFieldInBothHeaders) {
  for (bool dd : {false, true}) {
    TQZMemoryStream ms;
    TQZZipArchive zip;
    zip.SetZip64Limit(1000);
    zip.SetCompressionLevel(0);
    zip.CreateNew(&ms, dd);
    Put(zip, "small", std::string(10, 's'));
    Put(zip, "big", std::string(3000, 'b'));
    Put(zip, "late", std::string(10, 'l'));  // its offset is past the limit
    zip.FinishWriteStream();
    const auto& b = ms.Data();
    const size_t c = CentralHeaderAt(b, 1);
    const size_t local = Get32(b, c + 42);
    EXPECT_EQ(Get16(b, local + 4), 45);
    EXPECT_EQ(Get16(b, c + 6), 45);
    EXPECT_EQ(Get32(b, c + 20), 0xFFFFFFFFu);
    EXPECT_EQ(Get32(b, c + 24), 0xFFFFFFFFu);
    // Local ZIP64 field: both sizes, right behind the name.
    EXPECT_EQ(Get16(b, local + 28), 20);
    EXPECT_EQ(Get16(b, local + 30 + 3), ZipExtraZip64);
    EXPECT_EQ(Get16(b, local + 30 + 5), 16);
    EXPECT_EQ(Get64(b, local + 30 + 7), dd ? 0u : 3000u);
    EXPECT_EQ(Get64(b, local + 30 + 15), dd ? 0u : 3000u);
    EXPECT_EQ(Get32(b, local + 18), dd ? 0u : 0xFFFFFFFFu);
    const size_t data = local + 30 + 3 + 20;
    EXPECT_EQ(
        std::string(b.begin() + static_cast<long>(data), b.begin() + static_cast<long>(data) + 3),
        "bbb");
    if (dd) {
      EXPECT_EQ(Get32(b, data + 3000), ZipDataDescriptorSig);
      EXPECT_EQ(Get64(b, data + 3000 + 8), 3000u);  // the 8-byte form
      EXPECT_EQ(Get64(b, data + 3000 + 16), 3000u);
    }
    const size_t late = CentralHeaderAt(b, 2);
    EXPECT_EQ(Get32(b, late + 42), 0xFFFFFFFFu);
    const auto all = ReadAll(b);
    EXPECT_EQ(all.at("big"), std::string(3000, 'b'));
    EXPECT_EQ(all.at("late"), std::string(10, 'l'));
    zip.Deactivate();
  }
}

TEST(ZipArchive, DamagedOrForeignEntriesRaise) {
  TQZMemoryStream ms;
  TQZZipArchive zip;
  zip.SetCompressionLevel(0);
  zip.CreateNew(&ms);
  Put(zip, "a.txt", "hello");
  Put(zip, "b.txt", "world");
  zip.Deactivate();
  const std::vector<uint8_t> good = ms.Data();
  const size_t cb = CentralHeaderAt(good, 1);
  const size_t lb = Get32(good, cb + 42);

  // An unknown method (12, bzip2) is refused, not read as empty.
  auto bytes = good;
  bytes[lb + 8] = 12;
  bytes[cb + 10] = 12;
  TQZMemoryStream s1(bytes);
  zip.Open(&s1);
  EXPECT_EQ(ErrorOf([&] { Get(zip, "b.txt"); }), "Unsupported compression method 12");
  EXPECT_EQ(Get(zip, "a.txt"), "hello");
  zip.Deactivate();

  // A local header without its signature.
  bytes = good;
  bytes[lb] = 'Q';
  TQZMemoryStream s2(bytes);
  zip.Open(&s2);
  EXPECT_EQ(ErrorOf([&] { Get(zip, "b.txt"); }), "Archive is damaged, failed to open");
  zip.Deactivate();

  // An AES field with a strength this encryptor does not know is refused before any salt.
  {
    TQZMemoryStream es;
    TQZZipArchive enc;
    enc.CreateNew(&es);
    TQZZipWriteOptions o;
    o.Encrypt = true;
    o.Password = "pw";
    Put(enc, "e", "secret", o);
    enc.Deactivate();
    auto eb = es.Data();
    const size_t c = CentralHeaderAt(eb, 0);
    ASSERT_EQ(Get16(eb, c + 46 + 1), ZipExtraAES);
    eb[c + 46 + 1 + 8] = 4;  // stored strength 4
    TQZMemoryStream s0(eb);
    enc.Open(&s0);
    EXPECT_EQ(ErrorOf([&] { Get(enc, "e", "pw"); }), "Data encryption error");
    enc.Deactivate();
  }

  // Changed data of a stored entry fails its CRC.
  bytes = good;
  bytes[lb + 30 + 5] ^= 1;
  TQZMemoryStream s3(bytes);
  zip.Open(&s3);
  EXPECT_EQ(ErrorOf([&] { Get(zip, "b.txt"); }), "Compressed data stream error");
  zip.Deactivate();
}

// A write stream that cannot be created (no random bytes for the salt) leaves the package
// on disk as it was: the directory is put back before the error is raised.
TEST(ZipArchive, FailedEncryptedAddKeepsTheOpenedPackageIntact) {
  testing::TTempFolder dir;
  const std::string path = dir / "package.tvp";
  {
    TQZZipArchive zip;
    zip.SetCompressionLevel(1);
    zip.CreateNew(new TQZFileStream(path, TQZFileStreamMode::Create));
    Put(zip, "a.txt", std::string(3000, 'a'));
    Put(zip, "b.txt", "bee");
    zip.Close();
  }
  const std::string before = ReadFileBytes(path);
  TQZZipArchive zip;
  zip.Open(new TQZFileStream(path, TQZFileStreamMode::OpenReadWrite));
  {
    TNoRandomBytes noRandom;
    try {
      zip.CreateWriteStream("secret.txt", Encrypted("pw"));
      FAIL() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Failed to create the write stream");
      ASSERT_TRUE(e.InnerException());
      EXPECT_EQ(e.InnerException()->Message(), "Failed to generate random bytes");
    }
  }
  EXPECT_FALSE(zip.EncryptorHoldsKeys());
  EXPECT_EQ(zip.EntryCount(), 2);
  EXPECT_EQ(ReadFileBytes(path), before);  // already back on disk, not only after Close
  zip.Close();
  EXPECT_EQ(ReadFileBytes(path), before);
  EXPECT_EQ(PythonListing(path), "a.txt b.txt");
}

// When the directory cannot be put back either, Close throws the new content away: the
// package that the archive replaces stays as it was.
TEST(ZipArchive, CloseKeepsTheOldPackageWhenTheDirectoryCannotBeRestored) {
  testing::TTempFolder dir;
  const std::string path = dir / "package.tvp";
  {
    TQZZipArchive zip;
    zip.CreateNew(new TQZFileStream(path, TQZFileStreamMode::Create));
    Put(zip, "old.txt", "old");
    zip.Close();
  }
  const std::string before = ReadFileBytes(path);
  static TFaultPlan plan;
  plan = TFaultPlan();
  auto* faulty =
      new TFailingStream(plan, std::make_unique<TQZFileStream>(path, TQZFileStreamMode::Create));
  TQZZipArchive zip;
  zip.CreateNew(faulty);
  Put(zip, "new.txt", "new");
  // The generator fails and, from then on, so does the disk.
  QZ_CryptoRandom::SetHardwareStepProc(&FailingStep);
  QZ_CryptoRandom::SetSystemRandomProc(+[](void*, int32_t) noexcept {
    plan.FailAll(TFaultOp::Write, kShortWrite);
    return false;
  });
  EXPECT_EQ(ErrorOf([&] { zip.CreateWriteStream("secret.txt", Encrypted("pw")); }),
            "Failed to create the write stream");
  QZ_CryptoRandom::SetHardwareStepProc(nullptr);
  QZ_CryptoRandom::SetSystemRandomProc(nullptr);
  bool aborted = false, committed = false;
  faulty->Aborted = &aborted;
  faulty->Committed = &committed;
  EXPECT_EQ(ErrorOf([&] { zip.Close(); }), "Stream write error");
  EXPECT_TRUE(aborted);
  EXPECT_FALSE(committed);
  EXPECT_EQ(ReadFileBytes(path), before);
  EXPECT_EQ(PythonListing(path), "old.txt");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                          std::filesystem::directory_iterator()),
            1);  // the temporary file is gone
}

// A directory that could not be restored at once is written at the next chance.
TEST(ZipArchive, FailedRestoreIsRepairedByTheNextWrite) {
  TFaultPlan plan;
  auto* faulty = new TFailingStream(plan, std::make_unique<TQZMemoryStream>());
  TQZZipArchive zip;
  zip.SetCompressionLevel(0);
  zip.CreateNew(faulty);
  Put(zip, "keep", "k");
  auto s = zip.CreateWriteStream("lost");
  plan.Heal(TFaultOp::Write).FailAfter(TFaultOp::Write, 0, kShortWrite);
  EXPECT_EQ(ErrorOf([&] { s->Write("data", 4); }), "Stream write error");
  s.reset();  // finishing fails, and so does putting the directory back (logged)
  plan.Heal(TFaultOp::Write);
  Put(zip, "next", "n");
  zip.FinishWriteStream();
  const auto& bytes = static_cast<TQZMemoryStream&>(faulty->Inner()).Data();
  auto all = ReadAll(bytes);
  EXPECT_EQ(all.size(), 2u);
  EXPECT_EQ(all["keep"], "k");
  EXPECT_EQ(all["next"], "n");
  zip.Close();
}

// A flush (here: deactivating) whose pending entry cannot be completed still leaves a
// complete archive: the entries closed before it, or, when the directory cannot be written
// either, the archive as it last stood complete (here: empty). Never entries without a
// directory.
TEST(ZipArchive, FlushWithAFailingPendingEntryLeavesACompleteArchive) {
  const std::map<std::string, std::string> closed{{"a", "first"}, {"b", std::string(3000, 'b')}};
  // The pending entry is a new one ("c") of a new archive, or replaces "a" of one on disk.
  for (const char* pending : {"c", "a"}) {
    const bool update = std::string(pending) == "a";
    auto complete = closed;
    complete[pending] = "pending";
    for (int32_t failures : {1, 1000}) {
      for (int32_t k = 0; k < 8; ++k) {
        SCOPED_TRACE(std::string(pending) + " " + std::to_string(failures) + " " +
                     std::to_string(k));
        TFaultPlan plan;
        auto* faulty = new TFailingStream(plan, std::make_unique<TQZMemoryStream>());
        const auto& bytes = static_cast<TQZMemoryStream&>(faulty->Inner()).Data();
        TQZZipArchive zip;
        zip.SetCompressionLevel(1);
        zip.CreateNew(faulty);
        for (const auto& [name, data] : closed) Put(zip, name, data);
        if (update) {
          zip.Deactivate();
          zip.Open(faulty);
        }
        const std::vector<uint8_t> before = bytes;
        auto s = zip.CreateWriteStream(pending);
        s->Write("pending", 7);
        plan.FailTimes(TFaultOp::Write, k, failures, kShortWrite);
        const std::string error = ErrorOf([&] { zip.Deactivate(); });
        plan.Heal(TFaultOp::Write);
        s.reset();
        std::map<std::string, std::string> all;
        EXPECT_EQ(ErrorOf([&] { all = ReadAll(bytes); }), "(no error)");
        if (error == "(no error)") {
          EXPECT_EQ(all, complete);
        } else if (failures == 1 && k == 0) {
          // The entry failed, the directory of the others did not.
          EXPECT_EQ(all, closed);
        } else if (update) {
          EXPECT_TRUE(all == closed || all == complete);
          if (all == closed) {
            EXPECT_EQ(bytes, before);
          }
        } else {
          EXPECT_TRUE(all.empty() || all == closed || all == complete);
        }
        delete faulty;
      }
    }
  }
}

// An archive destroyed without Close still writes the directory of its entries, so that a
// caller writing in place keeps what it finished. A failure there cannot raise: it is logged,
// and the stream goes back to the last complete archive on it.
TEST(ZipArchive, DestroyedArchiveWritesItsDirectoryOrLogsWhyNot) {
  auto log = Make<TQZMemoryLogger>(llTrace);
  ScopedLogger logScope(log);
  TQZMemoryStream ms;
  {
    TQZZipArchive zip;
    zip.CreateNew(&ms);
    Put(zip, "a", "1");
    zip.FinishWriteStream();
    Put(zip, "b", "2");
  }
  const std::map<std::string, std::string> written{{"a", "1"}, {"b", "2"}};
  EXPECT_EQ(ReadAll(ms.Data()), written);
  EXPECT_EQ(log->RecordCount(), 0u);

  TFaultPlan plan;
  TFailingStream faulty(plan, std::make_unique<TQZMemoryStream>(ms.Data()));
  {
    TQZZipArchive zip;
    zip.Open(&faulty);
    Put(zip, "c", "3");
    plan.Heal(TFaultOp::Write).FailAfter(TFaultOp::Write, 0, kShortWrite);
  }
  const auto records = log->Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Level, llError);
  EXPECT_EQ(records[0].Message, "Failed to complete the ZIP archive: Stream write error");
  EXPECT_EQ(static_cast<TQZMemoryStream&>(faulty.Inner()).Data(), ms.Data());
}

// Replacing an entry of an archive on disk, with the writes failing from each step of the
// update on: the stream then holds the archive as it was (byte for byte) or the updated one,
// never a damaged one, also after the archive is deactivated with the writes still failing.
TEST(ZipArchive, FailedUpdateLeavesTheArchiveAsItWas) {
  for (bool dd : {false, true}) {
    for (const char* target : {"a", "b", "c"}) {
      TQZMemoryStream ms;
      {
        TQZZipArchive zip;
        zip.CreateNew(&ms, dd);
        zip.SetCompressionLevel(0);
        Put(zip, "a", std::string(500, 'A'));
        zip.SetCompressionLevel(1);
        Put(zip, "b", std::string(7000, 'B'));
        Put(zip, "c", std::string(300, 'C'));
        zip.Deactivate();
      }
      const std::vector<uint8_t> good = ms.Data();
      const auto before = ReadAll(good);
      auto after = before;
      const std::string data = std::string("new ") + target + std::string(900, '!');
      after[target] = data;
      auto update = [&](TQZZipArchive& zip) {
        TQZZipWriteOptions o;
        o.DateTime = 45000.5;  // every run writes the same bytes
        auto s = zip.CreateWriteStream(target, o);
        s->Write(data.data(), static_cast<int32_t>(data.size()));
        zip.FinishWriteStream();
      };
      TQZMemoryStream done(good);
      {
        TQZZipArchive zip;
        zip.Open(&done);
        update(zip);
        zip.Deactivate();
      }
      ASSERT_EQ(ReadAll(done.Data()), after);

      bool succeeded = false;
      for (int32_t k = 0; k < 100 && !succeeded; ++k) {
        TFaultPlan plan;
        auto* faulty = new TFailingStream(plan, std::make_unique<TQZMemoryStream>(good));
        const auto& bytes = static_cast<TQZMemoryStream&>(faulty->Inner()).Data();
        TQZZipArchive zip;
        zip.Open(faulty);
        plan.Heal(TFaultOp::Write).FailAfter(TFaultOp::Write, k, kShortWrite);
        const std::string error = ErrorOf([&] { update(zip); });
        succeeded = error == "(no error)";
        auto check = [&](const char* when) {
          std::map<std::string, std::string> all;
          EXPECT_EQ(ErrorOf([&] { all = ReadAll(bytes); }), "(no error)") << when << " " << k;
          if (all == before) {
            EXPECT_EQ(bytes, good) << when << " " << k;
          } else {
            EXPECT_EQ(all, after) << when << " " << k;
          }
        };
        check("after the update");
        if (succeeded) {
          EXPECT_EQ(bytes, done.Data()) << k;
        }
        ErrorOf([&] { zip.Deactivate(); });
        check("after deactivating");
        delete faulty;
      }
      EXPECT_TRUE(succeeded) << dd << target;
    }
  }
}

TEST(ZipArchive, KeysAndPasswordsAreWipedAfterUse) {
  TQZMemoryStream ms;
  TQZZipArchive zip;
  zip.CreateNew(&ms);
  EXPECT_FALSE(zip.EncryptorHoldsKeys());
  auto s = zip.CreateWriteStream("e", Encrypted("secret"));
  s->Write("data", 4);
  EXPECT_TRUE(zip.EncryptorHoldsKeys());
  zip.FinishWriteStream();
  EXPECT_FALSE(zip.EncryptorHoldsKeys());
  s.reset();
  // An aborted encrypted entry wipes them too.
  s = zip.CreateWriteStream("f", Encrypted("secret"));
  EXPECT_TRUE(zip.EncryptorHoldsKeys());
  s->Abort();
  EXPECT_FALSE(zip.EncryptorHoldsKeys());
  s.reset();
  EXPECT_EQ(Get(zip, "e", "secret"), "data");

  TQZZipWriteOptions o = Encrypted("a password of some length");
  const char* bytes = o.Password.data();
  const size_t n = o.Password.size();
  o.WipePassword();
  EXPECT_TRUE(o.Password.empty());
  EXPECT_EQ(std::string(bytes, n), std::string(n, '\0'));
  TQZZipWriteOptions copy = Encrypted("first password, long enough for the heap");
  copy = Encrypted("x");  // assigning over wipes the old bytes first
  EXPECT_EQ(copy.Password, "x");
  EXPECT_TRUE(copy.Encrypt);
  zip.Deactivate();
}

TEST(ZipArchive, NamesAndCommentsBeyondTheFieldSizeAreRefused) {
  TQZMemoryStream ms;
  TQZZipArchive zip;
  zip.CreateNew(&ms);
  Put(zip, "keep", "k");
  const std::string longest(65535, 'n');
  const std::string tooLong(65536, 'n');
  EXPECT_EQ(ErrorOf([&] { zip.CreateWriteStream(tooLong); }),
            "Entry name longer than 65535 bytes: 65536 bytes");
  TQZZipWriteOptions o;
  o.Comment = tooLong;
  EXPECT_EQ(ErrorOf([&] { zip.CreateWriteStream("c", o); }),
            "Entry comment longer than 65535 bytes: 65536 bytes");
  EXPECT_EQ(ErrorOf([&] { zip.AddFolder(tooLong); }),
            "Entry name longer than 65535 bytes: 65537 bytes");  // with its "/" appended
  EXPECT_EQ(ErrorOf([&] { zip.SetComment(tooLong); }),
            "Archive comment longer than 65535 bytes: 65536 bytes");
  EXPECT_EQ(zip.EntryCount(), 1);
  Put(zip, longest, "longest");  // the largest name that fits is written whole
  zip.FinishWriteStream();
  auto all = ReadAll(ms.Data());
  EXPECT_EQ(all.size(), 2u);
  EXPECT_EQ(all[longest], "longest");
  zip.Deactivate();
}

// The MD5 field (central directory only) and the Unicode Path field, byte for byte.
TEST(ZipArchive, MD5AndUnicodePathFieldsByteForByte) {
  TQZMemoryStream ms;
  TQZZipArchive zip;
  zip.CreateNew(&ms);
  TQZZipWriteOptions o;
  o.ComputeMD5 = true;
  const std::string name = "caf\xC3\xA9.txt";
  Put(zip, name, "hello", o);
  zip.FinishWriteStream();
  const auto& b = ms.Data();
  // Local header: only the Unicode Path field, no MD5.
  const size_t localExtra = 30 + name.size();
  ASSERT_EQ(Get16(b, 28), 5 + 4 + name.size());
  EXPECT_EQ(Get16(b, localExtra), ZipExtraUnicodePath);
  // Central header: MD5 field, then the Unicode Path field.
  const size_t c = CentralHeaderAt(b, 0);
  const size_t extra = c + 46 + name.size();
  ASSERT_EQ(Get16(b, c + 30), 4 + 19 + 4 + 5 + name.size());
  EXPECT_EQ(Get16(b, extra), ZipExtraMD5);
  EXPECT_EQ(Get16(b, extra + 2), 19);
  EXPECT_EQ(std::string(b.begin() + static_cast<long>(extra) + 4,
                        b.begin() + static_cast<long>(extra) + 7),
            "MD5");
  TQZMD5Digest d;
  MD5Digest(d, "hello", 5);
  EXPECT_TRUE(std::equal(d.begin(), d.end(), b.begin() + static_cast<long>(extra) + 7));
  const size_t up = extra + 23;
  EXPECT_EQ(Get16(b, up), ZipExtraUnicodePath);
  EXPECT_EQ(Get16(b, up + 2), 5 + name.size());
  EXPECT_EQ(b[up + 4], 1);  // version
  EXPECT_EQ(Get32(b, up + 5), Crc(name));
  EXPECT_EQ(std::string(b.begin() + static_cast<long>(up) + 9,
                        b.begin() + static_cast<long>(up) + 9 + static_cast<long>(name.size())),
            name);
  // The local field is the same bytes.
  EXPECT_TRUE(std::equal(b.begin() + static_cast<long>(up),
                         b.begin() + static_cast<long>(up) + 9 + static_cast<long>(name.size()),
                         b.begin() + static_cast<long>(localExtra)));
  zip.Deactivate();
}

// An entry that needs ZIP64 only for its offset: version 45 in both headers, the offset in
// the central ZIP64 field, no local ZIP64 field.
TEST(ZipArchive, Zip64ForTheOffsetAloneRaisesTheVersion) {
  for (bool folder : {false, true}) {
    TQZMemoryStream ms;
    TQZZipArchive zip;
    zip.SetZip64Limit(1000);
    zip.SetCompressionLevel(0);
    zip.CreateNew(&ms);
    Put(zip, "big", std::string(1200, 'b'));
    if (folder)
      zip.AddFolder("late");
    else
      Put(zip, "late", "ll");
    zip.FinishWriteStream();
    const auto& b = ms.Data();
    const size_t c = CentralHeaderAt(b, 1);
    EXPECT_EQ(Get16(b, c + 6), 45);
    EXPECT_EQ(Get16(b, c + 4) & 0xFF, 45);
    EXPECT_EQ(Get32(b, c + 42), 0xFFFFFFFFu);
    const size_t extra = c + 46 + Get16(b, c + 28);
    EXPECT_EQ(Get16(b, extra), ZipExtraZip64);
    ASSERT_EQ(Get16(b, extra + 2), 8);
    const uint64_t local = Get64(b, extra + 4);
    EXPECT_EQ(Get32(b, local), ZipLocalHeaderSig);
    EXPECT_EQ(Get16(b, local + 4), 45);
    EXPECT_EQ(Get16(b, local + 28), 0);  // sizes are small: no local ZIP64 field
    EXPECT_EQ(ReadAll(b).count(folder ? "late/" : "late"), 1u);
    zip.Deactivate();
  }
}

TEST(ZipArchive, FailedHeaderUpdateOfAReplacementRollsBack) {
  TQZMemoryStream ms;
  TQZZipArchive zip;
  zip.SetCompressionLevel(0);
  zip.CreateNew(&ms);
  Put(zip, "a.txt", "hello");
  Put(zip, "b.txt", "world");
  zip.Deactivate();
  auto bytes = ms.Data();
  bytes[Get32(bytes, CentralHeaderAt(bytes, 1) + 42)] = 'Q';  // b's local header signature
  TQZMemoryStream damaged(bytes);
  zip.Open(&damaged);
  try {
    zip.CreateWriteStream("b.txt");
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Failed to update file headers");
    ASSERT_TRUE(e.InnerException());
    EXPECT_EQ(e.InnerException()->Message(), "Archive is damaged, failed to open");
  }
  EXPECT_EQ(zip.EntryCount(), 2);
  EXPECT_EQ(damaged.Data(), bytes);
  EXPECT_EQ(Get(zip, "a.txt"), "hello");
  zip.Deactivate();
}

TEST(ZipArchive, SavingOverAFileReplacesItOnlyWhenComplete) {
  testing::TTempFolder dir;
  const std::string path = dir / "package.tvp";
  dir.Write("package.tvp", "old content");
  {
    TQZZipArchive zip;
    zip.SetCompressionLevel(1);
    zip.CreateNew(new TQZFileStream(path, TQZFileStreamMode::Create));
    Put(zip, "PackageInfo.xml", "<info/>");
    EXPECT_EQ(dir.Read("package.tvp"), "old content");  // the old file is untouched so far
    zip.Close();
  }
  TQZZipArchive zip;
  zip.Open(new TQZFileStream(path, TQZFileStreamMode::OpenRead));
  EXPECT_EQ(Get(zip, "PackageInfo.xml"), "<info/>");
  zip.Close();
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                          std::filesystem::directory_iterator()),
            1);
}

// Archives as the writer lays them out, by case: the size and CRC-32 of the whole file. The
// values were taken from the writer that wrote the directory again after every entry; a
// change of the write path must keep every byte.
struct TGoldenCase {
  const char* Name;
  std::function<void(TQZMemoryStream&)> Write;
  size_t Size;
  uint32_t Crc;
};

std::string Pattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    s[i] = static_cast<char>(i % 7 == 0 ? (seed >> 16) : 'a' + (i / 13) % 5);
  }
  return s;
}

void WriteGoldenEntries(TQZZipArchive& zip, int count, int from = 0) {
  for (int i = from; i < from + count; ++i) {
    TQZZipWriteOptions o;
    o.DateTime = 45000.25 + i;
    o.ComputeMD5 = i % 3 == 0;
    o.Comment = i % 4 == 1 ? "note " + std::to_string(i) : "";
    const std::string folder = i % 6 == 4 ? "Ünits/" : "units/";
    if (i % 5 == 2) zip.AddFolder(folder, 44000.5);
    const std::string name = folder + std::to_string(i) + ".bin";
    auto s = zip.CreateWriteStreamEx(name, static_cast<uint8_t>(i % 4), o);
    const std::string data = Pattern(static_cast<size_t>(i % 7) * 700, static_cast<uint32_t>(i));
    if (!data.empty()) s->Write(data.data(), static_cast<int32_t>(data.size()));
    s.reset();
  }
}

std::vector<TGoldenCase> GoldenCases() {
  return {
      {"plain",
       [](TQZMemoryStream& ms) {
         TQZZipArchive zip;
         zip.CreateNew(&ms);
         WriteGoldenEntries(zip, 12);
         zip.SetComment("archive comment");
         zip.AddFolder("empty/", 45000.0, "folder note");
         zip.Deactivate();
       },
       11958, 2613709821u},
      {"descriptors",
       [](TQZMemoryStream& ms) {
         TQZZipArchive zip;
         zip.CreateNew(&ms, true);
         WriteGoldenEntries(zip, 9);
         zip.Deactivate();
       },
       9200, 488931658u},
      {"zip64",
       [](TQZMemoryStream& ms) {
         TQZZipArchive zip;
         zip.SetZip64Limit(3000);
         zip.CreateNew(&ms);
         WriteGoldenEntries(zip, 8);
         zip.Deactivate();
       },
       8458, 2785839471u},
      {"zip64 descriptors",
       [](TQZMemoryStream& ms) {
         TQZZipArchive zip;
         zip.SetZip64Limit(2000);
         zip.CreateNew(&ms, true);
         WriteGoldenEntries(zip, 8);
         zip.Deactivate();
       },
       8658, 2715981658u},
      {"reopened, extended and replaced",
       [](TQZMemoryStream& ms) {
         TQZZipArchive zip;
         zip.CreateNew(&ms);
         WriteGoldenEntries(zip, 6);
         zip.Deactivate();
         zip.Open(&ms);
         WriteGoldenEntries(zip, 4, 6);
         WriteGoldenEntries(zip, 2, 3);  // replaces two entries in the middle
         zip.Deactivate();
       },
       9792, 3455867695u},
      {"replaced while open",
       [](TQZMemoryStream& ms) {
         TQZZipArchive zip;
         zip.CreateNew(&ms);
         WriteGoldenEntries(zip, 5);
         WriteGoldenEntries(zip, 1, 4);  // the last one
         WriteGoldenEntries(zip, 1, 0);  // the first one
         zip.Deactivate();
       },
       5141, 465726490u},
  };
}

TEST(ZipArchive, WriterLayoutIsByteForByteAsBefore) {
  for (const TGoldenCase& c : GoldenCases()) {
    TQZMemoryStream ms;
    c.Write(ms);
    const std::vector<uint8_t>& b = ms.Data();
    const auto crc = static_cast<uint32_t>(crc32(0, b.data(), static_cast<uInt>(b.size())));
    EXPECT_EQ(b.size(), c.Size) << c.Name;
    EXPECT_EQ(crc, c.Crc) << c.Name;
    EXPECT_FALSE(ReadAll(b).empty()) << c.Name;
  }
}

// Flushing after every entry (the directory written each time and overwritten by the next
// entry) and flushing only at the end give the same file.
TEST(ZipArchive, FlushPointsDoNotChangeTheFile) {
  for (bool dd : {false, true}) {
    TQZMemoryStream once;
    TQZMemoryStream every;
    {
      TQZZipArchive zip;
      zip.CreateNew(&once, dd);
      WriteGoldenEntries(zip, 10);
      zip.Deactivate();
    }
    {
      TQZZipArchive zip;
      zip.CreateNew(&every, dd);
      for (int i = 0; i < 10; ++i) {
        WriteGoldenEntries(zip, 1, i);
        zip.FinishWriteStream();
        EXPECT_EQ(ReadAll(every.Data()).size(), zip.EntryCount()) << i;
      }
      zip.Deactivate();
    }
    EXPECT_EQ(once.Data(), every.Data()) << dd;
  }
}

// A comment set after the last entry goes into the directory written at the end.
// A comment changed on an archive whose directory is on disk is written at the next flush or
// close although no entry changed, leaving the file as if written with that comment; when
// the writes fail, the archive stays as it was. An archive without entries stays empty.
TEST(ZipArchive, CommentAloneIsWrittenAtTheNextFlush) {
  TQZZipWriteOptions o;
  o.DateTime = 45000.5;
  auto write = [&](TQZMemoryStream& ms, const char* comment) {
    TQZZipArchive zip;
    zip.CreateNew(&ms);
    Put(zip, "a", "first", o);
    Put(zip, "b", std::string(3000, 'b'), o);
    zip.SetComment(comment);
    zip.Deactivate();
  };
  TQZMemoryStream ms, expected;
  write(ms, "old comment");
  const std::vector<uint8_t> old = ms.Data();
  write(expected, "new");
  TQZZipArchive zip;
  for (bool flush : {false, true}) {
    TQZMemoryStream s(old);
    zip.Open(&s);
    zip.SetComment("new");
    if (flush) {
      zip.FinishWriteStream();
      EXPECT_EQ(s.Data(), expected.Data());
    }
    zip.Deactivate();
    EXPECT_EQ(s.Data(), expected.Data()) << flush;
  }
  for (int32_t k = 0; k < 4; ++k) {
    TFaultPlan plan;
    TFailingStream faulty(plan, std::make_unique<TQZMemoryStream>(old));
    const auto& bytes = static_cast<TQZMemoryStream&>(faulty.Inner()).Data();
    zip.Open(&faulty);
    zip.SetComment("new");
    plan.Heal(TFaultOp::Write).FailAfter(TFaultOp::Write, k, kShortWrite);
    if (ErrorOf([&] { zip.Deactivate(); }) == "(no error)") {
      EXPECT_EQ(bytes, expected.Data()) << k;
    } else {
      TQZMemoryStream copy(bytes);
      zip.Open(&copy);
      EXPECT_TRUE(zip.Comment() == "old comment" || zip.Comment() == "new") << k;
      EXPECT_EQ(zip.EntryCount(), 2) << k;
      zip.Deactivate();
    }
  }
  TQZMemoryStream empty;
  zip.CreateNew(&empty);
  zip.SetComment("nothing to comment");
  zip.Deactivate();
  EXPECT_TRUE(empty.Data().empty());
}

TEST(ZipArchive, CommentSetAfterTheLastEntryIsWritten) {
  TQZMemoryStream ms;
  TQZZipArchive zip;
  zip.CreateNew(&ms);
  Put(zip, "a", "1");
  zip.SetComment("late");
  zip.Deactivate();
  zip.Open(&ms);
  EXPECT_EQ(zip.Comment(), "late");
  zip.Deactivate();
}

// A write cut short before the directory leaves entries without one: opening the copy raises
// rather than answering an empty archive. An empty stream stays an empty archive.
TEST(ZipArchive, TornArchiveDoesNotOpenAsAnEmptyOne) {
  TQZMemoryStream ms;
  TQZZipArchive zip;
  zip.CreateNew(&ms);
  Put(zip, "a", "1");
  Put(zip, "b", "2");
  TQZMemoryStream torn(ms.Data());
  TQZZipArchive reader;
  EXPECT_EQ(ErrorOf([&] { reader.Open(&torn); }), "Archive is damaged, failed to open");
  EXPECT_FALSE(reader.Active());
  TQZMemoryStream empty;
  reader.Open(&empty);
  EXPECT_EQ(reader.EntryCount(), 0);
  reader.Deactivate();
  zip.Deactivate();
}

// Reads an entry as far as it goes: the bytes delivered, and the error that ended it.
std::string ReadUntilError(TQZZipArchive& zip, std::string_view name, std::string& delivered,
                           std::string_view password = {}) {
  delivered.clear();
  return ErrorOf([&] {
    std::unique_ptr<TQZZipInputStream> s;
    if (!zip.OpenReadStream(name, s, password)) return;
    char buf[64];
    for (int32_t n; (n = s->Read(buf, sizeof buf)) > 0;)
      delivered.append(buf, static_cast<size_t>(n));
  });
}

// An entry never delivers more than its recorded size; a stored entry whose two sizes differ
// is refused before its first byte.
TEST(ZipArchive, EntryDataIsBoundedByItsRecordedSizes) {
  TQZMemoryStream ms;
  TQZZipArchive zip;
  zip.CreateNew(&ms);
  zip.SetCompressionLevel(0);
  Put(zip, "a.txt", "hello");
  zip.SetCompressionLevel(1);
  Put(zip, "d.txt", std::string(1000, 'x'));
  zip.SetCompressionLevel(0);
  Put(zip, "z.txt", "tail data");
  Put(zip, "s.aes", "secret", Encrypted("pw"));
  zip.Deactivate();
  const std::vector<uint8_t> good = ms.Data();
  auto setSize = [](std::vector<uint8_t>& b, int entry, size_t field, uint32_t value) {
    const size_t c = CentralHeaderAt(b, entry);
    for (int i = 0; i < 4; ++i) b[c + field + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  struct Case {
    const char* What;
    int Entry;
    std::vector<std::pair<size_t, uint32_t>> Fields;  // 16 CRC, 20 compressed, 24 uncompressed
    const char* Name;
    size_t MaxDelivered;
    const char* Error;
  };
  const Case cases[] = {
      {"stored, 0 bytes and CRC 0 recorded",
       0,
       {{24, 0}, {16, 0}},
       "a.txt",
       0,
       "Archive is damaged, failed to open"},
      {"stored, 0 bytes recorded", 0, {{24, 0}}, "a.txt", 0, "Archive is damaged, failed to open"},
      {"stored, no data recorded", 0, {{20, 0}}, "a.txt", 0, "Archive is damaged, failed to open"},
      {"stored, data beyond the entry",
       0,
       {{20, 40}},
       "a.txt",
       0,
       "Archive is damaged, failed to open"},
      {"deflated, fewer bytes recorded",
       1,
       {{24, 10}},
       "d.txt",
       10,
       "Compressed data stream error"},
      {"deflated, 0 bytes and CRC 0 recorded", 1, {{24, 0}, {16, 0}}, "d.txt", 0, "(no error)"},
      // The failed end check in the constructor must not leave the inflate state behind.
      {"deflated, 0 bytes recorded", 1, {{24, 0}}, "d.txt", 0, "Compressed data stream error"},
      {"stored encrypted, 0 bytes recorded",
       3,
       {{24, 0}},
       "s.aes",
       0,
       "Archive is damaged, failed to open"},
      {"stored encrypted, a byte more recorded",
       3,
       {{24, 7}},
       "s.aes",
       0,
       "Archive is damaged, failed to open"},
      {"stored encrypted, a byte less stored",
       3,
       {{20, 33}},
       "s.aes",
       0,
       "Archive is damaged, failed to open"},
  };
  for (const Case& c : cases) {
    auto bytes = good;
    for (const auto& [field, value] : c.Fields) setSize(bytes, c.Entry, field, value);
    TQZMemoryStream s(bytes);
    zip.Open(&s);
    std::string got;
    EXPECT_EQ(ReadUntilError(zip, c.Name, got, "pw"), c.Error) << c.What;
    EXPECT_LE(got.size(), c.MaxDelivered) << c.What;
    EXPECT_EQ(Get(zip, "z.txt"), "tail data") << c.What;
    zip.Deactivate();
  }
}

// Entries with flag bit 0 and a method other than AES (traditional PKWARE encryption) are
// refused before their first byte.
TEST(ZipArchive, NonAESEncryptedEntriesAreRefused) {
  TQZMemoryStream ms;
  TQZZipArchive zip;
  zip.CreateNew(&ms);
  zip.SetCompressionLevel(0);
  Put(zip, "stored", "stored data");
  zip.SetCompressionLevel(1);
  Put(zip, "deflated", std::string(3000, 'd'));
  zip.SetCompressionLevel(0);
  Put(zip, "empty", "");
  Put(zip, "plain", "plain");
  zip.Deactivate();
  auto bytes = ms.Data();
  for (int i = 0; i < 3; ++i) {
    const size_t c = CentralHeaderAt(bytes, i);
    bytes[c + 8] |= ZipFlagEncrypted;
    bytes[Get32(bytes, c + 42) + 6] |= ZipFlagEncrypted;
  }
  TQZMemoryStream s(bytes);
  zip.Open(&s);
  for (const char* name : {"stored", "deflated", "empty"}) {
    std::string got;
    EXPECT_EQ(ReadUntilError(zip, name, got, "pw"), "Unsupported encryption method") << name;
    EXPECT_EQ(got, "") << name;
  }
  // The refusal is of the class of a wrong password: readers tell an entry they cannot decrypt.
  bool stackLess = false;
  try {
    std::unique_ptr<TQZZipInputStream> in;
    zip.OpenReadStream("stored", in, "pw");
  } catch (const EStackLess&) {
    stackLess = true;
  } catch (...) {
  }
  EXPECT_TRUE(stackLess);
  EXPECT_EQ(Get(zip, "plain"), "plain");
  zip.Deactivate();
}

// Names are written with the UTF-8 flag, so a name that is not UTF-8 is refused.
TEST(ZipArchive, NamesThatAreNotUTF8AreRefused) {
  TQZMemoryStream ms;
  TQZZipArchive zip;
  zip.CreateNew(&ms);
  Put(zip, "ok-\xC3\xA9", "1");
  for (const char* name : {"bad\xFF", "cut\xC3", "\xC0\xAFoverlong", "sur\xED\xA0\x80"}) {
    EXPECT_EQ(ErrorOf([&] { zip.CreateWriteStream(name); }), "Entry name is not valid UTF-8")
        << name;
    EXPECT_EQ(ErrorOf([&] { zip.AddFolder(std::string(name) + "/"); }),
              "Entry name is not valid UTF-8")
        << name;
  }
  zip.Deactivate();
  auto all = ReadAll(ms.Data());
  EXPECT_EQ(all.size(), 1u);
  EXPECT_EQ(all["ok-\xC3\xA9"], "1");
}

// Every entry of the archive as it stands in memory: name -> content.
std::map<std::string, std::string> InMemory(TQZZipArchive& zip) {
  std::map<std::string, std::string> out;
  for (int32_t i = 0; i < zip.EntryCount(); ++i) {
    const TQZDirItem* e = zip.GetEntry(i);
    out[e->Name] = e->IsFolder() ? "<dir>" : Get(zip, e->Name);
  }
  return out;
}

// Random sequences of adds, replacements, folders, comments, flushes and reopenings, with the
// writes failing now and then from some write on: an entry whose write fails leaves the entries as
// they were, and after every flush the stream holds a complete archive, of the entries in
// memory when the flush succeeded, else of the last complete archive or the updated one, and
// the archive in memory then matches the stream.
TEST(ZipArchive, RandomUpdatesWithWriteFailuresKeepACompleteArchive) {
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    std::mt19937 rng(seed);
    const bool dd = rng() % 2 != 0;
    const int64_t limit = rng() % 3 == 0 ? 2000 + rng() % 3000 : 0;
    TFaultPlan plan;
    auto* faulty = new TFailingStream(plan, std::make_unique<TQZMemoryStream>());
    const auto& bytes = static_cast<TQZMemoryStream&>(faulty->Inner()).Data();
    TQZZipArchive zip;
    if (limit != 0) zip.SetZip64Limit(limit);
    zip.CreateNew(faulty, dd);
    std::map<std::string, std::string> model;    // what the archive holds in memory
    std::map<std::string, std::string> durable;  // what the stream holds as an archive
    std::string log;
    auto failFrom = [&](uint32_t odds, uint32_t range) {
      const int32_t allowed = rng() % odds == 0 ? static_cast<int32_t>(rng() % range) : -1;
      plan.Heal(TFaultOp::Write);
      if (allowed >= 0) plan.FailAfter(TFaultOp::Write, allowed, kShortWrite);
      return allowed;
    };
    for (int step = 0; step < 40; ++step) {
      const uint32_t op = rng() % 11;
      if (op == 10) {
        // Changes only the end record, which then moves like the directory.
        zip.SetComment("comment " + std::to_string(rng() % 3));
        log += " comment";
      } else if (op < 7) {
        const bool folder = op == 6;
        const std::string name =
            folder ? "d" + std::to_string(rng() % 3) + "/" : "e" + std::to_string(rng() % 8);
        std::string data(rng() % 3 == 0 ? 0 : rng() % 3000, static_cast<char>('a' + rng() % 26));
        for (auto& c : data)
          if (rng() % 5 == 0) c = static_cast<char>(rng());
        if (folder) data = "<dir>";
        zip.SetCompressionLevel(static_cast<uint8_t>(rng() % 3));
        const int32_t k = failFrom(4, 4);
        const std::string error = ErrorOf([&] {
          if (folder) {
            zip.AddFolder(name);
          } else {
            Put(zip, name, data);
          }
        });
        plan.Heal(TFaultOp::Write);
        log += " " + name + ":" + std::to_string(data.size()) + "/" + std::to_string(k) +
               (error == "(no error)" ? "" : "!");
        auto updated = model;
        updated[name] = data;
        const auto mem = InMemory(zip);
        if (k < 0) {
          ASSERT_TRUE(mem == updated) << seed << log;
        } else {
          // A failure while the write stream is freed is only logged: the entry is gone.
          ASSERT_TRUE(mem == updated || mem == model) << seed << log;
        }
        model = mem;
      } else {
        const bool reopen = op == 9;
        const int32_t k = failFrom(2, 12);
        const std::string error = ErrorOf([&] {
          if (reopen) {
            zip.Deactivate();
          } else {
            zip.FinishWriteStream();
          }
        });
        plan.Heal(TFaultOp::Write);
        log += std::string(reopen ? " reopen" : " flush") + std::to_string(k) +
               (error == "(no error)" ? "" : "!");
        std::map<std::string, std::string> all;
        ASSERT_EQ(ErrorOf([&] { all = ReadAll(bytes); }), "(no error)") << seed << log;
        if (error == "(no error)") {
          ASSERT_TRUE(all == model) << seed << log;
        } else {
          ASSERT_TRUE(all == durable || all == model) << seed << log;
        }
        durable = model = all;
        if (reopen) {
          if (bytes.empty()) {
            zip.CreateNew(faulty, dd);
          } else {
            zip.Open(faulty);
          }
        }
        ASSERT_TRUE(InMemory(zip) == model) << seed << log;
      }
    }
    zip.Close();
  }
}

}  // namespace
}  // namespace qz
