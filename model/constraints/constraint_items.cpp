/*
 * Runs port checks over whole collections and decides which constraints are written to the
 * configuration. Verify and VerifySocket go through CheckAll, which hands each item's definition
 * or constraint the same arguments; an item that holds none counts as passed. For storage,
 * StoreItem decides whether an item is written at all, and LoadConstraint and SaveConstraint move
 * the settings of the constraint the item already holds. Constraints therefore have to be
 * attached, as AddConstraint does, before stored items are loaded, and LoadItemsEx keeps the items
 * that hold them.
 */
#include "model/constraints/constraint_items.h"

#include "config/persist_helpers.h"
#include "core/base/interfaces.h"

namespace qz {

namespace {

// Walks the items in order; the first that fails decides.
template <class Items, class Check>
bool CheckAll(const Items& items, int32_t count, Check&& check) {
  // The count is taken before the first check, so a check must not add or remove items. With three
  // items and a failure at index 1, index 2 is not touched.
  for (int32_t k = 0; k < count; ++k) {
    if (!check(items(k))) return false;
  }
  return true;
}

// The type, or one of its base types, declares an attribute or an element.
bool DeclaresSomething(IQZConfigSchemeType* type) {
  for (Ref<IQZConfigSchemeType> t(type); t; t = t->get_BaseType()) {
    Ref<IQZConfigSchemeAttributes> attrs = t->get_Attributes();
    Ref<IQZConfigSchemeElements> elems = t->get_Elements();
    // Either list may be null. A type with two empty lists still counts when a base type further
    // up declares one attribute.
    if ((attrs && attrs->get_Count() > 0) || (elems && elems->get_Count() > 0)) return true;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Definition items

std::string TQZModelSocketConstraintDefItem::GetDisplayName() const {
  std::string name = TQZNamedGuidedCollectionItem::GetDisplayName();
  return name.empty() ? std::string(kSocketConstraintItemDisplayName) : name;
}

void TQZModelSocketConstraintDefItem::DoDispose() {
  // From here on get_ConstraintDef answers null, which the collection's checks take as passed.
  fConstraintDef.reset();
  TQZImplements::DoDispose();
}

Ref<IQZModelSocketConstraintDefItem> TQZModelSocketConstraintDefItems::ConstraintDefItemAt(
    int32_t Index) {
  return QueryItemInterface<IQZModelSocketConstraintDefItem>(DefItemAt(Index));
}

Ref<IQZModelSocketConstraintDefItemBuilder>
TQZModelSocketConstraintDefItems::ConstraintDefItemBuilderAt(int32_t Index) {
  return QueryItemInterface<IQZModelSocketConstraintDefItemBuilder>(DefItemAt(Index));
}

Ref<IQZModelSocketConstraintDefItemBuilder>
TQZModelSocketConstraintDefItems::AddConstraintDefItem() {
  return QueryItemInterface<IQZModelSocketConstraintDefItemBuilder>(CreateItem());
}

bool TQZModelSocketConstraintDefItems::Verify(IUnknown* AObject, TQZModelSocketConstraintMode AMode,
                                              bool ARaise) {
  return CheckAll([this](int32_t k) { return DefItemAt(k); }, GetCount(),
                  [&](TQZModelSocketConstraintDefItem* item) {
                    Ref<IQZModelSocketConstraintDef> def = item->get_ConstraintDef();
                    return !def || def->Verify(AObject, AMode, ARaise);
                  });
}

bool TQZModelSocketConstraintDefItems::VerifySocket(IQZModelOutputSocket* ASocket,
                                                    TQZModelSocketConstraintMode AMode,
                                                    bool ARaise) {
  // Each definition gets the socket itself and not its output object, because a missing socket is
  // judged by the definition, which knows whether its port is optional.
  return CheckAll([this](int32_t k) { return DefItemAt(k); }, GetCount(),
                  [&](TQZModelSocketConstraintDefItem* item) {
                    Ref<IQZModelSocketConstraintDef> def = item->get_ConstraintDef();
                    return !def || def->VerifySocket(ASocket, AMode, ARaise);
                  });
}

// ---------------------------------------------------------------------------------------
// Port items

std::string TQZModelSocketConstraintItem::GetDisplayName() const {
  std::string name = TQZNamedGuidedCollectionItem::GetDisplayName();
  return name.empty() ? std::string(kSocketConstraintItemDisplayName) : name;
}

// False for an item without a constraint, for a constraint that offers no IQZConfigPersistEx and
// for one without a scheme type; none of these cases raises.
bool TQZModelSocketConstraintItem::StoreItem() const {
  Ref<IQZConfigPersistEx> persist = fConstraint ? fConstraint.As<IQZConfigPersistEx>() : nullptr;
  if (!persist) return false;
  Ref<IQZConfigSchemeType> type = persist->get_SchemeType();
  return type && DeclaresSomething(type.get());
}

void TQZModelSocketConstraintItem::LoadConstraint(IQZConfigReaderElement* parent) {
  // Settings are read into the existing constraint and none is created here, so a stored child is
  // skipped when the item holds none.
  if (!fConstraint) return;
  parent->ReadObject("SocketConstraint",
                     QueryInterfaceOrRaise<IQZConfigPersist>(fConstraint).get());
}

void TQZModelSocketConstraintItem::SaveConstraint(IQZConfigWriterElement* parent) {
  if (fConstraint) SaveObjectEx(parent, fConstraint.get(), "SocketConstraint");
}

void TQZModelSocketConstraintItem::DoDispose() {
  fConstraint.reset();
  TQZImplements::DoDispose();
}

// The element name is spelled out here and in both methods; the three have to stay equal for saved
// settings to be found again.
QZ_PUBLISHED_PROPERTIES(TQZModelSocketConstraintItem,
                        ChildElement<&TQZModelSocketConstraintItem::LoadConstraint,
                                     &TQZModelSocketConstraintItem::SaveConstraint>(
                            "SocketConstraint", &TQZModelSocketConstraint::PublishedSchemeType,
                            false, true)
                            .Caption("Port constraint"))

namespace {
void DefineSocketConstraintItems(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZModelSocketConstraintItem::StaticClass());
}
}  // namespace

const TQZPublishedClass& TQZModelSocketConstraintItems::PublishedClass() {
  // The table lists no properties of its own; the callback adds the item class to the collection's
  // type. It is built once, on the first call.
  static const TQZPublishedClass cls(&TQZModelSocketConstraintItems::StaticClass, {},
                                     &DefineSocketConstraintItems);
  return cls;
}

Ref<IQZModelSocketConstraintItem> TQZModelSocketConstraintItems::ConstraintItemAt(int32_t Index) {
  return QueryItemInterface<IQZModelSocketConstraintItem>(ConstraintItemObjectAt(Index));
}

bool TQZModelSocketConstraintItems::Verify(IUnknown* AObject, TQZModelSocketConstraintMode AMode,
                                           bool ARaise) {
  return CheckAll([this](int32_t k) { return ConstraintItemObjectAt(k); }, GetCount(),
                  [&](TQZModelSocketConstraintItem* item) {
                    Ref<IQZModelSocketConstraint> c = item->get_Constraint();
                    return !c || c->Verify(AObject, AMode, ARaise);
                  });
}

bool TQZModelSocketConstraintItems::VerifySocket(IQZModelOutputSocket* ASocket,
                                                 TQZModelSocketConstraintMode AMode, bool ARaise) {
  return CheckAll([this](int32_t k) { return ConstraintItemObjectAt(k); }, GetCount(),
                  [&](TQZModelSocketConstraintItem* item) {
                    Ref<IQZModelSocketConstraint> c = item->get_Constraint();
                    return !c || c->VerifySocket(ASocket, AMode, ARaise);
                  });
}

TQZModelSocketConstraintItem* TQZModelSocketConstraintItems::AddConstraint(
    const TGUID& guid, std::string_view name, std::string_view displayName,
    Ref<IQZModelSocketConstraint> constraint) {
  // The cast holds because the constructor fixes the item class. An empty display name is not set,
  // so the item keeps its inherited one.
  auto* item = static_cast<TQZModelSocketConstraintItem*>(AddItemWithGuidAndName(guid, name));
  if (!displayName.empty()) item->SetDisplayName(displayName);
  item->SetConstraint(std::move(constraint));
  return item;
}

void TQZModelSocketConstraintItems::LoadItemsEx(IQZConfigReaderElement* reader, uint8_t mode) {
  // Replacing would discard the items together with their constraints, and LoadConstraint has
  // nothing to read into on a fresh item. So clmReplace becomes clmMatchOnly by default, or
  // clmMerge when missing items may be created; other modes pass unchanged.
  if (mode == clmReplace) mode = fCreateMissingItems ? clmMerge : clmMatchOnly;
  TQZNamedGuidedCollection::LoadItemsEx(reader, mode);
}

void RegisterModelSocketConstraintItems() {
  RegisterPublishedClasses<TQZModelSocketConstraintItem, TQZModelSocketConstraintItems>();
}

// Names the same classes as the registration above; a class added to one list belongs in the other
// too.
void FinalizeModelSocketConstraintItems() noexcept {
  ReleasePublishedClassTypes<TQZModelSocketConstraintItem, TQZModelSocketConstraintItems>();
}

}  // namespace qz
