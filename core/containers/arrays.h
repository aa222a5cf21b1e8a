// The reference-counted dynamic array TArray<T> and the generic array interfaces
// IArrayLength, IArray<T>, IWriteArray<T>, IArrayBuilder<T> and IList<T>.
//
// One GUID per generic interface travels on the wire (WireIID) and cannot tell the element
// types apart. Locally every instantiation has its own IID derived from the wire GUID and
// the element type, so Ref::As<IList<double>>() on a list of strings answers nil instead of
// a wrongly typed pointer. Code that receives an interface by its wire GUID uses
// ArrayCast<I>(), which checks the element type before handing the pointer out.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/base/object.h"
#include "core/core_intf.h"  // IArrayLength

namespace qz {

// ---------------------------------------------------------------------------------------
// TArray<T>: one heap block (count, elements) held by reference. Copies share the block;
// an element written through any holder is seen by all; SetLength on a shared block first
// gives this holder a private copy. Length 0 is no block at all.
template <class T>
class TArray {
  struct Block {
    std::atomic<int32_t> Refs{1};
    std::vector<T> Items;
  };

 public:
  TArray() noexcept = default;
  explicit TArray(int64_t length) { SetLength(length); }
  TArray(std::initializer_list<T> items) {
    if (items.size() == 0) return;
    fBlock = new Block;
    fBlock->Items.assign(items.begin(), items.end());
  }
  TArray(const TArray& o) noexcept : fBlock(o.fBlock) {
    if (fBlock) fBlock->Refs.fetch_add(1, std::memory_order_relaxed);
  }
  TArray(TArray&& o) noexcept : fBlock(std::exchange(o.fBlock, nullptr)) {}
  ~TArray() { Reset(); }
  TArray& operator=(const TArray& o) noexcept {
    TArray(o).Swap(*this);
    return *this;
  }
  TArray& operator=(TArray&& o) noexcept {
    TArray(std::move(o)).Swap(*this);
    return *this;
  }

  int64_t Length() const noexcept {
    return fBlock ? static_cast<int64_t>(fBlock->Items.size()) : 0;
  }
  bool Empty() const noexcept { return fBlock == nullptr; }
  // Element access writes the shared block (no copy on write).
  T& operator[](int64_t i) const noexcept { return fBlock->Items[static_cast<size_t>(i)]; }
  T* Data() const noexcept { return fBlock ? fBlock->Items.data() : nullptr; }
  std::span<T> Span() const noexcept {
    return fBlock ? std::span<T>(fBlock->Items) : std::span<T>();
  }
  // Number of holders of the block (0 for the empty array).
  int32_t RefCount() const noexcept {
    return fBlock ? fBlock->Refs.load(std::memory_order_acquire) : 0;
  }
  bool SameBlock(const TArray& o) const noexcept { return fBlock == o.fBlock; }

  // New slots get the empty value of T; cut-off slots are released; a shared block is
  // copied first (the common elements only).
  void SetLength(int64_t n) {
    if (n <= 0) {
      Reset();
      return;
    }
    const auto len = static_cast<size_t>(n);
    if (!fBlock) {
      fBlock = new Block;
      fBlock->Items.resize(len);
      return;
    }
    if (fBlock->Refs.load(std::memory_order_acquire) != 1) {
      auto* copy = new Block;
      const size_t common = std::min(len, fBlock->Items.size());
      copy->Items.reserve(len);
      copy->Items.assign(fBlock->Items.begin(), fBlock->Items.begin() + common);
      copy->Items.resize(len);
      Reset();
      fBlock = copy;
      return;
    }
    fBlock->Items.resize(len);
  }
  void Reset() noexcept {
    if (Block* b = std::exchange(fBlock, nullptr)) {
      if (b->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete b;
    }
  }
  void Swap(TArray& o) noexcept { std::swap(fBlock, o.fBlock); }

 private:
  Block* fBlock = nullptr;
};

// ---------------------------------------------------------------------------------------
namespace detail {
template <class T>
consteval std::string_view ElementTypeSignature() {
  return __PRETTY_FUNCTION__;
}
// The local identifier of one instantiation of a generic interface: the wire GUID mixed
// with an FNV-1a hash of the element type's signature.
consteval TGUID TypedIID(TGUID wire, std::string_view signature) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (char c : signature) {
    h ^= static_cast<uint8_t>(c);
    h *= 0x100000001b3ull;
  }
  uint64_t h2 = h;
  for (char c : signature) {
    h2 ^= static_cast<uint8_t>(c);
    h2 *= 0x100000001b3ull;
  }
  TGUID g = wire;
  g.D1 ^= static_cast<uint32_t>(h >> 32);
  g.D2 ^= static_cast<uint16_t>(h >> 16);
  g.D3 ^= static_cast<uint16_t>(h);
  for (int i = 0; i < 8; ++i) g.D4[i] ^= static_cast<uint8_t>(h2 >> (8 * i));
  return g;
}
// The module that declares an array interface of an element type: the data-type array comes
// with the data types, every other one with the arrays.
template <class T>
inline constexpr std::string_view ArrayModuleName = "QZ_Arrays";
template <>
inline constexpr std::string_view ArrayModuleName<TQZDataType> = "QZ_Types";
}  // namespace detail

#define QZ_GENERIC_INTERFACE(Name, ParentIntf, GuidText, Module)                \
  using QzInterfaceSelf = Name;                                                 \
  using ParentInterface = ParentIntf;                                           \
  using ElementType = T;                                                        \
  static constexpr ::qz::TGUID WireIID = ::qz::Guid(GuidText);                  \
  static constexpr ::qz::TGUID IID =                                            \
      ::qz::detail::TypedIID(WireIID, ::qz::detail::ElementTypeSignature<T>()); \
  static constexpr std::string_view InterfaceName = #Name;                      \
  static constexpr std::string_view ModuleName = Module;

template <class T>
struct IArray : IArrayLength {
  QZ_GENERIC_INTERFACE(IArray, IArrayLength, "{998D8C33-3227-444D-9AFF-541E8182EC87}",
                       detail::ArrayModuleName<T>)
  virtual T get_Items(int64_t index) = 0;
};

template <class T>
struct IWriteArray : IArray<T> {
  QZ_GENERIC_INTERFACE(IWriteArray, IArray<T>, "{B2C5A703-E496-46A4-BF2E-E4BAE42DE849}",
                       "QZ_Arrays")
  virtual void set_Count(int64_t value) = 0;
  virtual void set_Items(int64_t index, const T& value) = 0;
};

template <class T>
struct IArrayBuilder : IWriteArray<T> {
  QZ_GENERIC_INTERFACE(IArrayBuilder, IWriteArray<T>, "{EE713909-8F8F-428C-992F-FCE85555B4E0}",
                       "QZ_Arrays")
  virtual int64_t get_Capacity() = 0;
  virtual void set_Capacity(int64_t value) = 0;
  virtual int64_t Add(const T& item) = 0;
  virtual int64_t EnsureCapacity(int64_t minimum) = 0;
  virtual void Clear() = 0;
};

template <class T>
struct IList : IArrayBuilder<T> {
  QZ_GENERIC_INTERFACE(IList, IArrayBuilder<T>, "{BD4C27F6-04F3-40C5-A952-5060A2D094DD}",
                       "QZ_Arrays")
  virtual int64_t IndexOf(const T& item) = 0;
  virtual TArray<T> ToArray() = 0;
  virtual int64_t AddRange(std::span<const T> items, int64_t start = 0, int64_t count = -1) = 0;
  virtual int64_t AddRange(IArray<T>* items, int64_t start = 0, int64_t count = -1) = 0;
  virtual void Insert(int64_t index, const T& item) = 0;
  virtual void InsertRange(int64_t index, std::span<const T> items, int64_t start = 0,
                           int64_t count = -1) = 0;
  virtual void InsertRange(int64_t index, IArray<T>* items, int64_t start = 0,
                           int64_t count = -1) = 0;
  virtual void Delete(int64_t index, int64_t count = 1) = 0;
  virtual int64_t Remove(const T& item) = 0;
  virtual void Exchange(int64_t index1, int64_t index2) = 0;
  virtual void Reverse(int64_t index = 0, int64_t count = -1) = 0;
  virtual Ref<IList<T>> GetRange(int64_t index, int64_t count = -1) = 0;
  virtual void CopyTo(IWriteArray<T>* dest, int64_t destIndex, int64_t index = 0,
                      int64_t count = -1) = 0;
  virtual TArray<T> ExtractArray() = 0;
  virtual int64_t SetArray(const TArray<T>& items) = 0;
};

#undef QZ_GENERIC_INTERFACE

// Whether iid is the wire GUID of the array interface I or of an array interface it derives
// from (one entry answers them all: the wire GUIDs do not tell element types apart).
template <class I>
bool IsArrayWireIID(const TGUID& iid) noexcept {
  using T = typename I::ElementType;
  if (iid == IArray<T>::WireIID) return true;
  if constexpr (std::is_base_of_v<IWriteArray<T>, I>)
    if (iid == IWriteArray<T>::WireIID) return true;
  if constexpr (std::is_base_of_v<IArrayBuilder<T>, I>)
    if (iid == IArrayBuilder<T>::WireIID) return true;
  if constexpr (std::is_base_of_v<IList<T>, I>)
    if (iid == IList<T>::WireIID) return true;
  return false;
}

// A generic array interface of a known element type, reached from any reference: the local
// typed IID first, then the wire GUID with the element type checked, so an interface of a
// different element type answers nil and never a mistyped pointer.
template <class I>
requires requires {
  I::WireIID;
  typename I::ElementType;
}
Ref<I> ArrayCast(IUnknown* intf) noexcept {
  if (!intf) return nullptr;
  Ref<I> r;
  if (intf->QueryInterface(I::IID, r.put_void()) == S_OK && r) return r;
  r.reset();
  void* raw = nullptr;
  if (intf->QueryInterface(I::WireIID, &raw) != S_OK || !raw) return nullptr;
  // The wire answer is the implementer's entry of its own element type; its dynamic type
  // decides whether it is the one asked for.
  auto* entry = static_cast<IUnknown*>(raw);
  I* typed = dynamic_cast<I*>(entry);
  if (!typed) {
    entry->Release();
    return nullptr;
  }
  return Ref<I>::Adopt(typed);
}

}  // namespace qz
