// The editor of a database connection, for every database kind: the fields its database
// offers (by its configurable options and its path type: free text, a list of servers, the
// "host[:port]:database" form, a file picked by the host's open dialog with the kind's masks),
// a write-only password (never read back), the login prompt, the isolation level and the
// time-outs the kind offers, the pool, and for SQLite its
// memory and create modes, encryption, client library, pragmas and functions, and for a kind
// that encrypts its connection the SSL sub-form: the mode, the CA certificate, the client
// certificate and the private key as files of the package's storage, and the key's password,
// written only like the connection's. Test applies the
// changes made so far and runs the connection's test (a login prompt it needs is answered in
// the page's prompt). Every change is kept by the wizard's session until Finish; a path the
// database refuses shows the database's text under the path.
import { Button, Callout, Checkbox, HTMLSelect, HTMLTable, InputGroup, NonIdealState, Spinner } from "@blueprintjs/core";
import { type ReactNode, useEffect, useReducer, useState } from "react";

import { chooseFile, fileFilter, SSLFileMasks } from "../../app/dialogs";
import {
  IQZBigQueryODBCUniDACDatabaseConfigurator_Proxy,
  IQZConnPoolConfigurable_Proxy,
  type IQZConnPoolConfigurator_Proxy,
  IQZDBConnectionConfigurator_Proxy,
  IQZDBConnectionSettingsKeeper_Proxy,
  IQZDBSSLConfigurable_Proxy,
  type IQZDBSSLConfigurator_Proxy,
  type IQZDatabaseConfigurator_Proxy,
  IQZDatabase_Proxy,
  IQZDatabaseSessionOpener_Proxy,
  type IQZDatabaseSession_Proxy,
  type IQZSQLFieldDefs_Proxy,
  type IQZSQLTableDefs_Proxy,
  IQZMyUniDACDatabaseConfigurator_Proxy,
  IQZMsSQLOleDbUniDACDatabaseConfigurator_Proxy,
  IQZOracleUniDACDatabaseConfigurator_Proxy,
  type IQZSQLiteFunctionDefs_Proxy,
  type IQZSQLitePragmas_Proxy,
  IQZSQLiteUniDACDatabaseConfigurator_Proxy,
} from "../../generated/qz.db.rpc";
import type { IQZWorkItem_Proxy } from "../../generated/qz.core.rpc";
import { IQZDatabaseSession_GetFieldDefs_Layout, IQZDatabaseSession_GetTableDefs_Layout } from "../../generated/qz.db";
import { followWorkItem } from "../../rpc/work_item_result";
import { type CallControl, type CallTracker, followTrackedCall, sessionTracker, TrackedProgress, useTrackedOperation } from "../../components/tracked_call";
import type { MethodLayout, WireValues } from "../../rpc/wire";
import { connectionAs, enumCaptions, useAsync } from "../../components/shared";
import { DataTypeCaptions } from "../../wizards/conditions_model";
import { doneStep } from "../../wizards/steps";
import { IBProtocolCaptions, IBServerTypes, joinIBPath, splitIBPath } from "./ibpath";
import type { WizardScope, WizardStep, WizardVendor } from "../../wizards/wizard";

// The SQLite connection node's component vendor GUID (IQZSQLiteUniDACDBConnectionComponentVendor).
export const SQLiteVendorGuid = "{89AC1CE3-6C23-4208-B066-47DEA25F68A0}";
// The PostgreSQL connection node's (IQZPostgresUniDACDBConnectionComponentVendor).
export const PostgreSQLVendorGuid = "{769C3C38-7773-403A-910C-35FA9DE063F5}";
// The MySQL connection node's (IQZMyUniDACDBConnectionComponentVendor).
export const MySQLVendorGuid = "{10C79155-AF8A-4FD2-A658-376CBDB33803}";
// The ODBC connection node's (IQZODBCUniDACDBConnectionComponentVendor): a data source of the
// driver manager from the path's drop-down, or a typed connection string.
export const ODBCVendorGuid = "{9C6E1F30-66D5-46DD-9925-75967AA21CB0}";
// The MS Access and MS Excel connection nodes' (IQZAccessODBCUniDACDBConnectionComponentVendor,
// IQZExcelODBCUniDACDBConnectionComponentVendor): a database file or a workbook by its path.
export const AccessVendorGuid = "{D6FB31D2-D728-4FE7-947E-CDFA9DE81BDD}";
export const ExcelVendorGuid = "{6DB99CA2-DD84-4398-A8ED-A3B33D6EF698}";
// The InterBase and Firebird connection nodes' (IQZIBUniDACDBConnectionComponentVendor,
// IQZFBUniDACDBConnectionComponentVendor).
// The BigQuery connection node's (IQZBigQueryODBCUniDACDBConnectionComponentVendor): the
// project[:dataset], a service account's key file or a user's refresh token.
export const BigQueryVendorGuid = "{7E7267B7-7067-4AB0-AE57-03E2DB8B651F}";
export const InterBaseVendorGuid = "{C5A548DA-BCE6-46F4-8FDF-FCF73EB44D3D}";
// The Oracle connection node's (IQZOracleUniDACDBConnectionComponentVendor): a net service name
// of the client's list, or in Direct mode an address; and the MS SQL connection node's
// (IQZMsSQLOleDbUniDACDBConnectionComponentVendor): host[:port]:database, its language, client and
// lock time-out.
export const OracleVendorGuid = "{FFE5325D-2A27-4844-AB09-5446BA5B523F}";
export const MSSQLVendorGuid = "{43D99486-589B-43E4-825C-251A77299743}";
export const FirebirdVendorGuid = "{6B555553-F6ED-4D2B-9AE8-9D580459D770}";

// TQZDatabaseConfigurableOption: bit i of the options.
export const ConfigurableOption = {
  UserName: 0,
  Password: 1,
  ObjectQuotes: 2,
  CharacterSet: 3,
  SupportSchema: 4,
  Direct: 5,
  Pooling: 6,
  TransactionIsolation: 7,
  SSL: 8,
  SupportSystemTables: 9,
  ConnectionTimeout: 10,
  LockTimeout: 11,
} as const;

// TQZDatabasePathType.
export const PathType = { Unknown: 0, ServerList: 1, ServerDropDown: 2, ServerForm: 3, DirPath: 4, FilePath: 5, Custom: 6 } as const;

export const DatabaseTexts = {
  database: "Database",
  pool: "Pool",
  sqlite: "SQLite",
  mysql: "MySQL",
  direct: "Do not use DBMS client",
  waitTimeout: "Время жизни на время транзакции при неактивности",
  path: "Database path",
  file: "Database file",
  server: "Server",
  port: "Port",
  protocol: "Protocol",
  // The character set's caption: InterBase and Firebird call it the code page.
  characterSet: "Кодировка",
  codePage: "Кодовая страница",
  browse: "Browse…",
  userName: "User name",
  password: "Password",
  passwordKept: "(unchanged)",
  loginPrompt: "Ask for the password when connecting",
  systemTables: "Show system tables",
  quotedNames: "Quote object names",
  isolation: "Transaction Isolation Level",
  inMemory: "Database in memory",
  create: "Create the database when it does not exist",
  encrypted: "Encrypted",
  library: "DBMS Client Library",
  algorithm: "Encryption Algorithm",
  fastUnsafe: "Fast unsafe mode",
  tempStore: "TEMP Store",
  synchronous: "Sync Mode",
  lockingMode: "Database Locking Mode",
  journalMode: "Transaction Journal Mode",
  cacheSize: "Cache size",
  noCaseUnicode: "NOCASE in UNICODE mode",
  likeMode: "LIKE Mode",
  caseChangeUnicode: "lower, upper for UNICODE",
  minPoolSize: "Minimum pool size",
  maxPoolSize: "Maximum pool size",
  lifeTime: "Connection life time (ms)",
  validate: "Validate pooled connections",
  clearOnDeactivate: "Clear the pool on deactivation",
  tables: "Tables",
  listTables: "List the tables",
  listing: "Listing…",
  listingProgress: "Listing the tables",
  listCancelled: "The listing was cancelled",
  table: "Table",
  noTables: "The database has no tables",
  columns: "Columns",
  columnsOf: "Columns of",
  fieldsProgress: "Reading the columns",
  fieldsCancelled: "The reading of the columns was cancelled",
  column: "Column",
  dataType: "Data type",
  dataSubType: "Subtype",
  size: "Size",
  required: "Required",
  yes: "Yes",
  test: "Test",
  testing: "Testing…",
  tested: "The connection test succeeded",
  noDatabase: "The node is not a database connection",
  ssl: "SSL settings",
  sslMode: "Использование SSL",
  sslCA: "Сертификат CA",
  sslCert: "Сертификат пользователя",
  sslKey: "Приватный ключ",
  sslKeyPassword: "Private key password",
  storageFile: "A file of the package's storage",
  bigquery: "BigQuery",
  authMechanism: "Authentication Mechanism",
  keyFile: "Путь к секретному ключу",
  email: "Email cервисного аккаунта",
  refreshToken: "Токен для аутентификации",
  googleDrive: "Подключаться к Google Drive",
  trustedCA: "Сертификат CA",
  systemStore: "Системное хранилище сертификатов",
  // BigQuery's settings check (the server's texts: Test runs the whole check).
  bigQueryInvalidFormat: "Invalid format of connection string",
  bigQueryInvalidProject: "Invalid project name",
  bigQueryInvalidDataSet: "Invalid data set name",
  bigQueryNoEmail: "No service account e-mail specified",
  oracle: "Oracle",
  mssql: "MS SQL",
  connectionTimeout: "Connection timeout",
  lockTimeout: "Lock timeout",
  client: "Клиент",
} as const;

export { fileFilter, SSLFileMasks };

// TQZSSLMode (its captions are the server's, "Disable" … "Verify Full").
export const SSLMode = { Disabled: 0, Allow: 1, Prefer: 2, Require: 3, VerifyCA: 4, VerifyFull: 5 } as const;

// The caption of a kind's character set: "Кодовая страница" for InterBase and Firebird,
// "Кодировка" for the others (MS SQL).
export function characterSetCaption(serverType: number): string {
  return IBServerTypes.includes(serverType) ? DatabaseTexts.codePage : DatabaseTexts.characterSet;
}

export function hasOption(options: number, option: number): boolean {
  return (options & (1 << option)) !== 0;
}


// The configurators of the connection node's database (null when it is not a database connection).
export interface DatabaseFaces {
  readonly connection: IQZDBConnectionConfigurator_Proxy;
  readonly database: IQZDatabaseConfigurator_Proxy;
  readonly sqlite: IQZSQLiteUniDACDatabaseConfigurator_Proxy | null;
  readonly pool: IQZConnPoolConfigurator_Proxy | null;
  readonly ssl: IQZDBSSLConfigurator_Proxy | null;
  readonly bigquery: IQZBigQueryODBCUniDACDatabaseConfigurator_Proxy | null;
}

export async function databaseFaces(scope: WizardScope): Promise<DatabaseFaces | null> {
  const connection = await connectionAs(scope, IQZDBConnectionConfigurator_Proxy);
  const database = connection ? await connection.get_DatabaseConfigurator() : null;
  if (!connection || !database) return null;
  const sqlite = await database.$queryInterface(IQZSQLiteUniDACDatabaseConfigurator_Proxy);
  const poolable = await database.$queryInterface(IQZConnPoolConfigurable_Proxy);
  const pool = poolable ? await poolable.get_PoolingOptions() : null;
  const configurable = await database.$queryInterface(IQZDBSSLConfigurable_Proxy);
  const ssl = configurable ? await configurable.get_SSLConfigurator() : null;
  const bigquery = await database.$queryInterface(IQZBigQueryODBCUniDACDatabaseConfigurator_Proxy);
  return { connection, database, sqlite, pool, ssl, bigquery };
}

// What the database step shows, as the server has it.
export interface DatabaseValues {
  readonly serverType: number;
  readonly pathType: number;
  readonly format: string;
  readonly fileExts: readonly string[];
  readonly serverNames: readonly string[];
  readonly options: number;
  readonly path: string;
  readonly userName: string;
  readonly loginPrompt: boolean;
  readonly systemTables: boolean;
  readonly quotedNames: boolean;
  readonly characterSet: string;
  readonly characterSets: readonly string[];
  readonly inMemory?: boolean;
  readonly create?: boolean;
  readonly encrypted?: boolean;
}

export async function readDatabase(faces: DatabaseFaces): Promise<DatabaseValues> {
  const d = faces.database;
  const options = await d.get_ConfigurableOptions();
  const charsets = hasOption(options, ConfigurableOption.CharacterSet);
  const values: DatabaseValues = {
    serverType: await d.get_ServerType(),
    pathType: await d.get_DatabasePathType(),
    format: await d.get_ConnectionStringFormat(),
    fileExts: await d.get_FileExts(),
    serverNames: await d.GetServerNames(),
    options,
    path: await d.get_DatabasePath(),
    userName: await d.get_UserName(),
    loginPrompt: await d.get_LoginPrompt(),
    systemTables: await d.get_SystemTables(),
    quotedNames: await d.get_QuotedObjectNames(),
    characterSet: charsets ? await d.get_CharacterSet() : "",
    characterSets: charsets ? await d.get_DefinedCharacterSets() : [],
  };
  const s = faces.sqlite;
  if (!s) return values;
  return { ...values, inMemory: await s.get_InMemoryDBMode(), create: await s.get_CreateDBIfNotExists(), encrypted: await s.get_Encrypted() };
}

// Writes the editor's changes so that a test of the connection (or the table list) runs with
// them, until Finish takes them: Cancel puts the connection's settings back as they were before the first such
// write (the connection keeps them aside, its stored password among them, which no editor can
// read back). True when the server took every change; a refused one keeps its text.
export async function applyForTest(scope: WizardScope): Promise<boolean> {
  if (scope.session.changes().length > 0) {
    const keeper = await connectionAs(scope, IQZDBConnectionSettingsKeeper_Proxy);
    if (keeper)
      await scope.session.noteOriginal("connection:settings", async () => {
        await keeper.KeepSettings();
        return () => keeper.RestoreSettings();
      });
  }
  return scope.session.applyRestorably();
}

// The password is offered where the kind offers it; SQLite offers it for an encrypted file,
// so the editor follows the encryption chosen in it.
export function passwordOffered(values: DatabaseValues, encrypted: boolean | undefined): boolean {
  if (values.encrypted !== undefined && encrypted !== undefined) return encrypted;
  return hasOption(values.options, ConfigurableOption.Password);
}

function message(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

function useSession(scope: WizardScope): void {
  const [, heard] = useReducer((n: number) => n + 1, 0);
  useEffect(() => scope.session.subscribe(() => heard()), [scope.session]);
}

function Row({ caption, children, error }: { caption: string; children: ReactNode; error?: string | null }) {
  return (
    <tr>
      <th>{caption}</th>
      <td>
        {children}
        {error && <div className="inspector-error database-error">{error}</div>}
      </td>
    </tr>
  );
}

// A text field whose value is kept when it is left.
function TextField({ value, onChange, type, placeholder, list }: { value: string; onChange(v: string): void; type?: string; placeholder?: string; list?: string }) {
  const [text, setText] = useState(value);
  useEffect(() => setText(value), [value]);
  return (
    <InputGroup
      small
      type={type}
      value={text}
      placeholder={placeholder}
      list={list}
      autoComplete="off"
      onChange={(e) => setText(e.target.value)}
      onBlur={() => text !== value && onChange(text)}
    />
  );
}

function NumberField({ value, onChange }: { value: number; onChange(v: number): void }) {
  return <TextField value={String(value)} onChange={(t) => Number.isInteger(Number(t)) && t.trim() !== "" && onChange(Number(t))} />;
}

// Waits for the server's work item and raises its error.
async function finished(item: IQZWorkItem_Proxy): Promise<void> {
  await followWorkItem(item, null, { pollMs: 100 });
}

function DatabaseSettings({ scope }: { scope: WizardScope }) {
  useSession(scope);
  const state = useAsync(async () => {
    const faces = await databaseFaces(scope);
    return faces ? { faces, values: await readDatabase(faces) } : null;
  }, [scope]);
  // The values changed in the editor (shown instead of the server's).
  const [changed, setChanged] = useState<Partial<Record<keyof DatabaseValues | "password", unknown>>>({});
  const [test, setTest] = useState<{ running: boolean; result?: string; failed?: boolean }>({ running: false });
  if (state.loading) return <Spinner size={24} />;
  if (state.error !== undefined) return <Callout intent="danger">{state.error}</Callout>;
  if (!state.value) return <NonIdealState icon="database" description={DatabaseTexts.noDatabase} />;
  const { faces, values } = state.value;
  const shown = <K extends keyof DatabaseValues>(k: K): DatabaseValues[K] => (k in changed ? (changed[k] as DatabaseValues[K]) : values[k]);
  const keep = (key: keyof DatabaseValues | "password", caption: string, value: unknown, apply: () => Promise<void>, checked = false) => {
    setChanged((c) => ({ ...c, [key]: value }));
    scope.session.keepChange(`database:${key}`, caption, apply);
    // The path is checked again after every setting it depends on.
    if (checked) keepPath(shown("path"));
  };
  // A check box's change, kept.
  const toggle =
    (key: keyof DatabaseValues, caption: string, apply: (v: boolean) => Promise<void>, checked = false) =>
    (e: React.FormEvent<HTMLInputElement>) => {
      const v = e.currentTarget.checked;
      keep(key, caption, v, () => apply(v), checked);
    };
  const d = faces.database;
  const s = faces.sqlite;
  const options = values.options;
  const pathType = values.pathType;
  const path = shown("path");
  const pathCaption = pathType === PathType.FilePath ? DatabaseTexts.file : pathType >= PathType.ServerList && pathType <= PathType.ServerForm ? DatabaseTexts.server : DatabaseTexts.path;
  // The path is checked when it is written (after the modes it depends on); a refused one is
  // put back, so nothing of it stays.
  const keepPath = (v: string) =>
    keep("path", pathCaption, v, async () => {
      const old = await d.get_DatabasePath();
      await d.set_DatabasePath(v);
      // BigQuery's check covers its authentication settings too (written after the path):
      // Test runs it with all of them.
      if (faces.bigquery) return;
      try {
        await faces.connection.Verify();
      } catch (e) {
        if (old !== v) await d.set_DatabasePath(old);
        throw e;
      }
    });
  const setPath = (v: string) => keepPath(v);
  const browse = async () => {
    const name = await chooseFile(path, fileFilter(values.fileExts));
    if (name) setPath(name);
  };
  const runTest = async () => {
    setTest({ running: true });
    try {
      if (!(await applyForTest(scope))) {
        setTest({ running: false });
        return;
      }
      const item = await faces.connection.TestConnectionAsync();
      if (item) await finished(item);
      else await faces.connection.TestConnection();
      setTest({ running: false, result: DatabaseTexts.tested });
    } catch (e) {
      setTest({ running: false, result: message(e), failed: true });
    }
  };
  const encrypted = shown("encrypted");
  // InterBase and Firebird: the path as its server, port, protocol and file.
  const ibForm = pathType === PathType.Custom && IBServerTypes.includes(values.serverType);
  const ib = splitIBPath(path);
  const setIB = (part: Partial<typeof ib>) => setPath(joinIBPath({ ...ib, ...part }));
  const browseIB = async () => {
    const name = await chooseFile(ib.file, fileFilter(values.fileExts));
    if (name) setIB({ file: name });
  };
  const serverList = values.serverNames.length > 0 && (pathType === PathType.ServerList || pathType === PathType.ServerDropDown);
  return (
    <div className="database-settings">
      <HTMLTable compact className="database-fields">
        <tbody>
          {ibForm && (
            <>
              <Row caption={DatabaseTexts.server}>
                <TextField value={ib.server} placeholder={values.format || undefined} onChange={(v) => setIB({ server: v })} />
              </Row>
              <Row caption={DatabaseTexts.port}>
                <TextField value={ib.port} onChange={(v) => setIB({ port: v })} />
              </Row>
              <Row caption={DatabaseTexts.protocol}>
                <HTMLSelect
                  minimal
                  value={ib.protocol}
                  aria-label={DatabaseTexts.protocol}
                  onChange={(e) => setIB({ protocol: Number(e.currentTarget.value) })}
                  options={IBProtocolCaptions.map((label, value) => ({ value, label }))}
                />
              </Row>
              <Row caption={DatabaseTexts.file} error={scope.session.refusal("database:path")}>
                <div className="database-path">
                  <TextField value={ib.file} onChange={(v) => setIB({ file: v })} />
                  <Button small text={DatabaseTexts.browse} onClick={() => void browseIB()} />
                </div>
              </Row>
            </>
          )}
          {!ibForm && <Row caption={pathCaption} error={scope.session.refusal("database:path") ?? (faces.bigquery ? bigQueryPathRefusal(path.trim()) : null)}>
            <div className="database-path">
              <TextField value={path} onChange={setPath} placeholder={values.format || undefined} list={serverList ? "database-servers" : undefined} />
              {pathType === PathType.FilePath && <Button small text={DatabaseTexts.browse} onClick={() => void browse()} />}
            </div>
            {serverList && (
              <datalist id="database-servers">
                {values.serverNames.map((n) => (
                  <option key={n} value={n} />
                ))}
              </datalist>
            )}
          </Row>}
          {hasOption(options, ConfigurableOption.CharacterSet) && values.characterSets.length > 0 && (
            <Row caption={characterSetCaption(values.serverType)} error={scope.session.refusal("database:characterSet")}>
              <HTMLSelect
                minimal
                value={shown("characterSet")}
                aria-label={characterSetCaption(values.serverType)}
                onChange={(e) => {
                  const v = e.currentTarget.value;
                  keep("characterSet", characterSetCaption(values.serverType), v, () => d.set_CharacterSet(v));
                }}
                options={values.characterSets.map((c) => ({ value: c, label: c }))}
              />
            </Row>
          )}
          {s && (
            <>
              <Row caption={DatabaseTexts.inMemory}>
                <Checkbox checked={!!shown("inMemory")} onChange={toggle("inMemory", DatabaseTexts.inMemory, (v) => s.set_InMemoryDBMode(v), true)} />
              </Row>
              <Row caption={DatabaseTexts.create}>
                <Checkbox checked={!!shown("create")} onChange={toggle("create", DatabaseTexts.create, (v) => s.set_CreateDBIfNotExists(v), true)} />
              </Row>
              <Row caption={DatabaseTexts.encrypted}>
                <Checkbox checked={!!encrypted} onChange={toggle("encrypted", DatabaseTexts.encrypted, (v) => s.set_Encrypted(v))} />
              </Row>
            </>
          )}
          {hasOption(options, ConfigurableOption.UserName) && (
            <Row caption={DatabaseTexts.userName} error={scope.session.refusal("database:userName")}>
              <TextField value={shown("userName")} onChange={(v) => keep("userName", DatabaseTexts.userName, v, () => d.set_UserName(v))} />
            </Row>
          )}
          {passwordOffered(values, encrypted) && (
            <>
              <Row caption={DatabaseTexts.password} error={scope.session.refusal("database:password")}>
                <TextField type="password" value="" placeholder={DatabaseTexts.passwordKept} onChange={(v) => keep("password", DatabaseTexts.password, "", () => d.set_Password(v))} />
              </Row>
              <Row caption={DatabaseTexts.loginPrompt}>
                <Checkbox checked={shown("loginPrompt")} onChange={toggle("loginPrompt", DatabaseTexts.loginPrompt, (v) => d.set_LoginPrompt(v))} />
              </Row>
            </>
          )}
          {hasOption(options, ConfigurableOption.SupportSystemTables) && (
            <Row caption={DatabaseTexts.systemTables}>
              <Checkbox checked={shown("systemTables")} onChange={toggle("systemTables", DatabaseTexts.systemTables, (v) => d.set_SystemTables(v))} />
            </Row>
          )}
          <Row caption={DatabaseTexts.quotedNames}>
            <Checkbox checked={shown("quotedNames")} onChange={toggle("quotedNames", DatabaseTexts.quotedNames, (v) => d.set_QuotedObjectNames(v))} />
          </Row>
        </tbody>
      </HTMLTable>
      <FieldsOf scope={scope} face={d} fields={offeredFields(options)} prefix="database" />
      {faces.ssl && hasOption(options, ConfigurableOption.SSL) && <SSLSubForm scope={scope} ssl={faces.ssl} />}
      {faces.bigquery && <BigQuerySubForm scope={scope} bq={faces.bigquery} />}
      <div className="database-test">
        <Button text={test.running ? DatabaseTexts.testing : DatabaseTexts.test} icon="link" disabled={test.running} onClick={() => void runTest()} />
        {test.result && (
          <Callout className="database-test-result" intent={test.failed ? "danger" : "success"}>
            {test.result}
          </Callout>
        )}
      </div>
    </div>
  );
}

export interface SSLValues {
  readonly mode: number;
  readonly ca: string;
  readonly cert: string;
  readonly key: string;
}

export async function readSSL(ssl: IQZDBSSLConfigurator_Proxy): Promise<SSLValues> {
  return { mode: await ssl.get_SSLMode(), ca: await ssl.get_SSLCA(), cert: await ssl.get_SSLCert(), key: await ssl.get_SSLKey() };
}

// The SSL sub-form's fields: each with its caption (the stored setting's) and the configurator's
// setter its value goes to (the settings "SSLMode", "SSLCA", "SSLCert", "SSLKey" and, written
// only, "SSLKeyPassword").
export const SSLFields = [
  { key: "mode", caption: DatabaseTexts.sslMode, write: (ssl: IQZDBSSLConfigurator_Proxy, v: unknown) => ssl.set_SSLMode(Number(v)) },
  { key: "ca", caption: DatabaseTexts.sslCA, write: (ssl: IQZDBSSLConfigurator_Proxy, v: unknown) => ssl.set_SSLCA(String(v)) },
  { key: "cert", caption: DatabaseTexts.sslCert, write: (ssl: IQZDBSSLConfigurator_Proxy, v: unknown) => ssl.set_SSLCert(String(v)) },
  { key: "key", caption: DatabaseTexts.sslKey, write: (ssl: IQZDBSSLConfigurator_Proxy, v: unknown) => ssl.set_SSLKey(String(v)) },
  { key: "password", caption: DatabaseTexts.sslKeyPassword, write: (ssl: IQZDBSSLConfigurator_Proxy, v: unknown) => ssl.set_SSLKeyPassword(String(v)) },
] as const;
export type SSLFieldKey = (typeof SSLFields)[number]["key"];

// Keeps a change of the SSL sub-form for the wizard to apply (as "ssl:" + the field's key, under
// the field's caption): the field's setter with the value.
export function keepSSLChange(scope: WizardScope, ssl: IQZDBSSLConfigurator_Proxy, key: SSLFieldKey, value: unknown): void {
  const field = SSLFields.find((f) => f.key === key)!;
  scope.session.keepChange(`ssl:${key}`, field.caption, () => field.write(ssl, value));
}

// The SSL settings of a kind that encrypts its connection: the files are references into the
// package's file storage; the key password is written only (its field always starts empty).
// The one SSL sub-form of the connection editors: this editor's and the ClickHouse editor's.
export function SSLSubForm({ scope, ssl }: { scope: WizardScope; ssl: IQZDBSSLConfigurator_Proxy }) {
  const state = useAsync(() => readSSL(ssl), [scope, ssl]);
  if (state.loading) return <Spinner size={24} />;
  if (state.error !== undefined) return <Callout intent="danger">{state.error}</Callout>;
  return <SSLSettingsForm scope={scope} ssl={ssl} values={state.value!} />;
}

// The sub-form over the settings as read: the mode, and unless SSL is off the files and the key
// password.
export function SSLSettingsForm({ scope, ssl, values }: { scope: WizardScope; ssl: IQZDBSSLConfigurator_Proxy; values: SSLValues }) {
  useSession(scope);
  const [changed, setChanged] = useState<Partial<Record<keyof SSLValues, unknown>>>({});
  const shown = <K extends keyof SSLValues>(k: K): SSLValues[K] => (k in changed ? (changed[k] as SSLValues[K]) : values[k]);
  const keep = (key: SSLFieldKey, value: unknown) => {
    if (key !== "password") setChanged((c) => ({ ...c, [key]: value }));
    keepSSLChange(scope, ssl, key, value);
  };
  const mode = shown("mode");
  const file = (key: "ca" | "cert" | "key", caption: string) => {
    const set = (v: string) => keep(key, v);
    // The host's open dialog, where the page runs in the desktop host.
    const browse = async () => {
      const name = await chooseFile(shown(key), fileFilter(SSLFileMasks));
      if (name) set(name);
    };
    return (
      <Row caption={caption} error={scope.session.refusal(`ssl:${key}`)}>
        <div className="database-path">
          <TextField value={shown(key)} placeholder={DatabaseTexts.storageFile} onChange={set} />
          <Button small text={DatabaseTexts.browse} onClick={() => void browse()} />
        </div>
      </Row>
    );
  };
  return (
    <div className="database-ssl">
      <h4>{DatabaseTexts.ssl}</h4>
      <HTMLTable compact className="database-fields">
        <tbody>
          <Row caption={DatabaseTexts.sslMode} error={scope.session.refusal("ssl:mode")}>
            <EnumSelect scope={scope} type="QZ_DBIntf.TQZSSLMode" value={mode} onChange={(v) => keep("mode", v)} />
          </Row>
          {mode !== SSLMode.Disabled && (
            <>
              {file("ca", DatabaseTexts.sslCA)}
              {file("cert", DatabaseTexts.sslCert)}
              {file("key", DatabaseTexts.sslKey)}
              <Row caption={DatabaseTexts.sslKeyPassword} error={scope.session.refusal("ssl:password")}>
                <TextField type="password" value="" placeholder={DatabaseTexts.passwordKept} onChange={(v) => keep("password", v)} />
              </Row>
            </>
          )}
        </tbody>
      </HTMLTable>
    </div>
  );
}

// The SSL settings of the connection's database, for an editor of its own fields (ClickHouse):
// null when the database does not encrypt its connection (no SSL settings, or not offered).
export async function databaseSSLConfigurator(scope: WizardScope): Promise<IQZDBSSLConfigurator_Proxy | null> {
  const f = await databaseFaces(scope);
  return f?.ssl && hasOption(await f.database.get_ConfigurableOptions(), ConfigurableOption.SSL) ? f.ssl : null;
}

// The SSL sub-form of the connection's database (databaseSSLConfigurator), or nothing.
export function DatabaseSSLSettings({ scope }: { scope: WizardScope }) {
  const faces = useAsync(() => databaseSSLConfigurator(scope), [scope]);
  if (faces.loading) return <Spinner size={24} />;
  if (faces.error !== undefined) return <Callout intent="danger">{faces.error}</Callout>;
  return faces.value ? <SSLSubForm scope={scope} ssl={faces.value} /> : null;
}

export interface BigQueryValues {
  readonly auth: number;
  readonly keyFile: string;
  readonly email: string;
  readonly tokenSet: boolean;
  readonly drive: boolean;
  readonly ca: string;
  readonly systemStore: boolean;
  readonly keyExts: readonly string[];
}

export const BigQueryAuth = { ServiceAccount: 0, UserAccount: 1 } as const;

// What BigQuery's check says of a path as it is typed (project[:dataset]): more than one ":"
// or a trailing one, a project of other characters than letters, digits, blanks, "'", "!"
// and "-", a data set of other characters than letters, digits and "_"; nothing for an empty
// path (the server's own check), one naming workflow variables (%Name%: the server checks it
// substituted) or a sound one. The files' existence is the server's to check.
export function bigQueryPathRefusal(path: string): string | null {
  if (path === "" || path.includes("%")) return null;
  const colon = path.indexOf(":");
  if (path.endsWith(":") || (colon >= 0 && path.indexOf(":", colon + 1) >= 0)) return DatabaseTexts.bigQueryInvalidFormat;
  const project = colon < 0 ? path : path.slice(0, colon);
  const dataSet = colon < 0 ? "" : path.slice(colon + 1);
  const texts: string[] = [];
  if (!/^['!\s\-A-Za-z0-9]+$/.test(project)) texts.push(DatabaseTexts.bigQueryInvalidProject);
  if (dataSet !== "" && !/^[_A-Za-z0-9]+$/.test(dataSet)) texts.push(DatabaseTexts.bigQueryInvalidDataSet);
  return texts.length > 0 ? texts.join("\n") : null;
}

// A service account's .p12 key (in any case) needs the account's e-mail; a .json key does not.
export function bigQueryEmailRefusal(auth: number, keyFile: string, email: string): string | null {
  if (auth !== BigQueryAuth.ServiceAccount || keyFile === "" || email !== "") return null;
  return keyFile.toLowerCase().endsWith(".p12") ? DatabaseTexts.bigQueryNoEmail : null;
}

export async function readBigQuery(bq: IQZBigQueryODBCUniDACDatabaseConfigurator_Proxy): Promise<BigQueryValues> {
  return {
    auth: await bq.get_AuthMechanism(),
    keyFile: await bq.get_KeyFilePath(),
    email: await bq.get_Email(),
    tokenSet: (await bq.get_RefreshToken()) !== "",
    drive: await bq.get_IsRequestGoogleDrive(),
    ca: await bq.get_SSLCA(),
    systemStore: await bq.get_UseSystemTrustStore(),
    keyExts: await bq.get_KeyFileExts(),
  };
}

// BigQuery's own settings: the service account's key file (a file of the package's storage)
// and e-mail, or the user's refresh token (written only: its field always starts empty), the
// Google Drive scope, and the CA certificate or the system's store.
function BigQuerySubForm({ scope, bq }: { scope: WizardScope; bq: IQZBigQueryODBCUniDACDatabaseConfigurator_Proxy }) {
  useSession(scope);
  const state = useAsync(() => readBigQuery(bq), [scope, bq]);
  const [changed, setChanged] = useState<Partial<Record<keyof BigQueryValues, unknown>>>({});
  if (state.loading) return <Spinner size={24} />;
  if (state.error !== undefined) return <Callout intent="danger">{state.error}</Callout>;
  const values = state.value!;
  const shown = <K extends keyof BigQueryValues>(k: K): BigQueryValues[K] => (k in changed ? (changed[k] as BigQueryValues[K]) : values[k]);
  const keep = (key: keyof BigQueryValues | "token", caption: string, value: unknown, apply: () => Promise<void>) => {
    if (key !== "token") setChanged((c) => ({ ...c, [key]: value }));
    scope.session.keepChange(`bigquery:${key}`, caption, apply);
  };
  const file = (key: "keyFile" | "ca", caption: string, masks: readonly string[], write: (v: string) => Promise<void>) => {
    const set = (v: string) => keep(key, caption, v, () => write(v));
    const browse = async () => {
      const name = await chooseFile(shown(key), fileFilter(masks));
      if (name) set(name);
    };
    return (
      <Row caption={caption} error={scope.session.refusal(`bigquery:${key}`)}>
        <div className="database-path">
          <TextField value={shown(key)} placeholder={DatabaseTexts.storageFile} onChange={set} />
          <Button small text={DatabaseTexts.browse} onClick={() => void browse()} />
        </div>
      </Row>
    );
  };
  const auth = shown("auth");
  const systemStore = shown("systemStore");
  return (
    <div className="database-bigquery">
      <h4>{DatabaseTexts.bigquery}</h4>
      <HTMLTable compact className="database-fields">
        <tbody>
          <Row caption={DatabaseTexts.authMechanism} error={scope.session.refusal("bigquery:auth")}>
            <EnumSelect scope={scope} type="QZ_BigQueryODBCUniDACDBIntf.TQZBigQueryAuthMechanismType" value={auth} onChange={(v) => keep("auth", DatabaseTexts.authMechanism, v, () => bq.set_AuthMechanism(v))} />
          </Row>
          {auth === BigQueryAuth.ServiceAccount ? (
            <>
              {file("keyFile", DatabaseTexts.keyFile, [...values.keyExts, "*.*"], (v) => bq.set_KeyFilePath(v))}
              <Row caption={DatabaseTexts.email} error={scope.session.refusal("bigquery:email") ?? bigQueryEmailRefusal(auth, shown("keyFile"), shown("email"))}>
                <TextField value={shown("email")} onChange={(v) => keep("email", DatabaseTexts.email, v, () => bq.set_Email(v))} />
              </Row>
            </>
          ) : (
            <Row caption={DatabaseTexts.refreshToken} error={scope.session.refusal("bigquery:token")}>
              <TextField type="password" value="" placeholder={values.tokenSet ? DatabaseTexts.passwordKept : undefined} onChange={(v) => keep("token", DatabaseTexts.refreshToken, "", () => bq.set_RefreshToken(v))} />
            </Row>
          )}
          <Row caption={DatabaseTexts.googleDrive}>
            <Checkbox checked={shown("drive")} onChange={(e) => { const v = e.currentTarget.checked; keep("drive", DatabaseTexts.googleDrive, v, () => bq.set_IsRequestGoogleDrive(v)); }} />
          </Row>
          <Row caption={DatabaseTexts.systemStore}>
            <Checkbox checked={systemStore} onChange={(e) => { const v = e.currentTarget.checked; keep("systemStore", DatabaseTexts.systemStore, v, () => bq.set_UseSystemTrustStore(v)); }} />
          </Row>
          {!systemStore && file("ca", DatabaseTexts.trustedCA, SSLFileMasks, (v) => bq.set_SSLCA(v))}
        </tbody>
      </HTMLTable>
    </div>
  );
}

// A choice of an enumeration's values by their registered captions.
function EnumSelect({ scope, type, value, onChange }: { scope: WizardScope; type: string; value: number; onChange(v: number): void }) {
  const captions = useAsync(async () => (scope.enums ? scope.enums.GetEnumDescs(type) : []), [scope, type]);
  const list = captions.value ?? [];
  return (
    <HTMLSelect
      minimal
      value={value}
      aria-label={type}
      onChange={(e) => onChange(Number(e.currentTarget.value))}
      options={(list.length > value ? list : [...list, ...Array.from({ length: value + 1 - list.length }, (_, i) => String(list.length + i))]).map((c, i) => ({ value: i, label: c }))}
    />
  );
}

// A settings object's fields read and kept one by one.
export interface FieldDef<T> {
  readonly key: string;
  readonly caption: string;
  readonly kind: "boolean" | "integer" | { readonly enum: string };
  read(face: T): Promise<number | boolean>;
  write(face: T, value: number | boolean): Promise<void>;
}

function FieldsOf<T>({ scope, face, fields, prefix }: { scope: WizardScope; face: T; fields: readonly FieldDef<T>[]; prefix: string }) {
  useSession(scope);
  const state = useAsync(async () => Promise.all(fields.map((f) => f.read(face))), [scope, face]);
  const [changed, setChanged] = useState<Record<string, number | boolean>>({});
  if (state.loading) return <Spinner size={24} />;
  if (state.error !== undefined) return <Callout intent="danger">{state.error}</Callout>;
  const values = state.value ?? [];
  return (
    <HTMLTable compact className="database-fields">
      <tbody>
        {fields.map((f, i) => {
          const value = f.key in changed ? changed[f.key]! : values[i]!;
          const keep = (v: number | boolean) => {
            setChanged((c) => ({ ...c, [f.key]: v }));
            scope.session.keepChange(`${prefix}:${f.key}`, f.caption, () => f.write(face, v));
          };
          return (
            <Row key={f.key} caption={f.caption} error={scope.session.refusal(`${prefix}:${f.key}`)}>
              {f.kind === "boolean" ? (
                <Checkbox checked={value === true} onChange={(e) => keep(e.currentTarget.checked)} />
              ) : f.kind === "integer" ? (
                <NumberField value={Number(value)} onChange={keep} />
              ) : (
                <EnumSelect scope={scope} type={f.kind.enum} value={Number(value)} onChange={keep} />
              )}
            </Row>
          );
        })}
      </tbody>
    </HTMLTable>
  );
}

// The settings of the database layer that a kind offers by its configurable options, shown on
// the database step of every kind: the isolation level of the sessions' transactions, the
// connection time-out and the lock time-out (seconds).
export interface OptionFieldDef extends FieldDef<IQZDatabaseConfigurator_Proxy> {
  readonly option: number;
}

export const OptionFields: readonly OptionFieldDef[] = [
  { key: "isolation", option: ConfigurableOption.TransactionIsolation, caption: DatabaseTexts.isolation, kind: { enum: "QZ_DBIntf.TQZTransactionIsolationLevel" }, read: (d) => d.get_TransactionIsolationLevel(), write: (d, v) => d.set_TransactionIsolationLevel(Number(v)) },
  { key: "connectionTimeout", option: ConfigurableOption.ConnectionTimeout, caption: DatabaseTexts.connectionTimeout, kind: "integer", read: (d) => d.get_ConnectionTimeout(), write: (d, v) => d.set_ConnectionTimeout(Number(v)) },
  { key: "lockTimeout", option: ConfigurableOption.LockTimeout, caption: DatabaseTexts.lockTimeout, kind: "integer", read: (d) => d.get_LockTimeout(), write: (d, v) => d.set_LockTimeout(Number(v)) },
];

// The fields of OptionFields that the options offer.
export function offeredFields(options: number): readonly OptionFieldDef[] {
  return OptionFields.filter((f) => hasOption(options, f.option));
}

const PoolFields: readonly FieldDef<IQZConnPoolConfigurator_Proxy>[] = [
  { key: "min", caption: DatabaseTexts.minPoolSize, kind: "integer", read: (p) => p.get_MinPoolSize(), write: (p, v) => p.set_MinPoolSize(Number(v)) },
  { key: "max", caption: DatabaseTexts.maxPoolSize, kind: "integer", read: (p) => p.get_MaxPoolSize(), write: (p, v) => p.set_MaxPoolSize(Number(v)) },
  { key: "life", caption: DatabaseTexts.lifeTime, kind: "integer", read: (p) => p.get_ConnectionLifeTime(), write: (p, v) => p.set_ConnectionLifeTime(Number(v)) },
  { key: "validate", caption: DatabaseTexts.validate, kind: "boolean", read: (p) => p.get_ValidatePoolConnection(), write: (p, v) => p.set_ValidatePoolConnection(v === true) },
  { key: "clear", caption: DatabaseTexts.clearOnDeactivate, kind: "boolean", read: (p) => p.get_ClearPoolOnDeactivate(), write: (p, v) => p.set_ClearPoolOnDeactivate(v === true) },
];

// Fast unsafe mode is Sync Mode Off with the journal in memory: switched on it sets both,
// switched off Full and Delete (the server's rule), so it is kept before the pragmas' fields.
export const SQLiteFields: readonly FieldDef<IQZSQLiteUniDACDatabaseConfigurator_Proxy>[] = [
  { key: "library", caption: DatabaseTexts.library, kind: { enum: "QZ_SQLiteUniDACDBIntf.TQZSQLiteClientLibrary" }, read: (s) => s.get_ClientLibrary(), write: (s, v) => s.set_ClientLibrary(Number(v)) },
  { key: "algorithm", caption: DatabaseTexts.algorithm, kind: { enum: "QZ_SQLiteUniDACDBIntf.TQZSQLiteEncryptionAlgorithm" }, read: (s) => s.get_EncryptionAlgorithm(), write: (s, v) => s.set_EncryptionAlgorithm(Number(v)) },
  { key: "fastUnsafe", caption: DatabaseTexts.fastUnsafe, kind: "boolean", read: (s) => s.get_FastUnsafeMode(), write: (s, v) => s.set_FastUnsafeMode(v === true) },
];

const PragmaFields: readonly FieldDef<IQZSQLitePragmas_Proxy>[] = [
  { key: "temp", caption: DatabaseTexts.tempStore, kind: { enum: "QZ_SQLiteUniDACDBIntf.TQZSQLiteTempStore" }, read: (p) => p.get_TempStore(), write: (p, v) => p.set_TempStore(Number(v)) },
  { key: "sync", caption: DatabaseTexts.synchronous, kind: { enum: "QZ_SQLiteUniDACDBIntf.TQZSQLiteSync" }, read: (p) => p.get_Synchronous(), write: (p, v) => p.set_Synchronous(Number(v)) },
  { key: "locking", caption: DatabaseTexts.lockingMode, kind: { enum: "QZ_SQLiteUniDACDBIntf.TQZSQLiteLockingMode" }, read: (p) => p.get_LockingMode(), write: (p, v) => p.set_LockingMode(Number(v)) },
  { key: "journal", caption: DatabaseTexts.journalMode, kind: { enum: "QZ_SQLiteUniDACDBIntf.TQZSQLiteJournalMode" }, read: (p) => p.get_JournalMode(), write: (p, v) => p.set_JournalMode(Number(v)) },
  { key: "cache", caption: DatabaseTexts.cacheSize, kind: "integer", read: (p) => p.get_CacheSize(), write: (p, v) => p.set_CacheSize(Number(v)) },
];

const FunctionFields: readonly FieldDef<IQZSQLiteFunctionDefs_Proxy>[] = [
  { key: "nocase", caption: DatabaseTexts.noCaseUnicode, kind: "boolean", read: (f) => f.get_NoCaseUnicode(), write: (f, v) => f.set_NoCaseUnicode(v === true) },
  { key: "like", caption: DatabaseTexts.likeMode, kind: { enum: "QZ_SQLiteUniDACDBIntf.TQZSQLiteLikeMode" }, read: (f) => f.get_LikeMode(), write: (f, v) => f.set_LikeMode(Number(v)) },
  { key: "case", caption: DatabaseTexts.caseChangeUnicode, kind: "boolean", read: (f) => f.get_CaseChangeUnicode(), write: (f, v) => f.set_CaseChangeUnicode(v === true) },
];

function PoolSettings({ scope }: { scope: WizardScope }) {
  const faces = useAsync(() => databaseFaces(scope), [scope]);
  if (faces.loading) return <Spinner size={24} />;
  if (faces.error !== undefined) return <Callout intent="danger">{faces.error}</Callout>;
  const pool = faces.value?.pool;
  if (!pool) return <NonIdealState icon="database" description={DatabaseTexts.noDatabase} />;
  return <FieldsOf scope={scope} face={pool} fields={PoolFields} prefix="pool" />;
}

function SQLiteSettings({ scope }: { scope: WizardScope }) {
  const faces = useAsync(async () => {
    const f = await databaseFaces(scope);
    const s = f?.sqlite ?? null;
    return s ? { s, pragmas: await s.get_Pragmas(), functions: await s.get_Functions() } : null;
  }, [scope]);
  if (faces.loading) return <Spinner size={24} />;
  if (faces.error !== undefined) return <Callout intent="danger">{faces.error}</Callout>;
  const v = faces.value;
  if (!v) return <NonIdealState icon="database" description={DatabaseTexts.noDatabase} />;
  return (
    <div className="database-sqlite">
      <FieldsOf scope={scope} face={v.s} fields={SQLiteFields} prefix="sqlite" />
      {v.pragmas && <FieldsOf scope={scope} face={v.pragmas} fields={PragmaFields} prefix="pragmas" />}
      {v.functions && <FieldsOf scope={scope} face={v.functions} fields={FunctionFields} prefix="functions" />}
    </div>
  );
}

// MySQL's own settings: Direct (a named port is then a port, not the server's shared memory)
// and the session time-out while a transaction is open (seconds; the server keeps 1..2,147,483).
const MySQLFields: readonly FieldDef<IQZMyUniDACDatabaseConfigurator_Proxy>[] = [
  { key: "direct", caption: DatabaseTexts.direct, kind: "boolean", read: (m) => m.get_Direct(), write: (m, v) => m.set_Direct(Boolean(v)) },
  { key: "waitTimeout", caption: DatabaseTexts.waitTimeout, kind: "integer", read: (m) => m.get_WaitTimeoutTransaction(), write: (m, v) => m.set_WaitTimeoutTransaction(Number(v)) },
];

function MySQLSettings({ scope }: { scope: WizardScope }) {
  const face = useAsync(async () => {
    const f = await databaseFaces(scope);
    return f ? await f.database.$queryInterface(IQZMyUniDACDatabaseConfigurator_Proxy) : null;
  }, [scope]);
  if (face.loading) return <Spinner size={24} />;
  if (face.error !== undefined) return <Callout intent="danger">{face.error}</Callout>;
  if (!face.value) return <NonIdealState icon="database" description={DatabaseTexts.noDatabase} />;
  return (
    <div className="database-mysql">
      <FieldsOf scope={scope} face={face.value} fields={MySQLFields} prefix="mysql" />
    </div>
  );
}

// Oracle's own settings: Direct (without the client: not available on this system, the
// connection test says so; in Direct mode the database step offers the connection time-out).
const OracleFields: readonly FieldDef<IQZOracleUniDACDatabaseConfigurator_Proxy>[] = [
  { key: "direct", caption: DatabaseTexts.direct, kind: "boolean", read: (o) => o.get_Direct(), write: (o, v) => o.set_Direct(Boolean(v)) },
];

// MS SQL's own settings: the client (its time-outs are on the database step).
const MSSQLFields: readonly FieldDef<IQZMsSQLOleDbUniDACDatabaseConfigurator_Proxy>[] = [
  { key: "client", caption: DatabaseTexts.client, kind: { enum: "QZ_MsSQLOleDbUniDACDBIntf.TQZMsSQLClient" }, read: (m) => m.get_DBClient(), write: (m, v) => m.set_DBClient(Number(v)) },
];

// A kind's own fields on the step of its name, through its configurator.
function KindFields<T>({ scope, face, fields, prefix }: { scope: WizardScope; face: (d: IQZDatabaseConfigurator_Proxy) => Promise<T | null>; fields: readonly FieldDef<T>[]; prefix: string }) {
  const state = useAsync(async () => {
    const f = await databaseFaces(scope);
    return f ? await face(f.database) : null;
  }, [scope]);
  if (state.loading) return <Spinner size={24} />;
  if (state.error !== undefined) return <Callout intent="danger">{state.error}</Callout>;
  if (!state.value) return <NonIdealState icon="database" description={DatabaseTexts.noDatabase} />;
  return (
    <div className={`database-${prefix}`}>
      <FieldsOf scope={scope} face={state.value} fields={fields} prefix={prefix} />
    </div>
  );
}

export function oracleStep(): WizardStep {
  return {
    id: "oracle",
    title: DatabaseTexts.oracle,
    render: (scope) => <KindFields scope={scope} face={(d) => d.$queryInterface(IQZOracleUniDACDatabaseConfigurator_Proxy)} fields={OracleFields} prefix="oracle" />,
  };
}

export function mssqlStep(): WizardStep {
  return {
    id: "mssql",
    title: DatabaseTexts.mssql,
    render: (scope) => <KindFields scope={scope} face={(d) => d.$queryInterface(IQZMsSQLOleDbUniDACDatabaseConfigurator_Proxy)} fields={MSSQLFields} prefix="mssql" />,
  };
}

export function mysqlStep(): WizardStep {
  return { id: "mysql", title: DatabaseTexts.mysql, render: (scope) => <MySQLSettings scope={scope} /> };
}

export function databaseStep(): WizardStep {
  return { id: "database", title: DatabaseTexts.database, render: (scope) => <DatabaseSettings scope={scope} /> };
}

export function poolStep(): WizardStep {
  return { id: "pool", title: DatabaseTexts.pool, render: (scope) => <PoolSettings scope={scope} /> };
}

export function sqliteStep(): WizardStep {
  return { id: "sqlite", title: DatabaseTexts.sqlite, render: (scope) => <SQLiteSettings scope={scope} /> };
}

// The tables listed; cancelled: the user's cancel ended the listing (the names are those
// listed up to it; none when the page stopped following a listing it could not cancel).
export interface TableListing {
  names: string[];
  cancelled: boolean;
}

async function tableNames(defs: IQZSQLTableDefs_Proxy | null): Promise<string[]> {
  if (!defs) return [];
  try {
    const names: string[] = [];
    const count = await defs.get_Count();
    for (let i = 0; i < count; i++) {
      const def = await defs.getItem(i);
      if (!def) continue;
      names.push(await def.get_Name());
      def.$dispose();
    }
    return names;
  } finally {
    defs.$dispose();
  }
}

// A session of the database's own (given back after), connected on the server's pool first (a
// login prompt the connect needs is answered by the page meanwhile). Null when the database
// hands out no session, or when the user cancelled while it connected.
async function withOpenSession<T>(faces: DatabaseFaces, control: CallControl, run: (session: IQZDatabaseSession_Proxy) => Promise<T>): Promise<T | null> {
  const database = await faces.database.$queryInterface(IQZDatabase_Proxy);
  if (!database) throw new Error(DatabaseTexts.noDatabase);
  const session = await database.GetSession();
  if (!session) return null;
  try {
    const opener = await session.$queryInterface(IQZDatabaseSessionOpener_Proxy);
    const opened = opener ? await opener.OpenAsync() : null;
    opener?.$dispose();
    if (opened) await finished(opened);
    if (control.cancelled()) return null;
    return await run(session);
  } finally {
    await database.ReleaseSession(session).catch(() => undefined);
    session.$dispose();
  }
}

// The page stopped following a listing it could not cancel.
class ListingStopped extends Error {}

// Follows an asynchronous listing as a tracked call (the listing answers what it had listed up
// to the step that saw the cancel). Null: the page stopped following.
async function followListing(item: IQZWorkItem_Proxy | null, layout: MethodLayout, tracker: CallTracker | null, control: CallControl): Promise<WireValues | null> {
  try {
    return await followTrackedCall(item, layout, tracker, control, () => new ListingStopped());
  } catch (e) {
    if (e instanceof ListingStopped) return null;
    throw e;
  }
}

// The database's tables, listed through a session of its own by the asynchronous listing.
export async function listTables(faces: DatabaseFaces, tracker: CallTracker | null = null, control: CallControl = { cancelled: () => false }): Promise<TableListing> {
  const listing = await withOpenSession(faces, control, async (session): Promise<TableListing> => {
    const values = await followListing(await session.GetTableDefsAsync(null), IQZDatabaseSession_GetTableDefs_Layout, tracker, control);
    if (!values) return { names: [], cancelled: true };
    return { names: await tableNames(values.Result as IQZSQLTableDefs_Proxy | null), cancelled: control.cancelled() };
  });
  return listing ?? { names: [], cancelled: control.cancelled() };
}

// One column of a table as the field list shows it.
export interface FieldListItem {
  name: string;
  dataType: number;
  dataSubType: number;
  size: number;
  required: boolean;
}

export interface FieldListing {
  fields: FieldListItem[];
  cancelled: boolean;
}

async function fieldItems(defs: IQZSQLFieldDefs_Proxy | null): Promise<FieldListItem[]> {
  if (!defs) return [];
  try {
    const fields: FieldListItem[] = [];
    const count = await defs.get_Count();
    for (let i = 0; i < count; i++) {
      const def = await defs.getItem(i);
      if (!def) continue;
      fields.push({
        name: await def.get_Name(),
        dataType: await def.get_DataType(),
        dataSubType: await def.get_DataSubType(),
        size: await def.get_Size(),
        required: await def.get_Required(),
      });
      def.$dispose();
    }
    return fields;
  } finally {
    defs.$dispose();
  }
}

// The columns of one table, read through a session of its own by the asynchronous field
// definitions, followed and cancelled as the table listing is.
export async function listFields(faces: DatabaseFaces, table: string, tracker: CallTracker | null = null, control: CallControl = { cancelled: () => false }): Promise<FieldListing> {
  const listing = await withOpenSession(faces, control, async (session): Promise<FieldListing> => {
    const values = await followListing(await session.GetFieldDefsAsync(table), IQZDatabaseSession_GetFieldDefs_Layout, tracker, control);
    if (!values) return { fields: [], cancelled: true };
    return { fields: await fieldItems(values.Result as IQZSQLFieldDefs_Proxy | null), cancelled: control.cancelled() };
  });
  return listing ?? { fields: [], cancelled: control.cancelled() };
}

// The tables of the database as the settings made so far reach it (the changes are written
// first as for the test, Cancel puts back what was there; a login prompt it needs is answered in the page's prompt). While the
// listing runs, its progress line and Cancel show.
function TablesList({ scope }: { scope: WizardScope }) {
  useSession(scope);
  const op = useTrackedOperation();
  const [listing, setListing] = useState<TableListing | null>(null);
  const [fieldsOf, setFieldsOf] = useState<string | undefined>(undefined);
  const list = () =>
    op.run(DatabaseTexts.listingProgress, async (control) => {
      setFieldsOf(undefined);
      setListing(null);
      if (!(await applyForTest(scope))) return;
      const faces = await databaseFaces(scope);
      if (!faces) throw new Error(DatabaseTexts.noDatabase);
      const listed = await listTables(faces, await sessionTracker(scope), control);
      if (!control.cancelled() || listed.cancelled) setListing(listed);
    });
  const running = op.busy !== null;
  return (
    <div className="database-tables">
      <Button text={running ? DatabaseTexts.listing : DatabaseTexts.listTables} icon="th-list" disabled={running} onClick={() => void list()} />
      {running && <TrackedProgress className="database-tables-progress" text={op.busy ?? ""} percent={op.percent} onCancel={op.cancel} />}
      {op.error !== null && <Callout intent="danger" className="database-tables-error">{op.error}</Callout>}
      {listing?.cancelled && <Callout intent="warning" className="database-tables-cancelled">{DatabaseTexts.listCancelled}</Callout>}
      {listing &&
        (listing.names.length === 0 ? (
          !listing.cancelled && <NonIdealState icon="th" description={DatabaseTexts.noTables} />
        ) : (
          <HTMLTable compact bordered className="database-table-names">
            <thead>
              <tr>
                <th>{DatabaseTexts.table}</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {listing.names.map((n) => (
                <tr key={n} className={n === fieldsOf ? "database-table-chosen" : undefined}>
                  <td>{n}</td>
                  <td>
                    <Button small minimal className="database-table-fields" text={DatabaseTexts.columns} aria-label={`${DatabaseTexts.columns}: ${n}`} onClick={() => setFieldsOf(n)} />
                  </td>
                </tr>
              ))}
            </tbody>
          </HTMLTable>
        ))}
      {fieldsOf !== undefined && <FieldsList key={fieldsOf} scope={scope} table={fieldsOf} />}
    </div>
  );
}

// TQZSQLDataSubType's captions, by ordinal (sdtNone shows nothing).
export const DataSubTypeCaptions: readonly string[] = ["", "Decimal", "GUID", "Currency", "Time with time zone", "XML", "JSON", "Long text"];

// The columns of one table, read when the table is chosen: while the definitions are read,
// their progress line and Cancel show (a cancel answers the columns read up to it).
function FieldsList({ scope, table }: { scope: WizardScope; table: string }) {
  const op = useTrackedOperation();
  const [listing, setListing] = useState<FieldListing | null>(null);
  const [typeCaptions, setTypeCaptions] = useState<readonly string[]>(DataTypeCaptions);
  useEffect(() => {
    let alive = true;
    void enumCaptions(scope, "QZ_Types.TQZDataType", DataTypeCaptions).then((c) => alive && setTypeCaptions(c));
    void op.run(DatabaseTexts.fieldsProgress, async (control) => {
      const faces = await databaseFaces(scope);
      if (!faces) throw new Error(DatabaseTexts.noDatabase);
      const listed = await listFields(faces, table, await sessionTracker(scope), control);
      if (alive) setListing(listed);
    });
    return () => {
      alive = false;
    };
    // The reading starts once for the table shown (a table of its own is a list of its own).
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [scope, table]);
  return (
    <div className="database-fields" aria-label={`${DatabaseTexts.columnsOf} ${table}`}>
      <div className="database-fields-title">{`${DatabaseTexts.columnsOf} ${table}`}</div>
      {op.busy !== null && <TrackedProgress className="database-fields-progress" text={op.busy} percent={op.percent} onCancel={op.cancel} />}
      {op.error !== null && <Callout intent="danger" className="database-fields-error">{op.error}</Callout>}
      {listing?.cancelled && <Callout intent="warning" className="database-fields-cancelled">{DatabaseTexts.fieldsCancelled}</Callout>}
      {listing && listing.fields.length > 0 && (
        <HTMLTable compact bordered className="database-field-defs">
          <thead>
            <tr>
              <th>{DatabaseTexts.column}</th>
              <th>{DatabaseTexts.dataType}</th>
              <th>{DatabaseTexts.dataSubType}</th>
              <th>{DatabaseTexts.size}</th>
              <th>{DatabaseTexts.required}</th>
            </tr>
          </thead>
          <tbody>
            {listing.fields.map((f, i) => (
              <tr key={i}>
                <td>{f.name}</td>
                <td>{typeCaptions[f.dataType] ?? String(f.dataType)}</td>
                <td>{DataSubTypeCaptions[f.dataSubType] ?? String(f.dataSubType)}</td>
                <td>{f.size > 0 ? f.size : ""}</td>
                <td>{f.required ? DatabaseTexts.yes : ""}</td>
              </tr>
            ))}
          </tbody>
        </HTMLTable>
      )}
    </div>
  );
}

export function tablesStep(): WizardStep {
  return { id: "tables", title: DatabaseTexts.tables, render: (scope) => <TablesList scope={scope} /> };
}

// The editor of every database kind; a kind's own steps follow the database's. A kind whose
// sessions open connections of their own has no pool step.
export function databaseWizard(own: readonly WizardStep[] = [], options: { readonly pool?: boolean } = {}): WizardVendor {
  const pool = options.pool ?? true;
  return { steps: () => [databaseStep(), ...(pool ? [poolStep()] : []), ...own, tablesStep(), doneStep()] };
}

export const SQLiteWizard: WizardVendor = databaseWizard([sqliteStep()]);
export const PostgreSQLWizard: WizardVendor = databaseWizard([]);
export const MySQLWizard: WizardVendor = databaseWizard([mysqlStep()]);
export const ODBCWizard: WizardVendor = databaseWizard();
export const AccessWizard: WizardVendor = databaseWizard([], { pool: false });
export const ExcelWizard: WizardVendor = databaseWizard();
export const BigQueryWizard: WizardVendor = databaseWizard();
export const InterBaseWizard: WizardVendor = databaseWizard([]);
export const FirebirdWizard: WizardVendor = databaseWizard([]);
export const OracleWizard: WizardVendor = databaseWizard([oracleStep()], { pool: false });
export const MSSQLWizard: WizardVendor = databaseWizard([mssqlStep()]);
