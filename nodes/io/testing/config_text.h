// Test helper: an object saved into a configuration document and that document's XML and
// binary forms, and an object loaded back from them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/config_intf.h"

namespace qz::testing {

// The XML text of a document whose root element `name` holds what persist saves (its own
// scheme type).
std::string SaveConfigXml(IQZConfigPersistEx* persist, std::string_view name = "Root");
// Loads persist from the root element `name` of such a text.
void LoadConfigXml(IQZConfigPersistEx* persist, std::string_view text,
                   std::string_view name = "Root");
// The same through the binary form.
std::vector<uint8_t> SaveConfigBinary(IQZConfigPersistEx* persist, std::string_view name = "Root");
void LoadConfigBinary(IQZConfigPersistEx* persist, const std::vector<uint8_t>& data,
                      std::string_view name = "Root");

}  // namespace qz::testing
