// The variables conversion nodes from the web client, headless: the program's test build driven
// by Debian's Chromium through playwright-core. A Workflow Variables node's system variables
// feed both inputs of a "Variable Union" (palette group Variables), whose output feeds
// "Variables to Table":
//
//   the union's editor lists each input's variables with the output names the node gives them,
//   the second input's numbered ("X" and "X_1");
//   the editor of "Variables to Table" offers the forms "To columns" and "To rows" (each once,
//   whatever further names clients know) and sets "To rows"; the run gives one row per
//   variable of the union (twice the system variables), its names the union's, "X_1" among
//   them, with the columns "Name", "DisplayName" and "Value";
//   the package saved and opened again by its address runs again to the same rows;
//   the union's editor adds inputs any number of times ("Add input" twice in one opening),
//   shown on the node and kept when the package is saved and opened again;
//   a Text File import (titles "Sales region" and "Amount due": names Sales_region and
//   Amount_due) feeds "Table to Variables", whose variables feed "Variables to Table" (rows): in
//   the editor a column moved to the variables without a function fails the check with its
//   display name, which holds Next and Finish; cancelled, the node keeps the settings it had;
//   then the region's List and the amount's Sum and Median pass it, the editor showing the
//   variables' names; the list follows the columns' Order (a blank Order, -1, first; the rows
//   held while an Order is typed), the amount's 1 before the region's 2; the run gives the rows
//   in that order: Amount_due_Sum 10, Amount_due_Median 2.5, Sales_region "N,S" (the column's
//   one variable takes its name) with their display names; saved, opened again and run again, the same
//   rows; a second "Table to Variables" (the region's Only) beside the first feeds a "Variable
//   Union" with it: the union's editor shows the names the node gives its output, the second
//   Sales_region "Sales_region_1".
//
//   node desktop/testing/conversion_e2e.mjs [program]
//
// A failed step leaves a screenshot in build/test/conversion_e2e/. Skipped (exit 0) without the
// program, the browser or the web client's node_modules.
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { editorSteps, findTools, finish, launchChromium, openPage, root, startAddress, startProgram, testProgram, waitUntil as pollUntil, workbenchSteps, setChecked } from "./browser_harness.mjs";

const screens = join(root, "build", "test", "conversion_e2e");
const StepMs = 20000;
const RunMs = 60000;

const program = process.argv[2] ?? process.env.TAVRELO_TEST_PROGRAM ?? testProgram;
const browserPath = findTools(program, {
  missing: (reason) => {
    console.log(`conversion_e2e: skipped: ${reason}`);
    process.exit(0);
  },
});

let page = null;
const waitUntil = (test, ms = StepMs) => pollUntil(test, ms);
const { errorBox, nodes, takeErrors, untilOrError, newWorkflow, add, linkHandles } = workbenchSteps(() => page, StepMs);
const node = (caption) => nodes().filter({ hasText: new RegExp(`^${caption}`) }).first();
const runButton = () => page.getByRole("button", { name: "Run", exact: true });
const handle = (n, kind, port) => n.locator(`.react-flow__handle.${kind}[title="${port}"]`);
const { form, stepTo, importTextFile, outputRows: rowsOf } = editorSteps(() => page, StepMs);
const importFile = (file, columns) => importTextFile(file, columns, () => openEditor("Text File", ".bp6-dialog-header"), finishForm, untilOrError);
const outputRows = (caption, count, columns) => rowsOf(node(caption), count, columns);

async function link(from, out, to, input) {
  await linkHandles(handle(node(from), "source", out), handle(node(to), "target", input));
}
// Runs the workflow: "" when it ends without an error, else the errors shown.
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
async function openEditor(caption, ready) {
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await node(caption).dblclick();
  await untilOrError(async () => (await form().locator(ready).count()) > 0, RunMs);
}
async function finishForm() {
  while ((await form().getByRole("button", { name: "Finish", exact: true }).count()) === 0 ||
    !(await form().getByRole("button", { name: "Finish", exact: true }).isVisible())) {
    await form().getByRole("button", { name: "Next", exact: true }).click();
  }
  await form().getByRole("button", { name: "Finish", exact: true }).click();
  await waitUntil(async () => (await page.locator(".wizard-form").count()) === 0);
  const texts = await takeErrors();
  if (texts.length) throw new Error(texts.join(" | "));
}
// The column captions and the first cells of every row of the node's output.
async function output(caption) {
  await node(caption).click();
  const panel = page.locator(".table-panel");
  await waitUntil(async () => {
    if ((await panel.count()) > 0) return true;
    const button = page.getByRole("button", { name: "Show output" });
    if (await button.isEnabled().catch(() => false)) await button.click({ timeout: 2000 }).catch(() => undefined);
    return (await panel.count()) > 0;
  });
  await panel.locator('.ag-row[row-index="0"]').first().waitFor({ timeout: StepMs });
  await page.waitForTimeout(500);
  const headers = (await panel.locator(".ag-header-cell-text").allTextContents()).map((t) => t.trim());
  // "Name" is the table's first column (c0).
  const names = await panel.locator('.ag-row [col-id="c0"]').evaluateAll((cells) => cells.map((c) => (c.textContent ?? "").trim()));
  await panel.getByRole("button", { name: "Close" }).click();
  return { headers, names };
}

function checkRows(got, expectedNames) {
  // The table shows the columns by their names ("DisplayName" is captioned "Caption").
  for (const h of ["Name", "DisplayName", "Value"]) if (!got.headers.includes(h)) throw new Error(`the columns: ${JSON.stringify(got.headers)}`);
  const names = [...got.names].sort();
  const expected = [...expectedNames].sort();
  if (JSON.stringify(names) !== JSON.stringify(expected)) throw new Error(`the names: ${JSON.stringify(got.names)}, expected ${JSON.stringify(expectedNames)}`);
}

const failures = [];
let runProgram = null;
let browser = null;
let at = "start";
try {
  runProgram = startProgram(program, "conversion_e2e");
  const address = await startAddress(runProgram);
  browser = await launchChromium(browserPath);
  const opened = await openPage(browser, address, { width: 2400, height: 1200 }, StepMs);
  page = opened.page;
  const pageErrors = opened.pageErrors;
  const work = runProgram.work;

  at = "the system variables feeding both inputs of Variable Union, its output Variables to Table";
  await newWorkflow();
  await add("Variables", "Variable Union", 1);
  await add("Variables", "Variables to Table", 2);
  await page.getByRole("button", { name: "Add Workflow Variables" }).click();
  await untilOrError(async () => (await nodes().count()) === 3);
  await page.locator(".react-flow__controls-fitview").click();
  await link("Workflow Variables", "SystemVariables", "Variable Union", "Variables");
  await link("Workflow Variables", "SystemVariables", "Variable Union", "JoinedVariables");
  await link("Variable Union", "Variables", "Variables to Table", "Variables");

  at = "the union's editor numbers the second input's names";
  await openEditor("Variable Union", ".union-variables tbody tr[data-variable]");
  const outputNames = await form().locator(".union-variables tbody tr[data-variable]").evaluateAll((rows) => rows.map((r) => r.getAttribute("data-variable")));
  const half = outputNames.length / 2;
  if (outputNames.length === 0 || !Number.isInteger(half)) throw new Error(`the output names: ${JSON.stringify(outputNames)}`);
  for (let i = 0; i < half; ++i)
    if (outputNames[half + i] !== `${outputNames[i]}_1`) throw new Error(`the output names: ${JSON.stringify(outputNames)}`);
  await form().getByRole("button", { name: "Cancel", exact: true }).click();

  at = "Variables to Table set to rows, run and browsed";
  await openEditor("Variables to Table", ".bp6-dialog-step");
  const kind = form().locator("tr", { hasText: "Write the variables" }).locator("select").first();
  // The server's description of the forms: one choice per value, though clients know two
  // further names of them.
  await untilOrError(async () => (await kind.locator("option").count()) > 0);
  const forms = await kind.locator("option").allTextContents();
  if (JSON.stringify(forms) !== JSON.stringify(["To columns", "To rows"])) throw new Error(`the forms offered: ${JSON.stringify(forms)}`);
  await kind.selectOption({ label: "To rows" });
  await finishForm();
  const message = await run();
  if (message) throw new Error(`the run failed: ${message}`);
  checkRows(await output("Variables to Table"), outputNames);

  at = "the package saved and opened again runs to the same rows";
  const file = join(work, "conversion.tvp");
  await page.evaluate((name) => {
    external.Dialogs.SaveDialogAsync = async () => name;
  }, file);
  await page.locator(".nav-package").last().click();
  await page.getByRole("button", { name: "Save as…" }).first().click();
  await waitUntil(async () => existsSync(file));
  await page.goto("about:blank");
  await page.goto(`${new URL(address).origin}/index.html#packages/${encodeURI(file)}/%F0%9F%AF%B1/workflow`);
  await untilOrError(async () => (await nodes().count()) === 3 && (await page.locator(".react-flow__edge").count()) === 3);
  const again = await run();
  if (again) throw new Error(`the run failed: ${again}`);
  checkRows(await output("Variables to Table"), outputNames);

  at = "two inputs added in one opening of the union's editor";
  const inputsBefore = await node("Variable Union").locator(".react-flow__handle.target").count();
  await openEditor("Variable Union", ".union-variables");
  const addInput = form().getByRole("button", { name: "Add input", exact: true });
  await addInput.click();
  await form().locator(".union-added", { hasText: "An input was added" }).waitFor();
  await waitUntil(async () => await addInput.isEnabled());
  await addInput.click();
  await form().locator(".union-added", { hasText: "2 inputs were added" }).waitFor();
  if ((await form().locator(".union-error").count()) !== 0) throw new Error(`the union's error: ${await form().locator(".union-error").textContent()}`);
  await finishForm();
  await untilOrError(async () => (await node("Variable Union").locator(".react-flow__handle.target").count()) === inputsBefore + 2);
  // Saved and opened again, the node keeps its added inputs.
  await page.locator(".nav-package").last().click();
  await page.getByRole("button", { name: "Save", exact: true }).first().click();
  await page.waitForTimeout(1000);
  await page.goto("about:blank");
  await page.goto(`${new URL(address).origin}/index.html#packages/${encodeURI(file)}/%F0%9F%AF%B1/workflow`);
  await untilOrError(async () => (await nodes().count()) === 3);
  await untilOrError(async () => (await node("Variable Union").locator(".react-flow__handle.target").count()) === inputsBefore + 2);

  at = "a Text File import aggregated by Table to Variables, shown by Variables to Table";
  await newWorkflow();
  await add("Import", "Text File", 1);
  await add("Variables", "Table to Variables", 2);
  await add("Variables", "Variables to Table", 3);
  const amounts = join(work, "amounts.csv");
  // Titles with blanks: the columns' names (Sales_region, Amount_due) differ from their display
  // names, so that a message shows which one it names.
  writeFileSync(amounts, "Sales region;Amount due\r\nN;3\r\nS;1\r\nN;4\r\nS;2\r\n", "utf8");
  await link("Text File", "DataSet", "Table to Variables", "DataSource");
  await link("Table to Variables", "Variables", "Variables to Table", "Variables");
  await importFile(amounts, 2);

  at = "the Table to Variables editor: a column without functions fails the check";
  await openEditor("Table to Variables", ".variables-unused");
  await form().getByRole("button", { name: "Add Sales region", exact: true }).click();
  const region = form().locator('.variables-used tr[data-column="Sales_region"]');
  // A String column moved in gets Only.
  await untilOrError(async () => (await region.getByRole("checkbox", { name: "Only", exact: true }).isChecked()) === true);
  if ((await region.getByRole("checkbox", { name: "Sum", exact: true }).count()) !== 0) throw new Error("Sum is offered for a String column");
  await setChecked(region.getByRole("checkbox", { name: "Only", exact: true }), false);
  await stepTo("Check");
  const check = form().locator(".variables-check");
  await check.waitFor({ timeout: RunMs });
  const refused = ((await check.textContent()) ?? "").trim();
  // The column's display name, not its name.
  if (refused !== 'At least one aggregation option for "Sales region" field must be specified') throw new Error(`the check: ${refused}`);
  // The refused check holds the wizard: no Next, no Finish.
  const next = form().getByRole("button", { name: "Next", exact: true });
  await untilOrError(async () => await next.isDisabled());

  at = "the refused settings cancelled: the node keeps the settings it had";
  await form().getByRole("button", { name: "Cancel", exact: true }).click();
  await page.getByRole("button", { name: "Discard changes", exact: true }).click();
  await waitUntil(async () => (await page.locator(".wizard-form").count()) === 0);
  await openEditor("Table to Variables", ".variables-unused");
  await form().getByRole("button", { name: "Add Sales region", exact: true }).waitFor({ timeout: StepMs });
  if ((await form().locator(".variables-used tr[data-column]").count()) !== 0) throw new Error("a cancelled change is kept by the node");

  at = "the Table to Variables editor: the region's List, the amount's Sum and Median";
  await form().getByRole("button", { name: "Add Sales region", exact: true }).click();
  await untilOrError(async () => (await region.getByRole("checkbox", { name: "Only", exact: true }).isChecked()) === true);
  await setChecked(region.getByRole("checkbox", { name: "Only", exact: true }), false);
  await setChecked(region.getByRole("checkbox", { name: "List", exact: true }), true);
  await form().getByRole("button", { name: "Add Amount due", exact: true }).click();
  const amount = form().locator('.variables-used tr[data-column="Amount_due"]');
  await untilOrError(async () => (await amount.getByRole("checkbox", { name: "Sum", exact: true }).isChecked()) === true);
  if ((await amount.getByRole("checkbox", { name: "List", exact: true }).count()) !== 0) throw new Error("List is offered for an Integer column");
  await setChecked(amount.getByRole("checkbox", { name: "Median", exact: true }), true);
  const wantNames = JSON.stringify(["Sales_region", "Amount_due_Sum, Amount_due_Median"]);
  await untilOrError(async () => JSON.stringify(await form().locator(".variables-used .variables-names").allTextContents()) === wantNames);

  at = "the Table to Variables editor: the variables listed by Order";
  const usedOrder = async () => await form().locator(".variables-used tbody tr[data-column]").evaluateAll((rows) => rows.map((r) => r.getAttribute("data-column")));
  if (JSON.stringify(await usedOrder()) !== JSON.stringify(["Sales_region", "Amount_due"])) throw new Error(`the list before any Order: ${JSON.stringify(await usedOrder())}`);
  const regionOrder = region.getByRole("textbox", { name: "Order Sales region", exact: true });
  const amountOrder = amount.getByRole("textbox", { name: "Order Amount due", exact: true });
  // A blank Order is -1: it comes before every Order from 0.
  await regionOrder.fill("2");
  await regionOrder.blur();
  await untilOrError(async () => JSON.stringify(await usedOrder()) === JSON.stringify(["Amount_due", "Sales_region"]));
  await amountOrder.fill("3");
  // The rows hold their places while the field is being typed in.
  if (JSON.stringify(await usedOrder()) !== JSON.stringify(["Amount_due", "Sales_region"])) throw new Error(`a row moved while its Order was typed: ${JSON.stringify(await usedOrder())}`);
  await amountOrder.blur();
  await untilOrError(async () => JSON.stringify(await usedOrder()) === JSON.stringify(["Sales_region", "Amount_due"]));
  await amountOrder.fill("1");
  await amountOrder.blur();
  await untilOrError(async () => JSON.stringify(await usedOrder()) === JSON.stringify(["Amount_due", "Sales_region"]));
  await untilOrError(async () => JSON.stringify(await form().locator(".variables-used .variables-names").allTextContents()) === JSON.stringify(["Amount_due_Sum, Amount_due_Median", "Sales_region"]));
  await stepTo("Check");
  await untilOrError(async () => ((await form().locator(".variables-check").textContent()) ?? "").trim() === "The settings are complete", RunMs);
  await untilOrError(async () => await next.isEnabled());
  await finishForm();

  at = "Variables to Table (rows) over the aggregates, run and browsed";
  await openEditor("Variables to Table", ".bp6-dialog-step");
  await form().locator("tr", { hasText: "Write the variables" }).locator("select").first().selectOption({ label: "To rows" });
  await finishForm();
  // In the order of the columns' Order: the amount (1) before the region (2).
  const aggregates = [
    ["Amount_due_Sum", "Amount due|Sum", "10"],
    ["Amount_due_Median", "Amount due|Median", "2.5"],
    ["Sales_region", "Sales region|List", "N,S"],
  ];
  const ran = await run();
  if (ran) throw new Error(`the run failed: ${ran}`);
  const rows = await outputRows("Variables to Table", 4, 3);
  if (JSON.stringify(rows) !== JSON.stringify(aggregates)) throw new Error(`the rows: ${JSON.stringify(rows)}`);

  at = "the aggregates saved, opened again and run again";
  const aggregated = join(work, "aggregates.tvp");
  await page.evaluate((name) => {
    external.Dialogs.SaveDialogAsync = async () => name;
  }, aggregated);
  await page.locator(".nav-package").last().click();
  await page.getByRole("button", { name: "Save as…" }).first().click();
  await waitUntil(async () => existsSync(aggregated));
  await page.goto("about:blank");
  await page.goto(`${new URL(address).origin}/index.html#packages/${encodeURI(aggregated)}/%F0%9F%AF%B1/workflow`);
  await untilOrError(async () => (await nodes().count()) === 3 && (await page.locator(".react-flow__edge").count()) === 2);
  const reran = await run();
  if (reran) throw new Error(`the run failed: ${reran}`);
  const rowsAgain = await outputRows("Variables to Table", 4, 3);
  if (JSON.stringify(rowsAgain) !== JSON.stringify(aggregates)) throw new Error(`the rows after reopening: ${JSON.stringify(rowsAgain)}`);

  at = "a Variable Union of two Table to Variables nodes numbers the shared name";
  await add("Variables", "Table to Variables", 4);
  await add("Variables", "Variable Union", 5);
  const second = nodes().filter({ hasText: /^Table to Variables/ }).nth(1);
  const before = await page.locator(".react-flow__edge").count();
  await handle(node("Text File"), "source", "DataSet").dragTo(handle(second, "target", "DataSource"));
  await handle(node("Table to Variables"), "source", "Variables").dragTo(handle(node("Variable Union"), "target", "Variables"));
  await handle(second, "source", "Variables").dragTo(handle(node("Variable Union"), "target", "JoinedVariables"));
  await untilOrError(async () => (await page.locator(".react-flow__edge").count()) === before + 3);
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await second.dblclick();
  await untilOrError(async () => (await form().locator(".variables-unused").count()) > 0, RunMs);
  await form().getByRole("button", { name: "Add Sales region", exact: true }).click();
  await untilOrError(async () => (await form().locator('.variables-used tr[data-column="Sales_region"]').getByRole("checkbox", { name: "Only", exact: true }).isChecked()) === true);
  await finishForm();
  const united = await run();
  if (united) throw new Error(`the run failed: ${united}`);
  await openEditor("Variable Union", ".union-variables tbody tr[data-variable]");
  const unionNames = await form().locator(".union-variables tbody tr[data-variable]").evaluateAll((rows) => rows.map((r) => r.getAttribute("data-variable")));
  if (JSON.stringify(unionNames) !== JSON.stringify(["Amount_due_Sum", "Amount_due_Median", "Sales_region", "Sales_region_1"])) throw new Error(`the union's names: ${JSON.stringify(unionNames)}`);
  await form().getByRole("button", { name: "Cancel", exact: true }).click();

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
console.log(`conversion_e2e: ${failures.length === 0 ? "passed" : "failed"}`);
process.exit(failures.length === 0 ? 0 : 1);
