/*
 * Finds stored node elements by GUID and derives a node's global identity from them. A lookup
 * tries the last answer, then the cache, then reads on through the lists and stops at the match.
 * GlobalIdentity starts from that lookup, so both share its cursors and cache.
 */
#include "model/workflow/module_vendor_restore.h"

#include <string_view>

#include "core/threads/execution_context.h"

namespace qz {

namespace {

constexpr std::string_view kConnectionsElement = "Connections";
constexpr std::string_view kWorkFlowElement = "WorkFlow";
constexpr std::string_view kNodesElement = "Nodes";
constexpr std::string_view kGuidKey = "Guid";
constexpr std::string_view kGlobalNodeIDKey = "GlobalNodeID";

Ref<IQZConfigReaderElements> NodeElementsOf(IQZConfigReaderElement* unit, std::string_view part) {
  Ref<IQZConfigReaderElement> flow = unit->GetReaderElements()->FindReader(part);
  if (!flow) return nullptr;
  Ref<IQZConfigReaderElement> nodes = flow->GetReaderElements()->FindReader(kNodesElement);
  return nodes ? nodes->GetReaderElements() : nullptr;
}

}  // namespace

TQZDerivedVendorRestoreContext::TQZDerivedVendorRestoreContext(IQZConfigReaderElement* unitReader) {
  if (!unitReader) return;
  for (std::string_view part : {kConnectionsElement, kWorkFlowElement})
    if (Ref<IQZConfigReaderElements> items = NodeElementsOf(unitReader, part))
      fLists.push_back({std::move(items), 0});
}

Ref<IQZConfigReaderElement> TQZDerivedVendorRestoreContext::FindNodeElement(const TGUID& guid) {
  // Testing fLast first keeps the initial zero fLastGuid from matching a zero GUID before anything
  // was found.
  if (fLast && guid == fLastGuid) return fLast;
  if (auto it = fCache.find(guid); it != fCache.end()) {
    fLastGuid = guid;
    return fLast = it->second;
  }
  for (TQZNodeList& list : fLists) {
    const int32_t count = list.Items->get_Count();
    while (list.Next < count) {
      // Next moves on before the element is checked, so one that is nil or has no "Guid" is
      // counted and passed for good.
      Ref<IQZConfigReaderElement> element = list.Items->ReaderAt(list.Next++);
      ++fScanned;
      TGUID stored{};
      if (!element || !element->TryReadGuid(kGuidKey, stored)) continue;
      // With duplicate GUIDs the first element read wins, since emplace leaves an existing entry
      // alone.
      fCache.emplace(stored, element);
      if (stored == guid) {
        fLastGuid = guid;
        return fLast = element;
      }
    }
  }
  return nullptr;
}

bool TQZDerivedVendorRestoreContext::GlobalIdentity(const TGUID& guid, TGUID& identity) {
  Ref<IQZConfigReaderElement> element = FindNodeElement(guid);
  if (!element) return false;
  // The mapping below is looked up by this resolved identity, which can differ from guid.
  if (!element->TryReadGuid(kGlobalNodeIDKey, identity)) identity = guid;
  Ref<IQZCloneComponentInitializeContext> clone;
  if (TryGetContextValue(clone)) {
    TGUID mapped{};
    if (clone->TryGetMappedGuid(identity, mapped, true)) identity = mapped;
  }
  return true;
}

}  // namespace qz
