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

#include "config/config_tree.h"
#include "config/scheme_model.h"
#include "core/format.h"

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

// ---------------------------------------------------------------------------------------
// Interfaces of the derived-configuration wrappers.

// Answers whether an element is an item of a derived collection matched to a base item.
struct IQZConfigDerivedItemInfo : IUnknown {
  QZ_INTERFACE(IQZConfigDerivedItemInfo, IUnknown, "{CB196107-8651-4217-8C4A-A1D68590AAD4}",
               "QZ_ConfigIntf")
  virtual bool IsDerivedItem() = 0;
};

struct IQZConfigElementWrapper : IUnknown {
  QZ_INTERFACE(IQZConfigElementWrapper, IUnknown, "{2B54BD51-606F-4D97-8F88-5EC90D86940F}",
               "QZ_ConfigIntf")
  // Puts the wrapper over another base element.
  virtual void Rebase(IUnknown* newBase) = 0;
};

struct IQZConfigReaderElementWrapper : IQZConfigElementWrapper {
  QZ_INTERFACE(IQZConfigReaderElementWrapper, IQZConfigElementWrapper,
               "{EBF19C26-C6FF-4ECA-9A08-F3FE73A64090}", "QZ_ConfigIntf")
  virtual Ref<IQZConfigReaderElement> GetTarget() = 0;
  virtual Ref<IQZConfigReaderElement> GetBase() = 0;
};

struct IQZConfigWriterElementWrapper : IQZConfigElementWrapper {
  QZ_INTERFACE(IQZConfigWriterElementWrapper, IQZConfigElementWrapper,
               "{83DA3828-766D-460E-B258-4E109BE156A5}", "QZ_ConfigIntf")
  virtual Ref<IQZConfigWriterElement> GetTarget() = 0;
  virtual Ref<IQZConfigReaderElement> GetBase() = 0;
  virtual void Flush() = 0;
};

// A writer element of a derived configuration through which save code reads the base's GUIDs.
struct IQZConfigDerivedWriterElement : IQZConfigWriterElement {
  QZ_INTERFACE(IQZConfigDerivedWriterElement, IQZConfigWriterElement,
               "{20DE984B-DAD7-4E3C-9C8E-228C8038FC8A}", "QZ_ConfigIntf")
  virtual TGUID ReadBaseGuid(std::string_view name) = 0;
  virtual bool TryReadBaseGuid(std::string_view name, TGUID& value) = 0;
};

// True when the element (or the object behind it) answers IQZConfigDerivedItemInfo with
// true; false for nil.
bool IsDerivedConfigElement(IUnknown* element);

}  // namespace qz
