/*
 * Answers which port item of a component holds a given port, has a given GUID or belongs to a
 * given definition. Lookups by port or GUID first pick the input or output list through SideOf and
 * leave the search to that list, so the other side is not searched. Lookups by definition go
 * through two lists: the definition items give a name, and that name is the key into the port
 * items. For a missing port item the Find forms answer nil and the Get forms raise. No state is
 * kept between calls.
 */
#include "model/components/component_sockets.h"

#include <string>
#include <string_view>

#include "core/errors/except_utils.h"
#include "model/ports/socket_items.h"

namespace qz {

namespace {

// Stops the caller before it dereferences a nil argument. Both names go into the error text, as in
// "AComponent parameter of FindComponentSocketItem method must be initialized", so the method text
// has to follow a rename of its function.
template <class T>
void Require(const T* arg, std::string_view name, std::string_view method) {
  if (!arg) CreateParamNotInitializedError(name, method)->Raise();
}

// The component's port items on the side of the port's direction (nil: none).
Ref<IQZModelSocketItems> SideOf(IQZModelComponent* component, bool output) {
  if (output) {
    Ref<IQZModelOutputSocketItems> items = component->get_OutputSockets();
    return items ? Ref<IQZModelSocketItems>(items.get()) : nullptr;
  }
  Ref<IQZModelInputSocketItems> items = component->get_InputSockets();
  return items ? Ref<IQZModelSocketItems>(items.get()) : nullptr;
}

// The name of the definition item holding def; raises when none does.
std::string DefItemName(IQZModelSocketDefItems* defs, IQZModelSocketDef* def) {
  return defs->GetSocketDefItem(def)->get_Name();
}

}  // namespace

Ref<IQZModelSocketItem> FindComponentSocketItem(IQZModelComponent* component,
                                                IQZModelSocket* socket) {
  // Tested before the component, so a nil port answers nil even when the component is nil as well.
  if (!socket) return nullptr;
  Require(component, "AComponent", "FindComponentSocketItem");
  Ref<IQZModelSocketItems> items = SideOf(component, socket->get_SocketType() == stOutput);
  return items ? items->FindSocketItem(socket) : nullptr;
}

Ref<IQZModelSocketItem> GetComponentSocketItem(IQZModelComponent* component,
                                               IQZModelSocket* socket) {
  if (!socket) return nullptr;
  Require(component, "AComponent", "GetComponentSocketItem");
  Ref<IQZModelSocketItems> items = SideOf(component, socket->get_SocketType() == stOutput);
  // Without a list on this side there is no collection to raise the error, so it is raised here;
  // with one, GetSocketItem does the raising.
  if (!items) CreateError(SPortNotFound)->Raise();
  return items->GetSocketItem(socket);
}

Ref<IQZModelSocketItem> FindComponentSocketItemByGuid(IQZModelComponent* component, bool output,
                                                      const TGUID& guid) {
  Require(component, "AComponent", "FindComponentSocketItemByGuid");
  Ref<IQZModelSocketItems> items = SideOf(component, output);
  return items ? items->FindSocketItemByGuid(guid) : nullptr;
}

Ref<IQZModelSocket> FindComponentSocketByGuid(IQZModelComponent* component, bool output,
                                              const TGUID& guid) {
  Require(component, "AComponent", "FindComponentSocketByGuid");
  Ref<IQZModelSocketItems> items = SideOf(component, output);
  Ref<IQZModelSocketItem> item = items ? items->FindSocketItemByGuid(guid) : nullptr;
  return item ? item->get_Socket() : nullptr;
}

Ref<IQZModelInputSocketItem> FindInputSocketItemForDef(IQZModelInputSocketItems* items,
                                                       IQZModelInputSocketDefItems* defs,
                                                       IQZModelSocketDef* def) {
  Require(items, "ASocketItems", "FindInputSocketItemForDef");
  Require(defs, "ASocketDefItems", "FindInputSocketItemForDef");
  // The match is by name, so a port that was added without a name is not found even if it was made
  // from def.
  return items->FindInputSocketItemByName(DefItemName(defs, def));
}

Ref<IQZModelInputSocketItem> GetInputSocketItemForDef(IQZModelInputSocketItems* items,
                                                      IQZModelInputSocketDefItems* defs,
                                                      IQZModelSocketDef* def) {
  Require(items, "ASocketItems", "GetInputSocketItemForDef");
  Require(defs, "ASocketDefItems", "GetInputSocketItemForDef");
  return items->InputSocketItemByName(DefItemName(defs, def));
}

Ref<IQZModelOutputSocketItem> GetOutputSocketItemForDef(IQZModelOutputSocketItems* items,
                                                        IQZModelOutputSocketDefItems* defs,
                                                        IQZModelSocketDef* def) {
  Require(items, "ASocketItems", "GetOutputSocketItemForDef");
  Require(defs, "ASocketDefItems", "GetOutputSocketItemForDef");
  return items->OutputSocketItemByName(DefItemName(defs, def));
}

}  // namespace qz
