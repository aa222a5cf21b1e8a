#include "core/registry/prop_invoker.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "core/base/interfaces.h"
#include "core/core_intf.h"
#include "core/errors/except_utils.h"
#include "core/errors/exceptions.h"
#include "core/platform/sysutils.h"
#include "core/registry/prop_manager.h"
#include "core/text/strutils.h"
#include "core/values/value_convert.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Accessor tables.

namespace {

struct AccessorRegistry {
  std::shared_mutex lock;
  std::unordered_map<const TQZTypeInfo*, std::span<const TQZPropAccessor>> tables;
};

AccessorRegistry& Accessors() {
  static AccessorRegistry r;
  return r;
}

}  // namespace

void RegisterPropAccessors(const TQZTypeInfo* intf, std::span<const TQZPropAccessor> accessors) {
  if (!intf) return;
  AccessorRegistry& r = Accessors();
  std::unique_lock guard(r.lock);
  r.tables[intf] = accessors;
}

void UnregisterPropAccessors(const TQZTypeInfo* intf) noexcept {
  AccessorRegistry& r = Accessors();
  std::unique_lock guard(r.lock);
  r.tables.erase(intf);
}

const TQZPropAccessor* FindPropAccessor(const TQZTypeInfo* intf, int32_t number) noexcept {
  AccessorRegistry& r = Accessors();
  std::shared_lock guard(r.lock);
  auto it = r.tables.find(intf);
  if (it == r.tables.end()) return nullptr;
  for (const TQZPropAccessor& a : it->second)
    if (a.Number == number) return &a;
  return nullptr;
}

// ---------------------------------------------------------------------------------------
// Texts and helpers.

namespace {

constexpr std::string_view kMismatch =
    "The actual type of \"%s\" property does not match the requested one";
constexpr std::string_view kNoAccess = "Failed to get access to value of \"%s\" property";
constexpr std::string_view kNotRepresentable =
    "Value of \"%s\" property is not in the range of allowable values of the requested type";
constexpr std::string_view kSetRange =
    "Set value \"%d\" of \"%s\" property is not in the range of allowable values";
constexpr std::string_view kNullValue = "Failed to assign null value to \"%s\" property";
constexpr std::string_view kIndexValueRange =
    "Value \"%d\" is not in the range of allowable values of \"%s\" type";
constexpr std::string_view kIndexerType = "\"%s\" property has incorrect indexer type";

[[noreturn]] void RaiseFmt(std::string_view fmt, TArgList args) {
  CreateNamedSenderErrorFmt(TQZInterfacePropInvoker::StaticClass(), fmt, args)->Raise();
  std::abort();  // Raise never returns
}

bool IsOrdinalDataType(TQZInterfacePropDataType t) noexcept {
  switch (t) {
    case ipdtBoolean:
    case ipdtByteBool:
    case ipdtWordBool:
    case ipdtLongBool:
    case ipdtShortInt:
    case ipdtSmallInt:
    case ipdtLongInt:
    case ipdtInteger:
    case ipdtByte:
    case ipdtWord:
    case ipdtLongWord:
    case ipdtCardinal:
    case ipdtInt64:
    case ipdtUInt64:
    case ipdtNativeInt:
    case ipdtNativeUInt:
    case ipdtComp:
    case ipdtChar:
    case ipdtAnsiChar:
    case ipdtWideChar:
      return true;
    default:
      return false;
  }
}

// The codes an integer-tagged variant may carry (flags masked off).
bool IsIntegerTag(TVarType code) noexcept {
  switch (code) {
    case varSmallint:
    case varInteger:
    case varBoolean:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varUInt64:
      return true;
    default:
      return false;
  }
}

TVarType MaskedTag(const Variant& v) noexcept {
  return static_cast<TVarType>(v.VarType() & ~(varByRef | varArray));
}

int64_t VarToInt64(const Variant& v) { return VarAsType(v, varInt64).RawInt64(); }
int32_t VarToInt32(const Variant& v) {
  return static_cast<int32_t>(VarAsType(v, varInteger).RawInt64());
}
bool VarToBool(const Variant& v) { return VarAsType(v, varBoolean).RawBoolean(); }
double VarToReal(const Variant& v) { return VarAsType(v, varDouble).RawDouble(); }
double VarToDate(const Variant& v) { return VarAsType(v, varDate).RawDouble(); }

std::string CharText(uint8_t code) {
  return code == 0 ? std::string() : std::string(1, static_cast<char>(code));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The invoker.

TQZInterfacePropInvoker::TQZInterfacePropInvoker(TQZInterfaceEditor* editor,
                                                 TQZInterfacePropInfoDef* def)
    : TQZImplements(editor ? static_cast<IUnknown*>(static_cast<IQZInterfaceEditor*>(editor))
                           : nullptr),
      fDef(def),
      fEditor(editor) {}

void TQZInterfacePropInvoker::DoDispose() {
  fDef = nullptr;
  fEditor = nullptr;
  TQZImplements::DoDispose();
}

void TQZInterfacePropInvoker::RaiseMismatch() const {
  RaiseFmt(kMismatch, {fDef ? fDef->PropertyName : std::string()});
}
void TQZInterfacePropInvoker::RaiseNoAccess() const {
  RaiseFmt(kNoAccess, {fDef ? fDef->PropertyName : std::string()});
}
void TQZInterfacePropInvoker::RaiseNotRepresentable() const {
  RaiseFmt(kNotRepresentable, {fDef ? fDef->PropertyName : std::string()});
}

void TQZInterfacePropInvoker::CheckIndexType(const int64_t* index) const {
  if (!fDef) RaiseNoAccess();
  if (fDef->IndexType != (index ? ipitIndexed : ipitUnIndexed)) RaiseMismatch();
}

void TQZInterfacePropInvoker::CheckIndexed(int64_t index) {
  CheckIndexType(&index);
  const auto count = static_cast<int32_t>(get_ItemsCount());
  if (index < 0 || index >= count) {
    CreateIndexError64(this, fDef->PropertyName, index, 0, static_cast<int64_t>(count) - 1)
        ->Raise();
  }
}

namespace {
// The accessor at an absolute method position of def's method table: the position falls
// on def's own methods or on an ancestor's.
const TQZPropAccessor* AccessorAt(TQZInterfaceInfoDef* def, int32_t slot) {
  for (int guard = 0; def && guard < 4096; ++guard) {
    const int32_t inherited = def->Parent ? def->Parent->GetMethodCount() : 0;
    if (slot >= inherited) {
      const int32_t number = slot - inherited + 1;
      return number <= def->OwnMethodCount ? FindPropAccessor(def->TypeInfo, number) : nullptr;
    }
    def = def->Parent;
  }
  return nullptr;
}
}  // namespace

// Resolves the accessor (slot, then the editor's interface on the operating reference),
// then calls it; supported false (a storage type the caller does not handle) raises after
// the resolution, as the access error.
void TQZInterfacePropInvoker::Call(int32_t slot, const int64_t* index, TQZPropCell& cell,
                                   bool write, bool supported) {
  TQZInterfaceEditor* editor = fEditor;
  if (slot < 0 || !editor) RaiseNoAccess();
  TQZInterfaceInfoDef* def = editor->InterfaceDef();
  IUnknown* reference = editor->OperatingReference();
  void* raw = nullptr;
  if (!def || !reference || reference->QueryInterface(def->Guid, &raw) != S_OK || !raw)
    RaiseNoAccess();
  Ref<IUnknown> intf = Ref<IUnknown>::Adopt(static_cast<IUnknown*>(raw));
  const TQZPropAccessor* a = AccessorAt(def, slot);
  if (!a || (write ? !a->Setter : !a->Getter) || !supported) RaiseNoAccess();
  int64_t passed = 0;
  if (index) {
    switch (fDef->IndexDataType) {
      case ipdtInteger:
        if (*index < std::numeric_limits<int32_t>::min() ||
            *index > std::numeric_limits<int32_t>::max())
          RaiseFmt(kIndexValueRange, {*index, "Integer"});
        passed = *index;
        break;
      case ipdtNativeInt:
        passed = *index;
        break;
      default:
        RaiseFmt(kIndexerType, {fDef->PropertyName});
    }
  }
  if (write)
    a->Setter(intf.get(), passed, cell);
  else
    a->Getter(intf.get(), passed, cell);
}

// --- Typed readers and writers of the property's own kind ---------------------------

int64_t TQZInterfacePropInvoker::ReadOrdinal(const int64_t* index, bool check) {
  TQZPropCell cell;
  const TQZInterfacePropDataType t = fDef->DataType;
  Call(fDef->GetterSlot, index, cell, false, IsOrdinalDataType(t));
  const uint64_t b = cell.Bits;
  switch (t) {
    case ipdtBoolean:
    case ipdtByteBool:
    case ipdtByte:
    case ipdtChar:
    case ipdtAnsiChar:
      return static_cast<int64_t>(b & 0xFF);
    case ipdtWordBool:
      return (b & 0xFFFF) != 0 ? 1 : 0;
    case ipdtLongBool:
      return (b & 0xFFFFFFFFu) != 0 ? 1 : 0;
    case ipdtShortInt:
      return static_cast<int8_t>(b);
    case ipdtSmallInt:
      return static_cast<int16_t>(b);
    case ipdtLongInt:
    case ipdtInteger:
      return static_cast<int32_t>(b);
    case ipdtWord:
    case ipdtWideChar:
      return static_cast<int64_t>(b & 0xFFFF);
    case ipdtLongWord:
    case ipdtCardinal:
      return static_cast<int64_t>(b & 0xFFFFFFFFu);
    case ipdtUInt64:
    case ipdtNativeUInt:
      if (check && b > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        RaiseNotRepresentable();
      return static_cast<int64_t>(b);
    default:
      return static_cast<int64_t>(b);  // Int64, NativeInt, Comp
  }
}

void TQZInterfacePropInvoker::WriteOrdinal(const int64_t* index, int64_t value) {
  int64_t low = 0;
  int64_t high = 0;
  fDef->ValueRange(low, high);
  if (value < low || value > high) RaiseFmt(kSetRange, {value, fDef->PropertyName});
  TQZPropCell cell;
  const TQZInterfacePropDataType t = fDef->DataType;
  const auto u = static_cast<uint64_t>(value);
  switch (t) {
    case ipdtBoolean:
      cell.Bits = value != 0 ? 1 : 0;
      break;
    case ipdtByteBool:
      cell.Bits = value != 0 ? 0xFF : 0;
      break;
    case ipdtWordBool:
      cell.Bits = value != 0 ? 0xFFFF : 0;
      break;
    case ipdtLongBool:
      cell.Bits = value != 0 ? 0xFFFFFFFFu : 0;
      break;
    case ipdtShortInt:
    case ipdtByte:
    case ipdtChar:
    case ipdtAnsiChar:
      cell.Bits = u & 0xFF;
      break;
    case ipdtSmallInt:
    case ipdtWord:
    case ipdtWideChar:
      cell.Bits = u & 0xFFFF;
      break;
    case ipdtLongInt:
    case ipdtInteger:
    case ipdtLongWord:
    case ipdtCardinal:
      cell.Bits = u & 0xFFFFFFFFu;
      break;
    default:
      cell.Bits = u;
      break;
  }
  Call(fDef->SetterSlot, index, cell, true, IsOrdinalDataType(t));
}

double TQZInterfacePropInvoker::ReadFloat(const int64_t* index) {
  TQZPropCell cell;
  switch (fDef->DataType) {
    case ipdtSingle:
    case ipdtDouble:
    case ipdtExtended:
      Call(fDef->GetterSlot, index, cell, false);
      return cell.Float;
    case ipdtCurrency:
      Call(fDef->GetterSlot, index, cell, false);
      return static_cast<double>(static_cast<int64_t>(cell.Bits)) / 10000.0;
    default:
      Call(fDef->GetterSlot, index, cell, false, false);
      RaiseNoAccess();
  }
}

void TQZInterfacePropInvoker::WriteFloat(const int64_t* index, double value) {
  TQZPropCell cell;
  switch (fDef->DataType) {
    case ipdtSingle:
    case ipdtDouble:
    case ipdtExtended:
      cell.Float = value;
      break;
    case ipdtCurrency:
      // Ten-thousandths, rounded to the nearest integer (ties to even); NaN and values
      // outside the 64-bit range raise the conversion error.
      cell.Bits = static_cast<uint64_t>(FloatToInt64(value * 10000.0));
      break;
    default:
      Call(fDef->SetterSlot, index, cell, true, false);
      RaiseNoAccess();
  }
  Call(fDef->SetterSlot, index, cell, true);
}

std::string TQZInterfacePropInvoker::ReadString(const int64_t* index) {
  TQZPropCell cell;
  switch (fDef->DataType) {
    case ipdtString:
    case ipdtAnsiString:
    case ipdtShortString:
      Call(fDef->GetterSlot, index, cell, false);
      return std::move(cell.Text);
    case ipdtWideString:
    case ipdtUnicodeString:
      Call(fDef->GetterSlot, index, cell, false);
      return Utf16ToUtf8(cell.WideText);
    default:
      Call(fDef->GetterSlot, index, cell, false, false);
      RaiseNoAccess();
  }
}

void TQZInterfacePropInvoker::WriteString(const int64_t* index, std::string_view value) {
  TQZPropCell cell;
  switch (fDef->DataType) {
    case ipdtString:
    case ipdtAnsiString:
      cell.Text = std::string(value);
      break;
    case ipdtShortString:
      cell.Text = std::string(value.substr(0, 255));
      break;
    case ipdtWideString:
    case ipdtUnicodeString:
      cell.WideText = Utf8ToUtf16(value);
      break;
    default:
      Call(fDef->SetterSlot, index, cell, true, false);
      RaiseNoAccess();
  }
  Call(fDef->SetterSlot, index, cell, true);
}

TQZPropCell TQZInterfacePropInvoker::ReadDirect(const int64_t* index) {
  TQZPropCell cell;
  Call(fDef->GetterSlot, index, cell, false);
  return cell;
}

void TQZInterfacePropInvoker::WriteDirect(const int64_t* index, const TQZPropCell& cell) {
  TQZPropCell copy = cell;
  Call(fDef->SetterSlot, index, copy, true);
}

// --- Readers by requested type ----------------------------------------------------------

int64_t TQZInterfacePropInvoker::GetInteger(const int64_t* index, bool indexedForm) {
  switch (fDef->DataKind) {
    case ipdkInteger:
    case ipdkSet:
      return ReadOrdinal(index, true);
    case ipdkEnum:
      return static_cast<int32_t>(ReadOrdinal(index, true));
    case ipdkBoolean:
      return ReadOrdinal(index, false) != 0 ? 1 : 0;
    case ipdkFloat:
      return FloatToInt64(ReadFloat(index));
    case ipdkDateTime:
      return DateTimeToInt64(ReadDirect(index).Float);
    case ipdkString:
      if (indexedForm) RaiseMismatch();
      return StrToInt32(ReadString(index));
    case ipdkChar:
      if (indexedForm) RaiseMismatch();
      return StrToInt32(CharText(static_cast<uint8_t>(ReadOrdinal(index, true))));
    case ipdkVariant:
      return VarToInt64(ReadDirect(index).Value);
    default:
      RaiseMismatch();
  }
}

bool TQZInterfacePropInvoker::GetBoolean(const int64_t* index) {
  switch (fDef->DataKind) {
    case ipdkInteger:
    case ipdkEnum:
    case ipdkSet:
      return GetInteger(index, false) != 0;
    case ipdkBoolean:
      return ReadOrdinal(index, false) != 0;
    case ipdkFloat:
      return FloatToBoolean(ReadFloat(index));
    case ipdkDateTime:
      return DateTimeToBoolean(ReadDirect(index).Float);
    case ipdkVariant:
      return VarToBool(ReadDirect(index).Value);
    default:
      RaiseMismatch();
  }
}

double TQZInterfacePropInvoker::GetFloat(const int64_t* index) {
  switch (fDef->DataKind) {
    case ipdkInteger:
    case ipdkEnum:
    case ipdkSet:
      return static_cast<double>(GetInteger(index, false));
    case ipdkBoolean:
      return ReadOrdinal(index, false) != 0 ? 1.0 : 0.0;
    case ipdkFloat:
      return ReadFloat(index);
    case ipdkDateTime:
      return ReadDirect(index).Float;
    case ipdkVariant:
      return VarToReal(ReadDirect(index).Value);
    default:
      RaiseMismatch();
  }
}

double TQZInterfacePropInvoker::GetDateTime(const int64_t* index) {
  switch (fDef->DataKind) {
    case ipdkInteger:
    case ipdkEnum:
    case ipdkSet:
      return Int64ToDateTime(GetInteger(index, false));
    case ipdkBoolean:
      return ReadOrdinal(index, false) != 0 ? 1.0 : 0.0;
    case ipdkFloat:
      return FloatToDateTime(ReadFloat(index));
    case ipdkDateTime:
      return ReadDirect(index).Float;
    case ipdkVariant:
      return VarToDate(ReadDirect(index).Value);
    default:
      RaiseMismatch();
  }
}

std::string TQZInterfacePropInvoker::GetString(const int64_t* index) {
  switch (fDef->DataKind) {
    case ipdkString:
      return ReadString(index);
    case ipdkChar:
      return CharText(static_cast<uint8_t>(ReadOrdinal(index, true)));
    default:
      RaiseMismatch();
  }
}

TGUID TQZInterfacePropInvoker::GetGuid(const int64_t* index) {
  if (fDef->DataKind != ipdkGuid) RaiseMismatch();
  return ReadDirect(index).Guid;
}

Variant TQZInterfacePropInvoker::GetVariant(const int64_t* index) {
  switch (fDef->DataKind) {
    case ipdkInteger:
    case ipdkSet:
      return Variant(ReadOrdinal(index, true));
    case ipdkEnum:
      return Variant(static_cast<int32_t>(ReadOrdinal(index, true)));
    case ipdkBoolean:
      return Variant(ReadOrdinal(index, false) != 0);
    case ipdkFloat:
      return Variant(ReadFloat(index));
    case ipdkDateTime:
      return Variant::Date(ReadDirect(index).Float);
    case ipdkString:
      return Variant(ReadString(index));
    case ipdkChar:
      return Variant(std::string(1, static_cast<char>(ReadOrdinal(index, true) & 0xFF)));
    case ipdkVariant:
      return ReadDirect(index).Value;
    case ipdkInterface:
      return Variant(ReadDirect(index).Intf);
    default:
      RaiseMismatch();
  }
}

int32_t TQZInterfacePropInvoker::GetEnum(const int64_t* index) {
  switch (fDef->DataKind) {
    case ipdkInteger:
    case ipdkEnum:
    case ipdkSet:
      return static_cast<int32_t>(GetInteger(index, false));
    case ipdkBoolean:
      return ReadOrdinal(index, false) != 0 ? 1 : 0;
    case ipdkFloat:
      return FloatToInt32(ReadFloat(index));
    case ipdkDateTime:
      return DateTimeToInt32(ReadDirect(index).Float);
    case ipdkVariant:
      return VarToInt32(ReadDirect(index).Value);
    default:
      RaiseMismatch();
  }
}

int64_t TQZInterfacePropInvoker::GetSet(const int64_t* index) {
  switch (fDef->DataKind) {
    case ipdkInteger:
    case ipdkEnum:
    case ipdkSet:
      return GetInteger(index, false);
    case ipdkBoolean:
      return ReadOrdinal(index, false) != 0 ? 1 : 0;
    case ipdkFloat:
      return FloatToInt64(ReadFloat(index));
    case ipdkDateTime:
      return DateTimeToInt32(ReadDirect(index).Float);
    case ipdkVariant:
      return VarToInt64(ReadDirect(index).Value);
    default:
      RaiseMismatch();
  }
}

Ref<IUnknown> TQZInterfacePropInvoker::GetInterface(const int64_t* index) {
  if (fDef->DataKind != ipdkInterface) RaiseMismatch();
  return ReadDirect(index).Intf;
}

// --- Writers by given type --------------------------------------------------------------

void TQZInterfacePropInvoker::SetInteger(const int64_t* index, int64_t value) {
  switch (fDef->DataKind) {
    case ipdkInteger:
    case ipdkSet:
      return WriteOrdinal(index, value);
    case ipdkBoolean:
      return WriteOrdinal(index, value != 0 ? 1 : 0);
    case ipdkFloat:
      return WriteFloat(index, static_cast<double>(value));
    case ipdkDateTime:
      return WriteDateTimeCell(index, Int64ToDateTime(value));
    case ipdkVariant:
      return WriteVariantCell(index, Variant(value));
    case ipdkEnum:
      return SetEnum(index, static_cast<int32_t>(value));
    default:
      RaiseMismatch();
  }
}

void TQZInterfacePropInvoker::SetBoolean(const int64_t* index, bool value) {
  switch (fDef->DataKind) {
    case ipdkInteger:
    case ipdkBoolean:
    case ipdkEnum:
    case ipdkSet:
      return WriteOrdinal(index, value ? 1 : 0);
    case ipdkFloat:
      return WriteFloat(index, value ? 1.0 : 0.0);
    case ipdkDateTime:
      return WriteDateTimeCell(index, value ? 1.0 : 0.0);
    case ipdkVariant:
      return WriteVariantCell(index, Variant(value));
    default:
      RaiseMismatch();
  }
}

void TQZInterfacePropInvoker::WriteDateTimeCell(const int64_t* index, double value) {
  TQZPropCell cell;
  cell.Float = value;
  WriteDirect(index, cell);
}

void TQZInterfacePropInvoker::WriteVariantCell(const int64_t* index, Variant value) {
  TQZPropCell cell;
  cell.Value = std::move(value);
  WriteDirect(index, cell);
}

void TQZInterfacePropInvoker::SetFloat(const int64_t* index, double value) {
  switch (fDef->DataKind) {
    case ipdkInteger:
    case ipdkSet:
      return WriteOrdinal(index, FloatToInt64(value));
    case ipdkEnum:
      return WriteOrdinal(index, FloatToInt32(value));
    case ipdkBoolean:
      return WriteOrdinal(index, FloatToBoolean(value) ? 1 : 0);
    case ipdkFloat:
      return WriteFloat(index, value);
    case ipdkDateTime:
      return WriteDateTimeCell(index, FloatToDateTime(value));
    case ipdkVariant:
      return WriteVariantCell(index, Variant(value));
    default:
      RaiseMismatch();
  }
}

void TQZInterfacePropInvoker::SetDateTime(const int64_t* index, double value) {
  switch (fDef->DataKind) {
    case ipdkInteger:
      return WriteOrdinal(index, DateTimeToInt64(value));
    case ipdkEnum:
    case ipdkSet:
      return WriteOrdinal(index, DateTimeToInt32(value));
    case ipdkBoolean:
      return WriteOrdinal(index, DateTimeToBoolean(value) ? 1 : 0);
    case ipdkFloat:
      return WriteFloat(index, value);
    case ipdkDateTime:
      return WriteDateTimeCell(index, value);
    case ipdkVariant:
      return WriteVariantCell(index, Variant::Date(value));
    default:
      RaiseMismatch();
  }
}

void TQZInterfacePropInvoker::SetString(const int64_t* index, std::string_view value) {
  switch (fDef->DataKind) {
    case ipdkString:
      return WriteString(index, value);
    case ipdkChar:
      return WriteOrdinal(index, value.empty() ? 0 : static_cast<uint8_t>(value[0]));
    case ipdkVariant:
      return WriteVariantCell(index, Variant(std::string(value)));
    default:
      RaiseMismatch();
  }
}

void TQZInterfacePropInvoker::SetGuid(const int64_t* index, const TGUID& value) {
  if (fDef->DataKind != ipdkGuid) RaiseMismatch();
  TQZPropCell cell;
  cell.Guid = value;
  WriteDirect(index, cell);
}

void TQZInterfacePropInvoker::SetVariant(const int64_t* index, const Variant& value) {
  switch (fDef->DataKind) {
    case ipdkInteger:
    case ipdkSet:
      if (!IsIntegerTag(MaskedTag(value))) RaiseMismatch();
      return WriteOrdinal(index, VarToInt64(value));
    case ipdkEnum:
      if (!IsIntegerTag(MaskedTag(value))) RaiseMismatch();
      return WriteOrdinal(index, VarToInt32(value));
    case ipdkBoolean:
      if (value.ValueType() != varBoolean) RaiseMismatch();
      return WriteOrdinal(index, value.RawBoolean() ? 1 : 0);
    case ipdkFloat: {
      const TVarType tag = MaskedTag(value);
      if (tag != varSingle && tag != varDouble && tag != varCurrency && tag != varDecimal)
        RaiseMismatch();
      return WriteFloat(index, VarToReal(value));
    }
    case ipdkDateTime:
      return WriteDateTimeCell(index, VarToDate(value));
    case ipdkVariant:
      return WriteVariantCell(index, value);
    default:
      RaiseMismatch();
  }
}

void TQZInterfacePropInvoker::SetEnum(const int64_t* index, int32_t value) {
  switch (fDef->DataKind) {
    case ipdkInteger:
    case ipdkEnum:
    case ipdkSet:
      return WriteOrdinal(index, value);
    case ipdkBoolean:
      return WriteOrdinal(index, value != 0 ? 1 : 0);
    case ipdkFloat:
      return WriteFloat(index, static_cast<double>(value));
    case ipdkDateTime:
      return WriteDateTimeCell(index, Int32ToDateTime(value));
    case ipdkVariant:
      return WriteVariantCell(index, Variant(value));
    default:
      RaiseMismatch();
  }
}

void TQZInterfacePropInvoker::SetSet(const int64_t* index, int64_t value) {
  switch (fDef->DataKind) {
    case ipdkInteger:
    case ipdkSet:
      return WriteOrdinal(index, value);
    case ipdkEnum:
      return WriteOrdinal(index, static_cast<int32_t>(value));
    case ipdkBoolean:
      return WriteOrdinal(index, value != 0 ? 1 : 0);
    case ipdkFloat:
      return WriteFloat(index, static_cast<double>(value));
    case ipdkDateTime:
      return WriteDateTimeCell(index, Int64ToDateTime(value));
    case ipdkVariant:
      return WriteVariantCell(index, Variant(value));
    default:
      RaiseMismatch();
  }
}

void TQZInterfacePropInvoker::SetValue(const int64_t* index, IQZValue* value) {
  if (!value) return;
  if (!fDef) RaiseNoAccess();
  const TQZInterfacePropDataKind kind = fDef->DataKind;
  if (kind != ipdkVariant && value->get_IsNull()) RaiseFmt(kNullValue, {fDef->PropertyName});
  // Through the public writers, which check the index shape (and the index) themselves.
  switch (kind) {
    case ipdkInteger: {
      const int64_t v = value->get_AsInteger();
      return index ? SetAsIndexedInteger(*index, v) : set_AsInteger(v);
    }
    case ipdkBoolean: {
      const bool v = value->get_AsBoolean();
      return index ? SetAsIndexedBoolean(*index, v) : set_AsBoolean(v);
    }
    case ipdkFloat: {
      const double v = value->get_AsFloat();
      return index ? SetAsIndexedFloat(*index, v) : set_AsFloat(v);
    }
    case ipdkDateTime: {
      const double v = value->get_AsDateTime();
      return index ? SetAsIndexedDateTime(*index, v) : set_AsDateTime(v);
    }
    case ipdkString:
    case ipdkChar: {
      const std::string v = value->get_AsString();
      return index ? SetAsIndexedString(*index, v) : set_AsString(v);
    }
    case ipdkVariant: {
      const Variant v = value->get_AsVariant();
      return index ? SetAsIndexedVariant(*index, v) : set_AsVariant(v);
    }
    case ipdkEnum: {
      const auto v = static_cast<int32_t>(value->get_AsInteger());
      return index ? SetAsIndexedEnum(*index, v) : set_AsEnum(v);
    }
    case ipdkSet: {
      const int64_t v = value->get_AsInteger();
      return index ? SetAsIndexedSet(*index, v) : set_AsSet(v);
    }
    default:
      RaiseMismatch();
  }
}

// --- The interface ----------------------------------------------------------------------

#define QZ_PLAIN_GET(Expr) \
  CheckIndexType(nullptr); \
  return Expr
#define QZ_INDEXED_GET(Expr) \
  CheckIndexed(index);       \
  return Expr

int64_t TQZInterfacePropInvoker::get_AsInteger() { QZ_PLAIN_GET(GetInteger(nullptr, false)); }
bool TQZInterfacePropInvoker::get_AsBoolean() { QZ_PLAIN_GET(GetBoolean(nullptr)); }
double TQZInterfacePropInvoker::get_AsFloat() { QZ_PLAIN_GET(GetFloat(nullptr)); }
double TQZInterfacePropInvoker::get_AsDateTime() { QZ_PLAIN_GET(GetDateTime(nullptr)); }
std::string TQZInterfacePropInvoker::get_AsString() { QZ_PLAIN_GET(GetString(nullptr)); }
TGUID TQZInterfacePropInvoker::get_AsGUID() { QZ_PLAIN_GET(GetGuid(nullptr)); }
Variant TQZInterfacePropInvoker::get_AsVariant() { QZ_PLAIN_GET(GetVariant(nullptr)); }
int32_t TQZInterfacePropInvoker::get_AsEnum() { QZ_PLAIN_GET(GetEnum(nullptr)); }
int64_t TQZInterfacePropInvoker::get_AsSet() { QZ_PLAIN_GET(GetSet(nullptr)); }
Ref<IUnknown> TQZInterfacePropInvoker::get_AsInterface() { QZ_PLAIN_GET(GetInterface(nullptr)); }

int64_t TQZInterfacePropInvoker::AsIndexedInteger(int64_t index) {
  QZ_INDEXED_GET(GetInteger(&index, true));
}
bool TQZInterfacePropInvoker::AsIndexedBoolean(int64_t index) {
  QZ_INDEXED_GET(GetBoolean(&index));
}
double TQZInterfacePropInvoker::AsIndexedFloat(int64_t index) { QZ_INDEXED_GET(GetFloat(&index)); }
double TQZInterfacePropInvoker::AsIndexedDateTime(int64_t index) {
  QZ_INDEXED_GET(GetDateTime(&index));
}
std::string TQZInterfacePropInvoker::AsIndexedString(int64_t index) {
  QZ_INDEXED_GET(GetString(&index));
}
TGUID TQZInterfacePropInvoker::AsIndexedGuid(int64_t index) { QZ_INDEXED_GET(GetGuid(&index)); }
Variant TQZInterfacePropInvoker::AsIndexedVariant(int64_t index) {
  QZ_INDEXED_GET(GetVariant(&index));
}
int32_t TQZInterfacePropInvoker::AsIndexedEnum(int64_t index) { QZ_INDEXED_GET(GetEnum(&index)); }
int64_t TQZInterfacePropInvoker::AsIndexedSet(int64_t index) { QZ_INDEXED_GET(GetSet(&index)); }
Ref<IUnknown> TQZInterfacePropInvoker::AsIndexedInterface(int64_t index) {
  QZ_INDEXED_GET(GetInterface(&index));
}

void TQZInterfacePropInvoker::set_AsInteger(int64_t value) {
  QZ_PLAIN_GET(SetInteger(nullptr, value));
}
void TQZInterfacePropInvoker::set_AsBoolean(bool value) {
  QZ_PLAIN_GET(SetBoolean(nullptr, value));
}
void TQZInterfacePropInvoker::set_AsFloat(double value) { QZ_PLAIN_GET(SetFloat(nullptr, value)); }
void TQZInterfacePropInvoker::set_AsDateTime(double value) {
  QZ_PLAIN_GET(SetDateTime(nullptr, value));
}
void TQZInterfacePropInvoker::set_AsString(std::string_view value) {
  QZ_PLAIN_GET(SetString(nullptr, value));
}
void TQZInterfacePropInvoker::set_AsGUID(const TGUID& value) {
  QZ_PLAIN_GET(SetGuid(nullptr, value));
}
void TQZInterfacePropInvoker::set_AsVariant(const Variant& value) {
  QZ_PLAIN_GET(SetVariant(nullptr, value));
}
void TQZInterfacePropInvoker::set_AsEnum(int32_t value) { QZ_PLAIN_GET(SetEnum(nullptr, value)); }
void TQZInterfacePropInvoker::set_AsSet(int64_t value) { QZ_PLAIN_GET(SetSet(nullptr, value)); }

void TQZInterfacePropInvoker::SetAsIndexedInteger(int64_t index, int64_t value) {
  QZ_INDEXED_GET(SetInteger(&index, value));
}
void TQZInterfacePropInvoker::SetAsIndexedBoolean(int64_t index, bool value) {
  QZ_INDEXED_GET(SetBoolean(&index, value));
}
void TQZInterfacePropInvoker::SetAsIndexedFloat(int64_t index, double value) {
  QZ_INDEXED_GET(SetFloat(&index, value));
}
void TQZInterfacePropInvoker::SetAsIndexedDateTime(int64_t index, double value) {
  QZ_INDEXED_GET(SetDateTime(&index, value));
}
void TQZInterfacePropInvoker::SetAsIndexedString(int64_t index, std::string_view value) {
  QZ_INDEXED_GET(SetString(&index, value));
}
void TQZInterfacePropInvoker::SetAsIndexedGuid(int64_t index, const TGUID& value) {
  QZ_INDEXED_GET(SetGuid(&index, value));
}
void TQZInterfacePropInvoker::SetAsIndexedVariant(int64_t index, const Variant& value) {
  QZ_INDEXED_GET(SetVariant(&index, value));
}
void TQZInterfacePropInvoker::SetAsIndexedEnum(int64_t index, int32_t value) {
  QZ_INDEXED_GET(SetEnum(&index, value));
}
void TQZInterfacePropInvoker::SetAsIndexedSet(int64_t index, int64_t value) {
  QZ_INDEXED_GET(SetSet(&index, value));
}

#undef QZ_PLAIN_GET
#undef QZ_INDEXED_GET

void TQZInterfacePropInvoker::set_AsValue(IQZValue* value) { SetValue(nullptr, value); }

void TQZInterfacePropInvoker::SetIndexedValue(int64_t index, IQZValue* value) {
  SetValue(&index, value);
}

int64_t TQZInterfacePropInvoker::get_ItemsCount() {
  if (!fDef || fDef->IndexType != ipitIndexed) return 0;
  TQZInterfaceEditor* editor = fEditor;
  if (!editor) return 0;
  if (fDef->DataKind == ipdkInterface) {
    Ref<IQZList> list;
    if (Supports(editor->OperatingReference(), list)) return list->get_Count();
  }
  if (!fDef->CountPropertyName.empty()) {
    if (Ref<IQZInterfacePropInvoker> count = editor->InterfacePropInvoker(fDef->CountPropertyName))
      return count->get_AsInteger();
  }
  return 0;
}

TQZDataType TQZInterfacePropInvoker::get_VariantType() {
  if (!fDef || fDef->DataKind != ipdkVariant || fDef->VariantTypePropertyName.empty() || !fEditor)
    return dtNone;
  if (Ref<IQZInterfacePropInvoker> type =
          fEditor->InterfacePropInvoker(fDef->VariantTypePropertyName))
    return static_cast<TQZDataType>(type->get_AsEnum());
  return dtNone;
}

Ref<IQZInterfacePropInfoDef> TQZInterfacePropInvoker::get_PropertyInfo() {
  return fDef ? Ref<IQZInterfacePropInfoDef>(static_cast<IQZInterfacePropInfoDef*>(fDef.get()))
              : nullptr;
}

}  // namespace qz
