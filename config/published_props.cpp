/*
 * Keeps a registry of property tables, one per class, and uses them to build scheme types and to
 * load, save and reset objects. Registration checks a table before entering it, and lookups climb
 * to the nearest registered ancestor, so ancestor tables have to be registered before those below
 * them. Load, save and reset walk a class's chain of tables ancestors first, with a restated line
 * replacing the ancestor's. A load first stages what it reads, then opens the brackets, assigns
 * values, handles children, runs the loaded hooks and closes the brackets. Scheme types are kept
 * in each table's cell, and a per-thread stack resolves types that refer back to one still being
 * built.
 */
#include "config/published_props.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "config/config_tree.h"
#include "config/published_class_options.h"
#include "config/scheme_class.h"
#include "core/base/remembered_cast.h"
#include "core/errors/except_utils.h"

namespace qz {

namespace {
constexpr TQZMessage<0> SUnsupportedPropertyType = "Unsupported property type.";
constexpr TQZMessage<2> SPropertyNotFound = "Property \"%s\" not found in %s class";
constexpr TQZMessage<3> SBadDeclaration = "Published property %s.%s: %s";

// Guards Registry(), Chains() and gRegistrations together. Lookups take it shared; entering a
// class and keeping a chain take it exclusively.
std::shared_mutex gRegistryLock;
// The map holds bare pointers and no entry is erased, so a registered table has to live for as
// long as lookups can happen. Being a function-local static, the map is constructed on first use,
// whichever static initializer gets there first.
std::unordered_map<const TClassInfo*, const TQZPublishedClass*>& Registry() {
  static std::unordered_map<const TClassInfo*, const TQZPublishedClass*> map;
  return map;
}

// The tables' options (config/published_class_options.h), attached as each table is made.
std::shared_mutex gOptionsLock;
std::unordered_map<const TQZPublishedClass*, TQZPublishedClassOptions>& OptionsMap() {
  static std::unordered_map<const TQZPublishedClass*, TQZPublishedClassOptions> map;
  return map;
}

// EnterPublishedClass puts this getter into the table's registration node. The lookup climbs, so a
// class without a table of its own gets the type of its nearest published ancestor, and nil when
// there is none.
Ref<IQZConfigSchemeType> PublishedTypeGetter(const TClassInfo* cls) {
  const TQZPublishedClass* pc = FindPublishedClass(cls);
  return pc ? pc->SchemeType() : nullptr;
}

[[noreturn]] void RaiseDeclaration(const TQZPublishedClass& cls, const TQZPublishedProperty& p,
                                   std::string_view what) {
  CreateErrorFmt(SBadDeclaration, {cls.Class()->Name, p.Name, what})->Raise();
}

// Checks one line while its table is being registered, so that the load, save and scheme code can
// rely on the combinations ruled out here. Structural kinds are handled in the first block and
// return; the others are checked as attributes. The first broken rule raises.
void CheckProperty(const TQZPublishedClass& cls, const TQZPublishedProperty& p) {
  if (p.Name.empty()) RaiseDeclaration(cls, p, "empty name");
  if (IsStructuralPropertyKind(p.Kind)) {
    if (p.IsKey) RaiseDeclaration(cls, p, "key that is not an attribute");
    if (p.Owner && !cls.Class()->InheritsFrom(p.Owner()))
      RaiseDeclaration(cls, p, "accessors of another class");
    // A child loads through ReadChild or LoadChild and saves through SaveChild alone.
    // LoadPublishedProperties calls LoadChild when ReadChild is absent, so one of the two has to
    // be there.
    if (p.Kind == pkChild && (!p.ChildType || (!p.LoadChild && !p.ReadChild) || !p.SaveChild))
      RaiseDeclaration(cls, p, "child element without type or accessors");
    if (p.Kind == pkPart && (!p.GetPart || !p.PartClass))
      RaiseDeclaration(cls, p, "part without accessor or table");
    if (p.Kind == pkBytes && (!p.GetBytes || !p.SetBytes))
      RaiseDeclaration(cls, p, "bytes without accessors");
    if (p.Kind == pkBracket && (!p.BeginLoad || !p.EndLoad))
      RaiseDeclaration(cls, p, "load bracket without its two ends");
    if (p.GroupKeepsWhereAbsent && (p.Kind != pkGroup || !p.ChildOptional))
      RaiseDeclaration(cls, p, "kept where absent, but not an optional group");
    return;
  }
  // The search covers this table's own lines, not its ancestors'. Group readers and writers are
  // set up for one table at a time, so an attribute has to stand in the same table as its group.
  if (!p.InElement.empty()) {
    bool found = false;
    for (const TQZPublishedProperty& g : cls.Properties)
      found = found || (g.Kind == pkGroup && g.Name == p.InElement);
    if (!found) RaiseDeclaration(cls, p, "inline element not declared in the table");
  }
  // Kinds without a stored form cannot be part of a scheme; a variant line reads and writes its
  // attribute itself (config/published_variants.h).
  if (p.Kind == pkVariant && p.ReadChild && p.SaveChild) {
    if (!p.InElement.empty() || p.IsKey || p.HasAnyDefault())
      RaiseDeclaration(cls, p, "variant attribute in a group, as a key or with a default");
    if (p.Owner && !cls.Class()->InheritsFrom(p.Owner()))
      RaiseDeclaration(cls, p, "accessors of another class");
    return;
  }
  if (!IsStorablePropertyKind(p.Kind)) CreateError(SUnsupportedSchemePropertyType)->Raise();
  if (p.Owner && !cls.Class()->InheritsFrom(p.Owner()))
    RaiseDeclaration(cls, p, "accessors of another class");
  // A check sees ordinal values only: on another kind it would never refuse anything.
  if (p.CheckOrd && !p.SetOrd)
    RaiseDeclaration(cls, p, "value check of a value that is not ordinal");
  // Reading and writing both skip a declared-only attribute, so a stored kind other than Never
  // would contradict what happens to it.
  if (p.IsDeclaredOnly && p.StoredKind != TQZStoredKind::Never)
    RaiseDeclaration(cls, p, "declared attribute with a stored condition");
  // ReadValue makes one range test against the enumeration and sets either Keep or IsDefault from
  // it. That is why the two flags exclude each other and need pkEnum.
  if (p.OutOfRangeIsKept && (p.Kind != pkEnum || p.OutOfRangeIsDefault))
    RaiseDeclaration(cls, p,
                     "out-of-range values kept, but not an enumeration's or also a default");
  if (p.OutOfRangeIsDefault && (p.Kind != pkEnum || !p.HasDefault))
    RaiseDeclaration(cls, p,
                     "out-of-range values loaded as a default, without an enumeration's "
                     "default");
  if (p.DefaultNotDeclared && !p.HasAnyDefault())
    RaiseDeclaration(cls, p, "undeclared default without a default");
  // AssignValue asks the stored condition about the object and falls back to SetDefault, so both a
  // condition and some default have to exist.
  if (p.NotStoredIsDefault && (p.StoredKind != TQZStoredKind::Method || !p.HasAnyDefault()))
    RaiseDeclaration(cls, p, "default where not stored without a stored condition and a default");
  if (p.StoredKind == TQZStoredKind::Method && !p.StoredFn)
    RaiseDeclaration(cls, p, "stored condition without a function");
  if (p.Kind == pkSet) {
    // A set value has one bit per member, at the position of its ordinal, so a negative minimum
    // would have no bit. A MaxValue of 63 makes 64 members and still fits 64 bits; 64 would need
    // one more.
    const TQZEnumTypeInfo* e = p.EnumType ? p.EnumType() : nullptr;
    if (!e || e->MinValue < 0) RaiseDeclaration(cls, p, "set of an enumeration not from 0");
    if (e->MaxValue + 1 > 64) RaiseDeclaration(cls, p, "set of more than 64 members");
    // A member without a bit in the value would be dropped on every load.
    if (e->MaxValue + 1 > p.SetCapacity)
      RaiseDeclaration(cls, p, Format("set of more than %d members", {p.SetCapacity}));
  }
  if (p.HasFloatDefault && p.Kind != pkFloat && p.Kind != pkDateTime)
    RaiseDeclaration(cls, p, "floating-point default of a kind that is not a float");
  // Without HasDefault nothing is left to check. The switch below tests OrdDefault against what
  // the kind can hold.
  if (!p.HasDefault) return;
  if (!TQZPublishedProperty::HasDefaultForm(p.Kind))
    RaiseDeclaration(cls, p, "no default for this kind (always stored)");
  switch (p.Kind) {
    case pkInt32:
      // Signed and unsigned 32-bit values are both accepted: -2147483648 and 4294967295 pass,
      // 4294967296 is refused. WritePublishedProperty narrows to int32_t, so a value of 4294967295
      // is written as -1.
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
      // Bits at or above the member count have to be clear. With a MaxValue of 2 the count is 3: a
      // default of 5 shifts to 0 and passes, while 8 shifts to 1 and is refused. A count of 64 is
      // excluded because shifting a 64-bit value by 64 is undefined, and no bit could lie outside
      // the set then.
      if (count < 64 && (static_cast<uint64_t>(p.OrdDefault) >> count) != 0)
        RaiseDeclaration(cls, p, "default with members outside the set");
      break;
    }
    default:
      break;
  }
}

// A class and its published ancestors, ancestors first, with the names that a class of the
// chain restates (.Restated()) and the lowest class that does.
class TClassChain {
 public:
  // The tables are collected lowest first, because the first class found restating a name must be
  // the lowest one; Restater then keeps higher classes from adding the name again. The list is
  // reversed only after that, and the options are gathered in the final order so that fOptions[i]
  // belongs to fClasses[i].
  explicit TClassChain(const TQZPublishedClass& cls) {
    for (const TQZPublishedClass* c = &cls; c; c = c->Parent()) fClasses.push_back(c);
    for (const TQZPublishedClass* c : fClasses)  // lowest first
      for (const TQZPublishedProperty& p : c->Properties)
        if (p.IsRestated && !Restater(p.Name)) fRestated.emplace_back(p.Name, c);
    std::reverse(fClasses.begin(), fClasses.end());
    for (const TQZPublishedClass* c : fClasses) fOptions.push_back(PublishedClassOptionsOf(*c));
  }
  // The options of Classes()[i] (nil: none).
  const TQZPublishedClassOptions* Options(size_t i) const noexcept { return fOptions[i]; }
  // Ancestors first.
  const std::vector<const TQZPublishedClass*>& Classes() const noexcept { return fClasses; }
  // Whether the line p of the chain's class c is the one its objects take: no lower class of
  // the chain restates it.
  bool Takes(const TQZPublishedClass* c, const TQZPublishedProperty& p) const noexcept {
    // If a top class declares a name and both a middle and a bottom class restate it, the restater
    // is the bottom class: Takes is false for the upper two lines and true for the bottom one. A
    // name that nobody restates is taken as it stands.
    const TQZPublishedClass* by = fRestated.empty() ? nullptr : Restater(p.Name);
    return !by || by == c;
  }
  // The line that restates name for the chain's objects (nil when none does).
  const TQZPublishedProperty* Restating(std::string_view name) const noexcept {
    // The result is not nil for a line that Takes refused, since a refusal means a restating class
    // was found. StageLines, SaveLines and DefinePublishedClassChain dereference it on that
    // ground.
    const TQZPublishedClass* by = Restater(name);
    if (!by) return nullptr;
    for (const TQZPublishedProperty& p : by->Properties)
      if (p.IsRestated && p.Name == name) return &p;
    return nullptr;
  }

 private:
  const TQZPublishedClass* Restater(std::string_view name) const noexcept {
    for (const auto& [n, c] : fRestated)
      if (n == name) return c;
    return nullptr;
  }
  std::vector<const TQZPublishedClass*> fClasses;
  std::vector<const TQZPublishedClassOptions*> fOptions;
  // Holds each restated name once, with the lowest class that restates it. The names are views of
  // the tables' own, so a chain must not outlive its tables.
  std::vector<std::pair<std::string_view, const TQZPublishedClass*>> fRestated;
};

// The chains of registered classes, built once each (every load, save and reset of an object
// walks its class's chain), under the registry's lock. A registration empties them: the class
// registered may be an ancestor of one whose chain was built.
std::unordered_map<const TQZPublishedClass*, std::shared_ptr<const TClassChain>>& Chains() {
  // Shared pointers let a caller finish its walk on a chain that a registration has just dropped
  // from this map.
  static std::unordered_map<const TQZPublishedClass*, std::shared_ptr<const TClassChain>> map;
  return map;
}
// Goes up by one with each table entered. ChainOf compares the number before and after a build to
// learn whether its new chain may already be out of date.
uint64_t gRegistrations = 0;

// The chain of cls: the one built before for a registered class, else built now (and kept
// when cls is registered and no registration came meanwhile).
std::shared_ptr<const TClassChain> ChainOf(const TQZPublishedClass& cls) {
  uint64_t seen = 0;
  {
    std::shared_lock lock(gRegistryLock);
    const auto entry = cls.Class ? Registry().find(cls.Class()) : Registry().end();
    // Registered means that the registry holds this very table for the class. Another table
    // describing the same class does not count, and its chain is not kept.
    const bool registered = entry != Registry().end() && entry->second == &cls;
    if (!registered) return std::make_shared<const TClassChain>(cls);
    if (auto it = Chains().find(&cls); it != Chains().end()) return it->second;
    seen = gRegistrations;
  }
  // Built with no lock held, because the constructor finds parents through FindPublishedClass,
  // which takes the registry lock itself.
  auto chain = std::make_shared<const TClassChain>(cls);
  std::unique_lock lock(gRegistryLock);
  // If the count was 7 when noted and a registration made it 8 during the build, the chain may
  // lack a new ancestor, so it is returned but not kept. When two threads build the same chain,
  // try_emplace keeps the first and the other caller goes on with its own copy.
  if (gRegistrations == seen) Chains().try_emplace(&cls, chain);
  return chain;
}

// Ordinal kinds and strings have defaults of their values, date-time and float ones their own.
void SetDefault(TQZObject* instance, const TQZPublishedProperty& p) {
  // Tested first because a float default is assigned through SetFloat, not SetOrd. A kind that has
  // no default form leaves the property as it is.
  if (p.HasFloatDefault) {
    p.SetFloat(instance, p.FloatDefault);
    return;
  }
  if (!TQZPublishedProperty::HasDefaultForm(p.Kind)) return;
  if (p.Kind == pkString) {
    p.SetString(instance, p.StrDefault);
  } else {
    p.SetOrd(instance, p.OrdDefault);
  }
}
}  // namespace

namespace detail {
// Options given again for a table replace the earlier ones, and the result is true either way. A
// chain notes the options pointers when it is built, so a table's options have to be attached
// before its chain is first kept.
bool AttachPublishedClassOptions(const TQZPublishedClass& cls,
                                 const TQZPublishedClassOptions& options) {
  std::unique_lock lock(gOptionsLock);
  OptionsMap().insert_or_assign(&cls, options);
  return true;
}
}  // namespace detail

// The pointer stays valid after the lock is released, since an unordered_map does not move its
// elements when it grows and no entry is erased. TClassChain stores these pointers.
const TQZPublishedClassOptions* PublishedClassOptionsOf(const TQZPublishedClass& cls) noexcept {
  std::shared_lock lock(gOptionsLock);
  const auto it = OptionsMap().find(&cls);
  return it == OptionsMap().end() ? nullptr : &it->second;
}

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
  // Each line is checked alone, then against the lines before it, so that a pair is compared once,
  // and finally against what an ancestor declares under the same name.
  for (size_t i = 0; i < cls.Properties.size(); ++i) {
    const TQZPublishedProperty& p = cls.Properties[i];
    CheckProperty(cls, p);
    // An attribute and an element of bytes may share a name (a plain form of an older version
    // beside the sealed one); any other pair may not.
    for (size_t j = 0; j < i; ++j)
      if (const TQZPublishedProperty& q = cls.Properties[j];
          q.Name == p.Name && !((p.Kind == pkBytes && IsStorablePropertyKind(q.Kind)) ||
                                (q.Kind == pkBytes && IsStorablePropertyKind(p.Kind))))
        RaiseDeclaration(cls, p, "declared twice");
    // The lookup starts above the class and sees registered tables only. A restated line whose
    // ancestor table has not been entered yet is therefore refused, which is why a list of classes
    // has to name ancestors first.
    const TQZPublishedClass* parent = FindPublishedClass(cls.Class()->Parent);
    const TQZPublishedProperty* inherited = parent ? parent->FindProperty(p.Name) : nullptr;
    if (p.IsRestated) {
      // A restating line is loaded and saved in its ancestor's place, within that line's key pass
      // and group, so kind, group and key flag have to agree. Accessors, defaults and conditions
      // may differ.
      if (!inherited || inherited->Kind != p.Kind || inherited->InElement != p.InElement ||
          inherited->IsKey != p.IsKey)
        RaiseDeclaration(cls, p, "restated, but no ancestor declares it so");
    } else if (inherited) {
      RaiseDeclaration(cls, p, "declared by an ancestor");
    }
  }
  {
    std::unique_lock lock(gRegistryLock);
    // Entering the same table again does nothing and returns false, while a different table for
    // the same class is an error, raised after the lock is released.
    auto [it, added] = Registry().try_emplace(cls.Class(), &cls);
    if (!added) {
      if (it->second == &cls) return false;
      lock.unlock();
      CreateErrorFmt("Published class %s registered twice", {cls.Class()->Name})->Raise();
    }
    // The count and the emptied cache change under the same lock as the new entry, so no thread
    // can find the new table together with a chain kept from before it.
    ++gRegistrations;
    Chains().clear();
  }
  // Filled in only for a newly entered table, before its node is handed to
  // RegisterSchemeClassTypes.
  cls.Registration.GetType = &PublishedTypeGetter;
  cls.Registration.Class = cls.Class();
  return true;
}
}  // namespace

void RegisterPublishedClasses(std::span<const TQZPublishedClass* const> classes) {
  // The tables are entered first and their nodes registered together afterwards. Nil entries and
  // tables already registered add no node, so repeating a registration has no effect.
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
  // The pointers are copied out so that the types are disposed with the registry lock released.
  // The registry keeps its entries; only the types go.
  std::vector<const TQZPublishedClass*> classes;
  {
    std::shared_lock lock(gRegistryLock);
    for (const auto& [info, cls] : Registry()) classes.push_back(cls);
  }
  ReleasePublishedClassTypes(classes);
}

void ReleasePublishedClassTypes(std::span<const TQZPublishedClass* const> classes) noexcept {
  // Types of classes that refer to each other hold each other: disposing breaks the cycles.
  for (const TQZPublishedClass* cls : classes) {
    if (!cls) continue;
    // The local reference keeps the type alive through its own disposal, even if breaking a cycle
    // drops other references to it. A nil type skips the disposal and the cell is just cleared.
    if (Ref<IQZConfigSchemeType> t = cls->Cell.Get()) DisposeObject(t.get(), false);
    cls->Cell.Clear();
  }
}

const TQZPublishedClass* FindPublishedClass(const TClassInfo* cls) noexcept {
  std::shared_lock lock(gRegistryLock);
  // The climb runs under a single shared lock. A registered class is found at the first step and
  // an unregistered one gets its nearest registered ancestor; a nil class, or a climb past the
  // root, gives nil.
  for (const TClassInfo* c = cls; c; c = c->Parent) {
    auto it = Registry().find(c);
    if (it != Registry().end()) return it->second;
  }
  return nullptr;
}

const TQZPublishedClass* TQZPublishedClass::Parent() const {
  // Starts one step above the class, so a table is never its own parent, and unpublished classes
  // in between are passed over.
  const TClassInfo* c = Class();
  return c ? FindPublishedClass(c->Parent) : nullptr;
}

const TQZPublishedProperty* TQZPublishedClass::FindProperty(std::string_view name) const {
  // Own lines are searched before the ancestors', so a restated name gives the line of the lowest
  // class that has it.
  for (const TQZPublishedProperty& p : Properties)
    if (p.Name == name) return &p;
  if (const TQZPublishedClass* parent = Parent()) return parent->FindProperty(name);
  return nullptr;
}

bool IsStoredPropByName(const TQZObject* obj, std::string_view name) {
  // A nil object, a class without a table and an unknown name all answer false. PropStoredDefault
  // answers true where the class or the name is unknown.
  if (!obj) return false;
  const TQZPublishedClass* pc = FindPublishedClass(obj->ClassType());
  const TQZPublishedProperty* p = pc ? pc->FindProperty(name) : nullptr;
  return p && p->IsStoredFor(obj);
}

bool PropStoredDefault(const TClassInfo* cls, std::string_view name) {
  const TQZPublishedClass* pc = FindPublishedClass(cls);
  const TQZPublishedProperty* p = pc ? pc->FindProperty(name) : nullptr;
  // Judges by the declaration alone, with no object to ask, so a property with a stored condition
  // counts as stored.
  return !p || p->StoredKind != TQZStoredKind::Never;
}

bool PropHasDefault(const TQZPublishedProperty* prop) noexcept {
  // Any stored kind other than Always counts like a default here, even when no default value is
  // declared.
  return prop && (prop->HasAnyDefault() || prop->StoredKind != TQZStoredKind::Always);
}

namespace {
// The published types this thread is building, innermost last: a class whose build refers
// back to a class under construction (directly or through its elements) gets that type.
struct TBuildingType {
  const TQZPublishedClass* Class;
  // Not owned: the build procedure in SchemeType holds a reference for as long as the entry
  // exists.
  IQZConfigSchemeType* Type;
};
// Being per thread, the list does not hand one thread's unfinished types to another.
thread_local std::vector<TBuildingType> tBuildingTypes;

IQZConfigSchemeType* TypeUnderConstruction(const TQZPublishedClass* cls) noexcept {
  for (auto it = tBuildingTypes.rbegin(); it != tBuildingTypes.rend(); ++it)
    if (it->Class == cls) return it->Type;
  return nullptr;
}
}  // namespace

namespace {
constexpr TQZMessage<2> SBasedOnNoAncestor =
    "The scheme type of %s is based on %s, which is not a published ancestor of it";

void DefineAttributes(IQZPublishedConfigSchemeTypeBuilder* builder,
                      std::span<const TQZPublishedProperty> lines, std::string_view group);
void DefineElements(IQZPublishedConfigSchemeTypeBuilder* builder,
                    std::span<const TQZPublishedProperty> lines);

// The lines of one table, its elements in the order its options declare (the named ones first).
void DefineClassLines(IQZPublishedConfigSchemeTypeBuilder* b, const TQZPublishedClass& cls) {
  const TQZPublishedClassOptions* options = PublishedClassOptionsOf(cls);
  if (!options || options->ElementOrder.empty()) return DefinePublishedProperties(b, cls);
  const std::span<const std::string_view> order = options->ElementOrder;
  // A name missing from the order ranks at order.size(), after the named ones, and the stable sort
  // keeps such lines in table order. With the order Beta, Alpha and the lines Alpha, Gamma, Beta,
  // the ranks are 1, 2, 0 and the elements come out as Beta, Alpha, Gamma.
  auto rank = [&](const TQZPublishedProperty& p) {
    return static_cast<size_t>(std::find(order.begin(), order.end(), p.Name) - order.begin());
  };
  std::vector<TQZPublishedProperty> lines(cls.Properties.begin(), cls.Properties.end());
  std::stable_sort(lines.begin(), lines.end(),
                   [&](const auto& x, const auto& y) { return rank(x) < rank(y); });
  // The type's own attributes follow the table as declared; the sorted copy serves the elements
  // and leaves the shared table untouched.
  DefineAttributes(b, cls.Properties, {});
  DefineElements(b, lines);
}

// The base type and the lines of cls's type: the nearest published ancestor's type, or the one
// the options name, the lines of the classes in between (ancestors first) before its own.
void DefineClassType(IQZPublishedConfigSchemeTypeBuilder* b, const TQZPublishedClass& cls) {
  const TQZPublishedClassOptions* options = PublishedClassOptionsOf(cls);
  const TQZPublishedClass* parent = cls.Parent();
  if (options && options->BasedOnClass) {
    const TQZPublishedClass& base = options->BasedOnClass();
    std::vector<const TQZPublishedClass*> between;
    // Starting at the parent means that a class naming itself as its base ends in the error too.
    // The classes passed on the way are collected lowest first, so the loop below runs backwards
    // to put the lines of higher classes first.
    const TQZPublishedClass* c = parent;
    for (; c && c != &base; c = c->Parent()) between.push_back(c);
    if (!c) {
      const TClassInfo* baseClass = base.Class ? base.Class() : nullptr;
      CreateErrorFmt(SBasedOnNoAncestor,
                     {cls.Class()->Name, baseClass ? baseClass->Name : std::string_view("nil")})
          ->Raise();
    }
    b->SetBaseType(base.SchemeType().get());
    for (auto it = between.rbegin(); it != between.rend(); ++it) {
      DefineClassLines(b, **it);
      // Only the extras of the classes in between are added here. SchemeType adds those of cls
      // itself once this function has returned.
      if ((*it)->DefineExtras) (*it)->DefineExtras(b);
    }
  } else if (parent) {
    b->SetBaseType(parent->SchemeType().get());
  }
  DefineClassLines(b, cls);
}
}  // namespace

Ref<IQZConfigSchemeType> TQZPublishedClass::SchemeType() const {
  // A finished type comes from the cell. If this thread is still building the type, the unfinished
  // one is returned, so a child element that leads back to its own class ends the recursion
  // instead of starting a second build.
  if (Cell.IsSet()) return Cell.Get();
  if (IQZConfigSchemeType* building = TypeUnderConstruction(this))
    return Ref<IQZConfigSchemeType>(building);
  return GetClassSchemeType(Cell, TQZSchemeBuildProc(
                                      [this](IQZPublishedConfigSchemeTypeBuilder* b) {
                                        b->SetClassTypeInfo(Class());
                                        Ref<IQZConfigSchemeType> type = b->get_SchemeType();
                                        // The reference in type is declared before pop, so the
                                        // stack entry goes first and does not outlast the
                                        // reference. The guard also pops when a definition raises;
                                        // otherwise later calls on this thread would be given an
                                        // abandoned type.
                                        tBuildingTypes.push_back({this, type.get()});
                                        struct TPop {
                                          ~TPop() { tBuildingTypes.pop_back(); }
                                        } pop;
                                        DefineClassType(b, *this);
                                        if (DefineExtras) DefineExtras(b);
                                      },
                                      Class()));
}

namespace {
// The attributes of the lines in group (empty: the type's own), in table order; a part's
// attributes where the part stands.
void DefineAttributes(IQZPublishedConfigSchemeTypeBuilder* builder,
                      std::span<const TQZPublishedProperty> lines, std::string_view group) {
  // Requested at the first matching attribute, so a table or group without attributes does not
  // touch the attributes builder.
  Ref<IQZPublishedConfigSchemeAttributesBuilder> attributes;
  for (const TQZPublishedProperty& p : lines) {
    if (p.Kind == pkPart) {
      // A part's attributes are merged only in the pass for the type's own attributes. Without the
      // test for an empty group, a group of the same name inside the part would be mixed into this
      // one. An inline part gets its own element in DefineElements.
      if (group.empty() && !p.PartInline)
        DefineAttributes(builder, p.PartClass().Properties, group);
      continue;
    }
    if (IsStructuralPropertyKind(p.Kind) || p.InElement != group) continue;
    if (!attributes) attributes = builder->get_PublishedAttributes();
    if (p.Kind == pkVariant) {
      attributes->AddVariant(p.Name, p.IsOptional(), p.CaptionText);
      continue;
    }
    attributes->AddProperty(p, p.IsOptional(), p.CaptionText);
    // The priority is set by name, so the attribute has to be added first.
    if (p.HasPriority) attributes->SetAttributePriority(p.Name, p.PriorityValue);
  }
}

// The elements the lines declare, in table order; a part's elements where the part stands.
void DefineElements(IQZPublishedConfigSchemeTypeBuilder* builder,
                    std::span<const TQZPublishedProperty> lines) {
  Ref<IQZConfigSchemeElementsBuilder> elements;
  for (const TQZPublishedProperty& p : lines) {
    if (p.Kind == pkPart && !p.PartInline) {
      DefineElements(builder, p.PartClass().Properties);
      continue;
    }
    // Plain attributes, variants and brackets declare no element. A part that gets this far is an
    // inline one.
    if (p.Kind != pkGroup && p.Kind != pkChild && p.Kind != pkBytes && p.Kind != pkPart) continue;
    if (!elements) elements = builder->get_Elements();
    if (p.Kind == pkPart) {
      Ref<IQZPublishedConfigSchemeTypeBuilder> inl =
          p.IsOptional() ? elements->AddInlineElement(p.Name, true, p.CaptionText)
                         : elements->AddInlineElement(p.Name, p.CaptionText);
      DefinePublishedProperties(inl.get(), p.PartClass());
      continue;
    }
    if (p.Kind == pkBytes) {
      elements->AddByteArray(p.Name, p.IsOptional(), p.CaptionText);
    } else if (p.Kind == pkGroup) {
      Ref<IQZPublishedConfigSchemeTypeBuilder> inl =
          p.IsOptional() ? elements->AddInlineElement(p.Name, true, p.CaptionText)
                         : elements->AddInlineElement(p.Name, p.CaptionText);
      // All the lines are passed on, and DefineAttributes picks those whose InElement names this
      // group.
      DefineAttributes(inl.get(), lines, p.Name);
    } else if (p.ChildSequence) {
      elements->AddSequence(p.Name, p.ChildType().get(), p.CaptionText);
    } else if (p.IsOptional()) {
      elements->AddElement(p.Name, p.ChildType().get(), true, p.CaptionText);
    } else {
      elements->AddElement(p.Name, p.ChildType().get(), p.CaptionText);
    }
  }
}
}  // namespace

void DefinePublishedProperties(IQZPublishedConfigSchemeTypeBuilder* builder,
                               const TQZPublishedClass& cls) {
  DefineAttributes(builder, cls.Properties, {});
  DefineElements(builder, cls.Properties);
}

void DefinePublishedClassChain(IQZPublishedConfigSchemeTypeBuilder* builder,
                               const TQZPublishedClass& cls) {
  // SchemeType bases a type on an ancestor's, whereas this puts the lines of the whole chain into
  // one builder. The options' element order and DefineExtras are not applied. The shared pointer
  // keeps the chain alive if a registration empties the cache during the walk.
  const std::shared_ptr<const TClassChain> held = ChainOf(cls);
  const TClassChain& chain = *held;
  std::vector<TQZPublishedProperty> lines;
  for (const TQZPublishedClass* c : chain.Classes())
    for (const TQZPublishedProperty& p : c->Properties) {
      if (p.IsRestated) continue;  // stands where its ancestor's line stands
      // If an ancestor has the lines Width and Height and a lower class restates Width, the result
      // is the restated Width followed by Height.
      const TQZPublishedProperty* taken = &p;
      if (!chain.Takes(c, p)) taken = chain.Restating(p.Name);
      lines.push_back(*taken);
    }
  DefineAttributes(builder, lines, {});
  DefineElements(builder, lines);
}

// ---------------------------------------------------------------------------------------
// References.

const TQZPublishedProperty& TQZPublishedPropertyRef::Resolve(const TClassInfo* cls,
                                                             std::string_view name) {
  // The first success fixes the answer, and later calls return it whatever arguments they pass. A
  // Class or Name set beforehand wins; the arguments only fill what is empty.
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

namespace {
// A value read for a property, assigned later.
struct TStagedValue {
  const TQZPublishedProperty* Prop = nullptr;
  TQZObject* Object = nullptr;
  bool IsDefault = false;
  bool Keep = false;  // the value read leaves the property as it was
  // The kind decides which of the value fields is filled, and the others keep their zero values.
  // StageLines relies on those zeros when an absent attribute has to become zero, empty text or
  // the null GUID without being read.
  int64_t Ord = 0;
  double Float = 0;
  std::string Str;
  TGUID Guid{};
  std::vector<uint8_t> Bytes;
};

// Reads without assigning, so that a load can fail on a bad value while the object's properties
// are still as they were.
TStagedValue ReadValue(IQZConfigReader* reader, TQZObject* instance,
                       const TQZPublishedProperty& p) {
  TStagedValue v;
  v.Prop = &p;
  v.Object = instance;
  const std::string_view n = p.Name;
  switch (p.Kind) {
    case pkInt32:
      v.Ord = reader->ReadInt32(n);
      break;
    case pkChar:
      // Going through uint8_t keeps characters from 128 up positive, 233 and not -23 where char is
      // signed, in line with the range 0 to 255 that CheckProperty asks of a default.
      v.Ord = static_cast<uint8_t>(reader->ReadChar(n));
      break;
    case pkBoolean:
      v.Ord = reader->ReadBoolean(n) ? 1 : 0;
      break;
    case pkEnum:
      v.Ord = reader->ReadEnum(n);
      break;
    case pkDateTime:
      v.Float = reader->ReadDateTime(n);
      break;
    case pkFloat:
      v.Float = reader->ReadFloat(n);
      break;
    case pkSet:
      v.Ord = static_cast<int64_t>(reader->ReadSet(n));
      break;
    case pkString:
      v.Str = reader->ReadString(n);
      break;
    case pkNativeInt:
      v.Ord = reader->ReadNativeInt(n);
      break;
    case pkInt64:
      v.Ord = reader->ReadInt64(n);
      break;
    case pkGuid:
      v.Guid = reader->ReadGuid(n);
      break;
    default:
      break;
  }
  // The check sees the value as read, before the range test. In a full load it runs during
  // staging, so an exception from it comes before any staged value is assigned.
  if (p.CheckOrd) p.CheckOrd(instance, v.Ord);
  if (p.OutOfRangeIsDefault || p.OutOfRangeIsKept) {
    // For an enumeration from 0 to 3, a stored 7 is outside. OutOfRangeIsKept then makes
    // AssignValue skip the property, and OutOfRangeIsDefault makes it assign the declared default.
    // Both end values count as inside.
    const TQZEnumTypeInfo* e = p.EnumType();
    const bool outside = v.Ord < e->MinValue || v.Ord > e->MaxValue;
    (p.OutOfRangeIsKept ? v.Keep : v.IsDefault) = outside;
  }
  return v;
}

void AssignValue(const TStagedValue& v) {
  const TQZPublishedProperty& p = *v.Prop;
  if (v.Keep) return;
  // The stored condition is asked at assignment time, so it sees the values assigned before this
  // one. If it depends on another property, that property's line has to come earlier.
  if (v.IsDefault || (p.NotStoredIsDefault && !p.IsStoredFor(v.Object))) {
    SetDefault(v.Object, p);
    return;
  }
  switch (p.Kind) {
    case pkDateTime:
    case pkFloat:
      p.SetFloat(v.Object, v.Float);
      break;
    case pkString:
      p.SetString(v.Object, v.Str);
      break;
    case pkGuid:
      p.SetGuid(v.Object, v.Guid);
      break;
    case pkBytes:
      p.SetBytes(v.Object, v.Bytes);
      break;
    default:
      // Takes the kinds that ReadValue keeps in Ord: integers, characters, booleans, enumerations
      // and sets.
      p.SetOrd(v.Object, v.Ord);
      break;
  }
}
}  // namespace

// Reads and assigns at once, outside the staging of a full load. It asks neither whether the
// attribute is present nor whether Applies holds; TryReadPublishedProperty tests the presence
// first.
void ReadPublishedProperty(IQZConfigReader* reader, TQZObject* instance,
                           const TQZPublishedProperty& p) {
  if (!IsStorablePropertyKind(p.Kind)) CreateError(SUnsupportedPropertyType)->Raise();
  if (!reader) CreateParamNotInitializedError("Reader", "ReadPublishedProperty")->Raise();
  if (p.IsDeclaredOnly) return;
  AssignValue(ReadValue(reader, instance, p));
}

// Apart from declared-only attributes, the value is written without conditions. SaveLines tests
// Applies and the stored condition, so a direct call also writes a value equal to its default.
void WritePublishedProperty(IQZConfigWriter* writer, const TQZObject* instance,
                            const TQZPublishedProperty& p) {
  if (!IsStorablePropertyKind(p.Kind)) CreateError(SUnsupportedPropertyType)->Raise();
  if (!writer) CreateParamNotInitializedError("Writer", "WritePublishedProperty")->Raise();
  if (p.IsDeclaredOnly) return;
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
    case pkGuid:
      writer->WriteGuid(n, p.GetGuid(instance));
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
  // The reference is resolved before the reader is tested, so an unknown name raises first.
  const TQZPublishedProperty& p = prop.Resolve(instance ? instance->ClassType() : nullptr);
  if (!reader) CreateParamNotInitializedError("Reader", "TryReadPublishedProperty")->Raise();
  // An absent attribute leaves the property untouched; no default is assigned here, as a full load
  // may do.
  if (!reader->IsAssigned(p.Name)) return false;
  ReadPublishedProperty(reader, instance, p);
  return true;
}

namespace {
// The element of a Group line, for reading: nil when an optional one is absent (and all of
// them when the table's own element is: a load from no element).
struct TGroupReaders {
  IQZConfigReader* Own;
  std::span<const TQZPublishedProperty> Lines;
  // Holds the groups looked up so far, absent ones included, so that each is searched for once.
  // The references also keep the elements alive while StageLines reads from them.
  std::vector<std::pair<std::string_view, Ref<IQZConfigReaderElement>>> Found;

  // The group keeps its attributes' values where its element is absent.
  bool Keeps(std::string_view group) const {
    for (const TQZPublishedProperty& g : Lines)
      if (g.Kind == pkGroup && g.Name == group) return g.GroupKeepsWhereAbsent;
    return false;
  }
  IQZConfigReader* For(std::string_view group) {
    if (group.empty() || !Own) return Own;
    for (auto& [name, element] : Found)
      if (name == group) return element.get();
    auto* parent = RememberedCast<IQZConfigReaderElement>(Own);
    if (!parent) CreateParamNotInitializedError("Reader", "LoadPublishedProperties")->Raise();
    bool optional = false;
    for (const TQZPublishedProperty& g : Lines)
      if (g.Kind == pkGroup && g.Name == group) optional = g.IsOptional();
    // A missing optional group may give nil here, while a required one is left to ItemByName. A
    // name that no group line declares counts as required.
    Ref<IQZConfigReaderElement> element = optional ? parent->get_Elements()->FindItem(group)
                                                   : parent->get_Elements()->ItemByName(group);
    Found.emplace_back(group, element);
    return element.get();
  }
};

// A child line: what assigns the values read (lines that read first), or the line to load
// from its parent element.
struct TStagedChild {
  const TQZPublishedProperty* Prop;
  TQZObject* Object;
  std::function<void()> Assign;
  // Set for LoadChild lines only, and not owned. Where the parent is an inline part's element,
  // TStaged::Elements holds the reference.
  IQZConfigReaderElement* Parent = nullptr;
};

IQZConfigReaderElement* ReaderElement(IQZConfigReader* reader) {
  auto* element = RememberedCast<IQZConfigReaderElement>(reader);
  if (!element) CreateParamNotInitializedError("Reader", "LoadPublishedProperties")->Raise();
  return element;
}

// A load bracket (a line's or a table's) and its object.
struct TStagedBracket {
  void (*Begin)(TQZObject*);
  void (*End)(TQZObject*);
  TQZObject* Object;
  // An end told whether the load completed (instead of End).
  void (*EndCompleted)(TQZObject*, bool) = nullptr;
  void Close(bool completed) const {
    if (EndCompleted) {
      EndCompleted(Object, completed);
    } else {
      End(Object);
    }
  }
};
// What runs once a load has assigned everything.
struct TStagedLoaded {
  void (*Loaded)(TQZObject*);
  TQZObject* Object;
};

// What a load read, to be assigned; the inline elements of parts it read from.
struct TStaged {
  std::vector<TStagedValue> Values;
  std::vector<TStagedChild> Children;
  std::vector<TStagedBracket> Brackets;
  std::vector<TStagedLoaded> Loaded;
  // Has to last until the children are loaded, because a staged child keeps only a bare pointer to
  // its parent element.
  std::vector<Ref<IQZConfigReaderElement>> Elements;
};

void StageLines(IQZConfigReader* reader, TQZObject* instance, const TClassChain& chain,
                const TQZPublishedClass* cls, bool keys, TStaged& staged);

// The key lines of the whole chain first, then the others.
void StageClass(IQZConfigReader* reader, TQZObject* instance, const TQZPublishedClass& cls,
                TStaged& staged) {
  const std::shared_ptr<const TClassChain> held = ChainOf(cls);
  const TClassChain& chain = *held;
  // These hooks run during staging, ancestors first, before anything is read for this class. What
  // they change in the object is visible to the GetPart and Applies calls that follow. A hook gets
  // a nil element when there is no reader.
  for (size_t i = 0; i < chain.Classes().size(); ++i)
    if (const TQZPublishedClassOptions* o = chain.Options(i); o && o->Before)
      o->Before(instance, reader ? RememberedCast<IQZConfigReaderElement>(reader) : nullptr);
  // The tables' brackets and loaded hooks are listed before the parts are staged, so an owner's
  // bracket opens before its part's and closes after it.
  for (size_t i = 0; i < chain.Classes().size(); ++i)
    if (const TQZPublishedClassOptions* o = chain.Options(i)) {
      if (o->BeginLoad)
        staged.Brackets.push_back({o->BeginLoad, o->EndLoad, instance, o->EndLoadCompleted});
      if (o->Loaded) staged.Loaded.push_back({o->Loaded, instance});
    }
  // Staging order is also assignment order for values, so a key of the lowest class is assigned
  // before a non-key attribute of the topmost ancestor.
  for (bool keys : {true, false})
    for (size_t i = 0; i < chain.Classes().size(); ++i) {
      const TQZPublishedClassOptions* o = chain.Options(i);
      if (keys && o && o->KeysSetBefore) continue;  // the before-load hook set them
      StageLines(reader, instance, chain, chain.Classes()[i], keys, staged);
    }
}

void StageLines(IQZConfigReader* reader, TQZObject* instance, const TClassChain& chain,
                const TQZPublishedClass* cls, bool keys, TStaged& staged) {
  std::vector<TStagedValue>& values = staged.Values;
  std::vector<TStagedChild>& children = staged.Children;
  std::vector<TStagedBracket>& brackets = staged.Brackets;
  const std::span<const TQZPublishedProperty> lines = cls->Properties;
  TGroupReaders groups{reader, lines, {}};
  for (const TQZPublishedProperty& line : lines) {
    // A restated line is read where its ancestor's stands (the lines after it may need it).
    if (line.IsKey != keys || line.IsRestated) continue;
    const TQZPublishedProperty& p = chain.Takes(cls, line) ? line : *chain.Restating(line.Name);
    switch (p.Kind) {
      case pkGroup:
        groups.For(p.Name);  // a required element is looked for even without attributes
        continue;
      case pkPart: {
        // The part is fetched during staging, before any value of this load is assigned, so it has
        // to exist by then or be created by a Before hook. A nil part is skipped with all its
        // lines.
        TQZObject* part = p.GetPart(instance);
        if (!part) continue;
        IQZConfigReader* from = reader;
        if (p.PartInline) {
          Ref<IQZConfigReaderElement> element;
          if (reader) {
            Ref<IQZConfigReaderElements> elements = ReaderElement(reader)->get_Elements();
            element = p.IsOptional() ? elements->FindItem(p.Name) : elements->ItemByName(p.Name);
          }
          // The bare pointer is taken before the reference moves into staged.Elements. If an
          // optional element is absent, the pointer is nil and the part is staged without a
          // reader: defaults still apply where declared for absence, bytes become empty and
          // children are skipped.
          from = element.get();
          if (element) staged.Elements.push_back(std::move(element));
        }
        StageClass(from, part, p.PartClass(), staged);
        continue;
      }
      case pkChild:
        if (!reader) continue;  // no element: nothing to load
        // ReadChild reads now and returns the assignment to run later. A LoadChild line is only
        // noted here, and reads its element after the values have been assigned.
        if (p.ReadChild) {
          children.push_back({&p, instance, p.ReadChild(instance, ReaderElement(reader), p.Name)});
        } else {
          children.push_back({&p, instance, {}, ReaderElement(reader)});
        }
        continue;
      case pkBytes: {
        TStagedValue v;
        v.Prop = &p;
        v.Object = instance;
        if (reader) {
          IQZConfigReaderElement* element = ReaderElement(reader);
          // An absent element still stages an empty array, so the load empties the property
          // instead of leaving it alone.
          if (element->GetReaderElements()->FindReader(p.Name))
            v.Bytes = element->ReadByteArray(p.Name);
        }
        values.push_back(std::move(v));
        continue;
      }
      case pkBracket:
        brackets.push_back({p.BeginLoad, p.EndLoad, instance});
        continue;
      case pkVariant:
        if (reader && p.ReadChild && (!p.Applies || p.Applies(instance)))
          children.push_back({&p, instance, p.ReadChild(instance, ReaderElement(reader), p.Name)});
        continue;
      default:
        break;
    }
    // Applies is asked during staging, so it sees the object before this load assigns anything,
    // key values included.
    if (!IsStorablePropertyKind(p.Kind) || p.IsDeclaredOnly || (p.Applies && !p.Applies(instance)))
      continue;
    IQZConfigReader* r = groups.For(p.InElement);
    // A present attribute is read, and an absent one goes through the branches below. What none of
    // them takes keeps its value, for example an attribute with a default and a stored condition
    // when AbsentIsDefault is not set.
    if (r && r->IsAssigned(p.Name)) {
      values.push_back(ReadValue(r, instance, p));
    } else if (!r && groups.Keeps(p.InElement)) {
      // The group's element is absent and the group keeps what its attributes hold.
    } else if (p.HasAnyDefault() && (p.StoredKind == TQZStoredKind::Always || p.AbsentIsDefault)) {
      // Written with its default, so not stored.
      TStagedValue v;
      v.Prop = &p;
      v.Object = instance;
      v.IsDefault = true;
      values.push_back(std::move(v));
    } else if (!p.HasAnyDefault() && p.AbsentIsDefault && r) {
      // A kind without a default: the attribute's absence stands for zero (false, the empty
      // text, the null GUID), as the reader answers for it.
      TStagedValue v;
      v.Prop = &p;
      v.Object = instance;
      values.push_back(std::move(v));
    }
  }
}

void SaveLines(IQZConfigWriter* writer, const TQZObject* instance, const TClassChain& chain,
               const TQZPublishedClass* cls, bool keys);

// The key lines of the whole chain first, then the others.
void SaveClass(IQZConfigWriter* writer, const TQZObject* instance, const TQZPublishedClass& cls) {
  const std::shared_ptr<const TClassChain> held = ChainOf(cls);
  const TClassChain& chain = *held;
  // The key pass covers the whole chain first, in the order a load stages it, so keys precede the
  // other attributes of the same object.
  for (bool keys : {true, false})
    for (const TQZPublishedClass* c : chain.Classes()) SaveLines(writer, instance, chain, c, keys);
}

IQZConfigWriterElement* WriterElement(IQZConfigWriter* writer) {
  auto* element = RememberedCast<IQZConfigWriterElement>(writer);
  if (!element) CreateParamNotInitializedError("Writer", "SavePublishedProperties")->Raise();
  return element;
}

void SaveLines(IQZConfigWriter* writer, const TQZObject* instance, const TClassChain& chain,
               const TQZPublishedClass* cls, bool keys) {
  std::vector<std::pair<std::string_view, Ref<IQZConfigWriterElement>>> groups;
  auto groupWriter = [&](std::string_view group) -> IQZConfigWriter* {
    if (group.empty()) return writer;
    for (auto& [name, element] : groups)
      if (name == group) return element.get();
    Ref<IQZConfigWriterElements> elements = WriterElement(writer)->get_Elements();
    // The list of groups lasts for one table and one key pass. An element made by an earlier pass
    // is found through the writer here, where adding it again would give a second one.
    Ref<IQZConfigWriterElement> element = elements->FindItem(group);
    if (!element) element = elements->Add(group, nullptr);
    groups.emplace_back(group, element);
    return element.get();
  };
  for (const TQZPublishedProperty& line : cls->Properties) {
    // A restated line is written where its ancestor's stands.
    if (line.IsKey != keys || line.IsRestated) continue;
    const TQZPublishedProperty& p = chain.Takes(cls, line) ? line : *chain.Restating(line.Name);
    switch (p.Kind) {
      case pkGroup:
        // A required group is written even if none of its attributes is stored. An optional one is
        // created only when its first stored attribute asks for it further down.
        if (!p.IsOptional()) groupWriter(p.Name);
        continue;
      case pkPart:
        // A nil part writes nothing. An inline part that exists gets its element even when none of
        // its lines is stored.
        if (const TQZObject* part = p.GetPart(instance)) {
          if (!p.PartInline) {
            SaveClass(writer, part, p.PartClass());
            continue;
          }
          Ref<IQZConfigWriterElements> elements = WriterElement(writer)->get_Elements();
          Ref<IQZConfigWriterElement> element = elements->FindItem(p.Name);
          if (!element) element = elements->Add(p.Name, nullptr);
          SaveClass(element.get(), part, p.PartClass());
        }
        continue;
      case pkChild:
        p.SaveChild(instance, WriterElement(writer), p.Name);
        continue;
      case pkBytes:
        // No value means no element, whereas an empty array is still written. A load gives the
        // property an empty array in the first case.
        if (std::optional<std::vector<uint8_t>> bytes = p.GetBytes(instance))
          WriterElement(writer)->WriteByteArray(p.Name, *bytes);
        continue;
      case pkBracket:
        continue;
      case pkVariant:
        if (p.SaveChild && (!p.Applies || p.Applies(instance)) && p.IsStoredFor(instance))
          p.SaveChild(instance, WriterElement(writer), p.Name);
        continue;
      default:
        break;
    }
    // The writer for the group is requested only after these tests pass, so an optional group
    // whose attributes are all left out does not appear in the output.
    if (IsStorablePropertyKind(p.Kind) && (!p.Applies || p.Applies(instance)) &&
        p.IsStoredFor(instance))
      WritePublishedProperty(groupWriter(p.InElement), instance, p);
  }
}

void ResetClass(TQZObject* instance, const TQZPublishedClass& cls);

// chain nil: the lines of one table alone, without their parts.
void ResetLines(TQZObject* instance, std::span<const TQZPublishedProperty> lines,
                const TClassChain* chain, const TQZPublishedClass* cls) {
  for (const TQZPublishedProperty& p : lines) {
    // A restated line is applied at its own place in the lower table here, not at its ancestor's
    // as in load and save. Takes refuses the ancestor's line, so the property is set once.
    if (chain && !chain->Takes(cls, p)) continue;
    if (p.Kind == pkPart) {
      if (TQZObject* part = chain ? p.GetPart(instance) : nullptr) ResetClass(part, p.PartClass());
    } else if (p.HasAnyDefault() && IsStorablePropertyKind(p.Kind) && !p.IsDeclaredOnly &&
               (!p.Applies || p.Applies(instance))) {
      // Lines are reset one after another, so Applies sees the defaults already assigned to the
      // lines before. A line without a default keeps its value.
      SetDefault(instance, p);
    }
  }
}

void ResetClass(TQZObject* instance, const TQZPublishedClass& cls) {
  const std::shared_ptr<const TClassChain> held = ChainOf(cls);
  const TClassChain& chain = *held;
  for (const TQZPublishedClass* c : chain.Classes()) ResetLines(instance, c->Properties, &chain, c);
}
}  // namespace

void SavePublishedProperties(IQZConfigWriter* writer, const TQZObject* instance,
                             const TQZPublishedClass& cls) {
  SaveClass(writer, instance, cls);
}

void LoadPublishedProperties(IQZConfigReader* reader, TQZObject* instance,
                             const TQZPublishedClass& cls) {
  if (!reader) CreateParamNotInitializedError("Reader", "LoadPublishedProperties")->Raise();
  TStaged staged;
  // Everything but the LoadChild lines is read here. An exception during this step leaves the
  // staged values unassigned and no bracket open, though Before hooks may already have run.
  StageClass(reader, instance, cls, staged);
  // The brackets close innermost first, also when an assignment raises.
  struct TBrackets {
    std::vector<TStagedBracket>& Open;
    // Counts the brackets that are open. It rises only after Begin returns, so if the third of
    // three Begins raises, the count is 2 and the second and first are closed, in that order.
    size_t Count = 0;
    // Closes what an exception left open, reporting the load as not completed. Destructors are
    // noexcept by default, so an end that raised here would terminate the program; the completed
    // case is therefore closed outside the destructor.
    ~TBrackets() {
      while (Count > 0) Open[--Count].Close(false);
    }
  } brackets{staged.Brackets};
  for (const TStagedBracket& b : staged.Brackets) {
    b.Begin(b.Object);
    ++brackets.Count;
  }
  // All values are assigned before any child is handled, whatever their order in the table, so a
  // child's code can rely on the attributes of its owner.
  for (const TStagedValue& v : staged.Values) AssignValue(v);
  for (const TStagedChild& c : staged.Children) {
    if (c.Prop->ReadChild) {
      // An empty function from ReadChild means there is nothing to assign.
      if (c.Assign) c.Assign();
    } else {
      c.Prop->LoadChild(c.Object, c.Parent, c.Prop->Name);
    }
  }
  // The loaded hooks run with values and children in place and the brackets still open. The
  // closing loop lowers the count before each call, so an end that raises is not called twice, and
  // the destructor then closes the remaining outer brackets as not completed.
  for (const TStagedLoaded& l : staged.Loaded) l.Loaded(l.Object);
  // A load that assigned everything closes its brackets here, where an end may raise.
  while (brackets.Count > 0) staged.Brackets[--brackets.Count].Close(true);
}

// Covers the whole chain and its parts, but opens no brackets and runs no Before or Loaded hooks,
// so code that depends on those does not see a reset.
void ResetPublishedProperties(TQZObject* instance, const TQZPublishedClass& cls) {
  ResetClass(instance, cls);
}

// Applies the defaults of just the lines given, in their order. No chain is consulted, so the
// lines need not belong to a registered table, restated lines are not filtered and parts are left
// alone.
void ApplyPublishedDefaults(TQZObject* instance, std::span<const TQZPublishedProperty> lines) {
  ResetLines(instance, lines, nullptr, nullptr);
}

}  // namespace qz
