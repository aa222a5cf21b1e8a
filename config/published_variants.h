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

#include <cstddef>
#include <functional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "config/published_props.h"

namespace qz {

//
// A line whose attribute belongs to the object's state only where a condition of the object
// holds (a slot of one kind of relation, a condition decided by another line) names it
// (a const member function answering bool) as its third argument:
//
//         VariantAttribute<&TQZMyCondition::fLow, &TQZMyCondition::fLow,
//                          &TQZMyCondition::HoldsRange>("Low")
//
// The condition is its stored condition, and a load reads and assigns the attribute in the
// line's place among the table's elements only where the condition holds once everything
// before it is assigned (the lines of the chain and the elements before it); elsewhere the
// value stays as it is and the attribute is not read.
template <auto Getter, auto Setter, auto Where = nullptr>
constexpr TQZPublishedProperty VariantAttribute(std::string_view name) {
  static_assert(std::is_same_v<typename detail::MemberTraits<decltype(Getter)>::Value, Variant>,
                "a variant attribute keeps a Variant");
  TQZPublishedProperty p;
  p.Name = name;
  p.Kind = pkVariant;
  p.Owner = &detail::AccessorsClass<Getter, Setter>::StaticClass;
  if constexpr (std::is_same_v<decltype(Where), std::nullptr_t>) {
    p.ReadChild = [](TQZObject* o, IQZConfigReaderElement* parent,
                     std::string_view n) -> std::function<void()> {
      Variant value = parent->IsAssigned(n) ? parent->ReadVariant(n, dtVariant) : Variant();
      return [o, value = std::move(value)]() mutable {
        detail::Set<Getter, Setter>(o, std::move(value));
      };
    };
  } else {
    p.ReadChild = [](TQZObject* o, IQZConfigReaderElement* parent,
                     std::string_view n) -> std::function<void()> {
      return [o, element = Ref<IQZConfigReaderElement>(parent), n] {
        if (!detail::Get<Where>(o)) return;
        Variant value = element->IsAssigned(n) ? element->ReadVariant(n, dtVariant) : Variant();
        detail::Set<Getter, Setter>(o, std::move(value));
      };
    };
    p = p.template StoredIf<Where>();
  }
  p.SaveChild = [](const TQZObject* o, IQZConfigWriterElement* parent, std::string_view n) {
    parent->WriteVariant(n, detail::Get<Getter>(o), dtVariant);
  };
  return p;
}

}  // namespace qz
