// Small services of the server that the sessions, the server and the desktop host share: the
// local user's name, the auto-save and database-login notification points, the process's
// handler of database login prompts, the level at which an exception passing through the
// remote protocol is logged, and the process's memory-statistics log.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/object.h"
#include "core/events/connection_points.h"
#include "core/threads/sync.h"
#include "server/server_intf.h"

namespace qz {

// One re-entrant critical section behind IQZCriticalSection.
class TQZCriticalSectionObj : public TQZImplements<TQZInterfacedObject, IQZCriticalSection> {
  QZ_CLASS(TQZCriticalSectionObj, TQZInterfacedObject)

 public:
  void Enter() override;
  void Leave() override;
  uint32_t GetOwningThreadId() override { return fOwner.load(); }
  // The identifier GetOwningThreadId answers for the calling thread.
  static uint32_t CurrentThreadId() noexcept;

 private:
  std::recursive_mutex fSection;
  std::atomic<uint32_t> fOwner{0};
  int32_t fDepth = 0;  // guarded by the section
};

// The point through which a session's client hears of packages whose auto-save failed: every
// subscriber, in subscription order, is told the packages' file names (a subscriber may
// unsubscribe during its own call).
class TQZCustomAutoSavePackagesNotifyDelegateConnectionPoint
    : public TQZCustomDelegateConnectionPoint {
  QZ_CLASS(TQZCustomAutoSavePackagesNotifyDelegateConnectionPoint, TQZCustomDelegateConnectionPoint)

 public:
  using TQZCustomDelegateConnectionPoint::TQZCustomDelegateConnectionPoint;
  const TGUID& ConnectionInterfaceGuid() const noexcept override {
    return IQZAutoSavePackagesNotifyDelegate::IID;
  }
  void Notify(const std::vector<std::string>& fileNames);

 protected:
  Ref<IQZConnectionSink> QuerySink(IUnknown* sink) override {
    return QuerySinkAs<IQZAutoSavePackagesNotifyDelegate>(sink);
  }
};

class TQZAutoSavePackagesNotifyDelegateConnectionPoint
    : public TQZDelegatePointImpl<TQZCustomAutoSavePackagesNotifyDelegateConnectionPoint,
                                  IQZAutoSavePackagesNotifyDelegateConnectionPoint> {
  QZ_CLASS(TQZAutoSavePackagesNotifyDelegateConnectionPoint,
           TQZCustomAutoSavePackagesNotifyDelegateConnectionPoint)

 public:
  using TQZDelegatePointImpl::Advise;
  using TQZDelegatePointImpl::TQZDelegatePointImpl;
  Ref<IQZDelegateConnectionCookie> Advise(IQZAutoSavePackagesNotifyDelegate* sink) override {
    return AdviseTyped(sink);
  }
};

// The point through which a session's client hears of a database login the session's work
// waits for: every subscriber, in subscription order, is given the pending request (which one
// of them answers with Login or LoginIgnore).
class TQZCustomDatabaseLoginDelegateConnectionPoint : public TQZCustomDelegateConnectionPoint {
  QZ_CLASS(TQZCustomDatabaseLoginDelegateConnectionPoint, TQZCustomDelegateConnectionPoint)

 public:
  using TQZCustomDelegateConnectionPoint::TQZCustomDelegateConnectionPoint;
  const TGUID& ConnectionInterfaceGuid() const noexcept override {
    return IQZDatabaseLoginDelegate::IID;
  }
  void Notify(IQZDatabaseLogin* login);

 protected:
  Ref<IQZConnectionSink> QuerySink(IUnknown* sink) override {
    return QuerySinkAs<IQZDatabaseLoginDelegate>(sink);
  }
};

class TQZDatabaseLoginDelegateConnectionPoint
    : public TQZDelegatePointImpl<TQZCustomDatabaseLoginDelegateConnectionPoint,
                                  IQZDatabaseLoginDelegateConnectionPoint> {
  QZ_CLASS(TQZDatabaseLoginDelegateConnectionPoint, TQZCustomDatabaseLoginDelegateConnectionPoint)

 public:
  using TQZDelegatePointImpl::Advise;
  using TQZDelegatePointImpl::TQZDelegatePointImpl;
  Ref<IQZDelegateConnectionCookie> Advise(IQZDatabaseLoginDelegate* sink) override {
    return AdviseTyped(sink);
  }
};

// The process's handler of database login prompts: a database connection that needs a user
// name and password calls PromptDatabaseLogin with its pending request and waits for Login or
// LoginIgnore. The server installs its handler while it lives; without one the request is
// answered with LoginIgnore at once, so that the connection stops waiting.
using TQZDatabaseLoginHandler = std::function<void(IQZDatabaseLogin* login)>;
// Installs the handler in place of the previous one; the token removes it again.
uint64_t InstallDatabaseLoginHandler(TQZDatabaseLoginHandler handler);
// Removes the handler of the token (a handler installed later stays), after the prompts that
// run it have returned.
void RemoveDatabaseLoginHandler(uint64_t token) noexcept;
void PromptDatabaseLogin(IQZDatabaseLogin* login);
// Whether a handler is installed (a database prompts only then).
bool DatabaseLoginHandlerInstalled() noexcept;
// Hands the database layer's login requests (nodes/io/db/database.h) to the handler, each as
// an IQZDatabaseLogin; RegisterServerModule connects the two.
void ConnectDatabaseLayerLogins();

inline constexpr std::string_view kMemoryStatsPeriodSwitch = "LogMemoryManagerStatsPeriod";
inline constexpr std::string_view kMallocStatsFunction = "MallocExtension_GetStats";

// The name of the operating-system user the server runs for: the passwd name of the effective
// user, else the environment variable USER, else empty.
std::string GetLocalUserName();

// True when the exception, an exception of its inner chain, or (for an aggregate) one of its
// items is of exactly one of the classes that mean the process is damaged (access violation,
// privilege, abstract call, invalid pointer, out of memory, out of resources).
bool IsCriticalException(const std::exception& e);
// The handler of exceptions passing through the remote protocol: a critical one at error
// level, any other at debug level.
void LogRpcException(const std::exception& e);

// The memory-statistics log: every period (the command-line switch
// -LogMemoryManagerStatsPeriod=N, 0 < N <= 2147483 seconds) the allocator's statistics, when
// the process has MallocExtension_GetStats (tcmalloc), and one line with the named values
// PRIVATE_BYTES and WORKING_SET. Off without the switch.
struct TQZMemoryStatsLogOptions {
  // The switch value; empty: read from the command line.
  std::function<bool(std::string& value)> PeriodSwitch;
  // The wait for the next line: told the stop event and the period in milliseconds, answers
  // false when the log is to stop. Unset: a wait on the stop event for the period.
  std::function<bool(TQZHandle stop, uint32_t periodMs)> Wait;
};
// Starts the log once; answers whether it runs now.
bool StartMemoryStatsLog(const TQZMemoryStatsLogOptions& options = {});
// Stops a running log and waits for its task.
void StopMemoryStatsLog() noexcept;
bool MemoryStatsLogRunning() noexcept;
// The period a switch value gives, 0 for none (absent, not a number, out of range).
uint32_t MemoryStatsPeriodSeconds(std::string_view value) noexcept;

}  // namespace qz
