// Array lines of a published table: an optional element holding an array of plain values (its
// "Count" and one item a value, config/config_arrays.cpp) kept in a std::vector, read by a
// getter (or a field) and assigned by a setter (or the field). Only the classes whose tables
// declare such a line include this header.
//
//     QZ_PUBLISHED_PROPERTIES(TQZMyList,
//         ArrayElement<&TQZMyList::Names, &TQZMyList::Names>("Names").Caption("Names"),
//         TypedVariantArray<&TQZMyList::Values, &TQZMyList::Types>("Values"))
//
// A load reads the array with the table's attributes, before anything is assigned, and assigns
// it after them in table order (an absent element gives the empty array; a read that fails
// leaves the object as it was); a save writes the element when the array holds a value (an
// empty array writes nothing).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "config/published_props.h"
#include "config/scheme_service.h"

namespace qz {

namespace detail {
// The array's scheme type, read and write by the value type.
template <class V>
struct TArrayLine;
template <>
struct TArrayLine<std::string> {
  static Ref<IQZConfigSchemeType> Type() { return SchemeService()->GetStringArraySchemeType(); }
  static std::vector<std::string> Read(IQZConfigReaderElement* parent, std::string_view name) {
    return parent->ReadStringArray(name);
  }
  static void Write(IQZConfigWriterElement* parent, std::string_view name,
                    std::span<const std::string> values) {
    parent->WriteStringArray(name, values);
  }
};
template <>
struct TArrayLine<int32_t> {
  static Ref<IQZConfigSchemeType> Type() { return SchemeService()->GetIntegerArraySchemeType(); }
  static std::vector<int32_t> Read(IQZConfigReaderElement* parent, std::string_view name) {
    return parent->ReadIntegerArray(name);
  }
  static void Write(IQZConfigWriterElement* parent, std::string_view name,
                    std::span<const int32_t> values) {
    parent->WriteIntegerArray(name, values);
  }
};

// An optional child line of the accessors' class without its load and save.
template <auto Getter, auto Setter>
constexpr TQZPublishedProperty ArrayLine(std::string_view name,
                                         Ref<IQZConfigSchemeType> (*type)()) {
  TQZPublishedProperty p;
  p.Name = name;
  p.Kind = pkChild;
  p.Owner = &AccessorsClass<Getter, Setter>::StaticClass;
  p.ChildType = type;
  p.ChildOptional = true;
  return p;
}
}  // namespace detail

// An array of texts (std::vector<std::string>) or of 32-bit integers (std::vector<int32_t>).
template <auto Getter, auto Setter>
constexpr TQZPublishedProperty ArrayElement(std::string_view name) {
  using V = typename detail::MemberTraits<decltype(Getter)>::Value;
  using Item = typename V::value_type;
  static_assert(std::is_same_v<V, std::vector<Item>>, "an array line keeps a std::vector");
  using Line = detail::TArrayLine<Item>;
  TQZPublishedProperty p = detail::ArrayLine<Getter, Setter>(name, &Line::Type);
  p.ReadChild = [](TQZObject* o, IQZConfigReaderElement* parent,
                   std::string_view n) -> std::function<void()> {
    return [o, values = Line::Read(parent, n)]() mutable {
      detail::Set<Getter, Setter>(o, std::move(values));
    };
  };
  p.SaveChild = [](const TQZObject* o, IQZConfigWriterElement* parent, std::string_view n) {
    const V values = detail::Get<Getter>(o);
    Line::Write(parent, n, values);
  };
  return p;
}

// An array of values (std::vector<Variant>, the field Values) each stored in the data type at
// its place in the field Types (std::vector<TQZDataType>), which the object holds before the
// load and the save begin (a list whose values are typed by its owner's columns): without
// types no values are read; a value past the last type raises the index error.
template <auto Values, auto Types>
constexpr TQZPublishedProperty TypedVariantArray(std::string_view name) {
  static_assert(
      std::is_same_v<typename detail::MemberTraits<decltype(Values)>::Value, std::vector<Variant>>,
      "the values are a std::vector<Variant>");
  static_assert(std::is_same_v<typename detail::MemberTraits<decltype(Types)>::Value,
                               std::vector<TQZDataType>>,
                "the types are a std::vector<TQZDataType>");
  TQZPublishedProperty p =
      detail::ArrayLine<Values, Values>(name, []() -> Ref<IQZConfigSchemeType> {
        return SchemeService()->GetVariantArrayValueSchemeType();
      });
  p.ReadChild = [](TQZObject* o, IQZConfigReaderElement* parent,
                   std::string_view n) -> std::function<void()> {
    const std::vector<TQZDataType>& types = detail::Get<Types>(o);
    std::vector<Variant> read;
    if (!types.empty()) read = parent->ReadVariantArray(n, std::span<const TQZDataType>(types));
    return [o, values = std::move(read)]() mutable {
      detail::Set<Values, Values>(o, std::move(values));
    };
  };
  p.SaveChild = [](const TQZObject* o, IQZConfigWriterElement* parent, std::string_view n) {
    const std::vector<Variant>& values = detail::Get<Values>(o);
    if (values.empty()) return;
    parent->WriteVariantArray(n, std::span<const TQZDataType>(detail::Get<Types>(o)),
                              std::span<const Variant>(values));
  };
  return p;
}

}  // namespace qz
