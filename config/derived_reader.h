// Reading a derived configuration back over its base.
//
// A stored derived element (the differences written by config/derived_writer.h) and its base
// element are presented as one ordinary reader element: attributes the stored element lacks
// come from the base, the bookkeeping keys stay invisible, children and collection items are
// merged (base order first, stored versions in place of their base items, new items after,
// deleted ones left out). Bases may be chained, so a derived object of a derived object reads
// through every level:
//     LoadDerived(node, baseReader, storedReader);   // node->Load sees the merged view
#pragma once

#include "config/config_tree.h"
#include "config/derived_keys.h"
#include "config/derived_scheme.h"

namespace qz {

// The stored element read over `base`. A stored element that is already a wrapper is rebased
// (`base` is consulted where its own base has nothing) and returned itself.
Ref<IQZConfigReaderElement> WrapDerivedReader(IQZConfigReaderElement* stored,
                                              IQZConfigReaderElement* base);
// A new merged reader; `isDerivedItem` is what IQZConfigDerivedItemInfo answers.
Ref<IQZConfigReaderElement> CreateDerivedReader(IQZConfigReaderElement* stored,
                                                IQZConfigReaderElement* base, bool isDerivedItem);
// persist->Load(WrapDerivedReader(stored, base)).
void LoadDerived(IQZConfigPersist* persist, IQZConfigReaderElement* base,
                 IQZConfigReaderElement* stored);

// The merged view of a stored collection over its base collection (items of `itemType`).
Ref<IQZConfigElementSequenceReader> MergeDerivedSequence(IQZConfigElementSequenceReader* stored,
                                                         IQZConfigElementSequenceReader* base,
                                                         TQZDerivedKeyKind kind);

}  // namespace qz
