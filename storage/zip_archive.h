// ZIP archives on a plain stream: opening, creating and extending an archive entry by entry,
// with one write stream per new entry and read streams for existing entries. The central
// directory is written once, when the archive is flushed (FinishWriteStream), deactivated or
// closed: until then the stream holds the entries' data without a directory (saves that must
// survive an interruption go through a temporary file, or flush what they have finished).
//
// Updates of an archive that has a directory on disk leave that directory in place until the
// next one stands: new entries go behind it, a replaced entry keeps its bytes, and the flush
// packs the entries (copying them behind the directory first, then down), so that a failure
// at any step leaves the stream holding the archive as it was or as updated, never a broken
// one.
//
// Errors are raised as the run time's base exception class ("Wrong password" as EStackLess,
// the refusals of the entry streams as EStreamError).
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/plain_stream.h"
#include "storage/zip_format.h"

namespace qz {

class TQZZipCrypt;
class TQZZipOutputStream;
class TQZZipInputStream;

// What GetEntryInfo tells about one entry.
struct TQZZipEntryInfo {
  int64_t CompressedSize = 0;
  int64_t UncompressedSize = 0;
  bool IsFolder = false;
  std::string FileName;
  int64_t ModifiedTime = 0;  // milliseconds since 1970-01-01 UTC
};

// The arguments of a new file entry. A NaN date-time stands for the current local time.
// The password's bytes are overwritten when an options value is destroyed or assigned over.
struct TQZZipWriteOptions {
  TQZZipWriteOptions() = default;
  TQZZipWriteOptions(const TQZZipWriteOptions&) = default;
  TQZZipWriteOptions& operator=(const TQZZipWriteOptions& other);
  ~TQZZipWriteOptions() { WipePassword(); }
  // Overwrites the password's bytes with zeros and empties it.
  void WipePassword() noexcept;

  double DateTime = std::nan("");  // local date-time, days since 1899-12-30
  std::string Comment;
  bool CreateFolder = false;  // add a folder entry for the name's parent first
  bool ComputeMD5 = false;
  bool Encrypt = false;
  std::string Password;  // UTF-8
};

class TQZZipArchive {
 public:
  TQZZipArchive();
  ~TQZZipArchive();
  TQZZipArchive(const TQZZipArchive&) = delete;
  TQZZipArchive& operator=(const TQZZipArchive&) = delete;

  // Level 0 stores; 1..12 deflate (see the level table in the source). 2 after creation.
  void SetCompressionLevel(uint8_t level);
  uint8_t CompressionLevel() const noexcept { return fCompressionLevel; }
  uint16_t CompressionMethod() const noexcept { return fCompressionMethod; }
  bool UseDataDescriptor() const noexcept { return fUseDataDescriptor; }
  bool Active() const noexcept { return fActive; }

  // Reads the directory of stream (the archive frees the stream only in Close). Names are
  // compared without regard to case unless caseInsensitive is false.
  void Open(TQZPlainStream* stream, bool caseInsensitive = true);
  // Starts an empty archive on stream (its size is set to 0).
  void CreateNew(TQZPlainStream* stream, bool useDataDescriptor = false);
  // Finishes a pending entry, writes the directory when entries changed (as
  // FinishWriteStream) and drops the directory.
  void Deactivate();
  // Deactivate, then commits (a file stream that replaces an existing file puts its content
  // in place now; failures raise) and frees the stream.
  void Close();

  // Adds a file entry (replacing one of the same name) and answers its write stream, owned
  // by the caller. The entry is complete when the stream is finished or freed, or the next
  // entry begins.
  std::unique_ptr<TQZZipOutputStream> CreateWriteStream(std::string_view name,
                                                        const TQZZipWriteOptions& options = {});
  std::unique_ptr<TQZZipOutputStream> CreateWriteStreamEx(std::string_view name, uint8_t level,
                                                          const TQZZipWriteOptions& options = {});
  // Finishes a pending entry and writes the directory of the entries so far: the stream is
  // then a complete archive. Entries that replaced others are packed over the old ones here.
  // A failure cuts the stream back to the last complete archive on it and raises.
  void FinishWriteStream();
  // Adds a folder entry unless one of that name exists.
  void AddFolder(std::string_view name, double dateTime = std::nan(""),
                 std::string_view comment = {});
  bool FileExists(std::string_view name) const;
  // False when no file entry has that name; else a read stream owned by the caller.
  bool OpenReadStream(std::string_view name, std::unique_ptr<TQZZipInputStream>& stream,
                      std::string_view password = {});
  int32_t EntryCount() const;
  // The entry, or nullptr outside the range.
  const TQZDirItem* GetEntry(int32_t index) const;
  bool GetEntryInfo(std::string_view name, TQZZipEntryInfo& info) const;
  bool GetEntryInfo(int32_t index, TQZZipEntryInfo& info) const;

  // The archive comment (written with the next directory).
  const std::string& Comment() const;
  // The archive comment; written with the directory at the next flush, deactivation or close.
  void SetComment(std::string_view comment);

  // Sizes, offsets and positions of this value or more are written in ZIP64 form (default
  // 4,294,967,295). Lowering it exercises the ZIP64 layout with small data.
  void SetZip64Limit(int64_t limit) noexcept { fZip64Limit = limit; }
  int64_t Zip64Limit() const noexcept { return fZip64Limit; }

  // True while the archive's encryptor holds key material of an entry (a write of an
  // encrypted entry is under way). For checks that keys are wiped when an entry ends.
  bool EncryptorHoldsKeys() const noexcept;

 private:
  friend class TQZZipOutputStream;
  friend class TQZZipInputStream;

  void SetActive(bool value);
  // Finishes a pending entry and writes the directory when it is due.
  void WriteDirectoryNow();
  // Completes the entry under way, if any, without writing the directory.
  void FinishPendingEntry();
  void BeginWrite();
  void RollbackWrite();
  int32_t AddEntry(const std::string& name, double dateTime, std::string_view comment, bool encrypt,
                   uint8_t strength, uint16_t method);
  // Takes an existing entry out of the directory for the entry being added; its bytes become
  // an unused range.
  void ReplaceEntry(int32_t index);
  // Packs the entries over the unused ranges and writes the directory. Every step leaves a
  // complete archive of the current entries on the stream: the entries behind the first
  // unused range are copied behind the directory first, with a directory of their own, and
  // only then moved down.
  void Compact();
  void FinishEntry();
  // Moves everything from `from` to the end of the stream `by` bytes up.
  void ShiftUp(int64_t from, int64_t by);
  void WriteLocalHeader(int64_t offset);
  void OnWriteStreamGone(TQZZipOutputStream* stream) noexcept;
  void AbortWriteStream(TQZZipOutputStream* stream) noexcept;
  void DropPendingEntry() noexcept;
  // Cuts the stream where a failed entry began.
  void CutFailedEntry();
  // Notes the entries and the stream size as the last complete archive on the stream.
  void MarkDurable();
  // Cuts the stream back to the last complete archive and takes up its entries again.
  void RestoreDurable() noexcept;
  // Refuses a name that is not UTF-8 and texts beyond the 16-bit length fields.
  void CheckEntryText(const std::string& name, std::string_view comment) const;

  bool fUseDataDescriptor = false;
  uint8_t fCompressionLevel = 2;
  uint16_t fCompressionMethod = ZipMethodDeflated;
  // The entries changed since the directory was last written.
  bool fDirectoryPending = false;
  // How a failed write goes back: entries beyond this count are dropped, or the snapshot
  // taken by a replacement is put back.
  int32_t fRollbackCount = 0;
  size_t fRollbackUnused = 0;
  int64_t fRollbackDataEnd = 0;
  bool fRollbackDirectoryAtEnd = false;
  bool fRollbackDirectoryPending = false;
  // The stream ends with the directory of the entries (new entries go behind it).
  bool fDirectoryAtEnd = false;
  // The last complete archive on the stream: its size (0: empty), directory offset and
  // unused ranges; its entries are the directory manager's Durable.
  int64_t fDurableEnd = 0;
  int64_t fDurableDirOffset = 0;
  std::vector<std::pair<int64_t, int64_t>> fDurableUnused;
  // Byte ranges (offset, length) of replaced entries that no directory entry uses any more.
  std::vector<std::pair<int64_t, int64_t>> fUnused;
  bool fHasSnapshot = false;
  std::unique_ptr<TQZZipCrypt> fCrypt;
  TQZPlainStream* fStream = nullptr;
  std::unique_ptr<TQZFileDirManager> fDirManager;
  bool fActive = false;
  TQZZipOutputStream* fWriteStream = nullptr;
  bool fWritePending = false;
  int32_t fWriteIndex = -1;  // the entry being written
  TQZLocalHeader fLocalHeader;
  bool fLocalHasZip64 = false;  // the entry's local header carries a ZIP64 field
  int64_t fZip64Limit = ZipDefaultZip64Limit;
  // Where the stream must be cut to drop the entry under way (-1: the directory on disk is
  // complete); whether the stream then gets a directory even without entries.
  int64_t fRestoreOffset = -1;
};

}  // namespace qz
