// Ordered key sets for counting, grouping and joining: AVL trees whose nodes (links, key and an
// optional data area of DataSize bytes) live in one block of a TQZHeap (normally a linear heap),
// one class per key type. Balancing, search, deletion and iteration are those of TQZAVLTree.
//
// Keys are unique; FindOrAdd returns the node of an equal key (existed true) or links a new,
// zero-filled node holding a copy of the key. Doubles and date-times order by core's total order
// (NaN before every number, all NaNs equal); Variants by VarCompareValues (Null and Empty first).
// FindOrAddVariant of a typed tree ignores Null and Empty (nil, nothing added), except the
// None tree, whose one node every value reaches.
//
// A tree never owns its heap. To drop a tree built in a linear heap at once, clear it inside
// HeapScope(heap, ...): the nodes are finalised (strings and Variants released) and the heap
// drops its blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/containers/avl_tree.h"
#include "core/values/variant.h"
#include "data/table/sys_heap.h"
#include "data/table/tuple.h"

namespace qz {

// A tree whose nodes come from a heap (nil: the process memory manager).
class TQZHeapAVLTree : public TQZAVLTree {
 public:
  explicit TQZHeapAVLTree(const TQZAVLTreeNodeLayout& layout) noexcept : TQZAVLTree(layout) {}
  ~TQZHeapAVLTree() override;

  TQZHeap* Heap() const noexcept { return fHeap; }
  // Nothing when unchanged; else the tree is cleared into the old heap, then uses the new one.
  void SetHeap(TQZHeap* heap);

  // The layout of a node holding a key of keySize bytes directly behind the links.
  static TQZAVLTreeNodeLayout KeyLayout(int32_t keySize) noexcept;

 protected:
  virtual void HeapChanged() {}
  void* AllocNode(int32_t size, bool zero) override;
  void FreeNode(void* node) noexcept override;

 private:
  TQZHeap* fHeap = nullptr;
};

// A tree keyed by one value type, fed with Variants.
class TQZTypedAVLTree : public TQZHeapAVLTree {
 public:
  using TQZHeapAVLTree::TQZHeapAVLTree;
  // The node of v converted to the tree's key type; nil (nothing added) for Null and Empty.
  // A failed conversion raises the Variant conversion error and leaves the tree unchanged.
  virtual void* FindOrAddVariant(const Variant& v, bool& existed) = 0;
  void* FindOrAddVariant(const Variant& v) {
    bool existed;
    return FindOrAddVariant(v, existed);
  }
};

// No key: the tree holds at most one node, which every value reaches (Null included).
class TQZNoneAVLTree final : public TQZTypedAVLTree {
 public:
  TQZNoneAVLTree() noexcept;
  using TQZTypedAVLTree::FindOrAddVariant;
  void* FindOrAddVariant(const Variant& v, bool& existed) override;

 protected:
  void InitNodeKey(void* node, const void* key) override;
  int32_t Compare(const void* key, const void* nodeKey) override;
};

// False before True.
class TQZBooleanAVLTree final : public TQZTypedAVLTree {
 public:
  TQZBooleanAVLTree() noexcept;
  void* FindOrAddBoolean(bool key, bool& existed);
  void* FindOrAddBoolean(bool key) {
    bool existed;
    return FindOrAddBoolean(key, existed);
  }
  using TQZTypedAVLTree::FindOrAddVariant;
  void* FindOrAddVariant(const Variant& v, bool& existed) override;
  bool BooleanKey(void* node) const noexcept {
    return *static_cast<const uint8_t*>(KeyOf(node)) != 0;
  }

 protected:
  void InitNodeKey(void* node, const void* key) override;
  int32_t Compare(const void* key, const void* nodeKey) override;
};

// Signed 64-bit keys.
class TQZValueIntAVLTree final : public TQZTypedAVLTree {
 public:
  TQZValueIntAVLTree() noexcept;
  void* FindOrAddInteger(int64_t key, bool& existed);
  void* FindOrAddInteger(int64_t key) {
    bool existed;
    return FindOrAddInteger(key, existed);
  }
  void* FindOrAddInteger(int32_t key) { return FindOrAddInteger(static_cast<int64_t>(key)); }
  void* FindOrAddInteger(int32_t key, bool& existed) {
    return FindOrAddInteger(static_cast<int64_t>(key), existed);
  }
  void* FindInteger(int64_t key);
  // The node with the greatest key not above key, or nil.
  void* FindIntegerFloor(int64_t key);
  // Removes the node of key; false when there is none.
  bool DeleteInteger(int64_t key);
  using TQZTypedAVLTree::FindOrAddVariant;
  void* FindOrAddVariant(const Variant& v, bool& existed) override;
  int64_t IntegerKey(void* node) const noexcept {
    return *static_cast<const int64_t*>(KeyOf(node));
  }

 protected:
  void InitNodeKey(void* node, const void* key) override;
  int32_t Compare(const void* key, const void* nodeKey) override;
};

// Double keys, compared through a replaceable function (core's NaN-first total order by default).
class TQZFloatAVLTree : public TQZTypedAVLTree {
 public:
  using TCompareFunc = int (*)(double a, double b);
  TQZFloatAVLTree() noexcept;
  void* FindOrAddFloat(double key, bool& existed);
  void* FindOrAddFloat(double key) {
    bool existed;
    return FindOrAddFloat(key, existed);
  }
  using TQZTypedAVLTree::FindOrAddVariant;
  void* FindOrAddVariant(const Variant& v, bool& existed) override;
  double FloatKey(void* node) const noexcept { return *static_cast<const double*>(KeyOf(node)); }
  TCompareFunc CompareFunc() const noexcept { return fCompare; }
  // Set before the first key is added.
  void SetCompareFunc(TCompareFunc f) noexcept { fCompare = f; }

 protected:
  void InitNodeKey(void* node, const void* key) override;
  int32_t Compare(const void* key, const void* nodeKey) override;

 private:
  TCompareFunc fCompare;
};

// Date-time keys (days as a Double), ordered as the Float tree.
class TQZDateTimeAVLTree final : public TQZFloatAVLTree {
 public:
  TQZDateTimeAVLTree() noexcept = default;
  void* FindOrAddDateTime(double key, bool& existed) { return FindOrAddFloat(key, existed); }
  void* FindOrAddDateTime(double key) { return FindOrAddFloat(key); }
  using TQZTypedAVLTree::FindOrAddVariant;
  void* FindOrAddVariant(const Variant& v, bool& existed) override;
  double DateTimeKey(void* node) const noexcept { return FloatKey(node); }
};

// String keys, each node holding its own copy; ordered by bytes (case respected) unless a
// compare method is set.
class TQZStringAVLTree final : public TQZTypedAVLTree {
 public:
  using TCompareProc = int32_t (*)(void* context, std::string_view a, std::string_view b);
  TQZStringAVLTree() noexcept;
  ~TQZStringAVLTree() override;
  void* FindOrAddString(std::string_view key, bool& existed);
  void* FindOrAddString(std::string_view key) {
    bool existed;
    return FindOrAddString(key, existed);
  }
  using TQZTypedAVLTree::FindOrAddVariant;
  void* FindOrAddVariant(const Variant& v, bool& existed) override;
  const std::string& StringKey(void* node) const noexcept {
    return *static_cast<const std::string*>(KeyOf(node));
  }
  // Set before the first key is added; nil restores the byte order.
  void SetOnCompare(TCompareProc proc, void* context) noexcept {
    fOnCompare = proc;
    fOnCompareContext = context;
  }

 protected:
  void NotifyCallback(void* node) override;
  void NotifyDestroyCallback(void* node) override;
  void InitNodeKey(void* node, const void* key) override;
  int32_t Compare(const void* key, const void* nodeKey) override;

 private:
  TCompareProc fOnCompare = nullptr;
  void* fOnCompareContext = nullptr;
};

// Variant keys (by-reference Variants are followed), ordered by VarCompareValues (case
// respected) unless a compare method is set.
class TQZVariantAVLTree final : public TQZTypedAVLTree {
 public:
  using TCompareProc = int32_t (*)(void* context, const Variant* a, const Variant* b);
  TQZVariantAVLTree() noexcept;
  ~TQZVariantAVLTree() override;
  void* FindOrAddKey(const Variant& key, bool& existed);
  void* FindOrAddKey(const Variant& key) {
    bool existed;
    return FindOrAddKey(key, existed);
  }
  using TQZTypedAVLTree::FindOrAddVariant;
  void* FindOrAddVariant(const Variant& v, bool& existed) override;
  const Variant& VariantKey(void* node) const noexcept {
    return *static_cast<const Variant*>(KeyOf(node));
  }
  void SetOnCompare(TCompareProc proc, void* context) noexcept {
    fOnCompare = proc;
    fOnCompareContext = context;
  }

 protected:
  void NotifyCallback(void* node) override;
  void NotifyDestroyCallback(void* node) override;
  void InitNodeKey(void* node, const void* key) override;
  int32_t Compare(const void* key, const void* nodeKey) override;

 private:
  TCompareProc fOnCompare = nullptr;
  void* fOnCompareContext = nullptr;
};

// Keys are whole tuples of one layout, ordered column by column with nulls first (strings
// through the layout's format settings). Each node owns a tuple in the layout's heap, made empty
// when the node is created and freed with it unless the tuples are kept (an owner that took
// them frees them). Nothing checks that a search tuple has the tree's layout.
class TQZTupleAVLTree : public TQZHeapAVLTree {
 public:
  // The tree's heap is set first; the tree owns a layout made in that heap.
  explicit TQZTupleAVLTree(std::span<const TQZDataType> dataTypes,
                           const TQZLocaleSettings* formatSettings = nullptr,
                           TQZHeap* heap = nullptr);
  // Uses metaData without owning it; it must outlive the tree.
  TQZTupleAVLTree(TQZTupleMetaData* metaData, bool keepTuples, TQZHeap* heap);
  ~TQZTupleAVLTree() override;

  TQZTupleMetaData* MetaData() const noexcept { return fMetaData; }
  bool SharedMetaData() const noexcept { return !fOwnedMetaData; }
  bool KeepTuples() const noexcept { return fKeepTuples; }
  void SetKeepTuples(bool keep) noexcept { fKeepTuples = keep; }

  void* FindOrAddTuple(const uint8_t* data, bool& existed) { return FindOrAdd(&data, existed); }
  void* FindOrAddTuple(const TQZTuple& key, bool& existed) {
    return FindOrAddTuple(key.Data, existed);
  }
  void* FindOrAddTuple(const TQZTuple& key) {
    bool existed;
    return FindOrAddTuple(key.Data, existed);
  }
  void* FindTuple(const TQZTuple& key) {
    const uint8_t* data = key.Data;
    return Find(&data);
  }
  // The node's own tuple data.
  uint8_t* TupleOf(void* node) const noexcept { return *static_cast<uint8_t**>(KeyOf(node)); }

 protected:
  void HeapChanged() override;
  void NotifyCallback(void* node) override;
  void NotifyDestroyCallback(void* node) override;
  void InitNodeKey(void* node, const void* key) override;
  int32_t Compare(const void* key, const void* nodeKey) override;

 private:
  std::unique_ptr<TQZTupleMetaData> fOwnedMetaData;
  TQZTupleMetaData* fMetaData = nullptr;
  bool fKeepTuples = false;
};

}  // namespace qz
