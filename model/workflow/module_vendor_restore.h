// What a module's vendor items ask about their base nodes while the module's configuration
// loads, before the workflow itself is read: the stored element of a node and its global
// identity, found in the stored "Connections" and "WorkFlow" of the module's element.
//
//     TQZDerivedVendorRestoreContext restore(unitReader);
//     Ref<IQZConfigReaderElement> element = restore.FindNodeElement(baseNodeGuid);
//     TGUID identity;
//     if (restore.GlobalIdentity(baseNodeGuid, identity)) ...
//     restore.MarkItem(item);                      // deleted once the vendors have loaded
//
// The node lists are scanned lazily, each from where the previous scan stopped, and every
// element passed is remembered, so a module's vendors cost one pass over its nodes at most.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "model/workflow/module.h"

namespace qz {

class TQZDerivedVendorRestoreContext {
 public:
  // unitReader: the module's own element (holding "Connections" and "WorkFlow"); nil finds
  // nothing.
  explicit TQZDerivedVendorRestoreContext(IQZConfigReaderElement* unitReader);

  // The stored node element with that "Guid"; nil when there is none.
  Ref<IQZConfigReaderElement> FindNodeElement(const TGUID& guid);
  // The node's "GlobalNodeID" when stored, else its "Guid", translated through the
  // IQZCloneComponentInitializeContext of the execution context when one is there; false
  // when no element has that GUID.
  bool GlobalIdentity(const TGUID& guid, TGUID& identity);
  // Items whose base node cannot be found, for deletion after the load.
  void MarkItem(TQZModelComponentVendorItem* item) { fMarked.push_back(item); }
  const std::vector<TQZModelComponentVendorItem*>& MarkedItems() const noexcept { return fMarked; }
  // How many node elements were read so far.
  int32_t ScannedCount() const noexcept { return fScanned; }

 private:
  struct TQZNodeList {
    Ref<IQZConfigReaderElements> Items;
    int32_t Next = 0;
  };
  std::vector<TQZNodeList> fLists;
  std::map<TGUID, Ref<IQZConfigReaderElement>> fCache;
  TGUID fLastGuid{};
  Ref<IQZConfigReaderElement> fLast;
  std::vector<TQZModelComponentVendorItem*> fMarked;
  int32_t fScanned = 0;
};

}  // namespace qz
