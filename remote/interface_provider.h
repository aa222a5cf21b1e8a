// Custom interface providers: extra interfaces that objects of a given interface answer
// remotely without implementing them. A provider class implements the custom interface on
// behalf of a target object given at its creation; the registry routes the custom
// interface's method ids (its MethodIndexes from 16 on) to the provider, and the map of
// custom interfaces by base interface id is what a session exchanges with its peer.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/object.h"

namespace qz {

// A provider class: the GUID of the interface of the objects it serves, the GUID of the
// custom interface it adds, and its creation for one target (the answer is the custom
// interface's pointer converted to IUnknown*).
struct TQZCustomInterfaceProviderClass {
  TGUID BaseGuid{};
  TGUID CustomGuid{};
  Ref<IUnknown> (*Create)(IUnknown* target) = nullptr;
};

// The base of provider objects: holds the target it serves.
class TQZCustomInterfaceProvider : public TQZInterfacedObject {
  QZ_CLASS(TQZCustomInterfaceProvider, TQZInterfacedObject)

 public:
  explicit TQZCustomInterfaceProvider(Ref<IUnknown> target) noexcept : fTarget(std::move(target)) {}
  IUnknown* Target() const noexcept { return fTarget.get(); }

 private:
  Ref<IUnknown> fTarget;
};

// Registers a provider class: the custom interface's id joins the map entry of the base
// interface's id (and, with includeDerived, of every interface derived from it, recursively);
// each method id of 16 or above of the custom interface's MethodIndexes gets a row of the
// method table (kept ordered by method id). Raises "Interface with %s identifier not
// registered" for an unregistered GUID.
void RegisterCustomInterfaceProviderType(const TQZCustomInterfaceProviderClass* cls,
                                         bool includeDerived);

// One entry of the map: a base interface id and the custom interface ids its objects answer.
struct TQZCustomInterfaceMapping {
  int32_t BaseID = -1;
  std::vector<int32_t> CustomIDs;
  bool operator==(const TQZCustomInterfaceMapping&) const = default;
};
// The map in base-id order (what the exchange of custom interfaces sends).
std::vector<TQZCustomInterfaceMapping> GetCustomInvokerInterfaceMappings();
// Whether objects of baseId answer customId through a provider.
bool SupportsCustomInterface(int32_t baseId, int32_t customId);
// The provider class and custom interface id that serve methodId for objects of baseId,
// else false.
bool FindCustomMethodProvider(int32_t baseId, int32_t methodId,
                              const TQZCustomInterfaceProviderClass*& cls, int32_t& customId);
// Drops the registrations of one provider class (tests); the others stay.
void UnregisterCustomInterfaceProviderType(const TQZCustomInterfaceProviderClass* cls);

}  // namespace qz
