// The record the enumeration description service hands out, apart from the service so that
// the interface declarations can use it.
#pragma once

#include <string>
#include <vector>

namespace qz {

// One registered enumeration as the remote protocol carries it.
struct TQZEnumTypeDesc {
  std::string Name;
  std::string Namespace;
  std::string QualifiedName;
  std::string Caption;
  std::vector<std::string> Names;  // item names
  std::vector<std::string> Descs;  // item descriptions
};

}  // namespace qz
