// A module's workflow on the canvas: nodes with their input ports on the left and output
// ports on the right, drawn by state; the palette beside it (a kind double-clicked or dropped
// on the canvas is added); edits through the model, with the server's refusals shown as they
// came; copy and paste of the selected nodes through the server's copy, undo and redo through
// the session's backup service; each run's messages go to the console.
import "@xyflow/react/dist/style.css";

import { Button, Dialog, DialogBody, DialogFooter, HTMLSelect, InputGroup, Tooltip } from "@blueprintjs/core";
import {
  type Connection,
  Controls,
  type Edge,
  Handle,
  type Node,
  type NodeChangeset,
  type NodeProps,
  Position,
  ReactFlow,
  type ReactFlowInstance,
  useEdgesState,
  useNodesState,
  useUpdateNodeInternals,
  useNodesStore,
  useReactFlowStoreApi,
  useViewportStore,
} from "@xyflow/react";
import { type DragEvent, memo, useCallback, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";

import type { IQZEnumTypeInfoService_Proxy } from "../generated/qz.core.rpc";
import { ProgressForm } from "../progress/ProgressForm";
import type { ProgressSource } from "../progress/progress";
import { canvasCommand } from "./canvas_keys";
import { nodeClipboard } from "./clipboard";
import { MainCommands, commands } from "./commands";
import { ConsoleContext } from "./console";
import { DefaultNodeIcon } from "./icons_registry";
import { NodeIcon, loadNodeIcons } from "./NodeIcon";
import { nodeLight } from "./node_lights";
import { WorkflowLink } from "./workflow_link";
import { ConnectionDragType, draggedConnection } from "./NavTree";
import { NodeKindDragType, PalettePanel, draggedKind } from "./PalettePanel";
import { type PaletteGroup, type PaletteVendor, buildPalette, variablesKind } from "./palette";
import { QuickAccessContext } from "./quick_access";
import { ShellContext, currentInspection } from "./shell_context";
import "../wizards";
import { WizardHost } from "../wizards/WizardHost";
import { TableBrowser } from "./grids";
import type { ObjectProxy } from "../rpc/proxy";
import { type ViewFollow, type ViewVendor, ViewVendorRegistry } from "../registries/view_vendors";
import { BrowseViewVendorGuid, DataTreeViewVendorGuid, DuplicatesViewVendorGuid } from "../viewers";
import {
  type CanvasNodeData,
  CanvasController,
  type EditHistory,
  NodeSize,
  freePlace,
  type Inspection,
  type OutputVariable,
  type WorkflowModel,
  type WorkflowRun,
} from "./workflow_model";

// The zoom from which a node draws its ports (the canvas's handles): below it a port's 6-pixel
// box is under two pixels on the screen, too small to take a drag, and a large workflow shown
// whole is drawn without them (half its nodes' elements fewer to draw and lay out). The canvas
// keeps the ports' boxes it was given or measured either way: the links end where the ports
// are, and a drag from a port starts once the view is zoomed in to them.
export const PortsZoom = 0.3;

// Whether a node draws its ports at the zoom given: from PortsZoom on, and at every zoom while
// the canvas does not know their boxes (a node not given measured: the canvas measures its
// ports where they are drawn).
export function drawsPorts(zoom: number, portBoxesKnown: boolean): boolean {
  return !portBoxesKnown || zoom >= PortsZoom;
}

// What the nodes given measured were measured with (their data): whether each one's caption is
// wider than the node lets it be (cut short then), read off the copy laid out to measure it.
const measuredCaptions = new WeakMap<CanvasNodeData, { clipped: boolean }>();

// A node: its kind's icon, its caption and its state light (a running node's with the
// percentage the run reports) in a row, its error under them, its input ports on the left and
// its output ports on the right (while the view's zoom lets them be used: drawsPorts). Below
// that zoom its icon, under five pixels on the screen, is left out too (a large workflow shown
// whole draws a thousand icons fewer); its place in the row stays, so the node keeps its size
// and its caption and light stay where they are (app.css: .wf-node.bare). As few
// elements as that takes, and its ports laid out in the node's grid rather than positioned
// (app.css): Chromium works through each positioned element of the page on every frame of a
// pan, which a large workflow's ports made the most of.
// It draws its id and data (and whether the zoom shows its ports) alone: the canvas's other
// props (its measured size, its place while it is dragged, its selection, shown by the canvas's
// own class) leave it as it was drawn.
export const WorkflowNode = memo(
  function WorkflowNode({ id, data }: NodeProps<Node<CanvasNodeData>>) {
  const light = nodeLight(data.state, data.progress);
  const given = measuredCaptions.get(data);
  const known = useNodesStore((s) => s.nodeLookup.get(id)?.internals.handleBounds !== undefined);
  const ports = useViewportStore((s) => drawsPorts(s.transform[2], known));
  // Ports added or taken away (in the node's editor, say) leave the node's size as it was: the
  // canvas measures its handles again, else a link dropped on a new port finds no handle there.
  // (The first drawing is measured by the canvas itself, and a node given measured comes with
  // its ports' boxes: without its ports drawn there is nothing to measure.)
  const updateInternals = useUpdateNodeInternals();
  const portNames = `${data.inputs.join("\u0000")}\u0001${data.outputs.join("\u0000")}`;
  const measuredPorts = useRef(portNames);
  useEffect(() => {
    if (!ports || measuredPorts.current === portNames) return;
    measuredPorts.current = portNames;
    updateInternals(id);
  }, [id, ports, portNames, updateInternals]);
  // The caption is clipped (cut short with an ellipsis) only where it is wider than the node
  // lets it be: a clip is a paint chunk of its own, which every frame of a pan works through.
  // A node given measured knows it from its measuring; another reads it after the layout,
  // before the drawing: a caption shown is never drawn unclipped.
  const captionBox = useRef<HTMLDivElement | null>(null);
  const [clippedHere, setClipped] = useState(false);
  useLayoutEffect(() => {
    const box = captionBox.current;
    if (box && !given) setClipped(box.scrollWidth > box.clientWidth);
  }, [given, data.caption, data.error, light.kind, light.percent]);
  const clipped = given ? given.clipped : clippedHere;
  return (
    <div className={`wf-node state-${data.state}${data.progress !== undefined ? " running" : ""}${ports ? "" : " bare"}`}>
      {ports && data.inputs.map((p, i) => (
        <Handle key={p} id={p} type="target" position={Position.Left} style={portPlace(i)} title={p} />
      ))}
      {ports && <NodeIcon icon={data.icon ?? DefaultNodeIcon} />}
      <div ref={captionBox} className={clipped ? "wf-caption clipped" : "wf-caption"}>
        {data.caption}
      </div>
      <span className={`wf-light light-${light.kind}`} title={light.caption} aria-label={light.caption}>
        {light.percent !== undefined && <span className="wf-percent">{light.percent}%</span>}
      </span>
      {data.error && (
        <div className="wf-error" title={data.error}>
          {data.error}
        </div>
      )}
      {ports && data.outputs.map((p, i) => (
        <Handle key={p} id={p} type="source" position={Position.Right} style={portPlace(i)} title={p} />
      ))}
    </div>
  );
  },
  (a, b) => a.id === b.id && a.data === b.data,
);

// The canvas measures a node again (its size and its ports' boxes, from what is drawn) whenever
// it starts watching its size, as each node is first drawn, and whenever the size changes. A
// node that does not draw its ports (drawsPorts) keeps the ports' boxes the canvas knows: there
// is nothing to measure them on (the canvas would lose them, and the node's links with them).
// A node given measured is given its size too, which it keeps. Drawn inside the canvas.
function PortsKept() {
  const { optionsStore, nodesStore } = useReactFlowStoreApi();
  useLayoutEffect(() => {
    const measure = optionsStore.getState().updateNodeInternals;
    const kept: typeof measure = (updates) => {
      const { nodeLookup } = nodesStore.getState();
      let rest: typeof updates | null = null;
      for (const [id, update] of updates)
        if (nodeLookup.get(id)?.internals.handleBounds && !update.nodeElement.querySelector(".react-flow__handle")) {
          rest ??= new Map(updates);
          rest.delete(id);
        }
      if (!rest) measure(updates);
      else if (rest.size > 0) measure(rest);
    };
    optionsStore.setState({ updateNodeInternals: kept });
    return () => {
      if (optionsStore.getState().updateNodeInternals === kept) optionsStore.setState({ updateNodeInternals: measure });
    };
  }, [optionsStore, nodesStore]);
  return null;
}

const nodeTypes = { workflowNode: WorkflowNode };

// The links are of the canvas's default kind (they name none).
const edgeTypes = { default: WorkflowLink };

// Where the i-th port of a side goes: its centre 12 + 14i pixels below the node's top edge (its
// 6-pixel box under the node's border and padding, 7 pixels, in the first row of the node's
// grid), taking no height of the row.
const portPlaces: { marginTop: number; marginBottom: number }[] = [];
function portPlace(i: number): { marginTop: number; marginBottom: number } {
  while (portPlaces.length <= i) {
    const centre = 12 + portPlaces.length * 14;
    portPlaces.push({ marginTop: centre - 3 - 7, marginBottom: 3 + 7 - centre - 6 });
  }
  return portPlaces[i]!;
}

// The boxes of a node's ports as the canvas measures them (from the node's top left corner, in
// the canvas's pixels): each port's 6-pixel box, its centre on the node's left or right border
// edge and 12 + 14i pixels below its top (as portPlace lays it out).
export function portBoxes(inputs: readonly string[], outputs: readonly string[], width: number): NonNullable<Node["handles"]> {
  const box = (id: string, i: number, type: "source" | "target") => ({
    id,
    type,
    position: type === "target" ? Position.Left : Position.Right,
    x: type === "target" ? -3 : width - 3,
    y: 12 + i * 14 - 3,
    width: 6,
    height: 6,
  });
  return [...inputs.map((p, i) => box(p, i, "target")), ...outputs.map((p, i) => box(p, i, "source"))];
}

// What a node's size follows (its body's look as drawn bare: the class its state gives it, its
// caption, its light and its error): nodes of the same look have the same size.
function lookOf(data: CanvasNodeData): string {
  const light = nodeLight(data.state, data.progress);
  return JSON.stringify([data.state, data.progress !== undefined, data.caption, light.kind, light.percent ?? null, data.error ?? null]);
}

// A node's size as measured on its copy, and whether its caption is cut short there.
interface MeasuredSize {
  width: number;
  height: number;
  clipped: boolean;
}

// The sizes of the nodes' bodies, laid out together out of sight in the box given (one layout
// for them all; a node's ports take no room in it), one copy for each look (lookOf) however many
// nodes share it: a large workflow of a few kinds lays out a few copies, not a node's each.
// A box not laid out (the canvas not shown) gives each node a size of nought.
export function measureNodes(box: HTMLElement, nodes: readonly Node<CanvasNodeData>[]): MeasuredSize[] {
  const ruler = document.createElement("div");
  ruler.className = "wf-ruler";
  const copies = new Map<string, { entry: HTMLElement; caption: HTMLElement; size?: MeasuredSize }>();
  const looks = nodes.map(({ data }) => {
    const look = lookOf(data);
    if (copies.has(look)) return look;
    // Each copy is the node's body alone, placed in the ruler itself, and drawn bare: without its
    // icon, whose place it keeps (app.css), as without its ports. Three elements a node, not the
    // five of a body in a box of its own with its icon, and the same sizes.
    const body = document.createElement("div");
    body.className = `wf-ruler-node wf-node bare state-${data.state}${data.progress !== undefined ? " running" : ""}`;
    const caption = body.appendChild(document.createElement("div"));
    caption.className = "wf-caption";
    caption.textContent = data.caption;
    const light = nodeLight(data.state, data.progress);
    const lamp = body.appendChild(document.createElement("span"));
    lamp.className = `wf-light light-${light.kind}`;
    if (light.percent !== undefined) {
      const percent = lamp.appendChild(document.createElement("span"));
      percent.className = "wf-percent";
      percent.textContent = `${light.percent}%`;
    }
    if (data.error) {
      const error = body.appendChild(document.createElement("div"));
      error.className = "wf-error";
      error.textContent = data.error;
    }
    ruler.appendChild(body);
    copies.set(look, { entry: body, caption });
    return look;
  });
  box.appendChild(ruler);
  // Each node is given its width to the whole pixel above its own (its caption's text makes it a
  // fraction): its ports on the right then stand where the canvas, measuring them again at the
  // view's zoom, finds them to within the rounding of their links' ends (WorkflowLink). Its
  // height is given too: a node keeps the size it was measured at (the canvas would otherwise
  // measure the ports of a node whose size changed, which it may not draw: PortsZoom). Whether
  // its caption is cut short is read here too, in the same layout (the node is no narrower).
  for (const copy of copies.values())
    copy.size = {
      width: Math.ceil(copy.entry.getBoundingClientRect().width),
      height: copy.entry.offsetHeight,
      clipped: copy.caption.scrollWidth > copy.caption.clientWidth,
    };
  ruler.remove();
  return looks.map((look) => copies.get(look)!.size!);
}

// The nodes given their sizes and their ports' boxes (measureNodes): the canvas draws a node it
// is given measured, and the links at its ports, at once. Otherwise it draws each new node
// hidden, measures it and draws it again with its links, which a large workflow's opening paid
// twice over. A node not laid out (the canvas not shown) is given as it was: the canvas measures
// it itself.
function measured(box: HTMLElement | null, nodes: Node<CanvasNodeData>[]): Node<CanvasNodeData>[] {
  if (!box || nodes.length === 0) return nodes;
  const sizes = measureNodes(box, nodes);
  return nodes.map((n, i) => {
    const { clipped, ...size } = sizes[i]!;
    if (size.width === 0 || size.height === 0) return n;
    measuredCaptions.set(n.data, { clipped });
    return { ...n, ...size, measured: size, handles: portBoxes(n.data.inputs, n.data.outputs, size.width) };
  });
}

// Where the next node goes: three to a row, clear of each other.
function newNodePlace(count: number): [number, number] {
  return [40 + (count % 3) * 260, 40 + Math.floor(count / 3) * 140];
}

export const CanvasTexts = {
  noTable: (port: string) => `The "${port}" port holds no table to show`,
  duplicates: "Duplicates",
  // How a variable without a value is shown.
  nullValue: "(null)",
  editSettings: "Edit settings",
  editSettingsHint: "Edit the selected node's settings",
  openInner: "Open inner workflow",
  openInnerHint: "Show the selected supernode's workflow on a canvas of its own",
  rename: "Rename",
  renameHint: "Give the selected node another caption (F2)",
  renameTitle: "Rename node",
  renameCaption: "Caption",
} as const;

// The caption of a node asked for: its current one to edit; OK gives the new one.
function RenameDialog({ caption, onOk, onClose }: { caption: string; onOk(caption: string): void; onClose(): void }) {
  const [text, setText] = useState(caption);
  const ok = () => {
    onOk(text);
    onClose();
  };
  return (
    <Dialog isOpen title={CanvasTexts.renameTitle} className="rename-node" onClose={onClose} canOutsideClickClose={false}>
      <DialogBody>
        <label>
          {CanvasTexts.renameCaption}
          <InputGroup
            autoFocus
            aria-label={CanvasTexts.renameCaption}
            value={text}
            onChange={(e) => setText(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") ok();
            }}
            onFocus={(e) => e.target.select()}
          />
        </label>
      </DialogBody>
      <DialogFooter
        actions={
          <>
            <Button text="Cancel" onClick={onClose} />
            <Button intent="primary" text="OK" disabled={text.trim() === ""} onClick={ok} />
          </>
        }
      />
    </Dialog>
  );
}

// The variables an output port holds, each with its value.
function VariablesView({ port, variables }: { port: string; variables: readonly OutputVariable[] }) {
  return (
    <table className="output-variables" aria-label={`Variables of ${port}`}>
      <tbody>
        {variables.map((v) => (
          <tr key={v.name}>
            <th>{v.name}</th>
            <td className={v.value === null ? "null-value" : undefined}>{v.value ?? CanvasTexts.nullValue}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

// A run's progress as its form reads it: its process, the session's processes and the run's
// nodes under way, and its cancel.
function runProgress(run: WorkflowRun): ProgressSource {
  return {
    progress: () => run.progress(),
    ...(run.processes ? { processes: () => run.processes!() } : {}),
    ...(run.nodes ? { details: () => run.nodes!() } : {}),
    cancel: () => run.cancel(),
  };
}

// From this many nodes on only the nodes and links in view are drawn (below it, drawing them
// all costs less than finding the ones in view), and a node takes drags once the pointer is
// over it (below).
const LargeWorkflow = 150;

// The view fitted to the whole workflow, at most at its own size; the keys that delete the
// selection.
const FitWhole = { maxZoom: 1 } as const;
const DeleteKeys = ["Delete", "Backspace"];

// How often the nodes' lights follow a run under way (milliseconds).
const ProgressPollMs = 500;

export function WorkflowCanvas({
  model,
  onError,
  onSelect,
  selectNode = null,
  editNode = null,
  active = true,
  viewOwner,
}: {
  model: WorkflowModel;
  onError(e: unknown): void;
  onSelect?(nodeId: string | null): void;
  // The node to select once the workflow is read, and whenever it changes.
  selectNode?: string | null;
  // A node whose editor opens once the workflow is read: again for each new request (a
  // connection chosen in the navigation tree).
  editNode?: { readonly nodeId: string } | null;
  // Whether the canvas is the workbench's current document: then the workbench's commands
  // (undo, delete, run, cancel, show output) act on it and the inspector shows its inspection.
  active?: boolean;
  // The document the canvas's views (its outputs) belong to.
  viewOwner?: string;
}) {
  const shell = useContext(ShellContext);
  const controller = useMemo(() => new CanvasController(model), [model]);
  const quick = useContext(QuickAccessContext);
  const runConsole = useContext(ConsoleContext);
  const [history, setHistory] = useState<EditHistory>({ undo: null, redo: null });
  const clipboardVersion = useSyncExternalStore(nodeClipboard.subscribe, () => nodeClipboard.version);
  // Where the pointer is over the canvas (page coordinates): a paste puts the copies there.
  const pointer = useRef<{ x: number; y: number } | null>(null);
  // The canvas follows drags and selections at once; everything else comes from the
  // controller, which a refused edit leaves as it was.
  const [nodes, setNodes] = useNodesState<Node<CanvasNodeData>>([]);
  // The canvas's changes of its nodes applied. A node it changes (selects, moves, measures)
  // goes on with the ports' boxes the canvas measured, not those it was given with (which it
  // would read again from every copy of the node).
  const onNodesChange = useCallback(
    (changes: NodeChangeset<Node<CanvasNodeData>>) =>
      setNodes((drawn) =>
        changes.applyTo(drawn).map((n) => {
          if (!n.handles || changes.getForNode(n.id).length === 0) return n;
          const { handles: _given, ...rest } = n;
          return rest;
        }),
      ),
    [setNodes],
  );
  // A large workflow's nodes take drags only where the pointer is (the node last entered, kept
  // while a drag is under way) and where they are selected (a drag moves every selected node):
  // the canvas gives each node it can drag listeners of its own and a touch action, which
  // Chromium works through on every frame of a pan. The pointer enters a node before it presses
  // on it, so a drag starts as on any node; below LargeWorkflow every node takes them.
  const large = nodes.length > LargeWorkflow;
  const [dragReady, setDragReady] = useState<string | null>(null);
  const dragging = useRef(false);
  // Each node given as draggable once (the canvas takes a node given anew as changed).
  const draggableCopies = useRef(new WeakMap<Node<CanvasNodeData>, Node<CanvasNodeData>>());
  const shownNodes = useMemo(() => {
    if (!large) return nodes;
    const copies = draggableCopies.current;
    return nodes.map((n) => {
      if (n.id !== dragReady && !n.selected) return n;
      let copy = copies.get(n);
      if (!copy) copies.set(n, (copy = { ...n, draggable: true }));
      return copy;
    });
  }, [large, nodes, dragReady]);
  // A link is selected as a node is (the canvas applies its changes), so Delete takes it away.
  const [edges, setEdges, onEdgesChange] = useEdgesState<Edge>([]);
  const [groups, setGroups] = useState<PaletteGroup[]>([]);
  const [variables, setVariables] = useState<PaletteVendor | null>(null);
  const [enums, setEnums] = useState<IQZEnumTypeInfoService_Proxy | null>(null);
  const [inspected, setInspected] = useState<Inspection | null>(null);
  const [running, setRunning] = useState<WorkflowRun | null>(null);
  const [runBusy, setRunBusy] = useState(false);
  const busy = running !== null || runBusy;
  const runSource = useMemo(() => (running ? runProgress(running) : null), [running]);
  const [selected, setSelected] = useState<string | null>(null);
  // The wizards open (the last one on top) and how often one applied its changes (the
  // inspector then reads the settings again).
  const [wizards, setWizards] = useState<{ id: string; caption: string }[]>([]);
  const [applied, setApplied] = useState(0);
  const editing = wizards.length > 0;
  // The canvas reports its selection again whenever it redraws; the inspector keeps the
  // editor (and a refused value's text) while the same node stays selected.
  const selectedRef = useRef<string | null>(null);
  // The inspector shows the controller's inspection; the controller closes it when another
  // node is selected (at once, before the next one is looked up), before a run and when the
  // canvas goes.
  useEffect(() => {
    controller.onInspection = setInspected;
    controller.onRunMessages = (messages) => runConsole.add(messages);
    controller.onDrawnNodes = (ids) => nodeClipboard.nodesDrawn(model, ids);
    if ("onViewMessages" in model) model.onViewMessages = (messages) => runConsole.add(messages);
    return () => {
      controller.onInspection = null;
      controller.onRunMessages = null;
      controller.onDrawnNodes = null;
      if ("onViewMessages" in model) model.onViewMessages = null;
      void controller.inspect(null);
    };
  }, [controller, model, runConsole]);
  // id: the node the inspector shows; all: every node selected (id among them).
  const select = useCallback(
    (id: string | null, all?: readonly string[]) => {
      controller.selection = new Set(all ?? (id ? [id] : []));
      if (id === selectedRef.current) return;
      selectedRef.current = id;
      controller.selected = id;
      setSelected(id);
      onSelect?.(id);
      // The variables shown were read from another node's port.
      if (viewOwner) shell?.closeView(`${viewOwner}/variables`);
      // A failed lookup leaves no inspector; one overtaken by another selection is not shown.
      controller.inspect(id).catch(onError);
    },
    [controller, onSelect, onError, shell, viewOwner],
  );

  // The canvas's box (the nodes not drawn yet are measured in it).
  const canvasBox = useRef<HTMLDivElement | null>(null);
  // The controller's nodes drawn. A node the canvas holds as it was given (its place, data and
  // selection the same, not being dragged) stays the canvas's own, with the size it measured:
  // else the canvas would hide and measure every node again after each edit.
  const listedNodes = useRef<string | null>(null);
  const show = useCallback(() => {
    setNodes((drawn) => {
      const held = new Map(drawn.map((n) => [n.id, n]));
      const shown = controller.shownNodes();
      const kept = shown.map((n) => {
        const d = held.get(n.id);
        const same =
          d !== undefined &&
          d.measured !== undefined &&
          !d.dragging &&
          d.data === n.data &&
          !!d.selected === !!n.selected &&
          d.position.x === n.position.x &&
          d.position.y === n.position.y &&
          d.type === n.type;
        return same ? d : null;
      });
      // The others (new, changed, moved) are given measured (above), with their ports' boxes.
      const given = measured(canvasBox.current, shown.filter((_, i) => kept[i] === null));
      let next = 0;
      return shown.map((_, i) => kept[i] ?? given[next++]!);
    });
    setEdges(controller.edges);
    // The navigation tree lists the workflow's nodes: it reads them again once they changed
    // (added, removed, renamed), not at the first drawing.
    const listed = controller.nodes.map((n) => `${n.id}\n${n.data.caption}`).join("\n");
    if (listedNodes.current !== null && listedNodes.current !== listed) shell?.workflowChanged?.();
    listedNodes.current = listed;
  }, [controller, setNodes, setEdges, shell]);
  // What undo and redo would take: read again after every edit.
  const readHistory = useCallback(() => {
    model.history?.().then(setHistory, () => undefined);
  }, [model]);
  const run = useCallback(
    (edit: () => Promise<void>) =>
      edit()
        .then(show, (e: unknown) => {
          show();
          onError(e);
        })
        .finally(readHistory),
    [show, onError, readHistory],
  );
  // The icons of kinds that have none of their own come from the kinds they are made from.
  const resolveIcons = useCallback(() => {
    void controller.resolveIcons().then((changed) => changed && show(), () => undefined);
  }, [controller, show]);

  // The canvas's instance once it is there, and whether the view was fitted to the workflow read.
  const flow = useRef<ReactFlowInstance<Node<CanvasNodeData>> | null>(null);
  const fitted = useRef(false);
  const [loaded, setLoaded] = useState(false);
  useEffect(() => {
    // The nodes are drawn once their icons' paths are there (each node draws its icon at once).
    void run(() =>
      controller
        .load()
        .then(() => loadNodeIcons(controller.nodes.map((n) => n.data.icon ?? DefaultNodeIcon)))
        .then(() => {
          // The canvas fits the view to the nodes when it takes them, measured (see show), so
          // it draws them once, where they are shown (else it draws those in the view it has,
          // then all of them again).
          if (controller.nodes.length > 0 && flow.current && !fitted.current) {
            fitted.current = true;
            void flow.current.fitView({ maxZoom: 1 });
          }
          setLoaded(true);
        }),
    ).then(resolveIcons);
    model.enumTypes?.().then(setEnums, onError);
    model.vendors().then((v) => {
      setGroups(buildPalette(v));
      setVariables(variablesKind(v) ?? null);
    }, onError);
  }, [controller, model, run, onError, resolveIcons]);
  useEffect(() => {
    if (!loaded || !selectNode || !controller.nodes.some((n) => n.id === selectNode)) return;
    select(selectNode);
    show();
  }, [loaded, selectNode, controller, select, show]);

  // Opens a node's wizard (double-click, or the toolbar's Edit settings).
  const openWizard = useCallback(
    (id: string) => {
      const caption = controller.nodes.find((n) => n.id === id)?.data.caption ?? id;
      setWizards((open) => (open.some((w) => w.id === id) ? open : [...open, { id, caption }]));
    },
    [controller],
  );
  useEffect(() => {
    if (!loaded || !editNode || !model.wizardAccess || !controller.nodes.some((n) => n.id === editNode.nodeId)) return;
    openWizard(editNode.nodeId);
  }, [loaded, editNode, model, controller, openWizard]);
  const closeWizard = useCallback(
    (id: string, changed: boolean) => {
      setWizards((open) => open.filter((w) => w.id !== id));
      if (!changed) return;
      setApplied((n) => n + 1);
      void run(() => controller.readStates());
    },
    [controller, run],
  );

  // A new node goes where it is dropped, else to a free place of the part of the workflow in
  // view (the places of the additions under way count as taken); when the view has none, the
  // view follows it. Each addition counts as a use of the kind (the quick access).
  const [flowReady, setFlowReady] = useState(false);
  // A workflow read with nodes is shown whole, once: the nodes added later go where they are
  // put (a first node dropped on an empty canvas stays where it was dropped).
  useEffect(() => {
    if (!loaded || !flowReady || fitted.current) return;
    fitted.current = true;
    if (controller.nodes.length > 0) void flow.current?.fitView({ maxZoom: 1 });
  }, [loaded, flowReady, controller]);
  const placing = useRef<{ x: number; y: number }[]>([]);
  const add = useCallback(
    (guid: string, at?: { x: number; y: number }) => {
      const inst = flow.current;
      const box = canvasBox.current?.getBoundingClientRect();
      let place: [number, number];
      let inView = true;
      if (at) place = [Math.round(at.x), Math.round(at.y)];
      else if (inst && box && box.width > 0 && box.height > 0) {
        const { x, y, zoom } = inst.getViewport();
        const view = { x: -x / zoom, y: -y / zoom, width: box.width / zoom, height: box.height / zoom };
        place = freePlace(view, [...controller.nodes.map((n) => n.position), ...placing.current]);
        inView = place[1] + NodeSize.height <= view.y + view.height;
      } else place = newNodePlace(controller.nodes.length);
      const taken = { x: place[0], y: place[1] };
      placing.current.push(taken);
      void run(async () => {
        await controller.add(guid, ...place);
        quick.recordUse(guid);
      })
        .then(() => {
          if (!inView) void flow.current?.setCenter(place[0] + NodeSize.width / 2, place[1] + NodeSize.height / 2, { zoom: flow.current.getZoom() });
          resolveIcons();
        })
        .finally(() => {
          placing.current = placing.current.filter((p) => p !== taken);
        });
    },
    [controller, run, resolveIcons, quick],
  );

  // Takes back the last edit (Undo, Ctrl+Z outside the fields), or makes the last one taken
  // back again (Redo, Ctrl+Y or Ctrl+Shift+Z). The node selected is let go first (drawn
  // unselected, so that the canvas does not report it selected again, and its inspection
  // closed), since the step may change or remove it; it is selected again afterwards when it
  // is still there.
  const step = useCallback(
    (direction: "undo" | "redo") => {
      const was = selectedRef.current;
      select(null);
      show();
      void run(async () => {
        // The selection above closes the inspection; the step waits until it is closed.
        await controller.inspect(null);
        if (direction === "undo") await controller.undo();
        else await controller.redo();
      }).then(() => {
        if (was && controller.nodes.some((n) => n.id === was)) select(was);
        show();
        resolveIcons();
      });
    },
    [controller, run, select, show, resolveIcons],
  );
  const undo = useCallback(() => step("undo"), [step]);
  const redo = useCallback(() => step("redo"), [step]);
  // Copy keeps the selected nodes in the page's clipboard; paste has the server copy them here,
  // where the pointer is over the canvas (else a step beside the copied nodes), and selects
  // the copies.
  const copy = useCallback(() => {
    const ids = [...controller.selection];
    if (ids.length === 0) return;
    controller.copy(ids).then((c) => nodeClipboard.set(c), onError);
  }, [controller, onError]);
  const paste = useCallback(() => {
    const content = nodeClipboard.content;
    if (!content) return;
    const at = pointer.current && flow.current ? flow.current.screenToFlowPosition(pointer.current) : null;
    const place = nodeClipboard.nextPlace(at);
    select(null);
    show();
    void run(async () => {
      await controller.inspect(null);
      const ids = await controller.paste(content, place);
      select(ids[0] ?? null, ids);
    }).then(resolveIcons);
  }, [controller, run, select, show, resolveIcons]);
  // Composes the selected nodes into a supernode (the server's composition, one undo point)
  // and selects it; its editor shows its inner workflow.
  const compose = useCallback(() => {
    const ids = [...controller.selection];
    if (ids.length === 0) return;
    select(null);
    show();
    void run(async () => {
      await controller.inspect(null);
      const id = await controller.compose(ids);
      if (id) select(id);
    }).then(resolveIcons);
  }, [controller, run, select, show, resolveIcons]);
  // The node whose caption is asked for (null: none).
  const [renaming, setRenaming] = useState<{ id: string; caption: string } | null>(null);
  const startRename = useCallback(() => {
    const id = selectedRef.current;
    const node = id ? controller.nodes.find((n) => n.id === id) : undefined;
    if (!node || !model.renameNode) return;
    setRenaming({ id: node.id, caption: node.data.caption });
  }, [controller, model]);
  const rename = useCallback(
    (id: string, caption: string) => void run(() => controller.rename(id, caption)),
    [controller, run],
  );
  // The keys anywhere on the page while the canvas is the current document, but not in a
  // field. Copy leaves a selected text to the browser.
  useEffect(() => {
    if (!active) return;
    const onKeyDown = (e: KeyboardEvent) => {
      if (e.key === "F2" && !e.ctrlKey && !e.metaKey && !e.altKey && !e.shiftKey && !busy && !editing && !renaming) {
        const target = e.target as { closest?(selector: string): unknown } | null;
        if (typeof target?.closest === "function" && target.closest("input, textarea, select, [contenteditable]")) return;
        e.preventDefault();
        startRename();
        return;
      }
      const command = canvasCommand(e);
      if (!command) return;
      if (command === "copy") {
        if (controller.selection.size === 0 || (window.getSelection()?.toString() ?? "") !== "") return;
        e.preventDefault();
        copy();
        return;
      }
      e.preventDefault();
      // A wizard's form covers the canvas: its changes are not yet the node's.
      if (busy || editing) return;
      if (command === "undo") undo();
      else if (command === "redo") redo();
      else paste();
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [undo, redo, copy, paste, busy, editing, controller, active, renaming, startRename]);

  // A kind dragged from the palette is added where it is dropped; a connection dragged from the
  // module's connections list (navigation tree) becomes a connection-reference node there.
  const onDragOver = useCallback(
    (e: DragEvent) => {
      const types = e.dataTransfer.types;
      if (!types.includes(NodeKindDragType) && !(types.includes(ConnectionDragType) && controller.takesConnectionReferences)) return;
      e.preventDefault();
      e.dataTransfer.dropEffect = "copy";
    },
    [controller],
  );
  const onDrop = useCallback(
    (e: DragEvent) => {
      if (!flow.current) return;
      const at = flow.current.screenToFlowPosition({ x: e.clientX, y: e.clientY });
      const connection = controller.takesConnectionReferences ? draggedConnection(e) : null;
      if (connection) {
        e.preventDefault();
        void run(() => controller.addConnectionReference(connection, Math.round(at.x), Math.round(at.y))).then(() => resolveIcons());
        return;
      }
      const guid = draggedKind(e);
      if (!guid) return;
      e.preventDefault();
      add(guid, at);
    },
    [add, controller, run, resolveIcons],
  );

  // The variables shown are of the last run: they go with the next one. The Run button is off
  // from the click (the run first waits for the changes under way) until its outcome is shown.
  const startRun = useCallback(() => {
    setRunBusy(true);
    if (viewOwner) shell?.closeView(`${viewOwner}/variables`);
    void run(() =>
      controller
        .runAll(setRunning)
        .then(() => undefined)
        .finally(() => {
          setRunning(null);
        }),
    ).finally(() => setRunBusy(false));
  }, [controller, run, shell, viewOwner]);

  // While a run is under way the lights of the nodes it runs show their percentage, and what
  // its nodes log reaches the console as they log it (a reading that ends after the run is
  // still shown: the run's last reading leaves out what it took).
  useEffect(() => {
    if (!running) return;
    let alive = true;
    const tick = () => {
      void controller.readRunLog(running).catch(() => undefined);
      void running.nodes?.().then(
        (list) => {
          if (!alive) return;
          const percents = new Map<string, number>();
          for (const n of list) if (n.nodeId) percents.set(n.nodeId, n.percent);
          if (controller.setProgress(percents)) show();
        },
        () => undefined,
      );
    };
    tick();
    const timer = setInterval(tick, ProgressPollMs);
    return () => {
      alive = false;
      clearInterval(timer);
      if (controller.setProgress(null)) show();
    };
  }, [running, controller, show]);

  // The output port to show: the one chosen for the selected node, else its first.
  const outputs = nodes.find((n) => n.id === selected)?.data.outputs ?? [];
  const [chosenOutput, setChosenOutput] = useState<string | null>(null);
  const selectedOutput = chosenOutput !== null && outputs.includes(chosenOutput) ? chosenOutput : (outputs[0] ?? null);
  const selectedCaption = nodes.find((n) => n.id === selected)?.data.caption ?? "";
  // A port of variables shows its variables and their values; any other its table (through
  // the module's table view of the port, where the model has the module's views): each in a
  // view of the workbench docked below the canvas.
  // The output being opened: a second request for it while it opens (a double click of "Show
  // output") does nothing, and a request overtaken by one for another output opens no view.
  const opening = useRef<string | null>(null);
  // The output whose table view the panel shows: it follows the output by itself, so showing
  // it again (a second click of "Show output") leaves it as it is.
  const shownTable = useRef<{ key: string } | null>(null);
  const showOutput = useCallback(() => {
    if (!selected || !selectedOutput || !model.outputTable) return;
    const port = selectedOutput;
    const owner = viewOwner ?? "canvas";
    const title = `${selectedCaption}: ${port}`;
    const key = JSON.stringify([selected, port]);
    if (opening.current === key || shownTable.current?.key === key) return;
    opening.current = key;
    const current = () => opening.current === key;
    (async () => {
      const variables = model.outputVariables ? await model.outputVariables(selected, port) : null;
      if (!current()) return;
      if (variables) {
        shell?.closeView(`${owner}/table`);
        shell?.openView({
          id: `${owner}/variables`,
          owner,
          title,
          icon: "variable",
          content: (
            <div className="table-panel variables-panel">
              <OutputViewBar onClose={() => shell.closeView(`${owner}/variables`)} />
              <VariablesView port={port} variables={variables} />
            </div>
          ),
        });
        return;
      }
      const nodeId = selected;
      // The port's table as the module's table view, through the viewer of the view kind.
      // Each view kind's viewer as the view vendor registry finds it for the kind's vendor.
      const viewerOf = async (guid: string) => {
        const kind = model.viewKind ? await model.viewKind(guid) : null;
        return kind ? ViewVendorRegistry.getViewVendor(kind) : null;
      };
      const viewer = model.showOutputView ? await viewerOf(BrowseViewVendorGuid) : null;
      // A view engine the server made, shown by its viewer in the output's panel, following
      // the output (follow: disposed with the panel's content).
      const showViewer = (Viewer: NonNullable<typeof viewer>["component"], icon: "th" | "duplicate" | "diagram-tree", follow?: ViewFollow) => (engine: ObjectProxy) => {
        shell?.closeView(`${owner}/variables`);
        const shown = follow ? { key } : null;
        shownTable.current = shown;
        shell?.openView({
          id: `${owner}/table`,
          owner,
          title,
          icon,
          content: (
            <div className={icon === "diagram-tree" ? "table-panel tree-panel" : "table-panel"}>
              <OutputViewBar onClose={() => shell.closeView(`${owner}/table`)} onDuplicates={icon === "th" ? openDuplicates : undefined} />
              <FollowingViewer
                Viewer={Viewer}
                view={engine}
                follow={follow}
                onError={onError}
                caption={selectedCaption}
                onGone={() => {
                  if (shown && shownTable.current === shown) shownTable.current = null;
                }}
              />
            </div>
          ),
        });
      };
      // The node's duplicates view: its output's rows with their groups, as the node reports
      // them; offered only on a node whose engine can feed the view (the server refuses the
      // others' link all the same).
      const duplicatesViewer = model.openNodeView ? await viewerOf(DuplicatesViewVendorGuid) : null;
      const offersDuplicates =
        duplicatesViewer !== null && (!model.offersNodeView || (await model.offersNodeView(nodeId, DuplicatesViewVendorGuid).catch(() => false)));
      const openDuplicates: (() => void) | undefined = duplicatesViewer && offersDuplicates
        ? () => model.openNodeView!(nodeId, DuplicatesViewVendorGuid).then(showViewer(duplicatesViewer.component, "duplicate"), onError)
        : undefined;
      // A port of a data tree shows it through the module's data tree view of the port, as a
      // table through the table view: over a tree not open (its node not run) the view's "No
      // input data tree defined" (its node is not run for it) until the run opens the tree.
      const treeViewer = model.showOutputView && model.outputIsTree ? await viewerOf(DataTreeViewVendorGuid) : null;
      if (treeViewer && (await model.outputIsTree!(nodeId, port))) {
        const view = await model.showOutputView!(nodeId, port, DataTreeViewVendorGuid);
        if (!current()) {
          view.dispose();
          return;
        }
        showViewer(treeViewer.component, "diagram-tree", view)(view.engine);
        return;
      }
      // The module's table view of the port: its view node (made when there is none, kept with
      // the package, the same one each time), so every setting made in it is the package's. A
      // port whose node has not run shows the view's "No input data set defined" over no rows
      // (its node is not run for it) until the run opens the output.
      if (viewer && model.showOutputView) {
        const view = await model.showOutputView(nodeId, port, BrowseViewVendorGuid);
        if (!current()) {
          view.dispose();
          return;
        }
        showViewer(viewer.component, "th", view)(view.engine);
        return;
      }
      // Without the module's views: the port's table in the plain browser.
      const t = await model.outputTable!(selected, port);
      if (!t) throw new Error(CanvasTexts.noTable(port));
      if (!current()) {
        void t.cache.dispose();
        return;
      }
      shell?.closeView(`${owner}/variables`);
      shell?.openView({
        id: `${owner}/table`,
        owner,
        title,
        icon: "th",
        content: (
          <div className="table-panel">
            <OutputViewBar onClose={() => shell.closeView(`${owner}/table`)} onDuplicates={openDuplicates} />
            <TableBrowser table={t} onError={onError} />
          </div>
        ),
      });
    })()
      .catch((e) => {
        if (current()) onError(e);
      })
      .finally(() => {
        if (current()) opening.current = null;
      });
  }, [model, selected, selectedOutput, selectedCaption, onError, shell, viewOwner]);

  // The workbench's commands act on the current document's canvas.
  // While a wizard is open its form covers the canvas: the edits wait until it is closed.
  const state = useRef({ busy: busy || editing, selected, selectedOutput, running, history });
  state.current = { busy: busy || editing, selected, selectedOutput, running, history };
  useEffect(() => {
    if (!active) return;
    const c = MainCommands;
    const off = [
      model.undo && commands.register(c.undo.id, { run: undo, enabled: () => !state.current.busy }),
      model.redo &&
        commands.register(c.redo.id, {
          run: redo,
          enabled: () => !state.current.busy && (!model.history || state.current.history.redo !== null),
        }),
      model.copyNodes && commands.register(c.copy.id, { run: copy, enabled: () => controller.selection.size > 0 }),
      model.pasteNodes &&
        commands.register(c.paste.id, { run: paste, enabled: () => !state.current.busy && nodeClipboard.content !== null }),
      commands.register(c.deleteSelection.id, {
        run: () => {
          const ids = [...controller.selection];
          if (ids.length > 0) void run(() => controller.remove(ids, []));
        },
        enabled: () => !state.current.busy && state.current.selected !== null,
      }),
      model.composeSupernode &&
        commands.register(c.composeSupernode.id, {
          run: compose,
          enabled: () => !state.current.busy && controller.selection.size > 0,
        }),
      model.run && commands.register(c.run.id, { run: startRun, enabled: () => !state.current.busy }),
      commands.register(c.cancelRun.id, {
        run: () => state.current.running?.cancel().catch(onError),
        enabled: () => state.current.running !== null,
      }),
      model.outputTable &&
        commands.register(c.showOutput.id, { run: showOutput, enabled: () => state.current.selectedOutput !== null }),
    ];
    return () => {
      for (const f of off) if (f) f();
    };
  }, [active, model, undo, redo, copy, paste, compose, startRun, showOutput, run, controller, onError]);
  useEffect(() => {
    if (active) commands.changed();
  }, [active, busy, editing, selected, selectedOutput, running, history, clipboardVersion]);

  // The inspector panel shows this canvas's inspection while it is the current document.
  const onInspectedChanged = useCallback(() => void run(() => controller.readStates()), [run, controller]);
  useEffect(() => {
    if (!active) return;
    currentInspection.set(
      inspected
        ? {
            key: `${selected ?? ""}:${applied}`,
            inspection: inspected,
            configure: (change) => controller.configure(inspected, change),
            childEditor: inspected.child ?? null,
            onChanged: onInspectedChanged,
            enums,
          }
        : null,
    );
  }, [active, inspected, selected, applied, controller, onInspectedChanged, enums]);
  useEffect(() => {
    if (!active) return;
    return () => currentInspection.set(null);
  }, [active]);
  // The canvas's views go with it.
  useEffect(
    () => () => {
      if (!viewOwner) return;
      shell?.closeView(`${viewOwner}/table`);
      shell?.closeView(`${viewOwner}/variables`);
    },
    [shell, viewOwner],
  );

  // The canvas's handlers, the same functions for its whole life (they read what they need when
  // called): the canvas gives its node handlers to every node it draws, and draws them all again
  // whenever one of them is a new function, which each drawing of this canvas made them.
  const latest = useRef({ busy, select, openWizard, run, controller, wizardAccess: !!model.wizardAccess });
  latest.current = { busy, select, openWizard, run, controller, wizardAccess: !!model.wizardAccess };
  const onInit = useCallback((inst: ReactFlowInstance<Node<CanvasNodeData>>) => {
    flow.current = inst;
    setFlowReady(true);
  }, []);
  const onNodeMouseEnter = useCallback((_: unknown, node: Node<CanvasNodeData>) => {
    if (!dragging.current) setDragReady(node.id);
  }, []);
  const onNodeDragStart = useCallback(() => void (dragging.current = true), []);
  const onNodeDragStop = useCallback((_: unknown, node: Node<CanvasNodeData>) => {
    dragging.current = false;
    const { run, controller } = latest.current;
    void run(() => controller.move(node.id, node.position.x, node.position.y));
  }, []);
  const onConnect = useCallback((c: Connection) => {
    const { run, controller } = latest.current;
    void run(() => controller.connect(c.source, c.sourceHandle ?? "", c.target, c.targetHandle ?? ""));
  }, []);
  const onDelete = useCallback(({ nodes: n, edges: e }: { nodes: Node<CanvasNodeData>[]; edges: Edge[] }) => {
    const { run, controller } = latest.current;
    void run(() => controller.remove(n.map((x) => x.id), e.map((x) => x.id)));
  }, []);
  const onSelectionChange = useCallback(({ nodes: n }: { nodes: Node<CanvasNodeData>[] }) => {
    latest.current.select(
      n[0]?.id ?? null,
      n.map((x) => x.id),
    );
  }, []);
  const onNodeDoubleClick = useCallback((_: unknown, n: Node<CanvasNodeData>) => {
    const { busy, wizardAccess, select, openWizard } = latest.current;
    if (busy || !wizardAccess) return;
    select(n.id);
    openWizard(n.id);
  }, []);
  // While the canvas pans or zooms its content is one composited layer, moved without painting
  // every node again; the layer goes when the move ends, so the nodes are drawn afresh at the
  // scale reached (a kept layer would stay blurred when zoomed in).
  const onMoveStart = useCallback(() => canvasBox.current?.classList.add("canvas-moving"), []);
  const onMoveEnd = useCallback(() => canvasBox.current?.classList.remove("canvas-moving"), []);

  return (
    <div className="workflow-canvas">
      {running && <ProgressForm title="Run" source={runSource!} onError={onError} />}
      <PalettePanel groups={groups} quick={quick} onPick={(guid) => add(guid)} />
      <div className="canvas-area">
        <div className="canvas-toolbar">
          {variables && (
            <Tooltip content={`Add ${variables.caption}`} placement="bottom" hoverOpenDelay={400}>
              <Button variant="minimal" icon="variable" aria-label={`Add ${variables.caption}`} onClick={() => add(variables.guid)} />
            </Tooltip>
          )}
          {model.wizardAccess && (
            <Tooltip content={CanvasTexts.editSettingsHint} placement="bottom" hoverOpenDelay={400}>
              <Button
                variant="minimal"
                icon="edit"
                text={CanvasTexts.editSettings}
                disabled={busy || !selected}
                onClick={() => selected && openWizard(selected)}
              />
            </Tooltip>
          )}
          {/* Always there (enabled for a supernode), and as an icon: a selection never changes
              the toolbar's size, so the canvas under a click stays where it was. */}
          {shell?.openInnerWorkflow && viewOwner && (
            <Tooltip content={CanvasTexts.openInnerHint} placement="bottom" hoverOpenDelay={400}>
              <Button
                variant="minimal"
                icon="flow-branch"
                aria-label={CanvasTexts.openInner}
                disabled={!selected || !nodes.find((n) => n.id === selected)?.data.inner}
                onClick={() => selected && shell.openInnerWorkflow!(viewOwner, selected)}
              />
            </Tooltip>
          )}
          {model.renameNode && (
            <Tooltip content={CanvasTexts.renameHint} placement="bottom" hoverOpenDelay={400}>
              <Button variant="minimal" icon="label" aria-label={CanvasTexts.rename} disabled={busy || !selected} onClick={startRename} />
            </Tooltip>
          )}
          {model.outputTable && outputs.length > 1 && (
            <HTMLSelect
              minimal
              aria-label="Output port"
              value={selectedOutput ?? ""}
              onChange={(e) => setChosenOutput(e.target.value)}
              options={outputs.map((p) => ({ value: p, label: p }))}
            />
          )}
        </div>
        <div
          className="canvas"
          ref={canvasBox}
          onDragOver={onDragOver}
          onDrop={onDrop}
          onMouseMove={(e) => (pointer.current = { x: e.clientX, y: e.clientY })}
          onMouseLeave={() => (pointer.current = null)}
        >
          <ReactFlow
            onInit={onInit}
            nodes={shownNodes}
            edges={edges}
            nodeTypes={nodeTypes}
            edgeTypes={edgeTypes}
            onNodesChange={onNodesChange}
            onEdgesChange={onEdgesChange}
            nodesDraggable={!large}
            onNodeMouseEnter={large ? onNodeMouseEnter : undefined}
            onNodeDragStart={onNodeDragStart}
            onNodeDragStop={onNodeDragStop}
            onConnect={onConnect}
            onDelete={onDelete}
            onSelectionChange={onSelectionChange}
            onNodeDoubleClick={onNodeDoubleClick}
            zoomOnDoubleClick={false}
            onMoveStart={onMoveStart}
            onMoveEnd={onMoveEnd}
            // Keys pressed in a wizard's form are the form's.
            deleteKeyCode={editing ? null : DeleteKeys}
            onlyRenderVisibleElements={nodes.length > LargeWorkflow}
            minZoom={0.05}
            fitViewOptions={FitWhole}
          >
            <PortsKept />
            <Controls showInteractive={false} fitViewOptions={FitWhole} />
          </ReactFlow>
        </div>
      </div>
      {renaming && (
        <RenameDialog caption={renaming.caption} onOk={(caption) => rename(renaming.id, caption)} onClose={() => setRenaming(null)} />
      )}
      {wizards.map((w) => (
        <WizardHost
          key={w.id}
          controller={controller}
          model={model}
          nodeId={w.id}
          caption={w.caption}
          enums={enums}
          openWizard={openWizard}
          onRun={show}
          onClose={(changed) => closeWizard(w.id, changed)}
          onError={onError}
        />
      ))}
    </div>
  );
}

// A viewer of the output panel that follows the output it shows; the following ends with the
// panel's content (closed, or replaced by another view).
function FollowingViewer({
  Viewer,
  view,
  follow,
  onError,
  caption,
  onGone,
}: {
  Viewer: ViewVendor["component"];
  view: ObjectProxy;
  follow?: ViewFollow;
  onError(e: unknown): void;
  caption: string;
  onGone(): void;
}) {
  const gone = useRef(onGone);
  gone.current = onGone;
  useEffect(
    () => () => {
      follow?.dispose();
      gone.current();
    },
    [follow],
  );
  return <Viewer view={view} onError={onError} caption={caption} follow={follow} />;
}

// The bar over an output's view: its close.
function OutputViewBar({ onClose, onDuplicates }: { onClose(): void; onDuplicates?: () => void }) {
  return (
    <div className="output-view-bar">
      {onDuplicates && <Button variant="minimal" size="small" icon="duplicate" text={CanvasTexts.duplicates} onClick={onDuplicates} />}
      <Button variant="minimal" size="small" icon="cross" text="Close" onClick={onClose} />
    </div>
  );
}
