// Enumeration descriptions: the information of an enumeration type (module, type name,
// value identifiers, storage size), the registry of its captions (a type caption and one
// caption per value), lookups by type and by the qualified name "Module.Type" without
// regard to case, and the enumerations shared by the table, column, date and export models.
//
// Declaring an enumeration with its information:
//     QZ_ENUM(QZ_Types, TQZSortDirection, uint8_t, sdAsc, sdDesc)
// (values run from 0 in the order given). An entry "name = earlier" gives an earlier value a
// further name: QZ_ENUM(M, TKind, uint8_t, kA, kB, kDefault = kA) declares kDefault with kA's
// value; the information resolves both names, but names each value by its first name and
// lists only the first names (so descriptions and stored texts keep kA). An enumeration declared
// elsewhere gets its information with QZ_ENUM_INFO_DECL in a header and QZ_ENUM_INFO_DEF in one
// source file. Captions are registered from the module's Register...() function:
//     static constexpr std::string_view kCaptions[] = {"Ascending", "Descending"};
//     RegisterEnumDescriptions(EnumInfoOf<TQZSortDirection>(), "Sort Direction", kCaptions);
// The caption table is referenced, not copied: it must outlive the registration.
// Registrations made before a description manager is installed are queued.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qz {

class Variant;

// ---------------------------------------------------------------------------------------
// Type information of an enumeration.
struct TQZEnumTypeInfo {
  std::string_view Name;    // type identifier
  std::string_view Module;  // declaring module
  int64_t MinValue = 0;
  int64_t MaxValue = -1;
  uint8_t OrdSize = 1;  // 1, 2, 4 or 8 bytes
  bool OrdSigned = false;
  std::vector<std::string> Identifiers;  // ordinal MinValue + i at index i
  // Further names of values the identifiers already name, in declaration order.
  struct TAlias {
    std::string Name;
    int64_t Value = 0;
    bool operator==(const TAlias&) const = default;
  };
  std::vector<TAlias> Aliases;

  // "Module.Type".
  std::string QualifiedName() const;
  // The identifier of an ordinal; empty outside the range.
  std::string_view IdentifierOf(int64_t ordinal) const noexcept;
  // The ordinal an identifier or a further name stands for (exact spelling); false when the
  // type knows no such name.
  bool ValueOf(std::string_view name, int64_t& ordinal) const noexcept;
};

// Information of a bit set over an enumeration.
struct TQZSetTypeInfo {
  const TQZEnumTypeInfo* Element = nullptr;
  int32_t Size = 0;  // bytes
};

// The first fault of the identifier list text "a, b, c" of a declaration, where an entry
// "d = b" names b's value once more (b an earlier name): a further name that refers to no
// earlier name, a name declared twice, a value after a further name. Why is empty for a sound
// list. The declaration macros check their list with it at compile time.
struct TQZEnumDeclarationFault {
  std::string_view Entry;
  std::string_view Why;
  constexpr explicit operator bool() const noexcept { return !Why.empty(); }
};

namespace enum_declaration {
constexpr std::string_view Trim(std::string_view id) noexcept {
  while (!id.empty() && (id.front() == ' ' || id.front() == '\n' || id.front() == '\t'))
    id.remove_prefix(1);
  while (!id.empty() && (id.back() == ' ' || id.back() == '\n' || id.back() == '\t'))
    id.remove_suffix(1);
  return id;
}
// The entry at pos (trimmed, maybe empty); pos moves past its comma.
constexpr std::string_view NextEntry(std::string_view list, size_t& pos) noexcept {
  size_t end = list.find(',', pos);
  if (end == std::string_view::npos) end = list.size();
  const std::string_view entry = Trim(list.substr(pos, end - pos));
  pos = end + 1;
  return entry;
}
// The name an entry declares: the entry, or the part before its '='.
constexpr std::string_view DeclaredName(std::string_view entry) noexcept {
  const size_t eq = entry.find('=');
  return eq == std::string_view::npos ? entry : Trim(entry.substr(0, eq));
}
// Whether an entry before the one at start declares name.
constexpr bool DeclaredBefore(std::string_view list, size_t start, std::string_view name) noexcept {
  for (size_t pos = 0; pos < start;) {
    const std::string_view entry = NextEntry(list, pos);
    if (!entry.empty() && DeclaredName(entry) == name) return true;
  }
  return false;
}
}  // namespace enum_declaration

constexpr TQZEnumDeclarationFault EnumDeclarationFault(std::string_view identifiers) noexcept {
  using namespace enum_declaration;
  bool aliased = false;
  for (size_t pos = 0; pos <= identifiers.size();) {
    const size_t start = pos;
    const std::string_view entry = NextEntry(identifiers, pos);
    if (entry.empty()) continue;
    const size_t eq = entry.find('=');
    const std::string_view name = DeclaredName(entry);
    if (eq == std::string_view::npos && aliased) return {entry, "follows a further name"};
    if (DeclaredBefore(identifiers, start, name)) return {name, "is declared twice"};
    if (eq == std::string_view::npos) continue;
    aliased = true;
    if (!DeclaredBefore(identifiers, start, Trim(entry.substr(eq + 1))))
      return {entry, "names no earlier value"};
  }
  return {};
}

// Builds the information from the identifier list text of a declaration; a fault of the list
// (EnumDeclarationFault) is a declaration error (std::invalid_argument naming it).
TQZEnumTypeInfo MakeEnumTypeInfo(std::string_view module, std::string_view name,
                                 std::string_view identifiers, uint8_t ordSize, bool ordSigned);

// The Boolean type: an enumeration with the identifiers "False" and "True".
const TQZEnumTypeInfo* BooleanTypeInfo() noexcept;
inline const TQZEnumTypeInfo* EnumTypeInfo(bool) noexcept { return BooleanTypeInfo(); }

#define QZ_ENUM_INFO_DECL(Type, Storage) \
  enum Type : Storage;                   \
  const ::qz::TQZEnumTypeInfo* EnumTypeInfo(Type) noexcept;

#define QZ_ENUM_INFO_DEF(Module, Type, ...)                                     \
  static_assert(!::qz::EnumDeclarationFault(#__VA_ARGS__),                      \
                "a further name of " #Type                                      \
                " names no earlier value, repeats a name "                      \
                "or comes before a value");                                     \
  const ::qz::TQZEnumTypeInfo* EnumTypeInfo(Type) noexcept {                    \
    static const ::qz::TQZEnumTypeInfo info =                                   \
        ::qz::MakeEnumTypeInfo(#Module, #Type, #__VA_ARGS__, sizeof(Type),      \
                               std::is_signed_v<std::underlying_type_t<Type>>); \
    return &info;                                                               \
  }

#define QZ_ENUM(Module, Type, Storage, ...)                                        \
  enum Type : Storage { __VA_ARGS__ };                                             \
  static_assert(!::qz::EnumDeclarationFault(#__VA_ARGS__),                         \
                "a further name of " #Type                                         \
                " names no earlier value, repeats a name "                         \
                "or comes before a value");                                        \
  inline const ::qz::TQZEnumTypeInfo* EnumTypeInfo(Type) noexcept {                \
    static const ::qz::TQZEnumTypeInfo info = ::qz::MakeEnumTypeInfo(              \
        #Module, #Type, #__VA_ARGS__, sizeof(Storage), std::is_signed_v<Storage>); \
    return &info;                                                                  \
  }

// The information of E (an enumeration declared with one of the macros above, or bool).
template <class E>
const TQZEnumTypeInfo* EnumInfoOf() noexcept {
  return EnumTypeInfo(E{});
}

// ---------------------------------------------------------------------------------------
// One registered enumeration of the list of all described enumerations.
struct TQZEnumVendorInfo {
  std::string Name;
  std::string Namespace;
  std::string QualifiedName;
  std::string Caption;
  std::vector<std::string> Names;
  std::vector<std::string> Descs;
};

using TQZCaptionTable = std::span<const std::string_view>;

// The description manager: the base raises the abstract-method error in every operation;
// the installed manager answers them.
class TQZCommonEnumVendorInfoManager {
 public:
  virtual ~TQZCommonEnumVendorInfoManager() = default;
  virtual void RegisterEnum(const TQZEnumTypeInfo* typeInfo, std::string_view caption,
                            TQZCaptionTable captions);
  virtual void UnregisterEnum(const TQZEnumTypeInfo* typeInfo);
  virtual std::string GetTypeCaption(const TQZEnumTypeInfo* typeInfo);
  virtual std::string GetValueCaption(const TQZEnumTypeInfo* typeInfo, int64_t ordinal);
  virtual std::string_view GetValueCaptionRef(const TQZEnumTypeInfo* typeInfo, int64_t ordinal);
  virtual void GetEnumInfo(const TQZEnumTypeInfo* typeInfo, std::vector<std::string>& names,
                           std::vector<std::string>& captions, int32_t& size);
  virtual void GetSetInfo(const TQZSetTypeInfo* typeInfo, std::vector<std::string>& names,
                          std::vector<std::string>& captions, int32_t& size);
  virtual std::string GetTypeCaptionByName(std::string_view name);
  virtual std::string GetValueCaptionByName(std::string_view name, int64_t ordinal);
  virtual void GetEnumInfoByName(std::string_view name, std::vector<std::string>& names,
                                 std::vector<std::string>& captions, int32_t& size);
  virtual std::vector<TQZEnumVendorInfo> GetAllEnumInfos();
};

// The manager over the process-wide list of registered enumerations.
class TQZEnumVendorInfoManager : public TQZCommonEnumVendorInfoManager {
 public:
  void RegisterEnum(const TQZEnumTypeInfo* typeInfo, std::string_view caption,
                    TQZCaptionTable captions) override;
  void UnregisterEnum(const TQZEnumTypeInfo* typeInfo) override;
  std::string GetTypeCaption(const TQZEnumTypeInfo* typeInfo) override;
  std::string GetValueCaption(const TQZEnumTypeInfo* typeInfo, int64_t ordinal) override;
  std::string_view GetValueCaptionRef(const TQZEnumTypeInfo* typeInfo, int64_t ordinal) override;
  void GetEnumInfo(const TQZEnumTypeInfo* typeInfo, std::vector<std::string>& names,
                   std::vector<std::string>& captions, int32_t& size) override;
  void GetSetInfo(const TQZSetTypeInfo* typeInfo, std::vector<std::string>& names,
                  std::vector<std::string>& captions, int32_t& size) override;
  std::string GetTypeCaptionByName(std::string_view name) override;
  std::string GetValueCaptionByName(std::string_view name, int64_t ordinal) override;
  void GetEnumInfoByName(std::string_view name, std::vector<std::string>& names,
                         std::vector<std::string>& captions, int32_t& size) override;
  std::vector<TQZEnumVendorInfo> GetAllEnumInfos() override;

  // The process-wide instance.
  static TQZEnumVendorInfoManager* Instance() noexcept;
};

// ---------------------------------------------------------------------------------------
// The description functions. Without an installed manager every lookup raises
// "Enumeration description manager not registered"; registration queues instead.
void RegisterEnumDescriptions(const TQZEnumTypeInfo* typeInfo, std::string_view caption,
                              TQZCaptionTable captions);
// Module finalisation: releases the title and the caption table of the type (or its queued
// registration); the type then answers its identifiers again. An unknown type does nothing.
void UnregisterEnumDescriptions(const TQZEnumTypeInfo* typeInfo);
// Installs the manager (nil uninstalls) and hands it the queued registrations in order.
void SetEnumDescriptionManager(TQZCommonEnumVendorInfoManager* manager);
// Registrations waiting for a manager.
int32_t PendingEnumDescriptionCount() noexcept;

std::string GetEnumTypeCaption(const TQZEnumTypeInfo* typeInfo);
std::string GetEnumValueCaption(const TQZEnumTypeInfo* typeInfo, int64_t ordinal);
// The variant converted to an integer ordinal (conversion errors pass through).
std::string GetEnumValueCaptionOfVariant(const TQZEnumTypeInfo* typeInfo, const Variant& value);
// The stored caption (static storage); an unregistered type answers an empty text.
std::string_view GetEnumValueCaptionRef(const TQZEnumTypeInfo* typeInfo, int64_t ordinal);
void GetEnumNamesAndCaptions(const TQZEnumTypeInfo* typeInfo, std::vector<std::string>& names,
                             std::vector<std::string>& captions, int32_t& size);
void GetEnumNamesAndCaptions(const TQZEnumTypeInfo* typeInfo, std::vector<std::string>& names,
                             std::vector<std::string>& captions);
void GetSetNamesAndCaptions(const TQZSetTypeInfo* typeInfo, std::vector<std::string>& names,
                            std::vector<std::string>& captions, int32_t& size);
std::string GetEnumTypeCaptionByName(std::string_view qualifiedName);
std::string GetEnumValueCaptionByName(std::string_view qualifiedName, int64_t ordinal);
// An unregistered name raises ""%s" enumeration not registered".
void GetEnumNamesAndCaptionsByName(std::string_view qualifiedName, std::vector<std::string>& names,
                                   std::vector<std::string>& captions, int32_t& size);
std::vector<TQZEnumVendorInfo> GetAllEnumInfos();

template <class E>
requires std::is_enum_v<E> std::string GetEnumTypeCaption() {
  return GetEnumTypeCaption(EnumInfoOf<E>());
}
template <class E>
requires(std::is_enum_v<E> || std::is_same_v<E, bool>) std::string GetEnumValueCaption(E value) {
  return GetEnumValueCaption(EnumInfoOf<E>(), static_cast<int64_t>(value));
}

// ---------------------------------------------------------------------------------------
// Enumerations of other modules described here.
QZ_ENUM_INFO_DECL(TQZDataType, uint8_t)
QZ_ENUM_INFO_DECL(TQZExceptionType, uint8_t)
QZ_ENUM_INFO_DECL(TQZDateSourceType, uint8_t)
QZ_ENUM_INFO_DECL(TQZDatePeriodType, uint8_t)
QZ_ENUM_INFO_DECL(TQZRelativePeriodUnit, uint8_t)
QZ_ENUM_INFO_DECL(TQZStrNumCompareMode, uint8_t)
QZ_ENUM_INFO_DECL(TQZRelationType, uint8_t)
QZ_ENUM_INFO_DECL(TQZRoundMode, uint8_t)
QZ_ENUM_INFO_DECL(TQZDateTimePart, uint8_t)
QZ_ENUM_INFO_DECL(TQZDateTimeSpanType, uint8_t)

// The shared enumerations of the module QZ_Types.
QZ_ENUM(QZ_Types, TQZDataKind, uint8_t, dkUndefined, dkContinuous, dkDiscrete)
QZ_ENUM(QZ_Types, TQZUsageType, uint8_t, utUnspecified, utExcluded, utUseless, utActive,
        utPredicted, utKey, utGroup, utValue, utTransaction, utItem)
QZ_ENUM(QZ_Types, TQZContextUsageType, uint8_t, cutUnspecified, cutUseless, cutExcluded, cutInfo,
        cutUsed, cutInput, cutOutput, cutGroup, cutValue, cutTransaction, cutItem, cutDimCol,
        cutDimRow, cutForecast, cutWeight, cutPartition)
QZ_ENUM(QZ_Types, TQZDataSourceType, uint8_t, dstTeach, dstTest)
QZ_ENUM(QZ_Types, TQZDataSourceTypeEx, uint8_t, dsteTeach, dsteTest, dsteAll)
QZ_ENUM(QZ_Types, TQZFieldProperty, uint8_t, fpName, fpDisplayName, fpDataType, fpDataKind, fpSize,
        fpDefaultUsageType, fpUsageType, fpIndex, fpID, fpData)
QZ_ENUM(QZ_Types, TQZStatIndicatorType, uint8_t, sitMin, sitMax, sitAvg, sitSum, sitSumSq,
        sitStdDev, sitNullCount, sitUniqueValues, sitUniqueValuesCount, sitTotalCount, sitDifMin,
        sitDifMax, sitDifAvg, sitDifSum, sitDifSumSq, sitDifStdDev, sitDifCount)
QZ_ENUM(QZ_Types, TQZApplicationMode, uint8_t, amDesign, amRun)
QZ_ENUM(QZ_Types, TQZProcessingState, uint8_t, psNone, psExecute, psTeach)
QZ_ENUM(QZ_Types, THAlignment, uint8_t, htaLeftJustify, htaRightJustify, htaCenter)
QZ_ENUM(QZ_Types, TVAlignment, uint8_t, vtaTop, vtaBottom, vtaCenter)
QZ_ENUM(QZ_Types, TQZPeriodKind, uint8_t, pkRelative, pkAbsolute)
QZ_ENUM(QZ_Types, TQZDerivedProxyProduceType, uint8_t, dptDefault, dptSupplement, dptReplace)
QZ_ENUM(QZ_Types, TQZSortDirection, uint8_t, sdAsc, sdDesc)
QZ_ENUM(QZ_Types, TQZConcatenationType, uint8_t, ctAnd, ctOr)
QZ_ENUM(QZ_Types, TQZAggregationType, uint8_t, atSum, atCount, atMin, atMax, atAvg, atFirst, atLast,
        atNullCount)
QZ_ENUM(QZ_Types, TQZBoundMode, uint8_t, bmLowerInclusive, bmUpperInclusive)
QZ_ENUM(QZ_Types, TQZRowNumberer, uint8_t, rnNone, rnRowNumber)
QZ_ENUM(QZ_Types, TQZGridExportFormat, uint8_t, gefExcel, gefHTML)

// Module initialisation: installs the description manager and registers the captions of
// the shared enumerations. Finalisation uninstalls the manager, drops queued registrations
// and frees the list of registered enumerations.
void RegisterCoreEnums();
void FinalizeCoreEnums() noexcept;

}  // namespace qz
