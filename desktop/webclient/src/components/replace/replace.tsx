// The editors of the two replace nodes: "Replace" (a replacement table per column of its input
// "DataSource") and "Replace (variables)" (one per input variable). The step lists the columns
// (or variables) with their replacement method; the chosen one's table is edited below: the
// method, the pairs (the duplicates of the last run marked, a sort on the server), the ordered
// rules, the replacement of other values, case, search precision and output type, and for a
// substitution table the input it comes from (the node's substitution inputs by their GUIDs)
// and which of its columns are the value, the replacement and the information columns.
// Every table changed is written back whole when the wizard is finished.
import { Button, Callout, Checkbox, HTMLSelect, HTMLTable, InputGroup, NonIdealState, Spinner } from "@blueprintjs/core";
import { useEffect, useReducer, useState } from "react";

import type { IQZTuneColumnDef_Proxy } from "../../generated/qz.data.rpc";
import { IQZModelEngineInputPortItems_Proxy, IQZTuneDataSourceEngineInputPort_Proxy } from "../../generated/qz.model.rpc";
import {
  IQZReplaceColumns_Proxy,
  IQZReplaceTable_Proxy,
  IQZReplaceTuneColumnExtension_Proxy,
  IQZReplaceTuneVariableExtension_Proxy,
  IQZReplaceVariables_Proxy,
} from "../../generated/qz.replace.rpc";
import { IQZReplaceColumnsComponentVendor_GUID, IQZReplaceVariablesComponentVendor_GUID } from "../../generated/qz.replace";
import { DataType } from "../../propedit/formats";
import type { ObjectProxy, ProxyClass, ProxyState } from "../../rpc/proxy";
import { MoveButtons, doneStep, moved } from "../../wizards/steps";
import type { WizardScope, WizardStep, WizardVendor } from "../../wizards/wizard";
import { NullableText, addNodeInput, enumCaptions, keptStepState, nodeComponent, useAsync } from "../shared";
import {
  NullGuid,
  type ReplacePair,
  type ReplaceRule,
  type ReplaceTableState,
  ReplaceMode,
  ReplaceModeCaptions,
  RuleType,
  RuleTypeCaptions,
  duplicateRows,
  readReplaceTable,
  readSnapshot,
  restoreSnapshot,
  writeReplaceTable,
} from "./replace_table";

export const ReplaceColumnsVendorGuid = IQZReplaceColumnsComponentVendor_GUID;
export const ReplaceVariablesVendorGuid = IQZReplaceVariablesComponentVendor_GUID;

export const ReplaceTexts = {
  columns: "Replacements",
  variables: "Replacements",
  column: "Column",
  variable: "Variable",
  method: "Replacement method",
  pairs: "Value pairs",
  value: "Value",
  replaceBy: "Replacement",
  rules: "Regular expressions",
  expression: "Regular expression",
  ruleType: "Replacement type",
  other: "Other values",
  replaceOther: "Replace other values",
  otherRegex: "Through a regular expression",
  otherValue: "Replacement for other values",
  caseSensitive: "Case sensitive",
  precision: "Search precision",
  outputType: "Output data type",
  sameType: "(the input's type)",
  source: "Substitution table",
  usage: "Use",
  noSource: "(none)",
  noSources: "The node has no substitution table input",
  addSource: "Add a substitution table input",
  sourceAdded: "A substitution table input was added: link it on the canvas, then choose it here",
  sort: "Sort",
  sortKept: "The pairs are sorted when the wizard is finished",
  duplicate: "Duplicate value in the replacement table",
  add: "Add",
  remove: "Remove",
  nothing: "Nothing reaches the input: link it and run its source",
  noNode: "The node is not a replace node",
  notPrecise: (text: string) => `"${text}" is not a valid floating point value`,
} as const;

// One column or variable and its table.
export interface ReplaceTarget {
  readonly name: string;
  // The data type of the table's keys: the column's type, Variant for a variable.
  readonly dataType: number;
  readonly table: IQZReplaceTable_Proxy;
}

// Whether a table's rules and the regular expression for other values take part: only for
// keys of text (String, Variant; None while the type is not known yet).
export function rulesApply(dataType: number): boolean {
  return dataType === DataType.String || dataType === DataType.Variant || dataType === DataType.None;
}

// Whether the regular expression for other values is shown: where it takes part, and wherever
// the table holds it checked (so that a stored setting can be seen and cleared).
export function otherRegexShown(dataType: number, checked: boolean): boolean {
  return checked || rulesApply(dataType);
}

// A substitution input: its GUID (ReplaceSourceGuids), its caption and its columns with the
// usage that marks them (the value column, the replacement column, information columns).
export interface ReplaceSource {
  readonly guid: string;
  readonly caption: string;
  readonly columns: readonly SourceColumn[];
}

export interface SourceColumn {
  readonly name: string;
  readonly usage: number;
  readonly def: IQZTuneColumnDef_Proxy;
}

// The usage types that mark a substitution table's columns (TQZUsageType by ordinal), with
// their captions.
export const SourceUsage = { None: 0, Value: 3, Replacement: 4, Information: 6 } as const;
export const SourceUsageCaptions: readonly (readonly [number, string])[] = [
  [SourceUsage.None, "(not used)"],
  [SourceUsage.Value, "Value column"],
  [SourceUsage.Replacement, "Replacement column"],
  [SourceUsage.Information, "Information column"],
];

type Proxy<P> = ProxyClass & (new (state: ProxyState) => P);

async function engineAs<P extends ObjectProxy>(scope: WizardScope, cls: Proxy<P>): Promise<P | null> {
  const component = await nodeComponent(scope);
  const engine = component ? await component.get_Engine() : null;
  return engine ? engine.$queryInterface(cls) : null;
}

export async function columnTargets(scope: WizardScope): Promise<ReplaceTarget[]> {
  const engine = await engineAs(scope, IQZReplaceColumns_Proxy);
  if (!engine) throw new Error(ReplaceTexts.noNode);
  const defs = await engine.get_ColumnDefs();
  const found: ReplaceTarget[] = [];
  const count = defs ? await defs.get_Count() : 0;
  for (let i = 0; i < count; ++i) {
    const def = await defs!.getItem(i);
    const ext = def ? await def.get_Extension() : null;
    const replace = ext ? await ext.$queryInterface(IQZReplaceTuneColumnExtension_Proxy) : null;
    const table = replace ? await replace.get_ReplaceTable() : null;
    if (def && table) found.push({ name: await def.get_Name(), dataType: await def.get_DataType(), table });
  }
  return found;
}

export async function variableTargets(scope: WizardScope): Promise<ReplaceTarget[]> {
  const engine = await engineAs(scope, IQZReplaceVariables_Proxy);
  if (!engine) throw new Error(ReplaceTexts.noNode);
  const variables = await engine.get_Variables();
  const found: ReplaceTarget[] = [];
  const count = variables ? await variables.get_Count() : 0;
  for (let i = 0; i < count; ++i) {
    const v = await variables!.getItem(i);
    const ext = v ? await v.get_Extension() : null;
    const replace = ext ? await ext.$queryInterface(IQZReplaceTuneVariableExtension_Proxy) : null;
    const table = replace ? await replace.get_ReplaceTable() : null;
    // A variable's table keys (and results) are always variants, whatever the variable's type.
    if (v && table) found.push({ name: await v.get_Name(), dataType: DataType.Variant, table });
  }
  return found;
}

// The substitution inputs of a "Replace" node, by their GUIDs and the ports' captions.
export async function replaceSources(scope: WizardScope): Promise<ReplaceSource[]> {
  const engine = await engineAs(scope, IQZReplaceColumns_Proxy);
  if (!engine) return [];
  const count = await engine.get_ReplaceSourcesCount();
  const ports = await engine.get_InputPorts();
  const items = ports ? await ports.$queryInterface(IQZModelEngineInputPortItems_Proxy) : null;
  const found: ReplaceSource[] = [];
  for (let i = 0; i < count; ++i) {
    const guid = await engine.ReplaceSourceGuids(i);
    const item = items ? await items.FindItemByGuid(guid) : null;
    const caption = item ? (await item.get_DisplayName()) || (await item.get_Name()) : guid;
    const port = item ? await item.get_Port() : null;
    const tuned = port ? await port.$queryInterface(IQZTuneDataSourceEngineInputPort_Proxy) : null;
    const defs = tuned ? await tuned.get_TuneColumnDefs() : null;
    const columns: SourceColumn[] = [];
    const n = defs ? await defs.get_Count() : 0;
    for (let c = 0; c < n; ++c) {
      const def = await defs!.getItem(c);
      if (def) columns.push({ name: await def.get_Name(), usage: await def.get_UsageType(), def });
    }
    found.push({ guid, caption, columns });
  }
  return found;
}

export { moved };

// The name of the first substitution input's definition (a multiple port: each one added is
// "ReplaceDataSource", "ReplaceDataSource_2" ...).
export const SubstitutionPortDef = "ReplaceDataSource";

// Adds a substitution-table input to the node (an undo point of its own).
export async function addSubstitutionInput(scope: WizardScope): Promise<void> {
  await addNodeInput(scope, SubstitutionPortDef, ReplaceTexts.noNode);
}

function sameGuid(a: string, b: string): boolean {
  return a.toUpperCase() === b.toUpperCase();
}

// The table editor of one column or variable.
function TableEditor(props: {
  state: ReplaceTableState;
  // The keys' data type.
  dataType: number;
  sources: readonly ReplaceSource[] | null;
  dataTypes: readonly string[];
  change(next: ReplaceTableState): void;
  // The usage of a substitution table's column as the step holds it.
  usageOf(source: ReplaceSource, column: SourceColumn): number;
  changeUsage(source: ReplaceSource, column: SourceColumn, usage: number): void;
  // Adds a substitution input to the node (true once added).
  addSource(): void;
  sourceAdded: boolean;
}) {
  const { state, sources, change } = props;
  const [precisionText, setPrecisionText] = useState<string | null>(null);
  const marked = duplicateRows(state);
  const setPair = (i: number, pair: Partial<ReplacePair>) => change({ ...state, duplicates: [], pairs: state.pairs.map((p, k) => (k === i ? { ...p, ...pair } : p)) });
  const setRule = (i: number, rule: Partial<ReplaceRule>) => change({ ...state, rules: state.rules.map((r, k) => (k === i ? { ...r, ...rule } : r)) });
  const modes = sources === null ? ReplaceModeCaptions.slice(0, 2) : ReplaceModeCaptions;
  return (
    <div className="replace-table">
      <label className="bp6-label replace-field">
        {ReplaceTexts.method}
        <HTMLSelect
          aria-label={ReplaceTexts.method}
          value={String(state.mode)}
          onChange={(e) => change({ ...state, mode: Number(e.currentTarget.value) })}
          options={modes.map((c, i) => ({ value: String(i), label: c }))}
        />
      </label>
      {state.mode === ReplaceMode.Table && (
        <>
          <h6 className="bp6-heading">{ReplaceTexts.pairs}</h6>
          <HTMLTable compact bordered className="replace-pairs">
            <thead>
              <tr>
                <th>{ReplaceTexts.value}</th>
                <th>{ReplaceTexts.replaceBy}</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {state.pairs.map((p, i) => (
                <tr key={i} className={marked.has(i) ? "replace-duplicate" : undefined} title={marked.has(i) ? ReplaceTexts.duplicate : undefined}>
                  <td>
                    <NullableText label={`${ReplaceTexts.value} ${i + 1}`} value={p.value} change={(v) => setPair(i, { value: v })} />
                  </td>
                  <td>
                    <NullableText label={`${ReplaceTexts.replaceBy} ${i + 1}`} value={p.replaceBy} change={(v) => setPair(i, { replaceBy: v })} />
                  </td>
                  <td>
                    <Button
                      size="small"
                      variant="minimal"
                      icon="cross"
                      aria-label={`${ReplaceTexts.remove} ${ReplaceTexts.value} ${i + 1}`}
                      onClick={() => change({ ...state, duplicates: [], pairs: state.pairs.filter((_, k) => k !== i) })}
                    />
                  </td>
                </tr>
              ))}
            </tbody>
          </HTMLTable>
          <div className="replace-bar">
            <Button size="small" icon="add" text={ReplaceTexts.add} aria-label={`${ReplaceTexts.add} ${ReplaceTexts.value}`} onClick={() => change({ ...state, pairs: [...state.pairs, { value: "", replaceBy: "" }] })} />
            <Button size="small" icon="sort" text={ReplaceTexts.sort} disabled={state.sort} onClick={() => change({ ...state, sort: true, duplicates: [] })} />
            {state.sort && <span className="replace-note">{ReplaceTexts.sortKept}</span>}
          </div>
          {marked.size > 0 && (
            <Callout intent="warning" className="replace-duplicates">
              {ReplaceTexts.duplicate}
            </Callout>
          )}
{rulesApply(props.dataType) && (
<>
          <h6 className="bp6-heading">{ReplaceTexts.rules}</h6>
          <HTMLTable compact bordered className="replace-rules">
            <thead>
              <tr>
                <th>{ReplaceTexts.expression}</th>
                <th>{ReplaceTexts.replaceBy}</th>
                <th>{ReplaceTexts.ruleType}</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {state.rules.map((r, i) => (
                <tr key={i}>
                  <td>
                    <InputGroup size="small" aria-label={`${ReplaceTexts.expression} ${i + 1}`} value={r.expression} onValueChange={(v) => setRule(i, { expression: v })} />
                  </td>
                  <td>
                    <InputGroup size="small" aria-label={`${ReplaceTexts.rules} ${ReplaceTexts.replaceBy} ${i + 1}`} value={r.replacement} onValueChange={(v) => setRule(i, { replacement: v })} />
                  </td>
                  <td>
                    <HTMLSelect
                      aria-label={`${ReplaceTexts.ruleType} ${i + 1}`}
                      value={String(r.type)}
                      onChange={(e) => setRule(i, { type: Number(e.currentTarget.value) })}
                      options={RuleTypeCaptions.map((c, k) => ({ value: String(k), label: c }))}
                    />
                  </td>
                  <td className="replace-rule-actions">
                    <MoveButtons index={i} count={state.rules.length} move={(from, to) => change({ ...state, rules: moved(state.rules, from, to) })} />
                    <Button
                      size="small"
                      variant="minimal"
                      icon="cross"
                      aria-label={`${ReplaceTexts.remove} ${ReplaceTexts.expression} ${i + 1}`}
                      onClick={() => change({ ...state, rules: state.rules.filter((_, k) => k !== i) })}
                    />
                  </td>
                </tr>
              ))}
            </tbody>
          </HTMLTable>
          <div className="replace-bar">
            <Button
              size="small"
              icon="add"
              text={ReplaceTexts.add}
              aria-label={`${ReplaceTexts.add} ${ReplaceTexts.expression}`}
              onClick={() => change({ ...state, rules: [...state.rules, { expression: "", replacement: "", type: RuleType.Expression }] })}
            />
          </div>
</>
)}
        </>
      )}
      {state.mode === ReplaceMode.Source && (
        <>
          {sources && sources.length > 0 ? (
            <label className="bp6-label replace-field">
              {ReplaceTexts.source}
              <HTMLSelect
                aria-label={ReplaceTexts.source}
                value={sources.find((s) => sameGuid(s.guid, state.source))?.guid ?? ""}
                onChange={(e) => change({ ...state, source: e.currentTarget.value || NullGuid })}
                options={[{ value: "", label: ReplaceTexts.noSource }, ...sources.map((s) => ({ value: s.guid, label: s.caption }))]}
              />
            </label>
          ) : (
            <p className="replace-note">{ReplaceTexts.noSources}</p>
          )}
          <div className="replace-bar">
            <Button size="small" icon="add" text={ReplaceTexts.addSource} disabled={props.sourceAdded} onClick={props.addSource} />
            {props.sourceAdded && <span className="replace-note">{ReplaceTexts.sourceAdded}</span>}
          </div>
        </>
      )}
      {state.mode === ReplaceMode.Source &&
        (() => {
          const source = sources?.find((s) => sameGuid(s.guid, state.source));
          if (!source) return null;
          return (
            <HTMLTable compact bordered className="replace-source-columns">
              <thead>
                <tr>
                  <th>{ReplaceTexts.column}</th>
                  <th>{ReplaceTexts.usage}</th>
                </tr>
              </thead>
              <tbody>
                {source.columns.map((c) => {
                  const usage = props.usageOf(source, c);
                  const known = SourceUsageCaptions.some(([u]) => u === usage);
                  return (
                    <tr key={c.name}>
                      <td>{c.name}</td>
                      <td>
                        <HTMLSelect
                          aria-label={`${ReplaceTexts.usage} ${c.name}`}
                          value={String(usage)}
                          onChange={(e) => props.changeUsage(source, c, Number(e.currentTarget.value))}
                          options={[...(known ? [] : [{ value: String(usage), label: String(usage) }]), ...SourceUsageCaptions.map(([u, label]) => ({ value: String(u), label }))]}
                        />
                      </td>
                    </tr>
                  );
                })}
              </tbody>
            </HTMLTable>
          );
        })()}
      {state.mode !== ReplaceMode.None && (
        <>
          <h6 className="bp6-heading">{ReplaceTexts.other}</h6>
          <Checkbox label={ReplaceTexts.replaceOther} checked={state.replaceOther} onChange={(e) => change({ ...state, replaceOther: e.currentTarget.checked })} />
          {state.replaceOther && (
            <>
              {otherRegexShown(props.dataType, state.replaceOtherRegex) && (
                <Checkbox label={ReplaceTexts.otherRegex} checked={state.replaceOtherRegex} onChange={(e) => change({ ...state, replaceOtherRegex: e.currentTarget.checked })} />
              )}
              <label className="bp6-label replace-field">
                {ReplaceTexts.otherValue}
                <NullableText label={ReplaceTexts.otherValue} value={state.other} change={(v) => change({ ...state, other: v })} />
              </label>
            </>
          )}
          <Checkbox label={ReplaceTexts.caseSensitive} checked={state.caseSensitive} onChange={(e) => change({ ...state, caseSensitive: e.currentTarget.checked, duplicates: [] })} />
          <label className="bp6-label replace-field">
            {ReplaceTexts.precision}
            <InputGroup
              size="small"
              aria-label={ReplaceTexts.precision}
              value={precisionText ?? String(state.precision)}
              onValueChange={(v) => {
                setPrecisionText(v);
                const n = Number(v.trim().replace(",", "."));
                if (v.trim() !== "" && Number.isFinite(n)) change({ ...state, precision: n });
              }}
              intent={precisionText !== null && !Number.isFinite(Number(precisionText.trim().replace(",", "."))) ? "danger" : "none"}
            />
          </label>
          <label className="bp6-label replace-field">
            {ReplaceTexts.outputType}
            <HTMLSelect
              aria-label={ReplaceTexts.outputType}
              value={String(state.outputType)}
              onChange={(e) => change({ ...state, outputType: Number(e.currentTarget.value) })}
              options={props.dataTypes.map((c, i) => ({ value: String(i), label: i === 0 ? ReplaceTexts.sameType : c }))}
            />
          </label>
        </>
      )}
    </div>
  );
}

// The captions of TQZDataType, by ordinal.
const DataTypeCaptions: readonly string[] = ["None", "Boolean", "Date and time", "Float", "Integer", "String", "Variant"];

function dataTypeCaptions(scope: WizardScope): Promise<readonly string[]> {
  return enumCaptions(scope, "QZ_Types.TQZDataType", DataTypeCaptions);
}

interface KeptEdits {
  chosen: number;
  edited: Record<number, ReplaceTableState>;
  usages: Record<string, Record<string, number>>;
  sourceAdded: boolean;
}
// The edits a step of the open wizard keeps (none once the session keeps no change).
function keptEdits(scope: WizardScope, id: string): KeptEdits {
  return keptStepState(scope, id, () => ({ chosen: 0, edited: {}, usages: {}, sourceAdded: false }));
}

// The step of a replace node: its columns (or variables), the chosen one's table.
function replaceStep(options: { id: string; title: string; what: string; targets(scope: WizardScope): Promise<ReplaceTarget[]>; sources?(scope: WizardScope): Promise<ReplaceSource[]> }): WizardStep {
  function Replacements({ scope }: { scope: WizardScope }) {
    const read = useAsync(async () => {
      const targets = await options.targets(scope);
      const states = await Promise.all(targets.map((t) => readReplaceTable(t.table)));
      const sources = options.sources ? await options.sources(scope) : null;
      return { targets, states, sources, dataTypes: await dataTypeCaptions(scope) };
    }, [scope]);
    const [, heard] = useReducer((x: number) => x + 1, 0);
    useEffect(() => scope.session.subscribe(() => heard()), [scope.session]);
    // What the step kept, found again when it is shown again (while the changes are kept).
    const kept = keptEdits(scope, options.id);
    const [edited, setEditedState] = useState<Record<number, ReplaceTableState>>(kept.edited);
    const [usages, setUsagesState] = useState<Record<string, Record<string, number>>>(kept.usages);
    const [sourceAdded, setSourceAddedState] = useState(kept.sourceAdded);
    const setEdited = (f: (all: Record<number, ReplaceTableState>) => Record<number, ReplaceTableState>) =>
      setEditedState((all) => (kept.edited = f(all)));
    const setUsages = (f: (all: Record<string, Record<string, number>>) => Record<string, Record<string, number>>) =>
      setUsagesState((all) => (kept.usages = f(all)));
    const setSourceAdded = (v: boolean) => setSourceAddedState((kept.sourceAdded = v));
    // A port is added at once (outside the wizard's configuring bracket, as the canvas adds
    // nodes), with an undo point of its own.
    const addSource = () => {
      setSourceAdded(true);
      addSubstitutionInput(scope).catch((e: unknown) => {
        setSourceAdded(false);
        scope.onError(e);
      });
    };
    const [chosen, setChosenState] = useState(kept.chosen);
    const setChosen = (i: number) => setChosenState((kept.chosen = i));
    if (read.loading) return <Spinner size={24} />;
    if (read.error !== undefined) return <Callout intent="danger">{read.error}</Callout>;
    const { targets, states, sources, dataTypes } = read.value!;
    if (targets.length === 0) return <NonIdealState icon="th-disconnect" description={ReplaceTexts.nothing} />;
    const stateOf = (i: number) => edited[i] ?? states[i]!;
    const current = Math.min(chosen, targets.length - 1);
    const key = (i: number) => `replace:${options.id}:${targets[i]!.name}`;
    const change = (i: number, next: ReplaceTableState) => {
      setEdited((all) => ({ ...all, [i]: next }));
      const target = targets[i]!;
      scope.session.keepChange(
        key(i),
        `${options.what} ${target.name}`,
        () => writeReplaceTable(target.table, next),
        async () => {
          const before = await readSnapshot(target.table);
          return () => restoreSnapshot(target.table, before);
        },
      );
    };
    const usageOf = (source: ReplaceSource, column: SourceColumn) => usages[source.guid]?.[column.name] ?? column.usage;
    const changeUsage = (source: ReplaceSource, column: SourceColumn, usage: number) => {
      const next = { ...(usages[source.guid] ?? {}), [column.name]: usage };
      setUsages((all) => ({ ...all, [source.guid]: next }));
      scope.session.keepChange(`replace-source:${source.guid}`, source.caption, async () => {
        for (const c of source.columns) {
          const wanted = next[c.name];
          if (wanted !== undefined && wanted !== c.usage) await c.def.set_UsageType(wanted);
        }
      });
    };
    const refusal = scope.session.refusal(key(current));
    return (
      <div className="replace-step">
        <HTMLTable compact bordered interactive className="replace-targets">
          <thead>
            <tr>
              <th>{options.what}</th>
              <th>{ReplaceTexts.method}</th>
            </tr>
          </thead>
          <tbody>
            {targets.map((t, i) => (
              <tr key={t.name} className={i === current ? "replace-chosen" : undefined} onClick={() => setChosen(i)}>
                <td>{t.name}</td>
                <td>{ReplaceModeCaptions[stateOf(i).mode] ?? ""}</td>
              </tr>
            ))}
          </tbody>
        </HTMLTable>
        <section className="replace-chosen-table" aria-label={`${options.what} ${targets[current]!.name}`}>
          <h5 className="bp6-heading">{targets[current]!.name}</h5>
          <TableEditor
            key={current}
            state={stateOf(current)}
            dataType={targets[current]!.dataType}
            sources={sources}
            dataTypes={dataTypes}
            change={(next) => change(current, next)}
            usageOf={usageOf}
            changeUsage={changeUsage}
            addSource={addSource}
            sourceAdded={sourceAdded}
          />
          {refusal && <div className="inspector-error">{refusal}</div>}
        </section>
      </div>
    );
  }
  return { id: options.id, title: options.title, render: (scope) => <Replacements scope={scope} /> };
}

export const ReplaceColumnsWizard: WizardVendor = {
  activateInputs: true,
  steps: () => [replaceStep({ id: "replace-columns", title: ReplaceTexts.columns, what: ReplaceTexts.column, targets: columnTargets, sources: replaceSources }), doneStep()],
};

export const ReplaceVariablesWizard: WizardVendor = {
  activateInputs: true,
  steps: () => [replaceStep({ id: "replace-variables", title: ReplaceTexts.variables, what: ReplaceTexts.variable, targets: variableTargets }), doneStep()],
};
