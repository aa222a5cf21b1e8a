// The grouping, sampling and lag nodes set in their own editors, headless: the program's test
// build driven by Debian's Chromium through playwright-core. A ";" file of 20 rows (City,
// Amount, Id) is imported by a Text File import set in its editor, and feeds:
//
//   Grouping, its editor making City a dimension and Amount a fact with Sum, Count and List
//   (sorted, largest first), the groups sorted in its settings step: one row per city in the
//   cities' order, the sums, counts and lists of the file;
//   a second fact (Id, given the caption "Row number" in the import's Columns step) without a
//   function fails the run with the node's text naming the column by its caption, and the
//   editor opened again shows the column as the fact it was made;
//   Sampling, its editor set to a random 10 % with its own seed: the node's live count shows
//   2 of the 20 rows (an absolute 5 rows 25 %), and the output has 2 of the file's rows; the
//   editor opened again, its size and seed changed and counted, then cancelled: the node keeps
//   its 10 % and its seed;
//   Lag, its editor giving Amount a history and a forecast of 1 row and deleting the added
//   incomplete rows: the output's first row is (City, null, 5, 10, Id);
//
// then the package saved, opened again by its address and run again: every output shows the
// same rows as before. Then the sampling's editor set to the biased method over the whole table
// with City the biased column, its Factors step listing the three cities with their rows and
// Oslo given the factor 2.0: the run gives Oslo's 7 rows twice over (14 rows drawn from them)
// and every Rome and Kyiv row once; the package saved and opened again shows Oslo's factor in
// the step and runs to the same counts. With the sample's output left open, Oslo's factor made
// 3: the run gives 21 Oslo rows and the open view shows them. At 50 % the biased draw works on
// the stratified half (Kyiv 3, Oslo 4, Rome 3 rows) and Kyiv given 0.5: 12 Oslo rows from its 4,
// 2 distinct Kyiv rows, Rome's 3; Kyiv's factor -1 then keeps none of Kyiv's rows. A second
// import of 600 codes feeds a second biased sampling: its Factors step shows the codes in pages
// of 500, and a factor 3 typed on the second page gives that code 3 rows of the 602. Last the
// biased and the stratified method without a column marked fail the run with "No fields have
// been selected that define the stratum.". A step that lists no values of City with their
// factors fails the walk.
//
//   node desktop/testing/group_sample_e2e.mjs [program]
//
// A failed step leaves a screenshot in build/test/group_sample_e2e/. Skipped (exit 0) without
// the program, the browser or the web client's node_modules.
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { editorSteps, findTools, finish, launchChromium, openPage, root, startAddress, factorsStepShown, scrolledGridRows, startProgram, testProgram, waitUntil as pollUntil, workbenchSteps } from "./browser_harness.mjs";

const screens = join(root, "build", "test", "group_sample_e2e");
const StepMs = 20000;
const RunMs = 60000;

const program = process.argv[2] ?? process.env.TAVRELO_TEST_PROGRAM ?? testProgram;
const browserPath = findTools(program, {
  missing: (reason) => {
    console.log(`group_sample_e2e: skipped: ${reason}`);
    process.exit(0);
  },
});

// The file's rows: City cycles through three cities, Amount is 5 × Id.
const Cities = ["Oslo", "Rome", "Kyiv"];
const Rows = Array.from({ length: 20 }, (_, i) => ({ city: Cities[i % 3], amount: 5 * (i + 1), id: i + 1 }));
const csvText = `City;Amount;Id\r\n${Rows.map((r) => `${r.city};${r.amount};${r.id}`).join("\r\n")}\r\n`;
// The caption the import gives the Id column: the grouping names the column by it.
const IdCaption = "Row number";

// What the grouping gives: a row per city in the cities' order, with the Sum, Count and List
// (the distinct amounts joined by ",", largest first) of its amounts.
const expectedGroups = [...Cities].sort().map((city) => {
  const amounts = Rows.filter((r) => r.city === city).map((r) => r.amount);
  return { city, sum: amounts.reduce((a, b) => a + b, 0), count: amounts.length, list: [...amounts].sort((a, b) => b - a).join(",") };
});

let page = null;
const waitUntil = (test, ms = StepMs) => pollUntil(test, ms);
const { errorBox, nodes, takeErrors, untilOrError, newWorkflow, add, linkHandles } = workbenchSteps(() => page, StepMs);
const node = (caption) => nodes().filter({ hasText: new RegExp(`^${caption}`) }).first();
// A node by its caption's start (the first such), or the node's locator itself.
const nodeOf = (caption) => (typeof caption === "string" ? node(caption) : caption);
const { importTextFile } = editorSteps(() => page, StepMs);
const form = () => page.locator(".wizard-form").last();
const formRow = (caption) => form().locator("tr", { has: page.locator("th", { hasText: new RegExp(`^${caption}$`) }) }).last();
const formValue = async (caption) => ((await formRow(caption).count()) > 0 ? formRow(caption).locator("input").first().inputValue() : null);
const runButton = () => page.getByRole("button", { name: "Run", exact: true });
const handle = (n, kind, port) => n.locator(`.react-flow__handle.${kind}[title="${port}"]`);

async function link(from, out, to, input) {
  await linkHandles(handle(node(from), "source", out), handle(node(to), "target", input));
}
// Opens a node's editor by a double-click.
async function openEditor(caption) {
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await nodeOf(caption).dblclick();
  await untilOrError(async () => (await form().locator(".bp6-dialog-header").count()) > 0, RunMs);
}
const activeStep = async () => ((await form().locator(".bp6-dialog-step-container.bp6-active .bp6-dialog-step-title").first().textContent()) ?? "").trim();
async function stepTo(title) {
  for (let i = 0; i < 10 && (await activeStep()) !== title; ++i) {
    const viewed = form().locator(".bp6-dialog-step-container.bp6-dialog-step-viewed", { hasText: title });
    if ((await viewed.count()) > 0) await viewed.first().locator(".bp6-dialog-step").click();
    else await form().getByRole("button", { name: "Next", exact: true }).click();
  }
  if ((await activeStep()) !== title) throw new Error(`no step "${title}" (at "${await activeStep()}")`);
}
async function finishForm() {
  for (let i = 0; i < 10 && (await form().getByRole("button", { name: "Finish", exact: true }).count()) === 0; ++i)
    await form().getByRole("button", { name: "Next", exact: true }).click();
  await form().getByRole("button", { name: "Finish", exact: true }).click();
  await waitUntil(async () => (await page.locator(".wizard-form").count()) === 0 || (await form().locator(".wizard-refused").count()) > 0);
  if ((await page.locator(".wizard-form").count()) > 0) {
    const texts = await form().locator(".inspector-error").allTextContents();
    throw new Error(`refused: ${texts.join(" | ")}`);
  }
  const texts = await takeErrors();
  if (texts.length) throw new Error(texts.join(" | "));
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
// The node's output in the table panel, its first row drawn; fresh: a panel already open is
// closed first, so that the browser reads the last run's rows.
async function showOutput(caption, fresh = false) {
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await nodeOf(caption).click();
  const panel = page.locator(".table-panel");
  if (fresh && (await panel.count()) > 0) await panel.getByRole("button", { name: "Close" }).click();
  await waitUntil(async () => {
    if ((await panel.count()) > 0) return true;
    const button = page.getByRole("button", { name: "Show output" });
    if (await button.isEnabled().catch(() => false)) await button.click({ timeout: 2000 }).catch(() => undefined);
    return (await panel.count()) > 0;
  });
  const grid = panel.locator(".table-browser").last();
  await grid.locator('.ag-row[row-index="0"]').first().waitFor();
  return { panel, grid };
}
// The cells of the first rows of a node's output ("" for a null), each row read once its
// first cell is drawn; rows past the output's end (not drawn within 3 s) are left out.
async function outputRows(caption, count, columns) {
  const { panel, grid } = await showOutput(caption);
  const rows = [];
  for (let r = 0; r < count; ++r) {
    const row = grid.locator(`.ag-row[row-index="${r}"]`).first();
    // A row the grid has not drawn yet gets a moment; one past the output's end never comes.
    if ((await row.count()) === 0) await row.waitFor({ timeout: 3000 }).catch(() => undefined);
    if ((await row.count()) === 0) break;
    const cell = (c) => row.locator(`[col-id="c${c}"]`).first();
    let texts = [];
    await waitUntil(async () => {
      texts = [];
      for (let c = 0; c < columns; ++c) texts.push(((await cell(c).textContent({ timeout: 500 }).catch(() => "")) ?? "").trim());
      return texts[0] !== "";
    }).catch(() => undefined);
    rows.push(texts);
  }
  await panel.getByRole("button", { name: "Close" }).click();
  return rows;
}
// Every row of a node's output as the table browser shows it (the texts of its first columns):
// the grid draws only the rows in view, so it is scrolled down until the last row is drawn.
async function allRows(caption, columns) {
  const { panel, grid } = await showOutput(caption, true);
  await page.waitForTimeout(300);
  const rows = await scrolledGridRows(page, grid, Array.from({ length: columns }, (_, c) => `c${c}`), typeof caption === "string" ? caption : "the output");
  await panel.getByRole("button", { name: "Close" }).click();
  return rows;
}
// The rows of each city in a sample (City, Amount, Id rows), the rows not of the file left out
// as "?".
function citiesOf(rows) {
  const counts = {};
  for (const r of rows) {
    const known = Rows.some((x) => x.city === r[0] && String(x.amount) === r[1] && String(x.id) === r[2]);
    const key = known ? r[0] : "?";
    counts[key] = (counts[key] ?? 0) + 1;
  }
  return counts;
}
const sameCounts = (a, b) => JSON.stringify(Object.entries(a).sort()) === JSON.stringify(Object.entries(b).sort());
// Cancels the open editor, its changes discarded when it asks.
async function cancelForm() {
  await form().getByRole("button", { name: "Cancel", exact: true }).click();
  const discard = page.locator(".wizard-discard").getByRole("button", { name: "Discard changes" });
  await waitUntil(async () => (await page.locator(".wizard-form").count()) === 0 || (await discard.count()) > 0);
  if ((await discard.count()) > 0) await discard.click();
  await waitUntil(async () => (await page.locator(".wizard-form").count()) === 0);
}
// The Factors step of the open sampling editor, as factorsStepShown reads it.
async function factorsShown() {
  await stepTo("Factors");
  return factorsStepShown(form(), untilOrError, RunMs);
}
// Types the factors (value → text) in the Factors step of the open sampling editor.
async function fillFactors(factors) {
  const { table, why } = await factorsShown();
  if (!table) throw new Error(`the Factors step lists no values: ${why}`);
  for (const [value, text] of Object.entries(factors)) {
    const field = form().getByRole("textbox", { name: `Factor ${value}`, exact: true });
    await field.fill(text);
    await field.blur();
  }
}
// Opens the sampling's editor, types the factors and finishes it.
async function setFactors(factors) {
  await openEditor("Sampling");
  await untilOrError(async () => (await formRow("Метод сэмплинга").count()) > 0, RunMs);
  await fillFactors(factors);
  await finishForm();
}
// A column's row in the grouping's editor.
const groupRow = (column) => form().locator(`.group-columns tr[data-column="${column}"]`);
async function checkFunction(column, caption) {
  const box = groupRow(column).locator("label.bp6-checkbox", { hasText: new RegExp(`^${caption}$`) });
  await box.click();
  await waitUntil(async () => box.locator("input").isChecked());
}

const failures = [];
let runProgram = null;
let browser = null;
let at = "start";
try {
  runProgram = startProgram(program, "group_sample_e2e");
  const address = await startAddress(runProgram);
  browser = await launchChromium(browserPath);
  const opened = await openPage(browser, address, { width: 1600, height: 1000 }, StepMs);
  page = opened.page;
  const pageErrors = opened.pageErrors;
  const work = runProgram.work;

  at = "a Text File import of the file set in its editor";
  await newWorkflow();
  await add("Import", "Text File", 1);
  const csv = join(work, "cities.csv");
  writeFileSync(csv, csvText, "utf8");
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
  // Id captioned apart from its name.
  const idCaption = form().getByRole("textbox", { name: "Caption 3", exact: true });
  if ((await form().getByRole("textbox", { name: "Name 3", exact: true }).inputValue()) !== "Id") throw new Error("the third column is not Id");
  await idCaption.fill(IdCaption);
  await idCaption.blur();
  await finishForm();

  at = "Grouping, Sampling and Lag fed by the import";
  await add("Transformation", "Grouping", 2);
  await add("Preprocessing", "Sampling", 3);
  await add("Transformation", "Lag", 4);
  for (const target of ["Grouping", "Sampling", "Lag"]) await link("Text File", "DataSet", target, "DataSource");

  at = "the grouping's editor: City a dimension, Amount a fact with Sum, Count and List";
  await openEditor("Grouping");
  await untilOrError(async () => (await form().locator(".group-columns tbody tr").count()) === 3, RunMs);
  await form().getByRole("combobox", { name: "Use City" }).selectOption({ label: "Dimension" });
  await form().getByRole("combobox", { name: "Use Amount" }).selectOption({ label: "Fact" });
  for (const f of ["Sum", "Count", "List"]) await checkFunction("Amount", f);
  await groupRow("Amount").getByRole("textbox", { name: "Separator Amount" }).waitFor();
  // The list sorted, largest first.
  await groupRow("Amount").locator("label.bp6-checkbox", { hasText: /^Sort the values$/ }).click();
  await groupRow("Amount").getByRole("combobox", { name: "Sort direction Amount" }).selectOption({ label: "Descending" });
  // The groups sorted by their city.
  await stepTo("Settings");
  const sorted = formRow("Сортировать результирующие данные");
  await sorted.locator("label").first().click();
  await waitUntil(async () => sorted.locator("input[type=checkbox]").isChecked());
  await finishForm();

  at = "the sampling's editor: a random 10 %, the node's count shown live";
  await openEditor("Sampling");
  await untilOrError(async () => (await formRow("Метод сэмплинга").count()) > 0, RunMs);
  const sizeShown = form().locator(".sampling-size");
  // The count shown once the node has counted the last change.
  const sizeIs = (text) =>
    untilOrError(async () => (await form().locator(".sampling-size-pending").count()) === 0 && ((await sizeShown.textContent()) ?? "").includes(text));
  const size = formRow("Количество/Процент выбранных записей").locator("input").first();
  const typeSize = async (text) => {
    await size.fill(text);
    await size.blur();
  };
  await sizeIs("10 rows (50 %) of 20 rows");
  await formRow("Метод сэмплинга").locator("select").selectOption({ label: "Random" });
  await sizeIs("10 rows (50 %) of 20 rows");
  await typeSize("10");
  await sizeIs("2 rows (10 %) of 20 rows");
  // An absolute count shows its share of the input.
  await formRow("Тип выборки").locator("select").selectOption({ label: "Absolute" });
  await sizeIs("10 rows (50 %) of 20 rows");
  await typeSize("5");
  await sizeIs("5 rows (25 %) of 20 rows");
  await formRow("Тип выборки").locator("select").selectOption({ label: "Relative" });
  await sizeIs("1 row (5 %) of 20 rows");
  await typeSize("10");
  await sizeIs("2 rows (10 %) of 20 rows");
  // The node's own seed (a seed gives one sample).
  const seed = formRow("Random seed").locator("input").first();
  await seed.fill("7");
  await seed.blur();
  await sizeIs("2 rows (10 %) of 20 rows");
  await finishForm();

  at = "the sampling's editor cancelled after its changes were counted: the node keeps its settings";
  await openEditor("Sampling");
  await untilOrError(async () => (await formRow("Метод сэмплинга").count()) > 0, RunMs);
  await sizeIs("2 rows (10 %) of 20 rows");
  await typeSize("50");
  await sizeIs("10 rows (50 %) of 20 rows");
  await seed.fill("9");
  await seed.blur();
  await sizeIs("10 rows (50 %) of 20 rows");
  await form().getByRole("button", { name: "Cancel", exact: true }).click();
  const ask = page.locator(".wizard-discard");
  await ask.getByRole("button", { name: "Discard changes" }).click();
  await waitUntil(async () => (await page.locator(".wizard-form").count()) === 0);
  await openEditor("Sampling");
  await untilOrError(async () => (await formRow("Метод сэмплинга").count()) > 0, RunMs);
  await sizeIs("2 rows (10 %) of 20 rows");
  if ((await formValue("Количество/Процент выбранных записей")) !== "10") throw new Error(`the size after Cancel: ${await formValue("Количество/Процент выбранных записей")}`);
  if ((await formValue("Random seed")) !== "7") throw new Error(`the seed after Cancel: ${await formValue("Random seed")}`);
  await form().getByRole("button", { name: "Cancel", exact: true }).click();
  await waitUntil(async () => (await page.locator(".wizard-form").count()) === 0);

  at = "the lag's editor: Amount with a history and a forecast of 1, the added incomplete rows deleted";
  await openEditor("Lag");
  await untilOrError(async () => (await form().locator(".lag-columns tbody tr").count()) === 3, RunMs);
  await form().getByRole("textbox", { name: "History Amount" }).fill("1");
  await form().getByRole("textbox", { name: "Forecast Amount" }).fill("1");
  await formRow("Incomplete rows").locator("select").selectOption({ label: "Delete added incomplete records" });
  await finishForm();

  at = "the run: the groups, the sample and the lagged rows browsed";
  const message = await run();
  if (message) throw new Error(`the run failed: ${message}`);
  const groups = await outputRows("Grouping", 4, 4);
  const wanted = expectedGroups.map((g) => [g.city, g.sum, g.count, g.list]);
  const same = groups.length === 3 && groups.every((r, i) => r[0] === wanted[i][0] && Number(r[1]) === wanted[i][1] && Number(r[2]) === wanted[i][2] && r[3] === wanted[i][3]);
  if (!same) throw new Error(`the groups: ${JSON.stringify(groups)}, wanted ${JSON.stringify(wanted)}`);
  const sample = await outputRows("Sampling", 3, 3);
  const known = (r) => Rows.some((x) => x.city === r[0] && String(x.amount) === r[1] && String(x.id) === r[2]);
  if (sample.length !== 2 || !sample.every(known) || Number(sample[0][2]) >= Number(sample[1][2])) throw new Error(`the sample: ${JSON.stringify(sample)}`);
  const lagged = await outputRows("Lag", 2, 5);
  // City, Amount[-1], Amount, Amount[+1], Id.
  const lagWanted = [
    [Rows[0].city, "", String(Rows[0].amount), String(Rows[1].amount), String(Rows[0].id)],
    [Rows[1].city, String(Rows[0].amount), String(Rows[1].amount), String(Rows[2].amount), String(Rows[1].id)],
  ];
  if (JSON.stringify(lagged) !== JSON.stringify(lagWanted)) throw new Error(`the lagged rows: ${JSON.stringify(lagged)}, wanted ${JSON.stringify(lagWanted)}`);
  console.log(`  the sample: ${JSON.stringify(sample)}`);

  at = "a fact without a function fails the run with the node's text naming it by its caption";
  await openEditor("Grouping");
  await untilOrError(async () => (await form().locator(".group-columns tbody tr").count()) === 3, RunMs);
  // The editor lists the column Id by its caption.
  const idLabel = ((await groupRow("Id").locator("td").first().textContent()) ?? "").trim();
  if (idLabel !== IdCaption) throw new Error(`the grouping's editor shows Id as ${JSON.stringify(idLabel)}`);
  await form().getByRole("combobox", { name: `Use ${IdCaption}` }).selectOption({ label: "Fact" });
  await finishForm();
  const failed = await run();
  if (!failed.includes(`At least one aggregation option for "${IdCaption}" fact must be specified`)) throw new Error(`the run: ${JSON.stringify(failed)}`);
  await openEditor("Grouping");
  await untilOrError(async () => (await form().locator(".group-columns tbody tr").count()) === 3, RunMs);
  const idUse = await form().getByRole("combobox", { name: `Use ${IdCaption}` }).locator("option:checked").textContent();
  if (idUse !== "Fact") throw new Error(`Id is shown as ${JSON.stringify(idUse)}`);
  // The functions set before are shown again.
  for (const f of ["Sum", "Count", "List"]) {
    if (!(await groupRow("Amount").locator("label.bp6-checkbox", { hasText: new RegExp(`^${f}$`) }).locator("input").isChecked())) throw new Error(`Amount's ${f} is not kept`);
  }
  await form().getByRole("combobox", { name: `Use ${IdCaption}` }).selectOption({ label: "Not used" });
  await finishForm();
  const again = await run();
  if (again) throw new Error(`the run failed: ${again}`);

  at = "the package saved, opened again and run again gives the same rows";
  const before = { groups: await outputRows("Grouping", 4, 4), sample: await outputRows("Sampling", 3, 3), lagged: await outputRows("Lag", 3, 5) };
  const file = join(work, "group_sample.tvp");
  await page.evaluate((name) => {
    external.Dialogs.SaveDialogAsync = async () => name;
  }, file);
  await page.locator(".nav-package").last().click();
  await page.getByRole("button", { name: "Save as…" }).first().click();
  await waitUntil(async () => existsSync(file));
  await page.goto("about:blank");
  await page.goto(`${new URL(address).origin}/index.html#packages/${encodeURI(file)}/%F0%9F%AF%B1/workflow`);
  await untilOrError(async () => (await nodes().count()) === 4 && (await page.locator(".react-flow__edge").count()) === 3);
  const reopened = await run();
  if (reopened) throw new Error(`the run failed: ${reopened}`);
  const after = { groups: await outputRows("Grouping", 4, 4), sample: await outputRows("Sampling", 3, 3), lagged: await outputRows("Lag", 3, 5) };
  if (JSON.stringify(after) !== JSON.stringify(before)) throw new Error(`before ${JSON.stringify(before)}, after ${JSON.stringify(after)}`);

  at = "the sampling's editor: the biased method over the whole table, City's factors, Oslo 2.0";
  await openEditor("Sampling");
  await untilOrError(async () => (await formRow("Метод сэмплинга").count()) > 0, RunMs);
  await formRow("Метод сэмплинга").locator("select").selectOption({ label: "Biased sampling" });
  // The method counted before the size is typed (an answer reads every field again).
  await sizeIs("2 rows (10 %) of 20 rows");
  await typeSize("100");
  await sizeIs("20 rows (100 %) of 20 rows");
  await stepTo("Strata");
  const city = form().getByLabel("Defines the strata City", { exact: true });
  await untilOrError(async () => (await city.count()) > 0);
  await city.check({ force: true });
  const { table: factors, why } = await factorsShown();
  if (!factors) throw new Error(`the Factors step lists no values of City with their factors: ${why}`);
  {
    // Each city with its rows, every factor 1 so far.
    const listed = await factors.locator("tbody tr").evaluateAll((rows) => rows.map((r) => [...r.querySelectorAll("td")].map((td) => td.querySelector("input")?.value ?? (td.textContent ?? "").trim())));
    const cityRows = [...Cities].sort().map((c) => [c, String(Rows.filter((r) => r.city === c).length), "1"]);
    if (JSON.stringify(listed) !== JSON.stringify(cityRows)) throw new Error(`the factors step lists ${JSON.stringify(listed)}, wanted ${JSON.stringify(cityRows)}`);
    const oslo = form().getByRole("textbox", { name: "Factor Oslo", exact: true });
    await oslo.fill("2");
    await oslo.blur();
    await finishForm();

    at = "the biased run: Oslo's rows twice over, the others once";
    const biased = await run();
    if (biased) throw new Error(`the run failed: ${biased}`);
    const wantedCities = { Kyiv: 6, Oslo: 14, Rome: 7 };
    const drawn = await allRows("Sampling", 3);
    const counted = citiesOf(drawn);
    if (!sameCounts(counted, wantedCities)) throw new Error(`the biased sample's cities: ${JSON.stringify(counted)}, wanted ${JSON.stringify(wantedCities)}`);
    // Rome's and Kyiv's rows each once, in the file's order.
    const once = drawn.filter((r) => r[0] !== "Oslo").map((r) => r[2]);
    const wantedOnce = Rows.filter((r) => r.city !== "Oslo").map((r) => String(r.id));
    if (once.join(",") !== wantedOnce.join(",")) throw new Error(`the rows of factor 1: ${once.join(",")}, wanted ${wantedOnce.join(",")}`);
    console.log(`  the biased sample's cities: ${JSON.stringify(counted)}`);

    at = "the biased package saved and opened again: Oslo's factor kept, the same counts";
    const biasedFile = join(work, "group_sample_biased.tvp");
    await page.evaluate((name) => {
      external.Dialogs.SaveDialogAsync = async () => name;
    }, biasedFile);
    await page.locator(".nav-package").last().click();
    await page.getByRole("button", { name: "Save as…" }).first().click();
    await waitUntil(async () => existsSync(biasedFile));
    await page.goto("about:blank");
    await page.goto(`${new URL(address).origin}/index.html#packages/${encodeURI(biasedFile)}/%F0%9F%AF%B1/workflow`);
    await untilOrError(async () => (await nodes().count()) === 4 && (await page.locator(".react-flow__edge").count()) === 3);
    await openEditor("Sampling");
    await untilOrError(async () => (await formRow("Метод сэмплинга").count()) > 0, RunMs);
    const shownAgain = await factorsShown();
    if (!shownAgain.table) throw new Error(`the reopened package's Factors step lists no values ${shownAgain.why}`);
    const kept = await form().getByRole("textbox", { name: "Factor Oslo", exact: true }).inputValue();
    if (Number(kept) !== 2) throw new Error(`Oslo's factor after the package was opened again: ${kept}`);
    await cancelForm();
    const reopenedBiased = await run();
    if (reopenedBiased) throw new Error(`the run failed: ${reopenedBiased}`);
    const again = citiesOf(await allRows("Sampling", 3));
    if (!sameCounts(again, wantedCities)) throw new Error(`the reopened biased sample's cities: ${JSON.stringify(again)}`);

    at = "the biased sample's view left open, Oslo's factor 2 → 3 in the editor, the node run again";
    const open = await showOutput("Sampling", true);
    await page.waitForTimeout(300);
    const openRows = () => scrolledGridRows(page, open.grid, ["c0", "c1", "c2"], "the open view");
    const seenOpen = citiesOf(await openRows());
    if (!sameCounts(seenOpen, wantedCities)) throw new Error(`the open view before the change: ${JSON.stringify(seenOpen)}`);
    await setFactors({ Oslo: "3" });
    const rerun = await run();
    if (rerun) throw new Error(`the run failed: ${rerun}`);
    const thrice = { Kyiv: 6, Oslo: 21, Rome: 7 };
    // The view left open shows the run's rows.
    if ((await open.panel.count()) === 0) throw new Error("the run closed the open view");
    let shownOpen = {};
    await waitUntil(async () => sameCounts((shownOpen = citiesOf(await openRows())), thrice), RunMs).catch(() => undefined);
    const fresh = citiesOf(await allRows("Sampling", 3));
    if (!sameCounts(fresh, thrice)) throw new Error(`Oslo's factor 3: the sample's cities ${JSON.stringify(fresh)}, wanted ${JSON.stringify(thrice)}`);
    if (!sameCounts(shownOpen, thrice)) throw new Error(`the view left open across the run shows ${JSON.stringify(shownOpen)}, the run gave ${JSON.stringify(thrice)}`);
    console.log(`  Oslo's factor 3: ${JSON.stringify(fresh)}, the open view too`);

    // Below the whole table the biased draw works on a stratified half first: of 20 rows, 10;
    // each city's share of 50 % is Kyiv 3, Oslo 3.5 → 4 and Rome 3.5 → 4 (halves to even), one
    // too many, taken back from the largest, Rome being the later of the two of 7 rows: Kyiv 3,
    // Oslo 4, Rome 3. Then each city's factor times its rows, rounded up: Oslo 3 × 4 = 12 drawn
    // with replacement from its 4 rows, Kyiv 0.5 × 3 → 2 distinct rows, Rome 1 × 3 its 3 rows.
    at = "a biased sample of 50 %: the stratified half, then each city's factor";
    await openEditor("Sampling");
    await untilOrError(async () => (await formRow("Метод сэмплинга").count()) > 0, RunMs);
    await sizeIs("20 rows (100 %) of 20 rows");
    await typeSize("50");
    await sizeIs("10 rows (50 %) of 20 rows");
    await fillFactors({ Kyiv: "0.5" });
    await finishForm();
    const half = await run();
    if (half) throw new Error(`the run failed: ${half}`);
    const halfRows = await allRows("Sampling", 3);
    const halfWanted = { Kyiv: 2, Oslo: 12, Rome: 3 };
    const halfCounted = citiesOf(halfRows);
    if (!sameCounts(halfCounted, halfWanted)) throw new Error(`the 50 % biased sample's cities: ${JSON.stringify(halfCounted)}, wanted ${JSON.stringify(halfWanted)}`);
    const distinct = (c) => new Set(halfRows.filter((r) => r[0] === c).map((r) => r[2])).size;
    if (distinct("Oslo") > 4 || distinct("Kyiv") !== 2 || distinct("Rome") !== 3) throw new Error(`the distinct rows: Oslo ${distinct("Oslo")}, Kyiv ${distinct("Kyiv")}, Rome ${distinct("Rome")}`);
    const ids = halfRows.map((r) => Number(r[2]));
    if (ids.some((id, i) => i > 0 && id < ids[i - 1])) throw new Error(`the 50 % biased sample is not in the file's order: ${ids.join(",")}`);
    console.log(`  the 50 % biased sample's cities: ${JSON.stringify(halfCounted)}`);

    at = "a negative factor: none of that city's rows";
    await setFactors({ Kyiv: "-1" });
    const negative = await run();
    if (negative) throw new Error(`the run failed: ${negative}`);
    const noKyiv = citiesOf(await allRows("Sampling", 3));
    if (!sameCounts(noKyiv, { Oslo: 12, Rome: 3 })) throw new Error(`Kyiv's factor -1: the sample's cities ${JSON.stringify(noKyiv)}`);

  }

  // A column of 600 values: the Factors step shows them in pages of 500, and a factor set on the
  // second page counts in the run.
  at = "a sampling of a file of 600 codes: the Factors step's pages";
  const codes = Array.from({ length: 600 }, (_, i) => `k${String(i).padStart(3, "0")}`);
  const codesFile = join(work, "codes.csv");
  writeFileSync(codesFile, `Code;N\r\n${codes.map((c, i) => `${c};${i}`).join("\r\n")}\r\n`, "utf8");
  await add("Import", "Text File", 5);
  const codesImport = nodes().filter({ hasText: /^Text File/ }).nth(1);
  await importTextFile(codesFile, 2, () => openEditor(codesImport), finishForm, untilOrError);
  await add("Preprocessing", "Sampling", 6);
  const codesSampling = nodes().filter({ hasText: /^Sampling/ }).nth(1);
  await linkHandles(handle(codesImport, "source", "DataSet"), handle(codesSampling, "target", "DataSource"));
  await openEditor(codesSampling);
  await untilOrError(async () => (await formRow("Метод сэмплинга").count()) > 0, RunMs);
  await formRow("Метод сэмплинга").locator("select").selectOption({ label: "Biased sampling" });
  await untilOrError(async () => (await form().locator(".sampling-size-pending").count()) === 0);
  await typeSize("100");
  await sizeIs("600 rows (100 %) of 600 rows");
  await stepTo("Strata");
  const code = form().getByLabel("Defines the strata Code", { exact: true });
  await untilOrError(async () => (await code.count()) > 0);
  await code.check({ force: true });
  {
    const { table, why } = await factorsShown();
    if (!table) throw new Error(`the Factors step lists no values of Code: ${why}`);
    const pageShown = form().locator(".bias-factors-page");
    const listedCodes = () => table.locator("tbody tr").evaluateAll((rows) => rows.map((r) => r.getAttribute("data-value")));
    const firstPage = await listedCodes();
    if (((await pageShown.textContent()) ?? "").trim() !== "Values 1 to 500 of 600" || firstPage.join() !== codes.slice(0, 500).join()) throw new Error(`the first page: ${await pageShown.textContent()}, ${firstPage.length} values from ${firstPage[0]}`);
    await form().getByRole("button", { name: "Next 500 values" }).click();
    await untilOrError(async () => ((await pageShown.textContent().catch(() => "")) ?? "").trim() === "Values 501 to 600 of 600");
    const secondPage = await form().locator(".bias-factors tbody tr").evaluateAll((rows) => rows.map((r) => r.getAttribute("data-value")));
    if (secondPage.join() !== codes.slice(500).join()) throw new Error(`the second page: ${secondPage.length} values from ${secondPage[0]}`);
    if (!(await form().getByRole("button", { name: "Next 500 values" }).isDisabled())) throw new Error("the last page offers a next one");
    const k550 = form().getByRole("textbox", { name: "Factor k550", exact: true });
    await k550.fill("3");
    await k550.blur();
    await finishForm();
  }
  const codesRun = await run();
  if (codesRun) throw new Error(`the run failed: ${codesRun}`);
  const codeRows = await allRows(codesSampling, 2);
  const ofK550 = codeRows.filter((r) => r[0] === "k550").length;
  if (codeRows.length !== 602 || ofK550 !== 3) throw new Error(`the sample of the codes: ${codeRows.length} rows, k550 ${ofK550} times`);

  at = "the biased and the stratified method without a column marked: the stratum's message";
  for (const method of ["Biased sampling", "Stratified"]) {
    await openEditor("Sampling");
    await untilOrError(async () => (await formRow("Метод сэмплинга").count()) > 0, RunMs);
    await formRow("Метод сэмплинга").locator("select").selectOption({ label: method });
    await stepTo("Strata");
    const marked = form().getByLabel("Defines the strata City", { exact: true });
    await untilOrError(async () => (await marked.count()) > 0);
    if (await marked.isChecked()) await marked.uncheck({ force: true });
    await finishForm();
    const refused = await run();
    if (!refused.includes("No fields have been selected that define the stratum.")) throw new Error(`${method} without a column: ${JSON.stringify(refused)}`);
  }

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
console.log(`group_sample_e2e: ${failures.length === 0 ? "passed" : "failed"}`);
process.exit(failures.length === 0 ? 0 : 1);
