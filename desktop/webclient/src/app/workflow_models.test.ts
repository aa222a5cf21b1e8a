import { describe, expect, it } from "vitest";

import type { ModuleEntry } from "./workbench";
import type { RunOutcome, WorkflowModel, WorkflowRun } from "./workflow_model";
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

  // A run the test ends when it likes, and a model whose run() starts one.
  type Ending = { resolve: (o: RunOutcome) => void; reject: (e: unknown) => void };
  function runnable() {
    const ends: Ending[] = [];
    const model = {
      run: async (): Promise<WorkflowRun> => {
        const ended = new Promise<RunOutcome>((resolve, reject) => ends.push({ resolve, reject }));
        return { ended, progress: async () => ({ percent: 0, text: "" }), cancel: async () => undefined };
      },
      inner: () => model,
    } as unknown as WorkflowModel;
    return { ends, model };
  }
  const settled = () => new Promise((r) => setTimeout(r, 0));

  // Whichever canvas of the package started the run (none of them need be the one shown): its
  // module's workflow, a supernode's inner workflow, the module's connections.
  it.each([
    ["a module's workflow", (held: WorkflowModels, m: ModuleEntry) => held.workflowOf(m)],
    ["a supernode's inner workflow", (held: WorkflowModels, m: ModuleEntry) => held.workflowOf(m, ["Super", "Inner"])],
    ["a module's connections", (held: WorkflowModels, m: ModuleEntry) => held.connectionsOf(m)],
  ])("tell the package runs while a run started on %s is under way", async (_, canvas) => {
    const { ends, model } = runnable();
    const made = runnable();
    const held = new WorkflowModels(
      (m) => (m.name === "Second" ? model : made.model),
      (m) => (m.name === "Second" ? model : null),
    );
    const [first, second, elsewhere] = [moduleOf("First"), moduleOf("Second"), moduleOf("Elsewhere")];
    held.workflowOf(first);
    expect(held.running([first, second])).toBe(false);
    const run = await canvas(held, second)!.run!();
    expect(held.running([first, second])).toBe(true);
    // Another package's modules do not run.
    expect(held.running([elsewhere])).toBe(false);
    expect(held.running([first])).toBe(false);
    ends[0]!.resolve("completed");
    await run.ended;
    expect(held.running([first, second])).toBe(false);
  });

  it.each([
    ["completed", (e: Ending) => e.resolve("completed")],
    ["cancelled", (e: Ending) => e.resolve("cancelled")],
    ["failed", (e: Ending) => e.reject(new Error("Node failed"))],
  ])("count each run until it has ended %s, two at once too", async (_, end) => {
    const { ends, model } = runnable();
    const held = new WorkflowModels(() => model, () => null);
    const unit = moduleOf("Unit");
    const runs = [await held.workflowOf(unit)!.run!(), await held.workflowOf(unit, ["Super"])!.run!()];
    end(ends[0]!);
    await runs[0]!.ended.catch(() => undefined);
    await settled();
    expect(held.running([unit])).toBe(true);
    end(ends[1]!);
    await runs[1]!.ended.catch(() => undefined);
    await settled();
    expect(held.running([unit])).toBe(false);
  });

  it("forget the runs of a closed package", async () => {
    const { model } = runnable();
    const held = new WorkflowModels(() => model, () => null);
    const unit = moduleOf("Unit");
    await held.workflowOf(unit)!.run!();
    held.forget([unit]);
    expect(held.running([unit])).toBe(false);
  });
  // A view opened runs its view node and what feeds it: the package runs until the view has
  // opened or failed to, and while a shown port's view runs again to follow its output.
  type Opening = { resolve: (v: unknown) => void; reject: (e: unknown) => void };
  function viewing() {
    const openings: Opening[] = [];
    const pending = () => new Promise<never>((resolve, reject) => openings.push({ resolve: resolve as (v: unknown) => void, reject }));
    const portView = { engine: {}, refresh: pending, onChange: () => () => undefined, dispose: () => undefined };
    const model = {
      openOutputView: pending,
      openNodeView: pending,
      openModelView: pending,
      showOutputView: pending,
      inner: () => model,
    } as unknown as WorkflowModel;
    return { openings, model, portView };
  }
  it.each([
    ["a port's view", (m: WorkflowModel) => m.openOutputView!("n", "Out", "{V}")],
    ["a node's own view", (m: WorkflowModel) => m.openNodeView!("n", "{V}")],
    ["a view chosen in the navigation", (m: WorkflowModel) => m.openModelView!("{View}")],
    ["a port's view shown by Show output", (m: WorkflowModel) => m.showOutputView!("n", "Out", "{V}")],
  ])("count %s opening until it has opened or failed", async (_, open) => {
    for (const outcome of ["opened", "failed"]) {
      const { openings, model } = viewing();
      const held = new WorkflowModels(() => model, () => null);
      const unit = moduleOf("Unit");
      const opened = open(held.workflowOf(unit, ["Super"])!).catch(() => undefined);
      expect(held.running([unit])).toBe(true);
      if (outcome === "opened") openings[0]!.resolve({ engine: {}, vendor: {} });
      else openings[0]!.reject(new Error("View failed"));
      await opened;
      await settled();
      expect(held.running([unit]), outcome).toBe(false);
    }
  });

  it("count a shown port's view while it runs again to follow its output", async () => {
    const { openings, model, portView } = viewing();
    const held = new WorkflowModels(() => model, () => null);
    const unit = moduleOf("Unit");
    const shown = held.workflowOf(unit)!.showOutputView!("n", "Out", "{V}");
    openings[0]!.resolve(portView);
    const view = await shown;
    await settled();
    expect(held.running([unit])).toBe(false);
    const refreshed = view.refresh();
    expect(held.running([unit])).toBe(true);
    openings[1]!.resolve(true);
    await refreshed;
    await settled();
    expect(held.running([unit])).toBe(false);
  });
});
