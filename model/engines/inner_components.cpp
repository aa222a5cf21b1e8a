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
  // The list mirrors the port items while they are reconciled.
  fPorts.resize(static_cast<size_t>(portItems->GetCount()), nullptr);
  portItems->SyncWithSocketItems(
      items,
      [this](int32_t index, TQZEnginePortAction action, TQZEnginePortCallbackRecord& r) {
        PortCallback(index, action, r);
      },
      true, true);
}

void TQZModelInnerComponentEngine::PortCallback(int32_t index, TQZEnginePortAction action,
                                                TQZEnginePortCallbackRecord& r) {
  switch (action) {
    case TQZEnginePortAction::Create: {
      TQZObject* port = r.Socket ? NewSidePort() : nullptr;
      const auto at = static_cast<size_t>(index);
      if (r.IsNew || at >= fPorts.size()) {
        fPorts.insert(fPorts.begin() + static_cast<std::ptrdiff_t>(std::min(at, fPorts.size())),
                      port);
      } else {
        TQZObject* old = std::exchange(fPorts[at], port);
        if (old) old->Free();
      }
      r.Port = port ? Ref<IUnknown>(port->GetUnknownEntry()) : nullptr;
      break;
    }
    case TQZEnginePortAction::Deleted: {
      const auto at = static_cast<size_t>(index);
      if (at < fPorts.size()) {
        TQZObject* old = fPorts[at];
        fPorts.erase(fPorts.begin() + static_cast<std::ptrdiff_t>(at));
        if (old) old->Free();
      }
      break;
    }
    case TQZEnginePortAction::Moved: {
      const auto from = static_cast<size_t>(r.FormerIndex);
      const auto to = static_cast<size_t>(index);
      if (from < fPorts.size() && to < fPorts.size() && from != to) {
        TQZObject* port = fPorts[from];
        fPorts.erase(fPorts.begin() + static_cast<std::ptrdiff_t>(from));
        fPorts.insert(fPorts.begin() + static_cast<std::ptrdiff_t>(to), port);
      }
      break;
    }
    case TQZEnginePortAction::Changed:
      break;
  }
}

void TQZModelInnerComponentEngine::Execute() {
  if (Ref<IQZProgressTrackerProcess> process = GetExecutionContext())
    process->Complete(kNoStatuses);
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
  IUnknown* expected = nullptr;
  if (!fItem.compare_exchange_strong(expected, item))
    CreateSenderError(fComponent, SInnerComponentConfiguring.Text())->Raise();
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
  if (fItemBracket) {
    fItemBracket = false;
    if (item) fController->EndItemUpdate(item);
  }
  fConfiguring.store(false);
  if (fDeferredChange) {
    fDeferredChange = false;
    fController->EndComponentUpdate(!cancel);
  }
}

}  // namespace qz
