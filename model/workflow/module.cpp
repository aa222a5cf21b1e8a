#include "model/workflow/module.h"

#include <utility>

#include "config/load_config_context.h"
#include "config/persist_helpers.h"
#include "config/published_props.h"
#include "config/scheme_service.h"
#include "core/events/brackets.h"
#include "core/events/delegates.h"
#include "core/threads/execution_context.h"

namespace qz {

namespace {

constexpr std::string_view kConnectionsElement = "Connections";
constexpr std::string_view kVendorsElement = "Vendors";
constexpr std::string_view kWorkFlowElement = "WorkFlow";
constexpr std::string_view kModelViewsElement = "ModelViews";
constexpr std::string_view kVendorElement = "Vendor";

IQZConfigPersistEx* PersistOf(TQZComponent* component) {
  return static_cast<IQZConfigPersistEx*>(component);
}

void FreeFlow(TQZModelWorkFlow*& flow) noexcept {
  if (TQZModelWorkFlow* f = std::exchange(flow, nullptr)) f->Free();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Vendor items

void TQZModelComponentVendorItem::SetVisibility(TQZMemberVisibility value) {
  if (value == fVisibility) return;
  fVisibility = value;
  NotifyChanged();
}

void TQZModelComponentVendorItem::LoadConfig(IQZConfigReaderElement* reader) {
  TQZGuidedCollectionItem::LoadConfig(reader);
  // Kept as read until the derived vendor that reads it is made for the item.
  if (Ref<IQZConfigReaderElement> element =
          reader->GetReaderElements()->FindReader(kVendorElement)) {
    auto stored = Make<TQZObjectConfigWrapper>();
    stored->Load(element.get());
    fStoredVendor = std::move(stored);
  } else {
    fStoredVendor = nullptr;
  }
}

void TQZModelComponentVendorItem::SaveConfig(IQZConfigWriterElement* writer) {
  TQZGuidedCollectionItem::SaveConfig(writer);
  if (Ref<IQZConfigPersistEx> persist = fVendor ? fVendor.As<IQZConfigPersistEx>() : nullptr)
    SaveObjectEx(writer, persist.get(), kVendorElement);
  else if (fStoredVendor && !fStoredVendor->IsEmpty())
    SaveObjectEx(writer, static_cast<IQZConfigPersistEx*>(fStoredVendor.get()), kVendorElement);
}

void TQZModelComponentVendorItem::DoDispose() {
  fVendor = nullptr;
  fStoredVendor = nullptr;
  TQZGuidedCollectionItem::DoDispose();
}

TQZModelComponentVendorItem* TQZModelComponentVendors::FindItemOfVendor(
    IQZModelComponentVendor* vendor) const {
  if (!vendor) return nullptr;
  for (int32_t i = 0; i < GetCount(); ++i)
    if (VendorItem(i)->Vendor().get() == vendor) return VendorItem(i);
  return nullptr;
}

void TQZModelComponentVendors::DoUpdate(TQZCustomCollectionItem* item) {
  TQZGuidedCollection::DoUpdate(item);
  if (OnChange) OnChange();
}

// ---------------------------------------------------------------------------------------
// Inner registrations

class TQZModelUnitInnerCookie : public TQZImplements<TQZCustomInterfacedObject, IQZCookie> {
  QZ_CLASS(TQZModelUnitInnerCookie, TQZCustomInterfacedObject)

 public:
  TQZModelUnitInnerCookie(TQZModelUnit* unit, Ref<IUnknown> locator)
      : fUnit(unit), fLocator(std::move(locator)) {}
  ~TQZModelUnitInnerCookie() override { Withdraw(); }
  Ref<IUnknown> get_Owner() override {
    return fUnit ? Ref<IUnknown>(static_cast<IQZModelUnit*>(fUnit)) : nullptr;
  }
  void Changed() {
    if (!fUnit) return;
    if (fLocator)
      fUnit->NotifyVendorsChanged();
    else
      fUnit->NotifyConnectionsChanged();
  }
  // The module goes: nothing is withdrawn or reported any more.
  void Detach() noexcept {
    fUnit = nullptr;
    fSubscription = nullptr;
  }
  Ref<IQZDelegateConnectionCookie> fSubscription;

 private:
  void Withdraw() noexcept {
    TQZModelUnit* unit = std::exchange(fUnit, nullptr);
    UnadviseCookie(fSubscription, true);
    if (!unit) return;
    std::erase(unit->fCookies, this);
    try {
      unit->UnregisterInner(fLocator.get(), fLocator != nullptr);
    } catch (...) {
    }
  }
  TQZModelUnit* fUnit;
  Ref<IUnknown> fLocator;
};

Ref<IQZCookie> TQZModelUnit::RegisterInnerVendors(IUnknown* locator,
                                                  IQZNotifyDelegateConnectionPoint* changePoint) {
  auto cookie = Make<TQZModelUnitInnerCookie>(this, Ref<IUnknown>(locator));
  if (changePoint)
    AdviseMethod(changePoint, MakeNotifyMethod<&TQZModelUnitInnerCookie::Changed>(cookie.get()),
                 cookie->fSubscription);
  fInnerLocators.emplace_back(locator);
  fCookies.push_back(cookie.get());
  NotifyVendorsChanged();
  return Ref<IQZCookie>(static_cast<IQZCookie*>(cookie.get()));
}

Ref<IQZCookie> TQZModelUnit::RegisterInnerConnections(
    IQZNotifyDelegateConnectionPoint* changePoint) {
  auto cookie = Make<TQZModelUnitInnerCookie>(this, nullptr);
  if (changePoint)
    AdviseMethod(changePoint, MakeNotifyMethod<&TQZModelUnitInnerCookie::Changed>(cookie.get()),
                 cookie->fSubscription);
  fCookies.push_back(cookie.get());
  NotifyConnectionsChanged();
  return Ref<IQZCookie>(static_cast<IQZCookie*>(cookie.get()));
}

Ref<IQZModelUnitAccessReference> TQZModelUnit::GetAccessReference() {
  return FindOrCreateReference<TQZModelUnitAccessReference>(this).As<IQZModelUnitAccessReference>();
}

TQZModelComponentVendorItem* TQZModelUnit::FindItemByVendorGuid(const TGUID& vendorGuid) const {
  for (int32_t i = 0; fVendors && i < fVendors->GetCount(); ++i)
    if (fVendors->VendorItem(i)->Vendor() && fVendors->VendorItem(i)->VendorGuid() == vendorGuid)
      return fVendors->VendorItem(i);
  return nullptr;
}

IUnknown* TQZModelUnitAccessReference::GetTargetInterface(TQZObject* target) noexcept {
  auto* unit = dynamic_cast<TQZModelUnit*>(target);
  return unit ? static_cast<IQZModelUnit*>(unit) : target->GetUnknownEntry();
}

TQZModelUnit* TQZModelUnitAccessReference::Unit(Ref<IUnknown>& target) noexcept {
  TQZObject* object = nullptr;
  if (!TryGetTargetObject(target, object)) return nullptr;
  auto* unit = dynamic_cast<TQZModelUnit*>(object);
  return unit && !unit->IsDisposed() ? unit : nullptr;
}

Ref<IQZModelUnit> TQZModelUnitAccessReference::GetModelUnit() {
  Ref<IUnknown> target;
  TQZModelUnit* unit = Unit(target);
  return unit ? Ref<IQZModelUnit>(static_cast<IQZModelUnit*>(unit)) : nullptr;
}

Ref<IQZCookie> TQZModelUnitAccessReference::RegisterInnerVendors(
    IUnknown* Locator, IQZNotifyDelegateConnectionPoint* ChangePoint) {
  Ref<IUnknown> target;
  TQZModelUnit* unit = Unit(target);
  return unit ? unit->RegisterInnerVendors(Locator, ChangePoint) : nullptr;
}

Ref<IQZCookie> TQZModelUnitAccessReference::RegisterInnerConnections(
    IQZNotifyDelegateConnectionPoint* ChangePoint) {
  Ref<IUnknown> target;
  TQZModelUnit* unit = Unit(target);
  return unit ? unit->RegisterInnerConnections(ChangePoint) : nullptr;
}

bool TQZModelUnitAccessReference::ContainsVendor(const TGUID& VendorGuid) {
  Ref<IUnknown> target;
  TQZModelUnit* unit = Unit(target);
  return unit && unit->FindItemByVendorGuid(VendorGuid);
}

Ref<IQZModelComponentVendorItem> TQZModelUnitAccessReference::FindVendorItemByVendorGuid(
    const TGUID& VendorGuid) {
  Ref<IUnknown> target;
  TQZModelUnit* unit = Unit(target);
  TQZModelComponentVendorItem* item = unit ? unit->FindItemByVendorGuid(VendorGuid) : nullptr;
  return item ? Ref<IQZModelComponentVendorItem>(static_cast<IQZModelComponentVendorItem*>(item))
              : nullptr;
}

void TQZModelUnit::UnregisterInner(IUnknown* locator, bool withVendors) {
  if (withVendors) {
    for (auto it = fInnerLocators.begin(); it != fInnerLocators.end(); ++it)
      if (it->get() == locator) {
        fInnerLocators.erase(it);
        break;
      }
  }
  if (fDestroying) return;
  if (withVendors)
    NotifyVendorsChanged();
  else
    NotifyConnectionsChanged();
}

// ---------------------------------------------------------------------------------------
// Construction

TQZModelUnit::TQZModelUnit(TQZIntfComponent* owner) : TQZImplements(owner) {}

void TQZModelUnit::AfterConstruction() noexcept {
  TQZImplements::AfterConstruction();
  // The module's scope: lookups it cannot answer go to the component's scope (and so to the
  // owner's).
  fScope = TQZInterfacesScope::Create(nullptr);
  InitializeChildScope(GetScope(), fScope->AsScope());

  fWorkFlow = NewWorkFlow();
  InitializeChildScope(fScope, fWorkFlow->GetScope()->AsScope());
  fViews = NewViews();
  InitializeChildScope(fScope, fViews->GetScope()->AsScope());
  fConnections = NewConnections();
  InitializeChildScope(fScope, fConnections->GetScope()->AsScope());
  // A node looked up by GUID in the primary workflow is also found among the connections; the
  // visualisers find theirs in the primary workflow.
  fWorkFlow->FindNodeCallback = [this](const TGUID& guid) -> TQZWorkFlowNode* {
    return fConnections ? fConnections->FindNodeByGuid(guid) : nullptr;
  };
  fViews->FindNodeCallback = [this](const TGUID& guid) -> TQZWorkFlowNode* {
    return fWorkFlow ? fWorkFlow->FindNodeByGuid(guid) : nullptr;
  };
  // The visualisers observe the workflow (weakly): a deleted model node takes the visualisers it
  // feeds along, and the workflow resolves visualiser nodes.
  if (auto* views = dynamic_cast<TQZModelViews*>(fViews)) views->AttachTo(fWorkFlow);
  fWorkFlow->DeleteBeginHandler = [this] { DeleteBegun(); };
  fWorkFlow->DeleteEndHandler = [this] { DeleteEnded(); };
  fWorkFlow->ChangeHandler = [this](TQZModelWorkFlow* flow) {
    if (NodeChangeHandler) NodeChangeHandler(flow);
  };
  fViews->ChangeHandler = [this](TQZModelWorkFlow* flow) {
    if (ViewsNodeChangeHandler) ViewsNodeChangeHandler(flow);
  };
  fConnections->ChangeHandler = [this](TQZModelWorkFlow*) {
    if (!fLoadingConnections) NotifyConnectionsChanged();
  };

  fOwnLocator = Make<TQZOwnModelComponentVendorsLocator>();
  InitializeChildScope(fScope, fOwnLocator->Scope()->AsScope());
  fLocalLocator = Make<TQZLocalModelComponentVendorsLocator>(
      fOwnLocator.get(), &fInnerLocators, GetScope(),
      [this](IQZModelComponentVendor* vendor) { return AcceptVendor(vendor); });
  fVendors = New<TQZModelComponentVendors>();
  fVendors->OnChange = [this] { NotifyVendorsChanged(); };
  auto visibility = [this](IQZModelComponentVendor* vendor, TQZMemberVisibility& value) {
    return VisibilityOf(vendor, value);
  };
  fPublicLocator = Make<TQZPublicModelComponentVendorsLocator>(fLocalLocator.get(), visibility);
  fInnerLocator =
      Make<TQZInnerModelComponentVendorsLocator>(fOwnLocator.get(), &fInnerLocators, visibility);
  fClientLocator = Make<TQZClientModelComponentVendorsLocator>(fLocalLocator.get(), GetScope());
  fScope->Add(static_cast<IQZOwnModelComponentVendorsLocator*>(fOwnLocator.get()));
  fScope->Add(static_cast<IQZModelComponentVendorsLocator*>(fLocalLocator.get()));
  fScope->Add(static_cast<IQZPublicModelComponentVendorsLocator*>(fPublicLocator.get()));
  fScope->Add(static_cast<IQZInnerModelComponentVendorsLocator*>(fInnerLocator.get()));
  fScope->Add(static_cast<IQZClientModelComponentVendorsLocator*>(fClientLocator.get()));
}

void TQZModelUnit::DoDispose() {
  fDestroying = true;
  for (TQZModelUnitInnerCookie* cookie : std::exchange(fCookies, {})) cookie->Detach();
  if (fVendors)
    for (int32_t i = 0; i < fVendors->GetCount(); ++i)
      fVendors->VendorItem(i)->SetVendor(nullptr, {});
  FreeFlow(fViews);
  FreeFlow(fConnections);
  FreeFlow(fWorkFlow);
  if (fScope) fScope->Clear();
  fClientLocator = nullptr;
  fInnerLocator = nullptr;
  fPublicLocator = nullptr;
  if (TQZModelComponentVendors* vendors = std::exchange(fVendors, nullptr)) {
    vendors->OnChange = nullptr;
    vendors->Free();
  }
  fLocalLocator = nullptr;
  if (fOwnLocator) fOwnLocator->ClearVendors();
  fOwnLocator = nullptr;
  fInnerLocators.clear();
  if (TQZInterfacesScope* scope = std::exchange(fScope, nullptr)) scope->Free();
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// Vendors

bool TQZModelUnit::VisibilityOf(IQZModelComponentVendor* vendor,
                                TQZMemberVisibility& visibility) const {
  TQZModelComponentVendorItem* item = FindItemOfVendor(vendor);
  if (!item) return false;
  visibility = item->GetVisibility();
  return true;
}

TQZModelComponentVendorItem* TQZModelUnit::AddVendorItem(IQZModelComponentVendor* vendor,
                                                         const TGUID& guid,
                                                         TQZMemberVisibility visibility) {
  fVendors->BeginUpdate();
  TQZModelComponentVendorItem* item = nullptr;
  try {
    item = fVendors->AddVendorItem();
    item->SetVendor(Ref<IQZModelComponentVendor>(vendor), guid);
    item->StoreVisibility(visibility);
    fOwnLocator->RegisterVendor(guid, vendor);
  } catch (...) {
    if (item && !item->IsDisposed()) fVendors->DeleteItemIntf(item->GetUnknownEntry());
    fVendors->EndUpdate();
    throw;
  }
  fVendors->EndUpdate();
  return item;
}

TQZModelComponentVendorItem* TQZModelUnit::FindVendorItemByGuid(const TGUID& guid) const {
  auto* item = fVendors ? fVendors->FindItemByGuidInternal(guid) : nullptr;
  return dynamic_cast<TQZModelComponentVendorItem*>(item);
}

TQZModelComponentVendorItem* TQZModelUnit::FindItemOfVendor(IQZModelComponentVendor* vendor) const {
  return fVendors ? fVendors->FindItemOfVendor(vendor) : nullptr;
}

TQZModelComponentVendorItem* TQZModelUnit::GetItemOfVendor(IQZModelComponentVendor* vendor) const {
  TQZModelComponentVendorItem* item = FindItemOfVendor(vendor);
  if (!item) CreateSenderError(this, SItemNotInList)->Raise();
  return item;
}

void TQZModelUnit::RebuildOwnLocator() {
  fOwnLocator->ClearVendors();
  for (int32_t i = 0; i < fVendors->GetCount(); ++i) {
    TQZModelComponentVendorItem* item = fVendors->VendorItem(i);
    if (!item->Vendor()) continue;
    fOwnLocator->RegisterVendor(item->VendorGuid(), item->Vendor().get());
  }
}

namespace {

Ref<IQZModelComponentVendorItem> ItemIntf(TQZModelComponentVendorItem* item) {
  return item ? Ref<IQZModelComponentVendorItem>(static_cast<IQZModelComponentVendorItem*>(item))
              : nullptr;
}

Ref<IQZModelWorkFlow> FlowIntf(TQZModelWorkFlow* flow) {
  return flow ? Ref<IQZModelWorkFlow>(static_cast<IQZModelWorkFlow*>(flow)) : nullptr;
}

}  // namespace

Ref<IQZModelComponentVendorItem> TQZModelComponentVendors::VendorItemAt(int32_t Index) {
  return ItemIntf(VendorItem(Index));
}

Ref<IQZModelWorkFlow> TQZModelUnit::get_WorkFlow() { return FlowIntf(fWorkFlow); }

Ref<IQZModelComponentVendors> TQZModelUnit::get_Vendors() {
  return fVendors ? Ref<IQZModelComponentVendors>(static_cast<IQZModelComponentVendors*>(fVendors))
                  : nullptr;
}

Ref<IQZModelWorkFlow> TQZModelUnit::get_Connections() { return FlowIntf(fConnections); }

Ref<IQZModelWorkFlow> TQZModelUnit::get_ModelViews() { return FlowIntf(fViews); }

Ref<IQZModelComponentVendorItem> TQZModelUnit::FindVendorItem(const TGUID& Guid) {
  return ItemIntf(FindVendorItemByGuid(Guid));
}

Ref<IQZModelComponentVendorItem> TQZModelUnit::FindReferringVendorItem(
    IQZModelComponentVendor* Vendor) {
  return ItemIntf(FindItemOfVendor(Vendor));
}

Ref<IQZModelComponentVendorItem> TQZModelUnit::GetReferringVendorItem(
    IQZModelComponentVendor* Vendor) {
  return ItemIntf(GetItemOfVendor(Vendor));
}

// ---------------------------------------------------------------------------------------
// Change notifications

void TQZModelUnit::Fire(uint64_t flags) {
  if ((flags & kVendorsChanged) && OnVendorChange) OnVendorChange();
  if ((flags & kConnectionsChanged) && OnConnectionChange) OnConnectionChange();
}

void TQZModelUnit::Notify(uint64_t flag) {
  if (fDestroying) return;
  if (fDeleting) {
    (flag == kVendorsChanged ? fVendorChangePending : fConnectionChangePending) = true;
    return;
  }
  uint64_t state = fUpdateState.load();
  while ((state & 0xFFFFFFFFu) != 0) {
    if (fUpdateState.compare_exchange_weak(state, state | (flag << 32))) return;
  }
  Fire(flag);
}

void TQZModelUnit::NotifyVendorsChanged() { Notify(kVendorsChanged); }

void TQZModelUnit::NotifyConnectionsChanged() { Notify(kConnectionsChanged); }

void TQZModelUnit::DeleteBegun() { fDeleting = true; }

void TQZModelUnit::DeleteEnded() {
  fDeleting = false;
  const bool vendors = std::exchange(fVendorChangePending, false);
  const bool connections = std::exchange(fConnectionChangePending, false);
  if (vendors) NotifyVendorsChanged();
  if (connections) NotifyConnectionsChanged();
}

void TQZModelUnit::BeginUpdate(Ref<IQZUpdateCookie>& cookie) {
  fUpdateState.fetch_add(1);
  BeginUpdateCookie(static_cast<IQZUpdatable*>(this), cookie,
                    [this](bool notify) { EndUpdateBracket(notify); });
}

void TQZModelUnit::EndUpdate(Ref<IQZUpdateCookie>& cookie, bool notify) {
  EndUpdateCookie(static_cast<IQZUpdatable*>(this), cookie);
  EndUpdateBracket(notify);
}

void TQZModelUnit::EndUpdateBracket(bool notify) {
  uint64_t state = fUpdateState.load();
  uint64_t next = 0;
  do {
    next = state - 1;
    // The outermost end takes the pending flags.
    if ((next & 0xFFFFFFFFu) == 0) next = 0;
  } while (!fUpdateState.compare_exchange_weak(state, next));
  if (next == 0 && notify) Fire(state >> 32);
}

// ---------------------------------------------------------------------------------------
// Nodes

TQZModelNode* TQZModelUnit::FindNodeOf(TQZModelWorkFlow* flow, const TGUID& globalNodeID) const {
  TQZModelNodes* nodes = flow ? flow->ModelNodes() : nullptr;
  for (int32_t i = 0; nodes && i < nodes->GetCount(); ++i)
    if (nodes->ModelNodeAt(i)->GetGlobalNodeID() == globalNodeID) return nodes->ModelNodeAt(i);
  return nullptr;
}

bool TQZModelUnit::FindAvailableNode(const TGUID& GlobalNodeID, Ref<IQZModelNode>& Node) {
  TQZModelNode* node = FindNodeOf(fWorkFlow, GlobalNodeID);
  if (!node) node = FindNodeOf(fConnections, GlobalNodeID);
  if (!node) node = FindOwnerNode(GlobalNodeID, false);
  Node = node ? Ref<IQZModelNode>(static_cast<IQZModelNode*>(node)) : nullptr;
  return Node != nullptr;
}

// ---------------------------------------------------------------------------------------
// Persistence

void TQZModelUnit::LoadConnectionsElement(IQZConfigReaderElement* reader) {
  fLoadingConnections = true;
  try {
    if (!TryLoadObject(reader, PersistOf(fConnections), kConnectionsElement)) fConnections->Clear();
  } catch (...) {
    fLoadingConnections = false;
    throw;
  }
  fLoadingConnections = false;
}

void TQZModelUnit::LoadVendorsElement(IQZConfigReaderElement* reader) {
  fVendors->BeginUpdate();
  try {
    if (Ref<IQZConfigReaderElement> element =
            reader->GetReaderElements()->FindReader(kVendorsElement))
      fVendors->LoadConfig(element.get());
    else
      fVendors->Clear();
    RebuildOwnLocator();
  } catch (...) {
    fVendors->EndUpdate();
    throw;
  }
  fVendors->EndUpdate();
}

namespace {

class TQZCancelModelViewsLoadConfigContext
    : public TQZImplements<TQZInterfacedObject, IQZCancelModelViewsLoadConfigContext> {
  QZ_CLASS(TQZCancelModelViewsLoadConfigContext, TQZInterfacedObject)
};

}  // namespace

Ref<IUnknown> NewCancelModelViewsLoadContext() {
  auto value = Make<TQZCancelModelViewsLoadConfigContext>();
  return Ref<IUnknown>(static_cast<IQZCancelModelViewsLoadConfigContext*>(value.get()));
}

void TQZModelUnit::LoadViewsElement(IQZConfigReaderElement* reader) {
  Ref<IQZCancelModelViewsLoadConfigContext> cancel;
  if (TryGetContextValue(cancel) || !TryLoadObject(reader, PersistOf(fViews), kModelViewsElement))
    fViews->Clear();
}

bool TQZModelUnit::RestoreVendorItem(TQZModelComponentVendorItem* /*item*/, bool /*final*/) {
  return true;
}

void TQZModelUnit::LoadConfig(IQZConfigReaderElement* reader) {
  TQZImplements::LoadConfig(reader);
  LoadConnectionsElement(reader);
  LoadVendorsElement(reader);
  LoadViewsElement(reader);
  // The vendors settle once the whole configuration (the workflow with their base nodes) is
  // there.
  for (int32_t i = 0; i < fVendors->GetCount(); ++i) {
    Ref<IQZModelComponentVendorItem> keep(fVendors->VendorItem(i));
    Ref<IQZModelUnit> self(this);
    TQZModelComponentVendorItem* item = fVendors->VendorItem(i);
    AddConfigLoadedExHandler(
        [this, self, keep, item](bool final) {
          return IsDisposed() || item->IsDisposed() || RestoreVendorItem(item, final);
        },
        epPriority5);
  }
  LoadObject(reader, PersistOf(fWorkFlow), kWorkFlowElement);
}

void TQZModelUnit::SaveConfig(IQZConfigWriterElement* writer) {
  TQZImplements::SaveConfig(writer);
  if (fConnections->ModelNodes()->GetCount() > 0)
    SaveObjectEx(writer, PersistOf(fConnections), kConnectionsElement);
  if (fVendors->GetCount() > 0)
    SaveObjectEx(writer, static_cast<IQZConfigPersistEx*>(fVendors), kVendorsElement);
  SaveObjectEx(writer, PersistOf(fWorkFlow), kWorkFlowElement);
  SaveObjectEx(writer, PersistOf(fViews), kModelViewsElement);
}

// ---------------------------------------------------------------------------------------
// Stored form

namespace {

void DefineVendorItem(IQZPublishedConfigSchemeTypeBuilder* builder) {
  builder->get_Elements()->AddElement(kVendorElement, TQZAnyConfigSchemeType::SchemeType().get(),
                                      true, "Компонент");
}

void DefineVendors(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZModelComponentVendorItem::StaticClass());
}

void DefineModelUnit(IQZPublishedConfigSchemeTypeBuilder* builder) {
  Ref<IQZConfigSchemeElementsBuilder> elements = builder->get_Elements();
  Ref<IQZConfigSchemeType> flow = TQZModelWorkFlow::PublishedSchemeType();
  elements->AddElement(kConnectionsElement, flow.get(), true, "Подключения");
  elements->AddElement(kVendorsElement, TQZModelComponentVendors::PublishedSchemeType().get(), true,
                       "Компоненты");
  elements->AddElement(kWorkFlowElement, flow.get(), "Процесс");
  elements->AddElement(kModelViewsElement, flow.get(), "Визуализаторы");
}

}  // namespace

QZ_PUBLISHED_PROPERTIES_EX(TQZModelComponentVendorItem, &DefineVendorItem,
                           QZ_PROP(ID).Caption("ID").Priority(kItemIDPriority),
                           Prop<&TQZModelComponentVendorItem::GetVisibility,
                                &TQZModelComponentVendorItem::StoreVisibility>("Visibility")
                               .Default(mvPrivate)
                               .Caption("Видимость"))

const TQZPublishedClass& TQZModelComponentVendors::PublishedClass() {
  static const TQZPublishedClass cls(&TQZModelComponentVendors::StaticClass, {}, &DefineVendors);
  return cls;
}

const TQZPublishedClass& TQZModelUnit::PublishedClass() {
  static const TQZPublishedClass cls(&TQZModelUnit::StaticClass, {}, &DefineModelUnit);
  return cls;
}

void RegisterModelUnits() {
  RegisterPublishedClasses<TQZModelComponentVendorItem, TQZModelComponentVendors, TQZModelUnit>();
}

void FinalizeModelUnits() noexcept {
  ReleasePublishedClassTypes<TQZModelUnit, TQZModelComponentVendors, TQZModelComponentVendorItem>();
}

}  // namespace qz
