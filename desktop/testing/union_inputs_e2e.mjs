// A Union losing its inputs on the canvas, headless: the program's test build driven by Debian's
// Chromium through playwright-core. Two ";" files are imported by Text File imports set in their
// editors: people (Id, Name) and orders (Id, Item). The Join's and the Union's editors show the
// same block of prefix settings. A Union of people (the main table) and orders (the joined one)
// links Id - Id in its editor and gives the people's rows, then the orders'. The link from orders
// taken away on the canvas, the editor shows the joined table as not linked and the link's
// column there as missing, the run gives the people's rows alone. The people import deleted from
// the canvas, the union has no input left: the run fails with the node's text "No active inputs",
// the editor says nothing reaches its inputs and still lists the link, which can be removed.
// Linked to orders again, the union runs and gives the orders' rows.
//
//   node desktop/testing/union_inputs_e2e.mjs [program]
//
// A failed step leaves a screenshot in build/test/union_inputs_e2e/. Skipped (exit 0) without the
// program, the browser or the web client's node_modules.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { editorSteps, findTools, finish, launchChromium, openPage, root, startAddress, startProgram, testProgram, waitUntil as pollUntil, workbenchSteps } from "./browser_harness.mjs";

const screens = join(root, "build", "test", "union_inputs_e2e");
const StepMs = 20000;
const RunMs = 60000;

const program = process.argv[2] ?? process.env.TAVRELO_TEST_PROGRAM ?? testProgram;
const browserPath = findTools(program, {
  missing: (reason) => {
    console.log(`union_inputs_e2e: skipped: ${reason}`);
    process.exit(0);
  },
});

const peopleText = "Id;Name\r\n1;Ann\r\n2;Bob\r\n3;Cid\r\n";
const ordersText = "Id;Item\r\n3;cup\r\n2;pen\r\n3;ink\r\n9;box\r\n";

let page = null;
const waitUntil = (test, ms = StepMs) => pollUntil(test, ms);
const { errorBox, nodes, takeErrors, untilOrError, newWorkflow, add, edges } = workbenchSteps(() => page, StepMs);
const nodeAt = (caption, i = 0) => nodes().filter({ hasText: new RegExp(`^${caption}`) }).nth(i);
const { form, formRow, formValue, stepTo, importTextFile, outputRows: rowsOf, finishForm: finishWith } = editorSteps(() => page, StepMs);
const runButton = () => page.getByRole("button", { name: "Run", exact: true });
const handle = (n, kind, port) => n.locator(`.react-flow__handle.${kind}[title="${port}"]`);
const finishForm = () => finishWith(takeErrors);

async function link(from, fromIndex, out, to, input) {
  const before = await edges().count();
  await page.locator(".react-flow__controls-fitview").click();
  await page.waitForTimeout(400);
  await handle(nodeAt(from, fromIndex), "source", out).dragTo(handle(nodeAt(to), "target", input));
  await untilOrError(async () => (await edges().count()) === before + 1);
}
// Takes away the link drawn to the node's input: selected from the keyboard, deleted with the
// Delete key; the count stays at one less once the server has deleted it.
async function unlink(caption, port) {
  const before = await edges().count();
  const id = await nodeAt(caption).locator("xpath=ancestor-or-self::*[@data-id][1]").getAttribute("data-id");
  const edge = page.locator(`.react-flow__edge[aria-label$=" to ${id} ${port}"]`);
  if ((await edge.count()) !== 1) throw new Error(`links to ${port}: ${await edge.count()}`);
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await edge.focus();
  await page.keyboard.press("Enter");
  await waitUntil(async () => ((await edge.getAttribute("class")) ?? "").includes("selected"));
  await page.keyboard.press("Delete");
  await steady(async () => (await edges().count()) === before - 1);
}
async function steady(test) {
  let count = 0;
  await untilOrError(async () => {
    count = (await test()) ? count + 1 : 0;
    if (count < 5) await page.waitForTimeout(200);
    return count >= 5;
  });
}
// Deletes the node from the canvas: selected, then the Delete key.
async function removeNode(caption, index = 0) {
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await nodeAt(caption, index).click();
  await page.keyboard.press("Delete");
}
async function openEditor(caption, index = 0) {
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await nodeAt(caption, index).dblclick();
  await untilOrError(async () => (await form().locator(".bp6-dialog-header").count()) > 0, RunMs);
}
const cancelForm = async () => {
  await form().getByRole("button", { name: "Cancel", exact: true }).click();
  await waitUntil(async () => (await page.locator(".wizard-form").count()) === 0);
};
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
const unionIds = async (count) => (await rowsOf(nodeAt("Union"), count, 1)).map((r) => r[0]);
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
// The texts of the union's link rows (a cell per table) and the tables' heads.
const linkCells = async () => (await form().locator(".union-links tbody tr").first().locator("td[data-table]").allTextContents()).map((t) => t.trim());
const linkHeads = async () => (await form().locator(".union-links thead th").allTextContents()).map((t) => t.trim()).filter((t) => t !== "");

const failures = [];
let runProgram = null;
let browser = null;
let at = "start";
try {
  runProgram = startProgram(program, "union_inputs_e2e");
  const address = await startAddress(runProgram);
  browser = await launchChromium(browserPath);
  const opened = await openPage(browser, address, { width: 1600, height: 1000 }, StepMs);
  page = opened.page;
  const pageErrors = opened.pageErrors;
  const work = runProgram.work;

  at = "two Text File imports set in their editors";
  await newWorkflow();
  await add("Import", "Text File", 1);
  await add("Import", "Text File", 2);
  const people = join(work, "people.csv");
  const orders = join(work, "orders.csv");
  writeFileSync(people, peopleText, "utf8");
  writeFileSync(orders, ordersText, "utf8");
  const importFile = (index, file) => importTextFile(file, 2, () => openEditor("Text File", index), finishForm, untilOrError);
  await importFile(0, people);
  await importFile(1, orders);

  at = "the Join's and the Union's editors, both fed by the imports: one block of prefix settings";
  await add("Transformation", "Join", 3);
  await add("Transformation", "Union", 4);
  await link("Text File", 0, "DataSet", "Join", "MainDataSource");
  await link("Text File", 1, "DataSet", "Join", "JoinedDataSource");
  await link("Text File", 0, "DataSet", "Union", "MainDataSource");
  await link("Text File", 1, "DataSet", "Union", "JoinedDataSource");
  const importsRun = await run();
  if (importsRun) throw new Error(`the imports' run failed: ${importsRun}`);
  // Each row under its node's metadata caption.
  const UsePrefixes = "Использовать префиксы при формировании имени и метки результирующего столбца";
  for (const [caption, own, namePrefix, captionPrefix] of [
    ["Join", ["Тип операции", "Добавлять присоединяемые ключевые поля"], "Префикс имени результирующего столбца", "Префикс метки результирующего столбца"],
    ["Union", [], "Result column name prefix", "Result column caption prefix"],
  ]) {
    await openEditor(caption);
    await untilOrError(async () => (await formRow(namePrefix).count()) > 0, RunMs);
    const heads = (await form().locator("th").allTextContents()).map((t) => t.trim());
    for (const row of [...own, UsePrefixes, namePrefix, captionPrefix])
      if (!heads.includes(row)) throw new Error(`the ${caption} editor lacks "${row}": ${JSON.stringify(heads)}`);
    // The prefixes' defaults as the node gives them.
    await waitUntil(async () => (await formValue(namePrefix)) !== "").catch(() => undefined);
    const prefix = await formValue(namePrefix);
    if (prefix !== caption) throw new Error(`the ${caption} name prefix shown: ${JSON.stringify(prefix)}`);
    await cancelForm();
  }

  // The Join is taken away again: the union's inputs alone are at stake below.
  await removeNode("Join");
  await steady(async () => (await nodes().count()) === 3 && (await edges().count()) === 2);

  at = "a Union of people and orders linked Id - Id in its editor";
  await openEditor("Union");
  await stepTo("Column links");
  await untilOrError(async () => (await form().getByRole("combobox", { name: "First column", exact: true }).count()) > 0, RunMs);
  await form().getByRole("combobox", { name: "First table", exact: true }).selectOption({ label: "Main table" });
  await form().getByRole("combobox", { name: "First column", exact: true }).selectOption({ label: "Id" });
  await form().getByRole("combobox", { name: "Second table", exact: true }).selectOption({ label: "Joined table" });
  await form().getByRole("combobox", { name: "Second column", exact: true }).selectOption({ label: "Id" });
  await form().getByRole("button", { name: "Link", exact: true }).click();
  await untilOrError(async () => (await form().locator(".union-links tbody tr").count()) === 1);
  await finishForm();
  const both = await run();
  if (both) throw new Error(`the run failed: ${both}`);
  const bothIds = await unionIds(8);
  if (!same(bothIds, ["1", "2", "3", "3", "2", "3", "9"])) throw new Error(`the union's Id column: ${JSON.stringify(bothIds)}`);

  at = "the link from orders taken away: the joined table shown as not linked, the people's rows alone";
  await unlink("Union", "JoinedDataSource");
  const alone = await run();
  if (alone) throw new Error(`the run failed: ${alone}`);
  const aloneIds = await unionIds(5);
  if (!same(aloneIds, ["1", "2", "3"])) throw new Error(`the union's Id column without orders: ${JSON.stringify(aloneIds)}`);
  await openEditor("Union");
  await stepTo("Column links");
  await untilOrError(async () => (await form().locator(".union-links tbody tr").count()) === 1, RunMs);
  const heads = await linkHeads();
  if (!same(heads, ["Main table", "Joined table (not linked)"])) throw new Error(`the tables shown: ${JSON.stringify(heads)}`);
  await waitUntil(async () => (await form().locator(".union-links .union-missing").count()) === 1);
  const cells = await linkCells();
  if (!same(cells, ["Id", "Id (missing)"])) throw new Error(`the link shown: ${JSON.stringify(cells)}`);
  await cancelForm();

  at = "the people import deleted from the canvas: the run fails with the union's text";
  await removeNode("Text File", 0);
  await steady(async () => (await nodes().count()) === 2 && (await edges().count()) === 0);
  const none = await run();
  if (!none.includes("No active inputs")) throw new Error(`the run without inputs: ${JSON.stringify(none)}`);
  await page.locator(".wf-node.state-failed", { hasText: "Union" }).first().waitFor({ timeout: StepMs });

  at = "the union's editor without inputs: nothing reaches them, the link listed and removed";
  await openEditor("Union");
  await stepTo("Column links");
  await form().locator(".union-nothing").waitFor({ timeout: RunMs });
  await untilOrError(async () => (await form().locator(".union-links tbody tr").count()) === 1, RunMs);
  const cellsNone = await linkCells();
  if (!same(cellsNone, ["Id (missing)", "Id (missing)"])) throw new Error(`the link shown without inputs: ${JSON.stringify(cellsNone)}`);
  await form().getByRole("button", { name: "Remove 1", exact: true }).click();
  await untilOrError(async () => (await form().locator(".union-links tbody tr").count()) === 0);
  await finishForm();

  at = "orders linked again as the main table: its rows";
  await link("Text File", 0, "DataSet", "Union", "MainDataSource");
  const again = await run();
  if (again) throw new Error(`the run failed: ${again}`);
  const ordersIds = await unionIds(5);
  if (!same(ordersIds, ["3", "2", "3", "9"])) throw new Error(`the union's Id column of orders: ${JSON.stringify(ordersIds)}`);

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
console.log(`union_inputs_e2e: ${failures.length === 0 ? "passed" : "failed"}`);
process.exit(failures.length === 0 ? 0 : 1);
