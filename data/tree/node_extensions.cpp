/*
 * Resolves extensions to their owner node and to weak access references, and keeps two
 * process-wide singletons, the empty tuned extension and its vendor. The singletons sit in atomic
 * slots, are made on first request and find each other through the getters when called, not
 * through stored pointers. Registration passes the three extension classes on for publishing, and
 * finalisation empties the slots.
 */
#include "data/tree/node_extensions.h"

#include <atomic>

#include "core/base/interfaces.h"
#include "core/base/reference.h"
#include "core/threads/atomics.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Extensions

void TQZDataTreeNodeInfoExtension::GetNodeInfo(Ref<IQZDataTreeNodeInfo>& node) {
  node = OwnerAs<IQZDataTreeNodeInfo>();
}

Ref<IQZExtensionAccessReference> TQZDataTreeNodeInfoExtension::GetExtensionAccessReference() {
  // Asks for an existing reference to this extension before making one, so callers can share it.
  Ref<IQZReference> r = FindOrCreateReference<TQZDataTreeNodeInfoExtensionAccessReference>(this);
  // The downcast is valid only for the IQZReference base of this same interface, the one the
  // reference's GetReferenceInterface returns.
  return r ? Ref<IQZExtensionAccessReference>(
                 static_cast<IQZDataTreeNodeInfoExtensionAccessReference*>(r.get()))
           : nullptr;
}

void TQZDataTreeNodeDefExtension::GetNodeDef(Ref<IQZDataTreeNodeDef>& def) {
  def = OwnerAs<IQZDataTreeNodeDef>();
}

void TQZTuneDataTreeNodeDefExtension::GetTuneNodeDef(Ref<IQZTuneDataTreeNodeDef>& def) {
  def = OwnerAs<IQZTuneDataTreeNodeDef>();
}

// Overrides the inherited version because a tuned extension needs a reference that also offers
// GetTuneExtension and InitTuneExtension.
Ref<IQZExtensionAccessReference> TQZTuneDataTreeNodeDefExtension::GetExtensionAccessReference() {
  Ref<IQZReference> r = FindOrCreateReference<TQZTuneDataTreeNodeDefExtensionAccessReference>(this);
  return r ? Ref<IQZExtensionAccessReference>(
                 static_cast<IQZTuneDataTreeNodeDefExtensionAccessReference*>(r.get()))
           : nullptr;
}

// ---------------------------------------------------------------------------------------
// The shared empty tuned extension and its vendor

namespace {

// Each slot owns one reference to its object from publication until
// FinalizeDataTreeNodeExtensions.
std::atomic<IQZNullTuneDataTreeNodeDefExtension*> gNullExtension{nullptr};
std::atomic<IQZTuneDataTreeNodeDefExtensionVendor*> gNullVendor{nullptr};

}  // namespace

Ref<IQZClassVendor> TQZNullTuneDataTreeNodeDefExtension::get_Vendor() {
  return Ref<IQZClassVendor>(GetNullTuneDataTreeNodeDefExtensionVendor().get());
}

// Creates nothing: two calls with the same iid reach the same shared object, so callers must not
// expect a fresh instance.
Ref<IUnknown> TQZNullTuneDataTreeNodeDefExtensionVendor::DoCreateInstance(const TGUID& iid) {
  Ref<IUnknown> r;
  GetNullTuneDataTreeNodeDefExtension()->QueryInterface(iid, r.put_void());
  return r;
}

Ref<IQZNullTuneDataTreeNodeDefExtension> GetNullTuneDataTreeNodeDefExtension() {
  // Acquire ordering makes the object's construction visible to a thread that sees the pointer.
  if (IQZNullTuneDataTreeNodeDefExtension* e = gNullExtension.load(std::memory_order_acquire))
    return Ref(e);
  Ref<IQZNullTuneDataTreeNodeDefExtension> made(static_cast<IQZNullTuneDataTreeNodeDefExtension*>(
      Make<TQZNullTuneDataTreeNodeDefExtension>().get()));
  // detach gives up the local reference so the slot can own it; the lambda releases an instance
  // that is not kept.
  PublishOnce(gNullExtension, made.detach(),
              [](IQZNullTuneDataTreeNodeDefExtension* x) { x->Release(); });
  // Reads the slot again because another thread may have published its instance first.
  return Ref(gNullExtension.load(std::memory_order_acquire));
}

Ref<IQZTuneDataTreeNodeDefExtensionVendor> GetNullTuneDataTreeNodeDefExtensionVendor() {
  if (IQZTuneDataTreeNodeDefExtensionVendor* v = gNullVendor.load(std::memory_order_acquire))
    return Ref(v);
  // Goes through the null vendor's own interface, which then converts implicitly to the base
  // interface the slot holds.
  Ref<IQZTuneDataTreeNodeDefExtensionVendor> made(
      static_cast<IQZNullTuneDataTreeNodeDefExtensionVendor*>(
          Make<TQZNullTuneDataTreeNodeDefExtensionVendor>().get()));
  PublishOnce(gNullVendor, made.detach(),
              [](IQZTuneDataTreeNodeDefExtensionVendor* x) { x->Release(); });
  return Ref(gNullVendor.load(std::memory_order_acquire));
}

const TQZPublishedClass& TQZDataTreeNodeInfoExtension::PublishedClass() {
  // A function-local static is built once, on the first call, even with concurrent callers.
  static const TQZPublishedClass cls(&TQZDataTreeNodeInfoExtension::StaticClass, {}, nullptr);
  return cls;
}

const TQZPublishedClass& TQZDataTreeNodeDefExtension::PublishedClass() {
  static const TQZPublishedClass cls(&TQZDataTreeNodeDefExtension::StaticClass, {}, nullptr);
  return cls;
}

const TQZPublishedClass& TQZTuneDataTreeNodeDefExtension::PublishedClass() {
  static const TQZPublishedClass cls(&TQZTuneDataTreeNodeDefExtension::StaticClass, {}, nullptr);
  return cls;
}

void RegisterDataTreeNodeExtensions() {
  RegisterPublishedClasses<TQZDataTreeNodeInfoExtension, TQZDataTreeNodeDefExtension,
                           TQZTuneDataTreeNodeDefExtension>();
}

void FinalizeDataTreeNodeExtensions() noexcept {
  // Exchanging with null first means a repeated call finds nothing to release.
  if (IQZTuneDataTreeNodeDefExtensionVendor* v = gNullVendor.exchange(nullptr)) v->Release();
  if (IQZNullTuneDataTreeNodeDefExtension* e = gNullExtension.exchange(nullptr)) e->Release();
}

}  // namespace qz
