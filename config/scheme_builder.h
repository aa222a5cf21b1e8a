// Scheme builders: every scheme type is filled by a build procedure that receives a type
// builder and calls its attribute and element builders. The scheme service
// (config/scheme_service.h) creates the builder, runs the procedure and publishes the type;
// builders must not be used after the procedure has returned.
//
//     void DefineMySettings(IQZPublishedConfigSchemeTypeBuilder* b) {
//       auto a = b->get_Attributes();
//       a->AddString("Name", "Имя");
//       a->AddInt32Ex("Size", 10, "Размер");       // default 10, optional
//       b->get_Elements()->AddSequence("Item", ItemType(), "Элемент");
//     }
//
// Every builder handed out at run time is the published builder: the type builder answers
// IQZPublishedConfigSchemeTypeBuilder, the attributes builder its published operations
// (properties of published classes, enumerations and sets from their type information).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/scheme_model.h"

namespace qz {

struct IQZConfigSchemeAttributesBuilder;
struct IQZConfigSchemeElementsBuilder;
struct IQZPublishedConfigSchemeAttributesBuilder;
struct TQZPublishedPropertyRef;
struct TQZPublishedProperty;
using TQZNameList = std::vector<std::string>;

struct IQZConfigSchemeTypeBuilder : IUnknown {
  QZ_INTERFACE(IQZConfigSchemeTypeBuilder, IUnknown, "{4C92995B-4C15-4F0D-902C-CF1BB71D4D57}",
               "QZ_ConfigSchemeIntf")
  virtual Ref<IQZConfigSchemeAttributesBuilder> get_Attributes() = 0;
  virtual Ref<IQZConfigSchemeElementsBuilder> get_Elements() = 0;
  virtual void SetName(std::string_view name) = 0;
  virtual void SetTag(int32_t value) = 0;
  virtual void SetBaseType(IQZConfigSchemeType* type) = 0;
  // The type being built.
  virtual Ref<IQZConfigSchemeType> get_SchemeType() = 0;
};
// A second identifier the type builder answers with the same methods.
inline constexpr TGUID IID_ConfigSchemeTypeBuilderAlt =
    Guid("{928959B2-EE4E-46BB-BB38-F9BB28B2CF4A}");

struct IQZPublishedConfigSchemeTypeBuilder : IQZConfigSchemeTypeBuilder {
  QZ_INTERFACE(IQZPublishedConfigSchemeTypeBuilder, IQZConfigSchemeTypeBuilder,
               "{14F1F556-BA0C-4D0D-8E9A-3A3D46C6F63F}", "QZ_PublishedConfigScheme")
  virtual Ref<IQZPublishedConfigSchemeAttributesBuilder> get_PublishedAttributes() = 0;
  virtual Ref<IQZConfigSchemeElementsBuilder> get_PublishedElements() = 0;
  // Names the type after the class; nil does nothing.
  virtual void SetClass(const TClassInfo* cls) = 0;
  // Binds the type to a run-time description and names it after it; a builder attached to a
  // scheme under construction records the pending binding there.
  virtual void SetTypeInfo(TQZSchemeTypeInfo info) = 0;
  virtual void SetClassTypeInfo(const TClassInfo* cls) = 0;
};

// Attribute additions. Per data type T: AddT(Name, Caption) and AddT(Name, Optional, Caption)
// add the plain attribute (no default); AddTEx(Name, Default, Caption) and, except for
// Boolean, String and Char, AddT(Name, Default, Caption) add the Ex attribute (explicit
// default, optional). Names are not checked for duplicates.
struct IQZConfigSchemeAttributesBuilder : IUnknown {
  QZ_INTERFACE(IQZConfigSchemeAttributesBuilder, IUnknown, "{A5F01308-7493-47BE-B006-C66015CE01E3}",
               "QZ_ConfigSchemeIntf")
  using sv = std::string_view;

  virtual void AddBoolean(sv name, sv caption) = 0;
  virtual void AddBoolean(sv name, bool optional, sv caption) = 0;
  virtual void AddBooleanEx(sv name, bool def, sv caption) = 0;
  virtual void AddDateTime(sv name, sv caption) = 0;
  virtual void AddDateTime(sv name, bool optional, sv caption) = 0;
  virtual void AddDateTime(sv name, double def, sv caption) = 0;
  virtual void AddDateTimeEx(sv name, double def, sv caption) = 0;
  virtual void AddFloat(sv name, sv caption) = 0;
  virtual void AddFloat(sv name, bool optional, sv caption) = 0;
  virtual void AddFloat(sv name, double def, sv caption) = 0;
  virtual void AddFloatEx(sv name, double def, sv caption) = 0;
  virtual void AddNativeInt(sv name, sv caption) = 0;
  virtual void AddNativeInt(sv name, bool optional, sv caption) = 0;
  virtual void AddNativeInt(sv name, int64_t def, sv caption) = 0;
  virtual void AddNativeIntEx(sv name, int64_t def, sv caption) = 0;
  virtual void AddInt32(sv name, sv caption) = 0;
  virtual void AddInt32(sv name, bool optional, sv caption) = 0;
  virtual void AddInt32(sv name, int32_t def, sv caption) = 0;
  virtual void AddInt32Ex(sv name, int32_t def, sv caption) = 0;
  virtual void AddInteger(sv name, sv caption) = 0;
  virtual void AddInteger(sv name, bool optional, sv caption) = 0;
  virtual void AddInteger(sv name, int32_t def, sv caption) = 0;
  virtual void AddIntegerEx(sv name, int32_t def, sv caption) = 0;
  virtual void AddInt64(sv name, sv caption) = 0;
  virtual void AddInt64(sv name, bool optional, sv caption) = 0;
  virtual void AddInt64(sv name, int64_t def, sv caption) = 0;
  virtual void AddInt64Ex(sv name, int64_t def, sv caption) = 0;
  virtual void AddString(sv name, sv caption) = 0;
  virtual void AddString(sv name, bool optional, sv caption) = 0;
  virtual void AddStringEx(sv name, sv def, sv caption) = 0;
  virtual void AddChar(sv name, sv caption) = 0;
  virtual void AddChar(sv name, bool optional, sv caption) = 0;
  // A character default goes through AddCharEx (it would otherwise pass as "optional").
  void AddChar(sv name, char def, sv caption) = delete;
  virtual void AddCharEx(sv name, char def, sv caption) = 0;
  virtual void AddEnum(sv name, const TQZNameList& names, const TQZNameList& descs,
                       uint8_t valueSize, sv caption) = 0;
  virtual void AddEnum(sv name, const TQZNameList& names, const TQZNameList& descs,
                       uint8_t valueSize, bool optional, sv caption) = 0;
  virtual void AddEnum(sv name, const TQZNameList& names, const TQZNameList& descs,
                       uint8_t valueSize, int32_t def, sv caption) = 0;
  virtual void AddEnumEx(sv name, const TQZNameList& names, const TQZNameList& descs,
                         uint8_t valueSize, int32_t def, sv caption) = 0;
  virtual void AddEnum(sv name, const TQZNameList& names, uint8_t valueSize, sv caption) = 0;
  virtual void AddEnum(sv name, const TQZNameList& names, uint8_t valueSize, bool optional,
                       sv caption) = 0;
  virtual void AddEnum(sv name, const TQZNameList& names, uint8_t valueSize, int32_t def,
                       sv caption) = 0;
  virtual void AddEnumEx(sv name, const TQZNameList& names, uint8_t valueSize, int32_t def,
                         sv caption) = 0;
  virtual void AddSet(sv name, const TQZNameList& names, const TQZNameList& descs,
                      uint8_t valueSize, sv caption) = 0;
  virtual void AddSet(sv name, const TQZNameList& names, const TQZNameList& descs,
                      uint8_t valueSize, bool optional, sv caption) = 0;
  virtual void AddSet(sv name, const TQZNameList& names, const TQZNameList& descs,
                      uint8_t valueSize, uint64_t def, sv caption) = 0;
  virtual void AddSetEx(sv name, const TQZNameList& names, const TQZNameList& descs,
                        uint8_t valueSize, uint64_t def, sv caption) = 0;
  virtual void AddSet(sv name, const TQZNameList& names, uint8_t valueSize, sv caption) = 0;
  virtual void AddSet(sv name, const TQZNameList& names, uint8_t valueSize, bool optional,
                      sv caption) = 0;
  virtual void AddSet(sv name, const TQZNameList& names, uint8_t valueSize, uint64_t def,
                      sv caption) = 0;
  virtual void AddSetEx(sv name, const TQZNameList& names, uint8_t valueSize, uint64_t def,
                        sv caption) = 0;
  virtual void AddGuid(sv name, sv caption) = 0;
  virtual void AddGuid(sv name, bool optional, sv caption) = 0;
  virtual void AddGuid(sv name, const TGUID& def, sv caption) = 0;
  virtual void AddGuidEx(sv name, const TGUID& def, sv caption) = 0;
  virtual void AddVariant(sv name, sv caption) = 0;
  virtual void AddVariant(sv name, bool optional, sv caption) = 0;
  virtual void AddVariant(sv name, const Variant& def, sv caption) = 0;
  virtual void AddVariantEx(sv name, const Variant& def, sv caption) = 0;
  // Sets the priority of the attribute found by name (the list's not-found error otherwise).
  virtual void SetAttributePriority(sv name, uint32_t priority) = 0;
};

// The published operations: attributes for properties of published classes
// (config/published_props.h) and for enumerations and sets from their type information.
struct IQZPublishedConfigSchemeAttributesBuilder : IQZConfigSchemeAttributesBuilder {
  // Same identifier as the base: a query by it serves both uses.
  QZ_INTERFACE(IQZPublishedConfigSchemeAttributesBuilder, IQZConfigSchemeAttributesBuilder,
               "{A5F01308-7493-47BE-B006-C66015CE01E3}", "QZ_PublishedConfigScheme")
  using IQZConfigSchemeAttributesBuilder::AddEnum;
  using IQZConfigSchemeAttributesBuilder::AddEnumEx;
  using IQZConfigSchemeAttributesBuilder::AddSet;
  using IQZConfigSchemeAttributesBuilder::AddSetEx;

  // Optional from the property unless given: true when it declares a default or is not
  // always stored. The attribute takes the property's name.
  virtual void AddProperty(TQZPublishedPropertyRef& ref, sv caption) = 0;
  virtual void AddProperty(TQZPublishedPropertyRef& ref, bool optional, sv caption) = 0;
  virtual void AddProperty(const TClassInfo* cls, TQZPublishedPropertyRef& ref, sv caption) = 0;
  virtual void AddProperty(const TClassInfo* cls, TQZPublishedPropertyRef& ref, bool optional,
                           sv caption) = 0;
  virtual void AddProperty(const TClassInfo* cls, sv name, TQZPublishedPropertyRef& ref,
                           sv caption) = 0;
  virtual void AddProperty(const TClassInfo* cls, sv name, TQZPublishedPropertyRef& ref,
                           bool optional, sv caption) = 0;
  // The same for one entry of a class's property table.
  virtual void AddProperty(const TQZPublishedProperty& prop, bool optional, sv caption) = 0;
  virtual void AddEnum(sv name, const TQZEnumTypeInfo* info, sv caption) = 0;
  virtual void AddEnum(sv name, const TQZEnumTypeInfo* info, bool optional, sv caption) = 0;
  virtual void AddEnum(sv name, const TQZEnumTypeInfo* info, int32_t def, sv caption) = 0;
  virtual void AddEnumEx(sv name, const TQZEnumTypeInfo* info, int32_t def, sv caption) = 0;
  virtual void AddSet(sv name, const TQZSetTypeInfo* info, sv caption) = 0;
  virtual void AddSet(sv name, const TQZSetTypeInfo* info, bool optional, sv caption) = 0;
  virtual void AddSet(sv name, const TQZSetTypeInfo* info, uint64_t def, sv caption) = 0;
  virtual void AddSetEx(sv name, const TQZSetTypeInfo* info, uint64_t def, sv caption) = 0;
};

struct IQZConfigSchemeElementsBuilder : IUnknown {
  QZ_INTERFACE(IQZConfigSchemeElementsBuilder, IUnknown, "{859958E4-988D-49D6-B781-14B9AC2476AD}",
               "QZ_ConfigSchemeIntf")
  using sv = std::string_view;

  virtual void AddElement(sv name, IQZConfigSchemeType* type, sv caption) = 0;
  virtual void AddElement(sv name, IQZConfigSchemeType* type, bool optional, sv caption) = 0;
  // An element of a new anonymous type; the returned builder (a builder of the same kind as
  // this one's owner) fills that type.
  virtual Ref<IQZPublishedConfigSchemeTypeBuilder> AddInlineElement(sv name, sv caption) = 0;
  virtual Ref<IQZPublishedConfigSchemeTypeBuilder> AddInlineElement(sv name, bool optional,
                                                                    sv caption) = 0;
  // MinCount 0, MaxCount 2147483647.
  virtual void AddSequence(sv name, IQZConfigSchemeType* type, sv caption) = 0;
  virtual void AddSequence(sv name, IQZConfigSchemeType* type, int32_t minCount, int32_t maxCount,
                           sv caption) = 0;
  virtual void AddVariant(sv name, sv caption) = 0;
  virtual void AddVariant(sv name, bool optional, sv caption) = 0;
  virtual void AddBooleanArray(sv name, sv caption) = 0;
  virtual void AddBooleanArray(sv name, bool optional, sv caption) = 0;
  virtual void AddByteArray(sv name, sv caption) = 0;
  virtual void AddByteArray(sv name, bool optional, sv caption) = 0;
  virtual void AddIntegerArray(sv name, sv caption) = 0;
  virtual void AddIntegerArray(sv name, bool optional, sv caption) = 0;
  virtual void AddNativeIntArray(sv name, sv caption) = 0;
  virtual void AddNativeIntArray(sv name, bool optional, sv caption) = 0;
  virtual void AddFloatArray(sv name, sv caption) = 0;
  virtual void AddFloatArray(sv name, bool optional, sv caption) = 0;
  virtual void AddStringArray(sv name, sv caption) = 0;
  virtual void AddStringArray(sv name, bool optional, sv caption) = 0;
  virtual void AddGuidArray(sv name, sv caption) = 0;
  virtual void AddGuidArray(sv name, bool optional, sv caption) = 0;
  // Typed: TQZVariantArrayScheme (items with their VarType); else TQZVariantArrayValueScheme.
  // The three-argument Boolean form is the optional one (typed items); name Typed with the
  // four-argument form.
  virtual void AddVariantArray(sv name, sv caption) = 0;
  virtual void AddVariantArray(sv name, bool optional, sv caption) = 0;
  virtual void AddVariantArray(sv name, bool typed, bool optional, sv caption) = 0;
  virtual void SetElementAtomic(sv name, bool value) = 0;
  virtual void SetElementDeriveMode(sv name, uint8_t mode, sv linkPath) = 0;
};

// ---------------------------------------------------------------------------------------

class TQZConfigSchemeTypeBuilder;

class TQZConfigSchemeAttributesBuilder
    : public TQZImplements<TQZCustomContainedObject, IQZPublishedConfigSchemeAttributesBuilder> {
  QZ_CLASS(TQZConfigSchemeAttributesBuilder, TQZCustomContainedObject)

 public:
  TQZConfigSchemeAttributesBuilder(TQZConfigSchemeTypeBuilder* owner,
                                   TQZConfigSchemeAttributes* list);

  void AddBoolean(sv name, sv caption) override { AddBoolean(name, false, caption); }
  void AddBoolean(sv name, bool optional, sv caption) override;
  void AddBooleanEx(sv name, bool def, sv caption) override;
  void AddDateTime(sv name, sv caption) override { AddDateTime(name, false, caption); }
  void AddDateTime(sv name, bool optional, sv caption) override;
  void AddDateTime(sv name, double def, sv caption) override { AddDateTimeEx(name, def, caption); }
  void AddDateTimeEx(sv name, double def, sv caption) override;
  void AddFloat(sv name, sv caption) override { AddFloat(name, false, caption); }
  void AddFloat(sv name, bool optional, sv caption) override;
  void AddFloat(sv name, double def, sv caption) override { AddFloatEx(name, def, caption); }
  void AddFloatEx(sv name, double def, sv caption) override;
  void AddNativeInt(sv name, sv caption) override { AddNativeInt(name, false, caption); }
  void AddNativeInt(sv name, bool optional, sv caption) override;
  void AddNativeInt(sv name, int64_t def, sv caption) override {
    AddNativeIntEx(name, def, caption);
  }
  void AddNativeIntEx(sv name, int64_t def, sv caption) override;
  void AddInt32(sv name, sv caption) override { AddInt32(name, false, caption); }
  void AddInt32(sv name, bool optional, sv caption) override;
  void AddInt32(sv name, int32_t def, sv caption) override { AddInt32Ex(name, def, caption); }
  void AddInt32Ex(sv name, int32_t def, sv caption) override;
  void AddInteger(sv name, sv caption) override { AddInt32(name, false, caption); }
  void AddInteger(sv name, bool optional, sv caption) override {
    AddInt32(name, optional, caption);
  }
  void AddInteger(sv name, int32_t def, sv caption) override { AddInt32Ex(name, def, caption); }
  void AddIntegerEx(sv name, int32_t def, sv caption) override { AddInt32Ex(name, def, caption); }
  void AddInt64(sv name, sv caption) override { AddInt64(name, false, caption); }
  void AddInt64(sv name, bool optional, sv caption) override;
  void AddInt64(sv name, int64_t def, sv caption) override { AddInt64Ex(name, def, caption); }
  void AddInt64Ex(sv name, int64_t def, sv caption) override;
  void AddString(sv name, sv caption) override { AddString(name, false, caption); }
  void AddString(sv name, bool optional, sv caption) override;
  void AddStringEx(sv name, sv def, sv caption) override;
  void AddChar(sv name, sv caption) override { AddChar(name, false, caption); }
  void AddChar(sv name, bool optional, sv caption) override;
  void AddChar(sv name, char def, sv caption) = delete;
  void AddCharEx(sv name, char def, sv caption) override;
  void AddEnum(sv name, const TQZNameList& names, const TQZNameList& descs, uint8_t valueSize,
               sv caption) override {
    AddEnum(name, names, descs, valueSize, false, caption);
  }
  void AddEnum(sv name, const TQZNameList& names, const TQZNameList& descs, uint8_t valueSize,
               bool optional, sv caption) override;
  void AddEnum(sv name, const TQZNameList& names, const TQZNameList& descs, uint8_t valueSize,
               int32_t def, sv caption) override {
    AddEnumEx(name, names, descs, valueSize, def, caption);
  }
  void AddEnumEx(sv name, const TQZNameList& names, const TQZNameList& descs, uint8_t valueSize,
                 int32_t def, sv caption) override;
  void AddEnum(sv name, const TQZNameList& names, uint8_t valueSize, sv caption) override {
    AddEnum(name, names, {}, valueSize, false, caption);
  }
  void AddEnum(sv name, const TQZNameList& names, uint8_t valueSize, bool optional,
               sv caption) override {
    AddEnum(name, names, {}, valueSize, optional, caption);
  }
  void AddEnum(sv name, const TQZNameList& names, uint8_t valueSize, int32_t def,
               sv caption) override {
    AddEnumEx(name, names, {}, valueSize, def, caption);
  }
  void AddEnumEx(sv name, const TQZNameList& names, uint8_t valueSize, int32_t def,
                 sv caption) override {
    AddEnumEx(name, names, {}, valueSize, def, caption);
  }
  void AddSet(sv name, const TQZNameList& names, const TQZNameList& descs, uint8_t valueSize,
              sv caption) override {
    AddSet(name, names, descs, valueSize, false, caption);
  }
  void AddSet(sv name, const TQZNameList& names, const TQZNameList& descs, uint8_t valueSize,
              bool optional, sv caption) override;
  void AddSet(sv name, const TQZNameList& names, const TQZNameList& descs, uint8_t valueSize,
              uint64_t def, sv caption) override {
    AddSetEx(name, names, descs, valueSize, def, caption);
  }
  void AddSetEx(sv name, const TQZNameList& names, const TQZNameList& descs, uint8_t valueSize,
                uint64_t def, sv caption) override;
  void AddSet(sv name, const TQZNameList& names, uint8_t valueSize, sv caption) override {
    AddSet(name, names, {}, valueSize, false, caption);
  }
  void AddSet(sv name, const TQZNameList& names, uint8_t valueSize, bool optional,
              sv caption) override {
    AddSet(name, names, {}, valueSize, optional, caption);
  }
  void AddSet(sv name, const TQZNameList& names, uint8_t valueSize, uint64_t def,
              sv caption) override {
    AddSetEx(name, names, {}, valueSize, def, caption);
  }
  void AddSetEx(sv name, const TQZNameList& names, uint8_t valueSize, uint64_t def,
                sv caption) override {
    AddSetEx(name, names, {}, valueSize, def, caption);
  }
  void AddGuid(sv name, sv caption) override { AddGuid(name, false, caption); }
  void AddGuid(sv name, bool optional, sv caption) override;
  void AddGuid(sv name, const TGUID& def, sv caption) override { AddGuidEx(name, def, caption); }
  void AddGuidEx(sv name, const TGUID& def, sv caption) override;
  void AddVariant(sv name, sv caption) override { AddVariant(name, false, caption); }
  void AddVariant(sv name, bool optional, sv caption) override;
  void AddVariant(sv name, const Variant& def, sv caption) override {
    AddVariantEx(name, def, caption);
  }
  void AddVariantEx(sv name, const Variant& def, sv caption) override;
  void SetAttributePriority(sv name, uint32_t priority) override;

  // Published operations (config/scheme_class.cpp).
  void AddProperty(TQZPublishedPropertyRef& ref, sv caption) override;
  void AddProperty(TQZPublishedPropertyRef& ref, bool optional, sv caption) override;
  void AddProperty(const TClassInfo* cls, TQZPublishedPropertyRef& ref, sv caption) override;
  void AddProperty(const TClassInfo* cls, TQZPublishedPropertyRef& ref, bool optional,
                   sv caption) override;
  void AddProperty(const TClassInfo* cls, sv name, TQZPublishedPropertyRef& ref,
                   sv caption) override;
  void AddProperty(const TClassInfo* cls, sv name, TQZPublishedPropertyRef& ref, bool optional,
                   sv caption) override;
  void AddProperty(const TQZPublishedProperty& prop, bool optional, sv caption) override;
  void AddEnum(sv name, const TQZEnumTypeInfo* info, sv caption) override {
    AddEnum(name, info, false, caption);
  }
  void AddEnum(sv name, const TQZEnumTypeInfo* info, bool optional, sv caption) override;
  void AddEnum(sv name, const TQZEnumTypeInfo* info, int32_t def, sv caption) override {
    AddEnumEx(name, info, def, caption);
  }
  void AddEnumEx(sv name, const TQZEnumTypeInfo* info, int32_t def, sv caption) override;
  void AddSet(sv name, const TQZSetTypeInfo* info, sv caption) override {
    AddSet(name, info, false, caption);
  }
  void AddSet(sv name, const TQZSetTypeInfo* info, bool optional, sv caption) override;
  void AddSet(sv name, const TQZSetTypeInfo* info, uint64_t def, sv caption) override {
    AddSetEx(name, info, def, caption);
  }
  void AddSetEx(sv name, const TQZSetTypeInfo* info, uint64_t def, sv caption) override;

  TQZConfigSchemeAttributes* List() const noexcept { return fList; }

 private:
  void Append(Ref<TQZConfigSchemeAttribute> attribute);
  TQZConfigSchemeAttributes* fList;
};

class TQZConfigSchemeElementsBuilder
    : public TQZImplements<TQZCustomContainedObject, IQZConfigSchemeElementsBuilder> {
  QZ_CLASS(TQZConfigSchemeElementsBuilder, TQZCustomContainedObject)

 public:
  TQZConfigSchemeElementsBuilder(TQZConfigSchemeTypeBuilder* owner, TQZConfigSchemeElements* list);

  void AddElement(sv name, IQZConfigSchemeType* type, sv caption) override {
    AddElement(name, type, false, caption);
  }
  void AddElement(sv name, IQZConfigSchemeType* type, bool optional, sv caption) override;
  Ref<IQZPublishedConfigSchemeTypeBuilder> AddInlineElement(sv name, sv caption) override {
    return AddInlineElement(name, false, caption);
  }
  Ref<IQZPublishedConfigSchemeTypeBuilder> AddInlineElement(sv name, bool optional,
                                                            sv caption) override;
  void AddSequence(sv name, IQZConfigSchemeType* type, sv caption) override {
    AddSequence(name, type, 0, kSchemeSequenceMaxCount, caption);
  }
  void AddSequence(sv name, IQZConfigSchemeType* type, int32_t minCount, int32_t maxCount,
                   sv caption) override;
  void AddVariant(sv name, sv caption) override { AddVariant(name, false, caption); }
  void AddVariant(sv name, bool optional, sv caption) override;
  void AddBooleanArray(sv name, sv caption) override { AddBooleanArray(name, false, caption); }
  void AddBooleanArray(sv name, bool optional, sv caption) override;
  void AddByteArray(sv name, sv caption) override { AddByteArray(name, false, caption); }
  void AddByteArray(sv name, bool optional, sv caption) override;
  void AddIntegerArray(sv name, sv caption) override { AddIntegerArray(name, false, caption); }
  void AddIntegerArray(sv name, bool optional, sv caption) override;
  void AddNativeIntArray(sv name, sv caption) override { AddNativeIntArray(name, false, caption); }
  void AddNativeIntArray(sv name, bool optional, sv caption) override;
  void AddFloatArray(sv name, sv caption) override { AddFloatArray(name, false, caption); }
  void AddFloatArray(sv name, bool optional, sv caption) override;
  void AddStringArray(sv name, sv caption) override { AddStringArray(name, false, caption); }
  void AddStringArray(sv name, bool optional, sv caption) override;
  void AddGuidArray(sv name, sv caption) override { AddGuidArray(name, false, caption); }
  void AddGuidArray(sv name, bool optional, sv caption) override;
  void AddVariantArray(sv name, sv caption) override {
    AddVariantArray(name, true, false, caption);
  }
  void AddVariantArray(sv name, bool optional, sv caption) override {
    AddVariantArray(name, true, optional, caption);
  }
  void AddVariantArray(sv name, bool typed, bool optional, sv caption) override;
  void SetElementAtomic(sv name, bool value) override;
  void SetElementDeriveMode(sv name, uint8_t mode, sv linkPath) override;

 private:
  void Append(sv name, Ref<IQZConfigSchemeType> type, bool optional, sv caption);
  TQZConfigSchemeTypeBuilder* fOwner;
  TQZConfigSchemeElements* fList;
};

// The type builder. Creates the type (published: it can be bound to a run-time description)
// and owns its attribute and element builders.
class TQZConfigSchemeTypeBuilder
    : public TQZImplements<TQZCustomInterfacedObject, IQZPublishedConfigSchemeTypeBuilder> {
  QZ_CLASS(TQZConfigSchemeTypeBuilder, TQZCustomInterfacedObject)

 public:
  TQZConfigSchemeTypeBuilder();
  ~TQZConfigSchemeTypeBuilder() override;

 protected:
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;

 public:
  Ref<IQZConfigSchemeAttributesBuilder> get_Attributes() override;
  Ref<IQZConfigSchemeElementsBuilder> get_Elements() override;
  void SetName(std::string_view name) override { fType->SetName(std::string(name)); }
  void SetTag(int32_t value) override { fType->SetTag(value); }
  void SetBaseType(IQZConfigSchemeType* type) override {
    fType->SetBaseType(Ref<IQZConfigSchemeType>(type));
  }
  Ref<IQZConfigSchemeType> get_SchemeType() override;
  Ref<IQZPublishedConfigSchemeAttributesBuilder> get_PublishedAttributes() override;
  Ref<IQZConfigSchemeElementsBuilder> get_PublishedElements() override { return get_Elements(); }
  void SetClass(const TClassInfo* cls) override;
  void SetTypeInfo(TQZSchemeTypeInfo info) override;
  void SetClassTypeInfo(const TClassInfo* cls) override { SetTypeInfo(TQZSchemeTypeInfo(cls)); }

  TQZConfigSchemeType* Type() const noexcept { return fType.get(); }
  // The scheme under construction the builder was attached to (nil otherwise).
  TQZInterfacedConfigScheme* Scheme() const noexcept { return fScheme; }
  void SetScheme(TQZInterfacedConfigScheme* scheme) noexcept { fScheme = scheme; }
  // A new builder of the same kind, attached to the same scheme (for inline elements).
  virtual Ref<TQZConfigSchemeTypeBuilder> CreateNested();

 private:
  Ref<TQZConfigSchemeType> fType;
  TQZConfigSchemeAttributesBuilder* fAttributes = nullptr;  // owned
  TQZConfigSchemeElementsBuilder* fElements = nullptr;      // owned
  TQZInterfacedConfigScheme* fScheme = nullptr;
};

}  // namespace qz
