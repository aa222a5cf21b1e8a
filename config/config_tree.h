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

#include "core/arrays.h"
#include "core/format.h"
#include "core/object.h"
#include "core/sysutils.h"
#include "core/variant.h"

namespace qz {

// Scheme interfaces (config/scheme model).
struct IQZConfigScheme;
struct IQZConfigSchemeType;
struct IQZConfigSchemeElement;
struct IQZConfigSchemeElements;

struct IQZConfigReaderElement;
struct IQZConfigReaderElements;
struct IQZConfigWriterElement;
struct IQZConfigWriterElements;
struct IQZConfigElementSequenceReader;
struct IQZConfigElementSequenceWriter;

// Stored configurations may nest elements at most this deep (a root element has depth 1); a
// deeper element is refused when it is created, so copies, comparisons and destruction of a
// damaged or hostile tree never exhaust the stack.
inline constexpr int32_t kConfigMaxDepth = 512;

// ---------------------------------------------------------------------------------------
// Interfaces.

struct IQZConfigPersist : IUnknown {
  QZ_INTERFACE(IQZConfigPersist, IUnknown, "{BB912DEA-E662-4FCC-A556-C4EBBDD6C204}",
               "QZ_ConfigIntf")
  virtual void Load(IQZConfigReaderElement* reader) = 0;
  virtual void Save(IQZConfigWriterElement* writer) = 0;
};

struct IQZConfigPersistEx : IQZConfigPersist {
  QZ_INTERFACE(IQZConfigPersistEx, IQZConfigPersist, "{04503450-66B3-4250-89BC-F4BBCF41402C}",
               "QZ_ConfigIntf")
  virtual Ref<IQZConfigSchemeType> get_SchemeType() = 0;
};

struct IQZConfigElement : IUnknown {
  QZ_INTERFACE(IQZConfigElement, IUnknown, "{E2EB868D-E2F3-4898-ABA5-9CBB5F0E7EF4}",
               "QZ_ConfigIntf")
  virtual std::string get_Name() = 0;
  // The explicit type when set, else the type.
  virtual Ref<IQZConfigSchemeType> get_SchemeType() = 0;
  virtual Ref<IQZConfigSchemeElement> get_SchemeElement() = 0;
};

// Typed attribute reads. An empty name addresses the element's value attribute. An undeclared
// name raises "%s attribute does not exist."; another data type raises "Error occurred while
// accessing %s attribute value of %s type as the value of %s type". Reads give the written
// value, else the declared default, else zero; TryRead... answer whether either exists (on
// false TryReadString, TryReadEnum and TryReadSet clear the value, the others leave it).
struct IQZConfigReader : IQZConfigElement {
  QZ_INTERFACE(IQZConfigReader, IQZConfigElement, "{8B2A7614-16F1-444C-9472-21C30684B0FE}",
               "QZ_ConfigIntf")
  virtual bool ReadBoolean(std::string_view name) = 0;
  virtual TDateTime ReadDateTime(std::string_view name) = 0;
  virtual double ReadFloat(std::string_view name) = 0;
  virtual int64_t ReadNativeInt(std::string_view name) = 0;
  virtual int32_t ReadInt32(std::string_view name) = 0;
  virtual int64_t ReadInt64(std::string_view name) = 0;
  virtual std::string ReadString(std::string_view name) = 0;
  virtual char ReadChar(std::string_view name) = 0;
  virtual int32_t ReadEnum(std::string_view name) = 0;
  virtual uint64_t ReadSet(std::string_view name) = 0;
  virtual TGUID ReadGuid(std::string_view name) = 0;
  virtual bool TryReadBoolean(std::string_view name, bool& value) = 0;
  virtual bool TryReadDateTime(std::string_view name, TDateTime& value) = 0;
  virtual bool TryReadFloat(std::string_view name, double& value) = 0;
  virtual bool TryReadNativeInt(std::string_view name, int64_t& value) = 0;
  virtual bool TryReadInt32(std::string_view name, int32_t& value) = 0;
  virtual bool TryReadInt64(std::string_view name, int64_t& value) = 0;
  virtual bool TryReadString(std::string_view name, std::string& value) = 0;
  virtual bool TryReadChar(std::string_view name, char& value) = 0;
  virtual bool TryReadEnum(std::string_view name, int32_t& value) = 0;
  virtual bool TryReadSet(std::string_view name, uint64_t& value) = 0;
  virtual bool TryReadGuid(std::string_view name, TGUID& value) = 0;
  virtual Variant ReadVariant(std::string_view name, TQZDataType dataType) = 0;
  // A value was written to the attribute.
  virtual bool IsAssigned(std::string_view name) = 0;
  // Neither a written value nor a declared default.
  virtual bool IsEmpty(std::string_view name) = 0;
};

struct IQZConfigReaderElement : IQZConfigReader {
  QZ_INTERFACE(IQZConfigReaderElement, IQZConfigReader, "{4054CD11-EAF5-4D2F-83FE-FE14510F73BC}",
               "QZ_ConfigIntf")
  Ref<IQZConfigReaderElements> get_Elements() { return GetReaderElements(); }
  virtual Ref<IQZConfigReaderElements> GetReaderElements() = 0;
  // The owner of the list the element is in; nil for a root element or one in no list.
  virtual Ref<IQZConfigReaderElement> get_Parent() = 0;
  // The element's own value ("VarType" and the empty-named Variant attribute).
  virtual Variant ReadValue() = 0;
  // The value of the child found by name; Null when there is none.
  virtual Variant ReadChildValue(std::string_view name) = 0;
  virtual bool TryReadChildValue(std::string_view name, Variant& value) = 0;
  // Typed arrays: the child `name` (the element itself for an empty name) with "Count" and one
  // "I" child per value. A missing child gives an empty array.
  virtual std::vector<bool> ReadBooleanArray(std::string_view name) = 0;
  virtual std::vector<uint8_t> ReadByteArray(std::string_view name) = 0;
  virtual std::vector<int64_t> ReadNativeIntArray(std::string_view name) = 0;
  virtual std::vector<int32_t> ReadIntegerArray(std::string_view name) = 0;
  virtual std::vector<double> ReadFloatArray(std::string_view name) = 0;
  virtual std::vector<std::string> ReadStringArray(std::string_view name) = 0;
  virtual std::vector<TGUID> ReadGuidArray(std::string_view name) = 0;
  virtual std::vector<Variant> ReadVariantArray(std::string_view name) = 0;
  virtual std::vector<Variant> ReadVariantArray(std::string_view name, TQZDataType dataType) = 0;
  virtual std::vector<Variant> ReadVariantArray(std::string_view name,
                                                std::span<const TQZDataType> dataTypes) = 0;
  // The same into a writable array (its count set first); a nil result raises "%s parameter
  // of %s method must be initialized" when the array element exists.
  virtual void ReadBooleanArray(std::string_view name, IWriteArray<bool>* result) = 0;
  virtual void ReadByteArray(std::string_view name, IWriteArray<uint8_t>* result) = 0;
  virtual void ReadNativeIntArray(std::string_view name, IWriteArray<int64_t>* result) = 0;
  virtual void ReadIntegerArray(std::string_view name, IWriteArray<int32_t>* result) = 0;
  virtual void ReadFloatArray(std::string_view name, IWriteArray<double>* result) = 0;
  virtual void ReadStringArray(std::string_view name, IWriteArray<std::string>* result) = 0;
  virtual void ReadVariantArray(std::string_view name, IWriteArray<Variant>* result) = 0;
  virtual void ReadVariantArray(std::string_view name, TQZDataType dataType,
                                IWriteArray<Variant>* result) = 0;
  virtual void ReadVariantArray(std::string_view name, IArray<TQZDataType>* dataTypes,
                                IWriteArray<Variant>* result) = 0;
  // persist->Load(this element).
  virtual void ReadObject(IQZConfigPersist* persist) = 0;
  // persist->Load(the child found by name), true; false when there is none.
  virtual bool ReadObject(std::string_view name, IQZConfigPersist* persist) = 0;
};

// Typed attribute writes; the same name rules and errors as IQZConfigReader. Writing an
// attribute's declared default leaves it unassigned.
struct IQZConfigWriter : IQZConfigElement {
  QZ_INTERFACE(IQZConfigWriter, IQZConfigElement, "{0AC446AF-921D-4479-B946-78959D40F1D0}",
               "QZ_ConfigIntf")
  virtual void WriteBoolean(std::string_view name, bool value) = 0;
  virtual void WriteDateTime(std::string_view name, TDateTime value) = 0;
  virtual void WriteFloat(std::string_view name, double value) = 0;
  virtual void WriteNativeInt(std::string_view name, int64_t value) = 0;
  virtual void WriteInt32(std::string_view name, int32_t value) = 0;
  virtual void WriteInt64(std::string_view name, int64_t value) = 0;
  virtual void WriteString(std::string_view name, std::string_view value) = 0;
  virtual void WriteChar(std::string_view name, char value) = 0;
  virtual void WriteEnum(std::string_view name, int32_t value) = 0;
  virtual void WriteSet(std::string_view name, uint64_t value) = 0;
  virtual void WriteGuid(std::string_view name, const TGUID& value) = 0;
  virtual void WriteVariant(std::string_view name, const Variant& value, TQZDataType dataType) = 0;
};

struct IQZConfigWriterElement : IQZConfigWriter {
  QZ_INTERFACE(IQZConfigWriterElement, IQZConfigWriter, "{CE6E8D77-9863-44B8-BADC-00B66201C864}",
               "QZ_ConfigIntf")
  Ref<IQZConfigWriterElements> get_Elements() { return GetWriterElements(); }
  virtual Ref<IQZConfigWriterElements> GetWriterElements() = 0;
  virtual bool get_Flag() = 0;
  virtual void WriteValue(const Variant& value) = 0;
  // Adds a child `name` (declared type) holding the value; an empty name adds nothing.
  virtual void WriteChildValue(std::string_view name, const Variant& value) = 0;
  // Typed arrays; an empty array writes nothing.
  virtual void WriteBooleanArray(std::string_view name, std::span<const bool> values) = 0;
  virtual void WriteByteArray(std::string_view name, std::span<const uint8_t> values) = 0;
  virtual void WriteNativeIntArray(std::string_view name, std::span<const int64_t> values) = 0;
  virtual void WriteIntegerArray(std::string_view name, std::span<const int32_t> values) = 0;
  virtual void WriteFloatArray(std::string_view name, std::span<const double> values) = 0;
  virtual void WriteStringArray(std::string_view name, std::span<const std::string> values) = 0;
  virtual void WriteGuidArray(std::string_view name, std::span<const TGUID> values) = 0;
  virtual void WriteVariantArray(std::string_view name, std::span<const Variant> values) = 0;
  virtual void WriteVariantArray(std::string_view name, TQZDataType dataType,
                                 std::span<const Variant> values) = 0;
  virtual void WriteVariantArray(std::string_view name, std::span<const TQZDataType> dataTypes,
                                 std::span<const Variant> values) = 0;
  virtual void WriteBooleanArray(std::string_view name, IArray<bool>* values) = 0;
  virtual void WriteByteArray(std::string_view name, IArray<uint8_t>* values) = 0;
  virtual void WriteNativeIntArray(std::string_view name, IArray<int64_t>* values) = 0;
  virtual void WriteIntegerArray(std::string_view name, IArray<int32_t>* values) = 0;
  virtual void WriteFloatArray(std::string_view name, IArray<double>* values) = 0;
  virtual void WriteStringArray(std::string_view name, IArray<std::string>* values) = 0;
  virtual void WriteVariantArray(std::string_view name, IArray<Variant>* values) = 0;
  virtual void WriteVariantArray(std::string_view name, TQZDataType dataType,
                                 IArray<Variant>* values) = 0;
  virtual void WriteVariantArray(std::string_view name, IArray<TQZDataType>* dataTypes,
                                 IArray<Variant>* values) = 0;
  // Creates the attributes, then persist->Save(this element).
  virtual void WriteObject(IQZConfigPersist* persist) = 0;
};

// Name searches start at the previous success of the same list (FindItem of "A" in [A, B, A]
// right after finding "B" gives the second A). ItemByName raises "Configuration element with
// %s name not found"; getItem raises the list's index error.
struct IQZConfigElements : IUnknown {
  QZ_INTERFACE(IQZConfigElements, IUnknown, "{9E0E4629-B524-4456-B904-FC2617D5ED62}",
               "QZ_ConfigIntf")
  Ref<IQZConfigElement> getItem(int32_t index) { return ElementAt(index); }
  Ref<IQZConfigElement> FindItem(std::string_view name) { return FindElement(name); }
  Ref<IQZConfigElement> ItemByName(std::string_view name) { return ElementByName(name); }
  virtual Ref<IQZConfigElement> ElementAt(int32_t index) = 0;
  virtual Ref<IQZConfigElement> FindElement(std::string_view name) = 0;
  virtual Ref<IQZConfigElement> ElementByName(std::string_view name) = 0;
  virtual int32_t get_Count() = 0;
  virtual Ref<IQZConfigSchemeElements> get_SchemeElements() = 0;
};

struct IQZConfigReaderElements : IQZConfigElements {
  QZ_INTERFACE(IQZConfigReaderElements, IQZConfigElements, "{868BA488-8D3D-4379-9E32-454549425755}",
               "QZ_ConfigIntf")
  Ref<IQZConfigReaderElement> getItem(int32_t index) { return ReaderAt(index); }
  Ref<IQZConfigReaderElement> FindItem(std::string_view name) { return FindReader(name); }
  Ref<IQZConfigReaderElement> ItemByName(std::string_view name) { return ReaderByName(name); }
  Ref<IQZConfigElementSequenceReader> GetSequence(std::string_view name) {
    return ReaderSequence(name);
  }
  virtual Ref<IQZConfigReaderElement> ReaderAt(int32_t index) = 0;
  virtual Ref<IQZConfigReaderElement> FindReader(std::string_view name) = 0;
  virtual Ref<IQZConfigReaderElement> ReaderByName(std::string_view name) = 0;
  virtual bool ReadObject(std::string_view name, IQZConfigPersist* persist) = 0;
  // The run of children from the first to the last one named `name`.
  virtual Ref<IQZConfigElementSequenceReader> ReaderSequence(std::string_view name) = 0;
};

// Adding a child looks its declaration up (the owner's type, then its base types; the
// scheme's root declarations for a root list); an undeclared name raises "Schema element
// with "%s" name was not found." A type other than the declared one becomes the child's
// explicit type.
struct IQZConfigWriterElements : IQZConfigElements {
  QZ_INTERFACE(IQZConfigWriterElements, IQZConfigElements, "{8647ADFA-27FD-407A-9BF9-20E2A8D04A40}",
               "QZ_ConfigIntf")
  Ref<IQZConfigWriterElement> getItem(int32_t index) { return WriterAt(index); }
  Ref<IQZConfigWriterElement> FindItem(std::string_view name) { return FindWriter(name); }
  Ref<IQZConfigWriterElement> ItemByName(std::string_view name) { return WriterByName(name); }
  // Nil when no declaration of the name is found.
  Ref<IQZConfigElementSequenceWriter> GetSequence(std::string_view name) {
    return WriterSequence(name);
  }
  virtual Ref<IQZConfigWriterElement> WriterAt(int32_t index) = 0;
  virtual Ref<IQZConfigWriterElement> Add(std::string_view name,
                                          IQZConfigSchemeType* schemeType) = 0;
  virtual Ref<IQZConfigWriterElement> Add(std::string_view name, bool flag,
                                          IQZConfigSchemeType* schemeType) = 0;
  // As Add here; the derived-collection writers give keepSchemeType a meaning.
  virtual Ref<IQZConfigWriterElement> AddEx(std::string_view name, bool flag,
                                            IQZConfigSchemeType* schemeType,
                                            bool keepSchemeType) = 0;
  virtual Ref<IQZConfigWriterElement> FindWriter(std::string_view name) = 0;
  virtual Ref<IQZConfigWriterElement> WriterByName(std::string_view name) = 0;
  virtual Ref<IQZConfigElementSequenceWriter> WriterSequence(std::string_view name) = 0;
};

struct IQZConfigElementSequenceReader : IUnknown {
  QZ_INTERFACE(IQZConfigElementSequenceReader, IUnknown, "{ADD34D3E-FA04-4F0D-9865-5DCF5DA9F5B0}",
               "QZ_ConfigIntf")
  virtual Ref<IQZConfigReaderElement> get_Current() = 0;
  virtual bool MoveNext() = 0;
  virtual int64_t get_Count() = 0;
};

struct IQZConfigElementSequenceWriter : IUnknown {
  QZ_INTERFACE(IQZConfigElementSequenceWriter, IUnknown, "{E4AD2AA2-A4E1-4037-A208-B08FF809A69D}",
               "QZ_ConfigIntf")
  virtual Ref<IQZConfigWriterElement> Add(IQZConfigSchemeType* schemeType) = 0;
  virtual Ref<IQZConfigWriterElement> Add(bool flag, IQZConfigSchemeType* schemeType) = 0;
};

struct IQZConfigReaderDetach : IUnknown {
  QZ_INTERFACE(IQZConfigReaderDetach, IUnknown, "{353B2A34-AC1D-427D-824F-60BD80BC7987}",
               "QZ_ConfigIntf")
  virtual Ref<IQZConfigReaderElement> Detach() = 0;
};

struct IQZConfig : IUnknown {
  QZ_INTERFACE(IQZConfig, IUnknown, "{43B570BB-931C-4153-8A50-6F33DFDFEF0D}", "QZ_ConfigIntf")
  virtual Ref<IQZConfigWriterElements> get_Elements() = 0;
  virtual void Clear() = 0;
  virtual bool Equals(IQZConfig* other) = 0;
  virtual bool Exists(std::string_view name) = 0;
  // Loads persist from the root element `name` inside a load-configuration context.
  virtual void ReadObject(std::string_view name, IQZConfigPersist* persist) = 0;
  virtual void WriteObject(std::string_view name, IQZConfigPersist* persist) = 0;
  virtual void WriteObjectEx(std::string_view name, IQZConfigPersistEx* persist) = 0;
};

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
