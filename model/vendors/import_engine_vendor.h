// The engine vendor base of the import nodes: the node's shape (inputs "Connection" and
// "ControlVariables", output "DataSet"), the import palette group, and engines made by the
// kind's ImportEngineClass.
//
//     class TQZCsvImportEngineVendor : public TQZImportModelComponentEngineVendor {
//       const TQZTypeInfo* GetConnectionInterfaceType() const override {
//         return TypeInfoOf<IQZFileConnectionInputSocketDefVendor>();
//       }
//       Ref<TQZImportModelComponentEngine> ImportEngineClass() override {
//         return Make<TQZCsvImportEngine>(AsEngineVendor());
//       }
//       ...
//     };
//
// The "Connection" input definition comes from the input definition vendor that
// GetConnectionInterfaceType names (found through the process-wide input definition vendors
// locator); the "DataSet" output is a table output whose
// default usage type is configurable, its valid usage types the adjustable ones (985) and its
// data types strict when StrictDataTypes says so.
#pragma once

#include <vector>

#include "model/engines/control_variables_engine.h"
#include "model/engines/import_engine.h"
#include "model/vendors/model_vendors.h"

namespace qz {

class TQZImportModelComponentEngineVendor : public TQZControlVariablesModelComponentEngineVendor {
  QZ_CLASS(TQZImportModelComponentEngineVendor, TQZControlVariablesModelComponentEngineVendor)

 public:
  // A new engine of ImportEngineClass, answered for iid.
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override;
  // The import group.
  void GetGroupTypes(std::vector<const TQZTypeInfo*>& types) override;
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZImportModelComponentEngine>();
  }

  // The import engine's mode.
  uint8_t ControlVariablesMode() const override {
    return TQZImportModelComponentEngine::kControlVariablesMode;
  }

  // The input definition vendor interface of the connection the kind reads from.
  virtual const TQZTypeInfo* GetConnectionInterfaceType() const = 0;
  // The name and caption of the connection's input definition ("Connection"); a kind that
  // names it otherwise gives its engine the same name.
  virtual std::string_view ConnectionSocketName() const { return kImportConnectionPortName; }
  virtual std::string_view ConnectionSocketCaption() const { return kImportConnectionPortName; }
  // Whether the produced table's data types are strict.
  virtual bool StrictDataTypes() const { return false; }
  // A new engine of the kind, with this vendor.
  virtual Ref<TQZImportModelComponentEngine> ImportEngineClass() = 0;

  IQZModelComponentEngineVendor* AsEngineVendor() noexcept {
    return static_cast<IQZModelComponentEngineVendor*>(this);
  }

 protected:
  // The inherited definitions, then the control-variables coupler.
  void BuildDefinitions(IQZModelInputSocketDefItemsBuilder* inputs,
                        IQZModelOutputSocketDefItemsBuilder* outputs,
                        IQZModelElementCouplerDefItemsBuilder* couplers,
                        IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) override;
  // The connection (ConnectionSocketName), then "ControlVariables" (of the locator that gave the
  // connection's definition vendor), then "DataSet".
  void BuildSocketDefs(IQZModelInputSocketDefItemsBuilder* inputs,
                       IQZModelOutputSocketDefItemsBuilder* outputs,
                       IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) override;
  // The output definition "DataSet" (caption "Data set").
  virtual void AddDataSetOutputSocketDef(IQZModelOutputSocketDefItemsBuilder* outputs);
};

}  // namespace qz
