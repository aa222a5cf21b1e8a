// The entry streams of a ZIP archive: the write stream compresses (raw deflate through zlib,
// or stores) and optionally encrypts one new entry; the read stream decrypts and
// decompresses one existing entry and checks it at its end.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/values/md5.h"
#include "storage/plain_stream.h"

namespace qz {

class TQZZipArchive;
class TQZZipCrypt;

// zlib level and output buffer size of an archive compression level (0..12); level 0 stores.
struct TQZZipLevel {
  int ZlibLevel;
  int32_t BufferSize;
};
TQZZipLevel ZipLevelOf(uint8_t level) noexcept;

// The message of a zlib return code ("Data error" for -3 ...).
std::string ZlibErrorMessage(int code);

class TQZZipOutputStream final : public TQZPlainStream {
 public:
  ~TQZZipOutputStream() override;

  int32_t Write(const void* buffer, int32_t count) override;
  // Completes the entry's data: the rest of the compressed data and the authentication code
  // (runs once; raises on failure). The entry joins the directory when the archive finishes
  // it (FinishWriteStream, the next entry, Deactivate) or when this stream is freed.
  void Commit() override;
  // Completes the data and the entry now; failures are logged.
  void Finish() noexcept override;
  // Throws the entry away: the archive's directory returns to what it was before it.
  void Abort() noexcept override;
  bool Finished() const noexcept { return fFinished; }
  // Only (0, soCurrent): the bytes written so far; "Failed to move along the data stream".
  int64_t Seek(int64_t offset, TQZSeekOrigin origin) override;
  int64_t GetSize() override { return Seek(0, soEnd); }
  void SetSize(int64_t) override {}
  int32_t Read(void* buffer, int32_t count) override;  // "Stream read error"

  int64_t CompressedSize() const noexcept { return fCompressedSize; }
  int64_t UncompressedSize() const noexcept { return fUncompressedSize; }

 private:
  friend class TQZZipArchive;
  friend struct TQZZipStreamsTestPeer;  // fault injection in tests
  TQZZipOutputStream(TQZZipArchive& archive, int32_t entryIndex, uint8_t level, bool computeMD5,
                     bool encrypt, const std::string& password);
  void Flush(uint8_t* data, int32_t count);
  void Detach() noexcept { fArchive = nullptr; }

  TQZZipArchive* fArchive;
  int32_t fEntryIndex;
  z_stream fZ{};
  int fZlibLevel;
  bool fNeedInit = true;
  bool fZInitialized = false;
  bool fStored;
  bool fFinished = false;
  std::vector<uint8_t> fBuffer;
  int32_t fBufferSize;
  uint32_t fCrc = 0;
  bool fComputeCRC = true;
  bool fComputeMD5 = false;
  TQZMD5Context fMD5;
  TQZZipCrypt* fCrypt = nullptr;
  int64_t fStartPosition = 0;
  int64_t fCompressedSize = 0;
  int64_t fUncompressedSize = 0;
};

class TQZZipInputStream final : public TQZPlainStream {
 public:
  ~TQZZipInputStream() override;

  int32_t Read(void* buffer, int32_t count) override;
  // Forward only; 0 from the beginning restarts (decryption included).
  int64_t Seek(int64_t offset, TQZSeekOrigin origin) override;
  int64_t GetSize() override { return fSize; }
  void SetSize(int64_t) override {}
  int32_t Write(const void* buffer, int32_t count) override;  // "Stream write error"

 private:
  friend class TQZZipArchive;
  TQZZipInputStream(TQZZipArchive& archive, int32_t entryIndex, std::string_view password);
  void Restart();
  void CheckEnd();
  // Reads and decrypts a stored encrypted entry whole and checks its authentication code.
  void HoldAndAuthenticate();
  // "Wrong password or damaged data" unless the code after the data matches.
  void CheckAuthentication();
  void Skip(int64_t count, bool strict);
  int32_t ReadInput(uint8_t* buffer, int32_t count);

  TQZZipArchive* fArchive;
  TQZPlainStream* fSource;
  z_stream fZ{};
  bool fInitialized = false;
  bool fCheckCRC = true;
  uint32_t fCrc = 0;
  uint32_t fExpectedCrc = 0;
  int64_t fRemaining = 0;
  int64_t fSize = 0;
  int64_t fPosition = 0;  // bytes produced
  std::vector<uint8_t> fBuffer;
  int64_t fDataStart = 0;
  int64_t fDataEnd = 0;
  int64_t fInputPos = 0;  // archive position of the next input byte
  bool fStored = false;
  bool fEnded = false;  // the end-of-data check has run
  std::unique_ptr<TQZZipCrypt> fCrypt;
  bool fAuthenticated = false;  // the authentication code was checked
  bool fHold = false;           // the entry is delivered from fHeld
  bool fHeldReady = false;
  std::vector<uint8_t> fHeld;  // the decrypted, authenticated data
};

}  // namespace qz
