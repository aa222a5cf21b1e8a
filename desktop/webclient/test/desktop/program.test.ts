// The page's start against the desktop program itself (`tavrelo --no-window`, the build's
// program or TAVRELO_PROGRAM): the launch address gives the page's cookie, the host's two
// sockets carry the connect sequence to the page's server session. Skipped when there is no
// program.
import { existsSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { buildPalette } from "../../src/app/palette";
import { addFirstModule, readModules } from "../../src/app/workbench";
import { ProxyWorkflowModel } from "../../src/app/workflow_proxy_model";
import { ProgramHost, sourceRoot } from "./program_host";

const program = process.env.TAVRELO_PROGRAM ?? join(sourceRoot, "build/test/desktop/tavrelo");
const present = existsSync(program);
const host = new ProgramHost(program);

describe.skipIf(!present)("the page in the desktop program", () => {
  beforeAll(() => host.start(), 60000);
  afterAll(() => host.stop(), 60000);

  it("connects, sets the stored auto-save period on its server session and runs a workflow", async () => {
    const c = await host.connect();
    expect(await c.serverSession.get_PackageAutoSavePeriod()).toBe(300000);
    expect(c.session.executionContext).not.toBeNull();
    expect(c.queueExceptionContextFactory).not.toBeNull();
    expect((await c.serverSession.get_Guid()).length).toBe(38);

    // A new package's workflow, shown and run to its end through the server's operations
    // (the host takes one page connection at a time: the same one).
    const pkg = await c.serverSession.CreatePackage();
    expect(await readModules(pkg!)).toEqual([]);
    await addFirstModule(pkg!);
    const modules = await readModules(pkg!);
    expect(modules.length).toBe(1);
    const model = new ProxyWorkflowModel(modules[0]!.item, 20);
    expect(await model.read()).toEqual({ nodes: [], links: [] });
    // The palette: the program's node kinds by group, "Import" first, no service kinds; a node
    // of one of them is added where it was dropped and read back there.
    const palette = buildPalette(await model.vendors());
    expect(palette[0]!.caption).toBe("Import");
    expect(palette.flatMap((g) => g.vendors.map((v) => v.caption))).toEqual(expect.arrayContaining(["REST Request", "Condition", "Supernode"]));
    expect(palette.flatMap((g) => g.vendors).some((v) => v.caption === "Workflow Variables" || v.caption === "Input Node")).toBe(false);
    const condition = palette.flatMap((g) => g.vendors).find((v) => v.caption === "Condition")!;
    const added = await model.addNode(condition.guid, 200, 120);
    expect([added.x, added.y]).toEqual([200, 120]);
    expect(added.caption).not.toBe("");
    const shown = (await model.read()).nodes;
    expect(shown.map((n) => [n.id, n.x, n.y])).toEqual([[added.id, 200, 120]]);
    await model.deleteItems([added.id]);
    expect((await model.read()).nodes).toEqual([]);
    const run = await model.run();
    await run.ended;
    expect(await run.progress()).toEqual(expect.objectContaining({ percent: expect.any(Number) }));
    await c.session.disconnect();
  }, 60000);
});
