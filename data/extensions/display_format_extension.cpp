#include "data/extensions/display_format_extension.h"

#include <utility>

#include "config/published_props.h"
#include "core/base/interfaces.h"
#include "core/registry/vendors.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// TQZDisplayFormatSettings

std::string TQZDisplayFormatSettings::get_DisplayFormat() {
  std::lock_guard guard(fLock);
  return fDisplayFormat;
}

bool TQZDisplayFormatSettings::StoreDisplayFormat(std::string_view value) {
  std::lock_guard guard(fLock);
  if (fDisplayFormat == value) return false;
  fDisplayFormat = std::string(value);
  return true;
}

void TQZDisplayFormatSettings::set_DisplayFormat(std::string_view value) {
  if (StoreDisplayFormat(value) && fOwner) fOwner->SettingsChanged();
}

// ---------------------------------------------------------------------------------------
// TQZEditableDisplayFormatExtension

TQZEditableDisplayFormatExtension::TQZEditableDisplayFormatExtension() {
  fSettings.store(New<TQZDisplayFormatSettings>(GetUnknownEntry(), this),
                  std::memory_order_release);
}

TQZEditableDisplayFormatExtension::~TQZEditableDisplayFormatExtension() {
  if (TQZDisplayFormatSettings* s = fSettings.exchange(nullptr)) s->Free();
}

void TQZEditableDisplayFormatExtension::DoDispose() {
  if (TQZDisplayFormatSettings* s = fSettings.exchange(nullptr)) s->Free();
  TQZImplements::DoDispose();
}

Ref<IQZDisplayFormatSettings> TQZEditableDisplayFormatExtension::get_DisplayFormatSettings() {
  TQZDisplayFormatSettings* s = Settings();
  return s ? Ref<IQZDisplayFormatSettings>(static_cast<IQZDisplayFormatSettingsDef*>(s)) : nullptr;
}

Ref<IQZDisplayFormatSettingsDef> TQZEditableDisplayFormatExtension::GetDisplayFormatSettingsDef() {
  TQZDisplayFormatSettings* s = Settings();
  return s ? Ref<IQZDisplayFormatSettingsDef>(static_cast<IQZDisplayFormatSettingsDef*>(s))
           : nullptr;
}

std::string TQZEditableDisplayFormatExtension::get_DisplayFormat() {
  TQZDisplayFormatSettings* s = Settings();
  return s ? s->get_DisplayFormat() : std::string();
}

void TQZEditableDisplayFormatExtension::set_DisplayFormat(std::string_view value) {
  if (TQZDisplayFormatSettings* s = Settings()) s->set_DisplayFormat(value);
}

std::string TQZEditableDisplayFormatExtension::GetStoredDisplayFormat() const {
  TQZDisplayFormatSettings* s = Settings();
  return s ? s->get_DisplayFormat() : std::string();
}

void TQZEditableDisplayFormatExtension::StoreDisplayFormat(const std::string& value) {
  if (TQZDisplayFormatSettings* s = Settings()) s->StoreDisplayFormat(value);
}

void TQZEditableDisplayFormatExtension::Assign(IUnknown* source) {
  Ref<IQZDisplayFormatExtension> from =
      QueryInterfaceOrRaiseNotNil<IQZDisplayFormatExtension>(source);
  set_DisplayFormat(from->get_DisplayFormat());
}

bool TQZEditableDisplayFormatExtension::EqualTo(IUnknown* other) {
  Ref<IQZDisplayFormatExtension> with =
      QueryInterfaceOrRaiseNotNil<IQZDisplayFormatExtension>(other);
  return with->get_DisplayFormat() == get_DisplayFormat();
}

void TQZEditableDisplayFormatExtension::AssignFromSource(IQZChainedExtension* source) {
  Ref<IQZDisplayFormatExtension> from =
      source ? Ref<IUnknown>(source).As<IQZDisplayFormatExtension>() : nullptr;
  if (from) set_DisplayFormat(from->get_DisplayFormat());
}

bool TQZEditableDisplayFormatExtension::ValuesEqual(IQZChainedExtension* counterpart) {
  Ref<IQZDisplayFormatExtension> with =
      counterpart ? Ref<IUnknown>(counterpart).As<IQZDisplayFormatExtension>() : nullptr;
  return with && with->get_DisplayFormat() == get_DisplayFormat();
}

QZ_PUBLISHED_PROPERTIES(
    TQZEditableDisplayFormatExtension,
    ::qz::Prop<&TQZEditableDisplayFormatExtension::GetStoredDisplayFormat,
               &TQZEditableDisplayFormatExtension::StoreDisplayFormat>("DisplayFormat")
        .Default("")
        .Caption("Строка формата"))

// ---------------------------------------------------------------------------------------
// The vendor

Ref<IQZDisplayFormatExtensionFactory>
TQZEditableDisplayFormatExtensionVendor::GetDisplayFormatExtensionFactory() {
  return Ref<IQZDisplayFormatExtensionFactory>(
      static_cast<IQZEditableDisplayFormatExtensionFactory*>(this));
}

Ref<IQZEditableDisplayFormatExtensionFactory>
TQZEditableDisplayFormatExtensionVendor::GetEditableDisplayFormatExtensionFactory() {
  return Ref<IQZEditableDisplayFormatExtensionFactory>(
      static_cast<IQZEditableDisplayFormatExtensionFactory*>(this));
}

namespace {
TQZRegisteredSingletonRegistration gDisplayFormatVendorReg;
}  // namespace

Ref<IQZEditableDisplayFormatExtensionVendor> DisplayFormatExtensionVendor() {
  return RegisteredInstanceAs<IQZEditableDisplayFormatExtensionVendor>(gDisplayFormatVendorReg);
}

std::string DisplayFormatOf(IQZExtensions* extensions) {
  Ref<IQZDisplayFormatExtension> e = FindExtensionAs<IQZDisplayFormatExtension>(extensions);
  return e ? e->get_DisplayFormat() : std::string();
}

void SetDisplayFormatOf(IQZExtensions* extensions, std::string_view format) {
  Ref<IQZEditableDisplayFormatExtension> e =
      FindExtensionAs<IQZEditableDisplayFormatExtension>(extensions);
  if (!e) {
    Ref<IQZExtensionsEx> list =
        extensions ? Ref<IQZExtensions>(extensions).As<IQZExtensionsEx>() : nullptr;
    if (format.empty() || !list) return;
    e = list->AddByGuid(IQZEditableDisplayFormatExtensionVendor::IID)
            .As<IQZEditableDisplayFormatExtension>();
    if (!e) return;
  }
  e->set_DisplayFormat(format);
}

void RegisterDisplayFormatExtension() {
  RegisterPublishedClasses<TQZEditableDisplayFormatExtension>();
  RegisterVendorClass<TQZEditableDisplayFormatExtensionVendor>(ExtensionVendors(),
                                                               gDisplayFormatVendorReg);
}

void FinalizeDisplayFormatExtension() noexcept {
  WithdrawRegistrations(ExtensionVendors(), {&gDisplayFormatVendorReg});
}

}  // namespace qz
