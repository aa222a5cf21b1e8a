// The sort node's preview as its editor runs it: PreviewAsync on the server's pool (a long sort
// does not hold the session up), the work item followed to its end (its failure raised), then
// what that preview showed (LastPreview: its work item gives no result): the input's first rows
// in the order the settings give.
import type { IQZWorkItem_Proxy } from "../../generated/qz.core.rpc";
import type { TQZSortingPreview } from "../../generated/qz.sort";
import type { VariantValue } from "../../rpc/variant";
import { finished, previewRows } from "../filterdata/preview";

// The rows the preview shows at most.
export const SortPreviewRows = 25;

export interface SortPreview {
  readonly columns: readonly string[];
  readonly rows: readonly (readonly VariantValue[])[];
}

// What the editor asks of the engine (IQZSortingPreview).
export interface SortPreviewEngine {
  PreviewAsync(maxRows: number): Promise<IQZWorkItem_Proxy | null>;
  get_LastPreview(): Promise<TQZSortingPreview>;
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export async function runSortPreview(engine: SortPreviewEngine, sleep: (ms: number) => Promise<void> = wait): Promise<SortPreview> {
  const item = await engine.PreviewAsync(SortPreviewRows);
  if (item) await finished(item, sleep);
  const last = await engine.get_LastPreview();
  return { columns: last.Columns, rows: previewRows(last) };
}
