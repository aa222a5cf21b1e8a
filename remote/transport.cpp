#include "remote/transport.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <thread>
#include <utility>

#include "core/errors/except_utils.h"
#include "core/log/log.h"

namespace qz {

namespace {

constexpr int32_t kLocalFrameBuffer = 4096;
constexpr int32_t kLocalFrameMessage = kLocalFrameBuffer - 4;
constexpr size_t kInitialBuffer = 1024;
// What a reader stores of a long frame at a time.
constexpr int32_t kReceiveChunk = 1024 * 1024;

inline void PutLength(uint8_t* at, int32_t value) noexcept {
  const auto v = static_cast<uint32_t>(value);
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
  at[2] = static_cast<uint8_t>(v >> 16);
  at[3] = static_cast<uint8_t>(v >> 24);
}

inline int32_t GetLength(const uint8_t* at) noexcept {
  return static_cast<int32_t>(static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
                              (static_cast<uint32_t>(at[2]) << 16) |
                              (static_cast<uint32_t>(at[3]) << 24));
}

// Room for at least `needed` bytes: twice the needed size when the buffer must grow.
inline void Reserve(std::vector<uint8_t>& buffer, size_t needed) {
  if (buffer.size() < needed) buffer.resize(std::max(needed * 2, kInitialBuffer));
}

void CheckSendSize(int32_t size) {
  if (size < 0) CreateError("Message size cannot be negative")->Raise();
  // The frame (length word and payload) must stay within 32 bits.
  if (size > std::numeric_limits<int32_t>::max() - 4)
    CreateError("Maximum message size exceeded")->Raise();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TQZIncomingMessageWaitHelper

TQZIncomingMessageWaitHelper::TQZIncomingMessageWaitHelper(std::vector<TQZHandle> arrival,
                                                           TQZHandle stop,
                                                           const std::vector<TQZHandle>& further)
    : fHandles(std::move(arrival)) {
  fStopIndex = static_cast<int32_t>(fHandles.size());
  fHandles.push_back(stop);
  fHandles.insert(fHandles.end(), further.begin(), further.end());
}

TQZIncomingMessageWaitHelper::TOutcome TQZIncomingMessageWaitHelper::Wait(int32_t timeoutMs) const {
  int32_t index = -1;
  const TQZWaitResult result =
      WaitForAnyHandleOf(fHandles, index, static_cast<uint32_t>(timeoutMs));
  if (result != wrSignaled) return woFailed;
  if (index < fStopIndex) return woData;
  if (index == fStopIndex) return woStop;
  return woFailed;
}

// ---------------------------------------------------------------------------------------
// TQZMessageTransport

TQZMessageTransport::TQZMessageTransport(bool servedBySessionThread, bool threaded,
                                         int32_t timeoutMs)
    : fServedBySessionThread(servedBySessionThread), fThreaded(threaded), fTimeout(timeoutMs) {
  if (!fThreaded) return;
  CreateEventHandle(fSendPending, false, false);
  CreateEventHandle(fMessagesAvailable, true, false);
  CreateEventHandle(fStop, true, false);
  CreateEventHandle(fDeliver, true, false);
  fRecvBuffer.resize(kInitialBuffer);
  fSendBuffer.resize(kInitialBuffer);
  fReader = std::make_unique<TQZAnonymousThread>([this] { ReaderExecute(); });
  fWriter = std::make_unique<TQZAnonymousThread>([this] { WriterExecute(); });
  fWriter->Start();
}

TQZMessageTransport::~TQZMessageTransport() {
  StopThreads();
  CloseHandleVar(fSendPending);
  CloseHandleVar(fMessagesAvailable);
  CloseHandleVar(fStop);
  CloseHandleVar(fDeliver);
}

void TQZMessageTransport::DoDispose() {
  StopThreads();
  TQZImplements::DoDispose();
}

void TQZMessageTransport::SetMaxFrameLength(int32_t value) noexcept {
  fMaxFrameLength = std::max(value, kMinFrameLength);
}

bool TQZMessageTransport::OnOwnThread() const noexcept {
  const auto self = std::this_thread::get_id();
  return (fReader && fReader->ThreadId() == self) || (fWriter && fWriter->ThreadId() == self);
}

void TQZMessageTransport::AttachSender(EQZException& e) const noexcept {
  // An error raised on the reader or writer thread names the transport by its class only: a
  // counted reference in it could be the transport's last one, and the transport cannot end
  // on its own thread.
  if (OnOwnThread()) {
    e.SetSender(nullptr);
    e.SetSenderClass(ClassType());
  } else {
    e.SetSender(this);
  }
}

void TQZMessageTransport::ForgetSender(EQZException& e) const noexcept {
  if (e.Sender().get() == this) {
    e.SetSender(nullptr);
    e.SetSenderClass(ClassType());
  }
}

void TQZMessageTransport::RaiseConnectionLost(ExceptionPtr inner) const {
  EQZConnectionFailure e(kConnectionLostMessage, std::move(inner));
  AttachSender(e);
  e.Raise();
}

int32_t TQZMessageTransport::CheckedFrameLength(const uint8_t* head) const {
  const int32_t length = GetLength(head);
  // Below 60 a frame would end inside the 64 bytes already read (the next frame's bytes); a
  // length beyond the cap is refused before its buffer is allocated.
  if (length < kMinFrameLength || length > fMaxFrameLength) {
    RaiseConnectionLost(CreateErrorFmt("Invalid frame length %d (expected %d to %d bytes)",
                                       {length, kMinFrameLength, fMaxFrameLength}));
  }
  return length;
}

bool TQZMessageTransport::ConnectionClosed() { return fThreaded ? false : IsDisconnected(); }

// ---- event slots

TQZNotifyExMethod TQZMessageTransport::get_OnMessage() {
  std::lock_guard lock(fHandlerLock);
  return fOnMessage;
}

TQZNotifyExMethod TQZMessageTransport::get_OnDisconnect() {
  std::lock_guard lock(fHandlerLock);
  return fOnDisconnect;
}

void TQZMessageTransport::set_OnMessage(const TQZNotifyExMethod& value) {
  std::lock_guard lock(fHandlerLock);
  fOnMessage = value;
}

void TQZMessageTransport::set_OnDisconnect(const TQZNotifyExMethod& value) {
  std::lock_guard lock(fHandlerLock);
  fOnDisconnect = value;
}

void TQZMessageTransport::CallHandler(bool disconnect) {
  std::lock_guard lock(fHandlerLock);
  const TQZNotifyExMethod& handler = disconnect ? fOnDisconnect : fOnMessage;
  if (handler) handler.Code(handler.Data, static_cast<IQZMessageTransport*>(this));
}

// ---- direct (unthreaded) operations

void TQZMessageTransport::SendFrame(TQZConstBytePtr data, int32_t size, bool notification) {
  uint8_t frame[kLocalFrameBuffer];
  const int32_t length = std::max(size, kMinFrameLength);
  PutLength(frame, length);
  if (size > 0) std::memcpy(frame + 4, data, static_cast<size_t>(size));
  if (size < length) std::memset(frame + 4 + size, 0, static_cast<size_t>(length - size));
  RawSend(frame, length + 4, notification);
}

void TQZMessageTransport::SendDirect(TQZConstBytePtr data, int32_t size, bool notification) {
  if (size <= kLocalFrameMessage) {
    SendFrame(data, size, notification);
    return;
  }
  uint8_t head[4];
  PutLength(head, size);
  RawSend(head, 4, notification);
  RawSend(data, size, notification);
}

void TQZMessageTransport::ReceiveDirect(TQZMessageSink message, bool notification) {
  uint8_t head[kFrameHeadSize];
  RawReceive(head, kFrameHeadSize, notification);
  const int32_t length = CheckedFrameLength(head);
  uint8_t* target = message.Code(message.Data, length);
  std::memcpy(target, head + 4, kMinFrameLength);
  if (length > kMinFrameLength)
    RawReceive(target + kMinFrameLength, length - kMinFrameLength, notification);
}

void TQZMessageTransport::SendReceiveDirect(TQZConstBytePtr request, int32_t size,
                                            TQZMessageSink response) {
  {
    std::lock_guard lock(fSendLock);
    SendDirect(request, size, kRequestChannel);
  }
  ReceiveDirect(response, kRequestChannel);
}

// ---- sending

void TQZMessageTransport::SendMessage(TQZConstBytePtr data, int32_t size, bool notification) {
  CheckSendSize(size);
  if (fThreaded) {
    SendBuffered(data, size, notification);
    return;
  }
  std::lock_guard lock(fSendLock);
  SendDirect(data, size, notification);
}

void TQZMessageTransport::SendBuffered(TQZConstBytePtr data, int32_t size, bool notification) {
  // After the writer failed (or stopped) nothing would ever flush the buffer.
  if (fWriterFailed.load(std::memory_order_acquire) || fStopped.load(std::memory_order_acquire))
    return;
  const int32_t length = std::max(size, kMinFrameLength);
  {
    std::lock_guard lock(fSendLock);
    const size_t at = static_cast<size_t>(fSendCount);
    const size_t end = at + 4 + static_cast<size_t>(length);
    if (end > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
      CreateError("Maximum message size exceeded")->Raise();
    Reserve(fSendBuffer, end);
    uint8_t* frame = fSendBuffer.data() + at;
    PutLength(frame, length);
    if (size > 0) std::memcpy(frame + 4, data, static_cast<size_t>(size));
    if (size < length) std::memset(frame + 4 + size, 0, static_cast<size_t>(length - size));
    fSendCount = static_cast<int32_t>(end);
    if (notification) fBoundaries.push_back(fSendCount);
  }
  SetEventHandle(fSendPending);
}

void TQZMessageTransport::Flush(std::vector<uint8_t>& buffer, std::vector<int32_t>& boundaries,
                                int32_t count) {
  int32_t from = 0;
  for (int32_t boundary : boundaries) {
    RawSend(buffer.data() + from, boundary - from, kNotificationChannel);
    from = boundary;
  }
  if (from < count) RawSend(buffer.data() + from, count - from, kRequestChannel);
}

void TQZMessageTransport::WriterExecute() {
  // The writer swaps the filled buffer for an empty one and sends outside the send lock, so
  // senders never wait for the channel; what is queued meanwhile goes with the next flush.
  std::vector<uint8_t> sending(kInitialBuffer);
  std::vector<int32_t> boundaries;
  try {
    for (;;) {
      if (WaitForHandle(fSendPending, kWaitInfinite) != wrSignaled || Terminated()) break;
      int32_t count;
      {
        std::lock_guard lock(fSendLock);
        count = fSendCount;
        if (count == 0) continue;
        std::swap(sending, fSendBuffer);
        std::swap(boundaries, fBoundaries);
        fSendCount = 0;
      }
      Flush(sending, boundaries, count);
      boundaries.clear();
    }
  } catch (EQZException& e) {
    ForgetSender(e);
    LogCurrentException(llError);
    Fail(true);
  } catch (...) {
    LogCurrentException(llError);
    Fail(true);
  }
}

// ---- receiving

void TQZMessageTransport::DrainChannel(bool notification, size_t& whole) {
  while (!Terminated() && RawDataAvailable(notification)) {
    const size_t at = fStaging.size();
    fStaging.resize(at + kFrameHeadSize);
    RawReceive(fStaging.data() + at, kFrameHeadSize, notification);
    const int32_t length = CheckedFrameLength(fStaging.data() + at);
    // Everything read in one wake must fit the 32-bit count of the receive buffer.
    if (at + 4 + static_cast<size_t>(length) >
        static_cast<size_t>(std::numeric_limits<int32_t>::max()))
      RaiseConnectionLost();
    // The frame's room grows with what arrives, never by the length its word announces: a
    // short message announcing a long frame costs nothing until the bytes come.
    for (int32_t got = kMinFrameLength; got < length;) {
      const int32_t part = std::min(length - got, kReceiveChunk);
      fStaging.resize(at + 4 + static_cast<size_t>(got) + static_cast<size_t>(part));
      RawReceive(fStaging.data() + at + 4 + got, part, notification);
      got += part;
    }
    whole = fStaging.size();
  }
}

void TQZMessageTransport::ReaderExecute() {
  size_t whole = 0;  // bytes of whole frames in fStaging
  // Moves the whole frames read so far into the receive buffer.
  auto publish = [&] {
    fStaging.resize(whole);
    if (whole == 0) return;
    std::lock_guard lock(fRecvLock);
    if (fRecvCount == 0) {
      // Nothing is waiting: the staging buffer becomes the receive buffer.
      std::swap(fRecvBuffer, fStaging);
      fRecvPos = 0;
      fRecvCount = static_cast<int32_t>(whole);
    } else {
      // Frames that nobody takes must not run the count past 32 bits.
      if (whole > static_cast<size_t>(std::numeric_limits<int32_t>::max() - fRecvCount))
        RaiseConnectionLost();
      if (fRecvPos > 0) {
        std::memmove(fRecvBuffer.data(), fRecvBuffer.data() + fRecvPos,
                     static_cast<size_t>(fRecvCount));
        fRecvPos = 0;
      }
      Reserve(fRecvBuffer, static_cast<size_t>(fRecvCount) + whole);
      std::memcpy(fRecvBuffer.data() + fRecvCount, fStaging.data(), whole);
      fRecvCount += static_cast<int32_t>(whole);
    }
    fStaging.clear();
    whole = 0;
    SetEventHandle(fMessagesAvailable);
  };
  try {
    ReaderStarted();
    const TQZIncomingMessageWaitHelper helper = CreateWaitHelper();
    while (!Terminated()) {
      const auto outcome = helper.Wait(fTimeout);
      if (outcome == TQZIncomingMessageWaitHelper::woStop) break;
      if (outcome == TQZIncomingMessageWaitHelper::woFailed) RaiseConnectionLost();
      // The whole frames are counted as they come, so that a failure keeps those read before.
      DrainChannel(kRequestChannel, whole);
      DrainChannel(kNotificationChannel, whole);
      publish();
      if (!fDelivering.load(std::memory_order_acquire)) {
        WaitForHandle(fDeliver, kWaitInfinite);
        if (Terminated()) break;
      }
      CallHandler(false);
    }
  } catch (...) {
    try {
      throw;
    } catch (EQZException& e) {
      ForgetSender(e);
    } catch (...) {
    }
    try {
      publish();
    } catch (...) {  // the frames read before the failure are lost with the connection
    }
    Fail(false);
  }
}

void TQZMessageTransport::Fail(bool fromWriter) {
  if (fromWriter) fWriterFailed.store(true, std::memory_order_release);
  {
    std::lock_guard lock(fRecvLock);
    fBroken.store(true, std::memory_order_release);
    // Wakes a waiting receiver, which then finds the buffer empty and fails.
    SetEventHandle(fMessagesAvailable);
  }
  ChannelBroken();
  if (!Terminated()) CallHandler(true);
}

bool TQZMessageTransport::CanRead(bool notification) {
  if (!fThreaded) return RawDataAvailable(notification);
  std::lock_guard lock(fRecvLock);
  return fRecvCount > 0;
}

void TQZMessageTransport::ReceiveMessage(TQZMessageSink message, bool notification) {
  if (!fThreaded) {
    ReceiveDirect(message, notification);
    return;
  }
  for (;;) {
    if (WaitForHandle(fMessagesAvailable, kWaitInfinite) != wrSignaled) RaiseConnectionLost();
    std::lock_guard lock(fRecvLock);
    if (fRecvCount == 0) {
      // A broken transport reports itself by an empty buffer; otherwise another receiver
      // took the frame first and the event has been reset.
      if (fBroken.load(std::memory_order_acquire)) RaiseConnectionLost();
      continue;
    }
    const uint8_t* frame = fRecvBuffer.data() + fRecvPos;
    const int32_t length = GetLength(frame);
    const int32_t remaining = fRecvCount - (length + 4);
    if (remaining < 0) RaiseConnectionLost();
    if (message)
      std::memcpy(message.Code(message.Data, length), frame + 4, static_cast<size_t>(length));
    fRecvCount = remaining;
    if (remaining == 0) {
      fRecvPos = 0;
      if (!fBroken.load(std::memory_order_acquire)) ResetEventHandle(fMessagesAvailable);
    } else {
      fRecvPos += length + 4;
    }
    return;
  }
}

void TQZMessageTransport::SendReceive(TQZConstBytePtr request, int32_t size,
                                      TQZMessageSink response) {
  CheckSendSize(size);
  if (!fThreaded) {
    SendReceiveDirect(request, size, response);
    return;
  }
  SendBuffered(request, size, kRequestChannel);
  ReceiveMessage(response, kRequestChannel);
}

void TQZMessageTransport::StartDelivery() {
  if (!fReader) return;
  fDelivering.store(true, std::memory_order_release);
  SetEventHandle(fDeliver);
}

// ---- threads

TQZIncomingMessageWaitHelper TQZMessageTransport::CreateWaitHelper() {
  return TQZIncomingMessageWaitHelper({fArrivalHandle}, fStop, fFurtherHandles);
}

void TQZMessageTransport::SetWaitHandles(TQZHandle arrival, std::vector<TQZHandle> further) {
  fArrivalHandle = arrival;
  fFurtherHandles = std::move(further);
  if (fReader && !fReaderStarted.exchange(true)) fReader->Start();
}

void TQZMessageTransport::StopThreads() noexcept {
  if (fStopped.exchange(true, std::memory_order_acq_rel)) return;
  fTerminated.store(true, std::memory_order_release);
  if (fStop) SetEventHandle(fStop);
  if (fWriter) {
    SetEventHandle(fSendPending);
    fWriter->WaitFor();
  }
  if (fReader) {
    SetEventHandle(fDeliver);
    fReader->WaitFor();
  }
  if (fMessagesAvailable) {
    std::lock_guard lock(fRecvLock);
    fBroken.store(true, std::memory_order_release);
    SetEventHandle(fMessagesAvailable);
  }
}

}  // namespace qz
