// Writing a derived configuration: an object that is based on another one stores only what
// differs from its base.
//
// The object's ordinary save code writes its whole state; the writer wrappers put between it
// and the real writer compare every write with the base (a reader element) and drop what the
// base already holds. Children are written as differences from the base child of the same name
// (marked "__derived"), collection items are matched to base items by key ("Guid", else
// "Name", else "ID", else position) and carry the key of their base item, and base children or
// items the object no longer has are recorded as entries marked "__deleted":
//     SaveDerived(node, baseReader, writer);   // node->Save runs through the wrappers
#pragma once

#include <functional>

#include "config/config_tree.h"
#include "config/derived_keys.h"
#include "config/derived_scheme.h"

namespace qz {

using TQZConfigWriteProc = std::function<void(IQZConfigWriterElement* writer)>;

// A writer whose writes are compared with `base`. A writer that is already a derived writer
// wrapper is rebased on `base` (values missing in its base are then taken from `base`) and
// returned itself.
Ref<IQZConfigWriterElement> WrapDerivedWriter(IQZConfigWriterElement* writer,
                                              IQZConfigReaderElement* base);

// Runs the save of `persist` (or `writeProc`) through a derived writer over `base` into a
// temporary tree, records the deletions, prunes entries equal to the base and copies what is
// left into `writer`. Nothing reaches `writer` when the save fails. Inside a derived save that
// is under way (`writer` is a derived writer wrapper) the object writes directly through it.
void SaveDerived(IQZConfigPersist* persist, IQZConfigReaderElement* base,
                 IQZConfigWriterElement* writer);
void SaveDerivedWith(const TQZConfigWriteProc& writeProc, IQZConfigReaderElement* base,
                     IQZConfigWriterElement* writer);

}  // namespace qz
