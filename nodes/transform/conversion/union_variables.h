// The variables union ("Variable Union", palette group Variables): the variables of all its
// inputs, in port order, in one output set. Its inputs are "Variables" ("Input variables") and
// "JoinedVariables" ("Added variables"), which the user may add several times; an input may be
// inactive (its variables stay in the output, without values), but not all of them. A name
// that an earlier variable already holds gets the lowest free number (x, x_1, x_2).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nodes/transform/conversion/variables_multi_input_engine.h"

namespace qz {

inline constexpr std::string_view kUnionVariablesCaption = "Variable Union";
inline constexpr int32_t kUnionMaxInputPorts = 4096;
inline constexpr int32_t kUnionMaxInputVariables = 0x100000;
inline constexpr TQZMessage<1> SUnionTooManyPorts =
    "Number of input ports exceeded the maximum value = %d";
inline constexpr TQZMessage<1> SUnionTooManyVariables =
    "Number of the input variables exceeded the maximum value = %d";
inline constexpr TQZMessage<0> SUnionNoActiveInputs = "No active inputs";

class TQZUnionVariables
    : public TQZImplementsForwarding<TQZVariablesMultiInputModelComponentEngine,
                                     TQZForwards<IQZModelComponentEngine>, IQZUnionVariables> {
  QZ_CLASS(TQZUnionVariables, TQZVariablesMultiInputModelComponentEngine)

 public:
  QZ_CONTROL_VARIABLES_MODE(0)
  using TQZForward::TQZForward;
  // The inherited check, then the limit of input ports (the editor's check of an added input).
  void Verify() override;

  static int32_t GetDefaultInputCount() { return 2; }
  static std::string GetInputPortName(int32_t index) {
    return index == 0 ? "Variables" : "JoinedVariables";
  }
  static std::string GetInputPortCaption(int32_t index) {
    return index == 0 ? "Input variables" : "Added variables";
  }
  // The key of variable j of input i in the output: (i << 20) | j.
  static uint32_t KeyOf(int32_t input, int32_t variable) {
    return (static_cast<uint32_t>(input) << 20) | static_cast<uint32_t>(variable);
  }

 protected:
  void BuildOutputVariables(IQZDeriveProxyVariableInfosBuilder* builder) override;
  // The value of the input's variable while the input is active; no value otherwise, and
  // none outside a run's results.
  void GetOutputValue(IQZVariable* target, uint32_t key) override;
  void ExecuteEngine() override;
  void ReleaseResults() override;
  // The most variables one input may hold (1,048,576).
  virtual int32_t MaxInputVariables() const { return kUnionMaxInputVariables; }
  // The most input ports the node may have (4,096).
  virtual int32_t MaxInputPorts() const { return kUnionMaxInputPorts; }

 private:
  // "Number of input ports exceeded the maximum value = %d" past the limit of input ports.
  void CheckInputPorts();

  std::vector<uint8_t> fActive;  // per input, from the run
};

class TQZUnionVariablesEngineVendor
    : public TQZImplements<
          TQZVariablesMultiInputEngineVendorOf<IQZUnionVariablesEngineVendor, TQZUnionVariables>,
          IQZModelComponentEngineActivateMetadata> {
  QZ_CLASS(TQZUnionVariablesEngineVendor, TQZVariablesMultiInputModelComponentEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZUnionVariables>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZUnionVariablesComponentVendor>();
  }
  std::string GetCaption() override { return std::string(kUnionVariablesCaption); }
  std::string GetDescription() override { return "Combine several sets of variables into one"; }
  void GetGroupTypes(std::vector<const TQZTypeInfo*>& types) override;
  // The shared tune vendor of information and used variables, usage configurable.
  Ref<IQZTuneVariablesVendor> GetVariablesVendor() override;
  // The node runs with one active input at least.
  bool QueryActivateFlag() override { return true; }

 protected:
  // Minor inputs that may be inactive; "JoinedVariables" may be added several times.
  void SetupVariablesSocketDef(IQZTuneVariablesSocketDefBuilder* def, int32_t index) override;
  // The output's variables follow the input "Variables".
  void BuildSocketCouplerDefs(IQZModelComponentSocketCouplerDefItemsBuilder* couplers,
                              IQZModelInputSocketDefItems* inputs,
                              IQZModelOutputSocketDef* output) override;
};

void RegisterUnionVariablesNode();
void FinalizeUnionVariablesNode() noexcept;

}  // namespace qz
