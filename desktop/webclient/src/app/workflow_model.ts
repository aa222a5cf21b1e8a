// What the workflow canvas shows and edits: the nodes of a module's workflow with their
// ports, positions and states, and the links between ports. Every edit goes through the
// model (the server's operations); a refused edit leaves the canvas as it was and its text
// is shown as the server gave it.
import type { Edge, Node } from "@xyflow/react";

import type { IQZEnumTypeInfoService_Proxy, IQZInterfaceEditor_Proxy } from "../generated/qz.core.rpc";
import type { DataSourceRpcCached } from "../rpc/data_source_cache";
import type { PaletteVendor } from "./palette";

export interface WorkflowNodeInfo {
  readonly id: string;
  readonly caption: string;
  // The names the node answers to in addresses besides its id (its name and GUID).
  readonly names?: readonly string[];
  readonly x: number;
  readonly y: number;
  // The node's state after the last run (its name: "ready", "done", "failed", "cancelled"...).
  readonly state: string;
  readonly inputs: readonly string[];
  readonly outputs: readonly string[];
  // The ports' GUIDs, by the ports' order ("" for none).
  readonly inputGuids?: readonly string[];
  readonly outputGuids?: readonly string[];
}

export interface WorkflowLinkInfo {
  readonly id: string;
  readonly source: string;
  readonly sourcePort: string;
  readonly target: string;
  readonly targetPort: string;
}

// A run of the workflow under way: its progress as the server's process reports it, its end
// and its cancellation.
export interface RunProgress {
  readonly percent: number;
  readonly text: string;
}

// A process of the session under way (the run's own among them), as its progress form lists it.
export interface SessionProcess extends RunProgress {
  readonly caption: string;
}

// How a run ended that raised nothing: complete, or cancelled (a cancel raises no error).
export type RunOutcome = "completed" | "cancelled";

export interface WorkflowRun {
  // Resolves with the outcome when the run has ended, rejects with the run's error when it
  // failed.
  readonly ended: Promise<RunOutcome>;
  progress(): Promise<RunProgress>;
  // The session's processes under way, in the tracker's order.
  processes?(): Promise<SessionProcess[]>;
  cancel(): Promise<void>;
}

export interface OutputTable {
  readonly cache: DataSourceRpcCached;
  readonly columnNames: readonly string[];
}

// A node's settings in the inspector: their editor, the changes made through it, and what the
// inspection holds open on the server until it is closed.
export interface Inspection {
  readonly editor: IQZInterfaceEditor_Proxy;
  // Makes a change of the settings as one configuration of the node: the node (and what lies
  // downstream of it) is no longer active afterwards, so that the next run runs it again.
  configure(change: () => Promise<void>): Promise<void>;
  close(): Promise<void>;
}

export interface WorkflowModel {
  read(): Promise<{ nodes: WorkflowNodeInfo[]; links: WorkflowLinkInfo[] }>;
  vendors(): Promise<PaletteVendor[]>;
  addNode(vendorGuid: string, x: number, y: number): Promise<WorkflowNodeInfo>;
  moveNode(id: string, x: number, y: number): Promise<void>;
  link(source: string, sourcePort: string, target: string, targetPort: string): Promise<WorkflowLinkInfo>;
  deleteItems(nodeIds: readonly string[], linkIds: readonly string[]): Promise<void>;
  // Activates every node of the workflow on the server's pool.
  run?(): Promise<WorkflowRun>;
  // The table an output port holds, through the block cache; null when the port holds none
  // (not run yet, or no table) or the server serves no blocks for it.
  outputTable?(nodeId: string, port: string): Promise<OutputTable | null>;
  // The editor of a node's settings for the inspector (none: the node has no inspector).
  inspect?(nodeId: string): Promise<Inspection | null>;
  // The server's captions of enumerations (null: the server offers none).
  enumTypes?(): Promise<IQZEnumTypeInfoService_Proxy | null>;
  // Takes back the last edit (false: there was none to take back).
  undo?(): Promise<boolean>;
}

// The state a node is drawn in when a cancelled run left it undone.
export const CancelledState = "cancelled";

export interface CanvasNodeData extends Record<string, unknown> {
  caption: string;
  state: string;
  inputs: readonly string[];
  outputs: readonly string[];
}

export function toFlowNode(n: WorkflowNodeInfo): Node<CanvasNodeData> {
  return {
    id: n.id,
    type: "workflowNode",
    position: { x: n.x, y: n.y },
    data: { caption: n.caption, state: n.state, inputs: n.inputs, outputs: n.outputs },
  };
}

// A link is labelled with the nodes and ports at its ends.
export function toFlowEdge(l: WorkflowLinkInfo): Edge {
  return {
    id: l.id,
    source: l.source,
    sourceHandle: l.sourcePort,
    target: l.target,
    targetHandle: l.targetPort,
    ariaLabel: `Link from ${l.source} ${l.sourcePort} to ${l.target} ${l.targetPort}`,
  };
}

// The canvas's state and its edits through the model: each edit answers the new state, or
// the model's refusal with the state unchanged.
export class CanvasController {
  nodes: Node<CanvasNodeData>[] = [];
  edges: Edge[] = [];
  // The node the user selected: it stays selected through the redraws after edits and runs
  // (until it is deleted or another is selected).
  selected: string | null = null;

  constructor(readonly model: WorkflowModel) {}

  // The nodes as the canvas draws them, the selected one marked.
  shownNodes(): Node<CanvasNodeData>[] {
    return this.nodes.map((n) => ({ ...n, selected: n.id === this.selected }));
  }

  async load(): Promise<void> {
    const { nodes, links } = await this.model.read();
    this.nodes = nodes.map(toFlowNode);
    this.edges = links.map(toFlowEdge);
  }

  async add(vendorGuid: string, x: number, y: number): Promise<void> {
    const n = await this.model.addNode(vendorGuid, x, y);
    this.nodes = [...this.nodes, toFlowNode(n)];
  }

  async move(id: string, x: number, y: number): Promise<void> {
    const before = this.nodes;
    this.nodes = this.nodes.map((n) => (n.id === id ? { ...n, position: { x, y } } : n));
    try {
      await this.model.moveNode(id, x, y);
    } catch (e) {
      this.nodes = before;
      throw e;
    }
  }

  async connect(source: string, sourcePort: string, target: string, targetPort: string): Promise<void> {
    const l = await this.model.link(source, sourcePort, target, targetPort);
    this.edges = [...this.edges, toFlowEdge(l)];
  }

  // Runs the workflow; onRun gets the run once it has started (for its progress and cancel).
  // The nodes' states are read again when it has ended, also after a failure; after a cancel
  // the nodes the run left undone are drawn cancelled.
  async runAll(onRun?: (run: WorkflowRun) => void): Promise<RunOutcome | undefined> {
    if (!this.model.run) return undefined;
    const run = await this.model.run();
    onRun?.(run);
    let outcome: RunOutcome | undefined;
    try {
      outcome = await run.ended;
    } finally {
      await this.readStates();
    }
    if (outcome === "cancelled")
      this.nodes = this.nodes.map((n) => (n.data.state === "done" ? n : { ...n, data: { ...n.data, state: CancelledState } }));
    return outcome;
  }

  // Reads the nodes' states again (after a run, or after a change of a node's settings made
  // it and what lies downstream inactive).
  async readStates(): Promise<void> {
    const { nodes } = await this.model.read();
    const states = new Map(nodes.map((n) => [n.id, n.state]));
    this.nodes = this.nodes.map((n) => (states.has(n.id) ? { ...n, data: { ...n.data, state: states.get(n.id)! } } : n));
  }

  // Takes back the last edit and reads the workflow again (an undo may bring back or take away
  // nodes and links anywhere); a node selected that is gone is no longer selected.
  async undo(): Promise<void> {
    if (!this.model.undo || !(await this.model.undo())) return;
    await this.load();
    if (this.selected !== null && !this.nodes.some((n) => n.id === this.selected)) this.selected = null;
  }

  async remove(nodeIds: readonly string[], linkIds: readonly string[]): Promise<void> {
    if (nodeIds.length === 0 && linkIds.length === 0) return;
    await this.model.deleteItems(nodeIds, linkIds);
    const gone = new Set(nodeIds);
    const goneLinks = new Set(linkIds);
    this.nodes = this.nodes.filter((n) => !gone.has(n.id));
    if (this.selected !== null && gone.has(this.selected)) this.selected = null;
    this.edges = this.edges.filter((e) => !goneLinks.has(e.id) && !gone.has(e.source) && !gone.has(e.target));
  }
}
