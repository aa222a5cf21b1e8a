// The table view's export as the viewer reads it: the document in pieces until ReadEx answers
// false, the percent from the progress, a cancel before the next read, the file's name.
import { describe, expect, it } from "vitest";

import { BrowseExportTexts, type ExportStream, GridExportFormat, exportFileName, readExport } from "./export";

// A generated document served as the view's stream serves it: each read fills the caller's
// buffer from the front, the rest of the buffer as it came.
class Document implements ExportStream {
  reads: number[] = [];
  at = 0;
  constructor(
    readonly bytes: Uint8Array,
    readonly failAt = -1,
  ) {}
  async ReadEx(buffer: number[], count: number) {
    this.reads.push(buffer.length);
    if (this.reads.length - 1 === this.failAt) throw new Error("Export deactivated due to node deactivation");
    const want = count < 0 ? buffer.length : count;
    const n = Math.min(want, this.bytes.length - this.at);
    const out = buffer.slice();
    for (let i = 0; i < n; ++i) out[i] = this.bytes[this.at + i]!;
    this.at += n;
    const done = this.at >= this.bytes.length && n < want;
    return { progress: this.bytes.length ? this.at / this.bytes.length : 1, readCount: n, buffer: out, Result: !done };
  }
}

const doc = (n: number) => Uint8Array.from({ length: n }, (_, i) => (i * 7 + 3) & 0xff);
const joined = (parts: Uint8Array[]) => {
  const all = new Uint8Array(parts.reduce((s, p) => s + p.length, 0));
  let at = 0;
  for (const p of parts) all.set(p, (at += p.length) - p.length);
  return all;
};

describe("the export read", () => {
  it.each([
    { size: 0, piece: 8 },
    { size: 1, piece: 8 },
    { size: 8, piece: 8 },
    { size: 9, piece: 8 },
    { size: 1000, piece: 7 },
    { size: 1000, piece: 4096 },
  ])("a document of $size bytes read $piece at a time comes whole", async ({ size, piece }) => {
    const d = new Document(doc(size));
    const percents: number[] = [];
    const parts = await readExport(d, { cancelled: () => false, onPercent: (p) => percents.push(p) }, piece);
    expect(joined(parts)).toEqual(doc(size));
    expect(parts.every((p) => p.length > 0 && p.length <= piece)).toBe(true);
    // Every read asks for the whole buffer; the end is seen on a short read.
    expect(d.reads.every((n) => n === piece)).toBe(true);
    expect(d.reads.length).toBe(Math.floor(size / piece) + 1);
    expect(percents.at(-1)).toBe(100);
    expect([...percents].sort((a, b) => a - b)).toEqual(percents);
  });

  it("a cancel stops before the next read", async () => {
    const d = new Document(doc(100));
    let asked = false;
    const read = readExport(d, { cancelled: () => asked, onPercent: () => (asked = true) }, 10);
    await expect(read).rejects.toThrow(BrowseExportTexts.cancelled);
    expect(d.reads.length).toBe(1);
  });

  it("a failed read ends the export with its error", async () => {
    const d = new Document(doc(100), 2);
    await expect(readExport(d, { cancelled: () => false }, 10)).rejects.toThrow("Export deactivated due to node deactivation");
    expect(d.reads.length).toBe(3);
  });

  it("an answer of more bytes than the buffer holds is refused", async () => {
    const liar: ExportStream = { ReadEx: async (buffer) => ({ progress: 0.5, readCount: buffer.length + 1, buffer, Result: true }) };
    await expect(readExport(liar, { cancelled: () => false }, 4)).rejects.toThrow("The export read 5 bytes into a buffer of 4");
  });
});

describe("the export's file name", () => {
  it.each([
    { caption: "Sales", format: GridExportFormat.HTML, name: "Sales.html" },
    { caption: "Sales", format: GridExportFormat.Excel, name: "Sales.xls" },
    { caption: "a/b:c*d?", format: GridExportFormat.HTML, name: "a_b_c_d_.html" },
    { caption: "  ", format: GridExportFormat.Excel, name: "Table.xls" },
    { caption: "", format: GridExportFormat.HTML, name: "Table.html" },
    { caption: "Отчёт 2026", format: GridExportFormat.HTML, name: "Отчёт 2026.html" },
  ])("$caption as $format: $name", ({ caption, format, name }) => {
    expect(exportFileName(caption, format)).toBe(name);
  });
});
