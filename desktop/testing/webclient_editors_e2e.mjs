// End to end of the node and connection editors of the web client, headless: the program's
// test build (`tavrelo_test_program --no-window`, with its test-table node) on a fresh work
// folder, Debian's Chromium driven by playwright-core, the product's own kinds. In a new
// package:
//
//   a Loop from the palette, its editor opened by a double-click: the node it runs (a test
//   table of 5 rows) chosen, 3 iterations set in its iterations grid; run, the loop is done and
//   its output holds the 15 rows, also when it is shown three times at once, and no error
//   shows when it is closed as soon as it shows; an iteration
//   count the server refuses shows the server's text under the field and keeps the form;
//   closing with the change unapplied asks first, Escape never applies; its iterations in
//   parallel on two threads with errors ignored: the iteration status port's columns, chosen in
//   its editor once it has run, are the port's after the next run; a Condition chosen as the
//   node it runs is refused at Finish with the server's text under the choice; then a
//   post-condition loop on a named output variable, its loop variable and its group size and
//   count;
//   a REST Service and a REST Request linked, both edited in their editors (the service's URL
//   on a loopback HTTP server with a query string the service removes: a new URL clears the
//   switch in the editor, checked again it holds; its parameter table, the request's settings,
//   its custom headers and its parameter-link table), run: the server gets the request without
//   the query string and with the custom header, and the output holds the answer; the
//   service's connection test shows the server's text of each fault of its settings (no URL,
//   no http URL, a port nobody listens on with and without a time-out, a TLS handshake the
//   loopback server does not answer, refused content types, parameter names and data types)
//   and succeeds on the loopback server; once run, the service's method, content types,
//   time-outs and certificate check, the request's message body column, request dump and
//   response stub are set (the dump folder picked in the host's folder dialog, the stub file
//   in its open dialog); the service's authorisation in each mode with credentials of its
//   own (user name and password, OAuth token, certificate files) found again in its editor,
//   its secrets typed into masked fields and never shown;
//   a Program Execution node's editor says whether the package is trusted: the trust taken
//   away from the record, it says the package is not trusted and offers the prompt, which
//   trusts it; its command line and time-out are set, an input variable (the workflow's
//   variables linked to it) inserted into the command line in place of a selected text, the
//   program not ended at the time-out; never run;
//   a Condition's branches table and debug settings, a Node Execution's source, a Set of XSD
//   Schemas' files, one typed and one picked in the host's open dialog (its Test step: files
//   not there shown as "Error loading XSD files"; a
//   file moved up loads first when the editor opens again, and the files beside the saved
//   package pass the test), a Set of XSD Schemas among the module's own connections (added on
//   its Connections canvas) opened in its editor from the navigation tree, a Supernode's inner
//   workflow;
//   the package saved and opened in a new session: every setting is found in its editor; the
//   service's certificate files picked in the host's open dialog, saved and found again in
//   the next session.
//
// A screenshot of each editor is taken as it shows; they are kept (with a screenshot of each
// failed step) in build/test/webclient_editors_e2e/ when a step fails, and removed otherwise.
// TAVRELO_SHOTS=<folder>: the editors' screenshots are kept there whatever the outcome.
//
//   node desktop/testing/webclient_editors_e2e.mjs [program]
//
// Skipped (exit 0, a line "skipped: ...") without the program, the browser or the web
// client's node_modules.
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { e2eChecks, findTools, finish, firstLine, launchChromium, paletteItem, root, startProgram, StartPrefix, testProgram, setChecked } from "./browser_harness.mjs";

const screens = join(root, "build", "test", "webclient_editors_e2e");
const keptShots = process.env.TAVRELO_SHOTS ?? "";
const TimeoutMs = 10 * 60000;
const StepMs = 20000;
// A run, however slow the build (a test build under the sanitizers).
const RunMs = 60000;

let page = null;
const checks = e2eChecks("webclient_editors_e2e", { page: () => page, stepMs: StepMs });
const { skip, check, step, waitUntil } = checks;

const program = process.argv[2] ?? process.env.TAVRELO_TEST_PROGRAM ?? testProgram;
const browserPath = findTools(program, { missing: skip });

rmSync(screens, { recursive: true, force: true });
const editorShots = [];
// A screenshot of an editor as it shows.
async function shot(name) {
  if (!page) return;
  for (const folder of [screens, keptShots].filter(Boolean)) {
    mkdirSync(folder, { recursive: true });
    const file = join(folder, `editor-${name}.png`);
    await page.screenshot({ path: file });
    if (folder === screens) editorShots.push(file);
  }
}

// The loopback REST service: every request is recorded (with the custom header the editor
// sets) and answered with one JSON object.
const requests = [];
const traceHeaders = [];
const service = createServer((req, res) => {
  requests.push(`${req.method} ${req.url}`);
  traceHeaders.push(req.headers["x-tavrelo-trace"] ?? "");
  res.setHeader("Content-Type", "application/json");
  res.end('{"city":"Tromsø"}');
});
await new Promise((resolve) => service.listen(0, "127.0.0.1", resolve));
const serviceUrl = `http://127.0.0.1:${service.address().port}/city`;

// The page asks for the server's disposed objects every second (not once a minute): every
// step runs with those sweeps, which must never take an object the page still uses.
const workFolder = mkdtempSync(join(tmpdir(), "tavrelo_webclient_editors_e2e_"));
mkdirSync(join(workFolder, "LocalStorage"));
writeFileSync(join(workFolder, "LocalStorage", "LocalStorage.txt"), "DisposedCleanupInterval=1000");
// The current user's certificate store "My" of the program (a folder of its data home) holds
// one client certificate with its key, made here.
process.env.XDG_DATA_HOME = join(workFolder, "data");
const myStore = join(workFolder, "data", "Tavrelo", "certs", "My");
mkdirSync(myStore, { recursive: true });
const ClientSubject = "Tavrelo Editors Client";
execFileSync("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", `/CN=${ClientSubject}`, "-days", "30", "-keyout", join(workFolder, "client.key"), "-out", join(workFolder, "client.crt")], { stdio: "ignore" });
writeFileSync(join(myStore, "client.pem"), readFileSync(join(workFolder, "client.crt")).toString() + readFileSync(join(workFolder, "client.key")).toString(), { mode: 0o600 });
const run = startProgram(program, "webclient_editors_e2e", "inherit", workFolder);
const { work, child, exited } = run;
const timer = setTimeout(() => {
  console.log("webclient_editors_e2e: timed out");
  child.kill("SIGKILL");
  process.exit(1);
}, TimeoutMs);

let browser;
try {
  const first = await firstLine(child);
  await check(first.startsWith(StartPrefix), "the start address is printed");
  const address = first.slice(StartPrefix.length);
  browser = await launchChromium(browserPath);
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  page = await context.newPage();
  page.setDefaultTimeout(StepMs);
  const pageErrors = [];
  page.on("pageerror", (e) => pageErrors.push(e.message));
  await page.goto(address);

  const errorBox = page.locator(".error-box");
  const nodeOf = (caption) => page.locator(".wf-node", { hasText: caption }).first();
  const form = page.locator(".wizard-form").last();
  const finishButton = () => form.getByRole("button", { name: "Finish", exact: true });
  const nextButton = () => form.getByRole("button", { name: "Next", exact: true });
  // A row of a grid by its caption (exactly).
  const rowIn = (where, caption) => where.locator("tr", { has: page.locator("th", { hasText: new RegExp(`^${caption.replace(/[()]/g, "\\$&")}$`) }) });
  const inspector = page.locator(".inspector");
  const setting = (caption) => rowIn(inspector, caption);
  async function typeInto(row, text) {
    const field = row.locator("input").first();
    await field.fill(text);
    await field.blur();
  }
  // A path picked with the Pick button of a row from the host's dialog (external.Dialogs'
  // method, answered here with the path): the dialog is preset with the field's text, and the
  // field then shows the path.
  async function pickInto(row, method, path) {
    const field = row.locator("input").first();
    const before = await field.inputValue();
    await page.evaluate(
      ([name, answer]) => {
        window.e2eDialogAsked = null;
        external.Dialogs[name] = async (...args) => ((window.e2eDialogAsked = args), answer);
      },
      [method, path],
    );
    await row.getByRole("button", { name: "Pick", exact: true }).click();
    await waitUntil(async () => (await field.inputValue()) === path).catch(async () => {
      throw new Error(`${method} answered ${JSON.stringify(path)}, the field shows ${JSON.stringify(await field.inputValue())}`);
    });
    const asked = await page.evaluate(() => window.e2eDialogAsked);
    if (!asked || asked[0] !== before) throw new Error(`${method} was asked ${JSON.stringify(asked)} (preset: ${JSON.stringify(before)})`);
  }
  // The texts of the error boxes shown, closed.
  async function takeErrors() {
    const texts = [];
    while ((await errorBox.count()) > 0) {
      const box = errorBox.first();
      texts.push(((await box.textContent()) ?? "").trim());
      await box.getByRole("button").first().click();
      await box.waitFor({ state: "detached" }).catch(() => undefined);
    }
    return texts;
  }
  async function noErrors() {
    await page.waitForTimeout(300);
    const texts = await takeErrors();
    if (texts.length) throw new Error(`an error is shown: ${texts.join(" | ")}`);
  }
  async function addKind(caption, group) {
    const before = await page.locator(".wf-node").count();
    await paletteItem(page, caption, group).dblclick();
    await waitUntil(async () => (await page.locator(".wf-node").count()) === before + 1 || (await errorBox.count()) > 0);
    await noErrors();
    await page.locator(".react-flow__controls-fitview").click();
  }
  // Opens a node's editor by a double-click; the form's title names the node.
  async function openEditor(caption) {
    await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
    await nodeOf(caption).dblclick();
    await form.locator(".bp6-dialog-header").waitFor();
    await noErrors();
  }
  // The title of the form's step shown.
  const activeStep = async () => ((await form.locator(".bp6-dialog-step-container.bp6-active .bp6-dialog-step-title").first().textContent()) ?? "").trim();
  // The XSD files editor's Test step run: its outcome's text, back on the files.
  async function testXSDFiles(shown) {
    await stepTo("Test");
    const panel = form.locator(".xsdfiles-test");
    await panel.getByRole("button", { name: "Test connection" }).click();
    const outcome = panel.locator(".xsdfiles-test-result, .xsdfiles-test-error");
    await outcome.waitFor();
    const text = ((await outcome.textContent()) ?? "").trim();
    await shot(shown);
    await stepTo("Расположения XSD-файлов");
    return text;
  }
  // Goes on with Next to the step of the form with that title (a step not yet seen cannot be
  // clicked).
  async function stepTo(title) {
    for (let i = 0; i < 10 && (await activeStep()) !== title; ++i) {
      const viewed = form.locator(".bp6-dialog-step-container.bp6-dialog-step-viewed", { hasText: title });
      if ((await viewed.count()) > 0) await viewed.first().locator(".bp6-dialog-step").click();
      else await nextButton().click();
    }
    if ((await activeStep()) !== title) throw new Error(`no step "${title}" (at "${await activeStep()}")`);
  }
  async function finishForm() {
    for (let i = 0; i < 10 && (await finishButton().count()) === 0; ++i) await nextButton().click();
    await finishButton().click();
    await form.waitFor({ state: "detached" });
    await noErrors();
  }
  async function runAll() {
    const runButton = page.getByRole("button", { name: "Run", exact: true });
    await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
    await runButton.click();
    await waitUntil(async () => (await errorBox.count()) > 0 || ((await runButton.isEnabled()) && (await page.locator(".run-progress").count()) === 0), RunMs);
    await noErrors();
  }
  // Shows the selected node's output (asked again while the toolbar is drawn anew after the
  // selection's inspection).
  async function showOutput(caption) {
    await nodeOf(caption).click();
    const panel = page.locator(".table-panel");
    await waitUntil(async () => {
      if ((await panel.count()) > 0) return true;
      const button = page.getByRole("button", { name: "Show output" });
      if (await button.isEnabled().catch(() => false)) await button.click({ timeout: 2000 }).catch(() => undefined);
      return (await panel.count()) > 0;
    });
  }
  // The node an execute node or a loop runs: the test table.
  async function chooseSource() {
    const choice = form.getByRole("combobox", { name: "The node to run" });
    const options = await choice.locator("option").allTextContents();
    const table = options.find((o) => o.includes("Test Table"));
    if (!table) throw new Error(`the nodes offered: ${options.join(", ")}`);
    await choice.selectOption({ label: table });
  }
  // The row of a table step by its position (1 for the first).
  const tableRow = (n) => form.locator(".wizard-table-grid tbody tr").nth(n - 1);
  // A table step's column headers are the captions of the settings its columns hold.
  async function headersAre(what, expected) {
    const headers = form.locator(".wizard-table-grid thead th");
    const shown = async () => (await headers.allTextContents()).map((t) => t.trim()).filter((t) => t);
    await waitUntil(async () => JSON.stringify(await shown()) === JSON.stringify(expected)).catch(async () => {
      throw new Error(`the headers of ${what}: ${JSON.stringify(await shown())} (expected ${JSON.stringify(expected)})`);
    });
  }
  // The captions of the editors' settings: the settings' metadata's.
  const Loop = {
    kind: "Вид цикла",
    iterationCount: "Количество итераций",
    terminateCondition: "Условие завершения цикла",
    compareValue: "Сравниваемое значение",
    parallel: "Флаг параллельной обработки",
    threads: "Максимальное количество потоков",
    ignoreErrors: "Игнорировать ошибки при выполнении итераций",
    ownConfiguration: "Сохранять конфигурацию выполняемого узла",
    appendIdentifiers: "Флаг добавления идентификаторов итераций/групп",
    groupKind: "Вид групповой обработки",
    groupSize: "Количество строк в группе",
    groupCount: "Количество групп",
    conditionVariable: "Переменная, определяющая условие завершения цикла",
    loopVariable: "Переменная цикла",
    variableName: "Имя переменной",
  };
  const ExecCmd = { command: "Командная строка", timeout: "Тайм-аут выполнения (мс)", terminate: "Завершить программу по тайм-ауту" };
  const Debug = ["Режим отладки", 'Отлаживать ветвь "Иначе"', "Отлаживать все ветви условия"];
  // A section of the loop's Variables step by its heading.
  const loopSection = (heading) => form.locator("section.component-section", { has: page.locator("h6", { hasText: new RegExp(`^${heading}$`) }) });
  const checkbox = (row) => row.locator("input[type=checkbox]");
  // Checks or clears a setting's box once the server's value is shown.
  async function setCheck(row, on) {
    await waitUntil(() => checkbox(row).isEnabled());
    await checkbox(row).setChecked(on, { force: true });
  }
  // The column headers of a node's output port, shown through "Show output" (the first of the
  // node's ports chosen again after).
  async function outputHeaders(caption, port) {
    await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
    await nodeOf(caption).click();
    const ports = page.getByRole("combobox", { name: "Output port" });
    await waitUntil(async () => (await ports.count()) > 0);
    await ports.selectOption(port);
    const panel = page.locator(".table-panel");
    if ((await panel.count()) > 0) await panel.getByRole("button", { name: "Close" }).click();
    await page.getByRole("button", { name: "Show output" }).click();
    const grid = page.locator(".table-browser").last();
    await grid.locator('.ag-row[row-index="0"]').first().waitFor({ timeout: RunMs });
    const header = (await grid.locator(".ag-header-cell-text").allTextContents()).map((t) => t.trim()).filter((t) => t !== "#");
    await page.locator(".table-panel").getByRole("button", { name: "Close" }).click();
    await ports.selectOption({ index: 0 });
    return header;
  }
  const StatusColumns = ["IterationId", "IterationSuccessFlag", "IterationErrorMessage", "IterationErrorDetails"];
  const statusColumn = (name) => form.locator(".loop-status-columns").getByLabel(name, { exact: true });

  await step("a new package with a test table of 5 rows", async () => {
    await page.getByRole("button", { name: "New package" }).first().click();
    await page.locator(".nav-modelunit", { hasText: "Unit0" }).first().click();
    await page.locator(".palette-item").first().waitFor();
    await addKind("Test Table");
    await nodeOf("Test Table").click();
    await waitUntil(async () => (await setting("Rows").locator("input").inputValue().catch(() => "")) === "1000");
    await typeInto(setting("Rows"), "5");
    await waitUntil(async () => (await setting("Rows").locator("input").inputValue()) === "5");
    await noErrors();
  });

  await step("a Loop's editor: the node it runs chosen and 3 iterations set in its iterations grid", async () => {
    await addKind("Loop");
    await openEditor("Loop");
    await form.locator(".bp6-dialog-header", { hasText: "settings" }).waitFor();
    await form.locator(".component-source").waitFor();
    await shot("loop-source");
    await chooseSource();
    await nextButton().click();
    const count = rowIn(form, Loop.iterationCount);
    // The grid shows the server's values before a field is typed into (a value read later
    // would stand in the field again).
    await waitUntil(async () => (await count.locator("input").inputValue()) === "10");
    await shot("loop-iterations");
    await typeInto(count, "3");
    await stepTo("Variables");
    await rowIn(loopSection(Loop.conditionVariable), Loop.variableName).waitFor();
    await rowIn(loopSection(Loop.loopVariable), Loop.variableName).waitFor();
    await shot("loop-variables");
    await stepTo("Groups");
    await rowIn(form, Loop.groupSize).waitFor();
    await shot("loop-groups");
    await stepTo("Done");
    await form.locator(".wizard-done li", { hasText: Loop.iterationCount }).waitFor();
    await finishButton().click();
    await form.waitFor({ state: "detached" });
    await noErrors();
  });

  await step("the loop runs its node 3 times: done, and its output holds the 15 rows", async () => {
    await runAll();
    await page.locator(".wf-node.state-done", { hasText: "Loop" }).first().waitFor({ timeout: RunMs });
    await showOutput("Loop");
    const browse = page.locator(".table-browser").first();
    await browse.waitFor();
    // The 15th row and no 16th, scrolled to the end (the grid draws only the rows in view).
    const last = browse.locator('.ag-row[row-index="14"]');
    await waitUntil(async () => {
      await browse.evaluate((grid) => {
        for (const v of grid.querySelectorAll(".ag-body-viewport, .ag-body-vertical-scroll-viewport")) {
          v.scrollTop = v.scrollHeight;
          v.dispatchEvent(new Event("scroll"));
        }
      });
      return (await last.count()) > 0;
    });
    if ((await browse.locator('.ag-row[row-index="15"]').count()) > 0) throw new Error("more than 15 rows");
    await shot("loop-output");
    await page.locator(".table-panel").getByRole("button", { name: "Close" }).click();
    await noErrors();
  });

  await step("the loop's output shown three times at once: the last view reads its rows, no error is shown", async () => {
    // The views' block caches of one data source get the same server objects; a view replaced
    // by the next one hands its back while the next still reads them.
    await nodeOf("Loop").click();
    const button = page.getByRole("button", { name: "Show output" });
    await waitUntil(() => button.isEnabled());
    for (let i = 0; i < 3; ++i) await button.click();
    await page.locator(".table-browser .ag-row").first().waitFor();
    await noErrors();
    await page.locator(".table-panel").getByRole("button", { name: "Close" }).click();
    await noErrors();
  });

  await step("the loop's output closed as soon as it shows, five times over: no error is shown", async () => {
    // A view closed while its first reads are on their way: their failure (the view's cache is
    // disposed) is the gone view's own, never an error box.
    await nodeOf("Loop").click();
    const button = page.getByRole("button", { name: "Show output" });
    const close = page.locator(".table-panel").getByRole("button", { name: "Close" });
    for (let i = 0; i < 5; ++i) {
      await waitUntil(() => button.isEnabled());
      await button.click();
      await close.click();
      await close.waitFor({ state: "detached" });
    }
    await noErrors();
  });

  await step("an iteration count the server refuses shows its text under the field; unapplied, closing asks; Escape never applies", async () => {
    await openEditor("Loop");
    await stepTo("Iterations");
    const count = rowIn(form, Loop.iterationCount);
    await waitUntil(async () => (await count.locator("input").inputValue()) === "3");
    await typeInto(count, "-1");
    for (let i = 0; i < 10 && (await finishButton().count()) === 0; ++i) await nextButton().click();
    await finishButton().click();
    await stepTo("Iterations");
    await count.locator(".inspector-error", { hasText: "Iteration count cannot be negative" }).waitFor();
    await shot("loop-refused");
    // Escape asks before the kept change is dropped; keep editing, then drop it.
    await page.keyboard.press("Escape");
    const ask = page.locator(".wizard-discard");
    await ask.getByText("The changes made in this editor have not been applied. Discard them?").waitFor();
    await ask.getByRole("button", { name: "Keep editing" }).click();
    await ask.waitFor({ state: "detached" });
    await page.keyboard.press("Escape");
    await ask.getByRole("button", { name: "Discard changes" }).click();
    await form.waitFor({ state: "detached" });
    await openEditor("Loop");
    await stepTo("Iterations");
    await waitUntil(async () => (await rowIn(form, Loop.iterationCount).locator("input").inputValue()) === "3");
    await form.getByRole("button", { name: "Cancel", exact: true }).click();
    await form.waitFor({ state: "detached" });
  });

  await step("the loop's iterations in parallel, errors ignored: its iteration status port configured, run, its columns", async () => {
    await openEditor("Loop");
    await stepTo("Iterations");
    await waitUntil(async () => (await rowIn(form, Loop.iterationCount).locator("input").inputValue()) === "3");
    await setCheck(rowIn(form, Loop.parallel), true);
    await typeInto(rowIn(form, Loop.threads), "2");
    await setCheck(rowIn(form, Loop.ignoreErrors), true);
    await setCheck(rowIn(form, Loop.ownConfiguration), true);
    // The port is made as the setting is applied.
    await stepTo("Iteration status");
    await form.locator(".bp6-non-ideal-state", { hasText: 'The port "IterationStatus" is there while iteration errors are ignored' }).waitFor();
    await finishForm();
    await runAll();
    const all = await outputHeaders("Loop", "IterationStatus");
    if (all.length !== StatusColumns.length) throw new Error(`the status port's columns: ${JSON.stringify(all)}`);
    await openEditor("Loop");
    await stepTo("Iteration status");
    await statusColumn("IterationErrorDetails").waitFor({ timeout: RunMs });
    for (const name of StatusColumns) if (!(await statusColumn(name).isChecked())) throw new Error(`${name} is not given`);
    // The identifier and the success flag are always given.
    for (const name of StatusColumns.slice(0, 2)) if (!(await statusColumn(name).isDisabled())) throw new Error(`${name} may be taken out`);
    await setChecked(statusColumn("IterationErrorDetails"), false);
    await shot("loop-status-columns");
    await finishForm();
    await runAll();
    const given = await outputHeaders("Loop", "IterationStatus");
    if (given.length !== StatusColumns.length - 1 || given.some((h) => /IterationErrorDetails|Detailed error information/.test(h)))
      throw new Error(`the status port's columns once configured: ${JSON.stringify(given)} (before: ${JSON.stringify(all)})`);
    await openEditor("Loop");
    await stepTo("Iteration status");
    await statusColumn("IterationErrorMessage").waitFor({ timeout: RunMs });
    if (await statusColumn("IterationErrorDetails").isChecked()) throw new Error("the details column is given again");
    await form.getByRole("button", { name: "Cancel", exact: true }).click();
    await form.waitFor({ state: "detached" });
  });

  // The data type of the service's parameter, by its caption.
  let parameterType = "";
  await step("a REST Service and a REST Request edited in their editors and run against a loopback server", async () => {
    await addKind("REST Service", "Connections");
    await addKind("REST Request", "Import");
    const handle = (n, kind, port) => n.locator(`.react-flow__handle.${kind}[title="${port}"]`);
    const edges = await page.locator(".react-flow__edge").count();
    await handle(nodeOf("REST Service"), "source", "Connection").dragTo(handle(nodeOf("REST Request"), "target", "RESTClientConnection"));
    await waitUntil(async () => (await page.locator(".react-flow__edge").count()) === edges + 1);
    await openEditor("REST Service");
    await waitUntil(async () => (await rowIn(form, "Content-Type запроса").locator("input").inputValue()) === "text/plain");
    await shot("rest-service");
    // The connection test with the settings the editor holds: each fault of the settings, and
    // a port nobody listens on, shown with the server's text.
    const tested = async (shown) => {
      await stepTo("Test");
      const panel = form.locator(".restservice-test");
      await panel.getByRole("button", { name: "Test connection" }).click();
      await panel.locator(".restservice-test-result, .restservice-test-error").waitFor();
      const text = ((await panel.locator(".restservice-test-result, .restservice-test-error").textContent()) ?? "").trim();
      if (shown) await shot(shown);
      await stepTo("Service");
      return text;
    };
    const refusedUrl = await new Promise((resolve) => {
      const closed = createServer();
      closed.listen(0, "127.0.0.1", () => {
        const port = closed.address().port;
        closed.close(() => resolve(`http://127.0.0.1:${port}/city`));
      });
    });
    for (const [field, value, expected] of [
      ["URL сервиса", "", "Service URL not specified"],
      ["URL сервиса", "ftp://127.0.0.1/city", "Invalid service URL format"],
      ["URL сервиса", refusedUrl, "Failed to establish connection within 3000 ms. Reason: "],
      ["Тайм-аут подключения", "0", "Failed to establish connection. Reason: "],
      // The loopback service answers no TLS handshake.
      ["URL сервиса", serviceUrl.replace("http:", "https:"), "Failed to establish secure connection. Reason: "],
      ["Content-Type запроса", "*/*", "Data request Content-Type must be explicitly set"],
      ["Content-Type запроса", "text / plain", "Invalid Content-Type value format: text / plain"],
    ]) {
      if (value !== "" || field !== "URL сервиса") await typeInto(rowIn(form, field), value);
      const text = await tested(value === refusedUrl ? "rest-service-test-failed" : undefined);
      if (!text.startsWith(expected)) throw new Error(`the test of ${field} "${value}" showed ${JSON.stringify(text)} (expected "${expected}…")`);
    }
    await typeInto(rowIn(form, "Тайм-аут подключения"), "60000");
    await typeInto(rowIn(form, "Content-Type запроса"), "application/json");
    // The service's URL with a query string the requests leave out: a new URL clears the
    // switch (as the server does), checked again after it, it holds.
    const removal = () => form.getByRole("checkbox", { name: "Удалять параметры запроса из URL" });
    // The switch checked as a user does, by its label.
    const checkRemoval = async () => {
      await waitUntil(async () => (await removal().isEnabled()) && !(await removal().isChecked()));
      await form.locator(".restservice-remove-query label").click();
      await waitUntil(() => removal().isChecked());
    };
    await typeInto(rowIn(form, "URL сервиса"), `${serviceUrl}?first=1`);
    await checkRemoval();
    await typeInto(rowIn(form, "URL сервиса"), `${serviceUrl}?drop=1`);
    await waitUntil(async () => !(await removal().isChecked()));
    await checkRemoval();
    await shot("rest-service-query-removed");
    await stepTo("Параметры запроса");
    await headersAre("the service's parameters", ["Name", "Тип данных параметра"]);
    await form.getByRole("button", { name: "Add", exact: true }).click();
    // A name the server refuses is shown with its text; renamed, it is taken.
    await typeInto(tableRow(1).locator("td").nth(0), "a=b");
    const badName = await tested();
    if (!badName.includes("Invalid a=b request parameter name")) throw new Error(`a parameter "a=b" showed ${JSON.stringify(badName)}`);
    await stepTo("Параметры запроса");
    await typeInto(tableRow(1).locator("td").nth(0), "lang");
    // A data type a parameter cannot take (the first one: "undefined") is refused with its text.
    const dataType = tableRow(1).locator("td").nth(1).locator("select");
    const stringType = await dataType.inputValue();
    await dataType.selectOption({ index: 0 });
    const badType = await tested();
    if (!/^Invalid .+ request parameter data type$/.test(badType)) throw new Error(`an undefined data type showed ${JSON.stringify(badType)}`);
    await stepTo("Параметры запроса");
    await dataType.selectOption(stringType);
    parameterType = await dataType.evaluate((e) => e.options[e.selectedIndex].text);
    await shot("rest-service-parameters");
    const succeeded = await tested("rest-service-test");
    if (succeeded !== "The connection test succeeded") throw new Error(`the test of the loopback service showed ${JSON.stringify(succeeded)}`);
    await stepTo("Аутентификация для выполнения запроса");
    // Each mode with credentials of its own: its values set, applied and found again in the
    // editor opened anew; a secret (a password, the token) is typed into a masked field and
    // never shown, neither as it is typed nor after.
    const modeChosen = () => rowIn(form, "Authentication Type").locator("select").evaluate((e) => e.options[e.selectedIndex].text);
    const pageText = () => page.evaluate(() => [document.body.innerText, ...[...document.querySelectorAll("input")].map((i) => i.value)].join("\n"));
    const secretsShown = async (fields) => {
      const text = await pageText();
      return fields.filter(([, value, secret]) => secret && text.includes(value)).map(([caption]) => caption);
    };
    for (const [mode, fields] of [
      ["Username and password", [["Имя пользователя", "svc-reader", false], ["Password", "pw-Quartz-17", true]]],
      ["OAuth token", [["Токен OAuth", "tok-Basalt-23", true]]],
      ["Client certificate files", [["Сертификат пользователя", "certs/client.pem", false], ["Приватный ключ", "certs/client.key", false], ["Private key password", "kp-Gneiss-31", true]]],
    ]) {
      await rowIn(form, "Authentication Type").locator("select").selectOption({ label: mode });
      for (const [caption, value, secret] of fields) {
        const field = rowIn(form, caption).locator("input").first();
        await field.waitFor();
        if (((await field.getAttribute("type")) === "password") !== secret) throw new Error(`the field "${caption}" of "${mode}" is ${secret ? "not " : ""}masked`);
        await typeInto(rowIn(form, caption), value);
      }
      let shown = await secretsShown(fields);
      if (shown.length) throw new Error(`"${mode}" shows the value of ${shown.join(", ")} as it is typed`);
      await stepTo("Done");
      shown = await secretsShown(fields);
      if (shown.length) throw new Error(`the changes of "${mode}" show the value of ${shown.join(", ")}`);
      await finishForm();
      await openEditor("REST Service");
      await stepTo("Аутентификация для выполнения запроса");
      await waitUntil(async () => (await modeChosen()) === mode).catch(async () => {
        throw new Error(`the mode "${mode}" read back as "${await modeChosen()}"`);
      });
      for (const [caption, value, secret] of fields) {
        const field = rowIn(form, caption).locator("input").first();
        await waitUntil(async () => (await field.inputValue()) === (secret ? "" : value)).catch(async () => {
          throw new Error(`the field "${caption}" of "${mode}" read back as ${JSON.stringify(await field.inputValue())}`);
        });
      }
      shown = await secretsShown(fields);
      if (shown.length) throw new Error(`"${mode}" opened again shows the value of ${shown.join(", ")}`);
    }
    // The client certificate from the current user's store "My": listed with its subject and
    // chosen.
    // (Only the credentials of the mode chosen are kept with the package.)
    await rowIn(form, "Authentication Type").locator("select").selectOption({ label: "Client certificate from storage" });
    const certificate = form.locator(".cert-store-certificates tbody tr", { hasText: ClientSubject });
    await certificate.waitFor();
    await certificate.locator("label.bp6-radio").click();
    await waitUntil(() => certificate.getByRole("radio").isChecked());
    await shot("rest-service-authorization");
    await stepTo("Done");
    await form.locator(".wizard-done li", { hasText: `Client certificate: CN=${ClientSubject}` }).waitFor();
    await finishForm();
    await openEditor("REST Request");
    await form.locator(".wizard-connection", { hasText: "REST Service" }).waitFor();
    await shot("rest-request-connection");
    await stepTo("Request");
    await rowIn(form, "Поле с телом сообщения").waitFor();
    // Enabled once the server's value is shown.
    await rowIn(form, "Развернутое описание кодов завершения").locator("input[type=checkbox]").check();
    await shot("rest-request");
    // A custom header: added, named and valued in the headers table, sent with the request.
    await stepTo("Пользовательские заголовки");
    await headersAre("the request's custom headers", ["Name", "Значение заголовка"]);
    await form.getByRole("button", { name: "Add", exact: true }).click();
    await typeInto(tableRow(1).locator("td").nth(0), "X-Tavrelo-Trace");
    await typeInto(tableRow(1).locator("td").nth(1), "e2e-7");
    await shot("rest-request-headers");
    await stepTo("Связи данных для GET запроса");
    await form.locator(".wizard-table").waitFor();
    await shot("rest-request-parameters");
    await finishForm();
    await runAll();
    await waitUntil(async () => requests.length > 0, RunMs);
    if (requests[0] !== "GET /city") throw new Error(`the service got ${JSON.stringify(requests)} (the query string removed: "GET /city")`);
    if (traceHeaders[0] !== "e2e-7") throw new Error(`the custom header arrived as ${JSON.stringify(traceHeaders)}`);
    await page.locator(".wf-node.state-done", { hasText: "REST Request" }).first().waitFor({ timeout: RunMs });
    await showOutput("REST Request");
    const row = page.locator('.table-browser .ag-row[row-index="0"]').first();
    await waitUntil(async () => ((await row.count()) > 0 ? ((await row.textContent()) ?? "").includes('{"city":"Tromsø"}') : false));
    await page.locator(".table-panel").getByRole("button", { name: "Close" }).click();
    // The service's method, content types, time-outs and certificate check, set once it ran.
    await openEditor("REST Service");
    await waitUntil(async () => (await rowIn(form, "Content-Type запроса").locator("input").inputValue()) === "application/json");
    await rowIn(form, "Метод").locator("select").selectOption({ label: "PUT" });
    await typeInto(rowIn(form, "Допустимый Content-Type ответа"), "text/*");
    await typeInto(rowIn(form, "Тайм-аут подключения"), "5000");
    await typeInto(rowIn(form, "Тайм-аут обмена данными"), "20000");
    await setChecked(rowIn(form, "Игнорировать ошибки проверки SSL сертификата").locator("input[type=checkbox]"), true);
    await finishForm();
    // The request's parameter links as a table: the parameters offered are the service's; the
    // message body's column, the request dump and the response stub.
    await openEditor("REST Request");
    await stepTo("Request");
    await typeInto(rowIn(form, "Поле с телом сообщения"), "body");
    await setChecked(rowIn(form, "Сохранять текст запроса в папку").locator("input[type=checkbox]"), true);
    // The dump folder typed, then picked in the host's folder dialog (answered here).
    await typeInto(rowIn(form, "Папка на диске для сохранения запросов"), "old-dumps");
    await pickInto(rowIn(form, "Папка на диске для сохранения запросов"), "FolderDialogAsync", "dumps");
    await setChecked(rowIn(form, "Имитировать запрос, в качестве ответа подставить файл").locator("input[type=checkbox]"), true);
    // The stub file from the host's open dialog (answered here).
    await page.evaluate(() => {
      external.Dialogs.OpenDialogAsync = async () => "answer.json";
    });
    const stub = rowIn(form, "Имя файла, подставляемого в качестве ответа");
    await stub.getByRole("button", { name: "Pick", exact: true }).click();
    await waitUntil(async () => (await stub.locator("input").first().inputValue()) === "answer.json");
    await shot("rest-request-debug");
    await stepTo("Связи данных для GET запроса");
    await headersAre("the request's parameter links", ["Name", "Имя поля"]);
    await form.getByRole("button", { name: "Add", exact: true }).click();
    await tableRow(1).locator("td").nth(0).getByRole("button", { name: "Choose a value" }).click();
    await page.locator(".bp6-menu-item", { hasText: "lang" }).click();
    await typeInto(tableRow(1).locator("td").nth(1), "code");
    await waitUntil(async () => (await tableRow(1).locator("td").nth(0).locator("input").inputValue()) === "lang");
    await shot("rest-request-link");
    await finishForm();
  });

  // The variable reference the command line holds.
  let reference = "";
  await step("a Program Execution editor: an untrusted package says so and offers the trust prompt; an input variable inserted into the command, which is never run", async () => {
    await addKind("Program Execution");
    const filesBefore = new Set(readdirSync(work));
    // The workflow's variables reach the node's input.
    await page.getByRole("button", { name: "Add Workflow Variables" }).click();
    await nodeOf("Workflow Variables").waitFor();
    await page.locator(".react-flow__controls-fitview").click();
    const links = await page.locator(".react-flow__edge").count();
    // (The links drawn so far may cross the handles: they let the drag through.)
    const letThrough = (on) => page.evaluate((none) => document.querySelectorAll(".react-flow__edges *").forEach((e) => e.style.setProperty("pointer-events", none ? "none" : "")), on);
    await letThrough(true);
    await nodeOf("Workflow Variables").locator('.react-flow__handle.source[title="SystemVariables"]').dragTo(nodeOf("Program Execution").locator(".react-flow__handle.target").first());
    await waitUntil(async () => (await page.locator(".react-flow__edge").count()) === links + 1);
    await letThrough(false);
    await openEditor("Program Execution");
    // A new package of the program's own session is trusted.
    await form.locator(".execcmd-trust", { hasText: "This package may run programs on this computer." }).waitFor();
    await form.getByRole("button", { name: "Cancel", exact: true }).click();
    await form.waitFor({ state: "detached" });
    // The record loses the package: the editor tells it is not trusted.
    rmSync(join(work, "TrustedPackages.cfg"), { force: true });
    await openEditor("Program Execution");
    const notTrusted = form.locator(".execcmd-not-trusted");
    await notTrusted.getByText("This package is not trusted", { exact: false }).waitFor();
    await shot("execcmd-not-trusted");
    await waitUntil(async () => (await rowIn(form, ExecCmd.timeout).locator("input").inputValue()) === "-1");
    await typeInto(rowIn(form, ExecCmd.command), "touch ran.txt");
    await typeInto(rowIn(form, ExecCmd.timeout), "5");
    await setCheck(rowIn(form, ExecCmd.terminate), false);
    // An input variable in place of "ran" in the command line: selected, then the variable's
    // button clicked.
    const variable = form.locator(".execcmd-variable-list button").first();
    await variable.waitFor({ timeout: RunMs });
    reference = ((await variable.getAttribute("aria-label")) ?? "").replace(/^Insert (.*) into the command line$/, "$1");
    if (!/^%\w+%$/.test(reference)) throw new Error(`the variable offered: ${JSON.stringify(reference)}`);
    const command = rowIn(form, ExecCmd.command).locator("input").first();
    await command.evaluate((field) => {
      field.focus();
      field.setSelectionRange(6, 9);
    });
    await variable.click();
    await waitUntil(async () => (await command.inputValue()) === `touch ${reference}.txt`);
    await shot("execcmd-variables");
    await notTrusted.getByRole("button", { name: "Trust this package…" }).click();
    const prompt = page.locator(".execcmd-trust-prompt");
    await prompt.getByText("Its Program Execution nodes will run the commands they hold", { exact: false }).waitFor();
    await shot("execcmd-trust-prompt");
    await prompt.getByRole("button", { name: "Trust", exact: true }).click();
    await form.locator(".execcmd-trust", { hasText: "This package may run programs on this computer." }).waitFor();
    if (!existsSync(join(work, "TrustedPackages.cfg"))) throw new Error("the trust is not recorded");
    await finishForm();
    await page.waitForTimeout(300);
    const made = readdirSync(work).filter((f) => !filesBefore.has(f) && f.endsWith(".txt"));
    if (made.length > 0) throw new Error(`the command was run: ${made.join(", ")}`);
  });

  await step("a Condition's branches, a Node Execution's source and a Set of XSD Schemas' files", async () => {
    await addKind("Condition");
    await openEditor("Condition");
    await shot("condition");
    await stepTo("Список ветвей условия");
    await form.locator(".wizard-table").waitFor();
    const before = await form.locator(".wizard-table-grid tbody tr").count();
    await form.getByRole("button", { name: "Add", exact: true }).click();
    await waitUntil(async () => (await form.locator(".wizard-table-grid tbody tr").count()) === before + 1);
    await setChecked(tableRow(before + 1).locator("input[type=checkbox]"), true);
    await shot("condition-branches");
    await finishForm();
    await openEditor("Condition");
    await stepTo("Список ветвей условия");
    await waitUntil(async () => (await form.locator(".wizard-table-grid tbody tr").count()) === before + 1);
    // Its debug runs: every setting switched on.
    await stepTo("Debug runs");
    for (const caption of Debug) await setCheck(rowIn(form, caption), true);
    await shot("condition-debug");
    await finishForm();

    await addKind("Node Execution");
    await openEditor("Node Execution");
    await shot("execnode");
    await chooseSource();
    await stepTo("Execution");
    await setCheck(rowIn(form, Loop.ownConfiguration), true);
    await finishForm();

    await addKind("Set of XSD Schemas", "Connections");
    await openEditor("Set of XSD Schemas");
    await form.getByRole("button", { name: "Add", exact: true }).click();
    await typeInto(tableRow(1), "schemas/order.xsd");
    await form.getByRole("button", { name: "Add", exact: true }).click();
    // The second file picked in the host's open dialog (answered here).
    await pickInto(tableRow(2), "OpenDialogAsync", "schemas/customer.xsd");
    await shot("xsd-files");
    // The files are not there yet: the test says that they did not load.
    const failed = await testXSDFiles("xsd-files-test-error");
    if (!failed.startsWith("Error loading XSD files")) throw new Error(`the test of missing files: ${JSON.stringify(failed)}`);
    await finishForm();
  });

  await step("a connection of the module's own, added on its Connections canvas, opens its editor from the navigation tree", async () => {
    await page.locator(".nav-connections").first().click();
    await page.locator(".palette-item").first().waitFor();
    await addKind("Set of XSD Schemas", "Connections");
    // The tree follows the canvas: the connection added is listed.
    const inTree = page.locator(".nav-connection", { hasText: "Set of XSD Schemas" });
    await waitUntil(async () => (await inTree.count()) > 0);
    // Chosen in the tree, it opens the editor its kind has on the canvas.
    await inTree.first().click();
    await form.locator(".bp6-dialog-header", { hasText: "Set of XSD Schemas" }).waitFor();
    await form.locator(".wizard-table").waitFor();
    await shot("xsd-files-from-tree");
    await form.getByRole("button", { name: "Cancel", exact: true }).click();
    await form.waitFor({ state: "detached" });
    // Chosen again, it opens again.
    await inTree.first().click();
    await form.locator(".wizard-table").waitFor();
    await form.getByRole("button", { name: "Cancel", exact: true }).click();
    await form.waitFor({ state: "detached" });
    await noErrors();
    await page.locator(".nav-modelunit", { hasText: "Unit0" }).first().click();
  });

  await step("a Supernode's editor shows its inner workflow", async () => {
    await addKind("Supernode");
    await openEditor("Supernode");
    await form.locator(".supernode-nodes, .bp6-non-ideal-state").first().waitFor();
    await shot("supernode");
    await form.getByRole("button", { name: "Cancel", exact: true }).click();
    await form.waitFor({ state: "detached" });
    await noErrors();
  });

  await step("the loop's remaining settings: a post-condition loop on an output variable, its variables, its groups", async () => {
    // Set last: the loop no longer runs (the variables named are none of its node's).
    await openEditor("Loop");
    // A Condition cannot be the node a loop runs: Finish keeps the editor with the server's
    // text under the choice; the test table chosen again is taken.
    const choice = form.getByRole("combobox", { name: "The node to run" });
    const condition = (await choice.locator("option").allTextContents()).find((o) => o.includes("Condition"));
    if (!condition) throw new Error("no Condition is offered to run");
    await choice.selectOption({ label: condition });
    for (let i = 0; i < 10 && (await finishButton().count()) === 0; ++i) await nextButton().click();
    await finishButton().click();
    await stepTo("Source node");
    await form.locator(".inspector-error", { hasText: "Execution of the Condition in the loop component is not possible" }).waitFor();
    await chooseSource();
    await stepTo("Iterations");
    await waitUntil(async () => (await rowIn(form, Loop.iterationCount).locator("input").inputValue()) === "3");
    await setChecked(rowIn(form, Loop.kind).getByRole("radio", { name: "Postcondition loop", exact: true }), true);
    await rowIn(form, Loop.terminateCondition).locator("select").selectOption("4");
    await typeInto(rowIn(form, Loop.compareValue), "5");
    await setCheck(rowIn(form, Loop.appendIdentifiers), true);
    await stepTo("Variables");
    await typeInto(rowIn(loopSection(Loop.conditionVariable), Loop.variableName), "Total");
    await typeInto(rowIn(loopSection(Loop.loopVariable), Loop.variableName), "Seed");
    await stepTo("Groups");
    await setChecked(rowIn(form, Loop.groupKind).getByRole("radio", { name: "Fixed group count", exact: true }), true);
    await typeInto(rowIn(form, Loop.groupSize), "4");
    await typeInto(rowIn(form, Loop.groupCount), "7");
    await finishForm();
  });

  // Saves the package as the file and opens that in a new session of the page, until the node
  // of the kind given shows.
  async function saveAndReopen(path, kind) {
    await page.evaluate((name) => {
      external.Dialogs.SaveDialogAsync = async () => name;
    }, path);
    await page.locator(".nav-package").first().click();
    await page.getByRole("button", { name: "Save as…" }).first().click();
    await waitUntil(async () => existsSync(path));
    await page.goto("about:blank");
    await page.goto(`${new URL(address).origin}/index.html#packages/${encodeURI(path)}/%F0%9F%AF%B1/workflow`);
    // The package opened; its module's workflow shown (asked by the navigation when the page
    // showed the package first).
    await waitUntil(async () => {
      if ((await nodeOf(kind).count()) > 0) return true;
      const unit = page.locator(".nav-modelunit", { hasText: "Unit0" }).first();
      if ((await unit.count()) > 0 && (await page.locator(".workflow-view").count()) === 0) await unit.click().catch(() => undefined);
      return false;
    });
  }
  await step("the package saved and opened in a new session: every setting is found in its editor", async () => {
    await saveAndReopen(join(work, "editors.tvp"), "Loop");
    const missing = [];
    const expect = async (what, test) => {
      if (!(await test().catch(() => false))) missing.push(what);
    };
    await openEditor("Loop");
    await expect("the loop's source", async () => (await form.locator(".component-source").textContent()).includes("Test Table"));
    await stepTo("Iterations");
    await expect("the loop's iteration count", async () => (await waitUntil(async () => (await rowIn(form, Loop.iterationCount).locator("input").inputValue()) === "3"), true));
    const value = (caption) => async () => (await waitUntil(async () => (await rowIn(form, caption).locator("input, select").first().inputValue()) !== ""), await rowIn(form, caption).locator("input, select").first().inputValue());
    const checked = (caption) => async () => (await waitUntil(() => checkbox(rowIn(form, caption)).isEnabled()), await checkbox(rowIn(form, caption)).isChecked());
    await expect("the post-condition loop", async () => (await waitUntil(() => rowIn(form, Loop.kind).getByRole("radio", { name: "Postcondition loop", exact: true }).isChecked()), true));
    await expect("the loop's terminating condition", async () => (await value(Loop.terminateCondition)()) === "4");
    await expect("the loop's compare value", async () => (await value(Loop.compareValue)()) === "5");
    await expect("the loop's parallel processing", checked(Loop.parallel));
    await expect("the loop's thread count", async () => (await value(Loop.threads)()) === "2");
    await expect("the loop's ignored errors", checked(Loop.ignoreErrors));
    await expect("the loop's own configuration", checked(Loop.ownConfiguration));
    await expect("the loop's iteration identifiers", checked(Loop.appendIdentifiers));
    await stepTo("Variables");
    await expect("the loop's condition variable", async () => (await waitUntil(async () => (await rowIn(loopSection(Loop.conditionVariable), Loop.variableName).locator("input").inputValue()) === "Total"), true));
    await expect("the loop's variable", async () => (await waitUntil(async () => (await rowIn(loopSection(Loop.loopVariable), Loop.variableName).locator("input").inputValue()) === "Seed"), true));
    await stepTo("Groups");
    await expect("the loop's group processing", async () => (await waitUntil(() => rowIn(form, Loop.groupKind).getByRole("radio", { name: "Fixed group count", exact: true }).isChecked()), true));
    await expect("the loop's group size", async () => (await value(Loop.groupSize)()) === "4");
    await expect("the loop's group count", async () => (await value(Loop.groupCount)()) === "7");
    // (The columns of the iteration status port hold while the package is open: the loop's
    // stored settings keep none of its ports.)
    await form.getByRole("button", { name: "Cancel", exact: true }).click();
    await openEditor("REST Service");
    await expect("the service's URL", async () => (await waitUntil(async () => (await rowIn(form, "URL сервиса").locator("input").inputValue()) === `${serviceUrl}?drop=1`), true));
    await expect("the removal of the service's query string", async () =>
      (await waitUntil(() => form.getByRole("checkbox", { name: "Удалять параметры запроса из URL" }).isChecked()), true),
    );
    const valueOf = (caption) => rowIn(form, caption).locator("input").first().inputValue();
    for (const [what, caption, value] of [
      ["method", "Метод", "PUT"],
      ["request content type", "Content-Type запроса", "application/json"],
      ["response content type", "Допустимый Content-Type ответа", "text/*"],
      ["connection time-out", "Тайм-аут подключения", "5000"],
      ["exchange time-out", "Тайм-аут обмена данными", "20000"],
    ])
      await expect(`the service's ${what}`, async () =>
        (await waitUntil(async () =>
          caption === "Метод" ? (await rowIn(form, caption).locator("select").evaluate((e) => e.options[e.selectedIndex].text)) === value : (await valueOf(caption)) === value,
        ),
        true),
      );
    await expect("the service's certificate check", async () => (await waitUntil(() => rowIn(form, "Игнорировать ошибки проверки SSL сертификата").locator("input[type=checkbox]").isChecked()), true));
    await stepTo("Параметры запроса");
    await expect("the service's parameter", async () => (await waitUntil(async () => (await tableRow(1).locator("input").first().inputValue()) === "lang"), true));
    await expect("the service's parameter's data type", async () =>
      (await waitUntil(async () => (await tableRow(1).locator("td").nth(1).locator("select").evaluate((e) => e.options[e.selectedIndex].text)) === parameterType), true),
    );
    await stepTo("Аутентификация для выполнения запроса");
    await expect("the service's authorization mode", async () =>
      (await waitUntil(async () => (await rowIn(form, "Authentication Type").locator("select").evaluate((e) => e.options[e.selectedIndex].text)) === "Client certificate from storage"), true),
    );
    await expect("the service's client certificate", async () =>
      (await waitUntil(() => form.locator(".cert-store-certificates tbody tr", { hasText: ClientSubject }).getByRole("radio").isChecked()), true),
    );
    await form.getByRole("button", { name: "Cancel", exact: true }).click();
    await openEditor("REST Request");
    await stepTo("Request");
    await expect("the request's error descriptions", async () => (await waitUntil(() => rowIn(form, "Развернутое описание кодов завершения").locator("input[type=checkbox]").isChecked()), true));
    await expect("the request's message body column", async () => (await waitUntil(async () => (await valueOf("Поле с телом сообщения")) === "body"), true));
    for (const [what, caption] of [
      ["request dump", "Сохранять текст запроса в папку"],
      ["response stub", "Имитировать запрос, в качестве ответа подставить файл"],
    ])
      await expect(`the request's ${what}`, async () => (await waitUntil(() => rowIn(form, caption).locator("input[type=checkbox]").isChecked()), true));
    for (const [what, caption, value] of [
      ["dump folder", "Папка на диске для сохранения запросов", "dumps"],
      ["stub file", "Имя файла, подставляемого в качестве ответа", "answer.json"],
    ])
      await expect(`the request's ${what}`, async () => (await waitUntil(async () => (await valueOf(caption)) === value), true));
    await stepTo("Пользовательские заголовки");
    await expect("the request's custom header", async () =>
      (await waitUntil(
        async () =>
          (await tableRow(1).locator("td").nth(0).locator("input").inputValue()) === "X-Tavrelo-Trace" &&
          (await tableRow(1).locator("td").nth(1).locator("input").inputValue()) === "e2e-7",
      ),
      true),
    );
    await stepTo("Связи данных для GET запроса");
    await expect("the request's parameter link", async () =>
      (await waitUntil(
        async () =>
          (await tableRow(1).locator("td").nth(0).locator("input").inputValue()) === "lang" && (await tableRow(1).locator("td").nth(1).locator("input").inputValue()) === "code",
      ),
      true),
    );
    await form.getByRole("button", { name: "Cancel", exact: true }).click();
    await openEditor("Program Execution");
    await expect("the command line", async () => (await waitUntil(async () => (await rowIn(form, ExecCmd.command).locator("input").inputValue()) === `touch ${reference}.txt`), true));
    await expect("the time-out", async () => (await waitUntil(async () => (await rowIn(form, ExecCmd.timeout).locator("input").inputValue()) === "5"), true));
    await expect("the end of the program at the time-out", async () => (await waitUntil(async () => (await checkbox(rowIn(form, ExecCmd.terminate)).isEnabled()) && !(await checkbox(rowIn(form, ExecCmd.terminate)).isChecked())), true));
    await form.getByRole("button", { name: "Cancel", exact: true }).click();
    await openEditor("Condition");
    await stepTo("Список ветвей условия");
    await expect("the condition's new branch", async () =>
      (await waitUntil(async () => (await form.locator(".wizard-table-grid tbody tr").last().locator("input[type=checkbox]").isChecked()) === true), true),
    );
    await stepTo("Debug runs");
    for (const caption of Debug) await expect(`the condition's "${caption}"`, checked(caption));
    await form.getByRole("button", { name: "Cancel", exact: true }).click();
    await openEditor("Node Execution");
    await expect("the node execution's source", async () => (await form.locator(".component-source").textContent()).includes("Test Table"));
    await stepTo("Execution");
    await expect("the node execution's own configuration", checked(Loop.ownConfiguration));
    await form.getByRole("button", { name: "Cancel", exact: true }).click();
    await openEditor("Set of XSD Schemas");
    await headersAre("the schema files", ["Расположения XSD-файлов"]);
    await expect("the schema files", async () =>
      (await waitUntil(async () => (await tableRow(1).locator("input").inputValue()) === "schemas/order.xsd" && (await tableRow(2).locator("input").inputValue()) === "schemas/customer.xsd"), true),
    );
    // The second file moved up loads first; the files, beside the saved package now, load.
    await form.getByRole("button", { name: "Move up 2", exact: true }).click();
    mkdirSync(join(work, "schemas"), { recursive: true });
    const schema = (element) => `<?xml version="1.0"?>\n<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"><xs:element name="${element}" type="xs:string"/></xs:schema>\n`;
    writeFileSync(join(work, "schemas", "order.xsd"), schema("order"));
    writeFileSync(join(work, "schemas", "customer.xsd"), schema("customer"));
    const passed = await testXSDFiles("xsd-files-test");
    if (passed !== "The connection test succeeded") throw new Error(`the test of the files: ${JSON.stringify(passed)}`);
    await finishForm();
    await openEditor("Set of XSD Schemas");
    await expect("the schema files in their new load order", async () =>
      (await waitUntil(async () => (await tableRow(1).locator("input").inputValue()) === "schemas/customer.xsd" && (await tableRow(2).locator("input").inputValue()) === "schemas/order.xsd"), true),
    );
    await form.getByRole("button", { name: "Cancel", exact: true }).click();
    await form.waitFor({ state: "detached" });
    if (missing.length) throw new Error(`not found again: ${missing.join(", ")}`);
  });

  await step("the service's certificate files saved with the package and found again in a new session, the key's password never shown", async () => {
    const Files = [
      ["Сертификат пользователя", "certs/client.pem"],
      ["Приватный ключ", "certs/client.key"],
    ];
    const keyPassword = "kp-Schist-43";
    await openEditor("REST Service");
    await stepTo("Аутентификация для выполнения запроса");
    await rowIn(form, "Authentication Type").locator("select").selectOption({ label: "Client certificate files" });
    // The files picked in the host's open dialog (answered here).
    for (const [caption, value] of Files) await pickInto(rowIn(form, caption), "OpenDialogAsync", value);
    await typeInto(rowIn(form, "Private key password"), keyPassword);
    await finishForm();
    await saveAndReopen(join(work, "editors-2.tvp"), "REST Service");
    await openEditor("REST Service");
    await stepTo("Аутентификация для выполнения запроса");
    const mode = () => rowIn(form, "Authentication Type").locator("select").evaluate((e) => e.options[e.selectedIndex].text);
    await waitUntil(async () => (await mode()) === "Client certificate files").catch(async () => {
      throw new Error(`the mode read back as "${await mode()}"`);
    });
    for (const [caption, value] of Files) {
      const field = rowIn(form, caption).locator("input").first();
      await waitUntil(async () => (await field.inputValue()) === value).catch(async () => {
        throw new Error(`the field "${caption}" read back as ${JSON.stringify(await field.inputValue())}`);
      });
    }
    const secret = rowIn(form, "Private key password").locator("input").first();
    if ((await secret.getAttribute("type")) !== "password" || (await secret.inputValue()) !== "") throw new Error("the key's password is shown");
    if ((await page.evaluate(() => document.body.innerText)).includes(keyPassword)) throw new Error("the page shows the key's password");
    await form.getByRole("button", { name: "Cancel", exact: true }).click();
    await form.waitFor({ state: "detached" });
  });

  await check(pageErrors.length === 0, `no page errors (${pageErrors.join("; ")})`);
  await page.evaluate(() => void external.Window.Close());
  const code = await exited;
  await check(code === 0, `Window.Close() ends the program with exit code 0 (${code})`);
} catch (e) {
  await check(false, `the run: ${e?.stack ?? e}`);
} finally {
  clearTimeout(timer);
  service.close();
  await finish(browser, run);
}

// The editors' screenshots are artefacts of a failed run only.
if (checks.failures === 0) for (const f of editorShots) rmSync(f, { force: true });
checks.end();
