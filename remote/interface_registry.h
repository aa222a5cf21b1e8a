// Identifier registries of the remote interface protocol. Only numbers cross the wire: an
// interface is named by its interface id, a method by its global method id. These registries
// map interface ids to interface descriptions (with a GUID index, a type index and the
// derived-interface map), keep the method ids with a special meaning while a session is
// locked, and the exception classes by class id.
//
// The registrations are generated from the interface descriptions (tools/idlgen) and run
// during module initialisation in one thread; lookups are concurrent afterwards. The GUID,
// type and class indexes are built on first lookup and published by compare-and-swap; a new
// registration drops them so the next lookup sees it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/errors/except_utils.h"
#include "core/registry/intf_metadata.h"

namespace qz {

// Reserved method ids.
inline constexpr int32_t QueryInterface_MethodID = 0;
inline constexpr int32_t AddRef_MethodID = 1;
inline constexpr int32_t Release_MethodID = 2;
inline constexpr int32_t GetMainObject_MethodID = 3;
inline constexpr int32_t GetExecutionContext_MethodID = 4;
inline constexpr int32_t GetObjectId_MethodID = 5;
inline constexpr int32_t RequestPropertyValues_MethodID = 7;
inline constexpr int32_t RequestDisposedObjects_MethodID = 8;
inline constexpr int32_t ReleaseMultipleObjects_MethodID = 9;
inline constexpr int32_t ExchangeCustomInterfaces_MethodID = 10;
inline constexpr int32_t ResetIdleTimeout_MethodID = 11;
// Generated interfaces and methods are numbered from 16 (IUnknown is interface 0; the
// generated identifiers are in the <name>_intf_ids.h headers).
inline constexpr int32_t FirstGenerated_ID = 16;

// Description of one remotable interface.
struct TQZRemoteInterfaceInfo {
  TQZTypeInfoGetter Type = nullptr;      // the interface's descriptor
  TGUID Guid{};                          // taken from the type
  TQZTypeInfoGetter BaseType = nullptr;  // the parent interface (nil for IUnknown)
  bool AllowQueryInterface = true;
  // Descriptions of generic interface instances share one GUID and are not found by it.
  bool Generic = false;
  // Filled only where the description asks for it: 0, 1, 2, then the ids of all methods,
  // inherited ones first.
  std::vector<int32_t> MethodIndexes;

  int32_t MethodIndexCount() const noexcept { return static_cast<int32_t>(MethodIndexes.size()); }
  std::string_view Name() const noexcept { return Type ? Type()->Name : std::string_view{}; }

  // A description of the interface behind a type descriptor (GUID and parent from it).
  static TQZRemoteInterfaceInfo Of(TQZTypeInfoGetter type);
  template <Interface I>
  static TQZRemoteInterfaceInfo Of() {
    return Of(&TypeInfoOf<I>);
  }
};

// A generated proxy class (a descendant of the object proxy) or invoker class (a descendant
// of the remote invoker): the class and the interface id that the class tells.
struct TQZRemoteGlueClass {
  const TClassInfo* Class = nullptr;
  int32_t InterfaceID = -1;
};
using TQZProxyMetaClass = const TQZRemoteGlueClass*;
using TQZInvokerClass = const TQZRemoteGlueClass*;

// The record of class C, which tells its interface id by a static InterfaceID().
template <class C>
const TQZRemoteGlueClass* RemoteGlueClassOf() noexcept {
  static const TQZRemoteGlueClass cls{C::StaticClass(), C::InterfaceID()};
  return &cls;
}

// One set of registries. The process has one (RemoteRegistry()); tests make their own.
class TQZRemoteRegistry {
 public:
  TQZRemoteRegistry();
  ~TQZRemoteRegistry();
  TQZRemoteRegistry(const TQZRemoteRegistry&) = delete;
  TQZRemoteRegistry& operator=(const TQZRemoteRegistry&) = delete;

  // Interfaces. A negative id is refused ("Unknown interface identifier: %d").
  void RegisterRemoteInterface(const TQZRemoteInterfaceInfo& info, int32_t id);
  // The id of a non-generic description with that GUID, else -1.
  int32_t FindRemoteInterfaceID(const TGUID& guid) const;
  // As Find; raises "Interface with %s identifier not registered" (GUID in braces).
  int32_t GetRemoteInterfaceID(const TGUID& guid) const;
  // By interface type; Get raises "%s interface not registered" with the type's name.
  int32_t FindRemoteInterfaceID(const TQZTypeInfo* type) const;
  int32_t GetRemoteInterfaceID(const TQZTypeInfo* type) const;
  // Description or nil (ids outside the array give nil).
  const TQZRemoteInterfaceInfo* FindRemoteInterface(int32_t id) const noexcept;
  // Raises "Unknown interface identifier: %d".
  const TQZRemoteInterfaceInfo& GetRemoteInterface(int32_t id) const;
  // The ids of the interfaces whose parent is id, in id order; when recursive each is
  // followed by its own descendants (depth first). Building the map raises "%s interface not
  // registered" when a description's parent is not registered itself.
  std::vector<int32_t> GetDerivedInterfaces(int32_t id, bool recursive) const;

  // Proxy classes and invoker classes by the interface id their class tells (a later class
  // for the same id replaces the earlier one; a negative id raises "Unknown interface
  // identifier: %d"). Find answers nil for an id without class; Get raises "Unknown
  // interface identifier: %d".
  void RegisterProxyMetaClass(TQZProxyMetaClass cls);
  TQZProxyMetaClass FindProxyMetaClass(int32_t id) const noexcept;
  TQZProxyMetaClass GetProxyMetaClass(int32_t id) const;
  void RegisterInvokerClass(TQZInvokerClass cls);
  TQZInvokerClass FindInvokerClass(int32_t id) const noexcept;
  TQZInvokerClass GetInvokerClass(int32_t id) const;

  // Method ids allowed while a session is locked, and one-way ids dropped while locked.
  void RegisterAllowedMethodWhenLocked(int32_t methodId);
  bool IsAllowedMethodWhenLocked(int32_t methodId) const noexcept;
  void RegisterSkippedMethodWhenLocked(int32_t methodId);
  bool IsSkippedMethodWhenLocked(int32_t methodId) const noexcept;

  // Exception classes by class id: the sending class and the class created when the id
  // arrives (nil receiving = the sending class).
  void RegisterExceptionClass(TExceptClass sending, int32_t id, TExceptClass receiving = nullptr);
  // The id under which the class is registered as sending class, else as receiving class,
  // else -1.
  int32_t GetExceptionID(const TClassInfo* cls) const;
  // The receiving class, or the run-time base exception for an unknown id.
  TExceptClass GetExtendedExceptionClass(int32_t id) const;

 private:
  struct GuidIndex;
  struct TypeIndex;
  struct DerivedMap;
  struct ClassIndex;
  std::shared_ptr<const GuidIndex> GetGuidIndex() const;
  std::shared_ptr<const TypeIndex> GetTypeIndex() const;
  std::shared_ptr<const DerivedMap> GetDerivedMap() const;
  std::shared_ptr<const ClassIndex> GetClassIndex() const;
  void DropIndexes() noexcept;

  std::mutex fRegisterLock;  // serialises registrations
  std::vector<std::unique_ptr<TQZRemoteInterfaceInfo>> fInfos;
  std::vector<std::unique_ptr<TQZRemoteInterfaceInfo>> fReplaced;  // kept: callers may hold them
  std::vector<TQZProxyMetaClass> fProxyClasses;                    // by interface id
  std::vector<TQZInvokerClass> fInvokerClasses;                    // by interface id
  std::vector<int32_t> fAllowedWhenLocked;
  std::vector<int32_t> fSkippedWhenLocked;
  std::vector<TExceptClass> fSendingClasses;
  std::vector<TExceptClass> fReceivingClasses;
  mutable std::atomic<std::shared_ptr<const GuidIndex>> fGuidIndex;
  mutable std::atomic<std::shared_ptr<const TypeIndex>> fTypeIndex;
  mutable std::atomic<std::shared_ptr<const DerivedMap>> fDerivedMap;
  mutable std::atomic<std::shared_ptr<const ClassIndex>> fClassIndex;
};

// The process-wide registries.
TQZRemoteRegistry& RemoteRegistry() noexcept;

// The process-wide registries as free routines.
inline void RegisterRemoteInterface(const TQZRemoteInterfaceInfo& info, int32_t id) {
  RemoteRegistry().RegisterRemoteInterface(info, id);
}
inline int32_t FindRemoteInterfaceID(const TGUID& guid) {
  return RemoteRegistry().FindRemoteInterfaceID(guid);
}
inline int32_t GetRemoteInterfaceID(const TGUID& guid) {
  return RemoteRegistry().GetRemoteInterfaceID(guid);
}
template <Interface I>
int32_t GetRemoteInterfaceID() {
  return RemoteRegistry().GetRemoteInterfaceID(TypeInfoOf<I>());
}
inline const TQZRemoteInterfaceInfo* FindRemoteInterface(int32_t id) noexcept {
  return RemoteRegistry().FindRemoteInterface(id);
}
inline const TQZRemoteInterfaceInfo& GetRemoteInterface(int32_t id) {
  return RemoteRegistry().GetRemoteInterface(id);
}
inline std::vector<int32_t> GetDerivedInterfaces(int32_t id, bool recursive) {
  return RemoteRegistry().GetDerivedInterfaces(id, recursive);
}
inline void RegisterProxyMetaClass(TQZProxyMetaClass cls) {
  RemoteRegistry().RegisterProxyMetaClass(cls);
}
inline TQZProxyMetaClass GetProxyMetaClass(int32_t id) {
  return RemoteRegistry().GetProxyMetaClass(id);
}
inline void RegisterInvokerClass(TQZInvokerClass cls) {
  RemoteRegistry().RegisterInvokerClass(cls);
}
inline TQZInvokerClass GetInvokerClass(int32_t id) { return RemoteRegistry().GetInvokerClass(id); }
inline void RegisterAllowedMethodWhenLocked(int32_t methodId) {
  RemoteRegistry().RegisterAllowedMethodWhenLocked(methodId);
}
inline bool IsAllowedMethodWhenLocked(int32_t methodId) noexcept {
  return RemoteRegistry().IsAllowedMethodWhenLocked(methodId);
}
inline void RegisterSkippedMethodWhenLocked(int32_t methodId) {
  RemoteRegistry().RegisterSkippedMethodWhenLocked(methodId);
}
inline bool IsSkippedMethodWhenLocked(int32_t methodId) noexcept {
  return RemoteRegistry().IsSkippedMethodWhenLocked(methodId);
}
inline void RegisterExceptionClass(TExceptClass sending, int32_t id,
                                   TExceptClass receiving = nullptr) {
  RemoteRegistry().RegisterExceptionClass(sending, id, receiving);
}
inline int32_t GetExceptionID(const TClassInfo* cls) {
  return RemoteRegistry().GetExceptionID(cls);
}
inline TExceptClass GetExtendedExceptionClass(int32_t id) {
  return RemoteRegistry().GetExtendedExceptionClass(id);
}

}  // namespace qz
