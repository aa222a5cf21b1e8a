// The palette sweep, headless: every node kind the page offers is tried as a user would try
// it, on the program's test build (the product's kinds and the test-table kind) driven by
// Debian's Chromium through playwright-core. The kinds come from the page itself: the items of
// the palette's groups (the connection kinds among them) and the toolbar's Add button of the
// workflow-variables kind, so a new kind is swept without a change here. For each kind, in a
// package of its own:
//
//   add it, select it and see its inspector, run it alone (the run ends with the node done, or
//   with an error of the system's own exception type whose text is a clear message), undo with
//   the toolbar's Undo (the addition is taken back), add it again and delete it, undo with
//   Ctrl+Z (the deletion is taken back, the node's inspector shows again) and delete it again.
//
// No other error box may show, the page raises nothing and the program never goes away (a
// lost connection); a kind that ends the program fails, and the sweep goes on with a program
// started again. The run's message of a kind listed in RunMessages must be exactly that text.
// Then a connection at work: a REST Service connection from the palette's Connections group,
// its URL set in the inspector to a local HTTP service, linked to a REST Request node whose run
// sends the request and shows the response in its output; the package saved and opened again
// in a new session keeps the connection's URL and the link.
//
//   node desktop/testing/palette_sweep.mjs [program]
//     program   the test build (default: $TAVRELO_TEST_PROGRAM, else build/test/desktop/tavrelo_test_program)
//   TAVRELO_CHROMIUM   the browser (default: chromium on PATH)
//   SWEEP_KINDS        only the kinds whose captions are listed (comma-separated)
//
// Each failed check prints the kind, the step and the text the page showed, and leaves a
// screenshot in build/test/palette_sweep/. Skipped (exit 0, a line "skipped: ...") without the
// program, the browser or the web client's node_modules.
import { existsSync, mkdirSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { findTools, finish, firstLine, launchChromium, paletteGroup, paletteItem, waitUntil as pollUntil, root, startProgram, StartPrefix, testProgram } from "./browser_harness.mjs";

const screens = join(root, "build", "test", "palette_sweep");
const StepMs = 15000;
// A run of one node, however slow the build (a test build under the sanitizers).
const RunMs = 60000;
const TotalMs = 20 * 60000;

// The run's message of a kind run alone with its settings as they come, where it is known:
// the text of the message box ("<type>: <message>"); null: the run succeeds.
const RunMessages = new Map([
  ["Column Union", "EQZException: No active inputs"],
  ["Condition", "EQZAggregateException: The condition list contains errors"],
  ["Enrich Data", 'EQZException: "Main table" port not configured'],
  ["Files", null],
  ["Join", 'EQZException: "Main table" port not configured'],
  ["MS Access", "EQZException: Empty connection string"],
  ["MS Excel", "EQZException: Empty connection string"],
  ["MS SQL", "EQZException: Empty connection string"],
  ["ODBC", "EQZException: Empty connection string"],
  ["Oracle", "EQZException: Empty connection string"],
  ["Partitioning", 'EQZException: "Input data source" port not configured'],
  ["Program Execution", "EQZException: Empty command line."],
  ["Reference Node", "EQZException: No reference to node specified"],
  ["REST Request", 'EQZException: "Connection to REST service" port not configured'],
  ["REST Service", "EQZException: Service URL not specified"],
  ["Replace", 'EQZException: "Input data source" port not configured'],
  ["Replace (variables)", null],
  ["Sampling", 'EQZException: "Input data source" port not configured'],
  ["Set of XSD Schemas", null],
  ["Table to Tree", 'EQZException: "Input data source" port not configured'],
  ["SQLite", "EQZException: Empty connection string"],
  ["Test Table", null],
  ["Tree to Table", 'EQZException: "Input data tree" port not configured'],
  ["Union", "EQZException: No active inputs"],
  ["Workflow Variables", null],
]);
// Texts that never count as a clear message of a run: the program's faults, not the node's.
const FaultTexts = [
  /interface not found in metadata/i,
  /node is locked/i,
  /connection lost/i,
  /Unknown exception/i,
  /Access violation/i,
  /stack overflow/i,
  /Abstract method/i,
  /Invalid (type|pointer|class) cast/i,
  /is not a function|Cannot read properties/,
];
// The system's own exception types, as the message box names them.
const OwnException = /^E[A-Z][A-Za-z]*Exception: \S/;

function skip(reason) {
  console.log(`palette_sweep: skipped: ${reason}`);
  process.exit(0);
}

const program = process.argv[2] ?? process.env.TAVRELO_TEST_PROGRAM ?? testProgram;
const browserPath = findTools(program, { missing: skip });
const only = (process.env.SWEEP_KINDS ?? "")
  .split(",")
  .map((s) => s.trim())
  .filter(Boolean);

const failures = [];
let page = null;
async function fail(what) {
  failures.push(what);
  console.log(`FAILED: ${what}`);
  if (!page) return;
  mkdirSync(screens, { recursive: true });
  const file = join(screens, `failure-${failures.length}.png`);
  await page.screenshot({ path: file, fullPage: true }).catch(() => undefined);
  console.log(`  screenshot: ${file}`);
}

const waitUntil = (test, ms = StepMs) => pollUntil(test, ms);

// One program and one page on it, with what the page raised and the requests that left the
// origin.
class Session {
  static async start() {
    const s = new Session();
    s.run = startProgram(program, "palette_sweep");
    const first = await firstLine(s.run.child);
    if (!first.startsWith(StartPrefix)) throw new Error(`no start address: ${JSON.stringify(first)}`);
    s.address = first.slice(StartPrefix.length);
    s.browser = await launchChromium(browserPath);
    s.page = await (await s.browser.newContext({ viewport: { width: 1400, height: 900 } })).newPage();
    s.page.setDefaultTimeout(StepMs);
    s.pageErrors = [];
    s.outside = [];
    s.page.on("pageerror", (e) => s.pageErrors.push(e.message));
    s.page.on("request", (r) => {
      if (new URL(r.url()).origin !== new URL(s.address).origin) s.outside.push(r.url());
    });
    await s.page.goto(s.address);
    page = s.page;
    return s;
  }
  get alive() {
    return this.run.child.exitCode === null && this.run.child.signalCode === null;
  }
  async end() {
    await finish(this.browser, this.run).catch(() => undefined);
  }
}

// The page's parts.
const errorBox = () => page.locator(".error-box");
const nodes = () => page.locator(".wf-node");
const inspector = () => page.locator(".inspector");
const runButton = () => page.getByRole("button", { name: "Run", exact: true });
const undoButton = () => page.getByRole("button", { name: "Undo", exact: true });

// The first error shown, "<type>: <message>" (its first line), closed; "" when none shows.
async function takeError() {
  if ((await errorBox().count()) === 0) return "";
  const box = errorBox().first();
  const type = ((await box.locator(".error-type").first().textContent()) ?? "").trim();
  const message = ((await box.locator(".error-message").first().textContent()) ?? "").trim();
  await box.getByRole("button").click();
  await box.waitFor({ state: "detached" });
  return `${type}: ${message}`;
}
// Every error shown, closed.
async function takeErrors() {
  const texts = [];
  for (let text = await takeError(); text; text = await takeError()) texts.push(text);
  return texts;
}
// Waits for test, or for an error box (whose text is raised), whichever comes first.
async function untilOrError(test, ms = StepMs) {
  await waitUntil(async () => (await errorBox().count()) > 0 || (await test()), ms);
  const texts = await takeErrors();
  if (texts.length) throw new Error(texts.join(" | "));
}
// A short pause for errors that come late (a lookup that fails after the step's own sign).
async function settle() {
  await page.waitForTimeout(300);
  const texts = await takeErrors();
  if (texts.length) throw new Error(texts.join(" | "));
}

// A new package, its first module's workflow shown with the palette.
async function newWorkflow() {
  await page.locator(".nav-packages").first().click();
  await page.getByRole("button", { name: "New package" }).first().click();
  const created = page.locator(".nav-package.selected");
  await untilOrError(async () => (await created.count()) === 1);
  // The package's row, then its first module (a row of the package's subtree).
  await created.locator("xpath=ancestor::li[1]").locator(".nav-modelunit").first().click();
  await page.locator(".workflow-view").waitFor();
  await page.locator(".palette-item").first().waitFor();
  if ((await nodes().count()) !== 0) throw new Error("the new package's workflow is not empty");
}

// The kinds the page offers: the palette's items by the group that holds them (a sub-group,
// such as the connections' "Databases", by its own caption), and the toolbar's Add buttons.
async function offeredKinds() {
  const kinds = await page.evaluate(() =>
    [...document.querySelectorAll(".palette .palette-item")].map((i) => {
      const group = i.closest(".palette-group-node");
      return { group: group?.querySelector(".palette-group")?.textContent ?? "", caption: i.textContent };
    }),
  );
  // The toolbar's buttons are icons: their accessible names tell them.
  for (const b of await page.locator(".canvas-toolbar button").evaluateAll((list) => list.map((e) => e.getAttribute("aria-label") ?? "")))
    if (b.startsWith("Add ")) kinds.push({ group: "toolbar", caption: b.slice(4) });
  return kinds;
}

function addKind(kind) {
  if (kind.group === "toolbar") return page.getByRole("button", { name: `Add ${kind.caption}`, exact: true }).click();
  return paletteItem(page, kind.caption, kind.group).dblclick();
}

async function select() {
  await nodes().first().click();
  await untilOrError(async () => (await inspector().count()) > 0);
  await settle();
}

async function deleteNode() {
  await nodes().first().click();
  await page.keyboard.press("Delete");
  await untilOrError(async () => (await nodes().count()) === 0);
  await settle();
}

async function undo(wantNodes, withKey = false) {
  if (withKey) await page.keyboard.press("Control+z");
  else await undoButton().click();
  await untilOrError(async () => (await nodes().count()) === wantNodes);
  await settle();
}

// Runs the workflow (the kind's node alone); "" when it ends done, else the message shown.
async function runAlone() {
  await runButton().click();
  await waitUntil(
    async () => (await errorBox().count()) > 0 || ((await runButton().isEnabled()) && (await page.locator(".progress-form").count()) === 0),
    RunMs,
  );
  await page.waitForTimeout(300);
  const texts = await takeErrors();
  if (texts.length > 1) throw new Error(`the run showed more than one error: ${texts.join(" | ")}`);
  if (texts.length === 0) {
    // Every node done (the states are drawn once they are read again after the run).
    const states = async () => (await nodes().evaluateAll((ns) => ns.map((n) => n.className))).join(", ");
    await waitUntil(async () => !(await states()).split(", ").some((c) => !c.includes("state-done"))).catch(async () => {
      throw new Error(`the run showed no error, but the nodes are drawn "${await states()}"`);
    });
    return "";
  }
  // Not "Error: " but what follows: the server's type and message.
  return texts[0].replace(/^Error: /, "");
}

function judgeRun(kind, message) {
  if (RunMessages.has(kind.caption)) {
    const want = RunMessages.get(kind.caption);
    if ((want ?? "") !== message) return `ran with ${JSON.stringify(message || "success")} instead of ${JSON.stringify(want ?? "success")}`;
    return "";
  }
  if (!message) return "";
  if (!OwnException.test(message) || FaultTexts.some((t) => t.test(message))) return `ran with no clear message: ${JSON.stringify(message)}`;
  return "";
}

let session = null;
// One kind through every step; the first failed step ends its sweep.
async function sweep(kind) {
  const name = `${kind.group} / ${kind.caption}`;
  let at = "a new package";
  try {
    await newWorkflow();
    at = "add";
    await addKind(kind);
    await untilOrError(async () => (await nodes().count()) === 1);
    await settle();
    at = "select and inspect";
    await select();
    at = "run alone";
    const message = await runAlone();
    const wrong = judgeRun(kind, message);
    console.log(`  ${name}: run: ${message || "done"}`);
    if (wrong) throw new Error(wrong);
    at = "undo the addition";
    await undo(0);
    at = "add again and delete";
    await addKind(kind);
    await untilOrError(async () => (await nodes().count()) === 1);
    await deleteNode();
    at = "undo the deletion";
    await undo(1, true);
    await select();
    at = "delete again";
    await deleteNode();
    console.log(`ok: ${name}`);
  } catch (e) {
    const lost = !session.alive;
    await fail(`${name}: ${at}: ${lost ? `the program ended (${session.run.child.exitCode ?? session.run.child.signalCode}), the connection is lost; ` : ""}${e?.message ?? e}`);
    if (lost) {
      await session.end();
      session = await Session.start();
    } else await takeErrors().catch(() => undefined);
  }
}

// A REST Service connection from the palette linked to a REST Request node, against a local
// service; then saved and opened again.
async function connectionAtWork() {
  const requests = [];
  const service = createServer((req, res) => {
    requests.push(`${req.method} ${req.url}`);
    res.setHeader("Content-Type", "application/json");
    res.end('{"city":"Tromsø"}');
  });
  await new Promise((resolve) => service.listen(0, "127.0.0.1", resolve));
  const url = `http://127.0.0.1:${service.address().port}/city`;
  const node = (caption) => nodes().filter({ hasText: caption }).first();
  const handle = (n, kind, port) => n.locator(`.react-flow__handle.${kind}[title="${port}"]`);
  const setting = (caption) => inspector().locator("tr", { has: page.locator("th", { hasText: new RegExp(`^${caption}$`) }) });
  let at = "the Connections group lists the connection kinds";
  try {
    await newWorkflow();
    const connections = (await offeredKinds()).filter((k) => k.group === "Connections").map((k) => k.caption);
    for (const want of ["Files", "REST Service", "Set of XSD Schemas"])
      if (!connections.includes(want)) throw new Error(`"${want}" is missing: ${connections.join(", ")}`);
    at = "the database kinds are listed under the connections' Databases sub-group";
    const databases = (await offeredKinds()).filter((k) => k.group === "Databases").map((k) => k.caption);
    for (const want of ["SQLite", "PostgreSQL", "MySQL", "ClickHouse"])
      if (!databases.includes(want)) throw new Error(`"${want}" is missing under Databases: ${databases.join(", ")}`);
    if (connections.some((c) => databases.includes(c))) throw new Error(`database kinds outside Databases: ${connections.join(", ")}`);
    const sub = paletteGroup(page, "Connections").locator(".palette-group-node", { has: page.locator(".palette-group", { hasText: /^Databases$/ }) });
    if ((await sub.count()) !== 1) throw new Error("the Databases sub-group is not inside the Connections group");
    at = "a REST Service and a REST Request are added and linked";
    await addKind({ group: "Connections", caption: "REST Service" });
    await untilOrError(async () => (await nodes().count()) === 1);
    await addKind({ group: "Import", caption: "REST Request" });
    await untilOrError(async () => (await nodes().count()) === 2);
    await page.locator(".react-flow__controls-fitview").click();
    await handle(node("REST Service"), "source", "Connection").dragTo(handle(node("REST Request"), "target", "RESTClientConnection"));
    await untilOrError(async () => (await page.locator(".react-flow__edge").count()) === 1);
    at = "the connection's inspector sets its URL";
    await node("REST Service").click();
    await untilOrError(async () => (await setting("URL").count()) > 0);
    const field = setting("URL").locator("input");
    await field.fill(url);
    await field.blur();
    await settle();
    if ((await setting("URL").locator(".inspector-error").count()) !== 0) throw new Error(await setting("URL").locator(".inspector-error").textContent());
    at = "the run sends the request through the connection";
    await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
    const message = await runAlone().catch((e) => e.message);
    if (message) throw new Error(`the run failed: ${message}`);
    await waitUntil(async () => (await page.locator(".wf-node.state-done").count()) === 2);
    if (JSON.stringify(requests) !== JSON.stringify(["GET /city"])) throw new Error(`the service got ${JSON.stringify(requests)}`);
    at = "the REST Request's output holds the response";
    await node("REST Request").click();
    await page.getByRole("button", { name: "Show output" }).click();
    const row = page.locator('.table-browser .ag-row[row-index="0"]').first();
    await untilOrError(async () => ((await row.count()) > 0 ? ((await row.textContent()) ?? "").includes('{"city":"Tromsø"}') : false));
    await page.locator(".table-panel").getByRole("button", { name: "Close" }).click();
    at = "the package is saved and opened again with the connection's URL and link";
    const file = join(session.run.work, "connection.tvp");
    await page.evaluate((name) => {
      external.Dialogs.SaveDialogAsync = async () => name;
    }, file);
    await page.locator(".nav-package").last().click();
    await page.getByRole("button", { name: "Save as…" }).first().click();
    await waitUntil(async () => existsSync(file));
    // The page knows the package under its new name (the file may be there before the save's
    // answer reaches the page).
    await page.getByText(file, { exact: true }).first().waitFor({ timeout: StepMs });
    // A new page, and with it a new session, where the package is not open (the start
    // address's key is spent: the cookie it set admits the page).
    await page.goto(`${new URL(session.address).origin}/index.html#packages/${encodeURI(file)}/%F0%9F%AF%B1/workflow`);
    await untilOrError(async () => (await nodes().count()) === 2 && (await page.locator(".react-flow__edge").count()) === 1);
    await node("REST Service").click();
    await untilOrError(async () => (await setting("URL").count()) > 0 && (await setting("URL").locator("input").inputValue()) === url);
    console.log("ok: a REST Service connection from the palette serves a REST Request node, and is kept with the package");
  } catch (e) {
    await fail(`connections: ${at}: ${!session.alive ? "the program ended; " : ""}${e?.message ?? e}`);
  } finally {
    service.close();
  }
}

const timer = setTimeout(() => {
  console.log("palette_sweep: timed out");
  session?.run.child.kill("SIGKILL");
  process.exit(1);
}, TotalMs);

try {
  session = await Session.start();
  await newWorkflow();
  let kinds = await offeredKinds();
  console.log(`kinds: ${kinds.map((k) => `${k.group} / ${k.caption}`).join(", ")}`);
  if (!kinds.some((k) => k.group === "Connections")) await fail("the palette offers no connection kinds");
  if (only.length) kinds = kinds.filter((k) => only.includes(k.caption));
  for (const kind of kinds) await sweep(kind);
  if (!only.length) await connectionAtWork();
  if (session.outside.length) await fail(`requests left the origin: ${session.outside.join(", ")}`);
  if (session.pageErrors.length) await fail(`page errors: ${session.pageErrors.join("; ")}`);
  if (!session.alive) await fail("the program ended");
} catch (e) {
  await fail(`the sweep: ${e?.stack ?? e}`);
} finally {
  clearTimeout(timer);
  await session?.end();
}

console.log(`palette_sweep: ${failures.length === 0 ? "all kinds passed" : `${failures.length} failed:\n  ${failures.join("\n  ")}`}`);
process.exit(failures.length === 0 ? 0 : 1);
