// The loop node's editor: the node it runs, how often (a count, until a condition on an output
// variable holds, or once per group of rows), how the iterations run (in parallel, with how
// many threads, identifiers appended, errors ignored), the variables (the output variable the
// condition tests, the input variable set to the iteration) and how the groups are made. The
// iteration settings are the loop component's own: they are edited in a grid of their own
// beside the settings of the node it runs.
import { Callout, Checkbox, HTMLSelect, NonIdealState, Spinner } from "@blueprintjs/core";
import { useState } from "react";

import { IQZColumnDefs_Proxy, IQZDataSet_Proxy, IQZProxyColumnInfo_Proxy } from "../../generated/qz.data.rpc";
import { IQZColumnInfoLinkDef_Proxy, IQZCustomVariablesOutputSocket_Proxy, IQZDataSetOutputSocket_Proxy } from "../../generated/qz.model.rpc";
import { IQZColumnInfoLinkItemDef_Proxy, IQZSocketVariableInfoLinkDef_Proxy, IQZSocketVariablesPairLink_Proxy } from "../../generated/qz.control.rpc";
import { IQZLoopComponent_Proxy } from "../../generated/qz.loop.rpc";
import { type TableColumn, columnDefinitionsStep, doneStep } from "../../wizards/steps";
import type { WizardScope, WizardStep, WizardVendor } from "../../wizards/wizard";
import type { ObjectProxy } from "../../rpc/proxy";
import { EditorTexts, componentAs, componentPropertiesStep, nodeComponent, propertyCaptions, sourceNodeStep, useAsync } from "../shared";
import { customCollection, readRows, text, writeRows } from "../tables";

// The loop kind's vendor GUID (IQZLoopComponentVendor).
export const LoopVendorGuid = "{9875BC6A-17A2-465F-B37A-7B300AC52324}";

export const LoopTexts = {
  caption: "Loop",
  iterations: "Iterations",
  variables: "Variables",
  groups: "Groups",
  groupColumns: "Столбцы, определяющие группы",
  groupPort: "Port of the rows to group",
  noGroupPort: "Choose the port whose rows are grouped",
  noColumns: (port: string) => `The port "${port}" has no columns yet: its source has not run`,
  mappedVariables: "Переменные, передаваемые с выхода на вход на каждой итерации",
  noLoop: "The node is not a loop",
  statusColumns: "Iteration status",
  noStatusPort: `The port "IterationStatus" is there while iteration errors are ignored: set that on the Iterations step and finish`,
  noStatusColumns: `The columns of the port "IterationStatus" are known once the loop has run`,
  alwaysGiven: "always given",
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
// condition tests, and the input variable that takes the iteration's number; each offered
// among the variables of the node's ports (as the mapped pairs offer them), a name typed kept.
export const LoopVariableSections = [
  {
    path: "ConditionVariableLink",
    heading: "Переменная, определяющая условие завершения цикла",
    fields: [{ name: "Name", optionsOf: async (scope: WizardScope) => namesOf(await outputVariables(scope)) }],
  },
  { path: "LoopVariableLink", heading: "Переменная цикла", fields: [{ name: "Name", optionsOf: async (scope: WizardScope) => namesOf(await inputVariables(scope)) }] },
];

// The variables' names, each once.
function namesOf(variables: readonly { readonly name: string }[]): string[] {
  return [...new Set(variables.map((v) => v.name))];
}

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

// The port of the iterations' status rows, there while iteration errors are ignored: the one
// output port of a loop whose columns the user configures.
export const StatusPort = "IterationStatus";

// A column of the status port: the loop defines it; the port gives it unless the user took it
// out (a required one is always given).
export interface StatusColumn {
  readonly name: string;
  readonly required: boolean;
  readonly given: boolean;
}

// The status port's table (null: the loop has no such port now).
async function statusDataSet(socket: ObjectProxy | null): Promise<IQZDataSet_Proxy | null> {
  const port = socket ? await socket.$queryInterface(IQZDataSetOutputSocket_Proxy) : null;
  const table = port ? await port.get_DataSet() : null;
  return table ? table.$queryInterface(IQZDataSet_Proxy) : null;
}

async function columnNames(table: IQZDataSet_Proxy): Promise<{ defs: IQZColumnDefs_Proxy | null; names: string[] }> {
  const infos = await table.get_ColumnDefs();
  const defs = infos ? await infos.$queryInterface(IQZColumnDefs_Proxy) : null;
  const names: string[] = [];
  const count = defs ? await defs.get_Count() : 0;
  for (let i = 0; i < count; ++i) {
    const def = await defs!.getItem(i);
    if (def) names.push(await def.get_Name());
  }
  return { defs, names };
}

// The columns the loop defines for the status port (those its last run made), each with
// whether the port gives it; the port's own columns when the loop defined none yet.
export async function readStatusColumns(scope: WizardScope): Promise<StatusColumn[] | null> {
  const component = await nodeComponent(scope);
  const outputs = component ? await component.get_OutputSockets() : null;
  const item = outputs ? await outputs.FindItemByName(StatusPort) : null;
  const table = await statusDataSet(item ? await item.get_Socket() : null);
  if (!table) return null;
  const { names } = await columnNames(table);
  const proxies = await table.get_ProxyColumnInfos();
  const defined: StatusColumn[] = [];
  const count = proxies ? await proxies.get_Count() : 0;
  for (let i = 0; i < count; ++i) {
    const info = await proxies!.getItem(i);
    const proxy = info ? await info.$queryInterface(IQZProxyColumnInfo_Proxy) : null;
    if (!info) continue;
    const name = await info.get_Name();
    defined.push({ name, required: proxy ? await proxy.get_Required() : false, given: names.includes(name) });
  }
  for (const name of names) if (!defined.some((c) => c.name === name)) defined.push({ name, required: false, given: true });
  return defined;
}

// The status port gives the chosen columns: in the port's configuring bracket, its table keeps
// columns of its own; one taken out before and chosen again brings the loop's columns back in
// full, then the others not chosen are taken out.
export async function writeStatusColumns(scope: WizardScope, chosen: readonly string[]): Promise<void> {
  await scope.access.configureOutput(StatusPort, async (socket) => {
    const table = await statusDataSet(socket);
    if (!table) throw new Error(LoopTexts.noStatusPort);
    await table.set_SyncThroughColumns(false);
    let { defs, names } = await columnNames(table);
    if (chosen.some((c) => !names.includes(c))) {
      await table.SynchronizeSource(true, true);
      ({ defs, names } = await columnNames(table));
    }
    for (let i = names.length - 1; i >= 0; --i) if (!chosen.includes(names[i]!)) await defs!.Delete(i);
  });
}

// The columns the status port gives, chosen among those the loop defines; written on Finish.
export function statusColumnsStep(): WizardStep {
  const key = "loop:status-columns";
  function StatusColumns({ scope }: { scope: WizardScope }) {
    const state = useAsync(() => readStatusColumns(scope), [scope]);
    const [chosen, setChosen] = useState<readonly string[] | null>(null);
    if (state.loading) return <Spinner size={24} />;
    if (state.error !== undefined) return <Callout intent="danger">{state.error}</Callout>;
    if (!state.value) return <NonIdealState icon="th-disconnect" description={LoopTexts.noStatusPort} />;
    const columns = state.value;
    if (columns.length === 0) return <NonIdealState icon="th" description={LoopTexts.noStatusColumns} />;
    const shown = chosen ?? columns.filter((c) => c.given).map((c) => c.name);
    const keep = (next: readonly string[]) => {
      setChosen(next);
      scope.session.keepPortChange(key, LoopTexts.statusColumns, () => writeStatusColumns(scope, next));
    };
    const refusal = scope.session.refusal(key);
    return (
      <div className="loop-status-columns wizard-columns">
        {columns.map((c) => (
          <Checkbox
            key={c.name}
            label={c.required ? `${c.name} (${LoopTexts.alwaysGiven})` : c.name}
            aria-label={c.name}
            disabled={c.required}
            checked={c.required || shown.includes(c.name)}
            onChange={(e) => keep(e.currentTarget.checked ? columns.filter((n) => n.name === c.name || shown.includes(n.name)).map((n) => n.name) : shown.filter((n) => n !== c.name))}
          />
        ))}
        {refusal && <div className="inspector-error">{refusal}</div>}
      </div>
    );
  }
  return { id: "status-columns", title: LoopTexts.statusColumns, render: (scope) => <StatusColumns scope={scope} /> };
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

// The variables the node the loop runs gives through its output ports (each with its port's
// name); an output port of another kind gives none.
async function outputVariables(scope: WizardScope): Promise<{ port: string; name: string }[]> {
  const loop = await componentAs(scope, IQZLoopComponent_Proxy);
  const outputs = loop ? await loop.get_InternalOutputSockets() : null;
  const count = outputs ? await outputs.get_Count() : 0;
  const found: { port: string; name: string }[] = [];
  for (let i = 0; i < count; ++i) {
    const item = await outputs!.getItem(i);
    const socket = item ? await item.get_Socket() : null;
    const output = socket ? await socket.$queryInterface(IQZCustomVariablesOutputSocket_Proxy) : null;
    const variables = output ? await output.get_Variables() : null;
    const n = variables ? await variables.get_Count() : 0;
    for (let k = 0; k < n; ++k) {
      const variable = await variables!.getItem(k);
      if (variable) found.push({ port: await item!.get_Name(), name: await variable.get_Name() });
    }
  }
  return found;
}

// The variables the node the loop runs takes through its input ports (each with its port's name).
async function inputVariables(scope: WizardScope): Promise<{ port: string; name: string }[]> {
  const found = await mappedPairs(scope);
  const variables: { port: string; name: string }[] = [];
  for (const p of found?.inputs ?? []) for (const v of (await scope.access.inputVariables(p.name).catch(() => null)) ?? []) variables.push({ port: p.name, name: v.name });
  return variables;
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

// A pair's two sides: the output variable of the node the loop runs (the pair's Left) and the
// input variable it feeds (its Right), each under the caption of the pair's stored side unless
// the metadata of the pairs' items gives one.
export const LoopMappedVariableColumns: readonly TableColumn[] = [
  { key: "output", caption: "Главная", property: "Left", kind: "string", form: "combo", optionsOf: async (scope) => (await outputVariables(scope)).map((v) => variableText(v.port, v.name)) },
  { key: "input", caption: "Присоединяемая", property: "Right", kind: "string", form: "combo", optionsOf: async (scope) => (await inputVariables(scope)).map((v) => variableText(v.port, v.name)) },
];

// Where the first pair is found among the loop's properties (its item's metadata captions the
// table's columns).
const FirstPairPath = "MappedVariables.Items.[0]";

export const mappedVariablesStep = columnDefinitionsStep({
  id: "mapped-variables",
  title: LoopTexts.mappedVariables,
  columns: LoopMappedVariableColumns,
  captionsOf: (scope) => propertyCaptions(scope, FirstPairPath),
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
    statusColumnsStep(),
    doneStep(),
  ],
};
