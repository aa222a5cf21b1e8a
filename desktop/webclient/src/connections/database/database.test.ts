import { describe, expect, it } from "vitest";

import { ConfigurableOption, type DatabaseValues, fileFilter, hasOption, passwordOffered } from "./database";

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
