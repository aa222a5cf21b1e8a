import { describe, expect, it } from "vitest";

import { addCheckedInput } from "./union_inputs";

// A node of inputs whose check refuses more than the limit, as the union's Verify does.
function node(limit: number, inputs: number) {
  const state = { inputs, log: [] as string[] };
  const ops = {
    add: async () => void (++state.inputs, state.log.push("add")),
    check: async () => {
      state.log.push("check");
      if (state.inputs > limit) throw new Error(`Number of input ports exceeded the maximum value = ${limit}`);
    },
    takeBack: async () => void (--state.inputs, state.log.push("take back")),
  };
  return { state, ops };
}

describe("the union's Add input", () => {
  it("adds an input every time up to the limit, and refuses one more with the node's text", async () => {
    const { state, ops } = node(5, 2);
    for (let i = 0; i < 3; ++i) await addCheckedInput(ops);
    expect(state.inputs).toBe(5);
    await expect(addCheckedInput(ops)).rejects.toThrow("Number of input ports exceeded the maximum value = 5");
    // The refused input is taken back; the next attempt is refused the same way.
    expect(state.inputs).toBe(5);
    await expect(addCheckedInput(ops)).rejects.toThrow("Number of input ports exceeded the maximum value = 5");
    expect(state.inputs).toBe(5);
    expect(state.log.slice(-6)).toEqual(["add", "check", "take back", "add", "check", "take back"]);
  });

  it("raises the addition's own failure without a check", async () => {
    const { state, ops } = node(5, 2);
    ops.add = async () => {
      throw new Error("The node is not a variable union");
    };
    await expect(addCheckedInput(ops)).rejects.toThrow("The node is not a variable union");
    expect(state.log).toEqual([]);
  });
});
