// Synchronisation of a set's variables with source variables.
#include <vector>

#include "data/table/item_infos.h"
#include "data/variables/variable_extensions.h"
#include "data/variables/variables.h"

namespace qz {

// Opens an editing bracket only when the set is not already in vsEdit, so inside a caller's
// bracket the changes wait for the caller's own Post. A null source still runs the pass, with a
// null list instead of an empty one.
void TQZVariables::SyncItemsEx(IQZVariableInfos* source, bool assignUsage,
                               TQZSyncItemsOptions options, const TQZSyncVariableEvent& onItem,
                               const TQZKeepVariableEvent& keep) {
  const bool wasEditing = State() == vsEdit;
  if (!wasEditing) Edit();
  TQZVariableItems* items = Items();
  try {
    items->BeginUpdate();
    try {
      // Holds a reference to each source for the whole pass, so the list does not depend on the
      // source set keeping them.
      std::vector<Ref<IQZVariableInfo>> sources;
      if (source) {
        const int32_t count = source->get_Count();
        sources.reserve(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i) sources.push_back(source->VariableInfoAt(i));
      }
      const auto mappingOf = [](TQZVariable* variable) {
        return VariableMappingOf(VariableInfoIntf(variable));
      };
      SyncMappedItems<TQZVariable, IQZVariableInfo>(items, source ? &sources : nullptr, assignUsage,
                                                    options, false, mappingOf, onItem, keep);
    } catch (...) {
      // Balances BeginUpdate before the outer handler posts, just as the normal path ends the
      // update before its Post.
      items->EndUpdate();
      throw;
    }
    items->EndUpdate();
  } catch (...) {
    // A failed pass leaves no editing bracket behind that it opened itself.
    if (!wasEditing) Post(false);
    throw;
  }
  if (State() < vsActive) UpdateState(true);
  if (!wasEditing) Post(false);
}

void TQZVariables::SyncItems(IQZVariableInfos* source, bool assignUsage, bool syncAll,
                             const TQZSyncVariableEvent& onItem, const TQZKeepVariableEvent& keep) {
  // Without syncAll no option bit is set: variables are still linked, but none is added,
  // re-initialised or deleted.
  const TQZSyncItemsOptions options = syncAll ? sioAll : TQZSyncItemsOptions{};
  TQZSyncVariableEvent masked;
  if (onItem) {
    // Capturing onItem by reference works because masked is used only during the call below. With
    // no options, for example, an unlinked variable's action 2 is dropped here.
    masked = [&onItem, options](int32_t action, IQZVariableInfo* from, TQZVariable* variable) {
      if (SyncItemKindAllowed(action, options)) onItem(action, from, variable);
    };
  }
  SyncItemsEx(source, assignUsage, options, masked, keep);
}

}  // namespace qz
