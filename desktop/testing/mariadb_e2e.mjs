// The MySQL connection from the web client, headless, against the scratch MariaDB server of
// scripts/test_servers.sh (Debian's MariaDB 10.11 with TLS): a MySQL connection added from the
// palette's Connections group and set in its editor:
//
//   the server form "127.0.0.1:<port>:tavrelo", the user and a wrong password: Test shows
//   "Connection test error:" with the server's own text;
//   the right password and SSL "Verify Full" with a CA (picked by the open dialog) that did not sign
//   the server's certificate: Test shows the client's text; with the server's CA it succeeds;
//   the transaction's time-out set to 0 in the MySQL step (kept as 1);
//   the sessions' pool in the Pool step: its maximum size 7 and validation on;
//   the server's tables listed (the test's own table among them, nothing of mysql or sys);
//   the package saved and opened again by its address: the server, the mode and the CA are back,
//   the password field is empty, Test succeeds again, the time-out reads 1, the pool's settings
//   are back, and the package's bytes (every entry unpacked) hold no password.
//
//   node desktop/testing/mariadb_e2e.mjs [program]
//   TAVRELO_MARIADB_SERVER   a running scratch server's folder (else one is started)
//
// A failed step leaves a screenshot in build/test/mariadb_e2e/. Skipped (exit 0) without the
// program, the browser or the web client's node_modules; without MariaDB's server it fails, unless
// TAVRELO_SKIP_MISSING_SERVERS=1 (then skipped).
import { execFileSync, spawnSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { findTools, finish, launchChromium, openPage, root, startAddress, startProgram, testProgram, setChecked } from "./browser_harness.mjs";
import { databaseEditorSteps } from "./database_editor_steps.mjs";

const screens = join(root, "build", "test", "mariadb_e2e");
const StepMs = 20000;

function skip(reason) {
  console.log(`mariadb_e2e: skipped: ${reason}`);
  process.exit(0);
}
// A missing server fails the run unless TAVRELO_SKIP_MISSING_SERVERS=1 lets it skip.
function serverMissing(reason) {
  if (process.env.TAVRELO_SKIP_MISSING_SERVERS === "1") skip(reason);
  console.log(`mariadb_e2e: failed: ${reason} (TAVRELO_SKIP_MISSING_SERVERS=1 skips)`);
  process.exit(1);
}
const program = process.argv[2] ?? process.env.TAVRELO_TEST_PROGRAM ?? testProgram;
const browserPath = findTools(program, { missing: skip });

// The scratch server.
const script = join(root, "scripts", "test_servers.sh");
let serverFolder = process.env.TAVRELO_MARIADB_SERVER ?? "";
let ownServer = false;
if (!serverFolder) {
  serverFolder = mkdtempSync(join(tmpdir(), "mariadb_e2e_"));
  rmSync(serverFolder, { recursive: true, force: true });
  const started = spawnSync(script, ["start", "mariadb", serverFolder], { stdio: "inherit" });
  if (started.status === 3) serverMissing("MariaDB's server is not installed");
  if (started.status !== 0) {
    console.log("mariadb_e2e: failed: the scratch MariaDB server did not start");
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
const table = `e2e_${process.pid}`;
const sqlRun = (sql) =>
  execFileSync("mariadb", ["--no-defaults", `--socket=${env.MARIADB_SOCKET}`, "-u", env.MARIADB_USER, `-p${env.MARIADB_PASSWORD}`, env.MARIADB_DATABASE, "-e", sql], { encoding: "utf8" });
sqlRun(`CREATE TABLE ${table} (id int, name text)`);
const address = `${env.MARIADB_HOST}:${env.MARIADB_PORT}:${env.MARIADB_DATABASE}`;

let page = null;
const { waitUntil, noErrors, openEditor, typeInto, finishForm, runTest, stepTo, listTables, errorBox, nodes, nodeOf, form, field } = databaseEditorSteps(() => page, StepMs);

const failures = [];
let runProgram = null;
let browser = null;
let at = "start";
try {
  runProgram = startProgram(program, "mariadb_e2e");
  const start = await startAddress(runProgram);
  browser = await launchChromium(browserPath);
  const opened = await openPage(browser, start, { width: 1400, height: 1000 }, StepMs);
  page = opened.page;
  const pageErrors = opened.pageErrors;
  const work = runProgram.work;
  // The certificates as files of the package's storage.
  const ca = join(work, "server-ca.crt");
  const otherCa = join(work, "other-ca.crt");
  copyFileSync(env.MARIADB_CA, ca);
  copyFileSync(env.MARIADB_OTHER_CA, otherCa);

  at = "a MySQL connection added from the palette";
  await page.getByRole("button", { name: "New package" }).first().click();
  await page.locator(".nav-modelunit", { hasText: "Unit0" }).first().click();
  await page.locator(".palette-item").first().waitFor();
  const group = page.locator(".palette .palette-group-node", { has: page.locator(".palette-group", { hasText: "Connections" }) });
  await group.locator(".palette-item").filter({ hasText: /^MySQL$/ }).first().dblclick();
  await waitUntil(async () => (await nodes().count()) === 1 || (await errorBox().count()) > 0);
  await noErrors();

  at = "a wrong password shows the server's text";
  await openEditor("MySQL");
  await typeInto(field("Server"), address);
  await typeInto(field("User name"), env.MARIADB_USER);
  await typeInto(field("Password"), "not-the-password");
  const refused = await runTest();
  if (!refused.includes("Connection test error:") || !refused.includes(`Access denied for user '${env.MARIADB_USER}'`))
    throw new Error(`the wrong password's test showed ${JSON.stringify(refused)}`);
  console.log(`  the wrong password: ${JSON.stringify(refused)}`);

  at = "Verify Full against a CA that did not sign the server's certificate";
  await typeInto(field("Password"), env.MARIADB_PASSWORD);
  await field("Использование SSL").locator("select").selectOption({ label: "Verify Full" });
  await field("Сертификат CA").locator("input").first().waitFor();
  // Picked by the host's open dialog (answered by the test).
  await page.evaluate((n) => {
    external.Dialogs.OpenDialogAsync = async () => n;
  }, otherCa);
  await field("Сертификат CA").getByRole("button", { name: "Browse…" }).click();
  await waitUntil(async () => (await field("Сертификат CA").locator("input").first().inputValue()) === otherCa);
  const unverified = await runTest();
  if (!unverified.includes("Connection test error:") || !unverified.includes("TLS/SSL error"))
    throw new Error(`the other CA's test showed ${JSON.stringify(unverified)}`);
  console.log(`  the other CA: ${JSON.stringify(unverified)}`);

  at = "Verify Full against a certificate for another name, Verify CA there";
  await typeInto(field("Сертификат CA"), ca);
  await typeInto(field("Server"), `127.0.0.2:${env.MARIADB_PORT}:${env.MARIADB_DATABASE}`);
  const misnamed = await runTest();
  if (!misnamed.includes("Connection test error:") || !misnamed.includes("TLS/SSL error"))
    throw new Error(`the other name's test showed ${JSON.stringify(misnamed)}`);
  console.log(`  the other name: ${JSON.stringify(misnamed)}`);
  // Verify CA checks the authority alone.
  await field("Использование SSL").locator("select").selectOption({ label: "Verify CA" });
  const caOnly = await runTest();
  if (caOnly !== "The connection test succeeded") throw new Error(`Verify CA under another name showed ${JSON.stringify(caOnly)}`);
  await field("Использование SSL").locator("select").selectOption({ label: "Verify Full" });

  at = "Verify Full with the server's CA";
  await typeInto(field("Server"), address);
  const tested = await runTest();
  if (tested !== "The connection test succeeded") throw new Error(`the test showed ${JSON.stringify(tested)}`);

  at = "the connection time-out the kind offers";
  if ((await field("Connection timeout").locator("input").first().inputValue()) !== "20") throw new Error("the connection time-out is not its default");
  await typeInto(field("Connection timeout"), "5");
  await noErrors();
  at = "the sessions' pool set in the editor's pool step";
  await stepTo("Pool");
  await field("Maximum pool size").locator("input").first().waitFor();
  await typeInto(field("Maximum pool size"), "7");
  await setChecked(field("Validate pooled connections").locator("input[type=checkbox]").first(), true);

  at = "MySQL's own settings: the transaction's time-out kept within its range";
  await stepTo("MySQL");
  await typeInto(field("Время жизни на время транзакции при неактивности"), "0");
  await noErrors();

  at = "the server's tables listed";
  await stepTo("Tables");
  const listed = await listTables();
  if (!listed.includes(`\`${env.MARIADB_DATABASE}\`.\`${table}\``)) throw new Error(`the tables listed: ${JSON.stringify(listed)}`);
  if (listed.some((n) => n.startsWith("`mysql`.") || n.startsWith("`sys`."))) throw new Error("a system schema is listed");
  await finishForm();
  await form().waitFor({ state: "detached" });
  await noErrors();

  at = "the package saved and opened again by its address";
  const saved = join(work, "mariadb.tvp");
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
  if (text.includes(env.MARIADB_PASSWORD)) throw new Error("the package holds the password");
  if (!text.includes(address)) throw new Error("the package does not hold the server");
  if (!text.includes("server-ca.crt")) throw new Error("the package does not hold the CA's reference");
  if (!text.includes('ConnectionTimeout="5"')) throw new Error("the package does not hold the connection time-out");
  await page.goto(`${new URL(start).origin}/index.html#packages/${encodeURI(saved)}/%F0%9F%AF%B1/workflow`);
  await page.reload();
  await waitUntil(async () => {
    if ((await nodeOf("MySQL").count()) > 0) return true;
    const unit = page.locator(".nav-modelunit", { hasText: "Unit0" }).first();
    if ((await unit.count()) > 0 && (await page.locator(".workflow-view").count()) === 0) await unit.click().catch(() => undefined);
    return false;
  });
  await openEditor("MySQL");
  await waitUntil(async () => (await field("Server").locator("input").first().inputValue()) === address);
  const mode = await field("Использование SSL").locator("select").evaluate((s) => s.options[s.selectedIndex].text);
  if (mode !== "Verify Full") throw new Error(`the SSL mode is ${JSON.stringify(mode)}`);
  if ((await field("Сертификат CA").locator("input").first().inputValue()) !== ca) throw new Error("the CA is not back");
  if ((await field("Password").locator("input").first().inputValue()) !== "") throw new Error("the password is shown");
  if ((await field("Private key password").locator("input").first().inputValue()) !== "") throw new Error("the key password is shown");
  if ((await field("Connection timeout").locator("input").first().inputValue()) !== "5") throw new Error("the connection time-out is not back");
  const reopened = await runTest();
  if (reopened !== "The connection test succeeded") throw new Error(`the reopened test showed ${JSON.stringify(reopened)}`);
  await stepTo("Pool");
  await waitUntil(async () => (await field("Maximum pool size").locator("input").first().inputValue()) === "7");
  if (!(await field("Validate pooled connections").locator("input[type=checkbox]").first().isChecked())) throw new Error("the pool's validation came back off");
  await stepTo("MySQL");
  const waitTimeout = await field("Время жизни на время транзакции при неактивности").locator("input").first().inputValue();
  if (waitTimeout !== "1") throw new Error(`the transaction's time-out reads ${JSON.stringify(waitTimeout)}, not the kept 1`);
  if (reopened !== "The connection test succeeded") throw new Error(`the reopened test showed ${JSON.stringify(reopened)}`);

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
    sqlRun(`DROP TABLE IF EXISTS ${table}`);
  } catch {
    // the server is gone already
  }
  if (ownServer) {
    spawnSync(script, ["stop", "mariadb", serverFolder], { stdio: "inherit" });
    rmSync(serverFolder, { recursive: true, force: true });
  }
}
console.log(`mariadb_e2e: ${failures.length === 0 ? "passed" : `failed: ${failures.join("; ")}`}`);
process.exit(failures.length === 0 ? 0 : 1);
