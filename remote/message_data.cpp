#include "remote/message_data.h"

#include <algorithm>

#include "core/errors/except_utils.h"
#include "core/text/strutils.h"
#include "remote/message_factory.h"

namespace qz {

namespace {

// Whether text is well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool IsWellFormedUtf8(const uint8_t* p, size_t n) noexcept {
  size_t i = 0;
  while (i < n) {
    const uint8_t c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (n - i < len || p[i + 1] < lo || p[i + 1] > hi) return false;
    for (size_t k = 2; k < len; ++k)
      if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
    i += len;
  }
  return true;
}

// UTF-8 bytes of the wire as the program's text: ill-formed runs become U+FFFD.
void Utf8Text(const uint8_t* p, size_t n, std::string& out) {
  if (IsWellFormedUtf8(p, n)) {
    out.assign(reinterpret_cast<const char*>(p), n);
  } else {
    out = Utf16ToUtf8(Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(p), n)));
  }
}

void Utf16Units(const uint8_t* p, size_t units, std::u16string& out) {
  out.resize(units);
  if (units) std::memcpy(out.data(), p, units * 2);
}

void Utf16Text(const uint8_t* p, size_t units, std::string& out) {
  out.resize(units);
  for (size_t i = 0; i < units; ++i) {
    const uint16_t u = static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8));
    if (u >= 0x80) {  // not plain ASCII: the general conversion (unpaired surrogates -> U+FFFD)
      std::u16string units16;
      Utf16Units(p, units, units16);
      out = Utf16ToUtf8(units16);
      return;
    }
    out[i] = static_cast<char>(u);
  }
}

template <class T>
T Load(const uint8_t* p) noexcept {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Lifetime

int32_t TQZMessageDynamicDataBase::Release() noexcept {
  const int32_t n = fRefs.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (n == 0) LastReleased();
  return n;
}

TQZMessageDynamicData::~TQZMessageDynamicData() { delete[] fData; }

void TQZMessageDynamicData::LastReleased() noexcept {
  if (!fFactory) {
    delete this;
    return;
  }
  // The factory may go with this reference; it frees or pools the buffer first.
  Ref<TQZBaseRemoteMessage> factory = std::move(fFactory);
  factory->Recycle(this);
}

Ref<TQZMessageDynamicData> NewMessageData() { return Make<TQZMessageDynamicData>(); }

TQZMessageDynamicData& MessageDataOf(IQZMessageDynamicData* message) {
  auto* data = dynamic_cast<TQZMessageDynamicData*>(message);
  if (!data) CreateErrorOfClass("Invalid type cast", ExceptClassOf<EInvalidCast>)->Raise();
  return *data;
}

// ---------------------------------------------------------------------------------------
// Errors

void TQZMessageDynamicData::RaiseError(std::string_view message) const {
  CreateNamedSenderError(StaticClass(), message)->Raise();
}

void TQZMessageDynamicData::RaiseOutOfBounds(int64_t position, size_t size) const {
  CreateNamedSenderErrorFmt(StaticClass(), SMessageDataOutOfBounds,
                            {static_cast<int64_t>(size), position, DynamicSize()})
      ->Raise();
}

// ---------------------------------------------------------------------------------------
// Size and growth

int32_t TQZMessageDynamicData::GrowCapacity(int32_t size) noexcept {
  if (size >= 1073741824) return MaxMessageSize;
  return std::max(60, 2 * size);
}

void TQZMessageDynamicData::Reserve(int32_t size) {
  if (size <= fCapacity) return;
  const int32_t capacity = GrowCapacity(size);
  auto* data = new uint8_t[static_cast<size_t>(capacity)];
  if (fDataSize > 0) std::memcpy(data, fData, static_cast<size_t>(fDataSize));
  delete[] fData;
  fData = data;
  fCapacity = capacity;
}

int32_t TQZMessageDynamicData::Append(int32_t increment) {
  if (increment < 0) RaiseError(SMessageSizeIncrementNegative);
  if (increment > MaxMessageSize - fDataSize) RaiseError(SMaximumMessageSizeExceeded);
  Reserve(fDataSize + increment);
  const int32_t at = fDataSize;
  fDataSize += increment;
  return at;
}

void TQZMessageDynamicData::set_DataSize(int32_t value) {
  if (value < 0) RaiseError(SMessageSizeNegative);
  Reserve(value);
  // New bytes are zero: a pooled buffer never shows an earlier message's bytes.
  if (value > fDataSize) std::memset(fData + fDataSize, 0, static_cast<size_t>(value - fDataSize));
  fDataSize = value;
}

void TQZMessageDynamicData::set_StaticDataSize(int32_t value) {
  if (value < 0) RaiseError(SMessageSizeNegative);
  if (value > fDataSize) {
    if (fReceived) {
      CreateNamedSenderErrorFmt(StaticClass(), SMessageShorterThanParameters, {fDataSize, value})
          ->Raise();
    }
    set_DataSize(value);
  }
  fStaticDataSize = value;
}

void TQZMessageDynamicData::AssignReceived(const void* data, int32_t size) {
  if (size < 0) RaiseError(SMessageSizeNegative);
  if (size > MaxReceivedMessageSize) RaiseError(SMaximumMessageSizeExceeded);
  fDataSize = fStaticDataSize = 0;
  Reserve(size);
  if (size) std::memcpy(fData, data, static_cast<size_t>(size));
  fDataSize = size;
  fReceived = true;
}

uint8_t* TQZMessageDynamicData::SlotPtr(int32_t offset, size_t size) const {
  if (offset < 0 || static_cast<int64_t>(offset) + static_cast<int64_t>(size) > fDataSize) {
    CreateNamedSenderErrorFmt(StaticClass(), SMessageDataOutOfBounds,
                              {static_cast<int64_t>(size), offset, fDataSize})
        ->Raise();
  }
  return fData + offset;
}

const uint8_t* TQZMessageDynamicData::DynamicPtr(int32_t position, size_t size) const {
  if (position < 0 || static_cast<int64_t>(position) + static_cast<int64_t>(size) > DynamicSize())
    RaiseOutOfBounds(position, size);
  return fData + fStaticDataSize + position;
}

// ---------------------------------------------------------------------------------------
// Header

bool TQZMessageDynamicData::IsSignatureValid() {
  return fDataSize >= 2 && Load<uint16_t>(fData) == MessageSignature;
}

uint8_t TQZMessageDynamicData::get_MessageType() { return GetSlot<uint8_t>(MessageTypeOffset); }
int32_t TQZMessageDynamicData::get_ProcessID() { return GetSlot<int32_t>(ProcessIDOffset); }
uint64_t TQZMessageDynamicData::get_ThreadID() { return GetSlot<uint64_t>(ThreadIDOffset); }
int32_t TQZMessageDynamicData::get_MessageID() { return GetSlot<int32_t>(MessageIDOffset); }

void TQZMessageDynamicData::WriteRequestHeader(uint8_t type, int32_t ownerId, int32_t objectId,
                                               int32_t methodId) {
  if (fDataSize < RequestHeaderSize && !fReceived) set_DataSize(RequestHeaderSize);
  SetSlot(SignatureOffset, MessageSignature);
  SetSlot(MessageTypeOffset, type);
  SetSlot<uint8_t>(MessageTypeOffset + 1, 0);
  SetSlot(ObjectOwnerIDOffset, ownerId);
  SetSlot(ObjectIDOffset, objectId);
  SetSlot(MethodIDOffset, methodId);
}

void TQZMessageDynamicData::WriteReplyHeader(uint8_t type, int32_t processId, uint64_t threadId,
                                             int32_t messageId) {
  if (fDataSize < CommonHeaderSize && !fReceived) set_DataSize(CommonHeaderSize);
  SetSlot(SignatureOffset, MessageSignature);
  SetSlot(MessageTypeOffset, type);
  SetSlot<uint8_t>(MessageTypeOffset + 1, 0);
  SetSlot(ProcessIDOffset, processId);
  SetSlot(ThreadIDOffset, threadId);
  SetSlot(MessageIDOffset, messageId);
}

void TQZMessageDynamicData::CheckReceivedHeader() const {
  if (fDataSize < CommonHeaderSize) {
    CreateNamedSenderErrorFmt(StaticClass(), SMessageShorterThanParameters,
                              {fDataSize, CommonHeaderSize})
        ->Raise();
  }
  if (Load<uint16_t>(fData) != MessageSignature) RaiseError(SInvalidMessageSignature);
  const uint8_t type = fData[MessageTypeOffset];
  if (type > mtRemoveThread)
    CreateNamedSenderErrorFmt(StaticClass(), SInvalidMessageType, {type})->Raise();
  if (fDataSize < MessageHeaderSize(type)) {
    CreateNamedSenderErrorFmt(StaticClass(), SMessageShorterThanParameters,
                              {fDataSize, MessageHeaderSize(type)})
        ->Raise();
  }
}

// ---------------------------------------------------------------------------------------
// Writers

int32_t TQZMessageDynamicData::WriteValue(const void* data, int32_t size) {
  const int32_t at = Append(size);
  if (size) std::memcpy(fData + at, data, static_cast<size_t>(size));
  return at - fStaticDataSize;
}

int32_t TQZMessageDynamicData::WriteAnsiChar(char value) {
  const auto b = static_cast<uint8_t>(value);
  return Write<uint16_t>(b < 0x80 ? b : 0xFFFD);
}

int32_t TQZMessageDynamicData::WriteWideChar(char16_t value) {
  return Write(static_cast<uint16_t>(value));
}

int32_t TQZMessageDynamicData::AppendStringHeader(int32_t length, uint16_t codePage) {
  if (length > MaxMessageSize - 6) RaiseError(SMaximumMessageSizeExceeded);
  const int32_t at = Append(6 + length);
  std::memcpy(fData + at, &length, 4);
  std::memcpy(fData + at + 4, &codePage, 2);
  return at;
}

int32_t TQZMessageDynamicData::WriteAnsiString(std::string_view value, uint16_t codePage) {
  if (value.empty()) return Write<int32_t>(0);
  if (value.size() > static_cast<size_t>(MaxMessageSize)) RaiseError(SMaximumMessageSizeExceeded);
  const int32_t at = AppendStringHeader(static_cast<int32_t>(value.size()), codePage);
  std::memcpy(fData + at + 6, value.data(), value.size());
  return at - fStaticDataSize;
}

int32_t TQZMessageDynamicData::WriteString(std::string_view value) {
  if (value.empty()) return Write<int32_t>(0);
  if (!IsAsciiText(value.data(), value.size())) return WriteUtf16(Utf8ToUtf16(value));
  if (value.size() > static_cast<size_t>(MaxMessageSize / 2))
    RaiseError(SMaximumMessageSizeExceeded);
  const int32_t at = AppendStringHeader(static_cast<int32_t>(2 * value.size()), CP_UTF16);
  uint8_t* p = fData + at + 6;
  for (char c : value) {
    *p++ = static_cast<uint8_t>(c);
    *p++ = 0;
  }
  return at - fStaticDataSize;
}

int32_t TQZMessageDynamicData::WriteUtf16(std::u16string_view value) {
  if (value.empty()) return Write<int32_t>(0);
  if (value.size() > static_cast<size_t>(MaxMessageSize / 2))
    RaiseError(SMaximumMessageSizeExceeded);
  const int32_t at = AppendStringHeader(static_cast<int32_t>(2 * value.size()), CP_UTF16);
  std::memcpy(fData + at + 6, value.data(), 2 * value.size());
  return at - fStaticDataSize;
}

int32_t TQZMessageDynamicData::WriteVariant(const Variant& value) {
  const TVarType type = value.VarType();
  uint8_t cell[8] = {};
  TVarType wireType = type;
  int stringForm = 0;  // 1: 8-bit record, 2: UTF-16 record
  switch (type) {
    case varEmpty:
    case varNull:
    case varUnknown:
      break;
    case varSmallint:
    case varWord: {
      const auto v = static_cast<uint16_t>(value.RawInt64());
      std::memcpy(cell, &v, 2);
      break;
    }
    case varInteger:
    case varLongWord:
    case varError: {
      const auto v = static_cast<uint32_t>(value.RawInt64());
      std::memcpy(cell, &v, 4);
      break;
    }
    case varSingle: {
      const auto v = static_cast<float>(value.RawDouble());
      std::memcpy(cell, &v, 4);
      break;
    }
    case varDouble:
    case varDate: {
      const double v = value.RawDouble();
      std::memcpy(cell, &v, 8);
      break;
    }
    case varCurrency:
    case varInt64:
    case varUInt64: {
      const int64_t v = value.RawInt64();
      std::memcpy(cell, &v, 8);
      break;
    }
    case varBoolean:
      cell[0] = value.RawBoolean() ? 1 : 0;
      break;
    case varShortInt:
    case varByte:
      cell[0] = static_cast<uint8_t>(value.RawInt64());
      break;
    case varString:
    case varUntypedText:
      wireType = varOleStr;
      stringForm = 1;
      break;
    case varOleStr:
    case varUString:
      wireType = varOleStr;
      stringForm = 2;
      break;
    default:
      RaiseError(SUnsupportedArgumentType);
  }
  if (fDataSize > MaxMessageSize - 10) RaiseError(SMaximumMessageSizeExceeded);
  const int32_t at = Append(10);
  const auto t = static_cast<int16_t>(wireType);
  std::memcpy(fData + at, &t, 2);
  std::memcpy(fData + at + 2, cell, 8);
  if (stringForm == 1) WriteAnsiString(value.RawString());
  if (stringForm == 2) WriteString(value.RawString());
  return at - fStaticDataSize;
}

int32_t TQZMessageDynamicData::WriteCount(int64_t count) {
  return Write<int32_t>(RemoteArgumentRangeCheck(count));
}

// ---------------------------------------------------------------------------------------
// Readers

int32_t TQZMessageDynamicData::ReadBytes(int32_t position, void* data, int32_t size) const {
  if (size < 0) RaiseError(SMessageSizeNegative);
  const uint8_t* p = DynamicPtr(position, static_cast<size_t>(size));
  if (size) std::memcpy(data, p, static_cast<size_t>(size));
  return position + size;
}

int32_t TQZMessageDynamicData::ReadAnsiChar(int32_t position, char& value) const {
  uint16_t unit;
  position = Read(position, unit);
  value = unit >= 128 ? '\x1A' : static_cast<char>(unit);
  return position;
}

int32_t TQZMessageDynamicData::ReadWideChar(int32_t position, char16_t& value) const {
  uint16_t unit;
  position = Read(position, unit);
  value = static_cast<char16_t>(unit);
  return position;
}

namespace {

// A string record at a position: its text bytes and code page (0 for an empty record).
struct TStringRecord {
  const uint8_t* Bytes = nullptr;
  int32_t Length = 0;
  uint16_t CodePage = 0;
  int32_t Next = 0;
};

}  // namespace

static TStringRecord LocateString(const TQZMessageDynamicData& m, int32_t position) {
  int32_t length;
  m.Read(position, length);
  if (length <= 0) return {nullptr, 0, 0, position + 4};
  uint16_t codePage;
  m.Read(position + 4, codePage);
  if (codePage != CP_UTF8 && codePage != CP_UTF16) {
    CreateNamedSenderErrorFmt(TQZMessageDynamicData::StaticClass(), SUnsupportedCodePage,
                              {codePage})
        ->Raise();
  }
  if (codePage == CP_UTF16 && (length & 1)) {
    CreateNamedSenderErrorFmt(TQZMessageDynamicData::StaticClass(), SInvalidUtf16Length, {length})
        ->Raise();
  }
  const uint8_t* bytes = m.DynamicPtr(position + 6, static_cast<size_t>(length));
  return {bytes, length, codePage, position + 6 + length};
}

int32_t TQZMessageDynamicData::ReadString(int32_t position, std::string& value) const {
  const TStringRecord r = LocateString(*this, position);
  if (r.CodePage == 0)
    value.clear();
  else if (r.CodePage == CP_UTF8)
    Utf8Text(r.Bytes, static_cast<size_t>(r.Length), value);
  else
    Utf16Text(r.Bytes, static_cast<size_t>(r.Length / 2), value);
  return r.Next;
}

int32_t TQZMessageDynamicData::ReadUtf16(int32_t position, std::u16string& value) const {
  const TStringRecord r = LocateString(*this, position);
  if (r.CodePage == 0) {
    value.clear();
  } else if (r.CodePage == CP_UTF16) {
    Utf16Units(r.Bytes, static_cast<size_t>(r.Length / 2), value);
  } else {
    value = Utf8ToUtf16(
        std::string_view(reinterpret_cast<const char*>(r.Bytes), static_cast<size_t>(r.Length)));
  }
  return r.Next;
}

int32_t TQZMessageDynamicData::ReadVariant(int32_t position, Variant& value) const {
  const uint8_t* p = DynamicPtr(position, 10);
  const auto type = static_cast<TVarType>(Load<uint16_t>(p));
  const uint8_t* cell = p + 2;
  const int32_t next = position + 10;
  switch (type) {
    case varEmpty:
      value = Variant();
      break;
    case varNull:
      value = Variant::Null();
      break;
    case varSmallint:
      value = Variant(Load<int16_t>(cell));
      break;
    case varWord:
      value = Variant(Load<uint16_t>(cell));
      break;
    case varInteger:
      value = Variant(Load<int32_t>(cell));
      break;
    case varLongWord:
      value = Variant(Load<uint32_t>(cell));
      break;
    case varSingle:
      value = Variant(Load<float>(cell));
      break;
    case varError:
      value = Variant::Error(Load<int32_t>(cell));
      break;
    case varDouble:
      value = Variant(Load<double>(cell));
      break;
    case varDate:
      value = Variant::Date(Load<double>(cell));
      break;
    case varCurrency:
      value = Variant(TCurrency{Load<int64_t>(cell)});
      break;
    case varInt64:
      value = Variant(Load<int64_t>(cell));
      break;
    case varUInt64:
      value = Variant(Load<uint64_t>(cell));
      break;
    case varBoolean:
      value = Variant(cell[0] != 0);
      break;
    case varShortInt:
      value = Variant(static_cast<int8_t>(cell[0]));
      break;
    case varByte:
      value = Variant(static_cast<uint8_t>(cell[0]));
      break;
    case varOleStr: {
      // Text sent as UTF-8 arrives as the 8-bit string kind, UTF-16 text as the Unicode kind.
      const TStringRecord r = LocateString(*this, next);
      std::string text;
      ReadString(next, text);
      value = Variant::String(std::move(text), r.CodePage == CP_UTF16 ? varUString : varString);
      return r.Next;
    }
    case varUnknown:
      value = Variant(Ref<IUnknown>());
      break;
    default:
      RaiseError(SUnsupportedArgumentType);
  }
  return next;
}

int32_t TQZMessageDynamicData::ReadCount(int32_t position, int32_t minElementSize,
                                         int32_t& count) const {
  int32_t n;
  position = Read(position, n);
  const int64_t room = static_cast<int64_t>(DynamicSize()) - position;
  if (n < 0 || static_cast<int64_t>(n) * std::max(minElementSize, 1) > room) {
    CreateNamedSenderErrorFmt(StaticClass(), SInvalidElementCount, {n})->Raise();
  }
  count = n;
  return position;
}

// ---------------------------------------------------------------------------------------

int32_t WriteVariantValue(TQZMessageDynamicData& message, const Variant& value,
                          TQZRemoteResolver* resolver, bool release) {
  const int32_t position = message.WriteVariant(value);
  if (value.VarType() == varUnknown) {
    const Ref<IUnknown>& intf = value.RawInterface();
    message.WriteRef(resolver && intf ? resolver->GetRemoteObjectId(intf.get(), 0, release)
                                      : NullRemoteObject);
  }
  return position;
}

int32_t ReadVariantValue(const TQZMessageDynamicData& message, int32_t position, Variant& value,
                         TQZRemoteResolver* resolver) {
  position = message.ReadVariant(position, value);
  if (value.VarType() == varUnknown) {
    TQZRemoteObjectRef ref;
    position = message.ReadRef(position, ref);
    // A reference handed back carries the release flag (a negative identifier): the resolver
    // takes it off and drops the reference; only the nil pair stays nil.
    value = Variant(resolver && !ref.IsNull() ? resolver->GetObjectProxy(ref, 0) : Ref<IUnknown>());
  }
  return position;
}

int32_t RemoteArgumentRangeCheck(int64_t value) {
  if (value < INT32_MIN || value > INT32_MAX)
    CreateErrorFmt(SValueNotInRange, {value, std::string_view("Integer")})->Raise();
  return static_cast<int32_t>(value);
}

}  // namespace qz
