// Configuration files: an XML document with one root element named after the file's content
// (Settings, Logging, ComponentSettings, Options), filled from or read into the caller's object
// through a callback.
//
//     LoadConfigFileDefault(path, [&](IQZConfigReaderElement* r) { options.Load(r); },
//                           TQZOptions::PublishedSchemeType().get(), "Options", true, llError);
//     SaveConfigFileDefault(path, [&](IQZConfigWriterElement* w) { options.Save(w); },
//                           TQZOptions::PublishedSchemeType().get(), "Options", true);
//
// Saving never leaves a torn file: the default creator writes into a temporary file in the
// target's folder, which is flushed and renamed over the target only when the whole document is
// written. With the backup flag the previous content is first copied to the backup name
// (Options.cfg -> Options.~cfg), which stays after a successful save.
//
// The configuration hooks themselves live in config/config_module.h (ConfigHooks, Set...Hook);
// published properties are streamed by config/published_props.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "config/config_tree.h"
#include "config/scheme_model.h"
#include "core/log/log.h"
#include "core/text/format.h"
#include "storage/intf_stream.h"

namespace qz {

inline constexpr TQZMessage<1> SConfigFileLoadingError = "Configuration file loading error: %s";
inline constexpr TQZMessage<1> SConfigFileSavingError = "Configuration file saving error: %s";
// Logged (warning) when the backup copy of a file cannot be made; the save goes on.
inline constexpr TQZMessage<2> SConfigFileBackupFailed =
    "Failed to make the backup copy %s of configuration file %s";

// Results of LoadConfigFileSafe.
enum TQZConfigFileLoadResult : uint8_t {
  cflLoaded = 0,       // the file was read and handed to the load callback
  cflFileMissing = 1,  // the opener gave no stream; nothing was logged
  cflFailed = 2,       // loading failed; the failure was logged and suppressed
};

// Opener and creator: produce the stream for a file name or leave it empty.
using TQZConfigFileStreamProc = std::function<void(const std::string& fileName, Ref<IQZStream>&)>;
using TQZConfigLoadProc = std::function<void(IQZConfigReaderElement* root)>;
using TQZConfigSaveProc = std::function<void(IQZConfigWriterElement* root)>;

// The backup name of a file: the extension becomes ".~" + the old extension without its dot
// (Settings.cfg -> Settings.~cfg).
std::string ConfigBackupFileName(std::string_view fileName);

// The default opener: an existing file opened for reading; no stream when the file is missing
// (or a folder).
void OpenConfigFileDefault(const std::string& fileName, Ref<IQZStream>& stream);
// The default creator: creates the missing folders and returns a stream whose content replaces
// the file only when it is committed (CommitStream): written to a temporary file beside the
// target, flushed and renamed over it. Released without commit after a failed write, or
// aborted, it leaves the old file untouched. An existing read-only file is refused (EACCES).
void CreateConfigFileDefault(const std::string& fileName, Ref<IQZStream>& stream);

// The creator of a file that is the user's alone (password hashes, settings): as the default
// one, the file written with mode 0600 whatever the old file's mode or the umask.
void CreatePrivateConfigFile(const std::string& fileName, Ref<IQZStream>& stream);

// Loading. False when the opener gives no stream; otherwise reads the document, hands the root
// element to the callback and answers true. Any failure (the opener's too) is raised as
// "Configuration file loading error: %s" (the file name) with the original as inner exception.
bool LoadConfigFile(std::string_view fileName, const TQZConfigFileStreamProc& opener,
                    const TQZConfigLoadProc& load, IQZConfigSchemeType* rootType,
                    std::string_view rootName);
// LoadConfigFile; a failure is logged at logLevel, then answered with cflFailed when
// suppressErrors is set, else raised again.
TQZConfigFileLoadResult LoadConfigFileSafe(std::string_view fileName,
                                           const TQZConfigFileStreamProc& opener,
                                           const TQZConfigLoadProc& load,
                                           IQZConfigSchemeType* rootType, std::string_view rootName,
                                           bool suppressErrors, TQZLogLevel logLevel);
TQZConfigFileLoadResult LoadConfigFileDefault(std::string_view fileName,
                                              const TQZConfigLoadProc& load,
                                              IQZConfigSchemeType* rootType,
                                              std::string_view rootName, bool suppressErrors,
                                              TQZLogLevel logLevel);

// Saving. False when the creator gives no stream; otherwise lets the callback fill the root
// element, writes the document (with the byte order mark), commits the stream and answers true.
// Any failure is raised as "Configuration file saving error: %s" (the file name) with the
// original as inner exception; the stream is aborted then.
bool SaveConfigFile(std::string_view fileName, const TQZConfigFileStreamProc& creator,
                    const TQZConfigSaveProc& save, IQZConfigSchemeType* rootType,
                    std::string_view rootName);
// With makeBackup, first copies an existing, non-empty file to its backup name (replacing an
// older backup); when that copy fails, one warning line is logged and the save goes on. Then
// SaveConfigFile. A failure is logged at error level, the backup (when one
// was made) is copied back over the file, and the answer is false; nothing is raised.
bool SaveConfigFileWithBackup(std::string_view fileName, const TQZConfigFileStreamProc& creator,
                              const TQZConfigSaveProc& save, IQZConfigSchemeType* rootType,
                              std::string_view rootName, bool makeBackup);
bool SaveConfigFileDefault(std::string_view fileName, const TQZConfigSaveProc& save,
                           IQZConfigSchemeType* rootType, std::string_view rootName,
                           bool makeBackup);
// SaveConfigFileWithBackup through CreatePrivateConfigFile: the file and its backup copy 0600
// (an existing file open to others is closed to them before it is copied).
bool SavePrivateConfigFile(std::string_view fileName, const TQZConfigSaveProc& save,
                           IQZConfigSchemeType* rootType, std::string_view rootName,
                           bool makeBackup);

// Documents through the create-configuration hook: nil while the hook is empty.
Ref<IQZConfig> CreateConfigForScheme(IQZConfigScheme* scheme);
// A document over a new scheme with one root declaration (name, type).
Ref<IQZConfig> CreateConfig(std::string_view rootName, IQZConfigSchemeType* rootType);

// True when the element stands for an item of a derived collection matched to a base item;
// false for nil.
bool ReaderIsDerivedItem(IQZConfigReaderElement* reader);

}  // namespace qz
