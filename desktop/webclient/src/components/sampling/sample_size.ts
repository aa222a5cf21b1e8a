// The size of a sampling as the node gives it for its settings: the input's row count (-1
// while the input is not open), the sample's rows and its share of the input in per cent. The
// editor shows the figure the type does not hold (a count set as a percentage shows its rows,
// an absolute count its share).
import type { IQZSampling_Proxy } from "../../generated/qz.sampling.rpc";

export interface SampleSize {
  readonly rows: bigint;
  readonly count: bigint;
  readonly percent: number;
}

// TQZSamplingType by ordinal.
export const SamplingType = { Absolute: 0, Relative: 1 } as const;

export async function readSampleSize(sampling: IQZSampling_Proxy): Promise<SampleSize> {
  // Asking the row count first makes the node count and share against the input as it is.
  const rows = await sampling.get_RowCount();
  return { rows, count: await sampling.get_SamplingCount(), percent: await sampling.get_SamplingPercent() };
}

export const SizeTexts = {
  rows: (count: bigint) => (count === 1n ? "1 row" : `${count} rows`),
  percent: (percent: number) => `${Number.isInteger(percent) ? percent : Number(percent.toFixed(2))} %`,
  unknown: "the input's row count is not known until its source has run",
} as const;

// The sample's size as the editor shows it.
export function sizeText(size: SampleSize): string {
  const sample = `${SizeTexts.rows(size.count)} (${SizeTexts.percent(size.percent)})`;
  return size.rows < 0n ? `${sample}: ${SizeTexts.unknown}` : `${sample} of ${SizeTexts.rows(size.rows)}`;
}
