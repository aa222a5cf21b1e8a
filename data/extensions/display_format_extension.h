// The display-format extension: a chained extension that gives the object it extends (a column
// definition) one format string, which views use to turn its values into text. Its settings are
// a contained object holding the string; the vendor "Display Format" is registered with the
// extension vendors at the data module's start, so an owner's list adds it by the vendor's GUID:
//
//     Ref<IQZExtension> e = extensionsEx->AddByGuid(IQZEditableDisplayFormatExtensionVendor::IID);
//     e.As<IQZEditableDisplayFormatExtension>()->set_DisplayFormat("0.00");
//     std::string f = FindExtensionAs<IQZDisplayFormatExtension>(column->get_Extensions().get())
//                         ->get_DisplayFormat();
//
// Stored: "DisplayFormat" ("Строка формата") after the chained extension's own keys.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "core/core_intf_forward.h"
#include "data/data_intf_forward.h"
#include "data/extensions/display_format_intf.h"
#include "data/extensions/extensions.h"

namespace qz {

class TQZEditableDisplayFormatExtension;

// The format string of one extension (contained in it: it keeps its extension alive while
// referenced from outside). Reads and writes may come from several threads.
class TQZDisplayFormatSettings
    : public TQZImplements<TQZCustomContainedObject, IQZDisplayFormatSettingsDef> {
  QZ_CLASS(TQZDisplayFormatSettings, TQZCustomContainedObject)

 public:
  TQZDisplayFormatSettings(IUnknown* controller, TQZEditableDisplayFormatExtension* owner) noexcept
      : TQZImplements(controller), fOwner(owner) {}
  std::string get_DisplayFormat() override;
  // A changed string (exact comparison) is stored and the owner's change is reported; an equal
  // one changes nothing and reports nothing.
  void set_DisplayFormat(std::string_view value) override;
  // Stores the string without a report; answers whether it changed.
  bool StoreDisplayFormat(std::string_view value);

 private:
  TQZEditableDisplayFormatExtension* fOwner;
  mutable std::mutex fLock;
  std::string fDisplayFormat;
};

class TQZEditableDisplayFormatExtension
    : public TQZImplementsForwarding<TQZChainedExtension, TQZForwards<IQZChainedExtension>,
                                     IQZEditableDisplayFormatExtension> {
  QZ_CLASS(TQZEditableDisplayFormatExtension, TQZChainedExtension)
  QZ_PUBLISHED(TQZEditableDisplayFormatExtension)

 public:
  TQZEditableDisplayFormatExtension();
  ~TQZEditableDisplayFormatExtension() override;

  Ref<IQZDisplayFormatSettings> get_DisplayFormatSettings() override;
  Ref<IQZDisplayFormatSettingsDef> GetDisplayFormatSettingsDef() override;
  // The settings' string; empty without settings.
  std::string get_DisplayFormat() override;
  // Forwards to the settings.
  void set_DisplayFormat(std::string_view value) override;

  // Takes the display format of source, which must answer IQZDisplayFormatExtension (the
  // interface-cast error otherwise; "Null object reference" for nil).
  void Assign(IUnknown* source);
  // Whether other's display format equals this one; other must answer
  // IQZDisplayFormatExtension as for Assign.
  bool EqualTo(IUnknown* other);

  // The settings' change report: the chained extension's change (the user's own value from
  // then on, unless it is the copy of the source).
  void SettingsChanged() { Changed(); }

  // The stored form.
  std::string GetStoredDisplayFormat() const;
  void StoreDisplayFormat(const std::string& value);

 protected:
  const TGUID& ChainedType() const noexcept override { return IQZDisplayFormatExtension::IID; }
  void AssignFromSource(IQZChainedExtension* source) override;
  bool ValuesEqual(IQZChainedExtension* counterpart) override;
  void DoDispose() override;

 private:
  TQZDisplayFormatSettings* Settings() const noexcept {
    return fSettings.load(std::memory_order_acquire);
  }
  std::atomic<TQZDisplayFormatSettings*> fSettings{nullptr};  // owned
};

// The vendor of the display-format extension, caption "Display Format"; its GUID is that of
// IQZEditableDisplayFormatExtensionVendor.
class TQZEditableDisplayFormatExtensionVendor
    : public TQZForwarding<
          TQZImplements<TQZChainedExtensionVendorOf<IQZEditableDisplayFormatExtensionVendor,
                                                    IQZEditableDisplayFormatExtension,
                                                    TQZEditableDisplayFormatExtension>,
                        IQZEditableDisplayFormatExtensionFactory>,
          TQZForwardTo<TQZClassVendor, IQZClassFactory>> {
  QZ_CLASS(TQZEditableDisplayFormatExtensionVendor, TQZChainedExtensionVendor)

 public:
  std::string GetCaption() override { return "Display Format"; }
  Ref<IQZDisplayFormatExtensionFactory> GetDisplayFormatExtensionFactory() override;
  Ref<IQZEditableDisplayFormatExtensionFactory> GetEditableDisplayFormatExtensionFactory() override;
  bool get_Common() override { return true; }

  Ref<IQZExtension> CreateExtension() override { return CreateInstanceOf<IQZExtension>(); }
  Ref<IQZChainedExtension> CreateChainedExtension() override {
    return CreateInstanceOf<IQZChainedExtension>();
  }
  // A new extension of the vendor (TQZClassVendor's creation).
  Ref<IQZDisplayFormatExtension> CreateDisplayFormatExtension() override {
    return CreateInstanceOf<IQZDisplayFormatExtension>();
  }
  Ref<IQZEditableDisplayFormatExtension> CreateEditableDisplayFormatExtension() override {
    return CreateInstanceOf<IQZEditableDisplayFormatExtension>();
  }
};

// The registered vendor (nil outside the module's lifetime).
Ref<IQZEditableDisplayFormatExtensionVendor> DisplayFormatExtensionVendor();

// The display format of the single display-format extension of an item's extension list;
// empty for a nil list or without one.
std::string DisplayFormatOf(IQZExtensions* extensions);
// Gives an item's extension list the display format: its display-format extension takes it, one
// added by the vendor's GUID when the list has none (an empty format adds nothing). A list that
// takes no added extensions (or nil) is left alone.
void SetDisplayFormatOf(IQZExtensions* extensions, std::string_view format);

// Module initialisation: the extension's stored form and its vendor among the extension
// vendors; finalisation withdraws the vendor.
void RegisterDisplayFormatExtension();
void FinalizeDisplayFormatExtension() noexcept;

}  // namespace qz
