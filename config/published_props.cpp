#include "config/published_props.h"

#include <limits>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "config/config_tree.h"
#include "config/scheme_class.h"
#include "core/except_utils.h"

namespace qz {

namespace {
constexpr std::string_view SUnsupportedPropertyType = "Unsupported property type.";
constexpr std::string_view SPropertyNotFound = "Property \"%s\" not found in %s class";
constexpr std::string_view SBadDeclaration = "Published property %s.%s: %s";

std::shared_mutex gRegistryLock;
std::unordered_map<const TClassInfo*, const TQZPublishedClass*>& Registry() {
  static std::unordered_map<const TClassInfo*, const TQZPublishedClass*> map;
  return map;
}

Ref<IQZConfigSchemeType> PublishedTypeGetter(const TClassInfo* cls) {
  const TQZPublishedClass* pc = FindPublishedClass(cls);
  return pc ? pc->SchemeType() : nullptr;
}

[[noreturn]] void RaiseDeclaration(const TQZPublishedClass& cls, const TQZPublishedProperty& p,
                                   std::string_view what) {
  CreateErrorFmt(SBadDeclaration, {cls.Class()->Name, p.Name, what})->Raise();
}

void CheckProperty(const TQZPublishedClass& cls, const TQZPublishedProperty& p) {
  if (p.Name.empty()) RaiseDeclaration(cls, p, "empty name");
  // Kinds without a stored form cannot be part of a scheme.
  if (!IsStorablePropertyKind(p.Kind)) CreateError(SUnsupportedSchemePropertyType)->Raise();
  if (p.Owner && !cls.Class()->InheritsFrom(p.Owner()))
    RaiseDeclaration(cls, p, "accessors of another class");
  if (p.StoredKind == TQZStoredKind::Method && !p.StoredFn)
    RaiseDeclaration(cls, p, "stored condition without a function");
  if (p.Kind == pkSet) {
    const TQZEnumTypeInfo* e = p.EnumType ? p.EnumType() : nullptr;
    if (!e || e->MinValue < 0) RaiseDeclaration(cls, p, "set of an enumeration not from 0");
    if (e->MaxValue + 1 > 64) RaiseDeclaration(cls, p, "set of more than 64 members");
  }
  if (!p.HasDefault) return;
  if (!TQZPublishedProperty::HasDefaultForm(p.Kind))
    RaiseDeclaration(cls, p, "no default for this kind (always stored)");
  switch (p.Kind) {
    case pkInt32:
      if (p.OrdDefault < std::numeric_limits<int32_t>::min() ||
          p.OrdDefault > std::numeric_limits<uint32_t>::max())
        RaiseDeclaration(cls, p, "default out of the 32-bit range");
      break;
    case pkChar:
      if (p.OrdDefault < 0 || p.OrdDefault > 255) RaiseDeclaration(cls, p, "default not a byte");
      break;
    case pkEnum: {
      const TQZEnumTypeInfo* e = p.EnumType();
      if (p.OrdDefault < e->MinValue || p.OrdDefault > e->MaxValue)
        RaiseDeclaration(cls, p, "default outside the enumeration");
      break;
    }
    case pkSet: {
      const int64_t count = p.EnumType()->MaxValue + 1;
      if (count < 64 && (static_cast<uint64_t>(p.OrdDefault) >> count) != 0)
        RaiseDeclaration(cls, p, "default with members outside the set");
      break;
    }
    default:
      break;
  }
}

// Ancestors first.
template <class F>
void ForEachClass(const TQZPublishedClass& cls, F&& f) {
  if (const TQZPublishedClass* parent = cls.Parent()) ForEachClass(*parent, f);
  f(cls);
}

// Only ordinal kinds have defaults.
void SetDefault(TQZObject* instance, const TQZPublishedProperty& p) {
  if (TQZPublishedProperty::HasDefaultForm(p.Kind)) p.SetOrd(instance, p.OrdDefault);
}
}  // namespace

namespace detail {
void RaisePropertyObjectMismatch(const TQZObject* obj, std::string_view cls) {
  CreateErrorFmt("Object of %s class is not of the %s class of the property",
                 {obj ? obj->ClassName() : std::string_view("nil"), cls})
      ->Raise();
}
}  // namespace detail

// ---------------------------------------------------------------------------------------
// Classes.

namespace {
// Checks the table and enters the class in the registry; false when it was there already.
bool EnterPublishedClass(const TQZPublishedClass& cls) {
  if (!cls.Class) CreateError("Published class without class information")->Raise();
  for (size_t i = 0; i < cls.Properties.size(); ++i) {
    const TQZPublishedProperty& p = cls.Properties[i];
    CheckProperty(cls, p);
    for (size_t j = 0; j < i; ++j)
      if (cls.Properties[j].Name == p.Name) RaiseDeclaration(cls, p, "declared twice");
    if (const TQZPublishedClass* parent = FindPublishedClass(cls.Class()->Parent))
      if (parent->FindProperty(p.Name)) RaiseDeclaration(cls, p, "declared by an ancestor");
  }
  {
    std::unique_lock lock(gRegistryLock);
    auto [it, added] = Registry().try_emplace(cls.Class(), &cls);
    if (!added) {
      if (it->second == &cls) return false;
      lock.unlock();
      CreateErrorFmt("Published class %s registered twice", {cls.Class()->Name})->Raise();
    }
  }
  cls.Registration.GetType = &PublishedTypeGetter;
  cls.Registration.Class = cls.Class();
  return true;
}
}  // namespace

void RegisterPublishedClasses(std::span<const TQZPublishedClass* const> classes) {
  std::vector<TQZSchemeRegistration*> nodes;
  for (const TQZPublishedClass* cls : classes)
    if (cls && EnterPublishedClass(*cls)) nodes.push_back(&cls->Registration);
  if (!nodes.empty()) RegisterSchemeClassTypes(nodes);
}

void RegisterPublishedClass(const TQZPublishedClass& cls) {
  const TQZPublishedClass* one[] = {&cls};
  RegisterPublishedClasses(one);
}

void FinalizePublishedClasses() noexcept {
  std::vector<const TQZPublishedClass*> classes;
  {
    std::shared_lock lock(gRegistryLock);
    for (const auto& [info, cls] : Registry()) classes.push_back(cls);
  }
  // Types of classes that refer to each other hold each other: disposing breaks the cycles.
  for (const TQZPublishedClass* cls : classes) {
    if (Ref<IQZConfigSchemeType> t = cls->Cell.Get()) DisposeObject(t.get(), false);
    cls->Cell.Clear();
  }
}

const TQZPublishedClass* FindPublishedClass(const TClassInfo* cls) noexcept {
  std::shared_lock lock(gRegistryLock);
  for (const TClassInfo* c = cls; c; c = c->Parent) {
    auto it = Registry().find(c);
    if (it != Registry().end()) return it->second;
  }
  return nullptr;
}

const TQZPublishedClass* TQZPublishedClass::Parent() const {
  const TClassInfo* c = Class();
  return c ? FindPublishedClass(c->Parent) : nullptr;
}

const TQZPublishedProperty* TQZPublishedClass::FindProperty(std::string_view name) const {
  for (const TQZPublishedProperty& p : Properties)
    if (p.Name == name) return &p;
  if (const TQZPublishedClass* parent = Parent()) return parent->FindProperty(name);
  return nullptr;
}

bool IsStoredPropByName(const TQZObject* obj, std::string_view name) {
  if (!obj) return false;
  const TQZPublishedClass* pc = FindPublishedClass(obj->ClassType());
  const TQZPublishedProperty* p = pc ? pc->FindProperty(name) : nullptr;
  return p && p->IsStoredFor(obj);
}

bool PropStoredDefault(const TClassInfo* cls, std::string_view name) {
  const TQZPublishedClass* pc = FindPublishedClass(cls);
  const TQZPublishedProperty* p = pc ? pc->FindProperty(name) : nullptr;
  return !p || p->StoredKind != TQZStoredKind::Never;
}

bool PropHasDefault(const TQZPublishedProperty* prop) noexcept {
  return prop && (prop->HasDefault || prop->StoredKind != TQZStoredKind::Always);
}

namespace {
// The published types this thread is building, innermost last: a class whose build refers
// back to a class under construction (directly or through its elements) gets that type.
struct TBuildingType {
  const TQZPublishedClass* Class;
  IQZConfigSchemeType* Type;
};
thread_local std::vector<TBuildingType> tBuildingTypes;

IQZConfigSchemeType* TypeUnderConstruction(const TQZPublishedClass* cls) noexcept {
  for (auto it = tBuildingTypes.rbegin(); it != tBuildingTypes.rend(); ++it)
    if (it->Class == cls) return it->Type;
  return nullptr;
}
}  // namespace

Ref<IQZConfigSchemeType> TQZPublishedClass::SchemeType() const {
  if (Cell.IsSet()) return Cell.Get();
  if (IQZConfigSchemeType* building = TypeUnderConstruction(this))
    return Ref<IQZConfigSchemeType>(building);
  return GetClassSchemeType(Cell, TQZSchemeBuildProc(
                                      [this](IQZPublishedConfigSchemeTypeBuilder* b) {
                                        b->SetClassTypeInfo(Class());
                                        Ref<IQZConfigSchemeType> type = b->get_SchemeType();
                                        tBuildingTypes.push_back({this, type.get()});
                                        struct TPop {
                                          ~TPop() { tBuildingTypes.pop_back(); }
                                        } pop;
                                        if (const TQZPublishedClass* parent = Parent())
                                          b->SetBaseType(parent->SchemeType().get());
                                        DefinePublishedProperties(b, *this);
                                        if (DefineExtras) DefineExtras(b);
                                      },
                                      Class()));
}

void DefinePublishedProperties(IQZPublishedConfigSchemeTypeBuilder* builder,
                               const TQZPublishedClass& cls) {
  auto attributes = builder->get_PublishedAttributes();
  for (const TQZPublishedProperty& p : cls.Properties)
    attributes->AddProperty(p, p.IsOptional(), p.CaptionText);
}

// ---------------------------------------------------------------------------------------
// References.

const TQZPublishedProperty& TQZPublishedPropertyRef::Resolve(const TClassInfo* cls,
                                                             std::string_view name) {
  if (Info) return *Info;
  if (!Class) Class = cls;
  if (Name.empty()) Name = std::string(name);
  const TQZPublishedClass* pc = FindPublishedClass(Class);
  const TQZPublishedProperty* p = pc ? pc->FindProperty(Name) : nullptr;
  if (!p) {
    CreateErrorFmt(SPropertyNotFound, {Name, Class ? Class->Name : std::string_view("nil")})
        ->Raise();
  }
  Info = p;
  return *p;
}

// ---------------------------------------------------------------------------------------
// Streaming.

void ReadPublishedProperty(IQZConfigReader* reader, TQZObject* instance,
                           const TQZPublishedProperty& p) {
  if (!IsStorablePropertyKind(p.Kind)) CreateError(SUnsupportedPropertyType)->Raise();
  if (!reader) CreateParamNotInitializedError("Reader", "ReadPublishedProperty")->Raise();
  const std::string_view n = p.Name;
  switch (p.Kind) {
    case pkInt32:
      p.SetOrd(instance, reader->ReadInt32(n));
      break;
    case pkChar:
      p.SetOrd(instance, static_cast<uint8_t>(reader->ReadChar(n)));
      break;
    case pkBoolean:
      p.SetOrd(instance, reader->ReadBoolean(n) ? 1 : 0);
      break;
    case pkEnum:
      p.SetOrd(instance, reader->ReadEnum(n));
      break;
    case pkDateTime:
      p.SetFloat(instance, reader->ReadDateTime(n));
      break;
    case pkFloat:
      p.SetFloat(instance, reader->ReadFloat(n));
      break;
    case pkSet:
      p.SetOrd(instance, static_cast<int64_t>(reader->ReadSet(n)));
      break;
    case pkString:
      p.SetString(instance, reader->ReadString(n));
      break;
    case pkNativeInt:
      p.SetOrd(instance, reader->ReadNativeInt(n));
      break;
    case pkInt64:
      p.SetOrd(instance, reader->ReadInt64(n));
      break;
    default:
      break;
  }
}

void WritePublishedProperty(IQZConfigWriter* writer, const TQZObject* instance,
                            const TQZPublishedProperty& p) {
  if (!IsStorablePropertyKind(p.Kind)) CreateError(SUnsupportedPropertyType)->Raise();
  if (!writer) CreateParamNotInitializedError("Writer", "WritePublishedProperty")->Raise();
  const std::string_view n = p.Name;
  switch (p.Kind) {
    case pkInt32:
      writer->WriteInt32(n, static_cast<int32_t>(p.GetOrd(instance)));
      break;
    case pkChar:
      writer->WriteChar(n, static_cast<char>(p.GetOrd(instance)));
      break;
    case pkBoolean:
      writer->WriteBoolean(n, p.GetOrd(instance) != 0);
      break;
    case pkEnum:
      writer->WriteEnum(n, static_cast<int32_t>(p.GetOrd(instance)));
      break;
    case pkDateTime:
      writer->WriteDateTime(n, p.GetFloat(instance));
      break;
    case pkFloat:
      writer->WriteFloat(n, p.GetFloat(instance));
      break;
    case pkSet:
      writer->WriteSet(n, static_cast<uint64_t>(p.GetOrd(instance)));
      break;
    case pkString:
      writer->WriteString(n, p.GetString(instance));
      break;
    case pkNativeInt:
      writer->WriteNativeInt(n, p.GetOrd(instance));
      break;
    case pkInt64:
      writer->WriteInt64(n, p.GetOrd(instance));
      break;
    default:
      break;
  }
}

void ReadPublishedProperty(IQZConfigReader* reader, TQZObject* instance,
                           TQZPublishedPropertyRef& prop) {
  ReadPublishedProperty(reader, instance, prop.Resolve(instance ? instance->ClassType() : nullptr));
}

void WritePublishedProperty(IQZConfigWriter* writer, const TQZObject* instance,
                            TQZPublishedPropertyRef& prop) {
  WritePublishedProperty(writer, instance,
                         prop.Resolve(instance ? instance->ClassType() : nullptr));
}

bool TryReadPublishedProperty(IQZConfigReader* reader, TQZObject* instance,
                              TQZPublishedPropertyRef& prop) {
  const TQZPublishedProperty& p = prop.Resolve(instance ? instance->ClassType() : nullptr);
  if (!reader) CreateParamNotInitializedError("Reader", "TryReadPublishedProperty")->Raise();
  if (!reader->IsAssigned(p.Name)) return false;
  ReadPublishedProperty(reader, instance, p);
  return true;
}

void SavePublishedProperties(IQZConfigWriter* writer, const TQZObject* instance,
                             const TQZPublishedClass& cls) {
  ForEachClass(cls, [&](const TQZPublishedClass& c) {
    for (const TQZPublishedProperty& p : c.Properties)
      if (IsStorablePropertyKind(p.Kind) && p.IsStoredFor(instance))
        WritePublishedProperty(writer, instance, p);
  });
}

void LoadPublishedProperties(IQZConfigReader* reader, TQZObject* instance,
                             const TQZPublishedClass& cls) {
  if (!reader) CreateParamNotInitializedError("Reader", "LoadPublishedProperties")->Raise();
  ForEachClass(cls, [&](const TQZPublishedClass& c) {
    for (const TQZPublishedProperty& p : c.Properties) {
      if (!IsStorablePropertyKind(p.Kind)) continue;
      if (reader->IsAssigned(p.Name)) {
        ReadPublishedProperty(reader, instance, p);
      } else if (p.HasDefault && p.StoredKind == TQZStoredKind::Always) {
        // Written with its default, so not stored.
        SetDefault(instance, p);
      }
    }
  });
}

void ResetPublishedProperties(TQZObject* instance, const TQZPublishedClass& cls) {
  ForEachClass(cls, [&](const TQZPublishedClass& c) {
    for (const TQZPublishedProperty& p : c.Properties)
      if (p.HasDefault && IsStorablePropertyKind(p.Kind)) SetDefault(instance, p);
  });
}

}  // namespace qz
