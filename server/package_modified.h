// Whether an open package differs from its stored file: the ordinary save runs against the
// stored ZIP archive instead of a new file, and every binary part it would write is compared
// with the stored entry of the same name. Nothing is written anywhere.
//
//     bool modified = IsPackageModified(package, storedFileStream, userName);
//
// A part differs when its bytes differ, when the stored entry is shorter or longer (its
// length is checked when the part ends), or when the stored file lacks it; a stored .bin
// entry that the save does not write at all (a module fewer) is a difference too. The XML
// forms are not compared. A stored file that is not a ZIP archive fails when the checker is
// created; IsPackageModified then answers true.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "server/package_file.h"
#include "storage/zip_archive.h"

namespace qz {

class TQZModelPackage;

class TQZIsPackageModifiedHelper {
 public:
  // Opens the stored file as a ZIP archive (raises when it is not one).
  explicit TQZIsPackageModifiedHelper(Ref<IQZStream> storedFile);
  ~TQZIsPackageModifiedHelper();
  TQZIsPackageModifiedHelper(const TQZIsPackageModifiedHelper&) = delete;
  TQZIsPackageModifiedHelper& operator=(const TQZIsPackageModifiedHelper&) = delete;

  bool Modified = false;

  // Sets the two hooks of the manager the comparison runs through.
  void Bind(TQZModelPackageManager& manager);
  // Runs the save of package against the stored file; the answer is Modified.
  bool Check(TQZModelPackage* package, const std::string& userName);

 private:
  class TComparePackageFile;
  class TCompareStream;
  std::unique_ptr<TQZStreamAdapter> fStream;
  std::unique_ptr<TQZZipArchive> fArchive;
  std::set<std::string> fCompared;  // the ZIP names of the .bin entries the save wrote
};

// The check for a package and the stream of its stored file; true when the stored file cannot
// be read as an archive.
bool IsPackageModified(TQZModelPackage* package, Ref<IQZStream> storedFile,
                       const std::string& userName);

}  // namespace qz
