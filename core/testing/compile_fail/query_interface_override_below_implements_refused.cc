// An override of QueryInterface in a class that a further TQZImplements level extends does
// not compile either (the level's own forwarder would otherwise hide it from the check at
// creation).
#include "core/base/object.h"

namespace {
class TOverriding : public qz::TQZImplements<qz::TQZInterfacedObject, qz::IQZReference> {
  QZ_CLASS(TOverriding, qz::TQZInterfacedObject)
 public:
  qz::Ref<qz::IUnknown> get_Target() override { return nullptr; }
  qz::HRESULT QueryInterface(const qz::TGUID& iid, void** obj) noexcept override {
    return TQZImplements::QueryInterface(iid, obj);
  }
};

class TPlain : public qz::TQZImplements<qz::TQZInterfacedObject, qz::IQZReference> {
  QZ_CLASS(TPlain, qz::TQZInterfacedObject)
 public:
  qz::Ref<qz::IUnknown> get_Target() override { return nullptr; }
};

class TMore : public qz::TQZImplements<TPlain, qz::IQZAccessReference> {
  QZ_CLASS(TMore, TPlain)
 public:
  qz::Ref<qz::IUnknown> get_Target() override { return nullptr; }
};

#ifdef QZ_COMPILE_FAIL
class TMoreOverOverriding : public qz::TQZImplements<TOverriding, qz::IQZAccessReference> {};
#endif
}  // namespace

int main() {
  qz::Ref<TMore> more = qz::Make<TMore>();
  return 0;
}
