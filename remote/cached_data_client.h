// The reading side of the cached data-source provider (remote/cached_data_providers.h): a
// client-side cache over a peer's table that fetches blocks of rows of all columns with one
// GetValues request each and answers the usual cell reads from them.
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
#include "remote/cached_data_intf.h"

namespace qz {

inline constexpr int32_t DefaultCachedBlockSize = 100;
inline constexpr TQZMessage<3> SRpcCachedRowOutOfRange = "Row number %d is out of [%d; %d] range";
inline constexpr TQZMessage<3> SRpcCachedColumnOutOfRange =
    "Column number %d is out of [%d; %d] range";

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

}  // namespace qz
