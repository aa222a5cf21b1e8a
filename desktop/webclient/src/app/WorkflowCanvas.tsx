// A module's workflow on the canvas: nodes with their input ports on the left and output
// ports on the right, drawn by state; the palette beside it; edits through the model, with
// the server's refusals shown as they came.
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
  useNodesState,
} from "@xyflow/react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import type { IQZEnumTypeInfoService_Proxy } from "../generated/qz.core.rpc";
import { InspectorPanel } from "./InspectorPanel";
import { TableBrowser } from "./TableBrowser";
import { type PaletteGroup, type PaletteVendor, buildPalette, searchPalette, variablesKind } from "./palette";
import {
  type CanvasNodeData,
  CanvasController,
  type Inspection,
  type OutputTable,
  type RunProgress,
  type SessionProcess,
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
      {data.outputs.map((p, i) => (
        <Handle key={p} id={p} type="source" position={Position.Right} style={{ top: 12 + i * 14 }} title={p} />
      ))}
    </div>
  );
}

const nodeTypes = { workflowNode: WorkflowNode };

function Palette({ groups, onPick }: { groups: readonly PaletteGroup[]; onPick(guid: string): void }) {
  const [text, setText] = useState("");
  const shown = searchPalette(groups, text);
  return (
    <aside className="palette">
      <input placeholder="Search nodes" value={text} onChange={(e) => setText(e.target.value)} />
      {shown.map((g) => (
        <details key={g.caption} open>
          <summary>{g.caption}</summary>
          {g.vendors.map((v) => (
            <div key={v.guid} className="palette-item" onDoubleClick={() => onPick(v.guid)} title="Double-click to add">
              {v.caption}
            </div>
          ))}
        </details>
      ))}
    </aside>
  );
}

// Where the next node goes: three to a row, clear of each other.
function newNodePlace(count: number): [number, number] {
  return [40 + (count % 3) * 260, 40 + Math.floor(count / 3) * 140];
}

export const CanvasTexts = {
  noTable: (port: string) => `The "${port}" port holds no table to show`,
} as const;

// The progress of a run under way, read from the server's process twice a second, and its
// cancel.
function RunProgressForm({ run, onError }: { run: WorkflowRun; onError(e: unknown): void }) {
  const [progress, setProgress] = useState<RunProgress>({ percent: 0, text: "" });
  const [processes, setProcesses] = useState<SessionProcess[]>([]);
  const [cancelling, setCancelling] = useState(false);
  useEffect(() => {
    let alive = true;
    const tick = () => {
      run.progress().then(
        (p) => alive && setProgress(p),
        () => undefined,
      );
      run.processes?.().then(
        (p) => alive && setProcesses(p),
        () => undefined,
      );
    };
    void tick();
    const timer = setInterval(tick, 500);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, [run]);
  return (
    <div className="run-progress" role="dialog" aria-label="Run">
      <progress max={100} value={progress.percent} />
      <span>{progress.text}</span>
      {processes.length > 0 && (
        <ul className="run-processes" aria-label="Processes">
          {processes.map((p, i) => (
            <li key={i}>
              <span className="process-caption">{p.caption}</span> <span className="process-percent">{p.percent}%</span>
              {p.text && <span className="process-text"> {p.text}</span>}
            </li>
          ))}
        </ul>
      )}
      <button
        type="button"
        disabled={cancelling}
        onClick={() => {
          setCancelling(true);
          run.cancel().catch(onError);
        }}
      >
        Cancel
      </button>
    </div>
  );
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
  // The canvas follows drags and selections at once; everything else comes from the
  // controller, which a refused edit leaves as it was.
  const [nodes, setNodes, onNodesChange] = useNodesState<Node<CanvasNodeData>>([]);
  const [edges, setEdges] = useState<Edge[]>([]);
  const [groups, setGroups] = useState<PaletteGroup[]>([]);
  const [variables, setVariables] = useState<PaletteVendor | null>(null);
  const [enums, setEnums] = useState<IQZEnumTypeInfoService_Proxy | null>(null);
  const [inspected, setInspected] = useState<Inspection | null>(null);
  const [running, setRunning] = useState<WorkflowRun | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [table, setTable] = useState<OutputTable | null>(null);
  // The canvas reports its selection again whenever it redraws; the inspector keeps the
  // editor (and a refused value's text) while the same node stays selected.
  const selectedRef = useRef<string | null>(null);
  const select = useCallback(
    (id: string | null) => {
      if (id === selectedRef.current) return;
      selectedRef.current = id;
      controller.selected = id;
      setSelected(id);
      onSelect?.(id);
      if (!id || !model.inspect) setInspected(null);
      else
        model.inspect(id).then(
          (next) => {
            // A lookup that another selection overtook is closed at once.
            if (selectedRef.current === id) setInspected(next);
            else next?.close().catch(() => undefined);
          },
          // The failure of a lookup overtaken (its node deselected or deleted) is not shown.
          (e: unknown) => {
            if (selectedRef.current === id) onError(e);
          },
        );
    },
    [controller, model, onSelect, onError],
  );

  // The inspection shown is closed when another takes its place, or none does, or the canvas
  // goes.
  useEffect(() => () => void inspected?.close().catch(() => undefined), [inspected]);

  const show = useCallback(() => {
    setNodes(controller.shownNodes());
    setEdges(controller.edges);
  }, [controller, setNodes]);
  const run = useCallback(
    (edit: () => Promise<void>) =>
      edit().then(show, (e: unknown) => {
        show();
        onError(e);
      }),
    [show, onError],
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
  useEffect(() => {
    if (!loaded || !selectNode || !controller.nodes.some((n) => n.id === selectNode)) return;
    select(selectNode);
    show();
  }, [loaded, selectNode, controller, select, show]);

  // Takes back the last edit (the toolbar's Undo, Ctrl+Z outside the fields). The node selected
  // is let go first (drawn unselected, so that the canvas does not report it selected again,
  // and its inspection closed), since the undo may change or remove it; it is selected again
  // afterwards when it is still there.
  const undo = useCallback(() => {
    const was = selectedRef.current;
    const closing = inspected?.close().catch(() => undefined);
    select(null);
    show();
    void run(async () => {
      await closing;
      await controller.undo();
    }).then(() => {
      if (was && controller.nodes.some((n) => n.id === was)) select(was);
      show();
    });
  }, [controller, inspected, run, select, show]);
  // Ctrl+Z anywhere on the page while the canvas is shown, but not in a field (whose own undo
  // it is).
  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      const field = e.target instanceof Element && e.target.closest("input, textarea, select, [contenteditable]");
      if (field || !(e.ctrlKey || e.metaKey) || e.shiftKey || e.altKey || e.key.toLowerCase() !== "z") return;
      e.preventDefault();
      if (running === null) undo();
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [undo, running]);

  const startRun = useCallback(
    () =>
      void run(() =>
        controller
          .runAll(setRunning)
          .then(() => undefined)
          .finally(() => {
            setRunning(null);
          }),
      ),
    [controller, run],
  );

  // The output port to show: the one chosen for the selected node, else its first.
  const outputs = nodes.find((n) => n.id === selected)?.data.outputs ?? [];
  const [chosenOutput, setChosenOutput] = useState<string | null>(null);
  const selectedOutput = chosenOutput !== null && outputs.includes(chosenOutput) ? chosenOutput : (outputs[0] ?? null);
  const showOutput = useCallback(() => {
    if (!selected || !selectedOutput || !model.outputTable) return;
    model.outputTable(selected, selectedOutput).then((t) => {
      if (t) setTable(t);
      else onError(new Error(CanvasTexts.noTable(selectedOutput)));
    }, onError);
  }, [model, selected, selectedOutput, onError]);

  return (
    <div className="workflow-canvas">
      <div className="canvas-toolbar">
        {model.undo && (
          <button type="button" disabled={running !== null} onClick={undo} title="Undo (Ctrl+Z)">
            Undo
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
          <button type="button" disabled={running !== null} onClick={startRun}>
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
      {running && <RunProgressForm run={running} onError={onError} />}
      <Palette groups={groups} onPick={(guid) => void run(() => controller.add(guid, ...newNodePlace(nodes.length)))} />
      <div className="canvas">
        <ReactFlow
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
          onSelectionChange={({ nodes: n }) => select(n[0]?.id ?? null)}
          deleteKeyCode={["Delete", "Backspace"]}
          fitView
          fitViewOptions={{ maxZoom: 1 }}
        >
          <Controls showInteractive={false} fitViewOptions={{ maxZoom: 1 }} />
        </ReactFlow>
      </div>
      {inspected && (
        <InspectorPanel
          editor={inspected.editor}
          configure={inspected.configure}
          onChanged={() => void run(() => controller.readStates())}
          enums={enums}
        />
      )}
    </div>
  );
}
