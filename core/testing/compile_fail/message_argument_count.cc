// A message constant carries the number of arguments its directives take: a call with
// another number of arguments does not compile (at run time it would raise a conversion
// error in place of the error asked for).
#include "core/errors/except_utils.h"

namespace {
inline constexpr qz::TQZMessage<2> SNotFound = "%s not found in %s";
}  // namespace

void Use(const qz::TQZObject* sender) {
#ifdef QZ_COMPILE_FAIL
  qz::CreateSenderErrorFmt(sender, SNotFound, {"name"})->Raise();
#else
  qz::CreateSenderErrorFmt(sender, SNotFound, {"name", "list"})->Raise();
#endif
}
