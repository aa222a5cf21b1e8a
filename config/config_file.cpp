/*
 * Reads and writes XML configuration files whose single root element is filled or consumed by a
 * caller's callback. Each load or save builds its own scheme and document, used for that one call.
 * LoadConfigFile and SaveConfigFile do the work and raise failures; LoadConfigFileSafe and
 * SaveConfigFileWithBackup wrap them and log those failures, and the remaining load and save
 * functions pick the opener or creator. A save runs in a fixed order: backup, stream, callback,
 * XML, commit. The functions that create documents for other callers touch no file and go through
 * the configuration hook instead.
 */
#include "config/config_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "config/config_module.h"
#include "config/config_xml.h"
#include "config/derived_scheme.h"
#include "config/scheme_service.h"
#include "core/errors/except_utils.h"
#include "storage/local_files.h"
#include "storage/plain_stream.h"

namespace qz {

namespace {

std::string ParentFolder(const std::string& path) {
  // "/etc/app/x.cfg" gives "/etc/app". Both "x.cfg" and "/x.cfg" give an empty string, which the
  // creators take as no folder to create.
  const size_t p = path.rfind('/');
  if (p == std::string::npos || p == 0) return {};
  return path.substr(0, p);
}

// The failure being handled, raised again as fmt (the file name) with it as inner exception.
[[noreturn]] void RaiseFileError(const TQZMessage<1>& fmt, std::string_view fileName) {
  // Has to run inside a catch handler, because the inner exception is taken from the one being
  // handled.
  OwnedException e = CreateErrorFmt(fmt, {fileName});
  e->SetInnerException(CurrentException());
  e->Raise();
}

// Whether the file is one that a backup is made of: an existing, writable, non-empty regular
// file (no backup of such a file means the copy failed).
bool BackupDue(const std::string& fileName) {
  struct stat st {};
  // 0222 covers the write bits of owner, group and others, so one of them is enough. A missing
  // file fails stat and answers false, which keeps a first save free of a backup warning.
  return ::stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0222) != 0 &&
         st.st_size > 0;
}

}  // namespace

std::string ConfigBackupFileName(std::string_view fileName) { return BackupFileName(fileName); }

void OpenConfigFileDefault(const std::string& fileName, Ref<IQZStream>& stream) {
  // Cleared first, so that a missing file is reported by an empty stream even when the caller
  // passed in a used one.
  stream.reset();
  if (!LocalFileExists(fileName)) return;
  auto* file = new TQZFileStream(fileName, TQZFileStreamMode::OpenRead);
  stream = TQZInterfacedStreamAdapter::CreateIntf(file, true, true);
}

void CreateConfigFileDefault(const std::string& fileName, Ref<IQZStream>& stream) {
  stream.reset();
  // The folder must exist before the stream is opened, since the temporary file is created beside
  // the target. errno is read directly after ForceLocalDirectories fails; a call in between could
  // overwrite it.
  const std::string folder = ParentFolder(fileName);
  if (!folder.empty() && !LocalDirectoryExists(folder) && !ForceLocalDirectories(folder))
    RaiseOSError(errno);
  auto* file = new TQZFileStream(fileName, TQZFileStreamMode::CreateReplacing);
  stream = TQZInterfacedStreamAdapter::CreateIntf(file, false, true);
}

void CreatePrivateConfigFile(const std::string& fileName, Ref<IQZStream>& stream) {
  stream.reset();
  const std::string folder = ParentFolder(fileName);
  if (!folder.empty() && !LocalDirectoryExists(folder) && !ForceLocalDirectories(folder))
    RaiseOSError(errno);
  auto* file = new TQZFileStream(fileName, TQZFileStreamMode::CreateReplacing, 0600);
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
    // Looked up by the same name the scheme was just built with. The callback gets a borrowed
    // pointer into a document held by this call, so it should take the values it needs before it
    // returns.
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
    // Logged before the choice below, so a failure that is raised again has already been logged
    // here.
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
  // Declared outside the try block so that the handler can abort it. It is still empty there when
  // the creator itself failed.
  Ref<IQZStream> stream;
  try {
    creator(std::string(fileName), stream);
    if (!stream) return false;
    Ref<IQZConfigScheme> scheme = CreateScheme(rootName, rootType);
    Ref<TQZConfig> config = Make<TQZConfig>(scheme.get());
    // Added before the callback runs, so an empty callback still produces a document with its root
    // element.
    Ref<IQZConfigWriterElement> root = config->get_Elements()->Add(rootName, nullptr);
    if (save) save(root.get());
    WriteConfigXML(config.get(), stream.get(), true);
    // Commit comes last: a failure in the callback or in the XML writer reaches the handler while
    // the old file is still in place.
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
  // Stays empty unless a copy was made; the failure handler uses this to decide whether there is
  // anything to restore.
  std::string backup;
  try {
    // The inner try gives a backup failure the same file-name message that SaveConfigFile puts on
    // its own errors. Wrapping both in the outer handler would add that message twice to save
    // errors.
    try {
      // A copy, not a move: the file keeps its content until the new one replaces it whole.
      if (makeBackup) {
        backup = CreateBackupFile(name, {});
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
    // A creator that gives no stream also ends in false, but without a log entry or a restore,
    // since nothing was raised.
    return SaveConfigFile(fileName, creator, save, rootType, rootName);
  } catch (const std::exception& e) {
    LogException(llError, e);
    if (!backup.empty()) {
      try {
        // Matters for a creator that writes straight into the target. A failure here is only
        // logged, so the caller still gets false and no exception.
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

bool SavePrivateConfigFile(std::string_view fileName, const TQZConfigSaveProc& save,
                           IQZConfigSchemeType* rootType, std::string_view rootName,
                           bool makeBackup) {
  // The backup copy takes the file's mode: a file an older version left open to others is
  // closed to them first (a failure leaves it to the save, which replaces it with a 0600 one).
  const std::string name(fileName);
  struct stat st {};
  // 077 selects the group and other bits. Mode 0644 leaves 044, so the file becomes 0600, and 0755
  // becomes 0700; a 0600 file is left as it is. This happens even without makeBackup.
  if (::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0)
    ::chmod(name.c_str(), st.st_mode & 0700);
  return SaveConfigFileWithBackup(fileName, &CreatePrivateConfigFile, save, rootType, rootName,
                                  makeBackup);
}

Ref<IQZConfig> CreateConfigForScheme(IQZConfigScheme* scheme) {
  // Load and save above construct TQZConfig directly, so they work without this hook.
  TQZCreateConfigHook hook = ConfigHooks().CreateConfig;
  return hook ? hook(scheme) : nullptr;
}

Ref<IQZConfig> CreateConfig(std::string_view rootName, IQZConfigSchemeType* rootType) {
  Ref<IQZConfigScheme> scheme = CreateScheme(rootName, rootType);
  return CreateConfigForScheme(scheme.get());
}

bool ReaderIsDerivedItem(IQZConfigReaderElement* reader) { return IsDerivedConfigElement(reader); }

}  // namespace qz
