// Typed attribute values of configuration elements: the attribute layout of a scheme type
// (shared by all elements of the type), the values of one element, the cursor through which
// the configuration forms walk them, and the type of an element's own value.
//
// Values are stored, not parsed: a typed read gives back exactly what a typed write of the
// same data type stored; there is no conversion between data types. Writing an attribute's
// declared default leaves it unassigned, so the forms do not store it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/scheme_model.h"
#include "core/base/object.h"
#include "core/text/format.h"
#include "core/values/enum_registry.h"
#include "core/values/variant.h"

namespace qz {

// The Variant type an element's value had when it was written (its "VarType" attribute).
QZ_ENUM(QZ_ConfigCommon, TQZConfigVarType, uint8_t, vrtEmpty, vrtNull, vrtSmallint, vrtInteger,
        vrtSingle, vrtDouble, vrtCurrency, vrtDate, vrtBoolean, vrtShortInt, vrtByte, vrtWord,
        vrtLongWord, vrtInt64, vrtUInt64, vrtString, vrtUnknown, vrtVariant)

TQZConfigVarType VarTypeToConfigVarType(TVarType type) noexcept;
TVarType ConfigVarTypeToVarType(TQZConfigVarType type) noexcept;

// One stored value. Boolean; DateTime and Float as double; NativeInt, Int32, Int64, Char,
// Enum and Set as int64_t (enumerations and sets cut to their declared size); String; GUID;
// Variant. The attribute's data type tells DateTime from Float and the integer kinds apart.
using TQZConfigValue = std::variant<bool, double, int64_t, std::string, TGUID, Variant>;

// Messages.
inline constexpr TQZMessage<1> SConfigAttributeNotExists = "%s attribute does not exist.";
inline constexpr TQZMessage<3> SConfigAttributeTypeMismatch =
    "Error occurred while accessing %s attribute value of %s type as the value of %s type";

// The attribute layout of one scheme type. Immutable once built; shared between threads
// (cached in the type's object slot).
class TQZConfigAttributesTypeInfo : public TQZSlotObject {
 public:
  struct TEntry {
    Ref<IQZConfigSchemeAttribute> Attribute;
    std::string Name;
    TQZSchemeDataType DataType{};
    int32_t Index = 0;
    int32_t ValueSize = 0;  // bytes of an enumeration or set value
    bool HasDefault = false;
  };

  // The layout of a type: its own and its base types' attributes, a derived declaration
  // hiding a base one of the same name, base types first, then ordered by priority (highest
  // first, stable). A nil type gives a layout without entries.
  explicit TQZConfigAttributesTypeInfo(IQZConfigSchemeType* type);
  ~TQZConfigAttributesTypeInfo() override;
  TQZConfigAttributesTypeInfo(const TQZConfigAttributesTypeInfo&) = delete;
  TQZConfigAttributesTypeInfo& operator=(const TQZConfigAttributesTypeInfo&) = delete;

  // The layout of a type, cached on the type (first writer wins); the caller releases it
  // with Release() (a cached layout stays with its type).
  static TQZConfigAttributesTypeInfo* Acquire(IQZConfigSchemeType* type);
  static void Release(TQZConfigAttributesTypeInfo* info) noexcept;

  int32_t Count() const noexcept { return static_cast<int32_t>(fEntries.size()); }
  const TEntry& Entry(int32_t index) const noexcept { return fEntries[index]; }
  // Position of the entry of a name (byte-exact), -1 when none.
  int32_t Find(std::string_view name) const noexcept;
  const TQZConfigValue& Default(int32_t index) const noexcept { return fDefaults[index]; }
  bool OwnedByScheme() const noexcept { return fOwnedByScheme; }

  // The zero value of a data type (false, 0, empty string, zero GUID, Null for Variants).
  static TQZConfigValue ZeroValue(TQZSchemeDataType dataType);

 private:
  std::vector<TEntry> fEntries;
  std::vector<int32_t> fNameIndex;  // positions ordered by name (byte order)
  std::vector<TQZConfigValue> fDefaults;
  mutable std::atomic<int32_t> fLastFound{-1};
  bool fOwnedByScheme = false;
};

class TQZConfigAttributes;

// A view of one attribute of one element.
class TQZConfigAttributeCursor {
 public:
  TQZConfigAttributeCursor() noexcept = default;
  TQZConfigAttributeCursor(TQZConfigAttributes* attributes, int32_t index) noexcept
      : fAttributes(attributes), fIndex(index) {}

  bool IsAssigned() const noexcept;
  TQZSchemeDataType DataType() const noexcept;
  const std::string& Name() const noexcept;
  int32_t Index() const noexcept { return fIndex; }
  const TQZConfigAttributesTypeInfo::TEntry& Entry() const noexcept;
  IQZConfigSchemeAttribute* Attribute() const noexcept;
  bool HasDefault() const noexcept;
  // The element's slot, assigned or not (never the default).
  const TQZConfigValue& Value() const noexcept;
  void GetValue(TQZConfigValue& value) const { value = Value(); }
  // The declared default (the zero value when there is none).
  const TQZConfigValue& Default() const noexcept;
  // Stores the value and marks the attribute assigned (no comparison with the default).
  void SetValue(const TQZConfigValue& value);
  // Same name, data type and state; equal values when assigned, equal defaults when not.
  bool SameAs(const TQZConfigAttributeCursor& other) const;

 private:
  TQZConfigAttributes* fAttributes = nullptr;
  int32_t fIndex = -1;
};

// The attribute values of one element.
class TQZConfigAttributes {
 public:
  // owner: the tree element whose values these are, the sender of the attribute errors.
  explicit TQZConfigAttributes(IQZConfigSchemeType* type, const TQZObject* owner = nullptr);
  ~TQZConfigAttributes();
  TQZConfigAttributes(const TQZConfigAttributes&) = delete;
  TQZConfigAttributes& operator=(const TQZConfigAttributes&) = delete;

  const TQZConfigAttributesTypeInfo& TypeInfo() const noexcept { return *fTypeInfo; }

  // Typed access (the element's reads and writes go through these). The requested data type
  // must be the declared one.
  bool Read(std::string_view name, TQZSchemeDataType dataType, TQZConfigValue& value);
  void Write(std::string_view name, TQZSchemeDataType dataType, TQZConfigValue value);
  bool IsAssigned(std::string_view name);
  bool IsEmpty(std::string_view name);
  // The Variant attribute `name`; Null when it holds nothing. A value of the untyped XML text
  // kind is cast to castType unless castType is Variant (12).
  Variant ReadVariant(std::string_view name, TVarType castType);
  void WriteVariant(std::string_view name, const Variant& value);

  // Cursors.
  int32_t AttributeCount() const noexcept { return fTypeInfo->Count(); }
  // Index error naming "Attributes" out of range.
  void GetAttribute(int32_t index, TQZConfigAttributeCursor& cursor);
  bool TryFindAttribute(std::string_view name, TQZConfigAttributeCursor& cursor);
  void GetAttributeByName(std::string_view name, TQZConfigAttributeCursor& cursor);
  bool HasValueAttribute() const noexcept { return fTypeInfo->Find({}) >= 0; }
  void GetValueAttribute(TQZConfigAttributeCursor& cursor) { GetAttributeByName({}, cursor); }

  // Same count and every cursor the same by position.
  bool Equals(TQZConfigAttributes& other);

 private:
  friend class TQZConfigAttributeCursor;
  // The entry of a name with the data type checked; raises the attribute errors.
  int32_t Checked(std::string_view name, TQZSchemeDataType dataType);
  int32_t Existing(std::string_view name);

  TQZConfigAttributesTypeInfo* fTypeInfo;
  const TQZObject* fOwner;
  // Each attribute's value beside whether it is assigned: one block an element.
  struct TSlot {
    TQZConfigValue Value;
    bool Assigned = false;
  };
  std::vector<TSlot> fSlots;
};

// Equality of two stored values of one data type (Variants: the same data type and equal
// under the Variant comparison; Null and Empty never equal).
bool ConfigValuesEqual(TQZSchemeDataType dataType, const TQZConfigValue& a,
                       const TQZConfigValue& b);

// The untyped XML text value kind: the XML form registers a cast here for Variants whose type
// code it owns; until then no Variant is of that kind.
using TQZUntypedTextCast = Variant (*)(const Variant& value, TVarType castType);
void SetConfigUntypedTextKind(TVarType type, TQZUntypedTextCast cast) noexcept;
TVarType ConfigUntypedTextKind() noexcept;  // 0 when none is registered

}  // namespace qz
