/*
 * Answers one request with the values of many properties, read from a graph of objects, and gives
 * the client the means to build such a request and read its answer. On the server a walk follows
 * the nested selector lists of the request and invokes the methods locally through an intercepting
 * session. That session's transport puts each reply body as a chunk into the one outer reply, or
 * into a buffer when the walk needs the value itself. The client nests TQZPropertySelectors, sends
 * them and steps through the chunks with TQZPropertyValuesReader. Chunks come back without their
 * selector codes, so the client must read them in the order in which it asked.
 */
#include "remote/property_values.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"
#include "core/log/log.h"
#include "remote/interface_provider.h"
#include "remote/interface_registry.h"
#include "remote/message_services.h"
#include "remote/object_table.h"
#include "remote/remote_invoker.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// The intercepting transport and session.

bool TQZInterceptSendMessageTransport::ConnectionClosed() {
  CreateSenderError(this, SMethodNotProvided)->Raise();
  return false;
}

// Receives the reply that a locally invoked method sends and keeps only its body.
void TQZInterceptSendMessageTransport::SendMessage(TQZConstBytePtr data, int32_t size, bool) {
  const int32_t body = size > CommonHeaderSize ? size - CommonHeaderSize : 0;
  // A message no longer than the header gives a body of 0 bytes, and the pointer then stops at the
  // end of the data instead of passing it.
  const uint8_t* bytes = data + (size > CommonHeaderSize ? CommonHeaderSize : size);
  // While a capture is set nothing reaches the outer reply. assign replaces the content, so if
  // several messages arrive the last one remains.
  if (fCapture) {
    fCapture->assign(bytes, bytes + body);
    return;
  }
  AppendChunk(fOuter, bytes, body);
}

TQZInterceptSession::TQZInterceptSession(TQZSession& session, TQZMessageDynamicData& outer)
    : fSession(session), fTransport(Make<TQZInterceptSendMessageTransport>(outer)) {}

// ---------------------------------------------------------------------------------------
// The walk.

namespace {

template <size_t M, size_t N>
[[noreturn]] void RaiseFmt(const TQZMessage<M>& fmt, const TVarRec (&args)[N]) {
  CreateErrorFmt(fmt, args)->Raise();
  // Not reached, since Raise throws; it keeps the promise of noreturn for the compiler.
  std::abort();
}

// Clears the capture buffer when the scope ends, also when the getter raises.
class TCaptureScope {
 public:
  TCaptureScope(TQZInterceptSession& s, std::vector<uint8_t>& buffer) : fSession(s) {
    // A getter that sends nothing then leaves an empty buffer, not the bytes of the item before
    // it; ApplyItems uses one buffer for all its items.
    buffer.clear();
    fSession.SetCapture(&buffer);
  }
  // The buffer belongs to a caller further up. A capture left set after an exception would point
  // to a vector that no longer exists.
  ~TCaptureScope() { fSession.ClearCapture(); }
  TCaptureScope(const TCaptureScope&) = delete;
  TCaptureScope& operator=(const TCaptureScope&) = delete;

 private:
  TQZInterceptSession& fSession;
};

// Walks the selector lists by recursive descent. A method takes the position where its part of the
// request starts and returns the position behind it, so a selector must use up the same bytes
// whether it is applied or skipped. depth counts the nesting of lists, with 0 for the root's.
class TPropertyWalk {
 public:
  TPropertyWalk(TQZSession& session, TQZMessageDynamicData& request, TQZMessageDynamicData& reply)
      : fSession(session), fRequest(request), fReply(reply), fIntercept(session, reply) {}

  void Run(int32_t rootId) {
    // The lookup is strict, so an empty slot raises. The reference keeps the invoker's memory
    // during the walk, but is no peer reference that would have to be released.
    const Ref<TQZRemoteInvoker> root = fSession.Objects().Find(rootId, false);
    ApplyList(*root, 0, 0);
  }

 private:
  int32_t ReadInt32(int32_t& position) const {
    int32_t v;
    position = fRequest.Read(position, v);
    return v;
  }
  int64_t ReadInt64(int32_t& position) const {
    int64_t v;
    position = fRequest.Read(position, v);
    return v;
  }
  int32_t ReadListCount(int32_t& position, int32_t depth) const {
    // The request decides how deep the recursion goes, so it is bounded here, for applied and
    // skipped lists alike. The root list has depth 0, which leaves room for
    // MaxPropertySelectorDepth levels below it.
    if (depth > MaxPropertySelectorDepth)
      RaiseFmt(SPropertySelectorsTooDeep, {MaxPropertySelectorDepth});
    int32_t n = 0;
    position = fRequest.ReadCount(position, 4, n);  // a selector takes at least its code
    return n;
  }
  void AppendCount(int32_t n) { AppendChunk(fReply, &n, 4); }

  // A request of the method on the invoker's object, as if it had come from the peer (its
  // size fixed, so a method that wants arguments raises instead of reading zeros).
  Ref<TQZMessageDynamicData> NewCall(TQZRemoteInvoker& v, int32_t methodId, bool indexed,
                                     int64_t index) {
    uint8_t bytes[PropertyValuesItemSize] = {};
    Ref<TQZMessageDynamicData> m = fSession.GetDynamicData();
    // The larger size gives the index slot its room. A plain getter call is cut down to
    // PropertyValuesGetterSize when the bytes are copied out.
    m->set_StaticDataSize(PropertyValuesItemSize);
    m->WriteRequestHeader(mtRequest, fSession.Host().ID(), v.ObjectID(), methodId);
    // The inner call carries the process, thread and message ids of the outer request.
    m->SetProcessID(fRequest.get_ProcessID());
    m->SetThreadID(fRequest.get_ThreadID());
    m->SetMessageID(fRequest.get_MessageID());
    if (indexed) m->SetSlot<int64_t>(32, index);
    const int32_t size = indexed ? PropertyValuesItemSize : PropertyValuesGetterSize;
    std::memcpy(bytes, m->Data(), static_cast<size_t>(size));
    // The bytes went through a local array so that m is not handed a pointer into its own data.
    m->AssignReceived(bytes, size);
    return m;
  }
  // Serves the call; its reply becomes a chunk of the outer reply.
  void Call(TQZRemoteInvoker& v, int32_t methodId, bool indexed = false, int64_t index = 0) {
    Ref<TQZMessageDynamicData> m = NewCall(v, methodId, indexed, index);
    Invoke(v, fIntercept, *m);
  }
  // Serves the call in capture mode: its reply body lands in the buffer.
  void Capture(TQZRemoteInvoker& v, int32_t methodId, std::vector<uint8_t>& body,
               bool indexed = false, int64_t index = 0) {
    Ref<TQZMessageDynamicData> m = NewCall(v, methodId, indexed, index);
    TCaptureScope scope(fIntercept, body);
    Invoke(v, fIntercept, *m);
  }
  // A count getter's answer: int64, or int32 for a getter of a 32-bit count.
  int64_t CapturedCount(TQZRemoteInvoker& v, int32_t getter) {
    std::vector<uint8_t> body;
    Capture(v, getter, body);
    // The width is judged by the body's length alone: 8 bytes or more are read as int64, 4 to 7 as
    // int32 with its sign kept, and fewer raise.
    if (body.size() >= 8) {
      int64_t n;
      std::memcpy(&n, body.data(), 8);
      return n;
    }
    if (body.size() >= 4) {
      int32_t n;
      std::memcpy(&n, body.data(), 4);
      return n;
    }
    RaiseFmt(SCapturedReplyTooShort, {static_cast<int32_t>(body.size())});
  }
  TQZRemoteObjectRef CapturedRef(const std::vector<uint8_t>& body) const {
    // The body starts with the owner id and the object id, 4 bytes each; anything after them is
    // ignored.
    if (body.size() < 8) RaiseFmt(SCapturedReplyTooShort, {static_cast<int32_t>(body.size())});
    TQZRemoteObjectRef ref;
    std::memcpy(&ref.OwnerID, body.data(), 4);
    std::memcpy(&ref.ObjectID, body.data() + 4, 4);
    return ref;
  }

  // The nested list applied to an object a getter answered (-4, items that are not simple):
  // a count of 0 for nil, else the object's invoker, whose reference from the export is
  // released afterwards.
  int32_t ApplyToReference(const TQZRemoteObjectRef& ref, int32_t position, int32_t depth) {
    // The nested selectors are still in the request, so they must be read past or the next
    // selector would start in the middle of them.
    if (ref.IsNull()) {
      AppendCount(0);
      return SkipList(position, depth);
    }
    // The flag shares the field with the identifier, and Find demands that bit 31 is clear.
    const int32_t objectId =
        static_cast<int32_t>(static_cast<uint32_t>(ref.ObjectID) & ~ReleaseFlag);
    if (ref.OwnerID != fSession.Host().ID()) {
      // Only the host's own objects can be walked.
      const TVarRec args[] = {objectId};
      EQZException(Format(TQZRemoteObjectTable::SInvalidObjectId, std::span<const TVarRec>(args)))
          .Raise();
    }
    const Ref<TQZRemoteInvoker> target = fSession.Objects().Find(objectId, false);
    // Releases after the nested list has been applied, and also when it raises. It refers to
    // target, which is declared earlier and therefore destroyed later.
    struct ReleaseAtEnd {
      TQZSession& Session;
      TQZRemoteInvoker& Invoker;
      ~ReleaseAtEnd() {
        try {
          // The identifier was used only inside the walk and the client never learns of it, so
          // nobody else could give this reference back.
          Session.ReleaseInvoker(Invoker, 1);
        } catch (const std::exception& e) {
          LogException(llError, e);  // never out of a destructor
        }
      }
    } release{fSession, *target};
    return ApplyList(*target, position, depth);
  }

  int32_t ApplyList(TQZRemoteInvoker& v, int32_t position, int32_t depth) {
    const int32_t n = ReadListCount(position, depth);
    // The count is a chunk of its own ahead of the selectors' chunks: a list of two plain getters
    // gives three chunks, the number 2 and the two replies.
    AppendCount(n);
    for (int32_t i = 0; i < n; ++i) position = ApplySelector(v, position, depth);
    return position;
  }

  int32_t ApplySelector(TQZRemoteInvoker& v, int32_t position, int32_t depth) {
    const int32_t code = ReadInt32(position);
    // Method ids are not negative and selector codes are, so a plain getter needs no code in front
    // of it.
    if (code >= 0) {
      Call(v, code);
      return position;
    }
    switch (code) {
      case SelectSelf: {
        const int32_t id = v.RemoteInterfaceID();
        // Unlike in ApplyToReference nothing is released here, because this identifier goes out to
        // the client.
        const TQZRemoteObjectRef ref = fSession.GetRemoteObjectId(v.Target(), id, false);
        const int32_t chunk[3] = {ref.OwnerID, ref.ObjectID, id};
        AppendChunk(fReply, chunk, 12);
        return position;
      }
      case SelectInterface: {
        const int32_t getter = ReadInt32(position);
        std::vector<uint8_t> body;
        Capture(v, getter, body);
        // The captured reference itself does not go into the reply; only the chunks of the nested
        // list do.
        return ApplyToReference(CapturedRef(body), position, depth + 1);
      }
      case SelectCast:
        return ApplyCast(v, position, depth);
      case SelectItems: {
        const int32_t countGetter = ReadInt32(position);
        const int64_t count = CapturedCount(v, countGetter);
        AppendChunk(fReply, &count, 8);
        // The cast turns a negative count into a huge one, so a single comparison refuses both: -1
        // becomes 18446744073709551615.
        if (static_cast<uint64_t>(count) > 2147483647u)
          RaiseFmt(SValueNotAllowed, {count, 0, 2147483647});
        const int32_t itemGetter = ReadInt32(position);
        // Non-zero means that an item's reply is itself the value. Zero means that each item is an
        // object and a nested list follows.
        const bool simple = ReadInt32(position) != 0;
        return ApplyItems(v, itemGetter, simple, 0, count, position, depth);
      }
      case SelectItemRange: {
        const int32_t countGetter = ReadInt32(position);
        const int64_t total = CapturedCount(v, countGetter);
        const int32_t itemGetter = ReadInt32(position);
        const bool simple = ReadInt32(position) != 0;
        int64_t start = ReadInt64(position);
        int64_t end = ReadInt64(position);
        // The bounds are checked as they were asked for, before clipping could hide a reversed or
        // negative range.
        if (end < start) RaiseFmt(SRangeLeftAboveRight, {start, end});
        if (start < 0) RaiseFmt(SRangeNegative, {start, end});
        // The end is exclusive. With a total of 10, a range of 8 to 20 becomes 8 to 10 with two
        // items, and 15 to 20 becomes 10 to 10 with none.
        if (start > total) start = total;
        if (end > total) end = total;
        // This limits the length of the range, not its position, so a range far into a long list
        // is accepted.
        if (static_cast<uint64_t>(end - start) >= 2147483648u)
          RaiseFmt(SRangeNotAllowed, {start, end, 0, 2147483647});
        // The client learns the range actually served: total, clipped start and number of items,
        // in the first example 10, 8 and 2.
        const int64_t chunk[3] = {total, start, end - start};
        AppendChunk(fReply, chunk, 24);
        return ApplyItems(v, itemGetter, simple, start, end, position, depth);
      }
      default:
        // The length of an unknown selector is unknown too, so the walk could not find the one
        // after it.
        RaiseFmt(SUnknownPropertySelector, {code});
    }
  }

  // Items start … end - 1: simple ones as chunks; others with the nested list at position,
  // read again for every item (skipped when there is none).
  int32_t ApplyItems(TQZRemoteInvoker& v, int32_t getter, bool simple, int64_t start, int64_t end,
                     int32_t position, int32_t depth) {
    if (simple) {
      for (int64_t i = start; i < end; ++i) Call(v, getter, true, i);
      return position;
    }
    // No item will consume the nested list, so it is skipped, at the same depth at which it would
    // have been applied.
    if (start >= end) return SkipList(position, depth + 1);
    int32_t next = position;
    std::vector<uint8_t> body;
    for (int64_t i = start; i < end; ++i) {
      Capture(v, getter, body, true, i);
      // Each item starts from the same position and arrives at the same end, so the last result
      // serves for the whole selector.
      next = ApplyToReference(CapturedRef(body), position, depth + 1);
    }
    return next;
  }

  int32_t ApplyCast(TQZRemoteInvoker& v, int32_t position, int32_t depth) {
    const int32_t interfaceId = ReadInt32(position);
    const bool ignore = ReadInt32(position) != 0;
    const TQZRemoteInterfaceInfo& info = GetRemoteInterface(interfaceId);
    // A custom interface of the object's own interface is the invoker itself (as
    // QueryInterface answers it).
    if (SupportsCustomInterface(v.RemoteInterfaceID(), interfaceId))
      return ApplyList(v, position, depth + 1);
    Ref<IUnknown> cast;
    // An invoker without a target is treated like a failed cast.
    IUnknown* target = v.Target();
    if (!target || target->QueryInterface(info.Guid, cast.put_void()) != S_OK || !cast) {
      if (!ignore) {
        Ref<IUnknown> unused;
        QueryInterfaceOrRaise(target, info.Guid, unused.put_void());  // raises the cast error
      }
      // An ignored failure looks to the client like a nil object: a list with a count of 0.
      AppendCount(0);
      return SkipList(position, depth + 1);
    }
    // The cast is exported under interfaceId, so the nested selectors run on an invoker of that
    // interface. ApplyToReference gives the reference back.
    const TQZRemoteObjectRef ref = fSession.GetRemoteObjectId(cast.get(), interfaceId, false);
    return ApplyToReference(ref, position, depth + 1);
  }

  // Reads past a selector list without calling anything.
  int32_t SkipList(int32_t position, int32_t depth) const {
    const int32_t n = ReadListCount(position, depth);
    for (int32_t i = 0; i < n; ++i) position = SkipSelector(position, depth);
    return position;
  }
  // Must read the same fields in the same widths as ApplySelector and ApplyCast. If a selector's
  // layout changes in only one place, everything behind a skipped list is misread.
  int32_t SkipSelector(int32_t position, int32_t depth) const {
    const int32_t code = ReadInt32(position);
    if (code >= 0 || code == SelectSelf) return position;
    switch (code) {
      case SelectInterface:
        ReadInt32(position);
        return SkipList(position, depth + 1);
      case SelectCast:
        ReadInt32(position);
        ReadInt32(position);
        return SkipList(position, depth + 1);
      case SelectItems:
      case SelectItemRange: {
        // The two getters come first, then the flag, and for a range the two 8-byte bounds after
        // it.
        ReadInt32(position);
        ReadInt32(position);
        const bool simple = ReadInt32(position) != 0;
        if (code == SelectItemRange) {
          ReadInt64(position);
          ReadInt64(position);
        }
        return simple ? position : SkipList(position, depth + 1);
      }
      default:
        RaiseFmt(SUnknownPropertySelector, {code});
    }
  }

  TQZSession& fSession;
  TQZMessageDynamicData& fRequest;
  TQZMessageDynamicData& fReply;
  // Writes to the same reply as the walk, so counts and method replies form one stream in the
  // order of the walk.
  TQZInterceptSession fIntercept;
};

}  // namespace

void ServePropertyValues(TQZSession& session, TQZMessageDynamicData& request) {
  // The static part covers the header and the root id at offset 32. The selector list starts right
  // behind it, at dynamic position 0, where Run begins.
  request.set_StaticDataSize(PropertyValuesRequestSize);
  const int32_t rootId = request.GetSlot<int32_t>(32);
  // A one-way request has nobody to answer: nothing to read.
  if (IsNotification(request)) return;
  Ref<TQZMessageDynamicData> reply = session.GetDynamicData();
  WriteReplyTo(*reply, request, CommonHeaderSize);
  // An exception leaves from here before SendMessage, so a half-filled reply is not sent.
  TPropertyWalk(session, request, *reply).Run(rootId);
  FinishChunkStream(*reply);
  session.SendMessage(*reply);
}

void RegisterPropertyValuesService(TQZSessionHost& host) {
  // RequestPropertyValues addresses its messages to this same owner id.
  host.RegisterService(PropertyValuesOwnerID, &ServePropertyValues);
}

// ---------------------------------------------------------------------------------------
// Client side.

template <class T>
void TQZPropertySelectors::Put(T v) {
  // The width on the wire is that of T. Flags are therefore written with Put<int32_t>, while range
  // bounds go in as int64_t.
  const size_t at = fBody.size();
  fBody.resize(at + sizeof(T));
  std::memcpy(fBody.data() + at, &v, sizeof(T));
}

void TQZPropertySelectors::Append(const TQZPropertySelectors& nested) {
  // Bytes includes the nested list's own count. The list is copied, so later changes to nested do
  // not show here.
  const std::vector<uint8_t> bytes = nested.Bytes();
  fBody.insert(fBody.end(), bytes.begin(), bytes.end());
}

TQZPropertySelectors& TQZPropertySelectors::Getter(int32_t methodId) {
  Put(methodId);
  // Only the selectors of this level are counted; nested ones are covered by the count inside
  // their own bytes.
  ++fCount;
  return *this;
}

// Self has no operands, so its code can be put in like a method id.
TQZPropertySelectors& TQZPropertySelectors::Self() { return Getter(SelectSelf); }

TQZPropertySelectors& TQZPropertySelectors::Items(int32_t countGetter, int32_t itemGetter) {
  Put(SelectItems);
  Put(countGetter);
  Put(itemGetter);
  // 1 marks the items as simple, so no nested list may follow.
  Put<int32_t>(1);
  ++fCount;
  return *this;
}

TQZPropertySelectors& TQZPropertySelectors::Items(int32_t countGetter, int32_t itemGetter,
                                                  const TQZPropertySelectors& each) {
  Put(SelectItems);
  Put(countGetter);
  Put(itemGetter);
  // 0 announces the nested list appended next. It is written once, however many items the server
  // applies it to.
  Put<int32_t>(0);
  Append(each);
  ++fCount;
  return *this;
}

TQZPropertySelectors& TQZPropertySelectors::ItemRange(int32_t countGetter, int32_t itemGetter,
                                                      int64_t start, int64_t end) {
  Put(SelectItemRange);
  Put(countGetter);
  Put(itemGetter);
  Put<int32_t>(1);
  // The bounds stand behind the flag, where the server reads them; start is inclusive and end
  // exclusive.
  Put(start);
  Put(end);
  ++fCount;
  return *this;
}

TQZPropertySelectors& TQZPropertySelectors::ItemRange(int32_t countGetter, int32_t itemGetter,
                                                      int64_t start, int64_t end,
                                                      const TQZPropertySelectors& each) {
  Put(SelectItemRange);
  Put(countGetter);
  Put(itemGetter);
  Put<int32_t>(0);
  Put(start);
  Put(end);
  // The nested list has to come last, since the server looks for it only after both bounds.
  Append(each);
  ++fCount;
  return *this;
}

TQZPropertySelectors& TQZPropertySelectors::Interface(int32_t getter,
                                                      const TQZPropertySelectors& nested) {
  Put(SelectInterface);
  Put(getter);
  Append(nested);
  ++fCount;
  return *this;
}

TQZPropertySelectors& TQZPropertySelectors::Cast(int32_t interfaceId, bool ignoreCastError,
                                                 const TQZPropertySelectors& nested) {
  Put(SelectCast);
  Put(interfaceId);
  // With 1 a failed cast gives a count of 0 and the walk goes on; with 0 it raises and ends the
  // whole request.
  Put<int32_t>(ignoreCastError ? 1 : 0);
  Append(nested);
  ++fCount;
  return *this;
}

std::vector<uint8_t> TQZPropertySelectors::Bytes() const {
  // The count comes first and then the selectors, as ReadListCount expects. Getter(7).Self() gives
  // 12 bytes: 2, 7 and the code of Self.
  std::vector<uint8_t> out(4 + fBody.size());
  std::memcpy(out.data(), &fCount, 4);
  // An empty vector may have a null data pointer, which memcpy must not be given even for 0 bytes.
  if (!fBody.empty()) std::memcpy(out.data() + 4, fBody.data(), fBody.size());
  return out;
}

Ref<TQZMessageDynamicData> RequestPropertyValues(TQZSession& session, int32_t rootObjectId,
                                                 const TQZPropertySelectors& selectors) {
  Ref<TQZMessageDynamicData> m = session.GetDynamicData();
  // Has to match the size the server sets, because it decides where the root id ends and the
  // selectors begin.
  m->set_StaticDataSize(PropertyValuesRequestSize);
  m->WriteRequestHeader(mtRequest, PropertyValuesOwnerID, PropertyValuesOwnerID,
                        RequestPropertyValuesMethodID);
  m->SetSlot<int32_t>(32, rootObjectId);
  const std::vector<uint8_t> bytes = selectors.Bytes();
  m->WriteValue(bytes.data(), static_cast<int32_t>(bytes.size()));
  Ref<TQZMessageDynamicData> reply = session.DispatchMessage(*m);
  // Everything behind the common header is chunks, so the static part ends there.
  reply->set_StaticDataSize(CommonHeaderSize);
  return reply;
}

TQZPropertyValuesReader::TQZPropertyValuesReader(TQZMessageDynamicData& reply) : fReply(reply) {
  fReply.set_StaticDataSize(CommonHeaderSize);
}

bool TQZPropertyValuesReader::Next() {
  TQZChunkReader chunks(fReply, fPosition);
  int32_t body = 0, size = 0;
  // At the end of the stream the position, size and chunk of the last successful call stay as they
  // are.
  if (!chunks.Next(body, size)) return false;
  fPosition = body + size;
  fSize = size;
  // The chunk is rebuilt as a message of its own, the outer reply's header followed by the body,
  // so it can be read like the reply to a single call.
  std::vector<uint8_t> bytes(static_cast<size_t>(CommonHeaderSize) + static_cast<size_t>(size));
  std::memcpy(bytes.data(), fReply.Data(), CommonHeaderSize);  // the outer reply's header
  if (size > 0)
    std::memcpy(bytes.data() + CommonHeaderSize, fReply.DynamicPtr(body, size),
                static_cast<size_t>(size));
  fChunk = NewMessageData();
  fChunk->AssignReceived(bytes.data(), static_cast<int32_t>(bytes.size()));
  fChunk->set_StaticDataSize(CommonHeaderSize);
  return true;
}

// The offset counts from the start of the chunk's body, and Next must have answered true before.
// In a Self chunk 0 is the owner, 4 the object and 8 the interface id.
int32_t TQZPropertyValuesReader::Int32(int32_t offset) const {
  return fChunk->GetSlot<int32_t>(CommonHeaderSize + offset);
}

// In the leading chunk of an item range, 0 is the total, 8 the start and 16 the number of items.
int64_t TQZPropertyValuesReader::Int64(int32_t offset) const {
  return fChunk->GetSlot<int64_t>(CommonHeaderSize + offset);
}

}  // namespace qz
