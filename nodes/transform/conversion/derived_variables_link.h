// The link between an engine and the derived variables of its output: the two delegates the
// derived variables call (the output's variables are born, a variable's value is read) and the
// subscriptions that hold them.
//
//     TQZDerivedVariablesLink<TFooEngine> fLink;   // TFooEngine has BuildOutputVariables and
//                                                   // GetOutputValue(target, key)
//     fLink.Connect(this, derived);                 // every SyncPorts: old subscriptions go first
//     fLink.Disconnect();                           // before the engine goes
//
// The delegates hold the engine raw and forget it when the link disconnects (after the
// subscriptions ended), so derived variables that kept a delegate reach nothing.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/base/reference.h"
#include "core/events/delegates.h"
#include "data/data_intf.h"
#include "model/engines/multi_input_ports.h"

namespace qz {

template <class Engine>
class TQZDerivedVariablesLink {
 public:
  void Connect(Engine* engine, IQZDerivedVariables* derived) {
    if (!fSink) {
      Ref<TSink> sink = Make<TSink>(engine);
      fSink = sink.get();
      fValueSink =
          Ref<IQZDerivedVariableDelegate>(static_cast<IQZDerivedVariableDelegate*>(sink.get()));
      fBornSink = Ref<IQZDeriveProxyVariablesBornDelegate>(
          static_cast<IQZDeriveProxyVariablesBornDelegate*>(sink.get()));
    }
    engines::Resubscribe(derived ? derived->get_OnProxyVariablesBorn() : nullptr, fBornSink.get(),
                         fBornCookie);
    engines::Resubscribe(derived ? derived->get_OnDerivedVariable() : nullptr, fValueSink.get(),
                         fValueCookie);
  }

  void Disconnect() noexcept {
    for (Ref<IQZDelegateConnectionCookie>* cookie : {&fValueCookie, &fBornCookie}) {
      if (*cookie) UnadviseCookie(*cookie, true);
      *cookie = nullptr;
    }
    if (TSink* sink = fSink) sink->Drop();
    fSink = nullptr;
    fValueSink = nullptr;
    fBornSink = nullptr;
  }

 private:
  class TSink : public TQZImplements<TQZInterfacedObject, IQZDerivedVariableDelegate,
                                     IQZDeriveProxyVariablesBornDelegate> {
    QZ_CLASS(TSink, TQZInterfacedObject)

   public:
    explicit TSink(Engine* engine) : fEngine(engine) {}
    void Invoke(IQZVariable* Variable, int32_t Token) override {
      if (Engine* e = fEngine.load(std::memory_order_acquire))
        e->GetOutputValue(Variable, static_cast<uint32_t>(Token));
    }
    void Invoke(IQZDeriveProxyVariableInfosBuilder* Builder) override {
      if (Engine* e = fEngine.load(std::memory_order_acquire)) e->BuildOutputVariables(Builder);
    }
    void Drop() noexcept { fEngine.store(nullptr, std::memory_order_release); }

   private:
    std::atomic<Engine*> fEngine;
  };

  TSink* fSink = nullptr;  // held by the two delegates
  Ref<IQZDerivedVariableDelegate> fValueSink;
  Ref<IQZDeriveProxyVariablesBornDelegate> fBornSink;
  Ref<IQZDelegateConnectionCookie> fValueCookie;
  Ref<IQZDelegateConnectionCookie> fBornCookie;
};

}  // namespace qz
