import { describe, expect, it } from "vitest";

import { ConfigurableOption, type DatabaseValues, fileFilter, hasOption, listTables, passwordOffered, SSLFileMasks } from "./database";

const base: DatabaseValues = {
  pathType: 5,
  format: "",
  fileExts: [],
  serverNames: [],
  options: 0,
  path: "",
  userName: "",
  loginPrompt: false,
  systemTables: false,
  quotedNames: true,
  isolation: 1,
};

describe("the database editor", () => {
  it("reads the configurable options as bits of their ordinals", () => {
    // The layer's base set: user name, password, system tables (515).
    const options = 515;
    expect(hasOption(options, ConfigurableOption.UserName)).toBe(true);
    expect(hasOption(options, ConfigurableOption.Password)).toBe(true);
    expect(hasOption(options, ConfigurableOption.SupportSystemTables)).toBe(true);
    expect(hasOption(options, ConfigurableOption.Pooling)).toBe(false);
  });

  it.each([
    [["*.db; *.sdb; *.sqlite", "*.*"], "*.db, *.sdb, *.sqlite (*.db;*.sdb;*.sqlite)|*.db;*.sdb;*.sqlite|All files (*.*)|*.*"],
    [["*.*"], "All files (*.*)|*.*"],
    [[], ""],
    [SSLFileMasks, "*.crt, *.pem, *.key (*.crt;*.pem;*.key)|*.crt;*.pem;*.key|All files (*.*)|*.*"],
  ])("turns the file masks %j into the open dialog's filter", (masks, filter) => {
    expect(fileFilter(masks)).toBe(filter);
  });

  it.each([
    // A kind without encryption: its options decide.
    [{ ...base, options: 1 << ConfigurableOption.Password }, undefined, true],
    [{ ...base, options: 0 }, undefined, false],
    // SQLite: the encryption chosen in the editor decides, whatever the server's options were.
    [{ ...base, options: 0, encrypted: false }, true, true],
    [{ ...base, options: 1 << ConfigurableOption.Password, encrypted: true }, false, false],
  ])("offers the password for %j encrypted %s: %s", (values, encrypted, offered) => {
    expect(passwordOffered(values, encrypted)).toBe(offered);
  });
});

describe("the table list", () => {
  // A database face whose session records its calls.
  function faces(names: string[] | Error, calls: string[]) {
    const item = { get_Finished: async () => true, get_Failed: async () => false, RaiseException: async () => undefined, $dispose: () => void calls.push("item disposed") };
    const session = {
      $queryInterface: async () => ({ OpenAsync: async () => (calls.push("OpenAsync"), item), $dispose: () => undefined }),
      GetTableNames: async () => {
        calls.push("GetTableNames");
        if (names instanceof Error) throw names;
        return names;
      },
      $dispose: () => void calls.push("session disposed"),
    };
    const database = {
      GetSession: async () => (calls.push("GetSession"), session),
      ReleaseSession: async () => (calls.push("ReleaseSession"), { Session: null }),
    };
    return { database: { $queryInterface: async () => database } } as never;
  }

  it("opens the session on the server's pool first, lists, and gives the session back", async () => {
    const calls: string[] = [];
    expect(await listTables(faces(["Sales", "Stock Items"], calls))).toEqual(["Sales", "Stock Items"]);
    expect(calls).toEqual(["GetSession", "OpenAsync", "item disposed", "GetTableNames", "ReleaseSession", "session disposed"]);
  });

  it("gives the session back when the listing fails", async () => {
    const calls: string[] = [];
    await expect(listTables(faces(new Error("Query already executing"), calls))).rejects.toThrow("Query already executing");
    expect(calls.slice(-2)).toEqual(["ReleaseSession", "session disposed"]);
  });
});
