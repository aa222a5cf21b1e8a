// The text file nodes from the web client, headless: the program's test build driven by
// Debian's Chromium through playwright-core. Both kinds come from the palette ("Text File" in
// "Import" and in "Export") and are set in the inspector:
//
//   an import of a file that is not there runs into ""<name>" file not found", and its editor's
//   suggestion shows the same; of a list the editor has read, a part removed since is named;
//   the raw lines of a large file, read on the server's pool, cancelled from the editor's
//   progress line;
//   a file name holding a control variable (%Name%, from a Workflow Variables node's system
//   variables): the import's editor shows the lines and the rows of the file it names (and of
//   a file not there, its name with the variable substituted), and keeps a column's caption
//   given there;
//   a ";" file with decimal commas, dates, a Cyrillic text and a multiline value chosen in the
//   import's editor through the open dialog (answered by the test): ";" and "," suggested, the
//   raw lines and the typed rows shown, the columns suggested; run and browsed; a display
//   format given to the amount column in the editor shows its values so in the table view,
//   and the editor shows it again; exported
//   through the export's editor (the save dialog answered, its preview shown) as 1251, the
//   bytes compared;
//   a file with a value that does not convert: the import's warning in the console while the
//   run is still under way (with its progress shown: a Program Execution node beside the import
//   waits for its program), listed once with the node's name and time when it has ended, hidden
//   and shown by the console's toggle of warnings, none repeated by a second run that does not
//   run the import again;
//   the Test Table's rows exported as code page 1251 with ";" replace an old file, and the
//   package saved and opened again by its address keeps the export's settings;
//   the same export through a file connection that is not connected shows the connection's
//   error and leaves the target byte for byte as it was.
//
//   node desktop/testing/text_files_e2e.mjs [program]
//
// A failed step leaves a screenshot in build/test/text_files_e2e/. Skipped (exit 0) without the
// program, the browser or the web client's node_modules.
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { findTools, finish, launchChromium, openPage, root, startAddress, startProgram, testProgram, waitUntil as pollUntil, workbenchSteps } from "./browser_harness.mjs";

const screens = join(root, "build", "test", "text_files_e2e");
const StepMs = 15000;
const RunMs = 60000;
// The environment entry a file name names as %TAVRELO_E2E_TEXT_NAME%, and its value.
const NameVariable = "TAVRELO_E2E_TEXT_NAME";
const NamedByVariable = "named_by_variable";
// How long the program of the run that shows a warning while it is under way runs.
const SleepSeconds = 8;

const program = process.argv[2] ?? process.env.TAVRELO_TEST_PROGRAM ?? testProgram;
const browserPath = findTools(program, {
  missing: (reason) => {
    console.log(`text_files_e2e: skipped: ${reason}`);
    process.exit(0);
  },
});

let page = null;
const waitUntil = (test, ms = StepMs) => pollUntil(test, ms);
const { errorBox, nodes, takeErrors, untilOrError, newWorkflow, add, linkHandles } = workbenchSteps(() => page, StepMs);
const node = (caption, n = 0) => nodes().filter({ hasText: caption }).nth(n);
const form = () => page.locator(".wizard-form").last();
const formRow = (caption) => form().locator("tr", { has: page.locator("th", { hasText: new RegExp(`^${caption}$`) }) });
const formValue = async (caption) => ((await formRow(caption).count()) > 0 ? formRow(caption).locator("input").first().inputValue() : null);
async function typeInForm(caption, value) {
  await formRow(caption).first().waitFor();
  const field = formRow(caption).locator("input").first();
  await field.fill(value);
  await field.blur();
}
const inspector = () => page.locator(".inspector");
const runButton = () => page.getByRole("button", { name: "Run", exact: true });
const handle = (n, kind, port) => n.locator(`.react-flow__handle.${kind}[title="${port}"]`);
const setting = (caption) => inspector().locator("tr", { has: page.locator("th", { hasText: new RegExp(`^${caption}$`) }) });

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
async function link(from, out, to, input, fromN = 0, toN = 0) {
  await linkHandles(handle(node(from, fromN), "source", out), handle(node(to, toN), "target", input));
}
// Opens a node's editor by a double-click.
async function openEditor(caption, n = 0) {
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await node(caption, n).dblclick();
  await untilOrError(async () => (await form().locator(".bp6-dialog-header").count()) > 0);
}
const activeStep = async () => ((await form().locator(".bp6-dialog-step-container.bp6-active .bp6-dialog-step-title").first().textContent()) ?? "").trim();
// Goes on with Next (or back to a step seen) to the step of that title.
async function stepTo(title) {
  for (let i = 0; i < 10 && (await activeStep()) !== title; ++i) {
    const viewed = form().locator(".bp6-dialog-step-container.bp6-dialog-step-viewed", { hasText: title });
    if ((await viewed.count()) > 0) await viewed.first().locator(".bp6-dialog-step").click();
    else await form().getByRole("button", { name: "Next", exact: true }).click();
  }
  if ((await activeStep()) !== title) throw new Error(`no step "${title}" (at "${await activeStep()}")`);
}
async function finishForm() {
  for (let i = 0; i < 10 && (await form().getByRole("button", { name: "Finish", exact: true }).count()) === 0; ++i)
    await form().getByRole("button", { name: "Next", exact: true }).click();
  await form().getByRole("button", { name: "Finish", exact: true }).click();
  await untilOrError(async () => (await page.locator(".wizard-form").count()) === 0);
}
// Shows the selected node's output.
async function showOutput(caption) {
  await node(caption).click();
  const panel = page.locator(".table-panel");
  await waitUntil(async () => {
    if ((await panel.count()) > 0) return true;
    const button = page.getByRole("button", { name: "Show output" });
    if (await button.isEnabled().catch(() => false)) await button.click({ timeout: 2000 }).catch(() => undefined);
    return (await panel.count()) > 0;
  });
}
// Runs the workflow: "" when it ends without an error, else the error shown.
async function run() {
  await startRun();
  return runEnded();
}
async function startRun() {
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await runButton().click();
}
// Waits for the run's end: "" when it ended without an error, else the error shown.
async function runEnded() {
  await waitUntil(
    async () => (await errorBox().count()) > 0 || ((await runButton().isEnabled()) && (await page.locator(".run-progress").count()) === 0),
    RunMs,
  );
  await page.waitForTimeout(300);
  return (await takeErrors()).join(" | ");
}

const failures = [];
let runProgram = null;
let browser = null;
let at = "start";
try {
  // A file name's control variable, from the system variables (the TAVRELO_ entries of the
  // program's environment).
  process.env[NameVariable] = NamedByVariable;
  runProgram = startProgram(program, "text_files_e2e");
  const address = await startAddress(runProgram);
  browser = await launchChromium(browserPath);
  const opened = await openPage(browser, address, { width: 1400, height: 900 }, StepMs);
  page = opened.page;
  const pageErrors = opened.pageErrors;
  const work = runProgram.work;

  at = "an import of a missing file";
  await newWorkflow();
  await add("Import", "Text File", 1);
  const missing = join(work, "missing.csv");
  await set("Text File", "Имя файла", missing);
  const importMessage = await run();
  if (!importMessage.includes(`"${missing}" file not found`)) throw new Error(`the run showed ${JSON.stringify(importMessage)}`);
  // The editor's suggestion says the same under its buttons; Cancel closes the editor.
  await openEditor("Text File");
  await stepTo("Format");
  await form().getByRole("button", { name: "Suggest the format from the file" }).click();
  await untilOrError(async () => (await form().locator(".files-error").count()) > 0);
  const suggestMessage = ((await form().locator(".files-error").textContent()) ?? "").trim();
  if (!suggestMessage.includes(`"${missing}" file not found`)) throw new Error(`the suggestion showed ${JSON.stringify(suggestMessage)}`);
  await form().getByRole("button", { name: "Cancel", exact: true }).click();
  await untilOrError(async () => (await page.locator(".wizard-form").count()) === 0);

  at = "a list of files in the import's editor: the part gone missing named as the node names it";
  // Once the node has gone through the list (its lines shown: the second file without its
  // title), a part removed afterwards is what the editor names, as the node's own check does,
  // not the list as typed.
  await newWorkflow();
  await add("Import", "Text File", 1);
  const listed = [join(work, "listed_1.csv"), join(work, "listed_2.csv")];
  for (const f of listed) writeFileSync(f, "A;B\r\n1;2\r\n");
  await openEditor("Text File");
  await typeInForm("Имя файла", listed.join("|"));
  await stepTo("Format");
  await form().getByRole("button", { name: "Show the file's lines" }).click();
  await untilOrError(async () => (await form().locator(".files-raw li").count()) === 3);
  rmSync(listed[1]);
  await form().getByRole("button", { name: "Show the file's lines" }).click();
  await untilOrError(async () => (await form().locator(".files-error").count()) > 0);
  const listMessage = ((await form().locator(".files-error").textContent()) ?? "").trim();
  if (!listMessage.includes(`"${listed[1]}" file not found`) || listMessage.includes("|")) throw new Error(`the list's missing part shown as ${JSON.stringify(listMessage)}`);
  await form().getByRole("button", { name: "Cancel", exact: true }).click();
  await untilOrError(async () => (await page.locator(".wizard-form").count()) === 0);
  rmSync(listed[0]);

  at = "the raw lines of a large file cancelled from the import's editor";
  // The lines are read on the server's pool (the preview's twin): the progress line shows
  // while they are read, and its Cancel ends the reading with the editor's text and no lines.
  await newWorkflow();
  await add("Import", "Text File", 1);
  const large = join(work, "large.csv");
  const block = Array.from({ length: 1000 }, (_, i) => `${i};some text of the line;${i * 3},25`).join("\n") + "\n";
  writeFileSync(large, block.repeat(3000));
  await openEditor("Text File");
  await typeInForm("Имя файла", large);
  await stepTo("Format");
  await typeInForm("Кол-во сканируемых строк для определения типов столбцов", "3000000");
  await form().getByRole("button", { name: "Show the file's lines" }).click();
  await untilOrError(async () => (await form().locator(".files-progress").count()) > 0);
  await form().locator(".files-progress .tracked-cancel").click();
  await untilOrError(async () => (await form().locator(".files-error").count()) > 0, RunMs);
  const cancelShown = ((await form().locator(".files-error").textContent()) ?? "").trim();
  if (cancelShown !== "The reading of the file was cancelled") throw new Error(`the cancelled preview showed ${JSON.stringify(cancelShown)}`);
  if ((await form().locator(".files-raw li").count()) !== 0) throw new Error("the cancelled preview showed lines");
  if ((await form().locator(".files-progress").count()) !== 0) throw new Error("the progress line stayed after the cancel");
  await form().getByRole("button", { name: "Cancel", exact: true }).last().click();
  await untilOrError(async () => (await page.locator(".wizard-form").count()) === 0);
  rmSync(large);

  at = "a file name with a control variable in the import's editor: the previews read the file it names";
  // The system variables carry the program's TAVRELO_ environment entries; the editor runs the
  // node's control variables first, as a run would, and the name's %Name% is substituted.
  await newWorkflow();
  await add("Import", "Text File", 1);
  await page.getByRole("button", { name: "Add Workflow Variables" }).click();
  await node("Workflow Variables").waitFor();
  await page.locator(".react-flow__controls-fitview").click();
  await link("Workflow Variables", "SystemVariables", "Text File", "ControlVariables");
  writeFileSync(join(work, `${NamedByVariable}.csv`), "Code;Title\r\n7;seven\r\n8;eight\r\n");
  await openEditor("Text File");
  // A name whose file is not there: named with its variable substituted, as the node names it.
  await typeInForm("Имя файла", join(work, `%${NameVariable}%_gone.csv`));
  await stepTo("Format");
  await form().getByRole("button", { name: "Show the file's lines" }).click();
  await untilOrError(async () => (await form().locator(".files-error").count()) > 0);
  const goneMessage = ((await form().locator(".files-error").textContent()) ?? "").trim();
  if (!goneMessage.includes(`"${join(work, `${NamedByVariable}_gone.csv`)}" file not found`)) throw new Error(`the missing file named by a variable shown as ${JSON.stringify(goneMessage)}`);
  await stepTo("File");
  await typeInForm("Имя файла", join(work, `%${NameVariable}%.csv`));
  await stepTo("Format");
  await form().getByRole("button", { name: "Show the file's lines" }).click();
  await untilOrError(async () => (await form().locator(".files-raw li").count()) >= 3);
  const variableLine = ((await form().locator(".files-raw li").first().textContent()) ?? "").trim();
  if (variableLine !== "Code;Title") throw new Error(`the first line shown: ${JSON.stringify(variableLine)}`);
  await form().getByRole("button", { name: "Suggest the format from the file" }).click();
  await untilOrError(async () => (await formValue("Символ разделителя столбцов")) === ";");
  await stepTo("Columns");
  await form().getByRole("button", { name: "Suggest the columns from the file" }).click();
  await untilOrError(async () => (await form().locator(".files-columns tbody tr").count()) === 2);
  await form().getByRole("button", { name: "Show the rows as imported" }).click();
  await untilOrError(async () => (await form().locator(".files-preview tbody tr").count()) === 2);
  const titles = [];
  for (let r = 0; r < 2; ++r) titles.push(((await form().locator(".files-preview tbody tr").nth(r).locator("td").nth(1).textContent()) ?? "").trim());
  if (titles.join(",") !== "seven,eight") throw new Error(`the rows shown: ${titles.join(",")}`);
  // The suggestion gave the columns their titles as captions; one is given another, which the
  // node keeps with the definition: the editor opened again shows it.
  const titleCaption = form().getByRole("textbox", { name: "Caption 2" });
  if ((await titleCaption.inputValue()) !== "Title") throw new Error(`the caption suggested: ${JSON.stringify(await titleCaption.inputValue())}`);
  await titleCaption.fill("Title shown");
  await titleCaption.blur();
  // The typed rows are headed by the columns' captions, the one just given too.
  await form().getByRole("button", { name: "Show the rows as imported" }).click();
  const headings = async () => (await form().locator(".files-preview thead th").allTextContents()).map((t) => t.trim()).join(",");
  await untilOrError(async () => (await headings()) === "Code,Title shown");
  await finishForm();
  const variableRun = await run();
  if (variableRun) throw new Error(`the run failed: ${variableRun}`);
  await openEditor("Text File");
  await stepTo("Columns");
  await untilOrError(async () => (await form().getByRole("textbox", { name: "Caption 2" }).inputValue().catch(() => "")) === "Title shown");
  if ((await form().getByRole("textbox", { name: "Name 2" }).inputValue()) !== "Title") throw new Error("the column's name changed with its caption");
  await form().getByRole("button", { name: "Cancel", exact: true }).click();
  await untilOrError(async () => (await page.locator(".wizard-form").count()) === 0);

  at = "a Text File import in its editor: the file from the open dialog, the format suggested, both previews";
  await newWorkflow();
  await add("Import", "Text File", 1);
  const csv = join(work, "sales.csv");
  writeFileSync(
    csv,
    Buffer.from("Id;Name;Amount;Day\r\n1;Анна;1,5;31.12.2020 13:45\r\n2;\"multi\r\nline\";2,25;01.01.2021 08:00\r\n3;\"a;b\";3;15.06.2021 00:00\r\n", "utf8"),
  );
  await page.evaluate((name) => {
    external.Dialogs.OpenDialogAsync = async () => name;
  }, csv);
  await openEditor("Text File");
  await form().locator("tr", { has: page.locator("th", { hasText: /^Имя файла$/ }) }).getByRole("button", { name: "Pick" }).click();
  await stepTo("Format");
  await form().getByRole("button", { name: "Suggest the format from the file" }).click();
  await untilOrError(async () => (await formValue("Символ разделителя столбцов")) === ";" && (await formValue("Десятичный разделитель")) === ",");
  // The dates' pattern: day, month, year with ".", hours and minutes with ":".
  const dateSymbols = [await formValue("Формат даты"), await formValue("Разделитель компонент даты"), await formValue("Разделитель компонент времени")];
  if (dateSymbols.join(" ") !== "dd/MM/yyyy . :") throw new Error(`the date symbols suggested: ${JSON.stringify(dateSymbols)}`);
  await form().getByRole("button", { name: "Show the file's lines" }).click();
  await untilOrError(async () => (await form().locator(".files-raw li").count()) >= 4);
  const lineShown = ((await form().locator(".files-raw li").first().textContent()) ?? "").trim();
  if (lineShown !== "Id;Name;Amount;Day") throw new Error(`the first line shown: ${JSON.stringify(lineShown)}`);
  await stepTo("Columns");
  await form().getByRole("button", { name: "Suggest the columns from the file" }).click();
  await untilOrError(async () => (await form().locator(".files-columns tbody tr").count()) === 4);
  const names = [];
  for (let i = 1; i <= 4; ++i) names.push(await form().getByRole("textbox", { name: `Name ${i}` }).inputValue());
  if (names.join(",") !== "Id,Name,Amount,Day") throw new Error(`the columns suggested: ${names.join(",")}`);
  // Day a date and time (2: dtDateTime).
  const dayType = await form().getByRole("combobox", { name: "Data type 4" }).inputValue();
  if (dayType !== "2") throw new Error(`the Day column's type: ${dayType}`);
  await form().getByRole("button", { name: "Show the rows as imported" }).click();
  await untilOrError(async () => (await form().locator(".files-preview tbody tr").count()) === 3);
  const cell = async (r, c) => ((await form().locator(".files-preview tbody tr").nth(r).locator("td").nth(c).textContent()) ?? "").trim();
  if ((await cell(0, 1)) !== "Анна" || (await cell(0, 2)) !== "1.5" || !(await cell(1, 1)).startsWith("multi") || (await cell(2, 1)) !== "a;b")
    throw new Error(`the rows shown: ${await cell(0, 1)} ${await cell(0, 2)} ${await cell(1, 1)} ${await cell(2, 1)}`);
  const days = [await cell(0, 3), await cell(1, 3), await cell(2, 3)];
  if (days.join("|") !== "2020-12-31 13:45:00|2021-01-01 08:00:00|2021-06-15 00:00:00") throw new Error(`the typed days: ${JSON.stringify(days)}`);
  await finishForm();

  at = "the suggested import run and its rows browsed";
  const importRun = await run();
  if (importRun) throw new Error(`the run failed: ${importRun}`);
  await showOutput("Text File");
  const grid = page.locator(".table-browser").last();
  await waitUntil(async () => (await grid.locator('.ag-row[row-index="2"]').count()) > 0);
  const browsed = ((await grid.locator('.ag-row[row-index="0"] [col-id="c1"]').first().textContent()) ?? "").trim();
  if (browsed !== "Анна") throw new Error(`the first row's name: ${JSON.stringify(browsed)}`);
  await page.locator(".table-panel").getByRole("button", { name: "Close" }).click();

  at = "a column's display format set in the import's editor shows in the table view";
  await openEditor("Text File");
  await stepTo("Columns");
  const amountFormat = form().getByRole("textbox", { name: "Display format 3" });
  await amountFormat.waitFor({ timeout: StepMs });
  if ((await amountFormat.inputValue()) !== "") throw new Error(`the format before one is set: ${await amountFormat.inputValue()}`);
  await amountFormat.fill("0.000");
  await amountFormat.blur();
  await finishForm();
  const formattedRun = await run();
  if (formattedRun) throw new Error(`the run failed: ${formattedRun}`);
  // The output opens as the module's table view of the port.
  await showOutput("Text File");
  const view = page.locator(".browse-view").last();
  const amountShown = async (r) => ((await view.locator(`.ag-row[row-index="${r}"] [col-id="c2"]`).first().textContent({ timeout: 500 }).catch(() => "")) ?? "").trim();
  await untilOrError(async () => (await amountShown(0)) !== "", RunMs);
  const amounts = [await amountShown(0), await amountShown(1), await amountShown(2)];
  if (amounts.join("|") !== "1.500|2.250|3.000") throw new Error(`the amounts in the table view: ${amounts.join("|")}`);
  // The name column, without a format, shows its values as they come.
  const nameShown = ((await view.locator('.ag-row[row-index="0"] [col-id="c1"]').first().textContent()) ?? "").trim();
  if (nameShown !== "Анна") throw new Error(`the name beside the formatted amount: ${JSON.stringify(nameShown)}`);
  await page.locator(".table-panel").getByRole("button", { name: "Close" }).click();
  // Kept with the definition: the editor opened again shows it.
  await openEditor("Text File");
  await stepTo("Columns");
  await untilOrError(async () => (await form().getByRole("textbox", { name: "Display format 3" }).inputValue().catch(() => "")) === "0.000");
  await form().getByRole("button", { name: "Cancel", exact: true }).click();
  await waitUntil(async () => (await page.locator(".wizard-form").count()) === 0);

  at = "a Text File export in its editor writes the rows in 1251";
  await add("Export", "Text File", 2);
  await link("Text File", "DataSet", "Text File", "DataSource", 0, 1);
  const written1251 = join(work, "sales_1251.txt");
  await page.evaluate((name) => {
    external.Dialogs.SaveDialogAsync = async () => name;
  }, written1251);
  await openEditor("Text File", 1);
  await form().locator("tr", { has: page.locator("th", { hasText: /^Имя файла$/ }) }).getByRole("button", { name: "Pick" }).click();
  await typeInForm("Кодовая страница", "1251");
  await stepTo("Format");
  await typeInForm("Символ разделителя столбцов", ";");
  await typeInForm("Десятичный разделитель", ",");
  await stepTo("Preview");
  await form().getByRole("button", { name: "Show the lines written" }).click();
  await untilOrError(async () => (await form().locator(".files-raw li").count()) >= 4);
  const header = ((await form().locator(".files-raw li").first().textContent()) ?? "").trim();
  if (header !== "Id;Name;Amount;Day") throw new Error(`the preview's header: ${JSON.stringify(header)}`);
  await finishForm();
  const exportRun = await run();
  if (exportRun) throw new Error(`the run failed: ${exportRun}`);
  const bytes = readFileSync(written1251);
  // "Анна" in 1251, the multiline value and "a;b" qualified, decimal commas.
  const expectStart = Buffer.concat([Buffer.from("Id;Name;Amount;Day\r\n1;", "latin1"), Buffer.from([0xc0, 0xed, 0xed, 0xe0]), Buffer.from(";1,5;", "latin1")]);
  if (!bytes.subarray(0, expectStart.length).equals(expectStart)) throw new Error(`the file starts ${JSON.stringify(bytes.subarray(0, 40).toString("latin1"))}`);
  const text = bytes.toString("latin1");
  // The whole file, row by row; the days in the locale's short date and long time, a plain
  // blank before the AM or PM (which 1251 writes as it is).
  const whole = /^Id;Name;Amount;Day\r\n1;\xC0\xED\xED\xE0;1,5;12\/31\/20 1:45:00 PM\r\n2;"multi\r\nline";2,25;1\/1\/21 8:00:00 AM\r\n3;"a;b";3;6\/15\/21\r\n$/;
  if (!whole.test(text)) throw new Error(`the file written: ${JSON.stringify(text)}`);

  at = "a value that does not convert: the import's warnings in the console with the node's name";
  // "x" in the integer column fails to convert, which the import logs as warnings; the run goes
  // on, and its console lists them while a Program Execution node beside the import still
  // waits for its program.
  await newWorkflow();
  await add("Import", "Text File", 1);
  const unconverted = join(work, "unconverted.csv");
  writeFileSync(unconverted, "N;Name\r\n1;a\r\nx;b\r\n");
  await openEditor("Text File");
  await typeInForm("Имя файла", unconverted);
  await stepTo("Format");
  await form().getByRole("button", { name: "Suggest the format from the file" }).click();
  await untilOrError(async () => (await formValue("Символ разделителя столбцов")) === ";");
  await stepTo("Columns");
  await form().getByRole("button", { name: "Suggest the columns from the file" }).click();
  await untilOrError(async () => (await form().locator(".files-columns tbody tr").count()) === 2);
  // The column an integer, whatever the suggestion made of it (4: dtInteger).
  const typeOfN = form().getByRole("combobox", { name: "Data type 1" });
  if ((await typeOfN.inputValue()) !== "4") {
    await typeOfN.selectOption("4");
    await untilOrError(async () => (await typeOfN.inputValue()) === "4");
  }
  await finishForm();
  await add(undefined, "Program Execution", 2);
  await openEditor("Program Execution");
  await typeInForm("Командная строка", `/bin/sleep ${SleepSeconds}`);
  await finishForm();
  const rowWarning = 'Error occurred while parsing line 3: Failed to convert "x" value in "N" column to integer.';
  // The warning is in the console while the progress of the run is still shown (both seen in
  // one look at the page).
  await startRun();
  await untilOrError(async () => (await page.locator(".workflow-canvas .progress-form").count()) > 0);
  const look = () =>
    page.evaluate(
      (text) => ({
        running: document.querySelector(".workflow-canvas .progress-form") !== null,
        warned: [...document.querySelectorAll(".console-panel .console-line.console-warning .console-text")].some((e) => e.textContent.trim() === text),
      }),
      rowWarning,
    );
  let seen = await look();
  await untilOrError(async () => (seen = await look()).warned || !seen.running, RunMs);
  if (!seen.running) throw new Error("the row's warning was not in the console before the run ended");
  const warnedRun = await runEnded();
  if (warnedRun) throw new Error(`the run failed: ${warnedRun}`);
  const warningLines = page.locator(".console-panel .console-line.console-warning");
  const warnings = async () => {
    const out = [];
    for (let i = 0; i < (await warningLines.count()); ++i) {
      const row = warningLines.nth(i);
      out.push({
        node: ((await row.locator(".console-node").textContent()) ?? "").trim(),
        time: ((await row.locator(".console-time").textContent()) ?? "").trim(),
        text: ((await row.locator(".console-text").textContent()) ?? "").trim(),
      });
    }
    return out;
  };
  await untilOrError(async () => (await warnings()).some((w) => w.text === rowWarning));
  // Read while the run was under way and when it had ended: once.
  if ((await warnings()).filter((w) => w.text === rowWarning).length !== 1) throw new Error(`the warnings: ${JSON.stringify(await warnings())}`);
  const warned = (await warnings()).find((w) => w.text === rowWarning);
  if (warned.node !== "Text File" || !/^\d\d:\d\d:\d\d$/.test(warned.time)) throw new Error(`the warning's line: ${JSON.stringify(warned)}`);
  // The console's toggle of the warnings hides them and shows them again.
  const warningToggle = page.locator(".console-panel .console-filter-warning");
  await warningToggle.click();
  await untilOrError(async () => (await warningLines.count()) === 0);
  await warningToggle.click();
  await untilOrError(async () => (await warnings()).some((w) => w.text === rowWarning));
  // A second run, which does not run the import again, repeats none of its warnings.
  const warningCount = (await warnings()).length;
  const againRun = await run();
  if (againRun) throw new Error(`the second run failed: ${againRun}`);
  await page.waitForTimeout(500);
  if ((await warnings()).length !== warningCount) throw new Error(`after a second run: ${JSON.stringify(await warnings())}`);

  at = "the Test Table exported as 1251 with \";\"";
  await newWorkflow();
  await add("Import", "Test Table", 1);
  await add("Export", "Text File", 2);
  await link("Test Table", "Table", "Text File", "DataSource");
  const target = join(work, "export.txt");
  writeFileSync(target, "old content\n");
  await set("Text File", "Имя файла", target);
  await set("Text File", "Кодовая страница", "1251");
  await set("Text File", "Символ разделителя столбцов", ";");
  const exportMessage = await run();
  if (exportMessage) throw new Error(`the run failed: ${exportMessage}`);
  const written = readFileSync(target);
  if (written.toString("latin1") === "old content\n") throw new Error("the old file was not replaced");
  const firstRow = written.toString("latin1").split("\r\n")[0];
  if (!firstRow.includes(";")) throw new Error(`the header is not ";"-separated: ${JSON.stringify(firstRow)}`);

  at = "the package saved and opened again by its address";
  const file = join(work, "text_files.tvp");
  await page.evaluate((name) => {
    external.Dialogs.SaveDialogAsync = async () => name;
  }, file);
  await page.locator(".nav-package").last().click();
  await page.getByRole("button", { name: "Save as…" }).first().click();
  await waitUntil(async () => existsSync(file));
  await page.goto("about:blank");
  await page.goto(`${new URL(address).origin}/index.html#packages/${encodeURI(file)}/%F0%9F%AF%B1/workflow`);
  // A fresh page and the package opened from its file: a run's time, not a step's, under load.
  await untilOrError(async () => (await nodes().count()) === 2 && (await page.locator(".react-flow__edge").count()) === 1, RunMs);
  await node("Text File").click();
  await untilOrError(async () => (await setting("Имя файла").count()) > 0 && (await setting("Имя файла").locator("input").inputValue()) === target);
  // The export's code page and delimiter came back with the package as they were set.
  const reopened = async (caption) => {
    const row = setting(caption);
    const select = row.locator("select");
    if ((await select.count()) > 0) return ((await select.locator("option:checked").textContent()) ?? "").trim();
    return row.locator("input").first().inputValue();
  };
  const reopenedSettings = [await reopened("Кодовая страница"), await reopened("Символ разделителя столбцов")];
  if (reopenedSettings.join(" ") !== "1251 ;") throw new Error(`the export's settings after reopening: ${JSON.stringify(reopenedSettings)}`);

  at = "an export through a file connection that is not connected";
  await add("Connections", "Files", 3);
  // A folder that is not there: the connection cannot connect.
  await set("Files", "Directory", "no-such-folder/inside");
  await link("Files", "Connection", "Text File", "Connection");
  writeFileSync(target, "kept as it was\n");
  const before = readFileSync(target);
  const connectionMessage = await run();
  // The connection's own error: its folder is not there.
  if (!connectionMessage.includes('"no-such-folder/inside" directory does not exist')) throw new Error(`the run showed ${JSON.stringify(connectionMessage)}`);
  if (!readFileSync(target).equals(before)) throw new Error("the target changed");
  console.log(`  the unconnected file connection: ${connectionMessage}`);

  at = "the export's preview of a table without rows and without a header line";
  await set("Test Table", "Rows", "0");
  await set("Text File", "Строка заголовка", "No header row");
  await openEditor("Text File");
  await stepTo("Preview");
  await form().getByRole("button", { name: "Show the lines written" }).click();
  await untilOrError(async () => (await form().getByText("Nothing would be written", { exact: false }).count()) > 0 || (await form().locator(".files-raw li").count()) > 0);
  if ((await form().locator(".files-raw li").count()) > 0) throw new Error(`lines shown: ${JSON.stringify(await form().locator(".files-raw li").allTextContents())}`);
  await form().getByRole("button", { name: "Cancel", exact: true }).click();
  await untilOrError(async () => (await page.locator(".wizard-form").count()) === 0);

  if (pageErrors.length) throw new Error(`page errors: ${pageErrors.join("; ")}`);
} catch (e) {
  failures.push(`${at}: ${e?.message ?? e}`);
  if (page) {
    mkdirSync(screens, { recursive: true });
    await page.screenshot({ path: join(screens, "failure.png"), fullPage: true }).catch(() => undefined);
  }
} finally {
  if (runProgram) await finish(browser, runProgram).catch(() => undefined);
}
console.log(`text_files_e2e: ${failures.length === 0 ? "passed" : `failed: ${failures.join("; ")}`}`);
process.exit(failures.length === 0 ? 0 : 1);
