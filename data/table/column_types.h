// The rules of column descriptions that do not depend on a collection: the sets of data types,
// kinds and usage types, the kind a data type forces and the kinds it allows, the type and kind a
// column takes from its vendor's constraints, and the characters of generated column names.
#pragma once

#include <cstdint>
#include <string>

#include "core/text/format.h"
#include "core/values/enum_registry.h"
#include "core/values/sets.h"
#include "core/values/variant.h"

namespace qz {

// How an item came about: unspecified, configured by the user, or from a pattern.
QZ_ENUM(QZ_Types, TQZItemOriginType, uint8_t, iotUnspecified, iotCustom, iotPattern)

using TQZDataTypes = TQZSet<TQZDataType, uint8_t>;
using TQZDataKinds = TQZSet<TQZDataKind, uint8_t>;
using TQZUsageTypes = TQZSet<TQZUsageType, uint16_t>;
using TQZContextUsageTypes = TQZSet<TQZContextUsageType, uint16_t>;

// The named sets of the type module (bit n stands for ordinal n).
// Boolean, DateTime, Float, Integer and String (62); dtValid adds Variant (126); dtAll adds None
// too (127).
inline constexpr TQZDataTypes dtCommon = TQZDataTypes::FromBits(62);
inline constexpr TQZDataTypes dtValid = TQZDataTypes::FromBits(126);
inline constexpr TQZDataTypes dtAll = TQZDataTypes::FromBits(127);
// Every kind (7); the defined ones, continuous and discrete (6).
inline constexpr TQZDataKinds dkAll = TQZDataKinds::FromBits(7);
inline constexpr TQZDataKinds dkValid = TQZDataKinds::FromBits(6);
// Unspecified, active, predicted, group, value, transaction and item (985); every usage type
// (1023); every one but unspecified and useless (1018); the adjustable ones and excluded (987).
inline constexpr TQZUsageTypes utAdjustable = TQZUsageTypes::FromBits(985);
inline constexpr TQZUsageTypes utAll = TQZUsageTypes::FromBits(1023);
inline constexpr TQZUsageTypes utRequired = TQZUsageTypes::FromBits(1018);
inline constexpr TQZUsageTypes utValid = TQZUsageTypes::FromBits(987);
// Unspecified and used (17); every context usage type (65535).
inline constexpr TQZContextUsageTypes cutCommon = TQZContextUsageTypes::FromBits(17);
inline constexpr TQZContextUsageTypes cutAll = TQZContextUsageTypes::FromBits(65535);

// The usage types a set of context usage types stands for (info → unspecified, used → active ...;
// no context usage type stands for utKey).
TQZUsageTypes ContextToUsageTypes(TQZContextUsageTypes contextUsageTypes) noexcept;
// The constraints a plain definitions vendor (columns, variables, tree nodes) gives a usage type:
// every data type and kind for utUnspecified, dtCommon and dkValid for every other one.
void PlainUsageConstraints(TQZUsageType usageType, TQZDataTypes& dataTypes,
                           TQZDataKinds& dataKinds) noexcept;

inline constexpr TQZMessage<2> SColumnCannotBeContinuous =
    "\"%s\" column of \"%s\" type cannot be continuous";
inline constexpr TQZMessage<0> SDataSizeNegative = "Data size must be more than or equal to zero";
inline constexpr TQZMessage<1> SColumnWithUsageNotFound = "Column with usage type \"%s\" not found";

// The kind a data type forces when it is set (dkDiscrete for Boolean and String); false for the
// other types.
bool ForcedDataKind(TQZDataType type, TQZDataKind& kind) noexcept;
// The kinds allowed with a data type.
TQZDataKinds AllowedDataKinds(TQZDataType type) noexcept;
// The kind a column has after its data type became `type` (its kind was `kind`): the forced
// kind; else continuous for an undefined kind of a type other than None and Variant; else kind.
TQZDataKind KindAfterDataType(TQZDataType type, TQZDataKind kind) noexcept;
// Whether kind is refused for type (continuous Boolean and String columns).
bool KindRefused(TQZDataType type, TQZDataKind kind) noexcept;

// The data type and kind a new column takes from the constraints its vendor gives for its usage
// type, first rule that applies: String/discrete; continuous Float or else Integer; discrete
// Integer; discrete Float; else the first of Boolean, Date/Time, Float, Integer, String, Variant
// in types whose allowed kinds meet kinds, with the lowest kind of that meeting; else
// None/undefined.
void ChooseVendorDefaultType(TQZDataTypes types, TQZDataKinds kinds, TQZDataType& type,
                             TQZDataKind& kind) noexcept;

// Characters of column names built by importers: an ASCII letter or "_" (and above 127 a letter
// by ICU) starts a name; letters, digits and "_" (above 127 letters and digits by ICU) go on.
bool IsColumnNameStartChar(uint32_t codePoint) noexcept;
bool IsColumnNameChar(uint32_t codePoint) noexcept;

}  // namespace qz
