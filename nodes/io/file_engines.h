// The engine bases of the nodes that read or write a file (docs/io.md, "File import and
// export bases").
//
// TQZImportFileModelComponentEngine adds the setting FileName to the import engine and turns it
// into readable bytes: control variables substituted (%Name%), several names separated by "|",
// masks ("data/*.csv": the platform's wildcard match, and then the text after the first "*" must
// end the name, ASCII case ignored), existence checks ("File name cannot be empty", ""%s" file
// not found"), and opening through the bound file connection, the package's file storage, the
// local file system, or by downloading an http:// or https:// address ("Error executing HTTP
// request. Status code %d: %s" for an answer other than 200). TQZFileNameFinding enumerates the
// files one resolved name stands for and carries the file-information columns (FileName,
// FileTime) of the text import.
//
// TQZExportFileModelComponentEngine adds FileName to the export engine and creates the target.
// A target is always written aside: the new content replaces the old file only when the writer
// commits it (CommitStream, TQZPlainStream::Commit); a cancelled or failed run aborts it and the
// old file stays byte for byte. A bound file connection that is not connected gives no target.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/errors/exceptions.h"
#include "core/text/format.h"
#include "core/threads/progress_process.h"
#include "core/values/sets.h"
#include "model/engines/export_engine.h"
#include "model/engines/import_engine.h"
#include "model/model_intf_forward.h"
#include "nodes/io/text_files_intf.h"
#include "storage/plain_stream.h"

namespace qz {

inline constexpr TQZMessage<0> SFileNameCannotBeEmpty = "File name cannot be empty";
inline constexpr TQZMessage<1> SFileNotFound = "\"%s\" file not found";
inline constexpr TQZMessage<0> SFileConnectionNotConnected =
    "The file connection is not connected: there is no file to write to";

// The read-ahead buffer of a local file opened with buffering.
inline constexpr int32_t kDefaultSourceBufferSize = 65536;
inline constexpr int32_t kTargetBufferSize = 65536;

// How OpenSourceStream opens a name: through the read-ahead buffer, an http(s) address as a
// download, a download held in memory rather than pulled as it is read.
enum TQZOpenSourceOption : uint8_t {
  osoBuffered,
  osoAllowURL,
  osoDownloadToMemory,
};
using TQZOpenSourceOptions = TQZSet<TQZOpenSourceOption, uint8_t>;

// True for "http://" and "https://" addresses longer than their prefix (ASCII case ignored).
bool IsDownloadAddress(std::string_view name) noexcept;

// The parts of a name list, left to right; empty parts are delivered too.
struct TQZFileNamePartEnumerator {
  std::string Source;
  size_t Position = 0;
  int32_t Count = 0;
  std::string Current;
  void Init(std::string_view source) {
    Source = std::string(source);
    Position = 0;
    Count = 0;
    Current.clear();
    fDone = source.empty();
  }
  bool MoveNext();

 private:
  bool fDone = true;
};

// Whether a found name ends with the text after the first "*" of the mask (taken literally;
// an empty text matches every name), ASCII case ignored.
bool MatchesMaskSuffix(std::string_view mask, std::string_view foundName) noexcept;

struct TQZFileInfo {
  std::string Name = "FileName";
  std::string RelativePath = "/";
  std::string AbsolutePath = "/";
  TDateTime TimeModified = 0;
  void Reset() { *this = TQZFileInfo(); }
};

// The optional file-information columns and their current values.
struct TQZFileInfoColumns {
  int32_t Count = 0;
  std::vector<std::string> Names;
  std::vector<std::string> StringValues;
  std::vector<std::string> Captions;
  std::vector<TDateTime> TimeValues;
  std::vector<TQZDataType> DataTypes;
  std::vector<int32_t> Tokens;
  // The columns of the type (none for cntNone).
  void Init(TQZFileInfoColumnsType type);
  void SetValues(const TQZFileInfo& info, TQZFileInfoColumnsType type);
  void Clear() { *this = TQZFileInfoColumns(); }
};

class TQZImportFileModelComponentEngine;

class TQZFileNameFinding {
 public:
  explicit TQZFileNameFinding(TQZImportFileModelComponentEngine* engine) : fEngine(engine) {}
  virtual ~TQZFileNameFinding() = default;
  TQZFileNameFinding(const TQZFileNameFinding&) = delete;
  TQZFileNameFinding& operator=(const TQZFileNameFinding&) = delete;

  // The next file (with restart: the first); afterwards CurrentFileName and FileInfo describe it.
  bool FindNextFile(bool restart);
  bool ContinueSearch();
  // Forgets the current file and an open search; with clearParts also the name parts.
  void Reset(bool clearParts);
  // The bound file connection's storage (nil while it is not connected), else the package's.
  Ref<IQZFileStorage> GetFileStorage();

  std::string CurrentFileName;
  int32_t FoundCount = 0;
  TQZFileInfo FileInfo;
  TQZFileInfoColumns FileInfoColumns;

 private:
  bool TakePlainName(const std::string& name, IQZFileStorage* storage);
  bool TakeNextFound();

  TQZImportFileModelComponentEngine* fEngine;
  TQZFileNamePartEnumerator fParts;
  bool fSearching = false;
  std::string fSearchPart;
  std::vector<std::string> fFound;  // names found by the open search, in order
  size_t fFoundIndex = 0;
  Ref<IQZFileStorage> fLocal;  // the local file system, without a package storage
};

class TQZImportFileModelComponentEngine
    : public TQZImplementsForwarding<
          TQZImportModelComponentEngine, TQZForwards<IQZImportModelComponentEngine>,
          IQZFileModelComponentEngine, IQZImportFileModelComponentEngine> {
  QZ_CLASS(TQZImportFileModelComponentEngine, TQZImportModelComponentEngine)
  QZ_PUBLISHED(TQZImportFileModelComponentEngine)

 public:
  explicit TQZImportFileModelComponentEngine(IQZModelComponentEngineVendor* vendor = nullptr);
  ~TQZImportFileModelComponentEngine() override;
  // The file-name checks.
  void Verify() override;

  // IQZFileModelComponentEngine
  Ref<IQZFileConnection> get_Connection() override;
  Ref<IQZFileStorage> get_FileStorage() override;
  std::string get_FileName() override;
  void set_FileName(std::string_view value) override;
  bool FileExists() override { return FileNamesExist(GetResolvedFileName()); }

  std::string GetFileName() const;
  void SetFileName(std::string_view value) { set_FileName(value); }
  // The name the last finder restart resolved held "|" or "*" (false until a finder has run):
  // the check then reports each missing part, otherwise the whole name.
  bool HasFileList() const noexcept { return fHasFileList; }
  void SetHasFileList(bool value) noexcept { fHasFileList = value; }
  int32_t HTTPResultCode() const noexcept { return fHTTPResultCode; }

  // FileName with the control variables substituted.
  std::string GetResolvedFileName();
  // Opens a name for reading (see the file comment); raises the storage's, the file system's
  // or the download's error.
  std::unique_ptr<TQZPlainStream> OpenSourceStream(std::string_view name,
                                                   TQZOpenSourceOptions options,
                                                   int32_t bufferSize);
  bool FileNamesExist(std::string_view name);
  void VerifyFileNames(std::string_view name);
  // The package storage is resolved at every use; nothing is kept.
  void ResetFileStorage();

 protected:
  virtual void FileNameChanged(std::string_view /*previous*/) {}
  // The ports were told that the output ports have been created (the component's port state 3,
  // after its configuration was loaded): the file storage is reset there.
  void PortStateReached() override;
  void AdjustControlVariableUsageType(IQZVariable* variable, TQZUsageType& usageType) override;
  void DoDispose() override;

 private:
  bool PartExists(std::string_view part, IQZFileStorage* storage);

  mutable std::mutex fNameLock;
  std::string fFileName;
  bool fHasFileList = false;
  int32_t fHTTPResultCode = 0;
};

class TQZExportFileModelComponentEngine
    : public TQZImplementsForwarding<
          TQZExportModelComponentEngine, TQZForwards<IQZExportModelComponentEngine>,
          IQZFileModelComponentEngine, IQZExportFileModelComponentEngine> {
  QZ_CLASS(TQZExportFileModelComponentEngine, TQZExportModelComponentEngine)
  QZ_PUBLISHED(TQZExportFileModelComponentEngine)

 public:
  explicit TQZExportFileModelComponentEngine(IQZModelComponentEngineVendor* vendor = nullptr);
  ~TQZExportFileModelComponentEngine() override;
  // "File name cannot be empty" for an empty (stored) name.
  void Verify() override;

  // IQZFileModelComponentEngine
  Ref<IQZFileConnection> get_Connection() override;
  Ref<IQZFileStorage> get_FileStorage() override;
  std::string get_FileName() override;
  void set_FileName(std::string_view value) override;
  bool FileExists() override;

  std::string GetFileName() const;
  void SetFileName(std::string_view value) { set_FileName(value); }
  std::string GetResolvedFileName();
  // The target, written aside behind a write-behind buffer: Commit puts it in place; freeing it
  // without Commit (a cancel, an error) keeps the old file. Raises "File name cannot be empty"
  // for a name empty after substitution and SFileConnectionNotConnected for a bound file
  // connection that is not connected.
  std::unique_ptr<TQZPlainStream> OpenTargetStream();

 protected:
  virtual void FileNameChanged(std::string_view /*previous*/) {}
  void AdjustControlVariableUsageType(IQZVariable* variable, TQZUsageType& usageType) override;
  void DoDispose() override;

 private:
  mutable std::mutex fNameLock;
  std::string fFileName;
};

// The steps of an editor's call (a preview, a suggestion) as a process of the session's
// tracker: the page runs the call through its asynchronous twin, finds the process by the
// twin's work item, shows its percent and cancels it. Step raises EAbort once a cancel was
// asked for (the process then ends cancelled). Without a tracker in the scope nothing is
// tracked and nothing is refused.
class TQZEditorSteps {
 public:
  explicit TQZEditorSteps(IQZProgressTrackerProcess* process) : fProcess(process) {}
  void Step(int32_t delta = 1) {
    if (fProcess && !fProcess->Step(delta)) {
      fProcess->CancelProcess(kNoStatuses);
      throw EAbort();
    }
  }

 private:
  IQZProgressTrackerProcess* fProcess;
};

// The caption of a preview's process.
inline constexpr std::string_view SPreviewProcess = "Preview";

// A process of the tracker that scope holds, captioned, started with total steps (nil
// without a tracker).
Ref<IQZProgressTrackerProcess> StartEditorProcess(TQZInterfacesScope* scope,
                                                  std::string_view caption, IUnknown* sender,
                                                  int32_t total);
// The process's end: a failure (the exception being handled) is its error.
void FailEditorProcess(IQZProgressTrackerProcess* process);

// Runs body(TQZEditorSteps&) as such a process: completed after the body, cancelled by a
// refused step, failed with what the body raised; the body's result is the call's.
template <class F>
auto TrackEditorCall(TQZInterfacesScope* scope, std::string_view caption, IUnknown* sender,
                     int32_t total, F&& body) {
  Ref<IQZProgressTrackerProcess> process = StartEditorProcess(scope, caption, sender, total);
  TQZEditorSteps steps(process.get());
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F&, TQZEditorSteps&>>) {
      body(steps);
      CompleteUnlessEnded(process.get());
    } else {
      auto result = body(steps);
      CompleteUnlessEnded(process.get());
      return result;
    }
  } catch (const EAbort&) {
    throw;
  } catch (...) {
    FailEditorProcess(process.get());
    throw;
  }
}

// The local file system as a storage (relative names against the working folder).
Ref<IQZFileStorage> LocalFileSystemStorage();
// The storage of the package holding the engine whose scope is given (nil without one).
Ref<IQZFileStorage> EnginePackageStorage(IUnknown* scope);
// Substitutes the engine's control variables into a name (unchanged without "%").
std::string SubstituteControlVariables(TQZControlVariablesModelComponentEngine& engine,
                                       std::string_view text);

void RegisterFileEngines();
void FinalizeFileEngines() noexcept;

}  // namespace qz
