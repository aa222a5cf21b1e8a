// The generic growable list behind the array interfaces, its lifetimes and the typed lists.
//
//   TQZCustomListReader<T>   storage + count, the read side; IndexOf abstract
//   TQZCustomList<T>         every changing operation; Remove abstract
//   TQZCustomInterfacedListReader<T>, TQZCustomInterfacedList<T>   interface-counted lifetime
//   TQZInterfacedList<T>     publishes IArrayLength..IList<T> (interface-counted)
//   TQZList<T>               publishes them with the creator-owned lifetime (New + Free)
//   TQZFloatList<T>, TQZIntegerList<T>, TQZBaseIntList<T>, TQZStringList<T>,
//   TQZInterfaceList<T>, TQZVariantList<T>, TQZPointerList<T>, TQZObjectList<T>
//                            interface-counted lists that search with their type's equality
//
// Lists never own objects and are not thread-safe; callers that share one lock around it.
// Index errors: "Index value %d of "%s" parameter is out of [%d; %d] range", raised before
// anything changes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "core/base/interfaces.h"
#include "core/base/object.h"
#include "core/containers/arrays.h"
#include "core/errors/except_utils.h"
#include "core/values/variant.h"

namespace qz {

// The growth step of a growable sequence holding n items: 4 up to 8 items, 16 up to 64, then a
// quarter of the count.
constexpr int64_t GrowDelta(int64_t n) noexcept {
  if (n > 64) return n / 4;
  if (n > 8) return 16;
  return 4;
}

// Capacity after growth from the base value c.
constexpr int64_t ListGrowCapacity(int64_t c) noexcept {
  if (c < 2) return 2;
  if (c < 4) return 4;
  return c + GrowDelta(c);
}

// The run length of (start, count) over a sequence of length len: a negative count, or one
// beyond the end, means all the rest.
constexpr int64_t ListRunLength(int64_t len, int64_t start, int64_t count) noexcept {
  const int64_t rest = len - start;
  return (count < 0 || count > rest) ? rest : count;
}

template <class T>
class TQZInterfacedList;

// ---------------------------------------------------------------------------------------
template <class T>
class TQZCustomListReader : public TQZObject {
  QZ_CLASS(TQZCustomListReader, TQZObject)

 public:
  TQZCustomListReader() noexcept = default;
  explicit TQZCustomListReader(int64_t capacity) { fStorage.SetLength(capacity); }

  int64_t get_Count() const noexcept { return fItemCount; }
  int64_t get_Capacity() const noexcept { return fStorage.Length(); }
  T get_Items(int64_t index) const {
    CheckItems(index);
    return fStorage[index];
  }
  // Element access without the index check, for callers that keep within get_Count().
  const T& Item(int64_t index) const noexcept { return fStorage[index]; }
  std::span<const T> Items() const noexcept {
    return std::span<const T>(fStorage.Data(), static_cast<size_t>(fItemCount));
  }

  // Position of the first element equal to item, -1 when none; the typed lists define it.
  virtual int64_t IndexOf(const T& /*item*/) { Raise(CreateAbstractError(this, "IndexOf")); }

 protected:
  // Unsigned compare: a negative index fails the same test as one too large.
  void CheckIndex(int64_t index, int64_t limit, std::string_view param, int64_t high) const {
    if (static_cast<uint64_t>(index) >= static_cast<uint64_t>(limit))
      CreateIndexError64(this, param, index, 0, high)->Raise();
  }
  void CheckItems(int64_t index) const { CheckIndex(index, fItemCount, "Items", fItemCount - 1); }

  TArray<T> fStorage;
  int64_t fItemCount = 0;
};

// ---------------------------------------------------------------------------------------
template <class T>
class TQZCustomList : public TQZCustomListReader<T> {
  QZ_CLASS(TQZCustomList, TQZCustomListReader<T>)
  using Reader = TQZCustomListReader<T>;

 public:
  using Reader::get_Capacity;
  using Reader::get_Count;
  using Reader::get_Items;
  using Reader::IndexOf;
  using Reader::Reader;

  // Deletes the first element equal to item and returns its former index, or -1.
  virtual int64_t Remove(const T& /*item*/) { Raise(CreateAbstractError(this, "Remove")); }

  void set_Items(int64_t index, const T& value) {
    this->CheckItems(index);
    this->fStorage[index] = value;
  }

  void set_Count(int64_t n) {
    if (n < 0) CreateMoreOrEqualError64(this, "Value", n, 0)->Raise();
    if (n == this->fItemCount) return;
    if (n > get_Capacity()) this->fStorage.SetLength(n);
    if (n < this->fItemCount) {
      // Plain values stay in the slots given up; managed ones are released.
      if constexpr (!std::is_trivially_copyable_v<T>)
        std::fill(this->fStorage.Data() + n, this->fStorage.Data() + this->fItemCount, T{});
    }
    this->fItemCount = n;
  }

  void set_Capacity(int64_t m) {
    if (m < 0) CreateMoreOrEqualError64(this, "Value", m, 0)->Raise();
    if (m == get_Capacity()) return;
    this->fStorage.SetLength(m);
    if (m < this->fItemCount) this->fItemCount = m;
  }

  int64_t EnsureCapacity(int64_t minimum) {
    if (minimum > get_Capacity()) set_Capacity(minimum);
    return get_Capacity();
  }

  int64_t Add(const T& item) {
    if (this->fItemCount == get_Capacity()) {
      T copy = item;  // item may live in the storage about to move
      this->fStorage.SetLength(ListGrowCapacity(this->fItemCount));
      this->fStorage[this->fItemCount] = std::move(copy);
    } else {
      this->fStorage[this->fItemCount] = item;
    }
    return this->fItemCount++;
  }

  void Insert(int64_t index, const T& item) {
    this->CheckIndex(index, this->fItemCount + 1, "Items", this->fItemCount);
    T copy = item;
    if (this->fItemCount == get_Capacity())
      this->fStorage.SetLength(ListGrowCapacity(this->fItemCount));
    T* data = this->fStorage.Data();
    std::move_backward(data + index, data + this->fItemCount, data + this->fItemCount + 1);
    data[index] = std::move(copy);
    ++this->fItemCount;
  }

  int64_t AddRange(std::span<const T> items, int64_t start = 0, int64_t count = -1) {
    const int64_t before = this->fItemCount;
    InsertRange(before, items, start, count);
    return before;
  }
  int64_t AddRange(IArray<T>* items, int64_t start = 0, int64_t count = -1) {
    const int64_t before = this->fItemCount;
    InsertRange(before, items, start, count);
    return before;
  }

  void InsertRange(int64_t index, std::span<const T> items, int64_t start = 0, int64_t count = -1) {
    if (count == 0) return;
    const auto len = static_cast<int64_t>(items.size());
    if (!CheckRangeSource(index, len, start)) return;
    const int64_t n = ListRunLength(len, start, count);
    const T* first = items.data() + start;
    const T* data = this->fStorage.Data();
    if (data && first < data + get_Capacity() && first + n > data) {
      // A run of this list's own storage: copy it before the storage moves.
      std::vector<T> copy(first, first + n);
      StoreRun(index, copy.data(), n);
    } else {
      StoreRun(index, first, n);
    }
  }

  void InsertRange(int64_t index, IArray<T>* items, int64_t start = 0, int64_t count = -1) {
    if (count == 0) return;
    const int64_t len = items ? items->get_Count() : 0;
    if (!CheckRangeSource(index, len, start)) return;
    const int64_t n = ListRunLength(len, start, count);
    // The run is read completely before the list changes, so a failing source (or this
    // list itself as the source) leaves the list as it was.
    std::vector<T> run;
    run.reserve(static_cast<size_t>(n));
    if (const TQZCustomList* same = SameClassList(items); same && n > 4) {
      run.assign(same->Items().begin() + start, same->Items().begin() + start + n);
    } else {
      for (int64_t j = 0; j < n; ++j) run.push_back(items->get_Items(start + j));
    }
    StoreRun(index, run.data(), n);
  }

  void Delete(int64_t index, int64_t count = 1) {
    this->CheckItems(index);
    if (count < 1) return;
    const int64_t n = std::min(count, this->fItemCount - index);
    T* data = this->fStorage.Data();
    std::move(data + index + n, data + this->fItemCount, data + index);
    std::fill(data + this->fItemCount - n, data + this->fItemCount, T{});
    this->fItemCount -= n;
  }

  void Exchange(int64_t index1, int64_t index2) {
    this->CheckItems(index1);
    this->CheckItems(index2);
    if (index1 == index2) return;
    using std::swap;
    swap(this->fStorage[index1], this->fStorage[index2]);
  }

  void Reverse(int64_t index = 0, int64_t count = -1) {
    this->CheckItems(index);
    const int64_t n = ListRunLength(this->fItemCount, index, count);
    T* data = this->fStorage.Data();
    std::reverse(data + index, data + index + n);
  }

  Ref<IList<T>> GetRange(int64_t index, int64_t count = -1);

  void CopyTo(IWriteArray<T>* dest, int64_t destIndex, int64_t index = 0, int64_t count = -1) {
    this->CheckItems(index);
    const int64_t n = ListRunLength(this->fItemCount, index, count);
    const int64_t destCount = dest ? dest->get_Count() : 0;
    this->CheckIndex(destIndex, destCount, "Dest.Items", destCount - 1);
    if (destIndex + n > destCount)
      CreateIndexError64(this, "Dest.Items", destIndex + n - 1, 0, destCount - 1)->Raise();
    const T* src = this->fStorage.Data() + index;
    TQZCustomList* same = SameClassList(dest);
    if (same == this) {
      std::vector<T> copy(src, src + n);
      std::copy(copy.begin(), copy.end(), this->fStorage.Data() + destIndex);
    } else if (same && n > 4) {
      std::copy(src, src + n, same->fStorage.Data() + destIndex);
    } else {
      for (int64_t j = 0; j < n; ++j) dest->set_Items(destIndex + j, src[j]);
    }
  }

  void Clear() noexcept {
    this->fItemCount = 0;
    this->fStorage.Reset();
  }

  TArray<T> ToArray() const {
    TArray<T> r;
    r.SetLength(this->fItemCount);
    std::copy(this->fStorage.Data(), this->fStorage.Data() + this->fItemCount, r.Data());
    return r;
  }

  TArray<T> ExtractArray() {
    TArray<T> r = std::move(this->fStorage);
    if (r.Length() != this->fItemCount) r.SetLength(this->fItemCount);
    this->fItemCount = 0;
    return r;
  }

  int64_t SetArray(const TArray<T>& items) {
    this->fStorage = items;
    this->fItemCount = items.Length();
    return this->fItemCount;
  }

 protected:
  void DoDispose() override {
    Clear();
    Reader::DoDispose();
  }

  // The class of list GetRange creates; the typed lists answer their own.
  virtual Ref<IList<T>> NewRangeList();

 private:
  // Checks of InsertRange; false when there is nothing to insert.
  bool CheckRangeSource(int64_t index, int64_t len, int64_t start) const {
    this->CheckIndex(index, this->fItemCount + 1, "Items", this->fItemCount);
    if (len == 0 && start == 0) return false;
    this->CheckIndex(start, len, "AItems", len - 1);
    return true;
  }

  // The list object behind intf when it is of exactly this list's class.
  TQZCustomList* SameClassList(IArray<T>* intf) const noexcept {
    if (!intf) return nullptr;
    TQZObject* obj = nullptr;
    if (!TryGetInterfaceObject(intf, obj, false) || !obj) return nullptr;
    if (typeid(*obj) != typeid(*this)) return nullptr;
    return dynamic_cast<TQZCustomList*>(obj);
  }

  void StoreRun(int64_t index, const T* run, int64_t n) {
    if (this->fItemCount + n > get_Capacity())
      this->fStorage.SetLength(ListGrowCapacity(this->fItemCount + n - 1));
    T* data = this->fStorage.Data();
    std::move_backward(data + index, data + this->fItemCount, data + this->fItemCount + n);
    std::copy(run, run + n, data + index);
    this->fItemCount += n;
  }
};

// ---------------------------------------------------------------------------------------
// Interface-counted lists (TQZInterfaceCounted, core/base/object.h): a new list has count 0; the
// first interface reference makes it 1 and the last release frees it.
template <class T>
class TQZCustomInterfacedListReader : public TQZInterfaceCounted<TQZCustomListReader<T>> {
  QZ_CLASS(TQZCustomInterfacedListReader, TQZCustomListReader<T>)

 public:
  using TQZInterfaceCounted<TQZCustomListReader<T>>::TQZInterfaceCounted;
};

template <class T>
class TQZCustomInterfacedList : public TQZInterfaceCounted<TQZCustomList<T>> {
  QZ_CLASS(TQZCustomInterfacedList, TQZCustomList<T>)

 public:
  using TQZInterfaceCounted<TQZCustomList<T>>::TQZInterfaceCounted;
};

// Publishes the five array interfaces of a list class through one entry. The entry answers
// the local typed identifiers and the wire GUIDs; IndexOf and Remove go to the virtual
// operations, so a derived list's equality applies through the interface.
template <class Base, class T>
class TQZListPublisher : public TQZImplements<Base, IList<T>> {
  using Impl = TQZImplements<Base, IList<T>>;

 public:
  using Impl::Impl;

  // The wire GUIDs are entries of their own, so queries answer them too.
  void* GetInterfaceEntry(const TGUID& iid) noexcept override {
    if (IsArrayWireIID<IList<T>>(iid)) return static_cast<IList<T>*>(this);
    return Impl::GetInterfaceEntry(iid);
  }

  int64_t get_Count() override { return Base::get_Count(); }
  T get_Items(int64_t index) override { return Base::get_Items(index); }
  void set_Count(int64_t value) override { Base::set_Count(value); }
  void set_Items(int64_t index, const T& value) override { Base::set_Items(index, value); }
  int64_t get_Capacity() override { return Base::get_Capacity(); }
  void set_Capacity(int64_t value) override { Base::set_Capacity(value); }
  int64_t Add(const T& item) override { return Base::Add(item); }
  int64_t EnsureCapacity(int64_t minimum) override { return Base::EnsureCapacity(minimum); }
  void Clear() override { Base::Clear(); }
  int64_t IndexOf(const T& item) override { return Base::IndexOf(item); }
  TArray<T> ToArray() override { return Base::ToArray(); }
  int64_t AddRange(std::span<const T> items, int64_t start = 0, int64_t count = -1) override {
    return Base::AddRange(items, start, count);
  }
  int64_t AddRange(IArray<T>* items, int64_t start = 0, int64_t count = -1) override {
    return Base::AddRange(items, start, count);
  }
  void Insert(int64_t index, const T& item) override { Base::Insert(index, item); }
  void InsertRange(int64_t index, std::span<const T> items, int64_t start = 0,
                   int64_t count = -1) override {
    Base::InsertRange(index, items, start, count);
  }
  void InsertRange(int64_t index, IArray<T>* items, int64_t start = 0,
                   int64_t count = -1) override {
    Base::InsertRange(index, items, start, count);
  }
  void Delete(int64_t index, int64_t count = 1) override { Base::Delete(index, count); }
  int64_t Remove(const T& item) override { return Base::Remove(item); }
  void Exchange(int64_t index1, int64_t index2) override { Base::Exchange(index1, index2); }
  void Reverse(int64_t index = 0, int64_t count = -1) override { Base::Reverse(index, count); }
  Ref<IList<T>> GetRange(int64_t index, int64_t count = -1) override {
    return Base::GetRange(index, count);
  }
  void CopyTo(IWriteArray<T>* dest, int64_t destIndex, int64_t index = 0,
              int64_t count = -1) override {
    Base::CopyTo(dest, destIndex, index, count);
  }
  TArray<T> ExtractArray() override { return Base::ExtractArray(); }
  int64_t SetArray(const TArray<T>& items) override { return Base::SetArray(items); }

  // The list's own IList<T> entry (counted).
  Ref<IList<T>> AsList() noexcept { return Ref<IList<T>>(static_cast<IList<T>*>(this)); }
};

// Interface-counted list publishing the five interfaces; IndexOf and Remove stay abstract.
template <class T>
class TQZInterfacedList : public TQZListPublisher<TQZCustomInterfacedList<T>, T> {
  QZ_CLASS(TQZInterfacedList, TQZCustomInterfacedList<T>)

 public:
  using TQZListPublisher<TQZCustomInterfacedList<T>, T>::TQZListPublisher;
  // A new list whose returned reference is its only one.
  static Ref<IList<T>> New() { return qz::Make<TQZInterfacedList>()->AsList(); }
  static Ref<IList<T>> New(int64_t capacity) {
    return qz::Make<TQZInterfacedList>(capacity)->AsList();
  }
};

// Creator-owned list: qz::New<TQZList<T>>() ... Free(); interface references add to it.
template <class T>
class TQZList : public TQZListPublisher<TQZCustomList<T>, T> {
  QZ_CLASS(TQZList, TQZCustomList<T>)

 public:
  using TQZListPublisher<TQZCustomList<T>, T>::TQZListPublisher;
};

template <class T>
Ref<IList<T>> TQZCustomList<T>::NewRangeList() {
  return TQZInterfacedList<T>::New();
}

template <class T>
Ref<IList<T>> TQZCustomList<T>::GetRange(int64_t index, int64_t count) {
  this->CheckItems(index);
  const int64_t n = ListRunLength(this->fItemCount, index, count);
  Ref<IList<T>> r = NewRangeList();
  r->set_Count(n);
  for (int64_t j = 0; j < n; ++j) r->set_Items(j, this->fStorage[index + j]);
  return r;
}

// ---------------------------------------------------------------------------------------
// Typed lists: interface-counted, publishing the five interfaces, searching with Eq.
template <class T, class Eq, class Self>
class TQZTypedList : public TQZListPublisher<TQZCustomInterfacedList<T>, T> {
  using Publisher = TQZListPublisher<TQZCustomInterfacedList<T>, T>;

 public:
  using Publisher::Publisher;

  static Ref<IList<T>> New() { return qz::Make<Self>()->AsList(); }
  static Ref<IList<T>> New(int64_t capacity) { return qz::Make<Self>(capacity)->AsList(); }

  int64_t IndexOf(const T& item) override {
    const T* data = this->fStorage.Data();
    for (int64_t i = 0; i < this->fItemCount; ++i)
      if (Eq{}(data[i], item)) return i;
    return -1;
  }
  int64_t Remove(const T& item) override {
    const int64_t i = IndexOf(item);
    if (i >= 0) this->Delete(i, 1);
    return i;
  }

 protected:
  // A class derived from a typed list gets the plain interfaced list back.
  Ref<IList<T>> NewRangeList() override {
    if (typeid(*this) == typeid(Self)) return New();
    return TQZInterfacedList<T>::New();
  }
};

struct TQZSameValue {
  template <class A>
  bool operator()(const A& a, const A& b) const {
    return a == b;
  }
};
// Ordered numeric equality: NaN equals nothing; +0 and -0 are equal.
struct TQZFloatEquality {
  bool operator()(double a, double b) const noexcept { return a == b; }
};
// The same reference value; no identity query.
struct TQZSameReference {
  template <class I>
  bool operator()(const Ref<I>& a, const Ref<I>& b) const noexcept {
    return a.get() == b.get();
  }
};

// The equality of the variant operators (values of different kinds compared as those
// convert them); a comparison error passes through. Defined with the value handlers.
bool VarEqualByOperator(const Variant& a, const Variant& b);
struct TQZVariantEquality {
  bool operator()(const Variant& a, const Variant& b) const { return VarEqualByOperator(a, b); }
};

#define QZ_TYPED_LIST(Name, Eq)                       \
  template <class T>                                  \
  class Name : public TQZTypedList<T, Eq, Name<T>> {  \
    QZ_CLASS(Name, TQZCustomInterfacedList<T>)        \
                                                      \
   public:                                            \
    using TQZTypedList<T, Eq, Name<T>>::TQZTypedList; \
  };

QZ_TYPED_LIST(TQZInterfaceList, TQZSameReference)
QZ_TYPED_LIST(TQZFloatList, TQZFloatEquality)
QZ_TYPED_LIST(TQZIntegerList, TQZSameValue)
QZ_TYPED_LIST(TQZBaseIntList, TQZSameValue)
QZ_TYPED_LIST(TQZStringList, TQZSameValue)
// The variant operators' equality decides; its errors pass through and change nothing.
QZ_TYPED_LIST(TQZVariantList, TQZVariantEquality)
QZ_TYPED_LIST(TQZPointerList, TQZSameValue)
// Holds objects without owning or referencing them.
QZ_TYPED_LIST(TQZObjectList, TQZSameValue)

#undef QZ_TYPED_LIST

// The element types of the module's own lists.
using TQZInterfaceListOf = TQZInterfaceList<Ref<IUnknown>>;
using TQZFloatListOf = TQZFloatList<double>;
using TQZIntegerListOf = TQZIntegerList<int32_t>;
using TQZBaseIntListOf = TQZBaseIntList<int64_t>;
using TQZStringListOf = TQZStringList<std::string>;
using TQZVariantListOf = TQZVariantList<Variant>;
using TQZPointerListOf = TQZPointerList<void*>;
using TQZObjectListOf = TQZObjectList<TQZObject*>;

extern template class TQZInterfaceList<Ref<IUnknown>>;
extern template class TQZFloatList<double>;
extern template class TQZIntegerList<int32_t>;
extern template class TQZBaseIntList<int64_t>;
extern template class TQZStringList<std::string>;
extern template class TQZVariantList<Variant>;
extern template class TQZPointerList<void*>;
extern template class TQZObjectList<TQZObject*>;

}  // namespace qz
