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
#include <type_traits>

#include "core/base/object.h"
#include "core/core_intf.h"
#include "core/registry/intf_metadata.h"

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
  return CreateInstance<T>();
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
// IQZTypeInfo and IQZInterfaceInfo are declared by the generated core/core_intf.h
// (described in core/core.idl).

using TQZInterfaceInfoFactory = Ref<IQZInterfaceInfo> (*)(const TQZTypeInfo* interfaceType);

// The info object of an interface type: its GUID, name, module and ancestors.
class TQZInterfaceInfo : public TImplements<TCustomInterfacedObject, IQZInterfaceInfo> {
  QZ_CLASS(TQZInterfaceInfo, TCustomInterfacedObject)

 public:
  explicit TQZInterfaceInfo(const TQZTypeInfo* type) noexcept : fType(type) {}
  // A new info object of the type (the returned reference is its only one).
  static Ref<IQZInterfaceInfo> Create(const TQZTypeInfo* type);

  const TQZTypeInfo* InterfaceType() const noexcept { return fType; }
  std::string get_Name() override;
  std::string get_Namespace() override;
  TGUID get_Guid() override;
  // The parent interface's info, cached after the first call; nil for IUnknown.
  Ref<IQZInterfaceInfo> get_Parent() override;
  bool EqualTo(IQZInterfaceInfo* other) override;
  bool EqualToGuid(const TGUID& guid) override;
  bool InheritsFrom(IQZInterfaceInfo* other) override;
  bool InheritsFromGuid(const TGUID& guid) override;

 protected:
  ~TQZInterfaceInfo() override;

 private:
  const TQZTypeInfo* fType;
  std::atomic<IQZInterfaceInfo*> fParent{nullptr};  // counted, set once
};

// The info object of an interface whose registration names a more specific info interface
// Info (a descendant of IQZInterfaceInfo without operations of its own): a second entry
// carries the same operations and answers Info and its ancestors when the class's own
// interfaces do not.
template <class Info>
requires(std::is_base_of_v<IQZInterfaceInfo, Info> &&
         !std::is_same_v<Info, IQZInterfaceInfo>) class TQZUniversalInterfaceInfo final
    : public TQZInterfaceInfo,
      public Info {
  QZ_CLASS(TQZUniversalInterfaceInfo, TQZInterfaceInfo)

 public:
  using TQZInterfaceInfo::TQZInterfaceInfo;
  // A new info object, handed out through its second entry.
  static Ref<IQZInterfaceInfo> Create(const TQZTypeInfo* type) {
    auto* obj = new TQZUniversalInterfaceInfo(type);
    obj->AfterConstruction();  // count 0: the returned reference is the only one
    return Ref<IQZInterfaceInfo>(static_cast<Info*>(obj));
  }

  // The second entry's members answer as the first's, written here rather than through the
  // generated forwarding mixin: the entry is a plain second base of a final class (not a
  // TQZImplements chain, on which the mixin builds), and three of its members are IUnknown's,
  // which no mixin answers.
  //
  // The second entry's QueryInterface: the object's one QueryInterface.
  HRESULT QueryInterface(const TGUID& iid, void** obj) noexcept override {
    return TQZInterfaceInfo::QueryInterface(iid, obj);
  }
  void* GetInterfaceEntry(const TGUID& iid) noexcept override {
    if (void* e = TQZInterfaceInfo::GetInterfaceEntry(iid)) return e;
    return InfoAnswers<Info>(iid) ? static_cast<Info*>(this) : nullptr;
  }
  int32_t AddRef() noexcept override { return TQZInterfaceInfo::AddRef(); }
  int32_t Release() noexcept override { return TQZInterfaceInfo::Release(); }
  std::string get_Name() override { return TQZInterfaceInfo::get_Name(); }
  std::string get_Namespace() override { return TQZInterfaceInfo::get_Namespace(); }
  TGUID get_Guid() override { return TQZInterfaceInfo::get_Guid(); }
  Ref<IQZInterfaceInfo> get_Parent() override { return TQZInterfaceInfo::get_Parent(); }
  bool EqualTo(IQZInterfaceInfo* other) override { return TQZInterfaceInfo::EqualTo(other); }
  bool EqualToGuid(const TGUID& guid) override { return TQZInterfaceInfo::EqualToGuid(guid); }
  bool InheritsFrom(IQZInterfaceInfo* other) override {
    return TQZInterfaceInfo::InheritsFrom(other);
  }
  bool InheritsFromGuid(const TGUID& guid) override {
    return TQZInterfaceInfo::InheritsFromGuid(guid);
  }

 private:
  ~TQZUniversalInterfaceInfo() override = default;
  // The GUID is I's or an ancestor's (never the null GUID).
  template <class I>
  static bool InfoAnswers(const TGUID& iid) noexcept {
    if (!iid.IsEmpty() && I::IID == iid) return true;
    if constexpr (std::is_same_v<I, IUnknown>)
      return false;
    else
      return InfoAnswers<typename I::ParentInterface>(iid);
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
  if constexpr (std::is_same_v<Info, IQZInterfaceInfo>)
    RegisterInterfaceInfoType(reg, TypeInfoOf<Intf>(), TypeInfoOf<Info>(),
                              &TQZInterfaceInfo::Create);
  else
    RegisterInterfaceInfoType(reg, TypeInfoOf<Intf>(), TypeInfoOf<Info>(),
                              &TQZUniversalInterfaceInfo<Info>::Create);
}

// Module initialisation of the root module: registers IUnknown with IQZInterfaceInfo, so
// every interface has a registration; finalisation removes it again.
void RegisterSystemInterfaceInfo();
void UnregisterSystemInterfaceInfo() noexcept;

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
