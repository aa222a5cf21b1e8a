// The SQLite connection from the web client, headless: the program's test build driven by
// Debian's Chromium through playwright-core. The connection is added to the module's connections
// (their canvas's palette offers "SQLite"), renamed on the canvas (F2; the Rename button's
// dialog cancelled first changes nothing) and set in its editor:
//
//   a path holding ";" is refused with the database's text under the path, nothing applied;
//   the tables of a plain file (made by Python's sqlite3) listed on the Tables step, and the
//   columns of one of them read with their data types and subtypes;
//   a new file picked by the open dialog (answered by the test), created, encrypted with a
//   password and the login prompt on; Test shows the page's prompt titled by the node's
//   caption (the one given, not the kind's "SQLite"): Cancel ends the test with "Connection
//   aborted", the password makes it succeed
//   and the file on disk is encrypted (not a plain SQLite file); the tables the test then makes
//   in it (through libsqlcipher with the key) listed after the prompt, while which the
//   listing's progress line shows (with its Cancel) and goes once the tables show; fast unsafe
//   mode switched on the SQLite step;
//   the connection dragged from the module's connections (navigation tree) onto the module's
//   workflow becomes a node there;
//   the package saved and opened again by its address: the node is back on the workflow, the
//   connection under its caption, the settings are back in the editor (fast unsafe mode with Sync Mode Off and the journal in
//   memory) and the package's bytes (every entry unpacked) hold no password.
//
//   node desktop/testing/database_e2e.mjs [program]
//
// A failed step leaves a screenshot in build/test/database_e2e/. Skipped (exit 0) without the
// program, the browser or the web client's node_modules.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { findTools, finish, launchChromium, openPage, root, startAddress, startProgram, testProgram } from "./browser_harness.mjs";

const screens = join(root, "build", "test", "database_e2e");
const StepMs = 15000;
const Password = "Kj8#vessa-pw";
const Caption = "Sales ledger";
const Refused = "File name is incorrectly specified, the following characters are prohibited: ; ' \"";

const program = process.argv[2] ?? process.env.TAVRELO_TEST_PROGRAM ?? testProgram;
const browserPath = findTools(program, {
  missing: (reason) => {
    console.log(`database_e2e: skipped: ${reason}`);
    process.exit(0);
  },
});

let page = null;
async function waitUntil(test, ms = StepMs) {
  const end = Date.now() + ms;
  while (!(await test())) {
    if (Date.now() > end) throw new Error("timed out");
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}
const errorBox = () => page.locator(".error-box");
const nodes = () => page.locator(".wf-node");
const nodeOf = (caption) => nodes().filter({ hasText: caption }).first();
const form = () => page.locator(".wizard-form").last();
const prompt = () => page.locator(".database-login");
const rowIn = (where, caption) => where.locator("tr", { has: page.locator("th", { hasText: new RegExp(`^${caption.replace(/[()?]/g, "\\$&")}$`) }) });
const field = (caption) => rowIn(form(), caption);

async function takeErrors() {
  const texts = [];
  while ((await errorBox().count()) > 0) {
    const box = errorBox().first();
    texts.push(((await box.textContent()) ?? "").trim());
    await box.getByRole("button").first().click();
    await box.waitFor({ state: "detached" }).catch(() => undefined);
  }
  return texts;
}
async function noErrors() {
  await page.waitForTimeout(300);
  const texts = await takeErrors();
  if (texts.length) throw new Error(`an error is shown: ${texts.join(" | ")}`);
}
async function openEditor(caption) {
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await nodeOf(caption).dblclick();
  await form().locator(".bp6-dialog-header").waitFor();
  await field("Database file").locator("input").first().waitFor();
  await noErrors();
}
const navConnections = () => page.locator(".nav-connections").first();
const navConnection = (caption) => page.locator(".nav-connection", { hasText: new RegExp(`^${caption}$`) }).first();
// Shows the module's connections: the tree's node opened (its caret) and its canvas.
async function openConnections() {
  await waitUntil(async () => {
    if ((await navConnections().count()) > 0) return true;
    const unit = page.locator(".nav-modelunit", { hasText: "Unit0" }).first();
    const caret = unit.locator("xpath=ancestor::div[contains(@class,'bp6-tree-node-content')][1]").locator(".bp6-tree-node-caret-closed");
    if ((await caret.count()) > 0) await caret.first().click().catch(() => undefined);
    return false;
  });
  await navConnections().click();
  await page.locator(".workflow-view .palette-item").first().waitFor();
}
async function expandConnections() {
  const caret = navConnections().locator("xpath=ancestor::div[contains(@class,'bp6-tree-node-content')][1]").locator(".bp6-tree-node-caret-closed");
  if ((await caret.count()) > 0) await caret.first().click();
}
async function typeInto(row, text) {
  const input = row.locator("input").first();
  await input.fill(text);
  await input.blur();
}
async function check(row, on) {
  const box = row.locator("input[type=checkbox]");
  // The box stays off until the server's value is read (unchecked until then).
  await waitUntil(() => box.isEnabled());
  if ((await box.isChecked()) !== on) await row.locator("label").first().click();
  await waitUntil(async () => (await box.isChecked()) === on);
}
async function finishForm() {
  const next = form().getByRole("button", { name: "Next", exact: true });
  for (let i = 0; i < 10 && (await form().getByRole("button", { name: "Finish", exact: true }).count()) === 0; ++i) await next.click();
  await form().getByRole("button", { name: "Finish", exact: true }).click();
}
// Runs the editor's test; the prompt answered with the password, or cancelled (null).
async function runTest(password) {
  const result = form().locator(".database-test-result");
  await form().getByRole("button", { name: "Test", exact: true }).click();
  await prompt().waitFor();
  const title = ((await prompt().locator(".bp6-dialog-header").textContent()) ?? "").trim();
  if (password === null) await prompt().getByRole("button", { name: "Cancel", exact: true }).click();
  else {
    await prompt().locator("#database-login-password").fill(password);
    await prompt().getByRole("button", { name: "OK", exact: true }).click();
  }
  await prompt().waitFor({ state: "detached" });
  await result.waitFor();
  return { title, result: ((await result.textContent()) ?? "").trim() };
}

// Picks the database file by the host's open dialog (answered with the name).
async function pick(name) {
  await page.evaluate((n) => {
    external.Dialogs.OpenDialogAsync = async () => n;
  }, name);
  await field("Database file").getByRole("button", { name: "Browse…" }).click();
  await waitUntil(async () => (await field("Database file").locator("input").first().inputValue()) === name);
}
async function stepTo(title) {
  await form().locator(".bp6-dialog-step-container", { hasText: title }).first().locator(".bp6-dialog-step").click();
  await waitUntil(async () => ((await form().locator(".bp6-dialog-step-container.bp6-active").textContent()) ?? "").includes(title));
}

// Lists the tables on the Tables step, the prompt answered when one comes (password null: no
// prompt expected); the names shown ([] for "no tables"). While the prompt waits, the listing's
// progress line shows with its Cancel.
const shownTables = () => form().locator(".database-table-names, .database-tables .bp6-non-ideal-state, .database-tables-error, .database-tables-cancelled");
const listingLine = () => form().getByRole("progressbar", { name: "Listing the tables", exact: true });
async function listTables(password) {
  await form().getByRole("button", { name: "List the tables", exact: true }).click();
  if (password !== null) {
    await prompt().waitFor();
    if (!(await listingLine().isVisible())) throw new Error("no progress line while the prompt waits");
    if (!(await listingLine().getByRole("button", { name: "Cancel", exact: true }).isVisible())) throw new Error("no Cancel on the progress line");
    await prompt().locator("#database-login-password").fill(password);
    await prompt().getByRole("button", { name: "OK", exact: true }).click();
  }
  await shownTables().first().waitFor();
  const error = form().locator(".database-tables-error");
  if ((await error.count()) > 0) throw new Error(`the listing failed: ${await error.textContent()}`);
  if ((await listingLine().count()) > 0) throw new Error("the progress line stays after the listing");
  return form().locator(".database-table-names tbody td:first-child").allTextContents();
}

// Reads the columns of a listed table: its Columns button, then the definitions' rows (name,
// data type, subtype) once they show; the progress line goes when they do.
const fieldsLine = () => form().getByRole("progressbar", { name: "Reading the columns", exact: true });
async function listColumns(table) {
  await form().getByRole("button", { name: `Columns: ${table}`, exact: true }).click();
  await form().locator(".database-field-defs, .database-fields-error").first().waitFor();
  const error = form().locator(".database-fields-error");
  if ((await error.count()) > 0) throw new Error(`the columns failed: ${await error.textContent()}`);
  if ((await fieldsLine().count()) > 0) throw new Error("the progress line stays after the columns show");
  const rows = form().locator(".database-field-defs tbody tr");
  const shown = [];
  for (let i = 0; i < (await rows.count()); i++) {
    const cells = await rows.nth(i).locator("td").allTextContents();
    shown.push(cells.slice(0, 3).join(":"));
  }
  return shown;
}

const failures = [];
let runProgram = null;
let browser = null;
let at = "start";
try {
  runProgram = startProgram(program, "database_e2e");
  const address = await startAddress(runProgram);
  browser = await launchChromium(browserPath);
  const opened = await openPage(browser, address, { width: 1400, height: 900 }, StepMs);
  page = opened.page;
  const pageErrors = opened.pageErrors;
  const work = runProgram.work;

  at = "a SQLite connection added to the module's connections";
  await page.getByRole("button", { name: "New package" }).first().click();
  await page.locator(".nav-modelunit", { hasText: "Unit0" }).first().click();
  await page.locator(".palette-item").first().waitFor();
  await openConnections();
  await page.locator(".workflow-view .palette-item").filter({ hasText: /^SQLite$/ }).first().dblclick();
  await waitUntil(async () => (await nodes().count()) === 1 || (await errorBox().count()) > 0);
  await noErrors();

  at = "the connection renamed on the canvas";
  const renameDialog = () => page.locator(".rename-node");
  await nodeOf("SQLite").click();
  await page.getByRole("button", { name: "Rename", exact: true }).click();
  await renameDialog().waitFor();
  await renameDialog().getByRole("textbox").fill("Not taken");
  await renameDialog().getByRole("button", { name: "Cancel", exact: true }).click();
  await renameDialog().waitFor({ state: "detached" });
  if ((await nodeOf("Not taken").count()) !== 0 || (await nodeOf("SQLite").count()) !== 1) throw new Error("a cancelled rename changed the caption");
  await nodeOf("SQLite").click();
  await page.keyboard.press("F2");
  await renameDialog().waitFor();
  const shownCaption = await renameDialog().getByRole("textbox").inputValue();
  if (shownCaption !== "SQLite") throw new Error(`the rename dialog shows ${JSON.stringify(shownCaption)}`);
  await renameDialog().getByRole("textbox").fill(Caption);
  await renameDialog().getByRole("textbox").press("Enter");
  await renameDialog().waitFor({ state: "detached" });
  await waitUntil(async () => (await nodeOf(Caption).count()) === 1);
  await noErrors();

  at = "a path holding \";\" refused under the path";
  await openEditor(Caption);
  await check(field("Create the database when it does not exist"), true);
  await typeInto(field("Database file"), join(work, "a;b.db"));
  await finishForm();
  await form().locator(".wizard-refused").waitFor();
  await form().locator(".bp6-dialog-step-container", { hasText: "Database" }).first().locator(".bp6-dialog-step").click();
  await field("Database file").locator(".database-error").waitFor();
  const refusal = ((await field("Database file").locator(".database-error").textContent()) ?? "").trim();
  if (!refusal.includes(Refused)) throw new Error(`the path's error: ${JSON.stringify(refusal)}`);
  console.log(`  the refused path: ${JSON.stringify(refusal)}`);

  at = "the tables of a plain file listed";
  const plain = join(work, "plain.db");
  execFileSync("python3", ["-c", `import sqlite3,sys
c = sqlite3.connect(sys.argv[1])
c.execute('CREATE TABLE Sales (Id INTEGER, Amount REAL, Price NUMERIC(10,0), Note TEXT)')
c.execute('CREATE TABLE "Stock Items" (Code TEXT)')
c.commit()`, plain]);
  await pick(plain);
  await stepTo("Tables");
  const listed = await listTables(null);
  if (listed.join(",") !== "Sales,Stock Items") throw new Error(`the tables listed: ${JSON.stringify(listed)}`);

  at = "the columns of a listed table read with their subtypes";
  const columns = await listColumns("Sales");
  if (columns.join(",") !== "Id:Integer:,Amount:Real:,Price:Integer:Decimal,Note:String:") throw new Error(`the columns shown: ${JSON.stringify(columns)}`);
  console.log(`  the columns of Sales: ${JSON.stringify(columns)}`);
  await stepTo("Database");

  at = "a new file picked, created, encrypted, the prompt on";
  const file = join(work, "sales.db");
  await pick(file);
  await check(field("Encrypted"), true);
  await typeInto(field("Password"), Password);
  await check(field("Ask for the password when connecting"), true);

  at = "Test cancelled in the prompt";
  const cancelled = await runTest(null);
  if (cancelled.title !== `Connection to "${Caption}"`) throw new Error(`the prompt's title: ${JSON.stringify(cancelled.title)}`);
  if (!cancelled.result.includes("Connection aborted")) throw new Error(`the cancelled test showed ${JSON.stringify(cancelled.result)}`);
  if (existsSync(file)) throw new Error("the cancelled test made the file");
  console.log(`  the cancelled test: ${JSON.stringify(cancelled.result)}`);

  at = "Test with the password";
  const tested = await runTest(Password);
  if (tested.result !== "The connection test succeeded") throw new Error(`the test showed ${JSON.stringify(tested.result)}`);
  if (!existsSync(file)) throw new Error("the test made no file");
  if (readFileSync(file).subarray(0, 15).toString("latin1") === "SQLite format 3") throw new Error("the file is not encrypted");

  at = "the tables the test made in the encrypted file listed through the prompt";
  // Made through the system's libsqlcipher with the file's key, as another program would.
  execFileSync("python3", ["-c", `import ctypes,sys
lib = ctypes.CDLL("libsqlcipher.so.0")
db = ctypes.c_void_p()
assert lib.sqlite3_open(sys.argv[1].encode(), ctypes.byref(db)) == 0
key = sys.argv[2].encode()
assert lib.sqlite3_key(db, key, len(key)) == 0
sql = b'CREATE TABLE Orders (Id INTEGER, Total REAL); CREATE TABLE "Order Lines" (Code TEXT);'
rc = lib.sqlite3_exec(db, sql, None, None, None)
if rc != 0:
    lib.sqlite3_exec(db, b"PRAGMA cipher_compatibility = 3;", None, None, None)
    rc = lib.sqlite3_exec(db, sql, None, None, None)
assert rc == 0, rc
lib.sqlite3_close(db)`, file, Password]);
  await stepTo("Tables");
  const made = await listTables(Password);
  if (made.join(",") !== "Order Lines,Orders") throw new Error(`the encrypted file lists ${JSON.stringify(made)}`);

  at = "fast unsafe mode switched on";
  await stepTo("SQLite");
  await check(field("Fast unsafe mode"), true);
  await finishForm();
  await form().waitFor({ state: "detached" });
  await noErrors();

  at = "the connection dragged from the module's connections to its workflow";
  await expandConnections();
  await waitUntil(async () => {
    if ((await navConnection(Caption).count()) > 0) return true;
    // Read again: closed and opened.
    const content = navConnections().locator("xpath=ancestor::div[contains(@class,'bp6-tree-node-content')][1]");
    await content.locator(".bp6-tree-node-caret-open").first().click().catch(() => undefined);
    await content.locator(".bp6-tree-node-caret-closed").first().click().catch(() => undefined);
    return false;
  });
  await page.locator(".nav-workflow").first().click();
  await page.locator(".workflow-view .react-flow__pane").first().waitFor();
  await page.waitForTimeout(300);
  if ((await nodes().count()) !== 0) throw new Error("the module's workflow is not empty");
  await navConnection(Caption).dragTo(page.locator(".workflow-view .react-flow__pane").first(), { targetPosition: { x: 300, y: 200 } });
  await waitUntil(async () => (await nodes().count()) === 1 || (await errorBox().count()) > 0);
  await noErrors();
  const reference = ((await nodes().first().textContent()) ?? "").trim();
  if (reference !== "Reference Node") throw new Error(`the node made: ${JSON.stringify(reference)}`);

  at = "the package saved and opened again by its address";
  const saved = join(work, "database.tvp");
  await page.evaluate((name) => {
    external.Dialogs.SaveDialogAsync = async () => name;
  }, saved);
  await page.locator(".nav-package").last().click();
  await page.getByRole("button", { name: "Save as…" }).first().click();
  await waitUntil(async () => existsSync(saved));
  await page.waitForTimeout(500);
  const bytes = readFileSync(saved);
  let text = bytes.toString("latin1");
  try {
    text += execFileSync("unzip", ["-p", saved], { encoding: "latin1", maxBuffer: 64 << 20 });
  } catch {
    // not a ZIP archive: its bytes as they are
  }
  if (text.includes(Password)) throw new Error("the package holds the password");
  if (!text.includes("sales.db")) throw new Error("the package does not hold the database's path");
  await page.goto("about:blank");
  await page.goto(`${new URL(address).origin}/index.html#packages/${encodeURI(saved)}/%F0%9F%AF%B1/workflow`);
  await waitUntil(async () => {
    if ((await nodes().count()) > 0) return true;
    const unit = page.locator(".nav-modelunit", { hasText: "Unit0" }).first();
    if ((await unit.count()) > 0 && (await page.locator(".workflow-view").count()) === 0) await unit.click().catch(() => undefined);
    return false;
  });
  await page.waitForTimeout(300);
  if ((await nodes().count()) !== 1 || (await nodeOf("Reference Node").count()) !== 1) throw new Error("the reference node is not back on the workflow");
  await openConnections();
  await waitUntil(async () => (await nodeOf(Caption).count()) > 0);
  await openEditor(Caption);
  await waitUntil(async () => (await field("Database file").locator("input").first().inputValue()) === file);
  if (!(await field("Encrypted").locator("input[type=checkbox]").isChecked())) throw new Error("the encryption is not back");
  if (!(await field("Ask for the password when connecting").locator("input[type=checkbox]").isChecked())) throw new Error("the prompt is not back");
  if ((await field("Password").locator("input").first().inputValue()) !== "") throw new Error("the password is shown");
  const reopened = await runTest(Password);
  if (reopened.result !== "The connection test succeeded") throw new Error(`the reopened test showed ${JSON.stringify(reopened.result)}`);

  at = "fast unsafe mode back with the pragmas it stands for";
  // The steps of a reopened editor are reached by Next.
  for (let i = 0; i < 5 && !((await form().locator(".bp6-dialog-step-container.bp6-active").textContent()) ?? "").includes("SQLite"); ++i)
    await form().getByRole("button", { name: "Next", exact: true }).click();
  await stepTo("SQLite");
  await field("Fast unsafe mode").locator("input[type=checkbox]").waitFor();
  if (!(await field("Fast unsafe mode").locator("input[type=checkbox]").isChecked())) throw new Error("fast unsafe mode is not back");
  const chosen = (caption) => field(caption).locator("select").evaluate((s) => s.options[s.selectedIndex]?.text ?? "");
  const pragmas = [await chosen("Sync Mode"), await chosen("Transaction Journal Mode")];
  if (pragmas.join(",") !== "Off,Memory") throw new Error(`the pragmas of fast unsafe mode: ${JSON.stringify(pragmas)}`);
  console.log(`  fast unsafe mode: Sync Mode and journal ${JSON.stringify(pragmas)}`);

  if (pageErrors.length) throw new Error(`page errors: ${pageErrors.join("; ")}`);
} catch (e) {
  failures.push(`${at}: ${e?.message ?? e}`);
  if (page) {
    mkdirSync(screens, { recursive: true });
    await page.screenshot({ path: join(screens, "failure.png"), fullPage: true }).catch(() => undefined);
  }
} finally {
  if (browser && runProgram) await finish(browser, runProgram).catch(() => undefined);
}
console.log(`database_e2e: ${failures.length === 0 ? "passed" : `failed: ${failures.join("; ")}`}`);
process.exit(failures.length === 0 ? 0 : 1);
