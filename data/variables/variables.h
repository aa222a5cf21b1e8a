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

#include "core/events/connection_points.h"
#include "core/threads/atomics.h"
#include "core/values/typed_vars.h"
#include "data/table/item_infos.h"
#include "data/variables/variable_infos.h"

namespace qz {

class TQZVariables;
class TQZVariableItems;

inline constexpr TQZMessage<0> SVariablesNotActive = "Variables not active";
inline constexpr TQZMessage<0> SVariablesNotEditable = "Variables not editable";
inline constexpr TQZMessage<0> SVariablesAlreadyEditing =
    "Variables already in the editing process";
inline constexpr TQZMessage<0> SVariablesEndUpdateWithoutBegin =
    "Failed to call EndUpdate method without calling BeginUpdate first";

enum TQZVariablesState : uint8_t {
  vsInactive,
  vsConfigured,
  vsPartlyConfigured,
  vsActive,
  vsEdit,
  vsOpening,
  vsClosing
};

// A variable info holding a typed value in the container of its data type.
class TQZVariable : public TQZVariableInfo {
  QZ_CLASS(TQZVariable, TQZVariableInfo)

 public:
  TQZVariable();

  // The set of the owning collection; nil outside one.
  TQZVariables* Variables() const noexcept;
  // "Variables not active" when the owning set is not active.
  void CheckActive() const;

  // Reads (checked against the set's state).
  Variant get_Value() const;
  bool get_IsNull() const;
  // False and the type's default (false, NaN, NaN, 0, empty) for null.
  bool GetValueAsBoolean(bool& value) const;
  bool GetValueAsDateTime(double& value) const;
  bool GetValueAsFloat(double& value) const;
  bool GetValueAsInteger(int64_t& value) const;
  bool GetValueAsString(std::string& value) const;
  bool get_AsBoolean() const;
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
  void Clear();

  // Moves the value into a container of the new type; dtNone and the current type change
  // nothing. A conversion that raises keeps the old type and value.
  void SetDataType(TQZDataType value) override;

  // While an internal write is open, writes skip the editing check and the change notice.
  void BeginInternalWrite() noexcept { ++fInternalWriteCount; }
  void EndInternalWrite() noexcept { --fInternalWriteCount; }

  const TQZTypedVariableContainer& Container() const noexcept { return *fValue; }

 private:
  void CheckEditable() const;
  template <class F>
  void Write(F&& write);
  template <class T, class F>
  bool ReadAs(T& value, T nullValue, F&& read) const;

  std::unique_ptr<TQZTypedVariableContainer> fValue;
  int32_t fInternalWriteCount = 0;
};

// The variables of a set.
class TQZVariableItems : public TQZVariableInfos {
  QZ_CLASS(TQZVariableItems, TQZVariableInfos)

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

  // Adding and deleting raise "Variables not editable" outside the set's editing state.
  TQZBaseCollectionItem* Add() override;
  void Delete(int32_t index) override;

  // A text without "%" comes back unchanged, whatever the state. Otherwise "Variables not
  // active" when the set is not active, and each %Name% of a variable becomes its text.
  std::string Substitute(std::string_view text) const;

  // Passes every change on to the set's change notification.
  void Update(TQZBaseCollectionItem* item) override;

 private:
  void CheckEditable() const;

  TQZVariables* fVariables = nullptr;
};

// (action, source or nil, variable or nil) of a synchronisation; true keeps a variable.
using TQZSyncVariableEvent = TQZSyncItemEvent<TQZVariable, IQZVariableInfo>;
using TQZKeepVariableEvent = TQZKeepItemEvent<TQZVariable>;

// An ordered set of variables with its state.
class TQZVariables : public TQZObject {
  QZ_CLASS(TQZVariables, TQZObject)

 public:
  TQZVariables();
  ~TQZVariables() override;

  // Fired at every state change the state rules notify, and at every change of the variables
  // (once per open update bracket; Edit..Post is one).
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

  TQZVariablesState State() const noexcept { return fState; }
  // Readable: active, opening, or being edited.
  bool Active() const noexcept {
    return fState == vsActive || fState == vsOpening || fState == vsEdit;
  }
  TQZVariableItems* Items();
  int32_t Count() { return Items()->get_Count(); }

  // The state the configuration gives: vsConfigured.
  virtual TQZVariablesState GetConfigurableState() const { return vsConfigured; }
  void UpdateState(bool notify = false);

  void Open();
  // Finishing makes the set active; cancelling closes it.
  void FinishOpen(bool cancel);
  // From vsConfigured, vsActive or vsEdit back to the configurable state; nothing otherwise.
  void Close();

  // "Variables already in the editing process" while editing (the state stays vsEdit).
  void Edit();
  // Ends editing in the configurable state, whatever the state before Edit.
  void Post();

  // Runs load with values writable and restores the state found, also when load raises.
  template <class F>
  void LoadConfig(F&& load) {
    const TQZVariablesState saved = fState;
    fState = vsEdit;
    try {
      load(*Items());
    } catch (...) {
      fState = saved;
      throw;
    }
    fState = saved;
  }

  std::string Substitute(std::string_view text) { return Items()->Substitute(text); }

  // Keeps the variables in step with the source variables (nil for none) through the mapping
  // extension every variable carries (IQZVariableMappingExtension; the lookup raises without
  // one). Options (TQZSyncItemsOption bits): sioAddMissing adds a variable for every source
  // variable no variable uses, sioUpdateLinked re-initialises linked variables from their
  // source, sioDeleteUnlinked deletes unlinked variables that are not kept (keep, custom or
  // pattern origin, derived). onItem hears every action (see TQZSyncItemKind). Runs inside
  // Edit..Post unless the set is being edited already; a raising step leaves the state found.
  void SyncItemsEx(IQZVariableInfos* source, bool assignUsage, uint8_t options,
                   const TQZSyncVariableEvent& onItem = {}, const TQZKeepVariableEvent& keep = {});
  // All three options with syncAll, none without; onItem hears only the actions the options
  // allow (added: sioAddMissing, updated: sioUpdateLinked, removed: sioDeleteUnlinked).
  void SyncItems(IQZVariableInfos* source, bool assignUsage, bool syncAll,
                 const TQZSyncVariableEvent& onItem = {}, const TQZKeepVariableEvent& keep = {});

 private:
  void SetState(TQZVariablesState state);

  Owned<TQZVariableItems> fItems;
  TQZNotifyDelegateConnectionPoint* fOnStateChange = nullptr;
  TQZNotifyDelegateConnectionPoint* fOnChange = nullptr;
  std::atomic<int64_t> fUpdateNesting{0};
  TQZVariablesState fState = vsInactive;
  bool fEditUpdateOpen = false;
};

}  // namespace qz
