// File appenders: a log file shared under one of three locking models, and its rolling form
// that keeps the file under a size limit with numbered backups.
//
// Locking models:
//   "ExclusiveLock"    the file stays open; the appender holds the file's lock for as long as
//                      it is open, so a second writer fails to open it.
//   "InterProcessLock" the file stays open, shared by every process that logs to it; each
//                      record is written under the lock (the system's log).
//   "MinimalLock"      the file is opened, written and closed under the lock for each record.
// The locks are held on a hidden file beside the log ("Logs/.app.log.lock" for "Logs/app.log"),
// so they survive the renames of a roll-over. An ExclusiveLock appender fails to open the file
// while any other appender (of this or another process) has it open, and the others fail to
// open it while an ExclusiveLock appender has it; neither waits.
//
// A file that could not be opened (or reopened after a roll-over) is opened again, appending,
// by the next write; the records that fail meanwhile are counted as lost and reported once the
// file can be written again.
//
// A shared ("InterProcessLock") writer checks under the write lock that its descriptor still
// names the file, and opens the file again when another writer ("MinimalLock" roll-overs
// rename it) or anything else has moved it away. An appender used in a forked child process
// opens its own descriptors before its first write there (inherited ones would share the
// parent's locks); an "ExclusiveLock" file stays the parent's, so the child's records are
// refused and counted as lost.
//
// The layout's header goes into every file the appender opens or starts by a roll-over; when
// the new file cannot be started at once, the write that starts it writes the header first.
//
// Rolling: backups FileName.1 (newest) to FileName.N (oldest). The size limit is checked
// against the file's real size under the lock, so records of other processes count and a
// roll-over done by another process is seen.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/log/log_engine.h"

namespace qz {

enum class TLogLockingModel : uint8_t { Exclusive, InterProcess, Minimal };

// "ExclusiveLock", "InterProcessLock" or "MinimalLock".
std::string_view LockingModelName(TLogLockingModel model) noexcept;
bool TryParseLockingModel(std::string_view text, TLogLockingModel& model) noexcept;

// The bytes a record's text is written as, so that the file stays well-formed UTF-8 with one
// record a line: each ill-formed UTF-8 run becomes U+FFFD (as the core's text conversions
// replace it); every line break inside the text becomes U+2028 (CR LF pairs first, then the
// remaining LF); a trailing LF or CR LF stays; a lone CR is left alone.
std::string ToLogFileText(std::string_view text);

// A log file opened for reading and writing; writes go to its end.
class TLogFileStream : public TLogStream {
 public:
  // With append and an existing file: opened at its end. Otherwise the folder is created when
  // missing and the file is created empty. Failure raises the operating-system error.
  TLogFileStream(const std::string& fileName, bool append);
  ~TLogFileStream() override;
  void Write(std::string_view bytes) override;
  int64_t Size() override;
  void Truncate() override;
  int Handle() const noexcept { return fFd; }

 private:
  int fFd = -1;
};

class TLogFileAppender : public TLogStreamAppender {
 public:
  TLogFileAppender(std::string name, std::string fileName,
                   std::shared_ptr<TLogCustomLayout> layout = {}, bool append = false,
                   std::string_view lockingModel = "ExclusiveLock", bool openNow = true);
  ~TLogFileAppender() override;

  // "fileName" (not empty): opens that file; "append" (not empty): parsed against the current
  // value, then the file is reopened; "lockingModel": one of the three names, then reopened.
  void SetOption(std::string_view name, std::string_view value) override;

  std::string FileName() const;
  bool Append() const;
  TLogLockingModel LockingModel() const;

  virtual void OpenFile(const std::string& name, bool reopen);
  virtual void CloseFile();
  // The file name, the append flag and the locking model together, with the file opened once
  // under the new values; nothing is reopened when all three are as they were. When the open
  // fails (raised), the new values stay and later writes try the file again.
  void SetFile(const std::string& fileName, bool append, TLogLockingModel model);

 protected:
  void WriteText(const std::string& text) override;
  // Under one lock: the texts' bytes in one write.
  void WriteTexts(const std::vector<std::string>& texts) override;
  // The stream open on the file, opening it when the model opens per write.
  void LockFile();
  void UnlockFile();
  // Opens the lock file, takes its open lock and opens the stream.
  void OpenLocked(bool append);
  bool IsOpen() const;
  // Opens the file again (appending) when an earlier open failed, or in a forked child whose
  // descriptors are inherited; raises when it fails.
  void EnsureOpen();
  // EnsureOpen and LockFile, then the header a new file still waits for.
  void BeginWrite();
  // The header of a file just started, written under the file's locks.
  void StartHeader();
  // Writes bytes (line breaks already replaced) at the end of the stream; under LockFile.
  void WriteBytes(std::string_view bytes);
  void OpenStream(bool append);
  std::string LockFileName() const;

  std::string fFileName;
  bool fAppend = false;
  TLogLockingModel fLockingModel = TLogLockingModel::Exclusive;
  int32_t fLockCount = 0;
  int fLockFd = -1;
  pid_t fOwnerPid = 0;          // the process that opened fLockFd (and the stream)
  bool fHeaderPending = false;  // a new file was started without its header

 private:
  // Under the write lock (shared model): the stream opened again when it no longer names the
  // file.
  void FollowFileName();
};

class TLogRollingFileAppender : public TLogFileAppender {
 public:
  static constexpr int64_t kDefaultMaxFileSize = 10485760;

  TLogRollingFileAppender(std::string name, std::string fileName,
                          std::shared_ptr<TLogCustomLayout> layout = {}, bool append = false,
                          std::string_view lockingModel = "ExclusiveLock",
                          int64_t maxFileSize = kDefaultMaxFileSize, int32_t maxBackupIndex = 1);
  ~TLogRollingFileAppender() override;

  // "maxFileSize": a number with an optional final KB, MB or GB (upper case); not a number
  // gives 0 and 0 the default. "maxBackupIndex": an integer, 1 when not a number.
  // "writeBOM": parsed against the current value.
  void SetOption(std::string_view name, std::string_view value) override;

  int64_t MaxFileSize() const;
  int32_t MaxBackupIndex() const;
  bool WriteBOM() const;
  // The file's size after the last write.
  int64_t CurrentSize() const;
  // Shifts the backups and starts a new file, under the appender's lock and the file's write
  // lock (taken here unless the caller holds it).
  virtual void RollOver();

 protected:
  void WriteText(const std::string& text) override;
  // Under one lock, with the size checked per record; records between roll-overs go in one
  // write.
  void WriteTexts(const std::vector<std::string>& texts) override;

 private:
  void WriteRecords(const std::string* texts, size_t count, bool counted);
  // The backups shifted and the new file started; under both locks.
  void ShiftAndStartFile();

  int64_t fMaxFileSize = kDefaultMaxFileSize;
  int32_t fMaxBackupIndex = 1;
  int64_t fCurrentSize = 0;
  bool fWriteBOM = true;
};

// Parsing a Boolean option against the current value: true turns false only on "no" or
// "False", false turns true only on "yes" or "True".
bool ParseLogBoolOption(std::string_view text, bool current) noexcept;
// The "maxFileSize" rule.
int64_t ParseLogFileSize(std::string_view text) noexcept;

}  // namespace qz
