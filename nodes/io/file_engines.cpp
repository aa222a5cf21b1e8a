/*
 * Turns the file name of an import or export node into files to read or a stream to write. The
 * name has its control variables substituted first; for imports it may then be a plain name, a
 * download address, or a list separated by "|" whose parts may hold "*" masks. TQZFileNameFinding
 * delivers such files one by one: FindNextFile(true) starts, ContinueSearch goes on, and the start
 * also sets the engine's HasFileList, which ContinueSearch and Verify rely on. Files are sought in
 * the connection's storage if there is a connection, else in the package's, else in the local file
 * system.
 */
#include "nodes/io/file_engines.h"

#include <fnmatch.h>

#include <algorithm>
#include <filesystem>

#include "config/published_props.h"
#include "core/errors/except_utils.h"
#include "core/errors/queued_exceptions.h"
#include "core/events/delegates.h"
#include "core/registry/scopes.h"
#include "core/text/strutils.h"
#include "core/threads/progress_tracker.h"
#include "nodes/io/http_send.h"
#include "nodes/io/native/streams.h"
#include "storage/file_storage_common.h"
#include "storage/file_storage_engine.h"
#include "storage/intf_stream.h"

namespace qz {

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) noexcept {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != prefix[i]) return false;
  }
  return true;
}

// Both sides are lowered, for the letters A to Z only; other bytes must be equal.
bool EndsWithNoCase(std::string_view text, std::string_view end) noexcept {
  if (text.size() < end.size()) return false;
  text = text.substr(text.size() - end.size());
  for (size_t i = 0; i < end.size(); ++i) {
    char a = text[i], b = end[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b + 32);
    if (a != b) return false;
  }
  return true;
}

// The match is exact in case and needs both percent signs: "A" is used by "in%A%.csv" but not by
// "in%AB%.csv".
bool UsesVariable(std::string_view text, std::string_view name) {
  const std::string reference = "%" + std::string(name) + "%";
  return text.find(reference) != std::string_view::npos;
}

// The files of a local folder that the wildcard pattern matches, sorted; directories excluded.
std::vector<std::string> SearchFiles(const std::string& folder, const std::string& pattern) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder.empty() ? "." : folder, ec);
  // A folder that is missing or cannot be read gives an empty list, not an exception.
  if (ec) return names;
  for (const auto& entry : it) {
    std::error_code fileEc;
    // An entry whose type cannot be determined counts as no regular file and is left out.
    if (!entry.is_regular_file(fileEc)) continue;
    const std::string name = entry.path().filename().string();
    // FNM_PERIOD keeps a leading dot out of the reach of wildcards: "*" does not find ".hidden",
    // while ".*" does.
    if (fnmatch(pattern.c_str(), name.c_str(), FNM_PERIOD) == 0) names.push_back(name);
  }
  // A directory is read in no defined order; sorting makes the order of delivery repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

// A small file gets a buffer of its own size: 65536 asked for and a file of 1000 bytes gives 1000.
// A size of zero or less leaves the request as it is, and a request below 1 takes the default. The
// cast cannot overflow, since the file size is below an int32_t there.
int32_t SourceBufferSize(int32_t bufferSize, int64_t fileSize) {
  if (bufferSize < 1) return kDefaultSourceBufferSize;
  if (fileSize > 0 && fileSize < bufferSize) return static_cast<int32_t>(fileSize);
  return bufferSize;
}

// A target that only a commit puts in place: freed without one (an error, a cancel), it aborts
// the chain, so a storage stream does not commit when its last reference goes.
class TCommitOnlyStream : public TQZCustomStreamAdapter {
 public:
  using TQZCustomStreamAdapter::TQZCustomStreamAdapter;
  ~TCommitOnlyStream() override {
    if (!fCommitted) Abort();
  }
  void Commit() override {
    // The flag is set only after the base has committed; if that raises, it stays false and the
    // destructor aborts.
    TQZCustomStreamAdapter::Commit();
    fCommitted = true;
  }

 private:
  bool fCommitted = false;
};

}  // namespace

bool IsDownloadAddress(std::string_view name) noexcept {
  return (StartsWithNoCase(name, "http://") && name.size() > 7) ||
         (StartsWithNoCase(name, "https://") && name.size() > 8);
}

// Empty parts are delivered too, so callers skip them: "a||b" gives "a", "" and "b". The end needs
// its own flag, because Position at the end of Source can still mean one more part: "a|" gives "a"
// and then "". An empty Source gives one empty part.
bool TQZFileNamePartEnumerator::MoveNext() {
  if (fDone) return false;
  const size_t bar = Source.find('|', Position);
  if (bar == std::string::npos) {
    Current = Source.substr(Position);
    Position = Source.size();
    fDone = true;
  } else {
    Current = Source.substr(Position, bar - Position);
    Position = bar + 1;
  }
  ++Count;
  return true;
}

bool MatchesMaskSuffix(std::string_view mask, std::string_view foundName) noexcept {
  const size_t star = mask.find('*');
  const std::string_view suffix = star == std::string_view::npos ? mask : mask.substr(star + 1);
  return suffix.empty() || EndsWithNoCase(foundName, suffix);
}

void TQZFileInfoColumns::Init(TQZFileInfoColumnsType type) {
  Clear();
  if (type == cntNone) return;
  // Relies on the order of the enumeration: the types from cntNameTimeModified upwards have the
  // time as a second column.
  Count = type >= cntNameTimeModified ? 2 : 1;
  Names = {"FileName"};
  Captions = {"File name"};
  DataTypes = {dtString};
  if (Count == 2) {
    Names.push_back("FileTime");
    Captions.push_back("File time");
    DataTypes.push_back(dtDateTime);
  }
  StringValues.assign(Count, std::string());
  TimeValues.assign(Count, 0);
}

// Expects the type that Init was given, since Init sized the vectors. Column 0 is the name and
// column 1, if there is one, the time. The paths are put directly before the name, so they must
// bring their own separator: "in/" and "a.csv" give "in/a.csv".
void TQZFileInfoColumns::SetValues(const TQZFileInfo& info, TQZFileInfoColumnsType type) {
  if (Count == 0) return;
  switch (type) {
    case cntName:
    case cntNameTimeModified:
      StringValues[0] = info.Name;
      break;
    case cntRelativePath:
    case cntRelativePathTimeModified:
      StringValues[0] = info.RelativePath + info.Name;
      break;
    default:
      StringValues[0] = info.AbsolutePath + info.Name;
      break;
  }
  if (Count == 2) TimeValues[1] = info.TimeModified;
}

// ---------------------------------------------------------------------------------------
// TQZFileNameFinding

Ref<IQZProgressTrackerProcess> StartEditorProcess(TQZInterfacesScope* scope,
                                                  std::string_view caption, IUnknown* sender,
                                                  int32_t total) {
  // Without a tracker in the scope the result is null, and callers work on without progress;
  // FailEditorProcess accepts that null.
  Ref<IQZProgressTracker> tracker;
  ScopeFindObject(scope, tracker);
  Ref<IQZProgressTrackerProcess> process;
  if (tracker) tracker->CreateProcess(process, caption, sender);
  if (process) process->StartProcess(total);
  return process;
}

// To be called from within a catch block, as it reads the exception being handled.
void FailEditorProcess(IQZProgressTrackerProcess* process) {
  if (process)
    process->SetError(TQZRaiseExceptionNotifyDelegateHelper::NewFromCurrentException().get());
}

// Each call makes and connects a new storage; the finder keeps its own in fLocal for this reason.
Ref<IQZFileStorage> LocalFileSystemStorage() {
  Ref<TQZSimpleRootFileStorage> local = Make<TQZSimpleRootFileStorage>();
  local->Connect();
  return Ref<IQZFileStorage>(static_cast<IQZRootFileStorage*>(local.get()));
}

Ref<IQZFileStorage> TQZFileNameFinding::GetFileStorage() {
  // A connection that is not connected gives null and ends the choice here, so its names are never
  // looked up in the package or the local file system instead.
  if (Ref<IQZFileConnection> connection = fEngine->get_Connection())
    return connection->get_Connected() ? connection->get_FileStorage() : nullptr;
  if (Ref<IQZFileStorage> storage = fEngine->get_FileStorage()) return storage;
  // No package around the node: names are names of the local file system.
  if (!fLocal) fLocal = LocalFileSystemStorage();
  return fLocal;
}

void TQZFileNameFinding::Reset(bool clearParts) {
  CurrentFileName.clear();
  FileInfo.Reset();
  fSearching = false;
  fFound.clear();
  fFoundIndex = 0;
  // Clearing the parts leaves an empty Source, at which FindNextFile(false) stops at once.
  if (clearParts) {
    FoundCount = 0;
    fParts.Init("");
  }
}

// The name and the count are set before the file is looked at, so they stand even when the result
// is false. Success is decided by the file's time: a file whose time cannot be read is not
// delivered. A download address is accepted without touching the storage or FileInfo.
bool TQZFileNameFinding::TakePlainName(const std::string& name, IQZFileStorage* storage) {
  CurrentFileName = name;
  ++FoundCount;
  if (IsDownloadAddress(name)) return true;
  FileInfo.Name = ExtractFileName(name);
  std::string absolute;
  if (!storage->TryGetAbsolutePath(name, absolute)) return false;
  // The current directory is a folder whether or not its name ends in a separator (the
  // relative path takes its base as a file name and drops that name's last part).
  std::string current = storage->get_CurrentDirectory();
  // With "/pkg/data" as the current directory and "/pkg/data/in/a.csv" as the file, the added
  // separator makes the relative path "in/"; without it "data" would be dropped from the base and
  // the result would be "data/in/".
  if (!current.empty()) current = IncludeTrailingSlash(current);
  FileInfo.RelativePath = ExtractFilePath(ExtractRelativePath(current, absolute));
  FileInfo.AbsolutePath = ExtractFilePath(absolute);
  TDateTime time = 0;
  const bool timed = storage->GetFileTime(name, time, true);
  FileInfo.TimeModified = timed ? time : 0;
  return timed;
}

// Goes on in fFound from where the last call stopped, passing over names that fail the suffix
// test. Unlike a plain name, a found file whose time cannot be read is still delivered, with the
// time 0.
bool TQZFileNameFinding::TakeNextFound() {
  while (fFoundIndex < fFound.size()) {
    const std::string& name = fFound[fFoundIndex++];
    if (!MatchesMaskSuffix(fSearchPart, name)) continue;
    FileInfo.Name = name;
    CurrentFileName = FileInfo.AbsolutePath + name;
    TDateTime time = 0;
    Ref<IQZFileStorage> storage = GetFileStorage();
    FileInfo.TimeModified = storage && storage->GetFileTime(CurrentFileName, time, true) ? time : 0;
    ++FoundCount;
    return true;
  }
  return false;
}

bool TQZFileNameFinding::FindNextFile(bool restart) {
  if (restart) {
    Reset(true);
    const std::string resolved = fEngine->GetResolvedFileName();
    fParts.Init(resolved);
    // The resolved name is tested, so a variable's value can itself bring in a bar or a star and
    // make the name a list.
    fEngine->SetHasFileList(resolved.find_first_of("|*") != std::string::npos);
  }
  if (fParts.Source.empty()) return false;
  Ref<IQZFileStorage> storage = GetFileStorage();
  if (!storage) return false;
  if (!fEngine->HasFileList()) {
    if (!restart) return false;  // one plain name: delivered once
    return TakePlainName(fParts.Source, storage.get());
  }
  while (fParts.MoveNext()) {
    const std::string part = fParts.Current;
    if (part.empty()) continue;
    // A star inside a download address is part of the address and starts no search.
    if (part.find('*') == std::string::npos || IsDownloadAddress(part)) {
      if (IsDownloadAddress(part)) {
        CurrentFileName = part;
        ++FoundCount;
        return true;
      }
      return TakePlainName(part, storage.get());
    }
    const std::string dir = ExtractFilePath(part);
    std::string localDir;
    // A mask is matched by reading a directory of the operating system, so a storage without a
    // local path for the folder ends the search.
    if (!storage->TryGetLocalPath(dir, localDir)) return false;
    fFound = SearchFiles(localDir, ExtractFileName(part));
    fFoundIndex = 0;
    if (fFound.empty()) return false;
    fSearching = true;
    fSearchPart = part;
    // The relative path of a masked part is its folder as written, not one worked out from the
    // current directory as for a plain name.
    FileInfo.RelativePath = dir;
    std::string absolute;
    // A mask without a folder, such as "*.csv", stands for the current directory, hence ".". If
    // the storage knows no absolute path, the folder as written goes before the found names.
    FileInfo.AbsolutePath = storage->TryGetAbsolutePath(dir.empty() ? "." : dir, absolute)
                                ? IncludeTrailingSlash(absolute)
                                : dir;
    if (TakeNextFound()) return true;
    // Reached when names were found but none passed the suffix test: ContinueSearch drops them and
    // moves to the next part.
    return ContinueSearch();
  }
  return false;
}

// Finishes the names of the current mask before taking the next part of the list. A single plain
// name ends at the first test, having been delivered by the restart. FileInfo is cleared between
// parts, so a download address that follows a mask does not carry the last file's data.
bool TQZFileNameFinding::ContinueSearch() {
  if (!fEngine->HasFileList()) return false;
  if (fSearching) {
    if (TakeNextFound()) return true;
    fSearching = false;
    fFound.clear();
    FileInfo.Reset();
  }
  return FindNextFile(false);
}

// ---------------------------------------------------------------------------------------
// Shared parts of the bases

Ref<IQZFileStorage> EnginePackageStorage(IUnknown* scope) {
  // Null is an ordinary result here and tells the callers to use the local file system.
  if (!scope) return nullptr;
  Ref<IQZFileStorage> storage;
  try {
    GetFileStorage(storage, scope);
  } catch (const Exception&) {
    storage = nullptr;  // no package around the node: the local file system
  }
  return storage;
}

std::string SubstituteControlVariables(TQZControlVariablesModelComponentEngine& engine,
                                       std::string_view text) {
  // Text without a percent sign returns before any variables are fetched.
  if (text.find('%') == std::string_view::npos) return std::string(text);
  Ref<IQZVariables> variables = engine.ControlVariables();
  if (!variables) {
    Ref<IQZTuneVariables> tuned = engine.GetControlVariables();
    if (tuned) variables = Ref<IQZVariables>(tuned.get());
  }
  // With no variables, or inactive ones, the references stay in the text as written.
  if (!variables || !variables->get_Active()) return std::string(text);
  return variables->Substitute(text);
}

// ---------------------------------------------------------------------------------------
// TQZImportFileModelComponentEngine

TQZImportFileModelComponentEngine::TQZImportFileModelComponentEngine(
    IQZModelComponentEngineVendor* vendor)
    : TQZForward(vendor) {}

TQZImportFileModelComponentEngine::~TQZImportFileModelComponentEngine() = default;

void TQZImportFileModelComponentEngine::DoDispose() { TQZImplements::DoDispose(); }

Ref<IQZFileConnection> TQZImportFileModelComponentEngine::get_Connection() {
  Ref<IQZConnection> connection = GetConnection();
  return connection ? connection.As<IQZFileConnection>() : nullptr;
}

Ref<IQZFileStorage> TQZImportFileModelComponentEngine::get_FileStorage() {
  // A disposed engine no longer asks its scope.
  if (IsDisposed()) return nullptr;
  return EnginePackageStorage(static_cast<IQZInterfacesScopeEx*>(GetScope()));
}

void TQZImportFileModelComponentEngine::ResetFileStorage() {}

void TQZImportFileModelComponentEngine::PortStateReached() {
  TQZImplements::PortStateReached();
  ResetFileStorage();
}

std::string TQZImportFileModelComponentEngine::get_FileName() { return GetFileName(); }

std::string TQZImportFileModelComponentEngine::GetFileName() const {
  std::lock_guard guard(fNameLock);
  return fFileName;
}

// The lock covers only the comparison and the exchange. The notifications come after it is
// released, so that a handler may call GetFileName, which takes the same lock. Setting an equal
// name notifies nobody.
void TQZImportFileModelComponentEngine::set_FileName(std::string_view value) {
  std::string previous;
  {
    std::lock_guard guard(fNameLock);
    if (fFileName == value) return;
    previous = std::exchange(fFileName, std::string(value));
  }
  FileNameChanged(previous);
  Changed();
}

std::string TQZImportFileModelComponentEngine::GetResolvedFileName() {
  return SubstituteControlVariables(*this, GetFileName());
}

void TQZImportFileModelComponentEngine::AdjustControlVariableUsageType(IQZVariable* variable,
                                                                       TQZUsageType& usageType) {
  // The name as written is searched, not the resolved one, in which the references have already
  // been replaced. A variable that is not mentioned keeps the usage type it came with.
  if (variable && UsesVariable(GetFileName(), variable->get_Name())) usageType = utActive;
}

// A download address counts as existing without a request being sent; a mask exists as soon as one
// file fits it.
bool TQZImportFileModelComponentEngine::PartExists(std::string_view part, IQZFileStorage* storage) {
  if (IsDownloadAddress(part)) return true;
  if (part.find('*') == std::string_view::npos) return storage->FileExists(part);
  std::string localDir;
  if (!storage->TryGetLocalPath(ExtractFilePath(part), localDir)) return false;
  for (const std::string& name : SearchFiles(localDir, ExtractFileName(part)))
    if (MatchesMaskSuffix(part, name)) return true;
  return false;
}

bool TQZImportFileModelComponentEngine::FileNamesExist(std::string_view name) {
  Ref<IQZFileConnection> connection = get_Connection();
  if (name.find_first_of("|*") != std::string_view::npos) {
    Ref<IQZFileStorage> storage;
    if (connection) {
      if (!connection->get_Connected()) return false;
      storage = connection->get_FileStorage();
    } else {
      storage = get_FileStorage();
    }
    if (!storage) storage = LocalFileSystemStorage();
    TQZFileNamePartEnumerator parts;
    parts.Init(name);
    // A list exists when each non-empty part does, and there must be at least one: "|" alone
    // yields false.
    bool any = false;
    while (parts.MoveNext()) {
      if (parts.Current.empty()) continue;
      any = true;
      if (!PartExists(parts.Current, storage.get())) return false;
    }
    return any;
  }
  if (IsDownloadAddress(name)) return true;
  if (connection) {
    if (!connection->get_Connected()) return false;
    Ref<IQZFileStorage> storage = connection->get_FileStorage();
    return storage && storage->FileExists(name);
  }
  Ref<IQZFileStorage> storage = get_FileStorage();
  return qz::FileExists(name, storage.get());
}

void TQZImportFileModelComponentEngine::VerifyFileNames(std::string_view name) {
  if (name.empty()) {
    QueueOrRaise(*CreatePropertyErrorFmt(this, "FileName", SFileNameCannotBeEmpty.Text()), true);
    return;
  }
  // Missing parts are reported one by one under their own names, so a list with two missing files
  // gives two errors if they are queued. Empty parts are no error.
  if (HasFileList()) {
    TQZFileNamePartEnumerator parts;
    parts.Init(name);
    while (parts.MoveNext()) {
      if (parts.Current.empty() || FileNamesExist(parts.Current)) continue;
      QueueOrRaise(*CreatePropertyErrorFmt(this, "FileName",
                                           Format(SFileNotFound, {TVarRec(parts.Current)})),
                   true);
    }
    return;
  }
  if (!FileNamesExist(name))
    QueueOrRaise(*CreatePropertyErrorFmt(this, "FileName", Format(SFileNotFound, {TVarRec(name)})),
                 true);
}

void TQZImportFileModelComponentEngine::Verify() {
  TQZImportModelComponentEngine::Verify();
  // HasFileList is the finder's, from its last restart: until a finder has run, a missing list
  // is reported by its whole name.
  VerifyFileNames(GetResolvedFileName());
}

std::unique_ptr<TQZPlainStream> TQZImportFileModelComponentEngine::OpenSourceStream(
    std::string_view name, TQZOpenSourceOptions options, int32_t bufferSize) {
  // Reset first, so that opening a file leaves no code from an earlier download.
  fHTTPResultCode = 0;
  std::unique_ptr<TQZPlainStream> stream;
  if (options.Contains(osoAllowURL) && IsDownloadAddress(name)) {
    auto send = std::make_unique<TQZHTTPSend>();
    std::unique_ptr<TQZMemoryStream> memory;
    // Two ways to take the body: into memory, complete before this method returns, or pulled from
    // the sender while the caller reads. A download returns before the buffering below, so
    // osoBuffered has no effect on it.
    if (options.Contains(osoDownloadToMemory)) {
      memory = std::make_unique<TQZMemoryStream>();
      send->ResponseStream = memory.get();
    } else {
      send->PullBody = true;
    }
    send->HTTPMethodFollowRedirects("GET", name);
    // Stored before the status is judged, so the code can still be read after an error; any status
    // but 200 is refused.
    fHTTPResultCode = send->ResultCode;
    if (send->ResultCode != 200) send->RaiseStatusError();
    if (memory) {
      // The response was written into this stream, which leaves it at its end; the reader has to
      // start at the beginning.
      memory->Seek(0, soBeginning);
      return memory;
    }
    // The sender must live as long as its body is being pulled, so it is handed over to the
    // returned stream.
    return std::make_unique<TQZHTTPPullingStream>(send.release(), true);
  }
  Ref<IQZStream> intf;
  if (Ref<IQZFileConnection> connection = get_Connection()) {
    Ref<IQZFileStorage> storage = connection->get_FileStorage();
    // A connection without a storage is an error; the name is not tried in the package or the
    // local file system.
    if (!storage) CreateErrorFmt(SFileNotFound, {TVarRec(name)})->Raise();
    intf = storage->OpenFile(name);
  } else if (Ref<IQZFileStorage> storage = get_FileStorage()) {
    intf = storage->OpenFile(name);
  }
  if (intf) {
    stream = std::make_unique<TQZStreamAdapter>(intf, true);
  } else {
    // Without a storage stream the name is opened as a path of the operating system.
    stream = std::make_unique<TQZFileStream>(std::string(name), TQZFileStreamMode::OpenRead);
  }
  if (options.Contains(osoBuffered)) {
    // The size is taken from the inner stream before it is moved into the buffering one.
    const int32_t size = SourceBufferSize(bufferSize, stream->GetSize());
    stream = std::make_unique<TQZAsyncInputStream>(std::move(stream), size);
  }
  return stream;
}

// ---------------------------------------------------------------------------------------
// TQZExportFileModelComponentEngine

TQZExportFileModelComponentEngine::TQZExportFileModelComponentEngine(
    IQZModelComponentEngineVendor* vendor)
    : TQZForward(vendor) {}

TQZExportFileModelComponentEngine::~TQZExportFileModelComponentEngine() = default;

void TQZExportFileModelComponentEngine::DoDispose() { TQZImplements::DoDispose(); }

Ref<IQZFileConnection> TQZExportFileModelComponentEngine::get_Connection() {
  Ref<IQZConnection> connection = GetConnection();
  return connection ? connection.As<IQZFileConnection>() : nullptr;
}

Ref<IQZFileStorage> TQZExportFileModelComponentEngine::get_FileStorage() {
  if (IsDisposed()) return nullptr;
  return EnginePackageStorage(static_cast<IQZInterfacesScopeEx*>(GetScope()));
}

std::string TQZExportFileModelComponentEngine::get_FileName() { return GetFileName(); }

std::string TQZExportFileModelComponentEngine::GetFileName() const {
  std::lock_guard guard(fNameLock);
  return fFileName;
}

void TQZExportFileModelComponentEngine::set_FileName(std::string_view value) {
  std::string previous;
  {
    // As for the import, the lock ends before the notifications, which may read the name again.
    std::lock_guard guard(fNameLock);
    if (fFileName == value) return;
    previous = std::exchange(fFileName, std::string(value));
  }
  FileNameChanged(previous);
  Changed();
}

std::string TQZExportFileModelComponentEngine::GetResolvedFileName() {
  return SubstituteControlVariables(*this, GetFileName());
}

bool TQZExportFileModelComponentEngine::FileExists() {
  const std::string name = GetResolvedFileName();
  if (Ref<IQZFileConnection> connection = get_Connection()) {
    // While the connection is closed the answer is false, whatever lies in the folder.
    if (!connection->get_Connected()) return false;
    Ref<IQZFileStorage> storage = connection->get_FileStorage();
    return storage && storage->FileExists(name);
  }
  Ref<IQZFileStorage> storage = get_FileStorage();
  // The qualifier is needed: inside this class the plain name FileExists means this very method.
  return qz::FileExists(name, storage.get());
}

void TQZExportFileModelComponentEngine::AdjustControlVariableUsageType(IQZVariable* variable,
                                                                       TQZUsageType& usageType) {
  if (variable && UsesVariable(GetFileName(), variable->get_Name())) usageType = utActive;
}

void TQZExportFileModelComponentEngine::Verify() {
  TQZExportModelComponentEngine::Verify();
  // Looks at the name as written. One that becomes empty only through its variables passes here
  // and is refused by OpenTargetStream.
  if (GetFileName().empty())
    QueueOrRaise(*CreatePropertyErrorFmt(this, "FileName", SFileNameCannotBeEmpty.Text()), true);
}

// The caller must call Commit on the result once all is written; destroying it without that aborts
// the chain. The commit guard is the outermost layer, around the asynchronous buffer, which in
// turn owns the file, so both the commit and the abort enter from the top.
std::unique_ptr<TQZPlainStream> TQZExportFileModelComponentEngine::OpenTargetStream() {
  const std::string name = GetResolvedFileName();
  if (name.empty())
    CreatePropertyErrorFmt(this, "FileName", SFileNameCannotBeEmpty.Text())->Raise();
  std::unique_ptr<TQZPlainStream> file;
  Ref<IQZStream> intf;
  if (Ref<IQZFileConnection> connection = get_Connection()) {
    Ref<IQZFileStorage> storage =
        connection->get_Connected() ? connection->get_FileStorage() : nullptr;
    // A closed connection raises here instead of letting the file be created somewhere else.
    if (!storage) CreateSenderError(this, SFileConnectionNotConnected.Text())->Raise();
    intf = storage->CreateFile(name);
  } else if (Ref<IQZFileStorage> storage = get_FileStorage()) {
    intf = storage->CreateFile(name);
  }
  if (intf)
    file = std::make_unique<TQZStreamAdapter>(intf, true);
  else
    file = std::make_unique<TQZFileStream>(name, TQZFileStreamMode::CreateReplacing);
  return std::make_unique<TCommitOnlyStream>(
      std::make_unique<TQZAsyncOutputStream>(std::move(file), kTargetBufferSize));
}

QZ_PUBLISHED_PROPERTIES(TQZImportFileModelComponentEngine, QZ_PROP(FileName).Caption("Имя файла"))
QZ_PUBLISHED_PROPERTIES(TQZExportFileModelComponentEngine, QZ_PROP(FileName).Caption("Имя файла"))

void RegisterFileEngines() {
  RegisterPublishedClasses<TQZImportFileModelComponentEngine, TQZExportFileModelComponentEngine>();
}

// Being noexcept, it must let nothing out, or the program would terminate; a failed release is
// therefore dropped.
void FinalizeFileEngines() noexcept {
  try {
    ReleasePublishedClassTypes<TQZImportFileModelComponentEngine,
                               TQZExportFileModelComponentEngine>();
  } catch (...) {
  }
}

}  // namespace qz
