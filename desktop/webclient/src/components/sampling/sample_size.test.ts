import { describe, expect, it } from "vitest";

import type { IQZSampling_Proxy } from "../../generated/qz.sampling.rpc";
import { type SampleSize, readSampleSize, sizeText } from "./sample_size";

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
