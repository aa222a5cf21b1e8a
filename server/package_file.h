// Package files (*.tvp) and the package file manager.
//
// A package file is a ZIP archive (or, through TQZPackagePathFile, a folder) holding the index
// and the parts, each part as a binary configuration stream (.bin) and as its XML form (.xml):
//
//     \PackageInfo.*  \Variables.*  \References.*  \Reports.*
//     \Unit_<i>\Info.*  \Unit_<i>\Unit.*       (one folder per module, numbered from 0)
//     \PackageIndex.*                          (written last)
//
// Entry names start with a backslash; the ZIP form drops it and stores "/" for "\", so
// \Unit_0\Info.bin is the ZIP entry Unit_0/Info.bin. Readers take the part names from the
// index, prefer .bin and fall back to .xml (logging "Failed to open file: "%s"" for the
// missing .bin); a package stored by an older program is read from its .xml forms through
// the converters of its version.
//
// TQZModelPackageManager never touches the disk: every stream, existence test, backup and file
// date comes through its hooks (server/package_storage.h binds them to a file storage).
//
//     TQZModelPackageManager manager;
//     manager.Package = package;
//     manager.OnCreateReadStream = ...; manager.OnFileExists = ...;
//     manager.Converters = GetConverters();
//     manager.Open("/data/Sales.tvp");
#pragma once

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "config/config_intf.h"
#include "converters/compat_converter.h"
#include "model/workflow/package_index.h"
#include "storage/intf_stream.h"
#include "storage/zip_archive.h"

namespace qz {

class TQZModelPackage;
class TQZModelPackageInfo;
class TQZModelUnit;

inline constexpr TQZMessage<1> SPackageFailedToOpenFile = "Failed to open file: \"%s\"";
inline constexpr TQZMessage<1> SPackageLoadError =
    "Package load error: failed to load \"%s\" element";
inline constexpr TQZMessage<1> SPackageCannotDecrypt =
    "The current application version cannot decrypt \"%s\" package: unsupported method of "
    "package encryption";
inline constexpr TQZMessage<2> SPackageFromNewerVersion =
    "\"%s\" package was created in a newer version of Tavrelo %s. In the current version, a "
    "part of the functionality may not work correctly.";
inline constexpr TQZMessage<1> SPackageConversionMessages =
    "Messages while converting \"%s\" package";
inline constexpr TQZMessage<2> SPackageConverting =
    "While opening \"%s\" package of %s version, converting will be performed.";
inline constexpr TQZMessage<1> SPackageRestoredFromBackup =
    "Error occurred while saving \"%s\" package. File restored from backup.";

// The entry names of one part's two forms.
struct TModelPackageFileNames {
  std::string BinFile;
  std::string XMLFile;
};

using TQZPackageStreamHook =
    std::function<void(const std::string& fileName, Ref<IQZStream>& stream)>;
using TQZPackageExistsHook = std::function<bool(const std::string& fileName)>;

// A package file: a ZIP archive or a folder. Owned by the manager for one operation.
class TQZPackageFile {
 public:
  TQZPackageFile(TQZPackageStreamHook onCreateWriteStream, TQZPackageStreamHook onCreateReadStream,
                 TQZPackageExistsHook onFileExists)
      : OnCreateWriteStream(std::move(onCreateWriteStream)),
        OnCreateReadStream(std::move(onCreateReadStream)),
        OnFileExists(std::move(onFileExists)) {}
  virtual ~TQZPackageFile() = default;
  TQZPackageFile(const TQZPackageFile&) = delete;
  TQZPackageFile& operator=(const TQZPackageFile&) = delete;

  virtual bool GetActive() = 0;
  virtual void CreateFile(const std::string& name) = 0;
  virtual void OpenFile(const std::string& name) = 0;
  // False (and no stream) when the form is not written.
  virtual bool CreateWriteStream(const std::string& entryName, Ref<IQZStream>& stream) = 0;
  // False when there is no such entry.
  virtual bool CreateReadStream(const std::string& entryName, Ref<IQZStream>& stream,
                                IUnknown* readArgument) = 0;
  // Completes what was written: after it the file is whole (a failure raises).
  virtual void Flush() = 0;
  virtual bool FileExist(const std::string& entryName) = 0;

  TQZPackageStreamHook OnCreateWriteStream;
  TQZPackageStreamHook OnCreateReadStream;
  TQZPackageExistsHook OnFileExists;
  bool Encrypted = false;
  std::string FileName;
};

// The ZIP form. A file being written replaces the old one only when Flush completed the
// archive; a save that fails or is abandoned before that throws the new content away. Entries
// are written deflated at level 1 with their MD5 digests and without data descriptors; files
// of any level are read.
class TQZPackageZipFile : public TQZPackageFile {
 public:
  using TQZPackageFile::TQZPackageFile;
  ~TQZPackageZipFile() override;

  bool GetActive() override { return fArchive && fArchive->Active(); }
  void CreateFile(const std::string& name) override;
  void OpenFile(const std::string& name) override;
  bool CreateWriteStream(const std::string& entryName, Ref<IQZStream>& stream) override;
  bool CreateReadStream(const std::string& entryName, Ref<IQZStream>& stream,
                        IUnknown* readArgument) override;
  // Finishes the archive and commits the file stream (raises when that fails).
  void Flush() override;
  bool FileExist(const std::string& entryName) override;

  // The ZIP entry name of a package entry name.
  static std::string EntryName(std::string_view name);

 private:
  class TGuardedStream;
  std::unique_ptr<TQZZipArchive> fArchive;
  TGuardedStream* fStream = nullptr;  // owned by the archive (Close) or by this object
  bool fWriting = false;
  bool fDone = false;
};

// The folder form: every entry is a file below the folder.
class TQZPackagePathFile : public TQZPackageFile {
 public:
  using TQZPackageFile::TQZPackageFile;
  bool GetActive() override { return fActive; }
  void CreateFile(const std::string& name) override;
  void OpenFile(const std::string& name) override;
  bool CreateWriteStream(const std::string& entryName, Ref<IQZStream>& stream) override;
  bool CreateReadStream(const std::string& entryName, Ref<IQZStream>& stream,
                        IUnknown* readArgument) override;
  void Flush() override {}
  bool FileExist(const std::string& entryName) override;

 private:
  std::string Path(const std::string& entryName) const;
  std::string fFolder;
  bool fActive = false;
};

// The version of the stored form this program writes: what a save stamps as the package's
// ApplicationVersion and what an open measures a stored version against (converters run only
// for versions below it; a package above it is "from a newer version"). The program's own
// version, or the newest version of the registered converters when that ranks higher: the
// program's numbering starts below the converters', yet it writes the newest stored form, so
// a package it saved opens without conversion.
std::string PackageFormatVersion();

class TQZModelPackageManager {
 public:
  TQZModelPackageManager();
  ~TQZModelPackageManager();
  TQZModelPackageManager(const TQZModelPackageManager&) = delete;
  TQZModelPackageManager& operator=(const TQZModelPackageManager&) = delete;

  TQZModelPackage* Package = nullptr;
  TQZModelPackageIndex* Index() const noexcept { return fIndex; }
  const TModelPackageFileNames IndexFileNames{"\\PackageIndex.bin", "\\PackageIndex.xml"};

  TQZPackageStreamHook OnCreateWriteStream;
  TQZPackageStreamHook OnCreateReadStream;
  std::function<std::unique_ptr<TQZPackageFile>(int32_t kind, TQZPackageStreamHook write,
                                                TQZPackageStreamHook read,
                                                TQZPackageExistsHook exists)>
      OnCreatePackageFile;
  std::function<void(TQZPackageFile*)> OnPackageFileCreated;
  TQZPackageExistsHook OnFileExists;
  std::function<double(const std::string& fileName)> OnGetFileDate;
  std::function<std::string(const std::string& fileName)> OnBackupFile;
  std::function<bool(const std::string& fileName, const std::string& backupName)> OnRestoreBackup;
  std::function<void(const std::string& backupName)> OnDeleteBackup;
  std::function<void(TQZModelPackage*)> OnReferencesLoaded;

  std::string UserName;
  double FileDate = std::nan("");
  // The registered converters; nil: never convert.
  TQZCustomCompatConverterRegistry* Converters = nullptr;

  // Kind 0: the folder form, 1: the ZIP form, else nil (unless OnCreatePackageFile decides).
  std::unique_ptr<TQZPackageFile> CreatePackageFile(int32_t kind, TQZPackageStreamHook write,
                                                    TQZPackageStreamHook read,
                                                    TQZPackageExistsHook exists);
  void Open(const std::string& fileName, IUnknown* readArgument = nullptr);
  void ReadPackageInfo(const std::string& fileName, TQZModelPackageInfo* info);
  void Save(const std::string& fileName);

  // One part into target (loaded from the root element elementName); a converter choice reads
  // the XML form through the converters.
  void LoadPart(TQZPackageFile* file, const TModelPackageFileNames& names, IQZConfigPersist* target,
                IQZConfigSchemeType* type, std::string_view elementName, IUnknown* readArgument,
                const TQZConverters* converters);
  // One part from target: the binary form, then the XML form.
  void WritePart(TQZPackageFile* file, const TModelPackageFileNames& names,
                 IQZConfigPersistEx* target, std::string_view elementName);

 private:
  void LoadModules(TQZPackageFile* file, IUnknown* readArgument, const TQZConverters* converters);
  void LoadLegacyViews(TQZPackageFile* file, IUnknown* readArgument,
                       const TQZConverters* converters);
  // The views of one index entry into unit, then those of its nested entries into the inner
  // modules of the unit's supernodes.
  void LoadLegacyViewsOf(TQZPackageFile* file, TQZModelPackageNode* node, TQZModelUnit* unit,
                         IUnknown* readArgument, const TQZConverters* converters);
  // The stream is let go once its settings are read, before the objects are made of them.
  void LoadFromStream(Ref<IQZStream> stream, bool binary, IQZConfigPersist* target,
                      IQZConfigSchemeType* type, std::string_view elementName);
  TQZModelPackageIndex* fIndex = nullptr;
};

}  // namespace qz
