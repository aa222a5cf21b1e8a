// Node data converters of derived data trees. A computed node of a derived tree delivers its
// values through the producing node's data events (data/tree/data_tree_delegates.h) in one
// native type, the node's data type; when a reader asks for another type, the node's converter
// reads the native value for the row and converts it (docs/data.md, "Node data converters").
// One converter class exists per data type; CreateNodeDataConverter picks it, and a reader keeps
// one per computed node in a TQZNodeDataConverterSlot:
//
//     TQZNodeDataConverterSlot slot;                          // one per reader node
//     auto& c = slot.Get(dtInteger, tree, token);             // tree: IQZNodeDataConverterTree
//     std::string s;
//     if (c.GetValueAsString(row, s)) ...                     // false: no value
//
// A getter answers whether a value was delivered. Without a native value (or when its
// conversion is refused) the output is false, the null real (bits FFF8000000000000) for
// date/time and real, 0 or the empty string, and the Variant getter answers Null. The
// conversions are those of columns (data/table/typed_reads.h), with the tree's locale settings
// and two differences: a NaN real read as date/time is passed on as NaN (the null date), and a
// text read as a real is parsed after blanks at both ends are removed.
//
// Converters keep nothing but their tree and token, so one instance may serve several threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/text/locale_settings.h"
#include "core/values/variant.h"
#include "data/tree/data_tree_delegates.h"

namespace qz {

// What a converter needs of the derived tree it reads for. The tree outlives its readers'
// converters.
struct IQZNodeDataConverterTree {
  // The point through which the producing node answers for computed nodes; its reads raise
  // "Connection point has no connection" while no node is subscribed.
  virtual TQZDerivedDataTreeDataEventsConnectionPoint& GetNodeDataEvents() = 0;
  // The locale settings of every text conversion (nil: the run-time defaults).
  virtual const TQZLocaleSettings* GetNodeDataLocaleSettings() = 0;

 protected:
  ~IQZNodeDataConverterTree() = default;
};

// The converter of one computed node, addressed by its token; Row is the row the reader asks
// for.
class TQZDerivedProxyNodeDataConverter {
 public:
  TQZDerivedProxyNodeDataConverter(IQZNodeDataConverterTree* tree, int32_t token) noexcept
      : fTree(tree), fToken(token) {}
  virtual ~TQZDerivedProxyNodeDataConverter() = default;
  TQZDerivedProxyNodeDataConverter(const TQZDerivedProxyNodeDataConverter&) = delete;
  TQZDerivedProxyNodeDataConverter& operator=(const TQZDerivedProxyNodeDataConverter&) = delete;

  IQZNodeDataConverterTree* Tree() const noexcept { return fTree; }
  int32_t Token() const noexcept { return fToken; }
  // The native type of the node this class converts from.
  virtual TQZDataType NativeDataType() const noexcept = 0;

  virtual bool GetValueAsBoolean(int64_t row, bool& value) const = 0;
  virtual bool GetValueAsDateTime(int64_t row, double& value) const = 0;
  virtual bool GetValueAsFloat(int64_t row, double& value) const = 0;
  virtual bool GetValueAsInteger(int64_t row, int64_t& value) const = 0;
  virtual bool GetValueAsString(int64_t row, std::string& value) const = 0;
  virtual Variant GetValueAsVariant(int64_t row) const = 0;

 protected:
  TQZDerivedDataTreeDataEventsConnectionPoint& Events() const { return fTree->GetNodeDataEvents(); }
  const TQZLocaleSettings* LocaleSettings() const { return fTree->GetNodeDataLocaleSettings(); }

 private:
  IQZNodeDataConverterTree* fTree;
  int32_t fToken;
};

// The converter of a node whose native type is Native (dtBoolean .. dtVariant): the native
// type is asked of the data events as it is, every other type is converted from it.
template <TQZDataType Native>
class TQZDerivedProxyNodeTypedConverter : public TQZDerivedProxyNodeDataConverter {
 public:
  using TQZDerivedProxyNodeDataConverter::TQZDerivedProxyNodeDataConverter;
  TQZDataType NativeDataType() const noexcept final { return Native; }
  bool GetValueAsBoolean(int64_t row, bool& value) const final;
  bool GetValueAsDateTime(int64_t row, double& value) const final;
  bool GetValueAsFloat(int64_t row, double& value) const final;
  bool GetValueAsInteger(int64_t row, int64_t& value) const final;
  bool GetValueAsString(int64_t row, std::string& value) const final;
  Variant GetValueAsVariant(int64_t row) const final;

 private:
  // The native value of row converted by read into value; value is null when false.
  template <class Read>
  bool ReadAs(int64_t row, typename Read::Value& value, const typename Read::Value& null,
              const Read& read) const;
};

extern template class TQZDerivedProxyNodeTypedConverter<dtBoolean>;
extern template class TQZDerivedProxyNodeTypedConverter<dtDateTime>;
extern template class TQZDerivedProxyNodeTypedConverter<dtFloat>;
extern template class TQZDerivedProxyNodeTypedConverter<dtInteger>;
extern template class TQZDerivedProxyNodeTypedConverter<dtString>;
extern template class TQZDerivedProxyNodeTypedConverter<dtVariant>;

// A node of type dtNone: no value for every type, Null as Variant; the data events are not
// asked.
class TQZDerivedProxyNodeNoneConverter final : public TQZDerivedProxyNodeDataConverter {
 public:
  using TQZDerivedProxyNodeDataConverter::TQZDerivedProxyNodeDataConverter;
  TQZDataType NativeDataType() const noexcept override { return dtNone; }
  bool GetValueAsBoolean(int64_t row, bool& value) const override;
  bool GetValueAsDateTime(int64_t row, double& value) const override;
  bool GetValueAsFloat(int64_t row, double& value) const override;
  bool GetValueAsInteger(int64_t row, int64_t& value) const override;
  bool GetValueAsString(int64_t row, std::string& value) const override;
  Variant GetValueAsVariant(int64_t row) const override;
};

class TQZDerivedProxyNodeBooleanConverter final
    : public TQZDerivedProxyNodeTypedConverter<dtBoolean> {
 public:
  using TQZDerivedProxyNodeTypedConverter::TQZDerivedProxyNodeTypedConverter;
};

class TQZDerivedProxyNodeDateTimeConverter final
    : public TQZDerivedProxyNodeTypedConverter<dtDateTime> {
 public:
  using TQZDerivedProxyNodeTypedConverter::TQZDerivedProxyNodeTypedConverter;
};

class TQZDerivedProxyNodeFloatConverter final : public TQZDerivedProxyNodeTypedConverter<dtFloat> {
 public:
  using TQZDerivedProxyNodeTypedConverter::TQZDerivedProxyNodeTypedConverter;
};

class TQZDerivedProxyNodeIntegerConverter final
    : public TQZDerivedProxyNodeTypedConverter<dtInteger> {
 public:
  using TQZDerivedProxyNodeTypedConverter::TQZDerivedProxyNodeTypedConverter;
};

class TQZDerivedProxyNodeStringConverter final
    : public TQZDerivedProxyNodeTypedConverter<dtString> {
 public:
  using TQZDerivedProxyNodeTypedConverter::TQZDerivedProxyNodeTypedConverter;
};

class TQZDerivedProxyNodeVariantConverter final
    : public TQZDerivedProxyNodeTypedConverter<dtVariant> {
 public:
  using TQZDerivedProxyNodeTypedConverter::TQZDerivedProxyNodeTypedConverter;
};

// The converter class of a data type (dtNone and any value outside the type: the none
// converter) over tree and token.
std::unique_ptr<TQZDerivedProxyNodeDataConverter> CreateNodeDataConverter(
    TQZDataType dataType, IQZNodeDataConverterTree* tree, int32_t token);

// A reader node's converter, created on first use and published by compare-and-swap: threads
// that race for it all use the one that was published first, the other copies are freed. The
// slot owns its converter.
class TQZNodeDataConverterSlot {
 public:
  TQZNodeDataConverterSlot() noexcept = default;
  ~TQZNodeDataConverterSlot();
  TQZNodeDataConverterSlot(const TQZNodeDataConverterSlot&) = delete;
  TQZNodeDataConverterSlot& operator=(const TQZNodeDataConverterSlot&) = delete;

  // The converter, created for (dataType, tree, token) when there is none yet.
  TQZDerivedProxyNodeDataConverter& Get(TQZDataType dataType, IQZNodeDataConverterTree* tree,
                                        int32_t token);
  // The converter when one was created, else nil.
  TQZDerivedProxyNodeDataConverter* Peek() const noexcept {
    return fConverter.load(std::memory_order_acquire);
  }

 private:
  std::atomic<TQZDerivedProxyNodeDataConverter*> fConverter{nullptr};
};

}  // namespace qz
