// Plain (not reference-counted) streams: the base class with read, write, 64-bit seek, size
// and position, a memory stream and a file stream over a descriptor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qz {

// The seek origin; the same numbering as TQZStreamSeekOrigin.
enum TQZSeekOrigin : uint8_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TQZPlainStream {
 public:
  TQZPlainStream() = default;
  TQZPlainStream(const TQZPlainStream&) = delete;
  TQZPlainStream& operator=(const TQZPlainStream&) = delete;
  virtual ~TQZPlainStream() = default;

  // The number of bytes read or written (a short count at the end or on a full device).
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  // The new position.
  virtual int64_t Seek(int64_t offset, TQZSeekOrigin origin) = 0;
  virtual int64_t GetSize();
  virtual void SetSize(int64_t size) = 0;
  int64_t GetPosition() { return Seek(0, soCurrent); }
  void SetPosition(int64_t position) { Seek(position, soBeginning); }
};

class TQZMemoryStream : public TQZPlainStream {
 public:
  TQZMemoryStream() = default;
  explicit TQZMemoryStream(std::vector<uint8_t> data) : fData(std::move(data)) {}

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TQZSeekOrigin origin) override;
  int64_t GetSize() override { return static_cast<int64_t>(fData.size()); }
  void SetSize(int64_t size) override;

  const std::vector<uint8_t>& Data() const noexcept { return fData; }

 private:
  std::vector<uint8_t> fData;
  int64_t fPosition = 0;
};

// How a file stream opens its file.
enum class TQZFileStreamMode : uint8_t { Create, OpenRead, OpenWrite, OpenReadWrite };

// A file stream. Create makes a new file; over an existing file it writes into a temporary
// file of the same folder that replaces the old file (flushed, then renamed) when the stream
// is closed or destroyed, so the old file is never half overwritten. Errors of the operating
// system raise EOSError.
class TQZFileStream : public TQZPlainStream {
 public:
  TQZFileStream(const std::string& fileName, TQZFileStreamMode mode);
  ~TQZFileStream() override;

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TQZSeekOrigin origin) override;
  int64_t GetSize() override;
  void SetSize(int64_t size) override;

  // Flushes and closes; a replacing stream puts its content in place now. Raises on failure.
  void Close();
  const std::string& FileName() const noexcept { return fFileName; }

 private:
  std::string fFileName;
  std::string fTempName;  // non-empty while replacing an existing file
  int fHandle = -1;
};

// Opens a new file with O_CREAT|O_EXCL as a create-mode stream; nullptr when the name exists.
TQZFileStream* CreateExclusiveFileStream(const std::string& fileName);

}  // namespace qz
