// A package as the reports of a test see it: its module list holds the modules the test gives,
// in order; every other call answers nothing.
#pragma once

#include <string>
#include <vector>

#include "core/base/object.h"
#include "model/workflow/testing/model_package.h"
#include "model/workflow/workflow_intf.h"

namespace qz::testing {

// The module object of an entry: asked for the module interface, it gives the test's module.
class TTestPackageUnit : public TQZImplements<TQZInterfacedObject, IQZPackageModelUnit> {
  QZ_CLASS(TTestPackageUnit, TQZInterfacedObject)

 public:
  // A null module is accepted; DoQueryInterface then leaves even the module interface to the base
  // class.
  explicit TTestPackageUnit(Ref<IQZModelUnit> unit) : fUnit(std::move(unit)) {}
  Ref<IQZPackageModelWorkFlow> GetPackageWorkFlow() override { return nullptr; }

 protected:
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override {
    // The pointer handed out belongs to the test's module, not to this wrapper, so the two must
    // not be compared as one object. Other interfaces are answered by the wrapper itself.
    if (iid == IQZModelUnit::IID && fUnit) return fUnit->QueryInterface(iid, obj);
    return TQZImplements::DoQueryInterface(iid, obj);
  }

 private:
  Ref<IQZModelUnit> fUnit;
};

class TTestUnitItem : public TQZImplements<TQZInterfacedObject, IQZModelUnitItem> {
  QZ_CLASS(TTestUnitItem, TQZInterfacedObject)

 public:
  explicit TTestUnitItem(Ref<IQZModelUnit> unit)
      : fUnit(unit ? Make<TTestPackageUnit>(std::move(unit)) : nullptr) {}
  void SetUnitDisplayName(std::string_view) override {}
  void SetUnitIndex(int32_t) override {}
  void SetUnitName(std::string_view) override {}
  Ref<IQZPackageModelUnit> get_ModelUnit() override {
    return fUnit ? Ref<IQZPackageModelUnit>(static_cast<IQZPackageModelUnit*>(fUnit.get()))
                 : nullptr;
  }
  // The visibility is fixed; SetUnitVisibility has no effect on it.
  TQZMemberVisibility GetUnitVisibility() override { return mvPublic; }
  void SetUnitVisibility(TQZMemberVisibility) override {}

 private:
  Ref<TTestPackageUnit> fUnit;
};

// The module list, read anew from the package's modules on every call.
class TTestUnitItems : public TQZImplements<TQZInterfacedObject, IQZModelUnitItems, IQZList> {
  QZ_CLASS(TTestUnitItems, TQZInterfacedObject)

 public:
  // The vector is borrowed, not copied: the list sees modules added later, and must not be used
  // once the container that owns the vector is gone.
  explicit TTestUnitItems(const std::vector<Ref<IQZModelUnit>>* units) : fUnits(units) {}
  int32_t get_Count() override { return static_cast<int32_t>(fUnits->size()); }
  Ref<IUnknown> getItem(int32_t Index) override { return Ref<IUnknown>(UnitAt(Index).get()); }
  void ClearUnits() override {}
  void DeleteUnit(int32_t) override {}
  void DeleteUnitItem(IQZModelUnitItem*) override {}
  void MoveUnit(int32_t, int32_t) override {}
  // Modules enter only through the container's Units; adding here yields null and leaves the list
  // as it was.
  Ref<IQZModelUnitItem> AddUnit() override { return nullptr; }
  Ref<IQZModelUnitItem> AddDefaultUnit() override { return nullptr; }
  Ref<IQZModelUnitItem> UnitAt(int32_t Index) override {
    // A bad index throws std::out_of_range; -1 turns into a huge size_t and throws too. Each call
    // makes a new item, so two calls with index 0 give different item objects around the same
    // module.
    auto item = Make<TTestUnitItem>(fUnits->at(static_cast<size_t>(Index)));
    return Ref<IQZModelUnitItem>(static_cast<IQZModelUnitItem*>(item.get()));
  }
  // The lookups by name and GUID answer null even for a module that is in the list; a caller has
  // to walk it by index.
  Ref<IQZModelUnitItem> FindUnitByName(std::string_view) override { return nullptr; }
  Ref<IQZModelUnitItem> UnitByName(std::string_view) override { return nullptr; }
  Ref<IQZModelUnitItem> FindUnitByGuid(const TGUID&) override { return nullptr; }
  Ref<IQZModelUnitItem> UnitByGuid(const TGUID&) override { return nullptr; }

 private:
  const std::vector<Ref<IQZModelUnit>>* fUnits;
};

class TTestUnitsContainer : public TTestModelPackage {
  QZ_CLASS(TTestUnitsContainer, TTestModelPackage)

 public:
  TTestUnitsContainer() : TTestModelPackage("Package") {}
  Ref<IQZModelUnitItems> get_ModelUnits() override {
    // A new list object over the same vector on each call, so the lists of two calls always agree
    // in content.
    auto items = Make<TTestUnitItems>(&Units);
    return Ref<IQZModelUnitItems>(static_cast<IQZModelUnitItems*>(items.get()));
  }
  // The position here is the index in the list. A null entry is counted, and its item answers null
  // from get_ModelUnit.
  std::vector<Ref<IQZModelUnit>> Units;
};

}  // namespace qz::testing
