/*
 * Joins a source and a destination by storing the weak reference of each under fLock and then
 * passing the plug's output to the slot. Couple and Recouple both end in DoCouple, which obtains
 * the references, checks them, stores them and calls Coupled. Coupled reads the ends back through
 * get_Source and get_Dest, so an end whose target has gone by then takes no part in the transfer.
 */
#include "model/couplers.h"

#include <utility>

#include "core/base/interfaces.h"
#include "core/base/reference.h"
#include "core/errors/except_utils.h"
#include "core/threads/sync.h"

namespace qz {

namespace {

Ref<IUnknown> TargetOf(const Ref<IQZReference>& ref) { return ref ? ref->get_Target() : nullptr; }

}  // namespace

Ref<IQZReference> TQZCoupler::SourceReference() {
  // The returned copy is counted while the lock is held, so a concurrent DoCouple cannot release
  // the reference in between. The target is asked for later, outside the lock.
  TQZSpinLockGuard guard(fLock);
  return fSourceReference;
}

Ref<IQZReference> TQZCoupler::DestReference() {
  TQZSpinLockGuard guard(fLock);
  return fDestReference;
}

Ref<IUnknown> TQZCoupler::get_Source() { return TargetOf(SourceReference()); }

Ref<IUnknown> TQZCoupler::get_Dest() { return TargetOf(DestReference()); }

void TQZCoupler::Couple(IUnknown* ASource, IUnknown* ADest) { DoCouple(ASource, ADest, false); }

void TQZCoupler::Recouple(IUnknown* ASource, IUnknown* ADest) {
  Ref<IUnknown> source = get_Source();
  Ref<IUnknown> dest = get_Dest();
  // With no live end held, coupling goes ahead unconditionally: Recouple(nil, nil) then still
  // meets the nil checks of DoCouple instead of passing as unchanged.
  if ((!source && !dest) || !SameInterfaceInstance(source.get(), ASource) ||
      !SameInterfaceInstance(dest.get(), ADest)) {
    DoCouple(ASource, ADest, true);
  }
}

Ref<IQZReference> TQZCoupler::GetSourceReference(IUnknown* source) {
  return source ? TryGetReference(source) : nullptr;
}

Ref<IQZReference> TQZCoupler::GetDestReference(IUnknown* dest) {
  return dest ? TryGetReference(dest) : nullptr;
}

bool TQZCoupler::GetSourcePlug(Ref<IQZCouplerPlug>& plug) {
  Ref<IUnknown> source = get_Source();
  plug = source ? source.As<IQZCouplerPlug>() : nullptr;
  return plug != nullptr;
}

bool TQZCoupler::GetDestSlot(Ref<IQZCouplerSlot>& slot) {
  Ref<IUnknown> dest = get_Dest();
  slot = dest ? dest.As<IQZCouplerSlot>() : nullptr;
  return slot != nullptr;
}

void TQZCoupler::Coupled() {
  Ref<IQZCouplerSlot> slot;
  Ref<IQZCouplerPlug> plug;
  if (GetDestSlot(slot) && GetSourcePlug(plug)) Transfer(plug.get(), slot.get());
}

void TQZCoupler::Transfer(IQZCouplerPlug* plug, IQZCouplerSlot* slot) {
  Ref<IUnknown> output = plug->get_Output();
  slot->set_Input(output.get());
}

void TQZCoupler::DoCouple(IUnknown* ASource, IUnknown* ADest, bool force) {
  Ref<IQZReference> source = GetSourceReference(ASource);
  Ref<IQZReference> dest = GetDestReference(ADest);
  // Both checks come before any field changes, so a refused call leaves the held ends as they
  // were. They test the reference, not the argument: a non-nil end that gives no reference is
  // refused like a nil one.
  if (!source && !AllowNilSource()) {
    CreateSenderParamNotInitializedError(this, "ASource", "DoCouple")->Raise();
  }
  if (!dest && !AllowNilDest()) {
    CreateSenderParamNotInitializedError(this, "ADest", "DoCouple")->Raise();
  }
  // Old ends leave the lock before they are released.
  Ref<IQZReference> oldSource;
  Ref<IQZReference> oldDest;
  bool already = false;
  {
    TQZSpinLockGuard guard(fLock);
    if (force || AlwaysRecouple()) {
      oldSource = std::move(fSourceReference);
      oldDest = std::move(fDestReference);
      fSourceReference = nullptr;
      fDestReference = nullptr;
    }
    if (!source) {
      oldSource = std::move(fSourceReference);
      fSourceReference = nullptr;
    } else if (fSourceReference) {
      already = true;
    } else {
      fSourceReference = source;
    }
    if (!already) {
      if (!dest) {
        oldDest = std::move(fDestReference);
        fDestReference = nullptr;
      } else if (fDestReference) {
        already = true;
      } else {
        fDestReference = dest;
      }
    }
  }
  if (already) CreateSenderError(this, SAlreadyCoupled)->Raise();
  // Runs after the guard's block has ended, because Coupled takes fLock again through get_Dest and
  // get_Source.
  Coupled();
}

}  // namespace qz
