#include "core/registry/service_wrappers.h"

#include "core/base/interfaces.h"
#include "core/events/delegates.h"
#include "core/registry/registries.h"
#include "core/registry/scopes.h"
#include "core/registry/vendors.h"
#include "core/threads/progress_tracker.h"

namespace qz {

std::string GetCaption(IUnknown* obj) {
  if (!obj) return {};
  Ref<IQZCaptionInfo> caption;
  if (Supports(obj, caption)) return caption->get_Caption();
  Ref<IQZVendorInfo> info;
  if (Supports(obj, info)) return info->get_Name();
  CreateIntfNotSupportedError(IQZCaptionInfo::IID)->Raise();
}

std::string GetDescription(IUnknown* obj) {
  Ref<IQZDescriptionInfo> d;
  return obj && Supports(obj, d) ? d->get_Description() : std::string();
}

bool TryGetVendor(IUnknown* obj, Ref<IQZClassVendor>& vendor) {
  vendor.reset();
  Ref<IQZClassVendorObject> owner;
  if (obj && Supports(obj, owner)) vendor = owner->get_Vendor();
  return static_cast<bool>(vendor);
}

Ref<IQZClassVendor> GetVendor(IUnknown* obj) {
  if (!obj) return nullptr;
  return QueryInterfaceOrRaise<IQZClassVendorObject>(obj)->get_Vendor();
}

bool TryGetVendorGuid(IUnknown* obj, TGUID& guid) {
  guid = TGUID{};
  Ref<IQZClassVendor> vendor;
  Ref<IQZClassVendorInfo> info;
  if (!TryGetVendor(obj, vendor) || !Supports(vendor.get(), info)) return false;
  guid = info->get_Guid();
  return true;
}

TGUID GetVendorGuid(IUnknown* obj) {
  Ref<IQZClassVendor> vendor = GetVendor(obj);
  if (!vendor) return TGUID{};
  return QueryInterfaceOrRaise<IQZClassVendorInfo>(vendor)->get_Guid();
}

std::string GetObjectCaption(IUnknown* obj) {
  if (!obj) return {};
  Ref<IQZCaptionInfo> caption;
  if (Supports(obj, caption)) return caption->get_Caption();
  Ref<IQZClassVendorObject> owner;
  if (!Supports(obj, owner)) CreateIntfNotSupportedError(IQZCaptionInfo::IID)->Raise();
  return GetCaption(owner->get_Vendor().get());
}

std::vector<std::string> GetCaptions(std::span<IUnknown* const> objs) {
  std::vector<std::string> captions;
  captions.reserve(objs.size());
  for (IUnknown* obj : objs) captions.push_back(GetObjectCaption(obj));
  return captions;
}

void BeginUpdate(IUnknown* obj, Ref<IQZUpdateCookie>& cookie) {
  QueryInterfaceOrRaise<IQZUpdatable>(obj)->BeginUpdate(cookie);
}

void EndCookie(Ref<IQZUpdateCookie>& cookie, bool notify) {
  if (!cookie) return;
  if (Ref<IQZUpdatable> owner = cookie->get_UpdateOwner()) owner->EndUpdate(cookie, notify);
}

bool Lock(IUnknown* obj, Ref<IQZLockCookie>& cookie) {
  Ref<IQZLockable> lockable = QueryInterfaceOrRaiseNotNil<IQZLockable>(obj);
  cookie = lockable->Lock();
  return true;
}

bool TryLock(IUnknown* obj, Ref<IQZLockCookie>& cookie) {
  Ref<IQZLockable> lockable;
  if (!obj || !Supports(obj, lockable)) {
    cookie = nullptr;
    return false;
  }
  cookie = lockable->Lock();
  return true;
}

void EndCookie(Ref<IQZLockCookie>& cookie) {
  if (!cookie) return;
  if (Ref<IQZLockable> owner = cookie->get_LockOwner()) owner->Unlock(cookie);
}

void CloseCookie(Ref<IQZConnectionCookie>& cookie) {
  Ref<IQZConnectionCookie> c = std::move(cookie);
  if (c) c->Unadvise();
}

void CloseCookie(Ref<IQZDelegateConnectionCookie>& cookie) {
  Ref<IQZDelegateConnectionCookie> c = std::move(cookie);
  if (c) c->Unadvise();
}

// A point ends a subscription through the subscription's cookie, so both paths are one.
void Unadvise(IQZConnectionPoint* /*point*/, Ref<IQZConnectionCookie>& cookie) {
  CloseCookie(cookie);
}

void Unadvise(IQZConnectionPoint* /*point*/, Ref<IQZDelegateConnectionCookie>& cookie) {
  CloseCookie(cookie);
}

void Unadvise(IQZConnectionPoint* /*point*/, Ref<IQZConnectionCookie>& cookie, bool safe) {
  Ref<IQZConnectionCookie> c = std::move(cookie);
  UnadviseCookie(c, safe);
}

void Unadvise(IQZConnectionPoint* /*point*/, Ref<IQZDelegateConnectionCookie>& cookie, bool safe) {
  Ref<IQZDelegateConnectionCookie> c = std::move(cookie);
  UnadviseCookie(c, safe);
}

void Unadvise(IUnknown* source, const TGUID& iid, Ref<IQZDelegateConnectionCookie>& cookie,
              bool safe) {
  Ref<IQZConnectionPoint> point;
  Ref<IQZConnectionPointContainer> container;
  if (source && Supports(source, container)) container->FindConnectionPoint(iid, point);
  Unadvise(point.get(), cookie, safe);
}

TQZProcessingMode GetProcessingState(IUnknown* obj) {
  if (!obj) return pmExecute;
  Ref<IUnknown> found;
  Ref<IQZInterfacesScopeContainer> container;
  Ref<IQZClassObjectsLocator> locator;
  if (Supports(obj, container)) {
    if (Ref<IQZInterfacesScope> scope = container->get_Scope())
      scope->FindObject(IQZProcessingContext::IID, found);
  } else if (Supports(obj, locator)) {
    locator->FindObject(IQZProcessingContext::IID, found);
  }
  Ref<IQZProcessingContext> context;
  if (found && Supports(found.get(), context) && context->get_ProcessingState() == psTeach)
    return pmTeach;
  return pmExecute;
}

Ref<IQZProgressTrackerProcess> GetProcessContainer(IUnknown* locator) {
  Ref<IQZClassObjectsLocator> objects;
  if (!locator || !Supports(locator, objects)) return nullptr;
  Ref<IUnknown> found;
  Ref<IQZProgressTrackerProcessContainer> container;
  if (!objects->FindObject(IQZProgressTrackerProcessContainer::IID, found) || !found ||
      !Supports(found.get(), container))
    return nullptr;
  return container->get_ProgressTrackerProcess();
}

bool ContextTryGetValue(IQZExecutionContext* context, const TGUID& iid, void** value) {
  *value = nullptr;
  Ref<IQZExecutionContextEx> ex;
  if (!context || !Supports(context, ex)) return false;
  Ref<IUnknown> found;
  if (!ex->DoFind(iid, found) || !found) return false;
  return SupportsIntf(found.get(), iid, value);
}

Ref<IQZProgressTrackerProcessSession> StartTrackedProcess(IUnknown* container,
                                                          const std::string& caption,
                                                          IUnknown* target, bool autoError) {
  Ref<IQZInterfacesScopeContainer> sc;
  if (!container || !Supports(container, sc)) return {};
  Ref<IQZInterfacesScope> scope = sc->get_Scope();
  Ref<IUnknown> found;
  if (!scope || !scope->FindObject(IQZProgressTracker::IID, found)) return {};
  Ref<IQZProgressTracker> tracker = found.As<IQZProgressTracker>();
  if (!tracker) return {};
  Ref<IQZProgressTrackerProcess> process;
  tracker->CreateProcess(process, caption, target);
  return GetProcessSession(process.get(), autoError);
}

Ref<IQZProgressTrackerProcessSession> GetProcessSession(IUnknown* process, bool autoError) {
  if (!process) return {};
  Ref<IQZProgressTrackerProcessSessionFactory> factory;
  if (Supports(process, factory)) {
    Ref<IQZProgressTrackerProcessSession> s;
    factory->CreateSession(s, autoError);
    return s;
  }
  Ref<IQZProgressTrackerProcessSession> s;
  Supports(process, s);
  return s;
}

Ref<IQZProgressTrackerProcess> CreateChildProcessEx(IUnknown* parent, const std::string& caption,
                                                    uint8_t flags, IUnknown* target) {
  Ref<IQZProgressTrackerProcess> p, child;
  if (parent && Supports(parent, p)) p->CreateChildProcess(child, caption, flags, target);
  return child;
}

Ref<IQZProgressTrackerProcess> CreateChildProcess(IUnknown* parent, const std::string& caption,
                                                  IUnknown* target) {
  return CreateChildProcessEx(parent, caption, 0, target);
}

Ref<IQZProgressTrackerProcess> GetProcessOwner(IUnknown* process) {
  Ref<IQZProgressTrackerProcess> p, owner;
  if (process && Supports(process, p)) p->GetParentProcess(owner);
  return owner;
}

void ProcessBegin(IQZProgressTrackerProcess* process, int64_t total) {
  if (process) process->StartProcess(total);
}

void ProcessBeginNamed(IQZProgressTrackerProcess* process, std::string_view caption,
                       int64_t total) {
  if (process) process->StartProcessEx(caption, total);
}

void ProcessBegin32(IQZProgressTrackerProcess* process, int32_t timeout) {
  if (process) process->StartInfiniteProcess(timeout);
}

bool ProcessStep(IQZProgressTrackerProcess* process, int32_t delta) {
  return !process || process->Step(delta);
}

bool ProcessStepOrCancel(IQZProgressTrackerProcess* process, int32_t delta) {
  if (!process) return true;
  if (process->Step(delta)) return true;
  process->CancelProcess(kTerminalStatuses);
  return false;
}

bool ProcessStatusIn(IQZProgressTrackerProcess* process, TQZProgressTrackerProcessStatuses set) {
  return process && set.Contains(process->GetStatus());
}

void ProcessComplete(IQZProgressTrackerProcess* process, TQZProgressTrackerProcessStatuses unless) {
  if (process && !unless.Contains(process->GetStatus())) process->Complete(unless);
}

void ProcessCancel(IQZProgressTrackerProcess* process, TQZProgressTrackerProcessStatuses unless) {
  if (process && !unless.Contains(process->GetStatus())) process->CancelProcess(unless);
}

void CompleteProcessTree(IQZProgressTrackerProcess* process,
                         TQZProgressTrackerProcessStatuses unless) {
  if (!process || unless.Contains(process->GetStatus())) return;
  std::vector<Ref<IQZProgressTrackerProcess>> children;
  process->GetChildProcesses(children);
  for (auto& c : children) CompleteProcessTree(c.get(), unless);
  process->Complete(unless);
}

void SetCookieRef(TQZProgressRecord& record, IQZProgressTrackerProcess* process) {
  record.Process = Ref<IQZProgressTrackerProcess>(process);
  record.Position = 0;
}

bool ProcessStepTo(TQZProgressRecord& record, int64_t position) {
  if (!record.Process) return true;
  int64_t delta = position - record.Position;
  if (delta < 0) delta = 0;
  if (position > record.Position) record.Position = position;
  bool ok = true;
  while (delta > INT32_MAX) {
    ok = record.Process->Step(INT32_MAX) && ok;
    delta -= INT32_MAX;
  }
  return record.Process->Step(static_cast<int32_t>(delta)) && ok;
}

}  // namespace qz
