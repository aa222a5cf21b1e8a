// An interface without its own QZ_INTERFACE would answer its parent's GUID: it does not
// satisfy the Interface concept, so a query for it does not compile.
#include "core/base/object.h"

namespace {
struct IDerived : qz::IQZDisposable {
#ifndef QZ_COMPILE_FAIL
  QZ_INTERFACE(IDerived, qz::IQZDisposable, "{5B0F3D0E-2B7C-4C55-9E0B-6A3F2E1D9C01}", "Test")
#endif
  virtual int Value() = 0;
};
}  // namespace

void Use(const qz::Ref<qz::IUnknown>& unknown) {
  qz::Ref<IDerived> derived = unknown.As<IDerived>();
}
