// Server-wide settings of node kinds. A configurable node kind's vendor (or its engine vendor)
// answers IQZComponentConfigurable with a settings object; the settings of an executing kind
// carry at least the "Disabled" switch ("Execution forbidden"). The processing server keeps the
// settings of every configurable kind in one collection (root element "ComponentSettings" of
// Components.cfg), is the controller that authorises every change (CheckAccess raises to
// refuse) and hears of every change that happened (SettingChanged).
//
// Start-up, driven by the server:
//     auto* items = New<TQZComponentSettingsItems>(server, scope);
//     for each configurable vendor: items->AddComponent(vendorGuid);
//     load Components.cfg into items with LoadItemsEx(root, clmMatchOnly): stored entries of
//     kinds that are no longer registered are skipped (and vanish at the next save).
//
// Change path: SetValue / set_Disabled -> CheckAccess (item, then server) -> the value changes
// -> SettingChanged (item marked changed, then server: schedules the save, logs the change).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/component_settings_types.h"
#include "config/config_intf.h"
#include "config/config_intf_forward.h"
#include "config/guided_collection.h"
#include "config/persist_object.h"
#include "core/registry/class_factory.h"
#include "core/registry/scopes.h"
#include "core/text/format.h"
#include "core/values/variant.h"

namespace qz {

inline constexpr TQZMessage<0> SSettingsAlreadyInitialized = "Settings already initialized";
inline constexpr TQZMessage<1> SSettingDoesNotExist = "\"%s\" setting does not exist";
inline constexpr TQZMessage<1> SSettingIncompatibleValue =
    "Value of incompatible type was passed to \"%s\" setting";
inline constexpr TQZMessage<0> SExecutionForbiddenCaption = "Execution forbidden";

// The vendor of a node kind by its GUID, looked up through a scope (the component vendors
// locator of its chain); nil when there is none. The node model installs it; until then no
// vendor is found and no item gets settings.
using TQZComponentVendorFinder = Ref<IUnknown> (*)(IQZInterfacesScope* scope, const TGUID& guid);
TQZComponentVendorFinder SetComponentVendorFinder(TQZComponentVendorFinder finder) noexcept;

// The engine vendor of a node kind whose component vendor is a common component vendor; nil
// for any other vendor. The node model installs it; until then only vendors that are
// configurable themselves are found.
using TQZEngineVendorGetter = Ref<IUnknown> (*)(IUnknown* componentVendor);
TQZEngineVendorGetter SetEngineVendorGetter(TQZEngineVendorGetter getter) noexcept;

// ---------------------------------------------------------------------------------------
// Settings objects.

// The base of every settings object: contained in its vendor (the controller given at creation),
// or interface-counted without one (a config-persist hybrid object). Subclasses declare their
// settings in their published tables and extend GetInfos, GetValue and SetValue, calling the
// inherited operation for names they do not handle. A table stores through private silent
// accessors (Prop<&get_X, &StoreX>), so a load neither checks access nor reports, while a
// setter called meanwhile on another thread still does both.
class TQZComponentSettings
    : public TQZImplements<TQZConfigPersistImplements<TQZCustomConfigPersistHybridObject>,
                           IQZComponentSettingsInitilizer, IQZComponentSettings> {
  QZ_CLASS(TQZComponentSettings, TQZCustomConfigPersistHybridObject)
  QZ_PUBLISHED(TQZComponentSettings)

 public:
  TQZComponentSettings(IUnknown* owner, std::string componentName) noexcept;

  const std::string& ComponentName() const noexcept { return fComponentName; }
  // The registered controller; nil until Initialize.
  Ref<IQZComponentSettingsController> Controller() const noexcept;

  // Registers the controller once. The same controller again changes nothing; another one
  // raises "Settings already initialized".
  void Initialize(IQZComponentSettingsController* controller) override;
  // As Initialize, answering false where Initialize raises.
  bool TryInitialize(IQZComponentSettingsController* controller) noexcept;
  // Gives the registration of controller up (its item goes with its server), so that the item
  // of a server made later can register; another controller's registration stays.
  void ReleaseController(IQZComponentSettingsController* controller) noexcept;
  // Here: no settings, and every name raises ""%s" setting does not exist".
  std::vector<TQZComponentSettingInfo> GetInfos() override { return {}; }
  Variant GetValue(std::string_view name) override;
  void SetValue(std::string_view name, const Variant& value) override;

 protected:
  // The controller's CheckAccess when one is registered.
  void CheckAccess();
  // Reports a change to the controller (when one is registered) with the setting's caption.
  void NotifySettingChanged(std::string_view settingCaption, const Variant& value);
  void NotifySettingChanged(std::string_view settingCaption, bool value) {
    NotifySettingChanged(settingCaption, Variant(value));
  }
  void NotifySettingChanged(std::string_view settingCaption, int32_t value) {
    NotifySettingChanged(settingCaption, Variant(value));
  }
  void NotifySettingChanged(std::string_view settingCaption, int64_t value) {
    NotifySettingChanged(settingCaption, Variant(value));
  }
  void NotifySettingChanged(std::string_view settingCaption, uint64_t value) {
    NotifySettingChanged(settingCaption, Variant(value));
  }
  void NotifySettingChanged(std::string_view settingCaption, double value) {
    NotifySettingChanged(settingCaption, Variant(value));
  }
  void NotifySettingChanged(std::string_view settingCaption, std::string_view value) {
    NotifySettingChanged(settingCaption, Variant(value));
  }
  // A text of the Unicode string kind.
  void NotifySettingChangedWide(std::string_view settingCaption, std::string_view utf8) {
    NotifySettingChanged(settingCaption, Variant::String(std::string(utf8), varUString));
  }
  [[noreturn]] void RaiseSettingDoesNotExist(std::string_view name) const;
  [[noreturn]] void RaiseIncompatibleValue(std::string_view name) const;
  void DoDispose() override;

 private:
  std::atomic<IQZComponentSettingsController*> fController{nullptr};  // counted, set once
  std::string fComponentName;
};

// The settings of every configurable node kind: the "Disabled" switch.
class TQZComponentDisableSettings
    : public TQZImplements<TQZComponentSettings, IQZComponentDisableSettings> {
  QZ_CLASS(TQZComponentDisableSettings, TQZComponentSettings)

 public:
  TQZComponentDisableSettings(IUnknown* owner, std::string componentName) noexcept
      : TQZImplements(owner, std::move(componentName)) {
    InitPublishedDefaults(this);
  }

  // Read without a lock (engines read it when they start).
  bool get_Disabled() override { return fDisabled.load(std::memory_order_acquire); }
  // CheckAccess, then an atomic exchange; a change is reported as "Execution forbidden".
  void set_Disabled(bool value) override;

  std::vector<TQZComponentSettingInfo> GetInfos() override;
  // "Disabled" (exact case) is the flag as a Boolean; other names as the base.
  Variant GetValue(std::string_view name) override;
  // "Disabled" takes a Boolean (a by-reference Variant is followed) else raises "Value of
  // incompatible type was passed to "%s" setting"; other names as the base.
  void SetValue(std::string_view name, const Variant& value) override;

  // Stored as the Boolean "Disabled" of the settings' table.

 private:
  friend class TQZComponentSettings;  // its table stores through StoreDisabled
  // The table's accessor: a loaded or default value is stored without a check or a report.
  void StoreDisabled(bool value) noexcept { fDisabled.store(value, std::memory_order_release); }

  std::atomic<bool> fDisabled{};  // the default from the table
};

// ---------------------------------------------------------------------------------------
// The collection.

class TQZComponentSettingsItems;

// The settings of one node kind; its GUID is the kind's vendor GUID. It stands between the
// settings object and the collection's controller.
class TQZComponentSettingsItem
    : public TQZImplementsForwarding<TQZGuidedCollectionItem, TQZForwards<IQZGuidedCollectionItem>,
                                     IQZComponentSettingsController, IQZComponentSettingsItem> {
  QZ_CLASS(TQZComponentSettingsItem, TQZGuidedCollectionItem)
  QZ_PUBLISHED(TQZComponentSettingsItem)

 public:
  // Nil when no configurable vendor was found for the GUID.
  Ref<IQZComponentSettings> Settings() const { return fSettings; }
  TQZComponentSettingsItems* SettingsItems() const noexcept;
  // Finds the vendor of the item's GUID through the collection's scope, takes its caption as
  // display name and its settings (or its engine vendor's), and registers the item as their
  // controller. Without collection, scope, vendor or configurable vendor it changes nothing.
  // A settings object is its vendor's, one per process: while the item of another server is
  // registered, this item shares the values (loads and saves them) without the reports, and
  // registers when it is asked for the settings after that item has gone. An item gives its
  // registration up when it goes.
  void InitSettings();

  // IQZCheckAccessController / IQZComponentSettingsController: forwarded to the collection's
  // controller (when there is one); a change first marks the item changed.
  void CheckAccess() override;
  void SettingChanged(std::string_view componentName, std::string_view settingCaption,
                      const Variant& value) override;
  Ref<IQZComponentSettings> get_Settings() override;

  // The child "Settings" of the item's table, loaded after the attributes (the GUID first):
  // InitSettings, then the settings (when there are any).
  void LoadSettings(IQZConfigReaderElement* parent);
  void SaveSettings(IQZConfigWriterElement* parent);

 protected:
  void DoDispose() override;

 private:
  // Registers the item as the settings' controller unless another controller is registered.
  void RegisterController();
  Ref<IQZComponentSettings> fSettings;
};

class TQZComponentSettingsItems
    : public TQZImplementsForwarding<TQZGuidedCollection, TQZForwards<IQZCustomCollection>,
                                     IQZComponentSettingsItems> {
  QZ_CLASS(TQZComponentSettingsItems, TQZGuidedCollection)
  QZ_PUBLISHED(TQZComponentSettingsItems)

 public:
  // controller: the settings controller (the server), may be nil; scope: where the vendors
  // are looked up, may be nil.
  TQZComponentSettingsItems(IQZComponentSettingsController* controller,
                            IQZInterfacesScope* scope) noexcept;

  const Ref<IQZComponentSettingsController>& Controller() const noexcept { return fController; }
  const Ref<IQZInterfacesScope>& Scope() const noexcept { return fScope; }
  TQZComponentSettingsItem* SettingsItemAtIndex(int32_t index) const {
    return static_cast<TQZComponentSettingsItem*>(GetItem(index));
  }
  // Adds the item of a node kind and looks up its settings.
  TQZComponentSettingsItem* AddComponent(const TGUID& guid);

  // IQZComponentSettingsItems' own members (its inherited ones answer as the guided collection's).
  Ref<IQZComponentSettingsItem> SettingsItemAt(int32_t index) override;
  Ref<IQZComponentSettingsItem> FindSettingsItem(const TGUID& guid) override;
  Ref<IQZComponentSettingsItem> SettingsItemByGuid(const TGUID& guid) override;

 protected:
  // In the mode that matches existing items, an element whose GUID has no item is skipped.
  TQZCustomCollectionItem* LoadItemByKey(IQZConfigReaderElement* element, bool matchOnly,
                                         int32_t position, bool& created) override;
  void DoDispose() override;

 private:
  Ref<IQZComponentSettingsController> fController;
  Ref<IQZInterfacesScope> fScope;
};

// Registers the scheme classes of the settings, their items and the collection.
void RegisterComponentSettings();

}  // namespace qz
