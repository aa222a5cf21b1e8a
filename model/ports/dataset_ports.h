// Table output ports: the ports through which a node hands a table to the nodes downstream.
//
// Every kind owns one table (created with the port, contained in it: a reference to the table
// keeps the port alive) and publishes it as its get_Output; the port's status follows the
// table's configuration, its activation bracket opens the table, its configuration bracket
// configures it, and every change of the table is a change of the port:
//
//   kind                     table                    get_Output         definition adds
//   data set                 TQZVariantCachedDataSet  IQZDataSet         column vendor, flags
//   derived                  TQZDerivedDataSource     IQZDerivedDataSource  column vendor,
//                                                                            produce type
//   output data source       TQZReferencedDataSource  IQZReferencedDataSource  nothing
//   ("Table" of a nested workflow's boundary)
//
//     Ref<IQZDataSetOutputSocketDefVendor> v;   // from the output definition vendors locator
//     auto def = v->GetDataSetOutputSocketDefFactory()->CreateDataSetOutputSocketDef();
//     def->set_ValidUsageTypes(utAdjustable);   // the shared output column vendor of that set
//     ... the port items create the port through the mapping locator and Initialize it ...
//     Ref<IQZDataSet> table = port.As<IQZDataSetOutputSocket>()->get_DataSet();
//
// The two bases (TQZCustomDataSourceOutputSocket, TQZDataSourceOutputSocket) and their vendors
// are never registered. RegisterDataSetOutputSockets registers the three kinds' definition
// vendors and port vendors (each port vendor serving the definition vendor of its kind) and the
// configuration types of the persisted kinds.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/events/delegates.h"
#include "core/threads/atomics.h"
#include "data/table/cached_data_set.h"
#include "data/table/derived_data_set.h"
#include "data/table/referenced_data_source.h"
#include "model/model_intf.h"
#include "model/model_intf_forward.h"
#include "model/ports/output_socket_types.h"
#include "model/ports/port_defs.h"
#include "model/ports/port_families.h"
#include "model/ports/ports.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Definitions.

class TQZCustomDataSourceOutputSocketDef
    : public TQZImplementsForwarding<TQZModelOutputSocketDef,
                                     TQZForwards<IQZModelOutputSocketDefBuilder>,
                                     IQZCustomDataSourceOutputSocketDefBuilder> {
  QZ_CLASS(TQZCustomDataSourceOutputSocketDef, TQZModelOutputSocketDef)

 public:
  using TQZForward::TQZForward;
};

// A definition whose ports' tables take their column rules from a column-definitions vendor.
class TQZDataSourceOutputSocketDef
    : public TQZImplementsForwarding<TQZCustomDataSourceOutputSocketDef,
                                     TQZForwards<IQZCustomDataSourceOutputSocketDefBuilder>,
                                     IQZDataSourceOutputSocketDefBuilder> {
  QZ_CLASS(TQZDataSourceOutputSocketDef, TQZCustomDataSourceOutputSocketDef)

 public:
  using TQZForward::TQZForward;

  // The vendor set_ValidUsageTypes stored; without one CreateColumnDefsVendor of
  // DefaultValidUsageTypes, which is not stored.
  Ref<IQZColumnDefsVendor> get_ColumnDefsVendor() override;
  TQZUsageTypes get_ValidUsageTypes() override;
  // Stores CreateColumnDefsVendor of the set.
  void set_ValidUsageTypes(TQZUsageTypes Value) override;
  // The inherited parameters, then the valid usage types of source (an
  // IQZDataSourceOutputSocketDef; another object fails with the interface error after the
  // parameters were taken).
  void Initialize(IUnknown* AObject) override;

  // The usage types of a definition whose vendor was never set: every usage type but
  // utExcluded, utUseless and utKey (utAdjustable, 985).
  virtual TQZUsageTypes DefaultValidUsageTypes() const { return utAdjustable; }
  // The vendor of a set of usage types.
  virtual Ref<IQZColumnDefsVendor> CreateColumnDefsVendor(TQZUsageTypes usageTypes) = 0;
  // The stored vendor (nil while none was set).
  Ref<IQZColumnDefsVendor> StoredColumnDefsVendor();

 protected:
  void DoDispose() override;

 private:
  std::mutex fLock;
  Ref<IQZColumnDefsVendor> fColumnDefsVendor;
};

class TQZDataSetOutputSocketDef
    : public TQZImplementsForwarding<TQZDataSourceOutputSocketDef,
                                     TQZForwards<IQZDataSourceOutputSocketDefBuilder>,
                                     IQZDataSetOutputSocketDefBuilder> {
  QZ_CLASS(TQZDataSetOutputSocketDef, TQZDataSourceOutputSocketDef)

 public:
  using TQZForward::TQZForward;

  bool get_DefaultUsageTypeConfigurable() override { return fDefaultUsageTypeConfigurable.load(); }
  bool get_StrictDataTypes() override { return fStrictDataTypes.load(); }
  // A vendor stored before keeps the configurability it was made with.
  void set_DefaultUsageTypeConfigurable(bool Value) override {
    fDefaultUsageTypeConfigurable.store(Value);
  }
  void set_StrictDataTypes(bool Value) override { fStrictDataTypes.store(Value); }
  // The shared output vendor of the set and of DefaultUsageTypeConfigurable as it is now.
  Ref<IQZColumnDefsVendor> CreateColumnDefsVendor(TQZUsageTypes usageTypes) override;

 private:
  std::atomic<bool> fDefaultUsageTypeConfigurable{false};
  std::atomic<bool> fStrictDataTypes{false};
};

struct TQZDerivedTableDefTraits {
  using TBase = TQZDataSourceOutputSocketDef;
  using IBaseBuilder = IQZDataSourceOutputSocketDefBuilder;
  using IBuilder = IQZDerivedDataSourceOutputSocketDefBuilder;
  using IDef = IQZDerivedDataSourceOutputSocketDef;
  static bool GenerateThroughOf(IDef* def) { return def->get_GenerateThroughColumns(); }
};

class TQZDerivedDataSourceOutputSocketDef
    : public TQZDerivedOutputSocketDef<TQZDerivedTableDefTraits> {
  QZ_CLASS(TQZDerivedDataSourceOutputSocketDef, TQZDataSourceOutputSocketDef)

 public:
  using TQZDerivedOutputSocketDef::TQZDerivedOutputSocketDef;

  bool get_GenerateThroughColumns() override { return GenerateThrough(); }
  void set_GenerateThroughColumns(bool Value) override { SetGenerateThrough(Value); }
  // The shared output vendor of the set, its default usage type not configurable.
  Ref<IQZColumnDefsVendor> CreateColumnDefsVendor(TQZUsageTypes usageTypes) override;
};

class TQZOutputDataSourceSocketDef
    : public TQZImplementsForwarding<TQZCustomDataSourceOutputSocketDef,
                                     TQZForwards<IQZCustomDataSourceOutputSocketDefBuilder>,
                                     IQZOutputDataSourceSocketDefBuilder> {
  QZ_CLASS(TQZOutputDataSourceSocketDef, TQZCustomDataSourceOutputSocketDef)

 public:
  using TQZForward::TQZForward;
};

// ---------------------------------------------------------------------------------------
// Definition vendors. Each level answers its factory and vendor interfaces; the class factory
// of a kind is its own factory interface, whose creation method answers the kind's builder.

class TQZCustomDataSourceOutputSocketDefVendor
    : public TQZSocketDefVendorLevel<
          TQZModelOutputSocketDefVendor, IQZCustomDataSourceOutputSocketDefBuilder,
          IQZCustomDataSourceOutputSocketDefFactory, IQZCustomDataSourceOutputSocketDefVendor> {
  QZ_CLASS(TQZCustomDataSourceOutputSocketDefVendor, TQZModelOutputSocketDefVendor)

 public:
  Ref<IQZCustomDataSourceOutputSocketDefFactory> GetCustomDataSourceOutputSocketDefFactory()
      override {
    return OwnFactory();
  }
  Ref<IQZCustomDataSourceOutputSocketDefBuilder> CreateCustomDataSourceOutputSocketDef() override {
    return NewBuilder();
  }
};

class TQZDataSourceOutputSocketDefVendor
    : public TQZSocketDefVendorLevel<
          TQZCustomDataSourceOutputSocketDefVendor, IQZDataSourceOutputSocketDefBuilder,
          IQZDataSourceOutputSocketDefFactory, IQZDataSourceOutputSocketDefVendor> {
  QZ_CLASS(TQZDataSourceOutputSocketDefVendor, TQZCustomDataSourceOutputSocketDefVendor)

 public:
  Ref<IQZDataSourceOutputSocketDefFactory> GetDataSourceOutputSocketDefFactory() override {
    return OwnFactory();
  }
  Ref<IQZDataSourceOutputSocketDefBuilder> CreateDataSourceOutputSocketDef() override {
    return NewBuilder();
  }
};

class TQZDataSetOutputSocketDefVendor
    : public TQZSocketDefVendorOf<TQZDataSetOutputSocketDef, TQZDataSourceOutputSocketDefVendor,
                                  IQZDataSetOutputSocketDefBuilder,
                                  IQZDataSetOutputSocketDefFactory,
                                  IQZDataSetOutputSocketDefVendor> {
  QZ_CLASS(TQZDataSetOutputSocketDefVendor, TQZDataSourceOutputSocketDefVendor)

 public:
  Ref<IQZDataSetOutputSocketDefFactory> GetDataSetOutputSocketDefFactory() override {
    return OwnFactory();
  }
  Ref<IQZDataSetOutputSocketDefBuilder> CreateDataSetOutputSocketDef() override {
    return NewBuilder();
  }
};

class TQZDerivedDataSourceOutputSocketDefVendor
    : public TQZSocketDefVendorOf<
          TQZDerivedDataSourceOutputSocketDef, TQZDataSourceOutputSocketDefVendor,
          IQZDerivedDataSourceOutputSocketDefBuilder, IQZDerivedDataSourceOutputSocketDefFactory,
          IQZDerivedDataSourceOutputSocketDefVendor> {
  QZ_CLASS(TQZDerivedDataSourceOutputSocketDefVendor, TQZDataSourceOutputSocketDefVendor)

 public:
  Ref<IQZDerivedDataSourceOutputSocketDefFactory> GetDerivedDataSourceOutputSocketDefFactory()
      override {
    return OwnFactory();
  }
  Ref<IQZDerivedDataSourceOutputSocketDefBuilder> CreateDerivedDataSourceOutputSocketDef()
      override {
    return NewBuilder();
  }
};

// The "Table" port inside a nested workflow's boundary: spInside and spOutside, paired on both
// sides with the boundary's outer input (IQZInputDataSourceSocketDefVendor), so the inside and
// outside output definition mapping locators hold it under that vendor's GUID.
class TQZOutputDataSourceSocketDefVendor
    : public TQZBoundarySocketDefVendor<
          TQZSocketDefVendorOf<
              TQZOutputDataSourceSocketDef, TQZCustomDataSourceOutputSocketDefVendor,
              IQZOutputDataSourceSocketDefBuilder, IQZOutputDataSourceSocketDefFactory,
              IQZOutputDataSourceSocketDefVendor>,
          IQZInputDataSourceSocketDefVendor> {
  QZ_CLASS(TQZOutputDataSourceSocketDefVendor, TQZCustomDataSourceOutputSocketDefVendor)

 public:
  Ref<IQZOutputDataSourceSocketDefFactory> GetOutputDataSourceSocketDefFactory() override {
    return OwnFactory();
  }
  Ref<IQZOutputDataSourceSocketDefBuilder> CreateOutputDataSourceSocketDef() override {
    return NewBuilder();
  }
  std::string GetCaption() override { return "Table"; }
};

// ---------------------------------------------------------------------------------------
// Ports.

// What the table ports own: a table, published as its IQZDataSource; its change and item-count
// events reach the port.
struct TQZTableOutputTraits {
  using TObject = TQZCustomDataSource;
  static constexpr bool kFollowsItemCount = true;
  static IUnknown* MainInterface(TObject* table) { return static_cast<IQZDataSource*>(table); }
  static auto ChangeEvent(TObject* table) { return table->get_OnChange(); }
};

// The base of the table ports: owns the table, publishes it and forwards the port's hooks to
// it (the owned bracketed port); the kinds override IsMarked, DoVerify and DoInvalidate.
class TQZCustomDataSourceOutputSocket
    : public TQZBracketedOutputSocket<TQZTableOutputTraits, IQZCustomDataSourceOutputSocket,
                                      IQZOutputSocketHint> {
  QZ_CLASS(TQZCustomDataSourceOutputSocket, TQZModelOutputSocket)

 public:
  using TCreateDataSource = TCreateObject;

  // The table is made by create, its change and item-count events reach the port, and its
  // scope becomes a child of the port's.
  TQZCustomDataSourceOutputSocket(IQZModelOutputSocketVendor* vendor, TCreateDataSource create)
      : TQZBracketedOutputSocket(vendor, create) {}

  // IQZCustomDataSourceOutputSocket
  Ref<IQZDataSource> get_DataSource() override;
  // 415 when the vendor of the table's column definitions allows exactly utUnspecified, else
  // (no vendor too) 447.
  TQZFieldProperties get_EditableColumnProperties() override;

  // IQZOutputSocketHint. While the table is open (from dssActive on): its known row count (-2
  // while not counted), the entries "Rows" and "Columns" with that count and its column count,
  // and whether the count is known; otherwise -1, both entries -1, and true.
  int64_t get_ItemCount() override;
  std::vector<TQZOutputSocketHintParameter> get_HintInfo() override;
  bool get_InstantItemCount() override;

  // The owned table (nil once disposed).
  TQZCustomDataSource* DataSourceObject() const noexcept { return OwnedObject(); }

 protected:
  // The table's verification, then its definitions' vendor's.
  void DoVerify() override;

 private:
  // True while the table is open (or opening, closing, configuring): above dssPartlyConfigured.
  bool HintAvailable() const noexcept;
};

// A table port whose table owns its column definitions (TQZDataSource): the definition's column
// vendor becomes theirs at initialisation; the table is stored as the child "DataSource".
class TQZDataSourceOutputSocket
    : public TQZImplementsForwarding<TQZCustomDataSourceOutputSocket,
                                     TQZForwards<IQZCustomDataSourceOutputSocket>,
                                     IQZDataSourceOutputSocket> {
  QZ_CLASS(TQZDataSourceOutputSocket, TQZCustomDataSourceOutputSocket)

 public:
  using TQZForward::TQZForward;

  TQZDataSource* OwnedDataSource() const noexcept {
    return static_cast<TQZDataSource*>(DataSourceObject());
  }
  // The child "DataSource": required when loading; saved with the table's own scheme type.
  void LoadDataSource(IQZConfigReaderElement* parent);
  void SaveDataSource(IQZConfigWriterElement* parent);

 protected:
  // The definition (an IQZDataSourceOutputSocketDef, else the interface error) gives its column
  // vendor to the table's definitions.
  void AfterInitialize() override;
};

class TQZDataSetOutputSocket
    : public TQZImplementsForwarding<TQZDataSourceOutputSocket,
                                     TQZForwards<IQZCustomDataSourceOutputSocket>,
                                     IQZDataSetOutputSocket, IQZModelSocketAutoMappingInfo> {
  QZ_CLASS(TQZDataSetOutputSocket, TQZDataSourceOutputSocket)
  QZ_PUBLISHED(TQZDataSetOutputSocket)

 public:
  explicit TQZDataSetOutputSocket(IQZModelOutputSocketVendor* vendor);

  Ref<IQZDataSet> get_DataSet() override;
  // The table's SyncThroughColumns (true once disposed).
  bool get_AutoMapping() override;
  const TQZTypeInfo* SocketIntfType() const override {
    return TypeInfoOf<IQZDataSetOutputSocket>();
  }
  TQZVariantCachedDataSet* DataSet() const noexcept {
    return static_cast<TQZVariantCachedDataSet*>(DataSourceObject());
  }
  void LoadDataSet(IQZConfigReaderElement* parent) { LoadDataSource(parent); }
  void SaveDataSet(IQZConfigWriterElement* parent) { SaveDataSource(parent); }

 protected:
  // The column vendor, then the definition's StrictDataTypes (an IQZDataSetOutputSocketDef).
  void AfterInitialize() override;
  // The table's proxy column infos are invalidated (announced as a change).
  void DoInvalidate() override;
  Ref<IUnknown> OutputOf(TQZCustomDataSource* source) override;
};

class TQZDerivedDataSourceOutputSocket
    : public TQZImplementsForwarding<
          TQZDataSourceOutputSocket, TQZForwards<IQZCustomDataSourceOutputSocket>,
          IQZDerivedDataSourceOutputSocket, IQZModelSocketAutoMappingInfo,
          IQZModelComponentSocketCouplerSlot> {
  QZ_CLASS(TQZDerivedDataSourceOutputSocket, TQZDataSourceOutputSocket)
  QZ_PUBLISHED(TQZDerivedDataSourceOutputSocket)

 public:
  explicit TQZDerivedDataSourceOutputSocket(IQZModelOutputSocketVendor* vendor);

  Ref<IQZDerivedDataSource> GetDerivedDataSource() override;
  // The user's choice (persisted); dptDefault leaves the definition's.
  TQZDerivedProxyProduceType get_DefaultProduceType() override {
    return fDefaultProduceType.load();
  }
  // Nothing when unchanged; otherwise stored, the effective produce type written to the view
  // and the change announced.
  void set_DefaultProduceType(TQZDerivedProxyProduceType Value) override;
  bool get_GenerateThroughColumns() override { return fGenerateThroughColumns.load(); }
  // True when the definition names a produce type other than dptDefault.
  bool get_DefaultProduceTypeSpecified() override {
    return fDefinitionProduceType.load() != dptDefault;
  }
  // The view's SyncThroughColumns (true once disposed).
  bool get_AutoMapping() override;
  // The coupler slot: the table the view reads (an IQZDataSource; nil disconnects it).
  void set_Input(IUnknown* AInput) override;
  const TQZTypeInfo* SocketIntfType() const override {
    return TypeInfoOf<IQZDerivedDataSourceOutputSocket>();
  }

  // DefaultProduceType unless dptDefault, else the definition's.
  TQZDerivedProxyProduceType EffectiveProduceType() const noexcept;
  TQZDerivedProxyProduceType DefinitionProduceType() const noexcept {
    return fDefinitionProduceType.load();
  }
  TQZDerivedDataSource* View() const noexcept {
    return static_cast<TQZDerivedDataSource*>(DataSourceObject());
  }
  void LoadView(IQZConfigReaderElement* parent) { LoadDataSource(parent); }
  void SaveView(IQZConfigWriterElement* parent) { SaveDataSource(parent); }

 protected:
  // The column vendor, then the definition's produce type and GenerateThroughColumns (an
  // IQZDerivedDataSourceOutputSocketDef), the latter passed on to the view.
  void AfterInitialize() override;
  // The view's column set is invalidated (announced as a change) and refreshed.
  void DoInvalidate() override;
  Ref<IUnknown> OutputOf(TQZCustomDataSource* source) override;

 private:
  void WriteProduceType();

  std::atomic<TQZDerivedProxyProduceType> fDefinitionProduceType{dptDefault};
  std::atomic<TQZDerivedProxyProduceType> fDefaultProduceType{dptDefault};
  std::atomic<bool> fGenerateThroughColumns{true};
};

// The boundary port's table: a referenced table reading what the coupler hands over; a tuned
// input says the port's AutoMapping by its SyncThroughColumns.
struct TQZReferencedTableTraits {
  using TBase = TQZCustomDataSourceOutputSocket;
  using IBase = IQZCustomDataSourceOutputSocket;
  using IPort = IQZOutputDataSourceSocket;
  using TReferenced = TQZReferencedDataSource;
  using IReferenced = IQZReferencedDataSource;
  using IInput = IQZDataSource;
  using ITuned = IQZTuneDataSource;
  static Ref<IInput> InputOf(TReferenced* table) { return table->get_InputDataSource(); }
  static void SetInput(TReferenced* table, IInput* input) { table->SetInputDataSource(input); }
  static bool AutoSync(ITuned* tuned) { return tuned->get_SyncThroughColumns(); }
};

// The inner "Table" port of a nested workflow's boundary: its table shows the one that the
// component's socket coupler hands over (the table of the boundary's outer input).
class TQZOutputDataSourceSocket : public TQZBoundaryOutputSocket<TQZReferencedTableTraits> {
  QZ_CLASS(TQZOutputDataSourceSocket, TQZCustomDataSourceOutputSocket)

 public:
  explicit TQZOutputDataSourceSocket(IQZModelOutputSocketVendor* vendor);

  Ref<IQZReferencedDataSource> GetReferencedDataSource() override { return ReferencedIntf(); }
  TQZReferencedDataSource* ReferencedDataSource() const noexcept { return Referenced(); }
};

// ---------------------------------------------------------------------------------------
// Port vendors.

class TQZCustomDataSourceOutputSocketVendor
    : public TQZOutputSocketVendorLevel<
          TQZModelOutputSocketVendor, IQZCustomDataSourceOutputSocketVendor,
          IQZCustomDataSourceOutputSocketDefVendor, IQZCustomDataSourceOutputSocket> {
  QZ_CLASS(TQZCustomDataSourceOutputSocketVendor, TQZModelOutputSocketVendor)
};

class TQZDataSourceOutputSocketVendor
    : public TQZOutputSocketVendorLevel<
          TQZCustomDataSourceOutputSocketVendor, IQZDataSourceOutputSocketVendor,
          IQZDataSourceOutputSocketDefVendor, IQZDataSourceOutputSocket> {
  QZ_CLASS(TQZDataSourceOutputSocketVendor, TQZCustomDataSourceOutputSocketVendor)
};

class TQZDataSetOutputSocketVendor
    : public TQZOutputSocketVendorOf<TQZDataSourceOutputSocketVendor, IQZDataSetOutputSocketVendor,
                                     IQZDataSetOutputSocketDefVendor, IQZDataSetOutputSocket,
                                     TQZDataSetOutputSocket> {
  QZ_CLASS(TQZDataSetOutputSocketVendor, TQZDataSourceOutputSocketVendor)
};

class TQZDerivedDataSourceOutputSocketVendor
    : public TQZOutputSocketVendorOf<
          TQZDataSourceOutputSocketVendor, IQZDerivedDataSourceOutputSocketVendor,
          IQZDerivedDataSourceOutputSocketDefVendor, IQZDerivedDataSourceOutputSocket,
          TQZDerivedDataSourceOutputSocket> {
  QZ_CLASS(TQZDerivedDataSourceOutputSocketVendor, TQZDataSourceOutputSocketVendor)
};

class TQZOutputDataSourceSocketVendor
    : public TQZOutputSocketVendorOf<TQZCustomDataSourceOutputSocketVendor,
                                     IQZOutputDataSourceSocketVendor,
                                     IQZOutputDataSourceSocketDefVendor, IQZOutputDataSourceSocket,
                                     TQZOutputDataSourceSocket> {
  QZ_CLASS(TQZOutputDataSourceSocketVendor, TQZCustomDataSourceOutputSocketVendor)
};

// Module initialisation: the definition vendors and port vendors of the three kinds and the
// configuration types of the data-set and derived ports. Finalisation withdraws them.
void RegisterDataSetOutputSockets();
void FinalizeDataSetOutputSockets() noexcept;

}  // namespace qz
