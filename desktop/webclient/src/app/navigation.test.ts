import { describe, expect, it } from "vitest";

import { EQZAggregateException, EQZException, ExceptionType } from "../rpc/exceptions";
import { FirstModuleMarker, openAddress, readAddressPath, writeAddressPath } from "./address";
import { describeError } from "./errors";
import { type NavNode, buildNavigation, innerWorkflowOf, navPath, openNavAddress, startAddressPackage } from "./navigation";
import type { WorkflowModel, WorkflowNodeInfo } from "./workflow_model";
import { type ModuleEntry, type PackageEntry, type PackageSession, Workbench } from "./workbench";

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

describe("the nodes and ports of a workflow in the navigation tree", () => {
  const NODE = "{1A000000-0000-4000-8000-000000000001}";
  const OWN = "{1B000000-0000-4000-8000-000000000002}";
  const PORT = "{1C000000-0000-4000-8000-000000000003}";
  const nodes: WorkflowNodeInfo[] = [
    { id: "{1D000000-0000-4000-8000-000000000004}", caption: "Variables", names: ["Variables"], x: 0, y: 0, state: "ready", inputs: [], outputs: ["Variables"] },
    {
      id: NODE,
      caption: "Test Table",
      names: ["Test Table", OWN],
      x: 0,
      y: 0,
      state: "ready",
      inputs: ["ControlVariables"],
      outputs: ["DataSet"],
      inputGuids: [""],
      outputGuids: [PORT],
    },
  ];
  const wb = { packages: [entry("/w/a.tvp", ["Main", "Empty"])] } as unknown as Workbench;
  const read: string[] = [];
  const workflowOf = (m: ModuleEntry) => {
    if (m.name !== "Main") return null;
    return {
      read: async () => {
        read.push(m.name);
        return { nodes, links: [] };
      },
    } as unknown as WorkflowModel;
  };
  const root = buildNavigation(wb, workflowOf);
  const walk = {
    folderExists: async () => false,
    openPackage: async (path: string) => {
      const packages = (await root.children())[1]!;
      return (await packages.children()).find((n) => n.pkg?.fileName === path) ?? null;
    },
  };
  const base = "#packages//w/a.tvp/Main/workflow";

  it.each([
    [`${base}/${NODE}`, "modelnode", NODE, null],
    [`${base}/test%20TABLE`, "modelnode", NODE, null],
    [`${base}/${OWN.toLowerCase()}`, "modelnode", NODE, null],
    [`${base}/${NODE}/modelinputports`, "modelinputports", NODE, null],
    [`${base}/Variables/ModelOutputPorts/variables`, "modelport", nodes[0]!.id, { input: false, name: "Variables" }],
    [`${base}/${NODE}/modeloutputports/${PORT}`, "modelport", NODE, { input: false, name: "DataSet" }],
    [`${base}/${NODE}/modeloutputports/dataset`, "modelport", NODE, { input: false, name: "DataSet" }],
    [`${base}/${NODE}/modelinputports/ControlVariables`, "modelport", NODE, { input: true, name: "ControlVariables" }],
  ])("%s selects a %s of the node %s", async (hash, kind, nodeId, port) => {
    const r = await openAddress(root, hash, walk);
    expect(r.error).toBeUndefined();
    const node = r.node as NavNode;
    expect([node.kind, node.nodeId, node.port ?? null, node.module?.name, node.workflowKey]).toEqual([
      kind,
      nodeId,
      port,
      "Main",
      "packages/0/0/workflow",
    ]);
    // The node's own address leads back to it.
    const again = await openAddress(root, writeAddressPath(navPath(node)), walk);
    expect((again.node as NavNode).key).toBe(node.key);
  });

  it.each([
    [`${base}/Nothing`, `"packages//w/a.tvp/Main/workflow/Nothing" path not found.`],
    [`${base}/${NODE}/modelinputports/DataSet`, `"packages//w/a.tvp/Main/workflow/${NODE}/modelinputports/DataSet" path not found.`],
    ["#packages//w/a.tvp/Empty/workflow/Variables", `"packages//w/a.tvp/Empty/workflow/Variables" path not found.`],
  ])("%s leads nowhere", async (hash, error) => {
    const r = await openAddress(root, hash, walk);
    expect(r.error).toBe(`Failed to open URL "${readAddressPath(hash)}".\nError: "${error}".`);
  });
});

describe("the page's start address", () => {
  it.each([
    ["", undefined],
    ["#", undefined],
    ["#packages//w/a.tvp/nothing", 'Failed to open URL "packages//w/a.tvp/nothing".\nError: ""packages//w/a.tvp/nothing" path not found.".'],
    ["#nothing", 'Failed to open URL "nothing".\nError: ""nothing" path not found.".'],
    // The package opening ended the walk without a node.
    ["#packages//w/gone.tvp", undefined],
  ])("%s lands on the home page", async (hash, error) => {
    const wb = { packages: [entry("/w/a.tvp", ["Main"])] } as unknown as Workbench;
    const root = buildNavigation(wb);
    // Only the open package is found.
    const openPackage = async (path: string) =>
      (await (await root.children())[1]!.children()).find((n) => n.pkg?.fileName === path) ?? null;
    const r = await openNavAddress(root, hash, { folderExists: async () => false, openPackage });
    expect([r.node.kind, r.error]).toEqual(["homepage", error]);
  });

  it("shows the node an address leads to", async () => {
    const wb = { packages: [entry("/w/a.tvp", ["Main"])] } as unknown as Workbench;
    const root = buildNavigation(wb);
    const r = await openNavAddress(root, "#packages", { folderExists: async () => false, openPackage: async () => null });
    expect([r.node.kind, r.error]).toEqual(["packages", undefined]);
  });
});

describe("the start address's package, opened before the walk", () => {
  // A workbench whose server opens every file but "gone.tvp"; the calls it was asked.
  function served() {
    const calls: string[] = [];
    const session = {
      OpenPackage: async (name: string) => {
        calls.push(`OpenPackage(${name})`);
        if (name.endsWith("gone.tvp")) throw new Error(`"${name}" file not found`);
        return { name };
      },
    } as unknown as PackageSession;
    const read = async (p: unknown) => entry((p as { name: string }).name, ["Main"]);
    return { wb: new Workbench(session, null, read as never), calls };
  }
  // The page's walk, opening through the workbench.
  const walkOf = (wb: Workbench, root: NavNode) => ({
    folderExists: async () => false,
    openPackage: async (path: string) => {
      const p = await wb.open(path);
      return (await (await root.children())[1]!.children()).find((n) => n.pkg === p) ?? null;
    },
  });

  it.each([
    ["#packages//home/u/b.tvp/%F0%9F%AF%B1/workflow", "/home/u/b.tvp", "workflow", undefined],
    ["#Packages/b.tvp", "b.tvp", "package", undefined],
    ["#packages/./x/b.tvp/Main", "./x/b.tvp", "modelunit", undefined],
    ["#packages//w/gone.tvp/%F0%9F%AF%B1", "/w/gone.tvp", "homepage", 'Failed to open URL "packages//w/gone.tvp/\u{1FBF1}".\nError: ""/w/gone.tvp" file not found".'],
    // Named by no package, or by one in the file storage (whose root is the server's).
    ["", null, "homepage", undefined],
    ["#packages", null, "packages", undefined],
    ["#packages//w/folder", null, "homepage", 'Failed to open URL "packages//w/folder".\nError: ""packages/" path not found.".'],
    ["#filestorage/a.tvp", null, "homepage", 'Failed to open URL "filestorage/a.tvp".\nError: ""filestorage" path not found.".'],
  ])("%s: the file is opened once, the walk shows what it showed", async (hash, file, kind, error) => {
    const { wb, calls } = served();
    expect(await startAddressPackage(wb, hash)).toBe(file);
    // Asked of the server at once, before anything is answered.
    expect(calls).toEqual(file === null ? [] : [`OpenPackage(${file})`]);
    const root = buildNavigation(wb);
    const r = await openNavAddress(root, hash, walkOf(wb, root));
    expect([r.node.kind, r.error]).toEqual([kind, error?.replace("\u{1FBF1}", FirstModuleMarker)]);
    expect(calls).toEqual(file === null ? [] : [`OpenPackage(${file})`]);
    expect(wb.packages.map((p) => p.fileName)).toEqual(file === null || error ? [] : [file]);
  });
});

describe("the root of the navigation tree", () => {
  const wb = { packages: [] } as unknown as Workbench;
  // A session's answers: a value, null, or a refusal (an Error); each answered when given.
  type Answer<T> = T | null | Error;
  const answer = <T>(a: Answer<T>): Promise<T | null> => (a instanceof Error ? Promise.reject(a) : Promise.resolve(a));
  function session(storage: Answer<true>, rootPath: Answer<string>, user: Answer<true>, isAdmin: Answer<boolean>) {
    return {
      get_FileStorage: () => answer(storage).then((s) => (s ? { get_RootPath: () => answer(rootPath) } : null)),
      get_CurrentUser: () => answer(user).then((u) => (u ? { get_IsAdmin: () => answer(isAdmin) } : null)),
    } as unknown as NonNullable<Parameters<typeof buildNavigation>[2]>["session"];
  }
  const refused = new Error("Access denied");

  it.each([
    ["a storage and an administrator", session(true, "/srv", true, true), ["homepage", "packages", "filestorage", "admin", "about"], "/srv"],
    ["a storage whose root is refused", session(true, refused, true, false), ["homepage", "packages", "filestorage", "about"], ""],
    ["no storage, an administrator", session(null, "/srv", true, true), ["homepage", "packages", "admin", "about"], undefined],
    ["a refused storage, a refused user", session(refused, "/srv", refused, true), ["homepage", "packages", "about"], undefined],
    ["no user", session(true, "/srv", null, true), ["homepage", "packages", "filestorage", "about"], "/srv"],
    ["a user whose role is refused", session(true, "/srv", true, refused), ["homepage", "packages", "filestorage", "about"], "/srv"],
  ])("%s", async (_, s, kinds, storageRoot) => {
    const children = await buildNavigation(wb, undefined, { session: s }).children();
    expect(children.map((n) => n.kind)).toEqual(kinds);
    expect(children.find((n) => n.kind === "filestorage")?.storageRoot).toBe(storageRoot);
  });

  it("asks for the storage and the user before either answers", async () => {
    const asked: string[] = [];
    let answerStorage: (v: null) => void = () => undefined;
    const s = {
      get_FileStorage: () => {
        asked.push("storage");
        return new Promise<null>((resolve) => (answerStorage = resolve));
      },
      get_CurrentUser: () => {
        asked.push("user");
        return Promise.resolve(null);
      },
    } as unknown as NonNullable<Parameters<typeof buildNavigation>[2]>["session"];
    const children = buildNavigation(wb, undefined, { session: s }).children();
    await Promise.resolve();
    expect(asked).toEqual(["storage", "user"]);
    answerStorage(null);
    expect((await children).map((n) => n.kind)).toEqual(["homepage", "packages", "about"]);
  });
});

describe("the children of a module in the navigation tree", () => {
  // A module whose lists answer in the order given by `order` (the last asked answers first
  // when reversed); a list named in `refused` is refused, one in `none` is not there.
  function moduleChildren(refused: string[], none: string[]) {
    const asked: string[] = [];
    const pending: (() => void)[] = [];
    const list = (name: string) => () => {
      asked.push(name);
      return new Promise((resolve, reject) => {
        pending.push(() =>
          refused.includes(name) ? reject(new Error("Access denied")) : resolve(none.includes(name) ? null : { get_Count: async () => 0, getItem: async () => null }),
        );
      });
    };
    const module = { get_ModelViews: list("views"), get_Connections: list("connections"), get_Vendors: list("vendors") };
    Object.assign(module, { $queryInterface: async () => module });
    const wb = {
      packages: [{ proxy: null, fileName: "/w/a.tvp", name: "a", modules: [{ item: { get_ModelUnit: async () => module }, name: "Main", guid: "{M}" }] }],
    } as unknown as Workbench;
    return { wb, asked, answer: () => [...pending].reverse().forEach((p) => p()) };
  }
  async function unitOf(wb: Workbench): Promise<NavNode> {
    const packages = (await buildNavigation(wb).children()).find((n) => n.kind === "packages")!;
    return (await (await packages.children())[0]!.children()).find((n) => n.kind === "modelunit")!;
  }

  it.each([
    [[], [], ["workflow", "modelviews", "connections", "vendors"]],
    [["views"], [], ["workflow", "connections", "vendors"]],
    [[], ["connections"], ["workflow", "modelviews", "vendors"]],
    [["views", "vendors"], ["connections"], ["workflow"]],
  ])("refused %j, missing %j", async (refused, none, kinds) => {
    const m = moduleChildren(refused, none);
    const children = (await unitOf(m.wb)).children();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(m.asked).toEqual(["views", "connections", "vendors"]);
    m.answer();
    expect((await children).map((n) => n.kind)).toEqual(kinds);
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

describe("a supernode's inner workflow in the navigation tree", () => {
  const SUPER = "{2A000000-0000-4000-8000-000000000001}";
  const INNER_SUPER = "{2B000000-0000-4000-8000-000000000002}";
  const TABLE = "{2C000000-0000-4000-8000-000000000003}";
  const supernodeKind = { guid: "{a38d1b44-ce57-4f4c-9357-2adb8697d6f3}" };
  const node = (id: string, caption: string, kind?: WorkflowNodeInfo["kind"]): WorkflowNodeInfo => ({
    id,
    caption,
    names: [caption],
    x: 0,
    y: 0,
    state: "ready",
    inputs: [],
    outputs: [],
    ...(kind ? { kind } : {}),
  });
  // The module holds a supernode; it holds a test table and a supernode derived from the kind
  // (holding nothing); a node of another kind holds no workflow.
  const flows: Record<string, WorkflowNodeInfo[]> = {
    "": [node(SUPER, "Supernode", supernodeKind), node(TABLE, "Test Table", { guid: "{00000000-0000-0000-0000-000000000009}" })],
    [SUPER]: [node(TABLE, "Test Table"), node(INNER_SUPER, "Made", { guid: "{2D000000-0000-4000-8000-000000000000}", derived: true, originalGuid: supernodeKind.guid })],
    [`${SUPER}/${INNER_SUPER}`]: [],
  };
  const asked: string[] = [];
  const wb = { packages: [entry("/w/a.tvp", ["Main"])] } as unknown as Workbench;
  const workflowOf = (_m: ModuleEntry, inner: readonly string[] = []) => {
    const key = inner.join("/");
    asked.push(key);
    return { read: async () => ({ nodes: flows[key] ?? [], links: [] }) } as unknown as WorkflowModel;
  };
  const root = buildNavigation(wb, workflowOf);
  const walk = {
    folderExists: async () => false,
    openPackage: async (path: string) => {
      const packages = (await root.children())[1]!;
      return (await packages.children()).find((n) => n.pkg?.fileName === path) ?? null;
    },
  };
  const base = "#packages//w/a.tvp/Main/workflow";

  it.each([
    [`${base}/Supernode/workflow`, "workflow", undefined, [SUPER], "Supernode"],
    [`${base}/Supernode/workflow/Test%20Table`, "modelnode", TABLE, [SUPER], "Supernode"],
    [`${base}/Supernode/workflow/Made/workflow`, "workflow", undefined, [SUPER, INNER_SUPER], "Made"],
    [`${base}/Supernode/workflow/Test%20Table/modeloutputports`, "modeloutputports", TABLE, [SUPER], "Supernode"],
  ])("%s is a %s of the inner workflow", async (hash, kind, nodeId, path, caption) => {
    const r = await openAddress(root, hash, walk);
    expect(r.error).toBeUndefined();
    const found = r.node as NavNode;
    expect([found.kind, found.nodeId, found.inner]).toEqual([kind, nodeId, { path, caption }]);
    // Its workflow is its own: another canvas than the module's.
    expect(found.workflowKey).not.toBe("packages/0/0/workflow");
    const again = await openAddress(root, writeAddressPath(navPath(found)), walk);
    expect((again.node as NavNode).key).toBe(found.key);
  });

  it("shows no inner workflow under a node of another kind", async () => {
    const r = await openAddress(root, `${base}/Test%20Table/workflow`, walk);
    expect(r.error).toBe(`Failed to open URL "${readAddressPath(`${base}/Test%20Table/workflow`)}".\nError: ""packages//w/a.tvp/Main/workflow/Test Table/workflow" path not found.".`);
  });

  it("finds a supernode's inner workflow from any node of the workflow holding it", async () => {
    const unit = (await openAddress(root, "#packages//w/a.tvp/Main", walk)).node as NavNode;
    const inner = (await openAddress(root, `${base}/Supernode/workflow`, walk)).node as NavNode;
    const port = (await openAddress(root, `${base}/Supernode/workflow/Test%20Table/modeloutputports`, walk)).node as NavNode;
    expect((await innerWorkflowOf(unit, SUPER))?.key).toBe(inner.key);
    expect((await innerWorkflowOf(port, INNER_SUPER))?.inner).toEqual({ path: [SUPER, INNER_SUPER], caption: "Made" });
    expect(await innerWorkflowOf(unit, TABLE)).toBeNull();
  });
});
