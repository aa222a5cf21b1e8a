// Node-component vendors and their locator for the component-settings tests.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "config/component_settings.h"
#include "core/errors/except_utils.h"

namespace qz::testing {

// A vendor with a caption; configurable when it owns settings. Its settings are contained in
// it, as a real vendor's are.
class TTestComponentVendor
    : public TQZImplements<TQZCustomInterfacedObject, IQZCaptionInfo, IQZComponentConfigurable> {
  QZ_CLASS(TTestComponentVendor, TQZCustomInterfacedObject)

 public:
  TTestComponentVendor(std::string caption, bool configurable) : fCaption(std::move(caption)) {
    if (configurable)
      fSettings = NewOwned<TQZComponentDisableSettings>(GetUnknownEntry(), fCaption);
  }
  std::string get_Caption() override { return fCaption; }
  Ref<IQZComponentSettings> get_Settings() override {
    return fSettings
               ? Ref<IQZComponentSettings>(static_cast<IQZComponentSettings*>(fSettings.get()))
               : nullptr;
  }
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override {
    // Only a vendor with settings is configurable.
    if (iid == IQZComponentConfigurable::IID && !fSettings) return E_NOINTERFACE;
    return TQZImplements::DoQueryInterface(iid, obj);
  }
  TQZComponentDisableSettings* Settings() const { return fSettings.get(); }

  // The engine vendor this vendor stands for (a common component vendor), when set.
  Ref<IUnknown> EngineVendor;

 private:
  std::string fCaption;
  Owned<TQZComponentDisableSettings> fSettings;
};

// The tests' stand-in for the node model's component vendors locator.
struct IQZTestComponentVendorsLocator : IQZClassVendorsLocator {
  QZ_INTERFACE(IQZTestComponentVendorsLocator, IQZClassVendorsLocator,
               "{7A31C0D4-52E8-4B9F-8D16-0C4E9F2A6B57}", "QZ_Test")
};

// Answers the vendors it holds as plain objects; vendor and class-vendor look-ups find nothing.
template <class TVendor>
class TVendorsLocatorOf
    : public TQZImplements<TQZCustomInterfacedObject, IQZTestComponentVendorsLocator> {
  QZ_CLASS(TVendorsLocatorOf, TQZCustomInterfacedObject)

 public:
  bool Exist(const TGUID& id) override { return Vendors.count(id) != 0; }
  bool FindObject(const TGUID& id, Ref<IUnknown>& obj) override {
    auto it = Vendors.find(id);
    obj = it == Vendors.end() ? nullptr : Ref<IUnknown>(it->second->GetUnknownEntry());
    return obj != nullptr;
  }
  void GetObject(const TGUID& id, Ref<IUnknown>& obj) override {
    if (!FindObject(id, obj)) CreateError("not found")->Raise();
  }
  bool FindObject(const TGUID&, Ref<IQZVendor>& v) override {
    v.reset();
    return false;
  }
  void GetObject(const TGUID&, Ref<IQZVendor>&) override { CreateError("not found")->Raise(); }
  bool FindObject(const TGUID&, Ref<IQZClassVendor>& v) override {
    v.reset();
    return false;
  }
  void GetObject(const TGUID&, Ref<IQZClassVendor>&) override { CreateError("not found")->Raise(); }

  std::map<TGUID, Ref<TVendor>> Vendors;
};

// While one lives, the component settings find their vendors in the TVendorsLocatorOf of their
// scope chain, as they find them in the node model's locator in the server. Lifetimes may
// overlap in any order: the last one gone puts the earlier finder back.
class TTestComponentVendorFinder {
 public:
  TTestComponentVendorFinder() noexcept {
    if (sUsers++ == 0) sSaved = SetComponentVendorFinder(&Find);
  }
  ~TTestComponentVendorFinder() {
    if (--sUsers == 0) SetComponentVendorFinder(sSaved);
  }
  TTestComponentVendorFinder(const TTestComponentVendorFinder&) = delete;
  TTestComponentVendorFinder& operator=(const TTestComponentVendorFinder&) = delete;

 private:
  static Ref<IUnknown> Find(IQZInterfacesScope* scope, const TGUID& guid) {
    Ref<IUnknown> found;
    Ref<IUnknown> vendor;
    if (!scope || !scope->FindObject(IQZTestComponentVendorsLocator::IID, found) || !found)
      return nullptr;
    Ref<IQZTestComponentVendorsLocator> locator = found.As<IQZTestComponentVendorsLocator>();
    return locator && locator->FindObject(guid, vendor) ? vendor : nullptr;
  }
  static inline int sUsers = 0;
  static inline TQZComponentVendorFinder sSaved = nullptr;
};

}  // namespace qz::testing
