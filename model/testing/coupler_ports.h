// Test ports for couplers between a component's ports: an input port whose plug puts out what
// was linked to it, an output port whose slot records what it receives, and a plain one of
// each direction (no plug, no slot). The plug and slot ports answer the component socket
// coupler's plug or slot and any further plug or slot interfaces a test names:
//
//     using TPlugInputSocket = testing::TPlugInputSocketOf<IQZFooCouplerPlug>;
//     Ref<TPlugInputSocket> in = Make<TPlugInputSocket>();
#pragma once

#include <vector>

#include "model/ports/ports.h"

namespace qz::testing {

template <Interface... Plugs>
class TPlugInputSocketOf
    : public TQZImplements<TQZModelInputSocket, IQZModelComponentSocketCouplerPlug, Plugs...> {
  using Base = TQZImplements<TQZModelInputSocket, IQZModelComponentSocketCouplerPlug, Plugs...>;
  QZ_CLASS(TPlugInputSocketOf, TQZModelInputSocket)

 public:
  TPlugInputSocketOf() noexcept : Base(nullptr) {}
  const TQZTypeInfo* SocketIntfType() const override { return TypeInfoOf<IQZModelInputSocket>(); }
  Ref<IUnknown> get_Output() override { return Input; }
  // What was linked to the port last.
  Ref<IUnknown> Input;

 protected:
  TQZModelSocketConfigState GetConfigState() override {
    return TQZModelSocketConfigState::Configured;
  }
  void SetInputInternal(IUnknown* AInput) override { Input = Ref<IUnknown>(AInput); }
};

template <Interface... Slots>
class TSlotOutputSocketOf
    : public TQZImplements<TQZModelOutputSocket, IQZModelComponentSocketCouplerSlot, Slots...> {
  using Base = TQZImplements<TQZModelOutputSocket, IQZModelComponentSocketCouplerSlot, Slots...>;
  QZ_CLASS(TSlotOutputSocketOf, TQZModelOutputSocket)

 public:
  TSlotOutputSocketOf() noexcept : Base(nullptr) {}
  const TQZTypeInfo* SocketIntfType() const override { return TypeInfoOf<IQZModelOutputSocket>(); }
  Ref<IUnknown> get_Output() override { return nullptr; }
  void set_Input(IUnknown* AInput) override { Received.push_back(Ref<IUnknown>(AInput)); }
  // Everything the slot received, in order.
  std::vector<Ref<IUnknown>> Received;

 protected:
  TQZModelSocketConfigState GetConfigState() override {
    return TQZModelSocketConfigState::Configured;
  }
};

using TPlugInputSocket = TPlugInputSocketOf<>;
using TSlotOutputSocket = TSlotOutputSocketOf<>;

// An input port without a plug.
class TPlainInputSocket : public TQZModelInputSocket {
  QZ_CLASS(TPlainInputSocket, TQZModelInputSocket)

 public:
  TPlainInputSocket() noexcept : TQZModelInputSocket(nullptr) {}
  const TQZTypeInfo* SocketIntfType() const override { return TypeInfoOf<IQZModelInputSocket>(); }

 protected:
  TQZModelSocketConfigState GetConfigState() override {
    return TQZModelSocketConfigState::Configured;
  }
  void SetInputInternal(IUnknown*) override {}
};

// An output port without a slot.
class TPlainOutputSocket : public TQZModelOutputSocket {
  QZ_CLASS(TPlainOutputSocket, TQZModelOutputSocket)

 public:
  TPlainOutputSocket() noexcept : TQZModelOutputSocket(nullptr) {}
  const TQZTypeInfo* SocketIntfType() const override { return TypeInfoOf<IQZModelOutputSocket>(); }
  Ref<IUnknown> get_Output() override { return nullptr; }

 protected:
  TQZModelSocketConfigState GetConfigState() override {
    return TQZModelSocketConfigState::Configured;
  }
};

}  // namespace qz::testing
