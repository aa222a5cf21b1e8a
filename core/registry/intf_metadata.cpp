#include "core/registry/intf_metadata.h"

namespace qz {

namespace {
TQZPropMetadataRegistrator* gFirst = nullptr;
TQZPropMetadataRegistrator* gLast = nullptr;
int32_t gCount = 0;
}  // namespace

void TQZPropMetadataRegistrator::Init(const TQZInterfaceMetadataEntry* table, int32_t count,
                                      bool stopOnError) noexcept {
  if (fRegistered) return;
  Table = table;
  Count = count;
  StopOnError = stopOnError ? 1 : 0;
  fPrev = gLast;
  fNext = nullptr;
  if (gLast)
    gLast->fNext = this;
  else
    gFirst = this;
  gLast = this;
  fRegistered = true;
  ++gCount;
}

void TQZPropMetadataRegistrator::Done() noexcept {
  if (!fRegistered) return;
  if (fPrev)
    fPrev->fNext = fNext;
  else
    gFirst = fNext;
  if (fNext)
    fNext->fPrev = fPrev;
  else
    gLast = fPrev;
  fNext = fPrev = nullptr;
  fRegistered = false;
  --gCount;
}

TQZPropMetadataRegistrator* TQZPropMetadataRegistrators::First() noexcept { return gFirst; }

TQZPropMetadataRegistrator* TQZPropMetadataRegistrators::Next(
    const TQZPropMetadataRegistrator* r) noexcept {
  return r ? r->fNext : nullptr;
}

int32_t TQZPropMetadataRegistrators::Count() noexcept { return gCount; }

}  // namespace qz
