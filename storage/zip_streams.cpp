/*
 * Moves the bytes of one ZIP entry between a caller and the archive's underlying stream, in either
 * direction. Writing takes checksums of the plain bytes, deflates them, encrypts the result and
 * appends it; Commit then drains the compressor, adds the authentication code and records sizes
 * and checksums in the directory entry. Reading locates the data through the local header, then
 * decrypts before inflating and counts the bytes delivered against the recorded size. Both
 * directions work through the archive's stream, so the reader seeks to its own saved position
 * before each read, while the writer derives its compressed size from how far that stream has
 * advanced.
 */
#include "storage/zip_streams.h"

#include <algorithm>
#include <cstring>

#include "core/log/log.h"
#include "core/text/format.h"
#include "storage/zip_archive.h"
#include "storage/zip_crypto.h"

namespace qz {

namespace {

// Upper limit for the compressed input buffer and for one read of a held entry.
constexpr int32_t kInputBlock = 1048576;
constexpr int32_t kSkipChunk = 8192;
constexpr TQZMessage<0> SCompressedDataError = "Compressed data stream error";
constexpr TQZMessage<0> SArchiveDamaged = "Archive is damaged, failed to open";
// A wrong password passes the 2-byte verifier once in 65,536 tries; what follows then looks
// like damaged data, so an encrypted entry names both.
constexpr TQZMessage<0> SWrongPasswordOrDamaged = "Wrong password or damaged data";
// Stored encrypted entries up to this size are read and authenticated before their first byte
// is delivered.
constexpr int64_t kHoldLimit = 64 << 20;

[[noreturn]] void RaiseZlib(int code) { ZipError(ZlibErrorMessage(code)); }

}  // namespace

// Levels 4 to 12 are zlib levels 1 to 9 shifted by three: 4 gives 1, 9 gives 6, 12 gives 9. Levels
// 0 to 3 are separate presets.
TQZZipLevel ZipLevelOf(uint8_t level) noexcept {
  switch (level) {
    case 0:
      return {0, 1048576};
    case 1:
      return {1, 524288};
    case 2:
      return {Z_DEFAULT_COMPRESSION, 1048576};
    case 3:
      return {9, 1572864};
    case 4:
    case 5:
    case 6:
      return {level - 3, 524288};
    case 7:
    case 8:
    case 9:
      return {level - 3, 1048576};
    default:
      // The cap keeps larger values valid: 13 would otherwise become 10, which deflateInit2
      // rejects.
      return {std::min<int>(level, 12) - 3, 1572864};
  }
}

std::string ZlibErrorMessage(int code) {
  switch (code) {
    case Z_NEED_DICT:
      return "Need dictionary";
    case Z_STREAM_END:
      return "Stream end";
    case Z_OK:
      return "OK";
    case Z_ERRNO:
      return "File error";
    case Z_STREAM_ERROR:
      return "Stream error";
    case Z_DATA_ERROR:
      return "Data error";
    case Z_MEM_ERROR:
      return "Insufficient memory";
    case Z_BUF_ERROR:
      return "Buffer error";
    case Z_VERSION_ERROR:
      return "Incompatible version";
    default:
      return "";
  }
}

// ---------------------------------------------------------------------------------------
// Write stream

TQZZipOutputStream::TQZZipOutputStream(TQZZipArchive& archive, int32_t entryIndex, uint8_t level,
                                       bool computeMD5, bool encrypt, const std::string& password)
    : fArchive(&archive), fEntryIndex(entryIndex) {
  const TQZZipLevel lv = ZipLevelOf(level);
  fZlibLevel = lv.ZlibLevel;
  fBufferSize = lv.BufferSize;
  fStored = level == 0;
  fCrc = static_cast<uint32_t>(crc32(0, nullptr, 0));
  TQZPlainStream& out = *archive.fStream;
  // Taken before the salt and verifier go out, so the compressed size computed in Commit includes
  // them.
  fStartPosition = out.Seek(0, soCurrent);
  if (encrypt) {
    // Borrowed from the archive, unlike the reader's fCrypt, which that stream owns.
    fCrypt = archive.fCrypt.get();
    uint8_t strength = 0;
    uint8_t salt[ZipAESMaxSaltLength];
    uint8_t verifier[ZipAESVerifierLength];
    fCrypt->BeginEncrypt(password, strength, std::span<uint8_t, ZipAESMaxSaltLength>(salt),
                         std::span<uint8_t, ZipAESVerifierLength>(verifier));
    // The reader needs the strength to know how long the salt is, so it is kept in the directory
    // entry.
    archive.fDirManager->Entries.GetItem(entryIndex).AESStrength = strength;
    ZipWriteExact(out, salt, ZipAESSaltLength(strength));
    ZipWriteExact(out, verifier, ZipAESVerifierLength);
    // Encrypted entries carry the authentication code instead: Commit records a CRC of 0, and a
    // requested MD5 is dropped below.
    fComputeCRC = false;
  }
  fComputeMD5 = computeMD5 && fComputeCRC;
}

TQZZipOutputStream::~TQZZipOutputStream() {
  if (fArchive) fArchive->OnWriteStreamGone(this);
  // Commit clears fZInitialized once it has ended the compressor, so the flag is tested only after
  // the archive has been told, and the zlib state is released once.
  if (fZInitialized) deflateEnd(&fZ);
}

// Encrypts in place, so data must be memory this stream may overwrite. Calls must follow the
// output order, because the cipher state advances with each one.
void TQZZipOutputStream::Flush(uint8_t* data, int32_t count) {
  if (count <= 0) return;
  if (fCrypt) fCrypt->Update(data, static_cast<uint32_t>(count));
  ZipWriteExact(*fArchive->fStream, data, count);
}

int32_t TQZZipOutputStream::Write(const void* buffer, int32_t count) {
  if (fFinished || !fArchive) EStreamError("Stream already completed").Raise();
  if (count <= 0) return count;
  const auto* in = static_cast<const uint8_t*>(buffer);
  // The checksums cover the caller's bytes, before compression, which is what a reader can compare
  // after unpacking.
  if (fComputeCRC) fCrc = static_cast<uint32_t>(crc32(fCrc, in, static_cast<uInt>(count)));
  if (fComputeMD5) MD5Update(fMD5, in, static_cast<uint32_t>(count));
  if (fStored) {
    if (!fCrypt) {
      ZipWriteExact(*fArchive->fStream, in, count);
    } else {
      fBuffer.resize(static_cast<size_t>(fBufferSize));
      // The caller's buffer is const and Flush overwrites its argument, so the data is copied out
      // in pieces. With the 1048576-byte buffer, 2500000 bytes go out as 1048576, 1048576 and
      // 402848.
      for (int32_t done = 0; done < count;) {
        int32_t n = std::min(fBufferSize, count - done);
        std::memcpy(fBuffer.data(), in + done, static_cast<size_t>(n));
        Flush(fBuffer.data(), n);
        done += n;
      }
    }
  } else {
    // The compressor starts with the first real data. An entry that gets none therefore has no
    // deflate bytes, and Commit can mark it as stored.
    if (fNeedInit) {
      fZ.zalloc = &QZ_ZipCrypt::ZAlloc;
      fZ.zfree = &QZ_ZipCrypt::ZFree;
      // Negative window bits select raw deflate without the zlib header and trailer, as ZIP
      // entries require.
      int r = deflateInit2(&fZ, fZlibLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
      if (r != Z_OK) RaiseZlib(r);
      fZInitialized = true;
      fNeedInit = false;
      fBuffer.resize(static_cast<size_t>(fBufferSize));
      fZ.next_out = fBuffer.data();
      fZ.avail_out = static_cast<uInt>(fBufferSize);
    }
    fZ.next_in = const_cast<Bytef*>(in);
    fZ.avail_in = static_cast<uInt>(count);
    // All input must be consumed before returning, since next_in points into the caller's memory.
    // Output may stay in zlib or fBuffer until a later Write or Commit.
    while (fZ.avail_in > 0) {
      int r = deflate(&fZ, Z_NO_FLUSH);
      if (r != Z_OK && r != Z_BUF_ERROR) ZipError("Data compression error");
      if (fZ.avail_out == 0) {
        Flush(fBuffer.data(), fBufferSize);
        fZ.next_out = fBuffer.data();
        fZ.avail_out = static_cast<uInt>(fBufferSize);
      }
    }
  }
  fUncompressedSize += count;
  return count;
}

void TQZZipOutputStream::Commit() {
  if (fFinished) return;
  if (!fArchive) EStreamError("Stream already completed").Raise();
  // False for stored entries and for entries that received no data; neither has anything to drain.
  if (fZInitialized) {
    for (;;) {
      int r = deflate(&fZ, Z_FINISH);
      if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) RaiseZlib(r);
      // Leaves before the full-buffer flush, so whatever is in the buffer, even a full one, is
      // written once by the Flush after the loop.
      if (r == Z_STREAM_END) break;
      if (fZ.avail_out == 0) {
        Flush(fBuffer.data(), fBufferSize);
        fZ.next_out = fBuffer.data();
        fZ.avail_out = static_cast<uInt>(fBufferSize);
      }
    }
    Flush(fBuffer.data(), fBufferSize - static_cast<int32_t>(fZ.avail_out));
    deflateEnd(&fZ);
    fZInitialized = false;
  }
  // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
  std::vector<uint8_t>().swap(fBuffer);
  TQZPlainStream& out = *fArchive->fStream;
  if (fCrypt) {
    uint8_t code[ZipAESMACLength];
    // Must follow the last Flush, so that the code covers all the encrypted data. It is written
    // directly, not encrypted.
    fCrypt->FinishEntry(code);
    ZipWriteExact(out, code, ZipAESMACLength);
  }
  fFinished = true;
  // Counts everything since the constructor. For 100 stored bytes under AES-256 that is salt 16 +
  // verifier 2 + data 100 + code 10 = 128.
  fCompressedSize = out.Seek(0, soCurrent) - fStartPosition;
  TQZDirItem& item = fArchive->fDirManager->Entries.GetItem(fEntryIndex);
  const int64_t limit = fArchive->fZip64Limit;
  item.SetCompressedSize(fCompressedSize, limit);
  item.SetUncompressedSize(fUncompressedSize, limit);
  item.Header.Crc32 = fComputeCRC ? fCrc : 0;
  item.HasMD5 = fComputeMD5;
  if (fComputeMD5) MD5Final(item.MD5, fMD5);
  if (fUncompressedSize == 0) {
    // Nothing was compressed: the entry (or the data inside the encryption) is stored.
    if (item.IsEncrypted())
      item.AESMethod = ZipMethodStored;
    else
      item.Header.Method = ZipMethodStored;
  }
}

void TQZZipOutputStream::Finish() noexcept {
  if (fArchive) fArchive->OnWriteStreamGone(this);
}

void TQZZipOutputStream::Abort() noexcept {
  if (fArchive) fArchive->AbortWriteStream(this);
}

int64_t TQZZipOutputStream::Seek(int64_t offset, TQZSeekOrigin origin) {
  if (offset == 0 && origin == soCurrent) return fUncompressedSize;
  EStreamError("Failed to move along the data stream").Raise();
}

int32_t TQZZipOutputStream::Read(void*, int32_t) { EStreamError("Stream read error").Raise(); }

// ---------------------------------------------------------------------------------------
// Read stream

TQZZipInputStream::TQZZipInputStream(TQZZipArchive& archive, int32_t entryIndex,
                                     std::string_view password)
    : fArchive(&archive), fSource(archive.fStream) {
  const TQZDirItem& item = archive.fDirManager->Entries.GetItem(entryIndex);
  const uint16_t method = item.Header.Method;
  // Only WinZip AES is read; traditional PKWARE encryption would deliver ciphertext. It is
  // refused as a wrong password is, so readers tell an entry they cannot decrypt by its class.
  if (item.IsEncrypted() && method != ZipMethodAES)
    EStackLess("Unsupported encryption method").Raise();
  // An AES entry has the AES marker as its header method; the way its content was packed is in
  // AESMethod.
  const uint16_t inner = method == ZipMethodAES ? item.AESMethod : method;
  // Checked before the strength is used to choose how many salt bytes go into the fixed-size
  // array.
  if (method == ZipMethodAES && item.AESStrength > ZipAESMaxStrength)
    ZipError(SDataEncryptionError);
  if (inner != ZipMethodStored && inner != ZipMethodDeflated)
    ZipError(Format("Unsupported compression method %d", {static_cast<int32_t>(inner)}));
  fStored = inner == ZipMethodStored;

  uint8_t raw[TQZLocalHeader::Size];
  fSource->Seek(item.LocalHeaderOffset(), soBeginning);
  ZipReadExact(*fSource, raw, TQZLocalHeader::Size);
  TQZLocalHeader lh;
  lh.Load(raw);
  if (lh.Signature != ZipLocalHeaderSig) ZipError(SArchiveDamaged);
  // The name and extra lengths must come from the local header, as they can differ from the
  // directory's. With a 30-byte header at 1000, a name of 8 and an extra field of 20, the data
  // starts at 1058.
  fSource->Seek(lh.NameLength + lh.ExtraLength, soCurrent);

  fCheckCRC = true;
  fExpectedCrc = item.Header.Crc32;
  fRemaining = item.CompressedSize();
  if (method == ZipMethodAES) {
    fCheckCRC = false;
    const uint32_t saltLength = ZipAESSaltLength(item.AESStrength);
    // Tested before the subtraction below, so the remaining size cannot become negative.
    if (fRemaining < static_cast<int64_t>(ZipAESOverhead(item.AESStrength)))
      ZipError(SDataEncryptionError);
    uint8_t salt[ZipAESMaxSaltLength] = {};
    uint8_t verifier[ZipAESVerifierLength];
    ZipReadExact(*fSource, salt, saltLength);
    ZipReadExact(*fSource, verifier, ZipAESVerifierLength);
    // An encryptor of its own: a restart re-derives nothing from a state another entry changed.
    fCrypt = std::make_unique<TQZZipCrypt>();
    if (!fCrypt->BeginDecrypt(password, item.AESStrength, salt, verifier))
      EStackLess(SWrongPassword).Raise();
    // Leaves only the encrypted content: 128 - 16 - 2 - 10 = 100 for an AES-256 entry of 100
    // stored bytes.
    fRemaining -= saltLength + ZipAESVerifierLength + ZipAESMACLength;
  }
  // Stored data is the entry itself: sizes that disagree describe no readable entry.
  if (fStored && fRemaining != item.UncompressedSize()) ZipError(SArchiveDamaged);
  fDataStart = fSource->Seek(0, soCurrent);
  // Entry data may not run into the central directory. With a start of 900, a size of 500 and the
  // directory at 1000, the end becomes 1000 and 100 bytes remain.
  fDataEnd = std::min(fDataStart + fRemaining, archive.fDirManager->CentralDirOffset);
  if (fDataEnd < fDataStart) fDataEnd = fDataStart;
  fRemaining = fDataEnd - fDataStart;
  fInputPos = fDataStart;
  // Other encrypted entries are delivered as they are read, and their code is checked only at the
  // end.
  fHold = fCrypt && fStored && fRemaining <= kHoldLimit;
  fSize = item.UncompressedSize();
  fCrc = static_cast<uint32_t>(crc32(0, nullptr, 0));
  if (!fStored) {
    // The lower bound of 1 keeps the buffer from being empty; a 300-byte entry gets just 300
    // bytes.
    fBuffer.resize(static_cast<size_t>(std::clamp<int64_t>(fRemaining, 1, kInputBlock)));
    fZ.zalloc = &QZ_ZipCrypt::ZAlloc;
    fZ.zfree = &QZ_ZipCrypt::ZFree;
    int r = inflateInit2(&fZ, -15);
    if (r != Z_OK) RaiseZlib(r);
  }
  fInitialized = true;
  // Read returns 0 at once for an empty entry and would not reach the end check, so it runs here.
  if (fSize == 0) {
    try {
      CheckEnd();
    } catch (...) {
      // The destructor does not run for a constructor that fails.
      if (!fStored) inflateEnd(&fZ);
      throw;
    }
  }
}

TQZZipInputStream::~TQZZipInputStream() {
  if (fInitialized && !fStored) inflateEnd(&fZ);
}

// Seeks each time because the source may have been moved since the last call. Each encrypted byte
// must pass through here once and in order, as decryption and authentication advance together.
// Callers limit count to fDataEnd.
int32_t TQZZipInputStream::ReadInput(uint8_t* buffer, int32_t count) {
  if (count <= 0) return 0;
  fSource->Seek(fInputPos, soBeginning);
  int32_t n = fSource->Read(buffer, count);
  if (n > 0) {
    if (fCrypt) fCrypt->Update(buffer, static_cast<uint32_t>(n));
    fInputPos += n;
  }
  return n;
}

int32_t TQZZipInputStream::Read(void* buffer, int32_t count) {
  if (count <= 0) return 0;
  // Never more than the recorded size.
  if (fPosition >= fSize) return 0;
  count = static_cast<int32_t>(std::min<int64_t>(count, fSize - fPosition));
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t produced = 0;
  bool exhausted = false;
  if (!fStored) {
    fZ.next_out = out;
    fZ.avail_out = static_cast<uInt>(count);
    while (fZ.avail_out > 0) {
      bool noInput = false;
      // Input left over from the previous call is used up before more is read.
      if (fZ.avail_in == 0) {
        int32_t want = static_cast<int32_t>(
            std::min<int64_t>(static_cast<int64_t>(fBuffer.size()), fDataEnd - fInputPos));
        int32_t n = ReadInput(fBuffer.data(), want);
        if (n > 0) {
          fZ.next_in = fBuffer.data();
          fZ.avail_in = static_cast<uInt>(n);
        } else {
          noInput = true;
        }
      }
      // With the input all read, inflate can still hold output of the bits it took in (the
      // rest of a match): the data ends only when it delivers nothing more.
      const uInt room = fZ.avail_out;
      int r = inflate(&fZ, Z_NO_FLUSH);
      if (r == Z_STREAM_END) {
        exhausted = true;
        break;
      }
      if (r == Z_NEED_DICT || (r != Z_OK && r != Z_BUF_ERROR)) {
        if (fCrypt) ZipError(SWrongPasswordOrDamaged);
        RaiseZlib(r);
      }
      // Output produced without new input means inflate still had some pending, so another round
      // is needed.
      if (noInput && fZ.avail_out == room) {
        exhausted = true;
        break;
      }
    }
    produced = count - static_cast<int32_t>(fZ.avail_out);
  } else if (fHold) {
    if (!fHeldReady) HoldAndAuthenticate();
    produced = static_cast<int32_t>(
        std::min<int64_t>(count, static_cast<int64_t>(fHeld.size()) - fPosition));
    std::memcpy(out, fHeld.data() + fPosition, static_cast<size_t>(produced));
    exhausted = produced < count;
  } else {
    int32_t want = static_cast<int32_t>(std::min<int64_t>(count, fDataEnd - fInputPos));
    // A negative result from the source counts as no data, keeping fPosition from moving back.
    produced = std::max(ReadInput(out, want), 0);
    exhausted = produced < count;
  }
  if (produced > 0 && fCheckCRC)
    fCrc = static_cast<uint32_t>(crc32(fCrc, out, static_cast<uInt>(produced)));
  fPosition += produced;
  // The end check runs when the recorded size is reached, and also when the data ends
  // before it: a short entry is an error, not a quiet end.
  if (fPosition >= fSize || (exhausted && produced == 0)) CheckEnd();
  return produced;
}

void TQZZipInputStream::HoldAndAuthenticate() {
  fHeld.resize(static_cast<size_t>(fDataEnd - fDataStart));
  size_t got = 0;
  while (got < fHeld.size()) {
    int32_t want = static_cast<int32_t>(
        std::min<size_t>(fHeld.size() - got, static_cast<size_t>(kInputBlock)));
    int32_t n = ReadInput(fHeld.data() + got, want);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  fHeld.resize(got);
  CheckAuthentication();
  // Set last, so a failed check leaves the held bytes undelivered.
  fHeldReady = true;
}

void TQZZipInputStream::CheckAuthentication() {
  // Set before the check so that CheckEnd does not finish the same cipher pass twice.
  fAuthenticated = true;
  uint8_t code[ZipAESMACLength];
  fSource->Seek(fDataEnd, soBeginning);
  bool ok = fSource->Read(code, ZipAESMACLength) == static_cast<int32_t>(ZipAESMACLength);
  // FinishEntry comes first in the chain, so it runs even when the code was read short. The
  // position test requires that all the encrypted data went through the cipher.
  ok = fCrypt->FinishEntry(code) && ok && fInputPos == fDataEnd;
  if (!ok) ZipError(SWrongPasswordOrDamaged);
}

void TQZZipInputStream::CheckEnd() {
  if (fEnded) return;
  fEnded = true;
  if (fCrypt) {
    // A held entry was already checked before its first byte was delivered.
    if (!fAuthenticated) CheckAuthentication();
    if (fPosition != fSize) ZipError(SWrongPasswordOrDamaged);
  }
  if (fCheckCRC && (fPosition != fSize || fCrc != fExpectedCrc)) ZipError(SCompressedDataError);
}

void TQZZipInputStream::Restart() {
  if (!fStored) {
    inflateReset(&fZ);
    // Input still waiting in fBuffer belongs to the old position and must not be fed to the reset
    // decoder.
    fZ.avail_in = 0;
    fZ.next_in = nullptr;
  }
  fInputPos = fDataStart;
  fCrc = static_cast<uint32_t>(crc32(0, nullptr, 0));
  fPosition = 0;
  fEnded = false;
  fAuthenticated = false;
  fHeldReady = false;
  std::vector<uint8_t>().swap(fHeld);
  // The cipher has to be back at the entry's start before CheckEnd or the next ReadInput uses it.
  if (fCrypt && !fCrypt->RestartEntry()) ZipError(SDataEncryptionError);
  if (fSize == 0) CheckEnd();
}

// Strict skips exactly count bytes or raises; otherwise count is ignored and reading goes on to
// the end. Going through Read keeps the CRC and end checks in force. A strict skip of 20000 reads
// 8192, 8192 and 3616.
void TQZZipInputStream::Skip(int64_t count, bool strict) {
  std::vector<uint8_t> chunk(kSkipChunk);
  while (count > 0 || !strict) {
    int32_t want = strict ? static_cast<int32_t>(std::min<int64_t>(count, kSkipChunk)) : kSkipChunk;
    int32_t n = Read(chunk.data(), want);
    if (n <= 0) {
      if (strict) EStreamError("Stream read error").Raise();
      return;
    }
    count -= n;
  }
}

int64_t TQZZipInputStream::Seek(int64_t offset, TQZSeekOrigin origin) {
  if (offset == 0 && origin == soBeginning) {
    Restart();
    return 0;
  }
  // Decodes the rest of the entry, so seeking to the end also verifies it and can raise.
  if (offset == 0 && origin == soEnd) {
    Skip(0, false);
    return fPosition;
  }
  // An offset of 0 reads nothing and just reports the position.
  if (origin == soCurrent && offset >= 0) {
    Skip(offset, true);
    return fPosition;
  }
  // An absolute target becomes a distance: from 100 to 250 skips 150 decoded bytes.
  if (origin == soBeginning && offset > fPosition) {
    Skip(offset - fPosition, true);
    return fPosition;
  }
  EStreamError("It is possible to move only forward in the data stream").Raise();
}

int32_t TQZZipInputStream::Write(const void*, int32_t) {
  EStreamError("Stream write error").Raise();
}

}  // namespace qz
