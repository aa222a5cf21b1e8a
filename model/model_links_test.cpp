/*
 * Runs the link sequences and the node lookup of model_links.h against a small in-memory workflow.
 * TTestLinks binds the templates to the test interfaces, TPort stands in for both input kinds and
 * for an output port, and LinksOf turns a pattern string into links. CheckListCases sends one
 * table of patterns through InitInput and InitOutput alike, since both end in the same list
 * filtering. Links and lists are compared by pointer, so a result has to hold the very objects the
 * port gave out.
 */
#include "model/model_links.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/testing/error_of.h"

namespace qz {
namespace {

using testing::ErrorOf;

// A small workflow model of the test's own.
struct IQZTestNode : IUnknown {
  QZ_INTERFACE(IQZTestNode, IUnknown, "{D1000000-0000-4000-8000-000000000001}", "QZ_Test")
};
struct IQZTestLink : IUnknown {
  QZ_INTERFACE(IQZTestLink, IUnknown, "{D1000000-0000-4000-8000-000000000002}", "QZ_Test")
  virtual bool get_Activatable() = 0;
};
struct IQZTestLinkList : IUnknown {
  QZ_INTERFACE(IQZTestLinkList, IUnknown, "{D1000000-0000-4000-8000-000000000003}", "QZ_Test")
  virtual int32_t get_Count() = 0;
  virtual Ref<IQZTestLink> getItem(int32_t index) = 0;
};
struct IQZTestPortList : IUnknown {
  QZ_INTERFACE(IQZTestPortList, IUnknown, "{D1000000-0000-4000-8000-000000000004}", "QZ_Test")
  virtual Ref<IQZTestNode> get_Node() = 0;
};
struct IQZTestPort : IUnknown {
  QZ_INTERFACE(IQZTestPort, IUnknown, "{D1000000-0000-4000-8000-000000000005}", "QZ_Test")
  virtual bool get_DependenceLink() = 0;
  virtual Ref<IQZTestPortList> get_Parent() = 0;
};
struct IQZTestInputPort : IQZTestPort {
  QZ_INTERFACE(IQZTestInputPort, IQZTestPort, "{D1000000-0000-4000-8000-000000000006}", "QZ_Test")
  virtual Ref<IQZTestLink> get_InputLink() = 0;
};
struct IQZTestMultiInputPort : IQZTestInputPort {
  QZ_INTERFACE(IQZTestMultiInputPort, IQZTestInputPort, "{D1000000-0000-4000-8000-000000000007}",
               "QZ_Test")
  virtual Ref<IQZTestLinkList> get_InputLinks() = 0;
};
struct IQZTestOutputPort : IQZTestPort {
  QZ_INTERFACE(IQZTestOutputPort, IQZTestPort, "{D1000000-0000-4000-8000-000000000008}", "QZ_Test")
  virtual Ref<IQZTestLinkList> get_OutputLinks() = 0;
};

// IsDependenceLink takes the common base IQZTestPort, so one plain function serves input and
// output ports where the templates would also accept a function template.
struct TTestLinks {
  using Link = IQZTestLink;
  using LinkList = IQZTestLinkList;
  using InputPort = IQZTestInputPort;
  using MultiInputPort = IQZTestMultiInputPort;
  using OutputPort = IQZTestOutputPort;
  static bool IsActivatable(Link* link) { return link->get_Activatable(); }
  static bool IsDependenceLink(IQZTestPort* port) { return port->get_DependenceLink(); }
};

class TNode : public TQZImplements<TQZCustomInterfacedObject, IQZTestNode> {
  QZ_CLASS(TNode, TQZCustomInterfacedObject)
};

class TLink : public TQZImplements<TQZCustomInterfacedObject, IQZTestLink> {
  QZ_CLASS(TLink, TQZCustomInterfacedObject)

 public:
  explicit TLink(bool activatable) : fActivatable(activatable) {}
  bool get_Activatable() override { return fActivatable; }

 private:
  bool fActivatable;
};

class TLinkList : public TQZImplements<TQZCustomInterfacedObject, IQZTestLinkList> {
  QZ_CLASS(TLinkList, TQZCustomInterfacedObject)

 public:
  explicit TLinkList(std::vector<Ref<IQZTestLink>> links) : fLinks(std::move(links)) {}
  int32_t get_Count() override { return static_cast<int32_t>(fLinks.size()); }
  // The index is checked by at(): one past the end throws, and so does a negative one, which the
  // cast turns into a huge size_t.
  Ref<IQZTestLink> getItem(int32_t index) override { return fLinks.at(static_cast<size_t>(index)); }

 private:
  std::vector<Ref<IQZTestLink>> fLinks;
};

class TPortList : public TQZImplements<TQZCustomInterfacedObject, IQZTestPortList> {
  QZ_CLASS(TPortList, TQZCustomInterfacedObject)

 public:
  // A nil node is allowed; it makes the list that belongs to no node.
  explicit TPortList(Ref<IQZTestNode> node) : fNode(std::move(node)) {}
  Ref<IQZTestNode> get_Node() override { return fNode; }

 private:
  Ref<IQZTestNode> fNode;
};

// A port of every kind: a multi-input port answers IQZTestMultiInputPort only when Multi.
class TPort
    : public TQZImplements<TQZCustomInterfacedObject, IQZTestMultiInputPort, IQZTestOutputPort> {
  QZ_CLASS(TPort, TQZCustomInterfacedObject)

 public:
  bool Multi = false;
  bool Dependence = false;
  Ref<IQZTestLink> Link;
  Ref<IQZTestLinkList> Links;
  Ref<IQZTestPortList> Parent;

  bool get_DependenceLink() override { return Dependence; }
  Ref<IQZTestPortList> get_Parent() override { return Parent; }
  Ref<IQZTestLink> get_InputLink() override { return Link; }
  Ref<IQZTestLinkList> get_InputLinks() override { return Links; }
  Ref<IQZTestLinkList> get_OutputLinks() override { return Links; }

 protected:
  // TPort derives from the multi-input interface whatever Multi says, so without this override the
  // query in Init and InitInput would succeed for a single-link port too, and its Link would go
  // unread.
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override {
    if (iid == IQZTestMultiInputPort::IID && !Multi) {
      *obj = nullptr;
      return E_NOINTERFACE;
    }
    return TQZImplements::DoQueryInterface(iid, obj);
  }
};

// IQZTestPort is a base of both the multi-input and the output interface, so each helper names the
// branch of TPort it goes through.
IQZTestInputPort* AsInput(TPort* p) { return static_cast<IQZTestMultiInputPort*>(p); }
IQZTestOutputPort* AsOutput(TPort* p) { return static_cast<IQZTestOutputPort*>(p); }

// Links made from a pattern: 'a' activatable, 'n' not.
std::vector<Ref<IQZTestLink>> LinksOf(const std::string& pattern) {
  std::vector<Ref<IQZTestLink>> links;
  // Any character other than 'a' gives a link that is not activatable; an empty pattern gives an
  // empty vector.
  for (char c : pattern) links.push_back(Make<TLink>(c == 'a').As<IQZTestLink>());
  return links;
}

struct TListCase {
  const char* Pattern;
  bool Dependence;
  bool WholeList;                 // the set is the port's own list
  std::vector<int32_t> Expected;  // positions of the links in the set
};

// For "ana" the scan in TakeList stops at k = 1, link 0 is copied, and the second loop starts at
// 2, giving {0, 2}. An empty list ends the scan with k == count == 0 and is therefore kept whole,
// while "nnn" stops at 0 and leaves Links nil with an empty Array. The dependence case returns
// before its list is looked at.
const TListCase kListCases[] = {
    {"aaa", false, true, {0, 1, 2}}, {"ana", false, false, {0, 2}}, {"naa", false, false, {1, 2}},
    {"aan", false, false, {0, 1}},   {"nnn", false, false, {}},     {"", false, true, {}},
    {"aaa", true, false, {}},
};

template <class Init>
void CheckListCases(Init init) {
  for (const TListCase& c : kListCases) {
    SCOPED_TRACE(std::string(c.Pattern) + (c.Dependence ? " dependence" : ""));
    Ref<TPort> port = Make<TPort>();
    port->Multi = true;
    port->Dependence = c.Dependence;
    // Kept beside the list object so that the expected positions can be turned back into link
    // pointers.
    const std::vector<Ref<IQZTestLink>> links = LinksOf(c.Pattern);
    port->Links = Make<TLinkList>(links).As<IQZTestLinkList>();
    TQZModelNodeActivatableLinks<TTestLinks> set;
    // Shows that an Init clears what the set held before. Without that, "nnn" and the dependence
    // case would count 1 instead of 0.
    set.Array.push_back(links.empty() ? Ref<IQZTestLink>() : links[0]);  // stale content
    init(set, port.get());
    EXPECT_EQ(set.Links.get() == port->Links.get(), c.WholeList);
    // An ASSERT, because the loop below would ask for items that do not exist if the count were
    // wrong.
    ASSERT_EQ(set.Count(), static_cast<int32_t>(c.Expected.size()));
    for (size_t i = 0; i < c.Expected.size(); ++i)
      EXPECT_EQ(set.Item(static_cast<int32_t>(i)).get(), links[c.Expected[i]].get());
  }
}

TEST(ActivatableLinks, MultiInputPortKeepsTheActivatableLinksInOrder) {
  CheckListCases([](auto& set, TPort* port) { set.InitInput(AsInput(port)); });
}

// InitOutput does not query for the multi-input interface, so the Multi flag that CheckListCases
// sets plays no part here.
TEST(ActivatableLinks, OutputPortKeepsTheActivatableLinksInOrder) {
  CheckListCases([](auto& set, TPort* port) { set.InitOutput(AsOutput(port)); });
}

TEST(ActivatableLinks, SingleInputPortHasItsActivatableLinkOnly) {
  struct TCase {
    const char* Name;
    const char* Link;  // "" for none
    bool Dependence;
    int32_t Count;
  };
  for (const TCase& c :
       {TCase{"no link", "", false, 0}, TCase{"activatable", "a", false, 1},
        TCase{"not activatable", "n", false, 0}, TCase{"dependence", "a", true, 0}}) {
    SCOPED_TRACE(c.Name);
    Ref<TPort> port = Make<TPort>();
    port->Dependence = c.Dependence;
    // An empty string leaves the port's Link nil, which is the "no link" case.
    if (*c.Link) port->Link = LinksOf(c.Link)[0];
    TQZModelNodeActivatableLinks<TTestLinks> set;
    set.InitInput(AsInput(port.get()));
    EXPECT_FALSE(set.Links);
    ASSERT_EQ(set.Count(), c.Count);
    // With no link and no list, Item(0) falls through to the empty Array and throws, so it is
    // asked only when a link is expected.
    if (c.Count) {
      EXPECT_EQ(set.Item(0).get(), port->Link.get());
    }
  }
}

// One TQZModelNodeInputLinks object is initialised three times, so each Init also has to drop the
// result of the one before.
TEST(InputLinks, SingleLinkAnswersEveryIndexAndListsCountTheirLinks) {
  Ref<TPort> single = Make<TPort>();
  TQZModelNodeInputLinks<TTestLinks> links;
  links.Init(AsInput(single.get()));
  EXPECT_EQ(links.Count(), 0);

  // A link that is not activatable still counts here: this sequence does not filter, unlike
  // TQZModelNodeActivatableLinks.
  single->Link = LinksOf("n")[0];
  links.Init(AsInput(single.get()));
  ASSERT_EQ(links.Count(), 1);
  for (int32_t index : {0, 1, 7}) EXPECT_EQ(links.Item(index).get(), single->Link.get());

  Ref<TPort> multi = Make<TPort>();
  multi->Multi = true;
  multi->Link = LinksOf("a")[0];  // not used for a multi-input port
  const std::vector<Ref<IQZTestLink>> three = LinksOf("ana");
  multi->Links = Make<TLinkList>(three).As<IQZTestLinkList>();
  // Count and Item look at Single first, so a link left over from the previous Init would give a
  // count of 1 instead of 3.
  links.Init(AsInput(multi.get()));
  EXPECT_FALSE(links.Single);
  ASSERT_EQ(links.Count(), 3);
  EXPECT_EQ(links.Item(1).get(), three[1].get());
}

TEST(NodeOfPort, FollowsTheListToItsNode) {
  Ref<TNode> node = Make<TNode>();
  Ref<TPort> port = Make<TPort>();
  // Parent is still nil, so the lookup fails at its first step; the next case gets past it with a
  // list whose node is nil.
  EXPECT_EQ(ErrorOf([&] { GetNodeOfPort(AsInput(port.get())); }),
            "Reference to the node port is not included into list");
  port->Parent = Make<TPortList>(nullptr).As<IQZTestPortList>();
  EXPECT_EQ(ErrorOf([&] { GetNodeOfPort(AsInput(port.get())); }),
            "The node port list does not belong to any node");
  port->Parent = Make<TPortList>(node.As<IQZTestNode>()).As<IQZTestPortList>();
  // The two sides may be different interface pointers of one object, so they are compared as
  // instances and not by address.
  EXPECT_TRUE(
      SameInterfaceInstance(GetNodeOfPort(AsInput(port.get())).get(), node->GetUnknownEntry()));
}

}  // namespace
}  // namespace qz
