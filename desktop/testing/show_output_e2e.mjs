// "Show output" and the module's table view, headless: the program's test build driven by
// Debian's Chromium through playwright-core. A "Test Table" of 1,000 computed rows:
//
//   "Show output" before its run opens the module's table view of the port, which says "No
//   input data set defined" over no rows: the table is not run for it; the module's views hold
//   that view node at once; the run's rows then replace the notice;
//   in that view: sorted by the "Integer" header, filtered to the rows whose "Flag" is true,
//   the "Float" column formatted "0.00", grouped by "Flag" with the key's case mode off
//   ("Flag case-sensitive" unchecked); closed, and "Show output" again shows the same rows
//   with the same settings through the same view node (the module's views hold one);
//   the package saved, opened again by its address: "Show output" before the run says the view
//   has no input (the table not run for it), and the run shows the same rows (sorted,
//   filtered, formatted, grouped; the header's sort arrow, the key's case mode), still through one view node, a second
//   "Show output" adding none;
//   "Clear filter": the table run again "Retyped" (its "Flag" column gone), the view opens with
//   the filter's error and its notice over no rows; "Clear filter" takes the notice away, every
//   row back (still sorted), and the filter's condition is still listed in its editor.
//
//   node desktop/testing/show_output_e2e.mjs [program]
//
// A failed step leaves a screenshot in build/test/show_output_e2e/. Skipped (exit 0) without
// the program, the browser or the web client's node_modules.
import { existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { findTools, finish, launchChromium, root, startAddress, startProgram, testProgram, waitUntil as pollUntil, workbenchSteps } from "./browser_harness.mjs";

const screens = join(root, "build", "test", "show_output_e2e");
const StepMs = 30000;
const RunMs = 120000;
const Rows = 1000;

const program = process.argv[2] ?? process.env.TAVRELO_TEST_PROGRAM ?? testProgram;
const browserPath = findTools(program, {
  missing: (reason) => {
    console.log(`show_output_e2e: skipped: ${reason}`);
    process.exit(0);
  },
});

let page = null;
const waitUntil = (test, ms = StepMs) => pollUntil(test, ms);
const { errorBox, nodes, takeErrors, untilOrError, newWorkflow, add } = workbenchSteps(() => page, StepMs);
const node = (caption) => nodes().filter({ hasText: new RegExp(`^${caption}`) }).first();
const inspector = () => page.locator(".inspector");
const runButton = () => page.getByRole("button", { name: "Run", exact: true });
const setting = (caption) => inspector().locator("tr", { has: page.locator("th", { hasText: new RegExp(`^${caption}$`) }) });
const panel = () => page.locator(".table-panel");
const bar = () => page.locator(".browse-search");

async function run() {
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await runButton().click();
  await waitUntil(
    async () => (await errorBox().count()) > 0 || ((await runButton().isEnabled()) && (await page.locator(".progress-form").count()) === 0),
    RunMs,
  );
  await page.waitForTimeout(300);
  return (await takeErrors()).join(" | ");
}
// "Show output" of the node; the grid of the view it opens (its headers shown).
async function showOutput(caption) {
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await node(caption).dispatchEvent("click");
  await untilOrError(async () => (await page.getByRole("button", { name: "Show output" }).count()) > 0);
  await page.getByRole("button", { name: "Show output" }).click();
  const grid = panel().locator(".browse-view").last();
  await untilOrError(async () => (await grid.count()) > 0 && (await grid.locator(".ag-header-cell-text").count()) > 0, RunMs);
  return grid;
}
const closePanel = async () => {
  await panel().getByRole("button", { name: "Close" }).click();
  await untilOrError(async () => (await panel().count()) === 0);
};
const cellText = async (grid, row, colId) =>
  ((await grid.locator(`.ag-row[row-index="${row}"] [col-id="${colId}"]`).first().textContent({ timeout: 500 }).catch(() => "")) ?? "").trim();
const columnId = (grid, name) => grid.locator(".ag-header-cell", { has: page.locator(".ag-header-cell-text", { hasText: new RegExp(`^${name}$`) }) }).first().getAttribute("col-id");
async function firstRows(grid, count) {
  const texts = [];
  for (let r = 0; r < count; ++r) {
    let text = "";
    await waitUntil(async () => (text = await cellText(grid, r, "c0")) !== "", RunMs);
    texts.push(text);
  }
  return texts;
}
// The view's row count, as its "Go to line" answers a line past the end.
// (Asked again while the view opens again after the run's notices, which clears its status: as
// long as a run may take on a loaded machine.)
async function rowCount() {
  let status = "";
  await waitUntil(async () => {
    await page.getByRole("textbox", { name: "Go to line" }).fill(String(Rows * 10));
    await page.getByRole("button", { name: "Go to line", exact: true }).click();
    await page.waitForTimeout(300);
    return /is not a line number from 1 to \d+/.test((status = (await page.locator(".browse-status").textContent().catch(() => "")) ?? ""));
  }, RunMs).catch(() => {
    throw new Error(`no row count in the status: ${JSON.stringify(status)}`);
  });
  await page.getByRole("textbox", { name: "Go to line" }).fill("");
  return Number(/from 1 to (\d+)/.exec(status)[1]);
}
// The nodes of the module's views in the navigation tree (their captions), its "Views" opened.
async function viewNodes() {
  const views = page.locator(".nav-modelviews").first();
  await views.waitFor();
  const closed = views.locator("xpath=ancestor::li[1]/div[contains(@class,'bp6-tree-node-content')]//*[contains(@class,'bp6-tree-node-caret-closed')]");
  if ((await closed.count()) > 0) await closed.first().click();
  return (await views.locator("xpath=ancestor::li[1]").locator(".nav-modelview").allTextContents()).map((t) => t.trim());
}
// The module's views hold one view node (the navigation reads them again by itself).
async function oneViewNode(when) {
  let views = [];
  await waitUntil(async () => (views = await viewNodes()).length === 1).catch(() => undefined);
  await page.waitForTimeout(500);
  views = await viewNodes();
  if (views.length !== 1) throw new Error(`the module's views ${when}: ${views.length} (${views.join(", ")})`);
}
// The view before its table ran: the view's notice, no rows, and the table not run for it.
async function noInputYet(grid) {
  const notice = panel().locator(".browse-invalid-error");
  await untilOrError(async () => (await notice.count()) > 0, RunMs);
  if ((await notice.textContent())?.trim() !== "No input data set defined") throw new Error(`the notice: ${await notice.textContent()}`);
  await page.waitForTimeout(1000);
  if ((await grid.locator('.ag-row[row-index="0"]').count()) !== 0) throw new Error("the view without input shows rows");
  if ((await node("Test Table").getAttribute("class"))?.includes("state-done")) throw new Error("the table ran for its view");
}
// The Test Table's "Retyped" setting, then a run ("" when it ends without an error).
async function retyped(on) {
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await node("Test Table").dispatchEvent("click");
  const box = setting("Retyped").locator("input[type=checkbox]").first();
  await waitUntil(() => box.isEnabled());
  if ((await box.isChecked()) !== on) await setting("Retyped").locator("label.bp6-checkbox").click();
  await waitUntil(async () => (await box.isChecked()) === on);
  await page.waitForTimeout(500);
  return run();
}

const failures = [];
let runProgram = null;
let browser = null;
let at = "start";
try {
  runProgram = startProgram(program, "show_output_e2e");
  const address = await startAddress(runProgram);
  browser = await launchChromium(browserPath);
  const context = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
  page = await context.newPage();
  page.setDefaultTimeout(StepMs);
  const pageErrors = [];
  page.on("pageerror", (e) => pageErrors.push(e.message));
  if (process.env.SHOW_OUTPUT_E2E_CONSOLE) page.on("console", (m) => console.log(`console: ${m.text()}`));
  await page.goto(address);
  const work = runProgram.work;

  at = "Show output before the run: the module's table view says it has no input, the table not run for it";
  await newWorkflow();
  await add("Import", "Test Table", 1);
  await node("Test Table").dispatchEvent("click");
  await setting("Rows").locator("input").first().waitFor();
  await setting("Rows").locator("input").first().fill(String(Rows));
  await setting("Rows").locator("input").first().blur();
  await page.waitForTimeout(500);
  let grid = await showOutput("Test Table");
  await noInputYet(grid);
  await oneViewNode("after the first Show output");
  const first = await run();
  if (first) throw new Error(`the run failed: ${first}`);
  // The open view follows the output: its rows, the notice gone.
  await untilOrError(async () => (await cellText(grid, 0, "c0")) === "0", RunMs);
  await untilOrError(async () => (await panel().locator(".browse-invalid").count()) === 0);

  at = "sorted by Integer, filtered to Flag true, Float formatted 0.00";
  const integerCol = await columnId(grid, "Integer");
  const flagCol = await columnId(grid, "Flag");
  const floatCol = await columnId(grid, "Float");
  await grid.locator(`.ag-header-cell[col-id="${integerCol}"] .ag-header-cell-label`).click();
  const sortedBy = async (g) => {
    const ints = [];
    for (let r = 0; r < 5; ++r) ints.push(Number((await cellText(g, r, integerCol)).replace(",", ".")));
    return ints.every((v, i) => !Number.isNaN(v) && (i === 0 || ints[i - 1] <= v));
  };
  await waitUntil(async () => (await sortedBy(grid)) && (await firstRows(grid, 5)).join(",") !== "0,1,2,3,4", RunMs);
  await bar().getByRole("button", { name: "Filter", exact: true }).click();
  let filter = page.getByRole("region", { name: "Filter" });
  await filter.getByRole("button", { name: "Add a condition" }).click();
  await filter.getByLabel("Column 1").selectOption({ label: "Flag" });
  await filter.getByLabel("Relation 1").selectOption({ label: "true" });
  await filter.getByRole("button", { name: "Apply", exact: true }).click();
  const flagsTrue = async (g) => {
    for (let r = 0; r < 5; ++r) if ((await cellText(g, r, flagCol)).toLowerCase() !== "true") return false;
    return true;
  };
  await waitUntil(async () => (await flagsTrue(grid)) && (await sortedBy(grid)), RunMs);
  await filter.getByRole("button", { name: "Close", exact: true }).click();
  await bar().getByRole("button", { name: "Column formats", exact: true }).click();
  const formats = page.getByRole("region", { name: "Column formats" });
  await formats.getByLabel("Format of Float").fill("0.00");
  await formats.getByRole("button", { name: "Apply", exact: true }).click();
  const twoDecimals = async (g) => {
    for (let r = 0; r < 5; ++r) if (!/^-?\d+[.,]\d{2}$/.test(await cellText(g, r, floatCol))) return false;
    return true;
  };
  await waitUntil(() => twoDecimals(grid), RunMs);
  await formats.getByRole("button", { name: "Close", exact: true }).click();
  // Grouped by Flag (one group under the filter) with the key's case mode off.
  await bar().getByRole("combobox", { name: "Group by" }).selectOption("Flag");
  await waitUntil(async () => /^Flag: true$/i.test(await cellText(grid, 0, "group")), RunMs);
  await bar().getByRole("checkbox", { name: "Flag case-sensitive" }).uncheck();
  await untilOrError(async () => (await panel().locator(".browse-prepare-progress").count()) === 0, RunMs);
  await waitUntil(async () => /^Flag: true$/i.test(await cellText(grid, 0, "group")) && (await sortedBy(grid)), RunMs);
  const shownRows = await firstRows(grid, 5);
  const filteredCount = await rowCount();
  if (!(filteredCount > 0 && filteredCount < Rows)) throw new Error(`the filter left ${filteredCount} rows`);
  console.log(`  ${filteredCount} of ${Rows} rows pass; the first sorted: ${shownRows.join(",")}`);
  // The same settings through the same view node (checked until they all hold: the view opens
  // again while the run's notices come in).
  const sameView = async (g, when) => {
    let lost = "";
    const holds = async () => {
      const rows = (await firstRows(g, 5)).join(",");
      if (rows !== shownRows.join(",")) return !(lost = `the first rows ${rows} (were ${shownRows.join(",")})`);
      if (!(await flagsTrue(g))) return !(lost = "the filter");
      if (!(await twoDecimals(g))) return !(lost = `the format (${await cellText(g, 0, floatCol)})`);
      const arrow = await g.locator(`.ag-header-cell[col-id="${integerCol}"]`).first().getAttribute("aria-sort");
      if (arrow !== "ascending") return !(lost = `the Integer header's sort (${arrow})`);
      if (!/^Flag: true$/i.test(await cellText(g, 0, "group"))) return !(lost = `the grouping (${await cellText(g, 0, "group")})`);
      if (await bar().getByRole("checkbox", { name: "Flag case-sensitive" }).isChecked()) return !(lost = "the grouping key's case mode");
      return true;
    };
    await waitUntil(holds, RunMs).catch(() => {
      throw new Error(`${when}: ${lost}`);
    });
    const count = await rowCount();
    if (count !== filteredCount) throw new Error(`${count} rows ${when}, were ${filteredCount}`);
  };
  await closePanel();

  at = "Show output again: the same view node with the same settings";
  grid = await showOutput("Test Table");
  await sameView(grid, "when shown again");
  await closePanel();
  await oneViewNode("after Show output again");

  at = "the package saved and opened again: before the run the view has no input, after it the same settings";
  const file = join(work, "show_output.tvp");
  await page.evaluate((name) => {
    external.Dialogs.SaveDialogAsync = async () => name;
  }, file);
  await page.locator(".nav-package").last().click();
  await page.getByRole("button", { name: "Save as…" }).first().click();
  await waitUntil(async () => existsSync(file));
  await page.goto("about:blank");
  await page.goto(`${new URL(address).origin}/index.html#packages/${encodeURI(file)}/%F0%9F%AF%B1/workflow`);
  await untilOrError(async () => (await nodes().count()) === 1);
  grid = await showOutput("Test Table");
  await noInputYet(grid);
  const again = await run();
  if (again) throw new Error(`the run failed: ${again}`);
  await untilOrError(async () => (await cellText(grid, 0, "c0")) !== "", RunMs);
  await sameView(grid, "after the reopen");
  await closePanel();
  grid = await showOutput("Test Table");
  await sameView(grid, "shown again after the reopen");
  // No grouping from here on: the filter alone names the column the next run drops.
  await bar().getByRole("combobox", { name: "Group by" }).selectOption("");
  await waitUntil(async () => (await grid.locator('[col-id="group"]').count()) === 0 && (await sortedBy(grid)), RunMs);
  await closePanel();
  await oneViewNode("after the reopen and two Show output");

  at = "Clear filter: the filter's column gone, the view opens with its error; Clear filter shows every row, the condition kept";
  const lost = await retyped(true);
  if (lost) throw new Error(`the run without the Flag column failed: ${lost}`);
  grid = await showOutput("Test Table");
  const notice = panel().locator(".browse-invalid");
  await untilOrError(async () => (await notice.count()) > 0, RunMs);
  const filterError = ((await notice.locator(".browse-invalid-error").textContent().catch(() => "")) ?? "").trim();
  if (filterError === "") throw new Error(`the notice does not show the filter's error: ${await notice.textContent()}`);
  console.log(`  the vanished filter column: ${filterError}`);
  if ((await grid.locator(".ag-row").count()) !== 0) throw new Error(`${await grid.locator(".ag-row").count()} rows under the notice`);
  await notice.getByRole("button", { name: "Clear filter" }).click();
  await untilOrError(async () => (await notice.count()) === 0, RunMs);
  await waitUntil(async () => (await sortedBy(grid)) && (await rowCount()) === Rows, RunMs).catch(async () => {
    throw new Error(`the rows after the filter was cleared: ${await rowCount()}, the first ${(await firstRows(grid, 5)).join(",")}`);
  });
  if (!(await twoDecimals(grid))) throw new Error("the format is lost after the filter was cleared");
  await bar().getByRole("button", { name: "Filter", exact: true }).click();
  filter = page.getByRole("region", { name: "Filter" });
  await untilOrError(async () => (await filter.getByRole("button", { name: "Remove 1" }).count()) === 1).catch(() => {
    throw new Error("the filter's condition is gone after Clear filter");
  });
  await filter.getByRole("button", { name: "Close", exact: true }).click();
  await closePanel();

  if ((await errorBox().count()) !== 0) throw new Error(`errors: ${(await takeErrors()).join(" | ")}`);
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
console.log(`show_output_e2e: ${failures.length === 0 ? "passed" : "failed"}`);
process.exit(failures.length === 0 ? 0 : 1);
