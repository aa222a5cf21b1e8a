import { describe, expect, it } from "vitest";

import { CompositeSeparators, separatorChoices } from "./composite_separators";

describe("the separators of composite captions", () => {
  it("are the XML import's: dot, bar, space, hyphen and underscore, in that order", () => {
    expect(CompositeSeparators.map((c) => c.value)).toEqual([".", "|", " ", "-", "_"]);
    // Each is shown by a text of its own (the space visibly).
    expect(new Set(CompositeSeparators.map((c) => c.label)).size).toBe(CompositeSeparators.length);
    expect(CompositeSeparators.every((c) => c.label.trim() !== "")).toBe(true);
  });

  it.each([".", "|", " ", "-", "_"])("offers the list alone for %j", (current) => {
    expect(separatorChoices(current)).toEqual(CompositeSeparators);
  });

  it.each([
    ["::", '"::"'],
    ["/", '"/"'],
    ["", "(none)"],
  ])("keeps a stored %j among the choices after the list", (current, label) => {
    const choices = separatorChoices(current);
    expect(choices.slice(0, CompositeSeparators.length)).toEqual(CompositeSeparators);
    expect(choices.slice(CompositeSeparators.length)).toEqual([{ value: current, label }]);
  });
});
