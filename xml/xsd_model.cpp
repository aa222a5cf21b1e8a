/*
 * Holds a loaded XML schema in memory as global elements, types and nested content models, and
 * answers lookups by position or by name and namespace. A loader adds an item, fills in its name
 * and then registers it, because registration builds the key from the name at that moment. The
 * model's lists keep the items alive, while the name indexes sit beside them under a shared lock.
 * SortElements then computes a display order in which larger structures come first. Links between
 * items run in both directions, so they are broken by explicit disposal. Content can also be taken
 * out, marked and put back, which lets a load be undone.
 */
#include "xml/xsd_model.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "core/errors/except_utils.h"
#include "core/text/format.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Enumerations, keys and the factory hook.

void RegisterXsdEnums() {
  // The captions carry no enum values, only positions, so their order has to follow
  // TQZXSDAggregateType.
  static const std::string_view aggregate[] = {"Sequence", "Choice", "All"};
  RegisterEnumDescriptions(EnumInfoOf<TQZXSDAggregateType>(), "Content Model (Aggregation Type)",
                           aggregate);
  RegisterEnumDescriptions(EnumInfoOf<TQZXSDDataTypeRefinement>(), "XML Data Type Refinement",
                           XSDDataTypeRefinementCaptions());
}

// Builds the key shared by the indexes of elements, types, attributes and children. Name "item" in
// namespace "urn:a" gives "item@urn:a", and without a namespace it gives "item@". An XML local
// name cannot contain "@", so two different pairs cannot produce the same key.
std::string XSDItemKey(std::string_view name, std::string_view namespaceURI) {
  std::string key;
  key.reserve(name.size() + 1 + namespaceURI.size());
  key.append(name).append("@").append(namespaceURI);
  return key;
}

void RaiseListIndexError(int32_t index) {
  CreateErrorFmt("List index (%d) out of bounds", {index})->Raise();
}

namespace {
std::atomic<TCreateXSDFunc> gCreateXSD{nullptr};
}  // namespace

void SetCreateXSD(TCreateXSDFunc func) noexcept { gCreateXSD.store(func); }

Ref<IQZXSD> CreateXSD() {
  // The hook is read once into a local, so the pointer that was tested is the one called even if
  // SetCreateXSD runs in between.
  TCreateXSDFunc f = gCreateXSD.load();
  if (!f) CreateFuncNotInitializedError("CreateXSD")->Raise();
  return f();
}

// ---------------------------------------------------------------------------------------
// Items.

template <class I>
void TQZXSD_CommonT<I>::GetUnhandledAttribute(int32_t index, std::string& prefix,
                                              std::string& localName, std::string& namespaceURI,
                                              std::string& value) {
  // The outputs are emptied before the range check, so a caller that catches the error finds empty
  // strings and not values from an earlier call.
  prefix.clear();
  localName.clear();
  namespaceURI.clear();
  value.clear();
  int32_t count = get_UnhandledAttributesCount();
  if (index < 0 || index >= count) CreateRangeError(this, "Index", index, 0, count - 1)->Raise();
  prefix = UnhandledAttributes->GetPrefix(index);
  localName = UnhandledAttributes->GetLocalName(index);
  namespaceURI = UnhandledAttributes->GetURI(index);
  value = UnhandledAttributes->GetValue(index);
}

// The template's member is defined in this source file, so each interface it serves has to be
// instantiated here. A new kind of item needs its own line, or its users fail to link.
template class TQZXSD_CommonT<IQZXSD_SimpleType>;
template class TQZXSD_CommonT<IQZXSD_ComplexType>;
template class TQZXSD_CommonT<IQZXSD_Attribute>;
template class TQZXSD_CommonT<IQZXSD_Element>;
template class TQZXSD_CommonT<IQZXSD_Wildcard>;
template class TQZXSD_CommonT<IQZXSD_Aggregator>;

// Resets a contradictory pair to exactly one occurrence: 3 to 2 becomes 1 to 1. A negative MaxOcc
// is exempt from the comparison. Both getters call this and it writes to the fields, so store both
// limits before reading either. Reading after MinOcc is set to 3 while MaxOcc is still 1 loses the
// 3.
void TQZXSD_ElementRestrictions::Normalize() {
  if (MaxOcc >= 0 && MaxOcc < MinOcc) {
    MinOcc = 1;
    MaxOcc = 1;
  }
}

int32_t TQZXSD_ElementRestrictions::get_MinOcc() {
  Normalize();
  return MinOcc;
}

int32_t TQZXSD_ElementRestrictions::get_MaxOcc() {
  Normalize();
  return MaxOcc;
}

// Types ---------------------------------------------------------------------------------

int32_t TQZXSD_TypeData::GetBaseTypesCount() {
  // Disposing a simple or complex type clears both fields, so a disposed type reports no bases and
  // does not call into a model that may be gone.
  return OwnerXSD && XMLType ? OwnerXSD->GetBaseTypesCount(XMLType) : 0;
}

Ref<IQZXSD_Type> TQZXSD_TypeData::GetBaseType(TQZObject* self, int32_t index) {
  int32_t count = GetBaseTypesCount();
  if (index < 0 || index >= count) CreateRangeError(self, "Index", index, 0, count - 1)->Raise();
  if (!OwnerXSD) return nullptr;
  return OwnerXSD->GetBaseType(XMLType, index);
}

namespace {

// Depth-first over the base types; a type already searched (the ur-type is its own base) is
// not searched again, so the search always ends.
bool SearchBases(TQZXSD_TypeData* type, std::string_view name, std::string_view namespaceURI,
                 std::unordered_set<const void*>& visited) {
  TQZCustomXSD* owner = type->OwnerXSD;
  if (!owner || !type->XMLType) return false;
  int32_t count = owner->GetBaseTypesCount(type->XMLType);
  for (int32_t i = 0; i < count; ++i) {
    Ref<IQZXSD_Type> b = owner->GetBaseType(type->XMLType, i);
    if (!b) continue;
    // The name is compared before the visited test. A type that is its own base is therefore found
    // under its own name, although the search starts with it already in the set.
    if (b->get_ItemName() == name && b->get_NamespaceURI() == namespaceURI) return true;
    auto* data = dynamic_cast<TQZXSD_TypeData*>(b.get());
    // A base that is not a TQZXSD_TypeData can still match by name above, but its own bases cannot
    // be followed.
    if (!data || !visited.insert(data).second) continue;
    if (SearchBases(data, name, namespaceURI, visited)) return true;
  }
  return false;
}

}  // namespace

bool TQZXSD_TypeData::TypeInheritsFrom(TQZObject* /*self*/, std::string_view name,
                                       std::string_view namespaceURI) {
  std::unordered_set<const void*> visited{this};
  return SearchBases(this, name, namespaceURI, visited);
}

void TQZXSD_SimpleType::DoDispose() {
  XMLType = nullptr;
  OwnerXSD = nullptr;
  TQZXSD_CommonT::DoDispose();
}

TQZXSD_Attribute::TQZXSD_Attribute() : Restrictions(Make<TQZXSD_ValueRestrictions>()) {}

// Accepts only types that offer the simple type interface, since an XML attribute cannot have
// element content. On false the previous type stays in place.
bool TQZXSD_Attribute::SetXSDType(IQZXSD_Type* type) {
  if (!type) return false;
  Ref<IQZXSD_SimpleType> simple = Ref<IQZXSD_Type>(type).As<IQZXSD_SimpleType>();
  if (!simple) return false;
  XSDType = simple;
  return true;
}

void TQZXSD_Attribute::DoDispose() {
  XSDType = nullptr;
  TQZXSD_CommonT::DoDispose();
}

// The content model gets a plain pointer back to this type, which DoDispose has to clear. It
// starts as a sequence, so a type without declared content still has an empty model to query.
TQZXSD_ComplexType::TQZXSD_ComplexType() : Aggregator(Make<TQZXSD_Aggregator>(this)) {
  Aggregator->SetAggregateType(atSequence);
}

Ref<IQZXSD_Aggregator> TQZXSD_ComplexType::get_Aggregator() { return Aggregator; }

Ref<IQZXSD_Attribute> TQZXSD_ComplexType::Attribute(int32_t index) {
  if (index < 0 || index >= get_AttributesCount()) RaiseListIndexError(index);
  return FAttributes[static_cast<size_t>(index)];
}

// The index stores positions, and these can be out of date after attributes are added or renamed.
// The position is therefore checked against the list and the name compared again before the
// attribute is returned. An attribute added since the last BuildAttributeIndex is not found.
Ref<IQZXSD_Attribute> TQZXSD_ComplexType::AttributeByNameURI(std::string_view name,
                                                             std::string_view namespaceURI) {
  auto it = AttributeIndex.find(XSDItemKey(name, namespaceURI));
  if (it == AttributeIndex.end()) return nullptr;
  int32_t pos = it->second;
  if (pos < 0 || pos >= get_AttributesCount()) return nullptr;
  const Ref<TQZXSD_Attribute>& a = FAttributes[static_cast<size_t>(pos)];
  if (a->ItemName != name || a->NamespaceURI != namespaceURI) return nullptr;
  return a;
}

// The list owns the new attribute and the caller gets a plain pointer to fill in. Call
// BuildAttributeIndex once the names are set.
TQZXSD_Attribute* TQZXSD_ComplexType::AddAttribute() {
  FAttributes.push_back(Make<TQZXSD_Attribute>());
  return FAttributes.back().get();
}

// With duplicate keys emplace keeps the first entry, so a lookup returns the attribute that was
// added first.
void TQZXSD_ComplexType::BuildAttributeIndex() {
  if (FAttributes.empty()) return;
  AttributeIndex.clear();
  for (size_t i = 0; i < FAttributes.size(); ++i)
    AttributeIndex.emplace(FAttributes[i]->Key(), static_cast<int32_t>(i));
}

void TQZXSD_ComplexType::DoDispose() {
  XMLType = nullptr;
  OwnerXSD = nullptr;
  if (Aggregator) {
    // A caller may still hold the content model through get_Aggregator, so its pointer to this
    // type is cleared before the type goes away.
    Aggregator->Owner = nullptr;
    Aggregator->Dispose();
    Aggregator = nullptr;
  }
  for (auto& a : FAttributes) a->Dispose();
  FAttributes.clear();
  AttributeIndex.clear();
  TQZXSD_CommonT::DoDispose();
}

// Elements ------------------------------------------------------------------------------

Ref<IQZXSD_Element> TQZXSD_Element::Substitute(int32_t index) {
  int32_t count = get_SubstitutesCount();
  if (index < 0 || index >= count) CreateRangeError(this, "Index", index, 0, count - 1)->Raise();
  return Ref<IQZXSD_Element>(Substitutes[static_cast<size_t>(index)]);
}

// Links both directions with plain pointers that keep neither element alive. Each side must
// therefore be unlinked before either element is freed, which DoDispose does.
void TQZXSD_Element::AddSubstitute(TQZXSD_Element* member) {
  Substitutes.push_back(member);
  member->SubstitutionHead = this;
}

void TQZXSD_Element::RemoveSubstitute(TQZXSD_Element* member) {
  member->SubstitutionHead = nullptr;
  std::erase(Substitutes, member);
}

void TQZXSD_Element::ClearSubstitutes() {
  for (TQZXSD_Element* m : Substitutes) m->SubstitutionHead = nullptr;
  Substitutes.clear();
}

void TQZXSD_Element::DoDispose() {
  // Leaves the group of its head first, then releases its own members. Otherwise the head would
  // list a freed element, or the members would point to a freed head.
  if (SubstitutionHead) SubstitutionHead->RemoveSubstitute(this);
  ClearSubstitutes();
  OwnerXSD = nullptr;
  TQZXSD_ElementT::DoDispose();
}

Ref<IQZXSD_Element> TQZXSD_Wildcard::Substitute(int32_t index) {
  // A wildcard has no substitutes, so no index is valid and the range is reported as 0 to -1.
  // Raise does not return, which is why no return statement follows.
  CreateRangeError(this, "Index", index, 0, -1)->Raise();
}

TQZXSD_ElementRef::TQZXSD_ElementRef(TQZXSD_Element* reference)
    : Reference(reference), Restrictions(Make<TQZXSD_ElementRestrictions>()) {
  // Default, fixed value and nillable are taken from the element at construction, so the element
  // must be filled in before it is referenced. The occurrence limits are not taken over, because
  // they belong to the place of the reference.
  if (reference) {
    Restrictions->DefaultValue = reference->Restrictions->DefaultValue;
    Restrictions->FixedValue = reference->Restrictions->FixedValue;
    Restrictions->Nillable = reference->Restrictions->Nillable;
  }
}

void TQZXSD_ElementRef::GetUnhandledAttribute(int32_t index, std::string& prefix,
                                              std::string& localName, std::string& namespaceURI,
                                              std::string& value) {
  prefix.clear();
  localName.clear();
  namespaceURI.clear();
  value.clear();
  if (!Reference) CreateRangeError(this, "Index", index, 0, -1)->Raise();
  Reference->GetUnhandledAttribute(index, prefix, localName, namespaceURI, value);
}

Ref<IQZXSD_Element> TQZXSD_ElementRef::Substitute(int32_t index) {
  // Without a target, as after disposal, no index is valid.
  if (!Reference) CreateRangeError(this, "Index", index, 0, -1)->Raise();
  return Reference->Substitute(index);
}

void TQZXSD_ElementRef::DoDispose() {
  Reference = nullptr;
  TQZCustomInterfacedObject::DoDispose();
}

// Content models ------------------------------------------------------------------------

Ref<IQZXSD_Aggregatable> TQZXSD_Aggregator::Child(int32_t index) {
  if (index < 0 || index >= get_ChildCount()) RaiseListIndexError(index);
  return Children[static_cast<size_t>(index)];
}

// Finds only elements passed to RegisterChildElement. Adding a child does not index it, and
// elements inside nested models are not searched from here.
Ref<IQZXSD_Element> TQZXSD_Aggregator::Element(std::string_view name,
                                               std::string_view namespaceURI) {
  auto it = ChildIndex.find(XSDItemKey(name, namespaceURI));
  return it == ChildIndex.end() ? nullptr : it->second;
}

// Sorts a child into element or nested model and fills at most one of the two outputs. A reference
// is tested first and reported as an element, whatever aggregate relation it states. An arElement
// result can still come with a null element, so callers have to test it.
TQZXSDAggregateRelation TQZXSD_Aggregator::QueryChild(int32_t index, Ref<IQZXSD_Element>& element,
                                                      Ref<IQZXSD_Aggregator>& aggregator) {
  element = nullptr;
  aggregator = nullptr;
  Ref<IQZXSD_Aggregatable> child = Child(index);
  if (child.As<IQZXSD_ElementRef>()) {
    element = child.As<IQZXSD_Element>();
    return arElement;
  }
  if (child->get_AggregateRelation() == arAggregate) {
    aggregator = child.As<IQZXSD_Aggregator>();
    return arAggregate;
  }
  element = child.As<IQZXSD_Element>();
  return arElement;
}

// XML Schema lets an "all" group occur at most once, so the limits are cut at once: 2 to 5 becomes
// 1 to 1. The setters below keep the same rule, so type and limits can be set in either order.
// Changing the type back does not restore the old limits.
void TQZXSD_Aggregator::SetAggregateType(TQZXSDAggregateType t) {
  AggregateType = t;
  if (t == atAll) {
    MinOcc = std::min(MinOcc, 1);
    MaxOcc = 1;
  }
}

void TQZXSD_Aggregator::SetMinOcc(int32_t v) {
  if (v < 0)
    MinOcc = 0;
  else if (AggregateType == atAll && v > 1)
    MinOcc = 1;
  else
    MinOcc = v;
}

void TQZXSD_Aggregator::SetMaxOcc(int32_t v) {
  // Any negative value is stored as -1, so -7 and -1 read the same.
  if (AggregateType == atAll)
    MaxOcc = 1;
  else
    MaxOcc = v < 0 ? -1 : v;
}

// Adds a local element. Unlike the model's AddElement it does not set OwnerXSD, the field by which
// IsGlobalElement tells the two apart.
TQZXSD_Element* TQZXSD_Aggregator::AddElement() {
  Ref<TQZXSD_Element> e = Make<TQZXSD_Element>();
  Children.push_back(e);
  return e.get();
}

TQZXSD_ElementRef* TQZXSD_Aggregator::AddElementRef(TQZXSD_Element* element) {
  Ref<TQZXSD_ElementRef> r = Make<TQZXSD_ElementRef>(element);
  Children.push_back(r);
  return r.get();
}

TQZXSD_Wildcard* TQZXSD_Aggregator::AddWildcard() {
  Ref<TQZXSD_Wildcard> w = Make<TQZXSD_Wildcard>();
  Children.push_back(w);
  return w.get();
}

TQZXSD_Aggregator* TQZXSD_Aggregator::AddAggregator() {
  Ref<TQZXSD_Aggregator> a = Make<TQZXSD_Aggregator>();
  Children.push_back(a);
  return a.get();
}

// Name and namespace must be set first, as they form the key. When a key is registered twice, the
// last element wins.
void TQZXSD_Aggregator::RegisterChildElement(IQZXSD_Element* element) {
  ChildIndex[XSDItemKey(element->get_ItemName(), element->get_NamespaceURI())] =
      Ref<IQZXSD_Element>(element);
}

void TQZXSD_Aggregator::DoDispose() {
  Owner = nullptr;
  ChildIndex.clear();
  // The children are moved to a local first, so code that runs during their disposal sees an empty
  // model and cannot disturb the loop. Disposing a reference only drops its pointer; the global
  // element it names is left alone.
  std::vector<Ref<IQZXSD_Aggregatable>> children = std::move(Children);
  for (auto& c : children) {
    // Nested content models and local elements belong to this model alone.
    if (auto* agg = dynamic_cast<TQZXSD_Aggregator*>(c.get()))
      agg->Dispose();
    else if (auto* el = dynamic_cast<TQZXSD_Element*>(c.get()))
      el->Dispose();
    else if (auto* w = dynamic_cast<TQZXSD_Wildcard*>(c.get()))
      w->Dispose();
    else if (auto* r = dynamic_cast<TQZXSD_ElementRef*>(c.get()))
      r->Dispose();
  }
  TQZXSD_CommonT::DoDispose();
}

// Value types ---------------------------------------------------------------------------

namespace {

int IntegerWidth(TQZXSDDataTypeRefinement r) {
  switch (r) {
    case xmlLong:
    case xmlULong:
      return 64;
    case xmlInt:
    case xmlUInt:
      return 32;
    case xmlShort:
    case xmlUShort:
      return 16;
    default:
      return 8;
  }
}

// Tracks signed and unsigned integer types separately, each starting from the 8-bit type so that
// any wider one replaces it. The range tests depend on the enum order: xmlLong to xmlByte and
// xmlULong to xmlUByte must stay contiguous.
struct TIntegerNotes {
  bool HasSigned = false, HasUnsigned = false;
  TQZXSDDataTypeRefinement WidestSigned = xmlByte, WidestUnsigned = xmlUByte;
  void Note(TQZXSDDataTypeRefinement r) {
    if (r >= xmlLong && r <= xmlByte) {
      HasSigned = true;
      if (IntegerWidth(r) > IntegerWidth(WidestSigned)) WidestSigned = r;
    } else if (r >= xmlULong && r <= xmlUByte) {
      HasUnsigned = true;
      if (IntegerWidth(r) > IntegerWidth(WidestUnsigned)) WidestUnsigned = r;
    }
  }
};

}  // namespace

// Merges several resolved types into one that stands for the list. The first entry sets the result
// and later ones only widen it. An empty list returns false and leaves the outputs untouched; a
// single entry is passed through unchanged.
bool TQZXSD_SimpleDataTypeResolver::Combine(const std::vector<TResolvedType>& list,
                                            TQZDataType& dataType,
                                            TQZXSDDataTypeRefinement& refinement) {
  if (list.empty()) return false;
  dataType = list[0].DataType;
  refinement = list[0].DataTypeRefinement;
  if (list.size() == 1) return true;
  TIntegerNotes notes;
  if (dataType == dtInteger) notes.Note(refinement);
  for (size_t i = 1; i < list.size(); ++i) {
    const TResolvedType& t = list[i];
    // Different basic types have no common one, so the result becomes a variant and the remaining
    // entries no longer matter.
    if (t.DataType != dataType) {
      dataType = dtVariant;
      refinement = xmlAnySimple;
      return true;
    }
    // Differing refinements fall back to the general one of their kind, and once there they stay
    // there. Integers are only noted here, because their result depends on the whole list.
    switch (dataType) {
      case dtDateTime:
        if (t.DataTypeRefinement != refinement) refinement = xmlDateTime;
        break;
      case dtFloat:
        if (t.DataTypeRefinement != refinement) refinement = xmlDouble;
        break;
      case dtString:
        if (t.DataTypeRefinement != refinement) refinement = xmlNone;
        break;
      case dtInteger:
        notes.Note(t.DataTypeRefinement);
        break;
      default:
        break;
    }
  }
  if (dataType == dtInteger) {
    // The wider side wins, and on equal width the signed one. For example, xmlInt with xmlUShort
    // compares 32 with 16 bits and gives xmlInt.
    if (notes.HasSigned && notes.HasUnsigned)
      refinement = IntegerWidth(notes.WidestSigned) >= IntegerWidth(notes.WidestUnsigned)
                       ? notes.WidestSigned
                       : notes.WidestUnsigned;
    else if (notes.HasSigned)
      refinement = notes.WidestSigned;
    else
      refinement = notes.WidestUnsigned;
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// The model.

TQZCustomXSD::~TQZCustomXSD() = default;

void TQZCustomXSD::DoDispose() {
  ClearModel();
  TQZCustomInterfacedObject::DoDispose();
}

Ref<IQZXSD_Element> TQZCustomXSD::Elements(int32_t index) {
  // The cast turns a negative index into a very large one, so a single comparison rejects both
  // ends. Out of range gives null here and not an error.
  auto i = static_cast<uint32_t>(index);
  if (i >= FElements.size()) return nullptr;
  // Elements added after the last sort lie beyond the sort index and are reached by their load
  // position. With three sorted elements and a fourth added, index 3 returns the new one.
  size_t pos = fSortIndex.size() > i ? static_cast<size_t>(fSortIndex[i]) : i;
  return FElements[pos];
}

Ref<IQZXSD_Element> TQZCustomXSD::ElementsByNameURI(std::string_view name,
                                                    std::string_view namespaceURI) {
  // Readers share the lock, and the returned reference is taken while it is still held.
  std::shared_lock lock(fIndexLock);
  auto it = fElementIndex.find(XSDItemKey(name, namespaceURI));
  return it == fElementIndex.end() ? nullptr : Ref<IQZXSD_Element>(it->second);
}

Ref<IQZXSD_Type> TQZCustomXSD::Types(int32_t index) {
  auto i = static_cast<uint32_t>(index);
  if (i >= FTypeData.size()) return nullptr;
  return Ref<IQZXSD_Type>(FTypeData[i]->TypeIntf());
}

Ref<IQZXSD_Type> TQZCustomXSD::TypesByNameURI(std::string_view name,
                                              std::string_view namespaceURI) {
  std::shared_lock lock(fIndexLock);
  auto it = fTypeIndex.find(XSDItemKey(name, namespaceURI));
  return it == fTypeIndex.end() ? nullptr : Ref<IQZXSD_Type>(it->second);
}

std::vector<std::string> TQZCustomXSD::get_Namespaces() {
  std::vector<std::string> out;
  out.reserve(fNamespaceIndex.size());
  for (const auto& [uri, rank] : fNamespaceIndex) out.push_back(uri);
  return out;
}

void TQZCustomXSD::Clear(IQZFileStorage* storage) {
  BeforeLoad(storage);
  // The types drop their XMLType handles here, before the schemas are reset.
  ClearModel();
  ResetSchemas();
}

TQZXSD_Element* TQZCustomXSD::AddElement() {
  Ref<TQZXSD_Element> e = Make<TQZXSD_Element>();
  e->OwnerXSD = this;
  FElements.push_back(e);
  return e.get();
}

TQZXSD_SimpleType* TQZCustomXSD::AddSimpleType(TQZDataType dataType,
                                               TQZXSDDataTypeRefinement refinement) {
  Ref<TQZXSD_SimpleType> t = Make<TQZXSD_SimpleType>(dataType, refinement);
  t->OwnerXSD = this;
  // FTypes owns the type, while FTypeData holds a plain pointer to the same object at the same
  // position. The two lists must be changed together.
  FTypes.emplace_back(t.get());
  FTypeData.push_back(t.get());
  return t.get();
}

TQZXSD_ComplexType* TQZCustomXSD::AddComplexType() {
  Ref<TQZXSD_ComplexType> t = Make<TQZXSD_ComplexType>();
  t->OwnerXSD = this;
  FTypes.emplace_back(t.get());
  FTypeData.push_back(t.get());
  return t.get();
}

// A later type with the same key replaces the earlier one in the index, but both stay in the type
// list.
void TQZCustomXSD::RegisterType(TQZXSD_TypeData* type) {
  std::unique_lock lock(fIndexLock);
  fTypeIndex[type->Names().Key()] = type->TypeIntf();
}

void TQZCustomXSD::RegisterElement(TQZXSD_Element* element) {
  // Elements without a name would all share a key for their namespace, so they are left out.
  if (element->ItemName.empty()) return;
  std::unique_lock lock(fIndexLock);
  fElementIndex[element->Key()] = element;
}

void TQZCustomXSD::RemoveElement(TQZXSD_Element* element) {
  auto it = std::find_if(FElements.begin(), FElements.end(),
                         [&](const Ref<TQZXSD_Element>& e) { return e.get() == element; });
  if (it == FElements.end()) return;
  // This reference keeps the element alive after it leaves the list, so that it can be disposed
  // last.
  Ref<TQZXSD_Element> keep = *it;
  {
    std::unique_lock lock(fIndexLock);
    // The search goes by pointer and not by key, so entries made under an earlier name are removed
    // too.
    for (auto i = fElementIndex.begin(); i != fElementIndex.end();)
      i = i->second == element ? fElementIndex.erase(i) : std::next(i);
  }
  FElements.erase(it);
  // Erasing shifts the positions that the sort index stores. Until the next SortElements the
  // elements appear in load order.
  fSortIndex.clear();
  keep->Dispose();
}

void TQZCustomXSD::AddNamespace(std::string_view uri, int32_t rank) {
  // The first rank given to a namespace stays; adding it again changes nothing.
  fNamespaceIndex.emplace(std::string(uri), rank);
}

void TQZCustomXSD::ClearModel() {
  fSortIndex.clear();
  {
    std::unique_lock lock(fIndexLock);
    fTypeIndex.clear();
    fElementIndex.clear();
  }
  // Disposing breaks every link between items (types reach elements through their content
  // models and back), so nothing keeps another alive and no item keeps a parser handle.
  std::vector<Ref<TQZXSD_Element>> elements = std::move(FElements);
  std::vector<Ref<TQZObject>> types = std::move(FTypes);
  FElements.clear();
  FTypes.clear();
  FTypeData.clear();
  for (auto& e : elements) e->Dispose();
  for (auto& t : types) t->Dispose();
  AnonymousTypeCount = 0;
  ClearDeclarationIndexes();
  fNamespaceIndex.clear();
}

// Moves the whole content out without disposing it and leaves the model empty for a new load. The
// caller then has to hand the result to RestoreContent or to DisposeContent, since dropping it
// would leave the links between its items unbroken.
TQZCustomXSD::TModelContent TQZCustomXSD::TakeContent() {
  TModelContent c;
  c.Elements = std::move(FElements);
  c.Types = std::move(FTypes);
  c.TypeData = std::move(FTypeData);
  FElements.clear();
  FTypes.clear();
  FTypeData.clear();
  c.AnonymousTypeCount = std::exchange(AnonymousTypeCount, 0);
  c.SortIndex = std::move(fSortIndex);
  fSortIndex.clear();
  {
    std::unique_lock lock(fIndexLock);
    c.TypeIndex = std::move(fTypeIndex);
    c.ElementIndex = std::move(fElementIndex);
    fTypeIndex.clear();
    fElementIndex.clear();
  }
  c.NamespaceIndex = std::move(fNamespaceIndex);
  fNamespaceIndex.clear();
  return c;
}

// Overwrites the present content without disposing it. Callers must first clear the model or, like
// RollbackAppend, set aside the items that are about to be lost.
void TQZCustomXSD::PutContent(TModelContent&& content) {
  FElements = std::move(content.Elements);
  FTypes = std::move(content.Types);
  FTypeData = std::move(content.TypeData);
  AnonymousTypeCount = content.AnonymousTypeCount;
  fSortIndex = std::move(content.SortIndex);
  {
    std::unique_lock lock(fIndexLock);
    fTypeIndex = std::move(content.TypeIndex);
    fElementIndex = std::move(content.ElementIndex);
  }
  fNamespaceIndex = std::move(content.NamespaceIndex);
}

void TQZCustomXSD::RestoreContent(TModelContent&& content) {
  ClearModel();
  PutContent(std::move(content));
}

void TQZCustomXSD::DisposeContent(TModelContent& content) noexcept {
  for (auto& e : content.Elements) e->Dispose();
  for (auto& t : content.Types) t->Dispose();
  // Resetting the content makes a second call harmless, as there is nothing left to dispose.
  content = TModelContent();
}

// Copies the lists and indexes but shares the items themselves. A rollback therefore restores
// which items belong to the model, not changes made to an item in the meantime.
TQZCustomXSD::TModelContent TQZCustomXSD::MarkAppend() const {
  TModelContent mark;
  mark.Elements = FElements;
  mark.Types = FTypes;
  mark.TypeData = FTypeData;
  mark.AnonymousTypeCount = AnonymousTypeCount;
  mark.SortIndex = fSortIndex;
  {
    std::shared_lock lock(fIndexLock);
    mark.TypeIndex = fTypeIndex;
    mark.ElementIndex = fElementIndex;
  }
  mark.NamespaceIndex = fNamespaceIndex;
  return mark;
}

void TQZCustomXSD::RollbackAppend(TModelContent&& mark) {
  // Relies on new items being appended at the end. If the mark holds 10 elements and the model now
  // has 13, those at positions 10 to 12 are collected. The min keeps the start within the list if
  // it has become shorter.
  std::vector<Ref<TQZXSD_Element>> elements(
      FElements.begin() +
          static_cast<std::ptrdiff_t>(std::min(mark.Elements.size(), FElements.size())),
      FElements.end());
  std::vector<Ref<TQZObject>> types(
      FTypes.begin() + static_cast<std::ptrdiff_t>(std::min(mark.Types.size(), FTypes.size())),
      FTypes.end());
  // The old lists and indexes go back first, so no lookup can find an added item while it is being
  // disposed. Disposal also takes the added elements out of the substitution groups of elements
  // that remain.
  PutContent(std::move(mark));
  for (auto& e : elements) e->Dispose();
  for (auto& t : types) t->Dispose();
}

bool TQZCustomXSD::IsGlobalElement(const TQZXSD_Element* element) const {
  return element && element->OwnerXSD == this;
}

// With these defaults a type has no bases: asking for one raises a range error and
// TypeInheritsFrom finds nothing. A model that knows about derivation has to supply both methods.
int32_t TQZCustomXSD::GetBaseTypesCount(const void* /*xmlType*/) { return 0; }

Ref<IQZXSD_Type> TQZCustomXSD::GetBaseType(const void* /*xmlType*/, int32_t /*index*/) {
  return nullptr;
}

// Adds up the children and calls itself for nested models. Occurrence limits do not count, so a
// repeated element weighs the same as a single one.
int32_t TQZCustomXSD::ContentWeight(IQZXSD_Aggregator* aggregator) {
  int32_t sum = 0;
  int32_t n = aggregator->get_ChildCount();
  for (int32_t i = 0; i < n; ++i) {
    Ref<IQZXSD_Element> e;
    Ref<IQZXSD_Aggregator> a;
    if (aggregator->QueryChild(i, e, a) == arElement) {
      if (e) sum += ElementWeight(e.get());
    } else if (a) {
      sum += ContentWeight(a.get());
    }
  }
  return sum;
}

// Measures how much structure lies below an element. Abstract elements weigh 0 and those without a
// complex type 1. A complex type weighs its attributes plus its content: 2 attributes and 3 simple
// child elements give 5.
int32_t TQZCustomXSD::ElementWeight(IQZXSD_Element* element) {
  if (element->get_IsAbstract()) return 0;
  if (element->get_IsReference()) {
    ++fReferenceVisits;
    Ref<IQZXSD_ElementRef> ref = Ref<IQZXSD_Element>(element).As<IQZXSD_ElementRef>();
    Ref<IQZXSD_Element> target = ref ? ref->get_Reference() : nullptr;
    if (!target) return 0;
    // A cached weight may depend on which types were on the path when it was computed. It
    // therefore holds only for the element being weighed, and SortElements empties this cache
    // before the next one.
    auto it = fWeightCache.find(target.get());
    if (it != fWeightCache.end()) return it->second;
    // The target of a reference can itself be a content model, which is then weighed by its
    // children.
    Ref<IQZXSD_Aggregator> asAggregator = target.As<IQZXSD_Aggregator>();
    int32_t w = asAggregator ? ContentWeight(asAggregator.get()) : ElementWeight(target.get());
    fWeightCache[target.get()] = w;
    return w;
  }
  Ref<IQZXSD_Type> type = element->get_XSDType();
  Ref<IQZXSD_ComplexType> complex = type.As<IQZXSD_ComplexType>();
  if (!complex) return 1;
  const void* key = complex.get();
  if (fMemoizeTypes) {
    if (auto known = fTypeWeight.find(key); known != fTypeWeight.end()) return known->second;
  }
  if (!fPath.insert(key).second) {  // already on the current path: a recursion
    ++fPathCuts;
    return 0;
  }
  const int64_t cutsBefore = fPathCuts, referencesBefore = fReferenceVisits;
  int32_t w = complex->get_AttributesCount();
  if (Ref<IQZXSD_Aggregator> a = complex->get_Aggregator()) w += ContentWeight(a.get());
  // Only types still being expanded are on the path. Removing this one lets a sibling of the same
  // type count in full: two siblings of weight 4 add 8.
  fPath.erase(key);
  // A type whose expansion met no recursion and no reference weighs the same wherever it is
  // met: a type on the path at a later visit would lie on a cycle through this one, which the
  // expansion would have met; and without references the per-element cache was neither read
  // nor written. Such weights are kept for the whole sort (long chains of types stay linear).
  if (fMemoizeTypes && fPathCuts == cutsBefore && fReferenceVisits == referencesBefore)
    fTypeWeight.emplace(key, w);
  return w;
}

// Orders by namespace rank, then by falling weight, then by name. The weights are computed once
// beforehand, because each may walk a large part of the schema.
void TQZCustomXSD::SortElements(bool memoizeTypes) {
  fSortIndex.clear();
  fSortWeights.clear();
  const int32_t count = static_cast<int32_t>(FElements.size());
  if (count == 0) return;
  std::vector<int32_t> weights(static_cast<size_t>(count));
  fMemoizeTypes = memoizeTypes;
  fTypeWeight.clear();
  fPathCuts = fReferenceVisits = 0;
  for (int32_t i = 0; i < count; ++i) {
    fWeightCache.clear();
    fPath.clear();
    weights[static_cast<size_t>(i)] = ElementWeight(FElements[static_cast<size_t>(i)].get());
  }
  fWeightCache.clear();
  fPath.clear();
  fTypeWeight.clear();
  auto rank = [&](const std::string& uri) {
    auto it = fNamespaceIndex.find(uri);
    // A namespace without a rank gets the element count, which puts it after those ranked lower
    // than that. Several such namespaces tie and are mixed by weight and name.
    return it == fNamespaceIndex.end() ? count : it->second;
  };
  std::vector<int32_t> order(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) order[static_cast<size_t>(i)] = i;
  // Sorts positions and leaves FElements in load order. In one namespace, weights 1, 5 and 3 give
  // the order 1, 2, 0. Elements equal in all three criteria keep their load order.
  std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
    if (a == b) return false;
    const TQZXSD_Element& ea = *FElements[static_cast<size_t>(a)];
    const TQZXSD_Element& eb = *FElements[static_cast<size_t>(b)];
    if (ea.NamespaceURI != eb.NamespaceURI) {
      int32_t ra = rank(ea.NamespaceURI), rb = rank(eb.NamespaceURI);
      if (ra != rb) return ra < rb;
    }
    int32_t wa = weights[static_cast<size_t>(a)], wb = weights[static_cast<size_t>(b)];
    if (wa != wb) return wa > wb;
    return ea.ItemName < eb.ItemName;
  });
  fSortIndex = std::move(order);
  // The weights stay in load order, so they are indexed by element position and not by sorted
  // position.
  fSortWeights = std::move(weights);
}

}  // namespace qz
