// A class without its own QZ_CLASS would report its parent's class name: New/Make refuse it.
#include "core/base/object.h"

namespace {
class TPlain : public qz::TQZObject {
#ifndef QZ_COMPILE_FAIL
  QZ_CLASS(TPlain, qz::TQZObject)
#endif
};
class TCounted : public qz::TQZInterfacedObject {
  QZ_CLASS(TCounted, qz::TQZInterfacedObject)
};
}  // namespace

void Use() {
  qz::New<TPlain>()->Free();
  qz::Ref<TCounted> counted = qz::Make<TCounted>();
}
