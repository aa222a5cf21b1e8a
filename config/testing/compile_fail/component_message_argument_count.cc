// A component's own error routines with a message constant check the braced argument list
// against it, as the free ones do.
#include "config/component.h"

namespace {
inline constexpr qz::TQZMessage<2> SNotFound = "%s not found in %s";

class TFinder : public qz::TQZComponent {
  QZ_CLASS(TFinder, qz::TQZComponent)

 public:
  using qz::TQZComponent::TQZComponent;
  void Fail() const {
#ifdef QZ_COMPILE_FAIL
    RaiseErrorFmt(SNotFound, {"name"});
#else
    RaiseErrorFmt(SNotFound, {"name", "list"});
#endif
  }
  qz::OwnedException Warning() const { return CreateWarningFmt(SNotFound, {"name", "list"}); }
};
}  // namespace

void Use(const TFinder& finder) {
  finder.Warning()->Raise();
  finder.Fail();
}
