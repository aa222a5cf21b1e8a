// The derived data tree: the copy of the input a generation starts from, the node's
// derivations and the build events, pruning, the definitions mapped onto the proxy nodes, the
// source arrays of the open, the reader's routing to the input reader, the data events and the
// converters, its errors and generations, the strict verification, the stored settings and the
// first-use races of the reader.
#include "data/tree/derived_data_tree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/config_file.h"
#include "core/base/interfaces.h"
#include "core/errors/queued_exceptions.h"
#include "core/events/delegates.h"
#include "core/testing/error_of.h"
#include "core/threads/execution_context.h"
#include "core/values/null_float.h"
#include "data/data_module.h"
#include "data/tree/cached_data_tree.h"
#include "data/tree/testing/tree_config_fixture.h"
#include "data/tree/testing/tree_fixtures.h"
#include "data/tree/testing/writable_fixtures.h"

namespace qz {
namespace {

using testing::DescribeLinks;
using testing::ErrorOf;
using testing::kNoError;
using testing::NodeAt;
using Names = std::vector<std::string>;

// The node definition vendors of the input and of the derived trees are made from this same list,
// so definitions on both sides accept the same usages.
const TQZUsageTypes kUsages = {utUnspecified, utActive, utPredicted, utValue};

// "name:type" per proxy node of the level (o, p, c, n), recursively "name{...}".
std::string Describe(TQZProxyDataTreeNodeInfos* level) {
  // Indexed by the numeric value of DeriveType(), so the letters must keep the order of that
  // enumeration; a value past the fourth would read beyond the array.
  static const char* kTypes[] = {"o", "p", "c", "n"};
  std::string text;
  // A null level counts as zero nodes and gives an empty text, so callers may pass the result of
  // DeriveSubNodeInfos() without checking it first.
  for (int32_t i = 0, n = level ? level->GetCount() : 0; i < n; ++i) {
    TQZProxyDataTreeNodeInfo* node = level->ProxyAt(i);
    if (i) text += ",";
    text += node->Name() + ":" + kTypes[node->DeriveType()];
    // The braces depend on real sub nodes, not on the node being a container: a container without
    // children prints like a leaf, as "Extra:n" does in the expectations below.
    if (node->HasSubNodes()) text += "{" + Describe(node->ProxySubNodeInfos()) + "}";
  }
  return text;
}

// The node's side of the derived tree: the derivations run by the born delegate, and the
// values of the computed nodes by token. Every call is logged as "<call> <token> <row>".
class TDeriveSink
    : public TQZImplements<TQZInterfacedObject, IQZDeriveProxyDataTreeNodesBornDelegate> {
  QZ_CLASS(TDeriveSink, TQZInterfacedObject)

 public:
  // May be empty. The sink is then connected and logged but derives nothing, which is a different
  // case from having no sink at all.
  std::function<void(IQZDeriveProxyDataTreeRootNodeInfoBuilder*)> Derive;
  // Borrowed, not owned: the fixture points it at its own log, so that this sink and the
  // before/after handlers write one common sequence. Left null, nothing is recorded.
  std::vector<std::string>* Log = nullptr;
  bool ReportChanged = true;

  void Invoke(IQZDeriveProxyDataTreeRootNodeInfoBuilder* builder, TQZGenerateProxyMode mode,
              bool& changed) override {
    if (Log) Log->push_back("born " + std::to_string(mode));
    if (Derive) Derive(builder);
    // Sets the flag but does not clear it, so a true the caller already had survives. Tests that
    // expect Generate() to return true without any derivation get it from here.
    if (ReportChanged) changed = true;
  }
};

// A source of predictable values for the computed nodes. A value depends on the method called and
// the row, while the token is merely logged: GetValueAsFloat gives 1.5 for row 1 whatever the
// token. The log therefore shows which node the reader asked for, and the value shows which method
// it used.
class TNodeEvents : public TQZImplements<TQZInterfacedObject, IQZDerivedDataTreeDataEvents> {
  QZ_CLASS(TNodeEvents, TQZInterfacedObject)

 public:
  // Token 10 Float: row + 0.5; 11 Integer: row * 10; 12 String: "L<row>"; 13 Variant: the
  // row as an integer. Row 3 has no value; containers exist on even rows.
  bool GetValueAsBoolean(int32_t t, int64_t r, bool& v) override {
    Note("Boolean", t, r);
    v = true;
    // False means "no value" although v was written. Row 3 does this in the typed getters, so a
    // reader that ignores the result would hand on the junk.
    return r != 3;
  }
  bool GetValueAsDateTime(int32_t t, int64_t r, double& v) override {
    Note("DateTime", t, r);
    v = static_cast<double>(r);
    return r != 3;
  }
  bool GetValueAsFloat(int32_t t, int64_t r, double& v) override {
    Note("Float", t, r);
    v = r == 3 ? 99.0 : static_cast<double>(r) + 0.5;  // junk behind a missing value
    return r != 3;
  }
  bool GetValueAsInteger(int32_t t, int64_t r, int64_t& v) override {
    Note("Integer", t, r);
    v = r == 3 ? 99 : r * 10;
    return r != 3;
  }
  bool GetValueAsString(int32_t t, int64_t r, std::string& v) override {
    Note("String", t, r);
    v = r == 3 ? "junk" : "L" + std::to_string(r);
    return r != 3;
  }
  Variant AsVariant(int32_t t, int64_t r) override {
    Note("Variant", t, r);
    // This call has no separate success flag, so the missing value of row 3 has to be the null
    // variant itself.
    return r == 3 ? Variant::Null() : Variant(static_cast<int64_t>(r));
  }
  bool IsNull(int32_t t, int64_t r) override {
    Note("IsNull", t, r);
    return r == 3;
  }
  bool GetContainerExists(int32_t t, int64_t r) override {
    Note("Exists", t, r);
    // Even and odd rows differ here, and row 3 has no special case: it is simply odd, so its
    // container does not exist.
    return r % 2 == 0;
  }

  // Hands over the log and leaves it empty, so an expectation sees the calls made since the
  // previous Take(). A test that skips a Take() finds the older calls in its next one.
  std::vector<std::string> Take() {
    std::lock_guard lock(fLock);
    return std::exchange(fLog, {});
  }

 private:
  void Note(const char* call, int32_t token, int64_t row) {
    // One reader is used by eight threads in a test below, and they all arrive here; without the
    // lock the vector would be changed concurrently.
    std::lock_guard lock(fLock);
    fLog.push_back(std::string(call) + " " + std::to_string(token) + " " + std::to_string(row));
  }
  std::mutex fLock;
  std::vector<std::string> fLog;
};

// The input: a materialised tree Root{Orders[]{Id:Integer, Qty:Float, Note:String},
// Total:Float, Info{Code:String}} holding two records: Orders [{1, 2.5, "a"}, {2, 4, null}],
// Total 6.5, Info{"x"}; Orders [{3, 1, "c"}], Total 1.
void BuildInput(TQZVariantCachedDataTree* input) {
  // The vendor is set before the nodes are generated and synchronised, since the definitions are
  // created in the steps that follow.
  input->NodeDefTree()->SetVendor(GetOutputDataTreeNodeDefsVendor(kUsages, false).get());
  auto born = Make<testing::TBornShape>();
  born->Nodes = {{"Orders",
                  dtNone,
                  true,
                  prtRequired,
                  {{"Id", dtInteger}, {"Qty", dtFloat}, {"Note", dtString}}},
                 {"Total", dtFloat},
                 {"Info", dtNone, false, prtRequired, {{"Code", dtString}}}};
  // The shape is delivered through the born event, so it has to be connected before
  // GenerateProxyNodeInfos runs.
  Ref<IQZDelegateConnectionCookie> cookie = input->get_OnProxyNodesBorn()->Advise(
      static_cast<IQZProxyDataTreeNodesBornDelegate*>(born.get()));
  bool changed = false;
  // Generation turns the shape into proxy nodes, and the synchronisation then makes definitions
  // from them. WriteInput looks those definitions up by path, so both steps must come first and in
  // this order.
  input->GenerateProxyNodeInfos(gpmGenerate, changed);
  input->SyncNodeDefs({roCanRaiseError}, false, changed);
  // The shape is a local of this function; its connection is ended here, once the nodes exist, and
  // a later generation of the input would not find it.
  UnadviseCookie(cookie, true);
}

// Order rows are numbered through the whole input, not per record: the two orders of the first
// record are rows 0 and 1, the one of the second record is row 2. The row ranges, foreign keys and
// error texts expected further down rest on this, so adding an order here changes them.
void WriteInput(TQZVariantCachedDataTree* input) {
  auto at = [&](const char* path) { return NodeAt(input, path); };
  // The nodes are fetched once by path and reused for both records. The paths exist after
  // BuildInput has run on the same tree.
  Ref<IQZDataTreeNodeInfo> root = at("Root"), orders = at("Root/Orders"), id = at("Root/Orders/Id"),
                           qty = at("Root/Orders/Qty"), note = at("Root/Orders/Note"),
                           total = at("Root/Total"), info = at("Root/Info"),
                           code = at("Root/Info/Code");
  Ref<IQZBracketedActivatable> brackets = input->GetOperationBrackets();
  Ref<IQZOperationBracketsCookie> cookie;
  // The cookie filled here is what EndOperation takes at the end, so all the writes of both
  // records fall inside one operation.
  brackets->BeginOperation(cookie);
  brackets->ExecuteEx(nullptr);
  Ref<IQZDataTreeWriter> w = input->GetWriter();
  // Writes one complete order. Append opens it below the record that is currently being written
  // and Post closes it, so it must be called between the Append and the Post of the root.
  auto order = [&](int64_t i, double q, const char* n) {
    w->Append(orders.get());
    w->SetAsInteger(id.get(), i);
    w->SetAsFloat(qty.get(), q);
    // A null text leaves Note unset in place of writing an empty string, which is how the second
    // order gets its null.
    if (n) w->SetAsString(note.get(), n);
    w->Post(orders.get());
  };
  w->Append(root.get());
  order(1, 2.5, "a");
  order(2, 4, nullptr);
  w->SetAsFloat(total.get(), 6.5);
  // Info is appended in the first record alone; the second one leaves this container out.
  w->Append(info.get());
  w->SetAsString(code.get(), "x");
  w->Post(info.get());
  // The record is posted after its orders and its Info, children before the parent, and before the
  // next root is appended.
  w->Post(root.get());
  w->Append(root.get());
  order(3, 1, "c");
  w->SetAsFloat(total.get(), 1);
  w->Post(root.get());
  brackets->EndOperation(cookie, false);
}

// The node's derivations: Qty gets the child QtyDouble (Float, token 10), Note becomes a
// computed Integer (token 11) at its place, and newborns Label (String, 12), Any (Variant, 13,
// optional) and Extra (a container, 14, optional) follow the input's nodes.
void StandardDerivation(IQZDeriveProxyDataTreeRootNodeInfoBuilder* root) {
  // FindNodeBuilder gives null for a name that was not copied, and the results are used here
  // unchecked. This derivation therefore needs an input with Orders, Qty and Note, such as the one
  // from BuildInput.
  Ref<IQZDeriveProxyDataTreeNodeInfosBuilder> top = root->get_SubNodesBuilder();
  Ref<IQZDeriveProxyDataTreeNodeInfosBuilder> orders =
      top->FindNodeBuilder("Orders")->get_SubNodesBuilder();
  // The new node is a sibling that follows Qty, not a sub node of it. Its name is made from the
  // parent's name and the postfix: "Qty" + "Double" gives QtyDouble, and Qty itself turns from an
  // original into a parent.
  Ref<IQZDeriveProxyDataTreeNodeDefBuilder> twice =
      orders->FindNodeBuilder("Qty")->AddChildNodeDef();
  twice->set_NamePostfix("Double");
  twice->set_Token(10);
  // Deriving in place replaces the copied node instead of adding one: Note keeps its name and
  // position, but its String type becomes Integer and its values come from the data events.
  Ref<IQZDeriveProxyDataTreeNodeDefBuilder> note = orders->FindNodeBuilder("Note")->DeriveNodeDef();
  note->set_Token(11);
  note->set_DataType(dtInteger);
  top->AddNode(12, "Label", "", false, false, dtString, prtRequired);
  top->AddNode(13, "Any", "", false, false, dtVariant, prtOptional);
  // Unlike the two nodes above, Extra has dtNone and a true fifth argument: it is a container
  // without a value of its own, so a reader can ask it about existence but not for a value.
  top->AddNode(14, "Extra", "", false, true, dtNone, prtOptional);
}

// Fixture with a filled input and a derived tree whose sink and build handlers are connected. The
// two trees are not joined by SetUp: a test calls Prepare() for a ready, open tree, or takes the
// steps itself when it wants to look at a state in between.
class DerivedDataTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registration comes before the first use of the trees' vendors, and BuildInput before
    // WriteInput, which needs the definitions.
    RegisterDataModule();
    BuildInput(input.get());
    WriteInput(input.get());
    tree->NodeDefTree()->SetVendor(GetOutputDataTreeNodeDefsVendor(kUsages, false).get());
    sink->Log = &log;
    sink->Derive = StandardDerivation;
    bornCookie = tree->get_OnDeriveProxyNodesBorn()->Advise(
        static_cast<IQZDeriveProxyDataTreeNodesBornDelegate*>(sink.get()));
    // These handlers append to the same log as the sink, which makes the order of "before", "born"
    // and "after" visible.
    AdviseMethod(tree->get_OnBeforeBuildNodeInfos().get(),
                 MakeNotifyMethod<&DerivedDataTreeTest::Before>(this), beforeCookie);
    AdviseMethod(tree->get_OnAfterBuildNodeInfos().get(),
                 MakeNotifyMethod<&DerivedDataTreeTest::After>(this), afterCookie);
  }
  void TearDown() override {
    // The sink, the events and the log are declared after the tree and are destroyed before it, so
    // the connections are ended while all of them still exist. eventsCookie is still empty in
    // tests that did not connect the data events.
    UnadviseAll();
    // A test that leaves an exception queue block open fails here, at its own end.
    EXPECT_FALSE(IsQueueExceptionBlockOpen());
  }
  void UnadviseAll() {
    UnadviseCookie(eventsCookie, true);
    UnadviseCookie(bornCookie, true);
    UnadviseCookie(beforeCookie, true);
    UnadviseCookie(afterCookie, true);
  }
  void Before() { log.push_back("before"); }
  void After() { log.push_back("after"); }

  // The flag starts as false on each call, so a true result was set during this generation, by the
  // tree or by the sink.
  bool Generate(TQZGenerateProxyMode mode = gpmGenerate) {
    bool changed = false;
    tree->GenerateProxyNodeInfos(mode, changed);
    return changed;
  }
  // Input connected, generated, synchronised, the data events connected, opened.
  void Prepare() {
    // The input goes first because the generation copies it, and the synchronisation needs the
    // generated proxies to make definitions from. The open comes last, since it builds its arrays
    // from the finished mapping.
    tree->SetInputDataTree(input->DataTreeIntf());
    Generate();
    bool changed = false;
    tree->SyncNodeDefs({roCanRaiseError}, false, changed);
    ConnectEvents();
    tree->Open();
  }
  // Separate from Prepare() because some tests change the definitions or check the closed tree
  // before they open it. Without this connection, reading a computed node raises an error.
  void ConnectEvents() {
    eventsCookie =
        tree->get_DataEvents()->Advise(static_cast<IQZDerivedDataTreeDataEvents*>(events.get()));
  }
  TQZDeriveProxyDataTreeNodeInfos* Level() { return tree->ProxyRoot()->DeriveSubNodeInfos(); }
  // Looks the proxy up afresh on each call. A generation replaces the proxy nodes, so do not keep
  // the returned pointer across Generate(), InvalidateProxyNodeInfos() or a change of
  // GenerateThroughNodes.
  TQZDeriveProxyDataTreeNodeInfo* Proxy(std::string_view path) {
    Ref<IQZDataTreeNodeInfo> node = FindDataTreeNodeByPath(tree->ProxyRoot()->ProxyIntf(), path);
    return dynamic_cast<TQZDeriveProxyDataTreeNodeInfo*>(DataTreeNodeObjectOf(node.get()));
  }
  TQZDataTreeNodeDef* Root() { return tree->NodeDefTree()->RootDef(); }
  Ref<IQZDataTreeNodeInfo> Def(std::string_view path) { return NodeAt(tree.get(), path); }
  // The position of a path in the list becomes the node identifier in calls to the reader: for
  // {"Root/Label", "Root/Extra"}, Label is 0 and Extra is 1. Reordering the paths means
  // renumbering the calls. The optional root is the node the reader is rooted at.
  Ref<IQZDataTreeReader> Reader(const std::vector<std::string>& paths,
                                IQZDataTreeNodeInfo* root = nullptr) {
    TQZDataTreeNodeList nodes;
    for (const std::string& p : paths) nodes.push_back(Def(p));
    return tree->DataTreeIntf()->GetReaderEx(nodes, root);
  }
  // Reaches the implementation behind the interface, for checks on the source reader, the
  // converters and the node table. The pointer is borrowed and valid as long as a reference to the
  // reader is held.
  static TQZDerivedDataTreeReader* Of(const Ref<IQZDataTreeReader>& r) {
    return dynamic_cast<TQZDerivedDataTreeReader*>(InterfaceToObject(r.get()));
  }
  std::vector<std::string> TakeLog() { return std::exchange(log, {}); }
  // The messages Verify raises outside a block, and those it collects inside one.
  Names VerifyCollected() {
    Names out;
    try {
      // Inside the block the check can go on after its first problem, and the messages come out
      // together at the end. Handlers are tried in order, so the aggregate is taken apart first; a
      // single plain exception gives one entry, and no exception gives an empty list.
      RunQueued(qeaRaise, [&] { tree->Verify(nullptr, nullptr, false); });
    } catch (const EQZAggregateException& e) {
      for (int32_t i = 0; i < e.Count(); ++i) out.push_back(e.GetItem(i)->Message());
    } catch (const std::exception& e) {
      out.push_back(e.what());
    }
    return out;
  }

  // Members are destroyed in reverse order, so the derived tree goes before the input it reads
  // from. Keep input declared ahead of tree.
  Owned<TQZVariantCachedDataTree> input = NewOwned<TQZVariantCachedDataTree>();
  Owned<TQZDerivedDataTree> tree = NewOwned<TQZDerivedDataTree>();
  Ref<TDeriveSink> sink = Make<TDeriveSink>();
  Ref<TNodeEvents> events = Make<TNodeEvents>();
  std::vector<std::string> log;
  Ref<IQZDelegateConnectionCookie> bornCookie, beforeCookie, afterCookie, eventsCookie;
};

// ---------------------------------------------------------------------------------------
// The tree and its generation

TEST_F(DerivedDataTreeTest, ConstructionInterfacesAndInput) {
  EXPECT_TRUE(tree->GenerateThroughNodes());
  EXPECT_TRUE(tree->GetSyncTreeNodes());
  EXPECT_FALSE(tree->GetSkipRootNodeInPublishInfo());
  EXPECT_NE(tree->OutputNodeDefTree(), nullptr);
  IUnknown* self = tree->DataTreeIntf();
  for (const TGUID* iid : {&IQZDerivedDataTree::IID, &IQZCustomDerivedDataTree::IID,
                           &IQZProxyNodeDefLocator::IID, &IQZDataTree::IID})
    EXPECT_TRUE(Supports(self, *iid)) << GuidToString(*iid);
  EXPECT_FALSE(Supports(self, IQZCustomWritableDataTree::IID));  // it stores no data
  Ref<IQZDerivedDataTree> derived = Ref<IUnknown>(self).As<IQZDerivedDataTree>();
  ASSERT_TRUE(derived);
  EXPECT_TRUE(
      SameInstance(derived->get_ProxyRootNodeInfo().get(), tree->ProxyRoot()->GetUnknownEntry()));
  EXPECT_TRUE(derived->get_DataEvents());
  EXPECT_TRUE(derived->get_OnDeriveProxyNodesBorn());
  EXPECT_EQ(derived->get_InputDataTree(), nullptr);

  // Connecting the input (once) is a change of the tree, and so is a change of the input's
  // description.
  testing::TTreeEventRecorder events(tree.get());
  // The result says whether the input changed. Setting the same tree a second time returns false
  // and adds no event, which is why just one "Change" is recorded for both calls.
  EXPECT_TRUE(tree->SetInputDataTree(input->DataTreeIntf()));
  EXPECT_FALSE(tree->SetInputDataTree(input->DataTreeIntf()));
  EXPECT_TRUE(SameInstance(derived->get_InputDataTree().get(), input->DataTreeIntf()));
  EXPECT_EQ(events.Take(), (Names{"Change dtsInactive"}));
  // Nothing is done to the derived tree here; the event it records comes from its input.
  input->SetSkipRootNodeInPublishInfo(true);
  EXPECT_EQ(events.Take(), (Names{"Change dtsInactive"}));
}

TEST_F(DerivedDataTreeTest, GenerationCopiesTheInputThenFiresTheBuildEventsInOrder) {
  tree->SetInputDataTree(input->DataTreeIntf());
  // The sink stays connected with nothing to derive, so the tree shows the bare copy, and the true
  // result below comes from ReportChanged alone.
  sink->Derive = nullptr;
  EXPECT_TRUE(Generate(gpmFastGenerate));
  EXPECT_EQ(TakeLog(), (Names{"before", "born 2", "after"}));
  EXPECT_EQ(Describe(Level()), "Orders:o{Id:o,Qty:o,Note:o},Total:o,Info:o{Code:o}");
  // The root stands for the input root; every copied node for its input node, optional,
  // Token -1.
  TQZDeriveProxyDataTreeNodeInfo* root = tree->ProxyRoot();
  Ref<IQZDataTreeNodeDef> inputRoot = input->DataTreeIntf()->get_RootNodeDef();
  EXPECT_TRUE(SameInstance(root->Source(), inputRoot.get()));
  EXPECT_EQ(root->Name(), "Root");
  EXPECT_EQ(root->DeriveType(), pdtOriginal);
  EXPECT_EQ(root->RequiredType(), prtDefault);
  EXPECT_EQ(root->Token(), -1);
  // Qty is prtRequired nowhere on the derived side even if the input asks for it: a copied node is
  // optional, while its data type is taken over from the input.
  TQZDeriveProxyDataTreeNodeInfo* qty = Proxy("Root/Orders/Qty");
  ASSERT_NE(qty, nullptr);
  EXPECT_TRUE(SameInstance(qty->Source(), NodeAt(input.get(), "Root/Orders/Qty").get()));
  EXPECT_EQ(qty->RequiredType(), prtOptional);
  EXPECT_EQ(qty->Token(), -1);
  EXPECT_EQ(qty->get_DataType(), dtFloat);
  EXPECT_TRUE(Proxy("Root/Orders")->IsArray());
  EXPECT_TRUE(Proxy("Root/Info")->IsContainer());

  // Without a sink the copy is all there is, and Changed stays false.
  UnadviseCookie(bornCookie, true);
  // The copying itself does not count as a change: with the sink disconnected nobody sets the
  // flag, although the level is built anew.
  EXPECT_FALSE(Generate());
  EXPECT_EQ(TakeLog(), (Names{"before", "after"}));
  EXPECT_EQ(Describe(Level()), "Orders:o{Id:o,Qty:o,Note:o},Total:o,Info:o{Code:o}");
}

TEST_F(DerivedDataTreeTest, DerivationsAndNewbornsWithFinalNames) {
  tree->SetInputDataTree(input->DataTreeIntf());
  Generate();
  EXPECT_EQ(Describe(Level()),
            "Orders:o{Id:o,Qty:p,QtyDouble:c,Note:c},Total:o,Info:o{Code:o},Label:n,Any:n,"
            "Extra:n");
  EXPECT_EQ(Proxy("Root/Orders/QtyDouble")->Token(), 10);
  EXPECT_EQ(Proxy("Root/Orders/Note")->get_DataType(), dtInteger);
  EXPECT_EQ(Proxy("Root/Label")->RequiredType(), prtRequired);
}

TEST_F(DerivedDataTreeTest, WithoutGenerateThroughNodesOnlyDerivedNodesAndTheirAncestorsStay) {
  tree->SetInputDataTree(input->DataTreeIntf());
  tree->SetGenerateThroughNodes(false);
  Generate();
  // Qty, a parent without sub nodes, goes too (its child is its sibling); without it the child
  // takes the bare name.
  EXPECT_EQ(Describe(Level()), "Orders:o{Qty:c,Note:c},Label:n,Any:n,Extra:n");

  // A builder that derives nothing leaves the root without sub nodes, as does no sink.
  sink->Derive = nullptr;
  Generate();
  EXPECT_FALSE(tree->ProxyRoot()->HasSubNodes());
  UnadviseCookie(bornCookie, true);
  Generate();
  EXPECT_FALSE(tree->ProxyRoot()->HasSubNodes());
}

TEST_F(DerivedDataTreeTest, ChangingGenerateThroughNodesEmptiesTheProxyTreeUntilTheNextGeneration) {
  tree->SetInputDataTree(input->DataTreeIntf());
  Generate();
  ASSERT_TRUE(tree->ProxyRoot()->HasSubNodes());
  tree->SetGenerateThroughNodes(true);  // unchanged: nothing happens
  EXPECT_TRUE(tree->ProxyRoot()->HasSubNodes());
  tree->SetGenerateThroughNodes(false);
  EXPECT_FALSE(tree->ProxyRoot()->HasSubNodes());
  Ref<IQZDerivedDataTree> derived = Ref<IUnknown>(tree->DataTreeIntf()).As<IQZDerivedDataTree>();
  EXPECT_FALSE(derived->get_GenerateThroughNodes());
  // Going back to the old value does not bring the old nodes back; the tree stays empty until
  // Generate() runs.
  derived->SetGenerateThroughNodes(true);
  EXPECT_FALSE(tree->ProxyRoot()->HasSubNodes());
  Generate();
  EXPECT_EQ(Describe(Level()),
            "Orders:o{Id:o,Qty:p,QtyDouble:c,Note:c},Total:o,Info:o{Code:o},Label:n,Any:n,"
            "Extra:n");
}

// Invalidating empties the proxy tree until the next generation; with notify it is a change.
TEST_F(DerivedDataTreeTest, InvalidatingEmptiesTheProxyTreeUntilTheNextGeneration) {
  tree->SetInputDataTree(input->DataTreeIntf());
  Generate();
  ASSERT_TRUE(tree->ProxyRoot()->HasSubNodes());
  testing::TTreeEventRecorder events(tree.get());
  // Counts the recorded "Change" events and empties the recorder as it does so. A call whose
  // result is ignored therefore serves to drop what earlier steps left behind.
  const auto changes = [&] {
    const std::vector<std::string> log = events.Take();
    return std::count_if(log.begin(), log.end(),
                         [](const std::string& e) { return e.rfind("Change ", 0) == 0; });
  };
  tree->InvalidateProxyNodeInfos(false);
  EXPECT_FALSE(tree->ProxyRoot()->HasSubNodes());
  EXPECT_EQ(changes(), 0);
  Generate();
  ASSERT_TRUE(tree->ProxyRoot()->HasSubNodes());
  // The generation just before may have recorded events of its own; they are dropped here so that
  // the count below belongs to the invalidation.
  changes();
  tree->InvalidateProxyNodeInfos(true);
  EXPECT_FALSE(tree->ProxyRoot()->HasSubNodes());
  EXPECT_EQ(changes(), 1);
}

TEST_F(DerivedDataTreeTest, WithoutAnInputNothingIsCopiedAndNewbornsCanStillBeAdded) {
  std::string seen;
  sink->Derive = [&](IQZDeriveProxyDataTreeRootNodeInfoBuilder* root) {
    Ref<IQZDeriveProxyDataTreeNodeInfosBuilder> top = root->get_SubNodesBuilder();
    // Taken before AddNode, so the number is what the generation copied: 0 without an input and 3
    // with it, for Orders, Total and Info.
    seen = std::string(root->get_Source() ? "source" : "no source") + " " +
           std::to_string(top->get_Count());
    if (!root->get_Source()) {
      EXPECT_EQ(top->FindNodeBuilder("Orders"), nullptr);
    }
    top->AddNode(1, "Fresh", "", false, false, dtInteger, prtRequired);
  };
  Generate();
  EXPECT_EQ(seen, "no source 0");
  EXPECT_EQ(Describe(Level()), "Fresh:n");

  // Once the input is gone the root lets go of the input root it stood for.
  tree->SetInputDataTree(input->DataTreeIntf());
  Generate();
  EXPECT_EQ(seen, "source 3");
  ASSERT_NE(tree->ProxyRoot()->Source(), nullptr);
  // Disconnecting is followed by a generation before the source is checked, since it is the
  // generation that rebuilds the root and its level.
  tree->SetInputDataTree(nullptr);
  Generate();
  EXPECT_EQ(tree->ProxyRoot()->Source(), nullptr);
  EXPECT_EQ(Describe(Level()), "Fresh:n");
}

TEST_F(DerivedDataTreeTest, DefinitionsFollowTheProxyNodesAndAreFoundByThem) {
  tree->SetInputDataTree(input->DataTreeIntf());
  Generate();
  bool changed = false;
  tree->SyncNodeDefs({roCanRaiseError}, false, changed);
  // The links are listed depth first, parents before children, which gives twelve entries with
  // QtyDouble at index 4. Other tests here use that count and that index.
  EXPECT_EQ(
      DescribeLinks(Root()),
      (Names{"Root->Root", "Orders->Root/Orders", "Id->Root/Orders/Id", "Qty->Root/Orders/Qty",
             "QtyDouble->Root/Orders/QtyDouble", "Note->Root/Orders/Note", "Total->Root/Total",
             "Info->Root/Info", "Code->Root/Info/Code", "Label->Root/Label", "Any->Root/Any",
             "Extra->Root/Extra"}));
  EXPECT_EQ(tree->DataTreeIntf()->GetConfigurableState(), cosConfigured);
  EXPECT_EQ(VerifyCollected(), Names{});
  for (const char* path : {"Root", "Root/Orders/QtyDouble", "Root/Extra"}) {
    Ref<IQZDataTreeNodeDef> target = Proxy(path)->get_Target();
    EXPECT_TRUE(SameInstance(target.get(), Def(path).get())) << path;
  }

  // The user's definitions: moving one among its siblings is found again.
  tree->SetSyncTreeNodes(false);
  auto* total = dynamic_cast<TQZDataTreeNodeDef*>(DataTreeNodeObjectOf(Def("Root/Total").get()));
  ASSERT_NE(total, nullptr);
  // The target is asked for once before the move as well, so that the lookup after it cannot pass
  // merely because it is the first one.
  EXPECT_TRUE(SameInstance(Proxy("Root/Total")->get_Target().get(), total->GetUnknownEntry()));
  // Total moves from index 1 to index 0 and pushes Orders to index 1, so the position of both has
  // changed; both are looked up again.
  total->SetIndex(0);
  EXPECT_TRUE(SameInstance(Proxy("Root/Total")->get_Target().get(), total->GetUnknownEntry()));
  EXPECT_TRUE(SameInstance(Proxy("Root/Orders")->get_Target().get(), Def("Root/Orders").get()));
}

TEST_F(DerivedDataTreeTest, RevivingTheUsersLinksAfterAGeneration) {
  tree->SetInputDataTree(input->DataTreeIntf());
  Generate();
  bool changed = false;
  tree->SyncNodeDefs({roCanRaiseError}, false, changed);
  tree->SetSyncTreeNodes(false);
  // Finds the definition by its current path on each call, so after the renaming further down it
  // has to be called with the new name.
  auto extension = [&](const char* path) {
    return dynamic_cast<TQZDataTreeNodeDefMappingExtension*>(
        InterfaceToObject(NodeDefMappingExtensionOf(dynamic_cast<TQZDataTreeNodeDef*>(
                                                        DataTreeNodeObjectOf(Def(path).get())))
                              .get()));
  };
  // A generation makes new proxy nodes: the links come back by the recorded names.
  Generate();
  changed = false;
  tree->SyncNodeDefs({roCanRaiseError}, false, changed);
  // The recorded names lead back to equivalent nodes, so reviving the links is not reported as a
  // change, even though the proxies behind them are new.
  EXPECT_FALSE(changed);
  EXPECT_TRUE(SameInstance(Proxy("Root/Orders/QtyDouble")->get_Target().get(),
                           Def("Root/Orders/QtyDouble").get()));

  // A null message means that no exception is expected. The same unknown name appears twice, once
  // with roCanRaiseError and once without, to show that the option decides between raising and
  // reporting through changed.
  struct Case {
    const char* what;
    const char* path;
    const char* recorded;
    TQZReviveOptions options;
    const char* message;
  } cases[] = {
      {"a name no node has",
       "Root/Label",
       "Gone",
       {roCanRaiseError},
       "Failed to find source Gone node for output Label node"},
      {"a node of another kind",
       "Root/Label",
       "Orders",
       {roCanRaiseError},
       "Label node type is not compatible with Orders source node type"},
      {"reported, not raised", "Root/Label", "Gone", {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The link is cut first and the name under test is recorded after it, so the synchronisation
    // has nothing but this name to go by.
    extension(c.path)->AssignSource(nullptr);
    extension(c.path)->StoreSourceName(c.recorded);
    Generate();
    changed = false;
    EXPECT_EQ(ErrorOf([&] { tree->SyncNodeDefs(c.options, false, changed); }),
              c.message ? c.message : kNoError);
    // The flag is set just when the problem was reported: the two raising cases leave it false,
    // the last one turns it true.
    EXPECT_EQ(changed, c.message == nullptr);
  }
  // With roKillUnrestored the mapping is cleared; a definition of a proxy node's name is bound
  // to it again by the synchronisation that follows, another one stays unbound.
  Generate();
  // Label still carries the name "Gone" from the last case. The recorded name is given up, and
  // since a proxy called Label exists the definition is bound to that one.
  tree->SyncNodeDefs({roKillUnrestored}, false, changed);
  EXPECT_TRUE(SameInstance(Proxy("Root/Label")->get_Target().get(), Def("Root/Label").get()));
  // After the renaming no proxy has the definition's name, so the fallback used for Label above
  // has nothing to find and the definition stays unbound.
  dynamic_cast<TQZDataTreeNodeDef*>(DataTreeNodeObjectOf(Def("Root/Label").get()))
      ->SetName("Caption");
  extension("Root/Caption")->AssignSource(nullptr);
  extension("Root/Caption")->StoreSourceName("Gone");
  Generate();
  tree->SyncNodeDefs({roKillUnrestored}, false, changed);
  EXPECT_EQ(extension("Root/Caption")->get_SourceName(), "");
  EXPECT_EQ(tree->DataTreeIntf()->GetConfigurableState(), cosNotConfigured);
}

// A tree not open announces its lost node set once: told again, or its input changing, it stays
// silent until something is made of it (a generation, a synchronisation, a new input, an open or
// a close); an open tree announces every time.
TEST_F(DerivedDataTreeTest, ALostNodeSetIsAnnouncedOnceUntilTheTreeIsMadeAgain) {
  // A second input of the same shape, without records. It is enough for a change of input, as no
  // data is read in this test.
  Owned<TQZVariantCachedDataTree> other = NewOwned<TQZVariantCachedDataTree>();
  BuildInput(other.get());
  auto invalidate = [&] { tree->InvalidateProxyNodeInfos(true); };
  // Adds a definition to the input and deletes it again. The input has then changed and announced
  // it, but its shape is what it was, so later steps still generate the same nodes.
  auto touchInput = [&] {
    TQZDataTreeNodeDefs* subs = input->NodeDefTree()->RootDef()->SubNodeDefs();
    subs->AddDef()->SetName("Touch");
    subs->Delete(subs->GetCount() - 1);
  };
  auto synchronise = [&] {
    bool changed = false;
    tree->SyncNodeDefs({roCanRaiseError}, false, changed);
  };
  // For steps that set up the next one and whose own events do not matter. The negative values
  // cannot be confused with a real count.
  constexpr int kNotCounted = -1;
  constexpr int kSome = -2;  // one or more
  struct TStep {
    const char* Name;
    std::function<void()> Do;
    int Announced;
  };
  // The steps form one sequence: each starts from the state the one before it left, so they cannot
  // be reordered or run alone. "invalidated again" expects 0, for example, because "invalidated"
  // has already announced the loss.
  const TStep steps[] = {
      {"invalidated", invalidate, 1},
      {"invalidated again", invalidate, 0},
      {"its input changed", touchInput, 0},
      {"not told", [&] { tree->InvalidateProxyNodeInfos(false); }, 0},
      {"generated", [&] { Generate(); }, kNotCounted},
      {"its input changed after the generation", touchInput, kSome},
      {"invalidated after the generation", invalidate, 1},
      {"its input changed while invalid", touchInput, 0},
      {"synchronised", synchronise, kNotCounted},
      {"invalidated after the synchronisation", invalidate, 1},
      {"given another input", [&] { tree->SetInputDataTree(other->DataTreeIntf()); }, kNotCounted},
      {"invalidated with its new input", invalidate, 1},
      {"given its input back", [&] { tree->SetInputDataTree(input->DataTreeIntf()); }, kNotCounted},
      {"made again and opened", [&] { Generate(), synchronise(), tree->Open(); }, kNotCounted},
      {"invalidated while open", invalidate, 1},
      {"invalidated again while open", invalidate, 1},
      {"closed", [&] { tree->Close(); }, kNotCounted},
      {"invalidated after it closed", invalidate, 1},
      {"invalidated again after it closed", invalidate, 0},
  };
  tree->SetInputDataTree(input->DataTreeIntf());
  Generate();
  testing::TTreeEventRecorder recorder(tree.get());
  const auto changes = [&] {
    const std::vector<std::string> log = recorder.Take();
    return static_cast<int>(std::count_if(
        log.begin(), log.end(), [](const std::string& e) { return e.rfind("Change ", 0) == 0; }));
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Name);
    // Drops what is still recorded, so that the number taken after the step belongs to this step.
    changes();
    step.Do();
    const int announced = changes();
    if (step.Announced == kSome) {
      EXPECT_GT(announced, 0);
    } else if (step.Announced != kNotCounted) {
      EXPECT_EQ(announced, step.Announced);
    }
  }
}

TEST_F(DerivedDataTreeTest, ConfigurableState) {
  EXPECT_EQ(tree->DataTreeIntf()->GetConfigurableState(), cosDeferred);  // SyncTreeNodes
  tree->StoreSyncTreeNodes(false);
  // The same empty tree gives another answer: following the proxies it is waiting for them, while
  // without that setting it counts as not configured.
  EXPECT_EQ(tree->DataTreeIntf()->GetConfigurableState(), cosNotConfigured);
  tree->StoreSyncTreeNodes(true);
  tree->SetInputDataTree(input->DataTreeIntf());
  Generate();
  bool changed = false;
  tree->SyncNodeDefs({roCanRaiseError}, false, changed);
  EXPECT_EQ(tree->DataTreeIntf()->GetConfigurableState(), cosConfigured);
  EXPECT_EQ(tree->State(), dtsConfigured);  // the synchronisation computed the closed state
}

TEST_F(DerivedDataTreeTest, SettingSyncTreeNodesSynchronisesInFullWithinOneChange) {
  tree->SetInputDataTree(input->DataTreeIntf());
  // Turned off before the generation, so that the proxies exist while the definitions do not yet
  // follow them. Turning it on has to make up for the whole tree at once.
  tree->StoreSyncTreeNodes(false);
  Generate();
  testing::TTreeEventRecorder recorder(tree.get());
  tree->SetSyncTreeNodes(true);
  EXPECT_EQ(DescribeLinks(Root()).size(), 12u);
  Names changes;
  for (const std::string& e : recorder.Take())
    if (e.rfind("Change", 0) == 0) changes.push_back(e);
  // Twelve definitions are in place afterwards, but listeners hear of a single change and not one
  // per definition.
  EXPECT_EQ(changes.size(), 1u);
}

TEST_F(DerivedDataTreeTest, VerifyIsStrictAboutTheNodesFoundByName) {
  tree->SetInputDataTree(input->DataTreeIntf());
  Generate();
  bool changed = false;
  tree->SyncNodeDefs({roCanRaiseError}, false, changed);
  // With the synchronisation on, the broken link prepared below could be repaired by the tree;
  // here it has to stay broken.
  tree->SetSyncTreeNodes(false);
  // Label no longer linked, but naming Orders: a node of another kind.
  auto* label = dynamic_cast<TQZDataTreeNodeDefMappingExtension*>(InterfaceToObject(
      NodeDefMappingExtensionOf(
          dynamic_cast<TQZDataTreeNodeDef*>(DataTreeNodeObjectOf(Def("Root/Label").get())))
          .get()));
  ASSERT_NE(label, nullptr);
  label->AssignSource(nullptr);
  // Orders does exist, so a search by the recorded name succeeds, but an array cannot serve the
  // plain String node Label. That sets this case apart from a name that is simply unknown.
  label->StoreSourceName("Orders");
  // The root made required: its required sub nodes must be linked.
  tree->ProxyRoot()->SetRequired(true);
  // One broken link is reported from both sides: first the definition without a proxy, then the
  // required proxy without a definition.
  EXPECT_EQ(VerifyCollected(),
            (Names{"The output node Label has not been mapped to the input node",
                   "The required input node Label has not been mapped to the output node"}));
  // Outside a queue block the first message is raised at once and the second one is not reached.
  EXPECT_EQ(ErrorOf([&] { tree->Verify(nullptr, nullptr, false); }),
            "The output node Label has not been mapped to the input node");
  // The writable tree's check (not strict) takes the node found by the name.
  EXPECT_EQ(ErrorOf([&] {
              TQZProxyNodeDefMapping::CheckMappings(tree.get(), tree->ProxyRoot(), Root(), false);
            }),
            "The required input node Label has not been mapped to the output node");
}

// ---------------------------------------------------------------------------------------
// The open and the reader

TEST_F(DerivedDataTreeTest, TheOpenBuildsTheSourceArrays) {
  Prepare();
  ASSERT_TRUE(tree->SourceArraysBuilt());
  // Two numberings are in play. The derived tree's arrays are indexed by the token of its own
  // definition, and SourceToken() translates that into the token of the matching input node.
  auto token = [&](const char* path) { return Def(path)->get_NodeToken(); };
  auto inputToken = [&](const char* path) { return NodeAt(input.get(), path)->get_NodeToken(); };
  for (const char* path : {"Root", "Root/Orders", "Root/Orders/Id", "Root/Orders/Qty"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(tree->SourceToken(token(path)), inputToken(path));
    EXPECT_TRUE(SameInstance(tree->SourceProxy(token(path)), Proxy(path)->GetUnknownEntry()));
    EXPECT_EQ(tree->ComputedProxy(token(path)), nullptr);
  }
  // The reverse of the loop above: a computed node has no token in the input, so -1, and no source
  // proxy, but it has a computed one. None of the nodes checked here is in both arrays.
  for (const char* path : {"Root/Orders/QtyDouble", "Root/Orders/Note", "Root/Label"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(tree->SourceToken(token(path)), -1);
    EXPECT_EQ(tree->SourceProxy(token(path)), nullptr);
    EXPECT_TRUE(SameInstance(tree->ComputedProxy(token(path)), Proxy(path)->GetUnknownEntry()));
  }
  tree->Close();
  EXPECT_FALSE(tree->SourceArraysBuilt());
  // After the close the lookups answer null for tokens that were valid a moment ago, so nobody can
  // reach a proxy of the former open state.
  EXPECT_EQ(tree->SourceProxy(token("Root/Orders/Id")), nullptr);
  EXPECT_EQ(tree->ComputedProxy(token("Root/Label")), nullptr);
}

TEST_F(DerivedDataTreeTest, PassThroughNodesReadTheInputAndComputedNodesTheDataEvents) {
  Prepare();
  // The names stand for positions in the path list below; both must be kept in the same order.
  enum { kId, kDouble, kNote, kLabel, kAny, kOrders, kExtra, kTotal };
  Ref<IQZDataTreeReader> r =
      Reader({"Root/Orders/Id", "Root/Orders/QtyDouble", "Root/Orders/Note", "Root/Label",
              "Root/Any", "Root/Orders", "Root/Extra", "Root/Total"});
  ASSERT_NE(Of(r)->SourceReader(), nullptr);
  // The row structure is the input's.
  EXPECT_EQ(r->GetRowCount(kOrders), 3);
  int64_t first = -1, count = -1;
  // The first parent record owns the orders 0 and 1, the second one owns order 2. Both variables
  // are overwritten by each call, so the -1 they start with cannot be mistaken for an answer.
  r->GetRowRange(kOrders, 0, first, count);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(count, 2);
  r->GetRowRange(kOrders, 1, first, count);
  EXPECT_EQ(first, 2);
  EXPECT_EQ(count, 1);
  // The foreign key is the row of the parent: order 2 belongs to record 1.
  EXPECT_EQ(r->GetForeignKey(kOrders, 2), 1);
  EXPECT_EQ(r->AsInteger(kId, 1), 2);
  EXPECT_EQ(r->AsString(kId, 2), "3");  // the input reader converts
  EXPECT_EQ(r->AsFloat(kTotal, 0), 6.5);
  // Up to here the reads concerned the input's nodes and the row structure, and none of them
  // reached the data events.
  EXPECT_EQ(events->Take(), Names{});

  // A computed node's own type goes to the data events directly, with the row asked for.
  EXPECT_EQ(r->AsFloat(kDouble, 1), 1.5);
  EXPECT_EQ(r->AsString(kLabel, 2), "L2");
  // Row 4 does not exist in the input, which has three orders. A computed node passes the row on
  // as it is, without checking it against the parent array.
  EXPECT_EQ(r->AsInteger(kNote, 4), 40);
  EXPECT_EQ(events->Take(), (Names{"Float 10 1", "String 12 2", "Integer 11 4"}));
  // A value read in the node's own type needs no conversion, so no converter has been made so far.
  // They come into being with the first read in another type.
  for (int32_t id : {kDouble, kNote, kLabel}) EXPECT_EQ(Of(r)->ConverterOf(id), nullptr) << id;

  // Another type goes through the node's converter, which asks for the native value.
  EXPECT_EQ(r->AsString(kNote, 4), "40");
  EXPECT_EQ(r->AsInteger(kDouble, 2), 2);  // 2.5, ties to even
  EXPECT_TRUE(r->AsBoolean(kNote, 1));
  // The log names the native call, not the type asked for: AsString on Note shows up as "Integer
  // 11 4". The third read turns 1 * 10 into true.
  EXPECT_EQ(events->Take(), (Names{"Integer 11 4", "Float 10 2", "Integer 11 1"}));
  EXPECT_NE(Of(r)->ConverterOf(kNote), nullptr);
  EXPECT_EQ(Of(r)->ConverterOf(kNote)->NativeDataType(), dtInteger);

  // Variants: a Variant node asks the data events, another node its converter.
  const Variant any = r->AsVariant(kAny, 5);
  EXPECT_EQ(any.ValueType(), varInt64);
  EXPECT_EQ(any.RawInt64(), 5);
  const Variant twice = r->AsVariant(kDouble, 1);
  EXPECT_EQ(twice.ValueType(), varDouble);
  EXPECT_DOUBLE_EQ(twice.RawDouble(), 1.5);
  EXPECT_EQ(events->Take(), (Names{"Variant 13 5", "Float 10 1"}));

  // Null and existence questions go to the data events as they are.
  EXPECT_TRUE(r->IsNull(kDouble, 3));
  EXPECT_FALSE(r->IsNull(kLabel, 1));
  EXPECT_TRUE(r->GetContainerExists(kExtra, 2));
  EXPECT_FALSE(r->GetContainerExists(kExtra, 1));
  EXPECT_EQ(events->Take(), (Names{"IsNull 10 3", "IsNull 12 1", "Exists 14 2", "Exists 14 1"}));
}

TEST_F(DerivedDataTreeTest, WithoutAValueTheReaderAnswersTheNullOfEachType) {
  Prepare();
  Ref<IQZDataTreeReader> r = Reader({"Root/Orders/QtyDouble", "Root/Orders/Note", "Root/Label"});
  // The data events leave junk behind a missing value (row 3); the reader does not pass it on.
  double d = 0;
  EXPECT_FALSE(r->GetValueAsFloat(0, 3, d));
  // The getter returned false after the data events wrote 99 for this row; the reader replaces it
  // with NaN, the null of a float.
  EXPECT_TRUE(std::isnan(d));
  // Starts as 7, so the 0 found below was written by the reader and is neither the old content nor
  // the 99 from the data events.
  int64_t i = 7;
  EXPECT_FALSE(r->GetValueAsInteger(1, 3, i));
  EXPECT_EQ(i, 0);
  std::string s = "x";
  EXPECT_FALSE(r->GetValueAsString(2, 3, s));
  EXPECT_EQ(s, "");
  EXPECT_TRUE(std::isnan(r->AsFloat(0, 3)));
  // Compared bit by bit because a NaN is not equal to itself, and because the test wants the one
  // pattern used as null and not just some NaN.
  EXPECT_EQ(std::bit_cast<uint64_t>(r->AsDateTime(0, 3)), kNullFloatBits);
  EXPECT_EQ(r->AsInteger(1, 3), 0);
  EXPECT_EQ(r->AsString(2, 3), "");
  EXPECT_FALSE(r->AsBoolean(1, 3));
  EXPECT_TRUE(r->AsVariant(1, 3).IsNull());
  // Through a converter the same.
  EXPECT_EQ(r->AsString(1, 3), "");
  EXPECT_TRUE(std::isnan(r->AsFloat(1, 3)));
  // A text that is no number: no value.
  EXPECT_EQ(r->AsInteger(2, 1), 0);
}

TEST_F(DerivedDataTreeTest, ReaderRootedAtAPassThroughNode) {
  // The input is a tree whose readers tell what they were made for.
  Owned<testing::TLoggingWritableTree> spy = NewOwned<testing::TLoggingWritableTree>();
  testing::BuildSampleDefs(spy->NodeDefTree());  // Root{A{A1, A2}, B[]}
  spy->Open();
  tree->SetInputDataTree(spy->DataTreeIntf());
  sink->Derive = [](IQZDeriveProxyDataTreeRootNodeInfoBuilder* root) {
    // C is added beneath A, among the nodes copied from the input, so that one level holds both
    // kinds.
    root->get_SubNodesBuilder()->FindNodeBuilder("A")->get_SubNodesBuilder()->AddNode(
        5, "C", "", false, false, dtFloat, prtRequired);
  };
  Generate();
  bool changed = false;
  tree->SyncNodeDefs({roCanRaiseError}, false, changed);
  tree->Open();

  // The computed C is asked for between two pass-through nodes. This makes the identifiers of the
  // outer reader differ from those of the input's reader.
  Ref<IQZDataTreeReader> r = Reader({"Root/A/A1", "Root/A/C", "Root/A/A2"}, Def("Root/A").get());
  auto* source = dynamic_cast<testing::TStubTreeReader*>(InterfaceToObject(Of(r)->SourceReader()));
  ASSERT_NE(source, nullptr);
  // Only the pass-through nodes, as the input's nodes, rooted at the input's A.
  ASSERT_EQ(source->Nodes.size(), 2u);
  EXPECT_TRUE(SameInstance(source->Nodes[0].get(), NodeAt(spy.get(), "Root/A/A1").get()));
  EXPECT_TRUE(SameInstance(source->Nodes[1].get(), NodeAt(spy.get(), "Root/A/A2").get()));
  EXPECT_TRUE(SameInstance(source->RootNode.get(), NodeAt(spy.get(), "Root/A").get()));
  // The translation of the identifiers: A1, C and A2 are 0, 1 and 2 outside, but the input's
  // reader knows just A1 as 0 and A2 as 1. C has -1 and carries its own token and type instead.
  const std::vector<TQZDerivedDataTreeReader::TNode>& nodes = Of(r)->Nodes();
  EXPECT_EQ(nodes[0].SourceId, 0);
  EXPECT_EQ(nodes[1].SourceId, -1);
  EXPECT_EQ(nodes[1].ProxyToken, 5);
  EXPECT_EQ(nodes[1].DataType, dtFloat);
  EXPECT_EQ(nodes[2].SourceId, 1);

  // Rooted at a computed node (A derived in place, its input members passed through), the
  // input's reader has no root.
  sink->Derive = [](IQZDeriveProxyDataTreeRootNodeInfoBuilder* root) {
    // This time A itself is computed. It keeps its place and name, and A1 below it is still read
    // from the input.
    root->get_SubNodesBuilder()->FindNodeBuilder("A")->DeriveNodeDef()->set_Token(6);
  };
  // The tree is closed before its nodes are made again and opened after the synchronisation, so
  // the arrays of the second open belong to the new nodes.
  tree->Close();
  Generate();
  tree->SyncNodeDefs({roCanRaiseError}, false, changed);
  tree->Open();
  r = Reader({"Root/A/A1"}, Def("Root/A").get());
  source = dynamic_cast<testing::TStubTreeReader*>(InterfaceToObject(Of(r)->SourceReader()));
  ASSERT_NE(source, nullptr);
  ASSERT_EQ(source->Nodes.size(), 1u);
  EXPECT_TRUE(SameInstance(source->Nodes[0].get(), NodeAt(spy.get(), "Root/A/A1").get()));
  // The outer reader is rooted at A, but a computed A has no counterpart in the input that could
  // be passed on as a root.
  EXPECT_EQ(source->RootNode, nullptr);
  tree->Close();
  // spy is a local and ends with this test, before the fixture's tree does, so the tree has to let
  // go of it here.
  tree->SetInputDataTree(nullptr);
}

TEST_F(DerivedDataTreeTest, ReaderErrors) {
  Prepare();
  // Two nodes, so 0 and 1 are valid identifiers: QtyDouble is the computed one and Orders the
  // array. The cases below try -1 and 2, the nearest values outside.
  Ref<IQZDataTreeReader> r = Reader({"Root/Orders/QtyDouble", "Root/Orders"});
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {"negative identifier", [&] { r->AsFloat(-1, 0); }, "Invalid node identifier: -1"},
      {"identifier past the end", [&] { r->GetRowCount(2); }, "Invalid node identifier: 2"},
      {"foreign key of a computed node", [&] { r->GetForeignKey(0, 0); },
       "Failed to get the foreign key for the node with identifier 0: the node is not an array"},
      {"row count of a computed node", [&] { r->GetRowCount(0); },
       "Failed to get the row count for the node with identifier 0: the node is not an array"},
      {"row range of a computed node",
       [&] {
         int64_t f, c;
         r->GetRowRange(0, 0, f, c);
       },
       "Failed to get the row range for the node with identifier 0: the node is not an array"},
      {"the input's own row check", [&] { r->GetForeignKey(1, 7); },
       "Row number 7 is out of [0; 2] range"},
  };
  // The row error comes from the input's reader and is passed on unchanged; its upper bound of 2
  // is the last of the three order rows.
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.call), c.message) << c.what;

  // Without a connected node a computed value has nobody to come from.
  UnadviseCookie(eventsCookie, true);
  EXPECT_EQ(ErrorOf([&] { r->AsFloat(0, 0); }), "Connection point has no connection");
  EXPECT_EQ(ErrorOf([&] { r->AsString(0, 0); }), "Connection point has no connection");
  EXPECT_EQ(ErrorOf([&] { r->IsNull(0, 0); }), "Connection point has no connection");
}

TEST_F(DerivedDataTreeTest, AReaderOfComputedNodesOnlyHasNoSourceReader) {
  Prepare();
  Ref<IQZDataTreeReader> r = Reader({"Root/Label", "Root/Extra"});
  // Neither node comes from the input, so there is nothing a source reader could be asked for.
  EXPECT_EQ(Of(r)->SourceReader(), nullptr);
  int64_t first = -1, count = -1;
  EXPECT_EQ(ErrorOf([&] { r->GetRowRange(1, 0, first, count); }),
            "Failed to get the row range for the node with identifier 1: the node is not an array");
  EXPECT_EQ(r->AsString(0, 1), "L1");
  // Needing no input reader, it is made also without an input tree.
  tree->SetInputDataTree(nullptr);
  EXPECT_EQ(ErrorOf([&] { Reader({"Root/Label"}); }), kNoError);
  EXPECT_EQ(ErrorOf([&] { Reader({"Root/Orders/Id"}); }), "Data tree is not in the opened state");
}

TEST_F(DerivedDataTreeTest, ANodeMappedOntoNoProxyNodeIsRefused) {
  tree->SetInputDataTree(input->DataTreeIntf());
  Generate();
  bool changed = false;
  tree->SyncNodeDefs({roCanRaiseError}, false, changed);
  // Without this the definitions would follow the proxies, and there would be no place for one the
  // user adds.
  tree->SetSyncTreeNodes(false);
  TQZDataTreeNodeDef* own = Root()->SubNodeDefs()->AddDef();
  own->SetName("Own");
  own->SetDataType(dtString);
  ConnectEvents();
  tree->Open();
  // One unmapped node is enough to refuse the whole reader, even though Label in the same list is
  // fine.
  EXPECT_EQ(ErrorOf([&] { Reader({"Root/Label", "Root/Own"}); }), "Invalid node description: Own");
}

TEST_F(DerivedDataTreeTest, ReadersCarryTheTreesGeneration) {
  // Not open: the base refuses readers.
  tree->SetInputDataTree(input->DataTreeIntf());
  Generate();
  bool changed = false;
  tree->SyncNodeDefs({roCanRaiseError}, false, changed);
  ConnectEvents();
  EXPECT_EQ(ErrorOf([&] { Reader({"Root/Label"}); }), "Data tree is not in the opened state");

  tree->Open();
  Ref<IQZDataTreeReader> old = Reader({"Root/Label", "Root/Orders/Id"});
  EXPECT_EQ(old->AsString(0, 1), "L1");
  tree->Close();
  // Both kinds of node refuse in the same way: the computed one does not go to the data events,
  // and the pass-through one does not go to the input, which is itself still open.
  EXPECT_EQ(ErrorOf([&] { old->AsString(0, 1); }), "Data tree is not in the opened state");
  EXPECT_EQ(ErrorOf([&] { old->AsInteger(1, 0); }), "Data tree is not in the opened state");
  tree->Open();
  // Opening again does not revive a reader made before the close, although the nodes are the same.
  // It belongs to the former open state, and a new one has to be fetched.
  EXPECT_EQ(ErrorOf([&] { old->AsString(0, 1); }), "Data tree is not in the opened state");
  Ref<IQZDataTreeReader> fresh = Reader({"Root/Label", "Root/Orders/Id"});
  EXPECT_EQ(fresh->AsInteger(1, 0), 1);

  // Configuring: a reader may be made, it reads nothing.
  tree->BeginConfigure();
  Ref<IQZDataTreeReader> configuring = Reader({"Root/Label", "Root/Orders/Id"});
  EXPECT_EQ(ErrorOf([&] { configuring->AsString(0, 1); }), "Data tree is not in the opened state");
  EXPECT_EQ(ErrorOf([&] { configuring->GetRowCount(1); }), "Data tree is not in the opened state");
  // The identifier is checked before the state of the tree: 2 is out of range for two nodes and
  // gets its own message, where a valid identifier gets the one about the state.
  EXPECT_EQ(ErrorOf([&] { configuring->AsString(2, 1); }), "Invalid node identifier: 2");
  tree->EndConfigure();

  // A reader outliving its tree refuses as well.
  tree->Open();
  Ref<IQZDataTreeReader> last = Reader({"Root/Label"});
  // Done before the tree is destroyed, while its connection points still exist. TearDown calls it
  // a second time.
  UnadviseAll();
  tree.reset();
  EXPECT_EQ(ErrorOf([&] { last->AsString(0, 1); }), "Data tree is not in the opened state");
}

TEST_F(DerivedDataTreeTest, NodesMetadata) {
  Prepare();
  Ref<IQZDataTreeReader> r =
      Reader({"Root/Orders", "Root/Orders/Id", "Root/Orders/QtyDouble", "Root/Extra", "Root"});
  Ref<IQZDataTreeReaderNodesMetadata> m = r.As<IQZDataTreeReaderNodesMetadata>();
  ASSERT_TRUE(m);
  std::vector<TQZDataTreeReaderNodeMetadata> data;
  m->GetNodesMetadata(data);
  ASSERT_EQ(data.size(), 5u);
  // Top-level nodes expect parent 0, the token of the root, and the root itself expects -1, as it
  // has no parent. Orders counts as a container as well as an array.
  const int32_t orders = Def("Root/Orders")->get_NodeToken();
  const struct {
    TQZDataType type;
    bool array, container;
    int32_t parent;
  } expected[] = {{dtNone, true, true, 0},
                  {dtInteger, false, false, orders},
                  {dtFloat, false, false, orders},
                  {dtNone, false, true, 0},
                  {dtNone, false, true, -1}};
  for (size_t i = 0; i < data.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(data[i].DataType, expected[i].type);
    EXPECT_EQ(data[i].IsArray, expected[i].array);
    EXPECT_EQ(data[i].IsContainer, expected[i].container);
    EXPECT_EQ(data[i].ParentContainerToken, expected[i].parent);
  }
}

TEST_F(DerivedDataTreeTest, SeveralThreadsShareOneReaderAndItsConverters) {
  Prepare();
  Ref<IQZDataTreeReader> r = Reader({"Root/Orders/Note", "Root/Orders/QtyDouble"});
  constexpr int kThreads = 8;
  constexpr int64_t kRows = 200;
  // Holds the threads back until all of them have started, so that their first reads fall
  // together. Without it the first thread could make the converters before the others begin.
  std::latch start(kThreads);
  // One slot per thread, so the threads report without a lock and the expectations run on the main
  // thread after the joins.
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int64_t row = 0; row < kRows; ++row) {
        // Row 3 has no value in the data events, so the formula below would not hold for it. The
        // other rows give row * 10 as text and row + 0.5 rounded to even, so row 2 gives "20" and
        // 2.
        if (row == 3) continue;
        // Both converters are made on first use while the others read.
        if (r->AsString(0, row) != std::to_string(row * 10) ||
            r->AsInteger(1, row) != static_cast<int64_t>(std::nearbyint(row + 0.5))) {
          failures[static_cast<size_t>(t)] = "row " + std::to_string(row);
          return;
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (const std::string& f : failures) EXPECT_EQ(f, "");
  // Checked after the race: whichever thread made a converter, it has to be the one for the node's
  // native type.
  EXPECT_EQ(Of(r)->ConverterOf(0)->NativeDataType(), dtInteger);
  EXPECT_EQ(Of(r)->ConverterOf(1)->NativeDataType(), dtFloat);
}

TEST_F(DerivedDataTreeTest, SeveralThreadsFindTheTargetsOfProxyNodes) {
  tree->SetInputDataTree(input->DataTreeIntf());
  Generate();
  bool changed = false;
  tree->SyncNodeDefs({roCanRaiseError}, false, changed);  // the index map is built on first use
  // The dense numbering of both trees is made on one thread (the trees' own business).
  (void)tree->ProxyRoot()->NodeToken();
  (void)Root()->NodeToken();
  const std::vector<std::string> paths = {"Root", "Root/Orders/Id", "Root/Orders/QtyDouble",
                                          "Root/Info/Code", "Root/Extra"};
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  // Each thread counts in its own int, so no lock is needed and the main thread can read the
  // counters once the threads have ended.
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      // The first round meets the index map while it is being built, the later ones read it when
      // it is complete; both have to give the right target.
      for (int round = 0; round < 50; ++round)
        for (const std::string& p : paths)
          if (!SameInstance(Proxy(p)->get_Target().get(), Def(p).get()))
            ++wrong[static_cast<size_t>(t)];
    });
  }
  for (std::thread& th : threads) th.join();
  for (int w : wrong) EXPECT_EQ(w, 0);
}

// ---------------------------------------------------------------------------------------
// Stored settings

class DerivedDataTreeConfigTest : public DerivedDataTreeTest,
                                  protected testing::TTreeConfigFile<TQZDerivedDataTree> {
 protected:
  void SetUp() override {
    // The base fixture goes first, since it registers the module and fills the input that
    // Describe() connects; the teardown runs the other way round.
    DerivedDataTreeTest::SetUp();
    OpenFolder("/tmp/derived-tree-XXXXXX");
  }
  void TearDown() override {
    RemoveFolder();
    DerivedDataTreeTest::TearDown();
  }
  // Gives a bare tree with the same vendor as the fixture's, so that a saved tree and the one it
  // is loaded into differ in nothing but what the file brings.
  Owned<TQZDerivedDataTree> MakeTree() {
    Owned<TQZDerivedDataTree> t = NewOwned<TQZDerivedDataTree>();
    t->NodeDefTree()->SetVendor(GetOutputDataTreeNodeDefsVendor(kUsages, false).get());
    return t;
  }
  // Connected to the input, generated by the standard derivation and synchronised.
  void Describe(TQZDerivedDataTree* t) {
    // Within this class the name Describe means this method and hides the free function that
    // prints a level. The sink made here has no log, so the fixture's log is not touched.
    t->SetInputDataTree(input->DataTreeIntf());
    auto s = Make<TDeriveSink>();
    s->Derive = StandardDerivation;
    Ref<IQZDelegateConnectionCookie> c = t->get_OnDeriveProxyNodesBorn()->Advise(
        static_cast<IQZDeriveProxyDataTreeNodesBornDelegate*>(s.get()));
    bool changed = false;
    t->GenerateProxyNodeInfos(gpmGenerate, changed);
    // Run on a loaded tree, this is where the recorded names are turned into links again; with
    // roCanRaiseError, a name that finds no node makes the test fail.
    t->SyncNodeDefs({roCanRaiseError}, false, changed);
    // The sink is a local of this method, so it is disconnected before it goes out of scope.
    UnadviseCookie(c, true);
  }
};

TEST_F(DerivedDataTreeConfigTest, KeysCaptionsAndDefaults) {
  ExpectTreeSettings();
  EXPECT_FALSE(TQZDerivedDataTree::PublishedSchemeType()->FindAttribute(
      "GenerateThroughNodes"));  // the port's, not stored
}

TEST_F(DerivedDataTreeConfigTest, DefinitionsFollowingTheProxyNodesAreNotStored) {
  Owned<TQZDerivedDataTree> t = MakeTree();
  Describe(t.get());
  // Set to the value that differs from the default, so that its absence from the text shows that
  // it is not stored at all, and not that a default was left out.
  t->SetGenerateThroughNodes(false);
  Save(t.get());
  const std::string text = Text();
  for (const char* absent : {"SyncTreeNodes", "GenerateThroughNodes", "\"QtyDouble\""})
    EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr(absent))) << text;

  Owned<TQZDerivedDataTree> loaded = MakeTree();
  // Both settings are moved away from their defaults before loading. The file contains neither, so
  // finding the defaults afterwards shows that loading resets what is absent and does not leave it
  // as it was.
  loaded->StoreSyncTreeNodes(false);
  loaded->StoreSkipRootNodeInPublishInfo(true);
  Load(loaded.get());
  EXPECT_TRUE(loaded->GetSyncTreeNodes());
  EXPECT_FALSE(loaded->GetSkipRootNodeInPublishInfo());
  EXPECT_TRUE(loaded->GenerateThroughNodes());
  EXPECT_FALSE(loaded->NodeDefTree()->RootDef()->HasSubNodes());
}

TEST_F(DerivedDataTreeConfigTest, TheUsersDefinitionsAndSettingsComeBack) {
  Owned<TQZDerivedDataTree> t = MakeTree();
  Describe(t.get());
  // With the synchronisation off the definitions count as the user's own and are written to the
  // file, unlike in the test above.
  t->SetSyncTreeNodes(false);
  t->SetSkipRootNodeInPublishInfo(true);
  Save(t.get());
  const std::string text = Text();
  for (const char* present :
       {"SyncTreeNodes", "SkipRootNodeInPublishInfo", "Source=\"QtyDouble\"", "Source=\"Code\""})
    EXPECT_THAT(text, ::testing::HasSubstr(present)) << text;

  Owned<TQZDerivedDataTree> loaded = MakeTree();
  Load(loaded.get());
  EXPECT_FALSE(loaded->GetSyncTreeNodes());
  EXPECT_TRUE(loaded->GetSkipRootNodeInPublishInfo());
  TQZDataTreeNodeDef* root = loaded->NodeDefTree()->RootDef();
  EXPECT_EQ(DescribeLinks(root).size(), 12u);
  // "~" marks a link known by its recorded name alone, "->" one that points to a proxy node. After
  // loading there are no proxies yet, hence the first form here and the second one after the
  // generation.
  EXPECT_EQ(DescribeLinks(root)[4], "QtyDouble~QtyDouble");
  // The links cannot be judged until the proxies exist, so the state is deferred and not
  // unconfigured, although SyncTreeNodes is off.
  EXPECT_EQ(loaded->DataTreeIntf()->GetConfigurableState(), cosDeferred);
  // Generated again, the links revive by the recorded names.
  Describe(loaded.get());
  EXPECT_EQ(DescribeLinks(root)[4], "QtyDouble->Root/Orders/QtyDouble");
  EXPECT_EQ(loaded->DataTreeIntf()->GetConfigurableState(), cosConfigured);
}

}  // namespace
}  // namespace qz
