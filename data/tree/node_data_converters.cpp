/*
 * Turns what a computed node delivers in its own data type into whatever type a reader asks for.
 * Each typed getter picks a read policy and a null value and hands both to ReadAs, which asks the
 * tree's data events for the native value and lets the policy convert it. The factory chooses the
 * converter class by data type, and the slot builds that converter on first use and shares it
 * between threads. The data events and locale settings are fetched from the tree on each read, so
 * the tree has to outlive the converters.
 */
#include "data/tree/node_data_converters.h"

#include <utility>

#include "core/platform/sysutils.h"
#include "core/text/number_text.h"
#include "core/threads/atomics.h"
#include "core/values/null_float.h"
#include "data/table/typed_reads.h"

namespace qz {

namespace {

// The reads of columns, with the two places where computed nodes read differently.

struct NodeDateTimeRead : reads::DateTimeRead {
  // A NaN real is passed on as NaN (the null date); any other real within the date range.
  static bool FromFloat(double d, double& v) { return TryFloatToDateTime(d, v); }
};

// ReadAs works with the exact policy type it is given, so the FromString declared here is found
// ahead of the inherited one, while the other conversions still come from the base.
struct NodeFloatRead : reads::FloatRead {
  // The number with the settings' decimal separator once blanks at both ends are removed; a
  // text of blanks only is no number.
  bool FromString(const std::string& s, double& v) const {
    return TryStrToFloatEx(s, v, FormatPart(ls), '\0', '\0', false);
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------
// TQZDerivedProxyNodeTypedConverter

template <TQZDataType Native>
template <class Read>
bool TQZDerivedProxyNodeTypedConverter<Native>::ReadAs(int64_t row, typename Read::Value& value,
                                                       const typename Read::Value& null,
                                                       const Read& read) const {
  TQZDerivedDataTreeDataEventsConnectionPoint& events = Events();
  const int32_t token = Token();
  // Set before the node is asked, so an exception leaving this method finds the caller's output
  // null and not stale.
  value = null;
  bool ok = false;
  // Only the branch for Native is compiled. In the typed branches && skips the conversion when the
  // node delivers no value, so the untouched local is never converted.
  if constexpr (Native == dtBoolean) {
    bool b = false;
    ok = events.GetValueAsBoolean(token, row, b) && read.FromBoolean(b, value);
  } else if constexpr (Native == dtDateTime) {
    double d = kNullFloat;
    ok = events.GetValueAsDateTime(token, row, d) && read.FromDateTime(d, value);
  } else if constexpr (Native == dtFloat) {
    double d = kNullFloat;
    ok = events.GetValueAsFloat(token, row, d) && read.FromFloat(d, value);
  } else if constexpr (Native == dtInteger) {
    int64_t i = 0;
    ok = events.GetValueAsInteger(token, row, i) && read.FromInteger(i, value);
  } else if constexpr (Native == dtString) {
    std::string s;
    // The text is not needed afterwards, so a policy that takes it by value can keep the buffer
    // without copying.
    ok = events.GetValueAsString(token, row, s) && read.FromString(std::move(s), value);
  } else {
    // The condition depends on Native, so it fires only when the template is instantiated for a
    // type without a branch, such as dtNone.
    static_assert(Native == dtVariant, "no typed converter for this data type");
    // Only the conversion may fail quietly: what the node raises passes on.
    const Variant v = events.AsVariant(token, row);
    // The typed branches have no such wrapper: an exception raised there, by the node or by the
    // conversion, reaches the caller.
    ok = reads::TryConvert([&] { return read.FromVariant(v, value); });
  }
  // A refused conversion may already have written to value, so it is reset to keep the promise
  // that false comes with null.
  if (!ok) value = null;
  return ok;
}

template <TQZDataType Native>
bool TQZDerivedProxyNodeTypedConverter<Native>::GetValueAsBoolean(int64_t row, bool& value) const {
  // Read is deduced from the last argument alone; the types of value and null follow from
  // Read::Value.
  return ReadAs(row, value, false, reads::BooleanRead{{LocaleSettings(), false}});
}

template <TQZDataType Native>
bool TQZDerivedProxyNodeTypedConverter<Native>::GetValueAsDateTime(int64_t row,
                                                                   double& value) const {
  // One brace level more than for the plain reads, because this policy derives from a column read
  // and the settings belong to a base further down.
  return ReadAs(row, value, kNullFloat, NodeDateTimeRead{{{LocaleSettings(), false}}});
}

template <TQZDataType Native>
bool TQZDerivedProxyNodeTypedConverter<Native>::GetValueAsFloat(int64_t row, double& value) const {
  return ReadAs(row, value, kNullFloat, NodeFloatRead{{{LocaleSettings(), false}}});
}

template <TQZDataType Native>
bool TQZDerivedProxyNodeTypedConverter<Native>::GetValueAsInteger(int64_t row,
                                                                  int64_t& value) const {
  return ReadAs(row, value, int64_t{0}, reads::IntegerRead{{LocaleSettings(), false}});
}

template <TQZDataType Native>
bool TQZDerivedProxyNodeTypedConverter<Native>::GetValueAsString(int64_t row,
                                                                 std::string& value) const {
  return ReadAs(row, value, std::string(), reads::StringRead{{LocaleSettings(), false}});
}

template <TQZDataType Native>
Variant TQZDerivedProxyNodeTypedConverter<Native>::GetValueAsVariant(int64_t row) const {
  // A native Variant is returned as the node gave it, with no conversion step.
  if constexpr (Native == dtVariant) {
    return Events().AsVariant(Token(), row);
  } else {
    Variant v;
    // The result can be ignored, since v is Null whenever ReadAs answers false.
    ReadAs(row, v, Variant::Null(), reads::VariantRead{});
    return v;
  }
}

// The member bodies exist only in this source, and the header declares these instantiations
// extern. A further native type needs a line here, one there, a branch in ReadAs and a case in
// CreateNodeDataConverter.
template class TQZDerivedProxyNodeTypedConverter<dtBoolean>;
template class TQZDerivedProxyNodeTypedConverter<dtDateTime>;
template class TQZDerivedProxyNodeTypedConverter<dtFloat>;
template class TQZDerivedProxyNodeTypedConverter<dtInteger>;
template class TQZDerivedProxyNodeTypedConverter<dtString>;
template class TQZDerivedProxyNodeTypedConverter<dtVariant>;

// ---------------------------------------------------------------------------------------
// TQZDerivedProxyNodeNoneConverter

bool TQZDerivedProxyNodeNoneConverter::GetValueAsBoolean(int64_t, bool& value) const {
  value = false;
  return false;
}

bool TQZDerivedProxyNodeNoneConverter::GetValueAsDateTime(int64_t, double& value) const {
  // The null real, not 0, so that no value stays distinct from a real zero.
  value = kNullFloat;
  return false;
}

bool TQZDerivedProxyNodeNoneConverter::GetValueAsFloat(int64_t, double& value) const {
  value = kNullFloat;
  return false;
}

bool TQZDerivedProxyNodeNoneConverter::GetValueAsInteger(int64_t, int64_t& value) const {
  value = 0;
  return false;
}

bool TQZDerivedProxyNodeNoneConverter::GetValueAsString(int64_t, std::string& value) const {
  value.clear();
  return false;
}

Variant TQZDerivedProxyNodeNoneConverter::GetValueAsVariant(int64_t) const {
  return Variant::Null();
}

// ---------------------------------------------------------------------------------------

std::unique_ptr<TQZDerivedProxyNodeDataConverter> CreateNodeDataConverter(
    TQZDataType dataType, IQZNodeDataConverterTree* tree, int32_t token) {
  switch (dataType) {
    case dtBoolean:
      return std::make_unique<TQZDerivedProxyNodeBooleanConverter>(tree, token);
    case dtDateTime:
      return std::make_unique<TQZDerivedProxyNodeDateTimeConverter>(tree, token);
    case dtFloat:
      return std::make_unique<TQZDerivedProxyNodeFloatConverter>(tree, token);
    case dtInteger:
      return std::make_unique<TQZDerivedProxyNodeIntegerConverter>(tree, token);
    case dtString:
      return std::make_unique<TQZDerivedProxyNodeStringConverter>(tree, token);
    case dtVariant:
      return std::make_unique<TQZDerivedProxyNodeVariantConverter>(tree, token);
    // The result is therefore never null, which the slot relies on. A data type added without its
    // own case lands here quietly and reads as having no value.
    default:
      return std::make_unique<TQZDerivedProxyNodeNoneConverter>(tree, token);
  }
}

// ---------------------------------------------------------------------------------------
// TQZNodeDataConverterSlot

TQZNodeDataConverterSlot::~TQZNodeDataConverterSlot() {
  // The pointer is null when Get was never called, and deleting null does nothing. References
  // handed out by Get end here.
  delete fConverter.load(std::memory_order_acquire);
}

TQZDerivedProxyNodeDataConverter& TQZNodeDataConverterSlot::Get(TQZDataType dataType,
                                                                IQZNodeDataConverterTree* tree,
                                                                int32_t token) {
  // The arguments count only until a converter exists: after Get(dtInteger, tree, 3), a call
  // Get(dtString, tree, 4) still returns the integer converter for token 3.
  if (TQZDerivedProxyNodeDataConverter* c = Peek()) return *c;
  PublishOnce(fConverter, CreateNodeDataConverter(dataType, tree, token));
  // Loaded again because the copy made by this thread may have lost the race and been freed.
  return *Peek();
}

}  // namespace qz
