// Scheme types bound to run-time type descriptions: a published class's type is bound to the
// class, an enumeration's value type to the enumeration, and both can be looked up by them
// (GetBoundSchemeType, FindBoundSchemeType in config/scheme_service.h). The attribute
// builder's published operations (AddProperty, AddEnum and AddSet from type information) are
// defined with them.
#pragma once

#include <string_view>

#include "config/scheme_service.h"
#include "core/text/format.h"

namespace qz {

inline constexpr TQZMessage<0> SUnsupportedSchemePropertyType = "Unsupported property type";
inline constexpr TQZMessage<1> SBoundSchemeTypeNotFound =
    "Binded configuration schema type for %s type not found";
inline constexpr TQZMessage<1> SSchemeTypeAlreadyAdded =
    "%s configuration schema type has already been added to the schema";

// The scheme type bound to class T (raises when none is bound).
template <class T>
Ref<IQZConfigSchemeType> BoundSchemeType() {
  return GetBoundSchemeType(TQZSchemeTypeInfo(T::StaticClass()));
}

// The value type of enumeration E: an element whose own value is an E ("Value"), named after
// the enumeration; built and bound on first request.
template <class E>
Ref<IQZConfigSchemeType> EnumValueSchemeType() {
  return FindBoundSchemeType(TQZSchemeTypeInfo(EnumInfoOf<E>()));
}

}  // namespace qz
