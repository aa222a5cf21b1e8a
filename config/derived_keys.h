// Shared rules of derived configurations: the bookkeeping keys, how collection items are keyed,
// and when two elements are of compatible scheme types.
//
// A derived configuration stores only what differs from its base. Five attributes carry the
// bookkeeping: "__derived" (the entry stands for a base counterpart; False on a new collection
// item), "__deleted" (the base counterpart is gone), and on collection items the key of the base
// item ("__baseGuid", "__baseName", "__baseID").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/config_tree.h"
#include "config/scheme_model.h"
#include "core/text/format.h"

namespace qz {

inline constexpr TQZMessage<0> SDerivedKey = "__derived";
inline constexpr TQZMessage<0> SDeletedKey = "__deleted";
inline constexpr TQZMessage<0> SBaseGuidKey = "__baseGuid";
inline constexpr TQZMessage<0> SBaseNameKey = "__baseName";
inline constexpr TQZMessage<0> SBaseIDKey = "__baseID";

// How the items of a collection are matched to base items.
enum class TQZDerivedKeyKind : uint8_t { Guid = 0, Name = 1, ID = 2, Position = 3 };

// Exactly the five keys above (case-sensitive).
bool IsBookkeepingKey(std::string_view name) noexcept;
// "__baseID", "__baseName", "__baseGuid".
bool IsBaseKey(std::string_view name) noexcept;

// The type itself, or for a derived type the type named without its derived suffixes, looked
// up through the global scheme (nil when no type carries that name).
Ref<IQZConfigSchemeType> UnderlyingSchemeType(IQZConfigSchemeType* type);
// The key kind of a collection from its item type: "Guid" (a Guid attribute), else "Name" (a
// String), else "ID" (an Int32), else Position.
TQZDerivedKeyKind DerivedKeyKind(IQZConfigSchemeType* itemType);

// Compatibility of the types of a base element (a) and a derived element (b).
bool SchemeTypesMatch(IQZConfigSchemeType* a, IQZConfigSchemeType* b);
bool ElementsMatch(IQZConfigElement* a, IQZConfigElement* b);

// The key of an item: its own key attribute, else its base key attribute.
TGUID DerivedKeyGuid(IQZConfigReader* item);
std::string DerivedKeyName(IQZConfigReader* item);
int32_t DerivedKeyID(IQZConfigReader* item);

// Names as collection keys: compared without regard to ASCII case.
std::string FoldKeyName(std::string_view name);
bool SameKeyName(std::string_view a, std::string_view b) noexcept;

// The GUID as 38 characters with braces and upper-case digits.
std::string GuidKeyText(const TGUID& guid);

// Messages of the derived configurations.
inline constexpr TQZMessage<0> SDerivedItemByIndexNotSupported =
    "Getting derived configuration item by index not supported";
inline constexpr TQZMessage<0> SDerivedCountNotSupported =
    "Getting derived item count of the configuration not supported";
inline constexpr TQZMessage<1> SDuplicateDerivedGuid =
    "The collection contains more than one item derived from the item with %s identifier";
inline constexpr TQZMessage<1> SDuplicateDerivedName =
    "The collection contains more than one item derived from the item with %s name";
inline constexpr TQZMessage<1> SDuplicateDerivedID =
    "The collection contains more than one item derived from the item with identifier %d";
inline constexpr TQZMessage<1> SDuplicateItemGuid =
    "The collection contains more than one item with %s identifier";
inline constexpr TQZMessage<1> SDuplicateItemName =
    "The collection contains more than one item with %s name";
inline constexpr TQZMessage<1> SDuplicateItemID =
    "The collection contains more than one item with identifier %d";
inline constexpr TQZMessage<1> SNoBaseElementGuid =
    "No base element for the derived collection element with %s identifier";
inline constexpr TQZMessage<1> SNoBaseElementName =
    "No base element for the derived collection element with %s name";
inline constexpr TQZMessage<1> SNoBaseElementID =
    "No base element for the derived collection element with identifier %d";
inline constexpr TQZMessage<0> SNoBaseElement =
    "No base element for the derived collection element";
inline constexpr TQZMessage<1> SBaseItemIgnoredGuid =
    "The collection contained base and derived items with the same unique identifier %s. The base "
    "item was ignored";
inline constexpr TQZMessage<1> SBaseItemIgnoredName =
    "The collection contained base and derived items with the same %s name. The base item was "
    "ignored";
inline constexpr TQZMessage<1> SBaseItemIgnoredID =
    "The collection contained base and derived items with the same identifier %d. The base item "
    "was ignored";
inline constexpr TQZMessage<2> SDerivedItemRenamed =
    "The collection contained base and derived items with the same %s name. The derived item was "
    "renamed to %s";
inline constexpr TQZMessage<2> SDerivedItemRenumbered =
    "The collection contained base and derived items with the same identifier %d. The derived "
    "item identifier was changed to %d";
inline constexpr TQZMessage<1> SAtomicElementConverted =
    "When reading the atomic element of %s configuration converting will be performed";

}  // namespace qz
