/*
 * Serves cell reads of a remote table and a remote tree from client-side caches, so that one call
 * to the peer answers many reads. Each custom proxy holds a plain proxy and a cache on the same
 * remote reference, and sends an interface call to one or the other. The table cache fetches
 * blocks of rows; the tree cache fetches, for one row, the nodes read so far of that row's table.
 * Change notices and Reset only raise a shared atomic counter, and the next cached read compares
 * it with the count last seen and drops stale data. The cached data itself is guarded by fLock.
 */
#include "remote/cached_data_client.h"

#include <algorithm>
#include <limits>
#include <tuple>

#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"
#include "core/text/strutils.h"
#include "core/values/value_convert.h"
#include "data/data_intf.h"
#include "remote/cached_data_intf_ids.h"
#include "remote/cached_data_providers.h"

namespace qz {

namespace {

// The result of a date or float read that finds no value or cannot convert it. It compares unequal
// even to itself, so callers have to test it with std::isnan and not with ==.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The sink of the table's data-change and state-change points: marks the cache stale. It
// keeps only the counter, so a notification that arrives after the cache went is harmless.
class TResetSink final : public TQZImplements<TQZInterfacedObject, IQZNotifyDelegate> {
  QZ_CLASS(TResetSink, TQZInterfacedObject)

 public:
  // Shares ownership of the counter with the cache, so the counter lives as long as the
  // longer-lived of the two.
  explicit TResetSink(std::shared_ptr<std::atomic<uint64_t>> resets) noexcept
      : fResets(std::move(resets)) {}
  // Takes no lock and touches no cached data, so a notice may arrive on another thread, or while a
  // read holds fLock and waits for the peer, without blocking.
  void Invoke() override { fResets->fetch_add(1, std::memory_order_acq_rel); }

 private:
  std::shared_ptr<std::atomic<uint64_t>> fResets;
};

// Whether a cached string may have been cut by the provider.
bool MayBeCut(const Variant& v) {
  // A text whose length equals the limit counts as possibly cut, because its length alone cannot
  // tell a text that just fits from one that was shortened. Values other than strings are taken as
  // complete.
  const Variant& d = v.Deref();
  if (!d.IsString()) return false;
  const std::string& s = d.RawString();
  // Fewer bytes than units cannot be: a short text was never cut.
  return s.size() >= static_cast<size_t>(CachedStringLimit) &&
         Utf16LengthOfUtf8(s.data(), s.size()) >= static_cast<size_t>(CachedStringLimit);
}

}  // namespace

// Takes the block interface from the source itself and raises when the source does not offer it.
// The other constructor serves the proxy helper, where the two interfaces come from two separate
// proxy objects.
TQZDataSourceRpcCached::TQZDataSourceRpcCached(Ref<IQZDataSource> source)
    : fSource(std::move(source)), fResets(std::make_shared<std::atomic<uint64_t>>(0)) {
  fInternal = QueryInterfaceOrRaise<IQZDataSourceRpcCachedInternal>(fSource);
}

TQZDataSourceRpcCached::TQZDataSourceRpcCached(Ref<IQZDataSource> source,
                                               Ref<IQZDataSourceRpcCachedInternal> internal)
    : fSource(std::move(source)),
      fInternal(std::move(internal)),
      fResets(std::make_shared<std::atomic<uint64_t>>(0)) {}

// Takes the cookies out under the lock but ends the subscriptions after releasing it, so no reader
// waits on fLock during those calls. The cookies are released before fInternal and fSource,
// through which the subscriptions were made.
void TQZDataSourceRpcCached::DoDispose() {
  std::vector<Ref<IQZDelegateConnectionCookie>> cookies;
  {
    std::lock_guard g(fLock);
    cookies.swap(fCookies);
    fBlocks.clear();
  }
  for (auto& c : cookies) {
    try {
      if (c) c->Unadvise();
    } catch (const std::exception&) {
      // The table or its session is gone: nothing is subscribed any more.
    }
  }
  cookies.clear();
  fInternal = nullptr;
  fSource = nullptr;
  TQZInterfacedObject::DoDispose();
}

int32_t TQZDataSourceRpcCached::BlockSize() const {
  std::lock_guard g(fLock);
  return fBlockSize;
}

// Blocks are keyed by row / fBlockSize, so the old ones have to go with the old size: block 2
// starts at row 200 with a size of 100, but at row 100 with a size of 50. Row count and column
// types do not depend on the size and stay.
void TQZDataSourceRpcCached::SetBlockSize(int32_t value) {
  if (value < 1) CreateMoreOrEqualError(this, "BlockSize", value, 1)->Raise();
  std::lock_guard g(fLock);
  fBlockSize = value;
  fBlocks.clear();
}

// Discards nothing itself: the next read finds the counter changed and starts over in EnsureState.
// It therefore needs no lock and does not wait for a fetch in progress.
void TQZDataSourceRpcCached::Reset() noexcept { fResets->fetch_add(1, std::memory_order_acq_rel); }

// Called with fLock held, from EnsureState. One sink serves both points, since either notice has
// the same effect. A point the table does not offer is skipped here, whereas the tree's cache
// refuses to watch without both.
void TQZDataSourceRpcCached::Subscribe() {
  const Ref<IQZDelegate> sink(Make<TResetSink>(fResets));
  const Ref<IQZNotifyDelegate> notify(static_cast<IQZNotifyDelegate*>(sink.get()));
  // All or nothing: when a point fails, the subscriptions made are ended again.
  std::vector<Ref<IQZDelegateConnectionCookie>> made;
  try {
    if (const Ref<IQZNotifyDelegateConnectionPoint> point = fInternal->GetOnDataChange())
      made.push_back(point->Advise(notify.get()));
    if (const Ref<IQZNotifyDelegateConnectionPoint> point = fInternal->GetOnStateChange())
      made.push_back(point->Advise(notify.get()));
  } catch (...) {
    for (auto& c : made) {
      try {
        if (c) c->Unadvise();
      } catch (const std::exception&) {
        // The table or its session is gone: nothing is subscribed any more.
      }
    }
    throw;
  }
  // The cookies reach the member only once both points are done, so fCookies holds no subscription
  // that the handler above has already ended.
  fCookies.insert(fCookies.end(), made.begin(), made.end());
}

// Brings row count and column types up to date; the caller holds fLock. The methods that read
// cells, counts or types go through here first, because the range checks rely on fRowCount and
// fTypes.
void TQZDataSourceRpcCached::EnsureState() {
  // The counter is read before the data is fetched. A notice that comes in during the fetch leaves
  // the counter ahead of fSeenResets, so the next read fetches again; reading the counter
  // afterwards would lose that notice.
  const uint64_t resets = fResets->load(std::memory_order_acquire);
  if (resets != fSeenResets) {
    fInitialized = false;
    fBlocks.clear();
    fTypes.clear();
    fRowCount = 0;
    fSeenResets = resets;
  }
  if (fInitialized) return;
  if (!fSubscribed) {
    // Once: a notification between this and the reads below only makes the next read start
    // again. A failed subscription is tried again by the next read.
    Subscribe();
    fSubscribed = true;
  }
  fRowCount = fInternal->GetRowCount();
  const Ref<IQZColumns> columns = fInternal->GetColumns();
  // Without a columns object the table counts as having no columns, and a cell read then raises
  // the column error.
  fTypes = columns ? columns->GetDataTypes() : std::vector<TQZDataType>();
  fBlocks.clear();
  // Set last: if one of the calls above throws, the flag stays false and the next read repeats the
  // whole fetch, but not a subscription that succeeded.
  fInitialized = true;
}

// Returns the cell from its block, fetching the block on a miss. The caller must hold fLock for as
// long as it uses the reference, which points into fBlocks and dies when a reset or a new block
// size clears them.
const Variant& TQZDataSourceRpcCached::Cell(int64_t row, int32_t column) {
  EnsureState();
  if (row < 0 || row >= fRowCount)
    CreateErrorFmt(SRowOutOfRange, {row, int64_t{0}, fRowCount - 1})->Raise();
  const int32_t columns = static_cast<int32_t>(fTypes.size());
  if (column < 0 || column >= columns)
    CreateErrorFmt(SColumnOutOfRange, {column, 0, columns - 1})->Raise();
  // With a block size of 100 and 250 rows, row 230 falls in block 2, which starts at row 200 and
  // holds min(100, 50) = 50 rows; the cell is then found at index 30 of its column.
  const int64_t number = row / fBlockSize;
  auto it = fBlocks.find(number);
  if (it == fBlocks.end()) {
    const int64_t first = number * fBlockSize;
    const int64_t count = std::min<int64_t>(fBlockSize, fRowCount - first);
    std::vector<std::vector<bool>> nulls, booleans;
    std::vector<std::vector<double>> dates, floats;
    std::vector<std::vector<int64_t>> integers;
    std::vector<std::vector<std::string>> strings;
    std::vector<std::vector<Variant>> variants;
    fInternal->GetValues(first, count, nulls, booleans, dates, floats, integers, strings, variants);
    TBlock block;
    block.First = first;
    block.Columns.resize(fTypes.size());
    // Null flags come as one array per column, but values come as one array per column of the same
    // type. For the types integer, string, integer, columns 0 and 2 read integers[0] and
    // integers[1], and column 1 reads strings[0].
    size_t next[7] = {};  // the next inner array per data type
    const size_t rows = static_cast<size_t>(count);
    // Checks the peer's answer before it is indexed: a missing or too short array raises an error
    // instead of being read past its end. Longer arrays are accepted and the surplus is ignored.
    auto inner = [&](auto& outer, size_t k) -> auto& {
      if (k >= outer.size() || outer[k].size() < rows)
        CreateSenderError(this, "Cached block of another shape than its columns")->Raise();
      return outer[k];
    };
    for (size_t c = 0; c < fTypes.size(); ++c) {
      const TQZDataType type = fTypes[c];
      std::vector<Variant>& out = block.Columns[c];
      out.resize(rows);
      const std::vector<bool>& isNull = inner(nulls, c);
      // The position is taken even when the column turns out to hold only nulls, so later columns
      // of the type keep their place. The type test keeps the index inside next.
      const size_t k = type <= dtVariant ? next[type]++ : 0;
      for (size_t i = 0; i < rows; ++i) {
        // A null cell does not look at its value array, so that array is checked only when the
        // column has a value in this block.
        if (isNull[i]) {
          out[i] = Variant::Null();
          continue;
        }
        switch (type) {
          case dtBoolean:
            // An element of std::vector<bool> is a proxy object and not a bool; the cast makes it
            // a real bool before the Variant is built.
            out[i] = Variant(static_cast<bool>(inner(booleans, k)[i]));
            break;
          case dtDateTime:
            out[i] = Variant::Date(inner(dates, k)[i]);
            break;
          case dtFloat:
            out[i] = Variant(inner(floats, k)[i]);
            break;
          case dtInteger:
            out[i] = Variant(inner(integers, k)[i]);
            break;
          case dtString:
            // Moving is possible because the arrays are local to this fetch and each element is
            // read once.
            out[i] = Variant(std::move(inner(strings, k)[i]));
            break;
          case dtVariant:
            out[i] = std::move(inner(variants, k)[i]);
            break;
          default:
            // A cell of another data type becomes an empty Variant, which IsNull and the typed
            // getters report as no value even though its null flag was not set.
            out[i] = Variant();
            break;
        }
      }
    }
    // Stored only when fully converted. If the fetch or a shape check throws, no partial block
    // remains and the next read of these rows asks again.
    it = fBlocks.emplace(number, std::move(block)).first;
  }
  return it->second
      .Columns[static_cast<size_t>(column)][static_cast<size_t>(row - it->second.First)];
}

int64_t TQZDataSourceRpcCached::RowCount() {
  std::lock_guard g(fLock);
  EnsureState();
  return fRowCount;
}

int32_t TQZDataSourceRpcCached::ColumnCount() {
  std::lock_guard g(fLock);
  EnsureState();
  return static_cast<int32_t>(fTypes.size());
}

TQZDataType TQZDataSourceRpcCached::DataType(int32_t column) {
  std::lock_guard g(fLock);
  EnsureState();
  const int32_t columns = static_cast<int32_t>(fTypes.size());
  if (column < 0 || column >= columns)
    CreateErrorFmt(SColumnOutOfRange, {column, 0, columns - 1})->Raise();
  return fTypes[static_cast<size_t>(column)];
}

// Returns a copy made under the lock, so the caller can keep the value after another thread has
// cleared the blocks.
Variant TQZDataSourceRpcCached::AsVariant(int64_t row, int32_t column) {
  std::lock_guard g(fLock);
  return Cell(row, column);
}

bool TQZDataSourceRpcCached::IsNull(int64_t row, int32_t column) {
  std::lock_guard g(fLock);
  return Cell(row, column).IsNullOrEmpty();
}

// In this and the next three getters the result tells whether the cell holds a value, not whether
// it could be converted. A conversion that throws still gives true, with false, NaN or 0 as the
// value.
bool TQZDataSourceRpcCached::GetValueAsBoolean(int64_t row, int32_t column, bool& value) {
  const Variant v = AsVariant(row, column);
  value = false;
  if (v.IsNullOrEmpty()) return false;
  try {
    TryVarToBoolean(v, value);
  } catch (const std::exception&) {
    value = false;
  }
  return true;
}

bool TQZDataSourceRpcCached::GetValueAsDateTime(int64_t row, int32_t column, double& value) {
  const Variant v = AsVariant(row, column);
  value = kNaN;
  if (v.IsNullOrEmpty()) return false;
  try {
    if (!TryVarToDateTime(v, value)) value = kNaN;
  } catch (const std::exception&) {
    value = kNaN;
  }
  return true;
}

bool TQZDataSourceRpcCached::GetValueAsFloat(int64_t row, int32_t column, double& value) {
  const Variant v = AsVariant(row, column);
  value = kNaN;
  if (v.IsNullOrEmpty()) return false;
  try {
    if (!TryVarToFloat(v, value)) value = kNaN;
  } catch (const std::exception&) {
    value = kNaN;
  }
  return true;
}

bool TQZDataSourceRpcCached::GetValueAsInteger(int64_t row, int32_t column, int64_t& value) {
  const Variant v = AsVariant(row, column);
  value = 0;
  if (v.IsNullOrEmpty()) return false;
  try {
    if (!TryVarToInt64(v, value)) value = 0;
  } catch (const std::exception&) {
    value = 0;
  }
  return true;
}

// Unlike the getters above, this one does not catch a failing conversion. The text is the cached
// one and may have been cut; FullString gives the complete one.
bool TQZDataSourceRpcCached::GetValueAsString(int64_t row, int32_t column, std::string& value) {
  const Variant v = AsVariant(row, column);
  value.clear();
  if (v.IsNullOrEmpty()) return false;
  value = VarToStr(v);
  return true;
}

// The As methods drop the flag and so cannot tell a null from the fallback value: AsInteger gives
// 0 for a null cell as well as for a stored 0. IsNull makes the difference.
bool TQZDataSourceRpcCached::AsBoolean(int64_t row, int32_t column) {
  bool v = false;
  GetValueAsBoolean(row, column, v);
  return v;
}
double TQZDataSourceRpcCached::AsDateTime(int64_t row, int32_t column) {
  double v = kNaN;
  GetValueAsDateTime(row, column, v);
  return v;
}
double TQZDataSourceRpcCached::AsFloat(int64_t row, int32_t column) {
  double v = kNaN;
  GetValueAsFloat(row, column, v);
  return v;
}
int64_t TQZDataSourceRpcCached::AsInteger(int64_t row, int32_t column) {
  int64_t v = 0;
  GetValueAsInteger(row, column, v);
  return v;
}
std::string TQZDataSourceRpcCached::AsString(int64_t row, int32_t column) {
  std::string v;
  GetValueAsString(row, column, v);
  return v;
}

// Asks the source again only for a string that may have been cut, and does so after AsVariant has
// released fLock. The complete value is not put into the cache, so a repeated call for a long text
// goes to the source again.
Variant TQZDataSourceRpcCached::FullValue(int64_t row, int32_t column) {
  Variant v = AsVariant(row, column);
  if (!MayBeCut(v)) return v;
  return fSource->AsVariant(row, column);
}

std::string TQZDataSourceRpcCached::FullString(int64_t row, int32_t column) {
  const Variant v = FullValue(row, column);
  return v.IsNullOrEmpty() ? std::string() : VarToStr(v);
}

// ---------------------------------------------------------------------------------------
// The custom proxy of IQZDataSource.

namespace {

// A proxy of the class made for interfaceId on the same reference, holding no remote
// reference (the custom proxy's count covers it), as the pointer of interface I.
template <Interface I>
Ref<I> SideProxy(const TQZProxyClassInfo& cls, TQZProxySession* session, TQZRemoteObjectRef ref,
                 Ref<TQZObjectProxy>* proxy = nullptr) {
  Ref<TQZObjectProxy> p = cls.Create(session, ref);
  // The cast is unchecked, so cls has to be the proxy class of interface I. The entry is taken
  // before p is moved out, since p is empty afterwards.
  Ref<I> entry(static_cast<I*>(p->ProxyEntry()));
  if (proxy) *proxy = std::move(p);
  return entry;
}

}  // namespace

// Builds two side proxies on the one remote reference: the plain one, which also serves as the
// cache's source for full strings, and one for the block interface, which the cache alone uses.
TQZDataSourceRpcCached_ProxyHelper::TQZDataSourceRpcCached_ProxyHelper(
    TQZProxySession* session, TQZRemoteObjectRef ref, const TQZProxyClassInfo& ancestor)
    : TQZImplements(session, ref) {
  fPlain = SideProxy<IQZDataSource>(ancestor, session, ref, &fPlainProxy);
  fCache = Make<TQZDataSourceRpcCached>(
      fPlain, SideProxy<IQZDataSourceRpcCachedInternal>(
                  GetProxyClassInfo(IQZDataSourceRpcCachedInternal_InterfaceID), session, ref));
}

void TQZDataSourceRpcCached_ProxyHelper::DoDispose() {
  // The cache's subscriptions end first (they need the peer), then the references go back.
  if (fCache) fCache->Dispose();
  fCache = nullptr;
  fPlain = nullptr;
  fPlainProxy = nullptr;
  TQZImplements::DoDispose();
}

// Plain and Cache are the gates for the forwarding methods below. After a disconnect or disposal
// they raise an error instead of dereferencing an empty reference, which relies on
// RaiseDisconnected not returning.
IQZDataSource& TQZDataSourceRpcCached_ProxyHelper::Plain() {
  if (!Session() || ObjectID() < 0 || !fPlain) RaiseDisconnected();
  return *fPlain;
}

TQZDataSourceRpcCached& TQZDataSourceRpcCached_ProxyHelper::Cache() {
  if (!Session() || ObjectID() < 0 || !fCache) RaiseDisconnected();
  return *fCache;
}

bool TQZDataSourceRpcCached_ProxyHelper::get_Active() { return Plain().get_Active(); }
TQZDataSourceState TQZDataSourceRpcCached_ProxyHelper::get_State() { return Plain().get_State(); }
Ref<IQZColumnInfos> TQZDataSourceRpcCached_ProxyHelper::get_ColumnDefs() {
  return Plain().get_ColumnDefs();
}
Ref<IQZColumns> TQZDataSourceRpcCached_ProxyHelper::get_Columns() { return Plain().get_Columns(); }
// Taken from the cache, unlike the state, column and event members around it, so that the count
// agrees with the range that cell reads are checked against.
int64_t TQZDataSourceRpcCached_ProxyHelper::get_RowCount() { return Cache().RowCount(); }
void TQZDataSourceRpcCached_ProxyHelper::GetColumnReader(int32_t Column,
                                                         Ref<IQZValuesReader>& Reader) {
  Plain().GetColumnReader(Column, Reader);
}
Ref<IQZNotifyDelegateConnectionPoint> TQZDataSourceRpcCached_ProxyHelper::get_AfterOpen() {
  return Plain().get_AfterOpen();
}
Ref<IQZNotifyDelegateConnectionPoint> TQZDataSourceRpcCached_ProxyHelper::get_BeforeClose() {
  return Plain().get_BeforeClose();
}
Ref<IQZNotifyDelegateConnectionPoint> TQZDataSourceRpcCached_ProxyHelper::get_OnStateChange() {
  return Plain().get_OnStateChange();
}
Ref<IQZNotifyDelegateConnectionPoint> TQZDataSourceRpcCached_ProxyHelper::get_OnDataChange() {
  return Plain().get_OnDataChange();
}
Ref<IQZNotifyDelegateConnectionPoint> TQZDataSourceRpcCached_ProxyHelper::get_OnChange() {
  return Plain().get_OnChange();
}
Ref<IQZNotifyDelegateConnectionPoint> TQZDataSourceRpcCached_ProxyHelper::get_OnItemCountChange() {
  return Plain().get_OnItemCountChange();
}
bool TQZDataSourceRpcCached_ProxyHelper::GetValueAsBoolean(int64_t Row, int32_t Column,
                                                           bool& Value) {
  return Cache().GetValueAsBoolean(Row, Column, Value);
}
bool TQZDataSourceRpcCached_ProxyHelper::GetValueAsDateTime(int64_t Row, int32_t Column,
                                                            double& Value) {
  return Cache().GetValueAsDateTime(Row, Column, Value);
}
bool TQZDataSourceRpcCached_ProxyHelper::GetValueAsFloat(int64_t Row, int32_t Column,
                                                         double& Value) {
  return Cache().GetValueAsFloat(Row, Column, Value);
}
bool TQZDataSourceRpcCached_ProxyHelper::GetValueAsInteger(int64_t Row, int32_t Column,
                                                           int64_t& Value) {
  return Cache().GetValueAsInteger(Row, Column, Value);
}
bool TQZDataSourceRpcCached_ProxyHelper::GetValueAsString(int64_t Row, int32_t Column,
                                                          std::string& Value) {
  return Cache().GetValueAsString(Row, Column, Value);
}
Variant TQZDataSourceRpcCached_ProxyHelper::AsVariant(int64_t Row, int32_t Column) {
  return Cache().AsVariant(Row, Column);
}
bool TQZDataSourceRpcCached_ProxyHelper::IsNull(int64_t Row, int32_t Column) {
  return Cache().IsNull(Row, Column);
}
bool TQZDataSourceRpcCached_ProxyHelper::AsBoolean(int64_t Row, int32_t Column) {
  return Cache().AsBoolean(Row, Column);
}
double TQZDataSourceRpcCached_ProxyHelper::AsDateTime(int64_t Row, int32_t Column) {
  return Cache().AsDateTime(Row, Column);
}
double TQZDataSourceRpcCached_ProxyHelper::AsFloat(int64_t Row, int32_t Column) {
  return Cache().AsFloat(Row, Column);
}
int64_t TQZDataSourceRpcCached_ProxyHelper::AsInteger(int64_t Row, int32_t Column) {
  return Cache().AsInteger(Row, Column);
}
std::string TQZDataSourceRpcCached_ProxyHelper::AsString(int64_t Row, int32_t Column) {
  return Cache().AsString(Row, Column);
}
TQZConfigurableObjectState TQZDataSourceRpcCached_ProxyHelper::GetConfigurableState() {
  return Plain().GetConfigurableState();
}
// The known row count is asked from the peer, so the question does not make the cache subscribe
// and load its state.
int64_t TQZDataSourceRpcCached_ProxyHelper::GetKnownRowCount() {
  return Plain().GetKnownRowCount();
}
bool TQZDataSourceRpcCached_ProxyHelper::IsRowCountKnown() { return Plain().IsRowCountKnown(); }

int32_t TQZDataSourceRpcCached_ProxyHelper::get_BlockSize() { return Cache().BlockSize(); }
void TQZDataSourceRpcCached_ProxyHelper::set_BlockSize(int32_t Value) {
  Cache().SetBlockSize(Value);
}
void TQZDataSourceRpcCached_ProxyHelper::Reset() { Cache().Reset(); }
Variant TQZDataSourceRpcCached_ProxyHelper::FullValue(int64_t Row, int32_t Column) {
  return Cache().FullValue(Row, Column);
}
std::string TQZDataSourceRpcCached_ProxyHelper::FullString(int64_t Row, int32_t Column) {
  return Cache().FullString(Row, Column);
}

// ---------------------------------------------------------------------------------------
// The tree reader's cache.

TQZDataTreeReaderRpcCached::TQZDataTreeReaderRpcCached(
    Ref<IQZDataTreeReader> reader, Ref<IQZDataTreeReaderRpcCachedInternal> internal)
    : fReader(std::move(reader)),
      fInternal(std::move(internal)),
      fResets(std::make_shared<std::atomic<uint64_t>>(0)) {}

void TQZDataTreeReaderRpcCached::DoDispose() {
  Unsubscribe();
  {
    std::lock_guard g(fLock);
    fTables.clear();
  }
  fInternal = nullptr;
  fReader = nullptr;
  TQZInterfacedObject::DoDispose();
}

// Switches caching off under the same lock that takes the cookies, so later reads go straight to
// the reader. The kept rows are left in place; WatchDataTree makes them stale through Reset, and
// DoDispose clears them.
void TQZDataTreeReaderRpcCached::Unsubscribe() {
  std::vector<Ref<IQZDelegateConnectionCookie>> cookies;
  {
    std::lock_guard g(fLock);
    cookies.swap(fCookies);
    fWatching = false;
  }
  for (auto& c : cookies) {
    try {
      if (c) c->Unadvise();
    } catch (const std::exception&) {
      // The tree or its session is gone: nothing is subscribed any more.
    }
  }
}

// Ends the previous watch first, so a null tree or a failed subscription leaves the reader without
// caching. Caching without notices would go on returning old values after the tree has changed.
void TQZDataTreeReaderRpcCached::WatchDataTree(IQZDataTree* tree) {
  Unsubscribe();
  Reset();
  if (!tree) return;
  const Ref<IQZDelegate> sink(Make<TResetSink>(fResets));
  const Ref<IQZNotifyDelegate> notify(static_cast<IQZNotifyDelegate*>(sink.get()));
  // All or nothing: without both subscriptions nothing is kept.
  std::vector<Ref<IQZDelegateConnectionCookie>> made;
  try {
    for (const Ref<IQZNotifyDelegateConnectionPoint>& point :
         {tree->get_OnDataChange(), tree->get_OnStateChange()}) {
      if (!point) CreateSenderError(this, "The data tree has no change notice to watch")->Raise();
      made.push_back(point->Advise(notify.get()));
    }
  } catch (...) {
    for (auto& c : made) {
      try {
        if (c) c->Unadvise();
      } catch (const std::exception&) {
        // The tree or its session is gone: nothing is subscribed any more.
      }
    }
    throw;
  }
  std::lock_guard g(fLock);
  fCookies = std::move(made);
  fWatching = true;
  // A count that the counter does not reach in practice, so the first read after this drops
  // whatever an earlier watch left behind.
  fSeenResets = ~uint64_t{0};
}

void TQZDataTreeReaderRpcCached::Reset() noexcept {
  fResets->fetch_add(1, std::memory_order_acq_rel);
}

bool TQZDataTreeReaderRpcCached::Watching() const {
  std::lock_guard g(fLock);
  return fWatching;
}

// The caller holds fLock. A reset also drops the token lists inside the tables, because they are
// grouped by the metadata, which is fetched anew. If GetMetadata throws, the flag stays false and
// the next read tries again.
void TQZDataTreeReaderRpcCached::EnsureState() {
  const uint64_t resets = fResets->load(std::memory_order_acquire);
  if (resets != fSeenResets) {
    fTables.clear();
    fMetadata.clear();
    fHaveMetadata = false;
    fSeenResets = resets;
  }
  if (fHaveMetadata) return;
  fMetadata = fInternal->GetMetadata();
  fHaveMetadata = true;
}

// Finds the key under which reads with the same row numbers are grouped: the nearest array node at
// or above the start. If array 1 holds value 2 and array 3, the value of 2 and the range of 3 both
// give key 1, so one call can fetch both. The value of 3 itself gives key 3.
int64_t TQZDataTreeReaderRpcCached::TableOf(TKind kind, int32_t node) const {
  const auto size = static_cast<int32_t>(fMetadata.size());
  // A node the metadata does not tell reads alone (a key no table of the metadata has).
  const int64_t alone = -2 - (int64_t{node} * 3 + kind);
  if (node < 0 || node >= size) return alone;
  // A range is asked with a row of the parent's table.
  int32_t k = kind == kRange ? fMetadata[static_cast<size_t>(node)].ParentContainerToken : node;
  // The step count ends the walk when the parent links form a circle, and a parent outside the
  // metadata ends it too. Both cases make the node read alone.
  for (int32_t steps = 0; k >= 0; ++steps) {
    if (k >= size || steps > size) return alone;
    const TQZDataTreeReaderNodeMetadata& m = fMetadata[static_cast<size_t>(k)];
    if (m.IsArray) return k;
    k = m.ParentContainerToken;
  }
  return -1;  // the root's table
}

// Returns the kept row with the wanted node in it, or null when the caller has to ask the reader
// itself. The caller holds fLock, and the pointer must not be used after releasing it or after
// another Fetch.
const TQZDataTreeReaderRpcCached::TRow* TQZDataTreeReaderRpcCached::Fetch(TKind kind, int32_t node,
                                                                          int64_t row) {
  if (!fWatching) return nullptr;
  EnsureState();
  const int64_t key = TableOf(kind, node);
  TTable& table = fTables[key];
  auto it = table.Rows.find(row);
  if (it != table.Rows.end()) {
    const TRow& r = it->second;
    const bool kept = kind == kRange    ? r.Ranges.contains(node)
                      : kind == kExists ? r.Exists.contains(node)
                                        : r.Values.contains(node);
    if (kept) return &r;
  }
  // The table remembers which nodes were asked, and a miss fetches them all for the row. Reading
  // nodes 2 and 4 at row 0 takes two calls, for {2} and then {2, 4}; at row 1 the first read
  // brings both.
  std::vector<int32_t>& tokens = table.Tokens[kind];
  const bool added = std::find(tokens.begin(), tokens.end(), node) == tokens.end();
  if (added) tokens.push_back(node);
  std::vector<int64_t> first, count;
  std::vector<bool> exists;
  std::vector<Variant> values;
  try {
    fInternal->GetValues(row, table.Tokens[kRange], table.Tokens[kExists], table.Tokens[kValue],
                         first, count, exists, values);
  } catch (const std::exception&) {
    // This node is what fails (the others of its table read this row before): it is asked on
    // its own, and not again with the others; a lost connection fails that call the same way.
    if (added) tokens.pop_back();
    return nullptr;
  }
  // The answers are matched to the nodes by position alone, so a different length would assign
  // values to the wrong nodes. This raises an error and does not fall back to the plain reader.
  if (first.size() != table.Tokens[kRange].size() || count.size() != first.size() ||
      exists.size() != table.Tokens[kExists].size() || values.size() != table.Tokens[kValue].size())
    CreateSenderError(this, "Cached tree values of another shape than their nodes")->Raise();
  // Bounds the memory per table by dropping all of its rows at once when a new row would exceed
  // the limit. The token lists survive, so the following rows are still fetched with one call
  // each. This comes before the reference to the row is taken, which clearing would invalidate.
  if (table.Rows.size() >= MaxKeptRows && !table.Rows.contains(row)) table.Rows.clear();
  TRow& r = table.Rows[row];
  for (size_t i = 0; i < first.size(); ++i)
    r.Ranges[table.Tokens[kRange][i]] = {first[i], count[i]};
  for (size_t i = 0; i < exists.size(); ++i) r.Exists[table.Tokens[kExists][i]] = exists[i];
  for (size_t i = 0; i < values.size(); ++i)
    r.Values[table.Tokens[kValue][i]] = std::move(values[i]);
  return &r;
}

// The inner scope releases fLock before the plain call, so a slow single read does not hold up
// cached ones. The lookup with at finds the node, because Fetch returns a row only when it
// contains it; GetRowRange and GetContainerExists work the same way.
Variant TQZDataTreeReaderRpcCached::AsVariant(int32_t node, int64_t row) {
  {
    std::lock_guard g(fLock);
    if (const TRow* r = Fetch(kValue, node, row)) return r->Values.at(node);
  }
  return fReader->AsVariant(node, row);
}

void TQZDataTreeReaderRpcCached::GetRowRange(int32_t node, int64_t parentRow, int64_t& first,
                                             int64_t& count) {
  {
    std::lock_guard g(fLock);
    if (const TRow* r = Fetch(kRange, node, parentRow)) {
      std::tie(first, count) = r->Ranges.at(node);
      return;
    }
  }
  fReader->GetRowRange(node, parentRow, first, count);
}

bool TQZDataTreeReaderRpcCached::GetContainerExists(int32_t node, int64_t row) {
  {
    std::lock_guard g(fLock);
    if (const TRow* r = Fetch(kExists, node, row)) return r->Exists.at(node);
  }
  return fReader->GetContainerExists(node, row);
}

// ---------------------------------------------------------------------------------------
// The custom proxy of IQZDataTreeReader.

TQZDataTreeReaderRpcCached_ProxyHelper::TQZDataTreeReaderRpcCached_ProxyHelper(
    TQZProxySession* session, TQZRemoteObjectRef ref, const TQZProxyClassInfo& ancestor)
    : TQZImplements(session, ref) {
  fPlain = SideProxy<IQZDataTreeReader>(ancestor, session, ref, &fPlainProxy);
  fCache = Make<TQZDataTreeReaderRpcCached>(
      fPlain, SideProxy<IQZDataTreeReaderRpcCachedInternal>(
                  GetProxyClassInfo(IQZDataTreeReaderRpcCachedInternal_InterfaceID), session, ref));
}

// The cache is disposed first, so that its subscriptions end while the plain proxy is still held
// here.
void TQZDataTreeReaderRpcCached_ProxyHelper::DoDispose() {
  if (fCache) fCache->Dispose();
  fCache = nullptr;
  fPlain = nullptr;
  fPlainProxy = nullptr;
  TQZImplements::DoDispose();
}

IQZDataTreeReader& TQZDataTreeReaderRpcCached_ProxyHelper::Plain() {
  if (!Session() || ObjectID() < 0 || !fPlain) RaiseDisconnected();
  return *fPlain;
}

TQZDataTreeReaderRpcCached& TQZDataTreeReaderRpcCached_ProxyHelper::Cache() {
  if (!Session() || ObjectID() < 0 || !fCache) RaiseDisconnected();
  return *fCache;
}

// Only AsVariant, GetRowRange and GetContainerExists use the cache. The typed getters, IsNull,
// foreign keys and row counts go to the peer on each call, so a loop over many rows is better
// served by AsVariant.
bool TQZDataTreeReaderRpcCached_ProxyHelper::GetValueAsBoolean(int32_t Node, int64_t Row,
                                                               bool& Value) {
  return Plain().GetValueAsBoolean(Node, Row, Value);
}
bool TQZDataTreeReaderRpcCached_ProxyHelper::GetValueAsDateTime(int32_t Node, int64_t Row,
                                                                double& Value) {
  return Plain().GetValueAsDateTime(Node, Row, Value);
}
bool TQZDataTreeReaderRpcCached_ProxyHelper::GetValueAsFloat(int32_t Node, int64_t Row,
                                                             double& Value) {
  return Plain().GetValueAsFloat(Node, Row, Value);
}
bool TQZDataTreeReaderRpcCached_ProxyHelper::GetValueAsInteger(int32_t Node, int64_t Row,
                                                               int64_t& Value) {
  return Plain().GetValueAsInteger(Node, Row, Value);
}
bool TQZDataTreeReaderRpcCached_ProxyHelper::GetValueAsString(int32_t Node, int64_t Row,
                                                              std::string& Value) {
  return Plain().GetValueAsString(Node, Row, Value);
}
Variant TQZDataTreeReaderRpcCached_ProxyHelper::AsVariant(int32_t Node, int64_t Row) {
  return Cache().AsVariant(Node, Row);
}
bool TQZDataTreeReaderRpcCached_ProxyHelper::IsNull(int32_t Node, int64_t Row) {
  return Plain().IsNull(Node, Row);
}
bool TQZDataTreeReaderRpcCached_ProxyHelper::AsBoolean(int32_t Node, int64_t Row) {
  return Plain().AsBoolean(Node, Row);
}
double TQZDataTreeReaderRpcCached_ProxyHelper::AsDateTime(int32_t Node, int64_t Row) {
  return Plain().AsDateTime(Node, Row);
}
double TQZDataTreeReaderRpcCached_ProxyHelper::AsFloat(int32_t Node, int64_t Row) {
  return Plain().AsFloat(Node, Row);
}
int64_t TQZDataTreeReaderRpcCached_ProxyHelper::AsInteger(int32_t Node, int64_t Row) {
  return Plain().AsInteger(Node, Row);
}
std::string TQZDataTreeReaderRpcCached_ProxyHelper::AsString(int32_t Node, int64_t Row) {
  return Plain().AsString(Node, Row);
}
int64_t TQZDataTreeReaderRpcCached_ProxyHelper::GetForeignKey(int32_t Node, int64_t Row) {
  return Plain().GetForeignKey(Node, Row);
}
int64_t TQZDataTreeReaderRpcCached_ProxyHelper::GetRowCount(int32_t Node) {
  return Plain().GetRowCount(Node);
}
void TQZDataTreeReaderRpcCached_ProxyHelper::GetRowRange(int32_t Node, int64_t ParentRow,
                                                         int64_t& First, int64_t& Count) {
  Cache().GetRowRange(Node, ParentRow, First, Count);
}
bool TQZDataTreeReaderRpcCached_ProxyHelper::GetContainerExists(int32_t Node, int64_t Row) {
  return Cache().GetContainerExists(Node, Row);
}
// Until a tree is being watched, the three cached reads also go to the plain reader one by one.
void TQZDataTreeReaderRpcCached_ProxyHelper::WatchDataTree(IQZDataTree* Tree) {
  Cache().WatchDataTree(Tree);
}
void TQZDataTreeReaderRpcCached_ProxyHelper::Reset() { Cache().Reset(); }

// The helpers' constructors look up the proxy classes of the two internal interfaces by their ids,
// so those classes have to be registered as well before the first of these proxies is made.
void RegisterCachedDataProxies() {
  RegisterProxyClassInfo(CustomProxyClassOf<TQZDataSourceRpcCached_ProxyHelper>());
  RegisterProxyClassInfo(CustomProxyClassOf<TQZDataTreeReaderRpcCached_ProxyHelper>());
}

}  // namespace qz
