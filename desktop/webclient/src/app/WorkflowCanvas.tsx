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
import "../wizards";
import { WizardHost } from "../wizards/WizardHost";
import { InspectorPanel } from "./InspectorPanel";
import { TableBrowser } from "./TableBrowser";
import { type PaletteGroup, type PaletteVendor, buildPalette, searchPalette, variablesKind } from "./palette";
import {
  type CanvasNodeData,
  CanvasController,
  type Inspection,
  type OutputTable,
  type OutputVariable,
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

// The progress of a run under way, read from the server's process twice a second, and its
// cancel.
function RunProgressForm({ run, onError }: { run: WorkflowRun; onError(e: unknown): void }) {
  const [progress, setProgress] = useState<RunProgress>({ percent: 0, text: "" });
  const [processes, setProcesses] = useState<SessionProcess[]>([]);
  const [nodes, setNodes] = useState<SessionProcess[]>([]);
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
      run.nodes?.().then(
        (n) => alive && setNodes(n),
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
      {nodes.length > 0 && (
        <ul className="run-nodes" aria-label="Nodes">
          {nodes.map((n, i) => (
            <li key={i}>
              <span className="process-caption">{n.caption}</span>
              {n.text && <span className="process-text"> {n.text}</span>}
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
  const [runBusy, setRunBusy] = useState(false);
  const busy = running !== null || runBusy;
  const [selected, setSelected] = useState<string | null>(null);
  const [table, setTable] = useState<OutputTable | null>(null);
  const [shownVariables, setShownVariables] = useState<{ port: string; variables: OutputVariable[] } | null>(null);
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
    return () => {
      controller.onInspection = null;
      void controller.inspect(null);
    };
  }, [controller]);
  const select = useCallback(
    (id: string | null) => {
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

  // Opens a node's wizard (double-click, or the toolbar's Edit settings).
  const openWizard = useCallback(
    (id: string) => {
      const caption = controller.nodes.find((n) => n.id === id)?.data.caption ?? id;
      setWizards((open) => (open.some((w) => w.id === id) ? open : [...open, { id, caption }]));
    },
    [controller],
  );
  const closeWizard = useCallback(
    (id: string, changed: boolean) => {
      setWizards((open) => open.filter((w) => w.id !== id));
      if (!changed) return;
      setApplied((n) => n + 1);
      void run(() => controller.readStates());
    },
    [controller, run],
  );

  // Takes back the last edit (the toolbar's Undo, Ctrl+Z outside the fields). The node selected
  // is let go first (drawn unselected, so that the canvas does not report it selected again,
  // and its inspection closed), since the undo may change or remove it; it is selected again
  // afterwards when it is still there.
  const undo = useCallback(() => {
    const was = selectedRef.current;
    select(null);
    show();
    void run(async () => {
      // The selection above closes the inspection; the undo waits until it is closed.
      await controller.inspect(null);
      await controller.undo();
    }).then(() => {
      if (was && controller.nodes.some((n) => n.id === was)) select(was);
      show();
    });
  }, [controller, run, select, show]);
  // Ctrl+Z anywhere on the page while the canvas is shown, but not in a field (whose own undo
  // it is).
  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      const field = e.target instanceof Element && e.target.closest("input, textarea, select, [contenteditable]");
      if (field || !(e.ctrlKey || e.metaKey) || e.shiftKey || e.altKey || e.key.toLowerCase() !== "z") return;
      e.preventDefault();
      // A wizard's form covers the canvas: its changes are not yet the node's.
      if (!busy && !editing) undo();
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [undo, busy, editing]);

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
          <button type="button" disabled={busy} onClick={undo} title="Undo (Ctrl+Z)">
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
        {model.wizardAccess && (
          <button type="button" disabled={busy || !selected} onClick={() => selected && openWizard(selected)} title="Edit the selected node's settings">
            Edit settings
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
          onNodeDoubleClick={(_, n) => {
            if (busy || !model.wizardAccess) return;
            select(n.id);
            openWizard(n.id);
          }}
          zoomOnDoubleClick={false}
          // Keys pressed in a wizard's form are the form's.
          deleteKeyCode={editing ? null : ["Delete", "Backspace"]}
          fitView
          fitViewOptions={{ maxZoom: 1 }}
        >
          <Controls showInteractive={false} fitViewOptions={{ maxZoom: 1 }} />
        </ReactFlow>
      </div>
      {inspected && (
        <InspectorPanel
          key={`${selected ?? ""}:${applied}`}
          editor={inspected.editor}
          configure={(change) => controller.configure(inspected, change)}
          childEditor={inspected.child ?? null}
          onChanged={() => void run(() => controller.readStates())}
          enums={enums}
        />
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
