import { type EdgeProps, Position } from "@xyflow/react";
import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";

import { WorkflowLink } from "./workflow_link";

// A link as the canvas first draws it: from an output port's box on the right of a node at
// (0, 0) 142 pixels wide to an input port's box on the left of a node at (260, 140).
const given = {
  id: "l1",
  source: "a",
  target: "b",
  sourceX: 145,
  sourceY: 12,
  targetX: 257,
  targetY: 152,
  sourcePosition: Position.Right,
  targetPosition: Position.Left,
  interactionWidth: 20,
} as unknown as EdgeProps;

const drawn = (props: EdgeProps) => renderToStaticMarkup(createElement("svg", null, createElement(WorkflowLink, props)));
// WorkflowLink is a memo: its compare tells whether React draws it again.
const unchanged = (a: EdgeProps, b: EdgeProps) => (WorkflowLink as unknown as { compare(a: EdgeProps, b: EdgeProps): boolean }).compare(a, b);

describe("WorkflowLink", () => {
  // The ends the canvas reads again at the view's zoom (hundredths of a pixel off, either way),
  // and ends really moved.
  const cases: [string, Partial<EdgeProps>, boolean][] = [
    ["read again at a zoom of 0.11", { sourceX: 145.0315555564489, sourceY: 11.9995679167737, targetX: 256.9998559722579, targetY: 151.999838661897718 }, true],
    ["read again a little short", { sourceX: 144.93, targetY: 152.1 }, true],
    ["the source moved a pixel", { sourceX: 146 }, false],
    ["the target moved half a pixel", { targetY: 152.5 }, false],
    ["the target moved a quarter pixel", { targetX: 257.25 }, false],
    ["dragged to a fraction", { sourceX: 150.6, sourceY: 40.2 }, false],
    ["on the other side", { sourcePosition: Position.Left }, false],
    ["styled", { style: { stroke: "red" } }, false],
  ];
  it.each(cases)("%s", (_, change, same) => {
    const moved = { ...given, ...change } as EdgeProps;
    expect(unchanged(given, moved)).toBe(same);
    if (change.style === undefined) expect(drawn(moved) === drawn(given)).toBe(same);
  });

  it("draws the curve and the wider line that takes the pointer", () => {
    const markup = drawn(given);
    const paths = [...markup.matchAll(/<path [^>]*d="([^"]+)"[^>]*class="([^"]+)"/g)].map((m) => [m[1], m[2]]);
    expect(paths.map((p) => p[1])).toEqual(["react-flow__edge-path", "react-flow__edge-interaction"]);
    expect(paths[0]![0]).toMatch(/^M145,12 C.* 257,152$/);
    expect(paths[1]![0]).toBe(paths[0]![0]);
  });
});
