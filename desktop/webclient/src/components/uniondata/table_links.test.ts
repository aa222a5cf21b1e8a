import { describe, expect, it } from "vitest";

import type { JoinColumn } from "../joindata/join_links";
import { type LinkedTable, linkCell, tableHead } from "./table_links";

const column = (name: string, caption = name) => ({ name, caption, column: null }) as unknown as JoinColumn;

describe("the union's link cells", () => {
  const people: LinkedTable = { caption: "Main table", linked: true, columns: [column("Id"), column("Name", "Full name")] };
  const unlinked: LinkedTable = { caption: "Joined table", linked: false, columns: [] };
  // Its link taken away, the port still lists the column it kept.
  const keptColumn: LinkedTable = { caption: "Joined table", linked: false, columns: [column("Id")] };
  const changed: LinkedTable = { caption: "Joined table 2", linked: true, columns: [column("Key")] };
  it.each([
    ["a column of the table, by its caption", people, "Name", { text: "Full name", missing: false }],
    ["a column of the table named as its caption", people, "Id", { text: "Id", missing: false }],
    ["no column of the link", people, "", { text: "", missing: false }],
    ["a column of a table nothing feeds", unlinked, "Id", { text: "Id (missing)", missing: true }],
    ["a column a table nothing feeds still lists", keptColumn, "Id", { text: "Id (missing)", missing: true }],
    ["a column the table's new input lacks", changed, "Id", { text: "Id (missing)", missing: true }],
    ["a name differing in case only", people, "id", { text: "id (missing)", missing: true }],
    ["a table the node has no more", undefined, "Id", { text: "Id (missing)", missing: true }],
  ])("%s", (_, table, name, shown) => {
    expect(linkCell(table, name)).toEqual(shown);
  });
  it.each([
    [people, "Main table"],
    [unlinked, "Joined table (not linked)"],
    [{ ...unlinked, linked: true }, "Joined table"],
  ])("the head of %o", (table, head) => {
    expect(tableHead(table)).toBe(head);
  });
});
