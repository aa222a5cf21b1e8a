// New<T>() refuses interface-counted classes: they start at count 0, so a raw pointer from
// New would hold no reference. Make<T>() creates them; New, NewOwned and hybrids with a
// controller stay accepted.
#include "core/base/object.h"

namespace {
class TCounted : public qz::TQZInterfacedObject {
  QZ_CLASS(TCounted, qz::TQZInterfacedObject)
};
class THeld : public qz::TQZIntfObject {
  QZ_CLASS(THeld, qz::TQZIntfObject)
};
}  // namespace

int main() {
  qz::New<THeld>()->Free();
  qz::Owned<THeld> held = qz::NewOwned<THeld>();
  qz::Ref<TCounted> counted = qz::Make<TCounted>();
  qz::Ref<qz::TQZHybridObject> hybrid = qz::Make<qz::TQZHybridObject>();
  qz::Owned<qz::TQZHybridObject> contained =
      qz::NewOwned<qz::TQZHybridObject>(hybrid->GetUnknownEntry());
#ifdef QZ_COMPILE_FAIL
  qz::New<TCounted>();
#endif
  return 0;
}
