// The reading side of the cached data-source provider (remote/cached_data_providers.h): a
// client-side cache over a peer's table that fetches blocks of rows of all columns with one
// GetValues request each and answers the usual cell reads from them, and the custom proxy of
// IQZDataSource that reads through it wherever the peer's provider serves the blocks.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/object.h"
#include "core/text/format.h"
#include "core/values/variant.h"
#include "data/data_intf_ids.h"
#include "data/table/data_source_types.h"
#include "remote/cached_data_intf.h"
#include "remote/object_proxy.h"

namespace qz {

inline constexpr int32_t DefaultCachedBlockSize = 100;

// One proxy's cache. The first read (and the first after a reset) fetches the row count, the
// columns and their data types and subscribes, once, to the table's data-change and
// state-change points: any notification of either empties the cache. Rows are fetched in
// blocks of BlockSize rows. The reads may come from any thread (one at a time fetches);
// notifications only mark the cache stale, so they never wait for a read.
class TQZDataSourceRpcCached final : public TQZInterfacedObject {
  QZ_CLASS(TQZDataSourceRpcCached, TQZInterfacedObject)

 public:
  // source: the peer's table (a proxy); its IQZDataSourceRpcCachedInternal is queried.
  explicit TQZDataSourceRpcCached(Ref<IQZDataSource> source);
  // The same with the internal interface of the table's own reference given.
  TQZDataSourceRpcCached(Ref<IQZDataSource> source, Ref<IQZDataSourceRpcCachedInternal> internal);

  int32_t BlockSize() const;
  // At least 1; a change empties the cache.
  void SetBlockSize(int32_t value);
  // Empties the cache: the next read starts again with the row count and the columns.
  void Reset() noexcept;

  int64_t RowCount();
  int32_t ColumnCount();
  TQZDataType DataType(int32_t column);

  // The cached value (Null for a null cell); a string cell holds at most 5,000 UTF-16 units.
  Variant AsVariant(int64_t row, int32_t column);
  bool IsNull(int64_t row, int32_t column);
  // Whether the cell has a value, and the value converted: Boolean (null: false), DateTime
  // and Float (null: NaN; another column's value converted, NaN when it cannot be), Integer
  // (null: 0; another column's value parsed, 0 when unparsable), String (null: empty).
  bool GetValueAsBoolean(int64_t row, int32_t column, bool& value);
  bool GetValueAsDateTime(int64_t row, int32_t column, double& value);
  bool GetValueAsFloat(int64_t row, int32_t column, double& value);
  bool GetValueAsInteger(int64_t row, int32_t column, int64_t& value);
  bool GetValueAsString(int64_t row, int32_t column, std::string& value);
  bool AsBoolean(int64_t row, int32_t column);
  double AsDateTime(int64_t row, int32_t column);
  double AsFloat(int64_t row, int32_t column);
  int64_t AsInteger(int64_t row, int32_t column);
  std::string AsString(int64_t row, int32_t column);

  // The whole value of a cell, for copying and exporting: a string that the block may hold cut
  // (5,000 units or more) is read again from the table itself.
  Variant FullValue(int64_t row, int32_t column);
  std::string FullString(int64_t row, int32_t column);

 protected:
  void DoDispose() override;

 private:
  struct TBlock {
    int64_t First = 0;
    std::vector<std::vector<Variant>> Columns;  // [column][row - First]
  };

  // Brings the state up to date (initialising when needed); under fLock.
  void EnsureState();
  const Variant& Cell(int64_t row, int32_t column);  // under fLock
  void Subscribe();

  Ref<IQZDataSource> fSource;
  Ref<IQZDataSourceRpcCachedInternal> fInternal;
  mutable std::mutex fLock;
  int32_t fBlockSize = DefaultCachedBlockSize;
  // Raised by every notification; a reader that sees it moved drops the cache.
  std::shared_ptr<std::atomic<uint64_t>> fResets;
  uint64_t fSeenResets = ~uint64_t{0};
  bool fInitialized = false;
  bool fSubscribed = false;
  int64_t fRowCount = 0;
  std::vector<TQZDataType> fTypes;
  std::unordered_map<int64_t, TBlock> fBlocks;  // by block number
  std::vector<Ref<IQZDelegateConnectionCookie>> fCookies;
};

// The custom proxy class of IQZDataSource, made in place of the generated one where the
// peer's invokers of IQZDataSource serve IQZDataSourceRpcCachedInternal (the exchange of
// custom interfaces tells): the cell reads (GetValueAs..., AsVariant, IsNull, As...) and the
// row count come from a TQZDataSourceRpcCached over the table's own reference, everything
// else goes to the peer as the generated proxy sends it; IQZDataSourceRpcCached answers too.
// The block cache and the generated proxies it reads through (the class stood in for, and
// IQZDataSourceRpcCachedInternal's) hold no remote reference of their own: this proxy's
// count covers them, and its last release ends the cache's subscriptions before it hands
// its references back.
class TQZDataSourceRpcCached_ProxyHelper final
    : public TQZImplements<TQZObjectProxy, IQZDataSource, IQZDataSourceRpcCached> {
  QZ_CLASS(TQZDataSourceRpcCached_ProxyHelper, TQZObjectProxy)

 public:
  TQZDataSourceRpcCached_ProxyHelper(TQZProxySession* session, TQZRemoteObjectRef ref,
                                     const TQZProxyClassInfo& ancestor);

  static constexpr int32_t InterfaceID() noexcept { return IQZDataSource_InterfaceID; }
  static constexpr TGUID CustomInternalGUID() noexcept {
    return IQZDataSourceRpcCachedInternal::IID;
  }
  static constexpr TGUID CustomExternalGUID() noexcept { return IQZDataSourceRpcCached::IID; }
  int32_t ProxyInterfaceID() const noexcept override { return InterfaceID(); }
  IUnknown* ProxyEntry() noexcept override {
    return static_cast<IUnknown*>(static_cast<IQZDataSource*>(this));
  }

  // IQZDataSource
  bool get_Active() override;
  TQZDataSourceState get_State() override;
  Ref<IQZColumnInfos> get_ColumnDefs() override;
  Ref<IQZColumns> get_Columns() override;
  int64_t get_RowCount() override;
  void GetColumnReader(int32_t Column, Ref<IQZValuesReader>& Reader) override;
  Ref<IQZNotifyDelegateConnectionPoint> get_AfterOpen() override;
  Ref<IQZNotifyDelegateConnectionPoint> get_BeforeClose() override;
  Ref<IQZNotifyDelegateConnectionPoint> get_OnStateChange() override;
  Ref<IQZNotifyDelegateConnectionPoint> get_OnDataChange() override;
  Ref<IQZNotifyDelegateConnectionPoint> get_OnChange() override;
  Ref<IQZNotifyDelegateConnectionPoint> get_OnItemCountChange() override;
  bool GetValueAsBoolean(int64_t Row, int32_t Column, bool& Value) override;
  bool GetValueAsDateTime(int64_t Row, int32_t Column, double& Value) override;
  bool GetValueAsFloat(int64_t Row, int32_t Column, double& Value) override;
  bool GetValueAsInteger(int64_t Row, int32_t Column, int64_t& Value) override;
  bool GetValueAsString(int64_t Row, int32_t Column, std::string& Value) override;
  Variant AsVariant(int64_t Row, int32_t Column) override;
  bool IsNull(int64_t Row, int32_t Column) override;
  bool AsBoolean(int64_t Row, int32_t Column) override;
  double AsDateTime(int64_t Row, int32_t Column) override;
  double AsFloat(int64_t Row, int32_t Column) override;
  int64_t AsInteger(int64_t Row, int32_t Column) override;
  std::string AsString(int64_t Row, int32_t Column) override;
  TQZConfigurableObjectState GetConfigurableState() override;
  int64_t GetKnownRowCount() override;
  bool IsRowCountKnown() override;

  // IQZDataSourceRpcCached
  int32_t get_BlockSize() override;
  void set_BlockSize(int32_t Value) override;
  void Reset() override;
  Variant FullValue(int64_t Row, int32_t Column) override;
  std::string FullString(int64_t Row, int32_t Column) override;

 protected:
  void DoDispose() override;

 private:
  // The generated proxy's side, once this proxy is known to be connected (else its
  // disconnection error).
  IQZDataSource& Plain();
  TQZDataSourceRpcCached& Cache();

  Ref<TQZObjectProxy> fPlainProxy;
  Ref<IQZDataSource> fPlain;
  Ref<TQZDataSourceRpcCached> fCache;
};

// One tree reader proxy's cache of values. A reader tells no change of its own, so the cache
// keeps nothing until it watches the tree the reader was made from (WatchDataTree); from then
// on the values read are kept until the tree's next data-change or state-change notice (or a
// Reset). A read that is not kept fetches, with one GetValues request for its row, every value
// of that kind the cache has been asked for in the same table (the nodes' metadata tells which
// nodes share a table: the nearest array above a node, or the root), so walking the rows of a
// few nodes costs one request per row. A request that fails is not kept: the read is asked
// again on its own through the plain reader, whose error the caller gets. Only AsVariant,
// GetRowRange and GetContainerExists are kept; the typed reads go to the reader.
class TQZDataTreeReaderRpcCached final : public TQZInterfacedObject {
  QZ_CLASS(TQZDataTreeReaderRpcCached, TQZInterfacedObject)

 public:
  // Rows kept at most (per table); more empty the cache first.
  static constexpr size_t MaxKeptRows = 4096;

  TQZDataTreeReaderRpcCached(Ref<IQZDataTreeReader> reader,
                             Ref<IQZDataTreeReaderRpcCachedInternal> internal);

  // Subscribes to the tree's notices (ending the previous subscriptions) and empties the
  // cache; nil ends them and keeps nothing.
  void WatchDataTree(IQZDataTree* tree);
  void Reset() noexcept;
  bool Watching() const;

  Variant AsVariant(int32_t node, int64_t row);
  void GetRowRange(int32_t node, int64_t parentRow, int64_t& first, int64_t& count);
  bool GetContainerExists(int32_t node, int64_t row);

 protected:
  void DoDispose() override;

 private:
  enum TKind { kRange, kExists, kValue };
  struct TRow {
    std::unordered_map<int32_t, std::pair<int64_t, int64_t>> Ranges;
    std::unordered_map<int32_t, bool> Exists;
    std::unordered_map<int32_t, Variant> Values;
  };
  struct TTable {
    std::vector<int32_t> Tokens[3];  // the nodes asked for so far, per kind
    std::unordered_map<int64_t, TRow> Rows;
  };

  // Under fLock: drops the cache after a notice; fetches the metadata once per reset.
  void EnsureState();
  // The table a kind's token reads its row from (a key of fTables).
  int64_t TableOf(TKind kind, int32_t node) const;
  // The row's entry with the kind's node in it (fetched when missing); nil when the cache
  // keeps nothing or the request failed.
  const TRow* Fetch(TKind kind, int32_t node, int64_t row);
  void Unsubscribe();

  Ref<IQZDataTreeReader> fReader;
  Ref<IQZDataTreeReaderRpcCachedInternal> fInternal;
  mutable std::mutex fLock;
  std::shared_ptr<std::atomic<uint64_t>> fResets;
  uint64_t fSeenResets = ~uint64_t{0};
  bool fWatching = false;
  bool fHaveMetadata = false;
  std::vector<TQZDataTreeReaderNodeMetadata> fMetadata;
  std::unordered_map<int64_t, TTable> fTables;
  std::vector<Ref<IQZDelegateConnectionCookie>> fCookies;
};

// The custom proxy class of IQZDataTreeReader, made in place of the generated one where the
// peer's invokers of IQZDataTreeReader serve IQZDataTreeReaderRpcCachedInternal: AsVariant,
// GetRowRange and GetContainerExists come from a TQZDataTreeReaderRpcCached over the reader's
// own reference once it watches a tree (IQZDataTreeReaderRpcCached), everything else goes to
// the peer as the generated proxy sends it. Its remote reference covers the side proxies, as
// for the table's custom proxy.
class TQZDataTreeReaderRpcCached_ProxyHelper final
    : public TQZImplements<TQZObjectProxy, IQZDataTreeReader, IQZDataTreeReaderRpcCached> {
  QZ_CLASS(TQZDataTreeReaderRpcCached_ProxyHelper, TQZObjectProxy)

 public:
  TQZDataTreeReaderRpcCached_ProxyHelper(TQZProxySession* session, TQZRemoteObjectRef ref,
                                         const TQZProxyClassInfo& ancestor);

  static constexpr int32_t InterfaceID() noexcept { return IQZDataTreeReader_InterfaceID; }
  static constexpr TGUID CustomInternalGUID() noexcept {
    return IQZDataTreeReaderRpcCachedInternal::IID;
  }
  static constexpr TGUID CustomExternalGUID() noexcept { return IQZDataTreeReader::IID; }
  int32_t ProxyInterfaceID() const noexcept override { return InterfaceID(); }
  IUnknown* ProxyEntry() noexcept override {
    return static_cast<IUnknown*>(static_cast<IQZDataTreeReader*>(this));
  }

  // IQZDataTreeReader
  bool GetValueAsBoolean(int32_t Node, int64_t Row, bool& Value) override;
  bool GetValueAsDateTime(int32_t Node, int64_t Row, double& Value) override;
  bool GetValueAsFloat(int32_t Node, int64_t Row, double& Value) override;
  bool GetValueAsInteger(int32_t Node, int64_t Row, int64_t& Value) override;
  bool GetValueAsString(int32_t Node, int64_t Row, std::string& Value) override;
  Variant AsVariant(int32_t Node, int64_t Row) override;
  bool IsNull(int32_t Node, int64_t Row) override;
  bool AsBoolean(int32_t Node, int64_t Row) override;
  double AsDateTime(int32_t Node, int64_t Row) override;
  double AsFloat(int32_t Node, int64_t Row) override;
  int64_t AsInteger(int32_t Node, int64_t Row) override;
  std::string AsString(int32_t Node, int64_t Row) override;
  int64_t GetForeignKey(int32_t Node, int64_t Row) override;
  int64_t GetRowCount(int32_t Node) override;
  void GetRowRange(int32_t Node, int64_t ParentRow, int64_t& First, int64_t& Count) override;
  bool GetContainerExists(int32_t Node, int64_t Row) override;

  // IQZDataTreeReaderRpcCached
  void WatchDataTree(IQZDataTree* Tree) override;
  void Reset() override;

 protected:
  void DoDispose() override;

 private:
  IQZDataTreeReader& Plain();
  TQZDataTreeReaderRpcCached& Cache();

  Ref<TQZObjectProxy> fPlainProxy;
  Ref<IQZDataTreeReader> fPlain;
  Ref<TQZDataTreeReaderRpcCached> fCache;
};

// Registers the custom proxy classes of the cached providers' interfaces (run by the remote
// module's initialisation; the classes they stand in for may be registered before or after).
void RegisterCachedDataProxies();

}  // namespace qz
