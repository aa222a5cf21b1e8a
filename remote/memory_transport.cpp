#include "remote/memory_transport.h"

#include <algorithm>
#include <cstring>

#include "core/errors/except_utils.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Queues

void TQZEmbeddedSocket::TQueue::Append(const uint8_t* data, size_t size) {
  if (size == 0) return;
  if (End + size > Bytes.size()) {
    // Move the unread bytes to the front before growing.
    if (Pos > 0) {
      std::memmove(Bytes.data(), Bytes.data() + Pos, End - Pos);
      End -= Pos;
      Pos = 0;
    }
    if (End + size > Bytes.size()) Bytes.resize(std::max<size_t>((End + size) * 2, 1024));
  }
  std::memcpy(Bytes.data() + End, data, size);
  End += size;
}

void TQZEmbeddedSocket::TQueue::Take(uint8_t* to, size_t size) noexcept {
  if (size > 0) std::memcpy(to, Bytes.data() + Pos, size);
  Pos += size;
  // An emptied queue starts again at 0 (the array keeps its size).
  if (Pos == End) Pos = End = 0;
}

// ---------------------------------------------------------------------------------------
// TQZEmbeddedSocket

TQZEmbeddedSocket::TQZEmbeddedSocket() {
  CreateEventHandle(fDataA, false, false);
  fClientEnd = New<TQZEmbeddedClientEnd>(static_cast<IQZEmbeddedServerSocket*>(this), *this);
}

TQZEmbeddedSocket::~TQZEmbeddedSocket() {
  if (fClientEnd) fClientEnd->Free();
  CloseHandleVar(fDataA);
}

void TQZEmbeddedSocket::WakeAll() noexcept {
  // Both sides: a close must not leave a waiter of either queue asleep.
  SetEventHandle(fDataA);
  fDataB.notify_all();
}

int32_t TQZEmbeddedSocket::PendingToServer() {
  std::lock_guard lock(fLock);
  return static_cast<int32_t>(std::min<size_t>(fA.Count(), INT32_MAX));
}

int32_t TQZEmbeddedSocket::PendingToPage() {
  std::lock_guard lock(fLock);
  return static_cast<int32_t>(std::min<size_t>(fB.Count(), INT32_MAX));
}

// ---- server end

bool TQZEmbeddedSocket::IsClosed() {
  std::lock_guard lock(fLock);
  return fClosed;
}

void TQZEmbeddedSocket::Close() {
  TQZNotifyMethod notification;
  {
    std::lock_guard lock(fLock);
    if (fClosedByServer) return;
    fClosedByServer = true;
    fClosed = true;
    notification = fNotification;
    if (notification) ++fNotifying;
  }
  WakeAll();
  Notify(notification);
}

bool TQZEmbeddedSocket::WaitForData(int32_t timeoutMs) {
  auto ready = [&] {
    std::lock_guard lock(fLock);
    return fClosed || fA.Count() > 0;
  };
  if (ready()) return true;
  if (timeoutMs == 0) return false;
  // The event may still be set for bytes that were read meanwhile: waiting goes on until data
  // or a close is there, or the time is up.
  const uint64_t start = TickCount64();
  for (;;) {
    uint32_t wait = kWaitInfinite;
    if (timeoutMs > 0) {
      const uint64_t elapsed = TickCount64() - start;
      if (elapsed >= static_cast<uint64_t>(timeoutMs)) return ready();
      wait = static_cast<uint32_t>(static_cast<uint64_t>(timeoutMs) - elapsed);
    }
    const TQZWaitResult result = WaitForHandle(fDataA, wait);
    if (ready()) return true;
    if (result != wrSignaled) return false;
  }
}

void TQZEmbeddedSocket::Send(TQZConstBytePtr data, int32_t size) {
  TQZNotifyMethod notification;
  {
    std::lock_guard lock(fLock);
    if (fClosed || size <= 0) return;
    fB.Append(data, static_cast<size_t>(size));
    notification = fNotification;
    if (notification) ++fNotifying;
  }
  fDataB.notify_all();
  Notify(notification);
}

void TQZEmbeddedSocket::Notify(const TQZNotifyMethod& notification) {
  if (!notification) return;
  notification.Code(notification.Data);
  {
    std::lock_guard lock(fLock);
    --fNotifying;
  }
  fNotified.notify_all();
}

int32_t TQZEmbeddedSocket::Receive(TQZBytePtr buffer, int32_t size) {
  std::lock_guard lock(fLock);
  if (fClosed || size <= 0) return 0;
  const size_t n = std::min(fA.Count(), static_cast<size_t>(size));
  fA.Take(buffer, n);
  return static_cast<int32_t>(n);
}

// ---- page end

void TQZEmbeddedSocket::PageConnect() {
  std::lock_guard lock(fLock);
  fClosed = false;
}

void TQZEmbeddedSocket::PageClose() {
  {
    std::lock_guard lock(fLock);
    if (fClosedByPage) return;
    fClosedByPage = true;
    fClosed = true;
  }
  WakeAll();
}

int32_t TQZEmbeddedSocket::PageSend(TQZConstBytePtr data, int32_t size) {
  if (size <= 0) return 0;
  {
    std::lock_guard lock(fLock);
    fA.Append(data, static_cast<size_t>(size));
  }
  SetEventHandle(fDataA);
  return size;
}

int32_t TQZEmbeddedSocket::PageReceive(TQZBytePtr buffer, int32_t size) {
  std::unique_lock lock(fLock);
  if (fClosed || size <= 0) return 0;
  const auto wanted = static_cast<size_t>(size);
  fDataB.wait(lock, [&] { return fClosed || fB.Count() >= wanted; });
  if (fClosed) return 0;
  fB.Take(buffer, wanted);
  return size;
}

bool TQZEmbeddedSocket::PageCanRead() {
  std::lock_guard lock(fLock);
  return !fClosed && fB.Count() > 0;
}

void TQZEmbeddedSocket::PageAsyncSelect(const TQZNotifyMethod& notification) {
  // Whoever replaces the notification may free what the old one points to: the calls that
  // took it are waited for.
  std::unique_lock lock(fLock);
  fNotification = notification;
  fNotified.wait(lock, [&] { return fNotifying == 0; });
}

int32_t TQZEmbeddedSocket::PageAvailable() {
  std::lock_guard lock(fLock);
  if (fClosed) return -1;
  return static_cast<int32_t>(std::min<size_t>(fB.Count(), INT32_MAX));
}

// ---------------------------------------------------------------------------------------
// TQZEmbeddedClientEnd

void TQZEmbeddedClientEnd::Connect() { fSocket.PageConnect(); }
void TQZEmbeddedClientEnd::Close() { fSocket.PageClose(); }
int32_t TQZEmbeddedClientEnd::Send(TQZConstBytePtr data, int32_t size) {
  return fSocket.PageSend(data, size);
}
int32_t TQZEmbeddedClientEnd::Receive(TQZBytePtr buffer, int32_t size) {
  return fSocket.PageReceive(buffer, size);
}
bool TQZEmbeddedClientEnd::CanRead() { return fSocket.PageCanRead(); }
void TQZEmbeddedClientEnd::AsyncSelect(const TQZNotifyMethod& notification) {
  fSocket.PageAsyncSelect(notification);
}
int32_t TQZEmbeddedClientEnd::Available() { return fSocket.PageAvailable(); }

// ---------------------------------------------------------------------------------------
// TQZEmbeddedMessageTransport

TQZEmbeddedMessageTransport::TQZEmbeddedMessageTransport(bool threaded, int32_t timeoutMs)
    : TQZMessageTransport(true, threaded, timeoutMs) {
  fSockets[0] = Make<TQZEmbeddedSocket>();
  fSockets[1] = Make<TQZEmbeddedSocket>();
  SetWaitHandles(fSockets[0]->DataAHandle(), {});
}

TQZEmbeddedMessageTransport::~TQZEmbeddedMessageTransport() {
  StopThreads();
  CloseSockets();
}

void TQZEmbeddedMessageTransport::CloseSockets() noexcept {
  for (auto& socket : fSockets) {
    if (socket) socket->Close();
  }
}

void TQZEmbeddedMessageTransport::DoDispose() {
  StopThreads();
  // Closing wakes and notifies the page. The sockets themselves stay until the transport's
  // memory goes, so a call on the disposed transport still finds them (closed).
  CloseSockets();
  TQZMessageTransport::DoDispose();
}

void TQZEmbeddedMessageTransport::RawSend(TQZConstBytePtr data, int32_t size, bool notification) {
  SocketOf(notification).Send(data, size);
}

bool TQZEmbeddedMessageTransport::WaitForSocket(TQZEmbeddedSocket& socket) {
  const TQZHandle stop = StopHandle();
  if (!stop) return socket.WaitForData(-1);
  // Threaded: a read that waits for the rest of a frame must also end when the transport is
  // being stopped, else stopping would wait for a page that never sends again.
  const TQZHandle handles[2] = {socket.DataAHandle(), stop};
  while (!socket.WaitForData(0)) {
    if (Terminated()) return false;
    int32_t index = -1;
    WaitForAnyHandle(handles, 2, index, kWaitInfinite);
    if (index == 1) return false;
  }
  return true;
}

void TQZEmbeddedMessageTransport::RawReceive(TQZBytePtr buffer, int32_t size, bool notification) {
  TQZEmbeddedSocket& socket = SocketOf(notification);
  int32_t received = 0;
  while (received < size) {
    if (!WaitForSocket(socket)) RaiseConnectionLost();
    const int32_t n = socket.Receive(buffer + received, size - received);
    if (n < 0) {
      EQZException e("Embedded Socket error");
      AttachSender(e);
      e.Raise();
    }
    // Data or a close was there: nothing read means the page closed the socket.
    if (n == 0) RaiseConnectionLost();
    received += n;
  }
}

bool TQZEmbeddedMessageTransport::RawDataAvailable(bool notification) {
  return SocketOf(notification).WaitForData(0);
}

bool TQZEmbeddedMessageTransport::IsDisconnected() { return fSockets[0]->IsClosed(); }

void TQZEmbeddedMessageTransport::ChannelBroken() { CloseSockets(); }

}  // namespace qz
