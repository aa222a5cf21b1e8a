/*
 * Turns an exception into a byte record and rebuilds an exception from such a record. Writing and
 * reading are both recursive: an inner exception or an aggregate's item is a whole record nested
 * in its parent's. Nothing in a record states its layout, so both directions derive the family
 * from the class registered under the id and must handle the fields in the same order. A change to
 * WriteRecord therefore needs its match in ReadRecord. The exception message puts a reply header
 * before one record.
 */
#include "remote/remote_exceptions.h"

#include "remote/interface_registry.h"

namespace qz {

namespace {

// Fewest bytes of a record: id, pass count, an empty message, the has-inner byte.
constexpr int32_t kMinRecordSize = 4 + 4 + 4 + 1;

// The specialised classes are tested before EQZException, so a class descending from both gets the
// longer layout. No class information means Base.
TQZRemoteExceptionFamily FamilyOfClass(const TClassInfo* cls) noexcept {
  if (!cls) return TQZRemoteExceptionFamily::Base;
  if (cls->InheritsFrom(EQZAggregateException::StaticClass()))
    return TQZRemoteExceptionFamily::Aggregate;
  if (cls->InheritsFrom(EQZPropertyException::StaticClass()))
    return TQZRemoteExceptionFamily::Property;
  if (cls->InheritsFrom(EQZException::StaticClass())) return TQZRemoteExceptionFamily::Exception;
  return TQZRemoteExceptionFamily::Base;
}

TQZExceptionType TypeOf(const Exception& e) noexcept {
  const auto* q = dynamic_cast<const EQZException*>(&e);
  return q ? q->ExceptionType() : etError;
}

void WriteRecord(TQZMessageDynamicData& m, const Exception& e, TQZRemoteResolver* resolver) {
  const int32_t id = GetExceptionID(e.ClassType());
  // The family comes from the id, not from the object, since the id is all the reader will have.
  // An unregistered EQZException descendant goes out under -1 and so is written without a type
  // byte.
  const TQZRemoteExceptionFamily family = RemoteExceptionFamily(id);
  m.Write<int32_t>(id);
  const TQZRpcPassCount* pass = RpcPassCountOf(e);
  m.Write<int32_t>(pass ? pass->RpcPassCount() : 0);
  m.WriteAnsiString(e.Message());
  const ExceptionPtr& inner = e.InnerException();
  m.Write<uint8_t>(inner ? 1 : 0);
  if (inner) WriteRecord(m, *inner, resolver);
  // Base records end here; the inner record is already written, as it belongs to all families.
  if (family == TQZRemoteExceptionFamily::Base) return;
  m.Write<uint8_t>(TypeOf(e));
  if (family == TQZRemoteExceptionFamily::Aggregate) {
    const auto* a = dynamic_cast<const EQZAggregateException*>(&e);
    m.WriteCount(a ? a->Count() : 0);
    // The count is written even when the cast fails, so the layout still holds, with 0 items.
    if (a)
      for (const ExceptionPtr& item : a->Items()) WriteRecord(m, *item, resolver);
  } else if (family == TQZRemoteExceptionFamily::Property) {
    const auto* p = dynamic_cast<const EQZPropertyException*>(&e);
    TQZRemoteObjectRef owner;
    // Otherwise the reference keeps its default, which reads back as no owner.
    if (p && p->Owner() && resolver)
      owner = resolver->GetRemoteObjectId(p->Owner().get(), 0, false);
    m.WriteRef(owner);
    m.WriteAnsiString(p ? std::string_view(p->PropertyName()) : std::string_view());
  }
}

OwnedException CreateOfClass(TExceptClass cls, std::string message) {
  if (cls.CreateFn) return cls.CreateFn(std::move(message));
  return std::make_unique<Exception>(std::move(message));
}

// A type byte from a peer: values beyond the known types count as errors.
TQZExceptionType ReadType(const TQZMessageDynamicData& m, int32_t& position) {
  uint8_t t;
  position = m.Read(position, t);
  return t <= etHint ? static_cast<TQZExceptionType>(t) : etError;
}

// The position is passed by value and next is set only on success, so the recursive calls can give
// the same variable for both.
OwnedException ReadRecord(const TQZMessageDynamicData& m, int32_t position,
                          TQZRemoteResolver* resolver, int32_t depth, int32_t& next) {
  // The outermost record has depth 0, so depth 64 is still read and 65 raises. Inner exceptions
  // and aggregate items share this count.
  if (depth > MaxRemoteExceptionDepth)
    CreateErrorFmt(SRemoteExceptionTooDeep, {MaxRemoteExceptionDepth})->Raise();
  int32_t id, passCount;
  position = m.Read(position, id);
  position = m.Read(position, passCount);
  std::string message;
  position = m.ReadString(position, message);
  uint8_t hasInner;
  position = m.Read(position, hasInner);
  ExceptionPtr inner;
  if (hasInner) {
    inner = ExceptionPtr(ReadRecord(m, position, resolver, depth + 1, position));
  }
  const TExceptClass cls = GetExtendedExceptionClass(id);
  const TQZRemoteExceptionFamily family = RemoteExceptionFamily(id);
  OwnedException e;
  switch (family) {
    case TQZRemoteExceptionFamily::Base:
      e = CreateOfClass(cls, std::move(message));
      if (inner) e->SetInnerException(std::move(inner));
      break;
    case TQZRemoteExceptionFamily::Exception: {
      const TQZExceptionType type = ReadType(m, position);
      e = CreateOfClass(cls, std::move(message));
      if (inner) e->SetInnerException(std::move(inner));
      if (auto* q = dynamic_cast<EQZException*>(e.get())) q->SetExceptionType(type);
      break;
    }
    case TQZRemoteExceptionFamily::Aggregate: {
      const TQZExceptionType type = ReadType(m, position);
      int32_t count;
      // With at least 13 bytes per record, a count the remaining data cannot hold raises here,
      // before memory is reserved for it: 1000000 items in a short message never reach the
      // reserve.
      position = m.ReadCount(position, kMinRecordSize, count);
      std::vector<ExceptionPtr> items;
      items.reserve(static_cast<size_t>(count));
      for (int32_t i = 0; i < count; ++i)
        items.emplace_back(ReadRecord(m, position, resolver, depth + 1, position));
      // The base part's single inner exception is not used by an aggregate.
      e = CreateOfClass(cls, std::move(message));
      auto* a = dynamic_cast<EQZAggregateException*>(e.get());
      // The code below needs an aggregate, so an object of another class is replaced by one with
      // the same message.
      if (!a) {
        e = std::make_unique<EQZAggregateException>(e->Message());
        a = static_cast<EQZAggregateException*>(e.get());
      }
      for (ExceptionPtr& item : items) a->AddItem(std::move(item));
      a->SetExceptionType(type);
      break;
    }
    case TQZRemoteExceptionFamily::Property: {
      const TQZExceptionType type = ReadType(m, position);
      TQZRemoteObjectRef ref;
      position = m.ReadRef(position, ref);
      std::string property;
      position = m.ReadString(position, property);
      Ref<IUnknown> owner;
      // A negative object id means nil and asks for no proxy. An error raised by the resolver
      // leaves this function in place of the remote exception.
      if (resolver && ref.ObjectID >= 0) owner = resolver->GetObjectProxy(ref, 0);
      e = CreateOfClass(cls, std::move(message));
      auto* p = dynamic_cast<EQZPropertyException*>(e.get());
      if (!p) {
        e = std::make_unique<EQZPropertyException>(e->Message());
        p = static_cast<EQZPropertyException*>(e.get());
      }
      p->SetOwnerIntf(owner.get());
      p->SetPropertyName(std::move(property));
      // Set only now because the replacement above copies just the message; an inner exception
      // attached earlier would be lost with the old object.
      if (inner) p->SetInnerException(std::move(inner));
      p->SetExceptionType(type);
      break;
    }
  }
  // A sent 0 becomes 1 here and 2 after the next crossing. A class without a pass count drops the
  // number.
  if (TQZRpcPassCount* pass = RpcPassCountOf(*e)) {
    // One more crossing; a count at its end wraps rather than overflows.
    pass->SetRpcPassCount(static_cast<int32_t>(static_cast<uint32_t>(passCount) + 1u));
  }
  next = position;
  return e;
}

}  // namespace

TQZRemoteExceptionFamily RemoteExceptionFamily(int32_t id) {
  // Negative ids, such as the -1 of unregistered classes, skip the registry.
  if (id < 0) return TQZRemoteExceptionFamily::Base;
  return FamilyOfClass(GetExtendedExceptionClass(id).Info());
}

void WriteRemoteException(TQZMessageDynamicData& message, const Exception& e,
                          TQZRemoteResolver* resolver) {
  WriteRecord(message, e, resolver);
}

void WriteExceptionMessage(TQZMessageDynamicData& message, const Exception& e, int32_t processId,
                           uint64_t threadId, int32_t messageId, TQZRemoteResolver* resolver) {
  // Cutting the data to the header empties the dynamic area, so the record starts at position 0,
  // where ReadExceptionMessage looks for it.
  message.set_DataSize(CommonHeaderSize);
  message.set_StaticDataSize(CommonHeaderSize);
  message.WriteReplyHeader(mtException, processId, threadId, messageId);
  WriteRecord(message, e, resolver);
}

OwnedException ReadRemoteException(const TQZMessageDynamicData& message, int32_t position,
                                   TQZRemoteResolver* resolver, int32_t* next) {
  int32_t end = position;
  OwnedException e = ReadRecord(message, position, resolver, 0, end);
  // Reached only when the whole record was read; after an error the caller's value is unchanged.
  if (next) *next = end;
  return e;
}

OwnedException ReadExceptionMessage(TQZMessageDynamicData& message, TQZRemoteResolver* resolver) {
  // Record positions count from the end of the static part, so its size must be set before reading
  // at 0.
  message.set_StaticDataSize(CommonHeaderSize);
  return ReadRemoteException(message, 0, resolver);
}

}  // namespace qz
