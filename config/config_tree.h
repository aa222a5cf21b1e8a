// The configuration tree: the in-memory document through which every persistent object saves
// and loads its settings, and the reader and writer interfaces objects see it through.
//
// A document (TQZConfig) holds one ordered root list of elements; every element has a name, a
// scheme type, typed attributes (config/config_values.h) and an ordered list of children.
// Names are compared byte for byte; siblings may share a name and keep their order.
//
// Objects never touch the classes; they use the interfaces:
//     void TFoo::Save(IQZConfigWriterElement* w) {
//       w->WriteInt32("Size", fSize);
//       w->get_Elements()->Add("Child", nullptr)->WriteString("Text", fText);
//     }
//     void TFoo::Load(IQZConfigReaderElement* r) {
//       fSize = r->ReadInt32("Size");
//       if (auto c = r->get_Elements()->FindItem("Child")) fText = c->ReadString("Text");
//     }
//
// Where the reader and the writer side of one interface pair carry a method of the same name
// with a different result (get_Elements, getItem, FindItem, ItemByName, GetSequence), the
// interface offers that name as an inline call and implementers override the virtual behind
// it (GetReaderElements / GetWriterElements, ReaderAt / WriterAt, ...), so that one class can
// implement both sides.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_intf.h"
#include "core/base/object.h"
#include "core/containers/arrays.h"
#include "core/platform/sysutils.h"
#include "core/text/format.h"
#include "core/values/variant.h"

namespace qz {

// Stored configurations may nest elements at most this deep (a root element has depth 1); a
// deeper element is refused when it is created, so copies, comparisons and destruction of a
// damaged or hostile tree never exhaust the stack.
inline constexpr int32_t kConfigMaxDepth = 512;

// ---------------------------------------------------------------------------------------
// Messages.
inline constexpr TQZMessage<1> SConfigElementNotFound =
    "Configuration element with %s name not found";
inline constexpr TQZMessage<0> SConfigElementNotInList =
    "The configuration element does not belong to the specified list";
inline constexpr TQZMessage<0> SConfigInvalidCollection =
    "Collection reference has not been initialized or relates to an invalid class";
inline constexpr TQZMessage<0> SConfigInvalidListClass = "Invalid configuration node list class";
inline constexpr TQZMessage<1> SConfigTooDeep =
    "Configuration elements are nested deeper than %d levels";

// ---------------------------------------------------------------------------------------
// The classes. The XML and binary forms walk trees through them.

class TQZConfigAttributes;
class TQZConfigElements;

class TQZConfigElement
    : public TQZImplements<TQZCustomInterfacedObject, IQZConfigReaderElement,
                           IQZConfigWriterElement, IQZConfigPersistEx, IQZConfigReaderDetach> {
  QZ_CLASS(TQZConfigElement, TQZCustomInterfacedObject)

 public:
  // Creates the element at the end of `collection` (nil: outside any list).
  explicit TQZConfigElement(TQZConfigElements* collection);
  ~TQZConfigElement() override;

  // Fields.
  const std::string& Name() const noexcept { return fName; }
  void SetName(std::string_view name);
  IQZConfigSchemeType* SchemeType() const noexcept { return fSchemeType.get(); }
  // Also gives the child list the type's own element declarations.
  void SetSchemeType(IQZConfigSchemeType* type);
  IQZConfigSchemeType* ExplicitSchemeType() const noexcept { return fExplicitSchemeType.get(); }
  void SetExplicitSchemeType(IQZConfigSchemeType* type);
  IQZConfigSchemeElement* SchemeElement() const noexcept { return fSchemeElement.get(); }
  void SetSchemeElement(IQZConfigSchemeElement* element);
  bool Flag() const noexcept { return fFlag; }
  void SetFlag(bool value) noexcept { fFlag = value; }
  // The element a placeholder left by Detach stands for; nil otherwise.
  TQZConfigElement* Detached() const noexcept { return fDetached.get(); }
  // The attribute storage, created on first use (nil on a disposed shell).
  TQZConfigAttributes* Attributes();
  // The storage when it exists, without creating it.
  TQZConfigAttributes* AttributesIfAny() const noexcept;
  // The child list (shared with a placeholder); nil on a disposed shell.
  TQZConfigElements* Elements() const noexcept;
  // The list the element is in; nil outside any list.
  TQZConfigElements* Collection() const noexcept { return fCollection; }
  int32_t Index() const;
  // Nesting depth: 1 for an element of a root list or of no list.
  int32_t Depth() const noexcept { return fDepth; }

  // Tree comparison (config/config_copy.cpp).
  bool IsEqual(IQZConfigReaderElement* other);

  // IQZConfigElement
  std::string get_Name() override { return fName; }
  Ref<IQZConfigSchemeType> get_SchemeType() override;
  Ref<IQZConfigSchemeElement> get_SchemeElement() override;

  // IQZConfigReader (config/config_values.cpp)
  bool ReadBoolean(std::string_view name) override;
  TDateTime ReadDateTime(std::string_view name) override;
  double ReadFloat(std::string_view name) override;
  int64_t ReadNativeInt(std::string_view name) override;
  int32_t ReadInt32(std::string_view name) override;
  int64_t ReadInt64(std::string_view name) override;
  std::string ReadString(std::string_view name) override;
  char ReadChar(std::string_view name) override;
  int32_t ReadEnum(std::string_view name) override;
  uint64_t ReadSet(std::string_view name) override;
  TGUID ReadGuid(std::string_view name) override;
  bool TryReadBoolean(std::string_view name, bool& value) override;
  bool TryReadDateTime(std::string_view name, TDateTime& value) override;
  bool TryReadFloat(std::string_view name, double& value) override;
  bool TryReadNativeInt(std::string_view name, int64_t& value) override;
  bool TryReadInt32(std::string_view name, int32_t& value) override;
  bool TryReadInt64(std::string_view name, int64_t& value) override;
  bool TryReadString(std::string_view name, std::string& value) override;
  bool TryReadChar(std::string_view name, char& value) override;
  bool TryReadEnum(std::string_view name, int32_t& value) override;
  bool TryReadSet(std::string_view name, uint64_t& value) override;
  bool TryReadGuid(std::string_view name, TGUID& value) override;
  Variant ReadVariant(std::string_view name, TQZDataType dataType) override;
  bool IsAssigned(std::string_view name) override;
  bool IsEmpty(std::string_view name) override;

  // IQZConfigReaderElement
  Ref<IQZConfigReaderElements> GetReaderElements() override;
  Ref<IQZConfigReaderElement> get_Parent() override;
  Variant ReadValue() override;
  Variant ReadChildValue(std::string_view name) override;
  bool TryReadChildValue(std::string_view name, Variant& value) override;
  // arrays (config/config_arrays.cpp)
  std::vector<bool> ReadBooleanArray(std::string_view name) override;
  std::vector<uint8_t> ReadByteArray(std::string_view name) override;
  std::vector<int64_t> ReadNativeIntArray(std::string_view name) override;
  std::vector<int32_t> ReadIntegerArray(std::string_view name) override;
  std::vector<double> ReadFloatArray(std::string_view name) override;
  std::vector<std::string> ReadStringArray(std::string_view name) override;
  std::vector<TGUID> ReadGuidArray(std::string_view name) override;
  std::vector<Variant> ReadVariantArray(std::string_view name) override;
  std::vector<Variant> ReadVariantArray(std::string_view name, TQZDataType dataType) override;
  std::vector<Variant> ReadVariantArray(std::string_view name,
                                        std::span<const TQZDataType> dataTypes) override;
  void ReadBooleanArray(std::string_view name, IWriteArray<bool>* result) override;
  void ReadByteArray(std::string_view name, IWriteArray<uint8_t>* result) override;
  void ReadNativeIntArray(std::string_view name, IWriteArray<int64_t>* result) override;
  void ReadIntegerArray(std::string_view name, IWriteArray<int32_t>* result) override;
  void ReadFloatArray(std::string_view name, IWriteArray<double>* result) override;
  void ReadStringArray(std::string_view name, IWriteArray<std::string>* result) override;
  void ReadVariantArray(std::string_view name, IWriteArray<Variant>* result) override;
  void ReadVariantArray(std::string_view name, TQZDataType dataType,
                        IWriteArray<Variant>* result) override;
  void ReadVariantArray(std::string_view name, IArray<TQZDataType>* dataTypes,
                        IWriteArray<Variant>* result) override;
  void ReadObject(IQZConfigPersist* persist) override;
  bool ReadObject(std::string_view name, IQZConfigPersist* persist) override;

  // IQZConfigWriter (config/config_values.cpp)
  void WriteBoolean(std::string_view name, bool value) override;
  void WriteDateTime(std::string_view name, TDateTime value) override;
  void WriteFloat(std::string_view name, double value) override;
  void WriteNativeInt(std::string_view name, int64_t value) override;
  void WriteInt32(std::string_view name, int32_t value) override;
  void WriteInt64(std::string_view name, int64_t value) override;
  void WriteString(std::string_view name, std::string_view value) override;
  void WriteChar(std::string_view name, char value) override;
  void WriteEnum(std::string_view name, int32_t value) override;
  void WriteSet(std::string_view name, uint64_t value) override;
  void WriteGuid(std::string_view name, const TGUID& value) override;
  void WriteVariant(std::string_view name, const Variant& value, TQZDataType dataType) override;

  // IQZConfigWriterElement
  Ref<IQZConfigWriterElements> GetWriterElements() override;
  bool get_Flag() override { return fFlag; }
  void WriteValue(const Variant& value) override;
  void WriteChildValue(std::string_view name, const Variant& value) override;
  // arrays (config/config_arrays.cpp)
  void WriteBooleanArray(std::string_view name, std::span<const bool> values) override;
  void WriteByteArray(std::string_view name, std::span<const uint8_t> values) override;
  void WriteNativeIntArray(std::string_view name, std::span<const int64_t> values) override;
  void WriteIntegerArray(std::string_view name, std::span<const int32_t> values) override;
  void WriteFloatArray(std::string_view name, std::span<const double> values) override;
  void WriteStringArray(std::string_view name, std::span<const std::string> values) override;
  void WriteGuidArray(std::string_view name, std::span<const TGUID> values) override;
  void WriteVariantArray(std::string_view name, std::span<const Variant> values) override;
  void WriteVariantArray(std::string_view name, TQZDataType dataType,
                         std::span<const Variant> values) override;
  void WriteVariantArray(std::string_view name, std::span<const TQZDataType> dataTypes,
                         std::span<const Variant> values) override;
  void WriteBooleanArray(std::string_view name, IArray<bool>* values) override;
  void WriteByteArray(std::string_view name, IArray<uint8_t>* values) override;
  void WriteNativeIntArray(std::string_view name, IArray<int64_t>* values) override;
  void WriteIntegerArray(std::string_view name, IArray<int32_t>* values) override;
  void WriteFloatArray(std::string_view name, IArray<double>* values) override;
  void WriteStringArray(std::string_view name, IArray<std::string>* values) override;
  void WriteVariantArray(std::string_view name, IArray<Variant>* values) override;
  void WriteVariantArray(std::string_view name, TQZDataType dataType,
                         IArray<Variant>* values) override;
  void WriteVariantArray(std::string_view name, IArray<TQZDataType>* dataTypes,
                         IArray<Variant>* values) override;
  void WriteObject(IQZConfigPersist* persist) override;

  // IQZConfigPersist: copies (config/config_copy.cpp)
  void Load(IQZConfigReaderElement* reader) override;
  void Save(IQZConfigWriterElement* writer) override;

  // IQZConfigReaderDetach (config/config_copy.cpp)
  Ref<IQZConfigReaderElement> Detach() override;

  // The element answers for its child list's interfaces.
 protected:
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;

 public:
 protected:
  void DoDispose() override;

 private:
  friend class TQZConfigElements;
  // The element whose content (attributes, children) this one shows: itself, or for a
  // placeholder the detached element.
  TQZConfigElement* Content() noexcept { return fDetached ? fDetached.get() : this; }
  void Changed();

  std::string fName;
  Ref<IQZConfigSchemeType> fSchemeType;
  Ref<IQZConfigSchemeType> fExplicitSchemeType;
  Ref<IQZConfigSchemeElement> fSchemeElement;
  std::atomic<TQZConfigAttributes*> fAttributes{nullptr};
  Ref<TQZConfigElements> fElements;
  TQZConfigElements* fCollection = nullptr;  // not counted: the list holds this element
  // The position in fCollection's list, kept by the list (it only appends and replaces).
  int32_t fPosition = -1;
  Ref<TQZConfigElement> fDetached;
  int32_t fDepth = 1;
  bool fFlag = true;
};

class TQZConfigElements : public TQZImplements<TQZCustomInterfacedObject, IQZConfigReaderElements,
                                               IQZConfigWriterElements> {
  QZ_CLASS(TQZConfigElements, TQZCustomInterfacedObject)

 public:
  // owner: the element owning the list, nil for a root list.
  TQZConfigElements(TQZConfigElement* owner, IQZConfigSchemeElements* schemeElements);
  ~TQZConfigElements() override;

  TQZConfigElement* Owner() const noexcept { return fOwner; }
  IQZConfigSchemeElements* SchemeElements() const noexcept { return fSchemeElements.get(); }
  void SetSchemeElements(IQZConfigSchemeElements* elements);
  int32_t Count() const noexcept { return static_cast<int32_t>(fItems.size()); }
  // The element at index; the list's index error out of range.
  TQZConfigElement* ItemAt(int32_t index) const;
  // Appends an element with exactly these values: no declaration search, no explicit type,
  // Flag true, no attribute storage yet.
  TQZConfigElement* CreateElement(std::string_view name, IQZConfigSchemeType* schemeType,
                                  IQZConfigSchemeElement* schemeElement);
  // The declaration of a child name: the owner's type and its base types, or the root
  // declarations; nil when none is found.
  Ref<IQZConfigSchemeElement> FindDeclaration(std::string_view name) const;
  // Appends a child whose type is known by name only (empty, ".DerivedSchemeType" and
  // ".SequenceDerivedSchemeType" mean the declared type); its attributes exist at once.
  TQZConfigElement* AddByTypeName(std::string_view name, std::string_view typeName);
  // Appends a child by the adding rules (declaration, explicit type).
  TQZConfigElement* AddElement(std::string_view name, bool flag, IQZConfigSchemeType* schemeType);
  // Appends a child under a known declaration (sequence writers).
  TQZConfigElement* AddDeclared(std::string_view name, bool flag, IQZConfigSchemeType* schemeType,
                                IQZConfigSchemeElement* declaration);
  bool HasExplicitTypes(bool recursive) const;
  // Position of the first child named `name` from the search start, -1 when none.
  int32_t IndexByName(std::string_view name);
  // -1 when the element is not a child of this list.
  int32_t IndexOf(const TQZConfigElement* element) const noexcept;
  // Raises "The configuration element does not belong to the specified list".
  int32_t GetItemIndex(const TQZConfigElement* element) const;
  bool Exists(std::string_view name) { return IndexByName(name) >= 0; }
  TQZConfigElement* FindByName(std::string_view name);
  TQZConfigElement* ElementByNameRaising(std::string_view name);
  // Removes and frees every element.
  void ClearItems();
  // Replaces `oldItem` at `index` by `newItem` when it is still there; false otherwise.
  bool ReplaceItem(int32_t index, TQZConfigElement* oldItem, TQZConfigElement* newItem);
  // Nesting depth of the elements of this list.
  int32_t ChildDepth() const noexcept;

  // IQZConfigElements
  Ref<IQZConfigElement> ElementAt(int32_t index) override;
  Ref<IQZConfigElement> FindElement(std::string_view name) override;
  Ref<IQZConfigElement> ElementByName(std::string_view name) override;
  int32_t get_Count() override { return Count(); }
  Ref<IQZConfigSchemeElements> get_SchemeElements() override;
  // IQZConfigReaderElements
  Ref<IQZConfigReaderElement> ReaderAt(int32_t index) override;
  Ref<IQZConfigReaderElement> FindReader(std::string_view name) override;
  Ref<IQZConfigReaderElement> ReaderByName(std::string_view name) override;
  bool ReadObject(std::string_view name, IQZConfigPersist* persist) override;
  Ref<IQZConfigElementSequenceReader> ReaderSequence(std::string_view name) override;
  // IQZConfigWriterElements
  Ref<IQZConfigWriterElement> WriterAt(int32_t index) override;
  Ref<IQZConfigWriterElement> Add(std::string_view name, IQZConfigSchemeType* schemeType) override;
  Ref<IQZConfigWriterElement> Add(std::string_view name, bool flag,
                                  IQZConfigSchemeType* schemeType) override;
  Ref<IQZConfigWriterElement> AddEx(std::string_view name, bool flag,
                                    IQZConfigSchemeType* schemeType, bool keepSchemeType) override;
  Ref<IQZConfigWriterElement> FindWriter(std::string_view name) override;
  Ref<IQZConfigWriterElement> WriterByName(std::string_view name) override;
  Ref<IQZConfigElementSequenceWriter> WriterSequence(std::string_view name) override;

  // A list that does not implement a requested element interface answers with its owner.
 protected:
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;

 public:
 protected:
  void DoDispose() override;

 private:
  friend class TQZConfigElement;
  TQZConfigElement* fOwner;  // not counted: the owner holds the list
  Ref<IQZConfigSchemeElements> fSchemeElements;
  std::vector<Ref<TQZConfigElement>> fItems;
  int32_t fLastFound = 0;
};

class TQZConfig : public TQZImplements<TQZCustomInterfacedObject, IQZConfig, IQZConfigPersist> {
  QZ_CLASS(TQZConfig, TQZCustomInterfacedObject)

 public:
  explicit TQZConfig(IQZConfigScheme* scheme);
  ~TQZConfig() override;

  IQZConfigScheme* Scheme() const noexcept { return fScheme.get(); }
  TQZConfigElements* Elements() const noexcept { return fElements.get(); }

  // IQZConfig
  Ref<IQZConfigWriterElements> get_Elements() override;
  void Clear() override;
  bool Equals(IQZConfig* other) override;  // config/config_copy.cpp
  bool Exists(std::string_view name) override;
  void ReadObject(std::string_view name, IQZConfigPersist* persist) override;
  void WriteObject(std::string_view name, IQZConfigPersist* persist) override;
  void WriteObjectEx(std::string_view name, IQZConfigPersistEx* persist) override;
  // IQZConfigPersist: copies of the root elements (config/config_copy.cpp)
  void Load(IQZConfigReaderElement* reader) override;
  void Save(IQZConfigWriterElement* writer) override;

 protected:
  void DoDispose() override;

 private:
  Ref<IQZConfigScheme> fScheme;
  Ref<TQZConfigElements> fElements;
};

// A new document over the scheme.
Ref<IQZConfig> CreateConfig(IQZConfigScheme* scheme);

// The global scheme, through which elements stored with a type name find their type. The
// configuration module installs the scheme service's getter at initialisation; without one,
// no scheme is found. Returns the getter it replaces.
using TQZGlobalSchemeGetter = Ref<IQZConfigScheme> (*)();
TQZGlobalSchemeGetter SetGlobalConfigSchemeGetter(TQZGlobalSchemeGetter getter) noexcept;
Ref<IQZConfigScheme> GlobalConfigScheme();

}  // namespace qz
