/*
 * Tells whether a package differs from its stored file by running an ordinary save that compares
 * instead of writing. The helper binds a save manager to a package file whose write streams read
 * the matching stored entry and check it against the bytes being saved. The streams, the package
 * file and the helper share one Modified flag. The first difference sets it and throws to cut the
 * save short, and Check then reads the answer from the flag.
 */
#include "server/package_modified.h"

#include <cstring>
#include <utility>
#include <vector>

#include "core/errors/except_utils.h"
#include "core/errors/exceptions.h"
#include "server/package.h"
#include "storage/zip_streams.h"

namespace qz {

namespace {

// Code that finds a difference sets the flag before calling this, because Check swallows the
// exception and reports only the flag.
[[noreturn]] void SilentAbort() { throw EAbort(); }

bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// A binary part of the layout a save writes: the package's own parts and a module folder's
// "Info" and "Unit". Other stored entries (the separate views of older programs, other users'
// views) are never written, so they are not examined.
bool IsSavedPart(std::string_view entry) {
  for (std::string_view part :
       {"PackageInfo.bin", "Variables.bin", "References.bin", "Reports.bin", "PackageIndex.bin"})
    if (entry == part) return true;
  constexpr std::string_view kFolder = "Unit_";
  if (entry.substr(0, kFolder.size()) != kFolder) return false;
  entry.remove_prefix(kFolder.size());
  // At least one digit is needed: "Unit_12/Unit.bin" leaves "/Unit.bin" after two digits and
  // matches, while "Unit_/Unit.bin" stops at zero digits.
  size_t digits = 0;
  while (digits < entry.size() && entry[digits] >= '0' && entry[digits] <= '9') ++digits;
  if (digits == 0) return false;
  entry.remove_prefix(digits);
  return entry == "/Info.bin" || entry == "/Unit.bin";
}

}  // namespace

// Compares what the save writes with the stored entry; at its end the stored entry must end too.
class TQZIsPackageModifiedHelper::TCompareStream : public TQZInterfacedStream {
  QZ_CLASS(TCompareStream, TQZInterfacedStream)

 public:
  // Takes over the stored entry's reader but only borrows the flag, which must outlive the stream
  // because the destructor still uses it.
  TCompareStream(std::unique_ptr<TQZZipInputStream> stored, bool* modified)
      : fStored(std::move(stored)), fModified(modified) {}

  // The comparison only moves forward, so a seek moves nothing and reports the bytes matched so
  // far.
  int64_t Seek(int64_t, TQZStreamSeekOrigin) override { return fPosition; }

 protected:
  ~TCompareStream() override {
    // The part is complete: a stored entry with bytes left over is longer, so it differs.
    if (!*fModified && fStored) {
      uint8_t probe = 0;
      // No exception may leave a destructor, so a failed read is recorded as a difference.
      try {
        if (fStored->Read(&probe, 1) > 0) *fModified = true;
      } catch (...) {
        *fModified = true;
      }
    }
  }
  int32_t DoRead(uint8_t*, int32_t, int32_t, int32_t) override { SilentAbort(); }
  int32_t DoWrite(const uint8_t* buffer, int32_t length, int32_t count, int32_t offset) override {
    // A negative count means the whole length.
    const int32_t n = count < 0 ? length : count;
    if (*fModified) SilentAbort();
    if (static_cast<int32_t>(fBuffer.size()) < n) fBuffer.resize(static_cast<size_t>(n));
    int32_t got = 0;
    // One read may return fewer bytes than asked for, so reading goes on until n bytes are there
    // or the entry ends. With 6 stored bytes left and 10 written, got stays at 6 and the part
    // differs without reaching memcmp.
    while (got < n) {
      const int32_t r = fStored->Read(fBuffer.data() + got, n - got);
      if (r <= 0) break;
      got += r;
    }
    if (got < n || std::memcmp(fBuffer.data(), buffer + offset, static_cast<size_t>(n)) != 0) {
      *fModified = true;
      SilentAbort();
    }
    fPosition += n;
    return n;
  }
  void SetSize(int64_t) override { SilentAbort(); }
  int64_t GetSize() override { return fPosition; }
  int64_t GetPosition() override { return fPosition; }

 private:
  std::unique_ptr<TQZZipInputStream> fStored;
  bool* fModified;
  std::vector<uint8_t> fBuffer;
  int64_t fPosition = 0;
};

class TQZIsPackageModifiedHelper::TComparePackageFile : public TQZPackageFile {
 public:
  explicit TComparePackageFile(TQZIsPackageModifiedHelper* helper)
      : TQZPackageFile(nullptr, nullptr, nullptr), fHelper(helper) {}
  bool GetActive() override { CreateAbstractError(nullptr, "GetActive")->Raise(); }
  // Does nothing, so the comparing save creates no file here.
  void CreateFile(const std::string&) override {}
  void OpenFile(const std::string&) override { CreateAbstractError(nullptr, "OpenFile")->Raise(); }
  bool CreateWriteStream(const std::string& entryName, Ref<IQZStream>& stream) override {
    stream = nullptr;
    if (fHelper->Modified) SilentAbort();  // the part before ended short of its stored entry
    // XML parts get no stream and are left out before the archive lookup, so a missing or
    // different one does not count as a change.
    if (EndsWith(entryName, ".xml")) return false;
    const std::string name = TQZPackageZipFile::EntryName(entryName);
    std::unique_ptr<TQZZipInputStream> stored;
    // A part the stored file lacks, such as one of a newly added module, is a difference in
    // itself.
    if (!fHelper->fArchive->OpenReadStream(name, stored)) {
      fHelper->Modified = true;
      SilentAbort();
    }
    // Flush looks up stored entry names in this set, so the converted name is recorded, not the
    // one passed in.
    fHelper->fCompared.insert(name);
    Ref<TCompareStream> compare = Make<TCompareStream>(std::move(stored), &fHelper->Modified);
    stream = Ref<IQZStream>(static_cast<IQZStream*>(compare.get()));
    return true;
  }
  bool CreateReadStream(const std::string&, Ref<IQZStream>&, IUnknown*) override {
    CreateAbstractError(nullptr, "CreateReadStream")->Raise();
  }
  // Every part is written: a stored part of the saved layout that the save did not write (a
  // module removed since) is a difference.
  void Flush() override {
    if (fHelper->Modified) SilentAbort();
    for (int32_t i = 0; i < fHelper->fArchive->EntryCount(); ++i) {
      const TQZDirItem* entry = fHelper->fArchive->GetEntry(i);
      if (!entry || !IsSavedPart(entry->Name)) continue;
      if (!fHelper->fCompared.count(entry->Name)) {
        fHelper->Modified = true;
        SilentAbort();
      }
    }
  }
  bool FileExist(const std::string&) override {
    CreateAbstractError(nullptr, "FileExist")->Raise();
  }

 private:
  TQZIsPackageModifiedHelper* fHelper;
};

TQZIsPackageModifiedHelper::TQZIsPackageModifiedHelper(Ref<IQZStream> storedFile)
    : fStream(std::make_unique<TQZStreamAdapter>(std::move(storedFile))),
      fArchive(std::make_unique<TQZZipArchive>()) {
  fArchive->Open(fStream.get(), false);
}

TQZIsPackageModifiedHelper::~TQZIsPackageModifiedHelper() {
  // The archive was opened on a raw pointer to the stream, so it is released first, while the
  // stream still exists.
  fArchive.reset();
  fStream.reset();
}

void TQZIsPackageModifiedHelper::Bind(TQZModelPackageManager& manager) {
  manager.OnCreateWriteStream = [](const std::string&, Ref<IQZStream>& stream) {
    stream = nullptr;
  };
  // The callback captures this helper, so the helper must outlive the manager's use of it.
  manager.OnCreatePackageFile = [this](int32_t, TQZPackageStreamHook, TQZPackageStreamHook,
                                       TQZPackageExistsHook) -> std::unique_ptr<TQZPackageFile> {
    return std::make_unique<TComparePackageFile>(this);
  };
}

// Neither Modified nor fCompared is cleared here, so each check needs a new helper, as
// IsPackageModified creates.
bool TQZIsPackageModifiedHelper::Check(TQZModelPackage* package, const std::string& userName) {
  TQZModelPackageManager manager;
  manager.Package = package;
  manager.UserName = userName;
  Bind(manager);
  try {
    manager.Save("");
  } catch (...) {
  }
  return Modified;
}

bool IsPackageModified(TQZModelPackage* package, Ref<IQZStream> storedFile,
                       const std::string& userName) {
  std::unique_ptr<TQZIsPackageModifiedHelper> helper;
  try {
    helper = std::make_unique<TQZIsPackageModifiedHelper>(std::move(storedFile));
  } catch (...) {
    // A stored file that cannot be opened as an archive counts as modified.
    return true;
  }
  return helper->Check(package, userName);
}

}  // namespace qz
