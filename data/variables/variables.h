// Variables: named, typed items that each hold one value (possibly null), and the set that owns
// them with its states and editing bracket.
//
//     Owned<TQZVariables> vars = NewOwned<TQZVariables>();   // vsConfigured, not readable
//     vars->Edit();                                          // vsEdit: readable and writable
//     auto* sum = vars->Items()->AddVariable();
//     sum->SetName("Sum");
//     sum->SetAsInteger(5);
//     vars->Post();                                          // back to vsConfigured
//     vars->Open();
//     vars->FinishOpen(false);                               // vsActive: readable
//     vars->Substitute("Total: %Sum%");                      // "Total: 5"
//
// A variable whose collection belongs to no variables set skips the state checks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "config/component.h"
#include "config/config_intf_forward.h"
#include "core/events/connection_points.h"
#include "core/text/locale_cache.h"
#include "core/threads/atomics.h"
#include "core/values/typed_vars.h"
#include "data/data_intf_forward.h"
#include "data/table/item_infos.h"
#include "data/variables/variable_infos.h"
#include "data/variables/variables_types.h"

namespace qz {

class TQZVariables;
class TQZVariableItems;
class TQZCustomVariables;
class TQZVariableReference;
class TQZEditableVariableAccessReference;

inline constexpr TQZMessage<0> SVariablesNotActive = "Variables not active";
inline constexpr TQZMessage<0> SVariablesNotEditable = "Variables not editable";
inline constexpr TQZMessage<0> SVariablesAlreadyEditing =
    "Variables already in the editing process";
inline constexpr TQZMessage<0> SVariablesEndUpdateWithoutBegin =
    "Failed to call EndUpdate method without calling BeginUpdate first";

// A variable info holding a typed value in the container of its data type. It answers its
// value interfaces itself (IQZValue, IQZEditableValue, IQZValueWriter).
class TQZVariable
    : public TQZImplementsForwarding<TQZVariableInfo, TQZForwards<IQZVariableInfo>,
                                     IQZEditableVariable, IQZEditableValue, IQZValueWriter> {
  QZ_CLASS(TQZVariable, TQZVariableInfo)
  QZ_PUBLISHED(TQZVariable)

 public:
  TQZVariable();
  ~TQZVariable() override;

  // The set of the owning collection; nil outside one.
  TQZVariables* Variables() const noexcept;
  // "Variables not active" when the owning set is not active; every read asks it first.
  virtual void CheckActive() const;

  // Reads (checked against the set's state).
  Variant get_AsVariant() const;
  bool get_IsNull() const;
  // False and the type's default (false, NaN, NaN, 0, empty) for null.
  bool GetValueAsBoolean(bool& value) const;
  bool GetValueAsDateTime(double& value) const;
  bool GetValueAsFloat(double& value) const;
  bool GetValueAsInteger(int64_t& value) const;
  bool GetValueAsString(std::string& value) const;
  bool get_AsBoolean() const;
  double get_AsDateTime() const;
  double get_AsFloat() const;
  int64_t get_AsInteger() const;
  std::string get_AsString() const;

  // Writes: "Variables not editable" outside the set's editing state unless an internal write
  // is open; the container converts the argument to its type. A Null or Empty Variant clears.
  void SetAsBoolean(bool value);
  void SetAsDateTime(double value);
  void SetAsFloat(double value);
  void SetAsInteger(int64_t value);
  void SetAsString(std::string_view value);
  void SetValue(const Variant& value);
  void Clear() override;

  // Moves the value into a container of the new type; dtNone and the current type change
  // nothing. A conversion that raises keeps the old type and value. A real change fires
  // OnDataTypeChange, then reports the item change (also inside an internal write). When either
  // raises, the old type and value come back (OnDataTypeChange fires again for that) and the
  // error passes on.
  void SetDataType(TQZDataType value) override;

  // Fired after every change of the data type; created on first request (nil once disposed).
  Ref<IQZNotifyDelegateConnectionPoint> OnDataTypeChange();

  // Copy a value into the container, converted to this variable's type, with neither the
  // state checks nor a change notice. A value source without a value (and a Null or Empty
  // Variant) makes the value null; a nil source too. The copy runs between BeforeWrite and
  // AfterWrite, so a variable that keeps its value elsewhere as well stays in step.
  void AssignValue(IQZValue* value);
  void AssignValue(const Variant& value);
  void AssignValueFrom(IQZVariable* variable);

  // The format settings of the owning set (nil: the process default), cached on first use
  // and dropped when the variable moves or the set takes other settings. Every conversion
  // between text and numbers or dates of the value runs with them.
  const TQZLocaleSettings* FormatSettings() const;
  void ClearFormatSettings() noexcept;
  // Leaving a set's list is a change of that list: its CheckChange refuses the move first
  // (the list moved into asks its own).
  void SetCollection(TQZBaseCollection* value) override;

  // Whether the value is part of the stored form (the "Value" element): true here.
  virtual bool StoresValue() const { return true; }
  // The info attributes, then the "Value" element when stored; the item change follows.
  void LoadConfig(IQZConfigReaderElement* reader) override;
  // "Value": "IsNull", then the value when not null, in the element of the container's type.
  void LoadValueElement(IQZConfigReaderElement* parent);
  void SaveValueElement(IQZConfigWriterElement* parent);

  // Weak references: the plain one hands out IQZVariable, the access one (given to the
  // extensions) IQZEditableVariable.
  Ref<IQZVariableReference> GetVariableReference();
  virtual Ref<IQZEditableVariableAccessReference> GetEditableAccessReference();
  Ref<IQZVariableInfoReference> GetVariableInfoReference() override;
  Ref<IQZVariableInfoAccessReference> GetVariableInfoAccessReference() override;

  // While an internal write is open, writes skip the editing check and the change notice.
  void BeginInternalWrite() noexcept { ++fInternalWriteCount; }
  void EndInternalWrite() noexcept { --fInternalWriteCount; }

  const TQZTypedVariableContainer& Container() const noexcept { return *fValue; }

  // A read of the value: the container reads go to, held from construction to destruction
  // (with the state check when check holds).
  class TReadScope {
   public:
    TReadScope(const TQZVariable& variable, bool check)
        : fVariable(variable), fValue(&variable.AcquireRead(check, fLocked)) {}
    ~TReadScope() { fVariable.ReleaseRead(fLocked); }
    TReadScope(const TReadScope&) = delete;
    TReadScope& operator=(const TReadScope&) = delete;
    const TQZTypedVariableContainer& Value() const noexcept { return *fValue; }

   private:
    const TQZVariable& fVariable;
    bool fLocked = false;
    const TQZTypedVariableContainer* fValue;
  };

  // Interfaces.
  Ref<IQZVariableItems> GetVariableItems() override;
  Ref<IQZValue> get_Value() override { return Ref<IQZValue>(static_cast<IQZEditableValue*>(this)); }
  Ref<IQZEditableValue> GetEditableValue() override {
    return Ref<IQZEditableValue>(static_cast<IQZEditableValue*>(this));
  }
  void set_DisplayName(std::string_view value) override { SetDisplayName(value); }
  void set_Index(int32_t value) override { SetIndex(value); }
  void set_Name(std::string_view value) override { SetName(value); }
  void set_DataType(TQZDataType value) override { SetDataType(value); }
  void set_DefaultUsageType(TQZUsageType value) override { SetDefaultUsageType(value); }
  void set_UsageType(TQZUsageType value) override { SetUsageType(value); }
  void set_Usable(bool value) override { SetUsable(value); }
  void set_OriginType(TQZItemOriginType value) override { SetOriginType(value); }
  bool get_AsBoolean() override { return std::as_const(*this).get_AsBoolean(); }
  double get_AsDateTime() override { return std::as_const(*this).get_AsDateTime(); }
  double get_AsFloat() override { return std::as_const(*this).get_AsFloat(); }
  int64_t get_AsInteger() override { return std::as_const(*this).get_AsInteger(); }
  std::string get_AsString() override { return std::as_const(*this).get_AsString(); }
  Variant get_AsVariant() override { return std::as_const(*this).get_AsVariant(); }
  bool get_IsNull() override { return std::as_const(*this).get_IsNull(); }
  bool GetValueAsBoolean(bool& value) override {
    return std::as_const(*this).GetValueAsBoolean(value);
  }
  bool GetValueAsDateTime(double& value) override {
    return std::as_const(*this).GetValueAsDateTime(value);
  }
  bool GetValueAsFloat(double& value) override {
    return std::as_const(*this).GetValueAsFloat(value);
  }
  bool GetValueAsInteger(int64_t& value) override {
    return std::as_const(*this).GetValueAsInteger(value);
  }
  bool GetValueAsString(std::string& value) override {
    return std::as_const(*this).GetValueAsString(value);
  }
  void set_AsBoolean(bool value) override { SetAsBoolean(value); }
  void set_AsDateTime(double value) override { SetAsDateTime(value); }
  void set_AsFloat(double value) override { SetAsFloat(value); }
  void set_AsInteger(int64_t value) override { SetAsInteger(value); }
  void set_AsString(std::string_view value) override { SetAsString(value); }
  void set_AsVariant(const Variant& value) override { SetValue(value); }

 protected:
  // Every writer (the setters, Clear, SetDataType) asks it first: "Variables not editable"
  // outside the set's editing state unless an internal write is open.
  virtual void CheckWritable() const;

 private:
  void CheckEditable() const;
  template <class F>
  void Write(F&& write);
  template <class T, class F>
  bool ReadAs(T& value, T nullValue, F&& read) const;
  // Fires OnDataTypeChange when it has subscribers.
  void NotifyDataTypeChange();

  std::unique_ptr<TQZTypedVariableContainer> fValue;
  // One reference held; published once by compare-and-swap, so that concurrent readers of an
  // active set may fill it.
  mutable std::atomic<TQZSharedLocaleSettings*> fFormatSettings{nullptr};
  std::atomic<TQZNotifyDelegateConnectionPoint*> fOnDataTypeChange{nullptr};
  int32_t fInternalWriteCount = 0;

 protected:
  // The container a read goes to, after the state check when check holds; locked tells
  // ReleaseRead what to give back. Here: the variable's own container.
  virtual const TQZTypedVariableContainer& AcquireRead(bool check, bool& locked) const;
  virtual void ReleaseRead(bool /*locked*/) const noexcept {}
  // Around every write of the value through the setters: BeforeWrite ahead of the editing
  // check, AfterWrite once the container holds the new value.
  virtual void BeforeWrite() {}
  virtual void AfterWrite() {}
  TQZTypedVariableContainer& ValueContainer() noexcept { return *fValue; }
  // The bare copies behind AssignValue and AssignValueFrom: the container only, no hooks.
  void StoreValue(IQZValue* value);
  void StoreValueFrom(IQZVariable* variable);
  // Also answers IQZVariableReference.
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
  void DoDispose() override;
};

// The variables of a set.
class TQZVariableItems
    : public TQZImplementsForwarding<TQZVariableInfos,
                                     TQZForwards<IQZVariableInfos, IQZCustomCollectionDef>,
                                     IQZEditableVariableItems> {
  QZ_CLASS(TQZVariableItems, TQZVariableInfos)
  QZ_PUBLISHED(TQZVariableItems)

 public:
  explicit TQZVariableItems(TQZObject* owner = nullptr, TQZItemClass itemClass = {}) noexcept;

  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZVariable>(); }
  TQZVariables* Variables() const noexcept { return fVariables; }
  TQZVariable* VariableAt(int32_t index) const { return static_cast<TQZVariable*>(GetItem(index)); }
  TQZVariable* FindVariable(std::string_view name) const {
    return static_cast<TQZVariable*>(FindItemByNameInternal(name));
  }
  TQZVariable* AddVariable() { return static_cast<TQZVariable*>(Add()); }
  // A variable set up by InitDefaultItem.
  TQZVariable* AddDefault();
  // A string holding the empty text (not null), usage types unspecified.
  virtual void InitDefaultItem(TQZVariable* item);

  using TQZVariableInfos::SetVendor;
  // Takes the IQZVariablesVendor of the argument (nil when it has none).
  void SetVendor(IUnknown* vendor);
  // The vendor of a variables port; also the variable-infos vendor of the collection.
  virtual void SetVariablesVendor(IQZVariablesVendor* vendor);
  // The collection's vendor as a variables vendor; nil when it is none.
  Ref<IQZVariablesVendor> VariablesVendor() const;

  // Every change of the list asks it first: adding, deleting, clearing, and a variable moving
  // in or out (SetCollection). Here: "Variables not editable" outside the set's editing state.
  virtual void CheckChange() const;

  // Adding and deleting raise "Variables not editable" outside the set's editing state.
  TQZBaseCollectionItem* Add() override;
  void Delete(int32_t index) override;
  void DeleteItem(IUnknown* item) override;
  void DeleteItems(const std::vector<Ref<IUnknown>>& items) override;

  // A text without "%" comes back unchanged, whatever the state. Otherwise "Variables not
  // active" when the set is not active, and each %Name% of a variable becomes its text.
  std::string Substitute(std::string_view text) const;

  // Passes every change on to the set's change notification.
  void Update(TQZBaseCollectionItem* item) override;

  // Interfaces.
  Ref<IQZVariable> VariableItemAt(int32_t index) override;
  Ref<IQZVariable> FindVariableItem(std::string_view name) override;
  Ref<IQZVariable> VariableItemByName(std::string_view name) override;
  Ref<IQZVariablesVendor> GetVariablesVendor() override { return VariablesVendor(); }
  std::string Substitute(std::string_view text) override {
    return std::as_const(*this).Substitute(text);
  }
  Ref<IQZEditableVariable> AddEditableVariable() override;
  Ref<IQZEditableVariable> AddDefaultVariable() override;
  Ref<IQZEditableVariable> EditableVariableAt(int32_t index) override;
  Ref<IQZEditableVariable> FindEditableVariable(std::string_view name) override;
  Ref<IQZEditableVariable> EditableVariableByName(std::string_view name) override;
  // Like Delete: CheckChange ("Variables not editable" unless the owning set is in vsEdit;
  // LoadConfig clears inside its own vsEdit); the list's own disposal clears without the check.
  void Clear() override;
  void DeleteEditableVariable(IQZEditableVariable* item) override;

 protected:
  // The change check of the collection base: a variable moving in (an addition of any kind)
  // and one deleted through Delete or DeleteItem ask CheckChange. A disposal is not refused.
  void DoItemNotify(TQZBaseCollectionItem* item, TCollectionNotification action) override;

 private:
  TQZVariables* fVariables = nullptr;
};

// (action, source or nil, variable or nil) of a synchronisation; true keeps a variable.
using TQZSyncVariableEvent = TQZSyncItemEvent<TQZVariable, IQZVariableInfo>;
using TQZKeepVariableEvent = TQZKeepItemEvent<TQZVariable>;

// The base of every set of variables: the state, the state and change events, the update
// bracket, and the open and close protocol with its hooks. Subclasses supply the variables.
//
//   UpdateState  the configurable state (vsInactive while being disposed); notify fires
//                OnStateChange.
//   Open         DoOpen, vsOpening, OnStateChange.
//   FinishOpen   DoFinishOpen(false), vsActive, OnStateChange; cancelling runs
//                DoFinishOpen(true), then Close(true) and UpdateState(true), also when the hook
//                raises.
//   Close        from vsConfigured, vsActive or vsEdit only: from vsEdit the editing bracket
//                ends first (EndEditing); then vsClosing, DoClose(notify), then with notify the
//                configurable state. A raising DoClose leaves vsInactive; a raising end of the
//                editing bracket leaves the set as it was (vsEdit, bracket open).
class TQZCustomVariables : public TQZImplements<TQZComponent, IQZVariables> {
  QZ_CLASS(TQZCustomVariables, TQZComponent)

 public:
  explicit TQZCustomVariables(TQZIntfComponent* owner = nullptr);
  // Contained in controller (a port holding the set as its product): a reference to the set
  // keeps the controller alive.
  TQZCustomVariables(IUnknown* controller, TQZIntfComponent* owner);
  ~TQZCustomVariables() override;
  // The configurable state, without notification.
  void AfterConstruction() noexcept override;

  // Whether the class is written inside an editing bracket: false here.
  virtual bool IsEditable() const noexcept { return false; }

  TQZVariablesState State() const noexcept { return fState; }
  // Readable: active or opening, and being edited for an editable class.
  bool Active() const noexcept {
    return fState == vsActive || fState == vsOpening || (fState == vsEdit && IsEditable());
  }

  // Fired at every state change the state rules notify, and at every change of the variables
  // (once per open update bracket).
  Ref<IQZNotifyDelegateConnectionPoint> OnStateChange() const {
    return Ref<IQZNotifyDelegateConnectionPoint>(fOnStateChange);
  }
  Ref<IQZNotifyDelegateConnectionPoint> OnChange() const {
    return Ref<IQZNotifyDelegateConnectionPoint>(fOnChange);
  }
  // OnChange now, or at the end of the open update bracket.
  void NotifyChange();
  void BeginUpdate();
  // The last exit fires a pending change when notify holds; an exit without an entry raises.
  void EndUpdate(bool notify);
  // A variable changed (its index; -1 for the list): NotifyChange here.
  virtual void Changed(int32_t itemIndex);

  void UpdateState(bool notify = false);
  void Open();
  void FinishOpen(bool cancel);
  void Close(bool notify = true);
  // The vendor check of the elements after DoVerify.
  virtual void Verify(IUnknown* context, IUnknown* owner, bool deep);

  // Hooks (empty here). Prepare runs as it stands: it is the preparing step itself.
  virtual void Prepare() {}

  // Interfaces.
  bool get_Active() override { return Active(); }
  TQZVariablesState get_State() override { return fState; }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnStateChange() override { return OnStateChange(); }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnChange() override { return OnChange(); }
  // vsConfigured when the elements hold a variable, else vsInactive.
  TQZVariablesState GetConfigurableState() override;
  std::string Substitute(std::string_view text) override;
  // The count and the reads are each kind's: declared pure, so that the base stays abstract,
  // with the abstract-method error behind them, so that a set adding an entry of a derived
  // interface answers them as the kind does through the forwarding mixin.
  int32_t get_Count() override = 0;
  Ref<IQZVariable> VariableItemAt(int32_t index) override = 0;
  Variant Values(int32_t index) override = 0;
  Ref<IQZVariableItems> get_Elements() override = 0;

 protected:
  virtual void DoOpen() {}
  virtual void DoFinishOpen(bool /*cancel*/) {}
  virtual void DoClose(bool /*notify*/) {}
  virtual void DoVerify(IUnknown* /*context*/, IUnknown* /*owner*/, bool /*deep*/) {}
  // Close from vsEdit asks it first to end what the editing holds open; empty here.
  virtual void EndEditing() {}
  // Runs Close(false) while disposing.
  void DoDispose() override;
  void SetState(TQZVariablesState state);
  void SetStateSilently(TQZVariablesState state) noexcept { fState = state; }

 private:
  TQZNotifyDelegateConnectionPoint* fOnStateChange = nullptr;
  TQZNotifyDelegateConnectionPoint* fOnChange = nullptr;
  std::atomic<int64_t> fUpdateNesting{0};
  TQZVariablesState fState = vsInactive;
};

// A set written inside Edit..Post.
//
//   Edit  "Variables already in the editing process" while editing (the state stays vsEdit);
//         else vsEdit, BeginItemsUpdate unless the bracket is still open, DoEdit(first: the
//         items bracket was not open yet). A raising step leaves vsInactive.
//   Post  closes the items bracket that Edit opened (EndItemsUpdate), the configurable state
//         with notification, then DoPost(notify). The state before Edit does not come back.
//         When closing the bracket raises (two variables of one name), the bracket is opened
//         again and the set stays in vsEdit: the next Post checks again, and the names can be
//         mended before it.
//   Close from vsEdit closes the items bracket the same way first, so that later edits
//         notify and check names again.
class TQZCustomEditableVariables
    : public TQZImplementsForwarding<TQZCustomVariables, TQZForwards<IQZVariables>,
                                     IQZEditableVariables> {
  QZ_CLASS(TQZCustomEditableVariables, TQZCustomVariables)

 public:
  using TQZForward::TQZForward;

  bool IsEditable() const noexcept override { return true; }

  void Edit();
  void Post(bool notify = true);

  // Interfaces: the plain forms answer through the editable ones; the rest of IQZVariables as
  // the base answers it (the count each kind's).
  Ref<IQZVariable> VariableItemAt(int32_t index) override;
  Variant Values(int32_t index) override;
  Ref<IQZVariableItems> get_Elements() override;

 protected:
  virtual void DoEdit(bool /*first*/) {}
  virtual void DoPost(bool /*notify*/) {}
  virtual void BeginItemsUpdate() {}
  virtual void EndItemsUpdate() {}
  void EndEditing() override;

 private:
  // Closes the items bracket Edit opened; reopens it when closing raises.
  void CloseEditBracket();

  bool fEditUpdateOpen = false;
};

// The class that builds the variable list of a set: derived sets name their own list and
// variable classes.
using TQZVariableItemsClass = TQZVariableItems* (*)(TQZVariables* owner);
template <class T>
constexpr TQZVariableItemsClass VariableItemsClassOf() noexcept {
  return [](TQZVariables* owner) -> TQZVariableItems* { return New<T>(owner); };
}

// An ordered set of variables, always configured; its list is built on first use.
class TQZVariables : public TQZCustomEditableVariables {
  QZ_CLASS(TQZVariables, TQZCustomEditableVariables)
  QZ_PUBLISHED(TQZVariables)

 public:
  explicit TQZVariables(TQZIntfComponent* owner = nullptr);
  TQZVariables(IUnknown* controller, TQZIntfComponent* owner);
  ~TQZVariables() override;

  // Takes the format settings of the set's surroundings (the nearest owner that defines
  // them; the process default without one). Variables that cached other settings drop them.
  void Prepare() override;
  // The settings Prepare took; nil before (the process default then).
  const TQZLocaleSettings* FormatSettings() const noexcept {
    return fFormatSettings ? &fFormatSettings->Settings : nullptr;
  }
  TQZSharedLocaleSettingsRef SharedFormatSettings() const noexcept { return fFormatSettings; }

  // The list, built on first use by ItemsClass; nil once disposed.
  TQZVariableItems* Items();
  int32_t Count() { return Items()->get_Count(); }
  virtual TQZVariableItemsClass ItemsClass() const {
    return VariableItemsClassOf<TQZVariableItems>();
  }

  // Loads with values writable (vsEdit) and restores the state found, also when loading
  // raises. The "Elements" child holds the variables; without it the list is cleared.
  void LoadConfig(IQZConfigReaderElement* reader) override;
  // "Elements": one "Item" per variable.
  void LoadElements(IQZConfigReaderElement* parent);
  void SaveElements(IQZConfigWriterElement* parent);
  // The scheme type "Elements" is written with: the list class's (a derived set's list stores
  // the attributes of its own variables).
  virtual Ref<IQZConfigSchemeType> ItemsSchemeType() const;

  // The cacher of the locale settings of the set's surroundings, created on first use over
  // the set's interfaces scope; nil once disposed.
  TQZLocaleSettingsRefCacher* LocaleSettings();

  // Keeps the variables in step with the source variables (nil for none) through the mapping
  // extension every variable carries (IQZVariableMappingExtension; the lookup raises without
  // one). Options: sioAddMissing adds a variable for every source
  // variable no variable uses, sioUpdateLinked re-initialises linked variables from their
  // source, sioDeleteUnlinked deletes unlinked variables that are not kept (keep, custom or
  // pattern origin, derived). onItem hears every action (see TQZSyncItemKind). Runs inside
  // Edit..Post unless the set is being edited already; a raising step leaves the state found.
  void SyncItemsEx(IQZVariableInfos* source, bool assignUsage, TQZSyncItemsOptions options,
                   const TQZSyncVariableEvent& onItem = {}, const TQZKeepVariableEvent& keep = {});
  // All three options with syncAll, none without; onItem hears only the actions the options
  // allow (added: sioAddMissing, updated: sioUpdateLinked, removed: sioDeleteUnlinked).
  void SyncItems(IQZVariableInfos* source, bool assignUsage, bool syncAll,
                 const TQZSyncVariableEvent& onItem = {}, const TQZKeepVariableEvent& keep = {});

  // Interfaces.
  int32_t get_Count() override { return Count(); }
  Variant Values(int32_t index) override;
  TQZVariablesState GetConfigurableState() override { return vsConfigured; }
  Ref<IQZEditableVariable> EditableVariableAt(int32_t index) override;
  Ref<IQZEditableVariableItems> GetEditableElements() override;

 protected:
  void BeginItemsUpdate() override { Items()->BeginUpdate(); }
  void EndItemsUpdate() override { Items()->EndUpdate(); }
  void DoDispose() override;
  // The set's scope answers the locale-settings interfaces with LocaleSettings(), everything
  // else as the set does, so the objects inside the set see the settings the set uses.
  TQZInterfacesScope* CreateScope() override;

 private:
  TQZLocaleScopeOwner fScopeOwner{this, [this] { return LocaleSettings(); }};
  std::atomic<TQZVariableItems*> fItems{nullptr};
  std::atomic<TQZLocaleSettingsRefCacher*> fLocaleCacher{nullptr};
  TQZSharedLocaleSettingsRef fFormatSettings;
};

// Weak references of variables holding values: the target is nil once the variable is gone.
class TQZVariableReference : public TImplements<TQZCustomReference, IQZVariableReference> {
  QZ_CLASS(TQZVariableReference, TQZCustomReference)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  Ref<IQZItem> GetItemTarget() override { return TryGetTarget().As<IQZItem>(); }
  Ref<IQZVariableInfo> GetVariableInfoTarget() override {
    return TryGetTarget().As<IQZVariableInfo>();
  }
  Ref<IQZVariable> GetVariableTarget() override { return TryGetTarget().As<IQZVariable>(); }
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZVariableReference*>(this));
  }
};

class TQZEditableVariableAccessReference
    : public TImplements<TQZCustomReference, IQZEditableVariableAccessReference> {
  QZ_CLASS(TQZEditableVariableAccessReference, TQZCustomReference)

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
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZEditableVariableAccessReference*>(this));
  }
};

// Module initialisation: the published classes.
void RegisterVariables();

}  // namespace qz
