// The sessions manager: the administrators' view of the server's activity. A list of nodes,
// one per live session (in the server's order), then "Shared packages" and "Pool of
// packages", each with its packages, the progress of the processes that work on them and, for
// the shared node, their reference counts. A session hands out its manager
// (IQZOrmelinSessionsManagerContainer.GetSessionsManager, administrators only); the client
// calls UpdateSessionInfos first.
//
// A node keeps its session's identifier, not the session: the session of a node is looked up
// among the server's live sessions at each call ("No %s session found. It may have already
// been closed" once it has gone), so a node never keeps an ended session alive.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/object.h"
#include "core/events/connection_points.h"
#include "core/text/format.h"
#include "server/server_intf.h"
#include "server/server_session.h"

namespace qz {

inline constexpr std::string_view kSharedPackagesNode = "Shared packages";
inline constexpr std::string_view kPoolOfPackagesNode = "Pool of packages";
inline constexpr std::string_view kHostNotAvailable = "Not available";
inline constexpr std::string_view SNotASessionNode =
    "The passed object is not a session node in Session Manager";
inline constexpr std::string_view SNotAPackageNode =
    "The passed object is not a package node in Session Manager";
inline constexpr TQZMessage<1> SSessionClosingForbidden = "%s session closing forbidden";
inline constexpr TQZMessage<1> SNoSessionFound =
    "No %s session found. It may have already been closed";
inline constexpr TQZMessage<1> SNoSessionWithPackage =
    "No session with %s package found. It may have already been closed";
inline constexpr TQZMessage<2> SNoPackageInSession =
    "No %s package found in %s session. It may have already been closed";
inline constexpr TQZMessage<1> SSessionClosedFromManager = "%s session closed from Session Manager";
inline constexpr TQZMessage<1> SSessionStoppedFromManager =
    "%s session stopped from Session Manager";
inline constexpr TQZMessage<1> SPackageClosedFromManager = "%s package closed from Session Manager";
inline constexpr TQZMessage<1> SPackageStoppedFromManager =
    "%s package stopped from Session Manager";
inline constexpr std::string_view SMessageSentToUser = "Message sent to the user";
inline constexpr std::string_view SMessageSentToAll = "Message sent to all active users";

class TQZManagedSessionInfo;
class TQZOrmelinSessionsManager;

// The point through which a session's client hears of each package the sessions manager
// closes in that session (a subscriber may unsubscribe during its own call).
class TQZCustomManagedPackageNotifyDelegateConnectionPoint
    : public TQZCustomDelegateConnectionPoint {
  QZ_CLASS(TQZCustomManagedPackageNotifyDelegateConnectionPoint, TQZCustomDelegateConnectionPoint)

 public:
  using TQZCustomDelegateConnectionPoint::TQZCustomDelegateConnectionPoint;
  const TGUID& ConnectionInterfaceGuid() const noexcept override {
    return IQZManagedPackageNotifyDelegate::IID;
  }
  void Notify(IQZModelPackage* package);

 protected:
  Ref<IQZConnectionSink> QuerySink(IUnknown* sink) override {
    return QuerySinkAs<IQZManagedPackageNotifyDelegate>(sink);
  }
};

class TQZManagedPackageNotifyDelegateConnectionPoint
    : public TQZDelegatePointImpl<TQZCustomManagedPackageNotifyDelegateConnectionPoint,
                                  IQZManagedPackageNotifyDelegateConnectionPoint> {
  QZ_CLASS(TQZManagedPackageNotifyDelegateConnectionPoint,
           TQZCustomManagedPackageNotifyDelegateConnectionPoint)

 public:
  using TQZDelegatePointImpl::Advise;
  using TQZDelegatePointImpl::TQZDelegatePointImpl;
  Ref<IQZDelegateConnectionCookie> Advise(IQZManagedPackageNotifyDelegate* sink) override {
    return AdviseTyped(sink);
  }
};

// The average of the percentages rounded to the nearest integer, halves to even (10 and 25
// give 18); 0 without values.
int32_t AveragePercent(const std::vector<int32_t>& percents);

class TQZManagedProgress : public TQZImplements<TQZInterfacedObject, IQZManagedProgress> {
  QZ_CLASS(TQZManagedProgress, TQZInterfacedObject)

 public:
  TQZManagedProgress();
  int32_t get_Percent() override { return fPercent; }
  double get_StartTime() override { return fStartTime; }

 private:
  friend class TQZManagedSessionInfo;
  int32_t fPercent = 0;
  TDateTime fStartTime;
  std::vector<Ref<IQZProgressTrackerProcess>> fProcesses;
};

class TQZManagedPackageInfo : public TQZImplements<TQZInterfacedObject, IQZManagedPackageInfo> {
  QZ_CLASS(TQZManagedPackageInfo, TQZInterfacedObject)

 public:
  std::string get_Name() override { return fName; }
  double get_CreateTime() override { return fCreateTime; }
  double get_ModifyTime() override { return fModifyTime; }
  std::string get_Version() override { return fVersion; }
  std::string get_Path() override { return fPath; }
  Ref<IQZManagedProgress> get_Progress() override;
  bool get_ReadOnly() override { return fReadOnly; }
  int32_t get_ReferenceCount() override { return fReferenceCount; }

  IUnknown* Package() const noexcept { return fPackage.get(); }
  TQZManagedSessionInfo* SessionNode() const noexcept { return fSession; }

 private:
  friend class TQZManagedSessionInfo;
  friend class TQZOrmelinSessionsManager;
  Ref<IUnknown> fPackage;
  TQZManagedSessionInfo* fSession = nullptr;
  std::string fName;
  std::string fVersion;
  std::string fPath;
  TDateTime fCreateTime = 0;
  TDateTime fModifyTime = 0;
  bool fReadOnly = false;
  int32_t fReferenceCount = -1;
  Ref<TQZManagedProgress> fProgress;
};

class TQZManagedSessionInfo : public TQZImplements<TQZInterfacedObject, IQZManagedSessionInfo> {
  QZ_CLASS(TQZManagedSessionInfo, TQZInterfacedObject)

 public:
  std::string get_Name() override { return fName; }
  double get_CreateTime() override { return fCreateTime; }
  int32_t get_Count() override { return static_cast<int32_t>(fPackages.size()); }
  Ref<IQZManagedPackageInfo> PackageInfo(int32_t index) override;
  double get_LastTime() override { return fLastTime; }
  std::string get_SessionIP() override { return fAddress; }
  std::string get_SessionHost() override { return fHost; }
  TQZManagedSessionType get_SessionType() override { return fType; }
  TQZSessionRole get_Role() override { return fRole; }
  int32_t get_Capacity() override { return fType == mstPool ? fCapacity : -1; }
  std::string ResolveIP() override;

  const TGUID& SessionGuid() const noexcept { return fGuid; }

 private:
  friend class TQZOrmelinSessionsManager;
  struct TPair {
    Ref<IQZProgressTrackerProcess> Process;
    TQZManagedPackageInfo* Package = nullptr;
  };
  Ref<TQZManagedPackageInfo> NewPackageNode(const TQZSessionPackageInfo& package);
  void RefreshPackageNode(TQZManagedPackageInfo& node, const TQZSessionPackageInfo& package);
  void UpdatePackages(const std::vector<TQZSessionPackageInfo>& packages);
  void RemovePackageNode(TQZManagedPackageInfo* node);
  void RefreshProcesses(TQZOrmelinServerSession* session);

  TQZOrmelinSessionsManager* fManager = nullptr;  // cleared when the manager goes
  TGUID fGuid{};
  std::string fName;
  TDateTime fCreateTime = 0;
  TDateTime fLastTime = 0;
  std::string fAddress;
  std::string fHost;
  TQZSessionRole fRole = srNone;
  TQZManagedSessionType fType = mstClient;
  int32_t fCapacity = -1;
  std::vector<Ref<TQZManagedPackageInfo>> fPackages;
  std::vector<TPair> fPairs;
};

class TQZOrmelinSessionsManager
    : public TQZImplements<TQZInterfacedObject, IQZOrmelinSessionsManager> {
  QZ_CLASS(TQZOrmelinSessionsManager, TQZInterfacedObject)

 public:
  explicit TQZOrmelinSessionsManager(TQZOrmelinServerSession* ownSession);
  // The own session goes: every later call needs a session ("Tavrelo server session not
  // initialized").
  void DetachSession() noexcept;

  int32_t get_Count() override { return static_cast<int32_t>(fNodes.size()); }
  Ref<IQZManagedSessionInfo> SessionInfo(int32_t index) override;
  void ClearPackagePool() override;
  bool CloseSession(IQZManagedSessionInfo* session, int32_t timeoutMs = -1) override;
  bool ClosePackage(IQZManagedPackageInfo* package, int32_t timeoutMs = -1) override;
  bool StopSession(IQZManagedSessionInfo* session, int32_t timeoutMs = -1) override;
  bool StopPackage(IQZManagedPackageInfo* package, int32_t timeoutMs = -1) override;
  void UpdateSessionInfos() override;
  void ResolveSessionsIP() override;
  void SendMessageToSession(IQZManagedSessionInfo* session, std::string_view text) override;
  void SendMessageToAllActiveSessions(std::string_view text, bool skipOwnSession = false) override;
  bool get_MaintenanceState() override;
  void SetMaintenanceState(bool state, std::string_view text = "") override;

 protected:
  void DoDispose() override;

 private:
  friend class TQZManagedSessionInfo;
  TQZOrmelinServer& NeedServer() const;
  TQZManagedSessionInfo* FindNode(IQZManagedSessionInfo* session) const;
  TQZManagedPackageInfo* FindPackageNode(IQZManagedPackageInfo* package) const;
  Ref<TQZOrmelinServerSession> LiveSession(const TQZManagedSessionInfo& node) const;
  Ref<TQZManagedSessionInfo> NewFixedNode(std::string_view name, TQZManagedSessionType type,
                                          const std::vector<TQZSessionPackageInfo>& packages);
  Ref<TQZManagedSessionInfo> NewSessionNode(TQZOrmelinServerSession& session);
  void RemoveNode(TQZManagedSessionInfo* node);
  // The package node and its live session, for ClosePackage and StopPackage.
  void PackageAndSession(IQZManagedPackageInfo* package, std::string_view method,
                         TQZManagedPackageInfo*& node, Ref<TQZOrmelinServerSession>& session,
                         Ref<IUnknown>& object);

  TQZOrmelinServerSession* fOwnSession;  // cleared when the session goes
  TGUID fOwnGuid;
  std::vector<Ref<TQZManagedSessionInfo>> fNodes;
};

void RegisterSessionsManagerEnums();

}  // namespace qz
