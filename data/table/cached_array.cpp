/*
 * Compiles the cached vector once for each of its five item types, matching the header's extern
 * declarations, and defines the few routines that are not templates.
 */
#include "data/table/cached_array.h"

namespace qz {

template class TQZCachedVector<int64_t>;
template class TQZCachedVector<double>;
template class TQZCachedVector<uint8_t>;
template class TQZCachedVector<void*>;
template class TQZCachedVector<std::string>;

void* TBaseIntSeqArray::GetInterfaceEntry(const TGUID& iid) noexcept {
  if (IsArrayWireIID<IArray<int64_t>>(iid)) return static_cast<IArray<int64_t>*>(this);
  return TQZImplements::GetInterfaceEntry(iid);
}

void ZeroIntArray(TQZBaseIntCachedArray& a) noexcept {
  // An empty array may have a null buffer, which memset must not receive even for zero bytes.
  if (a.Count() > 0) std::memset(a.Data(), 0, static_cast<size_t>(a.Count()) * sizeof(int64_t));
}

void SetIntDynArrayLength(TArray<int64_t>& a, int64_t n) {
  if (a.Length() != n) a.SetLength(n);
}

}  // namespace qz
