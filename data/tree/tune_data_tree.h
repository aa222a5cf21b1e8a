// The tuned data tree: the tree a node sees on a data-tree input port. It holds the node
// definitions the node expects (TQZTuneDataTreeNodeDef) and maps each of them onto a node of
// the actual input tree, which it receives through a data-tree acceptor. A mapping is recorded
// by name (by path for a root definition over an inner input node), resolved lazily, tested for
// compatibility and kept in step with the input tree while SyncTreeNodes is on. The node kind's
// tuning vendor (IQZTuneDataTreeNodeDefsVendor) decides the valid usage types, the required
// definitions and the defaults. Readers of the tuned tree read the input tree through the
// mapping.
//
//     Owned<TQZTuneDataTree> tuned = NewOwned<TQZTuneDataTree>();
//     tuned->SetNodeDefsVendor(vendor);          // kept only as IQZTuneDataTreeNodeDefsVendor
//     tuned->SetInputDataTree(input);            // mappings are found again by name
//     tuned->SyncWithSource();                   // a definition per input node
//     tuned->Open();
//     Ref<IQZDataTreeReader> r = tuned->GetReader({defA});   // reads input's node A
//
// A definition's mapping moves between unmapped (no name), named (a name, not resolved),
// resolved (a weak link to the input node) and named again once the input node is gone or
// another input tree is connected.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "core/threads/sync.h"
#include "data/data_intf.h"
#include "data/data_intf_forward.h"
#include "data/extensions/extensions.h"
#include "data/tree/data_tree.h"
#include "data/tree/data_tree_acceptor.h"
#include "data/tree/node_defs_sync.h"
#include "data/tree/node_infos.h"

namespace qz {

class TQZTuneDataTree;
class TQZTuneDataTreeNodeDefs;
class TQZTuneDataTreeNodeDefTree;

// One use of a tuned tree's definitions: it holds the section of their tree (nothing for a
// definition outside one). A synchronisation with the input holds it throughout, every read
// or change through the definitions' interfaces for its call, so that a reader on another
// thread (a session's editor, a run of the node) finds the definitions of one input whole.
class TQZTuneDataTreeDefsEntry {
 public:
  explicit TQZTuneDataTreeDefsEntry(const TQZTuneDataTreeNodeDefTree* tree);
  ~TQZTuneDataTreeDefsEntry();
  TQZTuneDataTreeDefsEntry(const TQZTuneDataTreeDefsEntry&) = delete;
  TQZTuneDataTreeDefsEntry& operator=(const TQZTuneDataTreeDefsEntry&) = delete;

 private:
  TQZCriticalSection* fSection;
};

// A change through the definitions' interfaces: the tuned tree's update bracket around a use of
// the section, so that OnChange is told after the section is let go (not when the change
// raises).
class TQZTuneDataTreeDefsChange {
 public:
  explicit TQZTuneDataTreeDefsChange(const TQZTuneDataTreeNodeDefTree* tree);
  ~TQZTuneDataTreeDefsChange() noexcept(false);
  TQZTuneDataTreeDefsChange(const TQZTuneDataTreeDefsChange&) = delete;
  TQZTuneDataTreeDefsChange& operator=(const TQZTuneDataTreeDefsChange&) = delete;

 private:
  TQZTuneDataTree* fOwner;
  const int fExceptions;
  std::optional<TQZTuneDataTreeDefsEntry> fEntry;
};

// A walk over the definitions below node (a tuned definition, else nothing is held) that is to
// see them whole: the section is held from here to the end of the scope, inside the tuned
// tree's update bracket (a mapping resolved on the way is told after the section is let go).
class TQZTuneDataTreeReading : public TQZTuneDataTreeDefsChange {
 public:
  explicit TQZTuneDataTreeReading(IQZDataTreeNodeInfo* node);
  explicit TQZTuneDataTreeReading(IQZDataTree* tree);
};

// The interface members of the tuned definitions and their collections, each inside a use of
// the definitions' tree: reads hold its section; changes also bracket the tuned tree's updates
// around it, so that its change notice is told once the section is let go.
#define QZ_TUNE_DEFS_READ(Ret, Name, Params, Args)            \
  Ret Name Params override {                                  \
    const ::qz::TQZTuneDataTreeDefsEntry entry_(GuardTree()); \
    return TuneDefsBase::Name Args;                           \
  }
#define QZ_TUNE_DEFS_CHANGE(Ret, Name, Params, Args)            \
  Ret Name Params override {                                    \
    const ::qz::TQZTuneDataTreeDefsChange change_(GuardTree()); \
    return TuneDefsBase::Name Args;                             \
  }

class TQZTuneDataTreeNodeDef : public TQZImplements<TQZDataTreeNodeDef, IQZTuneDataTreeNodeDef> {
  QZ_CLASS(TQZTuneDataTreeNodeDef, TQZDataTreeNodeDef)
  QZ_PUBLISHED(TQZTuneDataTreeNodeDef)

 public:
  using TuneDefsBase = TQZDataTreeNodeDef;
  const TQZTuneDataTreeNodeDefTree* GuardTree() const noexcept { return TuneTree(); }
  QZ_TUNE_DEFS_READ(int32_t, get_Index, (), ())
  QZ_TUNE_DEFS_READ(::qz::Ref<::qz::IQZItems>, GetItemParent, (), ())
  QZ_TUNE_DEFS_READ(std::string, get_Name, (), ())
  QZ_TUNE_DEFS_READ(::qz::Ref<::qz::IQZNamedItems>, GetNamedParent, (), ())
  QZ_TUNE_DEFS_READ(::qz::Ref<::qz::IQZCollection>, get_Collection, (), ())
  QZ_TUNE_DEFS_READ(std::string, get_DisplayName, (), ())
  QZ_TUNE_DEFS_READ(int32_t, get_ID, (), ())
  QZ_TUNE_DEFS_READ(Ref<IQZDataTreeNodeInfos>, get_SubNodes, (), ())
  QZ_TUNE_DEFS_READ(Ref<IQZDataTreeNodeInfo>, get_ParentNode, (), ())
  QZ_TUNE_DEFS_READ(Ref<IQZDataTreeNodeInfo>, get_Root, (), ())
  QZ_TUNE_DEFS_READ(bool, get_IsRoot, (), ())
  QZ_TUNE_DEFS_READ(TQZDataType, get_DataType, (), ())
  QZ_TUNE_DEFS_READ(TQZDataKind, get_DataKind, (), ())
  QZ_TUNE_DEFS_READ(TQZUsageType, get_DefaultUsageType, (), ())
  QZ_TUNE_DEFS_READ(TQZUsageType, get_UsageType, (), ())
  QZ_TUNE_DEFS_READ(bool, get_Usable, (), ())
  QZ_TUNE_DEFS_READ(TQZItemOriginType, get_OriginType, (), ())
  QZ_TUNE_DEFS_READ(bool, get_IsArray, (), ())
  QZ_TUNE_DEFS_READ(bool, get_IsContainer, (), ())
  QZ_TUNE_DEFS_READ(Ref<IQZDataTreeNodeInfosVendor>, get_Vendor, (), ())
  QZ_TUNE_DEFS_READ(int32_t, get_NodeToken, (), ())
  QZ_TUNE_DEFS_READ(Ref<IQZExtensionsEx>, get_Extensions, (), ())
  QZ_TUNE_DEFS_CHANGE(void, set_DisplayName, (std::string_view v), (v))
  QZ_TUNE_DEFS_CHANGE(void, set_Index, (int32_t v), (v))
  QZ_TUNE_DEFS_CHANGE(void, set_Name, (std::string_view v), (v))
  QZ_TUNE_DEFS_READ(Ref<IQZDataTreeNodeDefs>, GetSubNodeDefs, (), ())
  QZ_TUNE_DEFS_READ(Ref<IQZDataTreeNodeDef>, GetParentNodeDef, (), ())
  QZ_TUNE_DEFS_READ(Ref<IQZDataTreeNodeDef>, GetRootNodeDef, (), ())
  QZ_TUNE_DEFS_CHANGE(void, set_DataType, (TQZDataType v), (v))
  QZ_TUNE_DEFS_CHANGE(void, set_DataKind, (TQZDataKind v), (v))
  QZ_TUNE_DEFS_CHANGE(void, set_DefaultUsageType, (TQZUsageType v), (v))
  QZ_TUNE_DEFS_CHANGE(void, set_UsageType, (TQZUsageType v), (v))
  QZ_TUNE_DEFS_CHANGE(void, set_Usable, (bool v), (v))
  QZ_TUNE_DEFS_CHANGE(void, set_OriginType, (TQZItemOriginType v), (v))
  QZ_TUNE_DEFS_CHANGE(void, set_IsArray, (bool v), (v))
  QZ_TUNE_DEFS_CHANGE(void, set_IsContainer, (bool v), (v))
  QZ_TUNE_DEFS_READ(Ref<IQZDataTreeNodeDefsVendor>, GetNodeDefsVendor, (), ())

  TQZTuneDataTreeNodeDef* TuneParent() const noexcept;
  TQZTuneDataTreeNodeDefs* TuneSubNodes() const noexcept;
  TQZTuneDataTreeNodeDefTree* TuneTree() const noexcept;
  // The tuned data tree the definition belongs to; nil outside one.
  TQZTuneDataTree* OwningTuneDataTree() const noexcept;
  IQZTuneDataTreeNodeDefsVendor* TuneVendor() const noexcept;

  // Finds the input node again by the recorded name (under the mapping lock); never raises. A
  // name that does not resolve stays recorded, so that a later input tree may satisfy it.
  // onlyWhenMissing leaves a live link alone (the lazy resolution of a read).
  void ResolveInputNodeInfo(bool onlyWhenMissing = false);
  // Forgets the link (the name stays), so that the input node is found again by name.
  void DropInputLink();
  // The name the input node is recorded under: its name under a parent or for an input root,
  // else its path.
  std::string InputNameOf(IQZDataTreeNodeInfo* info) const;
  // Forgets the cached Required of this definition and its ancestors.
  void InvalidateRequired() noexcept;
  // Forgets the cached Required of this definition and its whole subtree.
  void ResetRequiredTree() noexcept;
  // The vendor's defaults, then the tuning extension's preparation.
  void PrepareDefaults();

  // Choosing a usage type for a proposal: with a vendor, ChooseTuneUsageType over the vendor's
  // valid usage types and the node constraints.
  TQZUsageType CorrectUsageType(TQZUsageType value) override;
  // Adds the shared mapping extension vendor: every tuned definition carries the mapping.
  void GetOwnExtensionVendors(std::vector<Ref<IQZExtensionVendor>>& vendors) override;
  // The stored usage type adjusted by the vendor, then by the tuning extension. With stored a
  // raising adjustment is logged and the value reached so far answered; otherwise it raises.
  TQZUsageType GetUsageTypeEx(bool stored) override;
  // "Usage type "%s" is not valid for the configurable node "%s"" when the vendor does not
  // allow the usage type or its node constraints refuse the node's type or kind.
  void SetUsageType(TQZUsageType value) override;
  // Inside the collection's update bracket: the inherited assignment, then the definition is
  // mapped onto source (no compatibility test).
  void AssignNodeInfo(IQZDataTreeNodeInfo* source, bool resetUsageType, bool recursive) override;
  Ref<IQZDataTreeNodeDefAccessReference> GetNodeDefAccessReference() override;
  virtual Ref<IQZTuneDataTreeNodeDefAccessReference> GetTuneNodeDefAccessReference();
  // Saved when the tree does not synchronise automatically, when required, of a custom or
  // pattern origin, or when the extensions hold settings beside the mapping extension (whose
  // lookup raises when it is missing).
  bool StoreItem() const override;
  // The sub definitions are written with their own collection's type.
  Ref<IQZConfigSchemeType> SubNodesSchemeType() const override;

  // Persistence: the recorded name (a live input node's current one) and the silent store of a
  // loaded one, which drops the link.
  std::string SavedInputNodeInfoName() const;
  void StoreInputNodeInfoName(std::string_view value);

  // Interfaces.
  Ref<IQZTuneDataTreeNodeDefs> GetTuneSubNodes() override;
  Ref<IQZTuneDataTreeNodeDef> GetTuneParentNode() override;
  Ref<IQZTuneDataTreeNodeDef> GetTuneRoot() override;
  Ref<IQZTuneDataTreeNodeDefExtension> get_Extension() override;
  Ref<IQZDataTreeNodeInfo> get_InputNodeInfo() override;
  std::string get_InputNodeInfoName() override;
  // True for the root; else for a usage type other than unspecified and useless, or when a
  // sub definition is required. Cached until a change of the definition or its subtree.
  bool get_Required() override;
  Ref<IQZTuneDataTreeNodeDefsVendor> GetTuneNodeDefsVendor() override;
  // Raises "%s node type is not compatible with %s source node type" for an incompatible
  // node; otherwise records it (nil unmaps).
  void SetInputNodeInfo(IQZDataTreeNodeInfo* info) override;

 protected:
  void ExtensionsCreated() override;
  void DoDispose() override;

 private:
  // The link target; nil when none or gone. hadLink tells whether a link was stored.
  Ref<IQZDataTreeNodeInfo> LinkedInput(bool& hadLink) const;
  // Under the mapping lock.
  void StoreLink(IQZDataTreeNodeInfo* info);
  // Records info (nil unmaps) when it differs from the link, or name and link disagree, and
  // reports the change.
  void LinkInput(IQZDataTreeNodeInfo* info);
  bool UsageFits(IQZTuneDataTreeNodeDefsVendor* vendor, TQZUsageType usage);
  Ref<IQZTuneDataTreeNodeDefExtension> TuneExtension() const { return fTuneExtension.Extension(); }
  Ref<IQZTuneDataTreeNodeDefExtensionAccessReference> TuneExtensionAccess() const {
    return fTuneExtension.AccessReference();
  }

  // Under fMappingLock: the weak link to the input node and the recorded name.
  mutable TQZSRWLock fMappingLock;
  Ref<IQZDataTreeNodeInfoReference> fInputLink;
  Ref<IQZDataTreeNodeInfo> fInputHeld;  // an input node that hands out no weak reference
  std::string fInputNodeInfoName;
  // What the current extension list gives (a rebuilt list replaces it).
  TQZExtensionSlot<IQZTuneDataTreeNodeDefExtension, IQZTuneDataTreeNodeDefExtensionAccessReference>
      fTuneExtension;
  std::atomic<bool> fRequiredCached{false};
  std::atomic<bool> fRequiredValue{false};
};

class TQZTuneDataTreeNodeDefs : public TQZImplements<TQZDataTreeNodeDefs, IQZTuneDataTreeNodeDefs> {
  QZ_CLASS(TQZTuneDataTreeNodeDefs, TQZDataTreeNodeDefs)
  QZ_PUBLISHED(TQZTuneDataTreeNodeDefs)

 public:
  explicit TQZTuneDataTreeNodeDefs(TQZObject* owner = nullptr, TQZItemClass itemClass = {}) noexcept
      : TQZImplements(owner, itemClass) {}
  using TuneDefsBase = TQZDataTreeNodeDefs;
  const TQZTuneDataTreeNodeDefTree* GuardTree() const noexcept;
  QZ_TUNE_DEFS_READ(int32_t, get_Count, (), ())
  QZ_TUNE_DEFS_READ(Ref<IUnknown>, getItem, (int32_t i), (i))
  QZ_TUNE_DEFS_READ(bool, Contains, (IUnknown * item), (item))
  QZ_TUNE_DEFS_READ(int32_t, IndexOf, (IUnknown * item), (item))
  QZ_TUNE_DEFS_READ(int32_t, GetListItemIndex, (IUnknown * item), (item))
  QZ_TUNE_DEFS_READ(Ref<IQZItem>, ItemAt, (int32_t i), (i))
  QZ_TUNE_DEFS_READ(bool, ContainsItem, (IQZItem * item), (item))
  QZ_TUNE_DEFS_READ(int32_t, IndexOfItem, (IQZItem * item), (item))
  QZ_TUNE_DEFS_READ(int32_t, GetItemIndex, (IQZItem * item), (item))
  QZ_TUNE_DEFS_READ(Ref<IQZNamedItem>, NamedItemAt, (int32_t i), (i))
  QZ_TUNE_DEFS_READ(Ref<IQZNamedItem>, FindNamedItem, (std::string_view n), (n))
  QZ_TUNE_DEFS_READ(Ref<IQZNamedItem>, NamedItemByName, (std::string_view n), (n))
  QZ_TUNE_DEFS_READ(bool, Exists, (std::string_view n), (n))
  QZ_TUNE_DEFS_READ(int32_t, IndexByName, (std::string_view n), (n))
  QZ_TUNE_DEFS_READ(int32_t, GetItemIndexByName, (std::string_view n), (n))
  QZ_TUNE_DEFS_READ(Ref<IQZCollectionItem>, CollectionItemAt, (int32_t i), (i))
  QZ_TUNE_DEFS_READ(Ref<IQZCollectionItem>, FindCollectionItem, (std::string_view n), (n))
  QZ_TUNE_DEFS_READ(Ref<IQZCollectionItem>, CollectionItemByName, (std::string_view n), (n))
  QZ_TUNE_DEFS_READ(Ref<IQZDataTreeNodeInfo>, NodeInfoAt, (int32_t i), (i))
  QZ_TUNE_DEFS_READ(Ref<IQZDataTreeNodeInfo>, FindNodeInfo, (std::string_view n), (n))
  QZ_TUNE_DEFS_READ(Ref<IQZDataTreeNodeInfo>, NodeInfoByName, (std::string_view n), (n))
  QZ_TUNE_DEFS_READ(Ref<IQZDataTreeNodeInfo>, GetOwnerNodeInfo, (), ())
  QZ_TUNE_DEFS_READ(Ref<IQZDataTreeNodeInfo>, GetRootNodeInfo, (), ())
  QZ_TUNE_DEFS_READ(Ref<IQZDataTreeNodeDef>, GetOwnerNodeDef, (), ())
  QZ_TUNE_DEFS_READ(Ref<IQZDataTreeNodeDef>, GetRootNodeDef, (), ())
  QZ_TUNE_DEFS_CHANGE(Ref<IQZDataTreeNodeDef>, AddNodeDef, (), ())
  QZ_TUNE_DEFS_CHANGE(Ref<IQZDataTreeNodeDef>, AddDefault, (), ())
  QZ_TUNE_DEFS_READ(Ref<IQZDataTreeNodeDef>, NodeDefAt, (int32_t i), (i))
  QZ_TUNE_DEFS_READ(Ref<IQZDataTreeNodeDef>, FindNodeDef, (std::string_view n), (n))
  QZ_TUNE_DEFS_READ(Ref<IQZDataTreeNodeDef>, NodeDefByName, (std::string_view n), (n))
  // Also the collection's own clearing, deletion and move (one virtual each).
  QZ_TUNE_DEFS_CHANGE(void, Clear, (), ())
  QZ_TUNE_DEFS_CHANGE(void, Delete, (int32_t i), (i))
  QZ_TUNE_DEFS_CHANGE(void, DeleteNodeDef, (IQZDataTreeNodeDef * item), (item))
  QZ_TUNE_DEFS_CHANGE(void, Move, (int32_t from, int32_t to), (from, to))

  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZTuneDataTreeNodeDef>(); }
  TQZTuneDataTreeNodeDef* TuneDefAt(int32_t index) const {
    return static_cast<TQZTuneDataTreeNodeDef*>(GetItem(index));
  }
  TQZTuneDataTreeNodeDef* AddTuneDef() { return static_cast<TQZTuneDataTreeNodeDef*>(Add()); }
  // "AInputNodeInfo parameter of ... AddInited method must be initialized" for nil; else, in an
  // update bracket, a new definition initialised from the input node (usage reset, recursive
  // as asked), mapped onto it and prepared; a failed initialisation deletes it again.
  TQZTuneDataTreeNodeDef* AddInitedDef(IQZDataTreeNodeInfo* inputNode, bool recursive);

  // Interfaces.
  Ref<IQZTuneDataTreeNodeDef> GetOwnerTuneNodeDef() override;
  Ref<IQZTuneDataTreeNodeDef> GetRootTuneNodeDef() override;
  Ref<IQZTuneDataTreeNodeDef> AddTuneNodeDef() override;
  Ref<IQZTuneDataTreeNodeDef> AddDefaultTuneNodeDef() override;
  Ref<IQZTuneDataTreeNodeDef> TuneNodeDefAt(int32_t index) override;
  Ref<IQZTuneDataTreeNodeDef> FindTuneNodeDef(std::string_view name) override;
  Ref<IQZTuneDataTreeNodeDef> TuneNodeDefByName(std::string_view name) override;
  Ref<IQZTuneDataTreeNodeDef> AddInited(IQZDataTreeNodeInfo* inputNode, bool recursive) override;
};

// The definitions of a tuned data tree: its owner is the tuned tree (nil for another owner), its
// vendor is kept only as IQZTuneDataTreeNodeDefsVendor.
class TQZTuneDataTreeNodeDefTree : public TQZDataTreeNodeDefTree {
  QZ_CLASS(TQZTuneDataTreeNodeDefTree, TQZDataTreeNodeDefTree)

 public:
  explicit TQZTuneDataTreeNodeDefTree(TQZIntfComponent* owner = nullptr);
  TQZItemClass GetNodeClass() const override { return ItemClassOf<TQZTuneDataTreeNodeDef>(); }
  TQZTreeNodesClass GetNodesClass() const override {
    return NodesClassOf<TQZTuneDataTreeNodeDefs>();
  }
  TQZTuneDataTreeNodeDef* RootTuneDef() const noexcept {
    return static_cast<TQZTuneDataTreeNodeDef*>(Root());
  }
  TQZTuneDataTree* TuneOwner() const noexcept { return fOwner; }
  IQZTuneDataTreeNodeDefsVendor* TuneVendor() const noexcept { return fTuneVendor.get(); }
  // The section of the definitions (TQZTuneDataTreeDefsEntry).
  TQZCriticalSection& DefsSection() const noexcept { return fDefsSection; }

  // Keeps the vendor only as IQZTuneDataTreeNodeDefsVendor (nil when it lacks that); every
  // cached Required is forgotten.
  void SetNodeDefsVendor(IQZDataTreeNodeDefsVendor* vendor) override;
  // The defaults of a new definition, its type and kind set before its usage types, so that a
  // vendor whose usage types admit no node without a value type does not refuse it.
  void InitNewNodeDef(TQZDataTreeNodeDef* nodeDef) override;
  // A change of a definition forgets the cached Required of the definition and its ancestors;
  // so does an addition or removal below a definition.
  void Changed(TQZObject* first, TQZObject* second) override;
  void NodeNotify(TQZTreeNode* node, TQZTreeNodeAction action) override;
  // The root is written with the tuned definitions' own type.
  Ref<IQZConfigSchemeType> RootSchemeType() const override;

 protected:
  void DoDispose() override;

 private:
  TQZTuneDataTree* fOwner;
  Ref<IQZTuneDataTreeNodeDefsVendor> fTuneVendor;
  mutable TQZCriticalSection fDefsSection;
};

class TQZTuneDataTree
    : public TQZImplementsForwarding<TQZDataTree, TQZForwards<IQZDataTree>, IQZTuneDataTree> {
  QZ_CLASS(TQZTuneDataTree, TQZDataTree)
  QZ_PUBLISHED(TQZTuneDataTree)

 public:
  explicit TQZTuneDataTree(TQZIntfComponent* owner = nullptr);
  TQZTuneDataTree(IUnknown* controller, TQZIntfComponent* owner);

  // The definition tree (nil once disposed) and its root.
  TQZTuneDataTreeNodeDefTree* TuneNodeDefTree();
  TQZTuneDataTreeNodeDef* RootTuneDef();
  // The definitions' vendor (kept only as IQZTuneDataTreeNodeDefsVendor).
  void SetNodeDefsVendor(IUnknown* vendor);
  IQZTuneDataTreeNodeDefsVendor* NodeDefsVendor();

  // The input tree: before the change every definition drops its resolved link (not while
  // the tree is being disposed), so that it is found again by name; then the configurable
  // state is computed again (when closed) and OnChange fires. False when it is connected
  // already.
  bool SetInputDataTree(IQZDataTree* tree);
  IQZDataTree* InputTree() const noexcept { return fAcceptor ? fAcceptor->Tree() : nullptr; }
  bool HasInput() const noexcept { return InputTree() != nullptr; }
  bool InputActive() const;
  TQZDataTreeAcceptor* Acceptor() const noexcept { return fAcceptor.get(); }

  bool SyncTreeNodes() const noexcept { return fSyncTreeNodes; }
  void SetSyncTreeNodesSilently(bool value) noexcept { fSyncTreeNodes = value; }
  bool SkipRootNodeInPublishInfo() const noexcept { return fSkipRootNodeInPublishInfo; }
  void SetSkipRootNodeInPublishInfoSilently(bool value) noexcept {
    fSkipRootNodeInPublishInfo = value;
  }
  // SynchronizeSource(the root definition has no sub definitions, SyncTreeNodes). After
  // FollowReplacedInput it first drops the definitions the new input lacks, once its nodes are
  // known.
  void SyncWithSource();
  // The input was replaced by another tree (a link in place of another): the definitions
  // follow the new input's nodes. With SyncTreeNodes, every definition made from an input node
  // (not of custom or pattern origin, not derived) that finds no compatible node of its
  // recorded name in the new input goes with the definitions below it, also one marked with a
  // usage type (which an ordinary synchronisation keeps); a root that finds no root in the new
  // input loses its sub definitions. The surviving definitions keep their settings, and
  // SyncWithSource adds the new nodes. An input whose root has no sub nodes yet leaves this to
  // the first synchronisation that sees some.
  void FollowReplacedInput() noexcept { fFollowInput.store(true); }
  // A load: the definitions are those of the input the stored link names (nothing to follow).
  void ForgetReplacedInput() noexcept { fFollowInput.store(false); }

  // The report of a synchronisation: a definition appended for an input node is prepared; a
  // root that got its first sub definitions has the vendor prepare the root definition.
  virtual void NodeDefSynchronized(int32_t kind, IQZDataTreeNodeInfo* source,
                                   TQZDataTreeNodeDef* nodeDef);

  // IQZTuneDataTree
  Ref<IQZTuneDataTreeNodeDef> GetTuneRootNodeDef() override;
  Ref<IQZDataTree> get_InputDataTree() override;
  bool get_SyncTreeNodes() override { return fSyncTreeNodes; }
  void set_SyncTreeNodes(bool value) override;
  bool get_SkipRootNodeInPublishInfo() override { return fSkipRootNodeInPublishInfo; }
  void set_SkipRootNodeInPublishInfo(bool value) override;
  // SyncNodeDefs with the input tree's root (nil without an input tree); required definitions
  // (the vendor's GetNodeDefRequired) are neither re-initialised nor deleted.
  void SynchronizeSource(bool resetUsageType, bool fullSync) override;
  void ResetRequired() override;
  void Verify(IUnknown* context, IUnknown* owner, bool deep) override {
    VerifyDataTree(this, context, owner, deep);
  }

 protected:
  TQZDataTreeNodeDefTree* CreateNodeDefTree() override;
  // Without an input tree: cosDeferred when the root has sub definitions, else
  // cosNotConfigured; with one and sub definitions: the check of every definition's mapping;
  // with one and none: cosDeferred while SyncTreeNodes and the input is closed or has nodes.
  TQZConfigurableObjectState GetConfigurableStateInternal() override;
  // The input tree's reader over the input nodes the definitions are mapped onto (the root: the
  // root definition's input node, nil for the input root); "Data tree is not in the opened
  // state" without an input tree.
  Ref<IQZDataTreeReader> DoGetReader(const TQZDataTreeNodeList& nodes,
                                     IQZDataTreeNodeInfo* rootNode) override;
  // Frees the acceptor (ending its subscriptions to the input) first.
  void DoDispose() override;

 private:
  void CreateAcceptor();
  void InputChanged();
  TQZConfigurableObjectState CheckNode(TQZTuneDataTreeNodeDef* def, bool inputActive);
  template <class F>
  void ForEachDef(F&& f);

  // The step of FollowReplacedInput once the new input's nodes are known.
  void DropNodeDefsTheInputLacks();

  std::unique_ptr<TQZDataTreeAcceptor> fAcceptor;
  bool fSyncTreeNodes = true;
  std::atomic<bool> fFollowInput{false};  // a replaced input whose nodes are still followed
  bool fSkipRootNodeInPublishInfo = false;
};

// The access reference of a tuned definition: it hands out the target's IQZTuneDataTreeNodeDef;
// nothing (nil) once the target is gone.
class TQZTuneDataTreeNodeDefAccessReference
    : public TImplements<TQZCustomReference, IQZTuneDataTreeNodeDefAccessReference> {
  QZ_CLASS(TQZTuneDataTreeNodeDefAccessReference, TQZCustomReference)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  void GetNodeInfo(Ref<IQZDataTreeNodeInfo>& nodeInfo) override {
    nodeInfo = TryGetTarget().As<IQZDataTreeNodeInfo>();
  }
  void GetScope(Ref<IQZInterfacesScope>& scope) override;
  Ref<IQZInterfacesScope> get_Scope() override {
    Ref<IQZInterfacesScope> scope;
    GetScope(scope);
    return scope;
  }
  void NotifyChanged(bool allItems) override;
  void GetNodeDef(Ref<IQZDataTreeNodeDef>& nodeDef) override {
    nodeDef = TryGetTarget().As<IQZDataTreeNodeDef>();
  }
  void AssignNodeInfo(IQZDataTreeNodeInfo* source, bool resetUsageType, bool recursive) override;
  void GetTuneNodeDef(Ref<IQZTuneDataTreeNodeDef>& nodeDef) override {
    nodeDef = TryGetTarget().As<IQZTuneDataTreeNodeDef>();
  }
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZTuneDataTreeNodeDefAccessReference*>(this));
  }

 protected:
  // The target's IQZTuneDataTreeNodeDef (and its ancestors) while it lives.
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;

 private:
  TQZTuneDataTreeNodeDef* LiveDef(Ref<IUnknown>& hold);
};

// Module initialisation: the published classes; finalisation releases the shared mapping
// extension vendor and the scheme types.
void RegisterTuneDataTrees();
void FinalizeTuneDataTrees() noexcept;

}  // namespace qz
