import { describe, expect, it } from "vitest";

import type { Inspection } from "../app/workflow_model";
import type { IQZInterfaceEditor_Proxy } from "../generated/qz.core.rpc";
import { DataKind, type InspectorProperty } from "../propinspector/properties";
import { EQZException, ExceptionType } from "../rpc/exceptions";
import { IQZImportNative_PreviewData_Layout } from "../generated/qz.native_files";
import { WizardSession, type WizardScope } from "../wizards/wizard";
import { caption, ChecksumCaptions, CompressionCaptions, errorMessages, headerHints, PreviewCancelled, previewRows, readHeader, readNativeHeader, SystemCaptions } from "./nativefile";

describe("the native file import's editor", () => {
  it("cuts the preview's values into rows of ColumnCount", () => {
    const preview = { Data: ["a", 1, null, "b", 2, "x"], ColumnCount: 3, TotalRowCount: 10n, HeaderInfo: { Version: 3, System: 2, Compression: 2, Checksum: 2 }, Hints: [] };
    expect(previewRows(preview)).toEqual([
      ["a", 1, null],
      ["b", 2, "x"],
    ]);
    expect(previewRows({ ...preview, ColumnCount: 0 })).toEqual([]);
  });

  it("shows the header's values with their captions", () => {
    expect(caption(CompressionCaptions, 2)).toBe("LZ4");
    expect(caption(SystemCaptions, 2)).toBe("64-bit system");
    expect(caption(ChecksumCaptions, 2)).toBe("Compressed and uncompressed data");
    expect(caption(SystemCaptions, 9)).toBe("9");
  });

  it.each([
    ["the server's hint", ["File was opened in compatibility mode"], ["File was opened in compatibility mode"]],
    ["two hints in their order", ["b", "a"], ["b", "a"]],
    ["none", [], []],
    ["a preview without the field", undefined, []],
  ] as const)("shows %s as the preview gives it", (_case, hints, shown) => {
    expect(headerHints(hints === undefined ? {} : { Hints: [...hints] })).toEqual(shown);
  });

  it.each([
    ["a warning with its inner error", () => {
      const outer = new EQZException("Not Tavrelo file", undefined, new EQZException("Invalid version"));
      outer.exceptionType = ExceptionType.Warning;
      return outer;
    }, ["Not Tavrelo file", "Invalid version"]],
    ["an error without inner errors", () => new EQZException("Checksum error"), ["Checksum error"]],
    ["three levels", () => new EQZException("a", undefined, new EQZException("b", undefined, new EQZException("c"))), ["a", "b", "c"]],
    ["not an error", () => "text", ["text"]],
  ])("shows %s line by line", (_name, make, lines) => {
    expect(errorMessages(make())).toEqual(lines);
  });
});

describe("the native file import's header step", () => {
  const preview = { Data: ["a", 1n], ColumnCount: 2, TotalRowCount: 7n, HeaderInfo: { Version: 3, System: 2, Compression: 2, Checksum: 2 }, Hints: [] };
  const columns = [{ Name: "A", DisplayName: "A", DataType: 5, DataKind: 0, DefaultUsageType: 0 }];

  // A work item that finishes after `polls` questions (or fails with `failure`), carrying
  // `result`; a cancel of its process makes it fail as a cancelled task does.
  function item(polls: number, result: unknown, log: string[], failure: Error | null = null) {
    let asked = 0;
    const state = { cancelled: false };
    const proxy = {
      state,
      get_Finished: async () => state.cancelled || ++asked > polls,
      get_Failed: async () => state.cancelled || failure !== null,
      RaiseException: async () => {
        throw state.cancelled ? new Error("Operation aborted") : failure;
      },
      $call: async (layout: { name: string; reply: unknown }) => {
        log.push(`${layout.name}:${layout.reply === IQZImportNative_PreviewData_Layout.reply}`);
        return { Result: result };
      },
      $dispose: () => log.push("dispose"),
    };
    return proxy;
  }

  function setup(polls: number, failure: Error | null = null, withTracker = true) {
    const log: string[] = [];
    const header = item(0, undefined, log);
    const rows = item(polls, preview, log, failure);
    const engine = {
      ReadHeaderAsync: async () => header as never,
      PreviewDataAsync: async (count: number) => {
        log.push(`preview ${count}`);
        return rows as never;
      },
      get_ColumnInfos: async () => columns,
    };
    const process = {
      Cancel: async () => {
        log.push("cancel");
        rows.state.cancelled = true;
      },
      GetStatusEx: async () => ({ percent: 50, statusText: "", Result: 1 }),
      $dispose: () => undefined,
    };
    const tracker = withTracker ? { FindProcessByWorkItem: async (w: object | null) => (w === rows ? (process as never) : null) } : null;
    return { log, engine, tracker };
  }

  const sleep = async () => undefined;

  it.each([
    ["finishes with the preview its work item carries", 3, null, true, false, "preview"],
    ["cancels the preview's process when asked", 50, null, true, true, "cancelled"],
    ["stops following without a process to cancel", 50, null, false, true, "cancelled"],
    ["raises the preview's failure", 1, new Error("Not Tavrelo file"), true, false, "Not Tavrelo file"],
  ] as const)("%s", async (_name, polls, failure, withTracker, cancel, outcome) => {
    const { log, engine, tracker } = setup(polls, failure, withTracker);
    const percents: number[] = [];
    const run = readNativeHeader(engine, tracker, { cancelled: () => cancel, onPercent: (p) => percents.push(p), sleep });
    if (outcome === "preview") {
      const header = await run;
      expect(header.preview).toBe(preview);
      expect(header.columns).toBe(columns);
      expect(percents.length).toBeGreaterThan(0);
      // The result read of the call's own layout; both items disposed of.
      expect(log).toEqual(["dispose", "preview 60", "IQZWorkItem.ReadResult:true", "dispose"]);
    } else if (outcome === "cancelled") {
      await expect(run).rejects.toBeInstanceOf(PreviewCancelled);
      expect(log.filter((l) => l === "cancel")).toEqual(withTracker ? ["cancel"] : []);
      expect(log.some((l) => l.startsWith("IQZWorkItem.ReadResult"))).toBe(false);
      expect(log.at(-1)).toBe("dispose");
    } else {
      await expect(run).rejects.toThrow(outcome);
    }
  });
});

describe("the native file import's header step over the node's settings", () => {
  const preview = { Data: ["a"], ColumnCount: 1, TotalRowCount: 1n, HeaderInfo: { Version: 3, System: 2, Compression: 2, Checksum: 2 }, Hints: [] };
  const fileName: InspectorProperty = { name: "FileName", caption: "File", dataKind: DataKind.String, editor: "string", form: "field", readable: true, writable: true, indexed: false };

  // A native import on the server as its editor's operating reference answers it (its calls
  // logged, its file name written through the editor), with the node's input ports, whose
  // sources run when asked (logged).
  function fakeScope(log: string[], inputs: readonly string[]) {
    const done = (name: string) => ({
      get_Finished: async () => true,
      get_Failed: async () => false,
      $call: async () => {
        log.push(`${name} result`);
        return { Result: preview };
      },
      $dispose: () => undefined,
    });
    const engine = {
      ReadHeaderAsync: async () => {
        log.push("ReadHeaderAsync");
        return done("header");
      },
      PreviewDataAsync: async (count: number) => {
        log.push(`PreviewDataAsync(${count})`);
        return done("preview");
      },
      get_ColumnInfos: async () => [],
    };
    const editor = {
      InterfacePropInvoker: async (name: string) => ({
        get_AsString: async () => "",
        set_AsString: async (v: string) => void log.push(`${name} := ${v}`),
      }),
      get_OperatingReference: async () => ({ $queryInterface: async () => engine }),
    } as unknown as IQZInterfaceEditor_Proxy;
    const inspection: Inspection = { editor, configure: async (change) => change(), close: async () => undefined };
    const session = new WizardSession(() => inspection);
    const access = {
      find: async () => null,
      inputs,
      activateInputs: async (ports?: readonly string[]) => void log.push(`activate ${(ports ?? inputs).join(", ")}`),
    };
    return { settings: session.source(editor), session, access } as unknown as WizardScope;
  }

  // A name's %Name% is substituted by the control variables, which a change of the settings
  // closes (and so does the output rebuilt for a header that differs): the read runs them after
  // the kept changes were written, before the header and again before the rows are read.
  it.each([
    [
      "a name changed in the editor, with control variables",
      ["Connection", "ControlVariables"],
      "%DIR%/rows.tvd",
      ["FileName := %DIR%/rows.tvd", "activate ControlVariables", "ReadHeaderAsync", "activate ControlVariables", "PreviewDataAsync(60)", "preview result"],
    ],
    ["the node's own name, with control variables", ["ControlVariables"], null, ["activate ControlVariables", "ReadHeaderAsync", "activate ControlVariables", "PreviewDataAsync(60)", "preview result"]],
    ["a name changed in the editor, without control variables", ["Connection"], "rows.tvd", ["FileName := rows.tvd", "ReadHeaderAsync", "PreviewDataAsync(60)", "preview result"]],
    ["the node's own name, without inputs", [], null, ["ReadHeaderAsync", "PreviewDataAsync(60)", "preview result"]],
  ] as const)("reads %s", async (_case, inputs, name, expected) => {
    const log: string[] = [];
    const scope = fakeScope(log, inputs);
    if (name !== null) await scope.settings.write(fileName, name);
    await readHeader(scope, { cancelled: () => false, onPercent: () => undefined, sleep: async () => undefined });
    expect(log).toEqual(expected);
  });
});
