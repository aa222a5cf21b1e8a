#include "storage/zip_archive.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include "core/except_utils.h"
#include "core/format.h"
#include "core/log.h"
#include "core/strutils.h"
#include "storage/zip_crypto.h"
#include "storage/zip_streams.h"

namespace qz {

namespace {

constexpr std::string_view SArchiveNotOpen = "Archive not open";
constexpr std::string_view SArchiveDamaged = "Archive is damaged, failed to open";
constexpr std::string_view SFailedCreateWriteStream = "Failed to create the write stream";
constexpr std::string_view SArchiveIncomplete = "Failed to complete the ZIP archive";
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
  }
  dm->ReadDirectory();
  fDirManager = std::move(dm);
  if (fDirManager->Entries.Count() > 0) {
    fUseDataDescriptor =
        (fDirManager->Entries.GetItem(0).Header.Flags & ZipFlagDataDescriptor) != 0;
  }
  fDirectoryPending = false;
  fActive = true;
}

void TQZZipArchive::CreateNew(TQZPlainStream* stream, bool useDataDescriptor) {
  Deactivate();
  fUseDataDescriptor = useDataDescriptor;
  stream->SetSize(0);
  fStream = stream;
  fDirManager = std::make_unique<TQZFileDirManager>(stream);
  fDirManager->Zip64Limit = fZip64Limit;
  fActive = true;
  fDirectoryPending = false;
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
      a->fDamaged = false;
    }
  } cleanup{this};
  if (fActive && fStream && !fDamaged) WriteDirectoryNow();
}

void TQZZipArchive::Close() {
  std::unique_ptr<TQZPlainStream> stream(fStream);
  const bool damaged = fDamaged;
  try {
    Deactivate();
    if (damaged) ZipError(SArchiveIncomplete);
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
  if (fDamaged) ZipError(SArchiveIncomplete);
  WriteDirectoryNow();
}

void TQZZipArchive::WriteDirectoryNow() {
  FinishPendingEntry();
  // A failed write whose directory could not be put back yet gets a second try here.
  RestoreDirectory();
  if (!fDirectoryPending) return;
  fDirManager->WriteDirectory();
  fDirectoryPending = false;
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
  if (fDamaged) ZipError(SArchiveIncomplete);
  SetActive(true);
  RestoreDirectory();  // a directory that an earlier failure left missing
  fWritePending = true;
  // An added entry is rolled back by dropping it; a replacement takes a full snapshot.
  fRollbackCount = fDirManager->Entries.Count();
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
  fDirManager->Comment = std::string(comment);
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

  const int64_t offset = wasEmpty ? 0 : fDirManager->CentralDirOffset;
  item.SetLocalHeaderOffset(offset, fZip64Limit);
  if (offset >= fZip64Limit) {
    // The central header carries the offset in a ZIP64 field.
    h.VersionNeeded = ZipVersionZip64;
    h.VersionMadeBy = static_cast<uint16_t>((h.VersionMadeBy & 0xFF00) | ZipVersionZip64);
  }
  // From here on a directory on disk is gone until it is written again; a failure puts it
  // back by cutting the stream at the offset.
  fRestoreNeedsDirectory = !wasEmpty || fStream->GetSize() > 0;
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
  int32_t existing = fDirManager->Entries.FindFile(n);
  if (existing >= 0 && !fDirManager->Entries.GetItem(existing).IsFolder()) ReplaceEntry(existing);
  FinishPendingEntry();
  BeginWrite();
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
  FinishPendingEntry();
  BeginWrite();
  TQZDirArray& entries = fDirManager->Entries;
  int64_t offset = 0;
  int64_t span = 0;
  const int64_t dirOffset = fDirManager->CentralDirOffset;
  fDirManager->TakeSnapshot();
  fHasSnapshot = true;
  try {
    const TQZDirItem& item = entries.GetItem(index);
    offset = item.LocalHeaderOffset();
    if (entries.Count() == 1) {
      span = dirOffset - offset;
    } else {
      uint8_t raw[TQZLocalHeader::Size];
      fStream->Seek(offset, soBeginning);
      ZipReadExact(*fStream, raw, TQZLocalHeader::Size);
      TQZLocalHeader lh;
      lh.Load(raw);
      if (lh.Signature != ZipLocalHeaderSig) ZipError(SArchiveDamaged);
      int64_t pos =
          offset + TQZLocalHeader::Size + lh.NameLength + lh.ExtraLength + item.CompressedSize();
      if (lh.Flags & ZipFlagDataDescriptor) {
        uint8_t tail[28];
        fStream->Seek(pos, soBeginning);
        int32_t got = fStream->Read(tail, sizeof tail);
        int32_t k = 12;  // a descriptor holds at least CRC and two sizes
        for (; k + 4 <= got; ++k) {
          uint32_t sig = static_cast<uint32_t>(tail[k]) |
                         (static_cast<uint32_t>(tail[k + 1]) << 8) |
                         (static_cast<uint32_t>(tail[k + 2]) << 16) |
                         (static_cast<uint32_t>(tail[k + 3]) << 24);
          if (sig == ZipLocalHeaderSig || sig == ZipCentralHeaderSig) break;
        }
        pos += k + 4 <= got ? k : got;
      }
      span = pos - offset;
    }
    if (span < 0 || offset + span > dirOffset) ZipError(SArchiveDamaged);
    entries.Delete(index);
    for (int32_t i = 0; i < entries.Count(); ++i) {
      TQZDirItem& other = entries.GetItem(i);
      int64_t o = other.LocalHeaderOffset();
      if (o > offset) other.SetLocalHeaderOffset(o - span, fZip64Limit);
    }
  } catch (...) {
    RollbackWrite();
    ZipErrorInner("Failed to update file headers");
  }
  // The entries now describe the data as it will be after the move, so the snapshot is no
  // way back. A move that fails half-way leaves data that no directory describes: the
  // archive is damaged (Close throws its content away). A failure after the move only costs
  // the directory, which is written again at the next chance.
  fWritePending = false;
  fWriteIndex = -1;
  fHasSnapshot = false;
  std::vector<uint8_t> chunk;
  int64_t from = offset + span;
  int64_t to = offset;
  try {
    while (from < dirOffset) {
      int32_t n = static_cast<int32_t>(std::min<int64_t>(kMoveChunk, dirOffset - from));
      chunk.resize(static_cast<size_t>(n));
      fStream->Seek(from, soBeginning);
      ZipReadExact(*fStream, chunk.data(), n);
      fStream->Seek(to, soBeginning);
      ZipWriteExact(*fStream, chunk.data(), n);
      from += n;
      to += n;
    }
  } catch (...) {
    fDamaged = true;
    throw;
  }
  fStream->SetSize(to);
  fDirManager->CentralDirOffset = to;
  fDirectoryPending = true;
}

void TQZZipArchive::RestoreDirectory() {
  if (fRestoreOffset < 0 || !fDirManager) return;
  fStream->SetSize(fRestoreOffset);
  fDirManager->CentralDirOffset = fRestoreOffset;
  if (fDirManager->Entries.Count() > 0 || fRestoreNeedsDirectory) {
    fDirectoryPending = true;
    fDirManager->WriteDirectory();
    fDirectoryPending = false;
  }
  // else a new archive without entries stays an empty stream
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
    RestoreDirectory();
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
