// Data-tree ports: the ports through which hierarchical data (data/tree/) flows between nodes.
// They follow the table ports member for member (model/ports/dataset_ports.h for the outputs,
// model/ports/tune_dataset_ports.h for the tune input), with a data tree in place of the table and
// node definitions in place of column definitions:
//
//   kind                       tree owned                 get_Output
//   cached output              TQZVariantCachedDataTree   IQZWritableDataTree
//   derived output             TQZDerivedDataTree         IQZDerivedDataTree
//   boundary "Data tree" (in)  TQZReferencedDataTree      IQZReferencedDataTree
//   tune input                 TQZTuneDataTree            IQZDataTree (the plug)
//   boundary "Data tree" (out) TQZTuneDataTree            IQZDataTree (the plug)
//
// Where they differ from the table ports: no output tree port answers IQZOutputSocketHint or
// editable column properties, only the tree's OnChange is followed (there is no item count),
// the tune port keeps the input port base's access reference and installs no data events, and
// there is no tune-norm kind. The derived definition's DefaultProduceType is stored and copied
// but read by no port.
//
// RegisterDataTreeSockets registers the five definition vendors, the five port vendors (each
// serving the definition vendor of its kind), the tune tree coupler's definition vendor and
// vendor, and the configuration types of the persisted ports.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/threads/atomics.h"
#include "data/tree/cached_data_tree.h"
#include "data/tree/derived_data_tree.h"
#include "data/tree/node_def_vendors.h"
#include "data/tree/referenced_data_tree.h"
#include "data/tree/tune_data_tree.h"
#include "model/model_intf.h"
#include "model/model_intf_forward.h"
#include "model/ports/dataset_ports.h"
#include "model/ports/port_defs.h"
#include "model/ports/port_families.h"
#include "model/ports/ports.h"
#include "model/ports/tune_dataset_ports.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Output definitions.

class TQZCustomDataTreeOutputSocketDef
    : public TQZImplementsForwarding<TQZModelOutputSocketDef,
                                     TQZForwards<IQZModelOutputSocketDefBuilder>,
                                     IQZCustomDataTreeOutputSocketDefBuilder> {
  QZ_CLASS(TQZCustomDataTreeOutputSocketDef, TQZModelOutputSocketDef)

 public:
  using TQZForward::TQZForward;
};

// A definition whose ports' trees take their node rules from a node-definitions vendor.
class TQZDataTreeOutputSocketDef
    : public TQZImplementsForwarding<TQZCustomDataTreeOutputSocketDef,
                                     TQZForwards<IQZCustomDataTreeOutputSocketDefBuilder>,
                                     IQZDataTreeOutputSocketDefBuilder> {
  QZ_CLASS(TQZDataTreeOutputSocketDef, TQZCustomDataTreeOutputSocketDef)

 public:
  using TQZForward::TQZForward;

  // The vendor set_ValidUsageTypes stored; without one CreateNodeDefsVendor of
  // DefaultValidUsageTypes, which is not stored.
  Ref<IQZDataTreeNodeDefsVendor> get_NodeDefsVendor() override;
  TQZUsageTypes get_ValidUsageTypes() override;
  // Stores CreateNodeDefsVendor of the set.
  void set_ValidUsageTypes(TQZUsageTypes Value) override;
  // The inherited parameters, then the valid usage types of source (an
  // IQZDataTreeOutputSocketDef; another object fails with the interface error after the
  // parameters were taken).
  void Initialize(IUnknown* AObject) override;

  // utAdjustable (985).
  virtual TQZUsageTypes DefaultValidUsageTypes() const { return utAdjustable; }
  // The vendor of a set of usage types.
  virtual Ref<IQZDataTreeNodeDefsVendor> CreateNodeDefsVendor(TQZUsageTypes usageTypes) = 0;
  // The stored vendor (nil while none was set).
  Ref<IQZDataTreeNodeDefsVendor> StoredNodeDefsVendor() const { return fVendor.Get(); }

 protected:
  void DoDispose() override;

 private:
  TQZLockedVendor<IQZDataTreeNodeDefsVendor> fVendor;
};

class TQZCachedDataTreeOutputSocketDef
    : public TQZImplementsForwarding<TQZDataTreeOutputSocketDef,
                                     TQZForwards<IQZDataTreeOutputSocketDefBuilder>,
                                     IQZCachedDataTreeOutputSocketDefBuilder> {
  QZ_CLASS(TQZCachedDataTreeOutputSocketDef, TQZDataTreeOutputSocketDef)

 public:
  using TQZForward::TQZForward;

  bool get_DefaultUsageTypeConfigurable() override { return fDefaultUsageTypeConfigurable.load(); }
  // A vendor stored before keeps the configurability it was made with.
  void set_DefaultUsageTypeConfigurable(bool Value) override {
    fDefaultUsageTypeConfigurable.store(Value);
  }
  // The shared output vendor of the set and of DefaultUsageTypeConfigurable as it is now.
  Ref<IQZDataTreeNodeDefsVendor> CreateNodeDefsVendor(TQZUsageTypes usageTypes) override;

 private:
  std::atomic<bool> fDefaultUsageTypeConfigurable{false};
};

struct TQZDerivedTreeDefTraits {
  using TBase = TQZDataTreeOutputSocketDef;
  using IBaseBuilder = IQZDataTreeOutputSocketDefBuilder;
  using IBuilder = IQZDerivedDataTreeOutputSocketDefBuilder;
  using IDef = IQZDerivedDataTreeOutputSocketDef;
  static bool GenerateThroughOf(IDef* def) { return def->get_GenerateThroughNodes(); }
};

class TQZDerivedDataTreeOutputSocketDef
    : public TQZDerivedOutputSocketDef<TQZDerivedTreeDefTraits> {
  QZ_CLASS(TQZDerivedDataTreeOutputSocketDef, TQZDataTreeOutputSocketDef)

 public:
  using TQZDerivedOutputSocketDef::TQZDerivedOutputSocketDef;

  bool get_GenerateThroughNodes() override { return GenerateThrough(); }
  void set_GenerateThroughNodes(bool Value) override { SetGenerateThrough(Value); }
  // The shared output vendor of the set, its default usage type not configurable.
  Ref<IQZDataTreeNodeDefsVendor> CreateNodeDefsVendor(TQZUsageTypes usageTypes) override;
};

class TQZOutputDataTreeSocketDef
    : public TQZImplementsForwarding<TQZCustomDataTreeOutputSocketDef,
                                     TQZForwards<IQZCustomDataTreeOutputSocketDefBuilder>,
                                     IQZOutputDataTreeSocketDefBuilder> {
  QZ_CLASS(TQZOutputDataTreeSocketDef, TQZCustomDataTreeOutputSocketDef)

 public:
  using TQZForward::TQZForward;
};

// ---------------------------------------------------------------------------------------
// Input definitions.

class TQZTuneDataTreeSocketDef
    : public TQZImplementsForwarding<TQZTuneInputSocketDef,
                                     TQZForwards<IQZModelInputSocketDefBuilder>,
                                     IQZTuneDataTreeSocketDefBuilder> {
  QZ_CLASS(TQZTuneDataTreeSocketDef, TQZTuneInputSocketDef)

 public:
  using TQZForward::TQZForward;

  // The stored vendor; without one the shared TQZCommonTuneDataTreeNodeDefsVendor of
  // DefaultValidContextUsageTypes and DefaultUsageTypeConfigurable (not stored).
  Ref<IQZTuneDataTreeNodeDefsVendor> get_NodeDefsVendor() override;
  bool get_AutoSyncTreeNodes() override { return AutoSync(); }
  void set_AutoSyncTreeNodes(bool Value) override { SetAutoSync(Value); }
  void set_NodeDefsVendor(IQZTuneDataTreeNodeDefsVendor* Value) override {
    fVendor.Set(Ref<IQZTuneDataTreeNodeDefsVendor>(Value));
  }
  // The inherited parameters, then the node vendor (as the source reports it) and
  // AutoSyncTreeNodes of source (an IQZTuneDataTreeSocketDef).
  void Initialize(IUnknown* AObject) override;
  const TQZTypeInfo* InputIntfType() const override { return TypeInfoOf<IQZDataTree>(); }
  Ref<IQZTuneDataTreeNodeDefsVendor> StoredNodeDefsVendor() const { return fVendor.Get(); }

 protected:
  void DoDispose() override;

 private:
  TQZLockedVendor<IQZTuneDataTreeNodeDefsVendor> fVendor;
};

// The node vendor of the boundary "Data tree" input: the common tune vendor, except that a
// usage type other than utUnspecified admits every data type but dtNone and every data kind.
class TQZInputDataTreeNodeDefsVendor : public TQZCommonTuneDataTreeNodeDefsVendor {
  QZ_CLASS(TQZInputDataTreeNodeDefsVendor, TQZCommonTuneDataTreeNodeDefsVendor)

 public:
  using TQZCommonTuneDataTreeNodeDefsVendor::TQZCommonTuneDataTreeNodeDefsVendor;
  void GetNodeConstraints(TQZUsageType usageType, TQZDataTypes& dataTypes,
                          TQZDataKinds& dataKinds) override;
};

// The shared boundary input node vendor of the key, made on the first request (one instance
// per key whichever thread asks first); released at finalisation.
Ref<IQZTuneDataTreeNodeDefsVendor> FindInputDataTreeNodeDefsVendor(
    TQZContextUsageTypes validContextUsageTypes, bool usageTypeConfigurable);

// The definition of the boundary "Data tree" input: constructed with the shared
// TQZInputDataTreeNodeDefsVendor of ({cutUnspecified, cutUsed}, true) stored.
class TQZInputDataTreeSocketDef
    : public TQZImplementsForwarding<TQZTuneDataTreeSocketDef,
                                     TQZForwards<IQZTuneDataTreeSocketDefBuilder>,
                                     IQZInputDataTreeSocketDefBuilder> {
  QZ_CLASS(TQZInputDataTreeSocketDef, TQZTuneDataTreeSocketDef)

 public:
  TQZInputDataTreeSocketDef(IQZModelInputSocketDefVendor* vendor, IQZInterfacesScope* context);
  TQZContextUsageTypes DefaultValidContextUsageTypes() const override { return cutCommon; }
};

// ---------------------------------------------------------------------------------------
// Output definition vendors.

class TQZCustomDataTreeOutputSocketDefVendor
    : public TQZSocketDefVendorLevel<
          TQZModelOutputSocketDefVendor, IQZCustomDataTreeOutputSocketDefBuilder,
          IQZCustomDataTreeOutputSocketDefFactory, IQZCustomDataTreeOutputSocketDefVendor> {
  QZ_CLASS(TQZCustomDataTreeOutputSocketDefVendor, TQZModelOutputSocketDefVendor)

 public:
  Ref<IQZCustomDataTreeOutputSocketDefFactory> GetCustomDataTreeOutputSocketDefFactory() override {
    return OwnFactory();
  }
  Ref<IQZCustomDataTreeOutputSocketDefBuilder> CreateCustomDataTreeOutputSocketDef() override {
    return NewBuilder();
  }
};

class TQZDataTreeOutputSocketDefVendor
    : public TQZSocketDefVendorLevel<
          TQZCustomDataTreeOutputSocketDefVendor, IQZDataTreeOutputSocketDefBuilder,
          IQZDataTreeOutputSocketDefFactory, IQZDataTreeOutputSocketDefVendor> {
  QZ_CLASS(TQZDataTreeOutputSocketDefVendor, TQZCustomDataTreeOutputSocketDefVendor)

 public:
  Ref<IQZDataTreeOutputSocketDefFactory> GetDataTreeOutputSocketDefFactory() override {
    return OwnFactory();
  }
  Ref<IQZDataTreeOutputSocketDefBuilder> CreateDataTreeOutputSocketDef() override {
    return NewBuilder();
  }
};

class TQZCachedDataTreeOutputSocketDefVendor
    : public TQZSocketDefVendorOf<
          TQZCachedDataTreeOutputSocketDef, TQZDataTreeOutputSocketDefVendor,
          IQZCachedDataTreeOutputSocketDefBuilder, IQZCachedDataTreeOutputSocketDefFactory,
          IQZCachedDataTreeOutputSocketDefVendor> {
  QZ_CLASS(TQZCachedDataTreeOutputSocketDefVendor, TQZDataTreeOutputSocketDefVendor)

 public:
  Ref<IQZCachedDataTreeOutputSocketDefFactory> GetCachedDataTreeOutputSocketDefFactory() override {
    return OwnFactory();
  }
  Ref<IQZCachedDataTreeOutputSocketDefBuilder> CreateCachedDataTreeOutputSocketDef() override {
    return NewBuilder();
  }
};

class TQZDerivedDataTreeOutputSocketDefVendor
    : public TQZSocketDefVendorOf<
          TQZDerivedDataTreeOutputSocketDef, TQZDataTreeOutputSocketDefVendor,
          IQZDerivedDataTreeOutputSocketDefBuilder, IQZDerivedDataTreeOutputSocketDefFactory,
          IQZDerivedDataTreeOutputSocketDefVendor> {
  QZ_CLASS(TQZDerivedDataTreeOutputSocketDefVendor, TQZDataTreeOutputSocketDefVendor)

 public:
  Ref<IQZDerivedDataTreeOutputSocketDefFactory> GetDerivedDataTreeOutputSocketDefFactory()
      override {
    return OwnFactory();
  }
  Ref<IQZDerivedDataTreeOutputSocketDefBuilder> CreateDerivedDataTreeOutputSocketDef() override {
    return NewBuilder();
  }
};

// The inner "Data tree" port of a nested workflow's boundary: spInside and spOutside, paired on
// both sides with the boundary's outer input (IQZInputDataTreeSocketDefVendor).
class TQZOutputDataTreeSocketDefVendor
    : public TQZBoundarySocketDefVendor<
          TQZSocketDefVendorOf<TQZOutputDataTreeSocketDef, TQZCustomDataTreeOutputSocketDefVendor,
                               IQZOutputDataTreeSocketDefBuilder, IQZOutputDataTreeSocketDefFactory,
                               IQZOutputDataTreeSocketDefVendor>,
          IQZInputDataTreeSocketDefVendor> {
  QZ_CLASS(TQZOutputDataTreeSocketDefVendor, TQZCustomDataTreeOutputSocketDefVendor)

 public:
  Ref<IQZOutputDataTreeSocketDefFactory> GetOutputDataTreeSocketDefFactory() override {
    return OwnFactory();
  }
  Ref<IQZOutputDataTreeSocketDefBuilder> CreateOutputDataTreeSocketDef() override {
    return NewBuilder();
  }
  std::string GetCaption() override { return "Data tree"; }
};

// ---------------------------------------------------------------------------------------
// Input definition vendors.

class TQZTuneDataTreeSocketDefVendor
    : public TQZSocketDefVendorOf<TQZTuneDataTreeSocketDef, TQZModelInputSocketDefVendor,
                                  IQZTuneDataTreeSocketDefBuilder, IQZTuneDataTreeSocketDefFactory,
                                  IQZTuneDataTreeSocketDefVendor> {
  QZ_CLASS(TQZTuneDataTreeSocketDefVendor, TQZModelInputSocketDefVendor)

 public:
  Ref<IQZTuneDataTreeSocketDefFactory> GetTuneDataTreeSocketDefFactory() override {
    return OwnFactory();
  }
  Ref<IQZTuneDataTreeSocketDefBuilder> CreateTuneDataTreeSocketDef() override {
    return NewBuilder();
  }
};

// The outer "Data tree" port of a nested workflow's boundary: caption "Data tree", spInside
// and spOutside, paired on both sides with the inner port (IQZOutputDataTreeSocketDefVendor).
class TQZInputDataTreeSocketDefVendor
    : public TQZBoundarySocketDefVendor<
          TQZSocketDefVendorOf<TQZInputDataTreeSocketDef, TQZTuneDataTreeSocketDefVendor,
                               IQZInputDataTreeSocketDefBuilder, IQZInputDataTreeSocketDefFactory,
                               IQZInputDataTreeSocketDefVendor>,
          IQZOutputDataTreeSocketDefVendor> {
  QZ_CLASS(TQZInputDataTreeSocketDefVendor, TQZTuneDataTreeSocketDefVendor)

 public:
  Ref<IQZTuneDataTreeSocketDefFactory> GetTuneDataTreeSocketDefFactory() override {
    return Ref<IQZTuneDataTreeSocketDefFactory>(
        static_cast<IQZInputDataTreeSocketDefFactory*>(this));
  }
  Ref<IQZInputDataTreeSocketDefFactory> GetInputDataTreeSocketDefFactory() override {
    return OwnFactory();
  }
  Ref<IQZInputDataTreeSocketDefBuilder> CreateInputDataTreeSocketDef() override {
    return NewBuilder();
  }
  std::string GetCaption() override { return "Data tree"; }
};

// ---------------------------------------------------------------------------------------
// Output ports.

// What the tree output ports own: a tree, published as its IQZDataTree; only its change event
// reaches the port (a tree has no item count).
struct TQZDataTreeOutputTraits {
  using TObject = TQZCustomDataTree;
  static constexpr bool kFollowsItemCount = false;
  static IUnknown* MainInterface(TObject* tree) { return tree->DataTreeIntf(); }
  static auto ChangeEvent(TObject* tree) { return tree->get_OnChange(); }
};

// The base of the tree output ports: owns the tree, publishes it and forwards the port's hooks
// to it (the owned bracketed port); the boundary kind overrides IsMarked.
class TQZCustomDataTreeOutputSocket
    : public TQZBracketedOutputSocket<TQZDataTreeOutputTraits, IQZCustomDataTreeOutputSocket> {
  QZ_CLASS(TQZCustomDataTreeOutputSocket, TQZModelOutputSocket)

 public:
  using TCreateDataTree = TCreateObject;

  // The tree is made by create, its OnChange reaches the port, and its scope becomes a child of
  // the port's.
  TQZCustomDataTreeOutputSocket(IQZModelOutputSocketVendor* vendor, TCreateDataTree create)
      : TQZBracketedOutputSocket(vendor, create) {}

  // IQZCustomDataTreeOutputSocket
  Ref<IQZDataTree> get_DataTree() override;

  // The owned tree (nil once disposed).
  TQZCustomDataTree* DataTreeObject() const noexcept { return OwnedObject(); }

 protected:
  // The tree's verification, then its root definitions' vendor's.
  void DoVerify() override;
};

// A tree port whose tree owns its node definitions (TQZDataTree): the definition's node vendor
// becomes theirs at initialisation; the tree is stored as the child "DataTree".
class TQZDataTreeOutputSocket
    : public TQZImplementsForwarding<TQZCustomDataTreeOutputSocket,
                                     TQZForwards<IQZCustomDataTreeOutputSocket>,
                                     IQZDataTreeOutputSocket> {
  QZ_CLASS(TQZDataTreeOutputSocket, TQZCustomDataTreeOutputSocket)

 public:
  using TQZForward::TQZForward;

  TQZDataTree* OwnedDataTree() const noexcept {
    return static_cast<TQZDataTree*>(DataTreeObject());
  }
  // The child "DataTree": required when loading; saved with the tree's own scheme type.
  void LoadDataTree(IQZConfigReaderElement* parent);
  void SaveDataTree(IQZConfigWriterElement* parent);

 protected:
  // The definition (an IQZDataTreeOutputSocketDef, else the interface error) gives its node
  // vendor to the tree's root node definitions.
  void AfterInitialize() override;
};

class TQZCachedDataTreeOutputSocket
    : public TQZImplementsForwarding<TQZDataTreeOutputSocket,
                                     TQZForwards<IQZCustomDataTreeOutputSocket>,
                                     IQZCachedDataTreeOutputSocket, IQZModelSocketAutoMappingInfo> {
  QZ_CLASS(TQZCachedDataTreeOutputSocket, TQZDataTreeOutputSocket)
  QZ_PUBLISHED(TQZCachedDataTreeOutputSocket)

 public:
  explicit TQZCachedDataTreeOutputSocket(IQZModelOutputSocketVendor* vendor);

  Ref<IQZWritableDataTree> GetWritableDataTree() override;
  // The tree's SyncTreeNodes (true once disposed).
  bool get_AutoMapping() override;
  const TQZTypeInfo* SocketIntfType() const override {
    return TypeInfoOf<IQZCachedDataTreeOutputSocket>();
  }
  TQZVariantCachedDataTree* CachedTree() const noexcept {
    return static_cast<TQZVariantCachedDataTree*>(DataTreeObject());
  }
  void LoadCachedTree(IQZConfigReaderElement* parent) { LoadDataTree(parent); }
  void SaveCachedTree(IQZConfigWriterElement* parent) { SaveDataTree(parent); }

 protected:
  // The tree's proxy node infos are invalidated (announced as a change).
  void DoInvalidate() override;
  Ref<IUnknown> OutputOf(TQZCustomDataTree* tree) override;
};

class TQZDerivedDataTreeOutputSocket
    : public TQZImplementsForwarding<TQZDataTreeOutputSocket,
                                     TQZForwards<IQZCustomDataTreeOutputSocket>,
                                     IQZDerivedDataTreeOutputSocket, IQZModelSocketAutoMappingInfo,
                                     IQZModelComponentSocketCouplerSlot> {
  QZ_CLASS(TQZDerivedDataTreeOutputSocket, TQZDataTreeOutputSocket)
  QZ_PUBLISHED(TQZDerivedDataTreeOutputSocket)

 public:
  // The derived tree takes the port's GenerateThroughNodes (true).
  explicit TQZDerivedDataTreeOutputSocket(IQZModelOutputSocketVendor* vendor);

  Ref<IQZDerivedDataTree> GetDerivedDataTree() override;
  bool get_GenerateThroughNodes() override { return fGenerateThroughNodes.load(); }
  // The derived tree's SyncTreeNodes (true once disposed).
  bool get_AutoMapping() override;
  // The coupler slot: the tree the derived tree reads (an IQZDataTree; nil disconnects it).
  void set_Input(IUnknown* AInput) override;
  const TQZTypeInfo* SocketIntfType() const override {
    return TypeInfoOf<IQZDerivedDataTreeOutputSocket>();
  }
  TQZDerivedDataTree* DerivedTree() const noexcept {
    return static_cast<TQZDerivedDataTree*>(DataTreeObject());
  }
  void LoadDerivedTree(IQZConfigReaderElement* parent) { LoadDataTree(parent); }
  void SaveDerivedTree(IQZConfigWriterElement* parent) { SaveDataTree(parent); }

 protected:
  // The node vendor, then the definition's GenerateThroughNodes (an
  // IQZDerivedDataTreeOutputSocketDef), passed on to the derived tree.
  void AfterInitialize() override;
  // The derived tree's proxy node infos are invalidated (announced as a change).
  void DoInvalidate() override;
  Ref<IUnknown> OutputOf(TQZCustomDataTree* tree) override;

 private:
  void WriteGenerateThroughNodes();

  std::atomic<bool> fGenerateThroughNodes{true};
};

// The boundary port's tree: a referenced tree reading what the coupler hands over; a tuned
// input says the port's AutoMapping by its SyncTreeNodes.
struct TQZReferencedTreeTraits {
  using TBase = TQZCustomDataTreeOutputSocket;
  using IBase = IQZCustomDataTreeOutputSocket;
  using IPort = IQZOutputDataTreeSocket;
  using TReferenced = TQZReferencedDataTree;
  using IReferenced = IQZReferencedDataTree;
  using IInput = IQZDataTree;
  using ITuned = IQZTuneDataTree;
  static Ref<IInput> InputOf(TReferenced* tree) { return tree->get_InputDataTree(); }
  static void SetInput(TReferenced* tree, IInput* input) { tree->SetInputDataTree(input); }
  static bool AutoSync(ITuned* tuned) { return tuned->get_SyncTreeNodes(); }
};

// The inner "Data tree" port of a nested workflow's boundary: its tree shows the one that the
// component's socket coupler hands over (the tuned tree of the boundary's outer input).
class TQZOutputDataTreeSocket : public TQZBoundaryOutputSocket<TQZReferencedTreeTraits> {
  QZ_CLASS(TQZOutputDataTreeSocket, TQZCustomDataTreeOutputSocket)

 public:
  explicit TQZOutputDataTreeSocket(IQZModelOutputSocketVendor* vendor);

  Ref<IQZReferencedDataTree> GetReferencedDataTree() override { return ReferencedIntf(); }
  TQZReferencedDataTree* ReferencedTree() const noexcept { return Referenced(); }
};

// ---------------------------------------------------------------------------------------
// Input ports.

// What the tune tree port owns: a tuned tree, plugged in as its IQZDataTree and stored as the
// child "DataTree"; its vendor slot takes IQZTuneDataTreeNodeDefsVendorCouplerSlot.
struct TQZTuneTreeInputTraits {
  using TObject = TQZTuneDataTree;
  using TSlotIntf = IQZTuneDataTreeNodeDefsVendorCouplerSlot;
  template <class Port>
  using TSlot = TQZTuneSocketVendorSlot<Port, IQZTuneDataTreeNodeDefsVendorCouplerSlot>;
  static constexpr std::string_view kElement = "DataTree";
  static IUnknown* MainInterface(TObject* tree) { return tree->DataTreeIntf(); }
  static bool HasInput(TObject* tree) { return tree->HasInput(); }
  static void Synchronize(TObject* tree) { tree->SyncWithSource(); }
  // A port allowing an inactive input does not use one that is there but not active.
  static bool UsesData(TObject* tree, TQZSocketParameters params, bool hasInput) {
    return !(params.Contains(spAllowInactiveInput) && hasInput && !tree->InputActive());
  }
  // Without an input an optional port is configured.
  static bool ConfiguredWithoutInput(TQZSocketParameters params) {
    return params.Contains(spOptional);
  }
};

// The tune tree input port: the tuned input port of the tree family.
class TQZTuneDataTreeSocket
    : public TQZTunedInputSocket<TQZTuneTreeInputTraits, IQZTuneDataTreeSocket,
                                 IQZModelComponentSocketCouplerPlug,
                                 IQZModelSocketAutoMappingInfo> {
  QZ_CLASS(TQZTuneDataTreeSocket, TQZModelInputSocket)
  QZ_PUBLISHED(TQZTuneDataTreeSocket)

 public:
  explicit TQZTuneDataTreeSocket(IQZModelInputSocketVendor* vendor);

  // IQZTuneDataTreeSocket
  // The vendor of the tuned tree's root node definitions; nil without one (or a tree).
  Ref<IQZTuneDataTreeNodeDefsVendor> get_NodeDefsVendor() override;
  Ref<IQZTuneDataTree> get_TuneDataTree() override;
  // The tuned tree's SyncTreeNodes (true once disposed).
  bool get_AutoMapping() override;
  const TQZTypeInfo* SocketIntfType() const override { return TypeInfoOf<IQZTuneDataTreeSocket>(); }

  TQZTuneDataTree* TuneDataTree() const noexcept { return OwnedObject(); }

  // The vendor-coupler slot's input as IQZTuneDataTreeNodeDefsVendor (nil clears; another
  // object raises the interface-cast error) becomes the vendor of the root node definitions.
  void SetVendorInput(IUnknown* AInput) override;

  // The child "DataTree": required when loading.
  void LoadDataTree(IQZConfigReaderElement* parent) { LoadTunedObject(parent); }
  void SaveDataTree(IQZConfigWriterElement* parent) { SaveTunedObject(parent); }

 protected:
  // The constraints, then from the definition (an IQZTuneDataTreeSocketDef, else the
  // interface-cast error) the node vendor and SyncTreeNodes (stored without synchronising).
  void AfterInitialize() override;
  // The object as IQZDataTree (nil unlinks; another object raises the interface-cast error)
  // becomes the tuned tree's input. Given a tree in place of another (directly, or after the
  // port was unlinked from one since its load) a configured port's definitions first follow the
  // new tree's nodes (FollowReplacedInput). A port never configured then synchronises in full
  // (SynchronizeSource(true, true)), a configured one with (no node definitions yet,
  // SyncTreeNodes).
  void SetInputInternal(IUnknown* AInput) override;
  // No input and no node definitions below the root.
  bool IsConfigEmpty() override;
  // The tuned tree's verification, then its node vendor's.
  void DoVerify() override;
};

// The outer "Data tree" port of a nested workflow's boundary.
class TQZInputDataTreeSocket
    : public TQZImplementsForwarding<TQZTuneDataTreeSocket, TQZForwards<IQZTuneDataTreeSocket>,
                                     IQZInputDataTreeSocket> {
  QZ_CLASS(TQZInputDataTreeSocket, TQZTuneDataTreeSocket)
  QZ_PUBLISHED(TQZInputDataTreeSocket)

 public:
  using TQZForward::TQZForward;
  const TQZTypeInfo* SocketIntfType() const override {
    return TypeInfoOf<IQZInputDataTreeSocket>();
  }
};

// ---------------------------------------------------------------------------------------
// Port vendors.

class TQZCustomDataTreeOutputSocketVendor
    : public TQZOutputSocketVendorLevel<
          TQZModelOutputSocketVendor, IQZCustomDataTreeOutputSocketVendor,
          IQZCustomDataTreeOutputSocketDefVendor, IQZCustomDataTreeOutputSocket> {
  QZ_CLASS(TQZCustomDataTreeOutputSocketVendor, TQZModelOutputSocketVendor)
};

class TQZDataTreeOutputSocketVendor
    : public TQZOutputSocketVendorLevel<TQZCustomDataTreeOutputSocketVendor,
                                        IQZDataTreeOutputSocketVendor,
                                        IQZDataTreeOutputSocketDefVendor, IQZDataTreeOutputSocket> {
  QZ_CLASS(TQZDataTreeOutputSocketVendor, TQZCustomDataTreeOutputSocketVendor)
};

class TQZCachedDataTreeOutputSocketVendor
    : public TQZOutputSocketVendorOf<TQZDataTreeOutputSocketVendor,
                                     IQZCachedDataTreeOutputSocketVendor,
                                     IQZCachedDataTreeOutputSocketDefVendor,
                                     IQZCachedDataTreeOutputSocket, TQZCachedDataTreeOutputSocket> {
  QZ_CLASS(TQZCachedDataTreeOutputSocketVendor, TQZDataTreeOutputSocketVendor)
};

class TQZDerivedDataTreeOutputSocketVendor
    : public TQZOutputSocketVendorOf<
          TQZDataTreeOutputSocketVendor, IQZDerivedDataTreeOutputSocketVendor,
          IQZDerivedDataTreeOutputSocketDefVendor, IQZDerivedDataTreeOutputSocket,
          TQZDerivedDataTreeOutputSocket> {
  QZ_CLASS(TQZDerivedDataTreeOutputSocketVendor, TQZDataTreeOutputSocketVendor)
};

class TQZOutputDataTreeSocketVendor
    : public TQZOutputSocketVendorOf<
          TQZCustomDataTreeOutputSocketVendor, IQZOutputDataTreeSocketVendor,
          IQZOutputDataTreeSocketDefVendor, IQZOutputDataTreeSocket, TQZOutputDataTreeSocket> {
  QZ_CLASS(TQZOutputDataTreeSocketVendor, TQZCustomDataTreeOutputSocketVendor)
};

class TQZTuneDataTreeSocketVendor
    : public TQZTuneInputSocketVendorOf<IQZTuneDataTreeSocketVendor, IQZTuneDataTreeSocketFactory,
                                        IQZTuneDataTreeSocketDefVendor, IQZTuneDataTreeSocket,
                                        TQZTuneDataTreeSocket> {
  QZ_CLASS(TQZTuneDataTreeSocketVendor, TQZModelInputSocketVendor)
};

class TQZInputDataTreeSocketVendor
    : public TQZTuneInputSocketVendorOf<IQZInputDataTreeSocketVendor, IQZInputDataTreeSocketFactory,
                                        IQZInputDataTreeSocketDefVendor, IQZInputDataTreeSocket,
                                        TQZInputDataTreeSocket> {
  QZ_CLASS(TQZInputDataTreeSocketVendor, TQZModelInputSocketVendor)
};

// ---------------------------------------------------------------------------------------
// The vendor coupler (engine to tune tree port).

class TQZTuneDataTreeNodeDefsVendorCouplerDefVendor
    : public TQZModelEngineToSocketUniversalCouplerDefVendorOf<
          IQZTuneDataTreeNodeDefsVendorCouplerDefVendor, IQZTuneDataTreeNodeDefsVendorCouplerDef> {
  QZ_CLASS(TQZTuneDataTreeNodeDefsVendorCouplerDefVendor,
           TQZModelEngineToSocketUniversalCouplerDefVendor)
};

class TQZTuneDataTreeNodeDefsVendorCouplerVendor
    : public TQZModelEngineToSocketUniversalCouplerVendorOf<
          IQZTuneDataTreeNodeDefsVendorCouplerVendor, IQZTuneDataTreeNodeDefsVendorCoupler,
          IQZTuneDataTreeNodeDefsVendorCouplerDefVendor, IQZTuneDataTreeNodeDefsVendorCouplerPlug,
          IQZTuneDataTreeNodeDefsVendorCouplerSlot> {
  QZ_CLASS(TQZTuneDataTreeNodeDefsVendorCouplerVendor, TQZModelEngineToSocketUniversalCouplerVendor)
};

// Module initialisation: the vendors above and the configuration types of the cached, derived
// and tune ports. Finalisation withdraws them and releases the shared boundary node vendors.
void RegisterDataTreeSockets();
void FinalizeDataTreeSockets() noexcept;

}  // namespace qz
