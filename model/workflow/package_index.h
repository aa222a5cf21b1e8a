// The package index: where each part of a stored package lies. A package is a set of parts
// (configuration streams in a ZIP archive or a folder); the index records, for every part, one
// relative file name of its binary form and one of its XML form: the package properties, the
// links to other packages, the reports, the package variables and, per module, the module's
// folder with its properties ("Info") and its content ("Unit").
//
//     auto* index = New<TQZModelPackageIndex>();
//     TQZModelPackageNode* unit = index->Units()->AddNode();   // \Unit_0, \Unit_0\Info.bin ...
//     SaveObjectEx(writer, static_cast<IQZConfigPersistEx*>(index), "Index");
//     index->Free();
//
// Every name is relative to the package root and starts with a backslash ("\PackageInfo.bin",
// "\Unit_0\Unit.xml"). A new top-level entry takes the folder "\Unit_n" from its index n in
// its collection (another entry's folder is never reused: when "\Unit_n" is taken, the first
// unused number is chosen); a nested entry takes its parent's folder and "\Model_n" and no
// files. Names stored in an index win over computed ones. Reading an index checks every part
// name it holds before anything else may use it (CheckPackagePartName); a bad name refuses the
// whole index.
#pragma once

#include <string>
#include <string_view>

#include "config/named_collection.h"
#include "config/persist_object.h"
#include "core/text/format.h"

namespace qz {

inline constexpr TQZMessage<1> SInvalidPackagePartName = "Invalid package part name \"%s\"";

// A stored part name is acceptable: not empty, starts with "\", no empty, "." or ".."
// segment, no drive ("C:") or second root ("\\"), no "/" and no control character.
bool IsValidPackagePartName(std::string_view name) noexcept;
// Raises "Invalid package part name "%s"" for a name IsValidPackagePartName refuses.
void CheckPackagePartName(std::string_view name);

class TQZModelPackageNodes;

// One module entry (or, in older packages, a nested entry under a module).
class TQZModelPackageNode : public TQZCollectionItem {
  QZ_CLASS(TQZModelPackageNode, TQZCollectionItem)
  QZ_PUBLISHED(TQZModelPackageNode)

 public:
  using TQZCollectionItem::TQZCollectionItem;

  const std::string& BasePath() const noexcept { return fBasePath; }
  void SetBasePath(std::string_view value) { fBasePath = value; }
  const TGUID& Guid() const noexcept { return fGuid; }
  void SetGuid(const TGUID& value) noexcept { fGuid = value; }
  const std::string& UnitBinFile() const noexcept { return fUnitBinFile; }
  const std::string& UnitXMLFile() const noexcept { return fUnitXMLFile; }
  const std::string& InfoBinFile() const noexcept { return fInfoBinFile; }
  const std::string& InfoXMLFile() const noexcept { return fInfoXMLFile; }
  // The older layout's visualisers: read when present, never written.
  const std::string& ViewsBinFile() const noexcept { return fViewsBinFile; }
  const std::string& ViewsXMLFile() const noexcept { return fViewsXMLFile; }
  void SetUnitFiles(std::string_view bin, std::string_view xml);
  void SetInfoFiles(std::string_view bin, std::string_view xml);

  // The entry whose Models hold this one; nil for a top-level entry.
  TQZModelPackageNode* Parent() const noexcept { return fParent; }
  bool IsTopLevel() const noexcept { return fParent == nullptr; }
  // The nested entries, made on first request; HasModels tells without making them.
  TQZModelPackageNodes* Models();
  bool HasModels() const noexcept { return fModels != nullptr; }

  // The collection item keys, "Guid", "BasePath", then for a top-level entry "Info" and
  // "Unit" (both required), "Views" (optional) and "Models" (optional). Every part name read
  // is checked (CheckPackagePartName).
  void LoadConfig(IQZConfigReaderElement* reader) override;
  // The collection item keys, "Guid", "BasePath", then for a top-level entry "Info" and
  // "Unit"; neither "Views" nor "Models".
  void SaveConfig(IQZConfigWriterElement* writer) override;

 protected:
  void DoDispose() override;

 private:
  friend class TQZModelPackageNodes;
  void FreeModels() noexcept;

  std::string fBasePath;
  TGUID fGuid{};
  std::string fUnitBinFile, fUnitXMLFile;
  std::string fInfoBinFile, fInfoXMLFile;
  TQZModelPackageNode* fParent = nullptr;
  TQZModelPackageNodes* fModels = nullptr;
  std::string fViewsBinFile, fViewsXMLFile;
};

// Module entries; ParentNode is the entry that owns the collection (nil at the top level).
class TQZModelPackageNodes : public TQZCollection {
  QZ_CLASS(TQZModelPackageNodes, TQZCollection)
  QZ_PUBLISHED(TQZModelPackageNodes)

 public:
  explicit TQZModelPackageNodes(TQZObject* owner = nullptr) noexcept;

  TQZModelPackageNode* ParentNode() const noexcept { return fParentNode; }
  TQZModelPackageNode* Node(int32_t index) const {
    return static_cast<TQZModelPackageNode*>(GetItem(index));
  }
  // A new entry with the paths of its place (see the file's header).
  TQZModelPackageNode* AddNode() { return static_cast<TQZModelPackageNode*>(Add()); }

  TQZItemClass ItemBaseClass() const override;
  // The items are not named.
  std::string ItemBaseName() const override { return {}; }

 protected:
  // Sets the paths and the parent of an arriving entry.
  void InsertItem(TQZBaseCollectionItem* item) override;

 private:
  // The first "\Unit_n" (n from index on, then from 0) that no other entry holds.
  std::string FreeUnitPath(int32_t index, const TQZModelPackageNode* self) const;
  TQZModelPackageNode* fParentNode = nullptr;
};

class TQZModelPackageIndex : public TQZConfigPersistObject {
  QZ_CLASS(TQZModelPackageIndex, TQZConfigPersistObject)
  QZ_PUBLISHED(TQZModelPackageIndex)

 public:
  // The default names ("\PackageInfo.bin" ...) and no module entry.
  TQZModelPackageIndex();

  std::string PackageInfoBinFile = "\\PackageInfo.bin";
  std::string PackageInfoXMLFile = "\\PackageInfo.xml";
  std::string ReferencesBinFile = "\\References.bin";
  std::string ReferencesXMLFile = "\\References.xml";
  std::string ReportsBinFile = "\\Reports.bin";
  std::string ReportsXMLFile = "\\Reports.xml";
  std::string VariablesBinFile = "\\Variables.bin";
  std::string VariablesXMLFile = "\\Variables.xml";

  TQZModelPackageNodes* Units() const noexcept { return fUnits; }

  // "PackageInfo" and "References" are required, "Reports" and "Variables" keep the current
  // names when absent, a missing "Units" clears the entries. Every part name read is checked.
  void LoadConfig(IQZConfigReaderElement* reader) override;
  // The four part elements always, in that order, then "Units" when it holds an entry.
  void SaveConfig(IQZConfigWriterElement* writer) override;

 protected:
  void DoDispose() override;

 private:
  TQZModelPackageNodes* fUnits = nullptr;
};

void RegisterModelPackageIndex();
void FinalizeModelPackageIndex() noexcept;

}  // namespace qz
