#include "storage/zip_archive.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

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

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no error)";
}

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

TEST(ZipArchive, ValidArchiveAfterEveryFinishedEntry) {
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
    EXPECT_EQ(ReadAll(ms.Data()), expected) << i;
  }
  zip.AddFolder("empty dir");
  expected["empty dir/"] = "<dir>";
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

}  // namespace
}  // namespace qz
