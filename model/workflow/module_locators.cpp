/*
 * Resolves component vendors by GUID and enumerates them for one module, by layering locators over
 * a few shared helpers. The local locator joins its registry, the own locator, an outer scope's
 * locator and the inner ones; the public and client locators narrow that joined set, while the
 * inner locator goes back to the own and inner sources directly. A lookup walks its sources in a
 * fixed order, and enumeration joins their enumerators in the same order. Sources, scopes and
 * filters are consulted when a call is made, so nothing here caches a combined result. Links to
 * the own and local locators and to the outer scope are plain pointers, which must stay valid
 * while a locator is in use.
 */
#include "model/workflow/module_locators.h"

#include <utility>

#include "config/item_refs.h"

namespace qz {

namespace {

// Gives null for a null source or one that cannot be enumerated; Union drops such entries, so
// callers can push the result unchecked.
Ref<IQZEnumerator> EnumeratorOf(IUnknown* source) {
  Ref<IQZEnumerable> enumerable = source ? Ref<IUnknown>(source).As<IQZEnumerable>() : nullptr;
  return enumerable ? enumerable->GetEnumerator() : nullptr;
}

// Joins the sources in the given order and does not return null. With {registry, null, null} the
// two nulls go and the registry's enumerator is returned itself, without a wrapper; with nothing
// left an empty enumerator is returned.
Ref<IQZEnumerator> Union(std::vector<Ref<IQZEnumerator>> sources) {
  std::erase(sources, nullptr);
  if (sources.empty())
    return Ref<IQZEnumerator>(static_cast<IQZEnumerator*>(Make<TQZDummyEnumerator>().get()));
  if (sources.size() == 1) return std::move(sources.front());
  auto e = Make<TQZUnionEnumerator>(std::move(sources));
  return Ref<IQZEnumerator>(static_cast<IQZEnumerator*>(e.get()));
}

// Passes null through, so that an absent source stays absent for Union instead of becoming a
// filter over nothing.
Ref<IQZEnumerator> Filtered(Ref<IQZEnumerator> source, TQZVendorAccept accept) {
  if (!source) return nullptr;
  auto e = Make<TQZFilterModelComponentVendorsEnumerator>(std::move(source), std::move(accept));
  return Ref<IQZEnumerator>(static_cast<IQZEnumerator*>(e.get()));
}

// A vendor found in another locator (typed where it is one).
bool FindIn(IUnknown* locator, const TGUID& guid, Ref<IUnknown>& obj) {
  obj.reset();
  if (!locator) return false;
  Ref<IUnknown> l(locator);
  // The typed interface is tried first and its answer is final: a miss there does not fall back to
  // the untyped lookup.
  if (Ref<IQZModelComponentVendorsLocator> typed = l.As<IQZModelComponentVendorsLocator>()) {
    Ref<IQZModelComponentVendor> vendor;
    if (!typed->FindObject(guid, vendor)) return false;
    obj = Ref<IUnknown>(vendor.get());
    return true;
  }
  // An untyped locator must both report success and deliver an object to count as a hit.
  if (Ref<IQZClassObjectsLocator> plain = l.As<IQZClassObjectsLocator>())
    return plain->FindObject(guid, obj) && obj;
  return false;
}

Ref<IQZModelComponentVendor> AsVendor(IUnknown* obj) {
  return obj ? Ref<IUnknown>(obj).As<IQZModelComponentVendor>() : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The filter enumerator

Ref<IUnknown> TQZFilterModelComponentVendorsEnumerator::get_Current() { return fCurrent; }

// Skips elements that are not vendors even when no accept function is set. After the last element
// fCurrent stays null, so get_Current gives null.
bool TQZFilterModelComponentVendorsEnumerator::MoveNext() {
  fCurrent.reset();
  while (fSource && fSource->MoveNext()) {
    Ref<IUnknown> item = fSource->get_Current();
    Ref<IQZModelComponentVendor> vendor = AsVendor(item.get());
    if (vendor && (!fAccept || fAccept(vendor.get()))) {
      fCurrent = std::move(item);
      return true;
    }
  }
  return false;
}

void TQZFilterModelComponentVendorsEnumerator::Reset() {
  fCurrent.reset();
  if (fSource) fSource->Reset();
}

void TQZFilterModelComponentVendorsEnumerator::DoDispose() {
  fCurrent.reset();
  fSource.reset();
  // The accept function may hold a reference to the locator that created this enumerator; clearing
  // it lets that locator go.
  fAccept = nullptr;
  TQZCustomEnumerator::DoDispose();
}

// ---------------------------------------------------------------------------------------
// Own

void TQZOwnModelComponentVendorsLocator::RegisterVendor(const TGUID& guid,
                                                        IQZModelComponentVendor* vendor) {
  // Registration comes first because it raises on a known GUID; fGuids then gains no second entry.
  RegisterEx(guid, vendor, false, true);
  NoteRegistered(guid);
  fGuids.push_back(guid);
}

bool TQZOwnModelComponentVendorsLocator::UnregisterVendor(const TGUID& guid) {
  NoteUnregistered(guid);
  std::erase(fGuids, guid);
  return Unregister(guid);
}

void TQZOwnModelComponentVendorsLocator::ClearVendors() {
  // The notifications need the GUIDs, so they run before the list and the registry are emptied.
  for (const TGUID& guid : fGuids) NoteUnregistered(guid);
  fGuids.clear();
  Clear();
}

bool FindInnerVendor(const TQZInnerVendorLocators& locators, const TGUID& guid,
                     Ref<IUnknown>& obj) {
  // The first locator that knows the GUID wins; later ones with the same GUID are not asked.
  for (const Ref<IUnknown>& locator : locators)
    if (FindIn(locator.get(), guid, obj)) return true;
  obj.reset();
  return false;
}

// ---------------------------------------------------------------------------------------
// Local

Ref<IQZClassObjectsLocator> TQZLocalModelComponentVendorsLocator::OuterLocator() const {
  // A locator published in its own outer scope (a package's, the outer locator of its
  // modules) takes the outer context from the scope above.
  const auto* self = static_cast<const IQZModelComponentVendorsLocator*>(this);
  Ref<IQZInterfacesScope> scope =
      fOuterScope ? Ref<IQZInterfacesScope>(fOuterScope->AsScope()) : nullptr;
  while (scope) {
    Ref<IUnknown> obj;
    if (scope->FindObject(IQZPublicModelComponentVendorsLocator::IID, obj) && obj)
      if (Ref<IQZPublicModelComponentVendorsLocator> pub =
              obj.As<IQZPublicModelComponentVendorsLocator>())
        return Ref<IQZClassObjectsLocator>(pub.get());
    // Reached when this scope gave no public locator. A scope that yields no local one either ends
    // the search with null; the parent is not tried.
    if (!scope->FindObject(IQZModelComponentVendorsLocator::IID, obj) || !obj) return nullptr;
    Ref<IQZModelComponentVendorsLocator> local = obj.As<IQZModelComponentVendorsLocator>();
    if (!local) return nullptr;
    // Both sides are pointers to the same interface, so this comparison detects the locator
    // finding itself. Returning itself would make FindEntry and GetEnumerator recurse without end,
    // hence the step to the parent scope.
    if (local.get() != self) return Ref<IQZClassObjectsLocator>(local.get());
    scope = scope->get_Parent();
  }
  return nullptr;
}

bool TQZLocalModelComponentVendorsLocator::FindEntry(const TGUID& guid, Ref<IUnknown>& obj) {
  if (RegistryEntry(guid, obj)) return true;
  if (fOwn && FindIn(static_cast<IQZOwnModelComponentVendorsLocator*>(fOwn), guid, obj))
    return true;
  if (Ref<IQZClassObjectsLocator> outer = OuterLocator()) {
    if (FindIn(outer.get(), guid, obj)) {
      // An outer vendor that is refused does not end the lookup. If a GUID exists both outside and
      // in an inner locator and fAccept refuses the outer one, the inner one is still returned.
      Ref<IQZModelComponentVendor> vendor = AsVendor(obj.get());
      if (vendor && (!fAccept || fAccept(vendor.get()))) return true;
    }
  }
  if (fInner && FindInnerVendor(*fInner, guid, obj)) return true;
  // Without inner locators, obj could still hold the refused outer vendor here.
  obj.reset();
  return false;
}

Ref<IQZEnumerator> TQZLocalModelComponentVendorsLocator::GetEnumerator() {
  std::vector<Ref<IQZEnumerator>> sources;
  sources.push_back(RegistryEnumerator());
  if (fOwn) sources.push_back(fOwn->GetEnumerator());
  if (Ref<IQZClassObjectsLocator> outer = OuterLocator()) {
    Ref<IQZEnumerator> e = EnumeratorOf(outer.get());
    sources.push_back(fAccept ? Filtered(std::move(e), fAccept) : std::move(e));
  }
  if (fInner)
    for (const Ref<IUnknown>& locator : *fInner) sources.push_back(EnumeratorOf(locator.get()));
  return Union(std::move(sources));
}

// ---------------------------------------------------------------------------------------
// Public

bool TQZPublicModelComponentVendorsLocator::Accept(IQZModelComponentVendor* vendor) const {
  // The preset value counts only if the callback returns true without setting it, and the vendor
  // is then refused. For instance, an item of mvProtected passes and one of mvPrivate does not.
  TQZMemberVisibility visibility = mvPrivate;
  return !fVisibilityOf || !fVisibilityOf(vendor, visibility) || visibility != mvPrivate;
}

bool TQZPublicModelComponentVendorsLocator::FindEntry(const TGUID& guid, Ref<IUnknown>& obj) {
  // Without a source the locator answers from its own registry, and Accept is not applied.
  if (!fSource) return RegistryEntry(guid, obj);
  if (fSource->FindEntry(guid, obj)) {
    Ref<IQZModelComponentVendor> vendor = AsVendor(obj.get());
    if (vendor && Accept(vendor.get())) return true;
  }
  obj.reset();
  return false;
}

Ref<IQZEnumerator> TQZPublicModelComponentVendorsLocator::GetEnumerator() {
  if (!fSource) return RegistryEnumerator();
  // The enumerator keeps the locator that filters it: a client may hold it the longer.
  Ref<TQZPublicModelComponentVendorsLocator> self(this);
  return Filtered(fSource->GetEnumerator(),
                  [self](IQZModelComponentVendor* vendor) { return self->Accept(vendor); });
}

// ---------------------------------------------------------------------------------------
// Inner

bool TQZInnerModelComponentVendorsLocator::Accept(IQZModelComponentVendor* vendor) const {
  // Here the preset mvPrivate is an admitted value: mvPrivate passes and mvProtected is refused,
  // unlike in the public locator.
  TQZMemberVisibility visibility = mvPrivate;
  if (!fVisibilityOf || !fVisibilityOf(vendor, visibility)) return true;
  return visibility != mvProtected;
}

bool TQZInnerModelComponentVendorsLocator::FindEntry(const TGUID& guid, Ref<IUnknown>& obj) {
  // The first source that knows the GUID decides. If Accept then refuses that vendor, the
  // remaining sources are not tried.
  bool found =
      RegistryEntry(guid, obj) ||
      (fOwn && FindIn(static_cast<IQZOwnModelComponentVendorsLocator*>(fOwn), guid, obj)) ||
      (fInner && FindInnerVendor(*fInner, guid, obj));
  if (found) {
    Ref<IQZModelComponentVendor> vendor = AsVendor(obj.get());
    if (vendor && Accept(vendor.get())) return true;
  }
  obj.reset();
  return false;
}

Ref<IQZEnumerator> TQZInnerModelComponentVendorsLocator::GetEnumerator() {
  std::vector<Ref<IQZEnumerator>> sources;
  sources.push_back(RegistryEnumerator());
  Ref<TQZInnerModelComponentVendorsLocator> self(this);  // as the public enumerator does
  if (fOwn)
    sources.push_back(Filtered(fOwn->GetEnumerator(), [self](IQZModelComponentVendor* vendor) {
      return self->Accept(vendor);
    }));
  if (fInner)
    for (const Ref<IUnknown>& locator : *fInner) sources.push_back(EnumeratorOf(locator.get()));
  return Union(std::move(sources));
}

// ---------------------------------------------------------------------------------------
// A node's nested vendors

bool TQZInnerModelComponentVendorsLocatorWrapper::Offered() const {
  Ref<IUnknown> hold;
  TQZObject* object = nullptr;
  fNode.Get(hold, object);
  // The cast gives null both for a node that is gone and for an object of another type, so one
  // test covers both.
  auto* node = dynamic_cast<TQZModelNode*>(object);
  if (!node) return false;
  switch (node->GetVisibility()) {
    case mvInternal:
    case mvPublic:
    case mvPublished:
      return true;
    default:
      return false;
  }
}

bool TQZInnerModelComponentVendorsLocatorWrapper::FindEntry(const TGUID& guid, Ref<IUnknown>& obj) {
  // Cleared first because FindIn, which also clears it, does not run when the node offers nothing.
  obj.reset();
  return Offered() && FindIn(fLocator.get(), guid, obj);
}

Ref<IQZEnumerator> TQZInnerModelComponentVendorsLocatorWrapper::GetEnumerator() {
  // Visibility is checked when the enumerator is made; this code adds no check while it runs. Null
  // is replaced by an empty enumerator, so callers can iterate directly.
  Ref<IQZEnumerator> e = Offered() ? EnumeratorOf(fLocator.get()) : nullptr;
  return e ? e : Ref<IQZEnumerator>(static_cast<IQZEnumerator*>(Make<TQZDummyEnumerator>().get()));
}

// ---------------------------------------------------------------------------------------
// Client

Ref<IQZClientModelComponentVendorsLocatorFilter> TQZClientModelComponentVendorsLocator::Filter()
    const {
  Ref<IQZClientModelComponentVendorsLocatorFilter> filter;
  if (fOuterScope) ScopeFindObject(fOuterScope, filter);
  return filter;
}

bool TQZClientModelComponentVendorsLocator::FindEntry(const TGUID& guid, Ref<IUnknown>& obj) {
  if (!fSource) return RegistryEntry(guid, obj);
  if (fSource->FindEntry(guid, obj)) {
    Ref<IQZClientModelComponentVendorsLocatorFilter> filter = Filter();
    Ref<IQZModelComponentVendor> vendor = AsVendor(obj.get());
    // With no filter in the outer scope every vendor of the local set passes.
    if (vendor && (!filter || filter->Accept(vendor.get()))) return true;
  }
  obj.reset();
  return false;
}

Ref<IQZEnumerator> TQZClientModelComponentVendorsLocator::GetEnumerator() {
  if (!fSource) return RegistryEnumerator();
  // The filter is looked up once and held by the enumerator, so a filter published later affects
  // new enumerators only, whereas FindEntry looks it up after each hit.
  Ref<IQZClientModelComponentVendorsLocatorFilter> filter = Filter();
  return Filtered(fSource->GetEnumerator(), [filter](IQZModelComponentVendor* vendor) {
    return !filter || filter->Accept(vendor);
  });
}

}  // namespace qz
