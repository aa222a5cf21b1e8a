// Remote exceptions (unit QZ_RpcExceptUtils): an error raised while serving a request travels
// back as an Exception message (type 3) and is raised again on the calling side as an
// exception of the same kind, with its message, exception type, inner exceptions and, for a
// property error, its owner object; each crossing adds one to its pass count (RpcPassCount).
//
// Exception record (docs/remote.md): class id, pass count, message (8-bit string), has-inner
// byte and the inner record; the EQZException family adds the type byte, the aggregate family
// the type, a count and the items, the property family the type, the owner reference and the
// property name. The family is chosen by the class registered under the id
// (RegisterExceptionClass, remote/interface_registry.h).
#pragma once

#include <cstdint>

#include "core/errors/except_utils.h"
#include "core/errors/exceptions.h"
#include "remote/message_data.h"

namespace qz {

// Errors of a connection to a peer that went away.
class EQZDisconnectException : public EQZException {
  QZ_EXCEPTION(EQZDisconnectException, EQZException)

 public:
  using EQZException::EQZException;
};

// A call through a session that has ended ("Connection lost").
class EQZDisconnectedSessionException : public EQZDisconnectException {
  QZ_EXCEPTION(EQZDisconnectedSessionException, EQZDisconnectException)

 public:
  using EQZDisconnectException::EQZDisconnectException;
};

// A call through a proxy that was released ("Client proxy object disconnected").
class EQZDisconnectedProxyException : public EQZDisconnectException {
  QZ_EXCEPTION(EQZDisconnectedProxyException, EQZDisconnectException)

 public:
  using EQZDisconnectException::EQZDisconnectException;
};

// A call refused while its session is locked.
class EQZLockedSessionException : public EQZException {
  QZ_EXCEPTION(EQZLockedSessionException, EQZException)

 public:
  using EQZException::EQZException;
};

// The record families.
enum class TQZRemoteExceptionFamily : uint8_t { Base, Exception, Aggregate, Property };
// The family of the class registered under id (Base for an unknown id).
TQZRemoteExceptionFamily RemoteExceptionFamily(int32_t id);

// Nesting of inner exceptions and aggregate items that a received record may have; a deeper
// record raises rather than recursing without bound.
inline constexpr int32_t MaxRemoteExceptionDepth = 64;
inline constexpr TQZMessage<1> SRemoteExceptionTooDeep =
    "Remote exception nested deeper than %d levels";

// Appends the record of e at the end of the message's dynamic area. The resolver turns a
// property error's owner into a reference (without it the owner is sent as nil).
void WriteRemoteException(TQZMessageDynamicData& message, const Exception& e,
                          TQZRemoteResolver* resolver);
// Builds the exception message answering a request: StaticDataSize 20, type 3, the request's
// ProcessID, ThreadID and MessageID, the record of e at position 0.
void WriteExceptionMessage(TQZMessageDynamicData& message, const Exception& e, int32_t processId,
                           uint64_t threadId, int32_t messageId, TQZRemoteResolver* resolver);

// Reads the record at a position into a new exception (next: the position behind it). The
// resolver turns a property error's owner reference into a proxy (without it: no owner).
OwnedException ReadRemoteException(const TQZMessageDynamicData& message, int32_t position,
                                   TQZRemoteResolver* resolver, int32_t* next = nullptr);
// Reads the exception of an Exception message: StaticDataSize 20, the record at position 0.
OwnedException ReadExceptionMessage(TQZMessageDynamicData& message, TQZRemoteResolver* resolver);

}  // namespace qz
