/*
 * Gives the typed variable managers and containers their config scheme types, and saves and loads
 * their values through config writers and readers. A fixed table of class records ties everything
 * together: a record's index selects its cell, its registration and, by arithmetic on the data
 * type, its manager. Scheme requests turn a manager or data type into a record, then an index, and
 * Define fills in the type from the attributes the manager declares. Saving and loading bypass the
 * schemes and only wrap the caller's writer or reader in an adapter.
 */
#include "config/typed_var_config.h"

#include <array>

#include "config/scheme_service.h"
#include "core/base/interfaces.h"

namespace qz {

namespace {

constexpr std::string_view kIsNull = "IsNull";
constexpr std::string_view kIsNullCaption = "Пропущенное значение";

// The class records: the manager base and its seven concrete classes, then the container base
// and its six typed classes.
enum : size_t {
  kManagerBase = 0,    // then 1 + data type (dtNone .. dtVariant)
  kContainerBase = 8,  // then 8 + data type (dtBoolean .. dtVariant)
  kClassCount = 15,
};

// Records are told apart by address. Define follows the parent pointer to set the base type; the
// two base records have none, so each hierarchy is one level deep.
constexpr TClassInfo kManagerBaseInfo{"TQZTypedVariableManager", nullptr};
constexpr TClassInfo kNoneManagerInfo{"TQZNoneVariableManager", &kManagerBaseInfo};
constexpr TClassInfo kBooleanManagerInfo{"TQZBooleanVariableManager", &kManagerBaseInfo};
constexpr TClassInfo kDateTimeManagerInfo{"TQZDateTimeVariableManager", &kManagerBaseInfo};
constexpr TClassInfo kFloatManagerInfo{"TQZFloatVariableManager", &kManagerBaseInfo};
constexpr TClassInfo kIntegerManagerInfo{"TQZIntegerVariableManager", &kManagerBaseInfo};
constexpr TClassInfo kStringManagerInfo{"TQZStringVariableManager", &kManagerBaseInfo};
constexpr TClassInfo kVariantManagerInfo{"TQZVariantVariableManager", &kManagerBaseInfo};
constexpr TClassInfo kContainerBaseInfo{"TQZTypedVariableContainer", nullptr};
constexpr TClassInfo kBooleanContainerInfo{"TQZBooleanVariableContainer", &kContainerBaseInfo};
constexpr TClassInfo kDateTimeContainerInfo{"TQZDateTimeVariableContainer", &kContainerBaseInfo};
constexpr TClassInfo kFloatContainerInfo{"TQZFloatVariableContainer", &kContainerBaseInfo};
constexpr TClassInfo kIntegerContainerInfo{"TQZIntegerVariableContainer", &kContainerBaseInfo};
constexpr TClassInfo kStringContainerInfo{"TQZStringVariableContainer", &kContainerBaseInfo};
constexpr TClassInfo kVariantContainerInfo{"TQZVariantVariableContainer", &kContainerBaseInfo};

// The order must match the index arithmetic above and the numbering of the data types. For
// dtInteger, which is 4, the manager is entry 1 + 4 = 5 and the container entry 8 + 4 = 12.
constexpr std::array<const TClassInfo*, kClassCount> kClasses = {
    &kManagerBaseInfo,      &kNoneManagerInfo,      &kBooleanManagerInfo,    &kDateTimeManagerInfo,
    &kFloatManagerInfo,     &kIntegerManagerInfo,   &kStringManagerInfo,     &kVariantManagerInfo,
    &kContainerBaseInfo,    &kBooleanContainerInfo, &kDateTimeContainerInfo, &kFloatContainerInfo,
    &kIntegerContainerInfo, &kStringContainerInfo,  &kVariantContainerInfo};

const TClassInfo* ClassAt(size_t index) noexcept { return kClasses[index]; }

// Returns kClassCount for a record outside the table, null included; callers that accept foreign
// records must test for it before indexing.
size_t IndexOf(const TClassInfo* cls) noexcept {
  for (size_t i = 0; i < kClassCount; ++i)
    if (ClassAt(i) == cls) return i;
  return kClassCount;
}

std::array<TQZSchemeTypeCell, kClassCount> gCells;
// Kept at namespace scope because registration hands out pointers to these entries, which must
// stay valid after RegisterTypedVariableSchemes returns.
std::array<TQZSchemeRegistration, kClassCount> gRegistrations;

IQZConfigWriter* WriterOrRaise(IQZConfigWriter* writer) {
  if (!writer) CreateNullReferenceError()->Raise();
  return writer;
}
IQZConfigReader* ReaderOrRaise(IQZConfigReader* reader) {
  if (!reader) CreateNullReferenceError()->Raise();
  return reader;
}

// Maps a manager's data type to the builder call; dtInteger becomes a native integer attribute,
// and dtNone adds nothing.
void AddAttribute(IQZConfigSchemeAttributesBuilder* a, const TQZVariableSchemeAttribute& attr,
                  bool optional) {
  switch (attr.DataType) {
    case dtBoolean:
      a->AddBoolean(attr.Name, optional, attr.Caption);
      break;
    case dtDateTime:
      a->AddDateTime(attr.Name, optional, attr.Caption);
      break;
    case dtFloat:
      a->AddFloat(attr.Name, optional, attr.Caption);
      break;
    case dtInteger:
      a->AddNativeInt(attr.Name, optional, attr.Caption);
      break;
    case dtString:
      a->AddString(attr.Name, optional, attr.Caption);
      break;
    case dtVariant:
      a->AddVariant(attr.Name, optional, attr.Caption);
      break;
    case dtNone:
      break;
  }
}

// The manager a class record stands for (the base for the manager base record).
TQZTypedVariableManagerClass ManagerOf(size_t index) noexcept {
  if (index == kManagerBase) return TQZTypedVariableManager::Base();
  if (index < kContainerBase) return VariableManagerClass(static_cast<TQZDataType>(index - 1));
  // Container 9 gives 9 - 8 = 1, dtBoolean. The container base would give dtNone, but Define
  // returns before asking for its manager.
  return VariableManagerClass(static_cast<TQZDataType>(index - kContainerBase));
}

void Define(IQZPublishedConfigSchemeTypeBuilder* b, size_t index) {
  const TClassInfo* cls = ClassAt(index);
  b->SetClassTypeInfo(cls);
  if (cls->Parent) {
    const size_t parent = IndexOf(cls->Parent);
    // The parent goes through the same cell and build procedure as in TypeAt, so it does not
    // matter whether the base or a derived type is requested first. The index is captured by
    // value, leaving the procedure independent of this call's locals.
    b->SetBaseType(GetClassSchemeType(gCells[parent],
                                      TQZSchemeBuildProc([parent](auto* pb) { Define(pb, parent); },
                                                         ClassAt(parent)))
                       .get());
  }
  auto attributes = b->get_Attributes();
  // The container base declares only the required null flag; the typed containers get it through
  // their base type and add the value attributes themselves.
  if (index == kContainerBase) {
    attributes->AddBoolean(kIsNull, false, kIsNullCaption);
    return;
  }
  // A container writes "Value" only when it holds a value.
  const bool optional = index > kContainerBase;
  // A container borrows the attribute list of the manager for its data type, so both describe the
  // value alike; the manager's own type has the same attributes as required ones.
  for (const auto& attr : ManagerOf(index)->DefineScheme())
    AddAttribute(attributes.get(), attr, optional);
}

// The index must be below kClassCount, as neither the cell nor the record look-up checks it.
Ref<IQZConfigSchemeType> TypeAt(size_t index) {
  return GetClassSchemeType(
      gCells[index], TQZSchemeBuildProc([index](auto* b) { Define(b, index); }, ClassAt(index)));
}

// One callback serves all registrations and finds the type by the class it is given; a class
// outside the table yields null.
Ref<IQZConfigSchemeType> TypeGetter(const TClassInfo* cls) {
  const size_t index = IndexOf(cls);
  return index < kClassCount ? TypeAt(index) : nullptr;
}

}  // namespace

// The null check runs before the adapter is built, so a missing writer raises the null reference
// error and the container is not touched.
void SaveVariableContainer(IQZConfigWriter* writer, const TQZTypedVariableContainer& container) {
  TQZConfigVariableWriter w(WriterOrRaise(writer));
  container.SaveToConfig(w);
}

void LoadVariableContainer(IQZConfigReader* reader, TQZTypedVariableContainer& container) {
  TQZConfigVariableReader r(ReaderOrRaise(reader));
  container.LoadFromConfig(r);
}

// A null manager stands for the base manager. The value is untyped, so it must point to storage of
// the type the manager handles.
void SaveVariableValue(IQZConfigWriter* writer, TQZTypedVariableManagerClass manager,
                       const void* value) {
  TQZConfigVariableWriter w(WriterOrRaise(writer));
  (manager ? manager : TQZTypedVariableManager::Base())->SaveValue(value, w);
}

void LoadVariableValue(IQZConfigReader* reader, TQZTypedVariableManagerClass manager, void* value) {
  TQZConfigVariableReader r(ReaderOrRaise(reader));
  (manager ? manager : TQZTypedVariableManager::Base())->LoadValue(value, r);
}

const TClassInfo* VariableManagerClassInfo(TQZTypedVariableManagerClass manager) noexcept {
  // The base is caught before its data type is asked for, because the formula below reaches only
  // the concrete records: dtString, 5, gives entry 6.
  if (!manager || manager == TQZTypedVariableManager::Base()) return ClassAt(kManagerBase);
  // The case-insensitive managers share their parent's record.
  return ClassAt(1 + static_cast<size_t>(manager->GetDataType()));
}

const TClassInfo* VariableContainerClassInfo(TQZDataType dataType) noexcept {
  // dtNone has no container record of its own and gets the base, as does any value out of range;
  // the rest land on entries 9 to 14.
  if (dataType < dtBoolean || dataType > dtVariant) return ClassAt(kContainerBase);
  return ClassAt(kContainerBase + static_cast<size_t>(dataType));
}

Ref<IQZConfigSchemeType> VariableManagerSchemeType(TQZTypedVariableManagerClass manager) {
  return TypeAt(IndexOf(VariableManagerClassInfo(manager)));
}

Ref<IQZConfigSchemeType> VariableContainerSchemeType(TQZDataType dataType) {
  return TypeAt(IndexOf(VariableContainerClassInfo(dataType)));
}

void RegisterTypedVariableSchemes() {
  std::array<TQZSchemeRegistration*, kClassCount> nodes;
  for (size_t i = 0; i < kClassCount; ++i) {
    gRegistrations[i].GetType = &TypeGetter;
    gRegistrations[i].Class = ClassAt(i);
    nodes[i] = &gRegistrations[i];
  }
  // Every entry has its getter and class set before this call; the array of pointers itself is
  // local and ends with the function.
  RegisterSchemeClassTypes(nodes);
}

void FinalizeTypedVariableSchemes() noexcept {
  // Clears the cells only; the registrations keep their getter and class.
  for (auto& cell : gCells) cell.Clear();
}

}  // namespace qz
