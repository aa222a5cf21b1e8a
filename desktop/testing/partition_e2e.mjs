// End to end of the partition node, headless: the program's test build driven by Debian's
// Chromium through playwright-core. A Text File import of a ";" file of 100 rows (read as the
// import's editor suggests) feeds "Partitioning" from the palette's Preprocessing group; in the
// node's editor the training set is set to 70 % and the test set to 30 %; a run publishes the
// training rows (70), the test rows (30) and the common table (100 rows, the training rows then
// the test rows, "IsTestSet" false on the first 70 and true on the last 30), each browsed. The
// package saved, opened again by its address and run again gives the same rows (the node's
// seed is stored). Then the editor's method set to "Stratified" and its "Strata" step marking
// the column "Kind" (four kinds of 25 rows each): a run keeps every kind's share in the training
// set (17 or 18 of its 25 rows) and puts the 30 rows left in the test set. A failed step leaves
// a screenshot in build/test/partition_e2e/. Last the method set to "Biased sampling": its
// "Factors" step lists the four kinds with their 25 rows each, "b" given the factor 2.0 is
// shown again when the editor is opened again, and the run draws b's training rows twice over
// and every other kind's as before (a step that lists no values fails the walk).
//
//   node desktop/testing/partition_e2e.mjs [program]
//     program   the test build (default: $TAVRELO_TEST_PROGRAM, else build/test/desktop/tavrelo_test_program)
//   TAVRELO_CHROMIUM   the browser (default: chromium on PATH)
//
// Skipped (exit 0, a line "skipped: ...") without the program, the browser or the web client's
// node_modules.
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { findTools, finish, launchChromium, openPage, paletteItem, root, startAddress, factorsStepShown, scrolledGridRows, startProgram, testProgram, waitUntil as pollUntil, workbenchSteps } from "./browser_harness.mjs";

const screens = join(root, "build", "test", "partition_e2e");
const StepMs = 15000;
const RunMs = 60000;
const TotalMs = 300000;
const Rows = 100;

const program = process.argv[2] ?? process.env.TAVRELO_TEST_PROGRAM ?? testProgram;
const browserPath = findTools(program, {
  missing: (reason) => {
    console.log(`partition_e2e: skipped: ${reason}`);
    process.exit(0);
  },
});

let page = null;
const waitUntil = (test, ms = StepMs) => pollUntil(test, ms);
const { errorBox, nodes, takeErrors, untilOrError, newWorkflow, add } = workbenchSteps(() => page, StepMs);
const node = (caption) => nodes().filter({ hasText: caption }).first();
const form = () => page.locator(".wizard-form").last();
const formValue = async (caption) => {
  const row = form().locator("tr", { has: page.locator("th", { hasText: new RegExp(`^${caption}$`) }) });
  return (await row.count()) > 0 ? row.locator("input").first().inputValue() : null;
};
const runButton = () => page.getByRole("button", { name: "Run", exact: true });
const handle = (n, kind, port) => n.locator(`.react-flow__handle.${kind}[title="${port}"]`);

async function openEditor(caption) {
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await node(caption).dblclick();
  await untilOrError(async () => (await form().locator(".bp6-dialog-header").count()) > 0);
}
const activeStep = async () => ((await form().locator(".bp6-dialog-step-container.bp6-active .bp6-dialog-step-title").first().textContent()) ?? "").trim();
async function stepTo(title) {
  for (let i = 0; i < 10 && (await activeStep()) !== title; ++i) await form().getByRole("button", { name: "Next", exact: true }).click();
  if ((await activeStep()) !== title) throw new Error(`no step "${title}" (at "${await activeStep()}")`);
}
async function finishForm() {
  for (let i = 0; i < 10 && (await form().getByRole("button", { name: "Finish", exact: true }).count()) === 0; ++i)
    await form().getByRole("button", { name: "Next", exact: true }).click();
  await form().getByRole("button", { name: "Finish", exact: true }).click();
  await untilOrError(async () => (await page.locator(".wizard-form").count()) === 0);
}
// Runs the workflow: "" when it ends without an error, else the errors shown.
async function run() {
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await runButton().click();
  await waitUntil(
    async () => (await errorBox().count()) > 0 || ((await runButton().isEnabled()) && (await page.locator(".run-progress").count()) === 0),
    RunMs,
  );
  await page.waitForTimeout(300);
  return (await takeErrors()).join(" | ");
}

// Every row of the partition node's output port as the table browser shows it: the text of its
// column "Id" and, when asked, that of the column headed header. The grid draws only the
// rows in view: it is scrolled down until the last row has been drawn.
async function browse(port, header = null) {
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await node("Partitioning").dispatchEvent("click");
  const ports = page.getByRole("combobox", { name: "Output port" });
  await untilOrError(async () => (await ports.count()) > 0);
  await ports.selectOption(port);
  const panel = page.locator(".table-panel");
  if ((await panel.count()) > 0) await panel.getByRole("button", { name: "Close" }).click();
  await page.getByRole("button", { name: "Show output" }).click();
  const grid = page.locator(".table-browser").last();
  await grid.waitFor();
  await page.waitForTimeout(500);
  // The columns by their headers (the common output's generated column comes first).
  const columnOf = async (text) => {
    const cell = grid.locator(".ag-header-cell", { has: page.locator(".ag-header-cell-text", { hasText: new RegExp(`^(?:${text})$`) }) }).first();
    await cell.waitFor();
    return cell.getAttribute("col-id");
  };
  const idColumn = await columnOf("Id");
  const column = header ? await columnOf(header) : null;
  // The first block's rows drawn (an empty output draws none).
  await waitUntil(async () => (await grid.locator(`.ag-row[row-index="0"] [col-id="${idColumn}"]`).count()) > 0, 3000).catch(() => undefined);
  const rows = await scrolledGridRows(page, grid, [idColumn, column], port);
  await panel.getByRole("button", { name: "Close" }).click();
  return rows;
}

// The Factors step of the open editor, as factorsStepShown reads it.
const factorsShown = () => factorsStepShown(form(), untilOrError, RunMs);
// Per value of the factors step: its text, its rows and its factor.
const factorRows = (table) =>
  table.locator("tbody tr").evaluateAll((rows) => rows.map((r) => [...r.querySelectorAll("td")].map((td) => td.querySelector("input")?.value ?? (td.textContent ?? "").trim())));

const failures = [];
let runProgram = null;
let browser = null;
let at = "start";
const timer = setTimeout(() => {
  console.log("partition_e2e: timed out");
  runProgram?.child.kill("SIGKILL");
  process.exit(1);
}, TotalMs);
try {
  runProgram = startProgram(program, "partition_e2e");
  const address = await startAddress(runProgram);
  browser = await launchChromium(browserPath);
  const opened = await openPage(browser, address, { width: 1400, height: 900 }, StepMs);
  page = opened.page;
  const pageErrors = opened.pageErrors;
  const work = runProgram.work;

  at = "the palette's Preprocessing group offers Partitioning";
  await newWorkflow();
  await paletteItem(page, "Partitioning", "Preprocessing").waitFor();

  at = "a Text File import of 100 rows, read as its editor suggests";
  const csv = join(work, "customers.csv");
  const Kinds = ["a", "b", "c", "d"];
  let text = "Id;Name;Kind\r\n";
  for (let i = 1; i <= Rows; ++i) text += `${i};name ${i};${Kinds[i % 4]}\r\n`;
  writeFileSync(csv, text);
  await add("Import", "Text File", 1);
  await page.evaluate((name) => {
    external.Dialogs.OpenDialogAsync = async () => name;
  }, csv);
  await openEditor("Text File");
  await form().locator("tr", { has: page.locator("th", { hasText: /^Имя файла$/ }) }).getByRole("button", { name: "Pick" }).click();
  await stepTo("Format");
  await form().getByRole("button", { name: "Suggest the format from the file" }).click();
  await untilOrError(async () => (await formValue("Символ разделителя столбцов")) === ";");
  await stepTo("Columns");
  await form().getByRole("button", { name: "Suggest the columns from the file" }).click();
  await untilOrError(async () => (await form().locator(".files-columns tbody tr").count()) === 3);
  await finishForm();

  at = "Partitioning from the palette fed by the import";
  await add("Preprocessing", "Partitioning", 2);
  await handle(node("Text File"), "source", "DataSet").dragTo(handle(node("Partitioning"), "target", "DataSource"));
  await untilOrError(async () => (await page.locator(".react-flow__edge").count()) === 1);

  at = "70 % training and 30 % test in the partition's editor";
  await openEditor("Partitioning");
  await untilOrError(async () => (await form().getByLabel("Training set Size", { exact: true }).count()) > 0);
  for (const [set, value] of [
    ["Training set", "70"],
    ["Test set", "30"],
  ]) {
    const field = form().getByLabel(`${set} Size`, { exact: true });
    await form().getByLabel(`${set} Given as`, { exact: true }).selectOption({ label: "Percentage of the rows" });
    await field.fill(value);
    await field.blur();
    await waitUntil(async () => (await field.inputValue()) === value);
  }
  await finishForm();
  // Opened again, the editor shows what the node keeps, and the rows the sets take.
  await openEditor("Partitioning");
  await untilOrError(async () => (await form().getByLabel("Training set Size", { exact: true }).inputValue()) === "70");
  if ((await form().getByLabel("Test set Size", { exact: true }).inputValue()) !== "30") throw new Error("the test set's size was not kept");
  await untilOrError(async () => (await form().locator(".partition-rows").allTextContents()).join(",") === "70,30,0");
  await form().getByRole("button", { name: "Cancel", exact: true }).click();
  await untilOrError(async () => (await page.locator(".wizard-form").count()) === 0);

  at = "the run and its three outputs browsed";
  const ran = await run();
  if (ran) throw new Error(`the run failed: ${ran}`);
  await page.locator(".wf-node.state-done", { hasText: "Partitioning" }).first().waitFor();
  const teach = await browse("OutDataSetTeach");
  const test = await browse("OutDataSetTest");
  const common = await browse("OutDataSetCommon", "IsTestSet|Test set");
  if (teach.length !== 70 || test.length !== 30 || common.length !== Rows)
    throw new Error(`rows: training ${teach.length}, test ${test.length}, common ${common.length}`);
  const ids = (rows) => rows.map(([id]) => id);
  if (ids(common).join(",") !== [...ids(teach), ...ids(test)].join(",")) throw new Error("the common output is not the training rows, then the test rows");
  const all = [...ids(teach), ...ids(test)].map(Number).sort((a, b) => a - b);
  if (all.some((id, i) => id !== i + 1)) throw new Error(`the sets do not hold every row once: ${all.join(",")}`);
  const flags = common.map(([, flag]) => flag.toLowerCase());
  if (flags.slice(0, 70).some((f) => f !== "false") || flags.slice(70).some((f) => f !== "true"))
    throw new Error(`IsTestSet: ${flags.join(",")}`);
  console.log(`  the test rows: ${ids(test).join(",")}`);

  at = "the package saved, opened again by its address and run again gives the same rows";
  const file = join(work, "partition_e2e.tvp");
  await page.evaluate((name) => {
    external.Dialogs.SaveDialogAsync = async () => name;
  }, file);
  await page.locator(".nav-package").last().click();
  await page.getByRole("button", { name: "Save as…" }).first().click();
  await waitUntil(async () => existsSync(file));
  await page.goto("about:blank");
  await page.goto(`${new URL(address).origin}/index.html#packages/${encodeURI(file)}/%F0%9F%AF%B1/workflow`);
  await untilOrError(async () => (await nodes().count()) === 2 && (await page.locator(".react-flow__edge").count()) === 1);
  const again = await run();
  if (again) throw new Error(`the run failed: ${again}`);
  await page.locator(".wf-node.state-done", { hasText: "Partitioning" }).first().waitFor();
  const teachAgain = await browse("OutDataSetTeach");
  const testAgain = await browse("OutDataSetTest");
  if (ids(teachAgain).join(",") !== ids(teach).join(",") || ids(testAgain).join(",") !== ids(test).join(","))
    throw new Error(`other rows: test ${ids(testAgain).join(",")}`);

  at = "a stratified partition by the column marked in the editor's strata step";
  await openEditor("Partitioning");
  await untilOrError(async () => (await form().getByLabel("Sampling method", { exact: true }).count()) > 0);
  await form().getByLabel("Sampling method", { exact: true }).selectOption({ label: "Stratified" });
  await untilOrError(async () => (await form().getByText("Every stratum keeps a row").count()) > 0);
  await stepTo("Strata");
  const kind = form().getByLabel("Defines the strata Kind", { exact: true });
  await untilOrError(async () => (await kind.count()) > 0);
  await kind.check({ force: true });
  await finishForm();
  const stratified = await run();
  if (stratified) throw new Error(`the run failed: ${stratified}`);
  await page.locator(".wf-node.state-done", { hasText: "Partitioning" }).first().waitFor();
  const teachKinds = await browse("OutDataSetTeach", "Kind");
  const testKinds = await browse("OutDataSetTest", "Kind");
  if (teachKinds.length !== 70 || testKinds.length !== 30) throw new Error(`rows: training ${teachKinds.length}, test ${testKinds.length}`);
  const shares = Kinds.map((k) => teachKinds.filter(([, v]) => v === k).length);
  if (shares.some((n) => n < 17 || n > 18)) throw new Error(`the kinds' shares of the training set: ${shares.join(",")}`);
  const both = [...ids(teachKinds), ...ids(testKinds)].map(Number).sort((a, b) => a - b);
  if (both.some((id, i) => id !== i + 1)) throw new Error(`the sets do not hold every row once: ${both.join(",")}`);
  console.log(`  the kinds' shares of the training set: ${shares.join(",")}`);

  at = "the biased method's factors in the partition's editor: each kind with its rows, b given 2.0 and kept";
  await openEditor("Partitioning");
  await untilOrError(async () => (await form().getByLabel("Sampling method", { exact: true }).count()) > 0);
  await form().getByLabel("Sampling method", { exact: true }).selectOption({ label: "Biased sampling" });
  await stepTo("Factors");
  const factors = await factorsShown();
  if (!factors.table) throw new Error(`the Factors step lists no values of Kind with their factors: ${factors.why}`);
  {
    const listed = await factorRows(factors.table);
    const wantedKinds = Kinds.map((k) => [k, String(Rows / 4), "1"]);
    if (JSON.stringify(listed) !== JSON.stringify(wantedKinds)) throw new Error(`the factors step lists ${JSON.stringify(listed)}, wanted ${JSON.stringify(wantedKinds)}`);
    const b = form().getByRole("textbox", { name: "Factor b", exact: true });
    await b.fill("2");
    await b.blur();
    await finishForm();
    await openEditor("Partitioning");
    await untilOrError(async () => (await form().getByLabel("Sampling method", { exact: true }).count()) > 0);
    await stepTo("Factors");
    const again = await factorsShown();
    if (!again.table) throw new Error(`the factors step lists no values once the editor is opened again: ${again.why}`);
    const kept = await factorRows(again.table);
    if (JSON.stringify(kept.map((r) => r[2])) !== JSON.stringify(["1", "2", "1", "1"])) throw new Error(`the factors kept: ${JSON.stringify(kept)}`);
    await form().getByRole("button", { name: "Cancel", exact: true }).click();
    await untilOrError(async () => (await page.locator(".wizard-form").count()) === 0);
    const biased = await run();
    if (biased) throw new Error(`the biased run failed: ${biased}`);
    await page.locator(".wf-node.state-done", { hasText: "Partitioning" }).first().waitFor();
    // b's training rows drawn twice over, the other kinds' as the stratified partition drew them.
    const biasedKinds = await browse("OutDataSetTeach", "Kind");
    const biasedShares = Kinds.map((k) => biasedKinds.filter(([, v]) => v === k).length);
    console.log(`  the kinds' rows of the biased training set: ${biasedShares.join(",")}`);
    const wantedShares = shares.map((n, i) => (Kinds[i] === "b" ? 2 * n : n));
    if (biasedShares.join(",") !== wantedShares.join(",")) throw new Error(`the kinds' rows of the biased training set: ${biasedShares.join(",")}, wanted ${wantedShares.join(",")}`);
  }

  if (pageErrors.length) throw new Error(`page errors: ${pageErrors.join("; ")}`);
} catch (e) {
  failures.push(`${at}: ${e?.message ?? e}`);
  if (page) {
    mkdirSync(screens, { recursive: true });
    await page.screenshot({ path: join(screens, "failure.png"), fullPage: true }).catch(() => undefined);
  }
} finally {
  clearTimeout(timer);
  if (runProgram) await finish(browser, runProgram).catch(() => undefined);
}
console.log(`partition_e2e: ${failures.length === 0 ? "passed" : `failed: ${failures.join("; ")}`}`);
process.exit(failures.length === 0 ? 0 : 1);
