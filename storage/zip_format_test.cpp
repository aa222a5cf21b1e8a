/*
 * Builds ZIP archives byte by byte in memory and checks how the directory code reads, writes,
 * renames and refuses them. Most reading tests fill RawEntry values, turn them into bytes with
 * BuildArchive and open them through Dir, which reads the directory in its constructor. Writing
 * tests go the other way: they fill the manager's Entries, call WriteDirectory and read fields
 * back at fixed offsets with Get16 and Get32. Those offsets rest on the fixed record sizes of the
 * format: 30 bytes for a local header, 46 for a central one, 22 for the end record.
 */
#include "storage/zip_format.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>

#include "core/testing/error_of.h"
#include "core/text/collation.h"

namespace qz {
namespace {

using testing::ErrorOf;

// A hand-made archive: stored entries with chosen header bytes.
struct RawEntry {
  std::string Name;  // stored bytes
  std::string Data;
  uint16_t VersionMadeBy = 20;
  uint16_t Flags = 0;
  uint16_t Method = 0;
  std::vector<uint8_t> Extra;  // central directory extra fields
  std::string Comment;
  uint16_t NameLengthOverride = 0;  // 0: the real length
  uint32_t CentralSignature = ZipCentralHeaderSig;
};

// The format is little-endian, so the low byte goes first whatever the host's byte order: 0x0314
// is stored as 14 03.
void Put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
// No bounds check: both bytes, at and at + 1, must lie inside the vector.
uint16_t Get16(const std::vector<uint8_t>& v, size_t at) { return v[at] | (v[at + 1] << 8); }
uint32_t Get32(const std::vector<uint8_t>& v, size_t at) {
  return Get16(v, at) | (static_cast<uint32_t>(Get16(v, at + 2)) << 16);
}
// zlib's crc32 started from 0 is the checksum ZIP stores, so the same helper serves for entry data
// and for the name check in UnicodePath.
uint32_t Crc(std::string_view s) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// Writes all local headers with their data, then the central directory, then the end record. The
// data is copied as it is whatever Method says, so both size fields hold the same number. Counts
// and lengths are cut to 16 bits, so names, comments and extra fields must not exceed 65,535
// bytes.
std::vector<uint8_t> BuildArchive(const std::vector<RawEntry>& entries,
                                  const std::string& comment = {}) {
  std::vector<uint8_t> out;
  std::vector<uint32_t> offsets;
  for (const auto& e : entries) {
    // Taken before the signature is written, because the central record must point at the first
    // byte of the local header.
    offsets.push_back(static_cast<uint32_t>(out.size()));
    Put32(out, ZipLocalHeaderSig);
    Put16(out, 20);
    Put16(out, e.Flags);
    Put16(out, e.Method);
    // Time 0 and date 0x21: 33 = 0 * 512 + 1 * 32 + 1, which is 1 January 1980. A date of 0 would
    // have month 0, which DosToUnixMs refuses.
    Put16(out, 0);
    Put16(out, 0x21);
    Put32(out, Crc(e.Data));
    Put32(out, static_cast<uint32_t>(e.Data.size()));
    Put32(out, static_cast<uint32_t>(e.Data.size()));
    Put16(out, static_cast<uint16_t>(e.Name.size()));
    // No local extra fields: RawEntry::Extra goes into the central record alone, so a name found
    // through an extra field must have come from the directory.
    Put16(out, 0);
    out.insert(out.end(), e.Name.begin(), e.Name.end());
    out.insert(out.end(), e.Data.begin(), e.Data.end());
  }
  const uint32_t dirStart = static_cast<uint32_t>(out.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    Put32(out, e.CentralSignature);
    Put16(out, e.VersionMadeBy);
    Put16(out, 20);
    Put16(out, e.Flags);
    Put16(out, e.Method);
    Put16(out, 0);
    Put16(out, 0x21);
    Put32(out, Crc(e.Data));
    Put32(out, static_cast<uint32_t>(e.Data.size()));
    Put32(out, static_cast<uint32_t>(e.Data.size()));
    Put16(out, e.NameLengthOverride ? e.NameLengthOverride : static_cast<uint16_t>(e.Name.size()));
    Put16(out, static_cast<uint16_t>(e.Extra.size()));
    Put16(out, static_cast<uint16_t>(e.Comment.size()));
    Put16(out, 0);
    Put16(out, 0);
    Put32(out, 0x20);
    Put32(out, offsets[i]);
    out.insert(out.end(), e.Name.begin(), e.Name.end());
    out.insert(out.end(), e.Extra.begin(), e.Extra.end());
    out.insert(out.end(), e.Comment.begin(), e.Comment.end());
  }
  // Measured before the end record is appended; otherwise the size would include the end record
  // itself.
  const uint32_t dirSize = static_cast<uint32_t>(out.size()) - dirStart;
  Put32(out, ZipEndRecordSig);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<uint16_t>(entries.size()));
  Put16(out, static_cast<uint16_t>(entries.size()));
  Put32(out, dirSize);
  // The directory offset and the comment length are the last 6 fixed bytes of the archive. With an
  // empty comment the offset can therefore be read back at size - 6, as DamagedDirectoriesRaise
  // does.
  Put32(out, dirStart);
  Put16(out, static_cast<uint16_t>(comment.size()));
  out.insert(out.end(), comment.begin(), comment.end());
  return out;
}

// One extra field: a 2-byte id, a 2-byte length that counts the data alone, then the data. Five
// data bytes give a 9-byte field, and several fields are simply put one after another.
std::vector<uint8_t> Field(uint16_t id, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> v;
  Put16(v, id);
  Put16(v, static_cast<uint16_t>(data.size()));
  v.insert(v.end(), data.begin(), data.end());
  return v;
}

// The field holds a version byte of 1, the CRC of the name in the header and the UTF-8 name. The
// CRC ties the field to that header name; a nonzero crcDelta breaks the tie, as if the entry had
// been renamed by a tool that does not know the field.
std::vector<uint8_t> UnicodePath(std::string_view headerName, std::string_view utf8,
                                 uint32_t crcDelta = 0) {
  std::vector<uint8_t> d{1};
  Put32(d, Crc(headerName) + crcDelta);
  d.insert(d.end(), utf8.begin(), utf8.end());
  return Field(ZipExtraUnicodePath, d);
}

// The manager is given the address of Stream, so Stream must stay declared first: it is then
// constructed before Manager and destroyed after it. A read error leaves the constructor as an
// exception, which is why the tests for damaged input create the stream and manager themselves.
struct Dir {
  TQZMemoryStream Stream;
  TQZFileDirManager Manager{&Stream};
  explicit Dir(std::vector<uint8_t> bytes, bool caseSensitive = false) : Stream(std::move(bytes)) {
    // Must come before ReadDirectory, since names are checked for duplicates while they are read:
    // "A.txt" next to "a.txt" raises in the default mode.
    if (caseSensitive) Manager.Entries.SetCaseSensitive(true);
    Manager.ReadDirectory();
  }
};

// ---------------------------------------------------------------------------------------

TEST(ZipDirArray, NamesIndexRenameDeleteAndCopy) {
  TQZDirArray a;
  a.SetCount(3);
  a.SetName(0, "a.txt");
  a.SetName(1, "dir/");
  a.SetName(2, "B.txt");
  // Extra data on the last item shows below that Delete moves whole items and not just their
  // names.
  a.GetItem(2).Extras.push_back({0x1234, {1, 2, 3}});
  EXPECT_EQ(a.FindFile("A.TXT"), 0);  // case ignored by default
  // A trailing slash is dropped when a file is looked up, while a folder lookup adds one. So "dir"
  // finds "dir/" as a folder but not as a file.
  EXPECT_EQ(a.FindFile("a.txt/"), 0);
  EXPECT_EQ(a.FindFolder("dir"), 1);
  EXPECT_EQ(a.FindFolder("DIR\\"), 1);
  EXPECT_EQ(a.FindFile("dir"), -1);
  // The clash is with "B.txt" at index 2. The message shows the name that was asked for, not the
  // spelling already stored.
  EXPECT_EQ(ErrorOf([&] { a.SetName(0, "b.TXT"); }),
            "File with b.TXT name already exists in the archive");
  a.SetName(0, "a.txt");  // its own name again: nothing happens
  // A rename must take the old name out of the index as well as add the new one, or "a.txt" would
  // still be found.
  a.SetName(0, "c.txt");
  EXPECT_EQ(a.FindFile("a.txt"), -1);
  EXPECT_EQ(a.FindFile("c.txt"), 0);

  // The items behind the deleted one move down by one, so the name index has to be renumbered:
  // "dir/" goes from 1 to 0 and "B.txt" from 2 to 1.
  a.Delete(0);
  ASSERT_EQ(a.Count(), 2);
  EXPECT_EQ(a.FindFolder("dir/"), 0);
  EXPECT_EQ(a.FindFile("b.txt"), 1);
  EXPECT_EQ(a.GetItem(1).Extras.at(0).Data, (std::vector<uint8_t>{1, 2, 3}));
  // With two items left, 2 is the first index past the end.
  EXPECT_EQ(ErrorOf([&] { a.Delete(2); }), "Out of range index");
  EXPECT_EQ(ErrorOf([&] { a.GetItem(-1); }), "Out of range index");

  TQZDirArray b;
  b.CopyFrom(a);
  b.SetName(1, "x.txt");
  EXPECT_EQ(a.FindFile("b.txt"), 1);  // a deep copy
  EXPECT_EQ(b.FindFile("x.txt"), 1);
  // Shrinking drops the names of the removed items from the index too, otherwise the lookup would
  // return an index past the end.
  a.SetCount(1);
  EXPECT_EQ(a.FindFile("b.txt"), -1);
}

TEST(ZipDirArray, CaseSensitiveModeComparesBytes) {
  // The mode is set while the array is empty, before two names that differ only in case are
  // stored.
  TQZDirArray a;
  a.SetCaseSensitive(true);
  a.SetCount(2);
  a.SetName(0, "A.txt");
  a.SetName(1, "a.txt");
  EXPECT_EQ(a.FindFile("A.txt"), 0);
  EXPECT_EQ(a.FindFile("a.txt"), 1);
  EXPECT_EQ(a.FindFile("A.TXT"), -1);
}

TEST(ZipNames, NormalisationAndDecoding) {
  EXPECT_EQ(ZipNormalizeFileName("a\\b\\c.txt\\"), "a/b/c.txt");
  EXPECT_EQ(ZipNormalizeFolderName("a\\b"), "a/b/");
  EXPECT_EQ(ZipNormalizeFolderName("a/"), "a/");

  EXPECT_EQ(ZipDecodeText("plain", 0, 0), "plain");
  EXPECT_EQ(ZipDecodeText("caf\xC3\xA9", 0, 0), "caf\xC3\xA9");  // valid UTF-8, flag or not
  // 0x8F 0xA0 0xE0: "Пар" in code page 866, "Åáα" in code page 437.
  const std::string cp866("\x8F\xA0\xE0", 3);
  // 0x8F cannot start a UTF-8 sequence, so these bytes are never taken for UTF-8. With 3 as the
  // host they are read as code page 437.
  EXPECT_EQ(ZipDecodeText(cp866, 3, 0), "\xC3\x85\xC3\xA1\xCE\xB1");
  // The UTF-8 flag does not help when the bytes are not valid UTF-8: the text falls back to code
  // page 437 instead of failing.
  EXPECT_EQ(ZipDecodeText(cp866, 0, ZipFlagUTF8), "\xC3\x85\xC3\xA1\xCE\xB1");
  // An MS-DOS host without the flag: the OEM code page of the process locale.
  if (ZipOemCodePage() == 866) {
    EXPECT_EQ(ZipDecodeText(cp866, 0, 0), "\xD0\x9F\xD0\xB0\xD1\x80");
  } else if (ZipOemCodePage() == 437) {
    EXPECT_EQ(ZipDecodeText(cp866, 0, 0), "\xC3\x85\xC3\xA1\xCE\xB1");
  }
  // Holds for every OEM code page, so the test still checks something when the locale gives
  // neither 866 nor 437.
  EXPECT_NE(ZipDecodeText(cp866, 0, 0), cp866);  // converted, never raw bytes
}

TEST(ZipDates, DosDateAndTime) {
  uint16_t t = 0;
  uint16_t d = 0;
  // 2024-02-29 13:45:58 local (TDateTime 45351 + fraction).
  DateTimeToDos(45351 + (13 * 3600 + 45 * 60 + 58) / 86400.0, t, d);
  // The date packs the years since 1980, the month and the day: 44 * 512 + 2 * 32 + 29 = 22621.
  EXPECT_EQ(d, (2024 - 1980) * 512 + 2 * 32 + 29);
  // Seconds are stored in units of two, so 58 becomes 29. An odd second could not survive the way
  // back through DosToUnixMs.
  EXPECT_EQ(t, 13 * 2048 + 45 * 32 + 29);
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so 124 and 1 mean February 2024.
  tm.tm_year = 124;
  tm.tm_mon = 1;
  tm.tm_mday = 29;
  tm.tm_hour = 13;
  tm.tm_min = 45;
  tm.tm_sec = 58;
  // -1 lets mktime work out whether daylight saving time applies, so the expected value is right
  // in any time zone.
  tm.tm_isdst = -1;
  EXPECT_EQ(DosToUnixMs(t, d), static_cast<int64_t>(mktime(&tm)) * 1000);
  // The date has month 0, which no calendar date can have.
  EXPECT_EQ(ErrorOf([] { DosToUnixMs(0, (2024 - 1980) * 512 + 0 * 32 + 1); }),
            "Invalid argument to date encode");
}

// ---------------------------------------------------------------------------------------

TEST(ZipDirectory, ReadsNamesThroughFlagsAndNameFields) {
  const std::string oem("\x8F\xA0\xE0", 3);
  // The name block starts with the letters NUCX and a 32-bit count of UTF-16 units, followed by
  // the units. The count of 2 must match the two Put16 calls below.
  std::vector<uint8_t> nucxData{'N', 'U', 'C', 'X'};
  Put32(nucxData, 2);
  Put16(nucxData, 0x0416);  // Ж
  Put16(nucxData, 'x');
  std::vector<RawEntry> e(5);
  e[0].Name = "caf\xC3\xA9.txt";
  e[1].Name = oem + "3";
  // The high byte is the host system, 3 for Unix, and the low byte is the version, 0x14 = 20.
  e[1].VersionMadeBy = 0x0314;  // Unix host: code page 437
  e[2].Name = "ascii.txt";
  e[2].Extra = UnicodePath("ascii.txt",
                           "\xC3\xBC"
                           "ber.txt");
  e[3].Name = "wrongcrc.txt";
  // The delta of 1 makes the stored CRC wrong for "wrongcrc.txt", so the reader must keep the
  // header name and not take "ignored.txt".
  e[3].Extra = UnicodePath("wrongcrc.txt", "ignored.txt", 1);
  e[4].Name = "nucx";
  e[4].Extra = Field(ZipExtraNameBlock, nucxData);
  Dir dir(BuildArchive(e, "archive comment"));
  const TQZDirArray& a = dir.Manager.Entries;
  ASSERT_EQ(a.Count(), 5);
  EXPECT_EQ(a.GetItem(0).Name, "caf\xC3\xA9.txt");
  // The literal is split because a hex escape takes every hex digit that follows: "\xB13" would be
  // read as one character. The same goes for "\xBC" before "ber".
  EXPECT_EQ(a.GetItem(1).Name,
            "\xC3\x85\xC3\xA1\xCE\xB1"
            "3");
  EXPECT_EQ(a.GetItem(2).Name,
            "\xC3\xBC"
            "ber.txt");
  EXPECT_EQ(a.GetItem(3).Name, "wrongcrc.txt");
  EXPECT_EQ(a.GetItem(4).Name, "\xD0\x96x");
  EXPECT_EQ(dir.Manager.Comment, "archive comment");
}

TEST(ZipDirectory, RewriteKeepsForeignFieldsOnceAndOwnFieldsFromEntry) {
  std::vector<uint8_t> md5{'M', 'D', '5'};
  // The digest bytes are 0 to 15, so the check of MD5[15] below shows that all 16 were read from
  // behind the "MD5" prefix.
  for (int i = 0; i < 16; ++i) md5.push_back(static_cast<uint8_t>(i));
  std::vector<RawEntry> e(1);
  e[0].Name = "\xC3\xA9t\xC3\xA9.txt";
  e[0].Flags = ZipFlagUTF8;
  e[0].Extra = Field(0x5455, {1, 2, 3, 4, 5});
  auto m = Field(ZipExtraMD5, md5);
  e[0].Extra.insert(e[0].Extra.end(), m.begin(), m.end());
  auto u = UnicodePath(e[0].Name, e[0].Name);
  e[0].Extra.insert(e[0].Extra.end(), u.begin(), u.end());
  Dir dir(BuildArchive(e));
  ASSERT_TRUE(dir.Manager.Entries.GetItem(0).HasMD5);
  EXPECT_EQ(dir.Manager.Entries.GetItem(0).MD5[15], 15);

  // The second round writes entries that were themselves read from a rewritten directory. Fields
  // that are both kept as read and generated anew would double here, and the exact id list would
  // fail.
  for (int round = 0; round < 2; ++round) {
    dir.Manager.WriteDirectory();
    TQZMemoryStream copy(dir.Stream.Data());
    TQZFileDirManager again(&copy);
    again.ReadDirectory();
    ASSERT_EQ(again.Entries.Count(), 1);
    const auto& item = again.Entries.GetItem(0);
    std::vector<uint16_t> ids;
    for (const auto& b : item.Extras) ids.push_back(b.HeaderID);
    // The input order was 0x5455, MD5, Unicode path. The writer puts the fields it makes from the
    // entry first and the foreign one after them.
    EXPECT_EQ(ids, (std::vector<uint16_t>{ZipExtraMD5, ZipExtraUnicodePath, 0x5455}));
    EXPECT_TRUE(item.HasMD5);
    dir.Manager.Entries.CopyFrom(again.Entries);
  }
}

TEST(ZipDirectory, EndRecordSearchAndEmptyArchives) {
  // Random bytes without an end record open as an empty archive.
  std::vector<uint8_t> noise(5000);
  std::mt19937 rng(7);
  for (auto& b : noise) b = static_cast<uint8_t>(rng() % 0x50);  // never 0x50 'P'
  Dir empty(noise);
  EXPECT_EQ(empty.Manager.Entries.Count(), 0);
  Dir none(std::vector<uint8_t>{});
  EXPECT_EQ(none.Manager.Entries.Count(), 0);

  // A comment of 65,535 bytes is within the search window.
  std::vector<RawEntry> e(1);
  e[0].Name = "x";
  e[0].Data = "data";
  // 65,535 is the largest length the 16-bit comment field can hold, so the end record starts
  // 65,557 bytes before the end of the stream (22 + 65,535), the farthest back it can be.
  Dir big(BuildArchive(e, std::string(65535, 'c')));
  EXPECT_EQ(big.Manager.Entries.Count(), 1);
  EXPECT_EQ(big.Manager.Comment.size(), 65535u);
}

TEST(ZipDirectory, DamagedDirectoriesRaise) {
  struct Case {
    const char* What;
    std::function<void(std::vector<uint8_t>&)> Damage;
    const char* Message;
  };
  std::vector<RawEntry> e(2);
  e[0].Name = "one.txt";
  e[0].Data = "1111";
  e[1].Name = "two.txt";
  e[1].Data = "2222";
  const std::vector<uint8_t> good = BuildArchive(e);
  // Works only because the archive has no comment. Each local part takes 30 + 7 + 4 bytes, so
  // dirStart is 82 and the whole archive 210 bytes.
  const size_t dirStart = Get32(good, good.size() - 6);
  // Offsets are relative to the first central record. Byte 28 is the low byte of the name length:
  // 200 instead of 7 makes the name run from 128 to 328, past the 210 bytes there are, so the
  // stream itself reports the error. The torn archives still begin with local headers, and so
  // raise where the random bytes of the test above open as empty.
  const Case cases[] = {
      {"central signature", [&](auto& b) { b[dirStart] = 'X'; },
       "Archive is damaged, failed to open"},
      {"compressed sizes beyond the stream",
       [&](auto& b) {
         // The high half of the 4-byte compressed size at offset 20: 4 becomes 0x7FFF0004, about 2
         // GB in a stream of 210 bytes.
         b[dirStart + 22] = 0xFF;
         b[dirStart + 23] = 0x7F;
       },
       "Archive is damaged, failed to open"},
      {"directory cut short", [&](auto& b) { b[dirStart + 28] = 200; }, "Stream read error"},
      // Torn archives: entries whose directory was never written or was cut off.
      {"no directory", [&](auto& b) { b.resize(dirStart); }, "Archive is damaged, failed to open"},
      {"end record cut off", [&](auto& b) { b.resize(b.size() - 3); },
       "Archive is damaged, failed to open"},
      {"end record signature", [&](auto& b) { b[b.size() - 22] = 'X'; },
       "Archive is damaged, failed to open"},
  };
  for (const auto& c : cases) {
    // Each case damages its own copy, so one kind of damage cannot hide another.
    auto bytes = good;
    c.Damage(bytes);
    TQZMemoryStream s(bytes);
    TQZFileDirManager m(&s);
    EXPECT_EQ(ErrorOf([&] { m.ReadDirectory(); }), c.Message) << c.What;
  }

  // A ZIP64 locator that points at no ZIP64 end record.
  auto bytes = good;
  // A 20-byte locator: signature, disk 0, the 64-bit offset 3 in two halves, and one disk in
  // total. Offset 3 lies inside the first local header, where no ZIP64 end record can start.
  std::vector<uint8_t> locator;
  Put32(locator, ZipZip64LocatorSig);
  Put32(locator, 0);
  Put32(locator, 3);
  Put32(locator, 0);
  Put32(locator, 1);
  // The locator must stand directly before the 22-byte end record. The directory lies in front of
  // it, so its stored offset stays right.
  bytes.insert(bytes.end() - 22, locator.begin(), locator.end());
  TQZMemoryStream s(bytes);
  TQZFileDirManager m(&s);
  EXPECT_EQ(ErrorOf([&] { m.ReadDirectory(); }), "Failed to find directories in archive");
}

TEST(ZipDirectory, CaseModesAndDuplicateNames) {
  std::vector<RawEntry> e(2);
  e[0].Name = "A.txt";
  e[1].Name = "a.txt";
  const auto bytes = BuildArchive(e);
  Dir sensitive(bytes, true);
  EXPECT_EQ(sensitive.Manager.Entries.Count(), 2);
  TQZMemoryStream s(bytes);
  TQZFileDirManager m(&s);
  // The same bytes in the default mode: the second entry clashes with the first, and the message
  // gives the second one's spelling.
  EXPECT_EQ(ErrorOf([&] { m.ReadDirectory(); }),
            "File with a.txt name already exists in the archive");
}

TEST(ZipDirectory, NameAndCommentOf65535BytesAreReadAsStored) {
  std::vector<RawEntry> e(2);
  // Both lengths are the 16-bit maximum, which a signed 16-bit variable would turn into -1. The
  // entry behind them is found only if the reader moves on by the full 131,070 bytes.
  e[0].Name = std::string(65535, 'n');
  e[0].Comment = std::string(65535, 'c');
  e[1].Name = "after.txt";
  Dir dir(BuildArchive(e));
  ASSERT_EQ(dir.Manager.Entries.Count(), 2);
  EXPECT_EQ(dir.Manager.Entries.GetItem(0).Name.size(), 65535u);
  EXPECT_EQ(dir.Manager.Entries.GetItem(0).Comment.size(), 65535u);
  EXPECT_EQ(dir.Manager.Entries.GetItem(1).Name, "after.txt");
}

// Writes n empty entries through the directory manager alone.
std::vector<uint8_t> DirectoryOf(int32_t n) {
  TQZMemoryStream s;
  TQZFileDirManager m(&s);
  m.Entries.SetCaseSensitive(true);
  m.Entries.SetCount(n);
  for (int32_t i = 0; i < n; ++i) {
    m.Entries.SetName(i, "f" + std::to_string(i));
    m.Entries.GetItem(i).Header.ExternalAttributes = ZipAttrArchive;
  }
  // The directory starts at position 0, with no local headers before it, so the result serves to
  // read the directory but not the entries.
  m.WriteDirectory();
  return s.Data();
}

TEST(ZipDirectory, Zip64RecordsFrom65535Entries) {
  // 65,534 is the last count the 16-bit field can hold as a plain number, since the writer uses
  // 0xFFFF as the mark that the count is in the ZIP64 record.
  for (int32_t n : {65534, 65535}) {
    auto bytes = DirectoryOf(n);
    const size_t end = bytes.size() - 22;
    EXPECT_EQ(Get32(bytes, end), ZipEndRecordSig);
    const bool zip64 = n >= 65535;
    EXPECT_EQ(Get16(bytes, end + 8), zip64 ? 0xFFFF : n);
    EXPECT_EQ(Get16(bytes, end + 10), zip64 ? 0xFFFF : n);
    // The locator takes the 20 bytes before the end record. Without ZIP64 these bytes belong to
    // the last central record.
    EXPECT_EQ(Get32(bytes, end - 20) == ZipZip64LocatorSig, zip64) << n;
    if (zip64) {
      const size_t rec = end - 20 - 56;
      EXPECT_EQ(Get32(bytes, rec), ZipZip64EndRecordSig);
      // The record's own size leaves out the signature and the size field: 56 - 4 - 8 = 44.
      EXPECT_EQ(Get32(bytes, rec + 4), 44u);
      EXPECT_EQ(Get16(bytes, rec + 12), 45);
      EXPECT_EQ(Get32(bytes, rec + 24), static_cast<uint32_t>(n));
      // Offset 8 of the locator holds the position of the ZIP64 end record, offset 16 the number
      // of disks.
      EXPECT_EQ(Get32(bytes, end - 20 + 8), rec);
      EXPECT_EQ(Get32(bytes, end - 20 + 16), 1u);
    }
    if (!zip64) continue;
    TQZMemoryStream s(bytes);
    TQZFileDirManager m(&s);
    m.Entries.SetCaseSensitive(true);
    m.ReadDirectory();
    EXPECT_EQ(m.Entries.Count(), n);
    EXPECT_TRUE(m.IsZip64);
  }
}

// A ZIP64 end record whose directory size no archive can have (as a signed 64-bit number:
// the most negative one, -1, the largest) is refused as damaged, with no overflow on the way.
TEST(ZipDirectory, AHostileZip64DirectorySizeIsRefused) {
  const auto good = DirectoryOf(65535);
  // The 8-byte directory size stands at offset 40 of the 56-byte ZIP64 end record, which is
  // followed by the locator (20) and the end record (22).
  const size_t sizeField = good.size() - 22 - 20 - 56 + 40;
  for (uint64_t size : {0x8000000000000000ull, 0xFFFFFFFFFFFFFFFFull, 0x7FFFFFFFFFFFFFFFull}) {
    auto bytes = good;
    for (int i = 0; i < 8; ++i) bytes[sizeField + i] = static_cast<uint8_t>(size >> (8 * i));
    TQZMemoryStream s(bytes);
    TQZFileDirManager m(&s);
    m.Entries.SetCaseSensitive(true);
    EXPECT_EQ(ErrorOf([&] { m.ReadDirectory(); }), "Archive is damaged, failed to open") << size;
  }
}

TEST(ZipDirectory, Zip64FieldsFollowTheLimit) {
  TQZMemoryStream s;
  TQZFileDirManager m(&s);
  // Lowering the limit gives the ZIP64 layout without gigabytes of data. The setters get the same
  // limit, so that they and WriteDirectory agree on which fields are saturated.
  m.Zip64Limit = 100;
  m.Entries.SetCount(1);
  m.Entries.SetName(0, "big");
  auto& item = m.Entries.GetItem(0);
  item.SetUncompressedSize(5000, m.Zip64Limit);
  item.SetCompressedSize(50, m.Zip64Limit);
  item.SetLocalHeaderOffset(0, m.Zip64Limit);
  s.SetSize(150);  // stands for the data
  // The directory is written at the current position, so it starts at 150, the base of all offsets
  // below.
  s.Seek(0, soEnd);
  m.WriteDirectory();
  const auto& b = s.Data();
  EXPECT_EQ(Get32(b, 150 + 24), 0xFFFFFFFFu);  // uncompressed saturated
  EXPECT_EQ(Get32(b, 150 + 20), 50u);
  // A 4-byte field header and one 8-byte value. The compressed size 50 and the offset 0 are below
  // the limit and stay in their normal fields.
  EXPECT_EQ(Get16(b, 150 + 30), 12);  // only the uncompressed size in the field
  // Extra fields follow the 46 fixed bytes and the 3-byte name.
  EXPECT_EQ(Get16(b, 150 + 46 + 3), ZipExtraZip64);
  EXPECT_EQ(Get16(b, 150 + 46 + 5), 8);
  EXPECT_EQ(Get32(b, 150 + 46 + 7), 5000u);
  // The position after the directory is past the limit: ZIP64 end records follow.
  TQZFileDirManager again(&s);
  again.ReadDirectory();
  EXPECT_TRUE(again.IsZip64);
  EXPECT_EQ(again.Entries.GetItem(0).UncompressedSize(), 5000);
  EXPECT_TRUE(again.Entries.GetItem(0).HasZip64);
}

// A disk number start of 0xFFFF (read from another tool's archive) keeps its 4-byte value in
// the ZIP64 field, behind the 8-byte values, and the field is written for it alone too.
TEST(ZipDirectory, Zip64FieldCarriesTheDiskNumberWhenItsFieldIsSaturated) {
  for (bool withSize : {true, false}) {
    TQZMemoryStream s;
    TQZFileDirManager m(&s);
    m.Zip64Limit = 100;
    m.Entries.SetCount(1);
    m.Entries.SetName(0, "d");
    auto& item = m.Entries.GetItem(0);
    item.SetUncompressedSize(withSize ? 5000 : 10, m.Zip64Limit);
    item.SetCompressedSize(10, m.Zip64Limit);
    item.Header.DiskNumberStart = 0xFFFF;
    item.DiskNumberStart64 = 0x12345678;
    m.WriteDirectory();
    const auto& b = s.Data();
    // The stream was empty, so the central record starts at 0 and its extra fields follow the 46
    // fixed bytes and the 1-byte name.
    const size_t field = 46 + 1;
    EXPECT_EQ(Get16(b, 34), 0xFFFF);
    // With the size: 4 + 8 + 4 = 16 bytes. With the disk number alone: 4 + 4 = 8.
    EXPECT_EQ(Get16(b, 30), withSize ? 16 : 8);
    EXPECT_EQ(Get16(b, field), ZipExtraZip64);
    EXPECT_EQ(Get16(b, field + 2), withSize ? 12 : 4);
    if (withSize) {
      EXPECT_EQ(Get32(b, field + 4), 5000u);
    }
    // The disk number comes last, so it moves from offset 4 to 12 when the 8-byte size stands
    // before it.
    EXPECT_EQ(Get32(b, field + 4 + (withSize ? 8 : 0)), 0x12345678u);
    TQZFileDirManager again(&s);
    again.ReadDirectory();
    EXPECT_EQ(again.Entries.GetItem(0).DiskNumberStart64, 0x12345678u);
    if (withSize) {
      EXPECT_EQ(again.Entries.GetItem(0).UncompressedSize(), 5000);
    }
  }
}

// Folders are marked by the MS-DOS attribute, or by Unix tools through a directory mode in the
// high 16 bits together with a name that ends with "/".
TEST(ZipDirectory, FolderEntriesOfDosAndUnixTools) {
  struct Case {
    uint32_t Attributes;
    const char* Name;
    bool Folder;
  };
  // The high half is a Unix mode whose top hex digit is the file type: 4 for a directory (0x41ED),
  // 8 for a regular file (0x81A4), 0xA for a symbolic link (0xA1FF). The last two rows show that a
  // trailing slash without a directory mode is not enough.
  const Case cases[] = {
      {ZipAttrDirectory, "dir/", true}, {ZipAttrDirectory | 0x41ED0000u, "dir/", true},
      {0x41ED0000u, "dir/", true},      {0x41ED0000u, "dir", false},
      {0x81A40000u, "file/", false},    {ZipAttrArchive, "file", false},
      {0xA1FF0000u, "link/", false},    {0, "bare/", false},
  };
  for (const Case& c : cases) {
    TQZDirItem item;
    item.Header.ExternalAttributes = c.Attributes;
    item.Name = c.Name;
    EXPECT_EQ(item.IsFolder(), c.Folder) << std::hex << c.Attributes << " " << c.Name;
  }
}

}  // namespace
}  // namespace qz
