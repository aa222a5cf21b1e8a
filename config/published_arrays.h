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
// empty array writes nothing). An array the loads of the ancestors' lines consult (a stored
// state they compare with) is assigned as it is read instead (TQZArrayAssigned::WhenRead):
// before the load assigns any line of the chain, kept when a later read fails.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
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

template <>
struct TArrayLine<double> {
  static Ref<IQZConfigSchemeType> Type() { return SchemeService()->GetFloatArraySchemeType(); }
  static std::vector<double> Read(IQZConfigReaderElement* parent, std::string_view name) {
    return parent->ReadFloatArray(name);
  }
  static void Write(IQZConfigWriterElement* parent, std::string_view name,
                    std::span<const double> values) {
    parent->WriteFloatArray(name, values);
  }
};

template <>
struct TArrayLine<TGUID> {
  static Ref<IQZConfigSchemeType> Type() { return TQZGuidArrayScheme::SchemeType(); }
  static std::vector<TGUID> Read(IQZConfigReaderElement* parent, std::string_view name) {
    return parent->ReadGuidArray(name);
  }
  static void Write(IQZConfigWriterElement* parent, std::string_view name,
                    std::span<const TGUID> values) {
    parent->WriteGuidArray(name, values);
  }
};

template <>
struct TArrayLine<int64_t> {
  static Ref<IQZConfigSchemeType> Type() { return SchemeService()->GetNativeIntArraySchemeType(); }
  static std::vector<int64_t> Read(IQZConfigReaderElement* parent, std::string_view name) {
    return parent->ReadNativeIntArray(name);
  }
  static void Write(IQZConfigWriterElement* parent, std::string_view name,
                    std::span<const int64_t> values) {
    parent->WriteNativeIntArray(name, values);
  }
};

// The array a line keeps: std::vector<Item>, or std::optional of one (absent: no element).
template <class V>
struct TArrayKept {
  using Item = typename V::value_type;
  static constexpr bool Optional = false;
};
template <class V>
struct TArrayKept<std::optional<V>> {
  using Item = typename V::value_type;
  static constexpr bool Optional = true;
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

// When a load assigns an array line.
enum class TQZArrayAssigned : uint8_t { WithTheLines, WhenRead };

// An array of texts (std::vector<std::string>), of 32-bit integers (std::vector<int32_t>), of
// 64-bit ones (std::vector<int64_t>, stored as NativeInt items), of reals (std::vector<double>) or
// of GUIDs (std::vector<TGUID>). Kept as a std::optional of such a vector, the array tells an
// absent element (none: nothing is written; a load without the element assigns none) from a stored
// one.
template <auto Getter, auto Setter, TQZArrayAssigned When = TQZArrayAssigned::WithTheLines>
constexpr TQZPublishedProperty ArrayElement(std::string_view name) {
  using V = typename detail::MemberTraits<decltype(Getter)>::Value;
  using Kept = detail::TArrayKept<V>;
  using Item = typename Kept::Item;
  static_assert(
      std::is_same_v<V, std::vector<Item>> || std::is_same_v<V, std::optional<std::vector<Item>>>,
      "an array line keeps a std::vector (or a std::optional of one)");
  using Line = detail::TArrayLine<Item>;
  TQZPublishedProperty p = detail::ArrayLine<Getter, Setter>(name, &Line::Type);
  p.ReadChild = [](TQZObject* o, IQZConfigReaderElement* parent,
                   std::string_view n) -> std::function<void()> {
    V values;
    if constexpr (Kept::Optional) {
      if (parent->GetReaderElements()->FindReader(n)) values = Line::Read(parent, n);
    } else {
      values = Line::Read(parent, n);
    }
    if constexpr (When == TQZArrayAssigned::WhenRead) {
      detail::Set<Getter, Setter>(o, std::move(values));
      return {};
    } else {
      return [o, values = std::move(values)]() mutable {
        detail::Set<Getter, Setter>(o, std::move(values));
      };
    }
  };
  p.SaveChild = [](const TQZObject* o, IQZConfigWriterElement* parent, std::string_view n) {
    const V values = detail::Get<Getter>(o);
    if constexpr (Kept::Optional) {
      if (values) Line::Write(parent, n, *values);
    } else {
      Line::Write(parent, n, values);
    }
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
