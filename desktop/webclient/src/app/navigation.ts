// The navigation tree of the main form: root > home page, packages > each open package >
// its modules > a module's workflow > its nodes > their input and output ports. Nodes answer
// to the names of the address paths.
import { type AddressNode, type AddressWalk, FirstModuleMarker, openAddress } from "./address";
import type { WorkflowModel, WorkflowNodeInfo } from "./workflow_model";
import { type ModuleEntry, type PackageEntry, type Workbench, baseName } from "./workbench";

export type NavKind =
  | "root"
  | "homepage"
  | "packages"
  | "package"
  | "modelunit"
  | "workflow"
  | "modelnode"
  | "modelinputports"
  | "modeloutputports"
  | "modelport";

// The workflow model of a module (one for each module, shared with its canvas); null: the
// module's workflow cannot be read.
export type WorkflowOf = (module: ModuleEntry) => WorkflowModel | null;

export interface NavNode extends AddressNode {
  readonly kind: NavKind;
  readonly key: string;
  readonly caption: string;
  readonly pkg?: PackageEntry;
  readonly module?: ModuleEntry;
  // For the nodes inside a workflow: the key of the workflow's node (the view they show), the
  // workflow node's id and, for a port, its side and name.
  readonly workflowKey?: string;
  readonly nodeId?: string;
  readonly port?: { readonly input: boolean; readonly name: string };
  // The segment of the node's address path (for the nodes inside a workflow).
  readonly segment?: string;
  readonly parent?: NavNode;
  children(): Promise<readonly NavNode[]>;
}

function fixed(kind: NavKind, caption: string, children: () => readonly NavNode[] = () => [], key: string = kind): NavNode {
  return { kind, key, caption, names: [kind], children: async () => children() };
}

export function packageCaption(p: PackageEntry): string {
  return p.name || baseName(p.fileName) || "New package";
}

// A port answers to its name and GUID; its address segment is its GUID when it has one.
function portNode(parent: NavNode, input: boolean, name: string, guid: string): NavNode {
  return {
    kind: "modelport",
    key: `${parent.key}/${guid || name}`,
    caption: name,
    names: [name, ...(guid ? [guid] : [])],
    pkg: parent.pkg,
    module: parent.module,
    workflowKey: parent.workflowKey,
    nodeId: parent.nodeId,
    port: { input, name },
    segment: guid || name,
    parent,
    children: async () => [],
  };
}

function portsNode(parent: NavNode, n: WorkflowNodeInfo, input: boolean): NavNode {
  const kind = input ? "modelinputports" : "modeloutputports";
  const names = input ? n.inputs : n.outputs;
  const guids = (input ? n.inputGuids : n.outputGuids) ?? [];
  const node: NavNode = {
    kind,
    key: `${parent.key}/${kind}`,
    caption: input ? "Inputs" : "Outputs",
    names: [kind],
    pkg: parent.pkg,
    module: parent.module,
    workflowKey: parent.workflowKey,
    nodeId: parent.nodeId,
    segment: kind,
    parent,
    children: async () => names.map((name, i) => portNode(node, input, name, guids[i] ?? "")),
  };
  return node;
}

// A workflow node answers to its id, its name and its GUID; its address segment is its id.
function modelNode(workflow: NavNode, n: WorkflowNodeInfo): NavNode {
  const node: NavNode = {
    kind: "modelnode",
    key: `${workflow.key}/${n.id}`,
    caption: n.caption,
    names: [n.id, ...(n.names ?? [])],
    pkg: workflow.pkg,
    module: workflow.module,
    workflowKey: workflow.key,
    nodeId: n.id,
    segment: n.id,
    parent: workflow,
    children: async () => [portsNode(node, n, true), portsNode(node, n, false)],
  };
  return node;
}

function moduleNode(p: PackageEntry, m: ModuleEntry, index: number, packageKey: string, workflowOf: WorkflowOf): NavNode {
  const key = `${packageKey}/${index}`;
  const names = [m.name, ...(m.guid ? [m.guid] : []), ...(index === 0 ? [FirstModuleMarker] : [])];
  const workflowKey = `${key}/workflow`;
  const workflow: NavNode = {
    ...fixed("workflow", "Workflow", () => [], workflowKey),
    pkg: p,
    module: m,
    workflowKey,
    children: async () => {
      const model = workflowOf(m);
      return model ? (await model.read()).nodes.map((n) => modelNode(workflow, n)) : [];
    },
  };
  return { kind: "modelunit", key, caption: m.name, names, pkg: p, module: m, workflowKey, children: async () => [workflow] };
}

export function packageNode(p: PackageEntry, index: number, workflowOf: WorkflowOf = () => null): NavNode {
  const key = `packages/${index}`;
  return {
    kind: "package",
    key,
    caption: packageCaption(p),
    names: p.fileName ? [baseName(p.fileName)] : [],
    pkg: p,
    children: async () => p.modules.map((m, i) => moduleNode(p, m, i, key, workflowOf)),
  };
}

export function buildNavigation(wb: Workbench, workflowOf: WorkflowOf = () => null): NavNode {
  const packages: NavNode = {
    ...fixed("packages", "Packages", () => wb.packages.map((p, i) => packageNode(p, i, workflowOf))),
    // Local package files: a storage path is the file's path.
    storageRoot: "",
  };
  return fixed("root", "Tavrelo", () => [fixed("homepage", "Home"), packages]);
}

// The node an address shows, with the failure's text when it fails: the home page when the
// address is empty, fails or leads to no node.
export async function openNavAddress(root: NavNode, hash: string, walk: AddressWalk): Promise<{ node: NavNode; error?: string }> {
  const home = async () => (await root.children()).find((n) => n.kind === "homepage") ?? root;
  if ((hash.startsWith("#") ? hash.slice(1) : hash) === "") return { node: await home() };
  const r = await openAddress(root, hash, walk);
  const node = (r.node as NavNode | null) ?? (await home());
  return r.error === undefined ? { node } : { node, error: r.error };
}

// The address path of a node (for the page's address after `#`).
export function navPath(node: NavNode): string {
  switch (node.kind) {
    case "root":
      return "";
    case "homepage":
    case "packages":
      return node.kind;
    case "package":
      return `packages/${node.pkg!.fileName}`;
    case "modelunit":
    case "workflow": {
      const p = node.pkg!;
      const first = p.modules[0] === node.module;
      const unit = `packages/${p.fileName}/${first ? FirstModuleMarker : node.module!.name}`;
      return node.kind === "workflow" ? `${unit}/workflow` : unit;
    }
    case "modelnode":
    case "modelinputports":
    case "modeloutputports":
    case "modelport":
      return `${navPath(node.parent!)}/${node.segment!}`;
  }
}
