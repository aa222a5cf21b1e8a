import { afterEach, describe, expect, it } from "vitest";

import { chooseFile, chooseFolder } from "./dialogs";

describe("the host's dialogs as the editors ask for them", () => {
  const page = globalThis as { external?: unknown };
  afterEach(() => {
    delete page.external;
  });

  // What is asked of the host (the method and its arguments) and what the editor gets.
  it.each([
    ["a file, the current one preset", () => chooseFile("in/a.csv", "CSV|*.csv"), "in/b.csv", ["OpenDialogAsync", "in/a.csv", "CSV|*.csv", 1, "", 0], "in/b.csv"],
    ["a file below a base folder", () => chooseFile("", "CSV|*.csv", "/work/files"), "b.csv", ["OpenDialogAsync", "", "CSV|*.csv", 1, "/work/files", 0], "b.csv"],
    ["a file, cancelled", () => chooseFile("a.csv", "CSV|*.csv"), "", ["OpenDialogAsync", "a.csv", "CSV|*.csv", 1, "", 0], null],
    ["a folder, the current one preset", () => chooseFolder("dumps", "/work/files"), "out", ["FolderDialogAsync", "dumps", "/work/files"], "out"],
    ["a folder, none yet", () => chooseFolder(""), "/tmp/x", ["FolderDialogAsync", "", ""], "/tmp/x"],
    ["the base folder itself", () => chooseFolder("", "/work/files"), ".", ["FolderDialogAsync", "", "/work/files"], "."],
    ["a folder, cancelled", () => chooseFolder("dumps"), "", ["FolderDialogAsync", "dumps", ""], null],
  ] as const)("%s", async (_what, choose, answer, call, chosen) => {
    const asked: unknown[][] = [];
    const dialog =
      (name: string) =>
      async (...args: unknown[]) => (asked.push([name, ...args]), answer);
    page.external = {
      Transport: { Socket: { path: "/ws" } },
      Dialogs: { OpenDialogAsync: dialog("OpenDialogAsync"), FolderDialogAsync: dialog("FolderDialogAsync") },
    };
    expect(await choose()).toBe(chosen);
    expect(asked).toEqual([call]);
  });

  it("gives nothing without the desktop host", async () => {
    expect(await chooseFile("a.csv", "CSV|*.csv")).toBeNull();
    expect(await chooseFolder("dumps")).toBeNull();
  });
});
