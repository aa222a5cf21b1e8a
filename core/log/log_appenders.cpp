#include "core/log/log_appenders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <limits>

#include "core/errors/except_utils.h"
#include "core/errors/exceptions.h"
#include "core/platform/file_utils.h"
#include "core/text/strutils.h"

namespace qz {

namespace {

constexpr std::string_view kLineSeparator = "\xE2\x80\xA8";  // U+2028 in UTF-8
constexpr std::string_view kBOM = "\xEF\xBB\xBF";

[[noreturn]] void RaiseOSError(int error) {
  errno = error;
  CreateLastOSError()->Raise();
}

// Creates the folder of fileName (with missing parents) when it is named and missing.
void EnsureFolder(const std::string& fileName) {
  const std::filesystem::path folder = std::filesystem::path(fileName).parent_path();
  if (folder.empty()) return;
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) return;
  std::filesystem::create_directories(folder, ec);
  if (ec) RaiseOSError(ec.value());
}

// Byte ranges of the lock file. The open range is held for as long as an appender has the
// file open: exclusively by an ExclusiveLock appender, shared by the others, always without
// waiting, so that a writer of the other kind fails at once. The write range is held by
// InterProcessLock and MinimalLock appenders for each write, waiting for its turn.
// Open-file-description locks: two appenders of one process exclude each other too.
constexpr off_t kOpenRange = 0;
constexpr off_t kWriteRange = 1;

// 0 or the error code.
int SetRangeLock(int fd, short type, off_t start, bool wait) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = start;
  range.l_len = 1;
  while (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &range) != 0)
    if (errno != EINTR) return errno;
  return 0;
}

bool FileExists(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0;
}

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseOSError(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

std::string_view LockingModelName(TLogLockingModel model) noexcept {
  switch (model) {
    case TLogLockingModel::Exclusive:
      return "ExclusiveLock";
    case TLogLockingModel::InterProcess:
      return "InterProcessLock";
    case TLogLockingModel::Minimal:
      return "MinimalLock";
  }
  return "ExclusiveLock";
}

bool TryParseLockingModel(std::string_view text, TLogLockingModel& model) noexcept {
  for (auto m :
       {TLogLockingModel::Exclusive, TLogLockingModel::InterProcess, TLogLockingModel::Minimal})
    if (text == LockingModelName(m)) {
      model = m;
      return true;
    }
  return false;
}

bool ParseLogBoolOption(std::string_view text, bool current) noexcept {
  if (current) return !(text == "no" || text == "False");
  return text == "yes" || text == "True";
}

int64_t ParseLogFileSize(std::string_view text) noexcept {
  int64_t factor = 1;
  if (text.ends_with("KB")) {
    factor = 1024;
  } else if (text.ends_with("MB")) {
    factor = 1048576;
  } else if (text.ends_with("GB")) {
    factor = 1073741824;
  }
  if (factor != 1) text.remove_suffix(2);
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) value = 0;
  if (value > std::numeric_limits<int64_t>::max() / factor) value = 0;
  value *= factor;
  // No limit at or below zero: such a limit would roll the file over on every record.
  return value <= 0 ? TLogRollingFileAppender::kDefaultMaxFileSize : value;
}

std::string ToLogFileText(std::string_view raw) {
  std::string wellFormed;
  std::string_view text = raw;
  if (!IsAsciiText(raw.data(), raw.size()) && !raw.empty() &&
      Utf8ToUtf16(raw, TQZUtfInvalid::Reject).empty()) {
    wellFormed = Utf16ToUtf8(Utf8ToUtf16(raw, TQZUtfInvalid::Replace));
    text = wellFormed;
  }
  size_t body = text.size();
  if (text.ends_with("\r\n")) {
    body -= 2;
  } else if (text.ends_with('\n')) {
    body -= 1;
  }
  const std::string_view head = text.substr(0, body);
  if (head.find('\n') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  for (size_t i = 0; i < head.size(); ++i) {
    if (head[i] == '\r' && i + 1 < head.size() && head[i + 1] == '\n') {
      out += kLineSeparator;
      ++i;
    } else if (head[i] == '\n') {
      out += kLineSeparator;
    } else {
      out += head[i];
    }
  }
  out.append(text.substr(body));
  return out;
}

// ---------------------------------------------------------------------------------------
// TLogFileStream

TLogFileStream::TLogFileStream(const std::string& fileName, bool append) {
  EnsureFolder(fileName);
  const int flags = O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | (append ? 0 : O_TRUNC);
  fFd = ::open(fileName.c_str(), flags, 0644);
  if (fFd < 0) RaiseOSError(errno);
}

TLogFileStream::~TLogFileStream() {
  if (fFd >= 0) ::close(fFd);
}

void TLogFileStream::Write(std::string_view bytes) { WriteAll(fFd, bytes); }

int64_t TLogFileStream::Size() {
  struct stat st {};
  if (::fstat(fFd, &st) != 0) RaiseOSError(errno);
  return static_cast<int64_t>(st.st_size);
}

void TLogFileStream::Truncate() {
  if (::ftruncate(fFd, 0) != 0) RaiseOSError(errno);
}

// ---------------------------------------------------------------------------------------
// TLogFileAppender

TLogFileAppender::TLogFileAppender(std::string name, std::string fileName,
                                   std::shared_ptr<TLogCustomLayout> layout, bool append,
                                   std::string_view lockingModel, bool openNow)
    : TLogStreamAppender(std::move(name), std::move(layout)),
      fFileName(std::move(fileName)),
      fAppend(append) {
  TryParseLockingModel(lockingModel, fLockingModel);
  if (openNow) TLogFileAppender::SetOption("fileName", std::string(fFileName));
}

TLogFileAppender::~TLogFileAppender() {
  Close();
  CloseFile();
}

std::string TLogFileAppender::FileName() const {
  std::lock_guard lock(fLock);
  return fFileName;
}

bool TLogFileAppender::Append() const {
  std::lock_guard lock(fLock);
  return fAppend;
}

TLogLockingModel TLogFileAppender::LockingModel() const {
  std::lock_guard lock(fLock);
  return fLockingModel;
}

void TLogFileAppender::SetOption(std::string_view name, std::string_view value) {
  TLogStreamAppender::SetOption(name, value);
  std::lock_guard lock(fLock);
  if (name == "fileName") {
    if (!value.empty()) OpenFile(std::string(value), false);
  } else if (name == "append") {
    if (!value.empty()) {
      fAppend = ParseLogBoolOption(value, fAppend);
      OpenFile(fFileName, false);
    }
  } else if (name == "lockingModel") {
    if (TryParseLockingModel(value, fLockingModel)) OpenFile(fFileName, false);
  }
}

std::string TLogFileAppender::LockFileName() const {
  const std::filesystem::path path(fFileName);
  return (path.parent_path() / ("." + path.filename().string() + ".lock")).string();
}

void TLogFileAppender::SetFile(const std::string& fileName, bool append, TLogLockingModel model) {
  std::lock_guard lock(fLock);
  TLogOptionHandler::SetOption("fileName", fileName);
  TLogOptionHandler::SetOption("append", append ? "True" : "False");
  TLogOptionHandler::SetOption("lockingModel", LockingModelName(model));
  if (fileName == fFileName && append == fAppend && model == fLockingModel) return;
  fAppend = append;
  fLockingModel = model;
  OpenFile(fileName, false);
}

void TLogFileAppender::OpenStream(bool append) {
  fStream = std::make_unique<TLogFileStream>(fFileName, append);
}

void TLogFileAppender::OpenFile(const std::string& name, bool reopen) {
  std::lock_guard lock(fLock);
  if (reopen) {
    fStream.reset();
  } else {
    CloseFile();
  }
  fFileName = name;
  fHeaderPending = false;
  if (name.empty()) return;
  // Owed until written: when the open fails, the write that opens the file writes it.
  fHeaderPending = true;
  if (reopen) {
    // A new file in the middle of a roll-over: the locks are held already. Appending, so that
    // nothing written meanwhile under that name is lost.
    OpenStream(true);
  } else {
    OpenLocked(fAppend);
  }
  StartHeader();
}

void TLogFileAppender::OpenLocked(bool append) {
  EnsureFolder(fFileName);
  fLockFd = ::open(LockFileName().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fLockFd < 0) RaiseOSError(errno);
  fOwnerPid = ::getpid();
  const bool exclusive = fLockingModel == TLogLockingModel::Exclusive;
  if (const int error = SetRangeLock(fLockFd, exclusive ? F_WRLCK : F_RDLCK, kOpenRange, false)) {
    CloseFile();
    RaiseOSError(error);
  }
  if (exclusive) {
    try {
      OpenStream(append);
    } catch (...) {
      CloseFile();
      throw;
    }
    return;
  }
  LockFile();
  try {
    if (fLockingModel == TLogLockingModel::Minimal) {
      // Emptied once here; the writes themselves append.
      if (!append) fStream = std::make_unique<TLogFileStream>(fFileName, false);
    } else {
      OpenStream(append);
    }
  } catch (...) {
    UnlockFile();
    CloseFile();
    throw;
  }
  UnlockFile();
}

bool TLogFileAppender::IsOpen() const {
  return fLockFd >= 0 && (fStream || fLockingModel == TLogLockingModel::Minimal);
}

void TLogFileAppender::EnsureOpen() {
  if (fFileName.empty()) return;
  if (fLockFd >= 0 && fOwnerPid != ::getpid()) {
    // A forked child: the inherited descriptors share the parent's open file descriptions, so
    // their locks would not exclude the parent, and unlocking here would unlock the parent.
    // Closing them here leaves the parent's locks alone.
    fStream.reset();
    ::close(fLockFd);
    fLockFd = -1;
    fLockCount = 0;
  }
  if (IsOpen()) return;
  if (fLockFd < 0) {
    // Appending: whatever reached the file since the failed open stays.
    OpenLocked(true);
  } else {
    OpenStream(true);  // a roll-over that failed to start the new file
  }
  fHeaderPending = true;
}

void TLogFileAppender::BeginWrite() {
  EnsureOpen();
  LockFile();
  if (!fHeaderPending) return;
  fHeaderPending = false;
  try {
    WriteHeader();  // nested: the locks are held already
  } catch (...) {
    fHeaderPending = true;
    UnlockFile();
    throw;
  }
}

void TLogFileAppender::StartHeader() {
  fHeaderPending = true;
  BeginWrite();
  UnlockFile();
}

void TLogFileAppender::CloseFile() {
  std::lock_guard lock(fLock);
  fStream.reset();
  if (fLockFd >= 0) ::close(fLockFd);  // releases the locks
  fLockFd = -1;
  fLockCount = 0;
}

void TLogFileAppender::LockFile() {
  if (fLockCount == 0) {
    if (fLockingModel != TLogLockingModel::Exclusive && fLockFd >= 0) {
      if (const int error = SetRangeLock(fLockFd, F_WRLCK, kWriteRange, true)) RaiseOSError(error);
    }
    try {
      if (fLockingModel == TLogLockingModel::Minimal && !fFileName.empty()) {
        OpenStream(true);
        // Created here (after a roll-over whose new file could not be started, or after the
        // file was moved away): it starts with the header like every new file.
        if (fStream->Size() == 0) fHeaderPending = true;
      } else if (fLockingModel == TLogLockingModel::InterProcess) {
        FollowFileName();
      }
    } catch (...) {
      if (fLockFd >= 0) SetRangeLock(fLockFd, F_UNLCK, kWriteRange, false);
      throw;
    }
  }
  ++fLockCount;
}

void TLogFileAppender::FollowFileName() {
  auto* stream = dynamic_cast<TLogFileStream*>(fStream.get());
  if (!stream || fFileName.empty()) return;
  struct stat held {};
  struct stat named {};
  if (::fstat(stream->Handle(), &held) == 0 && ::stat(fFileName.c_str(), &named) == 0 &&
      held.st_dev == named.st_dev && held.st_ino == named.st_ino)
    return;
  // Renamed away (a roll-over by a MinimalLock writer renames the file) or deleted: writing on
  // into that file would put the records where no one looks, and a roll-over of this
  // appender would empty someone's backup.
  fStream.reset();
  OpenStream(true);  // on failure the next write opens it again (EnsureOpen)
  // Whoever started the file wrote its header; a file created here gets it now.
  if (fStream->Size() == 0) fHeaderPending = true;
}

void TLogFileAppender::UnlockFile() {
  if (fLockCount <= 0 || --fLockCount > 0) return;
  if (fLockingModel == TLogLockingModel::Minimal) fStream.reset();
  if (fLockingModel != TLogLockingModel::Exclusive && fLockFd >= 0) {
    if (const int error = SetRangeLock(fLockFd, F_UNLCK, kWriteRange, false)) RaiseOSError(error);
  }
}

void TLogFileAppender::WriteBytes(std::string_view bytes) {
  if (!fStream) RaiseOSError(EBADF);  // never drop records silently
  fStream->Write(bytes);
}

void TLogFileAppender::WriteText(const std::string& text) {
  std::lock_guard lock(fLock);
  if (fFileName.empty()) return;
  const std::string bytes = ToLogFileText(text);
  BeginWrite();
  try {
    WriteBytes(bytes);
  } catch (...) {
    UnlockFile();
    throw;
  }
  UnlockFile();
}

void TLogFileAppender::WriteTexts(const std::vector<std::string>& texts) {
  std::lock_guard lock(fLock);
  if (fFileName.empty()) {
    fTextsDone = texts.size();
    return;
  }
  std::string bytes;
  for (const std::string& text : texts) bytes += ToLogFileText(text);
  BeginWrite();
  try {
    WriteBytes(bytes);
  } catch (...) {
    UnlockFile();
    throw;
  }
  fTextsDone = texts.size();
  UnlockFile();
}

// ---------------------------------------------------------------------------------------
// TLogRollingFileAppender

TLogRollingFileAppender::TLogRollingFileAppender(std::string name, std::string fileName,
                                                 std::shared_ptr<TLogCustomLayout> layout,
                                                 bool append, std::string_view lockingModel,
                                                 int64_t maxFileSize, int32_t maxBackupIndex)
    : TLogFileAppender(std::move(name), {}, std::move(layout), append, lockingModel, false),
      fMaxFileSize(maxFileSize > 0 ? maxFileSize : kDefaultMaxFileSize),
      fMaxBackupIndex(maxBackupIndex) {
  TLogRollingFileAppender::SetOption("fileName", fileName);
}

TLogRollingFileAppender::~TLogRollingFileAppender() {
  Close();
  CloseFile();
}

int64_t TLogRollingFileAppender::MaxFileSize() const {
  std::lock_guard lock(fLock);
  return fMaxFileSize;
}
int32_t TLogRollingFileAppender::MaxBackupIndex() const {
  std::lock_guard lock(fLock);
  return fMaxBackupIndex;
}
bool TLogRollingFileAppender::WriteBOM() const {
  std::lock_guard lock(fLock);
  return fWriteBOM;
}
int64_t TLogRollingFileAppender::CurrentSize() const {
  std::lock_guard lock(fLock);
  return fCurrentSize;
}

void TLogRollingFileAppender::SetOption(std::string_view name, std::string_view value) {
  TLogFileAppender::SetOption(name, value);
  std::lock_guard lock(fLock);
  if (name == "maxFileSize") {
    fMaxFileSize = ParseLogFileSize(value);
  } else if (name == "maxBackupIndex") {
    int32_t n = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    fMaxBackupIndex = (ec == std::errc() && end == value.data() + value.size()) ? n : 1;
  } else if (name == "writeBOM") {
    fWriteBOM = ParseLogBoolOption(value, fWriteBOM);
  }
}

void TLogRollingFileAppender::WriteText(const std::string& text) { WriteRecords(&text, 1, false); }

void TLogRollingFileAppender::WriteTexts(const std::vector<std::string>& texts) {
  WriteRecords(texts.data(), texts.size(), true);
}

void TLogRollingFileAppender::WriteRecords(const std::string* texts, size_t count, bool counted) {
  std::lock_guard lock(fLock);
  if (fFileName.empty()) {
    if (counted) fTextsDone += count;
    return;
  }
  std::string pending;
  size_t pendingCount = 0;
  auto flush = [&] {
    if (!pending.empty()) WriteBytes(pending);
    if (counted) fTextsDone += pendingCount;
    pending.clear();
    pendingCount = 0;
  };
  BeginWrite();
  try {
    // The real size under the lock: other processes' records count, and a roll-over they did
    // is seen. While the lock is held only this appender changes the file.
    if (fStream) fCurrentSize = fStream->Size();
    for (size_t i = 0; i < count; ++i) {
      std::string bytes = ToLogFileText(texts[i]);
      const auto length = static_cast<int64_t>(bytes.size());
      if (fStream && fCurrentSize > 0 && fCurrentSize + length > fMaxFileSize) {
        flush();
        RollOver();
        fCurrentSize = fStream ? fStream->Size() : 0;
      }
      if (fStream && fCurrentSize == 0 && length > 0 && fWriteBOM) {
        pending += kBOM;
        fCurrentSize = static_cast<int64_t>(kBOM.size());
      }
      pending += bytes;
      ++pendingCount;
      fCurrentSize += length;
      if (pending.size() >= 65536) flush();
    }
    flush();
  } catch (...) {
    UnlockFile();
    throw;
  }
  UnlockFile();
}

void TLogRollingFileAppender::RollOver() {
  std::lock_guard lock(fLock);
  if (fMaxBackupIndex <= 0 || fFileName.empty()) return;
  // Nested inside a write these change nothing; called on its own, the roll-over must not
  // overlap another process's write.
  EnsureOpen();
  LockFile();
  try {
    ShiftAndStartFile();
  } catch (...) {
    UnlockFile();
    throw;
  }
  UnlockFile();
}

void TLogRollingFileAppender::ShiftAndStartFile() {
  auto backup = [&](int32_t n) { return fFileName + "." + std::to_string(n); };
  int32_t free = fMaxBackupIndex;
  for (int32_t n = 1; n < fMaxBackupIndex; ++n)
    if (!FileExists(backup(n))) {
      free = n;
      break;
    }
  // A step that fails stops the shift, and the file is not rolled: shifting further, or
  // renaming the file onto ".1", would replace a backup that is still there.
  if (free == fMaxBackupIndex && ::unlink(backup(fMaxBackupIndex).c_str()) != 0 && errno != ENOENT)
    return;
  for (int32_t n = free - 1; n >= 1; --n)
    if (::rename(backup(n).c_str(), backup(n + 1).c_str()) != 0 && errno != ENOENT) return;

  if (fLockingModel == TLogLockingModel::InterProcess) {
    // Other processes keep the file open: copy it and empty it in place.
    if (fStream && CopyFile(fFileName, backup(1), /*failIfExists=*/true, /*silent=*/true)) {
      fStream->Truncate();
      StartHeader();
    }
    return;
  }
  fStream.reset();
  if (::rename(fFileName.c_str(), backup(1).c_str()) == 0) {
    OpenFile(fFileName, true);
  } else {
    // Keep writing into the old file.
    OpenStream(true);
  }
}

}  // namespace qz
