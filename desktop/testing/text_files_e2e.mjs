// The text file nodes from the web client, headless: the program's test build driven by
// Debian's Chromium through playwright-core. Both kinds come from the palette ("Text File" in
// "Import" and in "Export") and are set in the inspector:
//
//   an import of a file that is not there runs into ""<name>" file not found";
//   the Test Table's rows exported as code page 1251 with ";" replace an old file, and the
//   package saved and opened again by its address keeps the export's settings;
//   the same export through a file connection that is not connected shows the connection's
//   error and leaves the target byte for byte as it was.
//
//   node desktop/testing/text_files_e2e.mjs [program]
//
// A failed step leaves a screenshot in build/test/text_files_e2e/. Skipped (exit 0) without the
// program, the browser or the web client's node_modules.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { findTools, finish, firstLine, launchChromium, root, startProgram, StartPrefix, testProgram } from "./browser_harness.mjs";

const screens = join(root, "build", "test", "text_files_e2e");
const StepMs = 15000;
const RunMs = 60000;

const program = process.argv[2] ?? process.env.TAVRELO_TEST_PROGRAM ?? testProgram;
const browserPath = findTools(program, {
  missing: (reason) => {
    console.log(`text_files_e2e: skipped: ${reason}`);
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

async function takeErrors() {
  const texts = [];
  while ((await errorBox().count()) > 0) {
    const box = errorBox().first();
    const type = ((await box.locator(".error-type").first().textContent()) ?? "").trim();
    const message = ((await box.locator(".error-message").first().textContent()) ?? "").trim();
    await box.getByRole("button").click();
    await box.waitFor({ state: "detached" });
    texts.push(`${type}: ${message}`);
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

const failures = [];
let runProgram = null;
let browser = null;
let at = "start";
try {
  runProgram = startProgram(program, "text_files_e2e");
  const first = await firstLine(runProgram.child);
  if (!first.startsWith(StartPrefix)) throw new Error(`no start address: ${JSON.stringify(first)}`);
  const address = first.slice(StartPrefix.length);
  browser = await launchChromium(browserPath);
  page = await (await browser.newContext({ viewport: { width: 1400, height: 900 } })).newPage();
  page.setDefaultTimeout(StepMs);
  const pageErrors = [];
  page.on("pageerror", (e) => pageErrors.push(e.message));
  await page.goto(address);
  const work = runProgram.work;

  at = "an import of a missing file";
  await newWorkflow();
  await add("Import", "Text File", 1);
  const missing = join(work, "missing.csv");
  await set("Text File", "Имя файла", missing);
  const importMessage = await run();
  if (!importMessage.includes(`"${missing}" file not found`)) throw new Error(`the run showed ${JSON.stringify(importMessage)}`);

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
  await page.goto(`${new URL(address).origin}/index.html#packages/${encodeURI(file)}/%F0%9F%AF%B1/workflow`);
  await untilOrError(async () => (await nodes().count()) === 2 && (await page.locator(".react-flow__edge").count()) === 1);
  await node("Text File").click();
  await untilOrError(async () => (await setting("Имя файла").count()) > 0 && (await setting("Имя файла").locator("input").inputValue()) === target);

  at = "an export through a file connection that is not connected";
  await add("Connections", "Files", 3);
  // A folder that is not there: the connection cannot connect.
  await set("Files", "Directory", "no-such-folder/inside");
  await link("Files", "Connection", "Text File", "Connection");
  writeFileSync(target, "kept as it was\n");
  const before = readFileSync(target);
  const connectionMessage = await run();
  if (!connectionMessage) throw new Error("the run showed no error");
  if (!readFileSync(target).equals(before)) throw new Error("the target changed");
  console.log(`  the unconnected file connection: ${connectionMessage}`);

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
console.log(`text_files_e2e: ${failures.length === 0 ? "passed" : `failed: ${failures.join("; ")}`}`);
process.exit(failures.length === 0 ? 0 : 1);
