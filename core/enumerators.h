// The common base of the system's enumerators and the fixed list an enumeration turns into.
//
// TQZCustomEnumerator serves IQZEnumerator from three abstract operations (get_Current,
// MoveNext, Reset). Asked for IQZList, an enumerator answers a TQZEnumeratorList: it resets
// itself and takes every element from the first one, so the list holds all elements even when
// the enumerator had advanced; afterwards the enumerator stands at its end until Reset.
#pragma once

#include <cstdint>
#include <vector>

#include "core/object.h"

namespace qz {

struct IQZEnumerator : IUnknown {
  QZ_INTERFACE(IQZEnumerator, IUnknown, "{A7F1827F-C4B9-4DA5-B8BA-D24D0A42D3A9}", "QZ_Enumerators")
  // The current element; nil before the first MoveNext and after the end.
  virtual Ref<IUnknown> get_Current() = 0;
  virtual bool MoveNext() = 0;
  virtual void Reset() = 0;
};

struct IQZEnumerable : IUnknown {
  QZ_INTERFACE(IQZEnumerable, IUnknown, "{CBF71A8D-FDF1-452A-A363-6CBA896A0C0F}", "QZ_Enumerators")
  virtual Ref<IQZEnumerator> GetEnumerator() = 0;
};

struct IQZList : IUnknown {
  QZ_INTERFACE(IQZList, IUnknown, "{6E6AFF30-D100-4762-B8D8-47B2ADE8AF6D}", "QZ_Enumerators")
  virtual int32_t get_Count() = 0;
  // Raises the index error for "Items" outside 0..count-1.
  virtual Ref<IUnknown> getItem(int32_t index) = 0;
};

class TQZCustomEnumerator : public TQZImplements<TQZCustomInterfacedObject, IQZEnumerator> {
  QZ_CLASS(TQZCustomEnumerator, TQZCustomInterfacedObject)

 public:
  // The inherited answers first; then IQZList, answered by GetList (nil when building the
  // list raised).
  HRESULT QueryInterface(const TGUID& iid, void** obj) noexcept override;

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
