// The common base of the system's enumerators and the fixed list an enumeration turns into.
//
// TQZCustomEnumerator serves IQZEnumerator from three abstract operations (get_Current,
// MoveNext, Reset). Asked for IQZList, an enumerator answers a TQZEnumeratorList: it resets
// itself and takes every element from the first one, so the list holds all elements even when
// the enumerator had advanced; afterwards the enumerator stands at its end until Reset.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/object.h"
#include "core/core_intf.h"

namespace qz {

// IQZEnumerator, IQZEnumerable and IQZList are declared by the generated core/core_intf.h
// (described in core/core.idl).

class TQZCustomEnumerator : public TQZImplements<TQZCustomInterfacedObject, IQZEnumerator> {
  QZ_CLASS(TQZCustomEnumerator, TQZCustomInterfacedObject)

 public:
  // The inherited answers first; then IQZList, answered by GetList (nil when building the
  // list raised).
 protected:
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;

 public:
  // A new list of all elements (resets the enumerator first); 0.
  virtual int32_t GetList(Ref<IQZList>& list);
  // The initial capacity of that list.
  virtual int32_t GetCapacityHint() { return 128; }
  // The element that goes into a list: get_Current here; a detached copy where the current
  // element is a live view.
  virtual Ref<IUnknown> GetCurrentItem() { return get_Current(); }
};

class TQZEnumeratorList : public TQZImplements<TQZCustomInterfacedObject, IQZList> {
  QZ_CLASS(TQZEnumeratorList, TQZCustomInterfacedObject)

 public:
  // Fills the list from the enumerator (Reset, then every element).
  explicit TQZEnumeratorList(TQZCustomEnumerator& enumerator);
  // Any IQZEnumerator: the elements as get_Current answers them.
  explicit TQZEnumeratorList(IQZEnumerator& enumerator);
  // Shares the references of the given items.
  explicit TQZEnumeratorList(std::vector<Ref<IUnknown>> items) noexcept
      : fItems(std::move(items)) {}

  int32_t get_Count() override { return static_cast<int32_t>(fItems.size()); }
  Ref<IUnknown> getItem(int32_t index) override;
  const std::vector<Ref<IUnknown>>& Items() const noexcept { return fItems; }

 protected:
  void DoDispose() override;

 private:
  std::vector<Ref<IUnknown>> fItems;
};

}  // namespace qz
