// The "Replace" node from the web client, headless: the program's test build driven by
// Debian's Chromium through playwright-core. A test table of 5 rows feeds "Replace" (from the
// palette's Transformation group); its editor replaces the table's "Text" column by manual
// input (a pair and the rule "t(\d+)" with the template "<$1>"):
//
//   the run replaces every text ("t123" -> "<123>") and the output shows it;
//   the Integer column is offered no rules (they apply to texts only), and a pair the server
//   refuses ("abc" on integers) keeps the editor open with its text; Cancel leaves the node's
//   tables as they were;
//   the package saved and opened again by its address keeps the column's table (the editor
//   shows the pair and the rule again);
//   a pair whose replacement is set to null empties the first row's text (its flag true), and
//   the editor shows the null again;
//   the pairs "abc" and "ABC" fail the run with "Duplicate value in the replacement table", and
//   the editor opened again marks both rows, nothing else of the table changed;
//   a substitution table input added from the editor, linked to a second test table whose
//   "Text" is the value column, "Row" the replacement and "Float" an information column,
//   replaces each text by its row's number (the output type set to Integer, the pairs gone)
//   and adds the second table's Float beside it; switched back to manual input, the column
//   gets no information column;
//   "Replace (variables)" without input variables opens its editor on the empty input; fed by
//   a Workflow Variables node, a variable gets a pair ("Leave unchanged" and "Manual input"
//   offered, and the rules and the regular expression for other values: its keys are
//   variants), found again when the editor opens again.
//
//   node desktop/testing/replace_e2e.mjs [program]
//
// A failed step leaves a screenshot in build/test/replace_e2e/. Skipped (exit 0) without the
// program, the browser or the web client's node_modules.
import { existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { findTools, finish, launchChromium, openPage, root, startAddress, startProgram, testProgram, waitUntil as pollUntil, workbenchSteps, setChecked } from "./browser_harness.mjs";

const screens = join(root, "build", "test", "replace_e2e");
const StepMs = 20000;
const RunMs = 60000;
const Rows = 5;

const program = process.argv[2] ?? process.env.TAVRELO_TEST_PROGRAM ?? testProgram;
const browserPath = findTools(program, {
  missing: (reason) => {
    console.log(`replace_e2e: skipped: ${reason}`);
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
// Opens the node's editor (a double-click) on the replacements of the column.
async function openReplace(column) {
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await node("Replace").dblclick();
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

const failures = [];
let runProgram = null;
let browser = null;
let at = "start";
try {
  runProgram = startProgram(program, "replace_e2e");
  const address = await startAddress(runProgram);
  browser = await launchChromium(browserPath);
  const opened = await openPage(browser, address, { width: 2400, height: 900 }, StepMs);
  page = opened.page;
  const pageErrors = opened.pageErrors;
  const work = runProgram.work;

  at = "a test table feeding Replace";
  await newWorkflow();
  await add("Import", "Test Table", 1);
  await set("Test Table", "Rows", String(Rows));
  await add("Transformation", "Replace", 2);
  await link("Test Table", "Table", "Replace", "DataSource");

  at = "the Text column replaced by a pair and a rule in the editor";
  await openReplace("Text");
  const f = form();
  await f.getByRole("combobox", { name: "Replacement method" }).selectOption({ label: "Manual input" });
  await f.getByRole("button", { name: "Add Value" }).click();
  await f.getByRole("textbox", { name: "Value 1" }).fill("none such");
  await f.getByRole("textbox", { name: "Replacement 1" }).fill("never");
  await f.getByRole("button", { name: "Add Regular expression" }).click();
  await f.getByRole("textbox", { name: "Regular expression 1" }).fill("t(\\d+)");
  await f.getByRole("textbox", { name: "Regular expressions Replacement 1" }).fill("<$1>");
  await f.getByRole("combobox", { name: "Replacement type 1" }).selectOption({ label: "Expression template" });
  await f.locator(".replace-targets tr", { hasText: "Manual input" }).first().waitFor();
  await finishForm();

  at = "the run replaces every text";
  const message = await run();
  if (message) throw new Error(`the run failed: ${message}`);
  const cells = await firstRow("Replace");
  if (!cells.some((t) => /^<\d+>$/.test(t))) throw new Error(`the first row: ${JSON.stringify(cells)}`);
  if (cells.some((t) => /^t\d+$/.test(t))) throw new Error(`a text is not replaced: ${JSON.stringify(cells)}`);
  // The replaced column in the place of "Text", the Boolean "Text_Replaced" beside it.
  const replacedAt = headers.indexOf("Text_Replaced");
  if (headers.indexOf("Text") !== 4 || replacedAt !== 5 || cells[replacedAt] !== "true") throw new Error(`the columns: ${JSON.stringify(headers)}`);

  at = "the Integer column offered no rules; a pair the server refuses, then Cancel";
  await openReplace("Integer");
  await form().getByRole("combobox", { name: "Replacement method" }).selectOption({ label: "Manual input" });
  await form().locator(".replace-pairs").waitFor();
  if ((await form().locator(".replace-rules").count()) !== 0) throw new Error("rules are offered for integers");
  await setChecked(form().getByRole("checkbox", { name: "Replace other values" }), true);
  await form().getByRole("textbox", { name: "Replacement for other values" }).waitFor();
  if ((await form().getByRole("checkbox", { name: "Through a regular expression" }).count()) !== 0) throw new Error("a regular expression for other values is offered for integers");
  await form().getByRole("button", { name: "Add Value" }).click();
  await form().getByRole("textbox", { name: "Value 1" }).fill("1");
  await form().getByRole("button", { name: "Add Value" }).click();
  await form().getByRole("textbox", { name: "Value 2" }).fill("abc");
  await form().getByRole("textbox", { name: "Replacement 2" }).fill("7");
  await form().getByRole("button", { name: "Next", exact: true }).click();
  await form().getByRole("button", { name: "Finish", exact: true }).click();
  await form().locator(".wizard-refused").first().waitFor();
  await form().getByRole("button", { name: "Cancel", exact: true }).click();
  await page.getByRole("button", { name: "Discard changes" }).click();
  await page.locator(".wizard-form").waitFor({ state: "detached" });
  await takeErrors();
  await openReplace("Integer");
  await form().locator(".replace-targets tr", { hasText: "Integer" }).filter({ hasText: "Leave unchanged" }).first().waitFor();
  await form().getByRole("combobox", { name: "Replacement method" }).selectOption({ label: "Manual input" });
  await form().locator(".replace-pairs").waitFor();
  if ((await form().locator(".replace-pairs tbody tr").count()) !== 0) throw new Error("the refused pairs are left in the Integer column's table");
  if (await form().getByRole("checkbox", { name: "Replace other values" }).isChecked()) throw new Error("the refused table's settings are left");
  await form().locator(".replace-targets tr", { hasText: "Text" }).filter({ hasText: "Manual input" }).first().waitFor();
  await form().getByRole("button", { name: "Cancel", exact: true }).click();
  await page.getByRole("button", { name: "Discard changes" }).click();
  await page.locator(".wizard-form").waitFor({ state: "detached" });

  at = "the package saved and opened again keeps the table";
  const file = join(work, "replace.tvp");
  await page.evaluate((name) => {
    external.Dialogs.SaveDialogAsync = async () => name;
  }, file);
  await page.locator(".nav-package").last().click();
  await page.getByRole("button", { name: "Save as…" }).first().click();
  await waitUntil(async () => existsSync(file));
  // A fresh load of the page (not a change of the address's hash in the page that is open).
  await page.goto("about:blank");
  await page.goto(`${new URL(address).origin}/index.html#packages/${encodeURI(file)}/%F0%9F%AF%B1/workflow`);
  await untilOrError(async () => (await nodes().count()) === 2 && (await page.locator(".react-flow__edge").count()) === 1);
  await openReplace("Text");
  await untilOrError(async () => (await form().getByRole("textbox", { name: "Value 1" }).inputValue().catch(() => "")) === "none such");
  if ((await form().getByRole("textbox", { name: "Regular expression 1" }).inputValue()) !== "t(\\d+)") throw new Error("the rule is not kept");
  if ((await form().getByRole("textbox", { name: "Regular expressions Replacement 1" }).inputValue()) !== "<$1>") throw new Error("the template is not kept");

  at = "a text replaced by null: its cell empty, its flag true, the null kept in the editor";
  const replacedText = cells[headers.indexOf("Text")] ?? "";
  const original = `t${replacedText.slice(1, -1)}`;
  await form().getByRole("textbox", { name: "Value 1" }).fill(original);
  await form().getByRole("button", { name: "Null Replacement 1" }).click();
  if ((await form().getByRole("textbox", { name: "Replacement 1", exact: true }).getAttribute("placeholder")) !== "(null)") throw new Error("the null replacement is not shown");
  await finishForm();
  const nulled = await run();
  if (nulled) throw new Error(`the run failed: ${nulled}`);
  const nulledRow = await firstRow("Replace");
  if (nulledRow[headers.indexOf("Text")] !== "" || nulledRow[headers.indexOf("Text_Replaced")] !== "true") throw new Error(`the first row: ${JSON.stringify(nulledRow)} of ${JSON.stringify(headers)}`);
  await openReplace("Text");
  await untilOrError(async () => (await form().getByRole("textbox", { name: "Value 1" }).inputValue().catch(() => "")) === original);
  if ((await form().getByRole("button", { name: "Null Replacement 1" }).getAttribute("aria-pressed")) !== "true") throw new Error("the null replacement is not kept");

  at = "abc and ABC fail the run with the duplicates text, both rows marked";
  await form().getByRole("textbox", { name: "Value 1" }).fill("abc");
  await form().getByRole("button", { name: "Add Value" }).click();
  await form().getByRole("textbox", { name: "Value 2" }).fill("ABC");
  await form().getByRole("textbox", { name: "Replacement 2" }).fill("other");
  await finishForm();
  const failed = await run();
  if (!failed.includes("Duplicate value in the replacement table")) throw new Error(`the run: ${JSON.stringify(failed)}`);
  await openReplace("Text");
  await untilOrError(async () => (await form().locator(".replace-pairs tr.replace-duplicate").count()) === 2);
  await form().locator(".replace-duplicates", { hasText: "Duplicate value in the replacement table" }).waitFor();
  // Nothing else of the table changed: the pairs as written, the rule, the method.
  const keptPairs = [];
  for (const name of ["Value 1", "Replacement 1", "Value 2", "Replacement 2"]) keptPairs.push(await form().getByRole("textbox", { name, exact: true }).inputValue());
  if ((await form().getByRole("button", { name: "Null Replacement 1" }).getAttribute("aria-pressed")) !== "true") throw new Error("the null replacement is not kept after the failed run");
  if (JSON.stringify(keptPairs) !== JSON.stringify(["abc", "", "ABC", "other"])) throw new Error(`the pairs after the failed run: ${JSON.stringify(keptPairs)}`);
  if ((await form().getByRole("textbox", { name: "Regular expression 1" }).inputValue()) !== "t(\\d+)") throw new Error("the rule is not kept after the failed run");
  if ((await form().getByRole("textbox", { name: "Regular expressions Replacement 1" }).inputValue()) !== "<$1>") throw new Error("the template is not kept after the failed run");
  await form().locator(".replace-targets tr", { hasText: "Integer" }).filter({ hasText: "Leave unchanged" }).first().waitFor();
  await form().getByRole("button", { name: "Cancel", exact: true }).click();

  at = "a substitution table input added from the editor and linked to a second test table";
  await add("Import", "Test Table", 3);
  const second = nodes().filter({ hasText: /^Test Table/ }).nth(1);
  await second.dispatchEvent("click");
  await untilOrError(async () => (await setting("Rows").count()) > 0);
  await typeInto(setting("Rows"), String(Rows));
  await openReplace("Text");
  // The pairs go (their texts would not convert to the integers the substitution gives).
  await form().getByRole("button", { name: "Remove Value 2" }).click();
  await form().getByRole("button", { name: "Remove Value 1" }).click();
  await form().getByRole("combobox", { name: "Replacement method" }).selectOption({ label: "Substitution table" });
  await form().getByRole("button", { name: "Add a substitution table input" }).click();
  await form().locator(".replace-note", { hasText: "A substitution table input was added" }).waitFor();
  await finishForm();
  // The node shows the input added (its handle the second of its inputs).
  const substitutionHandle = node("Replace").locator(".react-flow__handle.target").nth(1);
  await substitutionHandle.waitFor();
  const edges = await page.locator(".react-flow__edge").count();
  await handle(second, "source", "Table").dragTo(substitutionHandle);
  await untilOrError(async () => (await page.locator(".react-flow__edge").count()) === edges + 1);

  at = "the text replaced by the second table's row number, its Float an information column";
  await openReplace("Text");
  const sourceChoice = form().getByRole("combobox", { name: "Substitution table", exact: true });
  const offered = await sourceChoice.locator("option").allTextContents();
  // The added input is offered under its own caption.
  if (offered.length !== 2 || offered[1] !== "Substitution table") throw new Error(`the substitution inputs offered: ${JSON.stringify(offered)}`);
  await sourceChoice.selectOption({ index: 1 });
  await form().getByRole("combobox", { name: "Use Text" }).selectOption({ label: "Value column" });
  await form().getByRole("combobox", { name: "Use Row" }).selectOption({ label: "Replacement column" });
  await form().getByRole("combobox", { name: "Use Float" }).selectOption({ label: "Information column" });
  // The replacement column holds integers: the replaced column becomes one.
  await form().getByRole("combobox", { name: "Output data type" }).selectOption({ index: 4 });
  await finishForm();
  const substituted = await run();
  if (substituted) throw new Error(`the run failed: ${substituted}`);
  const row = await firstRow("Replace");
  // Line number, Row, Integer, Float, the text replaced by the same row's number, Flag, and the
  // information column: the second table's Float of the row with that text (the same row).
  if (row[4] !== row[1] || row.length < 7 || row.filter((t) => t === row[3]).length !== 2) throw new Error(`the first row: ${JSON.stringify(row)}`);

  at = "switched back to manual input: no information column";
  const withInformation = [...headers];
  await openReplace("Text");
  await form().getByRole("combobox", { name: "Replacement method" }).selectOption({ label: "Manual input" });
  // The rule gives the digits, which the Integer output takes.
  await form().getByRole("textbox", { name: "Regular expressions Replacement 1" }).fill("$1");
  await finishForm();
  const manual = await run();
  if (manual) throw new Error(`the run failed: ${manual}`);
  await firstRow("Replace");
  if (headers.length !== withInformation.length - 1 || headers.some((h) => !withInformation.includes(h))) throw new Error(`the columns: ${JSON.stringify(headers)}, with the substitution table: ${JSON.stringify(withInformation)}`);

  at = "the editor of Replace (variables) without input variables";
  await add("Variables", "Replace (variables)", 4);
  const replaceVariables = () => node("Replace \\(variables\\)");
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await replaceVariables().dblclick();
  await untilOrError(async () => (await form().locator(".bp6-non-ideal-state", { hasText: "Nothing reaches the input" }).count()) > 0, RunMs);
  await form().getByRole("button", { name: "Cancel", exact: true }).click();

  at = "Replace (variables) fed by Workflow Variables: a variable's table kept";
  await page.getByRole("button", { name: "Add Workflow Variables" }).click();
  await untilOrError(async () => (await nodes().count()) === 5);
  await page.locator(".react-flow__controls-fitview").click();
  await link("Workflow Variables", "Variables", "Replace \\(variables\\)", "Variables");
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await replaceVariables().dblclick();
  await untilOrError(async () => (await form().locator(".replace-targets tbody tr").count()) > 0, RunMs);
  const variable = ((await form().locator(".replace-targets tbody tr").first().locator("td").first().textContent()) ?? "").trim();
  const methods = await form().getByRole("combobox", { name: "Replacement method" }).locator("option").allTextContents();
  if (methods.join("|") !== "Leave unchanged|Manual input") throw new Error(`the methods of a variable: ${methods.join("|")}`);
  await form().getByRole("combobox", { name: "Replacement method" }).selectOption({ label: "Manual input" });
  // A variable's table has variant keys: the rules and the regular expression for other values
  // are offered whatever the variable's type.
  await form().getByRole("button", { name: "Add Regular expression" }).waitFor();
  await setChecked(form().getByRole("checkbox", { name: "Replace other values" }), true);
  await form().getByRole("checkbox", { name: "Through a regular expression" }).waitFor();
  await setChecked(form().getByRole("checkbox", { name: "Replace other values" }), false);
  await form().getByRole("button", { name: "Add Value" }).click();
  await form().getByRole("textbox", { name: "Value 1" }).fill("from");
  await form().getByRole("textbox", { name: "Replacement 1" }).fill("to");
  await finishForm();
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await replaceVariables().dblclick();
  await untilOrError(async () => (await form().locator(".replace-targets tbody tr", { hasText: variable }).count()) > 0, RunMs);
  await form().locator(".replace-targets tbody tr", { hasText: "Manual input" }).first().waitFor();
  await untilOrError(async () => (await form().getByRole("textbox", { name: "Value 1" }).inputValue().catch(() => "")) === "from");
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
console.log(`replace_e2e: ${failures.length === 0 ? "passed" : "failed"}`);
process.exit(failures.length === 0 ? 0 : 1);
