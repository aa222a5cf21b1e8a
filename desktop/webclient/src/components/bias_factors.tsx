// The factors step of the editors whose nodes draw a biased sample (the sampling and the
// partition node): each unique value of the biased column (the first column marked used) with
// the number of its rows and its factor, which the biased method multiplies the value's share
// by (1.0 unless set). The values, their counts and their factors are those of the column's
// statistics in the node's tuned input, which the node computes when it runs with the biased
// method; until then the step says so and offers to run the node. A factor is any finite
// number (the method takes a value's factor times its rows rounded up, so one of 0 or less
// keeps none of its rows), kept as the value's change and written at Finish (Cancel gives the
// value its factor back when it was written before). A long list is shown in pages of
// ListedValues values, paged by the step's buttons.
import { Button, Callout, HTMLTable, InputGroup, NonIdealState, Spinner } from "@blueprintjs/core";
import { useEffect, useReducer, useState } from "react";

import { IQZStatisticsContainer_Proxy, type IQZTuneColumnDefs_Proxy, type IQZTuneDataSource_Proxy } from "../generated/qz.data.rpc";
import { IQZSamplingUniqueValuesDataExtension_GUID } from "../generated/qz.dataset_engines";
import { IQZSamplingUniqueValuesDataExtension_Proxy, type IQZSamplingUniqueValuesData_Proxy } from "../generated/qz.dataset_engines.rpc";
import type { WizardScope, WizardStep } from "../wizards/wizard";
import { NullTexts, keptStepState, message } from "./shared";
import { UsedColumnUsage } from "./used_columns";

// TQZSamplingMethod's smBiased.
export const BiasedMethod = 4;
// The bits of TQZStatIndicatorTypes: sitUniqueValues, sitUniqueValuesCount.
const UniqueComputed = 1 << 7;
const CountsComputed = 1 << 8;
// The data kind of a column whose values are not counted one by one.
const ContinuousKind = 1;
// The values listed on a page.
export const ListedValues = 500;

export const FactorTexts = {
  title: "Factors",
  value: "Value",
  rows: "Rows",
  factor: "Factor",
  notBiased: 'The factors are used by the biased method only: choose "Biased sampling" as the method.',
  noColumn: "Mark the column of the biased method in the Strata step (the first column marked is the one).",
  uncounted: (column: string) => `The values of ${column} have not been counted yet: run the node with the biased method to count them.`,
  count: "Run the node to count the values",
  counting: "Running the node…",
  empty: (column: string) => `${column} has no values in the input's rows.`,
  continuous: (column: string) =>
    `${column} is a continuous column: the biased method draws the rows by the values of a discrete column, whose values carry the factors. Mark a discrete column in the Strata step instead (a column's kind comes with the input's column).`,
  noFactors: (column: string) => `The values of ${column} carry no factors.`,
  page: (first: number, last: number, total: bigint) => `Values ${first} to ${last} of ${total}`,
  previous: `Previous ${ListedValues} values`,
  next: `Next ${ListedValues} values`,
  invalid: "A factor is a number",
  wrongPage: (first: number, last: number) => `A factor of values ${first} to ${last} is not a number`,
  showPage: (first: number, last: number) => `Show values ${first} to ${last}`,
  wrongColumn: (column: string) => `A factor typed for the values of ${column} is not a number: mark ${column} first in the Strata step to mend it.`,
  column: (column: string) => `The values of ${column}`,
} as const;

// What the node gives the step: its method, its column settings and its tuned input (the
// settings written as the wizard keeps them).
export interface BiasSource {
  method(): Promise<number>;
  columnDefs(): Promise<IQZTuneColumnDefs_Proxy | null>;
  tunedSource(): Promise<IQZTuneDataSource_Proxy | null>;
}

export interface BiasValue {
  readonly index: number;
  // The value as text; null for the null.
  readonly text: string | null;
  // Its rows; null when the statistics hold no counts.
  readonly rows: bigint | null;
  readonly factor: number;
}

export type BiasFactors =
  | { readonly state: "notBiased" }
  | { readonly state: "noColumn" }
  | { readonly state: "uncounted"; readonly column: string }
  | { readonly state: "empty"; readonly column: string }
  | { readonly state: "continuous"; readonly column: string }
  | { readonly state: "noFactors"; readonly column: string }
  // values: those of the page from index first (of total); more: the values after them.
  | { readonly state: "values"; readonly column: string; readonly values: readonly BiasValue[]; readonly first: number; readonly total: bigint; readonly more: bigint; readonly data: IQZSamplingUniqueValuesData_Proxy };

// The biased column's values and factors as the node holds them: the page of ListedValues
// values from index first (the last page when the list has fewer values).
export async function readBiasFactors(source: BiasSource, first = 0): Promise<BiasFactors> {
  if ((await source.method()) !== BiasedMethod) return { state: "notBiased" };
  const defs = await source.columnDefs();
  const count = defs ? await defs.get_Count() : 0;
  let column: { index: number; caption: string; continuous: boolean } | null = null;
  for (let i = 0; i < count && !column; ++i) {
    const def = await defs!.getItem(i);
    if (def && (await def.get_UsageType()) === UsedColumnUsage.Used)
      column = { index: i, caption: (await def.get_DisplayName()) || (await def.get_Name()), continuous: (await def.get_DataKind()) === ContinuousKind };
  }
  if (!column) return { state: "noColumn" };
  // Only a discrete column's values are counted: a continuous one has none to weigh.
  if (column.continuous) return { state: "continuous", column: column.caption };
  const tuned = await source.tunedSource();
  const container = tuned ? await tuned.$queryInterface(IQZStatisticsContainer_Proxy) : null;
  const statistics = container ? await container.get_Statistics() : null;
  const item = statistics && column.index < (await statistics.get_Count()) ? await statistics.getItem(column.index) : null;
  // The indicators computed: the unique values, and their counts.
  const computed = item ? await item.get_Computed() : 0;
  const list = computed & UniqueComputed ? await item!.get_UniqueValues() : null;
  const caption = column.caption;
  if (!list) return { state: "uncounted", column: caption };
  const total = await list.get_Count();
  if (total <= 0n) return { state: "empty", column: caption };
  const extensions = await list.get_Extensions();
  const found = extensions ? await extensions.FindExtension(IQZSamplingUniqueValuesDataExtension_GUID) : null;
  const extension = found?.Result && found.Extension ? await found.Extension.$queryInterface(IQZSamplingUniqueValuesDataExtension_Proxy) : null;
  const data = extension ? await extension.get_Data() : null;
  if (!data) return { state: "noFactors", column: caption };
  const counted = (computed & CountsComputed) !== 0;
  const lastPage = Number((total - 1n) / BigInt(ListedValues)) * ListedValues;
  const from = Math.min(Math.max(0, Math.floor(first / ListedValues) * ListedValues), lastPage);
  const left = total - BigInt(from);
  const listed = left < BigInt(ListedValues) ? Number(left) : ListedValues;
  const values: BiasValue[] = [];
  for (let i = from; i < from + listed; ++i) {
    const at = BigInt(i);
    const isNull = await list.IsNull(at);
    values.push({ index: i, text: isNull ? null : await list.AsString(at), rows: counted ? await list.RefCounts(at) : null, factor: await data.Factors(at) });
  }
  return { state: "values", column: caption, values, first: from, total, more: left - BigInt(listed), data };
}

// A factor as typed: null unless it is a finite number.
export function parseFactor(text: string): number | null {
  if (text.trim() === "") return null;
  const value = Number(text.trim().replace(",", "."));
  return Number.isFinite(value) ? value : null;
}

// The kept change of a value's factor: written only when it differs from the value's, and
// restorable to the factor it has when it is written before Finish. A factor that is not a
// finite number (null) replaces the value's change by one that writes nothing (the step
// holds the wizard while it shows one).
export function keepFactor(scope: WizardScope, key: string, caption: string, data: IQZSamplingUniqueValuesData_Proxy, value: BiasValue, factor: number | null): void {
  const index = BigInt(value.index);
  scope.session.keepChange(
    key,
    caption,
    async () => {
      if (factor !== null && (await data.Factors(index)) !== factor) await data.SetFactor(index, factor);
    },
    async () => {
      const before = await data.Factors(index);
      return async () => void (await data.SetFactor(index, before));
    },
  );
}

const valueText = (v: BiasValue) => v.text ?? NullTexts.nullShown;

// The first values of the pages before and after the one shown (null: none); null for a list
// on one page.
export function pagesAround(found: { readonly first: number; readonly more: bigint }): { previous: number | null; next: number | null } | null {
  if (found.first <= 0 && found.more <= 0n) return null;
  return { previous: found.first > 0 ? Math.max(0, found.first - ListedValues) : null, next: found.more > 0n ? found.first + ListedValues : null };
}

// The factors as typed, by column and value index ("<column>:<index>"; kept while the wizard
// keeps changes).
function typedFactors(scope: WizardScope, id: string): { typed: Record<string, string> } {
  return keptStepState(scope, id, () => ({ typed: {} as Record<string, string> }));
}

// Whether a factor typed in the step is not a finite number.
export function factorsInvalid(scope: WizardScope, id: string): boolean {
  return Object.values(typedFactors(scope, id).typed).some((t) => parseFactor(t) === null);
}

// Another biased column has other values under the same indexes: the typed factors and the
// kept changes are keyed by the column too.
const typedKey = (column: string, v: BiasValue) => `${column}:${v.index}`;
const factorKey = (prefix: string, column: string, v: BiasValue) => `${prefix}:${typedKey(column, v)}`;

// The factors typed that are not numbers and are not in the fields shown: the pages of the
// biased column that hold one (first and last value, from 1), and the other columns that do.
export function wrongElsewhere(found: BiasFactors, typed: Readonly<Record<string, string>>): { pages: { first: number; last: number }[]; columns: string[] } {
  const pages = new Map<number, number>();
  const columns = new Set<string>();
  for (const [key, text] of Object.entries(typed)) {
    if (parseFactor(text) !== null) continue;
    const at = key.lastIndexOf(":");
    const column = key.slice(0, at);
    const index = Number(key.slice(at + 1));
    if (found.state !== "values" || column !== found.column) columns.add(column);
    else if (index < found.first || index >= found.first + found.values.length) {
      const first = Math.floor(index / ListedValues) * ListedValues;
      pages.set(first, Math.min(first + ListedValues, Number(found.total)));
    }
  }
  return {
    pages: [...pages].sort(([a], [b]) => a - b).map(([first, last]) => ({ first: first + 1, last })),
    columns: [...columns].sort(),
  };
}

// The step as it shows what it read: a note, or the values with their rows and factor fields
// (typed: the factors as typed, by typedKey; refusal: the server's text of a value's change;
// page: shows the page of values from index first).
interface ShownProps {
  found: BiasFactors;
  typed: Readonly<Record<string, string>>;
  refusal(v: BiasValue): string | null;
  change(v: BiasValue, text: string): void;
  count(): void;
  page?(first: number): void;
  runError: string | null;
}

// The step holds the wizard while a factor typed is not a number: one not in the fields shown
// is named above them, with a button to its page.
export function FactorsShown(props: ShownProps) {
  const wrong = wrongElsewhere(props.found, props.typed);
  if (wrong.pages.length === 0 && wrong.columns.length === 0) return <ShownBody {...props} />;
  return (
    <>
      <Callout intent="danger" compact className="bias-factors-wrong">
        {wrong.pages.map((p) => (
          <div key={p.first} className="bias-factors-wrong-page">
            {FactorTexts.wrongPage(p.first, p.last)}{" "}
            <Button small minimal text={FactorTexts.showPage(p.first, p.last)} onClick={() => props.page?.(p.first - 1)} />
          </div>
        ))}
        {wrong.columns.map((c) => (
          <div key={c}>{FactorTexts.wrongColumn(c)}</div>
        ))}
      </Callout>
      <ShownBody {...props} />
    </>
  );
}

function ShownBody(props: ShownProps) {
  const { found, typed } = props;
  if (found.state === "notBiased") return <NonIdealState className="bias-factors-note" icon="info-sign" description={FactorTexts.notBiased} />;
  if (found.state === "noColumn") return <NonIdealState className="bias-factors-note" icon="th-disconnect" description={FactorTexts.noColumn} />;
  if (found.state === "empty") return <NonIdealState className="bias-factors-note" icon="th-disconnect" description={FactorTexts.empty(found.column)} />;
  if (found.state === "continuous") return <NonIdealState className="bias-factors-note bias-factors-continuous" icon="info-sign" description={FactorTexts.continuous(found.column)} />;
  if (found.state === "noFactors") return <NonIdealState className="bias-factors-note" icon="warning-sign" description={FactorTexts.noFactors(found.column)} />;
  if (found.state === "uncounted")
    return (
      <NonIdealState
        className="bias-factors-note bias-factors-uncounted"
        icon="th-disconnect"
        description={FactorTexts.uncounted(found.column)}
        action={
          <>
            <Button icon="play" text={FactorTexts.count} onClick={props.count} />
            {props.runError !== null && (
              <Callout intent="danger" className="bias-factors-run-error">
                {props.runError}
              </Callout>
            )}
          </>
        }
      />
    );
  const counted = found.values.some((v) => v.rows !== null);
  const pages = pagesAround(found);
  return (
    <div className="bias-factors-step">
      <HTMLTable compact bordered className="bias-factors" aria-label={FactorTexts.column(found.column)}>
        <thead>
          <tr>
            <th>{FactorTexts.value}</th>
            {counted && <th>{FactorTexts.rows}</th>}
            <th>{FactorTexts.factor}</th>
          </tr>
        </thead>
        <tbody>
          {found.values.map((v) => {
            const text = typed[typedKey(found.column, v)] ?? String(v.factor);
            const invalid = parseFactor(text) === null;
            const refusal = props.refusal(v);
            return (
              <tr key={v.index} data-value={valueText(v)}>
                <td className={v.text === null ? "bias-factors-null" : undefined}>{valueText(v)}</td>
                {counted && <td className="bias-factors-rows">{v.rows === null ? "" : String(v.rows)}</td>}
                <td>
                  <InputGroup size="small" aria-label={`${FactorTexts.factor} ${valueText(v)}`} value={text} intent={invalid ? "danger" : "none"} onValueChange={(t) => props.change(v, t)} />
                  {invalid && <div className="inspector-error">{FactorTexts.invalid}</div>}
                  {refusal && <div className="inspector-error">{refusal}</div>}
                </td>
              </tr>
            );
          })}
        </tbody>
      </HTMLTable>
      {pages && (
        <div className="bias-factors-pages">
          <Button small icon="chevron-left" text={FactorTexts.previous} disabled={pages.previous === null} onClick={() => pages.previous !== null && props.page?.(pages.previous)} />
          <span className="bias-factors-page">{FactorTexts.page(found.first + 1, found.first + found.values.length, found.total)}</span>
          <Button small rightIcon="chevron-right" text={FactorTexts.next} disabled={pages.next === null} onClick={() => pages.next !== null && props.page?.(pages.next)} />
        </div>
      )}
    </div>
  );
}

// id: the step's; prefix: that of its kept changes' keys ("<prefix>:<column>:<value index>"); source:
// the node's method, column settings and tuned input.
export function biasFactorsStep(options: { id: string; prefix: string; source: (scope: WizardScope) => Promise<BiasSource> }): WizardStep {
  const { id, prefix } = options;
  function Factors({ scope }: { scope: WizardScope }) {
    const kept = typedFactors(scope, id);
    const [typed, setTyped] = useState(kept.typed);
    const [round, again] = useReducer((x: number) => x + 1, 0);
    // The first value of the page shown.
    const [first, setFirst] = useState(0);
    const [read, setRead] = useState<{ value?: BiasFactors; error?: string } | null>(null);
    const [running, setRunning] = useState(false);
    // The error of the last run asked for (the values are read again after it all the same).
    const [runError, setRunError] = useState<string | null>(null);
    const [, heard] = useReducer((x: number) => x + 1, 0);
    useEffect(() => scope.session.subscribe(() => heard()), [scope.session]);
    useEffect(() => {
      let alive = true;
      setRead(null);
      // The node answers for the settings as the wizard keeps them (Cancel writes back what
      // they replaced).
      scope.session
        .applyThen(async () => readBiasFactors(await options.source(scope), first), { read: true, restorable: true })
        .then(
          (value) => alive && setRead({ value }),
          (e: unknown) => alive && setRead({ error: message(e) }),
        );
      return () => {
        alive = false;
      };
    }, [scope, round, first]);
    const count = async () => {
      setRunning(true);
      setRunError(null);
      try {
        await scope.session.applyThen(() => scope.access.runNode(), { read: true, restorable: true });
      } catch (e) {
        setRunError(message(e));
      } finally {
        setRunning(false);
        again();
      }
    };
    if (read === null || running) return running ? <NonIdealState icon={<Spinner size={24} />} description={FactorTexts.counting} /> : <Spinner size={24} />;
    if (read.error !== undefined) return <Callout intent="danger">{read.error}</Callout>;
    const found = read.value!;
    const change = (v: BiasValue, text: string) => {
      if (found.state !== "values") return;
      setTyped((all) => (kept.typed = { ...all, [typedKey(found.column, v)]: text }));
      keepFactor(scope, factorKey(prefix, found.column, v), `${FactorTexts.factor} ${valueText(v)}`, found.data, v, parseFactor(text));
    };
    return <FactorsShown found={found} typed={typed} refusal={(v) => (found.state === "values" ? scope.session.refusal(factorKey(prefix, found.column, v)) : null)} change={change} count={() => void count()} page={setFirst} runError={runError} />;
  }
  return { id, title: FactorTexts.title, render: (scope) => <Factors scope={scope} />, held: (scope) => factorsInvalid(scope, id) };
}
