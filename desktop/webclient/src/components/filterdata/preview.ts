// The row filter's preview as its editor runs it: PreviewAsync on the server's pool (a long
// scan does not hold the session up), the work item followed to its end, then what that
// preview found (LastPreview: its work item gives no result). The scan limit ends a preview
// with its message ("Maximum scanned row count reached: 1000"); the rows found until then come
// with it. Any other failure is the preview's error.
import type { IQZWorkItem_Proxy } from "../../generated/qz.core.rpc";
import type { TQZFilterDataPreview } from "../../generated/qz.rowfilter";
import type { VariantValue } from "../../rpc/variant";
import { followWorkItem } from "../../rpc/work_item_result";

// The preview's limits: the rows shown and the rows scanned at most.
export const PreviewMaxRows = 25;
export const PreviewMaxScanned = 1000n;

export interface FilterPreview {
  readonly columns: readonly string[];
  readonly rows: readonly (readonly VariantValue[])[];
  // The scan limit's message, or null when the scan was not cut.
  readonly limit: string | null;
}

// What the editor asks of the engine (IQZFilterDataEngine).
export interface PreviewEngine {
  PreviewAsync(maxRows: number, maxScanned: bigint): Promise<IQZWorkItem_Proxy | null>;
  get_LastPreview(): Promise<TQZFilterDataPreview>;
}

function message(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

// The rows of a preview: its values, a row of its columns' count each.
export function previewRows(preview: Pick<TQZFilterDataPreview, "Columns" | "Data">): VariantValue[][] {
  const n = preview.Columns.length;
  const rows: VariantValue[][] = [];
  if (n <= 0) return rows;
  for (let i = 0; i + n <= preview.Data.length; i += n) rows.push(preview.Data.slice(i, i + n));
  return rows;
}

// Follows a work item to its end; raises the failure of its task.
export async function finished(item: IQZWorkItem_Proxy, sleep: (ms: number) => Promise<void>, pollMs = 50): Promise<void> {
  await followWorkItem(item, null, { sleep, pollMs });
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export async function runPreview(engine: PreviewEngine, sleep: (ms: number) => Promise<void> = wait): Promise<FilterPreview> {
  const item = await engine.PreviewAsync(PreviewMaxRows, PreviewMaxScanned);
  let failure: unknown = null;
  if (item) {
    try {
      await finished(item, sleep);
    } catch (e) {
      failure = e;
    }
  }
  const last = await engine.get_LastPreview();
  // The scan limit's message is the preview's own: its rows stand. Another error is the
  // preview's failure (raised by its work item).
  if (failure !== null && (last.Message === "" || !message(failure).includes(last.Message))) throw failure;
  return { columns: last.Columns, rows: previewRows(last), limit: last.Message === "" ? null : last.Message };
}
