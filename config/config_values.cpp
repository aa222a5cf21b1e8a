/*
 * Stores the typed attribute values of configuration elements and checks each access against the
 * schema. A layout lists the attributes of a schema type with those of its bases merged in, plus
 * their defaults and a name index; it is normally kept in a slot of the type, so that storages of
 * that type share it. A storage holds one value and one assigned flag per layout entry, at the
 * same index. The element's typed reads and writes go through Read and Write of its storage, which
 * find the name, require the declared data type and take the default into account. Cursors give
 * access to single attributes by position and carry the comparison of two storages. An element's
 * own value is kept as a pair, the VarType enum and a variant attribute with an empty name.
 */
#include "config/config_values.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "config/config_tree.h"
#include "core/errors/except_utils.h"
#include "core/values/value_convert.h"

namespace qz {

namespace {

// Zero means that no kind is registered, and ReadVariant then does not call the cast.
std::atomic<TVarType> gUntypedTextKind{0};
std::atomic<TQZUntypedTextCast> gUntypedTextCast{nullptr};

// The key under which a type's slot holds its layout.
constexpr char kLayoutKey = 0;

// Keeps the low size bytes of a value: with size 1, 300 becomes 44 and -1 becomes 255. Sizes
// outside 1 to 7 leave the value alone, which also keeps the shift below 64 bits, where it would
// be undefined.
int64_t CutToSize(int64_t value, int32_t size) noexcept {
  if (size <= 0 || size >= 8) return value;
  const uint64_t mask = (uint64_t{1} << (size * 8)) - 1;
  return static_cast<int64_t>(static_cast<uint64_t>(value) & mask);
}

std::string DataTypeCaption(TQZSchemeDataType dataType) {
  return GetEnumValueCaption(EnumInfoOf<TQZSchemeDataType>(), static_cast<int64_t>(dataType));
}

// The declared default of an attribute as a stored value.
TQZConfigValue DeclaredDefault(IQZConfigSchemeAttribute* attr, TQZSchemeDataType dataType,
                               int32_t valueSize) {
  // The default is read through the interface that fits the data type. An attribute that lacks
  // this interface leaves the switch and gets the zero value. Integers, char, enum and set all
  // become int64_t, the form in which Write compares them.
  Ref<IQZConfigSchemeAttribute> a(attr);
  switch (dataType) {
    case sdtVariant:
      if (auto t = a.As<IQZConfigSchemeAttributeVariant>()) return t->get_Default();
      break;
    case sdtBoolean:
      if (auto t = a.As<IQZConfigSchemeAttributeBoolean>()) return t->get_Default();
      break;
    case sdtDateTime:
      if (auto t = a.As<IQZConfigSchemeAttributeDateTime>()) return double{t->get_Default()};
      break;
    case sdtFloat:
      if (auto t = a.As<IQZConfigSchemeAttributeFloat>()) return double{t->get_Default()};
      break;
    case sdtNativeInt:
      if (auto t = a.As<IQZConfigSchemeAttributeNativeInt>()) return int64_t{t->get_Default()};
      break;
    case sdtInt32:
      if (auto t = a.As<IQZConfigSchemeAttributeInt32>()) return int64_t{t->get_Default()};
      break;
    case sdtInt64:
      if (auto t = a.As<IQZConfigSchemeAttributeInt64>()) return int64_t{t->get_Default()};
      break;
    case sdtString:
      if (auto t = a.As<IQZConfigSchemeAttributeString>()) return std::string(t->get_Default());
      break;
    case sdtChar:
      // Going through uint8_t keeps the number non-negative where char is signed: byte 0xE9 is
      // stored as 233, not -23. WriteChar does the same, so a written char can match its default.
      if (auto t = a.As<IQZConfigSchemeAttributeChar>())
        return int64_t{static_cast<uint8_t>(t->get_Default())};
      break;
    case sdtEnum:
      // The default is cut just as Write cuts a written value. With size 1, a default of -1 is
      // kept as 255 and a written -1 also becomes 255, so the two compare equal.
      if (auto t = a.As<IQZConfigSchemeAttributeEnum>())
        return CutToSize(int64_t{t->get_Default()}, valueSize);
      break;
    case sdtSet:
      if (auto t = a.As<IQZConfigSchemeAttributeSet>())
        return CutToSize(static_cast<int64_t>(t->get_Default()), valueSize);
      break;
    case sdtGuid:
      if (auto t = a.As<IQZConfigSchemeAttributeGuid>()) return TGUID{t->get_Default()};
      break;
  }
  return TQZConfigAttributesTypeInfo::ZeroValue(dataType);
}

// Gives the size in bytes that CutToSize works with. Without the typed interface an enum counts as
// 4 bytes and a set as 8; the 0 for other data types means that nothing is cut.
int32_t DeclaredValueSize(IQZConfigSchemeAttribute* attr, TQZSchemeDataType dataType) {
  Ref<IQZConfigSchemeAttribute> a(attr);
  if (dataType == sdtEnum) {
    if (auto t = a.As<IQZConfigSchemeAttributeEnum>()) return t->get_ValueSize();
    return 4;
  }
  if (dataType == sdtSet) {
    if (auto t = a.As<IQZConfigSchemeAttributeSet>()) return t->get_ValueSize();
    return 8;
  }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Value types of elements.

TQZConfigVarType VarTypeToConfigVarType(TVarType type) noexcept {
  // Up to varDate both enumerations use the same numbers, so a cast is enough.
  if (type <= varDate) return static_cast<TQZConfigVarType>(type);
  // All three string kinds become vrtString, and the way back gives varString, so the exact string
  // kind does not survive a round trip.
  switch (type) {
    case varOleStr:
    case varString:
    case varUString:
      return vrtString;
    case varBoolean:
      return vrtBoolean;
    case varVariant:
      return vrtVariant;
    default:
      break;
  }
  // The integer types form one run in the same order in both enumerations, so the offset carries
  // over: varShortInt + 2 becomes vrtShortInt + 2. A member inserted into only one of them would
  // shift the types after it.
  if (type >= varShortInt && type <= varUInt64)
    return static_cast<TQZConfigVarType>(vrtShortInt + (type - varShortInt));
  return vrtUnknown;
}

// Reverses VarTypeToConfigVarType. Numbers that match no known type, as a stored enum may hold,
// give varEmpty instead of an invalid type.
TVarType ConfigVarTypeToVarType(TQZConfigVarType type) noexcept {
  if (type <= vrtDate) return static_cast<TVarType>(type);
  switch (type) {
    case vrtBoolean:
      return varBoolean;
    case vrtString:
      return varString;
    case vrtVariant:
      return varVariant;
    case vrtUnknown:
      return varEmpty;
    default:
      break;
  }
  if (type >= vrtShortInt && type <= vrtUInt64)
    return static_cast<TVarType>(varShortInt + (type - vrtShortInt));
  return varEmpty;
}

void SetConfigUntypedTextKind(TVarType type, TQZUntypedTextCast cast) noexcept {
  // The cast is stored before the kind. A reader that sees the new kind through its acquire load
  // therefore also sees the cast that was stored with it.
  gUntypedTextCast.store(cast, std::memory_order_release);
  gUntypedTextKind.store(type, std::memory_order_release);
}

TVarType ConfigUntypedTextKind() noexcept {
  return gUntypedTextKind.load(std::memory_order_acquire);
}

bool ConfigValuesEqual(TQZSchemeDataType dataType, const TQZConfigValue& a,
                       const TQZConfigValue& b) {
  // Different alternatives are never equal, not even int64_t 1 and double 1.0. The test also lets
  // the std::get calls on b below rely on the alternative found in a.
  if (a.index() != b.index()) return false;
  if (dataType == sdtVariant) {
    const Variant& va = std::get<Variant>(a);
    const Variant& vb = std::get<Variant>(b);
    // A Null or Empty variant equals nothing, itself included. Writing Null over a Null default
    // therefore still marks the attribute as assigned.
    if (va.IsNullOrEmpty() || vb.IsNullOrEmpty()) return false;
    // Variants must agree in their general data type before their values are compared, so a number
    // does not match a string with the same digits.
    if (VarDataType(va) != VarDataType(vb)) return false;
    return VarSameValueEx(va, vb, nullptr, dtVariant);
  }
  if (const double* da = std::get_if<double>(&a)) {
    return *da == std::get<double>(b);
  }
  return a == b;
}

// ---------------------------------------------------------------------------------------
// Layout.

TQZConfigValue TQZConfigAttributesTypeInfo::ZeroValue(TQZSchemeDataType dataType) {
  // This also fixes which alternative of the value each data type is stored in. SetValue tests new
  // values against it, and the readers' std::get calls depend on it.
  switch (dataType) {
    case sdtVariant:
      return Variant::Null();
    case sdtBoolean:
      return false;
    case sdtDateTime:
    case sdtFloat:
      return 0.0;
    case sdtString:
      return std::string();
    case sdtGuid:
      return TGUID{};
    default:
      return int64_t{0};
  }
}

// Say the base declares P and Q and the derived type Q and R. The walk keeps R, then Q, skips the
// base's Q and keeps P; reversed, this gives P, Q, R with the derived Q. Base attributes thus come
// first, in declaration order. A null type gives an empty layout.
TQZConfigAttributesTypeInfo::TQZConfigAttributesTypeInfo(IQZConfigSchemeType* type) {
  // Own declarations from the last to the first, the type first, then its bases; a name is
  // kept once, so a derived declaration hides a base one.
  std::vector<Ref<IQZConfigSchemeAttribute>> kept;
  std::vector<std::string> keptNames;
  // The bound ends the walk even if the chain of base types loops back on itself.
  int guard = 0;
  for (Ref<IQZConfigSchemeType> t(type); t && guard < kConfigMaxDepth;
       t = t->get_BaseType(), ++guard) {
    Ref<IQZConfigSchemeAttributes> attrs = t->get_Attributes();
    if (!attrs) continue;
    for (int32_t i = attrs->get_Count() - 1; i >= 0; --i) {
      Ref<IQZConfigSchemeAttribute> a = attrs->getItem(i);
      std::string name = a->get_Name();
      if (std::find(keptNames.begin(), keptNames.end(), name) != keptNames.end()) continue;
      keptNames.push_back(std::move(name));
      kept.push_back(std::move(a));
    }
  }
  std::reverse(kept.begin(), kept.end());
  std::reverse(keptNames.begin(), keptNames.end());
  std::vector<int32_t> order(kept.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int32_t>(i);
  std::vector<uint32_t> priorities(kept.size());
  for (size_t i = 0; i < kept.size(); ++i) priorities[i] = kept[i]->get_Priority();
  // Higher priorities come first. The sort must be stable so that attributes of equal priority
  // keep the order built above: priorities 0, 5, 0 for P, Q, R give Q, P, R.
  std::stable_sort(order.begin(), order.end(),
                   [&](int32_t a, int32_t b) { return priorities[a] > priorities[b]; });

  fEntries.reserve(order.size());
  fDefaults.reserve(order.size());
  for (int32_t k : order) {
    TEntry e;
    e.Attribute = kept[k];
    e.Name = keptNames[k];
    e.DataType = kept[k]->get_DataType();
    e.Index = static_cast<int32_t>(fEntries.size());
    e.ValueSize = DeclaredValueSize(kept[k].get(), e.DataType);
    e.HasDefault = kept[k]->get_HasDefault();
    // fDefaults grows in step with fEntries, so one index addresses the entry, its default and the
    // slot in a storage. An attribute without a default gets a zero value here to keep the
    // positions aligned.
    fDefaults.push_back(e.HasDefault ? DeclaredDefault(kept[k].get(), e.DataType, e.ValueSize)
                                     : ZeroValue(e.DataType));
    fEntries.push_back(std::move(e));
  }
  fNameIndex.resize(fEntries.size());
  for (size_t i = 0; i < fNameIndex.size(); ++i) fNameIndex[i] = static_cast<int32_t>(i);
  std::stable_sort(fNameIndex.begin(), fNameIndex.end(), [this](int32_t a, int32_t b) {
    return fEntries[a].Name < fEntries[b].Name;  // byte order, a prefix first
  });
}

TQZConfigAttributesTypeInfo::~TQZConfigAttributesTypeInfo() = default;

// Attributes are often visited in layout order, so the entry after the last hit is tried first,
// wrapping to 0 at the end, then the last hit itself. Names are unique in a layout, so the
// shortcut cannot give another answer than the full search. Returns -1 for an unknown name.
int32_t TQZConfigAttributesTypeInfo::Find(std::string_view name) const noexcept {
  const int32_t n = Count();
  if (n == 0) return -1;
  // The position is only a hint and is range-checked, so relaxed order is enough even when several
  // threads share the layout: a stale hint costs a search, not a wrong result.
  int32_t last = fLastFound.load(std::memory_order_relaxed);
  if (last >= 0 && last < n) {
    const int32_t next = last + 1 < n ? last + 1 : 0;
    if (fEntries[next].Name == name) {
      fLastFound.store(next, std::memory_order_relaxed);
      return next;
    }
    if (fEntries[last].Name == name) return last;
  }
  // The binary search needs the same byte order by which the constructor sorted fNameIndex.
  // Changing one comparison without the other would make names unfindable.
  auto it =
      std::lower_bound(fNameIndex.begin(), fNameIndex.end(), name,
                       [this](int32_t i, std::string_view n) { return fEntries[i].Name < n; });
  if (it == fNameIndex.end() || fEntries[*it].Name != name) return -1;
  fLastFound.store(*it, std::memory_order_relaxed);
  return *it;
}

// Returns the layout held in the type's slot, or builds one and tries to store it there. Without a
// type or a slot the caller gets a layout of its own. The result must be handed back through
// Release in either case.
TQZConfigAttributesTypeInfo* TQZConfigAttributesTypeInfo::Acquire(IQZConfigSchemeType* type) {
  IQZAtomicObjectSlot* slot = type ? SchemeTypeObjectSlot(type) : nullptr;
  if (slot) {
    if (auto* cached = dynamic_cast<TQZConfigAttributesTypeInfo*>(slot->GetObject(&kLayoutKey)))
      return cached;
  }
  auto info = std::make_unique<TQZConfigAttributesTypeInfo>(type);
  if (slot) {
    // The flag is set before the layout is stored, because other threads can get hold of it as
    // soon as it is in the slot.
    info->fOwnedByScheme = true;
    TQZConfigAttributesTypeInfo* raw = info.get();
    // Storing fails if the slot was filled in the meantime, for instance by another thread
    // building the same layout. That layout is then used. The pointer was moved into the call, so
    // info is not relied on afterwards.
    if (slot->TryStoreObject(&kLayoutKey, std::move(info))) return raw;
    if (auto* cached = dynamic_cast<TQZConfigAttributesTypeInfo*>(slot->GetObject(&kLayoutKey)))
      return cached;
    // The slot holds another object: this storage gets a layout of its own.
    info = std::make_unique<TQZConfigAttributesTypeInfo>(type);
  }
  return info.release();
}

// A layout stored in a slot belongs to the slot and may serve other storages, so only a private
// one is deleted. Null is accepted.
void TQZConfigAttributesTypeInfo::Release(TQZConfigAttributesTypeInfo* info) noexcept {
  if (info && !info->fOwnedByScheme) delete info;
}

// ---------------------------------------------------------------------------------------
// Cursor.

const TQZConfigAttributesTypeInfo::TEntry& TQZConfigAttributeCursor::Entry() const noexcept {
  // A cursor holds just the storage and an index. It shows later writes at once and must not be
  // used after its storage is gone.
  return fAttributes->fTypeInfo->Entry(fIndex);
}
bool TQZConfigAttributeCursor::IsAssigned() const noexcept {
  return fAttributes->fSlots[fIndex].Assigned;
}
TQZSchemeDataType TQZConfigAttributeCursor::DataType() const noexcept { return Entry().DataType; }
const std::string& TQZConfigAttributeCursor::Name() const noexcept { return Entry().Name; }
IQZConfigSchemeAttribute* TQZConfigAttributeCursor::Attribute() const noexcept {
  return Entry().Attribute.get();
}
bool TQZConfigAttributeCursor::HasDefault() const noexcept { return Entry().HasDefault; }
const TQZConfigValue& TQZConfigAttributeCursor::Value() const noexcept {
  return fAttributes->fSlots[fIndex].Value;
}
const TQZConfigValue& TQZConfigAttributeCursor::Default() const noexcept {
  return fAttributes->fTypeInfo->Default(fIndex);
}
// Accepts a value only in the form in which the attribute is stored. The value is kept as given
// and marked as assigned: it is neither cut to its size nor compared with the default, as Write
// would do.
void TQZConfigAttributeCursor::SetValue(const TQZConfigValue& value) {
  const TQZConfigValue& zero = Default();
  if (value.index() != zero.index()) {
    // The value's own kind: the first data type stored in the value's form.
    TQZSchemeDataType given = DataType();
    // Several data types share one form, so the message can only name a representative: any
    // int64_t is reported as sdtInt64, whatever it was meant for.
    for (TQZSchemeDataType t : {sdtBoolean, sdtFloat, sdtInt64, sdtString, sdtGuid, sdtVariant})
      if (TQZConfigAttributesTypeInfo::ZeroValue(t).index() == value.index()) {
        given = t;
        break;
      }
    CreateSenderErrorFmt(fAttributes->fOwner, SConfigAttributeTypeMismatch,
                         {Name(), DataTypeCaption(DataType()), DataTypeCaption(given)})
        ->Raise();
  }
  fAttributes->fSlots[fIndex].Value = value;
  fAttributes->fSlots[fIndex].Assigned = true;
}

// Compares declaration and state, not just the value read. An attribute assigned 5 differs from an
// unassigned one whose default is 5; if both are unassigned, their defaults decide.
bool TQZConfigAttributeCursor::SameAs(const TQZConfigAttributeCursor& other) const {
  const auto& a = Entry();
  const auto& b = other.Entry();
  if (a.Name != b.Name || a.DataType != b.DataType || a.ValueSize != b.ValueSize) return false;
  if (IsAssigned() != other.IsAssigned()) return false;
  if (IsAssigned()) return ConfigValuesEqual(a.DataType, Value(), other.Value());
  if (a.HasDefault != b.HasDefault) return false;
  return !a.HasDefault || ConfigValuesEqual(a.DataType, Default(), other.Default());
}

// ---------------------------------------------------------------------------------------
// Attribute storage.

TQZConfigAttributes::TQZConfigAttributes(IQZConfigSchemeType* type, const TQZObject* owner)
    : fTypeInfo(TQZConfigAttributesTypeInfo::Acquire(type)), fOwner(owner) {
  // The slots follow the layout's entries one to one and start unassigned with a zero value of the
  // right form. Their number does not change afterwards.
  const int32_t n = fTypeInfo->Count();
  fSlots.reserve(n);
  for (int32_t i = 0; i < n; ++i)
    fSlots.push_back({TQZConfigAttributesTypeInfo::ZeroValue(fTypeInfo->Entry(i).DataType), false});
}

TQZConfigAttributes::~TQZConfigAttributes() { TQZConfigAttributesTypeInfo::Release(fTypeInfo); }

// Turns an unknown name into an error raised in the owner's name, so callers can use the index
// without testing it.
int32_t TQZConfigAttributes::Existing(std::string_view name) {
  const int32_t i = fTypeInfo->Find(name);
  if (i < 0) CreateSenderErrorFmt(fOwner, SConfigAttributeNotExists, {name})->Raise();
  return i;
}

// The data type must match exactly, with no conversion: reading an sdtInt64 attribute as sdtInt32
// raises an error, even if the number would fit.
int32_t TQZConfigAttributes::Checked(std::string_view name, TQZSchemeDataType dataType) {
  const int32_t i = Existing(name);
  const TQZSchemeDataType declared = fTypeInfo->Entry(i).DataType;
  if (declared != dataType)
    CreateSenderErrorFmt(fOwner, SConfigAttributeTypeMismatch,
                         {name, DataTypeCaption(declared), DataTypeCaption(dataType)})
        ->Raise();
  return i;
}

// An assigned value wins over the declared default. With neither, the result is false and value
// stays untouched; a wrong name or data type raises an error instead.
bool TQZConfigAttributes::Read(std::string_view name, TQZSchemeDataType dataType,
                               TQZConfigValue& value) {
  const int32_t i = Checked(name, dataType);
  if (fSlots[i].Assigned) {
    value = fSlots[i].Value;
    return true;
  }
  if (fTypeInfo->Entry(i).HasDefault) {
    value = fTypeInfo->Default(i);
    return true;
  }
  return false;
}

void TQZConfigAttributes::Write(std::string_view name, TQZSchemeDataType dataType,
                                TQZConfigValue value) {
  const int32_t i = Checked(name, dataType);
  const auto& e = fTypeInfo->Entry(i);
  // The cut must come before the comparison below, because the stored default has been cut too.
  if (dataType == sdtEnum || dataType == sdtSet) {
    value = CutToSize(std::get<int64_t>(value), e.ValueSize);
  }
  // Writing the default clears the assignment. With a default of 5, writing 7 and then 5 leaves
  // the slot unassigned with a zero value, and Read gives 5 from the layout.
  if (e.HasDefault && ConfigValuesEqual(dataType, value, fTypeInfo->Default(i))) {
    fSlots[i] = {TQZConfigAttributesTypeInfo::ZeroValue(dataType), false};
    return;
  }
  fSlots[i] = {std::move(value), true};
}

bool TQZConfigAttributes::IsAssigned(std::string_view name) {
  return fSlots[Existing(name)].Assigned;
}

// Empty means that Read would find nothing. An unassigned attribute with a default is therefore
// not empty, although IsAssigned is false for it.
bool TQZConfigAttributes::IsEmpty(std::string_view name) {
  const int32_t i = Existing(name);
  return !fSlots[i].Assigned && !fTypeInfo->Entry(i).HasDefault;
}

Variant TQZConfigAttributes::ReadVariant(std::string_view name, TVarType castType) {
  TQZConfigValue v;
  if (!Read(name, sdtVariant, v)) return Variant::Null();
  Variant result = std::get<Variant>(std::move(v));
  const TVarType kind = ConfigUntypedTextKind();
  // Only a value of the registered kind is cast, and only if the caller wants a specific type;
  // varVariant asks for the value as stored. If no cast function is set, the value is returned
  // unchanged.
  if (castType != varVariant && kind != 0 && result.VarType() == kind) {
    if (TQZUntypedTextCast cast = gUntypedTextCast.load(std::memory_order_acquire))
      result = cast(result, castType);
  }
  return result;
}

void TQZConfigAttributes::WriteVariant(std::string_view name, const Variant& value) {
  Write(name, sdtVariant, value);
}

void TQZConfigAttributes::GetAttribute(int32_t index, TQZConfigAttributeCursor& cursor) {
  if (index < 0 || index >= AttributeCount())
    CreateIndexError(nullptr, "Attributes", index, 0, AttributeCount() - 1)->Raise();
  cursor = TQZConfigAttributeCursor(this, index);
}

// An unknown name leaves the cursor as it was, whereas GetAttributeByName raises an error for it.
bool TQZConfigAttributes::TryFindAttribute(std::string_view name,
                                           TQZConfigAttributeCursor& cursor) {
  const int32_t i = fTypeInfo->Find(name);
  if (i < 0) return false;
  cursor = TQZConfigAttributeCursor(this, i);
  return true;
}

void TQZConfigAttributes::GetAttributeByName(std::string_view name,
                                             TQZConfigAttributeCursor& cursor) {
  cursor = TQZConfigAttributeCursor(this, Existing(name));
}

// Attributes are compared position by position, so two layouts with the same names in a different
// order are not equal.
bool TQZConfigAttributes::Equals(TQZConfigAttributes& other) {
  if (AttributeCount() != other.AttributeCount()) return false;
  for (int32_t i = 0; i < AttributeCount(); ++i) {
    if (!TQZConfigAttributeCursor(this, i).SameAs(TQZConfigAttributeCursor(&other, i)))
      return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// The element's typed reads and writes.

#define QZ_READ_VALUE(Method, CType, DataType, Extract)                         \
  CType TQZConfigElement::Read##Method(std::string_view name) {                 \
    TQZConfigValue v;                                                           \
    if (!Attributes()->Read(name, DataType, v)) return CType{};                 \
    return Extract;                                                             \
  }                                                                             \
  bool TQZConfigElement::TryRead##Method(std::string_view name, CType& value) { \
    TQZConfigValue v;                                                           \
    if (!Attributes()->Read(name, DataType, v)) return false;                   \
    value = Extract;                                                            \
    return true;                                                                \
  }

// Each use defines a Read and a TryRead method. When the attribute is neither assigned nor has a
// default, Read returns a zero value and TryRead returns false without touching its output. A
// wrong name or data type raises an error in both.
QZ_READ_VALUE(Boolean, bool, sdtBoolean, std::get<bool>(v))
QZ_READ_VALUE(DateTime, TDateTime, sdtDateTime, std::get<double>(v))
QZ_READ_VALUE(Float, double, sdtFloat, std::get<double>(v))
QZ_READ_VALUE(NativeInt, int64_t, sdtNativeInt, std::get<int64_t>(v))
QZ_READ_VALUE(Int32, int32_t, sdtInt32, static_cast<int32_t>(std::get<int64_t>(v)))
QZ_READ_VALUE(Int64, int64_t, sdtInt64, std::get<int64_t>(v))
QZ_READ_VALUE(Char, char, sdtChar, static_cast<char>(std::get<int64_t>(v)))
QZ_READ_VALUE(Guid, TGUID, sdtGuid, std::get<TGUID>(v))
#undef QZ_READ_VALUE

std::string TQZConfigElement::ReadString(std::string_view name) {
  TQZConfigValue v;
  if (!Attributes()->Read(name, sdtString, v)) return {};
  return std::get<std::string>(std::move(v));
}
// Here a missing value also clears the output, as in the Try forms for enum and set below, so old
// contents do not remain.
bool TQZConfigElement::TryReadString(std::string_view name, std::string& value) {
  TQZConfigValue v;
  if (!Attributes()->Read(name, sdtString, v)) {
    value.clear();
    return false;
  }
  value = std::get<std::string>(std::move(v));
  return true;
}
int32_t TQZConfigElement::ReadEnum(std::string_view name) {
  TQZConfigValue v;
  if (!Attributes()->Read(name, sdtEnum, v)) return 0;
  return static_cast<int32_t>(std::get<int64_t>(v));
}
bool TQZConfigElement::TryReadEnum(std::string_view name, int32_t& value) {
  TQZConfigValue v;
  if (!Attributes()->Read(name, sdtEnum, v)) {
    value = 0;
    return false;
  }
  value = static_cast<int32_t>(std::get<int64_t>(v));
  return true;
}
uint64_t TQZConfigElement::ReadSet(std::string_view name) {
  TQZConfigValue v;
  if (!Attributes()->Read(name, sdtSet, v)) return 0;
  // Sets travel as int64_t with the same bits, so a set that uses the top bit is stored as a
  // negative number and comes back unchanged.
  return static_cast<uint64_t>(std::get<int64_t>(v));
}
bool TQZConfigElement::TryReadSet(std::string_view name, uint64_t& value) {
  TQZConfigValue v;
  if (!Attributes()->Read(name, sdtSet, v)) {
    value = 0;
    return false;
  }
  value = static_cast<uint64_t>(std::get<int64_t>(v));
  return true;
}

Variant TQZConfigElement::ReadVariant(std::string_view name, TQZDataType dataType) {
  Variant v = Attributes()->ReadVariant(name, DataTypeToVarType(dataType));
  // Null and Empty are returned before the conversion, so a caller can still tell a missing value
  // from a zero or an empty string.
  if (v.IsNullOrEmpty()) return v;
  switch (dataType) {
    case dtBoolean:
      return VarAsType(v, varBoolean);
    case dtDateTime:
      return VarAsType(v, varDate);
    case dtFloat:
      return VarAsType(v, varDouble);
    case dtInteger:
      return VarAsType(v, varInt64);
    case dtString:
      return VarAsType(v, varString);
    default:
      return v;
  }
}

bool TQZConfigElement::IsAssigned(std::string_view name) { return Attributes()->IsAssigned(name); }
bool TQZConfigElement::IsEmpty(std::string_view name) { return Attributes()->IsEmpty(name); }

void TQZConfigElement::WriteBoolean(std::string_view name, bool value) {
  Attributes()->Write(name, sdtBoolean, value);
}
void TQZConfigElement::WriteDateTime(std::string_view name, TDateTime value) {
  Attributes()->Write(name, sdtDateTime, double{value});
}
void TQZConfigElement::WriteFloat(std::string_view name, double value) {
  Attributes()->Write(name, sdtFloat, value);
}
void TQZConfigElement::WriteNativeInt(std::string_view name, int64_t value) {
  Attributes()->Write(name, sdtNativeInt, value);
}
void TQZConfigElement::WriteInt32(std::string_view name, int32_t value) {
  Attributes()->Write(name, sdtInt32, int64_t{value});
}
void TQZConfigElement::WriteInt64(std::string_view name, int64_t value) {
  Attributes()->Write(name, sdtInt64, value);
}
void TQZConfigElement::WriteString(std::string_view name, std::string_view value) {
  Attributes()->Write(name, sdtString, std::string(value));
}
void TQZConfigElement::WriteChar(std::string_view name, char value) {
  Attributes()->Write(name, sdtChar, int64_t{static_cast<uint8_t>(value)});
}
void TQZConfigElement::WriteEnum(std::string_view name, int32_t value) {
  Attributes()->Write(name, sdtEnum, int64_t{value});
}
void TQZConfigElement::WriteSet(std::string_view name, uint64_t value) {
  Attributes()->Write(name, sdtSet, static_cast<int64_t>(value));
}
void TQZConfigElement::WriteGuid(std::string_view name, const TGUID& value) {
  Attributes()->Write(name, sdtGuid, value);
}
void TQZConfigElement::WriteVariant(std::string_view name, const Variant& value,
                                    TQZDataType /*dataType*/) {
  Attributes()->WriteVariant(name, value);
}

// The element's own value: "VarType" and the empty-named Variant attribute.
void TQZConfigElement::WriteValue(const Variant& value) {
  // Untyped text is recorded as varVariant, because its real type is not known yet. ReadValue then
  // returns it as stored, without a conversion.
  TVarType t = value.ValueType();
  const TVarType kind = ConfigUntypedTextKind();
  if (kind != 0 && t == kind) t = varVariant;
  // Both attributes must be declared by the element's type. A missing VarType raises its error
  // here, before the value is changed.
  WriteEnum("VarType", VarTypeToConfigVarType(t));
  Attributes()->WriteVariant({}, value);
}

Variant TQZConfigElement::ReadValue() {
  // The recorded type is read first, because it tells ReadVariant what to cast untyped text to.
  const TVarType t = ConfigVarTypeToVarType(static_cast<TQZConfigVarType>(ReadEnum("VarType")));
  Variant v = Attributes()->ReadVariant({}, t);
  // An int32_t 5 is recorded as an integer type and is returned as it is. A varUString value is
  // recorded as vrtString, which reads as varString, so it is converted at the end.
  if (t == varVariant || (v.VarType() & varTypeMask) == t) return v;
  // A recorded type of varEmpty, which also stands for unknown types, gives an Empty variant even
  // where the attribute itself reads as Null.
  if (t == varEmpty) return Variant();
  return VarAsType(v, t);
}

}  // namespace qz
