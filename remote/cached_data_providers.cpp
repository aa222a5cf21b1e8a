/*
 * Answers block requests for tables and data-tree readers on the serving side, so that one call
 * carries many cells. Each provider wraps a target, asks it for its data interface in the
 * constructor and then reads through that reference for the rest of its life. Registration hands
 * over a class record per provider, naming the base interface, the added interface and a factory
 * that builds the provider for a given target. Table blocks leave split into one array group per
 * data type with separate null flags; tree values leave in the order of the tokens asked for. Long
 * strings of a table are cut before they are returned.
 */
#include "remote/cached_data_providers.h"

#include <mutex>

#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"
#include "core/text/strutils.h"
#include "core/values/value_convert.h"
#include "data/data_intf.h"
#include "remote/message_data.h"

namespace qz {

namespace {

// The cast names one interface explicitly, because the provider reaches IUnknown through more than
// one base. The temporary from Make lives until the end of the full expression, so the returned
// reference is taken while the object is still held.
Ref<IUnknown> CreateDataSourceProvider(IUnknown* target) {
  return Ref<IUnknown>(static_cast<IQZDataSourceRpcCachedInternal*>(
      Make<TQZDataSourceRpcCached_InterfaceProvider>(Ref<IUnknown>(target)).get()));
}

Ref<IUnknown> CreateDataTreeReaderProvider(IUnknown* target) {
  return Ref<IUnknown>(static_cast<IQZDataTreeReaderRpcCachedInternal*>(
      Make<TQZDataTreeReaderRpcCached_InterfaceProvider>(Ref<IUnknown>(target)).get()));
}

// Cuts in place. The size test is in bytes and spares short texts the slower count: 5,000 bytes of
// UTF-8 cannot hold more than 5,000 UTF-16 units, while 3,000 two-byte characters (6,000 bytes) do
// go on to TruncateText.
void CutString(std::string& s) {
  // At most 3 bytes a UTF-16 unit: a shorter text cannot be too long.
  if (s.size() <= static_cast<size_t>(CachedStringLimit)) return;
  s = TruncateText(s, CachedStringLimit, u"");
}

}  // namespace

// Answers v itself, still by reference if it came so, unless it leads to a string of more than
// CachedStringLimit bytes. Such a string is copied before the cut, so the variable behind a
// by-reference variant keeps its full text.
Variant CutCachedVariant(const Variant& v) {
  const Variant& d = v.Deref();
  if (!d.IsString() || d.RawString().size() <= static_cast<size_t>(CachedStringLimit)) return v;
  std::string s = d.RawString();
  CutString(s);
  // The original variant type is passed on, so a cut string keeps the string kind it had.
  return Variant::String(std::move(s), d.VarType());
}

// ---------------------------------------------------------------------------------------
// Data source

TQZDataSourceRpcCached_InterfaceProvider::TQZDataSourceRpcCached_InterfaceProvider(
    Ref<IUnknown> target)
    : TQZImplements(target), fSource(QueryInterfaceOrRaise<IQZDataSource>(target.get())) {}

const TQZCustomInterfaceProviderClass*
TQZDataSourceRpcCached_InterfaceProvider::ProviderClass() noexcept {
  // A function-local static gives one record with a stable address, which registration and later
  // callers share.
  static const TQZCustomInterfaceProviderClass cls{
      IQZDataSource::IID, IQZDataSourceRpcCachedInternal::IID, &CreateDataSourceProvider};
  return &cls;
}

// Checks the arguments, sizes all outputs, then fills them row by row. A cell's null state is the
// negated answer of the typed getter.
void TQZDataSourceRpcCached_InterfaceProvider::GetValues(
    int64_t ARowIndex, int64_t ARowCount, std::vector<std::vector<bool>>& NullFlags,
    std::vector<std::vector<bool>>& BooleanValues, std::vector<std::vector<double>>& DateTimeValues,
    std::vector<std::vector<double>>& FloatValues, std::vector<std::vector<int64_t>>& IntegerValues,
    std::vector<std::vector<std::string>>& StringValues,
    std::vector<std::vector<Variant>>& VariantValues) {
  IQZDataSource& t = *fSource;
  const int64_t n = t.get_RowCount();
  // An empty table has n - 1 = -1, so every index raises here.
  if (ARowIndex < 0 || ARowIndex > n - 1)
    CreateRangeError64(this, "ARowIndex", ARowIndex, 0, n - 1)->Raise();
  if (ARowCount < 1) CreateMoreOrEqualError64(this, "ARowCount", ARowCount, 1)->Raise();
  // Written as a subtraction because ARowIndex + ARowCount could overflow for a huge count.
  // ARowIndex is already known to be below n, so the right side is at least 1.
  if (ARowCount > n - ARowIndex) CreateSenderError(this, SRowSumExceedsCount)->Raise();
  // The count goes on the wire as 32 bits: checked before anything is sized by it.
  const size_t rows = static_cast<size_t>(RemoteArgumentRangeCheck(ARowCount));

  const Ref<IQZColumns> columns = t.get_Columns();
  const std::vector<TQZDataType> types =
      columns ? columns->GetDataTypes() : std::vector<TQZDataType>();
  // Maps a place in a value array back to its column. With the types integer, string, integer the
  // integer list is {0, 2}, so IntegerValues[1] holds column 2.
  std::vector<int32_t> positions[7];  // column numbers per data type
  for (size_t c = 0; c < types.size(); ++c)
    if (types[c] <= dtVariant) positions[types[c]].push_back(static_cast<int32_t>(c));

  // NullFlags is indexed by column number, the value arrays below by the column's place among
  // those of its type.
  NullFlags.assign(types.size(), std::vector<bool>(rows, false));
  BooleanValues.assign(positions[dtBoolean].size(), std::vector<bool>(rows, false));
  DateTimeValues.assign(positions[dtDateTime].size(), std::vector<double>(rows, 0));
  FloatValues.assign(positions[dtFloat].size(), std::vector<double>(rows, 0));
  IntegerValues.assign(positions[dtInteger].size(), std::vector<int64_t>(rows, 0));
  StringValues.assign(positions[dtString].size(), std::vector<std::string>(rows));
  VariantValues.assign(positions[dtVariant].size(), std::vector<Variant>(rows));

  for (size_t i = 0; i < rows; ++i) {
    const int64_t r = ARowIndex + static_cast<int64_t>(i);
    for (size_t k = 0; k < positions[dtBoolean].size(); ++k) {
      const int32_t c = positions[dtBoolean][k];
      // A std::vector<bool> element cannot bind to bool&, so the getter fills a local that is then
      // stored.
      bool v = false;
      NullFlags[c][i] = !t.GetValueAsBoolean(r, c, v);
      BooleanValues[k][i] = v;
    }
    for (size_t k = 0; k < positions[dtDateTime].size(); ++k) {
      const int32_t c = positions[dtDateTime][k];
      NullFlags[c][i] = !t.GetValueAsDateTime(r, c, DateTimeValues[k][i]);
    }
    for (size_t k = 0; k < positions[dtFloat].size(); ++k) {
      const int32_t c = positions[dtFloat][k];
      NullFlags[c][i] = !t.GetValueAsFloat(r, c, FloatValues[k][i]);
    }
    for (size_t k = 0; k < positions[dtInteger].size(); ++k) {
      const int32_t c = positions[dtInteger][k];
      NullFlags[c][i] = !t.GetValueAsInteger(r, c, IntegerValues[k][i]);
    }
    for (size_t k = 0; k < positions[dtString].size(); ++k) {
      const int32_t c = positions[dtString][k];
      std::string& s = StringValues[k][i];
      NullFlags[c][i] = !t.GetValueAsString(r, c, s);
      CutString(s);
    }
    // No null flag is set for these columns: a null travels inside the variant, and the flag stays
    // false.
    for (size_t k = 0; k < positions[dtVariant].size(); ++k) {
      const int32_t c = positions[dtVariant][k];
      VariantValues[k][i] = CutCachedVariant(t.AsVariant(r, c));
    }
  }
}

// ---------------------------------------------------------------------------------------
// Data-tree reader

TQZDataTreeReaderRpcCached_InterfaceProvider::TQZDataTreeReaderRpcCached_InterfaceProvider(
    Ref<IUnknown> target)
    : TQZImplements(target), fReader(QueryInterfaceOrRaise<IQZDataTreeReader>(target.get())) {}

const TQZCustomInterfaceProviderClass*
TQZDataTreeReaderRpcCached_InterfaceProvider::ProviderClass() noexcept {
  static const TQZCustomInterfaceProviderClass cls{IQZDataTreeReader::IID,
                                                   IQZDataTreeReaderRpcCachedInternal::IID,
                                                   &CreateDataTreeReaderProvider};
  return &cls;
}

std::vector<TQZDataTreeReaderNodeMetadata>
TQZDataTreeReaderRpcCached_InterfaceProvider::GetMetadata() {
  std::vector<TQZDataTreeReaderNodeMetadata> out;
  Ref<IQZDataTreeReaderNodesMetadata> meta;
  if (Supports(fReader.get(), meta)) meta->GetNodesMetadata(out);
  // Called for its check alone: the list's count must fit the wire's range.
  RemoteArgumentRangeCheck(static_cast<int64_t>(out.size()));
  return out;
}

// Output i of a group belongs to token i of that group. An error from any single read leaves the
// method, so one failing node fails the whole request.
void TQZDataTreeReaderRpcCached_InterfaceProvider::GetValues(
    int64_t Row, const std::vector<int32_t>& RangeTokens, const std::vector<int32_t>& ExistTokens,
    const std::vector<int32_t>& ValueTokens, std::vector<int64_t>& RangeFirst,
    std::vector<int64_t>& RangeCount, std::vector<bool>& Exists, std::vector<Variant>& Values) {
  RangeFirst.assign(RangeTokens.size(), 0);
  RangeCount.assign(RangeTokens.size(), 0);
  for (size_t i = 0; i < RangeTokens.size(); ++i)
    fReader->GetRowRange(RangeTokens[i], Row, RangeFirst[i], RangeCount[i]);
  Exists.assign(ExistTokens.size(), false);
  for (size_t i = 0; i < ExistTokens.size(); ++i)
    Exists[i] = fReader->GetContainerExists(ExistTokens[i], Row);
  Values.assign(ValueTokens.size(), Variant());
  for (size_t i = 0; i < ValueTokens.size(); ++i)
    Values[i] = fReader->AsVariant(ValueTokens[i], Row);
}

Variant TQZDataTreeReaderRpcCached_InterfaceProvider::GetAsVariant(int32_t Token, int64_t Row) {
  return fReader->AsVariant(Token, Row);
}

void RegisterCachedDataProviders() {
  // If a registration raises, call_once leaves the flag unset and the next call tries again.
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterCustomInterfaceProviderType(TQZDataSourceRpcCached_InterfaceProvider::ProviderClass(),
                                        true);
    RegisterCustomInterfaceProviderType(
        TQZDataTreeReaderRpcCached_InterfaceProvider::ProviderClass(), true);
  });
}

}  // namespace qz
