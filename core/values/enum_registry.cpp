/*
 * Keeps the display captions of enumeration types and answers them by type information or by
 * qualified name. Calls enter through the free functions, which forward to the manager held in
 * gManager; registrations that arrive before there is one wait in gPending and are replayed by
 * SetEnumDescriptionManager. The manager defined here has no data of its own and works on the list
 * behind gVendorList, so the entries outlast its removal. RegisterCoreEnums installs that manager
 * and adds the core captions, and FinalizeCoreEnums drops manager, queue and list together.
 */
#include "core/values/enum_registry.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <stdexcept>

#include "core/errors/except_utils.h"
#include "core/errors/exceptions.h"
#include "core/text/date_periods.h"
#include "core/values/value_convert.h"
#include "core/values/variant.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Type information.

std::string TQZEnumTypeInfo::QualifiedName() const {
  // The result, such as "QZ_Types.TQZSortDirection", is the key of the lookup by name, and
  // GetAllEnumInfos splits it again at the dot.
  std::string r(Module);
  r += '.';
  r += Name;
  return r;
}

// An empty view means that the ordinal has no identifier; callers then show the number. For
// Boolean, 1 gives "True" and 2 gives the empty view.
std::string_view TQZEnumTypeInfo::IdentifierOf(int64_t ordinal) const noexcept {
  if (ordinal < MinValue || ordinal > MaxValue) return {};
  return Identifiers[static_cast<size_t>(ordinal - MinValue)];
}

// Names match exactly, including case. First names are tried before aliases, and ordinal keeps its
// old value when nothing matches.
bool TQZEnumTypeInfo::ValueOf(std::string_view name, int64_t& ordinal) const noexcept {
  for (size_t i = 0; i < Identifiers.size(); ++i)
    if (Identifiers[i] == name) {
      ordinal = MinValue + static_cast<int64_t>(i);
      return true;
    }
  for (const TAlias& a : Aliases)
    if (a.Name == name) {
      ordinal = a.Value;
      return true;
    }
  return false;
}

// Builds the type information from the text of a declaration. Plain entries take the ordinals 0,
// 1, 2 in order, while an entry with "=" becomes a further name for an earlier value and uses up
// no ordinal. From "A, B, C = A" come the identifiers A and B, a MaxValue of 1 and the alias C for
// 0.
TQZEnumTypeInfo MakeEnumTypeInfo(std::string_view module, std::string_view name,
                                 std::string_view identifiers, uint8_t ordSize, bool ordSigned) {
  // The text is checked before any of it is used, so the parsing below needs no error paths.
  if (const TQZEnumDeclarationFault fault = EnumDeclarationFault(identifiers))
    throw std::invalid_argument(std::string(name) + ": \"" + std::string(fault.Entry) + "\" " +
                                std::string(fault.Why));
  TQZEnumTypeInfo info;
  info.Name = name;
  info.Module = module;
  info.OrdSize = ordSize;
  info.OrdSigned = ordSigned;
  // The loop has no step of its own; NextEntry moves pos on, and past the end after the last
  // entry.
  for (size_t pos = 0; pos <= identifiers.size();) {
    const std::string_view entry = enum_declaration::NextEntry(identifiers, pos);
    if (entry.empty()) continue;
    const size_t eq = entry.find('=');
    if (eq == std::string_view::npos) {
      info.Identifiers.emplace_back(entry);
      continue;
    }
    int64_t known = 0;
    // The target is looked up among the names read so far, so it must stand before the alias. It
    // may itself be an alias.
    info.ValueOf(enum_declaration::Trim(entry.substr(eq + 1)), known);
    info.Aliases.push_back({std::string(enum_declaration::DeclaredName(entry)), known});
  }
  info.MinValue = 0;
  // Without identifiers this gives -1, an empty range: loops over the ordinals do not run and
  // IdentifierOf finds nothing.
  info.MaxValue = static_cast<int64_t>(info.Identifiers.size()) - 1;
  return info;
}

// Built at the first call and then kept, so the address stays the same; the vendor list identifies
// a type by that address.
const TQZEnumTypeInfo* BooleanTypeInfo() noexcept {
  static const TQZEnumTypeInfo info =
      MakeEnumTypeInfo("System", "Boolean", "False, True", 1, false);
  return &info;
}

// The position in each list is the ordinal, so dtString is 5 here. The assertion below compares
// the last name of each list with its declared value; a value added to an enumeration must be
// added here at the same place and to its caption table as well.
QZ_ENUM_INFO_DEF(QZ_Types, TQZDataType, dtNone, dtBoolean, dtDateTime, dtFloat, dtInteger, dtString,
                 dtVariant)
QZ_ENUM_INFO_DEF(QZ_SysExcept, TQZExceptionType, etError, etWarning, etHint)
QZ_ENUM_INFO_DEF(QZ_Types, TQZDateSourceType, dstCurrent, dstData, dstCustom)
QZ_ENUM_INFO_DEF(QZ_Types, TQZDatePeriodType, dptDay, dptWeek, dptMonth, dptQuarter, dptYear)
QZ_ENUM_INFO_DEF(QZ_Types, TQZRelativePeriodUnit, rpuDay, rpuWeek, rpuMonth, rpuQuarter, rpuYear,
                 rpuPeriod)
QZ_ENUM_INFO_DEF(QZ_Types, TQZStrNumCompareMode, snmNotComparable, snmAsText, snmAsNumber)
QZ_ENUM_INFO_DEF(QZ_Types, TQZRelationType, rtIsTrue, rtIsFalse, rtLess, rtLessOrEqual, rtGreater,
                 rtGreaterOrEqual, rtEqual, rtNotEqual, rtIsNull, rtIsNotNull)
QZ_ENUM_INFO_DEF(QZ_Types, TQZRoundMode, rmoNearestEven, rmoDown, rmoUp, rmoTruncate,
                 rmoNearestMath)
QZ_ENUM_INFO_DEF(QZ_Types, TQZDateTimePart, dtpMiliSeconds, dtpSeconds, dtpMinute, dtpHour, dtpDay,
                 dtpMonth, dtpYear)
QZ_ENUM_INFO_DEF(QZ_Types, TQZDateTimeSpanType, dtsDateTimeSpan, dtsMillisecond, dtsSeconds,
                 dtsMinute, dtsHour, dtsDay, dtsWeek, dtsMonth, dtsYear, dtsCentury)

// The identifiers above must name the declared values in order.
static_assert(dtVariant == 6 && etHint == 2 && dstCustom == 2 && dptYear == 4 && rpuPeriod == 5 &&
              snmAsNumber == 2 && rtIsNotNull == 9 && rmoNearestMath == 4 && dtpYear == 6 &&
              dtsCentury == 9);

namespace {

// ---------------------------------------------------------------------------------------
// The vendor list.

struct TQZEnumVendor {
  // Not owned. It serves as the identity of the type and must stay valid while the vendor is
  // listed.
  const TQZEnumTypeInfo* TypeInfo = nullptr;
  std::string Caption;
  // Indexed by the ordinal itself and not by its distance from MinValue; the two agree because
  // MakeEnumTypeInfo sets MinValue to 0.
  TQZCaptionTable Captions;
  // Filled in by TQZEnumVendorList::Add, not by whoever creates the vendor.
  std::string QualifiedName;

  // The caption of an ordinal: the table's entry; the identifier (or, beyond the type's
  // range, the decimal text) where the table has no entry for it.
  std::string ValueCaption(int64_t ordinal) const {
    // A table may be shorter than its type: with two captions for three values, ordinal 2 shows
    // its identifier and ordinal 7 shows "7".
    if (ordinal >= 0 && ordinal < static_cast<int64_t>(Captions.size()))
      return std::string(Captions[static_cast<size_t>(ordinal)]);
    std::string_view id = TypeInfo->IdentifierOf(ordinal);
    return id.empty() ? std::to_string(ordinal) : std::string(id);
  }
};

// Bytewise with ASCII a-z folded to upper case; on a common prefix the shorter first.
struct CaseInsensitiveLess {
  using is_transparent = void;
  // Works on unsigned values, so bytes from 0x80 up sort after ASCII whether or not char is
  // signed. 'a' becomes 0x41 and so sorts before '_', which is 0x5F.
  static unsigned char Fold(char c) noexcept {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') ? static_cast<unsigned char>(u - 32) : u;
  }
  bool operator()(std::string_view a, std::string_view b) const noexcept {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
      const unsigned char x = Fold(a[i]);
      const unsigned char y = Fold(b[i]);
      if (x != y) return x < y;
    }
    return a.size() < b.size();
  }
};

// The registered enumerations under two keys. The map by type owns the vendors, and the map by
// name and fLast merely point into it, so an entry has to leave both before its owner goes. Only
// fLast is atomic; the maps have no lock, so adding and removing must not overlap with lookups.
class TQZEnumVendorList {
 public:
  void Add(std::unique_ptr<TQZEnumVendor> vendor) {
    // The rejected vendor is destroyed on return, and the captions given with it are lost.
    if (FindByTypeInfo(vendor->TypeInfo)) return;  // the first registration stays
    // The pointer is taken before the move below empties the owning reference.
    TQZEnumVendor* v = vendor.get();
    v->QualifiedName = v->TypeInfo->QualifiedName();
    fByType.emplace(v->TypeInfo, std::move(vendor));
    fByName.emplace(v->QualifiedName, v);
  }
  void Remove(const TQZEnumTypeInfo* ti) {
    auto it = fByType.find(ti);
    if (it == fByType.end()) return;
    TQZEnumVendor* v = it->second.get();
    // Clears the cache if it holds this very vendor, as it would dangle otherwise. When another
    // vendor is cached, the failed exchange writes that one into v, which is why the lines below
    // go through the iterator and not through v.
    fLast.compare_exchange_strong(v, nullptr, std::memory_order_acq_rel);
    // The name goes first, because its key is read from the vendor that the next line destroys.
    fByName.erase(it->second->QualifiedName);
    fByType.erase(it);
  }
  // Runs of questions about one type, as when a column of values is shown, are answered from the
  // last hit without a map search. A miss leaves the cached entry as it is.
  TQZEnumVendor* FindByTypeInfo(const TQZEnumTypeInfo* ti) {
    TQZEnumVendor* last = fLast.load(std::memory_order_acquire);
    if (last && last->TypeInfo == ti) return last;
    auto it = fByType.find(ti);
    if (it == fByType.end()) return nullptr;
    fLast.store(it->second.get(), std::memory_order_release);
    return it->second.get();
  }
  TQZEnumVendor* FindByName(std::string_view name) {
    TQZEnumVendor* last = fLast.load(std::memory_order_acquire);
    // This quick test is exact, while the map ignores ASCII case: "qz_types.tqzsortdirection"
    // fails here and is still found below.
    if (last && last->QualifiedName == name) return last;
    // The map's comparison accepts string views, so no temporary string is built for the search.
    auto it = fByName.find(name);
    if (it == fByName.end()) return nullptr;
    fLast.store(it->second, std::memory_order_release);
    return it->second;
  }
  const std::map<std::string, TQZEnumVendor*, CaseInsensitiveLess>& ByName() const {
    return fByName;
  }

 private:
  std::map<const TQZEnumTypeInfo*, std::unique_ptr<TQZEnumVendor>> fByType;
  std::map<std::string, TQZEnumVendor*, CaseInsensitiveLess> fByName;
  // The vendor found last, shared by both lookups, so a hit by name also speeds up the next
  // question by type.
  std::atomic<TQZEnumVendor*> fLast{nullptr};
};

// Null until the first use and again after FinalizeCoreEnums, which deletes the list.
std::atomic<TQZEnumVendorList*> gVendorList{nullptr};

// Creates the list on demand, so registering does not depend on any start-up order.
TQZEnumVendorList& VendorList() {
  TQZEnumVendorList* list = gVendorList.load(std::memory_order_acquire);
  if (list) return *list;
  auto fresh = std::make_unique<TQZEnumVendorList>();
  // The winner gives its list up to the global pointer. For the loser, the failed exchange stores
  // the published pointer in list, and its own copy is deleted on return.
  if (gVendorList.compare_exchange_strong(list, fresh.get(), std::memory_order_acq_rel))
    return *fresh.release();
  return *list;  // another thread published first
}

// Replaces the content of both lists and keeps them equally long. Without a vendor the identifiers
// serve as captions as well; without type information both lists come back empty.
void FillEnumInfo(const TQZEnumTypeInfo* ti, const TQZEnumVendor* vendor,
                  std::vector<std::string>& names, std::vector<std::string>& captions) {
  names.clear();
  captions.clear();
  if (!ti) return;
  // One entry per ordinal, its first name: further names are not listed, so a client that
  // indexes the entries by ordinal meets every value once.
  for (int64_t o = ti->MinValue; o <= ti->MaxValue; ++o) {
    names.emplace_back(ti->IdentifierOf(o));
    captions.push_back(vendor ? vendor->ValueCaption(o) : names.back());
  }
}

// ---------------------------------------------------------------------------------------
// The front: pending registrations and the installed manager.

struct PendingRegistration {
  // A registration waiting for a manager. The caption is a string of its own, because the view
  // passed by the caller may not live until the replay.
  const TQZEnumTypeInfo* TypeInfo;
  std::string Caption;
  TQZCaptionTable Captions;
};

// The size of this vector is room, not content: it grows in blocks, and the slots from
// gPendingCount on are spare and must not be read as registrations.
std::vector<PendingRegistration> gPending;
int32_t gPendingCount = 0;
// Null means that no manager is installed: registrations then wait in the queue, and questions
// raise.
std::atomic<TQZCommonEnumVendorInfoManager*> gManager{nullptr};

// Used by the functions that need an answer. Registering and unregistering read gManager
// themselves, since for them a missing manager is no error.
TQZCommonEnumVendorInfoManager& Manager() {
  TQZCommonEnumVendorInfoManager* m = gManager.load(std::memory_order_acquire);
  if (!m) CreateError("Enumeration description manager not registered")->Raise();
  return *m;
}

// Being marked as not returning, it lets the methods below that have a result end without a return
// statement.
[[noreturn]] void RaiseAbstract(std::string_view method) {
  Raise(CreateAbstractClassError(nullptr, method));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The abstract manager.

void TQZCommonEnumVendorInfoManager::RegisterEnum(const TQZEnumTypeInfo*, std::string_view,
                                                  TQZCaptionTable) {
  // A manager that does not override one of these methods fails when that method is called, with
  // its name in the error.
  RaiseAbstract("RegisterEnum");
}
void TQZCommonEnumVendorInfoManager::UnregisterEnum(const TQZEnumTypeInfo*) {
  RaiseAbstract("UnregisterEnum");
}
std::string TQZCommonEnumVendorInfoManager::GetTypeCaption(const TQZEnumTypeInfo*) {
  RaiseAbstract("GetTypeCaption");
}
std::string TQZCommonEnumVendorInfoManager::GetValueCaption(const TQZEnumTypeInfo*, int64_t) {
  RaiseAbstract("GetValueCaption");
}
std::string_view TQZCommonEnumVendorInfoManager::GetValueCaptionRef(const TQZEnumTypeInfo*,
                                                                    int64_t) {
  RaiseAbstract("GetValueCaptionRef");
}
void TQZCommonEnumVendorInfoManager::GetEnumInfo(const TQZEnumTypeInfo*, std::vector<std::string>&,
                                                 std::vector<std::string>&, int32_t&) {
  RaiseAbstract("GetEnumInfo");
}
void TQZCommonEnumVendorInfoManager::GetSetInfo(const TQZSetTypeInfo*, std::vector<std::string>&,
                                                std::vector<std::string>&, int32_t&) {
  RaiseAbstract("GetSetInfo");
}
std::string TQZCommonEnumVendorInfoManager::GetTypeCaptionByName(std::string_view) {
  RaiseAbstract("GetTypeCaptionByName");
}
std::string TQZCommonEnumVendorInfoManager::GetValueCaptionByName(std::string_view, int64_t) {
  RaiseAbstract("GetValueCaptionByName");
}
void TQZCommonEnumVendorInfoManager::GetEnumInfoByName(std::string_view, std::vector<std::string>&,
                                                       std::vector<std::string>&, int32_t&) {
  RaiseAbstract("GetEnumInfoByName");
}
std::vector<TQZEnumVendorInfo> TQZCommonEnumVendorInfoManager::GetAllEnumInfos() {
  RaiseAbstract("GetAllEnumInfos");
}

// ---------------------------------------------------------------------------------------
// The manager over the vendor list.

TQZEnumVendorInfoManager* TQZEnumVendorInfoManager::Instance() noexcept {
  static TQZEnumVendorInfoManager instance;
  return &instance;
}

void TQZEnumVendorInfoManager::RegisterEnum(const TQZEnumTypeInfo* typeInfo,
                                            std::string_view caption, TQZCaptionTable captions) {
  // Null is dropped here, so the list holds no entry without type information and its methods can
  // read TypeInfo freely.
  if (!typeInfo) return;
  auto v = std::make_unique<TQZEnumVendor>();
  v->TypeInfo = typeInfo;
  v->Caption = caption;
  v->Captions = captions;
  VendorList().Add(std::move(v));
}

void TQZEnumVendorInfoManager::UnregisterEnum(const TQZEnumTypeInfo* typeInfo) {
  // Reads the pointer directly and not through VendorList, so a late call after FinalizeCoreEnums
  // does not create a new list. A null type matches no entry and changes nothing.
  if (TQZEnumVendorList* list = gVendorList.load(std::memory_order_acquire)) list->Remove(typeInfo);
}

std::string TQZEnumVendorInfoManager::GetTypeCaption(const TQZEnumTypeInfo* typeInfo) {
  if (!typeInfo) return {};
  // A registered caption is returned even if it is empty; the type's own name stands in only for a
  // type that is not registered.
  if (const TQZEnumVendor* v = VendorList().FindByTypeInfo(typeInfo)) return v->Caption;
  return std::string(typeInfo->Name);
}

std::string TQZEnumVendorInfoManager::GetValueCaption(const TQZEnumTypeInfo* typeInfo,
                                                      int64_t ordinal) {
  // Callers get a text to show in each case: the table's caption, else the identifier, else the
  // number. Without type information only the number is left.
  if (!typeInfo) return std::to_string(ordinal);
  if (const TQZEnumVendor* v = VendorList().FindByTypeInfo(typeInfo))
    return v->ValueCaption(ordinal);
  std::string_view id = typeInfo->IdentifierOf(ordinal);
  return id.empty() ? std::to_string(ordinal) : std::string(id);
}

// Answers from the caption table alone and without a copy. There is no fallback to the number,
// since a view cannot own a text made for the call; an empty view tells the caller to use
// GetValueCaption. The text belongs to whoever supplied the table.
std::string_view TQZEnumVendorInfoManager::GetValueCaptionRef(const TQZEnumTypeInfo* typeInfo,
                                                              int64_t ordinal) {
  if (!typeInfo) return {};
  const TQZEnumVendor* v = VendorList().FindByTypeInfo(typeInfo);
  if (!v || ordinal < 0 || ordinal >= static_cast<int64_t>(v->Captions.size())) return {};
  return v->Captions[static_cast<size_t>(ordinal)];
}

void TQZEnumVendorInfoManager::GetEnumInfo(const TQZEnumTypeInfo* typeInfo,
                                           std::vector<std::string>& names,
                                           std::vector<std::string>& captions, int32_t& size) {
  // A type that is not registered is still listed, with its identifiers in place of captions.
  FillEnumInfo(typeInfo, typeInfo ? VendorList().FindByTypeInfo(typeInfo) : nullptr, names,
               captions);
  // This is the type's OrdSize and not the number of entries: Boolean gives two names and a size
  // of 1.
  size = typeInfo ? typeInfo->OrdSize : 0;
}

void TQZEnumVendorInfoManager::GetSetInfo(const TQZSetTypeInfo* typeInfo,
                                          std::vector<std::string>& names,
                                          std::vector<std::string>& captions, int32_t& size) {
  // The names describe the element type, while the size below is that of the set. A set without an
  // element type therefore gives empty lists but still its own size.
  const TQZEnumTypeInfo* element = typeInfo ? typeInfo->Element : nullptr;
  FillEnumInfo(element, element ? VendorList().FindByTypeInfo(element) : nullptr, names, captions);
  size = typeInfo ? typeInfo->Size : 0;
}

std::string TQZEnumVendorInfoManager::GetTypeCaptionByName(std::string_view name) {
  if (const TQZEnumVendor* v = VendorList().FindByName(name)) return v->Caption;
  // An unknown name is returned as it was given, so the caller can tell from an unchanged result
  // that there was no caption, or one equal to the name.
  return std::string(name);
}

std::string TQZEnumVendorInfoManager::GetValueCaptionByName(std::string_view name,
                                                            int64_t ordinal) {
  if (const TQZEnumVendor* v = VendorList().FindByName(name)) return v->ValueCaption(ordinal);
  // No identifier can be offered for an unknown name, so ordinal 3 gives "3".
  return std::to_string(ordinal);
}

void TQZEnumVendorInfoManager::GetEnumInfoByName(std::string_view name,
                                                 std::vector<std::string>& names,
                                                 std::vector<std::string>& captions,
                                                 int32_t& size) {
  const TQZEnumVendor* v = VendorList().FindByName(name);
  // Unlike the two caption lookups by name, this one raises for an unknown name, before the vendor
  // is used and before the caller's lists are touched.
  if (!v) CreateErrorFmt("\"%s\" enumeration not registered", {name})->Raise();
  FillEnumInfo(v->TypeInfo, v, names, captions);
  size = v->TypeInfo->OrdSize;
}

std::vector<TQZEnumVendorInfo> TQZEnumVendorInfoManager::GetAllEnumInfos() {
  std::vector<TQZEnumVendorInfo> r;
  // The entries come in the order of the name map, by qualified name with ASCII case ignored,
  // whatever the order of registration.
  for (const auto& [key, v] : VendorList().ByName()) {
    TQZEnumVendorInfo info;
    // Splits at the first dot: "QZ_Types.TQZSortDirection" gives "QZ_Types" and
    // "TQZSortDirection". A key without a dot would go to Namespace as a whole.
    const size_t dot = key.find('.');
    info.Namespace = key.substr(0, dot);
    info.Name = dot == std::string::npos ? std::string() : key.substr(dot + 1);
    info.QualifiedName = key;
    info.Caption = v->Caption;
    FillEnumInfo(v->TypeInfo, v, info.Names, info.Descs);
    r.push_back(std::move(info));
  }
  return r;
}

// ---------------------------------------------------------------------------------------
// The front.

void RegisterEnumDescriptions(const TQZEnumTypeInfo* typeInfo, std::string_view caption,
                              TQZCaptionTable captions) {
  // With a manager installed the registration takes effect at once; otherwise it joins the queue
  // and does not show in any answer until a manager is set.
  if (TQZCommonEnumVendorInfoManager* m = gManager.load(std::memory_order_acquire)) {
    m->RegisterEnum(typeInfo, caption, captions);
    return;
  }
  // The room grows by 32 slots when it is used up: the first registration makes 32, the 33rd makes
  // 64.
  if (gPendingCount == static_cast<int32_t>(gPending.size())) gPending.resize(gPending.size() + 32);
  gPending[static_cast<size_t>(gPendingCount++)] = {typeInfo, std::string(caption), captions};
}

void UnregisterEnumDescriptions(const TQZEnumTypeInfo* typeInfo) {
  if (!typeInfo) return;
  // Undoes a registration wherever it is now, in the manager or still in the queue, so callers
  // need not know whether a manager was set in between.
  if (TQZCommonEnumVendorInfoManager* m = gManager.load(std::memory_order_acquire)) {
    m->UnregisterEnum(typeInfo);
    return;
  }
  auto queued = gPending.begin() + gPendingCount;
  // Searches the used slots alone and closes the gaps in order. With three queued and one match,
  // the count drops to 2 while the vector keeps its size, and the freed slot is overwritten by the
  // next registration.
  auto it = std::remove_if(gPending.begin(), queued,
                           [&](const PendingRegistration& p) { return p.TypeInfo == typeInfo; });
  gPendingCount = static_cast<int32_t>(it - gPending.begin());
}

void SetEnumDescriptionManager(TQZCommonEnumVendorInfoManager* manager) {
  // Stored before the replay, so a registration made meanwhile goes straight to the manager and
  // not into the queue being read. Null removes the manager and leaves the queue as it is.
  gManager.store(manager, std::memory_order_release);
  if (!manager) return;
  // Replays in the order of arrival, which matters because the vendor list keeps the first
  // registration of a type.
  for (int32_t i = 0; i < gPendingCount; ++i) {
    const auto& p = gPending[static_cast<size_t>(i)];
    manager->RegisterEnum(p.TypeInfo, p.Caption, p.Captions);
  }
  gPendingCount = 0;
  // Swapping with an empty vector also frees the memory. Size and count are then both 0, so the
  // growth test for a later registration holds again.
  std::vector<PendingRegistration>().swap(gPending);
}

int32_t PendingEnumDescriptionCount() noexcept { return gPendingCount; }

std::string GetEnumTypeCaption(const TQZEnumTypeInfo* typeInfo) {
  return Manager().GetTypeCaption(typeInfo);
}
std::string GetEnumValueCaption(const TQZEnumTypeInfo* typeInfo, int64_t ordinal) {
  return Manager().GetValueCaption(typeInfo, ordinal);
}
std::string GetEnumValueCaptionOfVariant(const TQZEnumTypeInfo* typeInfo, const Variant& value) {
  // The manager is fetched first, so a missing one is reported before the variant is converted.
  TQZCommonEnumVendorInfoManager& m = Manager();
  return m.GetValueCaption(typeInfo, VarToInt64Def(value));
}
std::string_view GetEnumValueCaptionRef(const TQZEnumTypeInfo* typeInfo, int64_t ordinal) {
  return Manager().GetValueCaptionRef(typeInfo, ordinal);
}
void GetEnumNamesAndCaptions(const TQZEnumTypeInfo* typeInfo, std::vector<std::string>& names,
                             std::vector<std::string>& captions, int32_t& size) {
  Manager().GetEnumInfo(typeInfo, names, captions, size);
}
void GetEnumNamesAndCaptions(const TQZEnumTypeInfo* typeInfo, std::vector<std::string>& names,
                             std::vector<std::string>& captions) {
  // For callers that need just the texts; the size is fetched and dropped.
  int32_t size = 0;
  Manager().GetEnumInfo(typeInfo, names, captions, size);
}
void GetSetNamesAndCaptions(const TQZSetTypeInfo* typeInfo, std::vector<std::string>& names,
                            std::vector<std::string>& captions, int32_t& size) {
  Manager().GetSetInfo(typeInfo, names, captions, size);
}
std::string GetEnumTypeCaptionByName(std::string_view qualifiedName) {
  return Manager().GetTypeCaptionByName(qualifiedName);
}
std::string GetEnumValueCaptionByName(std::string_view qualifiedName, int64_t ordinal) {
  return Manager().GetValueCaptionByName(qualifiedName, ordinal);
}
void GetEnumNamesAndCaptionsByName(std::string_view qualifiedName, std::vector<std::string>& names,
                                   std::vector<std::string>& captions, int32_t& size) {
  Manager().GetEnumInfoByName(qualifiedName, names, captions, size);
}
std::vector<TQZEnumVendorInfo> GetAllEnumInfos() { return Manager().GetAllEnumInfos(); }

// ---------------------------------------------------------------------------------------
// The captions of QZ_Types.

namespace {

// In this and the following tables the position is the ordinal, so "Logical" at index 1 belongs to
// dtBoolean. Reordering or inserting an entry moves the captions of the values after it.
constexpr std::string_view kDataType[] = {"Undefined", "Logical", "Date/Time", "Real",
                                          "Integer",   "String",  "Variant"};
constexpr std::string_view kDataKind[] = {"Undefined", "Continuous", "Discrete"};
constexpr std::string_view kUsageType[] = {"Unspecified", "Excluded", "Useless", "Active",
                                           "Output",      "Key",      "Group",   "Value",
                                           "Transaction", "Item"};
constexpr std::string_view kContextUsageType[] = {"Unspecified",
                                                  "Useless",
                                                  "Excluded",
                                                  "Info",
                                                  "Used",
                                                  "Input",
                                                  "Output",
                                                  "Group",
                                                  "Value",
                                                  "Transaction",
                                                  "Item",
                                                  "Dimension in columns",
                                                  "Dimension in rows",
                                                  "Forecast",
                                                  "Weight",
                                                  "Time frames"};
// Also the source of the first two captions of the extended table below, so a change of wording
// here reaches both types.
constexpr std::string_view kDataSourceType[] = {"Train", "Test"};
// The first two entries come from the TQZDataSourceType table at initialisation.
std::string_view gDataSourceTypeEx[] = {{}, {}, "All"};
constexpr std::string_view kFieldProperty[] = {
    "Name",       "Caption", "Data type", "Data kind", "Data size", "Default usage type",
    "Usage type", "No",      "ID",        "Data"};
constexpr std::string_view kStatIndicatorType[] = {"Minimum",
                                                   "Maximum",
                                                   "Mean",
                                                   "Sum",
                                                   "Sum of squares",
                                                   "Standard deviation",
                                                   "Null Values Count",
                                                   "Unique values",
                                                   "Unique values count",
                                                   "Values count",
                                                   "Differences minimum",
                                                   "Differences maximum",
                                                   "Mean Difference",
                                                   "Sum of differences",
                                                   "Sum of squared differences",
                                                   "Standard deviation of differences",
                                                   "Count of differences"};
constexpr std::string_view kApplicationMode[] = {"Interactive", "Execution"};
constexpr std::string_view kExceptionType[] = {"Error", "Warning", "Hint"};
// In this table and the next, the centred alignment comes last and not between the two sides.
constexpr std::string_view kHAlignment[] = {"Align left", "Align right", "Align center"};
constexpr std::string_view kVAlignment[] = {"Align top", "Align bottom", "Align center"};
constexpr std::string_view kDateSourceType[] = {"Current date", "From data set", "Absolute date"};
constexpr std::string_view kDatePeriodType[] = {"Day", "Week", "Month", "Quarter", "Year"};
constexpr std::string_view kPeriodKind[] = {"Relative", "Absolute"};
constexpr std::string_view kDerivedProxyProduceType[] = {"Default", "Supplement", "Replace"};
constexpr std::string_view kSortDirection[] = {"Ascending", "Descending"};
// Ten entries for the ordinals 0 to 9: the tests for true and false lead, so "<" stands at 2, and
// the null tests close the list.
constexpr std::string_view kRelationType[] = {"true", "false", "<",  "<=",   ">",
                                              ">=",   "=",     "<>", "null", "not null"};
constexpr std::string_view kConcatenationType[] = {"AND", "OR"};
constexpr std::string_view kAggregationType[] = {"Sum",     "Count", "Minimum", "Maximum",
                                                 "Average", "First", "Last",    "Null count"};
constexpr std::string_view kRoundMode[] = {"Round to the nearest even number", "Round down",
                                           "Round up", "Truncation of fractional part",
                                           "Round to the nearest number"};
constexpr std::string_view kDateTimePart[] = {"Millisecond", "Second", "Minute", "Hour",
                                              "Day",         "Month",  "Year"};
constexpr std::string_view kDateTimeSpanType[] = {
    "Arbitrary value", "Millisecond", "Second", "Minute", "Hour", "Day", "Week",
    "Month",           "Year",        "Century"};
// The unit words of the relative-period wording, and how strings and numbers compare.
constexpr std::string_view kRelativePeriodUnit[] = {"Day",     "Week", "Month",
                                                    "Quarter", "Year", "Period"};
constexpr std::string_view kStrNumCompareMode[] = {"Not comparable", "Compare as text",
                                                   "Compare as number"};
constexpr std::string_view kBoundMode[] = {"Lower bound inclusive", "Upper bound inclusive"};
constexpr std::string_view kRowNumberer[] = {"-", "Row number"};
constexpr std::string_view kGridExportFormat[] = {"XLS", "HTML"};

// The length comes from the array itself, so it cannot disagree with the table. It is not compared
// with the number of values; where a table is shorter, ValueCaption falls back to the identifier.
template <class E, size_t N>
void Describe(std::string_view caption, const std::string_view (&captions)[N]) {
  RegisterEnumDescriptions(EnumInfoOf<E>(), caption, TQZCaptionTable(captions, N));
}
// Chosen for gDataSourceTypeEx, the one table here that is not constant because it is completed at
// run time.
template <class E, size_t N>
void Describe(std::string_view caption, std::string_view (&captions)[N]) {
  RegisterEnumDescriptions(EnumInfoOf<E>(), caption, TQZCaptionTable(captions, N));
}

void RegisterTypesEnums() {
  // Completed before the table is registered below, so ordinals 0 and 1 read "Train" and "Test";
  // until then those two entries are empty.
  gDataSourceTypeEx[0] = kDataSourceType[0];
  gDataSourceTypeEx[1] = kDataSourceType[1];
  Describe<TQZDataType>("Data Type", kDataType);
  Describe<TQZDataKind>("Data Kind", kDataKind);
  Describe<TQZUsageType>("Usage Type", kUsageType);
  // Shares its caption with the type above, so a type caption does not identify an enumeration;
  // the qualified name does.
  Describe<TQZContextUsageType>("Usage Type", kContextUsageType);
  Describe<TQZDataSourceType>("Data Set Type", kDataSourceType);
  Describe<TQZDataSourceTypeEx>("Extended Set of Data Type", gDataSourceTypeEx);
  Describe<TQZFieldProperty>("Column Properties", kFieldProperty);
  Describe<TQZStatIndicatorType>("Statistical Indicators", kStatIndicatorType);
  Describe<TQZApplicationMode>("Application Mode", kApplicationMode);
  Describe<TQZExceptionType>("Exception Type", kExceptionType);
  Describe<THAlignment>("Horizontal Alignment", kHAlignment);
  Describe<TVAlignment>("Vertical Alignment", kVAlignment);
  Describe<TQZDateSourceType>("Date Source", kDateSourceType);
  Describe<TQZDatePeriodType>("Time Span Units", kDatePeriodType);
  Describe<TQZPeriodKind>("Types of Periods", kPeriodKind);
  Describe<TQZDerivedProxyProduceType>("Creation Type of Derived Elements",
                                       kDerivedProxyProduceType);
  Describe<TQZSortDirection>("Sort Direction", kSortDirection);
  Describe<TQZRelationType>("Relation Type", kRelationType);
  Describe<TQZConcatenationType>("Logical Operation Type", kConcatenationType);
  Describe<TQZAggregationType>("Aggregation Function Type", kAggregationType);
  Describe<TQZRoundMode>("Round Towards Zero", kRoundMode);
  Describe<TQZDateTimePart>("Date Time Part", kDateTimePart);
  Describe<TQZDateTimeSpanType>("Units of Date Time Spans", kDateTimeSpanType);
  Describe<TQZBoundMode>("Bound Ownership", kBoundMode);
  Describe<TQZRowNumberer>("Row Numberer", kRowNumberer);
  Describe<TQZGridExportFormat>("Tabular Data Export Format", kGridExportFormat);
  Describe<TQZRelativePeriodUnit>("Relative Period Units", kRelativePeriodUnit);
  Describe<TQZStrNumCompareMode>("String and Number Comparison", kStrNumCompareMode);
}

}  // namespace

// The manager goes in first, so the core captions are registered directly. Registrations queued
// earlier are replayed before them and win if they concern the same type. A second call changes
// nothing in the list, as types already present are skipped.
void RegisterCoreEnums() {
  SetEnumDescriptionManager(TQZEnumVendorInfoManager::Instance());
  RegisterTypesEnums();
}

// The manager is withdrawn first, so later questions raise instead of reaching a list that is
// gone. The exchange leaves the list pointer null: a repeated call deletes nothing, and a new
// registration can start a fresh list. Views from GetValueCaptionRef are not tied to the vendors
// deleted here, since they point at the texts of the caption tables.
void FinalizeCoreEnums() noexcept {
  gManager.store(nullptr, std::memory_order_release);
  gPendingCount = 0;
  std::vector<PendingRegistration>().swap(gPending);
  delete gVendorList.exchange(nullptr, std::memory_order_acq_rel);
}

}  // namespace qz
