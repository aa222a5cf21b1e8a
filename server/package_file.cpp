/*
 * Reads and writes a model package as a set of named parts, held as entries of a ZIP archive or as
 * files in a folder. The manager drives both directions through the package file interface and
 * reaches storage only through hooks its owner sets. Opening reads the index first, since it names
 * the other parts, then the package info, whose stored version decides which converters the
 * remaining parts go through. Saving runs the other way and writes the index last, once the units
 * have filled it. The manager's one index object is shared by opening, saving and reading the info
 * alone, so each of these changes it.
 */
#include "server/package_file.h"

#include <algorithm>
#include <utility>

#include "config/config_binary.h"
#include "config/config_file.h"
#include "config/config_xml.h"
#include "config/load_config_context.h"
#include "converters/xml_converter.h"
#include "core/errors/except_utils.h"
#include "core/errors/exceptions.h"
#include "core/errors/queued_exceptions.h"
#include "core/log/log.h"
#include "core/platform/file_utils.h"
#include "core/platform/versions.h"
#include "model/control/supernode.h"
#include "model/workflow/model_views.h"
#include "server/package.h"
#include "server/package_units.h"
#include "storage/zip_crypto.h"
#include "storage/zip_streams.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// The ZIP form

// The archive's stream: forwards to the file stream until the save is abandoned, then takes
// whatever the archive still writes and drops it, so an unfinished archive never replaces the
// old file.
class TQZPackageZipFile::TGuardedStream final : public TQZPlainStream {
 public:
  explicit TGuardedStream(Ref<IQZStream> stream) : fInner(std::move(stream)) {}
  int32_t Read(void* buffer, int32_t count) override {
    return fDropped ? 0 : fInner.Read(buffer, count);
  }
  // Once dropped, a write reports its full count, so the archive sees a success and can finish its
  // own closing without raising an error about a file that is being given up.
  int32_t Write(const void* buffer, int32_t count) override {
    return fDropped ? count : fInner.Write(buffer, count);
  }
  int64_t Seek(int64_t offset, TQZSeekOrigin origin) override {
    return fDropped ? 0 : fInner.Seek(offset, origin);
  }
  int64_t GetSize() override { return fDropped ? 0 : fInner.GetSize(); }
  void SetSize(int64_t size) override {
    if (!fDropped) fInner.SetSize(size);
  }
  void Commit() override {
    if (!fDropped) fInner.Commit();
  }
  void Abort() noexcept override { Drop(); }
  // Safe to repeat: the first call aborts the inner stream and later ones return at once. Abort
  // ends here too, so an abort that comes from the archive and one from the destructor have the
  // same effect.
  void Drop() noexcept {
    if (fDropped) return;
    fDropped = true;
    fInner.Abort();
  }

 private:
  TQZStreamAdapter fInner;
  bool fDropped = false;
};

// The order matters. A save that did not reach the end of Flush drops the stream first, so
// anything the archive writes while it is destroyed is discarded; the archive goes next, while the
// stream it points to still exists; the stream is deleted last. After Flush the pointer is null
// and the delete does nothing.
TQZPackageZipFile::~TQZPackageZipFile() {
  if (fWriting && !fDone && fStream) fStream->Drop();
  fArchive.reset();
  delete fStream;
}

// Index names use backslashes and may begin with one, while archive entries use forward slashes
// and have no leading one: "\Unit_0\Unit.bin" becomes "Unit_0/Unit.bin". Only one leading
// backslash is removed. Reading, writing and the existence test all pass through here, so they
// agree on the name.
std::string TQZPackageZipFile::EntryName(std::string_view name) {
  if (!name.empty() && name.front() == '\\') name.remove_prefix(1);
  std::string result(name);
  std::replace(result.begin(), result.end(), '\\', '/');
  return result;
}

void TQZPackageZipFile::CreateFile(const std::string& name) {
  Ref<IQZStream> stream;
  OnCreateWriteStream(name, stream);
  fStream = new TGuardedStream(std::move(stream));
  fArchive = std::make_unique<TQZZipArchive>();
  // Set before the archive starts, so that if CreateNew throws, the destructor already knows a
  // write was under way and drops the stream.
  fWriting = true;
  fArchive->CreateNew(fStream, false);  // sizes in the local headers, no data descriptors
  fArchive->SetCompressionLevel(1);     // zlib's fastest
  FileName = name;
}

void TQZPackageZipFile::OpenFile(const std::string& name) {
  Ref<IQZStream> stream;
  OnCreateReadStream(name, stream);
  fStream = new TGuardedStream(std::move(stream));
  fArchive = std::make_unique<TQZZipArchive>();
  fArchive->Open(fStream);
  FileName = name;
}

bool TQZPackageZipFile::CreateWriteStream(const std::string& entryName, Ref<IQZStream>& stream) {
  TQZZipWriteOptions options;
  options.ComputeMD5 = true;
  std::unique_ptr<TQZZipOutputStream> out =
      fArchive->CreateWriteStream(EntryName(entryName), options);
  stream = TQZInterfacedStreamAdapter::CreateIntf(out.release(), false, true);
  return true;
}

// Copies the whole entry into memory in pieces of up to 64 KB, so the caller gets a stream of its
// own, set back to position 0. A missing entry gives false and leaves the caller's stream as it
// was, which lets LoadPart try the other form.
bool TQZPackageZipFile::CreateReadStream(const std::string& entryName, Ref<IQZStream>& stream,
                                         IUnknown* /*readArgument*/) {
  std::unique_ptr<TQZZipInputStream> in;
  if (!fArchive->OpenReadStream(EntryName(entryName), in)) return false;
  auto* memory = new TQZMemoryStream();
  Ref<IQZStream> result = TQZInterfacedStreamAdapter::CreateIntf(memory, false, true);
  uint8_t buffer[65536];
  for (int32_t n; (n = in->Read(buffer, sizeof buffer)) > 0;) memory->Write(buffer, n);
  memory->SetPosition(0);
  stream = std::move(result);
  return true;
}

// The step that makes a save final; without it the destructor drops the archive. It does nothing
// for a file opened for reading. The stream pointer is cleared before Close, because the archive
// frees the stream and the destructor must not delete it a second time.
void TQZPackageZipFile::Flush() {
  if (!fArchive) return;
  if (!fWriting) return;
  // Close writes the directory and commits the file stream; the archive frees the stream.
  TGuardedStream* stream = std::exchange(fStream, nullptr);
  try {
    fArchive->Close();
  } catch (...) {
    fDone = true;
    throw;
  }
  (void)stream;
  fDone = true;
}

bool TQZPackageZipFile::FileExist(const std::string& entryName) {
  return fArchive && fArchive->FileExists(EntryName(entryName));
}

// ---------------------------------------------------------------------------------------
// The folder form

std::string TQZPackagePathFile::Path(const std::string& entryName) const {
  // Folder and entry name are joined with no separator added, so the entry name has to bring its
  // own: folder "pkg\" and entry "\Unit_0\Unit.bin" give "pkg/Unit_0/Unit.bin". Trailing
  // separators of the folder are cut so that they are not doubled.
  std::string name = entryName;
  std::replace(name.begin(), name.end(), '\\', '/');
  std::string folder = fFolder;
  while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  return folder + name;
}

// Only remembers the folder; nothing is created on disk here. That is why opening can share this
// method.
void TQZPackagePathFile::CreateFile(const std::string& name) {
  fFolder = name;
  fActive = true;
  FileName = name;
}

void TQZPackagePathFile::OpenFile(const std::string& name) { CreateFile(name); }

// True means that the write hook was called, not that it gave a stream. WritePart therefore tests
// the stream as well as the result.
bool TQZPackagePathFile::CreateWriteStream(const std::string& entryName, Ref<IQZStream>& stream) {
  stream = nullptr;
  if (!OnCreateWriteStream) return false;
  OnCreateWriteStream(Path(entryName), stream);
  return true;
}

bool TQZPackagePathFile::CreateReadStream(const std::string& entryName, Ref<IQZStream>& stream,
                                          IUnknown* /*readArgument*/) {
  stream = nullptr;
  // FileExist answers false when the exists hook is not set, so reading from a folder needs both
  // hooks.
  if (!OnCreateReadStream || !FileExist(entryName)) return false;
  OnCreateReadStream(Path(entryName), stream);
  return stream != nullptr;
}

bool TQZPackagePathFile::FileExist(const std::string& entryName) {
  return OnFileExists && OnFileExists(Path(entryName));
}

// ---------------------------------------------------------------------------------------
// The manager

TQZModelPackageManager::TQZModelPackageManager() : fIndex(New<TQZModelPackageIndex>()) {}

TQZModelPackageManager::~TQZModelPackageManager() {
  if (fIndex) fIndex->Free();
}

// A factory hook, when set, replaces the built-in choice entirely. Otherwise kind 0 is the folder
// form, kind 1 the ZIP form, and other values give null. Open, ReadPackageInfo and Save ask for
// kind 1.
std::unique_ptr<TQZPackageFile> TQZModelPackageManager::CreatePackageFile(
    int32_t kind, TQZPackageStreamHook write, TQZPackageStreamHook read,
    TQZPackageExistsHook exists) {
  if (OnCreatePackageFile)
    return OnCreatePackageFile(kind, std::move(write), std::move(read), std::move(exists));
  if (kind == 0)
    return std::make_unique<TQZPackagePathFile>(std::move(write), std::move(read),
                                                std::move(exists));
  if (kind == 1)
    return std::make_unique<TQZPackageZipFile>(std::move(write), std::move(read),
                                               std::move(exists));
  return nullptr;
}

void TQZModelPackageManager::LoadFromStream(Ref<IQZStream> stream, bool binary,
                                            IQZConfigPersist* target, IQZConfigSchemeType* type,
                                            std::string_view elementName) {
  // The part is parsed in full into a configuration before the target reads from it, so a part
  // that fails to parse leaves the target unchanged.
  Ref<IQZConfig> config = CreateConfig(elementName, type);
  if (binary)
    ReadConfigStream(config.get(), stream.get());
  else
    ReadConfigXML(config.get(), stream.get());
  // The part's bytes (a large block) are freed while the heap holds few freed small blocks:
  // freeing a large block merges every small one freed before it, and making the objects
  // frees many.
  stream = nullptr;
  config->ReadObject(elementName, target);
}

// Loads one part from whichever of its two forms fits. Without converters the binary form is tried
// first and the XML form is the fallback; with converters the XML form is read even when a binary
// one exists, unless the part has only a binary name. Failures leave as one aggregate error naming
// the element, except for the decryption case below.
void TQZModelPackageManager::LoadPart(TQZPackageFile* file, const TModelPackageFileNames& names,
                                      IQZConfigPersist* target, IQZConfigSchemeType* type,
                                      std::string_view elementName, IUnknown* readArgument,
                                      const TQZConverters* converters) {
  ExceptionPtr binMissing;
  try {
    Ref<IQZStream> stream;
    // A part stored in one form only (older views) has an empty name for the other one. The
    // converters read the XML form; a part kept only in its binary form is read as it is.
    const bool binaryOnly = names.XMLFile.empty() && !names.BinFile.empty();
    if ((!converters || binaryOnly) && !names.BinFile.empty()) {
      if (file->CreateReadStream(names.BinFile, stream, readArgument)) {
        LoadFromStream(std::move(stream), true, target, type, elementName);
        return;
      }
      if (binaryOnly) CreateErrorFmt(SPackageFailedToOpenFile, {names.BinFile})->Raise();
      // Kept rather than raised, since the XML form may still supply the part. If it does, the
      // missing binary form is only logged at the end; if it does not, this error is listed in the
      // aggregate ahead of the final cause.
      binMissing =
          std::make_shared<EQZException>(Format(SPackageFailedToOpenFile, {names.BinFile}));
    }
    if (names.XMLFile.empty() || !file->CreateReadStream(names.XMLFile, stream, readArgument))
      CreateErrorFmt(SPackageFailedToOpenFile, {names.XMLFile})->Raise();
    if (converters) {
      // Messages queued while converting are gathered under one heading with the file's name. The
      // block has to be ended on both paths, and on failure it takes in the current exception
      // before that is thrown on.
      TQZQueuedExceptionsBlock block;
      try {
        Ref<IUnknown> data = stream;
        // The stream is replaced only when the converters report a change; otherwise the one
        // already opened is loaded.
        if (RunConverters(*converters, data)) stream = data.As<IQZStream>();
      } catch (...) {
        block.EndWithCurrent(qeaQueueRaise, Format(SPackageConversionMessages, {file->FileName}));
        throw;
      }
      block.End(qeaQueueRaise, Format(SPackageConversionMessages, {file->FileName}));
    }
    LoadFromStream(std::move(stream), false, target, type, elementName);
    if (binMissing) LogError(binMissing->Message());
  } catch (const EStackLess&) {
    // This handler must stay ahead of the general one, which would otherwise wrap the exception in
    // a load error. What is raised here leaves the method directly, because a handler's own
    // exception is not caught by the handlers beside it.
    CreateErrorFmt(SPackageCannotDecrypt, {file->FileName})->Raise();
  } catch (...) {
    auto error = std::make_unique<EQZAggregateException>(Format(SPackageLoadError, {elementName}));
    if (binMissing) error->AddItem(binMissing);
    error->AddItem(std::current_exception());
    throw *error;
  }
}

// Writes the object once into a configuration and saves that in both forms, so the binary and the
// XML entry hold the same state. A form whose stream is not provided is skipped without an error.
void TQZModelPackageManager::WritePart(TQZPackageFile* file, const TModelPackageFileNames& names,
                                       IQZConfigPersistEx* target, std::string_view elementName) {
  Ref<IQZConfigSchemeType> type = target->get_SchemeType();
  Ref<IQZConfig> config = CreateConfig(elementName, type.get());
  config->WriteObjectEx(elementName, target);
  Ref<IQZStream> stream;
  if (file->CreateWriteStream(names.BinFile, stream) && stream) {
    WriteConfigStream(config.get(), stream.get());
    // The binary entry's stream is released before the XML entry is opened, as entries of an
    // archive are written one after another.
    stream = nullptr;
  }
  if (file->CreateWriteStream(names.XMLFile, stream) && stream) {
    WriteConfigXML(config.get(), stream.get());
    stream = nullptr;
  }
}

namespace {

TModelPackageFileNames Names(const std::string& bin, const std::string& xml) { return {bin, xml}; }

}  // namespace

// Gives the highest of the program's file version and the versions of the registered compatibility
// converters. With file version 6.1.0 and converters for 6.0.0 and 6.2.0 the result is 6.2.0. Open
// compares a package's stored version with it to tell whether the file comes from a newer program.
std::string PackageFormatVersion() {
  std::string version = GetFileVersionValue(viFileVersion);
  const TQZCustomCompatConverterRegistry* registry = GetConverters();
  for (const TQZCustomCompatConverterRegistrator* r = registry ? registry->First : nullptr; r;
       r = r->Next) {
    const auto* cls = dynamic_cast<const TQZCustomCompatConverter*>(r->ConverterClass);
    if (!cls) continue;
    const std::string candidate = cls->GetVersion();
    try {
      if (version.empty() || IsNewerVersion(candidate, version, false)) version = candidate;
    } catch (...) {
      // A version that does not parse does not raise the stamp.
    }
  }
  return version;
}

// Fills the manager's package from a file. The parts are read in a fixed order: index, info,
// variables, references, reports, unit entries, modules, and views kept apart by older files. An
// exception on the way leaves the package partly filled, as nothing here undoes the earlier steps.
void TQZModelPackageManager::Open(const std::string& fileName, IUnknown* readArgument) {
  TQZModelPackage* package = Package;
  std::unique_ptr<TQZPackageFile> file =
      CreatePackageFile(1, nullptr, OnCreateReadStream, OnFileExists);
  file->OpenFile(fileName);
  // The hook runs before the Encrypted flag is copied and before the first part is read, so what
  // it sets on the file counts for both.
  if (OnPackageFileCreated) OnPackageFileCreated(file.get());
  TQZModelPackageInfo* info = package->Info();
  info->SetEncrypted(file->Encrypted);

  // The index and the info are loaded without converters, because the version that selects them is
  // only known once the info has been read.
  LoadPart(file.get(), IndexFileNames, static_cast<IQZConfigPersistEx*>(fIndex),
           TQZModelPackageIndex::PublishedSchemeType().get(), "PackageIndex", nullptr, nullptr);
  LoadPart(file.get(), Names(fIndex->PackageInfoBinFile, fIndex->PackageInfoXMLFile),
           static_cast<IQZConfigPersistEx*>(info), TQZModelPackageInfo::PublishedSchemeType().get(),
           "PackageInfo", nullptr, nullptr);

  std::string stored = info->GetApplicationVersion();
  // A package with no stored version is treated as older than numbered ones, so it qualifies for
  // conversion and for the older views below. The messages still show the stored text.
  const std::string version = stored.empty() ? "0.0.0-0" : stored;
  TQZConverters choice;
  // Null means that parts are read as they are, which also makes LoadPart prefer the binary form.
  // It is therefore set only when at least one converter applies, and it points to the local
  // choice, which lives until the end of this method.
  const TQZConverters* converters = nullptr;
  if (Converters) {
    GetConvertersForVersion(Converters, choice, version);
    if (!choice.Converters.empty()) {
      converters = &choice;
      LogHintFmtEx(SPackageConverting.Text(), {"PACKAGE_FILE", "APP_VERSION"}, fileName, stored);
    }
  }
  const std::string own = PackageFormatVersion();
  bool newer = false;
  // A version that cannot be compared leaves the flag false, so the package opens without the
  // warning.
  try {
    newer = !own.empty() && IsNewerVersion(version, own, false);
  } catch (...) {
  }
  if (newer) {
    // Raised and caught at once to obtain an exception object for QueueOrRaise. When that queues
    // it, opening goes on and the user gets a warning instead of a refusal.
    try {
      CreateErrorFmt(SPackageFromNewerVersion, {fileName, stored})->Raise();
    } catch (...) {
      QueueOrRaise(std::current_exception(), false);
    }
  }

  TQZPackageEditableVariables* variables = package->Variables();
  if (file->FileExist(fIndex->VariablesBinFile) || file->FileExist(fIndex->VariablesXMLFile))
    LoadPart(file.get(), Names(fIndex->VariablesBinFile, fIndex->VariablesXMLFile),
             static_cast<IQZConfigPersistEx*>(variables),
             TQZPackageEditableVariables::PublishedSchemeType().get(), "Variables", readArgument,
             converters);
  else {
    // A file without variables must not leave earlier ones in the package, so the list is emptied
    // inside an edit that is then posted. Reports are cleared below for the same reason.
    variables->Edit();
    variables->PackageItems()->Clear();
    variables->Post();
  }

  LoadPart(file.get(), Names(fIndex->ReferencesBinFile, fIndex->ReferencesXMLFile),
           static_cast<IQZConfigPersistEx*>(package->References()),
           TQZModelPackageLinks::PublishedSchemeType().get(), "References", nullptr, converters);
  // Called after the references are in place and before reports, unit entries and modules are
  // read, so a handler can act on the references first.
  if (OnReferencesLoaded) OnReferencesLoaded(package);

  // The frame spans the reports, unit entries, modules and older views. Finish is reached only
  // when all of them have loaded, and AfterLoad follows it, so that step sees the complete
  // package.
  TQZLoadConfigFrame load;
  TQZModelReports* reports = package->Reports();
  if (file->FileExist(fIndex->ReportsBinFile) || file->FileExist(fIndex->ReportsXMLFile))
    LoadPart(file.get(), Names(fIndex->ReportsBinFile, fIndex->ReportsXMLFile),
             static_cast<IQZConfigPersistEx*>(reports),
             TQZModelReports::PublishedSchemeType().get(), "Reports", readArgument, converters);
  else
    reports->ReportViews()->Clear(), reports->Groups()->Clear();

  TQZModelPackageNodes* units = fIndex->Units();
  // All unit entries are made before the first module is read. LoadModules then matches index node
  // i with package unit i by position, so both lists must keep the same order.
  for (int32_t i = 0; i < units->GetCount(); ++i) {
    TQZModelPackageNode* node = units->Node(i);
    TQZModelUnitItem* entry = package->ModelUnits()->AddUnitItem();
    LoadPart(file.get(), Names(node->InfoBinFile(), node->InfoXMLFile()),
             static_cast<IQZConfigPersistEx*>(entry), TQZModelUnitItem::PublishedSchemeType().get(),
             "Info", readArgument, converters);
  }
  LoadModules(file.get(), readArgument, converters);

  // Older views are looked for only in packages from before 6.2.0: a file of 6.1.0 passes this
  // test, one of 6.2.0 does not. The first unit stands for the rest, so if it names no views part
  // in either form, the step is skipped for the whole package.
  if (IsNewerVersion("6.2.0", version, false) && units->GetCount() > 0 &&
      !(units->Node(0)->ViewsBinFile().empty() && units->Node(0)->ViewsXMLFile().empty()))
    LoadLegacyViews(file.get(), readArgument, converters);

  load.Finish();
  package->AfterLoad();
  // Without a date hook the value is NaN, which compares unequal to any date and to itself; test
  // it with isnan.
  FileDate = OnGetFileDate ? OnGetFileDate(fileName) : std::nan("");
}

// Loads the modules one by one, or converts them together first when converters apply and there
// are at least two, since some conversions need to see all modules at once. If the joint
// conversion cannot be prepared, the modules go through LoadPart with the converters still in
// force.
void TQZModelPackageManager::LoadModules(TQZPackageFile* file, IUnknown* readArgument,
                                         const TQZConverters* converters) {
  TQZModelPackage* package = Package;
  TQZModelPackageNodes* units = fIndex->Units();
  const int32_t count = std::min(units->GetCount(), package->ModelUnits()->GetCount());
  Ref<IQZConfigSchemeType> type = TQZPackageModelUnit::PublishedSchemeType();
  if (converters && count >= 2) {
    TQZOverallConversion overall;
    if (overall.Prepare(converters)) {
      for (int32_t i = 0; i < count; ++i) {
        Ref<IQZStream> stream;
        const std::string& name = units->Node(i)->UnitXMLFile();
        if (!file->CreateReadStream(name, stream, readArgument))
          CreateErrorFmt(SPackageFailedToOpenFile, {name})->Raise();
        // Streams are added in unit order, and GetStream(i) below relies on that to return the
        // converted text of module i.
        overall.AddStream(stream);
      }
      bool changed = false;
      {
        TQZQueuedExceptionsBlock block;
        const std::string msg = Format(SPackageConversionMessages, {file->FileName});
        try {
          changed = overall.Convert();
        } catch (...) {
          block.EndWithCurrent(qeaQueueRaise, msg);
          throw;
        }
        block.End(qeaQueueRaise, msg);
      }
      // The converted streams are XML held outside the file, so they bypass LoadPart. Errors are
      // wrapped here in the same aggregate that LoadPart would raise.
      if (changed) {
        for (int32_t i = 0; i < count; ++i) {
          TQZPackageModelUnit* unit = package->ModelUnits()->UnitItem(i)->Unit();
          try {
            LoadFromStream(overall.GetStream(i), false, static_cast<IQZConfigPersistEx*>(unit),
                           type.get(), "Unit");
          } catch (...) {
            auto error =
                std::make_unique<EQZAggregateException>(Format(SPackageLoadError, {"Unit"}));
            error->AddItem(std::current_exception());
            throw *error;
          }
        }
        return;
      }
      // With the converters cleared, the loop below may take the binary form again.
      converters = nullptr;  // nothing changed: the modules are read as they are
    }
  }
  for (int32_t i = 0; i < count; ++i) {
    TQZModelPackageNode* node = units->Node(i);
    TQZPackageModelUnit* unit = package->ModelUnits()->UnitItem(i)->Unit();
    LoadPart(file, Names(node->UnitBinFile(), node->UnitXMLFile()),
             static_cast<IQZConfigPersistEx*>(unit), type.get(), "Unit", readArgument, converters);
  }
}

void TQZModelPackageManager::LoadLegacyViews(TQZPackageFile* file, IUnknown* readArgument,
                                             const TQZConverters* converters) {
  TQZModelPackageNodes* units = fIndex->Units();
  for (int32_t i = 0; i < units->GetCount() && i < Package->ModelUnits()->GetCount(); ++i)
    LoadLegacyViewsOf(file, units->Node(i), Package->ModelUnits()->UnitItem(i)->Unit(),
                      readArgument, converters);
}

// Loads the views of one module, then calls itself for the modules inside its supernodes,
// following the nesting of the index entries.
void TQZModelPackageManager::LoadLegacyViewsOf(TQZPackageFile* file, TQZModelPackageNode* node,
                                               TQZModelUnit* unit, IUnknown* readArgument,
                                               const TQZConverters* converters) {
  TModelPackageFileNames names{node->ViewsBinFile(), node->ViewsXMLFile()};
  if (!names.BinFile.empty() || !names.XMLFile.empty()) {
    // A views entry of the reading user wins over the index's names.
    const std::string& named = names.BinFile.empty() ? names.XMLFile : names.BinFile;
    const size_t slash = named.find_last_of('\\');
    const std::string folder =
        slash == std::string::npos ? std::string() : named.substr(0, slash + 1);
    const std::string own = folder + UserName + ".bin";
    if (!UserName.empty() && file->FileExist(own)) names = {own, folder + UserName + ".xml"};
    if (TQZModelWorkFlow* views = unit->Views())
      LoadPart(file, names, static_cast<IQZConfigPersistEx*>(views),
               static_cast<IQZConfigPersistEx*>(views)->get_SchemeType().get(), "Views",
               readArgument, converters);
  }
  if (!node->HasModels()) return;
  // The nested entries held the views of the supernodes of the module: each goes to the inner
  // module of the supernode node of its GUID; an entry whose node is gone, or is no supernode,
  // is passed over with its own nested entries.
  TQZModelPackageNodes* models = node->Models();
  for (int32_t j = 0; j < models->GetCount(); ++j) {
    TQZModelPackageNode* nested = models->Node(j);
    auto* found = dynamic_cast<TQZModelNode*>(unit->WorkFlow()->FindNodeByGuid(nested->Guid()));
    Ref<IQZModelComponent> component = found ? found->GetComponent() : nullptr;
    auto* supernode = dynamic_cast<TQZModelGenericComponent*>(component.get());
    TQZModelGenericComponentEngine* engine = supernode ? supernode->Engine() : nullptr;
    // The engine is null when the node is not found, has no component or is not a supernode, so
    // this one test covers all three cases.
    if (!engine) continue;
    LoadLegacyViewsOf(file, nested, engine->Unit(), readArgument, converters);
  }
}

// Reads just enough to describe a package: the index and the info, without variables, references
// or modules. The manager's package is not touched, but its index is overwritten with that of the
// file read.
void TQZModelPackageManager::ReadPackageInfo(const std::string& fileName,
                                             TQZModelPackageInfo* info) {
  std::unique_ptr<TQZPackageFile> file =
      CreatePackageFile(1, nullptr, OnCreateReadStream, OnFileExists);
  file->OpenFile(fileName);
  if (OnPackageFileCreated) OnPackageFileCreated(file.get());
  info->SetEncrypted(file->Encrypted);
  LoadPart(file.get(), IndexFileNames, static_cast<IQZConfigPersistEx*>(fIndex),
           TQZModelPackageIndex::PublishedSchemeType().get(), "PackageIndex", nullptr, nullptr);
  LoadPart(file.get(), Names(fIndex->PackageInfoBinFile, fIndex->PackageInfoXMLFile),
           static_cast<IQZConfigPersistEx*>(info), TQZModelPackageInfo::PublishedSchemeType().get(),
           "PackageInfo", nullptr, nullptr);
}

// Writes the whole package as a new archive. A backup is made first if the hook is set. On a
// standard exception it is offered for restoring, and the exception is passed on whether or not
// that worked, so the caller learns that the save failed.
void TQZModelPackageManager::Save(const std::string& fileName) {
  TQZModelPackage* package = Package;
  const std::string backup = OnBackupFile ? OnBackupFile(fileName) : std::string();
  try {
    std::unique_ptr<TQZPackageFile> file =
        CreatePackageFile(1, OnCreateWriteStream, nullptr, nullptr);
    file->CreateFile(fileName);
    // Units from an earlier open or save are removed, since the loop below adds one node per
    // package unit. The file names of the package-level parts stay as the index holds them.
    fIndex->Units()->Clear();
    WritePart(file.get(), Names(fIndex->PackageInfoBinFile, fIndex->PackageInfoXMLFile),
              static_cast<IQZConfigPersistEx*>(package->Info()), "PackageInfo");
    WritePart(file.get(), Names(fIndex->VariablesBinFile, fIndex->VariablesXMLFile),
              static_cast<IQZConfigPersistEx*>(package->Variables()), "Variables");
    WritePart(file.get(), Names(fIndex->ReferencesBinFile, fIndex->ReferencesXMLFile),
              static_cast<IQZConfigPersistEx*>(package->References()), "References");
    WritePart(file.get(), Names(fIndex->ReportsBinFile, fIndex->ReportsXMLFile),
              static_cast<IQZConfigPersistEx*>(package->Reports()), "Reports");
    TQZModelUnitItems* entries = package->ModelUnits();
    for (int32_t i = 0; i < entries->GetCount(); ++i) {
      TQZModelUnitItem* entry = entries->UnitItem(i);
      // The node is added before its parts are written, because their names are taken from it.
      TQZModelPackageNode* node = fIndex->Units()->AddNode();
      node->SetGuid(entry->Guid());
      WritePart(file.get(), Names(node->InfoBinFile(), node->InfoXMLFile()),
                static_cast<IQZConfigPersistEx*>(entry), "Info");
      WritePart(file.get(), Names(node->UnitBinFile(), node->UnitXMLFile()),
                static_cast<IQZConfigPersistEx*>(entry->Unit()), "Unit");
    }
    // Written last, as only now does the index list all units. The archive becomes final in Flush,
    // so a failure in any earlier part leaves it unfinished.
    WritePart(file.get(), IndexFileNames, static_cast<IQZConfigPersistEx*>(fIndex), "PackageIndex");
    file->Flush();
  } catch (const std::exception& e) {
    // The package file was declared inside the try block, so it has been destroyed before this
    // handler runs, and the ZIP form has already dropped its unfinished stream when the backup is
    // put back.
    if (OnRestoreBackup && !backup.empty() && OnRestoreBackup(fileName, backup))
      LogException(llInfo, Format(SPackageRestoredFromBackup, {fileName}), e);
    throw;
  }
  // Outside the try block on purpose: by now the new file is complete, and an error while deleting
  // the backup must not cause the old content to be restored over it.
  if (OnDeleteBackup && !backup.empty()) OnDeleteBackup(backup);
  FileDate = OnGetFileDate ? OnGetFileDate(fileName) : std::nan("");
}

}  // namespace qz
