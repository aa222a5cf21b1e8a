// Objects whose properties the property binder's tests and benchmark bind, described by
// model/testdata/prop_binder_test.idl: a root with a nested settings object, an object without
// bindable properties, a property leading back to the root, an indexed list of items and an
// integer of its own. The root may also stand for a component (IQZModelComponent without ports)
// whose settings changes it announces on OnChange.
//
//     auto root = Make<qz::testing::TBinderTestRoot>(3);   // items "i0", "i1", "i2"
//     binder->SetRootElement(root->Unknown());
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "config/named_collection.h"
#include "core/base/reference.h"
#include "core/events/connection_points.h"
#include "core/values/variant.h"
#include "model/components/prop_binder.h"
#include "model/model_intf.h"
#include "model/testdata/prop_binder_test_intf.h"
#include "model/testing/stub_members.h"

namespace qz {

void RegisterPropbindertestPropMetadata();
void FinalizePropbindertestPropMetadata();

namespace testing {

class TBinderTestItem : public TQZImplements<TQZInterfacedObject, IQZBinderTestItem> {
  QZ_CLASS(TBinderTestItem, TQZInterfacedObject)

 public:
  explicit TBinderTestItem(std::string caption) : Caption(std::move(caption)) {}
  std::string get_Caption() override { return Caption; }
  void set_Caption(std::string_view v) override { Caption = v; }
  double get_Weight() override { return Weight; }
  void set_Weight(double v) override { Weight = v; }
  std::string Caption;
  double Weight = 0;
};

// An item of a named-items collection.
class TBinderTestNamedItem : public TQZImplements<TQZCollectionItem, IQZBinderTestItem> {
  QZ_CLASS(TBinderTestNamedItem, TQZCollectionItem)

 public:
  using TQZImplements::TQZImplements;
  std::string get_Caption() override { return Name(); }
  void set_Caption(std::string_view v) override { SetName(v); }
  double get_Weight() override { return Weight; }
  void set_Weight(double v) override { Weight = v; }
  double Weight = 0;
};

class TBinderTestNamedList : public TQZImplements<TQZCollection, IQZBinderTestNamedList> {
  QZ_CLASS(TBinderTestNamedList, TQZCollection)

 public:
  TBinderTestNamedList() noexcept : TQZImplements(nullptr, ItemClassOf<TBinderTestNamedItem>()) {}
  int32_t get_ItemCount() override { return GetCount(); }
  Ref<IQZBinderTestItem> ListItem(int32_t index) override {
    return Ref<IQZBinderTestItem>(Item(index));
  }
  TBinderTestNamedItem* Item(int32_t index) const {
    return static_cast<TBinderTestNamedItem*>(GetItem(index));
  }
  TBinderTestNamedItem* Add(std::string_view name) {
    auto* item = static_cast<TBinderTestNamedItem*>(CreateItem());
    item->SetName(name);
    return item;
  }
};

class TBinderTestEmpty : public TQZImplements<TQZInterfacedObject, IQZBinderTestEmpty> {
  QZ_CLASS(TBinderTestEmpty, TQZInterfacedObject)

 public:
  std::string get_Title() override { return "empty"; }
};

class TBinderTestSettings : public TQZImplements<TQZInterfacedObject, IQZBinderTestSettings> {
  QZ_CLASS(TBinderTestSettings, TQZInterfacedObject)

 public:
  int32_t get_Threshold() override { return Threshold; }
  void set_Threshold(int32_t v) override { Threshold = v; }
  double get_Ratio() override { return Ratio; }
  void set_Ratio(double v) override { Ratio = v; }
  Variant get_Any() override { return Any; }
  void set_Any(const Variant& v) override { Any = v; }
  int32_t get_Hidden() override { return 0; }
  void set_Hidden(int32_t) override {}
  std::string get_Title() override { return "settings"; }
  int32_t Threshold = 0;
  double Ratio = 0;
  Variant Any;
};

// Held weakly by the binder, so it answers IQZReference.
// Its editor is that of the interface it lists last.
class TBinderTestRoot : public TQZImplements<TQZCustomReferencedInterfacedObject, IQZModelComponent,
                                             IQZBinderTestRoot> {
  QZ_CLASS(TBinderTestRoot, TQZCustomReferencedInterfacedObject)

 public:
  explicit TBinderTestRoot(int32_t items = 0)
      : Settings(Make<TBinderTestSettings>()),
        Empty(Make<TBinderTestEmpty>()),
        Named(NewOwned<TBinderTestNamedList>()),
        OnChange(NewOwned<TQZNotifyDelegateConnectionPoint>()) {
    for (int32_t i = 0; i < items; ++i)
      Items.push_back(Make<TBinderTestItem>("i" + std::to_string(i)));
  }
  ~TBinderTestRoot() override {
    Named.reset();
    OnChange.reset();
  }

  IUnknown* Unknown() noexcept { return static_cast<IQZBinderTestRoot*>(this); }

  Ref<IQZBinderTestSettings> get_Settings() override {
    if (OnSettingsRead) OnSettingsRead();
    return Ref<IQZBinderTestSettings>(Settings.get());
  }
  Ref<IQZBinderTestEmpty> get_Empty() override { return Ref<IQZBinderTestEmpty>(Empty.get()); }
  Ref<IQZBinderTestRoot> get_Self() override { return Ref<IQZBinderTestRoot>(this); }
  int32_t get_Count() override { return static_cast<int32_t>(Items.size()); }
  Ref<IQZBinderTestItem> getItem(int32_t index) override {
    return Ref<IQZBinderTestItem>(Items.at(index).get());
  }
  int32_t get_Limit() override { return Limit; }
  // Announced as a change of the component.
  void set_Limit(int32_t v) override {
    Limit = v;
    OnChange->Notify();
  }
  Ref<IQZBinderTestNamedList> get_Named() override {
    return Ref<IQZBinderTestNamedList>(static_cast<IQZBinderTestNamedList*>(Named.get()));
  }
  // No engine and no ports.
  Ref<IQZModelComponentEngine> get_Engine() override { return {}; }
  Ref<IQZModelInputSocketItems> get_InputSockets() override { return {}; }
  Ref<IQZModelOutputSocketItems> get_OutputSockets() override { return {}; }
  QZ_TEST_COMPONENT_STUB_MEMBERS_BUT_ON_CHANGE
  Ref<IQZNotifyDelegateConnectionPoint> get_OnChange() override {
    return Ref<IQZNotifyDelegateConnectionPoint>(OnChange.get());
  }

  Ref<TBinderTestSettings> Settings;
  Ref<TBinderTestEmpty> Empty;
  std::vector<Ref<TBinderTestItem>> Items;
  int32_t Limit = 0;
  Owned<TBinderTestNamedList> Named;
  Owned<TQZNotifyDelegateConnectionPoint> OnChange;
  // Called whenever the settings are read (a binder builds its tree from them).
  std::function<void()> OnSettingsRead;
};

// A binder whose variables are given.
class TBinderTestBinder : public TQZCommonPropBinder {
  QZ_CLASS(TBinderTestBinder, TQZCommonPropBinder)

 public:
  Ref<IQZVariableItems> GetVariables() override { return Variables; }
  Ref<IQZVariableItems> Variables;
};

// The component binder with given variables (the component here has no ports).
class TBinderTestComponentBinder : public TQZComponentPropBinder {
  QZ_CLASS(TBinderTestComponentBinder, TQZComponentPropBinder)

 public:
  Ref<IQZVariableItems> GetVariables() override { return Variables; }
  Ref<IQZVariableItems> Variables;
};

// Describes the test interfaces and makes a property manager that knows them; the destructor
// takes both back.
class TBinderTestMetadata {
 public:
  TBinderTestMetadata() {
    RegisterPropbindertestPropMetadata();
    FinalizeInterfacePropManager();
    CreateInterfacePropManager();
  }
  ~TBinderTestMetadata() {
    FinalizeInterfacePropManager();
    FinalizePropbindertestPropMetadata();
  }
  TBinderTestMetadata(const TBinderTestMetadata&) = delete;
  TBinderTestMetadata& operator=(const TBinderTestMetadata&) = delete;
};

}  // namespace testing
}  // namespace qz
