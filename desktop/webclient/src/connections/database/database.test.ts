import { describe, expect, it } from "vitest";

import { BigQueryAuth, bigQueryEmailRefusal, bigQueryPathRefusal, characterSetCaption, ConfigurableOption, DatabaseTexts, type DatabaseValues, PostgreSQLWizard, readBigQuery, type FieldListItem, fileFilter, hasOption, listFields, listTables, offeredFields, passwordOffered, SQLiteFields, SSLFileMasks } from "./database";
import type { CallTracker } from "../../components/tracked_call";

const base: DatabaseValues = {
  serverType: 0,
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
  characterSet: "",
  characterSets: [],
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

describe("the editor's captions", () => {
  it("calls the character set the code page for InterBase and Firebird, the character set for MS SQL", () => {
    // TQZDBServerType: MS SQL 2, InterBase 5, Firebird 6.
    expect([5, 6, 2].map(characterSetCaption)).toEqual(["Кодовая страница", "Кодовая страница", "Кодировка"]);
  });
  it("gives the SSL settings their stored captions", () => {
    expect([DatabaseTexts.sslMode, DatabaseTexts.sslCA, DatabaseTexts.sslCert, DatabaseTexts.sslKey]).toEqual([
      "Использование SSL",
      "Сертификат CA",
      "Сертификат пользователя",
      "Приватный ключ",
    ]);
  });
});

describe("the settings a kind offers", () => {
  const bits = (...options: number[]) => options.reduce((o, b) => o | (1 << b), 515);
  const O = ConfigurableOption;
  it.each([
    ["PostgreSQL", bits(O.SSL, O.LockTimeout, O.ConnectionTimeout, O.Pooling, O.TransactionIsolation), ["Transaction Isolation Level", "Connection timeout", "Lock timeout"]],
    ["MySQL", bits(O.Direct, O.SSL, O.LockTimeout, O.TransactionIsolation), ["Transaction Isolation Level", "Lock timeout"]],
    ["Firebird", bits(O.CharacterSet, O.TransactionIsolation), ["Transaction Isolation Level"]],
    ["MS SQL", bits(O.CharacterSet, O.LockTimeout, O.ConnectionTimeout, O.TransactionIsolation), ["Transaction Isolation Level", "Connection timeout", "Lock timeout"]],
    ["Oracle without Direct", bits(O.Direct, O.TransactionIsolation), ["Transaction Isolation Level"]],
    ["the layer's base set", 515, []],
  ])("shows for %s the fields its options offer", (_kind, options, captions) => {
    expect(offeredFields(options).map((f) => f.caption)).toEqual(captions);
  });

  it("reads and writes each field through the database's configurator", async () => {
    const calls: string[] = [];
    const face = {
      get_TransactionIsolationLevel: async () => 4,
      get_ConnectionTimeout: async () => 20,
      get_LockTimeout: async () => -1,
      set_TransactionIsolationLevel: async (v: number) => void calls.push(`isolation ${v}`),
      set_ConnectionTimeout: async (v: number) => void calls.push(`connection ${v}`),
      set_LockTimeout: async (v: number) => void calls.push(`lock ${v}`),
    } as never;
    const fields = offeredFields(-1);
    expect(await Promise.all(fields.map((f) => f.read(face)))).toEqual([4, 20, -1]);
    await Promise.all(fields.map((f, i) => f.write(face, i + 1)));
    expect(calls).toEqual(["isolation 1", "connection 2", "lock 3"]);
  });

  it("gives PostgreSQL, whose sessions take their connections from a pool, the pool step", () => {
    expect(PostgreSQLWizard.steps({} as never).map((s) => s.id)).toEqual(["database", "pool", "tables", "done"]);
  });
});

describe("the table list", () => {
  interface Listing {
    names: string[] | Error;
    // The listing ends once the page asked its process to cancel (a long listing).
    endsOnCancel?: boolean;
  }
  // A database face whose session records its calls; the listing runs as the server's work
  // item, whose process the tracker (when given) finds.
  function faces(listing: Listing, calls: string[], withProcess = true) {
    let cancelled = false;
    const process = {
      Cancel: async () => {
        calls.push("Cancel");
        cancelled = true;
      },
      GetStatusEx: async () => ({ Result: 1, percent: cancelled ? 50 : 25, statusText: "" }),
      $dispose: () => undefined,
    };
    const tracker = { FindProcessByWorkItem: async () => (withProcess ? process : null) } as never as CallTracker;
    const opened = { get_Finished: async () => true, get_Failed: async () => false, RaiseException: async () => undefined, $dispose: () => void calls.push("open item disposed") };
    const names = listing.names;
    const defs = {
      get_Count: async () => (names instanceof Error ? 0 : names.length),
      getItem: async (i: number) => ({ get_Name: async () => (names as string[])[i], $dispose: () => undefined }),
      $dispose: () => void calls.push("defs disposed"),
    };
    const item = {
      get_Finished: async () => !listing.endsOnCancel || cancelled,
      get_Failed: async () => names instanceof Error,
      RaiseException: async () => {
        if (names instanceof Error) throw names;
      },
      $call: async () => ({ Result: defs }),
      $dispose: () => void calls.push("listing item disposed"),
    };
    const session = {
      $queryInterface: async () => ({ OpenAsync: async () => (calls.push("OpenAsync"), opened), $dispose: () => undefined }),
      GetTableDefsAsync: async (process: object | null) => {
        calls.push(`GetTableDefsAsync(${String(process)})`);
        return item;
      },
      $dispose: () => void calls.push("session disposed"),
    };
    const database = {
      GetSession: async () => (calls.push("GetSession"), session),
      ReleaseSession: async () => (calls.push("ReleaseSession"), { Session: null }),
    };
    return { faces: { database: { $queryInterface: async () => database } } as never, tracker };
  }
  const now = async () => undefined;

  it("opens the session on the server's pool first, lists by the asynchronous listing, and gives the session back", async () => {
    const calls: string[] = [];
    const { faces: f, tracker } = faces({ names: ["Sales", "Stock Items"] }, calls);
    expect(await listTables(f, tracker, { cancelled: () => false, sleep: now })).toEqual({ names: ["Sales", "Stock Items"], cancelled: false });
    expect(calls).toEqual(["GetSession", "OpenAsync", "open item disposed", "GetTableDefsAsync(null)", "listing item disposed", "defs disposed", "ReleaseSession", "session disposed"]);
  });

  it("gives the session back when the listing fails", async () => {
    const calls: string[] = [];
    const { faces: f, tracker } = faces({ names: new Error("Query already executing") }, calls);
    await expect(listTables(f, tracker, { cancelled: () => false, sleep: now })).rejects.toThrow("Query already executing");
    expect(calls.slice(-2)).toEqual(["ReleaseSession", "session disposed"]);
  });

  it.each([
    // The process found: the cancel goes to it once, and the listing answers what it listed.
    ["with its process", true, { names: ["A"], cancelled: true }, ["Cancel"]],
    // None in the tracker: the page stops following, nothing listed is shown.
    ["without a process", false, { names: [], cancelled: true }, []],
  ])("cancels a long listing %s", async (_name, withProcess, answer, cancels) => {
    const calls: string[] = [];
    const { faces: f, tracker } = faces({ names: ["A"], endsOnCancel: true }, calls, withProcess);
    const percents: number[] = [];
    let polls = 0;
    const result = await listTables(f, tracker, {
      cancelled: () => polls >= 2,
      onPercent: (p) => percents.push(p),
      sleep: async () => void polls++,
    });
    expect(result).toEqual(answer);
    expect(calls.filter((c) => c === "Cancel")).toEqual(cancels);
    if (withProcess) expect(percents.slice(0, 2)).toEqual([25, 25]);
    expect(calls.slice(-2)).toEqual(["ReleaseSession", "session disposed"]);
  });
  it("answers a listing that fails once its cancel reached it as cancelled, nothing listed", async () => {
    const calls: string[] = [];
    const { faces: f, tracker } = faces({ names: new Error("Operation aborted"), endsOnCancel: true }, calls);
    let polls = 0;
    const result = await listTables(f, tracker, { cancelled: () => polls >= 1, sleep: async () => void polls++ });
    expect(result).toEqual({ names: [], cancelled: true });
    expect(calls.filter((c) => c === "Cancel")).toEqual(["Cancel"]);
    expect(calls.slice(-2)).toEqual(["ReleaseSession", "session disposed"]);
  });
});

describe("the field list", () => {
  // A session whose asynchronous field definitions answer the columns (or fail); the process
  // of the work item, when the tracker finds one, takes the cancel.
  function faces(fields: FieldListItem[] | Error, calls: string[], options: { endsOnCancel?: boolean; withProcess?: boolean } = {}) {
    let cancelled = false;
    const process = {
      Cancel: async () => {
        calls.push("Cancel");
        cancelled = true;
      },
      GetStatusEx: async () => ({ Result: 1, percent: 40, statusText: "" }),
      $dispose: () => undefined,
    };
    const tracker = { FindProcessByWorkItem: async () => ((options.withProcess ?? true) ? process : null) } as never as CallTracker;
    const list = fields instanceof Error ? [] : fields;
    const defs = {
      get_Count: async () => (cancelled ? Math.min(1, list.length) : list.length),
      getItem: async (i: number) => ({
        get_Name: async () => list[i]!.name,
        get_DataType: async () => list[i]!.dataType,
        get_DataSubType: async () => list[i]!.dataSubType,
        get_Size: async () => list[i]!.size,
        get_Required: async () => list[i]!.required,
        $dispose: () => undefined,
      }),
      $dispose: () => void calls.push("defs disposed"),
    };
    const item = {
      get_Finished: async () => !options.endsOnCancel || cancelled,
      get_Failed: async () => fields instanceof Error,
      RaiseException: async () => {
        if (fields instanceof Error) throw fields;
      },
      $call: async () => ({ Result: defs }),
      $dispose: () => void calls.push("fields item disposed"),
    };
    const session = {
      $queryInterface: async () => null,
      GetFieldDefsAsync: async (table: string) => {
        calls.push(`GetFieldDefsAsync(${table})`);
        return item;
      },
      $dispose: () => void calls.push("session disposed"),
    };
    const database = {
      GetSession: async () => (calls.push("GetSession"), session),
      ReleaseSession: async () => (calls.push("ReleaseSession"), { Session: null }),
    };
    return { faces: { database: { $queryInterface: async () => database } } as never, tracker };
  }
  const now = async () => undefined;
  const columns: FieldListItem[] = [
    { name: "Id", dataType: 4, dataSubType: 0, size: 0, required: true },
    { name: "Amount", dataType: 4, dataSubType: 1, size: 0, required: false },
    { name: "Name with space", dataType: 5, dataSubType: 0, size: 40, required: false },
  ];

  it("reads the table's columns with their data subtypes and gives the session back", async () => {
    const calls: string[] = [];
    const { faces: f, tracker } = faces(columns, calls);
    expect(await listFields(f, "Stock Items", tracker, { cancelled: () => false, sleep: now })).toEqual({ fields: columns, cancelled: false });
    expect(calls).toEqual(["GetSession", "GetFieldDefsAsync(Stock Items)", "fields item disposed", "defs disposed", "ReleaseSession", "session disposed"]);
  });

  it("gives the session back when the definitions fail", async () => {
    const calls: string[] = [];
    const { faces: f, tracker } = faces(new Error("no such table: Missing"), calls);
    await expect(listFields(f, "Missing", tracker, { cancelled: () => false, sleep: now })).rejects.toThrow("no such table: Missing");
    expect(calls.slice(-2)).toEqual(["ReleaseSession", "session disposed"]);
  });

  it.each([
    ["with its process", true, { fields: columns.slice(0, 1), cancelled: true }, ["Cancel"]],
    ["without a process", false, { fields: [], cancelled: true }, []],
  ])("cancels long definitions %s", async (_name, withProcess, answer, cancels) => {
    const calls: string[] = [];
    const { faces: f, tracker } = faces(columns, calls, { endsOnCancel: true, withProcess });
    const percents: number[] = [];
    let polls = 0;
    const result = await listFields(f, "T", tracker, { cancelled: () => polls >= 2, onPercent: (p) => percents.push(p), sleep: async () => void polls++ });
    expect(result).toEqual(answer);
    expect(calls.filter((c) => c === "Cancel")).toEqual(cancels);
    if (withProcess) expect(percents[0]).toBe(40);
    expect(calls.slice(-2)).toEqual(["ReleaseSession", "session disposed"]);
  });
});

describe("the BigQuery settings", () => {
  const face = (token: string) =>
    ({
      get_AuthMechanism: async () => BigQueryAuth.UserAccount,
      get_KeyFilePath: async () => "keys/service.json",
      get_Email: async () => "",
      get_RefreshToken: async () => token,
      get_IsRequestGoogleDrive: async () => true,
      get_SSLCA: async () => "",
      get_UseSystemTrustStore: async () => false,
      get_KeyFileExts: async () => ["*.json", "*.p12"],
    }) as unknown as Parameters<typeof readBigQuery>[0];

  it.each([
    ["", false],
    ["********", true],
  ])("reads whether a token is kept (%j), never the token", async (token, kept) => {
    const values = await readBigQuery(face(token));
    expect(values.tokenSet).toBe(kept);
    expect(Object.values(values)).not.toContain("********");
    expect(values.auth).toBe(BigQueryAuth.UserAccount);
  });

  it("offers the key files by their extensions", async () => {
    const values = await readBigQuery(face(""));
    expect(fileFilter([...values.keyExts, "*.*"])).toBe("*.json (*.json)|*.json|*.p12 (*.p12)|*.p12|All files (*.*)|*.*");
  });
});

describe("the SQLite settings", () => {
  // A configurator that keeps the pragmas Fast unsafe mode stands for, as the server does:
  // Sync Mode Off (1) with the journal in memory (4) is the mode; switched off, Full (3) and
  // Delete (1).
  const face = (sync: number, journal: number) => {
    const state = { sync, journal, calls: [] as string[] };
    const s = {
      get_FastUnsafeMode: async () => state.sync === 1 && state.journal === 4,
      set_FastUnsafeMode: async (v: boolean) => {
        state.calls.push(`set_FastUnsafeMode(${v})`);
        if ((state.sync === 1 && state.journal === 4) === v) return;
        [state.sync, state.journal] = v ? [1, 4] : [3, 1];
      },
    };
    return { state, s: s as unknown as Parameters<(typeof SQLiteFields)[number]["read"]>[0] };
  };
  const field = SQLiteFields.find((f) => f.key === "fastUnsafe")!;

  it("offers Fast unsafe mode as a switch", () => {
    expect(field.caption).toBe("Fast unsafe mode");
    expect(field.kind).toBe("boolean");
  });

  it.each([
    // sync, journal, shown, written, sync and journal after
    [0, 0, false, true, 1, 4],
    [1, 4, true, false, 3, 1],
    [1, 4, true, true, 1, 4],
    [0, 0, false, false, 0, 0],
    [1, 1, false, true, 1, 4],
  ])("with Sync Mode %i and journal %i shows %s, and written %s leaves %i and %i", async (sync, journal, shown, written, syncAfter, journalAfter) => {
    const { state, s } = face(sync, journal);
    expect(await field.read(s)).toBe(shown);
    await field.write(s, written);
    expect(state.calls).toEqual([`set_FastUnsafeMode(${written})`]);
    expect([state.sync, state.journal]).toEqual([syncAfter, journalAfter]);
    expect(await field.read(s)).toBe(written);
  });
});

describe("BigQuery's settings as they are typed", () => {
  it("refuses the path's format, project and data set with the server's texts", () => {
    const cases: [string, string | null][] = [
      ["", null],
      ["my-project", null],
      ["my proj:sales_2024", null],
      ["it's!:x", null],
      ["my-project:sales-2024", "Invalid data set name"],
      ["my.proj", "Invalid project name"],
      ["my.proj:a-b", "Invalid project name\nInvalid data set name"],
      ["proj:", "Invalid format of connection string"],
      ["a:b:c", "Invalid format of connection string"],
      ["%Project%:%Set%", null],
    ];
    for (const [path, refusal] of cases) expect(bigQueryPathRefusal(path), path).toBe(refusal);
  });

  it("asks for the e-mail of a service account with a .p12 key only", () => {
    const cases: [number, string, string, string | null][] = [
      [BigQueryAuth.ServiceAccount, "key.P12", "", "No service account e-mail specified"],
      [BigQueryAuth.ServiceAccount, "keys/key.p12", "", "No service account e-mail specified"],
      [BigQueryAuth.ServiceAccount, "key.p12", "svc@p.iam", null],
      [BigQueryAuth.ServiceAccount, "key.json", "", null],
      [BigQueryAuth.ServiceAccount, "", "", null],
      [BigQueryAuth.UserAccount, "key.p12", "", null],
    ];
    for (const [auth, key, email, refusal] of cases) expect(bigQueryEmailRefusal(auth, key, email), `${auth} ${key} ${email}`).toBe(refusal);
  });
});

describe("BigQuery's captions", () => {
  it("are the captions of the kind's stored settings", () => {
    expect({
      keyFile: DatabaseTexts.keyFile,
      email: DatabaseTexts.email,
      refreshToken: DatabaseTexts.refreshToken,
      googleDrive: DatabaseTexts.googleDrive,
      trustedCA: DatabaseTexts.trustedCA,
      systemStore: DatabaseTexts.systemStore,
    }).toEqual({
      keyFile: "Путь к секретному ключу",
      email: "Email cервисного аккаунта",
      refreshToken: "Токен для аутентификации",
      googleDrive: "Подключаться к Google Drive",
      trustedCA: "Сертификат CA",
      systemStore: "Системное хранилище сертификатов",
    });
  });
});
