// The data tree view from the web client, headless: the program's test build driven by
// Debian's Chromium through playwright-core. A "Test Tree" (three records Root{Name, Count,
// Items[]{V, Tag}}, record r with r + 1 items) runs; "Show output" on its tree output opens the
// module's data tree view of the port (a view node linked to the port, shown by the viewer
// registered for the view kind):
//
//   the root's three records are listed; the second opens into "Name: n1", "Count: 1" and
//   "Items [2]"; the items open into "Items 1" and "Items 2", the second into "V: 1.1" and
//   "Tag: t1.1";
//   a "Test Duplicates" (20 test rows in duplicate and contradiction groups) runs; "Duplicates"
//   on its output opens the node's duplicates view: each row's status; a click on row 2 (of
//   contradiction group 1) marks the cell of row 3 where it differs, no other row's; a second
//   click clears the marks; the "#" column counts from 1; the node's status column ("Flag")
//   starts hidden, the columns panel shows it again, and it stays shown when the view runs
//   again and after the reopen; a Test Table's output (a node whose engine reports no
//   groups) is not offered "Duplicates";
//   the package saved and opened again by its address: the module's views hold the data tree
//   view, the duplicates view and the table views "Show output" opened (Test Duplicates' and
//   Test Table's), and the tree output opens through its view again (no second view node)
//   with the same records; the data tree view chosen in the navigation tree opens as a page
//   of its own with the same records; "Add to reports" on that page adds it to the package's
//   reports (once, however often): the report under the package's "Reports" opens as a page of
//   the view with the same records and offers no second report; the package saved and opened
//   again keeps the report, which opens the same way;
//   a "Table to Tree" over a Test Table (its template the root's value Text from the column
//   Text), not run: "Show output" on its tree (which the port holds before the run) opens the
//   module's data tree view of the port with the view's "No input data tree defined", runs
//   neither node; the run then fills the open view with the tree's record, whose value is the
//   first row's Text; "Show output" again after the panel is closed shows it at once;
//   a Text File import of a million rows (Id, Key of ten values) run, its table view sorted by
//   Key and saved with the package; opened again and run, the view chosen in the navigation
//   tree runs (its sort) for seconds: Close package then asks "The package "..." is running.
//   Stop its run and close it?", and "Keep open" lets the view open with the sorted rows; once
//   it has opened, Close package asks no more of a run (at most of the package's changes) and
//   the package closes.
//
//   node desktop/testing/views_e2e.mjs [program]
//
// A failed step leaves a screenshot in build/test/views_e2e/. Skipped (exit 0) without the
// program, the browser or the web client's node_modules.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { editorSteps, findTools, finish, launchChromium, root, startAddress, startProgram, testProgram, waitUntil as pollUntil, workbenchSteps } from "./browser_harness.mjs";

const screens = join(root, "build", "test", "views_e2e");
const StepMs = 30000;
const RunMs = 120000;
// The rows of the import whose sorted view takes seconds to run.
const BigRows = 1_000_000;

const program = process.argv[2] ?? process.env.TAVRELO_TEST_PROGRAM ?? testProgram;
const browserPath = findTools(program, {
  missing: (reason) => {
    console.log(`views_e2e: skipped: ${reason}`);
    process.exit(0);
  },
});

let page = null;
const waitUntil = (test, ms = StepMs) => pollUntil(test, ms);
const { errorBox, nodes, takeErrors, untilOrError, newWorkflow, add, run, saveAs, reopen, linkHandles } = workbenchSteps(() => page, StepMs);
const { form, importTextFile, finishForm } = editorSteps(() => page, StepMs);
const handle = (n, kind, port) => n.locator(`.react-flow__handle.${kind}[title="${port}"]`);
const node = (caption) => nodes().filter({ hasText: new RegExp(`^${caption}`) }).first();
const treeView = () => page.locator(".data-tree-view").last();
// The lines of the tree's entries as shown.
const lines = async () => (await treeView().locator(".data-tree-entry").allTextContents()).map((t) => t.trim());
// The entry showing text exactly, opened by a click on its line.
async function openEntry(text) {
  const entry = treeView().locator(".data-tree-entry", { hasText: new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`) }).first();
  const before = (await lines()).length;
  await entry.click();
  await waitUntil(async () => (await lines()).length > before);
}
async function openOutput(caption) {
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await node(caption).dispatchEvent("click");
  await untilOrError(async () => (await page.getByRole("button", { name: "Show output" }).count()) > 0);
  await page.getByRole("button", { name: "Show output" }).click();
  await untilOrError(async () => (await treeView().locator(".data-tree-entry").count()) > 0, RunMs);
}
// The nodes of the module's views in the navigation tree (their captions).
async function viewNodes() {
  const views = page.locator(".nav-modelviews").first();
  await views.waitFor();
  const expander = views.locator("xpath=ancestor::li[1]").locator(".nav-toggle, .bp6-tree-node-caret").first();
  if ((await expander.count()) > 0) await expander.click().catch(() => undefined);
  await page.waitForTimeout(500);
  return (await views.locator("xpath=ancestor::li[1]").locator(".nav-modelview").allTextContents()).map((t) => t.trim());
}

const failures = [];
let runProgram = null;
let browser = null;
let at = "start";
try {
  runProgram = startProgram(program, "views_e2e");
  const address = await startAddress(runProgram);
  browser = await launchChromium(browserPath);
  const context = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
  page = await context.newPage();
  page.setDefaultTimeout(StepMs);
  const pageErrors = [];
  page.on("pageerror", (e) => pageErrors.push(e.message));
  if (process.env.VIEWS_E2E_CONSOLE) page.on("console", (m) => console.log(`console: ${m.text()}`));
  await page.goto(address);
  const work = runProgram.work;

  at = "a Test Tree runs";
  await newWorkflow();
  await add("Import", "Test Tree", 1);
  const message = await run(RunMs);
  if (message) throw new Error(`the run failed: ${message}`);

  at = "the tree output opens as the module's data tree view: the root's records";
  await openOutput("Test Tree");
  let shown = await lines();
  if (shown.join(",") !== "Record 1,Record 2,Record 3") throw new Error(`the records: ${shown.join(",")}`);

  at = "a record opens into its values and its repeated records, an element into its values";
  await openEntry("Record 2");
  shown = await lines();
  if (shown.join(",") !== "Record 1,Record 2,Name: n1,Count: 1,Items [2],Record 3") throw new Error(`record 2: ${shown.join(",")}`);
  await openEntry("Items [2]");
  await openEntry("Items 2");
  shown = await lines();
  const expected = "Record 1,Record 2,Name: n1,Count: 1,Items [2],Items 1,Items 2,V: 1.1,Tag: t1.1,Record 3";
  if (shown.join(",") !== expected) throw new Error(`the items of record 2: ${shown.join(",")}`);
  await page.locator(".table-panel").getByRole("button", { name: "Close" }).click();

  at = "a Test Duplicates output opens as the node's duplicates view: each row's groups";
  await add("Import", "Test Duplicates", 2);
  const duplicatesRun = await run(RunMs);
  if (duplicatesRun) throw new Error(`the run failed: ${duplicatesRun}`);
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await node("Test Duplicates").dispatchEvent("click");
  await untilOrError(async () => (await page.getByRole("button", { name: "Show output" }).count()) > 0);
  await page.getByRole("button", { name: "Show output" }).click();
  await page.locator(".table-panel").getByRole("button", { name: "Duplicates" }).click();
  const table = page.locator(".duplicates-table").last();
  await untilOrError(async () => (await table.locator("tbody tr").count()) === 20, RunMs);
  const statuses = async () => (await table.locator("tbody tr td.duplicates-status").allTextContents()).slice(0, 8).map((t) => t.trim());
  const expectedStatuses = "Duplicate,Duplicate, contradiction,Contradiction,Contradiction,Duplicate,Duplicate,Contradiction,Contradiction";
  if ((await statuses()).join(",") !== expectedStatuses) throw new Error(`the statuses: ${(await statuses()).join(",")}`);
  if ((await table.locator(".duplicates-differs").count()) !== 0) throw new Error("a cell differs before a row is selected");

  at = "a selected row of a contradiction group: the group's other row marks where it differs";
  await table.locator('tbody tr[data-row="2"]').click();
  const row = (r) => table.locator(`tbody tr[data-row="${r}"]`);
  await untilOrError(async () => (await row(3).locator(".duplicates-differs").count()) === 1);
  for (const other of [2, 6, 7, 0]) {
    if ((await row(other).locator(".duplicates-differs").count()) !== 0) throw new Error(`row ${other} marks a cell`);
  }
  const differs = ((await row(3).locator(".duplicates-differs").getAttribute("title")) ?? "").trim();
  if (!/^Differs from the selected row in "(Text|Float)"$/.test(differs)) throw new Error(`row 3's mark: ${differs}`);
  await table.locator('tbody tr[data-row="2"]').click();
  await untilOrError(async () => (await table.locator(".duplicates-differs").count()) === 0);

  at = "the duplicates view's status column starts hidden; shown again from the columns panel, it stays through a rerun";
  const duplicatesHeaders = async () => (await page.locator(".duplicates-table").last().locator("thead th").allTextContents()).map((t) => t.trim()).join(",");
  let seenHeaders = await duplicatesHeaders();
  if (seenHeaders !== "#,Status,Row,Integer,Float,Text") throw new Error(`the duplicates view's headers: ${seenHeaders}`);
  const firstNumber = ((await row(0).locator("td").first().textContent()) ?? "").trim();
  if (firstNumber !== "1") throw new Error(`the first row's # is ${firstNumber}`);
  await page.locator(".duplicates-bar").getByRole("button", { name: "Columns", exact: true }).click();
  await page.getByRole("region", { name: "Columns" }).getByLabel("В таблице: Flag").check();
  await waitUntil(async () => (seenHeaders = await duplicatesHeaders()) === "#,Status,Row,Integer,Float,Text,Flag").catch(() => {
    throw new Error(`the headers with Flag shown: ${seenHeaders}`);
  });
  await page.getByRole("region", { name: "Columns" }).getByRole("button", { name: "Close", exact: true }).click();
  await page.locator(".table-panel").getByRole("button", { name: "Close" }).click();
  // The duplicates view of the node again: it runs again, the column still shown.
  const openDuplicates = async () => {
    await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
    await node("Test Duplicates").dispatchEvent("click");
    await untilOrError(async () => (await page.getByRole("button", { name: "Show output" }).count()) > 0);
    await page.getByRole("button", { name: "Show output" }).click();
    await page.locator(".table-panel").getByRole("button", { name: "Duplicates" }).click();
    await untilOrError(async () => (await page.locator(".duplicates-table").last().locator("tbody tr").count()) === 20, RunMs);
  };
  await openDuplicates();
  if ((seenHeaders = await duplicatesHeaders()) !== "#,Status,Row,Integer,Float,Text,Flag") throw new Error(`the headers after the rerun: ${seenHeaders}`);
  await page.locator(".table-panel").getByRole("button", { name: "Close" }).click();

  at = "a node whose engine reports no groups is not offered the duplicates view";
  await add("Import", "Test Table", 3);
  const tableRun = await run(RunMs);
  if (tableRun) throw new Error(`the run failed: ${tableRun}`);
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await node("Test Table").dispatchEvent("click");
  await untilOrError(async () => (await page.getByRole("button", { name: "Show output" }).count()) > 0);
  await page.getByRole("button", { name: "Show output" }).click();
  await untilOrError(async () => (await page.locator(".table-panel").getByRole("button", { name: "Close" }).count()) > 0);
  const offered = await page.locator(".table-panel").getByRole("button", { name: "Duplicates" }).count();
  if (offered !== 0) throw new Error("a plain table's output offers the duplicates view");
  const refusal = (await takeErrors()).join(" | ");
  if (refusal) throw new Error(`the plain table's output: ${refusal}`);
  await page.locator(".table-panel").getByRole("button", { name: "Close" }).click();

  at = "the package saved and opened again: the data tree view is kept and opens again";
  const file = join(work, "tree view.tvp");
  await saveAs(file);
  await reopen(address, file);
  await untilOrError(async () => (await nodes().count()) === 3);
  const again = await run(RunMs);
  if (again) throw new Error(`the run failed: ${again}`);
  await openOutput("Test Tree");
  shown = await lines();
  if (shown.join(",") !== "Record 1,Record 2,Record 3") throw new Error(`the records after the reopen: ${shown.join(",")}`);
  await page.locator(".table-panel").getByRole("button", { name: "Close" }).click();
  await openDuplicates();
  if ((seenHeaders = await duplicatesHeaders()) !== "#,Status,Row,Integer,Float,Text,Flag") throw new Error(`the duplicates view's headers after the reopen: ${seenHeaders}`);
  await page.locator(".table-panel").getByRole("button", { name: "Close" }).click();
  const views = await viewNodes().catch(() => null);
  if (views && [...views].sort().join(", ") !== "Data Tree, Duplicates and Contradictions, Table, Table") throw new Error(`the module's views: ${views.join(", ")}`);

  at = "the data tree view chosen in the navigation tree opens as its page: the root's records";
  await page.locator(".nav-modelview", { hasText: /^Data Tree$/ }).first().click();
  const viewPage = page.locator(".model-view-page .data-tree-view");
  await untilOrError(async () => (await viewPage.locator(".data-tree-entry").count()) > 0, RunMs);
  shown = (await viewPage.locator(".data-tree-entry").allTextContents()).map((t) => t.trim());
  if (shown.join(",") !== "Record 1,Record 2,Record 3") throw new Error(`the view's page: ${shown.join(",")}`);

  at = "the data tree view added to the reports: the report chosen in the navigation tree opens as the view's page";
  await page.locator(".model-view-page").getByRole("button", { name: "Add to reports", exact: true }).click();
  const reportPage = async (what) => {
    const reports = page.locator(".nav-reports").last();
    const report = page.locator(".nav-reportview", { hasText: /^Data Tree$/ });
    await untilOrError(async () => {
      if ((await report.count()) > 0) return true;
      const caret = reports.locator("xpath=ancestor::div[contains(@class,'bp6-tree-node-content')][1]").locator(".bp6-tree-node-caret-closed");
      if ((await caret.count()) > 0) await caret.first().click().catch(() => undefined);
      return false;
    }).catch(async () => {
      throw new Error(`${what}: the reports listed ${JSON.stringify(await page.locator(".nav-reportview").allTextContents())}`);
    });
    if ((await report.count()) !== 1) throw new Error(`${what}: ${await report.count()} reports of the view`);
    await report.click();
    const reported = page.locator(".model-view-page .data-tree-view");
    await untilOrError(async () => (await reported.locator(".data-tree-entry").count()) > 0, RunMs);
    const records = (await reported.locator(".data-tree-entry").allTextContents()).map((t) => t.trim());
    if (records.join(",") !== "Record 1,Record 2,Record 3") throw new Error(`${what}: the report's page shows ${records.join(",")}`);
    // A report's page offers no second report of its view.
    if ((await page.locator(".model-view-page").getByRole("button", { name: "Add to reports" }).count()) !== 0) throw new Error(`${what}: the report's page offers Add to reports`);
  };
  await reportPage("added");
  // Added again from the view's page: still one report of it.
  await page.locator(".nav-modelview", { hasText: /^Data Tree$/ }).first().click();
  await page.locator(".model-view-page").getByRole("button", { name: "Add to reports", exact: true }).click();
  await page.waitForTimeout(500);
  await reportPage("added twice");

  at = "the report kept with the package: saved, opened again, it opens as the view's page";
  await page.locator(".nav-package").last().click();
  await page.getByRole("button", { name: "Save", exact: true }).first().click();
  await page.waitForTimeout(1000);
  await reopen(address, file);
  await untilOrError(async () => (await nodes().count()) === 3);
  const keptRun = await run(RunMs);
  if (keptRun) throw new Error(`the run failed: ${keptRun}`);
  await reportPage("after the reopen");

  at = "a Table to Tree not run: its tree's view shows the view's word, nothing runs for it";
  await newWorkflow();
  await add("Import", "Test Table", 1);
  await add("Data tree", "Table to Tree", 2);
  await linkHandles(handle(node("Test Table"), "source", "Table"), handle(node("Table to Tree"), "target", "DataSource"));
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await node("Table to Tree").dblclick();
  await untilOrError(async () => (await form().locator(".data-to-tree-nodes").count()) > 0, RunMs);
  const templateRow = (key) => form().locator(`tr[data-node="${key}"]`);
  await templateRow("root").getByRole("button", { name: "Add child node Root" }).click();
  await untilOrError(async () => (await templateRow("0").count()) === 1);
  await templateRow("0").locator("input").first().fill("Text");
  await templateRow("0").locator("select").last().selectOption({ label: "Text" });
  while (!(await form().getByRole("button", { name: "Finish", exact: true }).isVisible().catch(() => false))) await form().getByRole("button", { name: "Next", exact: true }).click();
  await form().getByRole("button", { name: "Finish", exact: true }).click();
  await waitUntil(async () => (await page.locator(".wizard-form").count()) === 0);
  const edited = (await takeErrors()).join(" | ");
  if (edited) throw new Error(`the template's editor: ${edited}`);
  const ranNode = async (caption) => ((await node(caption).getAttribute("class")) ?? "").includes("state-done");
  if (await ranNode("Table to Tree")) throw new Error("Table to Tree ran before its output was shown");
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await node("Table to Tree").dispatchEvent("click");
  await untilOrError(async () => (await page.getByRole("button", { name: "Show output" }).count()) > 0);
  await page.getByRole("button", { name: "Show output" }).click();
  const missingTree = page.locator(".data-tree-missing").last();
  await untilOrError(async () => (await missingTree.count()) > 0, RunMs);
  const word = ((await missingTree.textContent()) ?? "").trim();
  if (word !== "No input data tree defined") throw new Error(`the view of the tree not run shows: ${word}`);
  const viewRefusal = (await takeErrors()).join(" | ");
  if (viewRefusal) throw new Error(`the view of the tree not run: ${viewRefusal}`);
  await page.waitForTimeout(1000);
  if (await ranNode("Table to Tree")) throw new Error("Table to Tree ran for its view");

  at = "the run fills the open data tree view with the tree's record";
  const treeRun = await run(RunMs);
  // The template's root has no array: the node's warning of the rows it did not write.
  if (treeRun && !/row\(s\) of the table not written/.test(treeRun)) throw new Error(`the run failed: ${treeRun}`);
  await untilOrError(async () => (await lines()).join(",") === "Record 1", RunMs).catch(async () => {
    throw new Error(`the view after the run: ${(await lines()).join(",")} ${(await missingTree.textContent().catch(() => "")) ?? ""}`);
  });
  await openEntry("Record 1");
  shown = await lines();
  if (shown.length !== 2 || !/^Text: t\d+$/.test(shown[1])) throw new Error(`the record: ${shown.join(",")}`);
  await page.locator(".table-panel").getByRole("button", { name: "Close" }).click();
  await openOutput("Table to Tree");
  if ((shown = await lines()).join(",") !== "Record 1") throw new Error(`the tree shown again: ${shown.join(",")}`);
  await page.locator(".table-panel").getByRole("button", { name: "Close" }).click();

  at = "a table view of a million imported rows sorted by Key, kept with its package";
  await newWorkflow();
  await add("Import", "Text File", 1);
  const big = join(work, "million.csv");
  const bigLines = ["Id;Key"];
  for (let i = 1; i <= BigRows; ++i) bigLines.push(`${i};k${i % 10}`);
  writeFileSync(big, `${bigLines.join("\r\n")}\r\n`, "utf8");
  await importTextFile(
    big,
    2,
    async () => {
      await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
      await node("Text File").dblclick();
      await untilOrError(async () => (await form().locator(".bp6-dialog-header").count()) > 0, RunMs);
    },
    () => finishForm(takeErrors),
    untilOrError,
  );
  const imported = await run(RunMs);
  if (imported) throw new Error(`the import failed: ${imported}`);
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await node("Text File").dispatchEvent("click");
  await page.getByRole("button", { name: "Show output" }).click();
  const bigGrid = page.locator(".table-panel .table-browser").last();
  await bigGrid.locator('.ag-row[row-index="0"]').first().waitFor({ timeout: RunMs });
  await bigGrid.locator(".ag-header-cell", { has: page.locator(".ag-header-cell-text", { hasText: /^Key$/ }) }).first().locator(".ag-header-cell-label").click();
  const preparing = page.locator(".table-panel .browse-prepare-progress");
  const firstKeys = async (grid) => {
    const keys = [];
    for (const r of [0, 1]) keys.push(((await grid.locator(`.ag-row[row-index="${r}"] [col-id="c1"]`).first().textContent({ timeout: 2000 }).catch(() => "")) ?? "").trim());
    return keys.join(",");
  };
  await untilOrError(async () => (await preparing.count()) === 0 && (await firstKeys(bigGrid)) === "k0,k0", RunMs);
  await page.locator(".table-panel").getByRole("button", { name: "Close" }).click();
  const bigFile = join(work, "million.tvp");
  await saveAs(bigFile);

  at = "the sorted view opened from the navigation tree: Close asks while its run sorts, Keep open lets it open";
  await reopen(address, bigFile);
  await untilOrError(async () => (await nodes().count()) === 1);
  const rerun = await run(RunMs);
  if (rerun) throw new Error(`the import failed after the reopen: ${rerun}`);
  const bigViews = await viewNodes();
  if (!bigViews.includes("Table")) throw new Error(`the module's views: ${bigViews.join(", ")}`);
  await page.locator(".nav-modelview", { hasText: /^Table$/ }).first().click();
  // While the view's run sorts the rows (seconds for a million), the page shows no rows yet.
  const viewGrid = page.locator(".model-view-page .table-browser");
  await page.locator(".model-view-page").waitFor();
  if ((await viewGrid.locator('.ag-row[row-index="0"]').count()) > 0) throw new Error("the view opened before Close could ask");
  await page.locator(".main-menu .main-menu-package").click();
  await page.locator(".menu-package").getByRole("menuitem", { name: /^Close package/ }).click();
  const asked = page.locator(".package-close-unsaved");
  await asked.waitFor();
  const question = ((await asked.textContent()) ?? "").trim();
  if (!/^The package ".+" is running\. Stop its run and close it\?/.test(question)) throw new Error(`asked: ${question}`);
  await asked.getByRole("button", { name: "Keep open" }).click();
  await asked.waitFor({ state: "detached" });
  await untilOrError(async () => (await firstKeys(viewGrid)) === "k0,k0", RunMs).catch(async (e) => {
    throw new Error(`the view kept open: ${await firstKeys(viewGrid)} (${e.message})`);
  });

  at = "the view opened: Close asks no more of a run, and the package closes";
  const openPackages = await page.locator(".nav-package").count();
  await page.locator(".main-menu .main-menu-package").click();
  await page.locator(".menu-package").getByRole("menuitem", { name: /^Close package/ }).click();
  await untilOrError(async () => (await page.locator(".nav-package").count()) === openPackages - 1 || (await asked.count()) > 0);
  if ((await asked.count()) > 0) {
    // The view's run may have changed the package: the question is of its changes alone.
    const left = ((await asked.textContent()) ?? "").trim();
    if (/running/.test(left) || !/has unsaved changes\. Close it and drop them\?/.test(left)) throw new Error(`asked once the view had opened: ${left}`);
    await asked.getByRole("button", { name: "Close without saving" }).click();
    await untilOrError(async () => (await page.locator(".nav-package").count()) === openPackages - 1);
  }

  if (pageErrors.length) throw new Error(`page errors: ${pageErrors.join("; ")}`);
} catch (e) {
  failures.push(`${at}: ${e?.message ?? e}`);
  if (page) {
    mkdirSync(screens, { recursive: true });
    await page.screenshot({ path: join(screens, "failure.png"), fullPage: true }).catch(() => undefined);
  }
} finally {
  if (runProgram) await finish(browser, runProgram).catch(() => undefined);
  else if (browser) await browser.close();
}
for (const f of failures) console.log(`FAILED: ${f}`);
console.log(`views_e2e: ${failures.length === 0 ? "passed" : "failed"}`);
process.exit(failures.length === 0 ? 0 : 1);
