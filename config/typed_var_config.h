// Typed variable values in configuration documents: the attribute reads and writes that
// managers and containers use (core/values/typed_vars.h), over configuration elements, and the
// configuration scheme types of the manager and container classes.
//
//     // save a variable's value in an element of its own, described by the container's type
//     auto element = parent->get_Elements()->Add("Value", VariableContainerSchemeType(*c).get());
//     SaveVariableContainer(element.get(), *c);
//     ...
//     LoadVariableContainer(readerElement, *c);
//
// Scheme types (one per class, built on first request and kept in the class's cell; each is
// based on its parent class's type): the manager base type "TQZTypedVariableManager" and the
// seven concrete manager types add "Value" of their data type (caption "Значение"; none for
// "TQZNoneVariableManager"); the case-insensitive managers use their parent's type. The
// container base type "TQZTypedVariableContainer" holds the Boolean "IsNull" (caption
// "Пропущенное значение"); each typed container type adds its manager's "Value", optional, as a
// null container does not write it. RegisterTypedVariableSchemes enters the 15 types in the
// global scheme (config module initialisation).
#pragma once

#include "config/config_tree.h"
#include "core/values/typed_vars.h"

namespace qz {

// The typed attribute reads of a configuration reader element.
class TQZConfigVariableReader final : public TQZVariableConfigReader {
 public:
  explicit TQZConfigVariableReader(IQZConfigReader* reader) noexcept : fReader(reader) {}
  bool ReadBoolean(std::string_view name) override { return fReader->ReadBoolean(name); }
  double ReadDateTime(std::string_view name) override { return fReader->ReadDateTime(name); }
  double ReadFloat(std::string_view name) override { return fReader->ReadFloat(name); }
  int64_t ReadNativeInt(std::string_view name) override { return fReader->ReadNativeInt(name); }
  std::string ReadString(std::string_view name) override { return fReader->ReadString(name); }
  Variant ReadVariant(std::string_view name, TQZDataType dataType) override {
    return fReader->ReadVariant(name, dataType);
  }

 private:
  IQZConfigReader* fReader;
};

// The typed attribute writes of a configuration writer element.
class TQZConfigVariableWriter final : public TQZVariableConfigWriter {
 public:
  explicit TQZConfigVariableWriter(IQZConfigWriter* writer) noexcept : fWriter(writer) {}
  void WriteBoolean(std::string_view name, bool value) override {
    fWriter->WriteBoolean(name, value);
  }
  void WriteDateTime(std::string_view name, double value) override {
    fWriter->WriteDateTime(name, value);
  }
  void WriteFloat(std::string_view name, double value) override {
    fWriter->WriteFloat(name, value);
  }
  void WriteNativeInt(std::string_view name, int64_t value) override {
    fWriter->WriteNativeInt(name, value);
  }
  void WriteString(std::string_view name, std::string_view value) override {
    fWriter->WriteString(name, value);
  }
  void WriteVariant(std::string_view name, const Variant& value, TQZDataType dataType) override {
    fWriter->WriteVariant(name, value, dataType);
  }

 private:
  IQZConfigWriter* fWriter;
};

// "IsNull", then "Value" when not null / the container's state back from them. A nil element
// raises "Null object reference".
void SaveVariableContainer(IQZConfigWriter* writer, const TQZTypedVariableContainer& container);
void LoadVariableContainer(IQZConfigReader* reader, TQZTypedVariableContainer& container);
// One value slot of the manager: the attribute "Value".
void SaveVariableValue(IQZConfigWriter* writer, TQZTypedVariableManagerClass manager,
                       const void* value);
void LoadVariableValue(IQZConfigReader* reader, TQZTypedVariableManagerClass manager, void* value);

// The class records the scheme types are bound to (nil manager: the base).
const TClassInfo* VariableManagerClassInfo(TQZTypedVariableManagerClass manager) noexcept;
// dtNone gives the container base class.
const TClassInfo* VariableContainerClassInfo(TQZDataType dataType) noexcept;

Ref<IQZConfigSchemeType> VariableManagerSchemeType(TQZTypedVariableManagerClass manager);
Ref<IQZConfigSchemeType> VariableContainerSchemeType(TQZDataType dataType);
inline Ref<IQZConfigSchemeType> VariableContainerSchemeType(
    const TQZTypedVariableContainer& container) {
  return VariableContainerSchemeType(container.GetDataType());
}

// Module initialisation: enters the 15 types in the global scheme. Finalisation empties the
// cells.
void RegisterTypedVariableSchemes();
void FinalizeTypedVariableSchemes() noexcept;

}  // namespace qz
