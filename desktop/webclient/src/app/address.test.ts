import { describe, expect, it } from "vitest";

import { type AddressNode, FirstModuleMarker, openAddress, readAddressPath, writeAddressPath } from "./address";

function node(names: string[], children: AddressNode[] = [], storageRoot?: string): AddressNode {
  return { names, children: async () => children, storageRoot };
}

// A tree: root > homepage, packages (a storage parent), and the nodes of opened packages.
function tree(folders: string[] = []) {
  const opened: string[] = [];
  const packages = node(["packages"], [], "");
  const root = node(["root"], [node(["homepage"]), packages, node(["a"], [node(["c"])])]);
  const walk = {
    folderExists: async (p: string) => folders.includes(p),
    openPackage: async (p: string) => {
      if (p.endsWith("missing.tvp")) throw new Error(`File "${p}" not found`);
      opened.push(p);
      const workflow = node(["workflow"], [node(["Join", "{5A0C5D4E-0000-4000-8000-000000000001}"])]);
      const module = node(["Main", "{6B0C5D4E-0000-4000-8000-000000000002}", FirstModuleMarker], [workflow]);
      return node(["package", p.split("/").pop()!], [module, node(["Second"])]);
    },
  };
  return { root, walk, opened };
}

describe("address paths", () => {
  it.each([
    ["#packages//home/u/a.tvp/%F0%9F%AF%B1/workflow", "/home/u/a.tvp", "workflow"],
    ["#packages/C:/Work/sales.tvp/%F0%9F%AF%B1/workflow", "C:/Work/sales.tvp", "workflow"],
    ["#packages/rel/a.TVP/main/WORKFLOW/join", "rel/a.TVP", "Join"],
    ["#packages//x/a.tvp/Main/workflow/{5a0c5d4e-0000-4000-8000-000000000001}", "/x/a.tvp", "Join"],
    ["#packages//x/a%2520b.tvp", "/x/a%20b.tvp", "package"],
    ["#packages//x/a.tvp/", "/x/a.tvp", "package"],
  ])("%s opens %s and shows %s", async (hash, file, shown) => {
    const { root, walk, opened } = tree();
    const r = await openAddress(root, hash, walk);
    expect(r.error).toBeUndefined();
    expect(opened).toEqual([file]);
    expect(r.node?.names[0]).toBe(shown);
  });

  it("selects fixed nodes by kind without a package", async () => {
    const { root, walk, opened } = tree();
    expect((await openAddress(root, "#a/c", walk)).node?.names).toEqual(["c"]);
    expect((await openAddress(root, "#Packages", walk)).node?.names).toEqual(["packages"]);
    // a segment the current node answers to itself selects it again
    expect((await openAddress(root, "#a/a/c", walk)).node?.names).toEqual(["c"]);
    expect(opened).toEqual([]);
  });

  it("walks a package-named folder as a folder", async () => {
    const { root, walk, opened } = tree(["/d.tvp"]);
    await openAddress(root, "#packages//d.tvp/a.tvp", walk);
    expect(opened).toEqual(["/d.tvp/a.tvp"]);
  });

  it.each([
    ["#a/b", 'Failed to open URL "a/b".\nError: ""a/b" path not found.".'],
    ["#nothing/x", 'Failed to open URL "nothing/x".\nError: ""nothing" path not found.".'],
    ["#packages//m/missing.tvp", 'Failed to open URL "packages//m/missing.tvp".\nError: "File "/m/missing.tvp" not found".'],
    ["#packages//x/a.tvp/Third", 'Failed to open URL "packages//x/a.tvp/Third".\nError: ""packages//x/a.tvp/Third" path not found.".'],
    ["#%E0%A4%A", 'Failed to open URL "%E0%A4%A".\nError: "URI malformed".'],
  ])("%s fails", async (hash, text) => {
    const { root, walk } = tree();
    expect(await openAddress(root, hash, walk)).toEqual({ node: null, error: text });
  });

  it("writes what it reads", () => {
    const path = `packages//home/u/my sales.tvp/${FirstModuleMarker}/workflow`;
    expect(writeAddressPath(path)).toBe("#packages//home/u/my%20sales.tvp/%F0%9F%AF%B1/workflow");
    expect(readAddressPath(writeAddressPath(path))).toBe(path);
  });
});
