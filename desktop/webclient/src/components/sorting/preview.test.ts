import { describe, expect, it } from "vitest";

import type { Inspection } from "../../app/workflow_model";
import type { IQZInterfaceEditor_Proxy, IQZWorkItem_Proxy } from "../../generated/qz.core.rpc";
import type { TQZSortingPreview } from "../../generated/qz.sort";
import { DataKind, type InspectorProperty } from "../../propinspector/properties";
import { WizardSession, type WizardScope } from "../../wizards/wizard";
import { SortPreviewRows, runSortPreview } from "./preview";
import { sortPreview } from "./sorting";

// A work item that finishes after `polls` asks, failing with `error` when one is given.
function workItem(polls: number, log: string[], error?: string): IQZWorkItem_Proxy {
  let asked = 0;
  return {
    get_Finished: async () => ++asked > polls,
    get_Failed: async () => error !== undefined,
    RaiseException: async () => {
      throw new Error(error);
    },
    $dispose: () => void log.push("disposed"),
  } as unknown as IQZWorkItem_Proxy;
}

// The sort node's preview as the server answers it: the rows of the last preview, after its
// work item.
function engine(log: string[], last: TQZSortingPreview, error?: string) {
  return {
    PreviewAsync: async (rows: number) => {
      log.push(`PreviewAsync(${rows})`);
      return workItem(2, log, error);
    },
    get_LastPreview: async () => {
      log.push("LastPreview");
      return last;
    },
  };
}

const noSleep = async () => undefined;
const sorted: TQZSortingPreview = { Columns: ["Region", "Amount"], Data: ["North", 10, "South", null, "West", 3] };

describe("the sort node's preview", () => {
  it("asks for 25 rows, follows the work item and shows the rows of the last preview", async () => {
    const cases: { what: string; last: TQZSortingPreview; rows: unknown[][] }[] = [
      { what: "three rows", last: sorted, rows: [["North", 10], ["South", null], ["West", 3]] },
      { what: "an empty input", last: { Columns: ["Region"], Data: [] }, rows: [] },
      { what: "no columns", last: { Columns: [], Data: [] }, rows: [] },
    ];
    for (const c of cases) {
      const log: string[] = [];
      const preview = await runSortPreview(engine(log, c.last), noSleep);
      expect(preview, c.what).toEqual({ columns: c.last.Columns, rows: c.rows });
      expect(log, c.what).toEqual([`PreviewAsync(${SortPreviewRows})`, "disposed", "LastPreview"]);
    }
    expect(SortPreviewRows).toBe(25);
  });

  it("raises the failure of the preview's work item", async () => {
    const log: string[] = [];
    await expect(runSortPreview(engine(log, sorted, "Failed to sort, input not activated"), noSleep)).rejects.toThrow("Failed to sort, input not activated");
  });

  it("writes the kept settings first, runs the input's source, then previews after the bracket", async () => {
    const log: string[] = [];
    const values: Record<string, bigint> = { BufferDepth: 12n };
    const editor = {
      InterfacePropInvoker: async (name: string) => ({
        get_AsInteger: async () => values[name],
        set_AsInteger: async (v: bigint) => {
          log.push(`${name} := ${v}`);
          values[name] = v;
        },
      }),
      get_OperatingReference: async () => ({ $queryInterface: async () => engine(log, sorted) }),
    } as unknown as IQZInterfaceEditor_Proxy;
    const inspection: Inspection = {
      editor,
      configure: async (change) => {
        log.push("begin");
        await change();
        log.push("end");
      },
      close: async () => undefined,
    };
    const session = new WizardSession(() => inspection);
    const depth: InspectorProperty = { name: "BufferDepth", caption: "Buffer depth", dataKind: DataKind.Integer, editor: "integer", form: "field", readable: true, writable: true, indexed: false };
    const scope = {
      settings: session.source(editor),
      session,
      access: { inputs: ["DataSource"], activateInputs: async () => void log.push("inputs run") },
    } as unknown as WizardScope;
    await scope.settings.write(depth, 4n);
    const preview = await sortPreview(scope);
    expect(preview.rows).toHaveLength(3);
    expect(log).toEqual(["begin", "BufferDepth := 4", "end", "inputs run", "PreviewAsync(25)", "disposed", "LastPreview"]);
  });
});
