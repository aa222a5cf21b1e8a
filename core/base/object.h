// The root of the object hierarchy: class information, interfaces with GUIDs, the
// intrusive reference-count protocol with disposed shells, and the counted pointer Ref<T>.
//
// Lifetime in one paragraph: every TQZObject carries one 32-bit count word. Owner-held
// objects start with the owner's reference (count 1) and the owner ends them with Free().
// Interface-counted objects (TQZCustomInterfacedObject and friends) start at 0 and live as
// long as counted references exist. Free() or Dispose() of an object that is still
// referenced runs its DoDispose() chain once and leaves a "disposed shell": members empty,
// IsDisposed() true, memory kept until the last Release(). The C++ destructor runs only
// when the memory goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/base/types.h"

namespace qz {

class TQZObject;
void DetachWeakAnchor(TQZObject* target) noexcept;

// ---------------------------------------------------------------------------------------
// Class information: the exact class name, its parent, and optionally a virtual
// constructor. One static record per class, declared by QZ_CLASS / QZ_ROOT_CLASS.
struct TClassInfo {
  std::string_view Name;
  const TClassInfo* Parent = nullptr;

  bool InheritsFrom(const TClassInfo* ancestor) const noexcept {
    for (const TClassInfo* c = this; c; c = c->Parent)
      if (c == ancestor) return true;
    return false;
  }
};

#define QZ_ROOT_CLASS(Cls)                                                             \
 public:                                                                               \
  using QzClassSelf = Cls;                                                             \
  static const ::qz::TClassInfo* StaticClass() noexcept {                              \
    static const ::qz::TClassInfo info{#Cls, nullptr};                                 \
    return &info;                                                                      \
  }                                                                                    \
  virtual const ::qz::TClassInfo* ClassType() const noexcept { return StaticClass(); } \
  std::string_view ClassName() const noexcept { return ClassType()->Name; }            \
  bool InheritsFrom(const ::qz::TClassInfo* c) const noexcept {                        \
    return ClassType()->InheritsFrom(c);                                               \
  }                                                                                    \
                                                                                       \
 private:

#define QZ_CLASS(Cls, ParentCls)                                                        \
 public:                                                                                \
  using QzClassSelf = Cls;                                                              \
  static const ::qz::TClassInfo* StaticClass() noexcept {                               \
    static const ::qz::TClassInfo info{#Cls, ParentCls::StaticClass()};                 \
    return &info;                                                                       \
  }                                                                                     \
  const ::qz::TClassInfo* ClassType() const noexcept override {                         \
    static_assert(std::is_same_v<std::remove_cvref_t<decltype(*this)>, QzClassSelf>,    \
                  "QZ_CLASS names another class than the one it is declared in");       \
    static_assert(std::is_base_of_v<ParentCls, Cls> && !std::is_same_v<ParentCls, Cls>, \
                  "QZ_CLASS: the parent class is not a base of the class");             \
    static_assert(::qz::ExceptionInfoConsistent<Cls>,                                   \
                  "an exception class declares QZ_EXCEPTION, not QZ_CLASS");            \
    return StaticClass();                                                               \
  }                                                                                     \
                                                                                        \
 private:

// Compile-time guards of the class macros. A class that lacks its own QZ_CLASS inherits
// its parent's class information: ClassName() would report the parent's name. The helper
// templates that create, register or raise objects of a class check it with this concept.
template <class T>
concept HasOwnClassInfo = std::is_same_v<typename T::QzClassSelf, T>;

// An exception class needs QZ_EXCEPTION (class info plus the typed copy and throw): without
// it Raise() throws the parent class and a handler for the class itself misses it.
template <class T>
concept HasOwnExceptionInfo = HasOwnClassInfo<T> && std::is_same_v<typename T::QzExceptionSelf, T>;

// True for every class outside the exception hierarchy and for exception classes that
// declare QZ_EXCEPTION.
template <class T>
concept InExceptionHierarchy = requires {
  typename T::QzExceptionSelf;
};
template <class T>
concept ExceptionInfoConsistent = !InExceptionHierarchy<T> || HasOwnExceptionInfo<T>;

// ---------------------------------------------------------------------------------------
// Interfaces. An interface is an abstract struct deriving from its parent interface and
// declaring QZ_INTERFACE(Name, Parent, "{GUID}", "Module") first in its body.
struct IUnknown {
  using QzInterfaceSelf = IUnknown;
  static constexpr TGUID IID = Guid("{00000000-0000-0000-C000-000000000046}");
  static constexpr std::string_view InterfaceName = "IUnknown";
  static constexpr std::string_view ModuleName = "System";
  virtual HRESULT QueryInterface(const TGUID& iid, void** obj) noexcept = 0;
  virtual int32_t AddRef() noexcept = 0;
  virtual int32_t Release() noexcept = 0;

 protected:
  ~IUnknown() = default;
};

#define QZ_INTERFACE(Name, ParentIntf, GuidText, Module)   \
  using QzInterfaceSelf = Name;                            \
  using ParentInterface = ParentIntf;                      \
  static constexpr ::qz::TGUID IID = ::qz::Guid(GuidText); \
  static constexpr std::string_view InterfaceName = #Name; \
  static constexpr std::string_view ModuleName = Module;

// An interface without its own QZ_INTERFACE would answer its parent's GUID and name: the
// interface concept and TQZImplements accept only interfaces that declare it.
template <class I>
concept HasOwnInterfaceInfo = std::is_same_v<typename I::QzInterfaceSelf, I>;

template <class I>
concept Interface = std::is_base_of_v<IUnknown, I> && requires {
  I::IID;
} && HasOwnInterfaceInfo<I>;

// ---------------------------------------------------------------------------------------
// Ref<T>: intrusive counted pointer for interfaces and reference-counted objects.
// Copy = AddRef, move = steal, destruction = Release.
template <class T>
class Ref {
 public:
  Ref() noexcept = default;
  Ref(std::nullptr_t) noexcept {}
  explicit Ref(T* p) noexcept : p_(p) {
    if (p_) p_->AddRef();
  }
  Ref(const Ref& o) noexcept : Ref(o.p_) {}
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U>
  requires std::is_convertible_v<U*, T*> Ref(const Ref<U>& o)
  noexcept : Ref(static_cast<T*>(o.get())) {}
  template <class U>
  requires std::is_convertible_v<U*, T*> Ref(Ref<U>&& o)
  noexcept : p_(o.detach()) {}
  ~Ref() { reset(); }

  Ref& operator=(const Ref& o) noexcept {
    Ref(o).swap(*this);
    return *this;
  }
  Ref& operator=(Ref&& o) noexcept {
    Ref(std::move(o)).swap(*this);
    return *this;
  }
  Ref& operator=(std::nullptr_t) noexcept {
    reset();
    return *this;
  }

  // Takes over a reference the caller already holds (no AddRef).
  static Ref Adopt(T* p) noexcept {
    Ref r;
    r.p_ = p;
    return r;
  }
  // Gives up the reference without releasing it.
  T* detach() noexcept { return std::exchange(p_, nullptr); }
  void reset() noexcept {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  void swap(Ref& o) noexcept { std::swap(p_, o.p_); }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  // Address for out-parameters of QueryInterface; releases the old value first.
  void** put_void() noexcept {
    reset();
    return reinterpret_cast<void**>(&p_);
  }

  // Queries another interface; nil when unsupported or when this is nil.
  template <Interface I>
  Ref<I> As() const noexcept {
    Ref<I> r;
    if (p_) {
      if (p_->QueryInterface(I::IID, r.put_void()) != S_OK) r.reset();
    }
    return r;
  }

  friend bool operator==(const Ref& a, const Ref& b) noexcept { return a.p_ == b.p_; }
  friend bool operator==(const Ref& a, std::nullptr_t) noexcept { return a.p_ == nullptr; }

 private:
  template <class>
  friend class Ref;
  T* p_ = nullptr;
};

// ---------------------------------------------------------------------------------------
// Interfaces answered by the root protocol.
struct IQZDisposed : IUnknown {
  QZ_INTERFACE(IQZDisposed, IUnknown, "{FA2140E8-FF0A-44EA-BC67-2B8E68A0EE06}", "QZ_System")
  virtual bool get_Disposed() = 0;
};

// Querying this identifier is a command: the object disposes itself (no interface comes back).
inline constexpr TGUID IID_DisposeRequest = Guid("{66DC29C9-6FCD-4FAA-B17E-D3B92498A69F}");

struct IQZDisposable : IUnknown {
  QZ_INTERFACE(IQZDisposable, IUnknown, "{D67AA1BC-CCC8-4D6F-8A5E-974794B52364}", "QZ_System")
  virtual void Dispose() = 0;
};

struct IQZReference : IUnknown {
  QZ_INTERFACE(IQZReference, IUnknown, "{3548FC39-C0EB-4E05-8152-3575ED0133CF}", "QZ_System")
  // The target while it is live; nil from the moment it is disposed.
  virtual Ref<IUnknown> get_Target() = 0;
};

struct IQZAccessReference : IQZReference {
  QZ_INTERFACE(IQZAccessReference, IQZReference, "{4FEF5774-6D54-490D-BDF5-3C34D1F0E60E}",
               "QZ_System")
};

// Object-identity query: foreign implementers may answer it with their object pointer.
inline constexpr TGUID IID_ObjectIdentity = Guid("{D91C9AF4-3C93-420F-A303-BF5BA82BFD23}");

namespace detail {
struct WeakAnchor;
WeakAnchor* AnchorOf(TQZObject* target) noexcept;
}  // namespace detail

// Marker base of classes whose instances start without an owner's reference (count 0 after
// construction); Make<T>() accepts only these.
struct InterfaceCountedTag {};
// Marker base of the contained-counting mixin (TQZContainedCount): objects that may live in a
// controller. Over such a base interface counting applies only while there is no controller.
struct ContainedCountTag {};

// ---------------------------------------------------------------------------------------
// TQZObject: root of the system's own hierarchy.
class TQZObject {
  QZ_ROOT_CLASS(TQZObject)

 public:
  TQZObject() noexcept = default;
  TQZObject(const TQZObject&) = delete;
  TQZObject& operator=(const TQZObject&) = delete;

  // The owner's end of the object: dispose (once) and drop the owner's reference. The memory
  // goes now when nothing else references the object, else with the last Release().
  void Free() noexcept;
  // Disposes the state now; the owner's reference stays.
  virtual void Dispose() noexcept;
  // Every query of the object: a nil out pointer answers E_POINTER; otherwise the out value
  // is cleared and DoQueryInterface answers. Classes never override this; they override
  // DoQueryInterface.
  HRESULT QueryInterface(const TGUID& iid, void** obj) noexcept;
  virtual int32_t AddRef() noexcept;
  virtual int32_t Release() noexcept;
  // Adds a reference for an owner of an interface-counted object; returns the previous
  // count. Does nothing for owner-held objects.
  virtual int32_t AddOwnership() noexcept { return -1; }
  // Called once right after construction by New<T>() / Make<T>().
  virtual void AfterConstruction() noexcept {}

  bool IsDisposed() const noexcept { return fCount.load(std::memory_order_acquire) < 0; }
  // The visible reference count (the disposed bias removed).
  int32_t RefCount() const noexcept { return VisibleCount(fCount.load(std::memory_order_acquire)); }
  // Takes a reference only while the object is live; -1 when it is disposed (or saturated).
  int32_t TryAddRefLive() noexcept;
  // The object's own IUnknown entry (uncounted), nil when it implements no interface.
  virtual IUnknown* GetUnknownEntry() noexcept { return nullptr; }
  // The entry for iid stored in the object itself (uncounted), nil when it has none.
  virtual void* GetInterfaceEntry(const TGUID& /*iid*/) noexcept { return nullptr; }
  // The last interface with a GUID declared by the most derived class that declares one.
  virtual bool LastGuidEntry(TGUID& /*guid*/) const noexcept { return false; }

  static constexpr int32_t kDisposedBias = 0x40000000;
  static constexpr int32_t kDisposedEmpty = static_cast<int32_t>(0xC0000000u);
  static constexpr int32_t kDisposedDestroying = static_cast<int32_t>(0xC0000001u);
  static constexpr int32_t VisibleCount(int32_t raw) noexcept {
    return raw >= 0 ? raw : raw + kDisposedBias;
  }
  // Raw count word, for tests and diagnostics.
  int32_t RawCount() const noexcept { return fCount.load(std::memory_order_acquire); }

 protected:
  virtual ~TQZObject();

  // The one hook for answers of a query (obj is never nil, *obj is nil on entry). Here: the
  // interfaces the class lists (GetInterfaceEntry), then IQZDisposed and the dispose request.
  // An override answers or refuses what it handles and passes everything else to its base
  // (before or after the base's answer).
  virtual HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept;

  // Called first on every Free() and every dispose request, also when already disposed.
  virtual void BeforeDispose() noexcept {}
  // The disposal chain: each class empties its own members, then calls its base. Runs once.
  virtual void DoDispose() {}
  // Marks the object disposed when it is live; true when this call did it.
  virtual bool TryMarkDisposed() noexcept;
  // Drops the owner's reference (Free's last step).
  virtual void ReleaseOwnership() noexcept { Release(); }
  // Returns the memory (runs the C++ destructor).
  virtual void FreeMemory() noexcept;
  // Hook of the contained variant: called after a reference was added, outside any lock
  // (the caller holds a reference, so the object is alive).
  virtual void AfterAddRef(int32_t /*visible*/) noexcept {}

  // Runs DoDispose() once; an error escaping it goes to the disposal error hook.
  void RunDestructors() noexcept;
  // Primitive decrement with the end-of-life path; returns the new visible count.
  int32_t ReleaseCount() noexcept;
  int32_t IncrementCount() noexcept;
  int32_t DecrementToZeroCount() noexcept;  // interfaced after-construction: 1 -> 0

  std::atomic<int32_t> fCount{1};

 private:
  friend detail::WeakAnchor* detail::AnchorOf(TQZObject*) noexcept;
  friend void DetachWeakAnchor(TQZObject*) noexcept;
  friend int32_t IncRefCount(TQZObject*) noexcept;
  friend int32_t DecRefCount(TQZObject*) noexcept;
  std::atomic<detail::WeakAnchor*> fWeakAnchor{nullptr};
};

// Receives errors that escape a DoDispose() chain; disposal runs inside Release(), so they
// cannot propagate. The exception classes module installs a hook that logs them.
using TDisposeErrorHook = void (*)(const TQZObject* obj, std::exception_ptr error) noexcept;
void SetDisposeErrorHook(TDisposeErrorHook hook) noexcept;

// Object reachable through IUnknown.
template <class Base, class... Intfs>
class TQZImplements;
class TCustomInterfacedObject;
template <class Base, class... Intfs>
class TImplements;

namespace detail {
// The classes whose QueryInterface is the object's one QueryInterface: the two roots and the
// forwarders of the implements helpers. Every other class answers through DoQueryInterface.
template <class C>
struct IsQueryInterfaceOwner : std::false_type {};
template <>
struct IsQueryInterfaceOwner<TQZObject> : std::true_type {};
template <>
struct IsQueryInterfaceOwner<TCustomInterfacedObject> : std::true_type {};
template <class B, class... I>
struct IsQueryInterfaceOwner<TQZImplements<B, I...>> : std::true_type {};
template <class B, class... I>
struct IsQueryInterfaceOwner<TImplements<B, I...>> : std::true_type {};

template <class C>
C* QueryInterfaceDeclarer(HRESULT (C::*)(const TGUID&, void**) noexcept);

// False when T's QueryInterface (the one name lookup finds from T) is declared by a class
// other than the roots and the implements helpers, i.e. some class overrides it.
template <class T>
constexpr bool QueriesThroughTheHook() {
  if constexpr (requires { QueryInterfaceDeclarer(&T::QueryInterface); }) {
    using Declarer = std::remove_pointer_t<decltype(QueryInterfaceDeclarer(&T::QueryInterface))>;
    return IsQueryInterfaceOwner<Declarer>::value;
  } else {
    return true;
  }
}

// Constructs and runs the after-construction step; the one creator behind New and Make.
template <class T, class... A>
T* Construct(A&&... args) {
  static_assert(HasOwnClassInfo<T>, "the class lacks QZ_CLASS(Class, Parent)");
  static_assert(QueriesThroughTheHook<T>(),
                "a class overrides QueryInterface: override DoQueryInterface instead");
  T* p = new T(std::forward<A>(args)...);
  p->AfterConstruction();
  return p;
}
}  // namespace detail

// Interface-counted classes (count 0 after construction) are created with Make<T>(). A class
// that counts by interfaces only without a controller (the hybrids) may also be created with
// New<T>(controller) by the owner of its controller.
template <class T>
inline constexpr bool kInterfaceCounted = std::is_base_of_v<InterfaceCountedTag, T>;
template <class T>
inline constexpr bool kOwnerHeldCreatable =
    !kInterfaceCounted<T> || std::is_base_of_v<ContainedCountTag, T>;

// Creation: New<T>() for owner-held objects (the caller owns one reference and ends the
// object with Free(); prefer Owned<T> / NewOwned<T>() for a local owner), Make<T>() for
// interface-counted ones (the Ref is the only reference).
template <class T, class... A>
T* New(A&&... args) {
  static_assert(kOwnerHeldCreatable<T>,
                "New<T>() is for owner-held classes; an interface-counted class is created "
                "with Make<T>()");
  T* p = detail::Construct<T>(std::forward<A>(args)...);
  // A hybrid created without a controller counts by interfaces (count 0): the reference New
  // hands to its caller is then an ownership reference, so Free() stays the caller's end.
  if constexpr (kInterfaceCounted<T>) p->AddOwnership();
  return p;
}
template <class T, class... A>
Ref<T> Make(A&&... args) {
  static_assert(kInterfaceCounted<T>,
                "Make<T>() is for interface-counted classes; use New<T>() and Free()");
  T* p = detail::Construct<T>(std::forward<A>(args)...);
  // A hybrid created with a controller keeps its creator's reference (count 1): the Ref takes
  // that one over, so its release ends the object.
  if constexpr (std::is_base_of_v<ContainedCountTag, T>) {
    if (p->Controller()) return Ref<T>::Adopt(p);
  }
  return Ref<T>(p);
}

// The virtual-constructor path: constructs any class, owner-held or interface-counted, for a
// caller that settles the ownership itself (AddOwnership() then Free(), or a Ref). Class
// references and factories use it; code that knows its class uses New, NewOwned or Make.
template <class T, class... A>
T* CreateInstance(A&&... args) {
  return detail::Construct<T>(std::forward<A>(args)...);
}

// Owned<T>: the owner's handle of an owner-held object. It ends the object with Free() when
// it goes (scope exit, exception, reset, assignment); detach() hands the object on (to a
// collection, an owner field) without ending it. Move-only.
template <class T>
class Owned {
 public:
  Owned() noexcept = default;
  Owned(std::nullptr_t) noexcept {}
  // Takes over the owner's reference of p.
  explicit Owned(T* p) noexcept : p_(p) {}
  Owned(Owned&& o) noexcept : p_(o.detach()) {}
  template <class U>
  requires std::is_convertible_v<U*, T*> Owned(Owned<U>&& o)
  noexcept : p_(o.detach()) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Owned& operator=(Owned&& o) noexcept {
    reset(o.detach());
    return *this;
  }
  ~Owned() { reset(); }

  // Frees the held object (if any, and unless it is p) and holds p.
  void reset(T* p = nullptr) noexcept {
    T* old = std::exchange(p_, p);
    if (old && old != p) old->Free();
  }
  // Gives up ownership without freeing: the caller now owns the object.
  [[nodiscard]] T* detach() noexcept { return std::exchange(p_, nullptr); }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

template <class T, class... A>
Owned<T> NewOwned(A&&... args) {
  return Owned<T>(New<T>(std::forward<A>(args)...));
}

// ---------------------------------------------------------------------------------------
// Implements any set of interfaces with one AddRef/Release/QueryInterface:
//   class TFoo : public TQZImplements<TQZInterfacedObject, IFoo, IBar> { QZ_CLASS(TFoo, ...) };
// A query walks each listed interface and its parents (GetInterfaceEntry), then the root's
// answers; a class adds or refuses answers by overriding the one hook DoQueryInterface, never
// QueryInterface itself.
template <class Base, class... Intfs>
class TQZImplements : public Base, public Intfs... {
  static_assert(sizeof...(Intfs) > 0);
  static_assert((HasOwnInterfaceInfo<Intfs> && ...), "an implemented interface lacks QZ_INTERFACE");
  static_assert(detail::QueriesThroughTheHook<Base>(),
                "a class overrides QueryInterface: override DoQueryInterface instead");
  using First = std::tuple_element_t<0, std::tuple<Intfs...>>;

 public:
  using Base::Base;

  // The entries' QueryInterface: the object's one QueryInterface.
  HRESULT QueryInterface(const TGUID& iid, void** obj) noexcept override {
    return Base::QueryInterface(iid, obj);
  }
  int32_t AddRef() noexcept override { return Base::AddRef(); }
  int32_t Release() noexcept override { return Base::Release(); }
  IUnknown* GetUnknownEntry() noexcept override {
    return static_cast<IUnknown*>(static_cast<First*>(this));
  }
  void* GetInterfaceEntry(const TGUID& iid) noexcept override {
    if (void* e = FindOwnEntry(iid)) return e;
    return Base::GetInterfaceEntry(iid);
  }
  bool LastGuidEntry(TGUID& guid) const noexcept override {
    TGUID found{};
    ((found = Intfs::IID.IsEmpty() ? found : Intfs::IID), ...);
    if (!found.IsEmpty()) {
      guid = found;
      return true;
    }
    return Base::LastGuidEntry(guid);
  }

 private:
  template <class I, class Ancestor>
  void* MatchChain(const TGUID& iid) noexcept {
    // An interface declared without a GUID (the null GUID) is never answered by a query.
    if (Ancestor::IID == iid && !iid.IsEmpty())
      return static_cast<Ancestor*>(static_cast<I*>(this));
    if constexpr (!std::is_same_v<Ancestor, IUnknown>) {
      return MatchChain<I, typename Ancestor::ParentInterface>(iid);
    } else {
      return nullptr;
    }
  }
  void* FindOwnEntry(const TGUID& iid) noexcept {
    void* r = nullptr;
    ((r = r ? r : MatchChain<Intfs, Intfs>(iid)), ...);
    return r;
  }
};

// ---------------------------------------------------------------------------------------
// The class family of the lifetime protocol.

// Owner-held root reachable through IUnknown.
class TQZIntfObject : public TQZImplements<TQZObject, IUnknown> {
  QZ_CLASS(TQZIntfObject, TQZObject)
};

// The root classes are compositions of three mixins, each the one implementation of its
// concern: TQZInterfaceCounted (count 0 after construction, interface references alone keep
// the object), TQZContainedCount (references beside the owner's keep the controller) and
// TQZReferencedMixin (core/base/reference.h: weak references).

// Interface counting: construction leaves count 0 and the first interface reference makes it
// 1; the last release ends the object. AddOwnership adds an owner's reference. Over a
// contained base (one with a Controller()) the object counts by interfaces only while it has
// no controller (the hybrid objects); with one it is owner-held.
template <class Base>
class TQZInterfaceCounted : public Base, public InterfaceCountedTag {
 public:
  using Base::Base;
  void AfterConstruction() noexcept override {
    Base::AfterConstruction();
    if (CountsByInterfaces()) this->DecrementToZeroCount();
  }
  int32_t AddOwnership() noexcept override {
    if (!CountsByInterfaces()) return -1;
    return TQZObject::VisibleCount(this->fCount.fetch_add(1, std::memory_order_acq_rel));
  }

 private:
  bool CountsByInterfaces() const noexcept {
    if constexpr (std::is_base_of_v<ContainedCountTag, Base>) {
      return this->Controller() == nullptr;
    } else {
      return true;
    }
  }
};

// Contained counting: the object lives in an outer object (the controller, held uncounted).
// While it has references besides its owner's it keeps one reference on the controller; the
// owner's release lets go of the controller for good.
template <class Base>
class TQZContainedCount : public Base, public ContainedCountTag {
 public:
  using Base::Base;
  IUnknown* Controller() const noexcept { return fController.load(std::memory_order_acquire); }
  int32_t Release() noexcept override {
    // Read before the decrement: afterwards the object may already be gone.
    IUnknown* c = fController.load(std::memory_order_acquire);
    const int32_t visible = this->ReleaseCount();
    if (visible == 1 && c) c->Release();
    return visible;
  }

 protected:
  // Sets the controller when none is set yet (constructors).
  void InitController(IUnknown* controller) noexcept {
    IUnknown* expected = nullptr;
    fController.compare_exchange_strong(expected, controller, std::memory_order_acq_rel);
  }
  void ReleaseOwnership() noexcept override {
    IUnknown* c = fController.exchange(nullptr, std::memory_order_acq_rel);
    // After the owner's reference goes the shell no longer pins its controller.
    const int32_t visible = this->ReleaseCount();
    if (visible >= 1 && c) c->Release();
  }
  void AfterAddRef(int32_t visible) noexcept override {
    Base::AfterAddRef(visible);
    if (visible == 2) {
      if (IUnknown* c = fController.load(std::memory_order_acquire)) c->AddRef();
    }
  }

 private:
  std::atomic<IUnknown*> fController{nullptr};
};

// Interface-counted: creation leaves count 0; interface references alone keep it alive.
class TQZCustomInterfacedObject : public TQZInterfaceCounted<TQZObject> {
  QZ_CLASS(TQZCustomInterfacedObject, TQZObject)
};

class TQZInterfacedObject : public TQZImplements<TQZCustomInterfacedObject, IUnknown> {
  QZ_CLASS(TQZInterfacedObject, TQZCustomInterfacedObject)
};

// Contained in an outer object (the controller).
class TQZCustomContainedObject : public TQZContainedCount<TQZObject> {
  QZ_CLASS(TQZCustomContainedObject, TQZObject)

 public:
  explicit TQZCustomContainedObject(IUnknown* controller) noexcept { InitController(controller); }
};

class TQZContainedObject : public TQZImplements<TQZCustomContainedObject, IUnknown> {
  QZ_CLASS(TQZContainedObject, TQZCustomContainedObject)

 public:
  using TQZImplements::TQZImplements;
};

// Contained when it has a controller, interface-counted when the controller is nil.
class TQZCustomHybridObject : public TQZInterfaceCounted<TQZContainedObject> {
  QZ_CLASS(TQZCustomHybridObject, TQZContainedObject)

 public:
  explicit TQZCustomHybridObject(IUnknown* controller = nullptr) noexcept
      : TQZInterfaceCounted(controller) {}
};

class TQZHybridObject : public TQZCustomHybridObject {
  QZ_CLASS(TQZHybridObject, TQZCustomHybridObject)

 public:
  using TQZCustomHybridObject::TQZCustomHybridObject;
};

// ---------------------------------------------------------------------------------------
// Lightweight interfaced object for small utility objects: an atomic count, no disposal.
// Destroy() of one that is still referenced raises "Failed to delete the object ...".
class TCustomInterfacedObject : public InterfaceCountedTag {
  QZ_ROOT_CLASS(TCustomInterfacedObject)

 public:
  TCustomInterfacedObject() noexcept = default;
  TCustomInterfacedObject(const TCustomInterfacedObject&) = delete;
  TCustomInterfacedObject& operator=(const TCustomInterfacedObject&) = delete;

  void AfterConstruction() noexcept { fCount.fetch_sub(1, std::memory_order_acq_rel); }
  // Every query of the object: a nil out pointer answers E_POINTER; otherwise the out value
  // is cleared and DoQueryInterface answers (never overridden; override DoQueryInterface).
  HRESULT QueryInterface(const TGUID& iid, void** obj) noexcept {
    if (!obj) return E_POINTER;
    *obj = nullptr;
    return DoQueryInterface(iid, obj);
  }
  virtual int32_t AddRef() noexcept { return fCount.fetch_add(1, std::memory_order_acq_rel) + 1; }
  virtual int32_t Release() noexcept;
  int32_t RefCount() const noexcept { return fCount.load(std::memory_order_acquire); }
  // Takes a reference only while the count is positive (never revives a dying object).
  bool TryAddRefNonZero() noexcept {
    int32_t n = fCount.load(std::memory_order_acquire);
    do {
      if (n <= 0) return false;
    } while (!fCount.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel));
    return true;
  }
  // Explicit destruction by a holder of the object: raises while references remain.
  void Destroy();
  // The entry for iid in the class's interface tables (uncounted), nil when it has none.
  virtual void* GetInterfaceEntry(const TGUID& /*iid*/) noexcept { return nullptr; }

 protected:
  virtual ~TCustomInterfacedObject() = default;
  // The one hook for answers of a query (obj is never nil, *obj is nil on entry). Here: the
  // class's interface tables only (E_NOINTERFACE otherwise).
  virtual HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept {
    if (void* e = GetInterfaceEntry(iid)) {
      *obj = e;
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }

 private:
  std::atomic<int32_t> fCount{1};
};

// Lightweight implements helper (no disposal protocol).
template <class Base, class... Intfs>
class TImplements : public Base, public Intfs... {
  static_assert((HasOwnInterfaceInfo<Intfs> && ...), "an implemented interface lacks QZ_INTERFACE");
  using First = std::tuple_element_t<0, std::tuple<Intfs...>>;
  static_assert(detail::QueriesThroughTheHook<Base>(),
                "a class overrides QueryInterface: override DoQueryInterface instead");

 public:
  using Base::Base;
  // The entries' QueryInterface: the object's one QueryInterface.
  HRESULT QueryInterface(const TGUID& iid, void** obj) noexcept override {
    return Base::QueryInterface(iid, obj);
  }
  void* GetInterfaceEntry(const TGUID& iid) noexcept override {
    void* r = nullptr;
    ((r = r ? r : Match<Intfs, Intfs>(iid)), ...);
    if (!r && iid == IUnknown::IID) r = static_cast<IUnknown*>(static_cast<First*>(this));
    return r ? r : Base::GetInterfaceEntry(iid);
  }
  int32_t AddRef() noexcept override { return Base::AddRef(); }
  int32_t Release() noexcept override { return Base::Release(); }

 private:
  template <class I, class A>
  void* Match(const TGUID& iid) noexcept {
    if (A::IID == iid && !iid.IsEmpty()) return static_cast<A*>(static_cast<I*>(this));
    if constexpr (!std::is_same_v<A, IUnknown>) {
      return Match<I, typename A::ParentInterface>(iid);
    } else {
      return nullptr;
    }
  }
};

// The lightweight interfaced object reachable through IUnknown, and the container variants
// (the same behaviour under names of their own).
class TInterfacedObject : public TImplements<TCustomInterfacedObject, IUnknown> {
  QZ_CLASS(TInterfacedObject, TCustomInterfacedObject)
};
class TCustomInterfacedContainerObject : public TCustomInterfacedObject {
  QZ_CLASS(TCustomInterfacedContainerObject, TCustomInterfacedObject)
};
class TInterfacedContainerObject : public TImplements<TCustomInterfacedContainerObject, IUnknown> {
  QZ_CLASS(TInterfacedContainerObject, TCustomInterfacedContainerObject)
};
// Count changes on a lightweight object without going through an interface.
inline int32_t AddRefObject(TCustomInterfacedObject* obj) noexcept {
  return obj ? obj->AddRef() : 0;
}
inline int32_t ReleaseObject(TCustomInterfacedObject* obj) noexcept {
  return obj ? obj->Release() : 0;
}

// The one process-wide object that answers IQZDisposed for every disposed shell.
class TQZDisposed : public TImplements<TCustomInterfacedObject, IQZDisposed> {
  QZ_CLASS(TQZDisposed, TCustomInterfacedObject)

 public:
  bool get_Disposed() override { return true; }
  static IQZDisposed* Instance() noexcept;  // uncounted, created on first demand
  static void Finalize() noexcept;          // module finalisation
};

// ---------------------------------------------------------------------------------------
// Routines of the root module (all tolerate nil).
bool IsDisposed(IUnknown* intf) noexcept;
bool IsDisposed(const Ref<IUnknown>& intf) noexcept;
// Dispose request, else IQZDisposable.Dispose; raises "%s interface not supported by object"
// with "IQZDisposable" when neither answers and raising is asked for.
bool DisposeObject(IUnknown* intf, bool raiseIfUnsupported);
int32_t ReleaseObjectRef(TQZObject* obj) noexcept;  // -1 for nil
// Plain increment and decrement of the count word (no end-of-life path, no controller);
// return the previous raw value, 0 for nil.
int32_t IncRefCount(TQZObject* obj) noexcept;
int32_t DecRefCount(TQZObject* obj) noexcept;

// Interface fields that may hold a weak (uncounted) or strong (counted) pointer.
void ClearRef(IUnknown*& field, bool weak) noexcept;
void SetRef(IUnknown*& field, bool weak, IUnknown* value) noexcept;
void SetRefEx(IUnknown*& field, bool& storedWeak, IUnknown* value, bool weak) noexcept;
void ChangeRefKind(IUnknown*& field, bool& storedWeak, bool weak) noexcept;

}  // namespace qz
