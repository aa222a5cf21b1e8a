// A unique-values list written to and read from the text of a small document whose root
// element "List" holds it: the stored form a test compares or feeds back.
#pragma once

#include <string>

#include "config/config_tree.h"
#include "config/scheme_service.h"
#include "config/testing/config_forms.h"
#include "data/table/unique_values.h"

namespace qz::testing {

inline Ref<IQZConfig> UniqueValuesDocument() {
  return CreateConfig(CreateScheme("List", TQZUniqueValues::ConfigSchemeType().get()).get());
}

inline std::string UniqueValuesText(TQZUniqueValues& list) {
  Ref<IQZConfig> doc = UniqueValuesDocument();
  Ref<IQZConfigWriterElement> root = doc->get_Elements()->Add("List", nullptr);
  list.SaveConfig(root.get());
  return WriteConfigXmlBytes(doc.get(), false);
}

inline void LoadUniqueValuesText(TQZUniqueValues& list, const std::string& text) {
  Ref<IQZConfig> doc = UniqueValuesDocument();
  ReadConfigXmlBytes(doc.get(), text);
  list.LoadConfig(doc->get_Elements()->FindWriter("List").As<IQZConfigReaderElement>().get());
}

}  // namespace qz::testing
