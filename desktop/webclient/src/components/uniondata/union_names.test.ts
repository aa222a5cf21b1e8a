import { describe, expect, it } from "vitest";

import { unionNames } from "./union_names";

describe("the names of the union's output variables", () => {
  it.each([
    ["a name in two inputs", [["x", "y"], ["x"]], ["x", "y", "x_1"]],
    ["a name in four inputs", [["v"], ["v"], ["v"], ["v"]], ["v", "v_1", "v_2", "v_3"]],
    ["a numbered name already taken", [["x", "x_1"], ["x"]], ["x", "x_1", "x_2"]],
    ["a numbered name counts on", [["x_3"], ["x_3"]], ["x_3", "x_4"]],
    ["no clash", [["a"], ["b"]], ["a", "b"]],
    ["no inputs", [], []],
  ] as [string, string[][], string[]][])("%s", (_title, inputs, expected) => {
    expect(unionNames(inputs)).toEqual(expected);
  });
});
