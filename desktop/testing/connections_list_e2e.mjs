// A module's connections list, headless: the program's test build driven by Debian's Chromium
// through playwright-core, the product's own kinds. In a new package:
//
//   the navigation tree's "Connections" of the module opens the canvas of its connections,
//   whose palette offers the connection kinds only; a REST Service added there is listed under
//   "Connections" (and not on the module's workflow); chosen in the tree it opens its editor,
//   which takes its URL; the package saved and opened in a new session, the connection is
//   listed again, a click on it opens its editor, which finds the URL, and shows it selected
//   with its URL in the inspector; its editor opened by a double-click finds the URL too.
//
//   node desktop/testing/connections_list_e2e.mjs [program]
//
// A failed step leaves a screenshot in build/test/connections_list_e2e/. Skipped (exit 0)
// without the program, the browser or the web client's node_modules.
import { existsSync } from "node:fs";
import { join } from "node:path";
import { e2eChecks, findTools, finish, launchChromium, openPage, startAddress, startProgram, testProgram } from "./browser_harness.mjs";

const StepMs = 20000;
const Url = "http://127.0.0.1:9/orders";

let page = null;
const checks = e2eChecks("connections_list_e2e", { page: () => page, stepMs: StepMs });
const { skip, check, step, waitUntil } = checks;
const program = process.argv[2] ?? process.env.TAVRELO_TEST_PROGRAM ?? testProgram;
const browserPath = findTools(program, { missing: skip });

const exact = (text) => new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`);
const errorBox = () => page.locator(".error-box");
const form = () => page.locator(".wizard-form").last();
const inspector = () => page.locator(".inspector");
const rowIn = (where, caption) => where.locator("tr", { has: page.locator("th", { hasText: exact(caption) }) });
const canvasNode = (caption) => page.locator(".workflow-view .wf-node", { hasText: caption }).first();
const navConnections = () => page.locator(".nav-connections").first();
const navConnection = (caption) => page.locator(".nav-connection", { hasText: exact(caption) }).first();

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
// Shows the module's connections: the tree's node opened (its caret) and its canvas.
async function openConnections() {
  await waitUntil(async () => {
    if ((await navConnections().count()) > 0) return true;
    const unit = page.locator(".nav-modelunit", { hasText: "Unit0" }).first();
    const caret = unit.locator("xpath=ancestor::div[contains(@class,'bp6-tree-node-content')][1]").locator(".bp6-tree-node-caret-closed");
    if ((await caret.count()) > 0) await caret.first().click().catch(() => undefined);
    return false;
  });
  await navConnections().click();
  await page.locator(".workflow-view .palette-item").first().waitFor();
}
async function expandConnections() {
  const caret = navConnections().locator("xpath=ancestor::div[contains(@class,'bp6-tree-node-content')][1]").locator(".bp6-tree-node-caret-closed");
  if ((await caret.count()) > 0) await caret.first().click();
}
async function openEditor(caption) {
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await canvasNode(caption).dblclick();
  await form().locator(".bp6-dialog-header").waitFor();
  await noErrors();
}

let run = null;
let browser = null;
try {
  run = startProgram(program, "connections_list_e2e");
  const address = await startAddress(run);
  browser = await launchChromium(browserPath);
  const opened = await openPage(browser, address, { width: 1280, height: 800 }, StepMs);
  page = opened.page;

  await step("the module's Connections open the canvas of its connections, whose palette offers the connection kinds only", async () => {
    await page.getByRole("button", { name: "New package" }).first().click();
    await page.locator(".nav-modelunit", { hasText: "Unit0" }).first().click();
    await page.locator(".palette-item").first().waitFor();
    await openConnections();
    const kinds = (await page.locator(".workflow-view .palette-item").allTextContents()).map((t) => t.trim());
    if (!kinds.includes("REST Service") || kinds.includes("Loop") || kinds.includes("Test Table")) throw new Error(`the kinds offered: ${kinds.join(", ")}`);
  });

  await step("a REST Service added there is listed under Connections, not on the module's workflow", async () => {
    await page.locator(".workflow-view .palette-item", { hasText: exact("REST Service") }).first().dblclick();
    await canvasNode("REST Service").waitFor();
    await noErrors();
    await expandConnections();
    await waitUntil(async () => {
      if ((await navConnection("REST Service").count()) > 0) return true;
      // Read again: closed and opened.
      const content = navConnections().locator("xpath=ancestor::div[contains(@class,'bp6-tree-node-content')][1]");
      await content.locator(".bp6-tree-node-caret-open").first().click().catch(() => undefined);
      await content.locator(".bp6-tree-node-caret-closed").first().click().catch(() => undefined);
      return false;
    });
    await page.locator(".nav-workflow").first().click();
    await page.locator(".react-flow__pane").first().waitFor();
    await page.waitForTimeout(500);
    if ((await page.locator(".workflow-view .wf-node", { hasText: "REST Service" }).count()) > 0) throw new Error("the connection is on the module's workflow");
  });

  await step("the connection's editor takes its URL", async () => {
    // Chosen in the tree, it is shown on the canvas and its editor opens.
    await navConnection("REST Service").click();
    await canvasNode("REST Service").waitFor();
    await form().locator(".bp6-dialog-header", { hasText: "REST Service" }).waitFor();
    const url = rowIn(form(), "URL сервиса").locator("input").first();
    await waitUntil(async () => await url.isEnabled());
    await url.fill(Url);
    await url.blur();
    for (let i = 0; i < 5 && (await form().getByRole("button", { name: "Finish", exact: true }).count()) === 0; ++i) await form().getByRole("button", { name: "Next", exact: true }).click();
    await form().getByRole("button", { name: "Finish", exact: true }).click();
    await form().waitFor({ state: "detached" });
    await noErrors();
  });

  const file = join(run.work, "connections.tvp");
  await step("the package saved and opened in a new session: the connection is listed, shown selected with its URL, and its editor finds it", async () => {
    await page.evaluate((name) => {
      external.Dialogs.SaveDialogAsync = async () => name;
    }, file);
    await page.locator(".nav-package").first().click();
    await page.getByRole("button", { name: "Save as…" }).first().click();
    await waitUntil(async () => existsSync(file));
    await page.goto("about:blank");
    await page.goto(`${new URL(address).origin}/index.html#packages/${encodeURI(file)}/%F0%9F%AF%B1/workflow`);
    await page.locator(".nav-modelunit", { hasText: "Unit0" }).first().waitFor();
    await openConnections();
    await canvasNode("REST Service").waitFor();
    await expandConnections();
    await navConnection("REST Service").click();
    await waitUntil(async () => (await rowIn(form(), "URL сервиса").locator("input").first().inputValue().catch(() => "")) === Url);
    await form().getByRole("button", { name: "Cancel", exact: true }).click();
    await form().waitFor({ state: "detached" });
    // Shown selected: the inspector has its URL; its editor opened on the canvas finds it too.
    await waitUntil(async () => (await rowIn(inspector(), "URL").locator("input").first().inputValue().catch(() => "")) === Url);
    await openEditor("REST Service");
    await waitUntil(async () => (await rowIn(form(), "URL сервиса").locator("input").first().inputValue().catch(() => "")) === Url);
    await form().getByRole("button", { name: "Cancel", exact: true }).click();
    await form().waitFor({ state: "detached" });
  });

  await check(opened.pageErrors.length === 0, `no page errors (${opened.pageErrors.join("; ")})`);
} catch (e) {
  await check(false, `the run: ${e?.stack ?? e}`);
} finally {
  if (run) await finish(browser, run);
  else if (browser) await browser.close();
}
checks.end();
