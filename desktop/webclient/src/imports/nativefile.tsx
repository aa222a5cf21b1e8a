// The native data file import's editor: the file (picked in the host's dialog by the masks
// "*.tvd" and "*.oxd", or typed) with the reading settings, then what the file holds: its
// compression, system and checksum, its columns with their display names and types, its first
// 60 rows and its row count. The header step applies the kept settings first, then runs the
// node's control variables, so that it reads the file they name (a name's %Name% substituted as
// the run substitutes it) with the checksum setting they give.
import { Callout, HTMLTable, NonIdealState } from "@blueprintjs/core";
import { useEffect, useRef, useState } from "react";

import { chooseFile } from "../app/dialogs";
import { describeError } from "../app/errors";
import { settingsObject } from "../components/shared";
import { type CallControl, type CallTracker, followTrackedCall, sessionTracker, TrackedProgress } from "../components/tracked_call";
import type { IQZWorkItem_Proxy } from "../generated/qz.core.rpc";
import { IQZImportNative_PreviewData_Layout, type TQZImportNativePreviewData, type TQZOXDColumnInfo } from "../generated/qz.native_files";
import { IQZImportNative_Proxy } from "../generated/qz.native_files.rpc";
import type { VariantValue } from "../rpc/variant";
import { followWorkItem } from "../rpc/work_item_result";
import { PreviewTable, doneStep, propertiesStep } from "../wizards/steps";
import { activateControlVariables, ControlVariablesPort, type WizardScope, type WizardStep, type WizardVendor } from "../wizards/wizard";

// The native data file import kind's vendor GUID (IQZImportNativeComponentVendor).
export const ImportNativeVendorGuid = "{35A6E054-EE0C-42F6-BDA6-AF10B57A36AA}";
export const NativeFileFilter = "Tavrelo files (*.tvd, *.oxd)|*.tvd;*.oxd|All files (*.*)|*.*";
export const PreviewRows = 60;

// The captions of the file's enumerations, as the server registers them ("Compression
// Algorithm", "Bitness", "Checksum").
export const CompressionCaptions = ["None", "LZO", "LZ4"] as const;
export const SystemCaptions = ["Not defined", "32-bit system", "64-bit system"] as const;
export const ChecksumCaptions = ["No", "Compressed data", "Compressed and uncompressed data"] as const;
// The column data types by their number, as the server registers them ("Data Type").
export const DataTypeCaptions = ["Undefined", "Logical", "Date/Time", "Real", "Integer", "String", "Variant"] as const;

export const ImportNativeTexts = {
  file: "File",
  header: "File header",
  compression: "Compression",
  system: "System",
  checksum: "Checksum",
  columns: "Columns",
  name: "Name",
  displayName: "Display name",
  type: "Type",
  rows: (shown: number, total: bigint) => `${shown} of ${total} rows`,
  noFile: "No file is named",
  reading: "Reading the file",
  cancel: "Cancel",
  cancelled: "The preview was cancelled",
} as const;

// The hints the server gave while it opened the file for the preview (a version-2 file of the
// 32-bit system is read in compatibility mode), shown as the server words them.
export function headerHints(preview: { Hints?: readonly string[] }): string[] {
  return [...(preview.Hints ?? [])];
}

// The host's open dialog for the file name (null: cancelled or no host).
export function pickNativeFile(filter = NativeFileFilter): Promise<string | null> {
  return chooseFile("", filter);
}

export function caption(list: readonly string[], value: number): string {
  return list[value] ?? String(value);
}

// The preview's rows: its values, ColumnCount a row.
export function previewRows(preview: TQZImportNativePreviewData): VariantValue[][] {
  const rows: VariantValue[][] = [];
  const n = preview.ColumnCount;
  if (n <= 0) return rows;
  for (let i = 0; i + n <= preview.Data.length; i += n) rows.push(preview.Data.slice(i, i + n));
  return rows;
}

interface Header {
  readonly columns: readonly TQZOXDColumnInfo[];
  readonly preview: TQZImportNativePreviewData;
}

// What the header step asks of the engine (IQZImportNative).
export interface NativePreviewEngine {
  ReadHeaderAsync(): Promise<IQZWorkItem_Proxy | null>;
  PreviewDataAsync(count: number): Promise<IQZWorkItem_Proxy | null>;
  get_ColumnInfos(): Promise<TQZOXDColumnInfo[]>;
}

// The session's progress tracker as the step asks it, and how the step follows the preview
// (its percent, whether the user asked to cancel).
export type PreviewTracker = CallTracker;
export type PreviewControl = CallControl;

export class PreviewCancelled extends Error {
  constructor() {
    super(ImportNativeTexts.cancelled);
  }
}

// The header (its twin on the server's pool), then the preview of PreviewRows rows (its twin
// as well, followed to its end as a tracked call, whose work item carries the preview back; a
// cancel raises PreviewCancelled). `beforeRead` runs before each read of the file: a header
// that differs from the one the node knew rebuilds its output, which closes its control
// variables again.
export async function readNativeHeader(
  engine: NativePreviewEngine,
  tracker: PreviewTracker | null,
  control: PreviewControl,
  beforeRead: () => Promise<void> = async () => undefined,
): Promise<Header> {
  await beforeRead();
  const header = await engine.ReadHeaderAsync();
  if (header) await followWorkItem(header, null, { sleep: control.sleep });
  const columns = await engine.get_ColumnInfos();
  await beforeRead();
  const item = await engine.PreviewDataAsync(PreviewRows);
  if (!item) throw new Error("The preview could not be started");
  const values = await followTrackedCall(item, IQZImportNative_PreviewData_Layout, tracker, control, () => new PreviewCancelled());
  return { columns, preview: values.Result as TQZImportNativePreviewData };
}

// The header step's read: the kept settings written, then the header and the preview of the
// file the name names, the control variables run before each (a write closes them).
export async function readHeader(scope: WizardScope, control: PreviewControl): Promise<Header | null> {
  await scope.session.apply();
  const engine = await settingsObject(scope, IQZImportNative_Proxy);
  if (!engine) return null;
  return readNativeHeader(engine, await sessionTracker(scope), control, () => activateControlVariables(scope.access));
}

// The messages of an error and of its inner errors, outermost first: a file that is not a
// Tavrelo file shows "Not Tavrelo file" and what was wrong with it ("Invalid version" ...).
export function errorMessages(e: unknown): string[] {
  return describeError(e).map((line) => line.message);
}

function HeaderView({ scope }: { scope: WizardScope }) {
  const [state, setState] = useState<{ header?: Header | null; error?: readonly string[] }>({});
  const [percent, setPercent] = useState(0);
  const cancel = useRef(false);
  useEffect(() => {
    let alive = true;
    cancel.current = false;
    readHeader(scope, { cancelled: () => cancel.current || !alive, onPercent: (p) => alive && setPercent(p) }).then(
      (header) => alive && setState({ header }),
      (e: unknown) => alive && setState({ error: errorMessages(e) }),
    );
    return () => {
      alive = false;
    };
  }, [scope]);
  if (state.error !== undefined)
    return (
      <Callout intent="danger" className="native-header-error">
        {state.error.map((text, k) => (
          <div key={k} className="native-header-error-line" style={{ marginLeft: `${k * 16}px` }}>
            {text}
          </div>
        ))}
      </Callout>
    );
  if (state.header === undefined)
    return (
      <TrackedProgress className="native-header-progress" text={ImportNativeTexts.reading} percent={percent} onCancel={() => (cancel.current = true)} />
    );
  if (state.header === null) return <NonIdealState icon="document" description={ImportNativeTexts.noFile} />;
  const { columns, preview } = state.header;
  const rows = previewRows(preview);
  const info = preview.HeaderInfo;
  return (
    <div className="native-header">
      {headerHints(preview).map((text) => (
        <Callout key={text} intent="primary" className="native-header-hint">
          {text}
        </Callout>
      ))}
      <HTMLTable compact className="native-header-info">
        <tbody>
          <tr>
            <th>{ImportNativeTexts.compression}</th>
            <td>{caption(CompressionCaptions, info.Compression)}</td>
          </tr>
          <tr>
            <th>{ImportNativeTexts.system}</th>
            <td>{caption(SystemCaptions, info.System)}</td>
          </tr>
          <tr>
            <th>{ImportNativeTexts.checksum}</th>
            <td>{caption(ChecksumCaptions, info.Checksum)}</td>
          </tr>
        </tbody>
      </HTMLTable>
      <h6 className="bp6-heading">{ImportNativeTexts.columns}</h6>
      <HTMLTable compact striped className="native-columns">
        <thead>
          <tr>
            <th>{ImportNativeTexts.name}</th>
            <th>{ImportNativeTexts.displayName}</th>
            <th>{ImportNativeTexts.type}</th>
          </tr>
        </thead>
        <tbody>
          {columns.map((c, k) => (
            <tr key={k}>
              <td>{c.Name}</td>
              <td>{c.DisplayName}</td>
              <td>{caption(DataTypeCaptions, c.DataType)}</td>
            </tr>
          ))}
        </tbody>
      </HTMLTable>
      <p className="native-total">{ImportNativeTexts.rows(rows.length, preview.TotalRowCount)}</p>
      <PreviewTable preview={{ columns: columns.map((c) => c.DisplayName || c.Name), rows }} className="native-preview" />
    </div>
  );
}

export function nativeHeaderStep(): WizardStep {
  return { id: "header", title: ImportNativeTexts.header, render: (scope) => <HeaderView scope={scope} /> };
}

export const ImportNativeWizard: WizardVendor = {
  // The name's %Name% substituted as the run substitutes it.
  activateInputs: [ControlVariablesPort],
  steps: () => [
    propertiesStep({
      id: "file",
      title: ImportNativeTexts.file,
      fields: [
        { name: "FileName", form: "trigger", onTrigger: () => pickNativeFile() },
        { name: "ReadBufferSize" },
        { name: "UseChecksum" },
      ],
    }),
    nativeHeaderStep(),
    doneStep(),
  ],
};
