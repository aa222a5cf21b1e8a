import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";

import { ClickHouseFields, ClickHouseTexts, ClickHouseWizard, runTest, TestOutcome } from "./clickhouse";
import { IQZDBSSLConfigurable_Proxy } from "../../generated/qz.db.rpc";
import { ConfigurableOption, databaseSSLConfigurator, DatabaseTexts, keepSSLChange, SSLFields, SSLMode, SSLSettingsForm } from "../database/database";

// A wizard scope over a ClickHouse connection: the session's restorable write answers `applied`
// (with the refusals' texts) and notes how Cancel puts the settings back when changes are kept,
// the connection's test records its call and fails with `failure` when given, and the settings
// answer the connection's Server and Tables as the test left them.
function scopeOf({ applied = true, refusals = [] as string[], failure = undefined as Error | undefined, connection = true, server = "", tables = "", changes = ["Password"] }) {
  const calls: string[] = [];
  const backs: (() => Promise<void>)[] = [];
  const face = {
    TestConnection: async () => {
      calls.push("TestConnection");
      if (failure) throw failure;
    },
    KeepSettings: async () => void calls.push("KeepSettings"),
    RestoreSettings: async () => void calls.push("RestoreSettings"),
  };
  const scope = {
    // No model node behind the settings: no output port leads to another connection.
    access: { node: { $queryInterface: async () => null } },
    session: {
      changes: () => changes,
      noteOriginal: async (key: string, read: () => Promise<() => Promise<void>>) => {
        calls.push(`note ${key}`);
        backs.push(await read());
      },
      applyRestorably: async () => (calls.push("apply"), applied),
      apply: async () => (calls.push("final apply"), applied),
      refusalTexts: () => refusals,
    },
    settings: {
      editor: { get_OperatingReference: async () => ({ $queryInterface: async () => (connection ? face : null) }) },
      read: async (p: { name: string }) => (calls.push(`read ${p.name}`), p.name === "Server" ? server : p.name === "Tables" ? tables : undefined),
    },
  };
  return { scope: scope as never, calls, backs };
}

describe("the ClickHouse connection's test", () => {
  it("applies the editor's settings, tests, and reads the server and its tables with their columns", async () => {
    const { scope, calls } = scopeOf({ server: "ClickHouse 18.16.1", tables: "default.t (id Int32, name String)\ndefault.`a.b` (k UInt8)" });
    expect(await runTest(scope)).toEqual({ server: "ClickHouse 18.16.1", tables: ["default.t (id Int32, name String)", "default.`a.b` (k UInt8)"] });
    expect(calls).toEqual(["note connection:settings", "KeepSettings", "apply", "TestConnection", "read Server", "read Tables"]);
  });

  it("writes restorably: Cancel puts the connection's settings back, the password among them", async () => {
    const { scope, calls, backs } = scopeOf({ failure: new Error("Connection test error:\r\nClickHouse error: wrong password") });
    await expect(runTest(scope)).rejects.toThrow("wrong password");
    expect(calls).not.toContain("final apply");
    expect(backs).toHaveLength(1);
    calls.length = 0;
    await backs[0]!();
    expect(calls).toEqual(["RestoreSettings"]);
  });

  it("keeps nothing aside when no change is kept", async () => {
    const { scope, calls } = scopeOf({ changes: [] });
    await runTest(scope);
    expect(calls).toEqual(["apply", "TestConnection", "read Server", "read Tables"]);
  });

  it("answers no tables for an empty list", async () => {
    const { scope } = scopeOf({ server: "ClickHouse 18.16.1" });
    expect((await runTest(scope)).tables).toEqual([]);
  });

  it.each([
    ["a refused change, with the server's texts, before any test", { applied: false, refusals: ["Invalid port number specified: abc", "second"] }, "Invalid port number specified: abc\nsecond", ["note connection:settings", "KeepSettings", "apply"]],
    ["the test's failure as it is", { failure: new Error("Connection test error:\r\nClickHouse error: wrong password") }, "Connection test error:\r\nClickHouse error: wrong password", ["note connection:settings", "KeepSettings", "apply", "TestConnection"]],
    ["a node that is no connection", { connection: false, changes: [] }, ClickHouseTexts.noConnection, ["apply"]],
  ])("stops at %s", async (_what, options, error, calledBefore) => {
    const { scope, calls } = scopeOf(options);
    await expect(runTest(scope)).rejects.toThrow(error);
    expect(calls).toEqual(calledBefore);
  });
});

describe("the test's outcome", () => {
  const items = (html: string) => [...html.matchAll(/<li>([^<]*)<\/li>/g)].map((m) => m[1]);

  it("shows the server's name and version and each table with its columns", () => {
    const html = renderToStaticMarkup(<TestOutcome result={{ server: "ClickHouse 18.16.1", tables: ["default.t (id Int32, name String)", "default.u (d Date)"] }} />);
    expect(html).toContain(`<p class="clickhouse-server">${ClickHouseTexts.server}: ClickHouse 18.16.1</p>`);
    expect(items(html)).toEqual(["default.t (id Int32, name String)", "default.u (d Date)"]);
    expect(html).not.toContain(ClickHouseTexts.noTables);
    expect(html).not.toContain("clickhouse-test-error");
  });

  it("says so when the server has no tables", () => {
    const html = renderToStaticMarkup(<TestOutcome result={{ server: "ClickHouse 18.16.1", tables: [] }} />);
    expect(html).toContain(ClickHouseTexts.noTables);
    expect(items(html)).toEqual([]);
  });

  it("shows an error alone, its lines kept", () => {
    const html = renderToStaticMarkup(<TestOutcome error={"Connection test error:\nClickHouse error: x"} />);
    expect(html).toContain("clickhouse-test-error");
    expect(html).toContain("Connection test error:\nClickHouse error: x");
    expect(html).not.toContain("clickhouse-test-result");
  });

  it("shows nothing before a test", () => {
    expect(renderToStaticMarkup(<TestOutcome />)).toBe("");
  });
});

describe("the ClickHouse editor", () => {
  it("edits the connection's settings by their property names, then tests", () => {
    expect(ClickHouseFields.map((f) => f.name)).toEqual(["Address", "User", "Password", "Compression", "LocalTimeZone", "ConnectionTimeout", "LockTimeout"]);
    expect(ClickHouseFields[0].caption).toBe("Address (host[:port][:database])");
    expect(ClickHouseWizard.steps({} as never).map((s) => s.id)).toEqual(["connection", "test", "done"]);
  });

  it("shows the database's settings under their stored captions", () => {
    expect(Object.fromEntries(ClickHouseFields.map((f) => [f.name, f.caption]))).toEqual({
      Address: "Address (host[:port][:database])",
      User: "Пользователь",
      Password: "Password",
      Compression: "Метод сжатия данных",
      LocalTimeZone: "Учитывать временную зону",
      ConnectionTimeout: "Connection timeout",
      LockTimeout: "Lock timeout",
    });
  });
});

// The SSL sub-form under the ClickHouse editor's fields: a configurator that records its
// setters' calls, and a scope whose session keeps the changes the form hands it.
function sslScope() {
  const writes: [string, unknown][] = [];
  const ssl = Object.fromEntries(["set_SSLMode", "set_SSLCA", "set_SSLCert", "set_SSLKey", "set_SSLKeyPassword"].map((name) => [name, async (v: unknown) => void writes.push([name, v])]));
  const kept: { key: string; caption: string; apply: () => Promise<void> }[] = [];
  const scope = {
    session: {
      subscribe: () => () => undefined,
      refusal: () => null,
      keepChange: (key: string, caption: string, apply: () => Promise<void>) => void kept.push({ key, caption, apply }),
    },
  };
  return { scope: scope as never, ssl: ssl as never, writes, kept };
}

describe("the ClickHouse editor's SSL settings", () => {
  const rows = (html: string) => [...html.matchAll(/<th>([^<]*)<\/th>/g)].map((m) => m[1]);
  const values = { mode: SSLMode.Require, ca: "certs/ca.pem", cert: "certs/client.pem", key: "certs/client.key" };

  it.each([
    ["off: the mode alone", SSLMode.Disabled, [DatabaseTexts.sslMode]],
    ["required: the mode, the three files and the key password", SSLMode.Require, ["Использование SSL", "Сертификат CA", "Сертификат пользователя", "Приватный ключ", "Private key password"]],
    ["verifying the server: the same", SSLMode.VerifyFull, ["Использование SSL", "Сертификат CA", "Сертификат пользователя", "Приватный ключ", "Private key password"]],
  ])("shows, with SSL %s", (_what, mode, captions) => {
    const { scope, ssl } = sslScope();
    const html = renderToStaticMarkup(<SSLSettingsForm scope={scope} ssl={ssl} values={{ ...values, mode }} />);
    expect(html).toContain(`<h4>${DatabaseTexts.ssl}</h4>`);
    expect(rows(html)).toEqual(captions);
    for (const file of [values.ca, values.cert, values.key]) expect(html.includes(`value="${file}"`)).toBe(mode !== SSLMode.Disabled);
  });

  it("never shows the key password it has: its field starts empty", () => {
    const { scope, ssl } = sslScope();
    const html = renderToStaticMarkup(<SSLSettingsForm scope={scope} ssl={ssl} values={values} />);
    expect(html).toMatch(/<input[^>]*type="password"[^>]*value=""/);
  });

  it("hands each value to its setting's setter, under the setting's caption, when the wizard applies it", async () => {
    const { scope, ssl, writes, kept } = sslScope();
    const changes: [(typeof SSLFields)[number]["key"], unknown][] = [["mode", SSLMode.VerifyCA], ["ca", "certs/ca.pem"], ["cert", "certs/client.pem"], ["key", "certs/client.key"], ["password", "secret"]];
    for (const [key, value] of changes) keepSSLChange(scope, ssl, key, value);
    expect(kept.map((k) => [k.key, k.caption])).toEqual([
      ["ssl:mode", "Использование SSL"],
      ["ssl:ca", "Сертификат CA"],
      ["ssl:cert", "Сертификат пользователя"],
      ["ssl:key", "Приватный ключ"],
      ["ssl:password", "Private key password"],
    ]);
    expect(writes).toEqual([]);
    for (const k of kept) await k.apply();
    expect(writes).toEqual([
      ["set_SSLMode", SSLMode.VerifyCA],
      ["set_SSLCA", "certs/ca.pem"],
      ["set_SSLCert", "certs/client.pem"],
      ["set_SSLKey", "certs/client.key"],
      ["set_SSLKeyPassword", "secret"],
    ]);
  });

  // A connection whose database answers the SSL settings (or not) and offers them (or not).
  function connectionScope({ configurable, options }: { configurable: boolean; options: number }) {
    const ssl = { name: "the database's SSL settings" };
    const database = {
      $queryInterface: async (proxy: unknown) => (configurable && proxy === IQZDBSSLConfigurable_Proxy ? { get_SSLConfigurator: async () => ssl } : null),
      get_ConfigurableOptions: async () => options,
    };
    const connection = { get_DatabaseConfigurator: async () => database };
    const scope = {
      access: { node: { $queryInterface: async () => null } },
      settings: { editor: { get_OperatingReference: async () => ({ $queryInterface: async () => connection }) } },
    };
    return { scope: scope as never, ssl };
  }

  it.each([
    ["offered", true, 1 << ConfigurableOption.SSL, true],
    ["not offered", true, 0, false],
    ["absent", false, 1 << ConfigurableOption.SSL, false],
  ])("is shown when the database's SSL settings are %s", async (_what, configurable, options, shown) => {
    const { scope, ssl } = connectionScope({ configurable, options });
    expect(await databaseSSLConfigurator(scope)).toBe(shown ? ssl : null);
  });
});
