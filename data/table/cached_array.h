// Cached arrays: reference-counted growable vectors of one plain item type that keep spare
// capacity between resizes and answer IArray<T>, IWriteArray<T> and IArrayBuilder<T>
// (core/containers/arrays.h). Algorithms hand them between objects by reference instead of
// copying large vectors. Nothing is paged: "cached" is the kept capacity.
//
//   TQZCachedVector<T>           the one generic class
//   TQZBaseIntCachedArray        int64_t         TQZFloatCachedArray    double
//   TQZByteCachedArray           uint8_t         TQZPointerCachedArray  void* (not owned)
//   TQZStringCachedArray         std::string (via TQZCustomStringCachedArray)
//   TBaseIntSeqArray             read-only IArray<int64_t> of 0, 1, ..., Count - 1
//
// Growth: Add on a full array grows by GrowDelta(Count) (core/containers/lists.h); SetCount
// beyond the capacity allocates exactly N on an empty array, else N + GrowDelta(old Count).
// Plain items beyond the old count are left as the buffer holds them after growth (callers
// write before they read); the string array's new slots are empty strings. A plain buffer made
// at once (on an array without one) of large_buffer_detail::kKeptFrom bytes or more, and every
// buffer of that size a growth or cut of it makes, is a large block (large_buffer.h): the
// C library would map so large a buffer afresh every time and fault its pages in one by one,
// where a block released is kept warm for the next array of about its size (a row mapping
// made again for a table sorted again). An array grown from a smaller buffer keeps growing
// by the C library's reallocation, which moves a mapped buffer without copying it.
//
// The interface methods check item indexes against Count (the arrays cross the remote wire);
// hot loops use the unchecked Data()/operator[] of the class. Not thread-safe apart from the
// reference count: one thread fills an array, several may then read it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

#include "core/base/object.h"
#include "core/containers/arrays.h"
#include "core/containers/large_buffer.h"
#include "core/containers/lists.h"
#include "core/errors/except_utils.h"

namespace qz {

// ---------------------------------------------------------------------------------------
template <class T>
class TQZCachedVector : public TQZImplements<TQZCustomInterfacedObject, IArrayBuilder<T>> {
  QZ_CLASS(TQZCachedVector, TQZCustomInterfacedObject)
  using Impl = TQZImplements<TQZCustomInterfacedObject, IArrayBuilder<T>>;

  // Plain items are moved by reallocation and left undefined when added; managed ones (the
  // strings) are constructed in every slot of the capacity and released when cut off.
  static constexpr bool kPlain = std::is_trivially_copyable_v<T>;

 public:
  TQZCachedVector() noexcept = default;

  // ---- the class's own, unchecked access (callers keep below Count) ----
  int64_t Count() const noexcept { return fCount; }
  int64_t Capacity() const noexcept { return fCapacity; }
  T* Data() noexcept { return fItems; }
  const T* Data() const noexcept { return fItems; }
  T& operator[](int64_t i) noexcept { return fItems[i]; }
  const T& operator[](int64_t i) const noexcept { return fItems[i]; }
  std::span<T> Items() noexcept { return {fItems, static_cast<size_t>(fCount)}; }
  std::span<const T> Items() const noexcept { return {fItems, static_cast<size_t>(fCount)}; }

  // The array's own builder entry (counted).
  Ref<IArrayBuilder<T>> AsBuilder() noexcept {
    return Ref<IArrayBuilder<T>>(static_cast<IArrayBuilder<T>*>(this));
  }

  // ---- IArrayLength, IArray<T>, IWriteArray<T>, IArrayBuilder<T> ----
  // Final, so calls through the class (not the interface) are direct.
  int64_t get_Count() final { return fCount; }
  T get_Items(int64_t index) final {
    CheckIndex(index);
    return fItems[index];
  }
  void set_Count(int64_t n) final {
    if (n == fCount) return;
    if (n < 0) CreateMoreOrEqualError64(this, "Value", n, 0)->Raise();
    if (n < fCount) ReleaseItems(n, fCount);
    if (n > fCapacity) Reallocate(fCount == 0 ? n : AddCapped(n, GrowDelta(fCount)));
    fCount = n;
  }
  void set_Items(int64_t index, const T& value) final {
    CheckIndex(index);
    fItems[index] = value;
  }
  int64_t get_Capacity() final { return fCapacity; }
  void set_Capacity(int64_t n) final {
    if (n == fCapacity) return;
    if (n < 0) CreateMoreOrEqualError64(this, "Value", n, 0)->Raise();
    if (n < fCount) set_Count(n);
    Reallocate(n);
  }
  int64_t Add(const T& value) final {
    if (fCount == fCapacity) {
      T copy = value;  // value may live in the buffer about to move
      Reallocate(fCount + GrowDelta(fCount));
      fItems[fCount] = std::move(copy);
    } else {
      fItems[fCount] = value;
    }
    return fCount++;
  }
  // The buffer of an array without one made for n items as a large block of a pass run again
  // and again (large_buffer.h's kForRepeats: kept warm once released, from its kRepeatedFrom
  // bytes on), it and every buffer a later growth or cut makes: the row mapping a sort makes
  // again for a table sorted again.
  void SetCapacityForRepeats(int64_t n) {
    // Managed items (the strings) have no large blocks.
    if (kPlain && !fItems) fRepeated = true;
    set_Capacity(n);
  }
  int64_t EnsureCapacity(int64_t n) final {
    if (fCapacity < n) set_Capacity(n);
    return fCapacity;
  }
  void Clear() final { FreeBuffer(); }

  // The wire GUIDs of the three interfaces answer too (one entry for all).
  void* GetInterfaceEntry(const TGUID& iid) noexcept override {
    if (IsArrayWireIID<IArrayBuilder<T>>(iid)) return static_cast<IArrayBuilder<T>*>(this);
    return Impl::GetInterfaceEntry(iid);
  }

 protected:
  ~TQZCachedVector() override { FreeBuffer(); }
  void DoDispose() override {
    FreeBuffer();
    Impl::DoDispose();
  }

 private:
  void CheckIndex(int64_t index) const {
    // Unsigned compare: a negative index fails the same test as one too large.
    if (static_cast<uint64_t>(index) >= static_cast<uint64_t>(fCount))
      CreateIndexError64(this, "Items", index, 0, fCount - 1)->Raise();
  }

  static int64_t AddCapped(int64_t a, int64_t b) noexcept {
    return a > std::numeric_limits<int64_t>::max() - b ? std::numeric_limits<int64_t>::max()
                                                       : a + b;
  }

  // The release hook: managed items of [from, to) become empty.
  void ReleaseItems(int64_t from, int64_t to) noexcept {
    if constexpr (!kPlain) {
      for (int64_t i = from; i < to; ++i) fItems[i] = T{};
    }
  }

  // The buffer becomes n items; the first min(n, Count) keep their values. Count is not
  // changed here (callers cut it first).
  void Reallocate(int64_t n) {
    if (n == 0) {
      FreeBuffer();
      return;
    }
    if (static_cast<uint64_t>(n) > std::numeric_limits<size_t>::max() / sizeof(T))
      OutOfMemoryError();
    const size_t bytes = static_cast<size_t>(n) * sizeof(T);
    if constexpr (kPlain) {
      if (fLargeBytes > 0 || (!fItems && (fRepeated || bytes >= large_buffer_detail::kKeptFrom))) {
        ReallocateLarge(n, bytes);
      } else {
        void* p = std::realloc(fItems, bytes);
        if (!p) OutOfMemoryError();
        fItems = static_cast<T*>(p);
      }
    } else {
      T* p = static_cast<T*>(::operator new (bytes, std::align_val_t{alignof(T)}, std::nothrow));
      if (!p) OutOfMemoryError();
      const int64_t keep = std::min(n, fCount);
      std::uninitialized_move_n(fItems, keep, p);
      std::uninitialized_value_construct_n(p + keep, n - keep);
      DestroyBuffer();
      fItems = p;
    }
    fCapacity = n;
  }

  // A plain buffer of n items as a large block (a smaller one from the C library once it is cut
  // below the blocks' size), holding the first min(n, Capacity) items of the old one.
  void ReallocateLarge(int64_t n, size_t bytes) {
    void* p = nullptr;
    size_t got = bytes;
    if (fRepeated || bytes >= large_buffer_detail::kKeptFrom) {
      try {
        p = large_buffer_detail::Allocate(got, fRepeated);
      } catch (const std::bad_alloc&) {
        OutOfMemoryError();
      }
    } else {
      got = 0;
      p = std::malloc(bytes);
      if (!p) OutOfMemoryError();
    }
    if (fItems) std::memcpy(p, fItems, static_cast<size_t>(std::min(n, fCapacity)) * sizeof(T));
    DestroyBuffer();
    fItems = static_cast<T*>(p);
    fLargeBytes = got;
  }

  void DestroyBuffer() noexcept {
    if (!fItems) return;
    if constexpr (kPlain) {
      if (fLargeBytes > 0)
        large_buffer_detail::Release(fItems, fLargeBytes, fRepeated);
      else
        std::free(fItems);
      fLargeBytes = 0;
    } else {
      std::destroy_n(fItems, fCapacity);
      ::operator delete (fItems, std::align_val_t{alignof(T)});
    }
    fItems = nullptr;
  }

  void FreeBuffer() noexcept {
    DestroyBuffer();
    fCapacity = 0;
    fCount = 0;
  }

  T* fItems = nullptr;
  int64_t fCapacity = 0;
  int64_t fCount = 0;
  size_t fLargeBytes = 0;  // of the large block fItems is (0: none, fItems from the C library)
  bool fRepeated = false;  // its large blocks are a repeated pass's (SetCapacityForRepeats)
};

// ---------------------------------------------------------------------------------------
// The members.
class TQZBaseIntCachedArray : public TQZCachedVector<int64_t> {
  QZ_CLASS(TQZBaseIntCachedArray, TQZCachedVector<int64_t>)
};
class TQZFloatCachedArray : public TQZCachedVector<double> {
  QZ_CLASS(TQZFloatCachedArray, TQZCachedVector<double>)
};
class TQZByteCachedArray : public TQZCachedVector<uint8_t> {
  QZ_CLASS(TQZByteCachedArray, TQZCachedVector<uint8_t>)
};
class TQZPointerCachedArray : public TQZCachedVector<void*> {
  QZ_CLASS(TQZPointerCachedArray, TQZCachedVector<void*>)
};
class TQZCustomStringCachedArray : public TQZCachedVector<std::string> {
  QZ_CLASS(TQZCustomStringCachedArray, TQZCachedVector<std::string>)
};
class TQZStringCachedArray : public TQZCustomStringCachedArray {
  QZ_CLASS(TQZStringCachedArray, TQZCustomStringCachedArray)
};

extern template class TQZCachedVector<int64_t>;
extern template class TQZCachedVector<double>;
extern template class TQZCachedVector<uint8_t>;
extern template class TQZCachedVector<void*>;
extern template class TQZCachedVector<std::string>;

// ---------------------------------------------------------------------------------------
// A read-only array of native integers that holds only its count: item i is i.
class TBaseIntSeqArray : public TQZImplements<TQZCustomInterfacedObject, IArray<int64_t>> {
  QZ_CLASS(TBaseIntSeqArray, TQZCustomInterfacedObject)

 public:
  explicit TBaseIntSeqArray(int64_t count) noexcept : fCount(count) {}
  int64_t get_Count() override { return fCount; }
  int64_t get_Items(int64_t index) override { return index; }
  void* GetInterfaceEntry(const TGUID& iid) noexcept override;

 private:
  int64_t fCount;
};

// ---------------------------------------------------------------------------------------
// Routines over a variable that holds an array.
//
// Object variables (Ref<Member>) and interface variables (Ref<IArrayBuilder<T>>):
// - New...: an empty array into the variable;
// - Reset...: Clear the array the interface variable holds, or create an empty one;
// - Set...Length (object variable): nil and N > 0: create, capacity exactly N, Count N;
//   assigned and N > 0 and N != Count: SetCount(N); N = 0: drop the array (variable nil);
// - Set...Length (interface variable): nil and N > 0: as above; assigned and N != Count:
//   N > 0 SetCount(N), N = 0 drop the reference (variable nil); assigned and N = Count:
//   nothing.

template <class A>
void NewCachedArray(Ref<A>& var) {
  var = Make<A>();
}

template <class A, class T>
void CreateCachedArray(Ref<IArrayBuilder<T>>& var) {
  var = Make<A>()->AsBuilder();
}

template <class A, class T>
void ResetCachedArray(Ref<IArrayBuilder<T>>& var) {
  if (var) {
    var->Clear();
  } else {
    CreateCachedArray<A>(var);
  }
}

template <class A>
void SetCachedArrayLength(Ref<A>& var, int64_t n) {
  if (n <= 0) {
    var.reset();
    return;
  }
  if (!var) {
    Ref<A> a = Make<A>();
    a->set_Capacity(n);
    a->set_Count(n);
    var = std::move(a);
  } else if (n != var->Count()) {
    var->set_Count(n);
  }
}

template <class A, class T>
void SetCachedArrayLength(Ref<IArrayBuilder<T>>& var, int64_t n) {
  if (!var) {
    if (n <= 0) return;
    Ref<A> a = Make<A>();
    a->set_Capacity(n);
    a->set_Count(n);
    var = a->AsBuilder();
  } else if (n != var->get_Count()) {
    if (n > 0) {
      var->set_Count(n);
    } else {
      var.reset();
    }
  }
}

// The system's names of the routines.
inline void NewBaseIntArray(Ref<TQZBaseIntCachedArray>& var) { NewCachedArray(var); }
inline void CreateIntArray(Ref<IArrayBuilder<int64_t>>& var) {
  CreateCachedArray<TQZBaseIntCachedArray>(var);
}
inline void ResetIntArray(Ref<IArrayBuilder<int64_t>>& var) {
  ResetCachedArray<TQZBaseIntCachedArray>(var);
}
inline void SetBaseIntArrayLength(Ref<TQZBaseIntCachedArray>& var, int64_t n) {
  SetCachedArrayLength(var, n);
}
inline void SetIntArrayLength(Ref<IArrayBuilder<int64_t>>& var, int64_t n) {
  SetCachedArrayLength<TQZBaseIntCachedArray>(var, n);
}

inline void NewFloatArray(Ref<TQZFloatCachedArray>& var) { NewCachedArray(var); }
inline void CreateFloatArray(Ref<IArrayBuilder<double>>& var) {
  CreateCachedArray<TQZFloatCachedArray>(var);
}
inline void ResetFloatArray(Ref<IArrayBuilder<double>>& var) {
  ResetCachedArray<TQZFloatCachedArray>(var);
}
inline void SetFloatArrayLength(Ref<IArrayBuilder<double>>& var, int64_t n) {
  SetCachedArrayLength<TQZFloatCachedArray>(var, n);
}

inline void NewByteArray(Ref<TQZByteCachedArray>& var) { NewCachedArray(var); }
inline void CreateByteArray(Ref<IArrayBuilder<uint8_t>>& var) {
  CreateCachedArray<TQZByteCachedArray>(var);
}
inline void ResetByteArray(Ref<IArrayBuilder<uint8_t>>& var) {
  ResetCachedArray<TQZByteCachedArray>(var);
}

inline void NewPointerArray(Ref<TQZPointerCachedArray>& var) { NewCachedArray(var); }
inline void CreatePointerArray(Ref<IArrayBuilder<void*>>& var) {
  CreateCachedArray<TQZPointerCachedArray>(var);
}
inline void ResetPointerArray(Ref<IArrayBuilder<void*>>& var) {
  ResetCachedArray<TQZPointerCachedArray>(var);
}
inline void SetPointerArrayLength(Ref<IArrayBuilder<void*>>& var, int64_t n) {
  SetCachedArrayLength<TQZPointerCachedArray>(var, n);
}

inline void NewStringArray(Ref<TQZStringCachedArray>& var) { NewCachedArray(var); }
inline void CreateStringArray(Ref<IArrayBuilder<std::string>>& var) {
  CreateCachedArray<TQZStringCachedArray>(var);
}
inline void ResetStringArray(Ref<IArrayBuilder<std::string>>& var) {
  ResetCachedArray<TQZStringCachedArray>(var);
}
inline void SetStringArrayLength(Ref<TQZStringCachedArray>& var, int64_t n) {
  SetCachedArrayLength(var, n);
}

// Zeroes the first Count items.
void ZeroIntArray(TQZBaseIntCachedArray& a) noexcept;
// Calls fn with the address of item i (unchecked, as the class's operator[]).
template <class F>
decltype(auto) WithIntItem(TQZBaseIntCachedArray& a, int64_t i, F&& fn) {
  return std::forward<F>(fn)(&a[i]);
}
// The length of a plain dynamic array of native integers; nothing when it already has it.
void SetIntDynArrayLength(TArray<int64_t>& a, int64_t n);

// ---------------------------------------------------------------------------------------
// Reusable-buffer cache: a shared cell keeps one finished buffer for the next caller, and
// concurrent callers never share one. TakeSharedBuffer:
//   1. drops what var holds;
//   2. takes the cell's buffer by an atomic exchange (the cell becomes empty), copying it
//      when another holder still references it;
//   3. fill(var) fills it; makeUnique copies it afterwards when it is shared;
//   4. when the cell is still empty, publishes one more reference to var's buffer by
//      compare-and-swap from empty; when another thread published first, drops its own.
// TakeSharedBufferST is the single-threaded twin with plain reads and writes.
class TQZSharedIntBuffer {
 public:
  TQZSharedIntBuffer() noexcept = default;
  TQZSharedIntBuffer(const TQZSharedIntBuffer&) = delete;
  TQZSharedIntBuffer& operator=(const TQZSharedIntBuffer&) = delete;
  ~TQZSharedIntBuffer() { delete fCell.load(std::memory_order_acquire); }

  // Whether the cell holds a buffer now.
  bool Holds() const noexcept { return fCell.load(std::memory_order_acquire) != nullptr; }

 private:
  template <class F>
  friend void TakeSharedBuffer(TQZSharedIntBuffer&, F&&, TArray<int64_t>&, bool);
  template <class F>
  friend void TakeSharedBufferST(TQZSharedIntBuffer&, F&&, TArray<int64_t>&, bool);

  static void MakeUnique(TArray<int64_t>& a) {
    if (a.RefCount() > 1) a.SetLength(a.Length());  // a shared block is copied
  }

  std::atomic<TArray<int64_t>*> fCell{nullptr};
};

template <class F>
void TakeSharedBuffer(TQZSharedIntBuffer& cell, F&& fill, TArray<int64_t>& var, bool makeUnique) {
  var.Reset();
  if (TArray<int64_t>* held = cell.fCell.exchange(nullptr, std::memory_order_acq_rel)) {
    var = std::move(*held);
    delete held;
    TQZSharedIntBuffer::MakeUnique(var);
  }
  std::forward<F>(fill)(var);
  if (makeUnique) TQZSharedIntBuffer::MakeUnique(var);
  if (cell.fCell.load(std::memory_order_acquire) == nullptr && !var.Empty()) {
    auto* published = new TArray<int64_t>(var);
    TArray<int64_t>* expected = nullptr;
    if (!cell.fCell.compare_exchange_strong(expected, published, std::memory_order_acq_rel))
      delete published;
  }
}

template <class F>
void TakeSharedBufferST(TQZSharedIntBuffer& cell, F&& fill, TArray<int64_t>& var, bool makeUnique) {
  var.Reset();
  if (TArray<int64_t>* held = cell.fCell.load(std::memory_order_relaxed)) {
    cell.fCell.store(nullptr, std::memory_order_relaxed);
    var = std::move(*held);
    delete held;
    TQZSharedIntBuffer::MakeUnique(var);
  }
  std::forward<F>(fill)(var);
  if (makeUnique) TQZSharedIntBuffer::MakeUnique(var);
  if (cell.fCell.load(std::memory_order_relaxed) == nullptr && !var.Empty())
    cell.fCell.store(new TArray<int64_t>(var), std::memory_order_relaxed);
}

}  // namespace qz
