#include "model/workflow/object_config_wrapper.h"

#include <utility>

#include "config/scheme_service.h"
#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"

namespace qz {

namespace {

// A new tree whose scheme holds the one root element "ConfigElement" of the given type.
Ref<IQZConfig> CreateWrapperConfig(IQZConfigSchemeType* type) {
  return CreateConfig(CreateScheme(kObjectConfigElementName, type).get());
}

}  // namespace

void TQZObjectConfigWrapper::DoDispose() {
  fConfig = nullptr;
  TQZImplements::DoDispose();
}

Ref<IQZConfigWriterElement> TQZObjectConfigWrapper::RootElement() const {
  if (!fConfig) return nullptr;
  return fConfig->get_Elements()->FindWriter(kObjectConfigElementName);
}

void TQZObjectConfigWrapper::Load(IQZConfigReaderElement* reader) {
  Ref<IQZConfigSchemeType> type = reader->get_SchemeType();
  if (!type) type = TQZAnyConfigSchemeType::SchemeType();
  Ref<IQZConfig> config = CreateWrapperConfig(type.get());
  Ref<IQZConfigWriterElement> root =
      config->get_Elements()->Add(kObjectConfigElementName, type.get());
  QueryInterfaceOrRaise<IQZConfigPersist>(root)->Load(reader);
  // The new content replaces the old only once it is complete.
  fConfig = std::move(config);
}

void TQZObjectConfigWrapper::Save(IQZConfigWriterElement* writer) {
  if (Ref<IQZConfigWriterElement> root = RootElement())
    QueryInterfaceOrRaise<IQZConfigPersist>(root)->Save(writer);
}

Ref<IQZConfigSchemeType> TQZObjectConfigWrapper::get_SchemeType() {
  if (Ref<IQZConfigWriterElement> root = RootElement())
    if (Ref<IQZConfigSchemeType> type = root->get_SchemeType()) return type;
  return TQZAnyConfigSchemeType::SchemeType();
}

void TQZObjectConfigWrapper::GetConfigElement(Ref<IQZConfigReaderElement>& Element) {
  Ref<IQZConfigWriterElement> root = RootElement();
  Element = root ? QueryInterfaceOrRaise<IQZConfigReaderElement>(root) : nullptr;
}

void TQZObjectConfigWrapper::SaveObject(IQZConfigPersistEx* Source) {
  if (!Source) CreateParamNotInitializedError("Source", "SaveObject")->Raise();
  Ref<IQZConfigSchemeType> type = Source->get_SchemeType();
  Ref<IQZConfig> config = CreateWrapperConfig(type.get());
  config->WriteObjectEx(kObjectConfigElementName, Source);
  fConfig = std::move(config);
}

void TQZObjectConfigWrapper::LoadObject(IQZConfigPersist* Target) {
  if (!Target) CreateParamNotInitializedError("Target", "LoadObject")->Raise();
  if (!fConfig)
    CreateSenderErrorFmt(this, SConfigElementNotFound, {kObjectConfigElementName})->Raise();
  fConfig->ReadObject(kObjectConfigElementName, Target);
}

Ref<IQZObjectConfigWrapper> TQZObjectConfigWrapper::Clone() {
  return Ref<IQZObjectConfigWrapper>(Make<TQZObjectConfigWrapper>(fConfig).get());
}

}  // namespace qz
