// Table engine ports: an engine's typed views of the table its component's ports carry.
//
//   - TQZTuneDataSourceEngineInputPort reads the tuned source of a tuned table input port
//     (and its tuned column definitions).
//   - TQZDataSetColumnsMappingEngineOutputPort fills a writable derived table, and
//     TQZDerivedDataSourceMappingEngineOutputPort a derived view; both regenerate the output's
//     proxy description and map its column definitions onto it when the engine broadcasts a
//     port state:
//
//         State  generation  synchronisation  Verify
//           0    gpmGenerate       {}            -
//           1    gpmFast...        {}            -
//           2    gpmGenerate  {roCanRaiseError}  yes
//           3    gpmRevive...      {}            -        any other State: nothing
//
// Every getter answers nil for a port without a socket, a socket of another kind or one
// without an output object.
//
// The unit also holds a snapshot of column-definition settings (the file-import engines keep
// the user's settings across a re-detection of a file's columns) and the proxy-column cookie
// list that the data-source engine bases collect while they build a derived output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/containers/lists.h"
#include "model/engines/engine_ports.h"
#include "model/model_intf.h"
#include "model/ports/output_socket_types.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Mapping output ports.

class TQZColumnsMappingEngineOutputPort
    : public TQZImplementsForwarding<TQZModelEngineOutputPort,
                                     TQZForwards<IQZModelEngineOutputPort>,
                                     IQZColumnsMappingEngineOutputPort> {
  QZ_CLASS(TQZColumnsMappingEngineOutputPort, TQZModelEngineOutputPort)

 public:
  using TQZForward::TQZForward;
  const TQZTypeInfo* PortInterfaceType() const override {
    return TypeInfoOf<IQZColumnsMappingEngineOutputPort>();
  }

  Ref<IQZProxyColumnInfos> get_SourceColumns() override { return GetSourceColumns(); }
  // The output's column definitions.
  Ref<IQZColumnInfos> get_TargetColumns() override;
  // The output taken as a table.
  Ref<IQZDataSource> DataSource();

 protected:
  virtual Ref<IQZProxyColumnInfos> GetSourceColumns() = 0;
  // What the bound port publishes (nil without a port).
  virtual Ref<IUnknown> OutputObject();
};

class TQZDataSetColumnsMappingEngineOutputPort : public TQZColumnsMappingEngineOutputPort {
  QZ_CLASS(TQZDataSetColumnsMappingEngineOutputPort, TQZColumnsMappingEngineOutputPort)

 public:
  using TQZColumnsMappingEngineOutputPort::TQZColumnsMappingEngineOutputPort;

  Ref<IQZDataSet> DataSet();
  // With it set, a generation that leaves Keep set skips the definitions' synchronisation
  // (the import engines keep the definitions the user edited).
  bool KeepColumnDefs() const noexcept { return fKeepColumnDefs; }
  void SetKeepColumnDefs(bool value) noexcept { fKeepColumnDefs = value; }

 protected:
  Ref<IQZProxyColumnInfos> GetSourceColumns() override;
  void DoSync(uint8_t state, bool& keep) override;

 private:
  bool fKeepColumnDefs = false;
};

class TQZDerivedDataSourceMappingEngineOutputPort
    : public TQZImplementsForwarding<TQZColumnsMappingEngineOutputPort,
                                     TQZForwards<IQZColumnsMappingEngineOutputPort>,
                                     IQZDerivedDataSourceMappingEngineOutputPort> {
  QZ_CLASS(TQZDerivedDataSourceMappingEngineOutputPort, TQZColumnsMappingEngineOutputPort)

 public:
  using TQZForward::TQZForward;
  const TQZTypeInfo* PortInterfaceType() const override {
    return TypeInfoOf<IQZDerivedDataSourceMappingEngineOutputPort>();
  }

  Ref<IQZDerivedDataSource> get_DerivedDataSource() override;
  Ref<IQZDerivedDataSourceOutputSocket> GetDerivedDataSourceSocket() override;

 protected:
  Ref<IQZProxyColumnInfos> GetSourceColumns() override;
  void DoSync(uint8_t state, bool& keep) override;
};

// ---------------------------------------------------------------------------------------
// Tuned table input port.

class TQZTuneDataSourceEngineInputPort
    : public TQZImplementsForwarding<TQZModelEngineInputPort, TQZForwards<IQZModelEngineInputPort>,
                                     IQZTuneDataSourceEngineInputPort> {
  QZ_CLASS(TQZTuneDataSourceEngineInputPort, TQZModelEngineInputPort)

 public:
  using TQZForward::TQZForward;
  const TQZTypeInfo* PortInterfaceType() const override {
    return TypeInfoOf<IQZTuneDataSourceEngineInputPort>();
  }

  Ref<IQZTuneDataSource> get_TuneDataSource() override;
  Ref<IQZTuneColumnDefs> get_TuneColumnDefs() override;
};

// ---------------------------------------------------------------------------------------
// Column-definition snapshot.

struct TQZColumnDefsSnapshot {
  struct TItem {
    std::string Name;
    std::string DisplayName;
    TQZDataType DataType = dtNone;
    TQZDataKind DataKind = dkUndefined;
    TQZUsageType DefaultUsageType = utUnspecified;
    int32_t Size = 0;
    TQZUsageType UsageType = utUnspecified;
  };

  // Properties that Restore leaves as they are.
  TQZFieldProperties Exclude;
  std::vector<TItem> Items;

  // Records every definition, in list order.
  void Capture(IQZColumnInfos* columnDefs, TQZFieldProperties exclude);
  // Writes the recorded settings onto the first min(count, captured) definitions, inside one
  // update bracket of the list; a Boolean or String type brings its own default kind, and a
  // definition left without a kind gets its type's default kind (both only when the data type
  // is carried over).
  void Restore(IQZColumnDefs* columnDefs) const;
};

// ---------------------------------------------------------------------------------------
// Proxy-column cookie lists.

// What a data-source engine collects while its derived output's proxy columns are built.
class IProxyColumnInfoListBuilder {
 public:
  // Appends the cookie; its index.
  virtual int64_t AddCookie(IQZProxyColumnInfoCookie* cookie) = 0;
  virtual int64_t CookieCount() = 0;
  virtual Ref<IQZProxyColumnInfoCookie> CookieAt(int64_t index) = 0;

 protected:
  ~IProxyColumnInfoListBuilder() = default;
};

class TQZProxyColumnInfoListBuilder : public TQZInterfaceList<Ref<IQZProxyColumnInfoCookie>>,
                                      public IProxyColumnInfoListBuilder {
  QZ_CLASS(TQZProxyColumnInfoListBuilder, TQZCustomInterfacedList<Ref<IQZProxyColumnInfoCookie>>)

 public:
  using TQZInterfaceList::TQZInterfaceList;
  int64_t AddCookie(IQZProxyColumnInfoCookie* cookie) override {
    return Add(Ref<IQZProxyColumnInfoCookie>(cookie));
  }
  int64_t CookieCount() override { return get_Count(); }
  // The list's index error naming "Items" outside 0..count-1.
  Ref<IQZProxyColumnInfoCookie> CookieAt(int64_t index) override { return get_Items(index); }
  // The collected cookies, in order.
  std::vector<Ref<IQZProxyColumnInfoCookie>> Cookies();
};

// A read-only view over collected cookies.
class TQZDerivedProxyColumnInfoListReader : public TQZInterfacedObject {
  QZ_CLASS(TQZDerivedProxyColumnInfoListReader, TQZInterfacedObject)

 public:
  explicit TQZDerivedProxyColumnInfoListReader(std::vector<Ref<IQZProxyColumnInfoCookie>> cookies)
      : fCookies(std::move(cookies)) {}

  int32_t Count() const noexcept { return static_cast<int32_t>(fCookies.size()); }
  // Index outside 0..Count-1: the index error naming "Items".
  Ref<IQZProxyColumnInfoCookie> Item(int32_t index) const;
  // The item as a derived-column cookie; nil when it is not one.
  Ref<IQZDeriveProxyColumnInfoCookie> DeriveItem(int32_t index) const;

 private:
  std::vector<Ref<IQZProxyColumnInfoCookie>> fCookies;
};

}  // namespace qz
