import { describe, expect, it } from "vitest";

import { variableOf, variableText } from "./loop";

// The ports of the node a loop runs, as the mapped variables' table names them.
const ports = [{ name: "Variables" }, { name: "A" }, { name: "A: B" }, { name: "JoinedVariables" }];

describe("the loop's mapped variables", () => {
  it.each([
    ["Variables: Count", "Variables", "Count"],
    // The variable's name may hold the separator.
    ["Variables: Rate: per hour", "Variables", "Rate: per hour"],
    // The longest port name the text begins with is the port.
    ["A: B: C", "A: B", "C"],
    ["A: C", "A", "C"],
    ["JoinedVariables: Count_1", "JoinedVariables", "Count_1"],
  ])("reads %j as the port %j and the variable %j", (text, port, name) => {
    const found = variableOf(text, ports);
    expect(found && { port: found.port.name, name: found.name }).toEqual({ port, name });
    expect(variableText(port, name)).toBe(text);
  });

  it.each([
    // No port of the node, a port without its separator, a port without a variable, nothing.
    ["Other: Count"],
    ["Variables Count"],
    ["Variables: "],
    ["Variables"],
    [""],
  ])("refuses %j", (text) => {
    expect(variableOf(text, ports)).toBeNull();
  });
});
