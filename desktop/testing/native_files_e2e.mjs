// The native data file nodes from the web client, headless: the program's test build driven by
// Debian's Chromium through playwright-core. The kinds come from the palette ("Text File" and
// "Tavrelo File" in "Import", "Tavrelo File" in "Export") and are set in their editors:
//
//   a ";" file of 100 rows imported by a Text File node set in its editor (the format and the
//   columns suggested), exported by a Tavrelo File node set in its editor (the file from the
//   save dialog; the checksum offered for LZ4 only; LZ4 with both checksums; the string
//   cache's memory shown; its preview of 60 rows) and run: the file is a Tavrelo file whose frame declares the content
//   checksum;
//   that file picked in the import's editor of a second package, whose header step shows LZ4,
//   "64-bit system", "Compressed and uncompressed data", 60 rows and the total; run, browsed,
//   the same cells as the source's;
//   a CSV file picked as .tvd: the header step and the run show "Not Tavrelo file" with
//   "Invalid version"; a copy with a flipped byte in its last block shows "Checksum error", and
//   the good file stays byte for byte as it was;
//   a file name holding a control variable (%Name%, from a Workflow Variables node's system
//   variables) typed in the import's editor of a third package: the header step shows the file
//   it names, and the run imports its rows.
//
//   node desktop/testing/native_files_e2e.mjs [program]
//
// A failed step leaves a screenshot in build/test/native_files_e2e/. Skipped (exit 0) without
// the program, the browser or the web client's node_modules.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { findTools, finish, launchChromium, openPage, root, startAddress, startProgram, testProgram } from "./browser_harness.mjs";

const screens = join(root, "build", "test", "native_files_e2e");
const StepMs = 15000;
const RunMs = 60000;
// The environment entry a file name names as %TAVRELO_E2E_NATIVE_NAME%, and its value: the
// exported file's name without its extension.
const NameVariable = "TAVRELO_E2E_NATIVE_NAME";
const NamedByVariable = "rows";

const program = process.argv[2] ?? process.env.TAVRELO_TEST_PROGRAM ?? testProgram;
const browserPath = findTools(program, {
  missing: (reason) => {
    console.log(`native_files_e2e: skipped: ${reason}`);
    process.exit(0);
  },
});

let page = null;
async function waitUntil(test, ms = StepMs) {
  const end = Date.now() + ms;
  while (!(await test())) {
    if (Date.now() > end) throw new Error("timed out");
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}
const errorBox = () => page.locator(".error-box");
const nodes = () => page.locator(".wf-node");
const node = (caption) => nodes().filter({ hasText: caption }).first();
const inspector = () => page.locator(".inspector");
const runButton = () => page.getByRole("button", { name: "Run", exact: true });
const handle = (n, kind, port) => n.locator(`.react-flow__handle.${kind}[title="${port}"]`);
const setting = (caption) => inspector().locator("tr", { has: page.locator("th", { hasText: new RegExp(`^${caption}$`) }) });
const form = () => page.locator(".wizard-form").last();
const formRow = (caption) => form().locator("tr", { has: page.locator("th", { hasText: new RegExp(`^${caption}$`) }) });
const formValue = async (caption) => ((await formRow(caption).count()) > 0 ? formRow(caption).locator("input").first().inputValue() : null);
// Opens a node's editor by a double-click.
async function openEditor(caption) {
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await node(caption).dblclick();
  await untilOrError(async () => (await form().locator(".bp6-dialog-header").count()) > 0);
}
const activeStep = async () => ((await form().locator(".bp6-dialog-step-container.bp6-active .bp6-dialog-step-title").first().textContent()) ?? "").trim();
// Goes on with Next to the step of that title.
async function stepTo(title) {
  for (let i = 0; i < 10 && (await activeStep()) !== title; ++i) await form().getByRole("button", { name: "Next", exact: true }).click();
  if ((await activeStep()) !== title) throw new Error(`no step "${title}" (at "${await activeStep()}")`);
}
async function finishForm() {
  for (let i = 0; i < 10 && (await form().getByRole("button", { name: "Finish", exact: true }).count()) === 0; ++i)
    await form().getByRole("button", { name: "Next", exact: true }).click();
  await form().getByRole("button", { name: "Finish", exact: true }).click();
  await untilOrError(async () => (await page.locator(".wizard-form").count()) === 0);
}
// Picks a file in the editor's "Имя файла" row (the dialog answered by the test).
async function pickFile(name) {
  await form().locator("tr", { has: page.locator("th", { hasText: /^Имя файла$/ }) }).getByRole("button", { name: "Pick", exact: true }).click();
  await waitUntil(async () => (await formValue("Имя файла")) === name);
}
async function typeInForm(caption, value) {
  await formRow(caption).first().waitFor();
  const field = formRow(caption).locator("input").first();
  await field.fill(value);
  await field.blur();
}
// Chooses an enumeration's value by its caption in the editor.
async function choose(caption, label) {
  await formRow(caption).first().waitFor();
  await formRow(caption).locator("select").first().selectOption({ label });
  await page.waitForTimeout(300);
}

async function takeErrors() {
  const texts = [];
  while ((await errorBox().count()) > 0) {
    const box = errorBox().first();
    // The error and its inner errors, one line each.
    const lines = [];
    for (const line of await box.locator(".error-line").all()) {
      const type = ((await line.locator(".error-type").first().textContent()) ?? "").trim();
      const message = ((await line.locator(".error-message").first().textContent()) ?? "").trim();
      lines.push(`${type}: ${message}`);
    }
    await box.getByRole("button").click();
    await box.waitFor({ state: "detached" });
    texts.push(lines.join(" / "));
  }
  return texts;
}
async function untilOrError(test, ms = StepMs) {
  await waitUntil(async () => (await errorBox().count()) > 0 || (await test()), ms);
  const texts = await takeErrors();
  if (texts.length) throw new Error(texts.join(" | "));
}
async function newWorkflow() {
  await page.locator(".nav-packages").first().click();
  await page.getByRole("button", { name: "New package" }).first().click();
  const created = page.locator(".nav-package.selected");
  await untilOrError(async () => (await created.count()) === 1);
  // The package's row, then its first module (a row of the package's subtree).
  await created.locator("xpath=ancestor::li[1]").locator(".nav-modelunit").first().click();
  await page.locator(".workflow-view").waitFor();
  await page.locator(".palette-item").first().waitFor();
}
async function add(group, caption, count) {
  const g = page.locator(".palette .palette-group-node", { has: page.locator(".palette-group", { hasText: group }) });
  await g.locator(".palette-item").filter({ hasText: new RegExp(`^${caption}$`) }).first().dblclick();
  await untilOrError(async () => (await nodes().count()) === count);
  await page.locator(".react-flow__controls-fitview").click();
}
// Sets a setting of the selected node (by caption) to a text.
async function set(nodeCaption, caption, value) {
  // The node itself takes the click, also where a link's line crosses it.
  await node(nodeCaption).dispatchEvent("click");
  await untilOrError(async () => (await setting(caption).count()) > 0);
  const row = setting(caption);
  const select = row.locator("select");
  if ((await select.count()) > 0) await select.selectOption({ label: value });
  else {
    const field = row.locator("input");
    await field.fill(value);
    await field.blur();
  }
  await page.waitForTimeout(300);
  const texts = await takeErrors();
  if (texts.length) throw new Error(texts.join(" | "));
  if ((await row.locator(".inspector-error").count()) !== 0) throw new Error(await row.locator(".inspector-error").textContent());
}
async function link(from, out, to, input) {
  const before = await page.locator(".react-flow__edge").count();
  await handle(node(from), "source", out).dragTo(handle(node(to), "target", input));
  await untilOrError(async () => (await page.locator(".react-flow__edge").count()) === before + 1);
}
// Runs the workflow: "" when it ends without an error, else the error shown.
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

// The selected node's output as the table browser shows it: the column captions and, for every
// row the browser has drawn (its first page at least), the cells of every column.
async function outputCells(nodeCaption) {
  await node(nodeCaption).dispatchEvent("click");
  await page.getByRole("button", { name: "Show output" }).click();
  const grid = page.locator(".table-browser");
  await grid.waitFor();
  // The captions after the row number's "#".
  const captions = async () => (await grid.locator(".ag-header-cell-text").allTextContents()).map((t) => t.trim()).slice(1);
  await waitUntil(async () => (await captions()).length > 0);
  const columns = await captions();
  const rowCells = async (row) => {
    const texts = [];
    for (let c = 0; c < columns.length; ++c)
      texts.push(((await row.locator(`[col-id="c${c}"]`).first().textContent({ timeout: 500 }).catch(() => "")) ?? "").trim());
    return texts;
  };
  // The drawn rows, in order, once every cell of the first has its text.
  await waitUntil(async () => (await rowCells(grid.locator('.ag-row[row-index="0"]').first())).every((t) => t !== ""));
  const drawn = [...new Set(await grid.locator(".ag-row[row-index]").evaluateAll((rows) => rows.map((r) => Number(r.getAttribute("row-index")))))].sort((a, b) => a - b);
  const rows = [];
  for (let r = 0; r < drawn.length && drawn[r] === r; ++r) {
    const row = grid.locator(`.ag-row[row-index="${r}"]`).first();
    let texts = [];
    await waitUntil(async () => (texts = await rowCells(row)).every((t) => t !== "")).catch(() => undefined);
    rows.push(texts);
  }
  await page.locator(".table-panel").getByRole("button", { name: "Close" }).click();
  return { columns, rows };
}
// The cells of a preview table's rows.
const previewCells = (table) =>
  table.locator("tbody tr").evaluateAll((rows) => rows.map((r) => Array.from(r.querySelectorAll("td")).map((d) => (d.textContent ?? "").trim())));
// Throws unless the browsed output (or a preview's rows) shows the source's columns and cells,
// every column of every row both show; what: the output's description.
function sameCells(what, shown, source, minimum) {
  if (JSON.stringify(shown.columns) !== JSON.stringify(source.columns))
    throw new Error(`${what} has the columns ${JSON.stringify(shown.columns)}, the source ${JSON.stringify(source.columns)}`);
  const rows = Math.min(shown.rows.length, source.rows.length);
  if (rows < minimum) throw new Error(`${what} shows ${shown.rows.length} rows, the source ${source.rows.length}: fewer than ${minimum} to compare`);
  for (let r = 0; r < rows; ++r)
    if (JSON.stringify(shown.rows[r]) !== JSON.stringify(source.rows[r]))
      throw new Error(`${what}'s row ${r} is ${JSON.stringify(shown.rows[r])}, the source's ${JSON.stringify(source.rows[r])}`);
}

const Rows = 100;
const failures = [];
let runProgram = null;
let browser = null;
let at = "start";
try {
  // A file name's control variable, from the system variables (the TAVRELO_ entries of the
  // program's environment).
  process.env[NameVariable] = NamedByVariable;
  runProgram = startProgram(program, "native_files_e2e");
  const address = await startAddress(runProgram);
  browser = await launchChromium(browserPath);
  const opened = await openPage(browser, address, { width: 1400, height: 900 }, StepMs);
  page = opened.page;
  const pageErrors = opened.pageErrors;
  const work = runProgram.work;

  at = "a Text File import of a \";\" file, set in its editor";
  await newWorkflow();
  await add("Import", "Text File", 1);
  const csvSource = join(work, "rows.csv");
  const lines = ["Id;Name;Amount"];
  for (let i = 1; i <= Rows; ++i) lines.push(`${i};name ${i % 7};${i}.5`);
  writeFileSync(csvSource, lines.join("\r\n") + "\r\n");
  await page.evaluate((name) => {
    external.Dialogs.OpenDialogAsync = async () => name;
  }, csvSource);
  await openEditor("Text File");
  await pickFile(csvSource);
  await stepTo("Format");
  await form().getByRole("button", { name: "Suggest the format from the file" }).click();
  await untilOrError(async () => (await formValue("Символ разделителя столбцов")) === ";");
  await stepTo("Columns");
  await form().getByRole("button", { name: "Suggest the columns from the file" }).click();
  await untilOrError(async () => (await form().locator(".files-columns tbody tr").count()) === 3);
  await finishForm();

  at = "the Tavrelo File export's editor: the file, LZ4 with both checksums, the string cache";
  await add("Export", "Tavrelo File", 2);
  await link("Text File", "DataSet", "Tavrelo File", "DataSource");
  const target = join(work, "rows.tvd");
  writeFileSync(target, "old content\n");
  await page.evaluate((name) => {
    external.Dialogs.SaveDialogAsync = async () => name;
  }, target);
  await openEditor("Tavrelo File");
  await pickFile(target);
  // The checksum is offered for LZ4 only.
  await choose("Сжатие", "LZO");
  await waitUntil(async () => (await formRow("Контрольная сумма").count()) === 0);
  await choose("Сжатие", "LZ4");
  await waitUntil(async () => (await formRow("Контрольная сумма").count()) === 1);
  await choose("Контрольная сумма", "Compressed and uncompressed data");
  // One String column: 131,072 entries of 16 bytes.
  const memory = ((await form().locator(".native-cache-memory").textContent()) ?? "").trim();
  if (memory !== "String cache memory: 2,097,152 bytes") throw new Error(`the editor shows ${JSON.stringify(memory)}`);
  // The node's preview of the rows it will write.
  await stepTo("Preview");
  const written60 = form().locator(".native-preview tbody tr");
  await untilOrError(async () => (await written60.count()) > 0, RunMs);
  if ((await written60.count()) !== 60) throw new Error(`the export's preview shows ${await written60.count()} rows`);
  const exportPreview = {
    columns: (await form().locator(".native-preview thead th").allTextContents()).map((t) => t.trim()),
    rows: await previewCells(form().locator(".native-preview")),
  };
  await finishForm();
  const exportMessage = await run();
  if (exportMessage) throw new Error(`the run failed: ${exportMessage}`);
  const written = readFileSync(target);
  if (written.subarray(0, 6).toString("latin1") !== "QZDATA") throw new Error("the file is not a Tavrelo file");
  if (written[10] !== 3) throw new Error(`compression byte ${written[10]}`);
  if (written[20] !== 0x54) throw new Error(`the frame's FLG byte is 0x${written[20].toString(16)}`);
  const source = await outputCells("Text File");
  if (JSON.stringify(source.columns) !== JSON.stringify(["Id", "Name", "Amount"])) throw new Error(`the source's columns are ${JSON.stringify(source.columns)}`);
  if (source.rows.length < 10) throw new Error(`the source's browser shows ${source.rows.length} rows`);
  if (source.rows[0][0] !== "1" || source.rows[0][1] !== "name 1") throw new Error(`the source's first row is ${JSON.stringify(source.rows[0])}`);
  sameCells("the export's preview", exportPreview, source, source.rows.length);
  console.log(`  the source's browser shows ${source.rows.length} rows of ${source.columns.join(", ")}`);

  at = "the import's editor: the file picked, its header and first rows";
  await newWorkflow();
  await add("Import", "Tavrelo File", 1);
  await page.evaluate((name) => {
    external.Dialogs.OpenDialogAsync = async () => name;
  }, target);
  await openEditor("Tavrelo File");
  await pickFile(target);
  await form().getByRole("button", { name: "Next", exact: true }).click();
  const header = form().locator(".native-header");
  await untilOrError(async () => (await header.count()) > 0 || (await form().locator(".native-header-error").count()) > 0, RunMs);
  if ((await form().locator(".native-header-error").count()) > 0)
    throw new Error(`the header step shows ${await form().locator(".native-header-error").textContent()}`);
  const info = (await header.locator(".native-header-info").textContent()) ?? "";
  for (const text of ["LZ4", "64-bit system", "Compressed and uncompressed data"])
    if (!info.includes(text)) throw new Error(`the header shows ${JSON.stringify(info)}, without ${text}`);
  const total = ((await header.locator(".native-total").textContent()) ?? "").trim();
  if (total !== `60 of ${Rows} rows`) throw new Error(`the header step says ${JSON.stringify(total)}`);
  const previewed = await header.locator(".native-preview tbody tr").count();
  if (previewed !== 60) throw new Error(`${previewed} rows previewed`);
  const previewColumns = (await header.locator(".native-preview thead th").allTextContents()).map((t) => t.trim());
  sameCells("the header step's preview", { columns: previewColumns, rows: await previewCells(header.locator(".native-preview")) }, source, source.rows.length);
  await finishForm();

  at = "the file imported in a second package";
  const importMessage = await run();
  if (importMessage) throw new Error(`the run failed: ${importMessage}`);
  sameCells("the imported output", await outputCells("Tavrelo File"), source, source.rows.length);

  at = "a CSV file picked as .tvd";
  const csv = join(work, "list.tvd");
  writeFileSync(csv, "Name;Amount\nx;1\n");
  await page.evaluate((name) => {
    external.Dialogs.OpenDialogAsync = async () => name;
  }, csv);
  await openEditor("Tavrelo File");
  await pickFile(csv);
  await form().getByRole("button", { name: "Next", exact: true }).click();
  const refused = form().locator(".native-header-error");
  await untilOrError(async () => (await refused.count()) > 0, RunMs);
  const shown = [];
  for (const line of await refused.locator(".native-header-error-line").all()) shown.push(((await line.textContent()) ?? "").trim());
  if (JSON.stringify(shown) !== JSON.stringify(["Not Tavrelo file", "Invalid version"])) throw new Error(`the header step shows ${JSON.stringify(shown)}`);
  await finishForm();
  const csvMessage = await run();
  if (!csvMessage.includes("Not Tavrelo file") || !csvMessage.includes("Invalid version")) throw new Error(`the run showed ${JSON.stringify(csvMessage)}`);

  at = "a flipped byte in the last block";
  const damaged = join(work, "damaged.tvd");
  const bytes = Buffer.from(written);
  bytes[bytes.length - 20] ^= 0x01;
  writeFileSync(damaged, bytes);
  await set("Tavrelo File", "Имя файла", damaged);
  const damagedMessage = await run();
  if (!damagedMessage.includes("Checksum error")) throw new Error(`the run showed ${JSON.stringify(damagedMessage)}`);
  if (!readFileSync(target).equals(written)) throw new Error("the good file changed");
  console.log(`  the damaged file: ${damagedMessage}`);

  at = "a file name with a control variable in the import's editor: the header and the run read the file it names";
  // The system variables carry the program's TAVRELO_ environment entries; the editor runs the
  // node's control variables after the name is written, as a run would, and the name's %Name%
  // is substituted.
  await newWorkflow();
  await add("Import", "Tavrelo File", 1);
  await page.getByRole("button", { name: "Add Workflow Variables" }).click();
  await node("Workflow Variables").waitFor();
  await page.locator(".react-flow__controls-fitview").click();
  await link("Workflow Variables", "SystemVariables", "Tavrelo File", "ControlVariables");
  await openEditor("Tavrelo File");
  await typeInForm("Имя файла", join(work, `%${NameVariable}%.tvd`));
  await form().getByRole("button", { name: "Next", exact: true }).click();
  const namedHeader = form().locator(".native-header");
  await untilOrError(async () => (await namedHeader.count()) > 0 || (await form().locator(".native-header-error").count()) > 0, RunMs);
  if ((await form().locator(".native-header-error").count()) > 0)
    throw new Error(`the header step shows ${await form().locator(".native-header-error").textContent()}`);
  const namedTotal = ((await namedHeader.locator(".native-total").textContent()) ?? "").trim();
  if (namedTotal !== `60 of ${Rows} rows`) throw new Error(`the header step says ${JSON.stringify(namedTotal)}`);
  const namedColumns = (await namedHeader.locator(".native-preview thead th").allTextContents()).map((t) => t.trim());
  sameCells("the named file's preview", { columns: namedColumns, rows: await previewCells(namedHeader.locator(".native-preview")) }, source, source.rows.length);
  await finishForm();
  const namedMessage = await run();
  if (namedMessage) throw new Error(`the run failed: ${namedMessage}`);
  sameCells("the named file's output", await outputCells("Tavrelo File"), source, source.rows.length);

  if (pageErrors.length) throw new Error(`page errors: ${pageErrors.join("; ")}`);
} catch (e) {
  failures.push(`${at}: ${e?.message ?? e}`);
  if (page) {
    mkdirSync(screens, { recursive: true });
    await page.screenshot({ path: join(screens, "failure.png"), fullPage: true }).catch(() => undefined);
  }
} finally {
  if (browser && runProgram) await finish(browser, runProgram).catch(() => undefined);
}
console.log(`native_files_e2e: ${failures.length === 0 ? "passed" : `failed: ${failures.join("; ")}`}`);
process.exit(failures.length === 0 ? 0 : 1);
