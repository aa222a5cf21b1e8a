import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";

import { DataType } from "../../rpc/data_source_cache";
import type { GroupColumn, GroupColumnState } from "../groupdata/group_columns";
import { type Column, DataToVariablesTexts, VariablesTable } from "./datatovariables";
import { VariablesUsage } from "./variables_columns";

const base: GroupColumnState = { usage: VariablesUsage.Active, functions: 1, order: -1, separator: ",", uniqueOnly: true, sort: false, sortDirection: 0, wrapper: "" };
const column = (name: string): Column => ({ column: { name, caption: name, usage: 0, def: null, extension: null } as unknown as GroupColumn, dataType: DataType.Integer });

// The rows of the variables list, in the order shown: each row's column and its variables' names.
function listed(rows: [string, Partial<GroupColumnState>][]): [string, string][] {
  const columns = rows.map(([name, state], i) => ({ c: column(name), i, state: { ...base, ...state } }));
  const html = renderToStaticMarkup(<VariablesTable columns={columns} change={() => {}} refusal={() => null} />);
  const found = [...html.matchAll(/<tr data-column="([^"]*)">.*?<div class="variables-names">([^<]*)<\/div>/g)];
  return found.map((m) => [m[1]!, m[2]!]);
}

describe("the variables list", () => {
  it("follows Order, -1 first, then 1, then 2", () => {
    expect(listed([["A", { order: 2 }], ["B", { order: 1 }], ["C", { order: -1 }]]).map(([name]) => name)).toEqual(["C", "B", "A"]);
  });
  it("keeps equal orders in column order and leaves the unused out", () => {
    const got = listed([["A", { order: 1 }], ["B", { order: 0, usage: VariablesUsage.None, functions: 0 }], ["C", { order: 0 }], ["D", { order: 1 }]]);
    expect(got.map(([name]) => name)).toEqual(["C", "A", "D"]);
  });
  it("shows each row's own variables beside it", () => {
    expect(listed([["A", { order: 1, functions: 3 }], ["B", { order: 0 }]])).toEqual([["B", "B"], ["A", "A_Sum, A_Count"]]);
  });
  it("gives the Order field the node's default as its placeholder", () => {
    const html = renderToStaticMarkup(<VariablesTable columns={[{ c: column("A"), i: 0, state: base }]} change={() => {}} refusal={() => null} />);
    expect(html).toContain(`placeholder="${DataToVariablesTexts.defaultOrder}"`);
    expect(html).toContain(`title="${DataToVariablesTexts.orderHint}"`);
  });
  it("says so when no column is used", () => {
    expect(renderToStaticMarkup(<VariablesTable columns={[{ c: column("A"), i: 0, state: { ...base, usage: VariablesUsage.None } }]} change={() => {}} refusal={() => null} />)).toContain(DataToVariablesTexts.noVariables);
  });
});
