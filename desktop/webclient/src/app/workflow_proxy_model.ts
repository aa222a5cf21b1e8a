// The workflow model of a package's module through the server's model interfaces: the nodes
// with their names, states, positions and ports, and the links between ports; moves are
// stored in the node's position (saved with the package), links are made by the workflow's
// checked port setters (a refusal is the server's text, and the half-made link is removed
// again) and deletions go through the workflow. The palette holds the kinds the module's
// client vendor locator offers; a node is added of one of them through the workflow's nodes.
// An undo takes back the session's last edit through the backup service of the workflow's
// scope.
import { IQZConfigBackupService_GUID } from "../generated/qz.config";
import { type IQZConfigBackupPoints_Proxy, IQZConfigBackupService_Proxy } from "../generated/qz.config.rpc";
import { IQZEnumTypeInfoService_GUID, IQZNotifyDelegate_InterfaceID, IQZProgressTracker_GUID } from "../generated/qz.core";
import {
  type IQZCancellable_Proxy,
  type IQZDelegateConnectionCookie_Proxy,
  IQZEnumTypeInfoService_Proxy,
  type IQZInterfaceEditor_Proxy,
  type IQZOperationBracketsEx_Proxy,
  IQZInterfaceInfo_Proxy,
  IQZInterfacesScopeContainer_Proxy,
  IQZProgressTracker_Proxy,
  IQZProgressTrackerProcessControl_Proxy,
  IQZProgressTrackerProcessInfo_Proxy,
  type IQZUpdateCookie_Proxy,
  IQZUpdatable_Proxy,
} from "../generated/qz.core.rpc";
import { IQZModelGenericComponentEngine_Proxy } from "../generated/qz.control.rpc";
import { IQZDataSource_Proxy, IQZDataTree_Proxy, IQZVariables_Proxy } from "../generated/qz.data.rpc";
import {
  IQZComponentPropBinderContainer_Proxy,
  IQZModelConnectionComponent_Proxy,
  IQZModelNodePosition_Proxy,
  type IQZModelComponentVendor_Proxy,
} from "../generated/qz.model.rpc";
import type { IQZModelUnitItem_Proxy } from "../generated/qz.package.rpc";
import {
  type IQZModelNodeLink_Proxy,
  IQZModelNode_Proxy,
  IQZModelNodeInputPort_Proxy,
  IQZModelNodeOutputPort_Proxy,
  IQZModelUnit_Proxy,
  IQZModelConnectionWorkFlow_Proxy,
  type IQZModelConnectionNode_Proxy,
  IQZModelPortViews_Proxy,
  IQZModelViews_Proxy,
  IQZModelWorkFlow_Proxy,
  IQZWorkFlowNode_Proxy,
  IQZWorkFlowPorts_Proxy,
  type IQZWorkFlowInputPort_Proxy,
  IQZWorkFlowOutputPort_Proxy,
  type IQZWorkFlowPort_Proxy,
} from "../generated/qz.workflow.rpc";
import { IQZGuidedCollectionItem_get_Guid_Layout, IQZCustomCollectionItem_get_DisplayName_Layout, IQZNamedGuidedCollectionItem_get_Collection_Layout, IQZNamedGuidedCollectionItem_get_Name_Layout } from "../generated/qz.config";
import { IQZInterfaceInfo_InterfaceID, IQZInterfaceInfo_get_Guid_Layout, IQZList_get_Count_Layout } from "../generated/qz.core";
import {
  IQZBlockPosition_get_Left_Layout,
  IQZBlockPosition_get_Top_Layout,
  IQZModelComponentVendorConnectionGroup_GUID,
  IQZModelComponentVendorMetadata_get_IsDerivedVendor_Layout,
  IQZModelComponentVendorMetadata_get_OriginalVendorGuid_Layout,
  IQZModelNodePosition_InterfaceID,
} from "../generated/qz.model";
import {
  IQZModelNode_InterfaceID,
  IQZModelNode_get_GlobalNodeID_Layout,
  IQZModelNode_get_Status_Layout,
  IQZModelNode_get_Vendor_Layout,
  IQZModelNode_get_VendorMetadata_Layout,
  IQZModelNodeLinks_getItem_Layout,
  IQZModelNodes_getItem_Layout,
  IQZWorkFlowInputPorts_getItem_Layout,
  IQZWorkFlowLink_get_SourcePort_Layout,
  IQZWorkFlowLink_get_TargetPort_Layout,
  IQZWorkFlowNode_get_InputPorts_Layout,
  IQZWorkFlowNode_get_OutputPorts_Layout,
  IQZWorkFlowOutputPorts_getItem_Layout,
  IQZWorkFlowPorts_InterfaceID,
  IQZWorkFlowPorts_get_ParentNode_Layout,
} from "../generated/qz.workflow";
import {
  type ItemValues,
  getPropertyValues,
  selectCustomItemsPropertyDesc,
  selectInterfacePropertyDesc,
  selectIntfCastPropertyDesc,
  selectPropertyDescs,
  selectSelfPropertyDesc,
} from "../rpc/property_values";
import type { WizardAccess, WizardNode } from "../wizards/wizard";
import type { PaletteVendor } from "./palette";
import { readModuleVendors } from "./vendor_palette";
import { normalGuid } from "../registries/guid_registry";
import type { ObjectProxy } from "../rpc/proxy";
import type { TypeDescription, VendorDescription } from "./vendor_registry";

// The kinds a module's connections list offers: those of the connection nodes' group.
export function connectionKinds(palette: readonly PaletteVendor[]): PaletteVendor[] {
  const group = IQZModelComponentVendorConnectionGroup_GUID.toUpperCase();
  return palette.filter((v) => v.groupKey?.toUpperCase() === group && !v.hidden).map((v) => ({ ...v }));
}

const NamedItemName = IQZNamedGuidedCollectionItem_get_Name_Layout;
const GuidedItemGuid = IQZGuidedCollectionItem_get_Guid_Layout;
import { DataSourceRpcCached } from "../rpc/data_source_cache";
import { IQZExecCmdEngine_Proxy } from "../generated/qz.exec_cmd.rpc";
import { SessionLogReader, byTime, errorMessages, fromDateTime, programOutput } from "./console";
import { ConnectLinkMode, viewInputsTake } from "./view_inputs";
import { IQZSessionLog_GUID } from "../generated/qz.server";
import { IQZSessionLog_Proxy } from "../generated/qz.server.rpc";
import type {
  CopiedNodes,
  EditHistory,
  Inspection,
  OutputFollow,
  OutputTable,
  OutputVariable,
  ModelView,
  PortView,
  RunOutcome,
  RunMessage,
  RunProgress,
  SessionProcess,
  WorkflowLinkInfo,
  WorkflowModel,
  WorkflowNodeInfo,
  WorkflowRun,
} from "./workflow_model";

// TQZProcessingMode.pmExecute and TQZNodeActivateMode.namAsynchronous: the run goes to the
// pool and the call answers at once.
// Runs a change inside a configuring bracket of the server (none: the change alone); a change
// that fails ends the bracket cancelled.
async function inBracket(assist: IQZOperationBracketsEx_Proxy | null, change: () => Promise<void>): Promise<void> {
  if (!assist) return change();
  const { cookie } = await assist.BeginOperationEx();
  try {
    await change();
  } catch (e) {
    await assist.EndOperationEx(cookie, true).catch(() => undefined);
    throw e;
  }
  await assist.EndOperationEx(cookie, false);
}

// The service output port of every node that gives the node's component.
const ComponentServicePort = "ComponentOutputPort";
const ProcessingModeExecute = 0;
const ActivateModeAsynchronous = 2;

// The node states (TQZModelNodeStatus by ordinal) as the canvas draws them.
export const NodeStateNames = ["uninitialized", "malfunction", "ready", "failed", "done"] as const;

// TQZProgressTrackerProcessStatus: the first status of an ended process, those of a cancelled
// one, and of a failed one.
const ProcessCompleted = 3;
const ProcessExplicitCanceled = 4;
const ProcessError = 5;
const ProcessParentCanceled = 6;

export const WorkflowModelTexts = {
  copiedGone: "The copied nodes are no longer in their workflow: copy them again.",
  noWorkflow: "The module has no workflow",
  portNotFound: (node: string, port: string) => `"${port}" port of the node ${node} not found`,
  kindNotFound: (guid: string) => `Node kind ${guid} is not offered by the module`,
  notAdded: "The workflow did not add the node",
  connectionNotFound: (guid: string) => `Connection ${guid} is not in the module's connections`,
  noSupernode: "The workflow did not compose the supernode",
  noInnerWorkflow: "The node has no inner workflow",
  noBinder: (node: string) => `The node ${node} has no property binder`,
  noBind: (path: string) => `The setting ${path} cannot be bound to a variable`,
  noVariable: (name: string) => `Variable "${name}" does not reach the node's control variables`,
} as const;

// The bind of the component's engine under the binder's root: the node's settings; of a
// connection node, the bind of its engine's connection: the connection's settings.
const EngineBindName = "Engine";
const ConnectionBindName = "Engine.Connection";

// One exchange reads every node: its id, caption, state, name and GUID, itself, its position,
// its ports (name, GUID and the port itself) and its kind (the vendor's GUID, and whether it is
// derived from another kind).
const portSelectors = [...selectPropertyDescs(NamedItemName, GuidedItemGuid), selectSelfPropertyDesc()];
const NodeSelectors = [
  selectCustomItemsPropertyDesc(IQZList_get_Count_Layout, IQZModelNodes_getItem_Layout, [
    ...selectPropertyDescs(
      IQZModelNode_get_GlobalNodeID_Layout,
      IQZCustomCollectionItem_get_DisplayName_Layout,
      IQZModelNode_get_Status_Layout,
      NamedItemName,
      GuidedItemGuid,
    ),
    selectSelfPropertyDesc(),
    selectIntfCastPropertyDesc(IQZModelNodePosition_InterfaceID, selectPropertyDescs(IQZBlockPosition_get_Left_Layout, IQZBlockPosition_get_Top_Layout), true),
    selectInterfacePropertyDesc(IQZWorkFlowNode_get_InputPorts_Layout, [
      selectCustomItemsPropertyDesc(IQZList_get_Count_Layout, IQZWorkFlowInputPorts_getItem_Layout, portSelectors),
    ]),
    selectInterfacePropertyDesc(IQZWorkFlowNode_get_OutputPorts_Layout, [
      selectCustomItemsPropertyDesc(IQZList_get_Count_Layout, IQZWorkFlowOutputPorts_getItem_Layout, portSelectors),
    ]),
    selectInterfacePropertyDesc(IQZModelNode_get_Vendor_Layout, [
      selectIntfCastPropertyDesc(IQZInterfaceInfo_InterfaceID, selectPropertyDescs(IQZInterfaceInfo_get_Guid_Layout), true),
    ]),
    selectInterfacePropertyDesc(
      IQZModelNode_get_VendorMetadata_Layout,
      selectPropertyDescs(IQZModelComponentVendorMetadata_get_IsDerivedVendor_Layout, IQZModelComponentVendorMetadata_get_OriginalVendorGuid_Layout),
    ),
  ]),
];
// A link's end: the port's name and its node's id (through the port collection's node).
const portEndSelectors = [
  ...selectPropertyDescs(NamedItemName),
  ...selectPropertyDescs(GuidedItemGuid),
  selectInterfacePropertyDesc(IQZNamedGuidedCollectionItem_get_Collection_Layout, [
    selectIntfCastPropertyDesc(
      IQZWorkFlowPorts_InterfaceID,
      [
        selectInterfacePropertyDesc(IQZWorkFlowPorts_get_ParentNode_Layout, [
          selectIntfCastPropertyDesc(IQZModelNode_InterfaceID, selectPropertyDescs(IQZModelNode_get_GlobalNodeID_Layout), true),
        ]),
      ],
      true,
    ),
  ]),
];
const LinkSelectors = [
  selectCustomItemsPropertyDesc(IQZList_get_Count_Layout, IQZModelNodeLinks_getItem_Layout, [
    ...selectPropertyDescs(GuidedItemGuid),
    selectSelfPropertyDesc(),
    selectInterfacePropertyDesc(IQZWorkFlowLink_get_SourcePort_Layout, portEndSelectors),
    selectInterfacePropertyDesc(IQZWorkFlowLink_get_TargetPort_Layout, portEndSelectors),
  ]),
];
// What a link's end reads as: [name, guid, [[[[id]]]]] (collection, cast, parent node, cast).
type PortEndValues = [string, string, [[[[string] | null] | null] | null] | null];
function portEndOf(v: PortEndValues | null): { node: string; port: string } | null {
  const node = v?.[2]?.[0]?.[0]?.[0]?.[0];
  return v && node ? { node, port: portId(v[0], v[1]) } : null;
}

// How the canvas names a port: by its name, or by its GUID when it has none (the model allows
// unnamed ports: a condition's outputs are), so that two unnamed ports of a node stay apart.
export function portId(name: string, guid: string): string {
  return name !== "" ? name : guid;
}

// A type description over a vendor's type information and its parents.
function typeOf(info: IQZInterfaceInfo_Proxy, guid: string): TypeDescription {
  let parent: Promise<TypeDescription | null> | null = null;
  return {
    guid,
    parent: () =>
      (parent ??= info.get_Parent().then(async (p) => (p ? typeOf(p, await p.get_Guid()) : null))),
  };
}

export function nodeStateName(status: number): string {
  return NodeStateNames[status] ?? `state${status}`;
}

// The key of a node's port: the port names of one node are unique.
// The change notices of the output a view follows (a table's block cache, subscribed only, or a
// tree's): its listeners hear each (its data changed, it closed or opened); dispose ends them.
export interface OutputNotices {
  readonly changeListeners: Set<() => void>;
  dispose(): Promise<void>;
}

// The change notices of a data tree: its data-change and state-change points advised with the
// page's delegate, all or nothing (when an Advise fails, those made are ended again).
export async function watchDataTree(tree: IQZDataTree_Proxy): Promise<OutputNotices> {
  const changeListeners = new Set<() => void>();
  const sink = {
    remoteInterfaces: [IQZNotifyDelegate_InterfaceID] as readonly number[],
    Invoke: (): void => {
      for (const listener of changeListeners) listener();
    },
  };
  const cookies: IQZDelegateConnectionCookie_Proxy[] = [];
  const unadvise = async () => {
    for (const cookie of cookies.splice(0)) {
      // The tree or its session is gone: nothing is subscribed any more.
      await cookie.Unadvise().catch(() => undefined);
      cookie.$dispose();
    }
  };
  try {
    for (const get of [() => tree.get_OnDataChange(), () => tree.get_OnStateChange()]) {
      const point = await get();
      if (!point) continue;
      try {
        const cookie = await point.Advise(sink);
        if (cookie) cookies.push(cookie);
      } finally {
        point.$dispose();
      }
    }
  } catch (e) {
    await unadvise();
    throw e;
  }
  return { changeListeners, dispose: unadvise };
}

// An open view's following of an output: the notices of its table (none: nothing is heard),
// its refresh, and what its dispose gives back besides the notices.
// failure: why the view shows nothing as it opens (null: it shows what it holds).
export function outputFollow(
  notices: OutputNotices | null,
  refresh: () => Promise<boolean>,
  release: () => void,
  opened: string | null = null,
): OutputFollow {
  let disposed = false;
  let failure: string | null = opened;
  return {
    onChange: (listener) => {
      notices?.changeListeners.add(listener);
      return () => notices?.changeListeners.delete(listener);
    },
    refresh: () =>
      refresh().then(
        (ran) => {
          failure = null;
          return ran;
        },
        (e: unknown) => {
          failure = e instanceof Error ? e.message : String(e);
          throw e;
        },
      ),
    failure: () => failure,
    dispose: () => {
      if (disposed) return;
      disposed = true;
      void notices?.dispose();
      release();
    },
  };
}

// The module's view of an output port as "Show output" opens it, again and again the same
// view node (made and linked when there is none, kept with the package): run over an open
// output; over an output not open (its node not run yet, or configured since) it is not run,
// which would run the node for it: it opens with the view's own word on why it shows nothing
// (noInput: its check's "No input data set defined" over the port as it stands), and the
// output's opening runs it. outputOpen: whether the output is open now; open(run): the view
// node's engine, run or not.
export async function keptOutputView(
  notices: OutputNotices | null,
  outputOpen: () => Promise<boolean>,
  open: (run: boolean) => Promise<ObjectProxy>,
  noInput: () => Promise<string | null>,
): Promise<PortView> {
  let engine: ObjectProxy;
  let made: ObjectProxy | null = null;
  let failure: string | null = null;
  try {
    if (await outputOpen()) engine = await open(true);
    else {
      engine = made = await open(false);
      failure = await noInput();
    }
  } catch (e) {
    made?.$dispose();
    void notices?.dispose();
    throw e;
  }
  const follow = outputFollow(
    notices,
    async () => {
      if (!(await outputOpen())) return false;
      (await open(true)).$dispose();
      return true;
    },
    () => engine.$dispose(),
    failure,
  );
  return { engine, ...follow };
}

function portKey(node: string, port: string): string {
  return `${node}\u0000${port}`;
}

// Where a model's workflow lies: a module of the package (its item), or the inner model of a
// supernode, reached through the workflow that holds the supernode.
export type ModelUnitSource = IQZModelUnitItem_Proxy | { readonly inner: () => Promise<IQZModelUnit_Proxy | null> };

// Above every record id: asks the session's log where it stands without reading a record.
const MaxRecordId = 0x7fffffffffffffffn;

export class ProxyWorkflowModel implements WorkflowModel {
  onViewMessages: ((messages: RunMessage[]) => void) | null = null;
  private workflow: IQZModelWorkFlow_Proxy | null = null;
  private readonly nodes = new Map<string, IQZModelNode_Proxy>();
  private readonly inputPorts = new Map<string, IQZWorkFlowInputPort_Proxy>();
  private readonly outputPorts = new Map<string, IQZWorkFlowOutputPort_Proxy>();
  private readonly links = new Map<string, IQZModelNodeLink_Proxy>();
  private readonly kinds = new Map<string, IQZModelComponentVendor_Proxy>();

  // pollMs: how often a run's end and progress are asked for; sleep stands in for a timer in
  // the tests.
  // flow: the module's workflow, or the workflow of its connections (whose palette offers the
  // connection kinds only).
  constructor(
    private readonly unit: ModelUnitSource,
    private readonly pollMs = 250,
    private readonly sleep: (ms: number) => Promise<void> = (ms) => new Promise((r) => setTimeout(r, ms)),
    private readonly flow: "workflow" | "connections" = "workflow",
  ) {
    if (flow === "workflow") this.addConnectionReference = (guid, x, y) => this.referToConnection(guid, x, y);
  }

  // The model unit of the workflow: the module's, or the supernode's inner one.
  private async modelUnit(): Promise<IQZModelUnit_Proxy | null> {
    if ("inner" in this.unit) return this.unit.inner();
    const module = await this.unit.get_ModelUnit();
    return module ? module.$queryInterface(IQZModelUnit_Proxy) : null;
  }

  // The workflow of a supernode of this workflow (its inner model's), as a model of its own
  // that reaches the supernode through this one.
  inner(nodeId: string): ProxyWorkflowModel {
    return new ProxyWorkflowModel(
      {
        inner: async () => {
          if (!this.nodes.has(nodeId)) await this.read();
          const component = await this.node(nodeId).get_Component();
          const engine = component ? await component.get_Engine() : null;
          const generic = engine ? await engine.$queryInterface(IQZModelGenericComponentEngine_Proxy) : null;
          const model = generic ? await generic.get_Model() : null;
          if (!model) throw new Error(WorkflowModelTexts.noInnerWorkflow);
          return model;
        },
      },
      this.pollMs,
      this.sleep,
    );
  }

  private async open(): Promise<IQZModelWorkFlow_Proxy> {
    if (this.workflow) return this.workflow;
    if ("inner" in this.unit) {
      const unit = await this.unit.inner();
      const inner = unit ? await unit.get_WorkFlow() : null;
      if (!inner) throw new Error(WorkflowModelTexts.noWorkflow);
      this.workflow = inner;
      return inner;
    }
    const module = await this.unit.get_ModelUnit();
    const unit = module && this.flow === "connections" ? await module.$queryInterface(IQZModelUnit_Proxy) : null;
    const packageWorkflow = !module ? null : this.flow === "connections" ? (unit ? await unit.get_Connections() : null) : await module.get_WorkFlow();
    const workflow = packageWorkflow ? await packageWorkflow.$queryInterface(IQZModelWorkFlow_Proxy) : null;
    if (!workflow) throw new Error(WorkflowModelTexts.noWorkflow);
    this.workflow = workflow;
    return workflow;
  }

  private node(id: string): IQZModelNode_Proxy {
    const n = this.nodes.get(id);
    if (!n) throw new Error(`Node ${id} not found`);
    return n;
  }

  // The names and GUIDs of a port collection's ports, each port remembered under its node.
  private async readPorts<P extends IQZWorkFlowPort_Proxy>(
    nodeId: string,
    ports: { get_Count(): Promise<number>; getItem(i: number): Promise<P | null> } | null,
    into: Map<string, P>,
  ): Promise<{ names: string[]; guids: string[] }> {
    const names: string[] = [];
    const guids: string[] = [];
    const count = ports ? await ports.get_Count() : 0;
    for (let i = 0; i < count; ++i) {
      const port = await ports!.getItem(i);
      if (!port) continue;
      const [name, guid] = await Promise.all([port.get_Name(), port.get_Guid()]);
      names.push(portId(name, guid));
      guids.push(guid);
      into.set(portKey(nodeId, portId(name, guid)), port);
    }
    return { names, guids };
  }

  // What the canvas shows of a node added (remembering it and its ports); a node without a
  // position is placed by its index.
  private async nodeInfo(node: IQZModelNode_Proxy, index: number): Promise<WorkflowNodeInfo> {
    const id = await node.get_GlobalNodeID();
    const position = await node.$queryInterface(IQZModelNodePosition_Proxy);
    const graphNode = await node.$queryInterface(IQZWorkFlowNode_Proxy);
    this.nodes.set(id, node);
    const none = { names: [], guids: [] };
    const inputs = graphNode ? await this.readPorts(id, await graphNode.get_InputPorts(), this.inputPorts) : none;
    const outputs = graphNode ? await this.readPorts(id, await graphNode.get_OutputPorts(), this.outputPorts) : none;
    const names = graphNode ? [await graphNode.get_Name(), await graphNode.get_Guid()].filter((n) => n !== "" && n !== id) : [];
    const vendor = await node.get_Vendor().catch(() => null);
    const info = vendor ? await vendor.$queryInterface(IQZInterfaceInfo_Proxy) : null;
    const metadata = await node.get_VendorMetadata().catch(() => null);
    const kind = info
      ? this.kindOf(
          await info.get_Guid(),
          metadata ? await metadata.get_IsDerivedVendor() : false,
          metadata ? await metadata.get_OriginalVendorGuid() : "",
          info,
        )
      : undefined;
    return {
      id,
      caption: await node.get_DisplayName(),
      names,
      x: position ? await position.get_Left() : 40 + index * 160,
      y: position ? await position.get_Top() : 40,
      state: nodeStateName(await node.get_Status()),
      inputs: inputs.names,
      outputs: outputs.names,
      inputGuids: inputs.guids,
      outputGuids: outputs.guids,
      ...(kind ? { kind } : {}),
    };
  }

  // The kinds met, one description each (the icons registry keeps its answers on them), with
  // the type information of their vendors.
  private readonly kindDescriptions = new Map<string, VendorDescription>();
  private readonly kindInfos = new Map<string, IQZInterfaceInfo_Proxy>();
  private kindOf(guid: string, derived: boolean, originalGuid: string, info: IQZInterfaceInfo_Proxy | null): VendorDescription {
    const key = `${guid}|${derived ? originalGuid : ""}`;
    let kind = this.kindDescriptions.get(key);
    if (!kind) {
      kind = derived ? { guid, derived, originalGuid } : { guid };
      this.kindDescriptions.set(key, kind);
    }
    if (info && !this.kindInfos.has(guid)) this.kindInfos.set(guid, info);
    return kind;
  }

  // A kind's type: its vendor's type information and its parents.
  kindType(guid: string): TypeDescription | null {
    const info = this.kindInfos.get(guid);
    return info ? typeOf(info, guid) : null;
  }

  // The model's first reading while it is under way: a reading asked meanwhile takes its answer
  // (null: none under way). A package opened at a workflow's address has the canvas and the
  // navigation tree read the same workflow at once, and the page decodes a large workflow's
  // reply as long as the server takes to make it. Only the first, and only until an edit: a
  // later reading may follow an edit, which one under way could miss.
  private firstReading: Promise<{ nodes: WorkflowNodeInfo[]; links: WorkflowLinkInfo[] }> | null = null;
  private readBefore = false;
  // The first reading started ahead of its reader (readAhead), kept for the next reading asked.
  private aheadReading: Promise<{ nodes: WorkflowNodeInfo[]; links: WorkflowLinkInfo[] }> | null = null;
  private edited(): void {
    this.firstReading = null;
    this.aheadReading = null;
    this.readBefore = true;
  }

  // Answers once the reading has asked for the nodes and the links (or has ended): the server
  // makes their replies from then on, while the page does other work.
  readAhead(): Promise<void> {
    if (this.readBefore) return Promise.resolve();
    let asked: () => void = () => undefined;
    const sent = new Promise<void>((resolve) => (asked = resolve));
    const reading = this.readFirst(asked);
    // Its failure is the reader's, raised where the reading is taken.
    const ended = reading.then(
      () => undefined,
      () => undefined,
    );
    this.aheadReading = reading;
    return Promise.race([sent, ended]);
  }

  // Reads the workflow in two exchanges, asked for at once: the nodes with their ports and
  // kinds, and the links with their ends.
  read(): Promise<{ nodes: WorkflowNodeInfo[]; links: WorkflowLinkInfo[] }> {
    const ahead = this.aheadReading;
    if (ahead) {
      this.aheadReading = null;
      return ahead;
    }
    if (this.firstReading) return this.firstReading;
    if (this.readBefore) return this.readWorkflow();
    return this.readFirst();
  }

  private readFirst(asked?: () => void): Promise<{ nodes: WorkflowNodeInfo[]; links: WorkflowLinkInfo[] }> {
    this.readBefore = true;
    const reading = this.readWorkflow(asked).finally(() => {
      if (this.firstReading === reading) this.firstReading = null;
    });
    this.firstReading = reading;
    return reading;
  }

  // `asked` is told once the nodes' and the links' values are asked for.
  private async readWorkflow(asked?: () => void): Promise<{ nodes: WorkflowNodeInfo[]; links: WorkflowLinkInfo[] }> {
    const workflow = await this.open();
    // The links are asked for with the nodes: the server makes their reply while the page reads
    // the nodes' (an error of theirs is raised where they are taken, below).
    const nodeList = workflow.get_Nodes();
    const linkList = workflow.get_Links();
    const linkReading = linkList.then((links) => (links ? getPropertyValues(links, LinkSelectors) : null));
    linkReading.catch(() => undefined);
    const list = await nodeList;
    // Read beside the known nodes, which the calls made meanwhile still find; only nodes known
    // before the reading are forgotten when it did not find them (a node added meanwhile stays).
    const known = new Set(this.nodes.keys());
    const knownLinks = new Set(this.links.keys());
    const seen = new Set<string>();
    const nodes: WorkflowNodeInfo[] = [];
    const nodeReading = list ? getPropertyValues(list, NodeSelectors) : null;
    // The links' values are asked for by the callback taken before this one.
    if (asked) void linkList.then(asked, asked);
    const [nodeValues] = (nodeReading ? await nodeReading : null) ?? [null];
    const nodeItems = (nodeValues as ItemValues | null)?.items ?? [];
    nodeItems.forEach((v, i) => {
      const values = v as unknown[] | null;
      if (!values) return;
      const [id, caption, status, name, guid, node, position, inputs, outputs, vendor, metadata] = values as [
        string,
        string,
        number,
        string,
        string,
        IQZModelNode_Proxy | null,
        [number, number] | null,
        [ItemValues] | null,
        [ItemValues] | null,
        [[string] | null] | null,
        [boolean, string] | null,
      ];
      if (!node) return;
      this.nodes.set(id, node);
      seen.add(id);
      const ports = (side: [ItemValues] | null, into: Map<string, IQZWorkFlowPort_Proxy>) => {
        const names: string[] = [];
        const guids: string[] = [];
        for (const p of side?.[0]?.items ?? []) {
          const [portName, portGuid, port] = p as [string, string, IQZWorkFlowPort_Proxy | null];
          if (!port) continue;
          names.push(portId(portName, portGuid));
          guids.push(portGuid);
          into.set(portKey(id, portId(portName, portGuid)), port);
        }
        return { names, guids };
      };
      const ins = ports(inputs, this.inputPorts as Map<string, IQZWorkFlowPort_Proxy>);
      const outs = ports(outputs, this.outputPorts as Map<string, IQZWorkFlowPort_Proxy>);
      const vendorGuid = vendor?.[0]?.[0];
      const kind = vendorGuid ? this.kindOf(vendorGuid, metadata?.[0] ?? false, metadata?.[1] ?? "", null) : undefined;
      nodes.push({
        id,
        caption,
        names: [name, guid].filter((n) => n !== "" && n !== id),
        x: position ? position[0] : 40 + i * 160,
        y: position ? position[1] : 40,
        state: nodeStateName(status),
        inputs: ins.names,
        outputs: outs.names,
        inputGuids: ins.guids,
        outputGuids: outs.guids,
        ...(kind ? { kind } : {}),
      });
    });
    const gone = (id: string) => known.has(id) && !seen.has(id);
    for (const id of [...this.nodes.keys()]) if (gone(id)) this.nodes.delete(id);
    for (const ports of [this.inputPorts, this.outputPorts])
      for (const key of [...ports.keys()]) if (gone(key.split("\u0000")[0]!)) ports.delete(key);
    const links: WorkflowLinkInfo[] = [];
    const [linkValues] = (await linkReading) ?? [null];
    const found = new Map<string, IQZModelNodeLink_Proxy>();
    for (const v of (linkValues as ItemValues | null)?.items ?? []) {
      const [id, link, source, target] = (v ?? []) as [string, IQZModelNodeLink_Proxy | null, PortEndValues | null, PortEndValues | null];
      const from = portEndOf(source);
      const to = portEndOf(target);
      if (!link || !from || !to) continue;
      found.set(id, link);
      links.push({ id, source: from.node, sourcePort: from.port, target: to.node, targetPort: to.port });
    }
    // A link made meanwhile stays, as a node added meanwhile does.
    for (const id of [...this.links.keys()]) if (knownLinks.has(id) && !found.has(id)) this.links.delete(id);
    for (const [id, link] of found) this.links.set(id, link);
    return { nodes, links };
  }

  async vendors(): Promise<PaletteVendor[]> {
    const { palette, vendors } = await readModuleVendors(await this.open());
    this.kinds.clear();
    for (const [guid, vendor] of vendors) this.kinds.set(guid, vendor);
    return this.flow === "connections" ? connectionKinds(palette) : palette;
  }

  // A new node of a kind the palette listed, placed at (x, y); the add is one undo step.
  async addNode(vendorGuid: string, x: number, y: number): Promise<WorkflowNodeInfo> {
    this.edited();
    const vendor = this.kinds.get(vendorGuid);
    if (!vendor) throw new Error(WorkflowModelTexts.kindNotFound(vendorGuid));
    const list = await (await this.open()).get_Nodes();
    const node = list ? await list.AddModelNode(vendor, true) : null;
    if (!node) throw new Error(WorkflowModelTexts.notAdded);
    const position = await node.$queryInterface(IQZModelNodePosition_Proxy);
    if (position) await position.SetPosition(x, y);
    return this.nodeInfo(node, this.nodes.size);
  }

  // Only the module's workflow takes references to its connections (see WorkflowModel).
  readonly addConnectionReference?: (connectionGuid: string, x: number, y: number) => Promise<WorkflowNodeInfo>;

  private async referToConnection(connectionGuid: string, x: number, y: number): Promise<WorkflowNodeInfo> {
    this.edited();
    const workflow = await this.open();
    // The proxies of the way to the connection are let go again; the new node's is kept.
    const held: { $dispose(): void }[] = [];
    const keep = <T extends { $dispose(): void } | null>(p: T): T => {
      if (p) held.push(p);
      return p;
    };
    try {
      const unit = keep(await this.modelUnit());
      const list = unit ? keep(await unit.get_Connections()) : null;
      const connections = list ? keep(await list.$queryInterface(IQZModelConnectionWorkFlow_Proxy)) : null;
      const nodes = connections ? keep(await connections.get_Nodes()) : null;
      const count = nodes ? await nodes.get_Count() : 0;
      let connection: IQZModelConnectionNode_Proxy | null = null;
      for (let i = 0; i < count && !connection; ++i) {
        const n = keep(await nodes!.getItem(i));
        if (n && (await n.get_GlobalNodeID()).toUpperCase() === connectionGuid.toUpperCase()) connection = n;
      }
      if (!connections || !connection) throw new Error(WorkflowModelTexts.connectionNotFound(connectionGuid));
      const node = await connections.CreateConnectionReferenceNode(workflow, connection, true);
      if (!node) throw new Error(WorkflowModelTexts.notAdded);
      const position = await node.$queryInterface(IQZModelNodePosition_Proxy);
      if (position) await position.SetPosition(x, y);
      return await this.nodeInfo(node, this.nodes.size);
    } finally {
      for (const p of held) p.$dispose();
    }
  }

  async moveNode(id: string, x: number, y: number): Promise<void> {
    this.edited();
    const position = await this.node(id).$queryInterface(IQZModelNodePosition_Proxy);
    if (position) await position.SetPosition(x, y);
  }

  async link(source: string, sourcePort: string, target: string, targetPort: string): Promise<WorkflowLinkInfo> {
    this.edited();
    const from = this.outputPorts.get(portKey(source, sourcePort));
    if (!from) throw new Error(WorkflowModelTexts.portNotFound(source, sourcePort));
    const to = this.inputPorts.get(portKey(target, targetPort));
    if (!to) throw new Error(WorkflowModelTexts.portNotFound(target, targetPort));
    const links = await (await this.open()).get_Links();
    const link = links ? await links.get_Add() : null;
    if (!links || !link) throw new Error(WorkflowModelTexts.noWorkflow);
    try {
      await link.set_SourcePort(from);
      await link.set_TargetPort(to);
    } catch (e) {
      await links.DeleteModelNodeLink(link);
      throw e;
    }
    const id = await link.get_Guid();
    this.links.set(id, link);
    return { id, source, sourcePort, target, targetPort };
  }

  // The run keeps its cancellation cookie until it has ended: the cookie's release cancels the
  // run, so a cookie left to the garbage collector would end a long run half-way.
  async run(): Promise<WorkflowRun> {
    this.edited();
    const workflow = await this.open();
    // Where the session's log stood when the run began: the run's messages are those logged
    // after it, read while the run is under way and when it has ended, each record once.
    const log = await this.sessionLog();
    const logMark = log ? await log.GetRecords(MaxRecordId).then((r) => r.LastId, () => null) : null;
    const logged = log && logMark !== null ? new SessionLogReader((from) => log.GetRecords(from).then((r) => r.Result), logMark) : null;
    const { Cookie: cookie, Result: item } = await workflow.ActivateAllCancellable(ProcessingModeExecute, ActivateModeAsynchronous);
    if (!item) {
      cookie?.$dispose();
      throw new Error(WorkflowModelTexts.noWorkflow);
    }
    // The cookie's owner is the run's process: it cancels and reports the progress.
    const owner = cookie ? await cookie.get_Owner() : null;
    const process = owner ? await owner.$queryInterface(IQZProgressTrackerProcessInfo_Proxy) : null;
    // A cancelled run ends without an error: its process's status tells the cancel.
    const ended = (async (): Promise<RunOutcome> => {
      try {
        while (!(await item.get_Finished())) await this.sleep(this.pollMs);
        if (await item.get_Failed()) await item.RaiseException();
        const status = process ? await process.GetStatus() : null;
        return status === ProcessExplicitCanceled || status === ProcessParentCanceled ? "cancelled" : "completed";
      } finally {
        // Over: its release cancels nothing any more.
        cookie?.$dispose();
      }
    })();
    return {
      ended,
      progress: async (): Promise<RunProgress> => {
        if (!process) return { percent: 0, text: "" };
        const { percent, statusText } = await process.GetStatusEx();
        return { percent, text: statusText };
      },
      cancel: async () => {
        if (owner) await owner.Cancel();
      },
      processes: () => this.sessionProcesses(),
      nodes: () => this.runNodes(owner),
      nodeErrors: () => this.nodeErrors(owner),
      logged: () => (logged ? logged.next() : Promise.resolve([])),
      messages: (error) => this.runMessages(owner, error, logged),
    };
  }

  // The session's log (in the workflow's scope), looked up once; null when the server keeps none.
  private sessionLogLookup: Promise<IQZSessionLog_Proxy | null> | null = null;
  private sessionLog(): Promise<IQZSessionLog_Proxy | null> {
    this.sessionLogLookup ??= this.findInScope(IQZSessionLog_GUID).then(
      (o) => (o ? o.$queryInterface(IQZSessionLog_Proxy) : null),
      () => null,
    );
    return this.sessionLogLookup;
  }

  // The events, warnings and errors the session's work logged since the run's last reading of
  // its log, each with the node it is about; none when the log cannot be read.
  private async loggedSince(logged: SessionLogReader | null): Promise<RunMessage[]> {
    return logged ? logged.next().catch(() => []) : [];
  }

  // The messages of an ended run: each node that failed in it with its error at the time its
  // process ended. The run raises the error of the first node that failed, typed as the server
  // typed it (an error, a warning or a hint) with the items of an aggregate and its inner
  // errors: those are the messages of that node. An error of the run that no node's is comes
  // with no node, at the time it was read.
  // With them, what the session's work logged during the run that the readings while it was
  // under way left (runs that overlap both show a record, the console keeps it once).
  private async runMessages(owner: IQZCancellable_Proxy | null, error: unknown, logged: SessionLogReader | null): Promise<RunMessage[]> {
    const raised = errorMessages(error);
    let placed = raised.length === 0;
    const messages: RunMessage[] = [];
    for (const child of await this.nodeProcesses(owner)) {
      if ((await child.GetStatus()) !== ProcessError) continue;
      const { message, Result: found } = await child.GetErrorDetails(false);
      if (!found) continue;
      const target = await child.get_Target();
      const node = target ? await target.$queryInterface(IQZModelNode_Proxy) : null;
      const name = node ? await node.get_DisplayName() : await child.get_Caption();
      const { finishTime } = await child.GetStatusDetailed();
      const time = finishTime > 0 ? fromDateTime(finishTime) : new Date();
      if (!placed && raised[0]!.text === message) {
        placed = true;
        for (const r of raised) messages.push({ kind: r.kind, node: name, time, text: r.text });
      } else {
        messages.push({ kind: "error", node: name, time, text: message });
      }
    }
    if (!placed) {
      const time = new Date();
      for (const r of raised) messages.push({ kind: r.kind, node: "", time, text: r.text });
    }
    return byTime([...(await this.runOutput(owner)), ...(await this.loggedSince(logged)), ...messages]);
  }

  // The lines the programs of a run's Program Execution nodes wrote, with their nodes and the
  // times they came. A node whose lines cannot be read adds none.
  private async runOutput(owner: IQZCancellable_Proxy | null): Promise<RunMessage[]> {
    const lines: RunMessage[] = [];
    for (const child of await this.nodeProcesses(owner)) {
      try {
        const target = await child.get_Target();
        const node = target ? await target.$queryInterface(IQZModelNode_Proxy) : null;
        const component = node ? await node.get_Component() : null;
        const engine = component ? await component.get_Engine() : null;
        const exec = engine ? await engine.$queryInterface(IQZExecCmdEngine_Proxy) : null;
        if (!node || !exec) continue;
        lines.push(...programOutput(await node.get_DisplayName(), await exec.get_OutputLines()));
      } catch {
        continue;
      }
    }
    return lines;
  }

  // The processes of a run's nodes: the run's process has one for each node it runs (its
  // target the node).
  private async nodeProcesses(owner: IQZCancellable_Proxy | null): Promise<IQZProgressTrackerProcessControl_Proxy[]> {
    const control = owner ? await owner.$queryInterface(IQZProgressTrackerProcessControl_Proxy) : null;
    const list = control ? await control.GetChildProcessControlList() : null;
    const count = list ? await list.get_Count() : 0;
    const children: IQZProgressTrackerProcessControl_Proxy[] = [];
    for (let i = 0; i < count; ++i) {
      const child = await list!.getItem(i);
      if (child) children.push(child);
    }
    return children;
  }

  // The nodes of a run under way, with their progress and status text, each with the id of
  // the node it runs (the canvas's lights show their percentages by it).
  private async runNodes(owner: IQZCancellable_Proxy | null): Promise<SessionProcess[]> {
    const nodes: SessionProcess[] = [];
    for (const child of await this.nodeProcesses(owner)) {
      const { percent, statusText, Result: status } = await child.GetStatusEx();
      if (status >= ProcessCompleted) continue;
      const target = await child.get_Target();
      const node = target ? await target.$queryInterface(IQZModelNode_Proxy) : null;
      const nodeId = node ? await node.get_GlobalNodeID() : "";
      nodes.push({ caption: await child.get_Caption(), percent, text: statusText, ...(nodeId ? { nodeId } : {}) });
    }
    return nodes;
  }

  // The errors of the nodes that failed in a run: each node's process keeps its own error.
  private async nodeErrors(owner: IQZCancellable_Proxy | null): Promise<Map<string, string>> {
    const errors = new Map<string, string>();
    for (const child of await this.nodeProcesses(owner)) {
      if ((await child.GetStatus()) !== ProcessError) continue;
      const target = await child.get_Target();
      const node = target ? await target.$queryInterface(IQZModelNode_Proxy) : null;
      if (!node) continue;
      const { message, Result: found } = await child.GetErrorDetails(false);
      if (found) errors.set(await node.get_GlobalNodeID(), message);
    }
    return errors;
  }

  // An object of the workflow's interface scope (and the scopes around it: the package's, the
  // session's, the server's) by its interface's GUID.
  private async findInScope(guid: string) {
    const container = await (await this.open()).$queryInterface(IQZInterfacesScopeContainer_Proxy);
    const scope = container ? await container.get_Scope() : null;
    const found = scope ? await scope.FindObject(guid) : null;
    return found?.Result && found.obj ? found.obj : null;
  }

  // The server's enumeration descriptions (the captions of enumerated settings), asked for once.
  private enumService: Promise<IQZEnumTypeInfoService_Proxy | null> | null = null;
  enumTypes(): Promise<IQZEnumTypeInfoService_Proxy | null> {
    this.enumService ??= this.findInScope(IQZEnumTypeInfoService_GUID).then((o) => (o ? o.$queryInterface(IQZEnumTypeInfoService_Proxy) : null));
    return this.enumService;
  }

  // The processes under way in the session's progress tracker, found in the workflow's
  // interface scope (none without a tracker there).
  async sessionProcesses(): Promise<SessionProcess[]> {
    const found = await this.findInScope(IQZProgressTracker_GUID);
    const tracker = found ? await found.$queryInterface(IQZProgressTracker_Proxy) : null;
    const list = tracker ? await tracker.GetActiveProcessControlList() : null;
    const count = list ? await list.get_Count() : 0;
    const processes: SessionProcess[] = [];
    for (let i = 0; i < count; ++i) {
      const process = await list!.getItem(i);
      if (!process) continue;
      const { percent, statusText } = await process.GetStatusEx();
      processes.push({ caption: await process.get_Caption(), percent, text: statusText });
    }
    return processes;
  }

  async outputTable(nodeId: string, port: string): Promise<OutputTable | null> {
    const graphPort = this.outputPorts.get(portKey(nodeId, port));
    if (!graphPort) throw new Error(WorkflowModelTexts.portNotFound(nodeId, port));
    const modelPort = await graphPort.$queryInterface(IQZModelNodeOutputPort_Proxy);
    const output = modelPort ? await modelPort.get_Output() : null;
    const source = output ? await output.$queryInterface(IQZDataSource_Proxy) : null;
    if (!source || !DataSourceRpcCached.supported(source)) return null;
    const columns = await source.get_Columns();
    const count = columns ? await columns.get_Count() : 0;
    const columnNames: string[] = [];
    for (let i = 0; i < count; ++i) {
      const column = await columns!.getItem(i);
      columnNames.push(column ? await column.get_Name() : "");
    }
    return { cache: new DataSourceRpcCached(source), columnNames };
  }

  // The view of an output port: the module's view node of the view kind linked to the port
  // (made and linked when there is none yet; it is saved with the package), run, and its
  // engine, which the viewer registered for the kind shows.
  async openOutputView(nodeId: string, port: string, vendorGuid: string): Promise<ObjectProxy> {
    const graphPort = this.outputPorts.get(portKey(nodeId, port));
    if (!graphPort) throw new Error(WorkflowModelTexts.portNotFound(nodeId, port));
    return this.openViewOf(nodeId, graphPort, vendorGuid);
  }

  // The view of a node itself (a view whose input refers to the node, such as the duplicates
  // view): linked to the node's service port that gives its component.
  async openNodeView(nodeId: string, vendorGuid: string): Promise<ObjectProxy> {
    const services = await this.node(nodeId).get_ServiceOutputPorts();
    const port = services ? await services.ItemByName(ComponentServicePort) : null;
    const graphPort = port ? await port.$queryInterface(IQZWorkFlowOutputPort_Proxy) : null;
    if (!graphPort) throw new Error(WorkflowModelTexts.portNotFound(nodeId, ComponentServicePort));
    return this.openViewOf(nodeId, graphPort, vendorGuid);
  }

  // Whether the view of the kind may have the node itself as its input: the constraints of
  // every input of the kind (for the duplicates view, that the node's engine offers the
  // interface the view reads) asked of the node's component port, as linking them checks them.
  async offersNodeView(nodeId: string, vendorGuid: string): Promise<boolean> {
    const vendor = await this.kindVendor(vendorGuid);
    if (!vendor) return false;
    const services = await this.node(nodeId).get_ServiceOutputPorts();
    const port = services ? await services.ItemByName(ComponentServicePort) : null;
    const modelPort = port ? await port.$queryInterface(IQZModelNodeOutputPort_Proxy) : null;
    const socket = modelPort ? await modelPort.get_Socket() : null;
    const defs = await vendor.get_InputSocketDefs();
    try {
      return await viewInputsTake(defs, socket, ConnectLinkMode);
    } finally {
      for (const proxy of [defs, socket, modelPort]) proxy?.$dispose();
    }
  }

  // The module's view of the kind linked to the port as "Show output" opens it, with how it
  // follows the port's output (keptOutputView): the same view node each time, so that what
  // the user sets in it is saved with the package.
  async showOutputView(nodeId: string, port: string, vendorGuid: string): Promise<PortView> {
    const graphPort = this.outputPorts.get(portKey(nodeId, port));
    if (!graphPort) throw new Error(WorkflowModelTexts.portNotFound(nodeId, port));
    const watched = await this.outputNotices(graphPort).catch(() => null);
    // A port without output yet is not open; a table or a tree is open when it is active
    // (a tree port's output is there before its node runs); any other output is.
    const outputOpen = async () => {
      if (watched) return watched.active();
      const modelPort = await graphPort.$queryInterface(IQZModelNodeOutputPort_Proxy);
      return !!(modelPort && (await modelPort.get_Output()));
    };
    return keptOutputView(
      watched?.notices ?? null,
      outputOpen,
      (run) => this.openViewOf(nodeId, graphPort, vendorGuid, run),
      () => this.portViewCheck(graphPort, vendorGuid),
    );
  }

  // What a view of the kind says of the port's output as it stands (the views' port view, run
  // once over it: a table not open is no input): the text of its refusal, null when it runs.
  private async portViewCheck(graphPort: IQZWorkFlowOutputPort_Proxy, vendorGuid: string): Promise<string | null> {
    const portViews = await (await this.moduleViews()).$queryInterface(IQZModelPortViews_Proxy);
    const modelPort = await graphPort.$queryInterface(IQZModelNodeOutputPort_Proxy);
    const view = portViews && modelPort ? await portViews.OpenPortView(modelPort, vendorGuid) : null;
    if (!view) return null;
    try {
      await view.Refresh();
      return null;
    } catch (e) {
      return e instanceof Error ? e.message : String(e);
    } finally {
      view.$dispose();
    }
  }

  // The change notices of a port's output (its data and its state) and whether it is active:
  // of a table, a block cache of it that reads nothing, only subscribed; of a tree, its own
  // notices; null for an output that is neither.
  private async outputNotices(graphPort: IQZWorkFlowOutputPort_Proxy): Promise<{ notices: OutputNotices; active: () => Promise<boolean> } | null> {
    const modelPort = await graphPort.$queryInterface(IQZModelNodeOutputPort_Proxy);
    const output = modelPort ? await modelPort.get_Output() : null;
    const tree = output ? await output.$queryInterface(IQZDataTree_Proxy) : null;
    if (tree) return { notices: await watchDataTree(tree), active: () => tree.get_Active() };
    const source = output ? await output.$queryInterface(IQZDataSource_Proxy) : null;
    if (!source || !DataSourceRpcCached.supported(source)) return null;
    const cache = new DataSourceRpcCached(source);
    try {
      await cache.watch();
    } catch (e) {
      void cache.dispose();
      throw e;
    }
    return { notices: cache, active: () => new IQZDataSource_Proxy(cache.source.$state).get_Active() };
  }

  // The module's views and their view node of the kind linked to a node's port (null: none).
  private async moduleViews(): Promise<IQZModelViews_Proxy> {
    const unit = await this.modelUnit();
    const flow = unit ? await unit.get_ModelViews() : null;
    const views = flow ? await flow.$queryInterface(IQZModelViews_Proxy) : null;
    if (!views) throw new Error(WorkflowModelTexts.noWorkflow);
    return views;
  }

  private async keptView(nodeId: string, port: string, vendorGuid: string): Promise<{ views: IQZModelViews_Proxy; viewNode: IQZModelNode_Proxy | null }> {
    const views = await this.moduleViews();
    const wanted = normalGuid(vendorGuid);
    for (const link of await views.GetLinksByModelNode(this.node(nodeId))) {
      const source = link ? await link.get_SourcePort() : null;
      if (!source || (await source.get_Name()) !== port) continue;
      const candidate = await link!.get_ModelViewNode();
      const vendor = candidate ? await candidate.get_Vendor().catch(() => null) : null;
      const info = vendor ? await vendor.$queryInterface(IQZInterfaceInfo_Proxy) : null;
      if (candidate && info && normalGuid(await info.get_Guid()) === wanted) return { views, viewNode: candidate };
    }
    return { views, viewNode: null };
  }

  // run: the view node is run (a view node made now that cannot run on the port is not kept);
  // else only made and linked when there is none.
  private async openViewOf(nodeId: string, graphPort: IQZWorkFlowOutputPort_Proxy, vendorGuid: string, run = true): Promise<ObjectProxy> {
    const port = await graphPort.get_Name();
    const kept = await this.keptView(nodeId, port, vendorGuid);
    const views = kept.views;
    let viewNode = kept.viewNode;
    let madeNow: { DeleteWorkFlowNode(node: object | null): Promise<void> } | null = null;
    if (!viewNode) {
      const vendor = await this.kindVendor(vendorGuid);
      if (!vendor) throw new Error(WorkflowModelTexts.kindNotFound(vendorGuid));
      const nodes = await views.get_Nodes();
      const made = nodes ? await nodes.AddModelNodeByVendor(vendor, true) : null;
      try {
        const graphNode = made ? await made.$queryInterface(IQZWorkFlowNode_Proxy) : null;
        const inputs = graphNode ? await graphNode.get_InputPorts() : null;
        const input = inputs ? await inputs.getItem(0) : null;
        const links = await views.get_Links();
        const link = links ? await links.get_Add() : null;
        if (!made || !input || !link) throw new Error(WorkflowModelTexts.notAdded);
        await link.set_SourcePort(graphPort);
        await link.set_TargetPort(input);
      } catch (e) {
        // A view the port cannot feed is not kept.
        if (made && nodes) await nodes.DeleteWorkFlowNode(made).catch(() => undefined);
        throw e;
      }
      viewNode = made;
      madeNow = nodes;
    }
    if (!run) return this.viewEngine(viewNode);
    try {
      await this.runViewNode(viewNode);
    } catch (e) {
      // A view made now that cannot run on the port (a kind the node cannot feed) is not kept.
      if (madeNow) await madeNow.DeleteWorkFlowNode(viewNode).catch(() => undefined);
      throw e;
    }
    return this.viewEngine(viewNode);
  }

  // Runs a view node of the module's views to its end (what its run logged goes to the
  // console); rejects with the run's error.
  private async runViewNode(viewNode: IQZModelNode_Proxy): Promise<void> {
    // What the view's run logs goes to the console: the session's log read from where it stood.
    const log = this.onViewMessages ? await this.sessionLog() : null;
    const logMark = log ? await log.GetRecords(MaxRecordId).then((r) => r.LastId, () => null) : null;
    const logged = log && logMark !== null ? new SessionLogReader((from) => log.GetRecords(from).then((r) => r.Result), logMark) : null;
    const { Cookie: cookie, Result: item } = await viewNode.ActivateCancellable(ProcessingModeExecute, ActivateModeAsynchronous);
    try {
      if (item) {
        while (!(await item.get_Finished())) await this.sleep(this.pollMs);
        if (await item.get_Failed()) await item.RaiseException();
      }
    } finally {
      cookie?.$dispose();
      if (logged) {
        const messages = await logged.next().catch(() => []);
        if (messages.length > 0) this.onViewMessages?.(messages);
      }
    }
  }

  // The vendor of the kind of that GUID among the module's kinds (undefined: none).
  private async kindVendor(vendorGuid: string): Promise<IQZModelComponentVendor_Proxy | undefined> {
    if (this.kinds.size === 0) await this.vendors();
    const wanted = normalGuid(vendorGuid);
    return [...this.kinds].find(([guid]) => normalGuid(guid) === wanted)?.[1];
  }

  async viewKind(vendorGuid: string): Promise<ObjectProxy | null> {
    return (await this.kindVendor(vendorGuid)) ?? null;
  }

  async modelViewNode(viewId: string): Promise<IQZModelNode_Proxy | null> {
    const views = await this.moduleViews();
    const list = await views.get_Nodes();
    const count = list ? await list.get_Count() : 0;
    for (let i = 0; i < count; ++i) {
      const node = await list!.getItem(i);
      if (node && (await node.get_GlobalNodeID()) === viewId) return node;
    }
    return null;
  }

  async openModelView(viewId: string): Promise<ModelView | null> {
    const node = await this.modelViewNode(viewId);
    if (!node) return null;
    const vendor = await node.get_Vendor();
    if (!vendor) throw new Error(WorkflowModelTexts.notAdded);
    await this.runViewNode(node);
    return { engine: await this.viewEngine(node), vendor };
  }

  private async viewEngine(viewNode: IQZModelNode_Proxy): Promise<ObjectProxy> {
    const component = await viewNode.get_Component();
    const engine = component ? await component.get_Engine() : null;
    if (!engine) throw new Error(WorkflowModelTexts.notAdded);
    return engine;
  }

  async outputIsTree(nodeId: string, port: string): Promise<boolean> {
    const graphPort = this.outputPorts.get(portKey(nodeId, port));
    if (!graphPort) throw new Error(WorkflowModelTexts.portNotFound(nodeId, port));
    const modelPort = await graphPort.$queryInterface(IQZModelNodeOutputPort_Proxy);
    const output = modelPort ? await modelPort.get_Output() : null;
    return !!(output && (await output.$queryInterface(IQZDataTree_Proxy)));
  }

  // The variables an output port holds with their values (null values for a set that is not
  // active); null when the port holds no variables.
  async outputVariables(nodeId: string, port: string): Promise<OutputVariable[] | null> {
    const graphPort = this.outputPorts.get(portKey(nodeId, port));
    if (!graphPort) throw new Error(WorkflowModelTexts.portNotFound(nodeId, port));
    const modelPort = await graphPort.$queryInterface(IQZModelNodeOutputPort_Proxy);
    const output = modelPort ? await modelPort.get_Output() : null;
    const variables = output ? await output.$queryInterface(IQZVariables_Proxy) : null;
    if (!variables) return null;
    const active = await variables.get_Active();
    const count = await variables.get_Count();
    const result: OutputVariable[] = [];
    for (let i = 0; i < count; ++i) {
      const variable = await variables.getItem(i);
      if (!variable) continue;
      const value = active ? await variable.get_Value() : null;
      const isNull = !value || (await value.get_IsNull());
      result.push({ name: await variable.get_Name(), value: isNull ? null : await value.get_AsString() });
    }
    return result;
  }

  // The editor of a node's settings: the engine's bind of the component's property binder
  // (the component's own bind when the engine has none); a connection node's are its
  // connection's (its engine's when the connection has no bind). The binder keeps its bind tree only
  // while an update bracket is open: the inspection holds one open from the lookup until it is
  // closed, so the editor stays the tree's. The server's refusal to derive an editor is raised
  // as it came (the bracket closed again). A change goes inside the node's configuring bracket,
  // which deactivates the node with its dependents; a refused change ends it cancelled.
  async inspect(nodeId: string): Promise<Inspection | null> {
    const node = this.node(nodeId);
    const component = await node.get_Component();
    const container = component ? await component.$queryInterface(IQZComponentPropBinderContainer_Proxy) : null;
    const binder = container ? await container.get_PropBinder() : null;
    if (!component || !binder) throw new Error(WorkflowModelTexts.noBinder(nodeId));
    const updatable = await binder.$queryInterface(IQZUpdatable_Proxy);
    let held: IQZUpdateCookie_Proxy | null = updatable ? (await updatable.BeginUpdate(null)).cookie : null;
    const close = async () => {
      const cookie = held;
      held = null;
      if (updatable && cookie) await updatable.EndUpdate(cookie, true);
    };
    let editor: IQZInterfaceEditor_Proxy | null;
    // The path of the bind whose editor is shown ("" for the component's own).
    let base = "";
    try {
      const connection = await component.$queryInterface(IQZModelConnectionComponent_Proxy);
      editor = null;
      for (const path of connection ? [ConnectionBindName, EngineBindName] : [EngineBindName]) {
        const found = await binder.FindBindEditor(component, path);
        if (found.Result && found.AEditor) {
          editor = found.AEditor;
          base = path;
          break;
        }
      }
      editor ??= (await binder.FindBindEditor(component, "")).AEditor;
    } catch (e) {
      await close().catch(() => undefined);
      throw e;
    }
    if (!editor) {
      await close();
      return null;
    }
    return {
      editor,
      configure: async (change) => inBracket(await node.GetConfigureAssist(), change),
      // An object the settings hold: the bind under the shown one, by the properties' names.
      child: async (path) => {
        if (!held) return null;
        const found = await binder.FindBindEditor(component, [...(base ? [base] : []), ...path].join("."));
        return found.Result ? found.AEditor : null;
      },
      // A property's bind under the shown one; the variables are the control variables input's.
      bindings: {
        variables: async () => {
          const items = await binder.get_Variables();
          const count = items ? await items.get_Count() : 0;
          const names: string[] = [];
          for (let i = 0; i < count; ++i) {
            const variable = await items!.getItem(i);
            if (variable) names.push(await variable.get_Name());
          }
          return names;
        },
        bound: async (path) => {
          const bind = held ? await binder.FindBind(component, [...(base ? [base] : []), ...path].join(".")) : null;
          if (!bind) return null;
          const variable = await bind.get_Variable();
          return { variable: variable ? await variable.get_Name() : null };
        },
        bind: async (path, name) => {
          const full = [...(base ? [base] : []), ...path].join(".");
          const bind = held ? await binder.FindBind(component, full) : null;
          if (!bind) throw new Error(WorkflowModelTexts.noBind(full));
          let variable = null;
          if (name !== null) {
            const items = await binder.get_Variables();
            variable = items ? await items.FindItemByName(name) : null;
            if (!variable) throw new Error(WorkflowModelTexts.noVariable(name));
          }
          await bind.set_Variable(variable);
        },
      },
      close,
    };
  }

  // A port named by its node and its name (null: it belongs to no node).
  private async portEnd(port: IQZWorkFlowPort_Proxy | null): Promise<{ node: string; port: string } | null> {
    if (!port) return null;
    const collection = await port.get_Collection();
    const ports = collection ? await collection.$queryInterface(IQZWorkFlowPorts_Proxy) : null;
    const parent = ports ? await ports.get_ParentNode() : null;
    const node = parent ? await parent.$queryInterface(IQZModelNode_Proxy) : null;
    if (!node) return null;
    const [name, guid] = await Promise.all([port.get_Name(), port.get_Guid()]);
    return { node: await node.get_GlobalNodeID(), port: portId(name, guid) };
  }

  // The output port at the other end of a node's input port's link, named by its node and port.
  private async linkedOutput(nodeId: string, port: string): Promise<{ node: string; port: string } | null> {
    const graphPort = this.inputPorts.get(portKey(nodeId, port));
    if (!graphPort) throw new Error(WorkflowModelTexts.portNotFound(nodeId, port));
    const input = await graphPort.$queryInterface(IQZModelNodeInputPort_Proxy);
    const link = input ? await input.get_InputLink() : null;
    return link ? this.portEnd(await link.get_SourcePort()) : null;
  }

  // What a node's wizard reaches: the node itself (its vendor for the registries), the sources
  // of its inputs run on the server's pool (the call waits for their end and raises their
  // error), what its inputs receive, and the workflow's scope.
  wizardAccess(nodeId: string): WizardAccess {
    // A wizard changes the node: a read asked after it does not take the first read's answer.
    this.edited();
    const node = this.node(nodeId);
    const names = (ports: Map<string, unknown>) =>
      [...ports.keys()].filter((k) => k.startsWith(`${nodeId}\u0000`)).map((k) => k.slice(nodeId.length + 1));
    return {
      node,
      inputs: names(this.inputPorts),
      outputs: names(this.outputPorts),
      activateInputs: async (ports) => {
        const workflow = await this.open();
        const item = await workflow.ActivateInputPortsByName(node, [...(ports ?? names(this.inputPorts))], ProcessingModeExecute, null, ActivateModeAsynchronous);
        if (!item) return;
        while (!(await item.get_Finished())) await this.sleep(this.pollMs);
        if (await item.get_Failed()) await item.RaiseException();
      },
      runNode: async () => {
        const { Cookie: cookie, Result: item } = await node.ActivateCancellable(ProcessingModeExecute, ActivateModeAsynchronous);
        try {
          if (!item) return;
          while (!(await item.get_Finished())) await this.sleep(this.pollMs);
          if (await item.get_Failed()) await item.RaiseException();
        } finally {
          cookie?.$dispose();
        }
      },
      inputTable: async (port) => {
        const end = await this.linkedOutput(nodeId, port);
        return end ? this.outputTable(end.node, end.port) : null;
      },
      inputVariables: async (port) => {
        const end = await this.linkedOutput(nodeId, port);
        return end ? this.outputVariables(end.node, end.port) : null;
      },
      outputVariables: (port) => this.outputVariables(nodeId, port),
      linkedNode: async (port): Promise<WizardNode | null> => {
        const end = await this.linkedOutput(nodeId, port);
        const linked = end ? this.nodes.get(end.node) : undefined;
        return end && linked ? { id: end.node, caption: await linked.get_DisplayName() } : null;
      },
      configureOutput: async (port, change) => {
        const graphPort = this.outputPorts.get(portKey(nodeId, port));
        const modelPort = graphPort ? await graphPort.$queryInterface(IQZModelNodeOutputPort_Proxy) : null;
        const socket = modelPort ? await modelPort.get_Socket() : null;
        if (!socket) throw new Error(WorkflowModelTexts.portNotFound(nodeId, port));
        await inBracket(await node.GetSocketConfigureAssist(socket), () => change(socket));
      },
      find: (guid) => this.findInScope(guid),
    };
  }

  // The session's backup service (its undo and redo lists), found in the workflow's scope.
  private async backupService(): Promise<IQZConfigBackupService_Proxy | null> {
    const found = await this.findInScope(IQZConfigBackupService_GUID);
    return found ? await found.$queryInterface(IQZConfigBackupService_Proxy) : null;
  }

  // Takes back the last edit of the session's undo list; false when there is none to take back.
  async undo(): Promise<boolean> {
    this.edited();
    const service = await this.backupService();
    if (!service || !(await service.get_IsUndoPossible())) return false;
    await service.UndoBackupHistory(null, false);
    return true;
  }

  // Makes the edit taken back last again (the redo list's last point); false when there is none.
  async redo(): Promise<boolean> {
    this.edited();
    const service = await this.backupService();
    if (!service || !(await service.get_IsRedoPossible())) return false;
    await service.RedoBackupHistory(null);
    return true;
  }

  // The captions of the points an undo and a redo would take: the last of each list. The
  // session's service keeps as many points as its limit lets it (the session sets one).
  async history(): Promise<EditHistory> {
    const service = await this.backupService();
    if (!service) return { undo: null, redo: null };
    const last = async (possible: boolean, stack: IQZConfigBackupPoints_Proxy | null) => {
      if (!possible || !stack) return null;
      const count = await stack.get_Count();
      const point = count > 0 ? await stack.getItem(count - 1) : null;
      return point ? await point.get_DisplayName() : "";
    };
    return {
      undo: await last(await service.get_IsUndoPossible(), await service.get_UndoStack()),
      redo: await last(await service.get_IsRedoPossible(), await service.get_RedoStack()),
    };
  }

  // The nodes' server objects and their workflow: a paste has the target's copy utilities copy
  // them from there.
  async copyNodes(nodeIds: readonly string[]): Promise<Omit<CopiedNodes, "origin"> | null> {
    const nodes = nodeIds.map((id) => this.nodes.get(id)).filter((n): n is IQZModelNode_Proxy => !!n);
    if (nodes.length === 0) return null;
    return { count: nodes.length, source: await this.open(), nodes };
  }

  // The target workflow's copy utilities copy the nodes from their workflow (CopyItems with one
  // backup point, "Nodes Copied": new nodes, new ids, the links between them restored), then the
  // copies are moved with their corner onto the place.
  async pasteNodes(copied: CopiedNodes, at: { x: number; y: number } | null): Promise<string[]> {
    this.edited();
    const target = await this.open();
    const source = copied.source as IQZModelWorkFlow_Proxy;
    // The copy is of the nodes as they are now: each must still be in its workflow.
    for (const id of copied.ids ?? []) {
      const there = await source.FindNodeByGuid(id).catch(() => null);
      if (!there) throw new Error(WorkflowModelTexts.copiedGone);
      there.$dispose();
    }
    const utils = await target.GetModelItemsCopyUtils(source);
    if (!utils) throw new Error(WorkflowModelTexts.noWorkflow);
    const items = await utils.CopyItems(copied.nodes as IQZModelNode_Proxy[], [], true);
    const list = items ? await items.get_ModelNodeList() : null;
    const count = list ? await list.get_Count() : 0;
    if (!items || !list || count === 0) return [];
    if (at) await target.MoveItemsToAnchor(list, await items.get_ModelAnnotationList(), { X: at.x, Y: at.y }, false);
    const ids: string[] = [];
    for (let i = 0; i < count; ++i) {
      const node = await list.getItem(i);
      if (node) ids.push(await node.get_GlobalNodeID());
    }
    return ids;
  }

  // The workflow's composition (ComposeGenericModel with its backup point, 'Nodes Composed in
  // "Supernode" Supernode'): the supernode in the nodes' place, their links across the border
  // through its ports.
  async composeSupernode(nodeIds: readonly string[]): Promise<string> {
    this.edited();
    const workflow = await this.open();
    const node = await workflow.ComposeGenericModel(nodeIds.map((id) => this.node(id)), [], true);
    if (!node) throw new Error(WorkflowModelTexts.noSupernode);
    return node.get_GlobalNodeID();
  }

  async renameNode(id: string, caption: string): Promise<void> {
    this.edited();
    const graph = await this.node(id).$queryInterface(IQZWorkFlowNode_Proxy);
    if (!graph) throw new Error(`Node ${id} not found`);
    await graph.set_DisplayName(caption);
  }

  async deleteItems(nodeIds: readonly string[], linkIds: readonly string[] = []): Promise<void> {
    this.edited();
    const workflow = await this.open();
    const links = linkIds.map((id) => {
      const link = this.links.get(id);
      if (!link) throw new Error(`Link ${id} not found`);
      return link;
    });
    await workflow.Delete(
      nodeIds.map((id) => this.node(id)),
      links,
      true,
      false,
    );
    for (const id of nodeIds) this.nodes.delete(id);
    for (const id of linkIds) this.links.delete(id);
  }
}
