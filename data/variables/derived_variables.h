// Derived variables: the variables a node publishes on a derived-variables output port, computed
// from the node's input variables. The node's engine describes the outputs through delegates
// (children derived from an input variable, newborns without one); the set adds a pass-through
// info for every input variable. The output variables follow that description
// (TQZDeriveProxyVariableInfos) and read their values lazily on first read: a pass-through
// variable from its input variable, a derived one from the engine's OnDerivedVariable delegate.
//
// The port drives the set in this order:
//
//     vars->SetInputVariables(input);
//     vars->GenerateProxyVariableInfos(gpmGenerate);       // the delegates describe
//     vars->SyncVariables({roCanRaiseError}, true, unrestored);  // variables follow
//     vars->Verify(nullptr, nullptr, false);               // every problem at once
//     vars->Prepare();                                     // what each variable reads
//     vars->Open();
//     vars->FinishOpen(false);
//     vars->Values(0);                                     // fetched now, once
//
// The mapping of a variable is its output-variable mapping extension (the port's vendor supplies
// it): a linked proxy info or only a recorded name. TargetIndexes, the variable mapped to each
// info, is built on first use and discarded by every change.
//
// Threads: values may be read from several threads at once; each variable fetches its value
// once per Prepare. Generation, synchronisation, Prepare and configuration run on the thread
// that configures or activates the node, never while values are being read.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "core/threads/sync.h"
#include "data/variables/derive_proxy_variable_infos.h"
#include "data/variables/output_variables.h"
#include "data/variables/variables_acceptor.h"

namespace qz {

class TQZDerivedVariables;

inline constexpr TQZMessage<1> SInputVariableNotMapped =
    "The input variable %s has not been mapped to the output variable";
inline constexpr TQZMessage<1> SRequiredInputVariableNotMapped =
    "The required input variable %s has not been mapped to the output variable";

// An output variable of derived variables: its value is fetched on its first read after
// Prepare.
class TQZDerivedVariable : public TQZOutputVariable {
  QZ_CLASS(TQZDerivedVariable, TQZOutputVariable)

 public:
  // The owning derived variables; nil in another set or outside one.
  TQZDerivedVariables* DerivedVariables() const noexcept;
  bool Fetched() const noexcept { return fFetched.load(std::memory_order_acquire); }
  // The next read fetches the value again (Prepare).
  void ResetFetched() noexcept { fFetched.store(false, std::memory_order_release); }
  // Always saved while the owning derived variables do not follow the description
  // automatically (the user's mapping is all there is); otherwise as output variables.
  bool StoreItem() const override;

 protected:
  // Fetches the value once: under the variable's lock, when no fetch has succeeded yet. A fetch
  // that raises leaves the variable unfetched; the next read tries again. A read by the thread
  // that is fetching (the engine's delegate reading the variable it computes) answers the value
  // as it stands.
  const TQZTypedVariableContainer& AcquireRead(bool check, bool& locked) const override;
  void ReleaseRead(bool locked) const noexcept override;

 private:
  void FetchOnce() const;
  void Fetch();

  mutable TQZSRWLock fValueLock;
  std::atomic<bool> fFetched{false};
  std::atomic<std::thread::id> fFetchingThread{};
};

class TQZDerivedVariableItems : public TQZOutputVariableItems {
  QZ_CLASS(TQZDerivedVariableItems, TQZOutputVariableItems)

 public:
  // Keeps the owner as the derived variables (nil when the owner is another class).
  explicit TQZDerivedVariableItems(TQZObject* owner = nullptr,
                                   TQZItemClass itemClass = {}) noexcept;
  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZDerivedVariable>(); }
  TQZDerivedVariables* DerivedVariables() const noexcept { return fDerivedVariables; }
  TQZDerivedVariable* DerivedVariableAt(int32_t index) const {
    return static_cast<TQZDerivedVariable*>(GetItem(index));
  }

 private:
  TQZDerivedVariables* fDerivedVariables;  // the owner
};

class TQZDerivedVariables
    : public TQZImplementsForwarding<TQZVariables, TQZForwards<IQZEditableVariables>,
                                     IQZDerivedVariables>,
      public TQZProxyVariableTargetLookup,
      protected TQZDeriveVariablesHook {
  QZ_CLASS(TQZDerivedVariables, TQZVariables)
  QZ_PUBLISHED(TQZDerivedVariables)

 public:
  explicit TQZDerivedVariables(TQZIntfComponent* owner = nullptr);
  TQZDerivedVariables(IUnknown* controller, TQZIntfComponent* owner);
  ~TQZDerivedVariables() override;

  // Not written inside an editing bracket: the description decides the variables.
  bool IsEditable() const noexcept override { return false; }
  TQZVariableItemsClass ItemsClass() const override {
    return VariableItemsClassOf<TQZDerivedVariableItems>();
  }
  TQZDerivedVariableItems* DerivedItems() { return static_cast<TQZDerivedVariableItems*>(Items()); }
  TQZDeriveProxyVariableInfos* ProxyVariableInfos() const noexcept { return fProxyVariableInfos; }
  TQZDerivedVariableDelegateConnectionPoint* OnDerivedVariable() const noexcept {
    return fOnDerivedVariable;
  }

  // The input: false when it is connected already.
  bool SetInputVariables(IQZVariables* variables);
  // The connected input (not counted); nil when none.
  IQZVariables* InputVariables() const noexcept;

  bool GenerateThroughVariables() const noexcept { return fGenerateThroughVariables; }
  // Nothing when unchanged; otherwise stores value and clears the description, so that the
  // next generation builds it again.
  void SetGenerateThroughVariables(bool value);
  bool GetSyncThroughVariables() const noexcept { return fSyncThroughVariables; }
  // Nothing when unchanged; otherwise, inside an update bracket, stores value, on true
  // synchronises in full (SynchronizeSource(true, true)) and marks the variables changed: OnChange
  // fires once, at the end of the bracket.
  void SetSyncThroughVariables(bool value);
  // Stores the setting without synchronising (loading the configuration).
  void StoreSyncThroughVariables(bool value) noexcept { fSyncThroughVariables = value; }
  // The description is dropped (the next generation builds it again) and TargetIndexes
  // discarded; with notify the variables report a change.
  void InvalidateProxyVariableInfos(bool notify);
  TQZDerivedProxyProduceType DefaultProduceType() const noexcept { return fDefaultProduceType; }
  void SetDefaultProduceType(TQZDerivedProxyProduceType value) noexcept {
    fDefaultProduceType = value;
  }
  // What the variable at index reads: the input variable's index (-1: computed) and the token
  // of a computed one (-1 otherwise); -1 before Prepare, after a synchronisation until the next
  // Prepare, and outside the variables Prepare saw.
  int32_t SourceIndexOf(int32_t index) const noexcept { return EntryOf(fSourceIndexes, index); }
  int32_t TokenOf(int32_t index) const noexcept { return EntryOf(fTokens, index); }

  // The inherited preparation, then what each variable reads is built again from the
  // description and every variable is unfetched.
  void Prepare() override;
  // The inherited change, then TargetIndexes is discarded.
  void Changed(int32_t itemIndex) override;
  // No variables: vsPartlyConfigured. A variable with neither a linked source nor a recorded
  // name: vsInactive. One with only a name: vsPartlyConfigured. All linked: vsConfigured when
  // the description is not empty and each of its required infos has a variable.
  TQZVariablesState GetConfigurableState() override;

  // IQZDerivedVariables
  Ref<IQZDeriveProxyVariableInfos> get_ProxyVariableInfos() override;
  Ref<IQZVariables> get_InputVariables() override;
  Ref<IQZDerivedVariableDelegateConnectionPoint> get_OnDerivedVariable() override;
  bool get_GenerateThroughVariables() override { return fGenerateThroughVariables; }
  bool get_SyncThroughVariables() override { return fSyncThroughVariables; }
  void set_SyncThroughVariables(bool value) override { SetSyncThroughVariables(value); }
  Ref<IQZDeriveProxyVariablesBornConnectionPoint> get_OnProxyVariablesBorn() override;
  Ref<IQZDeriveProxyVariableDeriveConnectionPoint> get_OnProxyVariableDerive() override;
  Ref<IQZNotifyDelegateConnectionPoint> get_OnBeforeBuildVariableInfos() override;
  Ref<IQZNotifyDelegateConnectionPoint> get_OnAfterBuildVariableInfos() override;
  // Before-build, the derive event per input variable, born, after-build, the optional
  // pass-through infos (GenerateThroughVariables), then the final names. mode changes nothing.
  void GenerateProxyVariableInfos(TQZGenerateProxyMode mode) override;
  // Discards TargetIndexes (and, after the pass, what each variable reads: until the next
  // Prepare unfetched variables answer empty values). Unless SyncThroughVariables, each recorded
  // mapping is restored by name from the description first (ResolveOutputMappingSource: a failure
  // raises with roCanRaiseError, else sets unrestored; roKillUnrestored clears it). Then the
  // variables follow the description (in full when SyncThroughVariables).
  void SyncVariables(TQZReviveOptions options, bool assignUsage, bool& unrestored) override;
  // As SyncVariables without the mapping test: the variables follow the description (in full
  // with syncAll).
  void SynchronizeSource(bool assignUsage, bool syncAll) override;
  // Every problem at once: inside an open queued-exception block they join it; outside one
  // they are raised together when the check ends.
  void Verify(IUnknown* context, IUnknown* owner, bool deep) override;

  // TQZProxyVariableTargetLookup
  Ref<IQZVariable> FindProxyTarget(int32_t infoIndex) override;
  int32_t FindProxyTargetIndex(int32_t infoIndex) override;

 protected:
  // The mapping check: every variable is linked to an info or names one; every required info
  // has a variable linked to it. Each problem goes through QueueOrRaise.
  void DoVerify(IUnknown* context, IUnknown* owner, bool deep) override;
  // Lets the input go first, then the base; then the description and the events.
  void DoDispose() override;

  // TQZDeriveVariablesHook
  Ref<IQZVariableInfos> GetInputInfos() override;
  bool GetGenerateThrough() override { return fGenerateThroughVariables; }
  TQZDerivedProxyProduceType GetDefaultProduceType() override { return fDefaultProduceType; }
  void FireBeforeBuild() override;
  // The derive and born events only when a delegate is subscribed.
  void FireDerive(IQZDeriveProxyVariableInfoItemBuilder* builder) override;
  void FireBorn(IQZDeriveProxyVariableInfosBuilder* builder, TQZGenerateProxyMode mode,
                bool& changed) override;
  void FireAfterBuild() override;

 private:
  friend class TQZDerivedVariable;
  static int32_t EntryOf(const std::vector<int32_t>& v, int32_t index) noexcept {
    return index >= 0 && index < static_cast<int32_t>(v.size()) ? v[static_cast<size_t>(index)]
                                                                : -1;
  }
  IQZVariableInfos* InfosIntf() const noexcept;
  // After a synchronisation: TargetIndexes is discarded, and what each variable reads is
  // forgotten until the next Prepare (values fetched already stay).
  void Synchronized();

  std::unique_ptr<TQZVariablesAcceptor> fInputAcceptor;
  TQZDeriveProxyVariableInfos* fProxyVariableInfos = nullptr;
  TQZDerivedVariableDelegateConnectionPoint* fOnDerivedVariable = nullptr;
  bool fGenerateThroughVariables = true;
  bool fSyncThroughVariables = true;
  TQZDerivedProxyProduceType fDefaultProduceType = dptDefault;
  TQZDeriveProxyVariablesBornConnectionPoint* fOnProxyVariablesBorn = nullptr;
  TQZDeriveProxyVariableDeriveConnectionPoint* fOnProxyVariableDerive = nullptr;
  TQZNotifyDelegateConnectionPoint* fOnBeforeBuild = nullptr;
  TQZNotifyDelegateConnectionPoint* fOnAfterBuild = nullptr;
  std::vector<int32_t> fSourceIndexes;
  std::vector<int32_t> fTokens;
  TQZProxyTargetIndexes fTargetIndexes;
};

// Module initialisation: the configuration scheme of the derived variables (once).
void RegisterDerivedVariables();

}  // namespace qz
