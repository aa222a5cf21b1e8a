// The file storage interfaces: storage paths and their pure routines (IQZPathUtils), the
// storage itself (IQZFileStorage) with its companions, and the file information, enumerator,
// item-list and listing interfaces.
//
// Where the system's method name would overload on the result type alone, the C++ name says
// what it answers: IQZFileInfoEnumerator::get_Current (1064) is get_CurrentInfo,
// IQZFileInfoItems::getItem (1062) is getFileInfo, IQZDirectoryInfoItems::getItem (1063) is
// getDirectoryInfo.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/enumerators.h"
#include "core/object.h"
#include "core/sysutils.h"
#include "storage/intf_stream.h"

namespace qz {

enum TQZFileOpenMode : uint8_t {
  fomOpenRead = 0,
  fomOpenWrite = 1,
  fomOpenReadWrite = 2,
  fomRead = fomOpenRead,
  fomWrite = fomOpenWrite,
  fomReadWrite = fomOpenReadWrite,
};

// Accepted and not enforced on Linux (no mandatory sharing locks).
enum TQZShareFileMode : uint8_t {
  sfmExclusive = 0,
  sfmShareDenyWrite = 1,
  sfmShareDenyNone = 2,
  sfmNone = sfmExclusive,
  sfmRead = sfmShareDenyWrite,
  sfmReadWrite = sfmShareDenyNone,
};

enum TQZFileInfoAttribute : uint8_t { fiaReadOnly = 0, fiaHidden = 1, fiaDirectory = 2 };
// A set of TQZFileInfoAttribute: bit n for value n (one byte on the wire).
using TQZFileInfoAttributes = TQZSet<TQZFileInfoAttribute, uint8_t>;
static_assert(sizeof(TQZFileInfoAttributes) == 1);
inline constexpr TQZFileInfoAttributes fiaNone{};
inline constexpr TQZFileInfoAttributes fiaNormalFilesOnly{fiaReadOnly};
inline constexpr TQZFileInfoAttributes fiaFilesOnly{fiaReadOnly, fiaHidden};
inline constexpr TQZFileInfoAttributes fiaNormalDirectoriesOnly{fiaDirectory};
inline constexpr TQZFileInfoAttributes fiaAnyNormalFile{fiaReadOnly, fiaDirectory};
inline constexpr TQZFileInfoAttributes fiaDirectoriesOnly{fiaHidden, fiaDirectory};
inline constexpr TQZFileInfoAttributes fiaAnyFile{fiaReadOnly, fiaHidden, fiaDirectory};

// Remote type identifiers.
inline constexpr int32_t IQZDerivedFileStorage_TypeID = 313;
inline constexpr int32_t IQZDirectoryInfo_TypeID = 314;
inline constexpr int32_t IQZDirectoryInfoItems_TypeID = 315;
inline constexpr int32_t IQZFileInfo_TypeID = 316;
inline constexpr int32_t IQZFileInfoEnumerator_TypeID = 317;
inline constexpr int32_t IQZFileInfoItems_TypeID = 318;
inline constexpr int32_t IQZFileInfoList_TypeID = 319;
inline constexpr int32_t IQZFileStorage_TypeID = 320;
inline constexpr int32_t IQZFileStorageAccessor_TypeID = 321;
inline constexpr int32_t IQZFileStorageConfigurator_TypeID = 322;
inline constexpr int32_t IQZMountedDirectoriesInfo_TypeID = 323;
inline constexpr int32_t IQZPathUtils_TypeID = 324;
inline constexpr int32_t IQZRootFileStorage_TypeID = 325;
inline constexpr int32_t IQZVirtualDirectoryInfo_TypeID = 326;

// ---------------------------------------------------------------------------------------
// File information.

struct IQZFileInfo : IUnknown {
  QZ_INTERFACE(IQZFileInfo, IUnknown, "{5BCDE653-8AD6-4CBD-A36A-4785B64A84E2}",
               "QZ_FileStorageIntf")
  virtual std::string get_FileName() = 0;              // 1058
  virtual int64_t get_Size() = 0;                      // 1059
  virtual TQZFileInfoAttributes get_Attributes() = 0;  // 1060
  virtual TDateTime get_Time() = 0;                    // 1061, NaN when missing
};

struct IQZDirectoryInfo : IQZFileInfo {
  QZ_INTERFACE(IQZDirectoryInfo, IQZFileInfo, "{7BEEEC19-5613-4773-926A-20E1F06A72E7}",
               "QZ_FileStorageIntf")
};

struct IQZVirtualDirectoryInfo : IQZDirectoryInfo {
  QZ_INTERFACE(IQZVirtualDirectoryInfo, IQZDirectoryInfo, "{6F8F2384-832E-4920-BC38-3C683A5ABF87}",
               "QZ_FileStorageIntf")
  virtual bool get_Connected() = 0;  // 1080
};

struct IQZFileInfoEnumerator : IQZEnumerator {
  QZ_INTERFACE(IQZFileInfoEnumerator, IQZEnumerator, "{AD5ED093-BA50-43BF-8928-C75F6CF6BC5C}",
               "QZ_FileStorageIntf")
  virtual Ref<IQZFileInfo> get_CurrentInfo() = 0;  // 1064 (get_Current)
};

struct IQZFileInfoItems : IQZList {
  QZ_INTERFACE(IQZFileInfoItems, IQZList, "{07ABAAF2-0FDA-4A3F-B61E-9B55079FA089}",
               "QZ_FileStorageIntf")
  virtual Ref<IQZFileInfo> getFileInfo(int32_t index) = 0;  // 1062 (getItem)
};

struct IQZDirectoryInfoItems : IQZFileInfoItems {
  QZ_INTERFACE(IQZDirectoryInfoItems, IQZFileInfoItems, "{62BB874D-FCB4-4216-8E1F-182130690CDD}",
               "QZ_FileStorageIntf")
  virtual Ref<IQZDirectoryInfo> getDirectoryInfo(int32_t index) = 0;  // 1063 (getItem)
};

struct IQZFileInfoList : IUnknown {
  QZ_INTERFACE(IQZFileInfoList, IUnknown, "{2C0A6564-363F-42B3-8004-1D6ECB5D727E}",
               "QZ_FileStorageIntf")
  virtual Ref<IQZFileInfoEnumerator> GetFileInfos(
      std::string_view path = {},
      TQZFileInfoAttributes attributes = fiaNormalFilesOnly) = 0;  // 1065
  virtual Ref<IQZFileInfoEnumerator> GetFileInfosEx(
      std::string_view path, const std::vector<std::string>& masks,
      TQZFileInfoAttributes attributes = fiaNormalFilesOnly) = 0;  // 1066
  virtual Ref<IQZFileInfoEnumerator> GetDirectoryInfos(
      std::string_view path = {},
      TQZFileInfoAttributes attributes = fiaAnyNormalFile) = 0;  // 1067
  virtual Ref<IQZFileInfoItems> GetFileInfoItems(
      std::string_view path = {},
      TQZFileInfoAttributes attributes = fiaNormalFilesOnly) = 0;  // 1068
  virtual Ref<IQZFileInfoItems> GetFileInfoItemsEx(
      std::string_view path, const std::vector<std::string>& masks,
      TQZFileInfoAttributes attributes = fiaNormalFilesOnly) = 0;  // 1069
  virtual Ref<IQZDirectoryInfoItems> GetDirectoryItems(
      std::string_view path = {},
      TQZFileInfoAttributes attributes = fiaAnyNormalFile) = 0;  // 1071
};

// ---------------------------------------------------------------------------------------
// Paths and storages.

struct IQZPathUtils : IUnknown {
  QZ_INTERFACE(IQZPathUtils, IUnknown, "{515EE26E-7521-4060-8D1C-30E57B36769F}",
               "QZ_FileStorageIntf")
  virtual std::string ExtractFilePath(std::string_view fileName) = 0;   // 1017
  virtual std::string ExtractFileDir(std::string_view fileName) = 0;    // 1018
  virtual std::string ExtractFileDrive(std::string_view fileName) = 0;  // 1019
  virtual std::string ExtractFileName(std::string_view fileName) = 0;   // 1020
  virtual std::string ExtractFileExt(std::string_view fileName) = 0;    // 1021
  virtual std::string ExtractRelativePath(std::string_view baseName,
                                          std::string_view destName) = 0;  // 1022
};

struct IQZFileStorage : IQZPathUtils {
  QZ_INTERFACE(IQZFileStorage, IQZPathUtils, "{B45FC1F5-F9F9-4BAE-A934-639B9CF82E1B}",
               "QZ_FileStorageIntf")
  virtual bool get_Connected() = 0;                                                       // 1023
  virtual Ref<IQZFileInfoList> get_FileInfoList() = 0;                                    // 1024
  virtual std::string get_CurrentDirectory() = 0;                                         // 1025
  virtual bool get_IsOwnCurrentDirectory() = 0;                                           // 1026
  virtual std::string get_RootPath() = 0;                                                 // 1027
  virtual bool TryGetAbsolutePath(std::string_view path, std::string& absolutePath) = 0;  // 1028
  virtual bool IsAbsolutePath(std::string_view path) = 0;                                 // 1029
  virtual bool FileExists(std::string_view path) = 0;                                     // 1030
  virtual bool DirectoryExists(std::string_view path) = 0;                                // 1031
  virtual Ref<IQZFileInfo> GetFileInfo(std::string_view path) = 0;                        // 1032
  virtual bool GetFileTime(std::string_view path, TDateTime& time, bool silent = false) = 0;
  virtual bool GetFileTimeUTC(std::string_view path, TDateTime& time, bool silent = false) = 0;
  virtual bool GetFileCreationTime(std::string_view path, TDateTime& time, bool silent = false) = 0;
  virtual bool GetFileCreationTimeUTC(std::string_view path, TDateTime& time,
                                      bool silent = false) = 0;               // 1033..1036
  virtual Ref<IQZDirectoryInfo> GetDirectoryInfo(std::string_view path) = 0;  // 1037
  virtual Ref<IQZStream> CreateFile(std::string_view path,
                                    TQZShareFileMode share = sfmShareDenyWrite) = 0;  // 1038
  virtual Ref<IQZStream> OpenFile(std::string_view path, TQZFileOpenMode mode = fomOpenRead,
                                  TQZShareFileMode share = sfmShareDenyWrite) = 0;  // 1039
  virtual bool CreateDirectory(std::string_view path) = 0;                          // 1040
  virtual bool ForceDirectories(std::string_view path) = 0;                         // 1041
  virtual bool DeleteFile(std::string_view path, bool clearAttributes = true,
                          bool silent = false) = 0;  // 1042
  virtual bool RenameFile(std::string_view oldPath, std::string_view newPath,
                          bool silent = false) = 0;  // 1043
  virtual bool CopyFile(std::string_view source, std::string_view target, bool overwrite,
                        bool silent = false) = 0;  // 1044
  virtual bool CopyDirectory(std::string_view source, std::string_view target, bool overwrite,
                             bool silent = false) = 0;  // 1045
  virtual bool RemoveDirectory(std::string_view path, bool recursive = false,
                               bool clearAttributes = true, bool silent = false) = 0;  // 1046
  virtual bool MoveFile(std::string_view source, std::string_view target, bool overwrite,
                        bool silent = false) = 0;  // 1047
  virtual bool MoveDirectory(std::string_view source, std::string_view target, bool overwrite,
                             bool silent = false) = 0;                                     // 1048
  virtual std::string CreateBackupFile(std::string_view path) = 0;                         // 1049
  virtual bool RestoreBackupFile(std::string_view path, std::string_view backupPath) = 0;  // 1050
  virtual bool SetFileAttributes(std::string_view path, TQZFileInfoAttributes attributes) = 0;
  virtual void SetFileDate(std::string_view path, int64_t unixMs) = 0;                // 1051, 1052
  virtual bool IsInDirectory(std::string_view directory, std::string_view path) = 0;  // 1053
  virtual bool TryGetLocalPath(std::string_view path, std::string& localPath) = 0;    // 1054
  virtual bool ContainsLocalPath(std::string_view localPath) = 0;                     // 1055
  virtual bool TryGetPathFromLocal(std::string_view localPath, std::string& path) = 0;  // 1056
};

struct IQZRootFileStorage : IQZFileStorage {
  QZ_INTERFACE(IQZRootFileStorage, IQZFileStorage, "{8A5A795C-64A8-42C2-B961-5AD3C266AEA7}",
               "QZ_FileStorageIntf")
};

struct IQZDerivedFileStorage : IQZFileStorage {
  QZ_INTERFACE(IQZDerivedFileStorage, IQZFileStorage, "{7E4DE591-15EF-4F8E-8FE6-EE25E49CC57D}",
               "QZ_FileStorageIntf")
  virtual bool get_UseBaseFileStorage() = 0;  // 1057
};

struct IQZFileStorageAccessor : IUnknown {
  QZ_INTERFACE(IQZFileStorageAccessor, IUnknown, "{53D45972-A948-4936-AA56-F22CCEEA76FB}",
               "QZ_FileStorageIntf")
  virtual Ref<IQZFileStorage> GetFileStorage() = 0;  // 1073
};

struct IQZFileStorageConfigurator : IUnknown {
  QZ_INTERFACE(IQZFileStorageConfigurator, IUnknown, "{5B7D2703-3283-496A-939E-28E34F3AD893}",
               "QZ_FileStorageIntf")
  virtual std::string get_RootDirectory() = 0;                 // 1074
  virtual void set_RootDirectory(std::string_view value) = 0;  // 1075
  virtual void Connect() = 0;                                  // 1076
  virtual void Disconnect() = 0;                               // 1077
  virtual void TestConnection() = 0;                           // 1078
};

struct IQZMountedDirectoriesInfo : IUnknown {
  QZ_INTERFACE(IQZMountedDirectoriesInfo, IUnknown, "{2519D4E5-282C-4A2E-8787-D15B94CFDD7F}",
               "QZ_FileStorageIntf")
  virtual std::vector<std::string> GetMountedDirectories() = 0;  // 1079
};

}  // namespace qz
