// The parts of the inner input and output nodes of a nested workflow that stand on their own:
// the engines, whose generic ports follow the user-defined port items one for one and in
// order; the check of those port items; and the external configuration through which the
// supernode side configures one port of an inner node at a time.
//
// The inner input node's engine holds one TQZGenericEngineOutputPort per output port item, the
// inner output node's one TQZGenericEngineInputPort per input port item. Data passes through
// them and the socket couplers; the engines compute nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/events/brackets.h"
#include "core/text/format.h"
#include "model/engines/engine.h"
#include "model/engines/generic_engine_ports.h"
#include "model/model_intf.h"
#include "model/model_intf_forward.h"

namespace qz {

inline constexpr TQZMessage<0> SInnerComponentConfiguring =
    "The external port component has already been configuring";
inline constexpr TQZMessage<0> SInnerPortNameUnspecifiedSingle =
    "Port name can be unspecified only if the port is single";

// ---------------------------------------------------------------------------------------
// Engines.

// What both inner engines share: an ordered list of generic ports, one per port item of the
// component's user-defined side, kept in step by SyncSocketItems.
class TQZModelInnerComponentEngine : public TQZModelBaseComponentEngine {
  QZ_CLASS(TQZModelInnerComponentEngine, TQZModelBaseComponentEngine)

 public:
  // The port items of the user-defined side follow items (by port, else by GUID): a new item
  // gets a new generic port at its index (appended at the end), a deleted one's port is
  // disposed, a moved one's port moves with it; then every port is bound to the port of its
  // item. force is the component's request to synchronise again; the same walk runs.
  void SyncSocketItems(IQZModelSocketItems* items, bool force);
  // The engine's ports, in item order.
  int32_t PortCount() const noexcept { return static_cast<int32_t>(fPorts.size()); }
  TQZObject* PortAt(int32_t index) const { return fPorts.at(static_cast<size_t>(index)); }

 protected:
  // The port items of the user-defined side.
  virtual TQZModelEnginePortItems* SidePortItems() const = 0;
  // A new generic port of the side, contained in the engine.
  virtual TQZObject* NewSidePort() = 0;
  // Nothing to run: the run's process is completed (statuses kept when already final).
  void Execute() override;
  void DoDispose() override;

 private:
  void PortCallback(int32_t index, TQZEnginePortAction action, TQZEnginePortCallbackRecord& r);
  // The list in the order of the items holding its ports; a port no item holds is freed.
  void AlignPorts(TQZModelEnginePortItems* items);
  std::vector<TQZObject*> fPorts;  // owned, in item order
};

class TQZModelInputComponentEngine
    : public TQZImplementsForwarding<TQZModelInnerComponentEngine,
                                     TQZForwards<IQZModelComponentEngine>,
                                     IQZModelInputComponentEngine> {
  QZ_CLASS(TQZModelInputComponentEngine, TQZModelInnerComponentEngine)

 public:
  using TQZForward::TQZForward;

 protected:
  TQZModelEnginePortItems* SidePortItems() const override { return OutputPortItems(); }
  TQZObject* NewSidePort() override;
};

class TQZModelOutputComponentEngine
    : public TQZImplementsForwarding<TQZModelInnerComponentEngine,
                                     TQZForwards<IQZModelComponentEngine>,
                                     IQZModelOutputComponentEngine> {
  QZ_CLASS(TQZModelOutputComponentEngine, TQZModelInnerComponentEngine)

 public:
  using TQZForward::TQZForward;

 protected:
  TQZModelEnginePortItems* SidePortItems() const override { return InputPortItems(); }
  TQZObject* NewSidePort() override;
};

// ---------------------------------------------------------------------------------------
// Checking the user-defined ports.

// One user-defined port as the check reads it.
struct TQZInnerPortInfo {
  std::string DisplayName;
  bool Typed = false;    // names a socket-definition vendor
  bool Unnamed = false;  // marked as a port without a name
};

// The message of the check, empty when the ports are valid: the display names of the ports
// without a type, and (only with more than one port) of the unnamed ports, each list joined
// with ", ":
//   "The following output types are not specified: <list>"
//   CR LF (when something precedes it) "No name of the following outputs specified: <list>"
//   CR LF "Port name can be unspecified only if the port is single"
// inputs (the inner input node's ports, which stand for the supernode's inputs) says "input
// types" and "inputs" instead.
std::string InnerPortsCheckMessage(bool inputs, const std::vector<TQZInnerPortInfo>& ports);
// Raises the message with sender when it is not empty.
void ValidateInnerPorts(const TQZObject* sender, bool inputs,
                        const std::vector<TQZInnerPortInfo>& ports);

// ---------------------------------------------------------------------------------------
// External configuration.

// What the external configuration asks of its component.
struct IQZInnerConfigurationController {
  // The component's update bracket (end: changed unless the configuration was aborted).
  virtual void BeginComponentUpdate() = 0;
  virtual void EndComponentUpdate(bool changed) = 0;
  // The update bracket on one port item.
  virtual void BeginItemUpdate(IUnknown* item) = 0;
  virtual void EndItemUpdate(IUnknown* item, bool cancel) = 0;
  // One of the component's port items is being changed (its change is being mirrored).
  virtual bool ItemChangeRunning() = 0;

 protected:
  ~IQZInnerConfigurationController() = default;
};

// The supernode side configures one port of an inner node at a time: GetSocketConfigureAssist
// records the port's item and answers the operation brackets (made once, contained in the
// component); opening them starts the configuration, closing them ends it. Contained in the
// component (which answers for the assist's lifetime).
class TQZInnerExternalConfiguration final : private IQZOperationBracketsController {
 public:
  TQZInnerExternalConfiguration(TQZObject* component,
                                IQZInnerConfigurationController* controller) noexcept
      : fComponent(component), fController(controller) {}
  ~TQZInnerExternalConfiguration();
  TQZInnerExternalConfiguration(const TQZInnerExternalConfiguration&) = delete;
  TQZInnerExternalConfiguration& operator=(const TQZInnerExternalConfiguration&) = delete;

  // socket nil raises "ASocket parameter of <class>.GetSocketConfigureAssist method must be
  // initialized"; while a configuration is claimed (another call came first and its
  // configuration has not ended) "The external port component has already been
  // configuring". item: the socket's item, looked up by the caller on the side of the
  // socket's kind (held uncounted while recorded; nil for a socket of no item, which claims
  // the configuration all the same).
  Ref<IQZOperationBrackets> GetSocketConfigureAssist(IQZModelSocket* socket, IUnknown* item);
  // An external configuration is open.
  bool Configuring() const noexcept { return fConfiguring.load(); }
  IUnknown* ConfiguredItem() const noexcept { return fItem.load(); }

 private:
  void BeginOperation() override;
  void EndOperation(bool cancel) override;

  TQZObject* fComponent;
  IQZInnerConfigurationController* fController;
  std::atomic<TQZContainedOperationBracketsAssist*> fAssist{nullptr};
  std::atomic<bool> fClaimed{false};      // taken by compare-and-swap, one configuration
  std::atomic<IUnknown*> fItem{nullptr};  // the claim's item (nil: a socket of no item)
  std::atomic<bool> fConfiguring{false};
  bool fDeferredChange = false;  // the component's update bracket is open
  bool fItemBracket = false;
};

}  // namespace qz
