// The loop node's editor: the node it runs, how often (a count, until a condition on an output
// variable holds, or once per group of rows), how the iterations run (in parallel, with how
// many threads, identifiers appended, errors ignored), the variables (the output variable the
// condition tests, the input variable set to the iteration) and how the groups are made. The
// iteration settings are the loop component's own: they are edited in a grid of their own
// beside the settings of the node it runs.
import { Callout, Checkbox, HTMLSelect, NonIdealState, Spinner } from "@blueprintjs/core";
import { useState } from "react";

import { IQZColumnInfoLinkDef_Proxy, IQZCustomVariablesOutputSocket_Proxy } from "../../generated/qz.model.rpc";
import { IQZColumnInfoLinkItemDef_Proxy, IQZSocketVariableInfoLinkDef_Proxy, IQZSocketVariablesPairLink_Proxy } from "../../generated/qz.control.rpc";
import { IQZLoopComponent_Proxy } from "../../generated/qz.loop.rpc";
import { columnDefinitionsStep, doneStep } from "../../wizards/steps";
import type { WizardScope, WizardStep, WizardVendor } from "../../wizards/wizard";
import { EditorTexts, componentAs, componentPropertiesStep, sourceNodeStep, useAsync } from "../shared";
import { customCollection, readRows, text, writeRows } from "../tables";

// The loop kind's vendor GUID (IQZLoopComponentVendor).
export const LoopVendorGuid = "{9875BC6A-17A2-465F-B37A-7B300AC52324}";

export const LoopTexts = {
  caption: "Loop",
  iterations: "Iterations",
  variables: "Variables",
  groups: "Groups",
  groupColumns: "Group columns",
  groupPort: "Port of the rows to group",
  noGroupPort: "Choose the port whose rows are grouped",
  noColumns: (port: string) => `The port "${port}" has no columns yet: its source has not run`,
  mappedVariables: "Mapped variables",
  output: "Output variable",
  input: "Input variable",
  noLoop: "The node is not a loop",
  noPort: (what: string) => `No port for "${what}"`,
} as const;

// The settings of each step in their order; their captions are those of the settings'
// metadata.
export const LoopIterationFields = [
  { name: "LoopKind", form: "radio" },
  { name: "IterationCount" },
  { name: "TerminateCondition" },
  { name: "CompareValue" },
  { name: "ParallelProcessing" },
  { name: "MaxThreadCount" },
  { name: "AppendIterationIdentifiers" },
  { name: "IgnoreErrors" },
  { name: "SaveOwnConfiguration" },
] as const;

export const LoopGroupFields = [{ name: "GroupProcessingKind", form: "radio" }, { name: "GroupSize" }, { name: "GroupCount" }] as const;

// The variables of the loop: the output variable of the node run that the post-tested loop's
// condition tests, and the input variable that takes the iteration's number.
export const LoopVariableSections = [
  { path: "ConditionVariableLink", heading: "Condition variable", fields: [{ name: "Name" }] },
  { path: "LoopVariableLink", heading: "Loop variable", fields: [{ name: "Name" }] },
] as const;

// A port of the node the loop runs: its name (the canvas's), its GUID (which links name).
interface PortInfo {
  readonly name: string;
  readonly guid: string;
}
async function portsOf(list: { get_Count(): Promise<number>; getItem(i: number): Promise<{ get_Name(): Promise<string>; get_Guid(): Promise<string> } | null> } | null): Promise<PortInfo[]> {
  const ports: PortInfo[] = [];
  const count = list ? await list.get_Count() : 0;
  for (let i = 0; i < count; ++i) {
    const item = await list!.getItem(i);
    if (item) ports.push({ name: await item.get_Name(), guid: await item.get_Guid() });
  }
  return ports;
}

// The rows the groups are made of: the port they come through and the columns whose values
// make a group (for groups by unique values); written on Finish, the port first (a new port
// clears the columns).
export function groupColumnsStep(): WizardStep {
  const key = "loop:group-columns";
  function GroupColumns({ scope }: { scope: WizardScope }) {
    const state = useAsync(async () => {
      const loop = await componentAs(scope, IQZLoopComponent_Proxy);
      if (!loop) return null;
      const [port, list] = await Promise.all([loop.get_GroupDataSourceSocket(), loop.get_GroupColumns()]);
      const items = await customCollection(list, IQZColumnInfoLinkItemDef_Proxy);
      const columns = await readRows(items, async (item) => {
        const link = await item.get_Link();
        return { name: link ? await link.get_Name() : "" };
      });
      const ports = await portsOf(await loop.get_InputSockets());
      const tables = new Map<string, readonly string[]>();
      for (const p of ports) {
        const table = await scope.access.inputTable(p.name).catch(() => null);
        if (table && table.columnNames.length > 0) tables.set(p.name, table.columnNames);
      }
      return { port: port ? await port.get_Name() : "", columns: columns.map((c) => text(c, "name")), ports, tables };
    }, [scope]);
    const [edited, setEdited] = useState<{ port: string; columns: readonly string[] } | null>(null);
    if (state.loading) return <Spinner size={24} />;
    if (state.error !== undefined) return <Callout intent="danger">{state.error}</Callout>;
    if (!state.value) return <NonIdealState icon="cog" description={LoopTexts.noLoop} />;
    const read = state.value;
    const shown = edited ?? { port: read.port, columns: read.columns };
    const keep = (next: { port: string; columns: readonly string[] }) => {
      setEdited(next);
      scope.session.keepChange(key, LoopTexts.groupColumns, () => writeGroupColumns(scope, next.port, next.columns));
    };
    const columns = read.tables.get(shown.port);
    const refusal = scope.session.refusal(key);
    return (
      <div className="loop-group-columns">
        <label className="bp6-label">
          {LoopTexts.groupPort}
          <HTMLSelect
            aria-label={LoopTexts.groupPort}
            value={shown.port}
            onChange={(e) => keep({ port: e.currentTarget.value, columns: [] })}
            options={[{ value: "", label: EditorTexts.none }, ...read.ports.map((p) => ({ value: p.name, label: p.name }))]}
          />
        </label>
        {!shown.port ? (
          <p>{LoopTexts.noGroupPort}</p>
        ) : !columns ? (
          <p>{LoopTexts.noColumns(shown.port)}</p>
        ) : (
          <div className="wizard-columns">
            {columns.map((c) => (
              <Checkbox
                key={c}
                label={c}
                checked={shown.columns.includes(c)}
                onChange={(e) =>
                  keep({ port: shown.port, columns: e.currentTarget.checked ? columns.filter((n) => n === c || shown.columns.includes(n)) : shown.columns.filter((n) => n !== c) })
                }
              />
            ))}
          </div>
        )}
        {refusal && <div className="inspector-error">{refusal}</div>}
      </div>
    );
  }
  return { id: "group-columns", title: LoopTexts.groupColumns, render: (scope) => <GroupColumns scope={scope} /> };
}

async function writeGroupColumns(scope: WizardScope, portName: string, columns: readonly string[]): Promise<void> {
  const loop = await componentAs(scope, IQZLoopComponent_Proxy);
  if (!loop) throw new Error(LoopTexts.noLoop);
  const inputs = await loop.get_InputSockets();
  const port = portName && inputs ? await inputs.FindItemByName(portName) : null;
  if (portName && !port) throw new Error(LoopTexts.noPort(portName));
  const current = await loop.get_GroupDataSourceSocket();
  if (!current || !port || (await current.get_Guid()) !== (await port.get_Guid())) await loop.set_GroupDataSourceSocket(port);
  const items = await customCollection(await loop.get_GroupColumns(), IQZColumnInfoLinkItemDef_Proxy);
  if (!items) return;
  await writeRows(
    items,
    columns.map((name) => ({ name })),
    async (item, row) => {
      const link = await item.get_Link();
      const def = link ? await link.$queryInterface(IQZColumnInfoLinkDef_Proxy) : null;
      if (def) await def.set_Name(text(row, "name"));
    },
    { afresh: true },
  );
}

// A variable of a port as the mapped variables' table shows it: "port: variable".
export function variableText(port: string, variable: string): string {
  return `${port}: ${variable}`;
}
// The port and the variable a text of the table names: the longest port name it begins with
// (a port named "A" beside one named "A: B"), the rest the variable's name; null when it
// begins with no port's.
export function variableOf<P extends { readonly name: string }>(value: string, ports: readonly P[]): { port: P; name: string } | null {
  const port = [...ports].sort((a, b) => b.name.length - a.name.length).find((p) => value.startsWith(`${p.name}: `) && value.length > p.name.length + 2);
  return port ? { port, name: value.slice(port.name.length + 2) } : null;
}

// The variables the node the loop runs gives through its output ports, as the table names
// them ("port: variable"); an output port of another kind gives none.
async function outputVariableChoices(scope: WizardScope): Promise<string[]> {
  const loop = await componentAs(scope, IQZLoopComponent_Proxy);
  const outputs = loop ? await loop.get_InternalOutputSockets() : null;
  const count = outputs ? await outputs.get_Count() : 0;
  const choices: string[] = [];
  for (let i = 0; i < count; ++i) {
    const item = await outputs!.getItem(i);
    const socket = item ? await item.get_Socket() : null;
    const output = socket ? await socket.$queryInterface(IQZCustomVariablesOutputSocket_Proxy) : null;
    const variables = output ? await output.get_Variables() : null;
    const n = variables ? await variables.get_Count() : 0;
    for (let k = 0; k < n; ++k) {
      const variable = await variables!.getItem(k);
      if (variable) choices.push(variableText(await item!.get_Name(), await variable.get_Name()));
    }
  }
  return choices;
}

// The variables passed from one iteration to the next: an output variable of the node the loop
// runs and the input variable that takes its value in the next iteration.
async function mappedPairs(scope: WizardScope) {
  const loop = await componentAs(scope, IQZLoopComponent_Proxy);
  if (!loop) return null;
  const [pairs, outputs, inputs] = await Promise.all([loop.get_MappedVariables(), loop.get_InternalOutputSockets(), loop.get_InputSockets()]);
  return { pairs: await customCollection(pairs, IQZSocketVariablesPairLink_Proxy), outputs: await portsOf(outputs), inputs: await portsOf(inputs) };
}

async function linkText(link: { get_SocketGuid(): Promise<string>; get_Name(): Promise<string> } | null, ports: readonly PortInfo[]): Promise<string> {
  if (!link) return "";
  const [guid, name] = await Promise.all([link.get_SocketGuid(), link.get_Name()]);
  const port = ports.find((p) => p.guid.toUpperCase() === guid.toUpperCase());
  return port && name ? variableText(port.name, name) : name;
}

async function setLink(link: object | null, value: string, ports: readonly PortInfo[]): Promise<void> {
  const def = link ? await (link as IQZSocketVariableInfoLinkDef_Proxy).$queryInterface(IQZSocketVariableInfoLinkDef_Proxy) : null;
  if (!def) return;
  const found = variableOf(value, ports);
  if (!found) throw new Error(LoopTexts.noPort(value));
  await def.set_SocketGuid(found.port.guid);
  await def.set_Name(found.name);
}

export const mappedVariablesStep = columnDefinitionsStep({
  id: "mapped-variables",
  title: LoopTexts.mappedVariables,
  columns: [
    { key: "output", caption: LoopTexts.output, kind: "string", form: "combo", optionsOf: outputVariableChoices },
    {
      key: "input",
      caption: LoopTexts.input,
      kind: "string",
      form: "combo",
      optionsOf: async (scope) => {
        const found = await mappedPairs(scope);
        const choices: string[] = [];
        for (const p of found?.inputs ?? []) for (const v of (await scope.access.inputVariables(p.name).catch(() => null)) ?? []) choices.push(variableText(p.name, v.name));
        return choices;
      },
    },
  ],
  blank: { output: "", input: "" },
  read: async (scope) => {
    const found = await mappedPairs(scope);
    if (!found) return [];
    return readRows(found.pairs, async (pair) => ({ output: await linkText(await pair.get_Left(), found.outputs), input: await linkText(await pair.get_Right(), found.inputs) }));
  },
  write: async (scope, rows) => {
    const found = await mappedPairs(scope);
    if (!found?.pairs) throw new Error(LoopTexts.noLoop);
    await writeRows(
      found.pairs,
      rows,
      async (pair, row) => {
        await setLink(await pair.get_Left(), text(row, "output"), found.outputs);
        await setLink(await pair.get_Right(), text(row, "input"), found.inputs);
      },
      { afresh: true },
    );
  },
});

export const LoopWizard: WizardVendor = {
  // The group columns are chosen among the columns the ports' sources give.
  activateInputs: true,
  steps: () => [
    sourceNodeStep(),
    componentPropertiesStep({ id: "iterations", title: LoopTexts.iterations, fields: LoopIterationFields }),
    componentPropertiesStep({ id: "variables", title: LoopTexts.variables, sections: LoopVariableSections }),
    mappedVariablesStep,
    componentPropertiesStep({ id: "groups", title: LoopTexts.groups, fields: LoopGroupFields }),
    groupColumnsStep(),
    doneStep(),
  ],
};
