// The data tree view from the web client, headless: the program's test build driven by
// Debian's Chromium through playwright-core. A "Test Tree" (three records Root{Name, Count,
// Items[]{V, Tag}}, record r with r + 1 items) runs; "Show output" on its tree output opens the
// module's data tree view of the port (a view node linked to the port, shown by the viewer
// registered for the view kind):
//
//   the root's three records are listed; the second opens into "Name: n1", "Count: 1" and
//   "Items [2]"; the items open into "Items 1" and "Items 2", the second into "V: 1.1" and
//   "Tag: t1.1";
//   the package saved and opened again by its address: the module's views hold the one data
//   tree view, and the output opens through it again (no second view node) with the same
//   records.
//
//   node desktop/testing/views_e2e.mjs [program]
//
// A failed step leaves a screenshot in build/test/views_e2e/. Skipped (exit 0) without the
// program, the browser or the web client's node_modules.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { findTools, finish, launchChromium, root, startAddress, startProgram, testProgram, waitUntil as pollUntil, workbenchSteps } from "./browser_harness.mjs";

const screens = join(root, "build", "test", "views_e2e");
const StepMs = 30000;
const RunMs = 120000;

const program = process.argv[2] ?? process.env.TAVRELO_TEST_PROGRAM ?? testProgram;
const browserPath = findTools(program, {
  missing: (reason) => {
    console.log(`views_e2e: skipped: ${reason}`);
    process.exit(0);
  },
});

let page = null;
const waitUntil = (test, ms = StepMs) => pollUntil(test, ms);
const { nodes, untilOrError, newWorkflow, add, run, saveAs, reopen } = workbenchSteps(() => page, StepMs);
const node = (caption) => nodes().filter({ hasText: new RegExp(`^${caption}`) }).first();
const treeView = () => page.locator(".data-tree-view").last();
// The lines of the tree's entries as shown.
const lines = async () => (await treeView().locator(".data-tree-entry").allTextContents()).map((t) => t.trim());
// The entry showing text exactly, opened by a click on its line.
async function openEntry(text) {
  const entry = treeView().locator(".data-tree-entry", { hasText: new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`) }).first();
  const before = (await lines()).length;
  await entry.click();
  await waitUntil(async () => (await lines()).length > before);
}
async function openOutput(caption) {
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await node(caption).dispatchEvent("click");
  await untilOrError(async () => (await page.getByRole("button", { name: "Show output" }).count()) > 0);
  await page.getByRole("button", { name: "Show output" }).click();
  await untilOrError(async () => (await treeView().locator(".data-tree-entry").count()) > 0, RunMs);
}
// The nodes of the module's views in the navigation tree (their captions).
async function viewNodes() {
  const views = page.locator(".nav-modelviews").first();
  await views.waitFor();
  const expander = views.locator("xpath=ancestor::li[1]").locator(".nav-toggle, .bp6-tree-node-caret").first();
  if ((await expander.count()) > 0) await expander.click().catch(() => undefined);
  await page.waitForTimeout(500);
  return (await views.locator("xpath=ancestor::li[1]").locator(".nav-modelview").allTextContents()).map((t) => t.trim());
}

const failures = [];
let runProgram = null;
let browser = null;
let at = "start";
try {
  runProgram = startProgram(program, "views_e2e");
  const address = await startAddress(runProgram);
  browser = await launchChromium(browserPath);
  const context = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
  page = await context.newPage();
  page.setDefaultTimeout(StepMs);
  const pageErrors = [];
  page.on("pageerror", (e) => pageErrors.push(e.message));
  if (process.env.VIEWS_E2E_CONSOLE) page.on("console", (m) => console.log(`console: ${m.text()}`));
  await page.goto(address);
  const work = runProgram.work;

  at = "a Test Tree runs";
  await newWorkflow();
  await add("Import", "Test Tree", 1);
  const message = await run(RunMs);
  if (message) throw new Error(`the run failed: ${message}`);

  at = "the tree output opens as the module's data tree view: the root's records";
  await openOutput("Test Tree");
  let shown = await lines();
  if (shown.join(",") !== "Record 1,Record 2,Record 3") throw new Error(`the records: ${shown.join(",")}`);

  at = "a record opens into its values and its repeated records, an element into its values";
  await openEntry("Record 2");
  shown = await lines();
  if (shown.join(",") !== "Record 1,Record 2,Name: n1,Count: 1,Items [2],Record 3") throw new Error(`record 2: ${shown.join(",")}`);
  await openEntry("Items [2]");
  await openEntry("Items 2");
  shown = await lines();
  const expected = "Record 1,Record 2,Name: n1,Count: 1,Items [2],Items 1,Items 2,V: 1.1,Tag: t1.1,Record 3";
  if (shown.join(",") !== expected) throw new Error(`the items of record 2: ${shown.join(",")}`);
  await page.locator(".table-panel").getByRole("button", { name: "Close" }).click();

  at = "the package saved and opened again: the data tree view is kept and opens again";
  const file = join(work, "tree view.tvp");
  await saveAs(file);
  await reopen(address, file);
  await untilOrError(async () => (await nodes().count()) === 1);
  const again = await run(RunMs);
  if (again) throw new Error(`the run failed: ${again}`);
  await openOutput("Test Tree");
  shown = await lines();
  if (shown.join(",") !== "Record 1,Record 2,Record 3") throw new Error(`the records after the reopen: ${shown.join(",")}`);
  await page.locator(".table-panel").getByRole("button", { name: "Close" }).click();
  const views = await viewNodes().catch(() => null);
  if (views && views.length !== 1) throw new Error(`the module's views: ${views.join(", ")}`);

  if (pageErrors.length) throw new Error(`page errors: ${pageErrors.join("; ")}`);
} catch (e) {
  failures.push(`${at}: ${e?.message ?? e}`);
  if (page) {
    mkdirSync(screens, { recursive: true });
    await page.screenshot({ path: join(screens, "failure.png"), fullPage: true }).catch(() => undefined);
  }
} finally {
  if (runProgram) await finish(browser, runProgram).catch(() => undefined);
  else if (browser) await browser.close();
}
for (const f of failures) console.log(`FAILED: ${f}`);
console.log(`views_e2e: ${failures.length === 0 ? "passed" : "failed"}`);
process.exit(failures.length === 0 ? 0 : 1);
