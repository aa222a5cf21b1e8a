#include "config/component_settings.h"

#include "config/persist_helpers.h"
#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"
#include "core/registry/service_wrappers.h"

namespace qz {

namespace {
std::atomic<TQZComponentVendorFinder> gComponentVendorFinder{nullptr};
std::atomic<TQZEngineVendorGetter> gEngineVendorGetter{nullptr};

// The settings type takes the name of the interface it stands for.
void NameComponentSettings(IQZPublishedConfigSchemeTypeBuilder* builder) {
  builder->SetName(IQZComponentSettings::InterfaceName);
}

void DefineComponentSettingsItems(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZComponentSettingsItem::StaticClass());
}
}  // namespace

TQZComponentVendorFinder SetComponentVendorFinder(TQZComponentVendorFinder finder) noexcept {
  return gComponentVendorFinder.exchange(finder, std::memory_order_acq_rel);
}

TQZEngineVendorGetter SetEngineVendorGetter(TQZEngineVendorGetter getter) noexcept {
  return gEngineVendorGetter.exchange(getter, std::memory_order_acq_rel);
}

// "Disabled" belongs to the settings that answer IQZComponentDisableSettings.
// Read through the interface, stored silently: a load neither checks access nor reports.
QZ_PUBLISHED_PROPERTIES_EX(TQZComponentSettings, &NameComponentSettings,
                           Prop<&IQZComponentDisableSettings::get_Disabled,
                                &TQZComponentDisableSettings::StoreDisabled>("Disabled")
                               .Default(false)
                               .Caption(SExecutionForbiddenCaption))

QZ_PUBLISHED_PROPERTIES(
    TQZComponentSettingsItem,
    ChildElement<&TQZComponentSettingsItem::LoadSettings, &TQZComponentSettingsItem::SaveSettings>(
        "Settings", &TQZComponentSettings::PublishedSchemeType)
        .Caption("Настройки"))

const TQZPublishedClass& TQZComponentSettingsItems::PublishedClass() {
  static const TQZPublishedClass cls(&TQZComponentSettingsItems::StaticClass, {},
                                     &DefineComponentSettingsItems);
  return cls;
}

void RegisterComponentSettings() {
  RegisterPublishedClass<TQZComponentSettings>();
  RegisterPublishedClass<TQZComponentSettingsItem>();
  RegisterPublishedClass<TQZComponentSettingsItems>();
}

// ---------------------------------------------------------------------------------------
// TQZComponentSettings

TQZComponentSettings::TQZComponentSettings(IUnknown* owner, std::string componentName) noexcept
    : TQZImplements(owner), fComponentName(std::move(componentName)) {}

Ref<IQZComponentSettingsController> TQZComponentSettings::Controller() const noexcept {
  return Ref<IQZComponentSettingsController>(fController.load(std::memory_order_acquire));
}

void TQZComponentSettings::Initialize(IQZComponentSettingsController* controller) {
  if (!TryInitialize(controller)) CreateSenderError(this, SSettingsAlreadyInitialized)->Raise();
}

bool TQZComponentSettings::TryInitialize(IQZComponentSettingsController* controller) noexcept {
  IQZComponentSettingsController* current = fController.load(std::memory_order_acquire);
  if (current == controller) return true;
  if (!current && controller) {
    controller->AddRef();  // the reference the field holds
    if (fController.compare_exchange_strong(current, controller, std::memory_order_acq_rel))
      return true;
    controller->Release();  // another registration won
    if (current == controller) return true;
  }
  return false;
}

void TQZComponentSettings::ReleaseController(IQZComponentSettingsController* controller) noexcept {
  if (!controller) return;
  IQZComponentSettingsController* expected = controller;
  if (fController.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel))
    controller->Release();
}

Variant TQZComponentSettings::GetValue(std::string_view name) { RaiseSettingDoesNotExist(name); }

void TQZComponentSettings::SetValue(std::string_view name, const Variant&) {
  RaiseSettingDoesNotExist(name);
}

void TQZComponentSettings::CheckAccess() {
  if (Ref<IQZComponentSettingsController> c = Controller()) c->CheckAccess();
}

void TQZComponentSettings::NotifySettingChanged(std::string_view settingCaption,
                                                const Variant& value) {
  if (Ref<IQZComponentSettingsController> c = Controller())
    c->SettingChanged(fComponentName, settingCaption, value);
}

void TQZComponentSettings::RaiseSettingDoesNotExist(std::string_view name) const {
  CreateSenderErrorFmt(this, SSettingDoesNotExist, {name})->Raise();
}

void TQZComponentSettings::RaiseIncompatibleValue(std::string_view name) const {
  CreateSenderErrorFmt(this, SSettingIncompatibleValue, {name})->Raise();
}

void TQZComponentSettings::DoDispose() {
  if (IQZComponentSettingsController* c = fController.exchange(nullptr, std::memory_order_acq_rel))
    c->Release();
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// TQZComponentDisableSettings

namespace {
constexpr std::string_view kDisabled = "Disabled";
}

void TQZComponentDisableSettings::set_Disabled(bool value) {
  CheckAccess();
  // Of two setters that change the value only the one that flipped it reports the change.
  if (fDisabled.exchange(value, std::memory_order_acq_rel) != value)
    NotifySettingChanged(SExecutionForbiddenCaption, value);
}

std::vector<TQZComponentSettingInfo> TQZComponentDisableSettings::GetInfos() {
  std::vector<TQZComponentSettingInfo> infos = TQZComponentSettings::GetInfos();
  infos.push_back({std::string(kDisabled), std::string(SExecutionForbiddenCaption), dtBoolean,
                   Variant(get_Disabled())});
  return infos;
}

Variant TQZComponentDisableSettings::GetValue(std::string_view name) {
  if (name == kDisabled) return Variant(get_Disabled());
  return TQZComponentSettings::GetValue(name);
}

void TQZComponentDisableSettings::SetValue(std::string_view name, const Variant& value) {
  if (name != kDisabled) {
    TQZComponentSettings::SetValue(name, value);
    return;
  }
  if (value.ValueType() != varBoolean) RaiseIncompatibleValue(name);
  set_Disabled(value.RawBoolean());
}

// ---------------------------------------------------------------------------------------
// TQZComponentSettingsItem

TQZComponentSettingsItems* TQZComponentSettingsItem::SettingsItems() const noexcept {
  return dynamic_cast<TQZComponentSettingsItems*>(Collection());
}

void TQZComponentSettingsItem::InitSettings() {
  TQZComponentSettingsItems* items = SettingsItems();
  if (!items || !items->Scope()) return;
  TQZComponentVendorFinder finder = gComponentVendorFinder.load(std::memory_order_acquire);
  Ref<IUnknown> vendor = finder ? finder(items->Scope().get(), Guid()) : nullptr;
  if (!vendor) return;
  SetDisplayName(GetCaption(vendor.get()));
  Ref<IQZComponentConfigurable> configurable = vendor.As<IQZComponentConfigurable>();
  if (!configurable) {
    if (TQZEngineVendorGetter getter = gEngineVendorGetter.load(std::memory_order_acquire)) {
      if (Ref<IUnknown> engineVendor = getter(vendor.get()))
        configurable = engineVendor.As<IQZComponentConfigurable>();
    }
  }
  if (!configurable) return;
  Ref<IQZComponentSettings> settings = configurable->get_Settings();
  if (settings.get() != fSettings.get()) {
    if (auto* previous = dynamic_cast<TQZComponentSettings*>(fSettings.get()))
      previous->ReleaseController(this);
    fSettings = std::move(settings);
  }
  RegisterController();
}

void TQZComponentSettingsItem::RegisterController() {
  if (!fSettings) return;
  if (auto* settings = dynamic_cast<TQZComponentSettings*>(fSettings.get()))
    settings->TryInitialize(this);  // false: another server's item holds it for now
  else
    QueryInterfaceOrRaise<IQZComponentSettingsInitilizer>(fSettings)->Initialize(this);
}

Ref<IQZComponentSettings> TQZComponentSettingsItem::get_Settings() {
  RegisterController();
  return fSettings;
}

void TQZComponentSettingsItem::CheckAccess() {
  if (TQZComponentSettingsItems* items = SettingsItems())
    if (const Ref<IQZComponentSettingsController>& c = items->Controller()) c->CheckAccess();
}

void TQZComponentSettingsItem::SettingChanged(std::string_view componentName,
                                              std::string_view settingCaption,
                                              const Variant& value) {
  NotifyChanged();
  if (TQZComponentSettingsItems* items = SettingsItems())
    if (const Ref<IQZComponentSettingsController>& c = items->Controller())
      c->SettingChanged(componentName, settingCaption, value);
}

void TQZComponentSettingsItem::LoadSettings(IQZConfigReaderElement* parent) {
  InitSettings();
  if (fSettings)
    parent->ReadObject("Settings", QueryInterfaceOrRaise<IQZConfigPersist>(fSettings).get());
}

void TQZComponentSettingsItem::SaveSettings(IQZConfigWriterElement* parent) {
  if (fSettings) SaveObjectEx(parent, fSettings.get(), "Settings");
}

void TQZComponentSettingsItem::DoDispose() {
  if (auto* settings = dynamic_cast<TQZComponentSettings*>(fSettings.get()))
    settings->ReleaseController(this);
  fSettings.reset();
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// TQZComponentSettingsItems

TQZComponentSettingsItems::TQZComponentSettingsItems(IQZComponentSettingsController* controller,
                                                     IQZInterfacesScope* scope) noexcept
    : TQZForward(nullptr, ItemClassOf<TQZComponentSettingsItem>()),
      fController(controller),
      fScope(scope) {}

TQZComponentSettingsItem* TQZComponentSettingsItems::AddComponent(const TGUID& guid) {
  auto* item = static_cast<TQZComponentSettingsItem*>(AddItemWithGuid(guid));
  item->InitSettings();
  return item;
}

Ref<IQZComponentSettingsItem> TQZComponentSettingsItems::SettingsItemAt(int32_t index) {
  return Ref<IQZComponentSettingsItem>(
      static_cast<IQZComponentSettingsItem*>(SettingsItemAtIndex(index)));
}

Ref<IQZComponentSettingsItem> TQZComponentSettingsItems::FindSettingsItem(const TGUID& guid) {
  auto* item = static_cast<TQZComponentSettingsItem*>(FindItemByGuidInternal(guid));
  return item ? Ref<IQZComponentSettingsItem>(static_cast<IQZComponentSettingsItem*>(item))
              : nullptr;
}

Ref<IQZComponentSettingsItem> TQZComponentSettingsItems::SettingsItemByGuid(const TGUID& guid) {
  auto* item = static_cast<TQZComponentSettingsItem*>(GetItemByGuid(guid));
  return Ref<IQZComponentSettingsItem>(static_cast<IQZComponentSettingsItem*>(item));
}

TQZCustomCollectionItem* TQZComponentSettingsItems::LoadItemByKey(IQZConfigReaderElement* element,
                                                                  bool matchOnly, int32_t position,
                                                                  bool& created) {
  if (!matchOnly) return TQZImplements::LoadItemByKey(element, matchOnly, position, created);
  created = false;
  TQZGuidedCollectionItem* item = FindItemByGuidInternal(element->ReadGuid("Guid"));
  if (!item) return nullptr;  // a node kind that is no longer registered
  item->LoadConfig(element);
  return item;
}

void TQZComponentSettingsItems::DoDispose() {
  TQZImplements::DoDispose();
  fController.reset();
  fScope.reset();
}

}  // namespace qz
