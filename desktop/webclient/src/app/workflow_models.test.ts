import { describe, expect, it } from "vitest";

import type { ModuleEntry } from "./workbench";
import type { WorkflowModel } from "./workflow_model";
import { WorkflowModels } from "./workflow_models";

// A module of a package, and the models made for it (each named by what it shows and counted,
// so a model made again is told from the one held).
const moduleOf = (name: string) => ({ item: {}, name, guid: `{${name}}` }) as unknown as ModuleEntry;
function models() {
  const made: string[] = [];
  const model = (name: string): WorkflowModel => {
    made.push(name);
    return { name, inner: (nodeId: string) => model(`${name}/${nodeId}`) } as unknown as WorkflowModel;
  };
  return { made, models: new WorkflowModels((m) => model(m.name), (m) => model(`${m.name}:connections`)) };
}

describe("the workflow models of the open packages", () => {
  it("are made once a module, an inner workflow and a module's connections", () => {
    const { made, models: held } = models();
    const unit = moduleOf("Unit");
    const first = held.workflowOf(unit);
    expect(held.workflowOf(unit)).toBe(first);
    expect(held.workflowOf(unit, ["Super", "Inner"])).toBe(held.workflowOf(unit, ["Super", "Inner"]));
    expect(held.connectionsOf(unit)).toBe(held.connectionsOf(unit));
    expect(made).toEqual(["Unit", "Unit/Super", "Unit/Super/Inner", "Unit:connections"]);
  });

  it("of a closed package are let go, and read afresh when it is opened again", () => {
    const { made, models: held } = models();
    const [closed, other] = [moduleOf("Closed"), moduleOf("Other")];
    const before = held.workflowOf(closed);
    held.workflowOf(closed, ["Super"]);
    held.connectionsOf(closed);
    const kept = held.workflowOf(other);
    held.forget([closed]);
    expect(held.holds(closed)).toBe(false);
    // The other package's models stay.
    expect(held.holds(other)).toBe(true);
    expect(held.workflowOf(other)).toBe(kept);
    // Opened again (its modules read anew, or the same entry asked again): new models.
    made.length = 0;
    const reopened = moduleOf("Closed");
    expect(held.workflowOf(reopened)).not.toBe(before);
    expect(held.workflowOf(closed)).not.toBe(before);
    held.workflowOf(closed, ["Super"]);
    held.connectionsOf(closed);
    expect(made).toEqual(["Closed", "Closed", "Closed/Super", "Closed:connections"]);
  });
});
