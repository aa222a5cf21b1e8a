/*
 * Reads, writes, compares, converts and stores values kept in untyped memory slots, with one
 * stateless manager object per slot type. A manager knows the layout of its slot but not whether a
 * value is present. The containers add that: they pair a slot with a has-value flag, pick the
 * manager by data type, and handle null before the manager is called. Values of different types
 * travel through a Variant. A slot must be initialised before any other use and finalised by a
 * manager of the same type.
 */
#include "core/values/typed_vars.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/errors/except_utils.h"
#include "core/platform/sysutils.h"
#include "core/text/collation.h"
#include "core/text/locale_format.h"

namespace qz {

namespace {

// These keys are shared by saving, loading and the scheme. Configurations already written hold
// them, so a renamed key would no longer match the stored values.
constexpr std::string_view kValue = "Value";
constexpr std::string_view kIsNull = "IsNull";
// The captions go only into the scheme entries; the reader and writer calls use the keys above.
constexpr std::string_view kValueCaption = "Значение";
constexpr std::string_view kIsNullCaption = "Пропущенное значение";

// Nothing checks the type here. The pointer must be non-null and address a slot that holds a
// constructed T.
template <class T>
T& At(void* p) noexcept {
  return *static_cast<T*>(p);
}
template <class T>
const T& At(const void* p) noexcept {
  return *static_cast<const T*>(p);
}

// Reduces any int to -1, 0 or 1, so 7 gives 1 and -3 gives -1.
int Sign(int c) noexcept { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

// Text <-> value through the one conversion module.
std::string FloatText(double v, const TQZLocaleSettings* ls) {
  return VarToStrByType(Variant(v), dtFloat, ls);
}
std::string DateText(double v, const TQZLocaleSettings* ls) {
  // The double is wrapped as a date rather than as a plain real, so the Variant carries the date
  // type into the conversion.
  return VarToStrByType(Variant::Date(v), dtDateTime, ls);
}
std::string BoolText(bool v, const TQZLocaleSettings* ls) {
  return VarToStrByType(Variant(v), dtBoolean, ls);
}
bool ParseBool(std::string_view s, const TQZLocaleSettings* ls) {
  // The raw read takes the payload without converting it, so it depends on having asked for
  // dtBoolean in the same call. The parsers below follow the same pattern with their own types.
  return StrToVarByType(s, dtBoolean, ls).RawBoolean();
}
double ParseDate(std::string_view s, const TQZLocaleSettings* ls) {
  return StrToVarByType(s, dtDateTime, ls).RawDouble();
}
double ParseFloat(std::string_view s, const TQZLocaleSettings* ls) {
  return StrToVarByType(s, dtFloat, ls).RawDouble();
}
int64_t ParseInt(std::string_view s) { return StrToVarByType(s, dtInteger, nullptr).RawInt64(); }

// Reads of a Variant: Null and Empty give false or zero.
bool VBool(const Variant& v, const TQZLocaleSettings* ls) {
  bool r = false;
  // The success flag is dropped on purpose: r starts as false, and that is the answer whenever the
  // conversion stores nothing. The three functions below do the same with zero.
  TryVarToBoolean(v, r, ls);
  return r;
}
double VDate(const Variant& v, const TQZLocaleSettings* ls) {
  double r = 0;
  TryVarToDateTime(v, r, ls);
  return r;
}
double VFloat(const Variant& v, const TQZLocaleSettings* ls) {
  double r = 0;
  TryVarToFloat(v, r, ls);
  return r;
}
int64_t VInt(const Variant& v, const TQZLocaleSettings* ls) {
  int64_t r = 0;
  TryVarToInt64(v, r, ls);
  return r;
}

// ---------------------------------------------------------------------------------------

class TQZNoneVariableManager final : public TQZTypedVariableManager {
 public:
  std::string_view ClassName() const noexcept override { return "TQZNoneVariableManager"; }
  TQZDataType GetDataType() const override { return dtNone; }
  TQZDataType ReadDataType() const noexcept override { return dtNone; }
  // This type has a slot size of 0 and AllocValue returns null for it, so no method of this class
  // may touch its pointer arguments. Setters discard their input and getters give the neutral
  // value.
  void InitValue(void*) const override {}
  void FinalizeValue(void*) const noexcept override {}
  bool GetAsBoolean(const void*) const override { return false; }
  double GetAsDateTime(const void*) const override { return 0; }
  double GetAsFloat(const void*) const override { return 0; }
  int64_t GetAsInteger(const void*) const override { return 0; }
  std::string GetAsString(const void*, const TQZLocaleSettings*) const override { return {}; }
  // Converting from this type therefore hands Null to the destination manager.
  Variant GetAsVariant(const void*, const TQZLocaleSettings*) const override {
    return Variant::Null();
  }
  void SetAsBoolean(void*, bool) const override {}
  void SetAsDateTime(void*, double) const override {}
  void SetAsFloat(void*, double) const override {}
  void SetAsInteger(void*, int64_t) const override {}
  void SetAsString(void*, std::string_view, const TQZLocaleSettings*) const override {}
  void SetAsVariant(void*, const Variant&, const TQZLocaleSettings*) const override {}
  // Reports success for any input, Null included, because there is no conversion that could fail.
  bool TrySetAsVariant(void*, const Variant&, const TQZLocaleSettings*) const override {
    return true;
  }
  // There is only one possible value, so two slots are equal here and compare as 0 below.
  TQZVariableEqualsFunc GetEqualsFunction() const override {
    return [](const void*, const void*, const TQZLocaleSettings*) { return true; };
  }
  TQZVariableCompareFunc GetCompareFunction() const override {
    return [](const void*, const void*, const TQZLocaleSettings*) { return 0; };
  }
  void ClearValue(void*) const override {}
  void CopyValue(void*, const void*) const override {}
  void LoadValue(void*, TQZVariableConfigReader&) const override {}
  void SaveValue(const void*, TQZVariableConfigWriter&) const override {}
};

// Shared part of the five managers with a plain slot type T.
template <class T, TQZDataType DT>
class TypedManager : public TQZTypedVariableManager {
 public:
  TQZDataType GetDataType() const override { return DT; }
  TQZDataType ReadDataType() const noexcept override { return DT; }
  void InitValue(void* value) const override {
    // Zeroing comes before construction; the other way round it would wipe the object just built.
    // The memory is treated as raw, so calling this on a live std::string would lose its heap
    // storage.
    std::memset(value, 0, sizeof(T));
    new (value) T();
  }
  void FinalizeValue(void* value) const noexcept override {
    // The destructor needs the object intact, so the bytes are zeroed afterwards. The slot is then
    // raw memory again and needs InitValue before it is used.
    static_cast<T*>(value)->~T();
    std::memset(value, 0, sizeof(T));
  }
  // Assigns a default value to a live slot: zero, false or an empty string. The slot stays
  // constructed, unlike after FinalizeValue.
  void ClearValue(void* value) const override { At<T>(value) = T(); }
  // Both slots must already be constructed, since this is an assignment and the old value of the
  // destination is released by it.
  void CopyValue(void* dest, const void* source) const override { At<T>(dest) = At<T>(source); }
  bool TrySetAsVariant(void* value, const Variant& v, const TQZLocaleSettings* ls) const override {
    // Null and Empty count as a failure and leave the slot alone. The container's TrySetValue
    // handles them before it comes here, so this matters to those who call a manager directly.
    if (v.IsNullOrEmpty()) return false;
    try {
      // The SetAsVariant methods of the managers that use this version convert first and assign
      // afterwards, so a failed conversion leaves the old value in place. Only Exception is turned
      // into false; others, such as std::bad_alloc, pass through.
      SetAsVariant(value, v, ls);
      return true;
    } catch (const Exception&) {
      return false;
    }
  }
  // One entry, with the same key that SaveValue and LoadValue use and the data type of the slot.
  std::vector<TQZVariableSchemeAttribute> DefineScheme() const override {
    return {{kValue, DT, kValueCaption}};
  }
};

// Keeps a Boolean in one byte. The setters and LoadValue all end in SetAsBoolean, which stores
// exactly 0 or 1, and the byte comparisons below rely on that: two different non-zero bytes would
// both read as true yet compare as unequal.
class TQZBooleanVariableManager final : public TypedManager<uint8_t, dtBoolean> {
 public:
  std::string_view ClassName() const noexcept override { return "TQZBooleanVariableManager"; }
  bool GetAsBoolean(const void* p) const override { return At<uint8_t>(p) != 0; }
  double GetAsDateTime(const void* p) const override { return At<uint8_t>(p) ? 1 : 0; }
  double GetAsFloat(const void* p) const override { return At<uint8_t>(p) ? 1 : 0; }
  int64_t GetAsInteger(const void* p) const override { return At<uint8_t>(p) ? 1 : 0; }
  std::string GetAsString(const void* p, const TQZLocaleSettings* ls) const override {
    return BoolText(At<uint8_t>(p) != 0, ls);
  }
  Variant GetAsVariant(const void* p, const TQZLocaleSettings*) const override {
    return Variant(At<uint8_t>(p) != 0);
  }
  void SetAsBoolean(void* p, bool v) const override { At<uint8_t>(p) = v ? 1 : 0; }
  void SetAsDateTime(void* p, double v) const override { SetAsBoolean(p, DateTimeToBoolean(v)); }
  void SetAsFloat(void* p, double v) const override { SetAsBoolean(p, FloatToBoolean(v)); }
  void SetAsInteger(void* p, int64_t v) const override { SetAsBoolean(p, v != 0); }
  void SetAsString(void* p, std::string_view v, const TQZLocaleSettings* ls) const override {
    SetAsBoolean(p, ParseBool(v, ls));
  }
  void SetAsVariant(void* p, const Variant& v, const TQZLocaleSettings* ls) const override {
    SetAsBoolean(p, VarToBooleanDef(v, ls));
  }
  TQZVariableEqualsFunc GetEqualsFunction() const override {
    return [](const void* a, const void* b, const TQZLocaleSettings*) {
      return At<uint8_t>(a) == At<uint8_t>(b);
    };
  }
  TQZVariableCompareFunc GetCompareFunction() const override {
    return [](const void* a, const void* b, const TQZLocaleSettings*) {
      // The bytes are widened to int before subtracting, so false against true gives 0 - 1 = -1
      // and false sorts first.
      return Sign(static_cast<int>(At<uint8_t>(a)) - static_cast<int>(At<uint8_t>(b)));
    };
  }
  void LoadValue(void* p, TQZVariableConfigReader& r) const override {
    SetAsBoolean(p, r.ReadBoolean(kValue));
  }
  void SaveValue(const void* p, TQZVariableConfigWriter& w) const override {
    w.WriteBoolean(kValue, GetAsBoolean(p));
  }
};

// Date/time and real: three-way numeric order (NaN first), equality of the bit patterns.
template <TQZDataType DT>
class DoubleManager : public TypedManager<double, DT> {
 public:
  TQZVariableEqualsFunc GetEqualsFunction() const override {
    return [](const void* a, const void* b, const TQZLocaleSettings*) {
      // Comparing bits makes a NaN equal to another NaN with the same pattern, which == would
      // deny. In return 0.0 and -0.0 are unequal here, because their sign bits differ.
      return std::bit_cast<uint64_t>(At<double>(a)) == std::bit_cast<uint64_t>(At<double>(b));
    };
  }
  TQZVariableCompareFunc GetCompareFunction() const override {
    return [](const void* a, const void* b, const TQZLocaleSettings*) {
      // Plain < and > are both false when a NaN takes part, which would make it look equal to
      // every number and break sorting.
      return CompareFloatNaN(At<double>(a), At<double>(b));
    };
  }
};

// Holds a date as a double. Input that is already a date is stored as it stands, while reals and
// integers go through the date conversion functions first.
class TQZDateTimeVariableManager final : public DoubleManager<dtDateTime> {
 public:
  std::string_view ClassName() const noexcept override { return "TQZDateTimeVariableManager"; }
  bool GetAsBoolean(const void* p) const override { return DateTimeToBoolean(At<double>(p)); }
  double GetAsDateTime(const void* p) const override { return At<double>(p); }
  double GetAsFloat(const void* p) const override { return At<double>(p); }
  int64_t GetAsInteger(const void* p) const override { return DateTimeToInt64(At<double>(p)); }
  std::string GetAsString(const void* p, const TQZLocaleSettings* ls) const override {
    return DateText(At<double>(p), ls);
  }
  Variant GetAsVariant(const void* p, const TQZLocaleSettings*) const override {
    return Variant::Date(At<double>(p));
  }
  // True is stored as the number 1, the same value the Boolean manager gives when it is read as a
  // date.
  void SetAsBoolean(void* p, bool v) const override { At<double>(p) = v ? 1 : 0; }
  void SetAsDateTime(void* p, double v) const override { At<double>(p) = v; }
  void SetAsFloat(void* p, double v) const override { At<double>(p) = FloatToDateTime(v); }
  void SetAsInteger(void* p, int64_t v) const override { At<double>(p) = Int64ToDateTime(v); }
  void SetAsString(void* p, std::string_view v, const TQZLocaleSettings* ls) const override {
    At<double>(p) = ParseDate(v, ls);
  }
  void SetAsVariant(void* p, const Variant& v, const TQZLocaleSettings* ls) const override {
    // The value from the Variant takes the same last step as in SetAsFloat, so a number arrives in
    // the slot by the same rule on both routes.
    At<double>(p) = FloatToDateTime(VarToDateTimeDef(v, ls));
  }
  void LoadValue(void* p, TQZVariableConfigReader& r) const override {
    At<double>(p) = r.ReadDateTime(kValue);
  }
  void SaveValue(const void* p, TQZVariableConfigWriter& w) const override {
    w.WriteDateTime(kValue, At<double>(p));
  }
};

// Holds a real. It mirrors the date manager: a date is stored unchanged as its number, and the
// date conversion is applied only when the slot is read as a date.
class TQZFloatVariableManager final : public DoubleManager<dtFloat> {
 public:
  std::string_view ClassName() const noexcept override { return "TQZFloatVariableManager"; }
  bool GetAsBoolean(const void* p) const override { return FloatToBoolean(At<double>(p)); }
  double GetAsDateTime(const void* p) const override { return FloatToDateTime(At<double>(p)); }
  double GetAsFloat(const void* p) const override { return At<double>(p); }
  int64_t GetAsInteger(const void* p) const override { return FloatToInt64(At<double>(p)); }
  std::string GetAsString(const void* p, const TQZLocaleSettings* ls) const override {
    return FloatText(At<double>(p), ls);
  }
  Variant GetAsVariant(const void* p, const TQZLocaleSettings*) const override {
    return Variant(At<double>(p));
  }
  void SetAsBoolean(void* p, bool v) const override { At<double>(p) = v ? 1 : 0; }
  void SetAsDateTime(void* p, double v) const override { At<double>(p) = v; }
  void SetAsFloat(void* p, double v) const override { At<double>(p) = v; }
  // The integer manager makes the same call when it is read as a real, so an integer gives the
  // same result whichever side does the converting.
  void SetAsInteger(void* p, int64_t v) const override { At<double>(p) = Int64ToFloat(v, true); }
  void SetAsString(void* p, std::string_view v, const TQZLocaleSettings* ls) const override {
    At<double>(p) = ParseFloat(v, ls);
  }
  void SetAsVariant(void* p, const Variant& v, const TQZLocaleSettings* ls) const override {
    At<double>(p) = VarToFloatDef(v, ls);
  }
  void LoadValue(void* p, TQZVariableConfigReader& r) const override {
    At<double>(p) = r.ReadFloat(kValue);
  }
  void SaveValue(const void* p, TQZVariableConfigWriter& w) const override {
    w.WriteFloat(kValue, At<double>(p));
  }
};

class TQZIntegerVariableManager final : public TypedManager<int64_t, dtInteger> {
 public:
  std::string_view ClassName() const noexcept override { return "TQZIntegerVariableManager"; }
  bool GetAsBoolean(const void* p) const override { return At<int64_t>(p) != 0; }
  double GetAsDateTime(const void* p) const override { return Int64ToDateTime(At<int64_t>(p)); }
  double GetAsFloat(const void* p) const override { return Int64ToFloat(At<int64_t>(p), true); }
  int64_t GetAsInteger(const void* p) const override { return At<int64_t>(p); }
  std::string GetAsString(const void* p, const TQZLocaleSettings*) const override {
    // Writes plain decimal digits with a leading minus where needed. The locale settings are
    // ignored, so no group separators appear.
    return std::to_string(At<int64_t>(p));
  }
  Variant GetAsVariant(const void* p, const TQZLocaleSettings*) const override {
    return Variant(At<int64_t>(p));
  }
  void SetAsBoolean(void* p, bool v) const override { At<int64_t>(p) = v ? 1 : 0; }
  void SetAsDateTime(void* p, double v) const override { At<int64_t>(p) = DateTimeToInt64(v); }
  // Reals and dates go through the conversion functions rather than a cast, since casting a NaN or
  // a real outside the int64_t range is undefined in C++.
  void SetAsFloat(void* p, double v) const override { At<int64_t>(p) = FloatToInt64(v); }
  void SetAsInteger(void* p, int64_t v) const override { At<int64_t>(p) = v; }
  void SetAsString(void* p, std::string_view v, const TQZLocaleSettings*) const override {
    At<int64_t>(p) = ParseInt(v);
  }
  void SetAsVariant(void* p, const Variant& v, const TQZLocaleSettings* ls) const override {
    At<int64_t>(p) = VarToInt64Def(v, ls);
  }
  TQZVariableEqualsFunc GetEqualsFunction() const override {
    return [](const void* a, const void* b, const TQZLocaleSettings*) {
      return At<int64_t>(a) == At<int64_t>(b);
    };
  }
  TQZVariableCompareFunc GetCompareFunction() const override {
    return [](const void* a, const void* b, const TQZLocaleSettings*) {
      const int64_t x = At<int64_t>(a), y = At<int64_t>(b);
      // The values are compared, not subtracted, because a difference can overflow: the smallest
      // int64_t minus 1 does not fit.
      return x < y ? -1 : (x > y ? 1 : 0);
    };
  }
  void LoadValue(void* p, TQZVariableConfigReader& r) const override {
    At<int64_t>(p) = r.ReadNativeInt(kValue);
  }
  void SaveValue(const void* p, TQZVariableConfigWriter& w) const override {
    w.WriteNativeInt(kValue, At<int64_t>(p));
  }
};

// Lets the string comparisons accept a null settings pointer, for which they pass locale id 0.
TQZLocaleId IdOf(const TQZLocaleSettings* ls) noexcept { return ls ? ls->LocaleId : 0; }

// Keeps text in a std::string and parses or formats it when another type is asked for. The typed
// getters and setters have no locale parameter and pass null settings both ways, so text written
// by a setter is read back under the same settings.
class TQZStringVariableManager : public TypedManager<std::string, dtString> {
 public:
  std::string_view ClassName() const noexcept override { return "TQZStringVariableManager"; }
  // A std::string may own heap memory, so such slots must be copied and destroyed through the
  // manager and not as raw bytes.
  bool IsManaged() const noexcept override { return true; }
  // The text is parsed again on each call, so reading a string slot as another type costs a
  // conversion every time.
  bool GetAsBoolean(const void* p) const override { return ParseBool(At<std::string>(p), nullptr); }
  double GetAsDateTime(const void* p) const override {
    return ParseDate(At<std::string>(p), nullptr);
  }
  double GetAsFloat(const void* p) const override {
    return ParseFloat(At<std::string>(p), nullptr);
  }
  int64_t GetAsInteger(const void* p) const override { return ParseInt(At<std::string>(p)); }
  std::string GetAsString(const void* p, const TQZLocaleSettings*) const override {
    return At<std::string>(p);
  }
  Variant GetAsVariant(const void* p, const TQZLocaleSettings*) const override {
    return Variant(At<std::string>(p));
  }
  void SetAsBoolean(void* p, bool v) const override { At<std::string>(p) = BoolText(v, nullptr); }
  void SetAsDateTime(void* p, double v) const override {
    At<std::string>(p) = DateText(v, nullptr);
  }
  void SetAsFloat(void* p, double v) const override { At<std::string>(p) = FloatText(v, nullptr); }
  void SetAsInteger(void* p, int64_t v) const override { At<std::string>(p) = std::to_string(v); }
  void SetAsString(void* p, std::string_view v, const TQZLocaleSettings*) const override {
    // Copies the characters, so the caller's buffer need not outlive the call.
    At<std::string>(p).assign(v);
  }
  void SetAsVariant(void* p, const Variant& v, const TQZLocaleSettings* ls) const override {
    // Unlike the typed setters above, this one receives locale settings from the caller and uses
    // them to format the value.
    At<std::string>(p) = VarToStr(v, ls);
  }
  TQZVariableEqualsFunc GetEqualsFunction() const override {
    return [](const void* a, const void* b, const TQZLocaleSettings* ls) {
      // Equality follows the collation of the locale, not the bytes. The compare function below
      // calls the same routine with the same locale id, so the two agree on which strings are
      // equal.
      return CompareStringsById(At<std::string>(a), At<std::string>(b), IdOf(ls)) == 0;
    };
  }
  TQZVariableCompareFunc GetCompareFunction() const override {
    return [](const void* a, const void* b, const TQZLocaleSettings* ls) {
      return Sign(CompareStringsById(At<std::string>(a), At<std::string>(b), IdOf(ls)));
    };
  }
  void LoadValue(void* p, TQZVariableConfigReader& r) const override {
    At<std::string>(p) = r.ReadString(kValue);
  }
  void SaveValue(const void* p, TQZVariableConfigWriter& w) const override {
    w.WriteString(kValue, At<std::string>(p));
  }
};

// Changes only equality and order; the slot, the conversions and the stored text, with its
// original case, are inherited. The data type is still dtString, so a lookup by type does not
// return this manager and it has to be requested by name.
class TQZCaseInsensitiveStringVariableManager final : public TQZStringVariableManager {
 public:
  std::string_view ClassName() const noexcept override {
    return "TQZCaseInsensitiveStringVariableManager";
  }
  TQZVariableEqualsFunc GetEqualsFunction() const override {
    return [](const void* a, const void* b, const TQZLocaleSettings* ls) {
      return CompareTextById(At<std::string>(a), At<std::string>(b), IdOf(ls)) == 0;
    };
  }
  TQZVariableCompareFunc GetCompareFunction() const override {
    return [](const void* a, const void* b, const TQZLocaleSettings* ls) {
      return Sign(CompareTextById(At<std::string>(a), At<std::string>(b), IdOf(ls)));
    };
  }
};

// Keeps a whole Variant, so the value retains its own type instead of being converted to that of
// the slot. Conversion happens when a typed getter is called, and there Null and Empty read as
// false or zero.
class TQZVariantVariableManager : public TypedManager<Variant, dtVariant> {
 public:
  std::string_view ClassName() const noexcept override { return "TQZVariantVariableManager"; }
  bool IsManaged() const noexcept override { return true; }
  bool IsCaseSensitive() const noexcept override { return true; }
  // The shared version would assign a default-constructed Variant; a cleared slot of this type
  // must hold an explicit Null.
  void ClearValue(void* p) const override { At<Variant>(p) = Variant::Null(); }
  bool GetAsBoolean(const void* p) const override { return VBool(At<Variant>(p), nullptr); }
  double GetAsDateTime(const void* p) const override { return VDate(At<Variant>(p), nullptr); }
  double GetAsFloat(const void* p) const override { return VFloat(At<Variant>(p), nullptr); }
  int64_t GetAsInteger(const void* p) const override { return VInt(At<Variant>(p), nullptr); }
  // The only converting getter here that receives locale settings; the typed ones above pass null.
  std::string GetAsString(const void* p, const TQZLocaleSettings* ls) const override {
    return VarToStr(At<Variant>(p), ls);
  }
  Variant GetAsVariant(const void* p, const TQZLocaleSettings*) const override {
    return At<Variant>(p);
  }
  void SetAsBoolean(void* p, bool v) const override { At<Variant>(p) = Variant(v); }
  void SetAsDateTime(void* p, double v) const override { At<Variant>(p) = Variant::Date(v); }
  void SetAsFloat(void* p, double v) const override { At<Variant>(p) = Variant(v); }
  void SetAsInteger(void* p, int64_t v) const override { At<Variant>(p) = Variant(v); }
  void SetAsString(void* p, std::string_view v, const TQZLocaleSettings*) const override {
    At<Variant>(p) = Variant(v);
  }
  // A by-reference Variant is stored as the value it refers to.
  void SetAsVariant(void* p, const Variant& v, const TQZLocaleSettings*) const override {
    At<Variant>(p) = v.Deref();
  }
  bool TrySetAsVariant(void* p, const Variant& v, const TQZLocaleSettings*) const override {
    // Any Variant fits this slot, so nothing is converted and, unlike in the shared version, Null
    // is accepted as a value.
    At<Variant>(p) = v.Deref();
    return true;
  }
  TQZVariableEqualsFunc GetEqualsFunction() const override {
    return [](const void* a, const void* b, const TQZLocaleSettings* ls) {
      // The last argument selects case sensitivity. It must agree with IsCaseSensitive and with
      // the compare function, or equality and order would contradict each other.
      return VarSameValue(At<Variant>(a), At<Variant>(b), ls, dtVariant, true);
    };
  }
  TQZVariableCompareFunc GetCompareFunction() const override {
    return [](const void* a, const void* b, const TQZLocaleSettings* ls) {
      // The result is passed on as it comes. CompareValues reduces it to its sign, but code that
      // takes this function directly should test only for below, equal to or above zero.
      return VarCompareValues(At<Variant>(a), At<Variant>(b), ls, dtVariant, true);
    };
  }
  void LoadValue(void* p, TQZVariableConfigReader& r) const override {
    // The value is read and written with dtVariant, so LoadValue and SaveValue must be changed
    // together.
    At<Variant>(p) = r.ReadVariant(kValue, dtVariant);
  }
  void SaveValue(const void* p, TQZVariableConfigWriter& w) const override {
    w.WriteVariant(kValue, At<Variant>(p), dtVariant);
  }
};

// Overrides the case flag and both comparison functions together, so that they stay consistent.
// Storage and conversions are inherited, and like its string counterpart it is not returned by a
// lookup on the data type.
class TQZCaseInsensitiveVariantVariableManager final : public TQZVariantVariableManager {
 public:
  std::string_view ClassName() const noexcept override {
    return "TQZCaseInsensitiveVariantVariableManager";
  }
  bool IsCaseSensitive() const noexcept override { return false; }
  TQZVariableEqualsFunc GetEqualsFunction() const override {
    return [](const void* a, const void* b, const TQZLocaleSettings* ls) {
      return VarSameValue(At<Variant>(a), At<Variant>(b), ls, dtVariant, false);
    };
  }
  TQZVariableCompareFunc GetCompareFunction() const override {
    return [](const void* a, const void* b, const TQZLocaleSettings* ls) {
      return VarCompareValues(At<Variant>(a), At<Variant>(b), ls, dtVariant, false);
    };
  }
};

// Makes the base class instantiable for Base(). It adds nothing, so nearly all operations on it
// raise the abstract error.
class BaseManager final : public TQZTypedVariableManager {};

// Stateless process-wide instances (constant-initialised, nothing registers itself).
constinit const BaseManager gBase{};
// Constant initialisation means these objects exist before any dynamic initialiser runs, so other
// static objects may use them. A manager is identified by its address, as Assign does, so there
// must be just one instance of each.
constinit const TQZNoneVariableManager gNone{};
constinit const TQZBooleanVariableManager gBoolean{};
constinit const TQZDateTimeVariableManager gDateTime{};
constinit const TQZFloatVariableManager gFloat{};
constinit const TQZIntegerVariableManager gInteger{};
constinit const TQZStringVariableManager gString{};
constinit const TQZCaseInsensitiveStringVariableManager gStringCI{};
constinit const TQZVariantVariableManager gVariant{};
constinit const TQZCaseInsensitiveVariantVariableManager gVariantCI{};

// Indexed by data type, so the entries must follow the numeric order of TQZDataType. A new type
// needs its entry at the matching position, otherwise AllocValue would reserve a block of the
// wrong size.
constexpr int32_t kSizes[kDataTypeCount] = {0,
                                            sizeof(uint8_t),
                                            sizeof(double),
                                            sizeof(double),
                                            sizeof(int64_t),
                                            sizeof(std::string),
                                            sizeof(Variant)};

}  // namespace

// ---------------------------------------------------------------------------------------
// Base manager.

void TQZTypedVariableManager::Abstract(std::string_view method) const {
  // ClassName is virtual, so the message names the concrete manager followed by the method. The
  // call must not return: the value-returning methods below have no return statement after it.
  CreateAbstractClassError(nullptr, std::string(ClassName()) + "." + std::string(method))->Raise();
}

TQZDataType TQZTypedVariableManager::GetDataType() const { Abstract("GetDataType"); }

// A manager that does not define GetDataType raises here instead of reading the table.
int32_t TQZTypedVariableManager::GetValueSize() const { return kSizes[GetDataType()]; }

void* TQZTypedVariableManager::AllocValue() const {
  const int32_t size = GetValueSize();
  // A null result is valid for the type without a value. FreeValue accepts it, so callers need no
  // special case.
  if (size == 0) return nullptr;
  // Every block gets the alignment of Variant, whatever the slot type. Both aligned deletes, below
  // and in FreeValue, must be given this same alignment.
  void* block = ::operator new (static_cast<size_t>(size), std::align_val_t{alignof(Variant)});
  try {
    // If the initialisation raises, the block is released before the exception goes on, so nothing
    // leaks.
    InitValue(block);
  } catch (...) {
    ::operator delete (block, std::align_val_t{alignof(Variant)});
    throw;
  }
  return block;
}

void TQZTypedVariableManager::FreeValue(void*& block) const noexcept {
  if (!block) return;
  // The value is destroyed while its memory still exists, then the block is released and the
  // caller's pointer cleared, which makes a second call harmless. The manager must be of the type
  // that allocated the block.
  FinalizeValue(block);
  ::operator delete (block, std::align_val_t{alignof(Variant)});
  block = nullptr;
}

void TQZTypedVariableManager::InitValue(void*) const { Abstract("InitValue"); }
// Does nothing instead of raising, because an exception leaving a noexcept function would end the
// program.
void TQZTypedVariableManager::FinalizeValue(void*) const noexcept {}
bool TQZTypedVariableManager::GetAsBoolean(const void*) const { Abstract("GetAsBoolean"); }
double TQZTypedVariableManager::GetAsDateTime(const void*) const { Abstract("GetAsDateTime"); }
double TQZTypedVariableManager::GetAsFloat(const void*) const { Abstract("GetAsFloat"); }
int64_t TQZTypedVariableManager::GetAsInteger(const void*) const { Abstract("GetAsInteger"); }
std::string TQZTypedVariableManager::GetAsString(const void*, const TQZLocaleSettings*) const {
  Abstract("GetAsString");
}
Variant TQZTypedVariableManager::GetAsVariant(const void*, const TQZLocaleSettings*) const {
  Abstract("GetAsVariant");
}
void TQZTypedVariableManager::SetAsBoolean(void*, bool) const { Abstract("SetAsBoolean"); }
void TQZTypedVariableManager::SetAsDateTime(void*, double) const { Abstract("SetAsDateTime"); }
void TQZTypedVariableManager::SetAsFloat(void*, double) const { Abstract("SetAsFloat"); }
void TQZTypedVariableManager::SetAsInteger(void*, int64_t) const { Abstract("SetAsInteger"); }
void TQZTypedVariableManager::SetAsString(void*, std::string_view, const TQZLocaleSettings*) const {
  Abstract("SetAsString");
}
void TQZTypedVariableManager::SetAsVariant(void*, const Variant&, const TQZLocaleSettings*) const {
  Abstract("SetAsVariant");
}
bool TQZTypedVariableManager::TrySetAsVariant(void*, const Variant&,
                                              const TQZLocaleSettings*) const {
  Abstract("TrySetAsVariant");
}
TQZVariableEqualsFunc TQZTypedVariableManager::GetEqualsFunction() const {
  Abstract("GetEqualsFunction");
}
TQZVariableCompareFunc TQZTypedVariableManager::GetCompareFunction() const {
  Abstract("GetCompareFunction");
}
void TQZTypedVariableManager::ClearValue(void*) const { Abstract("ClearValue"); }
void TQZTypedVariableManager::CopyValue(void*, const void*) const { Abstract("CopyValue"); }
void TQZTypedVariableManager::LoadValue(void*, TQZVariableConfigReader&) const {
  Abstract("LoadValue");
}
void TQZTypedVariableManager::SaveValue(const void*, TQZVariableConfigWriter&) const {
  Abstract("SaveValue");
}
std::vector<TQZVariableSchemeAttribute> TQZTypedVariableManager::DefineScheme() const { return {}; }

int TQZTypedVariableManager::CompareValues(const void* left, const void* right,
                                           const TQZLocaleSettings* ls) const {
  // Callers can rely on exactly -1, 0 or 1, whatever magnitude the type's compare function
  // returns.
  return Sign(GetCompareFunction()(left, right, ls));
}

bool TQZTypedVariableManager::SameValues(const void* left, const void* right,
                                         const TQZLocaleSettings* ls) const {
  return GetEqualsFunction()(left, right, ls);
}

void TQZTypedVariableManager::ConvertValue(TQZTypedVariableManagerClass destManager, void* dest,
                                           const void* source,
                                           TQZTypedVariableManagerClass sourceManager,
                                           const TQZLocaleSettings* lsWrite,
                                           const TQZLocaleSettings* lsRead) {
  // The source is read into a Variant with lsRead and written with lsWrite. An integer slot
  // holding 42 reaches a string slot as Variant(42), which the string manager then formats.
  // Neither side sees a has-value flag here, so a container must check for null first.
  destManager->SetAsVariant(dest, sourceManager->GetAsVariant(source, lsRead), lsWrite);
}

TQZTypedVariableManagerClass TQZTypedVariableManager::Base() noexcept { return &gBase; }

TQZTypedVariableManagerClass VariableManagerClass(TQZDataType dataType) noexcept {
  // Text and Variant types give the managers whose case-insensitive counterparts have their own
  // access functions below. The switch has no default, so a compiler can warn when a new
  // enumerator is not handled.
  switch (dataType) {
    case dtNone:
      return &gNone;
    case dtBoolean:
      return &gBoolean;
    case dtDateTime:
      return &gDateTime;
    case dtFloat:
      return &gFloat;
    case dtInteger:
      return &gInteger;
    case dtString:
      return &gString;
    case dtVariant:
      return &gVariant;
  }
  // Reached only for a number that is not one of the enumerators. Returning the manager without a
  // value keeps the result non-null.
  return &gNone;
}

TQZTypedVariableManagerClass NoneVariableManager() noexcept { return &gNone; }
TQZTypedVariableManagerClass BooleanVariableManager() noexcept { return &gBoolean; }
TQZTypedVariableManagerClass DateTimeVariableManager() noexcept { return &gDateTime; }
TQZTypedVariableManagerClass FloatVariableManager() noexcept { return &gFloat; }
TQZTypedVariableManagerClass IntegerVariableManager() noexcept { return &gInteger; }
TQZTypedVariableManagerClass StringVariableManager() noexcept { return &gString; }
TQZTypedVariableManagerClass CaseInsensitiveStringVariableManager() noexcept { return &gStringCI; }
TQZTypedVariableManagerClass VariantVariableManager() noexcept { return &gVariant; }
TQZTypedVariableManagerClass CaseInsensitiveVariantVariableManager() noexcept {
  return &gVariantCI;
}

// ---------------------------------------------------------------------------------------
// Containers.

TQZTypedVariableManagerClass TQZTypedVariableContainer::GetManagerClass() const noexcept {
  // The container's own GetDataType decides, so the type it reports and the type of its slot must
  // agree.
  return VariableManagerClass(GetDataType());
}

bool TQZTypedVariableContainer::IsNull() const noexcept {
  // The accessor is not const, hence the cast; the flag is only read here. A container without a
  // flag counts as null.
  const uint8_t* flag = const_cast<TQZTypedVariableContainer*>(this)->GetHasValuePtr();
  return !flag || *flag == 0;
}

Variant TQZTypedVariableContainer::GetAsVariant(const TQZLocaleSettings* ls) const {
  // The flag decides, not the slot. A cleared integer slot holds 0, and without this test it would
  // be reported as the number 0.
  if (IsNull()) return Variant::Null();
  return GetManagerClass()->GetAsVariant(GetValuePtr(), ls);
}

int TQZTypedVariableContainer::Compare(const TQZTypedVariableContainer& other,
                                       const TQZLocaleSettings* ls) const {
  // A slot is read as its own class's type: containers of different classes do not compare.
  if (ClassName() != other.ClassName())
    CreateErrorFmt("Cannot compare %s with %s", {ClassName(), other.ClassName()})->Raise();
  // Null sorts before every value and two nulls are equal, so null against 5 gives -1 and 5
  // against null gives 1. The slots are read only when both sides have a value.
  if (IsNull()) return other.IsNull() ? 0 : -1;
  if (other.IsNull()) return 1;
  return GetManagerClass()->CompareValues(GetValuePtr(), other.GetValuePtr(), ls);
}

void TQZTypedVariableContainer::SaveToConfig(TQZVariableConfigWriter& writer) const {
  const bool isNull = IsNull();
  writer.WriteBoolean(kIsNull, isNull);
  // A null container writes only its flag, so loading has to read the flag before it looks for a
  // value.
  if (!isNull) GetManagerClass()->SaveValue(GetValuePtr(), writer);
}

void TQZTypedVariableContainer::LoadFromConfig(TQZVariableConfigReader& reader) {
  if (reader.ReadBoolean(kIsNull)) {
    // Nothing else is read in this case, since no value was saved. Whatever the container held
    // before is dropped.
    Clear();
    return;
  }
  GetManagerClass()->LoadValue(GetValuePtr(), reader);
  // The flag is set last, so if loading raises, a container that was null remains null.
  MarkHasValue();
}

std::vector<TQZVariableSchemeAttribute> TQZTypedVariableContainer::DefineScheme() const {
  // The flag comes first and the value entries of the manager follow, in the order SaveToConfig
  // writes them.
  std::vector<TQZVariableSchemeAttribute> attrs{{kIsNull, dtBoolean, kIsNullCaption}};
  for (const auto& a : GetManagerClass()->DefineScheme()) attrs.push_back(a);
  return attrs;
}

void TQZTypedVariableContainer::Clear() {
  // The slot is reset as well as the flag, so an old value does not linger behind a null
  // container.
  GetManagerClass()->ClearValue(GetValuePtr());
  if (uint8_t* f = GetHasValuePtr()) *f = 0;
}

void TQZTypedVariableContainer::SetBooleanValue(bool v) {
  // As in the setters below, the value is stored first and the flag set afterwards. If a
  // conversion raises, a null container does not turn into one with a value.
  GetManagerClass()->SetAsBoolean(GetValuePtr(), v);
  MarkHasValue();
}

void TQZTypedVariableContainer::SetDateTimeValue(double v) {
  GetManagerClass()->SetAsDateTime(GetValuePtr(), v);
  MarkHasValue();
}

void TQZTypedVariableContainer::SetFloatValue(double v) {
  GetManagerClass()->SetAsFloat(GetValuePtr(), v);
  MarkHasValue();
}

void TQZTypedVariableContainer::SetIntegerValue(int64_t v) {
  GetManagerClass()->SetAsInteger(GetValuePtr(), v);
  MarkHasValue();
}

void TQZTypedVariableContainer::SetStringValue(std::string_view v, const TQZLocaleSettings* ls) {
  // The manager parses the text according to the slot type, so an empty text is passed on as text
  // and is not taken as null here.
  GetManagerClass()->SetAsString(GetValuePtr(), v, ls);
  MarkHasValue();
}

void TQZTypedVariableContainer::SetValue(const Variant& v, const TQZLocaleSettings* ls) {
  // Null clears the container instead of being converted to a zero or an empty string that would
  // count as a value.
  if (v.IsNullOrEmpty()) {
    Clear();
    return;
  }
  GetManagerClass()->SetAsVariant(GetValuePtr(), v, ls);
  MarkHasValue();
}

bool TQZTypedVariableContainer::TrySetValue(const Variant& v, bool clearOnFailure,
                                            const TQZLocaleSettings* ls) {
  // Setting null is a success here, although the managers' shared TrySetAsVariant reports it as a
  // failure. That is why it is handled before the manager is called.
  if (v.IsNullOrEmpty()) {
    Clear();
    return true;
  }
  if (GetManagerClass()->TrySetAsVariant(GetValuePtr(), v, ls)) {
    MarkHasValue();
    return true;
  }
  // Without clearOnFailure the container keeps its former value and flag, and the false result is
  // the only sign of the failure.
  if (clearOnFailure) Clear();
  return false;
}

void TQZTypedVariableContainer::Assign(const TQZTypedVariableContainer& source,
                                       const TQZLocaleSettings* lsWrite,
                                       const TQZLocaleSettings* lsRead) {
  // Assigning a container to itself is skipped, so the slot is not copied onto itself.
  if (&source == this) return;
  if (source.IsNull()) {
    Clear();
    return;
  }
  const auto mine = GetManagerClass();
  const auto theirs = source.GetManagerClass();
  // Managers are single instances, so equal addresses mean equal slot types. The value is then
  // copied directly, with no Variant in between, and both locale arguments go unused.
  if (mine == theirs)
    mine->CopyValue(GetValuePtr(), source.GetValuePtr());
  else
    TQZTypedVariableManager::ConvertValue(mine, GetValuePtr(), source.GetValuePtr(), theirs,
                                          lsWrite, lsRead);
  // The source was found not to be null above, so the target now has a value whichever route was
  // taken.
  MarkHasValue();
}

std::unique_ptr<TQZTypedVariableContainer> CreateTypedVariableContainer(TQZDataType dataType) {
  // Each data type must be paired with the container whose slot its manager expects. The caller
  // owns the new object.
  switch (dataType) {
    case dtBoolean:
      return std::make_unique<TQZBooleanVariableContainer>();
    case dtDateTime:
      return std::make_unique<TQZDateTimeVariableContainer>();
    case dtFloat:
      return std::make_unique<TQZFloatVariableContainer>();
    case dtInteger:
      return std::make_unique<TQZIntegerVariableContainer>();
    case dtString:
      return std::make_unique<TQZStringVariableContainer>();
    case dtVariant:
      return std::make_unique<TQZVariantVariableContainer>();
    default:
      // dtNone and unknown types give a null pointer, so callers must test the result before using
      // it.
      return nullptr;
  }
}

}  // namespace qz
