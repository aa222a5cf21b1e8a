// Members of the engine and component interfaces for test stand-ins that answer only a few
// of them: the rest answer nil or do nothing.
//
//     class TFakeEngine : public TQZImplements<TQZInterfacedObject, IQZModelComponentEngine> {
//      public:
//       QZ_TEST_ENGINE_STUB_MEMBERS
//     };
#pragma once

#include "model/model_intf.h"

#define QZ_TEST_ENGINE_STUB_MEMBERS                                                             \
  ::qz::Ref<::qz::IQZModelEngineInputPortItems> get_InputPorts() override { return {}; }        \
  ::qz::Ref<::qz::IQZModelEngineOutputPortItems> get_OutputPorts() override { return {}; }      \
  ::qz::Ref<::qz::IQZRandomConfigurator> get_Random() override { return {}; }                   \
  ::qz::Ref<::qz::IQZNotifyDelegateConnectionPoint> GetChangeNotifier() override { return {}; } \
  ::qz::Ref<::qz::IQZOperationBrackets> GetOperationBrackets() override { return {}; }          \
  void BroadcastPortState(uint8_t) override {}                                                  \
  void SyncPorts() override {}                                                                  \
  void Verify() override {}

// Everything but get_Engine, get_InputSockets and get_OutputSockets.
#define QZ_TEST_COMPONENT_STUB_MEMBERS                                                     \
  ::qz::Ref<::qz::IQZNotifyDelegateConnectionPoint> get_OnChange() override { return {}; } \
  QZ_TEST_COMPONENT_STUB_MEMBERS_BUT_ON_CHANGE

// The same for stand-ins that announce their own changes.
#define QZ_TEST_COMPONENT_STUB_MEMBERS_BUT_ON_CHANGE                                             \
  ::qz::TQZModelComponentStates get_States() override { return {}; }                             \
  ::qz::Ref<::qz::IQZModelElementCouplerItems> get_Couplers() override { return {}; }            \
  ::qz::Ref<::qz::IQZModelComponentSocketCouplerItems> get_SocketCouplers() override {           \
    return {};                                                                                   \
  }                                                                                              \
  ::qz::Ref<::qz::IQZModelComponentVendor> GetComponentVendor() override { return {}; }          \
  ::qz::Ref<::qz::IQZDisposeNotifyExDelegateConnectionPoint> get_OnDispose() override {          \
    return {};                                                                                   \
  }                                                                                              \
  ::qz::Ref<::qz::IQZNotifyDelegateConnectionPoint> get_OnEngineChange() override { return {}; } \
  ::qz::Ref<::qz::IQZNotifyDelegateConnectionPoint> get_OnInputSocketsChange() override {        \
    return {};                                                                                   \
  }                                                                                              \
  ::qz::Ref<::qz::IQZNotifyDelegateConnectionPoint> get_OnOutputSocketsChange() override {       \
    return {};                                                                                   \
  }                                                                                              \
  ::qz::Ref<::qz::IQZModelComponentAccessReference> Initialize(::qz::IUnknown*) override {       \
    return {};                                                                                   \
  }
