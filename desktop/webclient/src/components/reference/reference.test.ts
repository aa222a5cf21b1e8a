import { describe, expect, it } from "vitest";

import type { SourceCandidate } from "../shared";
import { referenceChoice } from "./reference";

const candidate = (id: string, caption: string) => ({ id, caption, node: {} }) as unknown as SourceCandidate;
const candidates = [candidate("{A}", "Test Table"), candidate("{B}", "Loop")];

describe("the reference node's choice of the node it refers to", () => {
  it.each([
    ["no reference", "", ""],
    ["a node of the workflow", "{B}", "{B}"],
    ["a node no longer in the workflow", "{GONE}", ""],
  ])("with %s selects its node or (none)", (_case, current, selected) => {
    const choice = referenceChoice(candidates, current);
    expect(choice.value).toBe(selected);
    expect(choice.options).toEqual([
      { value: "", label: "(none)" },
      { value: "{A}", label: "Test Table" },
      { value: "{B}", label: "Loop" },
    ]);
  });
});
