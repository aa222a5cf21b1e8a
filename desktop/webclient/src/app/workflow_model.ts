// What the workflow canvas shows and edits: the nodes of a module's workflow with their
// ports, positions and states, and the links between ports. Every edit goes through the
// model (the server's operations); a refused edit leaves the canvas as it was and its text
// is shown as the server gave it.
import type { IconName } from "@blueprintjs/icons";
import type { Edge, Node } from "@xyflow/react";

import { IQZModelGenericComponentVendor_GUID } from "../generated/qz.control";
import type { IQZEnumTypeInfoService_Proxy, IQZInterfaceEditor_Proxy } from "../generated/qz.core.rpc";
import type { DataSourceRpcCached } from "../rpc/data_source_cache";
import type { ViewFollow } from "../registries/view_vendors";
import type { ObjectProxy } from "../rpc/proxy";
import type { PropertyBindings } from "../propinspector/source";
import { DefaultNodeIcon, iconsRegistry } from "./icons_registry";
import type { WizardAccess } from "../wizards/wizard";
import type { PaletteVendor } from "./palette";
import type { TypeDescription, VendorDescription } from "./vendor_registry";

export interface WorkflowNodeInfo {
  readonly id: string;
  readonly caption: string;
  // The names the node answers to in addresses besides its id (its name and GUID).
  readonly names?: readonly string[];
  readonly x: number;
  readonly y: number;
  // The node's state after the last run (its name: "ready", "done", "failed", "cancelled"...).
  readonly state: string;
  // Why the node failed in the last run of this page (its own error), when it did.
  readonly error?: string;
  readonly inputs: readonly string[];
  readonly outputs: readonly string[];
  // The ports' GUIDs, by the ports' order ("" for none).
  readonly inputGuids?: readonly string[];
  readonly outputGuids?: readonly string[];
  // The node's kind: its vendor's GUID (and, for a derived kind, its original's).
  readonly kind?: VendorDescription;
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
  // The workflow node the process runs, when it runs one.
  readonly nodeId?: string;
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
  // The run's nodes under way (a process of the run each, captioned with the node), with what
  // they report: a program node the latest line its program wrote.
  nodes?(): Promise<SessionProcess[]>;
  // Once the run has ended: the error of every node that failed in it, by node id.
  nodeErrors?(): Promise<ReadonlyMap<string, string>>;
  // What the session's work logged since the last reading (the first: since the run began),
  // each record once: read while the run is under way.
  logged?(): Promise<RunMessage[]>;
  // Once the run has ended: its errors, warnings and hints with their nodes and times, with the
  // records logged that no reading took yet; error is what the run raised (undefined when it
  // raised nothing).
  messages?(error: unknown): Promise<RunMessage[]>;
  cancel(): Promise<void>;
}

// A variable an output port holds, as the page shows it (null: the variable holds no value).
export interface OutputVariable {
  readonly name: string;
  readonly value: string | null;
}

export interface OutputTable {
  readonly cache: DataSourceRpcCached;
  readonly columnNames: readonly string[];
}

// How an open view follows the output it shows (the viewers' ViewFollow).
export type OutputFollow = ViewFollow;

// The view of an output port that "Show output" opens: its engine and how it follows the
// output.
export interface PortView extends OutputFollow {
  readonly engine: ObjectProxy;
}

// A view node of the module's views opened by itself (from the navigation): its engine, run,
// and its vendor, by which the view vendor registry finds the viewer that shows it.
export interface ModelView {
  readonly engine: ObjectProxy;
  readonly vendor: ObjectProxy;
}

// A node's settings in the inspector: their editor, the changes made through it, and what the
// inspection holds open on the server until it is closed.
export interface Inspection {
  readonly editor: IQZInterfaceEditor_Proxy;
  // Makes a change of the settings as one configuration of the node: the node (and what lies
  // downstream of it) is no longer active afterwards, so that the next run runs it again.
  configure(change: () => Promise<void>): Promise<void>;
  // The editor of an object the settings hold, by the path of the properties that lead to it
  // (null: none), while the inspection is open.
  child?(path: readonly string[]): Promise<IQZInterfaceEditor_Proxy | null>;
  // The bindings of the settings to variables (the node's property binder), while the
  // inspection is open; a binding is made inside configure.
  readonly bindings?: PropertyBindings;
  close(): Promise<void>;
}

export interface WorkflowModel {
  read(): Promise<{ nodes: WorkflowNodeInfo[]; links: WorkflowLinkInfo[] }>;
  // Starts the first reading before the canvas that shows the workflow is drawn (a workflow
  // opened at its address): the canvas's reading then takes its answer, even one that came before
  // it asked, unless the workflow was edited meanwhile. Answers once the server has been asked
  // for what the reading needs (or the reading has ended). Absent where a reading is cheap.
  readAhead?(): Promise<void>;
  vendors(): Promise<PaletteVendor[]>;
  addNode(vendorGuid: string, x: number, y: number): Promise<WorkflowNodeInfo>;
  // A connection-reference node at (x, y) that refers to the module's connection of that GUID
  // (one of its connections list); absent where the canvas takes none (the connections list's).
  addConnectionReference?(connectionGuid: string, x: number, y: number): Promise<WorkflowNodeInfo>;
  moveNode(id: string, x: number, y: number): Promise<void>;
  // Gives a node another caption (absent where the canvas renames none).
  renameNode?(id: string, caption: string): Promise<void>;
  link(source: string, sourcePort: string, target: string, targetPort: string): Promise<WorkflowLinkInfo>;
  deleteItems(nodeIds: readonly string[], linkIds: readonly string[]): Promise<void>;
  // Activates every node of the workflow on the server's pool.
  run?(): Promise<WorkflowRun>;
  // The workflow a supernode of this one holds, as a model of its own.
  inner?(nodeId: string): WorkflowModel;
  // The table an output port holds, through the block cache; null when the port holds none
  // (not run yet, or no table) or the server serves no blocks for it.
  outputTable?(nodeId: string, port: string): Promise<OutputTable | null>;
  // The view of an output port by the view kind's vendor GUID: the engine of the module's view
  // node linked to the port (made when there is none), run.
  openOutputView?(nodeId: string, port: string, vendorGuid: string): Promise<ObjectProxy>;
  // The module's view of the kind linked to the output port as "Show output" opens it: the
  // same view node each time (made and linked when there is none, saved with the package),
  // run when the port's output is open; over an output not open it is not run (that would run
  // its node) and says why it shows nothing until the output opens. With how it follows the
  // output: its refresh runs the view node again once the output is open.
  showOutputView?(nodeId: string, port: string, vendorGuid: string): Promise<PortView>;
  // Hears what the session's work logged while a view node ran (its column reconciliation
  // lines, each about the view's node), for the console; null: nobody hears.
  onViewMessages?: ((messages: RunMessage[]) => void) | null;
  // The view of a node itself by the view kind's vendor GUID (a view whose input refers to the
  // node, linked to the node's component port; made when there is none), run.
  openNodeView?(nodeId: string, vendorGuid: string): Promise<ObjectProxy>;
  // Whether a view of that kind may have the node itself as its input (the view's input
  // constraints asked of the node): false where openNodeView would be refused.
  offersNodeView?(nodeId: string, vendorGuid: string): Promise<boolean>;
  // The vendor of a view kind by its GUID (null: the module offers no such kind), which the view
  // vendor registry finds the kind's viewer by.
  viewKind?(vendorGuid: string): Promise<ObjectProxy | null>;
  // The view node of the module's views with that id, run as "Show output" runs it, with its
  // engine and vendor; null when the module's views hold no such node.
  openModelView?(viewId: string): Promise<ModelView | null>;
  // The view node of the module's views with that id, not run (null: the module's views hold
  // no such node).
  modelViewNode?(viewId: string): Promise<ObjectProxy | null>;
  // Whether an output port holds a data tree (shown through the data tree view).
  outputIsTree?(nodeId: string, port: string): Promise<boolean>;
  // The variables an output port holds, with their values; null when it holds no variables.
  outputVariables?(nodeId: string, port: string): Promise<OutputVariable[] | null>;
  // The editor of a node's settings for the inspector (none: the node has no inspector).
  inspect?(nodeId: string): Promise<Inspection | null>;
  // The server's captions of enumerations (null: the server offers none).
  enumTypes?(): Promise<IQZEnumTypeInfoService_Proxy | null>;
  // Takes back the last edit (false: there was none to take back).
  undo?(): Promise<boolean>;
  // The type description of a node kind (by its vendor's GUID): its parents lead to the
  // kinds it is made from.
  kindType?(guid: string): TypeDescription | null;
  // Makes the last edit taken back again (false: there was none).
  redo?(): Promise<boolean>;
  // What an undo and a redo would take back and make again (the points' captions; null:
  // nothing).
  history?(): Promise<EditHistory>;
  // Keeps nodes of this workflow for a paste (null: none of them is known); the canvas adds
  // their corner.
  copyNodes?(nodeIds: readonly string[]): Promise<Omit<CopiedNodes, "origin"> | null>;
  // Has the server copy the kept nodes into this workflow (one undo point), their top left
  // corner at the place given; answers the copies' ids.
  pasteNodes?(copied: CopiedNodes, at: { x: number; y: number } | null): Promise<string[]>;
  // Has the server compose the nodes into a supernode of their workflow (one undo point): they
  // go into its inner workflow, the links that crossed the selection's border go to its ports;
  // answers the supernode's id.
  composeSupernode?(nodeIds: readonly string[]): Promise<string>;
  // What a node's wizard reaches of the server beside its settings.
  wizardAccess?(nodeId: string): WizardAccess;
}

export interface EditHistory {
  readonly undo: string | null;
  readonly redo: string | null;
}

// Nodes kept for a paste: how many, their top left corner, and what the model that kept them
// needs to have them copied (the server's objects). A paste copies them as they are then (the
// server's copy of the live nodes): while they stay in their workflow, with their settings of
// that moment. from and ids: the model of their workflow and their ids there.
export interface CopiedNodes {
  readonly count: number;
  readonly origin: { readonly x: number; readonly y: number };
  readonly source: unknown;
  readonly nodes: readonly unknown[];
  readonly from?: WorkflowModel;
  readonly ids?: readonly string[];
}

// A message of a run for the console: an error, warning or hint of a node (or of the run).
export interface RunMessage {
  // "output": a line the program of a Program Execution node wrote.
  readonly kind: "error" | "warning" | "hint" | "output";
  readonly node: string;
  readonly time: Date;
  readonly text: string;
  // A record of the session's log: its key (the console keeps one message of a key).
  readonly key?: string;
}

// Where a new node goes: the first free place of a grid over the part of the workflow in view
// (nodes are about NodeSize wide and high), so that the user sees what was added; when the
// view has no free place, below everything.
export const NodeSize = { width: 200, height: 70 } as const;
const ControlsClearance = 110;
export function freePlace(
  view: { readonly x: number; readonly y: number; readonly width: number; readonly height: number },
  taken: readonly { readonly x: number; readonly y: number }[],
): [number, number] {
  const step = { x: NodeSize.width + 40, y: NodeSize.height + 30 };
  const free = (x: number, y: number) =>
    taken.every((t) => Math.abs(t.x - x) >= NodeSize.width + 20 || Math.abs(t.y - y) >= NodeSize.height + 10);
  // Clear of the view's edges, and of its controls in the lower corner.
  const columns = Math.max(1, Math.floor((view.width - 40 - NodeSize.width - 10) / step.x) + 1);
  const rows = Math.max(1, Math.floor((view.height - 40 - NodeSize.height - ControlsClearance) / step.y) + 1);
  for (let r = 0; r < rows; ++r)
    for (let c = 0; c < columns; ++c) {
      const x = Math.round(view.x + 40 + c * step.x);
      const y = Math.round(view.y + 40 + r * step.y);
      if (free(x, y)) return [x, y];
    }
  const bottom = taken.reduce((m, t) => Math.max(m, t.y), view.y);
  return [Math.round(view.x + 40), Math.round(bottom + step.y)];
}

// The state a node is drawn in when a cancelled run left it undone.
export const CancelledState = "cancelled";

export interface CanvasNodeData extends Record<string, unknown> {
  caption: string;
  state: string;
  // The node's own error from the last run it failed in.
  error?: string;
  inputs: readonly string[];
  outputs: readonly string[];
  // Its kind's icon (the icons registry's; none: the default).
  icon?: IconName;
  // While a run runs the node: the percentage it reports.
  progress?: number;
  // A supernode: it holds a workflow of its own.
  inner?: boolean;
}

// The icon of a node kind as far as it is known without asking the server (its vendor's own
// entry or its original's); null: the kind's type decides.
function kindIcon(kind: VendorDescription | undefined): IconName | null {
  return kind ? iconsRegistry.ofVendor(kind) : null;
}

// Whether a node of the kind holds a workflow of its own (a supernode, or a kind derived from one).
export function holdsInnerWorkflow(kind: VendorDescription | undefined): boolean {
  if (!kind) return false;
  const is = (guid: string | undefined) => guid !== undefined && guid.toUpperCase() === IQZModelGenericComponentVendor_GUID;
  return is(kind.guid) || (kind.derived === true && is(kind.originalGuid));
}

export function toFlowNode(n: WorkflowNodeInfo): Node<CanvasNodeData> {
  return {
    id: n.id,
    type: "workflowNode",
    position: { x: n.x, y: n.y },
    data: {
      caption: n.caption,
      state: n.state,
      inputs: n.inputs,
      outputs: n.outputs,
      icon: kindIcon(n.kind) ?? DefaultNodeIcon,
      ...(holdsInnerWorkflow(n.kind) ? { inner: true } : {}),
    },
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
//
// The selected node's settings are inspected here too: a selection closes the inspection
// shown at once (its fields never stand for another node), and a run neither overlaps a
// change of settings under way nor runs while an inspection holds the node's binder open. It
// waits for the changes, closes the inspection, and inspects the selected node again when it
// has ended; a selection made meanwhile is inspected then.
export class CanvasController {
  nodes: Node<CanvasNodeData>[] = [];
  edges: Edge[] = [];
  // The node the user selected: it stays selected through the redraws after edits and runs
  // (until it is deleted or another is selected); the inspector shows it.
  selected: string | null = null;
  // Every node selected (the one above among them): what Copy copies and Delete deletes.
  selection: ReadonlySet<string> = new Set();
  // The end of the last change of settings made (the next one waits for it).
  private lastChange: Promise<void> = Promise.resolve();
  // Who hears of the messages of the runs (the console): what their nodes log while they are
  // under way, and the rest when they have ended.
  onRunMessages: ((messages: RunMessage[]) => void) | null = null;
  // The inspection shown (null: none), and who hears of every change of it.
  inspection: Inspection | null = null;
  onInspection: ((inspection: Inspection | null) => void) | null = null;
  // Counts the lookups, so that one overtaken by a later selection is closed unseen.
  private inspections = 0;
  // The changes of settings under way.
  private readonly changes = new Set<Promise<void>>();
  private running = false;
  // The readings of the states started, and the latest one drawn.
  private readings = 0;
  private drawnReading = 0;

  // Who hears of the nodes drawn each time they change (read again, deleted): the clipboard
  // forgets a copy whose nodes are gone.
  onDrawnNodes: ((ids: ReadonlySet<string>) => void) | null = null;

  constructor(readonly model: WorkflowModel) {}

  private show(inspection: Inspection | null): void {
    this.inspection = inspection;
    this.onInspection?.(inspection);
  }

  private async closeInspection(): Promise<void> {
    const shown = this.inspection;
    if (!shown) return;
    this.show(null);
    await shown.close().catch(() => undefined);
  }

  // Shows the settings of the node (none for null). The inspection shown goes at once; a
  // failed lookup leaves none and raises its error, unless another selection overtook it.
  async inspect(id: string | null): Promise<void> {
    const turn = ++this.inspections;
    await this.closeInspection();
    if (!id || !this.model.inspect || this.running) return;
    let next: Inspection | null;
    try {
      next = await this.model.inspect(id);
    } catch (e) {
      if (turn === this.inspections) throw e;
      return;
    }
    if (turn !== this.inspections) {
      await next?.close().catch(() => undefined);
      return;
    }
    this.show(next);
  }

  // Makes a change of the inspected settings through the inspection (its configuration of
  // the node); a run starts only when the changes under way have ended. The changes go one
  // after the other, in the order made (a node takes one configuration at a time: a second
  // begun while one is open is refused, "Action has already been started").
  configure(inspection: Inspection, change: () => Promise<void>): Promise<void> {
    const made = this.lastChange.then(() => inspection.configure(change));
    this.lastChange = made.then(
      () => undefined,
      () => undefined,
    );
    const settled = made.then(
      () => undefined,
      () => undefined,
    );
    this.changes.add(settled);
    void settled.then(() => this.changes.delete(settled));
    return made;
  }

  // The nodes as the canvas draws them, the selected one marked. A node whose state and
  // selection stay is given as it was given last (the canvas then leaves it as it is drawn).
  shownNodes(): Node<CanvasNodeData>[] {
    const shown = new WeakMap<Node<CanvasNodeData>, Node<CanvasNodeData>>();
    const list = this.nodes.map((n) => {
      const selected = n.id === this.selected || this.selection.has(n.id);
      const last = this.lastShown.get(n);
      const node = last?.selected === selected ? last : { ...n, selected };
      shown.set(n, node);
      return node;
    });
    this.lastShown = shown;
    return list;
  }
  private lastShown = new WeakMap<Node<CanvasNodeData>, Node<CanvasNodeData>>();

  async load(): Promise<void> {
    const { nodes, links } = await this.model.read();
    for (const n of nodes) if (n.kind) this.kinds.set(n.id, n.kind);
    this.nodes = nodes.map(toFlowNode);
    this.edges = links.map(toFlowEdge);
    this.onDrawnNodes?.(new Set(this.nodes.map((n) => n.id)));
  }

  async add(vendorGuid: string, x: number, y: number): Promise<void> {
    const n = await this.model.addNode(vendorGuid, x, y);
    if (n.kind) this.kinds.set(n.id, n.kind);
    this.nodes = [...this.nodes, toFlowNode(n)];
  }

  // Whether a connection of the module's list may be dropped here as a reference node.
  get takesConnectionReferences(): boolean {
    return !!this.model.addConnectionReference;
  }

  async addConnectionReference(connectionGuid: string, x: number, y: number): Promise<void> {
    if (!this.model.addConnectionReference) return;
    const n = await this.model.addConnectionReference(connectionGuid, x, y);
    if (n.kind) this.kinds.set(n.id, n.kind);
    this.nodes = [...this.nodes, toFlowNode(n)];
  }

  // The nodes' kinds, for their icons.
  private readonly kinds = new Map<string, VendorDescription>();

  // Gives the nodes whose kind has no icon of its own the icon of the kind it is made from
  // (its type's parents); answers whether an icon changed.
  async resolveIcons(): Promise<boolean> {
    const icons = new Map<string, IconName>();
    const pending = this.nodes.filter((n) => {
      const kind = this.kinds.get(n.id);
      return kind && !kindIcon(kind);
    });
    await Promise.all(
      pending.map(async (n) => {
        const kind = this.kinds.get(n.id)!;
        icons.set(n.id, await iconsRegistry.ofNodeKind(kind, this.model.kindType?.(kind.guid) ?? null).catch(() => DefaultNodeIcon));
      }),
    );
    let changed = false;
    this.nodes = this.nodes.map((n) => {
      const icon = icons.get(n.id);
      if (!icon || icon === n.data.icon) return n;
      changed = true;
      return { ...n, data: { ...n.data, icon } };
    });
    return changed;
  }

  // The percentages of the nodes a run is running (null: no run); answers whether the canvas
  // changed.
  setProgress(running: ReadonlyMap<string, number> | null): boolean {
    let changed = false;
    this.nodes = this.nodes.map((n) => {
      const percent = running?.get(n.id);
      if (percent === n.data.progress) return n;
      changed = true;
      const data = { ...n.data };
      if (percent === undefined) delete data.progress;
      else data.progress = percent;
      return { ...n, data };
    });
    return changed;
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

  // Gives the node the caption (surrounding blanks dropped; an empty one or the same one changes
  // nothing) and draws it with it.
  async rename(id: string, caption: string): Promise<void> {
    const text = caption.trim();
    const node = this.nodes.find((n) => n.id === id);
    if (!this.model.renameNode || !node || text === "" || text === node.data.caption) return;
    await this.model.renameNode(id, text);
    this.nodes = this.nodes.map((n) => (n.id === id ? { ...n, data: { ...n.data, caption: text } } : n));
  }

  async connect(source: string, sourcePort: string, target: string, targetPort: string): Promise<void> {
    const l = await this.model.link(source, sourcePort, target, targetPort);
    this.edges = [...this.edges, toFlowEdge(l)];
  }

  // Runs the workflow; onRun gets the run once it has started (for its progress and cancel).
  // The nodes' states are read again when it has ended, also after a failure; after a cancel
  // the nodes the run left undone are drawn cancelled.
  // Each failed node gets its own error from the run.
  async runAll(onRun?: (run: WorkflowRun) => void): Promise<RunOutcome | undefined> {
    if (!this.model.run) return undefined;
    this.running = true;
    let outcome: RunOutcome | undefined;
    try {
      while (this.changes.size > 0) await Promise.all([...this.changes]);
      await this.closeInspection();
      const run = await this.model.run();
      onRun?.(run);
      let errors: ReadonlyMap<string, string> = new Map();
      let failure: unknown = undefined;
      try {
        outcome = await run.ended;
      } catch (e) {
        failure = e;
        throw e;
      } finally {
        errors = (await run.nodeErrors?.().catch(() => null)) ?? errors;
        await this.readStates(errors);
        // The run's messages for the console; a failure to read them leaves it without.
        if (run.messages && this.onRunMessages) {
          const messages = await run.messages(failure).catch(() => []);
          if (messages.length > 0) this.onRunMessages(messages);
        }
      }
    } finally {
      this.running = false;
      await this.inspect(this.selected).catch(() => undefined);
    }
    if (outcome === "cancelled")
      this.nodes = this.nodes.map((n) => (n.data.state === "done" ? n : { ...n, data: { ...n.data, state: CancelledState } }));
    return outcome;
  }

  // Hands what the run's nodes logged since the last reading to the console while the run is
  // under way (its progress polls read it); nothing is read while no one hears.
  async readRunLog(run: WorkflowRun): Promise<void> {
    if (!run.logged || !this.onRunMessages) return;
    const messages = await run.logged();
    if (messages.length > 0) this.onRunMessages?.(messages);
  }

  // Runs an action on the server's pool over the workflow (the sources of a wizard's inputs)
  // as a run is made: after the changes under way, with the inspection closed, and the
  // selected node inspected again and the states read when it has ended.
  async asRun<T>(action: () => Promise<T>): Promise<T> {
    this.running = true;
    try {
      while (this.changes.size > 0) await Promise.all([...this.changes]);
      await this.closeInspection();
      return await action();
    } finally {
      this.running = false;
      await this.readStates().catch(() => undefined);
      await this.inspect(this.selected).catch(() => undefined);
    }
  }

  // Reads the nodes' states again (after a run, or after a change of a node's settings made
  // it and what lies downstream inactive), and their ports (an editor may change them: a
  // loop's outputs follow the node it runs). A node keeps the error of its last failure while
  // it stays failed; errors (after a run) gives the run's.
  // A reading that ends after a later one was drawn (started before a run ended, say) is
  // dropped: the states on the canvas never go back.
  async readStates(errors?: ReadonlyMap<string, string>): Promise<void> {
    const reading = ++this.readings;
    const { nodes } = await this.model.read();
    if (reading < this.drawnReading) return;
    this.drawnReading = reading;
    const read = new Map(nodes.map((n) => [n.id, n]));
    this.nodes = this.nodes.map((n) => {
      const found = read.get(n.id);
      if (found === undefined) return n;
      const { state } = found;
      const error = state !== "failed" ? undefined : errors ? errors.get(n.id) : n.data.error;
      const data = { ...n.data, state, inputs: found.inputs, outputs: found.outputs };
      if (error === undefined) delete data.error;
      else data.error = error;
      return { ...n, data };
    });
  }

  // Takes back the last edit and reads the workflow again (an undo may bring back or take away
  // nodes and links anywhere); a node selected that is gone is no longer selected.
  async undo(): Promise<void> {
    if (!this.model.undo || !(await this.model.undo())) return;
    await this.load();
    this.forgetGone();
  }

  // Makes the last edit taken back again, as undo takes one back.
  async redo(): Promise<void> {
    if (!this.model.redo || !(await this.model.redo())) return;
    await this.load();
    this.forgetGone();
  }

  private forgetGone(): void {
    const ids = new Set(this.nodes.map((n) => n.id));
    if (this.selected !== null && !ids.has(this.selected)) this.selected = null;
    this.selection = new Set([...this.selection].filter((id) => ids.has(id)));
  }

  // Keeps the nodes for a paste, with the top left corner of those drawn; null when none.
  async copy(nodeIds: readonly string[]): Promise<CopiedNodes | null> {
    const drawn = this.nodes.filter((n) => nodeIds.includes(n.id));
    if (!this.model.copyNodes || drawn.length === 0) return null;
    const copied = await this.model.copyNodes(drawn.map((n) => n.id));
    if (!copied || copied.count === 0) return null;
    const origin = {
      x: Math.min(...drawn.map((n) => n.position.x)),
      y: Math.min(...drawn.map((n) => n.position.y)),
    };
    return { ...copied, origin, from: this.model, ids: drawn.map((n) => n.id) };
  }

  // Pastes copied nodes at the place given and selects the copies. The workflow is read again
  // also when the paste failed: the server may have made some of the copies.
  async paste(copied: CopiedNodes, at: { x: number; y: number } | null): Promise<string[]> {
    if (!this.model.pasteNodes) return [];
    let ids: string[] = [];
    try {
      ids = await this.model.pasteNodes(copied, at);
    } finally {
      await this.load();
      this.forgetGone();
    }
    const shown = new Set(this.nodes.map((n) => n.id));
    ids = ids.filter((id) => shown.has(id));
    this.selection = new Set(ids);
    this.selected = ids[0] ?? null;
    return ids;
  }

  // Composes the nodes into a supernode and selects it; the workflow is read again also when
  // the composition failed (the server takes back what it made, the drawing follows it).
  async compose(nodeIds: readonly string[]): Promise<string | null> {
    if (!this.model.composeSupernode || nodeIds.length === 0) return null;
    let id: string | null = null;
    try {
      id = await this.model.composeSupernode(nodeIds);
    } finally {
      await this.load();
      this.forgetGone();
    }
    if (!this.nodes.some((n) => n.id === id)) return null;
    this.selection = new Set([id]);
    this.selected = id;
    return id;
  }

  async remove(nodeIds: readonly string[], linkIds: readonly string[]): Promise<void> {
    if (nodeIds.length === 0 && linkIds.length === 0) return;
    await this.model.deleteItems(nodeIds, linkIds);
    const gone = new Set(nodeIds);
    const goneLinks = new Set(linkIds);
    this.nodes = this.nodes.filter((n) => !gone.has(n.id));
    if (this.selected !== null && gone.has(this.selected)) this.selected = null;
    this.selection = new Set([...this.selection].filter((id) => !gone.has(id)));
    this.edges = this.edges.filter((e) => !goneLinks.has(e.id) && !gone.has(e.source) && !gone.has(e.target));
    if (nodeIds.length > 0) this.onDrawnNodes?.(new Set(this.nodes.map((n) => n.id)));
  }
}
