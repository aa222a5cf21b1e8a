// The base of every data tree that flows between nodes: the state machine, the open and close
// protocol, the configuration and update brackets, the five change events, the locale settings,
// the creation of readers and the checks that a node description belongs to the tree.
//
// Open protocol (through the activation brackets, GetOperationBrackets):
//   BeginOperation -> BeginOpen: dtsOpening, OnStateChange, locale settings, the definition
//                     tree, PrepareOpen (a writable tree enters dtsEdit here)
//   ExecuteEx      -> DoOpen:    InternalOpen
//   EndOperation   -> EndOpen:   FinishOpen, dtsActive, OnStateChange, AfterOpen
// A cookie dropped without EndOperation (the open work raised) ends the operation as failed:
// InternalClose, AbortOpen and the closed state computed again (OnStateChange).
//
// TQZDataTree adds the tree of node definitions and its persistence ("NodeDefTree");
// TQZCustomWritableDataTree adds the writer and its Append/Post protocol, leaving the storage
// to subclasses:
//
//     writer->Append(root);                  // a record of the root
//     writer->SetAsString(name, "x");        // values of its leaves
//     writer->Append(item); ... writer->Post(item);   // nested or repeated records
//     writer->Post(root);
//
// Every open (and every close or failed open) ends the tree's data generation; storages hand
// it to their readers so that a reader of an earlier generation refuses to read.
//
// One thread at a time opens, closes, configures or writes a tree; readers of a tree that is no
// longer being written may be used from several threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "config/component.h"
#include "core/events/brackets.h"
#include "core/events/connection_points.h"
#include "core/text/locale_cache.h"
#include "data/data_intf.h"
#include "data/data_intf_forward.h"
#include "data/table/data_generation.h"
#include "data/table/data_source_types.h"
#include "data/tree/data_tree_types.h"
#include "data/tree/node_infos.h"

namespace qz {

inline constexpr TQZMessage<0> SDataTreeNotOpened = "Data tree is not in the opened state";
inline constexpr TQZMessage<0> SDataTreeNotClosed = "Data tree is not in the closed state";
inline constexpr TQZMessage<0> SDataTreeNotEdited = "Data tree is not in the edited state";
inline constexpr TQZMessage<0> SDataTreeEndUpdateWithoutBegin =
    "Failed to call EndUpdate method without calling BeginUpdate first";
inline constexpr TQZMessage<1> SNodeNotOfCurrentTree =
    "Description of \"%s\" node does not belong to the current tree";
inline constexpr TQZMessage<2> SNodeNotAncestor = "\"%s\" node is not ancestor of \"%s\" node";
inline constexpr TQZMessage<1> SAppendNotContainer =
    "Append calling method for \"%s\" node that is not a container or array is forbidden";
inline constexpr TQZMessage<1> SAppendBeforeParent =
    "Failed to append \"%s\" node before the parent node";
inline constexpr TQZMessage<1> SRepeatedAppend =
    "Repeated Append calling for \"%s\" node without the Post call is forbidden";
inline constexpr TQZMessage<1> SPostWithoutAppend =
    "Post method calling for \"%s\" node without the Append call is forbidden";
inline constexpr TQZMessage<1> SPostBeforeChildren =
    "Post method calling for \"%s\" node before the Post call for the child nodes is forbidden";

using TQZDataTreeNodeList = std::vector<Ref<IQZDataTreeNodeInfo>>;

// Whether a state is one of the three closed states.
constexpr bool IsClosedDataTreeState(TQZDataTreeState state) noexcept {
  return state == dtsInactive || state == dtsConfigured || state == dtsPartlyConfigured;
}

class TQZCustomDataTree : public TQZImplements<TQZComponent, IQZDataTree>,
                          protected IQZBracketedActivatableController {
  QZ_CLASS(TQZCustomDataTree, TQZComponent)

 public:
  explicit TQZCustomDataTree(TQZIntfComponent* owner = nullptr);
  TQZCustomDataTree(IUnknown* controller, TQZIntfComponent* owner);
  ~TQZCustomDataTree() override;

  TQZDataTreeState State() const noexcept { return fState.load(std::memory_order_acquire); }
  // The tree's IQZDataTree entry (unambiguous also where a derived interface repeats it).
  IQZDataTree* DataTreeIntf() noexcept { return static_cast<IQZDataTree*>(this); }
  bool Active() const noexcept { return State() == dtsActive || State() == dtsEdit; }

  // The activation brackets of the open protocol, created on first use (nil once disposed).
  Ref<IQZBracketedActivatable> GetOperationBrackets();
  // The whole open protocol at once; "Data tree is not in the closed state" unless closed.
  void Open();
  // Nothing unless dtsActive or dtsEdit. Without notify the state stays dtsClosing (used when
  // the tree is being disposed).
  void Close(bool notify = true);

  // Configuration bracket: BeginConfigure closes an open tree first; BeginConfigureChecked
  // refuses every state but the closed ones ("Data tree is not in the closed state"). One
  // EndConfigure ends the bracket however often it was begun.
  void BeginConfigure();
  void BeginConfigureChecked();
  void EndConfigure(bool silent = false);
  // The closed state from the configuration (dtsInactive once disposed); OnStateChange with
  // notify.
  void UpdateConfigState(bool notify);
  // The closed state computed again, silently and by compare-and-swap, only while the tree is
  // closed (an open, opening, closing or configuring tree keeps its state); true when stored.
  bool RefreshClosedState();

  // Update brackets over the nesting word: the outermost EndUpdate fires OnChange once when a
  // change was recorded meanwhile (and notify); "Failed to call EndUpdate method without
  // calling BeginUpdate first" without a begin.
  void BeginUpdate();
  void EndUpdate(bool notify = true);
  int32_t UpdateLevel() const noexcept { return NestingCount(fUpdateNesting.load()); }
  // A change of the data: OnDataChange now outside an update bracket, else recorded as pending
  // (reported as OnChange at the end of the bracket).
  void DataChanged();

  void EnsureLocaleSettings();
  const TQZLocaleSettings& GetLocaleSettings();
  // The cacher of the locale settings of the tree's surroundings, created on first use.
  TQZLocaleSettingsRefCacher* LocaleSettingsCacher();
  // The generation of the data: a new one at every open, ended by a close or a failed open;
  // nil before the first open.
  const Ref<TQZDataGeneration>& DataGeneration() const noexcept { return fDataGeneration; }

  // "ANodeInfo parameter of CheckOwnNodeInfo method must be initialized" for nil; "Description
  // of "%s" node does not belong to the current tree" for a node whose root is not this tree's
  // root definition.
  void CheckOwnNodeInfo(IQZDataTreeNodeInfo* nodeInfo);
  // ""%s" node is not ancestor of "%s" node" unless rootNode is node or one of its ancestors.
  void CheckAncestorNode(IQZDataTreeNodeInfo* rootNode, IQZDataTreeNodeInfo* node);

  // IQZDataTree
  bool get_Active() override { return Active(); }
  TQZDataTreeState get_State() override { return State(); }
  Ref<IQZDataTreeNodeDef> get_RootNodeDef() override { return GetRootNodeDef(); }
  Ref<IQZDataTreeReader> GetReader(const TQZDataTreeNodeList& nodes) override {
    return GetReaderEx(nodes, nullptr);
  }
  Ref<IQZDataTreeReader> GetReaderEx(const TQZDataTreeNodeList& nodes,
                                     IQZDataTreeNodeInfo* rootNode) override;
  Ref<IQZNotifyDelegateConnectionPoint> get_AfterOpen() override { return Point(fAfterOpen); }
  Ref<IQZNotifyDelegateConnectionPoint> get_BeforeClose() override { return Point(fBeforeClose); }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnStateChange() override {
    return Point(fOnStateChange);
  }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnDataChange() override { return Point(fOnDataChange); }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnChange() override { return Point(fOnChange); }
  // cosNotConfigured once disposed, else GetConfigurableStateInternal.
  TQZConfigurableObjectState GetConfigurableState() override;

  // The root definition (nil when there is none).
  virtual Ref<IQZDataTreeNodeDef> GetRootNodeDef() = 0;
  // The definition tree (nil when the tree keeps none of its own).
  virtual TQZDataTreeNodeDefTree* GetNodeDefTree() = 0;
  // Verification of a port (nothing here).
  virtual void VerifyInternal(IUnknown* context, IUnknown* owner, bool deep) {
    (void)context, (void)owner, (void)deep;
  }

 protected:
  // ----- Steps of the open protocol (base behaviour in brackets) -----
  // Last step of BeginOpen (nothing).
  virtual void PrepareOpen() {}
  // First step of a successful EndOpen (nothing).
  virtual void FinishOpen() {}
  // Step of a failed EndOpen, after InternalClose (nothing).
  virtual void AbortOpen() {}
  // The open work (nothing).
  virtual void InternalOpen(IUnknown* parentProcess) { (void)parentProcess; }
  // Releases the data of an open tree (nothing).
  virtual void InternalClose() {}
  // A change of the tree's description: nothing once disposed, else NotifyChanged.
  virtual void Changed();
  // OnChange now outside an update bracket, else recorded as pending.
  void NotifyChanged();
  // cosConfigured when the root definition has at least one sub node.
  virtual TQZConfigurableObjectState GetConfigurableStateInternal();
  // The reader over the nodes (checked already); every storage supplies its own.
  virtual Ref<IQZDataTreeReader> DoGetReader(const TQZDataTreeNodeList& nodes,
                                             IQZDataTreeNodeInfo* rootNode) = 0;

  void SetState(TQZDataTreeState value) noexcept { fState.store(value, std::memory_order_release); }
  void NotifyStateChange() { NotifyPoint(fOnStateChange); }
  void NotifyPoint(TQZNotifyDelegateConnectionPoint* point);
  // The update nesting word's own bracket, without notification (write brackets).
  void BeginUpdateNesting() { BeginNesting(fUpdateNesting); }
  // Ends one level; true on the last exit when changes were pending.
  bool EndUpdateNesting();

  // Answers the activation brackets' interfaces (IQZBracketedActivatable, IQZActivatable,
  // IQZOperationBrackets) through GetOperationBrackets.
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
  // Closes an open tree without notification, then releases the events, the brackets and the
  // locale settings.
  void DoDispose() override;
  // The tree's scope answers the locale-settings interfaces with LocaleSettingsCacher(),
  // everything else as the tree does.
  TQZInterfacesScope* CreateScope() override;

 private:
  // IQZBracketedActivatableController
  void BeginOperation() override { BeginOpen(); }
  void EndOperation(bool failed) override { EndOpen(failed); }
  void ExecuteOperation(IUnknown* context) override { InternalOpen(context); }
  void BeginOpen();
  void EndOpen(bool failed);
  void FailOpen() noexcept;
  void EndDataGeneration() noexcept;
  void EndUpdateLevel(bool notify);
  void CreatePoints();
  static Ref<IQZNotifyDelegateConnectionPoint> Point(TQZNotifyDelegateConnectionPoint* p);

  std::atomic<TQZDataTreeState> fState{dtsInactive};
  std::atomic<TQZContainedBracketedActivatableAssist*> fBrackets{nullptr};
  std::atomic<TQZLocaleSettingsRefCacher*> fLocaleCacher{nullptr};
  TQZSharedLocaleSettingsRef fLocaleSettings;
  TQZLocaleScopeOwner fScopeOwner{
      this, [this] { return IsDisposed() ? nullptr : LocaleSettingsCacher(); }};
  Ref<TQZDataGeneration> fDataGeneration;
  std::atomic<int64_t> fUpdateNesting{0};
  bool fConfiguring = false;
  TQZNotifyDelegateConnectionPoint* fAfterOpen = nullptr;
  TQZNotifyDelegateConnectionPoint* fBeforeClose = nullptr;
  TQZNotifyDelegateConnectionPoint* fOnStateChange = nullptr;
  TQZNotifyDelegateConnectionPoint* fOnDataChange = nullptr;
  TQZNotifyDelegateConnectionPoint* fOnChange = nullptr;
};

// A data tree described by a tree of node definitions of its own, persisted in "NodeDefTree".
class TQZDataTree : public TQZCustomDataTree {
  QZ_CLASS(TQZDataTree, TQZCustomDataTree)
  QZ_PUBLISHED(TQZDataTree)

 public:
  using TQZCustomDataTree::TQZCustomDataTree;

  // The definition tree, created on first use (nil once disposed). Its changes are changes of
  // the tree (Changed).
  TQZDataTreeNodeDefTree* NodeDefTree();
  TQZDataTreeNodeDefTree* GetNodeDefTree() override { return NodeDefTree(); }
  Ref<IQZDataTreeNodeDef> GetRootNodeDef() override;

  // Persistence: the definition tree in the child element "NodeDefTree".
  void LoadNodeDefTree(IQZConfigReaderElement* parent);
  void SaveNodeDefTree(IQZConfigWriterElement* parent);

 protected:
  // The factory of the definition tree: a new one owned by the data tree
  // (TQZDataTreeNodeDefTree here); trees with node kinds of their own create their class of
  // definition tree. NodeDefTree subscribes the data tree to its change events.
  virtual TQZDataTreeNodeDefTree* CreateNodeDefTree();
  // Closes without notification and frees the definition tree, then the base.
  void DoDispose() override;

 private:
  std::atomic<TQZDataTreeNodeDefTree*> fNodeDefTree{nullptr};
};

// A data tree written through IQZDataTreeWriter. The open (BeginOperation .. EndOperation)
// is the write bracket: the tree is dtsEdit from PrepareOpen on, the data changes made are
// reported once (OnDataChange) at the end of the open.
class TQZCustomWritableDataTree
    : public TQZImplementsForwarding<TQZDataTree, TQZForwards<IQZDataTree>,
                                     IQZCustomWritableDataTree, IQZDataTreeWriter> {
  QZ_CLASS(TQZCustomWritableDataTree, TQZDataTree)

 public:
  using TQZForward::TQZForward;

  // True from the first Append of a root record until its Post.
  bool Writing() const noexcept { return fWriting; }

  // IQZCustomWritableDataTree
  Ref<IQZDataTreeWriter> GetWriter() override {
    return Ref<IQZDataTreeWriter>(static_cast<IQZDataTreeWriter*>(this));
  }

  // IQZDataTreeWriter. The setters need Writing ("Data tree is not in the edited state") and
  // do not check the node; Append and Post need dtsEdit and a node of this tree.
  void SetAsBoolean(IQZDataTreeNodeInfo* node, bool value) override;
  void SetAsDateTime(IQZDataTreeNodeInfo* node, double value) override;
  void SetAsFloat(IQZDataTreeNodeInfo* node, double value) override;
  void SetAsInteger(IQZDataTreeNodeInfo* node, int64_t value) override;
  void SetAsString(IQZDataTreeNodeInfo* node, std::string_view value) override;
  // A value held by reference is followed first; Null and Empty clear the value.
  void SetAsVariant(IQZDataTreeNodeInfo* node, const Variant& value) override;
  void ClearValue(IQZDataTreeNodeInfo* node) override;
  void Append(IQZDataTreeNodeInfo* node) override;
  // The protocol errors of a Post are raised after DoPost: the storage sees every Post.
  void Post(IQZDataTreeNodeInfo* node) override;

 protected:
  // dtsEdit, OnStateChange, an update bracket held for the writing, the append states.
  void PrepareOpen() override;
  // Ends the update bracket (OnDataChange when data changed meanwhile).
  void FinishOpen() override;
  // Ends the update bracket without notification and drops the append states.
  void AbortOpen() override;

  // ----- Storage (every writable tree supplies its own) -----
  virtual void DoSetAsBoolean(IQZDataTreeNodeInfo* node, bool value) = 0;
  virtual void DoSetAsDateTime(IQZDataTreeNodeInfo* node, double value) = 0;
  virtual void DoSetAsFloat(IQZDataTreeNodeInfo* node, double value) = 0;
  virtual void DoSetAsInteger(IQZDataTreeNodeInfo* node, int64_t value) = 0;
  virtual void DoSetAsString(IQZDataTreeNodeInfo* node, std::string_view value) = 0;
  virtual void DoSetAsVariant(IQZDataTreeNodeInfo* node, const Variant& value) = 0;
  virtual void DoClearValue(IQZDataTreeNodeInfo* node) = 0;
  virtual void DoAppend(IQZDataTreeNodeInfo* node) = 0;
  virtual void DoPost(IQZDataTreeNodeInfo* node) = 0;

 private:
  struct TAppendState {
    bool Appended = false;
    int32_t OpenChildren = 0;
  };
  void CheckWriting();
  // The append state of a node of this tree (its number in the definition tree).
  TAppendState& AppendStateOf(IQZDataTreeNodeInfo* node);

  bool fWriting = false;
  bool fEditBracketOpen = false;
  std::vector<TAppendState> fAppendStates;
};

// cosConfigured in dtsActive and dtsConfigured, cosDeferred in dtsPartlyConfigured, otherwise
// what the tree's configuration says.
TQZConfigurableObjectState GetDataTreeConfigurableState(TQZCustomDataTree* tree);
// The tree's own verification with the port's arguments.
void VerifyDataTree(TQZCustomDataTree* tree, IUnknown* context, IUnknown* owner, bool deep);

// Module initialisation: the published classes.
void RegisterDataTrees();

}  // namespace qz
