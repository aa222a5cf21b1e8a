// The cached data-source and data-tree-reader providers: custom interface providers
// (remote/interface_provider.h) that add IQZDataSourceRpcCachedInternal to every object
// exported as IQZDataSource or a descendant, and IQZDataTreeReaderRpcCachedInternal to every
// IQZDataTreeReader and its descendants. A peer reads a block of rows of all columns, or many
// tree values of one row, with one request instead of one request per value.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "remote/cached_data_intf.h"
#include "remote/interface_provider.h"

namespace qz {

// Strings (also inside variants) longer than this many UTF-16 units are sent cut to it.
inline constexpr int32_t CachedStringLimit = 5000;
inline constexpr std::string_view SRowSumExceedsCount =
    "Sum of values of ARowIndex and ARowCount parameters must not exceed the total row count in "
    "the data set";

// IQZDataSourceRpcCachedInternal on behalf of a table.
class TQZDataSourceRpcCached_InterfaceProvider final
    : public TQZImplements<TQZCustomInterfaceProvider, IQZDataSourceRpcCachedInternal> {
  QZ_CLASS(TQZDataSourceRpcCached_InterfaceProvider, TQZCustomInterfaceProvider)

 public:
  // target: the table (any interface of it; the provider asks it for IQZDataSource).
  explicit TQZDataSourceRpcCached_InterfaceProvider(Ref<IUnknown> target);
  static const TQZCustomInterfaceProviderClass* ProviderClass() noexcept;

  Ref<IQZColumns> GetColumns() override { return fSource->get_Columns(); }
  int64_t GetRowCount() override { return fSource->get_RowCount(); }
  Ref<IQZNotifyDelegateConnectionPoint> GetOnStateChange() override {
    return fSource->get_OnStateChange();
  }
  Ref<IQZNotifyDelegateConnectionPoint> GetOnDataChange() override {
    return fSource->get_OnDataChange();
  }
  // ARowIndex outside 0 … RowCount - 1 raises the range error for "ARowIndex"; ARowCount
  // below 1 the at-least error for "ARowCount"; rows beyond the end SRowSumExceedsCount.
  void GetValues(int64_t ARowIndex, int64_t ARowCount, std::vector<std::vector<bool>>& NullFlags,
                 std::vector<std::vector<bool>>& BooleanValues,
                 std::vector<std::vector<double>>& DateTimeValues,
                 std::vector<std::vector<double>>& FloatValues,
                 std::vector<std::vector<int64_t>>& IntegerValues,
                 std::vector<std::vector<std::string>>& StringValues,
                 std::vector<std::vector<Variant>>& VariantValues) override;

 private:
  Ref<IQZDataSource> fSource;
};

// IQZDataTreeReaderRpcCachedInternal on behalf of a data-tree reader.
class TQZDataTreeReaderRpcCached_InterfaceProvider final
    : public TQZImplements<TQZCustomInterfaceProvider, IQZDataTreeReaderRpcCachedInternal> {
  QZ_CLASS(TQZDataTreeReaderRpcCached_InterfaceProvider, TQZCustomInterfaceProvider)

 public:
  explicit TQZDataTreeReaderRpcCached_InterfaceProvider(Ref<IUnknown> target);
  static const TQZCustomInterfaceProviderClass* ProviderClass() noexcept;

  // The reader's node metadata (IQZDataTreeReaderNodesMetadata); empty when it has none.
  std::vector<TQZDataTreeReaderNodeMetadata> GetMetadata() override;
  void GetValues(int64_t Row, const std::vector<int32_t>& RangeTokens,
                 const std::vector<int32_t>& ExistTokens, const std::vector<int32_t>& ValueTokens,
                 std::vector<int64_t>& RangeFirst, std::vector<int64_t>& RangeCount,
                 std::vector<bool>& Exists, std::vector<Variant>& Values) override;
  Variant GetAsVariant(int32_t Token, int64_t Row) override;

 private:
  Ref<IQZDataTreeReader> fReader;
};

// A string variant (also behind a by-reference variant) cut to CachedStringLimit units; any
// other value as it is.
Variant CutCachedVariant(const Variant& v);

// Registers both providers, with their descendants (once; the remote module calls it).
void RegisterCachedDataProviders();

}  // namespace qz
