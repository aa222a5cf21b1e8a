import { afterEach, describe, expect, it } from "vitest";

import { answeringDialogs } from "../testing/host_dialogs";
import { chooseFile, chooseFolder, chooseSaveFile } from "./dialogs";

describe("the host's dialogs as the editors ask for them", () => {
  let remove = () => undefined as void;
  afterEach(() => remove());

  // What is asked of the host (each dialog's calls) and what the editor gets.
  it.each([
    ["a file, the current one preset", () => chooseFile("in/a.csv", "CSV|*.csv"), "in/b.csv", { open: [["in/a.csv", "CSV|*.csv", 1, "", 0]], save: [], folder: [] }, "in/b.csv"],
    ["a file below a base folder", () => chooseFile("", "CSV|*.csv", "/work/files"), "b.csv", { open: [["", "CSV|*.csv", 1, "/work/files", 0]], save: [], folder: [] }, "b.csv"],
    ["a file, cancelled", () => chooseFile("a.csv", "CSV|*.csv"), "", { open: [["a.csv", "CSV|*.csv", 1, "", 0]], save: [], folder: [] }, null],
    ["a file to save, its extension given", () => chooseSaveFile("out.csv", "CSV|*.csv", "csv"), "/w/out.csv", { open: [], save: [["out.csv", "CSV|*.csv", 1, "csv", "", 0]], folder: [] }, "/w/out.csv"],
    ["a file to save, cancelled", () => chooseSaveFile("", "CSV|*.csv", "csv", "/work/files"), "", { open: [], save: [["", "CSV|*.csv", 1, "csv", "/work/files", 0]], folder: [] }, null],
    ["a folder, the current one preset", () => chooseFolder("dumps", "/work/files"), "out", { open: [], save: [], folder: [["dumps", "/work/files"]] }, "out"],
    ["a folder, none yet", () => chooseFolder(""), "/tmp/x", { open: [], save: [], folder: [["", ""]] }, "/tmp/x"],
    ["the base folder itself", () => chooseFolder("", "/work/files"), ".", { open: [], save: [], folder: [["", "/work/files"]] }, "."],
    ["a folder, cancelled", () => chooseFolder("dumps"), "", { open: [], save: [], folder: [["dumps", ""]] }, null],
  ] as const)("%s", async (_what, choose, answer, asked, chosen) => {
    const dialogs = answeringDialogs(answer);
    remove = dialogs.remove;
    expect(await choose()).toBe(chosen);
    expect(dialogs.asked).toEqual(asked);
  });

  it("gives nothing without the desktop host", async () => {
    expect(await chooseFile("a.csv", "CSV|*.csv")).toBeNull();
    expect(await chooseSaveFile("a.csv", "CSV|*.csv", "csv")).toBeNull();
    expect(await chooseFolder("dumps")).toBeNull();
  });
});
