// Composing a supernode from the web client, headless: the program's test build driven by
// Debian's Chromium through playwright-core. A test table of 5 rows feeds "Replace", and a
// second test table stands beside them:
//
//   the test table and "Replace" selected on the canvas (a click and a Ctrl+click) and composed
//   by the Edit menu's "Compose supernode": the canvas shows the supernode in their place with
//   the second table, no link left on it (the one between them went inside);
//   the supernode's editor lists both nodes in its inner workflow, by name, kind and state (the
//   caption their lights showed on the canvas);
//   undo brings both nodes and their link back (one step), redo composes them again;
//   "Replace" composed alone: the test table's link to it now ends at the supernode's port;
//   nothing selected, the command is disabled.
//
//   node desktop/testing/supernode_e2e.mjs [program]
//
// A failed step leaves a screenshot in build/test/supernode_e2e/. Skipped (exit 0) without the
// program, the browser or the web client's node_modules.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { findTools, finish, launchChromium, openPage, paletteItem, root, startAddress, startProgram, testProgram, waitUntil as pollUntil, workbenchSteps } from "./browser_harness.mjs";

const screens = join(root, "build", "test", "supernode_e2e");
const StepMs = 20000;
const RunMs = 60000;

const program = process.argv[2] ?? process.env.TAVRELO_TEST_PROGRAM ?? testProgram;
const browserPath = findTools(program, {
  missing: (reason) => {
    console.log(`supernode_e2e: skipped: ${reason}`);
    process.exit(0);
  },
});

let page = null;
const waitUntil = (test, ms = StepMs) => pollUntil(test, ms);
const { nodes, takeErrors, untilOrError, newWorkflow, add } = workbenchSteps(() => page, StepMs);
const node = (caption) => nodes().filter({ hasText: new RegExp(`^${caption}`) });
const edges = () => page.locator(".react-flow__edge");
const handle = (n, kind, port) => n.locator(`.react-flow__handle.${kind}[title="${port}"]`);
const form = () => page.locator(".wizard-form").last();
const Compose = "Compose supernode";

// The Edit menu's item by its caption (opened, and closed again when it is not clicked).
function editItem(name) {
  return page.locator(".menu-edit").getByRole("menuitem", { name: new RegExp(`^${name}`) });
}
async function openEdit() {
  await page.locator(".main-menu .main-menu-edit").click();
  await page.locator(".menu-edit").waitFor();
}
async function menu(name) {
  await openEdit();
  await editItem(name).click();
  await page.locator(".menu-edit").waitFor({ state: "detached" });
}
async function deselect() {
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await waitUntil(async () => (await page.locator(".react-flow__node.selected").count()) === 0);
}
// The captions of the nodes drawn, sorted.
async function drawn() {
  const texts = await nodes().allTextContents();
  return texts.map((t) => t.trim()).sort();
}

const failures = [];
let runProgram = null;
let browser = null;
let at = "start";
try {
  runProgram = startProgram(program, "supernode_e2e");
  const address = await startAddress(runProgram);
  browser = await launchChromium(browserPath);
  const opened = await openPage(browser, address, { width: 1600, height: 900 }, StepMs);
  page = opened.page;
  const pageErrors = opened.pageErrors;

  at = "a test table feeding Replace, a second test table beside them";
  await newWorkflow();
  await add("Import", "Test Table", 1);
  await add("Transformation", "Replace", 2);
  await add("Import", "Test Table", 3);
  await handle(node("Test Table").first(), "source", "Table").dragTo(handle(node("Replace").first(), "target", "DataSource"));
  await untilOrError(async () => (await edges().count()) === 1);
  const before = await drawn();
  // The state each light on the canvas shows (its caption): the supernode's editor names the
  // inner nodes' states by the same captions.
  const lightOf = async (caption) => (await node(caption).first().locator(".wf-light").getAttribute("title")) ?? "";
  const lights = new Map([
    ["Test Table", await lightOf("Test Table")],
    ["Replace", await lightOf("Replace")],
  ]);

  at = "nothing selected: the command is disabled";
  await deselect();
  await openEdit();
  if (!(await editItem(Compose).getAttribute("class"))?.includes("bp6-disabled"))
    throw new Error("Compose supernode is enabled without a selection");
  await page.keyboard.press("Escape");
  await page.locator(".menu-edit").waitFor({ state: "detached" });

  at = "the linked pair selected and composed: the supernode in their place, no link left";
  await node("Test Table").first().click();
  await node("Replace").first().click({ modifiers: ["Control"] });
  await waitUntil(async () => (await page.locator(".react-flow__node.selected").count()) === 2);
  await menu(Compose);
  await untilOrError(async () => (await nodes().count()) === 2 && (await node("Supernode").count()) === 1, RunMs);
  if ((await edges().count()) !== 0) throw new Error(`links left: ${await edges().count()}`);
  if ((await node("Test Table").count()) !== 1 || (await node("Replace").count()) !== 0)
    throw new Error(`the canvas shows ${JSON.stringify(await drawn())}`);
  // The supernode is the node selected.
  await page.locator(".react-flow__node.selected", { hasText: "Supernode" }).waitFor();

  at = "the supernode's editor lists the composed nodes in its inner workflow";
  await deselect();
  await node("Supernode").first().dblclick();
  const inner = form().locator(".supernode-nodes");
  await untilOrError(async () => (await inner.count()) > 0, RunMs);
  const rows = (await inner.locator("tbody tr").allTextContents()).map((t) => t.trim());
  for (const [name, kind] of [
    ["Test Table", "Test Table"],
    ["Replace", "Replace"],
  ])
    if (!(await inner.locator("tbody tr", { hasText: name }).filter({ hasText: kind }).count()))
      throw new Error(`the inner workflow lists ${JSON.stringify(rows)}`);
  for (const [name, light] of lights) {
    const state = ((await inner.locator("tbody tr", { hasText: name }).first().locator("td").nth(2).textContent()) ?? "").trim();
    if (!light || state !== light) throw new Error(`${name}'s state: ${JSON.stringify(state)}, its light on the canvas said ${JSON.stringify(light)}`);
  }
  await form().getByRole("button", { name: "Cancel", exact: true }).click();
  await page.locator(".wizard-form").waitFor({ state: "detached" });

  at = "undo brings both nodes and their link back; redo composes them again";
  await deselect();
  await page.keyboard.press("Control+z");
  await untilOrError(async () => (await nodes().count()) === 3 && (await edges().count()) === 1, RunMs);
  if (JSON.stringify(await drawn()) !== JSON.stringify(before)) throw new Error(`after undo: ${JSON.stringify(await drawn())}`);
  await page.keyboard.press("Control+y");
  await untilOrError(async () => (await nodes().count()) === 2 && (await node("Supernode").count()) === 1, RunMs);
  if ((await edges().count()) !== 0) throw new Error(`links after redo: ${await edges().count()}`);

  at = "Replace alone composed: the link from the test table crosses the border to the supernode's port";
  await deselect();
  await page.keyboard.press("Control+z");
  await untilOrError(async () => (await nodes().count()) === 3 && (await edges().count()) === 1, RunMs);
  await node("Replace").first().click();
  await waitUntil(async () => (await page.locator(".react-flow__node.selected").count()) === 1);
  await menu(Compose);
  await untilOrError(async () => (await node("Supernode").count()) === 1 && (await node("Replace").count()) === 0, RunMs);
  if ((await node("Test Table").count()) !== 2) throw new Error(`the canvas shows ${JSON.stringify(await drawn())}`);
  await untilOrError(async () => (await edges().count()) === 1);
  const label = (await page.locator(".react-flow__edge").first().getAttribute("aria-label")) ?? "";
  const supernodeId = await page.locator(".react-flow__node", { hasText: "Supernode" }).first().getAttribute("data-id");
  if (!supernodeId || !label.includes(` to ${supernodeId} `)) throw new Error(`the link "${label}" does not end at the supernode ${supernodeId}`);

  at = "the supernode's inner workflow opened on a canvas of its own: Replace drawn there, a node added there is the supernode's";
  await deselect();
  await node("Supernode").first().click();
  await page.getByRole("button", { name: "Open inner workflow" }).click();
  const innerTab = page.locator(".dv-tab", { hasText: /: Supernode$/ });
  await untilOrError(async () => (await innerTab.count()) === 1);
  const innerView = page.locator(".workflow-view:visible");
  await untilOrError(async () => (await innerView.locator(".wf-node", { hasText: /^Replace/ }).count()) === 1);
  if ((await innerView.locator(".wf-node", { hasText: /^Test Table/ }).count()) !== 0) throw new Error("the outer test tables are drawn on the inner canvas");
  // The navigation tree holds the inner workflow under the supernode, selected.
  await page.locator(".nav-workflow.selected").waitFor();
  const innerCount = await innerView.locator(".wf-node").count();
  await paletteItem(page, "Test Table", "Import").dblclick();
  await untilOrError(async () => (await innerView.locator(".wf-node").count()) === innerCount + 1);
  await page.locator(".dv-tab", { hasText: /: Unit0$/ }).click();
  const shown = (caption) => page.locator(".workflow-view:visible .wf-node", { hasText: new RegExp(`^${caption}`) });
  await untilOrError(async () => (await shown("Test Table").count()) === 2 && (await shown("Supernode").count()) === 1);
  await shown("Supernode").first().dblclick();
  const innerRows = form().locator(".supernode-nodes tbody tr");
  await untilOrError(async () => (await innerRows.filter({ hasText: "Test Table" }).count()) === 1 && (await innerRows.filter({ hasText: "Replace" }).count()) === 1, RunMs);
  await form().getByRole("button", { name: "Cancel", exact: true }).click();
  await page.locator(".wizard-form").waitFor({ state: "detached" });

  const texts = await takeErrors();
  if (texts.length) throw new Error(texts.join(" | "));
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
console.log(`supernode_e2e: ${failures.length === 0 ? "passed" : "failed"}`);
process.exit(failures.length === 0 ? 0 : 1);
