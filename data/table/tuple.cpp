/*
 * Stores a row of typed cells in one flat block: variant and string slots first, then the plain
 * values, then a bitmap whose set bits mark null cells. The metadata object computes this layout
 * once and works on raw pointers to such blocks, while a manager per column converts, copies and
 * releases slot contents. Managed slots own references, so a block has to be allocated, written
 * and freed through the same layout. Null cells are cleared as well as flagged, because
 * whole-tuple comparison and hashing read value bytes without asking the bitmap. An owning handle
 * ties one block to its metadata.
 */
#include "data/table/tuple.h"

#include <cstring>

#include "core/core_intf.h"
#include "core/errors/except_utils.h"
#include "core/text/collation.h"
#include "core/text/strutils.h"
#include "core/values/value_convert.h"
#include "data/table/row_image.h"
#include "data/table/unaligned.h"

namespace qz {

bool IsStringVarType(TVarType t) noexcept {
  return t == varOleStr || t == varString || t == varUString;
}

// Gives the number of payload bytes that carry a value of type t; TupleVariantSet masks the others
// away. Any type not listed counts as the full 8 bytes, which also covers payloads that are
// pointers.
int VariantPayloadWidth(TVarType t) noexcept {
  switch (t) {
    case varEmpty:
    case varNull:
      return 0;
    case varShortInt:
    case varByte:
      return 1;
    case varSmallint:
    case varWord:
    case varBoolean:
      return 2;
    case varInteger:
    case varSingle:
    case varError:
    case varLongWord:
      return 4;
    default:
      return 8;
  }
}

namespace {

int Sign(int c) noexcept { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

// Going through memcpy means the slot needs no alignment. Tuple sizes are not rounded up, so
// blocks laid end to end would not all start on 8-byte bounds.
const char* LoadPtr(const void* slot) noexcept {
  const char* p;
  std::memcpy(&p, slot, sizeof p);
  return p;
}
void StorePtr(void* slot, const char* p) noexcept { std::memcpy(slot, &p, sizeof p); }

TQZTupleVariantSlot LoadSlot(const void* slot) noexcept {
  TQZTupleVariantSlot s;
  std::memcpy(&s, slot, sizeof s);
  return s;
}

bool IsStringType(TVarType t) noexcept { return IsStringVarType(t); }
bool IsIntfType(TVarType t) noexcept { return t == varUnknown || t == varDispatch; }

// ---------------------------------------------------------------------------------------
// The String slot manager: an 8-byte counted reference.

class TQZTupleStringManager final : public TQZTypedVariableManager {
 public:
  constexpr TQZTupleStringManager() noexcept = default;
  std::string_view ClassName() const noexcept override { return "TQZTupleStringManager"; }
  TQZDataType GetDataType() const override { return dtString; }
  int32_t GetValueSize() const override { return 8; }
  bool IsManaged() const noexcept override { return true; }
  // Null is the state that owns nothing. A zero-filled block already holds it, so AllocTuple does
  // not have to call this.
  void InitValue(void* p) const override { StorePtr(p, nullptr); }
  // Null is stored after the release, so finalizing the slot twice gives the count back once.
  void FinalizeValue(void* p) const noexcept override {
    TQZStringRef::ReleaseData(LoadPtr(p));
    StorePtr(p, nullptr);
  }
  void ClearValue(void* p) const override { FinalizeValue(p); }
  // The new count is taken before the old one is dropped. If d and s are the same slot with a
  // count of 1, it goes 1, 2, 1; in the other order it would reach 0 and free the text that is
  // about to be stored.
  void CopyValue(void* d, const void* s) const override {
    const char* v = LoadPtr(s);
    TQZStringRef::AddRefData(v);
    TQZStringRef::ReleaseData(LoadPtr(d));
    StorePtr(d, v);
  }
  static std::string_view View(const void* p) noexcept { return TQZStringRef::ViewOf(LoadPtr(p)); }
  // Builds the new text before releasing the old, since v may be a view of this very slot. If the
  // allocation throws, the old text stays in place.
  static void Put(void* p, std::string_view v) {
    const char* n = TQZStringRef::NewData(v);
    TQZStringRef::ReleaseData(LoadPtr(p));
    StorePtr(p, n);
  }
  // The typed getters parse the text on each read and pass no format settings. The typed setters
  // format with the same null settings, so both directions follow one set of rules.
  bool GetAsBoolean(const void* p) const override {
    return StrToVarByType(View(p), dtBoolean, nullptr).RawBoolean();
  }
  double GetAsDateTime(const void* p) const override {
    return StrToVarByType(View(p), dtDateTime, nullptr).RawDouble();
  }
  double GetAsFloat(const void* p) const override {
    return StrToVarByType(View(p), dtFloat, nullptr).RawDouble();
  }
  int64_t GetAsInteger(const void* p) const override {
    return StrToVarByType(View(p), dtInteger, nullptr).RawInt64();
  }
  std::string GetAsString(const void* p, const TQZLocaleSettings*) const override {
    return std::string(View(p));
  }
  Variant GetAsVariant(const void* p, const TQZLocaleSettings*) const override {
    return Variant(View(p));
  }
  void SetAsBoolean(void* p, bool v) const override {
    Put(p, VarToStrByType(Variant(v), dtBoolean, nullptr));
  }
  void SetAsDateTime(void* p, double v) const override {
    Put(p, VarToStrByType(Variant::Date(v), dtDateTime, nullptr));
  }
  void SetAsFloat(void* p, double v) const override {
    Put(p, VarToStrByType(Variant(v), dtFloat, nullptr));
  }
  void SetAsInteger(void* p, int64_t v) const override {
    Put(p, VarToStrByType(Variant(v), dtInteger, nullptr));
  }
  void SetAsString(void* p, std::string_view v, const TQZLocaleSettings*) const override {
    Put(p, v);
  }
  void SetAsVariant(void* p, const Variant& v, const TQZLocaleSettings* ls) const override {
    const Variant& d = v.Deref();
    if (d.IsString())
      Put(p, d.RawString());
    else
      Put(p, VarToStr(d, ls));
  }
  // Null and Empty are refused before any conversion. The text is complete before Put replaces the
  // slot, so a false result leaves the old text there.
  bool TrySetAsVariant(void* p, const Variant& v, const TQZLocaleSettings* ls) const override {
    if (v.IsNullOrEmpty()) return false;
    try {
      SetAsVariant(p, v, ls);
      return true;
    } catch (const Exception&) {
      return false;
    }
  }
  TQZVariableEqualsFunc GetEqualsFunction() const override {
    return [](const void* a, const void* b, const TQZLocaleSettings* ls) {
      const char* x = LoadPtr(a);
      const char* y = LoadPtr(b);
      // Equal pointers mean shared text, which settles the answer without a collation call.
      return x == y || CompareStrings(TQZStringRef::ViewOf(x), TQZStringRef::ViewOf(y), ls) == 0;
    };
  }
  TQZVariableCompareFunc GetCompareFunction() const override {
    return [](const void* a, const void* b, const TQZLocaleSettings* ls) {
      const char* x = LoadPtr(a);
      const char* y = LoadPtr(b);
      // Sign reduces the result to -1, 0 or 1, so callers do not depend on the magnitude
      // CompareStrings returns.
      return x == y ? 0
                    : Sign(CompareStrings(TQZStringRef::ViewOf(x), TQZStringRef::ViewOf(y), ls));
    };
  }
  void LoadValue(void* p, TQZVariableConfigReader& r) const override {
    Put(p, r.ReadString("Value"));
  }
  void SaveValue(const void* p, TQZVariableConfigWriter& w) const override {
    w.WriteString("Value", View(p));
  }
  std::vector<TQZVariableSchemeAttribute> DefineScheme() const override {
    return StringVariableManager()->DefineScheme();
  }

 protected:
  TQZDataType ReadDataType() const noexcept override { return dtString; }
};

// ---------------------------------------------------------------------------------------
// The Variant slot manager: 24 bytes. Conversions read the slot as a Variant and go through the
// core Variant manager.

class TQZTupleVariantManager final : public TQZTypedVariableManager {
 public:
  constexpr TQZTupleVariantManager() noexcept = default;
  std::string_view ClassName() const noexcept override { return "TQZTupleVariantManager"; }
  TQZDataType GetDataType() const override { return dtVariant; }
  int32_t GetValueSize() const override { return 24; }
  bool IsManaged() const noexcept override { return true; }
  bool IsCaseSensitive() const noexcept override { return true; }
  // All zero bytes read as varEmpty with payload 0, a valid slot that owns nothing.
  void InitValue(void* p) const override { std::memset(p, 0, 24); }
  void FinalizeValue(void* p) const noexcept override { TupleVariantClear(p); }
  void ClearValue(void* p) const override { TupleVariantClear(p); }
  void CopyValue(void* d, const void* s) const override { TupleVariantCopy(d, s); }
  // The core manager takes the address of a Variant, not of a slot, so the converting getters
  // first rebuild a Variant on the stack and pass that.
  static TQZTypedVariableManagerClass Core() noexcept { return VariantVariableManager(); }
  bool GetAsBoolean(const void* p) const override {
    const Variant v = TupleVariantGet(p);
    return Core()->GetAsBoolean(&v);
  }
  double GetAsDateTime(const void* p) const override {
    const Variant v = TupleVariantGet(p);
    return Core()->GetAsDateTime(&v);
  }
  double GetAsFloat(const void* p) const override {
    const Variant v = TupleVariantGet(p);
    return Core()->GetAsFloat(&v);
  }
  int64_t GetAsInteger(const void* p) const override {
    const Variant v = TupleVariantGet(p);
    return Core()->GetAsInteger(&v);
  }
  std::string GetAsString(const void* p, const TQZLocaleSettings* ls) const override {
    const Variant v = TupleVariantGet(p);
    return Core()->GetAsString(&v, ls);
  }
  Variant GetAsVariant(const void* p, const TQZLocaleSettings*) const override {
    return TupleVariantGet(p);
  }
  void SetAsBoolean(void* p, bool v) const override { TupleVariantSet(p, Variant(v)); }
  void SetAsDateTime(void* p, double v) const override { TupleVariantSet(p, Variant::Date(v)); }
  void SetAsFloat(void* p, double v) const override { TupleVariantSet(p, Variant(v)); }
  void SetAsInteger(void* p, int64_t v) const override { TupleVariantSet(p, Variant(v)); }
  void SetAsString(void* p, std::string_view v, const TQZLocaleSettings*) const override {
    TupleVariantSet(p, Variant(v));
  }
  void SetAsVariant(void* p, const Variant& v, const TQZLocaleSettings*) const override {
    TupleVariantSet(p, v);
  }
  // No conversion is tried, because the slot keeps the value's own type. That is why, unlike the
  // string manager, this one catches nothing.
  bool TrySetAsVariant(void* p, const Variant& v, const TQZLocaleSettings* ls) const override {
    if (v.IsNullOrEmpty()) return false;
    SetAsVariant(p, v, ls);
    return true;
  }
  TQZVariableEqualsFunc GetEqualsFunction() const override {
    return [](const void* a, const void* b, const TQZLocaleSettings* ls) {
      return VarSameValue(TupleVariantGet(a), TupleVariantGet(b), ls, dtVariant, true);
    };
  }
  TQZVariableCompareFunc GetCompareFunction() const override {
    return [](const void* a, const void* b, const TQZLocaleSettings* ls) {
      return VarCompareValues(TupleVariantGet(a), TupleVariantGet(b), ls, dtVariant, true);
    };
  }
  void LoadValue(void* p, TQZVariableConfigReader& r) const override {
    TupleVariantSet(p, r.ReadVariant("Value", dtVariant));
  }
  void SaveValue(const void* p, TQZVariableConfigWriter& w) const override {
    w.WriteVariant("Value", TupleVariantGet(p), dtVariant);
  }
  std::vector<TQZVariableSchemeAttribute> DefineScheme() const override {
    return VariantVariableManager()->DefineScheme();
  }

 protected:
  TQZDataType ReadDataType() const noexcept override { return dtVariant; }
};

// A manager's address is its identity: CopyTupleFrom and SetVariantValue compare manager pointers,
// so there must be one instance of each. The constexpr constructors make both ready before any
// dynamic initialization runs.
const TQZTupleStringManager gStringManager;
const TQZTupleVariantManager gVariantManager;

}  // namespace

TQZTypedVariableManagerClass TupleStringManager() noexcept { return &gStringManager; }
TQZTypedVariableManagerClass TupleVariantManager() noexcept { return &gVariantManager; }

// Only strings and variants get slot managers special to tuples. The other types use their
// ordinary manager, so their slots look the same inside and outside a tuple.
TQZTypedVariableManagerClass TupleManagerClass(TQZDataType dataType) noexcept {
  switch (dataType) {
    case dtString:
      return TupleStringManager();
    case dtVariant:
      return TupleVariantManager();
    default:
      return VariableManagerClass(dataType);
  }
}

// ---------------------------------------------------------------------------------------
// Variant slots.

bool TupleVariantIsPlainType(TVarType t) noexcept {
  // A plain type keeps its value in the payload itself; for any other type a nonzero payload is a
  // pointer the slot owns. TupleVariantClear and TupleVariantCopy rely on this split, so a type
  // admitted here must not own anything. The first test uses the numeric order of the tags:
  // varDate is 7 and plain, varOleStr is 8 and not.
  return t <= varDate || t == varError || t == varBoolean || (t >= varShortInt && t <= varUInt64);
}

// Rebuilds a Variant from tag and payload. The casts to narrow types restore the sign that the
// mask in TupleVariantSet cut off: a Smallint -1 is kept as 0xFFFF and comes back through int16_t
// as -1.
Variant TupleVariantGet(const void* slot) {
  const TQZTupleVariantSlot s = LoadSlot(slot);
  const TVarType t = s.VType;
  const uint64_t u = s.Payload;
  switch (t) {
    case varEmpty:
      return Variant();
    case varNull:
      return Variant::Null();
    case varSmallint:
      return Variant(static_cast<int16_t>(u));
    case varInteger:
      return Variant(static_cast<int32_t>(u));
    case varSingle: {
      float f;
      // The low 32 bits are the float's bit pattern, so they are copied and not converted:
      // 0x3F800000 must give 1.0, where a numeric cast would give 1065353216.
      const auto bits = static_cast<uint32_t>(u);
      std::memcpy(&f, &bits, 4);
      return Variant(f);
    }
    case varDouble:
    case varDate: {
      double d;
      std::memcpy(&d, &u, 8);
      return t == varDate ? Variant::Date(d) : Variant(d);
    }
    case varCurrency:
      // The payload is the scaled 64-bit integer itself, so a currency value never passes through
      // a double on its way in or out.
      return Variant(TCurrency{static_cast<int64_t>(u)});
    case varError:
      return Variant::Error(static_cast<int32_t>(u));
    case varBoolean:
      return Variant(static_cast<uint16_t>(u) != 0);
    case varShortInt:
      return Variant(static_cast<int8_t>(u));
    case varByte:
      return Variant(static_cast<uint8_t>(u));
    case varWord:
      return Variant(static_cast<uint16_t>(u));
    case varLongWord:
      return Variant(static_cast<uint32_t>(u));
    case varInt64:
      return Variant(static_cast<int64_t>(u));
    case varUInt64:
      return Variant(u);
    case varOleStr:
    case varString:
    case varUString:
      // Passing t on keeps the exact string tag, so a value read from one slot and set into
      // another does not change its type.
      return Variant::String(std::string(TQZStringRef::ViewOf(reinterpret_cast<const char*>(u))),
                             t);
    case varUnknown:
    case varDispatch: {
      Ref<IUnknown> intf(reinterpret_cast<IUnknown*>(u));
      return t == varUnknown ? Variant(std::move(intf)) : Variant::Dispatch(std::move(intf));
    }
    default:
      // The remaining types are boxed: the payload points to a Variant on the heap, which is
      // copied out. A zero payload reads as Empty.
      return u ? *reinterpret_cast<const Variant*>(u) : Variant();
  }
}

// Builds the complete new slot first and clears the old one last. An allocation that throws
// therefore leaves the slot as it was, and value may refer to something the slot still owns.
void TupleVariantSet(void* slot, const Variant& value) {
  const Variant& v = value.Deref();
  TQZTupleVariantSlot s{};
  TVarType t = v.VarType();
  if (TupleVariantIsPlainType(t)) {
    s.VType = t;
    uint64_t u = 0;
    if (t == varSingle) {
      const auto f = static_cast<float>(v.RawDouble());
      // Four bytes are written into a zeroed u, so the other half of the payload is 0 for every
      // Single.
      std::memcpy(&u, &f, 4);
    } else if (t == varDouble || t == varDate) {
      const double d = v.RawDouble();
      std::memcpy(&u, &d, 8);
    } else if (t == varBoolean) {
      // True is written as 0xFFFF, the usual 16-bit variant form; TupleVariantGet accepts any
      // nonzero low word.
      u = v.RawBoolean() ? 0xFFFF : 0;
    } else {
      const int w = VariantPayloadWidth(t);
      u = v.RawUInt64();
      // Drops bits above the type's width, such as the sign extension of a negative number: for a
      // 2-byte type the mask is (1 << 16) - 1 = 0xFFFF. Width 8 is kept out because shifting a
      // 64-bit value by 64 is undefined.
      if (w < 8) u &= (uint64_t{1} << (8 * w)) - 1;
      if (w == 0) u = 0;
    }
    s.Payload = u;
  } else if (v.IsString()) {
    // A string under some other tag is filed as varString, because the tag later decides whether
    // the payload is released as text, as an interface or as a boxed Variant.
    s.VType = IsStringType(t) ? t : varString;
    s.Payload = reinterpret_cast<uint64_t>(TQZStringRef::NewData(v.RawString()));
  } else if (IsIntfType(t)) {
    s.VType = t;
    IUnknown* p = v.RawInterface().get();
    // The slot takes its own count, which TupleVariantClear gives back. A null interface keeps its
    // type with payload 0, and nothing is counted.
    if (p) p->AddRef();
    s.Payload = reinterpret_cast<uint64_t>(p);
  } else {
    s.VType = t;
    // The box is a private copy of this slot, which is why TupleVariantClear can delete it without
    // asking for a count.
    s.Payload = reinterpret_cast<uint64_t>(new Variant(v));
  }
  TupleVariantClear(slot);
  std::memcpy(slot, &s, sizeof s);
}

// Releases the payload as its tag demands and zeroes the slot, which makes it varEmpty, so
// clearing it again releases nothing. The slot must hold zeros or a valid value beforehand, since
// stray bytes would be taken for a pointer.
void TupleVariantClear(void* slot) noexcept {
  const TQZTupleVariantSlot s = LoadSlot(slot);
  if (!TupleVariantIsPlainType(s.VType) && s.Payload) {
    if (IsStringType(s.VType))
      TQZStringRef::ReleaseData(reinterpret_cast<const char*>(s.Payload));
    else if (IsIntfType(s.VType))
      reinterpret_cast<IUnknown*>(s.Payload)->Release();
    else
      delete reinterpret_cast<Variant*>(s.Payload);
  }
  std::memset(slot, 0, sizeof s);
}

// Strings and interfaces are shared by raising their count, while a boxed Variant is duplicated
// because each box has a single owner. The target's old content is released after the new payload
// is secured.
void TupleVariantCopy(void* dest, const void* source) noexcept {
  if (dest == source) return;
  TQZTupleVariantSlot s = LoadSlot(source);
  if (!TupleVariantIsPlainType(s.VType) && s.Payload) {
    if (IsStringType(s.VType)) {
      TQZStringRef::AddRefData(reinterpret_cast<const char*>(s.Payload));
    } else if (IsIntfType(s.VType)) {
      reinterpret_cast<IUnknown*>(s.Payload)->AddRef();
    } else {
      try {
        s.Payload = reinterpret_cast<uint64_t>(new Variant(*reinterpret_cast<Variant*>(s.Payload)));
      } catch (...) {
        // The function is noexcept, so when the box cannot be copied the target ends up holding
        // Empty and the exception goes no further.
        s = TQZTupleVariantSlot{};
      }
    }
  }
  TupleVariantClear(dest);
  std::memcpy(dest, &s, sizeof s);
}

// ---------------------------------------------------------------------------------------
// Layout.

TQZTupleMetaData::TQZTupleMetaData(std::span<const TQZDataType> dataTypes,
                                   const TQZLocaleSettings* formatSettings, TQZHeap* heap)
    : fFormatSettings(formatSettings), fHeap(heap) {
  fManagers.reserve(dataTypes.size());
  // Column indexes follow dataTypes. Build may place the slots in another order, so an index has
  // to go through fOffsets to find its slot.
  for (TQZDataType t : dataTypes) fManagers.push_back(TupleManagerClass(t));
  Build();
}

TQZTupleMetaData::TQZTupleMetaData(std::vector<TQZTypedVariableManagerClass> managers,
                                   const TQZLocaleSettings* formatSettings, TQZHeap* heap)
    : fManagers(std::move(managers)), fFormatSettings(formatSettings), fHeap(heap) {
  Build();
}

std::unique_ptr<TQZTupleMetaData> TQZTupleMetaData::CreateWithHeap(
    TQZHeap* heap, std::span<const TQZDataType> dataTypes) {
  return std::make_unique<TQZTupleMetaData>(dataTypes, nullptr, heap);
}

// Accepts managers other than the standard ones if their slot has the same size and ownership as
// the tuple's slot for that data type. The class picks direct reads by data type, so a slot of
// another shape would be misread. The first misfit raises before anything is built.
std::unique_ptr<TQZTupleMetaData> TQZTupleMetaData::CreateFromManagers(
    std::span<const TQZTypedVariableManagerClass> managers, const TQZLocaleSettings* formatSettings,
    TQZHeap* heap) {
  for (TQZTypedVariableManagerClass m : managers) {
    // A manager's slot must be the tuple's slot of its data type.
    const TQZDataType dt = m->GetDataType();
    if (m->GetValueSize() != TupleManagerClass(dt)->GetValueSize() ||
        m->IsManaged() != TupleManagerClass(dt)->IsManaged())
      CreateErrorFmt("%s cannot hold a tuple column", {std::string(m->ClassName())})->Raise();
  }
  return std::unique_ptr<TQZTupleMetaData>(new TQZTupleMetaData(
      std::vector<TQZTypedVariableManagerClass>(managers.begin(), managers.end()), formatSettings,
      heap));
}

// Derives the column tables and the block layout from fManagers, which must be complete by now. It
// appends to the column lists and function tables, so it has to run once per object; a second run
// would double them.
void TQZTupleMetaData::Build() {
  const auto c = static_cast<int32_t>(fManagers.size());
  fColumnCount = c;
  fTypes.resize(c);
  fOffsets.assign(c, 0);
  fValueSizes.assign(c, 0);
  for (int32_t i = 0; i < c; ++i) {
    TQZTypedVariableManagerClass m = fManagers[i];
    fTypes[i] = m->GetDataType();
    fCompareFunctions.push_back(m->GetCompareFunction());
    fSameFunctions.push_back(m->GetEqualsFunction());
    if (fTypes[i] == dtBoolean) fBooleanColumns.push_back(i);
    if (m->IsManaged()) {
      fManagedColumns.push_back(i);
      if (fTypes[i] == dtString) fStringColumns.push_back(i);
      if (fTypes[i] == dtVariant) fVariantColumns.push_back(i);
    }
  }
  const int32_t unmanaged = c - ManagedCount();
  // Needs no variants and at least 4 plain columns that make up 30% or more: 4 of 13 columns pass
  // (about 0.31), 4 of 14 do not (about 0.29). With no columns the count test fails first, so the
  // division by c is not reached.
  fBlockCopy = VariantCount() == 0 && unmanaged >= 4 &&
               static_cast<double>(unmanaged) / static_cast<double>(c) >= 0.3;
  // References first, then the plain values by falling size.
  static constexpr TQZDataType kVisit[] = {dtVariant, dtString,  dtFloat, dtDateTime,
                                           dtInteger, dtBoolean, dtNone};
  // For the columns Integer, String, Variant the slots land at 32, 24 and 0. The values then take
  // 40 bytes and the bitmap 1, so the tuple is 41 bytes long and its plain block starts at 32.
  int32_t o = 0;
  for (TQZDataType t : kVisit) {
    for (int32_t i = 0; i < c; ++i) {
      // A data type absent from kVisit would keep offset 0 and size 0 and so overlap another slot;
      // a new type has to be listed there.
      if (fTypes[i] != t) continue;
      const int32_t s = fManagers[i]->GetValueSize();
      // Rounds up to the slot's natural alignment: from offset 9 an 8-byte slot moves to 16, a
      // 4-byte one to 12 and a 2-byte one to 10. AllocTuple zeroes such gaps, so they do not upset
      // byte comparison.
      if (o % 8 != 0) {
        if (s >= 8)
          o = (o + 7) & ~7;
        else if (s >= 4)
          o = (o + 3) & ~3;
        else if (s >= 2)
          o = (o + 1) & ~1;
      }
      fOffsets[i] = o;
      fValueSizes[i] = s;
      o += s;
    }
  }
  fValuesSize = o;
  // One bit per column, rounded up to whole bytes: 8 columns need 1 byte, 9 need 2.
  fNullsSize = (c + 7) / 8;
  fTupleSize = fValuesSize + fNullsSize;
  // Starts at the bitmap and moves down to the lowest plain slot. With managed columns only, the
  // plain block is just the bitmap, so null flags still take part in copying, comparing and
  // hashing.
  fPlainOffset = fValuesSize;
  for (int32_t i = 0; i < c; ++i)
    if (!fManagers[i]->IsManaged() && fOffsets[i] < fPlainOffset) fPlainOffset = fOffsets[i];
}

void TQZTupleMetaData::CheckIndex(int32_t index) const {
  if (index < 0 || index >= fColumnCount)
    CreateIndexError(nullptr, "Values", index, 0, fColumnCount - 1)->Raise();
}

// The spare bits of the last byte are set as well: 10 columns use 10 of 16 bits and leave 6 at 1.
// They have to agree in all tuples, because the bitmap is compared and hashed as bytes.
void TQZTupleMetaData::FillNulls(uint8_t* data) const noexcept {
  if (fNullsSize > 0) std::memset(data + fValuesSize, 0xFF, static_cast<size_t>(fNullsSize));
}

// Every cell starts null and every slot zero, so managed slots own nothing yet. The old value of
// data is overwritten without being freed, and data is null afterwards if the heap returns null.
void TQZTupleMetaData::AllocTuple(uint8_t*& data, TQZHeap* heap) const {
  data = static_cast<uint8_t*>(HeapGetMem(heap, fTupleSize));
  if (!data) return;
  std::memset(data, 0, static_cast<size_t>(fValuesSize));
  FillNulls(data);
}

// Releases the references held by managed slots before the block goes. The heap must be the one
// the block was allocated from; a null data is accepted.
void TQZTupleMetaData::FreeTuple(uint8_t*& data, TQZHeap* heap) const {
  if (!data) return;
  for (int32_t i : fManagedColumns) fManagers[i]->FinalizeValue(data + fOffsets[i]);
  uint8_t* p = data;
  // Reset before the memory is returned, so the caller is not left with a dangling pointer if
  // HeapFreeMem throws.
  data = nullptr;
  HeapFreeMem(heap, p);
}

void TQZTupleMetaData::ClearTuple(uint8_t* data) const {
  // This has to come before the memset, which would wipe the pointers and leak what they refer to.
  for (int32_t i : fManagedColumns) fManagers[i]->ClearValue(data + fOffsets[i]);
  std::memset(data, 0, static_cast<size_t>(fValuesSize));
  FillNulls(data);
}

// Both blocks must have this layout. A null target is allocated from fHeap with zeroed slots, so
// CopyValue finds nothing to release there; an existing target is reused.
void TQZTupleMetaData::CopyTuple(uint8_t*& target, const uint8_t* source) const {
  if (!target) AllocTuple(target, fHeap);
  if (fColumnCount <= 0 || target == source) return;
  // References first (each gains its count), then the plain values and the bitmap as one block:
  // they follow every managed slot.
  for (int32_t i : fManagedColumns)
    fManagers[i]->CopyValue(target + fOffsets[i], source + fOffsets[i]);
  std::memcpy(target + fPlainOffset, source + fPlainOffset, static_cast<size_t>(PlainSize()));
}

// Copies between tuples of different width, matching columns by index. Equal column counts are
// taken to mean equal layouts. With 5 target and 3 source columns, 0 to 2 are copied or converted,
// while 3 and 4 become null.
void TQZTupleMetaData::CopyTupleFrom(uint8_t*& target, const uint8_t* source,
                                     const TQZTupleMetaData& src) const {
  if (&src == this || src.fColumnCount == fColumnCount) {
    CopyTuple(target, source);
    return;
  }
  if (!target) AllocTuple(target, fHeap);
  const int32_t common = std::min(fColumnCount, src.fColumnCount);
  for (int32_t i = 0; i < fColumnCount; ++i) {
    uint8_t* slot = target + fOffsets[i];
    if (i < common && !src.NullBit(source, i)) {
      // The same manager on both sides means the same slot format, so the value can be copied as
      // it is; otherwise ConvertValue translates it from the source column's type.
      if (fManagers[i] == src.fManagers[i])
        fManagers[i]->CopyValue(slot, source + src.fOffsets[i]);
      else
        TQZTypedVariableManager::ConvertValue(fManagers[i], slot, source + src.fOffsets[i],
                                              src.fManagers[i]);
      ClearNullBit(target, i);
    } else {
      fManagers[i]->ClearValue(slot);
      SetNullBit(target, i);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Cells.

bool TQZTupleMetaData::IsNull(const uint8_t* data, int32_t index) const {
  CheckIndex(index);
  return NullBit(data, index);
}

// The slot is cleared along with setting the bit. This drops any reference, and leftover value
// bytes cannot make two null cells differ in SameTuples or HashTuple.
void TQZTupleMetaData::SetNull(uint8_t* data, int32_t index) const {
  CheckIndex(index);
  SetNullBit(data, index);
  fManagers[index]->ClearValue(data + fOffsets[index]);
}

// Like the other TryGetAs methods, returns false for a null cell and leaves value untouched. A
// column of the requested type is read straight from its slot, and other types are converted by
// their manager.
bool TQZTupleMetaData::TryGetAsBoolean(const uint8_t* data, int32_t index, bool& value) const {
  CheckIndex(index);
  if (NullBit(data, index)) return false;
  const uint8_t* slot = data + fOffsets[index];
  value = fTypes[index] == dtBoolean ? *slot != 0 : fManagers[index]->GetAsBoolean(slot);
  return true;
}

bool TQZTupleMetaData::TryGetAsDateTime(const uint8_t* data, int32_t index, double& value) const {
  CheckIndex(index);
  if (NullBit(data, index)) return false;
  const uint8_t* slot = data + fOffsets[index];
  if (fTypes[index] == dtDateTime)
    std::memcpy(&value, slot, 8);
  else
    value = fManagers[index]->GetAsDateTime(slot);
  return true;
}

bool TQZTupleMetaData::TryGetAsFloat(const uint8_t* data, int32_t index, double& value) const {
  CheckIndex(index);
  if (NullBit(data, index)) return false;
  const uint8_t* slot = data + fOffsets[index];
  if (fTypes[index] == dtFloat)
    std::memcpy(&value, slot, 8);
  else
    value = fManagers[index]->GetAsFloat(slot);
  return true;
}

bool TQZTupleMetaData::TryGetAsInteger(const uint8_t* data, int32_t index, int64_t& value) const {
  CheckIndex(index);
  if (NullBit(data, index)) return false;
  const uint8_t* slot = data + fOffsets[index];
  if (fTypes[index] == dtInteger)
    std::memcpy(&value, slot, 8);
  else
    value = fManagers[index]->GetAsInteger(slot);
  return true;
}

bool TQZTupleMetaData::TryGetAsString(const uint8_t* data, int32_t index,
                                      std::string& value) const {
  CheckIndex(index);
  if (NullBit(data, index)) return false;
  const uint8_t* slot = data + fOffsets[index];
  if (fTypes[index] == dtString)
    value.assign(TQZStringRef::ViewOf(LoadPtr(slot)));
  else
    value = fManagers[index]->GetAsString(slot);
  return true;
}

Variant TQZTupleMetaData::GetAsVariant(const uint8_t* data, int32_t index) const {
  CheckIndex(index);
  if (NullBit(data, index)) return Variant::Null();
  return fManagers[index]->GetAsVariant(data + fOffsets[index]);
}

// The typed setters write the value first and clear the null bit afterwards, so a null cell stays
// null if the conversion throws.
void TQZTupleMetaData::SetAsBoolean(uint8_t* data, int32_t index, bool value) const {
  CheckIndex(index);
  fManagers[index]->SetAsBoolean(data + fOffsets[index], value);
  ClearNullBit(data, index);
}

void TQZTupleMetaData::SetAsDateTime(uint8_t* data, int32_t index, double value) const {
  CheckIndex(index);
  fManagers[index]->SetAsDateTime(data + fOffsets[index], value);
  ClearNullBit(data, index);
}

void TQZTupleMetaData::SetAsFloat(uint8_t* data, int32_t index, double value) const {
  CheckIndex(index);
  uint8_t* slot = data + fOffsets[index];
  if (fTypes[index] == dtFloat)
    std::memcpy(slot, &value, 8);
  else
    fManagers[index]->SetAsFloat(slot, value);
  ClearNullBit(data, index);
}

void TQZTupleMetaData::SetAsInteger(uint8_t* data, int32_t index, int64_t value) const {
  CheckIndex(index);
  uint8_t* slot = data + fOffsets[index];
  if (fTypes[index] == dtInteger)
    std::memcpy(slot, &value, 8);
  else
    fManagers[index]->SetAsInteger(slot, value);
  ClearNullBit(data, index);
}

void TQZTupleMetaData::SetAsString(uint8_t* data, int32_t index, std::string_view value) const {
  CheckIndex(index);
  fManagers[index]->SetAsString(data + fOffsets[index], value);
  ClearNullBit(data, index);
}

// A string column shares the buffer of value instead of copying the text. The count is raised
// before the old buffer is released, because the slot may already hold that same buffer.
void TQZTupleMetaData::SetAsStringRef(uint8_t* data, int32_t index,
                                      const TQZStringRef& value) const {
  CheckIndex(index);
  uint8_t* slot = data + fOffsets[index];
  if (fTypes[index] == dtString) {
    TQZStringRef::AddRefData(value.Data());
    TQZStringRef::ReleaseData(LoadPtr(slot));
    StorePtr(slot, value.Data());
  } else {
    fManagers[index]->SetAsString(slot, value.View());
  }
  ClearNullBit(data, index);
}

// The view borrows the cell's buffer and is valid until the cell is changed or freed. The null bit
// is not consulted, so ask IsNull to tell a null cell from one holding empty text.
std::string_view TQZTupleMetaData::GetStringView(const uint8_t* data, int32_t index) const {
  CheckIndex(index);
  if (fTypes[index] != dtString)
    CreateErrorFmt("Column %d is not a string column", {index})->Raise();
  return TQZStringRef::ViewOf(LoadPtr(data + fOffsets[index]));
}

TQZStringRef TQZTupleMetaData::GetStringRef(const uint8_t* data, int32_t index) const {
  // Called for its index and type checks, which raise before the slot is read as a string pointer.
  const std::string_view v = GetStringView(data, index);
  (void)v;
  const char* p = LoadPtr(data + fOffsets[index]);
  // The returned reference needs a count of its own beside the cell's; Adopt takes over the one
  // added here.
  TQZStringRef::AddRefData(p);
  return TQZStringRef::Adopt(p);
}

// Null and Empty both turn the cell into a null one, even in a variant column, where
// SetVariantValue would store them as values.
void TQZTupleMetaData::SetAsVariant(uint8_t* data, int32_t index, const Variant& value) const {
  CheckIndex(index);
  if (value.IsNullOrEmpty()) {
    SetNullBit(data, index);
    fManagers[index]->ClearValue(data + fOffsets[index]);
    return;
  }
  fManagers[index]->SetAsVariant(data + fOffsets[index], value);
  ClearNullBit(data, index);
}

// Can store Null or Empty as a real value, leaving the cell itself not null. The column must use
// the tuple's own variant manager; another manager of type dtVariant is refused too.
void TQZTupleMetaData::SetVariantValue(uint8_t* data, int32_t index, const Variant& value) const {
  CheckIndex(index);
  if (fManagers[index] != TupleVariantManager())
    CreateErrorFmt("Column %d is not a variant column", {index})->Raise();
  fManagers[index]->SetAsVariant(data + fOffsets[index], value);
  ClearNullBit(data, index);
}

void TQZTupleMetaData::GetValues(const uint8_t* data, std::vector<Variant>& values) const {
  values.resize(static_cast<size_t>(fColumnCount));
  for (int32_t i = 0; i < fColumnCount; ++i) values[i] = GetAsVariant(data, i);
}

// Too many values raise before any cell is written: 5 values for 3 columns report index 4 with the
// range 0 to 2. With fewer values the remaining columns keep their contents.
void TQZTupleMetaData::SetVariants(uint8_t* data, std::span<const Variant> values) const {
  const auto n = static_cast<int32_t>(values.size());
  if (n > fColumnCount) CreateIndexError(nullptr, "Values", n - 1, 0, fColumnCount - 1)->Raise();
  for (int32_t i = 0; i < n; ++i) SetAsVariant(data, i, values[i]);
}

void TQZTupleMetaData::SetValues(uint8_t* data, std::span<IQZValue* const> values) const {
  const auto n = static_cast<int32_t>(values.size());
  if (n > fColumnCount) CreateIndexError(nullptr, "Values", n - 1, 0, fColumnCount - 1)->Raise();
  for (int32_t i = 0; i < n; ++i) {
    uint8_t* slot = data + fOffsets[i];
    // A true result from ReadValue is handled as "no value", just like a null pointer in values.
    // The slot is then cleared in case it still holds earlier content.
    if (!values[i] || fManagers[i]->ReadValue(slot, *values[i])) {
      SetNullBit(data, i);
      fManagers[i]->ClearValue(slot);
    } else {
      ClearNullBit(data, i);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Comparison and hashing.

bool TQZTupleMetaData::SameTuples(const uint8_t* a, const uint8_t* b) const {
  // The byte comparison goes first, being cheaper than the managers' functions. It includes the
  // bitmap, so by the loop below both tuples have the same null cells and a null string cannot
  // pass for an empty one.
  if (!SameBytes(a + fPlainOffset, b + fPlainOffset, static_cast<size_t>(PlainSize())))
    return false;
  for (int32_t i : fManagedColumns)
    if (!fSameFunctions[i](a + fOffsets[i], b + fOffsets[i], fFormatSettings)) return false;
  return true;
}

// Stricter than SameTuples on strings, whose texts must match byte for byte without collation.
// Variant columns still use their manager's function and fFormatSettings.
bool TQZTupleMetaData::SameTuplesBytewise(const uint8_t* a, const uint8_t* b) const {
  if (!SameBytes(a + fPlainOffset, b + fPlainOffset, static_cast<size_t>(PlainSize())))
    return false;
  for (int32_t i : fStringColumns) {
    const char* x = LoadPtr(a + fOffsets[i]);
    const char* y = LoadPtr(b + fOffsets[i]);
    if (x != y && TQZStringRef::ViewOf(x) != TQZStringRef::ViewOf(y)) return false;
  }
  for (int32_t i : fVariantColumns)
    if (!fSameFunctions[i](a + fOffsets[i], b + fOffsets[i], fFormatSettings)) return false;
  return true;
}

// Two null cells count as the same, a null and a value do not. Unlike SameTuples, this passes no
// format settings.
bool TQZTupleMetaData::SameColumnValue(const uint8_t* a, const uint8_t* b, int32_t index) const {
  CheckIndex(index);
  const bool na = NullBit(a, index), nb = NullBit(b, index);
  if (na || nb) return na && nb;
  return fManagers[index]->SameValues(a + fOffsets[index], b + fOffsets[index], nullptr);
}

// The first differing column in index order decides, whatever the order of the slots. The column
// argument is written only when the result is nonzero, so after a 0 it still holds what the caller
// put there.
int32_t TQZTupleMetaData::CompareTuples(const uint8_t* a, const uint8_t* b, int32_t& column) const {
  for (int32_t i = 0; i < fColumnCount; ++i) {
    const int na = NullBit(a, i), nb = NullBit(b, i);
    // Null sorts before any value: with a null in a alone, nb - na is 0 - 1 = -1. Two nulls count
    // as equal and the next column is tried.
    if (nb - na != 0) {
      column = i;
      return nb - na;
    }
    if (na) continue;
    const int r = fCompareFunctions[i](a + fOffsets[i], b + fOffsets[i], fFormatSettings);
    if (r != 0) {
      column = i;
      return r;
    }
  }
  return 0;
}

int32_t TQZTupleMetaData::CompareTupleData(const uint8_t* a, const uint8_t* b) const {
  int32_t column = 0;
  return CompareTuples(a, b, column);
}

// Reads b with the offsets and null bits of bm but compares with this tuple's functions, so the
// common columns need the same slot types in both. Extra columns are ignored: a 0 for widths 3 and
// 5 says only that the first 3 agree.
int32_t TQZTupleMetaData::CompareTupleDataFrom(const uint8_t* a, const uint8_t* b,
                                               const TQZTupleMetaData& bm) const {
  const int32_t common = std::min(fColumnCount, bm.fColumnCount);
  for (int32_t i = 0; i < common; ++i) {
    const int na = NullBit(a, i), nb = bm.NullBit(b, i);
    if (nb - na != 0) return nb - na;
    if (na) continue;
    const int r = fCompareFunctions[i](a + fOffsets[i], b + bm.fOffsets[i], fFormatSettings);
    if (r != 0) return r;
  }
  return 0;
}

// Each result seeds the next, so the hash depends on the order: string columns first, then variant
// columns, each by index.
uint64_t TQZTupleMetaData::HashManagedValues(const uint8_t* data, uint64_t seed) const {
  uint64_t h = seed;
  for (int32_t i : fStringColumns) {
    const std::string_view v = TQZStringRef::ViewOf(LoadPtr(data + fOffsets[i]));
    h = HashBytes(v.data(), v.size(), h);
  }
  for (int32_t i : fVariantColumns) h = VarHash(TupleVariantGet(data + fOffsets[i]), h);
  return h;
}

// The plain block brings the bitmap into the hash, which separates a null string from an empty
// one. Strings enter by their exact bytes, in line with SameTuplesBytewise; texts that are equal
// only under CompareStrings may hash differently.
uint64_t TQZTupleMetaData::HashTuple(const uint8_t* data) const {
  uint64_t h = HashBytes(data + fPlainOffset, static_cast<size_t>(PlainSize()), 0);
  if (ManagedCount() > 0) h = HashManagedValues(data, h);
  return h;
}

// Tests for the same type and content as a non-plain value in a variant column; the slot is read
// as a variant slot without checking the column's type. Plain types give false even when equal, as
// with Integer 5 against a stored Integer 5, so false does not prove a difference.
bool TQZTupleMetaData::StoredVariantEquals(const Variant& v, const uint8_t* data,
                                           int32_t index) const {
  const TVarType t = v.VarType();
  if (t & varByRef) CreateError(SUnsupportedVariantByRef)->Raise();
  if (t & varArray) CreateError(SUnsupportedVariantArrays)->Raise();
  if (t & ~varTypeMask) return false;
  if (TupleVariantIsPlainType(t)) return false;
  CheckIndex(index);
  if (NullBit(data, index)) return false;
  const TQZTupleVariantSlot s = LoadSlot(data + fOffsets[index]);
  // The tags must be identical: text stored as varString does not match the same text passed as
  // varUString.
  if ((s.VType & ~varTypeMask) != 0 || s.VType != t) return false;
  // Text is compared in place, which spares building a Variant with its own copy of the string.
  if (IsStringType(t))
    return TQZStringRef::ViewOf(reinterpret_cast<const char*>(s.Payload)) ==
           std::string_view(v.RawString());
  return TupleVariantGet(data + fOffsets[index]) == v;
}

// ---------------------------------------------------------------------------------------

TQZTuple::TQZTuple(const TQZTuple& o) {
  if (o.MetaData) Assign(o);
}

TQZTuple& TQZTuple::operator=(const TQZTuple& o) {
  if (this != &o) {
    // With the same metadata the present block is kept and reused by the copy; with another it
    // would not fit and is freed. Assigning an empty tuple stops here and leaves this one empty.
    if (MetaData != o.MetaData) Free();
    if (o.MetaData) Assign(o);
  }
  return *this;
}

TQZTuple& TQZTuple::operator=(TQZTuple&& o) noexcept {
  if (this != &o) {
    // The own block is freed before the pointers are taken over. The nulls left in o make a later
    // Free on it do nothing.
    Free();
    Data = std::exchange(o.Data, nullptr);
    MetaData = std::exchange(o.MetaData, nullptr);
  }
  return *this;
}

// The metadata is not owned and must outlive the tuple, since Free needs it. Free returns the
// block to the metadata's heap, so the heap given here has to be that one.
void TQZTuple::Init(const TQZTupleMetaData* metaData, TQZHeap* heap) {
  MetaData = metaData;
  metaData->AllocTuple(Data, heap);
}

void TQZTuple::Free() noexcept {
  // MetaData also marks whether the tuple is in use: it is null after the first call, so a
  // repeated Free returns at once.
  if (!MetaData) return;
  try {
    MetaData->FreeTuple(Data, MetaData->Heap());
  } catch (...) {
    Data = nullptr;
  }
  MetaData = nullptr;
}

void TQZTuple::Assign(const TQZTuple& source) {
  // A tuple that already has metadata keeps it, while the copy follows the source's layout, so the
  // two must agree. Assignment ensures this by freeing the tuple first when they differ.
  if (!MetaData) Init(source.MetaData, source.MetaData->Heap());
  source.MetaData->CopyTuple(Data, source.Data);
}

// Both blocks are read with this tuple's metadata, so it must be set and other must have the same
// layout.
int32_t TQZTuple::Compare(const TQZTuple& other) const {
  return MetaData->CompareTupleData(Data, other.Data);
}

}  // namespace qz
