import { describe, expect, it } from "vitest";

import type { IQZSampling_Proxy } from "../../generated/qz.sampling.rpc";
import { type SampleSize, readSampleSize, serialAsks, sizeText } from "./sample_size";

describe("the sample's size as shown", () => {
  it.each<[string, SampleSize, string]>([
    ["10 % of 20 rows", { rows: 20n, count: 2n, percent: 10 }, "2 rows (10 %) of 20 rows"],
    ["1 of 3 rows", { rows: 3n, count: 1n, percent: 33 }, "1 row (33 %) of 3 rows"],
    ["a share with decimals", { rows: 8n, count: 1n, percent: 12.5 }, "1 row (12.5 %) of 8 rows"],
    ["a long share cut to two decimals", { rows: 3n, count: 1n, percent: 100 / 3 }, "1 row (33.33 %) of 3 rows"],
    ["an input not open yet", { rows: -1n, count: 100n, percent: 50 }, "100 rows (50 %): the input's row count is not known until its source has run"],
  ])("%s", (_what, size, text) => {
    expect(sizeText(size)).toBe(text);
  });
});

describe("the size read from the node", () => {
  it("asks the input's row count before the count and the share", async () => {
    const calls: string[] = [];
    let rows = -1n;
    const sampling = {
      get_RowCount: async () => {
        calls.push("RowCount");
        rows = 7n;
        return rows;
      },
      // The node counts against the row count it asked last.
      get_SamplingCount: async () => {
        calls.push("SamplingCount");
        return rows < 0n ? 100n : 4n;
      },
      get_SamplingPercent: async () => {
        calls.push("SamplingPercent");
        return 50;
      },
    } as unknown as IQZSampling_Proxy;
    expect(await readSampleSize(sampling)).toEqual({ rows: 7n, count: 4n, percent: 50 });
    expect(calls).toEqual(["RowCount", "SamplingCount", "SamplingPercent"]);
  });
});

// A run the test answers by hand.
function deferredRuns() {
  const runs: { resolve(v: number): void; reject(e: Error): void }[] = [];
  let started = 0;
  const run = () =>
    new Promise<number>((resolve, reject) => {
      started++;
      runs.push({ resolve, reject });
    });
  return { runs, run, started: () => started };
}
const settle = () => new Promise((r) => setTimeout(r, 0));

describe("the node asked again after each change", () => {
  function setup(typing: EventTarget | null = null) {
    const d = deferredRuns();
    const shown: unknown[] = [];
    const pending: boolean[] = [];
    let field = typing;
    const asks = serialAsks({ run: d.run, answered: (a) => shown.push(a), pending: (on) => pending.push(on), typing: () => field });
    return { ...d, shown, pending, asks, setTyping: (t: EventTarget | null) => (field = t) };
  }

  it("asks one at a time and shows only the last answer", async () => {
    const t = setup();
    t.asks.ask();
    t.asks.ask();
    await settle();
    expect(t.started()).toBe(1); // the second waits for the first
    t.runs[0]!.resolve(1);
    await settle();
    expect(t.started()).toBe(2);
    expect(t.shown).toEqual([]); // the first answer is not the last one's
    t.runs[1]!.resolve(2);
    await settle();
    expect(t.shown).toEqual([{ value: 2 }]);
    expect(t.pending).toEqual([true, true, false]);
  });

  it("shows the last ask's error", async () => {
    const t = setup();
    t.asks.ask();
    await settle();
    t.runs[0]!.reject(new Error("refused"));
    await settle();
    expect(t.shown).toEqual([{ error: "refused" }]);
  });

  it("waits while a field is typed into, and asks once it is left", async () => {
    const field = new EventTarget();
    const t = setup(field);
    t.asks.ask();
    await settle();
    expect(t.started()).toBe(0);
    t.setTyping(null);
    field.dispatchEvent(new Event("blur"));
    await settle();
    expect(t.started()).toBe(1);
  });

  it("a later ask replaces one waiting for a field to be left", async () => {
    const field = new EventTarget();
    const t = setup(field);
    t.asks.ask();
    t.setTyping(null);
    t.asks.ask();
    await settle();
    expect(t.started()).toBe(1);
    field.dispatchEvent(new Event("blur"));
    await settle();
    expect(t.started()).toBe(1);
  });

  it("shows nothing once stopped", async () => {
    const t = setup();
    t.asks.ask();
    await settle();
    t.asks.stop();
    t.runs[0]!.resolve(1);
    await settle();
    expect(t.shown).toEqual([]);
  });
});
