// The message factory (TQZBaseRemoteMessage, interface IQZRemoteMessage): hands out message
// buffers and keeps up to 10 idle ones, so a call normally allocates no buffer. A buffer
// whose last reference goes returns to the pool with DataSize and StaticDataSize 0; one whose
// byte buffer grew beyond 1 MiB returns without it; a full pool or a closed factory frees it.
// Any thread may take and return buffers.
#pragma once

#include <mutex>
#include <vector>

#include "remote/message_data.h"

namespace qz {

class TQZBaseRemoteMessage : public TImplements<TCustomInterfacedObject, IQZRemoteMessage> {
  QZ_CLASS(TQZBaseRemoteMessage, TCustomInterfacedObject)

 public:
  static constexpr size_t PoolCapacity = 10;
  // A returned buffer keeps its bytes up to this capacity.
  static constexpr int32_t KeptCapacity = 1048576;

  TQZBaseRemoteMessage() noexcept = default;

  Ref<IQZMessageDynamicData> GetDynamicData() override;
  void Close() override;
  // The class form of GetDynamicData.
  Ref<TQZMessageDynamicData> GetMessageData();
  size_t PooledCount() const;

 protected:
  ~TQZBaseRemoteMessage() override;

 private:
  friend class TQZMessageDynamicData;
  // The last reference of a buffer went (the buffer's own release calls it).
  void Recycle(TQZMessageDynamicData* buffer) noexcept;

  mutable std::mutex fLock;
  std::vector<TQZMessageDynamicData*> fPool;
  bool fClosed = false;
};

// The factory the desktop host creates.
class TQZBinaryMessage : public TQZBaseRemoteMessage {
  QZ_CLASS(TQZBinaryMessage, TQZBaseRemoteMessage)
};

}  // namespace qz
