// The in-memory transport that joins the page to the in-process server without a network.
//
// TQZEmbeddedSocket is a bidirectional byte pipe with two queues: A from the page to the
// server, B from the server to the page. Its server end is the socket itself
// (IQZEmbeddedServerSocket); its page end (IQZEmbeddedClientSocket, ClientEnd()) is a contained
// object that keeps the socket alive while it is referenced. A close from either side wakes
// every waiter of both sides; data the server sends after a close is dropped, data the page
// sends after its close is kept (nothing reads it).
//
// TQZEmbeddedMessageTransport is the message transport (remote/transport.h) over two such
// sockets: the request socket (channel 0) and the notification socket (channel 1). The reader
// waits on the request socket's page-to-server event only, so whatever the page writes on the
// notification socket is read when the next data on the request socket arrives.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/base/object.h"
#include "remote/transport.h"
#include "remote/transport_intf.h"

namespace qz {

class TQZEmbeddedSocket;

// The page end of a socket (forwards to the socket; its references keep the socket).
class TQZEmbeddedClientEnd final
    : public TQZImplements<TQZContainedObject, IQZEmbeddedClientSocket> {
  QZ_CLASS(TQZEmbeddedClientEnd, TQZContainedObject)

 public:
  TQZEmbeddedClientEnd(IUnknown* controller, TQZEmbeddedSocket& socket) noexcept
      : TQZImplements(controller), fSocket(socket) {}

  void Connect() override;
  void Close() override;
  int32_t Send(TQZConstBytePtr data, int32_t size) override;
  int32_t Receive(TQZBytePtr buffer, int32_t size) override;
  bool CanRead() override;
  void AsyncSelect(const TQZNotifyMethod& notification) override;
  int32_t Available() override;

 private:
  TQZEmbeddedSocket& fSocket;
};

class TQZEmbeddedSocket final : public TQZImplements<TQZInterfacedObject, IQZEmbeddedServerSocket> {
  QZ_CLASS(TQZEmbeddedSocket, TQZInterfacedObject)

 public:
  TQZEmbeddedSocket();

  // The server end.
  bool IsClosed() override;
  void Close() override;
  bool WaitForData(int32_t timeoutMs) override;
  void Send(TQZConstBytePtr data, int32_t size) override;
  int32_t Receive(TQZBytePtr buffer, int32_t size) override;

  // The page end.
  Ref<IQZEmbeddedClientSocket> ClientEnd() noexcept {
    return Ref<IQZEmbeddedClientSocket>(fClientEnd);
  }
  // Signalled when the page sends or either side closes (auto reset): the transport's arrival
  // handle for the request socket.
  TQZHandle DataAHandle() const noexcept { return fDataA; }
  // Bytes waiting in each queue (for tests and the bridge).
  int32_t PendingToServer();
  int32_t PendingToPage();

 protected:
  ~TQZEmbeddedSocket() override;

 private:
  friend class TQZEmbeddedClientEnd;

  struct TQueue {
    std::vector<uint8_t> Bytes;
    size_t Pos = 0;
    size_t End = 0;
    size_t Count() const noexcept { return End - Pos; }
    void Append(const uint8_t* data, size_t size);
    void Take(uint8_t* to, size_t size) noexcept;
  };

  void PageConnect();
  void PageClose();
  int32_t PageSend(TQZConstBytePtr data, int32_t size);
  int32_t PageReceive(TQZBytePtr buffer, int32_t size);
  bool PageCanRead();
  void PageAsyncSelect(const TQZNotifyMethod& notification);
  int32_t PageAvailable();
  void WakeAll() noexcept;  // lock not held
  // Calls the page's notification (lock not held); AsyncSelect waits for the calls running.
  void Notify(const TQZNotifyMethod& notification);

  std::mutex fLock;
  std::condition_variable fDataB;  // queue B grew or the socket closed
  TQueue fA;                       // page to server
  TQueue fB;                       // server to page
  TQZHandle fDataA = nullptr;
  TQZNotifyMethod fNotification;
  int32_t fNotifying = 0;             // calls of a notification running
  std::condition_variable fNotified;  // fNotifying dropped
  bool fClosedByPage = false;
  bool fClosedByServer = false;
  bool fClosed = false;
  TQZEmbeddedClientEnd* fClientEnd = nullptr;  // owned
};

class TQZEmbeddedMessageTransport final : public TQZMessageTransport {
  QZ_CLASS(TQZEmbeddedMessageTransport, TQZMessageTransport)

 public:
  // Served by a session thread; the shell passes threaded true and time-out -1.
  explicit TQZEmbeddedMessageTransport(bool threaded = true, int32_t timeoutMs = -1);

  // The page ends of the request socket and of the notification socket.
  Ref<IQZEmbeddedClientSocket> Socket() noexcept { return fSockets[0]->ClientEnd(); }
  Ref<IQZEmbeddedClientSocket> NotificationSocket() noexcept { return fSockets[1]->ClientEnd(); }
  // The socket of a channel (false: request, true: notification).
  TQZEmbeddedSocket& SocketOf(bool notification) noexcept {
    return *fSockets[notification ? 1 : 0];
  }

 protected:
  ~TQZEmbeddedMessageTransport() override;
  void DoDispose() override;
  void RawSend(TQZConstBytePtr data, int32_t size, bool notification) override;
  void RawReceive(TQZBytePtr buffer, int32_t size, bool notification) override;
  bool RawDataAvailable(bool notification) override;
  bool IsDisconnected() override;
  // The page sees its sockets close: a connection that broke (a frame above the cap from the
  // page) is not left open.
  void ChannelBroken() override;

 private:
  // Waits until the socket has data or is closed; false when the transport is being stopped.
  bool WaitForSocket(TQZEmbeddedSocket& socket);
  void CloseSockets() noexcept;

  Ref<TQZEmbeddedSocket> fSockets[2];
};

}  // namespace qz
