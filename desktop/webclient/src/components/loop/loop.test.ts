import { describe, expect, it } from "vitest";

import type { WizardScope } from "../../wizards/wizard";
import { StatusPort, variableOf, variableText, writeStatusColumns } from "./loop";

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

// The status port's table: its column definitions; a full synchronisation gives it every
// column the loop defines again.
function statusPort(defined: readonly string[], given: string[], log: string[]) {
  const self = <T extends object>(o: T) => Object.assign(o, { $queryInterface: async () => o });
  const defs = self({
    get_Count: async () => given.length,
    getItem: async (i: number) => ({ get_Name: async () => given[i] }),
    Delete: async (i: number) => void log.push(`delete ${given.splice(i, 1)[0]}`),
  });
  const table = self({
    get_ColumnDefs: async () => defs,
    set_SyncThroughColumns: async (on: boolean) => void log.push(`sync through ${on}`),
    SynchronizeSource: async () => {
      log.push("synchronise");
      given.splice(0, given.length, ...defined);
    },
  });
  return self({ get_DataSet: async () => table });
}

describe("the loop's iteration status columns written", () => {
  const defined = ["IterationId", "IterationSuccessFlag", "IterationErrorMessage", "IterationErrorDetails"];
  it.each([
    { what: "one taken out", given: [...defined], chosen: defined.slice(0, 3), left: defined.slice(0, 3), steps: ["delete IterationErrorDetails"] },
    { what: "two taken out", given: [...defined], chosen: defined.slice(0, 2), left: defined.slice(0, 2), steps: ["delete IterationErrorDetails", "delete IterationErrorMessage"] },
    {
      what: "one taken out before chosen again, another taken out",
      given: defined.slice(0, 3),
      chosen: ["IterationId", "IterationSuccessFlag", "IterationErrorDetails"],
      left: ["IterationId", "IterationSuccessFlag", "IterationErrorDetails"],
      steps: ["synchronise", "delete IterationErrorMessage"],
    },
    { what: "nothing changed", given: [...defined], chosen: [...defined], left: [...defined], steps: [] },
  ])("$what", async ({ given, chosen, left, steps }) => {
    const log: string[] = [];
    const port = statusPort(defined, given, log);
    const brackets: string[] = [];
    const scope = {
      access: {
        configureOutput: async (name: string, change: (socket: object) => Promise<void>) => {
          brackets.push(name);
          await change(port);
        },
      },
    } as unknown as WizardScope;
    await writeStatusColumns(scope, chosen);
    expect(brackets).toEqual([StatusPort]);
    expect(log).toEqual(["sync through false", ...steps]);
    expect(given).toEqual(left);
  });
});
