// Bindings of a node's settings to variables, headless: the program's test build driven by
// Debian's Chromium through playwright-core, the product's own kinds. In a new package a
// Workflow Variables node feeds a Test Table's control variables:
//
//   the inspector's binding menu of the table's "Label" offers the variables that reach the
//   node; one chosen, the setting shows it, also when the node is selected again; the node's
//   editor (a double-click) shows the binding, clears it on Finish (not before) and binds it
//   again; the package saved and opened in a new session, the binding is found again; cleared
//   from the inspector, it is gone; a Program Execution's command line offers no binding (a
//   command is never taken from a variable), its time-out does.
//
//   node desktop/testing/bindings_e2e.mjs [program]
//
// A failed step leaves a screenshot in build/test/bindings_e2e/. Skipped (exit 0) without the
// program, the browser or the web client's node_modules.
import { existsSync } from "node:fs";
import { join } from "node:path";
import { e2eChecks, findTools, finish, launchChromium, openPage, paletteItem, startAddress, startProgram, testProgram } from "./browser_harness.mjs";

const StepMs = 20000;

let page = null;
const checks = e2eChecks("bindings_e2e", { page: () => page, stepMs: StepMs });
const { skip, check, step, waitUntil } = checks;
const program = process.argv[2] ?? process.env.TAVRELO_TEST_PROGRAM ?? testProgram;
const browserPath = findTools(program, { missing: skip });

const errorBox = () => page.locator(".error-box");
const nodeOf = (caption) => page.locator(".wf-node", { hasText: caption }).first();
const form = () => page.locator(".wizard-form").last();
const inspector = () => page.locator(".inspector");
const rowIn = (where, caption) => where.locator("tr", { has: page.locator("th", { hasText: new RegExp(`^${caption}$`) }) });
const handle = (n, kind, port) => n.locator(`.react-flow__handle.${kind}[title="${port}"]`);
// The variable a row shows as bound ("" for none).
const boundIn = async (row) => ((await row.locator(".prop-bound").count()) > 0 ? ((await row.locator(".prop-bound").first().textContent()) ?? "").trim() : "");
const menu = () => page.getByRole("menu", { name: "Bind Label to a variable" });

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
async function select(caption) {
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await inspector().waitFor({ state: "detached" }).catch(() => undefined);
  await nodeOf(caption).click();
  await rowIn(inspector(), "Label").waitFor();
}
// Opens the binding menu of the row and answers the variables it offers.
async function openMenu(row) {
  await row.getByRole("button", { name: "Bind Label to a variable" }).click();
  await menu().waitFor();
  let items = [];
  await waitUntil(async () => {
    items = (await menu().locator(".bp6-menu-item").allTextContents()).map((t) => t.trim());
    return items.length > 1 && items[0] !== "…";
  });
  return items.slice(0, -1);
}
async function choose(text) {
  await menu().locator(".bp6-menu-item", { hasText: new RegExp(`^${text}$`) }).click();
  await menu().waitFor({ state: "detached" }).catch(() => undefined);
}
async function openEditor() {
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await nodeOf("Test Table").dblclick();
  await rowIn(form(), "Label").waitFor();
  await noErrors();
}
async function finishForm() {
  const f = form();
  for (let i = 0; i < 5 && (await f.getByRole("button", { name: "Finish", exact: true }).count()) === 0; ++i) await f.getByRole("button", { name: "Next", exact: true }).click();
  await f.getByRole("button", { name: "Finish", exact: true }).click();
  await f.waitFor({ state: "detached" });
  await noErrors();
}

let run = null;
let browser = null;
let variable = "";
try {
  run = startProgram(program, "bindings_e2e");
  const address = await startAddress(run);
  browser = await launchChromium(browserPath);
  const opened = await openPage(browser, address, { width: 1280, height: 800 }, StepMs);
  page = opened.page;

  await step("a new package: a Workflow Variables node feeds a Test Table's control variables", async () => {
    await page.getByRole("button", { name: "New package" }).first().click();
    await page.locator(".nav-modelunit", { hasText: "Unit0" }).first().click();
    await page.locator(".palette-item").first().waitFor();
    await page.getByRole("button", { name: "Add Workflow Variables" }).click();
    await nodeOf("Workflow Variables").waitFor();
    await paletteItem(page, "Test Table").dblclick();
    await nodeOf("Test Table").waitFor();
    await page.locator(".react-flow__controls-fitview").click();
    await handle(nodeOf("Workflow Variables"), "source", "Variables").dragTo(handle(nodeOf("Test Table"), "target", "ControlVariables"));
    await page.locator(".react-flow__edge").first().waitFor({ state: "attached" });
    await noErrors();
  });

  await step("the inspector binds Label to a variable that reaches the node; selected again, it still shows it", async () => {
    await select("Test Table");
    const row = rowIn(inspector(), "Label");
    if ((await boundIn(row)) !== "") throw new Error("bound before any binding");
    const offered = await openMenu(row);
    variable = offered[0];
    if (!variable || variable === "No variables reach the node's control variables") throw new Error(`the variables offered: ${offered.join(", ")}`);
    await choose(variable);
    await waitUntil(async () => (await boundIn(row)) === variable);
    await noErrors();
    await select("Test Table");
    await waitUntil(async () => (await boundIn(rowIn(inspector(), "Label"))) === variable);
  });

  await step("the editor shows the binding, clears it on Finish only, and binds it again", async () => {
    await openEditor();
    const row = rowIn(form(), "Label");
    await waitUntil(async () => (await boundIn(row)) === variable);
    await openMenu(row);
    await choose("Clear the binding");
    await waitUntil(async () => (await boundIn(row)) === "");
    // Kept until finished: the inspector's node still binds it.
    await form().getByRole("button", { name: "Cancel", exact: true }).click();
    const ask = page.locator(".wizard-discard");
    await ask.getByRole("button", { name: "Discard changes" }).click();
    await form().waitFor({ state: "detached" });
    await select("Test Table");
    await waitUntil(async () => (await boundIn(rowIn(inspector(), "Label"))) === variable);
    await openEditor();
    await openMenu(rowIn(form(), "Label"));
    await choose("Clear the binding");
    await finishForm();
    await select("Test Table");
    await page.waitForTimeout(300);
    if ((await boundIn(rowIn(inspector(), "Label"))) !== "") throw new Error("still bound after the editor cleared it");
    await openEditor();
    await openMenu(rowIn(form(), "Label"));
    await choose(variable);
    await finishForm();
    await select("Test Table");
    await waitUntil(async () => (await boundIn(rowIn(inspector(), "Label"))) === variable);
  });

  const file = join(run.work, "bindings.tvp");
  await step("the package saved and opened in a new session: the binding is found again", async () => {
    await page.evaluate((name) => {
      external.Dialogs.SaveDialogAsync = async () => name;
    }, file);
    await page.locator(".nav-package").first().click();
    await page.getByRole("button", { name: "Save as…" }).first().click();
    await waitUntil(async () => existsSync(file));
    await page.goto("about:blank");
    await page.goto(`${new URL(address).origin}/index.html#packages/${encodeURI(file)}/%F0%9F%AF%B1/workflow`);
    await waitUntil(async () => {
      if ((await nodeOf("Test Table").count()) > 0) return true;
      const unit = page.locator(".nav-modelunit", { hasText: "Unit0" }).first();
      if ((await unit.count()) > 0 && (await page.locator(".workflow-view").count()) === 0) await unit.click().catch(() => undefined);
      return false;
    });
    await select("Test Table");
    await waitUntil(async () => (await boundIn(rowIn(inspector(), "Label"))) === variable);
  });

  await step("cleared from the inspector, the binding is gone", async () => {
    const row = rowIn(inspector(), "Label");
    await openMenu(row);
    await choose("Clear the binding");
    await waitUntil(async () => (await boundIn(row)) === "");
    await noErrors();
    await select("Test Table");
    await page.waitForTimeout(300);
    if ((await boundIn(rowIn(inspector(), "Label"))) !== "") throw new Error("still bound");
  });

  await step("a Program Execution's command line takes no variable (no binding offered), its time-out does", async () => {
    await paletteItem(page, "Program Execution").dblclick();
    await nodeOf("Program Execution").waitFor();
    await page.locator(".react-flow__controls-fitview").click();
    await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
    await nodeOf("Program Execution").click();
    // The inspector's captions are the settings' metadata's.
    const timeout = rowIn(inspector(), "Тайм-аут выполнения \\(мс\\)");
    await timeout.getByRole("button", { name: "Bind Тайм-аут выполнения (мс) to a variable" }).waitFor();
    const command = rowIn(inspector(), "Командная строка");
    await command.locator(".prop-unbindable").waitFor({ state: "attached" });
    if ((await command.getByRole("button", { name: "Bind Командная строка to a variable" }).count()) > 0) throw new Error("the command line offers a binding");
    await noErrors();
  });

  await check(opened.pageErrors.length === 0, `no page errors (${opened.pageErrors.join("; ")})`);
} catch (e) {
  await check(false, `the run: ${e?.stack ?? e}`);
} finally {
  if (run) await finish(browser, run);
  else if (browser) await browser.close();
}
checks.end();
