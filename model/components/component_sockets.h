// Lookups of a component's port items, shared by the component, the derived component vendors
// and the undo managers: the item that holds a port (on the side of the port's direction), an
// item or its port by GUID, and the port item that a definition's item made.
//
//     Ref<IQZModelSocketItem> item = FindComponentSocketItem(component, socket);
//     Ref<IQZModelInputSocketItem> input =
//         GetInputSocketItemForDef(inputs, vendor->get_InputSocketDefs().get(), def);
//
// A nil component, port item list or definition item list raises the parameter error.
#pragma once

#include "core/base/object.h"
#include "model/model_intf.h"

namespace qz {

// The item holding that very port: among the component's output port items for an output
// port, else among its input port items; nil for a nil port or when no item holds it.
Ref<IQZModelSocketItem> FindComponentSocketItem(IQZModelComponent* component,
                                                IQZModelSocket* socket);
// As FindComponentSocketItem (nil for a nil port); raises "Port not found in the list" when
// no item holds the port.
Ref<IQZModelSocketItem> GetComponentSocketItem(IQZModelComponent* component,
                                               IQZModelSocket* socket);
// The output (output set) or input port item of that GUID; nil when none has it.
Ref<IQZModelSocketItem> FindComponentSocketItemByGuid(IQZModelComponent* component, bool output,
                                                      const TGUID& guid);
// The port of that item; nil without an item.
Ref<IQZModelSocket> FindComponentSocketByGuid(IQZModelComponent* component, bool output,
                                              const TGUID& guid);

// The port item made from def's definition item: the definition item holding def (raises
// "Socket definition not found in the list" when none does), then the port item of that
// item's name, nil when there is none.
Ref<IQZModelInputSocketItem> FindInputSocketItemForDef(IQZModelInputSocketItems* items,
                                                       IQZModelInputSocketDefItems* defs,
                                                       IQZModelSocketDef* def);
// As FindInputSocketItemForDef; a missing port item raises the collection's
// "%s with "%s" name not found".
Ref<IQZModelInputSocketItem> GetInputSocketItemForDef(IQZModelInputSocketItems* items,
                                                      IQZModelInputSocketDefItems* defs,
                                                      IQZModelSocketDef* def);
// As GetInputSocketItemForDef, on the output side.
Ref<IQZModelOutputSocketItem> GetOutputSocketItemForDef(IQZModelOutputSocketItems* items,
                                                        IQZModelOutputSocketDefItems* defs,
                                                        IQZModelSocketDef* def);

}  // namespace qz
