// The ClickHouse connection from the page, headless, against the scratch server of
// scripts/test_servers.sh (Debian's clickhouse-server): a ClickHouse connection added from the
// palette's Connections group, its editor filled in (address, user, password, LZ4, the time
// zone off, both time-outs), its Test step showing the server's name and version and the test's
// table with its columns; the editor opened again keeps the settings. Over TLS (the server's
// secure port): with SSL on and a CA file that is no certificate, Test shows "Unable to load CA
// certificate(s), OpenSSL error: …"; with the server's CA it shows the server again, and the
// editor opened again keeps the mode and the CA. Errors: a wrong password shows "ClickHouse
// error: " with the server's text inside "Connection test error:", a port "abc" shows "Invalid
// port number specified: abc", and a cancelled editor changes nothing. The package saved holds
// no password in the clear; a second program opens it again on a new page, every choice of the
// editor reads back (LZ4 among them) and Test shows the server and the table with its columns.
//
//   node desktop/testing/clickhouse_e2e.mjs [program]
//   TAVRELO_CLICKHOUSE_SERVER   a running scratch server's folder (else one is started)
//
// Skipped (exit 0, "skipped: ...") without the program, the browser, the web client's
// node_modules; without clickhouse-server it fails, unless TAVRELO_SKIP_MISSING_SERVERS=1 (then skipped).
import { execFileSync, spawnSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { findTools, finish, firstLine, launchChromium, root, startProgram, StartPrefix, testProgram, waitForWorkflowNode } from "./browser_harness.mjs";

const screens = join(root, "build", "test", "clickhouse_e2e");
const TimeoutMs = 8 * 60000;
const StepMs = 30000;

function skip(reason) {
  console.log(`clickhouse_e2e: skipped: ${reason}`);
  process.exit(0);
}
// A missing server fails the run unless TAVRELO_SKIP_MISSING_SERVERS=1 lets it skip.
function serverMissing(reason) {
  if (process.env.TAVRELO_SKIP_MISSING_SERVERS === "1") skip(reason);
  console.log(`clickhouse_e2e: failed: ${reason} (TAVRELO_SKIP_MISSING_SERVERS=1 skips)`);
  process.exit(1);
}

const program = process.argv[2] ?? process.env.TAVRELO_TEST_PROGRAM ?? testProgram;
const browserPath = findTools(program, { missing: skip });
if (!existsSync("/usr/sbin/clickhouse-server") || !existsSync("/usr/bin/clickhouse-client")) serverMissing("clickhouse-server is not installed");

// The scratch server.
const script = join(root, "scripts", "test_servers.sh");
let serverFolder = process.env.TAVRELO_CLICKHOUSE_SERVER ?? "";
let ownServer = false;
if (!serverFolder) {
  serverFolder = mkdtempSync(join(tmpdir(), "clickhouse_e2e_"));
  rmSync(serverFolder, { recursive: true, force: true });
  const started = spawnSync(script, ["start", "clickhouse", serverFolder], { stdio: "inherit" });
  if (started.status === 3) serverMissing("clickhouse-server is not installed");
  if (started.status !== 0) {
    console.log("FAILED: the scratch ClickHouse server did not start");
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
const port = env.CLICKHOUSE_PORT;
const table = `e2e_${process.pid}`;
const client = (query) =>
  execFileSync("/usr/bin/clickhouse-client", ["--port", port, "--user", env.CLICKHOUSE_USER, "--password", env.CLICKHOUSE_PASSWORD, "-q", query], { encoding: "utf8" });
client(`CREATE TABLE ${table} (id Int32, name String) ENGINE = Memory`);

let failures = 0;
let page = null;
rmSync(screens, { recursive: true, force: true });
async function check(ok, what) {
  console.log(`${ok ? "ok" : "FAILED"}: ${what}`);
  if (ok) return;
  failures++;
  if (!page) return;
  mkdirSync(screens, { recursive: true });
  const file = join(screens, `failure-${failures}.png`);
  await page.screenshot({ path: file, fullPage: true }).catch(() => undefined);
  console.log(`  screenshot: ${file}`);
}
async function step(what, action) {
  try {
    await action();
    await check(true, what);
  } catch (e) {
    await check(false, `${what}: ${e?.message ?? e}`);
  }
}
async function waitUntil(test, ms = StepMs) {
  const end = Date.now() + ms;
  while (!(await test())) {
    if (Date.now() > end) throw new Error("timed out");
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// The program; a second one on the same work folder opens the saved package again.
let run = startProgram(program, "clickhouse_e2e");
const timer = setTimeout(() => {
  console.log("clickhouse_e2e: timed out");
  run.child.kill("SIGKILL");
  process.exit(1);
}, TimeoutMs);

let browser;
const pageErrors = [];
// The page the steps below work on, and its places.
let errorBox, form, node;
async function newPage(address) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  page = await context.newPage();
  page.setDefaultTimeout(StepMs);
  page.on("pageerror", (e) => pageErrors.push(e.message));
  errorBox = page.locator(".error-box");
  form = page.locator(".wizard-form").last();
  node = page.locator(".wf-node", { hasText: "ClickHouse" }).first();
  await page.goto(address);
}
try {
  const first = await firstLine(run.child);
  await check(first.startsWith(StartPrefix), "the start address is printed");
  browser = await launchChromium(browserPath);
  await newPage(first.slice(StartPrefix.length));

  const rowIn = (where, caption) => where.locator("tr", { has: page.locator("th", { hasText: new RegExp(`^${caption.replace(/[()[\]]/g, "\\$&")}$`) }) });
  const button = (name) => form.getByRole("button", { name, exact: true });
  async function fill(caption, text) {
    const field = rowIn(form, caption).locator("input").first();
    await field.fill(text);
    await field.blur();
  }
  async function openEditor() {
    await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
    await node.dblclick();
    await form.locator(".bp6-dialog-header").waitFor();
  }
  async function toStep(title) {
    await form.locator(".bp6-dialog-step-container", { hasText: title }).first().locator(".bp6-dialog-step").click().catch(async () => button("Next").click());
    await form.locator(".bp6-dialog-step-container.bp6-active", { hasText: title }).waitFor();
  }
  async function test() {
    await toStep("Test");
    await button("Test connection").click();
    await waitUntil(async () => (await form.locator(".clickhouse-test-result, .clickhouse-test-error").count()) > 0);
    return ((await form.locator(".clickhouse-test").textContent()) ?? "").trim();
  }
  async function finishEditor(name = "Finish") {
    for (let i = 0; i < 5 && (await button(name).count()) === 0; ++i) await button("Next").click();
    await button(name).click();
    await form.waitFor({ state: "detached" });
  }

  await step("a ClickHouse connection added from the palette's Connections group", async () => {
    await page.getByRole("button", { name: "New package" }).first().click();
    await page.locator(".nav-modelunit", { hasText: "Unit0" }).first().click();
    await page.locator(".palette-item").first().waitFor();
    const group = page.locator(".palette .palette-group-node", { has: page.locator(".palette-group", { hasText: "Connections" }) });
    await group.locator(".palette-item").filter({ hasText: /^ClickHouse$/ }).first().dblclick();
    await node.waitFor();
  });

  // The choices of the editor, and what a reopened editor shows of them.
  const chosen = { compression: "LZ4", localTimeZone: false, connectionTimeout: "7", lockTimeout: "30" };
  const value = (caption) => rowIn(form, caption).locator("input").first().inputValue();
  async function readBack(address) {
    const shown = async () => ({
      address: await value("Address (host[:port][:database])"),
      user: await value("Пользователь"),
      password: await value("Password"),
      compression: await rowIn(form, "Метод сжатия данных").locator("select").evaluate((e) => e.options[e.selectedIndex]?.text ?? ""),
      localTimeZone: await rowIn(form, "Учитывать временную зону").locator("input[type=checkbox]").isChecked(),
      connectionTimeout: await value("Connection timeout"),
      lockTimeout: await value("Lock timeout"),
    });
    const wanted = { address, user: env.CLICKHOUSE_USER, password: "", ...chosen };
    await waitUntil(async () => JSON.stringify(await shown()) === JSON.stringify(wanted)).catch(async () => {
      throw new Error(`the editor shows ${JSON.stringify(await shown())}, not ${JSON.stringify(wanted)}`);
    });
  }
  // The SSL sub-form a reopened editor shows: the mode and the server's CA.
  async function readTLS() {
    const ca = rowIn(form, "Сертификат CA").locator("input").first();
    await waitUntil(async () => (await ca.count()) > 0 && (await ca.inputValue()) === join(run.work, "server-ca.crt")).catch(async () => {
      throw new Error(`the CA kept: ${(await ca.count()) > 0 ? await ca.inputValue() : "(no field)"}`);
    });
    const mode = await rowIn(form, "Использование SSL").locator("select").evaluate((e) => e.options[e.selectedIndex].text);
    if (mode !== "Require") throw new Error(`the SSL mode kept: ${mode}`);
  }
  // What Test shows of the server and the test's table with its columns.
  const listed = `default.${table} (id Int32, name String)`;
  function tested(text) {
    if (!text.includes("ClickHouse") || !text.includes(env.CLICKHOUSE_VERSION.split(".").slice(0, 2).join("."))) throw new Error(`the test shows: ${text}`);
    const tables = page.locator(".clickhouse-tables li");
    return tables.allTextContents().then((items) => {
      if (!items.includes(listed)) throw new Error(`the table is not listed with its columns (${listed}): ${JSON.stringify(items)}`);
    });
  }

  await step("its editor filled in (LZ4, the time zone off, both time-outs); Test shows ClickHouse 18.16 and the test's table with its columns", async () => {
    await openEditor();
    await fill("Address (host[:port][:database])", `127.0.0.1:${port}`);
    await fill("Пользователь", env.CLICKHOUSE_USER);
    await fill("Password", env.CLICKHOUSE_PASSWORD);
    await rowIn(form, "Метод сжатия данных").locator("select").selectOption({ label: chosen.compression });
    await rowIn(form, "Учитывать временную зону").locator("input[type=checkbox]").setChecked(chosen.localTimeZone, { force: true });
    await fill("Connection timeout", chosen.connectionTimeout);
    await fill("Lock timeout", chosen.lockTimeout);
    await tested(await test());
    await finishEditor();
  });

  await step("the editor opened again keeps every choice and shows no password", async () => {
    await openEditor();
    await readBack(`127.0.0.1:${port}`);
  });

  await step('over TLS: a CA file that is no certificate shows "Unable to load CA certificate(s), OpenSSL error: …"', async () => {
    // The certificates as files of the package's storage.
    writeFileSync(join(run.work, "not-a-ca.crt"), "not a certificate\n");
    copyFileSync(env.CLICKHOUSE_CA, join(run.work, "server-ca.crt"));
    await toStep("Connection");
    await fill("Address (host[:port][:database])", `127.0.0.1:${env.CLICKHOUSE_TLS_PORT}`);
    await rowIn(form, "Использование SSL").locator("select").selectOption({ label: "Require" });
    await rowIn(form, "Сертификат CA").locator("input").first().waitFor();
    await fill("Сертификат CA", join(run.work, "not-a-ca.crt"));
    const text = await test();
    if (!text.includes("ClickHouse error: Unable to load CA certificate(s), OpenSSL error: ")) throw new Error(`the test shows: ${text}`);
    if (text.includes(`default.${table}`)) throw new Error(`the test listed tables: ${text}`);
  });

  await step("over TLS with the server's CA: Test shows ClickHouse and the table; the editor opened again keeps the mode and the CA", async () => {
    await toStep("Connection");
    await fill("Сертификат CA", join(run.work, "server-ca.crt"));
    await tested(await test());
    await finishEditor();
    await openEditor();
    await readBack(`127.0.0.1:${env.CLICKHOUSE_TLS_PORT}`);
    await readTLS();
  });

  await step('a wrong password: "Connection test error:" with "ClickHouse error: " and the server\'s text', async () => {
    await toStep("Connection");
    await fill("Password", "wrong-password");
    const text = await test();
    if (!text.includes("Connection test error:") || !text.includes("ClickHouse error: ") || !/password/i.test(text)) throw new Error(`the test shows: ${text}`);
  });

  await step('port "abc": "Invalid port number specified: abc" under the address and from Test; it is not kept; cancelling changes nothing: the editor opened again tests the connection as it was, its password among it', async () => {
    await toStep("Connection");
    await fill("Address (host[:port][:database])", "127.0.0.1:abc:default");
    const text = await test();
    if (!text.includes("Invalid port number specified: abc")) throw new Error(`the test shows: ${text}`);
    await toStep("Connection");
    const under = ((await rowIn(form, "Address (host[:port][:database])").textContent()) ?? "").trim();
    if (!under.includes("Invalid port number specified: abc")) throw new Error(`under the address: ${under}`);
    await form.getByRole("button", { name: "Cancel", exact: true }).click();
    // The refused address is still kept in the editor: cancelling discards it.
    await page.getByRole("button", { name: "Discard changes", exact: true }).click();
    await form.waitFor({ state: "detached" });
    while ((await errorBox.count()) > 0) await errorBox.first().getByRole("button").first().click();
    await openEditor();
    // The settings the tests wrote are put back: the address as it was, and the password too
    // (it never reads back, so Test shows it: the connection works as it did before the wrong
    // password was tested).
    const input = rowIn(form, "Address (host[:port][:database])").locator("input").first();
    await waitUntil(async () => (await input.inputValue()) === `127.0.0.1:${env.CLICKHOUSE_TLS_PORT}`).catch(async () => {
      throw new Error(`the address is ${await input.inputValue()}`);
    });
    await tested(await test());
    await form.getByRole("button", { name: "Cancel", exact: true }).click();
    await form.waitFor({ state: "detached" });
  });

  await step("the right password again: Test shows the server and the table with its columns", async () => {
    await openEditor();
    await fill("Password", env.CLICKHOUSE_PASSWORD);
    await tested(await test());
    await finishEditor();
  });

  const saved = join(run.work, "clickhouse.tvp");
  await step("the package saved holds the address and the CA's reference, and no password", async () => {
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
    if (text.includes(env.CLICKHOUSE_PASSWORD) || text.includes("wrong-password")) throw new Error("the package holds a password");
    if (!text.includes(`127.0.0.1:${env.CLICKHOUSE_TLS_PORT}`)) throw new Error(`the package does not hold the address: ${JSON.stringify(text.match(/.{0,80}127\.0\.0\.1.{0,80}/g))}`);
    if (!text.includes("server-ca.crt")) throw new Error("the package does not hold the CA's reference");
  });

  await step("a second program opens the saved package on a new page: every choice reads back (LZ4, the SSL mode and the CA among them), and Test shows the server and the table with its columns", async () => {
    await page.context().close();
    page = null;
    run.child.kill("SIGTERM");
    await run.exited;
    run = startProgram(program, "clickhouse_e2e", "inherit", run.work);
    const again = await firstLine(run.child);
    if (!again.startsWith(StartPrefix)) throw new Error(`the second program printed ${JSON.stringify(again)}`);
    await newPage(again.slice(StartPrefix.length));
    // Opened as the user opens a file: Open…, the host's dialog answered with the saved file.
    await page.evaluate((name) => {
      external.Dialogs.OpenDialogAsync = async () => name;
    }, saved);
    await page.getByRole("button", { name: "Open…" }).first().click();
    await waitForWorkflowNode(page, node, StepMs);
    await openEditor();
    await readBack(`127.0.0.1:${env.CLICKHOUSE_TLS_PORT}`);
    await readTLS();
    await tested(await test());
    await form.getByRole("button", { name: "Cancel", exact: true }).click();
  });

  await check(pageErrors.length === 0, `the page raised nothing${pageErrors.length ? `: ${pageErrors.join(" | ")}` : ""}`);
} catch (e) {
  await check(false, `the scenario ran: ${e?.message ?? e}`);
} finally {
  clearTimeout(timer);
  await finish(browser, run).catch(() => undefined);
  try {
    client(`DROP TABLE IF EXISTS ${table}`);
  } catch {}
  if (ownServer) {
    spawnSync(script, ["stop", "clickhouse", serverFolder], { stdio: "ignore" });
    rmSync(serverFolder, { recursive: true, force: true });
  }
}
console.log(`clickhouse_e2e: ${failures === 0 ? "passed" : `${failures} failed`}`);
process.exit(failures === 0 ? 0 : 1);
