// An implemented interface without its own QZ_INTERFACE would be answered under its parent's
// GUID: TQZImplements refuses it.
#include "core/base/object.h"

namespace {
struct IDerived : qz::IQZDisposable {
#ifndef QZ_COMPILE_FAIL
  QZ_INTERFACE(IDerived, qz::IQZDisposable, "{5B0F3D0E-2B7C-4C55-9E0B-6A3F2E1D9C02}", "Test")
#endif
  virtual int Value() = 0;
};
class TDerived : public qz::TQZImplements<qz::TQZInterfacedObject, IDerived> {
  QZ_CLASS(TDerived, qz::TQZInterfacedObject)

 public:
  void Dispose() noexcept override {}
  int Value() override { return 1; }
};
}  // namespace

void Use() { qz::Ref<TDerived> derived = qz::Make<TDerived>(); }
