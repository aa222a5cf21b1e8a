// The table view's export: the grid as HTML or Excel HTML, or the current row's details, read
// from the view's stream piece by piece (ReadEx until it answers false, the percent from its
// progress, a cancel before the next piece) and saved as a download named by the view.
import type { CallControl } from "../../components/tracked_call";

// TQZGridExportFormat.
export const GridExportFormat = { Excel: 0, HTML: 1 } as const;
export type GridExportFormat = (typeof GridExportFormat)[keyof typeof GridExportFormat];
// The view's row index for "no selected row".
export const EmptyExportSelectedRowIndex = -1;
// The bytes one read asks for.
export const ExportPiece = 65536;

export type ExportKind = "grid-html" | "grid-excel" | "details";

export const BrowseExportTexts = {
  export: "Export",
  kinds: { "grid-html": "Grid as HTML", "grid-excel": "Grid as Excel", details: "Row details as HTML" } as Record<ExportKind, string>,
  exporting: (file: string) => `Exporting ${file}`,
  cancelled: "The export was cancelled",
  noStream: "The view did not start the export",
  // The documents' own title when the view has no caption.
  untitled: "Table",
} as const;

// The stream's read as the generated proxy answers it.
export interface ExportStream {
  ReadEx(buffer: number[], count: number): Promise<{ progress: number; readCount: number; buffer: number[]; Result: boolean }>;
}

// The file name of an export: the view's caption (characters no file name takes replaced by
// "_") with ".html", or ".xls" for Excel.
export function exportFileName(caption: string, format: GridExportFormat): string {
  const base = caption.replace(/[\\/:*?"<>|\u0000-\u001f]/g, "_").trim() || BrowseExportTexts.untitled;
  return `${base}.${format === GridExportFormat.Excel ? "xls" : "html"}`;
}

export function exportMimeType(format: GridExportFormat): string {
  return format === GridExportFormat.Excel ? "application/vnd.ms-excel" : "text/html;charset=utf-8";
}

// Reads the whole document: each read fills up to piece bytes; the pieces in order. A cancel
// asked for stops before the next read with BrowseExportTexts.cancelled; a read's error ends
// the export with it.
export async function readExport(stream: ExportStream, control: CallControl, piece = ExportPiece): Promise<Uint8Array[]> {
  const parts: Uint8Array[] = [];
  const buffer = new Array<number>(piece).fill(0);
  for (;;) {
    if (control.cancelled()) throw new Error(BrowseExportTexts.cancelled);
    const r = await stream.ReadEx(buffer, -1);
    if (r.readCount < 0 || r.readCount > r.buffer.length) throw new Error(`The export read ${r.readCount} bytes into a buffer of ${r.buffer.length}`);
    if (r.readCount > 0) parts.push(Uint8Array.from(r.buffer.slice(0, r.readCount)));
    control.onPercent?.(Math.max(0, Math.min(100, Math.round(r.progress * 100))));
    if (!r.Result) return parts;
  }
}

// Saves the bytes as the browser saves a page's download.
export function downloadFile(name: string, parts: readonly Uint8Array[], type: string, doc: Document = document): void {
  const url = URL.createObjectURL(new Blob(parts as readonly BlobPart[] as BlobPart[], { type }));
  const a = doc.createElement("a");
  a.href = url;
  a.download = name;
  a.style.display = "none";
  doc.body.appendChild(a);
  try {
    a.click();
  } finally {
    a.remove();
    // The download has taken the bytes once the click's task ran.
    setTimeout(() => URL.revokeObjectURL(url), 60_000);
  }
}
