// The backup context: a backup operation that configures an item (a component) puts one into
// the thread's execution context under IQZBackupContextEx while it works, so the code it runs
// meanwhile knows which item the operation concerns:
//
//     TQZContextValueGuard guard(IQZBackupContextEx::IID,
//                                CreateBackupContext(component, true).get());
//     ... deeper: Ref<IQZBackupContextEx> ctx; if (TryGetContextValue(ctx)) ctx->get_Item() ...
//
// Backup manager classes are registered with RegisterBackupManagerClass
// (config/config_backup.h).
#pragma once

#include "core/base/interfaces.h"
#include "model/model_intf.h"

namespace qz {

class TQZCustomBackupContext : public TQZImplements<TQZCustomInterfacedObject, IQZBackupContext> {
  QZ_CLASS(TQZCustomBackupContext, TQZCustomInterfacedObject)
};

// The item and its flag, fixed at creation.
class TQZBackupContextEx : public TQZImplements<TQZCustomBackupContext, IQZBackupContextEx> {
  QZ_CLASS(TQZBackupContextEx, TQZCustomBackupContext)

 public:
  TQZBackupContextEx(IUnknown* item, bool itemFlag) : fItem(item), fItemFlag(itemFlag) {}
  Ref<IUnknown> get_Item() override { return fItem; }
  bool get_ItemFlag() override { return fItemFlag; }

 protected:
  void DoDispose() override;

 private:
  Ref<IUnknown> fItem;
  const bool fItemFlag;
};

Ref<IQZBackupContextEx> CreateBackupContext(IUnknown* item, bool itemFlag);

}  // namespace qz
