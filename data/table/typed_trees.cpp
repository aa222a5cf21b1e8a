#include "data/table/typed_trees.h"

#include <new>

#include "core/platform/sysutils.h"
#include "core/values/value_convert.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// TQZHeapAVLTree

TQZHeapAVLTree::~TQZHeapAVLTree() {
  try {
    TQZHeapAVLTree::Clear();
  } catch (...) {
  }
}

void TQZHeapAVLTree::SetHeap(TQZHeap* heap) {
  if (heap == fHeap) return;
  Clear();
  fHeap = heap;
  HeapChanged();
}

TQZAVLTreeNodeLayout TQZHeapAVLTree::KeyLayout(int32_t keySize) noexcept {
  TQZAVLTreeNodeLayout layout;
  layout.KeyOffset = kNodeHeaderSize;
  layout.DataOffset = kNodeHeaderSize + keySize;
  layout.NodeSize = layout.DataOffset;
  return layout;
}

void* TQZHeapAVLTree::AllocNode(int32_t size, bool zero) { return HeapAllocMem(fHeap, size, zero); }

// A heap that refuses a node it handed out is corrupt: the invalid-pointer error ends the
// process here (FreeNode cannot raise).
void TQZHeapAVLTree::FreeNode(void* node) noexcept { HeapFreeMem(fHeap, node); }

// ---------------------------------------------------------------------------------------
// TQZNoneAVLTree

TQZNoneAVLTree::TQZNoneAVLTree() noexcept : TQZTypedAVLTree(KeyLayout(0)) {}

void* TQZNoneAVLTree::FindOrAddVariant(const Variant& /*v*/, bool& existed) {
  return FindOrAdd(nullptr, existed);
}

void TQZNoneAVLTree::InitNodeKey(void* /*node*/, const void* /*key*/) {}

int32_t TQZNoneAVLTree::Compare(const void* /*key*/, const void* /*nodeKey*/) { return 0; }

// ---------------------------------------------------------------------------------------
// TQZBooleanAVLTree

TQZBooleanAVLTree::TQZBooleanAVLTree() noexcept : TQZTypedAVLTree(KeyLayout(1)) {}

void* TQZBooleanAVLTree::FindOrAddBoolean(bool key, bool& existed) {
  const uint8_t k = key ? 1 : 0;
  return FindOrAdd(&k, existed);
}

void* TQZBooleanAVLTree::FindOrAddVariant(const Variant& v, bool& existed) {
  existed = false;
  if (v.IsNullOrEmpty()) return nullptr;
  return FindOrAddBoolean(VarToBooleanDef(v), existed);
}

void TQZBooleanAVLTree::InitNodeKey(void* node, const void* key) {
  *static_cast<uint8_t*>(KeyOf(node)) = *static_cast<const uint8_t*>(key);
}

int32_t TQZBooleanAVLTree::Compare(const void* key, const void* nodeKey) {
  return static_cast<int32_t>(*static_cast<const uint8_t*>(key)) -
         static_cast<int32_t>(*static_cast<const uint8_t*>(nodeKey));
}

// ---------------------------------------------------------------------------------------
// TQZValueIntAVLTree

TQZValueIntAVLTree::TQZValueIntAVLTree() noexcept : TQZTypedAVLTree(KeyLayout(8)) {}

void* TQZValueIntAVLTree::FindOrAddInteger(int64_t key, bool& existed) {
  return FindOrAdd(&key, existed);
}

void* TQZValueIntAVLTree::FindInteger(int64_t key) { return Find(&key); }

void* TQZValueIntAVLTree::FindIntegerFloor(int64_t key) { return FindFloor(&key); }

bool TQZValueIntAVLTree::DeleteInteger(int64_t key) { return Delete(&key); }

void* TQZValueIntAVLTree::FindOrAddVariant(const Variant& v, bool& existed) {
  existed = false;
  if (v.IsNullOrEmpty()) return nullptr;
  return FindOrAddInteger(VarToInt64Def(v), existed);
}

void TQZValueIntAVLTree::InitNodeKey(void* node, const void* key) {
  *static_cast<int64_t*>(KeyOf(node)) = *static_cast<const int64_t*>(key);
}

int32_t TQZValueIntAVLTree::Compare(const void* key, const void* nodeKey) {
  const int64_t a = *static_cast<const int64_t*>(key);
  const int64_t b = *static_cast<const int64_t*>(nodeKey);
  return static_cast<int32_t>(b < a) - static_cast<int32_t>(a < b);
}

// ---------------------------------------------------------------------------------------
// TQZFloatAVLTree, TQZDateTimeAVLTree

TQZFloatAVLTree::TQZFloatAVLTree() noexcept
    : TQZTypedAVLTree(KeyLayout(8)), fCompare(&CompareFloatNaN) {}

void* TQZFloatAVLTree::FindOrAddFloat(double key, bool& existed) {
  return FindOrAdd(&key, existed);
}

void* TQZFloatAVLTree::FindOrAddVariant(const Variant& v, bool& existed) {
  existed = false;
  if (v.IsNullOrEmpty()) return nullptr;
  return FindOrAddFloat(VarToFloatDef(v), existed);
}

void TQZFloatAVLTree::InitNodeKey(void* node, const void* key) {
  *static_cast<double*>(KeyOf(node)) = *static_cast<const double*>(key);
}

int32_t TQZFloatAVLTree::Compare(const void* key, const void* nodeKey) {
  return fCompare(*static_cast<const double*>(key), *static_cast<const double*>(nodeKey));
}

void* TQZDateTimeAVLTree::FindOrAddVariant(const Variant& v, bool& existed) {
  existed = false;
  if (v.IsNullOrEmpty()) return nullptr;
  return FindOrAddFloat(VarToDateTimeDef(v), existed);
}

// ---------------------------------------------------------------------------------------
// TQZStringAVLTree

TQZStringAVLTree::TQZStringAVLTree() noexcept
    : TQZTypedAVLTree(KeyLayout(static_cast<int32_t>(sizeof(std::string)))) {}

TQZStringAVLTree::~TQZStringAVLTree() {
  try {
    Clear();
  } catch (...) {
  }
}

void* TQZStringAVLTree::FindOrAddString(std::string_view key, bool& existed) {
  return FindOrAdd(&key, existed);
}

void* TQZStringAVLTree::FindOrAddVariant(const Variant& v, bool& existed) {
  existed = false;
  if (v.IsNullOrEmpty()) return nullptr;
  const Variant& d = v.Deref();
  if (d.ValueType() == varString) return FindOrAddString(d.RawString(), existed);
  return FindOrAddString(VarToStr(d), existed);
}

// The key string lives from node creation to node finalisation, so a node whose key copy
// failed is finalised like any other.
void TQZStringAVLTree::NotifyCallback(void* node) {
  new (KeyOf(node)) std::string();
  TQZTypedAVLTree::NotifyCallback(node);
}

void TQZStringAVLTree::NotifyDestroyCallback(void* node) {
  static_cast<std::string*>(KeyOf(node))->~basic_string();
  TQZTypedAVLTree::NotifyDestroyCallback(node);
}

void TQZStringAVLTree::InitNodeKey(void* node, const void* key) {
  static_cast<std::string*>(KeyOf(node))->assign(*static_cast<const std::string_view*>(key));
}

int32_t TQZStringAVLTree::Compare(const void* key, const void* nodeKey) {
  const std::string_view a = *static_cast<const std::string_view*>(key);
  const std::string_view b = *static_cast<const std::string*>(nodeKey);
  if (fOnCompare) return fOnCompare(fOnCompareContext, a, b);
  const int r = a.compare(b);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// ---------------------------------------------------------------------------------------
// TQZVariantAVLTree

static_assert(alignof(Variant) <= 8, "Variant keys sit at an 8-byte aligned node offset");

TQZVariantAVLTree::TQZVariantAVLTree() noexcept
    : TQZTypedAVLTree(KeyLayout(static_cast<int32_t>(sizeof(Variant)))) {}

TQZVariantAVLTree::~TQZVariantAVLTree() {
  try {
    Clear();
  } catch (...) {
  }
}

void* TQZVariantAVLTree::FindOrAddKey(const Variant& key, bool& existed) {
  const Variant* k = &key.Deref();
  return FindOrAdd(k, existed);
}

void* TQZVariantAVLTree::FindOrAddVariant(const Variant& v, bool& existed) {
  existed = false;
  if (v.IsNullOrEmpty()) return nullptr;
  return FindOrAddKey(v, existed);
}

void TQZVariantAVLTree::NotifyCallback(void* node) {
  new (KeyOf(node)) Variant();
  TQZTypedAVLTree::NotifyCallback(node);
}

void TQZVariantAVLTree::NotifyDestroyCallback(void* node) {
  static_cast<Variant*>(KeyOf(node))->~Variant();
  TQZTypedAVLTree::NotifyDestroyCallback(node);
}

void TQZVariantAVLTree::InitNodeKey(void* node, const void* key) {
  *static_cast<Variant*>(KeyOf(node)) = *static_cast<const Variant*>(key);
}

int32_t TQZVariantAVLTree::Compare(const void* key, const void* nodeKey) {
  const auto* a = static_cast<const Variant*>(key);
  const auto* b = static_cast<const Variant*>(nodeKey);
  if (fOnCompare) return fOnCompare(fOnCompareContext, a, b);
  return VarCompareValues(*a, *b);
}

// ---------------------------------------------------------------------------------------
// TQZTupleAVLTree

TQZTupleAVLTree::TQZTupleAVLTree(std::span<const TQZDataType> dataTypes,
                                 const TQZLocaleSettings* formatSettings, TQZHeap* heap)
    : TQZHeapAVLTree(KeyLayout(static_cast<int32_t>(sizeof(uint8_t*)))) {
  if (heap) SetHeap(heap);
  fOwnedMetaData = std::make_unique<TQZTupleMetaData>(dataTypes, formatSettings, heap);
  fMetaData = fOwnedMetaData.get();
}

TQZTupleAVLTree::TQZTupleAVLTree(TQZTupleMetaData* metaData, bool keepTuples, TQZHeap* heap)
    : TQZHeapAVLTree(KeyLayout(static_cast<int32_t>(sizeof(uint8_t*)))),
      fMetaData(metaData),
      fKeepTuples(keepTuples) {
  SetHeap(heap);
}

TQZTupleAVLTree::~TQZTupleAVLTree() {
  try {
    Clear();
  } catch (...) {
  }
}

void TQZTupleAVLTree::HeapChanged() {
  if (fOwnedMetaData) fOwnedMetaData->SetHeap(Heap());
}

void TQZTupleAVLTree::NotifyCallback(void* node) {
  TQZHeapAVLTree::NotifyCallback(node);
  fMetaData->AllocTuple(*static_cast<uint8_t**>(KeyOf(node)), fMetaData->Heap());
}

void TQZTupleAVLTree::NotifyDestroyCallback(void* node) {
  auto& data = *static_cast<uint8_t**>(KeyOf(node));
  if (!fKeepTuples) {
    fMetaData->FreeTuple(data, fMetaData->Heap());
  }
  TQZHeapAVLTree::NotifyDestroyCallback(node);
}

void TQZTupleAVLTree::InitNodeKey(void* node, const void* key) {
  fMetaData->CopyTuple(*static_cast<uint8_t**>(KeyOf(node)),
                       *static_cast<const uint8_t* const*>(key));
}

int32_t TQZTupleAVLTree::Compare(const void* key, const void* nodeKey) {
  return fMetaData->CompareTupleData(*static_cast<const uint8_t* const*>(key),
                                     *static_cast<const uint8_t* const*>(nodeKey));
}

}  // namespace qz
