// Stored form of duplicate root nodes of a schema tree. Duplicates exist only in the tree; the
// XML import and export nodes keep, with their settings, one root-node info per duplicate (its
// path and the path of the root node it copies) and recreate the duplicates after a rebuild:
//
//     info->FillFromTree(tree);                          // when the settings are saved
//     if (tree->CanApplyConfig(info)) ApplyConfig(tree, info);   // after Rebuild
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/persist_object.h"
#include "xml/schema_tree.h"

namespace qz {

class TQZXMLSchemaRootNodeConfigInfo : public TQZConfigPersistInterfacedObject {
  QZ_CLASS(TQZXMLSchemaRootNodeConfigInfo, TQZConfigPersistInterfacedObject)
  QZ_PUBLISHED(TQZXMLSchemaRootNodeConfigInfo)

 public:
  TQZXMLSchemaRootNodeConfigInfo() = default;
  TQZXMLSchemaRootNodeConfigInfo(std::string_view path, std::string_view originPath)
      : fPath(path), fOriginPath(originPath) {}
  std::string GetPath() const { return fPath; }
  void SetPath(std::string v) { fPath = std::move(v); }
  std::string GetOriginPath() const { return fOriginPath; }
  void SetOriginPath(std::string v) { fOriginPath = std::move(v); }

 private:
  std::string fPath;
  std::string fOriginPath;
};

class TQZXMLSchemaTreeConfigInfo : public TQZConfigPersistInterfacedObject {
  QZ_CLASS(TQZXMLSchemaTreeConfigInfo, TQZConfigPersistInterfacedObject)
  QZ_PUBLISHED(TQZXMLSchemaTreeConfigInfo)

 public:
  // Stored as the sequence "RootNodeInfo"; loading appends the stored items (the list is not
  // emptied first).
  void Clear() { fItems.clear(); }
  void AddRootNodeInfo(std::string_view path, std::string_view originPath);
  int32_t Count() const noexcept { return static_cast<int32_t>(fItems.size()); }
  // Nil outside 0 ... Count-1.
  TQZXMLSchemaRootNodeConfigInfo* Items(int32_t index) const noexcept;
  // One item per root node that has an origin with a path.
  void FillFromTree(TQZXMLSchemaTree* tree);

 protected:
  void DoDispose() override;

 private:
  std::vector<Ref<TQZXMLSchemaRootNodeConfigInfo>> fItems;
};

// Whether config can be applied to tree: every item has a path, and its origin (when it names
// one) or else the node itself exists. Raises the parameter-not-initialised error for nil.
bool CanApplyConfig(TQZXMLSchemaTree* tree, TQZXMLSchemaTreeConfigInfo* config);
// Recreates the duplicates config describes (or makes an existing node a duplicate of its
// origin). Raises the parameter-not-initialised error for nil.
void ApplyConfig(TQZXMLSchemaTree* tree, TQZXMLSchemaTreeConfigInfo* config);

// Registers the configuration schemes of both classes (module initialisation).
void RegisterSchemaTreeConfigInfos();

}  // namespace qz
