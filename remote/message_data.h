// The remote message (TQZMessageDynamicData, unit QZ_RemoteMessageData): one binary message of
// the remote interface protocol, with its typed writers and readers.
//
// Layout (docs/remote.md): a header of 20 bytes (32 for requests and notifications), the
// parameter area of fixed slots up to StaticDataSize, then the dynamic area where values of
// variable size are appended in slot order. A slot of a variable-size value holds its position
// in the dynamic area, counted from StaticDataSize. All integers are little-endian; nothing is
// aligned.
//
// Safety: every read is checked against the message's size before anything is allocated or
// copied (a string's length, an array's count times the fewest bytes of one element, a
// variant's type), so a message from a peer, however damaged, raises a clean error and never
// reads outside its bytes. A message filled from the wire (AssignReceived) keeps its size:
// asking for a parameter area beyond its end raises instead of growing it.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/base/object.h"
#include "core/text/format.h"
#include "core/values/variant.h"
#include "remote/message_intf.h"
#include "remote/message_types.h"
#include "remote/object_ids.h"

namespace qz {

static_assert(std::endian::native == std::endian::little,
              "the remote codec writes the host's integers as they stand");

// ---------------------------------------------------------------------------------------
// Header.
inline constexpr uint16_t MessageSignature = 0x5A51;  // the bytes "QZ"

enum TQZMessageType : uint8_t {
  mtRequest = 0,
  mtResponse = 1,
  mtNotification = 2,  // a one-way request: no reply
  mtException = 3,
  mtRemoveThread = 4,
};

inline constexpr int32_t CommonHeaderSize = 20;
inline constexpr int32_t RequestHeaderSize = 32;

// Field offsets.
inline constexpr int32_t SignatureOffset = 0;
inline constexpr int32_t MessageTypeOffset = 2;
inline constexpr int32_t ProcessIDOffset = 4;
inline constexpr int32_t ThreadIDOffset = 8;
inline constexpr int32_t MessageIDOffset = 16;
inline constexpr int32_t ObjectOwnerIDOffset = 20;
inline constexpr int32_t ObjectIDOffset = 24;
inline constexpr int32_t MethodIDOffset = 28;

// 32 for requests and notifications, 20 for responses and exceptions, 0 otherwise.
constexpr int32_t MessageHeaderSize(uint8_t type) noexcept {
  return type == mtRequest || type == mtNotification ? RequestHeaderSize
         : type == mtResponse || type == mtException ? CommonHeaderSize
                                                     : 0;
}

inline constexpr int32_t MaxMessageSize = 2147483647;

// Code pages of string records.
inline constexpr uint16_t CP_UTF8 = 65001;
inline constexpr uint16_t CP_UTF16 = 1200;

// ---------------------------------------------------------------------------------------
// Interface references: int32 owner, int32 object; (-1, -1) is nil. Bit 31 of the object
// identifier is the release flag (the receiver takes over one reference).
struct TQZRemoteObjectRef {
  int32_t OwnerID = -1;
  int32_t ObjectID = -1;

  bool IsNull() const noexcept { return ObjectID < 0 && OwnerID < 0; }
  bool operator==(const TQZRemoteObjectRef&) const = default;
};
inline constexpr TQZRemoteObjectRef NullRemoteObject{};

// Turns interfaces into references and back: the session's GetRemoteObjectId (export under
// a declared interface id, with or without the release flag) and GetObjectProxy.
class TQZRemoteResolver {
 public:
  virtual TQZRemoteObjectRef GetRemoteObjectId(IUnknown* obj, int32_t interfaceId,
                                               bool release) = 0;
  virtual Ref<IUnknown> GetObjectProxy(TQZRemoteObjectRef ref, int32_t interfaceId) = 0;

 protected:
  ~TQZRemoteResolver() = default;
};

// ---------------------------------------------------------------------------------------
// Texts.
inline constexpr std::string_view SMessageSizeNegative = "Message size cannot be negative";
inline constexpr std::string_view SMessageSizeIncrementNegative =
    "Message size increment cannot be negative";
inline constexpr std::string_view SMaximumMessageSizeExceeded = "Maximum message size exceeded";
inline constexpr std::string_view SUnsupportedArgumentType = "Unsupported argument type";
inline constexpr TQZMessage<1> SUnsupportedCodePage =
    "The string has unsupported codepage %d. Only UTF-8 and UTF-16 are supported.";
inline constexpr TQZMessage<3> SMessageDataOutOfBounds =
    "Message data out of bounds: %d bytes at position %d of %d bytes";
inline constexpr TQZMessage<2> SMessageShorterThanParameters =
    "Message of %d bytes is shorter than its parameter area of %d bytes";
inline constexpr TQZMessage<1> SInvalidUtf16Length = "UTF-16 string of odd byte length %d";
inline constexpr TQZMessage<1> SInvalidElementCount =
    "Array element count %d exceeds the message data";
inline constexpr std::string_view SInvalidMessageSignature = "Invalid message signature";
inline constexpr TQZMessage<1> SInvalidMessageType = "Invalid message type %d";
inline constexpr TQZMessage<2> SValueNotInRange =
    "%d value is not in the range of allowable values %s";

// The factory (remote/message_factory.h).
class TQZBaseRemoteMessage;

// ---------------------------------------------------------------------------------------
// The message buffer. Reference counted; a buffer from a factory goes back to the factory's
// pool when its last reference goes. Fixed-size values are read and written in place
// (GetSlot/SetSlot, Read/Write); every append answers the value's position.
class TQZMessageDynamicDataBase : public TCustomInterfacedObject {
  QZ_CLASS(TQZMessageDynamicDataBase, TCustomInterfacedObject)

 public:
  // The buffer counts its own references: its last release hands it back to its factory.
  int32_t AddRef() noexcept override { return fRefs.fetch_add(1, std::memory_order_relaxed) + 1; }
  int32_t Release() noexcept override;

 protected:
  TQZMessageDynamicDataBase() noexcept = default;
  ~TQZMessageDynamicDataBase() override = default;
  // At the last release: back to the factory, or freed.
  virtual void LastReleased() noexcept = 0;

 private:
  std::atomic<int32_t> fRefs{0};
};

class TQZMessageDynamicData final
    : public TImplements<TQZMessageDynamicDataBase, IQZMessageDynamicData> {
  QZ_CLASS(TQZMessageDynamicData, TQZMessageDynamicDataBase)

 public:
  // A buffer of DataSize 0 that no factory owns (freed at its last release).
  TQZMessageDynamicData() noexcept = default;

  // ---- IQZMessageDynamicData
  uint8_t* GetData() override { return fData; }
  int32_t get_DataSize() override { return fDataSize; }
  void set_DataSize(int32_t value) override;
  int32_t get_StaticDataSize() override { return fStaticDataSize; }
  void set_StaticDataSize(int32_t value) override;
  bool IsSignatureValid() override;
  uint8_t get_MessageType() override;
  int32_t get_ProcessID() override;
  uint64_t get_ThreadID() override;
  int32_t get_MessageID() override;
  int32_t WriteValue(const void* data, int32_t size) override;
  int32_t WriteAnsiChar(char value) override;
  int32_t WriteWideChar(char16_t value) override;
  int32_t WriteAnsiString(std::string_view value, uint16_t codePage = CP_UTF8) override;
  int32_t WriteString(std::string_view value) override;
  int32_t WriteUtf16(std::u16string_view value) override;
  int32_t WriteVariant(const Variant& value) override;
  // The readers never change the message (the interface's forms call the const ones).
  int32_t ReadBytes(int32_t position, void* data, int32_t size) override {
    return std::as_const(*this).ReadBytes(position, data, size);
  }
  int32_t ReadAnsiChar(int32_t position, char& value) override {
    return std::as_const(*this).ReadAnsiChar(position, value);
  }
  int32_t ReadWideChar(int32_t position, char16_t& value) override {
    return std::as_const(*this).ReadWideChar(position, value);
  }
  int32_t ReadString(int32_t position, std::string& value) override {
    return std::as_const(*this).ReadString(position, value);
  }
  int32_t ReadUtf16(int32_t position, std::u16string& value) override {
    return std::as_const(*this).ReadUtf16(position, value);
  }
  int32_t ReadVariant(int32_t position, Variant& value) override {
    return std::as_const(*this).ReadVariant(position, value);
  }
  int32_t ReadBytes(int32_t position, void* data, int32_t size) const;
  int32_t ReadAnsiChar(int32_t position, char& value) const;
  int32_t ReadWideChar(int32_t position, char16_t& value) const;
  int32_t ReadString(int32_t position, std::string& value) const;
  int32_t ReadUtf16(int32_t position, std::u16string& value) const;
  int32_t ReadVariant(int32_t position, Variant& value) const;

  // ---- Non-virtual forms of the accessors
  const uint8_t* Data() const noexcept { return fData; }
  int32_t DataSize() const noexcept { return fDataSize; }
  int32_t StaticDataSize() const noexcept { return fStaticDataSize; }
  int32_t Capacity() const noexcept { return fCapacity; }
  // Bytes of the dynamic area (0 when StaticDataSize lies beyond DataSize).
  int32_t DynamicSize() const noexcept {
    return fDataSize > fStaticDataSize ? fDataSize - fStaticDataSize : 0;
  }
  // Whether the message was filled from the wire.
  bool Received() const noexcept { return fReceived; }

  // Fills the message with bytes that arrived (DataSize = size, StaticDataSize 0) and marks
  // it received: a parameter area beyond its end raises. size above MaxReceivedMessageSize
  // raises "Maximum message size exceeded".
  void AssignReceived(const void* data, int32_t size);
  // Back to an empty message being built (DataSize and StaticDataSize 0).
  void Reset() noexcept {
    fDataSize = fStaticDataSize = 0;
    fReceived = false;
  }

  // ---- Header
  // Signature, type, reserved byte 0, target and method (ProcessID, ThreadID and MessageID
  // are the session's); grows the message to the request header when shorter.
  void WriteRequestHeader(uint8_t type, int32_t ownerId, int32_t objectId, int32_t methodId);
  // Signature, type and the three fields a reply repeats from its request.
  void WriteReplyHeader(uint8_t type, int32_t processId, uint64_t threadId, int32_t messageId);
  void SetProcessID(int32_t value) { SetSlot(ProcessIDOffset, value); }
  void SetThreadID(uint64_t value) { SetSlot(ThreadIDOffset, value); }
  void SetMessageID(int32_t value) { SetSlot(MessageIDOffset, value); }
  int32_t ObjectOwnerID() const { return GetSlot<int32_t>(ObjectOwnerIDOffset); }
  int32_t ObjectID() const { return GetSlot<int32_t>(ObjectIDOffset); }
  int32_t MethodID() const { return GetSlot<int32_t>(MethodIDOffset); }
  // Checks a message that arrived: the signature, a known type and a size that holds the
  // type's header; raises otherwise.
  void CheckReceivedHeader() const;

  // ---- Slots (absolute offsets from the message start, checked against DataSize)
  template <class T>
  requires std::is_trivially_copyable_v<T> T GetSlot(int32_t offset)
  const {
    T v;
    std::memcpy(&v, SlotPtr(offset, sizeof(T)), sizeof(T));
    return v;
  }
  template <class T>
  requires std::is_trivially_copyable_v<T>
  void SetSlot(int32_t offset, const T& v) {
    std::memcpy(SlotPtr(offset, sizeof(T)), &v, sizeof(T));
  }
  TQZRemoteObjectRef GetSlotRef(int32_t offset) const {
    return {GetSlot<int32_t>(offset), GetSlot<int32_t>(offset + 4)};
  }
  void SetSlotRef(int32_t offset, TQZRemoteObjectRef ref) {
    SetSlot(offset, ref.OwnerID);
    SetSlot(offset + 4, ref.ObjectID);
  }
  // The pointer to size bytes at offset; raises when they are not all inside the message.
  uint8_t* SlotPtr(int32_t offset, size_t size) const;

  // ---- Fixed-size values of the dynamic area
  template <class T>
  requires std::is_trivially_copyable_v<T> int32_t Write(const T& v) {
    const int32_t at = Append(sizeof(T));
    std::memcpy(fData + at, &v, sizeof(T));
    return at - fStaticDataSize;
  }
  template <class T>
  requires std::is_trivially_copyable_v<T> int32_t Read(int32_t position, T& v)
  const {
    std::memcpy(&v, DynamicPtr(position, sizeof(T)), sizeof(T));
    return position + static_cast<int32_t>(sizeof(T));
  }
  int32_t WriteRef(TQZRemoteObjectRef ref) {
    Write(ref.OwnerID);
    return Write(ref.ObjectID) - 4;
  }
  int32_t ReadRef(int32_t position, TQZRemoteObjectRef& ref) const {
    position = Read(position, ref.OwnerID);
    return Read(position, ref.ObjectID);
  }
  // An array's element count (range-checked to 32 bits first).
  int32_t WriteCount(int64_t count);
  // Reads an array's element count: raises when it is negative or when count elements of
  // at least minElementSize bytes each cannot fit in what remains of the message.
  int32_t ReadCount(int32_t position, int32_t minElementSize, int32_t& count) const;
  // The pointer to size bytes at a position of the dynamic area; raises when they are not all
  // inside the message.
  const uint8_t* DynamicPtr(int32_t position, size_t size) const;

  // Grows DataSize by increment (checked) and answers the old DataSize (absolute offset).
  int32_t Append(int32_t increment);
  // The capacity the buffer takes when it must hold size bytes: twice the size, at least 60,
  // and 2,147,483,647 from 1,073,741,824 on.
  static int32_t GrowCapacity(int32_t size) noexcept;

  ~TQZMessageDynamicData() override;

 private:
  friend class TQZBaseRemoteMessage;
  void LastReleased() noexcept override;
  void Reserve(int32_t size);
  [[noreturn]] void RaiseError(std::string_view message) const;
  [[noreturn]] void RaiseOutOfBounds(int64_t position, size_t size) const;
  int32_t AppendStringHeader(int32_t length, uint16_t codePage);

  uint8_t* fData = nullptr;
  int32_t fCapacity = 0;
  int32_t fDataSize = 0;
  int32_t fStaticDataSize = 0;
  bool fReceived = false;
  Ref<TQZBaseRemoteMessage> fFactory;  // while handed out by a factory
};

// A new buffer that no factory owns.
Ref<TQZMessageDynamicData> NewMessageData();
// The buffer behind a message interface (every message of the program is one); raises
// EInvalidCast for another implementation.
TQZMessageDynamicData& MessageDataOf(IQZMessageDynamicData* message);

// ---------------------------------------------------------------------------------------
// Values that hold interfaces.

// Writes a variant; an interface variant (type 13) is followed by the reference the resolver
// gives for IUnknown (nil without resolver). Answers the variant's position.
// The reference carries the release flag when release is set (an invoker's result).
int32_t WriteVariantValue(TQZMessageDynamicData& message, const Variant& value,
                          TQZRemoteResolver* resolver, bool release = false);
// Reads a variant; the reference behind an interface variant is resolved for IUnknown (nil
// without resolver). Answers the next position.
int32_t ReadVariantValue(const TQZMessageDynamicData& message, int32_t position, Variant& value,
                         TQZRemoteResolver* resolver);

// The count of a list or array to be sent: raises "%d value is not in the range of allowable
// values %s" (with "Integer") outside the 32-bit range.
int32_t RemoteArgumentRangeCheck(int64_t value);

}  // namespace qz
