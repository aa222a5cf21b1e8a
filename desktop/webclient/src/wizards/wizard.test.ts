import { describe, expect, it } from "vitest";

import type { Inspection } from "../app/workflow_model";
import type { IQZInterfaceEditor_Proxy } from "../generated/qz.core.rpc";
import { DataKind, type InspectorProperty } from "../propinspector/properties";
import { WizardSession } from "./wizard";

// An editor of integer settings on the server; a negative value is refused with its text.
function serverEditor(values: Record<string, bigint>, log: string[]) {
  return {
    InterfacePropInvoker: async (name: string) => ({
      get_AsInteger: async () => values[name],
      set_AsInteger: async (v: bigint) => {
        if (v < 0n) throw new Error(`Invalid ${name.toLowerCase()}: ${v}`);
        log.push(`${name} := ${v}`);
        values[name] = v;
      },
    }),
  } as unknown as IQZInterfaceEditor_Proxy;
}
const integer = (name: string): InspectorProperty => ({
  name,
  caption: name,
  dataKind: DataKind.Integer,
  editor: "integer",
  form: "field",
  readable: true,
  writable: true,
  indexed: false,
});

function inspected(editor: IQZInterfaceEditor_Proxy, log: string[], children: Record<string, IQZInterfaceEditor_Proxy> = {}): Inspection {
  return {
    editor,
    configure: async (change) => {
      log.push("begin");
      try {
        await change();
      } finally {
        log.push("end");
      }
    },
    child: async (path) => children[path.join(".")] ?? null,
    close: async () => undefined,
  };
}

describe("a wizard's session", () => {
  it("keeps the changes until applied, then writes them in order in one configuring bracket", async () => {
    const log: string[] = [];
    const values = { Rows: 1000n, Seed: 0n };
    const session = new WizardSession(() => inspected(serverEditor(values, log), log));
    const source = session.source(serverEditor(values, log));
    await source.write(integer("Seed"), 9n);
    await source.write(integer("Rows"), 20n);
    await source.write(integer("Seed"), 7n);
    expect(log).toEqual([]);
    expect(session.dirty).toBe(true);
    expect(session.changes()).toEqual(["Rows", "Seed"]);
    expect(source.kept!(integer("Seed"))).toEqual({ value: 7n });
    expect(await source.read(integer("Seed"))).toBe(0n);
    expect(await session.apply()).toBe(true);
    expect(log).toEqual(["begin", "Rows := 20", "Seed := 7", "end"]);
    expect(session.dirty).toBe(false);
  });

  it("runs an operation of the node after the kept changes, in the same bracket, and not after a refusal", async () => {
    const log: string[] = [];
    const values = { Rows: 1000n, Seed: 0n };
    const session = new WizardSession(() => inspected(serverEditor(values, log), log));
    const source = session.source(serverEditor(values, log));
    const heard: string[] = [];
    session.subscribe((c) => heard.push(c));
    await source.write(integer("Rows"), 20n);
    const answer = await session.applyThen(async () => {
      log.push(`suggest with ${values.Rows}`);
      return 42;
    });
    expect(answer).toBe(42);
    expect(log).toEqual(["begin", "Rows := 20", "suggest with 20", "end"]);
    expect(session.dirty).toBe(false);
    expect(heard.at(-1)).toBe("applied");
    // Nothing kept: the operation still runs in a bracket of its own.
    log.length = 0;
    expect(await session.applyThen(async () => "lines")).toBe("lines");
    expect(log).toEqual(["begin", "end"]);
    // A refusal: the operation does not run, the refusal is raised and kept.
    log.length = 0;
    await source.write(integer("Seed"), -5n);
    let ran = false;
    await expect(
      session.applyThen(async () => {
        ran = true;
      }),
    ).rejects.toThrow("One change was refused: its text is shown under its field.");
    expect(ran).toBe(false);
    expect(source.refusal!(integer("Seed"))).toBe("Invalid seed: -5");
    // A read: after the bracket of the kept changes, none without them; not after a refusal.
    log.length = 0;
    await expect(session.applyThen(async () => void log.push("preview"), { read: true })).rejects.toThrow("One change was refused");
    expect(log).toEqual(["begin", "end"]);
    await source.write(integer("Seed"), 3n);
    log.length = 0;
    expect(await session.applyThen(async () => (log.push(`preview with ${values.Seed}`), 7), { read: true })).toBe(7);
    expect(log).toEqual(["begin", "Seed := 3", "end", "preview with 3"]);
    log.length = 0;
    await session.applyThen(async () => void log.push("preview"), { read: true });
    expect(log).toEqual(["preview"]);
    // An operation that fails: its error reaches the caller.
    session.discard();
    await expect(
      session.applyThen(async () => {
        throw new Error("\"x.csv\" file not found");
      }),
    ).rejects.toThrow('"x.csv" file not found');
  });

  it("keeps a refused change with the server's text and takes the others", async () => {
    const log: string[] = [];
    const values = { Rows: 1000n, Seed: 0n };
    const session = new WizardSession(() => inspected(serverEditor(values, log), log));
    const source = session.source(serverEditor(values, log));
    const heard: string[] = [];
    session.subscribe((c) => heard.push(c));
    await source.write(integer("Rows"), -1n);
    await source.write(integer("Seed"), 9n);
    expect(await session.apply()).toBe(false);
    expect(values).toEqual({ Rows: 1000n, Seed: 9n });
    expect(source.refusal!(integer("Rows"))).toBe("Invalid rows: -1");
    expect(source.kept!(integer("Rows"))).toEqual({ value: -1n });
    expect(source.kept!(integer("Seed"))).toBeUndefined();
    expect(session.refusedCount).toBe(1);
    expect(heard).toEqual(["kept", "kept", "applied"]);
    // A new value of the refused setting drops its text; taken, nothing is kept.
    await source.write(integer("Rows"), 500n);
    expect(source.refusal!(integer("Rows"))).toBeNull();
    expect(await session.apply()).toBe(true);
    expect(values).toEqual({ Rows: 500n, Seed: 9n });
  });

  it("writes back on Cancel what was written before Finish, to the values the wizard found", async () => {
    const cases: { what: string; writes: [string, bigint][]; read: boolean; finish: boolean; expected: Record<string, bigint>; back: string[] }[] = [
      { what: "one value counted live", writes: [["Rows", 20n]], read: true, finish: false, expected: { Rows: 1000n, Seed: 0n }, back: ["begin", "Rows := 1000", "end"] },
      {
        what: "a value written twice goes back to the first",
        writes: [["Rows", 20n], ["Rows", 30n], ["Seed", 4n]],
        read: false,
        finish: false,
        expected: { Rows: 1000n, Seed: 0n },
        back: ["begin", "Seed := 0", "Rows := 1000", "end"],
      },
      { what: "finished: the values stay", writes: [["Rows", 20n], ["Seed", 4n]], read: true, finish: true, expected: { Rows: 20n, Seed: 4n }, back: [] },
    ];
    for (const c of cases) {
      const log: string[] = [];
      const values = { Rows: 1000n, Seed: 0n };
      const session = new WizardSession(() => inspected(serverEditor(values, log), log));
      const source = session.source(serverEditor(values, log));
      const step: string[] = [];
      session.keepChange("strata", "Strata", async () => void step.push("used"));
      for (const [name, value] of c.writes) {
        await source.write(integer(name), value);
        // Each change counted at once by the node, as the sampling's editor does.
        await session.applyThen(async () => values.Rows, { read: c.read, restorable: true });
      }
      expect(session.dirty, c.what).toBe(true);
      if (c.finish) expect(await session.apply(), c.what).toBe(true);
      log.length = 0;
      await session.revert();
      expect(values, c.what).toEqual(c.expected);
      expect(log, c.what).toEqual(c.back);
      expect(session.dirty, c.what).toBe(false);
      // A change without a way back is not written back.
      expect(step, c.what).toEqual(["used"]);
    }
    // Written without the option: the node's from then on, Cancel leaves it.
    {
      const log: string[] = [];
      const values = { Rows: 1000n };
      const session = new WizardSession(() => inspected(serverEditor(values, log), log));
      await session.source(serverEditor(values, log)).write(integer("Rows"), 20n);
      await session.applyThen(async () => undefined, { read: true });
      expect(session.dirty).toBe(false);
      await session.revert();
      expect(values).toEqual({ Rows: 20n });
    }
    // A step's own change written back through its own way back.
    const log: string[] = [];
    const session = new WizardSession(() => inspected(serverEditor({}, log), log));
    let usage = 0;
    session.keepChange("sampling:A", "Column A", async () => void (usage = 3), async () => {
      const before = usage;
      return async () => void (usage = before);
    });
    await session.applyThen(async () => undefined, { read: true, restorable: true });
    expect(usage).toBe(3);
    await session.revert();
    expect(usage).toBe(0);
    expect(log).toEqual(["begin", "end", "begin", "end"]);
  });

  it("puts back on Cancel what the node kept aside before a restorable write, after the changes' own", async () => {
    for (const finish of [false, true]) {
      const log: string[] = [];
      const values = { Rows: 1000n, Seed: 0n };
      const session = new WizardSession(() => inspected(serverEditor(values, log), log));
      const source = session.source(serverEditor(values, log));
      // Nothing kept: nothing is written, and no note makes the wizard dirty.
      expect(await session.applyRestorably()).toBe(true);
      expect(session.dirty).toBe(false);
      await source.write(integer("Rows"), 20n);
      let reads = 0;
      const kept = async () => {
        reads += 1;
        const aside = { ...values };
        return async () => {
          log.push("settings put back");
          Object.assign(values, aside);
        };
      };
      await session.noteOriginal("node:settings", kept);
      expect(await session.applyRestorably()).toBe(true);
      expect(values).toEqual({ Rows: 20n, Seed: 0n });
      // A second write keeps the first note: the settings as the wizard found them.
      await source.write(integer("Seed"), 4n);
      await session.noteOriginal("node:settings", kept);
      expect(await session.applyRestorably()).toBe(true);
      expect(reads).toBe(1);
      expect(session.dirty).toBe(true);
      if (finish) expect(await session.apply()).toBe(true);
      log.length = 0;
      await session.revert();
      if (finish) {
        expect(values).toEqual({ Rows: 20n, Seed: 4n });
        expect(log).toEqual([]);
      } else {
        expect(values).toEqual({ Rows: 1000n, Seed: 0n });
        expect(log).toEqual(["begin", "Seed := 0", "Rows := 1000", "settings put back", "end"]);
      }
    }
  });

  it("drops what it keeps when discarded: nothing reaches the server", async () => {
    const log: string[] = [];
    const values = { Rows: 1000n };
    const session = new WizardSession(() => inspected(serverEditor(values, log), log));
    await session.source(serverEditor(values, log)).write(integer("Rows"), 5n);
    session.keepChange("table:params", "Parameters", async () => void log.push("params"));
    expect(session.changes()).toEqual(["Rows", "Parameters"]);
    session.discard();
    expect(session.dirty).toBe(false);
    expect(await session.apply()).toBe(true);
    expect(log).toEqual([]);
  });

  it("writes a group's change through the editor of the object the group's path leads to", async () => {
    const log: string[] = [];
    const inner = { Port: 80n };
    const innerEditor = serverEditor(inner, log);
    const session = new WizardSession(() => inspected(serverEditor({}, log), log, { Connection: innerEditor }));
    const group: InspectorProperty = { ...integer("Connection"), dataKind: DataKind.Interface, editor: "readonly", group: true };
    const child = await session.source(serverEditor({}, log)).child(group);
    expect(child?.path).toEqual(["Connection"]);
    await child!.write(integer("Port"), 8080n);
    expect(session.changes()).toEqual(["Connection / Port"]);
    expect(await session.apply()).toBe(true);
    expect(inner.Port).toBe(8080n);
  });

  it("writes a change of a port after the node's bracket has ended, in the order kept; a refused one stays kept", async () => {
    const log: string[] = [];
    const values = { Rows: 1000n };
    const session = new WizardSession(() => inspected(serverEditor(values, log), log));
    session.keepPortChange("port:status", "Iteration status", async () => void log.push("status port"));
    session.keepPortChange("port:other", "Other port", async () => {
      log.push("other port");
      throw new Error("Port configuration not supported");
    });
    await session.source(serverEditor(values, log)).write(integer("Rows"), 20n);
    expect(session.changes()).toEqual(["Iteration status", "Other port", "Rows"]);
    expect(await session.apply()).toBe(false);
    expect(log).toEqual(["begin", "Rows := 20", "end", "status port", "other port"]);
    expect(session.refusal("port:other")).toBe("Port configuration not supported");
    expect(session.changes()).toEqual(["Other port"]);
  });

  it("keeps a step's own change, refused with the server's text", async () => {
    const log: string[] = [];
    const session = new WizardSession(() => inspected(serverEditor({}, log), log));
    session.keepChange("table:params", "Parameters", async () => {
      throw new Error('Parameter "id" already exists');
    });
    expect(await session.apply()).toBe(false);
    expect(session.refusal("table:params")).toBe('Parameter "id" already exists');
    expect(session.dirty).toBe(true);
  });

  it("writes another object's settings through its own editor, in the same bracket, apart from the inspected ones", async () => {
    const log: string[] = [];
    const engine = { Rows: 1000n };
    const component = { Rows: 10n };
    const engineEditor = serverEditor(engine, log);
    const session = new WizardSession(() => inspected(engineEditor, log));
    const own = session.source(engineEditor);
    const other = session.objectSource("component", serverEditor(component, log));
    await other.write(integer("Rows"), 3n);
    await own.write(integer("Rows"), 20n);
    // The same name in the two objects: two changes, each read back from its own.
    expect(other.kept!(integer("Rows"))).toEqual({ value: 3n });
    expect(own.kept!(integer("Rows"))).toEqual({ value: 20n });
    expect(await other.child(integer("Rows"))).toBeNull();
    await other.write(integer("Rows"), -3n);
    expect(await session.apply()).toBe(false);
    expect(log).toEqual(["begin", "Rows := 20", "end"]);
    expect(other.refusal!(integer("Rows"))).toBe("Invalid rows: -3");
    expect(own.refusal!(integer("Rows"))).toBeNull();
    await other.write(integer("Rows"), 4n);
    expect(await session.apply()).toBe(true);
    expect({ engine, component }).toEqual({ engine: { Rows: 20n }, component: { Rows: 4n } });
  });
  it("runs a check after every change, holds while it is refused, and checks again at Finish", async () => {
    const log: string[] = [];
    const values = { Rows: 1000n };
    const session = new WizardSession(() => inspected(serverEditor(values, log), log));
    const source = session.source(serverEditor(values, log));
    // The node's check: no more than 100 rows.
    session.keepCheck("node:check", "Check", async () => {
      log.push(`check ${values.Rows}`);
      if (values.Rows > 100n) throw new Error(`Too many rows: ${values.Rows}`);
    });
    // A check alone is no change to apply or to ask about.
    expect(session.dirty).toBe(false);
    expect(session.changes()).toEqual([]);
    await source.write(integer("Rows"), 500n);
    session.keepChange("node:seed", "Seed", async () => void log.push("seed"));
    const checking = session.check("node:check");
    expect(session.held("node:check")).toBe(true);
    expect(await checking).toBe("Too many rows: 500");
    // Written first (restorably), the check after them; refused, it holds.
    expect(log).toEqual(["begin", "Rows := 500", "seed", "check 500", "end"]);
    expect(session.held("node:check")).toBe(true);
    expect(session.changes()).toEqual([]);
    // Finish checks again: refused, the wizard stays open.
    expect(await session.apply()).toBe(false);
    expect(session.refusal("node:check")).toBe("Too many rows: 500");
    // Mended, it passes and holds no more; it stays kept and Finish checks once more.
    await source.write(integer("Rows"), 50n);
    log.length = 0;
    expect(await session.check("node:check")).toBeNull();
    expect(session.held("node:check")).toBe(false);
    expect(await session.apply()).toBe(true);
    expect(log).toEqual(["begin", "Rows := 50", "check 50", "end", "begin", "check 50", "end"]);
    // Cancel writes back what the check's write replaced.
    await session.revert();
    expect(values.Rows).toBe(50n);
  });

  it("answers a refused change's notice from a check that passes", async () => {
    const log: string[] = [];
    const values = { Rows: 1000n };
    const session = new WizardSession(() => inspected(serverEditor(values, log), log));
    session.keepCheck("node:check", "Check", async () => void log.push("check"));
    await session.source(serverEditor(values, log)).write(integer("Rows"), -1n);
    expect(await session.check("node:check")).toBe("One change was refused: its text is shown under its field.");
    expect(session.held("node:check")).toBe(false);
    expect(log).toEqual(["begin", "check", "end"]);
  });
});
