// Derived scheme types: the types of derived configurations, which store only differences
// from a base configuration. For a type T named "X" the derived type "X.DerivedSchemeType"
// has T's attributes, all optional and without defaults, the bookkeeping attributes
// "__derived" and "__deleted", and elements of derived types; the sequence kind
// "X.SequenceDerivedSchemeType" (items of collections) adds "__baseID", "__baseName" and
// "__baseGuid". Derived types are generated on first request, kept for the process and also
// resolved by name through every scheme built after registration.
//
// This header also declares the interfaces of the derived-configuration readers and writers.
#pragma once

#include <string>
#include <string_view>

#include "config/config_intf.h"
#include "config/config_tree.h"
#include "config/scheme_model.h"
#include "core/text/format.h"

namespace qz {

inline constexpr TQZMessage<0> SDerivedSchemeTypeSuffix = ".DerivedSchemeType";
inline constexpr TQZMessage<0> SSequenceDerivedSchemeTypeSuffix = ".SequenceDerivedSchemeType";

// Limits on names resolved through the scheme (they may come from a damaged or hostile file):
// a derived type of a derived type is resolved up to this many suffixes deep, and longer
// names are not resolved at all; such names are simply not found.
inline constexpr size_t kMaxDerivedSchemeTypeLevels = 8;
inline constexpr size_t kMaxSchemeTypeNameLength = 4096;

// Naming rules (case-sensitive suffixes).
bool IsDerivedSchemeTypeName(std::string_view name) noexcept;
bool IsDerivedSchemeTypeNameOfKind(std::string_view name, bool sequence) noexcept;
// The type's name when it is already derived for the kind, else the name with the suffix.
std::string DerivedSchemeTypeName(std::string_view typeName, bool sequence);
// The name without the suffix of its kind (unchanged when it has none).
std::string DerivedSchemeTypeBaseName(std::string_view name);
// Empty, or exactly one of the two suffixes (the derived name of an unnamed type).
bool IsAnonymousDerivedSchemeTypeName(std::string_view name) noexcept;

// The derived type of a type (the type itself when it is derived for the kind already).
Ref<IQZConfigSchemeType> GetDerivedSchemeType(IQZConfigSchemeType* type);
Ref<IQZConfigSchemeType> GetSequenceDerivedSchemeType(IQZConfigSchemeType* type);

// Module initialisation (after the scheme service is installed): registers the resolver of
// derived type names with the scheme service. Finalisation disposes self-referencing derived
// types, unregisters and drops the registry.
void RegisterDerivedSchemes();
void FinalizeDerivedSchemes() noexcept;

// True when the element (or the object behind it) answers IQZConfigDerivedItemInfo with
// true; false for nil.
bool IsDerivedConfigElement(IUnknown* element);

}  // namespace qz
