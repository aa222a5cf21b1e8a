/*
 * Turns a description of proxy infos into output variables whose values are fetched on first read.
 * Generation fills the description through the hook methods at the owner, synchronisation makes
 * the variables follow it, and Prepare condenses both into two vectors indexed by variable
 * position: the input index to copy, or the token to hand to the delegate.
 * TQZDerivedVariable::Fetch reads those vectors under the variable's own lock. Any step that can
 * move infos or variables discards the cached target table, and a synchronisation also empties the
 * two vectors, so a new Prepare must follow before values can be fetched again.
 */
#include "data/variables/derived_variables.h"

#include <mutex>
#include <unordered_set>

#include "config/published_props.h"
#include "core/errors/except_utils.h"
#include "core/errors/queued_exceptions.h"
#include "core/threads/execution_context.h"
#include "data/variables/variable_extensions.h"

namespace qz {

namespace {

constexpr const char* kSyncThroughVariablesCaption =
    "Автоматическая синхронизации сквозных переменных";

// The mapping extension of a variable; nil when it carries none.
Ref<IQZVariableMappingExtension> MappingExtensionOf(TQZVariable* variable) {
  Ref<IQZExtensions> list = VariableInfoIntf(variable)->get_Extensions();
  return FindExtensionAs<IQZVariableMappingExtension>(list.get());
}

// The index of source in infos; -1 when source is no info of infos.
int32_t InfoIndexIn(TQZProxyVariableInfos* infos, IQZVariableInfo* source) {
  // An index means something only inside its own collection, so an info belonging to another
  // description is refused as well as an object of another class. Callers may pass null for either
  // argument.
  if (!infos || !source) return -1;
  auto* info = dynamic_cast<TQZProxyVariableInfo*>(InterfaceToObject(source));
  if (!info || info->ProxyVariableInfos() != infos) return -1;
  return info->GetIndex();
}

std::string DisplayNameOf(TQZVariableInfo* item) {
  return VariableInfoIntf(item)->get_DisplayName();
}

// A variables update bracket that ends on every path without hiding the first error.
template <class F>
void InVariablesUpdate(TQZCustomVariables& vars, F&& f) {
  // Stands outside the try: if the bracket cannot be opened, there is nothing to close.
  vars.BeginUpdate();
  try {
    f();
  } catch (...) {
    try {
      vars.EndUpdate(true);
    } catch (...) {  // the first error is the one to report
    }
    throw;
  }
  // Also outside the try, so an error raised while closing reaches the caller and EndUpdate is not
  // run a second time.
  vars.EndUpdate(true);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TQZDerivedVariable

TQZDerivedVariables* TQZDerivedVariable::DerivedVariables() const noexcept {
  // The owner is found through the collection the variable sits in, so the answer changes when the
  // variable is moved to another collection or taken out of one.
  const auto* items = dynamic_cast<const TQZDerivedVariableItems*>(VariableInfos());
  return items ? items->DerivedVariables() : nullptr;
}

bool TQZDerivedVariable::StoreItem() const {
  TQZDerivedVariables* vars = DerivedVariables();
  if (vars && !vars->GetSyncThroughVariables()) return true;
  return TQZOutputVariable::StoreItem();
}

// Runs the active check itself and passes false to the base so that it is not repeated. The fetch
// has to come before lock_shared, because it takes the same lock exclusively. locked records
// whether this call took the shared lock, and ReleaseRead must get that same flag back.
const TQZTypedVariableContainer& TQZDerivedVariable::AcquireRead(bool check, bool& locked) const {
  if (check) CheckActive();
  FetchOnce();
  // The fetch writes under the exclusive lock and may write again (a value left unfetched, a
  // fetch after Prepare): the value is read under the shared lock. The fetching thread reads
  // the value as it stands, holding the lock already.
  if (fFetchingThread.load(std::memory_order_acquire) != std::this_thread::get_id()) {
    fValueLock.lock_shared();
    locked = true;
  }
  return TQZOutputVariable::AcquireRead(false, locked);
}

void TQZDerivedVariable::ReleaseRead(bool locked) const noexcept {
  if (locked) fValueLock.unlock_shared();
}

void TQZDerivedVariable::FetchOnce() const {
  // The fast path for a fetched value. The acquire pairs with the release store at the end of
  // Fetch, so a thread that sees true also sees the value written before it.
  if (fFetched.load(std::memory_order_acquire)) return;
  // A delegate that reads the variable it is computing comes back here on the same thread. Going
  // on would ask for the exclusive lock this thread already holds.
  if (fFetchingThread.load(std::memory_order_acquire) == std::this_thread::get_id()) return;
  std::unique_lock lock(fValueLock);
  // Tested again under the lock: when two threads both saw false, the first fetches while the
  // second waits, and the second then leaves here without firing the delegate again.
  if (fFetched.load(std::memory_order_acquire)) return;
  auto* self = const_cast<TQZDerivedVariable*>(this);
  // Written only while the exclusive lock is held, so at most one thread at a time is marked as
  // fetching this variable.
  self->fFetchingThread.store(std::this_thread::get_id(), std::memory_order_release);
  try {
    self->Fetch();
  } catch (...) {
    // The mark goes before the lock is released by unwinding. Left in place, it would make later
    // reads on this thread skip both the fetch and the shared lock.
    self->fFetchingThread.store(std::thread::id(), std::memory_order_release);
    throw;
  }
  // A default-constructed id equals that of no running thread, so from here every reader goes
  // through the shared lock.
  self->fFetchingThread.store(std::thread::id(), std::memory_order_release);
}

void TQZDerivedVariable::Fetch() {
  TQZDerivedVariables* vars = DerivedVariables();
  if (!vars) return;
  const int32_t index = GetIndex();
  // Before Prepare, or for a variable Prepare did not see, there is nothing to read yet: the
  // value is empty and the variable stays unfetched.
  if (index < 0 || index >= static_cast<int32_t>(vars->fSourceIndexes.size()) ||
      index >= static_cast<int32_t>(vars->fTokens.size())) {
    AssignValue(Variant());
    return;
  }
  // With fSourceIndexes {0, -1} and fTokens {-1, 7}, variable 0 copies input value 0, while
  // variable 1 fires the delegate with token 7.
  const int32_t source = vars->fSourceIndexes[static_cast<size_t>(index)];
  if (source >= 0) {
    // Without an input there is nothing to pass through yet: empty, and unfetched.
    IQZVariables* input = vars->InputVariables();
    if (!input) {
      AssignValue(Variant());
      return;
    }
    AssignValue(input->Values(source));
  } else {
    // The delegate puts its result into this variable through the editable interface it is handed.
    // The internal write has to be open around the call and is ended on both paths, so a failing
    // delegate does not leave it open.
    BeginInternalWrite();
    try {
      vars->fOnDerivedVariable->Fire(static_cast<IQZEditableVariable*>(this),
                                     vars->fTokens[static_cast<size_t>(index)]);
    } catch (...) {
      EndInternalWrite();
      throw;
    }
    EndInternalWrite();
  }
  // Reached only after a value was copied or computed. The early returns above skip it, so those
  // reads try again next time.
  fFetched.store(true, std::memory_order_release);
}

// ---------------------------------------------------------------------------------------
// TQZDerivedVariableItems

TQZDerivedVariableItems::TQZDerivedVariableItems(TQZObject* owner, TQZItemClass itemClass) noexcept
    : TQZOutputVariableItems(owner, itemClass),
      fDerivedVariables(dynamic_cast<TQZDerivedVariables*>(owner)) {}

// ---------------------------------------------------------------------------------------
// TQZDerivedVariables

TQZDerivedVariables::TQZDerivedVariables(TQZIntfComponent* owner)
    : TQZDerivedVariables(nullptr, owner) {}

TQZDerivedVariables::TQZDerivedVariables(IUnknown* controller, TQZIntfComponent* owner)
    : TQZForward(controller, owner), fInputAcceptor(std::make_unique<TQZVariablesAcceptor>()) {
  // These objects are held by plain pointers and freed in DoDispose, not in the destructor.
  // Methods that can run after disposal therefore test them for null.
  fProxyVariableInfos = New<TQZDeriveProxyVariableInfos>(this);
  fOnDerivedVariable = New<TQZDerivedVariableDelegateConnectionPoint>();
  fOnProxyVariablesBorn = New<TQZDeriveProxyVariablesBornConnectionPoint>();
  fOnProxyVariableDerive = New<TQZDeriveProxyVariableDeriveConnectionPoint>();
  IUnknown* self = GetUnknownEntry();
  fOnBeforeBuild = New<TQZNotifyDelegateConnectionPoint>(self);
  fOnAfterBuild = New<TQZNotifyDelegateConnectionPoint>(self);
}

TQZDerivedVariables::~TQZDerivedVariables() = default;

void TQZDerivedVariables::DoDispose() {
  fInputAcceptor.reset();
  TQZImplements::DoDispose();
  // Takes the pointer by reference, so the member itself becomes null and a repeated disposal
  // frees nothing twice.
  auto release = [](auto*& p) {
    if (p) p->Free();
    p = nullptr;
  };
  release(fProxyVariableInfos);
  release(fOnDerivedVariable);
  release(fOnProxyVariablesBorn);
  release(fOnProxyVariableDerive);
  release(fOnBeforeBuild);
  release(fOnAfterBuild);
  fSourceIndexes.clear();
  fTokens.clear();
  fTargetIndexes.Discard();
}

IQZVariableInfos* TQZDerivedVariables::InfosIntf() const noexcept {
  return fProxyVariableInfos ? static_cast<IQZDeriveProxyVariableInfos*>(fProxyVariableInfos)
                             : nullptr;
}

// After disposal the acceptor is gone: the call connects nothing and answers false.
bool TQZDerivedVariables::SetInputVariables(IQZVariables* variables) {
  return fInputAcceptor && fInputAcceptor->Accept(variables);
}

IQZVariables* TQZDerivedVariables::InputVariables() const noexcept {
  return fInputAcceptor ? fInputAcceptor->Variables() : nullptr;
}

void TQZDerivedVariables::SetGenerateThroughVariables(bool value) {
  if (value == fGenerateThroughVariables) return;
  fGenerateThroughVariables = value;
  // Only clears: no infos are generated and no variables synchronised here. The target table is
  // indexed by info, so it has to go together with the infos.
  if (fProxyVariableInfos) fProxyVariableInfos->Clear();
  fTargetIndexes.Discard();
}

void TQZDerivedVariables::InvalidateProxyVariableInfos(bool notify) {
  if (fProxyVariableInfos) fProxyVariableInfos->Clear();
  // Discarded here as well as in Changed, because Changed runs only when notify is set.
  fTargetIndexes.Discard();
  if (notify) Changed(-1);
}

void TQZDerivedVariables::SetSyncThroughVariables(bool value) {
  if (value == fSyncThroughVariables) return;
  InVariablesUpdate(*this, [&] {
    fSyncThroughVariables = value;
    // Switching off synchronises nothing; it only reports the change. If the synchronisation
    // raises, the bracket is still closed and the error goes on to the caller, with the new
    // setting already stored.
    if (value) SynchronizeSource(true, true);
    Changed(-1);
  });
}

Ref<IQZDeriveProxyVariableInfos> TQZDerivedVariables::get_ProxyVariableInfos() {
  return fProxyVariableInfos ? Ref<IQZDeriveProxyVariableInfos>(
                                   static_cast<IQZDeriveProxyVariableInfos*>(fProxyVariableInfos))
                             : nullptr;
}

Ref<IQZVariables> TQZDerivedVariables::get_InputVariables() {
  return TQZCustomVariablesAcceptor::GetVariables(fInputAcceptor.get());
}

Ref<IQZDerivedVariableDelegateConnectionPoint> TQZDerivedVariables::get_OnDerivedVariable() {
  return fOnDerivedVariable
             ? Ref<IQZDerivedVariableDelegateConnectionPoint>(
                   static_cast<IQZDerivedVariableDelegateConnectionPoint*>(fOnDerivedVariable))
             : nullptr;
}

Ref<IQZDeriveProxyVariablesBornConnectionPoint> TQZDerivedVariables::get_OnProxyVariablesBorn() {
  return fOnProxyVariablesBorn
             ? Ref<IQZDeriveProxyVariablesBornConnectionPoint>(
                   static_cast<IQZDeriveProxyVariablesBornConnectionPoint*>(fOnProxyVariablesBorn))
             : nullptr;
}

Ref<IQZDeriveProxyVariableDeriveConnectionPoint> TQZDerivedVariables::get_OnProxyVariableDerive() {
  return fOnProxyVariableDerive ? Ref<IQZDeriveProxyVariableDeriveConnectionPoint>(
                                      static_cast<IQZDeriveProxyVariableDeriveConnectionPoint*>(
                                          fOnProxyVariableDerive))
                                : nullptr;
}

Ref<IQZNotifyDelegateConnectionPoint> TQZDerivedVariables::get_OnBeforeBuildVariableInfos() {
  return Ref<IQZNotifyDelegateConnectionPoint>(fOnBeforeBuild);
}

Ref<IQZNotifyDelegateConnectionPoint> TQZDerivedVariables::get_OnAfterBuildVariableInfos() {
  return Ref<IQZNotifyDelegateConnectionPoint>(fOnAfterBuild);
}

// ----- Generation -----

Ref<IQZVariableInfos> TQZDerivedVariables::GetInputInfos() {
  IQZVariables* input = InputVariables();
  if (!input) return nullptr;
  // The input's items serve as its infos too, through the base interface. Null tells the
  // generation that there is no input to derive from.
  Ref<IQZVariableItems> elements = input->get_Elements();
  return elements ? Ref<IQZVariableInfos>(elements.get()) : nullptr;
}

void TQZDerivedVariables::FireBeforeBuild() {
  if (fOnBeforeBuild) fOnBeforeBuild->Notify();
}

void TQZDerivedVariables::FireDerive(IQZDeriveProxyVariableInfoItemBuilder* builder) {
  if (fOnProxyVariableDerive && fOnProxyVariableDerive->HasSink())
    fOnProxyVariableDerive->Fire(builder);
}

// mode is ignored and changed keeps the value the caller gave it, even when a delegate altered the
// description.
void TQZDerivedVariables::FireBorn(IQZDeriveProxyVariableInfosBuilder* builder,
                                   TQZGenerateProxyMode /*mode*/, bool& /*changed*/) {
  if (fOnProxyVariablesBorn && fOnProxyVariablesBorn->HasSink())
    fOnProxyVariablesBorn->Fire(builder);
}

void TQZDerivedVariables::FireAfterBuild() {
  if (fOnAfterBuild) fOnAfterBuild->Notify();
}

void TQZDerivedVariables::GenerateProxyVariableInfos(TQZGenerateProxyMode /*mode*/) {
  // Discarded before and after: a delegate that asks for a target during generation would build
  // the table from a half-finished description, and the second discard drops that one.
  fTargetIndexes.Discard();
  GenerateDeriveProxyVariableInfos(fProxyVariableInfos, *this);
  fTargetIndexes.Discard();
}

// ----- Synchronisation -----

void TQZDerivedVariables::SyncVariables(TQZReviveOptions options, bool assignUsage,
                                        bool& unrestored) {
  fTargetIndexes.Discard();
  // Names are resolved before SyncItems so that it meets restored links rather than bare names.
  // When the variables follow the description in full, this step is skipped.
  if (!fSyncThroughVariables) {
    TQZVariableItems* items = Items();
    InCollectionUpdate(items, [&] {
      for (int32_t i = 0; i < items->GetCount(); ++i)
        ResolveOutputMappingSource(this, InfosIntf(), VariableInfoIntf(items->VariableAt(i)),
                                   options, unrestored);
    });
  }
  SyncItems(InfosIntf(), assignUsage, fSyncThroughVariables);
  Synchronized();
}

void TQZDerivedVariables::SynchronizeSource(bool assignUsage, bool syncAll) {
  fTargetIndexes.Discard();
  // Recorded names are not resolved here, so a variable known only by name reaches SyncItems
  // without a link.
  SyncItems(InfosIntf(), assignUsage, syncAll);
  Synchronized();
}

// The two vectors go by position. With fSourceIndexes {0, 1}, a variable moved from position 1 to
// 0 would read input 0 instead of 1; once they are empty, Fetch answers an empty value and leaves
// the variable unfetched.
void TQZDerivedVariables::Synchronized() {
  fTargetIndexes.Discard();
  // The variables may have moved: what each reads is known again from the next Prepare.
  fSourceIndexes.clear();
  fTokens.clear();
}

void TQZDerivedVariables::Changed(int32_t itemIndex) {
  // The base goes first, so a target table built while it handles the change is discarded too.
  TQZVariables::Changed(itemIndex);
  fTargetIndexes.Discard();
}

// ----- Targets -----

int32_t TQZDerivedVariables::FindProxyTargetIndex(int32_t infoIndex) {
  if (IsDisposed()) return -1;
  // The table is filled in one pass over the variables, instead of a search through them for each
  // info. With three infos, variable 0 linked to info 2 and variable 1 to info 0, it becomes {1,
  // -1, 0}, where -1 means no target.
  return fTargetIndexes.Lookup(infoIndex, [this] {
    TQZDeriveProxyVariableInfos* infos = fProxyVariableInfos;
    std::vector<int32_t> targets(infos ? static_cast<size_t>(infos->GetCount()) : 0, -1);
    TQZVariableItems* items = Items();
    for (int32_t j = 0, n = items ? items->GetCount() : 0; j < n; ++j) {
      Ref<IQZVariableMappingExtension> ext = MappingExtensionOf(items->VariableAt(j));
      Ref<IQZVariableInfo> source = ext ? ext->get_Source() : nullptr;
      const int32_t i = InfoIndexIn(infos, source.get());
      // When several variables link to the same info, the last one wins: a variable 2 also linked
      // to info 0 would turn {1, -1, 0} into {2, -1, 0}.
      if (i >= 0 && i < static_cast<int32_t>(targets.size())) targets[static_cast<size_t>(i)] = j;
    }
    return targets;
  });
}

Ref<IQZVariable> TQZDerivedVariables::FindProxyTarget(int32_t infoIndex) {
  const int32_t j = FindProxyTargetIndex(infoIndex);
  return j >= 0 ? Items()->VariableItemAt(j) : nullptr;
}

// ----- Preparing -----

void TQZDerivedVariables::Prepare() {
  TQZVariables::Prepare();
  TQZDerivedVariableItems* items = DerivedItems();
  const int32_t count = items ? items->GetCount() : 0;
  // Turns the lookup round, from info to variable into variable to source or token, filling one
  // entry per output variable. Without a description the info count passed is 0.
  BuildProxyOutputMap(
      fProxyVariableInfos ? fProxyVariableInfos->GetCount() : 0, static_cast<size_t>(count),
      [this](int32_t i) { return fProxyVariableInfos->DeriveAt(i); },
      [this](int32_t i) { return FindProxyTargetIndex(i); }, fSourceIndexes, fTokens);
  // Done after the vectors are rebuilt, so the next fetch uses the new sources. Only the flag is
  // reset; the old value stays in place until a read replaces it.
  for (int32_t j = 0; j < count; ++j) items->DerivedVariableAt(j)->ResetFetched();
}

// ----- Checks and state -----

void TQZDerivedVariables::Verify(IUnknown* context, IUnknown* owner, bool deep) {
  // With a block already open, a second one here would raise this set's problems on its own
  // instead of leaving them to the outer block.
  if (IsQueueExceptionBlockOpen()) {
    TQZVariables::Verify(context, owner, deep);
    return;
  }
  RunQueued(qeaRaise, [&] { TQZVariables::Verify(context, owner, deep); });
}

void TQZDerivedVariables::DoVerify(IUnknown* /*context*/, IUnknown* /*owner*/, bool /*deep*/) {
  // Collects the infos that have a variable linked to them, for the check of required infos below.
  std::unordered_set<int32_t> mapped;
  TQZVariableItems* items = Items();
  for (int32_t j = 0, n = items ? items->GetCount() : 0; j < n; ++j) {
    TQZVariable* variable = items->VariableAt(j);
    Ref<IQZVariableMappingExtension> ext = MappingExtensionOf(variable);
    Ref<IQZVariableInfo> source = ext ? ext->get_Source() : nullptr;
    if (source) {
      // A link to an info outside this description spares the variable an error but adds nothing
      // to mapped, so it satisfies no required info.
      if (const int32_t i = InfoIndexIn(fProxyVariableInfos, source.get()); i >= 0)
        mapped.insert(i);
      continue;
    }
    Ref<IQZVariableInfoMappingTarget> mapping = ext ? ext->get_Mapping() : nullptr;
    const std::string name = mapping ? mapping->get_SourceName() : std::string();
    // A name is enough for the variable but does not mark the info as mapped. A required info "A"
    // that is matched by name only is therefore still reported by the second loop.
    if (!name.empty() && fProxyVariableInfos && InfosIntf()->FindVariableInfo(name)) continue;
    QueueOrRaise(*CreateSenderErrorFmt(this, SInputVariableNotMapped, {DisplayNameOf(variable)}),
                 true);
  }
  for (int32_t i = 0, n = fProxyVariableInfos ? fProxyVariableInfos->GetCount() : 0; i < n; ++i) {
    TQZProxyVariableInfo* info = fProxyVariableInfos->ProxyAt(i);
    if (!info->Required() || mapped.contains(i)) continue;
    QueueOrRaise(
        *CreateSenderErrorFmt(this, SRequiredInputVariableNotMapped, {DisplayNameOf(info)}), true);
  }
}

TQZVariablesState TQZDerivedVariables::GetConfigurableState() {
  TQZVariableItems* items = Items();
  if (!items || items->GetCount() == 0) return vsPartlyConfigured;
  TQZVariablesState state = vsConfigured;
  for (int32_t j = 0, n = items->GetCount(); j < n; ++j) {
    Ref<IQZVariableMappingExtension> ext = MappingExtensionOf(items->VariableAt(j));
    if (ext && ext->get_Source()) continue;
    Ref<IQZVariableInfoMappingTarget> mapping = ext ? ext->get_Mapping() : nullptr;
    // Returns at once, since a single variable without link or name decides the result whatever
    // the others are.
    if (!mapping || mapping->get_SourceName().empty()) return vsInactive;
    // The loop goes on, because a later variable may still make the set inactive: linked, named,
    // unmapped gives vsPartlyConfigured at the second and vsInactive at the third.
    state = vsPartlyConfigured;
  }
  if (state != vsConfigured) return state;
  if (!fProxyVariableInfos || fProxyVariableInfos->GetCount() == 0) return vsPartlyConfigured;
  return fProxyVariableInfos->AllSatisfied() ? vsConfigured : vsPartlyConfigured;
}

// ---------------------------------------------------------------------------------------
// Persistence

QZ_PUBLISHED_PROPERTIES(TQZDerivedVariables, Prop<&TQZDerivedVariables::GetSyncThroughVariables,
                                                  &TQZDerivedVariables::StoreSyncThroughVariables>(
                                                 "SyncThroughVariables")
                                                 .Default(true)
                                                 .Caption(kSyncThroughVariablesCaption))

void RegisterDerivedVariables() {
  static std::once_flag once;
  // Concurrent callers wait until the first has finished, and if the registration raises, the next
  // call runs it again. The base variables are registered first because TQZDerivedVariables builds
  // on them.
  std::call_once(once, [] {
    RegisterVariables();
    RegisterPublishedClass<TQZDerivedVariables>();
  });
}

}  // namespace qz
