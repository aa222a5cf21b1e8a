/*
 * Runs one table import from opening the source to closing it, and keeps the import's context in
 * step with the columns of the table it fills. SyncPorts subscribes to the table; its announcement
 * reaches ColumnsBorn through a sink and replaces the context, and Execute reads with that context
 * or makes one itself. Import then goes through OpenContext, ReadData, ReadRows and FinishImport,
 * between BeginReadProgress and EndReadProgress for the reading part. Cancellation travels through
 * one atomic flag that the process's cancel event sets and the row loop polls. The subscriptions
 * hold the engine by raw pointer, so DoDispose has to end them before the engine goes.
 */
#include "model/engines/import_engine.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "config/published_props.h"
#include "core/errors/except_utils.h"
#include "core/events/delegates.h"
#include "core/log/log.h"
#include "core/threads/progress_process.h"
#include "core/threads/progress_types.h"

namespace qz {

namespace {

// A nil process counts as not cancelled, so an import without progress tracking runs to its end.
bool IsCancelled(IQZProgressTrackerProcess* process) {
  if (!process) return false;
  const TQZProgressTrackerProcessStatus s = process->GetStatus();
  return s == ptpsExplicitCanceled || s == ptpsParentCanceled;
}

// Nil for a nil parent, which lets the callers pass the result on without asking whether progress
// is tracked.
Ref<IQZProgressTrackerProcess> ChildProcess(IQZProgressTrackerProcess* parent,
                                            const std::string& caption) {
  Ref<IQZProgressTrackerProcess> child;
  if (parent) parent->AddChildProcess(child, caption, 0, nullptr);
  return child;
}

// These tables are views of string literals with static storage, so they stay valid after
// RegisterImportEngines has returned.
constexpr std::string_view kCacheStringsModeCaptions[] = {"Disable", "Custom", "Auto"};
constexpr std::string_view kTextFileCaptionTypeCaptions[] = {"No header row", "Fields names",
                                                             "Fields captions"};
constexpr std::string_view kTextFileFormatTypeCaptions[] = {"With separators", "Fixed width"};
constexpr std::string_view kFileInfoColumnsTypeCaptions[] = {"None",
                                                             "File name",
                                                             "Relative path",
                                                             "Absolute path",
                                                             "File name, File time",
                                                             "Relative path, File time",
                                                             "Absolute path, File time"};

}  // namespace

// The port name doubles as its caption here.
TQZImportModelComponentEngine::TQZImportModelComponentEngine(IQZModelComponentEngineVendor* vendor)
    : TQZImportModelComponentEngine(vendor, kImportConnectionPortName, kImportConnectionPortName) {}

// Both ports exist before the first item is added, because the items take them as they are. The
// calls fix the order of the inputs: the connection first, then the control variables.
TQZImportModelComponentEngine::TQZImportModelComponentEngine(IQZModelComponentEngineVendor* vendor,
                                                             std::string_view connectionName,
                                                             std::string_view connectionCaption)
    : TQZForward(vendor),
      fConnectionPort(NewPort<TQZConnectionEngineInputPort>()),
      fDataSetPort(NewPort<TQZDataSetColumnsMappingEngineOutputPort>()) {
  InputPortItems()->AddPortItem(connectionName, connectionCaption,
                                static_cast<IQZConnectionEngineInputPort*>(fConnectionPort));
  CreateControlVariablesPort(true);
  OutputPortItems()->AddPortItem(
      "DataSet", "Data set",
      static_cast<IQZModelEngineOutputPort*>(
          static_cast<IQZColumnsMappingEngineOutputPort*>(fDataSetPort)));
}

// ---------------------------------------------------------------------------------------
// TQZImportContext

TQZImportContext::~TQZImportContext() { delete fColumnIndexes.load(std::memory_order_acquire); }

// Gives one entry per proxy column; a column without info gets -1. Three columns with targets 0,
// no info and 2 give {0, -1, 2}. The first published vector is kept until the context is
// destroyed, so returned references stay valid that long, and later changes of the column infos
// are not seen by this context.
const std::vector<int32_t>& TQZImportContext::BuildColumnIndexes() {
  if (const std::vector<int32_t>* built = fColumnIndexes.load(std::memory_order_acquire))
    return *built;
  auto made = std::make_unique<std::vector<int32_t>>();
  const int32_t n = fProxyColumns ? fProxyColumns->get_Count() : 0;
  made->reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    Ref<IQZProxyColumnInfo> info = fProxyColumns->ProxyColumnInfoAt(i);
    made->push_back(info ? info->get_TargetColumnIndex() : -1);
  }
  std::vector<int32_t>* expected = nullptr;
  // On success the atomic pointer takes over the vector, hence the release. On failure expected
  // has been loaded with the winner's pointer, and made frees the losing copy on return.
  if (fColumnIndexes.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel))
    return *made.release();
  return *expected;  // another reader published first; ours goes
}

int32_t TQZImportContext::GetProxyColumnCount() {
  return static_cast<int32_t>(BuildColumnIndexes().size());
}

int32_t TQZImportContext::GetColumnIndex(int32_t ProxyColumnIndex) {
  const std::vector<int32_t>& indexes = BuildColumnIndexes();
  const int32_t n = static_cast<int32_t>(indexes.size());
  // With no proxy columns n is 0, so every index is out of range, 0 included.
  if (ProxyColumnIndex < 0 || ProxyColumnIndex >= n)
    CreateIndexError(nullptr, "ProxyColumnIndex", ProxyColumnIndex, 0, n - 1)->Raise();
  return indexes[static_cast<size_t>(ProxyColumnIndex)];
}

const std::vector<int32_t>& TQZImportContext::GetColumnIndexes() { return BuildColumnIndexes(); }

// ---------------------------------------------------------------------------------------
// Announced columns

// Held by the table's connection point; forwards to the engine until the engine goes.
class TQZImportModelComponentEngine::TColumnsBornSink
    : public TQZImplements<TQZInterfacedObject, IQZProxyColumnsBornDelegate> {
  // The connection point may hold this object longer than the engine lives, so the engine is
  // reached through an atomic pointer that Drop clears. After that Invoke does nothing and leaves
  // Changed as the caller set it.
  QZ_CLASS(TColumnsBornSink, TQZInterfacedObject)

 public:
  explicit TColumnsBornSink(TQZImportModelComponentEngine* engine) : fEngine(engine) {}
  void Invoke(IQZProxyColumnInfosBuilder* Builder, TQZGenerateProxyMode Mode,
              bool& Changed) override {
    if (TQZImportModelComponentEngine* e = fEngine.load(std::memory_order_acquire))
      e->ColumnsBorn(Builder, Mode, Changed);
  }
  void Drop() noexcept { fEngine.store(nullptr, std::memory_order_release); }

 private:
  std::atomic<TQZImportModelComponentEngine*> fEngine;
};

// Subscribes afresh on each call, since the port may have another table behind it than last time.
// A disposed engine stops after the inherited step and takes no new subscription.
void TQZImportModelComponentEngine::SyncPorts() {
  TQZControlVariablesModelComponentEngine::SyncPorts();
  if (IsDisposed()) return;
  Ref<IQZDataSet> table = GetDataSet();
  Ref<IQZProxyColumnsBornConnectionPoint> point = table ? table->get_OnProxyColumnsBorn() : nullptr;
  // Ended before the new point is looked at, so an engine whose port has lost its table does not
  // go on listening to the old one.
  if (fColumnsBornCookie) UnadviseCookie(fColumnsBornCookie, true);
  fColumnsBornCookie = nullptr;
  if (!point) return;
  // One sink serves all later subscriptions. fColumnsBornSink owns it, while the raw
  // fColumnsBornTarget gives DoDispose access to Drop, which the delegate interface does not show.
  if (!fColumnsBornSink) {
    Ref<TColumnsBornSink> sink = Make<TColumnsBornSink>(this);
    fColumnsBornTarget = sink.get();
    fColumnsBornSink =
        Ref<IQZProxyColumnsBornDelegate>(static_cast<IQZProxyColumnsBornDelegate*>(sink.get()));
  }
  fColumnsBornCookie = point->Advise(fColumnsBornSink.get());
}

// Leaves a context behind whatever the kind does, and Execute relies on that when it dereferences
// it. Without a table the base's context has no proxy columns.
void TQZImportModelComponentEngine::CreateContext(IQZProxyColumnInfosBuilder* columns,
                                                  TQZGenerateProxyMode mode,
                                                  IQZProgressTrackerProcess* process,
                                                  std::unique_ptr<TQZImportContext>& context,
                                                  bool& result) {
  DoCreateContext(columns, mode, process, context, result);
  if (!context) {
    Ref<IQZDataSet> table = GetDataSet();
    context = std::make_unique<TQZImportContext>(table ? table->get_ProxyColumnInfos() : nullptr);
  }
}

void TQZImportModelComponentEngine::ColumnsBorn(IQZProxyColumnInfosBuilder* columns,
                                                TQZGenerateProxyMode mode, bool& result) {
  // A run reading with the old context keeps it until it ends.
  if (fImporting && fContext) fRetiredContexts.push_back(std::move(fContext));
  // Must be empty before CreateContext: the kind expects a nil context, and a leftover one would
  // pass for the kind's own and keep the old column mapping.
  fContext.reset();
  // Set before the kind runs, so that DoCreateContext can still overrule it.
  result = ColumnsBornResult();
  fDataSetPort->SetKeepColumnDefs(DataSetPortFlag());
  Ref<IQZProgressTrackerProcess> process = GetExecutionContext();
  CreateContext(columns, mode, process.get(), fContext, result);
  // Tried on each announcement until one subscription succeeds, then not again.
  if (InvalidateOnDisconnect() && !fDisconnectSubscribed) SubscribeDisconnect();
}

void TQZImportModelComponentEngine::SubscribeDisconnect() {
  Ref<IQZConnection> connection = GetConnection();
  Ref<IQZNotifyDelegateConnectionPoint> point =
      connection ? connection->get_OnDisconnect() : nullptr;
  if (!point) return;  // subscribed on a later announcement that finds a connection
  // Held raw: the subscription ends before the engine goes.
  fDisconnectSink = TQZUniversalDelegateHelper<IQZNotifyDelegate>::New(
      static_cast<TQZObject*>(this),
      [](void* target) {
        // The target went in as a TQZObject*, so it has to leave void* as the same type before the
        // downcast; with several bases the two addresses may differ.
        static_cast<TQZImportModelComponentEngine*>(static_cast<TQZObject*>(target))
            ->InvalidateDataSet();
      },
      udmNoReference);
  fDisconnectCookie = point->Advise(fDisconnectSink.get());
  fDisconnectSubscribed = true;
}

void TQZImportModelComponentEngine::set_CacheStringsMode(TQZCacheStringsMode Value) {
  // exchange stores the value and returns the old one in a single atomic step, so setting the
  // value already held announces nothing.
  if (fCacheStringsMode.exchange(Value) != Value) Changed();
}

void TQZImportModelComponentEngine::set_StringCacheMaxSize(int64_t Value) {
  if (fStringCacheMaxSize.exchange(Value) != Value) Changed();
}

// In csmManual a size of 0 or less turns the cache off, yet the size is still handed back: 500
// gives (true, 500), 0 gives (false, 0). In csmAuto the stored size is ignored, and an unknown
// mode is treated the same way.
void TQZImportModelComponentEngine::ChooseStringCache(bool& enabled, int64_t& maxSize) {
  const int64_t size = fStringCacheMaxSize.load();
  switch (fCacheStringsMode.load()) {
    case csmOff:
      enabled = false;
      maxSize = 0;
      break;
    case csmManual:
      enabled = size > 0;
      maxSize = size;
      break;
    case csmAuto:
    default:
      enabled = true;
      maxSize = kDefaultStringCacheMaxSize;
      AdjustAutoStringCache(enabled, maxSize);
      break;
  }
}

Ref<IQZConnection> TQZImportModelComponentEngine::GetConnection() {
  return fConnectionPort ? fConnectionPort->get_Connection() : nullptr;
}

// Nil when the port has no output socket or the socket does not offer a data set; the callers in
// this class check for that.
Ref<IQZDataSet> TQZImportModelComponentEngine::GetDataSet() {
  if (!fDataSetPort) return nullptr;
  Ref<IQZModelOutputSocket> socket = fDataSetPort->GetOutputSocket();
  auto out = socket ? socket.As<IQZDataSetOutputSocket>() : Ref<IQZDataSetOutputSocket>();
  return out ? out->get_DataSet() : nullptr;
}

bool TQZImportModelComponentEngine::IsDataSetSyncRequired() {
  return fDataSetPort && fDataSetPort->SyncRequired();
}

void TQZImportModelComponentEngine::InvalidateDataSet() {
  if (fDataSetPort) fDataSetPort->Invalidate();
}

void TQZImportModelComponentEngine::Execute() {
  Ref<IQZProgressTrackerProcess> process = GetExecutionContext();
  // A context left by an announcement or an earlier run is used again, after CloseContext has
  // reset it.
  if (!fContext) {
    bool result = false;
    CreateContext(nullptr, gpmGenerate, process.get(), fContext, result);
  }
  // Bound to the object, not to fContext: an announcement during the run moves fContext into
  // fRetiredContexts and puts a new one in its place, while this reference stays valid.
  TQZImportContext& context = *fContext;
  fImporting = true;
  try {
    Import(context);
  } catch (...) {
    // Closed before the retired contexts are cleared, because the run's context may be among them
    // by now. The exception then goes on without the process being completed here.
    CloseContext(context);
    fImporting = false;
    fRetiredContexts.clear();
    throw;
  }
  CloseContext(context);
  fImporting = false;
  fRetiredContexts.clear();
  CompleteUnlessEnded(process.get());
}

void TQZImportModelComponentEngine::Import(TQZImportContext& context) {
  Ref<IQZProgressTrackerProcess> process = GetExecutionContext();
  const std::string openCaption = GetOpenCaption();
  Ref<IQZProgressTrackerProcess> openProcess =
      openCaption.empty() ? nullptr : ChildProcess(process.get(), openCaption);
  const std::string readCaption = GetReadCaption();
  // The reading gets a child process when the run's process already has one, such as the opening,
  // or when there is a caption for it. Otherwise the run's own process does the reading, and it is
  // then completed before FinishImport is called.
  Ref<IQZProgressTrackerProcess> readProcess =
      process && (process->get_HasChildProcesses() || !readCaption.empty())
          ? ChildProcess(process.get(), readCaption)
          : process;

  Ref<IQZDataSet> dataSet = GetDataSet();
  // Done before the context opens, so the cache settings are in place for the first row. A table
  // without these settings is left as it is.
  if (auto cache = dataSet ? dataSet.As<IQZStringCacheSettings>() : nullptr) {
    bool enabled = false;
    int64_t maxSize = 0;
    ChooseStringCache(enabled, maxSize);
    cache->set_CacheStrings(enabled);
    cache->set_StringCacheMaxSize(maxSize);
  }

  // Stands outside the try below, as no progress subscription exists yet; if it raises, Execute
  // still closes the context.
  OpenContext(context, openProcess.get());
  // This check and the one before FinishImport ask the run's process, not the reading child. A
  // cancel while opening skips the reading; one that has reached the run's process by the end of
  // the reading skips FinishImport.
  if (!IsCancelled(process.get())) {
    BeginReadProgress(context, readProcess.get());
    try {
      ReadData(dataSet.get(), context, readProcess.get());
    } catch (...) {
      // The cancel subscription has to end on this way out too, since it would otherwise outlast
      // the reading.
      EndReadProgress();
      throw;
    }
    EndReadProgress();
    CompleteUnlessEnded(readProcess.get());
  }
  if (!IsCancelled(process.get())) FinishImport(context);
}

void TQZImportModelComponentEngine::ReadData(IQZDataSet* dataSet, TQZImportContext& context,
                                             IQZProgressTrackerProcess* process) {
  // A missing table, or one that offers no writer, gives a nil writer; the source is then still
  // read to its end and its rows counted.
  Ref<IQZDataSetWriter> writer =
      dataSet ? Ref<IUnknown>(dataSet).As<IQZDataSetWriter>() : Ref<IQZDataSetWriter>();
  ReadRows(writer.get(), context, process);
}

void TQZImportModelComponentEngine::ReadRows(IQZDataSetWriter* writer, TQZImportContext& context,
                                             IQZProgressTrackerProcess* process) {
  // Eof is asked before each row, so an empty source appends nothing.
  while (!Eof(context)) {
    if (writer) writer->Append();
    ReadRow(writer, context);
    if (writer) writer->Post();
    // Counted after Post and before the progress step: a row that raises is not counted, while the
    // row after which a cancel is found is. A cancel during the third row leaves three rows and a
    // RowCount of 3.
    ++context.RowCount;
    if (!StepReadProgress(context, process)) {
      if (process) process->CancelProcess(kNoStatuses);
      break;
    }
  }
}

void TQZImportModelComponentEngine::BeginReadProgress(TQZImportContext& /*context*/,
                                                      IQZProgressTrackerProcess* process) {
  // Drops a subscription left by an earlier start. The fields are then reset before the new one is
  // made, because clearing the flag afterwards could wipe out a cancel just received. With a nil
  // process the reset is all that happens.
  EndReadProgress();
  fReadProgress.Cancelled.store(false, std::memory_order_relaxed);
  fReadProgress.Rows = 0;
  fReadProgress.StrideStep = 1;
  if (!process) return;
  process->StartInfiniteProcess(kReadProgressTimeout);
  fReadProgress.Activity = ProcessActivityCounter(process);
  Ref<IQZNotifyDelegateConnectionPoint> point;
  process->get_OnCancel(point);
  if (point) {
    fReadProgress.Sink = TQZUniversalDelegateHelper<IQZNotifyDelegate>::New(
        static_cast<TQZObject*>(this),
        [](void* target) {
          static_cast<TQZImportModelComponentEngine*>(static_cast<TQZObject*>(target))
              ->fReadProgress.Cancelled.store(true, std::memory_order_relaxed);
        },
        udmNoReference);
    // Advised before the process is asked about an earlier cancel; in the reverse order a cancel
    // falling between the two would be missed.
    fReadProgress.Cookie = point->Advise(fReadProgress.Sink.get());
  }
  // A cancel requested before the subscription.
  if (CancelAsked(process)) fReadProgress.Cancelled.store(true, std::memory_order_relaxed);
}

bool TQZImportModelComponentEngine::StepReadProgress(TQZImportContext& /*context*/,
                                                     IQZProgressTrackerProcess* process) {
  if (fReadProgress.Activity) fReadProgress.Activity->fetch_add(1, std::memory_order_relaxed);
  // Rows 1 to 1023 of a stride leave the process itself alone and the 1024th steps it. A process
  // that offers no cancel event is therefore found cancelled only at a stride's end, through a
  // false Step.
  if (++fReadProgress.Rows == kReadProgressStride) {
    fReadProgress.Rows = 0;
    if (process && !process->Step(fReadProgress.StrideStep))
      fReadProgress.Cancelled.store(true, std::memory_order_relaxed);
  }
  return !fReadProgress.Cancelled.load(std::memory_order_relaxed);
}

// Cuts the run at the stride ends. With 1000 rows already in the stride and a count of 2100 it
// takes 24, 1024, 1024 and 28 rows, steps the process three times and leaves Rows at 28. If the
// second of those steps reports a cancel, it returns false with stepped at 1048. A count of 0
// returns true without looking at the flag.
bool TQZImportModelComponentEngine::StepReadProgressRows(IQZProgressTrackerProcess* process,
                                                         int64_t count, int64_t& stepped) {
  stepped = 0;
  while (stepped < count) {
    // Up to the stride's end: the rows between two steps of the process, one check of the flag
    // (set already, it stops the run after one row, as StepReadProgress does).
    const int64_t n =
        fReadProgress.Cancelled.load(std::memory_order_relaxed)
            ? 1
            : std::min<int64_t>(count - stepped, kReadProgressStride - fReadProgress.Rows);
    if (fReadProgress.Activity)
      fReadProgress.Activity->fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
    stepped += n;
    fReadProgress.Rows += static_cast<uint32_t>(n);
    // Equality is enough: Rows is below the stride when the loop starts, and n never exceeds what
    // is left of it.
    if (fReadProgress.Rows == kReadProgressStride) {
      fReadProgress.Rows = 0;
      if (process && !process->Step(fReadProgress.StrideStep))
        fReadProgress.Cancelled.store(true, std::memory_order_relaxed);
    }
    if (fReadProgress.Cancelled.load(std::memory_order_relaxed)) return false;
  }
  return true;
}

// May be called any number of times, as Import, a new start and disposal each do so without asking
// whether reading is under way. The subscription ends before its delegate is let go, and the
// Cancelled flag keeps its value until the next start.
void TQZImportModelComponentEngine::EndReadProgress() noexcept {
  if (fReadProgress.Cookie) UnadviseCookie(fReadProgress.Cookie, true);
  fReadProgress.Cookie = nullptr;
  fReadProgress.Sink = nullptr;
  fReadProgress.Activity = nullptr;
}

void TQZImportModelComponentEngine::ReleaseResults() {
  TQZControlVariablesModelComponentEngine::ReleaseResults();
  // Only reset, not freed: the context with its column mapping remains for a next run that no
  // announcement precedes.
  if (fContext) fContext->Reset();
}

void TQZImportModelComponentEngine::DoDispose() {
  // Comes first, so that an announcement arriving during the rest of the disposal finds no engine.
  // It also has to precede the release of fColumnsBornSink, which may free the object this raw
  // pointer refers to.
  if (fColumnsBornTarget) fColumnsBornTarget->Drop();
  if (fColumnsBornCookie) UnadviseCookie(fColumnsBornCookie, true);
  fColumnsBornCookie = nullptr;
  // The disconnect delegate holds the engine without a reference, so its subscription must not
  // outlive this call.
  if (fDisconnectCookie) UnadviseCookie(fDisconnectCookie, true);
  fDisconnectCookie = nullptr;
  TQZImplements::DoDispose();
  EndReadProgress();
  fContext.reset();
  fColumnsBornSink = nullptr;
  fColumnsBornTarget = nullptr;
  fDisconnectSink = nullptr;
}

// No declared defaults, so both attributes are always written; an absent one keeps the
// engine's default (csmAuto, 2,097,152).
QZ_PUBLISHED_PROPERTIES(
    TQZImportModelComponentEngine, QZ_PROP(CacheStringsMode).Caption("Режим кэширования строк"),
    QZ_PROP_AS(StringCacheMaxSize, Int64).Caption("Максимальный размер кэша строк"))

void RegisterImportEngines() {
  RegisterEnumDescriptions(EnumInfoOf<TQZCacheStringsMode>(), "Cache Strings Mode",
                           TQZCaptionTable(kCacheStringsModeCaptions));
  RegisterEnumDescriptions(EnumInfoOf<TQZTextFileCaptionType>(), "Column Headers",
                           TQZCaptionTable(kTextFileCaptionTypeCaptions));
  RegisterEnumDescriptions(EnumInfoOf<TQZTextFileFormatType>(), "Type for Data Format",
                           TQZCaptionTable(kTextFileFormatTypeCaptions));
  RegisterEnumDescriptions(EnumInfoOf<TQZFileInfoColumnsType>(), "File info",
                           TQZCaptionTable(kFileInfoColumnsTypeCaptions));
  RegisterPublishedClass<TQZImportModelComponentEngine>();
}

void FinalizeImportEngines() noexcept {
  // Releases the published class types only; the enumeration captions registered above are not
  // withdrawn here.
  ReleasePublishedClassTypes<TQZImportModelComponentEngine>();
}

}  // namespace qz
