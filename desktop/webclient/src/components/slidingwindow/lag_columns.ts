// The lag node's columns as its editor edits them: for each input column its history depth
// (the columns of the previous rows) and its forecast horizon (the columns of the following
// rows). Read from the node's column settings and written back as differences; the node keeps a
// negative depth as 0.
import type { IQZSlidingWindowColumnDefExtension_Proxy } from "../../generated/qz.lag.rpc";
import { type TunedColumn, changedKeys } from "../tuned_columns";

export type LagColumn = TunedColumn<IQZSlidingWindowColumnDefExtension_Proxy>;

export interface LagState {
  readonly history: number;
  readonly forecast: number;
}

export async function readLag(column: LagColumn): Promise<LagState> {
  const e = column.extension;
  return e ? { history: await e.get_History(), forecast: await e.get_Forecast() } : { history: 0, forecast: 0 };
}

export async function writeLag(column: LagColumn, before: LagState, after: LagState): Promise<void> {
  const e = column.extension;
  if (!e) return;
  for (const key of changedKeys(before, after, ["history", "forecast"])) {
    if (key === "history") await e.set_History(after.history);
    else await e.set_Forecast(after.forecast);
  }
}

// A depth typed into the editor: a whole number of rows (blank: 0), else null.
export function parseDepth(text: string): number | null {
  const t = text.trim();
  if (t === "") return 0;
  if (!/^[-+]?\d+$/.test(t)) return null;
  const n = Number(t);
  return n >= -2147483648 && n <= 2147483647 ? n : null;
}
