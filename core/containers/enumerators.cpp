/*
 * Turns an enumeration into a list with its own references. A query for IQZList that the inherited
 * lookup does not answer goes to GetList, whose new TQZEnumeratorList runs FillFrom over the
 * enumerator. The list stays complete when the enumerator later moves on.
 */
#include "core/containers/enumerators.h"

#include <algorithm>

#include "core/errors/except_utils.h"

namespace qz {

namespace {

template <class Fetch>
std::vector<Ref<IUnknown>> FillFrom(IQZEnumerator& e, int32_t hint, Fetch&& fetch) {
  std::vector<Ref<IUnknown>> items;
  e.Reset();
  items.resize(static_cast<size_t>(std::max(hint, 0)));
  size_t i = 0;
  while (e.MoveNext()) {
    // Doubling from at least 1 also serves a hint of 0 (1, 2, 4); a hint of 128 grows to 256 and
    // 512 for 300 elements.
    if (i == items.size()) items.resize(std::max<size_t>(2 * i, 1));
    items[i] = fetch();
    ++i;
  }
  items.resize(i);
  return items;
}

}  // namespace

HRESULT TQZCustomEnumerator::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  const HRESULT hr = TQZImplements::DoQueryInterface(iid, obj);
  if (hr == S_OK || iid != IQZList::IID) return hr;
  try {
    Ref<IQZList> list;
    GetList(list);
    if (!list) return hr;
    *obj = list.detach();
    return S_OK;
  } catch (...) {
    *obj = nullptr;
    return E_UNEXPECTED;
  }
}

int32_t TQZCustomEnumerator::GetList(Ref<IQZList>& list) {
  list = Make<TQZEnumeratorList>(*this);
  return 0;
}

TQZEnumeratorList::TQZEnumeratorList(TQZCustomEnumerator& enumerator)
    : fItems(FillFrom(enumerator, enumerator.GetCapacityHint(),
                      [&] { return enumerator.GetCurrentItem(); })) {}

TQZEnumeratorList::TQZEnumeratorList(IQZEnumerator& enumerator)
    : fItems(FillFrom(enumerator, 128, [&] { return enumerator.get_Current(); })) {}

Ref<IUnknown> TQZEnumeratorList::getItem(int32_t index) {
  const int32_t count = get_Count();
  // The unsigned comparison catches negative indexes too: -1 becomes 4294967295, above every
  // int32_t count.
  if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(count))
    CreateIndexError(this, "Items", index, 0, count - 1)->Raise();
  return fItems[static_cast<size_t>(index)];
}

void TQZEnumeratorList::DoDispose() {
  std::vector<Ref<IUnknown>> items;
  // The items leave the field first and are released at the end of this method, after the
  // inherited dispose.
  items.swap(fItems);
  TQZImplements::DoDispose();
}

}  // namespace qz
