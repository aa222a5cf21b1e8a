// End to end of editing in the web client, headless: the program's test build
// (`tavrelo_test_program --no-window`) on a fresh work folder, Debian's Chromium driven by
// playwright-core on the printed start address. The page creates a package and shows its
// first module's workflow, then:
// - the palette's search "loop" finds Loop (its caption case folded) and nothing else, and
//   "LOOP" finds it too;
// - Loop is dragged from the palette onto the canvas and added where it is dropped;
// - a run of it fails: the error box shows the run's error, and the console lists it as an
//   error of the node "Loop" with its time; the console's kind toggles hide and show it;
// - Loop is starred: the quick access lists it among the favourites, and under "Frequently
//   used" (it was added once);
// - two program nodes are added (double-click), linked, selected together, copied (Ctrl+C) and
//   pasted (Ctrl+V) where the pointer is: two new nodes with new ids, linked to each other as
//   the copied ones are; Ctrl+Z takes the paste back (both copies and their link go), Ctrl+Y
//   makes it again (both back, linked); Delete of a node and Ctrl+Z bring it back;
// - the navigation tree, its workflow's nodes listed, lists them again without a click in it
//   after a node is deleted and after one is renamed (F2) on the canvas;
// - in a package of its own, the progress form of a slow run (a test table with a row delay)
//   shows its percent and the session's processes; closing the package while it runs asks
//   before stopping the run ("Keep open" keeps it running), and its Cancel ends the run cancelled;
// - in another package, saved, a slow run started on its module's workflow while the module's
//   connections are shown: closing the package asks the running question all the same ("is
//   running. Stop its run and close it?"), and "Stop and close" ends the run: the package leaves
//   the tree, its tabs and the run's form go;
// - that package, changed, is closed from the Package menu: the page asks first ("Keep open"
//   keeps it); saved, it closes without a question, leaving the navigation tree with its
//   tabs, and the home page is shown; its file opens again from the recent packages, and
//   changed again it is closed without saving; opened once more, it shows its saved settings,
//   not the dropped ones (read afresh);
// - the page's quit (the window close handler it gave the host) ends the program with exit
//   code 0 after handing the local storage to the host, and the program started again on the
//   same work folder shows Loop among the favourites and the frequently used kinds of a new
//   package's palette, the program kind (added most) first.
// No page error and no request leaves the origin. A failed step leaves a screenshot in the
// build tree (build/test/webclient_edit_e2e/); with WEBCLIENT_SHOTS=<folder> the forms are
// photographed there too (the palette with its quick access, the search, the console, the
// progress form of a slow run, the pasted nodes).
//
//   node desktop/testing/webclient_edit_e2e.mjs [program]
//     program   the test build (default: $TAVRELO_TEST_PROGRAM, else build/test/desktop/tavrelo_test_program)
//   TAVRELO_CHROMIUM   the browser (default: chromium on PATH)
//
// Skipped (exit 0, a line "skipped: ...") without the program, the browser or the web client's
// node_modules.
import { mkdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { e2eChecks, findTools, launchChromium, openProgramPage, quitByPage, root, testProgram, workbenchSteps } from "./browser_harness.mjs";

const screens = join(root, "build", "test", "webclient_edit_e2e");
const shots = process.env.WEBCLIENT_SHOTS ?? "";
const TimeoutMs = 180000;
const StepMs = 20000;

let page = null;
const checks = e2eChecks("webclient_edit_e2e", { page: () => page, stepMs: StepMs });
const { saveAs } = workbenchSteps(() => page, StepMs);
const { skip, check, step, waitUntil } = checks;

const program = process.argv[2] ?? process.env.TAVRELO_TEST_PROGRAM ?? testProgram;
const browserPath = findTools(program, { missing: skip });

async function shoot(name, locator = null) {
  if (!shots || !page) return;
  mkdirSync(shots, { recursive: true });
  const file = join(shots, `${name}.png`);
  if (locator) await locator.screenshot({ path: file });
  else await page.screenshot({ path: file });
}

// One program on the work folder and one page on it, with what the page raised and the
// requests that left the origin.
const open = (browser, work) => openProgramPage(browser, program, "webclient_edit_e2e", { work, viewport: { width: 1400, height: 900 }, stepMs: StepMs });
const close = quitByPage;

// A new package, its first module's workflow with the palette.
async function newWorkflow() {
  const packages = await page.locator(".nav-package").count();
  // The package commands are on the home page and the package list.
  if (packages > 0) await page.locator(".nav-packages").first().click();
  await page.getByRole("button", { name: "New package" }).first().click();
  await waitUntil(async () => (await page.locator(".nav-package").count()) > packages);
  // The new package is the last one, its module shown below it.
  await page.locator(".nav-modelunit", { hasText: "Unit0" }).last().click();
  await page.locator(".palette .palette-item").first().waitFor();
}

const exact = (text) => new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`);
const node = (caption) => page.locator(".wf-node", { hasText: caption });
const flowNode = (caption) => page.locator(".react-flow__node", { has: page.locator(".wf-node", { hasText: caption }) });
const handle = (n, kind, port) => n.locator(`.react-flow__handle.${kind}[title="${port}"]`);
const paletteItem = (caption) => page.locator(".palette-groups .palette-item").filter({ hasText: exact(caption) });
// Closes the error shown, after reading its first line: "<type>: <message>".
async function takeError() {
  const box = page.locator(".error-box");
  await box.first().waitFor();
  const type = (await box.first().locator(".error-type").first().textContent()) ?? "";
  const message = (await box.first().locator(".error-message").first().textContent()) ?? "";
  await box.first().getByRole("button").click();
  await box.first().waitFor({ state: "detached" });
  return { type, message };
}
// The drawn nodes' ids by caption, and the links as "source>target".
const drawn = () =>
  page.evaluate(() => ({
    nodes: [...document.querySelectorAll(".react-flow__node")].map((n) => ({
      id: n.getAttribute("data-id"),
      caption: n.querySelector(".wf-caption")?.textContent ?? "",
    })),
    links: [...document.querySelectorAll(".react-flow__edge")].map((e) => e.getAttribute("aria-label")),
  }));
const linkEnds = (label) => {
  const m = /^Link from (\S+) (\S+) to (\S+) (\S+)$/.exec(label ?? "");
  return m ? { source: m[1], target: m[3] } : null;
};
// No node selected, no inspector over the canvas.
async function deselect() {
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await page.locator(".inspector").waitFor({ state: "detached" });
}

const timer = setTimeout(() => {
  console.log("webclient_edit_e2e: timed out");
  process.exit(1);
}, TimeoutMs);

let browser;
let session = null;
let workFolder = null;
try {
  browser = await launchChromium(browserPath);
  session = await open(browser, undefined);
  workFolder = session.run.work;
  page = session.page;

  await step("a new package's workflow shows the palette with its quick access", async () => {
    await newWorkflow();
    await page.locator(".quick-access", { hasText: "Quick access" }).waitFor();
    await page.locator(".quick-access .quick-access-group", { hasText: "Favourites" }).waitFor();
  });
  await shoot("palette");

  const search = page.locator(".palette-search input");
  await step('the search "loop" finds Loop and nothing else; "LOOP" finds it too', async () => {
    await search.fill("loop");
    await paletteItem("Loop").waitFor();
    await waitUntil(async () => (await page.locator(".palette-groups .palette-item").allTextContents()).join("|") === "Loop");
    // The quick access steps aside while a search is shown.
    await page.locator(".quick-access").waitFor({ state: "detached" });
    await shoot("palette_search");
    await search.fill("LOOP");
    await waitUntil(async () => (await page.locator(".palette-groups .palette-item").allTextContents()).join("|") === "Loop");
  });

  // The drop: a place on the empty canvas, in page coordinates.
  await step("Loop dragged onto the canvas is added where it is dropped", async () => {
    const pane = await page.locator(".react-flow__pane").boundingBox();
    const at = { x: Math.round(pane.width * 0.55), y: Math.round(pane.height * 0.6) };
    await paletteItem("Loop").dragTo(page.locator(".react-flow__pane"), { targetPosition: at });
    await node("Loop").first().waitFor();
    const box = await flowNode("Loop").first().boundingBox();
    const want = { x: pane.x + at.x, y: pane.y + at.y };
    if (Math.abs(box.x - want.x) > 3 || Math.abs(box.y - want.y) > 3)
      throw new Error(`the node's corner is at ${box.x},${box.y}, dropped at ${want.x},${want.y}`);
    await search.fill("");
    await page.locator(".quick-access").waitFor();
  });

  let runError = null;
  await step("a run of Loop fails, and the console lists its error with the node and the time", async () => {
    await page.getByRole("button", { name: "Run", exact: true }).click();
    runError = await takeError();
    const line = page.locator(".console-panel .console-line.console-error").filter({ has: page.locator(".console-node", { hasText: exact("Loop") }) });
    await line.first().waitFor();
    const text = (await line.first().locator(".console-text").textContent()) ?? "";
    if (text !== runError.message) throw new Error(`the console says ${JSON.stringify(text)}, the run ${JSON.stringify(runError.message)}`);
    const time = (await line.first().locator(".console-time").textContent()) ?? "";
    if (!/^\d\d:\d\d:\d\d$/.test(time)) throw new Error(`the time is ${JSON.stringify(time)}`);
    // The kind's toggle hides the errors, and shows them again.
    const errors = page.locator(".console-panel .console-filter-error");
    await errors.click();
    await line.first().waitFor({ state: "detached" });
    await errors.click();
    await line.first().waitFor();
  });
  await shoot("console", page.locator(".console-panel"));

  await step("a starred Loop is among the favourites and the frequently used kinds", async () => {
    const kind = page.locator(".palette-groups .palette-kind", { has: page.locator(".palette-item", { hasText: exact("Loop") }) }).first();
    await kind.hover();
    await kind.getByRole("button", { name: "Add to favourites" }).click();
    const group = (name) => page.locator(".quick-access .quick-access-group", { has: page.locator(".palette-group", { hasText: exact(name) }) });
    await group("Favourites").locator(".quick-access-item", { hasText: exact("Loop") }).waitFor();
    await group("Frequently used").locator(".quick-access-item", { hasText: exact("Loop") }).waitFor();
  });

  let before = null;
  let pasted = [];
  await step("two linked program nodes are copied and pasted: two new nodes, linked to each other", async () => {
    for (let i = 0; i < 2; ++i) {
      await paletteItem("Program Execution").first().dblclick();
      await node("Program Execution").nth(i).waitFor();
    }
    await deselect();
    await page.locator(".react-flow__controls-fitview").click();
    await page.waitForTimeout(300);
    const first = node("Program Execution").nth(0);
    const second = node("Program Execution").nth(1);
    await handle(first, "source", "Variables").dragTo(handle(second, "target", "Variables"));
    await waitUntil(async () => (await page.locator(".react-flow__edge").count()) === 1);
    before = await drawn();
    await first.click();
    await second.click({ modifiers: ["Control"] });
    await waitUntil(async () => (await page.locator(".react-flow__node.selected").count()) === 2);
    await page.keyboard.press("Control+c");
    // Paste where the pointer is, on an empty part of the canvas.
    const pane = await page.locator(".react-flow__pane").boundingBox();
    await page.mouse.move(pane.x + pane.width * 0.2, pane.y + pane.height * 0.8);
    await page.keyboard.press("Control+v");
    await waitUntil(async () => (await node("Program Execution").count()) === 4);
    await waitUntil(async () => (await page.locator(".react-flow__edge").count()) === 2);
    const after = await drawn();
    const old = new Set(before.nodes.map((n) => n.id));
    pasted = after.nodes.filter((n) => !old.has(n.id));
    if (pasted.length !== 2 || pasted.some((n) => n.caption === "" || !n.caption.startsWith("Program Execution")))
      throw new Error(`pasted: ${JSON.stringify(pasted)}`);
    const newLinks = after.links.filter((l) => !before.links.includes(l)).map(linkEnds);
    const ids = new Set(pasted.map((n) => n.id));
    if (newLinks.length !== 1 || !ids.has(newLinks[0]?.source) || !ids.has(newLinks[0]?.target))
      throw new Error(`the new link: ${JSON.stringify(newLinks)}`);
    // The copies are the ones selected.
    const selectedIds = () =>
      page.evaluate(() => [...document.querySelectorAll(".react-flow__node.selected")].map((n) => n.getAttribute("data-id")).sort());
    const want = [...ids].sort();
    await waitUntil(async () => JSON.stringify(await selectedIds()) === JSON.stringify(want));
  });
  await shoot("pasted");

  await step("Ctrl+Z takes the paste back (both copies and their link), Ctrl+Y makes it again", async () => {
    await page.keyboard.press("Control+z");
    await waitUntil(async () => (await node("Program Execution").count()) === 2);
    await waitUntil(async () => (await page.locator(".react-flow__edge").count()) === 1);
    const undone = await drawn();
    if (JSON.stringify(undone.nodes.map((n) => n.id).sort()) !== JSON.stringify(before.nodes.map((n) => n.id).sort()))
      throw new Error(`after the undo: ${JSON.stringify(undone)}`);
    await page.keyboard.press("Control+y");
    await waitUntil(async () => (await node("Program Execution").count()) === 4);
    await waitUntil(async () => (await page.locator(".react-flow__edge").count()) === 2);
    const redone = await drawn();
    const old = new Set(before.nodes.map((n) => n.id));
    const back = redone.nodes.filter((n) => !old.has(n.id));
    const ids = new Set(back.map((n) => n.id));
    const newLinks = redone.links.filter((l) => !before.links.includes(l)).map(linkEnds);
    if (back.length !== 2 || newLinks.length !== 1 || !ids.has(newLinks[0]?.source) || !ids.has(newLinks[0]?.target))
      throw new Error(`after the redo: ${JSON.stringify(redone)}`);
  });

  await step("Delete of a node goes through the server, and Ctrl+Z brings it back", async () => {
    await deselect();
    const count = await node("Program Execution").count();
    await node("Program Execution").nth(count - 1).click();
    await page.keyboard.press("Delete");
    await waitUntil(async () => (await node("Program Execution").count()) === count - 1);
    await page.keyboard.press("Control+z");
    await waitUntil(async () => (await node("Program Execution").count()) === count);
  });

  await step("the navigation tree lists the workflow's nodes again after one is deleted and after one is renamed on the canvas", async () => {
    // The workflow's nodes shown in the tree: the module and its workflow opened (their carets).
    const unit = page.locator(".nav-modelunit", { hasText: "Unit0" }).last();
    const caretOf = (n) => n.locator("xpath=ancestor::div[contains(@class,'bp6-tree-node-content')][1]").locator(".bp6-tree-node-caret-closed");
    const flow = page.locator(".nav-workflow").last();
    await waitUntil(async () => {
      if ((await flow.count()) === 0) await caretOf(unit).first().click().catch(() => undefined);
      else if ((await caretOf(flow).count()) > 0) await caretOf(flow).first().click().catch(() => undefined);
      return (await page.locator(".nav-modelnode").count()) > 0;
    });
    const listed = async () => (await page.locator(".nav-modelnode").allTextContents()).map((t) => t.trim()).sort();
    const drawnCaptions = async () => (await drawn()).nodes.map((n) => n.caption).sort();
    const sameAsCanvas = async (what) =>
      waitUntil(async () => JSON.stringify(await listed()) === JSON.stringify(await drawnCaptions())).catch(async () => {
        throw new Error(`${what}: the tree lists ${JSON.stringify(await listed())}, the canvas shows ${JSON.stringify(await drawnCaptions())}`);
      });
    await sameAsCanvas("before the edits");
    // Deleted on the canvas, the node leaves the tree (no click in the tree in between).
    await deselect();
    const count = await node("Program Execution").count();
    const gone = (await drawn()).nodes.filter((n) => n.caption.startsWith("Program Execution")).pop();
    await flowNode(gone.caption).last().click();
    await page.keyboard.press("Delete");
    await waitUntil(async () => (await node("Program Execution").count()) === count - 1);
    await sameAsCanvas("after the delete");
    // Renamed on the canvas (F2), the tree shows the new caption.
    await deselect();
    await node("Loop").first().click();
    await page.keyboard.press("F2");
    await page.locator(".rename-node").getByRole("textbox").fill("Renamed Loop");
    await page.locator(".rename-node").getByRole("button", { name: "OK", exact: true }).click();
    await node("Renamed Loop").first().waitFor();
    await waitUntil(async () => (await listed()).includes("Renamed Loop")).catch(async () => {
      throw new Error(`after the rename the tree lists ${JSON.stringify(await listed())}`);
    });
    await sameAsCanvas("after the rename");
  });

  // The current package closed from the Package menu.
  const closeFromMenu = async () => {
    await page.locator(".main-menu .main-menu-package").click();
    await page.locator(".menu-package").getByRole("menuitem", { name: /^Close package/ }).click();
    await page.locator(".menu-package").waitFor({ state: "detached" });
  };

  await step("the progress form of a slow run shows its percent and processes, and its cancel ends the run", async () => {
    // A package of its own: nothing else to run.
    await newWorkflow();
    await paletteItem("Test Table").first().dblclick();
    await node("Test Table").first().waitFor();
    await node("Test Table").first().click();
    const field = page.locator(".inspector tr", { has: page.locator("th", { hasText: "Row delay (ms)" }) }).locator("input");
    await field.fill("20");
    await field.blur();
    await page.waitForTimeout(300);
    await page.getByRole("button", { name: "Run", exact: true }).click();
    const progress = page.getByRole("dialog", { name: "Run" });
    await progress.waitFor();
    await progress.locator(".progress-processes li").first().waitFor();
    await progress.locator(".progress-percent").waitFor();
    await page.waitForTimeout(600);
    await shoot("progress", progress);
    // Closing the running package asks before it stops the run; kept open, the run goes on.
    const asked = page.locator(".package-close-unsaved");
    await closeFromMenu();
    await asked.waitFor();
    const question = (await asked.textContent()) ?? "";
    if (!/is running and has unsaved changes\. Stop its run, close it and drop the changes\?/.test(question)) throw new Error(`asked: ${question}`);
    await asked.getByRole("button", { name: "Stop and close" }).waitFor();
    await asked.getByRole("button", { name: "Keep open" }).click();
    await asked.waitFor({ state: "detached" });
    if ((await progress.count()) === 0) throw new Error("the run ended when the package was kept open");
    await progress.getByRole("button", { name: "Cancel" }).click();
    await progress.waitFor({ state: "detached" });
    await page.locator(".wf-node.state-cancelled", { hasText: "Test Table" }).waitFor();
  });

  const packageCount = () => page.locator(".nav-package").count();
  await step("a run on a canvas not shown asks too; Stop and close ends the run, and the package leaves the tree with its tabs", async () => {
    const before = await packageCount();
    // The slow table copied from the package shown into a new one (a paste counts no use of
    // the kind in the quick access).
    await deselect();
    await node("Test Table").first().click();
    await page.keyboard.press("Control+c");
    await newWorkflow();
    const pane = await page.locator(".react-flow__pane").boundingBox();
    await page.mouse.move(pane.x + pane.width * 0.3, pane.y + pane.height * 0.3);
    await page.keyboard.press("Control+v");
    await node("Test Table").first().waitFor();
    await deselect();
    await node("Test Table").first().click();
    const field = page.locator(".inspector tr", { has: page.locator("th", { hasText: "Row delay (ms)" }) }).locator("input");
    await field.fill("20");
    await field.blur();
    await page.waitForTimeout(300);
    // Saved: the question is of the run alone.
    await saveAs(join(workFolder, "running.tvp"));
    const caption = ((await page.locator(".nav-package").last().textContent()) ?? "").trim();
    const unit = page.locator(".nav-modelunit", { hasText: "Unit0" }).last();
    await unit.click();
    await page.getByRole("button", { name: "Run", exact: true }).click();
    await page.getByRole("dialog", { name: "Run" }).waitFor();
    // The module's connections shown instead: their canvas runs nothing, the module's workflow does.
    const connections = unit.locator("xpath=ancestor::li[1]").locator(".nav-connections").first();
    await waitUntil(async () => {
      if ((await connections.count()) > 0) return true;
      const caret = unit.locator("xpath=ancestor::div[contains(@class,'bp6-tree-node-content')][1]").locator(".bp6-tree-node-caret-closed");
      if ((await caret.count()) > 0) await caret.first().click().catch(() => undefined);
      return false;
    });
    await connections.click();
    await page.locator(".dv-tab", { hasText: "Connections" }).first().waitFor();
    const asked = page.locator(".package-close-unsaved");
    await closeFromMenu();
    await asked.waitFor();
    const question = ((await asked.textContent()) ?? "").trim();
    if (!question.includes(`The package "${caption}" is running. Stop its run and close it?`)) throw new Error(`asked: ${question}`);
    await asked.getByRole("button", { name: "Stop and close" }).click();
    await asked.waitFor({ state: "detached" });
    // Closed once its run has stopped: the package leaves the tree, its tabs go, the run's form too.
    await waitUntil(async () => (await packageCount()) === before, TimeoutMs / 2);
    await waitUntil(async () => (await page.locator(".dv-tab", { hasText: caption }).count()) === 0);
    await waitUntil(async () => (await page.getByRole("dialog", { name: "Run" }).count()) === 0);
    if ((await page.locator(".error-box").count()) > 0) throw new Error(`after Stop and close: ${await page.locator(".error-box").first().textContent()}`);
    // The package the slow run was cancelled in is shown again for the steps that close it.
    await page.locator(".nav-modelunit", { hasText: "Unit0" }).last().click();
    await node("Test Table").first().waitFor();
  });

  const closedFile = join(workFolder, "closed.tvp");
  let closedCaption = "";
  await step("closing a changed package asks first; kept open, it is saved and closed: it leaves the tree with its tabs", async () => {
    const before = await packageCount();
    closedCaption = ((await page.locator(".nav-package").last().textContent()) ?? "").trim();
    const unsaved = page.locator(".package-close-unsaved");
    await closeFromMenu();
    await unsaved.waitFor();
    if (!((await unsaved.textContent()) ?? "").includes(`The package "${closedCaption}" has unsaved changes.`)) throw new Error(`asked: ${await unsaved.textContent()}`);
    await unsaved.getByRole("button", { name: "Keep open" }).click();
    await unsaved.waitFor({ state: "detached" });
    if ((await packageCount()) !== before) throw new Error("the package kept open left the tree");
    await saveAs(closedFile);
    await page.locator(".nav-modelunit", { hasText: "Unit0" }).last().click();
    const tabs = page.locator(".dv-tab", { hasText: closedCaption });
    await waitUntil(async () => (await tabs.count()) >= 2);
    // Saved, it closes without a question.
    await closeFromMenu();
    await waitUntil(async () => (await packageCount()) === before - 1);
    if ((await unsaved.count()) !== 0) throw new Error("a saved package asked before closing");
    await waitUntil(async () => (await tabs.count()) === 0);
    await page.locator(".home-view").waitFor();
  });
  await step("the closed package opens again from the home page's recent packages", async () => {
    const before = await packageCount();
    await page.locator(".home-view .recent-packages li", { hasText: "closed.tvp" }).locator(".home-package").click();
    await waitUntil(async () => (await packageCount()) === before + 1);
    // Opened from its file, it takes the file's name.
    await page.locator(".dv-tab", { hasText: exact("closed") }).first().waitFor();
    // Changed again, its changes are dropped when the user says so.
    await page.locator(".nav-modelunit", { hasText: "Unit0" }).last().click();
    await node("Test Table").first().click();
    const field = page.locator(".inspector tr", { has: page.locator("th", { hasText: "Row delay (ms)" }) }).locator("input");
    // The inspector fills its fields after the node is chosen: wait for the value, then name it if it never comes.
    await waitUntil(async () => (await field.inputValue()) === "20", 10000).catch(async () => {
      throw new Error(`the saved row delay: ${await field.inputValue()}`);
    });
    await field.fill("30");
    await field.blur();
    await page.waitForTimeout(300);
    await closeFromMenu();
    const unsaved = page.locator(".package-close-unsaved");
    await unsaved.getByRole("button", { name: "Close without saving" }).click();
    await waitUntil(async () => (await packageCount()) === before);
  });
  await step("opened again after its changes were dropped, the package is read afresh: its saved settings, not the dropped ones", async () => {
    const before = await packageCount();
    await page.locator(".home-view .recent-packages li", { hasText: "closed.tvp" }).locator(".home-package").click();
    await waitUntil(async () => (await packageCount()) === before + 1);
    await page.locator(".nav-modelunit", { hasText: "Unit0" }).last().click();
    await node("Test Table").first().click();
    const field = page.locator(".inspector tr", { has: page.locator("th", { hasText: "Row delay (ms)" }) }).locator("input");
    await waitUntil(async () => (await field.inputValue()) === "20").catch(async () => {
      throw new Error(`the row delay of the package opened again: ${await field.inputValue()}`);
    });
    await closeFromMenu();
    await waitUntil(async () => (await packageCount()) === before);
  });

  await check(session.outside.length === 0, `no request leaves the origin (${session.outside.join(", ")})`);
  await check(session.errors.length === 0, `no page errors (${session.errors.join("; ")})`);
  const code = await close(session);
  await check(code === 0, `Window.Close() ends the program with exit code 0 (${code})`);

  // The same work folder again: the user's settings came back from the host.
  session = await open(browser, workFolder);
  page = session.page;
  await step("after a restart on the same work folder the quick access still lists Loop", async () => {
    await newWorkflow();
    const group = (name) => page.locator(".quick-access .quick-access-group", { has: page.locator(".palette-group", { hasText: exact(name) }) });
    await group("Favourites").locator(".quick-access-item", { hasText: exact("Loop") }).waitFor();
    await group("Frequently used").locator(".quick-access-item", { hasText: exact("Loop") }).waitFor();
    await group("Frequently used").locator(".quick-access-item", { hasText: exact("Program Execution") }).waitFor();
    // Loop was added once, the program kind twice and the table once: the program kind first.
    const frequent = await group("Frequently used").locator(".quick-access-item").allTextContents();
    if (frequent[0] !== "Program Execution") throw new Error(`frequently used: ${frequent.join(", ")}`);
  });
  await check(session.errors.length === 0, `no page errors after the restart (${session.errors.join("; ")})`);
  const again = await close(session);
  await check(again === 0, `the restarted program ends with exit code 0 (${again})`);
  session = null;
} catch (e) {
  await check(false, `the run: ${e?.stack ?? e}`);
} finally {
  clearTimeout(timer);
  if (browser) await browser.close();
  if (session && session.run.child.exitCode === null && session.run.child.signalCode === null) {
    session.run.child.kill("SIGTERM");
    await session.run.exited;
  }
  if (workFolder) rmSync(workFolder, { recursive: true, force: true });
}

checks.end();
