import { describe, expect, it } from "vitest";

import { deferred } from "../testing/deferred";
import { type ProgressProcess, type ProgressSource, type ProgressState, type ProgressStatus, ProgressWatcher, clampPercent } from "./progress";

// A timer the test ticks by hand.
function manualTimer() {
  const ticks = new Map<number, () => void>();
  let next = 0;
  return {
    ticks,
    set: (tick: () => void) => {
      ticks.set(++next, tick);
      return next;
    },
    clear: (handle: unknown) => void ticks.delete(handle as number),
    fire: () => [...ticks.values()].forEach((t) => t()),
  };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

// A source whose questions wait for the test's answers, in the order asked.
function pendingSource(cancel?: () => Promise<void>) {
  const progress: ReturnType<typeof deferred<ProgressStatus>>[] = [];
  const processes: ReturnType<typeof deferred<ProgressProcess[]>>[] = [];
  const details: ReturnType<typeof deferred<ProgressProcess[]>>[] = [];
  const source: ProgressSource = {
    progress: () => (progress.push(deferred()), progress.at(-1)!.promise),
    processes: () => (processes.push(deferred()), processes.at(-1)!.promise),
    details: () => (details.push(deferred()), details.at(-1)!.promise),
    ...(cancel ? { cancel } : {}),
  };
  return { source, progress, processes, details };
}

function watch(source: ProgressSource) {
  const seen: ProgressState[] = [];
  const timer = manualTimer();
  const w = new ProgressWatcher(source, (s) => seen.push(s), 500, timer);
  return { w, seen, timer };
}

describe("the percent the form draws", () => {
  it.each([
    [0, 0],
    [42.4, 42],
    [42.5, 43],
    [99.6, 100],
    [100, 100],
    [250, 100],
    [-3, 0],
    [Number.NaN, 0],
    [Number.POSITIVE_INFINITY, 0],
  ])("%s gives %s", (given, drawn) => {
    expect(clampPercent(given)).toBe(drawn);
  });
});

describe("the progress watcher", () => {
  it("shows the operation's percent and text, the session's processes and its own parts", async () => {
    const { source, progress, processes, details } = pendingSource();
    const { w } = watch(source);
    w.start();
    progress[0]!.resolve({ percent: 37.6, text: "Activate nodes" });
    processes[0]!.resolve([{ caption: "Run", percent: 38, text: "" }, { caption: "Import", percent: 90, text: "reading" }]);
    details[0]!.resolve([{ caption: "Loop", percent: 0, text: "iteration 3" }]);
    await settle();
    expect(w.state).toEqual({
      percent: 38,
      text: "Activate nodes",
      processes: [{ caption: "Run", percent: 38, text: "" }, { caption: "Import", percent: 90, text: "reading" }],
      details: [{ caption: "Loop", percent: 0, text: "iteration 3" }],
      cancelling: false,
    });
  });

  it("asks again each period; a question that fails keeps what was shown", async () => {
    const { source, progress, processes, details } = pendingSource();
    const { w, timer } = watch(source);
    w.start();
    progress[0]!.resolve({ percent: 10, text: "a" });
    processes[0]!.resolve([{ caption: "P", percent: 10, text: "" }]);
    details[0]!.resolve([]);
    await settle();
    timer.fire();
    expect([progress.length, processes.length, details.length]).toEqual([2, 2, 2]);
    progress[1]!.reject(new Error("The connection was lost"));
    processes[1]!.resolve([]);
    details[1]!.reject(new Error("The process is gone"));
    await settle();
    expect([w.state.percent, w.state.text, w.state.processes]).toEqual([10, "a", []]);
  });

  it("never steps back to an answer older than one shown", async () => {
    const { source, progress, processes, details } = pendingSource();
    const { w, timer } = watch(source);
    w.start();
    timer.fire();
    // The second round's answers come first, then the first round's.
    progress[1]!.resolve({ percent: 60, text: "new" });
    processes[1]!.resolve([{ caption: "new", percent: 60, text: "" }]);
    details[1]!.resolve([{ caption: "new", percent: 0, text: "" }]);
    await settle();
    progress[0]!.resolve({ percent: 20, text: "old" });
    processes[0]!.resolve([{ caption: "old", percent: 20, text: "" }]);
    details[0]!.resolve([{ caption: "old", percent: 0, text: "" }]);
    await settle();
    expect([w.state.percent, w.state.text, w.state.processes[0]?.caption, w.state.details[0]?.caption]).toEqual([60, "new", "new", "new"]);
  });

  it("asks nothing more once stopped, drops the answers that come after, and starts once", async () => {
    const { source, progress } = pendingSource();
    const { w, seen, timer } = watch(source);
    w.start();
    w.start();
    expect([progress.length, timer.ticks.size]).toEqual([1, 1]);
    w.stop();
    expect(timer.ticks.size).toBe(0);
    progress[0]!.resolve({ percent: 100, text: "done" });
    await settle();
    expect(seen).toEqual([]);
  });

  it("reads a source of its percent alone", async () => {
    const { w } = watch({ progress: async () => ({ percent: 100, text: "Completed" }) });
    w.start();
    await settle();
    expect(w.state).toMatchObject({ percent: 100, text: "Completed", processes: [], details: [] });
    expect(w.cancellable).toBe(false);
    await w.cancel();
    expect(w.state.cancelling).toBe(false);
  });
});

describe("the progress form's cancel", () => {
  it("is asked for once while it goes on", async () => {
    const answer = deferred<void>();
    let asked = 0;
    const { source } = pendingSource(() => (++asked, answer.promise));
    const { w } = watch(source);
    w.start();
    const first = w.cancel();
    await w.cancel();
    expect([asked, w.state.cancelling]).toEqual([1, true]);
    answer.resolve();
    await first;
    expect(w.state.cancelling).toBe(true);
  });

  it("can be asked for again after it failed, and its failure reaches the caller", async () => {
    let asked = 0;
    const { source } = pendingSource(async () => {
      if (++asked === 1) throw new Error("The operation cannot be cancelled now");
    });
    const { w } = watch(source);
    w.start();
    await expect(w.cancel()).rejects.toThrow("The operation cannot be cancelled now");
    expect(w.state.cancelling).toBe(false);
    await w.cancel();
    expect([asked, w.state.cancelling]).toEqual([2, true]);
  });
});
