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

namespace qz {

inline constexpr std::string_view SDerivedKey = "__derived";
inline constexpr std::string_view SDeletedKey = "__deleted";
inline constexpr std::string_view SBaseGuidKey = "__baseGuid";
inline constexpr std::string_view SBaseNameKey = "__baseName";
inline constexpr std::string_view SBaseIDKey = "__baseID";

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
inline constexpr std::string_view SDerivedItemByIndexNotSupported =
    "Getting derived configuration item by index not supported";
inline constexpr std::string_view SDerivedCountNotSupported =
    "Getting derived item count of the configuration not supported";
inline constexpr std::string_view SDuplicateDerivedGuid =
    "The collection contains more than one item derived from the item with %s identifier";
inline constexpr std::string_view SDuplicateDerivedName =
    "The collection contains more than one item derived from the item with %s name";
inline constexpr std::string_view SDuplicateDerivedID =
    "The collection contains more than one item derived from the item with identifier %d";
inline constexpr std::string_view SDuplicateItemGuid =
    "The collection contains more than one item with %s identifier";
inline constexpr std::string_view SDuplicateItemName =
    "The collection contains more than one item with %s name";
inline constexpr std::string_view SDuplicateItemID =
    "The collection contains more than one item with identifier %d";
inline constexpr std::string_view SNoBaseElementGuid =
    "No base element for the derived collection element with %s identifier";
inline constexpr std::string_view SNoBaseElementName =
    "No base element for the derived collection element with %s name";
inline constexpr std::string_view SNoBaseElementID =
    "No base element for the derived collection element with identifier %d";
inline constexpr std::string_view SNoBaseElement =
    "No base element for the derived collection element";
inline constexpr std::string_view SBaseItemIgnoredGuid =
    "The collection contained base and derived items with the same unique identifier %s. The base "
    "item was ignored";
inline constexpr std::string_view SBaseItemIgnoredName =
    "The collection contained base and derived items with the same %s name. The base item was "
    "ignored";
inline constexpr std::string_view SBaseItemIgnoredID =
    "The collection contained base and derived items with the same identifier %d. The base item "
    "was ignored";
inline constexpr std::string_view SDerivedItemRenamed =
    "The collection contained base and derived items with the same %s name. The derived item was "
    "renamed to %s";
inline constexpr std::string_view SDerivedItemRenumbered =
    "The collection contained base and derived items with the same identifier %d. The derived "
    "item identifier was changed to %d";
inline constexpr std::string_view SAtomicElementConverted =
    "When reading the atomic element of %s configuration converting will be performed";

}  // namespace qz
