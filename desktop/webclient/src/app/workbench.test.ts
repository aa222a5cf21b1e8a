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
    ClosePackage: async (p: FakePackage, timeout: number) => {
      calls.push(`ClosePackage(${p.file},${timeout})`);
      // A package whose processes do not stop in time stays open.
      return { Package: p.file.endsWith("busy.tvp") ? p : null, Result: !p.file.endsWith("busy.tvp") };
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

  it.each([
    ["the same file twice", ["/w/a.tvp", "/w/a.tvp"], ["/w/a.tvp"]],
    ["the same file thrice", ["/w/a.tvp", "/w/a.tvp", "/w/a.tvp"], ["/w/a.tvp"]],
    ["two files", ["/w/a.tvp", "/w/b.tvp", "/w/a.tvp"], ["/w/a.tvp", "/w/b.tvp"]],
  ])("opens %s asked at once each once", async (_, files, opened) => {
    const { wb, calls, notices } = setUp();
    const entries = await Promise.all(files.map((f) => wb.open(f)));
    expect(calls).toEqual(opened.map((f) => `OpenPackage(${f},false,true)`));
    expect(wb.packages.map((p) => p.fileName)).toEqual(opened);
    expect(entries).toEqual(files.map((f) => wb.find(f)));
    expect(notices()).toBe(opened.length);
  });

  // How a refused file is opened: the opens that shared the refusal, then one asked afterwards.
  it.each([
    ["opened twice at once", false, 2, 2],
    ["opened ahead, then opened", true, 1, 2],
    ["opened ahead, then twice at once", true, 2, 2],
  ])("passes on a refusal to every open that shared it: %s", async (_, ahead, together, calls) => {
    const { wb, calls: asked } = setUp();
    if (ahead) {
      wb.openAhead("/w/bad.tvp");
      // The refusal comes before the page asks.
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    const shared = Array.from({ length: together }, () => wb.open("/w/bad.tvp"));
    for (const s of shared) await expect(s).rejects.toThrow('"/w/bad.tvp" file not found');
    await expect(wb.open("/w/bad.tvp")).rejects.toThrow('"/w/bad.tvp" file not found');
    expect(asked.length).toBe(calls);
    expect(wb.packages).toEqual([]);
  });

  it("opens ahead a file once, and not one open already", async () => {
    const { wb, calls } = setUp();
    wb.openAhead("/w/a.tvp");
    wb.openAhead("/w/a.tvp");
    const a = await wb.open("/w/a.tvp");
    wb.openAhead("/w/a.tvp");
    expect(await wb.open("/w/a.tvp")).toBe(a);
    expect(calls).toEqual(["OpenPackage(/w/a.tvp,false,true)"]);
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

describe("closing a package", () => {
  it.each([
    { file: "/w/a.tvp", closed: true, left: ["/w/b.tvp"] },
    { file: "/w/busy.tvp", closed: false, left: ["/w/busy.tvp", "/w/b.tvp"] },
  ])("closes $file on the server: closed $closed", async ({ file, closed, left }) => {
    const { wb, calls, notices } = setUp();
    const entry = (await wb.open(file))!;
    await wb.open("/w/b.tvp");
    const before = notices();
    expect(await wb.close(entry)).toBe(closed);
    expect(calls.at(-1)).toBe(`ClosePackage(${file},-1)`);
    expect(wb.packages.map((p) => p.fileName)).toEqual(left);
    expect(notices() - before).toBe(closed ? 1 : 0);
    expect(wb.find(file) === undefined).toBe(closed);
  });

  it("opens a closed package's file anew", async () => {
    const { wb, calls } = setUp();
    const first = (await wb.open("/w/a.tvp"))!;
    await wb.close(first);
    const again = await wb.open("/w/a.tvp");
    expect(again).not.toBe(first);
    expect(calls.filter((c) => c.startsWith("OpenPackage"))).toHaveLength(2);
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
