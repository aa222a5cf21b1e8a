// The wizards' conditions step, headless: the program's test build driven by Debian's Chromium
// through playwright-core. A test table of 5 rows feeds a "Row Filter"; a wizard of this test
// (registered through the page's qz.wizards under the row filter's vendor GUID) shows the
// filter's conditions step:
//
//   a condition on the Integer column "Row" is offered the 12 relations of integers only, a
//   String column's also "contains", its case box off while the filter's common case flag is
//   used; the row number is offered (the filter supports it); a Variant condition "last 3
//   months from current date" shows that text and is not offered "From data set" (a Date and
//   time condition's base date only);
//   "<" with "abc" on an integer is refused on finish with the server's text under its row;
//   Row > 2 is taken, the run's "Filtered" output starts at row 3, and the editor opened
//   again shows the condition; AND Text "does not contain" the empty string (an empty pattern
//   is found nowhere) keeps those rows, and the editor opened again reads the empty string
//   back (not Null).
//
//   node desktop/testing/conditions_e2e.mjs [program]
//
// A failed step leaves a screenshot in build/test/conditions_e2e/. Skipped (exit 0) without the
// program, the browser or the web client's node_modules.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { findTools, finish, launchChromium, openPage, root, startAddress, startProgram, testProgram, waitUntil as pollUntil, workbenchSteps, setChecked } from "./browser_harness.mjs";

const screens = join(root, "build", "test", "conditions_e2e");
const StepMs = 20000;
const RunMs = 60000;
const Rows = 5;

const program = process.argv[2] ?? process.env.TAVRELO_TEST_PROGRAM ?? testProgram;
const browserPath = findTools(program, {
  missing: (reason) => {
    console.log(`conditions_e2e: skipped: ${reason}`);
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

async function set(nodeCaption, caption, value) {
  await node(nodeCaption).dispatchEvent("click");
  await untilOrError(async () => (await setting(caption).count()) > 0);
  const field = setting(caption).locator("input").first();
  await field.fill(value);
  await field.blur();
  await untilOrError(async () => (await setting(caption).locator("input").first().inputValue()) === value);
}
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
// Opens the row filter's editor (a double-click) on its conditions.
async function openConditions() {
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await node("Row Filter").dblclick();
  await untilOrError(async () => (await form().locator(".wizard-conditions").count()) > 0, RunMs);
}
async function finishForm() {
  await form().getByRole("button", { name: "Next", exact: true }).click();
  await form().getByRole("button", { name: "Finish", exact: true }).click();
}
// The texts of the first row of the node's output (by its port).
async function firstRow(caption, port) {
  await node(caption).click();
  const ports = page.getByRole("combobox", { name: "Output port" });
  if (port && (await ports.count()) > 0) await ports.selectOption(port);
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
  await panel.getByRole("button", { name: "Close" }).click();
  return texts;
}

// The row filter kind's vendor GUID (IQZFilterDataComponentVendor).
const RowFilterVendor = "{A0E49D86-6FE3-43FC-8046-29D1CE92C03D}";

const failures = [];
let runProgram = null;
let browser = null;
let at = "start";
try {
  runProgram = startProgram(program, "conditions_e2e");
  const address = await startAddress(runProgram);
  browser = await launchChromium(browserPath);
  const opened = await openPage(browser, address, { width: 1400, height: 900 }, StepMs);
  page = opened.page;
  const pageErrors = opened.pageErrors;

  at = "a test table feeding a row filter with the conditions step";
  await newWorkflow();
  await add("Import", "Test Table", 1);
  await set("Test Table", "Rows", String(Rows));
  await add("Transformation", "Row Filter", 2);
  await link("Test Table", "Table", "Row Filter", "DataSource");
  await page.evaluate((guid) => {
    const { WizardVendorRegistry, steps } = window.qz.wizards;
    WizardVendorRegistry.register(guid, {
      activateInputs: true,
      steps: () => [steps.conditionsStep({ filter: steps.settingsFilter() }), steps.doneStep()],
    });
  }, RowFilterVendor);
  await openConditions();
  const f = form();
  await f.locator(".condition-none").waitFor();

  at = "an integer condition offered the relations of integers only";
  await f.getByRole("button", { name: "Add a condition" }).click();
  const column1 = f.getByRole("combobox", { name: "Column 1" });
  await column1.selectOption({ label: "Row" });
  const columns = await column1.locator("option").allTextContents();
  if (!columns.includes("Row number")) throw new Error(`the columns offered: ${columns.join(", ")}`);
  const relations = await f.getByRole("combobox", { name: "Relation 1" }).locator("option").allTextContents();
  if (relations.length !== 12 || relations.includes("contains") || !relations.includes("within the range")) throw new Error(`the relations of integers: ${relations.join(", ")}`);

  at = "a string condition offered contains";
  await f.getByRole("button", { name: "Add a condition" }).click();
  await f.getByRole("combobox", { name: "Column 2" }).selectOption({ label: "Text" });
  await f.getByRole("combobox", { name: "Join 2" }).selectOption({ label: "OR" });
  const stringRelations = await f.getByRole("combobox", { name: "Relation 2" }).locator("option").allTextContents();
  if (stringRelations.length !== 18 || !stringRelations.includes("contains") || stringRelations.includes("last")) throw new Error(`the relations of strings: ${stringRelations.join(", ")}`);

  at = "a string condition's case box off while the common case flag is used";
  const rowCase = f.locator(".conditions-grid").getByRole("checkbox", { name: "Case sensitive", exact: true });
  if (await rowCase.isDisabled()) throw new Error("the condition's case box is off before the common flag is used");
  const common = f.getByRole("checkbox", { name: "Use the common case sensitivity flag" });
  await setChecked(common, true);
  await untilOrError(async () => await rowCase.isDisabled());
  await setChecked(common, false);
  await untilOrError(async () => !(await rowCase.isDisabled()));

  at = "a variant period shown as last 3 months from current date";
  await f.getByRole("combobox", { name: "Column 2" }).selectOption({ label: "Integer" });
  await f.getByRole("combobox", { name: "Data type 2" }).selectOption({ label: "Variant" });
  await f.getByRole("combobox", { name: "Relation 2" }).selectOption({ label: "last" });
  await f.getByRole("combobox", { name: "Unit 2" }).selectOption({ label: "Month" });
  const count = f.getByRole("spinbutton", { name: "Count 2" });
  await count.fill("3");
  await count.blur();
  await f.locator(".condition-text", { hasText: "last 3 months from current date" }).waitFor();
  const sources = await f.getByRole("combobox", { name: "Base date 2" }).locator("option").allTextContents();
  if (sources.includes("From data set") || !sources.includes("Absolute date")) throw new Error(`the base dates of a Variant condition: ${sources.join(", ")}`);
  await f.getByRole("button", { name: "Remove 2" }).click();

  at = "< abc on an integer refused with the server's text under its row";
  await f.getByRole("combobox", { name: "Relation 1" }).selectOption({ label: "<" });
  await f.getByRole("textbox", { name: "Value 1" }).fill("abc");
  await finishForm();
  await f.locator(".wizard-refused").first().waitFor();
  await f.locator(".bp6-dialog-step-container", { hasText: "Conditions" }).first().locator(".bp6-dialog-step").click();
  await untilOrError(async () => (await f.locator(".condition-error-row", { hasText: "The entered value does not match the filtered column type" }).count()) === 1);

  at = "Row > 2 taken";
  await f.getByRole("combobox", { name: "Relation 1" }).selectOption({ label: ">" });
  await f.getByRole("textbox", { name: "Value 1" }).fill("2");
  await finishForm();
  await f.waitFor({ state: "detached" });
  const errors = await takeErrors();
  if (errors.length) throw new Error(errors.join(" | "));

  at = "the run's filtered rows start after row 2";
  const message = await run();
  if (message) throw new Error(`the run failed: ${message}`);
  const cells = await firstRow("Row Filter", "DataSource");
  // The grid's line number, then the table's "Row".
  if (cells[1] !== "3") throw new Error(`the first filtered row: ${JSON.stringify(cells)}`);

  at = "the editor opened again shows the condition";
  await openConditions();
  await untilOrError(async () => (await form().getByRole("textbox", { name: "Value 1" }).inputValue().catch(() => "")) === "2");
  const relation = await form().getByRole("combobox", { name: "Relation 1" }).inputValue();
  if (relation !== "2") throw new Error(`the relation kept: ${relation}`);

  at = "AND Text does not contain the empty string: the same rows";
  await form().getByRole("button", { name: "Add a condition" }).click();
  await form().getByRole("combobox", { name: "Column 2" }).selectOption({ label: "Text" });
  await form().getByRole("combobox", { name: "Relation 2" }).selectOption({ label: "does not contain" });
  const empty = form().getByRole("textbox", { name: "Value 2" });
  await empty.fill("");
  if ((await form().getByRole("button", { name: "Null Value 2" }).getAttribute("aria-pressed")) !== "false") throw new Error("the empty text is taken as null");
  await finishForm();
  await form().waitFor({ state: "detached" });
  const emptyErrors = await takeErrors();
  if (emptyErrors.length) throw new Error(emptyErrors.join(" | "));
  const emptyRun = await run();
  if (emptyRun) throw new Error(`the run failed: ${emptyRun}`);
  const kept = await firstRow("Row Filter", "DataSource");
  if (kept[1] !== "3") throw new Error(`the first filtered row: ${JSON.stringify(kept)}`);

  at = "the editor opened again shows the empty string the server holds, not Null";
  await openConditions();
  const again = form().getByRole("textbox", { name: "Value 2" });
  await untilOrError(async () => (await again.count()) === 1);
  const heldText = await again.inputValue();
  const heldNull = await form().getByRole("button", { name: "Null Value 2" }).getAttribute("aria-pressed");
  if (heldText !== "" || heldNull !== "false") throw new Error(`the value read back: ${JSON.stringify(heldText)}, null ${heldNull}`);
  await finishForm();
  await form().waitFor({ state: "detached" });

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
console.log(`conditions_e2e: ${failures.length === 0 ? "passed" : "failed"}`);
process.exit(failures.length === 0 ? 0 : 1);
