// An enumeration's further names come after its last value and name earlier values: a value
// after a further name (which C++ numbers on from it, giving one value two ordinals' names) is
// refused where it is declared, not when its information is first asked for.
#include "core/values/enum_registry.h"

namespace qz {
QZ_ENUM(QZ_CompileFail, TSound, uint8_t, sOne, sTwo, sDefault = sOne)
#ifdef QZ_COMPILE_FAIL
QZ_ENUM(QZ_CompileFail, TValueAfterFurtherName, uint8_t, vOne, vDefault = vOne, vTwo)
#endif
}  // namespace qz

const qz::TQZEnumTypeInfo* Use() { return qz::EnumInfoOf<qz::TSound>(); }
