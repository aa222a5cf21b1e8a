// The ODBC connection from the web client, headless, on a scratch ODBC configuration (never
// /etc): an odbcinst.ini registering Debian's SQLite3 ODBC driver and an odbc.ini with the data
// source "TavreloE2E" on a SQLite file holding a table, made in a scratch folder and handed to
// the program through ODBCSYSINI and ODBCINI before it starts. An ODBC connection added from
// the palette's Connections group and set in its editor:
//
//   the data source offered by the path's drop-down (the driver manager's data sources), chosen:
//   Test succeeds and the Tables step lists the file's table;
//   the pool step's maximum size and clearing set, the package saved into a folder of its own and
//   opened again: the data source and the pool's settings are back;
//   an unknown driver in a typed connection string: Test shows "Connection test error:" with
//   the driver manager's own text, and the path stays as typed;
//   a connection string without a data source whose Database is relative: the file is made in
//   the package's folder, and the string is back after the package is saved and opened again;
//   an MS Excel connection on an .xls workbook (no Excel ODBC driver on Linux): Test shows
//   "ODBC driver for Excel files not installed", and the path stays;
//   an Oracle connection (no Oracle client exists here): Test shows "Connection test error:"
//   with the loader's "Failed to load library libclntsh.so" text; with Direct on (no client-free
//   protocol here either) the connector's own text;
//   an MS SQL connection through FreeTDS's driver (registered in the scratch odbcinst.ini when
//   tdsodbc is installed) to a closed loopback port: Test shows "Connection test error:" with
//   FreeTDS's text.
//
//   node desktop/testing/odbc_e2e.mjs [program]
//
// A failed step leaves a screenshot in build/test/odbc_e2e/. Skipped (exit 0) without the
// program, the browser, the web client's node_modules or the SQLite3 ODBC driver.
import { execFileSync } from "node:child_process";
import { createServer } from "node:net";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { findTools, finish, launchChromium, openPage, root, startAddress, startProgram, testProgram, setChecked } from "./browser_harness.mjs";
import { databaseEditorSteps } from "./database_editor_steps.mjs";

const screens = join(root, "build", "test", "odbc_e2e");
const StepMs = 20000;
const Drivers = "/usr/lib/x86_64-linux-gnu/odbc";
const DSN = "TavreloE2E";

function skip(reason) {
  console.log(`odbc_e2e: skipped: ${reason}`);
  process.exit(0);
}
const program = process.argv[2] ?? process.env.TAVRELO_TEST_PROGRAM ?? testProgram;
const browserPath = findTools(program, { missing: skip });
if (!existsSync(join(Drivers, "libsqlite3odbc.so"))) skip("the SQLite3 ODBC driver (libsqliteodbc) is not installed");

// The scratch configuration, seen by the program through its environment.
const scratch = mkdtempSync(join(tmpdir(), "odbc_e2e_"));
const dsnFile = join(scratch, "dsn.db");
const freeTDS = existsSync(join(Drivers, "libtdsodbc.so"));
writeFileSync(
  join(scratch, "odbcinst.ini"),
  `[SQLite3 ODBC Driver]\nDescription=SQLite3 ODBC Driver\nDriver=${Drivers}/libsqlite3odbc.so\n` +
    (freeTDS ? `\n[FreeTDS]\nDescription=TDS driver (Sybase/MS SQL)\nDriver=${Drivers}/libtdsodbc.so\nDontDLClose=1\n` : ""),
);
// A loopback port nobody listens on.
const closedPort = await new Promise((resolve) => {
  const server = createServer();
  server.listen(0, "127.0.0.1", () => {
    const { port } = server.address();
    server.close(() => resolve(port));
  });
});
writeFileSync(join(scratch, "odbc.ini"), `[${DSN}]\nDriver=SQLite3 ODBC Driver\nDatabase=${dsnFile}\n`);
execFileSync("python3", ["-c", "import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); c.execute('CREATE TABLE e2e_people (id INTEGER, name TEXT)'); c.commit()", dsnFile]);
process.env.ODBCSYSINI = scratch;
process.env.ODBCINI = join(scratch, "odbc.ini");

let page = null;
const { waitUntil, noErrors, openEditor, typeInto, finishForm, runTest, stepTo, listTables, nodes, nodeOf, form, field, errorBox } = databaseEditorSteps(() => page, StepMs);

const failures = [];
let runProgram = null;
let browser = null;
let at = "start";
try {
  runProgram = startProgram(program, "odbc_e2e");
  const start = await startAddress(runProgram);
  browser = await launchChromium(browserPath);
  const opened = await openPage(browser, start, { width: 1400, height: 1000 }, StepMs);
  page = opened.page;
  const pageErrors = opened.pageErrors;
  const work = runProgram.work;
  const folder = join(work, "package");
  mkdirSync(folder, { recursive: true });
  const saved = join(folder, "odbc.tvp");
  const saveAs = async () => {
    await page.evaluate((name) => {
      external.Dialogs.SaveDialogAsync = async () => name;
    }, saved);
    rmSync(saved, { force: true, recursive: true });
    await page.locator(".nav-package").last().click();
    await page.getByRole("button", { name: "Save as…" }).first().click();
    await waitUntil(async () => existsSync(saved));
    await page.waitForTimeout(500);
  };
  const reopen = async () => {
    await page.goto(`${new URL(start).origin}/index.html#packages/${encodeURI(saved)}/%F0%9F%AF%B1/workflow`);
    await page.reload();
    await waitUntil(async () => {
      if ((await nodeOf("ODBC").count()) > 0) return true;
      const unit = page.locator(".nav-modelunit", { hasText: "Unit0" }).first();
      if ((await unit.count()) > 0 && (await page.locator(".workflow-view").count()) === 0) await unit.click().catch(() => undefined);
      return false;
    });
  };

  at = "an ODBC connection added from the palette";
  await page.getByRole("button", { name: "New package" }).first().click();
  await page.locator(".nav-modelunit", { hasText: "Unit0" }).first().click();
  await page.locator(".palette-item").first().waitFor();
  const group = page.locator(".palette .palette-group-node", { has: page.locator(".palette-group", { hasText: "Connections" }) });
  await group.locator(".palette-item").filter({ hasText: /^ODBC$/ }).first().dblclick();
  await waitUntil(async () => (await nodes().count()) === 1 || (await errorBox().count()) > 0);
  await noErrors();

  at = "the data source chosen from the drop-down";
  await openEditor("ODBC");
  const offered = await form().locator("datalist#database-servers option").evaluateAll((options) => options.map((o) => o.value));
  if (!offered.includes(DSN)) throw new Error(`the drop-down offers ${JSON.stringify(offered)}`);
  const placeholder = await field("Server").locator("input").first().getAttribute("placeholder");
  if (placeholder !== "DSN | ODBC connection string") throw new Error(`the path's hint is ${JSON.stringify(placeholder)}`);
  await typeInto(field("Server"), DSN);
  const tested = await runTest();
  if (tested !== "The connection test succeeded") throw new Error(`the data source's test showed ${JSON.stringify(tested)}`);

  at = "the sessions' pool set in the editor's pool step";
  await stepTo("Pool");
  await field("Maximum pool size").locator("input").first().waitFor();
  await typeInto(field("Maximum pool size"), "7");
  await setChecked(field("Clear the pool on deactivation").locator("input[type=checkbox]").first(), true);

  at = "the data source's tables listed";
  await stepTo("Tables");
  const listed = await listTables();
  if (!listed.includes("e2e_people")) throw new Error(`the tables listed: ${JSON.stringify(listed)}`);
  await finishForm();
  await form().waitFor({ state: "detached" });
  await noErrors();

  at = "the package saved into its folder and opened again";
  await saveAs();
  await reopen();
  await openEditor("ODBC");
  await waitUntil(async () => (await field("Server").locator("input").first().inputValue()) === DSN);
  const again = await runTest();
  if (again !== "The connection test succeeded") throw new Error(`the reopened test showed ${JSON.stringify(again)}`);
  await stepTo("Pool");
  await waitUntil(async () => (await field("Maximum pool size").locator("input").first().inputValue()) === "7");
  if (!(await field("Clear the pool on deactivation").locator("input[type=checkbox]").first().isChecked())) throw new Error("the pool's clearing came back off");
  await form().getByRole("button", { name: "Back", exact: true }).click();
  await field("Server").locator("input").first().waitFor();

  at = "an unknown driver shows the driver manager's text";
  const unknown = "Driver={No Such Driver};Database=x.db";
  await typeInto(field("Server"), unknown);
  const refused = await runTest();
  if (!refused.startsWith("Connection test error:") || !refused.includes("[unixODBC][Driver Manager]Can't open lib 'No Such Driver'"))
    throw new Error(`the unknown driver's test showed ${JSON.stringify(refused)}`);
  console.log(`  the unknown driver: ${JSON.stringify(refused)}`);
  if ((await field("Server").locator("input").first().inputValue()) !== unknown) throw new Error("the typed string did not stay");

  at = "a relative Database resolved in the package's folder";
  const dsnLess = "Driver={SQLite3 ODBC Driver};Database=odbc_rel.db";
  await typeInto(field("Server"), dsnLess);
  const made = await runTest();
  if (made !== "The connection test succeeded") throw new Error(`the connection string's test showed ${JSON.stringify(made)}`);
  if (!existsSync(join(folder, "odbc_rel.db"))) throw new Error("the database file is not in the package's folder");
  await finishForm();
  await form().waitFor({ state: "detached" });
  await noErrors();
  await saveAs();
  await reopen();
  await openEditor("ODBC");
  await waitUntil(async () => (await field("Server").locator("input").first().inputValue()) === dsnLess);
  const back = await runTest();
  if (back !== "The connection test succeeded") throw new Error(`the reopened string's test showed ${JSON.stringify(back)}`);

  at = "an .xls workbook without an Excel driver";
  await finishForm();
  await form().waitFor({ state: "detached" });
  await noErrors();
  const book = join(folder, "book.xls");
  writeFileSync(book, "");
  await group.locator(".palette-item").filter({ hasText: /^MS Excel$/ }).first().dblclick();
  await waitUntil(async () => (await nodeOf("MS Excel").count()) === 1 || (await errorBox().count()) > 0);
  await noErrors();
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await nodeOf("MS Excel").dblclick();
  await field("Database file").locator("input").first().waitFor();
  await typeInto(field("Database file"), book);
  const excel = await runTest();
  if (!excel.startsWith("Connection test error:") || !excel.includes("ODBC driver for Excel files not installed"))
    throw new Error(`the workbook's test showed ${JSON.stringify(excel)}`);
  if ((await field("Database file").locator("input").first().inputValue()) !== book) throw new Error("the workbook's path did not stay");

  at = "an Oracle connection without the Oracle client";
  await finishForm();
  await form().waitFor({ state: "detached" });
  await noErrors();
  await group.locator(".palette-item").filter({ hasText: /^Oracle$/ }).first().dblclick();
  await waitUntil(async () => (await nodeOf("Oracle").count()) === 1 || (await errorBox().count()) > 0);
  await noErrors();
  await openEditor("Oracle");
  const oraHint = await field("Server").locator("input").first().getAttribute("placeholder");
  if (oraHint !== "net_service_name") throw new Error(`the Oracle path's hint is ${JSON.stringify(oraHint)}`);
  await typeInto(field("Server"), "orcl");
  await typeInto(field("User name"), "scott");
  await typeInto(field("Password"), "tiger-e2e");
  const noClient = await runTest();
  if (!noClient.startsWith("Connection test error:") || !noClient.includes("Failed to load library libclntsh.so"))
    throw new Error(`the Oracle test showed ${JSON.stringify(noClient)}`);
  if (noClient.includes("tiger-e2e")) throw new Error("the password is shown");
  console.log(`  Oracle without a client: ${JSON.stringify(noClient)}`);
  await stepTo("Oracle");
  await setChecked(field("Do not use DBMS client").locator("input[type=checkbox]").first(), true);
  await form().getByRole("button", { name: "Back", exact: true }).click();
  await field("Server").locator("input").first().waitFor();
  const direct = await runTest();
  if (!direct.startsWith("Connection test error:") || !direct.includes("Direct connections to Oracle without the Oracle client are not available"))
    throw new Error(`the Oracle Direct test showed ${JSON.stringify(direct)}`);

  if (freeTDS) {
    at = "an MS SQL connection to a closed loopback port";
    await finishForm();
    await form().waitFor({ state: "detached" });
    await noErrors();
    await group.locator(".palette-item").filter({ hasText: /^MS SQL$/ }).first().dblclick();
    await waitUntil(async () => (await nodeOf("MS SQL").count()) === 1 || (await errorBox().count()) > 0);
    await noErrors();
    await openEditor("MS SQL");
    await typeInto(field("Server"), `127.0.0.1:${closedPort}:master`);
    await typeInto(field("User name"), "sa");
    await typeInto(field("Password"), "mssql-e2e");
    const closed = await runTest();
    if (!closed.startsWith("Connection test error:") || !closed.includes("[FreeTDS]"))
      throw new Error(`the MS SQL test showed ${JSON.stringify(closed)}`);
    if (closed.includes("mssql-e2e")) throw new Error("the password is shown");
    console.log(`  MS SQL on a closed port: ${JSON.stringify(closed)}`);
  } else {
    console.log("  MS SQL: skipped (FreeTDS's ODBC driver, tdsodbc, is not installed)");
  }

  if (pageErrors.length) throw new Error(`page errors: ${pageErrors.join("; ")}`);
} catch (e) {
  failures.push(`${at}: ${e?.message ?? e}`);
  if (page) {
    mkdirSync(screens, { recursive: true });
    await page.screenshot({ path: join(screens, "failure.png"), fullPage: true }).catch(() => undefined);
  }
} finally {
  if (browser && runProgram) await finish(browser, runProgram).catch(() => undefined);
  rmSync(scratch, { recursive: true, force: true });
}
console.log(`odbc_e2e: ${failures.length === 0 ? "passed" : `failed: ${failures.join("; ")}`}`);
process.exit(failures.length === 0 ? 0 : 1);
