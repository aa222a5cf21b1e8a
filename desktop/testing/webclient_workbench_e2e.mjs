// End to end of the workbench, headless: the program's test build (`tavrelo_test_program
// --no-window`) on a fresh work folder, Debian's Chromium driven by playwright-core. In a new
// package:
//   each panel's tab shows the icon of what it shows (the module's, the home page's, a tool
//   panel's); the palette's search "loop" finds Loop, which is added; its editor opens by a double-click
//   and the iteration count set there is the node's; a count the server refuses keeps the
//   server's text under the field; a run shows its line in the console with the node's name
//   and time; two linked nodes copied and pasted from the Edit menu come back linked, the
//   toolbar's Undo takes both back and Redo brings them again; a copied node deleted leaves
//   Paste disabled (Undo brings it back); a caption wider than its node
//   is cut short with an ellipsis, a short one is whole; the package saved and opened in a new
//   page has the count set; its workflow, one node dragged far from the others, shown whole at a
//   zoom too small for the ports (and so opened again): none drawn, nor the nodes' icons, the
//   links as they were; zoomed in, the node selected before stays selected, the icons are drawn
//   and every node is laid out as it was, the links end at their ports and a link is made from
//   them;
//   the administration's parts listed in its view with a filter ("SESS" keeps Sessions, a
//   text found nowhere says so, the part clicked opens);
//   the console floated and dragged into the corner of the large window, where most of it
//   leaves the window, comes back whole within the dock after a restart at 1280x800;
//   at 1280x800 and at 1920x1080 (a screenshot of each is kept in
//   build/test/webclient_workbench_e2e/) no two controls of the page (buttons, fields, tabs,
//   the tree's and the palette's items, the canvas's nodes) overlap;
//   with a session lock time-out (a program of its own on a work folder whose Settings.cfg
//   sets it), the lock form covers the whole page once the session is locked, and its Unlock
//   lifts it.
//
//   node desktop/testing/webclient_workbench_e2e.mjs [program]
//
// Skipped (exit 0, a line "skipped: ...") without the program, the browser or the web
// client's node_modules. A failed step leaves a screenshot in build/test/webclient_workbench_e2e/.
import { existsSync, mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { e2eChecks, findTools, finish, firstLine, launchChromium, root, startProgram, StartPrefix, testProgram } from "./browser_harness.mjs";

const screens = join(root, "build", "test", "webclient_workbench_e2e");
const TimeoutMs = 180000;
const StepMs = 20000;

let page = null;
const checks = e2eChecks("webclient_workbench_e2e", { page: () => page, stepMs: StepMs });
const { skip, check, step, waitUntil } = checks;

const program = process.argv[2] ?? process.env.TAVRELO_TEST_PROGRAM ?? testProgram;
const browserPath = findTools(program, { missing: skip });

const exact = (text) => new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`);

// The controls of the page that overlap: pairs of boxes (as far as they are visible, clipped
// by their scrolling or clipping ancestors) that intersect by more than a pixel each way, one
// not inside the other. Hidden and transparent ones do not count.
function overlappingControls() {
  return page.evaluate(() => {
    const selector = [
      "button",
      "input:not([type=hidden])",
      "select",
      "textarea",
      "[role=tab]",
      ".dv-tab",
      ".bp6-tree-node-content",
      ".palette-item",
      ".react-flow__node",
    ].join(",");
    const visibleBox = (el) => {
      let r = el.getBoundingClientRect();
      let box = { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
      for (let p = el.parentElement; p; p = p.parentElement) {
        const s = getComputedStyle(p);
        if (s.overflowX !== "visible" || s.overflowY !== "visible") {
          r = p.getBoundingClientRect();
          box = { left: Math.max(box.left, r.left), top: Math.max(box.top, r.top), right: Math.min(box.right, r.right), bottom: Math.min(box.bottom, r.bottom) };
        }
      }
      box.left = Math.max(box.left, 0);
      box.top = Math.max(box.top, 0);
      box.right = Math.min(box.right, window.innerWidth);
      box.bottom = Math.min(box.bottom, window.innerHeight);
      return box.right - box.left > 1 && box.bottom - box.top > 1 ? box : null;
    };
    const shown = (el) => {
      for (let e = el; e; e = e.parentElement) {
        const s = getComputedStyle(e);
        if (s.visibility === "hidden" || s.display === "none" || Number(s.opacity) === 0) return false;
      }
      return true;
    };
    const controls = [];
    for (const el of document.querySelectorAll(selector)) {
      if (!shown(el)) continue;
      const box = visibleBox(el);
      if (box) controls.push({ el, box });
    }
    const name = (el) =>
      `${el.tagName.toLowerCase()}${el.className && typeof el.className === "string" ? "." + el.className.trim().split(/\s+/).slice(0, 2).join(".") : ""}` +
      `"${(el.getAttribute("aria-label") ?? el.textContent ?? "").trim().slice(0, 30)}"`;
    const found = [];
    for (let i = 0; i < controls.length; ++i)
      for (let j = i + 1; j < controls.length; ++j) {
        const a = controls[i];
        const b = controls[j];
        if (a.el.contains(b.el) || b.el.contains(a.el)) continue;
        const w = Math.min(a.box.right, b.box.right) - Math.max(a.box.left, b.box.left);
        const h = Math.min(a.box.bottom, b.box.bottom) - Math.max(a.box.top, b.box.top);
        if (w > 1 && h > 1) found.push(`${name(a.el)} and ${name(b.el)}`);
      }
    return { count: controls.length, found };
  });
}

async function open(browser, work, viewport) {
  const run = startProgram(program, "webclient_workbench_e2e", "inherit", work);
  const first = await firstLine(run.child);
  if (!first.startsWith(StartPrefix)) throw new Error(`no start address: ${JSON.stringify(first)}`);
  const address = first.slice(StartPrefix.length);
  const context = await browser.newContext({ viewport });
  const p = await context.newPage();
  p.setDefaultTimeout(StepMs);
  const errors = [];
  p.on("pageerror", (e) => {
    errors.push(e.message);
    console.log(`page error: ${e.stack ?? e.message}`);
  });
  await p.goto(address);
  return { run, context, page: p, address, errors };
}

const timer = setTimeout(() => {
  console.log("webclient_workbench_e2e: timed out");
  process.exit(1);
}, TimeoutMs);

let browser;
let session = null;
try {
  browser = await launchChromium(browserPath);
  session = await open(browser, undefined, { width: 1280, height: 800 });
  page = session.page;
  const node = (caption) => page.locator(".wf-node", { hasText: caption });
  const paletteItem = (caption) => page.locator(".palette-groups .palette-item").filter({ hasText: exact(caption) });
  const form = page.locator(".wizard-form");
  const rowIn = (where, caption) => where.locator("tr", { has: page.locator("th", { hasText: caption instanceof RegExp ? caption : exact(caption) }) });
  const inspector = page.locator(".inspector");
  const errorBox = page.locator(".error-box");
  // The loop's setting, by its caption (the metadata's, else its name).
  const IterationCount = /^Количество итераций$/;

  await step('a new package; the palette\'s search "loop" finds Loop, which is added', async () => {
    await page.getByRole("button", { name: "New package" }).first().click();
    await page.locator(".nav-modelunit", { hasText: "Unit0" }).first().click();
    const search = page.locator(".palette-search input");
    await search.fill("loop");
    await waitUntil(async () => (await page.locator(".palette-groups .palette-item").allTextContents()).join("|") === "Loop");
    await paletteItem("Loop").dblclick();
    await node("Loop").first().waitFor();
    await search.fill("");
  });

  await step("each panel's tab shows the icon of what it shows: the module's, the home page's, a tool panel's", async () => {
    // The icon the tab of the given title draws before it (Blueprint's icon class), or null.
    const tabIcon = (title) =>
      page.locator(".dv-tab", { hasText: exact(title) }).first().evaluate((tab) => {
        const icon = tab.querySelector(".panel-tab-icon");
        return icon ? ([...icon.classList].find((c) => c.startsWith("bp6-icon-")) ?? "") : null;
      });
    const module = (await page.locator(".dv-tab .dv-default-tab-content").allTextContents()).find((t) => t.endsWith(": Unit0"));
    if (!module) throw new Error("no tab of the module");
    await waitUntil(async () => (await tabIcon(module)) === "bp6-icon-application");
    for (const [title, icon] of [
      ["Home", "bp6-icon-home"],
      ["Navigation", "bp6-icon-diagram-tree"],
      ["Inspector", "bp6-icon-properties"],
    ]) {
      const shown = await tabIcon(title);
      if (shown !== icon) throw new Error(`the tab ${title} shows ${JSON.stringify(shown)}, not ${icon}`);
    }
  });

  await step("the Loop's editor opens by a double-click, and the iteration count set there is the node's", async () => {
    await node("Loop").first().dblclick();
    await form.waitFor();
    // The loop's own editor: the count is on its "Iterations" step, Finish on its last.
    const activeStep = async () => ((await form.locator(".bp6-dialog-step-container.bp6-active .bp6-dialog-step-title").first().textContent()) ?? "").trim();
    const next = form.getByRole("button", { name: "Next", exact: true });
    const finish = form.getByRole("button", { name: "Finish", exact: true });
    await next.waitFor();
    for (let i = 0; i < 10 && (await activeStep()) !== "Iterations"; ++i) await next.click();
    const row = rowIn(form, IterationCount);
    await row.waitFor();
    const field = row.locator("input").first();
    // The grid shows the server's value before the field is typed into.
    await waitUntil(async () => (await field.inputValue()) === "10");
    await field.fill("3");
    await field.blur();
    for (let i = 0; i < 10 && (await finish.count()) === 0; ++i) await next.click();
    await finish.click();
    await form.waitFor({ state: "detached" });
    await node("Loop").first().click();
    await waitUntil(async () => (await rowIn(inspector, IterationCount).locator("input").first().inputValue()) === "3");
  });

  await step("a count the server refuses keeps the server's text under the field", async () => {
    const field = rowIn(inspector, IterationCount).locator("input").first();
    await field.fill("-1");
    await field.blur();
    await rowIn(inspector, IterationCount).locator(".inspector-error", { hasText: "Iteration count cannot be negative" }).waitFor();
    await waitUntil(async () => (await field.inputValue()) === "3");
  });

  await step("a run shows its line in the console with the node's name and time", async () => {
    await page.getByRole("button", { name: "Run", exact: true }).click();
    // A failed run also shows its error.
    await waitUntil(async () => (await page.locator(".console-panel .console-line").count()) > 0 || (await errorBox.count()) > 0);
    // The run's outcome (its error box too) is shown before Run is enabled again: the console's
    // line may come first.
    await waitUntil(() => page.getByRole("button", { name: "Run", exact: true }).isEnabled());
    if ((await errorBox.count()) > 0) await errorBox.first().getByRole("button").click();
    const line = page.locator(".console-panel .console-line").filter({ has: page.locator(".console-node", { hasText: exact("Loop") }) });
    await line.first().waitFor();
    const time = (await line.first().locator(".console-time").textContent()) ?? "";
    if (!/^\d\d:\d\d:\d\d$/.test(time)) throw new Error(`the time is ${JSON.stringify(time)}`);
  });

  await step("two linked nodes copied and pasted from the Edit menu come back linked; Undo takes both back, Redo brings them", async () => {
    const edges = () => page.locator(".react-flow__edge").count();
    for (let i = 0; i < 2; ++i) {
      await paletteItem("Program Execution").first().dblclick();
      await node("Program Execution").nth(i).waitFor();
    }
    await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
    await page.locator(".react-flow__controls-fitview").click();
    await page.waitForTimeout(300);
    const first = node("Program Execution").nth(0);
    const second = node("Program Execution").nth(1);
    const handle = (n, kind, port) => n.locator(`.react-flow__handle.${kind}[title="${port}"]`);
    await handle(first, "source", "Variables").dragTo(handle(second, "target", "Variables"));
    await waitUntil(async () => (await edges()) === 1);
    await first.click();
    await second.click({ modifiers: ["Control"] });
    await waitUntil(async () => (await page.locator(".react-flow__node.selected").count()) === 2);
    const menu = async (name) => {
      await page.locator(".main-menu .main-menu-edit").click();
      await page.locator(".menu-edit").getByRole("menuitem", { name: new RegExp(`^${name}`) }).click();
      await page.locator(".menu-edit").waitFor({ state: "detached" });
    };
    await menu("Copy");
    await menu("Paste");
    await waitUntil(async () => (await node("Program Execution").count()) === 4);
    await waitUntil(async () => (await edges()) === 2);
    await page.locator(".main-toolbar").getByRole("button", { name: "Undo", exact: true }).click();
    await waitUntil(async () => (await node("Program Execution").count()) === 2);
    await waitUntil(async () => (await edges()) === 1);
    await page.locator(".main-toolbar").getByRole("button", { name: "Redo", exact: true }).click();
    await waitUntil(async () => (await node("Program Execution").count()) === 4);
    await waitUntil(async () => (await edges()) === 2);
  });

  await step("a copied node deleted leaves nothing to paste: Paste is disabled", async () => {
    await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
    await waitUntil(async () => (await page.locator(".react-flow__node.selected").count()) === 0);
    await node("Program Execution").nth(3).click();
    await waitUntil(async () => (await page.locator(".react-flow__node.selected").count()) === 1);
    const pasteItem = () => page.locator(".menu-edit").getByRole("menuitem", { name: /^Paste/ });
    const pasteDisabled = async () => {
      await page.locator(".main-menu .main-menu-edit").click();
      await pasteItem().waitFor();
      const disabled = ((await pasteItem().getAttribute("class")) ?? "").includes("bp6-disabled");
      // The menu bar's Edit again closes the menu.
      await page.locator(".main-menu .main-menu-edit").click();
      await page.locator(".menu-edit").waitFor({ state: "detached" });
      return disabled;
    };
    await page.locator(".main-menu .main-menu-edit").click();
    await page.locator(".menu-edit").getByRole("menuitem", { name: /^Copy/ }).click();
    await page.locator(".menu-edit").waitFor({ state: "detached" });
    if (await pasteDisabled()) throw new Error("Paste is disabled after a copy");
    await node("Program Execution").nth(3).click();
    await page.keyboard.press("Delete");
    await waitUntil(async () => (await node("Program Execution").count()) === 3);
    await waitUntil(async () => await pasteDisabled());
    // Undo brings the node and its link back for the steps that follow.
    await page.locator(".main-toolbar").getByRole("button", { name: "Undo", exact: true }).click();
    await waitUntil(async () => (await node("Program Execution").count()) === 4);
    await waitUntil(async () => (await page.locator(".react-flow__edge").count()) === 2);
  });

  for (const viewport of [
    { width: 1280, height: 800 },
    { width: 1920, height: 1080 },
  ])
    await step(`at ${viewport.width}x${viewport.height} no two controls overlap`, async () => {
      await page.setViewportSize(viewport);
      await node("Loop").first().click();
      await rowIn(inspector, IterationCount).waitFor();
      await page.waitForTimeout(500);
      mkdirSync(screens, { recursive: true });
      await page.screenshot({ path: join(screens, `workbench-${viewport.width}x${viewport.height}.png`) });
      const { count, found } = await overlappingControls();
      if (count < 20) throw new Error(`only ${count} controls are shown`);
      if (found.length > 0) throw new Error(`${found.length} overlap: ${found.slice(0, 8).join("; ")}`);
    });

  await step("the canvas pans and zooms as one layer, which goes when the move ends (nodes drawn afresh, never blurred)", async () => {
    const willChange = () => page.locator(".canvas .react-flow__viewport").evaluate((e) => getComputedStyle(e).willChange);
    const box = await page.locator(".canvas .react-flow__pane").boundingBox();
    if (!box) throw new Error("the canvas's pane is not shown");
    if ((await willChange()) !== "auto") throw new Error(`before a move: ${await willChange()}`);
    await page.mouse.move(box.x + 12, box.y + 12);
    await page.mouse.down();
    for (let i = 1; i <= 5; ++i) await page.mouse.move(box.x + 12 + 8 * i, box.y + 12 + 4 * i);
    await waitUntil(async () => (await willChange()) === "transform");
    await page.mouse.up();
    await waitUntil(async () => (await willChange()) === "auto");
    await page.locator(".react-flow__controls-zoomin").click();
    await waitUntil(async () => (await willChange()) === "auto");
  });

  await step("a caption wider than its node is cut short with an ellipsis before the light; a short one is whole", async () => {
    const rename = async (from, to) => {
      await node(from).first().click();
      await page.getByRole("button", { name: "Rename", exact: true }).click();
      await page.locator(".rename-node").getByRole("textbox").fill(to);
      await page.locator(".rename-node").getByRole("button", { name: "OK", exact: true }).click();
      await node(to).first().waitFor();
    };
    // Whether the caption of the node with the caption given is cut short (its style) and
    // whether its text is wider than its box.
    const caption = (text) =>
      node(text)
        .first()
        .evaluate((n) => {
          const c = n.querySelector(".wf-caption");
          const style = getComputedStyle(c);
          return { clipped: style.overflow === "hidden" && style.textOverflow === "ellipsis", overflows: c.scrollWidth > c.clientWidth };
        });
    const long = "Loop over every row of the customers of the northern region's stores";
    await rename("Loop", long);
    const cut = await caption(long);
    if (!cut.clipped || !cut.overflows) throw new Error(`the long caption: ${JSON.stringify(cut)}`);
    await rename(long, "Loop");
    // "Loop" is also in the long caption: the node is the short one once the long one is gone.
    await node(long).first().waitFor({ state: "detached" });
    let whole;
    const shown = async () => {
      whole = await caption("Loop");
      return !whole.clipped && !whole.overflows;
    };
    if (!(await waitUntil(shown).then(() => true, () => false))) throw new Error(`the short caption: ${JSON.stringify(whole)}`);
  });

  const file = join(session.run.work, "workbench.tvp");
  // The package saved as the file named (the save dialog answers its name) and opened from its
  // address in a fresh load (a change of the hash alone would have the old page open it too,
  // while the reload ends that page's session).
  const saveAndOpen = async (name) => {
    await page.evaluate((n) => {
      external.Dialogs.SaveDialogAsync = async () => n;
    }, name);
    await page.locator(".nav-package").first().click();
    await page.getByRole("button", { name: "Save as…" }).first().click();
    await waitUntil(async () => existsSync(name));
    await page.goto("about:blank");
    await page.goto(`${new URL(session.address).origin}/index.html#packages/${encodeURI(name)}/%F0%9F%AF%B1/workflow`);
    await node("Loop").first().waitFor();
  };
  await step("the package saved and opened in a new page has the count set", async () => {
    await saveAndOpen(file);
    await node("Loop").first().click();
    await waitUntil(async () => (await rowIn(inspector, IterationCount).locator("input").first().inputValue()) === "3");
    if ((await node("Program Execution").count()) !== 4) throw new Error("the pasted nodes are not in the package");
  });

  await step("a workflow shown whole at a zoom too small for its ports draws none, its links end where they are; zoomed in, the selection stays and a link is made", async () => {
    const pane = page.locator(".canvas .react-flow__pane");
    const zoom = () => page.locator(".canvas .react-flow__viewport").evaluate((e) => new DOMMatrixReadOnly(getComputedStyle(e).transform).a);
    const ports = () => page.locator(".canvas .react-flow__node .react-flow__handle").count();
    const edges = () => page.locator(".react-flow__edge").count();
    // The links' paths (in the canvas's coordinates, whatever the zoom).
    const paths = () => page.locator(".react-flow__edge-path").evaluateAll((ps) => ps.map((p) => p.getAttribute("d")).sort());
    const box = await pane.boundingBox();
    if (!box) throw new Error("the canvas's pane is not shown");
    // Loop taken far to the right of the others: the view zoomed out as far as it goes, the node
    // dragged across the canvas; then the view fitted to the workflow.
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    for (let i = 0; i < 4; ++i) await page.mouse.wheel(0, 1000);
    await waitUntil(async () => (await zoom()) < 0.06);
    const loop = await node("Loop").first().boundingBox();
    await page.mouse.move(loop.x + loop.width / 2, loop.y + loop.height / 2);
    await page.mouse.down();
    await page.mouse.move(loop.x + loop.width / 2 + box.width * 0.4, loop.y + loop.height / 2, { steps: 10 });
    await page.mouse.up();
    await page.locator(".react-flow__controls-fitview").click();
    await waitUntil(async () => (await node("Loop").first().boundingBox()).x > box.x + box.width / 2);
    await waitUntil(async () => (await ports()) === 0);
    if ((await edges()) !== 2) throw new Error(`${await edges()} links are drawn once the ports are not`);
    // Saved and opened afresh: shown whole from the first drawing.
    await saveAndOpen(join(session.run.work, "wide.tvp"));
    await waitUntil(async () => (await edges()) === 2);
    // The canvas has measured its nodes meanwhile: the links stay.
    await page.waitForTimeout(1000);
    const fitted = await zoom();
    if (fitted >= 0.3) throw new Error(`the workflow is fitted at a zoom of ${fitted}`);
    if ((await ports()) !== 0) throw new Error(`${await ports()} ports are drawn at a zoom of ${fitted}`);
    if ((await edges()) !== 2) throw new Error(`${await edges()} links are drawn at a zoom of ${fitted}`);
    const far = await paths();
    // Each node's box and its caption's and light's places in it (the layout's pixels, whatever
    // the zoom): drawn without its icon at this zoom, a node keeps the size it was measured at.
    const layout = () =>
      page.locator(".canvas .react-flow__node .wf-node").evaluateAll((ns) =>
        ns.map((n) => [n.closest(".react-flow__node").dataset.id, n.offsetWidth, n.offsetHeight, ...[".wf-caption", ".wf-light"].flatMap((s) => [n.querySelector(s).offsetLeft, n.querySelector(s).offsetTop])].join(",")).sort(),
      );
    const icons = () => page.locator(".canvas .react-flow__node .wf-icon").count();
    if ((await icons()) !== 0) throw new Error(`${await icons()} icons are drawn at a zoom of ${fitted}`);
    const farLayout = await layout();
    // A node selected at that zoom.
    const chosen = node("Program Execution").nth(1);
    await chosen.click();
    const chosenId = await chosen.evaluate((e) => e.closest(".react-flow__node").dataset.id);
    await waitUntil(async () => (await page.locator(".react-flow__node.selected").count()) === 1);
    // The program nodes' middle moved to the canvas's (a drag of the pane's empty bottom), then
    // zoomed in on (the wheel there) until their ports are drawn.
    const programs = () =>
      page.locator(".react-flow__node", { has: page.locator(".wf-node", { hasText: "Program Execution" }) }).evaluateAll((ns) => {
        const rs = ns.map((n) => n.getBoundingClientRect());
        return { x: (Math.min(...rs.map((r) => r.left)) + Math.max(...rs.map((r) => r.right))) / 2, y: (Math.min(...rs.map((r) => r.top)) + Math.max(...rs.map((r) => r.bottom))) / 2 };
      });
    let centre = await programs();
    const grip = { x: box.x + box.width / 2, y: box.y + box.height - 10 };
    await page.mouse.move(grip.x, grip.y);
    await page.mouse.down();
    await page.mouse.move(grip.x + box.x + box.width / 2 - centre.x, grip.y + box.y + box.height / 2 - centre.y, { steps: 10 });
    await page.mouse.up();
    centre = await programs();
    await page.mouse.move(centre.x, centre.y);
    for (let i = 0; i < 6 && (await zoom()) < 0.6; ++i) {
      const before = await zoom();
      await page.mouse.wheel(0, -500);
      await waitUntil(async () => (await zoom()) > before);
    }
    await waitUntil(async () => (await ports()) > 0);
    const selected = await page.locator(".react-flow__node.selected").evaluateAll((ns) => ns.map((n) => n.dataset.id));
    if (selected.join() !== chosenId) throw new Error(`selected after zooming in: ${selected.join()} (was ${chosenId})`);
    const near = await paths();
    if (near.join("|") !== far.join("|")) throw new Error(`the links moved: ${far.join(" ")} -> ${near.join(" ")}`);
    if ((await icons()) === 0) throw new Error("no icons are drawn once the ports are");
    const nearLayout = await layout();
    if (nearLayout.join("|") !== farLayout.join("|")) throw new Error(`the nodes' layout changed with their icons: ${farLayout.join(" ")} -> ${nearLayout.join(" ")}`);
    // Each link starts at an output port's outer edge and ends at an input port's.
    const ends = await page.evaluate(() => {
      const centreOf = (r, side) => ({ x: side === "right" ? r.right : r.left, y: (r.top + r.bottom) / 2 });
      const handles = (kind, side) => [...document.querySelectorAll(`.canvas .react-flow__handle.${kind}`)].map((h) => centreOf(h.getBoundingClientRect(), side));
      const outputs = handles("source", "right");
      const inputs = handles("target", "left");
      const near = (p, list) => list.some((q) => Math.abs(p.x - q.x) <= 1.5 && Math.abs(p.y - q.y) <= 1.5);
      return [...document.querySelectorAll(".canvas .react-flow__edge-path")].map((path) => {
        const m = path.getScreenCTM();
        const at = (l) => path.getPointAtLength(l).matrixTransform(m);
        return near(at(0), outputs) && near(at(path.getTotalLength()), inputs);
      });
    });
    if (ends.length !== 2 || !ends.every(Boolean)) throw new Error(`links at their ports: ${JSON.stringify(ends)}`);
    // A link from a program node without one out to one without one in (not the node it comes from).
    const [from, to] = await page.evaluate(() => {
      const ids = [...document.querySelectorAll(".canvas .react-flow__node")].filter((n) => n.textContent.includes("Program Execution")).map((n) => n.dataset.id);
      // Each link's ends by its label ("Link from <node> <port> to <node> <port>").
      const links = [...document.querySelectorAll(".canvas .react-flow__edge")].map((e) => {
        const label = e.getAttribute("aria-label") ?? "";
        return [ids.find((id) => label.startsWith(`Link from ${id} `)), ids.find((id) => label.includes(` to ${id} `))];
      });
      const s = ids.find((id) => !links.some(([a]) => a === id));
      const t = ids.find((id) => !links.some(([, b]) => b === id) && !links.some(([a, b]) => a === id && b === s));
      return [s, t];
    });
    const byId = (id) => page.locator(`.canvas .react-flow__node[data-id="${id}"]`);
    const handle = (n, kind, port) => n.locator(`.react-flow__handle.${kind}[title="${port}"]`);
    await handle(byId(from), "source", "Variables").dragTo(handle(byId(to), "target", "Variables"));
    await waitUntil(async () => (await edges()) === 3);
  });

  await step("the administration's parts are listed with a filter over their captions: \"SESS\" keeps Sessions", async () => {
    await page.locator(".nav-admin").first().click();
    const list = page.locator(".node-view .list-view").first();
    await list.waitFor();
    const items = async () => (await list.locator(".list-view-item").allTextContents()).map((t) => t.trim());
    const all = await items();
    if (!all.includes("Sessions") || !all.includes("Users")) throw new Error(`the parts listed: ${all.join(", ")}`);
    const filter = list.locator(".list-filter input");
    await filter.fill("SESS");
    await waitUntil(async () => (await items()).join("|") === "Sessions");
    await list.locator(".list-filter-count", { hasText: `1 of ${all.length}` }).waitFor();
    await filter.fill("no such part");
    await list.getByText("Nothing matches the filter.").waitFor();
    await filter.fill("");
    await waitUntil(async () => (await items()).join("|") === all.join("|"));
    // The list opens the part clicked.
    await list.getByRole("button", { name: "Users", exact: true }).click();
    await page.locator(".node-view-title", { hasText: "Users" }).waitFor();
  });

  await step("a floating panel moved to the corner of a large window comes back whole in a smaller one after a restart", async () => {
    const floating = page.locator(".dv-resize-container");
    const consoleTab = page.locator(".dv-tab", { hasText: exact("Console") }).first();
    await consoleTab.click({ button: "right" });
    await page.locator(".dv-context-menu-item", { hasText: exact("Float") }).click();
    await floating.first().waitFor();
    // The floating window dragged by its title bar into the bottom right corner, where most of
    // it leaves the window.
    const header = floating.first().locator(".dv-floating-titlebar").first();
    const from = await header.boundingBox();
    const view = page.viewportSize();
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(view.width - 30, view.height - 30, { steps: 12 });
    await page.mouse.up();
    const moved = await floating.first().boundingBox();
    if (moved.x + moved.width <= view.width && moved.y + moved.height <= view.height)
      throw new Error(`the floating console stayed within the window: ${JSON.stringify(moved)}`);
    await waitUntil(async () => (await page.evaluate(() => external.LocalStorage)).includes("floatingGroups"));
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto("about:blank");
    await page.goto(`${new URL(session.address).origin}/index.html`);
    await floating.first().waitFor();
    await page.waitForTimeout(300);
    const dock = await page.locator(".dv-dockview").first().boundingBox();
    const back = await floating.first().boundingBox();
    if (back.x < dock.x - 1 || back.y < dock.y - 1 || back.x + back.width > dock.x + dock.width + 1 || back.y + back.height > dock.y + dock.height + 1)
      throw new Error(`the floating console is not within the dock ${JSON.stringify(dock)}: ${JSON.stringify(back)}`);
    if ((await floating.first().locator(".dv-tab", { hasText: exact("Console") }).count()) !== 1) throw new Error("the floating window is not the console's");
  });

  await check(session.errors.length === 0, `no page errors (${session.errors.join("; ")})`);
  await page.evaluate(() => void external.Window.Close());
  const code = await session.run.exited;
  await check(code === 0, `Window.Close() ends the program with exit code 0 (${code})`);
  await session.context.close().catch(() => undefined);
  await finish(null, session.run);
  session = null;

  // The lock: a work folder whose settings lock a session idle for two seconds.
  const work = mkdtempSync(join(tmpdir(), "tavrelo_webclient_workbench_lock_"));
  writeFileSync(join(work, "Settings.cfg"), '<?xml version="1.0" encoding="UTF-8"?>\n<Settings><Security IdleLockTimeout="2000"/></Settings>\n');
  session = await open(browser, work, { width: 1280, height: 800 });
  page = session.page;
  await step("the lock form covers the whole page once the session is locked, and its Unlock lifts it", async () => {
    const lockForm = page.locator(".lock-form");
    await lockForm.waitFor({ timeout: 30000 });
    await page.screenshot({ path: join(screens, "lock-form.png") });
    // Every point of the page is the lock's: its backdrop or its form.
    const covered = await page.evaluate(() => {
      const points = [];
      for (const fx of [0.02, 0.25, 0.5, 0.75, 0.98]) for (const fy of [0.02, 0.25, 0.5, 0.75, 0.98]) points.push([fx * innerWidth, fy * innerHeight]);
      return points.every(([x, y]) => !!document.elementFromPoint(x, y)?.closest(".bp6-overlay"));
    });
    if (!covered) throw new Error("a part of the page is not covered");
    // Escape does not lift it.
    await page.keyboard.press("Escape");
    await page.waitForTimeout(200);
    if ((await lockForm.count()) === 0) throw new Error("Escape closed the lock form");
    await lockForm.getByRole("button", { name: "Unlock" }).click();
    await lockForm.waitFor({ state: "detached" });
    // The session serves again: a new package is made.
    await page.getByRole("button", { name: "New package" }).first().click();
    await page.locator(".nav-package").first().waitFor();
  });
  await check(session.errors.length === 0, `no page errors with the lock (${session.errors.join("; ")})`);
  await page.evaluate(() => void external.Window.Close());
  const lockCode = await session.run.exited;
  await check(lockCode === 0, `the program with the lock ends with exit code 0 (${lockCode})`);
  await session.context.close().catch(() => undefined);
  await finish(null, session.run);
  session = null;
} catch (e) {
  await check(false, `the run: ${e?.stack ?? e}`);
} finally {
  clearTimeout(timer);
  if (browser) await browser.close();
  if (session) await finish(null, session.run);
}

checks.end();
