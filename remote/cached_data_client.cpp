#include "remote/cached_data_client.h"

#include <algorithm>
#include <limits>
#include <tuple>
#include <utility>

#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"
#include "core/text/strutils.h"
#include "core/values/value_convert.h"
#include "data/data_intf.h"
#include "remote/cached_data_intf_ids.h"
#include "remote/cached_data_providers.h"
#include "remote/remote_exceptions.h"

namespace qz {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The sink of the table's data-change and state-change points: marks the cache stale. It
// keeps only the counter, so a notification that arrives after the cache went is harmless.
class TResetSink final : public TQZImplements<TQZInterfacedObject, IQZNotifyDelegate> {
  QZ_CLASS(TResetSink, TQZInterfacedObject)

 public:
  explicit TResetSink(std::shared_ptr<std::atomic<uint64_t>> resets) noexcept
      : fResets(std::move(resets)) {}
  void Invoke() override { fResets->fetch_add(1, std::memory_order_acq_rel); }

 private:
  std::shared_ptr<std::atomic<uint64_t>> fResets;
};

// Whether a cached string may have been cut by the provider.
bool MayBeCut(const Variant& v) {
  const Variant& d = v.Deref();
  if (!d.IsString()) return false;
  const std::string& s = d.RawString();
  // Fewer bytes than units cannot be: a short text was never cut.
  return s.size() >= static_cast<size_t>(CachedStringLimit) &&
         Utf16LengthOfUtf8(s.data(), s.size()) >= static_cast<size_t>(CachedStringLimit);
}

}  // namespace

TQZDataSourceRpcCached::TQZDataSourceRpcCached(Ref<IQZDataSource> source)
    : fSource(std::move(source)), fResets(std::make_shared<std::atomic<uint64_t>>(0)) {
  fInternal = QueryInterfaceOrRaise<IQZDataSourceRpcCachedInternal>(fSource);
}

TQZDataSourceRpcCached::TQZDataSourceRpcCached(Ref<IQZDataSource> source,
                                               Ref<IQZDataSourceRpcCachedInternal> internal)
    : fSource(std::move(source)),
      fInternal(std::move(internal)),
      fResets(std::make_shared<std::atomic<uint64_t>>(0)) {}

void TQZDataSourceRpcCached::DoDispose() {
  std::vector<Ref<IQZDelegateConnectionCookie>> cookies;
  {
    std::lock_guard g(fLock);
    cookies.swap(fCookies);
    fBlocks.clear();
    fInternal = nullptr;
  }
  for (auto& c : cookies) {
    try {
      if (c) c->Unadvise();
    } catch (const std::exception&) {
      // The table or its session is gone: nothing is subscribed any more.
    }
  }
  cookies.clear();
  fSource = nullptr;
  TQZInterfacedObject::DoDispose();
}

int32_t TQZDataSourceRpcCached::BlockSize() const {
  std::lock_guard g(fLock);
  return fBlockSize;
}

void TQZDataSourceRpcCached::SetBlockSize(int32_t value) {
  if (value < 1) CreateMoreOrEqualError(this, "BlockSize", value, 1)->Raise();
  std::lock_guard g(fLock);
  fBlockSize = value;
  fBlocks.clear();
}

void TQZDataSourceRpcCached::Reset() noexcept { fResets->fetch_add(1, std::memory_order_acq_rel); }

namespace {

void UnadviseCookies(std::vector<Ref<IQZDelegateConnectionCookie>>& cookies) noexcept {
  for (auto& c : cookies) {
    try {
      if (c) c->Unadvise();
    } catch (const std::exception&) {
      // The peer or its session is gone: nothing is subscribed any more.
    }
  }
  cookies.clear();
}

}  // namespace

std::vector<Ref<IQZDelegateConnectionCookie>> TQZDataSourceRpcCached::Subscribe(
    IQZDataSourceRpcCachedInternal& internal) {
  const Ref<IQZDelegate> sink(Make<TResetSink>(fResets));
  const Ref<IQZNotifyDelegate> notify(static_cast<IQZNotifyDelegate*>(sink.get()));
  // All or nothing: when a point fails, the subscriptions made are ended again.
  std::vector<Ref<IQZDelegateConnectionCookie>> made;
  try {
    if (const Ref<IQZNotifyDelegateConnectionPoint> point = internal.GetOnDataChange())
      made.push_back(point->Advise(notify.get()));
    if (const Ref<IQZNotifyDelegateConnectionPoint> point = internal.GetOnStateChange())
      made.push_back(point->Advise(notify.get()));
  } catch (...) {
    UnadviseCookies(made);
    throw;
  }
  return made;
}

void TQZDataSourceRpcCached::EnsureState(std::unique_lock<std::mutex>& g) {
  for (;;) {
    const uint64_t resets = fResets->load(std::memory_order_acquire);
    if (resets != fSeenResets) {
      fInitialized = false;
      fBlocks.clear();
      fTypes.clear();
      fRowCount = 0;
      fSeenResets = resets;
    }
    if (fInitialized) return;
    const Ref<IQZDataSourceRpcCachedInternal> internal = fInternal;
    if (!internal)
      throw EQZDisconnectedProxyException(std::string(TQZObjectProxy::SProxyDisconnected));
    // The requests go without the lock (a call of the peer may read through this cache on
    // the waiting thread); their answers are taken when no notice came in between.
    const bool subscribe = !fSubscribed;
    g.unlock();
    std::vector<Ref<IQZDelegateConnectionCookie>> made;
    int64_t rowCount = 0;
    std::vector<TQZDataType> types;
    std::exception_ptr failure;
    bool subscribed = false;
    try {
      // Once: a notification between this and the reads below only makes the next read
      // start again. A failed subscription is tried again by the next read.
      if (subscribe) {
        made = Subscribe(*internal);
        subscribed = true;
      }
      rowCount = internal->GetRowCount();
      const Ref<IQZColumns> columns = internal->GetColumns();
      if (columns) types = columns->GetDataTypes();
    } catch (...) {
      failure = std::current_exception();
    }
    g.lock();
    if (subscribed && !fSubscribed && fInternal) {
      fCookies.insert(fCookies.end(), made.begin(), made.end());
      made.clear();
      fSubscribed = true;
    }
    if (!made.empty()) {
      // Another read subscribed meanwhile, or the cache went: these end again.
      g.unlock();
      UnadviseCookies(made);
      g.lock();
    }
    if (failure) std::rethrow_exception(failure);
    if (!fInitialized && fSeenResets == resets &&
        fResets->load(std::memory_order_acquire) == resets) {
      fRowCount = rowCount;
      fTypes = std::move(types);
      fBlocks.clear();
      fInitialized = true;
      return;
    }
  }
}

Variant TQZDataSourceRpcCached::Cell(std::unique_lock<std::mutex>& g, int64_t row, int32_t column) {
  EnsureState(g);
  if (row < 0 || row >= fRowCount)
    CreateErrorFmt(SRowOutOfRange, {row, int64_t{0}, fRowCount - 1})->Raise();
  const int32_t columns = static_cast<int32_t>(fTypes.size());
  if (column < 0 || column >= columns)
    CreateErrorFmt(SColumnOutOfRange, {column, 0, columns - 1})->Raise();
  const int32_t blockSize = fBlockSize;
  const int64_t number = row / blockSize;
  if (auto it = fBlocks.find(number); it != fBlocks.end())
    return it->second
        .Columns[static_cast<size_t>(column)][static_cast<size_t>(row - it->second.First)];
  const int64_t first = number * blockSize;
  const int64_t count = std::min<int64_t>(blockSize, fRowCount - first);
  const std::vector<TQZDataType> types = fTypes;
  const uint64_t resets = fSeenResets;
  const Ref<IQZDataSourceRpcCachedInternal> internal = fInternal;
  if (!internal)
    throw EQZDisconnectedProxyException(std::string(TQZObjectProxy::SProxyDisconnected));
  // The block is fetched without the lock, and kept when no notice, reset or change of the
  // block size came in between.
  g.unlock();
  std::vector<std::vector<bool>> nulls, booleans;
  std::vector<std::vector<double>> dates, floats;
  std::vector<std::vector<int64_t>> integers;
  std::vector<std::vector<std::string>> strings;
  std::vector<std::vector<Variant>> variants;
  internal->GetValues(first, count, nulls, booleans, dates, floats, integers, strings, variants);
  TBlock block;
  block.First = first;
  block.Columns.resize(types.size());
  size_t next[7] = {};  // the next inner array per data type
  const size_t rows = static_cast<size_t>(count);
  auto inner = [&](auto& outer, size_t k) -> auto& {
    if (k >= outer.size() || outer[k].size() < rows)
      CreateSenderError(this, "Cached block of another shape than its columns")->Raise();
    return outer[k];
  };
  for (size_t c = 0; c < types.size(); ++c) {
    const TQZDataType type = types[c];
    std::vector<Variant>& out = block.Columns[c];
    out.resize(rows);
    const std::vector<bool>& isNull = inner(nulls, c);
    const size_t k = type <= dtVariant ? next[type]++ : 0;
    for (size_t i = 0; i < rows; ++i) {
      if (isNull[i]) {
        out[i] = Variant::Null();
        continue;
      }
      switch (type) {
        case dtBoolean:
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
          out[i] = Variant(std::move(inner(strings, k)[i]));
          break;
        case dtVariant:
          out[i] = std::move(inner(variants, k)[i]);
          break;
        default:
          out[i] = Variant();
          break;
      }
    }
  }
  Variant value = block.Columns[static_cast<size_t>(column)][static_cast<size_t>(row - first)];
  g.lock();
  if (fInitialized && fSeenResets == resets && fResets->load(std::memory_order_acquire) == resets &&
      fBlockSize == blockSize)
    fBlocks.emplace(number, std::move(block));
  return value;
}

int64_t TQZDataSourceRpcCached::RowCount() {
  std::unique_lock g(fLock);
  EnsureState(g);
  return fRowCount;
}

int32_t TQZDataSourceRpcCached::ColumnCount() {
  std::unique_lock g(fLock);
  EnsureState(g);
  return static_cast<int32_t>(fTypes.size());
}

TQZDataType TQZDataSourceRpcCached::DataType(int32_t column) {
  std::unique_lock g(fLock);
  EnsureState(g);
  const int32_t columns = static_cast<int32_t>(fTypes.size());
  if (column < 0 || column >= columns)
    CreateErrorFmt(SColumnOutOfRange, {column, 0, columns - 1})->Raise();
  return fTypes[static_cast<size_t>(column)];
}

Variant TQZDataSourceRpcCached::AsVariant(int64_t row, int32_t column) {
  std::unique_lock g(fLock);
  return Cell(g, row, column);
}

bool TQZDataSourceRpcCached::IsNull(int64_t row, int32_t column) {
  std::unique_lock g(fLock);
  return Cell(g, row, column).IsNullOrEmpty();
}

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

bool TQZDataSourceRpcCached::GetValueAsString(int64_t row, int32_t column, std::string& value) {
  const Variant v = AsVariant(row, column);
  value.clear();
  if (v.IsNullOrEmpty()) return false;
  value = VarToStr(v);
  return true;
}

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
  Ref<I> entry(static_cast<I*>(p->ProxyEntry()));
  if (proxy) *proxy = std::move(p);
  return entry;
}

}  // namespace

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
    fInternal = nullptr;
  }
  fReader = nullptr;
  TQZInterfacedObject::DoDispose();
}

namespace {

void UnadviseAll(std::vector<Ref<IQZDelegateConnectionCookie>>& cookies) noexcept {
  for (auto& c : cookies) {
    try {
      if (c) c->Unadvise();
    } catch (const std::exception&) {
      // The tree or its session is gone: nothing is subscribed any more.
    }
  }
  cookies.clear();
}

}  // namespace

void TQZDataTreeReaderRpcCached::Clear() {
  fTables.clear();
  fMetadata.clear();
  fHaveMetadata = false;
}

void TQZDataTreeReaderRpcCached::Unsubscribe() {
  std::vector<Ref<IQZDelegateConnectionCookie>> cookies;
  {
    std::lock_guard g(fLock);
    cookies.swap(fCookies);
    fWatching = false;
    Clear();
  }
  UnadviseAll(cookies);
}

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
      Ref<IQZDelegateConnectionCookie> cookie;
      if (point) cookie = point->Advise(notify.get());
      if (!cookie) {
        // No notice would tell that the values went stale (or none could be ended): they
        // are read each time.
        UnadviseAll(made);
        return;
      }
      made.push_back(std::move(cookie));
    }
  } catch (...) {
    UnadviseAll(made);
    throw;
  }
  std::vector<Ref<IQZDelegateConnectionCookie>> previous;
  {
    std::lock_guard g(fLock);
    // A watch made at the same time on another thread is ended: the last one stays.
    previous = std::exchange(fCookies, std::move(made));
    Clear();
    fWatching = true;
    fSeenResets = fResets->load(std::memory_order_acquire);
  }
  UnadviseAll(previous);
}

void TQZDataTreeReaderRpcCached::Reset() noexcept {
  fResets->fetch_add(1, std::memory_order_acq_rel);
  std::lock_guard g(fLock);
  Clear();
}

bool TQZDataTreeReaderRpcCached::Watching() const {
  std::lock_guard g(fLock);
  return fWatching;
}

size_t TQZDataTreeReaderRpcCached::KeptRowCount() const {
  std::lock_guard g(fLock);
  size_t n = 0;
  for (const auto& [key, table] : fTables) n += table.Rows.size();
  return n;
}

int64_t TQZDataTreeReaderRpcCached::TableOf(TKind kind, int32_t node) const {
  const auto size = static_cast<int32_t>(fMetadata.size());
  // A node the metadata does not tell reads alone: its key lies above every table's (a node
  // of the metadata, or -1 for the root).
  const int64_t alone =
      (int64_t{1} << 40) + (int64_t{node} - std::numeric_limits<int32_t>::min()) * 3 + kind;
  if (node < 0 || node >= size) return alone;
  // A range is asked with a row of the parent's table.
  int32_t k = kind == kRange ? fMetadata[static_cast<size_t>(node)].ParentContainerToken : node;
  for (int32_t steps = 0; k >= 0; ++steps) {
    if (k >= size || steps > size) return alone;
    const TQZDataTreeReaderNodeMetadata& m = fMetadata[static_cast<size_t>(k)];
    if (m.IsArray) return k;
    k = m.ParentContainerToken;
  }
  return -1;  // the root's table
}

bool TQZDataTreeReaderRpcCached::Ask(const Ref<IQZDataTreeReaderRpcCachedInternal>& internal,
                                     int64_t row, const TTokens& tokens, TRow& out) {
  std::vector<int64_t> first, count;
  std::vector<bool> exists;
  std::vector<Variant> values;
  try {
    internal->GetValues(row, tokens[kRange], tokens[kExists], tokens[kValue], first, count, exists,
                        values);
  } catch (const std::exception&) {
    // A node that fails, or a lost connection: the plain reader tells which.
    return false;
  }
  if (first.size() != tokens[kRange].size() || count.size() != first.size() ||
      exists.size() != tokens[kExists].size() || values.size() != tokens[kValue].size())
    CreateSenderError(this, "Cached tree values of another shape than their nodes")->Raise();
  for (size_t i = 0; i < first.size(); ++i) out.Ranges[tokens[kRange][i]] = {first[i], count[i]};
  for (size_t i = 0; i < exists.size(); ++i) out.Exists[tokens[kExists][i]] = exists[i];
  for (size_t i = 0; i < values.size(); ++i) out.Values[tokens[kValue][i]] = std::move(values[i]);
  return true;
}

bool TQZDataTreeReaderRpcCached::Fetch(TKind kind, int32_t node, int64_t row, TRow& answer) {
  // Copies the node's entry of r into answer; false when r has none.
  auto pick = [&](const TRow& r) {
    switch (kind) {
      case kRange:
        if (auto it = r.Ranges.find(node); it != r.Ranges.end())
          return answer.Ranges[node] = it->second, true;
        return false;
      case kExists:
        if (auto it = r.Exists.find(node); it != r.Exists.end())
          return answer.Exists[node] = it->second, true;
        return false;
      default:
        if (auto it = r.Values.find(node); it != r.Values.end())
          return answer.Values[node] = it->second, true;
        return false;
    }
  };
  std::unique_lock g(fLock);
  if (!fWatching || !fInternal) return false;
  const Ref<IQZDataTreeReaderRpcCachedInternal> internal = fInternal;
  uint64_t resets = fResets->load(std::memory_order_acquire);
  if (resets != fSeenResets) {
    Clear();
    fSeenResets = resets;
  }
  // The requests go without the lock; what they bring is kept only when no notice, watch or
  // reset came in between.
  auto unchanged = [&] {
    return fWatching && fSeenResets == resets && fResets->load(std::memory_order_acquire) == resets;
  };
  if (!fHaveMetadata) {
    g.unlock();
    std::vector<TQZDataTreeReaderNodeMetadata> metadata;
    try {
      metadata = internal->GetMetadata();
    } catch (const std::exception&) {
      return false;  // the plain reader tells the error, or reads without the cache
    }
    g.lock();
    if (!unchanged()) return false;
    if (!fHaveMetadata) {
      fMetadata = std::move(metadata);
      fHaveMetadata = true;
    }
  }
  const int64_t key = TableOf(kind, node);
  TTokens tokens;
  {
    TTable& table = fTables[key];
    if (table.Failing[kind].contains(node)) return false;
    if (auto it = table.Rows.find(row); it != table.Rows.end() && pick(it->second)) return true;
    tokens = table.Tokens;
  }
  std::vector<int32_t>& mine = tokens[kind];
  if (std::find(mine.begin(), mine.end(), node) == mine.end()) mine.push_back(node);
  g.unlock();

  TRow reply;
  std::vector<std::pair<TKind, int32_t>> failing;
  if (!Ask(internal, row, tokens, reply)) {
    // Which nodes fail: each is asked on its own.
    const size_t asked = tokens[kRange].size() + tokens[kExists].size() + tokens[kValue].size();
    for (TKind k : {kRange, kExists, kValue})
      for (int32_t t : tokens[static_cast<size_t>(k)]) {
        TTokens one;
        one[static_cast<size_t>(k)] = {t};
        if (asked == 1 || !Ask(internal, row, one, reply)) failing.emplace_back(k, t);
      }
  }

  g.lock();
  if (unchanged()) {
    TTable& table = fTables[key];
    for (const auto& [k, t] : failing) {
      std::vector<int32_t>& list = table.Tokens[static_cast<size_t>(k)];
      list.erase(std::remove(list.begin(), list.end(), t), list.end());
      table.Failing[static_cast<size_t>(k)].insert(t);
    }
    auto keep = [&](TKind k, int32_t t) {
      std::vector<int32_t>& list = table.Tokens[static_cast<size_t>(k)];
      if (std::find(list.begin(), list.end(), t) == list.end()) list.push_back(t);
    };
    if (!reply.Ranges.empty() || !reply.Exists.empty() || !reply.Values.empty()) {
      if (table.Rows.size() >= MaxKeptRows && !table.Rows.contains(row)) table.Rows.clear();
      TRow& r = table.Rows[row];
      for (const auto& [t, v] : reply.Ranges) {
        keep(kRange, t);
        r.Ranges[t] = v;
      }
      for (const auto& [t, v] : reply.Exists) {
        keep(kExists, t);
        r.Exists[t] = v;
      }
      for (const auto& [t, v] : reply.Values) {
        keep(kValue, t);
        r.Values[t] = v;
      }
    }
  }
  g.unlock();
  return pick(reply);
}

Variant TQZDataTreeReaderRpcCached::AsVariant(int32_t node, int64_t row) {
  TRow r;
  if (Fetch(kValue, node, row, r)) return r.Values.at(node);
  return fReader->AsVariant(node, row);
}

void TQZDataTreeReaderRpcCached::GetRowRange(int32_t node, int64_t parentRow, int64_t& first,
                                             int64_t& count) {
  TRow r;
  if (Fetch(kRange, node, parentRow, r)) {
    std::tie(first, count) = r.Ranges.at(node);
    return;
  }
  fReader->GetRowRange(node, parentRow, first, count);
}

bool TQZDataTreeReaderRpcCached::GetContainerExists(int32_t node, int64_t row) {
  TRow r;
  if (Fetch(kExists, node, row, r)) return r.Exists.at(node);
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
void TQZDataTreeReaderRpcCached_ProxyHelper::WatchDataTree(IQZDataTree* Tree) {
  Cache().WatchDataTree(Tree);
}
void TQZDataTreeReaderRpcCached_ProxyHelper::Reset() { Cache().Reset(); }

void RegisterCachedDataProxies() {
  RegisterProxyClassInfo(CustomProxyClassOf<TQZDataSourceRpcCached_ProxyHelper>());
  RegisterProxyClassInfo(CustomProxyClassOf<TQZDataTreeReaderRpcCached_ProxyHelper>());
}

}  // namespace qz
