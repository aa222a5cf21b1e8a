import { describe, expect, it } from "vitest";

import { XsdFileFilter } from "../../components/datatotree/datatotree";
import { answeringDialogs, scopeWithStorage } from "../../testing/host_dialogs";
import type { TableRow } from "../../wizards/steps";
import { moved } from "../../wizards/steps";
import { chooseSchema, readFiles, writeFiles } from "./xsdfiles";

// The connection's configurator as the server keeps its files: in order, each name once (a
// name added again is refused with False), names taken as given.
function connection(stored: string[]) {
  let files = [...stored];
  const calls: string[] = [];
  return {
    files: () => files,
    calls,
    get_XSDFiles: async () => [...files],
    Clear: async () => {
      calls.push("clear");
      files = [];
    },
    AddXSDFile: async (name: string) => {
      calls.push(`add ${name}`);
      if (files.includes(name)) return false;
      files.push(name);
      return true;
    },
  };
}

// The table's edits as its buttons and fields make them.
type Edit = ["add", string] | ["remove", number] | ["up", number] | ["down", number] | ["set", number, string];
function edited(rows: readonly TableRow[], edits: readonly Edit[]): readonly TableRow[] {
  let next = rows;
  for (const e of edits) {
    if (e[0] === "add") next = [...next, { file: e[1] }];
    else if (e[0] === "remove") next = next.filter((_, i) => i !== e[1]);
    else if (e[0] === "up") next = moved(next, e[1], e[1] - 1);
    else if (e[0] === "down") next = moved(next, e[1], e[1] + 1);
    else next = next.map((r, i) => (i === e[1] ? { ...r, file: e[2] } : r));
  }
  return next;
}

describe("the XSD files editor", () => {
  const stored = ["schemas/a.xsd", "schemas/b.xsd", "schemas/c.xsd"];
  it.each([
    ["nothing changed keeps the files", [], stored],
    ["a file added goes last", [["add", "schemas/d.xsd"]], [...stored, "schemas/d.xsd"]],
    ["a file removed goes", [["remove", 1]], ["schemas/a.xsd", "schemas/c.xsd"]],
    ["a file moved up loads earlier", [["up", 2]], ["schemas/a.xsd", "schemas/c.xsd", "schemas/b.xsd"]],
    ["a file moved down loads later", [["down", 0]], ["schemas/b.xsd", "schemas/a.xsd", "schemas/c.xsd"]],
    ["a move past either end changes nothing", [["up", 0], ["down", 2]], stored],
    ["a file added, moved to the top and renamed", [["add", "x.xsd"], ["up", 3], ["up", 2], ["up", 1], ["set", 0, "%DIR%/base.xsd"]], ["%DIR%/base.xsd", ...stored]],
    ["an empty row and a blank name are left out", [["add", ""], ["add", "   "]], stored],
    ["a name with blanks around it is taken without them", [["set", 0, "  schemas/a2.xsd "]], ["schemas/a2.xsd", "schemas/b.xsd", "schemas/c.xsd"]],
    ["a name listed twice is taken once, at its first place", [["add", "schemas/a.xsd"], ["up", 3]], stored],
    ["names that differ in case are two files", [["add", "SCHEMAS/A.XSD"]], [...stored, "SCHEMAS/A.XSD"]],
    ["every file removed leaves none", [["remove", 0], ["remove", 0], ["remove", 0]], []],
  ] as [string, Edit[], string[]][])("%s", async (_, edits, expected) => {
    const c = connection(stored);
    const rows = await readFiles(c);
    expect(rows).toEqual(stored.map((file) => ({ file })));
    await writeFiles(c, edited(rows, edits));
    expect(c.files()).toEqual(expected);
    // Each name reaches the connection once: none is refused as a duplicate.
    expect(c.calls.filter((x) => x.startsWith("add"))).toHaveLength(expected.length);
    expect(await readFiles(c)).toEqual(expected.map((file) => ({ file })));
  });
});

describe("a schema file picked in the host's open dialog", () => {
  it.each([
    ["starts in the package's file storage, the row's name preset", "/work/pkg/files", "schemas/a.xsd", "schemas/b.xsd", "schemas/b.xsd"],
    ["starts anywhere when the package has no storage yet", null, "", "/tmp/c.xsd", "/tmp/c.xsd"],
    ["a cancelled dialog gives nothing", "/work/pkg/files", "schemas/a.xsd", "", null],
  ] as const)("%s", async (_what, folder, current, answer, chosen) => {
    const dialogs = answeringDialogs(answer);
    try {
      expect(await chooseSchema(scopeWithStorage(folder), current)).toBe(chosen);
      expect(dialogs.asked.open).toEqual([[current, XsdFileFilter, 1, folder ?? "", 0]]);
    } finally {
      dialogs.remove();
    }
  });
});

describe("moving a row", () => {
  it.each([
    [[1, 2, 3, 4], 0, 2, [2, 3, 1, 4]],
    [[1, 2, 3, 4], 3, 0, [4, 1, 2, 3]],
    [[1, 2, 3], 1, 1, [1, 2, 3]],
    [[1], 0, 0, [1]],
    [[1, 2, 3], 0, -1, [1, 2, 3]],
    [[1, 2, 3], 2, 3, [1, 2, 3]],
    [[1, 2, 3], 5, 0, [1, 2, 3]],
  ])("%j from %i to %i gives %j", (list, from, to, expected) => {
    const before = [...list];
    expect(moved(list, from, to)).toEqual(expected);
    expect(list).toEqual(before);
  });
});
