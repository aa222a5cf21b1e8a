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

  // Completion. A stream that publishes its content only when it is complete (a file stream
  // that writes through a temporary file) does so in Commit, which raises when that fails; Abort
  // throws away what was written. Streams without such a step do nothing.
  virtual void Commit() {}
  virtual void Abort() noexcept {}
  // Called by an owner that is done with the stream, right before freeing it: commits unless
  // a write failed or the stream was aborted. Cannot raise: a failed commit is logged.
  virtual void Finish() noexcept {}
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
enum class TQZFileStreamMode : uint8_t {
  Create,
  OpenRead,
  OpenWrite,
  OpenReadWrite,
  CreateReplacing
};

// A file stream. Create makes a new file in place. Over an existing file (a symbolic link is
// followed: its target is rewritten, the link stays) it writes into a temporary file beside
// the old one, and only Commit (or Close) puts it in place: flushed, then renamed over the old
// file, whose permission bits and (where allowed) owner the new one keeps; the folder is
// flushed after the rename. CreateReplacing always goes through a temporary file, also for a
// new name: nothing is visible under the name until Commit, and a new file gets the
// permissions the process gives any new file (0666 less the umask). A stream destroyed without
// Commit, aborted, or whose write failed leaves the old file untouched (for a new name: no
// file at all). A read-only file (no write permission bit) is neither replaced nor opened for
// writing (EACCES); a folder is refused with EISDIR, any other non-regular file with EINVAL, a
// dangling link with ENOENT, a name holding a NUL character with EINVAL. Errors of the
// operating system raise EOSError.
class TQZFileStream : public TQZPlainStream {
 public:
  TQZFileStream(const std::string& fileName, TQZFileStreamMode mode);
  // The same, the file created or replaced getting exactly the permission bits given (0600 for
  // a file that is the user's alone) rather than the old file's or the process's default;
  // -1: as above.
  TQZFileStream(const std::string& fileName, TQZFileStreamMode mode, int permissions);
  ~TQZFileStream() override;

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TQZSeekOrigin origin) override;
  int64_t GetSize() override;
  void SetSize(int64_t size) override;

  // Flushes and closes; a replacing stream puts its content in place now. Raises on failure,
  // also when an earlier write failed (the old file is then kept). Close is the same.
  void Commit() override;
  void Close() { Commit(); }
  // Closes; a replacing stream throws its temporary file away.
  void Abort() noexcept override;
  void Finish() noexcept override;

  const std::string& FileName() const noexcept { return fFileName; }
  // The open file's descriptor (-1 once closed): for reads at offsets (pread), which leave the
  // stream's position as it is.
  int Handle() const noexcept { return fHandle; }
  // True when a write or size change failed (or wrote short).
  bool Failed() const noexcept { return fFailed != 0; }
  // True while the content goes to a temporary file that Commit puts in place (always so for
  // CreateReplacing until Commit or Abort).
  bool Replacing() const noexcept { return !fTempName.empty(); }

 private:
  void MarkFailed(int error) noexcept;
  std::string fFileName;
  std::string fTargetName;     // the file replaced on Commit (a link's target)
  std::string fTempName;       // non-empty while writing through a temporary file
  bool fReplacesFile = false;  // the temporary file replaces an existing file
  int fHandle = -1;
  int fFailed = 0;  // the errno of the first failed write (EIO for a short one)
};

// Opens a new file with O_CREAT|O_EXCL as a create-mode stream; nullptr when the name exists.
TQZFileStream* CreateExclusiveFileStream(const std::string& fileName);

}  // namespace qz
