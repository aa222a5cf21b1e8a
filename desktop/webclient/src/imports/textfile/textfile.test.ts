import { afterEach, describe, expect, it } from "vitest";

import type { Inspection } from "../../app/workflow_model";
import type { IQZInterfaceEditor_Proxy } from "../../generated/qz.core.rpc";
import { DataKind, type InspectorProperty } from "../../propinspector/properties";
import { WizardSession, type WizardScope } from "../../wizards/wizard";
import { chooseTarget, exportPreview } from "../../exports/textfile/textfile";
import { chooseFile, parsePositions, previewLines, previewRows, readColumns, suggestSymbols, TextFileFilter, TextImportTexts } from "./textfile";

// A text import on the server as its editor's operating reference answers it: its calls are
// logged, its settings (a delimiter) written through the editor.
function fakeScope(engine: object | null, log: string[]) {
  const values: Record<string, string> = { DelimiterChar: "\t" };
  const editor = {
    InterfacePropInvoker: async (name: string) => ({
      get_AsString: async () => values[name],
      set_AsString: async (v: string) => {
        log.push(`${name} := ${v}`);
        values[name] = v;
      },
    }),
    get_OperatingReference: async () => ({ $queryInterface: async () => engine }),
  } as unknown as IQZInterfaceEditor_Proxy;
  const inspection: Inspection = {
    editor,
    configure: async (change) => {
      log.push("begin");
      try {
        await change();
      } finally {
        log.push("end");
      }
    },
    close: async () => undefined,
  };
  const session = new WizardSession(() => inspection);
  return { scope: { settings: session.source(editor), session } as unknown as WizardScope, values };
}
const delimiter: InspectorProperty = {
  name: "DelimiterChar",
  caption: "Delimiter",
  dataKind: DataKind.String,
  editor: "string",
  form: "field",
  readable: true,
  writable: true,
  indexed: false,
};

// The node's operations as a text import answers them.
function fakeImport(log: string[], cells: unknown[] = [], file = "a.csv", exists = true) {
  const defs = [
    { name: "Id", dataType: 4, usage: 3, pos: 0, len: 0 },
    { name: "COL2", dataType: 0, usage: 0, pos: 0, len: 0 },
  ].map((d) => ({
    get_Name: async () => d.name,
    get_DataType: async () => d.dataType,
    get_UsageType: async () => d.usage,
    get_FixedPos: async () => d.pos,
    get_FixedLen: async () => d.len,
  }));
  return {
    FileExists: async () => exists,
    get_FileName: async () => file,
    PresetFormatFromFileExt: async () => void log.push("PresetFormatFromFileExt"),
    SuggestTableSymbols: async () => void log.push("SuggestTableSymbols"),
    Preview: async (rows: number, length: number) => {
      log.push(`Preview(${rows}, ${length})`);
      return ["Id;Name", "1;a"];
    },
    PreviewCells: async (rows: number, allAsString: boolean, columns: number[]) => {
      log.push(`PreviewCells(${rows}, ${allAsString}, [${columns.join(", ")}])`);
      return cells;
    },
    get_ColumnDefs: async () => ({ get_Count: async () => defs.length, getItem: async (i: number) => defs[i] ?? null }),
  };
}

const page = globalThis as { external?: unknown };
afterEach(() => {
  delete page.external;
});

describe("the text file import's editor", () => {
  it("writes the kept settings before the preset and the symbols' suggestion, in one bracket", async () => {
    const log: string[] = [];
    const { scope, values } = fakeScope(fakeImport(log), log);
    await scope.settings.write(delimiter, ";");
    await suggestSymbols(scope);
    expect(log).toEqual(["begin", "DelimiterChar := ;", "PresetFormatFromFileExt", "SuggestTableSymbols", "end"]);
    expect(values.DelimiterChar).toBe(";");
    expect(scope.session.dirty).toBe(false);
  });

  it("shows the raw lines the node reads (25 lines of at most 4096 characters asked)", async () => {
    const log: string[] = [];
    const { scope } = fakeScope(fakeImport(log), log);
    expect(await previewLines(scope)).toEqual(["Id;Name", "1;a"]);
    expect(log).toEqual(["Preview(25, 4096)"]);
    // A kept change goes first, in its bracket; the preview reads after it.
    log.length = 0;
    await scope.settings.write(delimiter, ";");
    await previewLines(scope);
    expect(log).toEqual(["begin", "DelimiterChar := ;", "end", "Preview(25, 4096)"]);
  });

  it.each([
    ["two columns", [2, 0], [1n, "a", null, "b", 3n, "c"], [[1n, "a"], [null, "b"], [3n, "c"]]],
    ["one column", [1], ["x", "y"], [["x"], ["y"]]],
    ["no rows", [0, 1], [], []],
  ] as const)("cuts the typed cells into rows of the columns asked: %s", async (_case, columns, cells, rows) => {
    const log: string[] = [];
    const { scope } = fakeScope(fakeImport(log, [...cells]), log);
    expect(await previewRows(scope, columns)).toEqual(rows);
    expect(log).toEqual([`PreviewCells(25, false, [${columns.join(", ")}])`]);
  });

  it.each([
    ["x.csv", '"x.csv" file not found'],
    ["", "File name cannot be empty"],
  ])("says that the file %j is missing instead of suggesting or showing nothing", async (file, text) => {
    const log: string[] = [];
    const { scope } = fakeScope(fakeImport(log, [], file, false), log);
    await expect(suggestSymbols(scope)).rejects.toThrow(text);
    await expect(previewLines(scope)).rejects.toThrow(text);
    await expect(previewRows(scope, [0])).rejects.toThrow(text);
    expect(log).toEqual(["begin", "end"]);
  });

  it("asks nothing for the typed rows when no column is imported", async () => {
    const log: string[] = [];
    const { scope } = fakeScope(fakeImport(log), log);
    expect(await previewRows(scope, [])).toEqual([]);
    expect(log).toEqual([]);
  });

  it("reads the column definitions as the table shows them", async () => {
    const log: string[] = [];
    const { scope } = fakeScope(fakeImport(log), log);
    expect(await readColumns(scope)).toEqual([
      { name: "Id", dataType: 4, usage: 3, fixedPos: 0, fixedLen: 0 },
      { name: "COL2", dataType: 0, usage: 0, fixedPos: 0, fixedLen: 0 },
    ]);
  });

  it("refuses the operations of a node that is no text import, and the bracket still ends", async () => {
    const log: string[] = [];
    const { scope } = fakeScope(null, log);
    await expect(suggestSymbols(scope)).rejects.toThrow(TextImportTexts.noImport);
    await expect(exportPreview(scope)).rejects.toThrow("The node is not a text file export");
    expect(log).toEqual(["begin", "end"]);
  });

  it.each([
    ["", []],
    ["5, 12, 20", [5, 12, 20]],
    ["5;12 20", [5, 12, 20]],
    ["  7 ", [7]],
    ["5, 5", null],
    ["12, 5", null],
    ["0", null],
    ["-3", null],
    ["1.5", null],
    ["a", null],
    ["99999999999", null],
  ] as const)("reads the fixed-width column ends %j", (text, positions) => {
    expect(parsePositions(text)).toEqual(positions);
  });

  it("takes the file from the host's open dialog; a cancel or no host gives none", async () => {
    const asked: unknown[][] = [];
    let answer = "/data/list.csv";
    page.external = {
      Transport: { Socket: { path: "/ws" } },
      Dialogs: {
        OpenDialogAsync: async (...args: unknown[]) => (asked.push(args), answer),
        SaveDialogAsync: async (...args: unknown[]) => (asked.push(args), answer),
      },
    };
    expect(await chooseFile("old.csv")).toBe("/data/list.csv");
    expect(asked[0]).toEqual(["old.csv", TextFileFilter, 1, "", 0]);
    expect(await chooseTarget("")).toBe("/data/list.csv");
    expect(asked[1]).toEqual(["", TextFileFilter, 1, "csv", "", 0]);
    answer = "";
    expect(await chooseFile("")).toBeNull();
    delete page.external;
    expect(await chooseFile("")).toBeNull();
  });
});
