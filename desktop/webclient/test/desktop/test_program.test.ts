// The web client's model against the program's test build (`tavrelo_test_program --no-window`,
// or TAVRELO_TEST_PROGRAM), which adds the test-table node to the program's kinds: the node
// from the palette, a run, and its generated rows read through the block cache. Skipped when
// there is no test build.
import { existsSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { buildPalette } from "../../src/app/palette";
import { addFirstModule, readModules } from "../../src/app/workbench";
import { ProxyWorkflowModel } from "../../src/app/workflow_proxy_model";
import { ProgramHost, sourceRoot } from "./program_host";

const program = process.env.TAVRELO_TEST_PROGRAM ?? join(sourceRoot, "build/test/desktop/tavrelo_test_program");
const present = existsSync(program);
const host = new ProgramHost(program);

// The engines' generator (wyrand): draw k of a generator started at seed, computed directly.
const mask = (1n << 64n) - 1n;
const increment = 0xa0761d6478bd642fn;
const mixer = 0xe7037ed1a0b428dbn;
function draw(seed: bigint, k: bigint): bigint {
  const state = (seed + (k + 1n) * increment) & mask;
  const r = state * (state ^ mixer);
  return ((r >> 64n) ^ r) & mask;
}
// The cells of the test table's row (four draws a row: Integer, Float, Text, Flag).
function expectedRow(seed: bigint, row: number) {
  const k = BigInt(row) * 4n;
  return {
    integer: (draw(seed, k) * 1000000n) >> 64n,
    float: Number(draw(seed, k + 1n) >> 12n) * 2 ** -52,
    text: `t${(draw(seed, k + 2n) * 1000n) >> 64n}`,
    flag: (draw(seed, k + 3n) & 1n) === 1n,
  };
}

describe.skipIf(!present)("the page in the program's test build", () => {
  beforeAll(() => host.start(), 60000);
  afterAll(() => host.stop(), 60000);

  // One connection (the host takes one page at a time): the palette lists the node under
  // "Import", and the node added from it runs and is read by blocks.
  it("adds the test-table node from the palette, runs it and reads its rows by blocks", async () => {
    const c = await host.connect();
    const pkg = await c.serverSession.CreatePackage();
    await addFirstModule(pkg!);
    const modules = await readModules(pkg!);
    const model = new ProxyWorkflowModel(modules[0]!.item, 20);
    const palette = buildPalette(await model.vendors());
    expect(palette[0]!.caption).toBe("Import");
    const kind = palette[0]!.vendors.find((v) => v.caption === "Test Table");
    expect(kind).toBeDefined();

    const node = await model.addNode(kind!.guid, 40, 60);
    expect(node.caption).toContain("Test Table");
    expect(node.outputs).toEqual(["Table"]);
    const run = await model.run();
    await run.ended;
    const table = await model.outputTable(node.id, "Table");
    expect(table).not.toBeNull();
    expect(table!.columnNames).toEqual(["Row", "Integer", "Float", "Text", "Flag"]);
    expect(await table!.cache.rowCount()).toBe(1000);
    for (const row of [0, 1, 499, 999]) {
      const want = expectedRow(0n, row);
      expect(await table!.cache.asInteger(row, 0)).toBe(BigInt(row));
      expect(await table!.cache.asInteger(row, 1)).toBe(want.integer);
      expect(await table!.cache.asFloat(row, 2)).toBe(want.float);
      expect(await table!.cache.asString(row, 3)).toBe(want.text);
      expect(await table!.cache.asBoolean(row, 4)).toBe(want.flag);
    }
    await c.session.disconnect();
  }, 60000);
});
