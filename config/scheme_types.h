// Types of the scheme interfaces: the attribute data type, the run-time type description a
// scheme type can be bound to, and the declarations of the C++ types the in-process scheme
// methods take (defined in config/scheme_service.h and config/published_props.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/base/object.h"
#include "core/values/enum_registry.h"

namespace qz {

// The data type of a scheme attribute; the ordinal is also the attribute type byte of the
// binary configuration form.
QZ_ENUM(QZ_ConfigSchemeIntf, TQZSchemeDataType, uint8_t, sdtVariant, sdtBoolean, sdtDateTime,
        sdtFloat, sdtNativeInt, sdtInt32, sdtInt64, sdtString, sdtChar, sdtEnum, sdtSet, sdtGuid)

// A run-time type description a scheme type can be bound to: a class (its class info) or an
// enumeration (its type info). Identified by address; the name names the bound type.
class TQZSchemeTypeInfo {
 public:
  constexpr TQZSchemeTypeInfo() noexcept = default;
  constexpr TQZSchemeTypeInfo(std::nullptr_t) noexcept {}
  TQZSchemeTypeInfo(const TClassInfo* cls) noexcept : fKey(cls), fClass(cls) {
    if (cls) fName = cls->Name;
  }
  TQZSchemeTypeInfo(const TQZEnumTypeInfo* e) noexcept : fKey(e), fEnum(e) {
    if (e) fName = e->Name;
  }
  const void* Key() const noexcept { return fKey; }
  std::string_view Name() const noexcept { return fName; }
  const TClassInfo* Class() const noexcept { return fClass; }
  const TQZEnumTypeInfo* Enum() const noexcept { return fEnum; }
  explicit operator bool() const noexcept { return fKey != nullptr; }
  friend bool operator==(const TQZSchemeTypeInfo& a, const TQZSchemeTypeInfo& b) noexcept {
    return a.fKey == b.fKey;
  }

 private:
  const void* fKey = nullptr;
  std::string_view fName;
  const TClassInfo* fClass = nullptr;
  const TQZEnumTypeInfo* fEnum = nullptr;
};

// A class's cached scheme type (config/scheme_service.h).
class TQZSchemeTypeCell;
// A build procedure of a scheme type (config/scheme_service.h).
struct TQZSchemeBuildProc;
// A published property and a reference to one (config/published_props.h).
struct TQZPublishedProperty;
struct TQZPublishedPropertyRef;

}  // namespace qz
