import { afterEach, describe, expect, it } from "vitest";

import type { Inspection } from "../../app/workflow_model";
import type { IQZInterfaceEditor_Proxy } from "../../generated/qz.core.rpc";
import { DataKind, type InspectorProperty } from "../../propinspector/properties";
import { WizardSession, type WizardScope } from "../../wizards/wizard";
import { chooseTarget, exportPreview } from "../../exports/textfile/textfile";
import type { CallControl } from "../../components/tracked_call";
import { IQZImportTextFile_Preview_Layout } from "../../generated/qz.text_files";
import { chooseFile, parsePositions, previewHeadings, previewLines, previewRows, readColumns, suggestColumns, suggestSymbols, TextFileFilter, TextImportTexts } from "./textfile";

// A text import on the server as its editor's operating reference answers it: its calls are
// logged, its settings (a delimiter) written through the editor; the sources of the input ports
// the node has run when asked (logged).
function fakeScope(engine: object | null, log: string[], tracker: object | null = null, inputs: readonly string[] = []) {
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
  // The session's tracker as the scope finds it (none: not found).
  const access = {
    find: async () => (tracker ? { $queryInterface: async () => tracker } : null),
    inputs,
    activateInputs: async (ports?: readonly string[]) => void log.push(`activate ${(ports ?? inputs).join(", ")}`),
  };
  return { scope: { settings: session.source(editor), session, access } as unknown as WizardScope, values };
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

// A work item of a twin that finishes after `polls` questions (or fails with `failure`),
// carrying `result` by the layout asked; a cancel of its process makes it fail as a cancelled
// task does.
function fakeItem(log: string[], result: unknown, polls = 0, failure: Error | null = null) {
  let asked = 0;
  const state = { cancelled: false };
  return {
    state,
    get_Finished: async () => state.cancelled || ++asked > polls,
    get_Failed: async () => state.cancelled || failure !== null,
    RaiseException: async () => {
      throw state.cancelled ? new Error("Operation aborted") : failure;
    },
    $call: async (layout: { name: string; reply: unknown }) => {
      log.push(`${layout.name}:${layout.reply === IQZImportTextFile_Preview_Layout.reply}`);
      return { Result: result };
    },
    $dispose: () => log.push("dispose"),
  };
}

// The node's operations as a text import answers them: the twins' items finish at once
// unless `item` makes them; its check (Verify) of a file that is not there raises `reported`
// (by default what the node says of a plain name; null: the check lets it pass).
function fakeImport(
  log: string[],
  cells: unknown[] = [],
  file = "a.csv",
  exists = true,
  item = (result: unknown) => fakeItem(log, result),
  reported: string | null = file ? `"${file}" file not found` : "File name cannot be empty",
) {
  const defs = [
    { name: "Id", caption: "Key", dataType: 4, usage: 3, pos: 0, len: 0, format: null },
    { name: "COL2", caption: "", dataType: 0, usage: 0, pos: 0, len: 0, format: "0.00" },
  ].map((d) => ({
    get_Name: async () => d.name,
    get_DisplayName: async () => d.caption,
    get_DataType: async () => d.dataType,
    get_UsageType: async () => d.usage,
    get_FixedPos: async () => d.pos,
    get_FixedLen: async () => d.len,
    // The display-format extension of the definition (none: no extension list).
    get_Extensions: async () =>
      d.format === null
        ? null
        : {
            FindExtension: async () => ({
              Result: true,
              Extension: { $queryInterface: async () => ({ get_DisplayFormat: async () => d.format }) },
            }),
          },
  }));
  return {
    FileExists: async () => exists,
    get_FileName: async () => file,
    Verify: async () => {
      log.push("Verify");
      if (!exists && reported !== null) throw new Error(reported);
    },
    PresetFormatFromFileExt: async () => void log.push("PresetFormatFromFileExt"),
    SuggestTableSymbolsAsync: async () => (log.push("SuggestTableSymbolsAsync"), item(undefined)),
    SuggestFormatAsync: async (positions: number[]) => (log.push(`SuggestFormatAsync([${positions.join(", ")}])`), item(undefined)),
    PreviewAsync: async (rows: number, length: number) => {
      log.push(`PreviewAsync(${rows}, ${length})`);
      return item(["Id;Name", "1;a"]);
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
    expect(log).toEqual(["begin", "DelimiterChar := ;", "PresetFormatFromFileExt", "SuggestTableSymbolsAsync", "dispose", "end"]);
    expect(values.DelimiterChar).toBe(";");
    expect(scope.session.dirty).toBe(false);
  });

  it("shows the raw lines the node reads (25 lines of at most 4096 characters asked)", async () => {
    const log: string[] = [];
    const { scope } = fakeScope(fakeImport(log), log);
    expect(await previewLines(scope)).toEqual(["Id;Name", "1;a"]);
    // The lines come with the twin's item, read by the call's own reply layout.
    expect(log).toEqual(["PreviewAsync(25, 4096)", "IQZWorkItem.ReadResult:true", "dispose"]);
    // A kept change goes first, in its bracket; the preview reads after it.
    log.length = 0;
    await scope.settings.write(delimiter, ";");
    await previewLines(scope);
    expect(log).toEqual(["begin", "DelimiterChar := ;", "end", "PreviewAsync(25, 4096)", "IQZWorkItem.ReadResult:true", "dispose"]);
  });

  // A name's %Name% is substituted by the control variables, which a change of the settings
  // closes: each read of the file runs them after the kept changes were written.
  it.each([
    ["the raw lines", (scope: WizardScope) => previewLines(scope), ["begin", "DelimiterChar := ;", "end", "activate ControlVariables", "PreviewAsync(25, 4096)", "IQZWorkItem.ReadResult:true", "dispose"]],
    ["the typed rows", (scope: WizardScope) => previewRows(scope, [0]), ["begin", "DelimiterChar := ;", "end", "activate ControlVariables", "PreviewCells(25, false, [0])"]],
    [
      "the symbols' suggestion",
      (scope: WizardScope) => suggestSymbols(scope),
      ["begin", "DelimiterChar := ;", "activate ControlVariables", "PresetFormatFromFileExt", "SuggestTableSymbolsAsync", "dispose", "end"],
    ],
    ["the columns' suggestion", (scope: WizardScope) => suggestColumns(scope, []), ["begin", "DelimiterChar := ;", "activate ControlVariables", "SuggestFormatAsync([])", "dispose", "end"]],
  ] as const)("runs the control variables after the kept changes, before %s read the file", async (_case, read, expected) => {
    const log: string[] = [];
    const { scope } = fakeScope(fakeImport(log), log, null, ["Connection", "ControlVariables"]);
    await scope.settings.write(delimiter, ";");
    await read(scope);
    expect(log).toEqual(expected);
  });

  it("runs no input for the file of a node without control variables", async () => {
    const log: string[] = [];
    const { scope } = fakeScope(fakeImport(log), log, null, ["Connection"]);
    await previewLines(scope);
    expect(log).toEqual(["PreviewAsync(25, 4096)", "IQZWorkItem.ReadResult:true", "dispose"]);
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
    expect(log).toEqual(["begin", "Verify", "end", "Verify", "Verify"]);
  });

  // The text is the node's own check's: the name as the node resolved it, of a list the part
  // missing; a check that lets the name pass still stops the reading, with the name as stored.
  it.each([
    ["a list with a part missing", "a.csv|b.csv", '"b.csv" file not found', '"b.csv" file not found'],
    ["a list the node has not gone through", "a.csv|b.csv", '"a.csv|b.csv" file not found', '"a.csv|b.csv" file not found'],
    ["a name with a control variable", "%Dir%/x.csv", '"/data/x.csv" file not found', '"/data/x.csv" file not found'],
    ["a name the check lets pass", "|", null, '"|" file not found'],
  ] as const)("shows what the node reports of %s", async (_case, file, reported, text) => {
    const log: string[] = [];
    const { scope } = fakeScope(fakeImport(log, [], file, false, undefined, reported), log);
    for (const read of [() => suggestSymbols(scope), () => suggestColumns(scope, []), () => previewLines(scope), () => previewRows(scope, [0])]) {
      const error = await read().then(
        () => null,
        (e: unknown) => (e as Error).message,
      );
      expect(error).toBe(text);
    }
    expect(log.filter((l) => l !== "begin" && l !== "end")).toEqual(["Verify", "Verify", "Verify", "Verify"]);
  });

  it("suggests the columns with the fixed-width ends given, in the bracket of the kept changes", async () => {
    const log: string[] = [];
    const { scope } = fakeScope(fakeImport(log), log);
    await scope.settings.write(delimiter, ";");
    await suggestColumns(scope, [5, 12]);
    expect(log).toEqual(["begin", "DelimiterChar := ;", "SuggestFormatAsync([5, 12])", "dispose", "end"]);
  });

  // Each tracked call of the editor: followed to its end with the percent of its process,
  // cancelled through its process when asked (the call then ends with the editor's text and
  // reads no result), stopped at once without a process to cancel, or raising the failure
  // of its item.
  const calls = [
    ["the raw lines", (scope: WizardScope, control: CallControl) => previewLines(scope, control)],
    ["the symbols' suggestion", (scope: WizardScope, control: CallControl) => suggestSymbols(scope, control)],
    ["the columns' suggestion", (scope: WizardScope, control: CallControl) => suggestColumns(scope, [], control)],
  ] as const;
  const outcomes = [
    ["finishes", 3, null, true, false, "done"],
    ["is cancelled through its process", 50, null, true, true, "cancelled"],
    ["stops following without a process to cancel", 50, null, false, true, "cancelled"],
    ["raises its failure", 1, new Error("Error executing HTTP request. Status code 404: Not Found"), true, false, "failed"],
  ] as const;
  it.each(calls.flatMap(([what, call]) => outcomes.map((o) => [what, call, ...o] as const)))(
    "follows %s that %s",
    async (_what, call, _outcome, polls, failure, withTracker, cancel, outcome) => {
      const log: string[] = [];
      const items: ReturnType<typeof fakeItem>[] = [];
      const engine = fakeImport(log, [], "a.csv", true, (result) => {
        const it = fakeItem(log, result, polls, failure);
        items.push(it);
        return it;
      });
      const process = {
        Cancel: async () => {
          log.push("cancel");
          items[0]!.state.cancelled = true;
        },
        GetStatusEx: async () => ({ percent: 40, statusText: "", Result: 1 }),
        $dispose: () => undefined,
      };
      const tracker = withTracker ? { FindProcessByWorkItem: async (w: object | null) => (w === items[0] ? process : null) } : null;
      const { scope } = fakeScope(engine, log, tracker);
      const percents: number[] = [];
      const run = call(scope, { cancelled: () => cancel, onPercent: (p) => percents.push(p), sleep: async () => undefined });
      if (outcome === "done") {
        await run;
        expect(percents).toContain(40);
        expect(log.filter((l) => l === "cancel")).toEqual([]);
      } else if (outcome === "cancelled") {
        await expect(run).rejects.toThrow(TextImportTexts.cancelled);
        expect(log.filter((l) => l === "cancel")).toEqual(withTracker ? ["cancel"] : []);
        expect(log.some((l) => l.startsWith("IQZWorkItem.ReadResult"))).toBe(false);
      } else {
        await expect(run).rejects.toThrow(failure!.message);
      }
      expect(log.at(-1) === "dispose" || log.at(-1) === "end").toBe(true);
      expect(log.filter((l) => l === "dispose")).toHaveLength(1);
    },
  );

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
      { name: "Id", caption: "Key", dataType: 4, usage: 3, fixedPos: 0, fixedLen: 0, displayFormat: "" },
      { name: "COL2", caption: "", dataType: 0, usage: 0, fixedPos: 0, fixedLen: 0, displayFormat: "0.00" },
    ]);
  });

  it("heads the typed rows with the columns' captions, their names where they have none", () => {
    const row = (name: string, caption: string) => ({ name, caption, dataType: 0, usage: 3, fixedPos: 0, fixedLen: 0, displayFormat: "" });
    const columns = [row("Id", "Key"), row("COL2", ""), row("", ""), row("Title", "Title shown")];
    expect(previewHeadings(columns, [0, 1, 2, 3])).toEqual(["Key", "COL2", "Column 3", "Title shown"]);
    expect(previewHeadings(columns, [3, 0])).toEqual(["Title shown", "Key"]);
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
