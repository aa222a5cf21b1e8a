// The node kinds of the two replace nodes: "Replace" (Transformation) and "Replace
// (variables)" (Variables). The vendors name the kinds, place them in the palette, build their
// ports and hand their inputs the column and variable settings that carry the replacement
// tables.
#pragma once

#include <string>
#include <vector>

#include "model/engines/multi_input_dataset_engine.h"
#include "model/engines/variables_engine.h"
#include "nodes/transform/replace/replace_columns.h"
#include "nodes/transform/replace/replace_variables.h"
#include "nodes/transform/replace_intf.h"

namespace qz {

inline constexpr std::string_view kReplaceColumnsCaption = "Replace";
inline constexpr std::string_view kReplaceVariablesCaption = "Replace (variables)";

class TQZReplaceVariablesEngineVendor
    : public TQZControlVariablesEngineVendorOf<IQZReplaceVariablesEngineVendor, TQZReplaceVariables,
                                               TQZVariablesModelComponentEngineVendor> {
  QZ_CLASS(TQZReplaceVariablesEngineVendor, TQZVariablesModelComponentEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZReplaceVariables>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZReplaceVariablesComponentVendor>();
  }
  std::string GetCaption() override { return std::string(kReplaceVariablesCaption); }
  std::string GetDescription() override { return "Replace variable values"; }
  void GetGroupTypes(std::vector<const TQZTypeInfo*>& types) override;
  // The input's variables carry the replace extension.
  Ref<IQZTuneVariablesVendor> GetVariablesVendor() override;
  // The derived variable replaces the input variable.
  TQZDerivedProxyProduceType GetDefaultProduceType() override { return dptReplace; }
};

class TQZReplaceColumnsEngineVendor
    : public TQZMultiInputDataSourceEngineVendorOf<IQZReplaceColumnsEngineVendor,
                                                   TQZReplaceColumnsEngine> {
  QZ_CLASS(TQZReplaceColumnsEngineVendor, TQZDataSourceMultiInputModelComponentEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZReplaceColumns>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZReplaceColumnsComponentVendor>();
  }
  std::string GetCaption() override { return std::string(kReplaceColumnsCaption); }
  std::string GetDescription() override { return "Replace field values"; }
  void GetGroupTypes(std::vector<const TQZTypeInfo*>& types) override;
  // The replaced column takes the input column's place; the other columns pass through.
  TQZDerivedProxyProduceType GetDefaultProduceType() override { return dptReplace; }
  bool GetGenerateThroughColumns() override { return true; }

 protected:
  // "DataSource" gets the replace column settings; the substitution tables (multiple, none
  // needed) the common settings whose columns are marked value, replacement and information.
  void SetupInputSocketDef(IQZTuneDataSourceSocketDefBuilder* def, int32_t index) override;
  // The output follows the columns of "DataSource".
  void BuildSocketCouplerDefs(IQZModelComponentSocketCouplerDefItemsBuilder* couplers,
                              IQZModelInputSocketDefItems* inputs,
                              IQZModelOutputSocketDef* output) override;
  // After the base's: the column-settings coupler on "DataSource", through which the engine
  // hands that input its column settings controller.
  void BuildDefinitions(IQZModelInputSocketDefItemsBuilder* inputs,
                        IQZModelOutputSocketDefItemsBuilder* outputs,
                        IQZModelElementCouplerDefItemsBuilder* couplers,
                        IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) override;
};

// The registrations of the tables, extensions and node kinds.
void RegisterReplaceNodes();
void FinalizeReplaceNodes() noexcept;

}  // namespace qz
