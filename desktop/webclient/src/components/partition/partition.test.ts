import { describe, expect, it } from "vitest";

import type { IQZPartition_Proxy } from "../../generated/qz.dataset_engines.rpc";
import type { WizardScope } from "../../wizards/wizard";
import {
  Absolute,
  MethodBiased,
  MethodRandomUniform,
  MethodSequence,
  MethodStratified,
  PartitionWizard,
  type PartitionState,
  Relative,
  partitionOf,
  readPartition,
  readSizes,
  restorePartition,
  writePartition,
} from "./partition";

// A partition's settings as the server keeps them, and the calls made on them.
function fakePartition(initial: {
  types: number[];
  values: number[];
  priority?: boolean;
  position?: number;
  method?: number;
  rows?: bigint;
  groupTypes?: number[];
  groupSizes?: number[];
  order?: number;
  complete?: boolean;
}) {
  const calls: string[] = [];
  const s = { ...initial, types: [...initial.types], values: [...initial.values] };
  const p = {
    SamplingType: async (k: number) => s.types[k],
    SamplingRecordCount: async (k: number) => s.values[k],
    get_TestPriority: async () => s.priority ?? false,
    get_TestPriorityPosition: async () => s.position ?? 0,
    get_PartitionMethod: async () => s.method ?? 0,
    get_RowCount: async () => s.rows ?? -1n,
    PartitionSize: async (t: number) => (t === 2 ? -1n : BigInt(Math.round(s.values[t]!))),
    SetDataSetPercent: async (k: number, v: number) => {
      if (v < 0 || v > 100) throw new Error(`The selected row percentage ${Math.trunc(v)} is out of range [0; 100]`);
      calls.push(`percent ${k} ${v}`);
    },
    SetDataSetSize: async (k: number, n: bigint) => void calls.push(`size ${k} ${n}`),
    set_TestPriority: async (v: boolean) => void calls.push(`priority ${v}`),
    set_TestPriorityPosition: async (v: number) => void calls.push(`position ${v}`),
    set_PartitionMethod: async (v: number) => void calls.push(`method ${v}`),
    GroupSamplingType: async (k: number) => (s.groupTypes ?? [Relative, Relative])[k],
    GroupSize: async (k: number) => (s.groupSizes ?? [25, 25])[k],
    get_PartitionOrder: async () => s.order ?? 0,
    get_CompleteUniqueValues: async () => s.complete ?? false,
    SetGroupSamplingType: async (k: number, v: number) => void calls.push(`block type ${k} ${v}`),
    SetGroupSize: async (k: number, v: number) => void calls.push(`block ${k} ${v}`),
    set_PartitionOrder: async (v: number) => void calls.push(`order ${v}`),
    set_CompleteUniqueValues: async (v: boolean) => void calls.push(`complete ${v}`),
    SetSamplingType: async (k: number, v: number) => void calls.push(`type ${k} ${v}`),
    SetSamplingRecordCount: async (k: number, v: number) => void calls.push(`count ${k} ${v}`),
  };
  return { p: p as unknown as IQZPartition_Proxy, calls };
}

const state = (sets: [number, number, number, number], more: Partial<PartitionState> = {}): PartitionState => ({
  sets: [
    { type: sets[0], value: sets[1] },
    { type: sets[2], value: sets[3] },
  ],
  priority: false,
  position: 0,
  method: 0,
  groups: [
    { type: Relative, value: 25 },
    { type: Relative, value: 25 },
  ],
  order: 0,
  complete: false,
  ...more,
});

describe("the partition editor's settings", () => {
  it("reads both sets, the priority, its position, the method and what the methods use", async () => {
    const { p } = fakePartition({
      types: [Relative, Absolute],
      values: [70, 12],
      priority: true,
      position: 2,
      method: 3,
      rows: 100n,
      groupTypes: [Absolute, Relative],
      groupSizes: [10, 5],
      order: 4,
      complete: true,
    });
    const blocks = { groups: [{ type: Absolute, value: 10 }, { type: Relative, value: 5 }] as const, order: 4, complete: true };
    expect(await readPartition(p)).toEqual(state([Relative, 70, Absolute, 12], { priority: true, position: 2, method: 3, ...blocks }));
    expect(await readSizes(p)).toEqual({ rowCount: 100n, teach: 70n, test: 12n, other: -1n });
  });

  it.each([
    ["percentages", state([Relative, 70, Relative, 30]), ["percent 0 70", "percent 1 30", "priority false", "position 0", "method 0"]],
    ["a row count (rounded)", state([Absolute, 49.6, Relative, 20]), ["size 0 50", "percent 1 20", "priority false", "position 0", "method 0"]],
    [
      "the test set at the end",
      state([Relative, 80, Absolute, 10], { priority: true, position: 2, method: 1 }),
      ["percent 0 80", "size 1 10", "priority true", "position 2", "method 1", "block type 0 1", "block 0 25", "block type 1 1", "block 1 25"],
    ],
    // What a method uses is written with it only.
    [
      "each set's block size of the random uniform method",
      state([Relative, 70, Relative, 30], { method: MethodRandomUniform, groups: [{ type: Absolute, value: 100 }, { type: Relative, value: 10 }], order: 2, complete: true }),
      ["percent 0 70", "percent 1 30", "priority false", "position 0", "method 1", "block type 0 0", "block 0 100", "block type 1 1", "block 1 10"],
    ],
    ["the order of the sequence method", state([Relative, 70, Relative, 30], { method: MethodSequence, order: 5, complete: true }), ["percent 0 70", "percent 1 30", "priority false", "position 0", "method 3", "order 5"]],
    ["every stratum keeping a row", state([Relative, 70, Relative, 30], { method: MethodStratified, complete: true, order: 5 }), ["percent 0 70", "percent 1 30", "priority false", "position 0", "method 2", "complete true"]],
    ["a biased sample's strata", state([Relative, 70, Relative, 30], { method: MethodBiased, complete: false }), ["percent 0 70", "percent 1 30", "priority false", "position 0", "method 4", "complete false"]],
    // Without the priority a position means nothing: the default is written.
    ["a position without the priority", state([Relative, 50, Relative, 50], { position: 1 }), ["percent 0 50", "percent 1 50", "priority false", "position 0", "method 0"]],
  ])("writes %s", async (_what, next, expected) => {
    const { p, calls } = fakePartition({ types: [Relative, Relative], values: [50, 50] });
    await writePartition(p, next);
    expect(calls).toEqual(expected);
  });

  it("writes back every setting it read (Cancel after the factors step wrote them)", async () => {
    const { p, calls } = fakePartition({ types: [Relative, Relative], values: [50, 50] });
    // A row count the server would refuse as a new size (no rows known) is written back as it was.
    const before = state([Absolute, 500, Relative, 30], { priority: true, position: 1, method: MethodSequence, groups: [{ type: Absolute, value: 7 }, { type: Relative, value: 5 }], order: 3, complete: true });
    await restorePartition(p, before);
    expect(calls).toEqual([
      "type 0 0",
      "count 0 500",
      "block type 0 0",
      "block 0 7",
      "type 1 1",
      "count 1 30",
      "block type 1 1",
      "block 1 5",
      "priority true",
      "position 1",
      "method 3",
      "order 3",
      "complete true",
    ]);
  });

  it("passes the server's refusal of a size on", async () => {
    const { p } = fakePartition({ types: [Relative, Relative], values: [50, 50] });
    await expect(writePartition(p, state([Relative, 120, Relative, 30]))).rejects.toThrow("The selected row percentage 120 is out of range [0; 100]");
  });

  it("refuses a node that is not a partition node", async () => {
    const engine = { $queryInterface: async () => null };
    const component = { get_Engine: async () => engine };
    const node = { $queryInterface: async () => ({ get_Component: async () => component }) };
    await expect(partitionOf({ access: { node } } as unknown as WizardScope)).rejects.toThrow("The node is not a partition node");
  });
});

describe("the partition editor's steps", () => {
  it("has the sets, the strata, the biased method's factors, the random numbers and the end", () => {
    const steps = PartitionWizard.steps({} as unknown as WizardScope);
    expect(steps.map((s) => s.id)).toEqual(["partition", "partition-strata", "partition-factors", "partition-random", "done"]);
  });
});
