// The issue road of "Replace" on files, headless: the program's test build driven by Debian's
// Chromium through playwright-core. Two ";" files are read by Text File imports: customers (Id,
// City, Code) and countries (Code, Country, Region). "Replace" fed by the customers replaces
// City by a pair ("Berlin" -> "BERLIN") and a rule ("[Pp]aris" as the template "PARIS"), and
// Code from the countries' table (Code the value column, Country the replacement, Region an
// information column):
//
//   the run gives each customer's city and country replaced, the region beside them;
//   the package saved and opened again keeps both columns' settings (the pair, the rule, the
//   substitution's columns) and runs to the same rows;
//   a substitution table of one column (a third import) fails the run with "The field number
//   in the input replacement table is less than 2";
//   "Replace (variables)" fed by the system variables replaces a variable's value by a pair:
//   "Variables to Table" behind it shows the value replaced.
//
//   node desktop/testing/replace_files_e2e.mjs [program]
//
// A failed step leaves a screenshot in build/test/replace_files_e2e/. Skipped (exit 0) without
// the program, the browser or the web client's node_modules.
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { findTools, finish, launchChromium, openPage, root, startAddress, startProgram, testProgram, waitUntil as pollUntil, workbenchSteps } from "./browser_harness.mjs";

const screens = join(root, "build", "test", "replace_files_e2e");
const StepMs = 20000;
const RunMs = 60000;

const program = process.argv[2] ?? process.env.TAVRELO_TEST_PROGRAM ?? testProgram;
const browserPath = findTools(program, {
  missing: (reason) => {
    console.log(`replace_files_e2e: skipped: ${reason}`);
    process.exit(0);
  },
});

const customersText = "Id;City;Code\r\n1;Paris;FR\r\n2;Berlin;DE\r\n3;paris;FR\r\n";
const countriesText = "Code;Country;Region\r\nFR;France;West\r\nDE;Germany;Central\r\n";
const oneText = "Code\r\nFR\r\n";

let page = null;
const waitUntil = (test, ms = StepMs) => pollUntil(test, ms);
const { errorBox, nodes, takeErrors, untilOrError, newWorkflow, add } = workbenchSteps(() => page, StepMs);
const node = (caption) => nodes().filter({ hasText: new RegExp(`^${caption}`) }).first();
const nodeAt = (caption, i = 0) => nodes().filter({ hasText: new RegExp(`^${caption}`) }).nth(i);
const inspector = () => page.locator(".inspector");
const runButton = () => page.getByRole("button", { name: "Run", exact: true });
const handle = (n, kind, port) => n.locator(`.react-flow__handle.${kind}[title="${port}"]`);
const setting = (caption) => inspector().locator("tr", { has: page.locator("th", { hasText: new RegExp(`^${caption}$`) }) });
const form = () => page.locator(".wizard-form").last();

async function typeInto(row, value) {
  const field = row.locator("input").first();
  await field.fill(value);
  await field.blur();
  await untilOrError(async () => (await row.locator("input").first().inputValue()) === value);
}
async function set(nodeCaption, caption, value) {
  await node(nodeCaption).dispatchEvent("click");
  await untilOrError(async () => (await setting(caption).count()) > 0);
  const field = setting(caption).locator("input").first();
  await field.fill(value);
  await field.blur();
  await untilOrError(async () => (await setting(caption).locator("input").first().inputValue()) === value);
}
async function link(from, out, to, input) {
  const before = await page.locator(".react-flow__edge").count();
  await handle(node(from), "source", out).dragTo(handle(node(to), "target", input));
  await untilOrError(async () => (await page.locator(".react-flow__edge").count()) === before + 1);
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
// Opens the node's editor (a double-click) on the replacements of the column.
async function openReplace(column, index = 0) {
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await nodeAt("Replace", index).dblclick();
  await untilOrError(async () => (await form().locator(".replace-targets").count()) > 0, RunMs);
  await form().locator(".replace-targets tr", { hasText: column }).first().click();
  await form().locator(".replace-chosen-table h5", { hasText: column }).waitFor();
}
async function finishForm() {
  await form().getByRole("button", { name: "Next", exact: true }).click();
  await form().getByRole("button", { name: "Finish", exact: true }).click();
  await waitUntil(async () => (await page.locator(".wizard-form").count()) === 0 || (await form().locator(".wizard-refused").count()) > 0);
  if ((await page.locator(".wizard-form").count()) > 0) {
    // A refused change: its text is under its field on the first step.
    await form().locator(".bp6-dialog-step-container").first().locator(".bp6-dialog-step").click();
    await page.waitForTimeout(300);
    const texts = await form().locator(".inspector-error").allTextContents();
    throw new Error(`refused: ${texts.join(" | ")}`);
  }
  const texts = await takeErrors();
  if (texts.length) throw new Error(texts.join(" | "));
}
// The column captions of the output shown last.
let headers = [];
// The texts of the first row of the selected node's output.
async function firstRow(caption) {
  await node(caption).click();
  const panel = page.locator(".table-panel");
  await waitUntil(async () => {
    if ((await panel.count()) > 0) return true;
    const button = page.getByRole("button", { name: "Show output" });
    if (await button.isEnabled().catch(() => false)) await button.click({ timeout: 2000 }).catch(() => undefined);
    return (await panel.count()) > 0;
  });
  const row = panel.locator('.ag-row[row-index="0"]').first();
  let texts = [];
  await waitUntil(async () => {
    texts = (await row.locator(".ag-cell").allTextContents().catch(() => [])).map((t) => t.trim());
    return texts.filter((t) => t !== "").length >= 4;
  }).catch(() => undefined);
  headers = (await panel.locator(".ag-header-cell-text").allTextContents()).map((t) => t.trim());
  await panel.getByRole("button", { name: "Close" }).click();
  return texts;
}

const formRow = (caption) => form().locator("tr", { has: page.locator("th", { hasText: new RegExp(`^${caption}$`) }) }).last();
const formValue = async (caption) => ((await formRow(caption).count()) > 0 ? formRow(caption).locator("input").first().inputValue() : null);
async function openEditor(caption, index = 0) {
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await nodeAt(caption, index).dblclick();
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
async function finishFile() {
  for (let i = 0; i < 10 && (await form().getByRole("button", { name: "Finish", exact: true }).count()) === 0; ++i)
    await form().getByRole("button", { name: "Next", exact: true }).click();
  await form().getByRole("button", { name: "Finish", exact: true }).click();
  await waitUntil(async () => (await page.locator(".wizard-form").count()) === 0);
  const texts = await takeErrors();
  if (texts.length) throw new Error(texts.join(" | "));
}
async function importFile(index, file, columns) {
  await page.evaluate((name) => {
    external.Dialogs.OpenDialogAsync = async () => name;
  }, file);
  await openEditor("Text File", index);
  await form().locator("tr", { has: page.locator("th", { hasText: /^File name$/ }) }).getByRole("button", { name: "Pick" }).click();
  await stepTo("Format");
  await form().getByRole("button", { name: "Suggest the format from the file" }).click();
  await untilOrError(async () => (await formValue("Delimiter")) === ";");
  await stepTo("Columns");
  await form().getByRole("button", { name: "Suggest the columns from the file" }).click();
  await untilOrError(async () => (await form().locator(".files-columns tbody tr").count()) === columns);
  await finishFile();
}

// Every row of the node's output (its cells' texts, the line number first).
async function allRows(caption, count) {
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await node(caption).click();
  const panel = page.locator(".table-panel");
  await waitUntil(async () => {
    if ((await panel.count()) > 0) return true;
    const button = page.getByRole("button", { name: "Show output" });
    if (await button.isEnabled().catch(() => false)) await button.click({ timeout: 2000 }).catch(() => undefined);
    return (await panel.count()) > 0;
  });
  const rows = [];
  for (let r = 0; r < count; ++r) {
    const row = panel.locator(`.ag-row[row-index="${r}"]`).first();
    await row.waitFor({ timeout: StepMs });
    let texts = [];
    await waitUntil(async () => {
      texts = (await row.locator(".ag-cell").allTextContents().catch(() => [])).map((t) => t.trim());
      return texts.filter((t) => t !== "").length >= 3;
    }).catch(() => undefined);
    rows.push(texts);
  }
  headers = (await panel.locator(".ag-header-cell-text").allTextContents()).map((t) => t.trim());
  await panel.getByRole("button", { name: "Close" }).click();
  return rows;
}
async function save(file) {
  await page.evaluate((name) => {
    external.Dialogs.SaveDialogAsync = async () => name;
  }, file);
  await page.locator(".nav-package").last().click();
  await page.getByRole("button", { name: "Save as…" }).first().click();
  await waitUntil(async () => existsSync(file));
}
// The city and country of each customer, with the region: the cells the run must give.
function checkCustomers(rows) {
  const wanted = [
    ["PARIS", "France", "West"],
    ["BERLIN", "Germany", "Central"],
    ["PARIS", "France", "West"],
  ];
  for (let r = 0; r < wanted.length; ++r)
    for (const cell of wanted[r]) if (!rows[r]?.includes(cell)) throw new Error(`row ${r + 1}: ${JSON.stringify(rows[r])} (columns ${JSON.stringify(headers)})`);
  if (rows.some((row) => row.includes("FR") || row.includes("DE") || row.includes("Berlin"))) throw new Error(`a value is not replaced: ${JSON.stringify(rows)}`);
}

const failures = [];
let runProgram = null;
let browser = null;
let at = "start";
try {
  runProgram = startProgram(program, "replace_files_e2e");
  const address = await startAddress(runProgram);
  browser = await launchChromium(browserPath);
  const opened = await openPage(browser, address, { width: 2400, height: 1000 }, StepMs);
  page = opened.page;
  const pageErrors = opened.pageErrors;
  const work = runProgram.work;

  at = "two Text File imports: customers and countries";
  await newWorkflow();
  await add("Import", "Text File", 1);
  await add("Import", "Text File", 2);
  writeFileSync(join(work, "customers.csv"), customersText, "utf8");
  writeFileSync(join(work, "countries.csv"), countriesText, "utf8");
  await importFile(0, join(work, "customers.csv"), 3);
  await importFile(1, join(work, "countries.csv"), 3);

  at = "Replace fed by the customers: City by a pair and a rule";
  await add("Transformation", "Replace", 3);
  {
    const before = await page.locator(".react-flow__edge").count();
    await handle(nodeAt("Text File", 0), "source", "DataSet").dragTo(handle(node("Replace"), "target", "DataSource"));
    await untilOrError(async () => (await page.locator(".react-flow__edge").count()) === before + 1);
  }
  const sourcesRun = await run();
  if (sourcesRun) throw new Error(`the imports' run failed: ${sourcesRun}`);
  await openReplace("City");
  const f = form();
  await f.getByRole("combobox", { name: "Replacement method" }).selectOption({ label: "Manual input" });
  await f.getByRole("button", { name: "Add Value" }).click();
  await f.getByRole("textbox", { name: "Value 1" }).fill("Berlin");
  await f.getByRole("textbox", { name: "Replacement 1" }).fill("BERLIN");
  await f.getByRole("button", { name: "Add Regular expression" }).click();
  await f.getByRole("textbox", { name: "Regular expression 1" }).fill("[Pp]aris");
  await f.getByRole("textbox", { name: "Regular expressions Replacement 1" }).fill("PARIS");
  await f.getByRole("combobox", { name: "Replacement type 1" }).selectOption({ label: "Expression template" });

  at = "Code from the countries' table, Region an information column";
  await f.locator(".replace-targets tr", { hasText: "Code" }).first().click();
  await f.locator(".replace-chosen-table h5", { hasText: "Code" }).waitFor();
  await f.getByRole("combobox", { name: "Replacement method" }).selectOption({ label: "Substitution table" });
  await f.getByRole("button", { name: "Add a substitution table input" }).click();
  await f.locator(".replace-note", { hasText: "A substitution table input was added" }).waitFor();
  await finishForm();
  const substitutionHandle = node("Replace").locator(".react-flow__handle.target").nth(1);
  await substitutionHandle.waitFor();
  {
    const before = await page.locator(".react-flow__edge").count();
    await handle(nodeAt("Text File", 1), "source", "DataSet").dragTo(substitutionHandle);
    await untilOrError(async () => (await page.locator(".react-flow__edge").count()) === before + 1);
  }
  await openReplace("Code");
  const sourceChoice = form().getByRole("combobox", { name: "Substitution table", exact: true });
  await untilOrError(async () => (await sourceChoice.locator("option").count()) === 2);
  await sourceChoice.selectOption({ index: 1 });
  await form().getByRole("combobox", { name: "Use Code" }).selectOption({ label: "Value column" });
  await form().getByRole("combobox", { name: "Use Country" }).selectOption({ label: "Replacement column" });
  await form().getByRole("combobox", { name: "Use Region" }).selectOption({ label: "Information column" });
  await finishForm();

  at = "the run replaces the cities and the countries, the region beside them";
  const replaced = await run();
  if (replaced) throw new Error(`the run failed: ${replaced}`);
  checkCustomers(await allRows("Replace", 3));

  at = "the package saved and opened again: both columns' settings kept, the same rows";
  const file = join(work, "replace_files.tvp");
  await save(file);
  await page.goto("about:blank");
  await page.goto(`${new URL(address).origin}/index.html#packages/${encodeURI(file)}/%F0%9F%AF%B1/workflow`);
  await untilOrError(async () => (await nodes().count()) === 3 && (await page.locator(".react-flow__edge").count()) === 2);
  const reopened = await run();
  if (reopened) throw new Error(`the run after the reopen failed: ${reopened}`);
  checkCustomers(await allRows("Replace", 3));
  await openReplace("City");
  await untilOrError(async () => (await form().getByRole("textbox", { name: "Value 1" }).inputValue().catch(() => "")) === "Berlin");
  if ((await form().getByRole("textbox", { name: "Replacement 1", exact: true }).inputValue()) !== "BERLIN") throw new Error("the pair's replacement is not kept");
  if ((await form().getByRole("textbox", { name: "Regular expression 1" }).inputValue()) !== "[Pp]aris") throw new Error("the rule is not kept");
  if ((await form().getByRole("textbox", { name: "Regular expressions Replacement 1" }).inputValue()) !== "PARIS") throw new Error("the template is not kept");
  await form().locator(".replace-targets tr", { hasText: "Code" }).first().click();
  await form().locator(".replace-chosen-table h5", { hasText: "Code" }).waitFor();
  const used = async (column) => ((await form().getByRole("combobox", { name: `Use ${column}` }).locator("option:checked").textContent()) ?? "").trim();
  await untilOrError(async () => (await form().getByRole("combobox", { name: "Use Country" }).count()) === 1, RunMs);
  const kept = [await used("Code"), await used("Country"), await used("Region")];
  if (JSON.stringify(kept) !== JSON.stringify(["Value column", "Replacement column", "Information column"])) throw new Error(`the substitution's columns kept: ${JSON.stringify(kept)}`);
  await form().getByRole("button", { name: "Cancel", exact: true }).click();

  at = "a substitution table of one column fails the run with its message";
  await add("Import", "Text File", 4);
  writeFileSync(join(work, "one.csv"), oneText, "utf8");
  await importFile(2, join(work, "one.csv"), 1);
  // A second Replace fed by the customers, its Code from the one-column table.
  await add("Transformation", "Replace", 5);
  {
    const before = await page.locator(".react-flow__edge").count();
    await handle(nodeAt("Text File", 0), "source", "DataSet").dragTo(handle(nodeAt("Replace", 1), "target", "DataSource"));
    await untilOrError(async () => (await page.locator(".react-flow__edge").count()) === before + 1);
  }
  await openReplace("Code", 1);
  await form().getByRole("combobox", { name: "Replacement method" }).selectOption({ label: "Substitution table" });
  await form().getByRole("button", { name: "Add a substitution table input" }).click();
  await form().locator(".replace-note", { hasText: "A substitution table input was added" }).waitFor();
  await finishForm();
  {
    const target = nodeAt("Replace", 1).locator(".react-flow__handle.target").nth(1);
    await target.waitFor();
    const before = await page.locator(".react-flow__edge").count();
    await handle(nodeAt("Text File", 2), "source", "DataSet").dragTo(target);
    await untilOrError(async () => (await page.locator(".react-flow__edge").count()) === before + 1);
  }
  await openReplace("Code", 1);
  const oneSource = form().getByRole("combobox", { name: "Substitution table", exact: true });
  await untilOrError(async () => (await oneSource.locator("option").count()) === 2);
  await oneSource.selectOption({ index: 1 });
  await untilOrError(async () => (await form().getByRole("combobox", { name: "Use Code" }).count()) === 1, RunMs);
  await form().getByRole("combobox", { name: "Use Code" }).selectOption({ label: "Value column" });
  await finishForm();
  const oneColumn = await run();
  if (!oneColumn.includes("The field number in the input replacement table is less than 2")) throw new Error(`the run: ${JSON.stringify(oneColumn)}`);

  at = "Replace (variables) fed by the system variables, Variables to Table behind it";
  await add("Variables", "Replace (variables)", 6);
  await add("Variables", "Variables to Table", 7);
  await page.getByRole("button", { name: "Add Workflow Variables" }).click();
  await untilOrError(async () => (await nodes().count()) === 8);
  await page.locator(".react-flow__controls-fitview").click();
  await link("Workflow Variables", "SystemVariables", "Replace \\(variables\\)", "Variables");
  await link("Replace \\(variables\\)", "Variables", "Variables to Table", "Variables");
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await node("Variables to Table").dblclick();
  await untilOrError(async () => (await form().locator("tr", { hasText: "Write the variables" }).count()) > 0, RunMs);
  await form().locator("tr", { hasText: "Write the variables" }).locator("select").first().selectOption({ label: "To rows" });
  await finishFile();

  at = "a variable's value replaced by a pair";
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await node("Replace \\(variables\\)").dblclick();
  await untilOrError(async () => (await form().locator(".replace-targets tbody tr").count()) > 0, RunMs);
  await form().locator(".replace-targets tbody tr", { hasText: "ProductVersion" }).first().click();
  await form().locator(".replace-chosen-table h5", { hasText: "ProductVersion" }).waitFor();
  await form().getByRole("combobox", { name: "Replacement method" }).selectOption({ label: "Manual input" });
  await form().getByRole("button", { name: "Add Value" }).click();
  await form().getByRole("textbox", { name: "Value 1" }).fill("0.1.0");
  await form().getByRole("textbox", { name: "Replacement 1", exact: true }).fill("REPLACED");
  await finishForm();
  const variablesRun = await run();
  // The substitution of one column still fails its own node; the variables' branch runs.
  if (variablesRun && !variablesRun.includes("The field number in the input replacement table is less than 2")) throw new Error(`the run failed: ${variablesRun}`);
  const variables = await allRows("Variables to Table", 3);
  const version = variables.find((row) => row.includes("ProductVersion"));
  if (!version?.includes("REPLACED")) throw new Error(`the variables: ${JSON.stringify(variables)} (columns ${JSON.stringify(headers)})`);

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
console.log(`replace_files_e2e: ${failures.length === 0 ? "passed" : "failed"}`);
process.exit(failures.length === 0 ? 0 : 1);
