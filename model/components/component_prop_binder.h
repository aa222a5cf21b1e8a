// The property binder of a component: the component's slot holding a TQZComponentPropBinder
// (model/components/prop_binder.h). Attached after the component's creation step, the binder takes
// the component as its root element (its variables are those of the "ControlVariables" input, a
// change of the component writes its bindings back) and the component hears the binder's
// changes. It is stored as the component's child "PropBinder", written only when it binds
// something; a configuration without that child empties the bindings.
//
//     std::unique_ptr<TQZComponentPropBinderSlot> CreatePropBinder() override {
//       return NewComponentPropBinder();
//     }
#pragma once

#include <memory>

#include "model/components/component.h"
#include "model/components/prop_binder.h"

namespace qz {

class TQZComponentPropBinderHolder final : public TQZComponentPropBinderSlot {
 public:
  TQZComponentPropBinderHolder();
  ~TQZComponentPropBinderHolder() override;

  bool IsEmpty() override { return fBinder->get_Empty(); }
  void LoadElement(IQZConfigReaderElement* parent) override;
  void SaveElement(IQZConfigWriterElement* parent) override;
  // The component becomes the root; its Changed hears the binder's changes.
  void Attach(TQZModelComponent* component) override;
  // An update bracket of the binder.
  void BeginOperation() override { fBinder->BeginUpdate(); }
  void EndOperation(bool changed) override { fBinder->EndUpdate(changed); }
  Ref<IQZComponentPropBinder> GetBinder() override;

  TQZComponentPropBinder* Binder() const noexcept { return fBinder.get(); }

 private:
  Ref<TQZComponentPropBinder> fBinder;
  Ref<IQZDelegateConnectionCookie> fChangeCookie;
};

// A new slot with a component binder (for a component kind's CreatePropBinder).
std::unique_ptr<TQZComponentPropBinderSlot> NewComponentPropBinder();

}  // namespace qz
