import { describe, expect, it } from "vitest";

import { canvasCommand } from "./canvas_keys";

const inField = { closest: (s: string) => (s.includes("input") ? {} : null) };
const onCanvas = { closest: () => null };

describe("the canvas's keys", () => {
  it.each([
    ["z", { ctrlKey: true }, "undo"],
    ["Z", { ctrlKey: true, shiftKey: true }, "redo"],
    ["y", { ctrlKey: true }, "redo"],
    ["Y", { metaKey: true }, "redo"],
    ["c", { ctrlKey: true }, "copy"],
    ["v", { metaKey: true }, "paste"],
    // Shift only makes Ctrl+Z a redo; Alt, or no Ctrl, is no command.
    ["y", { ctrlKey: true, shiftKey: true }, null],
    ["v", { ctrlKey: true, shiftKey: true }, null],
    ["z", { ctrlKey: true, altKey: true }, null],
    ["z", {}, null],
    ["x", { ctrlKey: true }, null],
  ] as const)("%s with %j is %s", (key, mods, command) => {
    expect(canvasCommand({ key, target: onCanvas as unknown as EventTarget, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods })).toBe(command);
  });

  it("leaves the keys pressed in a field to the field", () => {
    for (const key of ["z", "y", "c", "v"])
      expect(canvasCommand({ key, target: inField as unknown as EventTarget, ctrlKey: true, metaKey: false, altKey: false, shiftKey: false })).toBeNull();
  });
});
