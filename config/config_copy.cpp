/*
 * Copies, compares and detaches configuration trees, working one element at a time and recursing
 * into the child lists. Loading and saving form two mutually recursive pairs: an element handles
 * its own attributes and hands its children to a list function, which calls back into the element
 * for each child. Comparison has a direct route for two trees of this implementation and a slower
 * one, through the reader interfaces, for foreign trees. Detaching swaps an element in its list
 * for a placeholder that refers back to it.
 */
#include "config/config_copy.h"

#include <map>
#include <string>

#include "config/config_values.h"
#include "config/scheme_model.h"
#include "core/errors/except_utils.h"

namespace qz {

namespace {

// Writes a stored value with the writer's operation of its data type.
void WriteStored(IQZConfigWriter* to, const std::string& name, TQZSchemeDataType dataType,
                 const TQZConfigValue& v) {
  // std::get throws if the value holds another alternative, so the data type must match what was
  // stored. Int32, Char, Enum and Set values are all held as int64_t and narrowed here. For a set
  // the cast keeps the bit pattern: a stored -1 is written as a uint64_t with all 64 bits on.
  switch (dataType) {
    case sdtVariant:
      break;  // read through the cast request by the caller
    case sdtBoolean:
      to->WriteBoolean(name, std::get<bool>(v));
      break;
    case sdtDateTime:
      to->WriteDateTime(name, std::get<double>(v));
      break;
    case sdtFloat:
      to->WriteFloat(name, std::get<double>(v));
      break;
    case sdtNativeInt:
      to->WriteNativeInt(name, std::get<int64_t>(v));
      break;
    case sdtInt32:
      to->WriteInt32(name, static_cast<int32_t>(std::get<int64_t>(v)));
      break;
    case sdtInt64:
      to->WriteInt64(name, std::get<int64_t>(v));
      break;
    case sdtString:
      to->WriteString(name, std::get<std::string>(v));
      break;
    case sdtChar:
      to->WriteChar(name, static_cast<char>(std::get<int64_t>(v)));
      break;
    case sdtEnum:
      to->WriteEnum(name, static_cast<int32_t>(std::get<int64_t>(v)));
      break;
    case sdtSet:
      to->WriteSet(name, static_cast<uint64_t>(std::get<int64_t>(v)));
      break;
    case sdtGuid:
      to->WriteGuid(name, std::get<TGUID>(v));
      break;
  }
}

// One attribute read through the interfaces of both sides, compared by its data type.
bool SameAttribute(IQZConfigReader* a, IQZConfigReader* b, const std::string& name,
                   TQZSchemeDataType dataType) {
  switch (dataType) {
    // Variants go through ConfigValuesEqual, while the typed cases below use plain ==.
    case sdtVariant:
      return ConfigValuesEqual(sdtVariant, a->ReadVariant(name, dtVariant),
                               b->ReadVariant(name, dtVariant));
    case sdtBoolean:
      return a->ReadBoolean(name) == b->ReadBoolean(name);
    case sdtDateTime:
      return a->ReadDateTime(name) == b->ReadDateTime(name);
    case sdtFloat:
      return a->ReadFloat(name) == b->ReadFloat(name);
    case sdtNativeInt:
      return a->ReadNativeInt(name) == b->ReadNativeInt(name);
    case sdtInt32:
      return a->ReadInt32(name) == b->ReadInt32(name);
    case sdtInt64:
      return a->ReadInt64(name) == b->ReadInt64(name);
    case sdtString:
      return a->ReadString(name) == b->ReadString(name);
    case sdtChar:
      return a->ReadChar(name) == b->ReadChar(name);
    case sdtEnum:
      return a->ReadEnum(name) == b->ReadEnum(name);
    case sdtSet:
      return a->ReadSet(name) == b->ReadSet(name);
    case sdtGuid:
      return a->ReadGuid(name) == b->ReadGuid(name);
  }
  // Reached only for a data type without a case above; such an attribute counts as different.
  return false;
}

// Declared ahead because lists and elements compare each other recursively.
bool ElementsEqual(TQZConfigElement* a, TQZConfigElement* b);

// A null list counts as empty, so null equals a list of no items. Items are compared by position:
// the same two differing elements in swapped order make the lists unequal.
bool ListsEqual(TQZConfigElements* a, TQZConfigElements* b) {
  const int32_t na = a ? a->Count() : 0;
  const int32_t nb = b ? b->Count() : 0;
  if (na != nb) return false;
  for (int32_t i = 0; i < na; ++i)
    if (!ElementsEqual(a->ItemAt(i), b->ItemAt(i))) return false;
  return true;
}

bool ElementsEqual(TQZConfigElement* a, TQZConfigElement* b) {
  // Covers a shared element and two null pointers; past this line both must be non-null.
  if (a == b) return true;
  if (a->Name() != b->Name()) return false;
  // Either side may have no attribute storage. Two stores are compared with Equals, and two
  // missing ones match. If just one exists, it must report no attributes: missing against a count
  // of 0 is equal, missing against a count of 2 is not.
  TQZConfigAttributes* aa = a->AttributesIfAny();
  TQZConfigAttributes* ab = b->AttributesIfAny();
  if (aa && ab) {
    if (!aa->Equals(*ab)) return false;
  } else if (aa || ab) {
    if ((aa ? aa : ab)->AttributeCount() != 0) return false;
  }
  return ListsEqual(a->Elements(), b->Elements());
}

}  // namespace

// Copies one attribute from a reader into a writer with the operations of its data type.
void CopyAttribute(IQZConfigReader* from, IQZConfigWriter* to, const std::string& name,
                   TQZSchemeDataType dataType) {
  // Reader and writer are called with the same typed operation, so the value never passes through
  // a variant unless the attribute is one. A data type without a case copies nothing.
  switch (dataType) {
    case sdtVariant:
      to->WriteVariant(name, from->ReadVariant(name, dtVariant), dtVariant);
      break;
    case sdtBoolean:
      to->WriteBoolean(name, from->ReadBoolean(name));
      break;
    case sdtDateTime:
      to->WriteDateTime(name, from->ReadDateTime(name));
      break;
    case sdtFloat:
      to->WriteFloat(name, from->ReadFloat(name));
      break;
    case sdtNativeInt:
      to->WriteNativeInt(name, from->ReadNativeInt(name));
      break;
    case sdtInt32:
      to->WriteInt32(name, from->ReadInt32(name));
      break;
    case sdtInt64:
      to->WriteInt64(name, from->ReadInt64(name));
      break;
    case sdtString:
      to->WriteString(name, from->ReadString(name));
      break;
    case sdtChar:
      to->WriteChar(name, from->ReadChar(name));
      break;
    case sdtEnum:
      to->WriteEnum(name, from->ReadEnum(name));
      break;
    case sdtSet:
      to->WriteSet(name, from->ReadSet(name));
      break;
    case sdtGuid:
      to->WriteGuid(name, from->ReadGuid(name));
      break;
  }
}

// ---------------------------------------------------------------------------------------
// Copies.

void LoadConfigChildren(TQZConfigElements* list, IQZConfigReaderElements* source) {
  // A null source leaves the list as it is. Existing items are not cleared here either, so a
  // caller that wants an exact copy has to start from an empty list.
  if (!source) return;
  const int32_t n = source->get_Count();
  for (int32_t i = 0; i < n; ++i) {
    Ref<IQZConfigReaderElement> from = source->getItem(i);
    Ref<IQZConfigSchemeType> type = from->get_SchemeType();
    Ref<IQZConfigSchemeElement> decl = from->get_SchemeElement();
    Ref<TQZConfigElement> child(list->CreateElement(from->get_Name(), type.get(), decl.get()));
    // An element of our own tree passes its explicit type on: without the mark the copy would
    // be written without the type, and the type's own attributes could not be read back from
    // that form. Other readers (the wrappers of derived configurations among them) report
    // their own bookkeeping types, which are not marks of the content: no mark is taken.
    if (auto* own = dynamic_cast<TQZConfigElement*>(from.get())) {
      if (IQZConfigSchemeType* mark = own->ExplicitSchemeType()) child->SetExplicitSchemeType(mark);
    }
    // Load calls this function again for the child's own children, which copies the tree depth
    // first.
    child->Load(from.get());
  }
}

void SaveConfigChildren(TQZConfigElements* list, IQZConfigWriterElements* target) {
  if (!list) return;
  // Holds one sequence writer per name for the length of this call. With children a, b, a, where a
  // is a sequence, GetSequence runs once for a and both a elements are added through that writer,
  // even though b stands between them.
  std::map<std::string, Ref<IQZConfigElementSequenceWriter>, std::less<>> sequences;
  for (int32_t i = 0; i < list->Count(); ++i) {
    // The reference keeps the child, and with it the name taken from it below, alive through the
    // nested Save.
    Ref<TQZConfigElement> child(list->ItemAt(i));
    const std::string& name = child->Name();
    Ref<IQZConfigSchemeElement> decl = list->FindDeclaration(name);
    // The declaration is dereferenced below, so control must not continue past this point without
    // one.
    if (!decl) CreateSenderErrorFmt(list, SSchemeElementMissing, {name})->Raise();
    Ref<IQZConfigSchemeType> type = child->get_SchemeType();
    Ref<IQZConfigWriterElement> copy;
    if (decl->get_IsSequence()) {
      auto it = sequences.find(name);
      if (it == sequences.end()) {
        Ref<IQZConfigElementSequenceWriter> writer = target->GetSequence(name);
        if (!writer) CreateSenderErrorFmt(list, SSchemeElementMissing, {name})->Raise();
        it = sequences.emplace(name, std::move(writer)).first;
      }
      copy = it->second->Add(type.get());
    } else {
      copy = target->AddEx(name, true, type.get(), true);
    }
    child->Save(copy.get());
  }
}

// The attributes to copy come from this element's type info, not from the reader, so a name known
// only to the reader is not carried over.
void TQZConfigElement::Load(IQZConfigReaderElement* reader) {
  TQZConfigAttributes* attrs = Attributes();
  const TQZConfigAttributesTypeInfo& info = attrs->TypeInfo();
  for (int32_t i = 0; i < info.Count(); ++i) {
    const auto& e = info.Entry(i);
    // An empty attribute is skipped rather than written, so a value this element already holds
    // under that name stays.
    if (reader->IsEmpty(e.Name)) continue;
    CopyAttribute(reader, this, e.Name, e.DataType);
  }
  LoadConfigChildren(Elements(), reader->get_Elements().get());
}

void TQZConfigElement::Save(IQZConfigWriterElement* writer) {
  TQZConfigAttributes* attrs = Attributes();
  for (int32_t i = 0; i < attrs->AttributeCount(); ++i) {
    TQZConfigAttributeCursor c;
    attrs->GetAttribute(i, c);
    if (!c.IsAssigned()) continue;  // defaults are not copied
    // Variants must be handled here, since WriteStored writes nothing for them.
    if (c.DataType() == sdtVariant) {
      writer->WriteVariant(c.Name(), attrs->ReadVariant(c.Name(), varUnknown), dtVariant);
    } else {
      WriteStored(writer, c.Name(), c.DataType(), c.Value());
    }
  }
  SaveConfigChildren(Elements(), writer->get_Elements().get());
}

// Only the children are taken; the name and attributes of the reader element itself are not read.
void TQZConfig::Load(IQZConfigReaderElement* reader) {
  LoadConfigChildren(fElements.get(), reader->get_Elements().get());
}

void TQZConfig::Save(IQZConfigWriterElement* writer) {
  SaveConfigChildren(fElements.get(), writer->get_Elements().get());
}

// ---------------------------------------------------------------------------------------
// Comparison.

bool TQZConfigElement::IsEqual(IQZConfigReaderElement* other) {
  if (!other) return false;
  // This route compares names, attribute storage and children; the scheme type check below applies
  // only to other implementations of the reader.
  if (auto* o = dynamic_cast<TQZConfigElement*>(other)) return ElementsEqual(this, o);
  if (fName != other->get_Name()) return false;
  Ref<IQZConfigSchemeType> otherType = other->get_SchemeType();
  IQZConfigSchemeType* own = SchemeType();
  // Passes when both types are null, are the same object, or are the same by IsSameAs. One null
  // type against a real one is unequal.
  if (own != otherType.get() && !(own && otherType && own->IsSameAs(otherType.get()))) return false;
  int guard = 0;
  // Attributes are declared per type, so the base types are walked too. The guard ends the walk
  // after kConfigMaxDepth types, even if the chain loops. With no type the loop is skipped and
  // only the children decide.
  for (Ref<IQZConfigSchemeType> t(own); t && guard < kConfigMaxDepth;
       t = t->get_BaseType(), ++guard) {
    Ref<IQZConfigSchemeAttributes> attrs = t->get_Attributes();
    const int32_t n = attrs ? attrs->get_Count() : 0;
    for (int32_t i = 0; i < n; ++i) {
      Ref<IQZConfigSchemeAttribute> a = attrs->getItem(i);
      if (!SameAttribute(this, other, a->get_Name(), a->get_DataType())) return false;
    }
  }
  return ConfigListsEqual(Elements(), other->get_Elements().get());
}

bool ConfigListsEqual(TQZConfigElements* a, TQZConfigElements* b) { return ListsEqual(a, b); }

bool ConfigListsEqual(TQZConfigElements* a, IQZConfigReaderElements* b) {
  const int32_t na = a ? a->Count() : 0;
  const int32_t nb = b ? b->get_Count() : 0;
  if (na != nb) return false;
  for (int32_t i = 0; i < na; ++i) {
    // A null b was counted as 0, so the loop body runs only when b exists.
    Ref<IQZConfigReaderElement> other = b->getItem(i);
    if (!a->ItemAt(i)->IsEqual(other.get())) return false;
  }
  return true;
}

bool TQZConfig::Equals(IQZConfig* other) {
  if (!other) return false;
  if (auto* o = dynamic_cast<TQZConfig*>(other))
    return ListsEqual(fElements.get(), o->fElements.get());
  // A foreign configuration hands out its elements as writers, so the reader interface of the same
  // list is requested for the comparison.
  Ref<IQZConfigWriterElements> list = other->get_Elements();
  Ref<IQZConfigReaderElements> readers = list.As<IQZConfigReaderElements>();
  return ConfigListsEqual(fElements.get(), readers.get());
}

// ---------------------------------------------------------------------------------------
// Detaching.

Ref<IQZConfigReaderElement> TQZConfigElement::Detach() {
  // A placeholder answers with the element it stands for, so detaching the same place again
  // returns the same object.
  if (fDetached) return Ref<IQZConfigReaderElement>(fDetached.get());
  // Taken before the swap, because the list may drop its reference to this element there.
  Ref<IQZConfigReaderElement> self(this);
  TQZConfigElements* list = fCollection;
  if (!list) return self;
  const int32_t index = list->IndexOf(this);
  Attributes();  // the placeholder shows the same storage: make it exist first
  Ref<TQZConfigElement> placeholder = Make<TQZConfigElement>(nullptr);
  // The placeholder gives up the child list it was created with; moving it out first leaves the
  // field null.
  if (Ref<TQZConfigElements> own = std::move(placeholder->fElements)) own->Dispose();
  placeholder->fName = fName;
  placeholder->fSchemeType = fSchemeType;
  placeholder->fExplicitSchemeType = fExplicitSchemeType;
  placeholder->fSchemeElement = fSchemeElement;
  placeholder->fFlag = fFlag;
  // Set before the swap, so the placeholder already refers to this element when it enters the
  // list.
  placeholder->fDetached = Ref<TQZConfigElement>(this);
  if (!list->ReplaceItem(index, this, placeholder.get())) {
    placeholder->fDetached = nullptr;  // lost the place: the element stays in its list
  }
  return self;
}

}  // namespace qz
