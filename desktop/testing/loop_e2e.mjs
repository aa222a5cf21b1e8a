// The loop's groups set in its own editor, headless: the program's test build driven by
// Debian's Chromium through playwright-core. A Text File import reads five orders with a Key
// column (B, A, B, C, A). A Loop runs a Sort fed by the import, once per group of rows: in its
// editor the loop kind "Group processing", groups by unique values, the Sort's table port as
// the port of the rows to group and Key as the group column (chosen from the port's columns),
// iteration identifiers appended. The run gives each order once, its group's identifier beside
// it (groups in key order: A 0, B 1, C 2) and the group's key; the package saved and opened again keeps the port
// and the column, the loop's kind, its iteration identifiers and its kind of groups; the module's kinds in the navigation list the kind the loop runs (private,
// with its GUID). A port of the rows to group without columns says why. A second Loop runs a
// Variable Union fed twice by the workflow's variables, three times: once it has run, in its
// "Переменные, передаваемые с выхода на вход на каждой итерации" step an output variable of
// the union (chosen among those it gives) is mapped to the input variable it copies (chosen
// among the inputs'); the runs succeed and the pair reads back in the editor, and after the
// package is saved and opened again. The loop's refusals of a run reach the user with the loop's
// own texts (in the run's message box and as the loop's error on the canvas, its light failed):
// the same loop set to "Postcondition loop" and to parallel processing, "Posttested loop does
// not support parallel processing"; not parallel, "No variable to check the loop termination
// condition" (no condition variable chosen); and a third Loop over a Variable Union fed by the
// system variables and by a Table to Variables (the sum of the orders' Id), a system variable
// (a string) mapped to the sum (an integer), "Id variable type is not compatible with the source
// variable type" (the pair's input link refuses the type when the run resolves it).
//
//   node desktop/testing/loop_e2e.mjs [program]
//
// A failed step leaves a screenshot in build/test/loop_e2e/. Skipped (exit 0) without the
// program, the browser or the web client's node_modules.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { editorSteps, findTools, finish, launchChromium, openPage, root, startAddress, startProgram, testProgram, waitUntil as pollUntil, workbenchSteps, setChecked } from "./browser_harness.mjs";

const screens = join(root, "build", "test", "loop_e2e");
const StepMs = 20000;
const RunMs = 60000;

const program = process.argv[2] ?? process.env.TAVRELO_TEST_PROGRAM ?? testProgram;
const browserPath = findTools(program, {
  missing: (reason) => {
    console.log(`loop_e2e: skipped: ${reason}`);
    process.exit(0);
  },
});

const ordersText = "Id;Key\r\n1;B\r\n2;A\r\n3;B\r\n4;C\r\n5;A\r\n";

let page = null;
const waitUntil = (test, ms = StepMs) => pollUntil(test, ms);
const { nodes, takeErrors, untilOrError, newWorkflow, add, nodeAt, handle, edges, linkHandles, run: runFor, saveAs, reopen } = workbenchSteps(() => page, StepMs);
const { form, formRow, stepTo, importTextFile, openEditor: openOn, finishForm: finishWith } = editorSteps(() => page, StepMs);
const run = () => runFor(RunMs);
const finishForm = () => finishWith(takeErrors);
const openEditor = (caption, index = 0) => openOn(nodeAt(caption, index), untilOrError, RunMs);
const importFile = (index, file, columns) => importTextFile(file, columns, () => openEditor("Text File", index), finishForm, untilOrError);
const link = (from, fromIndex, out, to, input) => linkHandles(handle(nodeAt(from, fromIndex), "source", out), handle(nodeAt(to), "target", input));
const radio = (caption, label) => formRow(caption).getByRole("radio", { name: label, exact: true });
async function loopRows() {
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await nodeAt("Loop").click();
  const panel = page.locator(".table-panel");
  await waitUntil(async () => {
    if ((await panel.count()) > 0) return true;
    const button = page.getByRole("button", { name: "Show output" });
    if (await button.isEnabled().catch(() => false)) await button.click({ timeout: 2000 }).catch(() => undefined);
    return (await panel.count()) > 0;
  });
  const grid = panel.locator(".table-browser").last();
  await grid.locator('.ag-row[row-index="0"]').first().waitFor();
  // The column headers after the row number's.
  const header = (await grid.locator(".ag-header-cell-text").allTextContents()).map((t) => t.trim()).filter((t) => t !== "#");
  const rows = [];
  for (let r = 0; r < 5; ++r) {
    const row = grid.locator(`.ag-row[row-index="${r}"]`).first();
    await row.waitFor({ timeout: 5000 });
    const texts = [];
    for (let c = 0; c < header.length; ++c) texts.push(((await row.locator(`[col-id="c${c}"]`).first().textContent()) ?? "").trim());
    rows.push(texts);
  }
  await panel.getByRole("button", { name: "Close" }).click();
  return { header, rows };
}

// A Loop that runs a Variable Union, added after the workflow's count nodes with a Workflow
// Variables node: the loop's Variables fed by the system variables, its JoinedVariables by the
// port of the node given; run once (the variables the union gives are known once it has run).
async function loopOverUnion(count, joined, port) {
  await add("Variables", "Variable Union", count + 1);
  await add("Control", "Loop", count + 2);
  await page.getByRole("button", { name: "Add Workflow Variables" }).click();
  await untilOrError(async () => (await nodes().count()) === count + 3);
  await page.locator(".react-flow__controls-fitview").click();
  await openEditor("Loop");
  const toRun = form().getByRole("combobox", { name: "The node to run" });
  let union;
  await untilOrError(async () => (union = (await toRun.locator("option").allTextContents()).find((o) => o.includes("Variable Union"))) !== undefined);
  await toRun.selectOption({ label: union });
  await finishForm();
  await untilOrError(async () => (await handle(nodeAt("Loop"), "target", "JoinedVariables").count()) === 1);
  await link("Workflow Variables", 0, "SystemVariables", "Loop", "Variables");
  await link(joined, 0, port, "Loop", "JoinedVariables");
  const plain = await run();
  if (plain) throw new Error(`the run without a pair failed: ${plain}`);
}

const failures = [];
let runProgram = null;
let browser = null;
let at = "start";
try {
  runProgram = startProgram(program, "loop_e2e");
  const address = await startAddress(runProgram);
  browser = await launchChromium(browserPath);
  const opened = await openPage(browser, address, { width: 1600, height: 1000 }, StepMs);
  page = opened.page;
  const pageErrors = opened.pageErrors;
  const work = runProgram.work;

  at = "a Text File import of five orders, a Sort fed by it";
  await newWorkflow();
  await add("Import", "Text File", 1);
  const orders = join(work, "orders.csv");
  writeFileSync(orders, ordersText, "utf8");
  await importFile(0, orders, 2);
  await add("Transformation", "Sort", 2);
  await link("Text File", 0, "DataSet", "Sort", "DataSource");

  at = "a Loop runs the Sort, fed by the import";
  await add("Control", "Loop", 3);
  await openEditor("Loop");
  const choice = form().getByRole("combobox", { name: "The node to run" });
  let sort;
  await untilOrError(async () => (sort = (await choice.locator("option").allTextContents()).find((o) => o.includes("Sort"))) !== undefined).catch(async () => {
    throw new Error(`the nodes offered: ${(await choice.locator("option").allTextContents()).join(", ")}`);
  });
  await choice.selectOption({ label: sort });
  await finishForm();
  await untilOrError(async () => (await handle(nodeAt("Loop"), "target", "DataSource").count()) === 1);
  await link("Text File", 0, "DataSet", "Loop", "DataSource");

  at = "the loop's groups: by unique values of Key through the Sort's table port";
  await openEditor("Loop");
  await stepTo("Iterations");
  await setChecked(radio("Вид цикла", "Group processing"), true);
  await setChecked(formRow("Флаг добавления идентификаторов итераций/групп").locator("input[type=checkbox]"), true);
  await stepTo("Groups");
  await setChecked(radio("Вид групповой обработки", "Grouping by the unique values fields"), true);
  await stepTo("Столбцы, определяющие группы");
  const portPick = form().getByRole("combobox", { name: "Port of the rows to group" });
  await portPick.selectOption({ label: "DataSource" });
  const key = form().locator(".loop-group-columns").getByLabel("Key", { exact: true });
  await untilOrError(async () => (await key.count()) === 1, RunMs);
  await setChecked(key, true);
  await finishForm();

  at = "the run: every order once, beside its group's identifier";
  const first = await run();
  if (first) throw new Error(`the run failed: ${first}`);
  const { header, rows } = await loopRows();
  const id = header.indexOf("Id");
  const k = header.indexOf("Key");
  const it = header.findIndex((h) => h.startsWith("Iteration"));
  if (id < 0 || k < 0 || it < 0) throw new Error(`the columns: ${JSON.stringify(header)}`);
  const got = rows.map((r) => `${r[id]}:${r[k]}:${r[it]}`).sort();
  const wanted = ["1:B:1", "2:A:0", "3:B:1", "4:C:2", "5:A:0"];
  if (JSON.stringify(got) !== JSON.stringify(wanted)) throw new Error(`the rows: ${JSON.stringify(got)}, wanted ${JSON.stringify(wanted)}`);

  at = "the package saved, opened again: the port, the column and the loop's group settings kept";
  const file = join(work, "loop.tvp");
  await saveAs(file);
  await reopen(address, file);
  await untilOrError(async () => (await nodes().count()) === 3 && (await edges().count()) === 2);
  await openEditor("Loop");
  await stepTo("Столбцы, определяющие группы");
  await untilOrError(async () => (await form().getByRole("combobox", { name: "Port of the rows to group" }).count()) === 1, RunMs);
  const port = await form().getByRole("combobox", { name: "Port of the rows to group" }).inputValue();
  if (port !== "DataSource") throw new Error(`the port kept: ${JSON.stringify(port)}`);
  const keyKept = form().locator(".loop-group-columns").getByLabel("Key", { exact: true });
  const noColumns = form().locator(".loop-group-columns p", { hasText: 'The port "DataSource" has no columns yet: its source has not run' });
  await untilOrError(async () => (await keyKept.count()) === 1 || (await noColumns.count()) === 1, RunMs);
  if ((await keyKept.count()) === 1 && !(await keyKept.isChecked())) throw new Error("the group column is not kept");
  // The loop's kind, its iteration identifiers and its kind of groups.
  await stepTo("Iterations");
  const identifiers = formRow("Флаг добавления идентификаторов итераций/групп").locator("input[type=checkbox]");
  await untilOrError(async () => (await identifiers.count()) === 1, RunMs);
  for (const [what, kept] of [
    ["the group processing loop", () => radio("Вид цикла", "Group processing").isChecked()],
    ["the iteration identifiers", () => identifiers.isChecked()],
  ])
    await untilOrError(kept, RunMs).catch(() => {
      throw new Error(`${what} not kept`);
    });
  await stepTo("Groups");
  await untilOrError(() => radio("Вид групповой обработки", "Grouping by the unique values fields").isChecked(), RunMs).catch(() => {
    throw new Error("the grouping by unique values not kept");
  });

  await form().getByRole("button", { name: "Cancel", exact: true }).click();
  await form().waitFor({ state: "detached" });

  at = "the module's kinds in the navigation list the one the loop runs, private";
  const kinds = page.locator(".nav-vendors").first();
  await untilOrError(async () => (await kinds.count()) > 0);
  const kindsCaret = kinds.locator("xpath=ancestor::div[contains(@class,'bp6-tree-node-content')][1]").locator(".bp6-tree-node-caret-closed");
  if ((await kindsCaret.count()) > 0) await kindsCaret.first().click();
  const kind = page.locator(".nav-vendor", { hasText: "Sort" }).first();
  await untilOrError(async () => (await kind.count()) > 0).catch(async () => {
    throw new Error(`the kinds listed: ${JSON.stringify(await page.locator(".nav-vendor").allTextContents())}`);
  });
  await kind.click();
  const kindView = page.locator(".node-view-vendor");
  await kindView.locator(".node-details").waitFor();
  const detail = async (name) => ((await kindView.locator("tr", { has: page.locator("th", { hasText: new RegExp(`^${name}$`) }) }).locator("td").textContent()) ?? "").trim();
  if ((await detail("Visibility")) !== "Private") throw new Error(`the kind's visibility: ${JSON.stringify(await detail("Visibility"))}`);
  if (!/^\{[0-9A-F-]{36}\}$/i.test(await detail("GUID"))) throw new Error(`the kind's GUID: ${JSON.stringify(await detail("GUID"))}`);

  at = "a Loop runs a Variable Union fed twice by the workflow's variables";
  await newWorkflow();
  await loopOverUnion(0, "Workflow Variables", "SystemVariables");

  at = "the mapped variables: an output variable of the union mapped to the input variable it copies";
  await openEditor("Loop");
  await stepTo("Iterations");
  const count = formRow("Количество итераций").locator("input").first();
  await count.fill("3");
  await count.blur();
  await stepTo("Переменные, передаваемые с выхода на вход на каждой итерации");
  await form().getByRole("button", { name: "Add", exact: true }).click();
  const cell = (caption) => form().locator("td", { has: page.locator(`input[aria-label="${caption}"]`) });
  // The pair's two sides are headed by the captions of its stored sides.
  const headers = async () => (await form().locator(".wizard-table-grid thead th").allTextContents()).map((t) => t.trim()).filter((t) => t);
  await untilOrError(async () => JSON.stringify(await headers()) === JSON.stringify(["Главная", "Присоединяемая"]));
  // The choices of a cell's combo, and one of them taken.
  async function choices(caption) {
    // The menu of a combo chosen before is gone first: its items are not this one's.
    await untilOrError(async () => (await page.locator(".bp6-popover .bp6-menu").count()) === 0);
    await cell(caption).getByRole("button", { name: "Choose a value" }).click();
    const items = page.locator(".bp6-popover .bp6-menu .bp6-menu-item");
    await items.first().waitFor();
    return (await items.allTextContents()).map((t) => t.trim());
  }
  async function choose(caption, text) {
    await page.locator(".bp6-popover .bp6-menu").getByText(text, { exact: true }).first().click();
    await waitUntil(async () => (await cell(caption).locator("input").first().inputValue()) === text);
  }
  const outputs = await choices("Главная 1");
  const copied = outputs.find((o) => o.startsWith("Variables: ") && o.endsWith("_1"));
  if (!copied) throw new Error(`the output variables offered: ${JSON.stringify(outputs)}`);
  await choose("Главная 1", copied);
  const inputs = await choices("Присоединяемая 1");
  const original = `Variables: ${copied.slice("Variables: ".length, -2)}`;
  if (!inputs.includes(original) || !inputs.some((i) => i.startsWith("JoinedVariables: "))) throw new Error(`the input variables offered: ${JSON.stringify(inputs)}`);
  await choose("Присоединяемая 1", original);
  console.log(`  the pair mapped: ${copied} -> ${original}`);
  // The condition variable is offered among the union's output variables, the loop variable
  // among its input variables, by their names (the fields are left as they are).
  await stepTo("Variables");
  const section = (heading) => form().locator("section.component-section", { has: page.locator("h6", { hasText: new RegExp(`^${heading}$`) }) });
  async function offered(heading) {
    await untilOrError(async () => (await page.locator(".bp6-popover .bp6-menu").count()) === 0);
    await section(heading).getByRole("button", { name: "Choose a value" }).click();
    const items = page.locator(".bp6-popover .bp6-menu .bp6-menu-item");
    await items.first().waitFor();
    const texts = (await items.allTextContents()).map((t) => t.trim());
    // Closed by a click beside it (Escape would ask to close the editor).
    await section(heading).locator("h6").click();
    return texts;
  }
  const conditionChoices = await offered("Переменная, определяющая условие завершения цикла");
  if (!conditionChoices.includes(copied.slice("Variables: ".length))) throw new Error(`the condition variables offered: ${JSON.stringify(conditionChoices)}`);
  const loopChoices = await offered("Переменная цикла");
  if (!loopChoices.includes(original.slice("Variables: ".length))) throw new Error(`the loop variables offered: ${JSON.stringify(loopChoices)}`);
  await finishForm();

  at = "the loop with its mapped pair runs its three iterations";
  const mappedRun = await run();
  if (mappedRun) throw new Error(`the run failed: ${mappedRun}`);
  // The pair reads back in the editor as it was chosen.
  async function mappedPair() {
    await openEditor("Loop");
    await stepTo("Переменные, передаваемые с выхода на вход на каждой итерации");
    await untilOrError(async () => (await cell("Главная 1").count()) === 1, RunMs);
    const pair = [await cell("Главная 1").locator("input").first().inputValue(), await cell("Присоединяемая 1").locator("input").first().inputValue()];
    if ((await cell("Главная 2").count()) !== 0) throw new Error("a second pair is shown");
    await form().getByRole("button", { name: "Cancel", exact: true }).click();
    await form().waitFor({ state: "detached" });
    return pair;
  }
  const readBack = await mappedPair();
  if (JSON.stringify(readBack) !== JSON.stringify([copied, original])) throw new Error(`the pair read back: ${JSON.stringify(readBack)}`);

  at = "the package saved, opened again: the mapped pair kept";
  const mappedFile = join(work, "mapped.tvp");
  await saveAs(mappedFile);
  await reopen(address, mappedFile);
  await untilOrError(async () => (await nodes().count()) === 3 && (await edges().count()) === 2);
  const kept = await mappedPair();
  if (JSON.stringify(kept) !== JSON.stringify([copied, original])) throw new Error(`the pair kept: ${JSON.stringify(kept)}`);
  const again = await run();
  if (again) throw new Error(`the reopened run failed: ${again}`);

  // A refused run: the run's message box and the loop's own error on the canvas give the
  // loop's text, and the loop's light shows it failed.
  async function refusedRun(text) {
    const shown = await run();
    if (!shown.endsWith(`: ${text}`) || shown.includes(" | ")) throw new Error(`the run's message: ${JSON.stringify(shown)}, wanted ${JSON.stringify(text)}`);
    const failed = page.locator(".wf-node.state-failed", { hasText: /^Loop/ });
    await untilOrError(async () => (await failed.count()) === 1);
    const own = ((await failed.locator(".wf-error").textContent()) ?? "").trim();
    if (own !== text) throw new Error(`the loop's error on the canvas: ${JSON.stringify(own)}, wanted ${JSON.stringify(text)}`);
  }
  const parallel = () => formRow("Флаг параллельной обработки").locator("input[type=checkbox]");

  at = "a post-condition loop set to run in parallel: the run refused with the loop's text";
  await openEditor("Loop");
  await stepTo("Iterations");
  await setChecked(radio("Вид цикла", "Postcondition loop"), true);
  await setChecked(parallel(), true);
  await finishForm();
  await refusedRun("Posttested loop does not support parallel processing");

  at = "the post-condition loop without a variable for its condition: the run refused with the loop's text";
  await openEditor("Loop");
  await stepTo("Iterations");
  // The reopened editor's kept "parallel" comes after the form: waited for before it is
  // unchecked, else it fills the box checked again.
  await untilOrError(async () => (await parallel().count()) === 1 && (await parallel().isChecked()), RunMs);
  await setChecked(parallel(), false);
  await finishForm();
  await refusedRun("No variable to check the loop termination condition");

  at = "a Loop runs a Variable Union fed by system variables and by a Table to Variables' sum of Id";
  await newWorkflow();
  await add("Import", "Text File", 1);
  await importFile(0, orders, 2);
  await add("Variables", "Table to Variables", 2);
  await link("Text File", 0, "DataSet", "Table to Variables", "DataSource");
  await openEditor("Table to Variables");
  await form().getByRole("button", { name: "Add Id", exact: true }).click();
  // An Integer column moved in is summed.
  await untilOrError(async () => (await form().locator('.variables-used tr[data-column="Id"]').getByRole("checkbox", { name: "Sum", exact: true }).isChecked().catch(() => false)) === true);
  await stepTo("Check");
  await untilOrError(async () => ((await form().locator(".variables-check").textContent().catch(() => "")) ?? "").trim() === "The settings are complete", RunMs);
  await finishForm();
  await loopOverUnion(2, "Table to Variables", "Variables");

  at = "a system variable (a string) mapped to the sum of Id (an integer): the run refused with the link's text";
  await openEditor("Loop");
  await stepTo("Переменные, передаваемые с выхода на вход на каждой итерации");
  await form().getByRole("button", { name: "Add", exact: true }).click();
  const sum = (await choices("Присоединяемая 1")).find((i) => i.startsWith("JoinedVariables: "));
  if (!sum) throw new Error("no input variable of the Table to Variables offered");
  await choose("Присоединяемая 1", sum);
  const sumName = sum.slice("JoinedVariables: ".length);
  const stringOut = (await choices("Главная 1")).find((o) => o.startsWith("Variables: ") && o !== `Variables: ${sumName}` && !o.startsWith(`Variables: ${sumName}_`));
  if (!stringOut) throw new Error("no system variable among the union's outputs");
  await choose("Главная 1", stringOut);
  await finishForm();
  // The run resolves the pair's links first, each checking its type against the one before:
  // the input variable is refused with the link's text before the pairs' own type check.
  await refusedRun(`${sumName} variable type is not compatible with the source variable type`);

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
console.log(`loop_e2e: ${failures.length === 0 ? "passed" : "failed"}`);
process.exit(failures.length === 0 ? 0 : 1);
