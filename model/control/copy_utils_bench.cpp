// Copying, moving and composing a selection of n nodes (the argument): a chain of n - 1
// plus-one nodes (each linked to the next) and one supernode holding one more, fed by the last
// of the chain. Copy: the selection into a second module (the copies are deleted untimed).
// Move: the selection into the second module and back, two moves per iteration. Compose: the
// selection into a new supernode of its own module, then (untimed) expanded again. Link: one
// more plus-one node linked to the head of the chain (the link is deleted untimed).
// Each edit invalidates the chain below it once, so the times grow in step with n.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/base/modules.h"
#include "model/control/composer.h"
#include "model/control/control_module.h"
#include "model/control/copy_utils.h"
#include "model/control/supernode.h"
#include "model/engines/testing/plus_one_engine.h"
#include "model/testing/model_scope.h"
#include "model/vendors/common_component_vendor.h"
#include "model/workflow/module.h"
#include "model/workflow/testing/workflow_fixtures.h"

namespace {

using namespace qz;

// The static initialiser runs once per process, on the first call. Every benchmark function calls
// this before it builds its modules, and the library may enter such a function several times while
// it settles on an iteration count.
void Init() {
  static bool done = [] {
    InitializeModules();
    RegisterModelControlModule();
    return true;
  }();
  (void)done;
}

// The selections: the small ones of a hand-made workflow and the large ones of a generated one.
void SelectionSizes(benchmark::internal::Benchmark* b) {
  // The argument counts the supernode too, so 4 means three chained nodes and one supernode. It
  // must be at least 2: with 1 the chain is empty and Build would link the supernode from a null
  // node.
  for (int n : {4, 8, 16, 100, 500}) b->Arg(n);
}

// Builds module A with the selection and an empty module B, both under one owner scope. Members
// are destroyed in reverse order after the destructor body, so Root, declared first, outlives the
// vendors and whatever else is still held here.
struct TBenchModules {
  qz::testing::TModelRootScope Root;
  Ref<qz::testing::TTestComponentVendors> Vendors = Make<qz::testing::TTestComponentVendors>();
  Ref<qz::testing::TBenchPlusOneVendor> PlusEngine = Make<qz::testing::TBenchPlusOneVendor>();
  Ref<TQZModelCommonComponentVendor> Plus;
  Ref<IQZModelComponentVendor> Supernode;
  TQZInterfacesScope* Owner = TQZInterfacesScope::Create(nullptr);
  TQZModelUnit* A = nullptr;
  TQZModelUnit* B = nullptr;
  // Must hold nodes that currently live in A. A benchmark that moves or composes them has to store
  // the nodes it gets back here before its next pass.
  std::vector<Ref<IQZModelNode>> Selection;

  const int Chain;

  explicit TBenchModules(int selected) : Chain(selected - 1) {
    Root.Serve(ModelComponentVendors());
    Root.Serve(ModelComponentEngineVendors());
    Root.Serve(ModelInputSocketDefVendors());
    Root.Serve(ModelOutputSocketDefVendors());
    Root.Place(Owner->AsScope());
    Root.Place(PlusEngine->Scope()->AsScope());
    // The built-in vendors are filed under the interface IID they are looked up by, while the
    // plus-one vendor below is filed under the Guid it reports itself. Build needs both Supernode
    // and Plus, so it runs last.
    for (const TGUID& iid : {IQZModelGenericComponentVendor::IID, IQZModelInputComponentVendor::IID,
                             IQZModelOutputComponentVendor::IID}) {
      Ref<IQZModelComponentVendor> kind;
      ModelComponentVendorsLocator()->GetObject(iid, kind);
      Vendors->Vendors[iid] = kind;
    }
    Supernode = Vendors->Vendors[IQZModelGenericComponentVendor::IID];
    Plus = Make<TQZModelCommonComponentVendor>(
        static_cast<IQZPlusOneBenchEngineVendor*>(PlusEngine.get()));
    Ref<IQZModelComponentVendor> plus(static_cast<IQZModelCommonComponentVendor*>(Plus.get()));
    Vendors->Vendors[plus.As<IQZModelComponentVendorInfo>()->get_Guid()] = plus;
    Owner->Add(static_cast<IQZModelComponentVendorsLocator*>(Vendors.get()));
    A = NewUnit();
    B = NewUnit();
    Build();
  }
  ~TBenchModules() {
    // The references to A's nodes are dropped while A still exists. Owner goes last because the
    // scopes of both units were initialised as its children.
    Selection.clear();
    A->Free();
    B->Free();
    Owner->Free();
  }
  TQZModelUnit* NewUnit() {
    auto* unit = New<TQZModelUnit>();
    InitializeChildScope(Owner, unit->GetScope()->AsScope());
    return unit;
  }
  static TQZModelNode* Add(TQZModelWorkFlow* flow, const std::string& name,
                           IQZModelComponentVendor* vendor) {
    TQZModelNode* node = flow->ModelNodes()->AddModelNode();
    node->SetName(name);
    node->Initialize(vendor);
    return node;
  }
  // Uses the first output port and the first input port, so both nodes must already have one.
  static TQZWorkFlowLink* Link(TQZModelWorkFlow* flow, TQZModelNode* from, TQZModelNode* to) {
    TQZWorkFlowLink* link = flow->LinksObject()->AddLink();
    link->SetSourcePort(from->ModelOutputPorts()->ModelPortAt(0));
    link->SetTargetPort(to->ModelInputPorts()->ModelPortAt(0));
    return link;
  }
  void Build() {
    TQZModelWorkFlow* flow = A->WorkFlow();
    IQZModelComponentVendor* plus = static_cast<IQZModelCommonComponentVendor*>(Plus.get());
    TQZModelNode* previous = nullptr;
    for (int i = 0; i < Chain; ++i) {
      std::string name = "P";
      name += std::to_string(i);
      TQZModelNode* node = Add(flow, name, plus);
      // The first node has no predecessor. For n = 4 the loop makes P0 to P1 and P1 to P2, and the
      // link to the supernode after it brings the total to 3, which equals Chain.
      if (previous) Link(flow, previous, node);
      Selection.emplace_back(static_cast<IQZModelNode*>(node));
      previous = node;
    }
    TQZModelNode* super = Add(flow, "S", Supernode.get());
    auto* s = dynamic_cast<TQZModelGenericComponent*>(super->GetComponent().get());
    TQZModelGenericInputSocketItem* in = s->Inputs()->AddGenericInputItem();
    in->SetItemName("Data");
    Ref<IQZModelInputSocketDefVendor> inKind;
    ModelInputSocketDefVendorsLocator()->GetObject(IQZInputDataSourceSocketDefVendor::IID, inKind);
    in->SetSocketDefVendor(inKind.get());
    // The input item gets its name and socket kind before it is applied, and both links that
    // depend on it come afterwards: the inner one from the input node, and the outer one into the
    // supernode's first input port.
    s->Apply();
    TQZModelGenericWorkFlow* inner = s->InnerWorkFlow();
    TQZModelNode* p = Add(inner, "Inner", plus);
    Link(inner, inner->InputNode(), p);
    Link(flow, previous, super);
    // The supernode goes in last, which leaves the head of the chain at the front, where the link
    // benchmark takes it. Its inner node is not selected itself.
    Selection.emplace_back(static_cast<IQZModelNode*>(super));
  }
  // The target workflow hands out the utilities and takes the source as argument, so swapping the
  // two arguments gives the way back.
  Ref<IQZModelItemsCopyUtils> Utils(TQZModelUnit* from, TQZModelUnit* to) {
    return to->WorkFlow()->GetModelItemsCopyUtils(static_cast<IQZModelWorkFlow*>(from->WorkFlow()));
  }
};

void BM_CopyOfASelection(benchmark::State& state) {
  Init();
  TBenchModules modules(static_cast<int>(state.range(0)));
  int64_t copied = 0;
  for (auto _ : state) {
    Ref<IQZModelWorkflowItems> items =
        modules.Utils(modules.A, modules.B)->CopyItems(modules.Selection, {}, false);
    copied = static_cast<int64_t>(NodesOf(items.get()).size());
    state.PauseTiming();
    // The answer lets go of the copies before B is cleared. Clearing B gives the next pass an
    // empty target again.
    items = nullptr;
    modules.B->WorkFlow()->Clear();
    state.ResumeTiming();
  }
  state.counters["nodes"] = static_cast<double>(copied);
  // Counts the links of the outer workflow only; the one inside the supernode is left out.
  state.counters["links"] = static_cast<double>(modules.Chain);
  state.SetItemsProcessed(state.iterations() * copied);
}
BENCHMARK(BM_CopyOfASelection)->Unit(benchmark::kMillisecond)->Apply(SelectionSizes);

void BM_MoveOfASelectionThereAndBack(benchmark::State& state) {
  Init();
  TBenchModules modules(static_cast<int>(state.range(0)));
  int64_t moved = 0;
  for (auto _ : state) {
    Ref<IQZModelWorkflowItems> there =
        modules.Utils(modules.A, modules.B)->MoveItems(modules.Selection, {}, false);
    Ref<IQZModelWorkflowItems> back =
        modules.Utils(modules.B, modules.A)->MoveItems(NodesOf(there.get()), {}, false);
    // A move makes the nodes again in its target and deletes the sources, so the old references no
    // longer name nodes of A. The next pass must start from the ones that came back.
    modules.Selection = NodesOf(back.get());
    moved = static_cast<int64_t>(modules.Selection.size());
  }
  state.counters["nodes"] = static_cast<double>(moved);
  // Doubled because a pass moves the selection twice: 10 passes over 4 nodes count as 80 items.
  state.SetItemsProcessed(state.iterations() * moved * 2);
}
BENCHMARK(BM_MoveOfASelectionThereAndBack)->Unit(benchmark::kMillisecond)->Apply(SelectionSizes);

void BM_ComposeOfASelection(benchmark::State& state) {
  Init();
  TBenchModules modules(static_cast<int>(state.range(0)));
  int64_t inner = 0;
  for (auto _ : state) {
    Ref<IQZModelNode> s = modules.A->WorkFlow()->ComposeGenericModel(modules.Selection, {}, false);
    state.PauseTiming();
    auto* component =
        dynamic_cast<TQZModelGenericComponent*>(ModelNodeObject(s.get())->GetComponent().get());
    // Read from the composed workflow itself, and before the expansion below takes the supernode
    // apart.
    inner = component->InnerWorkFlow()->ModelNodes()->GetCount();
    Ref<IQZModelWorkflowItems> items = modules.A->WorkFlow()->ExplodeGenericModel(s.get(), false);
    // The next pass composes the nodes that the expansion returned.
    modules.Selection = NodesOf(items.get());
    state.ResumeTiming();
  }
  state.counters["inner"] = static_cast<double>(inner);
  state.SetItemsProcessed(state.iterations() * inner);
}
BENCHMARK(BM_ComposeOfASelection)->Unit(benchmark::kMillisecond)->Apply(SelectionSizes);

void BM_LinkToTheHeadOfAChain(benchmark::State& state) {
  Init();
  TBenchModules modules(static_cast<int>(state.range(0)));
  TQZModelWorkFlow* flow = modules.A->WorkFlow();
  // Added once, outside the timed loop and outside Selection, so a pass times only the making of
  // the link.
  TQZModelNode* source = TBenchModules::Add(
      flow, "Source", static_cast<IQZModelCommonComponentVendor*>(modules.Plus.get()));
  TQZModelNode* head = ModelNodeObject(modules.Selection.front().get());
  for (auto _ : state) {
    TQZWorkFlowLink* link = TBenchModules::Link(flow, source, head);
    state.PauseTiming();
    // Removing the link puts the head back to having no incoming link, so the next pass starts
    // from the same state.
    flow->LinksObject()->DeleteItemIntf(link->GetUnknownEntry());
    state.ResumeTiming();
  }
  state.counters["chain"] = static_cast<double>(modules.Chain);
}
// The chain is one shorter than the argument: 15, 99 and 499 nodes, with the supernode at its end.
BENCHMARK(BM_LinkToTheHeadOfAChain)->Unit(benchmark::kMillisecond)->Arg(16)->Arg(100)->Arg(500);

}  // namespace
