// The sort node's editor ("Sort"): the keys (a column of the input each, its direction and
// whether strings compare with case, in their order of precedence), then the keyed sort's row
// buffer and the locale rule. The keys are written back whole when the wizard is finished; the
// server's refusal of a key (a name it does not take) shows under the keys, of a buffer setting
// under its field. A preview step writes the kept settings first (the session's applyThen), runs
// the input's source again and shows the input's first rows in the order they give.
import { Button, Callout, Checkbox, HTMLSelect, HTMLTable, NonIdealState, Spinner } from "@blueprintjs/core";
import { useEffect, useReducer, useState } from "react";

import { IQZSortingComponentVendor_GUID } from "../../generated/qz.sort";
import { IQZSortingEngine_Proxy, IQZSortingPreview_Proxy } from "../../generated/qz.sort.rpc";
import { MoveButtons, doneStep, previewStep, propertiesStep } from "../../wizards/steps";
import type { WizardScope, WizardStep, WizardVendor } from "../../wizards/wizard";
import { settingsObject, settingsPreview, useAsync } from "../shared";
import { type SortPreview, SortPreviewRows, runSortPreview } from "./preview";
import { type SortKey, SortDirectionCaptions, caseApplies, choicesFor, keyMoved, missingColumns, readSortKeys, withKeyAdded, writeSortKeys } from "./sort_keys";

// The sort kind's vendor GUID (IQZSortingComponentVendor).
export const SortingVendorGuid = IQZSortingComponentVendor_GUID;

export const SortingTexts = {
  keys: "Sort keys",
  buffer: "Buffer and locale",
  column: "Column",
  direction: "Direction",
  caseSensitive: "Case sensitive",
  add: "Add a key",
  remove: "Remove",
  noKeys: "No keys: the output keeps the input's order",
  allUsed: "Every column is a key",
  noColumns: "Nothing reaches the input: link it and run its source",
  missing: (names: readonly string[]) => `The input has no column ${names.map((n) => `"${n}"`).join(", ")}`,
  noNode: "The node is not a sort node",
  noCase: "Only texts compare with case",
  preview: "Preview",
  show: "Show the first rows in this order",
  hint: "The preview writes the settings to the node and shows the input's first rows in the order they give.",
  rows: (n: number) => (n === 1 ? "1 row" : `${n} rows`) + (n === SortPreviewRows ? " (the first ones)" : ""),
  empty: "The input has no rows",
} as const;

// The kept settings written, the input's source run again (a change of the settings closes what
// the node reads), then the preview.
export async function sortPreview(scope: WizardScope): Promise<SortPreview> {
  return settingsPreview(scope, IQZSortingPreview_Proxy, SortingTexts.noNode, runSortPreview);
}

export function sortPreviewStep(): WizardStep {
  return previewStep({ id: "sort-preview", title: SortingTexts.preview, prefix: "sorting", texts: SortingTexts, read: sortPreview });
}

async function engineOf(scope: WizardScope): Promise<IQZSortingEngine_Proxy> {
  const engine = await settingsObject(scope, IQZSortingEngine_Proxy);
  if (!engine) throw new Error(SortingTexts.noNode);
  return engine;
}

// The node's columns by name with their data types (its column settings follow the input).
async function nodeColumns(engine: IQZSortingEngine_Proxy): Promise<Map<string, number>> {
  const defs = await engine.get_ColumnDefs();
  const columns = new Map<string, number>();
  const count = defs ? await defs.get_Count() : 0;
  for (let i = 0; i < count; ++i) {
    const def = await defs!.getItem(i);
    if (def) columns.set(await def.get_Name(), await def.get_DataType());
  }
  return columns;
}

// The keys the step kept, by open wizard (found again when the step shows again).
const keptKeys = new WeakMap<WizardScope, readonly SortKey[]>();
const KeysChange = "sorting:keys";

function KeysEditor({ scope }: { scope: WizardScope }) {
  const [, heard] = useReducer((n: number) => n + 1, 0);
  useEffect(() => scope.session.subscribe(() => heard()), [scope.session]);
  const read = useAsync(async () => {
    const engine = await engineOf(scope);
    const list = await engine.get_SortingColumns();
    if (!list) throw new Error(SortingTexts.noNode);
    const types = await nodeColumns(engine);
    return { list, keys: await readSortKeys(list), columns: [...types.keys()], types };
  }, [scope]);
  const [keys, setKeys] = useState<readonly SortKey[] | null>(() => (scope.session.dirty ? (keptKeys.get(scope) ?? null) : null));
  if (read.loading) return <Spinner size={24} />;
  if (read.error !== undefined) return <Callout intent="danger">{read.error}</Callout>;
  const { list, columns, types } = read.value!;
  const shown = keys ?? read.value!.keys;
  const change = (next: readonly SortKey[]) => {
    setKeys(next);
    keptKeys.set(scope, next);
    scope.session.keepChange(KeysChange, SortingTexts.keys, () => writeSortKeys(list, next));
  };
  const set = (i: number, key: Partial<SortKey>) => change(shown.map((k, n) => (n === i ? { ...k, ...key } : k)));
  const missing = missingColumns(shown, columns);
  const refusal = scope.session.refusal(KeysChange);
  if (columns.length === 0 && shown.length === 0) return <NonIdealState icon="th-disconnect" description={SortingTexts.noColumns} />;
  return (
    <div className="sorting-keys">
      {shown.length === 0 ? (
        <p className="sorting-none">{SortingTexts.noKeys}</p>
      ) : (
        <HTMLTable compact bordered className="sorting-grid">
          <thead>
            <tr>
              <th>#</th>
              <th>{SortingTexts.column}</th>
              <th>{SortingTexts.direction}</th>
              <th>{SortingTexts.caseSensitive}</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {shown.map((k, i) => (
              <tr key={i} className={missing.includes(k.column) ? "sorting-missing" : undefined}>
                <td>{i + 1}</td>
                <td>
                  <HTMLSelect
                    aria-label={`${SortingTexts.column} ${i + 1}`}
                    value={k.column}
                    onChange={(e) => set(i, { column: e.currentTarget.value })}
                    options={choicesFor(shown, i, columns)}
                  />
                </td>
                <td>
                  <HTMLSelect
                    aria-label={`${SortingTexts.direction} ${i + 1}`}
                    value={String(k.direction)}
                    onChange={(e) => set(i, { direction: Number(e.currentTarget.value) })}
                    options={SortDirectionCaptions.map((c, d) => ({ value: String(d), label: c }))}
                  />
                </td>
                <td>
                  <Checkbox
                    aria-label={`${SortingTexts.caseSensitive} ${i + 1}`}
                    checked={k.caseSensitive}
                    disabled={!caseApplies(types.get(k.column))}
                    title={caseApplies(types.get(k.column)) ? undefined : SortingTexts.noCase}
                    onChange={(e) => set(i, { caseSensitive: e.currentTarget.checked })}
                  />
                </td>
                <td className="sorting-actions">
                  <MoveButtons index={i} count={shown.length} move={(from, to) => change(keyMoved(shown, from, to))} />
                  <Button size="small" variant="minimal" icon="cross" aria-label={`${SortingTexts.remove} ${i + 1}`} onClick={() => change(shown.filter((_, n) => n !== i))} />
                </td>
              </tr>
            ))}
          </tbody>
        </HTMLTable>
      )}
      <div className="sorting-bar">
        <Button size="small" icon="add" text={SortingTexts.add} disabled={withKeyAdded(shown, columns) === shown} onClick={() => change(withKeyAdded(shown, columns))} />
        {shown.length > 0 && withKeyAdded(shown, columns) === shown && <span className="sorting-note">{SortingTexts.allUsed}</span>}
      </div>
      {missing.length > 0 && (
        <Callout intent="warning" className="sorting-missing-columns">
          {SortingTexts.missing(missing)}
        </Callout>
      )}
      {refusal && <div className="inspector-error">{refusal}</div>}
    </div>
  );
}

export function sortKeysStep(): WizardStep {
  return { id: "sort-keys", title: SortingTexts.keys, render: (scope) => <KeysEditor scope={scope} /> };
}

export const SortingWizard: WizardVendor = {
  activateInputs: true,
  steps: () => [
    sortKeysStep(),
    propertiesStep({
      id: "buffer",
      title: SortingTexts.buffer,
      fields: [{ name: "BufferingType" }, { name: "BufferDepth" }, { name: "LocaleAware" }],
    }),
    sortPreviewStep(),
    doneStep(),
  ],
};
