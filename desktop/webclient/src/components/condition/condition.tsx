// The condition node's editor: the debug settings and the column of the row-count request; the
// node's input ports (each one's kind and whether its data passes to the outputs); its branches
// (name, mark for debug runs) and their conditions, one row per condition item: the branch it
// belongs to, how it joins the item before it, the compared field of an input port (a table's
// column, its row count "*", a variable), the aggregation, the relation and the value. The
// tables' headers are the captions the metadata gives the properties of their items'
// interfaces, read from the first item of each list; while a list has no item (a new node),
// the captions of the items' stored settings; the editor's own where neither has one.
import {
  IQZConditionBranchItem_Proxy,
  IQZConditionComponentEngine_Proxy,
  IQZConditionComponent_Proxy,
  IQZConditionInputSocketItem_Proxy,
  IQZConditionItem_Proxy,
} from "../../generated/qz.condition.rpc";
import { IQZInputDataSourceSocketDefVendor_GUID, IQZInputVariablesSocketDefVendor_GUID, IQZModelInputSocketDefVendorsLocator_GUID } from "../../generated/qz.model";
import { IQZInputVariablesSocketDefVendor_Proxy, IQZModelInputSocketDefVendorsLocator_Proxy } from "../../generated/qz.model.rpc";
import type { TableRow } from "../../wizards/steps";
import { type TableColumn, columnDefinitionsStep, doneStep } from "../../wizards/steps";
import type { WizardScope, WizardVendor } from "../../wizards/wizard";
import { componentAs, enumCaptions, groupPropertiesStep, keptStepState, propertyCaptions, settingsObject } from "../shared";
import { type RowCollection, RowItem, customCollection, readRows, text, writeRows } from "../tables";

// The condition kind's vendor GUID (IQZConditionComponentVendor).
export const ConditionVendorGuid = "{1170D1A2-472B-4EDC-9A87-68FF7805F7B6}";

export const ConditionTexts = {
  debug: "Debug runs",
  ports: "Input ports",
  port: "Port",
  kind: "Kind",
  passToOutput: "Передавать на выход",
  table: "Table",
  variables: "Variables",
  branches: "Список ветвей условия",
  branch: "Branch",
  activeInDebug: "Выполнять ветвь в режиме отладки",
  conditionList: "Список условий",
  joinedBy: "Оператор сцепливания",
  field: "Сравниваемое поле",
  aggregation: "Функция агрегации",
  relation: "Тип отношения",
  value: "Сравниваемое значение",
  caseSensitive: "Учитывать регистр",
  noCondition: "The node has no condition to edit",
  noPorts: "The node has no input ports to edit",
  noKind: (kind: string) => `The server has no input port kind "${kind}"`,
  noBranch: (branch: string) => `No branch named "${branch}"`,
  noPort: (field: string) => `No input port for the field "${field}"`,
  aggregationNotValid: (caption: string) => `"${caption}" aggregation function does not apply to the specified field`,
  relationNotValid: (caption: string) => `"${caption}" relation type is not applicable to the specified field and aggregation function`,
} as const;

// The row-count pseudo field of a table port.
export const RowCountField = "*";

// The captions of the enumerations the items use, by ordinal (the server's when it has them).
const ConcatenationCaptions = ["AND", "OR"] as const;
const AggregationCaptions = ["Sum", "Count", "Minimum", "Maximum", "Average", "First", "Last", "Null count"] as const;
const RelationCaptions = ["true", "false", "<", "<=", ">", ">=", "=", "<>", "null", "not null"] as const;
const Enums = {
  concatenation: ["QZ_Types.TQZConcatenationType", ConcatenationCaptions],
  aggregation: ["QZ_Types.TQZAggregationType", AggregationCaptions],
  relation: ["QZ_Types.TQZRelationType", RelationCaptions],
} as const;
type EnumKey = keyof typeof Enums;
const captionsOf = (scope: WizardScope, key: EnumKey) => enumCaptions(scope, Enums[key][0], Enums[key][1]);

// The kinds an input port can take, by the GUID of their port definition vendor.
const PortKinds: readonly { caption: string; guid: string }[] = [
  { caption: ConditionTexts.table, guid: IQZInputDataSourceSocketDefVendor_GUID },
  { caption: ConditionTexts.variables, guid: IQZInputVariablesSocketDefVendor_GUID },
];

// A field's text in the conditions table: "port: field".
export function fieldText(port: string, field: string): string {
  return `${port}: ${field}`;
}
export function parseField(value: string, ports: readonly string[]): { port: string; field: string } | null {
  // The longest port label that the text starts with (a port's label may hold ": " too).
  const port = [...ports].sort((a, b) => b.length - a.length).find((p) => value.startsWith(`${p}: `));
  return port === undefined ? null : { port, field: value.slice(port.length + 2) };
}

// Where the items of the editor's tables are found among the component's properties (an
// element of a list by its place, "[0]"): the metadata of an item's interface captions the
// columns of its table.
const FirstPortPath = "InputSockets.Items.[0]";
const BranchesPath = "Engine.Condition.Conditions.Items";
function elementPath(list: string, index: number): string {
  return `${list}.[${index}]`;
}

// The captions of the condition items' properties: those of the first branch that has an item
// (none when no branch has one).
async function conditionItemCaptions(scope: WizardScope): Promise<ReadonlyMap<string, string>> {
  const list = await branches(scope);
  const count = list ? await list.count() : 0;
  for (let b = 0; b < count; ++b) {
    const branch = await list!.item(b);
    const items = branch ? await branch.get_Conditions() : null;
    if (items && (await items.get_Count()) > 0) return propertyCaptions(scope, elementPath(`${elementPath(BranchesPath, b)}.Conditions.Items`, 0));
  }
  return new Map();
}

async function condition(scope: WizardScope) {
  const engine = await settingsObject(scope, IQZConditionComponentEngine_Proxy);
  return engine ? engine.get_Condition() : null;
}

async function branches(scope: WizardScope): Promise<RowCollection<IQZConditionBranchItem_Proxy> | null> {
  const c = await condition(scope);
  const list = c ? await c.get_Conditions() : null;
  const items = await customCollection(list, IQZConditionBranchItem_Proxy);
  if (!items || !list) return items;
  // A new branch is the list's default one (with its row-count item).
  return { ...items, add: () => list.AddDefault() };
}

async function branchItems(branch: IQZConditionBranchItem_Proxy): Promise<RowCollection<IQZConditionItem_Proxy> | null> {
  return customCollection(await branch.get_Conditions(), IQZConditionItem_Proxy);
}

async function ports(scope: WizardScope): Promise<RowCollection<IQZConditionInputSocketItem_Proxy> | null> {
  const component = await componentAs(scope, IQZConditionComponent_Proxy);
  const list = component ? await component.get_InputSockets() : null;
  if (!list) return null;
  const as = async (item: IQZConditionInputSocketItem_Proxy | null) => (item ? item.$queryInterface(IQZConditionInputSocketItem_Proxy) : null);
  return {
    count: () => list.get_Count(),
    item: async (i) => as(await list.getItem(i)),
    add: async () => as(await list.get_Add()),
    remove: (i) => list.Delete(i),
  };
}

// What the editor knows of a port: its label (display name, else name), its name (the canvas's
// handle), its GUID (which the field links name) and its kind.
interface PortInfo {
  readonly label: string;
  readonly name: string;
  readonly guid: string;
  readonly kind: string;
}

async function portKind(item: IQZConditionInputSocketItem_Proxy): Promise<string> {
  const vendor = await item.get_SocketDefVendor();
  if (!vendor) return "";
  return (await vendor.$queryInterface(IQZInputVariablesSocketDefVendor_Proxy)) ? ConditionTexts.variables : ConditionTexts.table;
}

async function portInfos(scope: WizardScope): Promise<PortInfo[]> {
  const list = await ports(scope);
  const infos: PortInfo[] = [];
  const count = list ? await list.count() : 0;
  for (let i = 0; i < count; ++i) {
    const item = await list!.item(i);
    if (!item) continue;
    const [display, name, guid, kind] = await Promise.all([item.get_DisplayName(), item.get_Name(), item.get_Guid(), portKind(item)]);
    infos.push({ label: display || name, name, guid, kind });
  }
  return infos;
}

// The fields every port offers: a table's columns and its row count, a port of variables its
// variables (as its source gave them when the editor opened).
async function fieldChoices(scope: WizardScope): Promise<string[]> {
  const choices: string[] = [];
  for (const p of await portInfos(scope)) {
    if (p.kind === ConditionTexts.variables) {
      const vars = await scope.access.inputVariables(p.name).catch(() => null);
      for (const v of vars ?? []) choices.push(fieldText(p.label, v.name));
    } else if (p.kind === ConditionTexts.table) {
      const table = await scope.access.inputTable(p.name).catch(() => null);
      choices.push(fieldText(p.label, RowCountField));
      for (const c of table?.columnNames ?? []) choices.push(fieldText(p.label, c));
    }
  }
  return choices;
}

// The rows of the Branches and Conditions steps as edited in this run of the wizard (null: not
// edited), so that the Conditions step offers a branch added in the Branches step before the
// wizard is finished, and writes its conditions once that branch exists.
interface EditedRows {
  branches: readonly TableRow[] | null;
  conditions: readonly TableRow[] | null;
}
const editedRows = (scope: WizardScope) => keptStepState<EditedRows>(scope, "condition-rows", () => ({ branches: null, conditions: null }));

// The name of each branch row: its own, or the one the server gives a branch added without a
// name ("Branch" and its position counted from 1; the rows are written in their order, the new
// ones last).
const BranchNamePrefix = "Branch";
function branchRowLabels(rows: readonly TableRow[]): string[] {
  return rows.map((r, i) => text(r, "name") || `${BranchNamePrefix}${i + 1}`);
}

async function branchLabels(scope: WizardScope): Promise<string[]> {
  const edited = editedRows(scope).branches;
  if (edited) return branchRowLabels(edited);
  const rows = await readRows(await branches(scope), async (b) => ({ name: await b.get_DisplayName() }));
  return rows.map((r) => text(r, "name"));
}

async function portKindVendor(scope: WizardScope, kind: string) {
  const guid = PortKinds.find((k) => k.caption === kind)?.guid;
  if (!guid) return null;
  const found = await scope.access.find(IQZModelInputSocketDefVendorsLocator_GUID);
  const locator = found ? await found.$queryInterface(IQZModelInputSocketDefVendorsLocator_Proxy) : null;
  const vendor = locator ? (await locator.IQZModelInputSocketDefVendorsLocator_FindObject(guid)).vendor : null;
  if (!vendor) throw new Error(ConditionTexts.noKind(kind));
  return vendor;
}

export const ConditionPortColumns: readonly TableColumn[] = [
  { key: "port", caption: ConditionTexts.port, kind: "string" },
  { key: "kind", caption: ConditionTexts.kind, kind: "string", form: "combo", options: PortKinds.map((k) => k.caption) },
  { key: "pass", caption: ConditionTexts.passToOutput, property: "PassToOutput", kind: "boolean" },
];

const portsStep = columnDefinitionsStep({
  id: "ports",
  title: ConditionTexts.ports,
  columns: ConditionPortColumns,
  captionsOf: (scope) => propertyCaptions(scope, FirstPortPath),
  blank: { port: "", kind: ConditionTexts.table, pass: true },
  read: async (scope) =>
    readRows(await ports(scope), async (p) => {
      const [display, name, kind, pass] = await Promise.all([p.get_DisplayName(), p.get_Name(), portKind(p), p.get_PassToOutput()]);
      return { port: display || name, kind, pass };
    }),
  write: async (scope, rows) => {
    const list = await ports(scope);
    const component = await componentAs(scope, IQZConditionComponent_Proxy);
    if (!list || !component) throw new Error(ConditionTexts.noPorts);
    await writeRows(list, rows, async (p, row) => {
      const label = text(row, "port");
      if (label && label !== (await p.get_DisplayName())) await p.set_DisplayName(label);
      // A new port is named by its caption: the canvas and the links know a port by its name.
      if (label && (await p.get_Name()) === "") await p.set_Name(label);
      const kind = text(row, "kind");
      if (kind !== (await portKind(p))) await p.set_SocketDefVendor(await portKindVendor(scope, kind));
      await p.set_PassToOutput(row.pass !== false);
    });
    // The outputs follow the ports (one per branch and passing input) once applied.
    await component.Apply();
  },
});

export const ConditionBranchColumns: readonly TableColumn[] = [
  { key: "name", caption: ConditionTexts.branch, kind: "string" },
  { key: "active", caption: ConditionTexts.activeInDebug, property: "ActiveInDebug", kind: "boolean" },
  { key: "conditions", caption: ConditionTexts.conditionList, property: "Conditions", kind: "readonly" },
];

const branchesStep = columnDefinitionsStep({
  id: "branches",
  title: ConditionTexts.branches,
  columns: ConditionBranchColumns,
  captionsOf: (scope) => propertyCaptions(scope, elementPath(BranchesPath, 0)),
  blank: { name: "", active: false, conditions: 1 },
  read: async (scope) =>
    readRows(await branches(scope), async (b) => {
      const items = await b.get_Conditions();
      return { name: await b.get_DisplayName(), active: await b.get_ActiveInDebug(), conditions: items ? await items.get_Count() : 0 };
    }),
  write: async (scope, rows) => {
    const items = await branches(scope);
    if (!items) throw new Error(ConditionTexts.noCondition);
    await writeRows(items, rows, async (b, row) => {
      const name = text(row, "name");
      if (name && name !== (await b.get_DisplayName())) await b.set_DisplayName(name);
      await b.set_ActiveInDebug(row.active === true);
    });
  },
  kept: (scope, rows) => {
    const edited = editedRows(scope);
    edited.branches = rows;
    // The conditions are written after the branches they name: kept again, they come last.
    const conditions = edited.conditions;
    if (conditions) scope.session.keepChange(`table:${ConditionsStepId}`, ConditionTexts.conditionList, () => writeConditions(scope, conditions));
  },
});

// One condition item as a row.
async function itemRow(scope: WizardScope, branch: string, item: IQZConditionItem_Proxy, infos: readonly PortInfo[]): Promise<TableRow> {
  const [link, concatenation, aggregation, relation, value, caseSensitive] = await Promise.all([
    item.get_FieldLink(),
    item.get_ConcatenationType(),
    item.get_AggregationType(),
    item.get_RelationType(),
    item.get_CompareValue(),
    item.get_CaseSensitive(),
  ]);
  const [guid, name] = link ? await Promise.all([link.get_SocketGuid(), link.get_Name()]) : ["", ""];
  const port = infos.find((p) => p.guid.toUpperCase() === guid.toUpperCase());
  return {
    branch,
    join: Number(concatenation),
    field: port && name ? fieldText(port.label, name) : "",
    aggregation: Number(aggregation),
    relation: Number(relation),
    value: value === null || value === undefined ? "" : String(value),
    caseSensitive,
  };
}

// Writes a row into an item: the field first (it decides what the rest may be), then the
// aggregation, the relation and the value; a choice the field does not allow is refused with
// the text the node's check gives.
async function writeItem(scope: WizardScope, item: IQZConditionItem_Proxy, row: TableRow, infos: readonly PortInfo[]): Promise<void> {
  const [aggregations, relations] = await Promise.all([captionsOf(scope, "aggregation"), captionsOf(scope, "relation")]);
  const field = text(row, "field");
  const link = await item.get_FieldLink();
  if (field && link) {
    const parsed = parseField(
      field,
      infos.map((p) => p.label),
    );
    const port = parsed ? infos.find((p) => p.label === parsed.port) : undefined;
    if (!parsed || !port) throw new Error(ConditionTexts.noPort(field));
    await link.set_SocketGuid(port.guid);
    await link.set_Name(parsed.field);
  }
  const ordinal = (key: string) => (typeof row[key] === "number" ? (row[key] as number) : -1);
  const join = ordinal("join");
  if (join >= 0) await item.set_ConcatenationType(join as never);
  const aggregation = ordinal("aggregation");
  if (aggregation >= 0) {
    await item.set_AggregationType(aggregation as never);
    if (Number(await item.get_AggregationType()) !== aggregation) throw new Error(ConditionTexts.aggregationNotValid(aggregations[aggregation] ?? ""));
  }
  const relation = ordinal("relation");
  if (relation >= 0) {
    await item.set_RelationType(relation as never);
    if (Number(await item.get_RelationType()) !== relation) throw new Error(ConditionTexts.relationNotValid(relations[relation] ?? ""));
  }
  const value = text(row, "value");
  await item.set_CompareValue(value === "" ? null : value);
  await item.set_CaseSensitive(row.caseSensitive === true);
}

const ConditionsStepId = "conditions";

// The branches as the Conditions step names them, with their items: the server's, named as the
// Branches step's rows name them when that step was edited (the rows are written first, in
// their order, so that the server's branch at a place is the row's at that place).
async function namedBranches(scope: WizardScope): Promise<{ name: string; branch: IQZConditionBranchItem_Proxy; place: number }[]> {
  const list = await branches(scope);
  const count = list ? await list.count() : 0;
  const edited = editedRows(scope).branches;
  const labels = edited ? branchRowLabels(edited) : null;
  const named: { name: string; branch: IQZConditionBranchItem_Proxy; place: number }[] = [];
  for (let b = 0; b < count; ++b) {
    const branch = await list!.item(b);
    if (branch) named.push({ name: await branch.get_DisplayName(), branch, place: b });
  }
  if (!edited || !labels) return named;
  return named.map((n) => ({ ...n, name: labels[n.place] ?? n.name }));
}

// Every branch's items are written afresh from the rows naming it, in the rows' order.
async function writeConditions(scope: WizardScope, rows: readonly TableRow[]): Promise<void> {
  const infos = await portInfos(scope);
  const list = await branches(scope);
  if (!list) throw new Error(ConditionTexts.noCondition);
  const byBranch = new Map<string, IQZConditionBranchItem_Proxy>();
  for (const { name, branch } of await namedBranches(scope)) if (!byBranch.has(name)) byBranch.set(name, branch);
  for (const row of rows) if (!byBranch.has(text(row, "branch"))) throw new Error(ConditionTexts.noBranch(text(row, "branch")));
  for (const [name, branch] of byBranch) {
    const items = await branchItems(branch);
    if (!items) continue;
    await writeRows(
      items,
      rows.filter((r) => text(r, "branch") === name),
      (item, row) => writeItem(scope, item, row, infos),
      { afresh: true },
    );
  }
}

export const ConditionItemColumns: readonly TableColumn[] = [
  { key: "branch", caption: ConditionTexts.branch, kind: "string", form: "combo", optionsOf: branchLabels },
  { key: "join", caption: ConditionTexts.joinedBy, property: "ConcatenationType", kind: "enum", form: "combo", optionsOf: (scope) => captionsOf(scope, "concatenation") },
  { key: "field", caption: ConditionTexts.field, property: "FieldLink", kind: "string", form: "combo", optionsOf: fieldChoices },
  { key: "aggregation", caption: ConditionTexts.aggregation, property: "AggregationType", kind: "enum", form: "combo", optionsOf: (scope) => captionsOf(scope, "aggregation") },
  { key: "relation", caption: ConditionTexts.relation, property: "RelationType", kind: "enum", form: "combo", optionsOf: (scope) => captionsOf(scope, "relation") },
  { key: "value", caption: ConditionTexts.value, property: "CompareValue", kind: "string" },
  { key: "caseSensitive", caption: ConditionTexts.caseSensitive, property: "CaseSensitive", kind: "boolean" },
];

const conditionsStep = columnDefinitionsStep({
  id: ConditionsStepId,
  title: ConditionTexts.conditionList,
  columns: ConditionItemColumns,
  captionsOf: conditionItemCaptions,
  // A new item: AND, Count, "=" (the item's defaults).
  blank: { branch: "", join: 0, field: "", aggregation: 1, relation: 6, value: "", caseSensitive: false },
  // The items of the branches the Branches step keeps (a branch added there has none yet).
  read: async (scope) => {
    const infos = await portInfos(scope);
    const edited = editedRows(scope).branches;
    const rows: TableRow[] = [];
    for (const { name, branch, place } of await namedBranches(scope)) {
      if (edited && !edited.some((r) => r[RowItem] === place)) continue;
      const label = edited ? branchRowLabels(edited)[edited.findIndex((r) => r[RowItem] === place)]! : name;
      const items = await branchItems(branch);
      const n = items ? await items.count() : 0;
      for (let i = 0; i < n; ++i) {
        const item = await items!.item(i);
        if (item) rows.push(await itemRow(scope, label, item, infos));
      }
    }
    return rows;
  },
  write: writeConditions,
  kept: (scope, rows) => {
    editedRows(scope).conditions = rows;
  },
});

export const ConditionWizard: WizardVendor = {
  // The fields the items compare come from what the inputs' sources give.
  activateInputs: true,
  steps: () => [
    // The engine's StatRequestColName is no setting: an editor's request for one column's
    // statistics, kept only while a change of the configuration is under way.
    groupPropertiesStep({
      id: "debug",
      title: ConditionTexts.debug,
      group: "Condition",
      // The metadata's captions.
      fields: [{ name: "DebugMode" }, { name: "DebugElseBranch" }, { name: "DebugAllBranches" }],
    }),
    portsStep,
    branchesStep,
    conditionsStep,
    doneStep(),
  ],
};
