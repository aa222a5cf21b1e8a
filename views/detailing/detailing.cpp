/*
 * Shows details for a selection through two slots, each holding at most one embedded component
 * that it executes on a pool thread. A selection comes with a version number; Refresh picks the
 * slot of the chosen kind, decides whether the filtered rows must be rebuilt and queues a run,
 * which prepares rows, binds and executes the component and reports its status. Both slots read
 * the same rows, so a count of active slots lets them be rewritten only after it has dropped to
 * zero. The detailing's lock comes before a slot's lock, and a run is waited for with neither
 * held.
 */
#include "views/detailing/detailing.h"

#include <utility>

#include "config/persist_helpers.h"
#include "config/published_props.h"
#include "config/scheme_service.h"
#include "core/log/log.h"
#include "core/registry/service_wrappers.h"
#include "core/text/format.h"
#include "core/threads/progress_process.h"
#include "core/threads/thread_pool.h"
#include "core/values/enum_registry.h"
#include "model/components/component.h"
#include "model/vendors/model_vendors.h"

namespace qz {

namespace {

// Gets from an interface to the implementing object of class T. The result is null for a null
// interface, for one that yields no TQZObject, and for an object of another class.
template <class T>
T* ObjectOf(IUnknown* intf) {
  TQZObject* obj = nullptr;
  return intf && TryGetInterfaceObject(intf, obj) ? dynamic_cast<T*>(obj) : nullptr;
}

// Cancelled, or its cancellation requested (a request the working code has not ended yet).
bool Cancelled(IQZProgressTrackerProcess* process) {
  // No process means not cancelled, so a run without progress tracking counts as completed.
  if (!process) return false;
  const TQZProgressTrackerProcessStatus status = process->GetStatus();
  if (status == ptpsExplicitCanceled || status == ptpsParentCanceled) return true;
  TQZProgressTrackerProcess* object = ObjectOf<TQZProgressTrackerProcess>(process);
  // A session is not itself the process object, so the request flag is read from the process it
  // holds.
  if (!object)
    if (auto* session = ObjectOf<TQZProgressTrackerProcessSession>(process))
      object = session->Process();
  return object && object->CancelRequested();
}

// Does nothing for a null process or for one without the control interface. This only asks: the
// run ends in its own time, and Stop waits for it separately.
void CancelProcess(IQZProgressTrackerProcess* process) {
  if (!process) return;
  if (Ref<IQZProgressTrackerProcessControl> control =
          Ref<IQZProgressTrackerProcess>(process).As<IQZProgressTrackerProcessControl>())
    control->Cancel();
}

// Rethrows the exception being handled to learn its type, so it may be called only inside a catch
// block; elsewhere the bare throw would terminate the program. An exception of a foreign type
// gives an empty text.
std::string CurrentMessage() {
  try {
    throw;
  } catch (const Exception& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return {};
  }
}

const TClassInfo kEmbeddedViewManagerClass{"TQZEmbeddedViewManager", nullptr};
// Passed by SchemeType to GetClassSchemeType and cleared again in FinalizeDetailing.
TQZSchemeTypeCell gSlotSchemeCell;
TQZSchemeRegistration gSlotSchemeReg{
    [](const TClassInfo*) { return TQZEmbeddedViewManager::SchemeType(); },
    &kEmbeddedViewManagerClass};

}  // namespace

// ---------------------------------------------------------------------------------------
// The event

void TQZCustomDetailingViewChangeDelegateConnectionPoint::Notify(TQZDetailingType type,
                                                                 int64_t version,
                                                                 IQZModelComponentEngine* engine,
                                                                 bool engineChanged,
                                                                 TQZModelNodeStatus status) {
  // A sink that does not implement the delegate interface is skipped.
  ForEachSink([&](IQZConnectionSink* sink) {
    if (auto* d = dynamic_cast<IQZDetailingViewChangeDelegate*>(sink))
      d->Invoke(type, version, engine, engineChanged, status);
  });
}

// ---------------------------------------------------------------------------------------
// TQZEmbeddedViewManager

TQZEmbeddedViewManager::TQZEmbeddedViewManager(TQZDetailing* detailing, int index,
                                               std::unique_ptr<TQZDetailingCoords> coords)
    : fDetailing(detailing), fIndex(index), fCoords(std::move(coords)) {}

// Stop comes first because it waits for the queued run, which uses this object and its component
// until its last step.
TQZEmbeddedViewManager::~TQZEmbeddedViewManager() {
  Stop();
  DisposeComponent();
}

uint8_t TQZEmbeddedViewManager::State() {
  std::lock_guard guard(fLock);
  return fState;
}

int64_t TQZEmbeddedViewManager::Version() {
  std::lock_guard guard(fLock);
  return fVersion;
}

Ref<IQZModelComponent> TQZEmbeddedViewManager::Component() {
  std::lock_guard guard(fLock);
  return fComponent;
}

// The error belongs to one version: asked about another, the slot answers with an empty text. A
// later run of the same version that does not fail clears it.
std::string TQZEmbeddedViewManager::StatusError(int64_t version) {
  std::lock_guard guard(fLock);
  return version == fErrorVersion ? fError : std::string();
}

Ref<IQZConfigSchemeType> TQZEmbeddedViewManager::SchemeType() {
  return GetClassSchemeType(gSlotSchemeCell, {[](IQZPublishedConfigSchemeTypeBuilder* b) {
                                                b->get_PublishedElements()->AddElement(
                                                    kDetailingComponentElement,
                                                    TQZAnyConfigSchemeType::SchemeType().get(),
                                                    true, "Встроенный визуализатор");
                                              },
                                              &kEmbeddedViewManagerClass});
}

// Replaces the slot's component settings. The stop precedes the lock, since it waits for a run
// that needs this same lock to end.
void TQZEmbeddedViewManager::LoadConfig(IQZConfigReaderElement* element) {
  // What the slot runs or shows was made by the component that is being replaced.
  if (State() != 0) Stop();
  Ref<IQZConfigReaderElement> stored =
      element->GetReaderElements()->FindReader(kDetailingComponentElement);
  std::lock_guard guard(fLock);
  // An element without a stored component means an empty slot, so the present component goes.
  if (!stored) {
    DisposeComponent();
    return;
  }
  try {
    // An existing component is kept and loaded again; a new one is made only for an empty slot.
    if (!fComponent) CreateComponent();
    Ref<IQZConfigPersist> persist = fComponent.As<IQZConfigPersist>();
    if (!persist) CreateSenderError(fDetailing, SInvalidTypeCast.Text())->Raise();
    persist->Load(stored.get());
  } catch (...) {
    // The rest of the owning view's settings load all the same.
    DisposeComponent();
    LogCurrentException(llError, Format(SDetailingLoadConfigFailed, {Caption()}));
  }
}

// Writes nothing for an empty slot. The reference is taken under the lock, but the component is
// saved outside it.
void TQZEmbeddedViewManager::SaveConfig(IQZConfigWriterElement* parent, std::string_view name) {
  Ref<IQZModelComponent> component = Component();
  if (!component) return;
  Ref<IQZConfigWriterElement> element = parent->get_Elements()->Add(name, SchemeType().get());
  SaveObjectEx(element.get(), static_cast<IUnknown*>(component.get()), kDetailingComponentElement);
}

// Queues a run for one selection. fState is 0 for an inactive slot, 1 for one that runs or shows
// its result, and 2 for one asked to cancel. Refresh has already counted the slot as active when
// it calls this.
void TQZEmbeddedViewManager::Start(Ref<IQZProgressTrackerProcess> process,
                                   const TQZDetailingCoords& coords, int64_t version,
                                   bool needPrepare) {
  std::lock_guard guard(fLock);
  if (fState != 0) return;
  fState = 1;
  fVersion = version;
  fNeedPrepare = needPrepare;
  fProcess = std::move(process);
  // The run gets its own copy of the coordinates, so a later selection can change the detailing's
  // copy while this one is being prepared.
  fCoords->Assign(&coords);
  fTaskRunning = true;
  try {
    // The lock is still held, so the run cannot get through its end step before fWorkItem is
    // stored for Stop to wait on.
    fWorkItem = TQZThreadPool::GetGlobal()->QueueExecutable([this] { Run(); });
  } catch (...) {
    // A run that was never queued has no end step, so its marks are undone here; otherwise Finish
    // would leave the slot to a run that never comes.
    fTaskRunning = false;
    fState = 0;
    throw;
  }
}

// Called with false to ask the slot to end, and with true by the run itself as its last step. True
// comes back only when this call made the slot inactive and it was the last one counted as active.
// Example: Finish(false) during a run sets state 2 and returns false; the run's Finish(true) then
// finds 2, sets 0 and reports to the detailing.
bool TQZEmbeddedViewManager::Finish(bool finished) {
  {
    std::lock_guard guard(fLock);
    if (fState == 0) return false;
    if (!finished) {
      fState = 2;
      CancelProcess(fProcess.get());
    } else if (fState != 2) {
      return false;  // the run ended: the slot stays active and shows its result
    }
    if (fTaskRunning) return false;  // the run's end step finishes the slot
    if (Ref<IQZDeactivatable> d = fComponent ? fComponent.As<IQZDeactivatable>() : nullptr)
      d->Deactivate();
    fState = 0;
  }
  // The slot's lock is released by now: with finished true the detailing takes its own lock and
  // may come back to this slot through Refresh.
  return fDetailing->OnFinished(finished);
}

// Cancels the run, waits for it and leaves the slot inactive. The caller must not hold the
// detailing's lock or the slot's, because the run takes both before it ends.
void TQZEmbeddedViewManager::Stop() {
  Ref<IQZProgressTrackerProcess> process;
  Ref<IQZWorkItem> item;
  {
    std::lock_guard guard(fLock);
    // References are copied out because the run clears fProcess in its end step.
    process = fProcess;
    item = fWorkItem;
  }
  CancelProcess(process.get());
  if (item) item->WaitFor(kWaitInfinite);
  bool finishedNow = false;
  {
    std::lock_guard guard(fLock);
    // A component that cannot be deactivated is disposed of instead, and the next run creates a
    // new one.
    if (fComponent) {
      if (Ref<IQZDeactivatable> d = fComponent.As<IQZDeactivatable>()) {
        try {
          d->Deactivate();
        } catch (...) {
          LogCurrentException(llError);
        }
      } else {
        DisposeComponent();
      }
    }
    // A run that was asked to cancel may already have set 0 and lowered the active count while it
    // was waited for. Only a slot still in state 1 or 2 is reported, so one start is not
    // subtracted twice.
    if (fState != 0) {
      fState = 0;
      finishedNow = true;
    }
    fVersion = -1;
    fWorkItem = nullptr;
  }
  // finished false never refreshes, so no lock order is broken here.
  if (finishedNow) fDetailing->OnFinished(false);
}

// Called with the slot's lock held, or from the destructor after Stop. The member is emptied
// before the disposal, so the slot holds no half-disposed component even if DisposeObject throws;
// that exception is swallowed.
void TQZEmbeddedViewManager::DisposeComponent() noexcept {
  Ref<IQZModelComponent> gone = std::move(fComponent);
  fAccess = nullptr;
  if (!gone) return;
  try {
    DisposeObject(gone.get(), false);
  } catch (...) {
  }
}

// Creates and initializes the component; the caller holds the slot's lock and calls
// DisposeComponent if this throws.
void TQZEmbeddedViewManager::CreateComponent() {
  TQZInterfacesScope* context = fDetailing->OwnerContext();
  if (!context)
    CreateSenderError(fDetailing, Format(SDetailingNoOwnerContext, {Caption()}))->Raise();
  // The vendor is looked up once and kept, so a component created again after a disposal comes
  // from the same one. Slot 1 takes the statistics vendor, slot 0 the browse vendor.
  if (!fVendor) {
    Ref<IQZModelComponentVendorsLocator> locator;
    ScopeGetObject(context, locator);
    locator->GetObject(fIndex == 1 ? kDetailingStatViewVendorGuid : kDetailingBrowseVendorGuid,
                       fVendor);
  }
  Ref<IQZModelComponentFactory> factory = fVendor->GetComponentFactory();
  Ref<IQZModelComponent> component = factory ? factory->CreateComponent() : nullptr;
  if (!component) CreateSenderError(fDetailing, Format(SDetailingInitError, {Caption()}))->Raise();
  // The component's scope is attached to the owner's before Initialize, so that initialization
  // already runs within it.
  if (Ref<IQZInterfacesScopeContainer> container = component.As<IQZInterfacesScopeContainer>())
    if (Ref<IQZInterfacesScope> scope = container->get_Scope())
      InitializeChildScope(context, scope.get());
  // Stored before Initialize, so that a failure there leaves the caller's DisposeComponent
  // something to dispose of.
  fComponent = component;
  fAccess = component->Initialize(nullptr);
  component->get_InputSockets();
  component->get_Engine();
  // Remembered until a run gets past its initialization and has reported it, so subscribers learn
  // of the new engine even if the first attempts fail.
  fEngineChanged = true;
}

// Gives the data source to the sockets that accept one, then activates the sockets and announces
// the configured state. It needs a component and runs under the slot's lock; other kinds of socket
// keep their input.
void TQZEmbeddedViewManager::BindComponent(IQZDataSource* source) {
  Ref<IQZModelInputSocketItems> inputs = fComponent->get_InputSockets();
  const int32_t n = inputs ? inputs->get_Count() : 0;
  for (int32_t i = 0; i < n; ++i) {
    Ref<IQZModelInputSocket> socket = inputs->InputSocketItemAt(i)->GetInputSocket();
    if (socket && socket.As<IQZTuneDataSourceSocket>()) socket->set_Input(source);
  }
  if (fAccess) ActivateInputSockets(fComponent.get(), fAccess.get(), nullptr);
  if (Ref<IQZModelComponentEngine> engine = fComponent->get_Engine())
    engine->BroadcastPortState(ssConfigured);
}

// The body of a queued run: prepare the rows if asked, bind the component, execute it, then settle
// the slot. The flags record how far it got: initPhase holds until the component is bound,
// notCompleted until it has executed without being cancelled, and quiet marks a cancelled
// preparation, which is no error.
void TQZEmbeddedViewManager::Run() {
  bool prepareFailed = false, initPhase = true, notCompleted = true, quiet = false;
  std::exception_ptr failure;
  std::string failureText;
  // The fields a run reads are written only by Start, before the run was queued.
  Ref<IQZProgressTrackerProcess> process = fProcess;
  Ref<IQZProgressTrackerProcess> view;
  const int64_t version = fVersion;
  const bool needPrepare = fNeedPrepare;
  try {
    if (needPrepare) {
      Ref<IQZProgressTrackerProcess> child =
          process ? CreateChildProcess(process.get(), std::string(kDetailingDataPreparingCaption))
                  : nullptr;
      if (!fDetailing->OnPrepareData(*fCoords, version, child.get())) {
        prepareFailed = true;
        // A preparation that returned false because it was cancelled skips the component and
        // raises nothing; the status still goes out as not completed.
        if (Cancelled(child.get())) {
          quiet = true;
        } else {
          CreateSenderError(fDetailing, Format(SDetailingPrepareFailed, {Caption()}))->Raise();
        }
      }
    }
    if (!quiet) {
      Ref<IQZModelComponent> component;
      // Before the slot's lock: the detailing's lock is never taken under it.
      Ref<IQZDataSource> source = fDetailing->DetailingDataSource();
      {
        std::lock_guard guard(fLock);
        try {
          if (!fComponent) CreateComponent();
          BindComponent(source.get());
        } catch (...) {
          // A component that could not be created or bound is not kept, so the next run starts
          // with a new one.
          DisposeComponent();
          throw;
        }
        // Execution goes on with this reference and without the lock, so State, Version and a
        // request to cancel are not held up by a long run.
        component = fComponent;
      }
      initPhase = false;
      view = process ? CreateChildProcess(process.get(), std::string(Caption())) : nullptr;
      if (Ref<IQZActivatable> activatable = component.As<IQZActivatable>()) {
        try {
          activatable->ExecuteEx(view.get());
        } catch (...) {
          // ExecuteEx may fail before it starts its process; it is started here, ahead of the
          // Complete call in the outer handler.
          if (view && view->GetStatus() == ptpsNotStarted) view->StartProcess(1000);
          throw;
        }
      }
      notCompleted = Cancelled(view.get());
      if (view) view->Complete(kNoStatuses);
      if (process) process->Complete(kNoStatuses);
    }
  } catch (...) {
    // The run's error, under the detailing's texts; the original is logged with it.
    const std::string original = CurrentMessage();
    // A preparation that returned false raised an error whose text is already the detailing's own,
    // so it is kept. Other failures get the initialization or the execution text, depending on
    // whether the component had been bound.
    failureText = prepareFailed ? original
                                : Format(initPhase ? SDetailingInitError : SDetailingExecutionError,
                                         {Caption()});
    // The log keeps the cause that the client's text does not name.
    LogCurrentException(llError,
                        failureText == original ? failureText : failureText + ": " + original);
    // The preparation error is passed on as it is; any other is replaced by one with the client's
    // text, the cause being in the log.
    failure = prepareFailed ? std::current_exception()
                            : std::make_exception_ptr(std::runtime_error(failureText));
    if (view) view->Complete(kNoStatuses);
    if (process) process->Complete(kNoStatuses);
  }
  // The end step, whatever happened.
  bool engineChanged;
  {
    // Records the outcome for StatusError before subscribers are told, so one that asks for the
    // error text in its handler finds it.
    std::lock_guard guard(fLock);
    engineChanged = fEngineChanged;
    if (failure) {
      fErrorVersion = version;
      fError = failureText;
    } else if (fErrorVersion == version) {
      fErrorVersion = -1;
      fError.clear();
    }
  }
  try {
    // Called without the slot's lock, because the detailing takes its own lock here and reads this
    // slot's version and component.
    fDetailing->OnStatusChange(this, needPrepare && !prepareFailed, engineChanged,
                               notCompleted || static_cast<bool>(failure));
  } catch (...) {
    LogCurrentException(llError);
  }
  {
    std::lock_guard guard(fLock);
    // A run that never bound a component keeps the mark for the next one.
    if (!initPhase) fEngineChanged = false;
    fProcess = nullptr;
    // Cleared after the notification: a Finish(false) arriving during it only sets state 2, and
    // the Finish(true) below completes it.
    fTaskRunning = false;
  }
  Finish(true);
  // Rethrown last, with the slot already settled, so the work item ends with the failure.
  if (failure) std::rethrow_exception(failure);
}

// ---------------------------------------------------------------------------------------
// TQZDetailing

TQZDetailing::TQZDetailing(TQZComponent* owner, IQZDetailingController* controller,
                           TCoordsFactory coords)
    : TQZImplements(owner), fOwnerComponent(owner), fController(controller) {
  // The factory is called three times, for the detailing's selection and for one copy per slot, so
  // none of them share an object.
  fCoords = coords();
  for (int i = 0; i < 2; ++i)
    fSlots[i] = std::make_unique<TQZEmbeddedViewManager>(this, i, coords());
}

// Takes the detailing apart in an order that lets runs still under way finish: new starts are
// barred, then the slots are stopped and destroyed, and the data sources go last because the runs
// read them.
void TQZDetailing::DoDispose() {
  {
    std::lock_guard guard(fPointLock);
    if (fPoint) {
      fPoint->Free();
      fPoint = nullptr;
    }
  }
  // Set before the slots go, so the Refresh at the end of a cancelled run returns at once and does
  // not touch fSlots, whose pointers are being reset.
  fDestroying.store(true);
  {
    std::lock_guard guard(fLock);
    fVersion.store(-1);
    ++fActiveViewCount;
  }
  // Without the lock: a run's end step may refresh under it.
  for (auto& slot : fSlots) slot.reset();
  {
    std::lock_guard guard(fLock);
    fOwnerDataSource = nullptr;
    fFilteredDataSource.reset();
  }
  TQZImplements::DoDispose();
}

bool TQZDetailing::get_Show() {
  std::lock_guard guard(fLock);
  return fShow;
}

// Refreshes on a change, unlike SetShow. Hiding starts nothing and stops nothing: Refresh returns
// at once while fShow is false.
void TQZDetailing::set_Show(bool Value) {
  std::lock_guard guard(fLock);
  if (fShow == Value) return;
  fShow = Value;
  Refresh();
}

TQZDetailingType TQZDetailing::get_DetailingType() {
  std::lock_guard guard(fLock);
  return fType;
}

void TQZDetailing::set_DetailingType(TQZDetailingType Value) {
  // An integer cast to the enum past dtStatistics is refused before it can reach the slot lookup.
  if (static_cast<uint8_t>(Value) > static_cast<uint8_t>(dtStatistics))
    CreateRangeError64(this, "Value", static_cast<int64_t>(Value), 0, dtStatistics)->Raise();
  std::lock_guard guard(fLock);
  if (fType == Value) return;
  fType = Value;
  Refresh();
}

Ref<IQZDetailingViewChangeDelegateConnectionPoint> TQZDetailing::get_OnDetailingViewStatusChange() {
  // The connection point is created on the first request; without one OnStatusChange has nobody to
  // notify. None is created once disposal has set fDestroying, and the result may then be null.
  std::lock_guard guard(fPointLock);
  if (!fPoint && !fDestroying.load())
    fPoint = New<TQZDetailingViewStatusChangeDelegateConnectionPoint>();
  return fPoint ? Ref<IQZDetailingViewChangeDelegateConnectionPoint>(
                      static_cast<IQZDetailingViewChangeDelegateConnectionPoint*>(fPoint))
                : nullptr;
}

void TQZDetailing::Deselect() {
  std::lock_guard guard(fLock);
  fCoords->Assign(nullptr);
  // -2 marks that no rows are prepared. It differs from the -1 that fVersion holds without a
  // selection, so the two do not match by accident.
  fPreparedVersion = -2;
  Refresh();
}

std::string TQZDetailing::GetViewStatusError(TQZDetailingType DetailingType, int64_t Version) {
  TQZEmbeddedViewManager* slot = fSlots[SlotOfDetailingType(DetailingType)].get();
  return slot ? slot->StatusError(Version) : std::string();
}

// The version alone identifies a selection: other coordinates under the current number are
// ignored. A caller with a new selection must pass a new number.
void TQZDetailing::SelectCoords(const TQZDetailingCoords& coords, int64_t version) {
  if (version == fVersion.load()) return;
  std::lock_guard guard(fLock);
  fCoords->Assign(&coords);
  fVersion.store(version);
  Refresh();
}

// Marks the rows as stale without refreshing; the next start of a slot prepares them again.
void TQZDetailing::Invalidate() {
  std::lock_guard guard(fLock);
  fPreparedVersion = -2;
}

bool TQZDetailing::GetShow() { return get_Show(); }

// The accessor of the published property stores the value without a refresh, so setting it that
// way starts no run.
void TQZDetailing::SetShow(bool value) {
  std::lock_guard guard(fLock);
  fShow = value;
}

TQZDetailingType TQZDetailing::GetDetailingType() { return get_DetailingType(); }

void TQZDetailing::SetDetailingType(TQZDetailingType value) {
  std::lock_guard guard(fLock);
  fType = value;
}

// True while the published properties have their defaults, hidden and dtBrowse, and neither slot
// has a component.
bool TQZDetailing::IsDefault() {
  {
    std::lock_guard guard(fLock);
    if (fShow || fType != dtBrowse) return false;
  }
  for (auto& slot : fSlots)
    if (slot && slot->Component()) return false;
  return true;
}

// Without a slot element the slot keeps what it has; an element that is present but holds no
// component empties it.
void TQZDetailing::LoadTableSlot(IQZConfigReaderElement* parent) {
  if (Ref<IQZConfigReaderElement> element =
          parent->GetReaderElements()->FindReader(kDetailingTableSlotElement))
    fSlots[0]->LoadConfig(element.get());
}

void TQZDetailing::SaveTableSlot(IQZConfigWriterElement* parent) {
  fSlots[0]->SaveConfig(parent, kDetailingTableSlotElement);
}

void TQZDetailing::LoadStatisticsSlot(IQZConfigReaderElement* parent) {
  if (Ref<IQZConfigReaderElement> element =
          parent->GetReaderElements()->FindReader(kDetailingStatisticsSlotElement))
    fSlots[1]->LoadConfig(element.get());
}

void TQZDetailing::SaveStatisticsSlot(IQZConfigWriterElement* parent) {
  fSlots[1]->SaveConfig(parent, kDetailingStatisticsSlotElement);
}

int64_t TQZDetailing::PreparedVersion() {
  std::lock_guard guard(fLock);
  return fPreparedVersion;
}

// Stops both slots and forgets the sources and the selection; the detailing can be used again
// afterwards.
void TQZDetailing::Clear() {
  {
    std::lock_guard guard(fLock);
    fVersion.store(-1);
    // The extra count keeps the rows from being prepared while the slots stop: Refresh needs a
    // count of 0 for that and finds at least 1. It is taken back once everything is reset.
    ++fActiveViewCount;
  }
  // Done without the detailing's lock, which an ending run needs.
  for (auto& slot : fSlots) slot->Stop();
  {
    std::lock_guard guard(fLock);
    fOwnerDataSource = nullptr;
    fFilteredDataSource.reset();
    fCoords->Assign(nullptr);
    fPreparedVersion = -2;
    --fActiveViewCount;
  }
}

bool TQZDetailing::HasEmbeddedView() {
  for (auto& slot : fSlots) {
    Ref<IQZModelComponent> c = slot ? slot->Component() : nullptr;
    // The first slot that holds a component decides, by whether that component has an engine.
    if (c) return static_cast<bool>(c->get_Engine());
  }
  return false;
}

std::string TQZDetailing::GetOperationCaption(TQZDetailingType type,
                                              const TQZDetailingCoords& /*coords*/) {
  return Format(SDetailingOperationCaption,
                {GetEnumValueCaption(EnumInfoOf<TQZDetailingType>(), type)});
}

// Null until Refresh has built the filter, and again after Clear. It takes the detailing's lock,
// so a run calls it before locking its slot.
Ref<IQZDataSource> TQZDetailing::DetailingDataSource() {
  std::lock_guard guard(fLock);
  if (!fFilteredDataSource) return nullptr;
  return Ref<IQZDataSource>(static_cast<IQZDataSource*>(fFilteredDataSource.get()));
}

TQZInterfacesScope* TQZDetailing::OwnerContext() {
  return fOwnerComponent ? fOwnerComponent->GetScope() : nullptr;
}

// Starts the slot of the chosen kind if anything has to be started; the caller holds the
// detailing's lock. When a slot is still busy it just returns, and the end of that slot's run
// calls it again.
void TQZDetailing::Refresh() {
  if (fDestroying.load() || !fShow || fCoords->IsEmpty()) return;
  const int index = SlotOfDetailingType(fType);
  TQZEmbeddedViewManager* slot = fSlots[index].get();
  const int64_t version = fVersion.load();
  if (slot->State() == 1 && slot->Version() == version) return;  // runs or shows it already
  if (!fOwnerDataSource) {
    Ref<IQZDataSource> source = fController ? fController->GetDetailingDataSource() : nullptr;
    if (!source || !source->get_Active()) {
      // Without an active source the selection is dropped. Resetting the version lets SelectCoords
      // accept the same number again later.
      fVersion.store(-1);
      fCoords->Assign(nullptr);
      return;
    }
    fOwnerDataSource = source;
    fFilteredDataSource.reset();
    Owned<TQZFilteredDataSource> filtered = NewOwned<TQZFilteredDataSource>();
    filtered->SetSource(fOwnerDataSource.get());
    fFilteredDataSource = std::move(filtered);
    fPreparedVersion = -2;
  }
  // The slot must be inactive to start: one that shows or runs an older selection, or is still
  // being deactivated, is asked to cancel, and the refresh comes again when it has finished.
  // (Starting nothing here while counting the start would leave the count one too high, and
  // no later selection would ever be prepared.)
  if (slot->State() != 0) {
    slot->Finish(false);
    if (slot->State() != 0) return;
  }
  // Rows already prepared for this version are shared by the other slot, which is then merely
  // counted as one more user.
  const bool needPrepare = version != fPreparedVersion;
  if (!needPrepare) {
    ++fActiveViewCount;
  } else {
    // Example: both slots show version 5, so the count is 2, and version 6 is selected. Finish
    // above ended the chosen slot, leaving 1, so the exchange from 0 fails. CancelStaleSlots ends
    // the other one, the count reaches 0, and this start sets it to 1. Had the other slot still
    // been running, this call would return and its end would refresh again.
    int32_t expected = 0;
    if (!fActiveViewCount.compare_exchange_strong(expected, 1)) {
      // The rows are rewritten only when no slot uses them: the stale slots are cancelled,
      // and the last one to finish refreshes again.
      if (!CancelStaleSlots()) return;
      fActiveViewCount.store(1);
    }
  }
  Ref<IQZProgressTrackerProcess> process;
  // Without a controller or an owner there is no tracked process, and the run does without
  // progress and cancellation.
  if (fController && fOwnerComponent)
    if (Ref<IQZProgressTrackerProcessSession> session = StartTrackedProcess(
            fOwnerComponent->GetUnknownEntry(), GetOperationCaption(fType, *fCoords),
            fOwnerComponent->GetUnknownEntry()))
      process = Ref<IQZProgressTrackerProcess>(session);
  slot->Start(std::move(process), *fCoords, version, needPrepare);
}

// Asks the active slots of older versions to end. True means the count is zero and the rows may be
// rewritten now; false means that some slot still uses them.
bool TQZDetailing::CancelStaleSlots() {
  const int64_t version = fVersion.load();
  for (auto& slot : fSlots) {
    if (slot->Version() == version || slot->State() == 0) continue;
    if (slot->Finish(false)) return fActiveViewCount.load() == 0;
  }
  return false;
}

bool TQZDetailing::OnFinished(bool finished) {
  // fetch_sub returns the count before the subtraction, so 1 means that this was the last active
  // slot.
  const bool last = fActiveViewCount.fetch_sub(1) == 1;
  // The end of a cancelled run: the last one on the old rows lets new rows be prepared, and any
  // one frees its slot for the chosen kind.
  if (finished) {
    std::lock_guard guard(fLock);
    Refresh();
  }
  return last;
}

void TQZDetailing::OnStatusChange(TQZEmbeddedViewManager* slot, bool dataPrepared,
                                  bool engineChanged, bool notCompleted) {
  // A cancelled run and a failed one both report mnsInactiveError; StatusError tells them apart,
  // as a cancelled one stores no text.
  const TQZModelNodeStatus status = notCompleted ? mnsInactiveError : mnsActive;
  const TQZDetailingType type = DetailingTypeOfSlot(slot->Index());
  const int64_t version = slot->Version();
  Ref<TQZDetailingViewStatusChangeDelegateConnectionPoint> held;
  {
    std::lock_guard guard(fPointLock);
    // The reference is taken under the lock and used after it, so a handler may itself ask for the
    // connection point.
    held = Ref<TQZDetailingViewStatusChangeDelegateConnectionPoint>(fPoint);
  }
  if (held) {
    if (held->SubscriptionCount() > 0) {
      Ref<IQZModelComponent> component = slot->Component();
      Ref<IQZModelComponentEngine> engine = component ? component->get_Engine() : nullptr;
      held->Notify(type, version, engine.get(), engineChanged, status);
    }
  }
  // The kind may have been switched while the rows were being prepared. That Refresh could not
  // start the other slot, as the count was 1 and the running slot had the current version, so it
  // is repeated now that the rows can be shared.
  if (dataPrepared) {
    std::lock_guard guard(fLock);
    if (SlotOfDetailingType(fType) != slot->Index()) Refresh();
  }
}

// Fills the filtered source for one version, on the run's thread. False means there is no filter
// or the controller filled nothing; exceptions from the controller pass through.
bool TQZDetailing::OnPrepareData(const TQZDetailingCoords& coords, int64_t version,
                                 IQZProgressTrackerProcess* process) {
  TQZFilteredDataSource* filtered;
  {
    std::lock_guard guard(fLock);
    // The plain pointer lasts for the whole run, since Clear and DoDispose stop the slots before
    // they reset the filter.
    filtered = fFilteredDataSource.get();
  }
  if (!filtered) return false;
  if (filtered->Active()) filtered->Close();
  Ref<TQZBaseIntCachedArray> rows;
  NewBaseIntArray(rows);
  bool filled = false;
  try {
    filled = fController && fController->FillDetailingRows(coords, *rows, process);
  } catch (...) {
    std::lock_guard guard(fLock);
    // The coordinates are dropped only if they are still the ones that failed: when version 5
    // fails after 6 was selected, those of 6 stay.
    if (fVersion.load() == version) fCoords->Assign(nullptr);
    throw;
  }
  if (!filled) {
    std::lock_guard guard(fLock);
    if (fVersion.load() == version) fCoords->Assign(nullptr);
    return false;
  }
  filtered->SetRowIndexes(rows.get());
  filtered->Open();
  std::lock_guard guard(fLock);
  // Set after the source is open, so the other slot is not started on rows that are still being
  // replaced.
  fPreparedVersion = version;
  return true;
}

// ---------------------------------------------------------------------------------------
// Rows

void TQZDetailingRowCoords::Assign(const TQZDetailingCoords* other) {
  // Null and coordinates of another kind both fail the cast and clear the rows.
  const auto* rows = dynamic_cast<const TQZDetailingRowCoords*>(other);
  if (rows)
    Rows = rows->Rows;
  else
    Rows.clear();
}

TQZRowDetailing::TQZRowDetailing(TQZComponent* owner, IQZDetailingController* controller,
                                 TRowsMapper mapper)
    : TQZForward(owner, controller,
                 [] { return std::unique_ptr<TQZDetailingCoords>(new TQZDetailingRowCoords); }),
      fMapper(std::move(mapper)) {}

// Checks and maps the rows before selecting them, so a bad row raises an error and leaves the
// current selection alone.
void TQZRowDetailing::Select(const std::vector<int64_t>& Rows, int64_t Version) {
  TQZDetailingRowCoords coords;
  coords.Rows = Rows;
  int64_t count = 0;
  // The mapper changes the copied rows in place, sets the row count and returns the index of the
  // first bad row, or a negative number. Without a mapper just an empty list passes.
  const int64_t bad = fMapper ? fMapper(coords.Rows, count) : (Rows.empty() ? -1 : 0);
  // The error names the caller's value, not the mapped one. Example: with a count of 10 and rows 3
  // and 12, index 1 reports 12 against the range 0 to 9. The max keeps the upper bound at 0 for an
  // empty source.
  if (bad >= 0)
    CreateRangeError64(this, "Rows", Rows[static_cast<size_t>(bad)], 0,
                       std::max<int64_t>(count - 1, 0))
        ->Raise();
  SelectCoords(coords, Version);
}

// ---------------------------------------------------------------------------------------

QZ_PUBLISHED_PROPERTIES(
    TQZDetailing,
    ::qz::Prop<&TQZDetailing::GetShow, &TQZDetailing::SetShow>("Show").Default(false).Caption(
        "Отображать детализацию"),
    ::qz::Prop<&TQZDetailing::GetDetailingType, &TQZDetailing::SetDetailingType>("DetailingType")
        .Default(dtBrowse)
        .Caption("Способ детализации"),
    ChildElement<&TQZDetailing::LoadTableSlot, &TQZDetailing::SaveTableSlot>(
        kDetailingTableSlotElement, &TQZEmbeddedViewManager::SchemeType, false, true)
        .Caption(kDetailingTableCaption),
    ChildElement<&TQZDetailing::LoadStatisticsSlot, &TQZDetailing::SaveStatisticsSlot>(
        kDetailingStatisticsSlotElement, &TQZEmbeddedViewManager::SchemeType, false, true)
        .Caption(kDetailingStatisticsCaption))

namespace {
constexpr std::string_view kTypeCaptions[] = {"Table", "Form", "Statistics"};
}

void RegisterDetailing() {
  RegisterEnumDescriptions(EnumInfoOf<TQZDetailingType>(), "Detailing Type", kTypeCaptions);
  RegisterSchemeClass(gSlotSchemeReg);
  RegisterPublishedClass<TQZDetailing>();
}

// The steps that may throw are caught one by one, so a failure in the first does not keep the
// scheme cell and the enum captions from being released, and nothing escapes the noexcept
// function.
void FinalizeDetailing() noexcept {
  try {
    ReleasePublishedClassTypes<TQZDetailing>();
  } catch (...) {
  }
  gSlotSchemeCell.Clear();
  try {
    UnregisterEnumDescriptions(EnumInfoOf<TQZDetailingType>());
  } catch (...) {
  }
}

}  // namespace qz
