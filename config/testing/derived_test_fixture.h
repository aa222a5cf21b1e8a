// The fixture of the derived-configuration tests: plain trees of models, stored differences,
// trips through the stored forms and XML text of stored elements.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_binary.h"
#include "config/config_xml.h"
#include "config/derived_reader.h"
#include "config/derived_writer.h"
#include "config/testing/derived_test_model.h"
#include "storage/intf_stream.h"
#include "storage/plain_stream.h"

namespace qz::testing {

class DerivedConfigTest : public ::testing::Test {
 protected:
  const DerivedTestScheme& S = DerivedTestScheme::Get();
  testing::ScopedGlobalScheme fGlobal{Ref<IQZConfigScheme>(S.Scheme)};

  // A plain root holding the model.
  Ref<TQZConfigElement> Plain(const RootModel& m) {
    fConfigs.push_back(S.NewBaseConfig());
    Ref<TQZConfigElement> e(fConfigs.back()->Elements()->AddElement("Root", true, nullptr));
    BuildRoot(m, e.get());
    return e;
  }
  // The stored difference of `edited` from `base`.
  Ref<TQZConfigElement> Stored(IQZConfigReaderElement* edited, IQZConfigReaderElement* base) {
    fConfigs.push_back(S.NewStoredConfig());
    Ref<TQZConfigElement> e(fConfigs.back()->Elements()->AddElement("Root", true, nullptr));
    auto persist = Make<ModelPersist>(edited);
    SaveDerived(persist.get(), base, e.get());
    return e;
  }
  // The stored element after a trip through a stored form.
  template <class Write, class Read>
  Ref<TQZConfigElement> Through(TQZConfigElement* stored, Write write, Read read) {
    auto* mem = new TQZMemoryStream();
    Ref<IQZStream> out = TQZInterfacedStreamAdapter::CreateIntf(mem, false, true);
    write(FindConfig(stored), out.get());
    auto* in = new TQZMemoryStream(mem->Data());
    Ref<IQZStream> inStream = TQZInterfacedStreamAdapter::CreateIntf(in, true, true);
    fConfigs.push_back(S.NewStoredConfig());
    read(fConfigs.back().get(), inStream.get());
    return Ref<TQZConfigElement>(fConfigs.back()->Elements()->ItemAt(0));
  }
  // Gives what the XML form reads back to the elements that hold a value of their own but have
  // none: the untyped empty text.
  static void FillXmlValues(TQZConfigElement* e) {
    if (Ref<IQZConfigSchemeType> t = e->get_SchemeType(); t && HoldsValue(t.get()))
      if (e->IsEmpty("")) e->WriteValue(MakeConfigXMLVariant(""));
    if (TQZConfigElements* list = e->Elements())
      for (int32_t i = 0; i < list->Count(); ++i) FillXmlValues(list->ItemAt(i));
  }
  // The XML form of the document holding the element, without the declaration.
  std::string XmlBody(TQZConfigElement* e) {
    auto* mem = new TQZMemoryStream();
    Ref<IQZStream> out = TQZInterfacedStreamAdapter::CreateIntf(mem, false, true);
    WriteConfigXML(FindConfig(e), out.get(), false);
    std::string text(mem->Data().begin(), mem->Data().end());
    return text.substr(text.find('\n') + 1);
  }
  TQZConfig* FindConfig(TQZConfigElement* e) {
    for (auto& c : fConfigs)
      if (c->Elements() == e->Collection()) return c.get();
    return nullptr;
  }

  std::vector<Ref<TQZConfig>> fConfigs;
};

}  // namespace qz::testing
