/*
 * Brings the XML layer up and down: a guarded registration runs the lower layers, then the
 * enumerations, libxml2 and the schema modules; a separate finalizer ends the process-wide parts.
 */
#include "xml/xml_module.h"

#include <mutex>

#include "config/config_module.h"
#include "storage/storage_module.h"
#include "xml/http_context.h"
#include "xml/libxml_setup.h"
#include "xml/schema_tree.h"
#include "xml/schema_tree_config.h"
#include "xml/uri.h"
#include "xml/xml_document.h"
#include "xml/xml_values.h"
#include "xml/xsd_loader.h"

namespace qz {

void RegisterXmlModule() {
  // The flag is never reset, so registration cannot be repeated after FinalizeXmlModule.
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterConfigModule();
    RegisterStorageModule();  // the layers below first
    RegisterXmlDocumentEnums();
    RegisterXmlValueEnums();
    InitLibXml2();
    RegisterXsdModule();  // XSD model hook and captions
    RegisterSchemaTreeModule();
    RegisterSchemaTreeConfigInfos();
  });
}

void FinalizeXmlModule() {
  FinalizeHTTPTransport();
  FinalizeIDNA();
  FinalizeLibXml2();
}

}  // namespace qz
