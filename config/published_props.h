// Published properties: the one declaration from which a persistent class gets its scheme
// type, its load and its save. docs/persistence.md walks through a complete example.
//
//     // header: the class and its accessors
//     class TQZMySettings : public TQZInterfacedObject {
//       QZ_CLASS(TQZMySettings, TQZInterfacedObject)
//       QZ_PUBLISHED(TQZMySettings)
//      public:
//       int32_t GetPort() const;            void SetPort(int32_t v);
//       double GetStarted() const;          void SetStarted(double v);
//       TQZSortDirection GetOrder() const;  void SetOrder(TQZSortDirection v);
//     };
//     // source: the table, once
//     QZ_PUBLISHED_PROPERTIES(TQZMySettings,
//         QZ_PROP(Port).Default(8080).Caption("Port"),
//         QZ_PROP_AS(Started, DateTime).Caption("Started"),
//         QZ_PROP(Order).Default(sdAsc).Caption("Order"))
//     // the module's Register...():  RegisterPublishedClass<TQZMySettings>();
//
// Then TQZMySettings::PublishedSchemeType() is the scheme type (named "TQZMySettings", bound to
// the class, based on the nearest published ancestor's type), SavePublished(writer, obj)
// writes every stored property and LoadPublished(reader, obj) reads them back.
//
// The kind of a property comes from its accessor type: bool Boolean, char Char, integers up to
// 32 bits Int32, enumerations declared with QZ_ENUM Enum, TQZSet<E> Set, std::string String.
// A double must say DateTime or Float and a 64-bit integer NativeInt or Int64 (QZ_PROP_AS):
// the stored forms differ, so the declaration may not leave it to chance. char16_t, uint64_t,
// Variant and interfaces can be declared but have no stored form ("Unsupported property
// type"). RegisterPublishedClass checks the table (names, defaults, sets) and raises on a
// fault, so a wrong declaration stops the program at start-up rather than corrupting files.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "config/config_tree.h"
#include "config/scheme_service.h"
#include "core/base/object.h"
#include "core/base/remembered_cast.h"
#include "core/values/enum_registry.h"
#include "core/values/sets.h"
#include "core/values/variant.h"

namespace qz {

struct IQZConfigReader;
struct IQZConfigWriter;
struct TQZPublishedClass;

// The kinds of published properties.
enum TQZPropertyKind : uint8_t {
  pkInt32,  // integers of up to 32 bits
  pkChar,   // one-byte character
  pkBoolean,
  pkEnum,       // enumeration with type information
  pkDateTime,   // days since 1899-12-30
  pkFloat,      // any other floating point
  pkSet,        // TQZSet<E>
  pkString,     // UTF-8 text
  pkNativeInt,  // pointer-sized integer
  pkInt64,      // any other 64-bit integer
  pkGuid,       // TGUID
  // Kinds without a stored form.
  pkWideChar,
  pkUInt64,
  pkVariant,
  pkInterface,
  // Table lines that are not attributes: an inline element holding attributes of the table
  // (Group), a child element or sequence (Child, Sequence), the table of a contained object
  // whose lines join this one (Part), an element of bytes (Bytes) and the bracket a load's
  // assignments run in (LoadBracket).
  pkGroup,
  pkChild,
  pkPart,
  pkBytes,
  pkBracket,
};

// True when the kind has a configuration form.
constexpr bool IsStorablePropertyKind(TQZPropertyKind k) noexcept { return k <= pkGuid; }
// True for the lines that describe elements rather than attributes.
constexpr bool IsStructuralPropertyKind(TQZPropertyKind k) noexcept { return k >= pkGroup; }

// Kind tags for accessor types that more than one kind shares.
namespace pk {
struct DateTime {};
struct Float {};
struct NativeInt {};
struct Int64 {};
}  // namespace pk

// ---------------------------------------------------------------------------------------
// One published property: name, kind, default, stored condition, caption and accessors.

enum class TQZStoredKind : uint8_t { Always, Never, Method };

struct TQZPublishedProperty {
  std::string_view Name;
  TQZPropertyKind Kind = pkInt32;
  const TClassInfo* (*Owner)() noexcept = nullptr;          // the declaring class
  const TQZEnumTypeInfo* (*EnumType)() noexcept = nullptr;  // enumerations
  const TQZSetTypeInfo* (*SetType)() noexcept = nullptr;    // sets
  int32_t SetCapacity = 64;  // members a set property's value type holds
  bool HasDefault = false;
  int64_t OrdDefault = 0;  // ordinal kinds and 64-bit integers (set: member mask)
  // Date-time and float properties: a default given by .Default(double).
  bool HasFloatDefault = false;
  double FloatDefault = 0;
  TQZStoredKind StoredKind = TQZStoredKind::Always;
  bool (*StoredFn)(const TQZObject*) = nullptr;
  std::string_view CaptionText;
  int8_t OptionalOverride = -1;  // -1: from the default and stored condition
  // Accessors by value family (the others are nil): ordinal kinds and 64-bit integers,
  // floating point, strings. The object must be of the declaring class.
  int64_t (*GetOrd)(const TQZObject*) = nullptr;
  void (*SetOrd)(TQZObject*, int64_t) = nullptr;
  double (*GetFloat)(const TQZObject*) = nullptr;
  void (*SetFloat)(TQZObject*, double) = nullptr;
  std::string (*GetString)(const TQZObject*) = nullptr;
  void (*SetString)(TQZObject*, std::string_view) = nullptr;
  TGUID (*GetGuid)(const TQZObject*) = nullptr;
  void (*SetGuid)(TQZObject*, const TGUID&) = nullptr;
  // Accessors of an interface: whether the object answers it (nil: every object of the
  // class has the property). Objects without it neither load nor save the property.
  bool (*Applies)(const TQZObject*) = nullptr;
  std::string_view StrDefault;  // strings
  bool HasPriority = false;
  uint32_t PriorityValue = 0;
  // A property stored by a condition whose absence in a file stands for its default.
  bool AbsentIsDefault = false;
  // The object's key: saved and loaded before every other line of the class and its ancestors.
  bool IsKey = false;
  // The line states an ancestor's property again, with its own default: the class's scheme
  // declares the attribute again, and its objects load, save and reset the property by this
  // line instead of the ancestor's.
  bool IsRestated = false;
  // The inline element (a Group line of the table) that holds the attribute; empty: the
  // object's own element.
  std::string_view InElement;
  // Checks an ordinal value read from a file before anything is assigned; raises to refuse it.
  void (*CheckOrd)(const TQZObject*, int64_t) = nullptr;
  // An enumeration's value outside its range loads as the line's default (else as stored).
  bool OutOfRangeIsDefault = false;
  // The attribute declares no default: a save writes the default value as any other; the
  // default serves the load and the reset only.
  bool DefaultNotDeclared = false;
  // Where the stored condition does not hold once the lines before it are assigned, a load
  // assigns the default instead of what the file holds.
  bool NotStoredIsDefault = false;
  // An enumeration's value outside its range leaves the property as it was.
  bool OutOfRangeIsKept = false;
  // The attribute is the scheme's alone (Declared): the object neither saves nor loads it.
  bool IsDeclaredOnly = false;
  // Group: an absent optional element leaves its attributes as they are (else: their defaults).
  bool GroupKeepsWhereAbsent = false;
  // Part: the contained object's lines live in an inline element of the line's name.
  bool PartInline = false;
  // Structural lines. Group: ChildOptional. Child / Sequence: the element's type, whether it
  // is a sequence, and the functions that load it from / save it into the parent element.
  // Part: the contained object and its class's table.
  Ref<IQZConfigSchemeType> (*ChildType)() = nullptr;
  bool ChildOptional = false;
  bool ChildSequence = false;
  // Called with the parent element and the line's name. LoadChild loads after the table's
  // attributes are assigned; ReadChild (when set, in its place) reads with the attributes,
  // before anything is assigned, and answers what assigns the values it read.
  void (*LoadChild)(TQZObject*, IQZConfigReaderElement*, std::string_view) = nullptr;
  std::function<void()> (*ReadChild)(TQZObject*, IQZConfigReaderElement*,
                                     std::string_view) = nullptr;
  void (*SaveChild)(const TQZObject*, IQZConfigWriterElement*, std::string_view) = nullptr;
  TQZObject* (*GetPart)(const TQZObject*) = nullptr;
  const TQZPublishedClass& (*PartClass)() = nullptr;
  // Bytes: the stored bytes (none: no element is written) and their load (empty bytes when the
  // element is absent), assigned in table order with the attributes.
  std::optional<std::vector<uint8_t>> (*GetBytes)(const TQZObject*) = nullptr;
  void (*SetBytes)(TQZObject*, std::span<const uint8_t>) = nullptr;
  // LoadBracket: called before a load assigns anything and after its last assignment (also
  // when an assignment raises).
  void (*BeginLoad)(TQZObject*) = nullptr;
  void (*EndLoad)(TQZObject*) = nullptr;

  // Declaration modifiers.
  //
  // Default: ordinal kinds, sets, 64-bit integers and strings have defaults of their values;
  // a table evaluated at compile time (QZ_PUBLISHED_PROPERTIES) refuses such a default on
  // another kind. A date-time or float property takes a floating-point default (its own,
  // FloatDefault: the attribute declares it, a value equal to it is not stored, an absent
  // attribute loads it); without one it is always stored.
  template <class V>
  constexpr TQZPublishedProperty Default(V value) const {
    static_assert(IsQZSet<V>::value || std::is_enum_v<V> || std::is_integral_v<V> ||
                      std::is_floating_point_v<V> || std::is_convertible_v<V, std::string_view>,
                  "unsupported default value");
    TQZPublishedProperty p = *this;
    if constexpr (std::is_floating_point_v<V>) {
      if (std::is_constant_evaluated() && Kind != pkFloat && Kind != pkDateTime)
        throw "a floating-point default needs a date-time or float property";
      p.HasFloatDefault = true;
      p.FloatDefault = static_cast<double>(value);
    } else {
      if (std::is_constant_evaluated() && !HasDefaultForm(Kind))
        throw "this property kind takes no default of this type";
      p.HasDefault = true;
      if constexpr (std::is_convertible_v<V, std::string_view>) {
        if (std::is_constant_evaluated() && Kind != pkString)
          throw "a text default needs a string property";
        p.StrDefault = std::string_view(value);
      } else if constexpr (IsQZSet<V>::value) {
        p.OrdDefault = static_cast<int64_t>(value.Bits());
      } else {
        p.OrdDefault = static_cast<int64_t>(value);
      }
    }
    return p;
  }
  // The attribute's priority in the scheme (the order of attributes in stored files).
  constexpr TQZPublishedProperty Priority(uint32_t priority) const {
    TQZPublishedProperty p = *this;
    p.HasPriority = true;
    p.PriorityValue = priority;
    return p;
  }
  // The attribute lives in the inline element declared by the table's Group line of that name.
  constexpr TQZPublishedProperty In(std::string_view group) const {
    TQZPublishedProperty p = *this;
    p.InElement = group;
    return p;
  }
  // An enumeration's value that the enumeration does not name (a number past its last value,
  // stored by another version) loads as the line's default instead of as stored.
  constexpr TQZPublishedProperty OutOfRangeAsDefault() const {
    if (std::is_constant_evaluated() && Kind != pkEnum)
      throw "only an enumeration has values out of its range";
    TQZPublishedProperty p = *this;
    p.OutOfRangeIsDefault = true;
    return p;
  }
  // An enumeration's value that the enumeration does not name leaves the property as it was
  // (the value before the load).
  constexpr TQZPublishedProperty OutOfRangeKept() const {
    if (std::is_constant_evaluated() && Kind != pkEnum)
      throw "only an enumeration has values out of its range";
    TQZPublishedProperty p = *this;
    p.OutOfRangeIsKept = true;
    return p;
  }
  // A Group line: when its optional element is absent, a load leaves the attributes in it as
  // they are (settings of another version that did not write the element keep their values).
  constexpr TQZPublishedProperty KeptWhereAbsent() const {
    if (std::is_constant_evaluated() && (Kind != pkGroup || !ChildOptional))
      throw "only an optional group can be absent";
    TQZPublishedProperty p = *this;
    p.GroupKeepsWhereAbsent = true;
    return p;
  }
  // The default is the load's and the reset's only: the attribute declares none, so a save
  // writes the default value too (where the stored condition holds), as the file format
  // expects of a key that other versions always wrote.
  constexpr TQZPublishedProperty UndeclaredDefault() const {
    TQZPublishedProperty p = *this;
    p.DefaultNotDeclared = true;
    return p;
  }
  // A value the file holds where the stored condition does not hold (judged once the lines
  // before this one are assigned, e.g. a method the property belongs to) loads as the default.
  constexpr TQZPublishedProperty DefaultWhereNotStored() const {
    TQZPublishedProperty p = *this;
    p.NotStoredIsDefault = true;
    return p;
  }
  // A check of ordinal values read from a file, run before any property is assigned.
  constexpr TQZPublishedProperty Check(void (*check)(const TQZObject*, int64_t)) const {
    TQZPublishedProperty p = *this;
    p.CheckOrd = check;
    return p;
  }
  // A default of either form (of the value, or a floating-point one).
  constexpr bool HasAnyDefault() const noexcept { return HasDefault || HasFloatDefault; }
  // The property states an ancestor's property again with its own default (and caption): an
  // ancestor's line of the same name whose default this class's objects do not take.
  constexpr TQZPublishedProperty Restated() const {
    TQZPublishedProperty p = *this;
    p.IsRestated = true;
    return p;
  }
  // The kinds whose attribute can carry a default of the value (OrdDefault, StrDefault).
  static constexpr bool HasDefaultForm(TQZPropertyKind kind) noexcept {
    switch (kind) {
      case pkInt32:
      case pkChar:
      case pkBoolean:
      case pkEnum:
      case pkSet:
      case pkNativeInt:
      case pkInt64:
      case pkString:
        return true;
      default:
        return false;
    }
  }
  constexpr TQZPublishedProperty Caption(std::string_view caption) const {
    TQZPublishedProperty p = *this;
    p.CaptionText = caption;
    return p;
  }
  // A constant stored condition (false: never written).
  constexpr TQZPublishedProperty Stored(bool stored) const {
    TQZPublishedProperty p = *this;
    p.StoredKind = stored ? TQZStoredKind::Always : TQZStoredKind::Never;
    p.StoredFn = nullptr;
    return p;
  }
  // The stored condition decided by a const member function of the declaring class.
  template <auto Fn>
  constexpr TQZPublishedProperty StoredIf() const;
  // Loading sets the default when the attribute was not written, as for an always-stored
  // property, although a stored condition decides whether it is written. On a property
  // without a default (a GUID, or one always stored), an attribute that was not written loads
  // as zero: false, the empty text, the null GUID.
  constexpr TQZPublishedProperty AbsentMeansDefault() const {
    TQZPublishedProperty p = *this;
    p.AbsentIsDefault = true;
    return p;
  }
  // The property is the object's key (a collection item's GUID or name): it comes before
  // every other line of the class and its ancestors, ancestors' keys first. A writer that
  // matches items by key (a derived save) then knows the item before its other attributes.
  constexpr TQZPublishedProperty Key() const {
    TQZPublishedProperty p = *this;
    p.IsKey = true;
    return p;
  }
  constexpr TQZPublishedProperty Optional(bool optional) const {
    TQZPublishedProperty p = *this;
    p.OptionalOverride = optional ? 1 : 0;
    return p;
  }

  // Optional as the scheme declares it: a default, or a stored condition other than
  // "always", makes the attribute optional.
  bool IsOptional() const noexcept {
    if (OptionalOverride >= 0) return OptionalOverride != 0;
    if (IsStructuralPropertyKind(Kind)) return ChildOptional;
    return HasAnyDefault() || StoredKind != TQZStoredKind::Always;
  }
  bool IsStoredFor(const TQZObject* obj) const {
    switch (StoredKind) {
      case TQZStoredKind::Always:
        return true;
      case TQZStoredKind::Never:
        return false;
      default:
        return StoredFn && StoredFn(obj);
    }
  }
};

namespace detail {
template <class M>
struct MemberTraits;
template <class T, class V>
struct MemberTraits<V (T::*)() const> {
  using Class = T;
  using Value = std::remove_cvref_t<V>;
  static constexpr bool IsField = false;
};
template <class T, class V>
struct MemberTraits<V (T::*)() const noexcept> : MemberTraits<V (T::*)() const> {};
// Interface getters (get_X) are not const.
template <class T, class V>
struct MemberTraits<V (T::*)()> : MemberTraits<V (T::*)() const> {};
template <class T, class V>
struct MemberTraits<V (T::*)() noexcept> : MemberTraits<V (T::*)() const> {};
template <class T, class V>
struct MemberTraits<V T::*> {
  using Class = T;
  using Value = std::remove_cvref_t<V>;
  static constexpr bool IsField = true;
};

template <class T>
inline constexpr bool kAlwaysFalse = false;

template <class V, class Tag>
constexpr TQZPropertyKind DeduceKind() {
  if constexpr (!std::is_void_v<Tag>) {
    if constexpr (std::is_same_v<Tag, pk::DateTime> || std::is_same_v<Tag, pk::Float>) {
      static_assert(std::is_floating_point_v<V>, "DateTime and Float need a floating-point value");
      return std::is_same_v<Tag, pk::DateTime> ? pkDateTime : pkFloat;
    } else {
      static_assert(std::is_integral_v<V> && sizeof(V) == 8 && std::is_signed_v<V>,
                    "NativeInt and Int64 need a signed 64-bit value");
      return std::is_same_v<Tag, pk::NativeInt> ? pkNativeInt : pkInt64;
    }
  } else if constexpr (std::is_same_v<V, bool>) {
    return pkBoolean;
  } else if constexpr (std::is_same_v<V, char>) {
    return pkChar;
  } else if constexpr (std::is_same_v<V, char16_t> || std::is_same_v<V, wchar_t>) {
    return pkWideChar;
  } else if constexpr (std::is_same_v<V, std::string>) {
    return pkString;
  } else if constexpr (std::is_same_v<V, TGUID>) {
    return pkGuid;
  } else if constexpr (IsQZSet<V>::value) {
    return pkSet;
  } else if constexpr (std::is_enum_v<V>) {
    return pkEnum;
  } else if constexpr (std::is_integral_v<V> && sizeof(V) <= 4) {
    return pkInt32;
  } else if constexpr (std::is_integral_v<V> && std::is_unsigned_v<V>) {
    return pkUInt64;
  } else if constexpr (std::is_integral_v<V>) {
    static_assert(kAlwaysFalse<V>, "a 64-bit property must say NativeInt or Int64 (QZ_PROP_AS)");
    return pkInt64;
  } else if constexpr (std::is_same_v<V, float>) {
    return pkFloat;
  } else if constexpr (std::is_floating_point_v<V>) {
    static_assert(kAlwaysFalse<V>, "a double property must say DateTime or Float (QZ_PROP_AS)");
    return pkFloat;
  } else if constexpr (std::is_same_v<V, Variant>) {
    return pkVariant;
  } else {
    static_assert(
        std::is_base_of_v<IUnknown, std::remove_pointer_t<V>> || requires(V v) { v.get(); },
        "property type without a published kind");
    return pkInterface;
  }
}

// The object as the declaring class; raises when it is another class.
template <class T>
T* Self(TQZObject* obj);
template <class T>
const T* Self(const TQZObject* obj);
[[noreturn]] void RaisePropertyObjectMismatch(const TQZObject* obj, std::string_view cls);

template <class T>
std::string_view OwnerName() {
  if constexpr (std::is_base_of_v<TQZObject, T>) {
    return T::StaticClass()->Name;
  } else {
    return T::InterfaceName;
  }
}
template <class T>
T* Self(TQZObject* obj) {
  if (T* t = RememberedCast<T>(obj)) return t;
  RaisePropertyObjectMismatch(obj, OwnerName<T>());
}
template <class T>
const T* Self(const TQZObject* obj) {
  if (const T* t = RememberedCast<const T>(obj)) return t;
  RaisePropertyObjectMismatch(obj, OwnerName<T>());
}

template <auto M>
decltype(auto) Get(const TQZObject* obj) {
  using Tr = MemberTraits<decltype(M)>;
  if constexpr (Tr::IsField) {
    return (Self<typename Tr::Class>(obj)->*M);
  } else if constexpr (requires(const typename Tr::Class* c) { (c->*M)(); }) {
    return (Self<typename Tr::Class>(obj)->*M)();
  } else {
    // An interface getter: reading does not change the object.
    return (const_cast<typename Tr::Class*>(Self<typename Tr::Class>(obj))->*M)();
  }
}
// The class of a setter: a member function taking the value, or a field.
template <class S>
struct SetterClass {
  using Type = typename MemberTraits<S>::Class;
};
template <class T, class R, class A>
struct SetterClass<R (T::*)(A)> {
  using Type = T;
};
template <class T, class R, class A>
struct SetterClass<R (T::*)(A) noexcept> {
  using Type = T;
};

// The class an object must be to be read by G and written by S: the more derived of the two
// (a setter may belong to a class that implements an interface's getter and stores silently).
template <auto G, auto S>
using AccessorsClass =
    std::conditional_t<std::is_base_of_v<typename MemberTraits<decltype(G)>::Class,
                                         typename SetterClass<decltype(S)>::Type>,
                       typename SetterClass<decltype(S)>::Type,
                       typename MemberTraits<decltype(G)>::Class>;

template <auto G, auto S, class V>
void Set(TQZObject* obj, V&& value) {
  auto* self = Self<AccessorsClass<G, S>>(obj);
  if constexpr (std::is_member_object_pointer_v<decltype(S)>) {
    self->*S = std::forward<V>(value);
  } else {
    (self->*S)(std::forward<V>(value));
  }
}
}  // namespace detail

// A property read by Getter (a const member function or a field) and written by Setter (a
// member function taking the value, or a field). Kind: a tag of namespace pk, or void to
// deduce it from the value type.
template <auto Getter, auto Setter, class KindTag = void>
constexpr TQZPublishedProperty Prop(std::string_view name) {
  using Tr = detail::MemberTraits<decltype(Getter)>;
  using T = typename Tr::Class;
  using V = typename Tr::Value;
  static_assert(std::is_base_of_v<TQZObject, T> || std::is_base_of_v<IUnknown, T>,
                "published accessors belong to a class derived from TQZObject or an interface");
  constexpr TQZPropertyKind kind = detail::DeduceKind<V, KindTag>();
  TQZPublishedProperty p;
  p.Name = name;
  p.Kind = kind;
  using S = detail::AccessorsClass<Getter, Setter>;
  using SetterOwner = typename detail::SetterClass<decltype(Setter)>::Type;
  static_assert(std::is_base_of_v<T, SetterOwner> || std::is_base_of_v<SetterOwner, T>,
                "the getter and the setter belong to one line of classes");
  if constexpr (std::is_base_of_v<TQZObject, T>) {
    p.Owner = &S::StaticClass;
  } else if constexpr (std::is_base_of_v<TQZObject, S>) {
    // An interface getter with a class's setter: the objects of that class.
    p.Applies = [](const TQZObject* o) -> bool { return RememberedCast<const S>(o) != nullptr; };
  } else {
    // Accessors of an interface: the property exists for the objects that answer it.
    p.Applies = [](const TQZObject* o) -> bool { return RememberedCast<const T>(o) != nullptr; };
  }
  if constexpr (kind == pkEnum) p.EnumType = &EnumInfoOf<V>;
  if constexpr (kind == pkSet) {
    p.SetType = &V::TypeInfo;
    p.SetCapacity = static_cast<int32_t>(V::Capacity);
    p.EnumType = &EnumInfoOf<typename IsQZSet<V>::Element>;
  }
  if constexpr (kind == pkGuid) {
    p.GetGuid = [](const TQZObject* o) -> TGUID { return detail::Get<Getter>(o); };
    p.SetGuid = [](TQZObject* o, const TGUID& v) { detail::Set<Getter, Setter>(o, v); };
  } else if constexpr (kind == pkString) {
    p.GetString = [](const TQZObject* o) -> std::string { return detail::Get<Getter>(o); };
    p.SetString = [](TQZObject* o, std::string_view v) {
      detail::Set<Getter, Setter>(o, std::string(v));
    };
  } else if constexpr (kind == pkDateTime || kind == pkFloat) {
    p.GetFloat = [](const TQZObject* o) -> double { return detail::Get<Getter>(o); };
    p.SetFloat = [](TQZObject* o, double v) { detail::Set<Getter, Setter>(o, static_cast<V>(v)); };
  } else if constexpr (kind == pkSet) {
    p.GetOrd = [](const TQZObject* o) -> int64_t {
      return static_cast<int64_t>(detail::Get<Getter>(o).Bits());
    };
    p.SetOrd = [](TQZObject* o, int64_t v) {
      detail::Set<Getter, Setter>(o, V::FromBits(static_cast<uint64_t>(v)));
    };
  } else if constexpr (IsStorablePropertyKind(kind)) {
    p.GetOrd = [](const TQZObject* o) -> int64_t {
      if constexpr (std::is_same_v<V, char>) {
        return static_cast<uint8_t>(detail::Get<Getter>(o));
      } else {
        return static_cast<int64_t>(detail::Get<Getter>(o));
      }
    };
    p.SetOrd = [](TQZObject* o, int64_t v) { detail::Set<Getter, Setter>(o, static_cast<V>(v)); };
  }
  return p;
}

template <auto Fn>
constexpr TQZPublishedProperty TQZPublishedProperty::StoredIf() const {
  using Tr = detail::MemberTraits<decltype(Fn)>;
  static_assert(std::is_same_v<typename Tr::Value, bool>, "a stored condition answers bool");
  TQZPublishedProperty p = *this;
  p.StoredKind = TQZStoredKind::Method;
  p.StoredFn = [](const TQZObject* o) -> bool { return detail::Get<Fn>(o); };
  return p;
}

// ---------------------------------------------------------------------------------------
// Element lines of a table. Their Caption and Optional modifiers apply to the element.

// An inline element (an element of an anonymous type) holding the attributes declared with
// .In(name). Loading: a missing optional element leaves its attributes to their defaults, a
// missing required one raises the reader's not-found error. Saving writes it when absent.
constexpr TQZPublishedProperty Group(std::string_view name, bool optional = false) {
  TQZPublishedProperty p;
  p.Name = name;
  p.Kind = pkGroup;
  p.ChildOptional = optional;
  return p;
}

// A child element or sequence loaded and saved by member functions of the class that take the
// parent element: Load(IQZConfigReaderElement*), void Save(IQZConfigWriterElement*).
// The element's type comes from typeFn when the scheme is built. A Load that answers
// std::function<void()> only reads: it runs with the reads of the attributes, before anything
// is assigned, and what it answers assigns the values after them (so a child that fails to
// read leaves the object as it was). A Load that answers void loads after the attributes are
// assigned.
template <auto LoadFn, auto SaveFn>
constexpr TQZPublishedProperty ChildElement(std::string_view name,
                                            Ref<IQZConfigSchemeType> (*typeFn)(),
                                            bool sequence = false, bool optional = false) {
  using T = typename detail::MemberTraits<decltype(LoadFn)>::Class;
  TQZPublishedProperty p;
  p.Name = name;
  p.Kind = pkChild;
  p.Owner = &T::StaticClass;
  p.ChildType = typeFn;
  p.ChildSequence = sequence;
  p.ChildOptional = optional;
  using LoadResult = decltype((std::declval<T*>()->*LoadFn)(nullptr));
  if constexpr (std::is_void_v<LoadResult>) {
    p.LoadChild = [](TQZObject* o, IQZConfigReaderElement* parent, std::string_view) {
      (detail::Self<T>(o)->*LoadFn)(parent);
    };
  } else {
    static_assert(std::is_convertible_v<LoadResult, std::function<void()>>,
                  "a child loader answers void or what assigns the values it read");
    p.ReadChild = [](TQZObject* o, IQZConfigReaderElement* parent,
                     std::string_view) -> std::function<void()> {
      return (detail::Self<T>(o)->*LoadFn)(parent);
    };
  }
  p.SaveChild = [](const TQZObject* o, IQZConfigWriterElement* parent, std::string_view) {
    (const_cast<T*>(detail::Self<T>(o))->*SaveFn)(parent);
  };
  return p;
}

// A collection's items: the sequence "Item" (caption "Элемент") of the item type, read and
// written by the collection's LoadItems / SaveItems.
template <auto LoadFn, auto SaveFn>
constexpr TQZPublishedProperty CollectionItems(Ref<IQZConfigSchemeType> (*itemTypeFn)()) {
  return ChildElement<LoadFn, SaveFn>("Item", itemTypeFn, true).Caption("Элемент");
}

// A sequence of published objects kept in a std::vector<Ref<Item>> field: loading appends
// the stored items (all read with the table's attributes, before anything is assigned), saving
// writes every item.
template <auto Field>
constexpr TQZPublishedProperty Sequence(std::string_view name) {
  using Tr = detail::MemberTraits<decltype(Field)>;
  using T = typename Tr::Class;
  using Item =
      std::remove_pointer_t<decltype(std::declval<typename Tr::Value::value_type>().get())>;
  TQZPublishedProperty p;
  p.Name = name;
  p.Kind = pkChild;
  p.Owner = &T::StaticClass;
  p.ChildType = []() -> Ref<IQZConfigSchemeType> { return Item::PublishedSchemeType(); };
  p.ChildSequence = true;
  p.ReadChild = [](TQZObject* o, IQZConfigReaderElement* parent,
                   std::string_view n) -> std::function<void()> {
    Ref<IQZConfigElementSequenceReader> seq = parent->get_Elements()->GetSequence(n);
    if (!seq) return {};
    auto loaded = std::make_shared<typename Tr::Value>();
    while (seq->MoveNext()) {
      auto item = Make<Item>();
      item->Load(seq->get_Current().get());
      loaded->push_back(std::move(item));
    }
    T* self = detail::Self<T>(o);
    return [self, loaded] {
      auto& field = self->*Field;
      for (auto& item : *loaded) field.push_back(std::move(item));
    };
  };
  p.SaveChild = [](const TQZObject* o, IQZConfigWriterElement* parent, std::string_view n) {
    Ref<IQZConfigElementSequenceWriter> seq = parent->get_Elements()->GetSequence(n);
    if (!seq) return;
    Ref<IQZConfigSchemeType> type = Item::PublishedSchemeType();
    for (const auto& item : detail::Self<T>(o)->*Field) item->Save(seq->Add(type.get()).get());
  };
  return p;
}

// An attribute the scheme declares and the object ignores: never saved, never loaded, never
// reset (a key that other versions write and this one does not need). V gives its kind; the
// modifiers Default, Caption and Optional apply as to any attribute.
template <class V>
constexpr TQZPublishedProperty Declared(std::string_view name) {
  constexpr TQZPropertyKind kind = detail::DeduceKind<V, void>();
  static_assert(IsStorablePropertyKind(kind), "a declared attribute has a stored form");
  TQZPublishedProperty p;
  p.Name = name;
  p.Kind = kind;
  p.StoredKind = TQZStoredKind::Never;
  p.IsDeclaredOnly = true;
  if constexpr (kind == pkEnum) p.EnumType = &EnumInfoOf<V>;
  return p;
}

// The table of a contained object (a const member function answering it, nil when there is
// none) whose lines join this table: its attributes and elements, loaded and saved on the
// contained object.
template <auto Getter>
constexpr TQZPublishedProperty Part(std::string_view name) {
  using Tr = detail::MemberTraits<decltype(Getter)>;
  using T = typename Tr::Class;
  using P = std::remove_pointer_t<typename Tr::Value>;
  TQZPublishedProperty p;
  p.Name = name;
  p.Kind = pkPart;
  p.Owner = &T::StaticClass;
  p.GetPart = [](const TQZObject* o) -> TQZObject* { return detail::Get<Getter>(o); };
  p.PartClass = &P::PublishedClass;
  return p;
}

// The table of a contained object kept in an inline element of its own, named name (optional:
// the scheme may lack it in a file): its lines are the element's attributes and elements. The
// element is written whenever there is a contained object; a load without it loads the object
// as from an empty element (the defaults; no bytes).
template <auto Getter>
constexpr TQZPublishedProperty InlinePart(std::string_view name, bool optional = true) {
  TQZPublishedProperty p = Part<Getter>(name);
  p.PartInline = true;
  p.ChildOptional = optional;
  return p;
}

// An optional element of bytes (a byte array) read by Getter, a const member function answering
// std::optional<std::vector<uint8_t>> (none: no element is written), and loaded by Setter, a
// member function taking std::span<const uint8_t> (the stored bytes; empty when the element is
// absent). The load reads the bytes with the attributes and assigns them in table order, so a
// setter that needs an attribute's value (a password sealed under the user name) finds the
// loaded one when its line comes after that attribute's.
template <auto Getter, auto Setter>
constexpr TQZPublishedProperty Bytes(std::string_view name) {
  using T = typename detail::MemberTraits<decltype(Getter)>::Class;
  static_assert(std::is_same_v<typename detail::MemberTraits<decltype(Getter)>::Value,
                               std::optional<std::vector<uint8_t>>>,
                "the getter of bytes answers std::optional<std::vector<uint8_t>>");
  TQZPublishedProperty p;
  p.Name = name;
  p.Kind = pkBytes;
  p.Owner = &T::StaticClass;
  p.ChildOptional = true;
  p.GetBytes = [](const TQZObject* o) -> std::optional<std::vector<uint8_t>> {
    return detail::Get<Getter>(o);
  };
  p.SetBytes = [](TQZObject* o, std::span<const uint8_t> bytes) {
    (detail::Self<T>(o)->*Setter)(bytes);
  };
  return p;
}

// The bracket a load's assignments run in: Begin (a member function without arguments) before
// the first assignment, End after the last, also when an assignment raises (a class whose
// setters report each change reports a load once: BeginUpdate / EndUpdate). The reads come
// before it: a load whose reads fail calls neither.
template <auto Begin, auto End>
constexpr TQZPublishedProperty LoadBracket() {
  using T = typename detail::MemberTraits<decltype(Begin)>::Class;
  TQZPublishedProperty p;
  p.Name = "(load bracket)";
  p.Kind = pkBracket;
  p.Owner = &T::StaticClass;
  p.BeginLoad = [](TQZObject* o) { (detail::Self<T>(o)->*Begin)(); };
  p.EndLoad = [](TQZObject* o) { (detail::Self<T>(o)->*End)(); };
  return p;
}

// ---------------------------------------------------------------------------------------
// A published class: its class, its own properties and its scheme type cell.
struct TQZPublishedClass {
  const TClassInfo* (*Class)() noexcept = nullptr;
  std::span<const TQZPublishedProperty> Properties;
  // Adds elements (children) to the class's scheme after its properties; optional.
  void (*DefineExtras)(IQZPublishedConfigSchemeTypeBuilder* builder) = nullptr;
  mutable TQZSchemeTypeCell Cell;
  mutable TQZSchemeRegistration Registration;

  TQZPublishedClass(const TClassInfo* (*cls)() noexcept,
                    std::span<const TQZPublishedProperty> props,
                    void (*extras)(IQZPublishedConfigSchemeTypeBuilder*) = nullptr)
      : Class(cls), Properties(props), DefineExtras(extras) {}

  // The nearest registered published ancestor, nil when none.
  const TQZPublishedClass* Parent() const;
  // The scheme type: bound to the class, named after it, based on the parent's type.
  Ref<IQZConfigSchemeType> SchemeType() const;
  // The property of this class or an ancestor by name (exact), nil when none.
  const TQZPublishedProperty* FindProperty(std::string_view name) const;
};

// Checks the table and enters the class: its properties become reachable by class and name,
// its type joins the global scheme. Raises on a faulty table. Register classes from the
// module's Register...() function, before the global scheme is first used; a class
// registered after the scheme was built enters it at once (its type is built then), and
// classes whose types refer to each other must then be registered together
// (RegisterPublishedClasses), since each needs the other to be registered.
void RegisterPublishedClass(const TQZPublishedClass& cls);
void RegisterPublishedClasses(std::span<const TQZPublishedClass* const> classes);
// Module finalisation: disposes the types of the registered classes (breaking the cycles of
// types that refer to each other) and empties their cells.
void FinalizePublishedClasses() noexcept;
// The same for the given classes only: the finalisation of the module that registered them.
// The classes stay registered; a later request builds their types anew.
void ReleasePublishedClassTypes(std::span<const TQZPublishedClass* const> classes) noexcept;
// The registered published class of cls or its nearest registered ancestor; nil when none.
const TQZPublishedClass* FindPublishedClass(const TClassInfo* cls) noexcept;

template <class T>
void RegisterPublishedClass() {
  static_assert(HasOwnClassInfo<T>, "the class lacks QZ_CLASS(Class, Parent)");
  RegisterPublishedClass(T::PublishedClass());
}
template <class... T>
void RegisterPublishedClasses() {
  static_assert((HasOwnClassInfo<T> && ...), "a class lacks QZ_CLASS(Class, Parent)");
  const TQZPublishedClass* classes[] = {&T::PublishedClass()...};
  RegisterPublishedClasses(classes);
}
template <class... T>
void ReleasePublishedClassTypes() noexcept {
  const TQZPublishedClass* classes[] = {&T::PublishedClass()...};
  ReleasePublishedClassTypes(classes);
}

// ---------------------------------------------------------------------------------------
// Stored tests by name.

// False when the object's class publishes no such property (or obj is nil), else the
// property's stored condition for the object.
bool IsStoredPropByName(const TQZObject* obj, std::string_view name);
// False only when the class publishes the property and declares it never stored.
bool PropStoredDefault(const TClassInfo* cls, std::string_view name);
// The property has a default value, or a stored condition other than "always" (a condition
// decided by the object, or never stored); false for nil.
bool PropHasDefault(const TQZPublishedProperty* prop) noexcept;

// ---------------------------------------------------------------------------------------
// A reference to a property by class and name, resolved on first use and cached.
struct TQZPublishedPropertyRef {
  const TClassInfo* Class = nullptr;
  std::string Name;
  const TQZPublishedProperty* Info = nullptr;

  TQZPublishedPropertyRef() = default;
  TQZPublishedPropertyRef(std::string_view name) : Name(name) {}
  TQZPublishedPropertyRef(const TClassInfo* cls, std::string_view name) : Class(cls), Name(name) {}

  bool IsResolved() const noexcept { return Info != nullptr; }
  // Fills an empty class and name from the arguments and looks the property up; raises
  // "Property "%s" not found in %s class" when the class does not publish it.
  const TQZPublishedProperty& Resolve(const TClassInfo* cls = nullptr, std::string_view name = {});
};

// ---------------------------------------------------------------------------------------
// Streaming one property: the attribute named like the property, of the property's data type.
// "Unsupported property type." for kinds without a stored form, before anything is touched.
void ReadPublishedProperty(IQZConfigReader* reader, TQZObject* instance,
                           TQZPublishedPropertyRef& prop);
void WritePublishedProperty(IQZConfigWriter* writer, const TQZObject* instance,
                            TQZPublishedPropertyRef& prop);
// Reads only when the attribute was written; answers whether it was.
bool TryReadPublishedProperty(IQZConfigReader* reader, TQZObject* instance,
                              TQZPublishedPropertyRef& prop);
void ReadPublishedProperty(IQZConfigReader* reader, TQZObject* instance,
                           const TQZPublishedProperty& prop);
void WritePublishedProperty(IQZConfigWriter* writer, const TQZObject* instance,
                            const TQZPublishedProperty& prop);

// Whole classes, ancestors' lines first, each class's lines in table order; key lines (.Key())
// of the whole chain come before all other lines. Save writes every
// property whose stored condition holds for the object (a property of a group into that
// inline element, created when absent), a part's lines on the contained object where the
// part stands, and every child element. Load reads every attribute first (the values, and
// the checks of the lines that declare one) and only then assigns: a property whose
// attribute was written gets the stored value, a property with a declared default that was
// not written gets that default, others keep their values; a read or check that fails leaves
// every property as it was. Child lines that read before assigning (sequences, child elements
// whose loader answers what assigns) are read with the attributes and assigned after them;
// the other child elements are loaded after that; both in table order. Reset
// sets every property with a declared default (parts' too) to it.
void SavePublishedProperties(IQZConfigWriter* writer, const TQZObject* instance,
                             const TQZPublishedClass& cls);
void LoadPublishedProperties(IQZConfigReader* reader, TQZObject* instance,
                             const TQZPublishedClass& cls);
void ResetPublishedProperties(TQZObject* instance, const TQZPublishedClass& cls);

template <class T>
void SavePublished(IQZConfigWriter* writer, const T& obj) {
  SavePublishedProperties(writer, &obj, T::PublishedClass());
}
template <class T>
void LoadPublished(IQZConfigReader* reader, T& obj) {
  LoadPublishedProperties(reader, &obj, T::PublishedClass());
}
template <class T>
void ResetPublished(T& obj) {
  ResetPublishedProperties(&obj, T::PublishedClass());
}

// Sets the properties of one table that declare a default to it (ancestors and parts are
// left alone): the constructor of a published class takes its defaults from its table, so a
// new object and one loaded from a file without the attributes are equal. Needs no
// registration.
void ApplyPublishedDefaults(TQZObject* instance, std::span<const TQZPublishedProperty> lines);
template <class T>
void InitPublishedDefaults(T* obj) {
  ApplyPublishedDefaults(obj, T::PublishedClass().Properties);
}

// Adds the class's own properties to a type builder (the builder of a class that writes its
// own build procedure).
void DefinePublishedProperties(IQZPublishedConfigSchemeTypeBuilder* builder,
                               const TQZPublishedClass& cls);
// Adds the lines of the class and of its published ancestors to one type without a base type:
// the ancestors' lines first, a restated line where its ancestor's stands (a type that keeps
// the flat form other versions declared).
void DefinePublishedClassChain(IQZPublishedConfigSchemeTypeBuilder* builder,
                               const TQZPublishedClass& cls);

// ---------------------------------------------------------------------------------------
// Declaration macros. QZ_PUBLISHED(Cls) in the class body; QZ_PUBLISHED_PROPERTIES in one
// source file; QZ_PROP(Name) names the accessors GetName/SetName.
#define QZ_PUBLISHED(Cls)                                             \
 public:                                                              \
  using QzPublishedSelf = Cls;                                        \
  static const ::qz::TQZPublishedClass& PublishedClass();             \
  static ::qz::Ref<::qz::IQZConfigSchemeType> PublishedSchemeType() { \
    return PublishedClass().SchemeType();                             \
  }                                                                   \
                                                                      \
 private:

#define QZ_PROP(Name) ::qz::Prop<&QzPublishedSelf::Get##Name, &QzPublishedSelf::Set##Name>(#Name)
// A property bound to the interface accessors get_Name / set_Name of the class: loading goes
// through the setter (its checks and notifications).
#define QZ_PROP_INTF(Name) \
  ::qz::Prop<&QzPublishedSelf::get_##Name, &QzPublishedSelf::set_##Name>(#Name)
// A property of the interface Intf (get_Name / set_Name), declared by a class whose objects may
// answer it: it is loaded and saved for the objects that do.
#define QZ_PROP_OF(Intf, Name) ::qz::Prop<&Intf::get_##Name, &Intf::set_##Name>(#Name)
#define QZ_PROP_AS(Name, KindTag) \
  ::qz::Prop<&QzPublishedSelf::Get##Name, &QzPublishedSelf::Set##Name, ::qz::pk::KindTag>(#Name)
// A property stored in a field of the class.
#define QZ_PROP_FIELD(Name, Field) \
  ::qz::Prop<&QzPublishedSelf::Field, &QzPublishedSelf::Field>(#Name)
#define QZ_PROP_FIELD_AS(Name, Field, KindTag) \
  ::qz::Prop<&QzPublishedSelf::Field, &QzPublishedSelf::Field, ::qz::pk::KindTag>(#Name)

#define QZ_PUBLISHED_PROPERTIES(Cls, ...) QZ_PUBLISHED_PROPERTIES_EX(Cls, nullptr, __VA_ARGS__)
// A published class without lines of its own: its type joins the scheme (empty, based on the
// nearest published ancestor's), so that elements can declare it and subclasses build on it.
#define QZ_PUBLISHED_NO_PROPERTIES(Cls)                              \
  const ::qz::TQZPublishedClass& Cls::PublishedClass() {             \
    static const ::qz::TQZPublishedClass cls(&Cls::StaticClass, {}); \
    return cls;                                                      \
  }
// Extras: a function (IQZPublishedConfigSchemeTypeBuilder*) adding the class's elements.
#define QZ_PUBLISHED_PROPERTIES_EX(Cls, Extras, ...)                                  \
  const ::qz::TQZPublishedClass& Cls::PublishedClass() {                              \
    using QzPublishedSelf [[maybe_unused]] = Cls;                                     \
    static constexpr ::qz::TQZPublishedProperty kProperties[] = {__VA_ARGS__};        \
    static const ::qz::TQZPublishedClass cls(&Cls::StaticClass, kProperties, Extras); \
    return cls;                                                                       \
  }

}  // namespace qz
