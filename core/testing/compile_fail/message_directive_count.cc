// A message constant whose text takes another number of arguments than it declares does not
// compile.
#include "core/text/format.h"

#ifdef QZ_COMPILE_FAIL
inline constexpr qz::TQZMessage<1> SNotFound = "%s not found in %s";
#else
inline constexpr qz::TQZMessage<2> SNotFound = "%s not found in %s";
#endif

std::string Use() { return qz::Format(SNotFound, {"name", "list"}); }
