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
// The web client lists and changes what ClientPackageVariables and
// ClientMayChangePackageVariable allow; the package's SetVariables (server/package.h) asks the
// latter for every name a client gives.
#pragma once

#include <string_view>
#include <vector>

#include "data/variables/service_variables.h"
#include "model/workflow/workflow_intf.h"

namespace qz {

class TQZPackageEditableVariableItems;
class TQZPackageEditableVariables;

inline constexpr TQZMessage<0> SVariableListChangeForbidden = "Variable list change forbidden";
inline constexpr TQZMessage<1> SChangingVariableForbidden = "Changing variable %s is forbidden";

// A variable of a package's custom set. Its definition (name, display name, index, data type,
// the two flags) cannot change while the set is restricted; its value cannot change then when
// it is read-only.
class TQZPackageEditableVariable
    : public TQZImplements<TQZServiceVariable, IQZPackageVariable, IQZPackageEditableVariable> {
  QZ_CLASS(TQZPackageEditableVariable, TQZServiceVariable)
  QZ_PUBLISHED(TQZPackageEditableVariable)

 public:
  using TQZImplements::TQZImplements;
  QZ_EDITABLE_VARIABLE_MEMBERS(TQZServiceVariable)

  TQZPackageEditableVariableItems* PackageItems() const noexcept;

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
    : public TQZImplements<TQZServiceVariableItems, IQZPackageEditableVariableItems> {
  QZ_CLASS(TQZPackageEditableVariableItems, TQZServiceVariableItems)
  QZ_PUBLISHED(TQZPackageEditableVariableItems)

 public:
  using TQZImplements::TQZImplements;
  QZ_VARIABLE_INFOS_MEMBERS(TQZServiceVariableItems)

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

  // "Variable list change forbidden" while restricted, then the inherited editing check.
  // Adding, deleting and clearing ask it (a variable moving in or out of the list too).
  void CheckChange() const override;
  // Loading passes the restriction: Loading holds while the "Item" elements load.
  void LoadItemsEx(IQZConfigReaderElement* reader, uint8_t mode) override;

  // Interfaces.
  Ref<IQZPackageEditableVariable> AddPackageVariable() override;
  Ref<IQZPackageEditableVariable> AddDefaultPackageEditableVariable() override;
  Ref<IQZPackageEditableVariable> PackageVariableItemAt(int32_t index) override;
  // The IQZVariableItems and IQZEditableVariableItems members once more.
  Ref<IQZVariable> VariableItemAt(int32_t i) override {
    return TQZServiceVariableItems::VariableItemAt(i);
  }
  Ref<IQZVariable> FindVariableItem(std::string_view n) override {
    return TQZServiceVariableItems::FindVariableItem(n);
  }
  Ref<IQZVariable> VariableItemByName(std::string_view n) override {
    return TQZServiceVariableItems::VariableItemByName(n);
  }
  Ref<IQZVariablesVendor> GetVariablesVendor() override {
    return TQZServiceVariableItems::GetVariablesVendor();
  }
  std::string Substitute(std::string_view t) override {
    return static_cast<const TQZServiceVariableItems&>(*this).Substitute(t);
  }
  Ref<IQZEditableVariable> AddEditableVariable() override {
    return TQZServiceVariableItems::AddEditableVariable();
  }
  Ref<IQZEditableVariable> AddDefaultVariable() override {
    return TQZServiceVariableItems::AddDefaultVariable();
  }
  Ref<IQZEditableVariable> EditableVariableAt(int32_t i) override {
    return TQZServiceVariableItems::EditableVariableAt(i);
  }
  Ref<IQZEditableVariable> FindEditableVariable(std::string_view n) override {
    return TQZServiceVariableItems::FindEditableVariable(n);
  }
  Ref<IQZEditableVariable> EditableVariableByName(std::string_view n) override {
    return TQZServiceVariableItems::EditableVariableByName(n);
  }
  void Clear() override { TQZServiceVariableItems::Clear(); }
  void Delete(int32_t i) override { TQZServiceVariableItems::Delete(i); }
  void DeleteEditableVariable(IQZEditableVariable* v) override {
    TQZServiceVariableItems::DeleteEditableVariable(v);
  }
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
    : public TQZImplements<TQZServiceVariables, IQZPackageEditableVariables, IQZUpdatable> {
  QZ_CLASS(TQZPackageEditableVariables, TQZServiceVariables)

 public:
  using TQZImplements::TQZImplements;
  QZ_VARIABLES_MEMBERS(TQZServiceVariables)

  TQZVariableItemsClass ItemsClass() const override {
    return VariableItemsClassOf<TQZPackageEditableVariableItems>();
  }
  Ref<IQZConfigSchemeType> ItemsSchemeType() const override {
    return TQZPackageEditableVariableItems::PublishedSchemeType();
  }
  TQZPackageEditableVariableItems* PackageItems() {
    return static_cast<TQZPackageEditableVariableItems*>(Items());
  }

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
  // Lifts the restriction first, so that the list can be cleared.
  void DoDispose() override;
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
