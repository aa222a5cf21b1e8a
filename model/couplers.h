// Couplers: a source and a destination, held as weak references and joined once.
//
// Coupling turns each end into its weak reference (GetSourceReference / GetDestReference), stores
// it when the coupler holds none yet ("Already coupled" otherwise; the first coupling stays) and
// then, when the source answers a plug and the destination a slot, hands the plug's output to the
// slot. An end without a plug or a slot is kept and nothing is transferred. Recouple replaces the
// ends unless they are the ones held already. A kind overrides the reference, plug and slot
// operations to ask for its own interfaces:
//
//     class TFooCoupler : public TQZCoupler {
//       bool GetDestSlot(Ref<IQZCouplerSlot>& slot) override { ... IQZFooSlot ... }
//     };
#pragma once

#include <atomic>
#include <cstdint>

#include "core/base/object.h"
#include "core/text/format.h"
#include "model/model_intf.h"

namespace qz {

inline constexpr TQZMessage<0> SAlreadyCoupled = "Already coupled";

class TQZCoupler : public TQZImplements<TQZInterfacedObject, IQZCoupler> {
  QZ_CLASS(TQZCoupler, TQZInterfacedObject)

 public:
  // IQZLink: the live targets of the references; nil when empty or gone.
  Ref<IUnknown> get_Source() override;
  Ref<IUnknown> get_Dest() override;
  // IQZCoupler: couples without forcing.
  void Couple(IUnknown* ASource, IUnknown* ADest) override;
  // Couples again, dropping the old ends, unless both given ends are the ones held.
  void Recouple(IUnknown* ASource, IUnknown* ADest);

 protected:
  // When true every coupling starts by clearing both ends.
  virtual bool AlwaysRecouple() const { return false; }
  virtual bool AllowNilSource() const { return false; }
  virtual bool AllowNilDest() const { return false; }
  // The weak reference of an end (nil for a nil end or one that gives none).
  virtual Ref<IQZReference> GetSourceReference(IUnknown* source);
  virtual Ref<IQZReference> GetDestReference(IUnknown* dest);
  virtual bool GetSourcePlug(Ref<IQZCouplerPlug>& plug);
  virtual bool GetDestSlot(Ref<IQZCouplerSlot>& slot);
  // Transfers through plug and slot when both are there.
  virtual void Coupled();
  virtual void Transfer(IQZCouplerPlug* plug, IQZCouplerSlot* slot);
  void DoCouple(IUnknown* ASource, IUnknown* ADest, bool force);

 private:
  Ref<IQZReference> SourceReference();
  Ref<IQZReference> DestReference();

  std::atomic<int32_t> fLock{0};
  Ref<IQZReference> fSourceReference;
  Ref<IQZReference> fDestReference;
};

// A coupler that can be stored and restored by the GUIDs of its ends.
class TQZGuidedCoupler : public TQZImplements<TQZCoupler, IQZGuidedCoupler> {
  QZ_CLASS(TQZGuidedCoupler, TQZCoupler)

 public:
  Ref<IUnknown> get_Source() override { return TQZCoupler::get_Source(); }
  Ref<IUnknown> get_Dest() override { return TQZCoupler::get_Dest(); }
  void Couple(IUnknown* ASource, IUnknown* ADest) override { TQZCoupler::Couple(ASource, ADest); }

  virtual Ref<IUnknown> GetSourceByGuid(const TGUID& guid) = 0;
  virtual Ref<IUnknown> GetDestByGuid(const TGUID& guid) = 0;
  virtual TGUID SourceGuid() = 0;
  virtual TGUID DestGuid() = 0;
};

}  // namespace qz
