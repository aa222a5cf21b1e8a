#include "config/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <utility>

#include "config/config_module.h"
#include "config/config_xml.h"
#include "config/derived_scheme.h"
#include "config/scheme_service.h"
#include "core/except_utils.h"
#include "storage/local_files.h"
#include "storage/plain_stream.h"

namespace qz {

namespace {

// A file written through a temporary file beside its target: nothing is visible under the
// target's name until Commit flushes the temporary file and renames it over the target. A new
// file gets the permissions the process would give any new file; a replaced one keeps its own.
class TQZReplacingFileStream : public TQZPlainStream {
 public:
  explicit TQZReplacingFileStream(const std::string& fileName) {
    fTarget = ResolveRewriteTarget(fileName);
    struct stat st {};
    const bool exists = ::stat(fTarget.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) RaiseOSError(errno);
    if (exists) {
      if (S_ISDIR(st.st_mode)) RaiseOSError(EISDIR);
      if (!S_ISREG(st.st_mode)) RaiseOSError(EINVAL);
      if ((st.st_mode & 0222) == 0) RaiseOSError(EACCES);  // a read-only file is not replaced
    }
    OpenTemporary();
    if (exists) {
      ::fchmod(fHandle, st.st_mode & 07777);
      if (::fchown(fHandle, st.st_uid, st.st_gid) != 0) {
        // Only a privileged process may give the file away; the writer's ownership stays.
      }
    }
  }
  ~TQZReplacingFileStream() override { Abort(); }

  int32_t Read(void* buffer, int32_t count) override {
    if (count <= 0) return 0;
    ssize_t n;
    do {
      n = ::read(fHandle, buffer, static_cast<size_t>(count));
    } while (n < 0 && errno == EINTR);
    if (n < 0) RaiseOSError(errno);
    return static_cast<int32_t>(n);
  }
  int32_t Write(const void* buffer, int32_t count) override {
    if (count <= 0) return 0;
    const auto* p = static_cast<const char*>(buffer);
    int32_t done = 0;
    while (done < count) {
      ssize_t n = ::write(fHandle, p + done, static_cast<size_t>(count - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const int err = n < 0 ? errno : EIO;
        MarkFailed(err);
        RaiseOSError(err);
      }
      done += static_cast<int32_t>(n);
    }
    return done;
  }
  int64_t Seek(int64_t offset, TQZSeekOrigin origin) override {
    const int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
    const off_t r = ::lseek(fHandle, static_cast<off_t>(offset), whence);
    if (r < 0) RaiseOSError(errno);
    return r;
  }
  void SetSize(int64_t size) override {
    if (::ftruncate(fHandle, static_cast<off_t>(size)) != 0) {
      const int err = errno;
      MarkFailed(err);
      RaiseOSError(err);
    }
  }

  void Commit() override {
    if (fHandle < 0) return;
    if (fFailed) {
      const int err = fFailed;
      Abort();
      RaiseOSError(err);
    }
    const int h = std::exchange(fHandle, -1);
    const std::string temp = std::exchange(fTemp, std::string());
    bool ok = ::fsync(h) == 0;
    int err = errno;
    if (::close(h) != 0 && ok) {
      ok = false;
      err = errno;
    }
    if (ok && ::rename(temp.c_str(), fTarget.c_str()) != 0) {
      ok = false;
      err = errno;
    }
    if (!ok) {
      ::unlink(temp.c_str());
      RaiseOSError(err);
    }
    SyncParentDirectory(fTarget);
  }
  void Abort() noexcept override {
    if (fHandle >= 0) ::close(fHandle);
    fHandle = -1;
    if (!fTemp.empty()) ::unlink(fTemp.c_str());
    fTemp.clear();
  }
  void Finish() noexcept override {
    if (fHandle < 0) return;
    if (fFailed) {
      Abort();
      return;
    }
    try {
      Commit();
    } catch (const std::exception& e) {
      try {
        LogError("Failed to write file " + fTarget + ": " + e.what());
      } catch (...) {
      }
    }
  }

 private:
  // Creates the temporary file with O_EXCL under a fresh random name (the mode 0666 lets the
  // process's umask decide the permissions of a new file).
  void OpenTemporary() {
    static constexpr char kChars[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    const std::string pattern = TemporaryFileTemplate(fTarget);
    const size_t tail = pattern.size() - 6;
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = pattern;
      for (size_t i = tail; i < name.size(); ++i) name[i] = kChars[random() % (sizeof kChars - 1)];
      fHandle = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fHandle >= 0) {
        fTemp = std::move(name);
        return;
      }
      if (errno != EEXIST) RaiseOSError(errno);
    }
    RaiseOSError(EEXIST);
  }
  void MarkFailed(int error) noexcept {
    if (!fFailed) fFailed = error ? error : EIO;
  }

  std::string fTarget;
  std::string fTemp;
  int fHandle = -1;
  int fFailed = 0;
};

std::string ParentFolder(const std::string& path) {
  const size_t p = path.rfind('/');
  if (p == std::string::npos || p == 0) return {};
  return path.substr(0, p);
}

// The failure being handled, raised again as fmt (the file name) with it as inner exception.
[[noreturn]] void RaiseFileError(std::string_view fmt, std::string_view fileName) {
  OwnedException e = CreateErrorFmt(fmt, {fileName});
  e->SetInnerException(CurrentException());
  e->Raise();
}

// Whether the file is one that a backup is made of: an existing, writable, non-empty regular
// file (no backup of such a file means the copy failed).
bool BackupDue(const std::string& fileName) {
  struct stat st {};
  return ::stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0222) != 0 &&
         st.st_size > 0;
}

}  // namespace

std::string ConfigBackupFileName(std::string_view fileName) { return BackupFileName(fileName); }

void OpenConfigFileDefault(const std::string& fileName, Ref<IQZStream>& stream) {
  stream.reset();
  if (!LocalFileExists(fileName)) return;
  auto* file = new TQZFileStream(fileName, TQZFileStreamMode::OpenRead);
  stream = TQZInterfacedStreamAdapter::CreateIntf(file, true, true);
}

void CreateConfigFileDefault(const std::string& fileName, Ref<IQZStream>& stream) {
  stream.reset();
  const std::string folder = ParentFolder(fileName);
  if (!folder.empty() && !LocalDirectoryExists(folder) && !ForceLocalDirectories(folder))
    RaiseOSError(errno);
  auto* file = new TQZReplacingFileStream(fileName);
  stream = TQZInterfacedStreamAdapter::CreateIntf(file, false, true);
}

bool LoadConfigFile(std::string_view fileName, const TQZConfigFileStreamProc& opener,
                    const TQZConfigLoadProc& load, IQZConfigSchemeType* rootType,
                    std::string_view rootName) {
  try {
    Ref<IQZStream> stream;
    opener(std::string(fileName), stream);
    if (!stream) return false;
    Ref<IQZConfigScheme> scheme = CreateScheme(rootName, rootType);
    Ref<TQZConfig> config = Make<TQZConfig>(scheme.get());
    ReadConfigXML(config.get(), stream.get());
    Ref<IQZConfigReaderElement> root = config->Elements()->ReaderByName(rootName);
    if (load) load(root.get());
    return true;
  } catch (...) {
    RaiseFileError(SConfigFileLoadingError, fileName);
  }
}

TQZConfigFileLoadResult LoadConfigFileSafe(std::string_view fileName,
                                           const TQZConfigFileStreamProc& opener,
                                           const TQZConfigLoadProc& load,
                                           IQZConfigSchemeType* rootType, std::string_view rootName,
                                           bool suppressErrors, TQZLogLevel logLevel) {
  try {
    return LoadConfigFile(fileName, opener, load, rootType, rootName) ? cflLoaded : cflFileMissing;
  } catch (const std::exception& e) {
    LogException(logLevel, e);
    if (!suppressErrors) throw;
    return cflFailed;
  }
}

TQZConfigFileLoadResult LoadConfigFileDefault(std::string_view fileName,
                                              const TQZConfigLoadProc& load,
                                              IQZConfigSchemeType* rootType,
                                              std::string_view rootName, bool suppressErrors,
                                              TQZLogLevel logLevel) {
  return LoadConfigFileSafe(fileName, &OpenConfigFileDefault, load, rootType, rootName,
                            suppressErrors, logLevel);
}

bool SaveConfigFile(std::string_view fileName, const TQZConfigFileStreamProc& creator,
                    const TQZConfigSaveProc& save, IQZConfigSchemeType* rootType,
                    std::string_view rootName) {
  Ref<IQZStream> stream;
  try {
    creator(std::string(fileName), stream);
    if (!stream) return false;
    Ref<IQZConfigScheme> scheme = CreateScheme(rootName, rootType);
    Ref<TQZConfig> config = Make<TQZConfig>(scheme.get());
    Ref<IQZConfigWriterElement> root = config->get_Elements()->Add(rootName, nullptr);
    if (save) save(root.get());
    WriteConfigXML(config.get(), stream.get(), true);
    CommitStream(stream.get());
    return true;
  } catch (...) {
    // Nothing of a failed save may replace the file.
    if (stream) AbortStream(stream.get());
    RaiseFileError(SConfigFileSavingError, fileName);
  }
}

bool SaveConfigFileWithBackup(std::string_view fileName, const TQZConfigFileStreamProc& creator,
                              const TQZConfigSaveProc& save, IQZConfigSchemeType* rootType,
                              std::string_view rootName, bool makeBackup) {
  const std::string name(fileName);
  std::string backup;
  try {
    try {
      // A copy, not a move: the file keeps its content until the new one replaces it whole.
      if (makeBackup) {
        backup = CreateBackupFile(name, 0);
        // The save goes on without a backup: the file itself is replaced only when the new
        // content is complete.
        if (backup.empty() && BackupDue(name)) {
          const std::string backupName = ConfigBackupFileName(name);
          const TVarRec args[] = {TVarRec(backupName), TVarRec(name)};
          LogWarningFmt(SConfigFileBackupFailed, args);
        }
      }
    } catch (...) {
      RaiseFileError(SConfigFileSavingError, fileName);
    }
    return SaveConfigFile(fileName, creator, save, rootType, rootName);
  } catch (const std::exception& e) {
    LogException(llError, e);
    if (!backup.empty()) {
      try {
        RestoreBackupFile(name, backup);
      } catch (const std::exception& restoreError) {
        LogException(llError, restoreError);
      }
    }
    return false;
  }
}

bool SaveConfigFileDefault(std::string_view fileName, const TQZConfigSaveProc& save,
                           IQZConfigSchemeType* rootType, std::string_view rootName,
                           bool makeBackup) {
  return SaveConfigFileWithBackup(fileName, &CreateConfigFileDefault, save, rootType, rootName,
                                  makeBackup);
}

Ref<IQZConfig> CreateConfigForScheme(IQZConfigScheme* scheme) {
  TQZCreateConfigHook hook = ConfigHooks().CreateConfig;
  return hook ? hook(scheme) : nullptr;
}

Ref<IQZConfig> CreateConfig(std::string_view rootName, IQZConfigSchemeType* rootType) {
  Ref<IQZConfigScheme> scheme = CreateScheme(rootName, rootType);
  return CreateConfigForScheme(scheme.get());
}

bool ReaderIsDerivedItem(IQZConfigReaderElement* reader) { return IsDerivedConfigElement(reader); }

}  // namespace qz
