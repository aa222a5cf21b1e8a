// A locator of node-component vendors by GUID for the component-settings tests.
#pragma once

#include <map>

#include "config/component_settings.h"
#include "core/except_utils.h"

namespace qz::testing {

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
