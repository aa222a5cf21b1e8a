// File information objects, folder enumerators and item lists of the file storages.
#pragma once

#include <dirent.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "storage/file_storage_intf.h"

namespace qz {

class TQZFileInfoEnumerator;

// A live view of an enumerator's current entry: changes with every MoveNext.
class TQZCurrentFileInfo : public TQZImplements<TQZCustomContainedObject, IQZDirectoryInfo> {
  QZ_CLASS(TQZCurrentFileInfo, TQZCustomContainedObject)

 public:
  TQZCurrentFileInfo(IUnknown* controller, TQZFileInfoEnumerator* enumerator)
      : TQZImplements(controller), fEnumerator(enumerator) {}
  std::string get_FileName() override;
  int64_t get_Size() override;
  TQZFileInfoAttributes get_Attributes() override;
  TDateTime get_Time() override;

 protected:
  void DoDispose() override;

 private:
  std::atomic<TQZFileInfoEnumerator*> fEnumerator;
};

// Lists one local folder (optionally through masks) in the order the system returns entries.
class TQZFileInfoEnumerator
    : public TQZImplements<TQZCustomInterfacedObject, IQZFileInfoEnumerator> {
  QZ_CLASS(TQZFileInfoEnumerator, TQZCustomInterfacedObject)

 public:
  TQZFileInfoEnumerator(std::string directory, std::vector<std::string> masks,
                        TQZFileInfoAttributes attributes, bool directoriesOnly)
      : fDirectory(std::move(directory)),
        fMasks(std::move(masks)),
        fAttributes(attributes),
        fDirectoriesOnly(directoriesOnly) {}

  Ref<IUnknown> get_Current() override;
  Ref<IQZFileInfo> get_CurrentInfo() override;
  bool MoveNext() override;
  void Reset() override;

  // The current entry (empty before the first MoveNext).
  struct TEntry {
    std::string Name;
    int64_t Size = 0;
    TQZFileInfoAttributes Attributes = 0;
    TDateTime Time = 0;  // local last-write time; NaN when unavailable
    bool HasTime = false;
  };
  const TEntry& Entry() const noexcept { return fEntry; }

 protected:
  void DoDispose() override;

 private:
  void Close() noexcept;
  // 0 = an entry is current, 18 = no more entries, 2 = the folder was not found.
  int32_t Step();
  TQZCurrentFileInfo* CurrentObject();

  std::string fDirectory;
  std::vector<std::string> fMasks;
  std::vector<std::string> fMaskExtensions;
  std::string fPattern;
  TQZFileInfoAttributes fAttributes;
  bool fDirectoriesOnly;
  DIR* fSearch = nullptr;
  TEntry fEntry;
  int32_t fLastResult = 0;
  std::atomic<TQZCurrentFileInfo*> fCurrent{nullptr};
  bool fActive = false;
};

// The listing of a folder inside a sandbox (a root-directory storage): the entries of an inner
// listing of the local folder Directory, except that a symbolic link whose canonical target
// lies outside the local folder Root is described by the link itself (no directory bit, the
// link's own size and time) instead of its target, and left out of directory-only listings.
class TQZConfinedFileInfoEnumerator
    : public TQZImplements<TQZCustomInterfacedObject, IQZFileInfoEnumerator> {
  QZ_CLASS(TQZConfinedFileInfoEnumerator, TQZCustomInterfacedObject)

 public:
  TQZConfinedFileInfoEnumerator(Ref<IQZFileInfoEnumerator> inner, std::string directory,
                                std::string root, bool directoriesOnly)
      : fInner(std::move(inner)),
        fDirectory(std::move(directory)),
        fRoot(std::move(root)),
        fDirectoriesOnly(directoriesOnly) {}

  Ref<IUnknown> get_Current() override;
  Ref<IQZFileInfo> get_CurrentInfo() override;
  bool MoveNext() override;
  void Reset() override;

 protected:
  void DoDispose() override;

 private:
  Ref<IQZFileInfoEnumerator> fInner;
  std::string fDirectory, fRoot;
  bool fDirectoriesOnly;
  Ref<IQZFileInfo> fLinkEntry;  // the current entry when it is a link leading out
};

// A copy of an entry taken once.
class TQZPersistFileInfo : public TQZImplements<TQZCustomInterfacedObject, IQZDirectoryInfo> {
  QZ_CLASS(TQZPersistFileInfo, TQZCustomInterfacedObject)

 public:
  explicit TQZPersistFileInfo(IQZFileInfo& info);
  TQZPersistFileInfo(std::string fileName, int64_t size, TQZFileInfoAttributes attributes,
                     TDateTime time)
      : fSize(size), fTime(time), fFileName(std::move(fileName)), fAttributes(attributes) {}
  std::string get_FileName() override { return fFileName; }
  int64_t get_Size() override { return fSize; }
  TQZFileInfoAttributes get_Attributes() override { return fAttributes; }
  TDateTime get_Time() override { return fTime; }

 private:
  int64_t fSize;
  TDateTime fTime;
  std::string fFileName;
  TQZFileInfoAttributes fAttributes;
};

// The entry of one local path (FileName is the full path). Raises the system error when the
// path does not exist. Answers IQZDirectoryInfo only as TQZExternalDirectoryInfo.
class TQZExternalFileInfo : public TQZImplements<TQZCustomInterfacedObject, IQZDirectoryInfo> {
  QZ_CLASS(TQZExternalFileInfo, TQZCustomInterfacedObject)

 public:
  explicit TQZExternalFileInfo(const std::string& fileName);

 protected:
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;

 public:
  std::string get_FileName() override { return fFileName; }
  int64_t get_Size() override { return fSize; }
  TQZFileInfoAttributes get_Attributes() override { return fAttributes; }
  TDateTime get_Time() override { return fTime; }

 protected:
  virtual bool IsDirectoryInfo() const noexcept { return false; }

 private:
  int64_t fSize = 0;
  TDateTime fTime;
  std::string fFileName;
  TQZFileInfoAttributes fAttributes = 0;
};

class TQZExternalDirectoryInfo : public TQZExternalFileInfo {
  QZ_CLASS(TQZExternalDirectoryInfo, TQZExternalFileInfo)

 public:
  using TQZExternalFileInfo::TQZExternalFileInfo;

 protected:
  bool IsDirectoryInfo() const noexcept override { return true; }
};

// A top-level entry of the root storage: the file-system root "/".
class TQZDriveInfo : public TQZImplements<TQZCustomInterfacedObject, IQZDirectoryInfo> {
  QZ_CLASS(TQZDriveInfo, TQZCustomInterfacedObject)

 public:
  explicit TQZDriveInfo(std::string name) : fName(std::move(name)) {}
  std::string get_FileName() override { return fName; }
  int64_t get_Size() override { return 0; }
  TQZFileInfoAttributes get_Attributes() override { return 0; }
  TDateTime get_Time() override;

 private:
  std::string fName;
};

// Lists the top level of the local file system (its one root, "/").
class TQZDriveInfoEnumerator
    : public TQZImplements<TQZCustomInterfacedObject, IQZFileInfoEnumerator> {
  QZ_CLASS(TQZDriveInfoEnumerator, TQZCustomInterfacedObject)

 public:
  Ref<IUnknown> get_Current() override;
  Ref<IQZFileInfo> get_CurrentInfo() override;
  bool MoveNext() override;
  void Reset() override { fStarted = false; }

 private:
  std::vector<std::string> fDrives;
  int32_t fIndex = 0;
  bool fStarted = false;
};

class TQZDummyFileInfoEnumerator
    : public TQZImplements<TQZCustomInterfacedObject, IQZFileInfoEnumerator> {
  QZ_CLASS(TQZDummyFileInfoEnumerator, TQZCustomInterfacedObject)

 public:
  Ref<IUnknown> get_Current() override { return nullptr; }
  Ref<IQZFileInfo> get_CurrentInfo() override { return nullptr; }
  bool MoveNext() override { return false; }
  void Reset() override {}
};

// A listing materialised at creation. Answers IQZDirectoryInfoItems only as
// TQZDirectoryInfoItems. Releasing the list disposes its items.
class TQZFileInfoItems : public TQZImplements<TQZCustomInterfacedObject, IQZDirectoryInfoItems> {
  QZ_CLASS(TQZFileInfoItems, TQZCustomInterfacedObject)

 public:
  // With fill, the listing is read now; step (when set) is called after each entry is taken
  // and stops the listing by raising.
  TQZFileInfoItems(Ref<IQZFileInfoEnumerator> enumerator, bool fill,
                   const std::function<void()>& step = {});

 protected:
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;

 public:
  int32_t get_Count() override { return static_cast<int32_t>(fItems.size()); }
  Ref<IUnknown> getItem(int32_t index) override;
  Ref<IQZFileInfo> getFileInfo(int32_t index) override;
  Ref<IQZDirectoryInfo> getDirectoryInfo(int32_t index) override;

 protected:
  virtual bool IsDirectoryItems() const noexcept { return false; }
  void DoDispose() override;

 private:
  Ref<IQZFileInfoEnumerator> fEnumerator;
  std::vector<Ref<IQZFileInfo>> fItems;
};

class TQZDirectoryInfoItems : public TQZFileInfoItems {
  QZ_CLASS(TQZDirectoryInfoItems, TQZFileInfoItems)

 public:
  using TQZFileInfoItems::TQZFileInfoItems;

 protected:
  bool IsDirectoryItems() const noexcept override { return true; }
};

}  // namespace qz
