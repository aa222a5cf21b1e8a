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

#include "config/config_intf.h"
#include "config/scheme_model.h"

namespace qz {

using TQZNameList = std::vector<std::string>;

// A second identifier the type builder answers with the same methods.
inline constexpr TGUID IID_ConfigSchemeTypeBuilderAlt =
    Guid("{928959B2-EE4E-46BB-BB38-F9BB28B2CF4A}");

// ---------------------------------------------------------------------------------------

class TQZConfigSchemeTypeBuilder;

// Collects the attributes of one type. In most families the type of the middle argument selects
// the meaning of a call: none makes a required attribute, a bool is the optional flag, and a value
// of the attribute's own type is a default. The short forms only forward, so the work is done by
// the full form with the flag and by the Ex form with the default. A change to either therefore
// reaches its short forms too.
class TQZConfigSchemeAttributesBuilder
    : public TQZImplements<TQZCustomContainedObject, IQZPublishedConfigSchemeAttributesBuilder> {
  QZ_CLASS(TQZConfigSchemeAttributesBuilder, TQZCustomContainedObject)

 public:
  using sv = std::string_view;

  // The list is borrowed from the owner's type and is not freed here, so both must stay alive
  // while this builder is in use.
  TQZConfigSchemeAttributesBuilder(TQZConfigSchemeTypeBuilder* owner,
                                   TQZConfigSchemeAttributes* list);

  void AddBoolean(sv name, sv caption) override { AddBoolean(name, false, caption); }
  // The bool here is the optional flag, not a default. For example, AddBoolean("On", true, "On")
  // makes an optional attribute without a default; one that defaults to true needs AddBooleanEx.
  // That is why this family has no overload with a default.
  void AddBoolean(sv name, bool optional, sv caption) override;
  void AddBooleanEx(sv name, bool def, sv caption) override;
  void AddDateTime(sv name, sv caption) override { AddDateTime(name, false, caption); }
  void AddDateTime(sv name, bool optional, sv caption) override;
  // Chosen for a double such as 0.0. The integer literal 0 converts equally well to bool and to
  // double, so the call would be ambiguous and would not compile.
  void AddDateTime(sv name, double def, sv caption) override { AddDateTimeEx(name, def, caption); }
  void AddDateTimeEx(sv name, double def, sv caption) override;
  void AddFloat(sv name, sv caption) override { AddFloat(name, false, caption); }
  void AddFloat(sv name, bool optional, sv caption) override;
  void AddFloat(sv name, double def, sv caption) override { AddFloatEx(name, def, caption); }
  void AddFloatEx(sv name, double def, sv caption) override;
  void AddNativeInt(sv name, sv caption) override { AddNativeInt(name, false, caption); }
  void AddNativeInt(sv name, bool optional, sv caption) override;
  // A default has to be an int64_t already: a literal 5 is an int, which fits the bool and the
  // int64_t overload equally and is rejected as ambiguous. AddNativeIntEx takes the literal
  // without trouble.
  void AddNativeInt(sv name, int64_t def, sv caption) override {
    AddNativeIntEx(name, def, caption);
  }
  void AddNativeIntEx(sv name, int64_t def, sv caption) override;
  void AddInt32(sv name, sv caption) override { AddInt32(name, false, caption); }
  void AddInt32(sv name, bool optional, sv caption) override;
  // An int literal matches this overload exactly, so AddInt32("Size", 0, "Size") sets the default
  // 0, while false in the same place makes a required attribute.
  void AddInt32(sv name, int32_t def, sv caption) override { AddInt32Ex(name, def, caption); }
  void AddInt32Ex(sv name, int32_t def, sv caption) override;
  // The Integer family is another spelling of Int32 and creates the same attribute classes, so a
  // change to the Int32 methods applies to both.
  void AddInteger(sv name, sv caption) override { AddInt32(name, false, caption); }
  void AddInteger(sv name, bool optional, sv caption) override {
    AddInt32(name, optional, caption);
  }
  void AddInteger(sv name, int32_t def, sv caption) override { AddInt32Ex(name, def, caption); }
  void AddIntegerEx(sv name, int32_t def, sv caption) override { AddInt32Ex(name, def, caption); }
  void AddInt64(sv name, sv caption) override { AddInt64(name, false, caption); }
  void AddInt64(sv name, bool optional, sv caption) override;
  // As with NativeInt, a plain int literal is ambiguous here; pass an int64_t value or call
  // AddInt64Ex.
  void AddInt64(sv name, int64_t def, sv caption) override { AddInt64Ex(name, def, caption); }
  void AddInt64Ex(sv name, int64_t def, sv caption) override;
  void AddString(sv name, sv caption) override { AddString(name, false, caption); }
  // A default for a string goes through AddStringEx. A literal in the middle place of this method
  // would convert to bool, as a pointer does, and be taken as the optional flag.
  void AddString(sv name, bool optional, sv caption) override;
  void AddStringEx(sv name, sv def, sv caption) override;
  void AddChar(sv name, sv caption) override { AddChar(name, false, caption); }
  void AddChar(sv name, bool optional, sv caption) override;
  // Deleted on purpose of overload choice: without it, AddChar("Sep", 'a', "Separator") would turn
  // 'a' into true and make an optional attribute. With it, such a call does not compile, and the
  // default has to go through AddCharEx.
  void AddChar(sv name, char def, sv caption) = delete;
  void AddCharEx(sv name, char def, sv caption) override;
  void AddEnum(sv name, const TQZNameList& names, const TQZNameList& descs, uint8_t valueSize,
               sv caption) override {
    AddEnum(name, names, descs, valueSize, false, caption);
  }
  void AddEnum(sv name, const TQZNameList& names, const TQZNameList& descs, uint8_t valueSize,
               bool optional, sv caption) override;
  // An int32_t in this place is a default and a bool is the optional flag, so 0 and false give
  // different attributes: the first has the default 0, the second is required and has none.
  void AddEnum(sv name, const TQZNameList& names, const TQZNameList& descs, uint8_t valueSize,
               int32_t def, sv caption) override {
    AddEnumEx(name, names, descs, valueSize, def, caption);
  }
  void AddEnumEx(sv name, const TQZNameList& names, const TQZNameList& descs, uint8_t valueSize,
                 int32_t def, sv caption) override;
  // The forms without descriptions pass an empty list on, so an enumeration with names alone takes
  // the same path as one with both lists.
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
  // The default of a set travels as one uint64_t. An int literal is ambiguous between this
  // overload and the bool one, so write uint64_t{5} or call AddSetEx.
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
  // The same choice by type applies without descriptions: a uint64_t leads to AddSetEx, a bool to
  // the optional form.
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
  // Takes a value that already is a Variant. A plain true or 5 goes to the bool overload instead,
  // because a built-in conversion outranks one to a class, and would be read as the optional flag;
  // wrap it in a Variant or call AddVariantEx.
  void AddVariant(sv name, const Variant& def, sv caption) override {
    AddVariantEx(name, def, caption);
  }
  void AddVariantEx(sv name, const Variant& def, sv caption) override;
  void SetAttributePriority(sv name, uint32_t priority) override;

  // Published operations (config/scheme_class.cpp).
  void AddProperty(TQZPublishedPropertyRef& ref, sv caption) override;
  // The reference is not const, so the caller needs a named variable and cannot pass a temporary.
  void AddProperty(TQZPublishedPropertyRef& ref, bool optional, sv caption) override;
  void AddProperty(const TClassInfo* cls, TQZPublishedPropertyRef& ref, sv caption) override;
  void AddProperty(const TClassInfo* cls, TQZPublishedPropertyRef& ref, bool optional,
                   sv caption) override;
  void AddProperty(const TClassInfo* cls, sv name, TQZPublishedPropertyRef& ref,
                   sv caption) override;
  void AddProperty(const TClassInfo* cls, sv name, TQZPublishedPropertyRef& ref, bool optional,
                   sv caption) override;
  // Takes the property descriptor itself, the type that VariantAttribute in
  // config/published_variants.h returns, where the other overloads take a property reference.
  void AddProperty(const TQZPublishedProperty& prop, bool optional, sv caption) override;
  // The forms with type information take one pointer in place of the name lists and the value
  // size, and follow the same rule for bool and int32_t.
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
  // Needs a uint64_t for the same reason as the forms with name lists: an int literal would be
  // ambiguous with the optional flag.
  void AddSet(sv name, const TQZSetTypeInfo* info, uint64_t def, sv caption) override {
    AddSetEx(name, info, def, caption);
  }
  void AddSetEx(sv name, const TQZSetTypeInfo* info, uint64_t def, sv caption) override;

  // Gives out the borrowed list; the pointer is no longer good once the type that holds the list
  // is gone.
  TQZConfigSchemeAttributes* List() const noexcept { return fList; }

 private:
  void Append(Ref<TQZConfigSchemeAttribute> attribute);
  TQZConfigSchemeAttributes* fList;
};

// Collects the elements of one type. Every element refers to a scheme type, which is passed in by
// the caller, supplied by a predefined scheme class or, for an inline element, created on the
// spot. Unlike the attribute builder it keeps its owner, since a nested builder has to come from
// there.
class TQZConfigSchemeElementsBuilder
    : public TQZImplements<TQZCustomContainedObject, IQZConfigSchemeElementsBuilder> {
  QZ_CLASS(TQZConfigSchemeElementsBuilder, TQZCustomContainedObject)

 public:
  using sv = std::string_view;

  TQZConfigSchemeElementsBuilder(TQZConfigSchemeTypeBuilder* owner, TQZConfigSchemeElements* list);

  void AddElement(sv name, IQZConfigSchemeType* type, sv caption) override {
    AddElement(name, type, false, caption);
  }
  void AddElement(sv name, IQZConfigSchemeType* type, bool optional, sv caption) override;
  // Returns the builder of the new element's own type; ignoring the result leaves that type
  // without attributes and elements.
  Ref<IQZPublishedConfigSchemeTypeBuilder> AddInlineElement(sv name, sv caption) override {
    return AddInlineElement(name, false, caption);
  }
  Ref<IQZPublishedConfigSchemeTypeBuilder> AddInlineElement(sv name, bool optional,
                                                            sv caption) override;
  // Without explicit counts a sequence may have from 0 up to kSchemeSequenceMaxCount items. There
  // is no optional flag: a minimum of 0 takes its place.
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
  // With three arguments the bool is the optional flag and the array is typed.
  // AddVariantArray("Items", false, "Items") is thus a required typed array, not an untyped one;
  // the untyped form needs all four arguments, with typed first.
  void AddVariantArray(sv name, bool optional, sv caption) override {
    AddVariantArray(name, true, optional, caption);
  }
  void AddVariantArray(sv name, bool typed, bool optional, sv caption) override;
  void SetElementAtomic(sv name, bool value) override;
  void SetElementDeriveMode(sv name, uint8_t mode, sv linkPath) override;

 private:
  void Append(sv name, Ref<IQZConfigSchemeType> type, bool optional, sv caption);
  // Used to create the nested builder of an inline element. It is a plain pointer because the
  // owner frees this object, and a counted reference back would keep both alive.
  TQZConfigSchemeTypeBuilder* fOwner;
  TQZConfigSchemeElements* fList;
};

// The type builder. Creates the type (published: it can be bound to a run-time description)
// and owns its attribute and element builders.
class TQZConfigSchemeTypeBuilder
    : public TQZImplements<TQZCustomInterfacedObject, IQZPublishedConfigSchemeTypeBuilder> {
  QZ_CLASS(TQZConfigSchemeTypeBuilder, TQZCustomInterfacedObject)

 public:
  // The type exists from construction on, so the setters and get_SchemeType work before anything
  // has been added.
  TQZConfigSchemeTypeBuilder();
  ~TQZConfigSchemeTypeBuilder() override;

 protected:
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;

 public:
  Ref<IQZConfigSchemeAttributesBuilder> get_Attributes() override;
  Ref<IQZConfigSchemeElementsBuilder> get_Elements() override;
  // SetName, SetClass and SetTypeInfo write the same name, and the last call wins.
  void SetName(std::string_view name) override { fType->SetName(std::string(name)); }
  void SetTag(int32_t value) override { fType->SetTag(value); }
  void SetBaseType(IQZConfigSchemeType* type) override {
    fType->SetBaseType(Ref<IQZConfigSchemeType>(type));
  }
  // Returns the live type, not a copy: entries added later show up in references handed out
  // earlier.
  Ref<IQZConfigSchemeType> get_SchemeType() override;
  Ref<IQZPublishedConfigSchemeAttributesBuilder> get_PublishedAttributes() override;
  // Elements have no separate published interface, so this is the same builder that get_Elements
  // returns.
  Ref<IQZConfigSchemeElementsBuilder> get_PublishedElements() override { return get_Elements(); }
  void SetClass(const TClassInfo* cls) override;
  void SetTypeInfo(const TQZSchemeTypeInfo& info) override;
  // Goes further than SetClass, which just copies the class name: the type also receives the
  // description and, with a scheme attached, a pending binding.
  void SetClassTypeInfo(const TClassInfo* cls) override { SetTypeInfo(TQZSchemeTypeInfo(cls)); }

  // A borrowed pointer to the concrete class; code that keeps the type longer than the builder
  // should hold the reference from get_SchemeType.
  TQZConfigSchemeType* Type() const noexcept { return fType.get(); }
  // The scheme under construction the builder was attached to (nil otherwise).
  TQZInterfacedConfigScheme* Scheme() const noexcept { return fScheme; }
  // Call it before SetTypeInfo and before adding inline elements. Both read the scheme at that
  // moment, and nested builders that already exist are not updated.
  void SetScheme(TQZInterfacedConfigScheme* scheme) noexcept { fScheme = scheme; }
  // A new builder of the same kind, attached to the same scheme (for inline elements).
  virtual Ref<TQZConfigSchemeTypeBuilder> CreateNested();

 private:
  Ref<TQZConfigSchemeType> fType;
  // Null until the first request; the list builder points back to this object and into fType, so
  // it must not outlive either.
  TQZConfigSchemeAttributesBuilder* fAttributes = nullptr;  // owned
  TQZConfigSchemeElementsBuilder* fElements = nullptr;      // owned
  // Not owned and not released here, so the scheme has to stay alive while this builder or a
  // nested one may register a binding.
  TQZInterfacedConfigScheme* fScheme = nullptr;
};

}  // namespace qz
