import { describe, expect, it } from "vitest";

import type { IQZModelPackage_Proxy } from "../generated/qz.package.rpc";
import { type PackageEntry, PackageFilter, type PackageSession, Workbench, readModules } from "./workbench";

interface FakePackage {
  file: string;
}

function setUp(dialogAnswer = "") {
  const calls: string[] = [];
  let made = 0;
  const session = {
    CreatePackage: async () => {
      calls.push("CreatePackage");
      return { file: "" } as FakePackage;
    },
    OpenPackage: async (name: string, readOnly: boolean, allowReadOnly: boolean) => {
      calls.push(`OpenPackage(${name},${readOnly},${allowReadOnly})`);
      if (name.endsWith("bad.tvp")) throw new Error(`"${name}" file not found`);
      return { file: name } as FakePackage;
    },
    SavePackage: async (p: FakePackage) => {
      calls.push(`SavePackage(${p.file})`);
    },
    SavePackageAs: async (p: FakePackage, name: string) => {
      calls.push(`SavePackageAs(${name})`);
      p.file = name;
    },
  } as unknown as PackageSession;
  const host = {
    Dialogs: {
      OpenDialogAsync: async (...args: unknown[]) => {
        calls.push(`OpenDialog(${args.join(",")})`);
        return dialogAnswer;
      },
      SaveDialogAsync: async (...args: unknown[]) => {
        calls.push(`SaveDialog(${args.join(",")})`);
        return dialogAnswer;
      },
    },
  };
  const read = async (p: IQZModelPackage_Proxy): Promise<PackageEntry> => {
    const f = p as unknown as FakePackage;
    return {
      proxy: { ...p, get_FileName: async () => f.file } as unknown as IQZModelPackage_Proxy,
      fileName: f.file,
      name: `Package${++made}`,
      modules: [],
    };
  };
  const wb = new Workbench(session, host as never, read, async (pkg) => {
    calls.push(`prepare(${(pkg as unknown as FakePackage).file})`);
  });
  let notices = 0;
  wb.subscribe(() => ++notices);
  return { wb, calls, notices: () => notices };
}

describe("the open packages", () => {
  it("creates and opens packages; a package open already is not opened twice", async () => {
    const { wb, calls, notices } = setUp();
    await wb.create();
    const a = await wb.open("/w/a.tvp");
    expect(await wb.open("/w/a.tvp")).toBe(a);
    expect(wb.packages.map((p) => p.fileName)).toEqual(["", "/w/a.tvp"]);
    expect(calls).toEqual(["CreatePackage", "prepare()", "OpenPackage(/w/a.tvp,false,true)"]);
    expect(notices()).toBe(2);
  });

  it("opens through the host's dialog; a cancelled dialog opens nothing", async () => {
    const chosen = setUp("/w/b.tvp");
    expect((await chosen.wb.open())?.fileName).toBe("/w/b.tvp");
    expect(chosen.calls).toEqual([`OpenDialog(,${PackageFilter},1,,0)`, "OpenPackage(/w/b.tvp,false,true)"]);
    const cancelled = setUp("");
    expect(await cancelled.wb.open()).toBeNull();
    expect(cancelled.calls).toEqual([`OpenDialog(,${PackageFilter},1,,0)`]);
  });

  it("passes on the server's refusal and keeps the list", async () => {
    const { wb } = setUp();
    await expect(wb.open("/w/bad.tvp")).rejects.toThrow('"/w/bad.tvp" file not found');
    expect(wb.packages).toEqual([]);
  });

  it("saves a new package through the save dialog, then under its name", async () => {
    const { wb, calls } = setUp("/w/new.tvp");
    const p = await wb.create();
    expect(await wb.save(p)).toBe(true);
    expect(p.fileName).toBe("/w/new.tvp");
    expect(await wb.save(p)).toBe(true);
    expect(calls).toEqual([
      "CreatePackage",
      "prepare()",
      `SaveDialog(,${PackageFilter},1,tvp,,0)`,
      "SavePackageAs(/w/new.tvp)",
      "SavePackage(/w/new.tvp)",
    ]);
  });

  it("does not save when the save dialog is cancelled", async () => {
    const { wb, calls } = setUp("");
    const p = await wb.create();
    expect(await wb.save(p)).toBe(false);
    expect(calls).toEqual(["CreatePackage", "prepare()", `SaveDialog(,${PackageFilter},1,tvp,,0)`]);
  });
});

describe("a package's modules", () => {
  // A package whose module i answers after (count - i) turns, so the last one is read first;
  // null is an item the collection does not give, "plain" one without a name and GUID.
  function pkg(modules: (string | null)[]) {
    const later = <T>(turns: number, value: T) =>
      new Promise<T>((resolve) => {
        const step = (n: number) => (n === 0 ? resolve(value) : queueMicrotask(() => step(n - 1)));
        step(turns);
      });
    const asked: string[] = [];
    const item = (m: string, i: number) => ({
      $queryInterface: async () =>
        m === "plain"
          ? null
          : {
              get_Name: () => (asked.push(`name ${i}`), later(modules.length - i, m)),
              get_Guid: () => (asked.push(`guid ${i}`), later(modules.length - i, `{guid-${m}}`)),
            },
    });
    const units = {
      $queryInterface: async () => ({ get_Count: async () => modules.length }),
      getItem: (i: number) => (asked.push(`item ${i}`), later(modules.length - i, modules[i] === null ? null : item(modules[i]!, i))),
    };
    return { proxy: { get_ModelUnits: async () => units } as unknown as IQZModelPackage_Proxy, asked };
  }

  it.each([
    [["Main", "Load", "Report"], [["Main", "{guid-Main}"], ["Load", "{guid-Load}"], ["Report", "{guid-Report}"]]],
    [["Main", null, "plain", "Last"], [["Main", "{guid-Main}"], ["Module 3", ""], ["Last", "{guid-Last}"]]],
    [[], []],
  ])("%j are read in their order", async (modules, expected) => {
    const { proxy } = pkg(modules);
    const read = await readModules(proxy);
    expect(read.map((m) => [m.name, m.guid])).toEqual(expected);
  });

  it("asks for every module before the first answers", async () => {
    const { proxy, asked } = pkg(["Main", "Load", "Report"]);
    const read = readModules(proxy);
    await new Promise((resolve) => setTimeout(resolve, 0));
    await read;
    expect(asked.slice(0, 3)).toEqual(["item 0", "item 1", "item 2"]);
  });
});
