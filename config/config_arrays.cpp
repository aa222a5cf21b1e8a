/*
 * Carries repeated content into and out of a configuration tree in two styles. Element sequences
 * are stepped through or appended one at a time: a reader fixes its run of children when built,
 * and a writer keeps a scheme declaration to add under. Typed arrays move in a single call:
 * ReadArray, ReadArrayInto and WriteArray locate the array element, handle its "Count" and visit
 * its "I" children, while the public methods supply a lambda that converts one item. Reads check
 * the stored count before sizing a container, then walk the items in order, so value i comes from
 * the i-th "I" child.
 */
#include "config/config_arrays.h"

#include <span>
#include <vector>

#include "config/config_values.h"
#include "core/errors/except_utils.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Element sequences.

TQZConfigElementSequenceReader::TQZConfigElementSequenceReader(TQZConfigElements* list,
                                                               std::string_view name)
    : fList(list) {
  // A null list counts as empty: fFirst becomes 0 and fLast -1, so get_Count() gives 0 and
  // MoveNext() fails at once.
  const int64_t n = list ? list->Count() : 0;
  // Starting at n makes a missing name an empty run: the backward scan below is then not entered,
  // and fLast stays at n - 1, one below fFirst.
  fFirst = n;
  for (int64_t i = 0; i < n; ++i) {
    if (list->ItemAt(static_cast<int32_t>(i))->Name() == name) {
      fFirst = i;
      break;
    }
  }
  fLast = fFirst - 1;
  // The scan stops at fFirst at the latest, where the name is known to match. With children Item,
  // Item, Other, Item the run is 0 to 3 and its count is 4.
  for (int64_t i = n - 1; i >= fFirst; --i) {
    if (list->ItemAt(static_cast<int32_t>(i))->Name() == name) {
      fLast = i;
      break;
    }
  }
  // The position already rests on the first element; fAtStart records that MoveNext() has not
  // handed it out yet.
  fCurrent = fFirst;
}

// Gives nil outside the run instead of raising. The run's bounds are fixed at construction while
// the list may have shrunk since, so the position is also compared with the list's present count.
Ref<IQZConfigReaderElement> TQZConfigElementSequenceReader::get_Current() {
  if (!fList || fCurrent < fFirst || fCurrent > fLast || fCurrent >= fList->Count()) return nullptr;
  return Ref<IQZConfigReaderElement>(fList->ItemAt(static_cast<int32_t>(fCurrent)));
}

// The first successful call clears fAtStart without advancing, and later calls step by one. For a
// run 0 to 1 the calls give true at 0, true at 1, then false with fCurrent at 2; further calls
// stop at the first test, so the position does not run on.
bool TQZConfigElementSequenceReader::MoveNext() {
  if (fLast < fCurrent) return false;
  if (fAtStart) {
    fAtStart = false;
    return true;
  }
  ++fCurrent;
  return fLast >= fCurrent;
}

// The name is copied into a string, so the caller's view may end before the writer does. The list
// must not be null, because Add() uses it without a test.
TQZConfigElementSequenceWriter::TQZConfigElementSequenceWriter(TQZConfigElements* list,
                                                               std::string_view name,
                                                               IQZConfigSchemeElement* declaration)
    : fList(list), fName(name), fSchemeElement(declaration) {}

// Short form of the overload below, with the flag set to true.
Ref<IQZConfigWriterElement> TQZConfigElementSequenceWriter::Add(IQZConfigSchemeType* schemeType) {
  return Add(true, schemeType);
}

// The declaration kept since construction goes along with each child, so the scheme is not
// searched again per element. A null schemeType is passed on as it is.
Ref<IQZConfigWriterElement> TQZConfigElementSequenceWriter::Add(bool flag,
                                                                IQZConfigSchemeType* schemeType) {
  return Ref<IQZConfigWriterElement>(
      fList->AddDeclared(fName, flag, schemeType, fSchemeElement.get()));
}

// Returns a reader even when no child bears the name; that reader is simply empty.
Ref<IQZConfigElementSequenceReader> TQZConfigElements::ReaderSequence(std::string_view name) {
  return Ref<IQZConfigElementSequenceReader>(Make<TQZConfigElementSequenceReader>(this, name));
}

Ref<IQZConfigElementSequenceWriter> TQZConfigElements::WriterSequence(std::string_view name) {
  Ref<IQZConfigSchemeElement> decl = FindDeclaration(name);
  // Unlike a read, a write needs the name to be declared, so an undeclared name yields nil here
  // rather than a writer that could not describe its children.
  if (!decl) return nullptr;
  return Ref<IQZConfigElementSequenceWriter>(
      Make<TQZConfigElementSequenceWriter>(this, name, decl.get()));
}

// ---------------------------------------------------------------------------------------
// Typed arrays.

namespace {

// Walks the "I" children of an array element (the children present when it was made).
class TQZConfigSequenceReader {
 public:
  // The name is kept as a view and the list as a plain pointer, so both must outlive the walker.
  // The child count is taken once, here.
  TQZConfigSequenceReader(TQZConfigElements* list, std::string_view name)
      : fList(list), fName(name), fCount(list ? list->Count() : 0) {}
  // Skips children of other names. At the end it parks on fCount, so Current() then asks the list
  // for an index past the last child, and repeated calls do not push the position further.
  bool MoveNext() {
    while (++fCurrent < fCount) {
      if (fList->ItemAt(fCurrent)->Name() == fName) return true;
    }
    fCurrent = fCount;
    return false;
  }
  // The list's index error past the last child.
  TQZConfigElement* Current() const { return fList->ItemAt(fCurrent); }

 private:
  TQZConfigElements* fList;
  std::string_view fName;
  int32_t fCount;
  // One before the first child, because MoveNext() increments before it looks.
  int32_t fCurrent = -1;
};

// The array element of a name: the element itself for an empty name.
TQZConfigElement* FindArrayElement(TQZConfigElement* self, std::string_view name) {
  // With an empty name the caller's element is itself the array and holds "Count" and the "I"
  // items directly.
  if (name.empty()) return self;
  TQZConfigElements* list = self->Elements();
  return list ? list->FindByName(name) : nullptr;
}

// "Count" of an array element, checked against the items it can hold before anything is
// allocated: every value needs an "I" child of its own, so a count above the number of
// children (a damaged or hostile configuration) fails as reading the first missing item would.
int64_t ReadArrayCount(TQZConfigElement* array) {
  const int64_t count = array->ReadNativeInt(kConfigArrayCount);
  TQZConfigElements* list = array->Elements();
  const int32_t children = list ? list->Count() : 0;
  // The index reported is the first one that cannot be read: one child and a count of 2 report
  // index 1 of [0; 0], and a count of -5 reports -5. Children of every name are counted here, so
  // this is an upper bound; a shortage of "I" children shows up later, in Current().
  if (count < 0 || count > children)
    CreateIndexError64(list, "Index", count < 0 ? count : children, 0, children - 1)->Raise();
  return count;
}

// A missing array element and a stored count of 0 both give an empty vector, so a caller cannot
// tell them apart.
template <class T, class ReadItem>
std::vector<T> ReadArray(TQZConfigElement* self, std::string_view name, ReadItem read) {
  std::vector<T> values;
  TQZConfigElement* array = FindArrayElement(self, name);
  if (!array) return values;
  const int64_t count = ReadArrayCount(array);
  if (count < 1) return values;
  values.reserve(static_cast<size_t>(count));
  TQZConfigSequenceReader items(array->Elements(), kConfigArrayItem);
  for (int64_t i = 0; i < count; ++i) {
    // The result can be ignored: when the "I" children run out, Current() raises the list's index
    // error.
    items.MoveNext();
    values.push_back(read(items.Current(), i));
  }
  return values;
}

// Fills a caller's container in place. A missing element empties the container, or does nothing
// when there is none. For a present element the count is checked before the container is touched,
// so a bad count leaves its contents as they were.
template <class T, class ReadItem>
void ReadArrayInto(TQZConfigElement* self, std::string_view name, IWriteArray<T>* result,
                   std::string_view method, ReadItem read) {
  TQZConfigElement* array = FindArrayElement(self, name);
  if (!array) {
    if (result) result->set_Count(0);
    return;
  }
  const int64_t count = ReadArrayCount(array);
  // Reached only when the array element exists, and before the zero-count exit, so a null result
  // is reported even for a count of 0.
  if (!result) CreateSenderParamNotInitializedError(self, "Result", method, false)->Raise();
  // Sized up front because the items are then stored by index. If an item fails to convert, the
  // container keeps this size with the earlier items filled in.
  result->set_Count(count);
  if (count < 1) return;
  TQZConfigSequenceReader items(array->Elements(), kConfigArrayItem);
  for (int64_t i = 0; i < count; ++i) {
    items.MoveNext();
    result->set_Items(i, read(items.Current(), i));
  }
}

template <class WriteItem>
void WriteArray(TQZConfigElement* self, std::string_view name, int64_t n, WriteItem write) {
  // Nothing is created for an empty array. Reading the name back finds no element and yields an
  // empty result, so the round trip still holds.
  if (n <= 0) return;
  TQZConfigElement* array = name.empty() ? self : self->Elements()->AddByTypeName(name, {});
  array->WriteNativeInt(kConfigArrayCount, n);
  // The item declaration is the array type's own "I" (not a base type's).
  Ref<IQZConfigSchemeElement> decl;
  // A type without elements, or no type at all, leaves decl null and ends in the error below.
  if (IQZConfigSchemeType* type = array->SchemeType())
    if (Ref<IQZConfigSchemeElements> els = type->get_Elements())
      decl = els->FindItem(kConfigArrayItem);
  if (!decl) CreateSenderErrorFmt(array, SSchemeElementMissing, {kConfigArrayItem})->Raise();
  // Declaration and type are looked up once and shared by all items of the loop.
  Ref<IQZConfigSchemeType> itemType = decl->get_SchemeType();
  TQZConfigElements* list = array->Elements();
  for (int64_t i = 0; i < n; ++i) {
    TQZConfigElement* item = list->CreateElement(kConfigArrayItem, itemType.get(), decl.get());
    write(item, i);
  }
}

// Surplus data types are ignored; too few raise at the first value left without one. With one
// type, value 1 fails as index 1 of [0; 0].
TQZDataType DataTypeAt(std::span<const TQZDataType> dataTypes, int64_t i) {
  if (i >= static_cast<int64_t>(dataTypes.size()))
    CreateIndexError64(nullptr, "DataTypes", i, 0, static_cast<int64_t>(dataTypes.size()) - 1)
        ->Raise();
  return dataTypes[static_cast<size_t>(i)];
}

// Same rule for the interface form. dataTypes must not be null, which the callers test first.
TQZDataType DataTypeAt(IArray<TQZDataType>* dataTypes, int64_t i) {
  if (i >= dataTypes->get_Count())
    CreateIndexError64(nullptr, "DataTypes", i, 0, dataTypes->get_Count() - 1)->Raise();
  return dataTypes->get_Items(i);
}

// Treating a null array as empty makes WriteArray return before its lambda runs, so the lambdas
// can use the pointer without a test.
int64_t CountOf(IArrayLength* values) { return values ? values->get_Count() : 0; }

}  // namespace

// Reads -------------------------------------------------------------------------------

#define QZ_ARRAY_READS(Method, T, Expr)                                                     \
  std::vector<T> TQZConfigElement::Method(std::string_view name) {                          \
    return ReadArray<T>(this, name, [&](TQZConfigElement* item, int64_t) { return Expr; }); \
  }

// #Method puts the public method's name into the error for a null result, and the explicit return
// type converts Expr to T.
#define QZ_ARRAY_READS_INTO(Method, T, Expr)                                      \
  void TQZConfigElement::Method(std::string_view name, IWriteArray<T>* result) {  \
    ReadArrayInto<T>(this, name, result, #Method,                                 \
                     [&](TQZConfigElement* item, int64_t) -> T { return Expr; }); \
  }

// The empty name passed to the item readers addresses the "I" element's own value. Bytes are
// stored as native integers and keep their low eight bits on reading, so a stored 300 comes back
// as 44 (300 - 256).
QZ_ARRAY_READS(ReadBooleanArray, bool, item->ReadBoolean({}))
QZ_ARRAY_READS(ReadByteArray, uint8_t, static_cast<uint8_t>(item->ReadNativeInt({}) & 0xFF))
QZ_ARRAY_READS(ReadNativeIntArray, int64_t, item->ReadNativeInt({}))
QZ_ARRAY_READS(ReadIntegerArray, int32_t, item->ReadInt32({}))
QZ_ARRAY_READS(ReadFloatArray, double, item->ReadFloat({}))
QZ_ARRAY_READS(ReadStringArray, std::string, item->ReadString({}))
QZ_ARRAY_READS(ReadGuidArray, TGUID, item->ReadGuid({}))
QZ_ARRAY_READS(ReadVariantArray, Variant, item->ReadValue())
QZ_ARRAY_READS_INTO(ReadBooleanArray, bool, item->ReadBoolean({}))
QZ_ARRAY_READS_INTO(ReadByteArray, uint8_t, static_cast<uint8_t>(item->ReadNativeInt({}) & 0xFF))
QZ_ARRAY_READS_INTO(ReadNativeIntArray, int64_t, item->ReadNativeInt({}))
QZ_ARRAY_READS_INTO(ReadIntegerArray, int32_t, item->ReadInt32({}))
QZ_ARRAY_READS_INTO(ReadFloatArray, double, item->ReadFloat({}))
QZ_ARRAY_READS_INTO(ReadStringArray, std::string, item->ReadString({}))
QZ_ARRAY_READS_INTO(ReadVariantArray, Variant, item->ReadValue())
#undef QZ_ARRAY_READS
#undef QZ_ARRAY_READS_INTO

std::vector<Variant> TQZConfigElement::ReadVariantArray(std::string_view name,
                                                        TQZDataType dataType) {
  return ReadArray<Variant>(
      this, name, [&](TQZConfigElement* item, int64_t) { return item->ReadVariant({}, dataType); });
}

std::vector<Variant> TQZConfigElement::ReadVariantArray(std::string_view name,
                                                        std::span<const TQZDataType> dataTypes) {
  // The item's position selects its data type, so type i belongs to value i.
  return ReadArray<Variant>(this, name, [&](TQZConfigElement* item, int64_t i) {
    return item->ReadVariant({}, DataTypeAt(dataTypes, i));
  });
}

void TQZConfigElement::ReadVariantArray(std::string_view name, TQZDataType dataType,
                                        IWriteArray<Variant>* result) {
  ReadArrayInto<Variant>(
      this, name, result, "ReadVariantArray",
      [&](TQZConfigElement* item, int64_t) -> Variant { return item->ReadVariant({}, dataType); });
}

void TQZConfigElement::ReadVariantArray(std::string_view name, IArray<TQZDataType>* dataTypes,
                                        IWriteArray<Variant>* result) {
  ReadArrayInto<Variant>(
      this, name, result, "ReadVariantArray", [&](TQZConfigElement* item, int64_t i) -> Variant {
        // Tested per item, so null data types matter only when there is something to read; a
        // missing or empty array passes without them.
        if (!dataTypes)
          CreateSenderParamNotInitializedError(this, "ADataTypes", "ReadVariantArray", false)
              ->Raise();
        return item->ReadVariant({}, DataTypeAt(dataTypes, i));
      });
}

// Writes ------------------------------------------------------------------------------

#define QZ_ARRAY_WRITES(Method, T, Stmt)                                             \
  void TQZConfigElement::Method(std::string_view name, std::span<const T> values) {  \
    WriteArray(this, name, static_cast<int64_t>(values.size()),                      \
               [&](TQZConfigElement* item, int64_t i) {                              \
                 const T& v = values[static_cast<size_t>(i)];                        \
                 Stmt;                                                               \
               });                                                                   \
  }                                                                                  \
  void TQZConfigElement::Method(std::string_view name, IArray<T>* values) {          \
    WriteArray(this, name, CountOf(values), [&](TQZConfigElement* item, int64_t i) { \
      const T v = values->get_Items(i);                                              \
      Stmt;                                                                          \
    });                                                                              \
  }

// Each line defines a span form and an IArray form. The span form refers to the caller's value,
// while the interface form takes a copy from get_Items for each item. Bytes widen to native
// integers, matching ReadByteArray.
QZ_ARRAY_WRITES(WriteBooleanArray, bool, item->WriteBoolean({}, v))
QZ_ARRAY_WRITES(WriteByteArray, uint8_t, item->WriteNativeInt({}, v))
QZ_ARRAY_WRITES(WriteNativeIntArray, int64_t, item->WriteNativeInt({}, v))
QZ_ARRAY_WRITES(WriteIntegerArray, int32_t, item->WriteInt32({}, v))
QZ_ARRAY_WRITES(WriteFloatArray, double, item->WriteFloat({}, v))
QZ_ARRAY_WRITES(WriteStringArray, std::string, item->WriteString({}, v))
QZ_ARRAY_WRITES(WriteVariantArray, Variant, item->WriteValue(v))
#undef QZ_ARRAY_WRITES

void TQZConfigElement::WriteGuidArray(std::string_view name, std::span<const TGUID> values) {
  // Using QZ_ARRAY_WRITES here would define an IArray<TGUID> form as well.
  WriteArray(this, name, static_cast<int64_t>(values.size()),
             [&](TQZConfigElement* item, int64_t i) {
               item->WriteGuid({}, values[static_cast<size_t>(i)]);
             });
}

void TQZConfigElement::WriteVariantArray(std::string_view name, TQZDataType dataType,
                                         std::span<const Variant> values) {
  WriteArray(this, name, static_cast<int64_t>(values.size()),
             [&](TQZConfigElement* item, int64_t i) {
               item->WriteVariant({}, values[static_cast<size_t>(i)], dataType);
             });
}

void TQZConfigElement::WriteVariantArray(std::string_view name,
                                         std::span<const TQZDataType> dataTypes,
                                         std::span<const Variant> values) {
  WriteArray(this, name, static_cast<int64_t>(values.size()),
             [&](TQZConfigElement* item, int64_t i) {
               // The number of data types is compared item by item, not in advance, so the items
               // before the first uncovered value have already been written when the error is
               // raised.
               item->WriteVariant({}, values[static_cast<size_t>(i)], DataTypeAt(dataTypes, i));
             });
}

void TQZConfigElement::WriteVariantArray(std::string_view name, TQZDataType dataType,
                                         IArray<Variant>* values) {
  WriteArray(this, name, CountOf(values), [&](TQZConfigElement* item, int64_t i) {
    item->WriteVariant({}, values->get_Items(i), dataType);
  });
}

void TQZConfigElement::WriteVariantArray(std::string_view name, IArray<TQZDataType>* dataTypes,
                                         IArray<Variant>* values) {
  // Tested before WriteArray, so the failure leaves no half-made array behind. Without values
  // there is nothing to convert, and null data types are accepted.
  if (CountOf(values) > 0 && !dataTypes)
    CreateSenderParamNotInitializedError(this, "ADataTypes", "WriteVariantArray", false)->Raise();
  WriteArray(this, name, CountOf(values), [&](TQZConfigElement* item, int64_t i) {
    item->WriteVariant({}, values->get_Items(i), DataTypeAt(dataTypes, i));
  });
}

}  // namespace qz
