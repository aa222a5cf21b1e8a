// An exception class without QZ_EXCEPTION would be raised as its parent class (a handler for
// the class itself misses it): the factory refuses to build it.
#include "core/errors/except_utils.h"

namespace {
class EMyError : public qz::EQZException {
#ifndef QZ_COMPILE_FAIL
  QZ_EXCEPTION(EMyError, qz::EQZException)
#endif
 public:
  using EQZException::EQZException;
};
}  // namespace

void Use() { qz::CreateErrorOfClass("failed", qz::ExceptClassOf<EMyError>)->Raise(); }
