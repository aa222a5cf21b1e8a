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

// The node asked again after each change: one ask at a time, in the order of the changes, and
// only the last one's answer shown (pending while it is under way). An ask made while a field
// is being typed into (typing() answers it) waits until the field is left: the write that comes
// with an ask reads every field again, which would drop the text being typed.
export function serialAsks<T>(options: {
  run(): Promise<T>;
  answered(answer: { value?: T; error?: string }): void;
  pending(on: boolean): void;
  typing(): EventTarget | null;
}): { ask(): void; stop(): void } {
  let queue: Promise<void> = Promise.resolve();
  let last = 0;
  let alive = true;
  const send = (n: number) => {
    options.pending(true);
    queue = queue.then(() =>
      options.run().then(
        (value) => {
          if (alive && n === last) (options.answered({ value }), options.pending(false));
        },
        (e: unknown) => {
          if (alive && n === last) (options.answered({ error: e instanceof Error ? e.message : String(e) }), options.pending(false));
        },
      ),
    );
  };
  return {
    ask() {
      const n = ++last;
      const field = options.typing();
      if (field) field.addEventListener("blur", () => n === last && send(n), { once: true });
      else send(n);
    },
    stop() {
      alive = false;
    },
  };
}
