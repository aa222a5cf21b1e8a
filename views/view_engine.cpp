/*
 * Runs a view's computations when a client asks, stops them when the results are released, finds
 * the input table they read and sends the view's log lines to two places. Two locks divide the
 * work: fComputeLock is held for a whole computation, while fProcessLock guards the stored process
 * pointer and is held briefly, so a release can reach the process while the computation still
 * runs. The prepared flag is atomic and is read without either lock. The vendors at the end
 * describe an input under the same name constant that the engine's constructor gives its port.
 */
#include "views/view_engine.h"

#include <utility>

#include "core/text/format.h"
#include "core/threads/progress_process.h"
#include "core/threads/thread_context.h"
#include "model/engines/dataset_engine.h"
#include "model/ports/port_defs.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// TQZViewNodeLogger

void TQZViewNodeLogger::Take(TQZLogLevel level, std::string_view fmt, TQZLogArgs args) noexcept {
  // An empty message is dropped here, but the callers still pass it to the installed logger.
  if (level < llInfo || fmt.empty()) return;
  TQZLogRecordSink* sink = FindCurrentContext<TQZLogRecordSink>();
  if (!sink) return;
  const TQZLogLevel shown = level < llHint ? llHint : level;
  // A format that fails gives the console the bare format.
  std::string text;
  try {
    // Without arguments the text is taken literally, so a percent sign in a message from Log is
    // not read as a format directive.
    text = args.empty() ? std::string(fmt) : Format(fmt, args);
  } catch (...) {
    // Copying the bare format can throw too, when memory runs out. This method is noexcept, so a
    // second exception that got out would end the program.
    try {
      text.assign(fmt);
    } catch (...) {
      return;
    }
  }
  sink->TakeLogRecord(shown, text, {});  // noexcept
}

void TQZViewNodeLogger::Log(TQZLogLevel level, std::string_view msg) {
  Take(level, msg, {});
  if (Ref<IQZLogger> installed = GetLogger()) installed->Log(level, msg);
}

void TQZViewNodeLogger::LogFmt(TQZLogLevel level, std::string_view fmt, TQZLogArgs args) {
  Take(level, fmt, args);
  if (Ref<IQZLogger> installed = GetLogger()) installed->LogFmt(level, fmt, args);
}

void TQZViewNodeLogger::LogFmtEx(TQZLogLevel level, std::string_view fmt, TQZLogArgNames argNames,
                                 TQZLogArgs args) {
  Take(level, fmt, args);
  if (Ref<IQZLogger> installed = GetLogger()) installed->LogFmtEx(level, fmt, argNames, args);
}

void TQZViewNodeLogger::LogException(TQZLogLevel level, std::string_view msg,
                                     const std::exception* e) {
  if (Ref<IQZLogger> installed = GetLogger()) installed->LogException(level, msg, e);
}

void TQZViewNodeLogger::Flush() {
  if (Ref<IQZLogger> installed = GetLogger()) installed->Flush();
}

// ---------------------------------------------------------------------------------------
// TQZModelViewAsyncEngine

Ref<IQZProgressTrackerProcess> TQZModelViewAsyncEngine::GetViewProcess() {
  {
    // The lock is left before a process is looked up or started below, so that work does not run
    // under it. Two threads can therefore both pass this check; the second check settles which
    // process is kept.
    std::lock_guard guard(fProcessLock);
    if (fViewProcess) return fViewProcess;
  }
  // The execution process is returned without being stored, so CancelViewProcess and
  // ClearViewProcess do not touch it.
  if (Ref<IQZProgressTrackerProcess> running = GetExecutionContext()) return running;
  Ref<IQZProgressTrackerProcess> made;
  StartProcess(made, ProcessCaption());
  if (!made) return nullptr;
  Ref<IQZProgressTrackerProcess> stored;
  bool won = false;
  {
    // Example: threads A and B both find no process and make P1 and P2. A stores P1; B then finds
    // the field set, leaves won false and returns P1, and does not start P2 here.
    std::lock_guard guard(fProcessLock);
    if (!fViewProcess) {
      fViewProcess = made;  // a losing duplicate is released below
      won = true;
    }
    stored = fViewProcess;
  }
  // Processing from now on: its percent is its steps' (the filter's, the sort's), which a
  // client following the computation's work item reads; it ends with the computation.
  if (won) made->StartProcess(0);
  // A computation that began after the results were released stops at its first check.
  if (!Prepared()) CancelViewProcess();
  // A process cancelled just above is still returned, so the computation learns of the cancel from
  // its next step and not from a nil.
  return stored;
}

void TQZModelViewAsyncEngine::CancelViewProcess() {
  Ref<IQZProgressTrackerProcess> process;
  {
    // The pointer is copied and the cancel made outside the lock, because fProcessLock is not
    // recursive and a cancel that led back into these methods would deadlock. The copy keeps the
    // process alive if a finishing computation clears the field meanwhile.
    std::lock_guard guard(fProcessLock);
    process = fViewProcess;
  }
  if (!process) return;
  if (Ref<IQZProgressTrackerProcessControl> control =
          process.As<IQZProgressTrackerProcessControl>())
    control->Cancel();
}

void TQZModelViewAsyncEngine::ClearViewProcess() {
  Ref<IQZProgressTrackerProcess> gone;
  {
    // Taking the process out of the field under the lock lets one caller complete it.
    // ReleaseResults calls this again after the computation's own final step, and that second call
    // must find nothing to do.
    std::lock_guard guard(fProcessLock);
    gone = std::move(fViewProcess);
  }
  // Completed, or cancelled when its cancel was asked for.
  if (gone) CompleteUnlessEnded(gone.get());
}

void TQZModelViewAsyncEngine::PrepareExecute() {
  fPrepared.store(true, std::memory_order_release);
  TQZModelViewEngine::PrepareExecute();
}

void TQZModelViewAsyncEngine::ReleaseResults() {
  // Lowering the flag first also covers a computation that holds the lock but has no process yet:
  // the cancel below finds nothing, and GetViewProcess then sees the flag down and cancels the
  // process it has just made.
  fPrepared.store(false, std::memory_order_release);
  std::unique_lock lock(fComputeLock, std::try_to_lock);
  if (!lock.owns_lock()) {
    // A computation runs: it is told to stop, and the data goes once it has left.
    CancelViewProcess();
    // This blocks until the computation has left, so ReleaseResults must not be called from inside
    // a computation on the same thread.
    lock.lock();
  }
  ClearViewData();
  ClearViewProcess();
}

void TQZModelViewAsyncEngine::DoDispose() {
  // Ends a process left by a GetViewProcess call outside RunViewComputation, which has no final
  // step to end it.
  ClearViewProcess();
  TQZModelViewEngine::DoDispose();
}

// ---------------------------------------------------------------------------------------
// TQZModelViewDataSourceEngine

bool ViewInputDefined(TQZTuneDataSourceEngineInputPort* port) {
  // A socket without a link already carries a tuned source, so its input is what tells whether a
  // table is connected. A null port gives false.
  Ref<IQZTuneDataSource> tuned = port ? port->get_TuneDataSource() : nullptr;
  return tuned && tuned->get_InputDataSource();
}

TQZModelViewDataSourceEngine::TQZModelViewDataSourceEngine(IQZModelComponentEngineVendor* vendor)
    : TQZForward(vendor), fInputPort(NewPort<TQZTuneDataSourceEngineInputPort>()) {
  InputPortItems()->AddPortItem(kViewDataSourcePortName, kViewDataSourcePortCaption,
                                static_cast<IQZTuneDataSourceEngineInputPort*>(fInputPort));
}

void TQZModelViewDataSourceEngine::Verify() {
  if (!ViewInputDefined(fInputPort)) CreateError(SNoInputDataSet)->Raise();
}

Ref<IQZDataSource> TQZModelViewDataSourceEngine::get_DataSource() {
  // Nothing connected: the socket's tuned source has no input.
  Ref<IQZTuneDataSource> tuned = get_TuneDataSource();
  if (!tuned || !tuned->get_InputDataSource()) return nullptr;
  return Ref<IQZDataSource>(static_cast<IQZDataSource*>(tuned.get()));
}

Ref<IQZTuneDataSource> TQZModelViewDataSourceEngine::get_TuneDataSource() {
  return fInputPort ? fInputPort->get_TuneDataSource() : nullptr;
}

void TQZModelViewDataSourceEngine::CacheDataSource() {
  // The port is read before the lock is taken. With nothing connected this stores nil and so drops
  // the table kept before.
  Ref<IQZDataSource> current = get_DataSource();
  std::lock_guard guard(fCacheLock);
  fCachedDataSource = std::move(current);
}

Ref<IQZDataSource> TQZModelViewDataSourceEngine::CachedDataSource() const {
  std::lock_guard guard(fCacheLock);
  return fCachedDataSource;
}

void TQZModelViewDataSourceEngine::ReleaseResults() {
  // The inherited release returns after a running computation has left, so the cached table is not
  // taken away in the middle of one.
  TQZModelViewAsyncEngine::ReleaseResults();
  // Declared before the guard and so destroyed after it: the reference to the table is released
  // once fCacheLock is free.
  Ref<IQZDataSource> gone;
  std::lock_guard guard(fCacheLock);
  gone = std::move(fCachedDataSource);
}

// ---------------------------------------------------------------------------------------
// Vendors

Ref<IQZTuneColumnDefsVendor> ModelViewTuneColumnDefsVendor() {
  Ref<IQZCommonTuneColumnDefsVendor> shared =
      FindColumnDefsVendor<TQZModelViewTuneColumnDefsVendor>(TQZContextUsageTypes::FromBits(8),
                                                             false);
  return shared ? Ref<IQZTuneColumnDefsVendor>(shared.get()) : nullptr;
}

void TQZModelViewEngineVendor::GetGroupTypes(std::vector<const TQZTypeInfo*>& types) {
  TQZModelComponentEngineVendor::GetGroupTypes(types);
  types.push_back(TypeInfoOf<IQZModelViewVendorDefaultGroup>());
}

Ref<IQZTuneColumnDefsVendor> TQZModelViewDataSourceEngineVendor::CreateColumnDefsVendor() {
  return ModelViewTuneColumnDefsVendor();
}

void TQZModelViewDataSourceEngineVendor::ConfigureDataSourceSocketDef(
    IQZTuneDataSourceSocketDefBuilder* builder) {
  // The vendor comes from a virtual method, so a view kind can change its column rules by
  // overriding CreateColumnDefsVendor alone.
  builder->set_ColumnDefsVendor(CreateColumnDefsVendor().get());
}

void TQZModelViewDataSourceEngineVendor::BuildDefinitions(
    IQZModelInputSocketDefItemsBuilder* inputs, IQZModelOutputSocketDefItemsBuilder* outputs,
    IQZModelElementCouplerDefItemsBuilder* couplers,
    IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) {
  TQZModelViewEngineVendor::BuildDefinitions(inputs, outputs, couplers, socketCouplers);
  engines::AddVendorCouplerDef(couplers, IQZTuneColumnDefsVendorCouplerDefVendor::IID,
                               static_cast<IQZModelComponentEngineVendor*>(this), inputs,
                               kViewDataSourcePortName);
}

void TQZModelViewDataSourceEngineVendor::BuildSocketDefs(
    IQZModelInputSocketDefItemsBuilder* inputs, IQZModelOutputSocketDefItemsBuilder* /*outputs*/,
    IQZModelComponentSocketCouplerDefItemsBuilder* /*socketCouplers*/) {
  Ref<IQZModelInputSocketDefVendor> found;
  ModelInputSocketDefVendorsLocator()->GetObject(IQZTuneDataSourceSocketDefVendor::IID, found);
  Ref<IQZTuneDataSourceSocketDefVendor> tuneVendor =
      QueryInterfaceOrRaise<IQZTuneDataSourceSocketDefVendor>(found);
  Ref<IQZTuneDataSourceSocketDefBuilder> def =
      tuneVendor->GetTuneDataSourceSocketDefFactory()->CreateTuneDataSourceSocketDef();
  // This virtual call comes before the definition is attached to the input below, so the settings
  // of an override are already in it by then.
  ConfigureDataSourceSocketDef(def.get());
  Ref<IQZModelInputSocketDefItemBuilder> source = inputs->get_Add();
  source->set_Name(kViewDataSourcePortName);
  source->set_DisplayName(kViewDataSourcePortCaption);
  source->set_SocketDef(def.As<IQZModelSocketDef>().get());
}

}  // namespace qz
