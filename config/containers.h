// Two small holders.
//
// TQZInterfacesContainer aggregates interfaces behind one object: asked for an identifier it
// does not implement itself, it answers with the first added member that does.
//
//     auto* c = New<TQZInterfacesContainer>();
//     c->Add(registryA);  c->Add(registryB);
//     Ref<IQZFoo> foo = Ref<IUnknown>(c->GetUnknownEntry()).As<IQZFoo>();  // A's when A has it
//
// TQZInterfacedObjectContainer ties a set of owner-held objects to interface references: when
// its last reference goes it frees them, in order.
#pragma once

#include <shared_mutex>
#include <vector>

#include "config/config_intf.h"
#include "core/base/object.h"

namespace qz {

class TQZInterfacesContainer : public TQZImplements<TQZObject, IQZInterfacesContainer> {
  QZ_CLASS(TQZInterfacesContainer, TQZObject)

 public:
  // The container's own interfaces first, then the members in order (empty slots skipped).
 protected:
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;

 public:
  bool Add(IUnknown* intf) override;
  bool Delete(IUnknown* intf) override;
  // Number of slots, empty ones included.
  int32_t SlotCount() const;

 protected:
  // Asks one member; the member's own QueryInterface here. Runs under the shared lock: a
  // member must not call Add or Delete of the container from inside it.
  virtual HRESULT QueryMember(IUnknown* member, const TGUID& iid, void** obj) noexcept;
  void DoDispose() override;

 private:
  mutable std::shared_mutex fLock;
  std::vector<Ref<IUnknown>> fMembers;
};

class TQZInterfacedObjectContainer : public TInterfacedObject {
  QZ_CLASS(TQZInterfacedObjectContainer, TInterfacedObject)

 public:
  TQZInterfacedObjectContainer() = default;
  explicit TQZInterfacedObjectContainer(std::vector<TQZObject*> objects)
      : fObjects(std::move(objects)) {}
  // Takes ownership of obj (nil is kept as an empty entry).
  void Add(TQZObject* obj) { fObjects.push_back(obj); }
  const std::vector<TQZObject*>& Objects() const noexcept { return fObjects; }

 protected:
  ~TQZInterfacedObjectContainer() override;

 private:
  std::vector<TQZObject*> fObjects;
};

}  // namespace qz
