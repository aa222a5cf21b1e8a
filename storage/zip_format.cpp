/*
 * Converts between the ZIP records on disk and their in-memory form, and keeps the list of entries
 * that an archive works with. ReadDirectory looks for the end record from the back of the stream,
 * follows the ZIP64 locator if there is one, then loads the central headers with their names,
 * extra fields and comments into Entries. WriteDirectory goes the other way: it rebuilds lengths,
 * flags and extra fields from the entries and writes the directory and end records in one piece.
 * TQZDirArray holds the entries by position together with a name index, and the two must change
 * together. Sizes and offsets have a 32-bit header field and a 64-bit twin, with a saturated
 * header value pointing to the twin.
 */
#include "storage/zip_format.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <optional>

#include "core/errors/except_utils.h"
#include "core/text/collation.h"
#include "core/text/format.h"
#include "core/text/locale_format.h"
#include "core/text/strutils.h"
#include "storage/zip_crypto.h"

namespace qz {

namespace {

constexpr TQZMessage<0> SOutOfRangeIndex = "Out of range index";
constexpr TQZMessage<0> SArchiveDamaged = "Archive is damaged, failed to open";

// The Put and Get helpers work byte by byte, low byte first, so the records come out the same on
// any host and need no alignment.
inline void Put16(uint8_t* p, uint16_t v) noexcept {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) noexcept {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void Put64(uint8_t* p, uint64_t v) noexcept {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint16_t Get16(const uint8_t* p) noexcept {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t Get32(const uint8_t* p) noexcept {
  // Each byte is widened to unsigned before the shift. A plain byte would become a signed int, and
  // shifting one of 0x80 or more by 24 would reach its sign bit.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t Get64(const uint8_t* p) noexcept {
  return static_cast<uint64_t>(Get32(p)) | (static_cast<uint64_t>(Get32(p + 4)) << 32);
}

// The source must not lie inside out, since growing the vector may move its storage.
void AppendBytes(std::vector<uint8_t>& out, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  out.insert(out.end(), p, p + n);
}
void Append16(std::vector<uint8_t>& out, uint16_t v) {
  uint8_t b[2];
  Put16(b, v);
  AppendBytes(out, b, 2);
}
void Append32(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t b[4];
  Put32(b, v);
  AppendBytes(out, b, 4);
}
void Append64(std::vector<uint8_t>& out, uint64_t v) {
  uint8_t b[8];
  Put64(b, v);
  AppendBytes(out, b, 8);
}

uint32_t Crc32Of(std::string_view bytes) {
  // The inner call with a null buffer returns zlib's starting value, from which the outer call
  // continues over the bytes.
  return static_cast<uint32_t>(crc32(crc32(0, nullptr, 0),
                                     reinterpret_cast<const Bytef*>(bytes.data()),
                                     static_cast<uInt>(bytes.size())));
}

std::string CodePageToUtf8(uint16_t codePage, std::string_view bytes) {
  if (bytes.empty()) return {};
  // Leaves two UTF-16 units per input byte and a little extra, so a character that needs a
  // surrogate pair fits too.
  std::u16string wide(bytes.size() * 2 + 2, u'\0');
  int32_t n = CodePageToUtf16(codePage, wide.data(), static_cast<int32_t>(wide.size()),
                              bytes.data(), static_cast<int32_t>(bytes.size()));
  if (n <= 0) return std::string(bytes);  // no converter: keep the bytes
  return Utf16ToUtf8(std::u16string_view(wide.data(), static_cast<size_t>(n)));
}

// Days since 1970-01-01 of a civil date and back (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) noexcept {
  // Counts years from March, so January and February belong to the year before and the leap day
  // comes last.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down: year -1
  // gives -400 / 400 = -1, not 0.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 the shifted year is 1969, era 4 and year 369 of the era, with day 306 of the
  // year. That makes day 135080 of the era, and 4 * 146097 + 135080 - 719468 is 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}
// Reverses DaysFromCivil by the same steps: era, year of the era, day of a year starting in March,
// month and day.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) noexcept {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days passed so far, so that the division by 365 gives the right year even
  // on the last day of a leap year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February were counted with the previous year and move back to their civil one.
  y += m <= 2;
}
constexpr int64_t UnixDateDelta = 25569;  // days from 1899-12-30 to 1970-01-01

}  // namespace

// ---------------------------------------------------------------------------------------

void ZipError(std::string_view msg) { Exception(std::string(msg)).Raise(); }

// Raises the same kind of exception as ZipError, and also hands it the result of
// CurrentException().
void ZipErrorInner(std::string_view msg) {
  Exception(std::string(msg), CurrentException()).Raise();
}

// Read takes a 32-bit count, so large requests are split into pieces of at most 1 GiB; 3 GiB take
// three calls. A short read raises at once instead of being continued, and a count of zero or less
// reads nothing.
void ZipReadExact(TQZPlainStream& stream, void* buffer, int64_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    int32_t chunk = static_cast<int32_t>(std::min<int64_t>(count, 1 << 30));
    int32_t n = stream.Read(p, chunk);
    if (n != chunk) EStreamError("Stream read error").Raise();
    p += n;
    count -= n;
  }
}

// The counterpart of ZipReadExact, with the same splitting. When a write falls short, the pieces
// written before it stay in the stream.
void ZipWriteExact(TQZPlainStream& stream, const void* buffer, int64_t count) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    int32_t chunk = static_cast<int32_t>(std::min<int64_t>(count, 1 << 30));
    int32_t n = stream.Write(p, chunk);
    if (n != chunk) EStreamError("Stream write error").Raise();
    p += n;
    count -= n;
  }
}

// ---------------------------------------------------------------------------------------
// Records

void TQZLocalHeader::Store(uint8_t* p) const noexcept {
  // Fills 30 bytes at the offsets the ZIP format fixes. The name and extra field follow them in
  // the file, and their lengths are the last two values here.
  Put32(p, Signature);
  Put16(p + 4, VersionNeeded);
  Put16(p + 6, Flags);
  Put16(p + 8, Method);
  Put16(p + 10, ModTime);
  Put16(p + 12, ModDate);
  Put32(p + 14, Crc32);
  Put32(p + 18, CompressedSize);
  Put32(p + 22, UncompressedSize);
  Put16(p + 26, NameLength);
  Put16(p + 28, ExtraLength);
}

// Copies the fields without judging them; checking the signature is up to the caller. The same
// holds for the other Load methods.
void TQZLocalHeader::Load(const uint8_t* p) noexcept {
  Signature = Get32(p);
  VersionNeeded = Get16(p + 4);
  Flags = Get16(p + 6);
  Method = Get16(p + 8);
  ModTime = Get16(p + 10);
  ModDate = Get16(p + 12);
  Crc32 = Get32(p + 14);
  CompressedSize = Get32(p + 18);
  UncompressedSize = Get32(p + 22);
  NameLength = Get16(p + 26);
  ExtraLength = Get16(p + 28);
}

// Fills 46 bytes. The creator's version at offset 4 pushes the fields shared with the local header
// two bytes further, so Flags is at 8 here and at 6 there.
void TQZCentralHeader::Store(uint8_t* p) const noexcept {
  Put32(p, Signature);
  Put16(p + 4, VersionMadeBy);
  Put16(p + 6, VersionNeeded);
  Put16(p + 8, Flags);
  Put16(p + 10, Method);
  Put16(p + 12, ModTime);
  Put16(p + 14, ModDate);
  Put32(p + 16, Crc32);
  Put32(p + 20, CompressedSize);
  Put32(p + 24, UncompressedSize);
  Put16(p + 28, NameLength);
  Put16(p + 30, ExtraLength);
  Put16(p + 32, CommentLength);
  Put16(p + 34, DiskNumberStart);
  Put16(p + 36, InternalAttributes);
  Put32(p + 38, ExternalAttributes);
  Put32(p + 42, LocalHeaderOffset);
}

void TQZCentralHeader::Load(const uint8_t* p) noexcept {
  Signature = Get32(p);
  VersionMadeBy = Get16(p + 4);
  VersionNeeded = Get16(p + 6);
  Flags = Get16(p + 8);
  Method = Get16(p + 10);
  ModTime = Get16(p + 12);
  ModDate = Get16(p + 14);
  Crc32 = Get32(p + 16);
  CompressedSize = Get32(p + 20);
  UncompressedSize = Get32(p + 24);
  NameLength = Get16(p + 28);
  ExtraLength = Get16(p + 30);
  CommentLength = Get16(p + 32);
  DiskNumberStart = Get16(p + 34);
  InternalAttributes = Get16(p + 36);
  ExternalAttributes = Get32(p + 38);
  LocalHeaderOffset = Get32(p + 42);
}

// Fills 22 bytes; the archive comment follows them. Counts have 16 bits and sizes 32, which is why
// WriteDirectory saturates them and adds ZIP64 records for larger archives.
void TQZEndRecord::Store(uint8_t* p) const noexcept {
  Put32(p, Signature);
  Put16(p + 4, DiskNumber);
  Put16(p + 6, CentralDirDisk);
  Put16(p + 8, EntriesOnDisk);
  Put16(p + 10, EntriesTotal);
  Put32(p + 12, CentralDirSize);
  Put32(p + 16, CentralDirOffset);
  Put16(p + 20, CommentLength);
}

void TQZEndRecord::Load(const uint8_t* p) noexcept {
  Signature = Get32(p);
  DiskNumber = Get16(p + 4);
  CentralDirDisk = Get16(p + 6);
  EntriesOnDisk = Get16(p + 8);
  EntriesTotal = Get16(p + 10);
  CentralDirSize = Get32(p + 12);
  CentralDirOffset = Get32(p + 16);
  CommentLength = Get16(p + 20);
}

// Fills 56 bytes. Disk numbers have 32 bits here, while counts, size and offset have 64.
void TQZZip64EndRecord::Store(uint8_t* p) const noexcept {
  Put32(p, Signature);
  Put64(p + 4, RecordSize);
  Put16(p + 12, VersionMadeBy);
  Put16(p + 14, VersionNeeded);
  Put32(p + 16, DiskNumber);
  Put32(p + 20, CentralDirDisk);
  Put64(p + 24, EntriesOnDisk);
  Put64(p + 32, EntriesTotal);
  Put64(p + 40, CentralDirSize);
  Put64(p + 48, CentralDirOffset);
}

void TQZZip64EndRecord::Load(const uint8_t* p) noexcept {
  Signature = Get32(p);
  RecordSize = Get64(p + 4);
  VersionMadeBy = Get16(p + 12);
  VersionNeeded = Get16(p + 14);
  DiskNumber = Get32(p + 16);
  CentralDirDisk = Get32(p + 20);
  EntriesOnDisk = Get64(p + 24);
  EntriesTotal = Get64(p + 32);
  CentralDirSize = Get64(p + 40);
  CentralDirOffset = Get64(p + 48);
}

// Fills 20 bytes. ReadDirectory expects this record directly before the end record and uses its
// offset to reach the ZIP64 end record.
void TQZZip64Locator::Store(uint8_t* p) const noexcept {
  Put32(p, Signature);
  Put32(p + 4, Zip64EndRecordDisk);
  Put64(p + 8, Zip64EndRecordOffset);
  Put32(p + 16, DiskCount);
}

void TQZZip64Locator::Load(const uint8_t* p) noexcept {
  Signature = Get32(p);
  Zip64EndRecordDisk = Get32(p + 4);
  Zip64EndRecordOffset = Get64(p + 8);
  DiskCount = Get32(p + 16);
}

// ---------------------------------------------------------------------------------------
// Extra fields

void AppendAESField(std::vector<uint8_t>& out, uint8_t strengthCode, uint16_t actualMethod) {
  Append16(out, ZipExtraAES);
  // Length of the data that follows: 2 bytes of version, 2 letters, 1 byte of strength and 2 of
  // method.
  Append16(out, 7);
  Append16(out, 2);  // AE-2
  out.push_back('A');
  out.push_back('E');
  // The field counts strengths from 1, the code from 0, so code 2 is written as 3. ReadDirectory
  // subtracts the one again.
  out.push_back(static_cast<uint8_t>(strengthCode + 1));
  Append16(out, actualMethod);
}

// The CRC of the name in the header ties the field to that name. ReadDirectory ignores the field
// when the two no longer agree, as after a rename by a program that does not know it.
void AppendUnicodePathField(std::vector<uint8_t>& out, std::string_view headerName,
                            std::string_view utf8Name) {
  Append16(out, ZipExtraUnicodePath);
  // The 5 bytes before the name are the version byte and the 4-byte CRC.
  Append16(out, static_cast<uint16_t>(5 + utf8Name.size()));
  out.push_back(1);
  Append32(out, Crc32Of(headerName));
  AppendBytes(out, utf8Name.data(), utf8Name.size());
}

void AppendMD5Field(std::vector<uint8_t>& out, const TQZMD5Digest& digest) {
  Append16(out, ZipExtraMD5);
  // Three letters as a tag and the 16-byte digest.
  Append16(out, 19);
  AppendBytes(out, "MD5", 3);
  AppendBytes(out, digest.data(), digest.size());
}

// The values carry no tags, so their order has to be uncompressed size, compressed size, header
// offset, without those that fit the header. Zip64Values supplies them that way. With three values
// and a disk number the length is 3 * 8 + 4 = 28.
void AppendZip64Field(std::vector<uint8_t>& out, const std::vector<uint64_t>& values,
                      std::optional<uint32_t> diskNumberStart) {
  Append16(out, ZipExtraZip64);
  Append16(out, static_cast<uint16_t>(8 * values.size() + (diskNumberStart ? 4 : 0)));
  for (uint64_t v : values) Append64(out, v);
  if (diskNumberStart) Append32(out, *diskNumberStart);
}

// ---------------------------------------------------------------------------------------
// TQZDirItem

int64_t TQZDirItem::CompressedSize() const noexcept {
  // A saturated header field means that the real value is in the 64-bit member. Otherwise the
  // header's value counts, and the 64-bit member may not have been filled in, as after reading a
  // small entry.
  return Header.CompressedSize == ZipSaturated32 ? CompressedSize64 : Header.CompressedSize;
}
int64_t TQZDirItem::UncompressedSize() const noexcept {
  return Header.UncompressedSize == ZipSaturated32 ? UncompressedSize64 : Header.UncompressedSize;
}
int64_t TQZDirItem::LocalHeaderOffset() const noexcept {
  return Header.LocalHeaderOffset == ZipSaturated32 ? LocalHeaderOffset64
                                                    : Header.LocalHeaderOffset;
}

// Keeps the exact value in the 64-bit member and saturates the header field from limit on. A lower
// limit forces the ZIP64 form earlier; one above 4 GiB would let the cast drop high bits.
void TQZDirItem::SetCompressedSize(int64_t value, int64_t limit) noexcept {
  CompressedSize64 = value;
  Header.CompressedSize = value >= limit ? ZipSaturated32 : static_cast<uint32_t>(value);
}
void TQZDirItem::SetUncompressedSize(int64_t value, int64_t limit) noexcept {
  UncompressedSize64 = value;
  Header.UncompressedSize = value >= limit ? ZipSaturated32 : static_cast<uint32_t>(value);
}
void TQZDirItem::SetLocalHeaderOffset(int64_t value, int64_t limit) noexcept {
  LocalHeaderOffset64 = value;
  Header.LocalHeaderOffset = value >= limit ? ZipSaturated32 : static_cast<uint32_t>(value);
}

bool TQZDirItem::IsFolder() const noexcept {
  if ((Header.ExternalAttributes & ZipAttrDirectory) != 0) return true;
  constexpr uint32_t kTypeMask = 0170000;
  // The upper half of the attributes holds a Unix mode. For 0x41ED0000 it is 040755 in octal, and
  // the mask leaves 040000, a directory. This route also asks for a trailing slash in the name,
  // while the DOS attribute above is enough by itself.
  constexpr uint32_t kDirectory = 0040000;
  return ((Header.ExternalAttributes >> 16) & kTypeMask) == kDirectory && !Name.empty() &&
         Name.back() == '/';
}

// Collects the values whose header field is saturated, in the order in which ReadDirectory takes
// them out again. An empty result means the entry needs no 64-bit sizes or offset.
std::vector<uint64_t> TQZDirItem::Zip64Values() const {
  std::vector<uint64_t> v;
  if (Header.UncompressedSize == ZipSaturated32)
    v.push_back(static_cast<uint64_t>(UncompressedSize64));
  if (Header.CompressedSize == ZipSaturated32) v.push_back(static_cast<uint64_t>(CompressedSize64));
  if (Header.LocalHeaderOffset == ZipSaturated32)
    v.push_back(static_cast<uint64_t>(LocalHeaderOffset64));
  return v;
}

// ---------------------------------------------------------------------------------------
// TQZDirArray

TQZDirArray::TQZDirArray() { fItems.reserve(100); }

// Raises for an index outside the list. The reference stays good until the list grows, shrinks or
// loses an entry. Its Name should be changed through SetName, because a direct assignment leaves
// the name index behind.
TQZDirItem& TQZDirArray::GetItem(int32_t index) {
  if (index < 0 || index >= Count()) ZipError(SOutOfRangeIndex);
  return fItems[static_cast<size_t>(index)];
}

const TQZDirItem& TQZDirArray::GetItem(int32_t index) const {
  if (index < 0 || index >= Count()) ZipError(SOutOfRangeIndex);
  return fItems[static_cast<size_t>(index)];
}

void TQZDirArray::CopyItem(int32_t index, TQZDirItem& item) const { item = GetItem(index); }

// A negative count is treated as zero. Growing adds entries without a name, which are not in the
// index until SetName or SetItem gives them one.
void TQZDirArray::SetCount(int32_t count) {
  if (count < 0) count = 0;
  if (count == 0) {
    fItems.clear();
    fIndex.clear();
    return;
  }
  if (count < Count()) {
    // The pairs of the entries about to go are removed too, or a later lookup would return a
    // position past the end.
    std::erase_if(fIndex, [count](const auto& pair) { return pair.second >= count; });
    fItems.resize(static_cast<size_t>(count));
    return;
  }
  // Doubling the capacity keeps the one-by-one growth in ReadDirectory from copying all entries
  // again at each step: from 100 the next size is 200, not 101.
  if (static_cast<size_t>(count) > fItems.capacity())
    fItems.reserve(std::max(fItems.capacity() * 2, static_cast<size_t>(count)));
  fItems.resize(static_cast<size_t>(count));
}

// Defines which names count as the same. In the case-insensitive mode two names that differ in
// case compare as equal, so the index holds one pair for both.
bool TQZDirArray::TNameLess::operator()(std::string_view a, std::string_view b) const {
  if (CaseSensitive) return a < b;
  return DefaultCompareText(a, b) < 0;
}

int32_t TQZDirArray::Lookup(std::string_view name) const {
  auto it = fIndex.find(name);
  return it == fIndex.end() ? -1 : it->second;
}

// Renames an entry and its index pair together. A name held by another entry raises before
// anything has changed, so list and index still agree after the error.
void TQZDirArray::SetName(int32_t index, const std::string& name) {
  TQZDirItem& item = GetItem(index);
  auto it = fIndex.find(name);
  if (it != fIndex.end()) {
    if (it->second != index)
      ZipError(Format("File with %s name already exists in the archive", {name}));
    if (it->first != name) {  // the same name in another case
      // The index treats both spellings as one key, so the old pair must go first. Otherwise
      // emplace would find an equal key and keep the old spelling.
      fIndex.erase(it);
      fIndex.emplace(name, index);
    }
    item.Name = name;
    return;
  }
  // Drop the old pair of this entry, if it has one.
  if (!item.Name.empty()) {
    auto old = fIndex.find(item.Name);
    // The pair may belong to another entry with an equal name, for example after SetCaseSensitive
    // merged two names, so it is removed only if it points here.
    if (old != fIndex.end() && old->second == index) fIndex.erase(old);
  }
  fIndex.emplace(name, index);
  item.Name = name;
}

// Replaces a whole entry. SetName goes first, so a name clash raises before the other fields are
// overwritten.
void TQZDirArray::SetItem(int32_t index, const TQZDirItem& item) {
  TQZDirItem& target = GetItem(index);
  SetName(index, item.Name);
  std::string name = target.Name;
  target = item;
  target.Name = std::move(name);
}

void TQZDirArray::Delete(int32_t index) {
  const TQZDirItem& item = GetItem(index);
  auto it = fIndex.find(item.Name);
  // The index is searched before the entry is erased, because item refers into the list and its
  // name would no longer be valid afterwards.
  if (it != fIndex.end() && it->second == index) fIndex.erase(it);
  fItems.erase(fItems.begin() + index);
  // Later entries move down by one and their pairs follow: deleting position 1 from a:0, b:1, c:2
  // leaves a:0, c:1. The keys stay the same, so the order of the index is not disturbed.
  for (auto& pair : fIndex)
    if (pair.second > index) --pair.second;
}

// Copies the entries but keeps this list's own case mode. If the modes differ, the index is
// rebuilt through SetItem, which raises when two names become equal under this mode.
void TQZDirArray::CopyFrom(const TQZDirArray& other) {
  if (&other == this) return;
  fItems = other.fItems;
  if (fCaseSensitive == other.fCaseSensitive) {
    fIndex = other.fIndex;
    return;
  }
  fIndex.clear();
  std::vector<TQZDirItem> items = std::move(fItems);
  fItems.clear();
  // SetItem needs existing positions, so the list is first filled with unnamed entries.
  SetCount(static_cast<int32_t>(items.size()));
  for (size_t i = 0; i < items.size(); ++i) SetItem(static_cast<int32_t>(i), items[i]);
}

// Files are indexed without a trailing slash and folders with one. This lookup removes one
// trailing separator, so "docs\a.txt" finds "docs/a.txt". The result is -1 if there is no such
// name.
int32_t TQZDirArray::FindFile(std::string_view name) const {
  std::string n(name);
  if (!n.empty() && (n.back() == '/' || n.back() == '\\')) n.pop_back();
  std::replace(n.begin(), n.end(), '\\', '/');
  return Lookup(n);
}

// Adds the slash that marks a folder if it is missing. An empty name turns into "/".
int32_t TQZDirArray::FindFolder(std::string_view name) const {
  std::string n(name);
  if (n.empty() || (n.back() != '/' && n.back() != '\\')) n += '/';
  std::replace(n.begin(), n.end(), '\\', '/');
  return Lookup(n);
}

// The comparison is part of the index, so a new mode needs a new index. On a change to
// case-insensitive, names that become equal keep the pair met first: their entries all stay in the
// list, but a lookup finds one of them.
void TQZDirArray::SetCaseSensitive(bool value) {
  if (fCaseSensitive == value) return;
  fCaseSensitive = value;
  TNameIndex index{TNameLess{value}};
  for (auto& pair : fIndex) index.emplace(pair.first, pair.second);
  fIndex = std::move(index);
}

// ---------------------------------------------------------------------------------------
// Names

std::string ZipNormalizeFileName(std::string_view name) {
  std::string n(name);
  std::replace(n.begin(), n.end(), '\\', '/');
  // Removes a single trailing slash, after backslashes were converted, so "a\b\" becomes "a/b".
  if (!n.empty() && n.back() == '/') n.pop_back();
  return n;
}

std::string ZipNormalizeFolderName(std::string_view name) {
  std::string n(name);
  std::replace(n.begin(), n.end(), '\\', '/');
  // An empty name stays empty and so keeps denoting the root, unlike in FindFolder.
  if (!n.empty() && n.back() != '/') n += '/';
  return n;
}

// Picks the DOS code page that goes with the system's ANSI one, such as 866 for 1251. The East
// Asian pages, 874 and 1258 stand for themselves, and whatever is not listed falls back to 437.
uint16_t ZipOemCodePage() {
  switch (DefaultLocaleSettings().AnsiCodePage) {
    case 1250:
      return 852;
    case 1251:
      return 866;
    case 1253:
      return 737;
    case 1254:
      return 857;
    case 1255:
      return 862;
    case 1256:
      return 720;
    case 1257:
      return 775;
    case 1258:
      return 1258;
    case 874:
      return 874;
    case 932:
    case 936:
    case 949:
    case 950:
      return DefaultLocaleSettings().AnsiCodePage;
    default:
      return 437;
  }
}

std::string ZipDecodeText(std::string_view bytes, uint8_t hostByte, uint16_t flags) {
  // The content decides before the flags do: ASCII and valid UTF-8 are taken as they are, even if
  // the entry does not announce UTF-8. A lone 0xE9 is neither, so it goes through a code page.
  if (!QZ_ZipCrypt::HasNonAsciiChars(bytes)) return std::string(bytes);
  if (QZ_ZipCrypt::IsUTF8Text(bytes)) return std::string(bytes);
  // Host 0 is MS-DOS, whose names use the local DOS code page. Names from other hosts, or marked
  // UTF-8 without being valid, are read as 437, so they still give readable text.
  uint16_t cp = hostByte == 0 && (flags & ZipFlagUTF8) == 0 ? ZipOemCodePage() : 437;
  return CodePageToUtf8(cp, bytes);
}

// ---------------------------------------------------------------------------------------
// Dates

void DateTimeToDos(double dateTime, uint16_t& dosTime, uint16_t& dosDate) {
  // The value counts days since 1899-12-30 with the time as a fraction. Rounding down keeps that
  // fraction positive for dates before the start as well.
  double days = std::floor(dateTime);
  int64_t ms = std::llround((dateTime - days) * 86400000.0);
  int64_t day = static_cast<int64_t>(days);
  // Rounding to milliseconds can reach a full day just before midnight. That is carried into the
  // date, or the hour below would come out as 24.
  if (ms >= 86400000) {
    ms -= 86400000;
    ++day;
  }
  int64_t y = 0;
  unsigned m = 0;
  unsigned d = 0;
  CivilFromDays(day - UnixDateDelta, y, m, d);
  // The year has 7 bits counted from 1980, so dates outside 1980 to 2107 are moved to the nearest
  // end of the range.
  if (y < 1980) {
    y = 1980;
    m = 1;
    d = 1;
    ms = 0;
  } else if (y > 2107) {
    y = 2107;
    m = 12;
    d = 31;
    ms = 86399999;
  }
  int64_t secs = ms / 1000;
  unsigned hour = static_cast<unsigned>(secs / 3600);
  unsigned minute = static_cast<unsigned>(secs / 60 % 60);
  unsigned second = static_cast<unsigned>(secs % 60);
  // Hours take 5 bits, minutes 6 and seconds 5 in steps of two. 13:45:31 becomes 13 * 2048 + 45 *
  // 32 + 15 = 28079, and the odd second is lost.
  dosTime = static_cast<uint16_t>(hour * 2048 + minute * 32 + second / 2);
  // 2024-03-15 becomes 44 * 512 + 3 * 32 + 15 = 22639.
  dosDate = static_cast<uint16_t>((y - 1980) * 512 + m * 32 + d);
}

// Returns the local wall-clock time on the day scale that DateTimeToDos takes, with the
// nanoseconds kept in the fraction.
double ZipNowLocal() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  time_t t = ts.tv_sec;
  localtime_r(&t, &tm);
  int64_t day = DaysFromCivil(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1),
                              static_cast<unsigned>(tm.tm_mday));
  double frac = (tm.tm_hour * 3600.0 + tm.tm_min * 60.0 + tm.tm_sec + ts.tv_nsec / 1e9) / 86400.0;
  return static_cast<double>(day + UnixDateDelta) + frac;
}

int64_t DosToUnixMs(uint16_t dosTime, uint16_t dosDate) {
  // Unpacks the bit fields that DateTimeToDos writes. The date 0x21 gives year 0 + 1980, month 1
  // and day 1.
  int year = dosDate / 512 + 1980;
  unsigned month = dosDate / 32 % 16;
  unsigned day = dosDate % 32;
  unsigned hour = dosTime / 2048;
  unsigned minute = dosTime / 32 % 64;
  unsigned second = 2 * (dosTime % 32);
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month is tested first, so the table is not indexed with 0 or 13 to 15. A date field of
  // zero has month 0 and raises here.
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] + (month == 2 && leap ? 1u : 0u))
    EConvertError("Invalid argument to date encode").Raise();
  // The bit fields can hold more than a clock shows: 31 in the seconds field means 62 and is
  // refused.
  if (hour >= 24 || minute >= 60 || second >= 60)
    EConvertError("Invalid argument to time encode").Raise();
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = static_cast<int>(month) - 1;
  tm.tm_mday = static_cast<int>(day);
  tm.tm_hour = static_cast<int>(hour);
  tm.tm_min = static_cast<int>(minute);
  tm.tm_sec = static_cast<int>(second);
  // Lets mktime find out whether daylight saving time applied on that date. The stored time is
  // taken as local time in the current zone.
  tm.tm_isdst = -1;
  time_t t = mktime(&tm);
  return static_cast<int64_t>(t) * 1000;
}

// ---------------------------------------------------------------------------------------
// TQZFileDirManager

TQZFileDirManager::TQZFileDirManager(TQZPlainStream* stream) : Stream(stream) { Reset(); }

// Leaves Comment and IsZip64 alone. ReadDirectory clears those itself.
void TQZFileDirManager::Reset() {
  Entries.Clear();
  EndRecord = TQZEndRecord{};
}

int32_t TQZFileDirManager::UTF8NameFieldLength(int32_t index) const {
  // The 4-byte field header, the version byte and the 4-byte CRC make 9, matching what
  // AppendUnicodePathField writes.
  return 9 + static_cast<int32_t>(Entries.GetItem(index).Name.size());
}

// Returns the position of the end record, or -1, and on success leaves EndRecord and Comment
// filled in.
int64_t TQZFileDirManager::FindEndRecord() {
  const int64_t size = Stream->GetSize();
  // The record's 22 bytes and the longest comment of 65535 make 65557, so a window of 65600
  // reaches far enough back.
  const int64_t window = std::min<int64_t>(size, 65600);
  if (window < TQZEndRecord::Size) return -1;
  std::vector<uint8_t> buf(static_cast<size_t>(window));
  Stream->Seek(size - window, soBeginning);
  ZipReadExact(*Stream, buf.data(), window);
  // Goes backward, so the match nearest the end is tried first. Signature bytes can also occur
  // inside a comment, which is why a match must pass the plausibility checks below before it is
  // taken.
  for (int64_t i = window - 4; i >= 0; --i) {
    const uint8_t* p = buf.data() + i;
    if (p[3] != 0x06 || p[2] != 0x05 || p[1] != 0x4B || p[0] != 0x50) continue;
    const int64_t pos = size - window + i;
    if (size - pos < TQZEndRecord::Size) continue;
    TQZEndRecord rec;
    rec.Load(p);
    if (rec.CentralDirDisk > rec.DiskNumber) continue;
    if (rec.EntriesOnDisk > rec.EntriesTotal) continue;
    // The directory lies before its end record, so its size is limited by the record's position. A
    // saturated size says nothing here, as the real one is in the ZIP64 record.
    if (rec.CentralDirSize != ZipSaturated32 && rec.CentralDirSize >= pos + TQZEndRecord::Size)
      continue;
    if (rec.CentralDirDisk == rec.DiskNumber && rec.CentralDirOffset != ZipSaturated32 &&
        rec.CentralDirOffset >= pos + TQZEndRecord::Size - static_cast<int64_t>(rec.CentralDirSize))
      continue;
    // A comment that would run past the end of the stream rules the match out. Bytes left over
    // after a shorter comment are accepted.
    if (rec.CommentLength > size - (pos + TQZEndRecord::Size)) continue;
    EndRecord = rec;
    if (rec.CommentLength > 0) {
      std::string raw(rec.CommentLength, '\0');
      Stream->Seek(pos + TQZEndRecord::Size, soBeginning);
      ZipReadExact(*Stream, raw.data(), rec.CommentLength);
      Comment = ZipDecodeText(raw, 0, 0);
    }
    return pos;
  }
  return -1;
}

void TQZFileDirManager::ReadDirectory() {
  Reset();
  Comment.clear();
  IsZip64 = false;
  int64_t p = FindEndRecord();
  if (p < 0) {
    // Without an end record the stream is an empty archive, unless it holds entries whose
    // directory is missing (a write that was cut short).
    uint8_t sig[4];
    if (Stream->GetSize() >= 4) {
      Stream->Seek(0, soBeginning);
      ZipReadExact(*Stream, sig, 4);
      if (Get32(sig) == ZipLocalHeaderSig) ZipError(SArchiveDamaged);
    }
    return;
  }

  uint8_t rec[TQZZip64EndRecord::Size];
  // A locator, if there is one, sits directly before the end record. Its signature decides whether
  // the ZIP64 values are used, not saturated fields in the end record.
  if (p > TQZZip64Locator::Size) {
    Stream->Seek(p - TQZZip64Locator::Size, soBeginning);
    ZipReadExact(*Stream, rec, TQZZip64Locator::Size);
    Zip64Locator.Load(rec);
    if (Zip64Locator.Signature == ZipZip64LocatorSig) {
      IsZip64 = true;
      // From here on p marks the end of what may precede: first the locator's start, then the
      // start of the ZIP64 end record, which is where the directory ends.
      p -= TQZZip64Locator::Size;
      const int64_t at = static_cast<int64_t>(Zip64Locator.Zip64EndRecordOffset);
      bool found = false;
      // The offset comes from the file, so the record must fit completely before the locator
      // before it is read.
      if (p > TQZZip64EndRecord::Size && at >= 0 && at <= p - TQZZip64EndRecord::Size) {
        Stream->Seek(at, soBeginning);
        ZipReadExact(*Stream, rec, TQZZip64EndRecord::Size);
        Zip64EndRecord.Load(rec);
        if (Zip64EndRecord.Signature == ZipZip64EndRecordSig) {
          found = true;
          p = at;
        }
      }
      if (!found) ZipError("Failed to find directories in archive");
    }
  }

  const int64_t dirSize = IsZip64 ? static_cast<int64_t>(Zip64EndRecord.CentralDirSize)
                                  : static_cast<int64_t>(EndRecord.CentralDirSize);
  // Without ZIP64 records, 0xFFFF is the real count (65,535 entries).
  const int64_t count = IsZip64 ? static_cast<int64_t>(Zip64EndRecord.EntriesTotal & 0xFFFFFFFFu)
                                : EndRecord.EntriesTotal;
  // A directory larger than what precedes its end record (or of a negative size, read from a
  // hostile 64-bit field) cannot be.
  if (dirSize < 0 || dirSize > p || count > dirSize / TQZCentralHeader::Size)
    ZipError(SArchiveDamaged);
  // The start is counted back from the end records rather than taken from the stored offset: with
  // p = 1000 and 92 bytes of directory it is 908. CentralDirOffset thus gives the position
  // actually read.
  const int64_t start = p - dirSize;
  CentralDirOffset = start;
  Stream->Seek(start, soBeginning);

  const int64_t streamSize = Stream->GetSize();
  int64_t totalCompressed = 0;
  uint8_t hdr[TQZCentralHeader::Size];
  for (int64_t i = 0; i < count; ++i) {
    ZipReadExact(*Stream, hdr, TQZCentralHeader::Size);
    TQZDirItem item;
    item.Header.Load(hdr);
    if (item.Header.Signature != ZipCentralHeaderSig) ZipError(SArchiveDamaged);
    // The upper byte names the system that made the entry and helps ZipDecodeText choose a code
    // page.
    const uint8_t host = static_cast<uint8_t>(item.Header.VersionMadeBy >> 8);

    std::string rawName(item.Header.NameLength, '\0');
    ZipReadExact(*Stream, rawName.data(), item.Header.NameLength);
    std::string name = ZipDecodeText(rawName, host, item.Header.Flags);

    std::vector<uint8_t> extra(item.Header.ExtraLength);
    ZipReadExact(*Stream, extra.data(), item.Header.ExtraLength);
    size_t at = 0;
    while (extra.size() - at >= 4) {
      TQZExtraFieldDataBlock block;
      block.HeaderID = Get16(extra.data() + at);
      // A length that runs past the extra data is cut to what is there. This keeps at from passing
      // the end, which the subtraction in the loop condition relies on.
      size_t n = std::min<size_t>(Get16(extra.data() + at + 2), extra.size() - at - 4);
      const uint8_t* d = extra.data() + at + 4;
      block.Data.assign(d, d + n);
      at += 4 + n;
      switch (block.HeaderID) {
        case ZipExtraZip64: {
          size_t k = 0;
          // Takes the next 8 bytes if the field still has them, otherwise leaves the value alone.
          // The field holds values just for saturated header fields, so the order of the calls
          // below is what tells them apart.
          auto next = [&](int64_t& value) {
            if (k + 8 <= n) {
              value = static_cast<int64_t>(Get64(d + k));
              k += 8;
            }
          };
          if (item.Header.UncompressedSize == ZipSaturated32) next(item.UncompressedSize64);
          if (item.Header.CompressedSize == ZipSaturated32) next(item.CompressedSize64);
          if (item.Header.LocalHeaderOffset == ZipSaturated32) next(item.LocalHeaderOffset64);
          if (item.Header.DiskNumberStart == ZipSaturated16 && k + 4 <= n)
            item.DiskNumberStart64 = Get32(d + k);
          item.HasZip64 = true;
          break;
        }
        case ZipExtraMD5:
          if (n >= 19) {
            // The first 3 bytes are the tag and are skipped.
            std::memcpy(item.MD5.data(), d + 3, 16);
            item.HasMD5 = true;
          }
          break;
        case ZipExtraAES:
          if (n >= 7) {
            // Version and letters take the first 4 bytes. The strength is turned from 1 to 3 into
            // the code 0 to 2, the reverse of AppendAESField.
            item.AESStrength = static_cast<uint8_t>(d[4] - 1);
            item.AESMethod = Get16(d + 5);
          }
          break;
        case ZipExtraUnicodePath:
          // The name is taken over only if the CRC matches the raw header name; otherwise the
          // field describes a different name. The 5 bytes before it are version and CRC.
          if (n >= 5 && Get32(d + 1) == Crc32Of(rawName))
            name.assign(reinterpret_cast<const char*>(d + 5), n - 5);
          break;
        case ZipExtraNameBlock:
          if (n >= 8 && std::memcmp(d, "NUCX", 4) == 0) {
            uint64_t c = Get32(d + 4);
            // The count is held in 64 bits, so doubling it cannot overflow before the comparison.
            // Three characters need 8 + 6 = 14 bytes.
            if (8 + 2 * c <= n) {
              std::u16string wide(static_cast<size_t>(c), u'\0');
              for (size_t j = 0; j < c; ++j) wide[j] = static_cast<char16_t>(Get16(d + 8 + 2 * j));
              name = Utf16ToUtf8(wide);
            }
          }
          break;
        default:
          break;
      }
      // Recognised blocks are kept as well. WriteDirectory leaves out those it builds anew and
      // passes on the rest.
      item.Extras.push_back(std::move(block));
    }

    std::string rawComment(item.Header.CommentLength, '\0');
    ZipReadExact(*Stream, rawComment.data(), item.Header.CommentLength);
    item.Comment = ZipDecodeText(rawComment, host, item.Header.Flags);

    totalCompressed += item.CompressedSize();
    const int32_t index = Entries.Count();
    // Adds an unnamed position that SetItem then fills. The name is indexed there, so two entries
    // with an equal name raise at this point.
    Entries.SetCount(index + 1);
    item.Name = std::move(name);
    Entries.SetItem(index, item);
  }
  // The entries' compressed data lies in this stream, so together it cannot be larger than the
  // stream itself.
  if (totalCompressed > streamSize) ZipError(SArchiveDamaged);
}

// Writes the directory at the given position, or at the end of the stream if at is negative. The
// entries' headers are updated on the way, so flags and lengths in memory match what was written.
void TQZFileDirManager::WriteDirectory(int64_t at) {
  const int64_t start = at >= 0 ? Stream->Seek(at, soBeginning) : Stream->Seek(0, soEnd);
  CentralDirOffset = start;
  EndRecord.CentralDirDisk = 0;

  // The whole directory goes out in one write.
  std::vector<uint8_t> buf;
  const int32_t count = Entries.Count();
  for (int32_t i = 0; i < count; ++i) {
    TQZDirItem& item = Entries.GetItem(i);
    // Names and comments are UTF-8 here.
    if (QZ_ZipCrypt::HasNonAsciiChars(item.Name) || QZ_ZipCrypt::HasNonAsciiChars(item.Comment))
      item.Header.Flags |= ZipFlagUTF8;
    // The length fields have 16 bits, so longer names and comments are cut at 65535 bytes. The
    // bytes written below use these same lengths and so agree with the header.
    item.Header.NameLength = static_cast<uint16_t>(std::min<size_t>(item.Name.size(), 0xFFFF));
    item.Header.CommentLength =
        static_cast<uint16_t>(std::min<size_t>(item.Comment.size(), 0xFFFF));
    std::string_view name(item.Name.data(), item.Header.NameLength);

    std::vector<uint8_t> extra;
    if (item.IsEncrypted()) AppendAESField(extra, item.AESStrength, item.AESMethod);
    std::vector<uint64_t> z64 = item.Zip64Values();
    std::optional<uint32_t> disk;
    if (item.Header.DiskNumberStart == ZipSaturated16) disk = item.DiskNumberStart64;
    if (!z64.empty() || disk) AppendZip64Field(extra, z64, disk);
    if (item.HasMD5) AppendMD5Field(extra, item.MD5);
    if (item.Header.Flags & ZipFlagUTF8) AppendUnicodePathField(extra, name, name);
    // Carries over extra blocks from reading that this code does not rebuild. The skipped ones
    // were written fresh above where needed, and copying them too would leave duplicates with old
    // values.
    for (const auto& block : item.Extras) {
      if (block.HeaderID == ZipExtraZip64 || block.HeaderID == ZipExtraUnicodePath ||
          block.HeaderID == ZipExtraMD5 || (block.HeaderID == ZipExtraAES && item.IsEncrypted()))
        continue;
      Append16(extra, block.HeaderID);
      Append16(extra, static_cast<uint16_t>(block.Data.size()));
      AppendBytes(extra, block.Data.data(), block.Data.size());
    }
    // Has to be set before Store, which copies it into the header bytes.
    item.Header.ExtraLength = static_cast<uint16_t>(extra.size());

    // Remembered as an offset, since resizing may move the buffer.
    const size_t at = buf.size();
    buf.resize(at + TQZCentralHeader::Size);
    item.Header.Store(buf.data() + at);
    AppendBytes(buf, name.data(), name.size());
    AppendBytes(buf, extra.data(), extra.size());
    AppendBytes(buf, item.Comment.data(), item.Header.CommentLength);
  }

  const int64_t end = start + static_cast<int64_t>(buf.size());
  const int64_t dirSize = end - start;
  // The 16-bit count saturates at the limit, and the condition further down then adds the ZIP64
  // record with the real number.
  const uint16_t count16 =
      count >= ZipZip64CountLimit ? ZipSaturated16 : static_cast<uint16_t>(count);
  EndRecord.Signature = ZipEndRecordSig;
  EndRecord.DiskNumber = 0;
  EndRecord.EntriesOnDisk = count16;
  EndRecord.EntriesTotal = count16;
  EndRecord.CentralDirSize =
      dirSize >= Zip64Limit ? ZipSaturated32 : static_cast<uint32_t>(dirSize);
  EndRecord.CentralDirOffset = start >= Zip64Limit ? ZipSaturated32 : static_cast<uint32_t>(start);
  EndRecord.CommentLength = static_cast<uint16_t>(Comment.size() % 65536);

  // The ZIP64 record and its locator go between the directory and the end record, where
  // ReadDirectory looks for them. The directory's end is tested, which covers its start and its
  // size as well.
  if (end >= Zip64Limit || count >= ZipZip64CountLimit) {
    Zip64EndRecord = TQZZip64EndRecord{};
    Zip64EndRecord.EntriesOnDisk = static_cast<uint64_t>(count);
    Zip64EndRecord.EntriesTotal = static_cast<uint64_t>(count);
    Zip64EndRecord.CentralDirSize = static_cast<uint64_t>(dirSize);
    Zip64EndRecord.CentralDirOffset = static_cast<uint64_t>(start);
    Zip64Locator = TQZZip64Locator{};
    // The ZIP64 record begins right where the directory ends.
    Zip64Locator.Zip64EndRecordOffset = static_cast<uint64_t>(end);
    uint8_t rec[TQZZip64EndRecord::Size + TQZZip64Locator::Size];
    Zip64EndRecord.Store(rec);
    Zip64Locator.Store(rec + TQZZip64EndRecord::Size);
    AppendBytes(buf, rec, sizeof rec);
  }
  uint8_t rec[TQZEndRecord::Size];
  EndRecord.Store(rec);
  // The end record comes last, followed by nothing but the comment, so that the backward search
  // finds it.
  AppendBytes(buf, rec, sizeof rec);
  AppendBytes(buf, Comment.data(), EndRecord.CommentLength);
  ZipWriteExact(*Stream, buf.data(), static_cast<int64_t>(buf.size()));
}

}  // namespace qz
