// The columns step of the editors whose nodes take some columns of their input as used (the
// strata of a stratified sample, the first of them the biased sample's column): a check box
// per column of the node's tuned input. Each change is kept as the column's usage, written at
// Finish, or at once where a live reading asks for it (Cancel then gives the column its usage
// back).
import { Callout, Checkbox, HTMLTable, NonIdealState, Spinner } from "@blueprintjs/core";
import { useEffect, useReducer, useState } from "react";

import { IQZTuneColumnDefExtension_Proxy, type IQZTuneColumnDefs_Proxy } from "../generated/qz.data.rpc";
import type { WizardScope, WizardStep } from "../wizards/wizard";
import { keptStepState, useAsync } from "./shared";
import { type TunedColumn, tunedColumns } from "./tuned_columns";

// The usages of such a column (TQZUsageType by ordinal): unspecified or used.
export const UsedColumnUsage = { None: 0, Used: 3 } as const;

export interface UsedColumnsTexts {
  readonly title: string;
  readonly column: string;
  readonly used: string;
  readonly nothing: string;
}

// The kept change of a column's usage: written only when it differs from the column's, and
// restorable to what the column has when it is written before Finish.
export function keepColumnUsage(scope: WizardScope, key: string, caption: string, column: TunedColumn<unknown>, used: boolean): number {
  const usage = used ? UsedColumnUsage.Used : UsedColumnUsage.None;
  scope.session.keepChange(
    key,
    caption,
    async () => {
      if (usage !== column.usage) await column.def.set_UsageType(usage);
    },
    async () => {
      const before = await column.def.get_UsageType();
      return async () => void (await column.def.set_UsageType(before));
    },
  );
  return usage;
}

// id: the step's; prefix: that of its kept changes' keys ("<prefix>:<column>"); defs: the
// column settings of the node's tuned input.
export function usedColumnsStep(options: { id: string; prefix: string; texts: UsedColumnsTexts; defs: (scope: WizardScope) => Promise<IQZTuneColumnDefs_Proxy | null> }): WizardStep {
  const { id, prefix, texts } = options;
  function Columns({ scope }: { scope: WizardScope }) {
    const read = useAsync(async () => tunedColumns(await options.defs(scope), IQZTuneColumnDefExtension_Proxy), [scope]);
    const [, heard] = useReducer((x: number) => x + 1, 0);
    useEffect(() => scope.session.subscribe(() => heard()), [scope.session]);
    const kept = keptStepState(scope, id, () => ({ usages: {} as Record<string, number> }));
    const [usages, setUsages] = useState(kept.usages);
    if (read.loading) return <Spinner size={24} />;
    if (read.error !== undefined) return <Callout intent="danger">{read.error}</Callout>;
    const columns = read.value!;
    if (columns.length === 0) return <NonIdealState icon="th-disconnect" description={texts.nothing} />;
    const key = (c: TunedColumn<unknown>) => `${prefix}:${c.name}`;
    const choose = (c: TunedColumn<unknown>, used: boolean) => {
      const usage = keepColumnUsage(scope, key(c), `${texts.column} ${c.caption}`, c, used);
      setUsages((all) => (kept.usages = { ...all, [c.name]: usage }));
    };
    return (
      <HTMLTable compact bordered className="used-columns">
        <thead>
          <tr>
            <th>{texts.column}</th>
            <th>{texts.used}</th>
          </tr>
        </thead>
        <tbody>
          {columns.map((c) => (
            <tr key={c.name} data-column={c.name}>
              <td>{c.caption}</td>
              <td>
                <Checkbox aria-label={`${texts.used} ${c.caption}`} checked={(usages[c.name] ?? c.usage) === UsedColumnUsage.Used} onChange={(e) => choose(c, e.currentTarget.checked)} />
                {scope.session.refusal(key(c)) && <div className="inspector-error">{scope.session.refusal(key(c))}</div>}
              </td>
            </tr>
          ))}
        </tbody>
      </HTMLTable>
    );
  }
  return { id, title: texts.title, render: (scope) => <Columns scope={scope} /> };
}
