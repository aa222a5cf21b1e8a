// The built-in data-input node kind: the service node that a run on substituted inputs
// (TQZModelWorkFlow::RunNodeOnData) puts in front of the node it runs. It is handed the
// caller's data, one table, variables set or data tree per port, and offers each on an output
// of that kind, in the order given; its engine computes nothing. Its vendor is found under
// kDataInputNodeKindGuid in the component-vendors locators.
//
//     Ref<IQZModelComponentVendor> kind;
//     ModelComponentVendorsLocator()->GetObject(kDataInputNodeKindGuid, kind);
//     ... node->Initialize(kind.get());
//     feed->SetInputData({table, variables}, 0);   // outputs "Port1" (table), "Port2" (variables)
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "model/control/supernode.h"

namespace qz {

inline constexpr std::string_view kDataInputNodeCaption = "Input Data";
inline constexpr TQZMessage<0> SUnsupportedInputData =
    "Input data must be a data source, variables or a data tree";

class TQZModelDataInputComponent
    : public TQZImplementsForwarding<TQZBaseModelComponent, TQZForwards<IQZModelComponent>,
                                     IQZModelDataInputComponent, IQZDataInputComponent> {
  QZ_CLASS(TQZModelDataInputComponent, TQZBaseModelComponent)

 public:
  explicit TQZModelDataInputComponent(IQZModelComponentVendor* vendor) : TQZForward(vendor) {}
  const TQZTypeInfo* ComponentInterfaceType() const override {
    return TypeInfoOf<IQZModelDataInputComponent>();
  }

  // The outputs become one per datum, of the datum's kind (a data source gives a table output,
  // variables a variables output, a data tree a tree output), each offering its datum; the
  // engine's ports follow. Another kind of datum raises SUnsupportedInputData before any
  // output changes. Mode (0 execute, 1 teach) is kept.
  void SetInputData(const std::vector<Ref<IUnknown>>& Data, uint8_t Mode) override;
  uint8_t Mode() const noexcept { return fMode; }
  TQZModelGenericOutputSocketItems* Items();

 protected:
  bool GetOutputSocketsCustomizable() override { return true; }
  TQZModelOutputSocketItems* NewOutputSocketItems(IQZInterfacesScope* scope, bool dynamic,
                                                  bool customizable) override;
  // Generic output ports, one per output (the inner input node's engine).
  Ref<IQZModelComponentEngine> CreateEngine() override;

 private:
  uint8_t fMode = 0;
};

class TQZModelDataInputComponentVendor
    : public TQZModelInnerComponentVendorOf<
          IQZModelDataInputComponentVendor, IQZModelDataInputComponentFactory,
          IQZModelDataInputComponent, TQZModelDataInputComponent> {
  QZ_CLASS(TQZModelDataInputComponentVendor, TQZServiceModelComponentVendor)

 public:
  Ref<IQZModelDataInputComponentFactory> GetDataInputComponentFactory() override {
    return Ref<IQZModelDataInputComponentFactory>(
        static_cast<IQZModelDataInputComponentFactory*>(this));
  }
  Ref<IQZModelDataInputComponent> CreateDataInputComponent() override {
    return CreateInstanceOf<IQZModelDataInputComponent>();
  }
  std::string GetCaption() override { return std::string(kDataInputNodeCaption); }
};

// Module initialisation: the vendor is registered in the component vendors' list; finalisation
// withdraws it.
void RegisterDataInputKind();
void FinalizeDataInputKind() noexcept;

}  // namespace qz
