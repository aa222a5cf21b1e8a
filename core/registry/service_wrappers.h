// One-line, nil-safe wrappers over the small service interfaces: each tests its target for
// nil and for the interface, so callers need neither test. A nil target gives the stated
// empty result and calls nothing: the step wrappers answer true, status tests false.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/base/object.h"
#include "core/events/brackets.h"
#include "core/events/connection_points.h"
#include "core/registry/app_context.h"
#include "core/threads/execution_context.h"
#include "core/threads/progress_process.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Captions and descriptions

// IQZCaptionInfo's caption, else the name of the object's IQZVendorInfo; raises "Interface
// with %s identifier not supported by the object" when neither is supported; "" for nil.
std::string GetCaption(IUnknown* obj);
// IQZDescriptionInfo's description; "" when unsupported or nil.
std::string GetDescription(IUnknown* obj);

// ---------------------------------------------------------------------------------------
// The class vendor of an object (IQZClassVendorObject)

// The object's class vendor: true with the vendor when the object answers
// IQZClassVendorObject and has one; false (vendor nil) otherwise, also for nil.
bool TryGetVendor(IUnknown* obj, Ref<IQZClassVendor>& vendor);
// The object's class vendor (nil for nil, or when it has none); raises "Interface with %s
// identifier not supported by the object" when the object lacks IQZClassVendorObject.
Ref<IQZClassVendor> GetVendor(IUnknown* obj);
// The GUID of the object's class vendor (its IQZClassVendorInfo): TryGetVendorGuid answers
// false (guid zero) when anything on the way is missing; GetVendorGuid answers the zero GUID
// for nil and raises the not-supported error for an object without IQZClassVendorObject or a
// vendor without IQZClassVendorInfo.
bool TryGetVendorGuid(IUnknown* obj, TGUID& guid);
TGUID GetVendorGuid(IUnknown* obj);
// The object's IQZCaptionInfo caption, else GetCaption of its class vendor; raises the
// not-supported error (IQZCaptionInfo) when the object has neither; "" for nil.
std::string GetObjectCaption(IUnknown* obj);
// GetObjectCaption of each object, in order.
std::vector<std::string> GetCaptions(std::span<IUnknown* const> objs);

// ---------------------------------------------------------------------------------------
// Update, lock and connection cookies

// Takes an update cookie of obj (IQZUpdatable); raises when obj does not support it.
void BeginUpdate(IUnknown* obj, Ref<IQZUpdateCookie>& cookie);
// When both the cookie and its owner are assigned, the owner ends the cookie.
void EndCookie(Ref<IQZUpdateCookie>& cookie, bool notify = true);
// Locks obj (IQZLockable) and answers true with its lock cookie; raises "Null object
// reference" for nil and "Interface with %s identifier not supported by the object" for an
// object without IQZLockable.
bool Lock(IUnknown* obj, Ref<IQZLockCookie>& cookie);
// The same, but nil or an object without IQZLockable answers false with a nil cookie.
bool TryLock(IUnknown* obj, Ref<IQZLockCookie>& cookie);
// When both the cookie and its owner are assigned, the owner ends the cookie (its Unlock).
void EndCookie(Ref<IQZLockCookie>& cookie);
// Lets the cookie's connection go (the cookie ends its subscription); clears the variable.
void CloseCookie(Ref<IQZConnectionCookie>& cookie);
void CloseCookie(Ref<IQZDelegateConnectionCookie>& cookie);
// Through the point when assigned, else CloseCookie; clears the variable.
void Unadvise(IQZConnectionPoint* point, Ref<IQZConnectionCookie>& cookie);
void Unadvise(IQZConnectionPoint* point, Ref<IQZDelegateConnectionCookie>& cookie);
// As above; with safe, a failure of the cookie's Unadvise is logged at error level and
// swallowed (UnadviseCookie). The variable is cleared either way.
void Unadvise(IQZConnectionPoint* point, Ref<IQZConnectionCookie>& cookie, bool safe);
void Unadvise(IQZConnectionPoint* point, Ref<IQZDelegateConnectionCookie>& cookie, bool safe);
// Through the point for the connection interface iid of source's connection-point container
// (IQZConnectionPointContainer); a source without one, or without such a point, ends the
// subscription through the cookie alone.
void Unadvise(IUnknown* source, const TGUID& iid, Ref<IQZDelegateConnectionCookie>& cookie,
              bool safe = false);

// ---------------------------------------------------------------------------------------
// Processing state

// The processing mode of an activation.
QZ_ENUM(QZ_Types, TQZProcessingMode, uint8_t, pmExecute, pmTeach)

// pmTeach when the IQZProcessingContext found through obj (a scope container's scope, else
// obj as a locator) is in psTeach; pmExecute otherwise, also when there is none.
TQZProcessingMode GetProcessingState(IUnknown* obj);

// ---------------------------------------------------------------------------------------
// Execution context

// The value stored in context under iid, queried for iid; false when the context is nil,
// the key is absent or the value does not support it.
bool ContextTryGetValue(IQZExecutionContext* context, const TGUID& iid, void** value);
template <Interface I>
bool ContextTryGetValue(IQZExecutionContext* context, Ref<I>& value) {
  return ContextTryGetValue(context, I::IID, value.put_void());
}

// ---------------------------------------------------------------------------------------
// Progress processes

// A tracked process of the IQZProgressTracker found in the scope of container (an
// IQZInterfacesScopeContainer), as a session; nil when there is no tracker.
Ref<IQZProgressTrackerProcessSession> StartTrackedProcess(IUnknown* container,
                                                          const std::string& caption,
                                                          IUnknown* target, bool autoError = true);
// The session view of a process (its factory, else the process when it is a session).
Ref<IQZProgressTrackerProcessSession> GetProcessSession(IUnknown* process, bool autoError = true);
Ref<IQZProgressTrackerProcess> CreateChildProcess(IUnknown* parent, const std::string& caption,
                                                  IUnknown* target = nullptr);
Ref<IQZProgressTrackerProcess> CreateChildProcessEx(IUnknown* parent, const std::string& caption,
                                                    uint8_t flags, IUnknown* target = nullptr);
Ref<IQZProgressTrackerProcess> GetProcessOwner(IUnknown* process);
// The process of the IQZProgressTrackerProcessContainer that locator (an
// IQZClassObjectsLocator, such as a scope) finds; nil for a nil locator, an object that is no
// locator, no container or a container without a process.
Ref<IQZProgressTrackerProcess> GetProcessContainer(IUnknown* locator);
void ProcessBegin(IQZProgressTrackerProcess* process, int64_t total);
void ProcessBegin32(IQZProgressTrackerProcess* process, int32_t timeout);
// Starts process under a caption with a total (nothing for nil).
void ProcessBeginNamed(IQZProgressTrackerProcess* process, std::string_view caption, int64_t total);
bool ProcessStep(IQZProgressTrackerProcess* process, int32_t delta = 1);
// As ProcessStep; once cancellation was requested the process is also ended as cancelled.
bool ProcessStepOrCancel(IQZProgressTrackerProcess* process, int32_t delta = 1);
bool ProcessStatusIn(IQZProgressTrackerProcess* process, TQZProgressTrackerProcessStatuses set);
void ProcessComplete(IQZProgressTrackerProcess* process,
                     TQZProgressTrackerProcessStatuses unless = kNoStatuses);
void ProcessCancel(IQZProgressTrackerProcess* process,
                   TQZProgressTrackerProcessStatuses unless = kNoStatuses);
// Unless the status is in unless: completes every child (recursively), then the process.
void CompleteProcessTree(IQZProgressTrackerProcess* process,
                         TQZProgressTrackerProcessStatuses unless = kTerminalStatuses);

// A process and the last position reported to it.
struct TQZProgressRecord {
  Ref<IQZProgressTrackerProcess> Process;
  int64_t Position = 0;
};
// Steps by the distance from the last reported position to position (never backwards) and
// remembers it; false once cancelled, true for a nil process.
bool ProcessStepTo(TQZProgressRecord& record, int64_t position);
// Binds the record to process at position 0.
void SetCookieRef(TQZProgressRecord& record, IQZProgressTrackerProcess* process);

}  // namespace qz
