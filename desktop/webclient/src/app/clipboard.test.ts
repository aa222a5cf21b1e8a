import { describe, expect, it } from "vitest";

import { NodeClipboard, PasteStep } from "./clipboard";
import { CanvasController, type CopiedNodes, type WorkflowLinkInfo, type WorkflowModel, type WorkflowNodeInfo } from "./workflow_model";

// Workflows of packages as a server holds them: a paste copies the kept nodes of their own
// workflow into the target, with new ids, the links between the copied nodes restored between
// the copies, the copies' corner at the place given.
class FakeServer {
  private next = 0;
  readonly workflows = new Map<string, { nodes: WorkflowNodeInfo[]; links: WorkflowLinkInfo[] }>();
  // The copies made before a paste is refused (undefined: none refused).
  refuseAfter: number | undefined;

  workflow(name: string, nodes: [string, number, number][], links: [string, string][]): WorkflowModel {
    this.workflows.set(name, {
      nodes: nodes.map(([id, x, y]) => ({ id, caption: id, x, y, state: "ready", inputs: ["in"], outputs: ["out"] })),
      links: links.map(([source, target]) => ({ id: `${source}-${target}`, source, sourcePort: "out", target, targetPort: "in" })),
    });
    const wf = () => this.workflows.get(name)!;
    return {
      read: async () => ({ nodes: [...wf().nodes], links: [...wf().links] }),
      vendors: async () => [],
      addNode: async () => {
        throw new Error("not here");
      },
      moveNode: async () => {},
      link: async () => {
        throw new Error("not here");
      },
      deleteItems: async () => {},
      copyNodes: async (ids) => {
        const known = ids.filter((id) => wf().nodes.some((n) => n.id === id));
        return known.length === 0 ? null : { count: known.length, source: name, nodes: known };
      },
      pasteNodes: async (copied, at) => this.paste(copied, name, at),
    };
  }

  private paste(copied: CopiedNodes, target: string, at: { x: number; y: number } | null): string[] {
    const from = this.workflows.get(copied.source as string)!;
    const into = this.workflows.get(target)!;
    const originals = from.nodes.filter((n) => (copied.nodes as string[]).includes(n.id));
    const dx = at ? at.x - Math.min(...originals.map((n) => n.x)) : 0;
    const dy = at ? at.y - Math.min(...originals.map((n) => n.y)) : 0;
    const ids = new Map<string, string>();
    for (const n of originals) {
      if (this.refuseAfter !== undefined && ids.size === this.refuseAfter) throw new Error("The node cannot be copied");
      const id = `c${++this.next}`;
      ids.set(n.id, id);
      into.nodes.push({ ...n, id, caption: `${n.caption} (copy)`, x: n.x + dx, y: n.y + dy });
    }
    for (const l of from.links.filter((l) => ids.has(l.source) && ids.has(l.target)))
      into.links.push({ ...l, id: `l${++this.next}`, source: ids.get(l.source)!, target: ids.get(l.target)! });
    return [...ids.values()];
  }
}

// The canvas's picture: its nodes by caption with their places, its links by the captions of
// their ends.
function drawn(c: CanvasController) {
  const caption = (id: string) => c.nodes.find((n) => n.id === id)?.data.caption ?? `?${id}`;
  return {
    nodes: c.nodes.map((n) => [n.data.caption, n.position.x, n.position.y]),
    links: c.edges.map((e) => `${caption(e.source)} -> ${caption(e.target)}`),
  };
}

async function setUp() {
  const server = new FakeServer();
  // Package A: a linked to b, c alone; package B: one node of its own.
  const a = new CanvasController(server.workflow("A", [["a", 100, 50], ["b", 300, 80], ["c", 500, 50]], [["a", "b"], ["b", "c"]]));
  const b = new CanvasController(server.workflow("B", [["z", 0, 0]], []));
  await a.load();
  await b.load();
  return { server, a, b, clipboard: new NodeClipboard() };
}

describe("copy and paste of nodes through the clipboard", () => {
  it.each([
    {
      name: "two linked nodes pasted where the pointer is come back linked to each other, selected",
      copy: ["a", "b"],
      into: "A" as const,
      at: { x: 1000, y: 400 },
      nodes: [["a (copy)", 1000, 400], ["b (copy)", 1200, 430]],
      links: ["a (copy) -> b (copy)"],
    },
    {
      name: "pasted without a place they go one step beside the copied nodes",
      copy: ["a", "b"],
      into: "A" as const,
      at: null,
      nodes: [["a (copy)", 100 + PasteStep, 50 + PasteStep], ["b (copy)", 300 + PasteStep, 80 + PasteStep]],
      links: ["a (copy) -> b (copy)"],
    },
    {
      name: "a link to a node not copied is not copied",
      copy: ["b"],
      into: "A" as const,
      at: { x: 0, y: 0 },
      nodes: [["b (copy)", 0, 0]],
      links: [],
    },
    {
      name: "pasted into another package they come back linked there",
      copy: ["a", "b", "c"],
      into: "B" as const,
      at: { x: 10, y: 20 },
      nodes: [["a (copy)", 10, 20], ["b (copy)", 210, 50], ["c (copy)", 410, 20]],
      links: ["a (copy) -> b (copy)", "b (copy) -> c (copy)"],
    },
  ])("$name", async ({ copy, into, at, nodes, links }) => {
    const { a, b, clipboard } = await setUp();
    const target = into === "A" ? a : b;
    const before = { a: drawn(a), b: drawn(b) };
    clipboard.set(await a.copy(copy));
    const ids = await target.paste(clipboard.content!, clipboard.nextPlace(at));
    // The copies have ids of their own, the canvas selects them and draws them linked.
    expect(ids).toHaveLength(copy.length);
    expect(ids.some((id) => copy.includes(id))).toBe(false);
    expect([...target.selection]).toEqual(ids);
    expect(target.selected).toBe(ids[0]);
    const copies = drawn(target);
    const old = into === "A" ? before.a : before.b;
    expect(copies.nodes.slice(old.nodes.length)).toEqual(nodes);
    expect(copies.links.slice(old.links.length)).toEqual(links);
    // What was there stays as it was, and the other package is untouched.
    expect(copies.nodes.slice(0, old.nodes.length)).toEqual(old.nodes);
    if (into === "B") expect(drawn(a)).toEqual(before.a);
  });

  it("keeps the top left corner of the nodes copied for the pastes without a place, each a step further", async () => {
    const { a, clipboard } = await setUp();
    clipboard.set(await a.copy(["b", "c"]));
    expect(clipboard.content?.origin).toEqual({ x: 300, y: 50 });
    const places = [clipboard.nextPlace(null), clipboard.nextPlace({ x: 7, y: 8 }), clipboard.nextPlace(null)];
    expect(places).toEqual([{ x: 300 + PasteStep, y: 50 + PasteStep }, { x: 7, y: 8 }, { x: 300 + 3 * PasteStep, y: 50 + 3 * PasteStep }]);
    // A new copy starts again from its own corner.
    clipboard.set(await a.copy(["a"]));
    expect(clipboard.nextPlace(null)).toEqual({ x: 100 + PasteStep, y: 50 + PasteStep });
  });

  it.each([
    ["nothing selected", []],
    ["nodes the canvas does not draw", ["gone"]],
  ])("a copy of %s leaves the clipboard empty", async (_, ids) => {
    const { a, clipboard } = await setUp();
    let told = 0;
    clipboard.subscribe(() => ++told);
    clipboard.set(await a.copy(["a"]));
    clipboard.set(await a.copy(ids));
    expect([clipboard.content, clipboard.nextPlace(null), told]).toEqual([null, null, 2]);
  });

  it("draws the copies the server made before it refused the paste, and raises its error", async () => {
    const { server, a, clipboard } = await setUp();
    clipboard.set(await a.copy(["a", "b"]));
    server.refuseAfter = 1;
    await expect(a.paste(clipboard.content!, { x: 0, y: 0 })).rejects.toThrow("The node cannot be copied");
    expect(drawn(a).nodes.map(([caption]) => caption)).toEqual(["a", "b", "c", "a (copy)"]);
  });

  it("pastes one copy twice as two sets of copies, each linked", async () => {
    const { a, b, clipboard } = await setUp();
    clipboard.set(await a.copy(["a", "b"]));
    await b.paste(clipboard.content!, clipboard.nextPlace(null));
    await b.paste(clipboard.content!, clipboard.nextPlace(null));
    expect(drawn(b).links).toEqual(["a (copy) -> b (copy)", "a (copy) -> b (copy)"]);
    expect(new Set(b.nodes.map((n) => n.id)).size).toBe(5);
  });
  // A paste copies the nodes as they are by then; once one is gone the copy is forgotten and
  // Paste has nothing to paste.
  it.each([
    {
      name: "edited after the copy, pasted with their new settings",
      change: async ({ server, a }: Awaited<ReturnType<typeof setUp>>) => {
        const wf = server.workflows.get("A")!;
        wf.nodes = wf.nodes.map((n) => (n.id === "a" ? { ...n, caption: "a edited" } : n));
        await a.load();
      },
      pasted: ["a edited (copy)", "b (copy)"],
    },
    {
      name: "one of them deleted: nothing to paste",
      change: async ({ a }: Awaited<ReturnType<typeof setUp>>) => a.remove(["b"], []),
      pasted: null,
    },
    {
      name: "one of them gone when its workflow is read again (an undo): nothing to paste",
      change: async ({ server, a }: Awaited<ReturnType<typeof setUp>>) => {
        const wf = server.workflows.get("A")!;
        wf.nodes = wf.nodes.filter((n) => n.id !== "a");
        await a.load();
      },
      pasted: null,
    },
    {
      name: "their package closed: nothing to paste",
      change: async ({ a, clipboard }: Awaited<ReturnType<typeof setUp>>) => clipboard.modelsGone([a.model]),
      pasted: null,
    },
    {
      name: "another package closed, another workflow changed: still pasted",
      change: async ({ b, clipboard }: Awaited<ReturnType<typeof setUp>>) => {
        await b.remove(["z"], []);
        clipboard.modelsGone([b.model]);
      },
      pasted: ["a (copy)", "b (copy)"],
    },
  ])("copied nodes $name", async ({ change, pasted }) => {
    const set = await setUp();
    const { a, b, clipboard } = set;
    for (const c of [a, b]) c.onDrawnNodes = (ids) => clipboard.nodesDrawn(c.model, ids);
    clipboard.set(await a.copy(["a", "b"]));
    await change(set);
    if (pasted === null) {
      expect(clipboard.content).toBeNull();
      return;
    }
    const before = a.nodes.length;
    await a.paste(clipboard.content!, { x: 0, y: 0 });
    expect(a.nodes.slice(before).map((n) => n.data.caption)).toEqual(pasted);
  });
});
