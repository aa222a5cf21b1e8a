// A QZ_CLASS copied from another class names that class: the class refuses to compile.
#include "core/base/object.h"

namespace {
class TFirst : public qz::TQZObject {
  QZ_CLASS(TFirst, qz::TQZObject)
};
class TSecond : public qz::TQZObject {
#ifdef QZ_COMPILE_FAIL
  QZ_CLASS(TFirst, qz::TQZObject)
#else
  QZ_CLASS(TSecond, qz::TQZObject)
#endif
};
}  // namespace

void Use() {
  qz::New<TFirst>()->Free();
  qz::New<TSecond>()->Free();
}
