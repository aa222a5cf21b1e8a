// What modules register during their initialisation: registration records linked into
// registration lists, registered singletons (created on first demand, owned by their
// record), and the process-wide registry of interface infos (GUID, name, module and
// ancestors of every interface type), in which a registration lets the info object of a
// whole family of interfaces also answer a more specific info interface.
//
// Registrations are made and removed only during module initialisation and finalisation,
// without locks; GetInstance and GetInterfaceInfo are safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/intf_metadata.h"
#include "core/object.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Registration records and lists.
class TQZRegistrationList;

class TQZRegistration {
 public:
  TQZRegistration() noexcept = default;
  TQZRegistration(const TQZRegistration&) = delete;
  TQZRegistration& operator=(const TQZRegistration&) = delete;
  virtual ~TQZRegistration() = default;

  void InitRecord() noexcept { fCount = 1; }
  // Count - 1; at 0 the record's done operation runs.
  void ReleaseRecord();
  // Removes the record from its owner list when it has one.
  void Unlink() noexcept;

  int32_t RecordCount() const noexcept { return fCount; }
  TQZRegistration* Prev() const noexcept { return fPrev; }
  TQZRegistration* Next() const noexcept { return fNext; }
  TQZRegistrationList* Owner() const noexcept { return fOwner; }

 protected:
  virtual void Done() {}

 private:
  friend class TQZRegistrationList;
  int32_t fCount = 0;
  TQZRegistration* fPrev = nullptr;
  TQZRegistration* fNext = nullptr;
  TQZRegistrationList* fOwner = nullptr;
};

class TQZRegistrationList : public TQZRegistration {
 public:
  void Init(bool ownsItems) noexcept;
  void Append(TQZRegistration* item) noexcept;
  void Remove(TQZRegistration* item) noexcept;
  // Calls op for every record from the head, reading each next link first (op may unlink).
  template <class Op>
  void ForEach(Op op) {
    for (TQZRegistration* r = fHead; r;) {
      TQZRegistration* next = r->fNext;
      op(r);
      r = next;
    }
  }
  // An owning list unlinks and releases every record; head and tail become nil.
  void Clear();
  TQZRegistration* Head() const noexcept { return fHead; }
  TQZRegistration* Tail() const noexcept { return fTail; }
  bool OwnsItems() const noexcept { return fOwnsItems; }

 protected:
  // Clear, then the list owns nothing.
  void Done() override;

 private:
  TQZRegistration* fHead = nullptr;
  TQZRegistration* fTail = nullptr;
  bool fOwnsItems = false;
};

// ---------------------------------------------------------------------------------------
// Registered singletons.
class TQZRegiseredSingleton : public TQZImplements<TQZCustomInterfacedObject, IUnknown> {
  QZ_CLASS(TQZRegiseredSingleton, TQZCustomInterfacedObject)
};

// The class reference of a singleton: its virtual constructor.
using TQZRegiseredSingletonClass = TQZRegiseredSingleton* (*)();
template <class T>
TQZRegiseredSingleton* SingletonClassOf() {
  return New<T>();
}

class TQZRegisteredSingletonRegistration : public TQZRegistration {
 public:
  void Init(TQZRegiseredSingletonClass cls) noexcept;
  // The instance, created on first demand (lock-free; a thread that loses the race frees
  // its own). No reference is added for the caller.
  TQZRegiseredSingleton* GetInstance();
  // Disposes and drops the instance and unlinks the record; holders keep disposed shells.
  void Finalize();

 protected:
  void Done() override { Finalize(); }

 private:
  std::atomic<TQZRegiseredSingleton*> fInstance{nullptr};
  TQZRegiseredSingletonClass fClass = nullptr;
};

// ---------------------------------------------------------------------------------------
// Interface infos.
struct IQZTypeInfo : IUnknown {
  QZ_INTERFACE(IQZTypeInfo, IUnknown, "{21A9B0C8-EC35-4904-ABA2-0994AB09D042}", "QZ_System")
  virtual std::string get_Name() = 0;
  virtual std::string get_Namespace() = 0;
};

struct IQZInterfaceInfo : IQZTypeInfo {
  QZ_INTERFACE(IQZInterfaceInfo, IQZTypeInfo, "{BDEB9637-C857-4F7F-B070-99139AB95651}", "QZ_System")
  virtual TGUID get_Guid() = 0;
  virtual Ref<IQZInterfaceInfo> get_Parent() = 0;
  virtual bool EqualTo(IQZInterfaceInfo* other) = 0;
  virtual bool EqualToGuid(const TGUID& guid) = 0;
  virtual bool InheritsFrom(IQZInterfaceInfo* other) = 0;
  virtual bool InheritsFromGuid(const TGUID& guid) = 0;
};

using TQZInterfaceInfoFactory = Ref<IQZInterfaceInfo> (*)(const TQZTypeInfo* interfaceType);

// The info object of an interface type, answering the interfaces of the info type Info (an
// IQZInterfaceInfo descendant that adds no operations of its own).
class TQZInterfaceInfoBase : public TCustomInterfacedObject {
 public:
  explicit TQZInterfaceInfoBase(const TQZTypeInfo* type) noexcept : fType(type) {}
  ~TQZInterfaceInfoBase() override;

 protected:
  std::string GetName() const { return std::string(fType->Name); }
  std::string GetNamespace() const { return std::string(fType->Namespace); }
  TGUID GetGuid() const noexcept { return fType->Guid; }
  Ref<IQZInterfaceInfo> GetParent();
  bool InheritsFromGuidImpl(const TGUID& guid) const noexcept;

 private:
  const TQZTypeInfo* fType;
  std::atomic<IQZInterfaceInfo*> fParent{nullptr};  // counted, set once
};

template <class Info>
class TQZUniversalInterfaceInfo final : public TImplements<TQZInterfaceInfoBase, Info> {
 public:
  using TImplements<TQZInterfaceInfoBase, Info>::TImplements;
  std::string get_Name() override { return this->GetName(); }
  std::string get_Namespace() override { return this->GetNamespace(); }
  TGUID get_Guid() override { return this->GetGuid(); }
  Ref<IQZInterfaceInfo> get_Parent() override { return this->GetParent(); }
  bool EqualTo(IQZInterfaceInfo* other) override {
    return other && other->get_Guid() == this->GetGuid();
  }
  bool EqualToGuid(const TGUID& guid) override { return guid == this->GetGuid(); }
  bool InheritsFrom(IQZInterfaceInfo* other) override {
    return other && this->InheritsFromGuidImpl(other->get_Guid());
  }
  bool InheritsFromGuid(const TGUID& guid) override { return this->InheritsFromGuidImpl(guid); }

  static Ref<IQZInterfaceInfo> Create(const TQZTypeInfo* type) {
    auto* obj = new TQZUniversalInterfaceInfo(type);
    obj->AfterConstruction();
    return Ref<IQZInterfaceInfo>(static_cast<IQZInterfaceInfo*>(static_cast<Info*>(obj)));
  }
};

// A registration of the registry's tree: the interfaces inheriting from InterfaceType
// answer the info type (unless a registration below it is more specific).
class TQZInterfaceInfoRegistration {
 public:
  const TQZTypeInfo* InterfaceType() const noexcept { return fInterfaceType; }
  const TQZTypeInfo* InfoType() const noexcept { return fInfoType; }
  TQZInterfaceInfoRegistration* Parent() const noexcept { return fParent; }
  TQZInterfaceInfoRegistration* FirstChild() const noexcept { return fFirstChild; }
  TQZInterfaceInfoRegistration* NextSibling() const noexcept { return fNextSibling; }

 private:
  friend void RegisterInterfaceInfoType(TQZInterfaceInfoRegistration&, const TQZTypeInfo*,
                                        const TQZTypeInfo*, TQZInterfaceInfoFactory);
  friend void UnregisterInterfaceInfo(TQZInterfaceInfoRegistration&) noexcept;
  friend struct InterfaceInfoTree;
  const TQZTypeInfo* fInterfaceType = nullptr;
  const TQZTypeInfo* fInfoType = nullptr;
  TQZInterfaceInfoFactory fFactory = nullptr;
  TQZInterfaceInfoRegistration* fParent = nullptr;
  TQZInterfaceInfoRegistration* fNextSibling = nullptr;
  TQZInterfaceInfoRegistration* fFirstChild = nullptr;
  bool fRegistered = false;
};

void RegisterInterfaceInfoType(TQZInterfaceInfoRegistration& reg, const TQZTypeInfo* interfaceType,
                               const TQZTypeInfo* infoType, TQZInterfaceInfoFactory factory);
// Module finalisation: takes the registration out of the tree; its children move to its
// parent so that they keep answering.
void UnregisterInterfaceInfo(TQZInterfaceInfoRegistration& reg) noexcept;

// Registers Info as the info type of Intf and of the interfaces that inherit from it.
template <Interface Intf, Interface Info>
requires std::is_base_of_v<IQZInterfaceInfo, Info>
void RegisterInterfaceInfo(TQZInterfaceInfoRegistration& reg) {
  RegisterInterfaceInfoType(reg, TypeInfoOf<Intf>(), TypeInfoOf<Info>(),
                            &TQZUniversalInterfaceInfo<Info>::Create);
}

// The root of the registration tree (IUnknown's registration once any exists).
const TQZInterfaceInfoRegistration* InterfaceInfoRoot() noexcept;

// The info of an interface type: nil type gives nil; an assigned info stays unchanged;
// otherwise the process-wide registry answers (one object per type, created on first use).
void GetInterfaceInfo(const TQZTypeInfo* interfaceType, Ref<IQZInterfaceInfo>& info);
Ref<IQZInterfaceInfo> GetInterfaceInfo(const TQZTypeInfo* interfaceType);
template <Interface I>
Ref<IQZInterfaceInfo> InterfaceInfoOf() {
  return GetInterfaceInfo(TypeInfoOf<I>());
}

}  // namespace qz
