// Property accessor tables: how the property invoker (core/registry/prop_invoker.h) calls the read
// and write methods of a property. Generated property metadata registers its tables through
// this header alone, so it does not include any generated interface declarations.
//
// How accessors are called. A property definition names its read and write methods by
// their position in the interface's method table (IUnknown's three methods first). C++ has
// no calls by position, so every interface that offers generic property access registers
// an accessor table: for each of its own accessor methods, the method's own number (1-based,
// as in the metadata tables) and a typed thunk that calls it. PropGetter<&IFoo::get_Bar>(n)
// and PropSetter<&IFoo::set_Bar>(n) build the thunks from the member functions. A method
// position that falls on an ancestor's methods is looked up in that ancestor's table.
//
// Values travel between the invoker and a thunk in a TQZPropCell: ordinals as the bits of
// their own width zero-extended to 64 bits (so the storage type decides signedness and
// width, as the metadata says; a set as its member bits), reals as double, texts, GUIDs, variants
// and interfaces as themselves.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>

#include "core/base/interfaces.h"
#include "core/base/object.h"
#include "core/registry/intf_metadata.h"
#include "core/values/sets.h"
#include "core/values/variant.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Accessor tables.
struct TQZPropCell {
  uint64_t Bits = 0;  // ordinals, characters, currency (the scaled integer)
  double Float = 0;   // reals and dates
  std::string Text;   // 8-bit strings (UTF-8)
  std::u16string WideText;
  TGUID Guid{};
  Variant Value;
  Ref<IUnknown> Intf;
};

// intf is the queried interface of the editor's definition, seen as IUnknown.
using TQZPropGetterFn = void (*)(IUnknown* intf, int64_t index, TQZPropCell& value);
using TQZPropSetterFn = void (*)(IUnknown* intf, int64_t index, const TQZPropCell& value);

struct TQZPropAccessor {
  int32_t Number = 0;  // the method's own number, 1-based
  TQZPropGetterFn Getter = nullptr;
  TQZPropSetterFn Setter = nullptr;
};

// Registers (or replaces) the accessor table of an interface type; the span must stay valid
// until UnregisterPropAccessors. Done during module initialisation or in tests.
void RegisterPropAccessors(const TQZTypeInfo* intf, std::span<const TQZPropAccessor> accessors);
void UnregisterPropAccessors(const TQZTypeInfo* intf) noexcept;
// The accessor of the interface's own method number; nil when none is registered.
const TQZPropAccessor* FindPropAccessor(const TQZTypeInfo* intf, int32_t number) noexcept;

namespace detail {
template <class M>
struct PropMethodTraits;
template <class C, class R, class... A>
struct PropMethodTraits<R (C::*)(A...)> {
  using Class = C;
  using Result = R;
  using Args = std::tuple<A...>;
  static constexpr size_t Arity = sizeof...(A);
};

template <class T>
struct PropIsRef : std::false_type {};
template <class T>
struct PropIsRef<Ref<T>> : std::true_type {};

template <class T>
struct PropIsSet : std::false_type {};
template <class E, class S>
struct PropIsSet<TQZSet<E, S>> : std::true_type {};

template <class T>
void StoreCell(TQZPropCell& c, T&& v) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, bool>) {
    c.Bits = v ? 1 : 0;
  } else if constexpr (std::is_enum_v<U>) {
    using B = std::make_unsigned_t<std::underlying_type_t<U>>;
    c.Bits = static_cast<B>(v);
  } else if constexpr (std::is_integral_v<U>) {
    using B = std::make_unsigned_t<U>;
    c.Bits = static_cast<B>(v);
  } else if constexpr (std::is_floating_point_v<U>) {
    c.Float = static_cast<double>(v);
  } else if constexpr (std::is_same_v<U, TCurrency>) {
    c.Bits = static_cast<uint64_t>(v.Scaled);
  } else if constexpr (std::is_same_v<U, std::string>) {
    c.Text = std::forward<T>(v);
  } else if constexpr (std::is_same_v<U, std::u16string>) {
    c.WideText = std::forward<T>(v);
  } else if constexpr (std::is_same_v<U, TGUID>) {
    c.Guid = v;
  } else if constexpr (std::is_same_v<U, Variant>) {
    c.Value = std::forward<T>(v);
  } else if constexpr (PropIsRef<U>::value) {
    c.Intf = v ? Ref<IUnknown>(static_cast<IUnknown*>(v.get())) : nullptr;
  } else if constexpr (PropIsSet<U>::value) {
    c.Bits = static_cast<uint64_t>(v.Bits());  // bit n for the member of ordinal n
  } else {
    static_assert(sizeof(U) == 0, "property type without generic access");
  }
}

template <class P>
decltype(auto) LoadCell(const TQZPropCell& c) {
  using U = std::remove_cvref_t<P>;
  if constexpr (std::is_same_v<U, bool>) {
    return c.Bits != 0;
  } else if constexpr (std::is_enum_v<U>) {
    return static_cast<U>(static_cast<std::underlying_type_t<U>>(c.Bits));
  } else if constexpr (std::is_integral_v<U>) {
    return static_cast<U>(c.Bits);
  } else if constexpr (std::is_floating_point_v<U>) {
    return static_cast<U>(c.Float);
  } else if constexpr (std::is_same_v<U, TCurrency>) {
    return TCurrency{static_cast<int64_t>(c.Bits)};
  } else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, std::string_view>) {
    return U(c.Text);
  } else if constexpr (std::is_same_v<U, std::u16string> ||
                       std::is_same_v<U, std::u16string_view>) {
    return U(c.WideText);
  } else if constexpr (std::is_same_v<U, TGUID>) {
    return (c.Guid);
  } else if constexpr (std::is_same_v<U, Variant>) {
    return (c.Value);
  } else if constexpr (PropIsSet<U>::value) {
    return U::FromBits(c.Bits);
  } else if constexpr (std::is_pointer_v<U> && Interface<std::remove_pointer_t<U>>) {
    // The write method's interface parameter: the cell's reference queried for it (nil
    // stays nil).
    return QueryInterfaceOrRaise<std::remove_pointer_t<U>>(c.Intf.get());
  } else {
    static_assert(sizeof(U) == 0, "property type without generic access");
  }
}

// The argument passed for a loaded cell value: the pointer of a queried interface reference.
template <class T>
decltype(auto) CellArg(T&& v) {
  if constexpr (PropIsRef<std::remove_cvref_t<T>>::value) {
    return v.get();
  } else {
    return std::forward<T>(v);
  }
}
}  // namespace detail

// The read method Method (result, or index argument and result) as accessor number n.
template <auto Method>
constexpr TQZPropAccessor PropGetter(int32_t number) {
  using T = detail::PropMethodTraits<decltype(Method)>;
  static_assert(T::Arity <= 1, "a read method takes at most the index");
  TQZPropGetterFn fn = [](IUnknown* intf, int64_t index, TQZPropCell& value) {
    auto* obj = static_cast<typename T::Class*>(intf);
    if constexpr (T::Arity == 0) {
      (void)index;
      detail::StoreCell(value, (obj->*Method)());
    } else {
      using Idx = std::tuple_element_t<0, typename T::Args>;
      detail::StoreCell(value, (obj->*Method)(static_cast<Idx>(index)));
    }
  };
  return TQZPropAccessor{number, fn, nullptr};
}

// The write method Method (value, or index and value) as accessor number n.
template <auto Method>
constexpr TQZPropAccessor PropSetter(int32_t number) {
  using T = detail::PropMethodTraits<decltype(Method)>;
  static_assert(T::Arity == 1 || T::Arity == 2, "a write method takes the value (and index)");
  TQZPropSetterFn fn = [](IUnknown* intf, int64_t index, const TQZPropCell& value) {
    auto* obj = static_cast<typename T::Class*>(intf);
    if constexpr (T::Arity == 1) {
      (void)index;
      using V = std::tuple_element_t<0, typename T::Args>;
      decltype(auto) v = detail::LoadCell<V>(value);
      (obj->*Method)(detail::CellArg(v));
    } else {
      using Idx = std::tuple_element_t<0, typename T::Args>;
      using V = std::tuple_element_t<1, typename T::Args>;
      decltype(auto) v = detail::LoadCell<V>(value);
      (obj->*Method)(static_cast<Idx>(index), detail::CellArg(v));
    }
  };
  return TQZPropAccessor{number, nullptr, fn};
}

}  // namespace qz
