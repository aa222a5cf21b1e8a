// The run-time library's standard error kinds that the remote protocol names (they travel
// under class ids 19-70, docs/remote.md), and the remote twin of each: the class created when
// an error of that kind arrives from a peer. A twin descends from its kind, adds the pass
// count (RpcPassCount) and is named after it with "Rpc" appended; ExceptionRpc is the twin of
// the run-time base Exception.
#pragma once

#include <string>
#include <utility>

#include "core/errors/exceptions.h"
#include "core/values/variant.h"

namespace qz {

// A run-time error kind with the message constructor.
#define QZ_RTL_ERROR_KIND(Cls)                                           \
  class Cls : public Exception {                                         \
    QZ_EXCEPTION(Cls, Exception)                                         \
                                                                         \
   public:                                                               \
    explicit Cls(std::string message) : Exception(std::move(message)) {} \
  };

// The remote twin KindRpc of a kind.
#define QZ_RPC_TWIN(Kind)                                                           \
  class Kind##Rpc : public Kind, public TQZRpcPassCount {                           \
    QZ_EXCEPTION(Kind##Rpc, Kind)                                                   \
                                                                                    \
   public:                                                                          \
    explicit Kind##Rpc(std::string message) : Kind(std::move(message)) {}           \
    Kind##Rpc(std::string message, ExceptionPtr inner) : Kind(std::move(message)) { \
      SetInnerException(std::move(inner));                                          \
    }                                                                               \
  };

// Kinds that core/errors/exceptions.h and core/values/variant.h do not declare already.

QZ_RTL_ERROR_KIND(EAbstractError)
QZ_RTL_ERROR_KIND(EArgumentException)
QZ_RTL_ERROR_KIND(EArgumentNilException)
QZ_RTL_ERROR_KIND(EArgumentOutOfRangeException)
QZ_RTL_ERROR_KIND(EAssertionFailed)
QZ_RTL_ERROR_KIND(EControlC)
QZ_RTL_ERROR_KIND(EDirectoryNotFoundException)
QZ_RTL_ERROR_KIND(EEncodingError)
QZ_RTL_ERROR_KIND(EExternal)
QZ_RTL_ERROR_KIND(EExternalException)
QZ_RTL_ERROR_KIND(EFileNotFoundException)
QZ_RTL_ERROR_KIND(EHeapMemoryError)
QZ_RTL_ERROR_KIND(EInOutError)
QZ_RTL_ERROR_KIND(EIntError)
QZ_RTL_ERROR_KIND(EIntOverflow)
QZ_RTL_ERROR_KIND(EInvalidContainer)
QZ_RTL_ERROR_KIND(EInvalidInsert)
QZ_RTL_ERROR_KIND(EInvalidOpException)
QZ_RTL_ERROR_KIND(EInvalidPointer)
QZ_RTL_ERROR_KIND(EMathError)
QZ_RTL_ERROR_KIND(ENoConstructException)
QZ_RTL_ERROR_KIND(ENotImplemented)
QZ_RTL_ERROR_KIND(ENotSupportedException)
QZ_RTL_ERROR_KIND(EOverflow)
QZ_RTL_ERROR_KIND(EPackageError)
QZ_RTL_ERROR_KIND(EPathNotFoundException)
QZ_RTL_ERROR_KIND(EPathTooLongException)
QZ_RTL_ERROR_KIND(EPrivilege)
QZ_RTL_ERROR_KIND(EProgrammerNotFound)
QZ_RTL_ERROR_KIND(EPropReadOnly)
QZ_RTL_ERROR_KIND(EPropWriteOnly)
QZ_RTL_ERROR_KIND(ERangeError)
QZ_RTL_ERROR_KIND(ESafecallException)
QZ_RTL_ERROR_KIND(EStackOverflow)
QZ_RTL_ERROR_KIND(EUnderflow)
QZ_RTL_ERROR_KIND(EZeroDivide)

QZ_RPC_TWIN(Exception)
QZ_RPC_TWIN(EAbort)
QZ_RPC_TWIN(EAbstractError)
QZ_RPC_TWIN(EAccessViolation)
QZ_RPC_TWIN(EArgumentException)
QZ_RPC_TWIN(EArgumentNilException)
QZ_RPC_TWIN(EArgumentOutOfRangeException)
QZ_RPC_TWIN(EAssertionFailed)
QZ_RPC_TWIN(EControlC)
QZ_RPC_TWIN(EConvertError)
QZ_RPC_TWIN(EDirectoryNotFoundException)
QZ_RPC_TWIN(EDivByZero)
QZ_RPC_TWIN(EEncodingError)
QZ_RPC_TWIN(EExternal)
QZ_RPC_TWIN(EExternalException)
QZ_RPC_TWIN(EFileNotFoundException)
QZ_RPC_TWIN(EHeapMemoryError)
QZ_RPC_TWIN(EInOutError)
QZ_RPC_TWIN(EIntError)
QZ_RPC_TWIN(EIntfCastError)
QZ_RPC_TWIN(EIntOverflow)
QZ_RPC_TWIN(EInvalidCast)
QZ_RPC_TWIN(EInvalidContainer)
QZ_RPC_TWIN(EInvalidInsert)
QZ_RPC_TWIN(EInvalidOp)
QZ_RPC_TWIN(EInvalidOpException)
QZ_RPC_TWIN(EInvalidPointer)
QZ_RPC_TWIN(EMathError)
QZ_RPC_TWIN(ENoConstructException)
QZ_RPC_TWIN(ENotImplemented)
QZ_RPC_TWIN(ENotSupportedException)
QZ_RPC_TWIN(EOSError)
QZ_RPC_TWIN(EOutOfMemory)
QZ_RPC_TWIN(EOverflow)
QZ_RPC_TWIN(EPackageError)
QZ_RPC_TWIN(EPathNotFoundException)
QZ_RPC_TWIN(EPathTooLongException)
QZ_RPC_TWIN(EPrivilege)
QZ_RPC_TWIN(EProgrammerNotFound)
QZ_RPC_TWIN(EPropReadOnly)
QZ_RPC_TWIN(EPropWriteOnly)
QZ_RPC_TWIN(ERangeError)
QZ_RPC_TWIN(ESafecallException)
QZ_RPC_TWIN(EStackOverflow)
QZ_RPC_TWIN(EUnderflow)
QZ_RPC_TWIN(EVariantError)
QZ_RPC_TWIN(EZeroDivide)

#undef QZ_RTL_ERROR_KIND
#undef QZ_RPC_TWIN

}  // namespace qz
