// The part of an exported object's invoker that the session's object table works with: the
// target, the object identifier, the count of references the peer holds and the release
// priority. The dispatch of requests is added by the generated invoker classes.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/base/object.h"

namespace qz {

// Reference counts that the peer mirrors: both sides wrap at 2,147,483,647, so they agree
// modulo that number. Incrementing 2,147,483,647 gives 1; a result below zero gets
// 2,147,483,647 added.
inline constexpr int32_t kRemoteRefCountModulus = 2147483647;
constexpr int32_t WrapRemoteRefCount(int64_t count) noexcept {
  if (count > kRemoteRefCountModulus) return static_cast<int32_t>(count - kRemoteRefCountModulus);
  if (count < 0) return static_cast<int32_t>(count + kRemoteRefCountModulus);
  return static_cast<int32_t>(count);
}

// An exported object as the peer reaches it. Created by the session on the first export of
// a target under an interface; freed (Free) by the session when the peer's count reaches 0
// or the session ends. The table hands out counted references to invokers it finds, so a
// request being served keeps a released invoker's memory until it is done.
class TQZRemoteInvoker : public TQZObject {
  QZ_CLASS(TQZRemoteInvoker, TQZObject)

 public:
  TQZRemoteInvoker(Ref<IUnknown> target, int32_t interfaceId) noexcept;

  IUnknown* Target() const noexcept { return fTarget.get(); }
  // The interface id the invoker serves its target under.
  int32_t RemoteInterfaceID() const noexcept { return fInterfaceID; }
  // The object identifier (-1 until the table stored the invoker).
  int32_t ObjectID() const noexcept { return fObjectID.load(std::memory_order_acquire); }
  void SetObjectID(int32_t id) noexcept { fObjectID.store(id, std::memory_order_release); }

  // The references the peer holds.
  int32_t RemoteRefCount() const noexcept {
    return fRemoteRefCount.load(std::memory_order_acquire);
  }
  // Adds one reference (wrapping); returns the new count.
  int32_t IncrementRemoteRefCount() noexcept;
  // Subtracts n references (wrapping); returns the new count.
  int32_t SubtractRemoteRefCount(int32_t n) noexcept;

  // Invokers of higher priority are freed first when a session ends (1 for the cookie
  // interfaces, whose release ends a bracket or a subscription).
  virtual int32_t ReleasePriority() const noexcept { return 0; }

  // "Failed to delete the object of %s class due to interface references to it: %d".
  static constexpr std::string_view SReferencedInvoker =
      "Failed to delete the object of %s class due to interface references to it: %d";

 protected:
  // Drops the target. A count above 0 raises SReferencedInvoker (after the target has been
  // dropped; the disposal error hook reports it).
  void DoDispose() override;

 private:
  Ref<IUnknown> fTarget;
  const int32_t fInterfaceID;
  std::atomic<int32_t> fObjectID{-1};
  std::atomic<int32_t> fRemoteRefCount{0};
};

}  // namespace qz
