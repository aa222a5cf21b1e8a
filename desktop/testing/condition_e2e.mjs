// The condition node set in its own editor, headless: the program's test build driven by
// Debian's Chromium through playwright-core. A Text File import reads a ";" file of three
// orders. A new Condition gets an input port of the Table kind in its editor ("Input ports"),
// is fed by the import, gets a branch ("Список ветвей условия") and, in the same run of the editor,
// that branch's condition ("Список условий": offered the new branch by the name the server gives it,
// the port's row count "*", "Count", ">", 2). The run takes
// the branch: the node behind the branch's output runs, the one behind "Otherwise" does not.
// With the value 5 the next run takes "Otherwise". A relation the field does not allow
// ("true" on a row count) is refused under the table with the node's own text. The port no
// longer passed to the outputs (its branch links go) and the condition compared
// case-sensitively, the package saved and opened again keeps the port, the branch and its
// condition with both switches. The tables' headers are the server's captions of the items'
// properties ("Передавать на выход"), the editor's own where the server has none ("Port"),
// and they are so from the start, while a new node's lists have no items.
//
//   node desktop/testing/condition_e2e.mjs [program]
//
// A failed step leaves a screenshot in build/test/condition_e2e/. Skipped (exit 0) without the
// program, the browser or the web client's node_modules.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { editorSteps, findTools, finish, launchChromium, openPage, root, startAddress, startProgram, testProgram, waitUntil as pollUntil, workbenchSteps, setChecked } from "./browser_harness.mjs";

const screens = join(root, "build", "test", "condition_e2e");
const StepMs = 20000;
const RunMs = 60000;

const program = process.argv[2] ?? process.env.TAVRELO_TEST_PROGRAM ?? testProgram;
const browserPath = findTools(program, {
  missing: (reason) => {
    console.log(`condition_e2e: skipped: ${reason}`);
    process.exit(0);
  },
});

const ordersText = "Id;Item\r\n1;cup\r\n2;pen\r\n3;ink\r\n";

let page = null;
const waitUntil = (test, ms = StepMs) => pollUntil(test, ms);
const { nodes, takeErrors, untilOrError, newWorkflow, add, nodeAt, edges, linkHandles, run: runFor, saveAs, reopen } = workbenchSteps(() => page, StepMs);
const { form, stepTo, importTextFile, openEditor: openOn, finishForm: finishWith } = editorSteps(() => page, StepMs);
const run = () => runFor(RunMs);
const finishForm = () => finishWith(takeErrors);
const openEditor = (caption, index = 0) => openOn(nodeAt(caption, index), untilOrError, RunMs);
const importFile = (index, file, columns) => importTextFile(file, columns, () => openEditor("Text File", index), finishForm, untilOrError);
const tableRows = () => form().locator(".wizard-table-grid tbody tr");
const cellOf = (r, c) => tableRows().nth(r).locator("td").nth(c);
const light = (caption, i = 0) => nodeAt(caption, i).locator(".wf-light");
async function lightOf(caption, i = 0) {
  return ((await light(caption, i).getAttribute("class")) ?? "").replace(/.*light-/, "");
}
// Links the output at a position of a node to an input at a position of another.
async function linkAt(from, fromIndex, out, to, toIndex, input) {
  await linkHandles(nodeAt(from, fromIndex).locator(".react-flow__handle.source").nth(out), nodeAt(to, toIndex).locator(".react-flow__handle.target").nth(input));
}

const failures = [];
let runProgram = null;
let browser = null;
let at = "start";
try {
  runProgram = startProgram(program, "condition_e2e");
  const address = await startAddress(runProgram);
  browser = await launchChromium(browserPath);
  const opened = await openPage(browser, address, { width: 1600, height: 1000 }, StepMs);
  page = opened.page;
  const pageErrors = opened.pageErrors;
  const work = runProgram.work;

  at = "a Text File import of three orders";
  await newWorkflow();
  await add("Import", "Text File", 1);
  const orders = join(work, "orders.csv");
  writeFileSync(orders, ordersText, "utf8");
  await importFile(0, orders, 2);

  // The headers of a table step, as shown.
  const headers = async () => (await form().locator(".wizard-table-grid thead th").allTextContents()).map((t) => t.trim()).filter((t) => t !== "");
  const PortHeaders = ["Port", "Kind", "Передавать на выход"];
  const BranchHeaders = ["Branch", "Выполнять ветвь в режиме отладки", "Список условий"];
  const ConditionHeaders = ["Branch", "Оператор сцепливания", "Сравниваемое поле", "Функция агрегации", "Тип отношения", "Сравниваемое значение", "Учитывать регистр"];
  // A table with no rows yet shows the same headers as one with rows.
  const emptyHeaders = async (step, expected) => {
    if ((await tableRows().count()) !== 0) throw new Error(`${step} has rows: ${await tableRows().count()}`);
    const shown = await headers();
    if (JSON.stringify(shown) !== JSON.stringify(expected)) throw new Error(`the headers of ${step} with no rows: ${JSON.stringify(shown)}`);
  };

  at = "a new Condition gets a Table input port in its editor, fed by the import";
  await add("Control", "Condition", 2);
  await openEditor("Condition");
  await stepTo("Input ports");
  await form().locator(".wizard-table").waitFor();
  await emptyHeaders("Input ports", PortHeaders);
  await form().getByRole("button", { name: "Add", exact: true }).click();
  await waitUntil(async () => (await tableRows().count()) === 1);
  await cellOf(0, 0).locator("input").fill("Orders");
  await cellOf(0, 0).locator("input").press("Enter");
  await finishForm();
  await untilOrError(async () => (await nodeAt("Condition").locator(".react-flow__handle.target").count()) === 1);
  await linkAt("Text File", 0, 0, "Condition", 0, 0);

  at = "a branch added, and in the same run of the editor its condition: Orders: * Count > 2";
  await openEditor("Condition");
  await stepTo("Список ветвей условия");
  await form().locator(".wizard-table").waitFor();
  await emptyHeaders("Список ветвей условия", BranchHeaders);
  await form().getByRole("button", { name: "Add", exact: true }).click();
  await waitUntil(async () => (await tableRows().count()) === 1);
  await stepTo("Список условий");
  // The new branch has no conditions yet: one is added and given to it, by the name the
  // server gives a branch added without one.
  await form().locator(".wizard-table").waitFor();
  await untilOrError(async () => (await form().getByRole("button", { name: "Add", exact: true }).count()) === 1, RunMs);
  if ((await tableRows().count()) !== 0) throw new Error(`conditions before any: ${await tableRows().count()}`);
  await emptyHeaders("Список условий", ConditionHeaders);
  await form().getByRole("button", { name: "Add", exact: true }).click();
  await waitUntil(async () => (await tableRows().count()) === 1);
  await cellOf(0, 0).getByRole("button").click();
  const branchMenu = page.locator(".bp6-popover .bp6-menu").last();
  await untilOrError(async () => (await branchMenu.locator(".bp6-menu-item").count()) >= 1, RunMs);
  const branchesOffered = (await branchMenu.locator(".bp6-menu-item").allTextContents()).map((t) => t.trim());
  if (JSON.stringify(branchesOffered) !== JSON.stringify(["Branch1"])) throw new Error(`the branches offered: ${JSON.stringify(branchesOffered)}`);
  await branchMenu.locator(".bp6-menu-item", { hasText: "Branch1" }).click();
  // The fields the port offers, in the field's choice menu.
  await cellOf(0, 2).getByRole("button").click();
  const menu = page.locator(".bp6-popover .bp6-menu").last();
  await untilOrError(async () => (await menu.locator(".bp6-menu-item").count()) >= 3, RunMs).catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify(await menu.locator(".bp6-menu-item").allTextContents())}`);
  });
  const offered = (await menu.locator(".bp6-menu-item").allTextContents()).map((t) => t.trim());
  if (JSON.stringify(offered) !== JSON.stringify(["Orders: *", "Orders: Id", "Orders: Item"])) throw new Error(`the fields offered: ${JSON.stringify(offered)}`);
  await menu.locator(".bp6-menu-item", { hasText: "Orders: *" }).click();
  await cellOf(0, 3).locator("select").selectOption({ label: "Count" });
  await cellOf(0, 4).locator("select").selectOption({ label: ">" });
  await cellOf(0, 5).locator("input").fill("2");
  await cellOf(0, 5).locator("input").press("Enter");
  await finishForm();

  at = "a Sort behind the branch's output and one behind Otherwise";
  await add("Transformation", "Sort", 3);
  await add("Transformation", "Sort", 4);
  await untilOrError(async () => (await nodeAt("Condition").locator(".react-flow__handle.source").count()) === 2);
  await linkAt("Condition", 0, 0, "Sort", 0, 0);
  await linkAt("Condition", 0, 1, "Sort", 1, 0);

  at = "the run takes the branch (3 rows > 2)";
  const first = await run();
  if (first) throw new Error(`the run failed: ${first}`);
  await waitUntil(async () => (await lightOf("Condition")) === "done");
  if ((await lightOf("Sort", 0)) !== "done" || (await lightOf("Sort", 1)) === "done")
    throw new Error(`the lights after the run: ${await lightOf("Sort", 0)}, ${await lightOf("Sort", 1)}`);

  at = "a relation the row count does not allow is refused with the node's text";
  await openEditor("Condition");
  await stepTo("Список условий");
  await untilOrError(async () => (await tableRows().count()) === 1, RunMs);
  await cellOf(0, 4).locator("select").selectOption({ label: "true" });
  const refused = await finishForm().then(
    () => "finished",
    (e) => e.message,
  );
  if (!refused.startsWith("refused")) throw new Error(`the Finish: ${refused}`);
  await stepTo("Список условий");
  const refusal = form().locator(".inspector-error", { hasText: '"true" relation type is not applicable to the specified field and aggregation function' });
  await untilOrError(async () => (await refusal.count()) > 0);

  at = "with the value 5 the run takes Otherwise";
  await cellOf(0, 4).locator("select").selectOption({ label: ">" });
  await cellOf(0, 5).locator("input").fill("5");
  await cellOf(0, 5).locator("input").press("Enter");
  await finishForm();
  const second = await run();
  if (second) throw new Error(`the run failed: ${second}`);
  await waitUntil(async () => (await lightOf("Sort", 1)) === "done");
  if ((await lightOf("Sort", 0)) === "done") throw new Error("the branch's Sort ran as well");

  at = "the tables' headers: the server's captions of the items' properties, the editor's own where it has none";
  const sameHeaders = async (step, expected) => {
    await stepTo(step);
    await untilOrError(async () => (await tableRows().count()) === 1, RunMs);
    const shown = await headers();
    if (JSON.stringify(shown) !== JSON.stringify(expected)) throw new Error(`the headers of ${step}: ${JSON.stringify(shown)}`);
  };
  await openEditor("Condition");
  await sameHeaders("Input ports", PortHeaders);
  await sameHeaders("Список ветвей условия", BranchHeaders);
  await sameHeaders("Список условий", ConditionHeaders);
  await finishForm();

  at = "the port not passed to the outputs, the condition compared case-sensitively";
  await openEditor("Condition");
  await stepTo("Input ports");
  await untilOrError(async () => (await tableRows().count()) === 1, RunMs);
  const passed = cellOf(0, 2).locator("input[type=checkbox]");
  if (!(await passed.isChecked())) throw new Error("a new port is not passed to the outputs");
  await setChecked(passed, false);
  await stepTo("Список условий");
  await untilOrError(async () => (await tableRows().count()) === 1, RunMs);
  const caseSensitive = cellOf(0, 6).locator("input[type=checkbox]");
  if (await caseSensitive.isChecked()) throw new Error("a condition is compared case-sensitively before it is asked");
  await setChecked(caseSensitive, true);
  await finishForm();
  // A port not passed has no outputs: the links behind the branches go with them.
  await untilOrError(async () => (await edges().count()) === 1);

  at = "the package saved, opened again: the port, the branch and its condition kept, with their switches";
  const file = join(work, "condition.tvp");
  await saveAs(file);
  await reopen(address, file);
  await untilOrError(async () => (await nodes().count()) === 4 && (await edges().count()) === 1);
  await openEditor("Condition");
  await stepTo("Input ports");
  await untilOrError(async () => (await tableRows().count()) === 1, RunMs);
  const port = await cellOf(0, 0).locator("input").inputValue();
  if (port !== "Orders") throw new Error(`the port kept: ${JSON.stringify(port)}`);
  await stepTo("Список условий");
  await untilOrError(async () => (await tableRows().count()) === 1, RunMs);
  const kept = [await cellOf(0, 2).locator("input").inputValue(), await cellOf(0, 4).locator("select option:checked").textContent(), await cellOf(0, 5).locator("input").inputValue()];
  if (JSON.stringify(kept) !== JSON.stringify(["Orders: *", ">", "5"])) throw new Error(`the condition kept: ${JSON.stringify(kept)}`);
  if (!(await cellOf(0, 6).locator("input[type=checkbox]").isChecked())) throw new Error("the condition's case sensitivity is lost");
  await stepTo("Input ports");
  await untilOrError(async () => (await tableRows().count()) === 1, RunMs);
  if (await cellOf(0, 2).locator("input[type=checkbox]").isChecked()) throw new Error("the port's pass to output is lost");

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
console.log(`condition_e2e: ${failures.length === 0 ? "passed" : "failed"}`);
process.exit(failures.length === 0 ? 0 : 1);
