// Members of IQZModelComponentEngine for an engine class that implements a descendant of it
// (IQZFooEngine : IQZModelComponentEngine): they answer as Base does.
//
//     class TQZFooEngine : public TQZImplements<TQZModelComponentEngine, IQZFooEngine> {
//      public:
//       QZ_MODEL_COMPONENT_ENGINE_MEMBERS(TQZModelComponentEngine)
//     };
#pragma once

#include "model/model_intf.h"

#define QZ_MODEL_COMPONENT_ENGINE_MEMBERS(Base)          \
  QZ_MODEL_COMPONENT_ENGINE_MEMBERS_BUT_SYNC_PORTS(Base) \
  void SyncPorts() override { Base::SyncPorts(); }

// The same without SyncPorts, for a class that overrides it.
#define QZ_MODEL_COMPONENT_ENGINE_MEMBERS_BUT_SYNC_PORTS(Base)                                \
  ::qz::Ref<::qz::IQZModelEngineInputPortItems> get_InputPorts() override {                   \
    return Base::get_InputPorts();                                                            \
  }                                                                                           \
  ::qz::Ref<::qz::IQZModelEngineOutputPortItems> get_OutputPorts() override {                 \
    return Base::get_OutputPorts();                                                           \
  }                                                                                           \
  ::qz::Ref<::qz::IQZRandomConfigurator> get_Random() override { return Base::get_Random(); } \
  ::qz::Ref<::qz::IQZNotifyDelegateConnectionPoint> GetChangeNotifier() override {            \
    return Base::GetChangeNotifier();                                                         \
  }                                                                                           \
  ::qz::Ref<::qz::IQZOperationBrackets> GetOperationBrackets() override {                     \
    return Base::GetOperationBrackets();                                                      \
  }                                                                                           \
  void BroadcastPortState(uint8_t State) override { Base::BroadcastPortState(State); }
