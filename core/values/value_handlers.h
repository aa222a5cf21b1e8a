// Value handlers (variable managers): how generic containers that store values as raw bytes
// initialise, finalise, copy and order a value of one type. The operations are generated at
// compile time from each type's traits (VariableManagerOf<T>); the registry maps a type's
// information (or, for plain records, its byte size) to its handler at run time, with the
// fall-backs that let enumerations, plain records, interfaces and pointers share the handlers
// of the basic types.
//
// Orders of the basic handlers: integers by value (signed or unsigned as their type), strings
// bytewise (first differing byte as unsigned, then the shorter first), case-insensitive
// strings bytewise with ASCII a-z folded to upper case, GUIDs and 16-byte records as two
// little-endian 64-bit words, doubles with NaN before every number (two NaNs equal), objects,
// classes, interfaces and pointers by address, plain records word by word from the lowest
// address.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/base/object.h"
#include "core/base/types.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Type information: what the registry needs to know of a C++ type.
enum class TQZValueTypeKind : uint8_t {
  tkUnknown,
  tkInteger,  // integers up to 32 bits
  tkInt64,    // 64-bit integers
  tkChar,
  tkEnumeration,  // enumerations and Boolean
  tkFloat,
  tkString,  // strings
  tkSet,
  tkClass,      // pointers to TQZObject descendants
  tkClassRef,   // const TClassInfo*
  tkInterface,  // Ref<I>
  tkPointer,    // other pointers
  tkRecord,     // classes and structs
};

struct TQZValueTypeInfo {
  std::string_view Name;
  TQZValueTypeKind Kind = TQZValueTypeKind::tkUnknown;
  uint8_t OrdSize = 0;     // ordinals and sets: storage size in bytes
  bool OrdSigned = false;  // ordinals: signed storage
  bool Managed = false;    // needs initialisation and finalisation (not plain bytes)
  int32_t Size = 0;
};

// A distinct string type whose keys compare without regard to ASCII case.
class CaseInsensitiveString : public std::string {
 public:
  using std::string::string;
  CaseInsensitiveString() = default;
  CaseInsensitiveString(const std::string& s) : std::string(s) {}
  CaseInsensitiveString(std::string&& s) noexcept : std::string(std::move(s)) {}
};

// A file name: keys compare without regard to case under the process locale's collation.
struct TFileName : std::string {
  using std::string::string;
  TFileName() = default;
  TFileName(const std::string& s) : std::string(s) {}
  TFileName(std::string&& s) noexcept : std::string(std::move(s)) {}
};

class Variant;

namespace detail {
template <class T>
struct IsRef : std::false_type {};
template <class I>
struct IsRef<Ref<I>> : std::true_type {};

template <class T>
constexpr std::string_view RawTypeName() noexcept {
  std::string_view p = __PRETTY_FUNCTION__;
  const size_t b = p.find("T = ") + 4;
  size_t e = p.find_first_of(";]", b);
  std::string_view n = p.substr(b, e - b);
  if (n.substr(0, 4) == "qz::") n.remove_prefix(4);
  return n;
}
}  // namespace detail

// The identifier of a type in messages; the basic types carry the system's names.
template <class T>
inline constexpr std::string_view TypeNameOf = detail::RawTypeName<T>();
#define QZ_TYPE_NAME(T, Name) \
  template <>                 \
  inline constexpr std::string_view TypeNameOf<T> = Name;
QZ_TYPE_NAME(bool, "Boolean")
QZ_TYPE_NAME(char, "Char")
QZ_TYPE_NAME(int8_t, "ShortInt")
QZ_TYPE_NAME(uint8_t, "Byte")
QZ_TYPE_NAME(int16_t, "SmallInt")
QZ_TYPE_NAME(uint16_t, "Word")
QZ_TYPE_NAME(int32_t, "LongInt")
QZ_TYPE_NAME(uint32_t, "LongWord")
QZ_TYPE_NAME(int64_t, "Int64")
QZ_TYPE_NAME(uint64_t, "QWord")
QZ_TYPE_NAME(double, "Double")
QZ_TYPE_NAME(std::string, "UTF8String")
QZ_TYPE_NAME(CaseInsensitiveString, "CaseInsensitiveString")
QZ_TYPE_NAME(TFileName, "TFileName")
QZ_TYPE_NAME(Variant, "Variant")
QZ_TYPE_NAME(TGUID, "TGuid")
QZ_TYPE_NAME(void*, "Pointer")
QZ_TYPE_NAME(TQZObject*, "TObject")
QZ_TYPE_NAME(const TClassInfo*, "TClass")
QZ_TYPE_NAME(Ref<IUnknown>, "IUnknown")
#undef QZ_TYPE_NAME

template <class T>
constexpr TQZValueTypeInfo MakeValueTypeInfo() noexcept {
  TQZValueTypeInfo ti;
  ti.Name = TypeNameOf<T>;
  ti.Size = static_cast<int32_t>(sizeof(T));
  ti.Managed = !std::is_trivially_copyable_v<T>;
  if constexpr (std::is_same_v<T, bool> || std::is_enum_v<T>) {
    ti.Kind = TQZValueTypeKind::tkEnumeration;
    ti.OrdSize = sizeof(T);
    if constexpr (std::is_enum_v<T>) ti.OrdSigned = std::is_signed_v<std::underlying_type_t<T>>;
  } else if constexpr (std::is_same_v<T, char> || std::is_same_v<T, char8_t> ||
                       std::is_same_v<T, char16_t> || std::is_same_v<T, char32_t>) {
    ti.Kind = TQZValueTypeKind::tkChar;
    ti.OrdSize = sizeof(T);
  } else if constexpr (std::is_integral_v<T>) {
    ti.Kind = sizeof(T) == 8 ? TQZValueTypeKind::tkInt64 : TQZValueTypeKind::tkInteger;
    ti.OrdSize = sizeof(T);
    ti.OrdSigned = std::is_signed_v<T>;
  } else if constexpr (std::is_floating_point_v<T>) {
    ti.Kind = TQZValueTypeKind::tkFloat;
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, CaseInsensitiveString> ||
                       std::is_same_v<T, TFileName>) {
    ti.Kind = TQZValueTypeKind::tkString;
  } else if constexpr (std::is_same_v<T, const TClassInfo*>) {
    ti.Kind = TQZValueTypeKind::tkClassRef;
  } else if constexpr (std::is_pointer_v<T> &&
                       std::is_base_of_v<TQZObject, std::remove_pointer_t<T>>) {
    ti.Kind = TQZValueTypeKind::tkClass;
  } else if constexpr (std::is_pointer_v<T>) {
    ti.Kind = TQZValueTypeKind::tkPointer;
  } else if constexpr (detail::IsRef<T>::value) {
    ti.Kind = TQZValueTypeKind::tkInterface;
  } else if constexpr (std::is_class_v<T>) {
    ti.Kind = TQZValueTypeKind::tkRecord;
  }
  return ti;
}

// The one type-information record of T.
template <class T>
inline constexpr TQZValueTypeInfo kValueTypeInfoOf = MakeValueTypeInfo<T>();
template <class T>
constexpr const TQZValueTypeInfo* ValueTypeInfoOf() noexcept {
  return &kValueTypeInfoOf<std::remove_cv_t<T>>;
}

// ---------------------------------------------------------------------------------------
// The handler record. The type key is a type-information address or, for raw memory blocks,
// a byte size below 65,536 held in the same word.
using TTypeInfoVariableManagerIntPtr = int64_t;
using TQZVarInitProc = void (*)(void* value);
using TQZVarCopyProc = void (*)(void* dest, const void* source);
using TQZVarCompareFunc = int32_t (*)(const void* a, const void* b);

inline TTypeInfoVariableManagerIntPtr TypeKeyOf(const TQZValueTypeInfo* ti) noexcept {
  return static_cast<TTypeInfoVariableManagerIntPtr>(reinterpret_cast<intptr_t>(ti));
}
constexpr TTypeInfoVariableManagerIntPtr SizeKey(int32_t size) noexcept { return size; }
constexpr bool IsSizeKey(TTypeInfoVariableManagerIntPtr key) noexcept {
  return key >= 0 && key < 65536;
}

struct TQZTypeInfoVariableManager {
  TTypeInfoVariableManagerIntPtr TypeKey = 0;
  int32_t Size = 0;
  TQZVarInitProc Initialize = nullptr;
  TQZVarInitProc Finalize = nullptr;
  TQZVarCopyProc Copy = nullptr;
  TQZVarCompareFunc Compare = nullptr;
};

// The registry's no-op for initialise and finalise.
void VariableManagerNoOp(void* value) noexcept;
inline bool IsVariableManagerNoOp(TQZVarInitProc p) noexcept {
  return p == nullptr || p == &VariableManagerNoOp;
}

// The variant comparison operators on two Variants: the outcome of VarCompareValuesEx
// (vcrEqual, vcrLess, vcrGreater, vcrNotComparable) under dtVariant, except that a string
// against a number (Boolean, date, real or integer) is first read as that number's data type
// (integers as reals); a text that does not read as one raises the conversion error.
int VarCompareOperators(const Variant& a, const Variant& b);
// The equality of the variant operators: two Empty or two Null are equal, Empty or Null
// equals nothing else; otherwise VarCompareOperators answers vcrEqual. Errors pass through.
bool VarEqualByOperator(const Variant& a, const Variant& b);

// ---------------------------------------------------------------------------------------
// Compile-time generation of a handler's operations.
namespace vm {

template <class T>
int32_t CompareValues(const T& a, const T& b) noexcept {
  return a < b ? -1 : (b < a ? 1 : 0);
}
int32_t CompareBytes(std::string_view a, std::string_view b) noexcept;
int32_t CompareCaseInsensitive(std::string_view a, std::string_view b) noexcept;
int32_t CompareDouble(double a, double b) noexcept;
// File names: case ignored, under the process locale's collation.
int32_t CompareFileNames(std::string_view a, std::string_view b);
// Variants: two Empty or two Null are equal; when either is Empty or Null the stored type codes
// decide (as unsigned numbers); otherwise the variant comparison operators: equal 0, greater
// +1, anything else -1. A text that cannot be read as the other side's number raises.
int32_t CompareVariants(const Variant& a, const Variant& b);
// n unsigned 64-bit words from the lowest address, then the tail as the record's handler does.
int32_t CompareRaw(const void* a, const void* b, int32_t size) noexcept;

template <class T>
void Init(void* p) {
  ::new (p) T();
}
template <class T>
void Fin(void* p) noexcept {
  static_cast<T*>(p)->~T();
}
template <class T>
void CopyOp(void* d, const void* s) {
  if constexpr (std::is_trivially_copyable_v<T>)
    std::memcpy(d, s, sizeof(T));
  else
    *static_cast<T*>(d) = *static_cast<const T*>(s);
}
template <class T, int32_t (*Cmp)(const T&, const T&)>
int32_t CompareOp(const void* a, const void* b) {
  return Cmp(*static_cast<const T*>(a), *static_cast<const T*>(b));
}

}  // namespace vm

// The compile-time ordering of T (specialise for own types). The default: the basic orders
// above for the basic types, operator< for other types that have one.
template <class T>
struct TQZValueTraits {
  static int32_t Compare(const T& a, const T& b) {
    if constexpr (std::is_same_v<T, double> || std::is_same_v<T, float>)
      return vm::CompareDouble(a, b);
    else if constexpr (std::is_same_v<T, char>)
      return static_cast<int32_t>(static_cast<uint8_t>(a)) - static_cast<uint8_t>(b);
    else if constexpr (std::is_same_v<T, TFileName>)
      return vm::CompareFileNames(a, b);
    else if constexpr (std::is_same_v<T, Variant>)
      return vm::CompareVariants(a, b);
    else if constexpr (std::is_same_v<T, bool>)
      return static_cast<int32_t>(static_cast<uint8_t>(a)) - static_cast<uint8_t>(b);
    else if constexpr (std::is_same_v<T, CaseInsensitiveString>)
      return vm::CompareCaseInsensitive(a, b);
    else if constexpr (std::is_same_v<T, std::string>)
      return vm::CompareBytes(a, b);
    else if constexpr (std::is_pointer_v<T>)
      return vm::CompareValues(reinterpret_cast<uintptr_t>(a), reinterpret_cast<uintptr_t>(b));
    else if constexpr (detail::IsRef<T>::value)
      return vm::CompareValues(reinterpret_cast<uintptr_t>(a.get()),
                               reinterpret_cast<uintptr_t>(b.get()));
    else if constexpr (std::is_same_v<T, TGUID>)
      return vm::CompareRaw(&a, &b, 16);
    else
      return vm::CompareValues(a, b);
  }
};

// The handler generated for T: trivially copyable types need no initialisation (zero bytes
// are a value) and no finalisation; others are constructed, destroyed and assigned.
template <class T, class Traits = TQZValueTraits<T>>
TQZTypeInfoVariableManager MakeVariableManager(TTypeInfoVariableManagerIntPtr key) noexcept {
  TQZTypeInfoVariableManager m;
  m.TypeKey = key;
  m.Size = static_cast<int32_t>(sizeof(T));
  if constexpr (!std::is_trivially_copyable_v<T>) {
    m.Initialize = &vm::Init<T>;
    m.Finalize = &vm::Fin<T>;
  } else {
    m.Initialize = &VariableManagerNoOp;
    m.Finalize = &VariableManagerNoOp;
  }
  m.Copy = &vm::CopyOp<T>;
  m.Compare = &vm::CompareOp<T, &Traits::Compare>;
  return m;
}

// ---------------------------------------------------------------------------------------
// The registry.

// One registration; unregisters itself when destroyed. Keep it in static storage (or any
// storage that outlives its use) and register it from a module's Register...() function.
class TQZTypeInfoVariableManagerRegistrator {
 public:
  TQZTypeInfoVariableManagerRegistrator() noexcept = default;
  virtual ~TQZTypeInfoVariableManagerRegistrator();
  TQZTypeInfoVariableManagerRegistrator(const TQZTypeInfoVariableManagerRegistrator&) = delete;
  TQZTypeInfoVariableManagerRegistrator& operator=(const TQZTypeInfoVariableManagerRegistrator&) =
      delete;

  const TQZTypeInfoVariableManager& Manager() const noexcept { return fManager; }
  bool Registered() const noexcept { return fRegistered; }
  // The next registration in registration order.
  TQZTypeInfoVariableManagerRegistrator* Next() const noexcept { return fNext; }
  // Removes the registration (also done by the destructor).
  void Done() noexcept;

 private:
  friend void RegisterVariableManager(TQZTypeInfoVariableManagerRegistrator&,
                                      TTypeInfoVariableManagerIntPtr, int32_t, TQZVarInitProc,
                                      TQZVarInitProc, TQZVarCopyProc, TQZVarCompareFunc);
  TQZTypeInfoVariableManager fManager;
  TQZTypeInfoVariableManagerRegistrator* fPrev = nullptr;
  TQZTypeInfoVariableManagerRegistrator* fNext = nullptr;
  bool fRegistered = false;
};

// Registers a handler. Empty initialise/finalise become the no-op; a missing compare raises
// "Abstract method calling Compare" when a container compares with it. A later registration
// of the same key answers from then on.
void RegisterVariableManager(TQZTypeInfoVariableManagerRegistrator& registrator,
                             TTypeInfoVariableManagerIntPtr typeKey, int32_t size,
                             TQZVarInitProc initialize, TQZVarInitProc finalize,
                             TQZVarCopyProc copy, TQZVarCompareFunc compare);
void RegisterVariableManager(TQZTypeInfoVariableManagerRegistrator& registrator,
                             const TQZTypeInfoVariableManager& manager);

// The handler of a type (with fall-backs), nil when there is none.
const TQZTypeInfoVariableManager* FindVariableManager(const TQZValueTypeInfo* typeInfo);
const TQZTypeInfoVariableManager* FindVariableManager(TTypeInfoVariableManagerIntPtr typeKey);
// As FindVariableManager; raises "Variable manager for %s type not registered".
const TQZTypeInfoVariableManager& GetVariableManager(const TQZValueTypeInfo* typeInfo);
const TQZTypeInfoVariableManager& GetVariableManager(TTypeInfoVariableManagerIntPtr typeKey);

// Registers the compile-time handler of T under T's type information.
template <class T, class Traits = TQZValueTraits<T>>
void RegisterValueHandler(TQZTypeInfoVariableManagerRegistrator& registrator) {
  RegisterVariableManager(registrator,
                          MakeVariableManager<T, Traits>(TypeKeyOf(ValueTypeInfoOf<T>())));
}

template <class T>
const TQZTypeInfoVariableManager& GetVariableManager() {
  return GetVariableManager(ValueTypeInfoOf<T>());
}

// Module QZ_StdVariableManagers: the handlers of the basic types.
void RegisterStdVariableManagers();
void UnregisterStdVariableManagers() noexcept;

}  // namespace qz
