// The XSD schema model: a read-only view of a set of loaded schemas (global elements, named
// and anonymous types, content models with their particles, attributes, wildcards,
// substitution groups and value restrictions). The interfaces are remotable; the classes here
// store the model, and the libxml2 layer (xsd_loader.h) derives the parser-backed schema
// object from TQZCustomXSD and fills it.
//
// Lifetime: the schema object owns every type and global element it built. Emptying the model
// disposes them: an interface reference still held elsewhere keeps a disposed shell with empty
// members (no content, no type, no parser handle), never a link into freed schemas.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/base/object.h"
#include "core/values/variant.h"
#include "storage/file_storage_intf.h"
#include "xml/xml_document.h"
#include "xml/xml_intf.h"
#include "xml/xml_types.h"
#include "xml/xml_values.h"

namespace qz {

// Registers the captions of TQZXSDAggregateType and TQZXSDDataTypeRefinement.
void RegisterXsdEnums();

// The XSD interfaces (IQZXSD_Common and its descendants, IQZXSD_ValueRestrictions,
// IQZXSD_ElementRestrictions, IQZXSD, IQZXMLValidationSchemaSource) are declared by the
// generated xml/xml_intf.h (described in xml/xml.idl); their enumerations by xml/xml_types.h.

// The key of a named item: local name + "@" + namespace URI.
std::string XSDItemKey(std::string_view name, std::string_view namespaceURI);

// Raises the list index error "List index (%d) out of bounds" of the model's and the schema
// tree's item lists.
[[noreturn]] void RaiseListIndexError(int32_t index);

// The factory hook: a new, empty schema object. Raises "Reference to CreateXSD function must be
// initialized" while unset.
using TCreateXSDFunc = Ref<IQZXSD> (*)();
void SetCreateXSD(TCreateXSDFunc func) noexcept;
Ref<IQZXSD> CreateXSD();

// ---------------------------------------------------------------------------------------
// Classes.

class TQZCustomXSD;
class TQZXSD_Aggregator;
class TQZXSD_ComplexType;

// Names of an item.
class TQZXSD_CommonData {
 public:
  std::string ItemName, Comment, Hint, NamespaceURI;
  Ref<IQZXMLAttributesReader> UnhandledAttributes;  // never set by the libxml2 layer

  void SetItemName(std::string_view v) { ItemName = v; }
  void SetComment(std::string_view v) { Comment = v; }
  void SetHint(std::string_view v) { Hint = v; }
  void SetNamespaceURI(std::string_view v) {
    if (NamespaceURI != v) NamespaceURI = v;
  }
  std::string Key() const { return XSDItemKey(ItemName, NamespaceURI); }
};

// IQZXSD_Common over TQZXSD_CommonData for an item whose most-derived interface is I.
template <class I>
class TQZXSD_CommonT : public TQZImplements<TQZCustomInterfacedObject, I>,
                       public TQZXSD_CommonData {
 public:
  std::string get_ItemName() override { return ItemName; }
  std::string get_Comment() override { return Comment; }
  std::string get_Hint() override { return Hint.empty() ? Comment : Hint; }
  std::string get_NamespaceURI() override { return NamespaceURI; }
  int32_t get_UnhandledAttributesCount() override {
    return UnhandledAttributes ? UnhandledAttributes->GetCount() : 0;
  }
  void GetUnhandledAttribute(int32_t index, std::string& prefix, std::string& localName,
                             std::string& namespaceURI, std::string& value) override;

 protected:
  void DoDispose() override {
    UnhandledAttributes = nullptr;
    TQZCustomInterfacedObject::DoDispose();
  }
};

class TQZXSD_ValueRestrictions
    : public TQZImplements<TQZCustomInterfacedObject, IQZXSD_ValueRestrictions> {
  QZ_CLASS(TQZXSD_ValueRestrictions, TQZCustomInterfacedObject)

 public:
  std::string get_DefaultValue() override { return DefaultValue; }
  std::string get_FixedValue() override { return FixedValue; }
  std::string DefaultValue, FixedValue;
};

class TQZXSD_ElementRestrictions
    : public TQZImplements<TQZCustomInterfacedObject, IQZXSD_ElementRestrictions> {
  QZ_CLASS(TQZXSD_ElementRestrictions, TQZCustomInterfacedObject)

 public:
  std::string get_DefaultValue() override { return DefaultValue; }
  std::string get_FixedValue() override { return FixedValue; }
  int32_t get_MinOcc() override;
  int32_t get_MaxOcc() override;
  bool get_Nillable() override { return Nillable; }

  void SetMinOcc(int32_t v) { MinOcc = v; }
  void SetMaxOcc(int32_t v) { MaxOcc = v < 0 ? -1 : v; }
  void SetNillable(bool v) { Nillable = v; }

  std::string DefaultValue, FixedValue;
  int32_t MinOcc = 1;
  int32_t MaxOcc = 1;  // -1: unbounded
  bool Nillable = false;

 private:
  void Normalize();
};

// A type: its names, its parser handle (nil when made without one, and after disposal) and
// the model it belongs to (nil once it no longer does).
class TQZXSD_TypeData {
 public:
  const void* XMLType = nullptr;
  TQZCustomXSD* OwnerXSD = nullptr;
  virtual IQZXSD_Type* TypeIntf() noexcept = 0;
  virtual TQZXSD_CommonData& Names() noexcept = 0;

 protected:
  ~TQZXSD_TypeData() = default;
  int32_t GetBaseTypesCount();
  Ref<IQZXSD_Type> GetBaseType(TQZObject* self, int32_t index);
  bool TypeInheritsFrom(TQZObject* self, std::string_view name, std::string_view namespaceURI);
};

class TQZXSD_SimpleType : public TQZXSD_CommonT<IQZXSD_SimpleType>, public TQZXSD_TypeData {
  QZ_CLASS(TQZXSD_SimpleType, TQZCustomInterfacedObject)

 public:
  TQZXSD_SimpleType(TQZDataType dataType = dtNone,
                    TQZXSDDataTypeRefinement refinement = xmlNone) noexcept
      : DataType(dataType), DataTypeRefinement(refinement) {}
  TQZXSDSimplicityRelation get_SimplicityRelation() override { return srSimple; }
  bool InheritsFrom(std::string_view name, std::string_view namespaceURI) override {
    return TypeInheritsFrom(this, name, namespaceURI);
  }
  TQZDataType get_DataType() override { return DataType; }
  TQZXSDDataTypeRefinement get_DataTypeRefinement() override { return DataTypeRefinement; }
  int32_t BaseTypesCount() { return GetBaseTypesCount(); }
  Ref<IQZXSD_Type> BaseType(int32_t index) { return GetBaseType(this, index); }
  IQZXSD_Type* TypeIntf() noexcept override { return this; }
  TQZXSD_CommonData& Names() noexcept override { return *this; }

  TQZDataType DataType;
  TQZXSDDataTypeRefinement DataTypeRefinement;

 protected:
  void DoDispose() override;
};

class TQZXSD_Attribute : public TQZXSD_CommonT<IQZXSD_Attribute> {
  QZ_CLASS(TQZXSD_Attribute, TQZCustomInterfacedObject)

 public:
  TQZXSD_Attribute();
  Ref<IQZXSD_SimpleType> get_XSDType() override { return XSDType; }
  bool get_Required() override { return Required; }
  void SetRequired(bool value) override { Required = value; }
  Ref<IQZXSD_ValueRestrictions> get_Restrictions() override { return Restrictions; }
  // Stores the type only when it is a simple type.
  bool SetXSDType(IQZXSD_Type* type);

  bool Required = false;
  Ref<IQZXSD_SimpleType> XSDType;
  Ref<TQZXSD_ValueRestrictions> Restrictions;

 protected:
  void DoDispose() override;
};

class TQZXSD_ComplexType : public TQZXSD_CommonT<IQZXSD_ComplexType>, public TQZXSD_TypeData {
  QZ_CLASS(TQZXSD_ComplexType, TQZCustomInterfacedObject)

 public:
  TQZXSD_ComplexType();
  TQZXSDSimplicityRelation get_SimplicityRelation() override { return srComplex; }
  bool InheritsFrom(std::string_view name, std::string_view namespaceURI) override {
    return TypeInheritsFrom(this, name, namespaceURI);
  }
  Ref<IQZXSD_Aggregator> get_Aggregator() override;
  bool get_Mixed() override { return Mixed; }
  int32_t get_AttributesCount() override { return static_cast<int32_t>(FAttributes.size()); }
  Ref<IQZXSD_Attribute> Attribute(int32_t index) override;
  Ref<IQZXSD_Attribute> AttributeByNameURI(std::string_view name,
                                           std::string_view namespaceURI) override;
  int32_t BaseTypesCount() { return GetBaseTypesCount(); }
  Ref<IQZXSD_Type> BaseType(int32_t index) { return GetBaseType(this, index); }
  IQZXSD_Type* TypeIntf() noexcept override { return this; }
  TQZXSD_CommonData& Names() noexcept override { return *this; }

  TQZXSD_Attribute* AddAttribute();
  void BuildAttributeIndex();

  Ref<TQZXSD_Aggregator> Aggregator;
  bool Mixed = false;
  std::vector<Ref<TQZXSD_Attribute>> FAttributes;
  std::unordered_map<std::string, int32_t> AttributeIndex;

 protected:
  void DoDispose() override;
};

// Shared part of elements and wildcards.
template <class I>
class TQZXSD_ElementT : public TQZXSD_CommonT<I> {
 public:
  TQZXSD_ElementT() : Restrictions(Make<TQZXSD_ElementRestrictions>()) {}
  TQZXSDAggregateRelation get_AggregateRelation() override { return arElement; }
  bool get_IsAbstract() override { return IsAbstract; }
  bool get_IsReference() override { return false; }
  Ref<IQZXSD_Type> get_XSDType() override { return XSDType; }
  Ref<IQZXSD_ElementRestrictions> get_Restrictions() override { return Restrictions; }
  void SetXSDType(IQZXSD_Type* type) { XSDType = Ref<IQZXSD_Type>(type); }

  bool IsAbstract = false;
  Ref<TQZXSD_ElementRestrictions> Restrictions;
  Ref<IQZXSD_Type> XSDType;

 protected:
  void DoDispose() override {
    XSDType = nullptr;
    TQZXSD_CommonT<I>::DoDispose();
  }
};

class TQZXSD_Element : public TQZXSD_ElementT<IQZXSD_Element> {
  QZ_CLASS(TQZXSD_Element, TQZCustomInterfacedObject)

 public:
  int32_t get_SubstitutesCount() override { return static_cast<int32_t>(Substitutes.size()); }
  Ref<IQZXSD_Element> Substitute(int32_t index) override;

  void AddSubstitute(TQZXSD_Element* member);
  void RemoveSubstitute(TQZXSD_Element* member);
  void ClearSubstitutes();

  std::vector<TQZXSD_Element*> Substitutes;    // plain links: members are global elements
  TQZXSD_Element* SubstitutionHead = nullptr;  // not counted
  TQZCustomXSD* OwnerXSD = nullptr;            // the model of a global element

 protected:
  void DoDispose() override;
};

class TQZXSD_Wildcard : public TQZXSD_ElementT<IQZXSD_Wildcard> {
  QZ_CLASS(TQZXSD_Wildcard, TQZCustomInterfacedObject)

 public:
  int32_t get_SubstitutesCount() override { return 0; }
  Ref<IQZXSD_Element> Substitute(int32_t index) override;
  bool get_Other() override { return Other; }
  std::vector<std::string> get_Namespaces() override { return Namespaces; }
  void ClearNamespaces() { Namespaces.clear(); }
  void AddNamespaceURI(std::string_view uri) { Namespaces.emplace_back(uri); }

  bool Other = false;
  std::vector<std::string> Namespaces;
};

// An element particle written as a reference to a global element.
class TQZXSD_ElementRef : public TQZImplements<TQZCustomInterfacedObject, IQZXSD_ElementRef> {
  QZ_CLASS(TQZXSD_ElementRef, TQZCustomInterfacedObject)

 public:
  explicit TQZXSD_ElementRef(TQZXSD_Element* reference);
  std::string get_ItemName() override { return Reference ? Reference->get_ItemName() : ""; }
  std::string get_Comment() override { return Reference ? Reference->get_Comment() : ""; }
  std::string get_Hint() override { return Reference ? Reference->get_Hint() : ""; }
  std::string get_NamespaceURI() override { return Reference ? Reference->get_NamespaceURI() : ""; }
  int32_t get_UnhandledAttributesCount() override {
    return Reference ? Reference->get_UnhandledAttributesCount() : 0;
  }
  void GetUnhandledAttribute(int32_t index, std::string& prefix, std::string& localName,
                             std::string& namespaceURI, std::string& value) override;
  TQZXSDAggregateRelation get_AggregateRelation() override { return arElement; }
  bool get_IsAbstract() override { return Reference && Reference->get_IsAbstract(); }
  bool get_IsReference() override { return true; }
  Ref<IQZXSD_Type> get_XSDType() override { return Reference ? Reference->get_XSDType() : nullptr; }
  int32_t get_SubstitutesCount() override {
    return Reference ? Reference->get_SubstitutesCount() : 0;
  }
  Ref<IQZXSD_Element> Substitute(int32_t index) override;
  Ref<IQZXSD_ElementRestrictions> get_Restrictions() override { return Restrictions; }
  Ref<IQZXSD_Element> get_Reference() override { return Reference; }

  Ref<IQZXSD_Element> Reference;
  Ref<TQZXSD_ElementRestrictions> Restrictions;

 protected:
  void DoDispose() override;
};

// One content model.
class TQZXSD_Aggregator : public TQZXSD_CommonT<IQZXSD_Aggregator> {
  QZ_CLASS(TQZXSD_Aggregator, TQZCustomInterfacedObject)

 public:
  explicit TQZXSD_Aggregator(TQZXSD_ComplexType* owner = nullptr) noexcept : Owner(owner) {}
  TQZXSDAggregateRelation get_AggregateRelation() override { return arAggregate; }
  TQZXSDAggregateType get_AggregateType() override { return AggregateType; }
  Ref<IQZXSD_Aggregatable> Child(int32_t index) override;
  int32_t get_ChildCount() override { return static_cast<int32_t>(Children.size()); }
  Ref<IQZXSD_Element> Element(std::string_view name, std::string_view namespaceURI) override;
  int32_t get_MinOcc() override { return MinOcc; }
  int32_t get_MaxOcc() override { return MaxOcc; }
  TQZXSDAggregateRelation QueryChild(int32_t index, Ref<IQZXSD_Element>& element,
                                     Ref<IQZXSD_Aggregator>& aggregator) override;

  void SetAggregateType(TQZXSDAggregateType t);
  void SetMinOcc(int32_t v);
  void SetMaxOcc(int32_t v);
  TQZXSD_Element* AddElement();
  TQZXSD_ElementRef* AddElementRef(TQZXSD_Element* element);
  TQZXSD_Wildcard* AddWildcard();
  TQZXSD_Aggregator* AddAggregator();
  void RegisterChildElement(IQZXSD_Element* element);

  std::vector<Ref<IQZXSD_Aggregatable>> Children;
  std::unordered_map<std::string, Ref<IQZXSD_Element>> ChildIndex;
  TQZXSDAggregateType AggregateType = atSequence;
  TQZXSD_ComplexType* Owner;  // the complex type of a top-level content model
  int32_t MinOcc = 1;
  int32_t MaxOcc = 1;

 protected:
  void DoDispose() override;
};

// Value types of simple types.
class TQZXSD_SimpleDataTypeResolver {
 public:
  struct TResolvedType {
    TQZDataType DataType;
    TQZXSDDataTypeRefinement DataTypeRefinement;
  };
  // One value type for several (the members of a union).
  static bool Combine(const std::vector<TResolvedType>& list, TQZDataType& dataType,
                      TQZXSDDataTypeRefinement& refinement);
};

// The model. The parser-backed class derives from it and answers the loading methods.
class TQZCustomXSD : public TQZImplements<TQZCustomInterfacedObject, IQZXSD> {
  QZ_CLASS(TQZCustomXSD, TQZCustomInterfacedObject)

 public:
  Ref<IQZXSD_Element> Elements(int32_t index) override;
  Ref<IQZXSD_Element> ElementsByNameURI(std::string_view name,
                                        std::string_view namespaceURI) override;
  int32_t get_ElementsCount() override { return static_cast<int32_t>(FElements.size()); }
  Ref<IQZXSD_Type> Types(int32_t index) override;
  Ref<IQZXSD_Type> TypesByNameURI(std::string_view name, std::string_view namespaceURI) override;
  int32_t get_TypesCount() override { return static_cast<int32_t>(FTypes.size()); }
  std::vector<std::string> get_Namespaces() override;
  void Clear(IQZFileStorage* storage) override;

  // Filling the model.
  TQZXSD_Element* AddElement();
  TQZXSD_SimpleType* AddSimpleType(TQZDataType dataType, TQZXSDDataTypeRefinement refinement);
  TQZXSD_ComplexType* AddComplexType();
  void RegisterType(TQZXSD_TypeData* type);
  void RegisterElement(TQZXSD_Element* element);
  // Removes a global element that a failed operation left behind.
  void RemoveElement(TQZXSD_Element* element);
  void AddNamespace(std::string_view uri, int32_t rank);  // the first registration wins
  void ClearModel();

  // The whole content of the model, taken out so that a new model can be built in its place
  // and either kept (the old one is then disposed) or thrown away (the old one is put back,
  // its items untouched).
  struct TModelContent {
    std::vector<Ref<TQZXSD_Element>> Elements;
    std::vector<Ref<TQZObject>> Types;
    std::vector<TQZXSD_TypeData*> TypeData;
    int32_t AnonymousTypeCount = 0;
    std::vector<int32_t> SortIndex;
    std::unordered_map<std::string, IQZXSD_Type*> TypeIndex;
    std::unordered_map<std::string, TQZXSD_Element*> ElementIndex;
    std::map<std::string, int32_t> NamespaceIndex;
  };
  // Moves the content out; the model is empty afterwards.
  TModelContent TakeContent();
  // Disposes the current content and puts content back.
  void RestoreContent(TModelContent&& content);
  // Breaks the links of content's items (as ClearModel does for the model's own).
  static void DisposeContent(TModelContent& content) noexcept;
  // A copy of the collections' sizes and the indexes, to undo appended items.
  TModelContent MarkAppend() const;
  // Disposes the items appended since mark and restores its indexes.
  void RollbackAppend(TModelContent&& mark);
  // Moves content into the model's collections and indexes (what they held is overwritten).
  void PutContent(TModelContent&& content);
  // memoizeTypes: weights of types that are the same wherever they are met are computed once
  // per sort (the result is that of the plain computation; false computes every visit).
  void SortElements(bool memoizeTypes = true);
  bool IsGlobalElement(const TQZXSD_Element* element) const;
  int32_t ElementWeight(IQZXSD_Element* element);

  // The parser's view of base types (the libxml2 layer answers them).
  virtual int32_t GetBaseTypesCount(const void* xmlType);
  virtual Ref<IQZXSD_Type> GetBaseType(const void* xmlType, int32_t index);

  const std::vector<int32_t>& SortIndex() const noexcept { return fSortIndex; }
  // The content weights of the last sort, by element position.
  const std::vector<int32_t>& SortWeights() const noexcept { return fSortWeights; }

 protected:
  ~TQZCustomXSD() override;
  void DoDispose() override;
  // Called with the arguments of the loading operations before the schemas are replaced.
  virtual void BeforeLoad(IQZFileStorage* storage) = 0;
  virtual void ResetSchemas() = 0;
  // Hooks of ClearModel for the parser's declaration tables.
  virtual void ClearDeclarationIndexes() {}

  std::vector<Ref<TQZXSD_Element>> FElements;
  std::vector<Ref<TQZObject>> FTypes;  // each a TQZXSD_SimpleType or TQZXSD_ComplexType
  std::vector<TQZXSD_TypeData*> FTypeData;
  int32_t AnonymousTypeCount = 0;

 private:
  int32_t ContentWeight(IQZXSD_Aggregator* aggregator);

  std::vector<int32_t> fSortIndex;
  mutable std::shared_mutex fIndexLock;  // TypeIndex and ElementIndex are read from any thread
  std::unordered_map<std::string, IQZXSD_Type*> fTypeIndex;
  std::unordered_map<std::string, TQZXSD_Element*> fElementIndex;
  std::map<std::string, int32_t> fNamespaceIndex;
  // Scratch tables of SortElements, emptied before each element: the weights of referenced
  // elements and the complex types on the current path.
  std::unordered_map<const void*, int32_t> fWeightCache;
  std::unordered_set<const void*> fPath;
  // Kept for a whole sort: weights of types whose expansion met no recursion and no reference.
  std::unordered_map<const void*, int32_t> fTypeWeight;
  int64_t fPathCuts = 0, fReferenceVisits = 0;
  bool fMemoizeTypes = true;
  std::vector<int32_t> fSortWeights;
};

}  // namespace qz
