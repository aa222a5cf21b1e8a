/*
 * Keeps the values that steer a loop, refuses bad ones as they are set, and later runs the checks
 * that need several values or the linked variables together. Setters compare first, then check the
 * range where there is one, then store, and only then call the hooks, so a hook reads the new
 * value. The two links reach the owner's ports and its change hook through small controllers that
 * point back at the settings. The type of the condition variable, read through its link, decides
 * which relations are allowed and how the compare value is converted.
 */
#include "model/control/loop_settings.h"

#include <algorithm>
#include <unordered_set>

#include "config/component.h"
#include "core/errors/except_utils.h"
#include "core/errors/queued_exceptions.h"

namespace qz {

namespace {

// Whether a value of type out may pass into a variable of type in.
bool MappedTypesCompatible(TQZDataType in, TQZDataType out) noexcept {
  // Widening goes one way: a float input takes an integer output, but an integer input refuses a
  // float one. Variant on either side pairs with all types except dtNone.
  return in == out || (in == dtFloat && out == dtInteger) || (in == dtVariant && out != dtNone) ||
         (out == dtVariant && in != dtNone);
}

// Matches by object identity, not by name. A null v gives false, which is how a half-filled pair
// ends up refused in VerifyMappedPairs.
bool Carries(std::span<const Ref<IQZVariableInfo>> list, IQZVariableInfo* v) {
  return v && std::any_of(list.begin(), list.end(),
                          [v](const Ref<IQZVariableInfo>& x) { return x.get() == v; });
}

}  // namespace

// The owner side of one of the two variable links.
class TQZLoopSettings::TController
    : public TQZImplements<TQZInterfacedObject, IQZSocketVariableInfoLinkController> {
  QZ_CLASS(TQZLoopSettings::TController, TQZInterfacedObject)

 public:
  TController(TQZLoopSettings* settings, bool loopVariable)
      : fSettings(settings), fLoopVariable(loopVariable) {}

  void Changed() override { fSettings->Notify(fSettings->fHooks.Changed); }
  // The socket-bound link resolves through the ports; a flat list is never handed out.
  Ref<IQZVariableInfos> GetVariableInfos() override {
    // Control must not come back from Raise, as there is no Ref to return here.
    CreateSenderError(fSettings->fSender, SLoopLinkedVariablesChange.Text())->Raise();
  }
  bool IsDataTypeAllowed(TQZDataType DataType) override {
    // The loop variable receives an index, hence numbers only. The condition link takes any type
    // here; whether it suits the relation is left to CheckTerminateCondition.
    return !fLoopVariable || DataType == dtFloat || DataType == dtInteger;
  }
  Ref<IQZModelSocketItems> GetSocketItems() override {
    const auto& hook =
        fLoopVariable ? fSettings->fHooks.InputSockets : fSettings->fHooks.OutputSockets;
    // Calling an empty std::function would throw, so an unset hook answers null.
    return hook ? hook() : nullptr;
  }
  IQZSocketVariableInfoLinkController* Face() {
    return static_cast<IQZSocketVariableInfoLinkController*>(this);
  }

 private:
  // Uncounted back pointer. The settings can be neither copied nor moved, so the address holds for
  // their whole lifetime.
  TQZLoopSettings* fSettings;
  bool fLoopVariable;
};

TQZLoopSettings::TQZLoopSettings(const TQZObject* sender, TQZLoopSettingsHooks hooks)
    : fSender(sender), fHooks(std::move(hooks)) {
  // Controllers come first because each link is built on its controller's interface. They only
  // store this, so passing it from the constructor is enough.
  fConditionController = Make<TController>(this, false);
  fLoopVariableController = Make<TController>(this, true);
  fConditionLink = NewOwned<TQZSocketVariableInfoLink>(fConditionController->Face());
  fLoopVariableLink = NewOwned<TQZSocketVariableInfoLink>(fLoopVariableController->Face());
}

// Declared last, the links would be destroyed first anyway; the explicit resets keep that order if
// the members are rearranged.
TQZLoopSettings::~TQZLoopSettings() {
  // The links go before the controllers they hold uncounted.
  fConditionLink.reset();
  fLoopVariableLink.reset();
}

void TQZLoopSettings::RaiseProperty(std::string_view property, std::string_view message) const {
  CreatePropertyError(fSender, property, message)->Raise();
}

void TQZLoopSettings::SetLoopKind(TQZLoopKind value) {
  if (value == fLoopKind) return;
  fLoopKind = value;
  // Changed comes last, so its listener runs after the outputs are marked and the configurations
  // dropped.
  Notify(fHooks.OutputsStale);
  Notify(fHooks.ClearIterationConfigurations);
  Notify(fHooks.Changed);
}

void TQZLoopSettings::SetIterationCount(int64_t value) {
  if (value == fIterationCount) return;
  // Zero is accepted, unlike for the group size and count, which start at 1.
  if (value < 0) RaiseProperty("IterationCount", SLoopNegativeIterationCount.Text());
  fIterationCount = value;
  Notify(fHooks.Changed);
}

// The relation is not matched with the variable's type here, so relation and link can be set in
// either order; Verify checks the two together.
void TQZLoopSettings::SetTerminateCondition(TQZRelationType value) {
  if (value == fTerminateCondition) return;
  fTerminateCondition = value;
  Notify(fHooks.Changed);
}

void TQZLoopSettings::SetCompareValue(const Variant& value) {
  if (VarSameTypeAndValue(value, fCompareValue)) return;
  fCompareValue = value;
  Notify(fHooks.Changed);
}

void TQZLoopSettings::SetGroupProcessingKind(TQZGroupProcessingKind value) {
  if (value == fGroupProcessingKind) return;
  fGroupProcessingKind = value;
  Notify(fHooks.OutputsStale);
  Notify(fHooks.ClearIterationConfigurations);
  Notify(fHooks.Changed);
}

void TQZLoopSettings::SetGroupSize(int64_t value) {
  if (value == fGroupSize) return;
  if (value < 1) RaiseProperty("GroupSize", SLoopGroupSizeNotPositive.Text());
  fGroupSize = value;
  Notify(fHooks.Changed);
}

void TQZLoopSettings::SetGroupCount(int64_t value) {
  if (value == fGroupCount) return;
  if (value < 1) RaiseProperty("GroupCount", SLoopGroupCountNotPositive.Text());
  fGroupCount = value;
  Notify(fHooks.Changed);
}

void TQZLoopSettings::SetParallelProcessing(bool value) {
  if (value == fParallelProcessing) return;
  fParallelProcessing = value;
  Notify(fHooks.Changed);
}

void TQZLoopSettings::SetMaxThreadCount(int32_t value) {
  if (value == fMaxThreadCount) return;
  // The autodetect value -1 is let through before the minimum applies: -1 and 1 pass, 0 and -2
  // raise.
  if (value != LoopMaxThreadCountAutodetect && value < LoopMaxThreadCountMinValue) {
    CreatePropertyErrorFmt(fSender, "MaxThreadCount", SLoopMaxThreadCountTooSmall.Text(),
                           {LoopMaxThreadCountMinValue})
        ->Raise();
  }
  fMaxThreadCount = value;
  Notify(fHooks.Changed);
}

void TQZLoopSettings::SetAppendIterationIdentifiers(bool value) {
  if (value == fAppendIterationIdentifiers) return;
  fAppendIterationIdentifiers = value;
  Notify(fHooks.OutputsStale);
  Notify(fHooks.Changed);
}

void TQZLoopSettings::SetIgnoreErrors(bool value) {
  if (value == fIgnoreErrors) return;
  fIgnoreErrors = value;
  Notify(fHooks.OutputSocketsChange);
  Notify(fHooks.Changed);
}

TQZDataType TQZLoopSettings::ConditionDataType() {
  Ref<IQZVariableInfo> v = fConditionLink->get_Variable();
  return v ? v->get_DataType() : dtNone;
}

void TQZLoopSettings::CheckTerminateCondition(TQZRelationType relation) {
  const TQZDataType type = ConditionDataType();
  bool allowed;
  // Booleans have no ordering, so rtLess is refused for them. Other types, including dtNone when
  // no variable is found, refuse only the two truth tests.
  if (type == dtBoolean) {
    allowed = relation == rtIsTrue || relation == rtIsFalse || relation == rtEqual ||
              relation == rtNotEqual || relation == rtIsNull || relation == rtIsNotNull;
  } else {
    allowed = relation != rtIsTrue && relation != rtIsFalse;
  }
  if (allowed) return;
  QueueOrRaise(
      *CreatePropertyErrorFmt(fSender, "TerminateCondition", SLoopConditionIncompatible.Text(),
                              {GetEnumValueCaption(relation), GetEnumValueCaption(type)}),
      true);
}

bool TQZLoopSettings::NeedsCompareValue() {
  // Relies on the comparison relations forming one unbroken run from rtLess to rtNotEqual in the
  // enumeration.
  if (fLoopKind != lkRepeat || fTerminateCondition < rtLess || fTerminateCondition > rtNotEqual) {
    return false;
  }
  // A name or port alone is enough, even if the variable cannot be found yet. A blank link needs
  // no compare value.
  return !fConditionLink->get_Name().empty() || fConditionLink->get_Variable() ||
         !fConditionLink->get_SocketGuid().IsEmpty();
}

void TQZLoopSettings::Verify() {
  if (fLoopKind != lkRepeat) return;
  if (fParallelProcessing) {
    QueueOrRaise(*CreatePropertyError(fSender, "ParallelProcessing", SLoopRepeatNotParallel.Text()),
                 true);
  }
  if (!fConditionLink->get_Assigned()) {
    QueueOrRaise(
        *CreatePropertyError(fSender, "ConditionVariableLink", SLoopNoConditionVariable.Text()),
        true);
  }
  CheckTerminateCondition(fTerminateCondition);
  // Only Empty counts as missing; a Null compare value passes.
  if (NeedsCompareValue() && fCompareValue.IsEmpty()) {
    QueueOrRaise(*CreatePropertyError(fSender, "CompareValue", SLoopNoCompareValue.Text()), true);
  }
}

Variant TQZLoopSettings::ConvertCompareValue(const TQZLocaleSettings* ls) {
  const TQZDataType type = ConditionDataType();
  if (type == dtNone || type == dtVariant || fCompareValue.IsNullOrEmpty()) return fCompareValue;
  return VarCastToDataType(fCompareValue, type, ls);
}

// Passes the stored compare value as it stands, not the result of ConvertCompareValue; type and
// locale go along to the comparison.
bool TQZLoopSettings::ConditionHolds(const Variant& x, TQZDataType type,
                                     const TQZLocaleSettings* ls) {
  return VarCompareByOperator(x, fCompareValue, fTerminateCondition, ls, type);
}

int32_t TQZLoopSettings::ThreadCount(int64_t n, int32_t processorCount) const noexcept {
  if (!fParallelProcessing) return 1;
  const int64_t m =
      fMaxThreadCount == LoopMaxThreadCountAutodetect ? processorCount : fMaxThreadCount;
  // With a limit of 8, 3 iterations give 3 workers, 100 give 8 and 0 give 1. The minimum never
  // exceeds the 32-bit limit, so the cast loses nothing.
  const int64_t t = std::min(n, m);
  return t > 0 ? static_cast<int32_t>(t) : 1;
}

void TQZLoopSettings::VerifyMappedPairs(std::span<const TQZLoopMappedPair> pairs,
                                        std::span<const Ref<IQZVariableInfo>> inputs,
                                        std::span<const Ref<IQZVariableInfo>> outputs) {
  std::unordered_set<IQZVariableInfo*> seen;
  Ref<IQZVariableInfo> loopVariable = fLoopVariableLink->get_Variable();
  for (const TQZLoopMappedPair& pair : pairs) {
    // Only inputs must be unique; one output may feed several. Null inputs stay out of the set and
    // fail at the last check instead.
    if (pair.In && !seen.insert(pair.In.get()).second) {
      CreateSenderErrorFmt(fSender, SLoopDuplicateMappedInput, {pair.In->get_Name()})->Raise();
    }
    if (pair.In && pair.Out &&
        !MappedTypesCompatible(pair.In->get_DataType(), pair.Out->get_DataType())) {
      CreateSenderErrorFmt(fSender, SLinkedVariablesTypeMismatch,
                           {pair.Out->get_Name(), pair.In->get_Name()})
          ->Raise();
    }
    // The null test matters: without a loop variable, a null input would compare equal to it and
    // raise the wrong message.
    if (pair.In && pair.In == loopVariable) {
      CreateSenderError(fSender, SLoopVariableMapped.Text())->Raise();
    }
    if (!Carries(outputs, pair.Out.get()) || !Carries(inputs, pair.In.get())) {
      CreateSenderError(fSender, SLoopInvalidMappedVariables.Text())->Raise();
    }
  }
}

void RegisterLoopSettings() {
  // Captions follow the order of the enumerators, so the second one belongs to lkRepeat; reorder
  // both together.
  static constexpr std::string_view kLoopKind[] = {"Given iterations", "Postcondition loop",
                                                   "Group processing"};
  static constexpr std::string_view kGroupKind[] = {"Fixed group size", "Fixed group count",
                                                    "Grouping by the unique values fields"};
  RegisterEnumDescriptions(EnumInfoOf<TQZLoopKind>(), "Loop Type", kLoopKind);
  RegisterEnumDescriptions(EnumInfoOf<TQZGroupProcessingKind>(),
                           "Method of data set partition into groups", kGroupKind);
}

}  // namespace qz
