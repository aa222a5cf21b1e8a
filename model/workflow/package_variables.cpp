/*
 * Carries a package's custom variables in three layers (variable, list, set) plus a filtered view
 * for clients. The restriction flag lives in the list, and the definition setters and list changes
 * consult it through ChangeForbidden, which a running load suspends. The view keeps no copy: it
 * works out the shown variables anew from the set through ClientPackageVariables, then turns shown
 * positions into the set's own before forwarding a call. A restricted variable answers with the
 * view's list when asked for its parent, so both directions of navigation meet the same filter.
 * The set owns the view while the view points back without owning, so disposal has to detach the
 * view before the inherited clean-up runs.
 */
#include "model/workflow/package_variables.h"

#include "config/item_refs.h"
#include "config/persist_helpers.h"
#include "config/persist_object.h"
#include "core/errors/except_utils.h"
#include "core/values/enum_registry.h"
#include "data/table/item_infos.h"
#include "data/variables/substitute.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// TQZPackageEditableVariable

TQZPackageEditableVariableItems* TQZPackageEditableVariable::PackageItems() const noexcept {
  // Null when the variable sits in no list or in a list of another class; the callers here take
  // null as "not restricted".
  return dynamic_cast<TQZPackageEditableVariableItems*>(VariableInfos());
}

// Walks from the variable to its list, to the set and on to the set's view. The restriction is
// tested first, so an unrestricted variable does not cause a view to be made. The disposal test
// keeps ClientView from making a new view for a set that has already let its view go.
TQZPackageVariablesClientItems* TQZPackageEditableVariable::RestrictedClientItems() const {
  TQZPackageEditableVariableItems* items = PackageItems();
  if (!items || !items->Restricted()) return nullptr;
  auto* set = dynamic_cast<TQZPackageEditableVariables*>(items->Variables());
  return set && !set->IsDisposed() ? set->ClientView()->ClientItems() : nullptr;
}

namespace {

// Goes first to the interface the client list implements and from there to its base I, so that the
// pointer is adjusted along one defined path.
template <class I>
Ref<I> ClientItemsAs(TQZPackageVariablesClientItems* items) {
  return Ref<I>(static_cast<I*>(static_cast<IQZPackageEditableVariableItems*>(items)));
}

}  // namespace

// This getter and its siblings below choose at call time: the view's list while restricted, the
// inherited answer otherwise. Nothing is cached, so the answer changes as soon as the flag does. A
// new getter that leads to the list needs the same test, or it would lead around the filter.
Ref<IQZItems> TQZPackageEditableVariable::GetItemParent() {
  if (TQZPackageVariablesClientItems* view = RestrictedClientItems())
    return ClientItemsAs<IQZItems>(view);
  return TQZServiceVariable::GetItemParent();
}
Ref<IQZNamedItems> TQZPackageEditableVariable::GetNamedParent() {
  if (TQZPackageVariablesClientItems* view = RestrictedClientItems())
    return ClientItemsAs<IQZNamedItems>(view);
  return TQZServiceVariable::GetNamedParent();
}
Ref<IQZCollection> TQZPackageEditableVariable::get_Collection() {
  if (TQZPackageVariablesClientItems* view = RestrictedClientItems())
    return ClientItemsAs<IQZCollection>(view);
  return TQZServiceVariable::get_Collection();
}
// There is no filtered counterpart to hand out here, so a restricted variable answers null and
// callers must be ready for that.
Ref<IQZCustomCollection> TQZPackageEditableVariable::GetCustomCollection() {
  if (RestrictedClientItems()) return nullptr;
  return TQZServiceVariable::GetCustomCollection();
}
Ref<IQZCustomCollectionDef> TQZPackageEditableVariable::GetCustomCollectionDef() {
  if (RestrictedClientItems()) return nullptr;
  return TQZServiceVariable::GetCustomCollectionDef();
}
Ref<IQZVariableInfos> TQZPackageEditableVariable::GetVariableInfos() {
  if (TQZPackageVariablesClientItems* view = RestrictedClientItems())
    return ClientItemsAs<IQZVariableInfos>(view);
  return TQZServiceVariable::GetVariableInfos();
}
Ref<IQZVariableItems> TQZPackageEditableVariable::GetVariableItems() {
  if (TQZPackageVariablesClientItems* view = RestrictedClientItems())
    return ClientItemsAs<IQZVariableItems>(view);
  return TQZServiceVariable::GetVariableItems();
}

// Asks ChangeForbidden and not Restricted, because loading sets names, types and flags through the
// same setters. With Restricted true and Loading true it passes; with Loading false it raises. A
// variable without a package list passes as well.
void TQZPackageEditableVariable::CheckDefinitionChange() const {
  const TQZPackageEditableVariableItems* items = PackageItems();
  if (items && items->ChangeForbidden())
    CreateErrorFmt(SChangingVariableForbidden, {Name()})->Raise();
}

// The check stands before the comparison, so on a restricted set even assigning the present value
// raises. Changed is reported only for a real change.
void TQZPackageEditableVariable::SetReadonly(bool value) {
  CheckDefinitionChange();
  if (fReadonly == value) return;
  fReadonly = value;
  Changed(false);
}

void TQZPackageEditableVariable::SetHidden(bool value) {
  CheckDefinitionChange();
  if (fHidden == value) return;
  fHidden = value;
  Changed(false);
}

// The check runs before the inherited setter, so a refusal leaves the position as it was.
// SetDisplayName and SetDataType follow the same order.
void TQZPackageEditableVariable::SetIndex(int32_t value) {
  CheckDefinitionChange();
  TQZServiceVariable::SetIndex(value);
}

void TQZPackageEditableVariable::SetDisplayName(std::string_view value) {
  CheckDefinitionChange();
  TQZServiceVariable::SetDisplayName(value);
}

void TQZPackageEditableVariable::SetDataType(TQZDataType value) {
  CheckDefinitionChange();
  TQZServiceVariable::SetDataType(value);
}

// Renaming is stopped in this hook, ahead of the inherited handling of the new name. The error
// text carries the current name, not the one asked for.
void TQZPackageEditableVariable::BeforeNameChange(std::string_view newName) {
  CheckDefinitionChange();
  TQZServiceVariable::BeforeNameChange(newName);
}

// Borrows the definition check for values: a read-only variable raises only if the set is also
// restricted, and a variable that is not read-only skips the check. Without the restriction
// Readonly alone blocks nothing here. The inherited conditions for writing apply in either case.
void TQZPackageEditableVariable::CheckWritable() const {
  if (fReadonly) CheckDefinitionChange();
  TQZServiceVariable::CheckWritable();
}

// ---------------------------------------------------------------------------------------
// TQZPackageEditableVariableItems

void TQZPackageEditableVariableItems::CheckChange() const {
  // ChangeForbidden is false during a load, so variables added by the loader go straight on to the
  // inherited check even on a restricted list.
  if (ChangeForbidden()) CreateError(SVariableListChangeForbidden.Text())->Raise();
  TQZServiceVariableItems::CheckChange();
}

void TQZPackageEditableVariableItems::LoadItemsEx(IQZConfigReaderElement* reader, uint8_t mode) {
  // Scopes may nest. If the set's LoadConfig already holds one, this one saves true and puts true
  // back, and only the outer one returns Loading to false. Resetting to a plain false here would
  // end the outer exemption too early.
  TLoadingScope loading(this);
  TQZServiceVariableItems::LoadItemsEx(reader, mode);
}

// Tests the restriction itself instead of calling CheckChange, so this override adds no editing
// check of its own to the inherited move.
void TQZPackageEditableVariableItems::Move(int32_t fromIndex, int32_t toIndex) {
  if (ChangeForbidden()) CreateError(SVariableListChangeForbidden.Text())->Raise();
  TQZServiceVariableItems::Move(fromIndex, toIndex);
}

Ref<IQZPackageEditableVariable> TQZPackageEditableVariableItems::AddPackageVariable() {
  return Ref<IQZPackageEditableVariable>(
      static_cast<IQZPackageEditableVariable*>(AddPackageVariableInternal()));
}

Ref<IQZPackageEditableVariable>
TQZPackageEditableVariableItems::AddDefaultPackageEditableVariable() {
  // The downcast relies on ItemBaseClass naming TQZPackageEditableVariable as the class of the
  // items. The other static downcasts to the variable class rest on the same rule, so
  // ItemBaseClass cannot be widened without revisiting them.
  return Ref<IQZPackageEditableVariable>(static_cast<IQZPackageEditableVariable*>(
      static_cast<TQZPackageEditableVariable*>(TQZVariableItems::AddDefault())));
}

// The index counts all variables of the set, hidden ones included, unlike the method of the same
// name in the client list, which counts those shown.
Ref<IQZPackageEditableVariable> TQZPackageEditableVariableItems::PackageVariableItemAt(
    int32_t index) {
  return Ref<IQZPackageEditableVariable>(
      static_cast<IQZPackageEditableVariable*>(PackageVariableAtInternal(index)));
}

// ---------------------------------------------------------------------------------------
// TQZPackageEditableVariables

TQZPackageVariablesClientView* TQZPackageEditableVariables::ClientView() {
  // The view receives a plain pointer to this set, which is why DoDispose must detach it: a client
  // may hold the view longer than the set lives.
  if (!fClientView) fClientView = Make<TQZPackageVariablesClientView>(this);
  return fClientView.get();
}

// The flag is stored in the list and not here, so without a list this answers false and
// SetRestricted has no effect.
bool TQZPackageEditableVariables::Restricted() {
  TQZPackageEditableVariableItems* items = PackageItems();
  return items && items->Restricted();
}

void TQZPackageEditableVariables::SetRestricted(bool value) {
  if (TQZPackageEditableVariableItems* items = PackageItems()) items->SetRestricted(value);
}

void TQZPackageEditableVariables::LoadConfig(IQZConfigReaderElement* reader) {
  // Opened before the inherited load so that it also covers list changes made outside LoadItemsEx.
  // The scope accepts a null list and then does nothing.
  TQZPackageEditableVariableItems::TLoadingScope loading(PackageItems());
  TQZServiceVariables::LoadConfig(reader);
}

Ref<IQZPackageEditableVariable> TQZPackageEditableVariables::PackageVariableAt(int32_t index) {
  TQZPackageEditableVariableItems* items = PackageItems();
  // Without a list the answer is null for any index, whereas the client view raises an index error
  // in that case.
  if (!items) return nullptr;
  return items->PackageVariableItemAt(index);
}

Ref<IQZPackageEditableVariableItems> TQZPackageEditableVariables::GetPackageElements() {
  TQZPackageEditableVariableItems* items = PackageItems();
  return Ref<IQZPackageEditableVariableItems>(
      items ? static_cast<IQZPackageEditableVariableItems*>(items) : nullptr);
}

// The format settings are prepared only if they are not there yet. Edit comes before the cookie
// because the cookie's callback ends in Post, the counterpart of Edit; if Edit raises, no cookie
// is opened and nothing is posted.
void TQZPackageEditableVariables::BeginUpdate(Ref<IQZUpdateCookie>& cookie) {
  if (!FormatSettings()) Prepare();
  Edit();
  BeginUpdateCookie(static_cast<IQZUpdatable*>(this), cookie,
                    [self = this](bool notify) { self->Post(notify); });
}

// The notify flag goes to Post alone; closing the cookie does not take it.
void TQZPackageEditableVariables::EndUpdate(Ref<IQZUpdateCookie>& cookie, bool notify) {
  EndUpdateCookie(static_cast<IQZUpdatable*>(this), cookie);
  Post(notify);
}

HRESULT TQZPackageEditableVariables::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  // Initialized is asked first, so ServiceKind is read only on a set that has been given its kind.
  // The same query can therefore fail before InitializeKind and succeed after it. The out pointer
  // is cleared on refusal, as COM requires.
  if (iid == IQZPackageCustomVariables::IID &&
      !(Initialized() && ServiceKind() == svkPackageCustom)) {
    *obj = nullptr;
    return E_NOINTERFACE;
  }
  return TQZImplements::DoQueryInterface(iid, obj);
}

void TQZPackageEditableVariables::DoDispose() {
  // Must come while the list still exists, since the flag is kept there; clearing a list that is
  // still restricted would raise from CheckChange.
  SetRestricted(false);
  // Moving the reference into a local empties the member first and keeps the view alive until
  // Detach has returned. Clients still holding the view then find an empty list instead of a
  // pointer to a disposed set.
  if (Ref<TQZPackageVariablesClientView> view = std::move(fClientView)) view->Detach();
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// What the web client is offered

namespace {

// Walks the list through interfaces, so it accepts the set as well as its client view; given the
// view, it sees only what the view already shows. A null set or null list gives an empty result,
// null entries are skipped, and keep is called with a valid pointer only.
template <class Keep>
std::vector<Ref<IQZPackageEditableVariable>> CollectPackageVariables(
    IQZPackageEditableVariables* variables, Keep&& keep) {
  std::vector<Ref<IQZPackageEditableVariable>> result;
  if (!variables) return result;
  Ref<IQZPackageEditableVariableItems> items = variables->GetPackageElements();
  if (!items) return result;
  const int32_t count = items->get_Count();
  result.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    Ref<IQZPackageEditableVariable> variable = items->PackageVariableItemAt(i);
    if (variable && keep(variable.get())) result.push_back(std::move(variable));
  }
  return result;
}

}  // namespace

std::vector<Ref<IQZPackageEditableVariable>> ClientPackageVariables(
    IQZPackageEditableVariables* variables) {
  // Read once before the walk, so one rule holds for the whole list. With A, hidden B and C, a
  // restricted set gives A and C, an unrestricted one all three.
  const bool restricted = variables && variables->get_Restricted();
  return CollectPackageVariables(variables, [restricted](IQZPackageEditableVariable* v) {
    return !restricted || !v->get_Hidden();
  });
}

bool ClientMayChangePackageVariable(IQZPackageEditableVariables* variables,
                                    IQZPackageVariable* variable) {
  // A null variable is refused even when nothing is restricted, while a null set counts as
  // unrestricted and allows the change.
  if (!variable) return false;
  if (!variables || !variables->get_Restricted()) return true;
  return !variable->get_Hidden() && !variable->get_Readonly();
}

// Neither the restriction nor Hidden is considered: given the set itself, a hidden variable that
// is not read-only is included.
std::vector<Ref<IQZPackageEditableVariable>> JobSettablePackageVariables(
    IQZPackageEditableVariables* variables) {
  return CollectPackageVariables(variables,
                                 [](IQZPackageEditableVariable* v) { return !v->get_Readonly(); });
}

// ---------------------------------------------------------------------------------------
// The client view

namespace {

IQZPackageEditableVariable* Intf(TQZPackageEditableVariable* v) noexcept {
  return static_cast<IQZPackageEditableVariable*>(v);
}

// Passes null through, so the Find methods can wrap a miss directly. The methods by index and by
// name have raised before they get here.
template <class I>
Ref<I> IntfRef(TQZPackageEditableVariable* v) {
  return v ? Ref<I>(static_cast<I*>(Intf(v))) : nullptr;
}

}  // namespace

TQZPackageVariablesClientItems::TQZPackageVariablesClientItems(
    TQZPackageEditableVariables* variables)
    : fVariables(variables) {}

// The single test of whether the set can still be used. Both conditions matter: Detach clears the
// pointer, and IsDisposed covers a set disposed while the pointer is still in place.
TQZPackageEditableVariableItems* TQZPackageVariablesClientItems::SetItems() const {
  return fVariables && !fVariables->IsDisposed() ? fVariables->PackageItems() : nullptr;
}

TQZPackageEditableVariableItems* TQZPackageVariablesClientItems::SetItemsOrRaise() const {
  TQZPackageEditableVariableItems* items = SetItems();
  if (!items) CreateSenderError(this, SItemNotInList)->Raise();
  return items;
}

// Built afresh at each call, so a change of the flags or of the list shows at once. The pointers
// hold no reference, because the counted ones are released when the loop ends; use the result
// before anything changes the set's list. ClientPackageVariables must be given the set and not the
// view, whose list would call back into this method.
std::vector<TQZPackageEditableVariable*> TQZPackageVariablesClientItems::Shown() const {
  std::vector<TQZPackageEditableVariable*> result;
  if (!SetItems()) return result;
  for (const Ref<IQZPackageEditableVariable>& v :
       ClientPackageVariables(static_cast<IQZPackageEditableVariables*>(fVariables)))
    if (auto* own = dynamic_cast<TQZPackageEditableVariable*>(v.get())) result.push_back(own);
  return result;
}

TQZPackageEditableVariable* TQZPackageVariablesClientItems::ShownAt(int32_t index) const {
  const std::vector<TQZPackageEditableVariable*> shown = Shown();
  // With three variables shown, 0 to 2 are accepted and -1 or 3 raise. Once the set is gone
  // nothing is shown, so any index raises.
  if (index < 0 || index >= static_cast<int32_t>(shown.size()))
    CreateSenderErrorFmt(this, SListIndexError, {index})->Raise();
  return shown[static_cast<size_t>(index)];
}

// Compares by object identity through IUnknown, since an object with several interfaces can have a
// different pointer for each of them.
int32_t TQZPackageVariablesClientItems::ShownIndexOf(IUnknown* item) const {
  if (!item) return -1;
  const std::vector<TQZPackageEditableVariable*> shown = Shown();
  for (size_t i = 0; i < shown.size(); ++i)
    if (SameInstance(ToUnknown(Intf(shown[i])), item)) return static_cast<int32_t>(i);
  return -1;
}

// The set's list does the name lookup, so its matching rules apply, and the visibility test
// follows. A hidden variable gives the same null as an unknown name.
TQZPackageEditableVariable* TQZPackageVariablesClientItems::FindShown(std::string_view name) const {
  TQZPackageEditableVariableItems* items = SetItems();
  if (!items) return nullptr;
  auto* found = dynamic_cast<TQZPackageEditableVariable*>(items->FindVariable(name));
  return found && ShownIndexOf(ToUnknown(Intf(found))) >= 0 ? found : nullptr;
}

TQZPackageEditableVariable* TQZPackageVariablesClientItems::ShownByName(
    std::string_view name) const {
  TQZPackageEditableVariable* found = FindShown(name);
  if (!found) {
    // Called inside the failure branch so that a vanished set raises its own error before the name
    // is reported. Otherwise the set's list is the sender, and a hidden name reads exactly like a
    // missing one.
    TQZPackageEditableVariableItems* items = SetItemsOrRaise();
    CreateSenderErrorFmt(items, SNamedItemNotFound, {items->ItemTypeNameText(), name})->Raise();
  }
  return found;
}

// Counting builds the whole shown list, and so does fetching by index; the methods below that walk
// the list therefore take one snapshot and index into that.
int32_t TQZPackageVariablesClientItems::get_Count() { return static_cast<int32_t>(Shown().size()); }
Ref<IUnknown> TQZPackageVariablesClientItems::getItem(int32_t index) {
  return Ref<IUnknown>(ToUnknown(Intf(ShownAt(index))));
}
bool TQZPackageVariablesClientItems::Contains(IUnknown* item) { return ShownIndexOf(item) >= 0; }
int32_t TQZPackageVariablesClientItems::IndexOf(IUnknown* item) { return ShownIndexOf(item); }
// The raising form of IndexOf; a null item raises too, because its position is -1.
int32_t TQZPackageVariablesClientItems::GetListItemIndex(IUnknown* item) {
  const int32_t index = ShownIndexOf(item);
  if (index < 0) CreateSenderError(this, SItemNotInList)->Raise();
  return index;
}
Ref<IQZItem> TQZPackageVariablesClientItems::ItemAt(int32_t index) {
  return IntfRef<IQZItem>(ShownAt(index));
}
bool TQZPackageVariablesClientItems::ContainsItem(IQZItem* item) {
  return Contains(ToUnknown(item));
}
int32_t TQZPackageVariablesClientItems::IndexOfItem(IQZItem* item) {
  return IndexOf(ToUnknown(item));
}
int32_t TQZPackageVariablesClientItems::GetItemIndex(IQZItem* item) {
  return GetListItemIndex(ToUnknown(item));
}
Ref<IQZNamedItem> TQZPackageVariablesClientItems::NamedItemAt(int32_t index) {
  return IntfRef<IQZNamedItem>(ShownAt(index));
}
Ref<IQZNamedItem> TQZPackageVariablesClientItems::FindNamedItem(std::string_view name) {
  return IntfRef<IQZNamedItem>(FindShown(name));
}
Ref<IQZNamedItem> TQZPackageVariablesClientItems::NamedItemByName(std::string_view name) {
  return IntfRef<IQZNamedItem>(ShownByName(name));
}
bool TQZPackageVariablesClientItems::Exists(std::string_view name) {
  return FindShown(name) != nullptr;
}
int32_t TQZPackageVariablesClientItems::IndexByName(std::string_view name) {
  TQZPackageEditableVariable* found = FindShown(name);
  return found ? ShownIndexOf(ToUnknown(Intf(found))) : -1;
}
// An unknown or hidden name raises in ShownByName, whereas IndexByName answers -1 for it.
int32_t TQZPackageVariablesClientItems::GetItemIndexByName(std::string_view name) {
  return ShownIndexOf(ToUnknown(Intf(ShownByName(name))));
}
Ref<IQZCollectionItem> TQZPackageVariablesClientItems::CollectionItemAt(int32_t index) {
  return IntfRef<IQZCollectionItem>(ShownAt(index));
}
Ref<IQZCollectionItem> TQZPackageVariablesClientItems::FindCollectionItem(std::string_view name) {
  return IntfRef<IQZCollectionItem>(FindShown(name));
}
Ref<IQZCollectionItem> TQZPackageVariablesClientItems::CollectionItemByName(std::string_view name) {
  return IntfRef<IQZCollectionItem>(ShownByName(name));
}

Ref<IQZVariableInfo> TQZPackageVariablesClientItems::VariableInfoAt(int32_t index) {
  return IntfRef<IQZVariableInfo>(ShownAt(index));
}
// The count and the accessor use the same snapshot, so the indexes given to the helper stay within
// it.
int32_t TQZPackageVariablesClientItems::VariableCount(TQZUsageTypes usageTypes) {
  const std::vector<TQZPackageEditableVariable*> shown = Shown();
  return CountItemsOfUsage(
      static_cast<int32_t>(shown.size()),
      [&](int32_t i) { return Intf(shown[static_cast<size_t>(i)]); }, usageTypes);
}
TQZUsageTypes TQZPackageVariablesClientItems::get_PresentUsageTypes() {
  const std::vector<TQZPackageEditableVariable*> shown = Shown();
  return ItemsUsageTypes(static_cast<int32_t>(shown.size()),
                         [&](int32_t i) { return Intf(shown[static_cast<size_t>(i)]); });
}
Ref<IQZVariableInfo> TQZPackageVariablesClientItems::FindVariableInfo(std::string_view name) {
  return IntfRef<IQZVariableInfo>(FindShown(name));
}
Ref<IQZVariableInfo> TQZPackageVariablesClientItems::VariableInfoByName(std::string_view name) {
  return IntfRef<IQZVariableInfo>(ShownByName(name));
}
// The index found is a shown position and goes back through ShownAt. A miss gives null here, while
// ItemByUsage raises.
Ref<IQZVariableInfo> TQZPackageVariablesClientItems::FindItemByUsage(TQZUsageType usageType) {
  const int32_t index = FindItemIndexByUsage(usageType);
  return index < 0 ? nullptr : VariableInfoAt(index);
}
Ref<IQZVariableInfo> TQZPackageVariablesClientItems::ItemByUsage(TQZUsageType usageType) {
  return VariableInfoAt(GetItemIndexByUsage(usageType));
}
// The indexes returned are shown positions and fit the other methods of this list, not those of
// the set's own list.
std::vector<int32_t> TQZPackageVariablesClientItems::ItemsIndexByUsage(TQZUsageTypes usageTypes) {
  const std::vector<TQZPackageEditableVariable*> shown = Shown();
  return ItemIndexesWhere(
      static_cast<int32_t>(shown.size()),
      [&](int32_t i) { return Intf(shown[static_cast<size_t>(i)]); },
      [&](IQZPackageEditableVariable* v) { return usageTypes.Contains(v->get_UsageType()); });
}
std::vector<int32_t> TQZPackageVariablesClientItems::ItemsIndexByDataType(TQZDataTypes dataTypes) {
  const std::vector<TQZPackageEditableVariable*> shown = Shown();
  return ItemIndexesWhere(
      static_cast<int32_t>(shown.size()),
      [&](int32_t i) { return Intf(shown[static_cast<size_t>(i)]); },
      [&](IQZPackageEditableVariable* v) { return dataTypes.Contains(v->get_DataType()); });
}
Ref<IQZVariableInfosVendor> TQZPackageVariablesClientItems::GetVariableInfosVendor() {
  TQZPackageEditableVariableItems* items = SetItems();
  return items ? items->GetVariableInfosVendor() : nullptr;
}
std::vector<TQZDataType> TQZPackageVariablesClientItems::GetDataTypes() {
  const std::vector<TQZPackageEditableVariable*> shown = Shown();
  return ItemsDataTypes(static_cast<int32_t>(shown.size()),
                        [&](int32_t i) { return Intf(shown[static_cast<size_t>(i)]); });
}
std::vector<TQZDataType> TQZPackageVariablesClientItems::GetDataTypesByIndexes(
    const std::vector<int32_t>& indexes) {
  // Looks up through ShownAt, so an index outside the shown variables raises instead of being
  // skipped.
  return ItemsDataTypesAt(indexes, [&](int32_t i) { return Intf(ShownAt(i)); });
}
int32_t TQZPackageVariablesClientItems::FindItemIndexByUsage(TQZUsageType usageType) {
  const std::vector<TQZPackageEditableVariable*> shown = Shown();
  for (size_t i = 0; i < shown.size(); ++i)
    if (shown[i]->GetUsageTypeEx(false) == usageType) return static_cast<int32_t>(i);
  return -1;
}
int32_t TQZPackageVariablesClientItems::GetItemIndexByUsage(TQZUsageType usageType) {
  const int32_t index = FindItemIndexByUsage(usageType);
  // As in ShownByName, the error about a vanished set takes precedence over the one about the
  // usage.
  if (index < 0)
    CreateSenderErrorFmt(SetItemsOrRaise(), SVariableWithUsageNotFound,
                         {GetEnumValueCaption(usageType)})
        ->Raise();
  return index;
}

Ref<IQZVariable> TQZPackageVariablesClientItems::VariableItemAt(int32_t index) {
  return IntfRef<IQZVariable>(ShownAt(index));
}
Ref<IQZVariable> TQZPackageVariablesClientItems::FindVariableItem(std::string_view name) {
  return IntfRef<IQZVariable>(FindShown(name));
}
Ref<IQZVariable> TQZPackageVariablesClientItems::VariableItemByName(std::string_view name) {
  return IntfRef<IQZVariable>(ShownByName(name));
}
Ref<IQZVariablesVendor> TQZPackageVariablesClientItems::GetVariablesVendor() {
  TQZPackageEditableVariableItems* items = SetItems();
  return items ? items->GetVariablesVendor() : nullptr;
}
std::string TQZPackageVariablesClientItems::Substitute(std::string_view text) {
  // Text with nothing to substitute is returned before the state is looked at, so it works on an
  // inactive set as well.
  if (!NeedsSubstitution(text)) return std::string(text);
  if (fVariables && !fVariables->IsDisposed() && !fVariables->Active())
    fVariables->RaiseError(SVariablesNotActive);
  return SubstituteVariables(text, [this](std::string_view name, std::string& value) {
    // A hidden variable is reported as not found, just like an undefined name, so its value does
    // not reach the text.
    const TQZPackageEditableVariable* variable = FindShown(name);
    if (!variable) return false;
    variable->GetValueAsString(value);
    return true;
  });
}

Ref<IQZEditableVariable> TQZPackageVariablesClientItems::AddEditableVariable() {
  // Additions go straight to the set's list, whose CheckChange refuses them while the set is
  // restricted; the view adds no rule of its own.
  return SetItemsOrRaise()->AddEditableVariable();
}
Ref<IQZEditableVariable> TQZPackageVariablesClientItems::AddDefaultVariable() {
  return SetItemsOrRaise()->AddDefaultVariable();
}
Ref<IQZEditableVariable> TQZPackageVariablesClientItems::EditableVariableAt(int32_t index) {
  return IntfRef<IQZEditableVariable>(ShownAt(index));
}
Ref<IQZEditableVariable> TQZPackageVariablesClientItems::FindEditableVariable(
    std::string_view name) {
  return IntfRef<IQZEditableVariable>(FindShown(name));
}
Ref<IQZEditableVariable> TQZPackageVariablesClientItems::EditableVariableByName(
    std::string_view name) {
  return IntfRef<IQZEditableVariable>(ShownByName(name));
}
// Empties the set's list, not just the part shown. Without the restriction the two are the same,
// and with it the set refuses.
void TQZPackageVariablesClientItems::Clear() { SetItemsOrRaise()->Clear(); }
void TQZPackageVariablesClientItems::Delete(int32_t index) {
  TQZPackageEditableVariableItems* items = SetItemsOrRaise();
  // The set's list expects the set's own position, so the shown index is translated first. An
  // index outside the shown variables raises before the set is asked.
  items->Delete(ShownAt(index)->GetIndex());
}
void TQZPackageVariablesClientItems::DeleteEditableVariable(IQZEditableVariable* item) {
  TQZPackageEditableVariableItems* items = SetItemsOrRaise();
  // A variable the client does not see is not in its list.
  if (ShownIndexOf(ToUnknown(item)) < 0) CreateSenderError(this, SItemNotInList)->Raise();
  items->DeleteEditableVariable(item);
}
void TQZPackageVariablesClientItems::Move(int32_t fromIndex, int32_t toIndex) {
  TQZPackageEditableVariableItems* items = SetItemsOrRaise();
  // Refused while restricted before any position is looked at, as the set refuses it.
  if (items->ChangeForbidden()) CreateError(SVariableListChangeForbidden.Text())->Raise();
  // Both positions are translated before the move starts, so a bad index leaves the order
  // untouched.
  items->Move(ShownAt(fromIndex)->GetIndex(), ShownAt(toIndex)->GetIndex());
}
Ref<IQZPackageEditableVariable> TQZPackageVariablesClientItems::AddPackageVariable() {
  return SetItemsOrRaise()->AddPackageVariable();
}
Ref<IQZPackageEditableVariable>
TQZPackageVariablesClientItems::AddDefaultPackageEditableVariable() {
  return SetItemsOrRaise()->AddDefaultPackageEditableVariable();
}
Ref<IQZPackageEditableVariable> TQZPackageVariablesClientItems::PackageVariableItemAt(
    int32_t index) {
  return IntfRef<IQZPackageEditableVariable>(ShownAt(index));
}

TQZPackageVariablesClientView::TQZPackageVariablesClientView(TQZPackageEditableVariables* variables)
    : fVariables(variables), fItems(Make<TQZPackageVariablesClientItems>(variables)) {}

// Once the set is gone the state getters answer neutral values (false, vsInactive, null) and do
// not raise, so a client holding the view can still ask.
bool TQZPackageVariablesClientView::get_Active() {
  return fVariables && !fVariables->IsDisposed() && fVariables->get_Active();
}
TQZVariablesState TQZPackageVariablesClientView::get_State() {
  return fVariables && !fVariables->IsDisposed() ? fVariables->get_State() : vsInactive;
}
int32_t TQZPackageVariablesClientView::get_Count() { return fItems->get_Count(); }
Ref<IQZVariable> TQZPackageVariablesClientView::VariableItemAt(int32_t index) {
  return fItems->VariableItemAt(index);
}
Variant TQZPackageVariablesClientView::Values(int32_t index) {
  // Values are read by the set's position. With A, hidden B and C in a restricted set, index 1
  // here is C, whose own index is 2. A vanished set shows nothing, so ShownAt raises and the next
  // line needs no test of the pointer.
  const int32_t setIndex = fItems->ShownAt(index)->GetIndex();  // raises once the set is gone
  return fVariables->Values(setIndex);
}
Ref<IQZVariableItems> TQZPackageVariablesClientView::get_Elements() {
  return Ref<IQZVariableItems>(static_cast<IQZVariableItems*>(fItems.get()));
}
// The connection points are the set's own, so handlers attach to the set and not to the filtered
// list.
Ref<IQZNotifyDelegateConnectionPoint> TQZPackageVariablesClientView::get_OnStateChange() {
  return fVariables && !fVariables->IsDisposed() ? fVariables->get_OnStateChange() : nullptr;
}
Ref<IQZNotifyDelegateConnectionPoint> TQZPackageVariablesClientView::get_OnChange() {
  return fVariables && !fVariables->IsDisposed() ? fVariables->get_OnChange() : nullptr;
}
TQZVariablesState TQZPackageVariablesClientView::GetConfigurableState() {
  return fVariables && !fVariables->IsDisposed() ? fVariables->GetConfigurableState() : vsInactive;
}
std::string TQZPackageVariablesClientView::Substitute(std::string_view text) {
  return fItems->Substitute(text);
}
Ref<IQZPackageEditableVariable> TQZPackageVariablesClientView::PackageVariableAt(int32_t index) {
  return fItems->PackageVariableItemAt(index);
}
Ref<IQZPackageEditableVariableItems> TQZPackageVariablesClientView::GetPackageElements() {
  return Ref<IQZPackageEditableVariableItems>(
      static_cast<IQZPackageEditableVariableItems*>(fItems.get()));
}
bool TQZPackageVariablesClientView::get_Restricted() {
  return fVariables && !fVariables->IsDisposed() && fVariables->Restricted();
}
void TQZPackageVariablesClientView::BeginUpdate(Ref<IQZUpdateCookie>& cookie) {
  // Raises where the getters stay neutral: returning quietly would let the caller believe that an
  // update bracket is open.
  if (!fVariables || fVariables->IsDisposed()) CreateSenderError(this, SItemNotInList)->Raise();
  fVariables->BeginUpdate(cookie);
}
void TQZPackageVariablesClientView::EndUpdate(Ref<IQZUpdateCookie>& cookie, bool notify) {
  if (!fVariables || fVariables->IsDisposed()) CreateSenderError(this, SItemNotInList)->Raise();
  fVariables->EndUpdate(cookie, notify);
}
// The list has its own pointer to the set and can be held by a client apart from the view, so both
// pointers are cleared. Calling it again changes nothing, which matters because the set's disposal
// and the view's own both call it.
void TQZPackageVariablesClientView::Detach() noexcept {
  if (fItems) fItems->Detach();
  fVariables = nullptr;
}
void TQZPackageVariablesClientView::DoDispose() {
  Detach();
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// Persistence

namespace {
// Declares the variable class as the element type of the list's configuration scheme.
void DefinePackageEditableVariableItems(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZPackageEditableVariable::StaticClass());
}
}  // namespace

// The values are written through the checked setters, so loading them on a restricted set works
// only while a TLoadingScope is held. The defaults repeat the initial values of the fields and
// have to change together with them.
QZ_PUBLISHED_PROPERTIES(
    TQZPackageEditableVariable,
    Prop<&TQZPackageEditableVariable::Readonly, &TQZPackageEditableVariable::SetReadonly>(
        "Readonly")
        .Default(false)
        .Caption("Только для чтения"),
    Prop<&TQZPackageEditableVariable::Hidden, &TQZPackageEditableVariable::SetHidden>("Hidden")
        .Default(false)
        .Caption("Скрытая"))

const TQZPublishedClass& TQZPackageEditableVariableItems::PublishedClass() {
  // Built once, at the first call. The empty property list means that the list publishes no
  // settings of its own: Restricted and Loading are run-time state and are not part of the
  // configuration.
  static const TQZPublishedClass cls(&TQZPackageEditableVariableItems::StaticClass, {},
                                     &DefinePackageEditableVariableItems);
  return cls;
}

void RegisterPackageVariables() {
  RegisterPublishedClasses<TQZPackageEditableVariable, TQZPackageEditableVariableItems>();
}

}  // namespace qz
