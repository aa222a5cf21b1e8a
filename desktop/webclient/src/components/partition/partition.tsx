// The partition node's editor: the sizes of the training and the test set (each a percentage
// of the input's rows or a row count), whether the test set is drawn first and, then, whether
// it is the rows at the start or the end of the table instead of a sample, and the sampling
// method with what it needs: each set's block size for the random uniform method, the order of
// the sets for the sequence method, whether every stratum keeps a row for the stratified and
// biased methods. The sizes the sets take of the input's rows as the node knows them are shown
// beside. The settings are written through the node's partition settings when the wizard is
// finished; a size the server refuses keeps the wizard open with the server's text. A columns
// step marks the columns that define the strata (the first of them the biased method's
// column), a factors step gives each value of that column its factor for the biased method
// (components/bias_factors.tsx, shared with the sampling editor), and a step holds the node's
// seed.
import { Callout, Checkbox, HTMLSelect, HTMLTable, NonIdealState, NumericInput, Spinner } from "@blueprintjs/core";
import { useEffect, useReducer, useState } from "react";

import type { IQZPartition_Proxy } from "../../generated/qz.dataset_engines.rpc";
import { IQZPartitionComponentVendor_GUID } from "../../generated/qz.partition";
import { IQZPartitionEngine_Proxy } from "../../generated/qz.partition.rpc";
import { doneStep } from "../../wizards/steps";
import type { WizardScope, WizardStep, WizardVendor } from "../../wizards/wizard";
import { biasFactorsStep } from "../bias_factors";
import { RandomFields, groupPropertiesStep, nodeComponent, useAsync } from "../shared";
import { usedColumnsStep } from "../used_columns";

export const PartitionVendorGuid = IQZPartitionComponentVendor_GUID;

// TQZDataSourceType, TQZSamplingType, TQZTestPriorityPosition, TQZPartitionType ordinals.
export const Teach = 0;
export const Test = 1;
export const Absolute = 0;
export const Relative = 1;
export const PositionDefault = 0;
// TQZSamplingMethod ordinals.
export const MethodRandomUniform = 1;
export const MethodStratified = 2;
export const MethodSequence = 3;
export const MethodBiased = 4;

// The captions the server registers ("Sampling Method", "Test Set Priority").
export const MethodCaptions = ["Random", "Random uniform", "Stratified", "Sequence", "Biased sampling"] as const;
export const PositionCaptions = ["Defined by algorithm", "Start of set", "End of set"] as const;
// TQZPartitionOrder by ordinal: the sets from the start of the table on.
export const OrderCaptions = [
  "Training, test, unused",
  "Test, training, unused",
  "Training, unused, test",
  "Test, unused, training",
  "Unused, training, test",
  "Unused, test, training",
] as const;

export const PartitionTexts = {
  title: "Sets",
  set: "Set",
  size: "Size",
  unit: "Given as",
  percent: "Percentage of the rows",
  rows: "Row count",
  teach: "Training set",
  test: "Test set",
  other: "Unused rows",
  takes: "Rows",
  priority: "Test set first",
  position: "Test set",
  method: "Sampling method",
  blocks: "Blocks",
  block: "block",
  order: "Order of the sets",
  complete: "Every stratum keeps a row",
  strata: "Strata",
  column: "Column",
  used: "Defines the strata",
  nothing: "Nothing reaches the input: link it and run its source",
  random: "Random numbers",
  unknownRows: "The input's rows are not known yet: run its source to see the sizes",
  noNode: "The node is not a partition node",
} as const;

export interface SetSize {
  readonly type: number; // Absolute or Relative
  readonly value: number; // a row count or a percentage
}

export interface PartitionState {
  readonly sets: readonly [SetSize, SetSize]; // Teach, Test
  readonly priority: boolean;
  readonly position: number;
  readonly method: number;
  readonly groups: readonly [SetSize, SetSize]; // each set's block size (random uniform)
  readonly order: number; // the sets' order (sequence)
  readonly complete: boolean; // every stratum keeps a row (stratified, biased)
}

// What the sets take of rowCount rows (-1: unknown), as the server reckons them.
export interface PartitionSizes {
  readonly rowCount: bigint;
  readonly teach: bigint;
  readonly test: bigint;
  readonly other: bigint;
}

async function partitionEngine(scope: WizardScope): Promise<IQZPartitionEngine_Proxy | null> {
  const component = await nodeComponent(scope);
  const engine = component ? await component.get_Engine() : null;
  return engine ? await engine.$queryInterface(IQZPartitionEngine_Proxy) : null;
}

export async function partitionOf(scope: WizardScope): Promise<IQZPartition_Proxy> {
  const partition = await partitionEngine(scope);
  const settings = partition ? await partition.get_Partition() : null;
  if (!settings) throw new Error(PartitionTexts.noNode);
  return settings;
}

export async function readPartition(p: IQZPartition_Proxy): Promise<PartitionState> {
  const set = async (k: number): Promise<SetSize> => ({ type: await p.SamplingType(k), value: await p.SamplingRecordCount(k) });
  const group = async (k: number): Promise<SetSize> => ({ type: await p.GroupSamplingType(k), value: await p.GroupSize(k) });
  return {
    sets: [await set(Teach), await set(Test)],
    priority: await p.get_TestPriority(),
    position: await p.get_TestPriorityPosition(),
    method: await p.get_PartitionMethod(),
    groups: [await group(Teach), await group(Test)],
    order: await p.get_PartitionOrder(),
    complete: await p.get_CompleteUniqueValues(),
  };
}

export async function readSizes(p: IQZPartition_Proxy): Promise<PartitionSizes> {
  const rowCount = await p.get_RowCount();
  return { rowCount, teach: await p.PartitionSize(0), test: await p.PartitionSize(1), other: await p.PartitionSize(2) };
}

// Writes the state: a percentage through SetDataSetPercent, a row count through SetDataSetSize
// (both checked by the server), then the priority, its position, the method and what that
// method uses: the block sizes (random uniform), the order (sequence) or whether every stratum
// keeps a row (stratified, biased).
export async function writePartition(p: IQZPartition_Proxy, state: PartitionState): Promise<void> {
  for (const k of [Teach, Test]) {
    const size = state.sets[k]!;
    if (size.type === Relative) await p.SetDataSetPercent(k, size.value);
    else await p.SetDataSetSize(k, BigInt(Math.round(size.value)));
  }
  await p.set_TestPriority(state.priority);
  await p.set_TestPriorityPosition(state.priority ? state.position : PositionDefault);
  await p.set_PartitionMethod(state.method);
  if (state.method === MethodRandomUniform)
    for (const k of [Teach, Test]) {
      const block = state.groups[k]!;
      await p.SetGroupSamplingType(k, block.type);
      await p.SetGroupSize(k, block.value);
    }
  if (state.method === MethodSequence) await p.set_PartitionOrder(state.order);
  if (state.method === MethodStratified || state.method === MethodBiased) await p.set_CompleteUniqueValues(state.complete);
}

// Writes back every setting of a state read before (Cancel after the settings were written for
// the factors step): each set's type and size as they were, whatever the row count.
export async function restorePartition(p: IQZPartition_Proxy, state: PartitionState): Promise<void> {
  for (const k of [Teach, Test]) {
    await p.SetSamplingType(k, state.sets[k]!.type);
    await p.SetSamplingRecordCount(k, state.sets[k]!.value);
    await p.SetGroupSamplingType(k, state.groups[k]!.type);
    await p.SetGroupSize(k, state.groups[k]!.value);
  }
  await p.set_TestPriority(state.priority);
  await p.set_TestPriorityPosition(state.position);
  await p.set_PartitionMethod(state.method);
  await p.set_PartitionOrder(state.order);
  await p.set_CompleteUniqueValues(state.complete);
}

const keptBySteps = new WeakMap<WizardScope, { state?: PartitionState }>();

function keptState(scope: WizardScope): { state?: PartitionState } {
  let kept = keptBySteps.get(scope);
  if (!kept || !scope.session.dirty) keptBySteps.set(scope, (kept = {}));
  return kept;
}

const changeKey = "partition";

function SetRow({ caption, label = caption, size, rows, change }: { caption: string; label?: string; size: SetSize; rows: string; change: (next: SetSize) => void }) {
  return (
    <tr>
      <th>{caption}</th>
      <td>
        <NumericInput
          aria-label={`${label} ${PartitionTexts.size}`}
          value={size.value}
          min={0}
          max={size.type === Relative ? 100 : undefined}
          minorStepSize={0.01}
          onValueChange={(value) => Number.isFinite(value) && change({ ...size, value })}
        />
      </td>
      <td>
        <HTMLSelect aria-label={`${label} ${PartitionTexts.unit}`} value={size.type} onChange={(e) => change({ ...size, type: Number(e.currentTarget.value) })}>
          <option value={Relative}>{PartitionTexts.percent}</option>
          <option value={Absolute}>{PartitionTexts.rows}</option>
        </HTMLSelect>
      </td>
      <td className="partition-rows">{rows}</td>
    </tr>
  );
}

function partitionStep(): WizardStep {
  function Sets({ scope }: { scope: WizardScope }) {
    const read = useAsync(async () => {
      const p = await partitionOf(scope);
      return { p, state: await readPartition(p), sizes: await readSizes(p) };
    }, [scope]);
    const [, heard] = useReducer((x: number) => x + 1, 0);
    useEffect(() => scope.session.subscribe(() => heard()), [scope.session]);
    const kept = keptState(scope);
    const [edited, setEditedState] = useState<PartitionState | undefined>(kept.state);
    if (read.loading) return <Spinner size={24} />;
    if (read.error !== undefined) return <Callout intent="danger">{read.error}</Callout>;
    const { p, sizes } = read.value!;
    const state = edited ?? read.value!.state;
    const change = (next: PartitionState) => {
      setEditedState((kept.state = next));
      // Written before Finish (the factors step asks the node for the biased column's values),
      // Cancel writes back the settings the editor found.
      scope.session.keepChange(
        changeKey,
        PartitionTexts.title,
        () => writePartition(p, next),
        async () => {
          const before = await readPartition(p);
          return () => restorePartition(p, before);
        },
      );
    };
    const changeSet = (k: number, size: SetSize) => change({ ...state, sets: k === Teach ? [size, state.sets[Test]] : [state.sets[Teach], size] });
    const changeGroup = (k: number, size: SetSize) => change({ ...state, groups: k === Teach ? [size, state.groups[Test]] : [state.groups[Teach], size] });
    const known = sizes.rowCount >= 0n && edited === undefined;
    const rows = (n: bigint) => (known ? String(n) : "");
    const refusal = scope.session.refusal(changeKey);
    return (
      <div className="partition-step">
        <HTMLTable compact className="partition-sets">
          <thead>
            <tr>
              <th>{PartitionTexts.set}</th>
              <th>{PartitionTexts.size}</th>
              <th>{PartitionTexts.unit}</th>
              <th>{PartitionTexts.takes}</th>
            </tr>
          </thead>
          <tbody>
            <SetRow caption={PartitionTexts.teach} size={state.sets[Teach]} rows={rows(sizes.teach)} change={(s) => changeSet(Teach, s)} />
            <SetRow caption={PartitionTexts.test} size={state.sets[Test]} rows={rows(sizes.test)} change={(s) => changeSet(Test, s)} />
            {known && (
              <tr>
                <th>{PartitionTexts.other}</th>
                <td />
                <td />
                <td className="partition-rows">{String(sizes.other)}</td>
              </tr>
            )}
          </tbody>
        </HTMLTable>
        {sizes.rowCount < 0n && <NonIdealState icon="th-disconnect" description={PartitionTexts.unknownRows} />}
        <Checkbox label={PartitionTexts.priority} checked={state.priority} onChange={(e) => change({ ...state, priority: e.currentTarget.checked })} />
        <label className="bp6-label">
          {PartitionTexts.position}
          <HTMLSelect aria-label={PartitionTexts.position} disabled={!state.priority} value={state.position} onChange={(e) => change({ ...state, position: Number(e.currentTarget.value) })}>
            {PositionCaptions.map((c, i) => (
              <option key={i} value={i}>
                {c}
              </option>
            ))}
          </HTMLSelect>
        </label>
        <label className="bp6-label">
          {PartitionTexts.method}
          <HTMLSelect aria-label={PartitionTexts.method} value={state.method} onChange={(e) => change({ ...state, method: Number(e.currentTarget.value) })}>
            {MethodCaptions.map((c, i) => (
              <option key={i} value={i}>
                {c}
              </option>
            ))}
          </HTMLSelect>
        </label>
        {state.method === MethodRandomUniform && (
          <HTMLTable compact className="partition-blocks">
            <thead>
              <tr>
                <th>{PartitionTexts.blocks}</th>
                <th>{PartitionTexts.size}</th>
                <th>{PartitionTexts.unit}</th>
                <th />
              </tr>
            </thead>
            <tbody>
              <SetRow caption={PartitionTexts.teach} label={`${PartitionTexts.teach} ${PartitionTexts.block}`} size={state.groups[Teach]} rows="" change={(s) => changeGroup(Teach, s)} />
              <SetRow caption={PartitionTexts.test} label={`${PartitionTexts.test} ${PartitionTexts.block}`} size={state.groups[Test]} rows="" change={(s) => changeGroup(Test, s)} />
            </tbody>
          </HTMLTable>
        )}
        {state.method === MethodSequence && (
          <label className="bp6-label">
            {PartitionTexts.order}
            <HTMLSelect aria-label={PartitionTexts.order} value={state.order} onChange={(e) => change({ ...state, order: Number(e.currentTarget.value) })}>
              {OrderCaptions.map((c, i) => (
                <option key={i} value={i}>
                  {c}
                </option>
              ))}
            </HTMLSelect>
          </label>
        )}
        {(state.method === MethodStratified || state.method === MethodBiased) && (
          <Checkbox label={PartitionTexts.complete} checked={state.complete} onChange={(e) => change({ ...state, complete: e.currentTarget.checked })} />
        )}
        {refusal && <div className="inspector-error">{refusal}</div>}
      </div>
    );
  }
  return { id: "partition", title: PartitionTexts.title, render: (scope) => <Sets scope={scope} /> };
}

function strataStep(): WizardStep {
  return usedColumnsStep({
    id: "partition-strata",
    prefix: "partition-strata",
    texts: { title: PartitionTexts.strata, column: PartitionTexts.column, used: PartitionTexts.used, nothing: PartitionTexts.nothing },
    defs: async (scope) => {
      const engine = await partitionEngine(scope);
      if (!engine) throw new Error(PartitionTexts.noNode);
      return engine.get_ColumnDefs();
    },
  });
}

function factorsStep(): WizardStep {
  return biasFactorsStep({
    id: "partition-factors",
    prefix: "partition-factor",
    source: async (scope) => {
      const engine = await partitionEngine(scope);
      if (!engine) throw new Error(PartitionTexts.noNode);
      return {
        method: async () => (await partitionOf(scope)).get_PartitionMethod(),
        columnDefs: () => engine.get_ColumnDefs(),
        tunedSource: () => engine.get_TuneDataSource(),
      };
    },
  });
}

export const PartitionWizard: WizardVendor = {
  activateInputs: true,
  steps: () => [partitionStep(), strataStep(), factorsStep(), groupPropertiesStep({ id: "partition-random", title: PartitionTexts.random, group: "Random", fields: RandomFields }), doneStep()],
};
