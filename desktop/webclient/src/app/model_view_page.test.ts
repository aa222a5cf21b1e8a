import { describe, expect, it, vi } from "vitest";

import type { ViewVendor } from "../registries/view_vendors";
import type { ObjectProxy } from "../rpc/proxy";
import { ModelViewTexts, openShownView } from "./ModelViewPage";
import type { WorkflowModel } from "./workflow_model";

const Viewer: ViewVendor["component"] = () => null;

// A module's model whose views hold `held` (run by openModelView into an engine of their own),
// or whose run of the view fails with `fails`.
function module(held: readonly string[], fails?: Error) {
  const engines = new Map<string, { $dispose: ReturnType<typeof vi.fn> }>();
  const openModelView = vi.fn(async (viewId: string) => {
    if (fails) throw fails;
    if (!held.includes(viewId)) return null;
    const engine = { $dispose: vi.fn() };
    engines.set(viewId, engine);
    return { engine: engine as unknown as ObjectProxy, vendor: { viewId } as unknown as ObjectProxy };
  });
  return { model: { openModelView } as unknown as WorkflowModel, openModelView, engines };
}

const shows = async () => ({ component: Viewer });
const showsNone = async () => null;

describe("the view page's view", () => {
  it.each([
    ["a view no module holds", [["{A}"], ["{B}"]], "{C}", shows, ModelViewTexts.noView],
    ["no view named (a report whose view node could not be read)", [["{A}"]], "", shows, ModelViewTexts.noView],
    ["a view of a kind no viewer shows", [["{A}"]], "{A}", showsNone, ModelViewTexts.noViewer],
    ["a view whose viewer's look-up fails", [["{A}"]], "{A}", async () => Promise.reject(new Error("no answer")), "no answer"],
  ] as const)("fails for %s with the page's text, releasing what it ran", async (_, held, viewId, viewerOf, text) => {
    const modules = held.map((h) => module(h));
    await expect(openShownView([null, ...modules.map((m) => m.model)], viewId, viewerOf)).rejects.toThrow(text);
    for (const m of modules) for (const engine of m.engines.values()) expect(engine.$dispose).toHaveBeenCalledTimes(1);
    if (viewId === "") for (const m of modules) expect(m.openModelView).not.toHaveBeenCalled();
  });

  it("fails with the run's own error when the view's run fails", async () => {
    const failing = module([], new Error("The view's query failed"));
    await expect(openShownView([failing.model], "{A}", shows)).rejects.toThrow("The view's query failed");
  });

  it("is the first module's that holds it, shown by the viewer its vendor finds, its engine kept", async () => {
    const first = module(["{A}"]);
    const second = module(["{B}"]);
    const third = module(["{B}"]);
    const viewerOf = vi.fn(shows);
    const found = await openShownView([first.model, second.model, third.model], "{B}", viewerOf);
    expect(found.Viewer).toBe(Viewer);
    expect(found.engine).toBe(second.engines.get("{B}"));
    expect(second.engines.get("{B}")!.$dispose).not.toHaveBeenCalled();
    expect(viewerOf).toHaveBeenCalledWith({ viewId: "{B}" });
    expect(third.openModelView).not.toHaveBeenCalled();
  });
});
