// A verbatim copy of one configuration element, kept for an object that cannot exist at the
// moment (the component of a node whose kind is missing, the base configuration of a derived
// component) and written back unchanged when the owner is saved, or loaded into a real object
// later.
//
//     Ref<TQZObjectConfigWrapper> kept = Make<TQZObjectConfigWrapper>();
//     reader->ReadObject("Component", kept.get());   // copies the element as it stands
//     writer->WriteObject(kept.get());               // the same element again
//     kept->SaveObject(component);                   // or a snapshot of a live object
//     kept->LoadObject(otherComponent);
//
// The content is a private configuration tree with one root element "ConfigElement" of the
// stored element's scheme type. It is never changed in place: every store replaces the tree,
// so a Clone (which shares the tree) keeps its content when the original stores again.
#pragma once

#include "config/config_tree.h"
#include "core/base/object.h"
#include "core/text/format.h"
#include "model/model_intf.h"

namespace qz {

// The name of the stored root element.
inline constexpr std::string_view kObjectConfigElementName = "ConfigElement";

class TQZObjectConfigWrapper
    : public TQZImplements<TQZCustomInterfacedObject, IQZObjectConfigWrapper> {
  QZ_CLASS(TQZObjectConfigWrapper, TQZCustomInterfacedObject)

 public:
  TQZObjectConfigWrapper() = default;
  explicit TQZObjectConfigWrapper(Ref<IQZConfig> config) : fConfig(std::move(config)) {}

  bool IsEmpty() const noexcept { return !fConfig; }
  // The stored tree; nil while empty.
  const Ref<IQZConfig>& Config() const noexcept { return fConfig; }

  // IQZConfigPersist: a load copies the reader element (attributes and children) into a new
  // tree; a save copies the stored element into the writer, and writes nothing when empty.
  void Load(IQZConfigReaderElement* reader) override;
  void Save(IQZConfigWriterElement* writer) override;
  // The stored element's type; the "Any" type when empty.
  Ref<IQZConfigSchemeType> get_SchemeType() override;

  void GetConfigElement(Ref<IQZConfigReaderElement>& Element) override;
  void SaveObject(IQZConfigPersistEx* Source) override;
  // Raises "Configuration element with %s name not found" (ConfigElement) when empty.
  void LoadObject(IQZConfigPersist* Target) override;
  Ref<IQZObjectConfigWrapper> Clone() override;

 protected:
  void DoDispose() override;

 private:
  // The root element of the stored tree; nil when empty.
  Ref<IQZConfigWriterElement> RootElement() const;
  Ref<IQZConfig> fConfig;
};

}  // namespace qz
