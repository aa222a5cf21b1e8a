// A class never overrides QueryInterface: the root's answers E_POINTER for a nil out pointer
// and clears the out value, and extra answers go into the one hook DoQueryInterface. Creating
// a class that overrides it does not compile.
#include "core/base/object.h"

namespace {
class THooked : public qz::TQZImplements<qz::TQZInterfacedObject, qz::IQZReference> {
  QZ_CLASS(THooked, qz::TQZInterfacedObject)
 public:
  qz::Ref<qz::IUnknown> get_Target() override { return nullptr; }

 protected:
  qz::HRESULT DoQueryInterface(const qz::TGUID& iid, void** obj) noexcept override {
    return TQZImplements::DoQueryInterface(iid, obj);
  }
};

class TOverriding : public qz::TQZImplements<qz::TQZInterfacedObject, qz::IQZReference> {
  QZ_CLASS(TOverriding, qz::TQZInterfacedObject)
 public:
  qz::Ref<qz::IUnknown> get_Target() override { return nullptr; }
  qz::HRESULT QueryInterface(const qz::TGUID& iid, void** obj) noexcept override {
    return TQZImplements::QueryInterface(iid, obj);
  }
};
}  // namespace

int main() {
  qz::Ref<THooked> hooked = qz::Make<THooked>();
#ifdef QZ_COMPILE_FAIL
  qz::Make<TOverriding>();
#endif
  return 0;
}
