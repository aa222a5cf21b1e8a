// Tuned variables: the variables a node expects on a variables input port, as the user set
// them up. Each has a name, type and usage, a default value, and optionally a source among the
// variables that arrive at the port (the incoming variables, held through an acceptor). While
// the incoming variables are active a tuned variable reads its source's value, else (and
// without a source) its default value. The node kind's vendor (IQZTuneVariablesVendor) decides
// the valid usage and data types, which variables are required and how new ones are prepared.
//
//     Owned<TQZTuneVariables> tuned = NewOwned<TQZTuneVariables>();
//     tuned->Items()->SetVendor(vendor);       // kept only as IQZTuneVariablesVendor
//     tuned->SetSourceVariables(incoming);     // links are found again by name
//     tuned->SyncWithSource();                 // adds a variable per incoming one
//     tuned->Prepare(); tuned->Open(); tuned->FinishOpen(false);
//     tuned->Items()->FindVariable("Sum")->get_AsInteger();   // the source's value
//
// The value itself is never saved, the default value is. Writing the value of a variable that
// has a source raises; writing one without a source writes its default value too.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/threads/sync.h"
#include "data/data_intf.h"
#include "data/data_intf_forward.h"
#include "data/table/derived_types.h"
#include "data/variables/variables.h"
#include "data/variables/variables_acceptor.h"

namespace qz {

class TQZTuneVariables;
class TQZTuneVariableItems;

inline constexpr TQZMessage<0> SFailedToEditSourcedVariable =
    "Failed to edit the custom variable value for which the source variable is set";
inline constexpr TQZMessage<2> SInvalidTuneUsageType =
    "Usage type \"%s\" is not valid for the configurable variable \"%s\"";

class TQZTuneVariable
    : public TQZImplementsForwarding<TQZVariable, TQZForwards<IQZEditableVariable>,
                                     IQZTuneVariable> {
  QZ_CLASS(TQZTuneVariable, TQZVariable)
  QZ_PUBLISHED(TQZTuneVariable)

 public:
  TQZTuneVariable();
  ~TQZTuneVariable() override;

  TQZTuneVariableItems* TuneItems() const noexcept;
  // The set of the owning items when it is a tuned set; nil otherwise.
  TQZTuneVariables* TuneVariables() const noexcept;

  const TQZTypedVariableContainer& DefaultValue() const noexcept { return *fDefaultValue; }
  bool HasOverride() const;
  bool ValueSynced() const noexcept { return fValueSynced.load(std::memory_order_acquire); }
  // The next read fills the value again from the source or the default.
  void ClearValueSynced() noexcept { fValueSynced.store(false, std::memory_order_release); }

  // Finds the source by its name among the incoming variables (under the source lock):
  // roCanRaiseError raises on failure, roKillUnrestored clears the name on failure.
  void UpdateSourceVariable(TQZReviveOptions options) override;
  // Forgets the link (the name stays), so that the source is found again by name.
  void DropSourceLink();
  // The live source's name becomes the recorded name.
  void RefreshSourceName();
  // Compatible: equal types, a Float variable over an Integer source, or one Variant side
  // with a typed other side.
  bool IsCompatibleSource(IQZVariableInfo* source) const;
  // The vendor's preparation, then the tune extension's.
  void InitTuneVariable();

  // Saved when the set does not synchronise automatically, when required, of a custom or
  // pattern origin, or when it carries more extensions than its mapping extension.
  bool StoreItem() const override;
  bool StoresValue() const override { return false; }
  TQZUsageType DefaultUsageToUsage(TQZUsageType requested) override;
  void GetClassExtensionVendors(std::vector<Ref<IQZExtensionVendor>>& vendors) override;
  TQZUsageType GetUsageTypeEx(bool forStore) override;
  // Converts the value, the default value and the override value.
  void SetDataType(TQZDataType value) override;
  // "Usage type \"%s\" is not valid for the configurable variable \"%s\"" when the vendor
  // does not allow the usage type, or the data type for it.
  void SetUsageType(TQZUsageType value) override;
  // Inside the collection's update bracket: the inherited copy, the link to the source (as
  // IQZVariable; a nil one clears link and name), the source's chained extensions (mode 1).
  void AssignVariableInfo(IQZVariableInfo* source, bool resetUsage) override;
  Ref<IQZTuneVariableAccessReference> GetTuneAccessReference();
  // The tune access reference, also as the editable (and so the info) access reference.
  Ref<IQZEditableVariableAccessReference> GetEditableAccessReference() override;

  // Persistence: the recorded source name (refreshed from a live source) and the default
  // value.
  std::string StoredSourceVariableName() const;
  void SetStoredSourceVariableName(const std::string& value) { fSourceVariableName = value; }
  void LoadDefaultValueElement(IQZConfigReaderElement* parent);
  void SaveDefaultValueElement(IQZConfigWriterElement* parent);

  // The override writer: writes go to the override value without checks or notification.
  void OverrideWrite(const Variant& value);
  void ResetOverride() noexcept;

  // Interfaces.
  Ref<IQZTuneVariableItems> GetTuneVariableItems() override;
  Ref<IQZTuneVariableExtension> get_Extension() override;
  Ref<IQZVariable> get_SourceVariable() override;
  std::string get_SourceVariableName() override;
  bool get_Required() override;
  void SetSourceVariable(IQZVariable* source, uint8_t mode) override;

 protected:
  const TQZTypedVariableContainer& AcquireRead(bool check, bool& locked) const override;
  void ReleaseRead(bool locked) const noexcept override;
  void BeforeWrite() override;
  void AfterWrite() override;
  void ExtensionsCreated() override;
  // Also answers IQZOverrideValueWriter (through an object of its own).
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
  void DoDispose() override;

 private:
  // The link target; nil when none or gone. hadLink tells whether a link was stored.
  Ref<IQZVariable> LinkedSource(bool& hadLink) const;
  void StoreLink(IQZVariable* source);
  // Step 3 of linking: store the link and name when they change, and report the change.
  void LinkSource(IQZVariable* source);
  void FillValue();
  IQZTuneVariablesVendor* Vendor() const noexcept;
  Ref<IQZTuneVariableExtension> TuneExtension() const;
  Ref<IQZTuneVariableExtensionAccessReference> TuneExtensionAccess() const;

  std::unique_ptr<TQZTypedVariableContainer> fDefaultValue;
  std::unique_ptr<TQZTypedVariableContainer> fOverrideValue;
  mutable std::atomic<bool> fValueSynced{false};
  mutable TQZSRWLock fValueLock;
  mutable TQZSRWLock fSourceLock;
  // Under fSourceLock: the weak link to the source and its recorded name.
  Ref<IQZVariableReference> fSourceLink;
  Ref<IQZVariable> fSourceHeld;  // a source that hands out no weak reference
  std::string fSourceVariableName;
  // Under fExtensionLock: what the current extension list gives; a caller holds its own
  // reference for a call, as a rebuilt list replaces and releases these.
  mutable TQZSRWLock fExtensionLock;
  Ref<IQZTuneVariableExtension> fTuneExtension;
  Ref<IQZTuneVariableExtensionAccessReference> fTuneExtensionAccess;
};

class TQZTuneVariableItems
    : public TQZImplementsForwarding<TQZVariableItems, TQZForwards<IQZEditableVariableItems>,
                                     IQZTuneVariableItems> {
  QZ_CLASS(TQZTuneVariableItems, TQZVariableItems)
  QZ_PUBLISHED(TQZTuneVariableItems)

 public:
  explicit TQZTuneVariableItems(TQZObject* owner = nullptr, TQZItemClass itemClass = {}) noexcept;

  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZTuneVariable>(); }
  TQZTuneVariables* TuneVariables() const noexcept { return fTuneVariables; }
  TQZTuneVariable* TuneVariableAt(int32_t index) const {
    return static_cast<TQZTuneVariable*>(GetItem(index));
  }
  TQZTuneVariable* FindTuneVariableInternal(std::string_view name) const {
    return static_cast<TQZTuneVariable*>(FindItemByNameInternal(name));
  }
  // The vendor is kept as IQZTuneVariablesVendor; another vendor is kept as nil.
  using TQZVariableItems::SetVendor;
  void SetVendor(IQZVariableInfosVendor* vendor) override;
  void SetVariablesVendor(IQZVariablesVendor* vendor) override;
  IQZTuneVariablesVendor* TuneVendor() const noexcept { return fTuneVendor.get(); }
  // The inherited set-up, then InitTuneVariable.
  void InitDefaultItem(TQZVariable* item) override;
  // "ASourceVariable parameter of TQZTuneVariableItems.AddInited method must be initialized" for
  // nil; else, in one update bracket, a new variable that takes the source's description
  // (AssignVariableInfo with the usage reset) and InitTuneVariable. When either raises, the new
  // variable is freed again and the error passes on.
  TQZTuneVariable* AddInitedInternal(IQZVariableInfo* source);

  // Interfaces.
  Ref<IQZTuneVariable> AddTuneVariable() override;
  Ref<IQZTuneVariable> AddDefaultTuneVariable() override;
  Ref<IQZTuneVariable> TuneVariableItemAt(int32_t index) override;
  Ref<IQZTuneVariable> FindTuneVariable(std::string_view name) override;
  Ref<IQZTuneVariable> TuneVariableByName(std::string_view name) override;
  Ref<IQZTuneVariablesVendor> GetTuneVariablesVendor() override { return fTuneVendor; }
  Ref<IQZTuneVariable> AddInited(IQZVariableInfo* source) override;

 protected:
  void DoDispose() override;

 private:
  TQZTuneVariables* fTuneVariables;
  Ref<IQZTuneVariablesVendor> fTuneVendor;
};

class TQZTuneVariables
    : public TQZImplementsForwarding<TQZVariables, TQZForwards<IQZEditableVariables>,
                                     IQZTuneVariables> {
  QZ_CLASS(TQZTuneVariables, TQZVariables)
  QZ_PUBLISHED(TQZTuneVariables)

 public:
  explicit TQZTuneVariables(TQZIntfComponent* owner = nullptr);
  ~TQZTuneVariables() override;

  TQZVariableItemsClass ItemsClass() const override {
    return VariableItemsClassOf<TQZTuneVariableItems>();
  }
  TQZTuneVariableItems* TuneItems() { return static_cast<TQZTuneVariableItems*>(Items()); }
  Ref<IQZConfigSchemeType> ItemsSchemeType() const override {
    return TQZTuneVariableItems::PublishedSchemeType();
  }

  // The incoming variables: before the change every tuned variable drops its link, so that it
  // is found again by name; the state follows (through the acceptor's change handler).
  void SetSourceVariables(IQZVariables* variables);
  // SynchronizeSource(assignUsage: the list is empty, syncAll: SyncThroughVariables). After
  // FollowReplacedSource it first drops the variables the new source lacks, once its variables
  // are known.
  void SyncWithSource();
  // The source was replaced by other variables (a link in place of another): the tuned
  // variables follow the new source. With SyncThroughVariables, every variable made from a
  // source variable (origin iotUnspecified, not derived) that finds no compatible variable of
  // its recorded name in the new source goes, also one marked with a usage type (which an
  // ordinary synchronisation keeps); the surviving variables keep their settings, and
  // SyncWithSource adds the new ones. A source without variables yet leaves this to the first
  // synchronisation that sees some.
  void FollowReplacedSource() noexcept { fFollowSource.store(true); }
  // A load: the variables are those of the source the stored link names (nothing to follow).
  void ForgetReplacedSource() noexcept { fFollowSource.store(false); }
  bool SyncThroughVariables() const noexcept { return fSyncThroughVariables; }
  void SetSyncThroughVariablesSilently(bool value) noexcept { fSyncThroughVariables = value; }
  bool HasSource() const noexcept { return fSourceAcceptor.Variables() != nullptr; }
  bool SourceActive() const;
  bool SourceStateIs(TQZVariablesState state) const;
  IQZVariables* SourceVariables() const noexcept { return fSourceAcceptor.Variables(); }
  // The elements of the incoming variables; nil without them.
  Ref<IQZVariableItems> SourceElements() const;
  // The synchronisation callback: an added variable is initialised, a list that got its
  // first variables is prepared by the vendor.
  void SyncItemCallback(int32_t action, IQZVariableInfo* source, TQZVariable* variable);

  // Resolves every source with raising and makes every value read afresh.
  void Prepare() override;
  // Loads, then resolves every source without raising.
  void LoadConfig(IQZConfigReaderElement* reader) override;
  TQZVariablesState GetConfigurableState() override;

  // Interfaces (the variables' members answered as the base does, through the mixin).
  Ref<IQZTuneVariableItems> GetTuneElements() override;
  Ref<IQZTuneVariable> TuneVariableAt(int32_t index) override;
  Ref<IQZVariables> get_SourceVariables() override { return fSourceAcceptor.GetVariables(); }
  bool get_SyncThroughVariables() override { return fSyncThroughVariables; }
  void set_SyncThroughVariables(bool value) override;
  void SynchronizeSource(bool assignUsage, bool syncAll) override;
  // IQZTuneVariables' own check, answered as the variables' one.
  void Verify(IUnknown* context, IUnknown* owner, bool deep) override {
    TQZVariables::Verify(context, owner, deep);
  }

 protected:
  void DoEdit(bool first) override;
  void DoPost(bool notify) override;
  void DoClose(bool notify) override;
  void DoDispose() override;

 private:
  void SourceChanged() { UpdateState(true); }
  template <class F>
  void ForEachVariable(F&& f);

  // The step of FollowReplacedSource once the new source's variables are known.
  void DropVariablesTheSourceLacks();

  TQZEditableVariablesAcceptor fSourceAcceptor;
  bool fSyncThroughVariables = true;
  std::atomic<bool> fFollowSource{false};  // a replaced source whose variables are still followed
};

// The access reference of a tuned variable: it hands out the target's IQZTuneVariable; nothing
// (nil) once the target is gone.
class TQZTuneVariableAccessReference
    : public TImplements<TQZCustomReference, IQZTuneVariableAccessReference> {
  QZ_CLASS(TQZTuneVariableAccessReference, TQZCustomReference)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  Ref<IQZVariableInfo> GetVariableInfo() override { return TryGetTarget().As<IQZVariableInfo>(); }
  Ref<IUnknown> GetScope() override;
  void NotifyChanged() override;
  Ref<IQZVariable> GetVariable() override { return TryGetTarget().As<IQZVariable>(); }
  Ref<IQZNotifyDelegateConnectionPoint> GetOnDataTypeChange() override;
  Ref<IQZEditableVariable> GetEditableVariable() override {
    return TryGetTarget().As<IQZEditableVariable>();
  }
  void AssignVariableInfo(IQZVariableInfo* source, bool resetUsage) override;
  Ref<IQZTuneVariable> GetTuneVariable() override { return TryGetTarget().As<IQZTuneVariable>(); }
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZTuneVariableAccessReference*>(this));
  }

 private:
  TQZTuneVariable* LiveVariable(Ref<IUnknown>& hold);
};

// Module initialisation: the published classes.
void RegisterTuneVariables();

}  // namespace qz
