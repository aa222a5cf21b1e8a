// The PostgreSQL connection from the web client, headless, against the scratch server of
// scripts/test_servers.sh (Debian's PostgreSQL 15 with TLS): a PostgreSQL connection added from
// the palette's Connections group and set in its editor:
//
//   the server form "127.0.0.1:<port>:postgres", the user and a wrong password: Test shows
//   "Connection test error:" with the server's own text;
//   the right password and SSL "Verify Full" with a CA (picked by the open dialog) that did not sign
//   the server's certificate: Test shows the client's text; with the server's CA but the server
//   reached under an address its certificate does not name (127.0.0.2), the client's text
//   again; with the server's own address it succeeds;
//   the database that asks for a client certificate refuses the connection without one (the
//   server's text); with the client certificate and its encrypted key (picked by the open
//   dialog) a wrong key password shows "Error decrypting private key", the right one succeeds;
//   the isolation level Serializable and the lock time-out 7 s (the connection time-out shows its
//   default 20);
//   the server's tables listed (the test's own table among them, no pg_catalog);
//   the package saved and opened again by its address: the server, the mode, the CA, the
//   isolation level and the lock time-out are back,
//   the password field is empty, Test succeeds again (also with the client certificate, by the
//   key password kept sealed), and the package's bytes (every entry unpacked) hold neither
//   password.
//
//   node desktop/testing/postgresql_e2e.mjs [program]
//   TAVRELO_POSTGRESQL_SERVER   a running scratch server's folder (else one is started)
//
// A failed step leaves a screenshot in build/test/postgresql_e2e/. Skipped (exit 0) without the
// program, the browser or the web client's node_modules; without PostgreSQL's server it fails, unless
// TAVRELO_SKIP_MISSING_SERVERS=1 (then skipped).
import { execFileSync, spawnSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { findTools, finish, launchChromium, openPage, root, startAddress, startProgram, testProgram } from "./browser_harness.mjs";
import { databaseEditorSteps } from "./database_editor_steps.mjs";

const screens = join(root, "build", "test", "postgresql_e2e");
const StepMs = 20000;

function skip(reason) {
  console.log(`postgresql_e2e: skipped: ${reason}`);
  process.exit(0);
}
// A missing server fails the run unless TAVRELO_SKIP_MISSING_SERVERS=1 lets it skip.
function serverMissing(reason) {
  if (process.env.TAVRELO_SKIP_MISSING_SERVERS === "1") skip(reason);
  console.log(`postgresql_e2e: failed: ${reason} (TAVRELO_SKIP_MISSING_SERVERS=1 skips)`);
  process.exit(1);
}
const program = process.argv[2] ?? process.env.TAVRELO_TEST_PROGRAM ?? testProgram;
const browserPath = findTools(program, { missing: skip });

// The scratch server.
const script = join(root, "scripts", "test_servers.sh");
let serverFolder = process.env.TAVRELO_POSTGRESQL_SERVER ?? "";
let ownServer = false;
if (!serverFolder) {
  serverFolder = mkdtempSync(join(tmpdir(), "postgresql_e2e_"));
  rmSync(serverFolder, { recursive: true, force: true });
  const started = spawnSync(script, ["start", "postgresql", serverFolder], { stdio: "inherit" });
  if (started.status === 3) serverMissing("PostgreSQL's server is not installed");
  if (started.status !== 0) {
    console.log("postgresql_e2e: failed: the scratch PostgreSQL server did not start");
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
const psql = (sql) =>
  execFileSync("psql", ["-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", env.POSTGRESQL_HOST, "-p", env.POSTGRESQL_PORT, "-U", env.POSTGRESQL_USER, "-d", env.POSTGRESQL_DATABASE, "-c", sql], {
    encoding: "utf8",
    env: { ...process.env, PGPASSWORD: env.POSTGRESQL_PASSWORD },
  });
psql(`CREATE TABLE ${table} (id int, name text)`);
const address = `${env.POSTGRESQL_HOST}:${env.POSTGRESQL_PORT}:${env.POSTGRESQL_DATABASE}`;

let page = null;
const { waitUntil, noErrors, openEditor, typeInto, finishForm, runTest, stepTo, listTables, errorBox, nodes, nodeOf, form, field } = databaseEditorSteps(() => page, StepMs);

const failures = [];
let runProgram = null;
let browser = null;
let at = "start";
try {
  runProgram = startProgram(program, "postgresql_e2e");
  const start = await startAddress(runProgram);
  browser = await launchChromium(browserPath);
  const opened = await openPage(browser, start, { width: 1400, height: 1000 }, StepMs);
  page = opened.page;
  const pageErrors = opened.pageErrors;
  const work = runProgram.work;
  // The certificates as files of the package's storage.
  const ca = join(work, "server-ca.crt");
  const otherCa = join(work, "other-ca.crt");
  const clientCert = join(work, "client.crt");
  const clientKey = join(work, "client.key");
  copyFileSync(env.POSTGRESQL_CA, ca);
  copyFileSync(env.POSTGRESQL_OTHER_CA, otherCa);
  copyFileSync(env.POSTGRESQL_CLIENT_CERT, clientCert);
  copyFileSync(env.POSTGRESQL_CLIENT_KEY, clientKey);
  const certAddress = `${env.POSTGRESQL_HOST}:${env.POSTGRESQL_PORT}:${env.POSTGRESQL_CERT_DATABASE}`;

  at = "a PostgreSQL connection added from the palette";
  await page.getByRole("button", { name: "New package" }).first().click();
  await page.locator(".nav-modelunit", { hasText: "Unit0" }).first().click();
  await page.locator(".palette-item").first().waitFor();
  const group = page.locator(".palette .palette-group-node", { has: page.locator(".palette-group", { hasText: "Connections" }) });
  await group.locator(".palette-item").filter({ hasText: /^PostgreSQL$/ }).first().dblclick();
  await waitUntil(async () => (await nodes().count()) === 1 || (await errorBox().count()) > 0);
  await noErrors();

  at = "a wrong password shows the server's text";
  await openEditor("PostgreSQL");
  await typeInto(field("Server"), address);
  await typeInto(field("User name"), env.POSTGRESQL_USER);
  await typeInto(field("Password"), "not-the-password");
  const refused = await runTest();
  if (!refused.includes("Connection test error:") || !refused.includes(`password authentication failed for user "${env.POSTGRESQL_USER}"`))
    throw new Error(`the wrong password's test showed ${JSON.stringify(refused)}`);
  console.log(`  the wrong password: ${JSON.stringify(refused)}`);

  at = "Verify Full against a CA that did not sign the server's certificate";
  await typeInto(field("Password"), env.POSTGRESQL_PASSWORD);
  await field("Использование SSL").locator("select").selectOption({ label: "Verify Full" });
  await field("Сертификат CA").locator("input").first().waitFor();
  // Picked by the host's open dialog (answered by the test).
  await page.evaluate((n) => {
    external.Dialogs.OpenDialogAsync = async () => n;
  }, otherCa);
  await field("Сертификат CA").getByRole("button", { name: "Browse…" }).click();
  await waitUntil(async () => (await field("Сертификат CA").locator("input").first().inputValue()) === otherCa);
  const unverified = await runTest();
  if (!unverified.includes("Connection test error:") || !unverified.includes("certificate verify failed"))
    throw new Error(`the other CA's test showed ${JSON.stringify(unverified)}`);
  console.log(`  the other CA: ${JSON.stringify(unverified)}`);

  at = "Verify Full against a certificate for another name";
  await typeInto(field("Сертификат CA"), ca);
  await typeInto(field("Server"), `127.0.0.2:${env.POSTGRESQL_PORT}:${env.POSTGRESQL_DATABASE}`);
  const misnamed = await runTest();
  if (!misnamed.includes("Connection test error:") || !misnamed.includes('does not match host name "127.0.0.2"'))
    throw new Error(`the other name's test showed ${JSON.stringify(misnamed)}`);
  console.log(`  the other name: ${JSON.stringify(misnamed)}`);

  at = "Verify Full with the server's CA";
  await typeInto(field("Server"), address);
  const tested = await runTest();
  if (tested !== "The connection test succeeded") throw new Error(`the test showed ${JSON.stringify(tested)}`);

  at = "a database that asks for a client certificate, without one";
  await typeInto(field("Server"), certAddress);
  const noCert = await runTest();
  if (!noCert.includes("Connection test error:") || !noCert.includes("requires a valid client certificate"))
    throw new Error(`the test without a client certificate showed ${JSON.stringify(noCert)}`);
  console.log(`  no client certificate: ${JSON.stringify(noCert)}`);

  at = "the client certificate and its key picked, a wrong key password";
  for (const [caption, file] of [["Сертификат пользователя", clientCert], ["Приватный ключ", clientKey]]) {
    await page.evaluate((n) => {
      external.Dialogs.OpenDialogAsync = async () => n;
    }, file);
    await field(caption).getByRole("button", { name: "Browse…" }).click();
    await waitUntil(async () => (await field(caption).locator("input").first().inputValue()) === file);
  }
  await typeInto(field("Private key password"), "not-the-key-password");
  const wrongKey = await runTest();
  if (!wrongKey.includes("Connection test error:") || !wrongKey.includes("Error decrypting private key"))
    throw new Error(`the wrong key password's test showed ${JSON.stringify(wrongKey)}`);
  console.log(`  the wrong key password: ${JSON.stringify(wrongKey)}`);

  at = "the client certificate with the right key password";
  await typeInto(field("Private key password"), env.POSTGRESQL_CLIENT_KEY_PASSWORD);
  const withCert = await runTest();
  if (withCert !== "The connection test succeeded") throw new Error(`the client certificate's test showed ${JSON.stringify(withCert)}`);
  await typeInto(field("Server"), address);

  at = "the isolation level and the lock time-out the kind offers";
  await field("Transaction Isolation Level").locator("select").selectOption({ label: "Serializable" });
  await typeInto(field("Lock timeout"), "7");
  if ((await field("Connection timeout").locator("input").first().inputValue()) !== "20") throw new Error("the connection time-out is not its default");

  at = "the server's tables listed";
  await stepTo("Tables");
  const listed = await listTables();
  if (!listed.includes(`public.${table}`)) throw new Error(`the tables listed: ${JSON.stringify(listed)}`);
  if (listed.some((n) => n.startsWith("pg_catalog."))) throw new Error("pg_catalog is listed without the system tables");
  await finishForm();
  await form().waitFor({ state: "detached" });
  await noErrors();

  at = "the package saved and opened again by its address";
  const saved = join(work, "postgresql.tvp");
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
  if (text.includes(env.POSTGRESQL_PASSWORD)) throw new Error("the package holds the password");
  if (text.includes(env.POSTGRESQL_CLIENT_KEY_PASSWORD)) throw new Error("the package holds the key password");
  if (!text.includes("client.crt") || !text.includes("client.key")) throw new Error("the package does not hold the client certificate's and key's references");
  if (!text.includes(address)) throw new Error("the package does not hold the server");
  if (!text.includes("server-ca.crt")) throw new Error("the package does not hold the CA's reference");
  if (!text.includes('TransactionIsolationLevel="tilSerializable"')) throw new Error("the package does not hold the isolation level");
  if (!text.includes('LockTimeout="7"')) throw new Error("the package does not hold the lock time-out");
  await page.goto(`${new URL(start).origin}/index.html#packages/${encodeURI(saved)}/%F0%9F%AF%B1/workflow`);
  await page.reload();
  await waitUntil(async () => {
    if ((await nodeOf("PostgreSQL").count()) > 0) return true;
    const unit = page.locator(".nav-modelunit", { hasText: "Unit0" }).first();
    if ((await unit.count()) > 0 && (await page.locator(".workflow-view").count()) === 0) await unit.click().catch(() => undefined);
    return false;
  });
  await openEditor("PostgreSQL");
  await waitUntil(async () => (await field("Server").locator("input").first().inputValue()) === address);
  const mode = await field("Использование SSL").locator("select").evaluate((s) => s.options[s.selectedIndex].text);
  if (mode !== "Verify Full") throw new Error(`the SSL mode is ${JSON.stringify(mode)}`);
  if ((await field("Сертификат CA").locator("input").first().inputValue()) !== ca) throw new Error("the CA is not back");
  if ((await field("Password").locator("input").first().inputValue()) !== "") throw new Error("the password is shown");
  if ((await field("Private key password").locator("input").first().inputValue()) !== "") throw new Error("the key password is shown");
  const isolation = await field("Transaction Isolation Level").locator("select").evaluate((s) => s.options[s.selectedIndex].text);
  if (isolation !== "Serializable") throw new Error(`the isolation level is ${JSON.stringify(isolation)}`);
  if ((await field("Lock timeout").locator("input").first().inputValue()) !== "7") throw new Error("the lock time-out is not back");
  const reopened = await runTest();
  if (reopened !== "The connection test succeeded") throw new Error(`the reopened test showed ${JSON.stringify(reopened)}`);
  if ((await field("Приватный ключ").locator("input").first().inputValue()) !== clientKey) throw new Error("the key is not back");
  await typeInto(field("Server"), certAddress);
  const reopenedCert = await runTest();
  if (reopenedCert !== "The connection test succeeded") throw new Error(`the reopened client certificate's test showed ${JSON.stringify(reopenedCert)}`);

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
    psql(`DROP TABLE IF EXISTS ${table}`);
  } catch {
    // the server is gone already
  }
  if (ownServer) {
    spawnSync(script, ["stop", "postgresql", serverFolder], { stdio: "inherit" });
    rmSync(serverFolder, { recursive: true, force: true });
  }
}
console.log(`postgresql_e2e: ${failures.length === 0 ? "passed" : `failed: ${failures.join("; ")}`}`);
process.exit(failures.length === 0 ? 0 : 1);
