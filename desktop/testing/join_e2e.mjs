// The join node set in its own editor, headless: the program's test build driven by Debian's
// Chromium through playwright-core. Two ";" files are imported by Text File imports set in
// their editors: people (Id, Name) and orders (Id, Item). A Join fed by both (people the main
// table, orders the joined one) is set in its editor: a left join (the default), the key link
// Id - Id picked from the joined columns the node offers for Id. The run gives every person
// with each of their orders, in the people's order, a person without orders once with an
// empty Item. A Union of four inputs (people, orders, and two joined tables added in its editor
// and linked on the canvas to people and orders again) links Id across all four in its editor
// (a string linked to an integer is refused with the node's text and adds no link); the second
// added input removed, the link stays on the remaining tables. An Enrich Data adds to every order
// the person's name from two guides (people twice). A Column Union puts people beside orders
// (its joined table added in its editor), its row count cut to the shorter in its editor. The
// package saved and opened again keeps the links and gives the same rows. Then a Workflow
// Variables node's system variables join the Column Union through a variables input added in
// its editor: cut to the shortest, its one row holds the first person and order and the
// variables beside them (ProductVersion among them); the input removed again, its port goes.
//
//   node desktop/testing/join_e2e.mjs [program]
//
// A failed step leaves a screenshot in build/test/join_e2e/. Skipped (exit 0) without the
// program, the browser or the web client's node_modules.
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { editorSteps, findTools, finish, launchChromium, openPage, root, startAddress, startProgram, testProgram, waitUntil as pollUntil, workbenchSteps } from "./browser_harness.mjs";

const screens = join(root, "build", "test", "join_e2e");
const StepMs = 20000;
const RunMs = 60000;

const program = process.argv[2] ?? process.env.TAVRELO_TEST_PROGRAM ?? testProgram;
const browserPath = findTools(program, {
  missing: (reason) => {
    console.log(`join_e2e: skipped: ${reason}`);
    process.exit(0);
  },
});

const peopleText = "Id;Name\r\n1;Ann\r\n2;Bob\r\n3;Cid\r\n";
const ordersText = "Id;Item\r\n3;cup\r\n2;pen\r\n3;ink\r\n9;box\r\n";
// The union's Id column: people's, orders', then the last joined table's (orders again).
const unionIds = ["1", "2", "3", "3", "2", "3", "9", "3", "2", "3", "9"];
// Every order with the person's name from both guides.
const enriched = [
  ["3", "cup", "Cid", "Cid"],
  ["2", "pen", "Bob", "Bob"],
  ["3", "ink", "Cid", "Cid"],
  ["9", "box", "", ""],
];
// People beside orders, row by row, as many rows as the shorter (people).
const glued = [
  ["1", "Ann", "3", "cup"],
  ["2", "Bob", "2", "pen"],
  ["3", "Cid", "3", "ink"],
];
// The left join of people and orders on Id: people's order, their orders in the file's order.
const wanted = [
  ["1", "Ann", ""],
  ["2", "Bob", "pen"],
  ["3", "Cid", "cup"],
  ["3", "Cid", "ink"],
];

let page = null;
const waitUntil = (test, ms = StepMs) => pollUntil(test, ms);
const { errorBox, nodes, takeErrors, untilOrError, newWorkflow, add, linkHandles } = workbenchSteps(() => page, StepMs);
const nodeAt = (caption, i = 0) => nodes().filter({ hasText: new RegExp(`^${caption}`) }).nth(i);
const { form, formRow, stepTo, importTextFile, outputRows: rowsOf } = editorSteps(() => page, StepMs);
const runButton = () => page.getByRole("button", { name: "Run", exact: true });
const handle = (n, kind, port) => n.locator(`.react-flow__handle.${kind}[title="${port}"]`);

async function link(from, fromIndex, out, to, input) {
  // The whole workflow in view; an edge crossing the target handle does not stop the drag.
  await page.locator(".react-flow__controls-fitview").click();
  // The view settles before the handles are measured (a drop on a moving canvas lands beside them).
  await page.waitForTimeout(400);
  const target = handle(nodeAt(to), "target", input);
  const pane = await page.locator(".react-flow__pane").boundingBox();
  for (let i = 0; i < 5; ++i) {
    const box = await target.boundingBox();
    if (box && pane && box.y + box.height < pane.y + pane.height - 30 && box.y > pane.y) break;
    await page.locator(".react-flow__controls-zoomout").click();
    await page.waitForTimeout(200);
  }
  await linkHandles(handle(nodeAt(from, fromIndex), "source", out), target);
}
// Moves a node to a place of the canvas (a fraction of its width and height), away from the
// other nodes' edges.
async function moveNode(caption, fx, fy, index = 0) {
  const pane = await page.locator(".react-flow__pane").boundingBox();
  if (!pane) throw new Error("no canvas");
  const box = await nodeAt(caption, index).boundingBox();
  if (!box) throw new Error(`no node ${caption}`);
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(pane.x + pane.width * fx, pane.y + pane.height * fy, { steps: 12 });
  await page.mouse.up();
}
async function openEditor(caption, index = 0) {
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await nodeAt(caption, index).dblclick();
  await untilOrError(async () => (await form().locator(".bp6-dialog-header").count()) > 0, RunMs);
}
// Adds an input in the Column Union's editor (the button of that caption) and waits for its
// port on the canvas.
async function addColUnionInput(button, port) {
  await openEditor("Column Union");
  await stepTo("Inputs");
  await form().getByRole("button", { name: button }).click();
  await untilOrError(async () => (await form().locator(".colunion-inputs .bp6-callout", { hasText: "An input was added: link it on the canvas" }).count()) === 1, RunMs);
  await finishForm();
  await untilOrError(async () => (await handle(nodeAt("Column Union"), "target", port).count()) === 1, RunMs);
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
const outputRows = (caption, count, columns) => rowsOf(nodeAt(caption), count, columns);
const importFile = (index, file, columns) => importTextFile(file, columns, () => openEditor("Text File", index), finishForm, untilOrError);

const failures = [];
let runProgram = null;
let browser = null;
let at = "start";
try {
  runProgram = startProgram(program, "join_e2e");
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
  await importFile(0, people, 2);
  await importFile(1, orders, 2);

  at = "a Join fed by both imports";
  await add("Transformation", "Join", 3);
  await link("Text File", 0, "DataSet", "Join", "MainDataSource");
  await link("Text File", 1, "DataSet", "Join", "JoinedDataSource");
  const importsRun = await run();
  if (importsRun) throw new Error(`the imports' run failed: ${importsRun}`);

  at = "the join's editor: a left join, the key Id - Id picked from the offered columns";
  await openEditor("Join");
  await untilOrError(async () => (await formRow("Тип операции").count()) > 0, RunMs);
  // The grid shows the server's value once read (the default caption stands there until then).
  const shownOperation = () => formRow("Тип операции").locator("select option:checked").textContent();
  await waitUntil(async () => (await shownOperation()) === "Left join").catch(() => undefined);
  const operation = await shownOperation();
  if (operation !== "Left join") throw new Error(`the operation shown: ${JSON.stringify(operation)}`);
  await stepTo("Keys");
  const mainPick = form().getByRole("combobox", { name: "Main table column" });
  await untilOrError(async () => (await mainPick.locator("option").count()) === 3, RunMs);
  await mainPick.selectOption({ label: "Id" });
  const joinedPick = form().getByRole("combobox", { name: "Joined table column" });
  await untilOrError(async () => (await joinedPick.locator("option").count()) > 0);
  const offered = await joinedPick.locator("option").allTextContents();
  if (JSON.stringify(offered) !== JSON.stringify(["Id"])) throw new Error(`the joined columns offered for Id: ${JSON.stringify(offered)}`);
  await joinedPick.selectOption({ label: "Id" });
  await form().getByRole("button", { name: "Link", exact: true }).click();
  await untilOrError(async () => (await form().locator(".join-links tbody tr").count()) === 1);
  await finishForm();

  at = "the join run and its rows browsed";
  const joinRun = await run();
  if (joinRun) throw new Error(`the run failed: ${joinRun}`);
  const rows = await outputRows("Join", 6, 3);
  if (JSON.stringify(rows) !== JSON.stringify(wanted)) throw new Error(`the joined rows: ${JSON.stringify(rows)}, wanted ${JSON.stringify(wanted)}`);

  at = "a Union of four inputs, two of them added in its editor and linked on the canvas";
  await add("Transformation", "Union", 4);
  await moveNode("Union", 0.85, 0.15);
  await link("Text File", 0, "DataSet", "Union", "MainDataSource");
  await link("Text File", 1, "DataSet", "Union", "JoinedDataSource");
  await openEditor("Union");
  await stepTo("Inputs");
  for (const n of [3, 4]) {
    await form().getByRole("button", { name: "Add a joined table", exact: true }).click();
    await untilOrError(async () => (await form().locator(".union-inputs tbody tr").count()) === n);
  }
  await finishForm();
  await link("Text File", 0, "DataSet", "Union", "JoinedDataSource_2");
  await link("Text File", 1, "DataSet", "Union", "JoinedDataSource_3");
  const unionInputsRun = await run();
  if (unionInputsRun) throw new Error(`the run failed: ${unionInputsRun}`);

  at = "the union's links: a string to an integer refused, Id linked across the four tables";
  await openEditor("Union");
  await stepTo("Column links");
  const pickLink = async (first, firstColumn, second, secondColumn) => {
    await form().getByRole("combobox", { name: "First table", exact: true }).selectOption({ label: first });
    await form().getByRole("combobox", { name: "First column", exact: true }).selectOption({ label: firstColumn });
    await form().getByRole("combobox", { name: "Second table", exact: true }).selectOption({ label: second });
    await form().getByRole("combobox", { name: "Second column", exact: true }).selectOption({ label: secondColumn });
    await form().getByRole("button", { name: "Link", exact: true }).click();
  };
  await untilOrError(async () => (await form().getByRole("combobox", { name: "First table", exact: true }).count()) > 0, RunMs);
  await pickLink("Main table", "Name", "Joined table", "Id");
  await form().locator(".union-error", { hasText: 'Type mismatch between linked columns "Id" and "Name"' }).waitFor({ timeout: StepMs });
  if ((await form().locator(".union-links tbody tr").count()) !== 0) throw new Error("the refused link was added");
  await pickLink("Main table", "Id", "Joined table", "Id");
  await untilOrError(async () => (await form().locator(".union-links tbody tr").count()) === 1);
  for (const table of ["Joined table 2", "Joined table 3"]) {
    const cell = form().getByRole("combobox", { name: `Link 1 ${table}`, exact: true });
    await cell.waitFor({ timeout: StepMs });
    const offered = await cell.locator("option").allTextContents();
    if (!offered.includes("Id") || offered.includes("Name") || offered.includes("Item")) throw new Error(`the columns offered in ${table}: ${JSON.stringify(offered)}`);
    await cell.selectOption({ label: "Id" });
    await untilOrError(async () => (await form().getByRole("combobox", { name: `Link 1 ${table}`, exact: true }).count()) === 0);
  }
  const linkRow = async () => ((await form().locator(".union-links tbody tr").first().textContent()) ?? "").trim();
  if ((await linkRow()) !== "IdIdIdId") throw new Error(`the union's link: ${JSON.stringify(await linkRow())}`);

  at = "the union's second added input removed: the link stays on the other tables";
  await stepTo("Inputs");
  await form().getByRole("button", { name: "Remove input Joined table 2", exact: true }).click();
  await untilOrError(async () => (await form().locator(".union-inputs tbody tr").count()) === 3);
  await stepTo("Column links");
  await untilOrError(async () => (await form().locator(".union-links tbody tr").count()) === 1, RunMs);
  if ((await linkRow()) !== "IdIdId") throw new Error(`the union's link after the removal: ${JSON.stringify(await linkRow())}`);
  await finishForm();
  const unionRun = await run();
  if (unionRun) throw new Error(`the run failed: ${unionRun}`);
  const unionRows = async () => (await outputRows("Union", 12, 1)).map((r) => r[0]);
  const ids = await unionRows();
  if (JSON.stringify(ids) !== JSON.stringify(unionIds)) throw new Error(`the union's Id column: ${JSON.stringify(ids)}`);

  at = "an Enrich Data of the orders with two guides (people twice) on Id";
  await moveNode("Text File", 0.25, 0.8, 1);
  await add("Transformation", "Enrich Data", 5);
  await moveNode("Enrich Data", 0.7, 0.65);
  await link("Text File", 1, "DataSet", "Enrich Data", "MainDataSource");
  await link("Text File", 0, "DataSet", "Enrich Data", "JoinedDataSource");
  await openEditor("Enrich Data");
  await stepTo("Inputs");
  await form().getByRole("button", { name: "Add a joined table", exact: true }).click();
  await untilOrError(async () => (await form().locator(".union-inputs tbody tr").count()) === 3);
  await finishForm();
  await link("Text File", 0, "DataSet", "Enrich Data", "JoinedDataSource_2");
  const enrichInputsRun = await run();
  if (enrichInputsRun) throw new Error(`the run failed: ${enrichInputsRun}`);
  await openEditor("Enrich Data");
  await stepTo("Column links");
  await untilOrError(async () => (await form().getByRole("combobox", { name: "First table", exact: true }).count()) > 0, RunMs);
  await pickLink("Main table", "Id", "Joined table", "Id");
  await untilOrError(async () => (await form().locator(".union-links tbody tr").count()) === 1);
  const guide = form().getByRole("combobox", { name: "Link 1 Joined table 2", exact: true });
  await guide.waitFor({ timeout: StepMs });
  await guide.selectOption({ label: "Id" });
  await untilOrError(async () => (await linkRow()) === "IdIdId");
  await finishForm();
  const enrichRun = await run();
  if (enrichRun) throw new Error(`the run failed: ${enrichRun}`);
  const enrichRows = await outputRows("Enrich Data", 5, 4);
  if (JSON.stringify(enrichRows) !== JSON.stringify(enriched)) throw new Error(`the enriched rows: ${JSON.stringify(enrichRows)}`);

  at = "a Column Union of people and orders, its row count cut to the shortest in its editor";
  await add("Transformation", "Column Union", 6);
  await moveNode("Column Union", 0.5, 0.9);
  await link("Text File", 0, "DataSet", "Column Union", "MainDataSource");
  // A new Column Union has no joined table: one added in its editor, then linked.
  await addColUnionInput("Add a joined table", "JoinedDataSource");
  await link("Text File", 1, "DataSet", "Column Union", "JoinedDataSource");
  const colUnionInputsRun = await run();
  if (colUnionInputsRun) throw new Error(`the run failed: ${colUnionInputsRun}`);
  await openEditor("Column Union");
  await untilOrError(async () => (await formRow("Способ выравнивания концов входных наборов данных").count()) > 0, RunMs);
  // The row draws its editor before the node's value comes: the value shown once it is read.
  const align = () => formRow("Способ выравнивания концов входных наборов данных").locator("select option:checked").textContent();
  await untilOrError(async () => (await align()) === "With maximum data set", StepMs).catch(async (e) => {
    throw new Error(`the row count shown: ${JSON.stringify(await align())} (${e.message})`);
  });
  await formRow("Способ выравнивания концов входных наборов данных").locator("select").selectOption({ label: "With minimum data set" });
  await finishForm();
  const colUnionRun = await run();
  if (colUnionRun) throw new Error(`the run failed: ${colUnionRun}`);
  const colUnionRows = await outputRows("Column Union", 5, 4);
  if (JSON.stringify(colUnionRows) !== JSON.stringify(glued)) throw new Error(`the glued rows: ${JSON.stringify(colUnionRows)}`);

  at = "the package saved, opened again: the same links and rows";
  const file = join(work, "join.tvp");
  await page.evaluate((name) => {
    external.Dialogs.SaveDialogAsync = async () => name;
  }, file);
  await page.locator(".nav-package").last().click();
  await page.getByRole("button", { name: "Save as…" }).first().click();
  await waitUntil(async () => existsSync(file));
  await page.goto("about:blank");
  await page.goto(`${new URL(address).origin}/index.html#packages/${encodeURI(file)}/%F0%9F%AF%B1/workflow`);
  await untilOrError(async () => (await nodes().count()) === 6 && (await page.locator(".react-flow__edge").count()) === 10);
  const reopened = await run();
  if (reopened) throw new Error(`the run failed: ${reopened}`);
  const again = await outputRows("Join", 6, 3);
  if (JSON.stringify(again) !== JSON.stringify(wanted)) throw new Error(`the rows after the reopen: ${JSON.stringify(again)}`);
  await openEditor("Join");
  await stepTo("Keys");
  await untilOrError(async () => (await form().locator(".join-links tbody tr").count()) === 1, RunMs);
  const kept = ((await form().locator(".join-links tbody tr").first().textContent()) ?? "").trim();
  if (kept !== "IdId") throw new Error(`the link kept: ${JSON.stringify(kept)}`);
  await form().getByRole("button", { name: "Cancel", exact: true }).click();
  const idsAgain = await unionRows();
  if (JSON.stringify(idsAgain) !== JSON.stringify(unionIds)) throw new Error(`the union's Id column after the reopen: ${JSON.stringify(idsAgain)}`);
  const enrichAgain = await outputRows("Enrich Data", 5, 4);
  if (JSON.stringify(enrichAgain) !== JSON.stringify(enriched)) throw new Error(`the enriched rows after the reopen: ${JSON.stringify(enrichAgain)}`);
  const gluedAgain = await outputRows("Column Union", 5, 4);
  if (JSON.stringify(gluedAgain) !== JSON.stringify(glued)) throw new Error(`the glued rows after the reopen: ${JSON.stringify(gluedAgain)}`);
  for (const [caption, row] of [
    ["Union", "IdIdId"],
    ["Enrich Data", "IdIdId"],
  ]) {
    await openEditor(caption);
    await stepTo("Column links");
    await untilOrError(async () => (await form().locator(".union-links tbody tr").count()) === 1, RunMs);
    if ((await linkRow()) !== row) throw new Error(`the ${caption} link kept: ${JSON.stringify(await linkRow())}`);
    await form().getByRole("button", { name: "Cancel", exact: true }).click();
  }

  at = "a Workflow Variables input of the Column Union: its variables beside the first row";
  await addColUnionInput("Add joined variables", "JoinedVariables");
  await page.getByRole("button", { name: "Add Workflow Variables" }).click();
  await untilOrError(async () => (await nodes().count()) === 7);
  await moveNode("Workflow Variables", 0.15, 0.95);
  await link("Workflow Variables", 0, "SystemVariables", "Column Union", "JoinedVariables");
  const variablesRun = await run();
  if (variablesRun) throw new Error(`the run failed: ${variablesRun}`);
  {
    await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
    await nodeAt("Column Union").click();
    const panel = page.locator(".table-panel");
    await waitUntil(async () => {
      if ((await panel.count()) > 0) return true;
      const button = page.getByRole("button", { name: "Show output" });
      if (await button.isEnabled().catch(() => false)) await button.click({ timeout: 2000 }).catch(() => undefined);
      return (await panel.count()) > 0;
    });
    const grid = panel.locator(".table-browser").last();
    const first = grid.locator('.ag-row[row-index="0"]').first();
    await first.waitFor({ timeout: StepMs });
    let cells = [];
    await waitUntil(async () => {
      cells = [];
      for (let c = 0; c < 4; ++c) cells.push(((await first.locator(`[col-id="c${c}"]`).first().textContent({ timeout: 500 }).catch(() => "")) ?? "").trim());
      return JSON.stringify(cells) === JSON.stringify(glued[0]);
    }).catch(() => undefined);
    if (JSON.stringify(cells) !== JSON.stringify(glued[0])) throw new Error(`the first row with the variables: ${JSON.stringify(cells)}`);
    await page.waitForTimeout(300);
    if ((await grid.locator('.ag-row[row-index="1"]').count()) !== 0) throw new Error("more than one row beside the variables");
    // The variables' columns lie to the right: the grid is scrolled until ProductVersion shows.
    const header = grid.locator(".ag-header-cell-text", { hasText: /^ProductVersion$/ });
    for (let i = 0; i < 60 && (await header.count()) === 0; ++i) {
      await grid.locator(".ag-body-horizontal-scroll-viewport, .ag-center-cols-viewport").first().evaluate((v) => {
        v.scrollLeft += v.clientWidth / 2;
        v.dispatchEvent(new Event("scroll"));
      });
      await page.waitForTimeout(100);
    }
    if ((await header.count()) === 0) throw new Error(`no ProductVersion column: ${JSON.stringify(await grid.locator(".ag-header-cell-text").allTextContents())}`);
    await panel.getByRole("button", { name: "Close" }).click();
  }

  at = "the Column Union's variables input removed again: its port goes";
  await openEditor("Column Union");
  await stepTo("Inputs");
  await form().getByRole("button", { name: "Remove input Joined variables", exact: true }).click();
  await untilOrError(async () => (await form().locator('.colunion-inputs tr[data-input^="JoinedVariables"]').count()) === 0, RunMs);
  await finishForm();
  await untilOrError(async () => (await nodeAt("Column Union").locator('.react-flow__handle.target[title="JoinedVariables"]').count()) === 0, RunMs);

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
console.log(`join_e2e: ${failures.length === 0 ? "passed" : "failed"}`);
process.exit(failures.length === 0 ? 0 : 1);
