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
//   the substitution input's link taken away and a table of one column (a third import) linked
//   in its place fails the run with "The field number in the input replacement table is less
//   than 2", and nothing else changes (City's pair and rule, Code's method and input);
//   linked again to a table of other columns (a fourth import: Key, Land, Zone) the node stays
//   configured: the run names the columns not chosen yet ("No fields in the input replacement
//   table specified"), the editor opens on the new table's columns, and once they are chosen
//   the run replaces the countries from it;
//   "Replace (variables)" fed by the system variables replaces a variable's value by a pair:
//   "Variables to Table" behind it shows the value replaced.
//
//   node desktop/testing/replace_files_e2e.mjs [program]
//
// A failed step leaves a screenshot in build/test/replace_files_e2e/. Skipped (exit 0) without
// the program, the browser or the web client's node_modules.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { editorSteps, findTools, finish, launchChromium, openPage, root, startAddress, startProgram, testProgram, waitUntil as pollUntil, workbenchSteps } from "./browser_harness.mjs";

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
const landsText = "Key;Land;Zone\r\nFR;Frankreich;W\r\nDE;Deutschland;C\r\n";

let page = null;
const waitUntil = (test, ms = StepMs) => pollUntil(test, ms);
const { nodes, takeErrors, untilOrError, newWorkflow, add, nodeAt, handle, edges, linkHandles, run: runFor, saveAs, reopen } = workbenchSteps(() => page, StepMs);
const { form, importTextFile, openEditor, finishForm: finishWith } = editorSteps(() => page, StepMs);
const node = (caption) => nodeAt(caption);
const run = () => runFor(RunMs);
// Finishes the form (its steps walked to the last).
const finishForm = () => finishWith(takeErrors);
const importFile = (index, file, columns) => importTextFile(file, columns, () => openEditor(nodeAt("Text File", index), untilOrError, RunMs), finishForm, untilOrError);
// Links an output to an input (a handle's name, or its place among the node's inputs), the
// canvas fitted and settled first (a drop on a moving canvas lands beside the handle).
async function link(from, out, to, input, fromIndex = 0) {
  const source = handle(nodeAt(from, fromIndex), "source", out);
  const target = typeof input === "number" ? node(to).locator(".react-flow__handle.target").nth(input) : handle(node(to), "target", input);
  const before = await edges().count();
  // A drag the canvas did not take (it was still settling) is made again.
  for (let attempt = 0; attempt < 3 && (await edges().count()) === before; ++attempt) {
    await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
    await page.locator(".react-flow__controls-fitview").click();
    await page.waitForTimeout(600);
    const a = await source.boundingBox();
    const b = await target.boundingBox();
    await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
    await page.mouse.down();
    await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2, { steps: 15 });
    await page.mouse.up();
    await waitUntil(async () => (await edges().count()) === before + 1, 5000).catch(() => undefined);
  }
  await untilOrError(async () => (await edges().count()) === before + 1);
}
// Moves a node to a place of the canvas (a fraction of its width and height), away from the
// other nodes and their links.
async function moveNode(target, fx, fy) {
  const pane = await page.locator(".react-flow__pane").boundingBox();
  const box = await target.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(pane.x + pane.width * fx, pane.y + pane.height * fy, { steps: 12 });
  await page.mouse.up();
  await page.waitForTimeout(300);
}
// Takes away the link drawn to the input handle: the link is selected on the canvas and
// deleted with the Delete key.
async function unlink(target) {
  const before = await edges().count();
  const port = await target.getAttribute("title");
  const edge = page.locator(`.react-flow__edge[aria-label$=" ${port}"]`);
  if ((await edge.count()) !== 1) throw new Error(`links to ${port}: ${await edge.count()}`);
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  // Chosen from the keyboard: the canvas's links lie over one another here.
  await edge.focus();
  await page.keyboard.press("Enter");
  await waitUntil(async () => ((await edge.getAttribute("class")) ?? "").includes("selected"));
  await page.keyboard.press("Delete");
  // The canvas drops the link at once and draws the links again when the server has deleted it:
  // the count is to stay at one less.
  let steady = 0;
  await untilOrError(async () => {
    steady = (await edges().count()) === before - 1 ? steady + 1 : 0;
    if (steady < 5) await page.waitForTimeout(200);
    return steady >= 5;
  });
}
// Opens the replace node's editor on the replacements of the column.
async function openReplace(column, index = 0) {
  await openEditor(nodeAt("Replace", index), untilOrError, RunMs);
  await untilOrError(async () => (await form().locator(".replace-targets").count()) > 0, RunMs);
  await form().locator(".replace-targets tr", { hasText: column }).first().click();
  await form().locator(".replace-chosen-table h5", { hasText: column }).waitFor();
}
// The column captions of the output shown last.
let headers = [];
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
// The cells of the output's row that holds the text (the grid scrolled until it is drawn: the
// system variables hold the environment's, so the row's place varies).
async function rowWith(caption, text) {
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await node(caption).click();
  const panel = page.locator(".table-panel");
  await waitUntil(async () => {
    if ((await panel.count()) > 0) return true;
    const button = page.getByRole("button", { name: "Show output" });
    if (await button.isEnabled().catch(() => false)) await button.click({ timeout: 2000 }).catch(() => undefined);
    return (await panel.count()) > 0;
  });
  await panel.locator('.ag-row[row-index="0"]').first().waitFor({ timeout: StepMs });
  const row = panel.locator(".ag-row", { hasText: text }).first();
  for (let i = 0; i < 50 && (await row.count()) === 0; ++i) {
    await panel.locator(".ag-body-viewport").first().evaluate((v) => {
      v.scrollTop += v.clientHeight / 2;
      v.dispatchEvent(new Event("scroll"));
    });
    await page.waitForTimeout(100);
  }
  const texts = (await row.locator(".ag-cell").allTextContents()).map((t) => t.trim());
  await panel.getByRole("button", { name: "Close" }).click();
  return texts;
}
// The city and country of each customer, with the region: the cells the run must give (from
// the countries' table, or from the lands' table after the relink).
const fromCountries = [
  ["PARIS", "France", "West"],
  ["BERLIN", "Germany", "Central"],
  ["PARIS", "France", "West"],
];
const fromLands = [
  ["PARIS", "Frankreich", "W"],
  ["BERLIN", "Deutschland", "C"],
  ["PARIS", "Frankreich", "W"],
];
function checkCustomers(rows, wanted = fromCountries) {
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
    const before = await edges().count();
    await handle(nodeAt("Text File", 0), "source", "DataSet").dragTo(handle(node("Replace"), "target", "DataSource"));
    await untilOrError(async () => (await edges().count()) === before + 1);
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
    const before = await edges().count();
    await handle(nodeAt("Text File", 1), "source", "DataSet").dragTo(substitutionHandle);
    await untilOrError(async () => (await edges().count()) === before + 1);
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
  await saveAs(file);
  await reopen(address, file);
  await untilOrError(async () => (await nodes().count()) === 3 && (await edges().count()) === 2);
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

  at = "the substitution input relinked to a table of one column: the run fails with its message";
  await add("Import", "Text File", 4);
  writeFileSync(join(work, "one.csv"), oneText, "utf8");
  await importFile(2, join(work, "one.csv"), 1);
  await moveNode(nodeAt("Text File", 2), 0.2, 0.9);
  await unlink(nodeAt("Replace").locator(".react-flow__handle.target").nth(1));
  await link("Text File", "DataSet", "Replace", 1, 2);
  const oneColumn = await run();
  if (!oneColumn.includes("The field number in the input replacement table is less than 2")) throw new Error(`the run: ${JSON.stringify(oneColumn)}`);
  await openReplace("City");
  await untilOrError(async () => (await form().getByRole("textbox", { name: "Value 1" }).inputValue().catch(() => "")) === "Berlin");
  const cityKept = [];
  for (const name of ["Replacement 1", "Regular expression 1", "Regular expressions Replacement 1"]) cityKept.push(await form().getByRole("textbox", { name, exact: true }).inputValue());
  if (JSON.stringify(cityKept) !== JSON.stringify(["BERLIN", "[Pp]aris", "PARIS"])) throw new Error(`City's table after the failed run: ${JSON.stringify(cityKept)}`);
  await form().locator(".replace-targets tr", { hasText: "Code" }).filter({ hasText: "Substitution table" }).first().waitFor();
  await form().locator(".replace-targets tr", { hasText: "Code" }).first().click();
  await form().locator(".replace-chosen-table h5", { hasText: "Code" }).waitFor();
  const oneSource = form().getByRole("combobox", { name: "Substitution table", exact: true });
  await untilOrError(async () => ((await oneSource.locator("option:checked").textContent()) ?? "").trim() !== "(none)", RunMs);
  await form().getByRole("button", { name: "Cancel", exact: true }).click();
  await page.locator(".wizard-form").waitFor({ state: "detached" });

  at = "relinked to a table of other columns: the node stays configured, the run names what is not chosen";
  await add("Import", "Text File", 5);
  writeFileSync(join(work, "lands.csv"), landsText, "utf8");
  await importFile(3, join(work, "lands.csv"), 3);
  await moveNode(nodeAt("Text File", 3), 0.4, 0.9);
  await unlink(nodeAt("Replace").locator(".react-flow__handle.target").nth(1));
  await link("Text File", "DataSet", "Replace", 1, 3);
  const notChosen = await run();
  if (!notChosen.includes("No fields in the input replacement table specified")) throw new Error(`the run: ${JSON.stringify(notChosen)}`);

  at = "the editor opens on the new table's columns; chosen, the run replaces the countries from it";
  await openReplace("Code");
  const landsSource = form().getByRole("combobox", { name: "Substitution table", exact: true });
  await untilOrError(async () => ((await landsSource.locator("option:checked").textContent()) ?? "").trim() !== "" && (await form().getByRole("combobox", { name: "Use Land" }).count()) === 1, RunMs);
  for (const gone of ["Country", "Region"]) if ((await form().getByRole("combobox", { name: `Use ${gone}` }).count()) !== 0) throw new Error(`the column ${gone} of the table before is still offered`);
  await form().getByRole("combobox", { name: "Use Key" }).selectOption({ label: "Value column" });
  await form().getByRole("combobox", { name: "Use Land" }).selectOption({ label: "Replacement column" });
  await form().getByRole("combobox", { name: "Use Zone" }).selectOption({ label: "Information column" });
  await finishForm();
  const relinked = await run();
  if (relinked) throw new Error(`the run after the relink failed: ${relinked}`);
  checkCustomers(await allRows("Replace", 3), fromLands);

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
  await finishForm();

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
  if (variablesRun) throw new Error(`the run failed: ${variablesRun}`);
  const version = await rowWith("Variables to Table", "ProductVersion");
  if (!version.includes("REPLACED")) throw new Error(`the ProductVersion row: ${JSON.stringify(version)}`);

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
