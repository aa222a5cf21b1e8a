/*
 * Creates the context that carries an item with its flag, and drops the item reference when it is
 * disposed.
 */
#include "model/backup_context.h"

namespace qz {

void TQZBackupContextEx::DoDispose() {
  fItem.reset();
  TQZImplements::DoDispose();
}

Ref<IQZBackupContextEx> CreateBackupContext(IUnknown* item, bool itemFlag) {
  Ref<TQZBackupContextEx> ctx = Make<TQZBackupContextEx>(item, itemFlag);
  return Ref<IQZBackupContextEx>(static_cast<IQZBackupContextEx*>(ctx.get()));
}

}  // namespace qz
