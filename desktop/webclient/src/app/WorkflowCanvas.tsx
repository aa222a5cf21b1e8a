// A module's workflow on the canvas: nodes with their input ports on the left and output
// ports on the right, drawn by state; the palette beside it; edits through the model, with
// the server's refusals shown as they came.
import "@xyflow/react/dist/style.css";

import { Button, HTMLSelect, Icon, Tooltip } from "@blueprintjs/core";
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
import { memo, useCallback, useContext, useEffect, useMemo, useRef, useState } from "react";

import type { IQZEnumTypeInfoService_Proxy } from "../generated/qz.core.rpc";
import { MainCommands, commands } from "./commands";
import { DefaultNodeIcon } from "./icons_registry";
import { nodeLight } from "./node_lights";
import { ShellContext, currentInspection } from "./shell_context";
import { TableBrowser } from "./TableBrowser";
import { type PaletteGroup, type PaletteVendor, buildPalette, searchPalette, variablesKind } from "./palette";
import {
  type CanvasNodeData,
  CanvasController,
  NodeSize,
  freePlace,
  type Inspection,
  type OutputTable,
  type OutputVariable,
  type RunProgress,
  type SessionProcess,
  type WorkflowModel,
  type WorkflowRun,
} from "./workflow_model";

// A node: its kind's icon, its caption and its state light (a running node's with the
// percentage the run reports), its input ports on the left and its output ports on the right.
const WorkflowNode = memo(function WorkflowNode({ data }: NodeProps<Node<CanvasNodeData>>) {
  const light = nodeLight(data.state, data.progress);
  return (
    <div className={`wf-node state-${data.state}${data.progress !== undefined ? " running" : ""}`}>
      {data.inputs.map((p, i) => (
        <Handle key={p} id={p} type="target" position={Position.Left} style={{ top: 12 + i * 14 }} title={p} />
      ))}
      <div className="wf-head">
        <Icon icon={data.icon ?? DefaultNodeIcon} className="wf-icon" size={16} />
        <div className="wf-caption">{data.caption}</div>
        <span className={`wf-light light-${light.kind}`} title={light.caption} aria-label={light.caption}>
          {light.percent !== undefined && <span className="wf-percent">{light.percent}%</span>}
        </span>
      </div>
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
});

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

// From this many nodes on only the nodes and links in view are drawn (below it, drawing them
// all costs less than finding the ones in view).
const LargeWorkflow = 150;

// How often the nodes' lights follow a run under way (milliseconds).
const ProgressPollMs = 500;

export function WorkflowCanvas({
  model,
  onError,
  onSelect,
  selectNode = null,
  active = true,
  viewOwner,
}: {
  model: WorkflowModel;
  onError(e: unknown): void;
  onSelect?(nodeId: string | null): void;
  // The node to select once the workflow is read, and whenever it changes.
  selectNode?: string | null;
  // Whether the canvas is the workbench's current document: then the workbench's commands
  // (undo, delete, run, cancel, show output) act on it and the inspector shows its inspection.
  active?: boolean;
  // The document the canvas's views (its outputs) belong to.
  viewOwner?: string;
}) {
  const shell = useContext(ShellContext);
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
      if (viewOwner) shell?.closeView(`${viewOwner}/variables`);
      // A failed lookup leaves no inspector; one overtaken by another selection is not shown.
      controller.inspect(id).catch(onError);
    },
    [controller, onSelect, onError, shell, viewOwner],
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
  // The icons of kinds that have none of their own come from the kinds they are made from.
  const resolveIcons = useCallback(() => {
    void controller.resolveIcons().then((changed) => changed && show(), () => undefined);
  }, [controller, show]);

  const [loaded, setLoaded] = useState(false);
  useEffect(() => {
    void run(() => controller.load().then(() => setLoaded(true))).then(resolveIcons);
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

  // A new node goes to a free place of the part of the workflow in view (the places of the
  // additions under way count as taken); when the view has none, the view follows it.
  const flow = useRef<ReactFlowInstance<Node<CanvasNodeData>> | null>(null);
  const canvasBox = useRef<HTMLDivElement | null>(null);
  const placing = useRef<{ x: number; y: number }[]>([]);
  const add = useCallback(
    (guid: string) => {
      const inst = flow.current;
      const box = canvasBox.current?.getBoundingClientRect();
      let place: [number, number];
      let inView = true;
      if (inst && box && box.width > 0 && box.height > 0) {
        const { x, y, zoom } = inst.getViewport();
        const view = { x: -x / zoom, y: -y / zoom, width: box.width / zoom, height: box.height / zoom };
        place = freePlace(view, [...controller.nodes.map((n) => n.position), ...placing.current]);
        inView = place[1] + NodeSize.height <= view.y + view.height;
      } else place = newNodePlace(controller.nodes.length);
      const taken = { x: place[0], y: place[1] };
      placing.current.push(taken);
      void run(() => controller.add(guid, ...place))
        .then(() => {
          if (!inView) void flow.current?.setCenter(place[0] + NodeSize.width / 2, place[1] + NodeSize.height / 2, { zoom: flow.current.getZoom() });
          resolveIcons();
        })
        .finally(() => {
          placing.current = placing.current.filter((p) => p !== taken);
        });
    },
    [controller, run, resolveIcons],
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
      resolveIcons();
    });
  }, [controller, run, select, show, resolveIcons]);
  // Ctrl+Z anywhere on the page while the canvas is the current document, but not in a field
  // (whose own undo it is).
  useEffect(() => {
    if (!active) return;
    const onKeyDown = (e: KeyboardEvent) => {
      const field = e.target instanceof Element && e.target.closest("input, textarea, select, [contenteditable]");
      if (field || !(e.ctrlKey || e.metaKey) || e.shiftKey || e.altKey || e.key.toLowerCase() !== "z") return;
      e.preventDefault();
      if (!busy) undo();
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [undo, busy, active]);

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

  // While a run is under way the lights of the nodes it runs show their percentage.
  useEffect(() => {
    if (!running?.nodes) return;
    let alive = true;
    const tick = () =>
      running.nodes!().then(
        (list) => {
          if (!alive) return;
          const percents = new Map<string, number>();
          for (const n of list) if (n.nodeId) percents.set(n.nodeId, n.percent);
          if (controller.setProgress(percents)) show();
        },
        () => undefined,
      );
    void tick();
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
  // A port of variables shows its variables and their values; any other its table: each in a
  // view of the workbench docked below the canvas.
  const showOutput = useCallback(() => {
    if (!selected || !selectedOutput || !model.outputTable) return;
    const port = selectedOutput;
    const owner = viewOwner ?? "canvas";
    const title = `${selectedCaption}: ${port}`;
    (async () => {
      const variables = model.outputVariables ? await model.outputVariables(selected, port) : null;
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
      const t = await model.outputTable!(selected, port);
      if (!t) throw new Error(CanvasTexts.noTable(port));
      shell?.closeView(`${owner}/variables`);
      shell?.openView({
        id: `${owner}/table`,
        owner,
        title,
        icon: "th",
        content: (
          <div className="table-panel">
            <OutputViewBar onClose={() => shell.closeView(`${owner}/table`)} />
            <TableBrowser table={t} onError={onError} />
          </div>
        ),
      });
    })().catch(onError);
  }, [model, selected, selectedOutput, selectedCaption, onError, shell, viewOwner]);

  // The workbench's commands act on the current document's canvas.
  const state = useRef({ busy, selected, selectedOutput, running });
  state.current = { busy, selected, selectedOutput, running };
  useEffect(() => {
    if (!active) return;
    const c = MainCommands;
    const off = [
      model.undo && commands.register(c.undo.id, { run: undo, enabled: () => !state.current.busy }),
      commands.register(c.deleteSelection.id, {
        run: () => {
          const id = state.current.selected;
          if (id) void run(() => controller.remove([id], []));
        },
        enabled: () => !state.current.busy && state.current.selected !== null,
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
  }, [active, model, undo, startRun, showOutput, run, controller, onError]);
  useEffect(() => {
    if (active) commands.changed();
  }, [active, busy, selected, selectedOutput, running]);

  // The inspector panel shows this canvas's inspection while it is the current document.
  const onInspectedChanged = useCallback(() => void run(() => controller.readStates()), [run, controller]);
  useEffect(() => {
    if (!active) return;
    currentInspection.set(
      inspected
        ? {
            key: selected ?? "",
            inspection: inspected,
            configure: (change) => controller.configure(inspected, change),
            onChanged: onInspectedChanged,
            enums,
          }
        : null,
    );
  }, [active, inspected, selected, controller, onInspectedChanged, enums]);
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

  return (
    <div className="workflow-canvas">
      {running && <RunProgressForm run={running} onError={onError} />}
      <Palette groups={groups} onPick={add} />
      <div className="canvas-area">
        <div className="canvas-toolbar">
          {variables && (
            <Tooltip content={`Add ${variables.caption}`} placement="bottom" hoverOpenDelay={400}>
              <Button variant="minimal" icon="variable" aria-label={`Add ${variables.caption}`} onClick={() => add(variables.guid)} />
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
        <div className="canvas" ref={canvasBox}>
          <ReactFlow
            onInit={(inst) => {
              flow.current = inst;
            }}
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
            onlyRenderVisibleElements={nodes.length > LargeWorkflow}
            minZoom={0.05}
            fitView
            fitViewOptions={{ maxZoom: 1 }}
          >
            <Controls showInteractive={false} fitViewOptions={{ maxZoom: 1 }} />
          </ReactFlow>
        </div>
      </div>
    </div>
  );
}

// The bar over an output's view: its close.
function OutputViewBar({ onClose }: { onClose(): void }) {
  return (
    <div className="output-view-bar">
      <Button variant="minimal" size="small" icon="cross" text="Close" onClick={onClose} />
    </div>
  );
}
