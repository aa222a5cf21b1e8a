// The table view from the web client, headless: the program's test build driven by Debian's
// Chromium through playwright-core. A "Test Table" of 10,000,000 computed rows runs; its
// output, shown from the canvas, opens as the module's table view of the port (a view node
// linked to the port, shown by the viewer registered for the view kind), the same view node
// each time and after the package is opened again. Before the table's first run its output
// shows the view's "No input data set defined" over no rows (the table is not run for it),
// which the run then replaces with its rows; the module's views hold that one view node:
//
//   the grid shows the columns and the first rows; Ctrl+End scrolls to the last row, which
//   shows row number 9,999,999, with a bounded number of page requests (GetDataPage) for the
//   whole way; "Go to line" 5,000,000 shows and focuses that line (row number 4,999,999);
//   a click on the "Text" header sorts the 10,000,000 rows on the server with a progress line,
//   whose Cancel stops the sort: the view's notice says the sort was not applied, no rows
//   shown under it, and "Clear sorting" takes the notice away, the rows back in input order;
//   the table made 2,000 rows while the view is open (its table closed: no rows, no error, not
//   the old count of blank rows) and run again (the view follows: 2,000 lines);
//   a click on the "Integer" header sorts the rows on the server (ascending, the row numbers
//   no longer in order; "Case-sensitive sort" turned off sorts them again), the search finds
//   a cell's text, focuses its cell and marks the cells that hold the text; a click and a
//   Shift+click select a rectangle of cells, Ctrl+C puts their texts on the clipboard as
//   tab-separated lines, the grid's texts; the filter, in the conditions' editor: "Row" < 10
//   keeps the ten rows it lets through (still sorted), a condition the server refuses shows
//   its error under its row and keeps those rows, removing the condition shows every row again;
//   the float column's format "0.00" (its sample shown beside) shows its cells with two decimals;
//   the options: record numbers add the "No" column (the input's record, from 1), row
//   numbers off take the "#" column away; grouping by "Flag" heads the first row with its
//   group ("Flag: ..."), the rows in Flag order; descending, the other flag's group first; a
//   second grouping column ("Integer") named in the headers, then taken away; no grouping
//   takes the header away;
//   the export from the view's menu: the grid as HTML ("Test Table.html", every row, the first
//   sorted row's cells) and as Excel HTML ("Test Table.xls", the office head, x:num values),
//   the clicked row's details, each read from the view's stream and saved as a download;
//   the columns panel: "Text" out of the grid (the search then finds none of its texts), the
//   "Float" header dragged before "Integer", the "Row" header's edge dragged wider, "Row"
//   locked (pinned at the left); the option of the detail panel shows the clicked row's fields;
//   the package saved and opened again by its address: the module's views hold the table
//   view, and the output opens through the same view (no second view node) with the same
//   sorted rows (the Integer header's arrow shown), the float column's format, the columns as
//   set and the detail panel;
//   the table run again "Retyped" ("Integer" a Float column, "Flag" gone): the view's columns
//   follow ("Integer" appended, "Flag" dropped), the rows still sorted by "Integer", the float
//   column's format kept; sorted by "Flag" and run again without it: the run ends, the view
//   opens with the kernel's error and its notice over no rows, and "Clear sorting" takes the
//   notice away, the rows back in input order, with the other settings kept.
//
//   node desktop/testing/table_view_e2e.mjs [program]
//
// A failed step leaves a screenshot in build/test/table_view_e2e/. Skipped (exit 0) without
// the program, the browser or the web client's node_modules.
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { findTools, finish, launchChromium, root, startAddress, startProgram, testProgram, waitUntil as pollUntil, workbenchSteps } from "./browser_harness.mjs";

const screens = join(root, "build", "test", "table_view_e2e");
const StepMs = 30000;
const RunMs = 120000;
const Rows = Number(process.env.TABLE_VIEW_E2E_ROWS ?? 10_000_000);
// The page requests a scroll to the end may take: the first blocks and the last ones.
const MaxPageRequests = 40;

const program = process.argv[2] ?? process.env.TAVRELO_TEST_PROGRAM ?? testProgram;
const browserPath = findTools(program, {
  missing: (reason) => {
    console.log(`table_view_e2e: skipped: ${reason}`);
    process.exit(0);
  },
});
// The id of the page request, as the build generated it.
const generated = join(root, "desktop", "webclient", "src", "generated", "qz.views.ts");
const pageMethodId = existsSync(generated)
  ? Number(/IQZBrowseViewDataSource_GetDataPage_MethodID = (\d+)/.exec(readFileSync(generated, "utf8"))?.[1] ?? 0)
  : 0;

let page = null;
const waitUntil = (test, ms = StepMs) => pollUntil(test, ms);
const { errorBox, nodes, takeErrors, untilOrError, newWorkflow, add } = workbenchSteps(() => page, StepMs);
const node = (caption) => nodes().filter({ hasText: new RegExp(`^${caption}`) }).first();
const inspector = () => page.locator(".inspector");
const runButton = () => page.getByRole("button", { name: "Run", exact: true });
const setting = (caption) => inspector().locator("tr", { has: page.locator("th", { hasText: new RegExp(`^${caption}$`) }) });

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
// The page requests sent since the page loaded, counted in the page's WebSocket sends: a frame
// is a 32-bit length and the message, whose method id is the header's word at 28.
const pageRequests = () => page.evaluate(() => globalThis.__pageRequests ?? 0);
async function countPageRequests(id) {
  await page.addInitScript((methodId) => {
    globalThis.__pageRequests = 0;
    const send = WebSocket.prototype.send;
    WebSocket.prototype.send = function (data) {
      const bytes = data instanceof ArrayBuffer ? new Uint8Array(data) : ArrayBuffer.isView(data) ? new Uint8Array(data.buffer, data.byteOffset, data.byteLength) : null;
      if (bytes && bytes.length >= 36 && new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength).getUint32(32, true) === methodId) globalThis.__pageRequests++;
      return send.call(this, data);
    };
  }, id);
}
// Opens the selected node's output; the grid of the table view: "Show output" opens the
// module's table view of the port itself (no plain browser, no second view on the way).
async function openOutput(caption) {
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await node(caption).dispatchEvent("click");
  await untilOrError(async () => (await page.getByRole("button", { name: "Show output" }).count()) > 0);
  await page.getByRole("button", { name: "Show output" }).click();
  const grid = page.locator(".browse-view").last();
  await untilOrError(async () => (await grid.count()) > 0 && (await grid.locator(".ag-header-cell-text").count()) > 1, RunMs);
  if ((await page.locator(".table-panel .table-browser:not(.browse-view)").count()) !== 0) throw new Error("a plain browser is open beside the table view");
  return grid;
}
// The grid's headers in their shown order (a column added is appended to the page, placed by
// its index).
const headerTexts = async (grid) =>
  (
    await grid.locator(".ag-header-cell[aria-colindex]").evaluateAll((cells) =>
      cells
        .map((c) => [Number(c.getAttribute("aria-colindex")), (c.querySelector(".ag-header-cell-text")?.textContent ?? "").trim()])
        .sort((a, b) => a[0] - b[0])
        .map((c) => c[1]),
    )
  ).join(",");
// The Test Table's "Retyped" setting set to on, then a run ("" when it ends without an error).
async function retyped(on) {
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await node("Test Table").dispatchEvent("click");
  const box = setting("Retyped").locator("input[type=checkbox]").first();
  // The box stays off until the server's value is read (unchecked until then).
  await waitUntil(() => box.isEnabled());
  if ((await box.isChecked()) !== on) await setting("Retyped").locator("label.bp6-checkbox").click();
  await waitUntil(async () => (await box.isChecked()) === on);
  await page.waitForTimeout(500);
  return run();
}
const cellText = async (grid, row, colId) =>
  ((await grid.locator(`.ag-row[row-index="${row}"] [col-id="${colId}"]`).first().textContent({ timeout: 500 }).catch(() => "")) ?? "").trim();
async function firstRows(grid, count) {
  const texts = [];
  for (let r = 0; r < count; ++r) {
    let text = "";
    await waitUntil(async () => (text = await cellText(grid, r, "c0")) !== "");
    texts.push(text);
  }
  return texts;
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
  if (!pageMethodId) throw new Error("the generated interfaces of the views are missing");
  runProgram = startProgram(program, "table_view_e2e");
  const address = await startAddress(runProgram);
  browser = await launchChromium(browserPath);
  const context = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(address).origin });
  page = await context.newPage();
  page.setDefaultTimeout(StepMs);
  const pageErrors = [];
  page.on("pageerror", (e) => pageErrors.push(e.message));
  if (process.env.TABLE_VIEW_E2E_CONSOLE) page.on("console", (m) => console.log(`console: ${m.text()}`));
  await countPageRequests(pageMethodId);
  await page.goto(address);
  const work = runProgram.work;

  at = "a Test Table of 10,000,000 rows runs";
  await newWorkflow();
  await add("Import", "Test Table", 1);
  await node("Test Table").dispatchEvent("click");
  await setting("Rows").locator("input").first().waitFor();
  await setting("Rows").locator("input").first().fill(String(Rows));
  await setting("Rows").locator("input").first().blur();
  await page.waitForTimeout(500);

  at = "the output of the table not run yet: the view says it has no input, then shows the run's rows";
  await node("Test Table").dispatchEvent("click");
  await page.getByRole("button", { name: "Show output" }).click();
  const unrun = page.locator(".table-panel .browse-view").last();
  const noInput = page.locator(".table-panel .browse-invalid-error");
  await untilOrError(async () => (await unrun.count()) > 0 && (await noInput.count()) > 0);
  if ((await noInput.textContent())?.trim() !== "No input data set defined") throw new Error(`the notice: ${await noInput.textContent()}`);
  if ((await page.locator(".table-panel .browse-invalid").getByRole("button", { name: "Clear sorting" }).count()) !== 0) throw new Error("the view without input offers to clear its sorting");
  if ((await unrun.locator('.ag-row[row-index="0"]').count()) !== 0) throw new Error("the view without input shows rows");
  const message = await run();
  if (message) throw new Error(`the run failed: ${message}`);
  // The open view follows the output: its rows, the notice gone.
  await untilOrError(async () => (await cellText(unrun, 0, "c0")) === "0", RunMs);
  await untilOrError(async () => (await noInput.count()) === 0);
  await page.locator(".table-panel").getByRole("button", { name: "Close" }).click();

  at = "the output opens again through the same table view of the module's views: columns and first rows";
  let grid = await openOutput("Test Table");
  const shownViews = await viewNodes().catch(() => null);
  if (shownViews && shownViews.length !== 1) throw new Error(`the module's views after two "Show output": ${shownViews.join(", ")}`);
  const headers = (await grid.locator(".ag-header-cell-text").allTextContents()).map((t) => t.trim());
  if (headers.join(",") !== "#,Row,Integer,Float,Text,Flag") throw new Error(`the columns: ${headers.join(",")}`);
  const first = await firstRows(grid, 3);
  if (first.join(",") !== "0,1,2") throw new Error(`the first rows: ${first.join(",")}`);

  at = "Ctrl+End scrolls to the last of 10,000,000 rows with a bounded number of page requests";
  const before = await pageRequests();
  await grid.locator('.ag-row[row-index="0"] [col-id="c0"]').first().click();
  await page.keyboard.press("Control+End");
  let last = "";
  await waitUntil(async () => (last = await cellText(grid, Rows - 1, "c0")) !== "", RunMs);
  if (last !== String(Rows - 1)) throw new Error(`the last row shows ${last}`);
  const requests = (await pageRequests()) - before;
  if (requests < 1 || requests > MaxPageRequests) throw new Error(`${requests} page requests for the scroll to the end`);
  console.log(`  ${requests} page requests to reach row ${Rows}`);

  at = "Go to line 5,000,000 shows and focuses that line";
  const middle = Math.floor(Rows / 2);
  await page.getByRole("textbox", { name: "Go to line" }).fill(String(middle));
  await page.getByRole("button", { name: "Go to line", exact: true }).click();
  let shown = "";
  await waitUntil(async () => (shown = await cellText(grid, middle - 1, "c0")) !== "", RunMs);
  if (shown !== String(middle - 1)) throw new Error(`line ${middle} shows row ${shown}`);
  const focusedLine = await grid.locator(".ag-cell-focus").first().locator("xpath=ancestor::div[contains(@class,'ag-row')][1]").getAttribute("row-index");
  if (focusedLine !== String(middle - 1)) throw new Error(`the focused line is ${focusedLine}`);
  await page.getByRole("textbox", { name: "Go to line" }).fill(String(Rows + 1));
  await page.getByRole("button", { name: "Go to line", exact: true }).click();
  await waitUntil(async () => ((await page.locator(".browse-status").textContent().catch(() => "")) ?? "").includes(`is not a line number from 1 to ${Rows}`));

  at = "a sort of the 10,000,000 rows shows its progress line; its Cancel leaves the rows unsorted";
  // The sort runs on the server under the view's process: its Cancel stops it, the view's
  // data stays unprepared (the notice over no rows), and "Clear sorting" takes the key away
  // again, the rows back in input order.
  const textHeader = grid.locator(".ag-header-cell", { has: page.locator(".ag-header-cell-text", { hasText: /^Text$/ }) }).first();
  await textHeader.locator(".ag-header-cell-label").click();
  const sorting = page.locator(".table-panel .browse-prepare-progress");
  await sorting.waitFor({ timeout: RunMs });
  if (((await sorting.textContent()) ?? "").indexOf("Sorting the rows") < 0) throw new Error(`the progress line: ${await sorting.textContent()}`);
  // The line's percent is the view's process's, which moves as the sort reads the rows.
  await untilOrError(async () => Number((await sorting.getAttribute("aria-valuenow").catch(() => "0")) ?? "0") > 0, RunMs);
  await sorting.getByRole("button", { name: "Cancel" }).click();
  await untilOrError(async () => (await sorting.count()) === 0, RunMs);
  const cancelled = page.locator(".table-panel .browse-invalid");
  await untilOrError(async () => (await cancelled.count()) > 0, RunMs);
  if (!((await cancelled.textContent()) ?? "").includes("The sort was not applied")) throw new Error(`the notice after the cancel: ${await cancelled.textContent()}`);
  if ((await errorBox().count()) !== 0) throw new Error(`the cancel showed an error: ${(await takeErrors()).join(" | ")}`);
  await untilOrError(async () => (await grid.locator(".ag-row").count()) === 0, RunMs);
  await cancelled.getByRole("button", { name: "Clear sorting" }).click();
  await untilOrError(async () => (await cancelled.count()) === 0, RunMs);
  await untilOrError(async () => (await cellText(grid, 0, "c0")) === "0" && (await cellText(grid, 1, "c0")) === "1", RunMs);

  at = "the open view while its table is configured: no rows and no error, then the run's rows";
  // The module's view stays open: the table closes (its node configured), and the view
  // answers as one whose input is closed (no rows, not its old count of blank rows).
  await node("Test Table").dispatchEvent("click");
  await setting("Rows").locator("input").first().waitFor();
  await setting("Rows").locator("input").first().fill("2000");
  await setting("Rows").locator("input").first().blur();
  await untilOrError(async () => (await grid.locator(".ag-row").count()) === 0, RunMs);
  await page.waitForTimeout(500);
  if ((await grid.locator(".ag-row").count()) !== 0) throw new Error("the closed table's view shows rows");
  if ((await errorBox().count()) !== 0) throw new Error(`the closed table showed an error: ${(await takeErrors()).join(" | ")}`);
  const rerun = await run();
  if (rerun) throw new Error(`the run failed: ${rerun}`);
  // The view runs again over the new rows: the last line is 2,000.
  await untilOrError(async () => (await cellText(grid, 0, "c0")) === "0", RunMs);
  // Each change notice of the run opens the view's grid again; a click while the grid is
  // being made again finds none, so the line is asked until the answer shows.
  await page.getByRole("textbox", { name: "Go to line" }).fill("2001");
  let status = "";
  let asked = 0;
  await waitUntil(async () => {
    status = (await page.locator(".browse-status").textContent().catch(() => "")) ?? "";
    if (status.includes("is not a line number from 1 to 2000")) return true;
    if (asked++ % 10 === 0) await page.getByRole("button", { name: "Go to line", exact: true }).click();
    return false;
  }).catch(async () => {
    throw new Error(`line 2001 of 2,000: the status "${status}", the first row ${await cellText(grid, 0, "c0")}, ${await grid.locator(".ag-row").count()} rows drawn`);
  });
  await page.locator(".table-panel").getByRole("button", { name: "Close" }).click();

  at = "a smaller table run again; a header click sorts on the server; the search finds a cell";
  grid = await openOutput("Test Table");
  const integerHeader = grid.locator(".ag-header-cell", { has: page.locator(".ag-header-cell-text", { hasText: /^Integer$/ }) }).first();
  const integerCol = await integerHeader.getAttribute("col-id");
  await integerHeader.locator(".ag-header-cell-label").click();
  let sortedRows = [];
  await waitUntil(async () => {
    const ints = [];
    const rows = [];
    for (let r = 0; r < 5; ++r) {
      ints.push(Number(await cellText(grid, r, integerCol)));
      rows.push(await cellText(grid, r, "c0"));
    }
    sortedRows = rows;
    const ascending = ints.every((v, i) => i === 0 || ints[i - 1] <= v);
    return ascending && rows.join(",") !== "0,1,2,3,4" && rows.every((t) => t !== "");
  }, RunMs);
  // The sort's case mode turned: the keys sorted again on the server, no error, integers in
  // the same order.
  await page.getByRole("checkbox", { name: "Case-sensitive sort" }).uncheck();
  await untilOrError(async () => (await page.locator(".table-panel .browse-prepare-progress").count()) === 0, RunMs);
  await untilOrError(async () => (await firstRows(grid, 5)).join(",") === sortedRows.join(","), RunMs);
  if ((await errorBox().count()) !== 0) throw new Error(`the case mode showed an error: ${(await takeErrors()).join(" | ")}`);
  if ((await page.locator(".table-panel .browse-invalid").count()) !== 0) throw new Error("a notice after the case mode was turned");
  const textCol = await grid.locator(".ag-header-cell", { has: page.locator(".ag-header-cell-text", { hasText: /^Text$/ }) }).first().getAttribute("col-id");
  // The row's cell is read once it is drawn (the rows sorted again may be drawn afresh).
  let wanted = "";
  await waitUntil(async () => (wanted = await cellText(grid, 3, textCol)) !== "");
  await page.getByRole("textbox", { name: "Search" }).fill(wanted);
  await page.getByRole("button", { name: "Find", exact: true }).click();
  await waitUntil(async () => (await grid.locator(".ag-cell-focus").count()) > 0);
  const focused = ((await grid.locator(".ag-cell-focus").first().textContent()) ?? "").trim();
  if (!focused.includes(wanted)) throw new Error(`the search for ${wanted} focused ${focused}`);
  // The pages mark the text's matches: the row's cell, and only cells that hold the text.
  await waitUntil(async () => (await grid.locator(`.ag-row[row-index="3"] [col-id="${textCol}"].search-mark`).count()) > 0);
  const markedTexts = (await grid.locator(".search-mark").allTextContents()).map((t) => t.trim());
  if (markedTexts.some((t) => !t.includes(wanted))) throw new Error(`the search for ${wanted} marks ${markedTexts.join(",")}`);

  at = "a click and a Shift+click select cells; Ctrl+C copies their texts as tab-separated lines";
  await grid.locator('.ag-row[row-index="0"] [col-id="c0"]').first().click();
  await grid.locator(`.ag-row[row-index="2"] [col-id="${integerCol}"]`).first().click({ modifiers: ["Shift"] });
  await waitUntil(async () => (await grid.locator(".cell-selected").count()) === 6);
  const expected = [];
  for (let r = 0; r < 3; ++r) expected.push(`${await cellText(grid, r, "c0")}\t${await cellText(grid, r, integerCol)}`);
  await page.evaluate(() => navigator.clipboard.writeText(""));
  await page.keyboard.press("Control+c");
  let clip = "";
  await waitUntil(async () => (clip = await page.evaluate(() => navigator.clipboard.readText())) !== "");
  if (clip !== expected.join("\n")) throw new Error(`the clipboard holds ${JSON.stringify(clip)}, the grid ${JSON.stringify(expected.join("\n"))}`);

  at = "the filter: Row < 10 keeps ten rows; a refused condition keeps them and shows its error; none shows every row";
  const bar = page.locator(".browse-search");
  await bar.getByRole("button", { name: "Filter", exact: true }).click();
  const filter = page.getByRole("region", { name: "Filter" });
  await filter.getByRole("button", { name: "Add a condition" }).click();
  await filter.getByLabel("Column 1").selectOption({ label: "Row" });
  await filter.getByLabel("Relation 1").selectOption({ label: "<" });
  await filter.getByLabel("Value 1").fill("10");
  await filter.getByRole("button", { name: "Apply", exact: true }).click();
  const tenRows = async () => {
    if ((await grid.locator('.ag-row[row-index="10"]').count()) > 0) return false;
    const ints = [];
    for (let r = 0; r < 10; ++r) {
      const row = await cellText(grid, r, "c0");
      if (row === "" || Number(row) >= 10) return false;
      ints.push(Number(await cellText(grid, r, integerCol)));
    }
    return ints.every((v, i) => i === 0 || ints[i - 1] <= v);
  };
  await waitUntil(tenRows, RunMs);
  await filter.getByLabel("Value 1").fill("ten");
  await filter.getByRole("button", { name: "Apply", exact: true }).click();
  await waitUntil(async () => (await filter.locator(".inspector-error").count()) > 0);
  console.log(`  the refused condition: ${((await filter.locator(".inspector-error").first().textContent()) ?? "").trim()}`);
  await waitUntil(tenRows, RunMs);
  await filter.getByRole("button", { name: "Remove 1" }).click();
  await filter.getByRole("button", { name: "Apply", exact: true }).click();
  await waitUntil(async () => (await firstRows(grid, 5)).join(",") === sortedRows.join(",") && (await grid.locator('.ag-row[row-index="10"]').count()) > 0, RunMs);
  await filter.getByRole("button", { name: "Close", exact: true }).click();

  at = "the float column's format 0.00 shows its cells with two decimals";
  const floatCol = await grid.locator(".ag-header-cell", { has: page.locator(".ag-header-cell-text", { hasText: /^Float$/ }) }).first().getAttribute("col-id");
  const twoDecimals = async () => {
    for (let r = 0; r < 5; ++r) if (!/^-?\d+[.,]\d{2}$/.test(await cellText(grid, r, floatCol))) return false;
    return true;
  };
  if (await twoDecimals()) throw new Error("the float cells show two decimals before the format");
  await bar.getByRole("button", { name: "Column formats", exact: true }).click();
  const formats = page.getByRole("region", { name: "Column formats" });
  await formats.getByLabel("Format of Float").fill("0.00");
  await waitUntil(async () => /^1234[.,]57$/.test(((await formats.locator(".browse-format", { has: page.getByLabel("Format of Float") }).locator(".browse-format-sample").textContent()) ?? "").trim()));
  await formats.getByRole("button", { name: "Apply", exact: true }).click();
  await waitUntil(twoDecimals, RunMs);
  await formats.getByRole("button", { name: "Close", exact: true }).click();

  at = "the options: record numbers shown, row numbers hidden";
  await bar.getByRole("button", { name: "Options", exact: true }).click();
  const options = page.getByRole("region", { name: "Options" });
  await options.getByLabel("Отображать номера записей").check();
  let seen = "";
  await waitUntil(async () => (seen = await headerTexts(grid)).startsWith("#,No,Row,")).catch(() => {
    throw new Error(`the headers: ${seen}`);
  });
  await waitUntil(async () => (seen = `${await cellText(grid, 0, "rec-no")} ${await cellText(grid, 0, "c0")}`) === `${Number(seen.split(" ")[1]) + 1} ${seen.split(" ")[1]}`).catch(() => {
    throw new Error(`the record number and row: ${seen}`);
  });
  await options.getByLabel("Отображать номера строк").uncheck();
  await waitUntil(async () => (await headerTexts(grid)).startsWith("No,Row,"));
  await options.getByLabel("Отображать номера строк").check();
  await options.getByLabel("Отображать номера записей").uncheck();
  await waitUntil(async () => (await headerTexts(grid)).startsWith("#,Row,"));

  at = "grouping by Flag: the group's header on its first row, the rows in Flag order; no grouping again";
  const flagCol = await grid.locator(".ag-header-cell", { has: page.locator(".ag-header-cell-text", { hasText: /^Flag$/ }) }).first().getAttribute("col-id");
  await bar.getByRole("combobox", { name: "Group by" }).selectOption("Flag");
  await waitUntil(async () => (seen = await headerTexts(grid)).startsWith("Group,#,Row,"), RunMs).catch(() => {
    throw new Error(`the headers: ${seen}`);
  });
  let header = "";
  await waitUntil(async () => /^Flag: /i.test((header = await cellText(grid, 0, "group"))), RunMs).catch(() => {
    throw new Error(`the first row's group header: ${header}`);
  });
  const flags = [];
  for (let r = 0; r < 5; ++r) flags.push((await cellText(grid, r, flagCol)).toLowerCase());
  if (new Set(flags).size !== 1 || header.toLowerCase() !== `flag: ${flags[0]}`) throw new Error(`the first rows' flags ${flags.join(",")} under ${header}`);
  if ((await cellText(grid, 1, "group")) !== "") throw new Error("the second row heads a group");
  if ((await grid.locator('.ag-row[row-index="0"] [col-id="group"].group-start').count()) === 0) throw new Error("the first row is not marked as a group's start");
  // Descending: the other flag's group comes first.
  const ascendingHeader = header;
  await bar.getByRole("checkbox", { name: "Flag descending" }).check();
  await waitUntil(async () => /^Flag: /i.test((header = await cellText(grid, 0, "group"))) && header !== ascendingHeader, RunMs).catch(() => {
    throw new Error(`the first group after the descending grouping: ${header} (ascending ${ascendingHeader})`);
  });
  // A second grouping column: the headers name both; taken away again.
  await bar.getByRole("combobox", { name: "Next grouping column" }).selectOption("Integer");
  await waitUntil(async () => /^Flag: [^,]+, Integer: /i.test((header = await cellText(grid, 0, "group"))), RunMs).catch(() => {
    throw new Error(`the header of two grouping columns: ${header}`);
  });
  await bar.getByRole("button", { name: "Stop grouping by Integer" }).click();
  await waitUntil(async () => /^Flag: [^,]+$/i.test((header = await cellText(grid, 0, "group"))), RunMs).catch(() => {
    throw new Error(`the header after the second column went: ${header}`);
  });
  await bar.getByRole("combobox", { name: "Group by" }).selectOption("");
  await waitUntil(async () => (await headerTexts(grid)).startsWith("#,Row,"), RunMs);

  at = "the export: the grid as HTML and as Excel, the current row's details, each a download named by the node";
  // The menu's item clicked; the download's name and its bytes as text.
  const exported = async (item) => {
    await bar.getByRole("button", { name: "Export", exact: true }).click();
    const [download] = await Promise.all([page.waitForEvent("download", { timeout: RunMs }), page.getByRole("menu", { name: "Export" }).getByRole("menuitem", { name: item }).click()]);
    const failure = await download.failure();
    if (failure) throw new Error(`the download of ${item} failed: ${failure}`);
    const text = readFileSync(await download.path(), "utf8");
    if ((await page.locator(".browse-export-error").count()) > 0) throw new Error(`the export shows ${await page.locator(".browse-export-error").textContent()}`);
    return { name: download.suggestedFilename(), text };
  };
  const firstRow = sortedRows[0];
  // The first row's text once the grid shows it (its pages are read again after the grouping).
  let firstText = "";
  await waitUntil(async () => (firstText = await cellText(grid, 0, textCol)) !== "", RunMs);
  const html = await exported("Grid as HTML");
  if (html.name !== "Test Table.html") throw new Error(`the HTML file is named ${html.name}`);
  if (!html.text.startsWith("<!DOCTYPE html PUBLIC")) throw new Error(`the HTML file begins ${JSON.stringify(html.text.slice(0, 60))}`);
  if (!html.text.includes("<title>Table</title>") || !html.text.trimEnd().endsWith("</html>")) throw new Error("the HTML file is not one whole document");
  // Every row of the view: the header row and 2,000 data rows, the first sorted row first.
  const htmlRows = html.text.split("<tr>").length - 1;
  if (htmlRows !== 2001) throw new Error(`the HTML file has ${htmlRows} rows`);
  const firstData = html.text.split("<tr>")[2] ?? "";
  if (!firstData.includes(`>${firstRow}</td>`) || !firstData.includes(`>${firstText}</td>`)) throw new Error(`the HTML file's first row: ${firstData.slice(0, 300)}`);
  if (html.text.includes("x:num")) throw new Error("the HTML file carries Excel values");
  const excel = await exported("Grid as Excel");
  if (excel.name !== "Test Table.xls") throw new Error(`the Excel file is named ${excel.name}`);
  if (!excel.text.startsWith('<html xmlns:o="urn:schemas-microsoft-com:office:office"')) throw new Error(`the Excel file begins ${JSON.stringify(excel.text.slice(0, 60))}`);
  const excelFirst = excel.text.split("<tr>")[2] ?? "";
  if (!new RegExp(` x:num="${firstRow}"[^>]*>${firstRow}</td>`).test(excelFirst)) throw new Error(`the Excel file's first row: ${excelFirst.slice(0, 300)}`);
  if (excel.text.split("<tr>").length - 1 !== 2001) throw new Error("the Excel file does not hold every row");
  // The details of the row clicked: its fields, one a line.
  await grid.locator('.ag-row[row-index="0"] [col-id="c0"]').first().click();
  const details = await exported("Row details as HTML");
  if (details.name !== "Test Table.html" || !details.text.includes("<title>Form</title>")) throw new Error(`the details file ${details.name}: ${details.text.slice(0, 200)}`);
  if (!details.text.includes(`>${firstText}</td>`)) throw new Error("the details file lacks the row's text");
  console.log(`  exported ${html.text.length} bytes of HTML, ${excel.text.length} of Excel HTML, ${details.text.length} of details`);

  at = "the columns: Text hidden (the search finds none of its texts), Float dragged before Integer, Row's edge dragged wider, Row locked";
  const headerCell = (name) => grid.locator(".ag-header-cell", { has: page.locator(".ag-header-cell-text", { hasText: new RegExp(`^${name}$`) }) }).first();
  // A press at one point, a move to another in steps, a release.
  const drag = async (from, to) => {
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(from.x + (to.x < from.x ? -8 : 8), from.y, { steps: 4 });
    await page.mouse.move(to.x, to.y, { steps: 20 });
    await page.mouse.up();
  };
  await bar.getByRole("button", { name: "Columns", exact: true }).click();
  const columnsPanel = page.getByRole("region", { name: "Columns" });
  await columnsPanel.getByLabel("В таблице: Text").uncheck();
  await waitUntil(async () => (seen = await headerTexts(grid)) === "#,Row,Integer,Float,Flag", RunMs).catch(() => {
    throw new Error(`the headers with Text hidden: ${seen}`);
  });
  await page.getByRole("textbox", { name: "Search" }).fill(wanted);
  await page.getByRole("button", { name: "Find", exact: true }).click();
  await waitUntil(async () => ((await page.locator(".browse-status").textContent().catch(() => "")) ?? "").includes(`"${wanted}" not found`)).catch(async () => {
    throw new Error(`the search in the shown columns for ${wanted}: ${await page.locator(".browse-status").textContent().catch(() => "")}, focused ${await grid.locator(".ag-cell-focus").first().getAttribute("col-id").catch(() => "none")}`);
  });
  const floatBox = await headerCell("Float").boundingBox();
  const integerBox = await headerCell("Integer").boundingBox();
  await drag({ x: floatBox.x + floatBox.width / 2, y: floatBox.y + floatBox.height / 2 }, { x: integerBox.x + 10, y: integerBox.y + integerBox.height / 2 });
  await waitUntil(async () => (seen = await headerTexts(grid)) === "#,Row,Float,Integer,Flag", RunMs).catch(() => {
    throw new Error(`the headers after Float was dragged before Integer: ${seen}`);
  });
  // The view's columns follow: the panel lists Float before Integer.
  let listed = "";
  await waitUntil(async () => {
    listed = (await columnsPanel.locator("tbody tr").evaluateAll((rows) => rows.map((r) => r.getAttribute("data-column")))).join(",");
    return listed.indexOf("Float") >= 0 && listed.indexOf("Float") < listed.indexOf("Integer");
  }).catch(() => {
    throw new Error(`the view's columns after the drag: ${listed}`);
  });
  const rowWidthBefore = (await headerCell("Row").boundingBox()).width;
  const handle = await headerCell("Row").locator(".ag-header-cell-resize").boundingBox();
  await drag({ x: handle.x + handle.width / 2, y: handle.y + handle.height / 2 }, { x: handle.x + handle.width / 2 + 80, y: handle.y + handle.height / 2 });
  await waitUntil(async () => (await headerCell("Row").boundingBox()).width >= rowWidthBefore + 60).catch(async () => {
    throw new Error(`Row's width after the drag of its edge: ${(await headerCell("Row").boundingBox()).width}, before ${rowWidthBefore}`);
  });
  const rowWidth = Math.round((await headerCell("Row").boundingBox()).width);
  await columnsPanel.getByLabel("Закреплено: Row").check();
  await waitUntil(async () => (await grid.locator('.ag-header .ag-grid-pinned-left-cells .ag-header-cell[col-id="c0"]').count()) === 1, RunMs).catch(async () => {
    throw new Error(`Row is not pinned: ${await grid.locator(".ag-header").innerHTML().catch(() => "no pinned header")}`);
  });
  if ((seen = await headerTexts(grid)) !== "#,Row,Float,Integer,Flag") throw new Error(`the headers with Row locked: ${seen}`);
  await waitUntil(async () => Number(await columnsPanel.getByLabel("Ширина: Row").inputValue()) === rowWidth).catch(async () => {
    throw new Error(`the view's width of Row: ${await columnsPanel.getByLabel("Ширина: Row").inputValue()} (the grid's ${rowWidth})`);
  });
  await columnsPanel.getByRole("button", { name: "Close", exact: true }).click();

  at = "the option of the detail panel: the clicked row's fields";
  // The options' panel is still open from before.
  if ((await page.getByRole("region", { name: "Options" }).count()) === 0) await bar.getByRole("button", { name: "Options", exact: true }).click();
  await page.getByRole("region", { name: "Options" }).getByLabel("Отображать детализацию").check();
  await bar.getByRole("button", { name: "Options", exact: true }).click();
  await grid.locator('.ag-row[row-index="1"] [col-id="c2"]').first().click();
  const detail = page.getByRole("region", { name: "Details" });
  const detailRow = await cellText(grid, 1, "c0");
  // The hidden Text column stays in the details.
  await waitUntil(async () => ((await detail.locator('[data-field="Row"] td').textContent().catch(() => "")) ?? "").trim() === detailRow && (await detail.locator('[data-field="Text"] td').count()) === 1).catch(async () => {
    throw new Error(`the details of row 1 (${detailRow}): ${await detail.textContent().catch(() => "none")}`);
  });
  await page.locator(".table-panel").getByRole("button", { name: "Close" }).click();

  at = "the package saved and opened again: the table view is kept and opens again";
  const file = join(work, "table_view.tvp");
  await page.evaluate((name) => {
    external.Dialogs.SaveDialogAsync = async () => name;
  }, file);
  await page.locator(".nav-package").last().click();
  await page.getByRole("button", { name: "Save as…" }).first().click();
  await waitUntil(async () => existsSync(file));
  await page.goto("about:blank");
  await page.goto(`${new URL(address).origin}/index.html#packages/${encodeURI(file)}/%F0%9F%AF%B1/workflow`);
  await untilOrError(async () => (await nodes().count()) === 1);
  const again = await run();
  if (again) throw new Error(`the run failed: ${again}`);
  grid = await openOutput("Test Table");
  const reopened = await firstRows(grid, 5);
  if (reopened.join(",") !== sortedRows.join(",")) throw new Error(`the first rows after the reopen: ${reopened.join(",")} (sorted: ${sortedRows.join(",")})`);
  for (let r = 0; r < 5; ++r) {
    const shownFloat = await cellText(grid, r, floatCol);
    if (!/^-?\d+[.,]\d{2}$/.test(shownFloat)) throw new Error(`the float column after the reopen shows ${shownFloat}`);
  }
  at = "after the reopen: the columns as set (Text hidden, Float before Integer, Row locked and wider), the sort arrow, the detail panel";
  await waitUntil(async () => (seen = await headerTexts(grid)) === "#,Row,Float,Integer,Flag").catch(() => {
    throw new Error(`the headers after the reopen: ${seen}`);
  });
  if ((await grid.locator('.ag-header .ag-grid-pinned-left-cells .ag-header-cell[col-id="c0"]').count()) !== 1) throw new Error("Row is not locked after the reopen");
  const reopenedWidth = Math.round((await headerCell("Row").boundingBox()).width);
  if (Math.abs(reopenedWidth - rowWidth) > 2) throw new Error(`Row is ${reopenedWidth} wide after the reopen, was ${rowWidth}`);
  const sortShown = await grid.locator(`.ag-header-cell[col-id="${integerCol}"]`).first().getAttribute("aria-sort");
  if (sortShown !== "ascending") throw new Error(`the Integer header's sort after the reopen: ${sortShown}`);
  if ((await page.getByRole("region", { name: "Details" }).count()) !== 1) throw new Error("the detail panel is not shown after the reopen");
  await page.locator(".table-panel").getByRole("button", { name: "Close" }).click();
  const views = await viewNodes().catch(() => null);
  if (views && views.length !== 1) throw new Error(`the module's views: ${views.join(", ")}`);

  at = "a rerun with a retyped column: its item follows the input, the other columns keep their settings";
  const retypedRun = await retyped(true);
  if (retypedRun) throw new Error(`the run failed: ${retypedRun}`);
  grid = await openOutput("Test Table");
  // "Integer" came back as a Float column: deleted and appended; "Flag" is gone ("Text" still
  // out of the grid, "Float" still first).
  await waitUntil(async () => (seen = await headerTexts(grid)) === "#,Row,Float,Integer").catch(() => {
    throw new Error(`the headers after the retype: ${seen}`);
  });
  const retypedInteger = await grid.locator(".ag-header-cell", { has: page.locator(".ag-header-cell-text", { hasText: /^Integer$/ }) }).first().getAttribute("col-id");
  let floats = [];
  await waitUntil(async () => {
    floats = [];
    for (let r = 0; r < 5; ++r) floats.push(await cellText(grid, r, retypedInteger));
    return floats.every((t) => t !== "");
  }, RunMs);
  // Still sorted by the key's name, now over the float values; the float column's format kept.
  const values = floats.map((t) => Number(t.replace(",", ".")));
  if (!values.every((v, i) => i === 0 || values[i - 1] <= v)) throw new Error(`the retyped Integer column: ${floats.join(",")}`);
  if ((await firstRows(grid, 5)).join(",") !== sortedRows.join(",")) throw new Error("the rows after the retype are no longer the sorted ones");
  if (!/^-?\d+[.,]\d{2}$/.test(await cellText(grid, 0, floatCol))) throw new Error("the float column lost its format in the retype");
  if ((await page.locator(".browse-invalid").count()) !== 0) throw new Error(`a notice after the retype: ${await page.locator(".browse-invalid").textContent()}`);
  // The sort's collation turned off (strings by bytes): kept by the view, read at the next open.
  const sortSetting = (caption) => page.locator(".table-panel label", { hasText: caption }).locator("input[type=checkbox]").first();
  if (!(await sortSetting("Сравнивать с учётом локали").isChecked())) throw new Error("the sort's collation is off before it was turned off");
  if (await sortSetting("Тип буфера данных").isChecked()) throw new Error("the sort's whole buffer is on by default");
  await sortSetting("Сравнивать с учётом локали").uncheck();
  await waitUntil(async () => !(await sortSetting("Сравнивать с учётом локали").isChecked()));
  await waitUntil(async () => (await firstRows(grid, 5)).join(",") === sortedRows.join(","), RunMs).catch(() => {
    throw new Error("the rows after the sort's collation went off are no longer the sorted ones");
  });
  await page.waitForTimeout(300);
  await page.locator(".table-panel").getByRole("button", { name: "Close" }).click();
  // The view's reconciliation lines reach the console as hints (its panel shown again when
  // the table's closes).
  const reconciled = [
    "No Integer field found in the input data set. The field has been deleted from the displayed fields.",
    "New Integer field appeared in the input data set. The field has been added to the displayed fields.",
    "No Flag field found in the input data set. The field has been deleted from the displayed fields.",
  ];
  const hintTexts = () =>
    page.evaluate(() => [...document.querySelectorAll(".console-panel .console-line.console-hint .console-text")].map((e) => e.textContent.trim()));
  let hints = [];
  await waitUntil(async () => {
    hints = await hintTexts();
    return reconciled.every((t) => hints.includes(t));
  }, RunMs).catch(async () => {
    const lines = await page.evaluate(() => [...document.querySelectorAll(".console-panel .console-line")].map((e) => `${e.className}: ${e.textContent.trim()}`));
    throw new Error(`the console's hints after the retype: ${hints.join(" | ")} (the console: ${lines.join(" | ") || "none shown"})`);
  });

  at = "a sort by a column the input then loses: the view opens with the kernel's error, the rows unsorted, the sort cleared";
  const backRun = await retyped(false);
  if (backRun) throw new Error(`the run failed: ${backRun}`);
  grid = await openOutput("Test Table");
  await waitUntil(async () => (seen = await headerTexts(grid)) === "#,Row,Float,Integer,Flag").catch(() => {
    throw new Error(`the headers with Flag back: ${seen}`);
  });
  await waitUntil(async () => !(await sortSetting("Сравнивать с учётом локали").isChecked())).catch(() => {
    throw new Error("the sort's collation is on again at the next open");
  });
  const flagHeader = grid.locator(".ag-header-cell", { has: page.locator(".ag-header-cell-text", { hasText: /^Flag$/ }) }).first();
  const flagColumn = await flagHeader.getAttribute("col-id");
  await flagHeader.locator(".ag-header-cell-label").click();
  // Sorted by Flag: the first rows all false.
  await waitUntil(async () => {
    const shownFlags = [];
    for (let r = 0; r < 5; ++r) shownFlags.push((await cellText(grid, r, flagColumn)).toLowerCase());
    return shownFlags.every((f) => f === "false") && (await firstRows(grid, 5)).join(",") !== "0,1,2,3,4";
  }, RunMs);
  await page.locator(".table-panel").getByRole("button", { name: "Close" }).click();
  const lostRun = await retyped(true);
  if (lostRun) throw new Error(`the run with the sort key's column gone failed: ${lostRun}`);
  grid = await openOutput("Test Table");
  const notice = page.locator(".browse-invalid");
  await waitUntil(async () => (await notice.count()) > 0).catch(() => {
    throw new Error("no notice of the unprepared data");
  });
  const kernelError = ((await notice.locator(".browse-invalid-error").textContent().catch(() => "")) ?? "").trim();
  if (kernelError === "") throw new Error("the notice does not show the kernel's error");
  if (!((await notice.textContent()) ?? "").includes("no rows are shown until the sorting or the filter is mended")) throw new Error(`the notice: ${await notice.textContent()}`);
  console.log(`  the vanished sort column: ${kernelError}`);
  if ((await grid.locator(".ag-row").count()) !== 0) throw new Error(`${await grid.locator(".ag-row").count()} rows under the notice`);
  // An export of the unprepared data is refused with the view's own text.
  await bar.getByRole("button", { name: "Export", exact: true }).click();
  await page.getByRole("menu", { name: "Export" }).getByRole("menuitem", { name: "Grid as HTML" }).click();
  await waitUntil(async () => (await page.locator(".browse-export-error").count()) > 0, RunMs).catch(() => {
    throw new Error("no error of the refused export of unprepared data");
  });
  const refused = ((await page.locator(".browse-export-error").textContent()) ?? "").trim();
  if (refused !== "Failed to export table with unprepared data") throw new Error(`the refused export shows: ${refused}`);
  // The filter is off: only the sort is offered to be cleared.
  if ((await notice.getByRole("button", { name: "Clear filter" }).count()) !== 0) throw new Error("the notice offers to clear a filter that is off");
  await notice.getByRole("button", { name: "Clear sorting" }).click();
  await waitUntil(async () => (await notice.count()) === 0, RunMs).catch(() => {
    throw new Error(`the notice stays after the sort was cleared: ${seen}`);
  });
  await waitUntil(async () => (await firstRows(grid, 5)).join(",") === "0,1,2,3,4", RunMs).catch(async () => {
    throw new Error(`the rows after the sort was cleared: ${(await firstRows(grid, 5)).join(",")}`);
  });
  if (!/^-?\d+[.,]\d{2}$/.test(await cellText(grid, 0, floatCol))) throw new Error("the float column lost its format");
  await page.locator(".table-panel").getByRole("button", { name: "Close" }).click();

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
console.log(`table_view_e2e: ${failures.length === 0 ? "passed" : "failed"}`);
process.exit(failures.length === 0 ? 0 : 1);
