// An exception class declared with QZ_CLASS instead of QZ_EXCEPTION keeps its parent's copy
// and throw: the class refuses to compile.
#include "core/errors/exceptions.h"

namespace {
class EMyError : public qz::EQZException {
#ifdef QZ_COMPILE_FAIL
  QZ_CLASS(EMyError, qz::EQZException)
#else
  QZ_EXCEPTION(EMyError, qz::EQZException)
#endif
 public:
  using EQZException::EQZException;
};
}  // namespace

void Use() { EMyError("failed").Raise(); }
