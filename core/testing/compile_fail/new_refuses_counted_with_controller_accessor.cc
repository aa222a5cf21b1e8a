// Only a contained base (TQZContainedCount) makes an interface-counted class creatable with
// New<T>(controller); an accessor that happens to be called Controller() does not.
#include "core/base/object.h"

namespace {
class TCountedWithAccessor : public qz::TQZInterfacedObject {
  QZ_CLASS(TCountedWithAccessor, qz::TQZInterfacedObject)
 public:
  qz::IUnknown* Controller() const noexcept { return nullptr; }
};
}  // namespace

int main() {
  qz::Ref<TCountedWithAccessor> counted = qz::Make<TCountedWithAccessor>();
  qz::Ref<qz::TQZHybridObject> hybrid = qz::Make<qz::TQZHybridObject>();
  qz::Owned<qz::TQZHybridObject> contained =
      qz::NewOwned<qz::TQZHybridObject>(hybrid->GetUnknownEntry());
#ifdef QZ_COMPILE_FAIL
  qz::New<TCountedWithAccessor>();
#endif
  return 0;
}
