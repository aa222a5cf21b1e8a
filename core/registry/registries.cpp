#include "core/registry/registries.h"

#include <map>
#include <mutex>

namespace qz {

// ---------------------------------------------------------------------------------------
// Registration records and lists.

void TQZRegistration::ReleaseRecord() {
  if (--fCount == 0) Done();
}

void TQZRegistration::Unlink() noexcept {
  if (fOwner) fOwner->Remove(this);
}

void TQZRegistrationList::Init(bool ownsItems) noexcept {
  InitRecord();
  fHead = fTail = nullptr;
  fOwnsItems = ownsItems;
}

void TQZRegistrationList::Append(TQZRegistration* item) noexcept {
  if (!item) return;
  if (item->fOwner) item->fOwner->Remove(item);
  item->fPrev = fTail;
  item->fNext = nullptr;
  if (fTail) {
    fTail->fNext = item;
  } else {
    fHead = item;
  }
  fTail = item;
  item->fOwner = this;
}

void TQZRegistrationList::Remove(TQZRegistration* item) noexcept {
  if (!item || item->fOwner != this) return;
  if (item->fPrev) {
    item->fPrev->fNext = item->fNext;
  } else {
    fHead = item->fNext;
  }
  if (item->fNext) {
    item->fNext->fPrev = item->fPrev;
  } else {
    fTail = item->fPrev;
  }
  item->fPrev = item->fNext = nullptr;
  item->fOwner = nullptr;
}

void TQZRegistrationList::Clear() {
  if (fOwnsItems) {
    ForEach([this](TQZRegistration* r) {
      Remove(r);
      r->ReleaseRecord();
    });
  }
  fHead = fTail = nullptr;
}

void TQZRegistrationList::Done() {
  Clear();
  fOwnsItems = false;
}

// ---------------------------------------------------------------------------------------
// Registered singletons.

void TQZRegisteredSingletonRegistration::Init(TQZRegiseredSingletonClass cls) noexcept {
  InitRecord();
  fInstance.store(nullptr, std::memory_order_relaxed);
  fClass = cls;
}

TQZRegiseredSingleton* TQZRegisteredSingletonRegistration::GetInstance() {
  TQZRegiseredSingleton* current = fInstance.load(std::memory_order_acquire);
  if (current || !fClass) return current;
  TQZRegiseredSingleton* created = fClass();
  created->AddOwnership();
  if (fInstance.compare_exchange_strong(current, created, std::memory_order_acq_rel))
    return created;
  created->Free();  // another thread was first
  return current;
}

void TQZRegisteredSingletonRegistration::Finalize() {
  if (TQZRegiseredSingleton* inst = fInstance.exchange(nullptr, std::memory_order_acq_rel))
    inst->Free();
  Unlink();
}

// ---------------------------------------------------------------------------------------
// Interface infos.

namespace {

// Walks the ancestors of a (itself included) looking for b.
bool TypeInheritsFrom(const TQZTypeInfo* a, const TQZTypeInfo* b) noexcept {
  if (!a || !b || a->Kind != TQZTypeKind::Interface || b->Kind != TQZTypeKind::Interface)
    return false;
  for (const TQZTypeInfo* t = a; t; t = t->ParentInfo())
    if (t == b) return true;
  return false;
}

}  // namespace

struct InterfaceInfoTree {
  static TQZInterfaceInfoRegistration*& Root() noexcept {
    static TQZInterfaceInfoRegistration* root = nullptr;
    return root;
  }

  // Takes a subtree out of the tree: its registrations count as removed and may register
  // again (a module initialised anew).
  static void Detach(TQZInterfaceInfoRegistration* r) noexcept {
    for (TQZInterfaceInfoRegistration* c = r->fFirstChild; c;) {
      TQZInterfaceInfoRegistration* next = c->fNextSibling;
      Detach(c);
      c = next;
    }
    r->fParent = r->fNextSibling = r->fFirstChild = nullptr;
    r->fRegistered = false;
  }

  static void AddChild(TQZInterfaceInfoRegistration* n, TQZInterfaceInfoRegistration* r) {
    r->fParent = n;
    r->fNextSibling = n->fFirstChild;
    n->fFirstChild = r;
  }

  static void Insert(TQZInterfaceInfoRegistration* n, TQZInterfaceInfoRegistration* r) {
    TQZInterfaceInfoRegistration** link = &n->fFirstChild;
    for (TQZInterfaceInfoRegistration* c = n->fFirstChild; c; c = c->fNextSibling) {
      if (TypeInheritsFrom(r->fInterfaceType, c->fInterfaceType)) {
        Insert(c, r);
        return;
      }
      if (TypeInheritsFrom(c->fInterfaceType, r->fInterfaceType)) {
        // R takes C's place; C becomes R's only child.
        r->fParent = n;
        r->fNextSibling = c->fNextSibling;
        *link = r;
        r->fFirstChild = c;
        c->fParent = r;
        c->fNextSibling = nullptr;
        return;
      }
      link = &c->fNextSibling;
    }
    AddChild(n, r);
  }

  static Ref<IQZInterfaceInfo> Create(const TQZInterfaceInfoRegistration* reg,
                                      const TQZTypeInfo* type) {
    return reg->fFactory(type);
  }

  static const TQZInterfaceInfoRegistration* Find(const TQZTypeInfo* t) noexcept {
    const TQZInterfaceInfoRegistration* n = Root();
    while (n && n->fInterfaceType != t) {
      const TQZInterfaceInfoRegistration* next = nullptr;
      for (const TQZInterfaceInfoRegistration* c = n->fFirstChild; c; c = c->fNextSibling) {
        if (TypeInheritsFrom(t, c->fInterfaceType)) {
          next = c;
          break;
        }
      }
      if (!next) break;
      n = next;
    }
    return n;
  }
};

void RegisterInterfaceInfoType(TQZInterfaceInfoRegistration& reg, const TQZTypeInfo* interfaceType,
                               const TQZTypeInfo* infoType, TQZInterfaceInfoFactory factory) {
  if (reg.fRegistered || !interfaceType || !factory) return;
  TQZInterfaceInfoRegistration*& root = InterfaceInfoTree::Root();
  reg.fInterfaceType = interfaceType;
  reg.fInfoType = infoType;
  reg.fFactory = factory;
  reg.fParent = reg.fNextSibling = reg.fFirstChild = nullptr;
  reg.fRegistered = true;
  if (!root) {
    root = &reg;
  } else if (TypeInheritsFrom(root->fInterfaceType, interfaceType)) {
    reg.fFirstChild = root;
    root->fParent = &reg;
    root = &reg;
  } else {
    InterfaceInfoTree::Insert(root, &reg);
  }
}

void UnregisterInterfaceInfo(TQZInterfaceInfoRegistration& reg) noexcept {
  if (!reg.fRegistered) return;
  TQZInterfaceInfoRegistration*& root = InterfaceInfoTree::Root();
  TQZInterfaceInfoRegistration* parent = reg.fParent;
  if (parent) {
    TQZInterfaceInfoRegistration** link = &parent->fFirstChild;
    while (*link && *link != &reg) link = &(*link)->fNextSibling;
    if (*link) *link = reg.fNextSibling;
  }
  for (TQZInterfaceInfoRegistration* c = reg.fFirstChild; c;) {
    TQZInterfaceInfoRegistration* next = c->fNextSibling;
    c->fParent = nullptr;
    c->fNextSibling = nullptr;
    if (parent)
      InterfaceInfoTree::AddChild(parent, c);
    else
      InterfaceInfoTree::Detach(c);  // the root goes: its subtree leaves the tree with it
    c = next;
  }
  if (root == &reg) root = nullptr;
  reg.fParent = reg.fNextSibling = reg.fFirstChild = nullptr;
  reg.fRegistered = false;
}

const TQZInterfaceInfoRegistration* InterfaceInfoRoot() noexcept {
  return InterfaceInfoTree::Root();
}

namespace {
TQZInterfaceInfoRegistration gUnknownInfoReg;
}  // namespace

void RegisterSystemInterfaceInfo() {
  RegisterInterfaceInfo<IUnknown, IQZInterfaceInfo>(gUnknownInfoReg);
}

void UnregisterSystemInterfaceInfo() noexcept { UnregisterInterfaceInfo(gUnknownInfoReg); }

namespace {

struct InfoRegistry {
  std::mutex Lock;
  std::map<const TQZTypeInfo*, Ref<IQZInterfaceInfo>> Infos;
};

InfoRegistry& Registry() {
  // Lives until the process ends, as the infos handed out do.
  static InfoRegistry* registry = new InfoRegistry;
  return *registry;
}

Ref<IQZInterfaceInfo> CreateInfo(const TQZTypeInfo* type) {
  if (const TQZInterfaceInfoRegistration* reg = InterfaceInfoTree::Find(type))
    return InterfaceInfoTree::Create(reg, type);
  return TQZInterfaceInfo::Create(type);
}

}  // namespace

void GetInterfaceInfo(const TQZTypeInfo* interfaceType, Ref<IQZInterfaceInfo>& info) {
  if (!interfaceType) {
    info = nullptr;
    return;
  }
  if (info) return;
  InfoRegistry& r = Registry();
  std::lock_guard guard(r.Lock);
  Ref<IQZInterfaceInfo>& slot = r.Infos[interfaceType];
  if (!slot) slot = CreateInfo(interfaceType);
  info = slot;
}

Ref<IQZInterfaceInfo> GetInterfaceInfo(const TQZTypeInfo* interfaceType) {
  Ref<IQZInterfaceInfo> r;
  GetInterfaceInfo(interfaceType, r);
  return r;
}

// ---------------------------------------------------------------------------------------

Ref<IQZInterfaceInfo> TQZInterfaceInfo::Create(const TQZTypeInfo* type) {
  auto* obj = new TQZInterfaceInfo(type);
  obj->AfterConstruction();  // count 0: the returned reference is the only one
  return Ref<IQZInterfaceInfo>(static_cast<IQZInterfaceInfo*>(obj));
}

TQZInterfaceInfo::~TQZInterfaceInfo() {
  if (IQZInterfaceInfo* p = fParent.load(std::memory_order_acquire)) p->Release();
}

std::string TQZInterfaceInfo::get_Name() { return std::string(fType->Name); }
std::string TQZInterfaceInfo::get_Namespace() { return std::string(fType->Namespace); }
TGUID TQZInterfaceInfo::get_Guid() { return fType->Guid; }

Ref<IQZInterfaceInfo> TQZInterfaceInfo::get_Parent() {
  if (IQZInterfaceInfo* p = fParent.load(std::memory_order_acquire))
    return Ref<IQZInterfaceInfo>(p);
  const TQZTypeInfo* parentType = fType->ParentInfo();
  if (!parentType) return nullptr;
  Ref<IQZInterfaceInfo> info = GetInterfaceInfo(parentType);
  IQZInterfaceInfo* expected = nullptr;
  IQZInterfaceInfo* raw = info.get();
  raw->AddRef();
  if (!fParent.compare_exchange_strong(expected, raw, std::memory_order_acq_rel)) raw->Release();
  return info;
}

bool TQZInterfaceInfo::EqualTo(IQZInterfaceInfo* other) {
  return other && other->get_Guid() == fType->Guid;
}
bool TQZInterfaceInfo::EqualToGuid(const TGUID& guid) { return guid == fType->Guid; }

bool TQZInterfaceInfo::InheritsFrom(IQZInterfaceInfo* other) {
  return other && InheritsFromGuid(other->get_Guid());
}

bool TQZInterfaceInfo::InheritsFromGuid(const TGUID& guid) {
  for (const TQZTypeInfo* t = fType; t; t = t->ParentInfo())
    if (t->Guid == guid) return true;
  return false;
}

}  // namespace qz
