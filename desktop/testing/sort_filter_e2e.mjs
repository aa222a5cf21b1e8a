// The Sort and Row Filter editors from the web client, headless: the program's test build
// driven by Debian's Chromium through playwright-core. A ";" file of 1,500 rows (Id, Region,
// Amount) comes in through a Text File import set in its editor (the file from the open
// dialog, the format and the columns suggested), feeds "Sort", whose rows the "Row Filter"
// takes, whose "Filtered" rows a "Grouping" groups:
//
//   the sort's editor takes two keys, Region ascending and Amount descending; a buffer depth
//   of -1 is refused on finish with "Value -1 of "BufferDepth" parameter must be more than or
//   equal to 0" under its field, its preview shows the first 25 rows in the keys' order before
//   any run, the keys are taken and the depth stays 12;
//   the row filter's editor takes Amount > 15 in the conditions step; its preview shows the 5
//   rows that pass among the first 1,000 sorted rows with "Maximum scanned row count reached:
//   1000" (the sixth lies beyond);
//   the grouping's editor makes Region a dimension, Amount a fact with Sum and Count and Id a
//   fact with List, the groups left unsorted;
//   a run browsed: the sorted rows (equal keys in the file's order), "Filtered" exactly the 6
//   passing rows in the sorted order, "Filtered Out" the others, the grouping exactly one row
//   per region among the passing rows, in the sorted order (the file's own would put North
//   first), with their ids in that order;
//   the package saved and opened again by its address: the sort's and row filter's editors
//   show their settings, and a run gives the same rows.
//
//   node desktop/testing/sort_filter_e2e.mjs [program]
//
// A failed step leaves a screenshot in build/test/sort_filter_e2e/. Skipped (exit 0) without
// the program, the browser or the web client's node_modules.
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { findTools, finish, launchChromium, openPage, root, startAddress, startProgram, testProgram, waitUntil as pollUntil, workbenchSteps } from "./browser_harness.mjs";

const screens = join(root, "build", "test", "sort_filter_e2e");
const StepMs = 20000;
const RunMs = 90000;
const Limit = "Maximum scanned row count reached: 1000";
const DepthRefused = 'Value -1 of "BufferDepth" parameter must be more than or equal to 0';

// The file: 8 rows of three regions, then 1,491 rows of "West" with Amount 1 and one "Zone"
// row of 99 (the last once sorted).
function fileText() {
  const lines = ["Id;Region;Amount"];
  const head = [
    [1, "North", 10],
    [2, "South", 30],
    [3, "North", 20],
    [4, "East", 30],
    [5, "South", 5],
    [6, "North", 20],
    [7, "East", 15],
    [8, "South", 30],
  ];
  for (const r of head) lines.push(r.join(";"));
  for (let id = 9; id < 1500; ++id) lines.push(`${id};West;1`);
  lines.push("1500;Zone;99");
  return lines.join("\r\n") + "\r\n";
}
// Region ascending, Amount descending, ties in the file's order.
const Sorted = ["4", "7", "3", "6", "1", "2", "8", "5", "9", "10"];
const Filtered = ["4", "3", "6", "2", "8", "1500"];
const FilteredOut = ["7", "1", "5", "9", "10"];
// The grouping of the filtered rows, headed by the row number and the columns' names: the
// dimension, then the facts in the columns' order; a group per region as its first row comes.
const GroupColumns = ["#", "Region", "Id_Concat", "Amount_Sum", "Amount_Count"];
const Grouped = [
  ["East", "4", 30, 1],
  ["North", "3,6", 40, 2],
  ["South", "2,8", 60, 2],
  ["Zone", "1500", 99, 1],
];

const program = process.argv[2] ?? process.env.TAVRELO_TEST_PROGRAM ?? testProgram;
const browserPath = findTools(program, {
  missing: (reason) => {
    console.log(`sort_filter_e2e: skipped: ${reason}`);
    process.exit(0);
  },
});

let page = null;
const waitUntil = (test, ms = StepMs) => pollUntil(test, ms);
const { errorBox, nodes, takeErrors, untilOrError, newWorkflow, add, linkHandles } = workbenchSteps(() => page, StepMs);
const node = (caption) => nodes().filter({ hasText: new RegExp(`^${caption}`) }).first();
const inspector = () => page.locator(".inspector");
const runButton = () => page.getByRole("button", { name: "Run", exact: true });
const handle = (n, kind, port) => n.locator(`.react-flow__handle.${kind}[title="${port}"]`);
const setting = (caption) => inspector().locator("tr", { has: page.locator("th", { hasText: new RegExp(`^${caption}$`) }) });
const form = () => page.locator(".wizard-form").last();
const formRow = (caption) => form().locator("tr", { has: page.locator("th", { hasText: new RegExp(`^${caption}$`) }) });
const formValue = async (caption) => ((await formRow(caption).count()) > 0 ? formRow(caption).locator("input").first().inputValue() : null);
async function typeInForm(caption, value) {
  await formRow(caption).first().waitFor();
  const field = formRow(caption).locator("input").first();
  await field.fill(value);
  await field.blur();
}

async function link(from, out, to, input) {
  await linkHandles(handle(node(from), "source", out), handle(node(to), "target", input));
}
async function openEditor(caption) {
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await node(caption).dblclick();
  await untilOrError(async () => (await form().locator(".bp6-dialog-header").count()) > 0, RunMs);
}
const activeStep = async () => ((await form().locator(".bp6-dialog-step-container.bp6-active .bp6-dialog-step-title").first().textContent()) ?? "").trim();
// Goes on with Next (or back to a step seen) to the step of that title.
async function stepTo(title) {
  for (let i = 0; i < 10 && (await activeStep()) !== title; ++i) {
    const viewed = form().locator(".bp6-dialog-step-container.bp6-dialog-step-viewed", { hasText: title });
    if ((await viewed.count()) > 0) await viewed.first().locator(".bp6-dialog-step").click();
    else await form().getByRole("button", { name: "Next", exact: true }).click();
  }
  if ((await activeStep()) !== title) throw new Error(`no step "${title}" (at "${await activeStep()}")`);
}
// Finish: true when the wizard closed, false when a change was refused (the form stays).
async function finishForm() {
  for (let i = 0; i < 10 && (await form().getByRole("button", { name: "Finish", exact: true }).count()) === 0; ++i)
    await form().getByRole("button", { name: "Next", exact: true }).click();
  await form().getByRole("button", { name: "Finish", exact: true }).click();
  await untilOrError(async () => (await page.locator(".wizard-form").count()) === 0 || (await form().locator(".wizard-refused").count()) > 0);
  return (await page.locator(".wizard-form").count()) === 0;
}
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
// The column captions of the output browsed last.
let lastHeaders = [];
// Shows a node's output (by its port), reads it with read(grid) and closes it again.
async function browse(caption, port, read) {
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await node(caption).dispatchEvent("click");
  await untilOrError(async () => (await page.getByRole("button", { name: "Show output" }).count()) > 0);
  const ports = page.getByRole("combobox", { name: "Output port" });
  if (port && (await ports.count()) > 0) await ports.selectOption(port);
  await page.getByRole("button", { name: "Show output" }).click();
  const grid = page.locator(".table-browser").last();
  await grid.waitFor();
  const result = await read(grid);
  lastHeaders = (await grid.locator(".ag-header-cell-text").allTextContents()).map((t) => t.trim());
  await page.locator(".table-panel").getByRole("button", { name: "Close" }).click();
  return result;
}
// The text of a grid's cell once drawn ("" when it never is).
async function cellText(grid, row, colId) {
  const at = grid.locator(`.ag-row[row-index="${row}"] [col-id="${colId}"]`).first();
  let text = "";
  await waitUntil(async () => {
    text = ((await at.textContent({ timeout: 500 }).catch(() => "")) ?? "").trim();
    return text !== "";
  }).catch(() => undefined);
  return text;
}
// Whether a grid draws a row past its first count (after a moment to draw it).
async function rowsPast(grid, count) {
  await page.waitForTimeout(300);
  return (await grid.locator(`.ag-row[row-index="${count}"]`).count()) !== 0;
}
// The "Id" of the first rows of a node's output (by its port); with exact, the
// output must have that many rows and no more.
const ids = (caption, port, count, exact = false) => browse(caption, port, async (grid) => {
  // The "Id" column wherever the output has it.
  const idHeader = grid.locator(".ag-header-cell", { has: page.locator(".ag-header-cell-text", { hasText: /^Id$/ }) }).first();
  await idHeader.waitFor();
  const colId = await idHeader.getAttribute("col-id");
  const texts = [];
  for (let r = 0; r < count; ++r) texts.push(await cellText(grid, r, colId));
  if (exact && (await rowsPast(grid, count))) texts.push("(more rows)");
  return texts;
});
// Every cell of the first count rows of a node's output (its columns, not the row number),
// and whether it has more rows.
const allRows = (caption, count) => browse(caption, null, async (grid) => {
  await grid.locator(".ag-header-cell-text").first().waitFor();
  const colIds = await grid.locator(".ag-header-cell").evaluateAll((cells) => cells.map((c) => c.getAttribute("col-id")).filter((id) => /^c\d+$/.test(id ?? "")));
  const rows = [];
  for (let r = 0; r < count; ++r) {
    const cells = [];
    for (const colId of colIds) cells.push(await cellText(grid, r, colId));
    rows.push(cells);
  }
  return { rows, more: await rowsPast(grid, count) };
});
// The grouping's output must be exactly the expected rows, its sums and counts read as
// numbers (a sum is a Float).
async function checkGroups(what) {
  const { rows, more } = await allRows("Grouping", Grouped.length);
  same(`${what}: the columns`, lastHeaders, GroupColumns);
  const shown = rows.map((c) => (c.length === 4 ? [c[0], c[1], Number(c[2]), Number(c[3])] : c).join(" ; "));
  if (more) shown.push("(more rows)");
  same(what, shown, Grouped.map((g) => g.join(" ; ")));
}
function same(what, got, expected) {
  if (got.join(",") !== expected.join(","))
    throw new Error(`${what}: ${got.join(",")} (expected ${expected.join(",")}; the columns ${lastHeaders.join(",")})`);
}

const failures = [];
let runProgram = null;
let browser = null;
let at = "start";
try {
  runProgram = startProgram(program, "sort_filter_e2e");
  const address = await startAddress(runProgram);
  browser = await launchChromium(browserPath);
  const opened = await openPage(browser, address, { width: 1600, height: 1000 }, StepMs);
  page = opened.page;
  const pageErrors = opened.pageErrors;
  const work = runProgram.work;

  at = "a Text File import set in its editor feeds Sort, and Sort the Row Filter";
  await newWorkflow();
  await add("Import", "Text File", 1);
  const csv = join(work, "regions.csv");
  writeFileSync(csv, fileText());
  await page.evaluate((name) => {
    external.Dialogs.OpenDialogAsync = async () => name;
  }, csv);
  await openEditor("Text File");
  await formRow("Имя файла").getByRole("button", { name: "Pick" }).click();
  await stepTo("Format");
  await form().getByRole("button", { name: "Suggest the format from the file" }).click();
  await untilOrError(async () => (await formValue("Символ разделителя столбцов")) === ";");
  await stepTo("Columns");
  await form().getByRole("button", { name: "Suggest the columns from the file" }).click();
  await untilOrError(async () => (await form().locator(".files-columns tbody tr").count()) === 3);
  if (!(await finishForm())) throw new Error("the import's settings were refused");
  await add("Transformation", "Sort", 2);
  await add("Transformation", "Row Filter", 3);
  await link("Text File", "DataSet", "Sort", "DataSource");
  await link("Sort", "DataSource", "Row Filter", "DataSource");

  at = "the sort's editor: Region ascending, Amount descending; a buffer depth of -1 refused";
  await openEditor("Sort");
  await untilOrError(async () => (await form().locator(".sorting-keys").count()) > 0, RunMs);
  await form().getByRole("button", { name: "Add a key" }).click();
  await form().getByRole("combobox", { name: "Column 1" }).selectOption("Region");
  await form().getByRole("button", { name: "Add a key" }).click();
  await form().getByRole("combobox", { name: "Column 2" }).selectOption("Amount");
  await form().getByRole("combobox", { name: "Direction 2" }).selectOption({ label: "Descending" });
  const offered = await form().getByRole("combobox", { name: "Column 2" }).locator("option").allTextContents();
  if (offered.includes("Region")) throw new Error(`the second key is offered the first one's column: ${offered.join(", ")}`);
  await stepTo("Buffer and locale");
  await formRow("Глубина буфера данных").first().waitFor();
  if ((await formValue("Глубина буфера данных")) !== "12") throw new Error(`the depth shown: ${await formValue("Глубина буфера данных")}`);
  await typeInForm("Глубина буфера данных", "-1");
  if (await finishForm()) throw new Error("a depth of -1 was taken");
  await stepTo("Buffer and locale");
  await untilOrError(async () => (await formRow("Глубина буфера данных").locator(".inspector-error", { hasText: DepthRefused }).count()) === 1);
  await typeInForm("Глубина буфера данных", "12");

  at = "the sort's preview: the first 25 rows in the keys' order, before a run";
  await stepTo("Preview");
  await form().getByRole("button", { name: "Show the first rows in this order" }).click();
  await untilOrError(
    async () => (await form().locator(".sorting-rows tbody tr").count()) > 0 || (await form().locator(".sorting-error").count()) > 0,
    RunMs,
  );
  if ((await form().locator(".sorting-error").count()) > 0) throw new Error(`the sort's preview: ${await form().locator(".sorting-error").textContent()}`);
  const sortedPreview = (await form().locator(".sorting-rows tbody tr").evaluateAll((rows) => rows.map((r) => r.querySelector("td")?.textContent ?? ""))).map((t) => t.trim());
  if (sortedPreview.length !== 25) throw new Error(`the sort's preview shows ${sortedPreview.length} rows`);
  same("the sort's preview", sortedPreview.slice(0, Sorted.length), Sorted);
  same("the sort's preview columns", (await form().locator(".sorting-rows thead th").allTextContents()).map((t) => t.trim()), ["Id", "Region", "Amount"]);
  // The wizards' shared preview panel: its count line above the rows.
  same("the sort's preview count", (await form().locator(".preview-step-preview .preview-step-count").allTextContents()).map((t) => t.trim()), ["25 rows (the first ones)"]);
  if (!(await finishForm())) throw new Error(`refused: ${(await form().locator(".inspector-error").allTextContents()).join(" | ")}`);
  await node("Sort").dispatchEvent("click");
  // The inspector fills the field once the node's settings came (later under load).
  const depthField = () => setting("Глубина буфера данных").locator("input").first();
  await untilOrError(async () => (await setting("Глубина буфера данных").count()) > 0 && (await depthField().inputValue()) !== "");
  const depth = await depthField().inputValue();
  if (depth !== "12") throw new Error(`the depth kept: ${depth}`);

  at = "the row filter's editor: Amount > 15, its preview cut by the scan limit";
  await openEditor("Row Filter");
  await untilOrError(async () => (await form().locator(".wizard-conditions").count()) > 0, RunMs);
  await form().getByRole("button", { name: "Add a condition" }).click();
  await form().getByRole("combobox", { name: "Column 1" }).selectOption({ label: "Amount" });
  await form().getByRole("combobox", { name: "Relation 1" }).selectOption({ label: ">" });
  await form().getByRole("textbox", { name: "Value 1" }).fill("15");
  await stepTo("Preview");
  await form().getByRole("button", { name: "Show the rows that pass" }).click();
  await untilOrError(
    async () => (await form().locator(".filterdata-rows tbody tr").count()) > 0 || (await form().locator(".filterdata-error").count()) > 0,
    RunMs,
  );
  if ((await form().locator(".filterdata-error").count()) > 0) throw new Error(`the preview: ${await form().locator(".filterdata-error").textContent()}`);
  const limit = ((await form().locator(".filterdata-limit").textContent().catch(() => "")) ?? "").trim();
  if (limit !== Limit) throw new Error(`the scan limit's message: ${JSON.stringify(limit)}`);
  const previewIds = (await form().locator(".filterdata-rows tbody tr").evaluateAll((rows) => rows.map((r) => r.querySelector("td")?.textContent ?? ""))).map((t) => t.trim());
  same("the preview's rows", previewIds, Filtered.slice(0, 5));
  const headers = (await form().locator(".filterdata-rows thead th").allTextContents()).map((t) => t.trim());
  same("the preview's columns", headers, ["Id", "Region", "Amount"]);
  same("the preview's count", (await form().locator(".preview-step-preview .preview-step-count").allTextContents()).map((t) => t.trim()), ["5 rows pass"]);
  if (!(await finishForm())) throw new Error(`refused: ${(await form().locator(".inspector-error").allTextContents()).join(" | ")}`);

  at = "a Grouping fed by the filtered rows: Region a dimension, Amount summed and counted, the ids listed";
  await add("Transformation", "Grouping", 4);
  await link("Row Filter", "DataSource", "Grouping", "DataSource");
  await openEditor("Grouping");
  await untilOrError(async () => (await form().locator(".group-columns tbody tr").count()) === 3, RunMs);
  await form().getByRole("combobox", { name: "Use Region" }).selectOption({ label: "Dimension" });
  await form().getByRole("combobox", { name: "Use Amount" }).selectOption({ label: "Fact" });
  await form().getByRole("combobox", { name: "Use Id" }).selectOption({ label: "Fact" });
  for (const [column, caption] of [
    ["Amount", "Sum"],
    ["Amount", "Count"],
    ["Id", "List"],
  ]) {
    const box = form().locator(`.group-columns tr[data-column="${column}"] label.bp6-checkbox`, { hasText: new RegExp(`^${caption}$`) });
    await box.click();
    await waitUntil(async () => box.locator("input").isChecked());
  }
  if (!(await finishForm())) throw new Error(`refused: ${(await form().locator(".inspector-error").allTextContents()).join(" | ")}`);

  at = "a run browsed: the sorted rows, both outputs of the row filter, the groups of the filtered rows";
  const message = await run();
  if (message) throw new Error(`the run failed: ${message}`);
  same("Sort", await ids("Sort", null, Sorted.length), Sorted);
  same("Filtered", await ids("Row Filter", "DataSource", Filtered.length, true), Filtered);
  same("Filtered Out", await ids("Row Filter", "DataSourceElse", FilteredOut.length), FilteredOut);
  await checkGroups("the groups");

  at = "the package saved and opened again: the editors show their settings, a run the same rows";
  const file = join(work, "sort_filter.tvp");
  await page.evaluate((name) => {
    external.Dialogs.SaveDialogAsync = async () => name;
  }, file);
  await page.locator(".nav-package").last().click();
  await page.getByRole("button", { name: "Save as…" }).first().click();
  await waitUntil(async () => existsSync(file));
  await page.goto("about:blank");
  await page.goto(`${new URL(address).origin}/index.html#packages/${encodeURI(file)}/%F0%9F%AF%B1/workflow`);
  await untilOrError(async () => (await nodes().count()) === 4 && (await page.locator(".react-flow__edge").count()) === 3);
  await openEditor("Sort");
  await untilOrError(async () => (await form().getByRole("combobox", { name: "Column 2" }).inputValue().catch(() => "")) === "Amount", RunMs);
  const keys = [
    await form().getByRole("combobox", { name: "Column 1" }).inputValue(),
    await form().getByRole("combobox", { name: "Direction 1" }).inputValue(),
    await form().getByRole("combobox", { name: "Direction 2" }).inputValue(),
  ];
  same("the keys kept (column 1, directions)", keys, ["Region", "0", "1"]);
  await form().getByRole("button", { name: "Cancel", exact: true }).click();
  await openEditor("Row Filter");
  await untilOrError(async () => (await form().getByRole("textbox", { name: "Value 1" }).inputValue().catch(() => "")) === "15", RunMs);
  await form().getByRole("button", { name: "Cancel", exact: true }).click();
  const again = await run();
  if (again) throw new Error(`the run failed: ${again}`);
  same("Filtered after the reopen", await ids("Row Filter", "DataSource", Filtered.length, true), Filtered);
  await checkGroups("the groups after the reopen");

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
console.log(`sort_filter_e2e: ${failures.length === 0 ? "passed" : "failed"}`);
process.exit(failures.length === 0 ? 0 : 1);
