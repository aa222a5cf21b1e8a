import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";

import type { OutputTable } from "../app/workflow_model";
import type { VariantValue } from "../rpc/variant";
import { type PreviewOptions, PreviewPanel, type RowsPreview, StepTexts, inputRows } from "./steps";
import type { WizardScope } from "./wizard";

interface Limited extends RowsPreview {
  readonly limit: string | null;
}

const onDemand: PreviewOptions<Limited> = {
  prefix: "filterdata",
  texts: { hint: "The preview writes the conditions first.", show: "Show the rows that pass", empty: "No row passes", rows: (n) => `${n} rows pass` },
  read: async () => null,
  notice: (p) => p.limit,
};
const onOpen: PreviewOptions<Limited> = { prefix: "native", texts: { reading: "Reading the rows the export will write", empty: "Nothing reaches the input" }, read: async () => null };

const idle = { busy: null, percent: 0, error: null };
const rows: Limited = { columns: ["Id", "Name"], rows: [[1, "cup"], [2, null]], limit: null };

function shown(options: PreviewOptions<Limited>, op: { busy: string | null; percent: number; error: string | null }, preview: Limited | null | undefined): string {
  return renderToStaticMarkup(<PreviewPanel options={options} op={op} preview={preview} show={() => {}} cancel={() => {}} />);
}

// The texts of the cells of the rows table, row by row.
function cells(html: string): string[][] {
  const body = /<tbody>(.*?)<\/tbody>/.exec(html)?.[1] ?? "";
  return [...body.matchAll(/<tr>(.*?)<\/tr>/g)].map((r) => [...r[1]!.matchAll(/<td[^>]*>([^<]*)<\/td>/g)].map((c) => c[1]!));
}

describe("the preview panel", () => {
  it.each([
    ["asked for: the hint and the button, no rows yet", onDemand, idle, undefined, ["The preview writes the conditions first.", "Show the rows that pass"], ["filterdata-rows", "tracked-progress"]],
    ["asked for, reading: the button busy, no progress line", onDemand, { ...idle, busy: "Reading the rows" }, undefined, ["bp6-loading"], ["tracked-progress", "filterdata-rows"]],
    ["read as the step shows: the progress line with its percent and Cancel", onOpen, { busy: "Reading the rows the export will write", percent: 40, error: null }, undefined, ["native-progress", "Reading the rows the export will write", "40%", "Cancel"], ["bp6-button-text\">Show", "native-rows"]],
    ["a failure: the server's text, no rows", onDemand, { ...idle, error: "Maximum scanned row count reached" }, rows, ["filterdata-error", "Maximum scanned row count reached"], ["filterdata-rows", "filterdata-count"]],
    ["rows: their count above them", onDemand, idle, rows, ["filterdata-count", "2 rows pass", "<th>Id</th><th>Name</th>"], ["filterdata-none", "filterdata-limit"]],
    ["a notice above the rows", onDemand, idle, { ...rows, limit: "Maximum scanned row count reached: 1000" }, ["filterdata-limit", "Maximum scanned row count reached: 1000", "filterdata-rows"], []],
    ["no rows: the empty text", onDemand, idle, { ...rows, rows: [] }, ["filterdata-none", "No row passes"], ["filterdata-rows"]],
    ["nothing to read: the empty text when the step has no other", onOpen, idle, null, ["native-none", "Nothing reaches the input"], ["native-rows"]],
    ["nothing to read: the step's own text for it", { ...onOpen, texts: { ...onOpen.texts, absent: StepTexts.noInput("Data") } }, idle, null, [StepTexts.noInput("Data").replace(/"/g, "&quot;")], ["Nothing reaches the input<"]],
  ] as const)("%s", (_, options, op, preview, present, absent) => {
    const html = shown(options, op, preview);
    for (const text of present) expect(html).toContain(text);
    for (const text of absent) expect(html).not.toContain(text);
  });

  it("shows every value of the rows, a null one empty and read-only", () => {
    const html = shown(onDemand, idle, rows);
    expect(cells(html)).toEqual([
      ["1", "cup"],
      ["2", ""],
    ]);
    expect(html).toContain('<td class="prop-readonly"></td>');
  });

  it("counts the rows with the shared texts when the step gives none", () => {
    const html = shown({ read: async () => null }, idle, { ...rows, rows: [[1, "cup"]] });
    expect(html).toContain(StepTexts.previewRows(1));
    expect(html).toContain("wizard-rows");
    expect(shown({ read: async () => null }, idle, { ...rows, rows: [] })).toContain(StepTexts.noRows);
  });
});

// An input port's table of count rows (row r, column c holding r * 10 + c), counting its reads
// and whether its page cache was given back.
function inputTable(count: number, columns: readonly string[], failAt = -1) {
  const log = { cells: 0, disposed: 0 };
  const table = {
    columnNames: columns,
    cache: {
      rowCount: async () => count,
      asVariant: async (r: number, c: number): Promise<VariantValue> => {
        if (r === failAt) throw new Error("Server connection lost");
        log.cells++;
        return r * 10 + c;
      },
      dispose: async () => void log.disposed++,
    },
  };
  return { table: table as unknown as OutputTable, log };
}
const scopeWith = (table: OutputTable | null, ports: string[] = []) =>
  ({
    access: {
      inputTable: async (port: string) => {
        ports.push(port);
        return table;
      },
    },
  }) as unknown as WizardScope;

describe("the rows of an input port", () => {
  it.each([
    ["the first rows of a long table", 100, 3, 3],
    ["every row of a short one", 2, 25, 2],
    ["none of an empty one", 0, 25, 0],
  ])("reads %s", async (_, count, limit, read) => {
    const { table, log } = inputTable(count, ["A", "B"]);
    const ports: string[] = [];
    const preview = await inputRows("Data", limit)(scopeWith(table, ports));
    expect(ports).toEqual(["Data"]);
    expect(preview?.columns).toEqual(["A", "B"]);
    expect(preview?.rows).toEqual(Array.from({ length: read }, (_, r) => [r * 10, r * 10 + 1]));
    expect(log).toEqual({ cells: read * 2, disposed: 1 });
  });

  it("gives nothing when nothing reaches the port", async () => {
    expect(await inputRows("Data")(scopeWith(null))).toBeNull();
  });

  it("gives the page cache back when a read fails", async () => {
    const { table, log } = inputTable(10, ["A"], 1);
    await expect(inputRows("Data")(scopeWith(table))).rejects.toThrow("Server connection lost");
    expect(log.disposed).toBe(1);
  });
});
