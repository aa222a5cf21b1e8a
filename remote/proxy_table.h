// The host's table of proxies: what a session host needs of the client proxies
// (TQZProxyProvider, remote/session.h). One live proxy per (owner, object, interface id); a
// reference met again hands out the same proxy with one more remote reference.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "core/threads/sync.h"
#include "remote/object_proxy.h"
#include "remote/session.h"

namespace qz {

class TQZProxyTable final : public TQZProxyProvider {
 public:
  TQZProxyTable();
  // Disconnects the proxies that are left.
  ~TQZProxyTable() override;
  TQZProxyTable(const TQZProxyTable&) = delete;
  TQZProxyTable& operator=(const TQZProxyTable&) = delete;

  // The live proxy of the triple with one more remote reference, else a new one (holding
  // one) created through the session of that owner, or the given session. A closed session
  // raises "Connection lost". An object identifier below 0 answers nil.
  Ref<IUnknown> GetObjectProxy(TQZSession& session, int32_t owner, int32_t object,
                               int32_t interfaceId) override;
  // A proxy of this table: its reference; with release, when the proxy's local count is 1,
  // one of its remote references goes with it (the receiver drops it at its invoker) and the
  // reference carries the release flag.
  // A disconnected proxy raises its disconnection error.
  bool ProxyReference(IUnknown* obj, bool release, TQZRemoteObjectRef& ref) override;
  // The proxies of the session (all when null) leave the table disconnected (owner -2), and
  // their remote references are released in one request per session.
  void DisconnectProxies(TQZSession* session) override;

  // Live proxies in the table.
  int32_t Count();

 private:
  class TLink;
  using Key = std::tuple<int32_t, int32_t, int32_t>;
  TLink& LinkOf(TQZSession& session);
  void Forget(TQZObjectProxy& proxy) noexcept;

  TQZSRWLock fLock;
  std::map<Key, TQZObjectProxy*> fProxies;
  std::mutex fLinksLock;
  // The proxies' sessions: kept while the table lives (a proxy may be inside a call when its
  // session is disconnected), each dropping its session when that session's proxies go.
  std::map<const TQZSession*, std::unique_ptr<TLink>> fLinks;
  std::vector<std::unique_ptr<TLink>> fRetired;
};

}  // namespace qz
