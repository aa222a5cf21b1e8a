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
    if (configurable) fSettings = New<TQZComponentDisableSettings>(GetUnknownEntry(), fCaption);
  }
  ~TTestComponentVendor() override {
    if (fSettings) fSettings->Free();
  }
  std::string get_Caption() override { return fCaption; }
  Ref<IQZComponentSettings> get_Settings() override {
    return fSettings ? Ref<IQZComponentSettings>(static_cast<IQZComponentSettings*>(fSettings))
                     : nullptr;
  }
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override {
    // Only a vendor with settings is configurable.
    if (iid == IQZComponentConfigurable::IID && !fSettings) return E_NOINTERFACE;
    return TQZImplements::DoQueryInterface(iid, obj);
  }
  TQZComponentDisableSettings* Settings() const { return fSettings; }

  // The engine vendor this vendor stands for (a common component vendor), when set.
  Ref<IUnknown> EngineVendor;

 private:
  std::string fCaption;
  TQZComponentDisableSettings* fSettings = nullptr;
};

// Answers the vendors it holds as plain objects; vendor and class-vendor look-ups find nothing.
template <class TVendor>
class TVendorsLocatorOf
    : public TQZImplements<TQZCustomInterfacedObject, IQZModelComponentVendorsLocator> {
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

}  // namespace qz::testing
