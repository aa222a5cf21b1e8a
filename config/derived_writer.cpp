/*
 * Saves an object as its difference from a base configuration. A save runs through wrappers that
 * pair a target writer with a base reader: values equal to the base are skipped, changed ones are
 * passed on, and base children or collection items that were not written get deletion entries when
 * a wrapper is flushed. Collection items are paired with base items by Guid, Name, ID or position.
 * SaveDerivedWith directs all this into a temporary tree, marks what is redundant there and copies
 * the rest to the real writer. Deletion entries are written at the end of a child, so a wrapped
 * child is finished before its next sibling is opened.
 */
#include "config/derived_writer.h"

#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "config/config_copy.h"
#include "config/config_values.h"
#include "config/derived_reader.h"
#include "config/scheme_service.h"
#include "core/containers/lists.h"
#include "core/errors/except_utils.h"
#include "core/registry/intf_metadata_reader.h"

namespace qz {

namespace {

bool SameVariantByOperator(const Variant& a, const Variant& b) {
  // A comparison the variant operators cannot make counts as a difference: the value is kept.
  try {
    return VarEqualByOperator(a, b);
  } catch (...) {
    return false;
  }
}

template <class T, class V, class Eq>
bool SameArray(std::span<const T> a, const V& b, Eq eq) {
  // Comparing the sizes first keeps the loop inside both arrays. Order counts, so {1, 2} and {2,
  // 1} differ, and two empty arrays are equal. The type V only has to offer size() and indexing.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!eq(a[i], b[i])) return false;
  return true;
}

// Copies an array interface into a vector for comparison. A null interface gives an empty vector
// and therefore compares equal to an empty base array.
template <class T>
std::vector<T> ArrayValues(IArray<T>* values) {
  std::vector<T> r;
  if (!values) return r;
  const int64_t n = values->get_Count();
  r.reserve(static_cast<size_t>(n > 0 ? n : 0));
  for (int64_t i = 0; i < n; ++i) r.push_back(values->get_Items(i));
  return r;
}

constexpr auto kSameValue = [](const auto& a, const auto& b) { return a == b; };
// Floating-point values are compared exactly, without a tolerance: 0.1 + 0.2 differs from 0.3 and
// is written. A NaN equals nothing, so it is written each time, while -0.0 equals 0.0 and is left
// out.
constexpr auto kSameFloat = [](double a, double b) { return a == b; };
constexpr auto kSameVariant = [](const Variant& a, const Variant& b) { return a == b; };
// Used by the array overloads that are given data types. Unlike kSameVariant it goes through the
// variant operators and treats a comparison they reject as a difference.
constexpr auto kSameVariantOp = [](const Variant& a, const Variant& b) {
  return SameVariantByOperator(a, b);
};

class TQZConfigWriterElementWrapper;
class TQZConfigWriterElementsWrapper;
class TQZConfigElementSequenceWriterWrapper;
class TQZConfigWriterSequenceElementWrapper;

using TBaseItems = std::shared_ptr<const std::vector<Ref<IQZConfigReaderElement>>>;

// ---------------------------------------------------------------------------------------

class TQZConfigWriterElementWrapper final
    : public TQZImplements<TQZCustomInterfacedObject, IQZConfigDerivedWriterElement,
                           IQZConfigWriterElementWrapper> {
  // Writer of one element that has a base counterpart. With a null base nothing is compared and
  // every write goes straight to the target.
  QZ_CLASS(TQZConfigWriterElementWrapper, TQZCustomInterfacedObject)

 public:
  TQZConfigWriterElementWrapper(Ref<IQZConfigWriterElement> target,
                                Ref<IQZConfigReaderElement> base)
      : fTarget(std::move(target)), fBase(std::move(base)) {}
  ~TQZConfigWriterElementWrapper() override;

  // Records that a child equals its base and was left out on purpose. Without the mark Flush would
  // miss the child in the target and write a deletion entry for it.
  void MarkKept(std::string_view name);

  // IQZConfigElement
  std::string get_Name() override { return fTarget->get_Name(); }
  Ref<IQZConfigSchemeType> get_SchemeType() override { return fTarget->get_SchemeType(); }
  Ref<IQZConfigSchemeElement> get_SchemeElement() override { return fTarget->get_SchemeElement(); }

  // IQZConfigWriter
  void WriteBoolean(std::string_view n, bool v) override {
    Compared(n, v, &IQZConfigReader::ReadBoolean, &IQZConfigWriter::WriteBoolean, kSameValue);
  }
  void WriteDateTime(std::string_view n, TDateTime v) override {
    Compared(n, v, &IQZConfigReader::ReadDateTime, &IQZConfigWriter::WriteDateTime, kSameFloat);
  }
  void WriteFloat(std::string_view n, double v) override {
    Compared(n, v, &IQZConfigReader::ReadFloat, &IQZConfigWriter::WriteFloat, kSameFloat);
  }
  void WriteNativeInt(std::string_view n, int64_t v) override {
    Compared(n, v, &IQZConfigReader::ReadNativeInt, &IQZConfigWriter::WriteNativeInt, kSameValue);
  }
  void WriteInt32(std::string_view n, int32_t v) override {
    Compared(n, v, &IQZConfigReader::ReadInt32, &IQZConfigWriter::WriteInt32, kSameValue);
  }
  void WriteInt64(std::string_view n, int64_t v) override {
    Compared(n, v, &IQZConfigReader::ReadInt64, &IQZConfigWriter::WriteInt64, kSameValue);
  }
  void WriteString(std::string_view n, std::string_view v) override {
    if (ShouldCompare(n) && fBase->ReadString(n) == v) return;
    fTarget->WriteString(n, v);
  }
  void WriteChar(std::string_view n, char v) override {
    Compared(n, v, &IQZConfigReader::ReadChar, &IQZConfigWriter::WriteChar, kSameValue);
  }
  void WriteEnum(std::string_view n, int32_t v) override {
    Compared(n, v, &IQZConfigReader::ReadEnum, &IQZConfigWriter::WriteEnum, kSameValue);
  }
  void WriteSet(std::string_view n, uint64_t v) override {
    Compared(n, v, &IQZConfigReader::ReadSet, &IQZConfigWriter::WriteSet, kSameValue);
  }
  void WriteGuid(std::string_view n, const TGUID& v) override {
    if (ShouldCompare(n) && fBase->ReadGuid(n) == v) return;
    fTarget->WriteGuid(n, v);
  }
  void WriteVariant(std::string_view n, const Variant& v, TQZDataType dt) override {
    // The base value is read with the caller's data type, so both sides of the comparison were
    // requested as the same kind of value.
    if (ShouldCompare(n) && SameVariantByOperator(fBase->ReadVariant(n, dt), v)) return;
    fTarget->WriteVariant(n, v, dt);
  }

  // IQZConfigWriterElement
  Ref<IQZConfigWriterElements> GetWriterElements() override;
  bool get_Flag() override { return fTarget->get_Flag(); }
  void WriteValue(const Variant& v) override {
    if (fBase && fBase->ReadValue() == v) return;
    fTarget->WriteValue(v);
  }
  // An attribute missing from the target simply means "as in the base", but a missing child is
  // taken by Flush as deleted. Child values and arrays that equal the base are therefore marked as
  // kept. With {a, b} in the base, writing {a, b} stores nothing and marks the name, while {b, a}
  // is stored as a whole array.
  void WriteChildValue(std::string_view n, const Variant& v) override {
    if (fBase && fBase->ReadChildValue(n) == v) return MarkKept(n);
    fTarget->WriteChildValue(n, v);
  }
  void WriteBooleanArray(std::string_view n, std::span<const bool> v) override {
    if (fBase && SameArray(v, fBase->ReadBooleanArray(n), kSameValue)) return MarkKept(n);
    fTarget->WriteBooleanArray(n, v);
  }
  void WriteByteArray(std::string_view n, std::span<const uint8_t> v) override {
    if (fBase && SameArray(v, fBase->ReadByteArray(n), kSameValue)) return MarkKept(n);
    fTarget->WriteByteArray(n, v);
  }
  void WriteNativeIntArray(std::string_view n, std::span<const int64_t> v) override {
    if (fBase && SameArray(v, fBase->ReadNativeIntArray(n), kSameValue)) return MarkKept(n);
    fTarget->WriteNativeIntArray(n, v);
  }
  void WriteIntegerArray(std::string_view n, std::span<const int32_t> v) override {
    if (fBase && SameArray(v, fBase->ReadIntegerArray(n), kSameValue)) return MarkKept(n);
    fTarget->WriteIntegerArray(n, v);
  }
  void WriteFloatArray(std::string_view n, std::span<const double> v) override {
    if (fBase && SameArray(v, fBase->ReadFloatArray(n), kSameFloat)) return MarkKept(n);
    fTarget->WriteFloatArray(n, v);
  }
  void WriteStringArray(std::string_view n, std::span<const std::string> v) override {
    if (fBase && SameArray(v, fBase->ReadStringArray(n), kSameValue)) return MarkKept(n);
    fTarget->WriteStringArray(n, v);
  }
  void WriteGuidArray(std::string_view n, std::span<const TGUID> v) override {
    if (fBase && SameArray(v, fBase->ReadGuidArray(n), kSameValue)) return MarkKept(n);
    fTarget->WriteGuidArray(n, v);
  }
  void WriteVariantArray(std::string_view n, std::span<const Variant> v) override {
    if (fBase && SameArray(v, fBase->ReadVariantArray(n), kSameVariant)) return MarkKept(n);
    fTarget->WriteVariantArray(n, v);
  }
  void WriteVariantArray(std::string_view n, TQZDataType dt, std::span<const Variant> v) override {
    if (fBase && SameArray(v, fBase->ReadVariantArray(n, dt), kSameVariantOp)) return MarkKept(n);
    fTarget->WriteVariantArray(n, dt, v);
  }
  void WriteVariantArray(std::string_view n, std::span<const TQZDataType> dts,
                         std::span<const Variant> v) override {
    if (fBase && SameArray(v, fBase->ReadVariantArray(n, dts), kSameVariantOp)) return MarkKept(n);
    fTarget->WriteVariantArray(n, dts, v);
  }
  // The overloads for array interfaces unpack the values only to compare them; the target receives
  // the interface that the caller passed.
  void WriteBooleanArray(std::string_view n, IArray<bool>* v) override {
    if (fBase && SameArrayOf(ArrayValues(v), fBase->ReadBooleanArray(n))) return MarkKept(n);
    fTarget->WriteBooleanArray(n, v);
  }
  void WriteByteArray(std::string_view n, IArray<uint8_t>* v) override {
    if (fBase && SameArrayOf(ArrayValues(v), fBase->ReadByteArray(n))) return MarkKept(n);
    fTarget->WriteByteArray(n, v);
  }
  void WriteNativeIntArray(std::string_view n, IArray<int64_t>* v) override {
    if (fBase && SameArrayOf(ArrayValues(v), fBase->ReadNativeIntArray(n))) return MarkKept(n);
    fTarget->WriteNativeIntArray(n, v);
  }
  void WriteIntegerArray(std::string_view n, IArray<int32_t>* v) override {
    if (fBase && SameArrayOf(ArrayValues(v), fBase->ReadIntegerArray(n))) return MarkKept(n);
    fTarget->WriteIntegerArray(n, v);
  }
  void WriteFloatArray(std::string_view n, IArray<double>* v) override {
    std::vector<double> values = ArrayValues(v);
    if (fBase && SameArray(std::span<const double>(values), fBase->ReadFloatArray(n), kSameFloat))
      return MarkKept(n);
    fTarget->WriteFloatArray(n, v);
  }
  void WriteStringArray(std::string_view n, IArray<std::string>* v) override {
    if (fBase && SameArrayOf(ArrayValues(v), fBase->ReadStringArray(n))) return MarkKept(n);
    fTarget->WriteStringArray(n, v);
  }
  void WriteVariantArray(std::string_view n, IArray<Variant>* v) override {
    if (fBase && SameArrayOf(ArrayValues(v), fBase->ReadVariantArray(n))) return MarkKept(n);
    fTarget->WriteVariantArray(n, v);
  }
  void WriteVariantArray(std::string_view n, TQZDataType dt, IArray<Variant>* v) override {
    std::vector<Variant> values = ArrayValues(v);
    if (fBase &&
        SameArray(std::span<const Variant>(values), fBase->ReadVariantArray(n, dt), kSameVariantOp))
      return MarkKept(n);
    fTarget->WriteVariantArray(n, dt, v);
  }
  void WriteVariantArray(std::string_view n, IArray<TQZDataType>* dts,
                         IArray<Variant>* v) override {
    std::vector<Variant> values = ArrayValues(v);
    // The list of data types is unpacked as well, because the base is read through the overload
    // that takes a span of types.
    std::vector<TQZDataType> types = ArrayValues(dts);
    if (fBase &&
        SameArray(std::span<const Variant>(values),
                  fBase->ReadVariantArray(n, std::span<const TQZDataType>(types)), kSameVariantOp))
      return MarkKept(n);
    fTarget->WriteVariantArray(n, dts, v);
  }
  void WriteObject(IQZConfigPersist* persist) override {
    // The object saves into this wrapper and not into the target, so what it writes is compared
    // with the base too. A null object writes nothing.
    if (persist) persist->Save(this);
  }

  // IQZConfigDerivedWriterElement
  TGUID ReadBaseGuid(std::string_view n) override { return fBase->ReadGuid(n); }
  bool TryReadBaseGuid(std::string_view n, TGUID& v) override { return fBase->TryReadGuid(n, v); }

  // IQZConfigElementWrapper, IQZConfigWriterElementWrapper
  void Rebase(IUnknown* newBase) override;
  Ref<IQZConfigWriterElement> GetTarget() override { return fTarget; }
  Ref<IQZConfigReaderElement> GetBase() override { return fBase; }
  void Flush() override;

 private:
  // Decides whether a value may be left out when it equals the base. Ordinary names may.
  // Bookkeeping keys describe the derived entry itself and are written as given, except __deleted,
  // which is compared when the base type declares that attribute, that is, when the base is itself
  // a derived configuration.
  bool ShouldCompare(std::string_view name) {
    if (!fBase) return false;
    if (!IsBookkeepingKey(name)) return true;
    if (name != SDeletedKey) return false;
    Ref<IQZConfigSchemeType> t = fBase->get_SchemeType();
    return t && t->FindAttribute(SDeletedKey);
  }
  template <class T, class Read, class Write, class Eq>
  void Compared(std::string_view n, T v, Read read, Write write, Eq eq) {
    // The base is read only after ShouldCompare has agreed, so a null base is never touched. With
    // Count = 5 in the base, writing 5 returns here and writing 6 goes on to the target.
    if (ShouldCompare(n) && eq((fBase.get()->*read)(n), v)) return;
    (fTarget.get()->*write)(n, v);
  }
  template <class T>
  static bool SameArrayOf(const std::vector<T>& a, const std::vector<T>& b) {
    return a == b;
  }
  TQZConfigWriterElementsWrapper* Children();

  Ref<IQZConfigWriterElement> fTarget;
  Ref<IQZConfigReaderElement> fBase;
  // Created by Children on first use. While it is null, no child has been written or marked as
  // kept through this wrapper.
  Ref<TQZConfigWriterElementsWrapper> fElements;
  bool fFlushed = false;
};

// ---------------------------------------------------------------------------------------
// Child wrappers made by a list or a sequence wrapper; the last one is finished when the next
// one is made or when its maker is flushed.

struct TChildWrapper {
  // Exactly one of the three references is set in each stored entry; FinishChild acts on the one
  // that is.
  Ref<TQZConfigWriterElementWrapper> Element;
  Ref<TQZConfigElementSequenceWriterWrapper> Sequence;
  Ref<TQZConfigWriterSequenceElementWrapper> Item;
};

void FinishChild(TChildWrapper& child);

// Child list of a wrapped element. It pairs each added child with the base child of the same name,
// and on Flush it writes deletion entries for base children that were neither written nor marked
// as kept.
class TQZConfigWriterElementsWrapper final
    : public TQZImplements<TQZCustomInterfacedObject, IQZConfigWriterElements> {
  QZ_CLASS(TQZConfigWriterElementsWrapper, TQZCustomInterfacedObject)

 public:
  TQZConfigWriterElementsWrapper(Ref<IQZConfigWriterElements> target,
                                 Ref<IQZConfigReaderElements> base)
      : fTarget(std::move(target)), fBase(std::move(base)) {}
  ~TQZConfigWriterElementsWrapper() override {
    try {
      Flush();
    } catch (...) {
    }
  }

  void MarkKept(std::string_view name) { fKeptNames.emplace(name); }
  void Flush();

  // IQZConfigElements
  Ref<IQZConfigElement> ElementAt(int32_t) override { RaiseByIndex(); }
  Ref<IQZConfigElement> FindElement(std::string_view n) override {
    return Ref<IQZConfigElement>(FindWriter(n));
  }
  Ref<IQZConfigElement> ElementByName(std::string_view n) override {
    return Ref<IQZConfigElement>(WriterByName(n));
  }
  int32_t get_Count() override {
    // The target holds only differences, so its count would not be the number of children the
    // saved object has. Access by index is refused for the same reason.
    CreateSenderErrorFmt(this, SDerivedCountNotSupported, {})->Raise();
  }
  Ref<IQZConfigSchemeElements> get_SchemeElements() override {
    return fTarget->get_SchemeElements();
  }
  // IQZConfigWriterElements
  Ref<IQZConfigWriterElement> WriterAt(int32_t) override { RaiseByIndex(); }
  Ref<IQZConfigWriterElement> Add(std::string_view n, IQZConfigSchemeType* t) override {
    return AddEx(n, true, t, false);
  }
  Ref<IQZConfigWriterElement> Add(std::string_view n, bool flag, IQZConfigSchemeType* t) override {
    return AddEx(n, flag, t, false);
  }
  Ref<IQZConfigWriterElement> AddEx(std::string_view name, bool flag,
                                    IQZConfigSchemeType* schemeType, bool keepSchemeType) override;
  Ref<IQZConfigWriterElement> FindWriter(std::string_view name) override;
  Ref<IQZConfigWriterElement> WriterByName(std::string_view name) override {
    Ref<IQZConfigWriterElement> r = FindWriter(name);
    if (!r) CreateSenderErrorFmt(this, SConfigElementNotFound, {name})->Raise();
    return r;
  }
  Ref<IQZConfigElementSequenceWriter> WriterSequence(std::string_view name) override;

 private:
  [[noreturn]] void RaiseByIndex() {
    CreateSenderErrorFmt(this, SDerivedItemByIndexNotSupported, {})->Raise();
  }
  // Finishing a child twice does no harm, because Flush and Finish do their work only once. The
  // callers can therefore run this before each new child without tracking what is already closed.
  void FinishLast() {
    if (!fChildren.empty()) FinishChild(fChildren.back());
  }
  Ref<IQZConfigSchemeElement> DeclarationOf(std::string_view name);

  Ref<IQZConfigWriterElements> fTarget;
  Ref<IQZConfigReaderElements> fBase;
  // Finished wrappers stay in the list, so FindWriter can still return the comparing wrapper of an
  // earlier child.
  std::vector<TChildWrapper> fChildren;
  std::unordered_set<std::string> fKeptNames;
  bool fFlushed = false;
};

// Writer of one collection with a base. It records which base items the written items claim, and
// on Flush it adds a deletion entry for each base item left unclaimed.
class TQZConfigElementSequenceWriterWrapper final
    : public TQZImplements<TQZCustomInterfacedObject, IQZConfigElementSequenceWriter> {
  QZ_CLASS(TQZConfigElementSequenceWriterWrapper, TQZCustomInterfacedObject)

 public:
  TQZConfigElementSequenceWriterWrapper(Ref<IQZConfigElementSequenceWriter> target,
                                        IQZConfigElementSequenceReader* baseSeq,
                                        TQZDerivedKeyKind kind);
  ~TQZConfigElementSequenceWriterWrapper() override;

  Ref<IQZConfigWriterElement> FirstItem();
  void Flush();
  // A base item was claimed by a written item.
  void BaseFound(const TGUID& guid, std::string_view name, int32_t id);

  Ref<IQZConfigWriterElement> Add(IQZConfigSchemeType* t) override { return Add(true, t); }
  Ref<IQZConfigWriterElement> Add(bool flag, IQZConfigSchemeType* schemeType) override;

 private:
  void FinishLast() {
    if (!fChildren.empty()) FinishChild(fChildren.back());
  }

  Ref<IQZConfigElementSequenceWriter> fTarget;
  // Shared with the item wrappers, which look up their key in it and may live longer than this
  // object.
  TBaseItems fBaseItems;
  // Index of the next written item. It only matters for collections without a key, where the item
  // at index i is compared with base item i.
  size_t fPosition = 0;
  TQZDerivedKeyKind fKind;
  std::unordered_set<TGUID, TQZGuidHash> fGuidKeys;
  std::unordered_set<std::string> fNameKeys;  // folded names
  std::unordered_set<int32_t> fIDKeys;
  // Number of base items claimed so far. When it reaches the size of the base list there is
  // nothing to delete and Flush stops early.
  size_t fMatchedCount = 0;
  bool fFlushed = false;
  std::vector<TChildWrapper> fChildren;
};

// An item of a keyed collection: written in full until its key is written, then (when a base
// item has that key) as a difference from that base item.
class TQZConfigWriterSequenceElementWrapper final
    : public TQZImplements<TQZCustomInterfacedObject, IQZConfigWriterElement> {
  // An item starts on the plain target and switches to a comparing wrapper once Resolve has found
  // a matching base item. Values written before the key are stored in full even when they equal
  // the base, so the key is best written first.
  QZ_CLASS(TQZConfigWriterSequenceElementWrapper, TQZCustomInterfacedObject)

 public:
  TQZConfigWriterSequenceElementWrapper(Ref<IQZConfigWriterElement> target, TBaseItems baseItems,
                                        TQZDerivedKeyKind kind,
                                        TQZConfigElementSequenceWriterWrapper* owner)
      : fTarget(std::move(target)), fBaseItems(std::move(baseItems)), fKind(kind), fOwner(owner) {}
  ~TQZConfigWriterSequenceElementWrapper() override {
    try {
      Finish();
    } catch (...) {
    }
  }

  void Finish() {
    if (fFinished) return;
    fFinished = true;
    // Only after a match is fTarget a wrapper made by this item. Otherwise it is the element given
    // by the target, and finishing that is up to whoever made it.
    if (fMatched)
      if (auto w = fTarget.As<IQZConfigWriterElementWrapper>()) w->Flush();
  }
  // Called by the owner's destructor. The owner is held as a plain pointer, so an item that
  // outlives it must stop reporting claims to it.
  void Orphan() noexcept { fOwner = nullptr; }

  std::string get_Name() override { return fTarget->get_Name(); }
  Ref<IQZConfigSchemeType> get_SchemeType() override { return fTarget->get_SchemeType(); }
  Ref<IQZConfigSchemeElement> get_SchemeElement() override { return fTarget->get_SchemeElement(); }
  void WriteBoolean(std::string_view n, bool v) override { fTarget->WriteBoolean(n, v); }
  void WriteDateTime(std::string_view n, TDateTime v) override { fTarget->WriteDateTime(n, v); }
  void WriteFloat(std::string_view n, double v) override { fTarget->WriteFloat(n, v); }
  void WriteNativeInt(std::string_view n, int64_t v) override { fTarget->WriteNativeInt(n, v); }
  void WriteInt32(std::string_view n, int32_t v) override {
    // The first write of ID or __baseID decides the base item. Suppose ID = 7 is written and the
    // base has an item 7: Resolve stores __derived = true and __baseID = 7 and wraps the target,
    // and the write below is then dropped as equal to the base. Without an item 7 it stores
    // __derived = false and the write below stores ID = 7. A caller that writes __baseID itself
    // only triggers the lookup.
    if (fKind == TQZDerivedKeyKind::ID && !fResolved && (n == "ID" || n == SBaseIDKey)) {
      Ref<IQZConfigReaderElement> found;
      for (const auto& bi : *fBaseItems)
        if (DerivedKeyID(bi.get()) == v) {
          found = bi;
          break;
        }
      Resolve(
          n == "ID", found, [&](IQZConfigWriterElement* t) { t->WriteInt32(SBaseIDKey, v); },
          TGUID{}, {}, v);
    }
    fTarget->WriteInt32(n, v);
  }
  void WriteInt64(std::string_view n, int64_t v) override { fTarget->WriteInt64(n, v); }
  void WriteString(std::string_view n, std::string_view v) override {
    // Works like the ID case, but the names are compared with SameKeyName and not byte by byte.
    // When the base name matches without being identical, the write below still stores the new
    // spelling, next to the base key that Resolve wrote.
    if (fKind == TQZDerivedKeyKind::Name && !fResolved && (n == "Name" || n == SBaseNameKey)) {
      Ref<IQZConfigReaderElement> found;
      for (const auto& bi : *fBaseItems)
        if (SameKeyName(DerivedKeyName(bi.get()), v)) {
          found = bi;
          break;
        }
      Resolve(
          n == "Name", found, [&](IQZConfigWriterElement* t) { t->WriteString(SBaseNameKey, v); },
          TGUID{}, v, 0);
    }
    fTarget->WriteString(n, v);
  }
  void WriteChar(std::string_view n, char v) override { fTarget->WriteChar(n, v); }
  void WriteEnum(std::string_view n, int32_t v) override { fTarget->WriteEnum(n, v); }
  void WriteSet(std::string_view n, uint64_t v) override { fTarget->WriteSet(n, v); }
  void WriteGuid(std::string_view n, const TGUID& v) override {
    // Same scheme for Guid keys. If several base items share a key, the first one in the base
    // order is taken.
    if (fKind == TQZDerivedKeyKind::Guid && !fResolved && (n == "Guid" || n == SBaseGuidKey)) {
      Ref<IQZConfigReaderElement> found;
      for (const auto& bi : *fBaseItems)
        if (DerivedKeyGuid(bi.get()) == v) {
          found = bi;
          break;
        }
      Resolve(
          n == "Guid", found, [&](IQZConfigWriterElement* t) { t->WriteGuid(SBaseGuidKey, v); }, v,
          {}, 0);
    }
    fTarget->WriteGuid(n, v);
  }
  void WriteVariant(std::string_view n, const Variant& v, TQZDataType dt) override {
    fTarget->WriteVariant(n, v, dt);
  }
  // A list fetched before the key was written belongs to the plain target and compares nothing.
  // One fetched after a match comes from the comparing wrapper.
  Ref<IQZConfigWriterElements> GetWriterElements() override { return fTarget->get_Elements(); }
  bool get_Flag() override { return fTarget->get_Flag(); }
  void WriteValue(const Variant& v) override { fTarget->WriteValue(v); }
  void WriteChildValue(std::string_view n, const Variant& v) override {
    fTarget->WriteChildValue(n, v);
  }
// Generates the span and the array interface overload of each method. Guid arrays and the typed
// variant arrays have other signatures and are written out below.
#define QZ_FORWARD_ARRAY(Method, T)                                                         \
  void Method(std::string_view n, std::span<const T> v) override { fTarget->Method(n, v); } \
  void Method(std::string_view n, IArray<T>* v) override { fTarget->Method(n, v); }
  QZ_FORWARD_ARRAY(WriteBooleanArray, bool)
  QZ_FORWARD_ARRAY(WriteByteArray, uint8_t)
  QZ_FORWARD_ARRAY(WriteNativeIntArray, int64_t)
  QZ_FORWARD_ARRAY(WriteIntegerArray, int32_t)
  QZ_FORWARD_ARRAY(WriteFloatArray, double)
  QZ_FORWARD_ARRAY(WriteStringArray, std::string)
  QZ_FORWARD_ARRAY(WriteVariantArray, Variant)
#undef QZ_FORWARD_ARRAY
  void WriteGuidArray(std::string_view n, std::span<const TGUID> v) override {
    fTarget->WriteGuidArray(n, v);
  }
  void WriteVariantArray(std::string_view n, TQZDataType dt, std::span<const Variant> v) override {
    fTarget->WriteVariantArray(n, dt, v);
  }
  void WriteVariantArray(std::string_view n, std::span<const TQZDataType> dts,
                         std::span<const Variant> v) override {
    fTarget->WriteVariantArray(n, dts, v);
  }
  void WriteVariantArray(std::string_view n, TQZDataType dt, IArray<Variant>* v) override {
    fTarget->WriteVariantArray(n, dt, v);
  }
  void WriteVariantArray(std::string_view n, IArray<TQZDataType>* dts,
                         IArray<Variant>* v) override {
    fTarget->WriteVariantArray(n, dts, v);
  }
  void WriteObject(IQZConfigPersist* persist) override {
    if (persist) persist->Save(this);
  }

 protected:
  // The interface for reading base values is not implemented here but handed on to the current
  // target. After a match the target is a comparing wrapper, which offers it. The pointer returned
  // then belongs to that wrapper and not to this item.
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override {
    HRESULT hr = TQZImplements::DoQueryInterface(iid, obj);
    if (hr == S_OK || !(iid == IQZConfigDerivedWriterElement::IID) || !fTarget) return hr;
    return fTarget->QueryInterface(iid, obj);
  }

 private:
  template <class WriteBaseKey>
  void Resolve(bool ownKey, const Ref<IQZConfigReaderElement>& found, WriteBaseKey writeBaseKey,
               const TGUID& guid, std::string_view name, int32_t id) {
    // __derived is written only when the item wrote its own key. A caller that writes a base key
    // directly sets the other bookkeeping values itself.
    if (ownKey) fTarget->WriteBoolean(SDerivedKey, static_cast<bool>(found));
    // Set even when no base item was found, so later writes of the key pass straight through and
    // the item cannot change its base halfway.
    fResolved = true;
    if (!found) return;
    // The base key goes to the plain target before that is wrapped, so it is stored whatever the
    // base holds under this name.
    if (ownKey) writeBaseKey(fTarget.get());
    // If ElementsMatch rejects the pair, the item stays on the plain target and is stored in full,
    // although it still refers to the base item.
    fMatched = ElementsMatch(found.get(), fTarget.get());
    if (fMatched)
      fTarget = Ref<IQZConfigWriterElement>(Make<TQZConfigWriterElementWrapper>(fTarget, found));
    // The claim is reported even when the elements did not match. Otherwise the owner would write
    // a deletion entry for a base item that this item refers to.
    if (fOwner) fOwner->BaseFound(guid, name, id);
  }

  Ref<IQZConfigWriterElement> fTarget;
  TBaseItems fBaseItems;
  TQZDerivedKeyKind fKind;
  TQZConfigElementSequenceWriterWrapper* fOwner;  // not counted: the owner holds this item
  bool fResolved = false;
  bool fMatched = false;
  bool fFinished = false;
};

void FinishChild(TChildWrapper& child) {
  if (child.Element) child.Element->Flush();
  if (child.Sequence) child.Sequence->Flush();
  if (child.Item) child.Item->Finish();
}

// ---------------------------------------------------------------------------------------

TQZConfigWriterElementWrapper::~TQZConfigWriterElementWrapper() {
  // An exception must not leave a destructor, so an error in this late Flush is lost.
  // SaveDerivedWith calls Flush itself, which lets errors reach its caller.
  try {
    Flush();
  } catch (...) {
  }
}

TQZConfigWriterElementsWrapper* TQZConfigWriterElementWrapper::Children() {
  if (!fElements) {
    // The list of base children is taken once, at this moment. With no base the list wrapper is
    // still made and only passes calls on to the target.
    Ref<IQZConfigReaderElements> base = fBase ? fBase->get_Elements() : nullptr;
    fElements = Make<TQZConfigWriterElementsWrapper>(fTarget->get_Elements(), base);
  }
  return fElements.get();
}

Ref<IQZConfigWriterElements> TQZConfigWriterElementWrapper::GetWriterElements() {
  return Ref<IQZConfigWriterElements>(Children());
}

void TQZConfigWriterElementWrapper::MarkKept(std::string_view name) { Children()->MarkKept(name); }

void TQZConfigWriterElementWrapper::Rebase(IUnknown* newBase) {
  Ref<IQZConfigReaderElement> nb = Ref<IUnknown>(newBase).As<IQZConfigReaderElement>();
  if (!nb) return;
  // A second base does not replace the first: the two are combined by WrapDerivedReader, with the
  // current base as the upper layer. An object that is not a reader element changes nothing. A
  // list wrapper that already exists keeps the base list it was made with.
  fBase = fBase ? WrapDerivedReader(fBase.get(), nb.get()) : nb;
}

void TQZConfigWriterElementWrapper::Flush() {
  if (fFlushed) return;
  // Set before the work starts, so a Flush that throws is not repeated by the destructor and
  // entries are not written twice.
  fFlushed = true;
  bool baseHasChildren = false;
  if (fBase)
    if (Ref<IQZConfigReaderElements> b = fBase->get_Elements())
      baseHasChildren = b->get_Count() > 0;
  // A list wrapper is needed even if the caller never opened the children: when the base has some,
  // they all have to get deletion entries. With no base children and no list in use, the target's
  // list is not requested at all.
  if (baseHasChildren || fElements) Children()->Flush();
}

// ---------------------------------------------------------------------------------------

Ref<IQZConfigSchemeElement> TQZConfigWriterElementsWrapper::DeclarationOf(std::string_view name) {
  Ref<IQZConfigSchemeElements> els = fTarget->get_SchemeElements();
  if (!els) return nullptr;
  // The owning type is asked first; the list itself is searched only when it has no owner.
  if (Ref<IQZConfigSchemeType> owner = els->get_SchemeType()) return owner->FindElement(name);
  return els->FindItem(name);
}

Ref<IQZConfigWriterElement> TQZConfigWriterElementsWrapper::AddEx(std::string_view name, bool flag,
                                                                  IQZConfigSchemeType* schemeType,
                                                                  bool keepSchemeType) {
  // The previous child writes its deletion entries now, before the new child is added to the
  // target.
  FinishLast();
  Ref<IQZConfigReaderElement> baseChild = fBase ? fBase->FindItem(name) : nullptr;
  // The declaration comes from the base child if there is one, otherwise from the target's scheme.
  // It decides between storing a difference and storing the element whole.
  Ref<IQZConfigSchemeElement> decl =
      baseChild ? baseChild->get_SchemeElement() : DeclarationOf(name);
  const bool atomic = decl && decl->get_Atomic();
  Ref<IQZConfigSchemeType> type;
  if (atomic) {
    // An atomic child is stored whole or not at all, so it uses the ordinary type and not a
    // derived one. keepSchemeType turns this replacement off for callers that pass a type which is
    // already final.
    type = schemeType ? Ref<IQZConfigSchemeType>(schemeType) : decl->get_SchemeType();
    if (!keepSchemeType && type)
      if (Ref<IQZConfigSchemeType> u = UnderlyingSchemeType(type.get())) type = u;
  } else if (schemeType) {
    // A type that is already derived comes back unchanged, so passing one does not add a second
    // suffix.
    type = GetDerivedSchemeType(schemeType);
  }
  Ref<IQZConfigWriterElement> child = fTarget->Add(name, flag, type.get());
  // Only a non-atomic child with a matching base child is written as a difference. An atomic child
  // is returned unwrapped and written in full here; if it equals the base, Prune takes it out
  // later.
  if (baseChild && !atomic && ElementsMatch(baseChild.get(), child.get())) {
    auto w = Make<TQZConfigWriterElementWrapper>(child, baseChild);
    // A bookkeeping key is not compared with the base, so this reaches the target even if the base
    // child has the same value.
    w->WriteBoolean(SDerivedKey, true);
    fChildren.push_back({w, nullptr, nullptr});
    return Ref<IQZConfigWriterElement>(w);
  }
  return child;
}

Ref<IQZConfigWriterElement> TQZConfigWriterElementsWrapper::FindWriter(std::string_view name) {
  // The wrappers are searched before the target. Returning the target's own element for a wrapped
  // child would let writes go past the comparison. For a collection the first wrapped item answers
  // to the name.
  for (TChildWrapper& c : fChildren) {
    if (c.Element && c.Element->get_Name() == name) return Ref<IQZConfigWriterElement>(c.Element);
    if (c.Sequence)
      if (Ref<IQZConfigWriterElement> first = c.Sequence->FirstItem())
        if (first->get_Name() == name) return first;
  }
  return fTarget->FindItem(name);
}

Ref<IQZConfigElementSequenceWriter> TQZConfigWriterElementsWrapper::WriterSequence(
    std::string_view name) {
  FinishLast();
  Ref<IQZConfigElementSequenceWriter> targetSeq = fTarget->GetSequence(name);
  Ref<IQZConfigElementSequenceReader> baseSeq = fBase ? fBase->GetSequence(name) : nullptr;
  // Without a base collection there is nothing to compare, so the caller works with the target's
  // sequence directly and no entry is added to fChildren.
  if (!baseSeq || !targetSeq) return targetSeq;
  Ref<IQZConfigSchemeType> itemType;
  // The item type in the base scheme determines by which key the items are paired. If it cannot be
  // found, DerivedKeyKind is asked with null.
  if (Ref<IQZConfigSchemeElements> els = fBase->get_SchemeElements())
    if (Ref<IQZConfigSchemeType> owner = els->get_SchemeType())
      if (Ref<IQZConfigSchemeElement> decl = owner->FindElement(name))
        itemType = decl->get_SchemeType();
  auto w = Make<TQZConfigElementSequenceWriterWrapper>(targetSeq, baseSeq.get(),
                                                       DerivedKeyKind(itemType.get()));
  fChildren.push_back({nullptr, w, nullptr});
  return Ref<IQZConfigElementSequenceWriter>(w);
}

void TQZConfigWriterElementsWrapper::Flush() {
  if (fFlushed) return;
  fFlushed = true;
  // The last child is finished first, so a collection that was opened but left empty has its
  // deletion entries in the target before the search below looks for it.
  FinishLast();
  if (!fBase) return;
  std::unordered_set<std::string> sequences;
  const int32_t n = fBase->get_Count();
  for (int32_t i = 0; i < n; ++i) {
    Ref<IQZConfigReaderElement> bc = fBase->getItem(i);
    const std::string name = bc->get_Name();
    // Children that were kept or written need nothing. A collection with at least one entry in the
    // target is skipped too, since its own wrapper has already dealt with the missing items.
    if (fKeptNames.count(name) || fTarget->FindItem(name)) continue;
    Ref<IQZConfigSchemeElement> decl = bc->get_SchemeElement();
    if (!decl || !decl->get_IsSequence()) {
      Ref<IQZConfigSchemeType> t = bc->get_SchemeType();
      Ref<IQZConfigSchemeType> dt = t ? GetDerivedSchemeType(t.get()) : nullptr;
      Ref<IQZConfigWriterElement> entry = fTarget->Add(name, dt.get());
      // The entry holds just the __deleted mark, under the name of the base child and with the
      // derived form of its type.
      entry->WriteBoolean(SDeletedKey, true);
    } else if (sequences.insert(name).second) {
      // A collection that was not written is opened with no items and flushed at once, which gives
      // one deletion entry per base item. The set of names makes this happen once, although the
      // base lists the name once for each item.
      Ref<IQZConfigElementSequenceWriter> seq = WriterSequence(name);
      // WriterSequence may have returned the target's own sequence without adding a wrapper. The
      // identity check keeps an unrelated last child from being flushed in its place.
      if (!fChildren.empty() && fChildren.back().Sequence &&
          static_cast<IQZConfigElementSequenceWriter*>(fChildren.back().Sequence.get()) ==
              seq.get())
        fChildren.back().Sequence->Flush();
    }
  }
}

// ---------------------------------------------------------------------------------------

TQZConfigElementSequenceWriterWrapper::TQZConfigElementSequenceWriterWrapper(
    Ref<IQZConfigElementSequenceWriter> target, IQZConfigElementSequenceReader* baseSeq,
    TQZDerivedKeyKind kind)
    : fTarget(std::move(target)), fKind(kind) {
  // The base items are read into a list up front, because each written item may need to search all
  // of them and the reader only moves forward.
  auto items = std::make_shared<std::vector<Ref<IQZConfigReaderElement>>>();
  while (baseSeq->MoveNext()) items->push_back(baseSeq->get_Current());
  fBaseItems = std::move(items);
}

TQZConfigElementSequenceWriterWrapper::~TQZConfigElementSequenceWriterWrapper() {
  try {
    Flush();
  } catch (...) {
  }
  // This comes after Flush, which may still finish the last item. From here on, items that are
  // still in use elsewhere no longer point to this object.
  for (TChildWrapper& c : fChildren)
    if (c.Item) c.Item->Orphan();
}

// Gives the first wrapped item, or null if there is none. Items that were returned unwrapped are
// not in the list.
Ref<IQZConfigWriterElement> TQZConfigElementSequenceWriterWrapper::FirstItem() {
  if (fChildren.empty()) return nullptr;
  const TChildWrapper& c = fChildren.front();
  if (c.Element) return Ref<IQZConfigWriterElement>(c.Element);
  return Ref<IQZConfigWriterElement>(c.Item);
}

Ref<IQZConfigWriterElement> TQZConfigElementSequenceWriterWrapper::Add(
    bool flag, IQZConfigSchemeType* schemeType) {
  FinishLast();
  Ref<IQZConfigSchemeType> type = schemeType ? GetSequenceDerivedSchemeType(schemeType) : nullptr;
  Ref<IQZConfigWriterElement> item = fTarget->Add(flag, type.get());
  // For a keyed collection the base item is not known yet. The item wrapper looks for it when the
  // key is written and then reports back through BaseFound.
  if (fKind != TQZDerivedKeyKind::Position) {
    auto w = Make<TQZConfigWriterSequenceElementWrapper>(item, fBaseItems, fKind, this);
    fChildren.push_back({nullptr, nullptr, w});
    return Ref<IQZConfigWriterElement>(w);
  }
  // With two base items and three written ones, items 0 and 1 get __derived = true and item 2 gets
  // false and is stored in full.
  const bool hasBase = fPosition < fBaseItems->size();
  item->WriteBoolean(SDerivedKey, hasBase);
  Ref<IQZConfigWriterElement> result = item;
  if (hasBase) {
    ++fMatchedCount;
    const Ref<IQZConfigReaderElement>& bi = (*fBaseItems)[fPosition];
    // An item whose base does not match is written in full, but the position still counts as
    // claimed, so the base item is not deleted.
    if (ElementsMatch(bi.get(), item.get())) {
      auto w = Make<TQZConfigWriterElementWrapper>(item, bi);
      fChildren.push_back({w, nullptr, nullptr});
      result = Ref<IQZConfigWriterElement>(w);
    }
  }
  ++fPosition;
  return result;
}

// Each base item may be claimed by one written item only. A second claim of the same key raises an
// error, since two stored entries would otherwise refer to one base item.
void TQZConfigElementSequenceWriterWrapper::BaseFound(const TGUID& guid, std::string_view name,
                                                      int32_t id) {
  switch (fKind) {
    case TQZDerivedKeyKind::Guid:
      if (!fGuidKeys.insert(guid).second)
        CreateSenderErrorFmt(this, SDuplicateDerivedGuid, {GuidKeyText(guid)})->Raise();
      break;
    case TQZDerivedKeyKind::Name:
      // The folded name is stored, so two spellings that fold to the same text count as the same
      // key here and in Flush.
      if (!fNameKeys.insert(FoldKeyName(name)).second)
        CreateSenderErrorFmt(this, SDuplicateDerivedName, {name})->Raise();
      break;
    case TQZDerivedKeyKind::ID:
      if (!fIDKeys.insert(id).second)
        CreateSenderErrorFmt(this, SDuplicateDerivedID, {id})->Raise();
      break;
    case TQZDerivedKeyKind::Position:
      return;
  }
  ++fMatchedCount;
}

void TQZConfigElementSequenceWriterWrapper::Flush() {
  if (fFlushed) return;
  fFlushed = true;
  FinishLast();
  if (fMatchedCount == fBaseItems->size()) return;
  // Makes a deletion entry without a scheme type of its own. It carries both marks; for keyed
  // collections the loop then adds the key of the base item to it.
  auto deletion = [this] {
    Ref<IQZConfigWriterElement> e = fTarget->Add(true, nullptr);
    e->WriteBoolean(SDerivedKey, true);
    e->WriteBoolean(SDeletedKey, true);
    return e;
  };
  for (size_t i = 0; i < fBaseItems->size(); ++i) {
    IQZConfigReaderElement* bi = (*fBaseItems)[i].get();
    switch (fKind) {
      case TQZDerivedKeyKind::Guid: {
        const TGUID k = DerivedKeyGuid(bi);
        if (!fGuidKeys.count(k)) deletion()->WriteGuid(SBaseGuidKey, k);
        break;
      }
      case TQZDerivedKeyKind::Name: {
        const std::string k = DerivedKeyName(bi);
        if (!fNameKeys.count(FoldKeyName(k))) deletion()->WriteString(SBaseNameKey, k);
        break;
      }
      case TQZDerivedKeyKind::ID: {
        const int32_t k = bi->ReadInt32("ID");
        if (!fIDKeys.count(k)) deletion()->WriteInt32(SBaseIDKey, k);
        break;
      }
      case TQZDerivedKeyKind::Position:
        // Unclaimed positions always lie at the end. With three base items and one written item,
        // fMatchedCount is 1 and entries are added for positions 1 and 2, directly after the
        // written item. Their place in the collection stands in for a key.
        if (i >= fMatchedCount) deletion();
        break;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Saving: run the save through the wrappers into a temporary tree, then prune it.

// Linear-scan limits of the base lookup while pruning, by key kind.
constexpr size_t kScanLimit[] = {20, 6, 20, SIZE_MAX};

using TRemoved = std::unordered_set<const TQZConfigElement*>;

bool HasAssigned(TQZConfigElement* e, std::string_view name) {
  // The type is checked first, so IsAssigned is asked only about attributes that the type
  // declares.
  Ref<IQZConfigSchemeType> t = e->get_SchemeType();
  return t && t->FindAttribute(name) && e->IsAssigned(name);
}

// The base items of one collection, looked up by the items of the stored collection.
class TBaseItemCache {
 public:
  Ref<IQZConfigReaderElement> Find(TQZConfigElement* owner, int32_t index, TQZConfigElement* c,
                                   IQZConfigReaderElement* base) {
    const TQZDerivedKeyKind kind = DerivedKeyKind(c->get_SchemeType().get());
    // The list is rebuilt when the collection name or the key kind changes. The owner and the base
    // are not checked, so a cache serves a single pair of them; Prune makes a new one on each
    // call.
    if (!fValid || c->Name() != fName || kind != fKind) Rebuild(owner, c, base, kind);
    switch (kind) {
      case TQZDerivedKeyKind::Guid: {
        const TGUID k = DerivedKeyGuid(c);
        if (fIndexed) {
          auto it = fGuids.find(k);
          return it == fGuids.end() ? nullptr : it->second;
        }
        for (const auto& bi : fItems)
          if (DerivedKeyGuid(bi.get()) == k) return bi;
        return nullptr;
      }
      case TQZDerivedKeyKind::Name: {
        const std::string k = DerivedKeyName(c);
        if (fIndexed) {
          auto it = fNames.find(FoldKeyName(k));
          return it == fNames.end() ? nullptr : it->second;
        }
        for (const auto& bi : fItems)
          if (SameKeyName(DerivedKeyName(bi.get()), k)) return bi;
        return nullptr;
      }
      case TQZDerivedKeyKind::ID: {
        const int32_t k = DerivedKeyID(c);
        if (fIndexed) {
          auto it = fIDs.find(k);
          return it == fIDs.end() ? nullptr : it->second;
        }
        for (const auto& bi : fItems)
          if (DerivedKeyID(bi.get()) == k) return bi;
        return nullptr;
      }
      case TQZDerivedKeyKind::Position: {
        // The index counts all children of the owner, so the place of the collection's first item
        // is subtracted. With children A, Item, Item the offset is 1, and the child at index 2 is
        // paired with base item 1. This relies on the items of a collection standing together.
        const int64_t p = static_cast<int64_t>(index) - fOffset;
        if (p >= 0 && p < static_cast<int64_t>(fItems.size())) return fItems[p];
        return nullptr;
      }
    }
    return nullptr;
  }

 private:
  void Rebuild(TQZConfigElement* owner, TQZConfigElement* c, IQZConfigReaderElement* base,
               TQZDerivedKeyKind kind) {
    fValid = true;
    fName = c->Name();
    fKind = kind;
    fItems.clear();
    fGuids.clear();
    fNames.clear();
    fIDs.clear();
    fIndexed = false;
    fOffset = 0;
    Ref<IQZConfigReaderElements> list = base->get_Elements();
    Ref<IQZConfigElementSequenceReader> seq = list ? list->GetSequence(fName) : nullptr;
    if (seq)
      while (seq->MoveNext()) fItems.push_back(seq->get_Current());
    // The limits are looked up by the numeric value of the key kind, so their order has to follow
    // that enumeration. A limit of 20 means that 20 items are scanned one by one and 21 get an
    // index.
    if (fItems.size() > kScanLimit[static_cast<size_t>(kind)]) {
      fIndexed = true;
      // try_emplace leaves an existing entry alone, so the first of several items with equal keys
      // wins, just as in the linear search.
      for (const auto& bi : fItems) switch (kind) {
          case TQZDerivedKeyKind::Guid:
            fGuids.try_emplace(DerivedKeyGuid(bi.get()), bi);
            break;
          case TQZDerivedKeyKind::Name:
            fNames.try_emplace(FoldKeyName(DerivedKeyName(bi.get())), bi);
            break;
          case TQZDerivedKeyKind::ID:
            fIDs.try_emplace(DerivedKeyID(bi.get()), bi);
            break;
          case TQZDerivedKeyKind::Position:
            break;
        }
      // Once indexed, the items are reached only through the maps. Lookup by position reads fItems
      // and must therefore never be switched to an index.
      fItems.clear();
    }
    if (kind == TQZDerivedKeyKind::Position) {
      TQZConfigElements* els = owner->Elements();
      for (int32_t i = 0; i < els->Count(); ++i)
        if (els->ItemAt(i)->Name() == fName) {
          fOffset = i;
          break;
        }
    }
  }

  bool fValid = false;
  std::string fName;
  TQZDerivedKeyKind fKind = TQZDerivedKeyKind::Position;
  bool fIndexed = false;
  int64_t fOffset = 0;
  std::vector<Ref<IQZConfigReaderElement>> fItems;
  std::unordered_map<TGUID, Ref<IQZConfigReaderElement>, TQZGuidHash> fGuids;
  std::unordered_map<std::string, Ref<IQZConfigReaderElement>> fNames;
  std::unordered_map<int32_t, Ref<IQZConfigReaderElement>> fIDs;
};

// Removes (marks removed) children equal to their base counterparts.
void Prune(TQZConfigElement* e, IQZConfigReaderElement* base, TRemoved& removed) {
  // Goes through the stored children and their base counterparts in parallel. Children are only
  // marked and stay in the tree, so the indexes used for pairing by position remain correct.
  TQZConfigElements* list = e->Elements();
  if (!list || !base) return;
  TBaseItemCache cache;
  Ref<IQZConfigReaderElements> baseList = base->get_Elements();
  for (int32_t i = list->Count() - 1; i >= 0; --i) {
    TQZConfigElement* c = list->ItemAt(i);
    if (removed.count(c)) continue;
    Ref<IQZConfigSchemeElement> decl = c->get_SchemeElement();
    Ref<IQZConfigReaderElement> f;
    if (!decl || !decl->get_IsSequence())
      f = baseList ? baseList->FindItem(c->Name()) : nullptr;
    else
      f = cache.Find(e, i, c, base);
    // A child without a counterpart is new and stays in full.
    if (!f) continue;
    // Only atomic children are removed here, and only when they equal the base as a whole. Other
    // children are searched further down; whether they have become empty is decided in
    // RemoveEmptyDerived.
    if (decl && decl->get_Atomic()) {
      if (c->IsEqual(f.get())) removed.insert(c);
    } else {
      Prune(c, f.get(), removed);
    }
  }
}

// True when an entry says nothing beyond which base item it belongs to. The depth limit ends the
// walk even if the chain of base types were to loop.
bool IsEmptyEntry(TQZConfigElement* e, const TRemoved& removed) {
  int32_t guard = 0;
  for (Ref<IQZConfigSchemeType> t = e->get_SchemeType(); t && guard < kConfigMaxDepth;
       t = t->get_BaseType(), ++guard) {
    Ref<IQZConfigSchemeAttributes> attrs = t->get_Attributes();
    for (int32_t i = 0, n = attrs ? attrs->get_Count() : 0; i < n; ++i) {
      const std::string name = attrs->getItem(i)->get_Name();
      if (name == SDerivedKey || IsBaseKey(name)) continue;
      if (e->IsAssigned(name)) return false;
    }
  }
  TQZConfigElements* list = e->Elements();
  for (int32_t i = 0, n = list ? list->Count() : 0; i < n; ++i) {
    TQZConfigElement* c = list->ItemAt(i);
    // Children marked as removed no longer count, and the remaining ones may be there as long as
    // they are empty themselves.
    if (!removed.count(c) && !IsEmptyEntry(c, removed)) return false;
  }
  return true;
}

// Marks derived entries that hold no difference. An entry can go because a missing entry means
// "unchanged": deleted base items have entries of their own.
void RemoveEmptyDerived(TQZConfigElement* e, TRemoved& removed) {
  TQZConfigElements* list = e->Elements();
  for (int32_t i = (list ? list->Count() : 0) - 1; i >= 0; --i) {
    TQZConfigElement* c = list->ItemAt(i);
    if (removed.count(c)) continue;
    bool positional = false;
    if (HasAssigned(c, SBaseGuidKey) || HasAssigned(c, SBaseNameKey) ||
        HasAssigned(c, SBaseIDKey)) {
      positional = false;
    } else if (HasAssigned(c, SDerivedKey) && c->ReadBoolean(SDerivedKey)) {
      Ref<IQZConfigSchemeType> t = c->get_SchemeType();
      // The type declares base keys, so this is a collection item, but none of them is set: the
      // item is paired by position. Removing it would shift the items after it. If item 0 is
      // unchanged and item 1 is not, item 1 would be read against base item 0.
      positional = t && (t->FindAttribute(SBaseGuidKey) || t->FindAttribute(SBaseNameKey) ||
                         t->FindAttribute(SBaseIDKey));
    } else {
      // An entry that refers to no base is new content. It is left alone with everything below it,
      // even if it is empty.
      continue;
    }
    // The children go first, since an entry often becomes empty only when they are gone. An item
    // with just __baseID = 3 and a child holding only __derived loses the child and is then
    // removed itself.
    RemoveEmptyDerived(c, removed);
    if (!positional && IsEmptyEntry(c, removed)) removed.insert(c);
  }
}

// Saves the pruned temporary element: its assigned attributes and the children left.
class TQZPrunedElementCopy final
    : public TQZImplements<TQZCustomInterfacedObject, IQZConfigPersist> {
  // Holds plain pointers to the element and the set of removed children, so both have to outlive
  // it. In SaveDerivedWith they are locals declared before it.
  QZ_CLASS(TQZPrunedElementCopy, TQZCustomInterfacedObject)

 public:
  TQZPrunedElementCopy(TQZConfigElement* element, const TRemoved* removed)
      : fElement(element), fRemoved(removed) {}
  void Load(IQZConfigReaderElement*) override {}
  void Save(IQZConfigWriterElement* writer) override { Copy(fElement, writer); }

 private:
  void Copy(TQZConfigElement* e, IQZConfigWriterElement* w) {
    int32_t guard = 0;
    std::unordered_set<std::string> seen;
    for (Ref<IQZConfigSchemeType> t = e->get_SchemeType(); t && guard < kConfigMaxDepth;
         t = t->get_BaseType(), ++guard) {
      Ref<IQZConfigSchemeAttributes> attrs = t->get_Attributes();
      for (int32_t i = 0, n = attrs ? attrs->get_Count() : 0; i < n; ++i) {
        Ref<IQZConfigSchemeAttribute> a = attrs->getItem(i);
        const std::string name = a->get_Name();
        // The walk starts at the most derived type, so when a base type declares the same name
        // again, the first declaration supplies the data type and the value is written once.
        // Unassigned attributes are left out, which keeps them inherited.
        if (!seen.insert(name).second || !e->IsAssigned(name)) continue;
        CopyAttribute(e, w, name, a->get_DataType());
      }
    }
    TQZConfigElements* list = e->Elements();
    if (!list) return;
    // One sequence writer per collection name, used for all items of that collection.
    std::unordered_map<std::string, Ref<IQZConfigElementSequenceWriter>> sequences;
    Ref<IQZConfigWriterElements> target;
    for (int32_t i = 0; i < list->Count(); ++i) {
      TQZConfigElement* c = list->ItemAt(i);
      if (fRemoved->count(c)) continue;
      // The target's child list is requested only when a child is really left to copy.
      if (!target) target = w->get_Elements();
      Ref<IQZConfigSchemeElement> decl = c->get_SchemeElement();
      Ref<IQZConfigSchemeType> type = c->get_SchemeType();
      Ref<IQZConfigWriterElement> copy;
      if (decl && decl->get_IsSequence()) {
        auto it = sequences.find(c->Name());
        if (it == sequences.end())
          it = sequences.emplace(c->Name(), target->GetSequence(c->Name())).first;
        // A collection that the target does not know raises an error, because its items would
        // otherwise be lost without notice.
        if (!it->second)
          CreateSenderErrorFmt(this, "Schema element with \"%s\" name was not found.", {c->Name()})
              ->Raise();
        copy = it->second->Add(type.get());
      } else {
        // The types in the temporary tree are already the final ones, derived or ordinary, so the
        // target is told to keep them.
        copy = target->AddEx(c->Name(), true, type.get(), true);
      }
      Copy(c, copy.get());
    }
  }

  TQZConfigElement* fElement;
  const TRemoved* fRemoved;
};

}  // namespace

// ---------------------------------------------------------------------------------------

Ref<IQZConfigWriterElement> WrapDerivedWriter(IQZConfigWriterElement* writer,
                                              IQZConfigReaderElement* base) {
  Ref<IQZConfigWriterElement> w(writer);
  // A writer that is already wrapped gets the further base added and is returned itself, so values
  // are not compared by two nested wrappers.
  if (auto wrapper = w.As<IQZConfigElementWrapper>()) {
    wrapper->Rebase(base);
    return w;
  }
  return Ref<IQZConfigWriterElement>(
      Make<TQZConfigWriterElementWrapper>(w, Ref<IQZConfigReaderElement>(base)));
}

void SaveDerived(IQZConfigPersist* persist, IQZConfigReaderElement* base,
                 IQZConfigWriterElement* writer) {
  // The reference keeps the object alive until the whole save is over.
  Ref<IQZConfigPersist> p(persist);
  SaveDerivedWith([&p](IQZConfigWriterElement* w) { p->Save(w); }, base, writer);
}

void SaveDerivedWith(const TQZConfigWriteProc& writeProc, IQZConfigReaderElement* base,
                     IQZConfigWriterElement* writer) {
  Ref<IQZConfigWriterElement> target(writer);
  // The writer is part of a derived save that is already running. Writing through it is enough
  // here: its maker flushes it, and the outermost call does the pruning for the whole tree.
  if (target.As<IQZConfigWriterElementWrapper>()) {
    Ref<IQZConfigWriterElement> w = WrapDerivedWriter(writer, base);
    writeProc(w.get());
    return;
  }
  Ref<IQZConfigSchemeType> type = writer->get_SchemeType();
  Ref<IQZConfigSchemeElement> decl = writer->get_SchemeElement();
  // The temporary tree gets the type and the declaration of the real writer, so derived types and
  // key kinds come out the same in both.
  Ref<IQZConfigScheme> scheme = CreateScheme("ConfigElement", type.get());
  Ref<TQZConfig> temp = Make<TQZConfig>(scheme.get());
  // Clears the temporary configuration on every way out, including an exception thrown by the
  // object being saved. It is declared before the element and the copy, so it runs after they are
  // released.
  struct TDisposeTemp {
    TQZConfig* Config;
    ~TDisposeTemp() { Config->Clear(); }
  } disposeTemp{temp.get()};
  Ref<TQZConfigElement> e(temp->Elements()->CreateElement("ConfigElement", type.get(), decl.get()));
  {
    Ref<IQZConfigWriterElement> w = WrapDerivedWriter(e.get(), base);
    writeProc(w.get());
    // Flushed explicitly so that errors in the deletion entries reach the caller; the destructor
    // would swallow them. This has to be done before pruning, which needs the complete tree.
    if (auto ww = w.As<IQZConfigWriterElementWrapper>()) ww->Flush();
  }
  TRemoved removed;
  // The order matters: Prune takes out equal atomic children, and only then can RemoveEmptyDerived
  // see which entries have nothing left.
  Prune(e.get(), base, removed);
  RemoveEmptyDerived(e.get(), removed);
  auto copy = Make<TQZPrunedElementCopy>(e.get(), &removed);
  writer->WriteObject(copy.get());
}

}  // namespace qz
