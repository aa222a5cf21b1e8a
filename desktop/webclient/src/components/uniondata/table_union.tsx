// The editors of the union and the enrichment: their prefixes; their column links, a row per
// link with the column it takes from each table (picked from the columns the node offers for
// the link), a link added by two columns of two tables, a table's column dropped from a link,
// a link removed; and their inputs, to which a joined table is added (a port the user then
// links on the canvas) and from which an added one is removed. Links are written to the node at
// once; a refused link shows the node's message and changes nothing.
import { Button, Callout, HTMLSelect, HTMLTable, NonIdealState, Spinner } from "@blueprintjs/core";
import { useState } from "react";

import { IQZUnionDataComponentVendor_GUID } from "../../generated/qz.union";
import { IQZCustomUnionDataEngine_Proxy } from "../../generated/qz.union.rpc";
import { IQZModelNode_Proxy, type IQZModelNodeInputPorts_Proxy } from "../../generated/qz.workflow.rpc";
import { doneStep } from "../../wizards/steps";
import type { WizardScope, WizardStep, WizardVendor } from "../../wizards/wizard";
import { joinedSettingsStep } from "../joindata/joined_settings";
import { addNodeInput, message, nodeComponent, removeNodeInput, settingsObject, useAsync } from "../shared";
import { type TableInput, type TableLinks, linkCell, offeredNames, readTableLinks, tableHead } from "./table_links";

export const UnionDataVendorGuid = IQZUnionDataComponentVendor_GUID;

// The definition of the joined tables the user adds.
export const JoinedTablePortDef = "JoinedDataSource";

export const TableUnionTexts = {
  union: "Union",
  links: "Column links",
  inputs: "Inputs",
  link: "Link",
  remove: "Remove",
  drop: "Drop",
  pick: "(pick a column)",
  noLinks: "No links: every column is a column of its own",
  nothing: "Nothing reaches the inputs: link them and run their sources",
  addInput: "Add a joined table",
  added: "A joined table input was added: link it on the canvas",
  removeInput: "Remove input",
  noNode: "The node is not a union or an enrichment node",
} as const;

async function engine(scope: WizardScope): Promise<IQZCustomUnionDataEngine_Proxy> {
  const found = await settingsObject(scope, IQZCustomUnionDataEngine_Proxy);
  if (!found) throw new Error(TableUnionTexts.noNode);
  return found;
}

// Whether the workflow links the node's input port of the name (as the server holds it: a port
// added, removed or renamed in this editor is not on the canvas yet).
async function portLinked(ports: IQZModelNodeInputPorts_Proxy | null, name: string): Promise<boolean> {
  const port = ports ? await ports.ItemByName(name).catch(() => null) : null;
  return port ? (await port.get_InputLink()) !== null : false;
}

// The node's table inputs: their names, captions and whether a link on the canvas feeds them.
async function tableInputs(scope: WizardScope): Promise<(TableInput & { name: string })[]> {
  const component = await nodeComponent(scope);
  const items = component ? await component.get_InputSockets() : null;
  const node = await scope.access.node.$queryInterface(IQZModelNode_Proxy);
  const ports = node ? await node.IQZModelNode_get_InputPorts() : null;
  const list: (TableInput & { name: string })[] = [];
  const count = items ? await items.get_Count() : 0;
  for (let i = 0; i < count; ++i) {
    const item = await items!.getItem(i);
    const name = item ? await item.get_Name() : "";
    if (!item || name === "ControlVariables") continue;
    list.push({ caption: await item.get_DisplayName(), name, linked: await portLinked(ports, name) });
  }
  return list;
}

function LinkCell({ tl, index, table, round, apply }: { tl: TableLinks; index: number; table: number; round: number; apply: (act: () => Promise<unknown>) => void }) {
  const name = tl.rows[index]?.[table] ?? "";
  const offered = useAsync(async () => (name === "" ? offeredNames(tl, index, table) : []), [tl, index, table, round]);
  const shown = linkCell(tl.tables[table], name);
  if (name !== "")
    return (
      <td data-table={table} className={shown.missing ? "union-missing" : undefined}>
        {shown.text}
        <Button small minimal icon="cross" aria-label={`${TableUnionTexts.drop} ${index + 1} ${tl.tables[table]?.caption}`} onClick={() => apply(async () => (await tl.links.getItem(index))?.Delete(table))} />
      </td>
    );
  const names = offered.value ?? [];
  return (
    <td data-table={table}>
      {names.length > 0 && (
        <HTMLSelect
          aria-label={`${TableUnionTexts.link} ${index + 1} ${tl.tables[table]?.caption}`}
          value=""
          onChange={(e) => {
            const pick = e.currentTarget.value;
            const reference = (tl.rows[index] ?? []).findIndex((n) => n !== "");
            const a = tl.tables[reference]?.columns.find((c) => c.name === tl.rows[index]![reference]);
            const b = tl.tables[table]?.columns.find((c) => c.name === pick);
            if (a && b) apply(() => tl.links.Link([a.column, b.column]));
          }}
        >
          <option value="">{TableUnionTexts.pick}</option>
          {names.map((n) => (
            <option key={n} value={n}>
              {tl.tables[table]?.columns.find((c) => c.name === n)?.caption ?? n}
            </option>
          ))}
        </HTMLSelect>
      )}
    </td>
  );
}

function LinksView({ scope }: { scope: WizardScope }) {
  const [round, setRound] = useState(0);
  const read = useAsync(async () => readTableLinks(await engine(scope), await tableInputs(scope)), [scope, round]);
  const [error, setError] = useState<string | null>(null);
  const [from, setFrom] = useState({ table: 0, column: "" });
  const [to, setTo] = useState({ table: 1, column: "" });
  const tl = read.value;
  if (read.loading && !tl) return <Spinner size={24} />;
  if (read.error !== undefined) return <Callout intent="danger">{read.error}</Callout>;
  if (!tl) return <Callout intent="danger">{TableUnionTexts.noNode}</Callout>;
  // Without any input's columns nothing can be linked, yet the stored links are listed (their
  // columns missing) and can be removed.
  const nothing = tl.tables.every((t) => !t.linked || t.columns.length === 0);
  const apply = (act: () => Promise<unknown>) => {
    setError(null);
    void act()
      .catch((e: unknown) => setError(message(e)))
      .finally(() => setRound((n) => n + 1));
  };
  const picker = (side: { table: number; column: string }, set: (v: { table: number; column: string }) => void, label: string) => (
    <>
      <HTMLSelect aria-label={`${label} table`} value={String(side.table)} onChange={(e) => set({ table: Number(e.currentTarget.value), column: "" })}>
        {tl.tables.map((t, i) => (
          <option key={i} value={String(i)}>
            {t.caption}
          </option>
        ))}
      </HTMLSelect>
      <HTMLSelect aria-label={`${label} column`} value={side.column} onChange={(e) => set({ table: side.table, column: e.currentTarget.value })}>
        <option value="">{TableUnionTexts.pick}</option>
        {(tl.tables[side.table]?.columns ?? []).map((c) => (
          <option key={c.name} value={c.name}>
            {c.caption}
          </option>
        ))}
      </HTMLSelect>
    </>
  );
  const add = () => {
    const a = tl.tables[from.table]?.columns.find((c) => c.name === from.column);
    const b = tl.tables[to.table]?.columns.find((c) => c.name === to.column);
    if (a && b) apply(() => tl.links.Link([a.column, b.column]));
  };
  return (
    <div className="table-union-links">
      {nothing && <NonIdealState className="union-nothing" icon="th-disconnect" description={TableUnionTexts.nothing} />}
      {tl.rows.length === 0 ? (
        !nothing && 
        <p className="table-union-none">{TableUnionTexts.noLinks}</p>
      ) : (
        <HTMLTable compact bordered className="union-links">
          <thead>
            <tr>
              {tl.tables.map((t, i) => (
                <th key={i} className={t.linked ? undefined : "union-unlinked"}>
                  {tableHead(t)}
                </th>
              ))}
              <th />
            </tr>
          </thead>
          <tbody>
            {tl.rows.map((row, i) => (
              <tr key={`${i}:${row.join("|")}`} data-link={i}>
                {tl.tables.map((_, t) => (
                  <LinkCell key={t} tl={tl} index={i} table={t} round={round} apply={apply} />
                ))}
                <td>
                  <Button small minimal icon="trash" aria-label={`${TableUnionTexts.remove} ${i + 1}`} onClick={() => apply(() => tl.links.Delete(i))} />
                </td>
              </tr>
            ))}
          </tbody>
        </HTMLTable>
      )}
      {!nothing && (
        <div className="table-union-add">
          {picker(from, setFrom, "First")}
          {picker(to, setTo, "Second")}
          <Button icon="link" text={TableUnionTexts.link} disabled={!from.column || !to.column} onClick={add} />
        </div>
      )}
      {error !== null && (
        <Callout intent="danger" className="union-error">
          {error}
        </Callout>
      )}
    </div>
  );
}

function InputsView({ scope }: { scope: WizardScope }) {
  const [round, setRound] = useState(0);
  const read = useAsync(() => tableInputs(scope), [scope, round]);
  const [note, setNote] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  if (read.loading && !read.value) return <Spinner size={24} />;
  if (read.error !== undefined) return <Callout intent="danger">{read.error}</Callout>;
  const inputs = read.value ?? [];
  const act = (work: () => Promise<void>, done: string | null) => {
    setError(null);
    void work().then(
      () => {
        setNote(done);
        setRound((n) => n + 1);
      },
      (e: unknown) => setError(message(e)),
    );
  };
  return (
    <div className="table-union-inputs">
      <HTMLTable compact bordered className="union-inputs">
        <tbody>
          {inputs.map((input, i) => (
            <tr key={input.name} data-input={input.name}>
              <td>{input.caption}</td>
              <td>
                {i >= 2 && (
                  <Button small minimal icon="trash" aria-label={`${TableUnionTexts.removeInput} ${input.caption}`} onClick={() => act(() => removeNodeInput(scope, i, TableUnionTexts.noNode), null)} />
                )}
              </td>
            </tr>
          ))}
        </tbody>
      </HTMLTable>
      <Button icon="add" text={TableUnionTexts.addInput} onClick={() => act(() => addNodeInput(scope, JoinedTablePortDef, TableUnionTexts.noNode), TableUnionTexts.added)} />
      {note && <Callout intent="primary">{note}</Callout>}
      {error && <Callout intent="danger">{error}</Callout>}
    </div>
  );
}

export function tableUnionSteps(title: string): WizardStep[] {
  return [
    joinedSettingsStep({ id: "table-union-settings", title }),
    { id: "table-union-links", title: TableUnionTexts.links, render: (scope) => <LinksView scope={scope} /> },
    { id: "table-union-inputs", title: TableUnionTexts.inputs, render: (scope) => <InputsView scope={scope} /> },
    doneStep(),
  ];
}

export const UnionDataWizard: WizardVendor = {
  activateInputs: true,
  steps: () => tableUnionSteps(TableUnionTexts.union),
};
