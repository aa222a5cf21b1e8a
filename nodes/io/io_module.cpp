/*
 * Brings up the input and output library with the layers under it, and takes it down again.
 * Registration climbs from storage, XML and model to the import and export nodes; finalization
 * walks that order backwards, so a lower layer outlives what was registered on top of it. The
 * secrets stand outside this symmetry: they are configured last, yet end after the nodes and
 * connections.
 */
#include "nodes/io/io_module.h"

#include <mutex>

#include "model/model_module.h"
#include "nodes/io/authorization.h"
#include "nodes/io/certificate_stores.h"
#include "nodes/io/client_certificates.h"
#include "nodes/io/connection_vendors.h"
#include "nodes/io/des.h"
#include "nodes/io/exec_cmd_engine.h"
#include "nodes/io/file_engines.h"
#include "nodes/io/http_client_engine.h"
#include "nodes/io/http_context_send.h"
#include "nodes/io/native/native_format.h"
#include "nodes/io/native_export_engine.h"
#include "nodes/io/native_import_engine.h"
#include "nodes/io/password_cipher.h"
#include "nodes/io/rest_client_engine.h"
#include "nodes/io/rest_param_links.h"
#include "nodes/io/text_export_engine.h"
#include "nodes/io/text_import_engine.h"
#include "storage/storage_module.h"
#include "xml/xml_module.h"

namespace qz {

void RegisterNodesIoModule() {
  static std::once_flag once;
  // Threads that arrive during the first run wait until it is complete. An exception leaves the
  // flag unset, so the next call starts again from the first step.
  std::call_once(once, [] {
    RegisterStorageModule();  // the layers below first
    RegisterXmlModule();
    RegisterModelModule();
    RegisterClientCertificates();
    RegisterCertificateStores();  // this platform's certificate stores
    RegisterAuthorization();
    RegisterConnectionKinds();
    RegisterHTTPClientBase();
    RegisterRESTParamLinks();
    RegisterRESTClientNode();
    RegisterExecCmdNode();
    RegisterFileEngines();
    RegisterTextImportNode();
    RegisterTextExportNode();
    RegisterNativeFileTypes();
    RegisterNativeImportNode();
    RegisterNativeExportNode();
    RegisterHTTPContextOverSender();  // the XML services fetch through the sender
    ConfigureProgramSecrets();        // passwords are sealed under the key in the work folder
  });
}

// After a completed registration the once flag stays set, so calling RegisterNodesIoModule after
// this brings nothing back.
void FinalizeNodesIoModule() noexcept {
  FinalizeHTTPContextOverSender();
  FinalizeNativeExportNode();
  FinalizeNativeImportNode();
  FinalizeTextExportNode();
  FinalizeTextImportNode();
  FinalizeFileEngines();
  FinalizeExecCmdNode();
  FinalizeRESTClientNode();
  FinalizeRESTParamLinks();
  FinalizeHTTPClientBase();
  FinalizeConnectionKinds();
  FinalizeAuthorization();
  FinalizeCertificateStores();
  FinalizeClientCertificates();
  FinalizeSecrets();
  FinalizeDES();
  FinalizeModelModule();
  FinalizeXmlModule();  // the layers below, top first: libcurl, the IDNA converter, libxml2
}

}  // namespace qz
