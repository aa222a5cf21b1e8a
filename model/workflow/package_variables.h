// A package's editable custom variables: service variables of kind svkPackageCustom whose
// variables carry two flags for the people who use the package, Readonly and Hidden. The
// server session that opens a package restricts the set: its list and the definitions of its
// variables are frozen then, and only the values of variables that are not read-only change.
// Loading the set from configuration is never restricted.
//
//     Owned<TQZPackageEditableVariables> vars = NewOwned<TQZPackageEditableVariables>();
//     vars->InitializeKind(svkPackageCustom);   // answers IQZPackageCustomVariables
//     vars->Edit();
//     TQZPackageEditableVariable* v = vars->PackageItems()->AddPackageVariableInternal();
//     v->SetName("Limit");
//     v->SetReadonly(true);
//     vars->Post();
//     vars->SetRestricted(true);                // set by the session that opens the package
//
// A package hands its clients the set through a TQZPackageVariablesClientView, which lists what
// ClientPackageVariables allows; the package's SetVariables (server/package.h) asks
// ClientMayChangePackageVariable for every name a client gives.
#pragma once

#include <string_view>
#include <vector>

#include "config/config_intf_forward.h"
#include "data/data_intf_forward.h"
#include "data/variables/service_variables.h"
#include "model/workflow/workflow_intf.h"

namespace qz {

class TQZPackageEditableVariableItems;
class TQZPackageEditableVariables;
class TQZPackageVariablesClientItems;
class TQZPackageVariablesClientView;

inline constexpr TQZMessage<0> SVariableListChangeForbidden = "Variable list change forbidden";
inline constexpr TQZMessage<1> SChangingVariableForbidden = "Changing variable %s is forbidden";

// A variable of a package's custom set. Its definition (name, display name, index, data type,
// the two flags) cannot change while the set is restricted; its value cannot change then when
// it is read-only.
class TQZPackageEditableVariable
    : public TQZImplementsForwarding<TQZServiceVariable,
                                     TQZForwards<IQZListItem, IQZEditableVariable>,
                                     IQZPackageVariable, IQZPackageEditableVariable> {
  QZ_CLASS(TQZPackageEditableVariable, TQZServiceVariable)
  QZ_PUBLISHED(TQZPackageEditableVariable)

 public:
  using TQZForward::TQZForward;
  TQZPackageEditableVariableItems* PackageItems() const noexcept;
  // The set's client view of the list while the set is restricted; nil otherwise.
  TQZPackageVariablesClientItems* RestrictedClientItems() const;

  bool Readonly() const noexcept { return fReadonly; }
  bool Hidden() const noexcept { return fHidden; }
  // Both raise "Changing variable %s is forbidden" while the set is restricted.
  void SetReadonly(bool value);
  void SetHidden(bool value);

  // The definition changes ask the restriction first.
  void SetIndex(int32_t value) override;
  void SetDisplayName(std::string_view value) override;
  void SetDataType(TQZDataType value) override;

  // Interfaces.
  bool get_Readonly() override { return fReadonly; }
  bool get_Hidden() override { return fHidden; }
  void set_Readonly(bool value) override { SetReadonly(value); }
  void set_Hidden(bool value) override { SetHidden(value); }
  // While the set is restricted the variable's list is the set's client view, so that a
  // client reaches no hidden variable through a variable it sees; it has no custom-collection
  // face then.
  Ref<IQZItems> GetItemParent() override;
  Ref<IQZNamedItems> GetNamedParent() override;
  Ref<IQZCollection> get_Collection() override;
  Ref<IQZCustomCollection> GetCustomCollection() override;
  Ref<IQZCustomCollectionDef> GetCustomCollectionDef() override;
  Ref<IQZVariableInfos> GetVariableInfos() override;
  Ref<IQZVariableItems> GetVariableItems() override;

 protected:
  // Raises "Changing variable %s is forbidden" with the name while the set is restricted.
  void CheckDefinitionChange() const;
  void BeforeNameChange(std::string_view newName) override;
  // The value writers: refused while the set is restricted and the variable is read-only.
  void CheckWritable() const override;

 private:
  bool fReadonly = false;
  bool fHidden = false;
};

// The variables of a package's custom set. A change of the list is forbidden exactly while
// Restricted holds and the list is not loading.
class TQZPackageEditableVariableItems
    : public TQZImplementsForwarding<TQZServiceVariableItems,
                                     TQZForwards<IQZVariableInfos, IQZEditableVariableItems>,
                                     IQZPackageEditableVariableItems> {
  QZ_CLASS(TQZPackageEditableVariableItems, TQZServiceVariableItems)
  QZ_PUBLISHED(TQZPackageEditableVariableItems)

 public:
  using TQZForward::TQZForward;

  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZPackageEditableVariable>(); }
  TQZPackageEditableVariable* PackageVariableAtInternal(int32_t index) const {
    return static_cast<TQZPackageEditableVariable*>(GetItem(index));
  }
  TQZPackageEditableVariable* AddPackageVariableInternal() {
    return static_cast<TQZPackageEditableVariable*>(Add());
  }

  bool Loading() const noexcept { return fLoading; }
  bool Restricted() const noexcept { return fRestricted; }
  void SetRestricted(bool value) noexcept { fRestricted = value; }
  bool ChangeForbidden() const noexcept { return fRestricted && !fLoading; }
  using TQZServiceVariableItems::ItemTypeNameText;

  // "Variable list change forbidden" while restricted, then the inherited editing check.
  // Adding, deleting and clearing ask it (a variable moving in or out of the list too).
  void CheckChange() const override;
  // Loading passes the restriction: Loading holds while the "Item" elements load.
  void LoadItemsEx(IQZConfigReaderElement* reader, uint8_t mode) override;

  // Interfaces.
  Ref<IQZPackageEditableVariable> AddPackageVariable() override;
  Ref<IQZPackageEditableVariable> AddDefaultPackageEditableVariable() override;
  Ref<IQZPackageEditableVariable> PackageVariableItemAt(int32_t index) override;
  // A move is a change of the list: refused while restricted before any variable moves.
  void Move(int32_t fromIndex, int32_t toIndex) override;

 private:
  friend class TQZPackageEditableVariables;
  // Holds Loading for a load; the state found comes back also when the load raises.
  class TLoadingScope {
   public:
    explicit TLoadingScope(TQZPackageEditableVariableItems* items) noexcept
        : fItems(items), fSaved(items ? items->fLoading : false) {
      if (fItems) fItems->fLoading = true;
    }
    ~TLoadingScope() {
      if (fItems) fItems->fLoading = fSaved;
    }
    TLoadingScope(const TLoadingScope&) = delete;
    TLoadingScope& operator=(const TLoadingScope&) = delete;

   private:
    TQZPackageEditableVariableItems* fItems;
    bool fSaved;
  };

  bool fLoading = false;
  bool fRestricted = false;
};

// A package's custom variables. The package creates them and marks them once with
// svkPackageCustom; from then on they answer IQZPackageCustomVariables.
class TQZPackageEditableVariables
    : public TQZImplementsForwarding<TQZServiceVariables, TQZForwards<IQZVariables>,
                                     IQZPackageEditableVariables, IQZUpdatable> {
  QZ_CLASS(TQZPackageEditableVariables, TQZServiceVariables)

 public:
  using TQZForward::TQZForward;

  TQZVariableItemsClass ItemsClass() const override {
    return VariableItemsClassOf<TQZPackageEditableVariableItems>();
  }
  Ref<IQZConfigSchemeType> ItemsSchemeType() const override {
    return TQZPackageEditableVariableItems::PublishedSchemeType();
  }
  TQZPackageEditableVariableItems* PackageItems() {
    return static_cast<TQZPackageEditableVariableItems*>(Items());
  }

  // What the set's clients are handed: the one view of the set, made on first use, held by
  // the set and let go of at its disposal.
  TQZPackageVariablesClientView* ClientView();

  // The restriction of the list (false once the set is disposed).
  bool Restricted();
  void SetRestricted(bool value);

  // Loading is never restricted: the list loads (and clears without "Elements") with
  // Loading held.
  void LoadConfig(IQZConfigReaderElement* reader) override;

  // Interfaces.
  Ref<IQZPackageEditableVariable> PackageVariableAt(int32_t index) override;
  Ref<IQZPackageEditableVariableItems> GetPackageElements() override;
  bool get_Restricted() override { return Restricted(); }
  // The set's format settings first (taken once), then Edit ("Variables already in the
  // editing process" while an editing bracket is open) and the cookie's bracket, which posts
  // when it cannot be opened or when the cookie is dropped unended.
  void BeginUpdate(Ref<IQZUpdateCookie>& cookie) override;
  // Closes the cookie's bracket, then posts, at every call.
  void EndUpdate(Ref<IQZUpdateCookie>& cookie, bool notify) override;
  using TQZServiceVariables::BeginUpdate;
  using TQZServiceVariables::EndUpdate;

 protected:
  // IQZPackageCustomVariables only once the set is marked svkPackageCustom.
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
  // Lifts the restriction first, so that the list can be cleared; the client view lets go
  // of the set.
  void DoDispose() override;

 private:
  Ref<TQZPackageVariablesClientView> fClientView;
};

// A package's custom variables as its clients see them: while the set is restricted its hidden
// variables are not there (not counted, not found by index or name, not substituted); without
// the restriction the view shows the whole set. Values and the update bracket are the set's
// own, and so are the refusals of every list change while it is restricted. The variables it
// hands out are the set's, so a value change goes through their own checks. The set makes
// its view (ClientView) and holds it; the view points back at the set without holding it.
class TQZPackageVariablesClientView
    : public TQZImplements<TQZInterfacedObject, IQZPackageEditableVariables, IQZUpdatable> {
  QZ_CLASS(TQZPackageVariablesClientView, TQZInterfacedObject)

 public:
  explicit TQZPackageVariablesClientView(TQZPackageEditableVariables* variables);

  TQZPackageVariablesClientItems* ClientItems() const noexcept { return fItems.get(); }
  // Drops the set (the set is disposed).
  void Detach() noexcept;

  // IQZVariables
  bool get_Active() override;
  TQZVariablesState get_State() override;
  int32_t get_Count() override;
  Ref<IQZVariable> VariableItemAt(int32_t index) override;
  Variant Values(int32_t index) override;
  Ref<IQZVariableItems> get_Elements() override;
  Ref<IQZNotifyDelegateConnectionPoint> get_OnStateChange() override;
  Ref<IQZNotifyDelegateConnectionPoint> get_OnChange() override;
  TQZVariablesState GetConfigurableState() override;
  std::string Substitute(std::string_view text) override;
  // IQZPackageEditableVariables
  Ref<IQZPackageEditableVariable> PackageVariableAt(int32_t index) override;
  Ref<IQZPackageEditableVariableItems> GetPackageElements() override;
  bool get_Restricted() override;
  // IQZUpdatable: the set's bracket.
  void BeginUpdate(Ref<IQZUpdateCookie>& cookie) override;
  void EndUpdate(Ref<IQZUpdateCookie>& cookie, bool notify) override;

 protected:
  void DoDispose() override;

 private:
  TQZPackageEditableVariables* fVariables;
  Ref<TQZPackageVariablesClientItems> fItems;
};

// The list of the client view. Positions are those of the variables shown.
class TQZPackageVariablesClientItems
    : public TQZImplements<TQZInterfacedObject, IQZPackageEditableVariableItems> {
  QZ_CLASS(TQZPackageVariablesClientItems, TQZInterfacedObject)

 public:
  explicit TQZPackageVariablesClientItems(TQZPackageEditableVariables* variables);

  // The variables shown, in the set's order (none once the set is gone).
  std::vector<TQZPackageEditableVariable*> Shown() const;
  // The variable shown at the index; "List index (%d) out of bounds" outside them.
  TQZPackageEditableVariable* ShownAt(int32_t index) const;
  // The position among those shown of a variable of the set; -1 for one not shown.
  int32_t ShownIndexOf(IUnknown* item) const;
  // The variable of the name when it is shown; nil otherwise.
  TQZPackageEditableVariable* FindShown(std::string_view name) const;
  // The same, raising the set's own "%s with "%s" name not found" when it is not shown.
  TQZPackageEditableVariable* ShownByName(std::string_view name) const;
  // Drops the set (the view is disposed).
  void Detach() noexcept { fVariables = nullptr; }

  // IQZList, IQZListEx, IQZItems, IQZNamedItems, IQZCollection
  int32_t get_Count() override;
  Ref<IUnknown> getItem(int32_t index) override;
  bool Contains(IUnknown* item) override;
  int32_t IndexOf(IUnknown* item) override;
  int32_t GetListItemIndex(IUnknown* item) override;
  Ref<IQZItem> ItemAt(int32_t index) override;
  bool ContainsItem(IQZItem* item) override;
  int32_t IndexOfItem(IQZItem* item) override;
  int32_t GetItemIndex(IQZItem* item) override;
  Ref<IQZNamedItem> NamedItemAt(int32_t index) override;
  Ref<IQZNamedItem> FindNamedItem(std::string_view name) override;
  Ref<IQZNamedItem> NamedItemByName(std::string_view name) override;
  bool Exists(std::string_view name) override;
  int32_t IndexByName(std::string_view name) override;
  int32_t GetItemIndexByName(std::string_view name) override;
  Ref<IQZCollectionItem> CollectionItemAt(int32_t index) override;
  Ref<IQZCollectionItem> FindCollectionItem(std::string_view name) override;
  Ref<IQZCollectionItem> CollectionItemByName(std::string_view name) override;
  // IQZVariableInfos
  Ref<IQZVariableInfo> VariableInfoAt(int32_t index) override;
  int32_t VariableCount(TQZUsageTypes usageTypes) override;
  TQZUsageTypes get_PresentUsageTypes() override;
  Ref<IQZVariableInfo> FindVariableInfo(std::string_view name) override;
  Ref<IQZVariableInfo> VariableInfoByName(std::string_view name) override;
  Ref<IQZVariableInfo> FindItemByUsage(TQZUsageType usageType) override;
  Ref<IQZVariableInfo> ItemByUsage(TQZUsageType usageType) override;
  std::vector<int32_t> ItemsIndexByUsage(TQZUsageTypes usageTypes) override;
  std::vector<int32_t> ItemsIndexByDataType(TQZDataTypes dataTypes) override;
  Ref<IQZVariableInfosVendor> GetVariableInfosVendor() override;
  std::vector<TQZDataType> GetDataTypes() override;
  std::vector<TQZDataType> GetDataTypesByIndexes(const std::vector<int32_t>& indexes) override;
  int32_t FindItemIndexByUsage(TQZUsageType usageType) override;
  int32_t GetItemIndexByUsage(TQZUsageType usageType) override;
  // IQZVariableItems
  Ref<IQZVariable> VariableItemAt(int32_t index) override;
  Ref<IQZVariable> FindVariableItem(std::string_view name) override;
  Ref<IQZVariable> VariableItemByName(std::string_view name) override;
  Ref<IQZVariablesVendor> GetVariablesVendor() override;
  // Only the variables shown are substituted.
  std::string Substitute(std::string_view text) override;
  // IQZEditableVariableItems: the set's own changes at the set's positions.
  Ref<IQZEditableVariable> AddEditableVariable() override;
  Ref<IQZEditableVariable> AddDefaultVariable() override;
  Ref<IQZEditableVariable> EditableVariableAt(int32_t index) override;
  Ref<IQZEditableVariable> FindEditableVariable(std::string_view name) override;
  Ref<IQZEditableVariable> EditableVariableByName(std::string_view name) override;
  void Clear() override;
  void Delete(int32_t index) override;
  void DeleteEditableVariable(IQZEditableVariable* item) override;
  void Move(int32_t fromIndex, int32_t toIndex) override;
  // IQZPackageEditableVariableItems
  Ref<IQZPackageEditableVariable> AddPackageVariable() override;
  Ref<IQZPackageEditableVariable> AddDefaultPackageEditableVariable() override;
  Ref<IQZPackageEditableVariable> PackageVariableItemAt(int32_t index) override;

 private:
  // The set's list; nil once the set is gone.
  TQZPackageEditableVariableItems* SetItems() const;
  // The set's list, raising when the set is gone.
  TQZPackageEditableVariableItems* SetItemsOrRaise() const;

  TQZPackageEditableVariables* fVariables;
};

// What the web client lists of a package's custom variables: every variable, or, while the
// set is restricted, those that are not hidden. Order kept; nil gives none.
std::vector<Ref<IQZPackageEditableVariable>> ClientPackageVariables(
    IQZPackageEditableVariables* variables);
// Whether the web client may change (and restore) the value of a variable: always while the
// set is not restricted; while it is, only a variable that is neither hidden nor read-only.
bool ClientMayChangePackageVariable(IQZPackageEditableVariables* variables,
                                    IQZPackageVariable* variable);
// The variables a scheduled job may set: those that are not read-only.
std::vector<Ref<IQZPackageEditableVariable>> JobSettablePackageVariables(
    IQZPackageEditableVariables* variables);

// Module initialisation: the published classes.
void RegisterPackageVariables();

}  // namespace qz
