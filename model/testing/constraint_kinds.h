// A test constraint kind with a setting of its own ("Limit"), its definition vendor and its
// vendor, for the tests of ports that store their constraints. An input definition kind adds
// it to its constraint definitions with AddLimitConstraintDef; a test registers the
// constraint's configuration type once with RegisterLimitConstraintClass and the two vendors
// in the constraint lists.
#pragma once

#include <string_view>

#include "config/published_props.h"
#include "model/constraints/constraint_items.h"
#include "model/constraints/constraints.h"

namespace qz::testing {

struct IQZLimitConstraintDefVendor : IQZModelSocketConstraintDefVendor {
  QZ_INTERFACE(IQZLimitConstraintDefVendor, IQZModelSocketConstraintDefVendor,
               "{C2000000-0000-4000-8000-000000000001}", "QZ_Test")
};
struct IQZLimitConstraintVendor : IQZModelSocketConstraintVendor {
  QZ_INTERFACE(IQZLimitConstraintVendor, IQZModelSocketConstraintVendor,
               "{C2000000-0000-4000-8000-000000000002}", "QZ_Test")
};

// Accepts everything; stores its Limit.
class TLimitConstraint : public TQZModelSocketConstraint {
  QZ_CLASS(TLimitConstraint, TQZModelSocketConstraint)
  QZ_PUBLISHED(TLimitConstraint)

 public:
  int32_t GetLimit() const noexcept { return fLimit; }
  void SetLimit(int32_t value) noexcept { fLimit = value; }
  bool Verify(IUnknown*, TQZModelSocketConstraintMode, bool) override { return true; }

 private:
  int32_t fLimit = 0;
};
inline QZ_PUBLISHED_PROPERTIES(TLimitConstraint, QZ_PROP(Limit).Default(0).Caption("Limit"))

    class TLimitConstraintDefVendor
    : public TQZModelSocketConstraintDefVendorOf<IQZLimitConstraintDefVendor,
                                                 IQZModelSocketConstraintDefBuilder,
                                                 TQZModelSocketConstraintDef> {
  QZ_CLASS(TLimitConstraintDefVendor, TQZModelSocketConstraintDefVendor)
};

class TLimitConstraintVendor
    : public TQZModelSocketConstraintVendorOf<IQZLimitConstraintVendor, IQZModelSocketConstraint,
                                              IQZLimitConstraintDefVendor, TLimitConstraint> {
  QZ_CLASS(TLimitConstraintVendor, TQZModelSocketConstraintVendor)
};

// The configuration type of the constraint class, registered once for the process.
inline void RegisterLimitConstraintClass() {
  static const bool registered = (RegisterPublishedClass<TLimitConstraint>(), true);
  (void)registered;
}

// Adds an item named name holding a limit constraint definition of owner (the input
// definition's reference); the definition vendor is taken from the process-wide locator.
inline void AddLimitConstraintDef(IQZModelSocketConstraintDefItems* items,
                                  IQZModelInputSocketDefReference* owner,
                                  std::string_view name = "LimitConstraint") {
  Ref<IQZModelSocketConstraintDefVendor> vendor;
  ModelSocketConstraintDefVendorsLocator()->GetObject(IQZLimitConstraintDefVendor::IID, vendor);
  Ref<IQZModelSocketConstraintDefBuilder> def =
      vendor->GetConstraintDefFactory()->CreateConstraintDef();
  def->Initialize(owner);
  Ref<IQZModelSocketConstraintDefItemBuilder> item =
      Ref<IUnknown>(static_cast<IUnknown*>(items))
          .As<IQZModelSocketConstraintDefItemsBuilder>()
          ->AddConstraintDefItem();
  item->set_ConstraintDef(def.get());
  item->set_Name(name);
}

// The limit constraint an interface denotes (nil for none or another kind).
inline TLimitConstraint* AsLimitConstraint(IQZModelSocketConstraint* constraint) {
  return constraint ? dynamic_cast<TLimitConstraint*>(static_cast<TQZModelSocketConstraint*>(
                          static_cast<IQZModelSocketConstraint*>(constraint)))
                    : nullptr;
}

}  // namespace qz::testing
