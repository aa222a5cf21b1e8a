#include "remote/message_factory.h"

namespace qz {

TQZBaseRemoteMessage::~TQZBaseRemoteMessage() {
  for (TQZMessageDynamicData* b : fPool) delete b;
}

Ref<TQZMessageDynamicData> TQZBaseRemoteMessage::GetMessageData() {
  TQZMessageDynamicData* buffer = nullptr;
  {
    std::lock_guard guard(fLock);
    if (!fPool.empty()) {
      buffer = fPool.back();
      fPool.pop_back();
    }
  }
  Ref<TQZMessageDynamicData> result =
      buffer ? Ref<TQZMessageDynamicData>(buffer) : Make<TQZMessageDynamicData>();
  result->fFactory = Ref<TQZBaseRemoteMessage>(this);
  return result;
}

Ref<IQZMessageDynamicData> TQZBaseRemoteMessage::GetDynamicData() {
  return Ref<IQZMessageDynamicData>(GetMessageData().get());
}

void TQZBaseRemoteMessage::Recycle(TQZMessageDynamicData* buffer) noexcept {
  buffer->Reset();
  if (buffer->fCapacity > KeptCapacity) {
    delete[] buffer->fData;
    buffer->fData = nullptr;
    buffer->fCapacity = 0;
  }
  {
    std::lock_guard guard(fLock);
    if (!fClosed && fPool.size() < PoolCapacity) {
      fPool.push_back(buffer);
      return;
    }
  }
  delete buffer;
}

void TQZBaseRemoteMessage::Close() {
  std::vector<TQZMessageDynamicData*> pooled;
  {
    std::lock_guard guard(fLock);
    fClosed = true;
    pooled.swap(fPool);
  }
  for (TQZMessageDynamicData* b : pooled) delete b;
}

size_t TQZBaseRemoteMessage::PooledCount() const {
  std::lock_guard guard(fLock);
  return fPool.size();
}

}  // namespace qz
