/*
 * Presents a stored configuration, which holds only differences, merged with its base as one
 * reader. WrapDerivedReader and LoadDerived build the merged element; its attributes are read
 * stored side first, and its children are merged on demand by name or, for sequences, by item key
 * in Merge. Parts that come from one side only are returned as they are or inside a thin wrapper
 * that tells the loading object whether an item belongs to the base. Wrappers nest, so a base may
 * itself be a merged reader, and several helpers walk down such chains to reach the innermost
 * base.
 */
#include "config/derived_reader.h"

#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "config/config_values.h"
#include "config/forwarding_reader.h"
#include "config/scheme_model.h"
#include "core/errors/except_utils.h"
#include "core/log/log.h"
#include "core/registry/intf_metadata_reader.h"

namespace qz {

namespace {

// ---------------------------------------------------------------------------------------
// Derive-information readers: tell loading objects which elements belong to the base.

class TQZConfigReaderElementsDeriveInfoWrapper
    : public TQZImplements<TQZCustomInterfacedObject, IQZConfigReaderElements> {
  QZ_CLASS(TQZConfigReaderElementsDeriveInfoWrapper, TQZCustomInterfacedObject)

 public:
  explicit TQZConfigReaderElementsDeriveInfoWrapper(Ref<IQZConfigReaderElements> inner)
      : fInner(std::move(inner)) {}
  IQZConfigReaderElements* Inner() const noexcept { return fInner.get(); }

  virtual int32_t Count() { return fInner->get_Count(); }
  virtual Ref<IQZConfigReaderElement> Item(int32_t index);
  virtual Ref<IQZConfigReaderElement> Find(std::string_view name);
  virtual Ref<IQZConfigReaderElement> ByName(std::string_view name);
  virtual Ref<IQZConfigElementSequenceReader> Sequence(std::string_view name);

  Ref<IQZConfigElement> ElementAt(int32_t i) override { return Ref<IQZConfigElement>(Item(i)); }
  Ref<IQZConfigElement> FindElement(std::string_view n) override {
    return Ref<IQZConfigElement>(Find(n));
  }
  Ref<IQZConfigElement> ElementByName(std::string_view n) override {
    return Ref<IQZConfigElement>(ByName(n));
  }
  int32_t get_Count() override { return Count(); }
  Ref<IQZConfigSchemeElements> get_SchemeElements() override {
    return fInner->get_SchemeElements();
  }
  Ref<IQZConfigReaderElement> ReaderAt(int32_t i) override { return Item(i); }
  Ref<IQZConfigReaderElement> FindReader(std::string_view n) override { return Find(n); }
  Ref<IQZConfigReaderElement> ReaderByName(std::string_view n) override { return ByName(n); }
  bool ReadObject(std::string_view n, IQZConfigPersist* p) override {
    // Going through Find means the loading object gets the wrapped child and can ask it about its
    // origin. A missing child returns false without calling Load, so the object isn't touched.
    Ref<IQZConfigReaderElement> found = Find(n);
    if (!found) return false;
    p->Load(found.get());
    return true;
  }
  Ref<IQZConfigElementSequenceReader> ReaderSequence(std::string_view n) override {
    return Sequence(n);
  }

 protected:
  Ref<IQZConfigReaderElements> fInner;
};

// Passes reads to one inner reader and adds the answer of IsDerivedItem, fixed when the wrapper is
// built. Children found by index or name are wrapped with false and sequence items with true, so
// the mark goes to collection items from the base and not to plain child elements.
class TQZConfigReaderElementDeriveInfoWrapper
    : public TForwardingReader<IQZConfigReaderDetach, IQZConfigElementWrapper,
                               IQZConfigDerivedItemInfo> {
  QZ_CLASS(TQZConfigReaderElementDeriveInfoWrapper, TQZCustomInterfacedObject)

 public:
  TQZConfigReaderElementDeriveInfoWrapper(Ref<IQZConfigReaderElement> inner, bool derivedItem)
      : TForwardingReader(std::move(inner)), fDerivedItem(derivedItem) {}

  virtual Ref<TQZConfigReaderElementsDeriveInfoWrapper> CreateElements() {
    return Make<TQZConfigReaderElementsDeriveInfoWrapper>(fInner->get_Elements());
  }

  Ref<IQZConfigReaderElements> GetReaderElements() override {
    // Built on first use and kept, so repeated calls return the same children object.
    // CreateElements is virtual to let the collection variant below supply a list that filters its
    // items.
    if (!fChildren) fChildren = CreateElements();
    return Ref<IQZConfigReaderElements>(fChildren);
  }
  void ReadObject(IQZConfigPersist* p) override { p->Load(this); }
  bool ReadObject(std::string_view n, IQZConfigPersist* p) override {
    return GetReaderElements()->ReadObject(n, p);
  }
  bool IsDerivedItem() override { return fDerivedItem; }
  void Rebase(IUnknown* newBase) override {
    Ref<IQZConfigReaderElement> base = Ref<IUnknown>(newBase).As<IQZConfigReaderElement>();
    // If the inner reader is itself a wrapper it is rebased in place; otherwise it becomes the
    // stored side of a new merged reader over newBase. An object that isn't a reader element
    // changes nothing.
    if (base) fInner = WrapDerivedReader(fInner.get(), base.get());
  }
  Ref<IQZConfigReaderElement> Detach() override {
    if (auto d = fInner.As<IQZConfigReaderDetach>())
      if (Ref<IQZConfigReaderElement> r = d->Detach()) fInner = r;
    return Ref<IQZConfigReaderElement>(this);
  }

 private:
  bool fDerivedItem;
  Ref<TQZConfigReaderElementsDeriveInfoWrapper> fChildren;
};

class TQZConfigElementSequenceReaderDeriveInfoWrapper
    : public TQZImplements<TQZCustomInterfacedObject, IQZConfigElementSequenceReader> {
  QZ_CLASS(TQZConfigElementSequenceReaderDeriveInfoWrapper, TQZCustomInterfacedObject)

 public:
  explicit TQZConfigElementSequenceReaderDeriveInfoWrapper(
      Ref<IQZConfigElementSequenceReader> inner)
      : fInner(std::move(inner)) {}
  Ref<IQZConfigReaderElement> get_Current() override {
    Ref<IQZConfigReaderElement> c = fInner->get_Current();
    if (!c) return nullptr;
    return Ref<IQZConfigReaderElement>(Make<TQZConfigReaderElementDeriveInfoWrapper>(c, true));
  }
  bool MoveNext() override { return fInner->MoveNext(); }
  int64_t get_Count() override { return fInner->get_Count(); }

 private:
  Ref<IQZConfigElementSequenceReader> fInner;
};

Ref<IQZConfigReaderElement> WrapInfo(Ref<IQZConfigReaderElement> e, bool derivedItem) {
  if (!e) return nullptr;
  return Ref<IQZConfigReaderElement>(
      Make<TQZConfigReaderElementDeriveInfoWrapper>(std::move(e), derivedItem));
}

Ref<IQZConfigReaderElement> TQZConfigReaderElementsDeriveInfoWrapper::Item(int32_t index) {
  return WrapInfo(fInner->getItem(index), false);
}
Ref<IQZConfigReaderElement> TQZConfigReaderElementsDeriveInfoWrapper::Find(std::string_view n) {
  return WrapInfo(fInner->FindItem(n), false);
}
Ref<IQZConfigReaderElement> TQZConfigReaderElementsDeriveInfoWrapper::ByName(std::string_view n) {
  return WrapInfo(fInner->ItemByName(n), false);
}
Ref<IQZConfigElementSequenceReader> TQZConfigReaderElementsDeriveInfoWrapper::Sequence(
    std::string_view n) {
  Ref<IQZConfigElementSequenceReader> s = fInner->GetSequence(n);
  if (!s) return nullptr;
  return Ref<IQZConfigElementSequenceReader>(
      Make<TQZConfigElementSequenceReaderDeriveInfoWrapper>(s));
}

// The "__derived" mark of an item; for a merged reader the mark of its base.
bool DerivedMarkOf(IQZConfigReaderElement* item) {
  Ref<IQZConfigReaderElement> i(item);
  if (auto w = i.As<IQZConfigReaderElementWrapper>()) return w->GetBase()->ReadBoolean(SDerivedKey);
  return item->ReadBoolean(SDerivedKey);
}

// Tested before the bookkeeping marks are read, because only types with a derived name are
// expected to declare them.
bool HasDerivedTypeName(IQZConfigElement* e) {
  Ref<IQZConfigSchemeType> t = e->get_SchemeType();
  return t && IsDerivedSchemeTypeName(t->get_Name());
}

// A stored collection without base collection: only the items the derived object added.
class TQZConfigElementDerivedCollectionSequenceReaderWrapper
    : public TQZImplements<TQZCustomInterfacedObject, IQZConfigElementSequenceReader> {
  QZ_CLASS(TQZConfigElementDerivedCollectionSequenceReaderWrapper, TQZCustomInterfacedObject)

 public:
  explicit TQZConfigElementDerivedCollectionSequenceReaderWrapper(
      Ref<IQZConfigElementSequenceReader> inner)
      : fInner(std::move(inner)) {}

  bool MoveNext() override {
    // Two modes share fIndex. Until get_Count is called, items stream from the inner sequence;
    // afterwards they come from fItems, because counting has to run the inner sequence to its end.
    ++fIndex;
    if (!fListed) return SkipDerived();
    return fIndex < static_cast<int64_t>(fItems.size());
  }
  Ref<IQZConfigReaderElement> get_Current() override {
    if (!fListed) return fInner->get_Current();
    if (fIndex < 0 || fIndex >= static_cast<int64_t>(fItems.size())) return nullptr;
    return fItems[static_cast<size_t>(fIndex)];
  }
  int64_t get_Count() override {
    if (!fListed) {
      fListed = true;
      fItems.resize(static_cast<size_t>(fIndex + 1));
      while (SkipDerived()) fItems.push_back(fInner->get_Current());
    }
    return static_cast<int64_t>(fItems.size());
  }

 private:
  static bool Marked(IQZConfigReaderElement* item) {
    return item && HasDerivedTypeName(item) && DerivedMarkOf(item);
  }
  // Advances the inner sequence to the next item without a true derived mark and tells whether
  // there is one. Marked entries only describe changes to base items, and here there is no base to
  // apply them to.
  bool SkipDerived() {
    bool more;
    while ((more = fInner->MoveNext()) && Marked(fInner->get_Current().get())) {
    }
    return more;
  }

  Ref<IQZConfigElementSequenceReader> fInner;
  std::vector<Ref<IQZConfigReaderElement>> fItems;
  bool fListed = false;
  int64_t fIndex = -1;
};

class TQZConfigReaderDerivedCollectionElementsWrapper final
    : public TQZConfigReaderElementsDeriveInfoWrapper {
  QZ_CLASS(TQZConfigReaderDerivedCollectionElementsWrapper,
           TQZConfigReaderElementsDeriveInfoWrapper)

 public:
  using TQZConfigReaderElementsDeriveInfoWrapper::TQZConfigReaderElementsDeriveInfoWrapper;

  int32_t Count() override { return static_cast<int32_t>(List().size()); }
  Ref<IQZConfigReaderElement> Item(int32_t index) override {
    auto& l = List();
    if (index < 0 || index >= static_cast<int32_t>(l.size()))
      CreateIndexError(this, "Index", index, 0, static_cast<int32_t>(l.size()) - 1)->Raise();
    return l[static_cast<size_t>(index)];
  }
  Ref<IQZConfigReaderElement> Find(std::string_view n) override { return fInner->FindItem(n); }
  Ref<IQZConfigReaderElement> ByName(std::string_view n) override { return fInner->ItemByName(n); }
  Ref<IQZConfigElementSequenceReader> Sequence(std::string_view n) override {
    Ref<IQZConfigElementSequenceReader> s = fInner->GetSequence(n);
    if (!s) return nullptr;
    return Ref<IQZConfigElementSequenceReader>(
        Make<TQZConfigElementDerivedCollectionSequenceReaderWrapper>(s));
  }

 private:
  // Lists the kept items once, running a filtered sequence under the name of the first child. That
  // one name is enough because MergeChild uses this class only for types that pass
  // IsCollectionType, whose sole element is the Item sequence. A collection with no children gives
  // an empty list.
  std::vector<Ref<IQZConfigReaderElement>>& List() {
    if (!fBuilt) {
      fBuilt = true;
      if (fInner->get_Count() > 0) {
        const std::string name = fInner->getItem(0)->get_Name();
        if (Ref<IQZConfigElementSequenceReader> s = Sequence(name))
          while (s->MoveNext()) fItems.push_back(s->get_Current());
      }
    }
    return fItems;
  }

  bool fBuilt = false;
  std::vector<Ref<IQZConfigReaderElement>> fItems;
};

class TQZConfigReaderDerivedCollectionElementWrapper final
    : public TQZConfigReaderElementDeriveInfoWrapper {
  QZ_CLASS(TQZConfigReaderDerivedCollectionElementWrapper, TQZConfigReaderElementDeriveInfoWrapper)

 public:
  using TQZConfigReaderElementDeriveInfoWrapper::TQZConfigReaderElementDeriveInfoWrapper;
  Ref<TQZConfigReaderElementsDeriveInfoWrapper> CreateElements() override {
    return Make<TQZConfigReaderDerivedCollectionElementsWrapper>(fInner->get_Elements());
  }
};

// A new collection item read under a substitute Name or ID.
class TQZConfigReaderKeyedElementWrapper final : public TForwardingReader<> {
  QZ_CLASS(TQZConfigReaderKeyedElementWrapper, TQZCustomInterfacedObject)

 public:
  TQZConfigReaderKeyedElementWrapper(Ref<IQZConfigReaderElement> inner, TQZDerivedKeyKind kind)
      : TForwardingReader(std::move(inner)), fKind(kind) {}

  // Merge fills in the substitute after all stored items are known; until then the key reads as an
  // empty name or 0.
  void SetNewName(std::string name) { fNewName = std::move(name); }
  void SetNewID(int32_t id) { fNewID = id; }
  TQZDerivedKeyKind Kind() const noexcept { return fKind; }

  std::string ReadString(std::string_view n) override {
    if (IsNameKey(n)) return fNewName;
    return fInner->ReadString(n);
  }
  bool TryReadString(std::string_view n, std::string& v) override {
    if (IsNameKey(n)) {
      v = fNewName;
      return true;
    }
    v.clear();
    return fInner->TryReadString(n, v);
  }
  int32_t ReadInt32(std::string_view n) override {
    if (IsIDKey(n)) return fNewID;
    return fInner->ReadInt32(n);
  }
  bool TryReadInt32(std::string_view n, int32_t& v) override {
    if (IsIDKey(n)) {
      v = fNewID;
      return true;
    }
    v = 0;
    return fInner->TryReadInt32(n, v);
  }

 private:
  bool IsNameKey(std::string_view n) const {
    // Both the own key and the base key are replaced, so DerivedKeyName and DerivedKeyID give the
    // substitute if this item later serves as a base in another merge. Only the kind chosen at
    // construction is affected: with kind Name, a read of ID goes to the inner reader.
    return fKind == TQZDerivedKeyKind::Name && (n == "Name" || n == SBaseNameKey);
  }
  bool IsIDKey(std::string_view n) const {
    return fKind == TQZDerivedKeyKind::ID && (n == "ID" || n == SBaseIDKey);
  }

  TQZDerivedKeyKind fKind;
  std::string fNewName;
  int32_t fNewID = 0;
};

// ---------------------------------------------------------------------------------------
// The merged reader of one element.

class TQZConfigReaderElementsWrapper;

// One element seen through two readers: fStored holds the differences and fBase what they differ
// from. Identity, scheme and parent come from the stored side. Values, bookkeeping keys aside, are
// taken from the stored side when it has them and from the base otherwise. Both references must be
// non-null, since the methods use them untested.
class TQZConfigReaderElementWrapper final
    : public TQZImplements<TQZCustomInterfacedObject, IQZConfigReaderElement, IQZConfigReaderDetach,
                           IQZConfigReaderElementWrapper, IQZConfigDerivedItemInfo> {
  QZ_CLASS(TQZConfigReaderElementWrapper, TQZCustomInterfacedObject)

 public:
  TQZConfigReaderElementWrapper(Ref<IQZConfigReaderElement> stored,
                                Ref<IQZConfigReaderElement> base, bool isDerived)
      : fStored(std::move(stored)), fBase(std::move(base)), fIsDerived(isDerived) {}

  std::string get_Name() override { return fStored->get_Name(); }
  Ref<IQZConfigSchemeType> get_SchemeType() override { return fStored->get_SchemeType(); }
  Ref<IQZConfigSchemeElement> get_SchemeElement() override { return fStored->get_SchemeElement(); }
  Ref<IQZConfigReaderElement> get_Parent() override { return fStored->get_Parent(); }

// Bookkeeping keys skip the stored side. Its marks describe how it relates to this base, and the
// merge reads them from it directly, whereas a reader of the merged result gets the marks of the
// base. TryRead first checks that the base's type declares the key, so a plain base answers false.
// For other keys, with Count unset in the stored element and 80 in the base, ReadInt32 of Count
// gives 80.
#define QZ_KEYED_READ(Ret, Method, T)                                                \
  Ret Read##Method(std::string_view n) override {                                    \
    if (IsBookkeepingKey(n)) return fBase->Read##Method(n);                          \
    T v{};                                                                           \
    if (fStored->TryRead##Method(n, v)) return v;                                    \
    return fBase->Read##Method(n);                                                   \
  }                                                                                  \
  bool TryRead##Method(std::string_view n, T& v) override {                          \
    if (IsBookkeepingKey(n)) return BaseDeclares(n) && fBase->TryRead##Method(n, v); \
    if (fStored->TryRead##Method(n, v)) return true;                                 \
    v = T{};                                                                         \
    return fBase->TryRead##Method(n, v);                                             \
  }
// For data types that no bookkeeping key uses, so there is no key test. The value is reset before
// the base is asked, as the failed attempt on the stored side may have changed it.
#define QZ_PLAIN_READ(Ret, Method, T)                       \
  Ret Read##Method(std::string_view n) override {           \
    T v{};                                                  \
    if (fStored->TryRead##Method(n, v)) return v;           \
    return fBase->Read##Method(n);                          \
  }                                                         \
  bool TryRead##Method(std::string_view n, T& v) override { \
    if (fStored->TryRead##Method(n, v)) return true;        \
    v = T{};                                                \
    return fBase->TryRead##Method(n, v);                    \
  }
  QZ_KEYED_READ(bool, Boolean, bool)
  QZ_KEYED_READ(int32_t, Int32, int32_t)
  QZ_KEYED_READ(std::string, String, std::string)
  QZ_KEYED_READ(TGUID, Guid, TGUID)
  QZ_PLAIN_READ(TDateTime, DateTime, TDateTime)
  QZ_PLAIN_READ(double, Float, double)
  QZ_PLAIN_READ(int64_t, NativeInt, int64_t)
  QZ_PLAIN_READ(int64_t, Int64, int64_t)
  QZ_PLAIN_READ(char, Char, char)
  QZ_PLAIN_READ(int32_t, Enum, int32_t)
  QZ_PLAIN_READ(uint64_t, Set, uint64_t)
#undef QZ_KEYED_READ
#undef QZ_PLAIN_READ

  Variant ReadVariant(std::string_view n, TQZDataType d) override {
    return fStored->IsEmpty(n) ? fBase->ReadVariant(n, d) : fStored->ReadVariant(n, d);
  }
  bool IsAssigned(std::string_view n) override {
    // A value counts as assigned if either side has it, and in IsEmpty as empty only if both sides
    // are. A bookkeeping key that the base's type doesn't declare is unassigned and empty.
    if (IsBookkeepingKey(n)) return BaseDeclares(n) && fBase->IsAssigned(n);
    return fStored->IsAssigned(n) || fBase->IsAssigned(n);
  }
  bool IsEmpty(std::string_view n) override {
    if (IsBookkeepingKey(n)) return !BaseDeclares(n) || fBase->IsEmpty(n);
    return fStored->IsEmpty(n) && fBase->IsEmpty(n);
  }

  Ref<IQZConfigReaderElements> GetReaderElements() override;
  Variant ReadValue() override {
    // An element type without a value of its own holds none: the base's answers.
    Ref<IQZConfigSchemeType> t = fStored->get_SchemeType();
    if (!t || !t->FindAttribute("VarType") || fStored->IsEmpty("VarType"))
      return fBase->ReadValue();
    Variant v = fStored->ReadValue();
    // The XML form gives an element read without a value of its own the untyped empty text: a
    // stored difference that dropped its value (equal to the base's) comes back with it.
    const TVarType untyped = ConfigUntypedTextKind();
    if (untyped != 0 && v.VarType() == untyped && v.RawString().empty()) return fBase->ReadValue();
    return v;
  }
  // A stored entry recording that the base's child was deleted holds no value: the child is
  // gone, as an element without such a child reads it.
  Variant ReadChildValue(std::string_view n) override {
    if (!HasStoredChild(n)) return fBase->ReadChildValue(n);
    if (StoredChildDeleted(n)) return Variant::Null();
    return fStored->ReadChildValue(n);
  }
  bool TryReadChildValue(std::string_view n, Variant& v) override {
    if (fStored->TryReadChildValue(n, v)) {
      if (!StoredChildDeleted(n)) return true;
      v.Clear();
      return false;
    }
    v.Clear();
    return fBase->TryReadChildValue(n, v);
  }
// Arrays are taken whole from one side and not merged entry by entry: a stored child of that name,
// even with an empty array, hides the base's array.
#define QZ_ARRAY_READ(T, Method)                                             \
  std::vector<T> Read##Method##Array(std::string_view n) override {          \
    return Side(n)->Read##Method##Array(n);                                  \
  }                                                                          \
  void Read##Method##Array(std::string_view n, IWriteArray<T>* r) override { \
    Side(n)->Read##Method##Array(n, r);                                      \
  }
  QZ_ARRAY_READ(bool, Boolean)
  QZ_ARRAY_READ(uint8_t, Byte)
  QZ_ARRAY_READ(int64_t, NativeInt)
  QZ_ARRAY_READ(int32_t, Integer)
  QZ_ARRAY_READ(double, Float)
  QZ_ARRAY_READ(std::string, String)
  QZ_ARRAY_READ(Variant, Variant)
#undef QZ_ARRAY_READ
  std::vector<TGUID> ReadGuidArray(std::string_view n) override {
    return Side(n)->ReadGuidArray(n);
  }
  std::vector<Variant> ReadVariantArray(std::string_view n, TQZDataType d) override {
    return Side(n)->ReadVariantArray(n, d);
  }
  std::vector<Variant> ReadVariantArray(std::string_view n,
                                        std::span<const TQZDataType> d) override {
    return Side(n)->ReadVariantArray(n, d);
  }
  void ReadVariantArray(std::string_view n, TQZDataType d, IWriteArray<Variant>* r) override {
    Side(n)->ReadVariantArray(n, d, r);
  }
  void ReadVariantArray(std::string_view n, IArray<TQZDataType>* d,
                        IWriteArray<Variant>* r) override {
    Side(n)->ReadVariantArray(n, d, r);
  }
  void ReadObject(IQZConfigPersist* p) override { p->Load(this); }
  bool ReadObject(std::string_view n, IQZConfigPersist* p) override {
    return GetReaderElements()->ReadObject(n, p);
  }

  // IQZConfigReaderDetach
  Ref<IQZConfigReaderElement> Detach() override {
    if (auto d = fStored.As<IQZConfigReaderDetach>())
      if (Ref<IQZConfigReaderElement> r = d->Detach()) fStored = r;
    if (auto d = fBase.As<IQZConfigReaderDetach>())
      if (Ref<IQZConfigReaderElement> r = d->Detach()) fBase = r;
    return Ref<IQZConfigReaderElement>(static_cast<IQZConfigReaderElement*>(this));
  }
  // IQZConfigElementWrapper, IQZConfigReaderElementWrapper
  void Rebase(IUnknown* newBase) override {
    Ref<IQZConfigReaderElement> nb = Ref<IUnknown>(newBase).As<IQZConfigReaderElement>();
    // The stored side stays on top and the new base goes under the present one. A reader of S over
    // B rebased on N looks in S, then B, then N; if B is a wrapper already, it is rebased in place
    // instead of being wrapped again.
    if (nb) fBase = WrapDerivedReader(fBase.get(), nb.get());
  }
  Ref<IQZConfigReaderElement> GetTarget() override { return fStored; }
  Ref<IQZConfigReaderElement> GetBase() override { return fBase; }
  // IQZConfigDerivedItemInfo
  bool IsDerivedItem() override { return fIsDerived; }

 private:
  bool BaseDeclares(std::string_view n) {
    Ref<IQZConfigSchemeType> t = fBase->get_SchemeType();
    return t && t->FindAttribute(n);
  }
  bool HasStoredChild(std::string_view n) {
    Ref<IQZConfigReaderElements> els = fStored->get_Elements();
    return els && els->FindItem(n);
  }
  bool StoredChildDeleted(std::string_view n) {
    Ref<IQZConfigReaderElements> els = fStored->get_Elements();
    Ref<IQZConfigReaderElement> c = els ? els->FindItem(n) : nullptr;
    return c && HasDerivedTypeName(c.get()) && c->ReadBoolean(SDeletedKey);
  }
  IQZConfigReaderElement* Side(std::string_view n) {
    return HasStoredChild(n) ? fStored.get() : fBase.get();
  }

  Ref<IQZConfigReaderElement> fStored;
  Ref<IQZConfigReaderElement> fBase;
  bool fIsDerived;
  Ref<TQZConfigReaderElementsWrapper> fElements;
};

// ---------------------------------------------------------------------------------------
// The merged children of a stored element and its base element.

bool IsCollectionType(IQZConfigSchemeType* t, int depth = 0) {
  if (!t || depth > kConfigMaxDepth) return false;
  Ref<IQZConfigSchemeAttributes> attrs = t->get_Attributes();
  // A collection type may carry bookkeeping attributes but no others, and its one element must be
  // the sequence Item. The rule holds for the whole base chain: a type with no elements of its own
  // needs a base that is a collection, while one that declares Item may have no base. A chain
  // deeper than kConfigMaxDepth counts as no collection, which also ends a circular one.
  for (int32_t i = 0, n = attrs ? attrs->get_Count() : 0; i < n; ++i)
    if (!IsBookkeepingKey(attrs->getItem(i)->get_Name())) return false;
  Ref<IQZConfigSchemeElements> els = t->get_Elements();
  const int32_t count = els ? els->get_Count() : 0;
  Ref<IQZConfigSchemeType> base = t->get_BaseType();
  if (count == 0) return base && IsCollectionType(base.get(), depth + 1);
  if (count == 1) {
    Ref<IQZConfigSchemeElement> e = els->getItem(0);
    if (e->get_IsSequence() && e->get_Name() == "Item")
      return !base || IsCollectionType(base.get(), depth + 1);
  }
  return false;
}

// The children of a merged element. Lookups by name run MergeChild on every call, while get_Count
// and ReaderAt use a list built once by Items. The list and the lookups follow the same merge
// rules, but for the same child they can return different reader objects.
class TQZConfigReaderElementsWrapper final
    : public TQZImplements<TQZCustomInterfacedObject, IQZConfigReaderElements> {
  QZ_CLASS(TQZConfigReaderElementsWrapper, TQZCustomInterfacedObject)

 public:
  TQZConfigReaderElementsWrapper(Ref<IQZConfigReaderElements> stored,
                                 Ref<IQZConfigReaderElements> base)
      : fStored(std::move(stored)), fBase(std::move(base)) {}

  IQZConfigReaderElements* BaseChildren() const noexcept { return fBase.get(); }

  Ref<IQZConfigElement> ElementAt(int32_t i) override { return Ref<IQZConfigElement>(ReaderAt(i)); }
  Ref<IQZConfigElement> FindElement(std::string_view n) override {
    return Ref<IQZConfigElement>(MergeChild(n));
  }
  Ref<IQZConfigElement> ElementByName(std::string_view n) override {
    return Ref<IQZConfigElement>(ReaderByName(n));
  }
  int32_t get_Count() override { return static_cast<int32_t>(Items().size()); }
  Ref<IQZConfigSchemeElements> get_SchemeElements() override {
    return fStored->get_SchemeElements();
  }
  Ref<IQZConfigReaderElement> ReaderAt(int32_t index) override {
    auto& items = Items();
    if (index < 0 || index >= static_cast<int32_t>(items.size()))
      CreateIndexError(this, "Index", index, 0, static_cast<int32_t>(items.size()) - 1)->Raise();
    return items[static_cast<size_t>(index)];
  }
  Ref<IQZConfigReaderElement> FindReader(std::string_view n) override { return MergeChild(n); }
  Ref<IQZConfigReaderElement> ReaderByName(std::string_view n) override {
    Ref<IQZConfigReaderElement> r = MergeChild(n);
    if (!r) CreateSenderErrorFmt(this, SConfigElementNotFound, {n})->Raise();
    return r;
  }
  bool ReadObject(std::string_view n, IQZConfigPersist* p) override {
    Ref<IQZConfigReaderElement> r = MergeChild(n);
    if (!r) return false;
    p->Load(r.get());
    return true;
  }
  Ref<IQZConfigElementSequenceReader> ReaderSequence(std::string_view n) override {
    return MergeSequence(n);
  }

 private:
  std::vector<Ref<IQZConfigReaderElement>>& Items();
  Ref<IQZConfigReaderElement> MergeChild(std::string_view name);
  Ref<IQZConfigElementSequenceReader> MergeSequence(std::string_view name);
  bool IsBaseDerived();

  Ref<IQZConfigReaderElements> fStored;
  Ref<IQZConfigReaderElements> fBase;
  bool fBuilt = false;
  std::vector<Ref<IQZConfigReaderElement>> fItems;
};

Ref<IQZConfigReaderElements> TQZConfigReaderElementWrapper::GetReaderElements() {
  if (!fElements)
    fElements =
        Make<TQZConfigReaderElementsWrapper>(fStored->get_Elements(), fBase->get_Elements());
  return Ref<IQZConfigReaderElements>(fElements);
}

Ref<IQZConfigSchemeElement> DeclarationIn(IQZConfigSchemeElements* els, std::string_view name) {
  if (!els) return nullptr;
  if (Ref<IQZConfigSchemeType> owner = els->get_SchemeType()) return owner->FindElement(name);
  return els->FindItem(name);
}

std::vector<Ref<IQZConfigReaderElement>>& TQZConfigReaderElementsWrapper::Items() {
  if (fBuilt) return fItems;
  fBuilt = true;
  std::unordered_set<std::string> names;
  Ref<IQZConfigSchemeElements> schemeEls = fStored->get_SchemeElements();
  // Handles a name once, whichever side it comes from. A sequence name can recur for its items in
  // the listings, but MergeSequence already returns them all, so a second pass would list them
  // twice.
  auto append = [&](const std::string& name) {
    if (!names.insert(name).second) return;
    Ref<IQZConfigSchemeElement> decl = DeclarationIn(schemeEls.get(), name);
    if (decl && decl->get_IsSequence()) {
      if (Ref<IQZConfigElementSequenceReader> s = MergeSequence(name))
        while (s->MoveNext())
          if (Ref<IQZConfigReaderElement> c = s->get_Current()) fItems.push_back(c);
    } else if (Ref<IQZConfigReaderElement> c = MergeChild(name)) {
      fItems.push_back(c);
    }
  };
  // Base names go first, so the base's order is kept and names found only in the stored element
  // follow. Base children A, B with stored children B, C are listed as A, B, C unless one is
  // deleted.
  for (int32_t i = 0, n = fBase->get_Count(); i < n; ++i) append(fBase->getItem(i)->get_Name());
  for (int32_t i = 0, n = fStored->get_Count(); i < n; ++i) append(fStored->getItem(i)->get_Name());
  return fItems;
}

bool TQZConfigReaderElementsWrapper::IsBaseDerived() {
  Ref<IQZConfigReaderElements> list = fBase;
  // Walks to the innermost base: a merged list leads to its own base list and an info wrapper to
  // the list it wraps. The type name of what remains tells whether that base is itself a derived
  // configuration. The loop is bounded by kConfigMaxDepth.
  for (int32_t guard = 0; list && guard < kConfigMaxDepth; ++guard) {
    if (auto* m = dynamic_cast<TQZConfigReaderElementsWrapper*>(list.get())) {
      list = Ref<IQZConfigReaderElements>(m->BaseChildren());
    } else if (auto* d = dynamic_cast<TQZConfigReaderElementsDeriveInfoWrapper*>(list.get())) {
      list = Ref<IQZConfigReaderElements>(d->Inner());
    } else {
      break;
    }
  }
  if (!list) return false;
  Ref<IQZConfigSchemeElements> els = list->get_SchemeElements();
  Ref<IQZConfigSchemeType> t = els ? els->get_SchemeType() : nullptr;
  return t && IsDerivedSchemeTypeName(t->get_Name());
}

// Decides what the child of this name reads as. A deletion mark gives null; an atomic child found
// on both sides is the stored one whole; two compatible sides are combined when DeriveMode or the
// derived mark asks for it. If the types don't match, the stored child wins, and a child found
// only in the base is returned wrapped. The order of the tests matters, because the earlier steps
// change the atomic and deletion flags that later ones use.
Ref<IQZConfigReaderElement> TQZConfigReaderElementsWrapper::MergeChild(std::string_view name) {
  Ref<IQZConfigReaderElement> s = fStored->FindItem(name);
  Ref<IQZConfigReaderElement> b = fBase->FindItem(name);
  Ref<IQZConfigSchemeElement> d =
      s ? s->get_SchemeElement() : (b ? b->get_SchemeElement() : nullptr);
  bool atomic = d && d->get_Atomic();
  bool derivedMark = false;
  bool deletedMark = false;
  if (s && HasDerivedTypeName(s.get())) {
    derivedMark = s->ReadBoolean(SDerivedKey);
    deletedMark = s->ReadBoolean(SDeletedKey);
  }
  bool orphanCollection = false;
  // The stored child claims a base counterpart that isn't there. With a base that isn't derived
  // itself, the counterpart is taken as gone and the child goes with it, except that a collection
  // stays for the items added to it. With a derived base no such conclusion is drawn.
  if (s && derivedMark && !b && !IsBaseDerived()) {
    Ref<IQZConfigSchemeType> st = s->get_SchemeType();
    if (IsCollectionType(st.get()))
      orphanCollection = true;
    else
      deletedMark = true;
  }
  if (atomic && derivedMark) {
    if (IsLogLevelEnabled(llHint)) {
      static constexpr std::string_view kNames[] = {"ELEMENT_NAME"};
      const TVarRec args[] = {TVarRec(s->get_Name())};
      LogHintFmtEx(SAtomicElementConverted, kNames, args);
    }
    // A child marked as derived holds only differences, so it can't replace the base whole;
    // clearing the flag sends it to the merge below.
    atomic = false;
  }
  if (orphanCollection)
    return Ref<IQZConfigReaderElement>(
        Make<TQZConfigReaderDerivedCollectionElementWrapper>(s, false));
  if (deletedMark) return nullptr;
  if (s && b && atomic) return WrapInfo(s, false);
  if (s && b && ElementsMatch(b.get(), s.get())) {
    uint8_t mode = d ? d->get_DeriveMode() : 0;
    // Mode 0 acts as mode 1, which merges. With another mode, such as 2, an unmarked stored child
    // is returned alone and the base's values don't show through it; a derived mark forces the
    // merge in every mode.
    if (mode == 0) mode = 1;
    if (mode == 1 || derivedMark)
      return Ref<IQZConfigReaderElement>(Make<TQZConfigReaderElementWrapper>(s, b, false));
    return s;
  }
  if (s) return s;
  if (b) return WrapInfo(b, false);
  return nullptr;
}

Ref<IQZConfigElementSequenceReader> TQZConfigReaderElementsWrapper::MergeSequence(
    std::string_view name) {
  Ref<IQZConfigElementSequenceReader> storedSeq = fStored->GetSequence(name);
  Ref<IQZConfigElementSequenceReader> baseSeq = fBase->GetSequence(name);
  Ref<IQZConfigSchemeElements> els = fBase->get_SchemeElements();
  Ref<IQZConfigSchemeElement> decl = DeclarationIn(els.get(), name);
  // The key kind comes from the base's declaration; if there is none, DerivedKeyKind gets null and
  // items are matched by position. Either sequence may be null, which Merge takes as empty.
  Ref<IQZConfigSchemeType> itemType = decl ? decl->get_SchemeType() : nullptr;
  return MergeDerivedSequence(storedSeq.get(), baseSeq.get(), DerivedKeyKind(itemType.get()));
}

// ---------------------------------------------------------------------------------------
// The merged collection.

bool SameBits(double a, double b) noexcept { return std::memcmp(&a, &b, sizeof a) == 0; }

bool SameItemContent(IQZConfigReaderElement* a, IQZConfigReaderElement* b, int depth = 0) {
  if (depth > kConfigMaxDepth || !ElementsMatch(a, b)) return false;
  int32_t guard = 0;
  // Starts at the first item's type and climbs its base types, so inherited attributes are
  // compared too. ElementsMatch has already made sure that the types are compatible; Merge passes
  // the base item first, as that function expects.
  for (Ref<IQZConfigSchemeType> t = a->get_SchemeType(); t && guard < kConfigMaxDepth;
       t = t->get_BaseType(), ++guard) {
    Ref<IQZConfigSchemeAttributes> attrs = t->get_Attributes();
    for (int32_t i = 0, n = attrs ? attrs->get_Count() : 0; i < n; ++i) {
      Ref<IQZConfigSchemeAttribute> attr = attrs->getItem(i);
      const std::string name = attr->get_Name();
      // Bookkeeping naturally differs between a base item and a stored copy, so it doesn't count
      // as content.
      if (IsBookkeepingKey(name)) continue;
      bool same = true;
      switch (attr->get_DataType()) {
        case sdtVariant:
          same = a->ReadVariant(name, dtVariant) == b->ReadVariant(name, dtVariant);
          break;
        case sdtBoolean:
          same = a->ReadBoolean(name) == b->ReadBoolean(name);
          break;
        case sdtDateTime:
          same = SameBits(a->ReadDateTime(name), b->ReadDateTime(name));
          break;
        case sdtFloat:
          same = SameBits(a->ReadFloat(name), b->ReadFloat(name));
          break;
        case sdtNativeInt:
          same = a->ReadNativeInt(name) == b->ReadNativeInt(name);
          break;
        case sdtInt32:
          same = a->ReadInt32(name) == b->ReadInt32(name);
          break;
        case sdtInt64:
          same = a->ReadInt64(name) == b->ReadInt64(name);
          break;
        case sdtString:
          same = a->ReadString(name) == b->ReadString(name);
          break;
        case sdtChar:
          same = a->ReadChar(name) == b->ReadChar(name);
          break;
        case sdtEnum:
          same = a->ReadEnum(name) == b->ReadEnum(name);
          break;
        case sdtSet:
          same = a->ReadSet(name) == b->ReadSet(name);
          break;
        case sdtGuid:
          same = a->ReadGuid(name) == b->ReadGuid(name);
          break;
      }
      if (!same) return false;
    }
  }
  Ref<IQZConfigReaderElements> ca = a->get_Elements();
  Ref<IQZConfigReaderElements> cb = b->get_Elements();
  const int32_t na = ca ? ca->get_Count() : 0;
  const int32_t nb = cb ? cb->get_Count() : 0;
  if (na != nb) return false;
  for (int32_t i = 0; i < na; ++i)
    if (!SameItemContent(ca->getItem(i).get(), cb->getItem(i).get(), depth + 1)) return false;
  return true;
}

bool IsBaseItemDeleted(IQZConfigReaderElement* item) {
  Ref<IQZConfigReaderElement> e(item);
  // Unwraps merged readers towards their base and info wrappers towards the wrapped reader, so the
  // mark is read from the innermost base item itself. Null, or a type without a derived name,
  // gives false.
  for (int32_t guard = 0; e && guard < kConfigMaxDepth; ++guard) {
    if (auto w = e.As<IQZConfigReaderElementWrapper>()) {
      e = w->GetBase();
    } else if (auto* d = dynamic_cast<TQZConfigReaderElementDeriveInfoWrapper*>(e.get())) {
      e = Ref<IQZConfigReaderElement>(d->Inner());
    } else {
      break;
    }
  }
  return e && HasDerivedTypeName(e.get()) && e->ReadBoolean(SDeletedKey);
}

// DeriveMode 2: rename (0) or replace (2), by the column definitions three levels up.
uint8_t ChooseByColumnDefs(IQZConfigReaderElement* item) {
  Ref<IQZConfigSchemeElement> decl = item->get_SchemeElement();
  // Replacing is the default: a missing step, from the link path to the column itself, ends in 2.
  // Renaming is chosen only when a ColumnDefs item of the same name exists and isn't marked as
  // derived.
  if (!decl || decl->get_DeriveLinkPath().empty()) return 2;
  Ref<IQZConfigReaderElement> p(item);
  for (int i = 0; i < 3; ++i) {
    p = p->get_Parent();
    if (!p) return 2;
  }
  Ref<IQZConfigReaderElements> els = p->get_Elements();
  Ref<IQZConfigReaderElement> defs = els ? els->FindItem("ColumnDefs") : nullptr;
  if (!defs) return 2;
  Ref<IQZConfigReaderElements> columns = defs->get_Elements();
  const std::string name = item->ReadString("Name");
  for (int32_t i = 0, n = columns ? columns->get_Count() : 0; i < n; ++i) {
    Ref<IQZConfigReaderElement> c = columns->getItem(i);
    if (c->get_Name() != "Item" || !SameKeyName(c->ReadString("Name"), name)) continue;
    // The first column of that name settles it. One marked as derived stands for a base column, so
    // the item replaces its base counterpart; an unmarked one is new and only shares the name, so
    // both items are kept.
    return HasDerivedTypeName(c.get()) && DerivedMarkOf(c.get()) ? 2 : 0;
  }
  return 2;
}

template <size_t N>
void Warn(const TQZMessage<N>& fmt, const std::string_view (&names)[N], const TVarRec (&args)[N]) {
  LogWarningFmtEx(fmt, names, args);
}

// Holds the merged items as a plain list with a cursor. Merge must run once before the first
// MoveNext; it drains both source sequences, so afterwards the reader no longer depends on them.
class TQZConfigElementSequenceReaderWrapper final
    : public TQZImplements<TQZCustomInterfacedObject, IQZConfigElementSequenceReader> {
  QZ_CLASS(TQZConfigElementSequenceReaderWrapper, TQZCustomInterfacedObject)

 public:
  explicit TQZConfigElementSequenceReaderWrapper(TQZDerivedKeyKind kind) : fKind(kind) {}

  void Merge(IQZConfigElementSequenceReader* stored, IQZConfigElementSequenceReader* base);

  Ref<IQZConfigReaderElement> get_Current() override {
    return fPosition < fItems.size() ? fItems[fPosition] : nullptr;
  }
  bool MoveNext() override {
    // The first call only clears the flag, so the cursor starts on item 0. Past the end fPosition
    // stays at the size, so further calls keep returning false.
    if (fBeforeFirst)
      fBeforeFirst = false;
    else if (fPosition < fItems.size())
      ++fPosition;
    return fPosition < fItems.size();
  }
  int64_t get_Count() override { return static_cast<int64_t>(fItems.size()); }

 private:
  TQZDerivedKeyKind fKind;
  std::vector<Ref<IQZConfigReaderElement>> fItems;
  size_t fPosition = 0;
  bool fBeforeFirst = true;
};

// Starts with the base items in order, then lets the stored items change, delete or replace their
// counterparts, or append themselves. Slots in result keep their index throughout, since the key
// maps point at them; deletions are only flagged and drop out in the last pass. Renames wait until
// all stored keys are known. A stored item with the derived mark is found by its base key, an
// unmarked one by its own.
void TQZConfigElementSequenceReaderWrapper::Merge(IQZConfigElementSequenceReader* stored,
                                                  IQZConfigElementSequenceReader* base) {
  const bool warn = IsLogLevelEnabled(llWarn);
  std::vector<Ref<IQZConfigReaderElement>> result;
  std::unordered_map<TGUID, size_t, TQZGuidHash> baseGuids;
  std::unordered_map<std::string, size_t> baseNames;  // folded
  std::unordered_map<int32_t, size_t> baseIDs;
  std::unordered_set<TGUID, TQZGuidHash> storedGuids;
  std::unordered_set<std::string> storedNames;  // folded
  std::unordered_set<int32_t> storedIDs;

  if (base) {
    while (base->MoveNext()) {
      Ref<IQZConfigReaderElement> bi = base->get_Current();
      const size_t pos = result.size();
      result.push_back(bi);
      switch (fKind) {
        case TQZDerivedKeyKind::Guid: {
          const TGUID k = DerivedKeyGuid(bi.get());
          // Two base items with one key would leave a stored item with no clear counterpart, so a
          // repeat raises at once.
          if (!baseGuids.emplace(k, pos).second)
            CreateSenderErrorFmt(this, SDuplicateItemGuid, {GuidKeyText(k)})->Raise();
          break;
        }
        case TQZDerivedKeyKind::Name: {
          const std::string k = DerivedKeyName(bi.get());
          if (!baseNames.emplace(FoldKeyName(k), pos).second)
            CreateSenderErrorFmt(this, SDuplicateItemName, {k})->Raise();
          break;
        }
        case TQZDerivedKeyKind::ID: {
          const int32_t k = DerivedKeyID(bi.get());
          if (!baseIDs.emplace(k, pos).second)
            CreateSenderErrorFmt(this, SDuplicateItemID, {k})->Raise();
          break;
        }
        case TQZDerivedKeyKind::Position:
          break;
      }
    }
  }
  // From here on indexes below n are base slots and those from n up are appended stored items;
  // replaced and deleted cover the base slots only, hence the basePos < n tests.
  const size_t n = result.size();
  std::vector<bool> replaced(n, false);
  std::vector<bool> deleted(n, false);
  std::vector<Ref<TQZConfigReaderKeyedElementWrapper>> toRename;

  size_t p = 0;
  if (stored) {
    while (stored->MoveNext()) {
      Ref<IQZConfigReaderElement> item = stored->get_Current();
      if (!item) continue;
      bool derivedMark = false;
      bool deletedMark = false;
      if (HasDerivedTypeName(item.get())) {
        derivedMark = DerivedMarkOf(item.get());
        deletedMark = item->ReadBoolean(SDeletedKey);
      }
      Ref<IQZConfigSchemeElement> decl = item->get_SchemeElement();
      uint8_t mode = decl ? decl->get_DeriveMode() : 0;
      bool inBase = false;
      bool found = false;
      size_t basePos = 0;
      TGUID guidKey{};
      std::string nameKey;
      int32_t idKey = 0;
      switch (fKind) {
        case TQZDerivedKeyKind::Name: {
          nameKey = item->ReadString(derivedMark ? SBaseNameKey : std::string_view("Name"));
          const std::string folded = FoldKeyName(nameKey);
          auto it = baseNames.find(folded);
          if (it != baseNames.end()) found = true, basePos = it->second;
          // Only an unmarked item can clash with the base: it claims to be new yet has a base
          // item's key. A marked one is meant to have the counterpart.
          inBase = !derivedMark && found;
          // Marked and unmarked items share one set, and names are folded, so a change to base
          // item Total and a new item TOTAL in the same collection raise an error.
          if (!storedNames.insert(folded).second)
            CreateSenderErrorFmt(this, SDuplicateItemName, {nameKey})->Raise();
          break;
        }
        case TQZDerivedKeyKind::ID: {
          idKey = item->ReadInt32(derivedMark ? SBaseIDKey : std::string_view("ID"));
          auto it = baseIDs.find(idKey);
          if (it != baseIDs.end()) found = true, basePos = it->second;
          inBase = !derivedMark && found;
          if (!storedIDs.insert(idKey).second)
            CreateSenderErrorFmt(this, SDuplicateItemID, {idKey})->Raise();
          break;
        }
        case TQZDerivedKeyKind::Guid: {
          guidKey = item->ReadGuid(derivedMark ? SBaseGuidKey : std::string_view("Guid"));
          auto it = baseGuids.find(guidKey);
          if (it != baseGuids.end()) found = true, basePos = it->second;
          inBase = !derivedMark && found;
          // An unmarked item repeating a base Guid is accepted under mode 0 only if its content
          // equals the base item's. With another mode the branches below decide what happens to
          // it.
          const bool same = inBase && SameItemContent(result[basePos].get(), item.get());
          if (!storedGuids.insert(guidKey).second || (mode == 0 && inBase && !same))
            CreateSenderErrorFmt(this, SDuplicateItemGuid, {GuidKeyText(guidKey)})->Raise();
          break;
        }
        case TQZDerivedKeyKind::Position:
          // Without keys, the stored item is paired with the slot at its own position; inBase
          // stays false, so an unmarked item is simply appended.
          found = p < result.size();
          basePos = p;
          break;
      }

      // Under mode 1 an unmarked item with a base key is treated as if it were marked, so it is
      // merged over the base item instead of being handled as a clash.
      if (derivedMark || (mode == 1 && inBase)) {
        if (found && deletedMark) {
          if (basePos < n) deleted[basePos] = true;
        } else if (found) {
          Ref<IQZConfigReaderElement> bi = result[basePos];
          if (ElementsMatch(bi.get(), item.get())) {
            // A base item that carries a deletion mark has nothing to lend, so the stored item
            // takes the slot alone rather than merged over it.
            if (!IsBaseItemDeleted(bi.get()))
              item = CreateDerivedReader(item.get(), bi.get(), true);
            result[basePos] = item;
            if (basePos < n) replaced[basePos] = true;
          } else {
            result[basePos] = item;
          }
        } else if (!deletedMark && warn) {
          switch (fKind) {
            case TQZDerivedKeyKind::Guid:
              Warn(SNoBaseElementGuid, {"ELEMENT_GUID"}, {GuidKeyText(DerivedKeyGuid(item.get()))});
              break;
            case TQZDerivedKeyKind::Name:
              Warn(SNoBaseElementName, {"ELEMENT_NAME"}, {DerivedKeyName(item.get())});
              break;
            case TQZDerivedKeyKind::ID:
              Warn(SNoBaseElementID, {"ELEMENT_ID"}, {DerivedKeyID(item.get())});
              break;
            case TQZDerivedKeyKind::Position:
              LogWarn(SNoBaseElement);
              break;
          }
        }
      } else if (inBase) {
        // Settles the clash: 0 renames the stored item and keeps the base one, anything else
        // replaces the base one. Under mode 0 a Guid item arrives here only with content equal to
        // the base's, so replacing changes no content.
        if (mode == 2)
          mode = ChooseByColumnDefs(item.get());
        else if (fKind == TQZDerivedKeyKind::Guid && mode == 0)
          mode = 2;
        if (mode == 0) {
          auto kw = Make<TQZConfigReaderKeyedElementWrapper>(item, fKind);
          toRename.push_back(kw);
          result.push_back(Ref<IQZConfigReaderElement>(kw));
        } else {
          if (warn) switch (fKind) {
              case TQZDerivedKeyKind::Guid:
                Warn(SBaseItemIgnoredGuid, {"ELEMENT_GUID"}, {GuidKeyText(item->ReadGuid("Guid"))});
                break;
              case TQZDerivedKeyKind::Name:
                Warn(SBaseItemIgnoredName, {"ELEMENT_NAME"}, {item->ReadString("Name")});
                break;
              case TQZDerivedKeyKind::ID:
                Warn(SBaseItemIgnoredID, {"ELEMENT_ID"}, {item->ReadInt32("ID")});
                break;
              case TQZDerivedKeyKind::Position:
                break;
            }
          result[basePos] = item;
        }
      } else {
        result.push_back(item);
      }
      ++p;
    }
  }

  // Runs after the whole stored sequence, so a new name can't hit an item that comes later. For
  // Total the first try is Total_New; if that is taken, then Total_New2, Total_New3 and so on,
  // compared without regard to case.
  for (const auto& kw : toRename) {
    if (fKind == TQZDerivedKeyKind::Name) {
      const std::string old = kw->Inner()->ReadString("Name");
      std::string candidate = old + "_New";
      for (int32_t k = 2;
           baseNames.count(FoldKeyName(candidate)) || storedNames.count(FoldKeyName(candidate));
           ++k)
        candidate = old + "_New" + std::to_string(k);
      storedNames.insert(FoldKeyName(candidate));
      kw->SetNewName(candidate);
      if (warn) {
        const TVarRec args[] = {TVarRec(old), TVarRec(candidate)};
        LogWarningFmt(SDerivedItemRenamed, args);
      }
    } else if (fKind == TQZDerivedKeyKind::ID) {
      const int32_t old = kw->Inner()->ReadInt32("ID");
      // Counting is unsigned because stepping past the largest int32_t would be undefined for a
      // signed value; here 2147483647 goes on to -2147483648. The old ID is itself taken, so the
      // result differs from it: with 5 and 6 in use, 5 becomes 7.
      uint32_t v = static_cast<uint32_t>(old);
      while (baseIDs.count(static_cast<int32_t>(v)) || storedIDs.count(static_cast<int32_t>(v)))
        ++v;  // wraps around: the sets are finite
      const int32_t id = static_cast<int32_t>(v);
      storedIDs.insert(id);
      kw->SetNewID(id);
      if (warn) {
        const TVarRec args[] = {TVarRec(old), TVarRec(id)};
        LogWarningFmt(SDerivedItemRenumbered, args);
      }
    }
  }

  // Slots that weren't merged are wrapped with the flag true, so untouched base items tell the
  // loader that they belong to the base. Merged items got the same flag in CreateDerivedReader.
  for (size_t i = 0; i < n; ++i)
    if (!deleted[i] && !replaced[i]) result[i] = WrapInfo(result[i], true);
  fItems.reserve(result.size());
  // Closes the gaps left by deletions and keeps the order. With three base items, the second
  // deleted, and one appended item, slots 0, 2 and 3 remain.
  for (size_t i = 0; i < result.size(); ++i)
    if (i >= n || !deleted[i]) fItems.push_back(std::move(result[i]));
}

}  // namespace

// ---------------------------------------------------------------------------------------

Ref<IQZConfigReaderElement> WrapDerivedReader(IQZConfigReaderElement* stored,
                                              IQZConfigReaderElement* base) {
  // A stored reader that is already a wrapper is changed in place and returned, so the caller's
  // object sees the new base too. Any other reader gets a new merged reader around it and stays
  // untouched.
  Ref<IQZConfigReaderElement> s(stored);
  if (auto w = s.As<IQZConfigElementWrapper>()) {
    w->Rebase(base);
    return s;
  }
  return CreateDerivedReader(stored, base, false);
}

Ref<IQZConfigReaderElement> CreateDerivedReader(IQZConfigReaderElement* stored,
                                                IQZConfigReaderElement* base, bool isDerivedItem) {
  return Ref<IQZConfigReaderElement>(Make<TQZConfigReaderElementWrapper>(
      Ref<IQZConfigReaderElement>(stored), Ref<IQZConfigReaderElement>(base), isDerivedItem));
}

void LoadDerived(IQZConfigPersist* persist, IQZConfigReaderElement* base,
                 IQZConfigReaderElement* stored) {
  // The parameters come base first here, the reverse of WrapDerivedReader. The object loads from
  // the merged view, and a stored reader that was already a wrapper keeps the new base after the
  // call.
  Ref<IQZConfigReaderElement> r = WrapDerivedReader(stored, base);
  persist->Load(r.get());
}

Ref<IQZConfigElementSequenceReader> MergeDerivedSequence(IQZConfigElementSequenceReader* stored,
                                                         IQZConfigElementSequenceReader* base,
                                                         TQZDerivedKeyKind kind) {
  // The merge is done in full here, so duplicate keys raise in this call and not while the result
  // is being read. Both inputs are used up.
  auto s = Make<TQZConfigElementSequenceReaderWrapper>(kind);
  s->Merge(stored, base);
  return Ref<IQZConfigElementSequenceReader>(s);
}

}  // namespace qz
