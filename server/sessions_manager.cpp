/*
 * Mirrors the server's live sessions, their packages and running processes as a list of nodes, and
 * carries out a client's requests on them. UpdateSessionInfos merges the server's current state
 * into the existing nodes, so between two calls the list is a snapshot. Close, stop and send
 * requests therefore map the interface they get to a node first, then look the live session up
 * again by its identifier. Nodes reach the server through the manager's own session; once that is
 * detached, manager operations that need the server raise an error.
 */
#include "server/sessions_manager.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/errors/except_utils.h"
#include "core/log/log.h"
#include "core/text/date_periods.h"
#include "core/values/enum_registry.h"
#include "server/server.h"

namespace qz {

void TQZCustomManagedPackageNotifyDelegateConnectionPoint::Notify(IQZModelPackage* package) {
  // Sinks that don't implement the delegate interface are skipped without an error.
  ForEachSink([package](IQZConnectionSink* sink) {
    if (auto* d = dynamic_cast<IQZManagedPackageNotifyDelegate*>(sink)) d->Invoke(package);
  });
}

// Mean of the percents, rounded to the nearest integer with exact halves going to the even one; an
// empty list gives 0. For 50 and 51 the sum is 101, q is 50 and r is 1: a tie with q even, so the
// result is 50. For 51 and 52 q is 51, odd, so the tie goes up to 52.
int32_t AveragePercent(const std::vector<int32_t>& percents) {
  if (percents.empty()) return 0;
  // Summed in 64 bits so that a long list of 32-bit values doesn't overflow.
  int64_t sum = 0;
  for (int32_t p : percents) sum += p;
  const int64_t n = static_cast<int64_t>(percents.size());
  // Exact halves to even, on integers: no floating-point rounding mode involved.
  int64_t q = sum / n;
  int64_t r = sum % n;
  // Integer division truncates toward zero, while the rounding below needs a floor and a remainder
  // from 0 to n - 1. For -1 and -2 the sum -3 gives q = -1 and r = -1, which become -2 and 1; the
  // tie then stays at the even -2.
  if (r < 0) {
    r += n;
    --q;
  }
  if (2 * r > n || (2 * r == n && (q % 2 != 0))) ++q;
  return static_cast<int32_t>(q);
}

TQZManagedProgress::TQZManagedProgress() : fStartTime(Now()) {}

// Null while no process is tied to the package: RefreshProcesses creates the progress object with
// the first process and drops it with the last.
Ref<IQZManagedProgress> TQZManagedPackageInfo::get_Progress() {
  return fProgress ? Ref<IQZManagedProgress>(static_cast<IQZManagedProgress*>(fProgress.get()))
                   : nullptr;
}

// ---------------------------------------------------------------------------------------
Ref<IQZManagedPackageInfo> TQZManagedSessionInfo::PackageInfo(int32_t index) {
  if (index < 0 || index >= get_Count())
    CreateIndexError(this, "Items", index, 0, get_Count() - 1)->Raise();
  return Ref<IQZManagedPackageInfo>(static_cast<IQZManagedPackageInfo*>(fPackages[index].get()));
}

// The host is looked up once and kept in fHost. A failed lookup, or a node without a server,
// stores the kHostNotAvailable text too, so later calls return it without trying again. A node
// without an address gives an empty string and leaves fHost alone.
std::string TQZManagedSessionInfo::ResolveIP() {
  if (fAddress.empty()) return {};
  if (fHost.empty()) {
    TQZOrmelinServer* server =
        fManager && fManager->fOwnSession ? fManager->fOwnSession->Server() : nullptr;
    if (server) fHost = server->ResolveSessionHost(fGuid, fAddress);
    if (fHost.empty()) fHost = kHostNotAvailable;
  }
  return fHost;
}

// The caller must set fManager and fType before this call: the file times come from the manager's
// server, and the type decides whether the read-only flag is taken over.
Ref<TQZManagedPackageInfo> TQZManagedSessionInfo::NewPackageNode(
    const TQZSessionPackageInfo& package) {
  Ref<TQZManagedPackageInfo> node = Make<TQZManagedPackageInfo>();
  node->fPackage = package.Package;
  node->fSession = this;
  RefreshPackageNode(*node, package);
  // Set after RefreshPackageNode, which may change the flag from its earlier value. Packages under
  // the shared and pool nodes get false whatever the server reports.
  node->fReadOnly = (fType == mstClient || fType == mstSelf) && package.ReadOnly;
  return node;
}

void TQZManagedSessionInfo::RefreshPackageNode(TQZManagedPackageInfo& node,
                                               const TQZSessionPackageInfo& package) {
  node.fName = package.Name;
  node.fVersion = package.Version;
  node.fPath = package.FileName;
  TQZOrmelinServer* server =
      fManager && fManager->fOwnSession ? fManager->fOwnSession->Server() : nullptr;
  if (server) {
    node.fModifyTime = server->GetPackageFileTime(package.FileName, true);
    node.fCreateTime = server->GetPackageFileTime(package.FileName, false);
  } else {
    // Without a server the file times can't be read, so the current time stands in for both.
    node.fModifyTime = node.fCreateTime = Now();
  }
  // A refresh can clear the flag but not set it, which keeps the packages of shared and pool nodes
  // from turning read-only here.
  if (node.fReadOnly) node.fReadOnly = package.ReadOnly;
}

// Rebuilds the list in the order of the given packages, reusing a node when it holds the same
// package object, so references held by callers and the progress survive. With nodes A, B, C and
// packages C, A, D the result is the old C, the old A and a new D, while B is detached. A name
// change alone doesn't replace a node.
void TQZManagedSessionInfo::UpdatePackages(const std::vector<TQZSessionPackageInfo>& packages) {
  std::vector<Ref<TQZManagedPackageInfo>> old = std::move(fPackages);
  fPackages.clear();
  for (const TQZSessionPackageInfo& package : packages) {
    auto it = std::find_if(old.begin(), old.end(), [&](const Ref<TQZManagedPackageInfo>& n) {
      return n->fPackage.get() == package.Package.get();
    });
    if (it != old.end()) {
      RefreshPackageNode(**it, package);
      fPackages.push_back(std::move(*it));
      // A reused node leaves the old list, so what remains after the loop is exactly the nodes
      // whose packages are gone.
      old.erase(it);
    } else {
      fPackages.push_back(NewPackageNode(package));
    }
  }
  // A dropped node may still be referenced from outside. Its pairs lose it so that
  // RefreshProcesses no longer updates it, and it loses its link to this session node.
  for (const Ref<TQZManagedPackageInfo>& gone : old) {
    for (TPair& pair : fPairs)
      if (pair.Package == gone.get()) pair.Package = nullptr;
    gone->fSession = nullptr;
  }
}

void TQZManagedSessionInfo::RemovePackageNode(TQZManagedPackageInfo* node) {
  for (TPair& pair : fPairs)
    if (pair.Package == node) pair.Package = nullptr;
  auto it = std::find_if(fPackages.begin(), fPackages.end(),
                         [&](const Ref<TQZManagedPackageInfo>& n) { return n.get() == node; });
  // The back link is cleared before the erase, because erasing may release the last reference to
  // the node.
  if (it != fPackages.end()) {
    (*it)->fSession = nullptr;
    fPackages.erase(it);
  }
}

// Works in two steps: when the set of processes has changed, it rebuilds fPairs and the process
// lists of the package nodes; then it recomputes the percent and start time of each progress. A
// null session counts as one without processes. Shared and pool nodes have no session of their own
// and are left as they are.
void TQZManagedSessionInfo::RefreshProcesses(TQZOrmelinServerSession* session) {
  if (fType == mstShared || fType == mstPool) return;
  const std::vector<Ref<IQZProgressTrackerProcess>> processes =
      session ? session->GetProcesses() : std::vector<Ref<IQZProgressTrackerProcess>>();
  // Compares by object and by position. A mere change of order also leads to a rebuild, which is
  // harmless because known pairs are moved over unchanged.
  const bool same = processes.size() == fPairs.size() &&
                    std::equal(processes.begin(), processes.end(), fPairs.begin(),
                               [](const Ref<IQZProgressTrackerProcess>& p, const TPair& pair) {
                                 return p.get() == pair.Process.get();
                               });
  if (!same) {
    if (processes.empty()) {
      for (const Ref<TQZManagedPackageInfo>& node : fPackages) node->fProgress = nullptr;
      fPairs.clear();
      return;
    }
    std::vector<TPair> old = std::move(fPairs);
    std::vector<TPair> pairs;
    for (const Ref<IQZProgressTrackerProcess>& process : processes) {
      auto it = std::find_if(old.begin(), old.end(), [&](const TPair& pair) {
        return pair.Process.get() == process.get();
      });
      // A known process keeps its pair, so its target is resolved once, when the process first
      // appears, and it isn't added to the node's progress twice.
      if (it != old.end()) {
        pairs.push_back(std::move(*it));
        old.erase(it);
        continue;
      }
      TQZManagedPackageInfo* node = nullptr;
      Ref<IUnknown> target = process->get_Target();
      TQZSessionPackages* packages = session->Packages();
      if (target && packages) {
        Ref<IUnknown> package = packages->PackageOfTarget(target.get());
        for (const Ref<TQZManagedPackageInfo>& n : fPackages)
          if (package && n->fPackage.get() == package.get()) node = n.get();
      }
      if (node) {
        if (!node->fProgress) node->fProgress = Make<TQZManagedProgress>();
        node->fProgress->fProcesses.push_back(process);
      }
      // The pair is stored even when no package node was found. Otherwise the sizes would differ
      // at the next call and the same process would be handled as new each time.
      pairs.push_back({process, node});
    }
    // Pairs still in the old list belong to processes that have ended. They are taken out of their
    // package's progress, and a progress left without processes is removed, so the loop below
    // doesn't average an empty list.
    for (const TPair& pair : old) {
      if (!pair.Package || !pair.Package->fProgress) continue;
      auto& list = pair.Package->fProgress->fProcesses;
      list.erase(std::remove_if(list.begin(), list.end(),
                                [&](const Ref<IQZProgressTrackerProcess>& p) {
                                  return p.get() == pair.Process.get();
                                }),
                 list.end());
      if (list.empty()) pair.Package->fProgress = nullptr;
    }
    fPairs = std::move(pairs);
  }
  // Runs even when the processes are the same, since their percents move on between calls.
  for (const Ref<TQZManagedPackageInfo>& node : fPackages) {
    if (!node->fProgress) continue;
    std::vector<int32_t> percents;
    TDateTime start = Now();
    for (const Ref<IQZProgressTrackerProcess>& process : node->fProgress->fProcesses) {
      int32_t percent = 0;
      TDateTime started = 0, finished = 0, elapsed = 0;
      std::string text;
      process->GetStatusDetailed(percent, started, finished, elapsed, text);
      percents.push_back(percent);
      // The package's start is the earliest start among its processes. A start of 0 means not
      // started and is passed over; if none has started, the current time remains.
      if (started != 0 && started < start) start = started;
    }
    node->fProgress->fPercent = AveragePercent(percents);
    node->fProgress->fStartTime = start;
  }
}

// ---------------------------------------------------------------------------------------
TQZOrmelinSessionsManager::TQZOrmelinSessionsManager(TQZOrmelinServerSession* ownSession)
    : fOwnSession(ownSession), fOwnGuid(ownSession->get_Guid()) {}

// Afterwards NeedServer raises an error and nodes find no server, but fOwnGuid keeps the copy made
// in the constructor.
void TQZOrmelinSessionsManager::DetachSession() noexcept { fOwnSession = nullptr; }

// Nodes can outlive the manager through outside references, so their link to it is cleared before
// the list lets them go; node methods test fManager before using it.
void TQZOrmelinSessionsManager::DoDispose() {
  for (const Ref<TQZManagedSessionInfo>& node : fNodes) node->fManager = nullptr;
  fNodes.clear();
  TQZInterfacedObject::DoDispose();
}

// Single check for the operations that need the server: it raises an error when the own session is
// detached or has no server, so callers can use the reference without a test.
TQZOrmelinServer& TQZOrmelinSessionsManager::NeedServer() const {
  TQZOrmelinServer* server = fOwnSession ? fOwnSession->Server() : nullptr;
  if (!server) CreateSenderError(this, SServerSessionNotInitialized)->Raise();
  return *server;
}

// Indexes refer to the current order and may shift with UpdateSessionInfos, which inserts new
// sessions before the two fixed nodes and removes ended ones.
Ref<IQZManagedSessionInfo> TQZOrmelinSessionsManager::SessionInfo(int32_t index) {
  if (index < 0 || index >= get_Count())
    CreateIndexError(this, "Items", index, 0, get_Count() - 1)->Raise();
  return Ref<IQZManagedSessionInfo>(static_cast<IQZManagedSessionInfo*>(fNodes[index].get()));
}

void TQZOrmelinSessionsManager::ClearPackagePool() { NeedServer().ClearPackagePool(); }

bool TQZOrmelinSessionsManager::get_MaintenanceState() {
  return NeedServer().GetMaintenanceState();
}

void TQZOrmelinSessionsManager::SetMaintenanceState(bool state, std::string_view /*text*/) {
  NeedServer().SetMaintenanceState(state);
}

// Compares addresses without calling into the argument, so a null, foreign or already removed node
// simply gives null. The cast matters because the interface part of a node may have another
// address than the node itself.
TQZManagedSessionInfo* TQZOrmelinSessionsManager::FindNode(IQZManagedSessionInfo* session) const {
  for (const Ref<TQZManagedSessionInfo>& node : fNodes)
    if (static_cast<IQZManagedSessionInfo*>(node.get()) == session) return node.get();
  return nullptr;
}

TQZManagedPackageInfo* TQZOrmelinSessionsManager::FindPackageNode(
    IQZManagedPackageInfo* package) const {
  for (const Ref<TQZManagedSessionInfo>& node : fNodes)
    for (const Ref<TQZManagedPackageInfo>& p : node->fPackages)
      if (static_cast<IQZManagedPackageInfo*>(p.get()) == package) return p.get();
  return nullptr;
}

// Null for shared and pool nodes, which stand for no session, and also when the session has ended
// since the last update. Callers must test the result.
Ref<TQZOrmelinServerSession> TQZOrmelinSessionsManager::LiveSession(
    const TQZManagedSessionInfo& node) const {
  if (node.fType == mstShared || node.fType == mstPool) return nullptr;
  return NeedServer().Sessions().FindSession(node.fGuid);
}

// May release the last reference to the node, so callers must not use the pointer afterwards. A
// node not in the list is ignored.
void TQZOrmelinSessionsManager::RemoveNode(TQZManagedSessionInfo* node) {
  auto it = std::find_if(fNodes.begin(), fNodes.end(),
                         [&](const Ref<TQZManagedSessionInfo>& n) { return n.get() == node; });
  if (it == fNodes.end()) return;
  (*it)->fManager = nullptr;
  fNodes.erase(it);
}

// Builds the shared or the pool node. It has no session, so the server's start time serves as both
// of its times. Manager and type are set before the packages are added, as NewPackageNode reads
// them.
Ref<TQZManagedSessionInfo> TQZOrmelinSessionsManager::NewFixedNode(
    std::string_view name, TQZManagedSessionType type,
    const std::vector<TQZSessionPackageInfo>& packages) {
  TQZOrmelinServer& server = NeedServer();
  Ref<TQZManagedSessionInfo> node = Make<TQZManagedSessionInfo>();
  node->fManager = this;
  node->fName = name;
  node->fType = type;
  node->fCreateTime = node->fLastTime = server.GetStartTime();
  node->fCapacity = server.GetPackagePoolSize();
  for (const TQZSessionPackageInfo& p : packages)
    node->fPackages.push_back(node->NewPackageNode(p));
  return node;
}

Ref<TQZManagedSessionInfo> TQZOrmelinSessionsManager::NewSessionNode(
    TQZOrmelinServerSession& session) {
  Ref<TQZManagedSessionInfo> node = Make<TQZManagedSessionInfo>();
  node->fManager = this;
  node->fName = session.GetName();
  node->fGuid = session.get_Guid();
  node->fAddress = session.GetSessionIP();
  node->fRole = session.GetRole();
  node->fCreateTime = session.CreateTime();
  node->fLastTime = session.GetLastTime();
  // The identifier tells the manager's own session from the others. This type later keeps
  // CloseSession from closing the session the manager runs in.
  node->fType = node->fGuid == fOwnGuid ? mstSelf : mstClient;
  for (const TQZSessionPackageInfo& p : session.GetPackages())
    node->fPackages.push_back(node->NewPackageNode(p));
  return node;
}

// Keeps one order throughout: session nodes first, then the shared node, then the pool node. The
// fixed nodes are handled first, because the insertion of new sessions counts on both being at the
// end of the list.
void TQZOrmelinSessionsManager::UpdateSessionInfos() {
  TQZOrmelinServer& server = NeedServer();
  const std::vector<Ref<TQZOrmelinServerSession>> sessions = server.Sessions().List();
  // The existing nodes: sessions by identifier, the fixed ones by name.
  std::vector<TQZManagedSessionInfo*> index;
  TQZManagedSessionInfo* shared = nullptr;
  TQZManagedSessionInfo* pool = nullptr;
  for (const Ref<TQZManagedSessionInfo>& node : fNodes) {
    if (node->fType == mstShared || node->fType == mstPool) {
      if (node->fName == kSharedPackagesNode)
        shared = node.get();
      else
        pool = node.get();
    } else {
      index.push_back(node.get());
    }
  }
  std::vector<TQZSessionPackageInfo> sharedPackages, poolPackages;
  std::vector<int32_t> counts;
  server.GetSharedPackages(sharedPackages, poolPackages, counts);
  if (shared) {
    shared->UpdatePackages(sharedPackages);
  } else {
    fNodes.push_back(NewFixedNode(kSharedPackagesNode, mstShared, sharedPackages));
    shared = fNodes.back().get();
  }
  // The counts run parallel to sharedPackages, and both ways of filling the node keep that order,
  // so the same index fits both. The second bound covers a shorter list of counts.
  for (size_t i = 0; i < shared->fPackages.size() && i < counts.size(); ++i)
    shared->fPackages[i]->fReferenceCount = counts[i];
  if (pool) {
    pool->UpdatePackages(poolPackages);
    pool->fCapacity = server.GetPackagePoolSize();
  } else {
    fNodes.push_back(NewFixedNode(kPoolOfPackagesNode, mstPool, poolPackages));
  }
  for (const Ref<TQZOrmelinServerSession>& session : sessions) {
    auto it = std::find_if(index.begin(), index.end(), [&](TQZManagedSessionInfo* n) {
      return n->fGuid == session->get_Guid();
    });
    TQZManagedSessionInfo* node = nullptr;
    if (it != index.end()) {
      node = *it;
      // Matched nodes leave the index, so the nodes left in it at the end are those whose sessions
      // are gone.
      index.erase(it);
      node->UpdatePackages(session->GetPackages());
      node->fLastTime = session->GetLastTime();
      node->fRole = session->GetRole();
    } else {
      Ref<TQZManagedSessionInfo> created = NewSessionNode(*session);
      node = created.get();
      // Inserts before the shared and pool nodes: S1, shared, pool becomes S1, S2, shared, pool.
      // The plain pointer is taken before the move, and the pointers in the index stay valid
      // because the vector shifts references, not the nodes.
      fNodes.insert(fNodes.end() - 2, std::move(created));
    }
    node->RefreshProcesses(session.get());
  }
  // Walks the index rather than fNodes, since RemoveNode erases from fNodes.
  for (TQZManagedSessionInfo* gone : index) RemoveNode(gone);
}

void TQZOrmelinSessionsManager::ResolveSessionsIP() {
  for (const Ref<TQZManagedSessionInfo>& node : fNodes) node->ResolveIP();
}

// Closes another client's session; the own session and the fixed nodes are refused with an error.
// When the session doesn't close, the result is false and its node stays in the list.
bool TQZOrmelinSessionsManager::CloseSession(IQZManagedSessionInfo* session, int32_t timeoutMs) {
  if (!session) CreateSenderParamNotInitializedError(this, "ASession", "CloseSession")->Raise();
  TQZManagedSessionInfo* node = FindNode(session);
  if (!node) CreateSenderError(this, SNotASessionNode)->Raise();
  const std::string name = node->fName;
  if (node->fType != mstClient)
    CreateSenderErrorFmt(this, SSessionClosingForbidden, {name})->Raise();
  Ref<TQZOrmelinServerSession> live = LiveSession(*node);
  if (!live) CreateSenderErrorFmt(this, SNoSessionFound, {name})->Raise();
  if (!live->CloseFromManager(timeoutMs)) return false;
  LogMessageEx(llInfo, SSessionClosedFromManager.Text(), {"SESSION_NAME"}, name);
  RemoveNode(node);
  return true;
}

// Unlike CloseSession this has no check of the type, so the own session can be stopped as well.
// Shared and pool nodes end in the error for a session not found, as LiveSession gives null for
// them. The node stays, and its processes are read again.
bool TQZOrmelinSessionsManager::StopSession(IQZManagedSessionInfo* session, int32_t timeoutMs) {
  if (!session) CreateSenderParamNotInitializedError(this, "ASession", "StopSession")->Raise();
  TQZManagedSessionInfo* node = FindNode(session);
  if (!node) CreateSenderError(this, SNotASessionNode)->Raise();
  const std::string name = node->fName;
  Ref<TQZOrmelinServerSession> live = LiveSession(*node);
  if (!live) CreateSenderErrorFmt(this, SNoSessionFound, {name})->Raise();
  if (!live->StopSession(timeoutMs)) return false;
  LogMessageEx(llInfo, SSessionStoppedFromManager.Text(), {"SESSION_NAME"}, name);
  node->RefreshProcesses(live.get());
  return true;
}

// Shared first step of ClosePackage and StopPackage: fills the node, its live session and the
// package object, or raises an error. The package is looked up in the live session again because
// the node may be out of date. Packages under the shared and pool nodes fail at the session check.
void TQZOrmelinSessionsManager::PackageAndSession(IQZManagedPackageInfo* package,
                                                  std::string_view method,
                                                  TQZManagedPackageInfo*& node,
                                                  Ref<TQZOrmelinServerSession>& session,
                                                  Ref<IUnknown>& object) {
  if (!package) CreateSenderParamNotInitializedError(this, "APackage", method)->Raise();
  node = FindPackageNode(package);
  if (!node || !node->fSession) CreateSenderError(this, SNotAPackageNode)->Raise();
  session = LiveSession(*node->fSession);
  if (!session) CreateSenderErrorFmt(this, SNoSessionWithPackage, {node->fName})->Raise();
  object = session->FindPackage(node->fPackage.get());
  if (!object)
    CreateSenderErrorFmt(this, SNoPackageInSession, {node->fName, node->fSession->fName})->Raise();
}

bool TQZOrmelinSessionsManager::ClosePackage(IQZManagedPackageInfo* package, int32_t timeoutMs) {
  TQZManagedPackageInfo* node = nullptr;
  Ref<TQZOrmelinServerSession> session;
  Ref<IUnknown> object;
  PackageAndSession(package, "ClosePackage", node, session, object);
  const std::string name = node->fName;
  if (!session->ClosePackageFromManager(object.get(), name, timeoutMs)) return false;
  LogMessageEx(llInfo, SPackageClosedFromManager.Text(), {"PACKAGE_NAME"}, name);
  // Read now, because RemovePackageNode clears the node's fSession.
  TQZManagedSessionInfo* sessionNode = node->fSession;
  // Keeps the node alive to the end of the method, after the list has dropped its reference.
  Ref<TQZManagedPackageInfo> hold(node);
  sessionNode->RemovePackageNode(node);
  sessionNode->RefreshProcesses(session.get());
  return true;
}

bool TQZOrmelinSessionsManager::StopPackage(IQZManagedPackageInfo* package, int32_t timeoutMs) {
  TQZManagedPackageInfo* node = nullptr;
  Ref<TQZOrmelinServerSession> session;
  Ref<IUnknown> object;
  PackageAndSession(package, "StopPackage", node, session, object);
  const std::string name = node->fName;
  if (!session->StopPackage(object.get(), name, timeoutMs)) return false;
  LogMessageEx(llInfo, SPackageStoppedFromManager.Text(), {"PACKAGE_NAME"}, name);
  node->fSession->RefreshProcesses(session.get());
  return true;
}

void TQZOrmelinSessionsManager::SendMessageToSession(IQZManagedSessionInfo* session,
                                                     std::string_view text) {
  if (!session)
    CreateSenderParamNotInitializedError(this, "ASession", "SendMessageToSession")->Raise();
  TQZManagedSessionInfo* node = FindNode(session);
  if (!node) CreateSenderError(this, SNotASessionNode)->Raise();
  // Shared and pool nodes have no user to receive the text, so the call ends quietly instead of
  // raising an error.
  if (node->fType == mstShared || node->fType == mstPool) return;
  Ref<TQZOrmelinServerSession> live = LiveSession(*node);
  if (!live) CreateSenderErrorFmt(this, SNoSessionFound, {node->fName})->Raise();
  if (live->SendMessage(text))
    LogMessageEx(llInfo, SMessageSentToUser, {"SESSION_NAME", "MESSAGE"}, node->fName, text);
}

// Goes through the server's live sessions rather than the nodes, so it also reaches sessions that
// the last update hasn't seen. The log line names the sessions that accepted the message, as in
// "A, B", and is written even when there are none.
void TQZOrmelinSessionsManager::SendMessageToAllActiveSessions(std::string_view text,
                                                               bool skipOwnSession) {
  std::string names;
  for (const Ref<TQZOrmelinServerSession>& session : NeedServer().Sessions().List()) {
    if (skipOwnSession && session->get_Guid() == fOwnGuid) continue;
    if (!session->SendMessage(text)) continue;
    if (!names.empty()) names += ", ";
    names += session->GetName();
  }
  LogMessageEx(llInfo, SMessageSentToAll, {"SESSION_NAMES", "MESSAGE"}, names, text);
}

void RegisterSessionsManagerEnums() {
  // Texts are matched to the enum by position, so their order must follow the declaration: mstPool
  // is the fourth value and takes the fourth text, "Pool of packages".
  static constexpr std::string_view kTypes[] = {
      "Remote session", "Session Manager", "Shared packages", "Pool of packages", "Backup session"};
  RegisterEnumDescriptions(EnumInfoOf<TQZManagedSessionType>(), "Session Type of Session Manager",
                           kTypes);
  // Same rule of position: srDesigner is the third role and takes "Workflows design". A role added
  // to the enum needs its text at the same place.
  static constexpr std::string_view kRoles[] = {
      "None",         "Administration",   "Workflows design",
      "View reports", "Batch processing", "Execute from integrator"};
  RegisterEnumDescriptions(EnumInfoOf<TQZSessionRole>(), "User Role in Session", kRoles);
}

}  // namespace qz
