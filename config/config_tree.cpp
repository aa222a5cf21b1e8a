/*
 * Implements the configuration tree in memory: a document holds a list of root elements, and each
 * element holds a list of children. Writing goes from an Add or Write call through the search for
 * a scheme declaration to CreateElement, where the new element enters itself into its list;
 * reading finds a child by name and hands it to a persist object. Lists and elements point at each
 * other, so disposal runs from the top down and cuts these links. A tree serves one thread at a
 * time, though the creation of an attribute set and the global scheme getter are atomic.
 */
#include "config/config_tree.h"

#include "config/config_values.h"
#include "config/load_config_context.h"
#include "config/scheme_model.h"
#include "core/errors/except_utils.h"

namespace qz {

namespace {

// AddByTypeName takes these two as "use the declared type". They are compared as whole names:
// "X.DerivedSchemeType" is looked up like any other type.
constexpr std::string_view kDerivedTypeSuffix = ".DerivedSchemeType";
constexpr std::string_view kSequenceDerivedTypeSuffix = ".SequenceDerivedSchemeType";

std::atomic<TQZGlobalSchemeGetter> gGlobalSchemeGetter{nullptr};

// Makes a reference to one interface of a tree object. The static cast picks the right base part
// and keeps null as null, so a failed search passes through as an empty reference.
template <class I, class T>
Ref<I> IntfOf(T* obj) {
  return Ref<I>(static_cast<I*>(obj));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TQZConfigElement

TQZConfigElement::TQZConfigElement(TQZConfigElements* collection) {
  // The child list exists from the start, even for an element that stays a leaf.
  fElements = Make<TQZConfigElements>(this, nullptr);
  if (collection) {
    fDepth = collection->ChildDepth();
    // The list takes its reference while the element is still being constructed. The position is
    // read after this step: with two elements already there, Count becomes 3 and the position 2.
    collection->fItems.emplace_back(this);
    fCollection = collection;
    fPosition = collection->Count() - 1;
  }
}

// An element destroyed without DoDispose still owns its attributes. The exchange leaves null
// behind, so a set already freed by DoDispose is not freed twice.
TQZConfigElement::~TQZConfigElement() { delete fAttributes.exchange(nullptr); }

void TQZConfigElement::DoDispose() {
  if (fDetached) {
    // A placeholder shares the detached element's content and frees none of it.
    fDetached = nullptr;
  } else {
    // The list is moved out of the field first, so code that runs during its disposal no longer
    // finds it through this element.
    if (Ref<TQZConfigElements> list = std::move(fElements)) list->Dispose();
    delete fAttributes.exchange(nullptr);
  }
  fElements = nullptr;
  fCollection = nullptr;
  fPosition = -1;
  fName.clear();
  fSchemeType = nullptr;
  fExplicitSchemeType = nullptr;
  fSchemeElement = nullptr;
  TQZCustomInterfacedObject::DoDispose();
}

void TQZConfigElement::SetName(std::string_view name) {
  if (fName == name) return;
  fName = name;
  Changed();
}

void TQZConfigElement::Changed() {
  // Name searches of the list start at their last success; nothing else is cached.
}

void TQZConfigElement::SetSchemeType(IQZConfigSchemeType* type) {
  // Setting the same type again leaves the list's declarations as they are. A new type, or null,
  // is passed on to the child list below so that the two stay in step.
  if (fSchemeType.get() == type) return;
  fSchemeType = Ref<IQZConfigSchemeType>(type);
  if (TQZConfigElements* list = Elements())
    list->SetSchemeElements(type ? type->get_Elements().get() : nullptr);
}

void TQZConfigElement::SetExplicitSchemeType(IQZConfigSchemeType* type) {
  fExplicitSchemeType = Ref<IQZConfigSchemeType>(type);
}

void TQZConfigElement::SetSchemeElement(IQZConfigSchemeElement* element) {
  fSchemeElement = Ref<IQZConfigSchemeElement>(element);
}

Ref<IQZConfigSchemeType> TQZConfigElement::get_SchemeType() {
  // The explicit type wins. It is set when an element departs from its declaration or was added by
  // type name; other elements answer with the declared type.
  return fExplicitSchemeType ? fExplicitSchemeType : fSchemeType;
}

Ref<IQZConfigSchemeElement> TQZConfigElement::get_SchemeElement() { return fSchemeElement; }

// Creates the attribute set on first use. A placeholder works on the content of its detached
// element, so both see the same set.
TQZConfigAttributes* TQZConfigElement::Attributes() {
  TQZConfigElement* c = Content();
  TQZConfigAttributes* a = c->fAttributes.load(std::memory_order_acquire);
  if (a) return a;
  auto* created = new TQZConfigAttributes(c->fSchemeType.get(), c);
  // On failure the exchange stores the winner's pointer in a, which is why a is returned after our
  // own set has been deleted.
  if (c->fAttributes.compare_exchange_strong(a, created, std::memory_order_acq_rel)) return created;
  delete created;  // another thread installed one first
  return a;
}

// Unlike Attributes, creates nothing: null means that no attribute set has been needed so far.
TQZConfigAttributes* TQZConfigElement::AttributesIfAny() const noexcept {
  const TQZConfigElement* c = fDetached ? fDetached.get() : this;
  return c->fAttributes.load(std::memory_order_acquire);
}

TQZConfigElements* TQZConfigElement::Elements() const noexcept {
  return fDetached ? fDetached->fElements.get() : fElements.get();
}

int32_t TQZConfigElement::Index() const { return fCollection ? fCollection->IndexOf(this) : -1; }

Ref<IQZConfigReaderElements> TQZConfigElement::GetReaderElements() {
  return IntfOf<IQZConfigReaderElements>(Elements());
}

Ref<IQZConfigWriterElements> TQZConfigElement::GetWriterElements() {
  return IntfOf<IQZConfigWriterElements>(Elements());
}

Ref<IQZConfigReaderElement> TQZConfigElement::get_Parent() {
  // Root elements have no parent, because the document's own list is made without an owner.
  if (!fCollection || !fCollection->fOwner) return nullptr;
  return IntfOf<IQZConfigReaderElement>(fCollection->fOwner);
}

Variant TQZConfigElement::ReadChildValue(std::string_view name) {
  TQZConfigElements* list = Elements();
  TQZConfigElement* child = list ? list->FindByName(name) : nullptr;
  // A missing child reads as Null. TryReadChildValue tells it apart from a child that is there.
  return child ? child->ReadValue() : Variant::Null();
}

bool TQZConfigElement::TryReadChildValue(std::string_view name, Variant& value) {
  TQZConfigElements* list = Elements();
  TQZConfigElement* child = list ? list->FindByName(name) : nullptr;
  if (!child) {
    // The caller's old value is cleared as well, so it cannot be mistaken for one that was read.
    value.Clear();
    return false;
  }
  value = child->ReadValue();
  return true;
}

void TQZConfigElement::WriteChildValue(std::string_view name, const Variant& value) {
  if (name.empty()) return;
  TQZConfigElements* list = Elements();
  if (!list) return;
  // Appends a new child without searching for one of that name, so two calls with the same name
  // give two children. A name that the scheme does not declare raises.
  list->AddByTypeName(name, {})->WriteValue(value);
}

void TQZConfigElement::ReadObject(IQZConfigPersist* persist) { persist->Load(this); }

bool TQZConfigElement::ReadObject(std::string_view name, IQZConfigPersist* persist) {
  TQZConfigElements* list = Elements();
  TQZConfigElement* child = list ? list->FindByName(name) : nullptr;
  if (!child) return false;
  // Holds the child through the load, in case the persist object changes the list that owns it.
  Ref<TQZConfigElement> keep(child);
  persist->Load(child);
  return true;
}

void TQZConfigElement::WriteObject(IQZConfigPersist* persist) {
  // Makes sure that the attribute set exists, even if the persist object then writes nothing.
  Attributes();
  persist->Save(this);
}

HRESULT TQZConfigElement::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  const HRESULT hr = TQZImplements::DoQueryInterface(iid, obj);
  if (hr == S_OK) return hr;
  if (iid == IQZConfigReaderElements::IID || iid == IQZConfigWriterElements::IID ||
      iid == IQZConfigElements::IID) {
    // Interfaces of the child list can be asked of the element. The list passes element interfaces
    // back to its owner in turn, but the two sets of identifiers do not overlap, so a request is
    // not sent round in circles.
    if (TQZConfigElements* list = Elements()) return list->QueryInterface(iid, obj);
  }
  return hr;
}

// ---------------------------------------------------------------------------------------
// TQZConfigElements

TQZConfigElements::TQZConfigElements(TQZConfigElement* owner,
                                     IQZConfigSchemeElements* schemeElements)
    : fOwner(owner), fSchemeElements(schemeElements) {}

TQZConfigElements::~TQZConfigElements() = default;

void TQZConfigElements::DoDispose() {
  ClearItems();
  fOwner = nullptr;
  fSchemeElements = nullptr;
  TQZCustomInterfacedObject::DoDispose();
}

void TQZConfigElements::SetSchemeElements(IQZConfigSchemeElements* elements) {
  fSchemeElements = Ref<IQZConfigSchemeElements>(elements);
}

// Children of the document's own list have depth 1; each level below adds one.
int32_t TQZConfigElements::ChildDepth() const noexcept { return fOwner ? fOwner->fDepth + 1 : 1; }

TQZConfigElement* TQZConfigElements::ItemAt(int32_t index) const {
  // For an empty list the reported range is 0 to -1, as no index is valid.
  if (index < 0 || index >= Count())
    CreateIndexError(this, "Index", index, 0, Count() - 1)->Raise();
  return fItems[index].get();
}

// Searches in a circle from the last hit, so reading children in the order they are stored takes
// few comparisons. With equal names the result depends on that start: in A, B, A with the last hit
// at 2, a search for A gives 2 and not 0. The start itself is compared first, so repeating a
// search returns the same child.
int32_t TQZConfigElements::IndexByName(std::string_view name) {
  const int32_t n = Count();
  const int32_t s = fLastFound;
  auto match = [&](int32_t i) { return fItems[i]->fName == name; };
  // A remembered position at or past the end, as in an empty list, is ignored and the search runs
  // from 0.
  if (s < n) {
    for (int32_t i = s; i < n; ++i)
      if (match(i)) return fLastFound = i;
    for (int32_t i = 0; i < s; ++i)
      if (match(i)) return fLastFound = i;
  } else {
    for (int32_t i = 0; i < n; ++i)
      if (match(i)) return fLastFound = i;
  }
  return -1;
}

TQZConfigElement* TQZConfigElements::FindByName(std::string_view name) {
  const int32_t i = IndexByName(name);
  return i >= 0 ? fItems[i].get() : nullptr;
}

TQZConfigElement* TQZConfigElements::ElementByNameRaising(std::string_view name) {
  TQZConfigElement* e = FindByName(name);
  // The searching variants return null for an unknown name; those that go through here raise.
  if (!e) CreateSenderErrorFmt(this, SConfigElementNotFound, {name})->Raise();
  return e;
}

int32_t TQZConfigElements::IndexOf(const TQZConfigElement* element) const noexcept {
  if (!element || element->fCollection != this) return -1;
  // Every element of the list knows its position.
  const int32_t i = element->fPosition;
  // Takes constant time instead of a search, and checks that the slot really holds this element
  // before the stored position is trusted.
  return i >= 0 && i < Count() && fItems[i].get() == element ? i : -1;
}

int32_t TQZConfigElements::GetItemIndex(const TQZConfigElement* element) const {
  const int32_t i = IndexOf(element);
  if (i < 0) CreateSenderError(this, SConfigElementNotInList)->Raise();
  return i;
}

void TQZConfigElements::ClearItems() {
  // The list is emptied before any element is disposed, so code that runs during disposal sees an
  // empty list and not a half-cleared one. The local vector keeps the elements alive until the
  // loop has passed them.
  std::vector<Ref<TQZConfigElement>> items = std::move(fItems);
  fItems.clear();
  fLastFound = 0;
  for (auto& e : items) {
    // The links are cut first, so an element that others still hold reports index -1 and no
    // parent.
    e->fCollection = nullptr;
    e->fPosition = -1;
    e->Dispose();
  }
}

// Puts newItem in the place of oldItem, or changes nothing and returns false if that slot holds
// something else. The caller needs its own reference to oldItem, whose fields are still used after
// the list has let it go.
bool TQZConfigElements::ReplaceItem(int32_t index, TQZConfigElement* oldItem,
                                    TQZConfigElement* newItem) {
  // Trees are used by one thread at a time; the check and the swap are one step here.
  if (index < 0 || index >= Count() || fItems[index].get() != oldItem) return false;
  fItems[index] = Ref<TQZConfigElement>(newItem);  // the list's reference passes on
  newItem->fCollection = this;
  newItem->fPosition = index;
  // Only this element takes over the depth; its children are not renumbered.
  newItem->fDepth = oldItem->fDepth;
  oldItem->fCollection = nullptr;
  oldItem->fPosition = -1;
  return true;
}

// Looks for the declaration of a child name. In an element's list, the owner's type is asked first
// and then its base types, so the nearest declaration wins; an owner without a type declares
// nothing. The list's own scheme elements count only when there is no owner, as for the document's
// roots.
Ref<IQZConfigSchemeElement> TQZConfigElements::FindDeclaration(std::string_view name) const {
  if (fOwner) {
    int guard = 0;
    // The guard ends the walk after kConfigMaxDepth types, so a chain of base types that loops
    // back on itself cannot hang the search.
    for (Ref<IQZConfigSchemeType> t(fOwner->fSchemeType); t && guard < kConfigMaxDepth;
         t = t->get_BaseType(), ++guard) {
      if (Ref<IQZConfigSchemeElements> els = t->get_Elements())
        if (Ref<IQZConfigSchemeElement> d = els->FindItem(name)) return d;
    }
    return nullptr;
  }
  if (fSchemeElements) return fSchemeElements->FindItem(name);
  return nullptr;
}

namespace {
[[noreturn]] void RaiseUndeclared(const TQZConfigElements* list, std::string_view name) {
  // Called for the error it raises itself, so the result is ignored. If there are no scheme
  // elements, or the call returns after all, the list's own error follows.
  if (IQZConfigSchemeElements* els = list->SchemeElements()) els->ItemByName(name);
  CreateSenderErrorFmt(list, SSchemeElementMissing, {name})->Raise();
  throw;  // not reached
}
}  // namespace

TQZConfigElement* TQZConfigElements::CreateElement(std::string_view name,
                                                   IQZConfigSchemeType* schemeType,
                                                   IQZConfigSchemeElement* schemeElement) {
  // Checked before the element is made, because its constructor already appends it to the list. A
  // child at exactly kConfigMaxDepth is still accepted.
  if (ChildDepth() > kConfigMaxDepth)
    CreateSenderErrorFmt(this, SConfigTooDeep, {kConfigMaxDepth})->Raise();
  Ref<TQZConfigElement> e = Make<TQZConfigElement>(this);
  e->fName = name;
  e->SetSchemeType(schemeType);
  e->SetSchemeElement(schemeElement);
  return e.get();  // the list holds it
}

TQZConfigElement* TQZConfigElements::AddDeclared(std::string_view name, bool flag,
                                                 IQZConfigSchemeType* schemeType,
                                                 IQZConfigSchemeElement* declaration) {
  Ref<IQZConfigSchemeType> declared = declaration ? declaration->get_SchemeType() : nullptr;
  // Without a requested type, or with one equal to the declared type, the element gets the
  // declared type and no explicit one. A different type is stored as both, so the lookup of its
  // children follows it too.
  const bool same = !schemeType || (declared && declared->IsSameAs(schemeType));
  TQZConfigElement* e = CreateElement(name, same ? declared.get() : schemeType, declaration);
  if (!same) e->SetExplicitSchemeType(schemeType);
  e->fFlag = flag;
  return e;
}

TQZConfigElement* TQZConfigElements::AddElement(std::string_view name, bool flag,
                                                IQZConfigSchemeType* schemeType) {
  Ref<IQZConfigSchemeElement> decl = FindDeclaration(name);
  // Nothing has been added yet at this point, so an undeclared name leaves the list unchanged.
  if (!decl) RaiseUndeclared(this, name);
  return AddDeclared(name, flag, schemeType, decl.get());
}

TQZConfigElement* TQZConfigElements::AddByTypeName(std::string_view name,
                                                   std::string_view typeName) {
  Ref<IQZConfigSchemeElement> decl = FindDeclaration(name);
  if (!decl) RaiseUndeclared(this, name);
  TQZConfigElement* e;
  if (typeName.empty() || typeName == kDerivedTypeSuffix ||
      typeName == kSequenceDerivedTypeSuffix) {
    Ref<IQZConfigSchemeType> declared = decl->get_SchemeType();
    e = CreateElement(name, declared.get(), decl.get());
  } else {
    Ref<IQZConfigSchemeType> type;
    // Without a global scheme the type stays null, and so do both types of the new element.
    if (Ref<IQZConfigScheme> scheme = GlobalConfigScheme())
      type = scheme->get_Types()->TypeByName(typeName);
    e = CreateElement(name, type.get(), decl.get());
    // Recorded even if the name is that of the declared type; AddDeclared, in contrast, records
    // only a type that differs.
    e->SetExplicitSchemeType(type.get());
  }
  // The set is created here because the element may be left without any written value.
  e->Attributes();
  return e;
}

bool TQZConfigElements::HasExplicitTypes(bool recursive) const {
  // This level is checked in full before the search goes down into the children, which it does
  // only when recursive is set.
  for (const auto& e : fItems) {
    if (e->fExplicitSchemeType) return true;
  }
  if (recursive) {
    for (const auto& e : fItems) {
      if (TQZConfigElements* list = e->Elements())
        if (list->HasExplicitTypes(true)) return true;
    }
  }
  return false;
}

Ref<IQZConfigElement> TQZConfigElements::ElementAt(int32_t index) {
  // Casts to the reader interface, which converts to the common element interface of the result.
  return IntfOf<IQZConfigReaderElement>(ItemAt(index));
}
Ref<IQZConfigElement> TQZConfigElements::FindElement(std::string_view name) {
  return IntfOf<IQZConfigReaderElement>(FindByName(name));
}
Ref<IQZConfigElement> TQZConfigElements::ElementByName(std::string_view name) {
  return IntfOf<IQZConfigReaderElement>(ElementByNameRaising(name));
}
Ref<IQZConfigSchemeElements> TQZConfigElements::get_SchemeElements() { return fSchemeElements; }

Ref<IQZConfigReaderElement> TQZConfigElements::ReaderAt(int32_t index) {
  return IntfOf<IQZConfigReaderElement>(ItemAt(index));
}
Ref<IQZConfigReaderElement> TQZConfigElements::FindReader(std::string_view name) {
  return IntfOf<IQZConfigReaderElement>(FindByName(name));
}
Ref<IQZConfigReaderElement> TQZConfigElements::ReaderByName(std::string_view name) {
  return IntfOf<IQZConfigReaderElement>(ElementByNameRaising(name));
}

bool TQZConfigElements::ReadObject(std::string_view name, IQZConfigPersist* persist) {
  TQZConfigElement* child = FindByName(name);
  if (!child) return false;
  // As in the element's own ReadObject, the child must outlive a persist object that alters the
  // list.
  Ref<TQZConfigElement> keep(child);
  persist->Load(child);
  return true;
}

Ref<IQZConfigWriterElement> TQZConfigElements::WriterAt(int32_t index) {
  return IntfOf<IQZConfigWriterElement>(ItemAt(index));
}
Ref<IQZConfigWriterElement> TQZConfigElements::Add(std::string_view name,
                                                   IQZConfigSchemeType* schemeType) {
  return IntfOf<IQZConfigWriterElement>(AddElement(name, true, schemeType));
}
Ref<IQZConfigWriterElement> TQZConfigElements::Add(std::string_view name, bool flag,
                                                   IQZConfigSchemeType* schemeType) {
  return IntfOf<IQZConfigWriterElement>(AddElement(name, flag, schemeType));
}
Ref<IQZConfigWriterElement> TQZConfigElements::AddEx(std::string_view name, bool flag,
                                                     IQZConfigSchemeType* schemeType,
                                                     bool /*keepSchemeType*/) {
  return IntfOf<IQZConfigWriterElement>(AddElement(name, flag, schemeType));
}
Ref<IQZConfigWriterElement> TQZConfigElements::FindWriter(std::string_view name) {
  return IntfOf<IQZConfigWriterElement>(FindByName(name));
}
Ref<IQZConfigWriterElement> TQZConfigElements::WriterByName(std::string_view name) {
  return IntfOf<IQZConfigWriterElement>(ElementByNameRaising(name));
}

HRESULT TQZConfigElements::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  const HRESULT hr = TQZImplements::DoQueryInterface(iid, obj);
  // After disposal there is no owner left, and the list answers only for its own interfaces.
  if (hr == S_OK || !fOwner) return hr;
  if (iid == IQZConfigReaderElement::IID || iid == IQZConfigWriterElement::IID ||
      iid == IQZConfigReader::IID || iid == IQZConfigWriter::IID)
    return fOwner->QueryInterface(iid, obj);
  return hr;
}

// ---------------------------------------------------------------------------------------
// TQZConfig

TQZConfig::TQZConfig(IQZConfigScheme* scheme) : fScheme(scheme) {
  Ref<IQZConfigSchemeElements> roots = scheme ? scheme->get_Elements() : nullptr;
  // The root list has no owner, so root names are checked against the scheme's elements. Without a
  // scheme there are no declarations, and adding any root raises.
  fElements = Make<TQZConfigElements>(nullptr, roots.get());
}

TQZConfig::~TQZConfig() = default;

void TQZConfig::DoDispose() {
  // The list leaves the field before it is disposed; from then on Exists answers false and Clear
  // does nothing.
  if (Ref<TQZConfigElements> list = std::move(fElements)) list->Dispose();
  fScheme = nullptr;
  TQZCustomInterfacedObject::DoDispose();
}

Ref<IQZConfigWriterElements> TQZConfig::get_Elements() {
  return IntfOf<IQZConfigWriterElements>(fElements.get());
}

void TQZConfig::Clear() {
  if (fElements) fElements->ClearItems();
}

bool TQZConfig::Exists(std::string_view name) { return fElements && fElements->Exists(name); }

void TQZConfig::ReadObject(std::string_view name, IQZConfigPersist* persist) {
  // Opens a load context around the whole read. The search for the element lies inside the try
  // block, so an unknown name closes the context too.
  TQZLoadConfigContext* context = BeginLoadConfig();
  try {
    TQZConfigElement* e = fElements->ElementByNameRaising(name);
    Ref<TQZConfigElement> keep(e);
    persist->Load(e);
    // Reached only when the load has returned normally; after an exception the context is closed
    // without it.
    context->Finish();
  } catch (...) {
    EndLoadConfig(context);
    throw;
  }
  EndLoadConfig(context);
}

void TQZConfig::WriteObject(std::string_view name, IQZConfigPersist* persist) {
  // With no type given, the element takes the declared one; an undeclared name raises before the
  // persist object is called.
  TQZConfigElement* e = fElements->AddElement(name, true, nullptr);
  e->Attributes();
  persist->Save(e);
}

void TQZConfig::WriteObjectEx(std::string_view name, IQZConfigPersistEx* persist) {
  Ref<IQZConfigSchemeType> type = persist->get_SchemeType();
  // A type that differs from the declared one becomes the element's explicit type.
  TQZConfigElement* e = fElements->AddElement(name, true, type.get());
  e->Attributes();
  persist->Save(e);
}

TQZGlobalSchemeGetter SetGlobalConfigSchemeGetter(TQZGlobalSchemeGetter getter) noexcept {
  // Returns the getter that was set before, so a caller can put it back later.
  return gGlobalSchemeGetter.exchange(getter, std::memory_order_acq_rel);
}

Ref<IQZConfigScheme> GlobalConfigScheme() {
  TQZGlobalSchemeGetter getter = gGlobalSchemeGetter.load(std::memory_order_acquire);
  // Without a getter the result is an empty reference, which callers have to check as
  // AddByTypeName does.
  return getter ? getter() : nullptr;
}

Ref<IQZConfig> CreateConfig(IQZConfigScheme* scheme) {
  return Ref<IQZConfig>(Make<TQZConfig>(scheme));
}

}  // namespace qz
