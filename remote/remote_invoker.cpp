/*
 * Turns a request that arrived for an exported object into a call of that object and sends the
 * answer through the session. Invoke is the entry: it answers the reserved method ids itself,
 * offers other ids to the invoker's DispatchMethod and then to the custom interface providers, and
 * raises when neither takes them. Invokers are made from class records looked up by interface id.
 * The provider registry is shared by the whole process under its own mutex; a custom method is
 * served only when its method row and the mapping of the invoker's interface are both there.
 */
#include "remote/remote_invoker.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <random>

#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"
#include "remote/interface_provider.h"
#include "remote/message_services.h"

namespace qz {

TQZRemoteInvoker::TQZRemoteInvoker(Ref<IUnknown> target, int32_t interfaceId) noexcept
    : fTarget(std::move(target)), fInterfaceID(interfaceId) {}

// A compare-exchange loop, because the wrapped count must be computed and stored as one step. A
// failed exchange reloads old, so next is worked out again from the current count.
int32_t TQZRemoteInvoker::IncrementRemoteRefCount() noexcept {
  int32_t old = fRemoteRefCount.load(std::memory_order_relaxed);
  int32_t next;
  do {
    // Widened to 64 bits first, so that 2,147,483,647 + 1 does not overflow before it is wrapped
    // to 1.
    next = WrapRemoteRefCount(int64_t{old} + 1);
  } while (!fRemoteRefCount.compare_exchange_weak(old, next, std::memory_order_acq_rel,
                                                  std::memory_order_relaxed));
  return next;
}

// Taking off more than is held does not stop at 0: with 1 held and n = 3 the result is -2, which
// wraps to 2,147,483,645.
int32_t TQZRemoteInvoker::SubtractRemoteRefCount(int32_t n) noexcept {
  int32_t old = fRemoteRefCount.load(std::memory_order_relaxed);
  int32_t next;
  do {
    next = WrapRemoteRefCount(int64_t{old} - n);
  } while (!fRemoteRefCount.compare_exchange_weak(old, next, std::memory_order_acq_rel,
                                                  std::memory_order_relaxed));
  return next;
}

void TQZRemoteInvoker::DoDispose() {
  fTarget = nullptr;
  // Read before the base disposal and raised after it, so that the error leaves only when the
  // clean-up is complete.
  const int32_t count = RemoteRefCount();
  TQZObject::DoDispose();
  if (count > 0) CreateErrorFmt(SReferencedInvoker, {ClassName(), count})->Raise();
}

}  // namespace qz

// ---------------------------------------------------------------------------------------
// Invoker classes and dispatch.

namespace qz {

// Answers false instead of raising, so that Invoke can still try the custom providers.
bool TQZRemoteInvoker::DispatchMethod(TQZInvokerSession&, TQZMessageDynamicData&) { return false; }

void RegisterInvokerClassInfo(const TQZInvokerClassInfo* cls) { RegisterInvokerClass(cls); }

const TQZInvokerClassInfo& GetInvokerClassInfo(int32_t interfaceId) {
  TQZInvokerClass cls = GetInvokerClass(interfaceId);
  // Every invoker class is registered through RegisterInvokerClassInfo, whose records carry
  // the constructor; a class that is no invoker is refused as unknown.
  if (!cls->Class || !cls->Class->InheritsFrom(TQZRemoteInvoker::StaticClass()))
    CreateErrorFmt("Unknown interface identifier: %d", {interfaceId})->Raise();
  // The cast is valid only for a record registered as an invoker class, so it follows the class
  // check. A record without Create gets the same error as an unknown id instead of a call through
  // a null pointer.
  const auto& info = static_cast<const TQZInvokerClassInfo&>(*cls);
  if (!info.Create) CreateErrorFmt("Unknown interface identifier: %d", {interfaceId})->Raise();
  return info;
}

TQZRemoteInvoker* CreateRemoteInvoker(const Ref<IUnknown>& target, int32_t interfaceId) {
  // Interface 0 is served by the base class and needs no registered record.
  if (interfaceId == 0) return New<TQZRemoteInvoker>(target, 0);
  return GetInvokerClassInfo(interfaceId).Create(target);
}

// Walks up from id through the parent of each description. Ancestor 0 fits even an id without a
// description, since it is tested first; a missing description or parent ends the walk with false.
bool RemoteInterfaceInheritsFrom(int32_t id, int32_t ancestor) {
  if (ancestor == 0) return true;
  // Descriptions name their parent by type; a chain longer than the registry is a cycle.
  for (int guard = 0; guard < 4096 && id >= 0; ++guard) {
    if (id == ancestor) return true;
    const TQZRemoteInterfaceInfo* info = FindRemoteInterface(id);
    if (!info || !info->BaseType) return false;
    id = RemoteRegistry().FindRemoteInterfaceID(info->BaseType());
  }
  return false;
}

Ref<IUnknown> InvokerTargetAs(TQZRemoteInvoker& invoker, int32_t interfaceId) {
  IUnknown* target = invoker.Target();
  // A dropped target gives null and no error, so the caller has to check the result.
  if (!target) return nullptr;
  if (RemoteInterfaceInheritsFrom(invoker.RemoteInterfaceID(), interfaceId))
    return Ref<IUnknown>(target);
  const TQZRemoteInterfaceInfo& info = GetRemoteInterface(interfaceId);
  Ref<IUnknown> out;
  QueryInterfaceOrRaise(target, info.Guid, out.put_void());
  return out;
}

Ref<TQZMessageDynamicData> BeginInvokerReply(TQZInvokerSession& session,
                                             TQZMessageDynamicData& request, int32_t staticSize) {
  Ref<TQZMessageDynamicData> reply = session.GetDynamicData();
  WriteReplyTo(*reply, request, staticSize);
  return reply;
}

void RaiseDisposedInvoker(const TQZRemoteInvoker& invoker) {
  CreateSenderError(&invoker, "Null object reference")->Raise();
  // Keeps the [[noreturn]] promise of the declaration even if Raise came back.
  std::abort();
}

namespace {

TGUID NewModuleGuid() {
  std::random_device device;
  std::mt19937_64 gen(device());
  TGUID g;
  const uint64_t a = gen(), b = gen();
  g.D1 = static_cast<uint32_t>(a);
  g.D2 = static_cast<uint16_t>(a >> 32);
  g.D3 = static_cast<uint16_t>(a >> 48);
  for (int i = 0; i < 8; ++i) g.D4[i] = static_cast<uint8_t>(b >> (8 * i));
  // Version 4, variant 1.
  g.D3 = static_cast<uint16_t>((g.D3 & 0x0FFF) | 0x4000);
  // The six low bits stay and the top two become 10: 0xFF turns into 0xBF, 0x00 into 0x80.
  g.D4[0] = static_cast<uint8_t>((g.D4[0] & 0x3F) | 0x80);
  return g;
}

void QueryInterfaceMethod(TQZRemoteInvoker& invoker, TQZInvokerSession& session,
                          TQZMessageDynamicData& request) {
  request.set_StaticDataSize(QueryInterfaceRequestSize);
  const TGUID guid = request.GetSlot<TGUID>(32);
  const int32_t rc = FindRemoteInterfaceID(guid);
  const int32_t own = invoker.RemoteInterfaceID();
  // The invoker's own interface is exempt from the refusal. An unknown GUID (rc below 0) also
  // passes here and gets its answer further down.
  if (rc != own && rc >= 0) {
    const TQZRemoteInterfaceInfo* info = FindRemoteInterface(rc);
    if (info && !info->AllowQueryInterface)
      CreateSenderErrorFmt(&invoker, SQueryInterfaceRefused, {GuidToString(guid)})->Raise();
  }
  TQZQueryInterfaceAnswer answer;
  if (rc >= 0 && SupportsCustomInterface(own, rc)) {
    // A custom interface: the invoker's own object under its own interface.
    answer.Ref = session.GetRemoteObjectId(invoker.Target(), own, false);
    answer.Result = S_OK;
  } else if (rc < 0) {
    answer = QueryInterfaceUnknownAnswer;
  } else {
    Ref<IUnknown> result;
    IUnknown* target = invoker.Target();
    answer.Result = target ? target->QueryInterface(guid, result.put_void()) : E_NOINTERFACE;
    // Only S_OK exports a reference; with another code the pointer is let go, so that no reference
    // is counted for it.
    if (answer.Result != S_OK) result = nullptr;
    answer.Ref = result ? session.GetRemoteObjectId(result.get(), rc, false) : NullRemoteObject;
  }
  Ref<TQZMessageDynamicData> reply = session.GetDynamicData();
  WriteQueryInterfaceReply(*reply, request, answer);
  session.SendMessage(*reply);
}

void ReleaseMethod(TQZRemoteInvoker& invoker, TQZInvokerSession& session,
                   TQZMessageDynamicData& request) {
  request.set_StaticDataSize(ReleaseRequestSize);
  const int32_t count = request.GetSlot<int32_t>(32);
  const bool notification = IsNotification(request);
  // Keep the invoker while the reply is built: the release may free it.
  Ref<TQZRemoteInvoker> keep(&invoker);
  session.ReleaseInvoker(invoker, count);
  if (notification) return;
  Ref<TQZMessageDynamicData> reply = BeginInvokerReply(session, request, CommonHeaderSize);
  session.SendMessage(*reply);
}

void GetObjectIdMethod(TQZRemoteInvoker& invoker, TQZInvokerSession& session,
                       TQZMessageDynamicData& request) {
  // The method does nothing but answer, so a notification has no effect.
  if (IsNotification(request)) return;
  const TQZRemoteObjectIdentity id = LocalObjectIdentity(invoker.Target());
  Ref<TQZMessageDynamicData> reply = BeginInvokerReply(session, request, GetObjectIdReplySize);
  // The module GUID fills bytes 20 to 35, the address bytes 36 to 43 and the found flag byte 44.
  reply->SetSlot(20, id.Module);
  reply->SetSlot(36, id.Instance);
  reply->SetSlot<uint8_t>(44, id.Found ? 1 : 0);
  session.SendMessage(*reply);
}

// Finds the custom interface that owns the method id and lets an invoker of that interface, built
// over a new provider, handle the request. False means that no provider fits, and Invoke then
// reports the id as unknown.
bool CustomDispatch(TQZRemoteInvoker& invoker, TQZInvokerSession& session,
                    TQZMessageDynamicData& request, int32_t methodId) {
  const TQZCustomInterfaceProviderClass* cls = nullptr;
  int32_t customId = -1;
  if (!FindCustomMethodProvider(invoker.RemoteInterfaceID(), methodId, cls, customId)) return false;
  const TQZInvokerClassInfo& info = GetInvokerClassInfo(customId);
  Ref<IUnknown> provider = cls->Create(invoker.Target());
  // A transient invoker of the custom interface over the provider, for this call only.
  TQZRemoteInvoker* transient = info.Create(provider);
  // Frees the transient invoker also when the dispatch throws.
  struct FreeAtEnd {
    TQZRemoteInvoker* p;
    ~FreeAtEnd() { p->Free(); }
  } end{transient};
  return transient->DispatchMethod(session, request);
}

}  // namespace

const TGUID& ProcessModuleIdentity() noexcept {
  static std::once_flag once;
  // Threads that come at the same time wait for the first one, so they all see one GUID. An
  // identity that was set earlier is kept.
  std::call_once(once, [] {
    if (LocalHostIdentity() == TGUID{}) SetLocalHostIdentity(NewModuleGuid());
  });
  return LocalHostIdentity();
}

TQZRemoteObjectIdentity LocalObjectIdentity(IUnknown* target) noexcept {
  TQZRemoteObjectIdentity id;
  TQZObject* obj = nullptr;
  if (target && TryGetInterfaceObject(target, obj) && obj && !IsRemoteProxy(obj)) {
    id.Module = ProcessModuleIdentity();
    // The address is the object's, not that of the interface pointer passed in, so different
    // interfaces of one object give the same number.
    id.Instance = static_cast<int64_t>(reinterpret_cast<intptr_t>(obj));
    id.Found = true;
  }
  return id;
}

void Invoke(TQZRemoteInvoker& invoker, TQZInvokerSession& session, TQZMessageDynamicData& request) {
  const int32_t methodId = request.MethodID();
  switch (methodId) {
    case QueryInterface_MethodID:
      QueryInterfaceMethod(invoker, session, request);
      return;
    case AddRef_MethodID:
      // Reserved and never sent by our peers; one sent as a request still gets its empty
      // reply, so that its caller does not wait for ever.
      if (!IsNotification(request))
        session.SendMessage(*BeginInvokerReply(session, request, CommonHeaderSize));
      return;
    case Release_MethodID:
      ReleaseMethod(invoker, session, request);
      return;
    case GetObjectId_MethodID:
      GetObjectIdMethod(invoker, session, request);
      return;
    default:
      break;
  }
  // The invoker's own methods take precedence over the custom providers.
  if (invoker.DispatchMethod(session, request)) return;
  if (CustomDispatch(invoker, session, request, methodId)) return;
  CreateSenderErrorFmt(&invoker, SUnknownMethodIdentifier, {methodId})->Raise();
}

// ---------------------------------------------------------------------------------------
// Custom interface providers.

namespace {

struct TProviderRow {
  const TQZCustomInterfaceProviderClass* Class;
  int32_t CustomID;
  int32_t MethodID;
};

// Both vectors are kept sorted for the binary searches. Map has one entry for each base id; Rows
// can hold several rows for one method id, in order of registration.
struct TProviderRegistry {
  std::mutex Lock;
  std::vector<TQZCustomInterfaceMapping> Map;  // by base id
  std::vector<TProviderRow> Rows;              // by method id
};

TProviderRegistry& Providers() {
  // Made on first use, so a registration during static initialisation finds it constructed.
  static TProviderRegistry r;
  return r;
}

// Call with the registry's Lock held. With bases 3 and 9 present, a new base 5 goes between them;
// a custom id already listed is not added again.
void AddMapping(std::vector<TQZCustomInterfaceMapping>& map, int32_t baseId, int32_t customId) {
  auto it = std::lower_bound(
      map.begin(), map.end(), baseId,
      [](const TQZCustomInterfaceMapping& m, int32_t id) { return m.BaseID < id; });
  if (it == map.end() || it->BaseID != baseId) it = map.insert(it, {baseId, {}});
  if (std::find(it->CustomIDs.begin(), it->CustomIDs.end(), customId) == it->CustomIDs.end())
    it->CustomIDs.push_back(customId);
}

}  // namespace

void RegisterCustomInterfaceProviderType(const TQZCustomInterfaceProviderClass* cls,
                                         bool includeDerived) {
  // The interface registry is asked before Lock is taken, so an error there leaves both tables
  // unchanged.
  const int32_t baseId = GetRemoteInterfaceID(cls->BaseGuid);
  const int32_t customId = GetRemoteInterfaceID(cls->CustomGuid);
  std::vector<int32_t> bases{baseId};
  if (includeDerived) {
    std::vector<int32_t> derived = GetDerivedInterfaces(baseId, true);
    bases.insert(bases.end(), derived.begin(), derived.end());
  }
  const TQZRemoteInterfaceInfo& custom = GetRemoteInterface(customId);
  TProviderRegistry& r = Providers();
  std::lock_guard lock(r.Lock);
  for (int32_t b : bases) AddMapping(r.Map, b, customId);
  for (int32_t m : custom.MethodIndexes) {
    // Ids below FirstGenerated_ID get no row, so no provider is ever found for them.
    if (m < FirstGenerated_ID) continue;
    // Inserting after equal ids keeps the class registered first in front, and that is the one
    // FindCustomMethodProvider takes.
    auto at =
        std::upper_bound(r.Rows.begin(), r.Rows.end(), m,
                         [](int32_t id, const TProviderRow& row) { return id < row.MethodID; });
    r.Rows.insert(at, {cls, customId, m});
  }
}

std::vector<TQZCustomInterfaceMapping> GetCustomInvokerInterfaceMappings() {
  TProviderRegistry& r = Providers();
  std::lock_guard lock(r.Lock);
  return r.Map;
}

bool SupportsCustomInterface(int32_t baseId, int32_t customId) {
  TProviderRegistry& r = Providers();
  std::lock_guard lock(r.Lock);
  for (const auto& m : r.Map)
    if (m.BaseID == baseId)
      return std::find(m.CustomIDs.begin(), m.CustomIDs.end(), customId) != m.CustomIDs.end();
  return false;
}

// The out parameters are set once a row is found, even if the mapping check then answers false, so
// use them only after true.
bool FindCustomMethodProvider(int32_t baseId, int32_t methodId,
                              const TQZCustomInterfaceProviderClass*& cls, int32_t& customId) {
  TProviderRegistry& r = Providers();
  const TProviderRow* row = nullptr;
  {
    // The block ends the lock before SupportsCustomInterface, which locks the same non-recursive
    // mutex.
    std::lock_guard lock(r.Lock);
    // The first row of this method id.
    auto it =
        std::lower_bound(r.Rows.begin(), r.Rows.end(), methodId,
                         [](const TProviderRow& row, int32_t id) { return row.MethodID < id; });
    if (it == r.Rows.end() || it->MethodID != methodId) return false;
    row = &*it;
    cls = row->Class;
    customId = row->CustomID;
  }
  return SupportsCustomInterface(baseId, customId);
}

void UnregisterCustomInterfaceProviderType(const TQZCustomInterfaceProviderClass* cls) {
  const int32_t customId = GetRemoteInterfaceID(cls->CustomGuid);
  TProviderRegistry& r = Providers();
  std::lock_guard lock(r.Lock);
  // The rows go first, so that the test below sees only what other classes still provide.
  std::erase_if(r.Rows, [&](const TProviderRow& row) { return row.Class == cls; });
  // The mappings name the custom interface, not the class: they go with its last class.
  const bool served = std::any_of(r.Rows.begin(), r.Rows.end(), [&](const TProviderRow& row) {
    return row.CustomID == customId;
  });
  if (served) return;
  for (TQZCustomInterfaceMapping& m : r.Map) std::erase(m.CustomIDs, customId);
  // Bases left without a custom interface are dropped, so the table handed out has no empty
  // entries.
  std::erase_if(r.Map, [](const TQZCustomInterfaceMapping& m) { return m.CustomIDs.empty(); });
}

}  // namespace qz
