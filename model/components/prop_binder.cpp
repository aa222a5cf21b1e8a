/*
 * Binds variables to the properties of an object graph and writes their values there. Expand turns
 * the root object's interface metadata into a tree of binds, Prune removes empty branches,
 * RestoreSavers attaches the variables named by the stored savers, and DoBind writes the values
 * through property invokers. The tree is temporary: WriteBack condenses it into the savers, which
 * are what gets persisted, and empties it. Work on the shared state runs inside a
 * TQZPropBinderEntry, which locks the common section, applies a postponed write-back and announces
 * a change after unlocking. Update brackets keep the tree alive between calls and merge the
 * changes made in them.
 */
#include "model/components/prop_binder.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "config/persist_helpers.h"
#include "config/published_props.h"
#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"
#include "core/events/brackets.h"
#include "core/events/delegates.h"
#include "core/text/format.h"

namespace qz {

namespace {

// The object identity of an interface reference (its IUnknown), nil for nil.
IUnknown* IdentityOf(IUnknown* p) noexcept {
  if (!p) return nullptr;
  Ref<IUnknown> u;
  // Interfaces of one object may have different addresses; by the COM rules the answer to a query
  // for IUnknown is the same each time, so it serves as map key and for comparison. If the query
  // fails, the given pointer stands in.
  if (p->QueryInterface(IUnknown::IID, u.put_void()) != S_OK) return p;
  return u.get();  // the caller holds the object
}

// A property without a visibility of its own counts as published, both in the tree's filter and in
// IsVisibleIn.
TQZAccessModifier EffectiveVisibility(TQZAccessModifier v) noexcept {
  return v == amDefault ? amPublished : v;
}

std::string ElementName(int64_t index) { return "[" + std::to_string(index) + "]"; }

bool IsInterfaceSingle(IQZInterfacePropInfoDef* p) {
  return p && p->get_DataKind() == ipdkInterface && p->get_IndexType() == ipitUnIndexed;
}
bool IsInterfaceArray(IQZInterfacePropInfoDef* p) {
  return p && p->get_DataKind() == ipdkInterface && p->get_IndexType() == ipitIndexed;
}

// A property that hands out a binder, its tree or its binds (a component's "PropBinder"): no
// setting. Reading it would build the binder's tree from inside the build of a tree. Interface
// names are unique; the declared type is known by name for every interface-valued property.
bool LeadsIntoABinder(IQZInterfacePropInfoDef* p) {
  if (p->get_DataKind() != ipdkInterface) return false;
  Ref<IQZTypeInfo> type = p->get_TypeInfo();
  if (!type) return false;
  const std::string name = type->get_Name();
  for (std::string_view binderType :
       {IQZCommonPropBinderInfo::InterfaceName, IQZCommonPropBinder::InterfaceName,
        IQZComponentPropBinderInfo::InterfaceName, IQZComponentPropBinder::InterfaceName,
        IQZPropBindTreeInfo::InterfaceName, IQZPropBindTree::InterfaceName,
        IQZPropBindInfo::InterfaceName, IQZPropBind::InterfaceName, IQZPropBindsInfo::InterfaceName,
        IQZPropBinds::InterfaceName})
    if (name == binderType) return true;
  return false;
}

}  // namespace

// Enums and sets travel as their integer value. A kind without a matching data type, such as an
// interface, gives dtNone, which fits no typed variable.
TQZDataType PropDataKindToDataType(TQZInterfacePropDataKind kind) noexcept {
  switch (kind) {
    case ipdkInteger:
    case ipdkEnum:
    case ipdkSet:
      return dtInteger;
    case ipdkBoolean:
      return dtBoolean;
    case ipdkFloat:
      return dtFloat;
    case ipdkDateTime:
      return dtDateTime;
    case ipdkString:
    case ipdkChar:
      return dtString;
    case ipdkVariant:
      return dtVariant;
    default:
      return dtNone;
  }
}

// Decides whether a variable may feed a property. An integer variable fits a float property, but a
// float variable does not fit an integer one; a variant property takes any variable with a type. A
// variant variable is accepted for other property types just with variantVariable, as when values
// are about to be written, because its content may still convert.
bool PropBindTypesCompatible(TQZDataType propertyType, TQZDataType variableType,
                             bool variantVariable) noexcept {
  if (propertyType == variableType) return true;
  if (propertyType == dtFloat && variableType == dtInteger) return true;
  if (propertyType == dtVariant && variableType != dtNone) return true;
  return variantVariable && variableType == dtVariant && propertyType != dtNone;
}

// ---------------------------------------------------------------------------------------
// TQZPropBinderEntry

TQZPropBinderEntry::TQZPropBinderEntry(TQZPropBinderSection& section)
    : fSection(section), fExceptions(std::uncaught_exceptions()) {
  // Entries nest freely, as the methods here call each other while holding one, so the lock has to
  // admit its own thread again.
  fSection.Lock.Enter();
  Entered();
}

TQZPropBinderEntry::TQZPropBinderEntry(TQZPropBinderSection& section, std::adopt_lock_t)
    : fSection(section), fExceptions(std::uncaught_exceptions()) {
  // For a caller that already got the lock through TryEnter: it is not entered again, but the
  // destructor leaves it as usual.
  Entered();
}

void TQZPropBinderEntry::Entered() {
  // The work below belongs to the outermost entry. Depth is raised first, so the entry that
  // WriteBack opens for itself sees 1 and stops here.
  if (fSection.Depth++ != 0) return;
  // Stale was set by a thread that found the lock taken. Its write-back is made up for now, before
  // the new caller sees the outdated tree; the exchange clears the flag so that it happens once.
  if (!fSection.Stale.exchange(false) || !fSection.Binder) return;
  try {
    fSection.Binder->WriteBack();
  } catch (...) {
    // An exception leaves the constructor, so the destructor will not run: depth, pending change
    // and lock have to be undone by hand.
    --fSection.Depth;
    fSection.ChangePending = false;
    fSection.Lock.Leave();
    throw;
  }
}

// Leaves the section and, from the outermost entry, announces the pending change. It may throw
// because a subscriber may.
TQZPropBinderEntry::~TQZPropBinderEntry() noexcept(false) {
  Ref<TQZCommonPropBinder> tell;
  // The exchange runs before the exception test, so a failed operation drops its pending change
  // and does not pass it to the next entry. Comparing with the count at entry, not with zero,
  // keeps this right for an entry made during the unwinding of another exception. The reference in
  // tell keeps the binder alive once the lock is gone.
  if (--fSection.Depth == 0 && std::exchange(fSection.ChangePending, false) &&
      std::uncaught_exceptions() == fExceptions && fSection.Binder)
    tell = Ref<TQZCommonPropBinder>(fSection.Binder);
  fSection.Lock.Leave();
  // Outside the section: a subscriber may wait for a thread that uses the binder.
  if (tell) tell->fOnChange->Notify();
}

// ---------------------------------------------------------------------------------------
// TQZPropBinds

void TQZPropBinds::CheckIndex(int32_t index) const {
  if (index < 0 || index >= Count())
    CreateIndexError(this, "Items", index, 0, Count() - 1)->Raise();
}

int32_t TQZPropBinds::get_Count() {
  TQZPropBinderEntry entry(*fOwner->fSection);
  return Count();
}

Ref<IQZPropBindInfo> TQZPropBinds::getItem(int32_t index) {
  TQZPropBinderEntry entry(*fOwner->fSection);
  CheckIndex(index);
  return Ref<IQZPropBindInfo>(static_cast<IQZPropBind*>(fItems[index].get()));
}

Ref<IQZPropBind> TQZPropBinds::PropBindAt(int32_t index) {
  TQZPropBinderEntry entry(*fOwner->fSection);
  CheckIndex(index);
  return Ref<IQZPropBind>(static_cast<IQZPropBind*>(fItems[index].get()));
}

// Exact, case-sensitive match; the first of equal names wins. It takes no entry, so the caller
// must be inside the section already.
TQZPropBind* TQZPropBinds::FindByName(std::string_view name) const noexcept {
  for (const auto& b : fItems)
    if (b->Name() == name) return b.get();
  return nullptr;
}

int32_t TQZPropBinds::IndexOf(const TQZPropBind* bind) const noexcept {
  for (size_t i = 0; i < fItems.size(); ++i)
    if (fItems[i].get() == bind) return static_cast<int32_t>(i);
  return -1;
}

// ---------------------------------------------------------------------------------------
// TQZPropBind

TQZPropBind::TQZPropBind(TQZPropBindTree* tree) noexcept : fSection(tree->fSection), fTree(tree) {
  fSubBinds = Make<TQZPropBinds>(this);
}

// Nil once the bind is detached or the tree has lost its owner; the callers treat that as nothing
// to tell.
TQZCommonPropBinder* TQZPropBind::Binder() const noexcept {
  return fTree ? fTree->Owner() : nullptr;
}

Ref<IQZPropBindsInfo> TQZPropBind::get_SubBinds() {
  return Ref<IQZPropBindsInfo>(static_cast<IQZPropBinds*>(fSubBinds.get()));
}

Ref<IQZPropBinds> TQZPropBind::GetPropBinds() {
  return Ref<IQZPropBinds>(static_cast<IQZPropBinds*>(fSubBinds.get()));
}

// The variable is held through a reference object whose target may have gone. Then this answers
// nil while get_Tuned still says true, and fVariableName keeps the name for WriteBack.
Ref<IQZVariable> TQZPropBind::LiveVariable() const {
  if (!fVariable) return {};
  Ref<IUnknown> target = fVariable->get_Target();
  return target.As<IQZVariable>();
}

Ref<IQZVariable> TQZPropBind::get_Variable() {
  TQZPropBinderEntry entry(*fSection);
  return LiveVariable();
}

bool TQZPropBind::get_Tuned() {
  TQZPropBinderEntry entry(*fSection);
  return fVariable != nullptr;
}

int64_t TQZPropBind::get_ArrayIndex() {
  TQZPropBinderEntry entry(*fSection);
  return fArrayIndex;
}

std::string TQZPropBind::get_BindPath() {
  TQZPropBinderEntry entry(*fSection);
  return BindPath();
}

std::string TQZPropBind::get_Name() {
  TQZPropBinderEntry entry(*fSection);
  return fName;
}

std::string TQZPropBind::get_DisplayName() {
  TQZPropBinderEntry entry(*fSection);
  return fDisplayName;
}

Ref<IQZInterfacePropInfoDef> TQZPropBind::get_PropertyInfo() { return fProperty; }

Ref<IQZPropBindInfo> TQZPropBind::get_ParentBind() {
  TQZPropBinderEntry entry(*fSection);
  return Ref<IQZPropBindInfo>(fParent ? static_cast<IQZPropBind*>(fParent) : nullptr);
}

Ref<IQZPropBind> TQZPropBind::GetPropParentBind() {
  TQZPropBinderEntry entry(*fSection);
  return Ref<IQZPropBind>(fParent ? static_cast<IQZPropBind*>(fParent) : nullptr);
}

// The path runs from the bind up to the root with a dot after each name: Threshold under Engine
// under Root gives "Threshold.Engine.Root.". The text is cached, so whoever changes a name must
// call ResetBindPath.
const std::string& TQZPropBind::BindPath() {
  if (fBindPath.empty()) {
    fBindPath = fName + ".";
    if (fParent) fBindPath += fParent->BindPath();
  }
  return fBindPath;
}

// Like BindPath, but an element of an array with named elements appears under its item name:
// "Value.[Price].Items.Root." in place of "Value.[2].Items.Root.". Such a path still finds its
// element after the array is reordered. It is built anew at each call, as item names can change.
std::string TQZPropBind::PropertyPath() {
  std::string own = fName;
  if (fParent && fParent->fNamedElements && fNamedItem) own = "[" + fItemName + "]";
  own += ".";
  if (fParent) own += fParent->PropertyPath();
  return own;
}

void TQZPropBind::TakeItemName(IUnknown* element) {
  Ref<IQZNamedItem> named = Ref<IUnknown>(element).As<IQZNamedItem>();
  // An element without IQZNamedItem keeps its position as its name in PropertyPath, even in an
  // array with named elements.
  fNamedItem = named != nullptr;
  fItemName = named ? named->get_Name() : std::string();
}

// Descendants carry this bind's name inside their own cached paths, so the whole subtree is
// cleared.
void TQZPropBind::ResetBindPath() noexcept {
  fBindPath.clear();
  for (auto& c : fSubBinds->fItems) c->ResetBindPath();
}

// Cuts the plain pointers of the whole subtree. A client may hold a bind longer than the tree
// does; it then finds nil where it would otherwise follow a dangling pointer.
void TQZPropBind::Detach() noexcept {
  for (auto& c : fSubBinds->fItems) c->Detach();
  fParent = nullptr;
  fTree = nullptr;
  fLinkedBind = nullptr;
  fEditor.reset();
}

// A branch counts as visible when its own property is and at least one bind below it is; a leaf
// needs just itself. The root has no property and is therefore not visible. The list of visited
// binds stops a second visit to the same one.
bool TQZPropBind::IsVisibleIn(TQZAccessModifiers visibility,
                              std::vector<const TQZPropBind*>& visited) {
  if (!fProperty) return false;
  if (std::find(visited.begin(), visited.end(), this) != visited.end()) return false;
  visited.push_back(this);
  if (!visibility.Contains(EffectiveVisibility(fProperty->get_Visibility()))) return false;
  if (fSubBinds->Count() == 0) return true;
  for (auto& c : fSubBinds->fItems)
    if (c->IsVisibleIn(visibility, visited)) return true;
  return false;
}

bool TQZPropBind::IsVisible(TQZAccessModifiers visibility) {
  TQZPropBinderEntry entry(*fSection);
  if (visibility.IsEmpty()) return false;
  std::vector<const TQZPropBind*> visited;
  return IsVisibleIn(visibility, visited);
}

bool TQZPropBind::IsPublished() { return IsVisible(TQZAccessModifiers{amPublished}); }

void TQZPropBind::set_Variable(IQZVariable* value) {
  TQZPropBinderEntry entry(*fSection);
  Ref<IQZVariable> current = LiveVariable();
  // Setting the variable it already has is no change. The second half covers clearing a bind whose
  // variable has died: current and value are then both nil, but fVariable is still set and has to
  // be removed.
  if (IdentityOf(current.get()) == IdentityOf(value) && (value || !fVariable)) return;
  fVariableName = value ? value->get_Name() : std::string();
  fVariable = value ? GetReference(value) : Ref<IQZReference>();
  if (fTree) fTree->fModified = true;
  // Outside an update bracket this writes back at once and empties the tree, detaching this bind.
  // A client that sets several binds has to hold a bracket around them.
  if (TQZCommonPropBinder* binder = Binder()) binder->MarkChanged();
}

// Uses the editor cached when the tree was built or, after DropEditors, walks down from the root
// to find it again. The derived editor is returned but not cached. A detached bind has no binder
// to ask and raises.
Ref<IQZInterfaceEditor> TQZPropBind::get_InterfaceEditor() {
  TQZPropBinderEntry entry(*fSection);
  if (fEditor) return fEditor;
  TQZCommonPropBinder* binder = Binder();
  Ref<IQZInterfaceEditor> editor = binder ? binder->DeriveEditor(this) : Ref<IQZInterfaceEditor>();
  if (!editor) CreateSenderError(this, SPropBinderNoEditor.Text())->Raise();
  return editor;
}

// ---------------------------------------------------------------------------------------
// TQZPropBindTree

TQZPropBindTree::TQZPropBindTree(TQZCommonPropBinder* owner)
    : fSection(owner->fSection), fOwner(owner) {
  fRoot = Make<TQZPropBind>(this);
  fRoot->fName = "Root";
  fRoot->fDisplayName = "Root";
}

TQZPropBindTree::~TQZPropBindTree() {
  TQZPropBinderEntry entry(*fSection);
  // Clients may still hold binds of this tree. Clear detaches those below the root, and the root,
  // which Clear keeps, loses its tree pointer separately.
  Clear();
  fRoot->fTree = nullptr;
}

Ref<IQZPropBindInfo> TQZPropBindTree::get_RootBind() {
  return Ref<IQZPropBindInfo>(static_cast<IQZPropBind*>(fRoot.get()));
}

Ref<IQZPropBind> TQZPropBindTree::GetPropRootBind() {
  return Ref<IQZPropBind>(static_cast<IQZPropBind*>(fRoot.get()));
}

void TQZPropBindTree::Clear() {
  auto& items = fRoot->fSubBinds->fItems;
  std::vector<Ref<TQZPropBind>> old;
  // The list is emptied first and the binds are released at the end of the method, so nothing that
  // runs meanwhile meets a half-cleared list. The root bind itself survives and can be filled
  // again.
  old.swap(items);
  for (auto& b : old) b->Detach();
  fRoot->fEditor.reset();
  fRoot->fBindPath.clear();
  fModified = false;
}

// ---------------------------------------------------------------------------------------
// Savers

void TQZPropBindSaver::Assign(TQZObject* source) {
  // Name, variable and path are copied from another saver; the ID is not. Other sources are left
  // to the base class.
  if (auto* s = dynamic_cast<TQZPropBindSaver*>(source)) {
    SetName(s->Name());
    fVariableName = s->fVariableName;
    fPropertyPath = s->fPropertyPath;
    return;
  }
  TQZCollectionItem::Assign(source);
}

QZ_PUBLISHED_PROPERTIES(TQZPropBindSaver, QZ_PROP(ID).Caption("ID").Priority(kItemIDPriority),
                        QZ_PROP(VariableName).Caption("Имя переменной"),
                        QZ_PROP(PropertyPath).Caption("Путь свойства"))

TQZPropBindSavers::TQZPropBindSavers(TQZObject* owner) noexcept
    : TQZCollection(owner, ItemClassOf<TQZPropBindSaver>()) {}

TQZPropBindSaver* TQZPropBindSavers::AddSaver(std::string_view name, std::string_view variableName,
                                              std::string_view propertyPath) {
  // Named at once: no generated name (which would look at every other saver) in between.
  BeginNameChange();
  TQZPropBindSaver* saver = nullptr;
  try {
    saver = static_cast<TQZPropBindSaver*>(CreateItem());
  } catch (...) {
    // The bracket has to be closed on failure too, or the collection would stay in its name-change
    // state.
    EndNameChange(false);
    throw;
  }
  EndNameChange(false);
  saver->SetName(name);
  saver->SetVariableName(variableName);
  saver->SetPropertyPath(propertyPath);
  return saver;
}

namespace {
void DefinePropBindSavers(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZPropBindSaver::StaticClass());
}
}  // namespace

const TQZPublishedClass& TQZPropBindSavers::PublishedClass() {
  static const TQZPublishedClass cls(&TQZPropBindSavers::StaticClass, {}, &DefinePropBindSavers);
  return cls;
}

// ---------------------------------------------------------------------------------------
// TQZCommonPropBinder

TQZCommonPropBinder::TQZCommonPropBinder() : fSection(std::make_shared<TQZPropBinderSection>()) {
  // Set before the tree is made: the tree copies the section pointer, and later entries reach the
  // binder through this field.
  fSection->Binder = this;
  fTree = Make<TQZPropBindTree>(this);
  fSavers = New<TQZPropBindSavers>(nullptr);
  fOnChange = New<TQZNotifyDelegateConnectionPoint>();
}

TQZCommonPropBinder::~TQZCommonPropBinder() {
  {
    // A plain guard and not an entry, which could run a postponed WriteBack on a binder under
    // destruction. The section itself may live on in binds that clients hold, so the pointers back
    // to the binder are cleared under its lock.
    std::lock_guard guard(fSection->Lock);
    fSection->Binder = nullptr;
    if (fTree) fTree->fOwner = nullptr;
  }
  if (fSavers) std::exchange(fSavers, nullptr)->Free();
  if (fOnChange) std::exchange(fOnChange, nullptr)->Free();
}

void TQZCommonPropBinder::DoDispose() {
  TQZPropBinderEntry entry(*fSection);
  if (fTree) {
    fTree->Clear();
    fTree->fOwner = nullptr;
  }
  fObjectBinds.clear();
  fRoot.reset();
  TQZImplements::DoDispose();
}

IQZInterfacePropManager* TQZCommonPropBinder::PropManager() {
  if (!fPropManager) fPropManager = InterfacePropManager();
  return fPropManager.get();
}

// The filter for the properties taken into the tree and for the editors of nested objects; the
// root's editor is opened with amAll.
TQZAccessModifiers TQZCommonPropBinder::VisibilityMask() const {
  return TQZAccessModifiers{amPublishedLess, amPublished};
}

Ref<IUnknown> TQZCommonPropBinder::RootElement() const {
  return fRoot ? fRoot->get_Target() : Ref<IUnknown>();
}

Ref<IQZInterfaceEditor> TQZCommonPropBinder::CreateRootEditor() {
  Ref<IUnknown> root = RootElement();
  if (!root) CreateSenderError(this, SPropBinderRootNotSet.Text())->Raise();
  return PropManager()->GetInterfaceEditor(root.get(), amAll);
}

// Changes the object whose properties are bound. The savers go too, as their paths describe the
// old root, and fPrepared is reset so that no later WriteBack turns the emptied tree into savers.
// A nil root leaves the binder empty.
void TQZCommonPropBinder::SetRootElement(IUnknown* root) {
  TQZPropBinderEntry entry(*fSection);
  fTree->Clear();
  fSavers->Clear();
  fObjectBinds.clear();
  fPrepared = false;
  fRoot = root ? GetReference(root) : Ref<IQZReference>();
}

// Just marks the change; the outermost entry announces it after leaving the section. The caller
// must therefore be inside an entry.
void TQZCommonPropBinder::NotifyChange() { fSection->ChangePending = true; }

// Update brackets.
void TQZCommonPropBinder::BeginUpdate() {
  TQZPropBinderEntry entry(*fSection);
  // fChangeBits holds one change flag for each open level, the innermost in the lowest bit.
  // Opening a level shifts in a 0, and the first level starts from nothing. From the 33rd level on
  // there is no room to shift, and the deeper levels share the lowest bit.
  if (fUpdateCount == 0)
    fChangeBits = 0;
  else if (fUpdateCount < 32)
    fChangeBits <<= 1;
  ++fUpdateCount;
}

void TQZCommonPropBinder::EndUpdate(bool changed) {
  TQZPropBinderEntry entry(*fSection);
  const int32_t depth = fUpdateCount;
  // An end without a matching begin is ignored.
  if (depth == 0) return;
  // A change counts for the outer level only when this end says "changed".
  const bool levelChanged = changed && (fChangeBits & 1u) != 0;
  // The outermost end writes the tree back whether or not something changed, as the tree lives no
  // longer than the bracket. The notice is sent just for a change.
  if (depth == 1) {
    fUpdateCount = 0;
    fChangeBits = 0;
    WriteBack();
    if (levelChanged) NotifyChange();
    return;
  }
  // Example with two levels and a change in the inner one, bits 01: ending it with changed gives
  // (01 >> 1) | 1 = 1, so the outer level now counts as changed; ending it without gives 0. A
  // change the outer level had already, bits 11, survives either way.
  if (depth <= 32) fChangeBits = (fChangeBits >> 1) | (levelChanged ? 1u : 0u);
  --fUpdateCount;
}

// Closes a level without writing back, notifying or passing its change outwards. DoPrepare and
// FindBindEditor need this, since EndUpdate at the outermost level would empty the tree they have
// just built.
void TQZCommonPropBinder::PopLevel() noexcept {
  const int32_t depth = fUpdateCount;
  if (depth == 0) return;
  if (depth == 1) {
    fUpdateCount = 0;
    fChangeBits = 0;
    return;
  }
  if (depth <= 32) fChangeBits >>= 1;
  --fUpdateCount;
}

void TQZCommonPropBinder::BeginUpdate(Ref<IQZUpdateCookie>& cookie) {
  TQZPropBinderEntry entry(*fSection);
  BeginUpdate();
  BeginUpdateCookie(static_cast<IQZUpdatable*>(this), cookie,
                    [this](bool notify) { EndUpdate(notify); });
}

void TQZCommonPropBinder::EndUpdate(Ref<IQZUpdateCookie>& cookie, bool notify) {
  TQZPropBinderEntry entry(*fSection);
  EndUpdateCookie(static_cast<IQZUpdatable*>(this), cookie);
  EndUpdate(notify);
}

void TQZCommonPropBinder::MarkChanged() {
  // Without a bracket nothing will close later, so the change is saved and marked now. Inside one
  // it sets the flag of the innermost level.
  if (fUpdateCount == 0) {
    WriteBack();
    NotifyChange();
  } else {
    fChangeBits |= 1u;
  }
}

// The tree.
TQZPropBind* TQZCommonPropBinder::FindObjectBind(IUnknown* object) const {
  auto it = fObjectBinds.find(IdentityOf(object));
  return it == fObjectBinds.end() ? nullptr : it->second;
}

Ref<IQZInterfacePropInvoker> TQZCommonPropBinder::AcceptProperty(IQZInterfaceEditor* editor,
                                                                 IQZInterfacePropInfoDef* prop,
                                                                 std::vector<std::string>& seen) {
  const std::string name = prop->get_PropertyName();
  const std::string key = PropNameKey(name);
  if (std::find(seen.begin(), seen.end(), key) != seen.end()) return {};
  Ref<IQZInterfacePropInvoker> invoker = editor->InterfacePropInvoker(name);
  if (!invoker || !prop->get_IsReadable() || prop->get_IndexType() == ipitOther) return {};
  // Recorded before the visibility test: a property redeclared as hidden in a derived interface
  // also hides the parent's declaration. One that is unreadable or has no invoker returned above
  // without a record, so a parent's version may still be taken.
  seen.push_back(key);
  if (!VisibilityMask().Contains(EffectiveVisibility(prop->get_Visibility()))) return {};
  if (LeadsIntoABinder(prop)) return {};
  // The object may keep a property from variables.
  if (Ref<IUnknown> object = editor->get_OperatingReference())
    if (Ref<IQZBindableProperties> bindable = object.As<IQZBindableProperties>())
      if (!bindable->IsBindable(name)) return {};
  return invoker;
}

std::string TQZCommonPropBinder::ChildDisplayName(TQZPropBind* parent,
                                                  IQZInterfacePropInfoDef* prop) const {
  if (parent->fParent && parent->fProperty) {
    // The parent property can name children that stand for it: with the selector "*" or one
    // containing the child's name, the child shows the parent's caption instead of its own.
    // Children of the root keep their own captions.
    const std::string selector = parent->fProperty->get_ChildSelector();
    if (!selector.empty() &&
        (selector == "*" || selector.find(prop->get_PropertyName()) != std::string::npos))
      return parent->fProperty->get_Caption();
  }
  return prop->get_Caption();
}

// Element 2 of an array shown as "Limits" becomes "Limits[2]"; without a display name the array's
// plain name is used.
std::string TQZCommonPropBinder::ElementDisplayName(TQZPropBind* array, int64_t index) const {
  const std::string base = array->fDisplayName.empty() ? array->fName : array->fDisplayName;
  return Format("%s[%d]", {base, index});
}

// Makes a bind and puts it into the parent's list at position; a negative position or one past the
// end appends. The list owns the bind and the returned pointer is borrowed.
TQZPropBind* TQZCommonPropBinder::NewChild(TQZPropBind* parent, IQZInterfacePropInfoDef* prop,
                                           std::string name, int32_t position) {
  Ref<TQZPropBind> bind(Make<TQZPropBind>(fTree.get()));
  bind->fParent = parent;
  bind->fProperty = Ref<IQZInterfacePropInfoDef>(prop);
  bind->fName = std::move(name);
  auto& items = parent->fSubBinds->fItems;
  if (position < 0 || position > static_cast<int32_t>(items.size()))
    items.push_back(bind);
  else
    items.insert(items.begin() + position, bind);
  return bind.get();
}

Ref<IQZInterfaceEditor> TQZCommonPropBinder::EditorOf(IUnknown* value,
                                                      IQZInterfacePropInfoDef* prop) {
  if (!value) return {};
  // For a sealed property the editor is asked for by the declared type, otherwise by the object
  // alone. Nil means the value has nothing to edit, and the callers then make no bind for it.
  if (prop && prop->get_IsSealed())
    return PropManager()->TryGetInterfaceEditor(value, prop->get_TypeGuid(), VisibilityMask());
  return PropManager()->TryGetInterfaceEditor(value, VisibilityMask());
}

// The first bind to reach an object owns it and gets its children. A later one is linked to the
// first and false tells the caller not to expand it. This ends cycles: if a child refers back to
// the root object, its bind becomes a link and the walk stops there.
bool TQZCommonPropBinder::EnterObject(TQZPropBind* bind, IUnknown* object) {
  IUnknown* id = IdentityOf(object);
  auto [it, added] = fObjectBinds.emplace(id, bind);
  if (!added) bind->fLinkedBind = it->second;
  return added;
}

// Adds the bind of one array element that is an object. It shares the array's property, but its
// editor is the element's own. An element without an editor gets no bind, so a place in the list
// need not equal the ArrayIndex.
void TQZCommonPropBinder::AddElement(TQZPropBind* array, IQZInterfaceEditor* /*ownerEditor*/,
                                     IUnknown* element, int64_t index, int32_t position) {
  Ref<IQZInterfaceEditor> editor = EditorOf(element, array->fProperty.get());
  if (!editor) return;
  TQZPropBind* e = NewChild(array, array->fProperty.get(), ElementName(index), position);
  e->fArrayIndex = index;
  e->fEditor = Ref<IQZInterfaceEditor>(editor);
  Ref<IQZCustomCollectionItem> item = Ref<IUnknown>(element).As<IQZCustomCollectionItem>();
  e->fDisplayName = item ? item->get_DisplayName() : ElementDisplayName(array, index);
  e->TakeItemName(element);
  if (EnterObject(e, editor->get_OperatingReference().get())) Expand(e, editor.get());
}

// Builds the binds below one object, depth first, from its most derived interface up through the
// parents; seen keeps a redeclared property from appearing twice. Object values are entered
// recursively, and plain values become leaves that use the owner's editor.
void TQZCommonPropBinder::Expand(TQZPropBind* bind, IQZInterfaceEditor* editor) {
  std::vector<std::string> seen;
  for (Ref<IQZInterfaceInfoDef> info = editor->get_InterfaceInfo(); info;
       info = info->get_ParentDef()) {
    const int32_t count = info->get_PropertiesCount();
    for (int32_t k = 0; k < count; ++k) {
      Ref<IQZInterfacePropInfoDef> prop = info->InterfacePropertiesMetadata(k);
      Ref<IQZInterfacePropInvoker> invoker = AcceptProperty(editor, prop.get(), seen);
      if (!invoker) continue;
      const bool indexed = prop->get_IndexType() == ipitIndexed;
      if (prop->get_DataKind() == ipdkInterface) {
        if (!indexed) {
          Ref<IUnknown> value = invoker->get_AsInterface();
          Ref<IQZInterfaceEditor> sub = EditorOf(value.get(), prop.get());
          if (!sub) continue;
          TQZPropBind* c = NewChild(bind, prop.get(), prop->get_PropertyName());
          c->fDisplayName = ChildDisplayName(bind, prop.get());
          c->fEditor = sub;
          if (EnterObject(c, sub->get_OperatingReference().get())) Expand(c, sub.get());
        } else {
          TQZPropBind* a = NewChild(bind, prop.get(), prop->get_PropertyName());
          a->fDisplayName = ChildDisplayName(bind, prop.get());
          // The array bind keeps the editor of the object that has the array, since the elements
          // are read through it.
          a->fEditor = Ref<IQZInterfaceEditor>(editor);
          a->fNamedElements =
              Ref<IQZInterfaceEditor>(editor)->get_OperatingReference().As<IQZNamedItems>() !=
              nullptr;
          const int64_t n = invoker->get_ItemsCount();
          for (int64_t j = 0; j < n; ++j) {
            Ref<IUnknown> element = invoker->AsIndexedInterface(j);
            if (element) AddElement(a, editor, element.get(), j, -1);
          }
        }
        continue;
      }
      // A plain value has to be writable to receive a variable. Object properties passed above
      // without this test, because what gets written are the properties inside them.
      if (!prop->get_IsWritable()) continue;
      TQZPropBind* c = NewChild(bind, prop.get(), prop->get_PropertyName());
      c->fDisplayName = ChildDisplayName(bind, prop.get());
      c->fEditor = Ref<IQZInterfaceEditor>(editor);
      if (indexed) {
        const int64_t n = invoker->get_ItemsCount();
        for (int64_t j = 0; j < n; ++j) {
          TQZPropBind* e = NewChild(c, prop.get(), ElementName(j));
          // The elements of a plain array share the owner's editor and property; the index alone
          // tells DoBind which one to write.
          e->fArrayIndex = j;
          e->fEditor = Ref<IQZInterfaceEditor>(editor);
          e->fDisplayName = ElementDisplayName(c, j);
        }
      }
    }
  }
}

// Removes the map entries of a bind and its subtree, so that no object leads to a detached bind
// and the object can be entered again later. The map is keyed by object, hence the full scan.
void TQZCommonPropBinder::ForgetObjects(TQZPropBind* bind) {
  for (auto it = fObjectBinds.begin(); it != fObjectBinds.end();) {
    if (it->second == bind)
      it = fObjectBinds.erase(it);
    else
      ++it;
  }
  for (auto& c : bind->fSubBinds->fItems) ForgetObjects(c.get());
}

void TQZCommonPropBinder::DeleteBind(TQZPropBind* bind) {
  TQZPropBind* parent = bind->fParent;
  // The root has no parent and stays.
  if (!parent) return;
  ForgetObjects(bind);
  auto& items = parent->fSubBinds->fItems;
  const int32_t i = parent->fSubBinds->IndexOf(bind);
  Ref<TQZPropBind> keep(bind);  // alive until detached
  if (i >= 0) items.erase(items.begin() + i);
  keep->Detach();
}

void TQZCommonPropBinder::Prune() {
  TQZPropBind* root = fTree->Root();
  // Leaves in pre-order.
  auto leaves = [root] {
    std::vector<TQZPropBind*> out;
    std::vector<TQZPropBind*> stack{root};
    while (!stack.empty()) {
      TQZPropBind* b = stack.back();
      stack.pop_back();
      if (b->SubBinds()->Count() == 0) {
        if (b != root) out.push_back(b);
        continue;
      }
      // Pushed in reverse, so they are popped, and the leaves listed, in their order in the tree.
      for (int32_t i = b->SubBinds()->Count() - 1; i >= 0; --i)
        stack.push_back(b->SubBinds()->Item(i));
    }
    return out;
  };
  // True for a single object without bindable content. Value leaves, arrays, array elements and
  // links do not count as empty here.
  auto emptyObject = [root](TQZPropBind* b) {
    return b != root && b->SubBinds()->Count() == 0 && !b->LinkedBind() &&
           IsInterfaceSingle(b->Property()) && b->ArrayIndex() < 0;
  };
  // An object bind without children (and not linked) goes, then its parent is examined.
  for (TQZPropBind* leaf : leaves()) {
    if (leaf->LinkedBind()) continue;
    Ref<TQZPropBind> b(leaf);
    // Deleting a bind may leave its parent empty, so the loop climbs: if A holds just B and B has
    // nothing bindable, B goes and then A, up to the root, which stays.
    while (b && b->Parent() && emptyObject(b.get())) {
      Ref<TQZPropBind> parent(b->Parent());
      DeleteBind(b.get());
      b = parent;
    }
  }
  // A linked leaf stays while the bind it links to kept its object.
  for (TQZPropBind* leaf : leaves()) {
    if (!leaf->LinkedBind() || !leaf->Parent()) continue;
    bool alive = false;
    // This has to follow the first pass: deleting a bind there took its object out of the map, so
    // a link whose target is no longer found in it points nowhere and is removed.
    for (auto& [obj, bind] : fObjectBinds)
      if (bind == leaf->LinkedBind()) alive = true;
    if (alive) continue;
    Ref<TQZPropBind> parent(leaf->Parent());
    DeleteBind(leaf);
    while (parent && parent->Parent() && emptyObject(parent.get())) {
      Ref<TQZPropBind> up(parent->Parent());
      DeleteBind(parent.get());
      parent = up;
    }
  }
}

namespace {

// A saved property path ("Threshold.Engine.Root.") as the user reads it ("Engine.Threshold").
std::string ReadablePropertyPath(std::string_view saved) {
  std::vector<std::string_view> parts;
  while (!saved.empty()) {
    const size_t dot = saved.find('.');
    std::string_view part = saved.substr(0, dot);
    saved = dot == std::string_view::npos ? std::string_view() : saved.substr(dot + 1);
    if (!part.empty()) parts.push_back(part);
  }
  // Saved paths run from the leaf upwards, so the root's name comes last; it says nothing to the
  // user and is dropped before the parts are joined in reverse.
  if (!parts.empty() && parts.back() == "Root") parts.pop_back();
  std::string text;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (!text.empty()) text += '.';
    text += *it;
  }
  return text;
}

}  // namespace

void TQZCommonPropBinder::RestoreSavers(bool forBind) {
  if (fPrepared && fSavers->GetCount() == 0) return;
  Ref<IQZVariableItems> variables = GetVariables();
  // There are three degrees of strictness. Preparing the tree skips savers that do not fit, Bind
  // skips a missing path or variable but raises on incompatible types, and BindForRun raises on
  // the missing ones as well.
  const bool strict = forBind && fForRun;
  if (!variables) {
    if (strict && fSavers->GetCount() > 0) {
      TQZPropBindSaver* saver = fSavers->Saver(0);
      CreateSenderErrorFmt(
          this, SPropBinderVariableNotFound,
          {saver->GetVariableName(), ReadablePropertyPath(saver->GetPropertyPath())})
          ->Raise();
    }
    return;
  }
  auto& index = fTree->fPathIndex;
  index.clear();
  std::vector<TQZPropBind*> stack{fTree->Root()};
  while (!stack.empty()) {
    TQZPropBind* b = stack.back();
    stack.pop_back();
    for (int32_t i = 0; i < b->SubBinds()->Count(); ++i) stack.push_back(b->SubBinds()->Item(i));
    // Just unlinked leaves can be targets. An object reached twice has its real binds under the
    // first place, so a link would be a second name for them.
    if (b->SubBinds()->Count() != 0 || b->LinkedBind() || b == fTree->Root()) continue;
    index.emplace(b->BindPath(), b);
    bool named = false;
    for (TQZPropBind* p = b; p && !named; p = p->Parent()) named = p->NamedElements();
    // Both paths are the same unless an array with named elements lies above the leaf, so the
    // second key is added just there. Savers that hold a positional path thus still match. emplace
    // keeps the first bind if two have the same path.
    if (named) index.emplace(b->PropertyPath(), b);
  }
  const int32_t n = fSavers->GetCount();
  for (int32_t i = 0; i < n; ++i) {
    TQZPropBindSaver* saver = fSavers->Saver(i);
    auto it = index.find(saver->GetPropertyPath());
    if (it == index.end()) {
      if (strict)
        CreateSenderErrorFmt(
            this, SPropBinderPropertyNotBindable,
            {ReadablePropertyPath(saver->GetPropertyPath()), saver->GetVariableName()})
            ->Raise();
      continue;
    }
    Ref<IQZVariable> variable = variables->FindVariableItem(saver->GetVariableName());
    if (!variable) {
      if (strict)
        CreateSenderErrorFmt(
            this, SPropBinderVariableNotFound,
            {saver->GetVariableName(), ReadablePropertyPath(saver->GetPropertyPath())})
            ->Raise();
      continue;
    }
    TQZPropBind* bind = it->second;
    const TQZDataType propType = PropDataKindToDataType(bind->Property()->get_DataKind());
    // Variant variables are let through just when binding. This call marks a change, which
    // DoPrepare's own update level catches and discards.
    if (PropBindTypesCompatible(propType, variable->get_DataType(), forBind))
      bind->set_Variable(variable.get());
    else if (forBind)
      // A binding that cannot be applied is reported, not skipped silently.
      CreateSenderError(this, SPropBinderIncompatible.Text())->Raise();
  }
  // The index holds plain pointers into the tree and is of no use once the tree changes.
  index.clear();
}

// Builds the tree anew from the live objects and attaches the saved variables. The order matters:
// the old tree's bindings go into the savers first, and pruning comes before the restore so that
// paths are matched against the final tree.
void TQZCommonPropBinder::DoPrepare(bool forBind) {
  // A built tree may hold bindings not yet written back: they are kept.
  WriteBack();
  fTree->Clear();
  TQZPropBind* root = fTree->Root();
  root->fName = RootName();
  root->fDisplayName = root->fName;
  Ref<IQZInterfaceEditor> editor = CreateRootEditor();
  root->fEditor = editor;
  fObjectBinds.clear();
  // The root object is entered before the walk, so a reference back to it becomes a link and not a
  // second copy of the whole tree.
  fObjectBinds.emplace(IdentityOf(editor->get_OperatingReference().get()), root);
  // A level of its own: the restored bindings mark changes that are none.
  BeginUpdate();
  try {
    Expand(root, editor.get());
    Prune();
    RestoreSavers(forBind);
  } catch (...) {
    // On failure the half-built tree is thrown away. fPrepared is false since the write-back, so
    // the savers still hold the bindings and a later call can try again.
    PopLevel();
    fTree->Clear();
    fObjectBinds.clear();
    throw;
  }
  PopLevel();
  // Restoring set variables on the binds, but the tree now just repeats what the savers say, so it
  // does not count as modified.
  fTree->fModified = false;
  fPrepared = true;
}

void TQZCommonPropBinder::PrepareBindTree() {
  TQZPropBinderEntry entry(*fSection);
  DoPrepare(false);
}

// Turns the tree into savers and empties it. Without a prepared tree there is nothing to do, as
// the savers already hold the current bindings. It detaches the binds below the root, so pointers
// to them must not be used afterwards.
void TQZCommonPropBinder::WriteBack() {
  TQZPropBinderEntry entry(*fSection);
  if (!fPrepared) return;
  TQZPropBind* root = fTree->Root();
  // A tree in which nothing could be bound leaves the savers as they are.
  if (root->SubBinds()->Count() > 0) {
    fSavers->BeginUpdate();
    try {
      fSavers->Clear();
      std::vector<TQZPropBind*> stack{root};
      std::vector<TQZPropBind*> order;
      while (!stack.empty()) {
        TQZPropBind* b = stack.back();
        stack.pop_back();
        order.push_back(b);
        for (int32_t i = b->SubBinds()->Count() - 1; i >= 0; --i)
          stack.push_back(b->SubBinds()->Item(i));
      }
      for (TQZPropBind* b : order) {
        if (b->SubBinds()->Count() != 0 || b->LinkedBind() || !b->HasVariable()) continue;
        Ref<IQZVariable> v = b->LiveVariable();
        // The variable's present name is stored, so a rename is followed. If the variable object
        // is gone, the remembered name is used and the binding is not lost. The positional path
        // becomes the saver's name, the named one its property path.
        fSavers->AddSaver(b->BindPath(), v ? v->get_Name() : b->VariableName(), b->PropertyPath());
      }
    } catch (...) {
      fSavers->EndUpdate();
      throw;
    }
    fSavers->EndUpdate();
  }
  fTree->Clear();
  fObjectBinds.clear();
  fPrepared = false;
}

void TQZCommonPropBinder::ClearBindTree() {
  TQZPropBinderEntry entry(*fSection);
  // Inside a bracket the tree stays; the outermost EndUpdate will write it back.
  if (fUpdateCount == 0) WriteBack();
}

// Releases the editors, so the tree no longer refers to the bound objects through them. With
// objects set the map goes as well: its keys are plain pointers that own nothing. FindBindEditor
// takes an empty map as the sign to build the tree again.
void TQZCommonPropBinder::DropEditors(bool objects) {
  std::vector<TQZPropBind*> stack{fTree->Root()};
  while (!stack.empty()) {
    TQZPropBind* b = stack.back();
    stack.pop_back();
    b->fEditor.reset();
    for (int32_t i = 0; i < b->SubBinds()->Count(); ++i) stack.push_back(b->SubBinds()->Item(i));
  }
  if (objects) fObjectBinds.clear();
}

// Outside a bracket the tree built here is empty again on return, so a client calls BeginUpdate
// first and walks the tree before EndUpdate.
Ref<IQZPropBindTree> TQZCommonPropBinder::get_PropBindTree() {
  TQZPropBinderEntry entry(*fSection);
  if (!fPrepared) {
    BeginUpdate();
    try {
      DoPrepare(false);
      // Only the editors: a client's bracket keeps the tree, and later lookups find its binds.
      DropEditors(false);
    } catch (...) {
      EndUpdate(false);
      throw;
    }
    // Closing the own bracket: an outermost close empties the tree again.
    EndUpdate(false);
  }
  return Ref<IQZPropBindTree>(static_cast<IQZPropBindTree*>(fTree.get()));
}

Ref<IQZPropBindTreeInfo> TQZCommonPropBinder::GetPropBindTreeInfo() {
  TQZPropBinderEntry entry(*fSection);
  get_PropBindTree();
  return Ref<IQZPropBindTreeInfo>(static_cast<IQZPropBindTree*>(fTree.get()));
}

bool TQZCommonPropBinder::get_Empty() {
  TQZPropBinderEntry entry(*fSection);
  // With a tree in memory the savers may lag behind: a variable set inside a bracket shows in
  // Modified while the saver count is still 0.
  if (fPrepared) return !fTree->Modified() && fSavers->GetCount() == 0;
  return fSavers->GetCount() == 0;
}

Ref<IQZNotifyDelegateConnectionPoint> TQZCommonPropBinder::get_OnChange() {
  return Ref<IQZNotifyDelegateConnectionPoint>(
      static_cast<IQZNotifyDelegateConnectionPoint*>(fOnChange));
}

void TQZCommonPropBinder::Bind() {
  TQZPropBinderEntry entry(*fSection);
  fForRun = false;
  DoBind();
}

void TQZCommonPropBinder::BindForRun() {
  TQZPropBinderEntry entry(*fSection);
  fForRun = true;
  try {
    DoBind();
  } catch (...) {
    // The flag belongs to this one call and has to be off again on both ways out, or a later Bind
    // would become strict.
    fForRun = false;
    throw;
  }
  fForRun = false;
}

void TQZCommonPropBinder::DoBind() {
  if (get_Empty()) return;
  BeginUpdate();
  // Tells ComponentChanged that the changes arriving now come from these writes; its WriteBack
  // would empty the tree in the middle of the loop.
  ++fBinding;
  try {
    // An existing tree is not reused: its bindings go to the savers and the tree is rebuilt, so
    // that the values go to the objects the component has now.
    WriteBack();
    DoPrepare(true);
    // The bound leaves first: writing a property may make its object announce a change.
    std::vector<Ref<TQZPropBind>> bound;
    std::vector<TQZPropBind*> stack{fTree->Root()};
    while (!stack.empty()) {
      TQZPropBind* b = stack.back();
      stack.pop_back();
      for (int32_t i = b->SubBinds()->Count() - 1; i >= 0; --i)
        stack.push_back(b->SubBinds()->Item(i));
      if (b->SubBinds()->Count() == 0 && b->Property() && b->HasVariable())
        bound.push_back(Ref<TQZPropBind>(b));
    }
    for (const Ref<TQZPropBind>& b : bound) {
      // The variable may have gone since the tree was restored; its leaf is then passed over.
      Ref<IQZVariable> v = b->LiveVariable();
      if (!v) continue;
      const TQZDataType propType = PropDataKindToDataType(b->Property()->get_DataKind());
      if (!PropBindTypesCompatible(propType, v->get_DataType(), true))
        CreateSenderError(this, SPropBinderIncompatible.Text())->Raise();
      Ref<IQZInterfaceEditor> editor = b->get_InterfaceEditor();
      Ref<IQZInterfacePropInvoker> invoker =
          editor->InterfacePropInvoker(b->Property()->get_PropertyName());
      if (!invoker) continue;
      Ref<IQZValue> value = v->get_Value();
      // A single property is set directly and an array element through its index. The bind of an
      // array itself has no index and gets no value.
      const TQZInterfacePropIndexType indexType = b->Property()->get_IndexType();
      if (indexType == ipitUnIndexed)
        invoker->set_AsValue(value.get());
      else if (indexType == ipitIndexed && b->ArrayIndex() >= 0)
        invoker->SetIndexedValue(b->ArrayIndex(), value.get());
    }
  } catch (...) {
    --fBinding;
    EndUpdate(false);
    throw;
  }
  --fBinding;
  // Has an effect when an outer bracket keeps the tree: the editors are released, and the emptied
  // map makes the next lookup rebuild the tree.
  DropEditors(true);
  EndUpdate(false);
}

// Finds the editor of a bind again by reading the properties along its path from the root, so it
// reflects the objects as they are now. A nil value on the way ends in nil.
Ref<IQZInterfaceEditor> TQZCommonPropBinder::DeriveEditor(TQZPropBind* bind) {
  std::vector<TQZPropBind*> path;
  for (TQZPropBind* b = bind; b; b = b->Parent()) path.push_back(b);
  std::reverse(path.begin(), path.end());
  TQZPropBind* root = path.front();
  // A detached bind, or one of an earlier tree, does not lead up to the present root and gets no
  // editor.
  if (root != fTree->Root()) return {};
  Ref<IQZInterfaceEditor> editor = root->fEditor ? root->fEditor : CreateRootEditor();
  for (size_t k = 1; k < path.size() && editor; ++k) {
    TQZPropBind* b = path[k];
    IQZInterfacePropInfoDef* prop = b->Property();
    if (b->ArrayIndex() >= 0) continue;  // handled with its array bind
    if (IsInterfaceSingle(prop)) {
      Ref<IQZInterfacePropInvoker> inv = editor->InterfacePropInvoker(prop->get_PropertyName());
      Ref<IUnknown> value = inv ? inv->get_AsInterface() : Ref<IUnknown>();
      editor = EditorOf(value.get(), prop);
    } else if (IsInterfaceArray(prop) && k + 1 < path.size()) {
      // An array and its element are one step. For Root, Items, [2], Value, the pass for Items
      // reads element 2 and skips its bind, and the pass for Value leaves the editor alone, so the
      // result is the element's editor. If the array has become shorter, the answer is nil.
      TQZPropBind* element = path[k + 1];
      Ref<IQZInterfacePropInvoker> inv = editor->InterfacePropInvoker(prop->get_PropertyName());
      if (!inv || element->ArrayIndex() >= inv->get_ItemsCount()) return {};
      Ref<IUnknown> value = inv->AsIndexedInterface(element->ArrayIndex());
      editor = EditorOf(value.get(), prop);
      ++k;
    }
  }
  return editor;
}

// Starts at the bind of the object and follows the names downwards, as in "Items.[2].Value", the
// opposite direction to BindPath. An empty path gives the object's own bind, and an unknown name
// gives nil.
TQZPropBind* TQZCommonPropBinder::Lookup(IUnknown* object, std::string_view path) {
  TQZPropBind* bind = FindObjectBind(object);
  while (bind && !path.empty()) {
    const size_t dot = path.find('.');
    std::string_view head = path.substr(0, dot);
    path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
    bind = bind->SubBinds()->FindByName(head);
  }
  return bind;
}

Ref<IQZPropBind> TQZCommonPropBinder::FindBindEditor(IUnknown* AObject,
                                                     Ref<IQZInterfaceEditor>& AEditor,
                                                     std::string_view APath) {
  TQZPropBinderEntry entry(*fSection);
  AEditor.reset();
  // A tree whose object map was dropped cannot be searched. Writing it back resets fPrepared, so
  // the next step builds it again.
  if (fPrepared && fObjectBinds.empty()) WriteBack();
  // Prepared inside a level of its own that closes without writing back: the tree stays for
  // the lookup.
  if (!fPrepared) {
    BeginUpdate();
    try {
      DoPrepare(false);
    } catch (...) {
      PopLevel();
      throw;
    }
    PopLevel();
  }
  TQZPropBind* bind = Lookup(AObject, APath);
  Ref<IQZPropBind> result(bind ? static_cast<IQZPropBind*>(bind) : nullptr);
  if (bind) AEditor = bind->get_InterfaceEditor();
  // Outside a bracket the editors are not kept after the call; the caller has its own reference in
  // AEditor. The tree stays until the next lookup or write-back.
  if (fUpdateCount == 0) DropEditors(true);
  return result;
}

Ref<IQZPropBind> TQZCommonPropBinder::FindBind(IUnknown* AObject, std::string_view APath) {
  Ref<IQZInterfaceEditor> editor;
  return FindBindEditor(AObject, editor, APath);
}

Ref<IQZPropBind> TQZCommonPropBinder::FindBindInvoker(IUnknown* AObject,
                                                      Ref<IQZInterfacePropInvoker>& AInvoker,
                                                      std::string_view APath) {
  TQZPropBinderEntry entry(*fSection);
  AInvoker.reset();
  Ref<IQZInterfaceEditor> editor;
  Ref<IQZPropBind> bind = FindBindEditor(AObject, editor, APath);
  if (bind && editor) {
    Ref<IQZInterfacePropInfoDef> prop = bind->get_PropertyInfo();
    // The root's bind has no property, so it is found without an invoker.
    if (prop) AInvoker = editor->InterfacePropInvoker(prop->get_PropertyName());
  }
  return bind;
}

// Brings the binds below one object in line with its present properties without rebuilding the
// whole tree. Binds that still fit are kept together with their variables, others are deleted or
// added. It goes through the interfaces in the same way as Expand.
void TQZCommonPropBinder::SyncBind(TQZPropBind* bind, IQZInterfaceEditor* editor) {
  std::vector<std::string> seen;
  for (Ref<IQZInterfaceInfoDef> info = editor->get_InterfaceInfo(); info;
       info = info->get_ParentDef()) {
    const int32_t count = info->get_PropertiesCount();
    for (int32_t k = 0; k < count; ++k) {
      Ref<IQZInterfacePropInfoDef> prop = info->InterfacePropertiesMetadata(k);
      Ref<IQZInterfacePropInvoker> invoker = AcceptProperty(editor, prop.get(), seen);
      if (!invoker) continue;
      const std::string name = prop->get_PropertyName();
      TQZPropBind* existing = bind->SubBinds()->FindByName(name);
      const bool indexed = prop->get_IndexType() == ipitIndexed;
      if (prop->get_DataKind() == ipdkInterface && !indexed) {
        Ref<IUnknown> value = invoker->get_AsInterface();
        Ref<IQZInterfaceEditor> sub = EditorOf(value.get(), prop.get());
        if (existing) {
          IQZInterfaceEditor* old = existing->CachedEditor();
          // If the cached editor and the live value stand for the same object, the bind stays and
          // its inside is compared. A link is not entered, as its children belong to the bind it
          // links to.
          if (sub && old &&
              IdentityOf(old->get_OperatingReference().get()) ==
                  IdentityOf(sub->get_OperatingReference().get())) {
            if (!existing->LinkedBind()) SyncBind(existing, old);
            continue;
          }
          // Another object, or none, is there now: the old bind goes with everything under it
          // before a new one is made, which also frees its map entries.
          DeleteBind(existing);
        }
        if (!sub) continue;
        TQZPropBind* c = NewChild(bind, prop.get(), name);
        c->fDisplayName = ChildDisplayName(bind, prop.get());
        c->fEditor = sub;
        if (EnterObject(c, sub->get_OperatingReference().get())) Expand(c, sub.get());
        continue;
      }
      if (prop->get_DataKind() == ipdkInterface) {
        const int64_t n = invoker->get_ItemsCount();
        if (n == 0) {
          if (existing) DeleteBind(existing);
          continue;
        }
        TQZPropBind* a = existing;
        if (!a) {
          a = NewChild(bind, prop.get(), name);
          a->fDisplayName = ChildDisplayName(bind, prop.get());
          a->fEditor = Ref<IQZInterfaceEditor>(editor);
          a->fNamedElements =
              Ref<IUnknown>(editor->get_OperatingReference()).As<IQZNamedItems>() != nullptr;
        }
        // The place in the list of binds. It counts the elements that are not null, so it falls
        // behind j as soon as a null one is skipped.
        int32_t position = 0;
        for (int64_t j = 0; j < n; ++j) {
          Ref<IUnknown> element = invoker->AsIndexedInterface(j);
          if (!element) continue;
          IUnknown* id = IdentityOf(element.get());
          TQZPropBind* match = nullptr;
          for (int32_t i = 0; i < a->SubBinds()->Count(); ++i) {
            TQZPropBind* e = a->SubBinds()->Item(i);
            IQZInterfaceEditor* ed = e->CachedEditor();
            // Elements are recognised by object identity, not by index. If X and Y were at 0 and 1
            // and X is gone, Y is found, renamed from "[1]" to "[0]" and moved to the front, with
            // its variables; the bind of X ends up behind it and is deleted below.
            if (ed && IdentityOf(ed->get_OperatingReference().get()) == id) {
              match = e;
              break;
            }
          }
          if (match) {
            match->fName = ElementName(j);
            match->fArrayIndex = j;
            match->ResetBindPath();
            Ref<IQZCustomCollectionItem> item = element.As<IQZCustomCollectionItem>();
            if (item) match->fDisplayName = item->get_DisplayName();
            match->TakeItemName(element.get());
            if (!match->LinkedBind()) SyncBind(match, match->CachedEditor());
            auto& items = a->fSubBinds->fItems;
            const int32_t from = a->fSubBinds->IndexOf(match);
            // Holds the bind between erase and insert, when the list no longer does.
            Ref<TQZPropBind> keep(items[from]);
            items.erase(items.begin() + from);
            items.insert(
                items.begin() + std::min<int32_t>(position, static_cast<int32_t>(items.size())),
                keep);
          } else {
            AddElement(a, editor, element.get(), j, position);
          }
          ++position;
        }
        // Matched and new elements now stand in front in the array's order; what is left behind
        // them belongs to elements that are gone.
        while (a->SubBinds()->Count() > position)
          DeleteBind(a->SubBinds()->Item(a->SubBinds()->Count() - 1));
        continue;
      }
      if (!prop->get_IsWritable()) continue;
      if (!indexed) {
        if (!existing) {
          TQZPropBind* c = NewChild(bind, prop.get(), name);
          c->fDisplayName = ChildDisplayName(bind, prop.get());
          c->fEditor = Ref<IQZInterfaceEditor>(editor);
        }
        continue;
      }
      const int64_t n = invoker->get_ItemsCount();
      if (n == 0) {
        if (existing) DeleteBind(existing);
        continue;
      }
      TQZPropBind* c = existing;
      if (!c) {
        c = NewChild(bind, prop.get(), name);
        c->fDisplayName = ChildDisplayName(bind, prop.get());
        c->fEditor = Ref<IQZInterfaceEditor>(editor);
      }
      // Plain values have no identity, so they are matched by index: going from 5 elements to 3
      // drops [4] and [3], and growing again appends fresh binds at the end.
      while (c->SubBinds()->Count() > n)
        DeleteBind(c->SubBinds()->Item(c->SubBinds()->Count() - 1));
      for (int64_t j = c->SubBinds()->Count(); j < n; ++j) {
        TQZPropBind* e = NewChild(c, prop.get(), ElementName(j));
        e->fArrayIndex = j;
        e->fEditor = Ref<IQZInterfaceEditor>(editor);
        e->fDisplayName = ElementDisplayName(c, j);
      }
    }
  }
}

void TQZCommonPropBinder::Synchronize(IUnknown* AObject) {
  TQZPropBinderEntry entry(*fSection);
  // Without a tree there is nothing to adjust; the next build reads the object as it is.
  if (!fPrepared) return;
  TQZPropBind* bind = FindObjectBind(AObject);
  if (!bind) CreateSenderError(this, SPropBinderNoMapping.Text())->Raise();
  Ref<IQZInterfaceEditor> editor = bind->get_InterfaceEditor();
  SyncBind(bind, editor.get());
  // The comparison may have added objects without bindable content or removed the targets of
  // links.
  Prune();
}

// Follows the removal of one item from a collection whose array property is called "Items". The
// object must have lost the item already, because the closing Synchronize reads it again and would
// otherwise add it back.
void TQZCommonPropBinder::SynchronizeDelete(IUnknown* AObject, int32_t AIndex) {
  TQZPropBinderEntry entry(*fSection);
  if (!fPrepared) return;
  TQZPropBind* bind = FindObjectBind(AObject);
  if (!bind) CreateSenderError(this, SPropBinderNoMapping.Text())->Raise();
  if (TQZPropBind* items = bind->SubBinds()->FindByName("Items")) {
    // From the end downwards: with AIndex 1 and four elements, [3] becomes [2], [2] becomes [1],
    // and then the old [1] is deleted. The variables thus stay with their elements and do not
    // slide to the neighbours.
    for (int32_t i = items->SubBinds()->Count() - 1; i >= 0; --i) {
      TQZPropBind* e = items->SubBinds()->Item(i);
      if (e->ArrayIndex() == AIndex) {
        DeleteBind(e);
        break;
      }
      if (e->ArrayIndex() > AIndex) {
        e->fArrayIndex -= 1;
        e->fName = ElementName(e->fArrayIndex);
        e->ResetBindPath();
      }
    }
  }
  Synchronize(AObject);
}

// Persistence.
void TQZCommonPropBinder::LoadSavers(IQZConfigReaderElement* parent) {
  // When nothing is stored, the savers held before the load must not remain.
  if (!TryLoadObject(parent, static_cast<IQZConfigPersist*>(fSavers), kPropBindSaversElementName))
    fSavers->Clear();
}

void TQZCommonPropBinder::SaveSavers(IQZConfigWriterElement* parent) {
  if (fSavers->GetCount() > 0)
    SaveObject(parent, static_cast<IQZConfigPersist*>(fSavers), kPropBindSaversElementName);
}

void TQZCommonPropBinder::LoadConfig(IQZConfigReaderElement* reader) {
  TQZPropBinderEntry entry(*fSection);
  // The old tree goes first. If it were still prepared after the load, the next WriteBack would
  // replace the loaded savers with its bindings.
  WriteBack();
  TQZImplements::LoadConfig(reader);
}

void TQZCommonPropBinder::SaveConfig(IQZConfigWriterElement* writer) {
  TQZPropBinderEntry entry(*fSection);
  // Bindings made in an open bracket exist just in the tree; this moves them into the savers
  // before those are written.
  WriteBack();
  TQZImplements::SaveConfig(writer);
}

QZ_PUBLISHED_PROPERTIES(
    TQZCommonPropBinder,
    ChildElement<&TQZCommonPropBinder::LoadSavers, &TQZCommonPropBinder::SaveSavers>(
        kPropBindSaversElementName, &TQZPropBindSavers::PublishedSchemeType, false, true)
        .Caption("Сопоставления свойств"))

// ---------------------------------------------------------------------------------------
// TQZComponentPropBinder

void TQZComponentPropBinder::SetRootElement(IUnknown* root) {
  TQZPropBinderEntry entry(Section());
  TQZCommonPropBinder::SetRootElement(root);
  // The subscription and the cached variables input belong to the previous root. A new root that
  // is no component gets neither, and GetVariables then answers nil.
  UnadviseCookie(fChangeCookie, true);
  fControlItem.reset();
  fControlItemSought = false;
  Ref<IQZModelComponent> component = Ref<IUnknown>(root).As<IQZModelComponent>();
  if (!component) return;
  if (Ref<IQZNotifyDelegateConnectionPoint> onChange = component->get_OnChange())
    AdviseMethod(onChange.get(), MakeNotifyMethod<&TQZComponentPropBinder::ComponentChanged>(this),
                 fChangeCookie);
}

void TQZComponentPropBinder::ComponentChanged() {
  // Never waits for the section: the thread that announces the change may hold what a thread
  // inside the binder waits for.
  if (!Section().Lock.TryEnter()) {
    // The next outermost entry finds this flag in Entered and does the write-back in place of this
    // thread.
    Section().Stale = true;
    return;
  }
  TQZPropBinderEntry entry(Section(), std::adopt_lock);
  // The properties Bind writes are the component's own: its tree is rebuilt after the run.
  if (!Binding()) WriteBack();
}

Ref<IQZVariableItems> TQZComponentPropBinder::get_Variables() {
  TQZPropBinderEntry entry(Section());
  return GetVariables();
}

Ref<IQZVariableItems> TQZComponentPropBinder::GetVariables() {
  TQZPropBinderEntry entry(Section());
  // The item is sought on the first request, not by SetRootElement: a component attaches its
  // binder while it is still building its ports.
  if (!fControlItemSought) {
    // Set before the search, so a component without such an input is not searched again until
    // SetRootElement resets the flag.
    fControlItemSought = true;
    Ref<IUnknown> root = RootElement();
    Ref<IQZModelComponent> component = root ? root.As<IQZModelComponent>() : nullptr;
    Ref<IQZModelInputSocketItems> inputs = component ? component->get_InputSockets() : nullptr;
    Ref<IQZModelInputSocketItem> item =
        inputs ? inputs->FindInputSocketItemByName(kControlVariablesName) : nullptr;
    if (item) fControlItem = GetReference(item.get());
  }
  if (!fControlItem) return {};
  Ref<IQZModelInputSocketItem> item = fControlItem->get_Target().As<IQZModelInputSocketItem>();
  if (!item) return {};
  // Just the input item is cached; its socket and variables are asked for at each call, so a link
  // changed later is noticed. Any missing part of the chain means no variables.
  Ref<IQZTuneVariablesSocket> socket = item->GetInputSocket().As<IQZTuneVariablesSocket>();
  if (!socket) return {};
  Ref<IQZTuneVariables> variables = socket->get_Variables();
  if (!variables) return {};
  Ref<IQZTuneVariableItems> elements = variables->GetTuneElements();
  return Ref<IQZVariableItems>(elements.get());
}

void TQZComponentPropBinder::DoDispose() {
  TQZPropBinderEntry entry(Section());
  // Unsubscribed before the base class disposes, so that no component change arrives at a binder
  // being taken apart.
  UnadviseCookie(fChangeCookie, true);
  fControlItem.reset();
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------

void LoadPropBinderElement(IQZConfigReaderElement* parent, TQZCommonPropBinder* binder) {
  if (!binder) return;
  TQZPropBinderEntry entry(binder->Section());
  LoadObjectOrInit(parent, static_cast<IQZConfigPersist*>(binder), kPropBinderElementName,
                   [binder] {
                     // In this order: the write-back empties the tree and may fill the savers,
                     // which are then cleared. The other way round the old bindings would come
                     // back.
                     binder->WriteBack();
                     binder->Savers()->Clear();
                   });
}

void SavePropBinderElement(IQZConfigWriterElement* parent, TQZCommonPropBinder* binder) {
  if (!binder) return;
  TQZPropBinderEntry entry(binder->Section());
  // A binder without bindings leaves no element in the config; LoadPropBinderElement then resets
  // the binder on reading.
  if (binder->get_Empty()) return;
  SaveObject(parent, static_cast<IQZConfigPersist*>(binder), kPropBinderElementName);
}

void RegisterPropBinder() {
  RegisterPublishedClasses<TQZPropBindSaver, TQZPropBindSavers, TQZCommonPropBinder>();
}

void FinalizePropBinder() noexcept {
  // Released in the reverse of the order of registration: the binder, then the collection it
  // stores, then the item class of the collection.
  ReleasePublishedClassTypes<TQZCommonPropBinder>();
  ReleasePublishedClassTypes<TQZPropBindSavers>();
  ReleasePublishedClassTypes<TQZPropBindSaver>();
}

}  // namespace qz
