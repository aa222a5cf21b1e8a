#include "nodes/io/http_client_engine.h"

#include <utility>

#include "config/published_props.h"
#include "model/port_defs.h"
#include "storage/file_storage_common.h"

namespace qz {

namespace {

template <class T, class V>
bool StoreLocked(std::mutex& lock, T& field, V&& value) {
  std::lock_guard guard(lock);
  if (field == value) return false;
  field = T(std::forward<V>(value));
  return true;
}

template <class T>
T ReadLocked(std::mutex& lock, const T& field) {
  std::lock_guard guard(lock);
  return field;
}

}  // namespace

TQZHTTPClientBase::TQZHTTPClientBase(IQZModelComponentEngineVendor* vendor)
    : TQZImplements(vendor),
      fHeaders(New<TQZHTTPHeadersCollection>(this)),
      fRequestPort(NewPort<TQZTuneDataSourceEngineInputPort>()),
      fAdditionalDataPort(NewPort<TQZDataSetColumnsMappingEngineOutputPort>()) {
  InputPortItems()->AddPortItem(kRequestDataSourcePortName, kRequestDataSourcePortCaption,
                                static_cast<IQZTuneDataSourceEngineInputPort*>(fRequestPort));
  OutputPortItems()->AddPortItem(
      kAdditionalDataPortName, kAdditionalDataPortCaption,
      static_cast<IQZModelEngineOutputPort*>(
          static_cast<IQZColumnsMappingEngineOutputPort*>(fAdditionalDataPort)));
  fHeaders->OnUpdate = [this](TQZCustomCollection*, TQZCustomCollectionItem*) { Changed(); };
  SetDefaults();
}

void TQZHTTPClientBase::SetDefaults() { SetProduceErrorDescs(true); }

void TQZHTTPClientBase::DoDispose() {
  if (TQZHTTPHeadersCollection* h = std::exchange(fHeaders, nullptr)) {
    h->OnUpdate = nullptr;
    h->Free();
  }
  Ref<TQZRootDirectoryChildFileStorage> dump;
  {
    std::lock_guard guard(fLock);
    fRequestDataSource = nullptr;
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
  SetChanged(StoreLocked(fLock, fProduceErrorDescs, v));
}
void TQZHTTPClientBase::set_DumpRequest(bool v) { SetChanged(StoreLocked(fLock, fDumpRequest, v)); }
void TQZHTTPClientBase::set_UseResponseStub(bool v) {
  SetChanged(StoreLocked(fLock, fUseResponseStub, v));
}
void TQZHTTPClientBase::set_ResponseStub(std::string_view v) {
  SetChanged(StoreLocked(fLock, fResponseStub, v));
}
void TQZHTTPClientBase::set_DumpRequestFolder(std::string_view v) {
  if (GetDumpRequestFolder() == v) return;
  SetDumpRequestFolder(v);
  Changed();
}

Ref<IQZHTTPHeadersCollection> TQZHTTPClientBase::get_CustomHeaders() {
  return fHeaders ? Ref<IQZHTTPHeadersCollection>(static_cast<IQZHTTPHeadersCollection*>(fHeaders))
                  : nullptr;
}

Ref<IQZTuneDataSource> TQZHTTPClientBase::RequestDataSource() {
  {
    std::lock_guard guard(fLock);
    if (fRunning) return fRequestDataSource;
  }
  return fRequestPort ? fRequestPort->get_TuneDataSource() : nullptr;
}

int64_t TQZHTTPClientBase::RequestCount() {
  Ref<IQZTuneDataSource> source = RequestDataSource();
  return source ? source->get_RowCount() : 1;
}

Ref<IQZFileStorage> TQZHTTPClientBase::RootFileStorage() {
  Ref<IQZFileStorage> storage;
  GetFileStorage(storage, static_cast<IQZInterfacesScopeEx*>(GetScope()));
  return storage;
}

Ref<IQZFileStorage> TQZHTTPClientBase::DumpRequestFileStorage() {
  {
    std::lock_guard guard(fLock);
    if (fDumpStorage) return Ref<IQZFileStorage>(fDumpStorage.get());
  }
  Ref<IQZFileStorage> root = RootFileStorage();
  if (!root) return nullptr;
  Ref<TQZRootDirectoryChildFileStorage> made = Make<TQZRootDirectoryChildFileStorage>(root);
  std::lock_guard guard(fLock);
  if (!fDumpStorage) {
    made->set_RootDirectory(fDumpRequestFolder);
    fDumpStorage = std::move(made);
  }
  return Ref<IQZFileStorage>(fDumpStorage.get());
}

void TQZHTTPClientBase::PrepareExecute() {
  TQZImportModelComponentEngine::PrepareExecute();
  Ref<IQZTuneDataSource> source = fRequestPort ? fRequestPort->get_TuneDataSource() : nullptr;
  {
    std::lock_guard guard(fLock);
    fRequestDataSource = std::move(source);
    fRunning = true;
  }
  if (GetDumpRequest() && DumpRequestFileStorage()) {
    Ref<TQZRootDirectoryChildFileStorage> dump = ReadLocked(fLock, fDumpStorage);
    if (!dump->get_Connected()) dump->Connect();
  }
}

void TQZHTTPClientBase::ReleaseResults() {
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
  if (!fHeaders || fHeaders->GetCount() == 0) return;
  Ref<IQZConfigSchemeType> type = TQZHTTPHeadersCollection::PublishedSchemeType();
  fHeaders->SaveConfig(parent->get_Elements()->Add("CustomHeaders", type.get()).get());
}

// ---------------------------------------------------------------------------------------
// TQZHTTPClientBaseVendor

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
  request->set_Optional(true);
  Ref<IQZModelInputSocketDefItemBuilder> input = inputs->get_Add();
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
  RegisterHTTPHeaders();
  RegisterPublishedClass<TQZHTTPClientBase>();
}

void FinalizeHTTPClientBase() noexcept {
  try {
    ReleasePublishedClassTypes<TQZHTTPClientBase>();
  } catch (...) {
  }
  FinalizeHTTPHeaders();
}

}  // namespace qz
