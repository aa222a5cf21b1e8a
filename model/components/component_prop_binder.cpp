/*
 * Adapts a counted binder object to the component's slot, forwarding load and save to it and
 * keeping in one cookie the subscription that carries its changes to the component.
 */
#include "model/components/component_prop_binder.h"

#include "core/events/delegates.h"

namespace qz {

TQZComponentPropBinderHolder::TQZComponentPropBinderHolder()
    : fBinder(Make<TQZComponentPropBinder>()) {}

TQZComponentPropBinderHolder::~TQZComponentPropBinderHolder() {
  // Unsubscribed before the disposal, so nothing the binder raises while it is disposed reaches
  // Changed.
  UnadviseCookie(fChangeCookie, true);
  DisposeObject(static_cast<IQZComponentPropBinder*>(fBinder.get()), false);
}

void TQZComponentPropBinderHolder::LoadElement(IQZConfigReaderElement* parent) {
  LoadPropBinderElement(parent, fBinder.get());
}

void TQZComponentPropBinderHolder::SaveElement(IQZConfigWriterElement* parent) {
  SavePropBinderElement(parent, fBinder.get());
}

void TQZComponentPropBinderHolder::Attach(TQZModelComponent* component) {
  // Attaching again first drops the earlier subscription, so the previous component stops hearing
  // this binder.
  UnadviseCookie(fChangeCookie, true);
  fBinder->SetRootElement(static_cast<IQZModelComponent*>(component));
  // Null has already replaced the root above; the binder is then left without a listener.
  if (!component) return;
  // Subscribed after the root is set, so a change raised by SetRootElement does not reach this
  // component.
  AdviseMethod(fBinder->get_OnChange().get(),
               MakeNotifyMethod<&TQZModelComponent::Changed>(component), fChangeCookie);
}

Ref<IQZComponentPropBinder> TQZComponentPropBinderHolder::GetBinder() {
  return Ref<IQZComponentPropBinder>(static_cast<IQZComponentPropBinder*>(fBinder.get()));
}

std::unique_ptr<TQZComponentPropBinderSlot> NewComponentPropBinder() {
  return std::make_unique<TQZComponentPropBinderHolder>();
}

}  // namespace qz
