// The Row Filter's conditions run end to end, headless: the program's test build driven by
// Debian's Chromium through playwright-core. A ";" file (Id, Region, Amount, Day; the days
// written relative to today) comes in through a Text File import set in its editor and feeds
// "Row Filter", whose editor takes three conditions joined AND/OR:
//
//   Region listed (North, East)  OR  Day last 3 days from current date  AND  Amount > 6
//
// which the filter reads as Region in the list OR (the last 3 days AND Amount > 6): the run
// gives "Filtered" rows 1, 3, 5 and 6 (row 5 passes by its region alone though its amount is 3,
// row 4 is of the period but its amount is 5) and "Filtered Out" rows 2 and 4; the editor shows
// the period as "last 3 days from current date"; the package saved and opened again keeps the
// three conditions and runs to the same rows.
//
//   node desktop/testing/row_filter_conditions_e2e.mjs [program]
//
// A failed step leaves a screenshot in build/test/row_filter_conditions_e2e/. Skipped (exit 0)
// without the program, the browser or the web client's node_modules.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { editorSteps, findTools, finish, launchChromium, openPage, root, startAddress, startProgram, testProgram, waitUntil as pollUntil, workbenchSteps } from "./browser_harness.mjs";

const screens = join(root, "build", "test", "row_filter_conditions_e2e");
const StepMs = 20000;
const RunMs = 60000;

const program = process.argv[2] ?? process.env.TAVRELO_TEST_PROGRAM ?? testProgram;
const browserPath = findTools(program, {
  missing: (reason) => {
    console.log(`row_filter_conditions_e2e: skipped: ${reason}`);
    process.exit(0);
  },
});

// A day before today as the file writes it (yyyy-mm-dd, the local calendar).
function daysAgo(n) {
  const d = new Date();
  d.setHours(12, 0, 0, 0);
  d.setDate(d.getDate() - n);
  const two = (v) => String(v).padStart(2, "0");
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}
const fileText = [
  "Id;Region;Amount;Day",
  `1;North;10;${daysAgo(1)}`,
  `2;South;30;${daysAgo(40)}`,
  `3;East;25;${daysAgo(0)}`,
  `4;West;5;${daysAgo(1)}`,
  `5;North;3;${daysAgo(60)}`,
  `6;South;20;${daysAgo(2)}`,
].join("\r\n");
const Filtered = ["1", "3", "5", "6"];
const FilteredOut = ["2", "4"];

let page = null;
const waitUntil = (test, ms = StepMs) => pollUntil(test, ms);
const { nodes, takeErrors, untilOrError, newWorkflow, add, handle, linkHandles, run: runFor, saveAs, reopen, edges } = workbenchSteps(() => page, StepMs);
const { form, importTextFile, openEditor, finishForm: finishWith } = editorSteps(() => page, StepMs);
const node = (caption) => nodes().filter({ hasText: new RegExp(`^${caption}`) }).first();
const run = () => runFor(RunMs);
const finishForm = () => finishWith(takeErrors);
const openFilter = async () => {
  await openEditor(node("Row Filter"), untilOrError, RunMs);
  await untilOrError(async () => (await form().locator(".wizard-conditions").count()) > 0, RunMs);
};

// The "Id" of the rows of the node's output port, exactly count of them.
async function ids(port, count) {
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await node("Row Filter").dispatchEvent("click");
  await untilOrError(async () => (await page.getByRole("button", { name: "Show output" }).count()) > 0);
  const ports = page.getByRole("combobox", { name: "Output port" });
  if ((await ports.count()) > 0) await ports.selectOption(port);
  await page.getByRole("button", { name: "Show output" }).click();
  const grid = page.locator(".table-browser").last();
  await grid.waitFor();
  const idHeader = grid.locator(".ag-header-cell", { has: page.locator(".ag-header-cell-text", { hasText: /^Id$/ }) }).first();
  await idHeader.waitFor();
  const colId = await idHeader.getAttribute("col-id");
  const texts = [];
  for (let r = 0; r < count; ++r) {
    const cell = grid.locator(`.ag-row[row-index="${r}"] [col-id="${colId}"]`).first();
    let text = "";
    await waitUntil(async () => {
      text = ((await cell.textContent({ timeout: 500 }).catch(() => "")) ?? "").trim();
      return text !== "";
    }).catch(() => undefined);
    texts.push(text);
  }
  await page.waitForTimeout(300);
  if ((await grid.locator(`.ag-row[row-index="${count}"]`).count()) !== 0) texts.push("(more rows)");
  await page.locator(".table-panel").getByRole("button", { name: "Close" }).click();
  return texts;
}
async function checkRows(when) {
  const message = await run();
  if (message) throw new Error(`the run ${when} failed: ${message}`);
  const got = await ids("DataSource", Filtered.length);
  if (got.join(",") !== Filtered.join(",")) throw new Error(`Filtered ${when}: ${got.join(",")}`);
  const out = await ids("DataSourceElse", FilteredOut.length);
  if (out.join(",") !== FilteredOut.join(",")) throw new Error(`Filtered Out ${when}: ${out.join(",")}`);
}
// The three conditions as the editor shows them: join, column, relation and the value's text.
async function shownConditions() {
  const f = form();
  const shown = [];
  for (let n = 1; n <= 3; ++n) {
    const selected = async (name) => ((await f.getByRole("combobox", { name: `${name} ${n}`, exact: true }).locator("option:checked").textContent().catch(() => "")) ?? "").trim();
    shown.push([n > 1 ? await selected("Join") : "", await selected("Column"), await selected("Relation")].join(" "));
  }
  shown.push(((await f.getByRole("textbox", { name: "Values (one per line) 1" }).inputValue().catch(() => "")) ?? "").split("\n").join("|"));
  shown.push(((await f.getByRole("textbox", { name: "Value 3" }).inputValue().catch(() => "")) ?? "").trim());
  return shown;
}
const WantedConditions = [" Region listed", "OR Day last", "AND Amount >", "North|East", "6"];

const failures = [];
let runProgram = null;
let browser = null;
let at = "start";
try {
  runProgram = startProgram(program, "row_filter_conditions_e2e");
  const address = await startAddress(runProgram);
  browser = await launchChromium(browserPath);
  const opened = await openPage(browser, address, { width: 1600, height: 1000 }, StepMs);
  page = opened.page;
  const pageErrors = opened.pageErrors;
  const work = runProgram.work;

  at = "a Text File import feeding the Row Filter";
  await newWorkflow();
  await add("Import", "Text File", 1);
  const csv = join(work, "days.csv");
  writeFileSync(csv, fileText, "utf8");
  await importTextFile(csv, 4, () => openEditor(node("Text File"), untilOrError, RunMs), finishForm, untilOrError);
  await add("Transformation", "Row Filter", 2);
  await linkHandles(handle(node("Text File"), "source", "DataSet"), handle(node("Row Filter"), "target", "DataSource"));
  const sources = await run();
  if (sources) throw new Error(`the import's run failed: ${sources}`);

  at = "the editor takes Region listed OR Day last 3 days AND Amount > 6";
  await openFilter();
  const f = form();
  await f.getByRole("button", { name: "Add a condition" }).click();
  await f.getByRole("combobox", { name: "Column 1" }).selectOption({ label: "Region" });
  await f.getByRole("combobox", { name: "Relation 1" }).selectOption({ label: "listed" });
  await f.getByRole("textbox", { name: "Values (one per line) 1" }).fill("North\nEast");
  await f.getByRole("button", { name: "Add a condition" }).click();
  await f.getByRole("combobox", { name: "Join 2" }).selectOption({ label: "OR" });
  await f.getByRole("combobox", { name: "Column 2" }).selectOption({ label: "Day" });
  const dayRelations = await f.getByRole("combobox", { name: "Relation 2" }).locator("option").allTextContents();
  if (!dayRelations.includes("last")) throw new Error(`the relations of Day (not a date?): ${dayRelations.join(", ")}`);
  await f.getByRole("combobox", { name: "Relation 2" }).selectOption({ label: "last" });
  await f.getByRole("combobox", { name: "Unit 2" }).selectOption({ label: "Day" });
  const count = f.getByRole("spinbutton", { name: "Count 2" });
  await count.fill("3");
  await count.blur();
  await f.getByRole("combobox", { name: "Base date 2" }).selectOption({ label: "Current date" });
  await f.locator(".condition-text", { hasText: "last 3 days from current date" }).waitFor();
  await f.getByRole("button", { name: "Add a condition" }).click();
  await f.getByRole("combobox", { name: "Join 3" }).selectOption({ label: "AND" });
  await f.getByRole("combobox", { name: "Column 3" }).selectOption({ label: "Amount" });
  await f.getByRole("combobox", { name: "Relation 3" }).selectOption({ label: ">" });
  await f.getByRole("textbox", { name: "Value 3" }).fill("6");
  await finishForm();

  at = "the run: Region in the list OR (the period AND Amount > 6)";
  await checkRows("after the editor");

  at = "the package saved and opened again: the three conditions kept, the same rows";
  const file = join(work, "row_filter_conditions.tvp");
  await saveAs(file);
  await reopen(address, file);
  await untilOrError(async () => (await nodes().count()) === 2 && (await edges().count()) === 1);
  await openFilter();
  await untilOrError(async () => (await form().getByRole("combobox", { name: "Column 3" }).count()) === 1, RunMs);
  const kept = await shownConditions();
  if (JSON.stringify(kept) !== JSON.stringify(WantedConditions)) throw new Error(`the conditions kept: ${JSON.stringify(kept)}`);
  await form().locator(".condition-text", { hasText: "last 3 days from current date" }).waitFor();
  await form().getByRole("button", { name: "Cancel", exact: true }).click();
  await checkRows("after the reopen");

  if (pageErrors.length) throw new Error(`page errors: ${pageErrors.join("; ")}`);
} catch (e) {
  failures.push(`${at}: ${e?.message ?? e}`);
  if (page) {
    mkdirSync(screens, { recursive: true });
    await page.screenshot({ path: join(screens, "failure.png"), fullPage: true }).catch(() => undefined);
  }
} finally {
  if (runProgram) await finish(browser, runProgram);
  else if (browser) await browser.close();
}

for (const f of failures) console.log(`FAILED: ${f}`);
console.log(`row_filter_conditions_e2e: ${failures.length === 0 ? "passed" : "failed"}`);
process.exit(failures.length === 0 ? 0 : 1);
