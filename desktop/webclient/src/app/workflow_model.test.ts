import { describe, expect, it } from "vitest";

import type { IQZInterfaceEditor_Proxy } from "../generated/qz.core.rpc";
import { deferred } from "../testing/deferred";
import {
  CanvasController,
  type Inspection,
  type WorkflowLinkInfo,
  type WorkflowModel,
  type WorkflowNodeInfo,
  type WorkflowRun,
} from "./workflow_model";

function fakeModel() {
  const nodes: WorkflowNodeInfo[] = [
    { id: "a", caption: "Variables", x: 0, y: 0, state: "done", inputs: [], outputs: ["out"] },
    { id: "b", caption: "Table", x: 200, y: 0, state: "failed", inputs: ["in"], outputs: ["out"] },
  ];
  const links: WorkflowLinkInfo[] = [];
  let next = 0;
  const model: WorkflowModel = {
    read: async () => ({ nodes: [...nodes], links: [...links] }),
    vendors: async () => [],
    addNode: async (guid, x, y) => {
      const n = { id: `n${++next}`, caption: guid, x, y, state: "ready", inputs: ["in"], outputs: ["out"] };
      nodes.push(n);
      return n;
    },
    moveNode: async (id) => {
      if (id === "locked") throw new Error("The node is locked");
    },
    link: async (source, sourcePort, target, targetPort) => {
      if (source === target) throw new Error("The link makes a cycle");
      if (links.some((l) => l.target === target && l.targetPort === targetPort))
        throw new Error(`The "${targetPort}" port is occupied`);
      const l = { id: `l${++next}`, source, sourcePort, target, targetPort };
      links.push(l);
      return l;
    },
    deleteItems: async () => {},
  };
  return model;
}

describe("the canvas's edits", () => {
  it("loads nodes with their states and positions", async () => {
    const c = new CanvasController(fakeModel());
    await c.load();
    expect(c.nodes.map((n) => [n.id, n.position, n.data.state])).toEqual([
      ["a", { x: 0, y: 0 }, "done"],
      ["b", { x: 200, y: 0 }, "failed"],
    ]);
  });

  it("links through the model and keeps the canvas when the server refuses", async () => {
    const c = new CanvasController(fakeModel());
    await c.load();
    await c.connect("a", "out", "b", "in");
    expect(c.edges).toHaveLength(1);
    await expect(c.connect("a", "out", "b", "in")).rejects.toThrow('The "in" port is occupied');
    await expect(c.connect("b", "out", "b", "in")).rejects.toThrow("The link makes a cycle");
    expect(c.edges.map((e) => [e.source, e.sourceHandle, e.target, e.targetHandle])).toEqual([["a", "out", "b", "in"]]);
  });

  it("adds, moves and deletes; a deleted node takes its links along", async () => {
    const c = new CanvasController(fakeModel());
    await c.load();
    await c.add("{vendor}", 10, 20);
    await c.connect("a", "out", "n1", "in");
    await c.move("n1", 50, 60);
    expect(c.nodes.find((n) => n.id === "n1")?.position).toEqual({ x: 50, y: 60 });
    await c.remove(["n1"], []);
    expect([c.nodes.map((n) => n.id), c.edges]).toEqual([["a", "b"], []]);
  });

  // The composition is the server's: the canvas draws what the workflow holds after it, the
  // supernode selected; a refused one leaves the workflow as it was read again.
  it.each([
    { name: "composes the nodes into a supernode and selects it", refuse: false, drawn: ["s1"], selected: "s1", selection: ["s1"] },
    { name: "reads the workflow again when the server refuses the composition", refuse: true, drawn: ["a", "b"], selected: "a", selection: ["a", "b"] },
  ])("$name", async ({ refuse, drawn, selected, selection }) => {
    const model = fakeModel();
    let state = (await model.read()).nodes;
    model.read = async () => ({ nodes: [...state], links: [] });
    model.composeSupernode = async (ids) => {
      if (refuse) throw new Error("Supernode contains locked nodes");
      state = [...state.filter((n) => !ids.includes(n.id)), { id: "s1", caption: "Supernode", x: 0, y: 0, state: "ready", inputs: [], outputs: [] }];
      return "s1";
    };
    const c = new CanvasController(model);
    await c.load();
    c.selection = new Set(["a", "b"]);
    c.selected = "a";
    const composed = c.compose(["a", "b"]);
    if (refuse) await expect(composed).rejects.toThrow("Supernode contains locked nodes");
    else expect(await composed).toBe("s1");
    expect(c.nodes.map((n) => n.id)).toEqual(drawn);
    expect([c.selected, [...c.selection]]).toEqual([selected, selection]);
  });

  // A caption goes to the server without its surrounding blanks; an empty or unchanged one, or
  // one the server refuses, leaves the caption drawn as it was.
  it.each([
    { name: "a new caption", typed: "Sales ledger", sent: ["Sales ledger"], drawn: "Sales ledger" },
    { name: "blanks around it dropped", typed: "  Sales ledger \t", sent: ["Sales ledger"], drawn: "Sales ledger" },
    { name: "an empty caption", typed: "   ", sent: [], drawn: "Table" },
    { name: "the same caption", typed: " Table ", sent: [], drawn: "Table" },
    { name: "a caption the server refuses", typed: "Locked", sent: ["Locked"], drawn: "Table", error: "The node is locked" },
  ])("renames a node: $name", async ({ typed, sent, drawn, error }) => {
    const model = fakeModel();
    const seen: string[] = [];
    model.renameNode = async (id, caption) => {
      expect(id).toBe("b");
      seen.push(caption);
      if (caption === "Locked") throw new Error("The node is locked");
    };
    const c = new CanvasController(model);
    await c.load();
    const renamed = c.rename("b", typed);
    if (error) await expect(renamed).rejects.toThrow(error);
    else await renamed;
    expect(seen).toEqual(sent);
    expect(c.nodes.map((n) => n.data.caption)).toEqual(["Variables", drawn]);
  });

  it("puts a node back when its move is refused", async () => {
    const model = fakeModel();
    const c = new CanvasController(model);
    c.nodes = [{ id: "locked", position: { x: 1, y: 2 }, data: { caption: "", state: "", inputs: [], outputs: [] } }];
    await expect(c.move("locked", 9, 9)).rejects.toThrow("The node is locked");
    expect(c.nodes[0]!.position).toEqual({ x: 1, y: 2 });
  });
});

describe("a run from the canvas", () => {
  // A model whose run sets every node's state and ends as told.
  function runningModel(endWith: Error | null | "cancelled") {
    const model = fakeModel();
    let state = "ready";
    let done: string[] = [];
    const read = model.read;
    model.read = async () => {
      const r = await read();
      return { ...r, nodes: r.nodes.map((n) => ({ ...n, state: done.includes(n.id) ? "done" : state })) };
    };
    model.run = async (): Promise<WorkflowRun> => ({
      ended: (async () => {
        if (endWith === "cancelled") {
          // The first node ran before the cancel, the second never did.
          done = ["a"];
          return "cancelled" as const;
        }
        state = endWith ? "failed" : "done";
        if (endWith) throw endWith;
        return "completed" as const;
      })(),
      progress: async () => ({ percent: 50, text: "" }),
      cancel: async () => {},
    });
    return model;
  }

  it("hands the run over once started and draws the states the nodes have after it", async () => {
    const c = new CanvasController(runningModel(null));
    await c.load();
    let handed: WorkflowRun | null = null;
    await c.runAll((r) => (handed = r));
    expect(handed).not.toBeNull();
    expect(c.nodes.map((n) => n.data.state)).toEqual(["done", "done"]);
  });

  it("keeps the selected node selected through runs and edits, until it is deleted", async () => {
    for (const endWith of [null, new Error("Division by zero")]) {
      const c = new CanvasController(runningModel(endWith));
      await c.load();
      c.selected = "b";
      await c.runAll().catch(() => undefined);
      await c.add("{vendor}", 0, 0);
      await c.move("a", 5, 5);
      expect(c.shownNodes().map((n) => [n.id, n.selected])).toEqual([
        ["a", false],
        ["b", true],
        ["n1", false],
      ]);
      await c.remove(["a"], []);
      expect(c.selected).toBe("b");
      await c.remove(["b"], []);
      expect([c.selected, c.shownNodes().filter((n) => n.selected)]).toEqual([null, []]);
    }
  });

  it("gives again the nodes that an edit or a selection left as they were, and new ones for the rest", async () => {
    const c = new CanvasController(runningModel(null));
    await c.load();
    const first = c.shownNodes();
    expect(c.shownNodes()).toEqual(first);
    expect(c.shownNodes().every((n, i) => n === first[i])).toBe(true);
    c.selected = "b";
    const selected = c.shownNodes();
    expect(selected.map((n, i) => n === first[i])).toEqual([true, false]);
    expect(selected[1]!.selected).toBe(true);
    await c.move("a", 5, 5);
    const moved = c.shownNodes();
    expect(moved.map((n, i) => n === selected[i])).toEqual([false, true]);
    expect(moved[0]!.position).toEqual({ x: 5, y: 5 });
  });

  it("reads the states again without a run, keeping positions and ports", async () => {
    const model = runningModel(null);
    const c = new CanvasController(model);
    await c.load();
    await c.runAll();
    await c.move("a", 7, 8);
    const read = model.read;
    model.read = async () => {
      const r = await read();
      return { ...r, nodes: r.nodes.map((n) => ({ ...n, state: n.id === "a" ? "ready" : n.state, x: 0, y: 0 })) };
    };
    await c.readStates();
    expect(c.nodes.map((n) => [n.id, n.data.state, n.position, n.data.outputs])).toEqual([
      ["a", "ready", { x: 7, y: 8 }, ["out"]],
      ["b", "done", { x: 200, y: 0 }, ["out"]],
    ]);
  });

  it("takes the ports a node has now (an editor changed them: a loop given a node to run)", async () => {
    const model = runningModel(null);
    const c = new CanvasController(model);
    await c.load();
    const read = model.read;
    model.read = async () => {
      const r = await read();
      return { ...r, nodes: r.nodes.map((n) => (n.id === "b" ? { ...n, inputs: ["in"], outputs: ["Table", "IterationStatus"] } : n)) };
    };
    await c.readStates();
    expect(c.nodes.map((n) => [n.id, n.data.inputs, n.data.outputs])).toEqual([
      ["a", [], ["out"]],
      ["b", ["in"], ["Table", "IterationStatus"]],
    ]);
  });

  it("draws the nodes a cancelled run left undone as cancelled, the ones it ran as done", async () => {
    const c = new CanvasController(runningModel("cancelled"));
    await c.load();
    expect(await c.runAll()).toBe("cancelled");
    expect(c.nodes.map((n) => [n.id, n.data.state])).toEqual([
      ["a", "done"],
      ["b", "cancelled"],
    ]);
    // The next reading draws the server's states again.
    await c.readStates();
    expect(c.nodes.map((n) => n.data.state)).toEqual(["done", "ready"]);
  });

  it("draws the states after a failed run too and passes its error on", async () => {
    const c = new CanvasController(runningModel(new Error("Division by zero")));
    await c.load();
    await expect(c.runAll()).rejects.toThrow("Division by zero");
    expect(c.nodes.map((n) => n.data.state)).toEqual(["failed", "failed"]);
  });
});

describe("the inspection of the selected node", () => {
  // A model whose inspections log what happens to them ("b" cannot be read) and whose run logs
  // its start.
  function inspectingModel(log: string[]) {
    const model = fakeModel();
    const lookups = new Map<string, ReturnType<typeof deferred<void>>>();
    model.inspect = async (id: string): Promise<Inspection | null> => {
      log.push(`lookup ${id}`);
      const held = lookups.get(id);
      if (held) await held.promise;
      if (id === "b") throw new Error("Settings cannot be read");
      return {
        editor: {} as IQZInterfaceEditor_Proxy,
        configure: async (change) => {
          log.push(`configure ${id}`);
          await change();
          log.push(`configured ${id}`);
        },
        close: async () => void log.push(`closed ${id}`),
      };
    };
    model.run = async (): Promise<WorkflowRun> => {
      log.push("run");
      return { ended: Promise.resolve("completed" as const), progress: async () => ({ percent: 0, text: "" }), cancel: async () => {} };
    };
    return { model, lookups };
  }

  it("closes the inspection shown at once; a lookup that fails leaves none", async () => {
    const log: string[] = [];
    const c = new CanvasController(inspectingModel(log).model);
    const shown: (string | null)[] = [];
    c.onInspection = (i) => shown.push(i ? "inspection" : null);
    await c.load();
    await c.inspect("a");
    expect(c.inspection).not.toBeNull();
    await expect(c.inspect("b")).rejects.toThrow("Settings cannot be read");
    // The fields of "a" went before "b" was looked up, and nothing took their place.
    expect([log, shown, c.inspection]).toEqual([["lookup a", "closed a", "lookup b"], ["inspection", null], null]);
  });

  it("closes a lookup that a later selection overtook, unseen, and reports no failure of one", async () => {
    const log: string[] = [];
    const { model, lookups } = inspectingModel(log);
    const c = new CanvasController(model);
    await c.load();
    const slow = deferred();
    lookups.set("a", slow);
    const first = c.inspect("a");
    const second = c.inspect("n1");
    slow.resolve();
    await Promise.all([first, second]);
    expect(log).toEqual(["lookup a", "lookup n1", "closed a"]);
    expect(c.inspection).not.toBeNull();
    const failing = deferred();
    lookups.set("b", failing);
    const overtaken = c.inspect("b");
    await c.inspect(null);
    failing.resolve();
    await expect(overtaken).resolves.toBeUndefined();
    expect(c.inspection).toBeNull();
  });

  it("starts a run once the changes under way have ended and the inspection is closed, then inspects again", async () => {
    const log: string[] = [];
    const c = new CanvasController(inspectingModel(log).model);
    await c.load();
    c.selected = "a";
    await c.inspect("a");
    const writing = deferred();
    const change = c.configure(c.inspection!, async () => {
      log.push("write");
      await writing.promise;
    });
    const running = c.runAll();
    await new Promise((r) => setTimeout(r, 10));
    expect(log).toEqual(["lookup a", "configure a", "write"]);
    writing.resolve();
    await change;
    await running;
    expect(log).toEqual(["lookup a", "configure a", "write", "configured a", "closed a", "run", "lookup a"]);
    expect(c.inspection).not.toBeNull();
  });

  it("makes changes of settings one after the other, a refused one not stopping the next", async () => {
    const log: string[] = [];
    const c = new CanvasController(inspectingModel(log).model);
    await c.load();
    await c.inspect("a");
    const first = deferred();
    const label = c.configure(c.inspection!, async () => {
      log.push("write Label");
      await first.promise;
    });
    const scale = c.configure(c.inspection!, async () => void log.push("write Scale"));
    const seed = c.configure(c.inspection!, async () => void log.push("write Seed"));
    await new Promise((r) => setTimeout(r, 10));
    // The second waits while the first is open.
    expect(log).toEqual(["lookup a", "configure a", "write Label"]);
    first.reject(new Error("Invalid label"));
    await expect(label).rejects.toThrow("Invalid label");
    await Promise.all([scale, seed]);
    expect(log.slice(3)).toEqual(["configure a", "write Scale", "configured a", "configure a", "write Seed", "configured a"]);
  });

  it("hands what the run's nodes log to the console while it is under way, and the rest once it has ended", async () => {
    const model = fakeModel();
    const ending = deferred<"completed">();
    // The session's log as the run reads it: each reading takes what was logged since the last.
    const logged: string[] = [];
    let read = 0;
    const take = async () => logged.slice(read, (read = logged.length)).map((text) => ({ kind: "warning" as const, node: "a", time: new Date(0), text }));
    model.run = async (): Promise<WorkflowRun> => ({
      ended: ending.promise,
      progress: async () => ({ percent: 0, text: "" }),
      cancel: async () => {},
      logged: take,
      messages: take,
    });
    const c = new CanvasController(model);
    await c.load();
    let run: WorkflowRun | null = null;
    const running = c.runAll((r) => (run = r));
    while (run === null) await new Promise((r) => setTimeout(r, 0));
    logged.push("first");
    // No one hears yet: nothing is taken from the log.
    await c.readRunLog(run!);
    const heard: string[][] = [];
    c.onRunMessages = (messages) => heard.push(messages.map((m) => m.text));
    await c.readRunLog(run!);
    await c.readRunLog(run!);
    logged.push("second", "third");
    await c.readRunLog(run!);
    logged.push("last");
    ending.resolve("completed");
    await running;
    expect(heard).toEqual([["first"], ["second", "third"], ["last"]]);
  });

  it("looks up a node selected during a run only after it", async () => {
    const log: string[] = [];
    const { model } = inspectingModel(log);
    const ending = deferred<"completed">();
    model.run = async () => {
      log.push("run");
      return { ended: ending.promise, progress: async () => ({ percent: 0, text: "" }), cancel: async () => {} };
    };
    const c = new CanvasController(model);
    await c.load();
    const running = c.runAll();
    await new Promise((r) => setTimeout(r, 0));
    c.selected = "n1";
    await c.inspect("n1");
    expect([log, c.inspection]).toEqual([["run"], null]);
    ending.resolve("completed");
    await running;
    expect(log).toEqual(["run", "lookup n1"]);
  });
});

describe("the errors of failed nodes", () => {
  it("draws each failed node with its own error from the run, while it stays failed", async () => {
    const model = fakeModel();
    let states: Record<string, string> = { a: "done", b: "failed" };
    const read = model.read;
    model.read = async () => {
      const r = await read();
      return { ...r, nodes: r.nodes.map((n) => ({ ...n, state: states[n.id] ?? n.state })) };
    };
    model.run = async (): Promise<WorkflowRun> => ({
      ended: Promise.reject(new Error("b failed")),
      progress: async () => ({ percent: 0, text: "" }),
      cancel: async () => {},
      nodeErrors: async () => new Map([["b", 'Failed to start "b"']]),
    });
    const c = new CanvasController(model);
    await c.load();
    await expect(c.runAll()).rejects.toThrow("b failed");
    expect(c.nodes.map((n) => [n.id, n.data.state, n.data.error])).toEqual([
      ["a", "done", undefined],
      ["b", "failed", 'Failed to start "b"'],
    ]);
    await c.readStates();
    expect(c.nodes[1]!.data.error).toBe('Failed to start "b"');
    states = { a: "done", b: "ready" };
    await c.readStates();
    expect(c.nodes[1]!.data.error).toBeUndefined();
  });

  it("drops a reading of the states that ends after a later one was drawn", async () => {
    const model = fakeModel();
    const slow = deferred();
    let calls = 0;
    const read = model.read;
    model.read = async () => {
      const r = await read();
      // The first reading ends last, with the states it saw before the others.
      if (++calls === 1) {
        await slow.promise;
        return { ...r, nodes: r.nodes.map((n) => ({ ...n, state: "ready" })) };
      }
      return r;
    };
    const c = new CanvasController(model);
    c.nodes = (await read()).nodes.map((n) => ({ id: n.id, position: { x: 0, y: 0 }, data: { caption: "", state: "", inputs: [], outputs: [] } }));
    const stale = c.readStates();
    await c.readStates();
    slow.resolve();
    await stale;
    expect(c.nodes.map((n) => n.data.state)).toEqual(["done", "failed"]);
  });
});
