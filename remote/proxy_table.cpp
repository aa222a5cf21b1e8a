#include "remote/proxy_table.h"

#include <vector>

#include "remote/remote_exceptions.h"

namespace qz {

// The seam of the proxies over one session.
class TQZProxyTable::TLink final : public TQZProxySession {
 public:
  TLink(TQZProxyTable& table, Ref<TQZSession> session) noexcept
      : fTable(table), fSession(std::move(session)) {}

  Ref<TQZSession> Session() {
    std::lock_guard g(fLock);
    return fSession;
  }
  // Hands the session out (the caller lets it go outside the table's locks).
  Ref<TQZSession> Drop() {
    std::lock_guard g(fLock);
    return std::move(fSession);
  }
  TQZProxyTable& Table() const noexcept { return fTable; }

  Ref<TQZMessageDynamicData> GetDynamicData() override { return Live()->GetDynamicData(); }
  Ref<TQZMessageDynamicData> DispatchMessage(TQZMessageDynamicData& request) override {
    return Live()->DispatchMessage(request);
  }
  void ProxyReleased(TQZObjectProxy& proxy) noexcept override { fTable.Forget(proxy); }
  Ref<IUnknown> HoldReplies() override { return Live()->HoldReplies(); }
  TQZRemoteObjectRef GetRemoteObjectId(IUnknown* obj, int32_t interfaceId, bool release) override {
    return Live()->GetRemoteObjectId(obj, interfaceId, release);
  }
  Ref<IUnknown> GetObjectProxy(TQZRemoteObjectRef ref, int32_t interfaceId) override {
    return Live()->GetObjectProxy(ref, interfaceId);
  }
  bool PeerSupportsCustomInterface(int32_t baseId, int32_t customId) noexcept override {
    Ref<TQZSession> s = Session();
    return s && s->RemoteInvokerSupportsCustomInterface(baseId, customId);
  }

 private:
  Ref<TQZSession> Live() {
    Ref<TQZSession> s = Session();
    if (!s || s->Closed())
      throw EQZDisconnectedSessionException(std::string(TQZObjectProxy::SConnectionLost));
    return s;
  }

  TQZProxyTable& fTable;
  std::mutex fLock;
  Ref<TQZSession> fSession;
};

TQZProxyTable::TQZProxyTable() = default;
TQZProxyTable::~TQZProxyTable() { DisconnectProxies(nullptr); }

TQZProxyTable::TLink& TQZProxyTable::LinkOf(TQZSession& session) {
  std::lock_guard g(fLinksLock);
  std::unique_ptr<TLink>& link = fLinks[&session];
  // A later session at the same address: the old link stays (its proxies may still be
  // inside a call) and answers "Connection lost".
  if (link && !link->Session()) fRetired.push_back(std::move(link));
  if (!link) link = std::make_unique<TLink>(*this, Ref<TQZSession>(&session));
  return *link;
}

Ref<IUnknown> TQZProxyTable::GetObjectProxy(TQZSession& session, int32_t owner, int32_t object,
                                            int32_t interfaceId) {
  if (object < 0) return nullptr;
  const Key key{owner, object, interfaceId};
  auto live = [&]() -> Ref<IUnknown> {
    auto it = fProxies.find(key);
    if (it == fProxies.end() || it->second->TryAddRefLive() < 0) return nullptr;
    TQZObjectProxy* proxy = it->second;
    proxy->IncrementRemoteRefCount();
    Ref<IUnknown> entry(proxy->ProxyEntry());
    proxy->Release();  // the live reference taken above
    return entry;
  };
  {
    std::shared_lock g(fLock);
    if (Ref<IUnknown> found = live()) return found;
  }
  Ref<TQZSession> through = session.Host().GetSession(owner);
  if (!through) through = Ref<TQZSession>(&session);
  if (through->Closed()) throw EQZDisconnectedSessionException(std::string("Connection lost"));
  // A custom proxy class where the peer serves its internal interface for this id, else the
  // class it stands in for.
  TLink& link = LinkOf(*through);
  Ref<TQZObjectProxy> created = SelectProxyClass(GetProxyClassInfo(interfaceId), interfaceId, link)
                                    .Create(&link, {owner, object});
  std::unique_lock g(fLock);
  if (Ref<IUnknown> found = live()) {
    // Another thread added the triple first: the new proxy holds nothing and goes quietly.
    g.unlock();
    created->Disconnect(false);
    return found;
  }
  fProxies[key] = created.get();
  created->IncrementRemoteRefCount();
  return Ref<IUnknown>(created->ProxyEntry());
}

bool TQZProxyTable::ProxyReference(IUnknown* obj, bool release, TQZRemoteObjectRef& ref) {
  TQZObjectProxy* proxy = TQZObjectProxy::FromInterface(obj);
  if (!proxy) return false;
  // A disconnected proxy stands for nothing: handing it on raises its disconnection error
  // (it must not be exported as an object of this side).
  TQZProxySession* session = proxy->Session();
  if (!session) proxy->RaiseDisconnected();
  auto* link = dynamic_cast<TLink*>(session);
  if (!link || &link->Table() != this) return false;
  ref = proxy->RemoteRef();
  if (ref.ObjectID < 0) proxy->RaiseDisconnected();
  if (release && proxy->GiveUpRemoteReference())
    ref.ObjectID = static_cast<int32_t>(static_cast<uint32_t>(ref.ObjectID) | ReleaseFlag);
  return true;
}

void TQZProxyTable::Forget(TQZObjectProxy& proxy) noexcept {
  std::unique_lock g(fLock);
  auto it = fProxies.find(Key{proxy.OwnerID(), proxy.ObjectID(), proxy.ProxyInterfaceID()});
  if (it != fProxies.end() && it->second == &proxy) fProxies.erase(it);
}

void TQZProxyTable::DisconnectProxies(TQZSession* session) {
  // Per link: its session (taken with the proxies: a concurrent call may drop the link's
  // session before this one sends) and the live proxies taken out of the table, with their
  // references.
  struct TTaken {
    Ref<TQZSession> Session;
    std::vector<Ref<TQZObjectProxy>> Proxies;
  };
  std::map<TLink*, TTaken> taken;
  {
    std::unique_lock g(fLock);
    for (auto it = fProxies.begin(); it != fProxies.end();) {
      TQZObjectProxy* proxy = it->second;
      auto* link = static_cast<TLink*>(proxy->Session());
      const bool match = link && (!session || link->Session().get() == session);
      if (!match || proxy->TryAddRefLive() < 0) {
        ++it;
        continue;
      }
      TTaken& t = taken[link];
      if (!t.Session) t.Session = link->Session();
      t.Proxies.push_back(Ref<TQZObjectProxy>::Adopt(proxy));
      it = fProxies.erase(it);
    }
  }
  for (auto& [link, t] : taken) {
    std::vector<TQZReleaseEntry> entries;
    for (const Ref<TQZObjectProxy>& p : t.Proxies) {
      const TQZRemoteObjectRef ref = p->RemoteRef();
      const int32_t count = p->TakeRemoteRefCount();
      p->Disconnect(true);
      if (ref.ObjectID >= 0 && count > 0) entries.push_back({ref.OwnerID, ref.ObjectID, count});
    }
    // One-way; a session that is closing still sends it while it holds its transport.
    if (t.Session && !entries.empty()) t.Session->RequestReleaseMultipleObjects(entries, true);
  }
  std::vector<Ref<TQZSession>> dropped;
  {
    std::lock_guard g(fLinksLock);
    for (auto& [key, link] : fLinks)
      if (!session || key == session) dropped.push_back(link->Drop());
  }
}

int32_t TQZProxyTable::Count() {
  std::shared_lock g(fLock);
  return static_cast<int32_t>(fProxies.size());
}

}  // namespace qz
