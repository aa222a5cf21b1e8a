// The column-settings controller of the row nodes whose columns are used exactly when a
// setting of the node names them (the sort keys, the filter conditions): the input's
// column-vendor coupler asks the engine for a plug, whose output is a controller vendor over the
// kind's column-settings vendor; its usage answer is the engine's, so regenerated column
// settings follow the node's settings too (not only their changes). A kind whose controller
// answers otherwise names its own controller class as the plug's vendor.
#pragma once

#include <atomic>
#include <string>

#include "core/base/object.h"
#include "model/model_intf.h"
#include "model/vendors/column_vendors.h"

namespace qz {

// Engine answers Ref<IQZTuneColumnDefsVendor> ColumnDefsVendorOfKind() and
// TQZUsageType ColumnUsage(const std::string& name), or, for a kind of several inputs whose
// columns share names, TQZUsageType ColumnUsageOf(IQZTuneColumnDef* def). An engine whose
// settings need statistics of the input also answers bool ComputeStatisticsOf(IQZTuneColumnDef*)
// and TQZStatContainerOptions StatContainerOptions() (statistics without nulls as a value);
// the others leave the statistics to the kind's vendor.
template <class Engine>
class TQZUsageControllerVendor : public TQZTuneColumnDefsControllerVendor {
  QZ_CLASS(TQZUsageControllerVendor, TQZTuneColumnDefsControllerVendor)

 public:
  using TQZTuneColumnDefsControllerVendor::TQZTuneColumnDefsControllerVendor;

 protected:
  void DoAdjustUsageType(IQZTuneColumnDef* def, TQZUsageType& usage) override {
    TQZTuneColumnDefsControllerVendor::DoAdjustUsageType(def, usage);
    Ref<IUnknown> hold;
    if (Engine* engine = LiveEngine(hold); engine && def) {
      if constexpr (requires { engine->ColumnUsageOf(def); })
        usage = engine->ColumnUsageOf(def);
      else
        usage = engine->ColumnUsage(def->get_Name());
    }
  }
  bool DoGetComputeStatistics(IQZTuneColumnDef* def, uint8_t selector) override {
    if constexpr (kStatistics) {
      Ref<IUnknown> hold;
      Engine* engine = LiveEngine(hold);
      return engine && def && engine->ComputeStatisticsOf(def);
    } else {
      return TQZTuneColumnDefsControllerVendor::DoGetComputeStatistics(def, selector);
    }
  }
  TQZStatContainerOptions GetStatContainerOptions() override {
    if constexpr (kStatistics) {
      Ref<IUnknown> hold;
      Engine* engine = LiveEngine(hold);
      return engine ? engine->StatContainerOptions() : TQZStatContainerOptions{};
    } else {
      return TQZTuneColumnDefsControllerVendor::GetStatContainerOptions();
    }
  }
  bool GetNullAsValue() override {
    if constexpr (kStatistics)
      return false;
    else
      return TQZTuneColumnDefsControllerVendor::GetNullAsValue();
  }

 private:
  static constexpr bool kStatistics = requires(Engine * e, IQZTuneColumnDef* d) {
    e->ComputeStatisticsOf(d);
  };
  Engine* LiveEngine(Ref<IUnknown>& hold) {
    TQZObject* object = nullptr;
    GetEngine(hold, object);
    return dynamic_cast<Engine*>(object);
  }
};

// The plug: a part of the engine; every interface but the plug's own is the engine's. Its output
// is a new Vendor (a controller vendor made with the engine and its kind's column-settings
// vendor).
template <class Engine, class Vendor = TQZUsageControllerVendor<Engine>>
class TQZUsageColumnsPlug
    : public TQZImplements<TQZContainedObject, IQZTuneColumnDefsVendorCouplerPlug> {
  QZ_CLASS(TQZUsageColumnsPlug, TQZContainedObject)

 public:
  explicit TQZUsageColumnsPlug(Engine* engine)
      : TQZImplements<TQZContainedObject, IQZTuneColumnDefsVendorCouplerPlug>(
            engine->GetUnknownEntry()),
        fEngine(engine) {}
  Ref<IUnknown> get_Output() override {
    Engine* engine = fEngine.load(std::memory_order_acquire);
    if (!engine) return nullptr;
    Ref<Vendor> vendor = Make<Vendor>(engine, engine->ColumnDefsVendorOfKind());
    return Ref<IUnknown>(static_cast<IQZTuneColumnDefsVendor*>(vendor.get()));
  }
  void Detach() noexcept { fEngine.store(nullptr, std::memory_order_release); }

 protected:
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override {
    if (iid == IQZTuneColumnDefsVendorCouplerPlug::IID ||
        iid == IQZModelEngineToSocketCouplerPlug::IID || iid == IQZModelElementCouplerPlug::IID ||
        iid == IQZCouplerPlug::IID || iid == IQZPlug::IID)
      return TQZImplements<TQZContainedObject,
                           IQZTuneColumnDefsVendorCouplerPlug>::DoQueryInterface(iid, obj);
    return this->Controller() ? this->Controller()->QueryInterface(iid, obj) : E_NOINTERFACE;
  }

 private:
  std::atomic<Engine*> fEngine;  // plain: the engine owns the plug
};

// The engine's answer to a query of the plug's interface (plug made once, kept in slot).
template <class Engine, class Vendor>
HRESULT QueryUsageColumnsPlug(Engine* engine,
                              std::atomic<TQZUsageColumnsPlug<Engine, Vendor>*>& slot,
                              const TGUID& iid, void** obj) noexcept {
  using TPlug = TQZUsageColumnsPlug<Engine, Vendor>;
  try {
    TPlug* plug = slot.load(std::memory_order_acquire);
    if (!plug) {
      TPlug* made = New<TPlug>(engine);
      TPlug* expected = nullptr;
      if (!slot.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) made->Free();
      plug = slot.load(std::memory_order_acquire);
    }
    return plug ? plug->QueryInterface(iid, obj) : E_NOINTERFACE;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// Frees the plug at the engine's disposal.
template <class Engine, class Vendor>
void FreeUsageColumnsPlug(std::atomic<TQZUsageColumnsPlug<Engine, Vendor>*>& slot) noexcept {
  if (TQZUsageColumnsPlug<Engine, Vendor>* plug = slot.exchange(nullptr)) {
    plug->Detach();
    plug->Free();
  }
}

}  // namespace qz
