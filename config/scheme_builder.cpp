/*
 * Turns the calls of a build procedure into the contents of one scheme type. The type builder
 * creates the type, then makes an attribute builder and an element builder on first request, each
 * writing straight into a list obtained from that type. Entries are added at the moment of the
 * call, so a method that adjusts an entry by name has to come after the one that adds it. The type
 * is reference counted and can outlive its builder, while the two list builders are freed with it.
 * An inline element gets a further type builder attached to the same scheme.
 */
#include "config/scheme_builder.h"

#include "config/scheme_service.h"

namespace qz {

namespace {
std::string S(std::string_view v) { return std::string(v); }

// Gathers the three values that describe an enumeration or a set, so that the four methods below
// build their item lists alike. The last member starts empty.
TQZSchemeItems Items(const TQZNameList& names, const TQZNameList& descs, uint8_t valueSize) {
  return TQZSchemeItems{names, descs, valueSize, {}};
}
}  // namespace

// ---------------------------------------------------------------------------------------
// Attributes.

TQZConfigSchemeAttributesBuilder::TQZConfigSchemeAttributesBuilder(
    TQZConfigSchemeTypeBuilder* owner, TQZConfigSchemeAttributes* list)
    : TQZImplements(static_cast<IQZConfigSchemeTypeBuilder*>(owner)), fList(list) {}

void TQZConfigSchemeAttributesBuilder::Append(Ref<TQZConfigSchemeAttribute> attribute) {
  fList->Add(std::move(attribute));
}

// Defines two methods for one kind: Int32 gives AddInt32, which passes the optional flag, and
// AddInt32Ex, which passes a default in its place. The constructors order their arguments
// differently: the plain class takes the caption before the flag, the Ex class takes the default
// before the caption.
#define QZ_ADD_PLAIN_AND_EX(Suffix, ValueType)                                                 \
  void TQZConfigSchemeAttributesBuilder::Add##Suffix(sv name, bool optional, sv caption) {     \
    Append(Make<TQZConfigSchemeAttribute##Suffix>(S(name), S(caption), optional));             \
  }                                                                                            \
  void TQZConfigSchemeAttributesBuilder::Add##Suffix##Ex(sv name, ValueType def, sv caption) { \
    Append(Make<TQZConfigSchemeAttribute##Suffix##Ex>(S(name), def, S(caption)));              \
  }

// The second argument has to match the parameter type of the Ex method declared in the header, or
// the definition matches no declaration and does not compile.
QZ_ADD_PLAIN_AND_EX(Boolean, bool)
QZ_ADD_PLAIN_AND_EX(DateTime, double)
QZ_ADD_PLAIN_AND_EX(Float, double)
QZ_ADD_PLAIN_AND_EX(NativeInt, int64_t)
QZ_ADD_PLAIN_AND_EX(Int32, int32_t)
QZ_ADD_PLAIN_AND_EX(Int64, int64_t)
QZ_ADD_PLAIN_AND_EX(Char, char)
QZ_ADD_PLAIN_AND_EX(Guid, const TGUID&)
QZ_ADD_PLAIN_AND_EX(Variant, const Variant&)
#undef QZ_ADD_PLAIN_AND_EX

void TQZConfigSchemeAttributesBuilder::AddString(sv name, bool optional, sv caption) {
  Append(Make<TQZConfigSchemeAttributeString>(S(name), S(caption), optional));
}

// Written out instead of using the macro because the default arrives as a view and needs the same
// conversion to std::string as the name and caption.
void TQZConfigSchemeAttributesBuilder::AddStringEx(sv name, sv def, sv caption) {
  Append(Make<TQZConfigSchemeAttributeStringEx>(S(name), S(def), S(caption)));
}

void TQZConfigSchemeAttributesBuilder::AddEnum(sv name, const TQZNameList& names,
                                               const TQZNameList& descs, uint8_t valueSize,
                                               bool optional, sv caption) {
  Append(Make<TQZConfigSchemeAttributeEnum>(S(name), Items(names, descs, valueSize), S(caption),
                                            optional));
}

void TQZConfigSchemeAttributesBuilder::AddEnumEx(sv name, const TQZNameList& names,
                                                 const TQZNameList& descs, uint8_t valueSize,
                                                 int32_t def, sv caption) {
  Append(Make<TQZConfigSchemeAttributeEnumEx>(S(name), Items(names, descs, valueSize), def,
                                              S(caption)));
}

void TQZConfigSchemeAttributesBuilder::AddSet(sv name, const TQZNameList& names,
                                              const TQZNameList& descs, uint8_t valueSize,
                                              bool optional, sv caption) {
  Append(Make<TQZConfigSchemeAttributeSet>(S(name), Items(names, descs, valueSize), S(caption),
                                           optional));
}

void TQZConfigSchemeAttributesBuilder::AddSetEx(sv name, const TQZNameList& names,
                                                const TQZNameList& descs, uint8_t valueSize,
                                                uint64_t def, sv caption) {
  Append(Make<TQZConfigSchemeAttributeSetEx>(S(name), Items(names, descs, valueSize), def,
                                             S(caption)));
}

// The name is looked up at once and the result is used directly, so the attribute must already
// have been added under exactly this name.
void TQZConfigSchemeAttributesBuilder::SetAttributePriority(sv name, uint32_t priority) {
  fList->ObjectByName(name)->SetPriority(priority);
}

// ---------------------------------------------------------------------------------------
// Elements.

TQZConfigSchemeElementsBuilder::TQZConfigSchemeElementsBuilder(TQZConfigSchemeTypeBuilder* owner,
                                                               TQZConfigSchemeElements* list)
    : TQZImplements(static_cast<IQZConfigSchemeTypeBuilder*>(owner)), fOwner(owner), fList(list) {}

// Common path of the elements that occur singly: plain, inline, variant and array elements differ
// just in the type they pass here. Sequences go to the list on their own because they carry counts
// instead of an optional flag.
void TQZConfigSchemeElementsBuilder::Append(sv name, Ref<IQZConfigSchemeType> type, bool optional,
                                            sv caption) {
  fList->Add(Make<TQZConfigSchemeElement>(S(name), std::move(type), optional, S(caption)));
}

void TQZConfigSchemeElementsBuilder::AddElement(sv name, IQZConfigSchemeType* type, bool optional,
                                                sv caption) {
  Append(name, Ref<IQZConfigSchemeType>(type), optional, caption);
}

Ref<IQZPublishedConfigSchemeTypeBuilder> TQZConfigSchemeElementsBuilder::AddInlineElement(
    sv name, bool optional, sv caption) {
  // The nested type is put into the list while still empty, and the caller fills it afterwards
  // through the returned builder. This works because element and builder share one type object.
  // After the return the element keeps the type alive, so the caller may drop the builder once it
  // is filled.
  Ref<TQZConfigSchemeTypeBuilder> nested = fOwner->CreateNested();
  Append(name, nested->get_SchemeType(), optional, caption);
  return Ref<IQZPublishedConfigSchemeTypeBuilder>(nested.get());
}

void TQZConfigSchemeElementsBuilder::AddSequence(sv name, IQZConfigSchemeType* type,
                                                 int32_t minCount, int32_t maxCount, sv caption) {
  fList->Add(Make<TQZConfigSchemeElementSequence>(S(name), Ref<IQZConfigSchemeType>(type), minCount,
                                                  maxCount, S(caption)));
}

void TQZConfigSchemeElementsBuilder::AddVariant(sv name, bool optional, sv caption) {
  Append(name, TQZVariantElementScheme::SchemeType(), optional, caption);
}

// Kind is pasted into both names: Boolean defines AddBooleanArray and takes its type from
// TQZBooleanArrayScheme. A new kind therefore needs a scheme class named by this pattern and a
// declaration in the header.
#define QZ_ADD_ARRAY(Kind)                                                                    \
  void TQZConfigSchemeElementsBuilder::Add##Kind##Array(sv name, bool optional, sv caption) { \
    Append(name, TQZ##Kind##ArrayScheme::SchemeType(), optional, caption);                    \
  }
QZ_ADD_ARRAY(Boolean)
QZ_ADD_ARRAY(Byte)
QZ_ADD_ARRAY(Integer)
QZ_ADD_ARRAY(NativeInt)
QZ_ADD_ARRAY(Float)
QZ_ADD_ARRAY(String)
QZ_ADD_ARRAY(Guid)
#undef QZ_ADD_ARRAY

void TQZConfigSchemeElementsBuilder::AddVariantArray(sv name, bool typed, bool optional,
                                                     sv caption) {
  // The typed flag decides which of two array types the element gets; it is not kept in the
  // element itself.
  Append(name,
         typed ? TQZVariantArrayScheme::SchemeType() : TQZVariantArrayValueScheme::SchemeType(),
         optional, caption);
}

void TQZConfigSchemeElementsBuilder::SetElementAtomic(sv name, bool value) {
  fList->ObjectByName(name)->SetAtomic(value);
}

void TQZConfigSchemeElementsBuilder::SetElementDeriveMode(sv name, uint8_t mode, sv linkPath) {
  fList->ObjectByName(name)->SetDeriveMode(mode, S(linkPath));
}

// ---------------------------------------------------------------------------------------
// Type builder.

TQZConfigSchemeTypeBuilder::TQZConfigSchemeTypeBuilder() : fType(Make<TQZConfigSchemeType>()) {}

// The list builders are held by plain pointers, so they are freed by hand, and either may be null
// if it was never requested. The body runs before fType is released, so the lists they point to
// still exist at this point.
TQZConfigSchemeTypeBuilder::~TQZConfigSchemeTypeBuilder() {
  if (fAttributes) fAttributes->Free();
  if (fElements) fElements->Free();
}

Ref<TQZConfigSchemeTypeBuilder> TQZConfigSchemeTypeBuilder::CreateNested() {
  auto nested = Make<TQZConfigSchemeTypeBuilder>();
  // Without the scheme, a SetTypeInfo call on the nested builder would set the name but register
  // no binding.
  nested->SetScheme(fScheme);
  return nested;
}

HRESULT TQZConfigSchemeTypeBuilder::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  // The second identifier is translated to the main one, so both lead to the same interface.
  if (iid == IID_ConfigSchemeTypeBuilderAlt)
    return TQZImplements::DoQueryInterface(IQZConfigSchemeTypeBuilder::IID, obj);
  return TQZImplements::DoQueryInterface(iid, obj);
}

// The attribute and element builders are created on first use.
Ref<IQZConfigSchemeType> TQZConfigSchemeTypeBuilder::get_SchemeType() {
  return Ref<IQZConfigSchemeType>(static_cast<IQZConfigSchemeType*>(fType.get()));
}

Ref<IQZConfigSchemeAttributesBuilder> TQZConfigSchemeTypeBuilder::get_Attributes() {
  return get_PublishedAttributes();
}

Ref<IQZPublishedConfigSchemeAttributesBuilder>
TQZConfigSchemeTypeBuilder::get_PublishedAttributes() {
  // Repeated calls return the same builder, so attributes from separate calls collect in one list
  // in call order.
  if (!fAttributes) {
    fAttributes = New<TQZConfigSchemeAttributesBuilder>(this, fType->Attributes());
  }
  return Ref<IQZPublishedConfigSchemeAttributesBuilder>(fAttributes);
}

Ref<IQZConfigSchemeElementsBuilder> TQZConfigSchemeTypeBuilder::get_Elements() {
  if (!fElements) {
    fElements = New<TQZConfigSchemeElementsBuilder>(this, fType->Elements());
  }
  return Ref<IQZConfigSchemeElementsBuilder>(fElements);
}

// Sets the name alone and binds nothing; a null class leaves the current name as it is.
void TQZConfigSchemeTypeBuilder::SetClass(const TClassInfo* cls) {
  if (cls) SetName(cls->Name);
}

// An empty description is still stored in the type, but the name stays and no binding is made.
// Otherwise the description's name replaces one set earlier, so a different name has to be set
// after this call.
void TQZConfigSchemeTypeBuilder::SetTypeInfo(const TQZSchemeTypeInfo& info) {
  fType->SetTypeInfo(info);
  if (!info) return;
  fType->SetName(std::string(info.Name()));
  // A builder with no scheme attached skips the registration; the type keeps the description all
  // the same.
  if (fScheme) fScheme->AddPendingBinding(info, get_SchemeType());
}

}  // namespace qz
