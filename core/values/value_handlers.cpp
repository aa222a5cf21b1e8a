/*
 * Compares values and finds the handler that a generic container uses for a type. Registration
 * appends a registrator to a linked list under a mutex; the first lookup that needs it turns the
 * list into a hash index from type key to handler address, and later registrations and removals
 * update that index as well. A lookup tries the built-in 64-bit integer handler, then the exact
 * key, then a handler shared by byte size or by kind of type. Apart from the built-in one, the
 * standard handlers can be found once RegisterStdVariableManagers has run.
 */
#include "core/values/value_handlers.h"

#include <cmath>
#include <mutex>
#include <span>
#include <vector>

#include "core/containers/hash_table.h"
#include "core/errors/except_utils.h"
#include "core/text/collation.h"
#include "core/threads/atomics.h"
#include "core/values/value_convert.h"
#include "core/values/variant.h"

namespace qz {

void VariableManagerNoOp(void* /*value*/) noexcept {}

// ---------------------------------------------------------------------------------------
// The variant comparison operators.
namespace {
bool IsNumberType(TQZDataType t) noexcept {
  return t == dtBoolean || t == dtDateTime || t == dtFloat || t == dtInteger;
}
}  // namespace

// Deref comes first so that a by-reference Variant is judged by the type of the value it refers
// to.
int VarCompareOperators(const Variant& a0, const Variant& b0) {
  const Variant& a = a0.Deref();
  const Variant& b = b0.Deref();
  const TQZDataType da = VarDataType(a);
  const TQZDataType db = VarDataType(b);
  if (da == dtString && IsNumberType(db)) {
    // Integers widen to real so that a fraction in the text still counts: "2.5" against the
    // integer 2 is compared as 2.5 with 2.
    const TQZDataType to = db == dtInteger ? dtFloat : db;
    return VarCompareValuesEx(VarToDataType(a, to), b);
  }
  if (db == dtString && IsNumberType(da)) {
    const TQZDataType to = da == dtInteger ? dtFloat : da;
    return VarCompareValuesEx(a, VarToDataType(b, to));
  }
  return VarCompareValuesEx(a, b);
}

bool VarEqualByOperator(const Variant& a, const Variant& b) {
  // Empty and Null are settled by type alone, so the operators below, which may convert text and
  // raise, are not reached for them.
  if (a.IsNullOrEmpty() || b.IsNullOrEmpty()) return a.ValueType() == b.ValueType();
  return VarCompareOperators(a, b) == vcrEqual;
}

// ---------------------------------------------------------------------------------------
// Orders.
namespace vm {

int32_t CompareBytes(std::string_view a, std::string_view b) noexcept {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  // An empty view may carry a null data pointer, which memcmp does not accept even for a length of
  // zero.
  if (n) {
    const int r = std::memcmp(a.data(), b.data(), n);
    if (r) return r < 0 ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

int32_t CompareCaseInsensitive(std::string_view a, std::string_view b) noexcept {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    uint8_t x = static_cast<uint8_t>(a[i]);
    uint8_t y = static_cast<uint8_t>(b[i]);
    // Folding up rather than down matters for the characters between 'Z' and 'a': "_" (0x5F) sorts
    // after the ASCII letters here, while folding to lower case would put it before them.
    if (x >= 'a' && x <= 'z') x = static_cast<uint8_t>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<uint8_t>(y - 32);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

int32_t CompareDouble(double a, double b) noexcept {
  const bool an = std::isnan(a);
  const bool bn = std::isnan(b);
  // NaN answers false to < in both directions, so without this step it would look equal to every
  // number and break the order that sorted keys need.
  if (an || bn) return an && bn ? 0 : (an ? -1 : 1);
  return a < b ? -1 : (b < a ? 1 : 0);
}

int32_t CompareFileNames(std::string_view a, std::string_view b) {
  const int r = DefaultCompareText(a, b);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int32_t CompareVariants(const Variant& a, const Variant& b) {
  const TVarType ta = a.ValueType();
  const TVarType tb = b.ValueType();
  const bool aNone = ta == varEmpty || ta == varNull;
  const bool bNone = tb == varEmpty || tb == varNull;
  if (aNone || bNone) {
    if (ta == tb) return 0;
    // Unordered: the codes as stored decide.
    return a.VarType() < b.VarType() ? -1 : 1;
  }
  const int outcome = VarCompareOperators(a, b);
  // vcrLess and vcrNotComparable share -1, so two NaN values do not come out as equal.
  return outcome == vcrEqual ? 0 : (outcome == vcrGreater ? 1 : -1);
}

namespace {
// Reads one word from each side and moves both pointers past it, which lets CompareRaw chain its
// calls. memcpy is used because the bytes need not be aligned for W.
template <class W>
int32_t CompareWord(const char*& a, const char*& b) noexcept {
  W x, y;
  std::memcpy(&x, a, sizeof(W));
  std::memcpy(&y, b, sizeof(W));
  a += sizeof(W);
  b += sizeof(W);
  return x < y ? -1 : (y < x ? 1 : 0);
}
}  // namespace

int32_t CompareRaw(const void* pa, const void* pb, int32_t size) noexcept {
  const char* a = static_cast<const char*>(pa);
  const char* b = static_cast<const char*>(pb);
  int32_t r = 0;
  // Twelve bytes count as three 32-bit words. For {1,0,0} against {0,9,9} the first words 1 and 0
  // give 1; a 64-bit first word on a little-endian machine would hold the 9 in its upper half and
  // give -1.
  if (size == 12) {
    for (int i = 0; i < 3 && r == 0; ++i) r = CompareWord<uint32_t>(a, b);
    return r;
  }
  int32_t rest = size;
  // Sizes 20 and 28 leave 4 bytes for the switch and 25 leaves one; 16 leaves none, so the default
  // branch returns the 0 already in r.
  for (; rest >= 8 && r == 0; rest -= 8) r = CompareWord<uint64_t>(a, b);
  if (r) return r;
  switch (rest) {
    case 4:
      return CompareWord<uint32_t>(a, b);
    case 2:
      return CompareWord<uint16_t>(a, b);
    default:
      for (; rest > 0 && r == 0; --rest) r = CompareWord<uint8_t>(a, b);
      return r;
  }
}

}  // namespace vm

// ---------------------------------------------------------------------------------------
// The registry.
namespace {

// Mutex is held while the list and Count change. Head to Tail is registration order, which decides
// between handlers of the same key. Index stays null until a lookup builds it.
struct TRegistry {
  std::mutex Mutex;
  TQZTypeInfoVariableManagerRegistrator* Head = nullptr;
  TQZTypeInfoVariableManagerRegistrator* Tail = nullptr;
  int Count = 0;
  std::atomic<IQZHashTable*> Index{nullptr};
};

// Lives to the end of the process: registrators in static storage unregister at exit.
TRegistry& Registry() {
  static TRegistry* r = new TRegistry;
  return *r;
}

// The index uses this same type for its keys and values. Because the handler lives outside the
// registry, asking for it while the index is being built cannot lead back into EnsureIndex and its
// mutex.
const TQZTypeInfoVariableManager& IntPtrManager() {
  static const TQZTypeInfoVariableManager m =
      MakeVariableManager<TTypeInfoVariableManagerIntPtr>(TypeKeyOf(ValueTypeInfoOf<int64_t>()));
  return m;
}

// Takes the place of a null compare, so a handler without one can be registered and copied with,
// and the error appears at the first comparison.
int32_t AbstractCompare(const void*, const void*) {
  CreateAbstractClassError(nullptr, "Compare")->Raise();
}

// The stored value is the handler's address as an integer, so the handler must stay at that
// address while it is indexed. Setting an existing key replaces its value, which is how a later
// registration takes over.
void IndexInsert(IQZHashTable* index, const TQZTypeInfoVariableManager& m) {
  const TTypeInfoVariableManagerIntPtr handler =
      static_cast<TTypeInfoVariableManagerIntPtr>(reinterpret_cast<intptr_t>(&m));
  index->AddOrSetValue(&m.TypeKey, &handler);
}

}  // namespace

void RegisterVariableManager(TQZTypeInfoVariableManagerRegistrator& reg,
                             TTypeInfoVariableManagerIntPtr typeKey, int32_t size,
                             TQZVarInitProc initialize, TQZVarInitProc finalize,
                             TQZVarCopyProc copy, TQZVarCompareFunc compare) {
  TRegistry& r = Registry();
  std::lock_guard g(r.Mutex);
  // A registrator that is already linked is left as it is, since linking it twice would corrupt
  // the list. Giving it another handler takes a call to Done first.
  if (reg.fRegistered) return;
  // fManager is the registrator's own copy; index entries and lookup results point at it, so they
  // are valid no longer than the registrator.
  reg.fManager.TypeKey = typeKey;
  reg.fManager.Size = size;
  reg.fManager.Initialize = initialize ? initialize : &VariableManagerNoOp;
  reg.fManager.Finalize = finalize ? finalize : &VariableManagerNoOp;
  reg.fManager.Copy = copy;
  reg.fManager.Compare = compare ? compare : &AbstractCompare;
  reg.fPrev = r.Tail;
  reg.fNext = nullptr;
  if (r.Tail)
    r.Tail->fNext = &reg;
  else
    r.Head = &reg;
  r.Tail = &reg;
  ++r.Count;
  reg.fRegistered = true;
  // An existing index must learn of the handler now; if there is none yet, EnsureIndex will pick
  // the handler up from the list.
  if (IQZHashTable* index = r.Index.load(std::memory_order_acquire))
    IndexInsert(index, reg.fManager);
}

// The fields are copied, so the record passed in may go away afterwards, as the local list in
// RegisterStdVariableManagers does.
void RegisterVariableManager(TQZTypeInfoVariableManagerRegistrator& registrator,
                             const TQZTypeInfoVariableManager& m) {
  RegisterVariableManager(registrator, m.TypeKey, m.Size, m.Initialize, m.Finalize, m.Copy,
                          m.Compare);
}

TQZTypeInfoVariableManagerRegistrator::~TQZTypeInfoVariableManagerRegistrator() { Done(); }

// Unlinks the registrator and then repairs the index under the same lock. The destructor calls
// this too, so a repeated call finds fRegistered false and does nothing.
void TQZTypeInfoVariableManagerRegistrator::Done() noexcept {
  TRegistry& r = Registry();
  std::lock_guard g(r.Mutex);
  if (!fRegistered) return;
  fRegistered = false;
  (fPrev ? fPrev->fNext : r.Head) = fNext;
  (fNext ? fNext->fPrev : r.Tail) = fPrev;
  fPrev = fNext = nullptr;
  --r.Count;
  IQZHashTable* index = r.Index.load(std::memory_order_acquire);
  if (!index) return;
  // Done is noexcept, so an exception that escaped from the index would end the process.
  try {
    TTypeInfoVariableManagerIntPtr stored = 0;
    const TTypeInfoVariableManagerIntPtr mine =
        static_cast<TTypeInfoVariableManagerIntPtr>(reinterpret_cast<intptr_t>(&fManager));
    // The entry may belong to a later registration of the key and then stays. With A and then B
    // under one key, removing A changes just the list.
    if (!index->TryGetValue(&fManager.TypeKey, &stored) || stored != mine) return;
    index->Remove(&fManager.TypeKey);
    // An earlier registration of the same key answers again.
    for (auto* x = r.Tail; x; x = x->fPrev)
      if (x->fManager.TypeKey == fManager.TypeKey) {
        // Searching from Tail picks the latest registration that remains: after A, B and C,
        // removing C brings back B.
        IndexInsert(index, x->fManager);
        break;
      }
  } catch (...) {
  }
}

namespace {

// Builds the index on first use. The table is filled before it is published, so a thread that
// reads the pointer without the mutex does not see a half-filled index.
IQZHashTable* EnsureIndex(TRegistry& r) {
  if (IQZHashTable* index = r.Index.load(std::memory_order_acquire)) return index;
  std::lock_guard g(r.Mutex);
  // Another thread may have built the index while this one waited for the mutex.
  if (IQZHashTable* index = r.Index.load(std::memory_order_acquire)) return index;
  Ref<IQZHashTable> t = CreateHashTable(ValueTypeInfoOf<TTypeInfoVariableManagerIntPtr>(),
                                        ValueTypeInfoOf<TTypeInfoVariableManagerIntPtr>(), true);
  // Registration order: a later registration of a key replaces an earlier one.
  for (auto* x = r.Head; x; x = x->Next()) IndexInsert(t.get(), x->Manager());
  PublishOnce(r.Index, t.detach(), [](IQZHashTable* x) { x->Release(); });
  return r.Index.load(std::memory_order_acquire);
}

// Names the basic type whose handler can serve a type without one of its own. Floats, strings and
// records get null; records are matched by size in FindVariableManager instead.
const TQZValueTypeInfo* FallbackOf(const TQZValueTypeInfo* ti) noexcept {
  auto ordinal = [](uint8_t size, bool isSigned) -> const TQZValueTypeInfo* {
    switch (size) {
      case 1:
        return isSigned ? ValueTypeInfoOf<int8_t>() : ValueTypeInfoOf<uint8_t>();
      case 2:
        return isSigned ? ValueTypeInfoOf<int16_t>() : ValueTypeInfoOf<uint16_t>();
      case 4:
        return isSigned ? ValueTypeInfoOf<int32_t>() : ValueTypeInfoOf<uint32_t>();
      case 8:
        return isSigned ? ValueTypeInfoOf<int64_t>() : ValueTypeInfoOf<uint64_t>();
      default:
        return nullptr;
    }
  };
  switch (ti->Kind) {
    case TQZValueTypeKind::tkInteger:
    case TQZValueTypeKind::tkInt64:
    case TQZValueTypeKind::tkChar:
    case TQZValueTypeKind::tkEnumeration:
      // A 16-bit signed enumeration becomes int16_t, and char16_t, whose information is marked
      // unsigned, becomes uint16_t.
      return ordinal(ti->OrdSize, ti->OrdSigned);
    case TQZValueTypeKind::tkSet:
      return ordinal(ti->OrdSize, false);
    case TQZValueTypeKind::tkInterface:
      return ValueTypeInfoOf<Ref<IUnknown>>();
    case TQZValueTypeKind::tkClass:
      // Object pointers are ordered by address, so the handler for the base class pointer suits
      // pointers to descendants.
      return ValueTypeInfoOf<TQZObject*>();
    case TQZValueTypeKind::tkClassRef:
      return ValueTypeInfoOf<const TClassInfo*>();
    case TQZValueTypeKind::tkPointer:
      return ValueTypeInfoOf<void*>();
    default:
      return nullptr;
  }
}

const TQZTypeInfoVariableManager* Lookup(IQZHashTable* index, TTypeInfoVariableManagerIntPtr key) {
  TTypeInfoVariableManagerIntPtr handler = 0;
  if (!index->TryGetValue(&key, &handler)) return nullptr;
  return reinterpret_cast<const TQZTypeInfoVariableManager*>(static_cast<intptr_t>(handler));
}

}  // namespace

// Goes from the most specific answer to the most general, so a handler registered for a type
// itself wins over a shared one. The result is null when no step matches.
const TQZTypeInfoVariableManager* FindVariableManager(TTypeInfoVariableManagerIntPtr key) {
  const TQZTypeInfoVariableManager& builtin = IntPtrManager();
  if (key == builtin.TypeKey) return &builtin;
  TRegistry& r = Registry();
  if (r.Count == 0) return nullptr;
  IQZHashTable* index = EnsureIndex(r);
  if (const TQZTypeInfoVariableManager* m = Lookup(index, key)) return m;
  // A size key is a small number and not an address, so it must leave before the cast below is
  // dereferenced.
  if (IsSizeKey(key)) return nullptr;
  const auto* ti = reinterpret_cast<const TQZValueTypeInfo*>(static_cast<intptr_t>(key));
  if (ti->Kind == TQZValueTypeKind::tkRecord) {
    // A managed record cannot use a size handler, because copying its bytes would duplicate what
    // its members own.
    if (ti->Managed) return nullptr;
    return Lookup(index, SizeKey(ti->Size));
  }
  const TQZValueTypeInfo* sub = FallbackOf(ti);
  if (!sub) return nullptr;
  // The 64-bit integer fallback has to give the same handler object that a direct request for
  // int64_t gets.
  if (TypeKeyOf(sub) == builtin.TypeKey) return &builtin;
  return Lookup(index, TypeKeyOf(sub));
}

const TQZTypeInfoVariableManager* FindVariableManager(const TQZValueTypeInfo* typeInfo) {
  return typeInfo ? FindVariableManager(TypeKeyOf(typeInfo)) : nullptr;
}

const TQZTypeInfoVariableManager& GetVariableManager(TTypeInfoVariableManagerIntPtr key) {
  if (const TQZTypeInfoVariableManager* m = FindVariableManager(key)) return *m;
  // The key's form decides the message: a size key has no type information to take a name from.
  if (IsSizeKey(key))
    CreateErrorFmt("Variable manager for %d bytes record type not registered",
                   {static_cast<int32_t>(key)})
        ->Raise();
  const auto* ti = reinterpret_cast<const TQZValueTypeInfo*>(static_cast<intptr_t>(key));
  CreateErrorFmt("Variable manager for %s type not registered", {ti->Name})->Raise();
}

const TQZTypeInfoVariableManager& GetVariableManager(const TQZValueTypeInfo* typeInfo) {
  if (!typeInfo) CreateParamNotInitializedError("TypeInfo", "GetVariableManager")->Raise();
  return GetVariableManager(TypeKeyOf(typeInfo));
}

// ---------------------------------------------------------------------------------------
// Module QZ_StdVariableManagers.
namespace {

// Handler function pointers take no size argument, so the size is fixed in each instantiation.
template <int32_t N>
int32_t CompareSized(const void* a, const void* b) {
  return vm::CompareRaw(a, b, N);
}
template <int32_t N>
void CopySized(void* d, const void* s) {
  std::memcpy(d, s, N);
}
// Initialize and Finalize stay null here and become the no-op on registration.
template <int32_t N>
TQZTypeInfoVariableManager SizedManager() {
  TQZTypeInfoVariableManager m;
  m.TypeKey = SizeKey(N);
  m.Size = N;
  m.Copy = &CopySized<N>;
  m.Compare = &CompareSized<N>;
  return m;
}
template <class T>
TQZTypeInfoVariableManager Typed() {
  return MakeVariableManager<T>(TypeKeyOf(ValueTypeInfoOf<T>()));
}

// In registration order. One C++ type serves NativeInt and Int64 (int64_t), NativeUInt and
// QWord (uint64_t), AnsiString and UTF8String (std::string), TDateTime and Double.
std::vector<TQZTypeInfoVariableManager> StdManagers() {
  return {Typed<bool>(),
          Typed<int32_t>(),
          Typed<uint32_t>(),
          Typed<std::string>(),
          Typed<CaseInsensitiveString>(),
          Typed<TQZObject*>(),
          Typed<const TClassInfo*>(),
          Typed<Ref<IUnknown>>(),
          SizedManager<1>(),
          SizedManager<2>(),
          SizedManager<3>(),
          SizedManager<4>(),
          SizedManager<8>(),
          SizedManager<12>(),
          SizedManager<16>(),
          SizedManager<20>(),
          SizedManager<24>(),
          SizedManager<25>(),
          SizedManager<28>(),
          SizedManager<32>(),
          Typed<void*>(),
          Typed<TGUID>(),
          Typed<double>(),
          Typed<uint8_t>(),
          Typed<int8_t>(),
          Typed<uint16_t>(),
          Typed<int16_t>(),
          Typed<int64_t>(),
          Typed<uint64_t>(),
          Typed<char>(),
          Typed<Variant>(),
          Typed<TFileName>()};
}

// Must cover the length of the StdManagers list, since RegisterStdVariableManagers indexes the
// registrators by position in that list.
constexpr size_t kStdCount = 32;

std::span<TQZTypeInfoVariableManagerRegistrator> StdRegistrators() {
  static TQZTypeInfoVariableManagerRegistrator regs[kStdCount];
  return regs;
}

}  // namespace

// Calling this twice changes nothing, as registered registrators are skipped; after
// UnregisterStdVariableManagers it registers them again.
void RegisterStdVariableManagers() {
  const auto managers = StdManagers();
  auto regs = StdRegistrators();
  for (size_t i = 0; i < managers.size(); ++i) RegisterVariableManager(regs[i], managers[i]);
}

void UnregisterStdVariableManagers() noexcept {
  for (auto& reg : StdRegistrators()) reg.Done();
}

}  // namespace qz
