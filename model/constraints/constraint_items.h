// The named, GUID-identified collections that hold the constraint definitions of an input
// port definition and the constraints of an input port. Both answer the two checks for all
// their items at once: in index order, the first item that fails decides (with ARaise it
// raises its own error, and later items are not asked); an empty collection accepts all.
//
// The port's collection is stored as its "Constraints" element: an item is written only when
// its constraint declares settings, and loading matches the stored items to the existing ones
// by "Guid" (the port made one item per definition before it loads).
#pragma once

#include "config/config_intf_forward.h"
#include "config/guided_collection.h"
#include "model/constraints/constraints.h"
#include "model/model_intf.h"

namespace qz {

inline constexpr std::string_view kSocketConstraintItemDisplayName = "Port constraint";

// ---------------------------------------------------------------------------------------
// Constraint definitions of an input port definition.

class TQZModelSocketConstraintDefItem
    : public TQZImplementsForwarding<TQZNamedGuidedCollectionItem,
                                     TQZForwards<IQZNamedGuidedCollectionItem>,
                                     IQZModelSocketConstraintDefItemBuilder> {
  QZ_CLASS(TQZModelSocketConstraintDefItem, TQZNamedGuidedCollectionItem)

 public:
  using TQZForward::TQZForward;

  // "Port constraint" until a name or display name is given.
  std::string GetDisplayName() const override;
  void set_DisplayName(std::string_view Value) override { SetDisplayName(Value); }
  void set_Guid(const TGUID& Value) override { SetGuid(Value); }
  void set_Name(std::string_view Value) override { SetName(Value); }
  Ref<IQZModelSocketConstraintDef> get_ConstraintDef() override { return fConstraintDef; }
  void set_ConstraintDef(IQZModelSocketConstraintDef* Value) override {
    fConstraintDef = Ref<IQZModelSocketConstraintDef>(Value);
  }
  void set_Index(int32_t value) override { SetIndex(value); }

 protected:
  void DoDispose() override;

 private:
  Ref<IQZModelSocketConstraintDef> fConstraintDef;
};

class TQZModelSocketConstraintDefItems
    : public TQZImplementsForwarding<TQZNamedGuidedCollection,
                                     TQZForwards<IQZNamedGuidedCollection, IQZCustomCollectionDef>,
                                     IQZModelSocketConstraintDefItemsBuilder> {
  QZ_CLASS(TQZModelSocketConstraintDefItems, TQZNamedGuidedCollection)

 public:
  explicit TQZModelSocketConstraintDefItems(TQZObject* owner = nullptr, TQZItemClass = {}) noexcept
      : TQZForward(owner, ItemClassOf<TQZModelSocketConstraintDefItem>()) {}

  Ref<IQZModelSocketConstraintDefItem> ConstraintDefItemAt(int32_t Index) override;
  Ref<IQZModelSocketConstraintDefItemBuilder> ConstraintDefItemBuilderAt(int32_t Index) override;
  Ref<IQZModelSocketConstraintDefItemBuilder> AddConstraintDefItem() override;
  bool Verify(IUnknown* AObject, TQZModelSocketConstraintMode AMode, bool ARaise) override;
  bool VerifySocket(IQZModelOutputSocket* ASocket, TQZModelSocketConstraintMode AMode,
                    bool ARaise) override;

  TQZModelSocketConstraintDefItem* DefItemAt(int32_t index) const {
    return static_cast<TQZModelSocketConstraintDefItem*>(GetItem(index));
  }
};

// ---------------------------------------------------------------------------------------
// Constraints of an input port.

class TQZModelSocketConstraintItem
    : public TQZImplementsForwarding<TQZNamedGuidedCollectionItem,
                                     TQZForwards<IQZNamedGuidedCollectionItem>,
                                     IQZModelSocketConstraintItem> {
  QZ_CLASS(TQZModelSocketConstraintItem, TQZNamedGuidedCollectionItem)
  QZ_PUBLISHED(TQZModelSocketConstraintItem)

 public:
  using TQZForward::TQZForward;

  std::string GetDisplayName() const override;
  Ref<IQZModelSocketConstraint> get_Constraint() override { return fConstraint; }
  void SetConstraint(Ref<IQZModelSocketConstraint> value) { fConstraint = std::move(value); }
  // Written only when the constraint's configuration type declares something.
  bool StoreItem() const override;

  // The child "SocketConstraint": the constraint's own configuration.
  void LoadConstraint(IQZConfigReaderElement* parent);
  void SaveConstraint(IQZConfigWriterElement* parent);

 protected:
  void DoDispose() override;

 private:
  Ref<IQZModelSocketConstraint> fConstraint;
};

class TQZModelSocketConstraintItems
    : public TQZImplementsForwarding<TQZNamedGuidedCollection,
                                     TQZForwards<IQZNamedGuidedCollection>,
                                     IQZModelSocketConstraintItems> {
  QZ_CLASS(TQZModelSocketConstraintItems, TQZNamedGuidedCollection)
  QZ_PUBLISHED(TQZModelSocketConstraintItems)

 public:
  explicit TQZModelSocketConstraintItems(TQZObject* owner = nullptr, TQZItemClass = {}) noexcept
      : TQZForward(owner, ItemClassOf<TQZModelSocketConstraintItem>()) {}

  Ref<IQZModelSocketConstraintItem> ConstraintItemAt(int32_t Index) override;
  bool Verify(IUnknown* AObject, TQZModelSocketConstraintMode AMode, bool ARaise) override;
  bool VerifySocket(IQZModelOutputSocket* ASocket, TQZModelSocketConstraintMode AMode,
                    bool ARaise) override;

  // Adds an item holding constraint.
  TQZModelSocketConstraintItem* AddConstraint(const TGUID& guid, std::string_view name,
                                              std::string_view displayName,
                                              Ref<IQZModelSocketConstraint> constraint);
  TQZModelSocketConstraintItem* ConstraintItemObjectAt(int32_t index) const {
    return static_cast<TQZModelSocketConstraintItem*>(GetItem(index));
  }
  // A stored item whose GUID matches none: False loads it into the item at its position,
  // True into a new item of that GUID.
  bool CreateMissingItems() const noexcept { return fCreateMissingItems; }
  void SetCreateMissingItems(bool value) noexcept { fCreateMissingItems = value; }
  // Matches the stored items to the existing ones (the collection is not cleared).
  void LoadItemsEx(IQZConfigReaderElement* reader, uint8_t mode) override;

 private:
  bool fCreateMissingItems = false;
};

// Module initialisation: the configuration types of the item and collection classes;
// finalisation releases them.
void RegisterModelSocketConstraintItems();
void FinalizeModelSocketConstraintItems() noexcept;

}  // namespace qz
