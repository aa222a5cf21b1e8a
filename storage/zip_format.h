// The ZIP container as written and read here: the on-disk records (PKWARE ZIP with ZIP64, the
// WinZip AES field, the Info-ZIP Unicode Path field, the FWKCS MD5 field and the read-only
// "NUCX" name block) and the in-memory directory of one open archive.
//
// All numbers on disk are little-endian. Errors are raised as the run time's base exception
// class with English messages.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors/exceptions.h"
#include "core/values/md5.h"
#include "storage/plain_stream.h"

namespace qz {

// The stream error class of the run time: strict reads and writes that come up short, and
// operations that a stream does not support.
class EStreamError : public Exception {
  QZ_EXCEPTION(EStreamError, Exception)

 public:
  explicit EStreamError(std::string message) : Exception(std::move(message)) {}
};

// Raises the run time's base exception with msg; the Inner form attaches the exception being
// handled as inner exception.
[[noreturn]] void ZipError(std::string_view msg);
[[noreturn]] void ZipErrorInner(std::string_view msg);

// Strict forms over a plain stream: "Stream read error" / "Stream write error" when short.
void ZipReadExact(TQZPlainStream& stream, void* buffer, int64_t count);
void ZipWriteExact(TQZPlainStream& stream, const void* buffer, int64_t count);

// Signatures and numbers.
inline constexpr uint32_t ZipLocalHeaderSig = 0x04034B50;
inline constexpr uint32_t ZipCentralHeaderSig = 0x02014B50;
inline constexpr uint32_t ZipEndRecordSig = 0x06054B50;
inline constexpr uint32_t ZipZip64EndRecordSig = 0x06064B50;
inline constexpr uint32_t ZipZip64LocatorSig = 0x07064B50;
inline constexpr uint32_t ZipDataDescriptorSig = 0x08074B50;

inline constexpr uint16_t ZipExtraZip64 = 0x0001;
inline constexpr uint16_t ZipExtraMD5 = 0x4B46;
inline constexpr uint16_t ZipExtraAES = 0x9901;
inline constexpr uint16_t ZipExtraUnicodePath = 0x7075;
inline constexpr uint16_t ZipExtraNameBlock = 0x554E;

inline constexpr uint16_t ZipFlagEncrypted = 0x0001;
inline constexpr uint16_t ZipFlagDataDescriptor = 0x0008;
inline constexpr uint16_t ZipFlagUTF8 = 0x0800;

inline constexpr uint16_t ZipMethodStored = 0;
inline constexpr uint16_t ZipMethodDeflated = 8;
inline constexpr uint16_t ZipMethodAES = 99;

inline constexpr uint16_t ZipVersion = 20;       // written for entries created here
inline constexpr uint16_t ZipVersionZip64 = 45;  // entries and records that carry ZIP64 values

inline constexpr uint32_t ZipAttrArchive = 0x20;
inline constexpr uint32_t ZipAttrDirectory = 0x10;

// The 32-bit fields saturate at this value; the real one goes into the ZIP64 field.
inline constexpr uint32_t ZipSaturated32 = 0xFFFFFFFFu;
inline constexpr uint16_t ZipSaturated16 = 0xFFFFu;
// Default limit from which a size, offset or position needs ZIP64 (4,294,967,295).
inline constexpr int64_t ZipDefaultZip64Limit = 0xFFFFFFFFll;
// Entry count from which the end record is saturated and the ZIP64 records are written.
inline constexpr int64_t ZipZip64CountLimit = 65535;

// Local file header, 30 bytes.
struct TQZLocalHeader {
  static constexpr int32_t Size = 30;
  uint32_t Signature = ZipLocalHeaderSig;
  uint16_t VersionNeeded = ZipVersion;
  uint16_t Flags = 0;
  uint16_t Method = 0;
  uint16_t ModTime = 0;
  uint16_t ModDate = 0;
  uint32_t Crc32 = 0;
  uint32_t CompressedSize = 0;
  uint32_t UncompressedSize = 0;
  uint16_t NameLength = 0;
  uint16_t ExtraLength = 0;

  void Store(uint8_t* p) const noexcept;
  void Load(const uint8_t* p) noexcept;
};

// Central directory header, 46 bytes.
struct TQZCentralHeader {
  static constexpr int32_t Size = 46;
  uint32_t Signature = ZipCentralHeaderSig;
  uint16_t VersionMadeBy = ZipVersion;
  uint16_t VersionNeeded = ZipVersion;
  uint16_t Flags = 0;
  uint16_t Method = 0;
  uint16_t ModTime = 0;
  uint16_t ModDate = 0;
  uint32_t Crc32 = 0;
  uint32_t CompressedSize = 0;
  uint32_t UncompressedSize = 0;
  uint16_t NameLength = 0;
  uint16_t ExtraLength = 0;
  uint16_t CommentLength = 0;
  uint16_t DiskNumberStart = 0;
  uint16_t InternalAttributes = 0;
  uint32_t ExternalAttributes = 0;
  uint32_t LocalHeaderOffset = 0;

  void Store(uint8_t* p) const noexcept;
  void Load(const uint8_t* p) noexcept;
};

// End of central directory record, 22 bytes (the comment follows).
struct TQZEndRecord {
  static constexpr int32_t Size = 22;
  uint32_t Signature = ZipEndRecordSig;
  uint16_t DiskNumber = 0;
  uint16_t CentralDirDisk = 0;
  uint16_t EntriesOnDisk = 0;
  uint16_t EntriesTotal = 0;
  uint32_t CentralDirSize = 0;
  uint32_t CentralDirOffset = 0;
  uint16_t CommentLength = 0;

  void Store(uint8_t* p) const noexcept;
  void Load(const uint8_t* p) noexcept;
};

// ZIP64 end of central directory record, 56 bytes.
struct TQZZip64EndRecord {
  static constexpr int32_t Size = 56;
  uint32_t Signature = ZipZip64EndRecordSig;
  uint64_t RecordSize = 44;
  uint16_t VersionMadeBy = ZipVersionZip64;
  uint16_t VersionNeeded = ZipVersionZip64;
  uint32_t DiskNumber = 0;
  uint32_t CentralDirDisk = 0;
  uint64_t EntriesOnDisk = 0;
  uint64_t EntriesTotal = 0;
  uint64_t CentralDirSize = 0;
  uint64_t CentralDirOffset = 0;

  void Store(uint8_t* p) const noexcept;
  void Load(const uint8_t* p) noexcept;
};

// ZIP64 end of central directory locator, 20 bytes.
struct TQZZip64Locator {
  static constexpr int32_t Size = 20;
  uint32_t Signature = ZipZip64LocatorSig;
  uint32_t Zip64EndRecordDisk = 0;
  uint64_t Zip64EndRecordOffset = 0;
  uint32_t DiskCount = 1;

  void Store(uint8_t* p) const noexcept;
  void Load(const uint8_t* p) noexcept;
};

// One extra field kept with an entry.
struct TQZExtraFieldDataBlock {
  uint16_t HeaderID = 0;
  std::vector<uint8_t> Data;
};

// Appends extra fields to a byte buffer.
void AppendAESField(std::vector<uint8_t>& out, uint8_t strengthCode, uint16_t actualMethod);
// version 1, CRC-32 of headerName, the UTF-8 name.
void AppendUnicodePathField(std::vector<uint8_t>& out, std::string_view headerName,
                            std::string_view utf8Name);
void AppendMD5Field(std::vector<uint8_t>& out, const TQZMD5Digest& digest);
// The given 64-bit values in order (the caller passes only the saturated ones), then the
// 4-byte disk number start when given (its 2-byte header field is 0xFFFF).
void AppendZip64Field(std::vector<uint8_t>& out, const std::vector<uint64_t>& values,
                      std::optional<uint32_t> diskNumberStart = std::nullopt);

// One directory entry.
struct TQZDirItem {
  TQZCentralHeader Header;
  std::string Name;                            // UTF-8
  std::string Comment;                         // UTF-8
  std::vector<TQZExtraFieldDataBlock> Extras;  // as read from the archive
  int64_t UncompressedSize64 = 0;
  int64_t CompressedSize64 = 0;
  int64_t LocalHeaderOffset64 = 0;
  uint32_t DiskNumberStart64 = 0;
  bool HasZip64 = false;
  TQZMD5Digest MD5{};
  bool HasMD5 = false;
  uint8_t AESStrength = 0;  // 0, 1, 2 for AES-128, -192, -256
  uint16_t AESMethod = 0;   // the method of the data inside the encryption

  // The values, taken from the ZIP64 fields where the 32-bit ones are saturated.
  int64_t CompressedSize() const noexcept;
  int64_t UncompressedSize() const noexcept;
  int64_t LocalHeaderOffset() const noexcept;
  // Saturate at `limit` or more and keep the value in the 64-bit field.
  void SetCompressedSize(int64_t value, int64_t limit = ZipDefaultZip64Limit) noexcept;
  void SetUncompressedSize(int64_t value, int64_t limit = ZipDefaultZip64Limit) noexcept;
  void SetLocalHeaderOffset(int64_t value, int64_t limit = ZipDefaultZip64Limit) noexcept;
  // The MS-DOS folder attribute, or (as Unix tools write it) a directory mode in the high 16
  // bits of the external attributes with a name that ends with "/".
  bool IsFolder() const noexcept;
  bool IsEncrypted() const noexcept { return (Header.Flags & ZipFlagEncrypted) != 0; }
  // The 64-bit values whose 32-bit fields are saturated, in the ZIP64 field's order.
  std::vector<uint64_t> Zip64Values() const;
};

// The ordered entry list with its name index.
class TQZDirArray {
 public:
  TQZDirArray();

  int32_t Count() const noexcept { return static_cast<int32_t>(fItems.size()); }
  // Both raise "Out of range index" outside 0..Count-1.
  TQZDirItem& GetItem(int32_t index);
  const TQZDirItem& GetItem(int32_t index) const;
  void CopyItem(int32_t index, TQZDirItem& item) const;
  // Growing adds empty entries; shrinking drops entries with their index pairs.
  void SetCount(int32_t count);
  void Clear() { SetCount(0); }
  // Renames an entry; "File with %s name already exists in the archive" for a name in use.
  void SetName(int32_t index, const std::string& name);
  // Replaces an entry by a copy of another (its name through SetName).
  void SetItem(int32_t index, const TQZDirItem& item);
  void Delete(int32_t index);
  void CopyFrom(const TQZDirArray& other);
  // Entry numbers, -1 when not found.
  int32_t FindFile(std::string_view name) const;
  int32_t FindFolder(std::string_view name) const;
  void SetCaseSensitive(bool value);
  bool CaseSensitive() const noexcept { return fCaseSensitive; }

 private:
  // Orders names by bytes, or without regard to case under the user's locale.
  struct TNameLess {
    using is_transparent = void;
    bool CaseSensitive = false;
    bool operator()(std::string_view a, std::string_view b) const;
  };
  using TNameIndex = std::map<std::string, int32_t, TNameLess>;
  int32_t Lookup(std::string_view name) const;

  std::vector<TQZDirItem> fItems;
  TNameIndex fIndex{TNameLess{false}};  // name -> entry number; refuses duplicates
  bool fCaseSensitive = false;
};

// The directory of one open archive.
class TQZFileDirManager {
 public:
  explicit TQZFileDirManager(TQZPlainStream* stream);

  void Reset();
  void ReadDirectory();
  // Writes the directory at the end of the stream, or at `at`.
  void WriteDirectory(int64_t at = -1);
  // Size on disk of the entry's Unicode Path field: 9 + the length of its UTF-8 name.
  int32_t UTF8NameFieldLength(int32_t index) const;
  // Takes a copy of the entries before a write; puts it back when the write fails.
  void TakeSnapshot() { Snapshot.CopyFrom(Entries); }
  void RestoreSnapshot() { Entries.CopyFrom(Snapshot); }

  TQZPlainStream* Stream;  // not owned
  TQZDirArray Snapshot;
  TQZDirArray Durable;  // the entries of the last complete archive on the stream
  TQZDirArray Entries;
  std::string Comment;
  TQZZip64Locator Zip64Locator;
  TQZZip64EndRecord Zip64EndRecord;
  TQZEndRecord EndRecord;
  bool IsZip64 = false;
  int64_t CentralDirOffset = 0;
  // Sizes, offsets and positions of this value or more are written as ZIP64 values. Lowered
  // only to exercise the ZIP64 layout with small data.
  int64_t Zip64Limit = ZipDefaultZip64Limit;

 private:
  // Offset of the end record, or -1 when there is none.
  int64_t FindEndRecord();
};

// Name and comment text.
// "\" -> "/"; files lose one trailing separator; folders end with "/".
std::string ZipNormalizeFileName(std::string_view name);
std::string ZipNormalizeFolderName(std::string_view name);
// Stored bytes of a name or comment to UTF-8 (ASCII as is, valid UTF-8 as is, else the OEM
// code page for an MS-DOS host without the UTF-8 flag and code page 437 otherwise).
std::string ZipDecodeText(std::string_view bytes, uint8_t hostByte, uint16_t flags);
// The process's OEM code page (derived from the default locale's ANSI code page).
uint16_t ZipOemCodePage();

// DOS date and time of a local date-time (days since 1899-12-30).
void DateTimeToDos(double dateTime, uint16_t& dosTime, uint16_t& dosDate);
// The current local date-time.
double ZipNowLocal();
// Milliseconds since 1970-01-01 UTC of a DOS local date and time; EConvertError for a DOS
// date or time that makes no valid date.
int64_t DosToUnixMs(uint16_t dosTime, uint16_t dosDate);

}  // namespace qz
