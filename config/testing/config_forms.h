// The stored forms of a configuration document for golden tests: XML with and without the
// byte order mark and the binary form, each with its file name extension, writer and reader.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_binary.h"
#include "config/config_tree.h"
#include "config/config_xml.h"
#include "config/scheme_service.h"
#include "storage/intf_stream.h"
#include "storage/plain_stream.h"

namespace qz::testing {

inline std::string WriteConfigXmlBytes(IQZConfig* config, bool bom) {
  auto* mem = new TQZMemoryStream();
  Ref<IQZStream> stream = TQZInterfacedStreamAdapter::CreateIntf(mem, false, true);
  WriteConfigXML(config, stream.get(), bom);
  return std::string(mem->Data().begin(), mem->Data().end());
}

inline std::string WriteConfigBinaryBytes(IQZConfig* config) {
  auto* mem = new TQZMemoryStream();
  Ref<IQZStream> stream = TQZInterfacedStreamAdapter::CreateIntf(mem, false, true);
  WriteConfigStream(config, stream.get());
  return std::string(mem->Data().begin(), mem->Data().end());
}

inline void ReadConfigXmlBytes(IQZConfig* config, std::string_view bytes) {
  auto* mem = new TQZMemoryStream(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  Ref<IQZStream> stream = TQZInterfacedStreamAdapter::CreateIntf(mem, true, true);
  ReadConfigXML(config, stream.get());
}

inline void ReadConfigBinaryBytes(IQZConfig* config, std::string_view bytes) {
  auto* mem = new TQZMemoryStream(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  Ref<IQZStream> stream = TQZInterfacedStreamAdapter::CreateIntf(mem, true, true);
  ReadConfigStream(config, stream.get());
}

// An object written as the element root of a configuration document of its own, as XML (no
// byte order mark), and read back from such a text.
inline std::string SaveObjectXml(std::string_view root, IQZConfigPersistEx* persist) {
  Ref<IQZConfig> config = CreateConfig(CreateScheme(root, persist->get_SchemeType().get()).get());
  config->WriteObjectEx(root, persist);
  return WriteConfigXmlBytes(config.get(), false);
}

inline void LoadObjectXml(std::string_view root, IQZConfigPersistEx* persist,
                          std::string_view text) {
  Ref<IQZConfig> config = CreateConfig(CreateScheme(root, persist->get_SchemeType().get()).get());
  ReadConfigXmlBytes(config.get(), text);
  config->ReadObject(root, persist);
}

struct TConfigForm {
  const char* Ext;  // golden file name extension
  std::string (*Write)(IQZConfig*);
  void (*Read)(IQZConfig*, std::string_view);
};

// XML with the byte order mark first: the form the configuration files are written in.
inline constexpr TConfigForm kConfigForms[] = {
    {"xml", [](IQZConfig* c) { return WriteConfigXmlBytes(c, true); }, &ReadConfigXmlBytes},
    {"nobom.xml", [](IQZConfig* c) { return WriteConfigXmlBytes(c, false); }, &ReadConfigXmlBytes},
    {"bin", &WriteConfigBinaryBytes, &ReadConfigBinaryBytes},
};

}  // namespace qz::testing
