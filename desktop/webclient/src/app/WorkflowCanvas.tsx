// A module's workflow on the canvas: nodes with their input ports on the left and output
// ports on the right, drawn by state; the palette beside it (a kind double-clicked or dropped
// on the canvas is added); edits through the model, with the server's refusals shown as they
// came; copy and paste of the selected nodes through the server's copy, undo and redo through
// the session's backup service; each run's messages go to the console.
import "@xyflow/react/dist/style.css";

import {
  type Connection,
  Controls,
  type Edge,
  Handle,
  type Node,
  type NodeProps,
  Position,
  ReactFlow,
  type ReactFlowInstance,
  useNodesState,
} from "@xyflow/react";
import { type DragEvent, useCallback, useContext, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";

import type { IQZEnumTypeInfoService_Proxy } from "../generated/qz.core.rpc";
import { ProgressForm } from "../progress/ProgressForm";
import type { ProgressSource } from "../progress/progress";
import { nodeClipboard } from "./clipboard";
import { ConsoleContext } from "./console";
import { InspectorPanel } from "./InspectorPanel";
import { NodeKindDragType, PalettePanel, draggedKind } from "./PalettePanel";
import { type PaletteGroup, type PaletteVendor, buildPalette, variablesKind } from "./palette";
import { QuickAccessContext } from "./quick_access";
import { TableBrowser } from "./TableBrowser";
import {
  type CanvasNodeData,
  CanvasController,
  type EditHistory,
  type Inspection,
  type OutputTable,
  type OutputVariable,
  type WorkflowModel,
  type WorkflowRun,
} from "./workflow_model";

function WorkflowNode({ data }: NodeProps<Node<CanvasNodeData>>) {
  return (
    <div className={`wf-node state-${data.state}`}>
      {data.inputs.map((p, i) => (
        <Handle key={p} id={p} type="target" position={Position.Left} style={{ top: 12 + i * 14 }} title={p} />
      ))}
      <div className="wf-caption">{data.caption}</div>
      {data.error && (
        <div className="wf-error" title={data.error}>
          {data.error}
        </div>
      )}
      {data.outputs.map((p, i) => (
        <Handle key={p} id={p} type="source" position={Position.Right} style={{ top: 12 + i * 14 }} title={p} />
      ))}
    </div>
  );
}

const nodeTypes = { workflowNode: WorkflowNode };

// Where the next node goes: three to a row, clear of each other.
function newNodePlace(count: number): [number, number] {
  return [40 + (count % 3) * 260, 40 + Math.floor(count / 3) * 140];
}

export const CanvasTexts = {
  noTable: (port: string) => `The "${port}" port holds no table to show`,
  // How a variable without a value is shown.
  nullValue: "(null)",
} as const;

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

export const CanvasCommandTexts = {
  undo: (caption: string | null) => (caption ? `Undo ${caption} (Ctrl+Z)` : "Undo (Ctrl+Z)"),
  redo: (caption: string | null) => (caption ? `Redo ${caption} (Ctrl+Y)` : "Redo (Ctrl+Y)"),
  copy: "Copy the selected nodes (Ctrl+C)",
  paste: "Paste the copied nodes (Ctrl+V)",
} as const;

// A key press the canvas takes: not in a field (whose own editing keys they are), with Ctrl
// (or the command key) and no Alt.
function canvasCommand(e: KeyboardEvent): "undo" | "redo" | "copy" | "paste" | null {
  const field = e.target instanceof Element && e.target.closest("input, textarea, select, [contenteditable]");
  if (field || !(e.ctrlKey || e.metaKey) || e.altKey) return null;
  const key = e.key.toLowerCase();
  if (key === "z") return e.shiftKey ? "redo" : "undo";
  if (e.shiftKey) return null;
  if (key === "y") return "redo";
  if (key === "c") return "copy";
  if (key === "v") return "paste";
  return null;
}

export function WorkflowCanvas({
  model,
  onError,
  onSelect,
  selectNode = null,
}: {
  model: WorkflowModel;
  onError(e: unknown): void;
  onSelect?(nodeId: string | null): void;
  // The node to select once the workflow is read, and whenever it changes.
  selectNode?: string | null;
}) {
  const controller = useMemo(() => new CanvasController(model), [model]);
  const quick = useContext(QuickAccessContext);
  const runConsole = useContext(ConsoleContext);
  const [flow, setFlow] = useState<ReactFlowInstance<Node<CanvasNodeData>, Edge> | null>(null);
  const [history, setHistory] = useState<EditHistory>({ undo: null, redo: null });
  const clipboardVersion = useSyncExternalStore(nodeClipboard.subscribe, () => nodeClipboard.version);
  // Where the pointer is over the canvas (page coordinates): a paste puts the copies there.
  const pointer = useRef<{ x: number; y: number } | null>(null);
  // The canvas follows drags and selections at once; everything else comes from the
  // controller, which a refused edit leaves as it was.
  const [nodes, setNodes, onNodesChange] = useNodesState<Node<CanvasNodeData>>([]);
  const [edges, setEdges] = useState<Edge[]>([]);
  const [groups, setGroups] = useState<PaletteGroup[]>([]);
  const [variables, setVariables] = useState<PaletteVendor | null>(null);
  const [enums, setEnums] = useState<IQZEnumTypeInfoService_Proxy | null>(null);
  const [inspected, setInspected] = useState<Inspection | null>(null);
  const [running, setRunning] = useState<WorkflowRun | null>(null);
  const [runBusy, setRunBusy] = useState(false);
  const busy = running !== null || runBusy;
  const runSource = useMemo(() => (running ? runProgress(running) : null), [running]);
  const [selected, setSelected] = useState<string | null>(null);
  const [table, setTable] = useState<OutputTable | null>(null);
  const [shownVariables, setShownVariables] = useState<{ port: string; variables: OutputVariable[] } | null>(null);
  // The canvas reports its selection again whenever it redraws; the inspector keeps the
  // editor (and a refused value's text) while the same node stays selected.
  const selectedRef = useRef<string | null>(null);
  // The inspector shows the controller's inspection; the controller closes it when another
  // node is selected (at once, before the next one is looked up), before a run and when the
  // canvas goes.
  useEffect(() => {
    controller.onInspection = setInspected;
    controller.onRunMessages = (messages) => runConsole.add(messages);
    return () => {
      controller.onInspection = null;
      controller.onRunMessages = null;
      void controller.inspect(null);
    };
  }, [controller, runConsole]);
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
      setShownVariables(null);
      // A failed lookup leaves no inspector; one overtaken by another selection is not shown.
      controller.inspect(id).catch(onError);
    },
    [controller, onSelect, onError],
  );

  const show = useCallback(() => {
    setNodes(controller.shownNodes());
    setEdges(controller.edges);
  }, [controller, setNodes]);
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
  // A node of the kind added at the place; each addition counts as a use of the kind.
  const add = useCallback(
    (guid: string, x: number, y: number) =>
      run(async () => {
        await controller.add(guid, x, y);
        quick.recordUse(guid);
      }),
    [controller, run, quick],
  );

  const [loaded, setLoaded] = useState(false);
  useEffect(() => {
    void run(() => controller.load().then(() => setLoaded(true)));
    model.enumTypes?.().then(setEnums, onError);
    model.vendors().then((v) => {
      setGroups(buildPalette(v));
      setVariables(variablesKind(v) ?? null);
    }, onError);
  }, [controller, model, run, onError]);
  // A workflow read with nodes is shown whole (once: the nodes added later stay where they go).
  const fitted = useRef(false);
  useEffect(() => {
    if (!loaded || !flow || fitted.current) return;
    fitted.current = true;
    if (controller.nodes.length > 0) void flow.fitView({ maxZoom: 1 });
  }, [loaded, flow, controller]);
  useEffect(() => {
    if (!loaded || !selectNode || !controller.nodes.some((n) => n.id === selectNode)) return;
    select(selectNode);
    show();
  }, [loaded, selectNode, controller, select, show]);

  // Takes back the last edit (the toolbar's Undo, Ctrl+Z outside the fields), or makes the
  // last one taken back again (Redo, Ctrl+Y or Ctrl+Shift+Z). The node selected is let go first
  // (drawn unselected, so that the canvas does not report it selected again, and its
  // inspection closed), since the step may change or remove it; it is selected again
  // afterwards when it is still there.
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
      });
    },
    [controller, run, select, show],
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
    const at = pointer.current && flow ? flow.screenToFlowPosition(pointer.current) : null;
    const place = nodeClipboard.nextPlace(at);
    select(null);
    show();
    void run(async () => {
      await controller.inspect(null);
      const ids = await controller.paste(content, place);
      select(ids[0] ?? null, ids);
    });
  }, [controller, flow, run, select, show]);
  // The keys anywhere on the page while the canvas is shown, but not in a field. Copy leaves
  // a selected text to the browser.
  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      const command = canvasCommand(e);
      if (!command) return;
      if (command === "copy") {
        if (controller.selection.size === 0 || (window.getSelection()?.toString() ?? "") !== "") return;
        e.preventDefault();
        copy();
        return;
      }
      e.preventDefault();
      if (busy) return;
      if (command === "undo") undo();
      else if (command === "redo") redo();
      else paste();
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [undo, redo, copy, paste, busy, controller]);

  // A kind dragged from the palette is added where it is dropped.
  const onDragOver = useCallback((e: DragEvent) => {
    if (!e.dataTransfer.types.includes(NodeKindDragType)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = "copy";
  }, []);
  const onDrop = useCallback(
    (e: DragEvent) => {
      const guid = draggedKind(e);
      if (!guid || !flow) return;
      e.preventDefault();
      const at = flow.screenToFlowPosition({ x: e.clientX, y: e.clientY });
      void add(guid, at.x, at.y);
    },
    [flow, add],
  );

  // The variables shown are of the last run: they go with the next one. The Run button is off
  // from the click (the run first waits for the changes under way) until its outcome is shown.
  const startRun = useCallback(() => {
    setRunBusy(true);
    setShownVariables(null);
    void run(() =>
      controller
        .runAll(setRunning)
        .then(() => undefined)
        .finally(() => {
          setRunning(null);
        }),
    ).finally(() => setRunBusy(false));
  }, [controller, run]);

  // The output port to show: the one chosen for the selected node, else its first.
  const outputs = nodes.find((n) => n.id === selected)?.data.outputs ?? [];
  const [chosenOutput, setChosenOutput] = useState<string | null>(null);
  const selectedOutput = chosenOutput !== null && outputs.includes(chosenOutput) ? chosenOutput : (outputs[0] ?? null);
  // A port of variables shows its variables and their values; any other its table.
  const showOutput = useCallback(() => {
    if (!selected || !selectedOutput || !model.outputTable) return;
    const port = selectedOutput;
    (async () => {
      const variables = model.outputVariables ? await model.outputVariables(selected, port) : null;
      if (variables) {
        setTable(null);
        setShownVariables({ port, variables });
        return;
      }
      const t = await model.outputTable!(selected, port);
      if (!t) throw new Error(CanvasTexts.noTable(port));
      setShownVariables(null);
      setTable(t);
    })().catch(onError);
  }, [model, selected, selectedOutput, onError]);

  return (
    <div className="workflow-canvas">
      <div className="canvas-toolbar">
        {model.undo && (
          <button type="button" disabled={busy} onClick={undo} title={CanvasCommandTexts.undo(history.undo)}>
            Undo
          </button>
        )}
        {model.redo && (
          <button type="button" disabled={busy || history.redo === null} onClick={redo} title={CanvasCommandTexts.redo(history.redo)}>
            Redo
          </button>
        )}
        {model.copyNodes && (
          <button type="button" disabled={selected === null} onClick={copy} title={CanvasCommandTexts.copy}>
            Copy
          </button>
        )}
        {model.pasteNodes && (
          <button
            type="button"
            disabled={busy || (clipboardVersion >= 0 && nodeClipboard.content === null)}
            onClick={paste}
            title={CanvasCommandTexts.paste}
          >
            Paste
          </button>
        )}
        {variables && (
          <button
            type="button"
            onClick={() => void run(() => controller.add(variables.guid, ...newNodePlace(nodes.length)))}
          >
            Add {variables.caption}
          </button>
        )}
        {model.run && (
          <button type="button" disabled={busy} onClick={startRun}>
            Run
          </button>
        )}
        {model.outputTable && outputs.length > 1 && (
          <select aria-label="Output port" value={selectedOutput ?? ""} onChange={(e) => setChosenOutput(e.target.value)}>
            {outputs.map((p) => (
              <option key={p} value={p}>
                {p}
              </option>
            ))}
          </select>
        )}
        {model.outputTable && (
          <button type="button" disabled={!selectedOutput} onClick={showOutput}>
            Show output
          </button>
        )}
      </div>
      {table && (
        <div className="table-panel">
          <button type="button" onClick={() => setTable(null)}>
            Close
          </button>
          <TableBrowser table={table} onError={onError} />
        </div>
      )}
      {shownVariables && (
        <div className="table-panel variables-panel">
          <button type="button" onClick={() => setShownVariables(null)}>
            Close
          </button>
          <VariablesView port={shownVariables.port} variables={shownVariables.variables} />
        </div>
      )}
      {running && <ProgressForm title="Run" source={runSource!} onError={onError} />}
      <PalettePanel groups={groups} quick={quick} onPick={(guid) => void add(guid, ...newNodePlace(nodes.length))} />
      <div
        className="canvas"
        onDragOver={onDragOver}
        onDrop={onDrop}
        onMouseMove={(e) => (pointer.current = { x: e.clientX, y: e.clientY })}
        onMouseLeave={() => (pointer.current = null)}
      >
        <ReactFlow
          onInit={setFlow}
          nodes={nodes}
          edges={edges}
          nodeTypes={nodeTypes}
          onNodesChange={onNodesChange}
          onNodeDragStop={(_, node) => void run(() => controller.move(node.id, node.position.x, node.position.y))}
          onConnect={(c: Connection) =>
            void run(() => controller.connect(c.source, c.sourceHandle ?? "", c.target, c.targetHandle ?? ""))
          }
          onDelete={({ nodes: n, edges: e }) =>
            void run(() => controller.remove(n.map((x) => x.id), e.map((x) => x.id)))
          }
          onSelectionChange={({ nodes: n }) =>
            select(
              n[0]?.id ?? null,
              n.map((x) => x.id),
            )
          }
          deleteKeyCode={["Delete", "Backspace"]}
          fitViewOptions={{ maxZoom: 1 }}
        >
          <Controls showInteractive={false} fitViewOptions={{ maxZoom: 1 }} />
        </ReactFlow>
      </div>
      {inspected && (
        <InspectorPanel
          key={selected ?? ""}
          editor={inspected.editor}
          configure={(change) => controller.configure(inspected, change)}
          onChanged={() => void run(() => controller.readStates())}
          enums={enums}
        />
      )}
    </div>
  );
}
