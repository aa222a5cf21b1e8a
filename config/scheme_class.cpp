/*
 * Turns run-time type information into scheme attributes and looks up scheme types by it. The
 * AddProperty overloads that take a reference resolve it to a property description and pass that
 * to one switch, which picks the Add call for the property's kind. Enumeration and set attributes
 * get their items from the type information, which is then attached to the attribute just
 * appended. The lookups work on the scheme from LookupSchemeObject; one only searches, the other
 * also builds a missing enumeration type under a lock.
 */
#include "config/scheme_class.h"

#include <mutex>

#include "config/published_props.h"
#include "core/errors/except_utils.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Published attribute operations.

void TQZConfigSchemeAttributesBuilder::AddProperty(const TQZPublishedProperty& prop, bool optional,
                                                   sv caption) {
  // A default is used only for an optional attribute. A property declared with default 5 but added
  // with optional = false ends in AddInt32(name, false, caption), and the 5 is dropped.
  const bool declared = optional && !prop.DefaultNotDeclared;
  const bool useDefault = declared && prop.HasDefault;
  const std::string_view name = prop.Name;
  switch (prop.Kind) {
    case pkInt32:
      if (useDefault) {
        AddInt32Ex(name, static_cast<int32_t>(prop.OrdDefault), caption);
      } else {
        AddInt32(name, optional, caption);
      }
      break;
    case pkChar:
      if (useDefault) {
        // Only the low byte of the ordinal is kept: 0x141 would give 0x41, 'A'.
        AddCharEx(name, static_cast<char>(prop.OrdDefault & 0xFF), caption);
      } else {
        AddChar(name, optional, caption);
      }
      break;
    case pkBoolean:
      if (useDefault) {
        AddBooleanEx(name, prop.OrdDefault != 0, caption);
      } else {
        AddBoolean(name, optional, caption);
      }
      break;
    case pkEnum:
      if (useDefault) {
        AddEnumEx(name, prop.EnumType(), static_cast<int32_t>(prop.OrdDefault), caption);
      } else {
        AddEnum(name, prop.EnumType(), optional, caption);
      }
      break;
    case pkDateTime:  // without a floating-point default: always stored
      // Date and float kinds test HasFloatDefault instead of useDefault, so an ordinal default has
      // no effect on them. Without a floating-point default the attribute can still be optional,
      // but carries no default.
      if (declared && prop.HasFloatDefault) {
        AddDateTimeEx(name, prop.FloatDefault, caption);
      } else {
        AddDateTime(name, optional, caption);
      }
      break;
    case pkFloat:
      if (declared && prop.HasFloatDefault) {
        AddFloatEx(name, prop.FloatDefault, caption);
      } else {
        AddFloat(name, optional, caption);
      }
      break;
    case pkSet:
      if (useDefault) {
        AddSetEx(name, prop.SetType(), static_cast<uint64_t>(prop.OrdDefault), caption);
      } else {
        AddSet(name, prop.SetType(), optional, caption);
      }
      break;
    case pkNativeInt:
      if (useDefault) {
        AddNativeIntEx(name, prop.OrdDefault, caption);
      } else {
        AddNativeInt(name, optional, caption);
      }
      break;
    case pkInt64:
      if (useDefault) {
        AddInt64Ex(name, prop.OrdDefault, caption);
      } else {
        AddInt64(name, optional, caption);
      }
      break;
    case pkString:
      if (useDefault) {
        AddStringEx(name, prop.StrDefault, caption);
      } else {
        AddString(name, optional, caption);
      }
      break;
    case pkGuid:
      // A default on a GUID property is not passed on; only the optional flag is.
      AddGuid(name, optional, caption);
      break;
    default:
      // Reached by kinds with no case above, such as the variant and class properties in the
      // tests. It raises before anything is appended, so the attribute list is unchanged.
      CreateSenderError(this, SUnsupportedSchemePropertyType)->Raise();
  }
}

void TQZConfigSchemeAttributesBuilder::AddProperty(TQZPublishedPropertyRef& ref, sv caption) {
  // Resolved once, so the optional flag and the rest of the description come from the same
  // property. The overloads with an explicit flag bypass IsOptional and let the caller decide.
  const TQZPublishedProperty& p = ref.Resolve();
  AddProperty(p, p.IsOptional(), caption);
}

void TQZConfigSchemeAttributesBuilder::AddProperty(TQZPublishedPropertyRef& ref, bool optional,
                                                   sv caption) {
  AddProperty(ref.Resolve(), optional, caption);
}

void TQZConfigSchemeAttributesBuilder::AddProperty(const TClassInfo* cls,
                                                   TQZPublishedPropertyRef& ref, sv caption) {
  const TQZPublishedProperty& p = ref.Resolve(cls);
  AddProperty(p, p.IsOptional(), caption);
}

void TQZConfigSchemeAttributesBuilder::AddProperty(const TClassInfo* cls,
                                                   TQZPublishedPropertyRef& ref, bool optional,
                                                   sv caption) {
  AddProperty(ref.Resolve(cls), optional, caption);
}

void TQZConfigSchemeAttributesBuilder::AddProperty(const TClassInfo* cls, sv name,
                                                   TQZPublishedPropertyRef& ref, sv caption) {
  const TQZPublishedProperty& p = ref.Resolve(cls, name);
  AddProperty(p, p.IsOptional(), caption);
}

void TQZConfigSchemeAttributesBuilder::AddProperty(const TClassInfo* cls, sv name,
                                                   TQZPublishedPropertyRef& ref, bool optional,
                                                   sv caption) {
  AddProperty(ref.Resolve(cls, name), optional, caption);
}

namespace {
// Collects names, captions, value size and aliases for an enumeration. The size comes back as an
// int32_t and is narrowed to the single byte that TQZSchemeItems holds.
TQZSchemeItems EnumItems(const TQZEnumTypeInfo* info) {
  TQZSchemeItems items;
  int32_t size = 0;
  GetEnumNamesAndCaptions(info, items.Names, items.Descs, size);
  items.ValueSize = static_cast<uint8_t>(size);
  // A null info contributes no aliases; the loop would otherwise dereference it.
  if (info)
    for (const TQZEnumTypeInfo::TAlias& a : info->Aliases)
      items.Aliases.emplace_back(a.Name, static_cast<int32_t>(a.Value));
  return items;
}

// Works like EnumItems, but leaves Aliases empty.
TQZSchemeItems SetItems(const TQZSetTypeInfo* info) {
  TQZSchemeItems items;
  int32_t size = 0;
  GetSetNamesAndCaptions(info, items.Names, items.Descs, size);
  items.ValueSize = static_cast<uint8_t>(size);
  return items;
}

// Attaches the type information to the last attribute in the list, so it must directly follow the
// Append it belongs to, and the list must not be empty. If the last item is not an A, the cast
// gives null and nothing is attached.
template <class A>
void KeepTypeInfo(TQZConfigSchemeAttributes* list, const void* info) {
  if (auto* a = dynamic_cast<A*>(list->Item(list->get_Count() - 1))) a->SetTypeInfo(info);
}
}  // namespace

void TQZConfigSchemeAttributesBuilder::AddEnum(sv name, const TQZEnumTypeInfo* info, bool optional,
                                               sv caption) {
  TQZSchemeItems items = EnumItems(info);
  // The items are moved into the attribute and must not be used afterwards. Name and caption are
  // copied into strings, so the attribute does not depend on the caller's buffers.
  Append(Make<TQZConfigSchemeAttributeEnum>(std::string(name), std::move(items),
                                            std::string(caption), optional));
  KeepTypeInfo<TQZConfigSchemeAttributeEnum>(fList, info);
}

void TQZConfigSchemeAttributesBuilder::AddEnumEx(sv name, const TQZEnumTypeInfo* info, int32_t def,
                                                 sv caption) {
  TQZSchemeItems items = EnumItems(info);
  Append(Make<TQZConfigSchemeAttributeEnumEx>(std::string(name), std::move(items), def,
                                              std::string(caption)));
  // The cast goes to the enum attribute class without a default, the same one AddEnum uses, so one
  // instantiation serves both forms.
  KeepTypeInfo<TQZConfigSchemeAttributeEnum>(fList, info);
}

void TQZConfigSchemeAttributesBuilder::AddSet(sv name, const TQZSetTypeInfo* info, bool optional,
                                              sv caption) {
  TQZSchemeItems items = SetItems(info);
  Append(Make<TQZConfigSchemeAttributeSet>(std::string(name), std::move(items),
                                           std::string(caption), optional));
  KeepTypeInfo<TQZConfigSchemeAttributeSet>(fList, info);
}

void TQZConfigSchemeAttributesBuilder::AddSetEx(sv name, const TQZSetTypeInfo* info, uint64_t def,
                                                sv caption) {
  TQZSchemeItems items = SetItems(info);
  Append(Make<TQZConfigSchemeAttributeSetEx>(std::string(name), std::move(items), def,
                                             std::string(caption)));
  KeepTypeInfo<TQZConfigSchemeAttributeSet>(fList, info);
}

// ---------------------------------------------------------------------------------------
// Lookups by type information.

Ref<IQZConfigSchemeType> TQZConfigSchemeServiceImpl::GetBoundSchemeType(
    const TQZSchemeTypeInfo& info) {
  Ref<TQZInterfacedConfigScheme> scheme = LookupSchemeObject();
  // This lookup only searches. A type that is not bound is an error here, even for an enumeration
  // that FindBoundSchemeType would build.
  if (auto t = scheme->Lookup(info)) return t;
  const std::string name = info ? std::string(info.Name()) : std::string("nil");
  // No return follows, so the function relies on Raise leaving by exception.
  CreateSenderErrorFmt(scheme.get(), SBoundSchemeTypeNotFound, {name})->Raise();
}

namespace {
// Serialises the creation of enumeration value types, so two threads asking for the same
// unbound enumeration at once do not bind two types to it.
std::mutex gEnumTypeLock;
}  // namespace

Ref<IQZConfigSchemeType> TQZConfigSchemeServiceImpl::FindBoundSchemeType(
    const TQZSchemeTypeInfo& info) {
  Ref<TQZInterfacedConfigScheme> scheme = LookupSchemeObject();
  // Types already bound are answered here without taking the lock.
  if (auto t = scheme->Lookup(info)) return t;
  const TQZEnumTypeInfo* e = info.Enum();
  // Only enumerations are built on demand. Anything else that is unbound, including empty type
  // information, gets the same error as in GetBoundSchemeType.
  if (!e) {
    const std::string name = info ? std::string(info.Name()) : std::string("nil");
    CreateSenderErrorFmt(scheme.get(), SBoundSchemeTypeNotFound, {name})->Raise();
  }
  std::lock_guard lock(gEnumTypeLock);
  // The lookup is repeated under the lock. If two threads both missed above, the first builds and
  // adds the type, and the second finds it here instead of building another.
  if (auto t = scheme->Lookup(info)) return t;
  // The cell lasts only for this call; later requests find the type through the scheme's lookup.
  TQZSchemeTypeCell cell;
  Ref<IQZConfigSchemeType> type = GetClassSchemeType(
      cell, TQZSchemeBuildProc([info, e](IQZPublishedConfigSchemeTypeBuilder* b) {
        // Binds the type to the enumeration, which is what lets a later Lookup(info) find it.
        b->SetTypeInfo(info);
        b->get_PublishedAttributes()->AddEnum("", e, false, "Value");
      }),
      false);
  // Has to happen before the lock is released, or a waiting thread would miss the type and build a
  // second one.
  scheme->AddType(type);
  return type;
}

}  // namespace qz
