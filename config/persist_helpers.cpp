#include "config/persist_helpers.h"

#include <atomic>
#include <string>

#include "config/config_file.h"
#include "config/derived_keys.h"
#include "config/derived_scheme.h"
#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"

namespace qz {

namespace {

constexpr TQZMessage<1> SSchemeElementNotFound = "Schema element with \"%s\" name was not found.";

// The object's owner-free do-nothing persist object.
class TQZDummyConfigPersist : public TQZImplements<TQZCustomInterfacedObject, IQZConfigPersist> {
  QZ_CLASS(TQZDummyConfigPersist, TQZCustomInterfacedObject)

 public:
  void Load(IQZConfigReaderElement*) override {}
  void Save(IQZConfigWriterElement*) override {}
};

std::atomic<IQZConfigPersist*> gDummy{nullptr};  // counted

template <class T>
T* Require(T* obj, std::string_view method) {
  if (!obj) CreateParamNotInitializedError("Obj", method)->Raise();
  return obj;
}

// The interface cast of the casting forms: an object without the interface is an invalid
// type cast.
Ref<IQZConfigPersistEx> AsPersistEx(IUnknown* obj, std::string_view method) {
  Ref<IQZConfigPersistEx> persist;
  if (!Supports(Require(obj, method), persist))
    CreateErrorOfClass(SInvalidTypeCast, ExceptClassOf<EInvalidCast>)->Raise();
  return persist;
}

// The type a type named `name` stands for, looked up along the object's own type chain (the
// usual case: the object was stored in the derived form of its own type), then in the global
// scheme.
Ref<IQZConfigSchemeType> FindTypeNamed(const std::string& name, IQZConfigSchemeType* objType) {
  for (Ref<IQZConfigSchemeType> t(objType); t; t = t->get_BaseType())
    if (t->get_Name() == name) return t;
  if (Ref<IQZConfigScheme> scheme = GlobalConfigScheme())
    if (Ref<IQZConfigSchemeTypes> types = scheme->get_Types()) return types->FindType(name);
  return nullptr;
}

// A derived scheme type mapped back to the type it derives from (through every derived
// suffix); any other type is itself. Nil when the base type is known nowhere.
Ref<IQZConfigSchemeType> UnderlyingType(IQZConfigSchemeType* type, IQZConfigSchemeType* objType) {
  if (!type) return nullptr;
  std::string name = type->get_Name();
  if (!IsDerivedSchemeTypeName(name)) return Ref<IQZConfigSchemeType>(type);
  for (size_t level = 0; IsDerivedSchemeTypeName(name); ++level) {
    if (level == kMaxDerivedSchemeTypeLevels) return nullptr;
    name = DerivedSchemeTypeBaseName(name);
  }
  return FindTypeNamed(name, objType);
}

// Whether the type carries nothing: the stored child's type mapped back from its derived form.
// A derived type whose base no scheme knows is judged by what it mirrors of that base: its
// elements and its attributes other than the bookkeeping ones.
bool CarriesNothing(IQZConfigSchemeType* type, IQZConfigSchemeType* objType) {
  if (!type) return true;
  if (Ref<IQZConfigSchemeType> underlying = UnderlyingType(type, objType))
    return underlying->IsEmpty();
  for (Ref<IQZConfigSchemeType> t(type); t; t = t->get_BaseType()) {
    if (t->get_Elements()->get_Count() != 0) return false;
    Ref<IQZConfigSchemeAttributes> attrs = t->get_Attributes();
    for (int32_t i = 0, n = attrs->get_Count(); i < n; ++i)
      if (!IsBookkeepingKey(attrs->getItem(i)->get_Name())) return false;
  }
  return true;
}

std::string TypeName(IQZConfigSchemeType* type) { return type ? type->get_Name() : std::string(); }

}  // namespace

// ---------------------------------------------------------------------------------------
// Saving.

void SaveObject(IQZConfigWriterElement* writer, IQZConfigPersist* obj, std::string_view name) {
  SaveObjectToElements(writer->get_Elements().get(), obj, name);
}

void SaveObjectIf(IQZConfigWriterElement* writer, IQZConfigPersist* obj, std::string_view name,
                  bool condition) {
  if (condition) SaveObject(writer, obj, name);
}

void SaveObjectEx(IQZConfigWriterElement* writer, IQZConfigPersistEx* obj, std::string_view name) {
  SaveObjectExToElements(writer->get_Elements().get(), obj, name);
}

void SaveObjectEx(IQZConfigWriterElement* writer, IUnknown* obj, std::string_view name) {
  SaveObjectEx(writer, AsPersistEx(obj, "SaveObjectEx").get(), name);
}

void SaveObjectExIf(IQZConfigWriterElement* writer, IQZConfigPersistEx* obj, std::string_view name,
                    bool condition) {
  if (condition) SaveObjectEx(writer, obj, name);
}

bool TrySaveObject(IQZConfigWriterElement* writer, IUnknown* obj, std::string_view name) {
  Ref<IQZConfigPersist> persist;
  if (!Supports(obj, persist)) return false;
  SaveObject(writer, persist.get(), name);
  return true;
}

bool TrySaveObjectEx(IQZConfigWriterElement* writer, IUnknown* obj, std::string_view name) {
  Ref<IQZConfigPersistEx> persist;
  if (!Supports(obj, persist)) return false;
  SaveObjectEx(writer, persist.get(), name);
  return true;
}

void SaveObjectToElements(IQZConfigWriterElements* elements, IQZConfigPersist* obj,
                          std::string_view name) {
  Require(obj, "SaveObject");
  Ref<IQZConfigWriterElement> child = elements->Add(name, nullptr);
  obj->Save(child.get());
}

void SaveObjectToElementsIf(IQZConfigWriterElements* elements, IQZConfigPersist* obj,
                            std::string_view name, bool condition) {
  if (condition) SaveObjectToElements(elements, obj, name);
}

void SaveObjectExToElements(IQZConfigWriterElements* elements, IQZConfigPersistEx* obj,
                            std::string_view name) {
  Require(obj, "SaveObjectEx");
  Ref<IQZConfigSchemeType> type = obj->get_SchemeType();
  Ref<IQZConfigWriterElement> child = elements->Add(name, type.get());
  obj->Save(child.get());
}

void SaveObjectExToElements(IQZConfigWriterElements* elements, IUnknown* obj,
                            std::string_view name) {
  SaveObjectExToElements(elements, AsPersistEx(obj, "SaveObjectExToElements").get(), name);
}

void WriteElement(IQZConfigWriterElement* writer, const TQZWriterElementProc& proc,
                  std::string_view name, IQZConfigSchemeType* schemeType) {
  Ref<IQZConfigWriterElement> child = writer->get_Elements()->Add(name, schemeType);
  if (proc) proc(child.get());
}

bool SaveObjectExUnlessEmpty(IQZConfigWriterElement* writer, IQZConfigPersistEx* obj,
                             std::string_view name, bool skipEmpty) {
  if (skipEmpty) {
    if (!obj) return false;
    Ref<IQZConfigSchemeType> type = obj->get_SchemeType();
    if (!type || type->IsEmpty()) return false;
  }
  Require(obj, "SaveObjectExUnlessEmpty");
  SaveObjectEx(writer, obj, name);
  return true;
}

bool SaveOptionalObjectEx(IQZConfigWriterElement* writer, IQZConfigPersistEx* obj,
                          std::string_view name) {
  Ref<IQZConfigSchemeType> owner = writer->get_SchemeType();
  Ref<IQZConfigSchemeElement> element =
      owner ? FindSchemeElementInTypeChain(owner->get_Elements().get(), name) : nullptr;
  if (!element) CreateErrorFmt(SSchemeElementNotFound, {name})->Raise();
  return SaveObjectExUnlessEmpty(writer, obj, name, element->get_Optional());
}

// ---------------------------------------------------------------------------------------
// Loading.

void LoadObject(IQZConfigReaderElement* reader, IQZConfigPersist* obj, std::string_view name) {
  LoadObjectFromElements(reader->get_Elements().get(), obj, name);
}

void LoadObject(IQZConfigReaderElement* reader, IUnknown* obj, std::string_view name) {
  LoadObject(reader, AsPersistEx(obj, "LoadObject").get(), name);
}

void LoadObjectFromElements(IQZConfigReaderElements* elements, IQZConfigPersist* obj,
                            std::string_view name) {
  Require(obj, "LoadObject");
  Ref<IQZConfigReaderElement> child = elements->ItemByName(name);
  obj->Load(child.get());
}

void LoadObjectFromElements(IQZConfigReaderElements* elements, IUnknown* obj,
                            std::string_view name) {
  LoadObjectFromElements(elements, AsPersistEx(obj, "LoadObjectFromElements").get(), name);
}

bool TryLoadObject(IQZConfigReaderElement* reader, IQZConfigPersist* obj, std::string_view name) {
  return TryLoadObjectFromElements(reader->get_Elements().get(), obj, name);
}

bool TryLoadObject(IQZConfigReaderElement* reader, IUnknown* obj, std::string_view name) {
  Ref<IQZConfigPersist> persist;
  if (!Supports(obj, persist)) return false;
  return TryLoadObject(reader, persist.get(), name);
}

bool TryLoadObjectFromElements(IQZConfigReaderElements* elements, IQZConfigPersist* obj,
                               std::string_view name) {
  Require(obj, "TryLoadObject");
  Ref<IQZConfigReaderElement> child = elements->FindItem(name);
  if (!child) return false;
  obj->Load(child.get());
  return true;
}

bool LoadObjectOrInit(IQZConfigReaderElement* reader, IQZConfigPersist* obj, std::string_view name,
                      const TQZInitProc& init) {
  return LoadObjectFromElementsOrInit(reader->get_Elements().get(), obj, name, init);
}

bool LoadObjectFromElementsOrInit(IQZConfigReaderElements* elements, IQZConfigPersist* obj,
                                  std::string_view name, const TQZInitProc& init) {
  if (TryLoadObjectFromElements(elements, obj, name)) return true;
  if (init) init();
  return false;
}

void ReadElement(IQZConfigReaderElement* reader, const TQZReaderElementProc& proc,
                 std::string_view name) {
  Ref<IQZConfigReaderElement> child = reader->get_Elements()->ItemByName(name);
  if (proc) proc(child.get());
}

bool LoadCompatibleObjectEx(IQZConfigReaderElement* reader, IQZConfigPersistEx* obj,
                            std::string_view name) {
  Ref<IQZConfigSchemeType> objType = obj ? obj->get_SchemeType() : nullptr;
  Ref<IQZConfigReaderElements> children = reader->get_Elements();
  Ref<IQZConfigReaderElement> child = children->FindItem(name);
  if (!objType || objType->IsEmpty()) return false;
  if (child && !CarriesNothing(child->get_SchemeType().get(), objType.get())) {
    obj->Load(child.get());
    return true;
  }
  if (objType->IsOptional()) {
    Ref<IQZConfig> config;
    Ref<IQZConfigReaderElement> defaults = CreateDefaultElement(name, objType.get(), config);
    obj->Load(defaults.get());
    return true;
  }
  if (!child) children->ItemByName(name);  // raises the not-found error
  Ref<IQZConfigSchemeType> readerType = reader->get_SchemeType();
  CreateErrorFmt(SIncompatibleConfigSchemeType,
                 {TypeName(readerType.get()), TypeName(objType.get())})
      ->Raise();
}

Ref<IQZConfigReaderElement> DetachReaderElement(IQZConfigReaderElement* reader) {
  Ref<IQZConfigReaderDetach> detach;
  if (Supports(reader, detach)) return detach->Detach();
  return Ref<IQZConfigReaderElement>(reader);
}

// ---------------------------------------------------------------------------------------
// Matrices and lookups.

void WriteFloatMatrix(IQZConfigWriterElement* writer, std::string_view name,
                      const TQZFloatMatrix& matrix) {
  const size_t columns = matrix.empty() ? 0 : matrix.front().size();
  std::vector<double> flat;
  flat.reserve(columns * matrix.size());
  for (const auto& row : matrix) {
    if (row.size() != columns)
      CreateRangeError(nullptr, "Matrix", static_cast<int32_t>(row.size()),
                       static_cast<int32_t>(columns), static_cast<int32_t>(columns))
          ->Raise();
    flat.insert(flat.end(), row.begin(), row.end());
  }
  writer->WriteFloatArray(name, std::span<const double>(flat));
}

TQZFloatMatrix ReadFloatMatrix(IQZConfigReaderElement* reader, std::string_view name,
                               int32_t columns) {
  const std::vector<double> flat = reader->ReadFloatArray(name);
  TQZFloatMatrix matrix;
  if (columns < 1) return matrix;
  const size_t cols = static_cast<size_t>(columns);
  const size_t rows = flat.size() / cols;
  matrix.reserve(rows);
  for (size_t r = 0; r < rows; ++r)
    matrix.emplace_back(flat.begin() + static_cast<ptrdiff_t>(r * cols),
                        flat.begin() + static_cast<ptrdiff_t>((r + 1) * cols));
  return matrix;
}

void AddFloatMatrixElement(IQZConfigSchemeElementsBuilder* builder, std::string_view name,
                           std::string_view caption) {
  builder->AddFloatArray(name, caption);
}

Ref<IQZConfigSchemeElement> FindSchemeElementInTypeChain(IQZConfigSchemeElements* elements,
                                                         std::string_view name) {
  Ref<IQZConfigSchemeElements> list(elements);
  while (list) {
    if (Ref<IQZConfigSchemeElement> e = list->FindItem(name)) return e;
    Ref<IQZConfigSchemeType> owner = list->get_SchemeType();
    Ref<IQZConfigSchemeType> base = owner ? owner->get_BaseType() : nullptr;
    list = base ? base->get_Elements() : nullptr;
  }
  return nullptr;
}

Ref<IQZConfigPersist> GetDummyConfigPersist() {
  if (IQZConfigPersist* p = gDummy.load(std::memory_order_acquire)) return Ref<IQZConfigPersist>(p);
  Ref<IQZConfigPersist> created(Make<TQZDummyConfigPersist>().get());
  IQZConfigPersist* expected = nullptr;
  created->AddRef();  // the reference the slot holds
  if (!gDummy.compare_exchange_strong(expected, created.get(), std::memory_order_acq_rel)) {
    created->Release();  // lost the race: the published instance is shared
    return Ref<IQZConfigPersist>(expected);
  }
  return created;
}

Ref<IQZConfigReaderElement> CreateDefaultElement(std::string_view name,
                                                 IQZConfigSchemeType* schemeType,
                                                 Ref<IQZConfig>& config) {
  config = CreateConfig(name, schemeType);
  if (!config) CreateFuncNotInitializedError("CreateConfig")->Raise();
  Ref<IQZConfigPersist> dummy = GetDummyConfigPersist();
  config->WriteObject(name, dummy.get());
  Ref<IQZConfigWriterElement> element = config->get_Elements()->FindItem(name);
  return QueryInterfaceOrRaise<IQZConfigReaderElement>(element);
}

void FinalizePersistHelpers() noexcept {
  if (IQZConfigPersist* p = gDummy.exchange(nullptr, std::memory_order_acq_rel)) p->Release();
}

}  // namespace qz
