// Shared helpers of the workflow model: the lock level of a workflow operation kind, and the
// lists of nodes and annotations that workflow operations take and give (a selection).
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/object.h"
#include "model/model_intf.h"
#include "model/workflow/workflow_intf.h"

namespace qz {

// The lock level (0, 1 or 2) with which a workflow operation of the given kind locks the nodes
// it touches: kind 0 → 1; kinds 1, 3, 4, 5 → 2; kinds 2, 6, 7, 8, 9 → 0. A kind above 9 is
// not defined and raises "Value %d of "Kind" parameter is out of [0; 9] range".
int32_t LockKindToLevel(uint8_t kind);

// A selection of nodes as one list; getItem outside 0..Count-1 raises "Index value %d of "%s"
// parameter is out of [%d; %d] range" ("Items").
class TQZModelNodeList : public TQZImplements<TQZCustomInterfacedObject, IQZModelNodeList> {
  QZ_CLASS(TQZModelNodeList, TQZCustomInterfacedObject)

 public:
  explicit TQZModelNodeList(std::vector<Ref<IQZModelNode>> items = {}) : fItems(std::move(items)) {}
  const std::vector<Ref<IQZModelNode>>& Items() const noexcept { return fItems; }
  int32_t get_Count() override { return static_cast<int32_t>(fItems.size()); }
  Ref<IQZModelNode> getItem(int32_t Index) override;

 private:
  std::vector<Ref<IQZModelNode>> fItems;
};

class TQZModelAnnotationList
    : public TQZImplements<TQZCustomInterfacedObject, IQZModelAnnotationList> {
  QZ_CLASS(TQZModelAnnotationList, TQZCustomInterfacedObject)

 public:
  explicit TQZModelAnnotationList(std::vector<Ref<IQZModelAnnotation>> items = {})
      : fItems(std::move(items)) {}
  const std::vector<Ref<IQZModelAnnotation>>& Items() const noexcept { return fItems; }
  int32_t get_Count() override { return static_cast<int32_t>(fItems.size()); }
  Ref<IQZModelAnnotation> getItem(int32_t Index) override;

 private:
  std::vector<Ref<IQZModelAnnotation>> fItems;
};

}  // namespace qz
