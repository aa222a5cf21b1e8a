// The native data file export's editor: the file (picked in the host's dialog, "*.tvd"), the
// compression, the checksum (offered only for LZ4), the string cache's size with the memory it
// takes at 16 bytes an entry, and the node's preview of the rows it will write (its input run
// first; texts longer than 5,000 characters cut).
import { Callout, HTMLTable, NonIdealState, Spinner } from "@blueprintjs/core";
import { useEffect, useReducer, useState } from "react";

import { chooseSaveFile } from "../app/dialogs";
import { settingsObject } from "../components/shared";
import { type CallControl, followTrackedCall, sessionTracker } from "../components/tracked_call";
import { IQZExportNative_Preview_Layout, type TQZOXDColumnInfo } from "../generated/qz.native_files";
import { IQZExportNative_Proxy } from "../generated/qz.native_files.rpc";
import { PropertyGrid } from "../propinspector/PropertyGrid";
import { DataKind, type InspectorProperty } from "../propinspector/properties";
import type { VariantValue } from "../rpc/variant";
import { DataSourcePort } from "./textfile/textfile";
import { type RowsPreview, doneStep, previewStep } from "../wizards/steps";
import { ControlVariablesPort, type WizardScope, type WizardStep, type WizardVendor } from "../wizards/wizard";

// The native data file export kind's vendor GUID (IQZExportNativeComponentVendor).
export const ExportNativeVendorGuid = "{70FD0EFE-6CAA-4151-95E0-1868586E32C9}";
export const ExportFileFilter = "Tavrelo files (*.tvd)|*.tvd|All files (*.*)|*.*";
// TQZOXDCompression's dcLZ4: the only compression with checksums.
export const CompressionLZ4 = 2;
export const PreviewRows = 60;
export const StringCacheSizes = ["0", "1", "2048", "8192", "32768", "131072", "524288", "2097152"] as const;
// TQZDataType's String and Variant.
const StringTypes = new Set([5, 6]);

export const ExportNativeTexts = {
  file: "File",
  preview: "Preview",
  cacheMemory: (bytes: number) => `String cache memory: ${bytes.toLocaleString("en-US")} bytes`,
  // The server refuses another size with its range error.
  cacheSizeRule: "Any number of up to 9 digits is accepted",
  noEngine: "The node is not a Tavrelo file export",
  noRows: "Nothing reaches the input: link it to a table",
  rows: (shown: number) => `${shown} rows`,
  reading: "Reading the rows the export will write",
  cancelled: "The preview was cancelled",
} as const;

// The memory of the string caches: with s String and Variant columns, each column's share
// maxSize div s (at least 1) raised to the next power of two, times s, 16 bytes an entry; 0
// when maxSize is 0 or there are no such columns.
export function stringCacheBytes(maxSize: number, stringColumns: number): number {
  if (maxSize <= 0 || stringColumns <= 0) return 0;
  const share = Math.max(1, Math.floor(maxSize / stringColumns));
  let entries = 1;
  while (entries < share) entries *= 2;
  return entries * stringColumns * 16;
}

// The host's save dialog for the file name (null: cancelled or no host).
export function pickExportFile(): Promise<string | null> {
  return chooseSaveFile("", ExportFileFilter, "tvd");
}

function message(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

// The kept value of a setting of the export by its name, else the node's own.
async function settingValue(scope: WizardScope, name: "Compression" | "StringCacheMaxSize"): Promise<number> {
  const engine = await settingsObject(scope, IQZExportNative_Proxy);
  if (!engine) throw new Error(ExportNativeTexts.noEngine);
  const p: InspectorProperty = { name, caption: name, dataKind: DataKind.Integer, editor: "readonly", form: "field", readable: true, writable: true, indexed: false };
  const kept = scope.settings.kept?.(p);
  if (kept) return Number(kept.value);
  return name === "Compression" ? engine.get_Compression() : engine.get_StringCacheMaxSize();
}

function FileSettings({ scope }: { scope: WizardScope }) {
  const [serial, heard] = useReducer((n: number) => n + 1, 0);
  useEffect(() => scope.session.subscribe(() => heard()), [scope.session]);
  const [state, setState] = useState<{ compression: number; cacheSize: number; columns: readonly TQZOXDColumnInfo[] } | { error: string } | null>(null);
  useEffect(() => {
    let alive = true;
    (async () => {
      const engine = await settingsObject(scope, IQZExportNative_Proxy);
      if (!engine) throw new Error(ExportNativeTexts.noEngine);
      const [compression, cacheSize, columns] = await Promise.all([settingValue(scope, "Compression"), settingValue(scope, "StringCacheMaxSize"), engine.get_ColumnInfos()]);
      return { compression, cacheSize, columns };
    })().then(
      (s) => alive && setState(s),
      (e: unknown) => alive && setState({ error: message(e) }),
    );
    return () => {
      alive = false;
    };
  }, [scope, serial]);
  if (state === null) return <Spinner size={24} />;
  if ("error" in state) return <Callout intent="danger">{state.error}</Callout>;
  const strings = state.columns.filter((c) => StringTypes.has(c.DataType)).length;
  const fields = [
    { name: "FileName", form: "trigger" as const, onTrigger: () => pickExportFile() },
    { name: "Compression" },
    ...(state.compression === CompressionLZ4 ? [{ name: "WriteChecksum" }] : []),
    { name: "StringCacheMaxSize", form: "combo" as const, options: StringCacheSizes },
  ];
  return (
    <>
      <PropertyGrid source={scope.settings} enums={scope.enums} fields={fields} />
      <p className="native-cache-rule bp6-text-muted">{ExportNativeTexts.cacheSizeRule}</p>
      <p className="native-cache-memory">{ExportNativeTexts.cacheMemory(stringCacheBytes(state.cacheSize, strings))}</p>
      {state.columns.length === 0 && <NonIdealState icon="th-disconnect" description="No input columns" />}
      {state.columns.length > 0 && (
        <HTMLTable compact className="native-columns">
          <tbody>
            {state.columns.map((c, k) => (
              <tr key={k}>
                <td>{c.DisplayName || c.Name}</td>
              </tr>
            ))}
          </tbody>
        </HTMLTable>
      )}
    </>
  );
}

export function nativeExportFileStep(): WizardStep {
  return { id: "file", title: ExportNativeTexts.file, render: (scope) => <FileSettings scope={scope} /> };
}

// The node's preview through its twin (a tracked call: the input runs first), with the columns
// (null when the node has none: nothing reaches its input).
async function readPreview(scope: WizardScope, control: CallControl): Promise<RowsPreview | null> {
  const engine = await settingsObject(scope, IQZExportNative_Proxy);
  if (!engine) throw new Error(ExportNativeTexts.noEngine);
  const item = await engine.PreviewAsync(PreviewRows);
  const values = await followTrackedCall(item, IQZExportNative_Preview_Layout, await sessionTracker(scope), control, () => new Error(ExportNativeTexts.cancelled));
  const columns = await engine.get_ColumnInfos();
  return columns.length === 0 ? null : { columns: columns.map((c) => c.DisplayName || c.Name), rows: values.Data as VariantValue[][] };
}

export function nativeExportPreviewStep(): WizardStep {
  return previewStep({
    id: "preview",
    title: ExportNativeTexts.preview,
    prefix: "native",
    texts: { reading: ExportNativeTexts.reading, empty: ExportNativeTexts.noRows, rows: ExportNativeTexts.rows },
    emptyIcon: "th-disconnect",
    read: readPreview,
  });
}

export const ExportNativeWizard: WizardVendor = {
  // The rows previewed, and the name's %Name% substituted as the run substitutes it.
  activateInputs: [DataSourcePort, ControlVariablesPort],
  steps: () => [nativeExportFileStep(), nativeExportPreviewStep(), doneStep()],
};
