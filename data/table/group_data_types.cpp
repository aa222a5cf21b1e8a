/*
 * Maps aggregation functions to captions, working sizes and result kinds, and manages the tagged
 * values that hold the aggregates. A value's Kind is fixed by GroupValueInit and selects the union
 * member that the other routines touch; State tells whether that member counts as a result.
 * Strings are shared by reference count, while each Variant value owns its heap object, so those
 * two kinds need GroupValueFinalize at the end. Writers end by setting State to gvsValue, and
 * readers other than the comparison check State before the payload.
 */
#include "data/table/group_data_types.h"

#include <mutex>

#include "core/platform/sysutils.h"
#include "core/text/collation.h"
#include "core/values/value_convert.h"
#include "data/table/counted_string.h"

namespace qz {

namespace {

// Indexed by the numeric value of the function, so the entries must follow the enum's order. A
// missing entry would compile and leave an empty caption at the end.
constexpr std::string_view kCaptions[kGroupDataFunctionCount] = {
    "Sum",          "Count",      "Minimum", "Maximum",
    "Average",      "Median",     "Mode",    "Standard deviation",
    "Unique count", "Null count", "First",   "Last",
    "Only",         "List"};

// Same indexing as the captions: gdMedian is 5 and finds 32, gdConcat is 13 and finds 24.
constexpr int32_t kExtraBytes[kGroupDataFunctionCount] = {0,  0, 0, 0, 8, 32, 8,
                                                          16, 8, 0, 0, 0, 0,  24};

// The text of a counted string; the empty text keeps a valid data pointer (comparisons hand
// it to memcmp).
std::string_view TextOf(const char* data) noexcept {
  return data ? TQZStringRef::ViewOf(data) : std::string_view("", 0);
}

// Nulling the pointer after dropping the reference keeps a later clear or finalise from releasing
// it twice.
void ReleaseString(TQZGroupDataValue& value) noexcept {
  TQZStringRef::ReleaseData(value.Value.String);
  value.Value.String = nullptr;
}

}  // namespace

std::string_view GroupDataFunctionCaption(TQZGroupDataFunction function) noexcept {
  const auto i = static_cast<int32_t>(function);
  return i >= 0 && i < kGroupDataFunctionCount ? kCaptions[i] : std::string_view();
}

void RegisterGroupDataTypes() {
  static std::once_flag once;
  std::call_once(once, [] {
    // If registration throws, the flag stays unset and the next call tries again.
    RegisterEnumDescriptions(EnumInfoOf<TQZGroupDataFunction>(), "Aggregation",
                             TQZCaptionTable(kCaptions, kGroupDataFunctionCount));
  });
}

int32_t GroupDataFunctionExtraBytes(TQZGroupDataFunction function) noexcept {
  const auto i = static_cast<int32_t>(function);
  return i >= 0 && i < kGroupDataFunctionCount ? kExtraBytes[i] : 0;
}

TQZGroupValueKind GroupValueKindOf(TQZDataType dataType) noexcept {
  switch (dataType) {
    case dtBoolean:
    case dtInteger:
      return gvkInteger;
    case dtString:
      return gvkString;
    case dtVariant:
      return gvkVariant;
    default:
      return gvkFloat;
  }
}

void GroupDataFunctionResult(TQZGroupDataFunction function, TQZDataType columnType,
                             TQZDataType& resultType, TQZGroupValueKind& kind) noexcept {
  // Set first, so the cases below override the type only where it changes. Bytes must be read by
  // kind, not by type: gdCount over a dtString column yields dtString with gvkInteger.
  resultType = columnType;
  switch (function) {
    case gdSum:
    case gdAvg:
    case gdMedian:
    case gdStdDev:
      kind = gvkFloat;
      if (columnType == dtInteger) resultType = dtFloat;
      break;
    case gdCount:
    case gdUniqueCount:
    case gdNullCount:
      kind = gvkInteger;
      break;
    case gdConcat:
      kind = gvkString;
      break;
    default:
      kind = GroupValueKindOf(columnType);
      break;
  }
}

void GroupValueInit(TQZGroupDataValue& value, TQZGroupValueKind kind) {
  // Clears the union without releasing what it held, so calling this on a live string or Variant
  // value would leak it.
  value.Value.Integer = 0;
  value.Kind = kind;
  value.State = gvsNull;
  if (kind == gvkVariant) value.Value.VariantValue = new Variant();
}

void GroupValueFinalize(TQZGroupDataValue& value) noexcept {
  if (value.Kind == gvkString) {
    ReleaseString(value);
  } else if (value.Kind == gvkVariant) {
    delete value.Value.VariantValue;
    // Kind is kept and the pointer nulled, so finalising again is harmless and a later set or copy
    // can allocate a new Variant.
    value.Value.VariantValue = nullptr;
  }
  value.State = gvsNull;
}

void GroupValueClear(TQZGroupDataValue& value) noexcept {
  switch (value.Kind) {
    case gvkString:
      ReleaseString(value);
      break;
    case gvkVariant:
      // Empties the Variant but keeps its allocation for reuse.
      if (value.Value.VariantValue) *value.Value.VariantValue = Variant();
      break;
    default:
      value.Value.Integer = 0;
      break;
  }
  value.State = gvsNull;
}

std::string_view GroupValueStringView(const TQZGroupDataValue& value) noexcept {
  if (value.Kind != gvkString || value.State != gvsValue) return {};
  return TextOf(value.Value.String);
}

void GroupValueSetString(TQZGroupDataValue& value, std::string_view text) {
  // The new data is built before the old is released, because text may view this value's own
  // string. Empty text is stored as a null pointer with gvsValue, which keeps it distinct from a
  // null value.
  const char* data = text.empty() ? nullptr : TQZStringRef(text).Detach();
  TQZStringRef::ReleaseData(value.Value.String);
  value.Value.String = data;
  value.State = gvsValue;
}

Variant GroupValueGetAsVariant(const TQZGroupDataValue& value) {
  // A gvsConflict value also reads as Null here.
  if (value.State != gvsValue) return Variant::Null();
  switch (value.Kind) {
    case gvkFloat:
      return Variant(value.Value.Float);
    case gvkInteger:
      return Variant(value.Value.Integer);
    case gvkString:
      return Variant(std::string(TQZStringRef::ViewOf(value.Value.String)));
    default:
      return value.Value.VariantValue ? *value.Value.VariantValue : Variant::Null();
  }
}

void GroupValueSetAsVariant(TQZGroupDataValue& value, const Variant& v,
                            const TQZLocaleSettings* settings) {
  const Variant& d = v.Deref();
  if (d.IsNullOrEmpty()) {
    GroupValueClear(value);
    return;
  }
  switch (value.Kind) {
    case gvkFloat: {
      // Converts before writing, so a conversion that throws leaves the old value and state
      // intact.
      const Variant f = VarAsType(d, varDouble, settings);
      GroupValueSetFloat(value, f.RawDouble());
      break;
    }
    case gvkInteger: {
      const Variant i = VarAsType(d, varInt64, settings);
      GroupValueSetInteger(value, i.RawInt64());
      break;
    }
    case gvkString:
      GroupValueSetString(value, VarToStr(d, settings));
      break;
    default:
      if (!value.Value.VariantValue) value.Value.VariantValue = new Variant();
      *value.Value.VariantValue = d;
      value.State = gvsValue;
      break;
  }
}

std::string GroupValueGetAsString(const TQZGroupDataValue& value,
                                  const TQZLocaleSettings* settings) {
  if (value.State != gvsValue) return {};
  // Takes the text directly, without building a Variant in between.
  if (value.Kind == gvkString) return std::string(TQZStringRef::ViewOf(value.Value.String));
  return VarToStr(GroupValueGetAsVariant(value), settings);
}

void GroupValueSetAsString(TQZGroupDataValue& value, std::string_view text,
                           const TQZLocaleSettings* settings) {
  // Empty text therefore stays a value for this kind, whereas a Null Variant would clear it.
  if (value.Kind == gvkString) {
    GroupValueSetString(value, text);
    return;
  }
  GroupValueSetAsVariant(value, Variant(text), settings);
}

int32_t GroupValueCompare(const TQZGroupDataValue& a, const TQZGroupDataValue& b,
                          const TQZLocaleSettings* settings) {
  // Only a's kind is looked at and neither state is checked, so callers must rule out nulls and
  // mixed kinds beforehand.
  switch (a.Kind) {
    case gvkFloat:
      return CompareFloatNaN(a.Value.Float, b.Value.Float);
    case gvkInteger:
      return a.Value.Integer < b.Value.Integer ? -1 : (a.Value.Integer > b.Value.Integer ? 1 : 0);
    case gvkString:
      return CompareStrings(TextOf(a.Value.String), TextOf(b.Value.String), settings);
    default:
      return VarCompareValues(*a.Value.VariantValue, *b.Value.VariantValue, settings, dtVariant);
  }
}

void GroupValueCopy(TQZGroupDataValue& dest, const TQZGroupDataValue& source) {
  // Conflict is not carried over: a source with gvsConflict leaves dest as gvsNull.
  if (source.State != gvsValue) {
    GroupValueClear(dest);
    return;
  }
  switch (dest.Kind) {
    case gvkString: {
      // Adding the reference before releasing keeps the data alive when dest and source are the
      // same value or share one string.
      TQZStringRef::AddRefData(source.Value.String);
      TQZStringRef::ReleaseData(dest.Value.String);
      dest.Value.String = source.Value.String;
      break;
    }
    case gvkVariant:
      if (!dest.Value.VariantValue) dest.Value.VariantValue = new Variant();
      *dest.Value.VariantValue = *source.Value.VariantValue;
      break;
    default:
      // Copies the whole union, which suits both Float and Integer, but does not convert between
      // kinds.
      dest.Value = source.Value;
      break;
  }
  dest.State = gvsValue;
}

}  // namespace qz
