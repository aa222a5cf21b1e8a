// Static interface metadata: type descriptors and the property metadata tables that the
// interface generator (tools/idlgen) emits beside each library's interface description.
//
// A table is a constant array of interface entries, each pointing at its property entries.
// Nothing is parsed at start-up: a library's Register...() function hands its table to
// RegisterPropMetadataTable(), which appends the table's registrator to one process-wide
// list; the interface properties manager walks that list once, in registration order.
//
// Type descriptors are constant objects reached through getter functions. For an interface
// the descriptor comes straight from its QZ_INTERFACE declaration (TypeInfoOf<I>); the
// generator emits descriptors of enumerations, sets and records; scalar types have fixed
// descriptors here. Descriptors are compared by identity.
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>

#include "core/base/object.h"
#include "core/values/enum_registry.h"
#include "core/values/sets.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Enumerations of the entries (stored as their ordinal numbers, one byte each; values run
// from 0 in the order given). amDefault stands for amPublished.
QZ_ENUM(QZ_InterfacePropTypes, TQZAccessModifier, uint8_t, amDefault, amPrivate, amProtected,
        amInternal, amPublic, amPublishedLess, amPublished)
// Bit n for the modifier of ordinal n.
using TQZAccessModifiers = TQZSet<TQZAccessModifier, uint8_t>;
inline constexpr TQZAccessModifiers amAll = TQZAccessModifiers::FromBits(127);

QZ_ENUM(QZ_InterfacePropTypes, TQZInterfacePropIndexType, uint8_t, ipitUnIndexed, ipitIndexed,
        ipitOther)

QZ_ENUM(QZ_InterfacePropTypes, TQZInterfacePropDataKind, uint8_t, ipdkNone, ipdkInteger,
        ipdkBoolean, ipdkFloat, ipdkDateTime, ipdkString, ipdkGuid, ipdkVariant, ipdkInterface,
        ipdkArray, ipdkDynamicArray, ipdkEnum, ipdkSet, ipdkChar)

QZ_ENUM(QZ_InterfacePropTypes, TQZInterfacePropDataType, uint8_t, ipdtDefault, ipdtBoolean,
        ipdtByteBool, ipdtWordBool, ipdtLongBool, ipdtShortInt, ipdtSmallInt, ipdtLongInt, ipdtByte,
        ipdtWord, ipdtLongWord, ipdtInteger, ipdtCardinal, ipdtInt64, ipdtUInt64, ipdtNativeInt,
        ipdtNativeUInt, ipdtComp, ipdtChar, ipdtAnsiChar, ipdtWideChar, ipdtSingle, ipdtDouble,
        ipdtExtended, ipdtCurrency, ipdtString, ipdtShortString, ipdtAnsiString, ipdtWideString,
        ipdtUnicodeString, ipdtVariant, ipdtOleVariant)

// ---------------------------------------------------------------------------------------
// Type descriptors.
enum class TQZTypeKind : uint8_t {
  Interface,
  Enumeration,
  Set,
  Integer,
  Float,
  Char,
  String,
  Guid,
  Variant,
  Record,
  DynArray,
};

struct TQZTypeInfo;
using TQZTypeInfoGetter = const TQZTypeInfo* (*)() noexcept;

struct TQZTypeInfo {
  std::string_view Name;
  // The declaring module (interfaces, enumerations, sets); empty for other types.
  std::string_view Namespace;
  TQZTypeKind Kind = TQZTypeKind::Integer;
  // Interfaces: the GUID and the parent's descriptor (nil for IUnknown).
  TGUID Guid{};
  TQZTypeInfoGetter Parent = nullptr;
  // Enumerations and sets: the highest ordinal value of the (element) enumeration.
  int32_t MaxValue = 0;
  // Dynamic arrays: the descriptor of the element type.
  TQZTypeInfoGetter ElementType = nullptr;

  const TQZTypeInfo* ParentInfo() const noexcept { return Parent ? Parent() : nullptr; }
};

// The getter of a descriptor defined as a constant object.
template <const TQZTypeInfo& Info>
const TQZTypeInfo* StaticTypeInfo() noexcept {
  return &Info;
}

namespace detail {
template <class I>
constexpr TGUID WireGuidOf() noexcept {
  if constexpr (requires { I::WireIID; }) {
    return I::WireIID;  // generic interfaces share the wire GUID of their declaration
  } else {
    return I::IID;
  }
}
template <class I>
struct InterfaceTypeInfoHolder;
}  // namespace detail

// The descriptor of interface I, derived from its QZ_INTERFACE declaration.
template <Interface I>
const TQZTypeInfo* TypeInfoOf() noexcept {
  return &detail::InterfaceTypeInfoHolder<I>::Info;
}

namespace detail {
template <class I>
constexpr TQZTypeInfoGetter ParentGetterOf() noexcept {
  if constexpr (std::is_same_v<I, IUnknown>) {
    return nullptr;
  } else {
    return &TypeInfoOf<typename I::ParentInterface>;
  }
}
template <class I>
struct InterfaceTypeInfoHolder {
  static constexpr TQZTypeInfo Info{I::InterfaceName, I::ModuleName,       TQZTypeKind::Interface,
                                    WireGuidOf<I>(),  ParentGetterOf<I>(), 0};
};
}  // namespace detail

namespace detail {
template <TQZTypeInfoGetter Element>
struct DynArrayTypeInfoHolder {
  static constexpr TQZTypeInfo Info{"TArray", {}, TQZTypeKind::DynArray, {}, nullptr, 0, Element};
};
}  // namespace detail

// The descriptor of a dynamic array (TArray<T>, std::vector<T>) of the element type that
// Element describes; one descriptor per element type.
template <TQZTypeInfoGetter Element>
const TQZTypeInfo* DynArrayTypeInfo() noexcept {
  return &detail::DynArrayTypeInfoHolder<Element>::Info;
}

// Descriptors of the scalar types, named as the interface descriptions name them.
namespace typeinfo {
inline constexpr TQZTypeInfo Boolean{"Boolean", {}, TQZTypeKind::Integer};
inline constexpr TQZTypeInfo Integer{"Integer", {}, TQZTypeKind::Integer};
inline constexpr TQZTypeInfo Cardinal{"Cardinal", {}, TQZTypeKind::Integer};
inline constexpr TQZTypeInfo Byte{"Byte", {}, TQZTypeKind::Integer};
inline constexpr TQZTypeInfo Word{"Word", {}, TQZTypeKind::Integer};
inline constexpr TQZTypeInfo ShortInt{"ShortInt", {}, TQZTypeKind::Integer};
inline constexpr TQZTypeInfo SmallInt{"SmallInt", {}, TQZTypeKind::Integer};
inline constexpr TQZTypeInfo Int64{"Int64", {}, TQZTypeKind::Integer};
inline constexpr TQZTypeInfo UInt64{"UInt64", {}, TQZTypeKind::Integer};
inline constexpr TQZTypeInfo NativeInt{"NativeInt", {}, TQZTypeKind::Integer};
inline constexpr TQZTypeInfo NativeUInt{"NativeUInt", {}, TQZTypeKind::Integer};
inline constexpr TQZTypeInfo Single{"Single", {}, TQZTypeKind::Float};
inline constexpr TQZTypeInfo Double{"Double", {}, TQZTypeKind::Float};
inline constexpr TQZTypeInfo TDateTime{"TDateTime", {}, TQZTypeKind::Float};
inline constexpr TQZTypeInfo Char{"Char", {}, TQZTypeKind::Char};
inline constexpr TQZTypeInfo WideChar{"WideChar", {}, TQZTypeKind::Char};
inline constexpr TQZTypeInfo String{"string", {}, TQZTypeKind::String};
inline constexpr TQZTypeInfo Guid{"TGUID", {}, TQZTypeKind::Guid};
inline constexpr TQZTypeInfo Variant{"Variant", {}, TQZTypeKind::Variant};

// The descriptors of the tables' own enumerations (TQZAccessModifier and the others) are
// generated from core/core.idl (core/core_intf.h).
}  // namespace typeinfo

// ---------------------------------------------------------------------------------------
// Table entries. Texts are UTF-8, zero-terminated; an absent text is nil.
struct TQZPropertyMetadataEntry {
  const char* Name = nullptr;
  TQZTypeInfoGetter TypeInfo = nullptr;
  // Indexed properties: the sibling property giving the element count (nil for list items).
  const char* IndexCountProperty = nullptr;
  TQZInterfacePropDataType IndexDataType = ipdtDefault;
  TQZInterfacePropIndexType IndexType = ipitUnIndexed;
  TQZAccessModifier Visibility = amDefault;
  TQZInterfacePropDataKind DataKind = ipdkNone;
  TQZInterfacePropDataType DataType = ipdtDefault;
  uint8_t IsSealed = 0;
  // Variant properties: the sibling property holding the value's data type.
  const char* VariantTypeProperty = nullptr;
  const char* Caption = nullptr;
  // Alternatives separated by "|", tried in order ("AsVariant|Value").
  const char* ChildSelector = nullptr;
  // Accessor numbers: n > 0 is the n-th own method, n < 0 the method at absolute position
  // -n-1 (IUnknown's first method is position 0), 0 none.
  int32_t Getter = 0;
  int32_t Setter = 0;
};

struct TQZInterfaceMetadataEntry {
  TQZTypeInfoGetter TypeInfo = nullptr;
  TQZAccessModifier Visibility = amDefault;
  uint32_t MethodCount = 0;  // own methods, not counting the ancestors'
  int32_t PropertiesCount = 0;
  const TQZPropertyMetadataEntry* Properties = nullptr;
};

// Absolute method position of an accessor number, given the total method count of the
// interface's parent (IUnknown's total is 3); -1 for none.
constexpr int32_t AccessorPosition(int32_t number, int32_t parentMethodCount) noexcept {
  if (number == 0) return -1;
  if (number < 0) return -number - 1;
  return parentMethodCount + number - 1;
}

// ---------------------------------------------------------------------------------------
// Registration of tables: one registrator per table, linked into one process-wide list.
struct TQZPropMetadataRegistrator {
  TQZPropMetadataRegistrator() noexcept = default;
  // Finalisation withdraws a registrator that is still registered.
  ~TQZPropMetadataRegistrator() { Done(); }
  TQZPropMetadataRegistrator(const TQZPropMetadataRegistrator&) = delete;
  TQZPropMetadataRegistrator& operator=(const TQZPropMetadataRegistrator&) = delete;

  const TQZInterfaceMetadataEntry* Table = nullptr;
  int32_t Count = 0;
  uint8_t StopOnError = 0;

  // Appends this registrator at the tail of the list (once; a second Init is ignored).
  void Init(const TQZInterfaceMetadataEntry* table, int32_t count, bool stopOnError) noexcept;
  // Removes this registrator from the list (nothing when it is not registered).
  void Done() noexcept;
  bool Registered() const noexcept { return fRegistered; }

 private:
  friend struct TQZPropMetadataRegistrators;
  TQZPropMetadataRegistrator* fNext = nullptr;
  TQZPropMetadataRegistrator* fPrev = nullptr;
  bool fRegistered = false;
};

// The process-wide list, in registration order. Registration happens during module
// initialisation in one thread; readers walk the list afterwards.
struct TQZPropMetadataRegistrators {
  static TQZPropMetadataRegistrator* First() noexcept;
  static TQZPropMetadataRegistrator* Next(const TQZPropMetadataRegistrator* r) noexcept;
  static int32_t Count() noexcept;
};

}  // namespace qz
