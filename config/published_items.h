// Typed item lines of a published table: the items of one data type, held by their owner as
// slots of the data type's variable manager (core/values/typed_vars.h), stored one element an
// item, and the attribute that states how many there are.
//
//     // header: the items as the class keeps them, and their adoption after a load
//     class TQZFloatList : public TQZConfigPersistInterfacedObject {
//       QZ_CLASS(TQZFloatList, TQZConfigPersistInterfacedObject)
//       QZ_PUBLISHED(TQZFloatList)
//      public:
//       TQZTypedItemsView StoredItems() const noexcept;   // the slots and their count
//       void AdoptItems(TQZTypedItems&& items);           // the loaded slots, now the class's
//     };
//     // source: the table
//     QZ_PUBLISHED_PROPERTIES(TQZFloatList,
//         ItemCount<&TQZFloatList::StoredItems>("Count").Caption("Count"),
//         TypedItems<dtFloat, &TQZFloatList::StoredItems, &TQZFloatList::AdoptItems, "Count">(
//             "I").Caption("Item"))
//
// TypedItems is a sequence of elements of the data type's value type (ValueSchemeType), each
// holding its item in the unnamed attribute, written and read through the manager's SaveValue /
// LoadValue; a load reads every item aside, with the table's attributes, and adopts them after
// the attributes are assigned, so an item that fails to read leaves the object as it was.
// ItemCount is a required NativeInt attribute written from the items' count; a load reads it
// and the items line checks it: a stored count other than the number of elements stored
// raises STypedItemsCountMismatch before an item is read (never items made up or dropped).
// Nothing here is in published_props.h, which nearly every source includes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "config/published_props.h"
#include "core/text/format.h"
#include "core/values/typed_vars.h"

namespace qz {

inline constexpr TQZMessage<3> STypedItemsCountMismatch =
    "The stored \"%s\" value %d differs from the %d items stored";

// The items as their owner keeps them: Count slots of the data type's manager, one after
// another from First (nil when the slots have no size).
struct TQZTypedItemsView {
  const void* First = nullptr;
  int64_t Count = 0;
};

// Items read from a file: Count constructed slots of a manager, one after another; the slots
// end with the object unless Release hands them over.
class TQZTypedItems {
 public:
  TQZTypedItems(TQZTypedVariableManagerClass manager, int64_t count);
  ~TQZTypedItems();
  TQZTypedItems(TQZTypedItems&& other) noexcept;
  TQZTypedItems& operator=(TQZTypedItems&&) = delete;
  TQZTypedItems(const TQZTypedItems&) = delete;
  TQZTypedItems& operator=(const TQZTypedItems&) = delete;

  int64_t Count() const noexcept { return fCount; }
  void* At(int64_t i) const noexcept { return fSlots.get() + i * fSlotSize; }
  // The storage of the Count slots (nil when they have no size), the caller's to end; the
  // object keeps no slot.
  std::unique_ptr<std::byte[]> Release() noexcept;

 private:
  TQZTypedVariableManagerClass fManager;
  int64_t fSlotSize;
  int64_t fCount;
  std::unique_ptr<std::byte[]> fSlots;
};

namespace detail {
// A line name given as a template argument: TypedItems<..., "Count">.
template <size_t N>
struct TQZLineName {
  char Text[N] = {};
  constexpr TQZLineName(const char (&text)[N]) {
    for (size_t i = 0; i < N; ++i) Text[i] = text[i];
  }
  constexpr std::string_view View() const noexcept { return {Text, N - 1}; }
};

// One element name a view's item, of the data type's value type.
void SaveTypedItems(IQZConfigWriterElement* parent, std::string_view name, TQZDataType dataType,
                    const TQZTypedItemsView& items);
// The elements name of parent, read aside; raises STypedItemsCountMismatch (sender: the loading
// object) when parent's countName attribute is written and disagrees with their number.
TQZTypedItems ReadTypedItems(const TQZObject* sender, IQZConfigReaderElement* parent,
                             std::string_view name, std::string_view countName,
                             TQZDataType dataType);
}  // namespace detail

// The attribute stating the number of a TypedItems line's items: Items is the const member
// function answering the items (TQZTypedItemsView). Saved from their count; the value a load
// reads is the items line's to check, never assigned.
template <auto Items>
constexpr TQZPublishedProperty ItemCount(std::string_view name) {
  using Tr = detail::MemberTraits<decltype(Items)>;
  static_assert(std::is_same_v<typename Tr::Value, TQZTypedItemsView>,
                "the items getter answers TQZTypedItemsView");
  TQZPublishedProperty p;
  p.Name = name;
  p.Kind = pkNativeInt;
  p.Owner = &Tr::Class::StaticClass;
  p.GetOrd = [](const TQZObject* o) -> int64_t { return detail::Get<Items>(o).Count; };
  p.SetOrd = [](TQZObject*, int64_t) {};
  return p;
}

// The items of data type DT, one element name an item: Items (a const member function
// answering TQZTypedItemsView) gives them to a save, Adopt (a member function taking
// TQZTypedItems&&) takes a load's; Count names the table's ItemCount attribute.
template <TQZDataType DT, auto Items, auto Adopt, detail::TQZLineName Count>
constexpr TQZPublishedProperty TypedItems(std::string_view name) {
  using Tr = detail::MemberTraits<decltype(Items)>;
  using T = typename Tr::Class;
  static_assert(std::is_same_v<typename Tr::Value, TQZTypedItemsView>,
                "the items getter answers TQZTypedItemsView");
  using A = typename detail::SetterClass<decltype(Adopt)>::Type;
  static_assert(std::is_base_of_v<A, T> || std::is_base_of_v<T, A>,
                "the items getter and their adoption belong to one line of classes");
  TQZPublishedProperty p;
  p.Name = name;
  p.Kind = pkChild;
  p.Owner = &T::StaticClass;
  p.ChildType = []() -> Ref<IQZConfigSchemeType> { return ValueSchemeType(DT); };
  p.ChildSequence = true;
  p.ReadChild = [](TQZObject* o, IQZConfigReaderElement* parent,
                   std::string_view n) -> std::function<void()> {
    auto items =
        std::make_shared<TQZTypedItems>(detail::ReadTypedItems(o, parent, n, Count.View(), DT));
    A* self = detail::Self<A>(o);
    return [self, items] { (self->*Adopt)(std::move(*items)); };
  };
  p.SaveChild = [](const TQZObject* o, IQZConfigWriterElement* parent, std::string_view n) {
    detail::SaveTypedItems(parent, n, DT, detail::Get<Items>(o));
  };
  return p;
}

}  // namespace qz
