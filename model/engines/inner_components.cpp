#include "model/engines/inner_components.h"

#include <algorithm>
#include <utility>

#include "core/errors/except_utils.h"
#include "core/threads/progress_process.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Engines

void TQZModelInnerComponentEngine::SyncSocketItems(IQZModelSocketItems* items, bool /*force*/) {
  if (!items) CreateSenderParamNotInitializedError(this, "Items", "SyncSocketItems")->Raise();
  TQZModelEnginePortItems* portItems = SidePortItems();
  // The callbacks only make ports; afterwards the list is put in the order of the items that
  // hold them, so deletions, insertions and moves need no index arithmetic here.
  portItems->SyncWithSocketItems(
      items,
      [this](int32_t index, TQZEnginePortAction action, TQZEnginePortCallbackRecord& r) {
        PortCallback(index, action, r);
      },
      true, true);
  AlignPorts(portItems);
}

void TQZModelInnerComponentEngine::PortCallback(int32_t /*index*/, TQZEnginePortAction action,
                                                TQZEnginePortCallbackRecord& r) {
  if (action != TQZEnginePortAction::Create) return;
  // Every item has its port, also one without a port of its own yet (it is bound when the
  // item gets one). A port made again for an item replaces its former one, which the
  // alignment then frees.
  TQZObject* port = NewSidePort();
  fPorts.push_back(port);
  r.Port = Ref<IUnknown>(port->GetUnknownEntry());
}

void TQZModelInnerComponentEngine::AlignPorts(TQZModelEnginePortItems* items) {
  std::vector<TQZObject*> held = std::move(fPorts);
  fPorts.assign(static_cast<size_t>(items->GetCount()), nullptr);
  for (int32_t i = 0; i < items->GetCount(); ++i) {
    TQZObject* object = items->PortItemObjectAt(i)->PortObject();
    if (!object) continue;
    auto found = std::find(held.begin(), held.end(), object);
    if (found == held.end()) continue;
    fPorts[static_cast<size_t>(i)] = object;
    *found = nullptr;
  }
  // What no item holds any more went with its item.
  for (TQZObject* left : held)
    if (left) left->Free();
}

void TQZModelInnerComponentEngine::Execute() {
  // A cancelled run stays cancelled: the node's activation ends as cancelled, not completed.
  CompleteUnlessEnded(GetExecutionContext().get());
}

void TQZModelInnerComponentEngine::DoDispose() {
  std::vector<TQZObject*> ports = std::move(fPorts);
  fPorts.clear();
  for (TQZObject* p : ports)
    if (p) p->Free();
  TQZModelBaseComponentEngine::DoDispose();
}

TQZObject* TQZModelInputComponentEngine::NewSidePort() {
  return New<TQZGenericEngineOutputPort>(GetUnknownEntry());
}

TQZObject* TQZModelOutputComponentEngine::NewSidePort() {
  return New<TQZGenericEngineInputPort>(GetUnknownEntry());
}

// ---------------------------------------------------------------------------------------
// Checking the user-defined ports

std::string InnerPortsCheckMessage(bool inputs, const std::vector<TQZInnerPortInfo>& ports) {
  std::string untyped, unnamed;
  auto append = [](std::string& list, const std::string& name) {
    if (!list.empty()) list += ", ";
    list += name;
  };
  for (const TQZInnerPortInfo& p : ports) {
    if (!p.Typed) append(untyped, p.DisplayName);
    if (ports.size() > 1 && p.Unnamed) append(unnamed, p.DisplayName);
  }
  std::string message;
  if (!untyped.empty()) {
    message = inputs ? "The following input types are not specified: "
                     : "The following output types are not specified: ";
    message += untyped;
  }
  if (!unnamed.empty()) {
    if (!message.empty()) message += "\r\n";
    message += inputs ? "No name of the following inputs specified: "
                      : "No name of the following outputs specified: ";
    message += unnamed;
    message += "\r\n";
    message += SInnerPortNameUnspecifiedSingle.Text();
  }
  return message;
}

void ValidateInnerPorts(const TQZObject* sender, bool inputs,
                        const std::vector<TQZInnerPortInfo>& ports) {
  std::string message = InnerPortsCheckMessage(inputs, ports);
  if (!message.empty()) CreateSenderError(sender, message)->Raise();
}

// ---------------------------------------------------------------------------------------
// External configuration

TQZInnerExternalConfiguration::~TQZInnerExternalConfiguration() {
  ExchangeClear(fAssist, [](TQZContainedOperationBracketsAssist* a) { a->Free(); });
}

Ref<IQZOperationBrackets> TQZInnerExternalConfiguration::GetSocketConfigureAssist(
    IQZModelSocket* socket, IUnknown* item) {
  if (!socket) {
    CreateSenderParamNotInitializedError(fComponent, "ASocket", "GetSocketConfigureAssist")
        ->Raise();
  }
  // The claim, not the item, is swapped: a socket of no item of the component records no
  // item and still holds the configuration.
  bool expected = false;
  if (!fClaimed.compare_exchange_strong(expected, true))
    CreateSenderError(fComponent, SInnerComponentConfiguring.Text())->Raise();
  fItem.store(item);
  TQZContainedOperationBracketsAssist* a = CreateBracketsAssist(
      fAssist, fComponent->GetUnknownEntry(), static_cast<IQZOperationBracketsController*>(this));
  return Ref<IQZOperationBrackets>(static_cast<IQZOperationBrackets*>(a));
}

void TQZInnerExternalConfiguration::BeginOperation() {
  if (!fController->ItemChangeRunning()) {
    fController->BeginComponentUpdate();
    fDeferredChange = true;
  }
  fConfiguring.store(true);
  if (IUnknown* item = fItem.load()) {
    fController->BeginItemUpdate(item);
    fItemBracket = true;
  }
}

void TQZInnerExternalConfiguration::EndOperation(bool cancel) {
  IUnknown* item = fItem.exchange(nullptr);
  auto finish = [&] {
    fConfiguring.store(false);
    fClaimed.store(false);  // another port may be configured now
    if (fDeferredChange) {
      fDeferredChange = false;
      fController->EndComponentUpdate(!cancel);
    }
  };
  try {
    if (fItemBracket) {
      fItemBracket = false;
      if (item) fController->EndItemUpdate(item, cancel);
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

}  // namespace qz
