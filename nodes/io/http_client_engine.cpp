/*
 * Implements what the HTTP client nodes share: settings guarded by one mutex, a request table
 * fixed for the length of a run, a second output whose columns the engine defines, and a storage
 * for dumped requests. PrepareExecute takes the request table and connects the dump storage, and
 * ReleaseResults gives the table back, after which lookups go to the port again. SyncPorts
 * subscribes to the second output's table, whose announcement leads to AdditionalColumnsBorn and a
 * new import context. Column settings travel the other way, from a plug handed out by
 * DoQueryInterface to ColumnUsage of the engine. The sink and the plug hold plain back pointers to
 * the engine, which DoDispose clears.
 */
#include "nodes/io/http_client_engine.h"

#include <utility>

#include "config/published_props.h"
#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"
#include "core/threads/atomics.h"
#include "model/ports/port_defs.h"
#include "model/ports/tune_dataset_ports.h"
#include "storage/file_storage_common.h"

namespace qz {

namespace {

// Compares and assigns under one lock and tells whether the value differed, so a caller can report
// the change after the lock is released. T is built explicitly because a std::string field is
// given a string_view.
template <class T, class V>
bool StoreLocked(std::mutex& lock, T& field, V&& value) {
  std::lock_guard guard(lock);
  if (field == value) return false;
  field = T(std::forward<V>(value));
  return true;
}

// Returns a copy made while the lock is held, so the caller does not hold a reference to a string
// that another thread may be replacing.
template <class T>
T ReadLocked(std::mutex& lock, const T& field) {
  std::lock_guard guard(lock);
  return field;
}

}  // namespace

TQZHTTPClientBase::TQZHTTPClientBase(IQZModelComponentEngineVendor* vendor)
    : TQZForward(vendor),
      fHeaders(New<TQZHTTPHeadersCollection>(this)),
      fRequestPort(NewPort<TQZTuneDataSourceEngineInputPort>()),
      fAdditionalDataPort(NewPort<TQZDataSetColumnsMappingEngineOutputPort>()) {
  AddPortItems();
}

TQZHTTPClientBase::TQZHTTPClientBase(IQZModelComponentEngineVendor* vendor,
                                     std::string_view connectionName,
                                     std::string_view connectionCaption)
    : TQZForward(vendor, connectionName, connectionCaption),
      fHeaders(New<TQZHTTPHeadersCollection>(this)),
      fRequestPort(NewPort<TQZTuneDataSourceEngineInputPort>()),
      fAdditionalDataPort(NewPort<TQZDataSetColumnsMappingEngineOutputPort>()) {
  AddPortItems();
}

// Called by both constructors, so that they differ only in how the connection is named. The port
// names must match those given to the socket definitions in BuildSocketDefs.
void TQZHTTPClientBase::AddPortItems() {
  InputPortItems()->AddPortItem(kRequestDataSourcePortName, kRequestDataSourcePortCaption,
                                static_cast<IQZTuneDataSourceEngineInputPort*>(fRequestPort));
  OutputPortItems()->AddPortItem(
      kAdditionalDataPortName, kAdditionalDataPortCaption,
      static_cast<IQZModelEngineOutputPort*>(
          static_cast<IQZColumnsMappingEngineOutputPort*>(fAdditionalDataPort)));
  // The handler captures this, so DoDispose has to clear it before it frees the collection.
  fHeaders->OnUpdate = [this](TQZCustomCollection*, TQZCustomCollectionItem*) { Changed(); };
  // A virtual call made during construction stops at this class: an override in a derived engine
  // is not reached from here.
  SetDefaults();
}

// Uses the storing accessor rather than set_ProduceErrorDescs, so a new engine is not marked as
// changed by its own defaults.
void TQZHTTPClientBase::SetDefaults() { SetProduceErrorDescs(true); }

// ---------------------------------------------------------------------------------------
// The columns of "AdditionalData"

// Held by the table's connection point; forwards to the engine until the engine goes.
class TQZHTTPClientBase::TAdditionalColumnsSink
    : public TQZImplements<TQZInterfacedObject, IQZProxyColumnsBornDelegate> {
  QZ_CLASS(TAdditionalColumnsSink, TQZInterfacedObject)

 public:
  explicit TAdditionalColumnsSink(TQZHTTPClientBase* engine) : fEngine(engine) {}
  // Reads the engine pointer once and works with that copy. After Drop the call does nothing and
  // leaves Changed as the caller set it.
  void Invoke(IQZProxyColumnInfosBuilder* Builder, TQZGenerateProxyMode Mode,
              bool& Changed) override {
    if (TQZHTTPClientBase* e = fEngine.load(std::memory_order_acquire))
      e->AdditionalColumnsBorn(Builder, Mode, Changed);
  }
  void Drop() noexcept { fEngine.store(nullptr, std::memory_order_release); }

 private:
  std::atomic<TQZHTTPClientBase*> fEngine;
};

// Moves the subscription to the table the port has now. When the port goes from table A to table
// B, the cookie from A is given up before B is advised, so an announcement of A no longer reaches
// the engine; without a table no subscription is left.
void TQZHTTPClientBase::SyncPorts() {
  TQZImportModelComponentEngine::SyncPorts();
  // The inherited step may find the engine disposed; a subscription made after that would have
  // nobody to end it.
  if (IsDisposed()) return;
  Ref<IQZDataSet> table = fAdditionalDataPort ? fAdditionalDataPort->DataSet() : nullptr;
  Ref<IQZProxyColumnsBornConnectionPoint> point = table ? table->get_OnProxyColumnsBorn() : nullptr;
  if (fAdditionalCookie) UnadviseCookie(fAdditionalCookie, true);
  fAdditionalCookie = nullptr;
  if (!point) return;
  // The sink is made once and serves every later table. The raw fAdditionalTarget exists beside
  // the reference because Drop is not part of the delegate interface.
  if (!fAdditionalSink) {
    Ref<TAdditionalColumnsSink> sink = Make<TAdditionalColumnsSink>(this);
    fAdditionalTarget = sink.get();
    fAdditionalSink =
        Ref<IQZProxyColumnsBornDelegate>(static_cast<IQZProxyColumnsBornDelegate*>(sink.get()));
  }
  fAdditionalCookie = point->Advise(fAdditionalSink.get());
}

// Answers the table's announcement. The result starts as false, so DefineAdditionalDataColumns has
// to set it when it has changed something; the base version leaves it false.
void TQZHTTPClientBase::AdditionalColumnsBorn(IQZProxyColumnInfosBuilder* columns,
                                              TQZGenerateProxyMode mode, bool& result) {
  result = false;
  fAdditionalDataPort->SetKeepColumnDefs(false);
  DefineAdditionalDataColumns(columns, mode, result);
  Ref<IQZDataSet> table = fAdditionalDataPort->DataSet();
  // Built after the columns are defined, so that it covers them. The previous context is destroyed
  // here, so a pointer obtained from AdditionalContext or EnsureAdditionalContext must not be kept
  // across an announcement.
  fAdditionalContext =
      std::make_unique<TQZImportContext>(table ? table->get_ProxyColumnInfos() : nullptr);
}

// Reuses the context of the last announcement, and otherwise makes one over the columns the table
// already has. The engine keeps ownership, and null means there is no table to write to.
TQZImportContext* TQZHTTPClientBase::EnsureAdditionalContext() {
  if (fAdditionalContext) return fAdditionalContext.get();
  Ref<IQZDataSet> table = GetAdditionalDataSet();
  if (!table) return nullptr;
  fAdditionalContext = std::make_unique<TQZImportContext>(table->get_ProxyColumnInfos());
  return fAdditionalContext.get();
}

void TQZHTTPClientBase::BeginReadProgress(TQZImportContext& context,
                                          IQZProgressTrackerProcess* process) {
  // Started with its total first: the inherited open-ended start then leaves it counting.
  if (process) process->StartProcess(RequestCount());
  TQZImportModelComponentEngine::BeginReadProgress(context, process);
}

// ---------------------------------------------------------------------------------------
// The request port's column settings

// The plug of the request port's column-vendor coupler: a part of the engine whose output is
// a new controller vendor of the engine.
class TQZHTTPClientBase::TColumnsPlug
    : public TQZImplements<TQZContainedObject, IQZTuneColumnDefsVendorCouplerPlug> {
  QZ_CLASS(TColumnsPlug, TQZContainedObject)

 public:
  explicit TColumnsPlug(TQZHTTPClientBase* engine)
      : TQZImplements(engine->GetUnknownEntry()), fEngine(engine) {}
  // Makes a new vendor at each call, and answers null once the engine has detached the plug.
  Ref<IUnknown> get_Output() override {
    TQZHTTPClientBase* engine = fEngine.load(std::memory_order_acquire);
    if (!engine) return nullptr;
    Ref<TQZHTTPClientBaseColumnDefsControllerVendor> vendor =
        Make<TQZHTTPClientBaseColumnDefsControllerVendor>(engine, nullptr);
    return Ref<IUnknown>(static_cast<IQZTuneColumnDefsVendor*>(vendor.get()));
  }
  void Detach() noexcept { fEngine.store(nullptr, std::memory_order_release); }

 protected:
  // The plug interfaces are its own; every other one is the engine's.
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override {
    // These must be answered here: the engine's DoQueryInterface passes the coupler plug's IID to
    // this object, so sending it back to the engine would go round without end.
    if (iid == IQZTuneColumnDefsVendorCouplerPlug::IID ||
        iid == IQZModelEngineToSocketCouplerPlug::IID || iid == IQZModelElementCouplerPlug::IID ||
        iid == IQZCouplerPlug::IID || iid == IQZPlug::IID)
      return TQZImplements::DoQueryInterface(iid, obj);
    return Controller() ? Controller()->QueryInterface(iid, obj) : E_NOINTERFACE;
  }

 private:
  std::atomic<TQZHTTPClientBase*> fEngine;  // plain: the engine owns it
};

// Hands out the plug for its one IID; every other request, and any request after disposal, takes
// the inherited path.
HRESULT TQZHTTPClientBase::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  if (iid != IQZTuneColumnDefsVendorCouplerPlug::IID || IsDisposed())
    return TQZImplements::DoQueryInterface(iid, obj);
  try {
    TColumnsPlug* plug = fPlug.load(std::memory_order_acquire);
    if (!plug) {
      // Two threads may both find no plug and each make one. One is published and the other freed
      // by the callback, so the pointer is loaded again rather than taken from the object made
      // here.
      PublishOnce(fPlug, New<TColumnsPlug>(this), [](TColumnsPlug* lost) { lost->Free(); });
      plug = fPlug.load(std::memory_order_acquire);
    }
    return plug ? plug->QueryInterface(iid, obj) : E_NOINTERFACE;
  } catch (...) {
    // The method is noexcept, so an exception from making the plug has to become a result code;
    // leaving the function would end the process.
    return E_UNEXPECTED;
  }
}

void TQZHTTPClientBaseColumnDefsControllerVendor::DoAdjustUsageType(IQZTuneColumnDef* def,
                                                                    TQZUsageType& usage) {
  // The inherited adjustment runs first and its result stands when the engine is of another kind
  // or def is null; otherwise the engine's ColumnUsage replaces it.
  TQZTuneColumnDefsControllerVendor::DoAdjustUsageType(def, usage);
  // Declared outside the if so that it outlives the use of the raw object pointer filled in beside
  // it.
  Ref<IUnknown> hold;
  TQZObject* object = nullptr;
  GetEngine(hold, object);
  if (auto* engine = dynamic_cast<TQZHTTPClientBase*>(object); engine && def)
    usage = engine->ColumnUsage(def->get_Name());
}

void TQZHTTPClientBase::DoDispose() {
  // The sink is cut off before the subscription ends, so an announcement arriving in between does
  // nothing. It also has to come before fAdditionalSink is cleared, since the raw pointer does not
  // keep the sink alive.
  if (fAdditionalTarget) std::exchange(fAdditionalTarget, nullptr)->Drop();
  if (fAdditionalCookie) UnadviseCookie(fAdditionalCookie, true);
  fAdditionalCookie = nullptr;
  fAdditionalSink = nullptr;
  fAdditionalContext.reset();
  // The exchange leaves null behind, so a second pass would not free the plug again. Detach comes
  // first, because holders of the plug may still ask it for its output.
  if (TColumnsPlug* plug = fPlug.exchange(nullptr)) {
    plug->Detach();
    plug->Free();
  }
  if (TQZHTTPHeadersCollection* h = std::exchange(fHeaders, nullptr)) {
    // Without this, an update raised while the collection is freed would call Changed on an engine
    // that is being disposed.
    h->OnUpdate = nullptr;
    h->Free();
  }
  Ref<TQZRootDirectoryChildFileStorage> dump;
  {
    std::lock_guard guard(fLock);
    fRequestDataSource = nullptr;
    // Only moved out under the lock; the reference is dropped after the block, so the storage's
    // teardown does not run while fLock is held.
    dump = std::move(fDumpStorage);
  }
  dump = nullptr;
  TQZImportModelComponentEngine::DoDispose();
}

bool TQZHTTPClientBase::GetProduceErrorDescs() const {
  return ReadLocked(fLock, fProduceErrorDescs);
}
void TQZHTTPClientBase::SetProduceErrorDescs(bool v) { StoreLocked(fLock, fProduceErrorDescs, v); }
bool TQZHTTPClientBase::GetDumpRequest() const { return ReadLocked(fLock, fDumpRequest); }
void TQZHTTPClientBase::SetDumpRequest(bool v) { StoreLocked(fLock, fDumpRequest, v); }
std::string TQZHTTPClientBase::GetDumpRequestFolder() const {
  return ReadLocked(fLock, fDumpRequestFolder);
}
bool TQZHTTPClientBase::GetUseResponseStub() const { return ReadLocked(fLock, fUseResponseStub); }
void TQZHTTPClientBase::SetUseResponseStub(bool v) { StoreLocked(fLock, fUseResponseStub, v); }
std::string TQZHTTPClientBase::GetResponseStub() const { return ReadLocked(fLock, fResponseStub); }
void TQZHTTPClientBase::SetResponseStub(std::string_view v) {
  StoreLocked(fLock, fResponseStub, v);
}

void TQZHTTPClientBase::SetDumpRequestFolder(std::string_view v) {
  Ref<TQZRootDirectoryChildFileStorage> dump;
  {
    std::lock_guard guard(fLock);
    if (fDumpRequestFolder == v) return;
    fDumpRequestFolder = std::string(v);
    // The copied reference keeps the storage alive for the call below, which is made without the
    // lock even if another thread replaces fDumpStorage meanwhile.
    dump = fDumpStorage;
  }
  // A different root disconnects the storage; a run that dumps connects it again.
  if (dump) dump->set_RootDirectory(v);
}

bool TQZHTTPClientBase::get_ProduceErrorDescs() { return GetProduceErrorDescs(); }
bool TQZHTTPClientBase::get_DumpRequest() { return GetDumpRequest(); }
std::string TQZHTTPClientBase::get_DumpRequestFolder() { return GetDumpRequestFolder(); }
bool TQZHTTPClientBase::get_UseResponseStub() { return GetUseResponseStub(); }
std::string TQZHTTPClientBase::get_ResponseStub() { return GetResponseStub(); }

void TQZHTTPClientBase::set_ProduceErrorDescs(bool v) {
  // StoreLocked has released the lock by the time Changed runs. std::mutex is not recursive, so a
  // getter called in response to the change would otherwise block on its own thread.
  SetChanged(StoreLocked(fLock, fProduceErrorDescs, v));
}
void TQZHTTPClientBase::set_DumpRequest(bool v) { SetChanged(StoreLocked(fLock, fDumpRequest, v)); }
void TQZHTTPClientBase::set_UseResponseStub(bool v) {
  SetChanged(StoreLocked(fLock, fUseResponseStub, v));
}
void TQZHTTPClientBase::set_ResponseStub(std::string_view v) {
  SetChanged(StoreLocked(fLock, fResponseStub, v));
}
// Goes through SetDumpRequestFolder instead of StoreLocked because an existing storage has to
// follow the new folder; an equal value returns early and does not mark the engine changed.
void TQZHTTPClientBase::set_DumpRequestFolder(std::string_view v) {
  if (GetDumpRequestFolder() == v) return;
  SetDumpRequestFolder(v);
  Changed();
}

Ref<IQZHTTPHeadersCollection> TQZHTTPClientBase::get_CustomHeaders() {
  // The collection is gone after disposal, and callers then get null.
  return fHeaders ? Ref<IQZHTTPHeadersCollection>(static_cast<IQZHTTPHeadersCollection*>(fHeaders))
                  : nullptr;
}

Ref<IQZTuneDataSource> TQZHTTPClientBase::LinkedRequestSource() {
  Ref<IQZTuneDataSource> source = fRequestPort ? fRequestPort->get_TuneDataSource() : nullptr;
  // An unlinked port still has its tuned table, over nothing: no request table then.
  if (source && !source->get_InputDataSource()) source = nullptr;
  return source;
}

Ref<IQZTuneDataSource> TQZHTTPClientBase::RequestDataSource() {
  {
    std::lock_guard guard(fLock);
    // During a run the stored table is returned even when it is null: a link made after
    // PrepareExecute does not turn a run without a table into one with a table.
    if (fRunning) return fRequestDataSource;
  }
  return LinkedRequestSource();
}

Ref<IQZDataSource> TQZHTTPClientBase::RequestTable() {
  Ref<IQZTuneDataSource> source = RequestDataSource();
  return source ? Ref<IQZDataSource>(source.get()) : nullptr;
}

int64_t TQZHTTPClientBase::RequestCount() {
  Ref<IQZDataSource> source = RequestTable();
  // A linked table with 5 rows gives 5 requests and an empty one gives 0; the single request is
  // for a node without a table.
  return source ? source->get_RowCount() : 1;
}

Ref<IQZDataSet> TQZHTTPClientBase::GetAdditionalDataSet() {
  return fAdditionalDataPort ? fAdditionalDataPort->DataSet() : nullptr;
}

Ref<IQZFileStorage> TQZHTTPClientBase::RootFileStorage() {
  Ref<IQZFileStorage> storage;
  GetFileStorage(storage, static_cast<IQZInterfacesScopeEx*>(GetScope()));
  return storage;
}

// Checks in two steps: the name as written, then the path it resolves to. The second step needs a
// connected storage and a name that is not empty; without them the first step alone decides.
void TQZHTTPClientBase::CheckOwnFileName(std::string_view name) {
  bool inside = IsContainedRelativePath(name);
  if (inside && !name.empty())
    if (Ref<IQZFileStorage> storage = RootFileStorage(); storage && storage->get_Connected()) {
      std::string path;
      // The order matters: path is filled by TryGetAbsolutePath, and a name that cannot be
      // resolved counts as outside.
      inside = storage->TryGetAbsolutePath(name, path) &&
               storage->IsInDirectory(storage->get_CurrentDirectory(), path);
    }
  if (!inside) CreateSenderErrorFmt(this, SInvalidFilePath, {std::string(name)})->Raise();
}

Ref<IQZFileStorage> TQZHTTPClientBase::DumpRequestFileStorage() {
  // Checked on each call, before a kept storage is returned, because the same folder name may
  // resolve elsewhere under another root.
  CheckOwnFileName(GetDumpRequestFolder());
  // The root is looked up each time: a node that moved to another package dumps into the
  // folder of that package's storage, over a new folder storage.
  Ref<IQZFileStorage> root = RootFileStorage();
  // Declared outside the locked blocks, so a replaced storage is released after the mutex is
  // unlocked.
  Ref<TQZRootDirectoryChildFileStorage> old;
  {
    std::lock_guard guard(fLock);
    if (fDumpStorage && root && SameInstance(fDumpStorage->Parent().get(), root.get()))
      return Ref<IQZFileStorage>(fDumpStorage.get());
    if (!root) {
      old = std::move(fDumpStorage);
      return nullptr;
    }
  }
  // Made without the lock, so another thread may get there first. The test is repeated below: if a
  // storage over the same root is already in place, that one is returned and this one is dropped.
  Ref<TQZRootDirectoryChildFileStorage> made = Make<TQZRootDirectoryChildFileStorage>(root);
  std::lock_guard guard(fLock);
  if (!fDumpStorage || !SameInstance(fDumpStorage->Parent().get(), root.get())) {
    // The folder is read under the lock, so a folder set while the storage was being made is the
    // one that counts.
    made->set_RootDirectory(fDumpRequestFolder);
    old = std::exchange(fDumpStorage, std::move(made));
  }
  return Ref<IQZFileStorage>(fDumpStorage.get());
}

void TQZHTTPClientBase::PrepareExecute() {
  TQZImportModelComponentEngine::PrepareExecute();
  Ref<IQZTuneDataSource> source = LinkedRequestSource();
  {
    // The table and the running flag change together, so RequestDataSource cannot see a run that
    // still has the previous table.
    std::lock_guard guard(fLock);
    fRequestDataSource = std::move(source);
    fRunning = true;
  }
  // Called for its effects, the folder check and the making of the storage; the concrete storage
  // is then read from the field because Connect is called on that type. Without a root storage
  // there is nothing to connect and the run goes on.
  if (GetDumpRequest() && DumpRequestFileStorage()) {
    Ref<TQZRootDirectoryChildFileStorage> dump = ReadLocked(fLock, fDumpStorage);
    if (dump && !dump->get_Connected()) dump->Connect();
  }
}

void TQZHTTPClientBase::ReleaseResults() {
  // The inherited release comes first, while the request table of the run is still available.
  TQZImportModelComponentEngine::ReleaseResults();
  std::lock_guard guard(fLock);
  fRequestDataSource = nullptr;
  fRunning = false;
}

void TQZHTTPClientBase::LoadCustomHeaders(IQZConfigReaderElement* parent) {
  if (!fHeaders) return;
  if (Ref<IQZConfigReaderElement> child = parent->get_Elements()->FindItem("CustomHeaders"))
    fHeaders->LoadConfig(child.get());
  else
    fHeaders->Clear();
}

void TQZHTTPClientBase::SaveCustomHeaders(IQZConfigWriterElement* parent) {
  // Leaving the element out loses nothing, since LoadCustomHeaders clears the collection when it
  // finds none.
  if (!fHeaders || fHeaders->GetCount() == 0) return;
  Ref<IQZConfigSchemeType> type = TQZHTTPHeadersCollection::PublishedSchemeType();
  fHeaders->SaveConfig(parent->get_Elements()->Add("CustomHeaders", type.get()).get());
}

// ---------------------------------------------------------------------------------------
// TQZHTTPClientBaseVendor

void TQZHTTPClientBaseVendor::BuildDefinitions(
    IQZModelInputSocketDefItemsBuilder* inputs, IQZModelOutputSocketDefItemsBuilder* outputs,
    IQZModelElementCouplerDefItemsBuilder* couplers,
    IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) {
  TQZImportModelComponentEngineVendor::BuildDefinitions(inputs, outputs, couplers, socketCouplers);
  // The inherited definitions are made in any case; without a coupler builder there is nothing to
  // add.
  if (!couplers) return;
  // Finds the input by the name BuildSocketDefs gives it, so it has to be in inputs by now. If it
  // is not found, dest stays null and null is passed on to the coupler.
  Ref<IQZModelInputSocketDefItem> item =
      inputs ? inputs->FindInputSocketDefItemByName(kRequestDataSourcePortName) : nullptr;
  Ref<IQZModelSocketDef> dest = item ? item->get_SocketDef() : nullptr;
  Ref<IQZModelElementCouplerDefItemBuilder> added =
      couplers->AddCouplerDefItem(IQZTuneColumnDefsVendorCouplerDefVendor::IID);
  QueryInterfaceOrRaise<IQZModelEngineToSocketCouplerDef>(added->get_CouplerDef())
      ->CoupleEngineVendorToSocketDef(AsEngineVendor(), dest.get());
}

void TQZHTTPClientBaseVendor::BuildSocketDefs(
    IQZModelInputSocketDefItemsBuilder* inputs, IQZModelOutputSocketDefItemsBuilder* outputs,
    IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) {
  TQZImportModelComponentEngineVendor::BuildSocketDefs(inputs, outputs, socketCouplers);
  Ref<IQZModelInputSocketDefVendor> found;
  ModelInputSocketDefVendorsLocator()->GetObject(IQZTuneDataSourceSocketDefVendor::IID, found);
  Ref<IQZTuneDataSourceSocketDefBuilder> request =
      QueryInterfaceOrRaise<IQZTuneDataSourceSocketDefVendor>(found)
          ->GetTuneDataSourceSocketDefFactory()
          ->CreateTuneDataSourceSocketDef();
  // A node may leave this input unlinked; RequestCount then answers 1.
  request->set_Optional(true);
  Ref<IQZModelInputSocketDefItemBuilder> input = inputs->get_Add();
  // The same constant names the engine's port in AddPortItems and is looked up in
  // BuildDefinitions, so the three places must stay in step.
  input->set_Name(kRequestDataSourcePortName);
  input->set_DisplayName(kRequestDataSourcePortCaption);
  input->set_SocketDef(request.As<IQZModelSocketDef>().get());

  Ref<IQZModelOutputSocketDefVendor> outFound;
  ModelOutputSocketDefVendorsLocator()->GetObject(IQZDataSetOutputSocketDefVendor::IID, outFound);
  Ref<IQZDataSetOutputSocketDefBuilder> additional =
      QueryInterfaceOrRaise<IQZDataSetOutputSocketDefVendor>(outFound)
          ->GetDataSetOutputSocketDefFactory()
          ->CreateDataSetOutputSocketDef();
  Ref<IQZModelOutputSocketDefItemBuilder> output = outputs->get_Add();
  output->set_Name(kAdditionalDataPortName);
  output->set_DisplayName(kAdditionalDataPortCaption);
  output->set_SocketDef(additional.As<IQZModelSocketDef>().get());
}

// The defaults given here repeat the initial values of the fields, and for ProduceErrorDescs also
// SetDefaults; change them together. CustomHeaders is a child element with its own load and save
// methods, not a plain value.
QZ_PUBLISHED_PROPERTIES(
    TQZHTTPClientBase,
    QZ_PROP(ProduceErrorDescs).Default(true).Caption("Развернутое описание кодов завершения"),
    QZ_PROP(DumpRequest).Default(false).Caption("Сохранять текст запроса в папку"),
    QZ_PROP(DumpRequestFolder).Caption("Папка на диске для сохранения запросов"),
    QZ_PROP(UseResponseStub)
        .Default(false)
        .Caption("Имитировать запрос, в качестве ответа подставить файл"),
    QZ_PROP(ResponseStub).Caption("Имя файла, подставляемого в качестве ответа"),
    ChildElement<&TQZHTTPClientBase::LoadCustomHeaders, &TQZHTTPClientBase::SaveCustomHeaders>(
        "CustomHeaders", &TQZHTTPHeadersCollection::PublishedSchemeType, false, true)
        .Caption("Пользовательские заголовки"))

void RegisterHTTPClientBase() {
  // The headers come first because the published CustomHeaders element refers to their scheme
  // type; FinalizeHTTPClientBase goes in the reverse order.
  RegisterHTTPHeaders();
  RegisterPublishedClass<TQZHTTPClientBase>();
}

void FinalizeHTTPClientBase() noexcept {
  // A failure is swallowed here so that the function keeps its noexcept promise and
  // FinalizeHTTPHeaders still runs.
  try {
    ReleasePublishedClassTypes<TQZHTTPClientBase>();
  } catch (...) {
  }
  FinalizeHTTPHeaders();
}

}  // namespace qz
