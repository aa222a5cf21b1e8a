// Variant attribute lines of a published table: an attribute holding a Variant of any type
// (stored with its type, dtVariant), read by a getter (or a field) and assigned by a setter (or
// the field). Only the classes whose tables declare such a line include this header.
//
//     QZ_PUBLISHED_PROPERTIES(TQZMyCondition,
//         VariantAttribute<&TQZMyCondition::Value, &TQZMyCondition::Value>("Value")
//             .StoredIf<&TQZMyCondition::HasValue>()
//             .Caption("Value"))
//
// The scheme declares the attribute after the table's other attributes of its place, optional
// when a stored condition decides whether it is written. A load reads it with the table's
// attributes and assigns it with the table's elements, in table order; an absent attribute
// loads the empty Variant. A save writes it where the stored condition holds.
#pragma once

#include <functional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "config/published_props.h"

namespace qz {

template <auto Getter, auto Setter>
constexpr TQZPublishedProperty VariantAttribute(std::string_view name) {
  static_assert(std::is_same_v<typename detail::MemberTraits<decltype(Getter)>::Value, Variant>,
                "a variant attribute keeps a Variant");
  TQZPublishedProperty p;
  p.Name = name;
  p.Kind = pkVariant;
  p.Owner = &detail::AccessorsClass<Getter, Setter>::StaticClass;
  p.ReadChild = [](TQZObject* o, IQZConfigReaderElement* parent,
                   std::string_view n) -> std::function<void()> {
    Variant value = parent->IsAssigned(n) ? parent->ReadVariant(n, dtVariant) : Variant();
    return [o, value = std::move(value)]() mutable {
      detail::Set<Getter, Setter>(o, std::move(value));
    };
  };
  p.SaveChild = [](const TQZObject* o, IQZConfigWriterElement* parent, std::string_view n) {
    parent->WriteVariant(n, detail::Get<Getter>(o), dtVariant);
  };
  return p;
}

}  // namespace qz
