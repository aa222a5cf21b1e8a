/*
 * Decides how derived configurations are matched to their bases: which attribute identifies a
 * collection item, which scheme types are compatible, and how key values are read and compared.
 * Type decisions rest on UnderlyingSchemeType, which strips derived suffixes from a type name and
 * looks the rest up in the global scheme. The key readers prefer an item's own attribute and fall
 * back on its base key.
 */
#include "config/derived_keys.h"

#include "config/derived_scheme.h"
#include "core/base/interfaces.h"
#include "core/platform/sysutils.h"

namespace qz {

namespace {
char FoldChar(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
}  // namespace

bool IsBookkeepingKey(std::string_view name) noexcept {
  return name == SDerivedKey || name == SDeletedKey || IsBaseKey(name);
}

bool IsBaseKey(std::string_view name) noexcept {
  return name == SBaseIDKey || name == SBaseNameKey || name == SBaseGuidKey;
}

Ref<IQZConfigSchemeType> UnderlyingSchemeType(IQZConfigSchemeType* type) {
  if (!type) return nullptr;
  const std::string name = type->get_Name();
  if (!IsDerivedSchemeTypeName(name)) return Ref<IQZConfigSchemeType>(type);
  std::string base = name;
  // Suffixes can be stacked, so they come off one at a time; the guard ends the loop after
  // kMaxDerivedSchemeTypeLevels + 1 passes even if the name still looks derived.
  for (size_t guard = 0; IsDerivedSchemeTypeName(base) && guard <= kMaxDerivedSchemeTypeLevels;
       ++guard)
    base = DerivedSchemeTypeBaseName(base);
  if (base.empty()) return nullptr;
  Ref<IQZConfigScheme> scheme = GlobalConfigScheme();
  if (!scheme) return nullptr;
  Ref<IQZConfigSchemeTypes> types = scheme->get_Types();
  return types ? types->FindType(base) : nullptr;
}

TQZDerivedKeyKind DerivedKeyKind(IQZConfigSchemeType* itemType) {
  if (!itemType) return TQZDerivedKeyKind::Position;
  Ref<IQZConfigSchemeType> start = UnderlyingSchemeType(itemType);
  if (!start) start = Ref<IQZConfigSchemeType>(itemType);
  Ref<IQZConfigSchemeAttributes> own = itemType->get_Attributes();
  // An item type that declares the derived mark itself may have an optional key attribute, since
  // an entry can carry the base key instead.
  const bool ownDerived = own && own->FindItem(SDerivedKey);
  struct TCandidate {
    std::string_view Name;
    TQZSchemeDataType DataType;
    TQZDerivedKeyKind Kind;
  };
  static constexpr TCandidate kCandidates[] = {
      {"Guid", sdtGuid, TQZDerivedKeyKind::Guid},
      {"Name", sdtString, TQZDerivedKeyKind::Name},
      {"ID", sdtInt32, TQZDerivedKeyKind::ID},
  };
  // Candidates are the outer loop, so a Guid inherited from a distant base type still beats a Name
  // on the item type itself.
  for (const TCandidate& c : kCandidates) {
    int32_t guard = 0;
    for (Ref<IQZConfigSchemeType> t = start; t && guard < kConfigMaxDepth;
         t = t->get_BaseType(), ++guard) {
      Ref<IQZConfigSchemeAttributes> attrs = t->get_Attributes();
      Ref<IQZConfigSchemeAttribute> a = attrs ? attrs->FindItem(c.Name) : nullptr;
      if (!a) continue;
      if (a->get_DataType() == c.DataType && (!a->get_Optional() || ownDerived)) return c.Kind;
      // The nearest declaration settles the candidate: one that fails the test above rules it out,
      // without looking further up.
      break;
    }
  }
  return TQZDerivedKeyKind::Position;
}

bool SchemeTypesMatch(IQZConfigSchemeType* a, IQZConfigSchemeType* b) {
  const bool anonA = !a || IsAnonymousDerivedSchemeTypeName(a->get_Name());
  const bool anonB = !b || IsAnonymousDerivedSchemeTypeName(b->get_Name());
  // A missing type counts as anonymous, and an anonymous type matches only another anonymous one.
  if (anonA || anonB) return anonA && anonB;
  Ref<IQZConfigSchemeType> ub = UnderlyingSchemeType(b);
  if (ub && SameInstance(ub.get(), a)) return true;
  Ref<IQZConfigSchemeType> ua = UnderlyingSchemeType(a);
  return ua && ub && SameInstance(ua.get(), ub.get());
}

bool ElementsMatch(IQZConfigElement* a, IQZConfigElement* b) {
  if (!a || !b) return false;
  return SchemeTypesMatch(a->get_SchemeType().get(), b->get_SchemeType().get());
}

TGUID DerivedKeyGuid(IQZConfigReader* item) {
  TGUID g{};
  if (item->TryReadGuid("Guid", g)) return g;
  return item->ReadGuid(SBaseGuidKey);
}

std::string DerivedKeyName(IQZConfigReader* item) {
  std::string s;
  if (item->TryReadString("Name", s)) return s;
  return item->ReadString(SBaseNameKey);
}

int32_t DerivedKeyID(IQZConfigReader* item) {
  int32_t v = 0;
  if (item->TryReadInt32("ID", v)) return v;
  return item->ReadInt32(SBaseIDKey);
}

std::string FoldKeyName(std::string_view name) {
  std::string r(name);
  for (char& c : r) c = FoldChar(c);
  return r;
}

bool SameKeyName(std::string_view a, std::string_view b) noexcept { return SameText(a, b); }

std::string GuidKeyText(const TGUID& guid) { return GuidToString(guid); }

}  // namespace qz
