// The wizards' shared steps: a node kind's wizard is made of these (and of steps of its own).
//   genericComponentStep  every published setting in the property grid (the inspector's)
//   propertiesStep        the listed settings, each in the editor form the wizard chooses
//   columnsStep           a choice of the columns of the table an input port receives
//   columnDefinitionsStep a table of rows of settings (columns and their types, parameters ...)
//   connectionStep        the connection node linked to an input port, and its editor
//   previewStep           the first rows of a table: what an input port receives, or what a
//                         node's own preview reads (the rows a filter passes ...)
//   variablesStep         the variables an input port receives, with their values
//   conditionsStep        the conditions of a row filter (./conditions.tsx)
//   doneStep              the changes the wizard will apply
// Every step changes the settings through the wizard's session: nothing reaches the server
// before the wizard is finished.
import { Button, Callout, Checkbox, HTMLTable, type IconName, NonIdealState, Spinner } from "@blueprintjs/core";
import { useEffect, useReducer, useState } from "react";

import type { OutputTable, OutputVariable } from "../app/workflow_model";
import { type CallControl, TrackedProgress, type TrackedOperation, useTrackedOperation } from "../components/tracked_call";
import { PropertyEditor } from "../propedit/PropertyEditor";
import { type EditorForm, type EditorValue, type ValueKind, formOf, formatVariant } from "../propedit/formats";
import { type FieldSpec, PropertyGrid } from "../propinspector/PropertyGrid";
import type { VariantValue } from "../rpc/variant";
import type { WizardScope, WizardStep } from "./wizard";

export { conditionsStep, settingsFilter } from "./conditions";

export const StepTexts = {
  settings: "Settings",
  columns: "Columns",
  columnDefinitions: "Column definitions",
  connection: "Connection",
  preview: "Preview",
  variables: "Variables",
  done: "Done",
  noInput: (port: string) => `Nothing reaches the "${port}" input: link it and run its source`,
  noConnection: (port: string) => `No connection is linked to the "${port}" input`,
  editConnection: "Edit the connection",
  noVariables: "No variables",
  readingRows: "Reading the rows",
  noRows: "No rows",
  previewRows: (n: number) => (n === 1 ? "1 row" : `${n} rows`),
  nullValue: "(null)",
  nothingChanged: "Nothing was changed.",
  willApply: "Finish applies these changes to the node:",
  addRow: "Add",
  removeRow: "Remove",
  moveUp: "Move up",
  moveDown: "Move down",
  selectAll: "All",
  selectNone: "None",
} as const;

function message(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

// Re-draws a step when the session's kept changes change.
function useSession(scope: WizardScope): void {
  const [, heard] = useReducer((n: number) => n + 1, 0);
  useEffect(() => scope.session.subscribe(() => heard()), [scope.session]);
}

// Every published setting, as the inspector shows it.
export function genericComponentStep(title: string = StepTexts.settings): WizardStep {
  return { id: "generic", title, render: (scope) => <PropertyGrid source={scope.settings} enums={scope.enums} /> };
}

// A listed setting; the choices of a combo may be read from the server when the step shows
// (the columns of an input table, say), a trigger's action may need the wizard's scope (a
// file chosen in the package's file storage).
export interface StepField extends FieldSpec {
  optionsOf?(scope: WizardScope): Promise<readonly string[]>;
  triggerOf?(scope: WizardScope, current?: string): Promise<string | null>;
}

// The fields with the choices read for them and their triggers' actions in the scope.
export async function fieldsWithOptions(scope: WizardScope, fields: readonly StepField[]): Promise<FieldSpec[]> {
  return Promise.all(
    fields.map(async ({ optionsOf, triggerOf, ...field }) => {
      const triggered: FieldSpec = triggerOf ? { ...field, form: field.form ?? "trigger", onTrigger: (current) => triggerOf(scope, current) } : field;
      return optionsOf ? { ...triggered, form: field.form ?? "combo", options: await optionsOf(scope) } : triggered;
    }),
  );
}

// The listed settings in their order, each in its editor form.
export function propertiesStep(options: { id?: string; title?: string; fields: readonly StepField[] }): WizardStep {
  function Properties({ scope }: { scope: WizardScope }) {
    const fields = useRead(() => fieldsWithOptions(scope, options.fields), [scope]);
    return <Reading state={fields}>{(f) => <PropertyGrid source={scope.settings} enums={scope.enums} fields={f} />}</Reading>;
  }
  const dynamic = options.fields.some((f) => f.optionsOf || f.triggerOf);
  return {
    id: options.id ?? "properties",
    title: options.title ?? StepTexts.settings,
    render: (scope) => (dynamic ? <Properties scope={scope} /> : <PropertyGrid source={scope.settings} enums={scope.enums} fields={options.fields} />),
  };
}

// Something read from the server for a step: the value, the error, or still waiting.
function useRead<T>(read: () => Promise<T>, deps: readonly unknown[]): { value?: T; error?: string; loading: boolean } {
  const [state, setState] = useState<{ value?: T; error?: string; loading: boolean }>({ loading: true });
  useEffect(() => {
    let alive = true;
    setState({ loading: true });
    read().then(
      (value) => alive && setState({ value, loading: false }),
      (e: unknown) => alive && setState({ error: message(e), loading: false }),
    );
    return () => {
      alive = false;
    };
  }, deps);
  return state;
}

function Reading<T>({ state, children }: { state: { value?: T; error?: string; loading: boolean }; children(value: T): React.JSX.Element }) {
  if (state.loading) return <Spinner size={24} />;
  if (state.error !== undefined) return <Callout intent="danger">{state.error}</Callout>;
  return children(state.value as T);
}

// A choice of the columns of the table an input port receives: read and written by the node
// kind's wizard (the kept choice applied with the others).
export function columnsStep(options: {
  id?: string;
  title?: string;
  port: string;
  read(scope: WizardScope): Promise<readonly string[]>;
  write(scope: WizardScope, columns: readonly string[]): Promise<void>;
}): WizardStep {
  const id = options.id ?? "columns";
  function Columns({ scope }: { scope: WizardScope }) {
    useSession(scope);
    const table = useRead(() => scope.access.inputTable(options.port), [scope]);
    const chosen = useRead(() => options.read(scope), [scope]);
    const [selection, setSelection] = useState<readonly string[] | null>(null);
    const shown = selection ?? chosen.value ?? [];
    const choose = (next: readonly string[]) => {
      setSelection(next);
      scope.session.keepChange(`columns:${id}`, options.title ?? StepTexts.columns, () => options.write(scope, next));
    };
    return (
      <Reading state={table}>
        {(t: OutputTable | null) =>
          !t ? (
            <NonIdealState icon="th-disconnect" description={StepTexts.noInput(options.port)} />
          ) : (
            <div className="wizard-columns">
              <div className="wizard-columns-bar">
                <Button size="small" text={StepTexts.selectAll} onClick={() => choose(t.columnNames)} />
                <Button size="small" text={StepTexts.selectNone} onClick={() => choose([])} />
              </div>
              {t.columnNames.map((c) => (
                <Checkbox
                  key={c}
                  label={c}
                  checked={shown.includes(c)}
                  onChange={(e) => choose(e.currentTarget.checked ? t.columnNames.filter((n) => n === c || shown.includes(n)) : shown.filter((n) => n !== c))}
                />
              ))}
            </div>
          )
        }
      </Reading>
    );
  }
  return { id, title: options.title ?? StepTexts.columns, render: (scope) => <Columns scope={scope} /> };
}

// A column of a table of settings: its caption and its editor.
export interface TableColumn {
  readonly key: string;
  // The caption, unless the metadata gives the property the column edits (its name) one.
  readonly caption: string;
  readonly property?: string;
  readonly kind: ValueKind;
  readonly form?: EditorForm;
  // The choices of a combo, or an enumeration's captions.
  readonly options?: readonly string[];
  // The same, read from the server when the step shows (an enumeration's captions, say).
  optionsOf?(scope: WizardScope): Promise<readonly string[]>;
  // A trigger's action (form "trigger"), told the cell's text: a file chosen in a dialog, say.
  triggerOf?(scope: WizardScope, current?: string): Promise<string | null>;
}

export type TableRow = Readonly<Record<string, EditorValue>>;

// Rows of settings edited as a table (columns with their types, a request's parameters, a
// loop's iterations): read and written whole by the node kind's wizard.
// The list with the element at from moved to to (the others shift); a place outside the
// list moves nothing.
export function moved<T>(list: readonly T[], from: number, to: number): T[] {
  const next = [...list];
  if (from < 0 || to < 0 || from >= next.length || to >= next.length) return next;
  const [item] = next.splice(from, 1);
  next.splice(to, 0, item!);
  return next;
}

// The up and down buttons of row index (from 0) of count rows whose order counts, labelled
// with the row's number; move is told where the row goes.
export function MoveButtons({ index, count, move }: { index: number; count: number; move(from: number, to: number): void }) {
  return (
    <>
      <Button size="small" variant="minimal" icon="arrow-up" disabled={index === 0} aria-label={`${StepTexts.moveUp} ${index + 1}`} onClick={() => move(index, index - 1)} />
      <Button
        size="small"
        variant="minimal"
        icon="arrow-down"
        disabled={index === count - 1}
        aria-label={`${StepTexts.moveDown} ${index + 1}`}
        onClick={() => move(index, index + 1)}
      />
    </>
  );
}

// The captions of a table's columns: the metadata's caption of the property a column edits,
// else the column's own.
export function tableCaptions(columns: readonly TableColumn[], metadata: ReadonlyMap<string, string> | undefined): string[] {
  return columns.map((c) => (c.property !== undefined ? metadata?.get(c.property) : undefined) ?? c.caption);
}

export function columnDefinitionsStep(options: {
  id?: string;
  title?: string;
  columns: readonly TableColumn[];
  // The row a new row starts as.
  blank: TableRow;
  read(scope: WizardScope): Promise<readonly TableRow[]>;
  write(scope: WizardScope, rows: readonly TableRow[]): Promise<void>;
  // Told the rows of every change as it is kept (another step of the wizard may show them).
  kept?(scope: WizardScope, rows: readonly TableRow[]): void;
  // The rows' order counts: each row can be moved up and down.
  reorder?: boolean;
  // The metadata's captions of the properties of the rows' items, by property name.
  captionsOf?(scope: WizardScope): Promise<ReadonlyMap<string, string>>;
}): WizardStep {
  const id = options.id ?? "column-definitions";
  const title = options.title ?? StepTexts.columnDefinitions;
  function Definitions({ scope }: { scope: WizardScope }) {
    const read = useRead(async () => {
      const [rows, choices, captions] = await Promise.all([
        options.read(scope),
        Promise.all(options.columns.map((c) => c.optionsOf?.(scope) ?? c.options)),
        options.captionsOf?.(scope),
      ]);
      return { rows, choices, captions: tableCaptions(options.columns, captions) };
    }, [scope]);
    const [rows, setRows] = useState<readonly TableRow[] | null>(null);
    const [errors, setErrors] = useState<Record<string, string>>({});
    const shown = rows ?? read.value?.rows ?? [];
    const change = (next: readonly TableRow[]) => {
      setRows(next);
      scope.session.keepChange(`table:${id}`, title, () => options.write(scope, next));
      options.kept?.(scope, next);
    };
    return (
      <Reading state={read}>
        {() => (
          <div className="wizard-table">
            <HTMLTable compact bordered className="wizard-table-grid">
              <thead>
                <tr>
                  {options.columns.map((c, ci) => (
                    <th key={c.key}>{read.value!.captions[ci]}</th>
                  ))}
                  <th />
                </tr>
              </thead>
              <tbody>
                {shown.map((row, r) => (
                  <tr key={r}>
                    {options.columns.map((c, ci) => {
                      const cell = `${r}:${c.key}`;
                      return (
                        <td key={c.key}>
                          <PropertyEditor
                            kind={c.kind}
                            form={formOf(c.kind, c.form)}
                            value={row[c.key] ?? null}
                            options={read.value?.choices[ci] ?? c.options}
                            onTrigger={c.triggerOf && ((current) => c.triggerOf!(scope, current))}
                            label={`${read.value!.captions[ci]} ${r + 1}`}
                            commit={(v) => {
                              setErrors(({ [cell]: _, ...rest }) => rest);
                              change(shown.map((x, i) => (i === r ? { ...x, [c.key]: v } : x)));
                            }}
                            fail={(e) => setErrors((all) => ({ ...all, [cell]: e }))}
                          />
                          {errors[cell] && <div className="inspector-error">{errors[cell]}</div>}
                        </td>
                      );
                    })}
                    <td>
                      {options.reorder && <MoveButtons index={r} count={shown.length} move={(from, to) => change(moved(shown, from, to))} />}
                      <Button size="small" variant="minimal" icon="cross" aria-label={`${StepTexts.removeRow} ${r + 1}`} onClick={() => change(shown.filter((_, i) => i !== r))} />
                    </td>
                  </tr>
                ))}
              </tbody>
            </HTMLTable>
            <Button size="small" icon="add" text={StepTexts.addRow} onClick={() => change([...shown, { ...options.blank }])} />
            {scope.session.refusal(`table:${id}`) && <div className="inspector-error">{scope.session.refusal(`table:${id}`)}</div>}
          </div>
        )}
      </Reading>
    );
  }
  return { id, title, render: (scope) => <Definitions scope={scope} /> };
}

// The connection node linked to an input port, and its editor (opened over this wizard).
export function connectionStep(options: { id?: string; title?: string; port: string }): WizardStep {
  function Connection({ scope }: { scope: WizardScope }) {
    const linked = useRead(() => scope.access.linkedNode(options.port), [scope]);
    return (
      <Reading state={linked}>
        {(node) =>
          !node ? (
            <NonIdealState icon="link" description={StepTexts.noConnection(options.port)} />
          ) : (
            <div className="wizard-connection">
              <p>{node.caption}</p>
              <Button icon="edit" text={StepTexts.editConnection} onClick={() => scope.openWizard(node.id)} />
            </div>
          )
        }
      </Reading>
    );
  }
  return { id: options.id ?? "connection", title: options.title ?? StepTexts.connection, render: (scope) => <Connection scope={scope} /> };
}

// The rows a preview shows: its columns' captions and its rows' values.
export interface RowsPreview {
  readonly columns: readonly string[];
  readonly rows: readonly (readonly VariantValue[])[];
}

// The texts of a preview step. With a button (show, the hint above it) the preview is read
// when the user asks; without, as the step shows, under a progress line (reading) with its
// Cancel.
export interface PreviewTexts {
  readonly hint?: string;
  readonly show?: string;
  readonly reading: string;
  // No rows, and nothing to read at all (no input linked).
  readonly empty: string;
  readonly absent?: string;
  // The count above the rows.
  readonly rows: (n: number) => string;
}

export interface PreviewOptions<T extends RowsPreview> {
  id?: string;
  title?: string;
  // The prefix of the classes of the step's elements: <prefix>-preview (the step), -hint,
  // -error, -limit, -progress, -none, -count and -rows (the table).
  prefix?: string;
  texts?: Partial<PreviewTexts>;
  emptyIcon?: IconName;
  // Reads the preview (null: nothing to preview); control tells a tracked call's percent and
  // whether the user cancelled.
  read(scope: WizardScope, control: CallControl): Promise<T | null>;
  // The preview's notice (a scan limit reached), shown as a warning above its rows.
  notice?(preview: T): string | null;
}

// The columns and rows of a preview as a table (a null value shown as the read-only text).
export function PreviewTable({ preview, className }: { preview: RowsPreview; className: string }) {
  return (
    <div className="preview-table">
      <HTMLTable compact striped className={className}>
        <thead>
          <tr>
            {preview.columns.map((c, k) => (
              <th key={k}>{c}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {preview.rows.map((row, r) => (
            <tr key={r}>
              {row.map((v, k) => (
                <td key={k} className={v === null || v === undefined ? "prop-readonly" : undefined}>
                  {formatVariant(v)}
                </td>
              ))}
            </tr>
          ))}
        </tbody>
      </HTMLTable>
    </div>
  );
}

const previewTexts = (texts: Partial<PreviewTexts> | undefined): PreviewTexts => ({
  reading: StepTexts.readingRows,
  empty: StepTexts.noRows,
  rows: StepTexts.previewRows,
  ...texts,
});

// The preview step's panel in one state of its reading: the operation (busy, percent, error)
// and what the last reading gave (undefined: nothing read yet).
export function PreviewPanel<T extends RowsPreview>(props: {
  options: PreviewOptions<T>;
  op: Pick<TrackedOperation, "busy" | "percent" | "error">;
  preview: T | null | undefined;
  show(): void;
  cancel(): void;
}) {
  const { options, op, preview } = props;
  const prefix = options.prefix ?? "wizard";
  const texts = previewTexts(options.texts);
  const onDemand = texts.show !== undefined;
  const part = (name: string) => `preview-step-${name} ${prefix}-${name}`;
  const notice = preview && options.notice ? options.notice(preview) : null;
  return (
    <div className={part("preview")}>
      {onDemand && (
        <>
          {texts.hint && <p className={part("hint")}>{texts.hint}</p>}
          <Button icon="eye-open" text={texts.show} loading={op.busy !== null} onClick={props.show} />
        </>
      )}
      {!onDemand && op.busy !== null && <TrackedProgress className={part("progress")} text={op.busy} percent={op.percent} onCancel={props.cancel} />}
      {op.error !== null && (
        <Callout intent="danger" className={part("error")}>
          {op.error}
        </Callout>
      )}
      {notice && (
        <Callout intent="warning" className={part("limit")}>
          {notice}
        </Callout>
      )}
      {op.busy === null &&
        op.error === null &&
        preview !== undefined &&
        (preview === null ? (
          <NonIdealState icon="th-disconnect" description={texts.absent ?? texts.empty} className={part("none")} />
        ) : preview.rows.length === 0 ? (
          <NonIdealState icon={options.emptyIcon ?? "th"} description={texts.empty} className={part("none")} />
        ) : (
          <>
            <p className={part("count")}>{texts.rows(preview.rows.length)}</p>
            <PreviewTable preview={preview} className={part("rows")} />
          </>
        ))}
    </div>
  );
}

// The preview panel: the first rows of what options.read gives, read when the user asks (a
// step with a show button) or as the step shows.
export function previewStep<T extends RowsPreview>(options: PreviewOptions<T>): WizardStep {
  function Preview({ scope }: { scope: WizardScope }) {
    const op = useTrackedOperation();
    const [preview, setPreview] = useState<T | null | undefined>(undefined);
    const texts = previewTexts(options.texts);
    const read = () =>
      op.run(texts.reading, async (control) => {
        setPreview(undefined);
        const got = await options.read(scope, control);
        if (!control.cancelled()) setPreview(got);
      });
    useEffect(() => {
      if (texts.show === undefined) void read();
    }, [scope]);
    return <PreviewPanel options={options} op={op} preview={preview} show={() => void read()} cancel={op.cancel} />;
  }
  return { id: options.id ?? "preview", title: options.title ?? StepTexts.preview, render: (scope) => <Preview scope={scope} /> };
}

// The rows previewed of an input port's table.
export const InputPreviewRows = 25;

// Reads the first rows of the table an input port receives (null: nothing reaches it); the
// table's page cache is given back once they are read.
export function inputRows(port: string, count: number = InputPreviewRows): (scope: WizardScope) => Promise<RowsPreview | null> {
  return async (scope) => {
    const table = await scope.access.inputTable(port);
    if (!table) return null;
    try {
      const n = Math.min(count, await table.cache.rowCount());
      const rows: VariantValue[][] = [];
      for (let r = 0; r < n; ++r) rows.push(await Promise.all(table.columnNames.map((_, c) => table.cache.asVariant(r, c))));
      return { columns: table.columnNames, rows };
    } finally {
      await table.cache.dispose();
    }
  };
}

// The preview panel of an input port's table.
export function inputPreviewStep(options: { id?: string; title?: string; port: string }): WizardStep {
  return previewStep({ id: options.id, title: options.title, read: inputRows(options.port), texts: { absent: StepTexts.noInput(options.port) } });
}

// The variables an input port receives, with their values.
export function variablesStep(options: { id?: string; title?: string; port?: string } = {}): WizardStep {
  const port = options.port ?? "ControlVariables";
  function Variables({ scope }: { scope: WizardScope }) {
    const variables = useRead(() => scope.access.inputVariables(port), [scope]);
    return (
      <Reading state={variables}>
        {(list: OutputVariable[] | null) =>
          !list || list.length === 0 ? (
            <NonIdealState icon="variable" description={list ? StepTexts.noVariables : StepTexts.noInput(port)} />
          ) : (
            <HTMLTable compact bordered className="wizard-variables">
              <tbody>
                {list.map((v) => (
                  <tr key={v.name}>
                    <th>{v.name}</th>
                    <td className={v.value === null ? "prop-readonly" : undefined}>{v.value ?? StepTexts.nullValue}</td>
                  </tr>
                ))}
              </tbody>
            </HTMLTable>
          )
        }
      </Reading>
    );
  }
  return { id: options.id ?? "variables", title: options.title ?? StepTexts.variables, render: (scope) => <Variables scope={scope} /> };
}

// The changes the wizard will apply (their captions: never a value, which may be a secret).
export function doneStep(title: string = StepTexts.done): WizardStep {
  function Done({ scope }: { scope: WizardScope }) {
    useSession(scope);
    const changes = scope.session.changes();
    if (changes.length === 0) return <p className="wizard-done">{StepTexts.nothingChanged}</p>;
    return (
      <div className="wizard-done">
        <p>{StepTexts.willApply}</p>
        <ul>
          {changes.map((c, i) => (
            <li key={i}>{c}</li>
          ))}
        </ul>
      </div>
    );
  }
  return { id: "done", title, render: (scope) => <Done scope={scope} /> };
}
