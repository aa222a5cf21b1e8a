#include "nodes/io/testing/config_text.h"

#include "config/config_binary.h"
#include "config/config_tree.h"
#include "config/config_xml.h"
#include "config/scheme_service.h"
#include "storage/intf_stream.h"
#include "storage/plain_stream.h"

namespace qz::testing {

namespace {

Ref<IQZConfig> NewDocument(IQZConfigPersistEx* persist, std::string_view name) {
  Ref<IQZConfigSchemeType> type = persist->get_SchemeType();
  return CreateConfig(CreateScheme(name, type.get()).get());
}

std::vector<uint8_t> Written(IQZConfig* config, bool xml) {
  auto* mem = new TQZMemoryStream();
  Ref<IQZStream> stream = TQZInterfacedStreamAdapter::CreateIntf(mem, false, true);
  if (xml) {
    WriteConfigXML(config, stream.get(), false);
  } else {
    WriteConfigStream(config, stream.get());
  }
  return mem->Data();
}

void Read(IQZConfig* config, const std::vector<uint8_t>& data, bool xml) {
  auto* mem = new TQZMemoryStream(data);
  Ref<IQZStream> stream = TQZInterfacedStreamAdapter::CreateIntf(mem, true, true);
  if (xml) {
    ReadConfigXML(config, stream.get());
  } else {
    ReadConfigStream(config, stream.get());
  }
}

}  // namespace

std::string SaveConfigXml(IQZConfigPersistEx* persist, std::string_view name) {
  Ref<IQZConfig> config = NewDocument(persist, name);
  config->WriteObjectEx(name, persist);
  const std::vector<uint8_t> data = Written(config.get(), true);
  return std::string(data.begin(), data.end());
}

void LoadConfigXml(IQZConfigPersistEx* persist, std::string_view text, std::string_view name) {
  Ref<IQZConfig> config = NewDocument(persist, name);
  Read(config.get(), std::vector<uint8_t>(text.begin(), text.end()), true);
  config->ReadObject(name, persist);
}

std::vector<uint8_t> SaveConfigBinary(IQZConfigPersistEx* persist, std::string_view name) {
  Ref<IQZConfig> config = NewDocument(persist, name);
  config->WriteObjectEx(name, persist);
  return Written(config.get(), false);
}

void LoadConfigBinary(IQZConfigPersistEx* persist, const std::vector<uint8_t>& data,
                      std::string_view name) {
  Ref<IQZConfig> config = NewDocument(persist, name);
  Read(config.get(), data, false);
  config->ReadObject(name, persist);
}

}  // namespace qz::testing
