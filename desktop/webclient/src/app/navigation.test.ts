import { describe, expect, it } from "vitest";

import { EQZAggregateException, EQZException, ExceptionType } from "../rpc/exceptions";
import { FirstModuleMarker, openAddress } from "./address";
import { describeError } from "./errors";
import { type NavNode, buildNavigation, navPath } from "./navigation";
import type { PackageEntry, Workbench } from "./workbench";

function entry(fileName: string, modules: string[]): PackageEntry {
  return {
    proxy: null as never,
    fileName,
    name: fileName.split("/").pop()!.replace(/\.tvp$/, ""),
    modules: modules.map((name, i) => ({ item: null as never, name, guid: `{00000000-0000-0000-0000-00000000000${i}}` })),
  };
}

describe("the navigation tree", () => {
  const opened: string[] = [];
  const wb = { packages: [entry("/w/a.tvp", ["Main", "Second"])] } as unknown as Workbench;
  const walk = {
    folderExists: async () => false,
    openPackage: async (path: string) => {
      opened.push(path);
      wb.packages.push(entry(path, ["Only"]));
      const packages = (await root.children())[1]!;
      return (await packages.children()).at(-1)!;
    },
  };
  const root = buildNavigation(wb);

  it("opens a package by address and shows its first module's workflow", async () => {
    const r = await openAddress(root, "#packages//home/u/b.tvp/%F0%9F%AF%B1/workflow", walk);
    expect(r.error).toBeUndefined();
    const node = r.node as NavNode;
    expect([node.kind, node.pkg?.fileName, node.module?.name]).toEqual(["workflow", "/home/u/b.tvp", "Only"]);
    expect(opened).toEqual(["/home/u/b.tvp"]);
    expect(navPath(node)).toBe(`packages//home/u/b.tvp/${FirstModuleMarker}/workflow`);
  });

  it("finds an open package's modules by name, GUID and the first-module marker", async () => {
    for (const [hash, module] of [
      ["#packages//w/a.tvp/second/workflow", "Second"],
      ["#packages//w/a.tvp/{00000000-0000-0000-0000-000000000001}", "Second"],
      ["#packages//w/a.tvp/%F0%9F%AF%B1", "Main"],
    ] as const) {
      // the package opening answers the open package
      const openAgain = async (path: string) => {
        const packages = (await root.children())[1]!;
        return (await packages.children()).find((n) => n.pkg?.fileName === path) ?? null;
      };
      const r = await openAddress(root, hash, { folderExists: async () => false, openPackage: openAgain });
      expect((r.node as NavNode | null)?.module?.name ?? r.error).toBe(module);
    }
  });

  it("writes addresses that read back to the same node", async () => {
    const packages = (await root.children())[1]!;
    const pkg = (await packages.children())[0]!;
    const second = (await pkg.children())[1]!;
    expect(navPath(second)).toBe("packages//w/a.tvp/Second");
    expect(navPath(pkg)).toBe("packages//w/a.tvp");
  });
});

describe("errors as shown", () => {
  it("lists the type, the message and the inner errors", () => {
    const inner = new EQZException("File not found");
    inner.exceptionType = ExceptionType.Warning;
    const outer = new EQZException("Failed to open the package", undefined, inner);
    const all = new EQZAggregateException("Several errors");
    all.items.push(new Error("first"));
    expect(describeError(outer)).toEqual([
      { depth: 0, type: "Error: EQZException", message: "Failed to open the package" },
      { depth: 1, type: "Warning: EQZException", message: "File not found" },
    ]);
    expect(describeError(all)).toEqual([
      { depth: 0, type: "Error: EQZAggregateException", message: "Several errors" },
      { depth: 1, type: "Error: Error", message: "first" },
    ]);
    expect(describeError("text")).toEqual([{ depth: 0, type: "Error", message: "text" }]);
  });
});
