// The message transport: carries whole remote messages between two ends over a byte channel
// that a subclass supplies (RawSend, RawReceive, RawDataAvailable), keeping the request and
// the notification channel apart on the sending side.
//
// Frames: a 32-bit little-endian length L, then L bytes; a message shorter than 60 bytes is
// padded with zeros to L = 60, and a receiver reads the length with the first 60 payload bytes
// (64 bytes) in one read. A received L below 60 or above the transport's frame cap breaks the
// connection ("Remote host connection lost") before anything is allocated for the frame.
//
// Unthreaded, every call goes straight to the channel on the calling thread. Threaded:
// - SendMessage (any thread) appends the frame to the send buffer and wakes the writer thread,
//   which sends everything queued since its last wake: everything up to the last frame queued
//   for the notification channel goes on the notification channel, in queue order, the frames
//   after it on the request channel.
// - The reader thread (started by SetWaitHandles) waits on the arrival handle, pulls every
//   whole frame of the request, then the notification channel into the receive buffer and
//   calls OnMessage once StartDelivery was called (frames that came before wait for it).
//   ReceiveMessage takes frames in arrival order whatever their channel.
// - A failure of the reader or the writer breaks the transport: OnDisconnect is called, a
//   ReceiveMessage that waits or comes later raises the connection-lost error, and sends are
//   dropped once the writer has failed.
// A subclass stops the threads (StopThreads) in its DoDispose before its channel goes.
// OnMessage and OnDisconnect must not drop the last reference of the transport.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/errors/exceptions.h"
#include "core/threads/sync.h"
#include "core/threads/thread_context.h"
#include "remote/transport_intf.h"
#include "remote/transport_types.h"

namespace qz {

// The connection to the peer is gone: "Remote host connection lost", the transport as sender.
class EQZConnectionFailure : public EQZException {
  QZ_EXCEPTION(EQZConnectionFailure, EQZException)

 public:
  using EQZException::EQZException;
};

inline constexpr const char* kConnectionLostMessage = "Remote host connection lost";

// The reader's wait list: the arrival handles, the stop event, the further handles.
class TQZIncomingMessageWaitHelper {
 public:
  enum TOutcome : uint8_t { woData, woStop, woFailed };

  TQZIncomingMessageWaitHelper(std::vector<TQZHandle> arrival, TQZHandle stop,
                               const std::vector<TQZHandle>& further);
  // Data when an arrival handle fired, stop for the stop event; a further handle, a time-out
  // (timeoutMs: -1 without limit) or a failed wait give failed.
  TOutcome Wait(int32_t timeoutMs) const;
  int32_t StopIndex() const noexcept { return fStopIndex; }
  const std::vector<TQZHandle>& Handles() const noexcept { return fHandles; }

 private:
  std::vector<TQZHandle> fHandles;
  int32_t fStopIndex;
};

class TQZMessageTransport : public TQZImplements<TQZInterfacedObject, IQZMessageTransport> {
  QZ_CLASS(TQZMessageTransport, TQZInterfacedObject)

 public:
  // IQZBaseMessageTransport
  bool AsyncProcessing() override { return NeedsPolling(); }
  bool ConnectionClosed() override;
  void SendMessage(TQZConstBytePtr data, int32_t size, bool notification) override;
  // IQZMessageTransport
  TQZNotifyExMethod get_OnMessage() override;
  TQZNotifyExMethod get_OnDisconnect() override;
  bool get_ServedBySessionThread() override { return fServedBySessionThread; }
  bool get_SendsFromAnyThread() override { return fThreaded; }
  TQZHandle get_ArrivalHandle() override { return fArrivalHandle; }
  TQZHandles get_FurtherHandles() override { return fFurtherHandles; }
  void set_OnMessage(const TQZNotifyExMethod& value) override;
  void set_OnDisconnect(const TQZNotifyExMethod& value) override;
  bool CanRead(bool notification) override;
  void ReceiveMessage(TQZMessageSink message, bool notification) override;
  void SendReceive(TQZConstBytePtr request, int32_t size, TQZMessageSink response) override;
  void StartDelivery() override;

  bool Threaded() const noexcept { return fThreaded; }
  int32_t Timeout() const noexcept { return fTimeout; }
  // True once the reader or the writer failed, or the threads were stopped.
  bool Broken() const noexcept { return fBroken.load(std::memory_order_acquire); }
  // Frames longer than this break the connection (kDefaultMaxFrameLength unless set).
  int32_t MaxFrameLength() const noexcept { return fMaxFrameLength; }
  void SetMaxFrameLength(int32_t value) noexcept;

 protected:
  TQZMessageTransport(bool servedBySessionThread, bool threaded, int32_t timeoutMs);
  ~TQZMessageTransport() override;
  void DoDispose() override;

  // One frame through a 4,096-byte local buffer: length word, message, zero padding to 60.
  virtual void SendFrame(TQZConstBytePtr data, int32_t size, bool notification);
  // Messages up to 4,092 bytes through SendFrame, longer ones as the length word and then the
  // message.
  virtual void SendDirect(TQZConstBytePtr data, int32_t size, bool notification);
  // Reads one frame of the channel and hands its L bytes to message.
  virtual void ReceiveDirect(TQZMessageSink message, bool notification);
  virtual void SendReceiveDirect(TQZConstBytePtr request, int32_t size, TQZMessageSink response);
  // Called first on the reader thread.
  virtual void ReaderStarted() {}
  virtual TQZIncomingMessageWaitHelper CreateWaitHelper();
  virtual void RawSend(TQZConstBytePtr data, int32_t size, bool notification) = 0;
  // Fills exactly size bytes or raises.
  virtual void RawReceive(TQZBytePtr buffer, int32_t size, bool notification) = 0;
  virtual bool RawDataAvailable(bool notification) = 0;
  virtual bool IsDisconnected() { return false; }
  // The reader or the writer failed (a frame the receiver cannot take, a lost channel): the
  // channel's end may tell its peer. Called once per failure, on the failing thread.
  virtual void ChannelBroken() {}
  virtual bool NeedsPolling() { return false; }
  // Stores the handles and, threaded, starts the reader thread (once).
  void SetWaitHandles(TQZHandle arrival, std::vector<TQZHandle> further);
  // Ends the writer and the reader thread (idempotent) and marks the transport broken, so that
  // waiting and later receivers fail instead of waiting.
  void StopThreads() noexcept;
  // For channels whose reads wait: set when the threads are being stopped (nil unthreaded).
  TQZHandle StopHandle() const noexcept { return fStop; }
  bool Terminated() const noexcept { return fTerminated.load(std::memory_order_acquire); }
  // The connection-lost error with this transport as sender.
  [[noreturn]] void RaiseConnectionLost(ExceptionPtr inner = nullptr) const;
  // Names the transport as the sender of an error; on the reader and writer thread by its
  // class only (the error must not hold a reference there: see ForgetSender).
  void AttachSender(EQZException& e) const noexcept;

 private:
  void SendBuffered(TQZConstBytePtr data, int32_t size, bool notification);
  void WriterExecute();
  void Flush(std::vector<uint8_t>& buffer, std::vector<int32_t>& boundaries, int32_t count);
  void ReaderExecute();
  // Reads every frame waiting on the channel into fStaging; whole: the bytes of whole frames.
  void DrainChannel(bool notification, size_t& whole);
  // The frame length from the first 4 bytes; a length the receiver cannot take raises.
  int32_t CheckedFrameLength(const uint8_t* head) const;
  void Fail(bool fromWriter);
  bool OnOwnThread() const noexcept;
  // Drops the reference an error caught on the reader or writer thread holds on the
  // transport: released at the end of the handler it could be the last one.
  void ForgetSender(EQZException& e) const noexcept;
  void CallHandler(bool disconnect);

  const bool fServedBySessionThread;
  const bool fThreaded;
  const int32_t fTimeout;
  int32_t fMaxFrameLength = kDefaultMaxFrameLength;

  // Receive buffer (threaded): fRecvCount bytes of whole frames from fRecvPos on.
  std::mutex fRecvLock;
  std::vector<uint8_t> fRecvBuffer;
  int32_t fRecvPos = 0;
  int32_t fRecvCount = 0;
  // The reader's own buffer of frames read in one wake, moved into fRecvBuffer under the lock.
  std::vector<uint8_t> fStaging;

  // Send buffer (threaded) and the end of every frame queued for the notification channel.
  // Unthreaded, the lock serialises direct sends.
  std::mutex fSendLock;
  std::vector<uint8_t> fSendBuffer;
  int32_t fSendCount = 0;
  std::vector<int32_t> fBoundaries;

  TQZHandle fSendPending = nullptr;        // auto reset
  TQZHandle fMessagesAvailable = nullptr;  // manual reset
  TQZHandle fStop = nullptr;               // manual reset
  TQZHandle fDeliver = nullptr;            // manual reset
  std::atomic<bool> fTerminated{false};
  std::atomic<bool> fDelivering{false};
  std::atomic<bool> fBroken{false};
  std::atomic<bool> fWriterFailed{false};
  std::atomic<bool> fStopped{false};

  // The handler slots; a call runs under fHandlerLock so that a change waits for it.
  std::recursive_mutex fHandlerLock;
  TQZNotifyExMethod fOnMessage;
  TQZNotifyExMethod fOnDisconnect;

  TQZHandle fArrivalHandle = nullptr;
  std::vector<TQZHandle> fFurtherHandles;
  std::unique_ptr<TQZAnonymousThread> fWriter;
  std::unique_ptr<TQZAnonymousThread> fReader;
  std::atomic<bool> fReaderStarted{false};
};

}  // namespace qz
