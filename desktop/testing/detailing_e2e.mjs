// The table view's drill-down from the web client, headless: the program's test build driven
// by Debian's Chromium through playwright-core. A "Test Table" (1,000 computed rows) runs; its
// output opens as the module's table view, and "Detailing" opens the drill-down panel under
// the grid:
//
//   a click on a cell of row 2 and a Shift+click on row 4 select three rows: the panel's
//   embedded table view shows those three rows ("Row" 2, 3, 4, the grid's texts); "Form" shows
//   them one at a time ("Row 1 of 3", the first one's "Row"), "Next" the second;
//   "Statistics" has no statistics view in this build: the run fails and the panel shows the
//   server's error "Detailing initialization error "Statistics"";
//   back to "Table": the rows of the selection still shown; a click on row 7 alone: one row,
//   row 7's; the embedded table view's own "Options": record numbers add its "No" column;
//   "Form" chosen, the package saved and opened again by its address: the panel of the
//   output's table view opens with "Form" chosen, and back to "Table" a selection is shown by
//   the embedded table view with its record numbers still on.
//
//   node desktop/testing/detailing_e2e.mjs [program]
//
// A failed step leaves a screenshot in build/test/detailing_e2e/. Skipped (exit 0) without the
// program, the browser or the web client's node_modules.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { findTools, finish, launchChromium, root, startAddress, startProgram, testProgram, waitUntil as pollUntil, workbenchSteps } from "./browser_harness.mjs";

const screens = join(root, "build", "test", "detailing_e2e");
const StepMs = 30000;
const RunMs = 120000;

const program = process.argv[2] ?? process.env.TAVRELO_TEST_PROGRAM ?? testProgram;
const browserPath = findTools(program, {
  missing: (reason) => {
    console.log(`detailing_e2e: skipped: ${reason}`);
    process.exit(0);
  },
});

let page = null;
const waitUntil = (test, ms = StepMs) => pollUntil(test, ms);
const { nodes, untilOrError, newWorkflow, add, run, saveAs, reopen } = workbenchSteps(() => page, StepMs);
const node = (caption) => nodes().filter({ hasText: new RegExp(`^${caption}`) }).first();
const cellText = async (grid, row, colId) =>
  ((await grid.locator(`.ag-row[row-index="${row}"] [col-id="${colId}"]`).first().textContent({ timeout: 500 }).catch(() => "")) ?? "").trim();
const columnId = (grid, caption) =>
  grid.locator(".ag-header-cell", { has: page.locator(".ag-header-cell-text", { hasText: new RegExp(`^${caption}$`) }) }).first().getAttribute("col-id");
// The texts of a column in the first count rows of a grid (waiting until they are all shown).
async function columnTexts(grid, colId, count) {
  const texts = [];
  for (let r = 0; r < count; ++r) {
    let text = "";
    await waitUntil(async () => (text = await cellText(grid, r, colId)) !== "");
    texts.push(text);
  }
  return texts;
}
const rowCount = (grid) => grid.locator(".ag-row").count();

const failures = [];
let runProgram = null;
let browser = null;
let at = "start";
try {
  runProgram = startProgram(program, "detailing_e2e");
  const address = await startAddress(runProgram);
  browser = await launchChromium(browserPath);
  const context = await browser.newContext({ viewport: { width: 1600, height: 1200 } });
  page = await context.newPage();
  page.setDefaultTimeout(StepMs);
  const pageErrors = [];
  page.on("pageerror", (e) => pageErrors.push(e.message));
  if (process.env.DETAILING_E2E_CONSOLE) page.on("console", (m) => console.log(`console: ${m.text()}`));
  await page.goto(address);

  at = "a Test Table runs and its output opens as the table view";
  await newWorkflow();
  await add("Import", "Test Table", 1);
  const message = await run(RunMs);
  if (message) throw new Error(`the run failed: ${message}`);
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await node("Test Table").dispatchEvent("click");
  await untilOrError(async () => (await page.getByRole("button", { name: "Show output" }).count()) > 0);
  // "Show output" opens the module's table view of the port.
  await page.getByRole("button", { name: "Show output" }).click();
  const grid = page.locator(".browse-view").first();
  await untilOrError(async () => (await grid.count()) > 0 && (await grid.locator(".ag-header-cell-text").count()) > 1, RunMs);
  const rowCol = await columnId(grid, "Row");
  const expected = [];
  for (const r of [2, 3, 4, 7]) {
    let text = "";
    await waitUntil(async () => (text = await cellText(grid, r, rowCol)) !== "");
    expected.push(text);
  }

  at = "the drill-down panel opens under the grid";
  await page.locator(".browse-panel").first().getByRole("button", { name: "Detailing", exact: true }).click();
  const panel = page.locator(".detailing-view").first();
  await panel.waitFor();

  at = "three selected rows are shown by the panel's table view";
  await grid.locator(`.ag-row[row-index="2"] [col-id="${rowCol}"]`).first().click();
  await grid.locator(`.ag-row[row-index="4"] [col-id="${rowCol}"]`).first().click({ modifiers: ["Shift"] });
  const inner = panel.locator(".browse-view").first();
  await untilOrError(async () => (await inner.count()) > 0 && (await inner.locator(".ag-header-cell-text").count()) > 1, RunMs);
  const innerRow = await columnId(inner, "Row");
  let shown = await columnTexts(inner, innerRow, 3);
  if (shown.join(",") !== expected.slice(0, 3).join(",")) throw new Error(`the detailed rows: ${shown.join(",")} (expected ${expected.slice(0, 3).join(",")})`);
  await waitUntil(async () => (await rowCount(inner)) === 3);

  at = "the form shows the rows one at a time";
  await panel.getByLabel("Detailing Type").selectOption({ label: "Form" });
  const form = panel.locator(".detailing-form");
  const record = () => form.locator(".detailing-record").textContent().then((t) => (t ?? "").trim());
  const field = (name) =>
    form.locator(".detailing-field", { has: page.locator(".detailing-field-name", { hasText: new RegExp(`^${name}$`) }) }).locator(".detailing-field-value").textContent().then((t) => (t ?? "").trim());
  await untilOrError(async () => (await form.count()) > 0 && (await form.locator(".detailing-record").count()) > 0);
  await waitUntil(async () => (await record()) === "Row 1 of 3");
  if ((await field("Row")) !== expected[0]) throw new Error(`the form's first row: ${await field("Row")}`);
  await form.getByRole("button", { name: "Next" }).click();
  await waitUntil(async () => (await record()) === "Row 2 of 3" && (await field("Row")) === expected[1]);

  at = "statistics: no statistics view in this build, the server's error is shown";
  await panel.getByLabel("Detailing Type").selectOption({ label: "Statistics" });
  const error = panel.locator(".detailing-error");
  await untilOrError(async () => (await error.count()) > 0, RunMs);
  const errorText = ((await error.textContent()) ?? "").trim();
  if (errorText !== 'Detailing initialization error "Statistics"') throw new Error(`the statistics error: ${errorText}`);

  at = "back to the table: the same rows; a new selection of one row";
  await panel.getByLabel("Detailing Type").selectOption({ label: "Table" });
  const again = panel.locator(".browse-view").first();
  await untilOrError(async () => (await again.count()) > 0 && (await again.locator(".ag-header-cell-text").count()) > 1, RunMs);
  shown = await columnTexts(again, await columnId(again, "Row"), 3);
  if (shown.join(",") !== expected.slice(0, 3).join(",")) throw new Error(`the rows again: ${shown.join(",")}`);
  await grid.locator(`.ag-row[row-index="7"] [col-id="${rowCol}"]`).first().click();
  await waitUntil(async () => {
    const g = panel.locator(".browse-view").first();
    if ((await g.count()) === 0 || (await rowCount(g)) !== 1) return false;
    const id = await columnId(g, "Row").catch(() => null);
    return id !== null && (await cellText(g, 0, id)) === expected[3];
  }, RunMs);

  at = "the embedded table view's own options: record numbers shown";
  const innerHeaders = (g) => g.locator(".ag-header-cell-text").allTextContents().then((t) => t.map((x) => x.trim()));
  const innerBar = panel.locator(".detailing-table");
  await innerBar.getByRole("button", { name: "Options", exact: true }).click();
  await panel.getByRole("region", { name: "Options" }).getByLabel("Отображать номера записей").check();
  await waitUntil(async () => (await innerHeaders(panel.locator(".browse-view").first())).includes("No"));

  at = "the chosen kind is kept with the package: saved as Form, opened again as Form";
  await panel.getByLabel("Detailing Type").selectOption({ label: "Form" });
  await untilOrError(async () => (await panel.locator(".detailing-form").count()) > 0);
  const file = join(runProgram.work, "detailing.tvp");
  await saveAs(file);
  await reopen(address, file);
  await untilOrError(async () => (await nodes().count()) === 1);
  const rerun = await run(RunMs);
  if (rerun) throw new Error(`the run failed: ${rerun}`);
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await node("Test Table").dispatchEvent("click");
  await untilOrError(async () => (await page.getByRole("button", { name: "Show output" }).count()) > 0);
  await page.getByRole("button", { name: "Show output" }).click();
  // The package keeps the port's table view: "Show output" opens it.
  const reopened = page.locator(".browse-view").first();
  await untilOrError(async () => (await reopened.count()) > 0 && (await reopened.locator(".ag-header-cell-text").count()) > 1, RunMs);
  if ((await page.locator(".table-panel .table-browser:not(.browse-view)").count()) !== 0) throw new Error("the output opened in the plain browser, not its kept table view");
  await page.locator(".browse-panel").first().getByRole("button", { name: "Detailing", exact: true }).click();
  const kind = page.locator(".detailing-view").first().getByLabel("Detailing Type");
  await waitUntil(async () => (await kind.count()) > 0 && (await kind.inputValue()) === "1");

  at = "the embedded table view's options are kept with the package: record numbers still shown";
  const reopenedPanel = page.locator(".detailing-view").first();
  await reopenedPanel.getByLabel("Detailing Type").selectOption({ label: "Table" });
  const reopenedRow = await columnId(reopened, "Row");
  await reopened.locator(`.ag-row[row-index="2"] [col-id="${reopenedRow}"]`).first().click();
  const keptInner = reopenedPanel.locator(".browse-view").first();
  await untilOrError(async () => (await keptInner.count()) > 0 && (await keptInner.locator(".ag-header-cell-text").count()) > 1, RunMs);
  let keptHeaders = [];
  await waitUntil(async () => (keptHeaders = await innerHeaders(keptInner)).includes("No")).catch(() => {
    throw new Error(`the embedded view's headers: ${keptHeaders.join(",")}`);
  });
  await waitUntil(async () => (await rowCount(keptInner)) === 1 && (await cellText(keptInner, 0, await columnId(keptInner, "Row"))) === expected[0], RunMs);
  await reopenedPanel.locator(".detailing-table").getByRole("button", { name: "Options", exact: true }).click();
  if (!(await reopenedPanel.getByRole("region", { name: "Options" }).getByLabel("Отображать номера записей").isChecked())) throw new Error("the embedded view's record numbers are off after the reopen");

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
console.log(`detailing_e2e: ${failures.length === 0 ? "passed" : "failed"}`);
process.exit(failures.length === 0 ? 0 : 1);
