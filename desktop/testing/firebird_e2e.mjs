// The Firebird connection from the web client, headless, against the scratch Firebird server of
// scripts/test_servers.sh (Debian's Firebird 3.0 SuperServer in its own folder): a Firebird
// connection added from the palette's Connections group and set in its editor by the path form:
//
//   the server 127.0.0.1, the server's port and the database file, the test user and a wrong
//   password: Test shows "Connection test error:" with the server's own text;
//   the right password: Test succeeds;
//   the sessions' pool in the Pool step: its maximum size 7 and validation on;
//   the database's tables listed (the test's own table among them, no system table);
//   the package saved and opened again by its address: the server, the port, the file and the
//   character set are back, the password field is empty, Test succeeds again, the pool's settings
//   are back, and the package's bytes (every entry unpacked) hold no password.
//
//   node desktop/testing/firebird_e2e.mjs [program]
//   TAVRELO_FIREBIRD_SERVER   a running scratch server's folder (else one is started)
//
// A failed step leaves a screenshot in build/test/firebird_e2e/. Skipped (exit 0) without the
// program, the browser or the web client's node_modules; without Firebird's server it fails, unless
// TAVRELO_SKIP_MISSING_SERVERS=1 (then skipped).
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { findTools, finish, launchChromium, openPage, root, startAddress, startProgram, testProgram, setChecked } from "./browser_harness.mjs";
import { databaseEditorSteps } from "./database_editor_steps.mjs";

const screens = join(root, "build", "test", "firebird_e2e");
const StepMs = 20000;

function skip(reason) {
  console.log(`firebird_e2e: skipped: ${reason}`);
  process.exit(0);
}
// A missing server fails the run unless TAVRELO_SKIP_MISSING_SERVERS=1 lets it skip.
function serverMissing(reason) {
  if (process.env.TAVRELO_SKIP_MISSING_SERVERS === "1") skip(reason);
  console.log(`firebird_e2e: failed: ${reason} (TAVRELO_SKIP_MISSING_SERVERS=1 skips)`);
  process.exit(1);
}
const program = process.argv[2] ?? process.env.TAVRELO_TEST_PROGRAM ?? testProgram;
const browserPath = findTools(program, { missing: skip });

// The scratch server.
const script = join(root, "scripts", "test_servers.sh");
let serverFolder = process.env.TAVRELO_FIREBIRD_SERVER ?? "";
let ownServer = false;
if (!serverFolder) {
  serverFolder = mkdtempSync(join(tmpdir(), "firebird_e2e_"));
  rmSync(serverFolder, { recursive: true, force: true });
  const started = spawnSync(script, ["start", "firebird", serverFolder], { stdio: "inherit" });
  if (started.status === 3) serverMissing("Firebird's server is not installed");
  if (started.status !== 0) {
    console.log("firebird_e2e: failed: the scratch Firebird server did not start");
    process.exit(1);
  }
  ownServer = true;
}
const env = Object.fromEntries(
  readFileSync(join(serverFolder, "server.env"), "utf8")
    .split("\n")
    .filter((l) => l.includes("="))
    .map((l) => [l.slice(0, l.indexOf("=")), l.slice(l.indexOf("=") + 1)]),
);
const table = `E2E_${process.pid}`;
const address = `${env.FIREBIRD_HOST}/${env.FIREBIRD_PORT}:${env.FIREBIRD_DATABASE}`;
const sqlRun = (sql) => {
  const file = join(tmpdir(), `firebird_e2e_${process.pid}.sql`);
  writeFileSync(file, `${sql};\nCOMMIT;\n`);
  try {
    return execFileSync("isql-fb", ["-q", "-user", env.FIREBIRD_USER, "-password", env.FIREBIRD_PASSWORD, "-i", file, address], { encoding: "utf8" });
  } finally {
    rmSync(file, { force: true });
  }
};
sqlRun(`CREATE TABLE ${table} (ID INTEGER, NAME VARCHAR(20))`);

let page = null;
const { waitUntil, noErrors, openEditor, typeInto, finishForm, runTest, stepTo, listTables, errorBox, nodes, nodeOf, form, field } = databaseEditorSteps(() => page, StepMs);

const failures = [];
let runProgram = null;
let browser = null;
let at = "start";
try {
  runProgram = startProgram(program, "firebird_e2e");
  const start = await startAddress(runProgram);
  browser = await launchChromium(browserPath);
  const opened = await openPage(browser, start, { width: 1400, height: 1000 }, StepMs);
  page = opened.page;
  const pageErrors = opened.pageErrors;
  const work = runProgram.work;

  at = "a Firebird connection added from the palette";
  await page.getByRole("button", { name: "New package" }).first().click();
  await page.locator(".nav-modelunit", { hasText: "Unit0" }).first().click();
  await page.locator(".palette-item").first().waitFor();
  const group = page.locator(".palette .palette-group-node", { has: page.locator(".palette-group", { hasText: "Connections" }) });
  await group.locator(".palette-item").filter({ hasText: /^Firebird$/ }).first().dblclick();
  await waitUntil(async () => (await nodes().count()) === 1 || (await errorBox().count()) > 0);
  await noErrors();

  at = "the path form and a wrong password: the server's text";
  await openEditor("Firebird");
  const user = await field("User name").locator("input").first().inputValue();
  if (user !== "sysdba") throw new Error(`a new Firebird connection's user is ${JSON.stringify(user)}`);
  await typeInto(field("Database file"), env.FIREBIRD_DATABASE);
  await typeInto(field("Server"), env.FIREBIRD_HOST);
  await typeInto(field("Port"), env.FIREBIRD_PORT);
  const protocol = await field("Protocol").locator("select").evaluate((s) => s.options[s.selectedIndex].text);
  if (protocol !== "TCP/IP") throw new Error(`the protocol is ${JSON.stringify(protocol)}`);
  await typeInto(field("User name"), env.FIREBIRD_USER);
  await typeInto(field("Password"), "not-the-password");
  const refused = await runTest();
  if (!refused.includes("Connection test error:") || !refused.includes("Your user name and password are not defined"))
    throw new Error(`the wrong password's test showed ${JSON.stringify(refused)}`);
  console.log(`  the wrong password: ${JSON.stringify(refused)}`);

  at = "the right password";
  await typeInto(field("Password"), env.FIREBIRD_PASSWORD);
  await field("Кодовая страница").locator("select").selectOption("UNICODE_FSS");
  const tested = await runTest();
  if (tested !== "The connection test succeeded") throw new Error(`the test showed ${JSON.stringify(tested)}`);

  at = "the sessions' pool set in the editor's pool step";
  await stepTo("Pool");
  await field("Maximum pool size").locator("input").first().waitFor();
  await typeInto(field("Maximum pool size"), "7");
  await setChecked(field("Validate pooled connections").locator("input[type=checkbox]").first(), true);

  at = "the database's tables listed";
  await stepTo("Tables");
  const listed = await listTables();
  if (!listed.includes(`"${table}"`) || !listed.includes('"PEOPLE"')) throw new Error(`the tables listed: ${JSON.stringify(listed)}`);
  if (listed.some((n) => n.startsWith('"RDB$') || n.startsWith('"MON$'))) throw new Error(`a system table is listed: ${JSON.stringify(listed)}`);
  await finishForm();
  await form().waitFor({ state: "detached" });
  await noErrors();

  at = "the package saved and opened again by its address";
  const saved = join(work, "firebird.tvp");
  await page.evaluate((name) => {
    external.Dialogs.SaveDialogAsync = async () => name;
  }, saved);
  await page.locator(".nav-package").last().click();
  await page.getByRole("button", { name: "Save as…" }).first().click();
  await waitUntil(async () => existsSync(saved));
  await page.waitForTimeout(500);
  let text = readFileSync(saved).toString("latin1");
  try {
    text += execFileSync("unzip", ["-p", saved], { encoding: "latin1", maxBuffer: 64 << 20 });
  } catch {
    // not a ZIP archive: its bytes as they are
  }
  if (text.includes(env.FIREBIRD_PASSWORD)) throw new Error("the package holds the password");
  if (!text.includes(address)) throw new Error("the package does not hold the database's path");
  await page.goto(`${new URL(start).origin}/index.html#packages/${encodeURI(saved)}/%F0%9F%AF%B1/workflow`);
  await page.reload();
  await waitUntil(async () => {
    if ((await nodeOf("Firebird").count()) > 0) return true;
    const unit = page.locator(".nav-modelunit", { hasText: "Unit0" }).first();
    if ((await unit.count()) > 0 && (await page.locator(".workflow-view").count()) === 0) await unit.click().catch(() => undefined);
    return false;
  });
  await openEditor("Firebird");
  await waitUntil(async () => (await field("Database file").locator("input").first().inputValue()) === env.FIREBIRD_DATABASE);
  if ((await field("Server").locator("input").first().inputValue()) !== env.FIREBIRD_HOST) throw new Error("the server is not back");
  if ((await field("Port").locator("input").first().inputValue()) !== env.FIREBIRD_PORT) throw new Error("the port is not back");
  const charset = await field("Кодовая страница").locator("select").inputValue();
  if (charset !== "UNICODE_FSS") throw new Error(`the character set is ${JSON.stringify(charset)}`);
  if ((await field("User name").locator("input").first().inputValue()) !== env.FIREBIRD_USER) throw new Error("the user is not back");
  if ((await field("Password").locator("input").first().inputValue()) !== "") throw new Error("the password is shown");
  const reopened = await runTest();
  if (reopened !== "The connection test succeeded") throw new Error(`the reopened test showed ${JSON.stringify(reopened)}`);
  await stepTo("Pool");
  await waitUntil(async () => (await field("Maximum pool size").locator("input").first().inputValue()) === "7");
  if (!(await field("Validate pooled connections").locator("input[type=checkbox]").first().isChecked())) throw new Error("the pool's validation came back off");

  if (pageErrors.length) throw new Error(`page errors: ${pageErrors.join("; ")}`);
} catch (e) {
  failures.push(`${at}: ${e?.message ?? e}`);
  if (page) {
    mkdirSync(screens, { recursive: true });
    await page.screenshot({ path: join(screens, "failure.png"), fullPage: true }).catch(() => undefined);
  }
} finally {
  if (browser && runProgram) await finish(browser, runProgram).catch(() => undefined);
  try {
    sqlRun(`DROP TABLE ${table}`);
  } catch {
    // the server is gone already
  }
  if (ownServer) {
    spawnSync(script, ["stop", "firebird", serverFolder], { stdio: "inherit" });
    rmSync(serverFolder, { recursive: true, force: true });
  }
}
console.log(`firebird_e2e: ${failures.length === 0 ? "passed" : `failed: ${failures.join("; ")}`}`);
process.exit(failures.length === 0 ? 0 : 1);
