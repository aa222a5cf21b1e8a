/*
 * Keeps a directed graph of nodes joined by links from output ports to input ports, guards it
 * against circles, and stores and reloads it. A link holds its two ports and the ports hold the
 * link back; the link's port setters keep both sides in step. Loading reads only the GUIDs of the
 * ports, and RestoreLinks later finds the ports by them, in passes of which the final one deletes
 * links that still fail. While it runs, a thread-local order answers most circle checks from
 * strongly connected components, and a plain walk of the graph answers the rest.
 */
#include "model/workflow/workflow.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "config/load_config_context.h"
#include "config/persist_helpers.h"
#include "config/published_props.h"
#include "core/base/remembered_cast.h"
#include "core/errors/queued_exceptions.h"
#include "core/log/log.h"
#include "core/threads/execution_context.h"
#include "model/model_links.h"

namespace qz {

namespace {

// These names are the stored form: after renaming one, documents written before would no longer
// have that part found.
constexpr std::string_view kNodesElement = "Nodes";
constexpr std::string_view kLinksElement = "Links";
constexpr std::string_view kInputPortsElement = "InputPorts";
constexpr std::string_view kOutputPortsElement = "OutputPorts";
constexpr std::string_view kSourcePortElement = "SourcePort";
constexpr std::string_view kTargetPortElement = "TargetPort";
constexpr std::string_view kNodeGuidKey = "NodeGuid";
constexpr std::string_view kPortGuidKey = "PortGuid";
constexpr TGUID kEmptyGuid{};

// Asks for the interface, not the class, so a port of another implementation can count as
// multi-input too.
bool IsMultiInputPort(IQZWorkFlowInputPort* port) {
  return Ref<IQZWorkFlowInputPort>(port).As<IQZWorkFlowMultiInputPort>() != nullptr;
}

// Null when the interface is not backed by a T; the callers then use interface calls or treat the
// object as unknown.
template <class T>
T* ObjectOf(IUnknown* intf) {
  return RememberedCast<T>(intf);
}

// A loaded port reference: both GUIDs, empty when the element is absent.
void ReadPortReference(IQZConfigReaderElement* parent, std::string_view name, TGUID& node,
                       TGUID& port) {
  // Cleared first, so that a link loaded a second time does not keep the earlier GUIDs when the
  // element is absent.
  node = kEmptyGuid;
  port = kEmptyGuid;
  Ref<IQZConfigReaderElement> element = parent->GetReaderElements()->FindReader(name);
  if (!element) return;
  element->TryReadGuid(kNodeGuidKey, node);
  element->TryReadGuid(kPortGuidKey, port);
}

void WritePortReference(IQZConfigWriterElement* parent, std::string_view name, const TGUID& node,
                        const TGUID& port) {
  // The element is written even when both GUIDs are empty, as for a side without a port.
  Ref<IQZConfigWriterElement> element =
      parent->GetWriterElements()->Add(name, TQZWorkFlowLink::PortReferenceSchemeType().get());
  element->WriteGuid(kNodeGuidKey, node);
  element->WriteGuid(kPortGuidKey, port);
}

}  // namespace

TGUID CreateMarkedLinkGuid() {
  TGUID guid = NewRandomGuid();
  // Keeps the low five bits and sets the top three to 110: 0xA7 becomes 0x07 | 0xC0 = 0xC7.
  // Ordinary random GUIDs have 10 as their top two bits (0x80 to 0xBF), so the marked range 0xC0
  // to 0xDF does not meet them.
  guid.D4[0] = static_cast<uint8_t>((guid.D4[0] & 0x1F) | 0xC0);
  return guid;
}

bool IsMarkedLinkGuid(const TGUID& guid) noexcept {
  // Both the version digit and the mark must fit: D3 = 0x4A12 gives 4 and D4[0] = 0xC7 gives 0xC0,
  // so this is marked. An ordinary 0xA7 gives 0xA0 and is not.
  return (guid.D3 >> 12) == 4 && (guid.D4[0] & 0xE0) == 0xC0;
}

// ---------------------------------------------------------------------------------------
// TQZWorkFlowLinkArray

TQZWorkFlowLinkArray::TQZWorkFlowLinkArray(TQZWorkFlowPort* owner)
    : TQZImplements(owner ? owner->GetUnknownEntry() : nullptr), fOwner(owner) {}

// The pointer is borrowed from the array: take a Ref before doing anything that may remove the
// link.
IQZWorkFlowLink* TQZWorkFlowLinkArray::GetItemRaw(int32_t index) const {
  if (index < 0 || index >= Count())
    CreateIndexError(this, "Items", index, 0, Count() - 1)->Raise();
  return fItems[static_cast<size_t>(index)].get();
}

// Empties only the array; the links keep their own port references. An array already empty reports
// no change.
void TQZWorkFlowLinkArray::Clear() {
  if (fItems.empty()) return;
  fItems.clear();
  Changed();
}

// Adds without looking for duplicates, so a caller that attaches again must delete first, as
// RestoreSourcePort does.
void TQZWorkFlowLinkArray::Add(IQZWorkFlowLink* Link) {
  {
    std::unique_lock lock(fLock);
    fItems.emplace_back(Link);
  }
  // Called after the lock is released, so that whatever reacts to the change can use the array
  // again.
  Changed();
}

bool TQZWorkFlowLinkArray::Delete(IQZWorkFlowLink* Link) {
  // Dropping the last reference here could dispose the link, and its disposal calls Delete on its
  // arrays again.
  Ref<IQZWorkFlowLink> removed;  // released after the lock
  {
    std::unique_lock lock(fLock);
    // Only the first matching entry goes; a link added twice stays once.
    for (auto it = fItems.begin(); it != fItems.end(); ++it) {
      if (it->get() == Link) {
        removed = std::move(*it);
        fItems.erase(it);
        break;
      }
    }
  }
  if (!removed) return false;
  Changed();
  return true;
}

// Compares pointers and answers false, without reporting a change, when the link is already there.
bool TQZWorkFlowLinkArray::AddUnique(IQZWorkFlowLink* Link) {
  {
    std::unique_lock lock(fLock);
    for (const auto& item : fItems)
      if (item.get() == Link) return false;
    fItems.emplace_back(Link);
  }
  Changed();
  return true;
}

// ---------------------------------------------------------------------------------------
// Ports

TQZWorkFlowPorts* TQZWorkFlowPort::Ports() const noexcept {
  return RememberedCast<TQZWorkFlowPorts>(Collection());
}

TQZWorkFlowNode* TQZWorkFlowPort::Node() const noexcept {
  TQZWorkFlowPorts* ports = Ports();
  // Null when the port stands in no ports collection or the collection's owner is not a node.
  return ports ? RememberedCast<TQZWorkFlowNode>(ports->Owner()) : nullptr;
}

void TQZWorkFlowPort::DoDispose() {
  // The links let go before the base class takes the port apart, while the port still knows its
  // collection and node.
  Disconnect();
  TQZImplements::DoDispose();
}

void TQZWorkFlowInputPort::Disconnect() {
  // The field is emptied before the link is told. DoSetTargetPort then finds no link on the port
  // and does not set it again, and the local Ref keeps the link alive through the call.
  if (Ref<IQZWorkFlowLink> link = std::exchange(fInputLink, nullptr)) {
    // A port that goes must not be refused: the target is detached without checks.
    if (auto* object = ObjectOf<TQZWorkFlowLink>(link.get()))
      object->SetTargetPort(nullptr, true);
    else
      link->set_TargetPort(nullptr);
  }
}

TQZWorkFlowOutputPort::TQZWorkFlowOutputPort() = default;

void TQZWorkFlowOutputPort::AfterCreate() {
  TQZImplements::AfterCreate();
  // The test keeps an existing array, with the links in it, if one is already there.
  if (!fOutputLinks) fOutputLinks = NewLinkArray();
}

Ref<IQZWorkFlowLinkArray> TQZWorkFlowOutputPort::get_OutputLinks() {
  return fOutputLinks ? Ref<IQZWorkFlowLinkArray>(fOutputLinks) : nullptr;
}

void TQZWorkFlowOutputPort::Disconnect() {
  if (!fOutputLinks) return;
  // Runs from the end because each detach takes the link out of this very array: with three links
  // i goes 2, 1, 0. The count is checked again because a detach may set off further removals, and
  // the Ref holds a link whose last holder was the array.
  for (int32_t i = fOutputLinks->Count() - 1; i >= 0; --i) {
    if (i >= fOutputLinks->Count()) continue;
    Ref<IQZWorkFlowLink> link(fOutputLinks->GetItemRaw(i));
    if (auto* object = ObjectOf<TQZWorkFlowLink>(link.get()))
      object->SetSourcePort(nullptr, true);
    else
      link->set_SourcePort(nullptr);
  }
}

void TQZWorkFlowOutputPort::DoDispose() {
  // The base disposal calls Disconnect, which needs the array, so the array can be freed only
  // afterwards.
  TQZImplements::DoDispose();  // disconnects first
  if (auto* links = std::exchange(fOutputLinks, nullptr)) links->Free();
}

TQZWorkFlowNode* TQZWorkFlowPorts::ParentNode() const {
  return RememberedCast<TQZWorkFlowNode>(Owner());
}

TQZWorkFlowPort* TQZWorkFlowPorts::AddPort(std::string_view name) {
  // Relies on the collection's item class being derived from TQZWorkFlowPort.
  auto* port = static_cast<TQZWorkFlowPort*>(Add());
  port->SetName(name);
  return port;
}

Ref<IQZWorkFlowPort> TQZWorkFlowPorts::WorkFlowPortAt(int32_t Index) {
  return QueryItemInterface<IQZWorkFlowPort>(GetItem(Index));
}

Ref<IQZWorkFlowNode> TQZWorkFlowPorts::get_ParentNode() {
  return QueryItemInterface<IQZWorkFlowNode>(ParentNode());
}

Ref<IQZWorkFlowInputPort> TQZWorkFlowInputPorts::InputPortAt(int32_t Index) {
  return QueryItemInterface<IQZWorkFlowInputPort>(GetItem(Index));
}

Ref<IQZWorkFlowOutputPort> TQZWorkFlowOutputPorts::OutputPortAt(int32_t Index) {
  return QueryItemInterface<IQZWorkFlowOutputPort>(GetItem(Index));
}

// Raises when the port has no list or the list no node, so callers can use the result untested.
// PortNodeOrNull is the variant that answers null.
TQZWorkFlowNode* GetPortNode(IUnknown* port) {
  auto* object = ObjectOf<TQZWorkFlowPort>(port);
  TQZWorkFlowPorts* ports = object ? object->Ports() : nullptr;
  if (!ports) RaisePortWithoutList();
  TQZWorkFlowNode* node = ports->ParentNode();
  if (!node) RaisePortListWithoutNode();
  return node;
}

namespace {

// For places where an unknown port is no error: predicting links and noting attached ones.
TQZWorkFlowNode* PortNodeOrNull(IUnknown* port) {
  auto* object = port ? ObjectOf<TQZWorkFlowPort>(port) : nullptr;
  TQZWorkFlowPorts* ports = object ? object->Ports() : nullptr;
  return ports ? ports->ParentNode() : nullptr;
}

// The cycle check of one restoration of a link collection. The graph the restoration can
// build at most (the links attached now plus every link of the collection whose two nodes are
// found) is split into its strongly connected components once; a path from a link's target to
// its source then lies inside their common component, and nodes of different components never
// close a circle. Every attach made while it is active must be an edge of that graph, and no
// node may go away; otherwise it stands aside and the plain walk answers.
class TRestoreCycleOrder {
 public:
  TRestoreCycleOrder(TQZWorkFlow* flow, TQZWorkFlowLinks* links) : fFlow(flow) {
    try {
      Build(links);
    } catch (...) {
      // A failure while building only switches the shortcut off: Reaches then answers -1 and
      // CheckCircularLink walks the graph.
      fValid = false;
    }
  }

  TQZWorkFlow* Flow() const noexcept { return fFlow; }
  void Invalidate() noexcept { fValid = false; }

  // 1 when to is reachable from from (or is from), 0 when not, -1 when this cannot tell.
  int Reaches(TQZWorkFlowNode* from, TQZWorkFlowNode* to) {
    if (!fValid) return -1;
    auto a = fComponent.find(from);
    auto b = fComponent.find(to);
    // A node that was not in the predicted graph gets no answer from here.
    if (a == fComponent.end() || b == fComponent.end()) return -1;
    // Stored links A to B and B to C give three components, so attaching B to C asks for a path
    // from C to B and gets 0 without a walk.
    if (a->second != b->second) return 0;
    if (from == to) return 1;
    const uint32_t component = a->second;
    // One component means a circle is possible once all links are attached, not that it exists
    // now, so the links attached so far are walked. For stored A to B, B to C and C to A, attached
    // from the last, the first two pass and A to B is refused, since B already reaches A.
    std::unordered_set<const TQZObject*> seen{from};
    std::vector<TQZWorkFlowNode*> pending{from};
    bool found = false;
    while (!pending.empty() && !found) {
      TQZWorkFlowNode* node = pending.back();
      pending.pop_back();
      fFlow->ForEachDownstreamNode(node, [&](TQZWorkFlowNode* next) {
        // ForEachDownstreamNode cannot be stopped early, so the remaining visits return at once.
        if (found) return;
        if (next == to) {
          found = true;
          return;
        }
        // A path that leaves a component cannot come back into it, so nodes outside are not
        // followed.
        auto at = fComponent.find(next);
        if (at != fComponent.end() && at->second == component && seen.insert(next).second)
          pending.push_back(next);
      });
    }
    return found ? 1 : 0;
  }

  // A link became attached on both sides.
  void NoteAttached(TQZWorkFlowNode* source, TQZWorkFlowNode* target) noexcept {
    // An edge nobody predicted could join two components, which would make the 0 of Reaches wrong.
    // The order is therefore given up for the rest of the restoration.
    if (fValid && (!source || !target || !fEdges.contains(TEdge{source, target}))) fValid = false;
  }

 private:
  using TEdge = std::pair<const TQZObject*, const TQZObject*>;
  // The shifted mix makes the hash depend on the order of the pair. A plain xor would give A to B
  // the same hash as B to A, and 0 to each link of a node with itself.
  struct TEdgeHash {
    size_t operator()(const TEdge& edge) const noexcept {
      const size_t a = std::hash<const void*>()(edge.first);
      return a ^
             (std::hash<const void*>()(edge.second) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    }
  };

  static TQZWorkFlowNode* SideNode(TQZWorkFlowLink* link, IUnknown* attached, const TGUID& guid) {
    // A port already attached decides before the stored GUID, because RestorePass leaves an
    // attached side as it is.
    if (attached) return PortNodeOrNull(attached);
    if (guid == kEmptyGuid) return nullptr;
    IQZWorkFlowNode* node = link->FindNodeByGuid(guid);
    return node ? ObjectOf<TQZWorkFlowNode>(node) : nullptr;
  }

  // Joins the links attached now with the predicted ones. The attached ones also go into fEdges,
  // so that NoteAttached accepts them later; a node listed twice does no harm.
  std::vector<TQZWorkFlowNode*> Successors(TQZWorkFlowNode* node) {
    std::vector<TQZWorkFlowNode*> next;
    fFlow->ForEachDownstreamNode(node, [&](TQZWorkFlowNode* target) {
      if (!target) return;
      next.push_back(target);
      fEdges.insert(TEdge{node, target});
    });
    if (auto it = fPredicted.find(node); it != fPredicted.end())
      next.insert(next.end(), it->second.begin(), it->second.end());
    return next;
  }

  void Build(TQZWorkFlowLinks* links) {
    std::vector<TQZWorkFlowNode*> roots;
    // A link with a side that cannot be found is left out, as it could not be attached now.
    // Sources are enough as roots, because the targets are reached from them.
    for (int32_t i = 0; i < links->GetCount(); ++i) {
      TQZWorkFlowLink* link = links->LinkAt(i);
      TQZWorkFlowNode* source = SideNode(link, link->SourcePort().get(), link->SourceNodeGuid());
      TQZWorkFlowNode* target = SideNode(link, link->TargetPort().get(), link->TargetNodeGuid());
      if (!source || !target) continue;
      fPredicted[source].push_back(target);
      fEdges.insert(TEdge{source, target});
      roots.push_back(source);
    }
    // Tarjan's algorithm, without recursion.
    struct TFrame {
      // One level of the depth-first walk: the node, its successors and the position of the next
      // one to look at.
      TQZWorkFlowNode* Node;
      std::vector<TQZWorkFlowNode*> Next;
      size_t At = 0;
    };
    std::unordered_map<const TQZObject*, uint32_t> index;
    std::unordered_map<const TQZObject*, uint32_t> low;
    std::unordered_set<const TQZObject*> onStack;
    std::vector<TQZWorkFlowNode*> stack;
    std::vector<TFrame> frames;
    uint32_t counter = 0;
    uint32_t components = 0;
    auto enter = [&](TQZWorkFlowNode* node) {
      // index is the order of first visit; low is the smallest index found so far that the node
      // can get back to.
      index[node] = low[node] = counter++;
      stack.push_back(node);
      onStack.insert(node);
      frames.push_back(TFrame{node, Successors(node)});
    };
    for (TQZWorkFlowNode* root : roots) {
      if (index.contains(root)) continue;
      enter(root);
      while (!frames.empty()) {
        TFrame& frame = frames.back();
        if (frame.At < frame.Next.size()) {
          // At moves on before enter is called, because enter pushes onto frames and may move
          // them, after which the reference frame no longer holds. The loop then fetches the top
          // frame anew.
          TQZWorkFlowNode* next = frame.Next[frame.At++];
          if (!index.contains(next)) {
            enter(next);
          } else if (onStack.contains(next)) {
            // Only a node still on the stack belongs to an open component. One already taken off
            // is finished and must not lower low.
            uint32_t& l = low[frame.Node];
            l = std::min(l, index[next]);
          }
          continue;
        }
        // Copied out, since pop_back destroys the frame.
        TQZWorkFlowNode* node = frame.Node;
        frames.pop_back();
        // The node is the first visited of its component, so all above it on the stack belong to
        // it. With A to B, B to A and A to C, the indexes are A 0, B 1, C 2; B gets low 0, C
        // closes component 0 alone, and then A closes component 1 with B.
        if (low[node] == index[node]) {
          TQZWorkFlowNode* member = nullptr;
          do {
            member = stack.back();
            stack.pop_back();
            onStack.erase(member);
            fComponent[member] = components;
          } while (member != node);
          ++components;
        }
        // What the finished node can get back to, its caller can too.
        if (!frames.empty()) {
          uint32_t& l = low[frames.back().Node];
          l = std::min(l, low[node]);
        }
      }
    }
  }

  TQZWorkFlow* fFlow;
  // Once false it stays false: no later attach can make the graph trustworthy again.
  bool fValid = true;
  // The maps hold raw node pointers, which is why a node's disposal has to invalidate the order.
  std::unordered_map<const TQZObject*, std::vector<TQZWorkFlowNode*>> fPredicted;
  // Pairs of nodes, not links, so a second link between the same two nodes is covered too.
  std::unordered_set<TEdge, TEdgeHash> fEdges;
  std::unordered_map<const TQZObject*, uint32_t> fComponent;
};

// Applies to the whole process and is read when a restoration begins, so a change does not touch
// one already running. No other data hangs on it, hence the relaxed order.
std::atomic<bool> gComponentCycleCheck{true};
// Per thread, so restorations on two threads do not see each other's graph.
thread_local TRestoreCycleOrder* tRestoreOrder = nullptr;

// The restoration's cycle order while it runs; a restoration inside it leaves the outer one to
// the plain walk.
class TRestoreOrderScope {
 public:
  TRestoreOrderScope(TQZWorkFlow* flow, TQZWorkFlowLinks* links)
      : fPrevious(std::exchange(tRestoreOrder, nullptr)) {
    // The inner restoration may attach links the outer graph lacks. When the inner scope ends, the
    // outer order is current again but answers -1 from then on.
    if (fPrevious) fPrevious->Invalidate();
    if (flow && gComponentCycleCheck.load(std::memory_order_relaxed)) {
      fOrder.emplace(flow, links);
      tRestoreOrder = &*fOrder;
    }
  }
  // Also runs when the restoration throws, so the thread is not left with a pointer to a destroyed
  // order.
  ~TRestoreOrderScope() { tRestoreOrder = fPrevious; }
  TRestoreOrderScope(const TRestoreOrderScope&) = delete;
  TRestoreOrderScope& operator=(const TRestoreOrderScope&) = delete;

 private:
  TRestoreCycleOrder* fPrevious;
  // Built in place, as tRestoreOrder points into this object; the scope must therefore not be
  // copied.
  std::optional<TRestoreCycleOrder> fOrder;
};

void NoteLinkAttached(IUnknown* source, IUnknown* target) {
  // A link with only one side attached is no edge yet; it is noted when the second side follows.
  if (tRestoreOrder && source && target)
    tRestoreOrder->NoteAttached(PortNodeOrNull(source), PortNodeOrNull(target));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Nodes

void TQZWorkFlowNode::AfterCreate() {
  TQZImplements::AfterCreate();
  // Any change in either port collection marks the node as changed. The lambda holds a bare this,
  // so it must be taken off before the node goes.
  auto changed = [this](TQZCustomCollection*, TQZCustomCollectionItem*) { Changed(false); };
  if (!fInputPorts) {
    fInputPorts = NewInputPorts();
    fInputPorts->OnUpdate = changed;
  }
  if (!fOutputPorts) {
    fOutputPorts = NewOutputPorts();
    fOutputPorts->OnUpdate = changed;
  }
}

void TQZWorkFlowNode::SetCollection(TQZBaseCollection* value) {
  TQZImplements::SetCollection(value);
  // The base call comes first, so Collection() already gives the new one. Taken out of a nodes
  // collection, the node forgets its workflow.
  auto* nodes = dynamic_cast<TQZWorkFlowNodes*>(Collection());
  fWorkFlow = nodes ? nodes->WorkFlow() : nullptr;
}

void TQZWorkFlowNode::DoDispose() {
  // Done for any node on this thread, whichever workflow it belongs to; the cost is only a slower
  // check.
  if (tRestoreOrder) tRestoreOrder->Invalidate();
  if (auto* ports = std::exchange(fInputPorts, nullptr)) {
    // Freeing the collection changes it, and without this the change would be reported to a node
    // half taken apart.
    ports->OnUpdate = nullptr;
    ports->Free();
  }
  if (auto* ports = std::exchange(fOutputPorts, nullptr)) {
    ports->OnUpdate = nullptr;
    ports->Free();
  }
  if (auto* point = fOnPortsChanged.exchange(nullptr)) point->Free();
  TQZImplements::DoDispose();
}

void TQZWorkFlowNode::PortsChanged() {
  // The node's own subscribers hear first, then the workflow.
  if (TQZNotifyDelegateConnectionPoint* point = fOnPortsChanged.load();
      point && point->SubscriptionCount() > 0)
    point->Notify();
  if (fWorkFlow) fWorkFlow->NodePortsChanged(this);
}

bool TQZWorkFlowNode::ContainsInputPortObject(TQZWorkFlowPort* port) const {
  // Compares the collection itself, so a port with the same GUID in another node is not accepted.
  return port && fInputPorts && port->Collection() == fInputPorts;
}

bool TQZWorkFlowNode::ContainsOutputPortObject(TQZWorkFlowPort* port) const {
  return port && fOutputPorts && port->Collection() == fOutputPorts;
}

TQZWorkFlowInputPort* TQZWorkFlowNode::FindInputPort(const TGUID& guid) const {
  // The cast relies on this collection holding nothing but input ports.
  return fInputPorts ? static_cast<TQZWorkFlowInputPort*>(fInputPorts->FindPortByGuid(guid))
                     : nullptr;
}

TQZWorkFlowOutputPort* TQZWorkFlowNode::FindOutputPort(const TGUID& guid) const {
  return fOutputPorts ? static_cast<TQZWorkFlowOutputPort*>(fOutputPorts->FindPortByGuid(guid))
                      : nullptr;
}

void TQZWorkFlowNode::LoadInputPorts(IQZConfigReaderElement* parent) {
  if (fInputPorts)
    TryLoadObject(parent, static_cast<IQZConfigPersist*>(fInputPorts), kInputPortsElement);
}

void TQZWorkFlowNode::SaveInputPorts(IQZConfigWriterElement* parent) {
  if (fInputPorts)
    SaveObject(parent, static_cast<IQZConfigPersist*>(fInputPorts), kInputPortsElement);
}

void TQZWorkFlowNode::LoadOutputPorts(IQZConfigReaderElement* parent) {
  if (fOutputPorts)
    TryLoadObject(parent, static_cast<IQZConfigPersist*>(fOutputPorts), kOutputPortsElement);
}

void TQZWorkFlowNode::SaveOutputPorts(IQZConfigWriterElement* parent) {
  if (fOutputPorts)
    SaveObject(parent, static_cast<IQZConfigPersist*>(fOutputPorts), kOutputPortsElement);
}

Ref<IQZWorkFlow> TQZWorkFlowNode::get_WorkFlow() {
  return fWorkFlow ? Ref<IQZWorkFlow>(fWorkFlow) : nullptr;
}

Ref<IQZWorkFlowNodes> TQZWorkFlowNode::GetWorkFlowNodes() {
  auto* nodes = dynamic_cast<TQZWorkFlowNodes*>(Collection());
  return nodes ? Ref<IQZWorkFlowNodes>(nodes) : nullptr;
}

Ref<IQZWorkFlowInputPorts> TQZWorkFlowNode::get_InputPorts() {
  return fInputPorts ? Ref<IQZWorkFlowInputPorts>(fInputPorts) : nullptr;
}

Ref<IQZWorkFlowOutputPorts> TQZWorkFlowNode::get_OutputPorts() {
  return fOutputPorts ? Ref<IQZWorkFlowOutputPorts>(fOutputPorts) : nullptr;
}

Ref<IQZNotifyDelegateConnectionPoint> TQZWorkFlowNode::get_OnPortsChanged() {
  // DoDispose has freed the point; one made after that would have nobody to free it.
  if (IsDisposed()) return nullptr;
  TQZNotifyDelegateConnectionPoint* point = fOnPortsChanged.load();
  if (!point) {
    auto* created = New<TQZNotifyDelegateConnectionPoint>();
    TQZNotifyDelegateConnectionPoint* expected = nullptr;
    // Made on first demand without a lock. If two threads get here together, the exchange lets one
    // win and puts the winner's pointer into expected for the other.
    if (fOnPortsChanged.compare_exchange_strong(expected, created)) {
      point = created;
    } else {
      created->Free();  // another thread published one first
      point = expected;
    }
  }
  return Ref<IQZNotifyDelegateConnectionPoint>(point);
}

Ref<IQZWorkFlowInputPort> TQZWorkFlowNode::FindInputPortByGuid(const TGUID& Guid) {
  return QueryItemInterface<IQZWorkFlowInputPort>(FindInputPort(Guid));
}

Ref<IQZWorkFlowOutputPort> TQZWorkFlowNode::FindOutputPortByGuid(const TGUID& Guid) {
  return QueryItemInterface<IQZWorkFlowOutputPort>(FindOutputPort(Guid));
}

Ref<IQZWorkFlowInputPort> TQZWorkFlowNode::InputPortByGuid(const TGUID& Guid) {
  if (TQZWorkFlowInputPort* port = FindInputPort(Guid))
    return QueryItemInterface<IQZWorkFlowInputPort>(port);
  // A GUID that is not found goes to the collection's GetItemByGuid, which decides what a miss
  // leads to; FindInputPortByGuid does not go there.
  return QueryItemInterface<IQZWorkFlowInputPort>(fInputPorts->GetItemByGuid(Guid));
}

Ref<IQZWorkFlowOutputPort> TQZWorkFlowNode::OutputPortByGuid(const TGUID& Guid) {
  if (TQZWorkFlowOutputPort* port = FindOutputPort(Guid))
    return QueryItemInterface<IQZWorkFlowOutputPort>(port);
  return QueryItemInterface<IQZWorkFlowOutputPort>(fOutputPorts->GetItemByGuid(Guid));
}

bool TQZWorkFlowNode::ContainsInputPort(IQZWorkFlowInputPort* Port) {
  return ContainsInputPortObject(ObjectOf<TQZWorkFlowPort>(Port));
}

bool TQZWorkFlowNode::ContainsOutputPort(IQZWorkFlowOutputPort* Port) {
  return ContainsOutputPortObject(ObjectOf<TQZWorkFlowPort>(Port));
}

// An owner that is not a workflow leaves fWorkFlow null, and the nodes then have no workflow
// either. Without an item class the plain node class is used.
TQZWorkFlowNodes::TQZWorkFlowNodes(TQZObject* owner, TQZItemClass itemClass) noexcept
    : TQZForward(owner, itemClass ? itemClass : ItemClassOf<TQZWorkFlowNode>()),
      fWorkFlow(dynamic_cast<TQZWorkFlow*>(owner)) {}

void TQZWorkFlowNodes::DeleteNodeObject(TQZWorkFlowNode* node) { DeleteItemObject(node); }

Ref<IQZWorkFlowNode> TQZWorkFlowNodes::AddWorkFlowNode() {
  return QueryItemInterface<IQZWorkFlowNode>(AddNode());
}

Ref<IQZWorkFlow> TQZWorkFlowNodes::get_WorkFlow() {
  return fWorkFlow ? Ref<IQZWorkFlow>(fWorkFlow) : nullptr;
}

Ref<IQZWorkFlowNode> TQZWorkFlowNodes::WorkFlowNodeAt(int32_t Index) {
  return QueryItemInterface<IQZWorkFlowNode>(GetItem(Index));
}

void TQZWorkFlowNodes::DeleteWorkFlowNode(IQZWorkFlowNode* Node) {
  DeleteNodeObject(static_cast<TQZWorkFlowNode*>(GetCollectionItem(Node)));
}

void TQZWorkFlowNodes::DoDispose() {
  TQZImplements::DoDispose();
  // Cleared last, so that nodes going away in the base call can still reach the workflow.
  fWorkFlow = nullptr;
}

// ---------------------------------------------------------------------------------------
// Links

void TQZWorkFlowLink::SetCollection(TQZBaseCollection* value) {
  TQZImplements::SetCollection(value);
  // Kept in step as for a node; outside a links collection the link has no workflow and cannot
  // find nodes by GUID.
  auto* links = dynamic_cast<TQZWorkFlowLinks*>(Collection());
  fWorkFlow = links ? links->WorkFlow() : nullptr;
}

Ref<IQZWorkFlowNode> TQZWorkFlowLink::NodeOfPort(IUnknown* port) {
  return QueryItemInterface<IQZWorkFlowNode>(GetPortNode(port));
}

void TQZWorkFlowLink::SetSourcePort(IQZWorkFlowOutputPort* port, bool skipChecks) {
  // Not needed by the caller: without queueing, a refusal is raised instead of flagged.
  bool failed = false;
  SetSourcePortEx(port, false, skipChecks, failed);
}

void TQZWorkFlowLink::SetTargetPort(IQZWorkFlowInputPort* port, bool skipChecks) {
  bool failed = false;
  SetTargetPortEx(port, false, skipChecks, failed);
}

void TQZWorkFlowLink::SetSourcePortEx(IQZWorkFlowOutputPort* port, bool queueErrors,
                                      bool skipChecks, bool& failed) {
  // Setting the current port again does nothing. A caller that wants a fresh attach must forget
  // the port first, as the restore methods do.
  if (port == fSourcePort.get()) return;
  DoSetSourcePort(port, queueErrors, skipChecks, failed);
}

void TQZWorkFlowLink::SetTargetPortEx(IQZWorkFlowInputPort* port, bool queueErrors, bool skipChecks,
                                      bool& failed) {
  if (port == fTargetPort.get()) return;
  DoSetTargetPort(port, queueErrors, skipChecks, failed);
}

bool TQZWorkFlowLink::CheckCircularLink(IQZWorkFlowInputPort* inputPort,
                                        IQZWorkFlowOutputPort* outputPort, bool queueErrors) {
  // With one side missing there is no edge, so no circle can arise yet.
  if (!inputPort || !outputPort) return true;
  // Excluded links are skipped by ForEachDownstreamNode too, so check and walk see the same graph.
  if (fWorkFlow && fWorkFlow->IsLinkExcluded(this)) return true;
  TQZWorkFlowNode* target = GetPortNode(inputPort);
  TQZWorkFlowNode* source = GetPortNode(outputPort);
  int reaches = -1;
  // The order knows only the graph of its own workflow; for another one the walk below has to
  // answer.
  if (fWorkFlow && tRestoreOrder && tRestoreOrder->Flow() == fWorkFlow)
    reaches = tRestoreOrder->Reaches(target, source);
  if (reaches < 0) {
    TQZWorkFlow::TNodeSet nodes;
    // The new link closes a circle if its source can be reached from its target. With A to B and B
    // to C, adding C to A gives {A, B, C} downstream of A, which contains C. Putting the target in
    // first also refuses a link from a node to itself.
    nodes.insert(target);
    if (fWorkFlow)
      fWorkFlow->CollectDownstreamNodes(target, nodes);
    else if (TQZWorkFlow* flow = target->WorkFlow())
      flow->CollectDownstreamNodes(target, nodes);
    reaches = nodes.contains(source) ? 1 : 0;
  }
  if (reaches == 0) return true;
  OwnedException error = CreateSenderError(this, SCircularLink);
  // Raise throws, so the lines below run only when errors are queued.
  if (!queueErrors) error->Raise();
  QueueOrRaise(*error, false);
  return false;
}

bool TQZWorkFlowLink::CheckInputPortFree(IQZWorkFlowInputPort* inputPort, IQZWorkFlowLink* link,
                                         bool queueErrors) {
  // A multi-input port takes any number of links; another port is free when it holds none or this
  // very link.
  if (!inputPort || IsMultiInputPort(inputPort)) return true;
  Ref<IQZWorkFlowLink> held = inputPort->get_InputLink();
  if (!held || SameInstance(held.get(), link)) return true;
  auto* port = ObjectOf<TQZWorkFlowPort>(inputPort);
  TQZWorkFlowNode* node = port ? port->Node() : nullptr;
  OwnedException error = CreateSenderErrorFmt(this, SInputLinkExists,
                                              {port ? port->GetDisplayName() : std::string(),
                                               node ? node->GetDisplayName() : std::string()});
  if (!queueErrors) error->Raise();
  // A marked link is refused without a queued message, but failed still reaches the caller.
  if (!IsMarked()) QueueOrRaise(*error, false);
  return false;
}

void TQZWorkFlowLink::DoSetSourcePort(IQZWorkFlowOutputPort* port, bool queueErrors,
                                      bool skipChecks, bool& failed) {
  // Checked before anything changes, so a refused link keeps its old port, GUIDs and array entry.
  if (!skipChecks && !CheckCircularLink(fTargetPort.get(), port, queueErrors)) {
    failed = true;
    return;
  }
  Ref<IQZWorkFlowLink> self(this);  // the arrays may hold the last other reference
  if (fSourcePort)
    if (Ref<IQZWorkFlowLinkArray> links = fSourcePort->get_OutputLinks()) links->Delete(this);
  // With a null port the GUIDs keep their last values; RefreshSourceGuids decides at saving
  // whether they still count.
  if (port) {
    if (Ref<IQZWorkFlowLinkArray> links = port->get_OutputLinks()) links->Add(this);
    fSourcePortGuid = port->get_Guid();
    fSourceNodeGuid = GetNodeGuid(NodeOfPort(port).get());
  }
  // Set only now: until here the link still answers its old port, also to whatever the arrays'
  // changes set off.
  fSourcePort = Ref<IQZWorkFlowOutputPort>(port);
  if (port) NoteLinkAttached(port, fTargetPort.get());
}

void TQZWorkFlowLink::DoSetTargetPort(IQZWorkFlowInputPort* port, bool queueErrors, bool skipChecks,
                                      bool& failed) {
  // The circle check comes first, so a link that fails both is reported as circular.
  if (!skipChecks && (!CheckCircularLink(port, fSourcePort.get(), queueErrors) ||
                      !CheckInputPortFree(port, this, queueErrors))) {
    failed = true;
    return;
  }
  // Holds the link while its old port lets go of it.
  Ref<IQZWorkFlowLink> self(this);
  if (fTargetPort) {
    // A single-input port is emptied only if it still holds this link; it may have dropped it
    // already, as Disconnect does, or hold another.
    if (Ref<IQZWorkFlowMultiInputPort> multi = fTargetPort.As<IQZWorkFlowMultiInputPort>()) {
      if (Ref<IQZWorkFlowLinkArray> links = multi->get_InputLinks()) links->Delete(this);
    } else if (SameInstance(fTargetPort->get_InputLink().get(), Self())) {
      fTargetPort->set_InputLink(nullptr);
    }
  }
  if (port) {
    if (Ref<IQZWorkFlowMultiInputPort> multi =
            Ref<IQZWorkFlowInputPort>(port).As<IQZWorkFlowMultiInputPort>()) {
      // AddUnique, since RestoreTargetPort attaches again without having left the array.
      if (Ref<IQZWorkFlowLinkArray> links = multi->get_InputLinks()) links->AddUnique(this);
    } else {
      // An unchecked attach first detaches the link the port held, so that no link keeps
      // pointing at a port that no longer points back.
      if (skipChecks) {
        // With checks on, CheckInputPortFree has already refused a port held by another link, so
        // only the unchecked way has to push one out.
        Ref<IQZWorkFlowLink> previous = port->get_InputLink();
        if (previous && !SameInstance(previous.get(), Self())) {
          if (auto* object = ObjectOf<TQZWorkFlowLink>(previous.get()))
            object->SetTargetPort(nullptr, true);
          else
            previous->set_TargetPort(nullptr);
        }
      }
      // Comes after the previous link has let go, as its detaching sets the port's link to null.
      port->set_InputLink(this);
    }
    fTargetPortGuid = port->get_Guid();
    fTargetNodeGuid = GetNodeGuid(NodeOfPort(port).get());
  }
  fTargetPort = Ref<IQZWorkFlowInputPort>(port);
  if (port) NoteLinkAttached(fSourcePort.get(), port);
}

IQZWorkFlowNode* TQZWorkFlowLink::FindNodeByGuid(const TGUID& guid) {
  TQZWorkFlowNode* node = fWorkFlow ? fWorkFlow->FindNodeByGuid(guid) : nullptr;
  return node ? static_cast<IQZWorkFlowNode*>(node) : nullptr;
}

TGUID TQZWorkFlowLink::GetNodeGuid(IQZWorkFlowNode* node) {
  return node ? node->get_Guid() : TGUID{};
}

bool TQZWorkFlowLink::CanAcceptSourcePort(IQZWorkFlowOutputPort* port) {
  // Refuses only to lose the source while the target is attached. RestoreSourcePort asks with a
  // port in hand, so this version answers true there.
  return !(fTargetPort && !port);
}

bool TQZWorkFlowLink::CanAcceptTargetPort(IQZWorkFlowInputPort* port) {
  return !(fSourcePort && !port);
}

TQZWorkFlowLinkRestoreResult TQZWorkFlowLink::RestoreSourcePort(IQZWorkFlowNode* node) {
  // From the first attempt on the GUIDs no longer count as freshly loaded: a side still without a
  // port at the next save is stored empty.
  fSourceGuidsLoaded = false;
  Ref<IQZWorkFlowNode> chosen;
  // A given node must be the one the link names, otherwise the link is none of its business and
  // stays untouched. Without a node the stored GUID is looked up, and an empty GUID means there is
  // nothing to restore.
  if (node && GetNodeGuid(node) == fSourceNodeGuid) {
    chosen = Ref<IQZWorkFlowNode>(node);
  } else if (!node && fSourceNodeGuid != kEmptyGuid) {
    chosen = Ref<IQZWorkFlowNode>(FindNodeByGuid(fSourceNodeGuid));
    if (!chosen) return lrrFailed;
  } else {
    return lrrNotApplicable;
  }
  Ref<IQZWorkFlowOutputPort> port;
  // A port that is attached and still in the node is kept even if its GUID has changed since; the
  // stored GUID is used only otherwise.
  if (fSourcePort && chosen->ContainsOutputPort(fSourcePort.get()))
    port = fSourcePort;
  else
    port = chosen->FindOutputPortByGuid(fSourcePortGuid);
  if (!port || !CanAcceptSourcePort(port.get())) return lrrFailed;
  bool failed = false;
  // Attach again even to the same port: the array keeps one entry.
  if (fSourcePort && SameInstance(fSourcePort.get(), port.get())) {
    // Both steps are needed: SetSourcePortEx ignores a port it already has, and Add would enter
    // the link a second time.
    if (Ref<IQZWorkFlowLinkArray> links = port->get_OutputLinks()) links->Delete(this);
    ForgetSourcePort();
  }
  // Errors are queued, so one bad link does not stop the restoration of the others.
  SetSourcePortEx(port.get(), true, false, failed);
  return failed ? lrrFailed : lrrRestored;
}

TQZWorkFlowLinkRestoreResult TQZWorkFlowLink::RestoreTargetPort(IQZWorkFlowNode* node) {
  // Same course as for the source, with the same three outcomes for the node.
  fTargetGuidsLoaded = false;
  Ref<IQZWorkFlowNode> chosen;
  if (node && GetNodeGuid(node) == fTargetNodeGuid) {
    chosen = Ref<IQZWorkFlowNode>(node);
  } else if (!node && fTargetNodeGuid != kEmptyGuid) {
    chosen = Ref<IQZWorkFlowNode>(FindNodeByGuid(fTargetNodeGuid));
    if (!chosen) return lrrFailed;
  } else {
    return lrrNotApplicable;
  }
  Ref<IQZWorkFlowInputPort> port;
  if (fTargetPort && chosen->ContainsInputPort(fTargetPort.get()))
    port = fTargetPort;
  else
    port = chosen->FindInputPortByGuid(fTargetPortGuid);
  if (!port || !CanAcceptTargetPort(port.get())) return lrrFailed;
  bool failed = false;
  // The current port is forgotten without detaching: a single-input port takes the link
  // again, a multi-input port keeps one entry.
  ForgetTargetPort();
  // The checks stay on, so a port taken by another link or a circle makes the restoration fail.
  SetTargetPortEx(port.get(), true, false, failed);
  return failed ? lrrFailed : lrrRestored;
}

void TQZWorkFlowLink::RefreshSourceGuids() {
  // An attached port gives its present GUIDs. Without one, GUIDs that were loaded and not yet
  // tried are kept, so saving before the restoration loses nothing; others are emptied, so a
  // detached side does not come back on loading.
  if (fSourcePort) {
    fSourceNodeGuid = GetNodeGuid(NodeOfPort(fSourcePort.get()).get());
    fSourcePortGuid = fSourcePort->get_Guid();
  } else if (!fSourceGuidsLoaded) {
    fSourceNodeGuid = kEmptyGuid;
    fSourcePortGuid = kEmptyGuid;
  }
}

void TQZWorkFlowLink::RefreshTargetGuids() {
  if (fTargetPort) {
    fTargetNodeGuid = GetNodeGuid(NodeOfPort(fTargetPort.get()).get());
    fTargetPortGuid = fTargetPort->get_Guid();
  } else if (!fTargetGuidsLoaded) {
    fTargetNodeGuid = kEmptyGuid;
    fTargetPortGuid = kEmptyGuid;
  }
}

void TQZWorkFlowLink::LoadSourcePort(IQZConfigReaderElement* parent) {
  ReadPortReference(parent, kSourcePortElement, fSourceNodeGuid, fSourcePortGuid);
  // The port GUID alone decides; a node GUID without it does not count as loaded.
  fSourceGuidsLoaded = fSourcePortGuid != kEmptyGuid;
}

void TQZWorkFlowLink::SaveSourcePort(IQZConfigWriterElement* parent) {
  // A node or port may have got a new GUID since the attach, so the fields are brought up to date
  // before writing.
  RefreshSourceGuids();
  WritePortReference(parent, kSourcePortElement, fSourceNodeGuid, fSourcePortGuid);
}

void TQZWorkFlowLink::LoadTargetPort(IQZConfigReaderElement* parent) {
  ReadPortReference(parent, kTargetPortElement, fTargetNodeGuid, fTargetPortGuid);
  fTargetGuidsLoaded = fTargetPortGuid != kEmptyGuid;
}

void TQZWorkFlowLink::SaveTargetPort(IQZConfigWriterElement* parent) {
  RefreshTargetGuids();
  WritePortReference(parent, kTargetPortElement, fTargetNodeGuid, fTargetPortGuid);
}

Ref<IQZConfigSchemeType> TQZWorkFlowLink::PortReferenceSchemeType() {
  // One cell for both sides, so source and target references share one scheme type.
  static TQZSchemeTypeCell cell;
  return GetClassSchemeType(
      cell, TQZSchemeBuildProc([](IQZPublishedConfigSchemeTypeBuilder* builder) {
        builder->SetName("TQZWorkFlowLink_Port");
        builder->get_Attributes()->AddGuid(kNodeGuidKey, kEmptyGuid, "Guid узла");
        builder->get_Attributes()->AddGuid(kPortGuidKey, kEmptyGuid, "Guid порта");
      }));
}

Ref<IQZWorkFlow> TQZWorkFlowLink::get_WorkFlow() {
  return fWorkFlow ? Ref<IQZWorkFlow>(fWorkFlow) : nullptr;
}

Ref<IQZWorkFlowLinks> TQZWorkFlowLink::GetWorkFlowLinks() {
  auto* links = dynamic_cast<TQZWorkFlowLinks*>(Collection());
  return links ? Ref<IQZWorkFlowLinks>(links) : nullptr;
}

void TQZWorkFlowLink::DoDispose() {
  // Leaving the ports may drop the last references held by their arrays.
  Ref<IQZWorkFlowLink> self(this);
  bool failed = false;
  try {
    // Unchecked, as a link that is going away must not be refused.
    SetSourcePortEx(nullptr, false, true, failed);
    SetTargetPortEx(nullptr, false, true, failed);
  } catch (...) {
    QueueOrRaise(std::current_exception(), false);
  }
  // An exception above may have left a port in place; the references go in any case.
  fSourcePort = nullptr;
  fTargetPort = nullptr;
  TQZImplements::DoDispose();
}

TQZWorkFlowLinks::TQZWorkFlowLinks(TQZObject* owner, TQZItemClass itemClass) noexcept
    : TQZForward(owner, itemClass ? itemClass : ItemClassOf<TQZWorkFlowLink>()),
      fWorkFlow(dynamic_cast<TQZWorkFlow*>(owner)) {}

void TQZWorkFlowLinks::ReportRestoreFailure(TQZWorkFlowLink* link) {
  // Names both nodes when the source is found, and only the target otherwise; a missing target
  // appears as kUnknownNodeName.
  TQZWorkFlowNode* source = fWorkFlow ? fWorkFlow->FindNodeByGuid(link->SourceNodeGuid()) : nullptr;
  TQZWorkFlowNode* target = fWorkFlow ? fWorkFlow->FindNodeByGuid(link->TargetNodeGuid()) : nullptr;
  std::string targetName = target ? target->GetDisplayName() : std::string(kUnknownNodeName);
  OwnedException error = source
                             ? CreateSenderErrorFmt(this, SFailedRestoreLinkBetween,
                                                    {source->GetDisplayName(), targetName})
                             : CreateSenderErrorFmt(this, SFailedRestoreLinkToInput, {targetName});
  QueueOrRaise(*error, false);
}

bool TQZWorkFlowLinks::RestorePass(bool marked, bool final, bool& markedSeen) {
  bool ok = true;
  // Backwards, because failed links are deleted on the way, and with a second check as a deletion
  // may take other links along.
  for (int32_t i = GetCount() - 1; i >= 0; --i) {
    if (i >= GetCount()) continue;
    TQZWorkFlowLink* link = LinkAt(i);
    if (link->IsMarked() != marked) {
      // Tells RestoreLinks whether a second pass is worth making.
      if (!marked) markedSeen = true;
      continue;
    }
    TQZWorkFlowLinkRestoreResult r = lrrRestored;
    // A side that is attached counts as restored. The target is tried only after the source
    // succeeds, so a link with an empty source GUID is neither attached nor deleted.
    if (!link->SourcePort()) r = link->RestoreSourcePort(nullptr);
    if (r == lrrRestored && !link->TargetPort()) r = link->RestoreTargetPort(nullptr);
    if (r != lrrFailed && r != lrrFailedDelete) continue;
    ok = false;
    // Outside the final pass a failed link stays for a later try, when its node or port may exist;
    // lrrFailedDelete does not wait.
    if (r == lrrFailedDelete || final) {
      // Reported before the deletion, as the message is built from the link. A marked link goes
      // without a message.
      if (!marked) ReportRestoreFailure(link);
      DeleteItemObject(link);
    }
  }
  return ok;
}

void TQZWorkFlowLinks::UseComponentCycleCheck(bool value) noexcept {
  gComponentCycleCheck.store(value, std::memory_order_relaxed);
}

bool TQZWorkFlowLinks::RestoreLinks(bool final) {
  // Lives through both passes and ends by itself on any way out.
  TRestoreOrderScope order(fWorkFlow, this);
  BeginUpdate();
  bool ok = true;
  try {
    bool markedSeen = false;
    ok = RestorePass(false, final, markedSeen);
    // Ordinary links go first, so a marked one does not take a single-input port from them. The
    // call stands left of &&, so this pass runs even when the first had failures.
    if (markedSeen) ok = RestorePass(true, final, markedSeen) && ok;
  } catch (...) {
    // Each BeginUpdate needs its EndUpdate, also when a pass throws.
    EndUpdate();
    throw;
  }
  EndUpdate();
  return ok;
}

void TQZWorkFlowLinks::RestoreNodeLinks(IQZWorkFlowNode* node, TQZPortTypes sides) {
  BeginUpdate();
  try {
    for (int32_t i = GetCount() - 1; i >= 0; --i) {
      if (i >= GetCount()) continue;
      TQZWorkFlowLink* link = LinkAt(i);
      // Keeps the input part below from using a link that the output part has deleted.
      bool deleted = false;
      auto failed = [](TQZWorkFlowLinkRestoreResult r) {
        return r == lrrFailed || r == lrrFailedDelete;
      };
      if (sides.Contains(ptOutput)) {
        TQZWorkFlowLinkRestoreResult r = link->RestoreSourcePort(node);
        // Only a link that names this node as its source goes on to its target, which is looked up
        // by its own GUID.
        if (r != lrrNotApplicable && !failed(r)) r = link->RestoreTargetPort(nullptr);
        if (failed(r)) {
          // There is no later pass here: a failure deletes the link at once, and
          // ReportRestoreFailure is not called.
          DeleteItemObject(link);
          deleted = true;
        }
      }
      if (!deleted && sides.Contains(ptInput) && failed(link->RestoreTargetPort(node)))
        DeleteItemObject(link);
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

Ref<IQZWorkFlowLink> TQZWorkFlowLinks::AddWorkFlowLink() {
  return QueryItemInterface<IQZWorkFlowLink>(AddLink());
}

Ref<IQZWorkFlow> TQZWorkFlowLinks::get_WorkFlow() {
  return fWorkFlow ? Ref<IQZWorkFlow>(fWorkFlow) : nullptr;
}

Ref<IQZWorkFlowLink> TQZWorkFlowLinks::WorkFlowLinkAt(int32_t Index) {
  return QueryItemInterface<IQZWorkFlowLink>(GetItem(Index));
}

void TQZWorkFlowLinks::DeleteWorkFlowLink(IQZWorkFlowLink* Link) { DeleteItemIntf(Link); }

void TQZWorkFlowLinks::DoDispose() {
  TQZImplements::DoDispose();
  fWorkFlow = nullptr;
}

// ---------------------------------------------------------------------------------------
// TQZWorkFlow

TQZWorkFlow::TQZWorkFlow(TQZIntfComponent* owner) : TQZImplements(owner) {}

void TQZWorkFlow::AfterConstruction() noexcept {
  TQZImplements::AfterConstruction();
  // This method is noexcept, so an exception while making one of these parts ends the program.
  fDisposeNotify = New<TQZDisposeNotifyDelegateConnectionPointContainer>(GetUnknownEntry());
  fNodes = NewNodes();
  fLinks = NewLinks();
}

bool TQZWorkFlow::FindConnectionPoint(const TGUID& guid, Ref<IQZConnectionPoint>& point) {
  // Set first, so the caller gets null together with false, also after disposal, when the
  // container is gone.
  point = nullptr;
  return fDisposeNotify && fDisposeNotify->FindConnectionPoint(guid, point);
}

bool TQZWorkFlow::FindConnectionPoint(const TGUID& guid, Ref<IQZDelegateConnectionPoint>& point) {
  point = nullptr;
  return fDisposeNotify && fDisposeNotify->FindConnectionPoint(guid, point);
}

void TQZWorkFlow::BeforeDispose() noexcept {
  if (fDisposeNotify) {
    try {
      // Sent while the nodes and links still exist, so subscribers can look at them a last time.
      fDisposeNotify->FireDisposeNotification();
    } catch (...) {
      // Disposal cannot fail: an error of a dispose subscriber is logged.
      LogCurrentException();
    }
  }
  TQZImplements::BeforeDispose();
}

void TQZWorkFlow::ForEachDownstreamNode(TQZWorkFlowNode* node,
                                        const std::function<void(TQZWorkFlowNode*)>& visit) {
  TQZWorkFlowOutputPorts* outputs = node ? node->OutputPortsObject() : nullptr;
  if (!outputs) return;
  // Both counts are read anew at each step. A node is visited once for each link leading to it, so
  // two links to the same node give two visits, and callers that need each node once keep a set.
  for (int32_t i = 0; i < outputs->GetCount(); ++i) {
    TQZWorkFlowLinkArray* links = outputs->OutputPortObjectAt(i)->OutputLinks();
    if (!links) continue;
    for (int32_t k = 0; k < links->Count(); ++k) {
      IQZWorkFlowLink* link = links->GetItemRaw(k);
      if (IsLinkExcluded(link)) continue;
      Ref<IQZWorkFlowInputPort> target = link->get_TargetPort();
      // GetPortNode raises for a port outside a node, so visit does not get null.
      if (target) visit(GetPortNode(target.get()));
    }
  }
}

void TQZWorkFlow::CollectDownstreamNodes(TQZWorkFlowNode* node, TNodeSet& nodes) {
  // Without recursion: a long chain does not exhaust the stack.
  std::vector<TQZWorkFlowNode*> pending{node};
  while (!pending.empty()) {
    TQZWorkFlowNode* next = pending.back();
    pending.pop_back();
    ForEachDownstreamNode(next, [&](TQZWorkFlowNode* target) {
      // A node is followed only when first inserted, which ends the walk even if the graph holds a
      // circle. The starting node itself is not inserted unless a link leads back to it, so
      // CheckCircularLink puts it in beforehand.
      if (nodes.insert(target).second) pending.push_back(target);
    });
  }
}

TQZWorkFlowNode* TQZWorkFlow::FindNodeByName(std::string_view name) const {
  return fNodes ? static_cast<TQZWorkFlowNode*>(fNodes->FindItemByNameInternal(name)) : nullptr;
}

TQZWorkFlowNode* TQZWorkFlow::FindNodeByGuid(const TGUID& guid) const {
  // Null also once the workflow has given up its nodes, so a late lookup finds nothing instead of
  // failing.
  return fNodes ? static_cast<TQZWorkFlowNode*>(fNodes->FindItemByGuidInternal(guid)) : nullptr;
}

void TQZWorkFlow::LoadNodesAndLinks(IQZConfigReaderElement* reader) {
  // The order matters: LoadNodesChild clears the links as well, and would wipe those just read if
  // it came second.
  LoadNodesChild(reader);
  LoadLinksChild(reader);
}

void TQZWorkFlow::SaveNodesAndLinks(IQZConfigWriterElement* writer) {
  SaveNodesChild(writer);
  SaveLinksChild(writer);
}

void TQZWorkFlow::LoadNodesChild(IQZConfigReaderElement* parent) {
  // Links go before nodes, so each leaves its ports while they exist. Both are emptied even if the
  // document has no nodes element.
  fLinks->Clear();
  fNodes->Clear();
  TryLoadObject(parent, static_cast<IQZConfigPersist*>(fNodes), kNodesElement);
}

void TQZWorkFlow::SaveNodesChild(IQZConfigWriterElement* parent) {
  // Typed with the collection's own type: a workflow of other node classes names it.
  SaveObjectEx(parent, static_cast<IQZConfigPersistEx*>(fNodes), kNodesElement);
}

void TQZWorkFlow::LoadLinksChild(IQZConfigReaderElement* parent) {
  // Clearing is done in LoadNodesChild, not here. The links come out with GUIDs only and have no
  // ports until the restoration.
  TryLoadObject(parent, static_cast<IQZConfigPersist*>(fLinks), kLinksElement);
}

void TQZWorkFlow::SaveLinksChild(IQZConfigWriterElement* parent) {
  SaveObjectEx(parent, static_cast<IQZConfigPersistEx*>(fLinks), kLinksElement);
}

void TQZWorkFlow::LoadConfig(IQZConfigReaderElement* reader) {
  TQZImplements::LoadConfig(reader);
  // Without links there is nothing to attach later, so no handler is added.
  if (!HasLinks()) return;
  // The handler runs after this call has returned, so it holds a reference of its own. A workflow
  // disposed meanwhile answers true, as there is nothing left to restore.
  Ref<IQZWorkFlow> self(this);
  AddConfigLoadedExHandler([self, this](bool final) { return IsDisposed() || ConfigLoaded(final); },
                           epPriority3);
}

Ref<IQZWorkFlowNodes> TQZWorkFlow::get_Nodes() {
  return fNodes ? Ref<IQZWorkFlowNodes>(fNodes) : nullptr;
}

Ref<IQZWorkFlowLinks> TQZWorkFlow::get_Links() {
  return fLinks ? Ref<IQZWorkFlowLinks>(fLinks) : nullptr;
}

void TQZWorkFlow::DoDispose() {
  // Same order as in LoadNodesChild. Each field is emptied before its object is freed, so the
  // getters answer null while the parts go.
  if (auto* links = std::exchange(fLinks, nullptr)) links->Free();
  if (auto* nodes = std::exchange(fNodes, nullptr)) nodes->Free();
  if (auto* notify = std::exchange(fDisposeNotify, nullptr)) notify->Free();
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// Stored form

namespace {

// Passed by address to the property tables below, so a collection's scheme type is asked for only
// when it is needed.
Ref<IQZConfigSchemeType> NodesSchemeType() { return TQZWorkFlowNodes::PublishedSchemeType(); }
Ref<IQZConfigSchemeType> LinksSchemeType() { return TQZWorkFlowLinks::PublishedSchemeType(); }
Ref<IQZConfigSchemeType> InputPortsSchemeType() {
  return TQZWorkFlowInputPorts::PublishedSchemeType();
}
Ref<IQZConfigSchemeType> OutputPortsSchemeType() {
  return TQZWorkFlowOutputPorts::PublishedSchemeType();
}

// Describes the items of the collection by their class; the functions below do the same for their
// own item classes.
void DefineNodes(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZWorkFlowNode::StaticClass());
}
void DefineLinks(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZWorkFlowLink::StaticClass());
}
void DefinePorts(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZWorkFlowPort::StaticClass());
}
void DefineInputPorts(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZWorkFlowInputPort::StaticClass());
}
void DefineOutputPorts(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZWorkFlowOutputPort::StaticClass());
}

}  // namespace

// The port class itself publishes nothing of its own.
QZ_PUBLISHED_NO_PROPERTIES(TQZWorkFlowPort)

QZ_PUBLISHED_PROPERTIES(
    TQZWorkFlowNode,
    ChildElement<&TQZWorkFlowNode::LoadInputPorts, &TQZWorkFlowNode::SaveInputPorts>(
        kInputPortsElement, &InputPortsSchemeType, false, true)
        .Caption("Входные порты"),
    ChildElement<&TQZWorkFlowNode::LoadOutputPorts, &TQZWorkFlowNode::SaveOutputPorts>(
        kOutputPortsElement, &OutputPortsSchemeType, false, true)
        .Caption("Выходные порты"))

QZ_PUBLISHED_PROPERTIES(
    TQZWorkFlowLink,
    ChildElement<&TQZWorkFlowLink::LoadSourcePort, &TQZWorkFlowLink::SaveSourcePort>(
        kSourcePortElement, &TQZWorkFlowLink::PortReferenceSchemeType, false, true)
        .Caption("Входный порт-источник"),
    ChildElement<&TQZWorkFlowLink::LoadTargetPort, &TQZWorkFlowLink::SaveTargetPort>(
        kTargetPortElement, &TQZWorkFlowLink::PortReferenceSchemeType, false, true)
        .Caption("Выходной порт-приемника"))

const TQZPublishedClass& TQZWorkFlowNodes::PublishedClass() {
  // A function-local static, so it is made once, on first use, also with several threads. The
  // empty braces mean no properties of its own; what the type holds comes from DefineNodes.
  static const TQZPublishedClass cls(&TQZWorkFlowNodes::StaticClass, {}, &DefineNodes);
  return cls;
}

const TQZPublishedClass& TQZWorkFlowLinks::PublishedClass() {
  static const TQZPublishedClass cls(&TQZWorkFlowLinks::StaticClass, {}, &DefineLinks);
  return cls;
}

const TQZPublishedClass& TQZWorkFlowPorts::PublishedClass() {
  // Items here are described as plain ports; the input and output collections below replace this
  // with their own port classes.
  static const TQZPublishedClass cls(&TQZWorkFlowPorts::StaticClass, {}, &DefinePorts);
  return cls;
}

const TQZPublishedClass& TQZWorkFlowInputPorts::PublishedClass() {
  static const TQZPublishedClass cls(&TQZWorkFlowInputPorts::StaticClass, {}, &DefineInputPorts);
  return cls;
}

const TQZPublishedClass& TQZWorkFlowOutputPorts::PublishedClass() {
  static const TQZPublishedClass cls(&TQZWorkFlowOutputPorts::StaticClass, {}, &DefineOutputPorts);
  return cls;
}

// Nodes stand before links for the same reason as in LoadNodesAndLinks.
QZ_PUBLISHED_PROPERTIES(TQZWorkFlow,
                        ChildElement<&TQZWorkFlow::LoadNodesChild, &TQZWorkFlow::SaveNodesChild>(
                            kNodesElement, &NodesSchemeType, false, true)
                            .Caption("Узлы"),
                        ChildElement<&TQZWorkFlow::LoadLinksChild, &TQZWorkFlow::SaveLinksChild>(
                            kLinksElement, &LinksSchemeType, false, true)
                            .Caption("Связи"))

void RegisterWorkFlowGraph() {
  // Keep this list and the one in FinalizeWorkFlowGraph the same, so that each class registered
  // here has its type released there.
  RegisterPublishedClasses<TQZWorkFlowPort, TQZWorkFlowPorts, TQZWorkFlowInputPorts,
                           TQZWorkFlowOutputPorts, TQZWorkFlowNode, TQZWorkFlowNodes,
                           TQZWorkFlowLink, TQZWorkFlowLinks, TQZWorkFlow>();
}

void FinalizeWorkFlowGraph() noexcept {
  ReleasePublishedClassTypes<TQZWorkFlowPort, TQZWorkFlowPorts, TQZWorkFlowInputPorts,
                             TQZWorkFlowOutputPorts, TQZWorkFlowNode, TQZWorkFlowNodes,
                             TQZWorkFlowLink, TQZWorkFlowLinks, TQZWorkFlow>();
}

}  // namespace qz
