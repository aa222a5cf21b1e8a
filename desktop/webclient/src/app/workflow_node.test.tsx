import { type Edge, type Node, ReactFlow } from "@xyflow/react";
import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";

import { PortsZoom, WorkflowNode, portBoxes } from "./WorkflowCanvas";
import { WorkflowLink } from "./workflow_link";
import type { CanvasNodeData } from "./workflow_model";

// Two nodes of two inputs and an output, 150 by 30 pixels, the second `apart` pixels to the right
// of the first (and 100 below it), the first selected; a link from the first's output to the
// second's second input. `given`: as the canvas gives nodes it measured (their sizes and their
// ports' boxes), else as a node before the canvas measured it.
function workflow(apart: number, given: boolean): { nodes: Node<CanvasNodeData>[]; edges: Edge[] } {
  const node = (id: string, x: number, y: number, selected: boolean): Node<CanvasNodeData> => ({
    id,
    type: "workflowNode",
    position: { x, y },
    data: { caption: id.toUpperCase(), state: "ready", inputs: ["In A", "In B"], outputs: ["Out"] },
    selected,
    ...(given ? { width: 150, height: 30, measured: { width: 150, height: 30 }, handles: portBoxes(["In A", "In B"], ["Out"], 150) } : {}),
  });
  return {
    nodes: [node("a", 0, 0, true), node("b", apart, 100, false)],
    edges: [{ id: "l", source: "a", sourceHandle: "Out", target: "b", targetHandle: "In B" }],
  };
}

// The canvas's drawing of the workflow fitted into 800 by 600 pixels at a zoom within the bounds given.
function drawn(apart: number, given: boolean, minZoom: number, maxZoom: number) {
  const { nodes, edges } = workflow(apart, given);
  const html = renderToStaticMarkup(
    createElement(ReactFlow<Node<CanvasNodeData>>, {
      nodes,
      edges,
      nodeTypes: { workflowNode: WorkflowNode },
      edgeTypes: { default: WorkflowLink },
      width: 800,
      height: 600,
      fitView: true,
      minZoom,
      maxZoom,
    }),
  );
  const count = (pattern: RegExp) => (html.match(pattern) ?? []).length;
  return {
    zoom: Number(/react-flow__viewport[^>]*scale\(([\d.e-]+)\)/.exec(html)?.[1]),
    ports: count(/class="react-flow__handle /g),
    inputs: count(/class="react-flow__handle [^"]*\btarget\b/g),
    outputs: count(/class="react-flow__handle [^"]*\bsource\b/g),
    links: [...html.matchAll(/<path d="([^"]*)"[^>]*class="react-flow__edge-/g)].map((m) => m[1]!),
    selected: count(/class="react-flow__node [^"]*\bselected\b/g),
    nodes: count(/class="wf-node /g),
    icons: count(/class="wf-icon"/g),
    // The nodes drawn without their icon, their place kept (app.css).
    bare: count(/class="wf-node [^"]*\bbare\b/g),
  };
}

describe("the canvas's nodes at each zoom", () => {
  // What each case shows: its ports (and so a drag from them) and its icon from PortsZoom on
  // (below it the node is drawn bare, its icon's place kept); its link from
  // the first's output to the second's input "In B" at the ports' places (an output's box ends 3
  // pixels right of its node's width, the i-th port's centre is 12 + 14i pixels down) whether
  // the ports are drawn or not; the selection either way.
  const cases: [string, number, boolean, number, number, boolean][] = [
    ["zoomed in to the whole size", 300, true, 0.05, 1, true],
    ["at the zoom the ports are drawn from", 4000, true, PortsZoom, PortsZoom, true],
    ["just under it", 4000, true, PortsZoom - 0.01, PortsZoom - 0.01, false],
    ["a large workflow shown whole", 20000, true, 0.05, 1, false],
  ];
  it.each(cases)("%s", (_, apart, given, minZoom, maxZoom, ports) => {
    const d = drawn(apart, given, minZoom, maxZoom);
    expect(d.zoom).toBeGreaterThanOrEqual(minZoom);
    expect(d.zoom).toBeLessThanOrEqual(maxZoom);
    expect(d.nodes).toBe(2);
    expect([d.inputs, d.outputs]).toEqual(ports ? [4, 2] : [0, 0]);
    expect(d.ports).toBe(ports ? 6 : 0);
    expect([d.icons, d.bare]).toEqual(ports ? [2, 0] : [0, 2]);
    // The line and the wider one that takes the pointer.
    const from = "M153,12 ";
    const to = ` ${apart - 3},126`;
    expect(d.links).toHaveLength(2);
    for (const path of d.links) {
      expect(path.startsWith(from)).toBe(true);
      expect(path.endsWith(to)).toBe(true);
    }
    expect(d.selected).toBe(1);
  });

  it("draws the ports of a node whose ports the canvas has yet to measure at any zoom", () => {
    for (const [minZoom, maxZoom] of [
      [0.05, 0.1],
      [1, 1],
    ]) {
      const d = drawn(20000, false, minZoom!, maxZoom!);
      expect(d.zoom).toBeLessThanOrEqual(maxZoom!);
      expect([d.inputs, d.outputs]).toEqual([4, 2]);
      // Its icon too: the canvas measures the node as it is drawn.
      expect([d.icons, d.bare]).toEqual([2, 0]);
    }
  });

  it("draws a link the same with or without its ports", () => {
    // The same workflow at a zoom that shows the ports and at one that does not.
    const near = drawn(20000, true, PortsZoom, 1);
    const far = drawn(20000, true, 0.05, 0.1);
    expect(near.ports).toBe(6);
    expect(far.ports).toBe(0);
    expect(far.links).toEqual(near.links);
  });
});
