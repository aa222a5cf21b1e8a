// Test helpers of the proxy infos of both kinds (columns, variables).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qz::testing {

// "name:o|p|c|n" per proxy info of infos, in collection order: its name and the letter of its
// derive type (original, parent, child, newborn).
template <class Infos>
std::vector<std::string> DescribeProxyInfos(Infos* infos) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < infos->GetCount(); ++i) {
    auto* info = infos->ProxyAt(i);
    out.push_back(info->Name() + ":" + "opcn"[info->DeriveType()]);
  }
  return out;
}

}  // namespace qz::testing
