#include "storage/zip_archive.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "core/errors/except_utils.h"
#include "core/log/log.h"
#include "core/text/format.h"
#include "core/text/strutils.h"
#include "storage/zip_crypto.h"
#include "storage/zip_streams.h"

namespace qz {

namespace {

constexpr TQZMessage<0> SArchiveNotOpen = "Archive not open";
constexpr TQZMessage<0> SArchiveDamaged = "Archive is damaged, failed to open";
constexpr TQZMessage<0> SFailedCreateWriteStream = "Failed to create the write stream";
// Name and comment lengths are 16-bit fields of the headers.
constexpr size_t kMaxTextLength = 0xFFFF;
constexpr int32_t kMoveChunk = 1048576;

}  // namespace

TQZZipWriteOptions& TQZZipWriteOptions::operator=(const TQZZipWriteOptions& other) {
  if (this == &other) return *this;
  WipePassword();
  DateTime = other.DateTime;
  Comment = other.Comment;
  CreateFolder = other.CreateFolder;
  ComputeMD5 = other.ComputeMD5;
  Encrypt = other.Encrypt;
  Password = other.Password;
  return *this;
}

void TQZZipWriteOptions::WipePassword() noexcept {
  OPENSSL_cleanse(Password.data(), Password.capacity());
  Password.clear();
}

TQZZipArchive::TQZZipArchive() : fCrypt(std::make_unique<TQZZipCrypt>()) {}

TQZZipArchive::~TQZZipArchive() {
  try {
    Deactivate();
  } catch (const std::exception& e) {
    LogError(std::string("Failed to complete the ZIP archive: ") + e.what());
  }
  if (fWriteStream) fWriteStream->Detach();
}

void TQZZipArchive::SetCompressionLevel(uint8_t level) {
  fCompressionLevel = std::min<uint8_t>(level, 12);
  fCompressionMethod = fCompressionLevel != 0 ? ZipMethodDeflated : ZipMethodStored;
}

void TQZZipArchive::Open(TQZPlainStream* stream, bool caseInsensitive) {
  Deactivate();
  fStream = stream;
  auto dm = std::make_unique<TQZFileDirManager>(stream);
  dm->Zip64Limit = fZip64Limit;
  if (!caseInsensitive) {
    dm->Entries.SetCaseSensitive(true);
    dm->Snapshot.SetCaseSensitive(true);
    dm->Durable.SetCaseSensitive(true);
  }
  dm->ReadDirectory();
  fDirManager = std::move(dm);
  fDirectoryPending = false;
  fDirectoryAtEnd = false;
  if (fDirManager->Entries.Count() > 0) {
    fUseDataDescriptor =
        (fDirManager->Entries.GetItem(0).Header.Flags & ZipFlagDataDescriptor) != 0;
    // New entries go behind this directory: it stays in place until the next one stands.
    fDirectoryAtEnd = true;
  } else {
    fDirManager->CentralDirOffset = 0;
  }
  MarkDurable();
  fActive = true;
}

void TQZZipArchive::CreateNew(TQZPlainStream* stream, bool useDataDescriptor) {
  Deactivate();
  fUseDataDescriptor = useDataDescriptor;
  stream->SetSize(0);
  fStream = stream;
  fDirManager = std::make_unique<TQZFileDirManager>(stream);
  fDirManager->Zip64Limit = fZip64Limit;
  fDirectoryPending = false;
  fDirectoryAtEnd = false;
  MarkDurable();
  fActive = true;
}

void TQZZipArchive::MarkDurable() {
  TQZFileDirManager& dm = *fDirManager;
  dm.Durable.CopyFrom(dm.Entries);
  fDurableEnd = fDirectoryAtEnd ? fStream->GetSize() : 0;
  fDurableDirOffset = dm.CentralDirOffset;
  fDurableUnused = fUnused;
}

void TQZZipArchive::RestoreDurable() noexcept {
  try {
    TQZFileDirManager& dm = *fDirManager;
    fStream->SetSize(fDurableEnd);
    dm.Entries.CopyFrom(dm.Durable);
    dm.CentralDirOffset = fDurableDirOffset;
    fUnused = fDurableUnused;
    fDirectoryAtEnd = fDurableEnd > 0;
    fDirectoryPending = false;
    fRestoreOffset = -1;
  } catch (const std::exception& e) {
    try {
      LogError(std::string("Failed to restore the ZIP archive: ") + e.what());
    } catch (...) {
    }
  }
}

void TQZZipArchive::Deactivate() {
  struct Cleanup {
    TQZZipArchive* a;
    ~Cleanup() {
      a->fActive = false;
      a->fDirManager.reset();
      a->fWritePending = false;
      if (a->fWriteStream) a->fWriteStream->Detach();
      a->fWriteStream = nullptr;
      a->fWriteIndex = -1;
      a->fRestoreOffset = -1;
      a->fUnused.clear();
      a->fDurableUnused.clear();
    }
  } cleanup{this};
  if (fActive && fStream) WriteDirectoryNow();
}

void TQZZipArchive::Close() {
  std::unique_ptr<TQZPlainStream> stream(fStream);
  try {
    Deactivate();
  } catch (...) {
    // An archive that could not be completed never replaces the old file.
    fStream = nullptr;
    if (stream) stream->Abort();
    throw;
  }
  fStream = nullptr;
  if (stream) stream->Commit();
}

void TQZZipArchive::FinishWriteStream() {
  if (!fActive || !fStream) return;
  WriteDirectoryNow();
}

void TQZZipArchive::WriteDirectoryNow() {
  // An entry that cannot be completed is dropped; the entries closed before it still get
  // their directory, so the stream never stays without one.
  std::exception_ptr entryFailure;
  try {
    FinishPendingEntry();
  } catch (...) {
    entryFailure = std::current_exception();
  }
  try {
    CutFailedEntry();
    if (!fUnused.empty()) {
      Compact();
    } else if (fDirectoryPending) {
      fDirManager->WriteDirectory();
      fDirectoryPending = false;
      fDirectoryAtEnd = true;
      MarkDurable();
    }
  } catch (...) {
    // The stream goes back to the last archive that stood complete on it.
    RestoreDurable();
    if (!entryFailure) throw;
  }
  if (entryFailure) std::rethrow_exception(entryFailure);
}

void TQZZipArchive::SetActive(bool value) {
  if (!value) {
    Deactivate();
    return;
  }
  if (fActive) return;
  if (fStream && fStream->GetSize() != 0) {
    Open(fStream, true);
    return;
  }
  ZipError("Failed to constantly open archive");
}

void TQZZipArchive::BeginWrite() {
  // Kept as a guard: every caller finishes the pending entry first, so this never fires today.
  if (fWritePending) ZipError("Adding several files to the archive in parallel is not supported");
  SetActive(true);
  CutFailedEntry();  // what an earlier failure could not cut off yet
  fWritePending = true;
  // An added entry is rolled back by dropping it; a replacement takes a full snapshot.
  fRollbackCount = fDirManager->Entries.Count();
  fRollbackUnused = fUnused.size();
  fRollbackDataEnd = fDirManager->CentralDirOffset;
  fRollbackDirectoryAtEnd = fDirectoryAtEnd;
  fRollbackDirectoryPending = fDirectoryPending;
  fHasSnapshot = false;
}

void TQZZipArchive::RollbackWrite() {
  if (fWriteStream) fWriteStream->Detach();
  fWriteStream = nullptr;
  fWritePending = false;
  fWriteIndex = -1;
  fCrypt->EndEntry();
  if (fHasSnapshot) {
    fDirManager->RestoreSnapshot();
    fHasSnapshot = false;
  } else if (fDirManager->Entries.Count() > fRollbackCount) {
    fDirManager->Entries.SetCount(fRollbackCount);
  }
  if (fUnused.size() > fRollbackUnused) fUnused.resize(fRollbackUnused);
  // An entry that failed while it was being completed changed nothing to write.
  fDirectoryPending = fRollbackDirectoryPending;
}

bool TQZZipArchive::EncryptorHoldsKeys() const noexcept { return fCrypt->HoldsKeys(); }

void TQZZipArchive::CheckEntryText(const std::string& name, std::string_view comment) const {
  // Names are written as UTF-8 (flag bit 11): other bytes would make the archive unreadable
  // to other tools.
  if (QZ_ZipCrypt::HasNonAsciiChars(name) && Utf8ToUtf16(name, TQZUtfInvalid::Reject).empty())
    ZipError("Entry name is not valid UTF-8");
  if (name.size() > kMaxTextLength)
    ZipError(Format("Entry name longer than 65535 bytes: %d bytes",
                    {static_cast<int64_t>(name.size())}));
  if (comment.size() > kMaxTextLength)
    ZipError(Format("Entry comment longer than 65535 bytes: %d bytes",
                    {static_cast<int64_t>(comment.size())}));
}

const std::string& TQZZipArchive::Comment() const {
  static const std::string empty;
  return fDirManager ? fDirManager->Comment : empty;
}

void TQZZipArchive::SetComment(std::string_view comment) {
  if (!fActive) ZipError(SArchiveNotOpen);
  if (comment.size() > kMaxTextLength)
    ZipError(Format("Archive comment longer than 65535 bytes: %d bytes",
                    {static_cast<int64_t>(comment.size())}));
  if (fDirManager->Comment == comment) return;
  fDirManager->Comment = std::string(comment);
  // The comment stands in the end record: the directory is written again at the next flush,
  // behind the one on disk, which stays in place until the new one stands.
  if (fDirectoryAtEnd) {
    const int64_t end = fStream->GetSize();
    const int64_t dir = fDirManager->CentralDirOffset;
    if (end > dir) fUnused.emplace_back(dir, end - dir);
    fDirManager->CentralDirOffset = end;
    fDirectoryAtEnd = false;
  }
  // An archive without entries stays an empty stream.
  if (fDirManager->Entries.Count() > 0 || !fUnused.empty()) fDirectoryPending = true;
}

// ---------------------------------------------------------------------------------------
// Adding entries

int32_t TQZZipArchive::AddEntry(const std::string& name, double dateTime, std::string_view comment,
                                bool encrypt, uint8_t strength, uint16_t method) {
  TQZDirArray& entries = fDirManager->Entries;
  if (name.empty()) return -1;
  const bool wasEmpty = entries.Count() == 0;
  const int32_t index = entries.Count();
  const bool folder = !name.empty() && name.back() == '/';
  entries.SetCount(index + 1);
  try {
    entries.SetName(index, name);
  } catch (...) {
    entries.SetCount(index);
    throw;
  }
  TQZDirItem& item = entries.GetItem(index);
  item.Comment = std::string(comment);
  TQZCentralHeader& h = item.Header;
  h = TQZCentralHeader{};
  if (encrypt) {
    h.Method = ZipMethodAES;
    h.Flags |= ZipFlagEncrypted;
    item.AESStrength = strength;
    item.AESMethod = method;
  } else {
    h.Method = method;
  }
  if (fUseDataDescriptor && !folder) h.Flags |= ZipFlagDataDescriptor;
  DateTimeToDos(dateTime, h.ModTime, h.ModDate);
  h.Crc32 = folder ? 0 : 0xFFFFFFFFu;
  if (QZ_ZipCrypt::HasNonAsciiChars(item.Name) || QZ_ZipCrypt::HasNonAsciiChars(item.Comment))
    h.Flags |= ZipFlagUTF8;
  h.NameLength = static_cast<uint16_t>(std::min<size_t>(item.Name.size(), 0xFFFF));
  h.CommentLength = static_cast<uint16_t>(std::min<size_t>(item.Comment.size(), 0xFFFF));
  h.ExternalAttributes = folder ? ZipAttrDirectory : ZipAttrArchive;

  // Behind the data; behind a directory on disk, which then stays in place until the next
  // one is written (so that a failed update cuts the stream back to it).
  int64_t offset = wasEmpty && fUnused.empty() ? 0 : fDirManager->CentralDirOffset;
  if (fDirectoryAtEnd) {
    const int64_t end = fStream->GetSize();
    if (end > offset) fUnused.emplace_back(offset, end - offset);
    offset = end;
    fDirectoryAtEnd = false;
  }
  item.SetLocalHeaderOffset(offset, fZip64Limit);
  if (offset >= fZip64Limit) {
    // The central header carries the offset in a ZIP64 field.
    h.VersionNeeded = ZipVersionZip64;
    h.VersionMadeBy = static_cast<uint16_t>((h.VersionMadeBy & 0xFF00) | ZipVersionZip64);
  }
  // From here on a directory on disk is gone until it is written again; a failure puts it
  // back by cutting the stream at the offset.
  fRestoreOffset = offset;
  fStream->Seek(offset, soBeginning);
  fStream->SetSize(offset);
  fWriteIndex = index;
  fLocalHasZip64 = false;
  WriteLocalHeader(offset);
  return index;
}

void TQZZipArchive::WriteLocalHeader(int64_t offset) {
  const TQZDirItem& item = fDirManager->Entries.GetItem(fWriteIndex);
  const bool descriptor = (item.Header.Flags & ZipFlagDataDescriptor) != 0;
  TQZLocalHeader& lh = fLocalHeader;
  lh = TQZLocalHeader{};
  lh.VersionNeeded = item.Header.VersionNeeded;
  lh.Flags = item.Header.Flags;
  lh.Method = item.Header.Method;
  lh.ModTime = item.Header.ModTime;
  lh.ModDate = item.Header.ModDate;
  if (!descriptor) {
    lh.Crc32 = item.Header.Crc32;
    lh.CompressedSize = item.Header.CompressedSize;
    lh.UncompressedSize = item.Header.UncompressedSize;
  }
  std::string_view name(item.Name.data(), std::min<size_t>(item.Name.size(), 0xFFFF));
  lh.NameLength = static_cast<uint16_t>(name.size());

  std::vector<uint8_t> extra;
  if (fLocalHasZip64) {
    // Both sizes, as the format asks of a local header; zeros when a descriptor follows.
    std::vector<uint64_t> sizes{0, 0};
    if (!descriptor) {
      sizes[0] = static_cast<uint64_t>(item.UncompressedSize());
      sizes[1] = static_cast<uint64_t>(item.CompressedSize());
      lh.CompressedSize = ZipSaturated32;
      lh.UncompressedSize = ZipSaturated32;
    }
    AppendZip64Field(extra, sizes);
  }
  if (item.IsEncrypted()) AppendAESField(extra, item.AESStrength, item.AESMethod);
  if (item.Header.Flags & ZipFlagUTF8) AppendUnicodePathField(extra, name, name);
  lh.ExtraLength = static_cast<uint16_t>(extra.size());

  std::vector<uint8_t> buf(TQZLocalHeader::Size);
  lh.Store(buf.data());
  buf.insert(buf.end(), name.begin(), name.end());
  buf.insert(buf.end(), extra.begin(), extra.end());
  fStream->Seek(offset, soBeginning);
  ZipWriteExact(*fStream, buf.data(), static_cast<int64_t>(buf.size()));
}

std::unique_ptr<TQZZipOutputStream> TQZZipArchive::CreateWriteStream(
    std::string_view name, const TQZZipWriteOptions& options) {
  return CreateWriteStreamEx(name, fCompressionLevel, options);
}

std::unique_ptr<TQZZipOutputStream> TQZZipArchive::CreateWriteStreamEx(
    std::string_view name, uint8_t level, const TQZZipWriteOptions& options) {
  const std::string n = ZipNormalizeFileName(name);
  CheckEntryText(n, options.Comment);
  if (!fActive) SetActive(true);
  if (options.CreateFolder) {
    size_t slash = n.rfind('/');
    if (slash != std::string::npos) AddFolder(n.substr(0, slash + 1));
  }
  FinishPendingEntry();
  BeginWrite();
  int32_t existing = fDirManager->Entries.FindFile(n);
  if (existing >= 0 && !fDirManager->Entries.GetItem(existing).IsFolder()) ReplaceEntry(existing);
  const double dateTime = std::isnan(options.DateTime) ? ZipNowLocal() : options.DateTime;
  try {
    level = std::min<uint8_t>(level, 12);
    const uint16_t method = level != 0 ? ZipMethodDeflated : ZipMethodStored;
    const uint8_t strength =
        options.Encrypt ? QZ_ZipCrypt::ChooseStrength(options.Password.size()) : 0;
    int32_t index = AddEntry(n, dateTime, options.Comment, options.Encrypt, strength, method);
    fDirManager->Entries.GetItem(index);  // "Out of range index" for an empty name
    std::unique_ptr<TQZZipOutputStream> stream(new TQZZipOutputStream(
        *this, index, level, options.ComputeMD5, options.Encrypt, options.Password));
    fWriteStream = stream.get();
    return stream;
  } catch (...) {
    DropPendingEntry();
    ZipErrorInner(SFailedCreateWriteStream);
  }
}

void TQZZipArchive::AddFolder(std::string_view name, double dateTime, std::string_view comment) {
  const std::string n = ZipNormalizeFolderName(name);
  if (n.empty()) return;
  CheckEntryText(n, comment);
  if (!fActive) SetActive(true);
  if (fDirManager->Entries.FindFolder(n) >= 0) return;
  FinishPendingEntry();
  BeginWrite();
  if (std::isnan(dateTime)) dateTime = ZipNowLocal();
  try {
    int32_t index = AddEntry(n, dateTime, comment, false, 0, ZipMethodStored);
    fDirManager->Entries.GetItem(index);
    fDirManager->CentralDirOffset = fStream->Seek(0, soEnd);
    fWritePending = false;
    fWriteIndex = -1;
    fDirectoryPending = true;
    fRestoreOffset = -1;
  } catch (...) {
    DropPendingEntry();
    ZipErrorInner(SFailedCreateWriteStream);
  }
}

void TQZZipArchive::ReplaceEntry(int32_t index) {
  // Inside the write bracket of the new entry: the old entry leaves the directory but keeps
  // its bytes until the new layout is in place, so a failed update rolls back to it.
  TQZDirArray& entries = fDirManager->Entries;
  const int64_t dirOffset = fDirManager->CentralDirOffset;
  fDirManager->TakeSnapshot();
  fHasSnapshot = true;
  try {
    const TQZDirItem& item = entries.GetItem(index);
    const int64_t offset = item.LocalHeaderOffset();
    // The entry ends where the next entry or unused range begins, or at the directory.
    int64_t end = dirOffset;
    for (int32_t i = 0; i < entries.Count(); ++i) {
      const int64_t o = entries.GetItem(i).LocalHeaderOffset();
      if (o > offset && o < end) end = o;
    }
    for (const auto& [start, length] : fUnused)
      if (start > offset && start < end) end = start;
    uint8_t raw[TQZLocalHeader::Size];
    fStream->Seek(offset, soBeginning);
    ZipReadExact(*fStream, raw, TQZLocalHeader::Size);
    TQZLocalHeader lh;
    lh.Load(raw);
    if (lh.Signature != ZipLocalHeaderSig) ZipError(SArchiveDamaged);
    const int64_t dataEnd =
        offset + TQZLocalHeader::Size + lh.NameLength + lh.ExtraLength + item.CompressedSize();
    if (end < dataEnd || end > dirOffset) ZipError(SArchiveDamaged);
    entries.Delete(index);
    fUnused.emplace_back(offset, end - offset);
  } catch (...) {
    RollbackWrite();
    ZipErrorInner("Failed to update file headers");
  }
}

namespace {

// Copies count bytes within the stream from `from` to `to` (the ranges do not overlap, or
// `to` lies below `from`).
void MoveBytes(TQZPlainStream& stream, int64_t from, int64_t to, int64_t count) {
  std::vector<uint8_t> chunk;
  while (count > 0) {
    int32_t n = static_cast<int32_t>(std::min<int64_t>(kMoveChunk, count));
    chunk.resize(static_cast<size_t>(n));
    stream.Seek(from, soBeginning);
    ZipReadExact(stream, chunk.data(), n);
    stream.Seek(to, soBeginning);
    ZipWriteExact(stream, chunk.data(), n);
    from += n;
    to += n;
    count -= n;
  }
}

}  // namespace

void TQZZipArchive::Compact() {
  if (fUnused.empty()) return;
  TQZDirArray& entries = fDirManager->Entries;
  const int64_t dataEnd = fDirManager->CentralDirOffset;
  int64_t first = dataEnd;
  for (const auto& range : fUnused) first = std::min(first, range.first);
  // The entries from the first unused range on, in file order, with their extents.
  struct TPart {
    int32_t Index;
    int64_t Offset;
    int64_t Length;
  };
  std::vector<TPart> parts;
  for (int32_t i = 0; i < entries.Count(); ++i) {
    const int64_t o = entries.GetItem(i).LocalHeaderOffset();
    if (o >= first) parts.push_back({i, o, 0});
  }
  std::sort(parts.begin(), parts.end(),
            [](const TPart& a, const TPart& b) { return a.Offset < b.Offset; });
  for (size_t k = 0; k < parts.size(); ++k) {
    int64_t end = k + 1 < parts.size() ? parts[k + 1].Offset : dataEnd;
    for (const auto& [start, length] : fUnused)
      if (start > parts[k].Offset && start < end) end = start;
    parts[k].Length = end - parts[k].Offset;
  }
  auto placeAt = [&](int64_t base) {
    for (const TPart& part : parts) {
      entries.GetItem(part.Index).SetLocalHeaderOffset(base, fZip64Limit);
      base += part.Length;
    }
  };

  // 1. The layout as it is gets its directory: a complete archive with unused ranges.
  if (!fDirectoryAtEnd) {
    fDirManager->WriteDirectory(dataEnd);
    fDirectoryPending = false;
    fDirectoryAtEnd = true;
    MarkDurable();
  }
  const int64_t copyStart = fStream->Seek(0, soEnd);
  // 2. The entries behind the first unused range are copied, packed, behind that directory,
  //    and a directory of the copies follows: again a complete archive.
  int64_t to = copyStart;
  for (const TPart& part : parts) {
    MoveBytes(*fStream, part.Offset, to, part.Length);
    to += part.Length;
  }
  placeAt(copyStart);
  fDirManager->WriteDirectory(to);
  const int64_t copyEnd = to;
  fUnused.assign(1, {first, copyStart - first});
  MarkDurable();
  // 3. The copies move down to the first unused range (below them), their final directory
  //    goes behind them (still below the copies), and the stream is cut after it.
  MoveBytes(*fStream, copyStart, first, copyEnd - copyStart);
  const int64_t packedEnd = first + (copyEnd - copyStart);
  placeAt(first);
  fDirManager->WriteDirectory(packedEnd);
  fStream->SetSize(fStream->Seek(0, soCurrent));
  fUnused.clear();
  MarkDurable();
}

void TQZZipArchive::CutFailedEntry() {
  if (fRestoreOffset < 0 || !fDirManager) return;
  fStream->SetSize(fRestoreOffset);
  fDirManager->CentralDirOffset = fRollbackDataEnd;
  fDirectoryAtEnd = fRollbackDirectoryAtEnd;
  fRestoreOffset = -1;
}

void TQZZipArchive::ShiftUp(int64_t from, int64_t by) {
  int64_t end = fStream->GetSize();
  std::vector<uint8_t> chunk;
  while (end > from) {
    int32_t n = static_cast<int32_t>(std::min<int64_t>(kMoveChunk, end - from));
    chunk.resize(static_cast<size_t>(n));
    fStream->Seek(end - n, soBeginning);
    ZipReadExact(*fStream, chunk.data(), n);
    fStream->Seek(end - n + by, soBeginning);
    ZipWriteExact(*fStream, chunk.data(), n);
    end -= n;
  }
}

void TQZZipArchive::FinishPendingEntry() {
  if (!fWritePending) return;
  try {
    if (fWriteStream && !fWriteStream->Finished()) fWriteStream->Commit();
    FinishEntry();
  } catch (...) {
    DropPendingEntry();
    throw;
  }
}

void TQZZipArchive::DropPendingEntry() noexcept {
  // Leave a complete archive of the other entries behind. When even that fails, the
  // directory stays marked as missing: Deactivate tries again and Close throws the content
  // away rather than committing it.
  RollbackWrite();
  try {
    CutFailedEntry();
  } catch (const std::exception& e) {
    try {
      LogError(std::string("Failed to restore the ZIP directory: ") + e.what());
    } catch (...) {
    }
  }
}

void TQZZipArchive::AbortWriteStream(TQZZipOutputStream* stream) noexcept {
  if (stream == fWriteStream && fWritePending) DropPendingEntry();
}

void TQZZipArchive::FinishEntry() {
  TQZDirItem& item = fDirManager->Entries.GetItem(fWriteIndex);
  const int64_t offset = item.LocalHeaderOffset();
  const bool zip64 = item.CompressedSize() >= fZip64Limit || item.UncompressedSize() >= fZip64Limit;
  bool descriptor = (item.Header.Flags & ZipFlagDataDescriptor) != 0;
  if (descriptor && item.CompressedSize() == 0) {
    // No data, so no descriptor either: the headers must not announce one.
    item.Header.Flags &= static_cast<uint16_t>(~ZipFlagDataDescriptor);
    descriptor = false;
  }
  if (zip64 || item.Header.LocalHeaderOffset == ZipSaturated32) {
    item.Header.VersionNeeded = std::max(item.Header.VersionNeeded, ZipVersionZip64);
    item.Header.VersionMadeBy = static_cast<uint16_t>(
        (item.Header.VersionMadeBy & 0xFF00) |
        std::max<uint16_t>(item.Header.VersionMadeBy & 0xFF, ZipVersionZip64));
    if (zip64 && !fLocalHasZip64) {
      // The local header needs a ZIP64 field: make room for it behind the name.
      ShiftUp(offset + TQZLocalHeader::Size + fLocalHeader.NameLength, 20);
      fLocalHasZip64 = true;
    }
  }
  int64_t end = fStream->Seek(0, soEnd);
  if (descriptor) {
    uint8_t dd[24];
    uint8_t* p = dd;
    auto put = [&p](uint64_t v, int bytes) {
      for (int i = 0; i < bytes; ++i) *p++ = static_cast<uint8_t>(v >> (8 * i));
    };
    put(ZipDataDescriptorSig, 4);
    put(item.Header.Crc32, 4);
    put(static_cast<uint64_t>(item.CompressedSize()), zip64 ? 8 : 4);
    put(static_cast<uint64_t>(item.UncompressedSize()), zip64 ? 8 : 4);
    fStream->Seek(end, soBeginning);
    ZipWriteExact(*fStream, dd, p - dd);
    end += p - dd;
  }
  // The directory follows the data when the archive is flushed or closed.
  fDirManager->CentralDirOffset = end;
  fDirectoryPending = true;
  WriteLocalHeader(offset);
  fRestoreOffset = -1;
  fCrypt->EndEntry();
  fWritePending = false;
  fWriteIndex = -1;
  if (fWriteStream) fWriteStream->Detach();
  fWriteStream = nullptr;
}

void TQZZipArchive::OnWriteStreamGone(TQZZipOutputStream* stream) noexcept {
  if (stream != fWriteStream) return;
  try {
    FinishPendingEntry();
  } catch (const std::exception& e) {
    LogError(std::string("Failed to complete the ZIP entry: ") + e.what());
  }
  if (fWriteStream == stream) fWriteStream = nullptr;
}

// ---------------------------------------------------------------------------------------
// Reading

bool TQZZipArchive::FileExists(std::string_view name) const {
  if (!fDirManager) return false;
  int32_t i = fDirManager->Entries.FindFile(name);
  return i >= 0 && !fDirManager->Entries.GetItem(i).IsFolder();
}

bool TQZZipArchive::OpenReadStream(std::string_view name,
                                   std::unique_ptr<TQZZipInputStream>& stream,
                                   std::string_view password) {
  stream.reset();
  if (!fActive) ZipError(SArchiveNotOpen);
  if (fWritePending) ZipError("Failed to create a read stream until the write stream is finished");
  int32_t index = fDirManager->Entries.FindFile(name);
  if (index < 0 || fDirManager->Entries.GetItem(index).IsFolder()) return false;
  stream.reset(new TQZZipInputStream(*this, index, password));
  return true;
}

int32_t TQZZipArchive::EntryCount() const { return fDirManager ? fDirManager->Entries.Count() : 0; }

const TQZDirItem* TQZZipArchive::GetEntry(int32_t index) const {
  if (!fDirManager || index < 0 || index >= fDirManager->Entries.Count()) return nullptr;
  return &fDirManager->Entries.GetItem(index);
}

bool TQZZipArchive::GetEntryInfo(int32_t index, TQZZipEntryInfo& info) const {
  const TQZDirItem* item = GetEntry(index);
  if (!item) return false;
  info.CompressedSize = item->CompressedSize();
  info.UncompressedSize = item->UncompressedSize();
  info.IsFolder = item->IsFolder();
  info.FileName = item->Name;
  info.ModifiedTime = DosToUnixMs(item->Header.ModTime, item->Header.ModDate);
  return true;
}

bool TQZZipArchive::GetEntryInfo(std::string_view name, TQZZipEntryInfo& info) const {
  if (!fDirManager) return false;
  int32_t index = fDirManager->Entries.FindFile(name);
  if (index < 0) index = fDirManager->Entries.FindFolder(name);
  return GetEntryInfo(index, info);
}

}  // namespace qz
