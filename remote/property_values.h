// Batched property reads (RequestPropertyValues: owner -4, object -4, method 7): one request
// carries a tree of property selectors, the server walks the object graph from a root object,
// calls every selected getter through the normal invokers and answers all their replies as
// one stream of chunks (docs/remote.md, "Batched property reads").
//
// The getters' replies are caught by an intercepting session and transport: each would-be
// reply is appended to the outer reply as a chunk (its 20-byte header stripped), or copied
// into a capture buffer when the walk needs the value itself (a count, an interface).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/base/object.h"
#include "core/text/format.h"
#include "remote/message_data.h"
#include "remote/session.h"
#include "remote/transport_intf.h"

namespace qz {

// Selector codes besides getter method ids (0 and up; 5 is the object's identity).
inline constexpr int32_t SelectSelf = -1;       // (owner, object, interface id) of the object
inline constexpr int32_t SelectItems = -2;      // all items of a list
inline constexpr int32_t SelectItemRange = -3;  // a range of items of a list
inline constexpr int32_t SelectInterface = -4;  // an interface-valued property
inline constexpr int32_t SelectCast = -5;       // the object through another interface

inline constexpr int32_t PropertyValuesRequestSize = 36;  // the root object identifier at 32
inline constexpr int32_t PropertyValuesGetterSize = 32;   // a getter's request
inline constexpr int32_t PropertyValuesItemSize = 40;     // an item getter: int64 index at 32
// Selector lists nested deeper than this are refused (a request cannot exhaust the stack).
inline constexpr int32_t MaxPropertySelectorDepth = 64;

inline constexpr TQZMessage<2> SRangeLeftAboveRight =
    "The left bound of range [%d; %d] has been set higher than the right one";
inline constexpr TQZMessage<2> SRangeNegative = "Range bounds [%d; %d] are negative";
inline constexpr TQZMessage<4> SRangeNotAllowed =
    "Range bounds [%d; %d] are not in the range of allowable values [%d; %d]";
inline constexpr TQZMessage<3> SValueNotAllowed =
    "Value %d is not in the range of allowable values [%d; %d]";
inline constexpr std::string_view SMethodNotProvided = "This method implementation is not provided";
inline constexpr TQZMessage<1> SUnknownPropertySelector = "Unknown property selector %d";
inline constexpr TQZMessage<1> SPropertySelectorsTooDeep =
    "Property selectors nested deeper than %d levels";
inline constexpr TQZMessage<1> SCapturedReplyTooShort =
    "Captured getter reply of %d bytes holds no value";

// ---------------------------------------------------------------------------------------
// What sends the getters' replies during a walk: each message loses its 20-byte header and
// goes, as int32 length and bytes, into the outer reply, or into the capture buffer while one
// is set.
class TQZInterceptSendMessageTransport final
    : public TQZImplements<TQZInterfacedObject, IQZBaseMessageTransport> {
  QZ_CLASS(TQZInterceptSendMessageTransport, TQZInterfacedObject)

 public:
  explicit TQZInterceptSendMessageTransport(TQZMessageDynamicData& outer) noexcept
      : fOuter(outer) {}

  // IQZBaseMessageTransport
  bool AsyncProcessing() override { return false; }
  // Raises "This method implementation is not provided".
  bool ConnectionClosed() override;
  void SendMessage(TQZConstBytePtr data, int32_t size, bool notification) override;

  void SetCapture(std::vector<uint8_t>* buffer) noexcept { fCapture = buffer; }
  std::vector<uint8_t>* Capture() const noexcept { return fCapture; }

 private:
  TQZMessageDynamicData& fOuter;
  std::vector<uint8_t>* fCapture = nullptr;
};

// The session as the invokers of a walk see it: everything goes to the real session but the
// sending, which goes to the intercepting transport.
class TQZInterceptSession final : public IQZSession {
 public:
  TQZInterceptSession(TQZSession& session, TQZMessageDynamicData& outer);
  ~TQZInterceptSession() = default;
  TQZInterceptSession(const TQZInterceptSession&) = delete;
  TQZInterceptSession& operator=(const TQZInterceptSession&) = delete;

  TQZSession& Session() const noexcept { return fSession; }
  TQZInterceptSendMessageTransport& Transport() const noexcept { return *fTransport; }
  void SetCapture(std::vector<uint8_t>* buffer) noexcept { fTransport->SetCapture(buffer); }
  void ClearCapture() noexcept { fTransport->SetCapture(nullptr); }

  // IQZSession
  TQZRemoteObjectRef GetRemoteObjectId(IUnknown* obj, int32_t interfaceId, bool release) override {
    return fSession.GetRemoteObjectId(obj, interfaceId, release);
  }
  Ref<IUnknown> GetObjectProxy(TQZRemoteObjectRef ref, int32_t interfaceId) override {
    return fSession.GetObjectProxy(ref, interfaceId);
  }
  int32_t ReleaseInvoker(TQZRemoteInvoker& invoker, int32_t count) override {
    return fSession.ReleaseInvoker(invoker, count);
  }
  Ref<TQZMessageDynamicData> GetDynamicData() override { return fSession.GetDynamicData(); }
  void SendMessage(TQZMessageDynamicData& message) override {
    fTransport->SendMessage(message.Data(), message.DataSize(), false);
  }
  void SendMessage(const uint8_t* data, int32_t size, bool notification) override {
    fTransport->SendMessage(data, size, notification);
  }

 private:
  TQZSession& fSession;
  Ref<TQZInterceptSendMessageTransport> fTransport;
};

// ---------------------------------------------------------------------------------------
// Serving: the session service of owner -4. Errors of a getter, an invalid object identifier,
// a refused cast and the range errors abort the request (the caller gets one exception).
void ServePropertyValues(TQZSession& session, TQZMessageDynamicData& request);
// Registers ServePropertyValues as the host's service of owner -4.
void RegisterPropertyValuesService(TQZSessionHost& host);

// ---------------------------------------------------------------------------------------
// The client side in C++: a selector list and the request that sends it.
class TQZPropertySelectors {
 public:
  // A getter (no arguments) of the current object; GetObjectId_MethodID for its identity.
  TQZPropertySelectors& Getter(int32_t methodId);
  // The current object's reference.
  TQZPropertySelectors& Self();
  // All items of a list; each item's getter reply (simple) or the selectors applied to it.
  TQZPropertySelectors& Items(int32_t countGetter, int32_t itemGetter);
  TQZPropertySelectors& Items(int32_t countGetter, int32_t itemGetter,
                              const TQZPropertySelectors& each);
  // Items start … end - 1 of a list.
  TQZPropertySelectors& ItemRange(int32_t countGetter, int32_t itemGetter, int64_t start,
                                  int64_t end);
  TQZPropertySelectors& ItemRange(int32_t countGetter, int32_t itemGetter, int64_t start,
                                  int64_t end, const TQZPropertySelectors& each);
  // The selectors applied to the object an interface getter answers.
  TQZPropertySelectors& Interface(int32_t getter, const TQZPropertySelectors& nested);
  // The selectors applied to the current object through another interface.
  TQZPropertySelectors& Cast(int32_t interfaceId, bool ignoreCastError,
                             const TQZPropertySelectors& nested);

  int32_t Count() const noexcept { return fCount; }
  // The list's wire form: int32 count, then the selectors.
  std::vector<uint8_t> Bytes() const;

 private:
  template <class T>
  void Put(T v);
  void Append(const TQZPropertySelectors& nested);

  int32_t fCount = 0;
  std::vector<uint8_t> fBody;
};

// Sends the selectors for the peer's object rootObjectId (an object of the peer's host) and
// answers the reply, its chunk stream from position 0 of its dynamic area.
Ref<TQZMessageDynamicData> RequestPropertyValues(TQZSession& session, int32_t rootObjectId,
                                                 const TQZPropertySelectors& selectors);

// Reads a chunk stream: every chunk as a reply of its getter (a Response with the outer
// reply's ProcessID, ThreadID and MessageID, StaticDataSize 20, the chunk as its body).
class TQZPropertyValuesReader {
 public:
  explicit TQZPropertyValuesReader(TQZMessageDynamicData& reply);
  // False at the end of the stream.
  bool Next();
  // The current chunk as a received reply message (its reader sets its StaticDataSize).
  TQZMessageDynamicData& Reply() const noexcept { return *fChunk; }
  int32_t Size() const noexcept { return fSize; }
  // The current chunk's int32 or int64 at a body offset (a count chunk, a range chunk).
  int32_t Int32(int32_t offset = 0) const;
  int64_t Int64(int32_t offset = 0) const;

 private:
  TQZMessageDynamicData& fReply;
  int32_t fPosition = 0;
  int32_t fSize = 0;
  Ref<TQZMessageDynamicData> fChunk;
};

}  // namespace qz
