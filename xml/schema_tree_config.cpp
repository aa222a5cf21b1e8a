#include "xml/schema_tree_config.h"

#include "core/errors/except_utils.h"
#include "core/errors/exceptions.h"

namespace qz {
namespace {

void CheckConfig(TQZXMLSchemaTree* tree, TQZXMLSchemaTreeConfigInfo* config,
                 std::string_view method) {
  if (config) return;
  if (tree) CreateSenderParamNotInitializedError(tree, "AConfig", method, true)->Raise();
  CreateParamNotInitializedError("AConfig", method)->Raise();
}

}  // namespace

QZ_PUBLISHED_PROPERTIES(TQZXMLSchemaRootNodeConfigInfo, QZ_PROP(Path).Caption("Путь к узлу"),
                        QZ_PROP(OriginPath).Caption("Путь к оригиналу узла-дубликата"))

// Loading appends the stored items (the list is not emptied first).
QZ_PUBLISHED_PROPERTIES(TQZXMLSchemaTreeConfigInfo,
                        Sequence<&TQZXMLSchemaTreeConfigInfo::fItems>("RootNodeInfo")
                            .Caption("Свойства корневого узла дерева"))

void TQZXMLSchemaTreeConfigInfo::DoDispose() {
  fItems.clear();
  TQZConfigPersistInterfacedObject::DoDispose();
}

void TQZXMLSchemaTreeConfigInfo::AddRootNodeInfo(std::string_view path,
                                                 std::string_view originPath) {
  fItems.push_back(Make<TQZXMLSchemaRootNodeConfigInfo>(path, originPath));
}

TQZXMLSchemaRootNodeConfigInfo* TQZXMLSchemaTreeConfigInfo::Items(int32_t index) const noexcept {
  if (index < 0 || index >= Count()) return nullptr;
  return fItems[static_cast<size_t>(index)].get();
}

void TQZXMLSchemaTreeConfigInfo::FillFromTree(TQZXMLSchemaTree* tree) {
  Clear();
  if (!tree) return;
  for (TQZXMLSchemaTreeNode* r : tree->Root()->Children())
    if (r->Origin && !r->Origin->Path.empty()) AddRootNodeInfo(r->Path, r->Origin->Path);
}

bool CanApplyConfig(TQZXMLSchemaTree* tree, TQZXMLSchemaTreeConfigInfo* config) {
  CheckConfig(tree, config, "CanApplyConfig");
  if (!tree) return false;
  for (int32_t i = 0; i < config->Count(); ++i) {
    TQZXMLSchemaRootNodeConfigInfo* item = config->Items(i);
    std::string path = item->GetPath(), origin = item->GetOriginPath();
    if (path.empty()) return false;
    if (!origin.empty()) {
      if (!tree->FindNodeByPath(origin)) return false;
    } else if (!tree->FindNodeByPath(path)) {
      return false;
    }
  }
  return true;
}

void ApplyConfig(TQZXMLSchemaTree* tree, TQZXMLSchemaTreeConfigInfo* config) {
  CheckConfig(tree, config, "ApplyConfig");
  if (!tree) return;
  for (int32_t i = 0; i < config->Count(); ++i) {
    TQZXMLSchemaRootNodeConfigInfo* item = config->Items(i);
    std::string path = item->GetPath(), origin = item->GetOriginPath();
    if (path.empty()) continue;  // not applicable (CanApplyConfig answers false)
    TQZXMLSchemaTreeNode* o = origin.empty() ? nullptr : tree->FindNodeByPath(origin);
    TQZXMLSchemaTreeNode* n = tree->FindNodeByPath(path);
    if (n) {
      tree->SetOrigin(n, o);
    } else if (TQZXMLSchemaTreeNode* d = tree->CreateDuplicateRootNode(o)) {
      // (an item whose origin is missing creates nothing)
      d->SetPathRaw(path);
    }
  }
}

void RegisterSchemaTreeConfigInfos() {
  RegisterPublishedClass<TQZXMLSchemaRootNodeConfigInfo>();
  RegisterPublishedClass<TQZXMLSchemaTreeConfigInfo>();
}

}  // namespace qz
