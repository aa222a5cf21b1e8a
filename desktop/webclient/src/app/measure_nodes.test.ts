import type { Node } from "@xyflow/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { measureNodes } from "./WorkflowCanvas";
import type { CanvasNodeData } from "./workflow_model";

// A page's elements as far as the canvas's measuring uses them, laid out by a rule of their own
// in which every part of a node's body counts: its state's class, its caption (fractional widths,
// cut short past 150 pixels), its light's percentage and its error.
class Element {
  className = "";
  textContent = "";
  readonly children: Element[] = [];
  parent: Element | null = null;
  appendChild(child: Element): Element {
    child.parent = this;
    this.children.push(child);
    return child;
  }
  remove(): void {
    if (!this.parent) return;
    this.parent.children.splice(this.parent.children.indexOf(this), 1);
    this.parent = null;
  }
  private part(name: string): Element | undefined {
    return this.children.find((c) => c.className.split(" ").includes(name));
  }
  private text(name: string): string {
    const part = this.part(name);
    return part ? part.textContent + part.children.map((c) => c.textContent).join("") : "";
  }
  getBoundingClientRect(): { width: number } {
    ++laidOut;
    const failed = this.className.includes("state-failed") ? 1.5 : 0;
    const running = this.className.includes(" running") ? 3.25 : 0;
    return { width: 40.4 + Math.min(7.3 * this.text("wf-caption").length, 150) + 5.5 * this.text("wf-light").length + Math.min(5.1 * this.text("wf-error").length, 220) + failed + running };
  }
  get offsetHeight(): number {
    return 28 + Math.ceil((5.1 * this.text("wf-error").length) / 220) * 15 + (this.className.includes(" running") ? 2 : 0);
  }
  get scrollWidth(): number {
    return 7.3 * this.textContent.length;
  }
  get clientWidth(): number {
    return Math.min(this.scrollWidth, 150);
  }
}

let laidOut = 0;
const saved = globalThis.document;
beforeEach(() => {
  laidOut = 0;
  (globalThis as { document?: unknown }).document = { createElement: () => new Element() };
});
afterEach(() => {
  (globalThis as { document?: unknown }).document = saved;
});

function node(id: string, data: Partial<CanvasNodeData>): Node<CanvasNodeData> {
  return { id, position: { x: 0, y: 0 }, data: { caption: "REST Request", state: "ready", inputs: ["In"], outputs: ["Out"], ...data } };
}

describe("the nodes' sizes measured on one copy of each look", () => {
  // Each case: the workflow and how many looks (copies laid out) it has.
  const cases: [string, Node<CanvasNodeData>[], number][] = [
    ["one node", [node("a", {})], 1],
    ["a thousand nodes of three kinds", Array.from({ length: 1000 }, (_, i) => node(`n${i}`, { caption: ["REST Request", "REST Service", "Program Execution"][i % 3]! })), 3],
    [
      "one caption in each state",
      ["not-configured", "ready", "done", "failed", "cancelled", "malfunction"].map((state) => node(state, { state })),
      6,
    ],
    [
      "running nodes at their percentages",
      [node("a", { progress: 5 }), node("b", { progress: 5.2 }), node("c", { progress: 50 }), node("d", { progress: 100 }), node("e", {})],
      4,
    ],
    [
      "errors of their own and alike",
      [
        node("a", { state: "failed", error: "No connection" }),
        node("b", { state: "failed", error: "No connection" }),
        node("c", { state: "failed", error: "The server refused the request: ".repeat(6) }),
        node("d", { state: "failed" }),
      ],
      3,
    ],
    [
      "captions cut short or not, and their ports",
      [node("a", { caption: "A caption far wider than any node lets it be" }), node("b", { caption: "Short", inputs: ["1", "2", "3"] }), node("c", { caption: "Short", outputs: [] })],
      2,
    ],
    ["no nodes", [], 0],
  ];
  it.each(cases)("%s", (_, nodes, looks) => {
    const box = new Element();
    const sizes = measureNodes(box as unknown as HTMLElement, nodes);
    expect(laidOut).toBe(looks);
    // The plain way: each node laid out on a copy of its own.
    const own = nodes.map((n) => measureNodes(box as unknown as HTMLElement, [n])[0]);
    expect(sizes).toEqual(own);
    // The ruler goes when the sizes are read.
    expect(box.children).toHaveLength(0);
  });

  it("gives the whole pixel above a node's width", () => {
    const [size] = measureNodes(new Element() as unknown as HTMLElement, [node("a", { caption: "abc" })]);
    // 40.4 + 3 × 7.3 = 62.3 pixels.
    expect(size).toEqual({ width: 63, height: 28, clipped: false });
  });
});
