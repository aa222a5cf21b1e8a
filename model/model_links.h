// The links of a workflow port as one uniform sequence, and the node that owns a port. The
// workflow model's interfaces are given by a traits type, so the routines serve its port and
// link interfaces as they are described:
//
//     struct TWorkflowLinks {
//       using Link = IQZModelNodeLink;                  // one link
//       using LinkList = IQZModelNodeLinkList;          // get_Count(), getItem(index)
//       using InputPort = IQZModelNodeInputPort;        // get_InputLink()
//       using MultiInputPort = IQZModelNodeMultiInputPort;  // get_InputLinks()
//       using OutputPort = IQZModelNodeOutputPort;      // get_OutputLinks()
//       static bool IsActivatable(Link* link);          // lbActivatable in get_Behaviors()
//       template <class Port> static bool IsDependenceLink(Port* port);  // ppDependenceLink
//     };
//     TQZModelNodeActivatableLinks<TWorkflowLinks> set;
//     set.InitInput(port);
//     for (int32_t i = 0; i < set.Count(); ++i) Activate(set.Item(i));
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/interfaces.h"

namespace qz {

// The input links of an input port: the link list of a multi-input port, else its one link
// (or none).
template <class Traits>
struct TQZModelNodeInputLinks {
  using Link = typename Traits::Link;
  using LinkList = typename Traits::LinkList;

  Ref<Link> Single;     // the port's one link, or nil
  Ref<LinkList> Links;  // the links of a multi-input port, or nil

  void Init(typename Traits::InputPort* port) {
    Single.reset();
    Links.reset();
    if (!port) return;
    Ref<typename Traits::MultiInputPort> multi;
    if (port->QueryInterface(Traits::MultiInputPort::IID, multi.put_void()) == S_OK)
      Links = multi->get_InputLinks();
    else
      Single = port->get_InputLink();
  }
  int32_t Count() const {
    if (Single) return 1;
    return Links ? Links->get_Count() : 0;
  }
  // The single link for any index; else the list's item.
  Ref<Link> Item(int32_t index) const { return Single ? Single : Links->getItem(index); }
};

// The links of a port that an activation follows: the port's own list when every link of it is
// activatable, else the activatable links in list order; nothing for a dependence-link port.
template <class Traits>
struct TQZModelNodeActivatableLinks {
  using Link = typename Traits::Link;
  using LinkList = typename Traits::LinkList;

  Ref<Link> Single;
  Ref<LinkList> Links;
  std::vector<Ref<Link>> Array;

  void InitInput(typename Traits::InputPort* port) {
    Clear();
    if (!port || Traits::IsDependenceLink(port)) return;
    Ref<typename Traits::MultiInputPort> multi;
    if (port->QueryInterface(Traits::MultiInputPort::IID, multi.put_void()) == S_OK) {
      TakeList(multi->get_InputLinks());
      return;
    }
    Ref<Link> link = port->get_InputLink();
    if (link && Traits::IsActivatable(link.get())) Single = std::move(link);
  }
  void InitOutput(typename Traits::OutputPort* port) {
    Clear();
    if (!port || Traits::IsDependenceLink(port)) return;
    TakeList(port->get_OutputLinks());
  }
  int32_t Count() const {
    if (Links) return Links->get_Count();
    if (Single) return 1;
    return static_cast<int32_t>(Array.size());
  }
  Ref<Link> Item(int32_t index) const {
    if (Links) return Links->getItem(index);
    if (Single) return Single;
    return Array.at(static_cast<size_t>(index));
  }

 private:
  void Clear() {
    Single.reset();
    Links.reset();
    Array.clear();
  }
  // The list itself while every link is activatable; from the first one that is not, the
  // activatable links only (the earlier ones kept as they are).
  void TakeList(Ref<LinkList> list) {
    if (!list) return;
    const int32_t count = list->get_Count();
    int32_t k = 0;
    while (k < count && Traits::IsActivatable(list->getItem(k).get())) ++k;
    if (k == count) {
      Links = std::move(list);
      return;
    }
    for (int32_t i = 0; i < k; ++i) Array.push_back(list->getItem(i));
    for (int32_t i = k + 1; i < count; ++i) {
      Ref<Link> link = list->getItem(i);
      if (Traits::IsActivatable(link.get())) Array.push_back(std::move(link));
    }
  }
};

// The node that owns a port: the port's list (get_Parent), that list's node (get_Node).
// "Reference to the node port is not included into list" without a list, "The node port list
// does not belong to any node" without a node.
[[noreturn]] void RaisePortWithoutList();
[[noreturn]] void RaisePortListWithoutNode();

template <class Port>
auto GetNodeOfPort(Port* port) {
  auto list = port->get_Parent();
  if (!list) RaisePortWithoutList();
  auto node = list->get_Node();
  if (!node) RaisePortListWithoutNode();
  return node;
}

}  // namespace qz
