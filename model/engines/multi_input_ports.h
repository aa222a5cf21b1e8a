// What the engines with several tuned inputs share (the table multi-input base, the variables
// multi-input base, the variables engine): the input port step of a multiple-ports engine whose
// inputs are one tuned kind plus the control variables, the subscriptions to the inputs'
// changes, the renewal of an event subscription, and the vendors' tune-variables input
// definitions.
//
//     void TQZMyEngine::SyncInputPort(int32_t index, TQZEnginePortAction action,
//                                     TQZEnginePortCallbackRecord& item) {
//       engines::SyncTunedInputPort<IQZTuneVariablesSocketDef, IQZTuneVariablesEnginePort>(
//           action, index, item, fInputPorts,
//           [this] { AlignPorts(fInputPorts, InputPortItems()); },
//           [this] { return CreateControlVariablesPort(false); },
//           [this] { return NewPort<TQZTuneVariablesEngineInputPort>(); });
//     }
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/base/interfaces.h"
#include "core/events/delegates.h"
#include "model/engines/control_variables_engine.h"
#include "model/engines/engine_ports.h"

namespace qz::engines {

// The input port step: the whole list changed (index -1): align runs (the port list follows the
// items); an item created: the control-variables kind gets the engine's control port (asked
// first: it is a tune-variables kind too), SocketDef's kind a new port (newPort) appended to
// ports; other kinds and other actions nothing.
template <class SocketDef, class PortIntf, class Port, class Align, class ControlPort,
          class NewPort>
void SyncTunedInputPort(TQZEnginePortAction action, int32_t index,
                        TQZEnginePortCallbackRecord& item, std::vector<Port*>& ports, Align&& align,
                        ControlPort&& controlPort, NewPort&& newPort) {
  if (action == TQZEnginePortAction::Changed) {
    if (index == -1) align();
    return;
  }
  if (action != TQZEnginePortAction::Create) return;
  Ref<IQZModelSocketDef> def = item.Socket ? item.Socket->get_SocketDef() : nullptr;
  if (!def) return;
  if (def.As<IQZControlVariablesInputSocketDef>()) {
    if (TQZTuneVariablesEngineInputPort* port = controlPort())
      item.Port = Ref<IUnknown>(
          static_cast<IQZModelEngineInputPort*>(static_cast<IQZTuneVariablesEnginePort*>(port)));
    return;
  }
  if (def.As<SocketDef>()) {
    Port* port = newPort();
    ports.push_back(port);
    item.Port = Ref<IUnknown>(static_cast<IQZModelEngineInputPort*>(static_cast<PortIntf*>(port)));
  }
}

// A subscription of sink to the change of every port's tuned input (tuned(port); none for a
// missing port or input), a cookie per port in their order.
template <class Port, class Tuned, class Sink>
std::vector<Ref<IQZDelegateConnectionCookie>> AdviseInputChanges(const std::vector<Port*>& ports,
                                                                 Tuned&& tuned, Sink* sink) {
  std::vector<Ref<IQZDelegateConnectionCookie>> cookies(ports.size());
  for (size_t i = 0; i < ports.size(); ++i) {
    if (!ports[i]) continue;
    if (auto input = tuned(ports[i])) cookies[i] = input->get_OnChange()->Advise(sink);
  }
  return cookies;
}

// Ends every subscription of cookies and empties them.
inline void UnadviseAll(std::vector<Ref<IQZDelegateConnectionCookie>>& cookies) noexcept {
  for (Ref<IQZDelegateConnectionCookie>& cookie : cookies)
    if (cookie) UnadviseCookie(cookie, true);
  cookies.clear();
}

// Replaces the subscription in cookie by one of sink on point (none without a point).
template <class Point, class Sink>
void Resubscribe(const Ref<Point>& point, Sink* sink, Ref<IQZDelegateConnectionCookie>& cookie) {
  if (cookie) UnadviseCookie(cookie, true);
  cookie = nullptr;
  if (point) cookie = point->Advise(sink);
}

// One tune-variables input definition per index below count, made by the tune-variables
// definition vendor locator holds (raising when it holds none): setup(def, index) sets each up,
// name(item, index) names its item.
template <class Setup, class Name>
void AddTuneVariablesInputDefs(IQZModelInputSocketDefItemsBuilder* inputs,
                               IQZModelInputSocketDefVendorsLocator* locator, int32_t count,
                               Setup&& setup, Name&& name) {
  Ref<IQZModelInputSocketDefVendor> found;
  locator->GetObject(IQZTuneVariablesSocketDefVendor::IID, found);
  Ref<IQZTuneVariablesSocketDefVendor> vendor =
      QueryInterfaceOrRaise<IQZTuneVariablesSocketDefVendor>(found);
  for (int32_t i = 0; i < count; ++i) {
    Ref<IQZTuneVariablesSocketDefBuilder> def =
        vendor->GetTuneVariablesSocketDefFactory()->CreateTuneVariablesSocketDef();
    setup(def.get(), i);
    Ref<IQZModelInputSocketDefItemBuilder> item = inputs->AddInputSocketDefItem();
    name(item.get(), i);
    item->set_SocketDef(def.As<IQZModelSocketDef>().get());
  }
}

}  // namespace qz::engines
