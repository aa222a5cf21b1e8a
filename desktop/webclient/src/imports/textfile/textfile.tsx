// The Text File import's editor. The file: a name typed (control variables as %Name%, lists
// separated by "|", masks, http(s) addresses) or chosen in the host's open dialog, with its
// code page. The format: delimiter, qualifier, separators and date format, which the node can
// guess from the file (the extension's preset, then the symbols it finds), rows to skip, the
// title line and the texts of null, true and false; the file's raw lines as the node reads
// them. The columns: the node's suggestion from the file fills the table of column
// definitions (name, caption, data type, imported, the positions of a fixed-width file, the display
// format the table view shows the values with), and the first rows show as the run converts
// them.
//
// The suggestion and the previews read the file with the settings the node has: they write
// the changes the wizard keeps first (the session's applyThen), the suggestion in the same
// configuring bracket, the previews after it. The suggestions and the raw lines run on the
// server's pool (their asynchronous twins): a progress line shows how far the reading is and
// its Cancel stops it.
import { Button, Callout, Checkbox, HTMLSelect, HTMLTable, InputGroup, NonIdealState, NumericInput, Spinner } from "@blueprintjs/core";
import { useEffect, useReducer, useState } from "react";

import { chooseFile as chooseHostFile } from "../../app/dialogs";
import { IQZTextFileColumnDef_Proxy, IQZImportTextFile_Proxy } from "../../generated/qz.text_files.rpc";
import { DisplayFormatTexts, readDisplayFormat, writeDisplayFormat } from "../../wizards/display_format";
import { IQZImportTextFile_Preview_Layout, IQZImportTextFileComponentVendor_GUID } from "../../generated/qz.text_files";
import { type FieldSpec, PropertyGrid } from "../../propinspector/PropertyGrid";
import { DataKind, type InspectorProperty } from "../../propinspector/properties";
import type { VariantValue } from "../../rpc/variant";
import { settingsObject, useAsync } from "../../components/shared";
import { type CallControl, followTrackedCall, sessionTracker, TrackedProgress, useTrackedOperation } from "../../components/tracked_call";
import { PreviewTable, doneStep, genericComponentStep } from "../../wizards/steps";
import { activateControlVariables, ControlVariablesPort, type WizardScope, type WizardStep, type WizardVendor } from "../../wizards/wizard";
import "../files.css";

// The Text File import kind's vendor GUID (IQZImportTextFileComponentVendor).
export const TextImportVendorGuid = IQZImportTextFileComponentVendor_GUID;

export const TextImportTexts = {
  file: "File",
  format: "Format",
  columns: "Columns",
  all: "All settings",
  browse: "Choose the file",
  suggestSymbols: "Suggest the format from the file",
  showLines: "Show the file's lines",
  lines: "Lines of the file",
  noLines: "The file has no lines to show after the skipped ones",
  suggestColumns: "Suggest the columns from the file",
  showRows: "Show the rows as imported",
  rows: "Rows as imported",
  noRows: "No rows",
  noColumns: "No columns are defined: suggest them from the file",
  noImport: "The node is not a text file import",
  notFound: (name: string) => `"${name}" file not found`,
  noName: "File name cannot be empty",
  name: "Name",
  caption: "Caption",
  dataType: "Data type",
  imported: "Imported",
  position: "Start",
  length: "Length",
  ends: "Column end positions (fixed width)",
  endsHint: "e.g. 5, 12, 20",
  notPositions: (text: string) => `"${text}" is not a list of positions`,
  column: (n: number) => `Column ${n}`,
  displayFormatHint: "as the values come",
  changeOf: (column: string, what: string) => `Column ${column}: ${what}`,
  suggesting: "Reading the file for the suggestion",
  reading: "Reading the file's lines",
  cancelled: "The reading of the file was cancelled",
} as const;

// The open dialog's filter.
export const TextFileFilter = "Text files (*.csv;*.txt;*.tsv;*.tab)|*.csv;*.txt;*.tsv;*.tab|All files (*.*)|*.*";

// The code pages offered (0: the locale's, 1: 866); any other number may be typed.
export const CodePages = ["0", "1", "65001", "1200", "1201", "1250", "1251", "1252", "866", "20866", "28591"] as const;

// The rows the previews show.
export const PreviewRowCount = 25;
export const PreviewLineLength = 4096;

// The format setting as the session keys a kept value of it (by its name).
const FormatTypeProperty: InspectorProperty = {
  name: "FormatType",
  caption: "Format",
  dataKind: DataKind.Enum,
  editor: "enum",
  form: "combo",
  readable: true,
  writable: true,
  indexed: false,
};

// TQZTextFileFormatType, TQZUsageType.
export const FixedWidth = 1;
export const UsageUnspecified = 0;
export const UsageActive = 3;

async function engineOf(scope: WizardScope): Promise<IQZImportTextFile_Proxy> {
  const engine = await settingsObject(scope, IQZImportTextFile_Proxy);
  if (!engine) throw new Error(TextImportTexts.noImport);
  return engine;
}

// The engine whose file is there: the node's suggestions and previews change nothing and show
// nothing when no file opens, so the editor says what the run would say: the node's own check
// (its Verify) raises it, naming the file as the node resolved it (%Name% substituted; of a
// list, the part missing once the node has gone through the list). The node's control
// variables run first, as the run runs them, so that a name's %Name% is substituted: a change
// of the settings written before closes them again.
async function engineWithFile(scope: WizardScope): Promise<IQZImportTextFile_Proxy> {
  const engine = await engineOf(scope);
  await activateControlVariables(scope.access);
  if (!(await engine.FileExists())) {
    await engine.Verify();
    // A name the check lets pass though no file opens (a list of empty parts): named as stored.
    const name = await engine.get_FileName();
    throw new Error(name ? TextImportTexts.notFound(name) : TextImportTexts.noName);
  }
  return engine;
}

// The file chosen in the host's open dialog (null: cancelled, or no host), text files offered
// first; with a folder, the dialog starts there and offers the name relative to it.
export function chooseFile(current: string, filter = TextFileFilter, folder = ""): Promise<string | null> {
  return chooseHostFile(current, filter, folder);
}

export const FileFields: readonly FieldSpec[] = [
  { name: "FileName", form: "trigger", onTrigger: (current) => chooseFile(current ?? "") },
  { name: "CodePage", form: "combo", options: CodePages },
  { name: "FileInfoColumnsType" },
  { name: "AddPrimaryKey" },
];

export const FormatFields: readonly FieldSpec[] = [
  { name: "FormatType" },
  { name: "DelimiterChar" },
  { name: "MultipleDelimiters" },
  { name: "TextQualifier" },
  { name: "DecimalSeparator" },
  { name: "DateFormat" },
  { name: "DateSeparator" },
  { name: "TimeSeparator" },
  { name: "RowsToSkip" },
  { name: "FirstLineAsTitle" },
  { name: "ValueNull" },
  { name: "ValueTrue" },
  { name: "ValueFalse" },
  { name: "RowsToScan" },
  { name: "VariantAsGeneralType" },
];

function message(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

// Re-draws when the session's kept changes change; counts the applies (the server's values
// are read again after each).
function useApplied(scope: WizardScope): number {
  const [applied, heard] = useReducer((n: number) => n + 1, 0);
  const [, kept] = useReducer((n: number) => n + 1, 0);
  useEffect(() => scope.session.subscribe((c) => (c === "applied" ? heard() : kept())), [scope.session]);
  return applied;
}

// An operation of the node started from a button: busy while it runs, its error shown.
function useOperation(): { busy: boolean; error: string | null; run(op: () => Promise<void>): Promise<void> } {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  return {
    busy,
    error,
    run: async (op) => {
      setBusy(true);
      setError(null);
      try {
        await op();
      } catch (e) {
        setError(message(e));
      } finally {
        setBusy(false);
      }
    },
  };
}

// A call followed without a user to cancel it.
const Unattended: CallControl = { cancelled: () => false };

const cancelledError = () => new Error(TextImportTexts.cancelled);

// The raw lines (Preview through its twin, a tracked call), the kept changes written first.
export async function previewLines(scope: WizardScope, control: CallControl = Unattended): Promise<string[]> {
  return scope.session.applyThen(
    async () => {
      const engine = await engineWithFile(scope);
      const item = await engine.PreviewAsync(PreviewRowCount, PreviewLineLength);
      const values = await followTrackedCall(item, IQZImportTextFile_Preview_Layout, await sessionTracker(scope), control, cancelledError);
      return values.Result as string[];
    },
    { read: true },
  );
}

// The extension's preset, then the symbols found in the file (SuggestTableSymbols through its
// twin, a tracked call), in the bracket of the kept changes.
export async function suggestSymbols(scope: WizardScope, control: CallControl = Unattended): Promise<void> {
  await scope.session.applyThen(async () => {
    const engine = await engineWithFile(scope);
    await engine.PresetFormatFromFileExt();
    await followTrackedCall(await engine.SuggestTableSymbolsAsync(), null, await sessionTracker(scope), control, cancelledError);
  });
}

// The column definitions rebuilt from the file (SuggestFormat through its twin, a tracked
// call), in the bracket of the kept changes.
export async function suggestColumns(scope: WizardScope, positions: readonly number[], control: CallControl = Unattended): Promise<void> {
  await scope.session.applyThen(async () => {
    const engine = await engineWithFile(scope);
    await followTrackedCall(await engine.SuggestFormatAsync([...positions]), null, await sessionTracker(scope), control, cancelledError);
  });
}

// The column definitions as the table shows them.
export interface ColumnRow {
  readonly name: string;
  // The display name, the column's caption in the table.
  readonly caption: string;
  readonly dataType: number;
  readonly usage: number;
  readonly fixedPos: number;
  readonly fixedLen: number;
  // The format the table view shows the column's values with ("": none).
  readonly displayFormat: string;
}

async function definitions(engine: IQZImportTextFile_Proxy): Promise<IQZTextFileColumnDef_Proxy[]> {
  const defs = await engine.get_ColumnDefs();
  const count = defs ? await defs.get_Count() : 0;
  const found: IQZTextFileColumnDef_Proxy[] = [];
  for (let i = 0; i < count; ++i) {
    const def = await defs!.getItem(i);
    if (def) found.push(def);
  }
  return found;
}

export async function readColumns(scope: WizardScope): Promise<ColumnRow[]> {
  const rows: ColumnRow[] = [];
  for (const def of await definitions(await engineOf(scope)))
    rows.push({
      name: await def.get_Name(),
      caption: await def.get_DisplayName(),
      dataType: await def.get_DataType(),
      usage: await def.get_UsageType(),
      fixedPos: await def.get_FixedPos(),
      fixedLen: await def.get_FixedLen(),
      displayFormat: await readDisplayFormat(def),
    });
  return rows;
}

// The headings of the typed rows' columns: each imported column's caption (its display name),
// its name when it has none, "Column n" when it has neither, as the tables head their columns.
export function previewHeadings(columns: readonly ColumnRow[], imported: readonly number[]): string[] {
  return imported.map((i) => columns[i]?.caption || columns[i]?.name || TextImportTexts.column(i + 1));
}

// The typed rows of the imported columns (PreviewCells, row after row), the kept changes
// written first: one array of cells per row, in the order of the columns given.
export async function previewRows(scope: WizardScope, columns: readonly number[]): Promise<VariantValue[][]> {
  if (columns.length === 0) return [];
  const cells = await scope.session.applyThen(async () => (await engineWithFile(scope)).PreviewCells(PreviewRowCount, false, [...columns]), { read: true });
  const rows: VariantValue[][] = [];
  for (let i = 0; i + columns.length <= cells.length; i += columns.length) rows.push(cells.slice(i, i + columns.length));
  return rows;
}

// The end positions of a fixed-width file's columns as typed ("5, 12, 20"; blanks, commas or
// semicolons between them): ascending positive integers; null when the text is not such a list.
export function parsePositions(text: string): number[] | null {
  const parts = text.split(/[\s,;]+/).filter((p) => p !== "");
  const positions: number[] = [];
  for (const p of parts) {
    if (!/^\d+$/.test(p)) return null;
    const n = Number(p);
    if (n <= 0 || n > 0x7fffffff || (positions.length > 0 && n <= positions[positions.length - 1]!)) return null;
    positions.push(n);
  }
  return positions;
}

// Keeps the change of one property of the definition at an index (applied with the others).
function keepColumnChange(scope: WizardScope, index: number, column: string, what: string, write: (def: IQZTextFileColumnDef_Proxy) => Promise<void>): void {
  scope.session.keepChange(`column:${index}:${what}`, TextImportTexts.changeOf(column, what), async () => {
    const def = (await definitions(await engineOf(scope)))[index];
    if (def) await write(def);
  });
}

function FileStep({ scope }: { scope: WizardScope }) {
  return <PropertyGrid source={scope.settings} enums={scope.enums} fields={FileFields} />;
}

function FormatStep({ scope }: { scope: WizardScope }) {
  const op = useTrackedOperation();
  const [lines, setLines] = useState<string[] | null>(null);
  return (
    <div className="files-step">
      <div className="files-bar">
        <Button
          icon="predictive-analysis"
          text={TextImportTexts.suggestSymbols}
          loading={op.busy !== null}
          onClick={() => void op.run(TextImportTexts.suggesting, (control) => suggestSymbols(scope, control))}
        />
        <Button
          icon="align-left"
          text={TextImportTexts.showLines}
          disabled={op.busy !== null}
          onClick={() => void op.run(TextImportTexts.reading, async (control) => setLines(await previewLines(scope, control)))}
        />
      </div>
      {op.busy !== null && <TrackedProgress className="files-progress" text={op.busy} percent={op.percent} onCancel={op.cancel} />}
      {op.error && <Callout intent="danger" className="files-error">{op.error}</Callout>}
      <PropertyGrid source={scope.settings} enums={scope.enums} fields={FormatFields} />
      {lines && (
        <section className="files-lines" aria-label={TextImportTexts.lines}>
          <h6 className="bp6-heading">{TextImportTexts.lines}</h6>
          {lines.length === 0 ? (
            <p>{TextImportTexts.noLines}</p>
          ) : (
            <ol className="files-raw">
              {lines.map((l, i) => (
                <li key={i}>{l}</li>
              ))}
            </ol>
          )}
        </section>
      )}
    </div>
  );
}

function ColumnsStep({ scope }: { scope: WizardScope }) {
  const applied = useApplied(scope);
  const [read, reread] = useReducer((n: number) => n + 1, 0);
  const columns = useAsync(() => readColumns(scope), [scope, applied, read]);
  const fixed = useAsync(async () => (await engineOf(scope)).get_FormatType(), [scope, applied]);
  // A format chosen in the format step and kept counts before it is applied.
  const keptFormat = scope.settings.kept?.(FormatTypeProperty)?.value;
  const types = useAsync(async () => (scope.enums ? scope.enums.GetEnumDescs("QZ_Types.TQZDataType") : []), [scope]);
  const [edits, setEdits] = useState<Record<number, Partial<ColumnRow>>>({});
  const [rows, setRows] = useState<VariantValue[][] | null>(null);
  const [ends, setEnds] = useState("");
  const op = useOperation();
  const suggestion = useTrackedOperation();
  const shown = (columns.value ?? []).map((c, i) => ({ ...c, ...edits[i] }));
  const imported = shown.flatMap((c, i) => (c.usage !== UsageUnspecified ? [i] : []));
  const edit = (i: number, change: Partial<ColumnRow>, what: string, write: (def: IQZTextFileColumnDef_Proxy) => Promise<void>) => {
    setEdits((all) => ({ ...all, [i]: { ...all[i], ...change } }));
    keepColumnChange(scope, i, shown[i]!.name, what, write);
  };
  const isFixed = (keptFormat ?? fixed.value) === FixedWidth;
  return (
    <div className="files-step">
      <div className="files-bar">
        <Button
          icon="predictive-analysis"
          text={TextImportTexts.suggestColumns}
          loading={suggestion.busy !== null}
          disabled={op.busy}
          onClick={() =>
            void suggestion.run(TextImportTexts.suggesting, async (control) => {
              const positions = parsePositions(ends);
              if (!positions) throw new Error(TextImportTexts.notPositions(ends));
              await suggestColumns(scope, positions, control);
              setEdits({});
              setRows(null);
              reread();
            })
          }
        />
        <Button
          icon="th"
          text={TextImportTexts.showRows}
          disabled={op.busy || suggestion.busy !== null || imported.length === 0}
          onClick={() => void op.run(async () => setRows(await previewRows(scope, imported)))}
        />
      </div>
      {suggestion.busy !== null && <TrackedProgress className="files-progress" text={suggestion.busy} percent={suggestion.percent} onCancel={suggestion.cancel} />}
      {suggestion.error && <Callout intent="danger" className="files-error">{suggestion.error}</Callout>}
      {isFixed && (
        <label className="bp6-label files-ends">
          {TextImportTexts.ends}
          <InputGroup size="small" aria-label={TextImportTexts.ends} placeholder={TextImportTexts.endsHint} value={ends} onChange={(e) => setEnds(e.currentTarget.value)} />
        </label>
      )}
      {op.error && <Callout intent="danger" className="files-error">{op.error}</Callout>}
      {columns.loading ? (
        <Spinner size={24} />
      ) : columns.error !== undefined ? (
        <Callout intent="danger">{columns.error}</Callout>
      ) : shown.length === 0 ? (
        <NonIdealState icon="th-list" description={TextImportTexts.noColumns} />
      ) : (
        <HTMLTable compact bordered className="files-columns">
          <thead>
            <tr>
              <th>{TextImportTexts.name}</th>
              <th>{TextImportTexts.caption}</th>
              <th>{TextImportTexts.dataType}</th>
              <th>{TextImportTexts.imported}</th>
              {isFixed && <th>{TextImportTexts.position}</th>}
              {isFixed && <th>{TextImportTexts.length}</th>}
              <th>{DisplayFormatTexts.caption}</th>
            </tr>
          </thead>
          <tbody>
            {shown.map((c, i) => (
              <tr key={i}>
                <td>
                  <InputGroup
                    size="small"
                    aria-label={`${TextImportTexts.name} ${i + 1}`}
                    defaultValue={c.name}
                    key={`${read}:${applied}:name`}
                    onBlur={(e) => {
                      const name = e.currentTarget.value;
                      if (name !== c.name) edit(i, { name }, TextImportTexts.name, (d) => d.set_Name(name));
                    }}
                  />
                </td>
                <td>
                  <InputGroup
                    size="small"
                    aria-label={`${TextImportTexts.caption} ${i + 1}`}
                    defaultValue={c.caption}
                    key={`${read}:${applied}:caption`}
                    onBlur={(e) => {
                      const caption = e.currentTarget.value;
                      if (caption !== c.caption) edit(i, { caption }, TextImportTexts.caption, (d) => d.set_DisplayName(caption));
                    }}
                  />
                </td>
                <td>
                  <HTMLSelect
                    aria-label={`${TextImportTexts.dataType} ${i + 1}`}
                    value={c.dataType}
                    onChange={(e) => {
                      const dataType = Number(e.currentTarget.value);
                      edit(i, { dataType }, TextImportTexts.dataType, (d) => d.set_DataType(dataType));
                    }}
                    options={(types.value ?? []).map((label, value) => ({ value, label }))}
                  />
                </td>
                <td>
                  <Checkbox
                    aria-label={`${TextImportTexts.imported} ${i + 1}`}
                    checked={c.usage !== UsageUnspecified}
                    onChange={(e) => {
                      const usage = e.currentTarget.checked ? UsageActive : UsageUnspecified;
                      edit(i, { usage }, TextImportTexts.imported, (d) => d.set_UsageType(usage));
                    }}
                  />
                </td>
                {isFixed && (
                  <td>
                    <NumericInput
                      size="small"
                      aria-label={`${TextImportTexts.position} ${i + 1}`}
                      value={c.fixedPos}
                      min={0}
                      onValueChange={(fixedPos) => Number.isInteger(fixedPos) && edit(i, { fixedPos }, TextImportTexts.position, (d) => d.set_FixedPos(fixedPos))}
                    />
                  </td>
                )}
                {isFixed && (
                  <td>
                    <NumericInput
                      size="small"
                      aria-label={`${TextImportTexts.length} ${i + 1}`}
                      value={c.fixedLen}
                      min={0}
                      onValueChange={(fixedLen) => Number.isInteger(fixedLen) && edit(i, { fixedLen }, TextImportTexts.length, (d) => d.set_FixedLen(fixedLen))}
                    />
                  </td>
                )}
                <td>
                  <InputGroup
                    size="small"
                    aria-label={`${DisplayFormatTexts.caption} ${i + 1}`}
                    placeholder={TextImportTexts.displayFormatHint}
                    defaultValue={c.displayFormat}
                    key={`${read}:${applied}:format`}
                    onBlur={(e) => {
                      const displayFormat = e.currentTarget.value;
                      if (displayFormat !== c.displayFormat) edit(i, { displayFormat }, DisplayFormatTexts.caption, (d) => writeDisplayFormat(d, displayFormat));
                    }}
                  />
                </td>
              </tr>
            ))}
          </tbody>
        </HTMLTable>
      )}
      {rows && (
        <section className="files-rows" aria-label={TextImportTexts.rows}>
          <h6 className="bp6-heading">{TextImportTexts.rows}</h6>
          {rows.length === 0 ? (
            <p>{TextImportTexts.noRows}</p>
          ) : (
            <PreviewTable preview={{ columns: previewHeadings(shown, imported), rows }} className="files-preview" />
          )}
        </section>
      )}
    </div>
  );
}

export function fileStep(): WizardStep {
  return { id: "file", title: TextImportTexts.file, render: (scope) => <FileStep scope={scope} /> };
}

export const TextImportWizard: WizardVendor = {
  // The name's %Name% substituted as the run substitutes it.
  activateInputs: [ControlVariablesPort],
  steps: () => [
    fileStep(),
    { id: "format", title: TextImportTexts.format, render: (scope) => <FormatStep scope={scope} /> },
    { id: "columns", title: TextImportTexts.columns, render: (scope) => <ColumnsStep scope={scope} /> },
    genericComponentStep(TextImportTexts.all),
    doneStep(),
  ],
};
