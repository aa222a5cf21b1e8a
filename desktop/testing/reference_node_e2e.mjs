// The reference node's editor, headless: the program's test build driven by Debian's Chromium
// through playwright-core, the product's own kinds. In a new package a Test Table of 5 rows and
// a Reference Node from the palette's "Control" group:
//
//   the reference node's editor (a double-click) says it refers to no node and offers the
//   workflow's other nodes; the test table chosen and the editor finished, the node shows the
//   table's port as its own, runs, and its output holds the table's 5 rows; the editor opened
//   again says it refers to the test table; the package saved and opened in a new session, the
//   reference is found again (in the editor and as the mirrored port); "(none)" chosen drops it
//   (no port, and the editor says so).
//
//   node desktop/testing/reference_node_e2e.mjs [program]
//
// A failed step leaves a screenshot in build/test/reference_node_e2e/. Skipped (exit 0) without
// the program, the browser or the web client's node_modules.
import { existsSync } from "node:fs";
import { join } from "node:path";
import { e2eChecks, findTools, finish, launchChromium, openPage, paletteItem, startAddress, startProgram, testProgram } from "./browser_harness.mjs";

const StepMs = 20000;
const RunMs = 60000;

let page = null;
const checks = e2eChecks("reference_node_e2e", { page: () => page, stepMs: StepMs });
const { skip, check, step, waitUntil } = checks;
const program = process.argv[2] ?? process.env.TAVRELO_TEST_PROGRAM ?? testProgram;
const browserPath = findTools(program, { missing: skip });

const errorBox = () => page.locator(".error-box");
const nodeOf = (caption) => page.locator(".wf-node", { hasText: caption }).first();
const form = () => page.locator(".wizard-form").last();
const inspector = () => page.locator(".inspector");
const rowIn = (where, caption) => where.locator("tr", { has: page.locator("th", { hasText: new RegExp(`^${caption}$`) }) });
const mirrored = () => nodeOf("Reference Node").locator('.react-flow__handle.source[title="Table"]');
const choice = () => form().getByRole("combobox", { name: "The node referred to" });

async function takeErrors() {
  const texts = [];
  while ((await errorBox().count()) > 0) {
    const box = errorBox().first();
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
  await waitUntil(async () => (await page.locator(".wf-node").count()) === before + 1 || (await errorBox().count()) > 0);
  await noErrors();
  await page.locator(".react-flow__controls-fitview").click();
}
async function openEditor(caption) {
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await nodeOf(caption).dblclick();
  await form().locator(".component-reference").waitFor();
  await noErrors();
}
async function finishForm() {
  const f = form();
  for (let i = 0; i < 5 && (await f.getByRole("button", { name: "Finish", exact: true }).count()) === 0; ++i) await f.getByRole("button", { name: "Next", exact: true }).click();
  await f.getByRole("button", { name: "Finish", exact: true }).click();
  await f.waitFor({ state: "detached" });
  await noErrors();
}
async function cancelForm() {
  await form().getByRole("button", { name: "Cancel", exact: true }).click();
  await form().waitFor({ state: "detached" });
}
const refersText = async () => ((await form().locator(".component-reference p").first().textContent()) ?? "").trim();

let run = null;
let browser = null;
try {
  run = startProgram(program, "reference_node_e2e");
  const address = await startAddress(run);
  browser = await launchChromium(browserPath);
  const opened = await openPage(browser, address, { width: 1280, height: 800 }, StepMs);
  page = opened.page;

  await step("a new package with a test table of 5 rows and a reference node", async () => {
    await page.getByRole("button", { name: "New package" }).first().click();
    await page.locator(".nav-modelunit", { hasText: "Unit0" }).first().click();
    await page.locator(".palette-item").first().waitFor();
    await addKind("Test Table");
    await nodeOf("Test Table").click();
    const rows = rowIn(inspector(), "Rows").locator("input");
    await waitUntil(async () => (await rows.inputValue().catch(() => "")) === "1000");
    await rows.fill("5");
    await rows.blur();
    await waitUntil(async () => (await rows.inputValue()) === "5");
    await addKind("Reference Node", "Control");
    await noErrors();
  });

  await step("the reference node's editor refers to no node and offers the workflow's other nodes", async () => {
    await openEditor("Reference Node");
    const text = await refersText();
    if (text !== "No node is referred to: the node has no outputs") throw new Error(`the editor says ${JSON.stringify(text)}`);
    const options = await choice().locator("option").allTextContents();
    if (options.length !== 2 || options[0] !== "(none)" || !options[1].startsWith("Test Table")) throw new Error(`the nodes offered: ${options.join(", ")}`);
  });

  await step("the test table chosen: the reference node shows its port, runs and hands out its 5 rows", async () => {
    const label = (await choice().locator("option").allTextContents())[1];
    await choice().selectOption({ label });
    await form().getByRole("button", { name: "Next", exact: true }).click();
    await form().locator(".wizard-done li", { hasText: "Referenced node: Test Table" }).waitFor();
    await finishForm();
    await mirrored().waitFor();
    const runButton = page.getByRole("button", { name: "Run", exact: true });
    await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
    await runButton.click();
    await page.locator(".wf-node.state-done", { hasText: "Reference Node" }).first().waitFor({ timeout: RunMs });
    await noErrors();
    await nodeOf("Reference Node").click();
    const panel = page.locator(".table-panel");
    await waitUntil(async () => {
      if ((await panel.count()) > 0) return true;
      const button = page.getByRole("button", { name: "Show output" });
      if (await button.isEnabled().catch(() => false)) await button.click({ timeout: 2000 }).catch(() => undefined);
      return (await panel.count()) > 0;
    });
    await panel.locator('.ag-row[row-index="4"]').first().waitFor();
    if ((await panel.locator('.ag-row[row-index="5"]').count()) > 0) throw new Error("more than 5 rows");
    await panel.getByRole("button", { name: "Close" }).click();
  });

  await step("the editor opened again refers to the test table", async () => {
    await openEditor("Reference Node");
    await waitUntil(async () => (await refersText()).startsWith("Refers to Test Table"));
    const selected = await choice().locator("option:checked").textContent();
    if (!selected.startsWith("Test Table")) throw new Error(`selected: ${selected}`);
    await cancelForm();
  });

  const file = join(run.work, "reference.tvp");
  await step("the package saved and opened in a new session: the reference is found again", async () => {
    await page.evaluate((name) => {
      external.Dialogs.SaveDialogAsync = async () => name;
    }, file);
    await page.locator(".nav-package").first().click();
    await page.getByRole("button", { name: "Save as…" }).first().click();
    await waitUntil(async () => existsSync(file));
    await page.goto("about:blank");
    await page.goto(`${new URL(address).origin}/index.html#packages/${encodeURI(file)}/%F0%9F%AF%B1/workflow`);
    await waitUntil(async () => {
      if ((await nodeOf("Reference Node").count()) > 0) return true;
      const unit = page.locator(".nav-modelunit", { hasText: "Unit0" }).first();
      if ((await unit.count()) > 0 && (await page.locator(".workflow-view").count()) === 0) await unit.click().catch(() => undefined);
      return false;
    });
    await mirrored().waitFor();
    await openEditor("Reference Node");
    await waitUntil(async () => (await refersText()).startsWith("Refers to Test Table"));
  });

  await step("(none) chosen drops the reference: no port, and the editor says so", async () => {
    await choice().selectOption({ label: "(none)" });
    await finishForm();
    await waitUntil(async () => (await mirrored().count()) === 0);
    await openEditor("Reference Node");
    await waitUntil(async () => (await refersText()) === "No node is referred to: the node has no outputs");
    await cancelForm();
  });

  await check(opened.pageErrors.length === 0, `no page errors (${opened.pageErrors.join("; ")})`);
} catch (e) {
  await check(false, `the run: ${e?.stack ?? e}`);
} finally {
  if (run) await finish(browser, run);
  else if (browser) await browser.close();
}
checks.end();
