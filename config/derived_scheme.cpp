/*
 * Makes, for a configuration scheme type, the matching type for stored differences: the same
 * attributes and children plus the bookkeeping keys. There are two kinds, for single elements and
 * for collection items, told apart by a name suffix. GetOrCreate looks in the shared registry,
 * then among the types being built, and otherwise runs the generator, which calls GetOrCreate
 * again for base and child types. RegisterDerivedSchemes installs the registry as a type provider,
 * so suffixed names can also be resolved on demand; FinalizeDerivedSchemes takes it down again.
 */
#include "config/derived_scheme.h"

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "config/scheme_service.h"

namespace qz {

namespace {
// An empty suffix matches nothing. The size test comes before the subtraction, which would
// otherwise wrap for short names. A name equal to the suffix does match, which is how types
// without a base name are recognised.
bool EndsWith(std::string_view s, std::string_view suffix) noexcept {
  return !suffix.empty() && s.size() >= suffix.size() &&
         s.substr(s.size() - suffix.size()) == suffix;
}
std::string_view SuffixOf(bool sequence) noexcept {
  return sequence ? SSequenceDerivedSchemeTypeSuffix : SDerivedSchemeTypeSuffix;
}

using TTypeTable = std::unordered_map<std::string, Ref<IQZConfigSchemeType>>;

// The process-wide registry of derived types; also the resolver of derived type names.
class TQZDerivedConfigSchemeTypesHelper
    : public TQZImplements<TQZCustomInterfacedObject, IQZConfigSchemeTypeProvider> {
  QZ_CLASS(TQZDerivedConfigSchemeTypesHelper, TQZCustomInterfacedObject)

 public:
  Ref<IQZConfigSchemeType> FindType(std::string_view name, IQZConfigSchemeTypes* types) override;

  // The counted reference is copied while the lock is still held, so clearing the table at the
  // same moment cannot take the type away from the caller.
  Ref<IQZConfigSchemeType> Find(std::string_view name) {
    std::lock_guard lock(fLock);
    auto it = fTable.find(std::string(name));
    return it == fTable.end() ? nullptr : it->second;
  }
  void Add(const std::string& name, const Ref<IQZConfigSchemeType>& type) {
    std::lock_guard lock(fLock);
    // The first type stored under a name stays; a later one does not replace it.
    fTable.try_emplace(name, type);
  }
  void AddSelfReferencing(const Ref<IQZConfigSchemeType>& type) {
    std::lock_guard lock(fLock);
    // Several places in one type may point back to it. Listing it once keeps the shutdown from
    // disposing it twice.
    for (const auto& t : fSelfReferencing)
      if (t.get() == type.get()) return;
    fSelfReferencing.push_back(type);
  }
  void DisposeSelfReferencing() {
    std::vector<Ref<IQZConfigSchemeType>> types;
    {
      std::lock_guard lock(fLock);
      // The list is moved out under the lock and disposed after it is released, so disposal is
      // free to call back into the registry without blocking on the mutex.
      types.swap(fSelfReferencing);
      fTable.clear();
    }
    for (const auto& t : types) DisposeObject(t.get(), false);
  }

 private:
  std::mutex fLock;
  TTypeTable fTable;
  std::vector<Ref<IQZConfigSchemeType>> fSelfReferencing;
};

std::atomic<TQZDerivedConfigSchemeTypesHelper*> gRegistry{nullptr};  // counted

// Creates the registry on first use without a lock. Threads may race here, and the exchange below
// decides whose instance is kept.
Ref<TQZDerivedConfigSchemeTypesHelper> Registry() {
  if (auto* r = gRegistry.load(std::memory_order_acquire))
    return Ref<TQZDerivedConfigSchemeTypesHelper>(r);
  auto created = Make<TQZDerivedConfigSchemeTypesHelper>();
  TQZDerivedConfigSchemeTypesHelper* expected = nullptr;
  // This is the reference gRegistry will own, taken before publishing because another thread can
  // use the pointer as soon as the exchange succeeds.
  created->AddRef();
  if (!gRegistry.compare_exchange_strong(expected, created.get())) {
    // Another thread was first. The extra reference is given back, the local one frees the unused
    // instance, and expected now holds the winner.
    created->Release();
    return Ref<TQZDerivedConfigSchemeTypesHelper>(expected);
  }
  return created;
}

Ref<IQZConfigSchemeType> GetOrCreate(IQZConfigSchemeType* type, bool sequence, TTypeTable* table);

// Builds one derived type; `table` holds the types whose copy is running in this generation.
class TQZDerivedConfigSchemeGenerator {
 public:
  // The outermost call brings no table and uses its own; nested calls get that same table, so a
  // type deep inside can see which types are still being built.
  TQZDerivedConfigSchemeGenerator(IQZConfigSchemeType* base, bool sequence, TTypeTable* table)
      : fBase(base), fSequence(sequence), fTable(table ? table : &fOwnTable) {}

  Ref<IQZConfigSchemeType> Generate() {
    // The cell is local, so each call builds a new type; reuse of finished types is the registry's
    // task.
    TQZSchemeTypeCell cell;
    return GetClassSchemeType(
        cell, TQZSchemeBuildProc([this](IQZPublishedConfigSchemeTypeBuilder* b) { Build(b); }));
  }

 private:
  void Build(IQZPublishedConfigSchemeTypeBuilder* b) {
    b->SetName(DerivedSchemeTypeName(fBase->get_Name(), fSequence));
    // The keys are declared just at the root of an inheritance chain. Types further down get them
    // through their derived base type, set in CopyBaseType.
    if (!fBase->get_BaseType()) {
      auto a = b->get_Attributes();
      a->AddBooleanEx("__derived", false, "");
      a->SetAttributePriority("__derived", 25);
      // A collection item has to say which base item it belongs to, by number, name or Guid. A
      // single element is matched by its own name and needs none of these.
      if (fSequence) {
        a->AddInt32("__baseID", true, "");
        a->AddString("__baseName", true, "");
        a->AddGuid("__baseGuid", true, "");
        a->SetAttributePriority("__baseID", 22);
        a->SetAttributePriority("__baseName", 23);
        a->SetAttributePriority("__baseGuid", 24);
      }
      a->AddBooleanEx("__deleted", false, "");
      a->SetAttributePriority("__deleted", 21);
    }
    CopyBaseType(b);
  }

  void CopyBaseType(IQZPublishedConfigSchemeTypeBuilder* b) {
    Ref<IQZConfigSchemeType> building = b->get_SchemeType();
    const std::string name = building->get_Name();
    const bool named = !IsAnonymousDerivedSchemeTypeName(name);
    // Removes the name again on leaving, also when copying throws. Active is true just when this
    // call inserted the name, so an inner call cannot remove an outer one's entry. The entry
    // exists before the recursion below, which may come back to this type.
    struct TEntry {
      TTypeTable* Table;
      std::string Name;
      bool Active;
      ~TEntry() {
        if (Active) Table->erase(Name);
      }
    } entry{fTable, name, named && fTable->try_emplace(name, building).second};

    // The base is derived in the same kind, so a collection item type inherits the item keys too.
    if (auto base = fBase->get_BaseType())
      b->SetBaseType(GetOrCreate(base.get(), fSequence, fTable).get());

    auto attrs = fBase->get_Attributes();
    auto out = b->get_PublishedAttributes();
    for (int32_t i = 0, n = attrs->get_Count(); i < n; ++i) {
      auto a = attrs->getItem(i);
      const std::string an = a->get_Name();
      const std::string caption = a->get_Caption();
      // Name, data type and caption are carried over, with item lists and value size for
      // enumerations and sets. The flag passed is true for each attribute, whatever the source
      // says.
      switch (a->get_DataType()) {
        case sdtVariant:
          out->AddVariant(an, true, caption);
          break;
        case sdtBoolean:
          out->AddBoolean(an, true, caption);
          break;
        case sdtDateTime:
          out->AddDateTime(an, true, caption);
          break;
        case sdtFloat:
          out->AddFloat(an, true, caption);
          break;
        case sdtNativeInt:
          out->AddNativeInt(an, true, caption);
          break;
        case sdtInt32:
          out->AddInt32(an, true, caption);
          break;
        case sdtInt64:
          out->AddInt64(an, true, caption);
          break;
        case sdtString:
          out->AddString(an, true, caption);
          break;
        case sdtChar:
          out->AddChar(an, true, caption);
          break;
        case sdtGuid:
          out->AddGuid(an, true, caption);
          break;
        case sdtEnum: {
          // From the enumeration's run-time description where the base has one: it carries the
          // further names of its values, which stored files may use.
          const auto* items = dynamic_cast<const TQZConfigSchemeAttributeEnum*>(a.get());
          // Without a run-time description the enumeration is rebuilt from its names and
          // descriptions further down.
          if (const void* info = items ? items->TypeInfo() : nullptr) {
            out->AddEnum(an, static_cast<const TQZEnumTypeInfo*>(info), true, caption);
            break;
          }
          auto e = a.As<IQZConfigSchemeAttributeEnum>();
          out->AddEnum(an, e->get_ItemNames(), e->get_ItemDescs(), e->get_ValueSize(), true,
                       caption);
          break;
        }
        case sdtSet: {
          auto s = a.As<IQZConfigSchemeAttributeSet>();
          out->AddSet(an, s->get_ItemNames(), s->get_ItemDescs(), s->get_ValueSize(), true,
                      caption);
          break;
        }
      }
      // Priority 0 counts as not set and is not passed on.
      if (const uint32_t p = a->get_Priority()) out->SetAttributePriority(an, p);
    }

    auto els = fBase->get_Elements();
    auto outEls = b->get_Elements();
    for (int32_t i = 0, n = els->get_Count(); i < n; ++i) {
      auto e = els->getItem(i);
      const std::string en = e->get_Name();
      // Collection items need the kind with base keys, so the item type is derived with the
      // sequence flag set, whatever kind is being built at this level.
      if (auto seq = e.As<IQZConfigSchemeElementSequence>()) {
        auto t = GetOrCreate(e->get_SchemeType().get(), true, fTable);
        outEls->AddSequence(en, t.get(), seq->get_MinCount(), seq->get_MaxCount(),
                            e->get_Caption());
      } else {
        auto t = GetOrCreate(e->get_SchemeType().get(), false, fTable);
        outEls->AddElement(en, t.get(), e->get_Optional(), e->get_Caption());
        if (e->get_Atomic()) outEls->SetElementAtomic(en, true);
      }
      // Mode 0 is left unset. A link path is copied along with the mode and is therefore dropped
      // when the mode is 0.
      if (const uint8_t mode = e->get_DeriveMode())
        outEls->SetElementDeriveMode(en, mode, e->get_DeriveLinkPath());
    }
  }

  IQZConfigSchemeType* fBase;
  bool fSequence;
  TTypeTable fOwnTable;
  TTypeTable* fTable;
};

Ref<IQZConfigSchemeType> Generate(IQZConfigSchemeType* type, bool sequence, TTypeTable* table) {
  // A type already of the wanted kind is returned as it is. One of the other kind is derived
  // further and gets a second suffix.
  if (IsDerivedSchemeTypeNameOfKind(type->get_Name(), sequence))
    return Ref<IQZConfigSchemeType>(type);
  TQZDerivedConfigSchemeGenerator generator(type, sequence, table);
  return generator.Generate();
}

Ref<IQZConfigSchemeType> GetOrCreate(IQZConfigSchemeType* type, bool sequence, TTypeTable* table) {
  if (!type) return nullptr;
  const std::string name = DerivedSchemeTypeName(type->get_Name(), sequence);
  // Types without a name all end up with the bare suffix, so looking them up by name would mix
  // them together. They are built anew each time.
  if (IsAnonymousDerivedSchemeTypeName(name)) return Generate(type, sequence, table);
  auto registry = Registry();
  if (auto t = registry->Find(name)) return t;
  if (table) {
    if (auto it = table->find(name); it != table->end()) {
      // Under construction further up: the type refers to itself.
      registry->AddSelfReferencing(it->second);
      return it->second;
    }
  }
  Ref<IQZConfigSchemeType> created = Generate(type, sequence, table);
  // Registered after generation has finished, so a lookup in the registry does not hand out a
  // half-built type.
  registry->Add(name, created);
  return created;
}

// The number of derived suffixes at the end of a name (stops counting past the limit).
size_t DerivedLevels(std::string_view name) noexcept {
  size_t levels = 0;
  // Counts at most one past the limit, which is all FindType needs to reject the name, so a very
  // long chain costs no more than that.
  while (levels <= kMaxDerivedSchemeTypeLevels) {
    if (EndsWith(name, SDerivedSchemeTypeSuffix)) {
      name.remove_suffix(SDerivedSchemeTypeSuffix.size());
    } else if (EndsWith(name, SSequenceDerivedSchemeTypeSuffix)) {
      name.remove_suffix(SSequenceDerivedSchemeTypeSuffix.size());
    } else {
      break;
    }
    ++levels;
  }
  return levels;
}

Ref<IQZConfigSchemeType> TQZDerivedConfigSchemeTypesHelper::FindType(std::string_view name,
                                                                     IQZConfigSchemeTypes* types) {
  // Names come from stored configurations: each suffix resolves its base name first, so a
  // long chain of suffixes would recurse (and generate types) once per suffix.
  if (name.size() > kMaxSchemeTypeNameLength || DerivedLevels(name) > kMaxDerivedSchemeTypeLevels)
    return nullptr;
  if (auto t = Find(name)) return t;
  Ref<IQZConfigSchemeType> result;
  for (bool sequence : {false, true}) {
    if (!EndsWith(name, SuffixOf(sequence))) continue;
    if (!types) return nullptr;
    // Strips one suffix and asks for the rest. If that name is itself derived, the request can
    // come back here for the next level.
    auto base = types->FindType(DerivedSchemeTypeBaseName(name));
    if (!base) return nullptr;
    result = Generate(base.get(), sequence, nullptr);
    break;
  }
  // Just successful results are kept, so a name that failed can be tried again once its base type
  // is known.
  if (result) Add(std::string(name), result);
  return result;
}
}  // namespace

// ---------------------------------------------------------------------------------------

bool IsDerivedSchemeTypeName(std::string_view name) noexcept {
  return EndsWith(name, SDerivedSchemeTypeSuffix) ||
         EndsWith(name, SSequenceDerivedSchemeTypeSuffix);
}

bool IsDerivedSchemeTypeNameOfKind(std::string_view name, bool sequence) noexcept {
  return EndsWith(name, SuffixOf(sequence));
}

// Adding a suffix that is already there changes nothing, so calling this twice with the same kind
// gives the same name.
std::string DerivedSchemeTypeName(std::string_view typeName, bool sequence) {
  if (IsDerivedSchemeTypeNameOfKind(typeName, sequence)) return std::string(typeName);
  std::string r(typeName);
  r += SuffixOf(sequence);
  return r;
}

// Takes off the last suffix only; a name with two keeps the first, and a name without any is
// returned unchanged.
std::string DerivedSchemeTypeBaseName(std::string_view name) {
  for (bool sequence : {false, true})
    if (EndsWith(name, SuffixOf(sequence)))
      return std::string(name.substr(0, name.size() - SuffixOf(sequence).size()));
  return std::string(name);
}

// Deriving an empty name gives exactly the suffix, so a bare suffix means the same as no name.
bool IsAnonymousDerivedSchemeTypeName(std::string_view name) noexcept {
  return name.empty() || name == SDerivedSchemeTypeSuffix ||
         name == SSequenceDerivedSchemeTypeSuffix;
}

Ref<IQZConfigSchemeType> GetDerivedSchemeType(IQZConfigSchemeType* type) {
  return GetOrCreate(type, false, nullptr);
}

Ref<IQZConfigSchemeType> GetSequenceDerivedSchemeType(IQZConfigSchemeType* type) {
  return GetOrCreate(type, true, nullptr);
}

void RegisterDerivedSchemes() { RegisterTypeProvider(Registry().get()); }

void FinalizeDerivedSchemes() noexcept {
  // The exchange lets a single caller do the teardown; a repeated call finds null and returns.
  TQZDerivedConfigSchemeTypesHelper* r = gRegistry.exchange(nullptr, std::memory_order_acq_rel);
  if (!r) return;
  // The function is noexcept, so an exception escaping from here would end the process. The
  // reference is released below in either case.
  try {
    r->DisposeSelfReferencing();
    UnregisterTypeProvider(r);
  } catch (...) {
  }
  r->Release();
}

// Null, and an element that does not offer IQZConfigDerivedItemInfo, both answer false, so
// ordinary elements can be passed without a check.
bool IsDerivedConfigElement(IUnknown* element) {
  if (!element) return false;
  Ref<IUnknown> e(element);
  auto info = e.As<IQZConfigDerivedItemInfo>();
  return info && info->IsDerivedItem();
}

}  // namespace qz
