// Configuration schemes: the typed description of configuration trees.
//
// A scheme type says which typed attributes an element may carry (data type, caption,
// optionality, default) and which child elements it may contain (by name, with their own
// types, single or repeated). Model objects are filled only by the builders
// (config/scheme_builder.h) and are read-only afterwards; they are shared between threads.
//
// Lookups by name compare byte for byte and start at the last hit, so names asked for in
// declaration order cost one comparison each.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "config/config_intf.h"
#include "config/scheme_types.h"
#include "core/base/object.h"
#include "core/text/format.h"
#include "core/threads/atomics.h"
#include "core/values/enum_registry.h"
#include "core/values/variant.h"

namespace qz {

inline constexpr int32_t kSchemeSequenceMaxCount = 2147483647;

// Raised where a scheme has no element of a name (%s: the name).
inline constexpr TQZMessage<1> SSchemeElementMissing =
    "Schema element with \"%s\" name was not found.";

// The item list of an enumeration or a set attribute: both interfaces carry the same item
// methods under their own identities. Empty (false) for any other attribute.
class TQZSchemeAttributeItems {
 public:
  TQZSchemeAttributeItems() noexcept = default;
  explicit TQZSchemeAttributeItems(IQZConfigSchemeAttribute* attribute) noexcept {
    if (!attribute) return;
    if (attribute->QueryInterface(IQZConfigSchemeAttributeEnum::IID, fEnum.put_void()) != S_OK)
      fEnum.reset();
    else
      return;
    if (attribute->QueryInterface(IQZConfigSchemeAttributeSet::IID, fSet.put_void()) != S_OK)
      fSet.reset();
  }
  explicit operator bool() const noexcept { return fEnum || fSet; }

  int32_t get_ItemCount() const { return fEnum ? fEnum->get_ItemCount() : fSet->get_ItemCount(); }
  std::string get_ItemName(int32_t index) const {
    return fEnum ? fEnum->get_ItemName(index) : fSet->get_ItemName(index);
  }
  std::string get_ItemDesc(int32_t index) const {
    return fEnum ? fEnum->get_ItemDesc(index) : fSet->get_ItemDesc(index);
  }
  uint8_t get_ValueSize() const { return fEnum ? fEnum->get_ValueSize() : fSet->get_ValueSize(); }
  std::string ValueToName(int32_t value) const {
    return fEnum ? fEnum->ValueToName(value) : fSet->ValueToName(value);
  }
  int32_t NameToValue(std::string_view name) const {
    return fEnum ? fEnum->NameToValue(name) : fSet->NameToValue(name);
  }
  std::vector<std::string> get_ItemNames() const {
    return fEnum ? fEnum->get_ItemNames() : fSet->get_ItemNames();
  }
  std::vector<std::string> get_ItemDescs() const {
    return fEnum ? fEnum->get_ItemDescs() : fSet->get_ItemDescs();
  }

 private:
  Ref<IQZConfigSchemeAttributeEnum> fEnum;
  Ref<IQZConfigSchemeAttributeSet> fSet;
};

// An object cached in a scheme type (the tree keeps its attribute layout there).
class TQZSlotObject {
 public:
  virtual ~TQZSlotObject() = default;
};

// One key and one object per scheme type, first writer wins; not reference-counted.
// Reach it with SchemeTypeObjectSlot().
struct IQZAtomicObjectSlot {
  static constexpr TGUID IID = Guid("{E497B4D2-A658-42B3-BC3E-643268241352}");
  // The stored object when key is the stored key, else nil.
  virtual TQZSlotObject* GetObject(const void* key) = 0;
  // True only when this call stored obj; an object not stored is freed.
  virtual bool TryStoreObject(const void* key, std::unique_ptr<TQZSlotObject> obj) = 0;

 protected:
  ~IQZAtomicObjectSlot() = default;
};

// The slot of a scheme type (uncounted; valid while the type lives); nil when it has none.
IQZAtomicObjectSlot* SchemeTypeObjectSlot(IQZConfigSchemeType* type) noexcept;

// ---------------------------------------------------------------------------------------
// Model classes.

class TQZConfigSchemeAttribute : public TQZCustomInterfacedObject {
  QZ_CLASS(TQZConfigSchemeAttribute, TQZCustomInterfacedObject)

 public:
  TQZConfigSchemeAttribute(TQZSchemeDataType dataType, std::string name, std::string caption,
                           bool optional, bool hasDefault = false)
      : fName(std::move(name)),
        fCaption(std::move(caption)),
        fDataType(dataType),
        fOptional(optional),
        fHasDefault(hasDefault) {}

  const std::string& Name() const noexcept { return fName; }
  const std::string& Caption() const noexcept { return fCaption; }
  TQZSchemeDataType DataType() const noexcept { return fDataType; }
  bool Optional() const noexcept { return fOptional; }
  bool HasDefault() const noexcept { return fHasDefault; }
  uint32_t Priority() const noexcept { return fPriority.load(std::memory_order_relaxed); }
  void SetPriority(uint32_t value) noexcept { fPriority.store(value, std::memory_order_relaxed); }
  // The attribute's interface (uncounted).
  virtual IQZConfigSchemeAttribute* Intf() noexcept = 0;

 private:
  std::string fName;
  std::string fCaption;
  TQZSchemeDataType fDataType;
  bool fOptional;
  bool fHasDefault;
  std::atomic<uint32_t> fPriority{0};
};

// The common methods of IQZConfigSchemeAttribute for the typed classes.
template <class... Intfs>
class TQZSchemeAttributeImpl : public TQZImplements<TQZConfigSchemeAttribute, Intfs...> {
  using Base = TQZImplements<TQZConfigSchemeAttribute, Intfs...>;

 public:
  using Base::Base;
  std::string get_Name() override { return this->Name(); }
  TQZSchemeDataType get_DataType() override { return this->DataType(); }
  std::string get_Caption() override { return this->Caption(); }
  bool get_Optional() override { return this->Optional(); }
  bool get_HasDefault() override { return this->HasDefault(); }
  uint32_t get_Priority() override { return this->Priority(); }
  IQZConfigSchemeAttribute* Intf() noexcept override {
    return static_cast<IQZConfigSchemeAttribute*>(this);
  }
};

// Plain class (type's zero default) and Ex class (explicit default, optional) per data type.
#define QZ_SCHEME_ATTRIBUTE_CLASSES(Suffix, DT, ValueType, PlainDefault)                           \
  class TQZConfigSchemeAttribute##Suffix                                                           \
      : public TQZSchemeAttributeImpl<IQZConfigSchemeAttribute##Suffix> {                          \
    QZ_CLASS(TQZConfigSchemeAttribute##Suffix, TQZConfigSchemeAttribute)                           \
                                                                                                   \
   public:                                                                                         \
    TQZConfigSchemeAttribute##Suffix(std::string name, std::string caption, bool optional,         \
                                     bool hasDefault = false)                                      \
        : TQZSchemeAttributeImpl(DT, std::move(name), std::move(caption), optional, hasDefault) {} \
    ValueType get_Default() override { return DoGetDefault(); }                                    \
                                                                                                   \
   protected:                                                                                      \
    virtual ValueType DoGetDefault() const { return PlainDefault; }                                \
  };                                                                                               \
  class TQZConfigSchemeAttribute##Suffix##Ex : public TQZConfigSchemeAttribute##Suffix {           \
    QZ_CLASS(TQZConfigSchemeAttribute##Suffix##Ex, TQZConfigSchemeAttribute##Suffix)               \
                                                                                                   \
   public:                                                                                         \
    TQZConfigSchemeAttribute##Suffix##Ex(std::string name, ValueType def, std::string caption)     \
        : TQZConfigSchemeAttribute##Suffix(std::move(name), std::move(caption), true, true),       \
          fDefault(std::move(def)) {}                                                              \
                                                                                                   \
   protected:                                                                                      \
    ValueType DoGetDefault() const override { return fDefault; }                                   \
                                                                                                   \
   private:                                                                                        \
    ValueType fDefault;                                                                            \
  };

QZ_SCHEME_ATTRIBUTE_CLASSES(Boolean, sdtBoolean, bool, false)
QZ_SCHEME_ATTRIBUTE_CLASSES(DateTime, sdtDateTime, double, 0.0)
QZ_SCHEME_ATTRIBUTE_CLASSES(Float, sdtFloat, double, 0.0)
QZ_SCHEME_ATTRIBUTE_CLASSES(NativeInt, sdtNativeInt, int64_t, 0)
QZ_SCHEME_ATTRIBUTE_CLASSES(Int32, sdtInt32, int32_t, 0)
QZ_SCHEME_ATTRIBUTE_CLASSES(Int64, sdtInt64, int64_t, 0)
QZ_SCHEME_ATTRIBUTE_CLASSES(String, sdtString, std::string, std::string())
QZ_SCHEME_ATTRIBUTE_CLASSES(Char, sdtChar, char, '\0')
QZ_SCHEME_ATTRIBUTE_CLASSES(Guid, sdtGuid, TGUID, TGUID{})
#undef QZ_SCHEME_ATTRIBUTE_CLASSES

class TQZConfigSchemeAttributeVariant
    : public TQZSchemeAttributeImpl<IQZConfigSchemeAttribute, IQZConfigSchemeAttributeVariant> {
  QZ_CLASS(TQZConfigSchemeAttributeVariant, TQZConfigSchemeAttribute)

 public:
  TQZConfigSchemeAttributeVariant(std::string name, std::string caption, bool optional,
                                  bool hasDefault = false)
      : TQZSchemeAttributeImpl(sdtVariant, std::move(name), std::move(caption), optional,
                               hasDefault) {}
  // Null (not Empty) for the plain class.
  Variant get_Default() override { return DoGetDefault(); }

 protected:
  virtual Variant DoGetDefault() const { return Variant::Null(); }
};

class TQZConfigSchemeAttributeVariantEx : public TQZConfigSchemeAttributeVariant {
  QZ_CLASS(TQZConfigSchemeAttributeVariantEx, TQZConfigSchemeAttributeVariant)

 public:
  TQZConfigSchemeAttributeVariantEx(std::string name, Variant def, std::string caption)
      : TQZConfigSchemeAttributeVariant(std::move(name), std::move(caption), true, true),
        fDefault(std::move(def)) {}

 protected:
  Variant DoGetDefault() const override { return fDefault; }

 private:
  Variant fDefault;
};

// Items of enumeration and set attributes.
struct TQZSchemeItems {
  std::vector<std::string> Names;
  std::vector<std::string> Descs;  // may be empty
  uint8_t ValueSize = 1;
  // Further names of values Names already names (read, never written).
  std::vector<std::pair<std::string, int32_t>> Aliases;
};

template <class Intf, TQZSchemeDataType DT, class DefaultType>
class TQZSchemeItemsAttribute : public TQZSchemeAttributeImpl<Intf> {
 public:
  TQZSchemeItemsAttribute(std::string name, TQZSchemeItems items, std::string caption,
                          bool optional, bool hasDefault, DefaultType def)
      : TQZSchemeAttributeImpl<Intf>(DT, std::move(name), std::move(caption), optional, hasDefault),
        fItems(std::move(items)),
        fDefault(def) {}

  int32_t get_ItemCount() override { return static_cast<int32_t>(fItems.Names.size()); }
  std::string get_ItemName(int32_t index) override;
  std::string get_ItemDesc(int32_t index) override;
  uint8_t get_ValueSize() override { return fItems.ValueSize; }
  DefaultType get_Default() override { return fDefault; }
  std::string ValueToName(int32_t value) override { return get_ItemName(value); }
  int32_t NameToValue(std::string_view name) override;
  std::vector<std::string> get_ItemNames() override { return fItems.Names; }
  std::vector<std::string> get_ItemDescs() override {
    return fItems.Descs.empty() ? fItems.Names : fItems.Descs;
  }
  const TQZSchemeItems& Items() const noexcept { return fItems; }
  // The run-time description the items came from, when they came from one.
  const void* TypeInfo() const noexcept { return fTypeInfo; }
  void SetTypeInfo(const void* info) noexcept { fTypeInfo = info; }

 private:
  TQZSchemeItems fItems;
  DefaultType fDefault;
  const void* fTypeInfo = nullptr;
};

class TQZConfigSchemeAttributeEnum
    : public TQZSchemeItemsAttribute<IQZConfigSchemeAttributeEnum, sdtEnum, int32_t> {
  QZ_CLASS(TQZConfigSchemeAttributeEnum, TQZConfigSchemeAttribute)

 public:
  TQZConfigSchemeAttributeEnum(std::string name, TQZSchemeItems items, std::string caption,
                               bool optional)
      : TQZSchemeItemsAttribute(std::move(name), std::move(items), std::move(caption), optional,
                                false, 0) {}

 protected:
  TQZConfigSchemeAttributeEnum(std::string name, TQZSchemeItems items, int32_t def,
                               std::string caption)
      : TQZSchemeItemsAttribute(std::move(name), std::move(items), std::move(caption), true, true,
                                def) {}
};

class TQZConfigSchemeAttributeEnumEx : public TQZConfigSchemeAttributeEnum {
  QZ_CLASS(TQZConfigSchemeAttributeEnumEx, TQZConfigSchemeAttributeEnum)

 public:
  TQZConfigSchemeAttributeEnumEx(std::string name, TQZSchemeItems items, int32_t def,
                                 std::string caption)
      : TQZConfigSchemeAttributeEnum(std::move(name), std::move(items), def, std::move(caption)) {}
};

class TQZConfigSchemeAttributeSet
    : public TQZSchemeItemsAttribute<IQZConfigSchemeAttributeSet, sdtSet, uint64_t> {
  QZ_CLASS(TQZConfigSchemeAttributeSet, TQZConfigSchemeAttribute)

 public:
  TQZConfigSchemeAttributeSet(std::string name, TQZSchemeItems items, std::string caption,
                              bool optional)
      : TQZSchemeItemsAttribute(std::move(name), std::move(items), std::move(caption), optional,
                                false, 0) {}

 protected:
  TQZConfigSchemeAttributeSet(std::string name, TQZSchemeItems items, uint64_t def,
                              std::string caption)
      : TQZSchemeItemsAttribute(std::move(name), std::move(items), std::move(caption), true, true,
                                def) {}
};

class TQZConfigSchemeAttributeSetEx : public TQZConfigSchemeAttributeSet {
  QZ_CLASS(TQZConfigSchemeAttributeSetEx, TQZConfigSchemeAttributeSet)

 public:
  TQZConfigSchemeAttributeSetEx(std::string name, TQZSchemeItems items, uint64_t def,
                                std::string caption)
      : TQZConfigSchemeAttributeSet(std::move(name), std::move(items), def, std::move(caption)) {}
};

// Element declaration; a sequence answers IQZConfigSchemeElementSequence as well.
class TQZConfigSchemeElement
    : public TQZImplements<TQZCustomInterfacedObject, IQZConfigSchemeElementSequence> {
  QZ_CLASS(TQZConfigSchemeElement, TQZCustomInterfacedObject)

 public:
  TQZConfigSchemeElement(std::string name, Ref<IQZConfigSchemeType> type, bool optional,
                         std::string caption)
      : fName(std::move(name)),
        fCaption(std::move(caption)),
        fType(std::move(type)),
        fOptional(optional) {}

 protected:
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;

 public:
  std::string get_Name() override { return fName; }
  std::string get_Caption() override { return fCaption; }
  Ref<IQZConfigSchemeType> get_SchemeType() override { return fType; }
  bool get_IsSequence() override { return IsSequence(); }
  bool get_Optional() override { return IsOptional(); }
  bool get_Atomic() override { return fAtomic; }
  uint8_t get_DeriveMode() override { return fDeriveMode; }
  std::string get_DeriveLinkPath() override { return fDeriveLinkPath; }
  int32_t get_MinCount() override { return 1; }
  int32_t get_MaxCount() override { return 1; }

  const std::string& Name() const noexcept { return fName; }
  const Ref<IQZConfigSchemeType>& SchemeType() const noexcept { return fType; }
  // Set by the builder right after adding, before the type is published.
  void SetAtomic(bool value) noexcept { fAtomic = value; }
  void SetDeriveMode(uint8_t mode, std::string linkPath) {
    fDeriveMode = mode;
    fDeriveLinkPath = std::move(linkPath);
  }
  virtual bool IsSequence() const noexcept { return false; }
  virtual bool IsOptional() const noexcept { return fOptional; }

 protected:
  void DoDispose() override;

 private:
  std::string fName;
  std::string fCaption;
  Ref<IQZConfigSchemeType> fType;
  bool fOptional;
  bool fAtomic = false;
  uint8_t fDeriveMode = 0;
  std::string fDeriveLinkPath;
};

class TQZConfigSchemeElementSequence : public TQZConfigSchemeElement {
  QZ_CLASS(TQZConfigSchemeElementSequence, TQZConfigSchemeElement)

 public:
  TQZConfigSchemeElementSequence(std::string name, Ref<IQZConfigSchemeType> type, int32_t minCount,
                                 int32_t maxCount, std::string caption)
      : TQZConfigSchemeElement(std::move(name), std::move(type), minCount == 0, std::move(caption)),
        fMinCount(minCount),
        fMaxCount(maxCount) {}
  int32_t get_MinCount() override { return fMinCount; }
  int32_t get_MaxCount() override { return fMaxCount; }
  bool IsSequence() const noexcept override { return true; }
  bool IsOptional() const noexcept override { return fMinCount == 0; }

 private:
  int32_t fMinCount;
  int32_t fMaxCount;
};

// Name lookup shared by the attribute and element lists: from the last hit to the end, then
// from the start; byte-for-byte comparison.
template <class Item>
int32_t SchemeListIndexOf(const std::vector<Ref<Item>>& items, std::atomic<int32_t>& lastFound,
                          std::string_view name) noexcept {
  const int32_t count = static_cast<int32_t>(items.size());
  const int32_t last = lastFound.load(std::memory_order_relaxed);
  if (last < count) {
    for (int32_t i = last; i < count; ++i)
      if (items[static_cast<size_t>(i)]->Name() == name) {
        lastFound.store(i, std::memory_order_relaxed);
        return i;
      }
  }
  const int32_t stop = last < count ? last : count;
  for (int32_t i = 0; i < stop; ++i)
    if (items[static_cast<size_t>(i)]->Name() == name) {
      lastFound.store(i, std::memory_order_relaxed);
      return i;
    }
  return -1;
}

// Attribute list of a type; contained in its owner (type or scheme), which it keeps alive
// while it is referenced from outside.
class TQZConfigSchemeAttributes
    : public TQZImplements<TQZCustomContainedObject, IQZConfigSchemeAttributes> {
  QZ_CLASS(TQZConfigSchemeAttributes, TQZCustomContainedObject)

 public:
  explicit TQZConfigSchemeAttributes(IQZConfigSchemeType* owner);
  int32_t get_Count() override { return static_cast<int32_t>(fItems.size()); }
  Ref<IQZConfigSchemeAttribute> getItem(int32_t index) override;
  int32_t IndexOf(std::string_view name) override {
    return SchemeListIndexOf(fItems, fLastFound, name);
  }
  Ref<IQZConfigSchemeAttribute> FindItem(std::string_view name) override;
  Ref<IQZConfigSchemeAttribute> ItemByName(std::string_view name) override;
  Ref<IQZConfigSchemeType> get_SchemeType() override { return Ref<IQZConfigSchemeType>(fOwner); }

  void Add(Ref<TQZConfigSchemeAttribute> item);
  TQZConfigSchemeAttribute* Item(int32_t index) const noexcept {
    return fItems[static_cast<size_t>(index)].get();
  }
  // The attribute object by name; raises the list's not-found error.
  TQZConfigSchemeAttribute* ObjectByName(std::string_view name);
  const std::vector<Ref<TQZConfigSchemeAttribute>>& Items() const noexcept { return fItems; }

 protected:
  void DoDispose() override;

 private:
  IQZConfigSchemeType* fOwner;
  std::vector<Ref<TQZConfigSchemeAttribute>> fItems;
  std::atomic<int32_t> fLastFound{0};
};

class TQZConfigSchemeElements
    : public TQZImplements<TQZCustomContainedObject, IQZConfigSchemeElements> {
  QZ_CLASS(TQZConfigSchemeElements, TQZCustomContainedObject)

 public:
  // controller: the owning type or scheme; ownerType nil for the root list of a scheme.
  TQZConfigSchemeElements(IUnknown* controller, IQZConfigSchemeType* ownerType);
  int32_t get_Count() override { return static_cast<int32_t>(fItems.size()); }
  Ref<IQZConfigSchemeElement> getItem(int32_t index) override;
  int32_t IndexOf(std::string_view name) override {
    return SchemeListIndexOf(fItems, fLastFound, name);
  }
  Ref<IQZConfigSchemeElement> FindItem(std::string_view name) override;
  Ref<IQZConfigSchemeElement> ItemByName(std::string_view name) override;
  Ref<IQZConfigSchemeType> get_SchemeType() override { return Ref<IQZConfigSchemeType>(fOwner); }

  void Add(Ref<TQZConfigSchemeElement> item);
  TQZConfigSchemeElement* Item(int32_t index) const noexcept {
    return fItems[static_cast<size_t>(index)].get();
  }
  TQZConfigSchemeElement* ObjectByName(std::string_view name);
  const std::vector<Ref<TQZConfigSchemeElement>>& Items() const noexcept { return fItems; }

 protected:
  void DoDispose() override;

 private:
  IQZConfigSchemeType* fOwner;
  std::vector<Ref<TQZConfigSchemeElement>> fItems;
  std::atomic<int32_t> fLastFound{0};
};

// Scheme type. Every type built at run time answers IQZPublishedConfigSchemeType (its type
// info is empty unless a builder bound it).
class TQZConfigSchemeType
    : public TQZImplements<TQZCustomInterfacedObject, IQZPublishedConfigSchemeType> {
  QZ_CLASS(TQZConfigSchemeType, TQZCustomInterfacedObject)

 public:
  TQZConfigSchemeType();
  ~TQZConfigSchemeType() override;

 protected:
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;

 public:
  std::string get_Name() override { return fName; }
  int32_t get_Tag() override { return fTag; }
  Ref<IQZConfigSchemeAttributes> get_Attributes() override;
  Ref<IQZConfigSchemeElements> get_Elements() override;
  Ref<IQZConfigSchemeType> get_BaseType() override { return fBaseType; }
  bool IsEmpty() override;
  bool IsOptional() override;
  Ref<IQZConfigSchemeElement> FindElement(std::string_view name) override;
  Ref<IQZConfigSchemeAttribute> FindAttribute(std::string_view name) override;
  bool IsSameAs(IQZConfigSchemeType* other) override;
  TQZSchemeTypeInfo get_TypeInfo() override { return fTypeInfo; }

  // Filled by the builder before the type is published.
  const std::string& Name() const noexcept { return fName; }
  void SetName(std::string name) { fName = std::move(name); }
  void SetTag(int32_t tag) noexcept { fTag = tag; }
  void SetBaseType(Ref<IQZConfigSchemeType> type) { fBaseType = std::move(type); }
  void SetTypeInfo(TQZSchemeTypeInfo info) noexcept { fTypeInfo = info; }
  TQZConfigSchemeAttributes* Attributes() const noexcept { return fAttributes; }
  TQZConfigSchemeElements* Elements() const noexcept { return fElements; }
  IQZAtomicObjectSlot* ObjectSlot() noexcept { return &fSlot; }

 protected:
  void DoDispose() override;

 private:
  class TSlot final : public IQZAtomicObjectSlot {
   public:
    TQZSlotObject* GetObject(const void* key) override { return fHelper.Get(key); }
    bool TryStoreObject(const void* key, std::unique_ptr<TQZSlotObject> obj) override {
      return fHelper.TrySet(key, std::move(obj));
    }

   private:
    TQZAtomicSingleObjectContainerHelper<TQZSlotObject> fHelper;
  };

  std::string fName;
  int32_t fTag = 0;
  TQZConfigSchemeAttributes* fAttributes;  // owned
  TQZConfigSchemeElements* fElements;      // owned
  Ref<IQZConfigSchemeType> fBaseType;
  TQZSchemeTypeInfo fTypeInfo;
  TSlot fSlot;
};

class TQZInterfacedConfigScheme;

// Registry of named types of a scheme, contained in the scheme.
class TQZConfigSchemeTypes : public TQZImplements<TQZCustomContainedObject, IQZConfigSchemeTypes> {
  QZ_CLASS(TQZConfigSchemeTypes, TQZCustomContainedObject)

 public:
  explicit TQZConfigSchemeTypes(TQZInterfacedConfigScheme* owner);
  Ref<IQZConfigSchemeType> FindType(std::string_view name) override;
  Ref<IQZConfigSchemeType> TypeByName(std::string_view name) override;

  // Enters a type under its name (a name already present keeps the first type), then tells
  // the owner scheme (also when the name was present).
  void AddType(const Ref<IQZConfigSchemeType>& type);
  void AddProvider(Ref<IQZConfigSchemeTypeProvider> provider);
  // Every registered type (a snapshot).
  std::vector<Ref<IQZConfigSchemeType>> RegisteredTypes();
  void RemoveProvider(IQZConfigSchemeTypeProvider* provider);
  // Registered types only.
  Ref<IQZConfigSchemeType> FindRegistered(std::string_view name);

 protected:
  void DoDispose() override;

 private:
  struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept {
      return std::hash<std::string_view>()(s);
    }
  };
  TQZInterfacedConfigScheme* fOwner;
  std::mutex fLock;
  std::unordered_map<std::string, Ref<IQZConfigSchemeType>, StringHash, std::equal_to<>> fMap;
  std::vector<Ref<IQZConfigSchemeTypeProvider>> fProviders;
};

// ---------------------------------------------------------------------------------------
// Class registrations: one static node per class that defines a scheme type, pushed at the
// head of the process-wide list by its module's Register...() function.
using TQZSchemeTypeGetter = Ref<IQZConfigSchemeType> (*)(const TClassInfo* cls);

struct TQZSchemeRegistration {
  TQZSchemeTypeGetter GetType = nullptr;
  const TClassInfo* Class = nullptr;
  TQZSchemeRegistration* Next = nullptr;
};

// Pushes node at the head (thread-safe; a walk that began earlier is not disturbed); a node
// already in the list is not pushed twice.
void RegisterSchemeClass(TQZSchemeRegistration& node);
TQZSchemeRegistration* SchemeRegistrationHead() noexcept;

class TQZConfigSchemeTypeBuilder;

// A scheme: root element declarations and a registry of named types.
class TQZInterfacedConfigScheme : public TQZImplements<TQZCustomInterfacedObject, IQZConfigScheme> {
  QZ_CLASS(TQZInterfacedConfigScheme, TQZCustomInterfacedObject)

 public:
  TQZInterfacedConfigScheme();
  ~TQZInterfacedConfigScheme() override;

  Ref<IQZConfigSchemeElements> get_Elements() override;
  Ref<IQZConfigSchemeTypes> get_Types() override;

  void AddRootElement(std::string name, Ref<IQZConfigSchemeType> type, std::string caption);
  void AddType(const Ref<IQZConfigSchemeType>& type) { fTypes->AddType(type); }
  TQZConfigSchemeTypes* Types() const noexcept { return fTypes; }
  TQZConfigSchemeElements* RootElements() const noexcept { return fElements; }

  // Walks the registration list from head: every node's getter runs and its type is entered.
  void FillFrom(TQZSchemeRegistration* head);
  // Walks the nodes from head up to (not including) stop, on a scheme already filled: the
  // classes registered after it was built. The calling thread must be marked as filling it.
  void FillRange(TQZSchemeRegistration* head, TQZSchemeRegistration* stop);
  // Processes the next pending node; false when none is left. The position advances before
  // the getter runs, so a nested call continues with the following node.
  bool FillNext();

  // Hooks of the fill (bindings of types to run-time descriptions).
  virtual void BeginFill();
  virtual void AttachBuilder(TQZConfigSchemeTypeBuilder* builder);
  virtual void TypeAdded(const Ref<IQZConfigSchemeType>& type);

  // The type bound to a run-time description; continues a pending fill while searching.
  // Nil when none is bound.
  Ref<IQZConfigSchemeType> Lookup(const TQZSchemeTypeInfo& info);
  // Records info -> type for the thread that fills this scheme (first one wins).
  void AddPendingBinding(const TQZSchemeTypeInfo& info, const Ref<IQZConfigSchemeType>& type);
  // True while the calling thread fills this scheme.
  bool IsBuildingOnThisThread() const noexcept;

 protected:
  void DoDispose() override;

 private:
  Ref<IQZConfigSchemeType> FindBinding(const void* key, bool building);

  TQZConfigSchemeElements* fElements;  // owned
  TQZConfigSchemeTypes* fTypes;        // owned
  std::atomic<TQZSchemeRegistration*> fPending{nullptr};
  TQZSchemeRegistration* fStop = nullptr;  // end of the walk (nil: the list's end)
  std::mutex fBindingsLock;
  bool fHasBindings = false;
  std::unordered_map<const void*, Ref<IQZConfigSchemeType>> fBindings;
  std::unordered_map<const void*, Ref<IQZConfigSchemeType>> fPendingBindings;  // filling thread
};

// The thread's scheme under construction (nil when it builds none).
TQZInterfacedConfigScheme* ThreadBuildingScheme() noexcept;
void SetThreadBuildingScheme(TQZInterfacedConfigScheme* scheme) noexcept;

}  // namespace qz
