import { describe, expect, it } from "vitest";

import type { IQZWorkItem_Proxy } from "../generated/qz.core.rpc";
import type { MethodLayout } from "../rpc/wire";
import { type CallTracker, followTrackedCall, TrackedTexts } from "./tracked_call";

// A call the server runs as a work item. Its process (when the tracker has one) reports its
// percent and takes the cancel; the item ends by itself after `polls` polls, or once the
// process is cancelled (a long call), then answers `answer` or fails with `fails`.
interface Call {
  polls?: number;
  endsOnCancel?: boolean;
  fails?: Error;
  // The process refuses the cancel (it ended meanwhile).
  cancelRefused?: boolean;
  process?: boolean;
  tracker?: boolean;
}

function serverCall(call: Call, log: string[]) {
  let finishedPolls = 0;
  let cancelled = false;
  const process = {
    Cancel: async () => {
      log.push("Cancel");
      if (call.cancelRefused) throw new Error("The process has ended");
      cancelled = true;
    },
    GetStatusEx: async () => ({ Result: 1, percent: cancelled ? 90 : 30, statusText: "" }),
    $dispose: () => void log.push("process disposed"),
  };
  const tracker: CallTracker | null =
    (call.tracker ?? true)
      ? {
          FindProcessByWorkItem: async () => ((call.process ?? true) ? (process as never) : null),
        }
      : null;
  const item = {
    get_Finished: async () => {
      if (call.endsOnCancel) return cancelled;
      return finishedPolls++ >= (call.polls ?? 0);
    },
    get_Failed: async () => call.fails !== undefined,
    RaiseException: async () => {
      if (call.fails) throw call.fails;
    },
    $call: async () => ({ Result: cancelled ? "partial" : "whole" }),
    $dispose: () => void log.push("item disposed"),
  } as unknown as IQZWorkItem_Proxy;
  return { item, tracker };
}

const layout = { reply: [] } as unknown as MethodLayout;
const cancelledError = () => new Error("The call was cancelled");

describe("a tracked call", () => {
  it.each([
    // The call ends by itself: its values, the percents seen meanwhile.
    ["ends by itself", { polls: 2 }, 100, { value: "whole", percents: [30, 30] }, [], true],
    ["ends at once", { polls: 0 }, 100, { value: "whole", percents: [] }, [], false],
    // A cancel goes to the process once, however many polls follow; the call answers what it
    // had done up to it.
    ["is cancelled through its process", { endsOnCancel: true }, 1, { value: "partial", percents: [30, 90] }, ["Cancel"], true],
    // A process that ended meanwhile refuses the cancel: the call still ends as it would have.
    ["finishes while the cancel is refused", { polls: 3, cancelRefused: true }, 1, { value: "whole", percents: [30, 30, 30] }, ["Cancel"], true],
    // No process in the tracker: the page stops following once it has looked.
    ["has no process to cancel", { endsOnCancel: true, process: false }, 1, { error: "The call was cancelled" }, [], false],
    // No tracker at all: a cancel stops following at the first poll.
    ["has no tracker", { endsOnCancel: true, tracker: false }, 0, { error: "The call was cancelled" }, [], false],
    // A call that fails without a cancel raises the server's error.
    ["fails", { polls: 1, fails: new Error("Query already executing") }, 100, { error: "Query already executing" }, [], true],
    // One that fails after the cancel raises the caller's cancel.
    ["fails after its cancel", { endsOnCancel: true, fails: new Error("Operation aborted") }, 1, { error: "The call was cancelled" }, ["Cancel"], true],
  ])("that %s", async (_name, call: Call, cancelAfter, outcome: { value?: string; percents?: number[]; error?: string }, cancels, processDisposed) => {
    const log: string[] = [];
    const { item, tracker } = serverCall(call, log);
    const percents: number[] = [];
    let polls = 0;
    const following = followTrackedCall(item, layout, tracker, { cancelled: () => polls >= cancelAfter, onPercent: (p) => percents.push(p), sleep: async () => void polls++ }, cancelledError);
    if (outcome.error !== undefined) {
      await expect(following).rejects.toThrow(outcome.error);
    } else {
      expect((await following).Result).toBe(outcome.value);
      expect(percents).toEqual(outcome.percents);
    }
    expect(log.filter((l) => l === "Cancel")).toEqual(cancels);
    // The item is given back either way, and the process whenever one was found.
    expect(log).toContain("item disposed");
    expect(log.includes("process disposed")).toBe(processDisposed);
  });

  it("refuses a call the server did not start", async () => {
    await expect(followTrackedCall(null, layout, null, { cancelled: () => false }, cancelledError)).rejects.toThrow(TrackedTexts.notStarted);
  });
});
