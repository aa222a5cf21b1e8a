// The settings of a loop node and their checks: the loop kind (a given number of iterations,
// a post-tested loop until a condition on an output variable holds, one iteration per group of
// rows), the grouping, parallelism, the iteration identifiers, error handling and the two
// variable links (the termination condition's output variable, the loop variable that receives
// the iteration index).
//
//     TQZLoopSettings settings(loop, hooks);   // loop: the sender of the property errors
//     settings.SetMaxThreadCount(0);           // "Maximum thread count must be no less than 1"
//     settings.Verify();                       // the post-tested loop's checks, queued
//
// The owner answers the internal component's ports and hears about changes through the hooks:
// Changed after every accepted change, OutputsStale when the output data sets must be laid
// out anew, ClearIterationConfigurations when trained per-iteration configurations no longer
// fit, OutputSocketsChange when the status port comes or goes. Setters do nothing for the
// current value; a refused value raises a property error naming the setting and leaves the
// setting unchanged.
//
// Threads: settings are edited on the thread that edits the workflow; no lock of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/base/object.h"
#include "core/values/enum_registry.h"
#include "core/values/value_convert.h"
#include "core/values/variant.h"
#include "model/control/socket_links.h"

namespace qz {

QZ_ENUM(QZ_LoopComponentIntf, TQZLoopKind, uint8_t, lkFor, lkRepeat, lkGroupProcessing)
QZ_ENUM(QZ_LoopComponentIntf, TQZGroupProcessingKind, uint8_t, gpkFixedGroupSize,
        gpkFixedGroupCount, gpkGroupByUniqueValues)

inline constexpr int32_t LoopMaxThreadCountMinValue = 1;
inline constexpr int32_t LoopMaxThreadCountAutodetect = -1;
inline constexpr int64_t LoopCriticalIterationCount = 100000;
// The defaults of the loop's counts (settings, stored form and published table).
inline constexpr int64_t LoopDefaultIterationCount = 10;
inline constexpr int64_t LoopDefaultGroupSize = 1;
inline constexpr int64_t LoopDefaultGroupCount = 10;

inline constexpr TQZMessage<0> SLoopNegativeIterationCount = "Iteration count cannot be negative";
inline constexpr TQZMessage<0> SLoopGroupSizeNotPositive = "Group row count must be positive";
inline constexpr TQZMessage<0> SLoopGroupCountNotPositive = "Group count must be positive";
inline constexpr TQZMessage<1> SLoopMaxThreadCountTooSmall =
    "Maximum thread count must be no less than %d";
inline constexpr TQZMessage<0> SLoopRepeatNotParallel =
    "Posttested loop does not support parallel processing";
inline constexpr TQZMessage<0> SLoopNoConditionVariable =
    "No variable to check the loop termination condition";
inline constexpr TQZMessage<2> SLoopConditionIncompatible =
    "\"%s\" loop termination condition is not compatible with \"%s\" data type";
inline constexpr TQZMessage<0> SLoopNoCompareValue =
    "No comparison value specified for the loop termination condition";
inline constexpr TQZMessage<1> SLoopDuplicateMappedInput =
    "The linked variables list contains duplicate links to \"%s\" variable";
inline constexpr TQZMessage<0> SLoopVariableMapped =
    "The loop variable cannot receive at the inlet the output variable value";
inline constexpr TQZMessage<0> SLoopInvalidMappedVariables =
    "Invalid mapped variables passed from output to input";
inline constexpr TQZMessage<0> SLoopLinkedVariablesChange =
    "Invalid operation: LinkedVariables property change";

// What the owner of the settings answers and hears.
struct TQZLoopSettingsHooks {
  std::function<void()> Changed;
  std::function<void()> OutputsStale;
  std::function<void()> ClearIterationConfigurations;
  std::function<void()> OutputSocketsChange;
  // The internal component's ports: the condition variable is one of its outputs' variables,
  // the loop variable one of its inputs'.
  std::function<Ref<IQZModelSocketItems>()> InputSockets;
  std::function<Ref<IQZModelSocketItems>()> OutputSockets;
};

// A mapped pair: the output variable whose value passes to the input variable of the next
// iteration.
struct TQZLoopMappedPair {
  Ref<IQZVariableInfo> Out;
  Ref<IQZVariableInfo> In;
};

class TQZLoopSettings {
 public:
  // sender: the object the property errors name (nil: none).
  explicit TQZLoopSettings(const TQZObject* sender = nullptr, TQZLoopSettingsHooks hooks = {});
  ~TQZLoopSettings();
  TQZLoopSettings(const TQZLoopSettings&) = delete;
  TQZLoopSettings& operator=(const TQZLoopSettings&) = delete;

  TQZLoopKind LoopKind() const noexcept { return fLoopKind; }
  int64_t IterationCount() const noexcept { return fIterationCount; }
  TQZRelationType TerminateCondition() const noexcept { return fTerminateCondition; }
  const Variant& CompareValue() const noexcept { return fCompareValue; }
  TQZGroupProcessingKind GroupProcessingKind() const noexcept { return fGroupProcessingKind; }
  int64_t GroupSize() const noexcept { return fGroupSize; }
  int64_t GroupCount() const noexcept { return fGroupCount; }
  const TGUID& GroupDataSourceSocketGuid() const noexcept { return fGroupSocketGuid; }
  bool ParallelProcessing() const noexcept { return fParallelProcessing; }
  int32_t MaxThreadCount() const noexcept { return fMaxThreadCount; }
  bool AppendIterationIdentifiers() const noexcept { return fAppendIterationIdentifiers; }
  bool IgnoreErrors() const noexcept { return fIgnoreErrors; }
  TQZSocketVariableInfoLink* ConditionVariableLink() const noexcept { return fConditionLink.get(); }
  TQZSocketVariableInfoLink* LoopVariableLink() const noexcept { return fLoopVariableLink.get(); }

  void SetLoopKind(TQZLoopKind value);
  void SetIterationCount(int64_t value);
  void SetTerminateCondition(TQZRelationType value);
  // Equal means the same Variant type and an equal value.
  void SetCompareValue(const Variant& value);
  void SetGroupProcessingKind(TQZGroupProcessingKind value);
  void SetGroupSize(int64_t value);
  void SetGroupCount(int64_t value);
  void SetParallelProcessing(bool value);
  void SetMaxThreadCount(int32_t value);
  void SetAppendIterationIdentifiers(bool value);
  void SetIgnoreErrors(bool value);
  // Stored as it stands (the port is found by it on first use); no notification.
  void StoreGroupDataSourceSocketGuid(const TGUID& value) noexcept { fGroupSocketGuid = value; }
  // Stored as they stand, without notification (loading).
  void StoreTerminateCondition(TQZRelationType value) noexcept { fTerminateCondition = value; }
  void StoreCompareValue(const Variant& value) { fCompareValue = value; }

  // The post-tested loop's checks (nothing for the other kinds), each handed to the queued
  // exceptions: inside a queued block all are collected, outside one the first raises.
  void Verify();
  // Queues or raises the incompatibility of relation with the condition variable's type.
  void CheckTerminateCondition(TQZRelationType relation);
  // The condition variable's data type; dtNone without one.
  TQZDataType ConditionDataType();
  // Whether the post-tested loop's relation compares with CompareValue: a comparison relation
  // and a condition link that names a variable, holds one or names a port.
  bool NeedsCompareValue();
  // CompareValue converted to the condition variable's type (unchanged for None and Variant,
  // for Null and Empty).
  Variant ConvertCompareValue(const TQZLocaleSettings* ls = nullptr);
  // Whether the post-tested loop stops after an iteration whose condition variable holds x.
  bool ConditionHolds(const Variant& x, TQZDataType type, const TQZLocaleSettings* ls = nullptr);

  // The number of workers for n iterations: 1 unless parallel; else the thread limit (the
  // processor count for autodetect), no more than n, at least 1.
  int32_t ThreadCount(int64_t n, int32_t processorCount) const noexcept;

  // Checks the mapped pairs against the internal component's variables, raising directly:
  // an input mapped twice, types that cannot pass, the loop variable as input, a variable
  // the component does not carry (nil counts as not carried).
  void VerifyMappedPairs(std::span<const TQZLoopMappedPair> pairs,
                         std::span<const Ref<IQZVariableInfo>> inputs,
                         std::span<const Ref<IQZVariableInfo>> outputs);

 private:
  class TController;
  void Notify(const std::function<void()>& hook) const {
    if (hook) hook();
  }
  [[noreturn]] void RaiseProperty(std::string_view property, std::string_view message) const;

  const TQZObject* fSender;
  TQZLoopSettingsHooks fHooks;
  TQZLoopKind fLoopKind = lkFor;
  int64_t fIterationCount = LoopDefaultIterationCount;
  TQZRelationType fTerminateCondition = rtEqual;
  Variant fCompareValue;
  TQZGroupProcessingKind fGroupProcessingKind = gpkFixedGroupSize;
  int64_t fGroupSize = LoopDefaultGroupSize;
  int64_t fGroupCount = LoopDefaultGroupCount;
  TGUID fGroupSocketGuid{};
  bool fParallelProcessing = false;
  int32_t fMaxThreadCount = LoopMaxThreadCountAutodetect;
  bool fAppendIterationIdentifiers = false;
  bool fIgnoreErrors = false;
  Ref<TController> fConditionController;
  Ref<TController> fLoopVariableController;
  Owned<TQZSocketVariableInfoLink> fConditionLink;
  Owned<TQZSocketVariableInfoLink> fLoopVariableLink;
};

// Module initialisation: the captions of the loop's enumerations.
void RegisterLoopSettings();

}  // namespace qz
