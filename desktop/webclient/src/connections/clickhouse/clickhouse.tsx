// The ClickHouse connection's editor: the server's address "host[:port][:database]", the user
// and a password that is written only (it never reads back), the compression of the data,
// whether date-times are taken in the computer's time zone, and the time-outs. The Test step
// connects with the settings as they are (finished or not yet; Cancel puts back what was
// there), and shows the server's name
// and version and its tables, each with its columns and their types ("default.t (id Int32,
// name String)", as the connection's Tables holds them, a line a table), or the error. Under the fields, the connector's SSL settings in
// the database editor's SSL sub-form (the mode, the CA certificate, the client certificate and
// key as files of the package's storage, the key's password written only).
import { Callout, Pre } from "@blueprintjs/core";

import { applyForTest, DatabaseSSLSettings } from "../database/database";
import { connectionTestStep } from "../test_step";

import { IQZConnectionConfigurator_Proxy } from "../../generated/qz.model.rpc";
import { connectionAs } from "../../components/shared";
import { DataKind, type InspectorProperty } from "../../propinspector/properties";
import { doneStep, propertiesStep } from "../../wizards/steps";
import type { WizardScope, WizardStep, WizardVendor } from "../../wizards/wizard";

// The ClickHouse connection node's vendor GUID (IQZClickHouseDBConnectionComponentVendor).
export const ClickHouseVendorGuid = "{E91ED848-177E-47F2-AB69-22D550099133}";

export const ClickHouseTexts = {
  connection: "Connection",
  server: "Server",
  tables: "Tables",
  noTables: "No tables",
  noConnection: "The node is not a ClickHouse connection",
} as const;

// The connection's fields under the captions of the settings they edit (the database's user
// name, time-outs, compression method and time zone switch); the address and the password are
// the connection's own.
export const ClickHouseFields = [
  { name: "Address", caption: "Address (host[:port][:database])" },
  { name: "User", caption: "Пользователь" },
  { name: "Password", caption: "Password" },
  { name: "Compression", caption: "Метод сжатия данных" },
  { name: "LocalTimeZone", caption: "Учитывать временную зону" },
  { name: "ConnectionTimeout", caption: "Connection timeout" },
  { name: "LockTimeout", caption: "Lock timeout" },
] as const;

function textProperty(name: string): InspectorProperty {
  return { name, caption: name, dataKind: DataKind.String, editor: "readonly", form: "field", readable: true, writable: false, indexed: false, group: false };
}

export interface TestResult {
  readonly server: string;
  // A table a line, with its columns: "default.t (id Int32, name String)".
  readonly tables: readonly string[];
}

// Writes the settings changed in the editor (Cancel puts back the connection's settings as they
// were, its password among them), tests, and reads what the test found. A refused change stops
// it with the server's texts: it would test settings the editor no longer shows.
export async function runTest(scope: WizardScope): Promise<TestResult> {
  if (!(await applyForTest(scope))) throw new Error(scope.session.refusalTexts().join("\n"));
  const connection = await connectionAs(scope, IQZConnectionConfigurator_Proxy);
  if (!connection) throw new Error(ClickHouseTexts.noConnection);
  await connection.TestConnection();
  const server = String((await scope.settings.read(textProperty("Server"))) ?? "");
  const tables = String((await scope.settings.read(textProperty("Tables"))) ?? "");
  return { server, tables: tables ? tables.split("\n") : [] };
}

// What the last test found, or its error.
export function TestOutcome({ result, error }: { result?: TestResult; error?: string }) {
  return (
    <>
      {error !== undefined && (
        <Callout intent="danger" className="clickhouse-test-error">
          <Pre>{error}</Pre>
        </Callout>
      )}
      {result && (
        <div className="clickhouse-test-result">
          <p className="clickhouse-server">
            {ClickHouseTexts.server}: {result.server}
          </p>
          <p>{ClickHouseTexts.tables}:</p>
          {result.tables.length === 0 ? (
            <p>{ClickHouseTexts.noTables}</p>
          ) : (
            <ul className="clickhouse-tables">
              {result.tables.map((t) => (
                <li key={t}>{t}</li>
              ))}
            </ul>
          )}
        </div>
      )}
    </>
  );
}

// The connection's fields, then the SSL sub-form.
function connectionStep(): WizardStep {
  const fields = propertiesStep({ id: "connection", title: ClickHouseTexts.connection, fields: ClickHouseFields });
  return {
    ...fields,
    render: (scope) => (
      <>
        {fields.render(scope)}
        <DatabaseSSLSettings scope={scope} />
      </>
    ),
  };
}

export const ClickHouseWizard: WizardVendor = {
  steps: () => [
    connectionStep(),
    connectionTestStep({ className: "clickhouse-test", run: runTest, outcome: (result, error) => <TestOutcome result={result} error={error} /> }),
    doneStep(),
  ],
};
